#include "gui/VirtualGUI.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "facade/ClientInterface.h"
#include "facade/EmailInvitation.h"
#include "facade/GUIAnnotation.h"
#include "facade/GUIClientState.h"
#include "facade/GUIMeeting.h"
#include "facade/GUIPresence.h"
#include "facade/GUIRecorder.h"
#include "facade/GUITimer.h"
#include "facade/GUIUserPreference.h"
#include "facade/GUIVideo.h"
#include "facade/VAttendeeControlDialog.h"
#include "facade/VFileTransferDialog.h"
#include "facade/VJoinMeetingDialog.h"
#include "facade/VLoginDialog.h"
#include "facade/VMeetingTypeSelection.h"
#include "facade/VMessageHandler.h"
#include "facade/VPresenterControlDialog.h"
#include "facade/VPrintJobHandler.h"
#include "facade/VRemotePrinting.h"
#include "facade/VScheduledDialog.h"
#include "facade/VTextBuffer.h"
#include "gui/CameraFrame.h"
#include "gui/ChatRecord.h"
#include "gui/GUIConnectionInfo.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIHDVideo.h"
#include "gui/GUIMessage.h"
#include "gui/GUIViewer.h"
#include "gui/VGUIInterface.h"
#include "sharing/PCApplicationSharingMonitor.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/Utility.h"

VirtualGUI* VirtualGUI::m_oVirtualGUISingleton = nullptr;
std::atomic<bool> g_bLockWorkStation {false};

namespace {
// The value between two tags of a command text, cut to iMax bytes; empty when missing.
std::string TagText(const char* sText, const char* sOpen, const char* sClose, size_t iMax) {
    std::string sValue;
    if (!sText || !Utility::GetTagValue(sText, sOpen, sClose, sValue))
        return std::string();
    if (sValue.size() > iMax)
        sValue.resize(iMax);
    return sValue;
}

// A heap text of exactly iSize bytes holding a copy of sText (cut to fit), for the commands
// whose message carries a fixed-size block.
char* FixedBlock(const char* sText, size_t iSize) {
    char* pBlock = new char[iSize]();
    if (sText)
        std::strncpy(pBlock, sText, iSize - 1);
    return pBlock;
}

intptr_t AsValue(void* pArgument) {
    return reinterpret_cast<intptr_t>(pArgument);
}

intptr_t TextValue(const std::string& sText) {
    return reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str()));
}

// Commands whose whole work is one GUI message: with value 0, or with the argument (a plain
// number passed as the pointer value) as the value.
struct SimplePost {
    int iCommand;
    int iMessageId;
    bool bArgumentAsValue;
};
constexpr SimplePost SIMPLE_POSTS[] = {
    {5, 5080, false},  {6, 5081, false},  {16, 5096, false}, {17, 5089, false},
    {23, 5050, false}, {46, 5112, false}, {53, 5115, true},  {57, 5117, true},
    {59, 5103, true},  {60, 5104, true},  {61, 5129, false}, {66, 5141, false},
    {67, 5144, false}, {71, 5144, true},  {72, 5160, false},
};

template <class T>
void Destroy(T*& pObject) {
    delete pObject;
    pObject = nullptr;
}

// The layer lives until the process ends. Its threads wait on process-wide queues that static
// destruction tears down, so a layer still standing at exit is shut down first (this runs
// before the destructors of everything constructed before it was registered).
void ShutdownAtExit() {
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton)
        pGUI->Shutdown();
}

// Where ClientBase::ExecuteGUI sends the client's commands while the GUI layer exists.
void ExecuteThroughGUI(int iCommand, intptr_t pArgument) {
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->Execute(iCommand, reinterpret_cast<void*>(pArgument));
}
}  // namespace

