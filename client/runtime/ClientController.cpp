/*
 * Runs the client's single control loop: received bytes, socket events, heartbeat ticks, GUI
 * messages and ready-made packets arrive as items in one inbound queue and are handled one after
 * another. Received bytes pass through a parser that asks the door about each packet, then through
 * a handler table; words held for the admission window join the same dispatch once decided. A cut
 * replaces the parser and clears per-connection state, and the next connection must send its first
 * packet before held join requests go out. Heartbeat ticks judge the link and queue a close when
 * the router stays silent too long. User, connection and meeting state is shared through
 * ClientBase, ClientState and ProtectedGlobal.
 */
#include "client/runtime/ClientController.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/MeetingOutbox.h"
#include "client/handlers/AnnotationHandOff.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/runtime/MeetingHandlerTable.h"
#include "client/web/ClientUtility.h"
#include "client/MeetingCommandTable.h"
#include "client/runtime/TCPPacketParser.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketManager.h"
#include "gui/GUI.h"
#include "gui/TCPPacket.h"
#include "support/DeferredDeletion.h"
#include "support/GUICommands.h"
#include "platform/Event.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

const char* YesNo(bool b) { return b ? "Y" : "N"; }

// Gives an empty string when no translator is installed, so callers can build their text without a
// null check.
std::string Translate(const char* sKey) {
    Translator* oTranslator = g_oTranslator;
    return oTranslator ? oTranslator->Translate(sKey).m_sText : std::string();
}

void GUIExecute(int iCommand, void* pArgument) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(iCommand, pArgument);
}

// Takes over pData, which must come from new[] or be null: the GUI gets it when there is one,
// otherwise it is freed here. The caller must not touch the buffer afterwards in either case.
void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(iMessageId, iValue, pData);
    else
        delete[] pData;
}

}  // namespace

// ---- What the door reads of the meeting ------------------------------------------------------

int ClientController::MyUserId() const {
    return ClientBase::m_iUserId.load();
}

int ClientController::MyUserType() const {
    return ClientBase::m_iUserType.load();
}

std::string ClientController::MyUserUid() const {
    return ClientBase::m_sUserUid.Get();
}

// Looks the user up in the shared participant list. On false, iUserType keeps what the caller put
// there, so the result must be checked before the value is used.
bool ClientController::ListedUserType(int iUserId, int& iUserType) const {
    Participant u;
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o || !o->GetParticipant(iUserId, u))
        return false;
    iUserType = u.m_iUserType;
    return true;
}

bool ClientController::ListedUserUid(int iUserId, std::string& sUserUid) const {
    Participant u;
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o || !o->GetParticipant(iUserId, u))
        return false;
    // The uid sits in a fixed-size array, and strnlen stops at the array's end, so a uid that
    // fills it without a terminating zero is still copied within bounds.
    sUserUid.assign(u.m_sUserUid, strnlen(u.m_sUserUid, sizeof(u.m_sUserUid)));
    return true;
}

bool ClientController::HostListed() const {
    Participant u;
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    return o && o->GetParticipantByUserType(USER_TYPE_HOST, u);
}

int ClientController::ListedPresenter() const {
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o)
        return 0;
    std::vector<Participant> vList;
    o->GetParticipantList(nullptr, nullptr, vList);
    // The first listed presenter other than this user wins. This user is left out by flag and by
    // id as well, so an entry for it that lacks the flag is not reported as somebody else. 0 means
    // that nobody qualifies.
    for (const Participant& p : vList)
        if (!p.m_bIsMe && (p.m_iUserType & USER_TYPE_PRESENTER) && p.m_iUserId != ClientBase::m_iUserId.load())
            return p.m_iUserId;
    return 0;
}

// The viewer processor's own presenter goes first while it is operating, because that is whose
// screen is being received; the shared id answers at other times, including when no viewer
// processor exists.
int ClientController::ViewedPresenter() const {
    return m_oViewerProcessor && m_oViewerProcessor->IsOperating() ? m_oViewerProcessor->GetPresenterUserId()
                                                                    : int(ClientBase::m_hPresenterUserId.load());
}

bool ClientController::ServesViewer(int iUserId) const {
    return m_oPresenterProcessor && m_oPresenterProcessor->IsOperating() && m_oPresenterProcessor->ServesViewer(iUserId);
}

// Each parser asks this controller's door about packets through the captured pointer, so a parser
// must not outlive the controller. The constructor and OnClose both come here, which gives a new
// connection the same judgement as the first.
std::unique_ptr<TCPPacketParser> ClientController::MakeParser() {
    return std::make_unique<TCPPacketParser>([this](const MeetingPacket& o) { return m_oDoor.Admits(o); });
}

// ---- Dispatch --------------------------------------------------------------------------------

void ClientController::ProcessInboundMeetingPacket(MeetingPacket* oPacket) {
    // The raw pointer is owned from here on: the caller must not delete or reuse the packet after
    // the call.
    ProcessInboundMeetingPacket(OwnedMeetingPacket(oPacket));
}

// Every packet that gets a handler from this class passes here, whether it came from the wire,
// from another thread, out of the held list or from the admission window. A null packet is
// ignored.
void ClientController::ProcessInboundMeetingPacket(OwnedMeetingPacket oPacket) {
    if (!oPacket)
        return;
    const MeetingHandlerTable::Slot* pSlot = MeetingHandlerTable::Find(oPacket->m_iCommand);
    if (!pSlot)
        return;  // unknown or not handled: freed without a log line
    // The type is read before the handler runs, so that a change made by the handler shows up as a
    // difference afterwards and is announced once, from one place, instead of by each handler.
    int iOldUserType = ClientBase::m_iUserType;
    // The handler receives the owning pointer by name, not moved, so it may take the packet over,
    // for example to pass it to another thread, or leave it here to be freed.
    pSlot->Run(*this, oPacket);
    // Whatever the handler did not hand on is freed here, once.
    oPacket.reset();
    int iNewUserType = ClientBase::m_iUserType;
    if (iNewUserType != iOldUserType) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "UserType changed from %d to %d", iOldUserType,
                  iNewUserType);
        // Raised after the packet is freed and the handler has returned, so the event sees the
        // state the handler left behind, not one halfway through the change.
        GenerateUserTypeChangeEvent(iOldUserType, iNewUserType);
    }
}

// ---- Construction and the loop ---------------------------------------------------------------

