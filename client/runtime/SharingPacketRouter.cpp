/*
 * Decides for each sharing packet whether the presenter's processor, the viewer's, both or neither
 * gets it. A handler logs the packet, tests which side runs and, for relayed packets, who sent it,
 * then moves the packet into that side's queue. A packet no side takes stays in the caller's
 * oPacket. Recorder commands also set ClientBase::m_bRecordingOn, which later decides whether the
 * recorder's screen packets may reach the viewer, and drive the streaming hooks before the packet
 * is passed on.
 */
#include "client/runtime/SharingPacketRouter.h"

#include <cstring>

#include "client/handlers/ControllerServices.h"
#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "client/handlers/SharingHandlerSupport.h"
#include "client/SharingMediaHooks.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

namespace {

using S = SharingHandlerSupport;
using H = HandlerSupport;

// The sender is read first because the push moves the packet away, and the order in which call
// arguments are evaluated is not fixed. Call this only after S::PresenterRunning has said yes.
void ToPresenter(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    int iFrom = oPacket->m_hFromUserId;
    c.GetPresenterProcessor()->PushMeetingPacket(std::move(oPacket), iFrom);
}

void ToViewer(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    int iFrom = oPacket->m_hFromUserId;
    c.GetViewerProcessor()->PushMeetingPacket(std::move(oPacket), iFrom);
}

// A recording or streaming viewer's screen packet reaches a viewer that is not the presenter's.
bool ViewerTakesScreenPacket(int iFromUserId) {
    // The recorder's id counts only while a recording is on, so RECORDER_STOP also ends this
    // route.
    if (ClientBase::m_bRecordingOn && iFromUserId == RECORDER_VIEWER_USER_ID)
        return true;
    if (iFromUserId != STREAMING_VIEWER_USER_ID)
        return false;
    // The streaming viewer's packet passes in either of two cases: this user has the host bit in a
    // meeting of join type 5, or streaming is both enabled and started. One streaming flag alone
    // is not enough.
    return (ClientBase::m_iJoinMeetingType == 5 && (ClientBase::m_iUserType & USER_TYPE_HOST)) ||
           (SharingMediaHooks::m_bStreaming && SharingMediaHooks::m_bStreamingStarted);
}

void ViewerScreenPacket(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    if (ClientBase::m_iTraceLevel & TraceBit::SHARING_DETAIL)
        H::LogEntry(*oPacket);
    // A running presenter takes the packet whoever sent it; the sender matters only when the
    // viewer is the one left to take it.
    if (S::PresenterRunning(c))
        ToPresenter(c, oPacket);
    else if (S::ViewerRunning(c) && ViewerTakesScreenPacket(oPacket->m_hFromUserId))
        ToViewer(c, oPacket);
}

// Only logs: the packet goes to neither processor and is still in oPacket for an after step.
void ShareApplication(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "PRESENTER_SHARE_APPLICATION : m_hTotalLength = %d, m_hFromUserId = %d", oPacket->m_hTotalLength,
              int(oPacket->m_hFromUserId));
}

void PresenterIfRunning(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    // Logging has to come before ToPresenter, since o refers to the packet that is moved there.
    // The two blanking commands get the short entry.
    if (o.m_iCommand == CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER || o.m_iCommand == CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER)
        H::LogEntry(o, H::Entry::SHORT);
    else
        H::LogEntry(o);
    if (S::PresenterRunning(c))
        ToPresenter(c, oPacket);
}

// What the router relays to viewers (the view-only set-up, screen-size changes, deltas, pushed
// cursor positions) comes from the router or carries the presenter viewed as its sender. From
// anyone else it would resize the screen, paint it or move the pointer: dropped.
bool ViewerTakesRelayed(ControllerServices& c, const MeetingPacket& o) {
    return S::ViewerRunning(c) && S::FromViewerSender(c, o, S::ViewerSenders::PRESENTER_OR_ROUTER);
}