VirtualGUI::VirtualGUI() {
    static std::once_flag uAtExitOnce;
    std::call_once(uAtExitOnce, [] { std::atexit(ShutdownAtExit); });
    m_oVirtualGUISingleton = this;
    m_iMyFrameHeight = 24;

    try {
        m_oClientInterface = new ClientInterface();
    } catch (...) {
        // The facade refuses to start (the live client without its dictionary): no half-built
        // layer stays reachable.
        m_oVirtualGUISingleton = nullptr;
        throw;
    }
    g_oClientInterface = m_oClientInterface;
    m_oClientInterface->m_oGUI = this;
    GUI::m_oGUI = this;
    ClientBase::m_pExecuteGUI = ExecuteThroughGUI;
    m_bExitRequested = false;
    m_bExitCalled = false;
    m_bExitDueToNoConnection = false;

    g_oGUIUserState = new GUIClientState;
    g_oGUIMeeting = new GUIMeeting;
    g_oGUIConnectionInfo = new GUIConnectionInfo;
    g_oGUIClientState = new GUIClientState;
    g_oGUIVideo = new GUIVideo;
    m_oGUIHDVideo = new GUIHDVideo;
    m_oGUIPresence = new GUIPresence;
    g_oGUIUserPreference = new GUIUserPreference;
    m_oGUIUserState = g_oGUIUserState;
    m_oGUIMeeting = g_oGUIMeeting;
    m_oGUIConnectionInfo = g_oGUIConnectionInfo;
    m_oGUIClientState = g_oGUIClientState;
    m_oGUIVideo = g_oGUIVideo;
    m_oGUIUserPreference = g_oGUIUserPreference;

    m_oLoginDialog = new VLoginDialog;
    m_oScheduledDialog = new VScheduledDialog;
    m_oMeetingTypeSelection = new VMeetingTypeSelection;
    m_oJoinMeetingDialog = new VJoinMeetingDialog;
    m_oPresenterControlDialog = new VPresenterControlDialog;
    m_oAttendeeControlDialog = new VAttendeeControlDialog;

    m_oFileTransferDialog = new VFileTransferDialog;
    g_bStopFileTransfer = false;
    m_oFileTransferDialog->m_bTimeCritical = false;
    m_oFileTransferDialog->StartThread();

    m_oGUIViewer = new GUIViewer;
    m_oTextBuffer = new VTextBuffer;

    m_oMessageHandler = new VMessageHandler;
    g_bStopGUIMessageHandler = false;
    m_oMessageHandler->m_bTimeCritical = false;
    m_oMessageHandler->StartThread();

    m_oApplicationSharingMonitor = new PCApplicationSharingMonitor;
    m_oGUIAnnotation = new GUIAnnotation;
    m_oGUIRecorder = new GUIRecorder;

    m_oPrintJobHandler = new VPrintJobHandler;
    g_bStopPrintJobHandler = false;
    m_oPrintJobHandler->m_bTimeCritical = false;
    m_oPrintJobHandler->StartThread();
    m_oRemotePrinting = new VRemotePrinting;
    m_oEmailInvitation = new EmailInvitation;
    m_oEmailInvitation->Start();

    m_oFrontEnd = nullptr;

    m_oGUITimer = new GUITimer;
    m_oGUITimer->Start();

    std::string sEntryPoint;
    m_iPreviousEntryMode =
        GUIEnvironment::ReadConfigure("PREVIOUS_ENTRY_POINT", sEntryPoint) &&
                sEntryPoint == "PREVIOUS_ENTRY_POINT_JOIN"
            ? 3
            : 0;

    m_oGUIRecorder->RecoverUnsavedRecord();
}

VirtualGUI::~VirtualGUI() {
    Shutdown();
}

void VirtualGUI::Shutdown() {
    if (m_bShutDown)
        return;
    m_bShutDown = true;

    // Producers first (the timer feeds file transfer), the message relay last so that what
    // the others posted on their way out is still delivered.
    if (m_oGUITimer)
        m_oGUITimer->Stop();
    if (m_oEmailInvitation)
        m_oEmailInvitation->Stop();
    if (m_oPrintJobHandler)
        m_oPrintJobHandler->Stop();
    if (m_oRemotePrinting)
        m_oRemotePrinting->Stop();
    if (m_oFileTransferDialog)
        m_oFileTransferDialog->Stop();
    if (m_oGUIRecorder)
        m_oGUIRecorder->Stop();
    if (m_oApplicationSharingMonitor)
        m_oApplicationSharingMonitor->Stop();
    if (m_oLoginDialog)
        m_oLoginDialog->Join();
    if (m_oJoinMeetingDialog)
        m_oJoinMeetingDialog->Join();
    if (m_oMessageHandler)
        m_oMessageHandler->Stop();

    Destroy(m_oGUITimer);
    Destroy(m_oEmailInvitation);
    Destroy(m_oRemotePrinting);
    Destroy(m_oPrintJobHandler);
    Destroy(m_oGUIRecorder);
    Destroy(m_oGUIAnnotation);
    Destroy(m_oApplicationSharingMonitor);
    Destroy(m_oMessageHandler);
    Destroy(m_oTextBuffer);
    Destroy(m_oGUIViewer);
    Destroy(m_oFileTransferDialog);
    Destroy(m_oAttendeeControlDialog);
    Destroy(m_oPresenterControlDialog);
    Destroy(m_oJoinMeetingDialog);
    Destroy(m_oMeetingTypeSelection);
    Destroy(m_oScheduledDialog);
    Destroy(m_oLoginDialog);
    Destroy(m_oGUIPresence);
    Destroy(m_oGUIHDVideo);
    // The published ones: the global goes with the member.
    Destroy(m_oGUIUserPreference);
    g_oGUIUserPreference = nullptr;
    Destroy(m_oGUIVideo);
    g_oGUIVideo = nullptr;
    Destroy(m_oGUIClientState);
    g_oGUIClientState = nullptr;
    Destroy(m_oGUIConnectionInfo);
    g_oGUIConnectionInfo = nullptr;
    Destroy(m_oGUIMeeting);
    g_oGUIMeeting = nullptr;
    Destroy(m_oGUIUserState);
    g_oGUIUserState = nullptr;

    if (GUI::m_oGUI == this) {
        GUI::m_oGUI = nullptr;
        ClientBase::m_pExecuteGUI = nullptr;
    }
    if (m_oClientInterface) {
        if (g_oClientInterface == m_oClientInterface)
            g_oClientInterface = nullptr;
        delete m_oClientInterface;
        m_oClientInterface = nullptr;
    }
    m_oFrontEnd = nullptr;
    if (m_oVirtualGUISingleton == this)
        m_oVirtualGUISingleton = nullptr;

    // A later GUI layer starts its threads again.
    g_bStopGUIMessageHandler = false;
    g_bStopFileTransfer = false;
    g_bStopPrintJobHandler = false;
    g_bStopEmailInvitation = false;
    g_bStopRemotePrinting = false;
}

