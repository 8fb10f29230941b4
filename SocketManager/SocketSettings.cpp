#include "SocketManager/SocketSettings.h"

#include <cstdlib>

#include "support/MyConfigure.h"
#include "support/MyLog.h"

namespace {

// A positive number from the configuration, or the default when the key is missing or wrong.
int ReadNumber(MyConfigure* pConfigure, const char* sOpen, const char* sClose, int iDefault, int iMax) {
    std::string sValue;
    if (!pConfigure->ReadConfigure(sOpen, sClose, sValue) || sValue.empty())
        return iDefault;
    char* pEnd = nullptr;
    long lValue = std::strtol(sValue.c_str(), &pEnd, 10);
    if (!pEnd || *pEnd != '\0' || lValue <= 0 || lValue > iMax) {
        LOG_WRITE("SocketSettings::ReadFromConfiguration", 2, "%s has an invalid value, %d is used", sOpen, iDefault);
        return iDefault;
    }
    return int(lValue);
}

}  // namespace

SocketSettings& SocketSettings::Current() {
    static SocketSettings uCurrent;
    return uCurrent;
}

SocketSettings SocketSettings::Get() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return Current();
}

void SocketSettings::Set(const SocketSettings& uSettings) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Current() = uSettings;
}

SocketSettings SocketSettings::ReadFromConfiguration() {
    SocketSettings u;
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    if (!pConfigure)
        return u;
    u.m_iRouterPort = ReadNumber(pConfigure, "<__ROUTER_PORT__>", "</__ROUTER_PORT__>", DEFAULT_ROUTER_PORT, 65535);
    u.m_iRouterTLSPort =
        ReadNumber(pConfigure, "<__ROUTER_TLS_PORT__>", "</__ROUTER_TLS_PORT__>", DEFAULT_ROUTER_TLS_PORT, 65535);
    std::string sValue;
    if (pConfigure->ReadConfigure("<__TLS_CA_FILE__>", "</__TLS_CA_FILE__>", sValue))
        u.m_sTLSCAFile = sValue;
    if (pConfigure->ReadConfigure("<__USE_MY_BUFFER_SIZE__>", "</__USE_MY_BUFFER_SIZE__>", sValue))
        u.m_bUseMyBufferSize = sValue == "Y";
    u.m_iSendBufferSize = ReadNumber(pConfigure, "<__SEND_BUFFER_SIZE__>", "</__SEND_BUFFER_SIZE__>", 262144, 1 << 26);
    u.m_iReceiveBufferSize =
        ReadNumber(pConfigure, "<__RECEIVE_BUFFER_SIZE__>", "</__RECEIVE_BUFFER_SIZE__>", 262144, 1 << 26);
    return u;
}
