#pragma once

#include <mutex>
#include <string>

class HLib;

// What an account-server page request reports. The caller sets m_iErrorCode to -1 first.
struct WebServerResult {
    int m_iErrorCode = -1;
    bool m_bStatusReceived = false;
    bool m_bPageFetched = false;
    std::string m_sReason;
    std::string m_sPage;
};

// The client's stand-alone operations shared by the meeting client, the facade and the GUI
// layer. Here: the account server's web-API pages.
class ClientUtility {
public:
    static constexpr int MAX_PAGE_SIZE = 131072;
    static constexpr int SESSION_EXPIRED = 1000;
    static constexpr int SERVER_UNREACHABLE = 3000;

    // Adds the session id, finds the port the server answers on (443, 80, 8889), remembers it,
    // tells success by the reply's "<__Status__>", logs in again once when the session has
    // expired. Once a request has gone over HTTPS it never falls back to plain HTTP; plain HTTP
    // carries no password, and a session id only when "<__ALLOW_SID_OVER_HTTP__>" is "Y".
    static bool GetWebServerPage(const std::string& sHost, int iPort, std::string& sPath, const std::string& sEmail,
                                 const std::string& sPassword, std::string& sSessionId, const std::string& sVersion,
                                 WebServerResult& uResult);
    static bool GetWebServerResponse(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                                     const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                                     const std::string& sVersion, WebServerResult& uResult);

    // The query key "sid" set to the id: replaced where the path has one (after '?' or '&',
    // other parameters kept), else appended.
    static std::string SetSessionId(const std::string& sPath, const std::string& sSessionId);

    // The client-wide log-in path: the last "/as/wapi/login?" path the log-in built.
    static void SetLoginPath(const std::string& sPath);
    static std::string GetLoginPath();

private:
    static bool Respond(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                        const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                        const std::string& sVersion, WebServerResult& uResult, bool bMayLogIn,
                        const std::string& sPinnedAddress);
    static inline std::mutex m_uLoginPathLock;
    static inline std::string m_sLoginPath;
};
