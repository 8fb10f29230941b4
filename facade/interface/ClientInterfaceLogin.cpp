// ClientInterface: the account server's log-in.
#include "facade/interface/ClientInterface.h"

#include <memory>
#include <stdexcept>

#include "DataObject/ClientSetting.h"
#include "DataObject/Database.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/web/ClientUtility.h"
#include "facade/interface/AccountReply.h"
#include "facade/AccountServerAccess.h"
#include "facade/interface/AccountSettings.h"
#include "facade/interface/FacadeFiles.h"
#include "facade/FacadeSettings.h"
#include "facade/interface/LoginAccountInfo.h"
#include "facade/presence/PresenceClient.h"
#include "gui/GUI.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Scrambler.h"
#include "support/ServiceCacheInfo.h"
#include "support/Utility.h"

namespace {

const char* const kLogin = "ClientInterface::Login";

// Null C strings become empty ones here, because building a std::string from a null pointer is
// undefined behaviour. Login passes all five of its incoming texts through this, so the code after
// it can test for empty and never for null.
std::string Text(const char* s) {
    return s ? s : "";
}

// The installation id from the local database, asked of the server when the database has
// none. A database that cannot be read counts as one without an id.
void LoadInstallationId(const std::string& sHost, int iPort, const std::string& sEmail, const std::string& sPassword) {
    Database oDatabase;
    // Declared outside the try block so that it is still there for saving an id fetched from the
    // server. A null pointer after the block means there is nowhere to save.
    std::unique_ptr<ClientSetting> oSetting;
    try {
        oDatabase.OpenDatabase((ClientBase::m_sCurrentDirectory.Get() + "/ClientDatabase").c_str());
        oSetting = std::make_unique<ClientSetting>(oDatabase);
        // When Load returns false the id in memory is left alone, so a non-zero id from earlier in
        // this run still counts and no request is sent.
        if (oSetting->Load())
            ClientBase::m_iInstallationId = oSetting->installation_id;
    } catch (const std::exception& e) {
        LOG_WRITE(kLogin, 3, "the local database cannot be read: %s", e.what());
        oSetting.reset();
    }
    // Zero stands for having no id. Nothing is returned to SignIn, so a failed request only leaves
    // the id at zero and the log-in carries on.
    if (ClientBase::m_iInstallationId == 0) {
        std::string sPath = "/as/wapi/get_installation_id?XMLHTTPRequest=Y";
        // SignIn stores the new session id before calling this function, so the request goes out
        // under the session that was just opened.
        std::string sSessionId = AccountServerAccess::m_sSessionId.Get();
        WebServerResult uResult;
        uResult.m_iErrorCode = -1;
        if (ClientUtility::GetWebServerPage(sHost, iPort, sPath, sEmail, sPassword, sSessionId,
                                            ClientBase::m_sClientVersion.Get(), uResult) &&
            AccountReply::Has(uResult.m_sPage, "InstallationId")) {
            ClientBase::m_iInstallationId = AccountReply::Number(AccountReply::Tag(uResult.m_sPage, "InstallationId"));
            if (oSetting) {
                // A failed save is caught separately: the id has already been set in memory and
                // stays usable for this run.
                try {
                    oSetting->installation_id = ClientBase::m_iInstallationId;
                    oSetting->Update();
                } catch (const std::exception& e) {
                    LOG_WRITE(kLogin, 3, "failed to save the installation id: %s", e.what());
                }
            }
        } else {
            LOG_WRITE(kLogin, 3, "Failed to get installation id with reason %s",
                      AccountReply::Tag(uResult.m_sPage, "Reason").c_str());
        }
    }
    // The setting was built on oDatabase, so it is released before the database is closed. Left to
    // the end of the scope, it would be destroyed only after CloseDatabase had run.
    oSetting.reset();
    oDatabase.CloseDatabase();
}

// The failure's texts into the facade's out parameters, as the log-in has always reported
// each; sReason is the server's for REFUSED_BY_SERVER.
void ReportLoginFailure(LoginFailure eFailure, const std::string& sReason, char* sMessageId, char** sMessage) {
    // One key serves both outputs: its translation goes to sMessage when the caller gave one, and
    // the key itself goes to sMessageId.
    auto Report = [sMessageId, sMessage](const std::string& sKey) {
        if (sMessage)
            *sMessage = AccountReply::NewText(AccountReply::Translated(sKey));
        AccountReply::SetMessageId(sMessageId, sKey);
    };
    switch (eFailure) {
    // Neither case writes anything, so on a version mismatch the caller sees the null message that
    // Login set at the start. RefuseLogin has by then called the downloader and asked the GUI to
    // exit.
    case LoginFailure::NONE:
    case LoginFailure::VERSION_MISMATCH:
        break;
    case LoginFailure::CLIENT_NOT_INITIALISED:
        // This case and SERVER_OUT_OF_SYNC set only the text and leave sMessageId untouched. The
        // text here is fixed English and does not go through translation.
        if (sMessage)
            *sMessage = AccountReply::NewText("Client is not initialized");
        break;
    case LoginFailure::INVALID_SERVER_FORMAT:
        Report("Client.ClientInterface::Login.InvalidServerFormat");
        break;
    case LoginFailure::DOWNLOAD_STARTED:
        Report("Client.ClientInterface::DownloadMessage");
        break;
    case LoginFailure::REFUSED_BY_SERVER:
        // The server's reason is itself used as the translation key and as the message id.
        Report(sReason);
        break;
    case LoginFailure::INVALID_LOGIN:
        Report("Client.ClientInterface::Login.InvalidLogin");
        break;
    case LoginFailure::SERVER_OUT_OF_SYNC:
        if (sMessage)
            *sMessage = AccountReply::NewText(AccountReply::Translated("ClientInterface::Login.server_out_of_sync"));
        break;
    }
}

// The account server the address names, for this log-in and every later request; sHost
// and the pass-through text for the request. False when the address names no host.
bool SetAccountServer(const std::string& sServerAddress, const std::string& sEmail, const std::string& sPassword,
                      std::string& sHost, std::string& sPassThrough) {
    // Stored before the address is parsed, so an address that is then rejected still remains in
    // the settings.
    AccountSettings::m_sServerAddress.Set(sServerAddress);
    std::string sPath;
    int iPort = 80;
    if (!Utility::ParseURL(sServerAddress, sHost, iPort, sPath) || sHost.empty())
        return false;
    std::string sAddress;
    // A failed lookup does not end the log-in. The host name takes the place of the IP address in
    // the settings below, and the requests use the name in any case.
    if (!Utility::GetIPAddressOfHost(sHost, sAddress) || sAddress.empty()) {
        LOG_WRITE(kLogin, 3, "DNS failed to resolve IP = %s", sHost.c_str());
        sAddress = sHost;
    }
    MyConfigure::ReadKey("PASS_THROUGH", sPassThrough);
    FacadeSettings::m_sPassThroughText.Set(sPassThrough);
    AccountSettings::m_sAccountServerAddress.Set(sAddress);
    ClientState::m_sAccountServerIP.Set(sAddress);
    AccountSettings::m_sAccountServerDomainName.Set(sHost);
    AccountSettings::m_iAccountServerPort = iPort;
    ClientState::m_iAccountServerPort = iPort;
    // g_oClient is used without a check here, so the caller must have made sure it is not null.
    // SignIn does that before its call.
    g_oClient->m_iAccountServerPort = iPort;
    // The later account-server requests (scheduled meetings, contacts) go the same way: to the
    // name the user gave, over TLS.
    AccountServerAccess::m_sServerName.Set(sHost);
    // This port is independent of the parsed one. If the address yields port 8080,
    // AccountSettings, ClientState and g_oClient hold 8080 while AccountServerAccess holds 443.
    AccountServerAccess::m_iServerPort = 443;
    AccountServerAccess::m_sEmail.Set(sEmail);
    AccountServerAccess::m_sPassword.Set(sPassword);
    AccountServerAccess::m_sVersion.Set(ClientBase::m_sClientVersion.Get());
    ClientState::m_sEmail.Set(sEmail);
    return true;
}

// The employee uid the log-in names: the one in the service's cached record, else the
// configuration's.
std::string LoginEmployeeUid() {
    std::string sEmployeeUid;
    ServiceCacheInfo uCache;
    uCache.m_sFilePath = FacadeFiles::PrivateFile("RERerodudCache.txt");
    // The tests run left to right, so g_oMyConfigure is checked before it is used. An empty path,
    // a failed read or an empty uid in the record all lead to the EMPLOYEE_UID key instead.
    if (!uCache.m_sFilePath.empty() && g_oMyConfigure && g_oMyConfigure->ReadServiceCache(uCache) &&
        !uCache.m_sEmployeeUid.empty()) {
        sEmployeeUid = uCache.m_sEmployeeUid;
        LOG_WRITE(kLogin, 0, "sEmployeeUid: %s", sEmployeeUid.c_str());
    } else {
        MyConfigure::ReadKey("EMPLOYEE_UID", sEmployeeUid);
    }
    return sEmployeeUid;
}

// Builds the path and query for the log-in page. The password goes in only in its scrambled form,
// with encrypted=Y beside it. Values that may contain reserved characters are URL-encoded so they
// cannot split the query: an ampersand in a value is sent as %26 and does not start a new
// parameter.
std::string LoginRequestPath(const std::string& sEmail, const std::string& sScrambled, const std::string& sPassThrough,
                             const std::string& sEmployeeUid) {
    return "/as/wapi/login?XMLHTTPRequest=Y&Email=" + Utility::URLEncode(sEmail) +
           "&Password=" + Utility::URLEncode(sScrambled) + "&RememberMe=Y&Version=" +
           ClientBase::m_sClientVersion.Get() + "&pass_through=" + Utility::URLEncode(sPassThrough) +
           "&employee_uid=" + Utility::URLEncode(sEmployeeUid) + "&run_service=" + (g_bRunService ? "Y" : "N") +
           "&os_version=" + Utility::URLEncode(FacadeSettings::m_sOSVersion.Get()) +
           "&os_description=" + Utility::URLEncode(FacadeSettings::m_sOSProductName.Get()) + "&encrypted=Y" +
           AccountReply::ClientKindQuery(ClientBase::m_iClientType);
}

// A mobile client refuses a server whose build is older than it can work with.
bool ServerBuildSupported(const std::string& sPage) {
    int iBuild = 0;
    const int iClientType = ClientBase::m_iClientType;
    // Client types other than 4 and 7, and pages from which no build can be read, pass without a
    // comparison. With a lowest supported build of 100, a server at 99 is refused and one at 100
    // is accepted.
    if (AccountReply::ServerBuild(sPage, iBuild) && (iClientType == 4 || iClientType == 7)) {
        LOG_WRITE(kLogin, 3, "iPCClientBuildAtServer %d,  ClientBase::m_iLowestPCBuildSupportedByMobile %d", iBuild,
                  ClientBase::m_iLowestPCBuildSupportedByMobile.load());
        if (iBuild < ClientBase::m_iLowestPCBuildSupportedByMobile)
            return false;
    }
    return true;
}

// The accepted log-in's page into the settings and the caller's account, and the display
// name the front end greets the user with.
void ApplyLoginPage(const std::string& sPage, const std::string& sSessionId, const std::string& sFirstName,
                    const std::string& sLastName, const std::vector<std::string>& vLogSecrets,
                    LoginAccountInfo& uAccount) {
    // This has to come first, because the lines below read the settings, the employee uid and the
    // account's names after the page has been applied.
    AccountReply::ApplyLoginReply(sPage, sSessionId, sFirstName, sLastName, uAccount);
    // With no audio host in the settings, AccountServerAccess keeps the audio address and port it
    // already had.
    if (!AccountSettings::m_sAudioServerHost.IsEmpty()) {
        AccountServerAccess::m_sAudioServerAddress.Set(AccountSettings::m_sAudioServerHost.Get());
        AccountServerAccess::m_iAudioServerPort = AccountSettings::m_iAudioServerPort.load();
    }
    AccountServerAccess::m_sPBXPrefix.Set(AccountSettings::m_uPBX.m_sPrefix.Get());
    LOG_WRITE(kLogin, 0, "%s", AccountReply::ForLog(sPage, vLogSecrets).c_str());
    uAccount.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
    const std::string sFirst = uAccount.m_sFirstName, sLast = uAccount.m_sLastName;
    const bool bLastFirst = FacadeSettings::m_bChineseLanguage;
    // With first name Ann and last name Li, the result is "Li Ann" when the Chinese language flag
    // is set and "Ann Li" otherwise.
    const std::string sDisplay = bLastFirst ? sLast + " " + sFirst : sFirst + " " + sLast;
    AccountSettings::m_sDisplayName.Set(sDisplay);
    std::string sName;
    // Only an existing but empty GUI_NAME is filled in, so a name already configured is not
    // overwritten.
    if (MyConfigure::ReadKey("GUI_NAME", sName) && sName.empty())
        MyConfigure::WriteKey("GUI_NAME", sDisplay);
}

}  // namespace

