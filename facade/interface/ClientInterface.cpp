#include "facade/interface/ClientInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "SocketManager/SocketList.h"
#include "SocketManager/SocketManager.h"
#include "SocketManager/SocketSettings.h"
#include "client/MeetingOutbox.h"
#include "client/handlers/ChatAnnotationHandlers.h"
#include "client/connection/Client.h"
#include "client/runtime/ClientController.h"
#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "client/web/ClientUtility.h"
#include "client/handlers/AudioModeHandlers.h"
#include "client/SharingProcessor.h"
#include "facade/FacadeSettings.h"
#include "facade/interface/DictionaryMissing.h"
#include "facade/interface/MyChatHistory.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "media/codecs/CxImage.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "facade/streaming/StreamingClient.h"
#include "media/codecs/CodecInterface.h"
#include "platform/DesktopCapture.h"
#include "platform/NamedMutex.h"
#include "platform/PlatformPaths.h"
#include "platform/PrivateTree.h"
#include "platform/SystemFacts.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/CrashHandler.h"
#include "support/ErrorHandler.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/LockedRecord.h"
#include "support/SharedMonitorRecord.h"
#include "support/SharedWindowRecord.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/UniqueId.h"
#include "support/Utility.h"
#include "facade/presence/ScheduledMeetingService.h"

using namespace MeetingCommand;

ClientInterface* g_oClientInterface = nullptr;
std::atomic<int> g_iMaxUser{MAX_USER};
std::atomic<bool> g_bEnableAudioDevice{true};