ClientController::ClientController(TCPPacketQueue* oInboundQueue)
    : m_oInboundQueue(oInboundQueue), m_oParser(MakeParser()),
      m_iTicksQueuedAtLastTick(ClientState::m_iHeartbeatItemsQueued.load()),
      m_iReceivedAtLastTick(SocketManager::GetReceivedItems()) {
    // The table must be assembled before the loop starts, since ProcessInboundMeetingPacket looks
    // up each command in it and drops those without a slot.
    MeetingHandlerTable::Assemble();
    ClientState::m_iHeartbeatBalanceCount = 0;
    ClientState::m_iReconnectCount = 0;
    ClientBase::m_hPresenterUserId = 0;
}

// A running thread must be joined before the members it uses go away. The exit request is skipped
// when the loop has already ended by itself, but the join is still needed then.
ClientController::~ClientController() {
    if (IsStarted()) {
        if (!m_bControllerExit)
            RequestExit();
        Join();
    }
}

// Exit travels through the queue like other work, which also gives a sleeping loop an item to wake
// for. The loop frees whatever follows the request in the same batch without handling it.
void ClientController::RequestExit() {
    QueueItem(TCPPacket::EXIT_PACKET, ClientBase::m_iSocketIndex);
}

// Queues a bare item with a type and a socket index and no data. The loop handles it on a later
// pass, not inside this call, so the current handler finishes first. Without a queue nothing
// happens.
void ClientController::QueueItem(int iType, int iSocketIndex) {
    if (!m_oInboundQueue)
        return;
    auto oItem = std::make_unique<TCPPacket>();
    oItem->m_iPacketType = iType;
    oItem->m_iSocketIndex = iSocketIndex;
    m_oInboundQueue->Push(std::move(oItem));
}

void ClientController::Run() {
    LOG_WRITE("ClientController::Run", 0, "Enter ClientController::Run()");
    ClientControllerMain();
    LOG_WRITE("ClientController::Run", 0, "Exit ClientController::Run()");
    // A client whose controller ended would send and read nothing more while looking alive.
    if (m_fEnded)
        m_fEnded();
}

void ClientController::ClientControllerMain() {
    Participant uMe;
    uMe.m_bIsMe = true;
    uMe.m_hStatus = 1;
    ClientBase::m_sUserName.CopyTo(uMe.m_sUserName, sizeof(uMe.m_sUserName));
    uMe.m_iUserType = ClientBase::m_iUserType;
    uMe.m_iPinCreatedByRouter = ClientBase::m_iPin;
    // The list starts with this user alone, before the GUI is told to draw it two calls later.
    // Replacing the whole list also clears entries left from an earlier run.
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance())
        oGlobal->SetParticipantList({uMe});
    UpdateGUISpeakerStatus();
    UpdateGUIMicStatus("", "");
    UpdateGUIParticipantList(nullptr);

    // Without a factory both processors stay null for the whole run, and the factory may return
    // null for either one. That is why each use tests the pointer before asking IsOperating.
    if (SharingProcessor::Factory pFactory = SharingProcessor::m_pFactory.load()) {
        m_oPresenterProcessor = pFactory(SharingProcessor::PRESENTER);
        if (m_oPresenterProcessor)
            m_oPresenterProcessor->Start();
        m_oViewerProcessor = pFactory(SharingProcessor::VIEWER);
        if (m_oViewerProcessor)
            m_oViewerProcessor->Start();
    }
    // Signalled once the participant list and the processors are in place, so a thread waiting for
    // the start finds them ready.
    m_hStartedEvent.Set();

    while (!m_bControllerExit) {
        // Whatever arrived up to this moment is judged before the admission window's hold that
        // ended by then decides: on a busy machine the host's word may wait in the queue
        // past it.
        const int64_t lTakenAtMs = m_oDoor.NowMs();
        // Null means that nothing was waiting. The whole batch is taken in one go, so items pushed
        // while it is handled belong to the next pass.
        std::unique_ptr<TCPPacketQueue::ItemList> oList = m_oInboundQueue ? m_oInboundQueue->TakeAll() : nullptr;
        if (oList) {
            for (const std::unique_ptr<TCPPacket>& oItem : *oList) {
                // Items after an exit request are still freed, never handled.
                if (!m_bControllerExit)
                    HandleItem(oItem.get());
            }
            // Finished threads wait here until they are old enough to be deleted safely.
            g_oDeferredDeletion.DeleteDueEntries();
        }
        // After an exit request no admission word may be applied any more, so the loop leaves
        // before asking the door for one.
        if (m_bControllerExit)
            break;
        // The time passed is the one read before the batch was taken, not the present. If the
        // batch was taken at 10000 ms and handling it lasted until 10400, a hold ending at 10200
        // is not decided yet; the next pass first judges what arrived meanwhile.
        ApplyDecidedWord(lTakenAtMs);
        // After a batch the loop goes round again without sleeping, because handlers may have
        // queued new items and more may have arrived. It waits only after a pass that found
        // nothing.
        if (m_bControllerExit || oList)
            continue;
        // With no queue nothing can arrive or wake the loop, so it ends after its first pass.
        if (!m_oInboundQueue)
            break;
        // A held word is decided when the hold ends, also when nothing else arrives.
        const int64_t iDueMs = m_oDoor.MsUntilRejectionDue();
        // A negative due time means no word is held, and the wait is then unlimited. With 250 the
        // loop wakes after 250 ms at the latest and asks the door again with a fresh time; with 0
        // it goes round at once.
        m_oInboundQueue->Wait(iDueMs < 0 ? Event::INFINITE_WAIT : iDueMs);
    }

    // Both processors are stopped before either is destroyed, so neither object disappears while
    // the other is still at work.
    if (m_oPresenterProcessor)
        m_oPresenterProcessor->Stop();
    if (m_oViewerProcessor)
        m_oViewerProcessor->Stop();
    m_oPresenterProcessor.reset();
    m_oViewerProcessor.reset();
    m_vHeldPackets.clear();
    m_oDoor.DropHeldWords("the client stops");
    // Set here as well because the loop can end without an exit request, when there is no queue.
    // The destructor then sees that the loop is over and does not queue another request.
    m_bControllerExit = true;
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance())
        oGlobal->SetParticipantList({});
}