// The facade's entry point, wrapped around SignIn. It turns the raw pointers into strings, fills
// in a missing address from the configuration and turns the LoginFailure into a bool plus message
// texts. The address, email and password are put into uAccount before SignIn runs, so they are
// there after a failure too.
bool ClientInterface::Login(const char* sServerAddressIn, const char* sEmailIn, const char* sPasswordIn,
                            const char* sFirstNameIn, const char* sLastNameIn, int iLoginNextAction,
                            LoginAccountInfo& uAccount, char* sMessageId, char** sMessage) {
    // Cleared first so that the caller reads null whenever no text is produced, on success as well
    // as on failures that report none.
    if (sMessage)
        *sMessage = nullptr;
    std::string sServerAddress = Text(sServerAddressIn);
    const std::string sEmail = Text(sEmailIn), sPassword = Text(sPasswordIn);
    if (sServerAddress.empty()) {
        MyConfigure::ReadKey("GUI_SERVER_ADDRESS", sServerAddress);
        LOG_WRITE(kLogin, 0, "sServerAddress is empty. Now we use __GUI_SERVER_ADDRESS__ = %s", sServerAddress.c_str());
    }
    LOG_WRITE(kLogin, 0, "Login ServerAdderss = %s, Email = %s", sServerAddress.c_str(), sEmail.c_str());
    uAccount.m_sServerAddress = sServerAddress;
    uAccount.m_sEmail = sEmail;
    uAccount.m_sPassword = sPassword;
    // Filled in only by RefuseLogin, and read only for REFUSED_BY_SERVER.
    std::string sReason;
    const LoginFailure eFailure = SignIn(sServerAddress, sEmail, sPassword, Text(sFirstNameIn), Text(sLastNameIn),
                                         iLoginNextAction, uAccount, sReason);
    if (eFailure == LoginFailure::NONE)
        return true;
    ReportLoginFailure(eFailure, sReason, sMessageId, sMessage);
    return false;
}

