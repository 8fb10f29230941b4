/*
 * Answers another participant's requests to list, create, rename and delete in this computer's
 * folders. Each request passes Admit first, which checks consent and the form of the path. List
 * then resolves the folder itself, while the changing operations go through SplitChecked, which
 * resolves the parent and keeps the last name apart. Both compare real paths with the roots from
 * Roots. The lock covers only the grants and the configured roots, not the file work.
 */
#include "client/handlers/RemoteFolderSession.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/web/ClientUtility.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

constexpr const char* LOG_NAME = "RemoteFolderSession";

// An empty result stands for failure. realpath also fails for an item that does not exist, so a
// missing folder can never pass as inside a root.
std::string RealPath(const std::string& sPath) {
    char aReal[PATH_MAX];
    return realpath(sPath.c_str(), aReal) ? std::string(aReal) : std::string();
}

// A bare prefix is not enough: with the root /home/a/Documents, the path /home/a/Documents2 shares
// the prefix but has '2' where a '/' must follow, so it is outside.
bool IsInside(const std::string& sReal, const std::string& sRoot) {
    if (sReal.empty() || sRoot.empty())
        return false;
    if (sReal == sRoot)
        return true;
    return sReal.size() > sRoot.size() && sReal.compare(0, sRoot.size(), sRoot) == 0 &&
           (sRoot.back() == '/' || sReal[sRoot.size()] == '/');
}

// Opens a resolved folder without following a link in its last component.
int OpenFolder(const std::string& sReal) { return open(sReal.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

}  // namespace

void RemoteFolderSession::Grant(int iPeer) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_sPeers.insert(iPeer);
    LOG_WRITE(LOG_NAME, 0, "the local user lets participant %d browse the Desktop and Documents folders", iPeer);
}

void RemoteFolderSession::Revoke(int iPeer) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_sPeers.erase(iPeer);
}

void RemoteFolderSession::RevokeAll() {
    std::lock_guard<std::mutex> g(m_uLock);
    m_sPeers.clear();
}

bool RemoteFolderSession::IsGranted(int iPeer) {
    std::lock_guard<std::mutex> g(m_uLock);
    return m_sPeers.count(iPeer) != 0;
}

void RemoteFolderSession::SetRoots(const std::vector<std::string>& vRoots) {
    std::lock_guard<std::mutex> g(m_uLock);
    m_vRoots = vRoots;
}

// The list is copied under the lock and resolved after it, so slow file system calls do not hold
// up Grant or IsGranted. Resolving the roots lets IsInside compare like with like when a root is
// itself a link. A root that cannot be resolved drops out of the result.
std::vector<std::string> RemoteFolderSession::Roots() {
    std::vector<std::string> v;
    {
        std::lock_guard<std::mutex> g(m_uLock);
        v = m_vRoots;
    }
    if (v.empty())
        v = {ClientUtility::GetDesktopFolder(), ClientUtility::GetDocumentsFolder()};
    std::vector<std::string> vReal;
    for (const std::string& s : v) {
        std::string sReal = RealPath(s);
        // The root of the file system is never a root a peer may reach.
        if (!sReal.empty() && sReal != "/")
            vReal.push_back(sReal);
    }
    return vReal;
}

// The NUL test matters because a std::string may hold one, while the system calls would stop at it
// and act on a shorter name than the one checked.
bool RemoteFolderSession::IsBaseName(const std::string& sName) {
    return !sName.empty() && sName != "." && sName != ".." && sName.find('/') == std::string::npos &&
           sName.find('\0') == std::string::npos && sName.size() <= MAX_PATH_BYTES;
}

bool RemoteFolderSession::Admit(int iPeer, const std::string& sPath, const char* sOperation) {
    if (!IsGranted(iPeer)) {
        LOG_WRITE(LOG_NAME, 2, "%s refused: participant %d has no consent to reach this computer's folders", sOperation,
                  iPeer);
        return false;
    }
    // A path of 511 bytes passes, one of 512 is refused. The log gives the length only, not the
    // text.
    if (sPath.size() > MAX_PATH_BYTES || sPath.find('\0') != std::string::npos) {
        LOG_WRITE(LOG_NAME, 2, "%s refused: a path of %zu bytes from participant %d", sOperation, sPath.size(), iPeer);
        return false;
    }
    return true;
}

bool RemoteFolderSession::ResolveInside(const std::string& sPath, std::string& sReal) {
    sReal = RealPath(sPath);
    if (sReal.empty())
        return false;
    for (const std::string& sRoot : Roots())
        if (IsInside(sReal, sRoot))
            return true;
    return false;
}

