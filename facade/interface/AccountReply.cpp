/*
 * Turns the account server's login page, a text of tagged values, into client state. One pass
 * spreads the values over the static settings classes, the stored configuration keys, the global
 * identity and the caller's LoginAccountInfo record, with later steps building on what earlier
 * ones stored. Writes guarded by a presence test keep the previous value when a tag is missing,
 * while the unguarded ones happen at every login. Beside this pass stand helpers that strip
 * secrets from a page before logging, read the server's build number and prepare query and message
 * texts.
 */
#include "facade/AccountServerAccess.h"
#include "facade/interface/AccountReply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/ClientState.h"
#include "client/connection/Client.h"
#include "facade/interface/AccountSettings.h"
#include "facade/FacadeSettings.h"
#include "facade/interface/LoginAccountInfo.h"
#include "facade/interface/TaggedReply.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Scrambler.h"
#include "support/SecretMask.h"
#include "support/Translator.h"
#include "support/Utility.h"

namespace {

const char* const kLogin = "ClientInterface::Login";

std::string Translated(const std::string& sKey) {
    return AccountReply::Translated(sKey);
}

// The limit counts bytes. A text of n bytes or fewer comes back whole and a longer one loses its
// tail.
std::string Cut(const std::string& s, size_t n) {
    return s.size() <= n ? s : s.substr(0, n);
}

using Reply = TaggedReply;

// Fills the record and the shared settings side by side. The order matters in two places: the VoIP
// block has to run before the default audio mode is considered, and the copies into the record at
// the end have to follow the writes to ClientBase.
void ApplyAccount(const Reply& r, LoginAccountInfo& a) {
    const bool bPrivilege = r.Has("MeetingPrivilege");
    const std::string sPrivilege = r.Text("MeetingPrivilege");
    // A missing or empty privilege leaves all four settings below as they were. Bit 0x80 alone
    // decides telepresence: 129 (128 + 1) permits it, 127 does not.
    if (bPrivilege && !sPrivilege.empty()) {
        const int iPrivilege = AccountReply::Number(sPrivilege);
        a.m_iMeetingPrivilege = iPrivilege;
        FacadeSettings::m_iMeetingPrivilege = iPrivilege;
        AccountSettings::m_iMeetingPrivilegeBits = iPrivilege;
        AccountSettings::m_bTelepresencePermitted = (iPrivilege & 0x80) != 0;
    }
    FacadeSettings::m_bScheduledMeetingListFetched = false;
    r.NumberIfPresent("AudioVersion", ClientBase::m_iAudioVersion);
    r.NumberIfPresent("CompanyId", ClientBase::m_iCompanyId);
    r.NumberIfPresent("EmployeeId", ClientBase::m_iEmployeeId);
    r.NumberIfPresent("MaxUser", g_iMaxUser);
    r.FlagIfPresent("LoginIndividualAccount", a.m_bLoginIndividualAccount);
    r.FlagIfPresent("EnhancedEncrypt", ClientBase::m_bEnhancedEncrypt);
    std::string s;
    // This one value comes from the local configuration, not from the reply.
    if (MyConfigure::ReadKey("OUTLOOK_OK", s))
        a.m_sOutlookOK = Cut(s, 15);
    a.m_sDisablePoweredBy = Cut(r.Text("DisablePoweredBy"), 511);
    r.TextIfPresent("DisablePoweredBy", AccountSettings::m_sDisablePoweredBy);
    a.m_sLoginTitle = Cut(r.Text("LoginTitle"), 511);
    a.m_sPromotionURL = r.Text("PromotionURL");
    a.m_sCompanyDisableVoIP = Cut(r.Text("CompanyDisableVoIP"), 15);
    a.m_sDisableTelephoneSetting = Cut(r.Text("DisableTelephoneSetting"), 15);
    a.m_sCompanyAllowAttendeeToRecord = Cut(r.Text("CompanyAllowAttendeeToRecord"), 15);
    ClientBase::m_sRemoteUserId.Set(r.Text("RemoteUserId"));
    r.FlagIfPresent("DisableReportAtClient", AccountSettings::m_bDisableReportAtClient);

    // Audio and telephone.
    if (a.m_sCompanyDisableVoIP == "Y") {
        // A company-wide "Y" forces the telephone and also stores that choice in the
        // configuration. Any other value clears only the company flag, so the stored keys and the
        // audio mode remain as they are.
        AccountSettings::m_bUseTelephone = true;
        AccountSettings::m_bCompanyDisabledVoIP = true;
        MyConfigure::WriteKey("DISABLE_VOIP", "Y");
        MyConfigure::WriteKey("USE_TELEPHONE", "Y");
        ClientBase::m_iAudioMode = 3;
        AccountSettings::m_bUserSelectedAudioMode = true;
        FacadeSettings::m_bTelephoneChosen = true;
    } else {
        AccountSettings::m_bCompanyDisabledVoIP = false;
    }
    const int iClientType = ClientBase::m_iClientType;
    // Client types 4 and 7 ignore the server's default audio mode. For the others the server's
    // number is taken only while m_bNoDefaultAudioMode is set.
    if (r.Has("DefaultAudioMode") && iClientType != 4 && iClientType != 7) {
        if (FacadeSettings::m_bNoDefaultAudioMode)
            ClientBase::m_iDefaultAudioMode = r.Number("DefaultAudioMode");
        // The default becomes the current mode only if USE_TELEPHONE can be read and is empty. The
        // VoIP block above writes "Y" to that key, which keeps its mode 3 from being replaced
        // here.
        if (MyConfigure::ReadKey("USE_TELEPHONE", s) && s.empty())
            ClientBase::m_iAudioMode = ClientBase::m_iDefaultAudioMode.load();
    }
    if (a.m_sDisableTelephoneSetting == "Y")
        AccountSettings::m_bTelephoneSettingLocked = true;
    if (a.m_sCompanyAllowAttendeeToRecord == "N") {
        MyConfigure::WriteKey("ATTENDEE_CAN_RECORD", "N");
        ClientBase::m_bAttendeeCanRecord = false;
        AccountSettings::m_bCompanyAllowsRecording = false;
    } else {
        AccountSettings::m_bCompanyAllowsRecording = true;
    }
    // The setting goes to the static flag and also to the client object, if one exists at this
    // point. The record takes the static flag afterwards, so it has a value even when the tag is
    // missing.
    if (r.Has("SSL_ONLY")) {
        AccountServerAccess::m_bSSLOnly = r.Flag("SSL_ONLY");
        if (Client* o = g_oClient)
            o->m_bUseSSLOnly = r.Flag("SSL_ONLY");
    }
    a.m_bSSLOnly = AccountServerAccess::m_bSSLOnly;
    if (r.Has("AvailableMeetingRoomCaption")) {
        a.m_sAvailableMeetingRoomCaption = Translated(r.Text("AvailableMeetingRoomCaption"));
        AccountSettings::m_sAvailableMeetingRoomCaption.Set(a.m_sAvailableMeetingRoomCaption);
    }
    if (r.Has("AvailableUserCaption")) {
        a.m_sAvailableUserCaption = Translated(r.Text("AvailableUserCaption"));
        AccountSettings::m_sAvailableUserCaption.Set(a.m_sAvailableUserCaption);
    }
    if (r.Has("AvailableMeetingRoom")) {
        a.m_iAvailableMeetingRoom = r.Number("AvailableMeetingRoom");
        ClientBase::m_iAvailableMeetingRoom = a.m_iAvailableMeetingRoom;
    }
    if (r.Has("AvailableUser")) {
        a.m_iAvailableUser = r.Number("AvailableUser");
        ClientBase::m_iAvailableUser = a.m_iAvailableUser;
    }
    a.m_sAuthenticatedByOtherServer = Cut(r.Text("AuthenticatedByOtherServer"), 15);
    ClientBase::m_sPublisher.Set(r.Text("Publisher"));
    ClientBase::m_sAboutURL.Set(r.Text("AboutURL"));
    ClientBase::m_sPasswordAssistanceURL.Set(r.Text("PasswordAssistanceURL"));
    ClientBase::m_sQueryScheduledMeetingURL.Set(r.Text("QueryScheduledMeetingURL"));
    ClientBase::m_sCallNumber.Set(r.Text("ConferenceNumber"));
    ClientBase::m_sCachedCallNumber.Set(r.Text("CachedVELKCallNumber"));
    // The host's access code is decrypted before it is stored, while the attendee code on the next
    // line is stored as received.
    ClientBase::m_sAccessCode.Set(Scrambler::DecryptString(r.Text("AccessCode"), "", true));
    ClientBase::m_sAttendeeAccessCode.Set(r.Text("AttendeeAccessCode"));
    ClientBase::m_sDeployedForPartner.Set(r.Text("DeployedForPartner"));
    r.FlagIfPresent("EnableRequireAttendeeEmail", a.m_bRequireAttendeeEmail);

    // These keys are written at every login. MEETING_PRIVILEGE receives the raw text, so an empty
    // privilege empties the key although the numeric settings above keep their earlier value.
    MyConfigure::WriteKey("DISABLE_POWERED_BY", a.m_sDisablePoweredBy);
    MyConfigure::WriteKey("LOGIN_TITLE", a.m_sLoginTitle);
    MyConfigure::WriteKey("PROMOTION_URL", a.m_sPromotionURL);
    MyConfigure::WriteKey("MEETING_PRIVILEGE", sPrivilege);
    MyConfigure::WriteKey("PASSWORD_ASSISTANCE_URL", ClientBase::m_sPasswordAssistanceURL.Get());
    MyConfigure::WriteKey("DEPLOYED_FOR_PARTNER", ClientBase::m_sDeployedForPartner.Get());
    // Reading the values back from ClientBase gives the record what was really stored, for example
    // the access code in its decrypted form.
    a.m_sAboutURL = ClientBase::m_sAboutURL.Get();
    a.m_sPublisher = ClientBase::m_sPublisher.Get();
    a.m_sPasswordAssistanceURL = ClientBase::m_sPasswordAssistanceURL.Get();
    a.m_sDeployedForPartner = ClientBase::m_sDeployedForPartner.Get();
    a.m_sQueryScheduledMeetingURL = ClientBase::m_sQueryScheduledMeetingURL.Get();
    a.m_sConferenceNumber = ClientBase::m_sCallNumber.Get();
    a.m_sAccessCode = ClientBase::m_sAccessCode.Get();
    a.m_sAttendeeAccessCode = ClientBase::m_sAttendeeAccessCode.Get();
}

// Applies the values tied to the user and the company. Several results are derived from more than
// one tag, and each such line has to stay below the lines that read its inputs.
void ApplyPersonal(const Reply& r, const std::string& sSessionId, const std::string& sFirstName,
                   const std::string& sLastName, LoginAccountInfo& a) {
    // A name given by the caller wins, then the reply's, then the one already in the record. With
    // "Ann" given and "Anna" in the reply, "Ann" is kept. A tag that is present but empty still
    // counts as the reply's answer and empties the name.
    a.m_sFirstName = !sFirstName.empty() ? sFirstName : r.Has("FirstName") ? r.Text("FirstName") : a.m_sFirstName;
    a.m_sLastName = !sLastName.empty() ? sLastName : r.Has("LastName") ? r.Text("LastName") : a.m_sLastName;
    AccountSettings::m_sFirstName.Set(a.m_sFirstName);
    AccountSettings::m_sLastName.Set(a.m_sLastName);
    if (r.Has("Phone")) {
        a.m_sPhone = r.Text("Phone");
        AccountSettings::m_sPhone.Set(a.m_sPhone);
    }
    if (r.Has("EmployeeUid")) {
        a.m_sEmployeeUid = r.Text("EmployeeUid");
        ClientState::m_sEmployeeUid.Set(a.m_sEmployeeUid);
        MyConfigure::WriteKey("EMPLOYEE_UID", a.m_sEmployeeUid);
    }
    if (r.Has("DeployMode"))
        ClientBase::m_sDeployMode.Set(r.Text("DeployMode"));
    // Taken from the stored mode, so the record is right even when this reply names none. The
    // GUI_SERVER_ADDRESS test further down relies on the mode being settled here.
    a.m_sDeployMode = ClientBase::m_sDeployMode.Get();
    if (r.Has("CompanyName")) {
        a.m_sCompanyName = r.Text("CompanyName");
        AccountSettings::m_sCompanyName.Set(a.m_sCompanyName);
    }
    if (r.Has("CompanyUid")) {
        a.m_sCompanyUid = Cut(r.Text("CompanyUid"), 63);
        AccountSettings::m_sCompanyUid.Set(a.m_sCompanyUid);
    }
    if (r.Has("OnlineHelpURL"))
        a.m_sOnlineHelpURL = r.Text("OnlineHelpURL");
    if (r.Has("ReportURL")) {
        // The session id is added as the first query parameter, so the address is expected to come
        // without a query: "/report" and session "abc" give "/report?sid=abc".
        a.m_sReportURL = r.Text("ReportURL") + "?sid=" + sSessionId;
        AccountSettings::m_sReportURL.Set(a.m_sReportURL);
    }
    if (r.Has("TimeZoneCode")) {
        ClientBase::m_iTimeZoneCode = r.Number("TimeZoneCode");
        a.m_iTimeZoneCode = ClientBase::m_iTimeZoneCode;
    }
    if (r.Has("HostCanStopMeeting")) {
        AccountSettings::m_bHostCanStopMeeting = r.Flag("HostCanStopMeeting");
        a.m_bHostCanStopMeeting = r.Flag("HostCanStopMeeting");
    }
    if (r.Has("MaxFreeTalkParticipant")) {
        ClientBase::m_iSystemMaxFreeTalkParticipant = r.Number("MaxFreeTalkParticipant");
        // The system limit follows the server each time, but the limit in use is only filled while
        // it is still 0. If the server sends 6, a current 0 becomes 6 and a current 4 stays 4.
        if (ClientBase::m_iMaxFreeTalkParticipant == 0)
            ClientBase::m_iMaxFreeTalkParticipant = r.Number("MaxFreeTalkParticipant");
        LOG_WRITE(kLogin, 0, "m_iMaxFreeTalkParticipant = %d, m_iSystemMaxFreeTalkParticipant = %d",
                  ClientBase::m_iMaxFreeTalkParticipant.load(), ClientBase::m_iSystemMaxFreeTalkParticipant.load());
    }
    if (r.Has("MaxPackSize")) {
        // The number is stored whatever its sign, but the file block size follows it only when it
        // is positive, so a 0 cannot lead to empty blocks.
        ClientBase::m_iMaxPackSize = r.Number("MaxPackSize");
        if (r.Number("MaxPackSize") > 0)
            FacadeSettings::m_iFileBlockSize = r.Number("MaxPackSize");
    }
    if (r.Has("AudioRootServer")) {
        std::string sHost, sPath;
        int iPort = 0;
        // Host and port are kept apart for callers that need them separately, and the full address
        // is stored as well.
        Utility::ParseURL(r.Text("AudioRootServer"), sHost, iPort, sPath);
        AccountSettings::m_sAudioServerHost.Set(sHost);
        AccountSettings::m_iAudioServerPort = iPort;
        ClientBase::m_sAudioRootServer.Set(r.Text("AudioRootServer"));
    }
    r.TextIfPresent("ServiceCompanyUid", AccountSettings::m_sServiceCompanyUid);
    r.NumberIfPresent("CompanyIdAtAudioServer", ClientBase::m_iCompanyIdAtAudioServer);
    r.NumberIfPresent("EmployeeIdAtAudioServer", ClientBase::m_iEmployeeIdAtAudioServer);
    r.FlagIfPresent("ShowActiveMeetingTab", AccountSettings::m_bShowActiveMeetingTab);
    r.FlagIfPresent("PaidAudioEnabledByCompany", AccountSettings::m_bPaidAudioEnabledByCompany);
    r.FlagIfPresent("PaidAudioEnabledByMe", AccountSettings::m_bPaidAudioEnabledByMe);
    r.FlagIfPresent("PaidAudioEnabledByGroup", AccountSettings::m_bPaidAudioEnabledByGroup);
    // All three levels have to agree: yes from the company and the user but no from the group
    // gives false. The result is computed after the three flags are updated and again at each
    // login.
    AccountSettings::m_bPaidAudioEnabled = AccountSettings::m_bPaidAudioEnabledByCompany &&
                                           AccountSettings::m_bPaidAudioEnabledByMe &&
                                           AccountSettings::m_bPaidAudioEnabledByGroup;
    r.FlagIfPresent("CompanyUseIntegratedAudio", AccountSettings::m_bCompanyUseIntegratedAudio);
    if (r.Has("UseSystemConferenceNumber")) {
        AccountSettings::m_bUseSystemConferenceNumber = r.Flag("UseSystemConferenceNumber");
        a.m_bUseSystemConferenceNumber = r.Flag("UseSystemConferenceNumber");
    }
    r.TextIfPresent("MyIntegratedCallNumber", AccountSettings::m_sMyIntegratedCallNumber);
    r.FlagIfPresent("UserGroupUseIntegratedAudio", AccountSettings::m_bUserGroupUseIntegratedAudio);
    // Has to follow the updates of both flags. The call also recalculates whether the optional
    // call number is shown, so assigning the ClientBase flag directly would leave that setting
    // behind.
    AccountReply::SetUseIntegratedAudio(AccountSettings::m_bUserGroupUseIntegratedAudio &&
                                        AccountSettings::m_bUseSystemConferenceNumber);
    r.FlagIfPresent("UseRemoteLogin", AccountSettings::m_bUseRemoteLogin);
    r.FlagIfPresent("UseSSLManageWeb", AccountServerAccess::m_bUseSSLManageWeb);
    AccountSettings::m_sAccountServerExternalIP.Set(r.Text("AccountServerExternalIP"));
    // The external address replaces the configured server address only in "HOST" mode and only
    // when it is not empty.
    if (!r.Text("AccountServerExternalIP").empty() && ClientBase::m_sDeployMode.Get() == "HOST")
        MyConfigure::WriteKey("GUI_SERVER_ADDRESS", r.Text("AccountServerExternalIP"));
    // This switch can only lower the setting: without it, m_bGoodConnection keeps whatever value
    // it had.
    if (r.Flag("ForceToUseSlowConnection"))
        FacadeSettings::m_bGoodConnection = false;
    std::string s;
    if (r.Has("DeltaSizeForPoorConnection")) {
        ClientBase::m_iDeltaSizeForPoorConnection = r.Number("DeltaSizeForPoorConnection");
        // A local key of 1 or more overrides the server's number: server 40 and key "25" give 25,
        // while key "0" leaves 40. The key is consulted only when the tag is present. The
        // good-connection size below works the same way.
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_POOR_CONNECTION1", s) && AccountReply::Number(s) >= 1)
            ClientBase::m_iDeltaSizeForPoorConnection = AccountReply::Number(s);
    }
    if (r.Has("DeltaSizeForGoodConnection")) {
        ClientBase::m_iDeltaSizeForGoodConnection = r.Number("DeltaSizeForGoodConnection");
        if (MyConfigure::ReadKey("DELTA_SIZE_FOR_GOOD_CONNECTION1", s) && AccountReply::Number(s) >= 1)
            ClientBase::m_iDeltaSizeForGoodConnection = AccountReply::Number(s);
    }
    r.NumberIfPresent("NumberOfCamera", ClientBase::m_iNumberOfCamera);
    r.NumberIfPresent("CameraResolution", FacadeSettings::m_iCameraResolutionIndex);
    r.NumberIfPresent("CameraTargetBandwidth", ClientBase::m_iCameraTargetBandwidth);
}

// Only collects the personal telephone settings in AccountSettings. They take effect in
// MergeMyPBX, which lays them over the values from ParsePBXIntegration.
void ApplyMyPBX(const Reply& r) {
    r.TextIfPresent("MyPBXPhoneNumber", AccountSettings::m_sMyPBXPhoneNumber);
    r.TextIfPresent("MyPBXPhoneNumberForSIP", AccountSettings::m_sMyPBXPhoneNumberForSIP);
    r.TextIfPresent("MyPBXHostAccessCode", AccountSettings::m_sMyPBXHostAccessCode);
    r.TextIfPresent("MyPBXExtension", AccountSettings::m_sMyPBXExtension);
    r.TextIfPresent("MyPBXAttendeeAccessCode", AccountSettings::m_sMyPBXAttendeeAccessCode);
    r.TextIfPresent("MyPBXUseManufacturerNumber", AccountSettings::m_sMyPBXUseManufacturerNumber);
    if (r.Has("MyPBXAdditionalCode")) {
        std::vector<std::string> v;
        Utility::SplitString(r.Text("MyPBXAdditionalCode"), "\t", v);
        // Anything but exactly three tab-separated codes is ignored as a whole, so the three slots
        // are never filled from an incomplete list.
        if (v.size() == 3)
            for (int i = 0; i < 3; ++i)
                AccountSettings::m_sMyPBXAdditionalCode[i].Set(v[i]);
    }
    r.TextIfPresent("MyPBXPrefix", AccountSettings::m_sMyPBXPrefix);
    r.TextIfPresent("MyPBXUserName", AccountSettings::m_sMyPBXUserName);
    if (r.Has("MyPBXPassword"))
        AccountSettings::m_sMyPBXPassword.Set(r.Text("MyPBXPassword"));
    r.FlagIfPresent("MyPBXExisted", AccountSettings::m_bMyPBXExisted);
}

// Applies the feature switches, some to static settings and some only to configuration keys.
void ApplySwitches(const Reply& r) {
    r.TextIfPresent("CustomizationId", AccountSettings::m_sCustomizationId);
    r.FlagIfPresent("EnableVidoConference", ClientBase::m_bEnableVideoConference);
    // Unlike its neighbours this flag is assigned without a presence test, so each login decides
    // it anew.
    ClientBase::m_bEnableTelepresenceByServer = r.Flag("EnableTelepresence");
    r.FlagIfPresent("EnableInternalMeeting", AccountSettings::m_bEnableInternalMeeting);
    r.FlagIfPresent("EnablePresence", ClientBase::m_bEnablePresence);
    r.FlagIfPresent("DisableHostMeetingButton", AccountSettings::m_bDisableHostMeetingButton);
    r.FlagIfPresent("DisableInvite", AccountSettings::m_bDisableInvite);
    r.FlagIfPresent("MeetingIdCreatedByAudioServer", AccountSettings::m_bMeetingIdCreatedByAudioServer);
    if (r.Has("ClientHideServerAddress"))
        MyConfigure::WriteKey("CLIENT_HIDE_SERVER_ADDRESS", r.Text("ClientHideServerAddress"));
    if (r.Has("RecognizeManufacturer"))
        MyConfigure::WriteKey("RECOGNIZE_MANUFACTURER", r.Text("RecognizeManufacturer"));
    r.NumberIfPresent("MyProductType", ClientBase::m_iMyProductType);
    if (r.Has("MeetingRegistrationServer")) {
        std::string sHost, sPath;
        int iPort = 0;
        Utility::ParseURL(r.Text("MeetingRegistrationServer"), sHost, iPort, sPath);
        AccountSettings::m_sRegistrationServerHost.Set(sHost);
        AccountSettings::m_iRegistrationServerPort = iPort;
    }
    r.FlagIfPresent("EnableMeetingRegistration", AccountSettings::m_bEnableMeetingRegistration);
    // Registration needs a server to talk to, so an enabled switch is turned off again while no
    // host is known. The test has to come after both the host and the switch have been read.
    if (AccountSettings::m_sRegistrationServerHost.IsEmpty())
        AccountSettings::m_bEnableMeetingRegistration = false;
    r.FlagIfPresent("IsAdministrator", AccountSettings::m_bIsAdministrator);
    r.TextIfPresent("EmailAdditionalInfo", AccountSettings::m_sEmailAdditionalInfo);
    r.TextIfPresent("EmailAudioMenu", AccountSettings::m_sEmailAudioMenu);
    r.TextIfPresent("EmailAudioInfo", AccountSettings::m_sEmailAudioInfo);
    r.TextIfPresent("EmailMeetingInfo", AccountSettings::m_sEmailMeetingInfo);
    r.TextIfPresent("EmailSubject", AccountSettings::m_sEmailSubject);
    r.TextIfPresent("UseSystemEmailTemplate", AccountSettings::m_sUseSystemEmailTemplate);
    if (r.Has("DisableRememberMe")) {
        // There are three outcomes: a set flag also turns off remembering and empties the stored
        // password, a cleared one only lifts the ban, and a missing tag changes nothing.
        if (r.Flag("DisableRememberMe")) {
            FacadeSettings::m_bDisableRememberMe = true;
            MyConfigure::WriteKey("GUI_REMEMBER_PASSWORD", "false");
            MyConfigure::WriteKey("GUI_PASSWORD", "");
            MyConfigure::WriteKey("DISABLE_REMEMBER_ME", "Y");
        } else {
            MyConfigure::WriteKey("DISABLE_REMEMBER_ME", "N");
            FacadeSettings::m_bDisableRememberMe = false;
        }
    }
    ClientBase::m_sLanguage.Set(r.Text("Language"));
}

}  // namespace

