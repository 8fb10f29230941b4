#pragma once

#include <atomic>
#include <functional>

#include "support/FixedText.h"

// The company's telephone-system settings beside ClientBase::m_uPBXIntegration (phone
// number, server address, user name, password and access codes live there), with the user's
// own merged in.
struct AccountPBXDetails {
    ClientText m_sName;
    std::atomic<bool> m_bServerConfigured{false};
    std::atomic<int> m_iServerPort{0};
    std::atomic<bool> m_bPhoneNumberEditable{false};
    ClientText m_sPhoneNumberForSIPCall;
    ClientText m_sExtension;
    std::atomic<int> m_iAccessCodeDelay{0};
    struct AdditionalCode {
        ClientText m_sName;
        ClientText m_sCode;  // never logged
        std::atomic<bool> m_bEditable{false};
        std::atomic<int> m_iNumber{0};
    };
    AdditionalCode m_uAdditionalCode[3];
    std::atomic<bool> m_bUseManufacturerNumber{false};
    std::atomic<bool> m_bAllowToUseManufacturerNumber{false};
    std::atomic<bool> m_bUseMeetingIdAsAccessCode{false};
    std::atomic<bool> m_bAccessCodeRequired{false};
    ClientText m_sAccessCodeName;
    std::atomic<int> m_iConnectionTimeout{0};
    ClientText m_sDTMFFormat{"rfc2833"};
    ClientText m_sPrefix;
    std::atomic<bool> m_bPrefixEditable{false};
    std::atomic<bool> m_bUserNameEditable{false};
};

// Client-wide values that the account server's log-in and join replies set and that have no
// home in ClientBase, ClientState, FacadeSettings or AccountServerAccess (session id, password,
// SSL switches): account details, the user's own telephone
// settings, the e-mail invitation's texts and switches of the front end. Read without a lock
// like ClientBase (atomics and locked texts).
struct AccountSettings {
    // ---- The account server as the last log-in or join reached it ------------------------
    static inline ClientText m_sServerAddress;        // as the user typed it
    static inline ClientText m_sAccountServerDomainName;
    static inline ClientText m_sAccountServerAddress; // resolved (or the host text)
    static inline std::atomic<int> m_iAccountServerPort{0};
    static inline ClientText m_sAccountServerName;    // the join's server address as given
    static inline std::atomic<bool> m_bLoggedIn{false};

    // ---- Account ----------------------------------------------------------------------------
    static inline std::atomic<int> m_iMeetingPrivilegeBits{0};
    static inline std::atomic<bool> m_bTelepresencePermitted{false};
    static inline std::atomic<int> m_iAudioServerVersion{0};
    static inline ClientText m_sDisablePoweredBy;
    static inline std::atomic<bool> m_bDisableReportAtClient{false};
    static inline std::atomic<bool> m_bUseTelephone{false};
    static inline std::atomic<bool> m_bCompanyDisabledVoIP{false};
    static inline std::atomic<bool> m_bUserSelectedAudioMode{false};
    static inline std::atomic<bool> m_bTelephoneSettingLocked{false};
    static inline std::atomic<bool> m_bCompanyAllowsRecording{true};
    static inline ClientText m_sAvailableMeetingRoomCaption;
    static inline ClientText m_sAvailableUserCaption;
    static inline ClientText m_sFirstName;
    static inline ClientText m_sLastName;
    static inline ClientText m_sDisplayName;
    static inline ClientText m_sPhone;
    static inline ClientText m_sCompanyName;
    static inline FixedText<64> m_sCompanyUid;        // never logged
    static inline ClientText m_sReportURL;            // carries the session id: never logged
    static inline std::atomic<bool> m_bHostCanStopMeeting{false};
    static inline ClientText m_sServiceCompanyUid;    // never logged
    static inline std::atomic<bool> m_bShowActiveMeetingTab{false};
    static inline std::atomic<bool> m_bPaidAudioEnabledByCompany{false};
    static inline std::atomic<bool> m_bPaidAudioEnabledByMe{false};
    static inline std::atomic<bool> m_bPaidAudioEnabledByGroup{false};
    static inline std::atomic<bool> m_bPaidAudioEnabled{false};
    static inline std::atomic<bool> m_bCompanyUseIntegratedAudio{false};
    static inline std::atomic<bool> m_bUseSystemConferenceNumber{false};
    static inline ClientText m_sMyIntegratedCallNumber;
    static inline std::atomic<bool> m_bUserGroupUseIntegratedAudio{false};
    static inline std::atomic<bool> m_bUseRemoteLogin{false};
    static inline ClientText m_sAccountServerExternalIP;
    static inline ClientText m_sAudioServerHost;
    static inline std::atomic<int> m_iAudioServerPort{0};
    static inline std::atomic<bool> m_bShowOptionalCallNumber{true};
    static inline ClientText m_sCustomizationId;
    static inline std::atomic<bool> m_bEnableInternalMeeting{false};
    static inline std::atomic<bool> m_bDisableHostMeetingButton{false};
    static inline std::atomic<bool> m_bDisableInvite{false};
    static inline std::atomic<bool> m_bMeetingIdCreatedByAudioServer{false};
    static inline ClientText m_sRegistrationServerHost;
    static inline std::atomic<int> m_iRegistrationServerPort{0};
    static inline std::atomic<bool> m_bEnableMeetingRegistration{false};
    static inline std::atomic<bool> m_bIsAdministrator{false};
    static inline ClientText m_sAllowVoipInRemoteAccess;
    static inline std::atomic<bool> m_bDisplayAudioPin{false};

