/*
 * Answers the packets that steer a sharing session already under way, through small free functions
 * that the table in Handlers maps from command numbers. A handler typically logs the packet,
 * checks that the viewer or presenter processor it needs is running, reads its keys with
 * SharingHandlerSupport::Parse, and then changes the processor, a ClientBase global or the GUI.
 * The handlers have no common object; they meet in ClientBase, the participant list and the two
 * processors. The owning packet pointer comes in by reference, so a handler that passes the packet
 * on moves it out and must read what it still needs beforehand.
 */
#include "client/handlers/ViewerControlHandlers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "client/handlers/ControllerServices.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/handlers/SharingHandlerSupport.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

namespace {

using S = SharingHandlerSupport;
using H = HandlerSupport;

// Window sizes travel as 16-bit values; anything outside is not a window.
constexpr int MAX_WINDOW_SIZE = 32767;
// The longest text UseFullScreen writes is 36 characters and a NUL, so snprintf has nothing to cut
// off.
constexpr size_t FULL_SCREEN_TEXT_SIZE = 128;

const char* kLogger = "ClientController::ProcessInboundMeetingPacket";

// The sender is judged before anything changes. The record update and the list refresh at the end
// run even when no viewer was operating, which brings this user's own record in line with the
// global either way.
void KillViewer(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kLogger, 0, "PRESENTER_KILL_VIEWER_ALL");
    if (!S::FromViewerSender(c, *oPacket, S::ViewerSenders::PRESENTER_OR_ROUTER))
        return;
    if (S::ViewerRunning(c)) {
        // A stop passes -1 where a start passes the presenter's id, as in StartRecordingHandshake.
        c.GetViewerProcessor()->StartToOperate(false, -1);
        // Clears the viewer bit alone, so other roles of this user stay. It has to come before
        // StoreOwnUserType, which copies this global into the participant list.
        ClientBase::m_iUserType &= ~USER_TYPE_VIEWER;
    }
    S::StoreOwnUserType();
    ControllerServices::UpdateGUIParticipantList(nullptr);
}

// Serves three commands: the minimized one gives state 0, while resume and show-normal both give
// 1.
void SharingState(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (S::ViewerRunning(c))
        c.GetViewerProcessor()->ChangeSharingState(oPacket->m_iCommand == PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED ? 0 : 1);
}

void ColorLevel(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    // Recording blocks only the command sent to all. The one for a single viewer, which
    // RequestColorLevel sends as its answer, still goes through.
    if (ClientBase::m_bRecordingOn && o.m_iCommand == PRESENTER_SET_COLOR_LEVEL_ALL) {
        LOG_WRITE(kLogger, 0, "Can't change color level for viewer during recording.");
        S::ShowAlert("Client.ClientController::*.change_color_alert_header",
                     "Client.ClientController::ProcessInboundMeetingPacket.NoChangeColorDuringRecording");
        return;
    }
    S::Values m = S::Parse(o);
    // The key is tested first, so that the default 0 below cannot pass for a level the packet
    // named.
    if (!S::Has(m, "ColorLevel") || !S::ViewerRunning(c))
        return;
    int iLevel = S::Number(m, "ColorLevel", 0);
    // An unchanged level stops here and the GUI is left alone. With 5 stored, a packet naming 5
    // does nothing, while one naming 3 stores 3 and calls the GUI.
    if (iLevel == ClientBase::m_iColorLevel)
        return;
    ClientBase::m_iColorLevel = iLevel;
    S::Execute(GUICommand::SET_COLOR_LEVEL, &iLevel);
}

// Answers the asking viewer alone, with the level this presenter has stored; the answer reaches
// ColorLevel on the viewer's side. A client that is not presenting sends nothing.
void RequestColorLevel(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (S::PresenterRunning(c))
        MeetingOutbox::Send(PRESENTER_SET_COLOR_LEVEL_VIEWER, oPacket->m_hFromUserId,
                            "ColorLevel=" + std::to_string(ClientBase::m_iColorLevel.load()));
}

