#pragma once

#include <string>

#include "client/ClientUtility.h"

// The one way the facade asks the account server for a web-API page after a log-in: the
// scheduled meetings, the contact list and the presence client's contact requests. The
// values come from the log-in (AccountSettings, ClientState::m_sEmail, the client version);
// requests go to the server name the user gave over verified TLS (port 443), so the server's
// certificate is checked against that name and a query with a password never travels in the
// clear.
class AccountServerAccess {
public:
    // Requests sPath (path and query) with ClientUtility::GetWebServerPage; keeps a renewed
    // session id. True when the page came with a success status.
    static bool RequestPage(const std::string& sPath, WebServerResult& uResult);
    // The account server's name as the user typed it (the "AccountServerName" of queries).
    static std::string ServerName();
};