void ViewerIfRunning(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const int iCommand = oPacket->m_iCommand;
    // Answers to a viewer's request are logged only under the USER_TEXT trace bit and pushed
    // cursor positions not at all; the other commands on this handler are logged each time, even
    // when the packet is then dropped.
    if (iCommand == ROUTER_RESPOND_REQUEST_VOVIEWER) {
        if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
            H::LogEntry(*oPacket);
    } else if (iCommand != ROUTER_PRESENTER_CURSOR_PUSHING_ALL) {
        H::LogEntry(*oPacket);
    }
    if (ViewerTakesRelayed(c, *oPacket))
        ToViewer(c, oPacket);
}

void PresenterSettingChange(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "ROUTER_PRESENTER_SETTING_CHANGE_ALL");
    // The sender is judged before the text is parsed, so a packet from anyone else is dropped
    // unread.
    if (!ViewerTakesRelayed(c, *oPacket))
        return;
    // Read from a copy: the viewer thread gets the text as received.
    S::Values m = S::Parse(*oPacket);
    (void)S::Number(m, "ScreenWidth", 0);
    (void)S::Number(m, "ScreenHeight", 0);
    (void)S::Number(m, "ViewportWidth", 0);
    (void)S::Number(m, "ViewportHeight", 0);
    ToViewer(c, oPacket);
}

// Both sides of a recorder start or stop: the presenter when it runs or the camera layout keeps
// it presenting, the viewer likewise.
void RecorderToBothSides(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    const bool bCameraLayout = ClientBase::m_iCameraDisplayFormat != 0;
    const bool bPresenterBit = (ClientBase::m_iUserType & USER_TYPE_PRESENTER) != 0;
    SharingProcessor* oPresenter = c.GetPresenterProcessor();
    SharingProcessor* oViewer = c.GetViewerProcessor();
    // An operating processor gets the packet whatever the layout. When neither operates, a camera
    // layout picks one side by the presenter bit: with format 2 and the bit set, only the
    // presenter's gets it; with format 0, neither does.
    const bool bToPresenter = oPresenter && (oPresenter->IsOperating() || (bPresenterBit && bCameraLayout));
    const bool bToViewer = oViewer && (oViewer->IsOperating() || (!bPresenterBit && bCameraLayout));
    const int iFrom = oPacket->m_hFromUserId;
    if (bToPresenter && bToViewer) {
        // One packet, two owners: the viewer gets its own copy so each side frees only its own.
        oViewer->PushMeetingPacket(SharingPacketRouter::DeepCopy(*oPacket), iFrom);
        // The move comes last because the copy for the viewer is read from *oPacket.
        oPresenter->PushMeetingPacket(std::move(oPacket), iFrom);
    } else if (bToPresenter) {
        oPresenter->PushMeetingPacket(std::move(oPacket), iFrom);
    } else if (bToViewer) {
        oViewer->PushMeetingPacket(std::move(oPacket), iFrom);
    }
}

void RecorderStartStop(ControllerServices& c, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    const bool bStart = oPacket->m_iCommand == RECORDER_START;
    // Set whether or not streaming is enabled and whether or not a processor takes the packet.
    ClientBase::m_bRecordingOn = bStart;
    if (SharingMediaHooks::m_bStreaming) {
        if (bStart) {
            // Each hook is loaded once into a local, so the pointer tested is the pointer called
            // even if the hook changes meanwhile. A hook that is not set is skipped.
            auto pHasMedia = SharingMediaHooks::m_pHasMediaClient.load();
            auto pStartMedia = SharingMediaHooks::m_pStartMediaClient.load();
            // The media client is started only when VoIP is enabled and none is reported yet;
            // without a hook to ask, none is assumed to exist.
            if (pStartMedia && !(pHasMedia && pHasMedia()) && ClientBase::m_bEnableVoip)
                pStartMedia(ClientState::m_sRouterServerIP.Get().c_str());
            SharingMediaHooks::m_bStreamingRequested = true;
            auto pHasStreaming = SharingMediaHooks::m_pHasStreamingClient.load();
            // An existing streaming client is told to start by a post; otherwise the start hook is
            // called.
            if (pHasStreaming && pHasStreaming()) {
                if (auto p = SharingMediaHooks::m_pPostStreamingStart.load())
                    p();
            } else if (auto p = SharingMediaHooks::m_pStartStreaming.load()) {
                p();
            }
        } else {
            // A stop is posted only to a streaming client that exists, and the request flag is
            // cleared after that.
            auto pHasStreaming = SharingMediaHooks::m_pHasStreamingClient.load();
            if (pHasStreaming && pHasStreaming())
                if (auto p = SharingMediaHooks::m_pPostStreamingStop.load())
                    p();
            SharingMediaHooks::m_bStreamingRequested = false;
        }
    }
    // Last, because it may move the packet away and the steps above still read it.
    RecorderToBothSides(c, oPacket);
}

}  // namespace