namespace {

const char* const kInit = "ClientInterface::Initialize";
const char* const kInitCall = "ClientInterface::Initialize()";

// The meeting manager's built-in key (19 printable characters) and vector (14), the
// defaults of their settings when the configuration has none. Never logged.
constexpr char kDefaultMeetingManagerKey[] = "mV7kQ2xR9tLp4zWn8Bs";
constexpr char kDefaultMeetingManagerIV[] = "Hc3Jf6Yd1Ug5Ke";
static_assert(sizeof(kDefaultMeetingManagerKey) - 1 == 19 && sizeof(kDefaultMeetingManagerIV) - 1 == 14);

const char* YesNo(bool b) {
    return b ? "Y" : "N";
}

// A flag is on exactly when the value is "Y"; a failed read leaves it.
template <typename T>
void ReadFlag(const char* sKey, T& bSetting) {
    std::string s;
    if (MyConfigure::ReadKey(sKey, s))
        bSetting = (s == "Y");
}

// The decimal value; a failed read leaves the setting.
template <typename T>
void ReadInteger(const char* sKey, T& iSetting) {
    std::string s;
    if (MyConfigure::ReadKey(sKey, s))
        iSetting = std::atoi(s.c_str());
}

// A text read straight into its setting: a missing key empties it, an unreadable file
// leaves it (the configuration leaves the output untouched only then).
template <typename T>
void ReadText(const char* sKey, T& sSetting) {
    std::string s = "\x01";
    if (MyConfigure::ReadKey(sKey, s) || s.empty())
        sSetting.Set(s);
}

std::string TempFolder() {
    std::string s;
    Utility::GetTempDirectory(s);
    return s;
}

// The lock a live client holds for the life of its process.
NamedMutex* g_pInstanceLock = nullptr;
bool g_bInstanceLockHeld = false;

// Tracing, the workstation's id (made once and kept), the participant list's order, the
// machine's optimisation choice.
void ReadIdentitySettings() {
    std::string s;
    ReadInteger("TRACE_LEVEL", ClientBase::m_iTraceLevel);
    FacadeSettings::m_iWebTraceLevel = ClientBase::m_iTraceLevel.load();
    ReadInteger("TRACE_LEVEL1", FacadeSettings::m_iTraceLevel1);
    // The workstation id, made once and kept in the configuration.
    std::string sUid;
    if (MyConfigure::ReadKey("WORKSTATION_UID", sUid) && sUid.empty()) {
        sUid = UniqueId::GenerateUniqueID();
        MyConfigure::WriteKey("WORKSTATION_UID", sUid);
    }
    FacadeSettings::m_sWorkstationUid.Set(sUid);
    FacadeSettings::m_sWorkstationId.Set(sUid + "-" + FacadeSettings::m_sComputerName.Get());
    ReadInteger("MAX_FREE_TALK_PARTICIPANT1", ClientBase::m_iMaxFreeTalkParticipant);
    ReadInteger("SORT_ATTENDEE_OPTION", ClientBase::m_iSortAttendeeOption);
    if (MyConfigure::ReadKey("OPTIMIZATION_OPTION", s))
        FacadeSettings::m_iOptimizationOption = (s == "CPU") ? 1 : (s == "AUTO") ? 0 : 2;
    else
        FacadeSettings::m_iOptimizationOption = 0;
    if (SystemFacts::IsRemoteSession())
        LOG_WRITE(kInit, 0, "It is in SM_REMOTESESSION mode");
}

// The audio mode the user chose or the installation gives.
void ReadAudioSettings() {
    std::string s;
    if (MyConfigure::ReadKey("DISABLE_VOIP", s)) {
        if (s == "Y") {
            FacadeSettings::m_bVoipDisabled = true;
            MyConfigure::WriteKey("USE_TELEPHONE", "Y");
            ClientBase::m_iAudioMode = 3;
        } else {
            FacadeSettings::m_bVoipDisabled = false;
        }
    }
    if (MyConfigure::ReadKey("DEFAULT_AUDIO_MODE", s)) {
        if (s.empty()) {
            FacadeSettings::m_bNoDefaultAudioMode = true;
        } else {
            FacadeSettings::m_bNoDefaultAudioMode = false;
            ClientBase::m_iDefaultAudioMode = std::atoi(s.c_str());
        }
    }
    if (ClientBase::m_iClientType == 4 || ClientBase::m_iClientType == 7)
        ClientBase::m_iDefaultAudioMode = 0;
    // Only the first character counts.
    if (MyConfigure::ReadKey("USE_TELEPHONE", s)) {
        if (!s.empty() && s[0] == 'Y') {
            ClientBase::m_iAudioMode = 3;
            FacadeSettings::m_bTelephoneChosen = true;
        } else if (!s.empty() && s[0] == 'N') {
            ClientBase::m_iAudioMode = 0;
            FacadeSettings::m_bTelephoneChosen = true;
        } else {
            ClientBase::m_iAudioMode = ClientBase::m_iDefaultAudioMode.load();
            FacadeSettings::m_bTelephoneChosen = false;
        }
    }
}

// Packet size, screen updates, annotation and chat windows, the texts and switches the
// front end starts with.
void ReadWindowSettings() {
    ReadInteger("HTTPS_PACKET_SIZE", FacadeSettings::m_iHttpsPacketSize);
    ReadFlag("QA_TEST", FacadeSettings::m_bQATest);
    ReadInteger("SU_INTERVAL1", ClientBase::m_iScreenUpdateInterval);
    ReadInteger("ANNOTATION_COLOR", FacadeSettings::m_iAnnotationColor);
    ReadInteger("ANNOTATION_PEN_SIZE", FacadeSettings::m_iAnnotationPenSize);
    ReadInteger("CHAT_WINDOW_WIDTH", FacadeSettings::m_iChatWindowWidth);
    ReadInteger("CHAT_WINDOW_HEIGHT", FacadeSettings::m_iChatWindowHeight);
    // A missing key empties the text, an unreadable file leaves it.
    ReadText("ATTENDEE_EMAIL", FacadeSettings::m_sAttendeeEmail);
    ReadText("LOGIN_TITLE", ClientBase::m_sLoginTitle);
    ReadInteger("GUI_IMAGE_QUALITY", FacadeSettings::m_iGUIImageQuality);
    ReadFlag("IS_DEBUG", ClientBase::m_bIsDebug);
    ReadFlag("REMOVE_ATTENDEE_CLIENT", ClientBase::m_bRemoveAttendeeClient);
    ReadFlag("DISPLAY_ATTENDEE_LIST", ClientBase::m_bDisplayAttendeeList);
    ReadFlag("ATTENDEE_CAN_RECORD", ClientBase::m_bAttendeeCanRecord);
    ReadFlag("REMOVE_ATTENDEE_CLIENT", ClientBase::m_bRemoveAttendeeClient);
    ReadFlag("DELETE_COMMAND_PARAMETER_FILE", FacadeSettings::m_bDeleteCommandParameterFile);
    ReadFlag("AUTO_START_TO_BLANK_PRESENTER_SCREEN", FacadeSettings::m_bAutoStartToBlankPresenterScreen);
    ReadFlag("HIDE_HOST_ACCESS_CODE", FacadeSettings::m_bHideHostAccessCode);
}

// The socket list, the time zone and the look of the windows.
void ReadSystemSettings() {
    std::string s;
    SocketList::Initialize();
    std::string sZone = ClientBase::m_sTimeZone.Get();
    if (SystemFacts::GetTimeZoneName(sZone))
        ClientBase::m_sTimeZone.Set(sZone);
    else
        LOG_WRITE(kInit, 3, "Return TIME_ZONE_ID_UNKNOWN");
    if (MyConfigure::ReadKey("EnableSkin", s)) {
        FacadeSettings::m_bEnableSkin = (s == "Y");
        LOG_WRITE(kInit, 3, "sEnableSkin = %s", s.c_str());
    }
    // Desktop composition. Not supported on Linux: there is no composition library to ask.
    // The line reports that the composition state was not asked and that the theme flag keeps
    // the value it had, which is written back below.
    LOG_WRITE(kInit, 3, "desktop composition: not asked on Linux (no composition library to load), the theme flag "
                        "keeps its value");
    LOG_WRITE(kInit, 3, "before Utility::IsRunningVistaAndAbove()");
    if (Utility::IsVistaOrLater()) {
        LOG_WRITE(kInit, 3, "before Vista_DwmIsCompositionEnabled2");
        MyConfigure::WriteKey("UserUsingAeroColorTheme", YesNo(ClientBase::m_bUserUsingAeroColorTheme));
    }
    LOG_WRITE(kInit, 3, "ClientBase::m_bUserUsingAeroColorTheme = %s", YesNo(ClientBase::m_bUserUsingAeroColorTheme));
}

// Screen updates, CPU limits and the socket buffers; a delta size in the configuration
// overrides the built-in one.
void ReadConnectionSettings() {
    std::string s;
    ReadInteger("FSU_INTERVAL", FacadeSettings::m_iFullScreenUpdateInterval);
    ReadInteger("MaxProcessCPUUsage1", ClientBase::m_iMaxProcessCPUUsage);
    ReadInteger("MaxComputerCPUUsage", ClientBase::m_iMaxComputerCPUUsage);
    ReadInteger("SEND_BUFFER_SIZE", FacadeSettings::m_iSendBufferSize);
    ReadInteger("RECEIVE_BUFFER_SIZE", FacadeSettings::m_iReceiveBufferSize);
    ReadFlag("USE_MY_BUFFER_SIZE", FacadeSettings::m_bUseMyBufferSize);
    ReadFlag("GOOD_CONNECTION1", FacadeSettings::m_bGoodConnection);
    int iDelta = 0;
    if (MyConfigure::ReadKey("DELTA_SIZE_FOR_GOOD_CONNECTION1", s) && (iDelta = std::atoi(s.c_str())) > 0)
        ClientBase::m_iDeltaSizeForGoodConnection = iDelta;
    if (MyConfigure::ReadKey("DELTA_SIZE_FOR_POOR_CONNECTION1", s) && (iDelta = std::atoi(s.c_str())) > 0)
        ClientBase::m_iDeltaSizeForPoorConnection = iDelta;
    ReadFlag("USE_WELL_KNOWN_DOMAIN", FacadeSettings::m_bUseWellKnownDomain);
    ReadInteger("AUDIO_API", FacadeSettings::m_iAudioApi);
}

// Camera, sharing and monitors, image quality, memory.
void ReadCameraSettings() {
    std::string s;
    ReadText("CAMERA_SELECTED", FacadeSettings::m_sCameraSelected);
    if (MyConfigure::ReadKey("AUTO_START_SHARING", s))
        ClientBase::m_bAutoStartSharing = (s == "Y");
    else
        ClientBase::m_bAutoStartSharing = false;
    // Camera resolution.
    if (MyConfigure::ReadKey("USE_MAX_RESOLUTION_VIDEO", s)) {
        if (s == "N")
            ClientBase::m_bUseMaxResolutionVideo = false;
        else if (!s.empty())
            ClientBase::m_bUseMaxResolutionVideo = true;
        else
            ClientBase::m_bUseMaxResolutionVideo = ClientBase::m_iCameraViewerPlatform != 1;
    }
    if (ClientBase::m_bUseMaxResolutionVideo) {
        FacadeSettings::m_iCameraResolutionIndex = 11;
    } else if (ClientBase::m_iTraceLevel == TraceBit::CAMERA_LAYOUT) {
        // The camera trace level is for one run only.
        MyConfigure::WriteKey("TRACE_LEVEL", "0");
    }
    ClientBase::m_hSharedWindow = 0;
    ClientBase::m_iSharedMonitor = 0;
    // The monitors come from the display unless a front end installed its own source.
    ClientUtility::InstallMonitorList();
    if (g_oProtectedGlobal)
        ClientBase::m_iNumberOfMonitor = g_oProtectedGlobal->RefreshMonitorList();
    LOG_WRITE(kInit, 3, "ClientBase::m_iNumberOfMonitor = %d", ClientBase::m_iNumberOfMonitor.load());
    ReadFlag("MY_ENABLE_TELEPRESENCE", ClientBase::m_bMyEnableTelepresence);
    if (MyConfigure::ReadKey("HIGH_IMAGE_QUALITY_IN_PERCENTAGE", s)) {
        g_iHighImageQuality = std::atoi(s.c_str());
        // 85 % of the high quality, rounded down (the tile codec's second quality).
        g_iLowImageQuality = static_cast<int>(g_iHighImageQuality * 0.85);
    }
    ReadFlag("MY_CAMERA_IN_MIRROR_IMAGE", FacadeSettings::m_bMyCameraInMirrorImage);
    FacadeSettings::m_lAvailableMemory = ClientInterface::GetAvailableMemory();
    LOG_WRITE(kInit, 3, "m_lAvailableMemory = %ld", FacadeSettings::m_lAvailableMemory.load());
}

// Recording, streaming, the devices, remote support and the meeting manager's keys.
void ReadFeatureSettings() {
    std::string s;
    ReadInteger("EMAIL_CLIENT_TYPE", FacadeSettings::m_iEmailClientType);
    ReadInteger("RECORDING_QUALITY", FacadeSettings::m_iRecordingQuality);
    if (MyConfigure::ReadKey("ENABLE_DESKTOP_STREAMING", s) && s != "Y") {
        ClientBase::m_bEnableDesktopStreaming = false;
        FacadeSettings::m_bGoodConnection = false;
        LOG_WRITE(kInit, 3, "Forced to use slow connection because streaming desktop is disabled");
    } else {
        ClientBase::m_bEnableDesktopStreaming = true;
    }
    // A failed read turns the device on.
    if (MyConfigure::ReadKey("ENABLE_CAMERA_DEVICE", s))
        ClientBase::m_bEnableCameraDevice = (s == "Y");
    else
        ClientBase::m_bEnableCameraDevice = true;
    if (MyConfigure::ReadKey("ENABLE_AUDIO_DEVICE", s))
        g_bEnableAudioDevice = (s == "Y");
    else
        g_bEnableAudioDevice = true;
    ReadFlag("FORCE_SUPPORTEE_TO_BE_PRESENTER", ClientBase::m_bForceSupporteeToBePresenter);
    ReadFlag("SUPPORTEE_NOT_IN_SERVICE_MODE", FacadeSettings::m_bSupporteeNotInServiceMode);
    ReadFlag("DISABLE_VIDEO_RECORDING", FacadeSettings::m_bDisableVideoRecording);
    ReadFlag("DISABLE_REMEMBER_ME", FacadeSettings::m_bDisableRememberMe);
    // The meeting manager's key and vector, cut to their fields; built-in values when
    // the configuration has none.
    if (MyConfigure::ReadKey("DEFAULT_AES_KEY_FOR_MEETING_MANAGER", s))
        FacadeSettings::m_sMeetingManagerKey.Set(s);
    else
        FacadeSettings::m_sMeetingManagerKey.Set(kDefaultMeetingManagerKey);
    if (MyConfigure::ReadKey("DEFAULT_AES_IV_FOR_MEETING_MANAGER", s))
        FacadeSettings::m_sMeetingManagerIV.Set(s);
    else
        FacadeSettings::m_sMeetingManagerIV.Set(kDefaultMeetingManagerIV);
    ReadFlag("USE_DPI_FOR_IMAGE_BUFFER", FacadeSettings::m_bUseDPIForImageBuffer);
    ReadText("RECORDING_STORAGE_FILE_PATH", FacadeSettings::m_sRecordingStorageFilePath);
    ReadFlag("ENABLE_AUTO_RECORDING", FacadeSettings::m_bEnableAutoRecording);
    ReadFlag("IS_PUSH", FacadeSettings::m_bIsPush);
}

}  // namespace