// Serves both ends of one exchange. The presenter's branch drops the viewer and sends the same
// command back to it; that reply leads the viewer's client into the second branch, where it
// restarts its viewer and connects again.
void StartRecordingHandshake(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    H::LogEntry(o);
    if (S::PresenterRunning(c)) {
        // The viewer is removed before the reply goes out. The reply makes it connect again, and a
        // removal that came later could take away the new connection.
        c.GetPresenterProcessor()->RemoveViewer(o.m_hFromUserId);
        S::Pause(ClientTiming::Get().m_iViewerRestartPauseMs);
        MeetingOutbox::Send(VIEWER_START_RECORDING_PRESENTER, o.m_hFromUserId);
    }
    if (S::ViewerRunning(c)) {
        SharingProcessor* oViewer = c.GetViewerProcessor();
        // Read before the stop, which passes -1 as the presenter; the restart and the connect
        // below both need the former id.
        const int iPresenter = oViewer->GetPresenterUserId();
        oViewer->StartToOperate(false, -1);
        S::Pause(ClientTiming::Get().m_iViewerRestartPauseMs);
        oViewer->StartToOperate(true, iPresenter);
        S::Post(ClientController_START_TO_VIEW_PhysicalGUI, 0, nullptr);
        LOG_WRITE(kLogger, 0, "ClientController_START_TO_VIEW_PhysicalGUI");
        // The processor was just stopped and started, so the ability to control is set again. The
        // user type kept the controller bit through the restart and tells whether it is due.
        if (ClientBase::m_iUserType & USER_TYPE_CONTROLLER)
            oViewer->SetViewerControlAbility(true);
        // Sent after the local viewer is operating again, so that it is ready for what the
        // presenter sends in answer.
        MeetingOutbox::Send(VIEWER_CONNECT_TO_PRESENTER, uint16_t(iPresenter), S::ConnectionText());
        LOG_WRITE(kLogger, 0, "VIEWER_CONNECT_TO_PRESENTER, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), iPresenter);
        // Blocks the controller thread a while longer, so the next packet is handled only after
        // the restarted viewer has had this time.
        S::Pause(ClientTiming::Get().m_iViewerStartPauseMs);
    }
}

// Gives a command a row in the table that leaves a log entry and has no other effect.
void LogOnly(ControllerServices&, OwnedMeetingPacket& oPacket) { H::LogEntry(*oPacket); }

void WindowSize(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    S::Values m = S::Parse(*oPacket);
    // The default -1 makes a missing key fail the same range test as a bad value: Width=1920
    // without a Height gives 1920 and -1, and the packet changes nothing.
    const int iWidth = S::Number(m, "Width", -1);
    const int iHeight = S::Number(m, "Height", -1);
    // The width travels on as 16 bits: a size it cannot hold is no window size.
    if (!S::ViewerRunning(c) || iWidth < 1 || iHeight < 1 || iWidth > MAX_WINDOW_SIZE || iHeight > MAX_WINDOW_SIZE)
        return;
    // The cast cannot lose anything, because the test above leaves only widths from 1 to 32767.
    c.GetViewerProcessor()->SetPresenterWindowSize(uint16_t(iWidth), iHeight);
    LOG_WRITE(kLogger, 0, "PRESENTER_SET_WINDOW_SIZE_VIEWER: iWidth = %d, iHeight = %d", iWidth, iHeight);
}

// The record is fetched as a copy, changed and written back before the GUI is given it, so the
// list and the GUI show the same state. A sender the list does not hold changes nothing.
void PresenterVisible(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    if (oGlobal && oGlobal->GetParticipant(oPacket->m_hFromUserId, p)) {
        p.m_bVisible = true;
        oGlobal->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
}

// Does three things in a fixed order: switches this client's own viewer type, hands the packet to
// a running presenter processor, and on the first call in the process loads the screen update
// interval. Once the packet is handed over, o must not be used.
void SwitchToViewOnly(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    // strnlen bounds the text by its declared length, so a text without a NUL is not read past its
    // end, and one with a NUL stops there.
    const std::string sText =
        o.m_sExtraCommand && o.m_hExtraCommandLength ? std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength))
                                                     : std::string();
    LOG_WRITE(kLogger, 0, "ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT : m_hTotalLength = %d, %s", o.m_hTotalLength, sText.c_str());
    // Parsed from a copy: the presenter gets the text exactly as it arrived.
    S::Values m = S::Parse(o);
    // Without the key the viewer type stays as it is. With it, Y turns view-only on and anything
    // else, even an empty value, turns it off.
    if (S::Has(m, "ViewOnlyMode"))
        c.SwitchViewerType(S::Text(m, "ViewOnlyMode") == "Y");
    if (S::PresenterRunning(c)) {
        // Taken before the move, in a separate statement: the packet belongs to the processor
        // afterwards, and within one call the order of evaluating arguments is not something to
        // rely on.
        int iFrom = o.m_hFromUserId;
        c.GetPresenterProcessor()->PushMeetingPacket(std::move(oPacket), iFrom);
    }
    // The flag is set before the read, so the configuration is consulted once per process even
    // when that read finds nothing; a missing or empty entry leaves the interval at 40.
    static bool s_bIntervalRead = false;
    if (!s_bIntervalRead) {
        s_bIntervalRead = true;
        ClientBase::m_iScreenUpdateInterval = 40;
        std::string sValue;
        if (MyConfigure* oConfigure = MyConfigure::GetInstance())
            if (oConfigure->ReadConfigure("<__SU_INTERVAL1__>", "</__SU_INTERVAL1__>", sValue) && !sValue.empty())
                ClientBase::m_iScreenUpdateInterval = std::atoi(sValue.c_str());
        LOG_WRITE(kLogger, 0, "m_iScreenUpdateInterval is %d", ClientBase::m_iScreenUpdateInterval.load());
        // A presenter that is already operating is told to take up the interval just loaded.
        if (S::PresenterRunning(c))
            c.GetPresenterProcessor()->SetFullScreenUpdateInterval();
    }
}