OwnedMeetingPacket SharingPacketRouter::DeepCopy(const MeetingPacket& o) {
    OwnedMeetingPacket oCopy(new MeetingPacket(o));
    // The member-wise copy still points into the original's buffer. Clearing the pointers at once
    // means the copy never holds memory it does not own, even if the allocation below throws.
    oCopy->m_sPacketBuffer = nullptr;
    oCopy->m_sExtraCommand = nullptr;
    oCopy->m_sData = nullptr;
    // A length counts only when its pointer is set, so a packet that states a length but has no
    // text is not read through null.
    const size_t iExtra = o.m_sExtraCommand ? o.m_hExtraCommandLength : 0;
    const size_t iData = o.m_sData ? o.m_lDataLength : 0;
    // The parts are laid end to end: with 20 bytes of text and 100 of data, the text starts at
    // HEADER_SIZE, the data at HEADER_SIZE + 20, and the buffer holds HEADER_SIZE + 120 bytes.
    const size_t iTotal = size_t(MeetingPacket::HEADER_SIZE) + iExtra + iData;
    oCopy->m_sPacketBuffer = new char[iTotal]();
    // Without a full header in the original, the copy's header bytes stay zero from the
    // allocation.
    if (o.m_sPacketBuffer && o.m_hTotalLength >= MeetingPacket::HEADER_SIZE)
        std::memcpy(oCopy->m_sPacketBuffer, o.m_sPacketBuffer, MeetingPacket::HEADER_SIZE);
    if (iExtra) {
        oCopy->m_sExtraCommand = oCopy->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(oCopy->m_sExtraCommand, o.m_sExtraCommand, iExtra);
    }
    if (iData) {
        oCopy->m_sData = oCopy->m_sPacketBuffer + MeetingPacket::HEADER_SIZE + iExtra;
        std::memcpy(oCopy->m_sData, o.m_sData, iData);
    }
    return oCopy;
}

std::span<const ControllerServices::HandlerRow> SharingPacketRouter::Handlers() {
    // Static, because the returned span only points at the rows and is read after this call. Where
    // several commands share a handler, it tells them apart by the packet's m_iCommand.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {VIEWER_SCREEN_PACKET_PRESENTER, ViewerScreenPacket},
        {PRESENTER_SHARE_APPLICATION, ShareApplication},
        {ROUTER_PRESENTER_SETTING_PRESENTER, PresenterIfRunning},
        {VIEWER_SWITCH_TO_VIEW_ONLY_PRESENTER, PresenterIfRunning},
        {CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, PresenterIfRunning},
        {CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER, PresenterIfRunning},
        {ROUTER_PRESENTER_SETTING_VOVIEWER, ViewerIfRunning},
        {ROUTER_RESPOND_REQUEST_VOVIEWER, ViewerIfRunning},
        {ROUTER_PRESENTER_CURSOR_PUSHING_ALL, ViewerIfRunning},
        {ROUTER_PRESENTER_SETTING_CHANGE_ALL, PresenterSettingChange},
        {RECORDER_START, RecorderStartStop},
        {RECORDER_STOP, RecorderStartStop},
    };
    return kRows;
}
