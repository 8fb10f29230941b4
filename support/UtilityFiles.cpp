// Utility's files and folders: the user's folders, reading, creating, removing, the trash.
#include "support/Utility.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "platform/SystemError.h"
#include "support/FileDeleter.h"
#include "support/MyLog.h"

// ---- Folders and paths -------------------------------------------------------------------

namespace {
// The size check keeps a lone "/" intact, so the root folder never turns into an empty string:
// "/a//" gives "/a" and "/" stays "/".
std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The home folder comes from the account database for the effective user, not from $HOME. A failed
// lookup, an entry without a folder, or an entry too large for sBuffer all give an empty string,
// which callers test before appending to it.
std::string HomeFolder() {
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult &&
        pResult->pw_dir && *pResult->pw_dir)
        return StripTrailingSlash(pResult->pw_dir);
    return std::string();
}

// The freedesktop.org data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string DataHomeFolder() {
    const char* sXdg = std::getenv("XDG_DATA_HOME");
    // A relative $XDG_DATA_HOME is ignored, because its meaning would change with the current
    // directory.
    if (sXdg && *sXdg == '/')
        return StripTrailingSlash(sXdg);
    std::string sHome = HomeFolder();
    return sHome.empty() ? std::string() : sHome + "/.local/share";
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
// IsFolder uses stat and follows links instead.
bool PathExists(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

bool IsFolder(const std::string& sPath) {
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void Utility::GetExecutableDirectory(std::string& sOut) {
    sOut = StripTrailingSlash(PlatformPaths::GetProgramFolder());
}

void Utility::GetTempDirectory(std::string& sOut) {
    sOut = PlatformPaths::GetTempFolder();
}

// Fills all the outputs in one pass. A folder that cannot be determined does not stop the rest, so
// callers have to check the individual strings.
void Utility::GetUserDirectory(const char* sClientName, std::string& sCurrentDirectory,
                               std::string& sCurrentFile, std::string& sUserApplicationDirectory,
                               std::string& sTempDirectory, std::string& sStartMenuDirectory,
                               std::string& sDesktopDirectory, bool& bUserAppDirAccessable,
                               bool& bSystemUser, std::string& sDocumentsDirectory) {
    // A null or empty client name, and the one name tested here, share the default folder name.
    // Any other client gets a folder of its own name.
    std::string sFolderName = sClientName ? sClientName : "";
    if (sFolderName.empty() || sFolderName == "Orlanmere")
        sFolderName = "Glimmerdock";

    char sLink[4096];
    // readlink writes no terminator, so the string is built from the returned length. On failure
    // the path is empty, and SplitPath then leaves both the directory and the file name empty.
    ssize_t n = readlink("/proc/self/exe", sLink, sizeof(sLink) - 1);
    std::string sCurrentFilePath = n > 0 ? std::string(sLink, static_cast<size_t>(n)) : "";
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentFilePath = %s", sCurrentFilePath.c_str());
    SplitPath(sCurrentFilePath.c_str(), sCurrentDirectory, sCurrentFile, '/');

    bUserAppDirAccessable = true;
    bSystemUser = false;
    if (IsSystemUser()) {
        bSystemUser = true;
        sUserApplicationDirectory = sCurrentDirectory;
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = true, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
        // The longer match has to be tested first, since a path that contains it also contains the
        // shorter one. With client "Acme", "/opt/Acme/Glimmerdock" becomes
        // "/opt/Acme/Glimmerdock/../..", meaning "/opt", while "/opt/Acme/bin" becomes
        // "/opt/Acme/bin/..", meaning "/opt/Acme". The ".." parts stay in the text unresolved.
        if (sCurrentDirectory.find(sFolderName + "/Glimmerdock") != std::string::npos)
            sUserApplicationDirectory += "/../..";
        else if (sCurrentDirectory.find(sFolderName) != std::string::npos)
            sUserApplicationDirectory += "/..";
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = true, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
    } else {
        // The roaming application-data folder's counterpart.
        sUserApplicationDirectory = DataHomeFolder();
        // The flag says only that a path could be formed. The folder is not looked up on disk
        // here, and may still have to be created.
        if (sUserApplicationDirectory.empty()) {
            bUserAppDirAccessable = false;
            LOG_WRITE("Utility::GetUserDirectory", 0, "user application directory does not exist");
        }
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = false, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
    }

    sTempDirectory = PlatformPaths::GetTempFolder();
    std::string sHome = HomeFolder();
    sDocumentsDirectory = sHome.empty() ? std::string() : sHome + "/Documents";
    std::string sDataHome = DataHomeFolder();
    sStartMenuDirectory =
        (sDataHome.empty() ? std::string() : sDataHome + "/applications") + "/" + sFolderName;
    sDesktopDirectory = sHome.empty() ? std::string() : sHome + "/Desktop";
    if (!sUserApplicationDirectory.empty())
        sUserApplicationDirectory = StripTrailingSlash(sUserApplicationDirectory);
    if (!sTempDirectory.empty())
        sTempDirectory = StripTrailingSlash(sTempDirectory);

    LOG_WRITE("Utility::GetUserDirectory", 0, "sStartMenuDirectory = %s", sStartMenuDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentDirectory = %s", sCurrentDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentFile = %s", sCurrentFile.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sUserApplicationDirectory = %s",
              sUserApplicationDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sTempDirectory = %s", sTempDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sDesktopDirectory = %s", sDesktopDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, bUserAppDirAccessable ? "bUserAppDirAccessable = true"
                                                                    : "bUserAppDirAccessable = false");
    LOG_WRITE("Utility::GetUserDirectory", 0, bSystemUser ? "bSystemUser = true" : "bSystemUser = false");
}

// Splits at the last separator, which goes to neither half: "/a/b" gives "/a" and "b", and "a/"
// gives "a" and "". Both "b" and "/b" leave sBefore empty, so a caller that must tell them apart
// has to look for the separator itself. A null path leaves both outputs untouched.
bool Utility::SplitPath(const char* sPath, std::string& sBefore, std::string& sAfter,
                        char cSeparator) {
    if (!sPath)
        return false;
    const char* pLast = std::strrchr(sPath, cSeparator);
    if (!pLast) {
        sBefore.clear();
        sAfter = sPath;
        return true;
    }
    sBefore.assign(sPath, static_cast<size_t>(pLast - sPath));
    sAfter = pLast + 1;
    return true;
}

// ---- Files and folders -------------------------------------------------------------------

bool Utility::GetFileData(const char* sFileName, int64_t& iSize, std::string& sData) {
    // iSize is zero on every failure, while sData keeps its former content; only a successful read
    // replaces it.
    iSize = 0;
    if (!sFileName || !*sFileName)
        return false;
    FilePtr pFile(std::fopen(sFileName, "rb"));
    if (!pFile) {
        LOG_WRITE("Utility::GetFileData", 2, "Failed to open sFileName %s", sFileName);
        return false;
    }
    // The files read this way are small (configuration, dictionaries, reports); anything
    // beyond this cap is not one of them.
    constexpr int64_t kMaxFileSize = int64_t(1) << 30;
    bool bOk = false;
    if (std::fseek(pFile.get(), 0, SEEK_END) == 0) {
        long iEnd = std::ftell(pFile.get());
        // The size limit is checked before the buffer is allocated, and the position must be back
        // at the start before reading. An empty file passes and succeeds with a size of 0.
        if (iEnd >= 0 && iEnd <= kMaxFileSize && std::fseek(pFile.get(), 0, SEEK_SET) == 0) {
            std::string sBuffer(static_cast<size_t>(iEnd), '\0');
            size_t iRead = iEnd > 0 ? std::fread(sBuffer.data(), 1, sBuffer.size(), pFile.get()) : 0;
            // Trimming to the count really read keeps sData and iSize in agreement when fread
            // returns less than the measured size.
            sBuffer.resize(iRead);
            sData.swap(sBuffer);
            iSize = static_cast<int64_t>(iRead);
            bOk = true;
        } else if (iEnd > kMaxFileSize) {
            LOG_WRITE("Utility::GetFileData", 2, "file too large, sFileName = %s, size = %ld",
                      sFileName, iEnd);
        }
    }
    return bOk;
}

// Creates one level only, so the parent must already exist. With bRecreate the old content is
// removed first with nothing kept. Success means that a folder stands at sPath in the end, whether
// or not this call made it.
bool Utility::MakeDirectory(const char* sPath, bool bRecreate) {
    if (!sPath || !*sPath)
        return false;
    if (bRecreate)
        RemoveAllFile(sPath, "");
    if (IsFolder(sPath))
        return true;
    // mkdir also fails when the folder appeared after the check above; the second IsFolder accepts
    // that case.
    if (mkdir(sPath, 0700) != 0 && !IsFolder(sPath)) {
        int iError = errno;
        LOG_WRITE("Utility::MakeDirectory", 2, "CreateDirectory(%s) failed, error %d, %s", sPath,
                  iError, GetErrorText(iError));
        return false;
    }
    return IsFolder(sPath);
}

// Empties the folder depth first and then removes it. Files whose full path contains sKeep stay,
// and so do the folders leading to them. True means the folder could be opened, not that
// everything is gone; a caller that needs that has to check.
bool Utility::RemoveAllFile(const char* sPath, const char* sKeep) {
    if (!sPath || !*sPath)
        return false;
    const std::string sKeepText = sKeep ? sKeep : "";
    DIR* pDir = opendir(sPath);
    if (!pDir) {
        rmdir(sPath);
        return false;
    }
    // readdir also returns the folder itself and its parent; without the skip the recursion would
    // climb out of sPath.
    while (dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
            continue;
        std::string sFull = std::string(sPath) + "/" + pEntry->d_name;
        struct stat st {};
        if (lstat(sFull.c_str(), &st) != 0)
            continue;
        // A link to a folder is removed as a link: its target is not ours to empty.
        if (S_ISDIR(st.st_mode)) {
            // The nested call removes the subfolder too, through its own final rmdir, unless
            // something inside it remains.
            RemoveAllFile(sFull.c_str(), sKeepText.c_str());
            continue;
        }
        // The text is sought in the whole path, not just the file name: with "keep", both
        // "/t/keep.txt" and "/t/keep/a.txt" stay.
        if (!sKeepText.empty() && sFull.find(sKeepText) != std::string::npos)
            continue;
        unlink(sFull.c_str());
    }
    closedir(pDir);
    // A successful rmdir does not reset errno, so it is cleared first; otherwise the log could
    // show an error left by an earlier call.
    errno = 0;
    rmdir(sPath);  // fails when something was kept
    // Saved at once, because the calls that build the log text may change errno.
    int iError = errno;
    LOG_WRITE("Utility::RemoveAllFile", 0,
              "End of RemoveAllFile: path = %s, %s, error code: %d, error: %s", sPath,
              SystemError::Text(iError).c_str(), iError, GetErrorText(iError));
    return true;
}

namespace {
// The trash of the file system that holds sPath: the user's home trash when it lives on
// the same device, else "<top of that file system>/.Trash-<uid>" (freedesktop.org layout).
bool TrashFolderFor(const std::string& sPath, std::string& sTrash) {
    struct stat stItem {};
    if (lstat(sPath.c_str(), &stItem) != 0)
        return false;
    std::string sDataHome = DataHomeFolder();
    if (!sDataHome.empty()) {
        std::string sHomeTrash = sDataHome + "/Trash";
        std::string sProbe = sHomeTrash;
        // The home trash may not exist yet, so its nearest existing ancestor shows which device it
        // would be created on. If only "/home/u/.local" exists, the probe for
        // "/home/u/.local/share/Trash" stops there.
        while (!sProbe.empty() && !PathExists(sProbe)) {
            size_t iSlash = sProbe.rfind('/');
            sProbe = iSlash == std::string::npos || iSlash == 0 ? std::string("/") : sProbe.substr(0, iSlash);
            if (sProbe == "/")
                break;
        }
        struct stat stHome {};
        if (stat(sProbe.c_str(), &stHome) == 0 && stHome.st_dev == stItem.st_dev) {
            sTrash = sHomeTrash;
            return true;
        }
    }
    char sReal[PATH_MAX];
    std::string sParent = sPath;
    size_t iSlash = sParent.rfind('/');
    sParent = iSlash == std::string::npos ? std::string(".") : (iSlash == 0 ? "/" : sParent.substr(0, iSlash));
    // Resolving the parent removes links and ".." parts, so cutting the text at its last slash
    // below really leads to the parent folder.
    if (!realpath(sParent.c_str(), sReal))
        return false;
    std::string sTop = sReal;
    // Climbs while the parent is on the item's device. For "/mnt/disk/a/b.txt", with "/mnt" on
    // another device, it stops at "/mnt/disk", and user 1000 gets "/mnt/disk/.Trash-1000".
    for (;;) {
        if (sTop == "/")
            break;
        size_t i = sTop.rfind('/');
        std::string sUp = i == 0 ? std::string("/") : sTop.substr(0, i);
        struct stat stUp {};
        if (stat(sUp.c_str(), &stUp) != 0 || stUp.st_dev != stItem.st_dev)
            break;
        sTop = sUp;
    }
    sTrash = (sTop == "/" ? std::string() : sTop) + "/.Trash-" + std::to_string(geteuid());
    return true;
}

// Creates each missing level in turn, open to the owner only. The path is taken as absolute, since
// every piece is added behind a slash starting from the root. Empty pieces, as from a doubled
// slash, are skipped.
bool EnsureFolders(const std::string& sPath) {
    std::string sPart;
    std::vector<std::string> vPieces;
    Utility::SplitString(sPath, "/", vPieces);
    for (size_t i = 0; i < vPieces.size(); ++i) {
        if (vPieces[i].empty())
            continue;
        sPart += "/" + vPieces[i];
        if (!IsFolder(sPart) && mkdir(sPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is tolerated in the loop, but it also arises when a plain file has the name; this
    // last check refuses that case.
    return IsFolder(sPath);
}

// Gives local time without a zone, as the DeletionDate entry expects. The 19 characters and the
// terminator fit in sText.
std::string TrashInfoTime() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char sText[32];
    std::strftime(sText, sizeof(sText), "%Y-%m-%dT%H:%M:%S", &local);
    return sText;
}
}  // namespace

// Picks the trash, claims a free name there by creating its info file, then renames the item into
// "files". An item on which any step fails stays where it was.
bool Utility::MoveLocalFileAndDirectoryToRecycleBin(const char* sPath, const char* sText) {
    if (!sPath || !*sPath || !sText)
        return false;
    // Without this, "/a/b/" would split into "/a/b" and an empty name and be refused below.
    std::string sItem = StripTrailingSlash(sPath);
    std::string sTrash;
    if (!TrashFolderFor(sItem, sTrash) || !EnsureFolders(sTrash + "/files") ||
        !EnsureFolders(sTrash + "/info")) {
        LOG_WRITE("Utility::MoveLocalFileAndDirectoryToRecycleBin", 2, "SHFileOperation() failed.");
        return false;
    }
    // Only the folder holding the item is resolved: a link is moved as the link, never the
    // item it points to.
    std::string sBefore, sName;
    SplitPath(sItem.c_str(), sBefore, sName, '/');
    if (sName.empty() || sName == "." || sName == "..") {
        LOG_WRITE("Utility::MoveLocalFileAndDirectoryToRecycleBin", 2, "SHFileOperation() failed.");
        return false;
    }
    char sReal[PATH_MAX];
    // An empty sBefore has two meanings, told apart by the slash: "b" lies in the current folder,
    // "/b" in the root.
    std::string sFolder = sItem.find('/') == std::string::npos ? std::string(".") : (sBefore.empty() ? std::string("/") : sBefore);
    std::string sAbsolute = realpath(sFolder.c_str(), sReal) ? std::string(sReal) : sFolder;
    sAbsolute = (sAbsolute == "/" ? std::string() : sAbsolute) + "/" + sName;
    // A unique name in the trash: the info file is created exclusively first, which claims it.
    for (int i = 0; i < 1000; ++i) {
        // The first try uses the plain name, later ones add a number: "a.txt", "a.txt.1",
        // "a.txt.2".
        std::string sCandidate = i == 0 ? sName : sName + "." + std::to_string(i);
        std::string sInfo = sTrash + "/info/" + sCandidate + ".trashinfo";
        // The "x" mode makes fopen fail if the file exists, so two processes cannot claim the same
        // name. Any other failure to open also just leads to the next number, until the tries run
        // out.
        FilePtr pInfo(std::fopen(sInfo.c_str(), "wx"));
        if (!pInfo)
            continue;
        std::fprintf(pInfo.get(), "[Trash Info]\nPath=%s\nDeletionDate=%s\n",
                     URLEncode(sAbsolute).c_str(), TrashInfoTime().c_str());
        // Closing the file writes out its buffered text before the item is moved.
        pInfo.reset();
        if (std::rename(sAbsolute.c_str(), (sTrash + "/files/" + sCandidate).c_str()) == 0)
            return true;
        // The claim is withdrawn so that the trash lists no item that never arrived. Another name
        // would not cure a failed rename, hence the break.
        unlink(sInfo.c_str());
        break;
    }
    LOG_WRITE("Utility::MoveLocalFileAndDirectoryToRecycleBin", 2, "SHFileOperation() failed.");
    return false;
}

bool Utility::RenameFile(const char* sPath, const char* sNewName) {
    if (!sPath || !sNewName || !*sPath || !*sNewName)
        return false;
    // A slash or a dot name would turn the rename into a move to another folder, so only a plain
    // name is accepted.
    if (std::strchr(sNewName, '/') || std::strcmp(sNewName, ".") == 0 || std::strcmp(sNewName, "..") == 0) {
        LOG_WRITE("Utility::RenameFile", 2, "%s is not a plain name; %s is not renamed", sNewName, sPath);
        return false;
    }
    std::string sOld = sPath;
    // With the slash left on, "/a/b/" would have its last slash at the end, and the new path would
    // become "/a/b/new" instead of "/a/new".
    if (sOld.size() > 1 && sOld.back() == '/')
        sOld.pop_back();
    size_t iSlash = sOld.rfind('/');
    std::string sNew = iSlash == std::string::npos ? std::string(sNewName)
                                                   : sOld.substr(0, iSlash + 1) + sNewName;
    // As rename works, an existing file with the new name is replaced without a question.
    return std::rename(sOld.c_str(), sNew.c_str()) == 0;
}