// Handlers borrow the item: the loop keeps ownership and frees it with the batch. A handler that
// needs the content longer must move it out, as OnMeetingPacket and OnGUIMessage do.
void ClientController::HandleItem(TCPPacket* oItem) {
    switch (oItem->m_iPacketType) {
    case TCPPacket::CONNECTION_ESTABLISHED_PACKET: OnConnectionEstablished(oItem); break;
    case TCPPacket::CLOSE_PACKET: OnClose(oItem); break;
    case TCPPacket::EXIT_PACKET: m_bControllerExit = true; break;
    case TCPPacket::TCP_PACKET: OnReceivedBytes(oItem); break;
    case TCPPacket::RECONNECTION_PACKET:
    case TCPPacket::RECONNECTION_PACKET2: OnReconnection(oItem); break;
    case TCPPacket::HEART_BEAT_PACKET: OnHeartbeatTick(oItem); break;
    case TCPPacket::MEETING_PACKET: OnMeetingPacket(oItem); break;
    case TCPPacket::DISCONNECT_PACKET: Disconnect(); break;
    case TCPPacket::GUI_MESSAGE_PACKET: OnGUIMessage(oItem); break;
    default:
        LOG_WRITE("ClientController::ClientControllerMain", 3, "Invalid oTCPPacket->m_iPacketType = %d",
                  oItem->m_iPacketType);
        break;
    }
}

// Makes the new socket current, sends the connection's opening packet (a presence or a router
// one), and then lets the held join requests follow. The state becomes 2, which the heartbeat tick
// takes as connected; OnClose sets 3.
void ClientController::OnConnectionEstablished(TCPPacket* oItem) {
    ClientBase::m_iSocketIndex = oItem->m_iSocketIndex;
    ClientBase::m_hConnectionState = 2;
    // The remembered heartbeat number belongs to the previous socket's outbound count and says
    // nothing about this one.
    ForgetQueuedHeartbeat();
    char sText[1024];
    if (ClientBase::m_bEnablePresence) {
        std::string sEmployeeIds;
        std::vector<Contact> vContacts;
        if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance())
            oGlobal->GetContactList(vContacts);
        // Joins the ids with commas and no trailing one: contacts 12, 7 and 30 give "12,7,30", and
        // an empty list gives an empty value after the key.
        for (const Contact& c : vContacts) {
            if (!sEmployeeIds.empty())
                sEmployeeIds += ",";
            sEmployeeIds += std::to_string(c.m_iEmployeeId);
        }
        std::string sFull = "1=CONNECT_TO_PRESENCE_SERVER\rclient_type=" + std::to_string(ClientBase::m_iClientType.load()) +
                            "\rEmployeeId=" + std::to_string(ClientState::m_iAccountServerUserId.load()) +
                            "\rContactEmployeeIdList=" + sEmployeeIds;
        MeetingOutbox::Send(PCLIENT_PRESENCE_CONNECT_PROUTER, 0, sFull, {}, /*iFromUserId=*/0);
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "PCLIENT_PRESENCE_CONNECT_PROUTER, m_hFromUserId = %d, m_hToUserId = %d", 0, 0);
    } else {
        std::snprintf(sText, sizeof(sText), "%s\r%s=%d\r", "CONNECT_TO_ROUTER_SERVER", "client_type",
                      ClientBase::m_iClientType.load());
        MeetingOutbox::Send(INIT_CONNECT_TO_ROUTER_SERVER, 0, sText, {}, /*iFromUserId=*/0);
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "INIT_CONNECT_TO_ROUTER_SERVER, m_hFromUserId = %d, m_hToUserId = %d", 0, 0);
    }
    m_bFirstPacketSent = true;
    // The exchange clears the flag while reading it, so one request leads to one reconnection. The
    // work is queued, so it runs after this handler, and as RECONNECTION_PACKET2 it shows no
    // "reconnected" alert.
    if (ClientState::m_bReconnectAfterConnect.exchange(false))
        QueueItem(TCPPacket::RECONNECTION_PACKET2, ClientBase::m_iSocketIndex);
    // Must come after the opening packet and after m_bFirstPacketSent is set: the handlers send on
    // this connection, and the opening packet has to be first on it.
    DispatchHeldPackets();
}

// Asks the door for a held word that the participant list or the clock has decided, and runs it
// through the normal dispatch. The door has given the word up by the time it returns it, so an
// early return here frees it for good.
void ClientController::ApplyDecidedWord(int64_t lJudgedUpToMs) {
    OwnedMeetingPacket oWord = m_oDoor.TakeDecidedWord(lJudgedUpToMs);
    if (!oWord)
        return;
    if (ClientState::m_bClientExiting) {
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "%s held for the admission window is not applied: the client is exiting",
                  MeetingCommandTable::Name(oWord->m_iCommand));
        return;
    }
    // The raw pointer marks this packet as the released word while its dispatch lasts, so that it
    // can be told apart from one just received. Ownership moves on in the next line, which is why
    // the mark is cleared right after.
    m_pReleasedAdmissionWord = oWord.get();
    ProcessInboundMeetingPacket(std::move(oWord));
    m_pReleasedAdmissionWord = nullptr;
}

void ClientController::DispatchHeldPackets() {
    std::vector<OwnedMeetingPacket> vHeld;
    // The swap empties the member first: a packet that gets held again during dispatch lands in
    // the fresh list and does not disturb the loop over this one.
    vHeld.swap(m_vHeldPackets);
    for (OwnedMeetingPacket& oPacket : vHeld) {
        // The packet was made for whatever socket was current then; it belongs to this one.
        oPacket->m_iSocketIndex = ClientBase::m_iSocketIndex;
        ProcessInboundMeetingPacket(std::move(oPacket));
    }
}

void ClientController::OnClose(TCPPacket* oItem) {
    LOG_WRITE("ClientController::ClientControllerMain", 0, "case CLOSE_PACKET, oTCPPacket->m_iSocketIndex = %d",
              oItem->m_iSocketIndex);
    // A close can still be queued for a socket that has since been replaced. Acting on it would
    // tear down the current connection, so it is logged and ignored.
    if (oItem->m_iSocketIndex != ClientBase::m_iSocketIndex) {
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "invalid CLOSE_PACKET: m_iSocketIndex = %d, oTCPPacket->m_iSocketIndex = %d",
                  ClientBase::m_iSocketIndex.load(), oItem->m_iSocketIndex);
        return;
    }
    // A half-received packet never continues on a new connection, and the router answers a
    // reconnection on the connection that sent it or not at all.
    m_oParser = MakeParser();
    m_oDoor.ForgetConnection();
    // Join requests from the GUI are held again from here until the next connection has sent its
    // first packet.
    m_bFirstPacketSent = false;
    ForgetQueuedHeartbeat();
    MeetingOutbox::SendClose(oItem->m_iSocketIndex);
    if (m_oPresenterProcessor && m_oPresenterProcessor->IsOperating())
        m_oPresenterProcessor->ShowViewer(false);

    // The part that tells the user and resets the meeting runs once per cut: a second close for
    // the same socket finds the state at 3 and skips it.
    if (ClientBase::m_hConnectionState != 3) {
        ClientBase::m_hConnectionState = 3;
        Participant uMe;
        ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
        // A user who is not in a meeting, or whose client is exiting, gets no alert. The test
        // reads m_bInMeeting, so that flag may be cleared only at the end of this block.
        if (oGlobal && oGlobal->GetParticipantIsMe(uMe) && !ClientState::m_bClientExiting && ClientBase::m_bInMeeting) {
            uMe.m_hStatus = 3;
            ShowAlert(Translate("Client.ClientController::ClientControllerMain.AlertNetworkDisconnectHeader"),
                      Translate("Client.ClientController::ClientControllerMain.AlertNetworkDisconnectContent"));
            // Remembered so that OnReconnection tells the user about the return only after having
            // told them about the loss.
            m_bNetworkAlertShown = true;
            ResetAudioConference();
            oGlobal->UpdateParticipant(uMe.m_iUserId, uMe);
            UpdateGUIParticipantList(nullptr);
        }
        if (ClientBase::m_bEnablePresence && oGlobal) {
            std::vector<Contact> vContacts;
            oGlobal->GetContactList(vContacts);
            for (Contact& c : vContacts)
                c.m_iStatus = 0;  // offline
            // The contacts were changed in a local copy, so the list has to be written back before
            // the GUI is told to read it.
            oGlobal->SetContactList(vContacts);
            PostGUIMessage(PresenceClient_CONTACT_LIST_CHANGED_PhysicalGUI, 0, nullptr);
        }
        ClientBase::m_bInMeeting = false;
    }
}

