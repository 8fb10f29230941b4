#pragma once

#include <atomic>
#include <cstdint>

#include "support/FixedText.h"
#include "support/RecordedClientSettings.h"
#include "support/SharedMeetingStatus.h"

// The audio conferencing server session of this client.
struct AudioServerSession {
    std::atomic<int> m_iAccessCode{0};
    std::atomic<int> m_iMediaRoomId{-1};
    std::atomic<int> m_iMediaProcessorIndex{-1};
    std::atomic<int> m_iConnectorUserId{-1};
    std::atomic<int> m_iParticipantId{-1};
};

// The audio controller the server appointed. Start values are restored by
// ClientBase::ResetAudioController.
struct AudioController {
    std::atomic<int> m_iAccessCode{0};
    std::atomic<int> m_iMediaRoomId{-1};
    std::atomic<int> m_iMediaProcessorIndex{-1};
    ClientText m_sText;
    std::atomic<int> m_iControllerUserId{-1};
};

// Telephone-system integration settings.
struct PBXIntegration {
    ClientText m_sPhoneNumber;
    ClientText m_sServerAddress;
    ClientText m_sUserName;
    ClientText m_sPassword;  // kept scrambled, as received
    // The conference access codes of the PBX road (never logged).
    ClientText m_sAccessCode;
    ClientText m_sAttendeeAccessCode;
};

// What the presenter's information packet tells a viewer.
struct PresenterInfo {
    bool m_bRunAsService = false;
    bool m_bIsAdmin = false;
    int m_iClientType = 0;
    int m_iSupporterViewOnly = 1;
    char m_sPresenterName[512] = {};
    char m_sMachineName[512] = {};
    bool m_bIsVista = false;
    int m_iMonitorCount = 1;
    bool m_bIsRDP = false;
    bool m_bIsPausedSharing = false;

    PresenterInfo() = default;
};

// At least one microphone exists (kept by the device monitor).
extern std::atomic<bool> g_bMicExisted;
// The process runs as the recording player (also set for the converter), as the converter, or
// as the control service.
extern std::atomic<bool> g_bRecordPlay;
extern std::atomic<bool> g_bRecordConverter;
extern std::atomic<bool> g_bRunService;
// At least one speaker exists (kept by the device monitor).
extern std::atomic<bool> g_bSpeakerExisted;

// The client-wide state: static members read directly by every subsystem. Each value has one
// writing thread at a time and readers on other threads that accept a value one update old, so
// the numbers and flags are atomics and the texts copy under their own small lock. ClientBase
// is also the second base of the client's thread classes; it has no instance data.
class ClientBase {
public:
    ClientBase() { m_iMachineType = 0; }
    virtual ~ClientBase() = default;

    // The microphone status word sent as "<__MicStatus__>".
    static int GetMicStatus();
    // Restores m_uAudioController to its start values.
    static void ResetAudioController();
    // Hands a command to the process-wide GUI object when there is one.
    static void ExecuteGUI(int iCommand, intptr_t pArgument);
    // Set by the GUI layer: where ExecuteGUI goes (null: nowhere).
    static inline void (*m_pExecuteGUI)(int iCommand, intptr_t pArgument) = nullptr;
    // Queues a GUI message (GUIMessageId) when there is a GUI layer; without one the message
    // is dropped and its data, a new[] block, freed.
    static void PostToGUI(int iMessageId, intptr_t iValue, char* pData);
    // Asks the GUI layer, when there is one, to refresh the participant list.
    static void UpdateGUIParticipantList();
    // Set by the GUI layer with m_pExecuteGUI, so that layers below it reach it without
    // including it.
    static inline void (*m_pPostToGUI)(int iMessageId, intptr_t iValue, char* pData) = nullptr;
    static inline void (*m_pUpdateGUIParticipantList)() = nullptr;

    // ---- Where this client stands in the meeting ---------------------------------------
    // Written together by the entry handlers and read together by other threads: a writer
    // changing more than one of these goes through m_uMeetingStatus.Update, a reader needing
    // more than one takes m_uMeetingStatus.Get(). The names below give one value each.
    static inline SharedMeetingStatus m_uMeetingStatus;
    static inline SharedMeetingStatus::Field<int, &MeetingStatus::m_iUserType> m_iUserType{m_uMeetingStatus};
    static inline SharedMeetingStatus::Field<int, &MeetingStatus::m_iCameraDisplayFormat> m_iCameraDisplayFormat{
        m_uMeetingStatus};
    static inline SharedMeetingStatus::Field<bool, &MeetingStatus::m_bEnableHDVideoConference>
        m_bEnableHDVideoConference{m_uMeetingStatus};
    static inline SharedMeetingStatus::Field<bool, &MeetingStatus::m_bInMeeting> m_bInMeeting{m_uMeetingStatus};
    static inline SharedMeetingStatus::Field<bool, &MeetingStatus::m_bMeetingStarted> m_bMeetingStarted{
        m_uMeetingStatus};

