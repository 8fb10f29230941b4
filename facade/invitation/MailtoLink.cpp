/*
 * Turns a subject and a body into a mail link and starts a desktop opener with it. Build passes
 * both texts through Encode; Open takes the finished link, finds an opener through FindProgram and
 * polls the child process until it exits or the deadline passes. Open blocks its calling thread
 * meanwhile. The methods share no state.
 */
#include "facade/invitation/MailtoLink.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/PlatformProcess.h"
#include "support/MyLog.h"

std::string MailtoLink::Encode(const std::string& sText) {
    static const char aHex[] = "0123456789ABCDEF";
    std::string sOut;
    sOut.reserve(sText.size() * 3);
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127; a negative char would
    // index outside aHex. A newline (10) gives "%0A".
    for (unsigned char c : sText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            sOut += static_cast<char>(c);
        } else {
            sOut += '%';
            sOut += aHex[c >> 4];
            sOut += aHex[c & 15];
        }
    }
    return sOut;
}

std::string MailtoLink::Build(const std::string& sSubject, const std::string& sBody, bool bLotus) {
    return "mailto:?subject=" + Encode(sSubject) + (bLotus ? "?" : "&") + "body=" + Encode(sBody);
}

std::string MailtoLink::FindProgram(const std::string& sName) {
    const char* pPath = std::getenv("PATH");
    std::string sList = pPath ? pPath : "";
    size_t iPos = 0;
    while (iPos <= sList.size()) {
        size_t iEnd = sList.find(':', iPos);
        if (iEnd == std::string::npos)
            iEnd = sList.size();
        std::string sFolder = sList.substr(iPos, iEnd - iPos);
        // Advanced before the skip below, or an empty or relative entry would repeat forever.
        iPos = iEnd + 1;
        if (sFolder.empty() || sFolder[0] != '/')
            continue;  // a relative entry would depend on the working folder
        std::string sFile = sFolder + "/" + sName;
        if (access(sFile.c_str(), X_OK) == 0)
            return sFile;
    }
    return std::string();
}

bool MailtoLink::Open(const std::string& sLink, int iWaitMilliseconds) {
    std::string sProgram = FindProgram("xdg-email");
    // The fallback depends on the lookup alone: an xdg-email that is found but fails is not
    // followed by xdg-open.
    if (sProgram.empty())
        sProgram = FindProgram("xdg-open");
    if (sProgram.empty()) {
        LOG_WRITE("MailtoLink::Open", 3, "neither xdg-email nor xdg-open found in PATH");
        return false;
    }
    int iProcessId = 0, iError = 0;
    if (!PlatformProcess::Spawn({sProgram, sLink}, std::string(), iProcessId, iError)) {
        LOG_WRITE("MailtoLink::Open", 3, "cannot start %s: %s", sProgram.c_str(), std::strerror(iError));
        return false;
    }
    LOG_WRITE("MailtoLink::Open", 0, "%s started for a link of %d bytes", sProgram.c_str(),
              static_cast<int>(sLink.size()));
    auto uDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMilliseconds);
    for (;;) {
        int iStatus = 0;
        pid_t iResult = waitpid(iProcessId, &iStatus, WNOHANG);
        if (iResult == iProcessId) {
            // A child killed by a signal counts as failed too: signal 15 gives 143.
            int iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
            if (iExit != 0) {
                LOG_WRITE("MailtoLink::Open", 3, "%s ended with %d", sProgram.c_str(), iExit);
                return false;
            }
            return true;
        }
        // Both 0 (still running) and an interrupted call fall through to the deadline check and
        // the next poll.
        if (iResult < 0 && errno != EINTR) {
            LOG_WRITE("MailtoLink::Open", 3, "waiting for %s failed: %s", sProgram.c_str(), std::strerror(errno));
            return false;
        }
        // Tested after waitpid, so even a wait of 0 polls once and a quick failure can still be
        // reported.
        if (std::chrono::steady_clock::now() >= uDeadline) {
            // A mail program that keeps running in the opener's place has the link.
            LOG_WRITE("MailtoLink::Open", 1, "%s still running; handed over", sProgram.c_str());
            PlatformProcess::ReapInBackground(iProcessId);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