ClientInterface::ClientInterface() {
    Initialize();
}

long ClientInterface::GetAvailableMemory() {
    return static_cast<long>(SystemFacts::GetAvailableMemory() >> 20);
}

int ClientInterface::GetFileBlockSize() {
    return FacadeSettings::m_iFileBlockSize;
}

void ClientInterface::CapFileBlockSize(int iMaxBytes) {
    if (iMaxBytes <= 0)
        return;
    int iBlock = FacadeSettings::m_iFileBlockSize.load();
    while (iBlock > iMaxBytes && !FacadeSettings::m_iFileBlockSize.compare_exchange_weak(iBlock, iMaxBytes)) {
    }
}

bool ClientInterface::FindOtherClientWindow() {
    if (g_bInstanceLockHeld)
        return false;
    if (!g_pInstanceLock)
        g_pInstanceLock = new NamedMutex(CLIENT_INSTANCE_LOCK);
    if (!g_pInstanceLock->Lock(0))
        return g_pInstanceLock->IsOpen();
    // Only a live client keeps the lock; the player and the converter only look.
    if (!g_bRecordPlay)
        g_bInstanceLockHeld = true;
    else
        g_pInstanceLock->Unlock();
    return false;
}

void ClientInterface::InitializeLog() {
    const bool bPlayer = g_bRecordPlay;
    const bool bConverter = g_bRecordConverter;
    const char* sName = (bPlayer && bConverter) ? "GDRecordConverter" : bPlayer ? "GDRecordPlayerCore" : "Client";
    MyLog::Initialize(sName);
    MyLog* pLog = MyLog::GetInstance();
    if (!pLog)
        return;
    if (bPlayer)
        pLog->SetLogFileName(bConverter ? "GDRecordConverter.txt" : "GDRecordPlayerCore.txt");

    // A "Cache.xml" in the current directory may ask for the QA log name; it is read before
    // the configuration cache exists.
    std::string sCache;
    int64_t iSize = 0;
    if (access("Cache.xml", R_OK) == 0 && Utility::GetFileData("Cache.xml", iSize, sCache)) {
        std::string sQALog;
        if (Utility::GetTagValue(sCache.c_str(), "<__QALog__>", "</__QALog__>", sQALog) &&
            !sQALog.empty() && sQALog[0] == 'Y') {
            char sFile[64];
            std::snprintf(sFile, sizeof(sFile), "qnt7731v-%d.txt", static_cast<int>(getpid()));
            pLog->SetLogFileName(sFile);
        }
    }
    pLog->InitializeLogFiles();
    // Published once it is set up: another thread may log the moment it sees it.
    g_oMyLog = pLog;
    FacadeSettings::m_sLoginRequest.Set("");
    g_iLogLevel = 3;
}