    // ---- Who this client is ------------------------------------------------------------
    static inline std::atomic<int> m_iUserId{0};
    static inline std::atomic<int> m_iSocketIndex{0};
    static inline std::atomic<int16_t> m_hConnectionState{0};
    // The media and video clients' name for the same state (2 in the meeting, 3 connection
    // lost): one value, so their UDP checks see what the client core sets.
    static inline std::atomic<int16_t>& m_hConnectionStatus = m_hConnectionState;
    static inline std::atomic<int> m_iMeetingType{0};
    static inline std::atomic<int> m_iJoinMeetingType{0};
    static inline ClientText m_sDeployMode;
    static inline std::atomic<int> m_iMachineType{0};
    static inline ClientText m_sCurrentDirectory;
    static inline ClientText m_sTempDirectory;
    static inline std::atomic<int> m_iTraceLevel{0};
    static inline std::atomic<bool> m_bIsDebug{false};
    static inline std::atomic<int> m_iMeetingId{0};
    static inline std::atomic<int> m_iEmployeeId{0};
    static inline std::atomic<int> m_iCompanyId{0};
    static inline ClientText m_sUserName;
    static inline ClientText m_sUserUid;
    static inline std::atomic<int> m_iClientType{0};
    static inline ClientText m_sClientVersion;
    static inline ClientText m_sClientIP;
    static inline ClientText m_sLanguage;
    static inline std::atomic<int> m_iSupporterControlLevel{0};
    static inline ClientText m_sRemoteUserId;
    static inline std::atomic<int> m_iViewerScale{0};
    static inline std::atomic<int> m_iMyProductType{0};
    static inline std::atomic<int> m_iInstallationId{0};

    // ---- Cameras -----------------------------------------------------------------------
    static inline std::atomic<int> m_iMyCameraDisplayFormat{1};
    static inline std::atomic<int> m_iCameraViewerPlatform{0};
    static inline std::atomic<int> m_iMaxDisplayingCameraDuringDesktopSharing{11};
    static inline std::atomic<int> m_iNumberOfCamera{30};
    static inline std::atomic<int> m_iMaxNumberOfCamera{30};
    static inline std::atomic<int> m_iMaxCameraResolution{9};
    static inline std::atomic<int> m_iMyCameraViewerResolution{21};
    static inline std::atomic<int> m_iMyCameraStatus{0};
    static inline std::atomic<bool> m_bIAmSpotLight{false};
    static inline std::atomic<bool> m_bUseMaxResolutionVideo{true};
    static inline std::atomic<bool> m_bEnableTelepresenceByServer{true};
    static inline std::atomic<bool> m_bMyEnableTelepresence{false};
    static inline std::atomic<bool> m_bEnableVideoConference{true};
    static inline std::atomic<bool> m_bMeetingPrivilege{true};
    static inline std::atomic<bool> m_bHostAllowAttendeeToOpenCamera{false};
    static inline std::atomic<bool> m_bEnableCameraDevice{true};
    static inline std::atomic<bool> m_bEnableDesktopStreaming{true};
    static inline std::atomic<bool> m_bEnableVideo{true};
    static inline std::atomic<bool> m_bUDPClientToServerConnected{false};
    static inline std::atomic<intptr_t> m_hVideoWindowController{0};
    static inline std::atomic<int> m_iCameraTargetBandwidth{0};
    static inline std::atomic<int> m_iMyVideoCodec{0};
    static inline std::atomic<int> m_iMaxVideoFrameHeight{0};
    static inline std::atomic<int> m_iVideoQuality{0};
    // The small-screen viewer's screen (800 x 480 until it tells its own).
    static inline std::atomic<int> m_iPlatformViewerWidth{800};
    static inline std::atomic<int> m_iPlatformViewerHeight{480};

