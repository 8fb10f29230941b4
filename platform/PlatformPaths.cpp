/*
 * Works out the program's folders and makes sure the temporary one belongs to this user alone.
 * GetTempFolder builds the path, has EnsurePrivateFolder check or create it, and caches the result
 * under g_uPathLock, which also covers the error text.
 */
#include "platform/PlatformPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Guards g_sTempFolder and g_sLastError.
std::mutex g_uPathLock;
// Empty means not determined yet.
std::string g_sTempFolder;
std::string g_sLastError;

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/')
        s.push_back('/');
    return s;
}
}  // namespace

bool PlatformPaths::EnsurePrivateFolder(const std::string& sPath, std::string& sError) {
    struct stat st {};
    // lstat looks at a link itself, where stat would follow it and hide it from the S_ISLNK test.
    if (lstat(sPath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            sError = "cannot examine " + sPath + ": " + std::strerror(errno);
            return false;
        }
        // EEXIST is no failure: another process may have made the folder in between. The second
        // lstat then examines whatever is there.
        if (mkdir(sPath.c_str(), 0700) != 0 && errno != EEXIST) {
            sError = "cannot create " + sPath + ": " + std::strerror(errno);
            return false;
        }
        if (lstat(sPath.c_str(), &st) != 0) {
            sError = "cannot examine " + sPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        sError = sPath + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        sError = sPath + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        sError = sPath + " is owned by another user";
        return false;
    }
    // A folder of the user's own with mode 0755 is tightened to 0700; it is refused only if that
    // fails.
    if ((st.st_mode & 077) != 0 && chmod(sPath.c_str(), 0700) != 0) {
        sError = sPath + " is open to other users and cannot be closed";
        return false;
    }
    return true;
}

std::string PlatformPaths::GetTempFolder() {
    std::lock_guard<std::mutex> lock(g_uPathLock);
    if (!g_sTempFolder.empty())
        return g_sTempFolder;
    const char* pBase = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, as its meaning would change with the working directory.
    std::string sBase = (pBase && *pBase == '/') ? pBase : "/tmp";
    while (sBase.size() > 1 && sBase.back() == '/')
        sBase.pop_back();
    std::string sFolder = sBase + "/quillora-" + std::to_string(geteuid());
    std::string sError;
    if (!EnsurePrivateFolder(sFolder, sError)) {
        // Failures are not cached, so the next call tries again.
        g_sLastError = sError;
        return std::string();
    }
    g_sTempFolder = WithSlash(sFolder);
    return g_sTempFolder;
}

std::string PlatformPaths::GetProgramFolder() {
    char sBuffer[4096];
    ssize_t n = readlink("/proc/self/exe", sBuffer, sizeof(sBuffer) - 1);
    if (n <= 0)
        return "./";
    // readlink writes no terminator, so the length comes from n.
    std::string sPath(sBuffer, static_cast<size_t>(n));
    size_t iSlash = sPath.rfind('/');
    return iSlash == std::string::npos ? std::string("./") : sPath.substr(0, iSlash + 1);
}

std::string PlatformPaths::GetLastError() {
    std::lock_guard<std::mutex> lock(g_uPathLock);
    return g_sLastError;
}

void PlatformPaths::ResetForTesting() {
    std::lock_guard<std::mutex> lock(g_uPathLock);
    g_sTempFolder.clear();
    g_sLastError.clear();
}
