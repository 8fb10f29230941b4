/*
 * Requests account-server pages and decides by the status tag in the reply whether the server
 * answered. Both public page calls end in Respond, which picks the port, remembers the one that
 * worked and calls itself for a log-in, for the repeat after it, or for a retry at a looked-up
 * address. Its last two parameters bound that recursion. The path and the session id are changed
 * in place for the caller. An expired session can be renewed only after SetLoginPath has stored a
 * path, which a mutex guards.
 */
#include "client/ClientUtility.h"

#include <memory>

#include "client/HLib.h"
#include "support/HostLookup.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

const char* const kAccessibleOpen = "<__ACCESSIBLE_SERVER__>";
const char* const kAccessibleClose = "</__ACCESSIBLE_SERVER__>";

// Tells an account-server reply from other pages. A reply whose status is FAILED also counts as an
// answer here.
bool HasStatus(const std::string& sPage) {
    return sPage.find("<__Status__>") != std::string::npos;
}

// Gives an empty text without a configuration; that matches no remembered host and port, so
// Respond then takes its default order.
std::string ReadSetting(const char* sOpen, const char* sClose) {
    std::string sValue;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->ReadConfigure(sOpen, sClose, sValue);
    return sValue;
}

void WriteSetting(const char* sOpen, const char* sClose, const std::string& sValue) {
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->WriteConfigure(sOpen, sClose, sValue.c_str());
}

// The path up to its query, for log lines (cut like the log's own buffer).
std::string PathForLog(const std::string& sPath) {
    // The query is where SetSessionId puts the session id, so cutting it keeps that id out of this
    // text.
    return HostLookup::TrimURLQuery(sPath).substr(0, 4095);
}

}  // namespace

void ClientUtility::SetLoginPath(const std::string& sPath) {
    std::lock_guard<std::mutex> uGuard(m_uLoginPathLock);
    m_sLoginPath = sPath;
}

std::string ClientUtility::GetLoginPath() {
    std::lock_guard<std::mutex> uGuard(m_uLoginPathLock);
    // The copy is made while the lock is still held, so a concurrent SetLoginPath cannot change it
    // halfway.
    return m_sLoginPath;
}

std::string ClientUtility::SetSessionId(const std::string& sPath, const std::string& sSessionId) {
    // The marks include the separator, so a key that merely ends in "sid" is not taken for it.
    // With the id "new", "/p?a=1&sid=old&b=2" becomes "/p?a=1&sid=new&b=2".
    for (const char* sMark : {"&sid=", "?sid="}) {
        const size_t iAt = sPath.find(sMark);
        if (iAt == std::string::npos)
            continue;
        const std::string sBefore = sPath.substr(0, iAt);
        // Both marks are five characters long, so the search starts at the old value; no further
        // '&' means the value runs to the end.
        const size_t iNext = sPath.find('&', iAt + 5);
        std::string sOut = sBefore + sMark + sSessionId;
        if (iNext != std::string::npos)
            sOut += sPath.substr(iNext);
        return sOut;
    }
    // "/p" becomes "/p?sid=new", and "/p?a=1" becomes "/p?a=1&sid=new".
    return sPath + (sPath.find('?') != std::string::npos ? "&sid=" : "?sid=") + sSessionId;
}

bool ClientUtility::GetWebServerPage(const std::string& sHost, int iPort, std::string& sPath, const std::string& sEmail,
                                     const std::string& sPassword, std::string& sSessionId, const std::string& sVersion,
                                     WebServerResult& uResult) {
    HLib oRequest;
    return GetWebServerResponse(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult);
}

bool ClientUtility::GetWebServerResponse(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                                         const std::string& sEmail, const std::string& sPassword,
                                         std::string& sSessionId, const std::string& sVersion,
                                         WebServerResult& uResult) {
    return Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult, true, "");
}

