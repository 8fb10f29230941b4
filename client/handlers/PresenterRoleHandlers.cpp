#include "client/handlers/PresenterRoleHandlers.h"

#include <cstring>
#include <ctime>
#include <string>

#include "client/handlers/ControllerServices.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MeetingCommandTable.h"
#include "client/handlers/SharingHandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "gui/MeetingPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/ServiceCacheInfo.h"
#include "support/TraceBits.h"
#include "support/Translator.h"

using namespace MeetingCommand;

namespace {

using S = SharingHandlerSupport;
using H = HandlerSupport;

// The user-type bit of a presenter that gives control to every viewer.
constexpr int USER_TYPE_CONTROL_TO_ALL = 0x20;
constexpr int PRESENTER_SCREEN_PACKET_CONSUMER_TAG = 16;
constexpr int VIDEO_PRESENTER_CHANGED = 11;
constexpr int VIDEO_PARTICIPANT_GONE = 2403;
// The size of the machine record that GUI::Execute FILL_CLIENT_STATE fills, and its fields.
constexpr size_t MACHINE_RECORD_SIZE = 2048;
constexpr size_t MACHINE_RUN_AS_SERVICE = 0;
constexpr size_t MACHINE_IS_ADMIN = 1;
constexpr size_t MACHINE_NAME = 524;
constexpr size_t MACHINE_NAME_SIZE = 512;
constexpr size_t MACHINE_IS_VISTA = 1036;
constexpr size_t MACHINE_MONITOR_COUNT = 1040;
constexpr size_t MACHINE_IS_RDP = 1044;

std::string MyUid() { return ClientBase::m_sUserUid.Get(); }

void ClearUserType(int iBits) { ClientBase::m_iUserType &= ~iBits; }
void SetUserType(int iBits) { ClientBase::m_iUserType |= iBits; }

SharingProcessor* Presenter(ControllerServices& c) { return c.GetPresenterProcessor(); }
SharingProcessor* Viewer(ControllerServices& c) { return c.GetViewerProcessor(); }

void StopPresenter(ControllerServices& c) {
    if (S::PresenterRunning(c))
        Presenter(c)->StartToOperate(false, -1);
}

void StopViewer(ControllerServices& c) {
    if (S::ViewerRunning(c))
        Viewer(c)->StartToOperate(false, -1);
}

// A participant's 10 and 47 name the sender itself by uid; the handlers take the sender's own
// record, and a text naming another uid is only logged.
void WarnOfAnotherUid(const MeetingPacket& o, const char* sName) {
    const std::string sNamed = S::Text(S::Parse(o), "UserUid");
    if (sNamed.empty())
        return;
    std::string sSender;
    Participant p;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (o.m_hFromUserId == ClientBase::m_iUserId)
        sSender = MyUid();
    else if (oGlobal && oGlobal->GetParticipant(o.m_hFromUserId, p))
        sSender.assign(p.m_sUserUid, strnlen(p.m_sUserUid, sizeof(p.m_sUserUid)));
    if (sNamed != sSender)
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "%s from m_hFromUserId = %d names another participant's uid: taken as the sender's own", sName,
                  int(o.m_hFromUserId));
}

void QueueVideoItem(int iType, int iArgument) {
    VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue.load();
    if (!oQueue)
        return;
    OwnedVMediaPacket oItem(new VMediaPacket);
    oItem->m_iVCommand = iType;
    oItem->m_iArgument = iArgument;
    oQueue->Push(std::move(oItem));
}

}  // namespace