void VirtualGUI::RegisterFrontEnd(VGUIInterface* pFrontEnd) {
    {
        std::lock_guard<CriticalSection> lock(m_uFrontEndLock);
        m_oFrontEnd = pFrontEnd;
    }
    // Held messages go out as soon as a front end is there.
    if (pFrontEnd)
        g_oGUIMessageQueue.Signal();
}

void VirtualGUI::PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    ::PostGUIMessage(iMessageId, iValue, pData);
}

bool VirtualGUI::IsStreamingActive() {
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    return v.m_iJoinMeetingType == 5 && (v.m_iUserType & 0x01) != 0;
}

void VirtualGUI::ReportClientStatusToService() {
    // Not supported on Linux: there is no service mode to report to.
}

bool VirtualGUI::DeleteFolder(const std::string& sFolder) {
    struct stat st {};
    if (sFolder.empty() || lstat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (rmdir(sFolder.c_str()) == 0)
        return true;
    if (errno != ENOTEMPTY && errno != EEXIST)
        return false;
    DIR* pDir = opendir(sFolder.c_str());
    if (!pDir)
        return false;
    bool bOk = true;
    while (dirent* pEntry = readdir(pDir)) {
        std::string sName = pEntry->d_name;
        if (sName == "." || sName == "..")
            continue;
        std::string sPath = sFolder + "/" + sName;
        struct stat stEntry {};
        if (lstat(sPath.c_str(), &stEntry) != 0)
            continue;
        // A link is removed as a name; what it points to is never touched.
        if (S_ISDIR(stEntry.st_mode)) {
            if (!DeleteFolder(sPath)) {
                bOk = false;
                break;
            }
        } else if (unlink(sPath.c_str()) != 0) {
            bOk = false;
            break;
        }
    }
    closedir(pDir);
    if (!bOk)
        return false;
    return rmdir(sFolder.c_str()) == 0;
}

bool VirtualGUI::UpdateParticipantList() {
    ::PostGUIMessage(5063, 0, nullptr);
    Participant uMe;
    if (m_oGUIMeeting && m_oGUIMeeting->GetMyParticipant(uMe)) {
        // Handing the record to the application-sharing engine comes with screen sharing.
        if ((uMe.m_iUserType & USER_TYPE_PRESENTER) == 0 && m_oGUIAnnotation &&
            m_oGUIAnnotation->IsActive())
            m_oGUIAnnotation->DoCommand(0);
    }
    return true;
}

bool VirtualGUI::DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) {
    auto* pRecord = new ChatRecord;
    pRecord->m_sSenderName = sSender ? sSender : "";
    pRecord->m_iUserId = iUserId;
    pRecord->m_iValue = iValue;
    pRecord->m_sMessage = sMessage ? sMessage : "";
    ::PostGUIMessage(5111, reinterpret_cast<intptr_t>(pRecord), nullptr);
    if (m_oGUIMeeting && m_oGUIMeeting->IsShortListRefreshNeeded(iUserId))
        UpdateParticipantList();
    delete[] sSender;
    delete[] sMessage;
    return true;
}

