// ClientInterface: joining a meeting through the account server's web API.
#include "facade/interface/ClientInterface.h"

#include <arpa/inet.h>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "client/MeetingOutbox.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/web/ClientUtility.h"
#include "client/web/UsageReport.h"
#include "facade/interface/AccountReply.h"
#include "facade/AccountServerAccess.h"
#include "facade/interface/AccountSettings.h"
#include "facade/interface/FacadeFiles.h"
#include "facade/FacadeSettings.h"
#include "facade/presence/ScheduledMeeting.h"
#include "facade/interface/TaggedReply.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "platform/SystemFacts.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/ErrorHandler.h"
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
// The bit of the user type that marks this user as the one being supported. AskSupporteeRole sets
// or clears it and HandOverToService tests it, so the role has to be decided before the hand-over.
constexpr int USER_TYPE_SUPPORTEE = 0x40;

// The facade takes C strings that may be null; from here on a null argument and an empty one are
// the same.
std::string Text(const char* s) {
    return s ? s : "";
}

std::string Cut(const std::string& s, size_t n) {
    return s.size() <= n ? s : s.substr(0, n);
}

// One key serves twice: it goes out unchanged as the message id, and its translation becomes the
// text. A caller that passes no sErrorMessage gets the id alone, and no text is allocated.
void Fail(char* sErrorKey, char** sErrorMessage, const std::string& sKey) {
    AccountReply::SetMessageId(sErrorKey, sKey);
    if (sErrorMessage)
        *sErrorMessage = AccountReply::NewText(AccountReply::Translated(sKey));
}

// The page with every occurrence of the meeting id shown as "XXX" and its remaining digits.
std::string MaskMeetingId(const std::string& sPage, int iMeetingId) {
    // Used for the log copy of the page. An id of 123456789 shows as XXX456789; an id with fewer
    // than three digits leaves the page as it is.
    const std::string sId = std::to_string(iMeetingId);
    if (sId.size() < 3)
        return sPage;
    return Utility::ReplaceAll(sPage, sId, "XXX" + sId.substr(3));
}

// The account the service would run the session for: "host\user" (there are no Windows
// domains here: the machine's name stands for the domain).
std::string MachineUserName() {
    // The entry's strings point into sBuffer, so the name is copied into sUser before the buffer
    // goes out of scope. A failed lookup leaves the user part empty and the result ends with the
    // backslash.
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    std::string sUser;
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult && pResult->pw_name)
        sUser = pResult->pw_name;
    return SystemFacts::GetHostName() + "\\" + sUser;
}

// A refused join's page still names the meeting: its topic, numbers and host, for the
// front end's message.
void ApplyRefusedJoinPage(const TaggedReply& r) {
    r.NumberIfPresent("MeetingId", ClientBase::m_iMeetingId);
    r.TextIfPresent("MeetingTopic", ClientState::m_sMeetingTopic);
    r.TextIfPresent("CachedVELKCallNumber", ClientBase::m_sCachedCallNumber);
    if (r.Has("ConferenceNumber")) {
        const std::string sNumber = r.Text("ConferenceNumber");
        // USE_VELK_NUMBER is a placeholder for the cached call number. The CachedVELKCallNumber
        // tag has to be applied first, as it is above, or the number of an earlier page would be
        // used.
        ClientBase::m_sConferenceNumber.Set(sNumber == "USE_VELK_NUMBER" ? ClientBase::m_sCachedCallNumber.Get()
                                                                        : sNumber);
    }
    if (r.Has("AttendeeAccessCode"))
        ClientBase::m_sAttendeeAccessCode.Set(Cut(r.Text("AttendeeAccessCode"), 126));
    r.TextIfPresent("HostFirstName", ClientBase::m_sHostFirstName);
    r.TextIfPresent("HostLastName", ClientBase::m_sHostLastName);
}

// The failure's texts into the facade's out parameters, as the join has always reported each.
void ReportJoinFailure(JoinFailure eFailure, char* sErrorKey, char** sErrorMessage) {
    // For failures that have no translation key: the text goes out as it stands, and the error key
    // buffer keeps whatever the caller had in it.
    auto Message = [sErrorMessage](const char* sText) {
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText(sText);
    };
    // There is no default case, so a compiler with switch warnings enabled can point out a newly
    // added JoinFailure that has no text here.
    switch (eFailure) {
    case JoinFailure::NONE:
        break;
    case JoinFailure::CLIENT_THREADS_RUNNING:
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientThreadsRunningMessage");
        break;
    case JoinFailure::CLIENT_NOT_INITIALISED:
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientNotInit");
        break;
    case JoinFailure::INVALID_MAX_CACHED_IMAGE:
        Message("Invalid max cached image");
        break;
    case JoinFailure::NO_GUI:
        Message("m_oGUI does not exist");
        break;
    case JoinFailure::REMOTE_SUPPORT_DECLINED:
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::JoinMeeting.StartRemoteSupport");
        break;
    case JoinFailure::CLIENT_NOT_STARTED:
        Message("the client did not start");
        break;
    }
}