// pPresent lets a caller tell a missing tag from one with an empty value.
std::string AccountReply::Tag(const std::string& sPage, const char* sName, bool* pPresent) {
    return TaggedReply::Tag(sPage, sName, pPresent);
}

bool AccountReply::Has(const std::string& sPage, const char* sName) { return TaggedReply::Has(sPage, sName); }

int AccountReply::Number(const std::string& sText) { return TaggedReply::Number(sText); }

// ApplyMyPBX and ParsePBXIntegration both have to run before MergeMyPBX: the merge reads the
// personal values from the first and overwrites company values set by the second. Parsing after
// the merge would put the company's values back over the user's.
void AccountReply::ApplyLoginReply(const std::string& sPage, const std::string& sSessionId,
                                   const std::string& sFirstName, const std::string& sLastName,
                                   LoginAccountInfo& uAccount) {
    const Reply r(sPage);
    AccountReply::ApplyBranding(sPage);
    ApplyAccount(r, uAccount);
    ApplyPersonal(r, sSessionId, sFirstName, sLastName, uAccount);
    ApplyMyPBX(r);
    ParsePBXIntegration(sPage);
    MergeMyPBX();
    ApplySwitches(r);
}

// Reads the company's telephone system settings into two places, the PBXIntegration of ClientBase
// and the details in AccountSettings. Port, access code delay, connection timeout and DTMF format
// are stored in both, so a change to one of them has to be made twice.
void AccountReply::ParsePBXIntegration(const std::string& sPage) {
    const Reply r(sPage);
    PBXIntegration& c = ClientBase::m_uPBXIntegration;
    AccountPBXDetails& u = AccountSettings::m_uPBX;
    c.m_sServerAddress.Set(r.Text("PBXServerAddress"));
    // Derived from the address just stored, so it has to follow that line.
    u.m_bServerConfigured = !c.m_sServerAddress.IsEmpty();
    r.TextIfPresent("PBXExtension", u.m_sExtension);
    r.NumberIfPresent("PBXAccessCodeDelay", u.m_iAccessCodeDelay);
    r.NumberIfPresent("PBXAccessCodeDelay", ClientBase::m_iPBXAccessCodeDelay);
    r.NumberIfPresent("PBXServerPort", u.m_iServerPort);
    r.NumberIfPresent("PBXServerPort", ClientBase::m_iPBXServerPort);
    r.TextIfPresent("PBXName", u.m_sName);
    r.TextIfPresent("PBXPhoneNumber", c.m_sPhoneNumber);
    r.TextIfPresent("PBXPhoneNumberForSIP", u.m_sPhoneNumberForSIPCall);
    r.FlagIfPresent("PBXPhoneNumberEditable", u.m_bPhoneNumberEditable);
    r.FlagIfPresent("PBXAllowToUseManufacturerNumber", u.m_bAllowToUseManufacturerNumber);
    // The permission serves as the starting value. MergeMyPBX may replace it with the user's own
    // choice, but only where the permission is given.
    u.m_bUseManufacturerNumber = u.m_bAllowToUseManufacturerNumber.load();
    r.FlagIfPresent("PBXAccessCodeRequired", u.m_bAccessCodeRequired);
    r.TextIfPresent("PBXAccessCodeName", u.m_sAccessCodeName);
    // An empty label would leave the code without a name, so a translated standard text takes its
    // place.
    if (u.m_sAccessCodeName.IsEmpty())
        u.m_sAccessCodeName.Set(Translated("VORIZ.CEditConferenceCall::OnInitDialog.AttendeeAccessCode"));
    r.NumberIfPresent("PBXConnectionTimeout", u.m_iConnectionTimeout);
    r.NumberIfPresent("PBXConnectionTimeout", ClientBase::m_iPBXConnectionTimeout);
    r.TextIfPresent("PBXDTMFFormat", u.m_sDTMFFormat);
    r.TextIfPresent("PBXDTMFFormat", ClientBase::m_sPBXDtmfMode);
    r.TextIfPresent("PBXPrefix", u.m_sPrefix);
    r.FlagIfPresent("PBXPrefixEditable", u.m_bPrefixEditable);
    r.TextIfPresent("PBXUserName", c.m_sUserName);
    if (r.Has("PBXPassword"))
        // Kept as received (scrambled), as the record keeps it.
        c.m_sPassword.Set(r.Text("PBXPassword"));
    r.FlagIfPresent("PBXUserNameEditable", u.m_bUserNameEditable);
    // Both codes are emptied first so that a marker from an earlier login cannot survive into this
    // one.
    c.m_sAccessCode.Set("");
    c.m_sAttendeeAccessCode.Set("");
    u.m_bUseMeetingIdAsAccessCode = false;
    // The marker text is stored in place of a real code, and only if an access code is required at
    // all. MergeMyPBX compares against the same text, so the two have to be changed together.
    if (u.m_bAccessCodeRequired && r.Flag("PBXUseMeetingIdAsAccessCode")) {
        u.m_bUseMeetingIdAsAccessCode = true;
        c.m_sAccessCode.Set("USE_MEETING_ID_AS_ACCESS_CODE");
        c.m_sAttendeeAccessCode.Set("USE_MEETING_ID_AS_ACCESS_CODE");
    }
    if (r.Has("PBXAdditionalCode")) {
        std::vector<std::string> vLines;
        Utility::SplitString(r.Text("PBXAdditionalCode"), "\n", vLines);
        if (vLines.size() == 3) {
            for (size_t i = 0; i < 3; ++i) {
                std::vector<std::string> v;
                Utility::SplitString(vLines[i], "\t", v);
                // Each line needs exactly five tab-separated fields; a line with another count is
                // skipped and its slot keeps the old content.
                if (v.size() != 5)
                    continue;
                // Fields 0, 1, 2 and 4 are used and field 3 is not read. The fields Pin, 12, Y, x
                // and 4 give the name "Pin", code "12", editable, number 4.
                u.m_uAdditionalCode[i].m_sName.Set(v[0]);
                u.m_uAdditionalCode[i].m_sCode.Set(v[1]);
                u.m_uAdditionalCode[i].m_bEditable = v[2] == "Y";
                u.m_uAdditionalCode[i].m_iNumber = Number(v[4]);
            }
        }
    }
}