void VirtualGUI::Exit(const char* sMessage, bool bExitDueToNoConnection) {
    const char* sFlag = bExitDueToNoConnection ? "true" : "false";
    if (sMessage)
        LOG_WRITE("VirtualGUI::Exit", 0, "exit message: %s, bExitDueToNoConnection = %s", sMessage, sFlag);
    else
        LOG_WRITE("VirtualGUI::Exit", 0, "bExitDueToNoConnection = %s", sFlag);
    m_bExitCalled = true;
    m_bExitDueToNoConnection = bExitDueToNoConnection;
    if (!sMessage) {
        ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
        return;
    }
    m_bExitRequested = true;
    if (m_oGUIRecorder) {
        m_oGUIRecorder->SetNotifyWhenSaved(false);
        if (m_oGUIRecorder->IsRecording()) {
            m_oGUIRecorder->SetNotifyWhenSaved(true);
            ::PostGUIMessage(5086, 1, nullptr);
            return;
        }
    }
    // The streaming client (and its stop) comes with the live client; it is never streaming
    // here.
    std::string sText = std::string("<__Message__>") + sMessage +
                        "</__Message__><__ExitDueToNoConnection__>" +
                        (bExitDueToNoConnection ? "Y" : "N") + "</__ExitDueToNoConnection__>";
    ::PostGUIMessage(5084, TextValue(sText), nullptr);
}

void VirtualGUI::ExitSequence() {
    if (m_oGUIRecorder) {
        m_oGUIRecorder->SetNotifyWhenSaved(false);
        if (m_oGUIRecorder->IsRecording()) {
            m_oGUIRecorder->SetNotifyWhenSaved(true);
            ::PostGUIMessage(5086, 1, nullptr);
            return;
        }
    }
    ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
}

bool VirtualGUI::AskChoice(int iKind, int* pAnswer, bool bFailOnOther) {
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    int iAnswer = pFrontEnd ? pFrontEnd->AskChoice(iKind) : 0;
    int iMapped = iAnswer == 0 ? 1 : iAnswer == 1 ? 2 : 0;
    if (pAnswer)
        *pAnswer = iMapped;
    return iMapped != 0 || !bFailOnOther;
}

void VirtualGUI::PostAlert(const std::string& sHeader, const std::string& sContent,
                           const std::string& sTail) {
    std::string sText = "<HEADER>" + sHeader + "</HEADER><CONTENT>" + sContent + "</CONTENT>" + sTail;
    ::PostGUIMessage(5077, TextValue(sText), nullptr);
}

void VirtualGUI::FillClientState(uint8_t* pRecord) {
    pRecord[0] = m_oClientInterface ? GUIEnvironment::GetClientValues().m_bRunService : 0;
    pRecord[1] = Utility::IsUserAdmin() ? 1 : 0;
    char sName[512] = {};
    if (gethostname(sName, sizeof(sName) - 1) == 0)
        std::memcpy(pRecord + 524, sName, sizeof(sName));
    pRecord[1036] = Utility::IsVistaOrLater() ? 1 : 0;
    int32_t iMonitors = GUIEnvironment::GetClientValues().m_iNumberOfMonitor;
    std::memcpy(pRecord + 1040, &iMonitors, sizeof(iMonitors));
    // No remote-session notion on Linux.
    pRecord[1044] = 0;
}

void VirtualGUI::SaveScheduledMeeting(const uint8_t* pRecord) {
    bool bA = pRecord[0] != 0;
    bool bB = pRecord[1] != 0;
    if (bB) {
        ServiceCacheInfo uInfo;
        if (m_oGUIMeeting)
            m_oGUIMeeting->GetServiceCacheInfo(false, uInfo);
        ::PostGUIMessage(5094, bA ? 1 : 0, reinterpret_cast<char*>(1));
        // Not supported on Linux: resetting the system's automatic log-on (kept anyway when
        // the user preset it).
        return;
    }
    if (!bA)
        return;
    // Saving the current meeting as a scheduled one goes to the account server through the
    // facade and comes with the live client.
    LOG_WRITE("VirtualGUI::Execute", 2, "scheduled-meeting save needs the account server");
}

void VirtualGUI::RemoteAccessRequest(const char* sText) {
    std::string sComputer = TagText(sText, "<__ComputerName__>", "</__ComputerName__>", 511);
    std::string sText1 = GUIEnvironment::Translate("VORIZ.MainWindow::Execute.RequestToMessagePopup");
    std::string sCaption = GUIEnvironment::Translate("VORIZ.MainWindow::Execute.RequestToMessageHeader");
    LOG_WRITE("VirtualGUI::Execute", 0, "remote-access request from %s: %s", sComputer.c_str(),
              sText1.c_str());
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    int iAnswer = pFrontEnd ? pFrontEnd->ShowMessageBox(sCaption.c_str(), sText1.c_str(),
                                                        VGUIInterface::MESSAGE_BOX_QUESTION)
                            : VGUIInterface::MESSAGE_BOX_NO;
    // The answer goes to the meeting through the facade with the live client. The password
    // in the request is never logged.
    LOG_WRITE("VirtualGUI::Execute", 0, "remote access %s",
              iAnswer == VGUIInterface::MESSAGE_BOX_YES ? "allowed" : "refused");
}