void ClientController::ShowAlert(const std::string& sHeader, const std::string& sContent) {
    std::string sText = "<HEADER>" + sHeader + "</HEADER><CONTENT>" + sContent + "</CONTENT>";
    // The GUI gets a pointer into the local string, which lives until this method returns. The
    // command therefore has to be finished with the text when Execute comes back.
    GUIExecute(GUICommand::SHOW_ALERT, const_cast<char*>(sText.c_str()));
}

void ClientController::OnReceivedBytes(TCPPacket* oItem) {
    if (!oItem->m_sTCPPacket) {
        LOG_WRITE("ClientController::ClientControllerMain", 3, "oTCPPacket->m_sTCPPacket is NULL for a regular TCP packet");
        // A data item without a buffer is treated as fatal for the loop, not as a fault of the
        // connection: no close is queued and the controller ends.
        m_bControllerExit = true;
        return;
    }
    // Bytes from the router count as its answer whatever they contain, so the count of unanswered
    // heartbeats starts again before the packets are even parsed.
    ClientState::m_iHeartbeatBalanceCount = 0;
    // The socket layer stops reading while too many received bytes wait here.
    SocketManager::InboundBytesConsumed(oItem->m_iLength);
    // One packet at a time, in read order: the door judges a packet by the meeting as the
    // handlers of the packets before it in the same read left it. The packets completed before
    // a fault are still good.
    const bool bOk = m_oParser->RetrieveMeetingPacket(oItem, [this](OwnedMeetingPacket oPacket) {
        // A handler ended the loop: what follows is freed, never handled.
        if (!m_bControllerExit)
            ProcessInboundMeetingPacket(std::move(oPacket));
    });
    if (!bOk) {
        // Disconnect queues a CLOSE_PACKET and returns. The parser that met the fault is replaced
        // when OnClose takes that item.
        Disconnect();
        LOG_WRITE("ClientController::ClientControllerMain", 2,
                  "CLOSE_PACKET: oTCPPacketList->RetrieveMeetingPacket(&oMeetingPacketList) failed, "
                  "oTCPPacket->m_iSocketIndex = %d",
                  oItem->m_iSocketIndex);
    }
}

void ClientController::OnMeetingPacket(TCPPacket* oItem) {
    // The packet is moved out of the item, which leaves the item empty for the loop to free.
    OwnedMeetingPacket oPacket = std::move(oItem->m_oMeetingPacket);
    if (!oPacket)
        return;
    int iCommand = oPacket->m_iCommand;
    // A request to register a wait, not a meeting packet: it is settled here and never reaches the
    // handler table.
    if (iCommand == AWAIT_ANSWER) {
        AwaitAnswerForThread(*oPacket);
        return;
    }
    // Only these two commands depend on the connection's opening packet and are held, in arrival
    // order, until DispatchHeldPackets runs. The others go to their handlers at once, connected or
    // not.
    if (!m_bFirstPacketSent && (iCommand == GUI_XML_IN_HOST_MEETING || iCommand == GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING)) {
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "%s held until the connection's first packet is sent", MeetingCommandTable::Name(iCommand));
        m_vHeldPackets.push_back(std::move(oPacket));
        return;
    }
    ProcessInboundMeetingPacket(std::move(oPacket));
}

// The helper thread's requests (its 10 after the user's consent, its reconnection after a
// not-ready notice) wait for their answers at this thread's door: the helper queues the wait
// here before it sends, so the wait is in place before any answer can be read.
void ClientController::AwaitAnswerForThread(const MeetingPacket& oItem) {
    // The item's internal value carries the command of the request that is about to be sent. The
    // presenter change and the reconnections can be awaited this way; another command is logged
    // and leaves the door as it was.
    const int iRequest = oItem.m_iInternalValue;
    if (iRequest == PARTICIPANT_CHANGE_PRESENTER_ALL) {
        AwaitPresenterExit(0);
    } else if (MeetingCommandTable::IsReconnection(iRequest)) {
        // Earlier reconnection waits are dropped before the new one is set, so an answer is
        // matched with the latest attempt alone. OnReconnection keeps the same order.
        m_oDoor.ForgetReconnections();
        AwaitAnswerTo(iRequest);
    } else {
        LOG_WRITE("ClientController::ClientControllerMain", 2, "no answer to command %d is awaited for a thread", iRequest);
    }
}

void ClientController::OnGUIMessage(TCPPacket* oItem) {
    const char* sText = oItem->m_sGUIMessage.get();
    std::string sId;
    // The id must be 1 to 15 characters long. Anything else is logged and dropped, and the item
    // keeps its text, which is freed with it.
    if (!sText || !Utility::GetTagValue(sText, "<MESSAGE_ID>", "</MESSAGE_ID>", sId) || sId.size() > 15 || sId.empty()) {
        LOG_WRITE("ClientController::ClientControllerMain", 3, "GUI_MESSAGE_PACKET failed to find MESSAGE_ID in %s",
                  sText ? sText : "");
        return;
    }
    // The id was copied out before, so the whole text can now be given away: release() hands the
    // buffer to PostGUIMessage, which frees it if there is no GUI.
    PostGUIMessage(std::atoi(sId.c_str()), 0, oItem->m_sGUIMessage.release());
}

