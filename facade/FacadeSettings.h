#pragma once

#include <atomic>
#include <cstdint>

#include "support/FixedText.h"

// Most users a meeting holds (index range of the per-user tables).
extern std::atomic<int> g_iMaxUser;
// The audio device may be used ("<__ENABLE_AUDIO_DEVICE__>").
extern std::atomic<bool> g_bEnableAudioDevice;

// Client-wide values that the facade's start-up sets and that have no home in ClientBase:
// system facts, session values a join or log-in fills later, and the settings read from the
// configuration. Read without a lock like ClientBase (atomics and locked texts).
struct FacadeSettings {
    // ---- System facts ----------------------------------------------------------------------
    static inline std::atomic<int> m_iTimeZoneOffSet{0};
    static inline std::atomic<long> m_lAvailableMemory{0};
    static inline ClientText m_sOSVersion;
    static inline ClientText m_sOSProductName;
    static inline std::atomic<int> m_iNumberOfProcessors{1};
    static inline std::atomic<bool> m_bWow64{false};
    // "\nComputer: ... \nIE Build: ..." for the usage report.
    static inline FixedText<4096> m_sSystemData;
    static inline ClientText m_sComputerName;
    static inline ClientText m_sProgramFolder;
    static inline ClientText m_sHookLibraryPath;

    // ---- Session values filled by a join or log-in -----------------------------------------
    static inline std::atomic<int> m_iMeetingPrivilege{0x7FFFFFFF};
    static inline ClientText m_sJoinMeetingURL;
    static inline ClientText m_sViewOnlyMeetingURL;
    static inline ClientText m_sPassThroughText;
    static inline ClientText m_sPromotionURL;
    static inline ClientText m_sLoginRequest;
    static inline std::atomic<int> m_iEid{0};
    static inline std::atomic<bool> m_bReconnectInService{false};
    static inline std::atomic<bool> m_bReconnectInService2{false};
    static inline std::atomic<bool> m_bControllerAssigned{false};
    static inline std::atomic<bool> m_bRemoteSupportMeeting{false};
    static inline ClientText m_sSessionFlag{"N"};
    static inline std::atomic<bool> m_bScheduledMeetingListFetched{false};
    static inline std::atomic<int> m_iFileBlockSize{8192};

    // ---- Language ----------------------------------------------------------------------------
    static inline std::atomic<int> m_iUILanguageId{0x409};
    static inline std::atomic<int> m_iLocaleId{0x409};
    static inline ClientText m_sLanguageCode;
    static inline std::atomic<bool> m_bChineseLanguage{false};

    // ---- Settings from the configuration -----------------------------------------------------
    static inline std::atomic<int> m_iTraceLevel1{0};
    static inline std::atomic<int> m_iWebTraceLevel{0};
    static inline ClientText m_sWorkstationUid;
    static inline ClientText m_sWorkstationId;
    // 0 automatic, 1 CPU, 2 other.
    static inline std::atomic<int> m_iOptimizationOption{0};
    static inline std::atomic<bool> m_bVoipDisabled{false};
    static inline std::atomic<bool> m_bNoDefaultAudioMode{false};
    static inline std::atomic<bool> m_bTelephoneChosen{false};
    static inline std::atomic<int> m_iHttpsPacketSize{14336};
    static inline std::atomic<bool> m_bQATest{false};
    static inline std::atomic<int> m_iAnnotationColor{3};
    static inline std::atomic<int> m_iAnnotationPenSize{4};
    static inline std::atomic<int> m_iChatWindowWidth{400};
    static inline std::atomic<int> m_iChatWindowHeight{400};
    static inline ClientText m_sAttendeeEmail;
    static inline std::atomic<int> m_iGUIImageQuality{4};
    static inline std::atomic<bool> m_bDeleteCommandParameterFile{true};
    static inline std::atomic<bool> m_bAutoStartToBlankPresenterScreen{false};
    static inline std::atomic<bool> m_bHideHostAccessCode{false};
    static inline std::atomic<bool> m_bEnableSkin{true};
    static inline std::atomic<int> m_iFullScreenUpdateInterval{8};
    static inline std::atomic<int> m_iSendBufferSize{262144};
    static inline std::atomic<int> m_iReceiveBufferSize{262144};
    static inline std::atomic<bool> m_bUseMyBufferSize{false};
    static inline std::atomic<bool> m_bGoodConnection{true};
    static inline std::atomic<bool> m_bUseWellKnownDomain{false};
    static inline std::atomic<int> m_iAudioApi{0};
    static inline ClientText m_sCameraSelected;
    static inline std::atomic<int> m_iCameraResolutionIndex{0};
    static inline std::atomic<bool> m_bMyCameraInMirrorImage{false};
    static inline std::atomic<int> m_iEmailClientType{0};
    static inline std::atomic<int> m_iRecordingQuality{50};
    static inline std::atomic<bool> m_bSupporteeNotInServiceMode{false};
    static inline std::atomic<bool> m_bDisableVideoRecording{false};
    static inline std::atomic<bool> m_bDisableRememberMe{false};
    static inline std::atomic<bool> m_bUseDPIForImageBuffer{false};
    static inline ClientText m_sRecordingStorageFilePath;
    static inline std::atomic<bool> m_bEnableAutoRecording{false};
    static inline std::atomic<bool> m_bIsPush{true};
    // The meeting manager's key (128-byte field) and vector (16-byte field): zero-filled,
    // never logged.
    static inline FixedText<129> m_sMeetingManagerKey;
    static inline FixedText<17> m_sMeetingManagerIV;

    // ---- Screen sharing --------------------------------------------------------------------
    // The application-sharing bridge window the presenter signals (an opaque window id).
    static inline std::atomic<intptr_t> m_hApplicationSharingBridgeWindow{0};
    // How long a virtual printer job waits for a client's bridge to answer before it is
    // released (seconds).
    static inline std::atomic<int> m_iRemotePrintingAnswerSeconds{30};
};