// What the join page says about the meeting itself: its record for the front end and the
// client-wide identity (numbers, access codes, the host).
void ApplyMeetingIdentity(const TaggedReply& r, ScheduledMeeting& uMeeting) {
    // Taken from the facade's settings, not from the page.
    uMeeting.m_bVoIPDisabled = FacadeSettings::m_bVoipDisabled;
    CopyFixedText(uMeeting.m_sDisablePoweredBy, r.Text("DisablePoweredBy"));
    CopyFixedText(uMeeting.m_sLoginTitle, r.Text("LoginTitle"));
    CopyFixedText(uMeeting.m_sPromotionURL, r.Text("PromotionURL"));
    CopyFixedText(uMeeting.m_sJoinViewOnlyURL, r.Text("JoinViewOnlyURL"));
    CopyFixedText(uMeeting.m_sConferenceNumber, r.Text("ConferenceNumber"));
    const std::string sPrivilege = r.Text("MeetingPrivilege");
    // A page without a privilege leaves the record, the facade setting and the telepresence
    // permission as they were. Bit 0x80 grants telepresence: 129 & 0x80 is 128, so it is
    // permitted; 1 & 0x80 is 0, so it is not.
    if (!sPrivilege.empty()) {
        uMeeting.m_iMeetingPrivilege = AccountReply::Number(sPrivilege);
        FacadeSettings::m_iMeetingPrivilege = uMeeting.m_iMeetingPrivilege;
        AccountSettings::m_bTelepresencePermitted = (uMeeting.m_iMeetingPrivilege & 0x80) != 0;
    }
    CopyFixedText(uMeeting.m_sAccessCode,
                  Scrambler::DecryptString(Cut(r.Text("AccessCode"), ScheduledMeeting::MAX_ACCESS_CODE), "", true));
    CopyFixedText(uMeeting.m_sAttendeeAccessCode, Cut(r.Text("AttendeeAccessCode"), ScheduledMeeting::MAX_ACCESS_CODE));
    ClientBase::m_sCachedCallNumber.Set(r.Text("CachedVELKCallNumber"));
    ClientBase::m_sTimeZone.Set(r.Text("TimeZone"));
    ClientBase::m_sHostFirstName.Set(r.Text("HostFirstName"));
    ClientBase::m_sHostLastName.Set(r.Text("HostLastName"));
    // The client-wide values are copied from the record, not from the page, so the record fields
    // must be filled first. This also gives the client the access code after DecryptString.
    ClientBase::m_sConferenceNumber.Set(uMeeting.m_sConferenceNumber);
    ClientBase::m_sAccessCode.Set(uMeeting.m_sAccessCode);
    ClientBase::m_sAttendeeAccessCode.Set(uMeeting.m_sAttendeeAccessCode);
    uMeeting.m_bRequireAttendeeEmail = r.Flag("RequireAttendeeEmail");
}

// The meeting's kind, limits and media switches.
void ApplyMeetingSettings(const TaggedReply& r, ScheduledMeeting& uMeeting) {
    r.FlagIfPresent("AutoStartCamera", ClientState::m_bAutoStartCamera);
    r.NumberIfPresent("CameraResolution", FacadeSettings::m_iCameraResolutionIndex);
    r.NumberIfPresent("MaxUser", g_iMaxUser);
    r.NumberIfPresent("MaxImage", ClientBase::m_iMaxCachedImage);
    r.NumberIfPresent("AudioVersion", ClientBase::m_iAudioVersion);
    // One tag sets three values. Type 4 selects camera display format 1, and every other type puts
    // the format back to 0; without the tag all three stay.
    if (r.Has("MeetingType")) {
        ClientBase::m_iMeetingType = r.Number("MeetingType");
        ClientBase::m_iJoinMeetingType = r.Number("MeetingType");
        ClientBase::m_iCameraDisplayFormat = r.Number("MeetingType") == 4 ? 1 : 0;
    }
    r.FlagIfPresent("DisableGiveControlInWebinar", AccountSettings::m_bDisableGiveControlInWebinar);
    r.FlagIfPresent("IntegrateWithPBX", ClientBase::m_bPBXIntegration);
    uMeeting.m_bUseIntegratedAudio = r.Flag("UseIntegratedAudio");
    ClientInterface::SetUseIntegratedAudio(uMeeting.m_bUseIntegratedAudio);
    uMeeting.m_bEnableVideoConference = r.Flag("EnableVidoConference");
    ClientBase::m_bEnableVideoConference = uMeeting.m_bEnableVideoConference;
    r.NumberIfPresent("MaxVideoFrameHeight", ClientBase::m_iMaxVideoFrameHeight);
    r.NumberIfPresent("VideoQuality", ClientBase::m_iVideoQuality);
    r.NumberIfPresent("ParticipantInShortList", ClientBase::m_iParticipantInShortList);
    // Anything but exactly "N" switches the callback on, an empty value included; without the tag
    // the setting stays.
    if (r.Has("CallbackAtEndMeeting"))
        UsageReport::m_bCallbackAtEndMeeting = r.Text("CallbackAtEndMeeting") != "N";
    r.FlagIfPresent("AutoAudioDeviceSelection", AccountSettings::m_bAutoAudioDeviceSelection);
    // Works in one direction: a page can switch this on, but a page without the flag does not
    // switch it off again.
    if (r.Flag("AutoStartToBlankPresenterScreen"))
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = true;
    r.FlagIfPresent("SupporteeNotInServiceMode", FacadeSettings::m_bSupporteeNotInServiceMode);
}

// How the client talks to its servers: availability, encryption, packet and delta sizes.
// A delta size in the configuration overrides the reply's.
void ApplyConnectionSettings(const TaggedReply& r) {
    r.FlagIfPresent("HAEnabled", ClientState::m_bHighAvailability);
    r.FlagIfPresent("EnhancedEncrypt", ClientBase::m_bEnhancedEncrypt);
    r.FlagIfPresent("UseSSLManageWeb", AccountServerAccess::m_bUseSSLManageWeb);
    // Also one-way: the flag can declare the connection poor, but nothing here declares it good.
    if (r.Flag("ForceToUseSlowConnection"))
        FacadeSettings::m_bGoodConnection = false;
    std::string s;
    // The configuration is consulted only when the page has the tag, and only a positive number
    // counts. With 100 in the page, a configured 50 gives 50, while a configured 0 leaves 100. The
    // good-connection size below follows the same rule.
    if (r.Has("DeltaSizeForPoorConnection")) {
        ClientBase::m_iDeltaSizeForPoorConnection = r.Number("DeltaSizeForPoorConnection");
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_POOR_CONNECTION1", s) && AccountReply::Number(s) > 0)
            ClientBase::m_iDeltaSizeForPoorConnection = AccountReply::Number(s);
    }
    if (r.Has("DeltaSizeForGoodConnection")) {
        ClientBase::m_iDeltaSizeForGoodConnection = r.Number("DeltaSizeForGoodConnection");
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_GOOD_CONNECTION1", s) && AccountReply::Number(s) > 0)
            ClientBase::m_iDeltaSizeForGoodConnection = AccountReply::Number(s);
    }
    // Zero or negative sizes are ignored, so the block size in force before the join stays.
    if (r.Has("MaxPackSize") && r.Number("MaxPackSize") > 0)
        FacadeSettings::m_iFileBlockSize = r.Number("MaxPackSize");
}