// Lays the user's settings over the company's. Phone numbers and extension replace the company's
// whenever they are not empty, while the remaining fields also depend on an editable or allowed
// flag, on whether a personal record exists, or on the access code marker.
void AccountReply::MergeMyPBX() {
    PBXIntegration& c = ClientBase::m_uPBXIntegration;
    AccountPBXDetails& u = AccountSettings::m_uPBX;
    if (!AccountSettings::m_sMyPBXPhoneNumber.IsEmpty())
        c.m_sPhoneNumber.Set(AccountSettings::m_sMyPBXPhoneNumber.Get());
    if (!AccountSettings::m_sMyPBXPhoneNumberForSIP.IsEmpty())
        u.m_sPhoneNumberForSIPCall.Set(AccountSettings::m_sMyPBXPhoneNumberForSIP.Get());
    // Runs after both overrides, so the number copied is the user's own if there is one, and a
    // separate SIP number is never overwritten.
    if (u.m_sPhoneNumberForSIPCall.IsEmpty() && !c.m_sPhoneNumber.IsEmpty()) {
        u.m_sPhoneNumberForSIPCall.Set(c.m_sPhoneNumber.Get());
        LOG_WRITE(kLogin, 0,
                  "WARNING: m_sPhoneNumberForSIPCall was empty, now copy it from ClientBase::m_uPBXIntegration.m_sPhoneNumber = %s",
                  c.m_sPhoneNumber.Get().c_str());
    }
    // An editable slot takes the personal code even when that is empty; a fixed slot keeps the
    // company's code.
    for (int i = 0; i < 3; ++i)
        if (u.m_uAdditionalCode[i].m_bEditable)
            u.m_uAdditionalCode[i].m_sCode.Set(AccountSettings::m_sMyPBXAdditionalCode[i].Get());
    // An existing personal record makes an empty value count as a choice. With an editable prefix
    // "9" from the company, an empty personal prefix clears it if the record exists and leaves "9"
    // if it does not.
    const bool bExists = AccountSettings::m_bMyPBXExisted;
    if ((!AccountSettings::m_sMyPBXUseManufacturerNumber.IsEmpty() || bExists) && u.m_bAllowToUseManufacturerNumber)
        u.m_bUseManufacturerNumber = AccountSettings::m_sMyPBXUseManufacturerNumber.Get() == "Y";
    // User name and password are replaced together, so a personal name is never paired with the
    // company's password.
    if ((!AccountSettings::m_sMyPBXUserName.IsEmpty() || bExists) && u.m_bUserNameEditable) {
        c.m_sUserName.Set(AccountSettings::m_sMyPBXUserName.Get());
        c.m_sPassword.Set(AccountSettings::m_sMyPBXPassword.Get());
    }
    if (!AccountSettings::m_sMyPBXExtension.IsEmpty())
        u.m_sExtension.Set(AccountSettings::m_sMyPBXExtension.Get());
    if ((!AccountSettings::m_sMyPBXPrefix.IsEmpty() || bExists) && u.m_bPrefixEditable)
        u.m_sPrefix.Set(AccountSettings::m_sMyPBXPrefix.Get());
    // While the marker is set, the meeting id serves as the code and personal codes are ignored.
    // Otherwise both codes come from the personal settings, even if these are empty.
    if (c.m_sAccessCode.Get() != "USE_MEETING_ID_AS_ACCESS_CODE") {
        c.m_sAccessCode.Set(AccountSettings::m_sMyPBXHostAccessCode.Get());
        c.m_sAttendeeAccessCode.Set(AccountSettings::m_sMyPBXAttendeeAccessCode.Get());
    }
}

