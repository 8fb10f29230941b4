#include "client/web/ProxyScriptLookup.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/MyLog.h"

std::atomic<int> ProxyScriptLookup::m_iWaitMs{0};

namespace {

const char* const kFunction = "HR::Detect";
// A list this long is already more ways than a request can try in reasonable time.
constexpr size_t MAX_PROXIES = 16;

// The child's environment: the parent's, with the script's location as libproxy reads it
// ("pac+<address>" in the proxy variables, and no exceptions: the script decides for every
// host) when the caller knows it.
std::vector<std::string> ChildEnvironment(const std::string& sScriptLocation) {
    static const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                                                  "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"};
    std::vector<std::string> vEnvironment;
    for (char** p = environ; p && *p; ++p) {
        const std::string sEntry = *p;
        bool bProxyVariable = false;
        for (const char* sName : kProxyVariables)
            bProxyVariable = bProxyVariable || sEntry.rfind(std::string(sName) + "=", 0) == 0;
        if (!bProxyVariable || sScriptLocation.empty())
            vEnvironment.push_back(sEntry);
    }
    if (!sScriptLocation.empty())
        for (const char* sName : {"http_proxy", "https_proxy", "ftp_proxy"})
            vEnvironment.push_back(std::string(sName) + "=pac+" + sScriptLocation);
    return vEnvironment;
}

// Starts libproxy's front end for sURL with its output on iOutput; its input and errors go to
// /dev/null, and no other descriptor of the client goes with it.
bool StartLookup(const std::string& sURL, const std::string& sScriptLocation, int iOutput, pid_t& iChild,
                 int& iError) {
    // Line-buffered output: libproxy's webkit runner may crash while the program ends, after
    // the answer; the answer is out by then.
    std::vector<std::string> vArguments = {"stdbuf", "-oL", ProxyScriptLookup::PROGRAM, sURL};
    std::vector<char*> vArgv;
    for (std::string& s : vArguments)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    std::vector<std::string> vEnvironment = ChildEnvironment(sScriptLocation);
    std::vector<char*> vEnvp;
    for (std::string& s : vEnvironment)
        vEnvp.push_back(s.data());
    vEnvp.push_back(nullptr);

    posix_spawn_file_actions_t uActions;
    posix_spawnattr_t uAttributes;
    posix_spawn_file_actions_init(&uActions);
    posix_spawnattr_init(&uAttributes);
    posix_spawn_file_actions_addopen(&uActions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&uActions, iOutput, 1);
    posix_spawn_file_actions_addopen(&uActions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&uActions, 3);
    // The client may ignore SIGPIPE or block signals; the lookup starts with the defaults, so
    // that a client that stopped reading ends it.
    sigset_t uDefault, uEmpty;
    sigemptyset(&uDefault);
    sigaddset(&uDefault, SIGPIPE);
    sigemptyset(&uEmpty);
    posix_spawnattr_setsigdefault(&uAttributes, &uDefault);
    posix_spawnattr_setsigmask(&uAttributes, &uEmpty);
    posix_spawnattr_setflags(&uAttributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    iError = posix_spawnp(&iChild, vArgv[0], &uActions, &uAttributes, vArgv.data(), vEnvp.data());
    posix_spawnattr_destroy(&uAttributes);
    posix_spawn_file_actions_destroy(&uActions);
    return iError == 0;
}

// A host and port as a proxy list may carry them: no user name, path or separator.
bool IsHostAndPort(const std::string& s) {
    if (s.empty() || s.size() > 255)
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
              c == '[' || c == ']'))
            return false;
    return true;
}

}  // namespace

void ProxyScriptLookup::SetWaitForTesting(int iWaitMs) {
    m_iWaitMs = iWaitMs;
}

std::string ProxyScriptLookup::ToProxyList(const std::string& sAnswer) {
    std::vector<std::string> vEntries;
    bool bAnyProxy = false;
    size_t iSkipped = 0;
    size_t i = 0;
    while (i < sAnswer.size()) {
        size_t iEnd = sAnswer.find('\n', i);
        if (iEnd == std::string::npos)
            iEnd = sAnswer.size();
        std::string sLine = sAnswer.substr(i, iEnd - i);
        i = iEnd + 1;
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        if (sLine.empty())
            continue;
        const size_t iSchemeEnd = sLine.find("://");
        const std::string sScheme = iSchemeEnd == std::string::npos ? std::string() : sLine.substr(0, iSchemeEnd);
        std::string sAddress = iSchemeEnd == std::string::npos ? std::string() : sLine.substr(iSchemeEnd + 3);
        if (!sAddress.empty() && sAddress.back() == '/')
            sAddress.pop_back();
        std::string sEntry;
        if (sScheme == "direct") {
            sEntry = "DIRECT";
        } else if (sScheme == "http" && IsHostAndPort(sAddress)) {
            sEntry = "PROXY " + sAddress;
        } else if ((sScheme == "socks" || sScheme == "socks4" || sScheme == "socks4a" || sScheme == "socks5") &&
                   IsHostAndPort(sAddress)) {
            sEntry = "SOCKS " + sAddress;
        } else {
            ++iSkipped;
            continue;
        }
        if (vEntries.size() == MAX_PROXIES) {
            ++iSkipped;
            continue;
        }
        bAnyProxy = bAnyProxy || sEntry != "DIRECT";
        vEntries.push_back(sEntry);
    }
    if (iSkipped > 0)
        LOG_WRITE(kFunction, 1, "%d proxy addresses of the answer are not used (not a host and port, or past %d)",
                  int(iSkipped), int(MAX_PROXIES));
    // DIRECT alone is what libproxy answers when nothing is configured: no proxy, and the
    // direct way was tried before.
    if (!bAnyProxy)
        return std::string();
    std::string sList;
    for (const std::string& s : vEntries)
        sList += (sList.empty() ? "" : "; ") + s;
    return sList;
}