bool ClientUtility::Respond(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                            const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                            const std::string& sVersion, WebServerResult& uResult, bool bMayLogIn,
                            const std::string& sPinnedAddress) {
    const char* kFunction = "ClientController::GetWebServerResponse";
    // Rewrites the caller's path too. Because an existing id is replaced, the repeat after a
    // log-in does not carry two ids.
    if (!sSessionId.empty())
        sPath = SetSessionId(sPath, sSessionId);

    // A request that has gone over TLS once (or was asked for on 443) stays on TLS: a server
    // that does not answer there is never asked again in the clear.
    bool bSecureOnly = iPort == 443;
    int iUsedPort = iPort;
    // The extra byte leaves room for the terminating zero. The buffer is on the heap because
    // nested calls each hold one of 128 KB.
    std::unique_ptr<char[]> pPage(new char[MAX_PAGE_SIZE + 1]);
    // Set on each entry, even when empty, so a reused request object does not keep an earlier
    // call's address.
    oRequest.SetPinnedAddress(sPinnedAddress);
    auto Fetch = [&](int iFetchPort) -> bool {
        if (iFetchPort != 443 && bSecureOnly) {
            LOG_WRITE(kFunction, 0, "port %d not tried: the request went over HTTPS", iFetchPort);
            return false;
        }
        // Set before the request goes out, so a failed attempt on 443 bars the other ports as
        // well.
        if (iFetchPort == 443)
            bSecureOnly = true;
        // Without this, a failed fetch could leave the previous attempt's page to be judged again.
        pPage[0] = '\0';
        int iPortUsed = iFetchPort;
        uResult.m_bPageFetched = oRequest.GetPage(sHost.c_str(), iFetchPort, sPath.c_str(), MAX_PAGE_SIZE,
                                                  "</__Status__>", pPage.get(), iPortUsed);
        uResult.m_sPage = pPage.get();
        iUsedPort = iPortUsed;
        return HasStatus(uResult.m_sPage);
    };

    if (iPort == 8889) {
        Fetch(8889);
    } else {
        const std::string sAccessible = ReadSetting(kAccessibleOpen, kAccessibleClose);
        // The remembered port goes first. Port 80 may move up to 443 but not back; if the caller
        // asked for 443, the try on 80 is refused and 443 follows at once.
        if (sAccessible == sHost + ":80") {
            if (!Fetch(80))
                Fetch(443);
        } else if (sAccessible == sHost + ":8889") {
            if (!Fetch(8889))
                LOG_WRITE(kFunction, 2, "Failed to access %s,  resturns invalid page\n\n%s", (sHost + ":8889").c_str(),
                          uResult.m_sPage.substr(0, 512).c_str());
        } else {
            if (!Fetch(443) && iPort != 443)
                Fetch(iPort);
        }
    }
    if (!HasStatus(uResult.m_sPage) && iPort != 8889 && !bSecureOnly) {
        LOG_WRITE(kFunction, 0, "give a trial of the TCP port 8889");
        Fetch(8889);
    }

    if (HasStatus(uResult.m_sPage)) {
        std::string sStatus;
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__Status__>", "</__Status__>", sStatus);
        // Any status other than FAILED is a success, even an empty one.
        if (sStatus != "FAILED") {
            uResult.m_iErrorCode = 0;
            uResult.m_bStatusReceived = true;
            const char* sFormat = iUsedPort == 8889 ? "%s:8889" : iUsedPort == 80 ? "%s:80" : "%s:443";
            char sAccessible[1100];
            std::snprintf(sAccessible, sizeof(sAccessible), sFormat, sHost.substr(0, 1024).c_str());
            // The next request compares this text with its host and port. An entry ending in
            // ":443" matches neither remembered case and so leads to the default order, which
            // starts at 443.
            WriteSetting(kAccessibleOpen, kAccessibleClose, sAccessible);
            return true;
        }
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__Reason__>", "</__Reason__>", uResult.m_sReason);
        uResult.m_sReason = uResult.m_sReason.substr(0, 1023);
        uResult.m_bStatusReceived = false;
        std::string sCode;
        // Without a code in the page, m_iErrorCode keeps the value it came in with.
        if (Utility::GetTagValue(uResult.m_sPage.c_str(), "<__ErrorCode__>", "</__ErrorCode__>", sCode) &&
            !sCode.empty())
            uResult.m_iErrorCode = std::atoi(sCode.c_str());
        // Nested log-ins and repeats pass bMayLogIn as false and end here, even if they report
        // 1000 again.
        if (uResult.m_iErrorCode != SESSION_EXPIRED || !bMayLogIn) {
            LOG_WRITE(kFunction, 2, "invalid page returned\n\n%s\nm_sReason = %s", uResult.m_sPage.substr(0, 512).c_str(),
                      uResult.m_sReason.c_str());
            return false;
        }
        // The session has expired: one log-in, then the request once more with the new id. A
        // server that says so again gets no further log-in.
        std::string sLoginPath = GetLoginPath();
        // The log-in writes into the same uResult, so the expiry code is kept aside. If the log-in
        // page reports 0 or no session id, the caller gets 1000 back.
        const int iFailedCode = uResult.m_iErrorCode;
        // Works on a local copy of the log-in path, so the session id written into it does not
        // reach the shared one.
        if (sLoginPath.empty() ||
            !Respond(oRequest, sHost, iPort, sLoginPath, sEmail, sPassword, sSessionId, sVersion, uResult, false,
                     sPinnedAddress)) {
            LOG_WRITE(kFunction, 2, "Login page resturns invalid page\n\n%s", uResult.m_sPage.substr(0, 512).c_str());
            if (uResult.m_iErrorCode <= 0)
                uResult.m_iErrorCode = iFailedCode;
            return false;
        }
        std::string sNewId;
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__SessionId__>", "</__SessionId__>", sNewId);
        if (sNewId.empty()) {
            LOG_WRITE(kFunction, 2, "Login failed to return session ID\n\n%s", uResult.m_sPage.substr(0, 512).c_str());
            uResult.m_sReason = "Login failed to resturn session ID";
            uResult.m_iErrorCode = iFailedCode;
            uResult.m_bStatusReceived = false;
            return false;
        }
        sSessionId = sNewId;
        // The successful log-in left the code at 0. The no-answer path does not set m_iErrorCode,
        // so without this reset an unanswered repeat would still report 0.
        uResult.m_iErrorCode = -1;
        uResult.m_bStatusReceived = false;
        uResult.m_sReason.clear();
        return Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult, false,
                       sPinnedAddress);
    }

    // The server did not answer at all.
    const bool bChinaHost = sHost.size() > 3 && (sHost.rfind("cn.", 0) == 0 ||
                                                 sHost.compare(sHost.size() - 3, 3, ".cn") == 0);
    std::string sAddress;
    // Only hosts that start with "cn." or end in ".cn" get this second try. The nested call has a
    // pinned address and cannot enter here again, so it happens once.
    if (bChinaHost && sPinnedAddress.empty() && HostLookup::GetIPAddressOfHost(sHost, sAddress) && !sAddress.empty()) {
        WriteSetting("<__GUI_SERVER_ADDRESS__>", "</__GUI_SERVER_ADDRESS__>", sAddress);
        LOG_WRITE(kFunction, 0, "Domain failed: %s, now try IP %s", sHost.c_str(), sAddress.c_str());
        // The name stays the one the certificate is checked against; only the address is pinned.
        const bool bResult = Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult,
                                     bMayLogIn, sAddress);
        // The caller may reuse the request object, so it is handed back without the pinned
        // address.
        oRequest.SetPinnedAddress("");
        return bResult;
    }
    LOG_WRITE(kFunction, 2, "Alert - not fatal: %s%s does not return correct data: %s", sHost.c_str(),
              PathForLog(sPath).c_str(), uResult.m_sPage.substr(0, 512).c_str());
    uResult.m_bStatusReceived = false;
    // The 3000 is added to the page text only; m_iErrorCode is left as it was.
    uResult.m_sPage += "<__ErrorCode__>3000</__ErrorCode__>";
    uResult.m_sReason = "Client.ClientController::GetWebServerResponse.FailedToConnect";
    // Forgets the remembered port, so the next request starts from the default order.
    WriteSetting(kAccessibleOpen, kAccessibleClose, "");
    return false;
}
