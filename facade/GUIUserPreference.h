#pragma once

#include <string>

// Display preferences decided at start-up, annotation colour and pen size, and the automatic
// log-on preset.
class GUIUserPreference {
public:
    // sProcFolder: where the running processes are listed (a fixture folder in tests).
    explicit GUIUserPreference(const std::string& sProcFolder = "/proc");

    int GetAnnotationColor() const;
    int GetAnnotationPenSize() const;
    // Whether the system logs on automatically. Linux has no such registry setting: false.
    bool GetAutoLogonRegistryEnableAtStart() const;
    bool GetUserPresetAutologin() const;
    void SetUserPresetAutologin(bool bPreset);

    // True when a process of the given executable name runs (case-insensitive), looked up in
    // /proc (a folder for tests).
    static bool IsProcessRunning(const std::string& sName, const std::string& sProcFolder = "/proc");

    bool m_bIPointRunning = false;
    bool m_bUseLayeredWindow = false;
    // The meeting-panel decision handed to the facade at start-up.
    bool m_bDisplayMeetingPanel = false;

private:
    void Initialize(const std::string& sProcFolder);
};

extern GUIUserPreference* g_oGUIUserPreference;
