#pragma once

// The presenter's machine as its viewers learn it (the presenter sends it as key=value text).
// Copied by value; a copy posted to the front end belongs to the message.
struct CallRecord {
    bool m_bRunAsService = false;
    bool m_bIsAdmin = false;
    int m_iClientType = 0;
    int m_iSupporterViewOnly = 1;
    char m_sUserName[512] = {};
    char m_sMachineName[512] = {};
    bool m_bIsVista = false;
    int m_iMonitorCount = 1;
    bool m_bIsRDP = false;
    bool m_bIsPausedSharing = false;
};