// Presenting starts here, after 11 and 37 and on the GUI's 52: the presenter processor's
// settings, then the GUI, the meeting panel and the recorder.
void PresenterRoleHandlers::StartPresenting(ControllerServices& c, bool bShowViewer, bool bRedrawCameras) {
    SharingProcessor* oPresenter = Presenter(c);
    if (oPresenter) {
        oPresenter->ShowViewer(bShowViewer);
        oPresenter->SetSharedMonitor(ClientBase::m_iSharedMonitor);
        oPresenter->SetSharedWindow(ClientBase::m_hSharedWindow);
        oPresenter->StartToOperate(true, ClientBase::m_iUserId);
    }
    S::Execute(GUICommand::SELECT_SPOTLIGHT, nullptr);
    if (bRedrawCameras)
        S::Execute(GUICommand::CAMERA_DISPLAY_CHANGED, nullptr);
    S::Post(ClientController_START_TO_PRESENT_PhysicalGUI, 0, nullptr);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "ClientController_START_TO_PRESENT_PhysicalGUI");
    const int iType = ClientBase::m_iUserType;
    const bool bPanel = ClientBase::m_iMeetingType == 2 ||
                        (ClientBase::m_iMeetingType == 1 && (iType & USER_TYPE_SUPPORTEE)) ||
                        ClientBase::m_bDisplayMeetingControlPanel;
    if (oPresenter)
        oPresenter->SetDisplayMeetingPanel(bPanel);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "Presenter thread is created");
    if (ClientBase::m_bRecordingOn && oPresenter)
        oPresenter->NotifyRecorderStart();
}

namespace {

// ---- Presenter assignment and control rights ---------------------------------------------

void AssignNewPresenter(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (ClientBase::m_iPendingPresenterAssignment != 0)
        return;  // one request at a time: this one is dropped
    ClientBase::m_iPendingPresenterAssignment = 1;
    if (MeetingPacketQueue* oQueue = ClientState::g_oHelperThreadQueue.load())
        oQueue->Push(std::move(oPacket));
}

void ChangePresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    if (S::PresenterRunning(c)) {
        StopPresenter(c);
        ClearUserType(USER_TYPE_PRESENTER);
        ClientBase::m_hSharedWindow = 0;
        ClientBase::m_bSharingPaused = false;
        MeetingOutbox::Send(PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, o.m_hFromUserId);
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                  "PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), int(o.m_hFromUserId));
        QueueVideoItem(VIDEO_PRESENTER_CHANGED, 0);
        if (S::PushToTalkForced() && ClientBase::m_iAudioMode != 3)
            S::SetAudioMode(2);
    }
    if (S::ViewerRunning(c)) {
        StopViewer(c);
        ClearUserType(USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
    }
    // The new presenter is the participant that sent 10: a peer's text names itself, and the
    // record of another uid would stay marked presenter while the sender takes the role.
    const int iNewPresenter = o.m_hFromUserId;
    WarnOfAnotherUid(o, "PARTICIPANT_CHANGE_PRESENTER_ALL");
    if (iNewPresenter != ClientBase::m_iUserId && ClientBase::m_iMeetingType == 4) {
        SetUserType(USER_TYPE_VIEWER);
        ClearUserType(USER_TYPE_PRESENTER);
    }
    const int iType = ClientBase::m_iUserType;
    S::RewriteParticipants([&](Participant& p) {
        if (p.m_bIsMe)
            p.m_iUserType = iType;
        else if (p.m_iUserId == iNewPresenter)
            p.m_iUserType &= ~(USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
        else
            p.m_iUserType &= ~(USER_TYPE_PRESENTER | USER_TYPE_CONTROLLER);
    });
    ControllerServices::UpdateGUIParticipantList(nullptr);
    ClientBase::m_bAnnotationAllowed = false;
    ClientBase::m_bAnnotationStarted = false;
    S::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI, 0, nullptr);
}

void CurrentPresenterExited(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    StopViewer(c);
    SetUserType(USER_TYPE_PRESENTER);
    ClearUserType(USER_TYPE_VIEWER);
    if (ClientBase::m_iAudioMode == 2)
        S::SetAudioMode(0);
    if (S::PresenterRunning(c)) {
        StopPresenter(c);
        ClearUserType(USER_TYPE_PRESENTER);
    }
    if (!S::PresenterRunning(c)) {
        const int iType = ClientBase::m_iUserType;
        const bool bSupportee = (iType & USER_TYPE_SUPPORTEE) != 0;
        const bool bAllControl = bSupportee ? ClientBase::m_iSupporterControlLevel == 1 : ClientBase::m_iMeetingType == 2;
        if (bAllControl)
            SetUserType(USER_TYPE_CONTROL_TO_ALL);
        else
            ClearUserType(USER_TYPE_CONTROL_TO_ALL);
        SetUserType(USER_TYPE_PRESENTER);
        ClearUserType(USER_TYPE_VIEWER);
        PresenterRoleHandlers::StartPresenting(c, ClientBase::m_bShowViewer, true);
    }
    const int iType = ClientBase::m_iUserType;
    S::RewriteParticipants([&](Participant& p) {
        if (p.m_bIsMe)
            p.m_iUserType = iType;
        else
            p.m_iUserType &= ~(USER_TYPE_PRESENTER | USER_TYPE_CONTROLLER);
    });
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "Before call UpdateGUIParticipantList()");
    ControllerServices::UpdateGUIParticipantList(nullptr);
}