// ---- Reconnection ----------------------------------------------------------------------------

int ClientController::ReconnectionCommand(int iUserType) {
    // The type is a set of bits, so the order of tests matters. A host that also presents must be
    // caught here: testing the presenter bit first would send it back as an ordinary presenter. A
    // user with neither bit reconnects as a viewer.
    if (iUserType & USER_TYPE_HOST)
        return (iUserType & USER_TYPE_PRESENTER) ? HOST_RECONNECTED_AS_PRESENTER_ROUTER : HOST_RECONNECTED_AS_VIEWER_ROUTER;
    if (iUserType & USER_TYPE_PRESENTER)
        return PRESENTER_RECONNECTED_ROUTER;
    return VIEWER_RECONNECTED_ROUTER;
}

// Builds key=value fields, each ended by a carriage return except the last, for example
// "CONNECT_TO_ROUTER_SERVER=true\rMeetingId=5\r" and so on up to "JoinSequenceId=3". The long form
// adds the mail address, the audio and recording state, the pin, the user type and the camera
// format. Values are read one by one at the moment of the call.
std::string ClientController::ReconnectionText(bool bLongForm) {
    const std::string sNow = Utility::InToStringTime(std::time(nullptr));
    const bool bSupportee = (ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) != 0;
    std::string s;
    auto Add = [&s](const char* sKey, const std::string& sValue) {
        s += sKey;
        s += "=";
        s += sValue;
        s += "\r";
    };
    s = "CONNECT_TO_ROUTER_SERVER=true\r";
    Add("MeetingId", std::to_string(ClientBase::m_iMeetingId.load()));
    Add("UserName", ClientBase::m_sUserName.Get());
    Add("UserUid", ClientBase::m_sUserUid.Get());
    Add("client_type", std::to_string(ClientBase::m_iClientType.load()));
    Add("CompanyId", std::to_string(ClientBase::m_iCompanyId.load()));
    Add("MeetingType", std::to_string(ClientBase::m_iMeetingType.load()));
    Add("AccountServerUserId", std::to_string(ClientState::m_iAccountServerUserId.load()));
    Add("MeetingTopic", ClientState::m_sMeetingTopic.Get());
    Add("HostStopMeeting", YesNo(ClientState::m_bHostStopsMeeting));
    Add("RUID", ClientState::m_sRUID.Get());
    Add("UserAgent", std::to_string(ClientState::m_iUserAgent.load()));
    Add("PromotionURL", ClientState::m_sPromotionURL.Get());
    Add("WorkStationUid", ClientState::m_sWorkStationUid.Get());
    if (bLongForm)
        Add("Email", ClientState::m_sEmail.Get());
    Add("SpeakerAvailable", YesNo(ClientState::m_bSpeakerAvailable));
    Add("Version", ClientBase::m_sClientVersion.Get());
    Add("IsSupportee", YesNo(bSupportee));
    Add("AudioMode", std::to_string(ClientBase::m_iAudioMode.load()));
    if (bLongForm) {
        Add("Recording", YesNo(ClientBase::m_bRecordingOn));
        Add("PSTNConnected", YesNo(ClientBase::m_bAudioConferenceJoined));
        Add("UseIntegratedAudio", YesNo(ClientBase::m_bUseIntegratedAudio));
        Add("Pin", std::to_string(ClientBase::m_iPin.load()));
        Add("UserType", std::to_string(ClientBase::m_iUserType.load()));
        Add("AudioStatus", std::to_string(ClientBase::m_iAudioStatus.load()));
    }
    Add("TimeZoneOffSet", std::to_string(Utility::GetTimeZoneOffset()));
    Add("StartTime", sNow);
    Add("InGoodConnection", YesNo(ClientBase::m_bInGoodConnection));
    if (bLongForm)
        Add("CameraDisplayFormat", std::to_string(ClientBase::m_iCameraDisplayFormat.load()));
    s += "JoinSequenceId=" + std::to_string(ClientBase::m_iJoinSequenceId.load());
    return s;
}