void WindowPositionChanged(ControllerServices&, OwnedMeetingPacket& oPacket) {
    // The entry is written only when the trace level has the USER_TEXT bit; otherwise the packet
    // passes without a trace.
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        H::LogEntry(*oPacket);
    // Left, Top, Right and Bottom are not used here.
}

// The viewer thread's monitor choice leaves for the presenter as 136, in the packet's own
// buffer: the header is rewritten in place and the buffer handed to the outbound queue.
void MonitorSelectFromViewer(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(kLogger, 0,
              "VIEWER_MULTI_MONITOR_SELECT_PRESENTER : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
              "m_iMeetingId = %d",
              o.m_hTotalLength, int(o.m_hFromUserId), int(o.m_hToUserId), o.m_iMeetingId);
    // Header, text and data must all lie inside the received length, since the buffer itself is
    // sent on. With 40 bytes of text and no data, m_hTotalLength has to be at least HEADER_SIZE +
    // 40.
    const int iNeeded = MeetingPacket::HEADER_SIZE + int(o.m_hExtraCommandLength) + int(o.m_lDataLength);
    if (!o.m_sPacketBuffer || o.m_hTotalLength < iNeeded) {
        LOG_WRITE(kLogger, 2, "VIEWER_MULTI_MONITOR_SELECT_CLIENTCONTROLLER without a whole buffer: dropped");
        return;
    }
    // The fields are set in the object first and WriteHeader then puts them into the buffer, so
    // the order of these steps matters.
    o.m_iCommand = VIEWER_MULTI_MONITOR_SELECT_PRESENTER;
    o.m_iSocketIndex = ClientBase::m_iSocketIndex;
    // If the header cannot be written the packet is not sent, which keeps a buffer with the old
    // command from going out.
    if (!o.WriteHeader(o.m_sPacketBuffer))
        return;
    MeetingOutbox::Send(o);
}

// The remote-control meeting types (1 remote support, 2 remote access): only there does a
// viewer have the button that chooses the presenter's monitor.
constexpr int MEETING_TYPE_REMOTE_SUPPORT = 1;
constexpr int MEETING_TYPE_REMOTE_ACCESS = 2;