// The meeting's telephone-system numbers and codes.
void ApplyJoinPBX(const TaggedReply& r) {
    PBXIntegration& uPBX = ClientBase::m_uPBXIntegration;
    r.TextIfPresent("PBXCallNumber", uPBX.m_sPhoneNumber);
    r.TextIfPresent("PBXAttendeeAccessCode", uPBX.m_sAttendeeAccessCode);
    r.TextIfPresent("PBXHostAccessCode", uPBX.m_sAccessCode);
    // The name goes to the account's record, while the numbers and codes above go to the
    // client-wide one.
    r.TextIfPresent("PBXName", AccountSettings::m_uPBX.m_sName);
}

// The values the next start reads from the configuration cache, and those it holds for us.
void CacheJoinReply(const TaggedReply& r, const ScheduledMeeting& uMeeting) {
    MyConfigure::WriteKey("DISABLE_POWERED_BY", uMeeting.m_sDisablePoweredBy);
    MyConfigure::WriteKey("PROMOTION_URL", uMeeting.m_sPromotionURL);
    // The page's text is stored here, not the parsed number in the record.
    MyConfigure::WriteKey("MEETING_PRIVILEGE", r.Text("MeetingPrivilege"));
    FacadeSettings::m_sPromotionURL.Set(uMeeting.m_sPromotionURL);
    std::string sCached;
    // This value goes the other way, from the cache into the running client; when the key cannot
    // be read, the present address stays.
    if (MyConfigure::ReadKey("CACHED_ROUTER_SERVER_IP", sCached))
        ClientState::m_sCachedRouterServerIP.Set(sCached);
}

// The join page into the meeting record and the client-wide settings, before the client
// object reads the page itself. Nothing here can fail: a missing tag leaves its setting.
void ApplyJoinReply(const TaggedReply& r, const std::string& sMeetingId, ScheduledMeeting& uMeeting) {
    // CacheJoinReply takes the powered-by and promotion values from the meeting record, so
    // ApplyMeetingIdentity must have filled them first.
    ApplyMeetingIdentity(r, uMeeting);
    ApplyMeetingSettings(r, uMeeting);
    ApplyConnectionSettings(r);
    ApplyJoinPBX(r);
    CacheJoinReply(r, uMeeting);
    // The id as the caller gave it. FillJoinedMeeting later replaces it with the formatted number,
    // but a session handed to the service never gets that far and keeps this one.
    CopyFixedText(uMeeting.m_sMeetingId, sMeetingId);
    ClientBase::m_sPasswordAssistanceURL.Set(r.Text("PasswordAssistanceURL"));
    MyConfigure::WriteKey("PASSWORD_ASSISTANCE_URL", ClientBase::m_sPasswordAssistanceURL.Get());
}

// The meeting record the front end shows once the client runs.
void FillJoinedMeeting(int iMeetingId, const std::string& sMeetingPassword, ScheduledMeeting& uMeeting) {
    // Runs after the client object has read the page and the role is decided, so the id, the topic
    // and the user type copied here are the final ones for this join.
    CopyFixedText(uMeeting.m_sMeetingId, Utility::FormatMeetingID(static_cast<int64_t>(iMeetingId)));
    uMeeting.m_iMeetingId = iMeetingId;
    CopyFixedText(uMeeting.m_sMeetingTopic, ClientState::m_sMeetingTopic.Get());
    CopyFixedText(uMeeting.m_sMeetingMessage, ClientState::m_sMeetingMessage.Get());
    CopyFixedText(uMeeting.m_sPublisher, ClientBase::m_sPublisher.Get());
    CopyFixedText(uMeeting.m_sAboutURL, ClientBase::m_sAboutURL.Get());
    CopyFixedText(uMeeting.m_sDeployMode, ClientBase::m_sDeployMode.Get());
    CopyFixedText(uMeeting.m_sMeetingPassword, sMeetingPassword);
    CopyFixedText(uMeeting.m_sClientVersion, ClientBase::m_sClientVersion.Get());
    // Only the blanks are removed, so "1.2 b3" becomes "1.2b3".
    CopyFixedText(uMeeting.m_sClientVersionWithoutBlank, Utility::ReplaceAll(ClientBase::m_sClientVersion.Get(), " ", ""));
    uMeeting.m_iMeetingType = ClientBase::m_iMeetingType;
    uMeeting.m_iUserType = ClientBase::m_iUserType;
    MyConfigure::WriteKey("ABOUT_URL", ClientBase::m_sAboutURL.Get());
    MyConfigure::WriteKey("PUBLISHER", ClientBase::m_sPublisher.Get());
}

