// ClientInterface: joining a meeting through the account server's web API.
#include "facade/ClientInterface.h"

#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "client/Client.h"
#include "client/ClientState.h"
#include "client/ClientUtility.h"
#include "client/UsageReport.h"
#include "facade/AccountReply.h"
#include "facade/AccountServerAccess.h"
#include "facade/AccountSettings.h"
#include "facade/FacadeFiles.h"
#include "facade/FacadeSettings.h"
#include "facade/ScheduledMeeting.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "platform/SystemFacts.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Scrambler.h"
#include "support/ServiceCacheInfo.h"
#include "support/Utility.h"

namespace {

const char* const kQuery = "ClientInterface::JoinMeetingQuery";
const char* const kJoin = "ClientInterface::JoinMeeting";
// One bit of the user type, which is a set of flags: the code below sets it with OR and clears it
// with AND NOT, so the other bits survive.
constexpr int USER_TYPE_SUPPORTEE = 0x40;

// The facade takes C strings that may be null. Building a std::string from a null pointer is
// undefined behaviour, so null becomes the empty string here, before anything else looks at the
// argument.
std::string Text(const char* s) {
    return s ? s : "";
}

// The limit counts bytes, not characters: Cut("abcdef", 4) gives "abcd", and a text of exactly n
// bytes comes back unchanged.
std::string Cut(const std::string& s, size_t n) {
    return s.size() <= n ? s : s.substr(0, n);
}

// Reports one failure in both forms from a single key: the key itself as the message id and its
// translation as newly made text. A caller that passes no sErrorMessage gets the id only.
void Fail(char* sErrorKey, char** sErrorMessage, const std::string& sKey) {
    AccountReply::SetMessageId(sErrorKey, sKey);
    if (sErrorMessage)
        *sErrorMessage = AccountReply::NewText(AccountReply::Translated(sKey));
}

// The page with every occurrence of the meeting id shown as "XXX" and its remaining digits.
std::string MaskMeetingId(const std::string& sPage, int iMeetingId) {
    const std::string sId = std::to_string(iMeetingId);
    // With fewer than three digits substr(3) would start past the end and throw std::out_of_range,
    // so such an id is left as it is. An id of 1234567 turns into "XXX4567", and one of exactly
    // three digits into "XXX".
    if (sId.size() < 3)
        return sPage;
    return Utility::ReplaceAll(sPage, sId, "XXX" + sId.substr(3));
}

// The account the service would run the session for: "host\user" (there are no Windows
// domains here: the machine's name stands for the domain).
std::string MachineUserName() {
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    std::string sUser;
    // getpwuid_r can return 0 and still find no entry, in which case pResult is null; both are
    // checked. The name points into sBuffer, so it is copied into sUser. On failure the result
    // ends in the backslash with no user after it.
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult && pResult->pw_name)
        sUser = pResult->pw_name;
    return SystemFacts::GetHostName() + "\\" + sUser;
}

}  // namespace