void RejectPresenterAssignment(ControllerServices&, OwnedMeetingPacket& oPacket) { H::LogEntry(*oPacket); }

void AssignController(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    const bool bAll = o.m_iCommand == PRESENTER_ASSIGN_CONTROLLER_ALL;
    if (!PresenterRoleHandlers::IsControlGrantSender(o.m_hFromUserId)) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "%s from m_hFromUserId = %d, who is neither the presenter nor the host: dropped",
                  MeetingCommandTable::Name(o.m_iCommand), int(o.m_hFromUserId));
        return;
    }
    S::Values m = S::Parse(o);
    const std::string sUid = S::Text(m, "UserUid");
    const bool bEnable = S::Text(m, "Enable") == "true";
    const bool bMe = !sUid.empty() && sUid == MyUid();
    const int iOld = ClientBase::m_iUserType;
    if (S::ViewerRunning(c)) {
        SharingProcessor* oViewer = Viewer(c);
        if (bEnable && (bAll || bMe)) {
            ClientBase::m_bAnnotationAllowed = false;
            S::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI, 0, nullptr);
            SetUserType(USER_TYPE_CONTROLLER);
            oViewer->SetViewerControlAbility(true);
        } else if (bEnable) {
            // Control given by 18 belongs to one user at a time.
            ClearUserType(USER_TYPE_CONTROLLER);
            oViewer->SetViewerControlAbility(false);
        } else if (bAll || bMe) {
            ClientBase::m_sPresenterUserUid.Set("");
            ClearUserType(USER_TYPE_CONTROLLER);
            oViewer->SetViewerControlAbility(false);
        }
    }
    const int iNew = ClientBase::m_iUserType;
    if (iNew != iOld) {
        if ((iNew & USER_TYPE_CONTROLLER) && !(iOld & USER_TYPE_CONTROLLER) && ClientBase::m_iAudioMode == 2) {
            S::SetAudioMode(0);
            LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                      "Change controller: PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : m_iAudioMode = MIC_AUTO_TALK");
        } else if (!(iNew & USER_TYPE_CONTROLLER) && (iOld & USER_TYPE_CONTROLLER) && ClientBase::m_iAudioMode == 0 &&
                   S::PushToTalkForced()) {
            S::SetAudioMode(2);
            LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                      "Change controller: PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : m_iAudioMode = MIC_PUSH_TO_TALK");
        }
    }
    S::RewriteParticipants([&](Participant& p) {
        if (p.m_bIsMe) {
            p.m_iUserType = iNew;
            return;
        }
        bool bController = bAll ? (bEnable && !(p.m_iUserType & USER_TYPE_PRESENTER)) : (bEnable && p.m_sUserUid == sUid);
        if (bAll && (p.m_iUserType & USER_TYPE_PRESENTER))
            return;
        if (bController)
            p.m_iUserType |= USER_TYPE_CONTROLLER;
        else
            p.m_iUserType &= ~USER_TYPE_CONTROLLER;
    });
    ControllerServices::UpdateGUIParticipantList(nullptr);
}

// ---- The router's presenter and viewer notices ---------------------------------------------