// Brings this client back on a new socket: stops what ran on the old one, announces itself to the
// presence or the meeting router, and then releases the held join requests. It gives up early when
// the client is exiting, or when neither an established connection nor the service mode is in
// place.
void ClientController::OnReconnection(TCPPacket* oItem) {
    if (ClientState::m_bClientExiting) {
        LOG_WRITE("ClientController::ClientControllerMain", 0, "RECONNECTION_PACKET: m_bClientExiting is true. Break");
        return;
    }
    ClientState::m_iReconnectCount = 0;
    if (ClientState::m_bConnectionEstablished)
        LOG_WRITE("ClientController::ClientControllerMain", 0, "m_bConnectionEstablished is true");
    if (g_bRunService)
        LOG_WRITE("ClientController::ClientControllerMain", 0, "g_bRunService is true");
    if (!ClientState::m_bConnectionEstablished && !g_bRunService) {
        LOG_WRITE("ClientController::ClientControllerMain", 0, "break now");
        return;
    }
    if (m_oPresenterProcessor && m_oPresenterProcessor->IsOperating())
        m_oPresenterProcessor->ShowViewer(false);
    // Viewing stops until the router has answered the reconnection; the processor object itself
    // stays and can be started again.
    if (m_oViewerProcessor && m_oViewerProcessor->IsOperating())
        m_oViewerProcessor->StartToOperate(false, -1);
    // Set before anything is sent, since the held packets and the heartbeat bookkeeping below take
    // their socket from here.
    ClientBase::m_iSocketIndex = oItem->m_iSocketIndex;

    if (ClientBase::m_bEnablePresence) {
        std::vector<Contact> vContacts;
        if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance())
            oGlobal->GetContactList(vContacts);
        std::string sEmployeeIds;
        for (const Contact& c : vContacts) {
            if (!sEmployeeIds.empty())
                sEmployeeIds += ",";
            sEmployeeIds += std::to_string(c.m_iEmployeeId);
        }
        std::string sText = "1=CONNECT_TO_PRESENCE_SERVER\rclient_type=" + std::to_string(ClientBase::m_iClientType.load()) +
                            "\rEmployeeId=" + std::to_string(ClientState::m_iAccountServerUserId.load()) +
                            "\rContactEmployeeIdList=" + sEmployeeIds;
        MeetingOutbox::Send(PCLIENT_PRESENCE_RECONNECT_PROUTER, 0, sText, {}, /*iFromUserId=*/0);
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "PCLIENT_PRESENCE_RECONNECT_PROUTER, m_hFromUserId = %d, m_hToUserId = %d", 0, 0);
    } else {
        // Seconds since the heartbeat limit was last reached, not since the cut. With the limit
        // reached at second 1000 and this item handled at 1012 the result is 12, which counts as
        // quick if the configured limit is 12 or more.
        int64_t iReconnectTime = int64_t(std::time(nullptr)) - m_lLastHeartbeatLimitTime;
        if (iReconnectTime <= ClientTiming::Get().m_iQuickReconnectSeconds) {
            std::string sAuto;
            // A setting that is present and not "Y" switches the adjustment off, and the attempt
            // is then not counted. A missing setting counts as on.
            if (ClientSettings::Read("AUTO_ADJUST_GOOD_CONNECTION", sAuto) && sAuto != "Y") {
                LOG_WRITE("ClientController::ClientControllerMain", 0, "__AUTO_ADJUST_HIGHT_QUALITY_CONNECTION__ is N");
            } else if (++m_iQuickReconnectCount >= QUICK_RECONNECTS_FOR_POOR_CONNECTION) {
                // Changed before the reconnection text is built further down, so the same message
                // already reports InGoodConnection=N.
                ClientBase::m_bInGoodConnection = false;
                ClientSettings::Write("GOOD_CONNECTION1", "N");
                LOG_WRITE("ClientController::ClientControllerMain", 0, "Set connection quality");
            }
        }
        LOG_WRITE("ClientController::ClientControllerMain", 0, "iReconnectTime = %d", int(iReconnectTime));

        int iCommand = ReconnectionCommand(ClientBase::m_iUserType);
        if (ClientBase::m_iUserType & USER_TYPE_HOST)
            ClientBase::m_bPSTNDisConnectedBeforeRejoin = true;
        LOG_WRITE("ClientController::ClientControllerMain", 0, "%s", MeetingCommandTable::Name(iCommand));
        GUIExecute(GUICommand::MEETING_CHANGED, reinterpret_cast<void*>(intptr_t(iCommand)));
        std::string sText = ReconnectionText(true);
        LOG_WRITE("ClientController::ClientControllerMain", 0, "Reconnection: sMessage = %s", sText.c_str());
        // The wait is registered before the request is sent, so the door already knows which
        // answer to expect when one arrives.
        m_oDoor.ForgetReconnections();
        AwaitAnswerTo(iCommand);
        MeetingOutbox::Send(iCommand, 0, sText, {}, /*iFromUserId=*/0);
    }
    m_bFirstPacketSent = true;
    ClientState::m_iHeartbeatBalanceCount = 0;
    ForgetQueuedHeartbeat();
    // The GUI layer reads the flag through the pointer.
    bool bDisplayAttendeeList = ClientBase::m_bDisplayAttendeeList;
    GUIExecute(GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED, &bDisplayAttendeeList);
    // RECONNECTION_PACKET2 leaves the remembered alert alone, so a later RECONNECTION_PACKET can
    // still report the return.
    if (oItem->m_iPacketType == TCPPacket::RECONNECTION_PACKET && m_bNetworkAlertShown) {
        ShowAlert(Translate("Client.ClientController::ClientControllerMain.reconnected"), "");
        m_bNetworkAlertShown = false;
    }
    DispatchHeldPackets();
}

// ---- Heartbeat tick ------------------------------------------------------------------------

void ClientController::OnHeartbeatTick(const TCPPacket* oItem) {
    // Ticks that waited behind a burst of received bytes reach the loop back to back; counted
    // one by one they would each add an unanswered heartbeat, although the router's answers
    // only wait behind the same burst. A tick queued before the previous tick ran is that same
    // late tick. (Items the heartbeat thread did not number count as they come.)
    if (oItem->m_iPacketId > 0) {
        // If the tick that ran last recorded 9 queued items, ticks 6 to 9 are skipped and tick 10
        // is the next to run. A number of 0 or less passes this test altogether.
        if (oItem->m_iPacketId <= m_iTicksQueuedAtLastTick)
            return;
        m_iTicksQueuedAtLastTick = ClientState::m_iHeartbeatItemsQueued.load();
    }
    // Any packet received since the last tick proves the connection alive, also when it is
    // still queued behind this tick.
    const uint64_t iReceived = SocketManager::GetReceivedItems();
    // The counter is compared for difference only, so it does not matter how many items came in.
    // Like the reset in OnReceivedBytes, this clears the balance, but it does so before those
    // bytes are handled.
    if (iReceived != m_iReceivedAtLastTick) {
        m_iReceivedAtLastTick = iReceived;
        ClientState::m_iHeartbeatBalanceCount = 0;
    }
    RunHeartbeatTick();
}

// Scales a frame count to one second: 45 frames in 1500 ms give 30. The product is formed in 64
// bits and the result is capped to fit an int. No elapsed time, or a frame counter that stood
// still or went back, gives 0 and avoids a division by zero.
int ClientController::FramesPerSecond(int64_t iFrames, int64_t iElapsedMs) {
    if (iElapsedMs <= 0 || iFrames <= 0)
        return 0;
    return int(std::min<int64_t>(iFrames * 1000 / iElapsedMs, INT32_MAX));
}