// First half of a join: stores the server, the name and the password in the process-wide state,
// asks the account server for the meeting, and hands the reply page back in sReply. JoinMeeting
// reads that page in the second half. sReply is written only on success; each return of false
// leaves it as the caller passed it.
bool ClientInterface::JoinMeetingQuery(const char* sServerAddressIn, const char* sMeetingIdIn,
                                       const char* sMeetingPasswordIn, const char* sUserNameIn, const char* sEmailIn,
                                       std::string& sReply, char* sErrorKey, char** sErrorMessage) {
    // Cleared first because some returns set no text, for example the version mismatch and the
    // success; the caller can then tell "no message" from a pointer left over from an earlier
    // call.
    if (sErrorMessage)
        *sErrorMessage = nullptr;
    std::string sServerAddress = Text(sServerAddressIn);
    const std::string sMeetingId = Text(sMeetingIdIn), sMeetingPassword = Text(sMeetingPasswordIn),
                      sUserName = Text(sUserNameIn), sEmail = Text(sEmailIn);
    // 1
    if (sServerAddress.empty()) {
        MyConfigure::ReadKey("GUI_SERVER_ADDRESS", sServerAddress);
        LOG_WRITE(kQuery, 0, "sServerAddress is empty. Now we use __GUI_SERVER_ADDRESS__ = %s", sServerAddress.c_str());
    }
    // 2, 3
    if (m_bClientThreadsStarted) {
        // The refusal stands before the first write: the steps below replace process-wide values
        // of ClientBase, ClientState and AccountSettings, which a running client shares.
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientThreadsRunningMessage");
        return false;
    }
    Client* oClient = g_oClient;
    if (!oClient) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientNotInit");
        return false;
    }
    // 4
    AccountSettings::m_sAccountServerName.Set(sServerAddress);
    std::string sHost, sPath;
    // This port is only recorded in the settings below. The request of step 9 goes to 443 whatever
    // the address says.
    int iPort = 80;
    if (!Utility::ParseURL(sServerAddress, sHost, iPort, sPath) || sHost.empty()) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::JoinMeetingQuery.InvalidServerFormat");
        return false;
    }
    // 5
    std::string sAddress;
    // A failed lookup does not end the join. The host name takes the place of the address in the
    // settings, and the request itself is sent to sHost, not to sAddress.
    if (!Utility::GetIPAddressOfHost(sHost, sAddress) || sAddress.empty()) {
        LOG_WRITE(kQuery, 3, "DNS failed to resolve IP = %s", sHost.c_str());
        sAddress = sHost;
    }
    AccountSettings::m_sAccountServerAddress.Set(sAddress);
    AccountSettings::m_sAccountServerDomainName.Set(sHost);
    AccountSettings::m_iAccountServerPort = iPort;
    // The same address and port are kept in AccountSettings and in ClientState, and the port also
    // in the client object. A change to one has to be made to the others, or their readers
    // disagree about the server.
    ClientState::m_sAccountServerIP.Set(sAddress);
    ClientState::m_iAccountServerPort = iPort;
    oClient->m_iAccountServerPort = iPort;
    // 6
    ClientBase::m_iUserType = 2;
    ClientState::m_sMeetingPassword.Set(sMeetingPassword);
    ClientBase::m_sUserName.Set(sUserName);
    // An empty argument keeps the address stored earlier, and that stored one is passed to
    // GetWebServerPage. The Email parameter of the query carries the argument itself, so the two
    // can differ.
    if (!sEmail.empty())
        ClientState::m_sEmail.Set(sEmail);
    // 7
    const int iClientType = ClientBase::m_iClientType;
    // What the user typed is URL-encoded, so that a character with a meaning in a query stays part
    // of its value: a password "a&b" goes out as "a%26b" and does not start a new parameter named
    // "b".
    std::string sRequest = "/as/wapi/join_meeting?XMLHTTPRequest=Y&MeetingId=" + Utility::URLEncode(sMeetingId) +
                           "&MeetingPassword=" + Utility::URLEncode(sMeetingPassword) +
                           "&Name=" + Utility::URLEncode(sUserName) + "&Email=" + Utility::URLEncode(sEmail) +
                           "&AccountServerName=" + Utility::URLEncode(sServerAddress) +
                           "&Version=" + ClientBase::m_sClientVersion.Get() +
                           "&WorkStationUid=" + Utility::URLEncode(FacadeSettings::m_sWorkstationId.Get()) +
                           "&os_version=" + Utility::URLEncode(FacadeSettings::m_sOSVersion.Get()) +
                           "&os_description=" + Utility::URLEncode(FacadeSettings::m_sOSProductName.Get()) +
                           AccountReply::ClientKindQuery(iClientType);
    // The request is held to 4095 bytes. The client-kind part is appended last, so it is the first
    // to go when a long name or address fills the space.
    sRequest = Cut(sRequest, 4095);
    // 8
    if (m_bDownloadStarted) {
        // An earlier query has already met a version mismatch and started the download. The GUI
        // gets a notice and the caller a text, but sErrorKey stays untouched on this path.
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText(AccountReply::Translated("Client.ClientInterface::DownloadMessage"));
        if (m_oGUI)
            m_oGUI->Execute(GUICommand::NOTICE_23, nullptr);
        return false;
    }
    // 9: the query carries the meeting password: verified TLS only.
    std::string sSessionId = AccountServerAccess::m_sSessionId.Get();
    WebServerResult uResult;
    uResult.m_iErrorCode = -1;
    const bool bOk = ClientUtility::GetWebServerPage(sHost, 443, sRequest, ClientState::m_sEmail.Get(),
                                                     AccountServerAccess::m_sPassword.Get(), sSessionId,
                                                     ClientBase::m_sClientVersion.Get(), uResult);
    // Built after the request, because GetWebServerPage may replace sSessionId with a renewed one;
    // the log then masks the id that is valid now, not the one sent.
    const std::vector<std::string> vSecrets = {sMeetingPassword, sSessionId};
    // 10
    if (!bOk && !uResult.m_bStatusReceived) {
        // Entered only when the call failed and no status was received; a failed call with
        // m_bStatusReceived set goes on to step 11. The error code is read from the page text, and
        // codes other than the two below are handled by the general failure part.
        const std::string sCode = AccountReply::Tag(uResult.m_sPage, "ErrorCode");
        if (sCode == "2000") {
            LOG_WRITE(kQuery, 3, "Client version does not match with the server. Login page resturns\n\n%s",
                      AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
            ClientBase::m_sPublisher.Set(AccountReply::Tag(uResult.m_sPage, "Publisher"));
            ClientBase::m_sAboutURL.Set(AccountReply::Tag(uResult.m_sPage, "AboutURL"));
            // Set before the downloader is called, so that a further query in this process is
            // refused at step 8. That matters when the exit hook is installed, since
            // ExitAfterDownloader then returns and the process lives on.
            m_bDownloadStarted = true;
            CallDownloader(sMeetingId.c_str());
            ExitAfterDownloader();
            return false;
        }
        if (sCode == "3000") {
            LOG_WRITE(kQuery, 3, "Failed to connect to the server, FAILED_CONNECT_TO_SERVER");
            // Only the service-mode client ends here with its own message. Any other client falls
            // through to the general failure part below, which reports the reason of the result.
            if (g_bRunService) {
                // HandOverToService compares this record with GUI_SERVER_ADDRESS. When the two are
                // equal, a later support session stays in the ordinary client and does not try the
                // service again.
                MyConfigure::WriteKey("FAILED_TO_CONNECT_IN_SERVICE", sHost);
                AccountReply::SetMessageId(sErrorKey, "FAILED_CONNECT_TO_SERVER_IN_SERVICE");
                if (sErrorMessage)
                    *sErrorMessage = AccountReply::NewText(
                        AccountReply::Translated("GUI::JoinMeetingQuery::FailedToConnectInService"));
                return false;
            }
        }
        LOG_WRITE(kQuery, 3, "JoinMeeting page resturns failed page\n\n%s",
                  AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
        // A refused join can still describe the meeting. Each value is stored only when its tag is
        // present, so a page without it leaves the earlier value alone.
        const std::string& p = uResult.m_sPage;
        if (AccountReply::Has(p, "MeetingId"))
            ClientBase::m_iMeetingId = AccountReply::Number(AccountReply::Tag(p, "MeetingId"));
        if (AccountReply::Has(p, "MeetingTopic"))
            ClientState::m_sMeetingTopic.Set(AccountReply::Tag(p, "MeetingTopic"));
        // Has to come before ConferenceNumber: the value "USE_VELK_NUMBER" there means "take the
        // cached call number", which is the one stored here.
        if (AccountReply::Has(p, "CachedVELKCallNumber"))
            ClientBase::m_sCachedCallNumber.Set(AccountReply::Tag(p, "CachedVELKCallNumber"));
        if (AccountReply::Has(p, "ConferenceNumber")) {
            const std::string sNumber = AccountReply::Tag(p, "ConferenceNumber");
            ClientBase::m_sConferenceNumber.Set(sNumber == "USE_VELK_NUMBER" ? ClientBase::m_sCachedCallNumber.Get()
                                                                            : sNumber);
        }
        if (AccountReply::Has(p, "AttendeeAccessCode"))
            ClientBase::m_sAttendeeAccessCode.Set(Cut(AccountReply::Tag(p, "AttendeeAccessCode"), 126));
        if (AccountReply::Has(p, "HostFirstName"))
            ClientBase::m_sHostFirstName.Set(AccountReply::Tag(p, "HostFirstName"));
        if (AccountReply::Has(p, "HostLastName"))
            ClientBase::m_sHostLastName.Set(AccountReply::Tag(p, "HostLastName"));
        // The reason of the result serves twice: it is looked up as a translation key for the text
        // and is also given back unchanged as the message id.
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText(AccountReply::Translated(uResult.m_sReason));
        AccountReply::SetMessageId(sErrorKey, uResult.m_sReason);
        return false;
    }
    // 11
    int iBuild = 0;
    // Only client types 4 and 7 have a lowest server build, and a page that names no build skips
    // the test. With a lowest build of 500, a server at 499 is refused and one at 500 is accepted.
    if (AccountReply::ServerBuild(uResult.m_sPage, iBuild) && (iClientType == 4 || iClientType == 7)) {
        LOG_WRITE(kQuery, 3, "iPCClientBuildAtServer %d,  ClientBase::m_iLowestPCBuildSupportedByMobile %d", iBuild,
                  ClientBase::m_iLowestPCBuildSupportedByMobile.load());
        if (iBuild < ClientBase::m_iLowestPCBuildSupportedByMobile) {
            if (sErrorMessage)
                *sErrorMessage =
                    AccountReply::NewText(AccountReply::Translated("ClientInterface::JoinMeeting.server_out_of_sync"));
            return false;
        }
    }
    // 12
    sReply = uResult.m_sPage;
    // Works on the copy for the caller, so JoinMeeting later parses the page as ApplyBranding left
    // it.
    AccountReply::ApplyBranding(sReply);
    return true;
}

// Ends the process once the downloader has been called. With an exit hook installed it calls the
// hook and returns, so a caller still needs its own return afterwards. Without one it does not
// come back: std::_Exit runs no destructors and no atexit handlers, which is why the GUI is told
// to exit beforehand.
void ClientInterface::ExitAfterDownloader() {
    if (AccountSettings::m_pExitProcess) {
        AccountSettings::m_pExitProcess(0);
        return;
    }
    // The front end goes first, then the process, as a version change always ended it.
    if (m_oGUI)
        m_oGUI->Exit(nullptr, false);
    LOG_WRITE(kJoin, 3, "the process ends for the update");
    std::_Exit(0);
}

// Second half of a join: spreads the reply's values over the process-wide settings and uMeeting,
// settles who is the supportee, and then either hands the session to the service or starts the
// client with Run. True means that one of the two happened. The order counts: the settings must be
// complete before Run, and the user type must be final before HandOverToService looks at it.
bool ClientInterface::JoinMeeting(const std::string& sReplyIn, const char* sServerAddress, const char* sMeetingId,
                                  const char* sMeetingPassword, const char* sUserName, const char* sEmail,
                                  ScheduledMeeting& uMeeting, char* sErrorKey, char** sErrorMessage) {
    // 1
    std::string sReply = sReplyIn;
    // A caller that already holds a reply skips the query; the server, user name and e-mail then
    // stay as the earlier query stored them. When the query fails, its message must reach the
    // caller, so sErrorMessage is cleared only after this test.
    if (sReply.empty() && !JoinMeetingQuery(sServerAddress, sMeetingId, sMeetingPassword, sUserName, sEmail, sReply,
                                            sErrorKey, sErrorMessage))
        return false;
    if (sErrorMessage)
        *sErrorMessage = nullptr;
    // 2
    if (m_bClientThreadsStarted) {
        // Tested again because a reply passed in by the caller bypasses the same test in
        // JoinMeetingQuery.
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientThreadsRunningMessage");
        return false;
    }
    Client* oClient = g_oClient;
    if (!oClient) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientNotInit");
        return false;
    }
    // The join command and the service record carry the password the user gave.
    if (sMeetingPassword && *sMeetingPassword)
        ClientState::m_sMeetingPassword.Set(sMeetingPassword);
    // 3
    const int iClientType = ClientBase::m_iClientType;
    const std::string& p = sReply;
    auto Has = [&p](const char* s) { return AccountReply::Has(p, s); };
    auto Tag = [&p](const char* s) { return AccountReply::Tag(p, s); };
    auto Number = [&p](const char* s) { return AccountReply::Number(AccountReply::Tag(p, s)); };
    // Only the exact text "Y" counts as true. Hence the Has tests below: with one, a missing tag
    // keeps the present setting; without one, a missing tag switches the setting off.
    auto Flag = [&p](const char* s) { return AccountReply::Tag(p, s) == "Y"; };
    uMeeting.m_bVoIPDisabled = FacadeSettings::m_bVoipDisabled;
    if (Has("AutoStartCamera"))
        ClientState::m_bAutoStartCamera = Flag("AutoStartCamera");
    if (Has("CameraResolution"))
        FacadeSettings::m_iCameraResolutionIndex = Number("CameraResolution");
    CopyFixedText(uMeeting.m_sDisablePoweredBy, Tag("DisablePoweredBy"));
    CopyFixedText(uMeeting.m_sLoginTitle, Tag("LoginTitle"));
    CopyFixedText(uMeeting.m_sPromotionURL, Tag("PromotionURL"));
    CopyFixedText(uMeeting.m_sJoinViewOnlyURL, Tag("JoinViewOnlyURL"));
    CopyFixedText(uMeeting.m_sConferenceNumber, Tag("ConferenceNumber"));
    const std::string sPrivilege = Tag("MeetingPrivilege");
    if (!sPrivilege.empty()) {
        uMeeting.m_iMeetingPrivilege = AccountReply::Number(sPrivilege);
        FacadeSettings::m_iMeetingPrivilege = uMeeting.m_iMeetingPrivilege;
        // Bit 0x80 alone decides: a privilege of 129 (0x81) permits telepresence, 127 (0x7F) does
        // not. An empty tag leaves all three values as they were.
        AccountSettings::m_bTelepresencePermitted = (uMeeting.m_iMeetingPrivilege & 0x80) != 0;
    }
    // The access code arrives scrambled and is decrypted after the cut, while the attendee code
    // below is copied as it comes.
    CopyFixedText(uMeeting.m_sAccessCode,
                  Scrambler::DecryptString(Cut(Tag("AccessCode"), ScheduledMeeting::MAX_ACCESS_CODE), "", true));
    CopyFixedText(uMeeting.m_sAttendeeAccessCode, Cut(Tag("AttendeeAccessCode"), ScheduledMeeting::MAX_ACCESS_CODE));
    // These values are set without a Has test, so those of an earlier meeting do not linger when
    // this reply lacks the tag.
    ClientBase::m_sCachedCallNumber.Set(Tag("CachedVELKCallNumber"));
    ClientBase::m_sTimeZone.Set(Tag("TimeZone"));
    ClientBase::m_sHostFirstName.Set(Tag("HostFirstName"));
    ClientBase::m_sHostLastName.Set(Tag("HostLastName"));
    // Taken from uMeeting rather than from the reply, so that both places hold the same text,
    // after decryption and after fitting into the fixed-size fields.
    ClientBase::m_sConferenceNumber.Set(uMeeting.m_sConferenceNumber);
    ClientBase::m_sAccessCode.Set(uMeeting.m_sAccessCode);
    ClientBase::m_sAttendeeAccessCode.Set(uMeeting.m_sAttendeeAccessCode);
    uMeeting.m_bRequireAttendeeEmail = Flag("RequireAttendeeEmail");
    if (Has("MaxUser"))
        g_iMaxUser = Number("MaxUser");
    if (Has("MaxImage"))
        ClientBase::m_iMaxCachedImage = Number("MaxImage");
    if (Has("AudioVersion"))
        ClientBase::m_iAudioVersion = Number("AudioVersion");
    if (Has("MeetingType")) {
        ClientBase::m_iMeetingType = Number("MeetingType");
        ClientBase::m_iJoinMeetingType = Number("MeetingType");
        // Meeting type 4 selects display format 1; every other type selects 0, which also undoes
        // the choice of an earlier meeting.
        ClientBase::m_iCameraDisplayFormat = Number("MeetingType") == 4 ? 1 : 0;
    }
    if (Has("DisableGiveControlInWebinar"))
        AccountSettings::m_bDisableGiveControlInWebinar = Flag("DisableGiveControlInWebinar");
    if (Has("IntegrateWithPBX"))
        ClientBase::m_bPBXIntegration = Flag("IntegrateWithPBX");
    uMeeting.m_bUseIntegratedAudio = Flag("UseIntegratedAudio");
    SetUseIntegratedAudio(uMeeting.m_bUseIntegratedAudio);
    uMeeting.m_bEnableVideoConference = Flag("EnableVidoConference");
    ClientBase::m_bEnableVideoConference = uMeeting.m_bEnableVideoConference;
    if (Has("MaxVideoFrameHeight"))
        ClientBase::m_iMaxVideoFrameHeight = Number("MaxVideoFrameHeight");
    if (Has("VideoQuality"))
        ClientBase::m_iVideoQuality = Number("VideoQuality");
    if (Has("ParticipantInShortList"))
        ClientBase::m_iParticipantInShortList = Number("ParticipantInShortList");
    if (Has("HAEnabled"))
        ClientState::m_bHighAvailability = Flag("HAEnabled");
    if (Has("EnhancedEncrypt"))
        ClientBase::m_bEnhancedEncrypt = Flag("EnhancedEncrypt");
    // The reverse of Flag: anything except "N" switches the callback on, so an empty or unknown
    // value counts as yes.
    if (Has("CallbackAtEndMeeting"))
        UsageReport::m_bCallbackAtEndMeeting = Tag("CallbackAtEndMeeting") != "N";
    if (Has("AutoAudioDeviceSelection"))
        AccountSettings::m_bAutoAudioDeviceSelection = Flag("AutoAudioDeviceSelection");
    // Works in one direction only. "Y" switches the setting on, while "N" or a missing tag leaves
    // it as it is; ForceToUseSlowConnection below can likewise only clear m_bGoodConnection.
    if (Flag("AutoStartToBlankPresenterScreen"))
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = true;
    if (Has("UseSSLManageWeb"))
        AccountServerAccess::m_bUseSSLManageWeb = Flag("UseSSLManageWeb");
    if (Flag("ForceToUseSlowConnection"))
        FacadeSettings::m_bGoodConnection = false;
    std::string s;
    if (Has("DeltaSizeForPoorConnection")) {
        ClientBase::m_iDeltaSizeForPoorConnection = Number("DeltaSizeForPoorConnection");
        // A positive local value beats the server's: with 4000 in the reply and 2000 in the
        // configuration, 2000 is used. A local "0" or a missing key keeps 4000. Without the tag in
        // the reply the local key is not consulted at all.
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_POOR_CONNECTION1", s) && AccountReply::Number(s) > 0)
            ClientBase::m_iDeltaSizeForPoorConnection = AccountReply::Number(s);
    }
    if (Has("DeltaSizeForGoodConnection")) {
        ClientBase::m_iDeltaSizeForGoodConnection = Number("DeltaSizeForGoodConnection");
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_GOOD_CONNECTION1", s) && AccountReply::Number(s) > 0)
            ClientBase::m_iDeltaSizeForGoodConnection = AccountReply::Number(s);
    }
    if (Has("SupporteeNotInServiceMode"))
        FacadeSettings::m_bSupporteeNotInServiceMode = Flag("SupporteeNotInServiceMode");
    // A size of zero or less is ignored and the former block size stays; a transfer cut into
    // blocks of zero bytes would make no progress.
    if (Has("MaxPackSize") && Number("MaxPackSize") > 0)
        FacadeSettings::m_iFileBlockSize = Number("MaxPackSize");
    PBXIntegration& uPBX = ClientBase::m_uPBXIntegration;
    if (Has("PBXCallNumber"))
        uPBX.m_sPhoneNumber.Set(Tag("PBXCallNumber"));
    if (Has("PBXAttendeeAccessCode"))
        uPBX.m_sAttendeeAccessCode.Set(Tag("PBXAttendeeAccessCode"));
    if (Has("PBXHostAccessCode"))
        uPBX.m_sAccessCode.Set(Tag("PBXHostAccessCode"));
    if (Has("PBXName"))
        AccountSettings::m_uPBX.m_sName.Set(Tag("PBXName"));
    MyConfigure::WriteKey("DISABLE_POWERED_BY", uMeeting.m_sDisablePoweredBy);
    MyConfigure::WriteKey("PROMOTION_URL", uMeeting.m_sPromotionURL);
    // Writes the tag's text and not the number, so an empty privilege is recorded as empty
    // although the settings above kept their old value.
    MyConfigure::WriteKey("MEETING_PRIVILEGE", sPrivilege);
    FacadeSettings::m_sPromotionURL.Set(uMeeting.m_sPromotionURL);
    std::string sCached;
    if (MyConfigure::ReadKey("CACHED_ROUTER_SERVER_IP", sCached))
        ClientState::m_sCachedRouterServerIP.Set(sCached);
    // The id as the caller gave it, for the time being. Step 11 puts the formatted one in its
    // place, but a session handed to the service returns before that and keeps this text.
    CopyFixedText(uMeeting.m_sMeetingId, Text(sMeetingId));
    ClientBase::m_sPasswordAssistanceURL.Set(Tag("PasswordAssistanceURL"));
    MyConfigure::WriteKey("PASSWORD_ASSISTANCE_URL", ClientBase::m_sPasswordAssistanceURL.Get());

    // The failures of the reply, before anything starts (no exception crosses the facade).
    if (ClientBase::m_iMaxCachedImage <= 0) {
        // Tests the stored value, whether it came from MaxImage in this reply or was there before.
        // Only the text is set on this path, not the message id.
        LOG_WRITE(kJoin, 3, "Invalid m_iMaxCachedImage = %d", ClientBase::m_iMaxCachedImage.load());
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText("Invalid max cached image");
        return false;
    }
    // 4
    if (!m_oGUI) {
        // The GUI is required from here on: step 8 calls m_oGUI->Execute without testing the
        // pointer again.
        LOG_WRITE(kJoin, 3, "m_oGUI does not exist");
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText("m_oGUI does not exist");
        return false;
    }
    GUI::m_oGUI = m_oGUI;
    // The meeting id, the topic and m_bUseSSLOnly are read only after this call, because nothing
    // in this method sets them. Moving a step that uses them above it would work with the values
    // of an earlier join.
    oClient->Initialize(sReply.c_str());
    // 5
    if (Has("AccountServerExternalIP")) {
        AccountSettings::m_sAccountServerExternalIP.Set(Tag("AccountServerExternalIP"));
        // In the "HOST" deploy mode the external address becomes the configured server.
        // JoinMeetingQuery falls back to that key when it is given no address, and
        // HandOverToService reads it as well.
        if (!Tag("AccountServerExternalIP").empty() && ClientBase::m_sDeployMode.Get() == "HOST")
            MyConfigure::WriteKey("GUI_SERVER_ADDRESS", Tag("AccountServerExternalIP"));
    }
    // 6
    const int iMeetingId = ClientBase::m_iMeetingId;
    LOG_WRITE(kJoin, 0, "%s",
              AccountReply::ForLog(MaskMeetingId(sReply, iMeetingId), {Text(sMeetingPassword)}).c_str());
    // 7
    const std::string sDisplayId = Utility::FormatMeetingID(static_cast<int64_t>(iMeetingId));
    uMeeting.m_bSSLOnly = oClient->m_bUseSSLOnly;
    // 8
    const bool bRemoteSupport = ClientBase::m_iMeetingType == 1;
    // Decides whether this client takes the supportee role. A reply with HasSupportee "Y" means
    // that the role is filled, and the user type is then left alone. Otherwise an explicit request
    // takes the role directly, and the sign-in stage chooses which question is asked, if any.
    if (bRemoteSupport && !g_bRunService) {
        const bool bHasSupportee = Flag("HasSupportee");
        const std::string sStage = uMeeting.m_sSignInStage;
        if (uMeeting.m_bSupporteeRequested) {
            if (!bHasSupportee)
                ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
        } else if (!bHasSupportee) {
            if (sStage == "BeforeSignIn") {
                const char* sKey = "Client.ClientInterface::JoinMeeting.StartRemoteSupport";
                // Set before the question is put, so the id stays in sErrorKey even when the user
                // picks a level and the join goes on. The return value, not the key, tells
                // success.
                AccountReply::SetMessageId(sErrorKey, sKey);
                if (iClientType == 0 || iClientType == 1) {
                    // The answer comes back in iLevel and the result of Execute is not used.
                    // Starting at 0 means that a dialog closed without a choice counts as a
                    // refusal and ends the join.
                    int iLevel = 0;
                    m_oGUI->Execute(GUICommand::ASK_CHOICE, &iLevel);
                    if (iLevel == 0) {
                        if (sErrorMessage)
                            *sErrorMessage = AccountReply::NewText(AccountReply::Translated(sKey));
                        return false;
                    }
                    ClientBase::m_iSupporterControlLevel = iLevel;
                    ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
                } else if (iClientType == 4 || iClientType == 7) {
                    // Client types 4 and 7 are not asked and get level 2. HandOverToService wants
                    // level 1, so these clients stay in this process.
                    ClientBase::m_iSupporterControlLevel = 2;
                    ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
                }
            } else if (sStage == "AfterSignIn") {
                if (iClientType == 0 || iClientType == 1) {
                    // Here the result of Execute decides, and 1 is merely the level preset for the
                    // question.
                    int iLevel = 1;
                    if (m_oGUI->Execute(GUICommand::ASK_JOIN_CHOICE, &iLevel)) {
                        ClientBase::m_iSupporterControlLevel = iLevel;
                        ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
                    } else {
                        // A refusal after sign-in does not end the join; it only drops the role:
                        // 0x42 becomes 0x02.
                        ClientBase::m_iUserType = ClientBase::m_iUserType & ~USER_TYPE_SUPPORTEE;
                    }
                } else if (iClientType == 4 || iClientType == 7) {
                    ClientBase::m_iSupporterControlLevel = 2;
                    ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
                }
            }
        }
    } else if (bRemoteSupport) {
        // The service-mode client takes the session over from the cached record.
        ServiceCacheInfo uCache;
        uCache.m_sFilePath = FacadeFiles::PrivateFile("RERerodudCache.txt");
        // The tests run from left to right, so the id and the uid are looked at only after the
        // record has been read. A record of another meeting, or one without a uid, is ignored and
        // the client joins as a new participant.
        if (!uCache.m_sFilePath.empty() && g_oMyConfigure && g_oMyConfigure->ReadServiceCache(uCache) &&
            uCache.m_iMeetingId == iMeetingId && !uCache.m_sUserUid.empty()) {
            // Clears bit 0x01 and sets bit 0x02, keeping the rest: a recorded 0x65 becomes 0x66.
            // The supportee bit 0x40 that HandOverToService stored therefore survives the change
            // of process.
            ClientBase::m_iUserType = (uCache.m_iUserType & ~0x01) | 0x02;
            FacadeSettings::m_bReconnectInService = true;
            FacadeSettings::m_bReconnectInService2 = true;
            ClientBase::m_sUserUid.Set(uCache.m_sUserUid);
            uMeeting.m_iUserType = ClientBase::m_iUserType;
            // Also keeps step 14 from queueing the attendee-join command, since this participant
            // continues a session that was already joined.
            uMeeting.m_bReconnectInService = true;
            LOG_WRITE(kJoin, 0, "Set Reconnect, user type = %d, uid = %s", ClientBase::m_iUserType.load(),
                      uCache.m_sUserUid.c_str());
        }
    }
    // 9
    if (ClientBase::m_iMeetingType == 1 || ClientBase::m_iMeetingType == 2)
        FacadeSettings::m_bRemoteSupportMeeting = true;
    LOG_WRITE(kJoin, 0, "g_oClient->m_iUserType = %d, g_oClient->m_iSupporterControlLevel = %d, g_iMaxUser = %d",
              ClientBase::m_iUserType.load(), ClientBase::m_iSupporterControlLevel.load(), g_iMaxUser.load());
    // 10
    if (HandOverToService(uMeeting, iMeetingId))
        return true;
    // Reached only when the session stays in this process. After a successful handover the method
    // has returned true without filling the rest of uMeeting and without calling Run.
    LOG_WRITE(kJoin, 0,
              "After user type adjustment: g_oClient->m_iUserType = %d, g_oClient->m_iSupporterControlLevel = %d, "
              "g_iMaxUser = %d",
              ClientBase::m_iUserType.load(), ClientBase::m_iSupporterControlLevel.load(), g_iMaxUser.load());
    // 11
    CopyFixedText(uMeeting.m_sMeetingId, sDisplayId);
    uMeeting.m_iMeetingId = iMeetingId;
    CopyFixedText(uMeeting.m_sMeetingTopic, ClientState::m_sMeetingTopic.Get());
    CopyFixedText(uMeeting.m_sMeetingMessage, ClientState::m_sMeetingMessage.Get());
    CopyFixedText(uMeeting.m_sPublisher, ClientBase::m_sPublisher.Get());
    CopyFixedText(uMeeting.m_sAboutURL, ClientBase::m_sAboutURL.Get());
    CopyFixedText(uMeeting.m_sDeployMode, ClientBase::m_sDeployMode.Get());
    CopyFixedText(uMeeting.m_sMeetingPassword, Text(sMeetingPassword));
    CopyFixedText(uMeeting.m_sClientVersion, ClientBase::m_sClientVersion.Get());
    // Removes every blank, not just those at the ends: "5.1 b2" becomes "5.1b2".
    CopyFixedText(uMeeting.m_sClientVersionWithoutBlank, Utility::ReplaceAll(ClientBase::m_sClientVersion.Get(), " ", ""));
    uMeeting.m_iMeetingType = ClientBase::m_iMeetingType;
    // Copied after steps 8 and 10, so that uMeeting shows the final role and not the one the query
    // started with.
    uMeeting.m_iUserType = ClientBase::m_iUserType;
    MyConfigure::WriteKey("ABOUT_URL", ClientBase::m_sAboutURL.Get());
    MyConfigure::WriteKey("PUBLISHER", ClientBase::m_sPublisher.Get());
    // 12
    if (MyConfigure::ReadKey("AUTO_ADJUST_MIC_VOLUME", s))
        uMeeting.m_bAutoAdjustMicrophoneVolume = !s.empty() && s[0] == 'Y';
    if (Has("CustomizationId"))
        AccountSettings::m_sCustomizationId.Set(Tag("CustomizationId"));
    if (Has("NumberOfCamera"))
        ClientBase::m_iNumberOfCamera = Number("NumberOfCamera");
    // A logged-in client keeps the value it has. Otherwise the reply decides, and a missing tag
    // means off.
    if (!AccountSettings::m_bLoggedIn)
        ClientBase::m_bEnableTelepresenceByServer = Flag("EnableTelepresence");
    int iCodec = 0;
    // A non-zero local codec wins, and the assignment inside the condition keeps the number for
    // the next line. With VCODEC at 3 the reply is not consulted; with "0" or no key, the server's
    // VideoCodec is used if present.
    if (MyConfigure::ReadKey("VCODEC", s) && (iCodec = AccountReply::Number(s)) != 0)
        ClientBase::m_iMyVideoCodec = iCodec;
    else if (Has("VideoCodec"))
        ClientBase::m_iMyVideoCodec = Number("VideoCodec");
    if (Has("MyProductType"))
        ClientBase::m_iMyProductType = Number("MyProductType");
    if (Has("AllowVoipInRemoteAccess"))
        AccountSettings::m_sAllowVoipInRemoteAccess.Set(Tag("AllowVoipInRemoteAccess"));
    // Looks at the first character only, so "Yes" counts as on here while Flag would reject it.
    // The empty test guards the access to that character.
    if (Has("DisplayAudioPin"))
        AccountSettings::m_bDisplayAudioPin = !Tag("DisplayAudioPin").empty() && Tag("DisplayAudioPin")[0] == 'Y';
    if (Has("EnableHairPinCompliance"))
        ClientState::m_bEnableHairPinCompliance =
            !Tag("EnableHairPinCompliance").empty() && Tag("EnableHairPinCompliance")[0] == 'Y';
    if (Has("ClientHideServerAddress"))
        MyConfigure::WriteKey("CLIENT_HIDE_SERVER_ADDRESS", Tag("ClientHideServerAddress"));
    if (Has("RecognizeManufacturer"))
        MyConfigure::WriteKey("RECOGNIZE_MANUFACTURER", Tag("RecognizeManufacturer"));
    // 13
    LOG_WRITE(kJoin, 0, "m_iMyVideoCodec = %d", ClientBase::m_iMyVideoCodec.load());
    // Comes after all the settings because the client starts with them. A failure gives the caller
    // a text but no message id, and the settings already stored are not rolled back.
    if (!Run()) {
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText("the client did not start");
        return false;
    }
    // 14
    if (oClient->m_oInboundQueue && !oClient->m_bUseSSLOnly && !uMeeting.m_bReconnectInService) {
        // Queues an attendee-join command to the client's own inbound queue. It is left out for an
        // SSL-only connection, for a reconnect in the service and when there is no queue.
        auto* oPacket = new MeetingPacket;
        oPacket->m_iCommand = MeetingCommand::GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING;
        // An internal command: the payload cipher must not touch it.
        oPacket->m_bSendInPlain = true;
        oPacket->WriteHeader(nullptr);
        LOG_WRITE(kJoin, 0, "GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, m_hFromUserId = %d, m_hToUserId = %d",
                  oPacket->m_hFromUserId, oPacket->m_hToUserId);
        auto* oItem = new TCPPacket;
        oItem->m_iPacketType = TCPPacket::MEETING_PACKET;
        oItem->m_iSocketIndex = oPacket->m_iSocketIndex;
        // The queue carries TCPPacket objects, so the meeting packet travels inside one, with its
        // type and socket index copied to the outside. Neither object is deleted here; after Push
        // this method must not use them any more.
        oItem->m_sTCPPacket = oPacket;
        oClient->m_oInboundQueue->Push(oItem);
    }
    // 15
    CallAccessoryInstaller();
    return true;
}

