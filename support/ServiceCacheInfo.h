#pragma once

#include <string>

// The record of the service cache file "RERerodudCache.txt", handed from the meeting client to
// the control service. m_sFilePath is where the file itself lives.
struct ServiceCacheInfo {
    int m_iMeetingId = 0;
    int m_iUserType = 0;
    int m_iMeetingType = 0;
    std::string m_sMeetingPassword;
    std::string m_sUserUid;
    std::string m_sUserName;
    std::string m_sMachineUserName;
    std::string m_sFilePath;
    std::string m_sCurrentDirectory;
    std::string m_sCurrentFile;
    std::string m_sUserApplicationDirectory;
    std::string m_sTempDirectory;
    std::string m_sStartMenuDirectory;
    std::string m_sDesktopDirectory;
    bool m_bHideMeeting = false;
    bool m_bHideButShowIcon = false;
    bool m_bIsUnattendedSupport = false;
    bool m_bServiceAutoStart = false;
    std::string m_sClientName;
    std::string m_sDocumentsFolder;
    std::string m_sServerAddress;
    std::string m_sEmployeeUid;
};