// Runs the log-in in a fixed order: record the server, build the request, fetch the page, check
// the session id and the server build, apply the page, then start presence if wanted. Each failure
// returns at once, and what earlier steps stored is not rolled back.
LoginFailure ClientInterface::SignIn(const std::string& sServerAddress, const std::string& sEmail,
                                     const std::string& sPassword, const std::string& sFirstName,
                                     const std::string& sLastName, int iLoginNextAction, LoginAccountInfo& uAccount,
                                     std::string& sReason) {
    if (!g_oClient)
        return LoginFailure::CLIENT_NOT_INITIALISED;
    std::string sHost, sPassThrough;
    if (!SetAccountServer(sServerAddress, sEmail, sPassword, sHost, sPassThrough))
        return LoginFailure::INVALID_SERVER_FORMAT;
    uAccount.m_sPassThrough = sPassThrough;
    const std::string sScrambled = Scrambler::EncryptString(sPassword, "A", true);
    const std::string sEmployeeUid = LoginEmployeeUid();
    std::string sRequest = LoginRequestPath(sEmail, sScrambled, sPassThrough, sEmployeeUid);
    // Kept for the page request's log-in again; it holds the password and is never logged.
    ClientUtility::SetLoginPath(sRequest);
    // RefuseLogin sets this flag on a version mismatch. From then on a log-in stops here, before
    // any request is sent, and the GUI is given a notice instead.
    if (m_bDownloadStarted) {
        if (m_oGUI)
            m_oGUI->Execute(GUICommand::NOTICE_23, nullptr);
        return LoginFailure::DOWNLOAD_STARTED;
    }
    // The request carries the password, so it goes over verified TLS only.
    const int iRequestPort = 443;
    std::string sSessionId = AccountServerAccess::m_sSessionId.Get();
    WebServerResult uResult;
    uResult.m_iErrorCode = -1;
    const bool bOk = ClientUtility::GetWebServerPage(sHost, iRequestPort, sRequest, sEmail, sPassword, sSessionId,
                                                     ClientBase::m_sClientVersion.Get(), uResult);
    // The scrambled password is listed both plain and URL-encoded, since a page could contain
    // either form. ForLog is given this list whenever a page is logged.
    const std::vector<std::string> vSecrets = {sPassword, sScrambled, Utility::URLEncode(sScrambled), sSessionId,
                                               sEmployeeUid};
    // Only a request that failed without receiving a status goes to RefuseLogin. One that failed
    // with a status goes on to the session id check, and without a SessionId in its page it ends
    // as INVALID_LOGIN.
    if (!bOk && !uResult.m_bStatusReceived)
        return RefuseLogin(uResult, vSecrets, sReason);
    const std::string sNewSessionId = AccountReply::Tag(uResult.m_sPage, "SessionId");
    if (sNewSessionId.empty()) {
        LOG_WRITE(kLogin, 3, "Login page resturns invalid page\n\n%s",
                  AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
        return LoginFailure::INVALID_LOGIN;
    }
    // Stored before the build check and before LoadInstallationId, which reads it back. A return
    // of SERVER_OUT_OF_SYNC therefore leaves the session id and the logged-in flag set.
    AccountServerAccess::m_sSessionId.Set(sNewSessionId);
    AccountSettings::m_bLoggedIn = true;
    if (!ServerBuildSupported(uResult.m_sPage))
        return LoginFailure::SERVER_OUT_OF_SYNC;
    // The earlier list was made before the reply came and lacks the new session id, which the page
    // about to be logged contains.
    std::vector<std::string> vLogSecrets = vSecrets;
    vLogSecrets.push_back(sNewSessionId);
    ApplyLoginPage(uResult.m_sPage, sNewSessionId, sFirstName, sLastName, vLogSecrets, uAccount);
    CallAccessoryInstaller();
    LOG_WRITE(kLogin, 0, "m_bEnablePresence = %s, iLoginNextAction = %d", ClientBase::m_bEnablePresence ? "Y" : "N",
              iLoginNextAction);
    // Skipped once the client threads are running, so a repeated log-in does not start presence
    // again. Next actions 0 and 1 load the installation id but leave presence off; an action of 2,
    // for example, does both.
    if (ClientBase::m_bEnablePresence && !m_bClientThreadsStarted) {
        LoadInstallationId(sHost, iRequestPort, sEmail, sPassword);
        if (iLoginNextAction != 0 && iLoginNextAction != 1)
            StartPresence(uResult.m_sPage);
    }
    return LoginFailure::NONE;
}

// Sorts a failed request by the ErrorCode in its page. The text 2000 means a version mismatch and
// leads to the downloader; anything else is a refusal whose reason goes back through sReason for
// Login to report.
LoginFailure ClientInterface::RefuseLogin(const WebServerResult& uResult, const std::vector<std::string>& vSecrets,
                                          std::string& sReason) {
    if (AccountReply::Tag(uResult.m_sPage, "ErrorCode") == "2000") {
        LOG_WRITE(kLogin, 3, "Client version does not match with the server. Login page resturns\n\n%s",
                  AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
        ClientBase::m_iUserType = 1;
        ClientBase::m_sPublisher.Set(AccountReply::Tag(uResult.m_sPage, "Publisher"));
        ClientBase::m_sAboutURL.Set(AccountReply::Tag(uResult.m_sPage, "AboutURL"));
        // Makes later calls of SignIn return DOWNLOAD_STARTED.
        m_bDownloadStarted = true;
        CallDownloader("");
        LOG_WRITE(kLogin, 0, "call m_oGUI->Exit(NULL, false)");
        if (m_oGUI)
            m_oGUI->Exit(nullptr, false);
        return LoginFailure::VERSION_MISMATCH;
    }
    LOG_WRITE(kLogin, 3, "Login page resturns invalid page\n\n%s", AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
    // The reason comes from the request's result, not from a tag in the page.
    sReason = uResult.m_sReason;
    ClientBase::m_sPasswordAssistanceURL.Set(AccountReply::Tag(uResult.m_sPage, "PasswordAssistanceURL"));
    // Also written to the configuration, so the address outlasts this run.
    MyConfigure::WriteKey("PASSWORD_ASSISTANCE_URL", ClientBase::m_sPasswordAssistanceURL.Get());
    return LoginFailure::REFUSED_BY_SERVER;
}

// The last step of SignIn. The client is initialised from the log-in page before the presence
// process client is started, and only then is the GUI told to fetch the contact list.
void ClientInterface::StartPresence(const std::string& sPage) {
    ClientState::m_iConnectionPurpose = 1;
    if (Client* oClient = g_oClient)
        oClient->Initialize(sPage.c_str());
    PresenceClient::StartProcessClient();
    if (m_oGUI)
        m_oGUI->Execute(GUICommand::FETCH_CONTACT_LIST, nullptr);
    Run();
}