    // ---- Screen, CPU and connection ----------------------------------------------------
    static inline std::atomic<int> m_iNumberOfMonitor{1};
    static inline std::atomic<int> m_iScreenUpdateInterval{40};
    static inline std::atomic<int> m_iMaxCachedImage{0};
    // Screen-video frames decoded by any viewer (the controller's trace logs the rate).
    static inline std::atomic<int64_t> m_iDecodedScreenVideoFrames{0};
    static inline std::atomic<int> m_iMaxPushViewerDelay{8};
    static inline std::atomic<int> m_iProcessCPUUsage{0};
    static inline std::atomic<int> m_iMaxProcessCPUUsage{45};
    static inline std::atomic<int> m_iComputerCPUUsage{0};
    static inline std::atomic<int> m_iMaxComputerCPUUsage{90};
    // Set by the controller's heartbeat each time it has sampled both CPU figures above;
    // the push requester takes (clears) it, so each sample paces the pushes once.
    static inline std::atomic<bool> m_bCPUUsageSampleReady{false};
    static inline std::atomic<bool> m_bInGoodConnection{true};
    static inline std::atomic<int> m_iDeltaSizeForGoodConnection{0};
    static inline std::atomic<int> m_iDeltaSizeForPoorConnection{0};
    static inline std::atomic<int> m_iMaxPackSize{0};
    static inline std::atomic<bool> m_bViewOnlyMode{false};
    static inline std::atomic<bool> m_bUserUsingAeroColorTheme{true};
    static inline std::atomic<int> m_iLowestPCBuildSupportedByMobile{0};
    static inline std::atomic<int> m_iColorLevel{0};
    static inline std::atomic<int> m_iSharedMonitor{0};
    static inline std::atomic<intptr_t> m_hSharedWindow{0};
    static inline std::atomic<intptr_t> m_hViewerOwnerWindow{0};
    static inline std::atomic<bool> m_bShowViewer{false};
    static inline std::atomic<bool> m_bSharing{false};
    static inline std::atomic<bool> m_bSharingPaused{false};
    // The front end paused sharing: the presenter shows nothing until it resumes.
    static inline std::atomic<bool> m_bGUIPausedSharing{false};
    static inline std::atomic<bool> m_bAutoStartSharing{true};
    static inline std::atomic<bool> m_bDisplayMeetingControlPanel{false};
    static inline ClientText m_sPresenterUserUid;
    static inline std::atomic<uint16_t> m_hPresenterUserId{0};
    static inline std::atomic<bool> m_bPresenterReady{false};
    static inline std::atomic<int> m_iPendingPresenterAssignment{0};
    static inline std::atomic<bool> m_bHasClientType8{false};

    // ---- Meeting ---------------------------------------------------------------------------
    static inline std::atomic<bool> m_bMeetingCreated{false};
    static inline std::atomic<bool> m_bAttendeeCanRecord{true};
    static inline std::atomic<bool> m_bRemoveAttendeeClient{false};
    static inline std::atomic<bool> m_bForceSupporteeToBePresenter{false};
    static inline std::atomic<bool> m_bRejectAttendee{false};
    static inline std::atomic<bool> m_bRecordingOn{false};
    static inline ClientText m_sRecordingFolder;
    static inline std::atomic<int> m_iFeatureFlags{0};
    static inline std::atomic<bool> m_bAnnotationAllowed{false};
    static inline std::atomic<bool> m_bAnnotationStarted{false};
    static inline std::atomic<bool> m_bAnnotationColorAssigned{false};
    static inline std::atomic<int> m_iAnnotationColorSetBySystem{0};
    static inline std::atomic<int> m_iReceivedChatCount{0};
    static inline std::atomic<int> m_iShortListLimit{15};
    static inline std::atomic<bool> m_bAcceptPayloadKey{false};
    static inline std::atomic<bool> m_bEnhancedEncrypt{false};
    // The meeting-packet payload key from the server ("psd"); empty while none is installed.
    static inline ClientText m_pPayloadKey;
    static inline std::atomic<bool> m_bEnablePresence{false};
    static inline std::atomic<uint16_t> m_hPresenceSessionId{65535};
    static inline std::atomic<int> m_iEnergy{0};
    static inline std::atomic<int> m_iInvalidMeetingStatusCount{0};
    static inline ClientText m_sAccessCode;
    static inline ClientText m_sAttendeeAccessCode;
    static inline ClientText m_sConferenceNumber;
    static inline ClientText m_sCallNumber;
    static inline ClientText m_sCachedCallNumber;
    static inline ClientText m_sPublisher;
    static inline ClientText m_sAboutURL;
    static inline ClientText m_sPasswordAssistanceURL;
    static inline ClientText m_sDeployedForPartner;
    static inline ClientText m_sQueryScheduledMeetingURL;
    static inline ClientText m_sApplianceCompanyName;
    static inline ClientText m_sLoginTitle{"DataObject.ServiceCompany.login_title.email_address"};
    static inline ClientText m_sHostFirstName;
    static inline ClientText m_sHostLastName;
    static inline ClientText m_sTimeZone;
    static inline std::atomic<int> m_iTimeZoneCode{0};
    static inline std::atomic<int> m_iNumberOfParticipant{0};
    static inline std::atomic<int> m_iNumberOfMeetingRoom{0};
    static inline std::atomic<int> m_iAvailableMeetingRoom{0};
    static inline std::atomic<int> m_iAvailableUser{0};

