#pragma once

#include <cstdint>
#include <string>

// Readers of the connection's client-wide values, plus the one display option read once at
// construction.
class GUIConnectionInfo {
public:
    GUIConnectionInfo();

    std::string GetClientName() const;
    std::string GetClientVersion() const;
    bool IsSSLOnly() const;
    // The low 16 bits of "<__TRACE_LEVEL__>".
    uint16_t GetTraceLevel() const;
    bool IsUseSSLManageWeb() const;

    // "<__DISPLAY_RECORDING_VIEWER__>" is "Y"; false when the key cannot be read.
    bool m_bDisplayRecordingViewer = false;
};

extern GUIConnectionInfo* g_oGUIConnectionInfo;
