#include "converter/TemporaryOutputName.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/MyLog.h"

namespace {
const char* const FN = "TemporaryOutputName::RemoveLeftovers";
const char* const SUFFIX = ".mp4";
constexpr size_t BOOT_DIGITS = 8;

std::string BootId() {
    std::ifstream f("/proc/sys/kernel/random/boot_id");
    std::string s;
    std::getline(f, s);
    std::string sDigits;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)) && sDigits.size() < BOOT_DIGITS)
            sDigits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sDigits.size() == BOOT_DIGITS ? sDigits : std::string();
}

enum class Presence { RUNNING, GONE, UNKNOWN };

// Field 22 of /proc/<pid>/stat, counted after the command name, which may hold blanks and
// parentheses itself: the last ')' ends it.
Presence ProcessPresence(long iProcessId, unsigned long long* pStartTime) {
    const std::string sProcess = "/proc/" + std::to_string(iProcessId);
    struct stat u {};
    if (::stat(sProcess.c_str(), &u) != 0) {
        const bool bGone = errno == ENOENT;
        return bGone && ::stat("/proc/self", &u) == 0 ? Presence::GONE : Presence::UNKNOWN;
    }
    std::ifstream f(sProcess + "/stat");
    if (!f)
        return Presence::UNKNOWN;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    const size_t iEnd = s.rfind(')');
    if (iEnd == std::string::npos)
        return Presence::UNKNOWN;
    std::istringstream uFields(s.substr(iEnd + 1));
    std::string sField;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21; ++i)
        if (!(uFields >> sField))
            return Presence::UNKNOWN;
    unsigned long long iStart = 0;
    if (!(uFields >> iStart))
        return Presence::UNKNOWN;
    *pStartTime = iStart;
    return Presence::RUNNING;
}

bool AllDigits(const std::string& s, bool bHex) {
    if (s.empty() || s.size() > 20)
        return false;
    for (char c : s)
        if (bHex ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

struct DirCloser {
    void operator()(DIR* p) const { ::closedir(p); }
};
}  // namespace

bool TemporaryOutputName::ThisProcess(Writer& uWriter) {
    uWriter.m_sBoot = BootId();
    uWriter.m_iProcessId = static_cast<long>(::getpid());
    return !uWriter.m_sBoot.empty() &&
           ProcessPresence(uWriter.m_iProcessId, &uWriter.m_iStartTime) == Presence::RUNNING;
}

std::string TemporaryOutputName::Make(const std::string& sFolder, const std::string& sName, const Writer& uWriter,
                                      uint32_t iUnique) {
    char sWriter[96];
    std::snprintf(sWriter, sizeof(sWriter), "%s-%ld-%llu-%x", uWriter.m_sBoot.empty() ? "0" : uWriter.m_sBoot.c_str(),
                  uWriter.m_iProcessId, uWriter.m_iStartTime, static_cast<unsigned>(iUnique));
    return sFolder + "." + sName + "." + sWriter + SUFFIX;
}

bool TemporaryOutputName::ReadWriter(const std::string& sFileName, Writer& uWriter) {
    const size_t iSuffix = std::strlen(SUFFIX);
    if (sFileName.size() <= iSuffix + 2 || sFileName[0] != '.' ||
        sFileName.compare(sFileName.size() - iSuffix, iSuffix, SUFFIX) != 0)
        return false;
    const std::string sStem = sFileName.substr(0, sFileName.size() - iSuffix);
    const size_t iDot = sStem.rfind('.');
    if (iDot == std::string::npos || iDot < 2)  // a name of at least one character before it
        return false;
    std::string vParts[4];
    size_t iPos = iDot + 1;
    for (int i = 0; i < 4; ++i) {
        const size_t iDash = i < 3 ? sStem.find('-', iPos) : sStem.size();
        if (iDash == std::string::npos)
            return false;
        vParts[i] = sStem.substr(iPos, iDash - iPos);
        iPos = iDash + 1;
    }
    if (vParts[0].size() != BOOT_DIGITS || !AllDigits(vParts[0], true) || !AllDigits(vParts[1], false) ||
        vParts[1].size() > 9 || !AllDigits(vParts[2], false) || !AllDigits(vParts[3], true) || vParts[3].size() > 8)
        return false;
    uWriter.m_sBoot = vParts[0];
    uWriter.m_iProcessId = std::strtol(vParts[1].c_str(), nullptr, 10);
    uWriter.m_iStartTime = std::strtoull(vParts[2].c_str(), nullptr, 10);
    return uWriter.m_iProcessId > 0;
}

int TemporaryOutputName::RemoveLeftovers(const std::string& sFolder) {
    const std::string sBoot = BootId();
    if (sBoot.empty())
        return 0;  // without the boot id no leftover can be told from another machine's file
    std::unique_ptr<DIR, DirCloser> pDir(::opendir(sFolder.empty() ? "." : sFolder.c_str()));
    if (!pDir)
        return 0;
    int iRemoved = 0;
    while (const dirent* pEntry = ::readdir(pDir.get())) {
        const std::string sName = pEntry->d_name;
        Writer u;
        if (!ReadWriter(sName, u) || u.m_sBoot != sBoot)
            continue;
        const std::string sPath = sFolder + sName;
        struct stat uFile {};
        if (::lstat(sPath.c_str(), &uFile) != 0 || !S_ISREG(uFile.st_mode) || uFile.st_uid != ::geteuid())
            continue;
        unsigned long long iStart = 0;
        const Presence e = ProcessPresence(u.m_iProcessId, &iStart);
        // The same id with another start time is a later process that was given the id again.
        if (e == Presence::UNKNOWN || (e == Presence::RUNNING && iStart == u.m_iStartTime))
            continue;
        if (::unlink(sPath.c_str()) == 0) {
            ++iRemoved;
            LOG_WRITE(FN, 0, "removed %s, left by a conversion (process %ld) that ended without finishing it",
                      sPath.c_str(), u.m_iProcessId);
        } else {
            const int iError = errno;
            LOG_WRITE(FN, 2, "the leftover %s cannot be removed, error code: %d, error: %s", sPath.c_str(), iError,
                      std::strerror(iError));
        }
    }
    return iRemoved;
}
