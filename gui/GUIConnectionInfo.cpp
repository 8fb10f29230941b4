/*
 * Reads connection settings through GUIEnvironment afresh on each getter call, except the
 * recording viewer option, which the constructor reads once.
 */
#include "gui/GUIConnectionInfo.h"

#include <cstdlib>

#include "gui/GUIEnvironment.h"

GUIConnectionInfo* g_oGUIConnectionInfo = nullptr;

GUIConnectionInfo::GUIConnectionInfo() {
    std::string sValue;
    m_bDisplayRecordingViewer =
        GUIEnvironment::ReadConfigure("DISPLAY_RECORDING_VIEWER", sValue) && sValue == "Y";
}

std::string GUIConnectionInfo::GetClientName() const {
    return GUIEnvironment::GetClientValues().m_sClientName;
}

std::string GUIConnectionInfo::GetClientVersion() const {
    return GUIEnvironment::GetClientValues().m_sClientVersion;
}

bool GUIConnectionInfo::IsSSLOnly() const {
    return GUIEnvironment::GetClientValues().m_bSSLOnly;
}

uint16_t GUIConnectionInfo::GetTraceLevel() const {
    std::string sValue;
    if (!GUIEnvironment::ReadConfigure("TRACE_LEVEL", sValue))
        return 0;
    // Text that does not start with a number gives 0, and larger values wrap: "65537" is 0x10001,
    // so the mask leaves 1.
    return static_cast<uint16_t>(std::strtol(sValue.c_str(), nullptr, 10) & 0xFFFF);
}

bool GUIConnectionInfo::IsUseSSLManageWeb() const {
    return GUIEnvironment::GetClientValues().m_bUseSSLManageWeb;
}
