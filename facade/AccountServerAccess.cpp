#include "facade/AccountServerAccess.h"

#include <mutex>

#include "client/ClientState.h"
#include "facade/AccountSettings.h"
#include "support/ClientBase.h"

namespace {
// One request at a time keeps a renewed session id from being overwritten by an older one.
std::mutex g_uRequestLock;
}  // namespace

bool AccountServerAccess::RequestPage(const std::string& sPath, WebServerResult& uResult) {
    std::lock_guard<std::mutex> uGuard(g_uRequestLock);
    std::string sRequest = sPath;
    std::string sSessionId = AccountSettings::m_sSessionId.Get();
    uResult = WebServerResult();
    const bool bResult = ClientUtility::GetWebServerPage(
        AccountSettings::m_sAccountServerDomainName.Get(), 443, sRequest, ClientState::m_sEmail.Get(),
        AccountSettings::m_sPassword.Get(), sSessionId, ClientBase::m_sClientVersion.Get(), uResult);
    if (!sSessionId.empty())
        AccountSettings::m_sSessionId.Set(sSessionId);
    return bResult;
}

std::string AccountServerAccess::ServerName() {
    return AccountSettings::m_sServerAddress.Get();
}