// The host of a remote-access meeting presents itself: it hands the service its new role and
// asks the router to make it presenter.
void HostTakesPresenter(ControllerServices& c, const MeetingPacket& o) {
    SetUserType(USER_TYPE_PRESENTER);
    ClearUserType(USER_TYPE_VIEWER);
    if (MyConfigure* oConfigure = MyConfigure::GetInstance()) {
        ServiceCacheInfo uInfo;
        uInfo.m_sFilePath = oConfigure->GetFolder() + "/RERerodudCache.txt";
        if (oConfigure->ReadServiceCache(uInfo)) {
            uInfo.m_iUserType = ClientBase::m_iUserType;
            uInfo.m_iMeetingType = 2;
            uInfo.m_sUserUid = MyUid();
            // The service names the supporting company's employee as the meeting's start did.
            uInfo.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
            std::string sAddress;
            oConfigure->ReadConfigure("<__GUI_SERVER_ADDRESS__>", "</__GUI_SERVER_ADDRESS__>", sAddress);
            uInfo.m_sServerAddress = sAddress;
            uInfo.m_bHideMeeting = true;
            uInfo.m_bHideButShowIcon = true;
            uInfo.m_bIsUnattendedSupport = false;
            uInfo.m_bServiceAutoStart = true;
            oConfigure->WriteServiceCache(uInfo);
        }
    }
    // The presenter this notice announces answers with 11 when it has stopped.
    c.AwaitPresenterExit(S::Number(S::Parse(o), "UserId", 0));
    MeetingOutbox::Send(PARTICIPANT_CHANGE_PRESENTER_ALL, o.m_hFromUserId,
                        "UserId=" + std::to_string(ClientBase::m_iUserId.load()) + "\rUserUid=" + MyUid());
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "PARTICIPANT_CHANGE_PRESENTER_ALL, m_hFromUserId = %d, m_hToUserId = %d", ClientBase::m_iUserId.load(),
              int(o.m_hFromUserId));
    if (ClientBase::m_iPendingPresenterAssignment > 0)
        --ClientBase::m_iPendingPresenterAssignment;
}

// Only the router assigns this user's id, speaking as itself (0) or as its virtual user, which
// no participant can be. The door also takes a 35 from the presenter (a router may stamp its
// notice with the presenter's id), and a participant addresses what it sends as it likes: its
// 35 to 0 would leave this client writing 0 as its own id, so that its peers refuse its voice
// as another's and the host's 5 no longer finds it.
void TakeOwnIdFromRouter(const MeetingPacket& o) {
    const int iFrom = o.m_hFromUserId;
    const int iTo = o.m_hToUserId;
    if ((iFrom == ROUTER_SENDER_ID || iFrom == ROUTER_USER_ID) && iTo > 0 && iTo <= MAX_USER_ID) {
        ClientBase::m_iUserId = iTo;
        return;
    }
    if (iTo != ClientBase::m_iUserId)
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "ROUTER_PRESENTER_READY_PARTICIPANT from m_hFromUserId = %d addressed to m_hToUserId = %d: this user's "
                  "id stays %d (only the router's own notice, addressed to a participant id, sets it)",
                  int(o.m_hFromUserId), iTo, ClientBase::m_iUserId.load());
}

