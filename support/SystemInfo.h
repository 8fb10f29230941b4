#pragma once

#include <string>

// Describes the computer for a support technician: each operation appends one tagged
// section of UTF-8 text, records ended by "\n", fields separated by "\r". On Linux the
// sources are /etc/os-release, uname, /sys/class/dmi/id, /proc, the mount table with
// statvfs, dpkg's status file, systemd (units over D-Bus) and the systemd journal.
//
// Nothing here reads a process's command line or environment: they may hold passwords.
class SystemInfo {
public:
    SystemInfo();
    ~SystemInfo();
    SystemInfo(const SystemInfo&) = delete;
    SystemInfo& operator=(const SystemInfo&) = delete;

    // The summary's provider set-up. There is no diagnostic provider to start on Linux: the
    // summary reads the system's files directly, so this always succeeds.
    bool InitDxDiag();

    bool GetSystemSummary(std::string& sText);
    bool GetDriveInformation(std::string& sText);
    bool GetProcessInformation(std::string& sText);
    bool GetInstalledApplications(std::string& sText);
    bool GetSystemServices(std::string& sText);
    bool GetEventLogs(std::string& sText);

    std::string GetBIOSVersion();
    std::string GetIPAddress();
    std::string GetScreenResolution();
    std::string GetUserName();

    static constexpr int MAX_EVENT_LOG_ENTRIES = 101;
};
