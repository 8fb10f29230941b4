/*
 * Hands inbound packets on by command number: to the helper thread's queue, the presence queue, or
 * the presenter's or viewer's sharing processor. MakeRows turns the entries of MeetingCommandTable
 * into handler rows and appends the rows for the heartbeat and the two not-ready notices, which
 * this code handles itself. A hand-off moves the packet out only when its target exists (and, for
 * a processor, is operating); otherwise the packet stays with the caller and nothing is queued.
 * The heartbeat keeps its results in the static counters and flags of ClientState and ClientBase,
 * so its decisions span several packets.
 */
#include "client/handlers/HandOffHandlers.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/ClientState.h"
#include "client/MeetingCommandTable.h"
#include "client/OwnedMeetingPacket.h"
#include "client/SharingProcessor.h"
#include "client/handlers/HandlerSupport.h"
#include "support/ClientBase.h"
#include "support/ExtraValues.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;
using H = HandlerSupport;

namespace {

// The log line comes first, because a successful push moves the packet away and leaves nothing to
// read.
void HandToHelper(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // The pointer is loaded once, so the null test and the push work on the same queue.
    if (MeetingPacketQueue* oQueue = ClientState::g_oHelperThreadQueue.load())
        oQueue->Push(std::move(oPacket));
}

// The router's not-ready notices after a reconnection prove that it answers (they then go to
// the helper thread like the other hand-offs).
void NoteRouterAnswered(ControllerServices&, OwnedMeetingPacket&) {
    ClientState::m_bConnectionEstablished = true;
}

void HandToPresence(ControllerServices&, OwnedMeetingPacket& oPacket) {
    if (MeetingPacketQueue* oQueue = ClientState::g_oPresenceQueue.load())
        oQueue->Push(std::move(oPacket));
}

// Passes the sender's id along with the packet, unlike the viewer's hand-off, which passes -1.
void HandToPresenter(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    if (oPresenter && oPresenter->IsOperating()) {
        // The id is read before the move; inside the call, argument evaluation order could let the
        // packet be emptied first.
        int iFrom = oPacket->m_hFromUserId;
        oPresenter->PushMeetingPacket(std::move(oPacket), iFrom);
    }
}

void HandToViewer(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    if (oViewer && oViewer->IsOperating())
        oViewer->PushMeetingPacket(std::move(oPacket), -1);
}

// An operating presenter takes precedence, so the packet goes to one processor at most. With
// neither operating it stays with the caller.
void HandToPresenterOrViewer(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    if (oPresenter && oPresenter->IsOperating())
        HandToPresenter(oController, oPacket);
    else
        HandToViewer(oController, oPacket);
}

// The router's heartbeat: the link is alive, and the router still knows this meeting.
void RouterHeartbeat(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    std::map<std::string, const char*> mValues;
    ControllerServices::ParseExtraCommand(&o, mValues);
    if (ClientBase::m_iTraceLevel & TraceBit::HEART_BEATS)
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
                  "ROUTER_HEART_BEAT_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
                  "m_iMeetingId = %d, m_sExtraCommand = %s",
                  o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, o.m_iMeetingId,
                  o.m_hExtraCommandLength ? o.m_sExtraCommand : "");
    ClientState::m_iHeartbeatBalanceCount = 0;
    ClientState::m_bConnectionEstablished = true;

    // A heartbeat without "Energy" keeps the current value, which is passed as the default.
    ClientBase::m_iEnergy = ExtraValues::Int(mValues, "Energy", ClientBase::m_iEnergy);
    bool bHasMeetingId = false;
    int iMeetingIdFromServer = ExtraValues::Int(mValues, "MeetingId", 0, &bHasMeetingId);
    int iNumberOfAttendee = ExtraValues::Int(mValues, "NumberOfAttendee", 0);
    // Without this key the flag keeps its earlier state; otherwise a text starting with N clears
    // it and another one sets it.
    auto itUDP = mValues.find("UDPClientToServerConnected");
    if (itUDP != mValues.end())
        ClientBase::m_bUDPClientToServerConnected = itUDP->second[0] != 'N';