void ClientInterface::ReadSystemFacts() {
    std::string sVersion, sProduct;
    Utility::GetOSVersion(sVersion, sProduct);
    FacadeSettings::m_sOSVersion.Set(sVersion);
    FacadeSettings::m_sOSProductName.Set(sProduct);
    FacadeSettings::m_iTimeZoneOffSet = Utility::GetTimeZoneOffset();
    int iProcessors = 1;
    bool bWow64 = false;
    Utility::GetProcessorInfo(iProcessors, bWow64);
    FacadeSettings::m_iNumberOfProcessors = iProcessors;
    FacadeSettings::m_bWow64 = bWow64;
    LOG_WRITE(kInit, 0, "Log is initialized: OS = %s, MU: %d, m_iTimeZoneOffSet: %d, #CPU: %d, 64Bit: %s",
              sProduct.c_str(), MAX_USER, FacadeSettings::m_iTimeZoneOffSet.load(), iProcessors, YesNo(bWow64));
    g_iMaxUser = MAX_USER;
    g_iMyFDSetSize = 16;

    ErrorHandler uEnvironment;
    uEnvironment.GetIEVersion();
    uEnvironment.GetWindowsVersion();
    uEnvironment.GetHostNameAndIP();
    // Without a name service the host's own name still identifies the workstation.
    std::string sComputer = uEnvironment.m_sComputerName;
    if (sComputer.empty())
        sComputer = SystemFacts::GetHostName();
    FacadeSettings::m_sComputerName.Set(sComputer);
    const std::string sSystemData = "\nComputer: " + sComputer + "\nComputer IP: " + uEnvironment.m_sComputerIP +
                                    "\nOS: " + uEnvironment.m_sWindowsVersion + "\nIE: " + uEnvironment.m_sIEVersion +
                                    "\nIE Minor: " + uEnvironment.m_sIEMinorVersion +
                                    "\nIE Build: " + uEnvironment.m_sIEBuild;
    FacadeSettings::m_sSystemData.Set(sSystemData);
    LOG_WRITE(kInit, 0, "sSystemData = %s", sSystemData.c_str());
}

void ClientInterface::ResetSessionValues() {
    FacadeSettings::m_iMeetingPrivilege = 0x7FFFFFFF;
    ClientBase::m_bDisplayAttendeeList = true;
    ClientBase::m_bAttendeeCanRecord = true;
    ClientBase::m_bRemoveAttendeeClient = false;
    ClientBase::m_sQueryScheduledMeetingURL.Set("");
    FacadeSettings::m_sJoinMeetingURL.Set("");
    FacadeSettings::m_sViewOnlyMeetingURL.Set("");
    FacadeSettings::m_sPassThroughText.Set("");
    FacadeSettings::m_sPromotionURL.Set("");
    ClientBase::m_iUserId = 0;
    FacadeSettings::m_iEid = 0;
    FacadeSettings::m_bReconnectInService = false;
    FacadeSettings::m_bReconnectInService2 = false;
    FacadeSettings::m_bControllerAssigned = false;
    FacadeSettings::m_bRemoteSupportMeeting = false;
    FacadeSettings::m_sSessionFlag.Set("N");
}

void ClientInterface::InitializeConfiguration() {
    // The player and the converter keep their configuration in the private temporary folder.
    const std::string sFolder = g_bRecordPlay ? TempFolder() : ClientBase::m_sCurrentDirectory.Get();
    if (sFolder.empty()) {
        // A refused temporary folder must not turn into the current directory: without a
        // file the settings keep their defaults.
        LOG_WRITE(kInit, 3, "no folder for the configuration file: %s", PlatformPaths::GetLastError().c_str());
        return;
    }
    MyConfigure::Initialize(false);
    g_oMyConfigure = MyConfigure::GetInstance();
    if (!g_oMyConfigure)
        return;
    g_oMyConfigure->SetFileName(MyConfigure::CACHE_FILE_NAME);
    g_oMyConfigure->SetFolder(sFolder);
    g_oMyConfigure->DoInitialize(g_uIdentity);
    CrashHandler::SetCacheFile(g_oMyConfigure->GetFilePath());
    LOG_WRITE(kInit, 0, "g_uIdentity.m_sClientName = %s", g_uIdentity.m_sClientName);

    // Reports leave the machine only when a report server is configured (or a join names its
    // account server), and never when the user switched them off.
    std::string sHost, sAddress, sSend;
    MyConfigure::ReadKey("ERROR_REPORT_SERVER", sHost);
    MyConfigure::ReadKey("ERROR_REPORT_SERVER_IP", sAddress);
    MyConfigure::ReadKey("SEND_ERROR_REPORTS", sSend);
    ErrorHandler::SetReportsAllowed(sSend != "N");
    ErrorHandler::SetReportServer(sHost, sAddress);
}