bool VirtualGUI::AudioCommand(int iCommand, const char* sText) {
    if (m_oGUIClientState && m_oGUIClientState->IsAudioControlDisabled())
        return true;
    if (iCommand == 37 || iCommand == 39) {
        std::string sMessage = TagText(sText, "<__Message__>", "</__Message__>", 1023);
        std::string sHeader = TagText(sText, "<__MessageHeader__>", "</__MessageHeader__>", 1023);
        if (!sMessage.empty()) {
            std::string sTail;
            if (iCommand == 37) {
                std::string sType = TagText(sText, "<TYPE>", "</TYPE>", 511);
                std::string sPosition = TagText(sText, "<POSITION>", "</POSITION>", 511);
                sTail = "<TYPE>" + sType + "</TYPE><POSITION>" + sPosition + "</POSITION>";
            }
            PostAlert(sHeader, sMessage, sTail);
        }
    }
    GUIClientState uState;
    switch (iCommand) {
    case 37:
        LOG_WRITE("VirtualGUI::Execute", 0, "SET_AUDIO_MODE, User ID: %d, User Name: %s, iAudioMode = %d,",
                  uState.GetUserId(), uState.GetUserName().c_str(), uState.GetAudioMode());
        ::PostGUIMessage(5100, 0, nullptr);
        // Push to talk is switched off through the facade's audio with the live client.
        break;
    case 38:
        LOG_WRITE("VirtualGUI::Execute", 0, "SET_SPEAKER_STATUS, iSpeakerStatus = %d",
                  uState.GetSpeakerStatus());
        ::PostGUIMessage(5098, 0, nullptr);
        break;
    default:
        LOG_WRITE("VirtualGUI::Execute", 0, "UPDATE_AUDIO_STATUS, User ID: %d, iAudioStatus = %d",
                  uState.GetUserId(), uState.GetAudioStatus());
        ::PostGUIMessage(5097, 0, nullptr);
        break;
    }
    return true;
}

void VirtualGUI::DisplayRemoteSystemInformation(char* sText, bool bMobile) {
    if (m_oGUIMeeting)
        m_oGUIMeeting->ParseRemoteSystemInformation(sText);
    else
        delete[] sText;
    if (bMobile) {
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI is called");
        ::PostGUIMessage(VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI, 0, nullptr);
    } else {
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI is called");
        ::PostGUIMessage(VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI, 0, nullptr);
    }
}

