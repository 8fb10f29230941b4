/*
 * Settles the meeting panel's display flags at start-up and serves the annotation and log-on
 * preset settings on request. The constructor runs Initialize, which scans the process list first
 * and reads the configuration second, because the layered-window choice depends on both. The
 * annotation and preset getters keep no copy here: they ask GUIEnvironment when called.
 */
#include "facade/GUIUserPreference.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

#include "gui/GUIEnvironment.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

GUIUserPreference* g_oGUIUserPreference = nullptr;

namespace {
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Cuts at either kind of slash, since a program started through an emulator may show a Windows
// path: "C:\tools\ipoint.exe" becomes "ipoint.exe".
std::string BaseName(const std::string& sPath) {
    size_t iSlash = sPath.find_last_of("/\\");
    return iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
}
}  // namespace

GUIUserPreference::GUIUserPreference(const std::string& sProcFolder) {
    m_bIPointRunning = false;
    Initialize(sProcFolder);
}

// Walks the numbered entries of the folder, one per process, until a name matches. A folder that
// cannot be opened counts as "not running".
bool GUIUserPreference::IsProcessRunning(const std::string& sName, const std::string& sProcFolder) {
    DIR* pDir = opendir(sProcFolder.c_str());
    if (!pDir)
        return false;
    std::string sWanted = Lower(sName);
    bool bFound = false;
    while (dirent* pEntry = readdir(pDir)) {
        const char* sId = pEntry->d_name;
        // Process folders begin with a digit, so this passes over ".", ".." and entries such as
        // "self".
        if (!std::isdigit(static_cast<unsigned char>(sId[0])))
            continue;
        std::string sBase = sProcFolder + "/" + sId;
        // The short name first; programs started through an emulator show their file name in
        // the first argument instead.
        std::string sComm;
        std::ifstream(sBase + "/comm") >> sComm;
        std::string sCmdline;
        // The arguments in cmdline are separated by NUL bytes, so reading up to the first one
        // yields the program's path alone. The file is empty for kernel threads, hence the empty
        // check below.
        std::getline(std::ifstream(sBase + "/cmdline"), sCmdline, '\0');
        if (Lower(sComm) == sWanted || (!sCmdline.empty() && Lower(BaseName(sCmdline)) == sWanted)) {
            bFound = true;
            break;
        }
    }
    closedir(pDir);
    return bFound;
}

void GUIUserPreference::Initialize(const std::string& sProcFolder) {
    if (IsProcessRunning("ipoint.exe", sProcFolder) || IsProcessRunning("setpoint.exe", sProcFolder)) {
        LOG_WRITE("GUIUserPreference::Initialize", 0, "m_bIPointRunning = true");
        m_bIPointRunning = true;
    }
    std::string sValue;
    // Without the setting, both display flags keep their false defaults.
    if (!GUIEnvironment::ReadConfigure("DISPLAY_MEETING_PANEL", sValue))
        return;
    if (sValue == "Y") {
        m_bUseLayeredWindow = false;
        m_bDisplayMeetingPanel = true;
    } else {
        // For a value other than "Y" the layered window is the opposite of m_bIPointRunning.
        m_bDisplayMeetingPanel = false;
        if (m_bIPointRunning) {
            m_bUseLayeredWindow = false;
            LOG_WRITE("GUIUserPreference::Initialize", 0,
                      "m_bIPointRunning = true -> m_bUseLayeredWindow = false");
        } else {
            m_bUseLayeredWindow = true;
        }
    }
    // The decision reaches the presenter through the facade once the live client runs; the
    // facade reads m_bDisplayMeetingPanel from here.
}

int GUIUserPreference::GetAnnotationColor() const {
    // A colour the meeting reserved for this user wins over the configured one.
    if (ClientBase::m_bAnnotationColorAssigned)
        return ClientBase::m_iAnnotationColorSetBySystem;
    std::string sValue;
    // The default 3 applies only when ReadConfigure returns false; a stored text that is no number
    // gives 0 through atoi.
    if (GUIEnvironment::ReadConfigure("ANNOTATION_COLOR", sValue))
        return std::atoi(sValue.c_str());
    return 3;
}

int GUIUserPreference::GetAnnotationPenSize() const {
    std::string sValue;
    if (GUIEnvironment::ReadConfigure("ANNOTATION_PEN_SIZE", sValue))
        return std::atoi(sValue.c_str());
    return 4;
}

bool GUIUserPreference::GetAutoLogonRegistryEnableAtStart() const {
    // Not supported on Linux: there is no automatic log-on setting to read.
    return false;
}

bool GUIUserPreference::GetUserPresetAutologin() const {
    std::string sValue;
    // Only the exact text "true", as SetUserPresetAutologin writes it, counts as set; "True" or
    // "Y" reads as false.
    return GUIEnvironment::ReadConfigure("GUI_UserPresetAutologin", sValue) && sValue == "true";
}

void GUIUserPreference::SetUserPresetAutologin(bool bPreset) {
    GUIEnvironment::WriteConfigure("GUI_UserPresetAutologin", bPreset ? "true" : "false");
}