void ClientInterface::InitializeLanguage() {
    int iLanguageId = SystemFacts::GetUserDefaultUILanguage();
    const int iLocaleId = SystemFacts::GetUserDefaultLocale();
    std::string sCode;
    if (MyConfigure::ReadKey("LOCAL_LANGUAGE", sCode) && !sCode.empty()) {
        FacadeSettings::m_sLanguageCode.Set(sCode);
        if (sCode == "CHI" || sCode == "CHIT")
            FacadeSettings::m_bChineseLanguage = true;
        if (const int iConfigured = Translator::LanguageIdOfCode(sCode))
            iLanguageId = iConfigured;
    }
    FacadeSettings::m_iUILanguageId = iLanguageId;
    FacadeSettings::m_iLocaleId = iLocaleId;

    g_oTranslator = new Translator();
    const std::string sProgramFolder = ClientBase::m_sCurrentDirectory.Get();
    g_oTranslator->m_sDirectory = sProgramFolder;
    std::string sLookedFor = g_oTranslator->EnglishDictionaryFile("client");
    bool bLoaded = g_oTranslator->LoadDictionary(iLanguageId, iLocaleId, "client");
    // A live front end built against the installed library has no dictionaries beside it:
    // it takes the package's. The converter and the player keep theirs beside the program.
    const std::string sInstalled = Translator::InstalledFolder();
    if (!bLoaded && !g_bRecordPlay && !sInstalled.empty()) {
        g_oTranslator->m_sDirectory = sInstalled;
        sLookedFor += ", " + g_oTranslator->EnglishDictionaryFile("client");
        bLoaded = g_oTranslator->LoadDictionary(iLanguageId, iLocaleId, "client");
        if (!bLoaded)
            g_oTranslator->m_sDirectory = sProgramFolder;
    }
    if (!bLoaded) {
        LOG_WRITE(kInitCall, 0, "LoadDictionary failed. Exit. m_sDirectory = %s",
                  g_oTranslator->m_sDirectory.c_str());
        if (!g_bRecordPlay) {
            // No message box in a headless library: the front end learns of it through the
            // error it catches, which names the files looked for.
            LOG_WRITE(kInitCall, 3,
                      "Some system files are corrupted. Please download the Glimmerdock again. If you "
                      "still have difficulty, contact the technical support for assistance.");
            LOG_WRITE(kInitCall, 3, "no dictionary could be opened: %s", sLookedFor.c_str());
            throw DictionaryMissing(sLookedFor);
        }
    }
}

void ClientInterface::RemoveDownloadFolders() {
    if (FindOtherClientWindow()) {
        LOG_WRITE(kInitCall, 0, "there is another instance running.");
        return;
    }
    const std::string sTemp = TempFolder();
    if (sTemp.empty()) {
        LOG_WRITE(kInitCall, 0, "GetTempPath() failed.");
    } else {
        std::string sError;
        if (!PrivateTree::RemoveTree(sTemp + "GDDownload", sTemp, sError))
            LOG_WRITE(kInitCall, 0, "SHFileOperation() failed. %s", sError.c_str());
    }
    // The program's own "temp" folder is removed only when it lies inside the private
    // temporary folder; a program folder elsewhere is not ours to empty.
    const std::string sProgramTemp = FacadeSettings::m_sProgramFolder.Get() + "/temp";
    if (!sTemp.empty() && PrivateTree::IsInside(sProgramTemp, sTemp)) {
        std::string sError;
        if (!PrivateTree::RemoveTree(sProgramTemp, sTemp, sError))
            LOG_WRITE(kInitCall, 0, "SHFileOperation() failed. %s", sError.c_str());
    }
}

void ClientInterface::ReadConfiguredSettings() {
    ReadIdentitySettings();
    ReadAudioSettings();
    ReadWindowSettings();
    ReadSystemSettings();
    ReadConnectionSettings();
    ReadCameraSettings();
    ReadFeatureSettings();
}

void ClientInterface::Initialize() {
    static std::atomic<bool> s_bInitialized{false};
    if (s_bInitialized.exchange(true)) {
        // The process-wide services exist already: each refuses a second creation and says so;
        // the client object and the translator are kept as they are.
        m_oGUI = nullptr;
        m_bReserved = false;
        m_bDownloadStarted = false;
        m_bClientThreadsStarted = false;
        MyLog::Initialize("Client");
        ProtectedGlobal::Initialize();
        MyConfigure::Initialize(false);
        MyChatHistory::Initialize();
        LOG_WRITE(kInit, 3, "the client library is initialised already; the existing client and translator are kept");
        return;
    }
    // The crash handler writes its files into the private temporary folder.
    CrashHandler::Install(TempFolder());
    // The log.
    InitializeLog();
    // System facts.
    ReadSystemFacts();
    // The shared meeting state.
    ProtectedGlobal::Initialize();
    g_oProtectedGlobal = ProtectedGlobal::GetInstance();
    // The client object: made here, started only by a live log-in or join.
    m_oGUI = nullptr;
    m_bReserved = false;
    g_oClient = new Client();
    // Session values a join or log-in fills.
    ResetSessionValues();
    // The configuration.
    InitializeConfiguration();
    // The meeting connection's settings from the configuration, before any connection.
    SocketSettings::Set(SocketSettings::ReadFromConfiguration());
    // The report of a crash of the previous run, now that the report server is known.
    CrashHandler::SendPendingReport();
    // The chat history beside the program.
    if (MyChatHistory::Initialize() || MyChatHistory::GetInstance()) {
        g_oMyChatHistory = MyChatHistory::GetInstance();
        g_oMyChatHistory->m_sFileName = "ChatHistory.txt";
        g_oMyChatHistory->m_sBackupFileName = "ChatHistory.bak";
        g_oMyChatHistory->m_sFolder = ClientBase::m_sCurrentDirectory.Get();
        g_oMyChatHistory->DoInitialize();
        ChatAnnotationHandlers::m_pSaveChatMessage = [](const char* sHeader, const char* sMessage) {
            if (MyChatHistory* o = g_oMyChatHistory)
                o->SaveChatMessage(sHeader, sMessage);
        };
    }
    // The log level.
    std::string s;
    if (g_iLogLevel == 3 && MyConfigure::ReadKey("LOG_LEVEL", s))
        g_iLogLevel = std::atoi(s.c_str());
    // A new start: no update and no client thread runs yet.
    m_bDownloadStarted = false;
    m_bClientThreadsStarted = false;
    FacadeSettings::m_bScheduledMeetingListFetched = false;
    if (MyConfigure::ReadKey("FULL_DUMP", s) && s == "Y")
        g_iMiniDumpType = CrashHandler::FULL_MEMORY_DUMP;
    // Language and dictionary.
    InitializeLanguage();
    // The program's folder: its temporary folder is emptied next.
    std::string sProgramFolder;
    Utility::GetExecutableDirectory(sProgramFolder);
    FacadeSettings::m_sProgramFolder.Set(sProgramFolder);
    // The input-hook library copy of the live client. Not supported on Linux: there is
    // no hook library to copy.
    // Download folders, unless another client is running.
    RemoveDownloadFolders();
    // The configured settings.
    ReadConfiguredSettings();
}