// The periodic work, in order: measure load and frame rate, judge the link, keep the two sharing
// processors alive, refresh annotations, and offer or withdraw the audio choice. The tick number
// also sets the pace for the first two steps.
void ClientController::RunHeartbeatTick() {
    int iTick = ++m_iHeartbeatTicks;
    int iProcessors = 1;
    bool bWow64 = false;
    Utility::GetProcessorInfo(iProcessors, bWow64);
    // The computer-wide load is sampled and sent to the GUI on every second tick, while this
    // process's own load is sampled on each one.
    if (iTick % 2 == 0) {
        ClientBase::m_iComputerCPUUsage = Utility::GetCPUUsage(iProcessors, true);
        PostGUIMessage(ClientController_COMPUTER_CPU_PhysicalGUI, ClientBase::m_iComputerCPUUsage, nullptr);
    }
    ClientBase::m_iProcessCPUUsage = Utility::GetCPUUsage(iProcessors, false);
    ClientBase::m_bCPUUsageSampleReady = true;
    const int64_t iFrames = ClientBase::m_iDecodedScreenVideoFrames.load();
    const int64_t lNowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    const int iFramePerSecond = FramesPerSecond(iFrames - m_iFramesAtLastTick, lNowMs - m_lLastTickMs);
    m_iFramesAtLastTick = iFrames;
    m_lLastTickMs = lNowMs;
    if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT)
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "ClientBase::m_iProcessCPUUsage = %d, m_iMaxProcessCPUUsage = %d, m_iComputerCPUUsage = %d, "
                  "m_iMaxComputerCPUUsage = %d, iFramePerSecond = %d",
                  ClientBase::m_iProcessCPUUsage.load(), ClientBase::m_iMaxProcessCPUUsage.load(),
                  ClientBase::m_iComputerCPUUsage.load(), ClientBase::m_iMaxComputerCPUUsage.load(), iFramePerSecond);
    // Exceeding either maximum is enough for a warning. The counter is not reset here, so a
    // machine that stays busy writes at most MAX_CPU_WARNINGS of these lines.
    if ((ClientBase::m_iProcessCPUUsage > ClientBase::m_iMaxProcessCPUUsage ||
         ClientBase::m_iComputerCPUUsage > ClientBase::m_iMaxComputerCPUUsage) &&
        m_iCPUWarnings < MAX_CPU_WARNINGS) {
        ++m_iCPUWarnings;
        LOG_WRITE("ClientController::ClientControllerMain", 2,
                  "ClientBase::m_iProcessCPUUsage = %d, m_iMaxProcessCPUUsage = %d, m_iComputerCPUUsage = %d, "
                  "m_iMaxComputerCPUUsage = %d",
                  ClientBase::m_iProcessCPUUsage.load(), ClientBase::m_iMaxProcessCPUUsage.load(),
                  ClientBase::m_iComputerCPUUsage.load(), ClientBase::m_iMaxComputerCPUUsage.load());
    }

    // The probe advances only on echoes; a lost one must still end it.
    ClientUtility::CheckBandwidthProbeTimeout();

    if (ClientBase::m_hConnectionState == 2 && m_oParser->HeartbeatPassed(HEARTBEATBALANCECOUNTLIMIT)) {
        // A header announced more than follows: the bytes that keep coming are taken as its
        // data, so the link looks alive while nothing is handled. Given the window in which
        // silence would count as a dead link, the stream counts as corrupt and is renewed.
        Disconnect();
        LOG_WRITE("ClientController::ClientControllerMain", 2,
                  "CLOSE_PACKET: a packet's data did not arrive in time, m_iSocketIndex = %d",
                  ClientBase::m_iSocketIndex.load());
    } else if (ClientBase::m_hConnectionState == 2) {
        // Reached only when the parser is not stuck on a packet, so one tick cannot queue a close
        // for both reasons.
        CheckHeartbeatBalance(iTick);
        if (m_oViewerProcessor && m_oViewerProcessor->IsOperating() && !ClientState::m_bClientExiting &&
            ClientBase::m_bPresenterReady) {
            m_oViewerProcessor->HeartBeat();
            // The exchange stands last on purpose: it sets the flag, and the earlier conditions
            // must hold first. Placed further forward, it would use up the one automatic request
            // on a tick that does not qualify.
            if (ClientState::m_bAutoStartCamera && (ClientBase::m_iUserType & USER_TYPE_ATTENDEE) &&
                ClientBase::m_iMeetingType != 4 && !ClientState::m_bAutoCameraRequested.exchange(true)) {
                // The helper thread takes its own items as packets, as the video client queues
                // this one; a 276 from the wire is refused at the door.
                if (MeetingPacketQueue* oQueue = ClientState::g_oHelperThreadQueue.load()) {
                    OwnedMeetingPacket oOffer(new MeetingPacket);
                    oOffer->m_iCommand = START_OWN_CAMERA;
                    oQueue->Push(std::move(oOffer));
                }
            }
        }
        if (m_oPresenterProcessor && m_oPresenterProcessor->IsOperating() && !ClientState::m_bClientExiting)
            m_oPresenterProcessor->KeepViewersAlive();
    }
    // A command that draws nothing refreshes the presenter's annotation picture and its
    // pointer, and tells the front end, once a tick while this presenter annotates.
    if (ClientBase::m_bAnnotationStarted && ClientBase::m_bAnnotationAllowed &&
        (ClientBase::m_iUserType & USER_TYPE_PRESENTER) && ClientBase::m_hConnectionState == 2)
        AnnotationHandOff::WriteBuffer(ClientBase::m_iUserId, AnnotationHandOff::TICK_COMMAND, AnnotationCommand());

    // The audio-mode choice is offered once, early in the meeting, and taken away later.
    const int iUserType = ClientBase::m_iUserType;
    const bool bViewer = (iUserType & USER_TYPE_VIEWER) != 0;
    const bool bViewerOperating = m_oViewerProcessor && m_oViewerProcessor->IsOperating();
    // The choice concerns a host, or a viewer whose viewing is running. The viewer bit adds a
    // condition of its own, integrated audio, and that applies to a host carrying the bit too.
    if (ClientBase::m_bInMeeting && !ClientState::m_bSuppressAudioModeSelection && ClientBase::m_iMeetingType != 2 &&
        (!bViewer || ClientBase::m_bUseIntegratedAudio) && ((bViewer && bViewerOperating) || (iUserType & USER_TYPE_HOST))) {
        // Counts the ticks on which the conditions above held, not the time in the meeting. The
        // choice appears on the first such tick and is withdrawn on the third; the two flags keep
        // each message to a single time.
        ++m_iAudioModeSelectionTicks;
        if (m_iAudioModeSelectionTicks == 1 && !m_bAudioModeSelectionShown) {
            m_bAudioModeSelectionShown = true;
            PostGUIMessage(ClientController_DISPLAY_AUDIO_MODE_SELECTION_PhysicalGUI, 0, nullptr);
            LOG_WRITE("ClientController::ClientControllerMain", 0, "ClientController_DISPLAY_AUDIO_MODE_SELECTION_PhysicalGUI");
        } else if (m_iAudioModeSelectionTicks >= 3 && !m_bAudioModeSelectionRemoved) {
            m_bAudioModeSelectionRemoved = true;
            PostGUIMessage(ClientController_REMOVE_AUDIO_MODE_SELECTION_PhysicalGUI, 0, nullptr);
            LOG_WRITE("ClientController::ClientControllerMain", 0, "ClientController_REMOVE_AUDIO_MODE_SELECTION_PhysicalGUI");
        }
    }
}