// Only the parent is resolved. The last name may not exist yet, as in MakeFolder, and when it is a
// link, Rename and Trash must act on the link and not on its target. For "/home/a/Documents/x/"
// the name is "x" and the folder to resolve is "/home/a/Documents".
bool RemoteFolderSession::SplitChecked(int iPeer, const std::string& sPath, const char* sOperation,
                                       std::string& sParent, std::string& sName) {
    if (!Admit(iPeer, sPath, sOperation))
        return false;
    std::string sItem = sPath;
    // A path of "/" alone keeps its slash; its name then comes out empty and IsBaseName refuses
    // it.
    while (sItem.size() > 1 && sItem.back() == '/')
        sItem.pop_back();
    size_t iSlash = sItem.rfind('/');
    if (iSlash == std::string::npos) {
        LOG_WRITE(LOG_NAME, 2, "%s refused: %s is not a full path", sOperation, sPath.c_str());
        return false;
    }
    sName = sItem.substr(iSlash + 1);
    std::string sFolder = iSlash == 0 ? std::string("/") : sItem.substr(0, iSlash);
    if (!IsBaseName(sName) || !ResolveInside(sFolder, sParent)) {
        LOG_WRITE(LOG_NAME, 2, "%s refused: %s lies outside the folders participant %d may reach", sOperation,
                  sPath.c_str(), iPeer);
        return false;
    }
    return true;
}

bool RemoteFolderSession::List(int iPeer, const std::string& sPath, std::vector<DirectoryEntry>& vEntries) {
    if (!Admit(iPeer, sPath, "listing"))
        return false;
    if (sPath.empty()) {
        // The top level a peer sees: the two roots, never the drives.
        ClientUtility::GetTopLevelFolders(vEntries, false);
        return true;
    }
    std::string sReal;
    // The listing uses the resolved path that was compared with the roots, not the text the peer
    // sent.
    if (!ResolveInside(sPath, sReal)) {
        LOG_WRITE(LOG_NAME, 2, "listing refused: %s lies outside the folders participant %d may reach", sPath.c_str(),
                  iPeer);
        return false;
    }
    ClientUtility::GetDirectoryContent(sReal.c_str(), &vEntries);
    return true;
}

bool RemoteFolderSession::MakeFolder(int iPeer, const std::string& sPath) {
    std::string sParent, sName;
    if (!SplitChecked(iPeer, sPath, "creating a folder", sParent, sName))
        return false;
    // The new folder is made relative to this descriptor, so the parent's path is not looked up a
    // second time by mkdirat.
    int iFolder = OpenFolder(sParent);
    if (iFolder < 0)
        return false;
    // An item that already has this name makes mkdirat fail, and the peer's request ends in false.
    // The mode leaves the folder open to its owner alone.
    bool bDone = mkdirat(iFolder, sName.c_str(), 0700) == 0;
    close(iFolder);
    return bDone;
}

bool RemoteFolderSession::Rename(int iPeer, const std::string& sPath, const std::string& sNewName) {
    std::string sParent, sName;
    if (!SplitChecked(iPeer, sPath, "renaming", sParent, sName))
        return false;
    if (!IsBaseName(sNewName)) {
        LOG_WRITE(LOG_NAME, 2, "renaming refused: the new name of %s is not a plain name", sPath.c_str());
        return false;
    }
    int iFolder = OpenFolder(sParent);
    if (iFolder < 0)
        return false;
    // The new name must not replace an existing item: renameat would silently overwrite it.
    struct stat st {};
    // Only ENOENT proves the new name free; after another error, such as a denied search, nothing
    // is renamed. Not following links makes a dangling link count as an existing item. Renaming an
    // item to its own name therefore returns false.
    bool bDone = fstatat(iFolder, sNewName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                 renameat(iFolder, sName.c_str(), iFolder, sNewName.c_str()) == 0;
    close(iFolder);
    return bDone;
}

bool RemoteFolderSession::Trash(int iPeer, const std::string& sPath) {
    std::string sParent, sName;
    if (!SplitChecked(iPeer, sPath, "deleting", sParent, sName))
        return false;
    std::string sItem = sParent == "/" ? "/" + sName : sParent + "/" + sName;
    // With one root the parent check already refuses the root itself, as its parent lies outside.
    // This test is for nested roots: with /home/a and /home/a/Documents both set, the second would
    // otherwise pass as an item of the first.
    for (const std::string& sRoot : Roots())
        if (sItem == sRoot) {
            LOG_WRITE(LOG_NAME, 2, "deleting refused: %s is one of the roots", sPath.c_str());
            return false;
        }
    struct stat st {};
    // lstat looks at the item itself, so a link whose target is gone can still be moved to the
    // trash.
    if (lstat(sItem.c_str(), &st) != 0)
        return false;
    return Utility::MoveLocalFileAndDirectoryToRecycleBin(sItem.c_str(), "");
}