    // ---- Audio -------------------------------------------------------------------------
    static inline std::atomic<int> m_iAudioMode{3};
    static inline std::atomic<int> m_iDefaultAudioMode{0};
    static inline std::atomic<int> m_iAudioStatus{1};
    static inline std::atomic<bool> m_bMicSystemMuted{false};
    static inline std::atomic<int16_t> m_hMicEnergy{0};
    static inline std::atomic<bool> m_bMutedByRouter{false};
    static inline std::atomic<bool> m_bMutedByHost{false};
    static inline std::atomic<bool> m_bPushToTalkMuted{false};
    static inline std::atomic<bool> m_bSpeakingWhileMuted{false};
    static inline std::atomic<int> m_iSpeakingEnergyThreshold{0};
    static inline std::atomic<bool> m_bAudioServerJoined{false};
    static inline std::atomic<bool> m_bAudioConferenceActive{false};
    static inline std::atomic<bool> m_bAudioConferenceJoined{false};
    static inline std::atomic<bool> m_bHostHasAllUsePushToTalk{false};
    static inline std::atomic<bool> m_bUseIntegratedAudio{false};
    static inline std::atomic<bool> m_bEnableVoip{true};
    static inline std::atomic<bool> m_bPSTNConnected{false};
    static inline std::atomic<bool> m_bPSTNDisConnectedBeforeRejoin{false};
    static inline std::atomic<bool> m_bRaiseHandNotice{false};
    static inline std::atomic<bool> m_bMyHandRaised{false};
    static inline std::atomic<int> m_iPin{-1};
    static inline std::atomic<int> m_iJoinSequenceId{0};
    static inline ClientText m_sAudioRootServer;
    static inline std::atomic<int> m_iCompanyIdAtAudioServer{0};
    static inline std::atomic<int> m_iEmployeeIdAtAudioServer{0};
    static inline std::atomic<int> m_iAudioVersion{0};
    static inline std::atomic<uint32_t> m_uPSTNServerAddress{0};
    // The audio server's address arrived (m_uPSTNServerAddress, network byte order, may be
    // INADDR_NONE for a text that was no address).
    static inline std::atomic<bool> m_bPSTNServerAddressKnown{false};
    // The user's audio mode was chosen for this meeting (by the host's change of it).
    static inline std::atomic<bool> m_bAudioModeChosen{false};
    static inline AudioServerSession m_uAudioServerSession;
    static inline AudioController m_uAudioController;
    static inline std::atomic<bool> m_bPBXIntegration{false};
    static inline PBXIntegration m_uPBXIntegration;
    static inline std::atomic<int> m_iPBXServerPort{0};
    static inline std::atomic<int> m_iPBXAccessCodeDelay{0};
    static inline std::atomic<int> m_iPBXConnectionTimeout{0};
    static inline ClientText m_sPBXDtmfMode{"rfc2833"};
    static inline std::atomic<int> m_iPBXNoticeCount{0};
    static inline std::atomic<bool> m_bPBXNoticeShown{false};
    static inline std::atomic<int> m_iPBXCallState{0};
    static inline std::atomic<int> m_iPBXParticipantId{-1};
    static inline ClientText m_sPBXCallText;
    static inline std::atomic<bool> m_bUseOwnPBX{false};
    static inline std::atomic<int> m_iOwnPBXParticipantId{-1};
    static inline ClientText m_sOwnPBXUserName;
    static inline std::atomic<int> m_iTopTelephoneSpeakerParticipantId{-1};
    static inline std::atomic<int> m_iSecondTelephoneSpeakerParticipantId{-1};
    static inline std::atomic<int> m_iMyTelephoneParticipantId{-1};
    static inline std::atomic<int> m_iNextTelephoneJoinSequenceId{3072};
    static inline std::atomic<int> m_iNumberOfTelephoneParticipant{0};

    // ---- Participant list ------------------------------------------------------------------
    static inline std::atomic<bool> m_bDisplayAttendeeList{true};
    static inline std::atomic<int> m_iParticipantInShortList{15};
    static inline std::atomic<int> m_iSortAttendeeOption{0};
    static inline std::atomic<int> m_iMaxFreeTalkParticipant{0};
    static inline std::atomic<int> m_iSystemMaxFreeTalkParticipant{0};
    static inline std::atomic<int> m_iNumberOfPresentParticipant{0};
    static inline std::atomic<bool> m_bParticipantListChanged{false};
    static inline std::atomic<bool> m_bOtherParticipantAudioActive{false};
    static inline std::atomic<bool> m_bAnyParticipantPSTNConnected{false};
    static inline std::atomic<bool> m_bAudioParticipantOnServer{false};
    static inline std::atomic<bool> m_bPushToTalkEnabledSent{false};

    // Everything else the recorded snapshot restores.
    static inline RecordedClientSettings m_uRecordedSettings;
};