bool VirtualGUI::Execute(int iCommand, void* pArgument) {
    for (const SimplePost& uPost : SIMPLE_POSTS) {
        if (uPost.iCommand == iCommand) {
            ::PostGUIMessage(uPost.iMessageId, uPost.bArgumentAsValue ? AsValue(pArgument) : 0, nullptr);
            return true;
        }
    }
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    const char* sText = static_cast<const char*>(pArgument);
    switch (iCommand) {
    case 0:
        if (m_oPresenterControlDialog)
            m_oPresenterControlDialog->SetPaused(true);
        LOG_WRITE("VirtualGUI::Execute", 0, "PAUSE_BUTTON_ON");
        ::PostGUIMessage(5078, 0, nullptr);
        return true;
    case 1:
        if (m_oPresenterControlDialog)
            m_oPresenterControlDialog->SetPaused(false);
        LOG_WRITE("VirtualGUI::Execute", 0, "SHARE_BUTTON_ON");
        ::PostGUIMessage(5079, 0, nullptr);
        return true;
    case 2:
        ::PostGUIMessage(VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog,
                         reinterpret_cast<intptr_t>(FixedBlock(sText, 512)), nullptr);
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "ASSIGNED_TO_BE_PRESENTER, VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog");
        return true;
    case 3:
        if (pArgument) {
            std::string sImageQuality = std::to_string(*static_cast<int*>(pArgument));
            GUIEnvironment::WriteConfigure("GUI_IMAGE_QUALITY", sImageQuality);
            LOG_WRITE("VirtualGUI::Execute", 0, "SET_COLOR_LEVEL : sImageQuality = %s",
                      sImageQuality.c_str());
        }
        return true;
    case 4:
        ::PostGUIMessage(5133, reinterpret_cast<intptr_t>(FixedBlock(sText, 1024)), nullptr);
        return true;
    case 7: {
        if (pFrontEnd && !pFrontEnd->IsChoiceAvailable())
            return false;
        int iAnswer = 1;
        if (!GUIEnvironment::GetClientValues().m_bPresetChoice)
            AskChoice(1, &iAnswer, false);
        if (pArgument)
            *static_cast<int*>(pArgument) = iAnswer;
        if (m_oGUIMeeting)
            m_oGUIMeeting->SetFrontEndChoice(iAnswer);
        return true;
    }
    case 8:
        ::PostGUIMessage(5077, reinterpret_cast<intptr_t>(CopyGUIText(sText)), nullptr);
        return true;
    case 9:
    case 20:
    case 25:
        return true;
    case 10:
        // Not supported on Linux: handing an address or file to the desktop's opener. The
        // address comes from the server and is not opened unchecked; the exit goes on.
        LOG_WRITE("VirtualGUI::Execute", 2, "not opened: %s", sText ? sText : "");
        ExitSequence();
        return true;
    case 11:
        // Rebooting the computer belongs to the service mode, which Linux does not have.
        LOG_WRITE("VirtualGUI::Execute", 2, "FORCE_REBOOT is not supported");
        return true;
    case 12:
        if (GUIEnvironment::GetClientValues().m_bRunService)
            return false;
        // No service to start on Linux: the remote-printing thread takes over.
        if (m_oRemotePrinting)
            m_oRemotePrinting->Start();
        return false;
    case 13: {
        if (sText && std::strstr(sText, "<CONTENT>")) {
            ::PostGUIMessage(5077, reinterpret_cast<intptr_t>(CopyGUIText(sText)), nullptr);
        } else {
            std::string sWrapped = std::string("<CONTENT>") + (sText ? sText : "") + "</CONTENT>";
            ::PostGUIMessage(5077, TextValue(sWrapped), nullptr);
        }
        return true;
    }
    case 14:
        LOG_WRITE("VirtualGUI::Execute", 0, "g_bLockWorkStation = true");
        g_bLockWorkStation = true;
        ExitSequence();
        return true;
    case 15:
        ::PostGUIMessage(5095, (pArgument && *static_cast<bool*>(pArgument)) ? 1 : 0, nullptr);
        return true;
    case 18:
        if (pArgument)
            FillClientState(static_cast<uint8_t*>(pArgument));
        return true;
    case 19:
        ::PostGUIMessage(5090, (pArgument && *static_cast<bool*>(pArgument)) ? 1 : 0, nullptr);
        return true;
    case 21:
        return AskChoice(0, static_cast<int*>(pArgument), true);
    case 22:
        // Not supported on Linux: the system's information beep.
        return true;
    case 26:
        ::PostGUIMessage(VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI, 0, static_cast<char*>(pArgument));
        return true;
    case 27:
        ::PostGUIMessage(5091, (sText && std::strcmp(sText, "Y") == 0) ? 1 : 0, nullptr);
        return true;
    case 28:
        // Selecting a monitor to share comes with screen sharing.
        return true;
    case 29:
        if (m_oGUIMeeting)
            m_oGUIMeeting->SetScheduleEditFlag(true);
        ::PostGUIMessage(5093, 0, nullptr);
        return true;
    case 30:
    case 31:
        if (pArgument)
            SaveScheduledMeeting(static_cast<const uint8_t*>(pArgument));
        return true;
    case 32:
        RemoteAccessRequest(sText);
        return true;
    case 33:
        if (m_oGUIAnnotation && m_oGUIAnnotation->IsActive())
            ::PostGUIMessage(5087, 0, nullptr);
        return true;
    case 34:
        ::PostGUIMessage(5085, pArgument ? *static_cast<int*>(pArgument) : 0, nullptr);
        return true;
    case 35:
        PostAlert(m_oGUIConnectionInfo ? m_oGUIConnectionInfo->GetClientName() : std::string(),
                  GUIEnvironment::Translate("VORIZ.*.FileOverwriteAlert"));
        return true;
    case 36: {
        // Two 32-bit words: the first is the value, the second the data.
        intptr_t iFirst = 0, iSecond = 0;
        if (pArgument) {
            const int32_t* pWords = static_cast<const int32_t*>(pArgument);
            iFirst = pWords[0];
            iSecond = pWords[1];
        }
        ::PostGUIMessage(5088, iFirst, reinterpret_cast<char*>(iSecond));
        return true;
    }
    case 37:
    case 38:
    case 39:
        return AudioCommand(iCommand, sText);
    case 40:
        // The meeting panel is shown through the facade with the live client.
        if (m_oGUIUserPreference)
            m_oGUIUserPreference->m_bDisplayMeetingPanel = true;
        return true;
    case 41: {
        std::string sMessage = TagText(sText, "<__Message__>", "</__Message__>", 1023);
        std::string sHeader = TagText(sText, "<__MessageHeader__>", "</__MessageHeader__>", 1023);
        return pFrontEnd ? pFrontEnd->ShowMessage(sHeader.c_str(), sMessage.c_str()) : true;
    }
    case 42:
        // The streaming client is told too while streaming; it comes with the live client.
        if (m_oGUIViewer)
            m_oGUIViewer->SetViewerSizes(static_cast<const ViewerSizes*>(pArgument));
        return true;
    case 43:
        if (m_oGUIViewer) {
            if (GUIEnvironment::GetClientValues().m_iMeetingType == 2 && m_oGUIMeeting)
                m_oGUIViewer->PostViewerText(m_oGUIMeeting->GetComputerName().c_str());
            else
                m_oGUIViewer->PostViewerText(sText);
        }
        return true;
    case 44: {
        if (m_oGUIViewer)
            m_oGUIViewer->AttachViewerWindow(AsValue(pArgument));
        bool bAllowed = GUIEnvironment::GetClientValues().m_bAnnotationAllowed;
        ::PostGUIMessage(bAllowed ? ClientController_ALLOW_ANNOTATION_PhysicalGUI
                                  : ClientController_DISABLE_ANNOTATION_PhysicalGUI,
                         0, nullptr);
        return true;
    }
    case 45:
        if (m_oGUIViewer)
            m_oGUIViewer->DetachViewerWindow(0);
        return true;
    case 47:
        LOG_WRITE("VirtualGUI::Execute", 0, "HOST_MEETING_ON is called");
        ::PostGUIMessage(5113, AsValue(pArgument), nullptr);
        // Automatic recording is a live-client setting, off here.
        return true;
    case 48:
        LOG_WRITE("VirtualGUI::Execute", 0, "ATTENDEE_MEETING_ON is called");
        ::PostGUIMessage(5114, AsValue(pArgument), nullptr);
        return true;
    case 49:
        return pFrontEnd ? pFrontEnd->NotifyWindowThreadStarting(static_cast<int>(AsValue(pArgument)))
                         : true;
    case 50:
        return pFrontEnd ? pFrontEnd->ConfirmLockAndClose() : true;
    case 51:
        return pFrontEnd ? pFrontEnd->ConfirmForceReboot() : true;
    case 52:
        if (m_oGUIVideo)
            m_oGUIVideo->WebCamStatusCallback(static_cast<int>(AsValue(pArgument)));
        return true;
    case 54:
        LOG_WRITE("VirtualGUI::Execute", 0, "START_RECORD_SAVING is called");
        if (m_oGUIRecorder)
            m_oGUIRecorder->StartSaving();
        return true;
    case 55:
    case 73:
        DisplayRemoteSystemInformation(static_cast<char*>(pArgument), iCommand == 73);
        return true;
    case 56:
        return pFrontEnd ? pFrontEnd->NotifyInputDesktopFailure() : true;
    case 58:
        if (m_oGUIMeeting)
            m_oGUIMeeting->SetChangedFlag();
        return true;
    case 62:
        // The streaming client is told first while streaming; it comes with the live client.
        if (pFrontEnd)
            pFrontEnd->UpdateDisplayFormat();
        ::PostGUIMessage(VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI, 0, nullptr);
        return true;
    case 63: {
        auto* pFrame = static_cast<CameraFrame*>(pArgument);
        if (!pFrame)
            return true;
        if (pFrontEnd)
            pFrontEnd->DrawCameraFrame(pFrame);
        if (m_oGUIHDVideo)
            m_oGUIHDVideo->QueuePendingCameraFrame(pFrame);
        else
            delete pFrame;
        return true;
    }
    case 64:
        if (m_oGUIHDVideo && m_oGUIUserState)
            m_oGUIHDVideo->SelectSpotlightCamera(m_oGUIUserState->GetUserId());
        return true;
    case 65:
        if (m_oGUIHDVideo)
            m_oGUIHDVideo->PostToViewerWindow(static_cast<CameraFrame*>(pArgument));
        else
            delete static_cast<CameraFrame*>(pArgument);
        return true;
    case 68:
        if (pFrontEnd)
            pFrontEnd->ForwardCommand68(pArgument);
        return true;
    case 69:
        if (pFrontEnd)
            pFrontEnd->ForwardCommand69(pArgument);
        return true;
    case 70:
        // The contact list is fetched from the account server with the live client.
        return true;
    default:
        // 24 and everything above 73. The argument's type is unknown here: only whether one
        // was given is logged, never its bytes.
        if (pArgument)
            LOG_WRITE("VirtualGUI::Execute", 2, "Unhandled command = %d with parameter %p", iCommand,
                      pArgument);
        else
            LOG_WRITE("VirtualGUI::Execute", 2, "Unhandled command = %d with NULL parameter", iCommand);
        return true;
    }
}