// A monitor choice changes what this presenter shows everyone, so it is taken only from a
// viewer of this presenter, addressed to it, in a meeting where viewers have the choice.
bool IsMonitorChoiceAllowed(const MeetingPacket& o) {
    // The global is atomic, and one read serves both comparisons, so a type that changes in
    // between cannot be judged half old and half new.
    const int iMeetingType = ClientBase::m_iMeetingType;
    if (iMeetingType != MEETING_TYPE_REMOTE_SUPPORT && iMeetingType != MEETING_TYPE_REMOTE_ACCESS)
        return false;
    // For presenter 5, a packet from 8 to 5 goes on to the list check. One addressed to 0 is
    // refused, and so is one that carries 5 as its own sender.
    if (!(ClientBase::m_iUserType & USER_TYPE_PRESENTER) || o.m_hToUserId != ClientBase::m_iUserId ||
        o.m_hFromUserId == ClientBase::m_iUserId)
        return false;
    // The list is asked last, after the cheaper tests. A sender it does not know, or whose record
    // lacks the viewer bit, is refused.
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    return oGlobal && oGlobal->GetParticipant(o.m_hFromUserId, p) && (p.m_iUserType & USER_TYPE_VIEWER);
}

void MonitorSelect(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (!IsMonitorChoiceAllowed(*oPacket)) {
        LOG_WRITE(kLogger, 2,
                  "VIEWER_MULTI_MONITOR_SELECT_PRESENTER from m_hFromUserId = %d to m_hToUserId = %d in meeting type "
                  "%d: not a viewer of this presenter in a remote-control meeting, dropped",
                  int(oPacket->m_hFromUserId), int(oPacket->m_hToUserId), ClientBase::m_iMeetingType.load());
        return;
    }
    S::Values m = S::Parse(*oPacket);
    // A missing key gives monitor 0, and the request is still carried out with it.
    int iMonitor = S::Number(m, "MonitorSelect", 0);
    // The two ways out carry the number differently. The post puts the number itself into the
    // pointer argument, so that pointer must not be followed or freed; the execute call passes the
    // address of iMonitor, which is valid only during the call.
    if (S::Number(m, "Hightlight", 0) != 0)
        S::Post(GUI_MESSAGE_5130, 0, reinterpret_cast<char*>(intptr_t(iMonitor)));
    else
        S::Execute(GUICommand::SELECT_SHARED_MONITOR, &iMonitor);
}

void StopAnnotation(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kLogger, 0, "PRESENTER_STOP_ANNOTATION_VIEWER : m_hTotalLength = %d, m_hFromUserId = %d",
              oPacket->m_hTotalLength, int(oPacket->m_hFromUserId));
    if (S::ViewerRunning(c))
        c.GetViewerProcessor()->PostAnnotationStopped();
}

// Serves the router's and the presenter's command alike. It asks only that a viewer processor
// exists, not that it is operating, so the mode also reaches a viewer that is not running.
void SlowConnection(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    if (SharingProcessor* oViewer = c.GetViewerProcessor())
        oViewer->SwitchToSlowConnection(true);
}

// A request to become presenter is posted as GUI_MESSAGE_5142 and one for control as
// GUI_MESSAGE_5131. The asking user's id travels as the message's value, so the packet is not
// needed afterwards.
void ViewerRequest(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    S::Post(oPacket->m_iCommand == VIEWER_REQUEST_TO_BE_PRESENTER_HOST ? GUI_MESSAGE_5142 : GUI_MESSAGE_5131, oPacket->m_hFromUserId, nullptr);
}

// Only the presenter or the router changes the meeting type.
bool IsMeetingTypeSender(int iFromUserId) {
    // Narrower than SharingHandlerSupport::IsRouterId: neither 0 nor the relay for poor
    // connections passes at this step.
    if (iFromUserId == ROUTER_USER_ID)
        return true;
    // A packet under this user's own id is judged by the current user type, and the answer is
    // final either way; the participant list is not asked about it.
    if (iFromUserId == ClientBase::m_iUserId)
        return (ClientBase::m_iUserType & USER_TYPE_PRESENTER) != 0;
    // The stored presenter id counts only while m_bPresenterReady is set. Otherwise, or for
    // another sender, the list must show the presenter bit.
    if (ClientBase::m_bPresenterReady && iFromUserId == ClientBase::m_hPresenterUserId)
        return true;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant p;
    return oGlobal && oGlobal->GetParticipant(iFromUserId, p) && (p.m_iUserType & USER_TYPE_PRESENTER);
}