void PresenterReady(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    ClientBase::m_bInMeeting = true;
    ClientBase::m_bPresenterReady = true;
    H::LogEntry(o);
    if (o.m_iCommand == ROUTER_PRESENTER_READY_PARTICIPANT)
        TakeOwnIdFromRouter(o);
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bConnectionEstablished = true;
    if (ClientBase::m_iUserType & USER_TYPE_PRESENTER) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                  "WARNING: This is in presenter mode. It should not receive this command. It happens because this "
                  "client as the presenter reconnects while a new presenter is ready during disconnection");
        StopPresenter(c);
        ClearUserType(USER_TYPE_PRESENTER);
    }
    if (!ClientBase::m_bMeetingStarted)
        return;
    const int iType = ClientBase::m_iUserType;
    if ((iType & USER_TYPE_HOST) && ClientBase::m_iMeetingType == 2 && !(iType & USER_TYPE_PRESENTER)) {
        HostTakesPresenter(c, o);
        return;
    }
    S::Values m = S::Parse(o);
    if (S::Has(m, "ColorLevel")) {
        int iLevel = S::Number(m, "ColorLevel", 0);
        ClientBase::m_iColorLevel = iLevel;
        S::Execute(GUICommand::SET_COLOR_LEVEL, &iLevel);
    }
    if (S::Has(m, "UserUid")) {
        const int iPresenter = S::Number(m, "UserId", 0);
        const std::string sPresenterUid = S::Text(m, "UserUid");
        ClientBase::m_hPresenterUserId = uint16_t(iPresenter);
        if (S::ViewerRunning(c)) {
            StopViewer(c);
            ClearUserType(USER_TYPE_VIEWER);
        }
        SetUserType(USER_TYPE_VIEWER);
        ClearUserType(USER_TYPE_PRESENTER);
        if (sPresenterUid != ClientBase::m_sPresenterUserUid.Get()) {
            // Control does not carry over to another presenter.
            ClientBase::m_sPresenterUserUid.Set(sPresenterUid);
            ClearUserType(USER_TYPE_CONTROLLER);
        }
        SharingProcessor* oViewer = Viewer(c);
        if (oViewer) {
            oViewer->OwnerSetNewPosition(ClientBase::m_hViewerOwnerWindow);
            oViewer->StartToOperate(true, iPresenter);
        }
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "Viewer thread is created");
        S::Post(ClientController_START_TO_VIEW_PhysicalGUI, 0, nullptr);
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "ClientController_START_TO_VIEW_PhysicalGUI");
        if (ClientBase::m_bRecordingOn) {
            const std::string sFile =
                ClientBase::m_sRecordingFolder.Get() + "/" + std::to_string(int64_t(std::time(nullptr))) + ".rec";
            if (S::ViewerRunning(c))
                oViewer->NotifyRecorderStart();
            LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "m_oViewer start recording %s", sFile.c_str());
        }
        if (S::ViewerRunning(c)) {
            if (ClientBase::m_iUserType & USER_TYPE_CONTROLLER) {
                LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "m_iUserType & USER_TYPE_CONTROLLER != 0");
                oViewer->SetViewerControlAbility(true);
            } else {
                oViewer->SetViewerControlAbility(false);
            }
        }
        S::SendViewerConnect(uint16_t(iPresenter), nullptr);
        const int iNew = ClientBase::m_iUserType;
        S::RewriteParticipants([&](Participant& p) {
            if (p.m_bIsMe)
                p.m_iUserType = iNew;
            if (p.m_sUserUid == sPresenterUid) {
                p.m_iUserType |= USER_TYPE_PRESENTER;
                p.m_iUserType &= ~USER_TYPE_VIEWER;
            } else {
                p.m_iUserType |= USER_TYPE_VIEWER;
                p.m_iUserType &= ~USER_TYPE_PRESENTER;
            }
        });
        ControllerServices::UpdateGUIParticipantList(nullptr);
    }
    S::Pause(ClientTiming::Get().m_iViewerStartPauseMs);
}

void OkToCreatePresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    ClientBase::m_iUserId = o.m_hToUserId;
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bConnectionEstablished = true;
    StopViewer(c);
    StopPresenter(c);
    if (ClientBase::m_iCameraDisplayFormat != 0)
        return;
    SetUserType(USER_TYPE_PRESENTER);
    ClearUserType(USER_TYPE_VIEWER);
    if (!S::PresenterRunning(c))
        PresenterRoleHandlers::StartPresenting(c, true, true);
    const int iType = ClientBase::m_iUserType;
    S::RewriteParticipants([&](Participant& p) {
        if (p.m_bIsMe) {
            p.m_iUserType = iType;
        } else {
            p.m_iUserType |= USER_TYPE_VIEWER;
            p.m_iUserType &= ~USER_TYPE_PRESENTER;
        }
    });
    ControllerServices::UpdateGUIParticipantList(nullptr);
    if (ClientBase::m_bSharing)
        S::Execute(GUICommand::PAUSE_BUTTON_ON, nullptr);
}