ProxyScriptLookup::Outcome ProxyScriptLookup::RunOnce(const std::string& sURL, const std::string& sScriptLocation,
                                                      int iWaitMs, std::string& sAnswer) {
    sAnswer.clear();
    int aPipe[2];
    if (::pipe2(aPipe, O_CLOEXEC) != 0) {
        LOG_WRITE(kFunction, 2, "no pipe for the proxy lookup, error code: %d, error: %s", errno, std::strerror(errno));
        return Outcome::FAILED;
    }
    pid_t iChild = -1;
    int iError = 0;
    if (!StartLookup(sURL, sScriptLocation, aPipe[1], iChild, iError)) {
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        LOG_WRITE(kFunction, 2, "the proxy lookup (%s) could not start, error code: %d, error: %s", PROGRAM, iError,
                  std::strerror(iError));
        return Outcome::FAILED;
    }
    ::close(aPipe[1]);

    bool bEnded = false;
    bool bFlood = false;
    const auto uDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    while (!bEnded && !bFlood) {
        const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(uDeadline -
                                                                                 std::chrono::steady_clock::now())
                               .count();
        if (iLeft <= 0)
            break;
        pollfd uPoll{aPipe[0], POLLIN, 0};
        const int iReady = ::poll(&uPoll, 1, int(iLeft));
        if (iReady < 0 && errno == EINTR)
            continue;
        if (iReady <= 0)
            break;
        char aBuffer[4096];
        const ssize_t n = ::read(aPipe[0], aBuffer, sizeof(aBuffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bEnded = n == 0;
            break;
        }
        sAnswer.append(aBuffer, size_t(n));
        bFlood = sAnswer.size() > MAX_ANSWER_BYTES;
    }
    ::close(aPipe[0]);
    // Whether it answered or not, the lookup goes now: one that has written its answer is only
    // ending, one that has not may be looping in a script.
    ::kill(iChild, SIGKILL);
    int iStatus = 0;
    while (::waitpid(iChild, &iStatus, 0) < 0 && errno == EINTR) {
    }
    if (bFlood)
        return Outcome::FLOOD;
    if (!bEnded)
        return Outcome::TIMED_OUT;
    // The answer to the one address asked is one whole line.
    if (!sAnswer.empty() && sAnswer.back() == '\n')
        return Outcome::ANSWERED;
    if (WIFSIGNALED(iStatus)) {
        LOG_WRITE(kFunction, 1, "the proxy lookup ended by signal %d without an answer", WTERMSIG(iStatus));
        return Outcome::CRASHED;
    }
    LOG_WRITE(kFunction, 2, "the proxy lookup failed (status %d): no proxy", iStatus);
    return Outcome::FAILED;
}

std::string ProxyScriptLookup::Find(const std::string& sURL, const std::string& sScriptLocation) {
    const int iWaitMs = m_iWaitMs.load() > 0 ? m_iWaitMs.load() : DEFAULT_WAIT_MS;
    const auto uDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    std::string sAnswer;
    Outcome eOutcome = Outcome::FAILED;
    for (int iTry = 0; iTry < MAX_TRIES; ++iTry) {
        const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(uDeadline -
                                                                                 std::chrono::steady_clock::now())
                               .count();
        if (iLeft <= 0) {
            eOutcome = Outcome::TIMED_OUT;
            break;
        }
        eOutcome = RunOnce(sURL, sScriptLocation, int(iLeft), sAnswer);
        // Only a crash is worth another try: libproxy's script runner does not always end
        // cleanly, while a script that loops or floods would do so again.
        if (eOutcome != Outcome::CRASHED)
            break;
    }
    switch (eOutcome) {
    case Outcome::ANSWERED:
        break;
    case Outcome::FLOOD:
        LOG_WRITE(kFunction, 2, "the proxy lookup answered more than %d bytes: no proxy", int(MAX_ANSWER_BYTES));
        return std::string();
    case Outcome::TIMED_OUT:
        LOG_WRITE(kFunction, 2, "the proxy lookup gave no answer within %d ms: no proxy", iWaitMs);
        return std::string();
    case Outcome::CRASHED:
    case Outcome::FAILED:
        LOG_WRITE(kFunction, 2, "the proxy lookup gave no answer: no proxy");
        return std::string();
    }
    // One line per address asked: the proxies separated by blanks.
    for (char& c : sAnswer)
        if (c == ' ' || c == '\t')
            c = '\n';
    return ToProxyList(sAnswer);
}