bool VirtualGUI::ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                                    int64_t iZipFileSize, const char* sFileName,
                                    const char* sSaveDirectory, void*) {
    if (m_oFileTransferDialog)
        m_oFileTransferDialog->ReceiveFileMessage(iFromUserId, iFileId, iOriginalSize, iZipFileSize,
                                                  sFileName, sSaveDirectory);
    return true;
}

bool VirtualGUI::ReceiveRespondSendFile(int iToUserId, int iFileId, void*) {
    return m_oFileTransferDialog ? m_oFileTransferDialog->ReceiveRespondSendFile(iToUserId, iFileId)
                                 : true;
}

bool VirtualGUI::ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName,
                                   int64_t iFileLength, int iNumberOfBlock, void*) {
    return m_oFileTransferDialog ? m_oFileTransferDialog->ReceiveFileHeader(
                                       iFromUserId, iFileId, sFileName, iFileLength, iNumberOfBlock)
                                 : true;
}

bool VirtualGUI::ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName,
                                         int iBlockId, void*) {
    return m_oFileTransferDialog ? m_oFileTransferDialog->ReceiveFileBlockRequest(
                                       iToUserId, iFileId, sFileName, iBlockId)
                                 : true;
}

bool VirtualGUI::ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName, int iBlockId,
                                  int iBlockLength, const uint8_t* pBlock, void*) {
    return m_oFileTransferDialog ? m_oFileTransferDialog->ReceiveFileBlock(
                                       iFromUserId, iFileId, sFileName, iBlockId, iBlockLength, pBlock)
                                 : true;
}