void PresenterExitOrOffline(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    ClientState::m_bConnectionEstablished = true;
    ClientBase::m_bPresenterReady = false;
    H::LogEntry(o);
    const bool bOffline = o.m_iCommand == ROUTER_PRESENTER_OFFLINE_ALL;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (!bOffline) {
        if (S::ViewerRunning(c)) {
            StopViewer(c);
            ClearUserType(USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
        }
    } else if (!c.TakeLogOffEntry(0)) {
        // A presenter that logged its machine off said so first: no dialog then.
        Participant uPresenter;
        bool bHasPresenter = oGlobal && oGlobal->GetParticipantByUserType(USER_TYPE_PRESENTER, uPresenter);
        if (!bHasPresenter || uPresenter.m_bNeedToUpdateDisplay)
            S::ShowAlert("Client.ClientController::ProcessInboundMeetingPacket.PresenterOfflineHeader",
                         "Client.ClientController::ProcessInboundMeetingPacket.PresenterOfflineContent");
    }
    S::Values m = S::Parse(o);
    const int iUserId = S::Number(m, "UserId", -1);
    const std::string sUid = S::Text(m, "UserUid");
    if (sUid == MyUid() && !sUid.empty()) {
        S::ExitClient();
        return;
    }
    S::StoreOwnUserType();
    if (oGlobal && !sUid.empty()) {
        Participant p;
        if (oGlobal->GetParticipantByUserUid(sUid.c_str(), p)) {
            if (bOffline) {
                p.m_hStatus = 3;
                oGlobal->UpdateParticipant(p.m_iUserId, p);
            } else {
                oGlobal->RemoveParticipant(p.m_iUserId);
            }
        }
    }
    ControllerServices::UpdateGUIParticipantList(nullptr);
    QueueVideoItem(VIDEO_PARTICIPANT_GONE, iUserId);
}

void PresenterNotReady(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
}

void ViewerExit(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    ClientState::m_bConnectionEstablished = true;
    S::Values m = S::Parse(o);
    const int iUserId = S::Number(m, "UserId", -1);
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    if (S::PresenterRunning(c) && oGlobal && oGlobal->GetParticipant(iUserId, p) && p.m_iClientType != 8)
        Presenter(c)->RemoveViewer(iUserId);
    const std::string sUid = S::Text(m, "UserUid");
    if (!sUid.empty() && sUid == MyUid()) {
        S::ExitClient();
        return;
    }
    if (oGlobal && !sUid.empty() && oGlobal->GetParticipantByUserUid(sUid.c_str(), p)) {
        oGlobal->RemoveParticipant(p.m_iUserId);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
}

void ViewerOffline(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    ClientState::m_bConnectionEstablished = true;
    S::Values m = S::Parse(o);
    const int iUserId = S::Number(m, "UserId", -1);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "ROUTER_VIEWER_OFFLINE_ALL : m_hTotalLength = %d, hViewerUserId = %d", o.m_hTotalLength, iUserId);
    const std::string sUid = S::Text(m, "UserUid");
    if (S::PresenterRunning(c))
        Presenter(c)->RemoveViewer(iUserId);
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    if (oGlobal && !sUid.empty() && oGlobal->GetParticipantByUserUid(sUid.c_str(), p)) {
        p.m_hStatus = 3;
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                  "ROUTER_VIEWER_OFFLINE_ALL : m_hTotalLength = %d, hViewerUserId = %d, m_sUserName = %s",
                  o.m_hTotalLength, iUserId, p.m_sUserName);
        oGlobal->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
    QueueVideoItem(VIDEO_PARTICIPANT_GONE, iUserId);
}

// The presenter's machine facts as the GUI layer fills them, in the presenter information text.
std::string PresenterInformation() {
    std::vector<uint8_t> vRecord(MACHINE_RECORD_SIZE, 0);
    S::Execute(GUICommand::FILL_CLIENT_STATE, vRecord.data());
    int32_t iMonitors = 0;
    std::memcpy(&iMonitors, vRecord.data() + MACHINE_MONITOR_COUNT, sizeof(iMonitors));
    std::string sMachine(reinterpret_cast<const char*>(vRecord.data() + MACHINE_NAME),
                         strnlen(reinterpret_cast<const char*>(vRecord.data() + MACHINE_NAME), MACHINE_NAME_SIZE));
    auto Flag = [&](size_t i) { return std::to_string(vRecord[i] ? 1 : 0); };
    return "RunAsService=" + Flag(MACHINE_RUN_AS_SERVICE) + "\rIsAdmin=" + Flag(MACHINE_IS_ADMIN) +
           "\rClientType=" + std::to_string(ClientBase::m_iClientType.load()) +
           "\rSupporterViewOnly=" + std::to_string(ClientBase::m_iSupporterControlLevel.load()) +
           "\rIsVista=" + Flag(MACHINE_IS_VISTA) + "\rMonitorCount=" + std::to_string(iMonitors) +
           "\rIsRDP=" + Flag(MACHINE_IS_RDP) + "\rIsPausedSharing=" + (ClientBase::m_bSharing ? "0" : "1") +
           "\rMachineName=" + sMachine;
}

void ViewerConnectToPresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    if (!S::PresenterRunning(c)) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2, "m_oPresenter is not available for VIEWER_CONNECT_TO_PRESENTER");
        return;
    }
    S::Values m = S::Parse(o);
    const int iClientType = S::Number(m, "ClientType", 0);
    const bool bGood = !S::Has(m, "InGoodConnection") || S::Text(m, "InGoodConnection") == "Y";
    MeetingOutbox::Send(PRESENTER_SET_PRESENTER_INFO_VIEWER, o.m_hFromUserId, PresenterInformation());
    Presenter(c)->AddViewer(o.m_hFromUserId, iClientType, 0, bGood);
    if (ClientBase::m_iUserType & USER_TYPE_SUPPORTEE)
        MeetingOutbox::Send(PRESENTER_VISIBLE_ALL, 0);
    const bool bAllControl = (ClientBase::m_iUserType & USER_TYPE_CONTROL_TO_ALL) || ClientBase::m_iMeetingType == 2;
    if (bAllControl)
        MeetingOutbox::Send(PRESENTER_ASSIGN_CONTROLLER_ALL, 0, "Enable=true");
    // The viewer's record is its sender's, whatever uid the text gives (logged).
    WarnOfAnotherUid(o, "VIEWER_CONNECT_TO_PRESENTER");
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    if (oGlobal && oGlobal->GetParticipant(o.m_hFromUserId, p)) {
        p.m_iUserType |= USER_TYPE_VIEWER;
        p.m_iUserType &= ~USER_TYPE_PRESENTER;
        if (bAllControl)
            p.m_iUserType |= USER_TYPE_CONTROLLER;
        oGlobal->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
}