// The text is logged before the sender is judged, so a dropped packet still leaves its content in
// the log.
void ChangeMeetingType(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    const std::string sText =
        o.m_sExtraCommand && o.m_hExtraCommandLength ? std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength))
                                                     : std::string();
    LOG_WRITE(kLogger, 0,
              "PRESENTER_CHANGE_MEETING_TYPE_ALL : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
              "m_sExtraCommand = %s",
              o.m_hTotalLength, int(o.m_hFromUserId), int(o.m_hToUserId), sText.c_str());
    if (!IsMeetingTypeSender(o.m_hFromUserId)) {
        LOG_WRITE(kLogger, 2,
                  "PRESENTER_CHANGE_MEETING_TYPE_ALL from m_hFromUserId = %d, who is neither the presenter nor the "
                  "router: dropped",
                  int(o.m_hFromUserId));
        return;
    }
    S::Values m = S::Parse(o);
    // The current type is the fallback, so a number that cannot be had leaves the type unchanged.
    // IsMonitorChoiceAllowed and SendViewerConnect read this global at each call and follow the
    // new type from then on.
    if (S::Has(m, "NewMeetingType"))
        ClientBase::m_iMeetingType = S::Number(m, "NewMeetingType", ClientBase::m_iMeetingType);
}

void UseFullScreen(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    S::Values m = S::Parse(o);
    // Zero-filled, so a packet without the key posts an empty string instead of undefined bytes.
    // With the key, anything other than Y counts as N.
    char* sMessage = new char[FULL_SCREEN_TEXT_SIZE]();
    if (S::Has(m, "UseFullScreen"))
        std::snprintf(sMessage, FULL_SCREEN_TEXT_SIZE, "%s",
                      S::Text(m, "UseFullScreen") == "Y" ? "<__FULL_SCREEN__>Y</__FULL_SCREEN__>"
                                                         : "<__FULL_SCREEN__>N</__FULL_SCREEN__>");
    LOG_WRITE(kLogger, 0,
              "PRESENTER_USE_FULL_SCREEN_ALL : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, sMessage = %s",
              o.m_hTotalLength, int(o.m_hFromUserId), int(o.m_hToUserId), sMessage);
    // Post hands the buffer on, so the log line that reads it has to come first, and nothing here
    // may free it.
    S::Post(GUI_MESSAGE_5143, 0, sMessage);
}

}  // namespace

// Where several commands share a function, that function tells them apart by m_iCommand. A new row
// for such a function needs a look at its test: SharingState, for one, takes whatever is not the
// minimized command as 1. The rows are static, so the returned span stays valid.
std::span<const ControllerServices::HandlerRow> ViewerControlHandlers::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {PRESENTER_KILL_VIEWER_ALL, KillViewer},
        {PRESENTER_RESUME_SHARING_VIEWER, SharingState},
        {PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED, SharingState},
        {PRESENTER_SHARE_APPLICATION_SHOW_NORMAL, SharingState},
        {PRESENTER_SET_COLOR_LEVEL_ALL, ColorLevel},
        {PRESENTER_SET_COLOR_LEVEL_VIEWER, ColorLevel},
        {VIEWER_REQUEST_COLOR_LEVEL, RequestColorLevel},
        {VIEWER_START_RECORDING_PRESENTER, StartRecordingHandshake},
        {VIEWER_REQUEST_WINDOW_SIZE_PRESENTER, LogOnly},
        {PRESENTER_SET_WINDOW_SIZE_VIEWER, WindowSize},
        {PRESENTER_VISIBLE_ALL, PresenterVisible},
        {ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT, SwitchToViewOnly},
        {VIEWER_WINDOW_POSITION_CHANGED, WindowPositionChanged},
        {VIEWER_MULTI_MONITOR_SELECT_CLIENTCONTROLLER, MonitorSelectFromViewer},
        {VIEWER_MULTI_MONITOR_SELECT_PRESENTER, MonitorSelect},
        {PRESENTER_STOP_ANNOTATION_VIEWER, StopAnnotation},
        {ROUTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, SlowConnection},
        {PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, SlowConnection},
        {VIEWER_REQUEST_TO_BE_PRESENTER_HOST, ViewerRequest},
        {VIEWER_REQUEST_TO_BE_CONTROLLER_PRESENTER, ViewerRequest},
        {PRESENTER_CHANGE_MEETING_TYPE_ALL, ChangeMeetingType},
        {PRESENTER_USE_FULL_SCREEN_ALL, UseFullScreen},
    };
    return kRows;
}
