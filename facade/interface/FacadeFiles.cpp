/*
 * Gives the facade a private folder, writes tagged text into files and starts other programs. A
 * caller gets a path from PrivateFile, builds the text with BuildTaggedText and hands both to
 * WritePrivate. No state is kept between calls, so the folder is worked out and checked again for
 * each path. Failure travels as an empty string or false, and WritePrivate refuses the empty path
 * that a missing folder leads to.
 */
#include "facade/interface/FacadeFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "support/ClientIdentity.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

std::string FacadeFiles::PrivateDataFolder() {
    std::string sCurrent, sFile, sUserApplication, sTemp, sStartMenu, sDesktop, sDocuments;
    bool bAccessible = false, bSystemUser = false;
    // Of all these results only the accessible flag and the application folder are used below.
    Utility::GetUserDirectory(g_uIdentity.m_sClientName, sCurrent, sFile, sUserApplication, sTemp, sStartMenu,
                              sDesktop, bAccessible, bSystemUser, sDocuments);
    if (!bAccessible || sUserApplication.empty()) {
        LOG_WRITE("FacadeFiles::PrivateDataFolder", 3, "no user data folder");
        return std::string();
    }
    std::string sFolderName = g_uIdentity.m_sClientName;
    // The name must stay a single folder below the user's data folder. An empty name, "." or ".."
    // or one with a slash, such as "a/b", would point elsewhere, so the fixed name replaces it.
    if (sFolderName.empty() || sFolderName == "Orlanmere" || sFolderName.find('/') != std::string::npos ||
        sFolderName == "." || sFolderName == "..")
        sFolderName = "Glimmerdock";
    std::string sError;
    const std::string sBase = sUserApplication + "/" + sFolderName;
    if (!Utility::MakeDirectory(sBase.c_str(), false)) {
        // An existing folder is fine; the private one below it is checked on its own.
    }
    const std::string sFolder = sBase + "/private";
    if (!PlatformPaths::EnsurePrivateFolder(sFolder, sError)) {
        LOG_WRITE("FacadeFiles::PrivateDataFolder", 3, "private data folder refused: %s", sError.c_str());
        return std::string();
    }
    return sFolder;
}

std::string FacadeFiles::PrivateFile(const char* sName) {
    const std::string sFolder = PrivateDataFolder();
    return sFolder.empty() ? std::string() : sFolder + "/" + sName;
}

bool FacadeFiles::BuildTaggedText(const std::vector<std::pair<std::string, std::string>>& vLines, std::string& sText) {
    sText.clear();
    for (const auto& [sName, sValue] : vLines) {
        // A closing tag has a slash after its bracket, so the first search misses it and the
        // second one catches it.
        if (sValue.find("<__") != std::string::npos || sValue.find("__>") != std::string::npos ||
            sValue.find_first_of("\r\n") != std::string::npos) {
            // Only the name is logged, since the value may be the meeting password.
            LOG_WRITE("FacadeFiles::BuildTaggedText", 3, "the value of %s would break the file's tags; not written",
                      sName.c_str());
            sText.clear();
            return false;
        }
        sText += "<__" + sName + "__>" + sValue + "</__" + sName + "__>\n";
    }
    return true;
}

bool FacadeFiles::WritePrivate(const std::string& sPath, const std::string& sText) {
    if (sPath.empty())
        return false;
    return MyConfigure::ReplaceFile(sPath, sText);
}

bool FacadeFiles::Start(const std::vector<std::string>& vArgs, const std::string& sWorkingDirectory) {
    if (vArgs.empty() || vArgs[0].empty())
        return false;
    int iProcessId = 0, iError = 0;
    if (!PlatformProcess::Spawn(vArgs, sWorkingDirectory, iProcessId, iError)) {
        LOG_WRITE("FacadeFiles::Start", 3, "failed to start %s: %d, %s", vArgs[0].c_str(), iError,
                  Utility::GetErrorText(iError));
        return false;
    }
    // A finished child stays a zombie until someone waits for it. The wait happens in the
    // background, so true means that the program was started, not that it succeeded.
    PlatformProcess::ReapInBackground(iProcessId);
    return true;
}