// Stores the switch and derives from it whether the optional call number is shown.
void AccountReply::SetUseIntegratedAudio(bool bOn) {
    ClientBase::m_bUseIntegratedAudio = bOn;
    std::string s;
    const bool bRead = MyConfigure::ReadKey("SHOW_OPTIONAL_CALL_NUMBER", s);
    // With integrated audio on and language id 1033 the number is hidden unless the key says "Y";
    // in all other cases it is shown unless the key says "N". A key that cannot be read therefore
    // gives false here and true below.
    if (bOn && FacadeSettings::m_iUILanguageId == 1033)
        AccountSettings::m_bShowOptionalCallNumber = bRead && s == "Y";
    else
        AccountSettings::m_bShowOptionalCallNumber = !(bRead && s == "N");
}

// The result begins with "&", so it has to follow a query that already has a parameter. Type 0
// gives "&client=pc&client_type=0" and type 4 gives "&client=4&client_type=4".
std::string AccountReply::ClientKindQuery(int iClientType) {
    std::string s = iClientType == 0 ? "&client=pc" : iClientType == 1 ? "&client=mac" : "&client=" + std::to_string(iClientType);
    return s + "&client_type=" + std::to_string(iClientType);
}

// Gets the build as the third part of the server's version text. On false, iBuild is left
// untouched, so the caller's own starting value stays in place.
bool AccountReply::ServerBuild(const std::string& sPage, int& iBuild) {
    bool bPresent = false;
    std::string sVersion = Tag(sPage, "PCClientVersionAtServer", &bPresent);
    if (!bPresent)
        return false;
    // Blanks are removed before splitting: "5. 2. 1234" becomes "5.2.1234" and yields 1234. A
    // version with two or four parts is refused.
    sVersion = Utility::ReplaceAll(sVersion, " ", "");
    std::vector<std::string> v;
    Utility::SplitString(sVersion, ".", v);
    if (v.size() != 3)
        return false;
    iBuild = Number(v[2]);
    return true;
}