// ---- Screen packets and the viewer's switches ----------------------------------------------

void PresenterScreenPacket(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    if (ClientBase::m_iTraceLevel & TraceBit::SHARING_DETAIL)
        H::LogEntry(*oPacket);
    // The sender is taken as the presenter only when it is the one the viewer was started for.
    if (!S::ViewerRunning(c) || !S::FromViewerSender(c, *oPacket, S::ViewerSenders::PRESENTER))
        return;
    ClientBase::m_hPresenterUserId = oPacket->m_hFromUserId;
    oPacket->m_iConsumerTag = PRESENTER_SCREEN_PACKET_CONSUMER_TAG;
    int iFrom = oPacket->m_hFromUserId;
    Viewer(c)->PushMeetingPacket(std::move(oPacket), iFrom);
}

void PresenterPauseSharing(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    if (S::ViewerRunning(c))
        Viewer(c)->ChangeSharingState(0);
    H::LogEntry(o, H::Entry::MEETING_ID, "1PRESENTER_PAUSE_SHARING_VIEWER");
    H::LogEntry(o, H::Entry::MEETING_ID, "2PRESENTER_PAUSE_SHARING_VIEWER");
}

void BeViewer(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    ClientBase::m_iUserId = o.m_hToUserId;
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bConnectionEstablished = true;
    if (S::PresenterRunning(c)) {
        StopPresenter(c);
        ClearUserType(USER_TYPE_PRESENTER);
        S::StoreOwnUserType();
        ControllerServices::UpdateGUIParticipantList(nullptr);
    }
}

// The viewer-request family shared with the router's push requests (109, 240, 328 to 332).
void ViewerRequestToPresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    if (S::PresenterRunning(c)) {
        int iFrom = oPacket->m_hFromUserId;
        Presenter(c)->PushMeetingPacket(std::move(oPacket), iFrom);
    }
}

// 302 and the internal 2313 are this user's own requests to its presenter.
void OwnRequestToPresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    if (S::PresenterRunning(c))
        Presenter(c)->PushMeetingPacket(std::move(oPacket), ClientBase::m_iUserId);
}

void PresenterOrViewerOwn(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    if (S::PresenterRunning(c)) {
        Presenter(c)->PushMeetingPacket(std::move(oPacket), ClientBase::m_iUserId);
    } else if (S::ViewerRunning(c)) {
        int iFrom = oPacket->m_hFromUserId;
        Viewer(c)->PushMeetingPacket(std::move(oPacket), iFrom);
    }
}