// The rest of the join page, read only by a client that starts here (a session handed to
// the service leaves them to the service's own join). The configuration's video codec wins
// over the reply's.
void ApplyJoinReplyForStart(const TaggedReply& r, ScheduledMeeting& uMeeting) {
    std::string s;
    if (MyConfigure::ReadKey("AUTO_ADJUST_MIC_VOLUME", s))
        uMeeting.m_bAutoAdjustMicrophoneVolume = !s.empty() && s[0] == 'Y';
    r.TextIfPresent("CustomizationId", AccountSettings::m_sCustomizationId);
    r.NumberIfPresent("NumberOfCamera", ClientBase::m_iNumberOfCamera);
    // For a user who is logged in, the join page does not change the telepresence switch.
    if (!AccountSettings::m_bLoggedIn)
        ClientBase::m_bEnableTelepresenceByServer = r.Flag("EnableTelepresence");
    // The number is parsed only after ReadKey has succeeded, and 0 counts as no choice. A
    // configured "3" wins over a page that says 5; a configured "0" lets the 5 through; with
    // neither, the codec stays.
    int iCodec = 0;
    if (MyConfigure::ReadKey("VCODEC", s) && (iCodec = AccountReply::Number(s)) != 0)
        ClientBase::m_iMyVideoCodec = iCodec;
    else if (r.Has("VideoCodec"))
        ClientBase::m_iMyVideoCodec = r.Number("VideoCodec");
    r.NumberIfPresent("MyProductType", ClientBase::m_iMyProductType);
    r.TextIfPresent("AllowVoipInRemoteAccess", AccountSettings::m_sAllowVoipInRemoteAccess);
    if (r.Has("DisplayAudioPin"))
        AccountSettings::m_bDisplayAudioPin = r.StartsWithY("DisplayAudioPin");
    if (r.Has("EnableHairPinCompliance"))
        ClientState::m_bEnableHairPinCompliance = r.StartsWithY("EnableHairPinCompliance");
    // This tag and the next one go straight into the configuration cache; no setting of the
    // running client is changed here.
    if (r.Has("ClientHideServerAddress"))
        MyConfigure::WriteKey("CLIENT_HIDE_SERVER_ADDRESS", r.Text("ClientHideServerAddress"));
    if (r.Has("RecognizeManufacturer"))
        MyConfigure::WriteKey("RECOGNIZE_MANUFACTURER", r.Text("RecognizeManufacturer"));
}

}  // namespace

