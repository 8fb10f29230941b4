#include "facade/AccountServerAccess.h"

#include <mutex>

namespace {
// Serialises the requests: one request at a time keeps a renewed session id from being
// overwritten by an older one.
std::mutex g_uRequestLock;
}  // namespace

bool AccountServerAccess::RequestPage(const std::string& sPath, WebServerResult& uResult) {
    std::lock_guard<std::mutex> uGuard(g_uRequestLock);
    std::string sRequest = sPath;
    std::string sSessionId = m_sSessionId.Get();
    uResult = WebServerResult();
    const bool bResult = ClientUtility::GetWebServerPage(m_sServerName.Get(), m_iServerPort, sRequest, m_sEmail.Get(),
                                                         m_sPassword.Get(), sSessionId, m_sVersion.Get(), uResult);
    m_sSessionId.Set(sSessionId);
    return bResult;
}

void AccountServerAccess::ResetForTesting() {
    for (ClientText* p : {&m_sServerName, &m_sEmail, &m_sPassword, &m_sSessionId, &m_sVersion, &m_sAudioServerAddress,
                          &m_sPBXPrefix})
        p->Set("");
    m_iServerPort = 443;
    m_iAudioServerPort = 443;
    m_bSSLOnly = false;
    m_bUseSSLManageWeb = false;
}