void SwitchToViewOnly(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    if (!S::ViewerRunning(c))
        return;
    SharingProcessor* oViewer = Viewer(c);
    oViewer->StartToOperate(false, -1);
    S::Pause(ClientTiming::Get().m_iViewerRestartPauseMs);
    oViewer->OwnerSetNewPosition(ClientBase::m_hViewerOwnerWindow);
    oViewer->StartToOperate(true, o.m_hFromUserId);
    S::Post(ClientController_START_TO_VIEW_PhysicalGUI, 0, nullptr);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "ClientController_START_TO_VIEW_PhysicalGUI");
    if (ClientBase::m_iUserType & USER_TYPE_CONTROLLER)
        oViewer->SetViewerControlAbility(true);
    if (ClientBase::m_bRecordingOn)
        oViewer->NotifyRecorderStart();
    S::SendViewerConnect(o.m_hFromUserId, "PRESENTER_SWITCH_TO_VIEW_ONLY_VIEWER : send out ");
}

}  // namespace

bool PresenterRoleHandlers::IsControlGrantSender(int iFromUserId) {
    if (iFromUserId == ClientBase::m_iUserId)
        return (ClientBase::m_iUserType & (USER_TYPE_PRESENTER | USER_TYPE_HOST)) != 0;
    if (ClientBase::m_bPresenterReady && iFromUserId == ClientBase::m_hPresenterUserId)
        return true;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    return oGlobal && oGlobal->GetParticipant(iFromUserId, p) &&
           (p.m_iUserType & (USER_TYPE_PRESENTER | USER_TYPE_HOST)) != 0;
}

std::span<const ControllerServices::HandlerRow> PresenterRoleHandlers::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT, AssignNewPresenter},
        {PARTICIPANT_CHANGE_PRESENTER_ALL, ChangePresenter},
        {PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, CurrentPresenterExited},
        {PARTICIPANT_REJECT_PRESENTER_ASSIGNMENT_PARTICIPANT, RejectPresenterAssignment},
        {PRESENTER_ASSIGN_CONTROLLER_PATICIPANT, AssignController},
        {PRESENTER_ASSIGN_CONTROLLER_ALL, AssignController},
        {PRESENTER_SCREEN_PACKET_VIEWER, PresenterScreenPacket},
        {PRESENTER_PAUSE_SHARING_VIEWER, PresenterPauseSharing},
        {ROUTER_BE_VIEWER_PARTICIPANT, BeViewer},
        {ROUTER_PRESENTER_READY_PARTICIPANT, PresenterReady},
        {ROUTER_OK_TO_CREATE_PRESENTER_PARTICIPANT, OkToCreatePresenter},
        {ROUTER_PRESENTER_EXIT_ALL, PresenterExitOrOffline},
        {ROUTER_PRESENTER_NOT_READY_PARTICIPANT, PresenterNotReady},
        {ROUTER_PRESENTER_OFFLINE_ALL, PresenterExitOrOffline},
        {ROUTER_PRESENTER_READY_ALL, PresenterReady},
        {ROUTER_VIEWER_EXIT_ALL, ViewerExit},
        {ROUTER_VIEWER_OFFLINE_ALL, ViewerOffline},
        {VIEWER_CONNECT_TO_PRESENTER, ViewerConnectToPresenter},
        {ROUTER_VOVIEWER_REQUEST_PRESENTER, ViewerRequestToPresenter},
        {VOVIEWER_REFRESH_CACHE_PRESENTER, ViewerRequestToPresenter},
        {ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, ViewerRequestToPresenter},
        {ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, ViewerRequestToPresenter},
        {ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, ViewerRequestToPresenter},
        {ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER, ViewerRequestToPresenter},
        {PRESENTER_CAPTURED_FRAME, OwnRequestToPresenter},
        {PRESENTER_SET_WEBCAM_RECT, OwnRequestToPresenter},
        {ANNOTATION_SNAPSHOT_REQUEST, PresenterOrViewerOwn},
        {PRESENTER_SWITCH_TO_VIEW_ONLY_VIEWER, SwitchToViewOnly},
    };
    return kRows;
}
