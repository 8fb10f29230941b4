#pragma once

#include <atomic>
#include <string>

#include "client/web/ClientUtility.h"
#include "support/FixedText.h"

// Where the account server is and how this client is known there, and the one way the facade
// asks it for a web-API page. The log-in fills the values; the scheduled meetings, the
// contact list and the presence client read them. Requests go to the name the user gave
// (m_sServerName), so that the server's certificate is checked against that name.
class AccountServerAccess {
public:
    // The account server's name as the user typed it (also sent as "AccountServerName").
    static inline ClientText m_sServerName;
    static inline std::atomic<int> m_iServerPort{443};
    static inline ClientText m_sEmail;
    // Never logged.
    static inline ClientText m_sPassword;
    // The session id of the last log-in; a request that logs in again replaces it.
    static inline ClientText m_sSessionId;
    static inline ClientText m_sVersion;
    // The connection is SSL-only / the log-in reply's UseSSLManageWeb: join addresses in
    // lists are turned to "https://".
    static inline std::atomic<bool> m_bSSLOnly{false};
    static inline std::atomic<bool> m_bUseSSLManageWeb{false};
    // The audio conference server that keeps the meetings' access codes.
    static inline ClientText m_sAudioServerAddress;
    static inline std::atomic<int> m_iAudioServerPort{443};
    // The PBX dial prefix of the log-in reply.
    static inline ClientText m_sPBXPrefix;

    // Requests sPath (path and query) with ClientUtility::GetWebServerPage and the values
    // above; keeps a renewed session id. True when the page came with a success status.
    static bool RequestPage(const std::string& sPath, WebServerResult& uResult);

    // Test support: every value back to its start.
    static void ResetForTesting();
};