// Works in stages: check that a join is possible, resolve the server and store it with the user's
// details in the client-wide settings, send the request, then sort the answer. sReply is written
// only at the very end, so after a failure it holds what the caller put in. The stored settings
// are not rolled back when the server refuses.
bool ClientInterface::JoinMeetingQuery(const char* sServerAddressIn, const char* sMeetingIdIn,
                                       const char* sMeetingPasswordIn, const char* sUserNameIn, const char* sEmailIn,
                                       std::string& sReply, char* sErrorKey, char** sErrorMessage) {
    // Cleared first because the version-mismatch exit returns false without setting a text; the
    // caller can then rely on null.
    if (sErrorMessage)
        *sErrorMessage = nullptr;
    std::string sServerAddress = Text(sServerAddressIn);
    const std::string sMeetingId = Text(sMeetingIdIn), sMeetingPassword = Text(sMeetingPasswordIn),
                      sUserName = Text(sUserNameIn), sEmail = Text(sEmailIn);
    if (sServerAddress.empty()) {
        MyConfigure::ReadKey("GUI_SERVER_ADDRESS", sServerAddress);
        LOG_WRITE(kQuery, 0, "sServerAddress is empty. Now we use __GUI_SERVER_ADDRESS__ = %s", sServerAddress.c_str());
    }
    // Checked before any setting is written, so a query made while the client runs cannot replace
    // the server address or user name it is using.
    if (m_bClientThreadsStarted) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientThreadsRunningMessage");
        return false;
    }
    Client* oClient = g_oClient;
    if (!oClient) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::ClientNotInit");
        return false;
    }
    AccountSettings::m_sAccountServerName.Set(sServerAddress);
    std::string sHost, sPath;
    // The default for an address without a port. The port is stored for the client; the request
    // below goes to 443 whatever it is.
    int iPort = 80;
    if (!Utility::ParseURL(sServerAddress, sHost, iPort, sPath) || sHost.empty()) {
        Fail(sErrorKey, sErrorMessage, "Client.ClientInterface::JoinMeetingQuery.InvalidServerFormat");
        return false;
    }
    std::string sAddress;
    // A failed lookup does not end the query: the host name takes the place of the address, and
    // the request itself is made with the host name anyway.
    if (!Utility::GetIPAddressOfHost(sHost, sAddress) || sAddress.empty()) {
        LOG_WRITE(kQuery, 3, "DNS failed to resolve IP = %s", sHost.c_str());
        sAddress = sHost;
    }
    // The account server is kept in three places, AccountSettings, ClientState and the client
    // object. They must change together, or parts of the client would talk to different servers.
    AccountSettings::m_sAccountServerAddress.Set(sAddress);
    AccountSettings::m_sAccountServerDomainName.Set(sHost);
    AccountSettings::m_iAccountServerPort = iPort;
    ClientState::m_sAccountServerIP.Set(sAddress);
    ClientState::m_iAccountServerPort = iPort;
    oClient->m_iAccountServerPort = iPort;
    // Each query starts again from type 2, which also clears a supportee bit left by an earlier
    // attempt.
    ClientBase::m_iUserType = 2;
    ClientState::m_sMeetingPassword.Set(sMeetingPassword);
    ClientBase::m_sUserName.Set(sUserName);
    // An empty address keeps the one already stored, and that stored one is what GetWebServerPage
    // receives below.
    if (!sEmail.empty())
        ClientState::m_sEmail.Set(sEmail);
    const int iClientType = ClientBase::m_iClientType;
    // The values typed by the user are URL-encoded, so a password such as "a&b=c" stays one
    // parameter instead of starting another.
    std::string sRequest = "/as/wapi/join_meeting?XMLHTTPRequest=Y&MeetingId=" + Utility::URLEncode(sMeetingId) +
                           "&MeetingPassword=" + Utility::URLEncode(sMeetingPassword) +
                           "&Name=" + Utility::URLEncode(sUserName) + "&Email=" + Utility::URLEncode(sEmail) +
                           "&AccountServerName=" + Utility::URLEncode(sServerAddress) +
                           "&Version=" + ClientBase::m_sClientVersion.Get() +
                           "&WorkStationUid=" + Utility::URLEncode(FacadeSettings::m_sWorkstationId.Get()) +
                           "&os_version=" + Utility::URLEncode(FacadeSettings::m_sOSVersion.Get()) +
                           "&os_description=" + Utility::URLEncode(FacadeSettings::m_sOSProductName.Get()) +
                           AccountReply::ClientKindQuery(iClientType);
    // The cut takes from the end, so in an overlong request the client kind and the system
    // description go before the meeting id and password.
    sRequest = Cut(sRequest, 4095);
    // Once the updater has been started, no further request is sent: the front end gets a notice
    // and the caller a text, but no error key.
    if (m_bDownloadStarted) {
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText(AccountReply::Translated("Client.ClientInterface::DownloadMessage"));
        if (m_oGUI)
            m_oGUI->Execute(GUICommand::NOTICE_23, nullptr);
        return false;
    }
    // The query carries the meeting password: verified TLS only.
    std::string sSessionId = AccountServerAccess::m_sSessionId.Get();
    WebServerResult uResult;
    uResult.m_iErrorCode = -1;
    const bool bOk = ClientUtility::GetWebServerPage(sHost, 443, sRequest, ClientState::m_sEmail.Get(),
                                                     AccountServerAccess::m_sPassword.Get(), sSessionId,
                                                     ClientBase::m_sClientVersion.Get(), uResult);
    // Handed to ForLog together with each page that is logged below, because a page may repeat
    // what the request carried.
    const std::vector<std::string> vSecrets = {sMeetingPassword, sSessionId};
    // Both conditions must hold for a refusal. A reply that carried a status is treated as the
    // join page even when the call itself returned false.
    if (!bOk && !uResult.m_bStatusReceived) {
        const std::string sCode = AccountReply::Tag(uResult.m_sPage, "ErrorCode");
        if (sCode == "2000") {
            LOG_WRITE(kQuery, 3, "Client version does not match with the server. Login page resturns\n\n%s",
                      AccountReply::ForLog(uResult.m_sPage, vSecrets).c_str());
            // Stored before the updater starts, so that the values of the refusing server are in
            // place by then.
            ClientBase::m_sPublisher.Set(AccountReply::Tag(uResult.m_sPage, "Publisher"));
            ClientBase::m_sAboutURL.Set(AccountReply::Tag(uResult.m_sPage, "AboutURL"));
            m_bDownloadStarted = true;
            CallDownloader(sMeetingId.c_str());
            // Comes back only when an exit function is installed in AccountSettings; otherwise the
            // process ends inside, and the return below is not reached.
            ExitAfterDownloader();
            return false;
        }
        if (sCode == "3000") {
            LOG_WRITE(kQuery, 3, "Failed to connect to the server, FAILED_CONNECT_TO_SERVER");
            // The service-mode client leaves the failed host in the configuration, where
            // HandOverToService compares it with the configured server before it gives a session
            // to the service again. Outside service mode, code 3000 is reported like any other
            // refusal.
            if (g_bRunService) {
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
        ApplyRefusedJoinPage(TaggedReply(uResult.m_sPage));
        // The server's reason is itself a message key: it is translated for the text and passed on
        // unchanged as the error key.
        if (sErrorMessage)
            *sErrorMessage = AccountReply::NewText(AccountReply::Translated(uResult.m_sReason));
        AccountReply::SetMessageId(sErrorKey, uResult.m_sReason);
        return false;
    }
    int iBuild = 0;
    // Client types 4 and 7 only. A server build below the lowest supported one is refused: with a
    // limit of 500, build 499 fails and 500 passes. When the page gives no build, the check is
    // skipped.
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
    // The caller receives the page only after every check has passed; JoinMeeting can then be
    // called with it and does not ask the server again.
    sReply = uResult.m_sPage;
    AccountReply::ApplyBranding(sReply);
    return true;
}

// Reached after the updater has been started, so that the running program is out of its way.
void ClientInterface::ExitAfterDownloader() {
    if (AccountSettings::m_pExitProcess) {
        // An installed exit function replaces the real process end. It may return, so callers must
        // be ready to continue after this method.
        AccountSettings::m_pExitProcess(0);
        return;
    }
    // The front end goes first, then the process, as a version change always ended it.
    if (m_oGUI)
        m_oGUI->Exit(nullptr, false);
    LOG_WRITE(kJoin, 3, "the process ends for the update");
    // Ends the process without running static destructors or atexit handlers, so threads still
    // running do not meet destroyed globals. Anything that must be kept has to be written before
    // this line.
    std::_Exit(0);
}

// Fetches the page if the caller has none, then lets JoinWithReply do the work and turns its
// failure value into the out parameters. Nothing below JoinWithReply touches those parameters, so
// a new failure needs an entry in ReportJoinFailure.
bool ClientInterface::JoinMeeting(const std::string& sReplyIn, const char* sServerAddress, const char* sMeetingId,
                                  const char* sMeetingPassword, const char* sUserName, const char* sEmail,
                                  ScheduledMeeting& uMeeting, char* sErrorKey, char** sErrorMessage) {
    std::string sReply = sReplyIn;
    // A failed query has already filled in the error key and message, so it returns without a
    // second report.
    if (sReply.empty() && !JoinMeetingQuery(sServerAddress, sMeetingId, sMeetingPassword, sUserName, sEmail, sReply,
                                            sErrorKey, sErrorMessage))
        return false;
    // Needed when the caller brought the page along: the query, which clears the pointer itself,
    // did not run then.
    if (sErrorMessage)
        *sErrorMessage = nullptr;
    const JoinFailure eFailure = JoinWithReply(sReply, Text(sMeetingId), Text(sMeetingPassword), uMeeting);
    if (eFailure == JoinFailure::NONE)
        return true;
    ReportJoinFailure(eFailure, sErrorKey, sErrorMessage);
    return false;
}

// The order matters: the page's settings come first because the client's initialisation checks
// them, the role comes before the hand-over that depends on it, and the client starts last. A
// failure returns at once and leaves the settings applied so far.
JoinFailure ClientInterface::JoinWithReply(const std::string& sReply, const std::string& sMeetingId,
                                           const std::string& sMeetingPassword, ScheduledMeeting& uMeeting) {
    // Repeated from the query, because a caller may bring a page it fetched earlier, before the
    // client was started.
    if (m_bClientThreadsStarted)
        return JoinFailure::CLIENT_THREADS_RUNNING;
    Client* oClient = g_oClient;
    if (!oClient)
        return JoinFailure::CLIENT_NOT_INITIALISED;
    // The join command and the service record carry the password the user gave.
    if (!sMeetingPassword.empty())
        ClientState::m_sMeetingPassword.Set(sMeetingPassword);
    const TaggedReply r(sReply);
    // Must precede InitializeClientForJoin, which rejects the join unless the image limit that the
    // MaxImage tag can set is positive.
    ApplyJoinReply(r, sMeetingId, uMeeting);
    if (const JoinFailure e = InitializeClientForJoin(*oClient, r, uMeeting); e != JoinFailure::NONE)
        return e;
    // Read only now: ApplyJoinReply does not set the meeting id, so before the client object has
    // read the page this could still be the id of an earlier meeting.
    const int iMeetingId = ClientBase::m_iMeetingId;
    LOG_WRITE(kJoin, 0, "%s", AccountReply::ForLog(MaskMeetingId(sReply, iMeetingId), {sMeetingPassword}).c_str());
    if (const JoinFailure e = DecideJoinRole(r, uMeeting, iMeetingId); e != JoinFailure::NONE)
        return e;
    // A session taken by the service counts as a successful join although no client thread starts
    // here. The rest of the record is not filled, and AreClientThreadsStarted is not changed by
    // this path.
    if (HandOverToService(uMeeting, iMeetingId))
        return JoinFailure::NONE;
    LOG_WRITE(kJoin, 0,
              "After user type adjustment: g_oClient->m_iUserType = %d, g_oClient->m_iSupporterControlLevel = %d, "
              "g_iMaxUser = %d",
              ClientBase::m_iUserType.load(), ClientBase::m_iSupporterControlLevel.load(), g_iMaxUser.load());
    FillJoinedMeeting(iMeetingId, sMeetingPassword, uMeeting);
    ApplyJoinReplyForStart(r, uMeeting);
    return StartJoinedClient(oClient, uMeeting);
}

JoinFailure ClientInterface::InitializeClientForJoin(Client& oClient, const TaggedReply& r, ScheduledMeeting& uMeeting) {
    // The failures of the reply, before anything starts (no exception crosses the facade).
    if (ClientBase::m_iMaxCachedImage <= 0) {
        LOG_WRITE(kJoin, 3, "Invalid m_iMaxCachedImage = %d", ClientBase::m_iMaxCachedImage.load());
        return JoinFailure::INVALID_MAX_CACHED_IMAGE;
    }
    if (!m_oGUI) {
        LOG_WRITE(kJoin, 3, "m_oGUI does not exist");
        return JoinFailure::NO_GUI;
    }
    // Published before the client object reads the page, so the shared pointer is already set
    // while Initialize runs.
    GUI::m_oGUI = m_oGUI;
    oClient.Initialize(r.Page().c_str());
    if (r.Has("AccountServerExternalIP")) {
        const std::string sExternal = r.Text("AccountServerExternalIP");
        AccountSettings::m_sAccountServerExternalIP.Set(sExternal);
        // The meeting's error reports go to the account server that admitted it; a numeric
        // address needs no lookup and serves as its own fallback.
        if (!sExternal.empty()) {
            in_addr uAddress {};
            // inet_pton returns 1 only for a well-formed dotted IPv4 address. For a host name the
            // fallback stays empty.
            const bool bNumeric = ::inet_pton(AF_INET, sExternal.c_str(), &uAddress) == 1;
            ErrorHandler::SetReportServer(sExternal, bNumeric ? sExternal : std::string());
        }
        // In this deploy mode the address becomes the configured server: JoinMeetingQuery uses it
        // when it is given none, and HandOverToService puts it in the service's record.
        if (!sExternal.empty() && ClientBase::m_sDeployMode.Get() == "HOST")
            MyConfigure::WriteKey("GUI_SERVER_ADDRESS", sExternal);
    }
    uMeeting.m_bSSLOnly = oClient.m_bUseSSLOnly;
    return JoinFailure::NONE;
}

// Only meeting type 1 needs a decision. The ordinary client settles the role with
// AskSupporteeRole; the service-mode client asks nobody and resumes the role from the cached
// record.
JoinFailure ClientInterface::DecideJoinRole(const TaggedReply& r, ScheduledMeeting& uMeeting, int iMeetingId) {
    const bool bRemoteSupport = ClientBase::m_iMeetingType == 1;
    if (bRemoteSupport && !g_bRunService) {
        if (!AskSupporteeRole(r.Flag("HasSupportee"), uMeeting))
            return JoinFailure::REMOTE_SUPPORT_DECLINED;
    } else if (bRemoteSupport) {
        ResumeServiceSession(uMeeting, iMeetingId);
    }
    // Type 2 is flagged as a remote-support meeting as well, although no role was asked for above.
    if (ClientBase::m_iMeetingType == 1 || ClientBase::m_iMeetingType == 2)
        FacadeSettings::m_bRemoteSupportMeeting = true;
    LOG_WRITE(kJoin, 0, "g_oClient->m_iUserType = %d, g_oClient->m_iSupporterControlLevel = %d, g_iMaxUser = %d",
              ClientBase::m_iUserType.load(), ClientBase::m_iSupporterControlLevel.load(), g_iMaxUser.load());
    return JoinFailure::NONE;
}

// Changes nothing when the meeting already has a supportee, so there is at most one request for
// the role per free place. It uses m_oGUI without a check; InitializeClientForJoin has refused the
// join before this when there is none.
bool ClientInterface::AskSupporteeRole(bool bHasSupportee, const ScheduledMeeting& uMeeting) {
    const int iClientType = ClientBase::m_iClientType;
    const std::string sStage = uMeeting.m_sSignInStage;
    // The caller has already chosen the role, so no question is put and the control level stays as
    // it was.
    if (uMeeting.m_bSupporteeRequested) {
        if (!bHasSupportee)
            ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
    } else if (!bHasSupportee) {
        if (sStage == "BeforeSignIn") {
            // Types 0 and 1 ask the user, types 4 and 7 take the role with level 2 unasked, and
            // any other type joins without a change.
            if (iClientType == 0 || iClientType == 1) {
                // Zero stands for declined, so a dialog that closes without writing a level ends
                // the join. This is the only place where the method returns false.
                int iLevel = 0;
                m_oGUI->Execute(GUICommand::ASK_CHOICE, &iLevel);
                if (iLevel == 0)
                    return false;
                ClientBase::m_iSupporterControlLevel = iLevel;
                ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
            } else if (iClientType == 4 || iClientType == 7) {
                ClientBase::m_iSupporterControlLevel = 2;
                ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
            }
        } else if (sStage == "AfterSignIn") {
            if (iClientType == 0 || iClientType == 1) {
                // After sign-in the answer is Execute's return value, and 1 is the level if the
                // dialog does not write another.
                int iLevel = 1;
                if (m_oGUI->Execute(GUICommand::ASK_JOIN_CHOICE, &iLevel)) {
                    ClientBase::m_iSupporterControlLevel = iLevel;
                    ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
                } else {
                    // Declining here does not stop the join; only the bit goes, so 0x42 becomes
                    // 0x02.
                    ClientBase::m_iUserType = ClientBase::m_iUserType & ~USER_TYPE_SUPPORTEE;
                }
            } else if (iClientType == 4 || iClientType == 7) {
                ClientBase::m_iSupporterControlLevel = 2;
                ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_SUPPORTEE;
            }
        }
    }
    return true;
}

void ClientInterface::ResumeServiceSession(ScheduledMeeting& uMeeting, int iMeetingId) {
    // The service-mode client takes the session over from the cached record.
    ServiceCacheInfo uCache;
    // The same file name that HandOverToService writes; the two must stay equal, or the service
    // finds no session to resume.
    uCache.m_sFilePath = FacadeFiles::PrivateFile("RERerodudCache.txt");
    // The record counts only if it can be read, names this very meeting and carries a user uid.
    // Otherwise nothing is changed and the service-mode client joins like a new participant.
    if (!uCache.m_sFilePath.empty() && g_oMyConfigure && g_oMyConfigure->ReadServiceCache(uCache) &&
        uCache.m_iMeetingId == iMeetingId && !uCache.m_sUserUid.empty()) {
        // Clears bit 0 and sets bit 1, leaving the other bits alone: a cached 0x67 becomes 0x66,
        // so the supportee bit 0x40 survives.
        ClientBase::m_iUserType = (uCache.m_iUserType & ~0x01) | 0x02;
        FacadeSettings::m_bReconnectInService = true;
        FacadeSettings::m_bReconnectInService2 = true;
        ClientBase::m_sUserUid.Set(uCache.m_sUserUid);
        uMeeting.m_iUserType = ClientBase::m_iUserType;
        // StartJoinedClient reads this flag and then leaves out the join command, since the
        // session is resumed and not joined afresh.
        uMeeting.m_bReconnectInService = true;
        LOG_WRITE(kJoin, 0, "Set Reconnect, user type = %d, uid = %s", ClientBase::m_iUserType.load(),
                  uCache.m_sUserUid.c_str());
    }
}

JoinFailure ClientInterface::StartJoinedClient(Client* oClient, const ScheduledMeeting& uMeeting) {
    LOG_WRITE(kJoin, 0, "m_iMyVideoCodec = %d", ClientBase::m_iMyVideoCodec.load());
    // Run comes first because it waits for the inbound queue that the join command is posted to.
    if (!Run())
        return JoinFailure::CLIENT_NOT_STARTED;
    // No join command is posted here for a client limited to SSL or for a session resumed in the
    // service; the start still counts as successful.
    if (oClient->m_oInboundQueue && !oClient->m_bUseSSLOnly && !uMeeting.m_bReconnectInService) {
        // The fields are set before WriteHeader, and the log line reads the packet before
        // std::move gives it away; after Post oPacket must not be used.
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = MeetingCommand::GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING;
        // An internal command: the payload cipher must not touch it.
        oPacket->m_bSendInPlain = true;
        oPacket->WriteHeader(nullptr);
        LOG_WRITE(kJoin, 0, "GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, m_hFromUserId = %d, m_hToUserId = %d",
                  oPacket->m_hFromUserId, oPacket->m_hToUserId);
        MeetingOutbox::Post(std::move(oPacket), oClient->m_oInboundQueue, ClientBase::m_iSocketIndex);
    }
    CallAccessoryInstaller();
    return JoinFailure::NONE;
}

// Runs in two parts: the conditions that rule the service out, then the record for it and the
// request to start it. Every false lets the join go on in this process, so a failure here is not
// reported to the user.
bool ClientInterface::HandOverToService(ScheduledMeeting& uMeeting, int iMeetingId) {
    std::string sFailed, sServer;
    // Written by the service-mode client when it could not reach its server. If it equals the
    // configured server, the service would probably fail again, so the session stays here.
    MyConfigure::ReadKey("FAILED_TO_CONNECT_IN_SERVICE", sFailed);
    MyConfigure::ReadKey("GUI_SERVER_ADDRESS", sServer);
    // An empty record names no server that failed.
    const bool bConnectedInService = sFailed.empty() || sFailed != sServer;
    if (!bConnectedInService)
        LOG_WRITE(kJoin, 0, "bConnectedInService is false. Don't enter into service mode for this support session.");
    const bool bServiceRunning = Utility::IsProcessRunning("RERerodud.exe");
    if (bServiceRunning)
        LOG_WRITE(kJoin, 0, "RERerodud.exe is running.");
    // One failed condition is enough to stay in this process. The level must be exactly 1, so
    // client types 4 and 7, which take the role with level 2, never get past this point. The
    // g_bRunService test keeps the service from handing its own session on.
    if (!bConnectedInService || bServiceRunning || !(ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) || g_bRunService ||
        ClientBase::m_iSupporterControlLevel != 1 || FacadeSettings::m_bSupporteeNotInServiceMode) {
        LOG_WRITE(kJoin, 0, "Does not enter USER_TYPE_SUPPORTEE mode");
        return false;
    }
    LOG_WRITE(kJoin, 0, "g_bRunService is false");
    // Only read here; the decision falls after the record has been written, so in a remote session
    // the record exists although the client goes on in this process.
    const bool bRemoteSession = SystemFacts::IsRemoteSession();
    if (!bRemoteSession)
        LOG_WRITE(kJoin, 0, "It is NOT in SM_REMOTESESSION mode");
    ServiceCacheInfo uInfo;
    uInfo.m_iMeetingId = iMeetingId;
    // Adds bits 0x04 and 0x20 in the record only: a type of 0x42 is stored as 0x66, while this
    // client's own type stays 0x42.
    uInfo.m_iUserType = ClientBase::m_iUserType | 0x04 | 0x20;
    uInfo.m_bServiceAutoStart = true;
    uInfo.m_iMeetingType = ClientBase::m_iMeetingType;
    // Meeting id, a dash and the current time in seconds since the epoch: meeting 1234 at second
    // 5000 gives "1234-5000". ResumeServiceSession takes it over as the user's uid and treats an
    // empty one as no session.
    uInfo.m_sUserUid = std::to_string(iMeetingId) + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    uInfo.m_sUserName = ClientBase::m_sUserName.Get();
    uInfo.m_sMeetingPassword = ClientState::m_sMeetingPassword.Get();
    uInfo.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
    // The server from the configuration read above, which need not be the address this join was
    // called with.
    uInfo.m_sServerAddress = sServer;
    uInfo.m_sMachineUserName = MachineUserName();
    // GetUserDirectory fills both, but the hand-over does not use them; the directories go
    // straight into the record.
    bool bAccessible = false, bSystemUser = false;
    Utility::GetUserDirectory(g_uIdentity.m_sClientName, uInfo.m_sCurrentDirectory, uInfo.m_sCurrentFile,
                              uInfo.m_sUserApplicationDirectory, uInfo.m_sTempDirectory, uInfo.m_sStartMenuDirectory,
                              uInfo.m_sDesktopDirectory, bAccessible, bSystemUser, uInfo.m_sDocumentsFolder);
    uInfo.m_sClientName = g_uIdentity.m_sClientName;
    uInfo.m_sFilePath = FacadeFiles::PrivateFile("RERerodudCache.txt");
    // The record carries the meeting password: private folder, mode 0600, and no value that
    // could forge another of its tags.
    bool bWritten = false;
    // Only receives the built text and is not used afterwards: BuildTaggedText serves here as the
    // test that every value may stand in a tagged file. A new text field of the record that the
    // user or server can influence belongs in this list too.
    std::string sCheck;
    const std::vector<std::pair<std::string, std::string>> vValues = {
        {"MEETING_PASSWORD", uInfo.m_sMeetingPassword}, {"USER_NAME", uInfo.m_sUserName},
        {"SERVER_ADDRESS", uInfo.m_sServerAddress},     {"CLIENT_NAME", uInfo.m_sClientName},
        {"EMPLOYEE_UID", uInfo.m_sEmployeeUid},         {"MACHINE_USER_NAME", uInfo.m_sMachineUserName}};
    // The order of the tests matters: the values are checked before the file is touched, and
    // g_oMyConfigure is used only after it is known to exist. If any test fails, bWritten stays
    // false.
    if (!uInfo.m_sFilePath.empty() && FacadeFiles::BuildTaggedText(vValues, sCheck) && g_oMyConfigure)
        bWritten = g_oMyConfigure->WriteServiceCache(uInfo);
    if (!bWritten) {
        LOG_WRITE(kJoin, 3, "the service cache was not written; the join goes on without the service");
        return false;
    }
    // The record stays in place, but in a remote session the service is not asked to start.
    if (bRemoteSession) {
        LOG_WRITE(kJoin, 0, "It is in SM_REMOTESESSION mode");
        return false;
    }
    // uInfo is a local, so the pointer is good only for the duration of the call. The record is
    // already on disk by now, ready for the service to read once it starts.
    if (m_oGUI && m_oGUI->Execute(GUICommand::START_GD_SERVICE, &uInfo)) {
        LOG_WRITE(kJoin, 0, "REMOTE_SUPPORT: start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL) successfully.");
        return true;
    }
    LOG_WRITE(kJoin, 0, "REMOTE_SUPPORT: start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL) failed.");
    return false;
}