    // A heartbeat without "MeetingId" counts as valid. With one, the id must match and at least
    // one attendee be reported; a missing "NumberOfAttendee" reads as 0 and so counts as a
    // mismatch.
    if (ClientState::m_bClientExiting || !bHasMeetingId ||
        (iMeetingIdFromServer == ClientBase::m_iMeetingId && iNumberOfAttendee >= 1)) {
        // One valid heartbeat restarts the count, so only consecutive mismatches lead to a
        // disconnect: nine bad, one good and nine bad again do not, ten bad in a row do.
        ClientBase::m_iInvalidMeetingStatusCount = 0;
    } else if (++ClientBase::m_iInvalidMeetingStatusCount >= 10) {
        ClientBase::m_iInvalidMeetingStatusCount = 0;
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "!!! Disconnect from the server NOW!!! iMeetingIdFromServer = %d, m_iMeetingId = %d, "
                  "iNumberOfAttendeeAtServer =%d, iMeetingInvalidStatusAtServerCount = %d",
                  iMeetingIdFromServer, ClientBase::m_iMeetingId.load(), iNumberOfAttendee, 0);
        oController.Disconnect();
    }

    if (ClientBase::m_bPBXIntegration && ClientBase::m_bMeetingCreated && !ClientBase::m_bPBXNoticeShown &&
        ClientBase::m_iPBXCallState == 0 && ClientBase::m_bUseIntegratedAudio) {
        // The count rises only on heartbeats that meet every condition above. From zero, the first
        // two pass silently and the third shows the notice; the flag then prevents a repeat.
        if (++ClientBase::m_iPBXNoticeCount > 2) {
            ClientBase::m_bPBXNoticeShown = true;
            // Built by hand because HandlerSupport::Alert has no way to add the POSITION element.
            std::string sText = "<HEADER></HEADER><CONTENT>" +
                                HandlerSupport::Translate("GUI.ClientController::ProcessInboundMeetingPacket.NotifyConnectPBX") +
                                "</CONTENT><POSITION>5</POSITION>";
            HandlerSupport::ExecuteText(GUICommand::SHOW_ALERT, sText);
        }
    }
}

// The hand-offs the vocabulary names and the handlers the controller keeps itself.
std::vector<ControllerServices::HandlerRow> MakeRows() {
    std::vector<ControllerServices::HandlerRow> vRows;
    for (const auto& e : MeetingCommandTable::kEntries) {
        ControllerServices::Handler p = nullptr;
        switch (e.m_eHandling) {
        case MeetingCommandTable::Handling::HELPER: p = HandToHelper; break;
        case MeetingCommandTable::Handling::PRESENCE: p = HandToPresence; break;
        case MeetingCommandTable::Handling::PRESENTER: p = HandToPresenter; break;
        case MeetingCommandTable::Handling::VIEWER: p = HandToViewer; break;
        case MeetingCommandTable::Handling::PRESENTER_OR_VIEWER: p = HandToPresenterOrViewer; break;
        // Other kinds of handling get no row here, since p stays null.
        default: break;
        }
        if (p)
            vRows.push_back({e.m_hNumber, p});
    }
    vRows.push_back({ROUTER_HEART_BEAT_PARTICIPANT, RouterHeartbeat});
    // Step BEFORE marks a step ahead of the command's main handler; NoteRouterAnswered leaves the
    // packet untouched, so that handler can still move it on.
    vRows.push_back({ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT, NoteRouterAnswered, ControllerServices::Step::BEFORE});
    vRows.push_back({ROUTER_NOT_READY_MEETING_NOTEXIST_PARTICIPANT, NoteRouterAnswered, ControllerServices::Step::BEFORE});
    return vRows;
}

}  // namespace

std::span<const ControllerServices::HandlerRow> HandOffHandlers::Handlers() {
    // Built once, on the first call, and kept in a static, so the returned span stays valid after
    // the call.
    static const std::vector<ControllerServices::HandlerRow> vRows = MakeRows();
    return vRows;
}