void VirtualGUI::ReturnDirectoryContent(const char* sPath, const DirectoryEntryList& vEntries) {
    if (m_oFileTransferDialog)
        m_oFileTransferDialog->ReturnDirectoryContent(sPath, vEntries);
}

void VirtualGUI::RequestSendFile(const char* sDirectory, const DirectoryEntryList& vEntries,
                                 int iFromUserId) {
    if (m_oFileTransferDialog)
        m_oFileTransferDialog->RequestSendFile(sDirectory, vEntries, iFromUserId);
}

void VirtualGUI::RespondSendFile(const char* sSaveDirectory, int iFromUserId, bool bAccept) {
    if (m_oFileTransferDialog)
        m_oFileTransferDialog->RespondSendFile(sSaveDirectory, iFromUserId, bAccept);
}

void VirtualGUI::AttendeeRejected(bool bRejected) {
    m_bExitRequested = bRejected;
}

void VirtualGUI::RespondPolling(int iUserId, const char* sText) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->RespondPolling(iUserId, sText);
}

void VirtualGUI::RequestPolling(int iUserId, const char* sText) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->RequestPolling(iUserId, sText);
}

void VirtualGUI::PublishPolling(int iUserId, const char* sText) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->PublishPolling(iUserId, sText);
}

void VirtualGUI::StopPublishingPolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->StopPublishingPolling(iUserId);
}

void VirtualGUI::ClosePolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->ClosePolling(iUserId);
}

void VirtualGUI::ExitPolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->ExitPolling(iUserId);
}

void VirtualGUI::AudioDeviceVolumeMeasurement(int iLevel) {
    ::PostGUIMessage(5067, 0, reinterpret_cast<char*>(static_cast<intptr_t>(iLevel)));
}

void VirtualGUI::ParticipantVolumeMeasurement(int iLevel) {
    ::PostGUIMessage(5068, 0, reinterpret_cast<char*>(static_cast<intptr_t>(iLevel)));
}

void VirtualGUI::UpdateSpeakerList(std::string sSpeakers) {
    if (m_oGUIMeeting)
        m_oGUIMeeting->SetStatusText(sSpeakers);
    ::PostGUIMessage(5066, 0, nullptr);
}

void VirtualGUI::AudioDeviceVolumeControlValue(const AudioDeviceControl& uControl, bool bFlag,
                                               char* pData) {
    auto* pCopy = new AudioDeviceControl(uControl);
    ::PostGUIMessage(bFlag ? 5069 : 5070, reinterpret_cast<intptr_t>(pCopy), pData);
}