// The balance counts the router's silence and nothing else. A heartbeat still waiting in this
// process cannot have been answered: on a busy machine the outbound thread may be woken late,
// or kept by a log file that makes every record wait, for longer than the whole window. Until
// it has left, the tick neither counts nor sends another nor judges the link. And an answer
// already on the connection that the inbound thread has not read yet (kept the same way) is
// an answer.
void ClientController::CheckHeartbeatBalance(int iTick) {
    // Comes before the other tests because an unsent heartbeat makes the balance meaningless: the
    // router has had nothing to answer.
    if (HeartbeatStillQueued()) {
        // Logged on the first held tick only; the total is reported once the heartbeat has left.
        if (++m_iTicksHeartbeatHeld == 1)
            LOG_WRITE("ClientController::ClientControllerMain", 0,
                      "the last heartbeat still waits for this client's own sending thread: the link is judged once it "
                      "has left");
        return;
    }
    if (m_iTicksHeartbeatHeld > 0) {
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "the last heartbeat left after %d ticks in this client's own sending thread", m_iTicksHeartbeatHeld);
        m_iTicksHeartbeatHeld = 0;
    }
    // The socket is asked only when the limit has been reached, as a last check before the link is
    // given up. Unread bytes clear the balance, and the tick goes on to send a new heartbeat.
    if (ClientState::m_iHeartbeatBalanceCount >= HEARTBEATBALANCECOUNTLIMIT && RouterBytesUnread()) {
        LOG_WRITE("ClientController::ClientControllerMain", 0,
                  "bytes from the router wait on the connection, not yet read: the heartbeats are answered");
        ClientState::m_iHeartbeatBalanceCount = 0;
    }
    // The count grows by one with each heartbeat sent. If the limit were 3, three ticks would send
    // and raise it to 3, and the fourth, with nothing received in between, would end up here
    // instead of sending.
    if (ClientState::m_iHeartbeatBalanceCount >= HEARTBEATBALANCECOUNTLIMIT) {
        m_lLastHeartbeatLimitTime = std::time(nullptr);
        // During the first ticks of the run the silence is only recorded in the flag. The balance
        // stays at its limit, so the following ticks come here again without sending, until bytes
        // arrive or the tick number reaches FIREWALL_WINDOW_TICKS and the link is closed.
        if (iTick < FIREWALL_WINDOW_TICKS) {
            ClientState::m_bDisconnectedWithinFirewallDetection = true;
            LOG_WRITE("ClientController::ClientControllerMain", 2,
                      "m_iHeartbeatBalanceCount >= HEARTBEATBALANCECOUNTLIMIT and set "
                      "m_bDisconnectedWithinFirewallDetection = true");
        } else {
            ClientState::m_iHeartbeatBalanceCount = 0;
            LOG_WRITE("ClientController::ClientControllerMain", 2, "m_iHeartbeatBalanceCount >= HEARTBEATBALANCECOUNTLIMIT");
            Disconnect();
        }
    } else {
        // Two fields, the first a bare letter: "Y\rUDP=N" says that a speaker is available and UDP
        // is not confirmed.
        std::string sText = std::string(YesNo(ClientState::m_bSpeakerAvailable)) + "\r" +
                            (ClientState::m_bUDPConfirmed ? "UDP=Y" : "UDP=N");
        MeetingOutbox::Send(PARTICIPANT_HEART_BEAT_ROUTER, 0, sText);
        if (ClientBase::m_iTraceLevel & TraceBit::HEART_BEATS)
            LOG_WRITE("ClientController::ClientControllerMain", 0,
                      "PARTICIPANT_HEART_BEAT_ROUTER, m_hFromUserId = %d, m_hToUserId = %d, sMessage = %s",
                      ClientBase::m_iUserId.load(), 0, sText.c_str());
        // Has to follow the send, because it reads the socket's outbound count, and the heartbeat
        // must already be included in it.
        RememberQueuedHeartbeat();
        ++ClientState::m_iHeartbeatBalanceCount;
    }
}

bool ClientController::HeartbeatStillQueued() const {
    // Queue number 0 stands for no heartbeat to wait for: none was sent on this connection, or its
    // socket was gone when it was to be remembered.
    if (m_iHeartbeatQueueNumber == 0)
        return false;
    // The socket is looked up by the index stored with the number, not by the current one, since
    // the number has a meaning for that socket alone. If it no longer exists, nothing counts as
    // waiting and the tick goes on to judge the link.
    const MySocket* pSocket = SocketList::GetSocket(m_iHeartbeatSocketIndex);
    return pSocket && pSocket->IsStillQueued(m_iHeartbeatQueueNumber);
}

void ClientController::RememberQueuedHeartbeat() {
    m_iHeartbeatSocketIndex = ClientBase::m_iSocketIndex;
    const MySocket* pSocket = SocketList::GetSocket(m_iHeartbeatSocketIndex);
    // At least the heartbeat's own number: a packet another thread queued just after it is
    // waited for as well, and leaves with it.
    m_iHeartbeatQueueNumber = pSocket ? pSocket->m_iOutboundQueued.load() : 0;
}

void ClientController::ForgetQueuedHeartbeat() {
    m_iHeartbeatQueueNumber = 0;
    m_iTicksHeartbeatHeld = 0;
}

// Asks the current socket whether input waits that has not been read. Without a socket the answer
// is no, so the silence stands.
bool ClientController::RouterBytesUnread() {
    MySocket* pSocket = SocketList::GetSocket(ClientBase::m_iSocketIndex);
    return pSocket && pSocket->HasUnreadInput();
}

// Only asks for the close: the counters are cleared now, and the teardown happens in OnClose when
// the queued item gets its turn. Clearing the balance here keeps a tick handled in between from
// asking a second time on the same count.
void ClientController::Disconnect() {
    ClientState::m_iReconnectCount = 0;
    ClientState::m_iHeartbeatBalanceCount = 0;
    ForgetQueuedHeartbeat();
    LOG_WRITE("ClientController::Disconnect", 0, "CLOSE_PACKET: m_iSocketIndex = %d", ClientBase::m_iSocketIndex.load());
    QueueItem(TCPPacket::CLOSE_PACKET, ClientBase::m_iSocketIndex);
}

void ClientController::SwitchViewerType(bool bViewOnlyMode) {
    LOG_WRITE("ClientController::SwitchViewerType", 0, "ClientBase::m_bViewOnlyMode = %s, bViewOnlyMode = %s",
              YesNo(ClientBase::m_bViewOnlyMode), YesNo(bViewOnlyMode));
    if (ClientBase::m_bViewOnlyMode == bViewOnlyMode)
        return;
    // While this client is presenting, its own mode stays as it was. The presenter it views, if
    // there is one, is still notified below, since that step depends on the viewer processor.
    if (!(m_oPresenterProcessor && m_oPresenterProcessor->IsOperating()))
        ClientBase::m_bViewOnlyMode = bViewOnlyMode;
    if (m_oViewerProcessor && m_oViewerProcessor->IsOperating() && ClientBase::m_hPresenterUserId > 0)
        MeetingOutbox::Send(VIEWER_SWITCH_TO_VIEW_ONLY_PRESENTER, ClientBase::m_hPresenterUserId);
}