    // ---- The user's own telephone-system settings (merged into m_uPBXIntegration) ---------
    static inline FixedText<128> m_sMyPBXPhoneNumber;
    static inline FixedText<128> m_sMyPBXPhoneNumberForSIP;
    static inline FixedText<128> m_sMyPBXHostAccessCode;      // never logged
    static inline FixedText<128> m_sMyPBXExtension;
    static inline FixedText<128> m_sMyPBXAttendeeAccessCode;  // never logged
    static inline FixedText<16> m_sMyPBXUseManufacturerNumber;
    static inline FixedText<128> m_sMyPBXAdditionalCode[3];   // never logged
    static inline FixedText<128> m_sMyPBXPrefix;
    static inline FixedText<128> m_sMyPBXUserName;
    static inline FixedText<128> m_sMyPBXPassword;            // scrambled as received; never logged
    static inline std::atomic<bool> m_bMyPBXExisted{false};

    // ---- The company's telephone-system settings (the rest of ClientBase::m_uPBXIntegration)
    static inline AccountPBXDetails m_uPBX;

    // ---- The e-mail invitation's texts ------------------------------------------------------
    static inline FixedText<4096> m_sEmailAdditionalInfo;
    static inline FixedText<4096> m_sEmailAudioMenu;
    static inline FixedText<4096> m_sEmailAudioInfo;
    static inline FixedText<4096> m_sEmailMeetingInfo;
    static inline FixedText<1024> m_sEmailSubject;
    static inline FixedText<16> m_sUseSystemEmailTemplate;

    // ---- Join-only switches ------------------------------------------------------------------
    static inline std::atomic<bool> m_bDisableGiveControlInWebinar{false};
    static inline std::atomic<bool> m_bAutoAudioDeviceSelection{false};
    static inline std::atomic<bool> m_bCallbackAtEndMeeting{false};
    static inline std::atomic<int> m_iJoinMeetingTypeCopy{0};
    static inline std::atomic<bool> m_bSupporterReconnect{false};

    // ---- Limits and hooks -------------------------------------------------------------------
    // How long ClientInterface::Run waits for the client thread's inbound queue.
    static inline std::atomic<int> m_iInboundQueueWaitMs{30000};
    // Ends the process after a version mismatch has started the updater. The default shuts
    // the GUI layer down first; tests install their own.
    static inline std::function<void(int)> m_pExitProcess;
};