// Tries to move a support session into the service process. True means that the GUI has started
// the service and this process must not run the client as well. False covers both "not applicable"
// and "failed", and the caller then carries on with the ordinary join, so no error is reported to
// the user from here.
bool ClientInterface::HandOverToService(ScheduledMeeting& uMeeting, int iMeetingId) {
    std::string sFailed, sServer;
    MyConfigure::ReadKey("FAILED_TO_CONNECT_IN_SERVICE", sFailed);
    MyConfigure::ReadKey("GUI_SERVER_ADDRESS", sServer);
    // An empty record names no server that failed.
    const bool bConnectedInService = sFailed.empty() || sFailed != sServer;
    if (!bConnectedInService)
        LOG_WRITE(kJoin, 0, "bConnectedInService is false. Don't enter into service mode for this support session.");
    const bool bServiceRunning = Utility::IsProcessRunning("RERerodud.exe");
    if (bServiceRunning)
        LOG_WRITE(kJoin, 0, "RERerodud.exe is running.");
    // All conditions must hold together: no recorded failure for this server, no such process
    // running yet, the supportee role, not already the service, control level exactly 1, and
    // service mode not switched off by the server's SupporteeNotInServiceMode.
    if (!bConnectedInService || bServiceRunning || !(ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) || g_bRunService ||
        ClientBase::m_iSupporterControlLevel != 1 || FacadeSettings::m_bSupporteeNotInServiceMode) {
        LOG_WRITE(kJoin, 0, "Does not enter USER_TYPE_SUPPORTEE mode");
        return false;
    }
    LOG_WRITE(kJoin, 0, "g_bRunService is false");
    // Read here but acted on only after the record is written: a remote session still leaves the
    // record behind, yet does not start the service.
    const bool bRemoteSession = SystemFacts::IsRemoteSession();
    if (!bRemoteSession)
        LOG_WRITE(kJoin, 0, "It is NOT in SM_REMOTESESSION mode");
    ServiceCacheInfo uInfo;
    uInfo.m_iMeetingId = iMeetingId;
    // Adds bits 0x04 and 0x20 to the present type: 0x42 is recorded as 0x66.
    // ClientBase::m_iUserType itself does not change, so a failed handover leaves the ordinary
    // join unaffected.
    uInfo.m_iUserType = ClientBase::m_iUserType | 0x04 | 0x20;
    uInfo.m_bServiceAutoStart = true;
    uInfo.m_iMeetingType = ClientBase::m_iMeetingType;
    // The meeting id and the time in seconds, such as "123456-1700000000". The service-mode client
    // reads it back in JoinMeeting and takes it as its own user uid.
    uInfo.m_sUserUid = std::to_string(iMeetingId) + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    uInfo.m_sUserName = ClientBase::m_sUserName.Get();
    uInfo.m_sMeetingPassword = ClientState::m_sMeetingPassword.Get();
    uInfo.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
    uInfo.m_sServerAddress = sServer;
    uInfo.m_sMachineUserName = MachineUserName();
    bool bAccessible = false, bSystemUser = false;
    // Fills the directory fields of the record. The two flags are required by the call and are not
    // used afterwards.
    Utility::GetUserDirectory(g_uIdentity.m_sClientName, uInfo.m_sCurrentDirectory, uInfo.m_sCurrentFile,
                              uInfo.m_sUserApplicationDirectory, uInfo.m_sTempDirectory, uInfo.m_sStartMenuDirectory,
                              uInfo.m_sDesktopDirectory, bAccessible, bSystemUser, uInfo.m_sDocumentsFolder);
    uInfo.m_sClientName = g_uIdentity.m_sClientName;
    uInfo.m_sFilePath = FacadeFiles::PrivateFile("RERerodudCache.txt");
    // The record carries the meeting password: private folder, mode 0600, and no value that
    // could forge another of its tags.
    bool bWritten = false;
    std::string sCheck;
    const std::vector<std::pair<std::string, std::string>> vValues = {
        {"MEETING_PASSWORD", uInfo.m_sMeetingPassword}, {"USER_NAME", uInfo.m_sUserName},
        {"SERVER_ADDRESS", uInfo.m_sServerAddress},     {"CLIENT_NAME", uInfo.m_sClientName},
        {"EMPLOYEE_UID", uInfo.m_sEmployeeUid},         {"MACHINE_USER_NAME", uInfo.m_sMachineUserName}};
    // BuildTaggedText serves as a check on the values only; its text in sCheck is dropped, and
    // WriteServiceCache writes the record from uInfo. An empty path, a rejected value or a missing
    // configuration object leaves bWritten false.
    if (!uInfo.m_sFilePath.empty() && FacadeFiles::BuildTaggedText(vValues, sCheck) && g_oMyConfigure)
        bWritten = g_oMyConfigure->WriteServiceCache(uInfo);
    if (!bWritten) {
        LOG_WRITE(kJoin, 3, "the service cache was not written; the join goes on without the service");
        return false;
    }
    if (bRemoteSession) {
        LOG_WRITE(kJoin, 0, "It is in SM_REMOTESESSION mode");
        return false;
    }
    // The record must be on disk before this command, because the service-mode client reads it
    // while joining. uInfo is a local object, so the pointer is valid only until Execute returns.
    if (m_oGUI && m_oGUI->Execute(GUICommand::START_GD_SERVICE, &uInfo)) {
        LOG_WRITE(kJoin, 0, "REMOTE_SUPPORT: start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL) successfully.");
        return true;
    }
    LOG_WRITE(kJoin, 0, "REMOTE_SUPPORT: start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL) failed.");
    return false;
}