bool AccountReply::IsSecretTag(const std::string& sName) {
    // The report address carries the session id in its query.
    return sName == "ReportURL" || SecretMask::IsSecretName(sName);
}

// Collects the values of all secret tags, adds the caller's own secrets and removes each one
// wherever it occurs in the page, not just between its tags. The page passed in is not changed.
std::string AccountReply::ForLog(const std::string& sPage, const std::vector<std::string>& vMoreSecrets) {
    // Every opening tag is looked at, also one that damage has run into another, so a value
    // is found wherever a reader of the page would find it.
    std::vector<std::string> vValues = vMoreSecrets;
    // The search resumes one character after the last hit, not behind the tag, so that an opening
    // tag inside a damaged one is still found. Closing tags start with "</__" and do not match.
    for (size_t iOpen = sPage.find("<__"); iOpen != std::string::npos; iOpen = sPage.find("<__", iOpen + 1)) {
        const size_t iNameEnd = sPage.find("__>", iOpen + 3);
        if (iNameEnd == std::string::npos)
            break;
        const std::string sName = sPage.substr(iOpen + 3, iNameEnd - iOpen - 3);
        // In "<__Foo<__AccessCode__>" the first name reads "Foo<__AccessCode" and is dropped for
        // its "<"; the next round then finds the inner tag by itself.
        if (sName.empty() || sName.find_first_of("<>/ \r\n") != std::string::npos || !IsSecretTag(sName))
            continue;
        const size_t iValue = iNameEnd + 3;
        // If the closing tag is missing, the whole rest of the page counts as the value, so a
        // reply that was cut short loses too much rather than too little.
        size_t iEnd = sPage.find("</__" + sName + "__>", iValue);
        if (iEnd == std::string::npos)
            iEnd = sPage.size();
        vValues.push_back(sPage.substr(iValue, iEnd - iValue));
    }
    // Longest first, so a value that holds a shorter one goes whole.
    std::sort(vValues.begin(), vValues.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string sOut = sPage;
    for (const std::string& s : vValues) {
        // Values of one or two characters are left alone, and this also keeps out empty ones.
        // Removing a value such as "1" everywhere would make the page unreadable.
        if (s.size() < 3)
            continue;
        sOut = Utility::ReplaceAll(sOut, s, "");
        // Its URL-encoded form, as a query carries it.
        const std::string sEncoded = Utility::URLEncode(s);
        if (sEncoded != s)
            sOut = Utility::ReplaceAll(sOut, sEncoded, "");
    }
    return sOut;
}

// Falls back to the key itself when there is no translator or the translation is empty, so the
// user sees some text in either case. The global pointer is read once, which makes the test and
// the call use the same object.
std::string AccountReply::Translated(const std::string& sKey) {
    Translator* o = g_oTranslator;
    if (!o)
        return sKey;
    std::string s = o->Translate(sKey).m_sText;
    return s.empty() ? sKey : s;
}

// Returns a new[] copy including the terminator; the caller owns it and has to release it with
// delete[].
char* AccountReply::NewText(const std::string& sText) {
    char* s = new char[sText.size() + 1];
    std::memcpy(s, sText.c_str(), sText.size() + 1);
    return s;
}

// A null target is allowed and means that the caller wants no id. Any other has to point to at
// least 64 bytes.
void AccountReply::SetMessageId(char* sMessageId, const std::string& sKey) {
    if (sMessageId)
        CopyFixedText(sMessageId, 64, sKey.c_str());
}

// Copies the branding values into the global identity and the configuration. All nine are written
// at each login without a presence test.
void AccountReply::ApplyBranding(const std::string& sPage) {
    struct Row {
        const char* sTag;
        const char* sKey;
        char* pField;
    };
    // A new row needs the tag name, the configuration key and a field of at least 512 bytes, since
    // the loop uses that size for each of them.
    const Row vRows[] = {
        {"ClientName", "CLIENT_NAME", g_uIdentity.m_sClientName},
        {"PublisherURL", "PUBLISHER_URL", g_uIdentity.m_sPublisherURL},
        {"PublisherName", "PUBLISHER_NAME", g_uIdentity.m_sPublisherName},
        {"OEMId", "OEM_ID", g_uIdentity.m_sOEMId},
        {"OEMCompanyName", "OEM_COMPANY_NAME", g_uIdentity.m_sOEMCompanyName},
        {"OEMCompanyURL", "OEM_COMPANY_URL", g_uIdentity.m_sOEMCompanyURL},
        {"PoweredByFieldName", "POWERED_BY_FIELD_NAME", g_uIdentity.m_sPoweredByFieldName},
        {"MainIcon", "MAIN_ICON", g_uIdentity.m_sMainIcon},
        {"MinorIcon", "MINOR_ICON", g_uIdentity.m_sMinorIcon},
    };
    for (const Row& u : vRows) {
        // The key is written from the field, not from the page, so the configuration holds the
        // same text as the identity even if the value had to be shortened.
        CopyFixedText(u.pField, 512, Tag(sPage, u.sTag).c_str());
        MyConfigure::WriteKey(u.sKey, u.pField);
    }
}
