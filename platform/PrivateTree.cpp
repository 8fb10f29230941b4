/*
 * Deletes a file, a link or a directory tree after checking that it lies below a permitted root.
 * RemoveTree asks IsInside first, then examines the target with lstat: a non-directory is unlinked
 * at once, a directory is walked by nftw, which hands its entries to RemoveEntry. Failures during
 * the walk are added up in a global counter, so the lock is held from its reset to its last
 * reading.
 */
#include "platform/PrivateTree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string RealPath(const std::string& sPath) {
    char sBuffer[PATH_MAX];
    if (!realpath(sPath.c_str(), sBuffer))
        return std::string();
    return sBuffer;
}

// With a trailing slash, lstat would look through a link at the directory behind it. A lone "/" is
// kept.
std::string WithoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Guards g_iRemoveErrors: nftw's callback has no context argument, so one walk at a time.
std::mutex g_uWalkLock;
int g_iRemoveErrors = 0;

// Returns 0 even after a failure, because any other value would stop the walk.
int RemoveEntry(const char* sPath, const struct stat*, int iType, struct FTW*) {
    // FTW_PHYS: links are reported as links (FTW_SL) and removed as such.
    const int iResult = (iType == FTW_DP) ? rmdir(sPath) : unlink(sPath);
    if (iResult != 0 && errno != ENOENT)
        ++g_iRemoveErrors;
    return 0;
}

}  // namespace

bool PrivateTree::IsInside(const std::string& sPath, const std::string& sRoot) {
    const std::string sRealRoot = RealPath(sRoot);
    if (sRealRoot.empty())
        return false;
    const std::string sClean = WithoutTrailingSlashes(sPath);
    const size_t iSlash = sClean.rfind('/');
    if (iSlash == std::string::npos)
        return false;
    const std::string sName = sClean.substr(iSlash + 1);
    if (sName.empty() || sName == "." || sName == "..")
        return false;
    // The parent must exist, as realpath fails on a missing path; the last component need not.
    const std::string sRealParent = RealPath(iSlash == 0 ? "/" : sClean.substr(0, iSlash));
    if (sRealParent.empty())
        return false;
    const std::string sResolved = (sRealParent == "/" ? "" : sRealParent) + "/" + sName;
    // The closing slash keeps siblings out: with root "/srv/a", "/srv/a/b" passes, while "/srv/ab"
    // and "/srv/a" itself do not.
    const std::string sPrefix = sRealRoot == "/" ? "/" : sRealRoot + "/";
    return sResolved.size() > sPrefix.size() && sResolved.compare(0, sPrefix.size(), sPrefix) == 0;
}

bool PrivateTree::RemoveTree(const std::string& sPath, const std::string& sAllowedRoot,
                             std::string& sError) {
    if (!IsInside(sPath, sAllowedRoot)) {
        sError = sPath + " is not inside " + sAllowedRoot;
        return false;
    }
    const std::string sClean = WithoutTrailingSlashes(sPath);
    struct stat st {};
    if (lstat(sClean.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        sError = "cannot examine " + sClean + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file or a link: removed itself, the target of a link stays.
        if (unlink(sClean.c_str()) != 0) {
            sError = "cannot remove " + sClean + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::lock_guard<std::mutex> lock(g_uWalkLock);
    g_iRemoveErrors = 0;
    // FTW_DEPTH reports a directory after its contents, so rmdir can find it empty.
    if (nftw(sClean.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0 ||
        g_iRemoveErrors != 0) {
        sError = "could not remove everything below " + sClean;
        return false;
    }
    return true;
}