bool ClientInterface::SetDisplayMeetingPanel(bool bShow) {
    ClientBase::m_bDisplayMeetingControlPanel = bShow;
    Client* oClient = g_oClient;
    ClientController* oController = oClient ? oClient->GetController() : nullptr;
    if (!oController)
        return false;
    if (SharingProcessor* oPresenter = oController->GetPresenterProcessor())
        if (oPresenter->IsOperating())
            oPresenter->SetDisplayMeetingPanel(bShow);
    return true;
}

namespace {

char* NewTextCopy(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Dictionary texts are formats written by translators: their "%s" are filled in place, so a
// stray "%d" or "%n" in a dictionary never reaches printf.
std::string FormatDictionaryText(const char* sKey, std::initializer_list<std::string> lArguments) {
    return HandlerSupport::Substitute(HandlerSupport::Translate(sKey), lArguments);
}

}  // namespace

std::string ClientInterface::ChatHistoryLabel(int iUserId) {
    const std::string sMe = ClientBase::m_sUserName.Get();
    std::string sLabel;
    if (iUserId == 0) {
        sLabel = FormatDictionaryText("Client.ClientController::ProcessInboundMeetingPacket.ToAll", {sMe});
    } else if (iUserId == -1) {
        sLabel = FormatDictionaryText("Client.ClientController::ProcessInboundMeetingPacket.To",
                                      {sMe, HandlerSupport::Translate("VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff")});
    } else {
        Participant uParticipant;
        ProtectedGlobal* o = ProtectedGlobal::GetInstance();
        if (o && o->GetParticipant(iUserId, uParticipant))
            sLabel = FormatDictionaryText("Client.ClientController::ProcessInboundMeetingPacket.To",
                                          {sMe, uParticipant.m_sUserName});
    }
    if (sLabel.size() > 511)
        sLabel.resize(511);
    return sLabel;
}

bool ClientInterface::SendChatMessage(int iUserId, const char* sMessage, char** sErrorMessage) {
    if (!g_oClient) {
        if (sErrorMessage)
            *sErrorMessage = NewTextCopy(HandlerSupport::Translate("Client.ClientInterface::ClientNotInit"));
        return false;
    }
    const std::string sText = sMessage ? sMessage : "";
    const std::string sLabel = ChatHistoryLabel(iUserId);
    if (MyChatHistory* oHistory = MyChatHistory::GetInstance())
        oHistory->SaveChatMessage(sLabel.c_str(), sText.c_str());

    // The scrambled form is longer than the text: four times its length plus one is room enough.
    std::vector<char> vScrambled(4 * sText.size() + 1, '\0');
    std::memcpy(vScrambled.data(), sText.data(), sText.size());
    const std::string sKey = HandlerSupport::ChatKey();
    Utility::EncryptString(vScrambled.data(), sKey.c_str(), false);

    const std::string sCommand = "<__Message__><__Chat__><__ChatToUser__>" + std::to_string(iUserId) +
                                 "</__ChatToUser__><__ChatMessage__>" + std::string(vScrambled.data()) +
                                 "</__ChatMessage__></__Chat__></__Message__>";
    // A chat's words are the users' own: only the chat trace bit writes them to the log.
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        LOG_WRITE("ClientInterface::SendChatMessage", 0, "PARTICIPANT_CHAT_MESSAGE_ALL: %s", sText.c_str());
    GUICommandTextQueue* oQueue = g_oInboundGUIMessageQueue;
    if (oQueue)
        oQueue->Push(std::unique_ptr<char[]>(NewTextCopy(sCommand)));
    else
        LOG_WRITE("ClientInterface::SendChatMessage", 2, "no GUI command queue: the chat message is dropped");
    return true;
}

bool ClientInterface::CheckClientStatus() {
    Client* oClient = g_oClient;
    if (!oClient || !oClient->GetController())
        return false;
    return ClientState::m_bClientExiting || ClientBase::m_bInMeeting;
}

bool ClientInterface::GetScheduldedMeetingList(std::vector<ScheduledMeeting>& vList, int /*iUnused*/,
                                               std::optional<std::string>& oError) {
    return ScheduledMeetingService::GetList(vList, oError);
}

bool ClientInterface::GetScheduledMeeting(int iMeetingId, ScheduledMeeting& uMeeting) {
    return ScheduledMeetingService::GetMeeting(iMeetingId, uMeeting);
}

bool ClientInterface::EditMeeting(const ScheduledMeeting& uMeeting, std::optional<std::string>& oError) {
    return ScheduledMeetingService::EditMeeting(uMeeting, oError);
}

bool ClientInterface::EditAccessCodeFromAudioServer(int iMeetingId, int iMeetingTime, bool bIsRecurring,
                                                    bool bIsScheduled, int iHostAccessCode, int iAttendeeAccessCode) {
    return ScheduledMeetingService::EditAccessCodeFromAudioServer(iMeetingId, iMeetingTime, bIsRecurring,
                                                                  bIsScheduled, iHostAccessCode, iAttendeeAccessCode);
}

namespace {

constexpr int USER_TYPE_CONTROLLER_BIT = 0x20;

// The running processor of a kind (the client's controller holds them), or null.
SharingProcessor* OperatingProcessor(bool bPresenter) {
    Client* oClient = g_oClient;
    ClientController* oController = oClient ? oClient->GetController() : nullptr;
    if (!oController)
        return nullptr;
    SharingProcessor* o = bPresenter ? oController->GetPresenterProcessor() : oController->GetViewerProcessor();
    return o && o->IsOperating() ? o : nullptr;
}

}  // namespace

bool ClientInterface::AllowChangeToRemoteAccess(bool bAllow, const char* sComputerName, const char* sMeetingPassword,
                                                const char* sSupporterUid) {
    const std::string sComputer = sComputerName ? sComputerName : "";
    const std::string sSupporter = sSupporterUid ? sSupporterUid : "";
    // The meeting password stays out of the log.
    LOG_WRITE("ClientInterface::AllowChangeToRemoteAccess", 0,
              "ATTENDEE_BECOME_REMOTE_ACCESS_HOST_ROUTER, bAllow = %s, computer name = %s, supporter uid = %s",
              YesNo(bAllow), sComputer.c_str(), sSupporter.c_str());
    if (!bAllow)
        return true;
    // In a remote-access meeting the topic names the host computer.
    ClientState::m_sMeetingTopic.Set(sComputer);
    ClientState::m_sMeetingPassword.Set(sMeetingPassword ? sMeetingPassword : "");
    ClientState::m_sEmployeeUid.Set(sSupporter);
    MyConfigure::WriteKey("EMPLOYEE_UID", sSupporter);
    MeetingOutbox::Send(ATTENDEE_BECOME_REMOTE_ACCESS_HOST_ROUTER, 0, "ComputerName=" + sComputer);
    return true;
}

bool ClientInterface::AssignController(int iUserId, const char* sUserUid, bool bEnable, char** sErrorMessage) {
    if (!g_oClient) {
        if (sErrorMessage)
            *sErrorMessage = NewTextCopy(HandlerSupport::Translate("Client.ClientInterface::ClientNotInit"));
        return false;
    }
    const std::string sUid = sUserUid ? sUserUid : "";
    // The uid goes into a GUI command between element marks: one holding a mark would end the
    // element early and smuggle in elements of its own.
    if (sUid.find("<__") != std::string::npos || sUid.find("__>") != std::string::npos) {
        LOG_WRITE("ClientInterface::AssignController", 2, "a user uid holding an element mark is refused");
        return false;
    }
    if (iUserId != 0) {
        ClientBase::m_iUserType = ClientBase::m_iUserType & ~USER_TYPE_CONTROLLER_BIT;
        FacadeSettings::m_bControllerAssigned = false;
    } else if (bEnable) {
        FacadeSettings::m_bControllerAssigned = true;
    }
    const std::string sCommand = "<__Message__><__AssignController__><__UserId__>" + std::to_string(iUserId) +
                                 "</__UserId__><__UserUid__>" + sUid + "</__UserUid__><__Enable__>" +
                                 (bEnable ? "true" : "false") + "</__Enable__></__AssignController__></__Message__>";
    if (GUICommandTextQueue* oQueue = g_oInboundGUIMessageQueue)
        oQueue->Push(std::unique_ptr<char[]>(NewTextCopy(sCommand)));
    else
        LOG_WRITE("ClientInterface::AssignController", 2, "no GUI command queue: the assignment is dropped");
    return true;
}

void ClientInterface::SendNumberedCommand(int iCommand) {
    MeetingPacket oPacket;
    oPacket.m_iCommand = iCommand;
    oPacket.m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    oPacket.m_hToUserId = 0;
    oPacket.m_iSocketIndex = ClientBase::m_iSocketIndex;
    oPacket.m_hSequenceNumber = uint16_t(m_hSharedWindowSequence.fetch_add(1) + 1);
    if (!oPacket.WriteHeader(nullptr)) {
        delete[] oPacket.m_sPacketBuffer;
        return;
    }
    MeetingOutbox::Send(oPacket);
}

void ClientInterface::ChangeSharingWindow(intptr_t hWindow, const void*, uint8_t cFlag, bool bMinimized, bool bLost,
                                          int x, int y, int iWidth, int iHeight) {
    const char* const kOwner = "ClientInterface::ChangeSharingWindow";
    if (bLost) {
        LockedRecord<SharedWindowRecord>::Set({0, 1, false, 0, x, y, iWidth, iHeight, true});
        if (!ClientState::m_oInboundQueue.load())
            return;
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = STATUS_IN_SHAREDWINDOW_LOST;
        oPacket->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
        oPacket->m_iSocketIndex = ClientBase::m_iSocketIndex;
        oPacket->WriteHeader(nullptr);
        LOG_WRITE(kOwner, 0, "STATUS_IN_SHAREDWINDOW_LOST, x = %d, y = %d, w = %d, h = %d", x, y, iWidth, iHeight);
        MeetingOutbox::Post(std::move(oPacket));
        return;
    }
    if (bMinimized) {
        m_bSharedWindowMinimized = true;
        if (SharingProcessor* o = OperatingProcessor(true))
            o->ShowViewer(false);
        SendNumberedCommand(PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED);
        LOG_WRITE(kOwner, 0, "PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED");
    } else if (m_bSharedWindowMinimized.exchange(false)) {
        if (SharingProcessor* o = OperatingProcessor(true))
            o->ShowViewer(true);
        SendNumberedCommand(PRESENTER_SHARE_APPLICATION_SHOW_NORMAL);
        LOG_WRITE(kOwner, 0, "PRESENTER_SHARE_APPLICATION_SHOW_NORMAL");
    }
    Client* oClient = g_oClient;
    if (!oClient || !oClient->GetController())
        return;
    LockedRecord<SharedWindowRecord>::Set({hWindow, cFlag, bMinimized, 0, x, y, iWidth, iHeight, false});
    if (SharingProcessor* o = OperatingProcessor(true))
        o->SetSharedWindow(hWindow);
}

bool ClientInterface::NotifyMeetingStatus(bool bPaused, bool bMinimized, const char*) {
    if (!g_oClient || !m_bClientThreadsStarted)
        return false;
    ReportMeetingStatus(bPaused, bMinimized);
    return true;
}

void ClientInterface::ReportMeetingStatus(bool bPaused, bool bMinimized) {
    const char* const kOwner = "ClientInterface::NotifyMeetingStatus";
    if (SharingProcessor* o = OperatingProcessor(true))
        o->ShowViewer(!bPaused && !bMinimized);
    const bool bWasPaused = m_bReportedPaused, bWasMinimized = m_bReportedMinimized;
    if (bMinimized && !bWasMinimized) {
        MeetingOutbox::Send(PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED, 0);
        LOG_WRITE(kOwner, 0, "PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED");
    } else if (!bMinimized && bWasMinimized) {
        MeetingOutbox::Send(PRESENTER_SHARE_APPLICATION_SHOW_NORMAL, 0);
        LOG_WRITE(kOwner, 0, "PRESENTER_SHARE_APPLICATION_SHOW_NORMAL");
    }
    if (bPaused != bWasPaused || bMinimized != bWasMinimized) {
        const std::string sText = std::string("bPaused=") + YesNo(bPaused || bMinimized);
        MeetingOutbox::Send(ATTENDEE_NOTIFY_MEETING_STATUS_ROUTER, 0, MeetingOutbox::TextUnlessEmpty(sText));
        LOG_WRITE(kOwner, 0, "ATTENDEE_NOTIFY_MEETING_STATUS_ROUTER: %s", sText.c_str());
    }
    // The front end hears of the minimised window after the viewers were told.
    if (bMinimized && !bWasMinimized)
        HandlerSupport::Execute(GUICommand::ANNOTATION_NOTICE, nullptr);
    if (bPaused != bWasPaused) {
        const char* sContentKey = bPaused ? "Client.CScreenShareEngine::OnTimerGeneralWindow.ApplicationOverlappedContent"
                                          : "Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusContent_Resumed";
        HandlerSupport::Alert(HandlerSupport::Translate("Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusHeader"),
                              HandlerSupport::Translate(sContentKey));
    }
    m_bReportedPaused = bPaused;
    m_bReportedMinimized = bMinimized;
}

bool ClientInterface::PresenterStopAnnotationViewer() {
    LOG_WRITE("ClientInterface::PresenterStopAnnotationViewer", 0, "enter");
    MeetingOutbox::Send(PRESENTER_STOP_ANNOTATION_VIEWER, 0);
    return true;
}

bool ClientInterface::PushToTalk(bool bTalk) {
    LOG_WRITE("ClientInterface::PushToTalk", 0, "bTalk = %s", bTalk ? "true" : "false");
    if (ClientBase::m_iAudioMode == AudioModeHandlers::AUDIO_MODE_PUSH_TO_TALK)
        ClientBase::m_bPushToTalkMuted = !bTalk;
    return true;
}

bool ClientInterface::StopWebCam(int) {
    const char* const kOwner = "ClientInterface::StopWebCam";
    LOG_WRITE(kOwner, 0, "enter");
    LOG_WRITE(kOwner, 0, "check m_oVideoClientInboundQueue");
    if (VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue) {
        OwnedVMediaPacket oItem(new VMediaPacket());
        oItem->m_iVCommand = GUI_STOP_VPRESENTER_WEBCAM;
        oQueue->Push(std::move(oItem));
    }
    LOG_WRITE(kOwner, 0, "leave");
    return true;
}

bool ClientInterface::SetViewerScale(int iScaleCode) {
    ClientBase::m_iViewerScale = iScaleCode;
    if (SharingProcessor* o = OperatingProcessor(false))
        o->OwnerSetNewScale(iScaleCode);
    return true;
}

void ClientInterface::ChangeSharingMonitor(intptr_t hMonitor, int iValue1, int iValue2, int iValue3, bool) {
    // The record is complete before the presenter hears of the change.
    LockedRecord<SharedMonitorRecord>::Set({hMonitor, iValue1, iValue2, iValue3});
    if (SharingProcessor* o = OperatingProcessor(true))
        o->SetSharedMonitor(int(hMonitor));
}

void ClientInterface::SetApplicationSharingBridgeWindow(intptr_t hWindow) {
    FacadeSettings::m_hApplicationSharingBridgeWindow = hWindow;
}

bool ClientInterface::CaptureDesktopJpeg(uint8_t** ppImage, long* pSize) {
    if (!ppImage || !pSize)
        return false;
    *ppImage = nullptr;
    *pSize = 0;
    // The screen goes to the encoder where the X server left it: a copy of a whole screen
    // costs more than encoding it.
    CxImage oImage;
    oImage.SetJpegQuality(75);
    uint8_t* pBuffer = nullptr;
    int32_t iSize = 0;
    bool bEncoded = false;
    std::string sError;
    const bool bCaptured = DesktopCapture::CaptureVirtualScreen(
        [&](const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine) {
            bEncoded = oImage.EncodeJpegFromArray(pPixels, uint32_t(iWidth), uint32_t(iHeight), uint32_t(iBytesPerLine),
                                                  pBuffer, iSize) &&
                       pBuffer && iSize > 0;
            return bEncoded;
        },
        sError);
    if (!bEncoded) {
        std::free(pBuffer);
        if (!bCaptured && !sError.empty())
            LOG_WRITE("ClientInterface::CaptureDesktopJpeg", 2, "the desktop cannot be captured: %s", sError.c_str());
        else
            LOG_WRITE("ClientInterface::CaptureDesktopJpeg", 2, "the desktop picture cannot be encoded: %s",
                      oImage.GetLastError());
        return false;
    }
    *ppImage = pBuffer;
    *pSize = iSize;
    return true;
}

bool ClientInterface::StopStreaming() {
    Client* oClient = g_oClient;
    StreamingClient* oStreaming = StreamingClient::g_oStreamingClient;
    if (!oClient || !oClient->GetController() || !oStreaming)
        return false;
    const bool bResult = oStreaming->StopStreaming();
    // Up to three seconds for the streaming thread to end; a thread that ends sooner ends the
    // wait.
    if (bResult)
        oStreaming->WaitForFinished(3000);
    return bResult;
}

bool ClientInterface::SendPrintPage(int iToUserId, int iPageNumber, int iTotalPages, int64_t lPageLength, const uint8_t* pPage) {
    if (!g_oClient)
        return false;
    if (lPageLength <= 0 || !pPage)
        return true;
    int iSlice = ClientBase::m_iMaxPackSize.load();
    if (iSlice <= 0)
        iSlice = SocketManager::DEFAULT_MAX_PACK_SIZE;
    char sExtra[128];
    const int iExtra = std::snprintf(sExtra, sizeof sExtra, "PageNumber=%d\rTotalPageNumber=%d\rPageLength=%ld", iPageNumber,
                                     iTotalPages, long(lPageLength));
    const uint16_t hFrom = uint16_t(ClientBase::m_iUserId.load());
    const int iSocket = ClientBase::m_iSocketIndex.load();
    for (int64_t lOffset = 0; lOffset < lPageLength; lOffset += iSlice) {
        const uint32_t lLength = uint32_t(std::min<int64_t>(iSlice, lPageLength - lOffset));
        // The extra text travels with its terminator, on the first slice only.
        const bool bFirst = lOffset == 0;
        MeetingOutbox::Send(
            PARTICIPANT_SEND_PRINT_PAGE_PARTICIPANT, iToUserId,
            bFirst ? std::optional<std::string_view>(std::string_view(sExtra, size_t(iExtra))) : std::nullopt,
            std::string_view(reinterpret_cast<const char*>(pPage + lOffset), lLength), hFrom, iSocket);
    }
    return true;
}
