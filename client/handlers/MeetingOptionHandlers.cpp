/*
 * Carries out commands that alter or end a running meeting: its end, host and panelist roles,
 * raised hands, the host's options, alerts and pushed addresses. Handlers() hands the dispatcher a
 * table that pairs command numbers with static methods. A typical handler reads values out of the
 * packet, changes the shared state in ClientBase and the records in ProtectedGlobal, and then
 * tells the GUI, in that order. Records are copied out, edited and written back, so an edit counts
 * for nothing until the update call. ChangeRole and ApplyFlag hold the steps that several handlers
 * share.
 */
#include "client/handlers/MeetingOptionHandlers.h"

#include <cstring>
#include <vector>

#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "gui/GUI.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TelephoneParticipant.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

using H = HandlerSupport;
using Values = HandlerSupport::Values;

// Log lines written here carry this name instead of the class's own, so search the log for it.
constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";
// Dictionary keys of alerts sent by a peer are at most this long.
constexpr size_t kMaxAlertKey = 511;

// The user type is a set of bits, so a host who also presents still counts as host.
bool IsHost() { return (ClientBase::m_iUserType & USER_TYPE_HOST) != 0; }

// A record's role bits change with this client's own when it is named.
void ChangeRole(int iUserId, int iClear, int iSet, bool bWithRecord) {
    // A user without a record is skipped silently. That is normal flow for the callers, which have
    // already changed this client's own bits by then.
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    Participant p;
    if (!o || !o->GetParticipant(iUserId, p))
        return;
    // Clears first and sets second, leaving other roles alone: with iClear ATTENDEE and iSet HOST,
    // a record of ATTENDEE and PRESENTER becomes HOST and PRESENTER.
    p.m_iUserType = (p.m_iUserType & ~iClear) | iSet;
    o->UpdateParticipant(iUserId, p);
    // The pointer is to a local copy and is good only for the length of the call.
    ControllerServices::UpdateGUIParticipantList(bWithRecord ? &p : nullptr);
}

// Stores one of the host's yes/no options and passes it to the GUI. The setting is written before
// the command runs, so GUI code that reads the setting while handling the command finds the new
// value.
void ApplyFlag(const char* sYesLog, const char* sNoLog, std::atomic<bool>& bSetting, int iCommand, bool bYes) {
    LOG_WRITE(kOwner, 0, "%s", bYes ? sYesLog : sNoLog);
    bSetting = bYes;
    // The command takes a plain bool by address, which the atomic setting can't supply. This local
    // is gone once the function returns, so the receiver must read it during the call.
    bool bFlag = bYes;
    H::Execute(iCommand, &bFlag);
}

}  // namespace

std::span<const ControllerServices::HandlerRow> MeetingOptionHandlers::Handlers() {
    // Static, because the returned span only points at the rows and must outlive this call.
    // MeetingEnd, Panelist and Hand serve several commands and look at m_iCommand again to tell
    // them apart; a further row for one of them falls into its last branch. Another command given
    // to Panelist, for instance, would take the role away.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {ROUTER_SERVER_CLOSE_MEETING_ALL, MeetingEnd},
        {ROUTER_SERVER_STOP_MEETING_ALL, MeetingEnd},
        {PARTICIPANT_STOP_MY_MEETING_HOST, MeetingEnd},
        {ROUTER_SERVER_STOP_ATTENDEE_PARTICIPENT, StopAttendee},
        {ROUTER_ASSIGN_HOST_ALL, AssignHost},
        {ROUTER_RECLAIM_HOST_ALL, ReclaimHost},
        {HOST_MAKE_PANELIST_PARTICIPANT, Panelist},
        {HOST_RECLAIM_PANELIST_PARTICIPANT, Panelist},
        {ATTENDEE_RAISE_HAND_HOST, Hand},
        {ATTENDEE_LOWER_HAND_HOST, Hand},
        {HOST_LOWER_HAND_ALL, LowerAllHands},
        {HOST_LOWER_HAND_ATTENDEE, LowerOneHand},
        {HOST_DISPLAY_ATTENDEE_LIST_ALL, DisplayAttendeeList},
        {HOST_ATTENDEE_CAN_RECORD_ALL, AttendeeCanRecord},
        {HOST_REMOVE_ATTENDEE_CLIENT_ALL, RemoveAttendeeClient},
        {HOST_UPDATE_OPTION_PARTICIPANT, UpdateOptions},
        {ROUTER_NOTIFY_MEETING_STATUS_ALL, MeetingStatus},
        {PARTICIPANT_ALERT_MESSAGE_PARTICIPANT, AlertMessage},
        {ROUTER_MEETING_STATUS_PARTICIPANT, NumberOfAttendees},
        {PARTICIPANT_USER_LOGOFF_MACHINE_ALL, UserLogOff},
        {TESTER_ECHO_TESTER, TesterEcho},
        {PRESENTER_ASSIGN_CONTROLLER_NOTIFY_HOST, ControllerNotifyHost},
        {HOST_DISPLAY_MEETING_CONTROL_PANEL_PRESENTER, DisplayMeetingPanel},
        {HOST_PUSH_URL_ALL, PushURL},
    };
    return kRows;
}

// Ends the meeting on this client: running sharing is stopped and its role bits dropped first,
// then the client exits with a text that fits the command.
void MeetingOptionHandlers::MeetingEnd(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    // The presenter bit is dropped only together with a processor that was running; an idle one
    // leaves the user type as it is.
    if (oPresenter && oPresenter->IsOperating()) {
        oPresenter->StartToOperate(false, -1);
        ClientBase::m_iUserType &= ~USER_TYPE_PRESENTER;
    }
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    if (oViewer && oViewer->IsOperating()) {
        oViewer->StartToOperate(false, -1);
        // Control of the shared screen goes with viewing, so both bits are cleared together.
        ClientBase::m_iUserType &= ~(USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
    }
    const int iCommand = oPacket->m_iCommand;
    // The last key is the fallback: it serves PARTICIPANT_STOP_MY_MEETING_HOST and would serve any
    // further command routed here.
    const char* sKey = iCommand == ROUTER_SERVER_CLOSE_MEETING_ALL   ? "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline"
                       : iCommand == ROUTER_SERVER_STOP_MEETING_ALL ? "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByAdmin"
                                        : "VORIZ.MainWindow::OnClose.HostCloseHeader";
    // Caps the text at 6143 bytes; a shorter or empty one passes whole, since substr from position
    // 0 doesn't throw.
    std::string sText = H::Translate(sKey).substr(0, 6143);
    // The packet is held by reference, so this empties the caller's pointer too. Nothing after
    // this point may read oPacket, here or in the caller.
    if (iCommand == ROUTER_SERVER_CLOSE_MEETING_ALL)
        oPacket.reset();
    // An exit already under way is not started a second time.
    if (!ClientState::m_bClientExiting)
        H::Exit(sText);
}

// Ends the meeting for this client alone. Unlike MeetingEnd, it leaves the sharing processors and
// role bits untouched before the exit.
void MeetingOptionHandlers::StopAttendee(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kOwner, 0, "ROUTER_SERVER_STOP_ATTENDEE_PARTICIPENT : m_hTotalLength = %d", oPacket->m_hTotalLength);
    if (!ClientState::m_bClientExiting)
        H::Exit(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.router_stop_attendee"));
}

// Makes the named user host. Each client updates that user's record, and the client that is named
// also changes its own bits and GUI. No other host loses the role here; ReclaimHost does that for
// the user it names.
void MeetingOptionHandlers::AssignHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kOwner, 0, "ROUTER_ASSIGN_HOST_ALL : m_hTotalLength = %d", oPacket->m_hTotalLength);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bFound = false;
    const int iUserId = H::ReadInt(m, "NewHostUserId", -1, &bFound);
    // Whether the key was present decides, not the -1 default, so a packet without it changes
    // nothing.
    if (!bFound)
        return;
    if (iUserId == ClientBase::m_iUserId) {
        // Set ahead of the GUI call, so that the GUI already sees this client as host.
        ClientBase::m_iUserType = (ClientBase::m_iUserType & ~USER_TYPE_ATTENDEE) | USER_TYPE_HOST;
        if (GUI* o = GUI::m_oGUI)
            o->AssignHost();
    }
    ChangeRole(iUserId, USER_TYPE_ATTENDEE, USER_TYPE_HOST, true);
}

// The reverse of AssignHost: the named user goes from host back to attendee, in the record and, if
// it is this client, in its own bits and GUI.
void MeetingOptionHandlers::ReclaimHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kOwner, 0, "ROUTER_RECLAIM_HOST_ALL : m_hTotalLength = %d", oPacket->m_hTotalLength);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bFound = false;
    const int iUserId = H::ReadInt(m, "ExistingHostUserId", -1, &bFound);
    if (!bFound)
        return;
    if (iUserId == ClientBase::m_iUserId) {
        ClientBase::m_iUserType = (ClientBase::m_iUserType & ~USER_TYPE_HOST) | USER_TYPE_ATTENDEE;
        if (GUI* o = GUI::m_oGUI)
            o->ReclaimHost();
    }
    ChangeRole(iUserId, USER_TYPE_HOST, USER_TYPE_ATTENDEE, true);
}

// Gives or takes the panelist role. The bit is added beside the user's other roles, whereas
// AssignHost swaps attendee for host.
void MeetingOptionHandlers::Panelist(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    // A missing id reads as -1 and still goes on to ChangeRole, which does nothing when no record
    // has that number.
    const int iUserId = H::ReadInt(m, "PanelistUserId", -1);
    const bool bMake = oPacket->m_iCommand == HOST_MAKE_PANELIST_PARTICIPANT;
    if (iUserId == ClientBase::m_iUserId) {
        if (bMake)
            ClientBase::m_iUserType |= USER_TYPE_PANELIST;
        else
            ClientBase::m_iUserType &= ~USER_TYPE_PANELIST;
    }
    // One of the two masks is always 0, so the same call either sets the bit or clears it.
    ChangeRole(iUserId, bMake ? 0 : USER_TYPE_PANELIST, bMake ? USER_TYPE_PANELIST : 0, false);
}

// Records a raised or lowered hand. The user is the packet's sender, taken from its header, so no
// values are parsed; a sender without a record is ignored.
void MeetingOptionHandlers::Hand(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    Participant p;
    const bool bRaise = oPacket->m_iCommand == ATTENDEE_RAISE_HAND_HOST;
    if (!o || !o->GetParticipant(oPacket->m_hFromUserId, p))
        return;
    p.m_bIsHandRaised = bRaise;
    // Only a client that hosts or presents gets the notice, and only for a raise; lowering just
    // updates the list.
    if (bRaise && (ClientBase::m_iUserType & USER_TYPE_HOST_PRESENTER))
        H::Post(ClientController_TELEPHONE_HAND_RAISED_PhysicalGUI);
    // Stored before the short list and the GUI are told, so both work from the new state.
    o->UpdateParticipant(p.m_iUserId, p);
    if (bRaise)
        o->ShowParticipantInShortList(p.m_iUserId);
    ControllerServices::UpdateGUIParticipantList(&p);
}

void MeetingOptionHandlers::LowerAllHands(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    // Posted before anything is looked up, so this user's own hand display is told even when there
    // are no records to change.
    H::Post(ClientController_MY_HAND_RAISED_PhysicalGUI);
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o)
        return;
    std::vector<Participant> v;
    o->GetParticipantList(nullptr, nullptr, v);
    bool bAny = false;
    for (Participant& p : v) {
        // Must be noted before the next line clears the flag, or bAny would stay false and the
        // list would not be written back.
        bAny = bAny || p.m_bIsHandRaised;
        p.m_bIsHandRaised = false;
    }
    // The whole list is stored and redrawn, so that is skipped when no hand was up.
    if (bAny) {
        o->SetParticipantList(v);
        ControllerServices::UpdateGUIParticipantList(nullptr);
    }
    // Telephone callers are kept in a list of their own, with its own flag, so either list can be
    // written without the other.
    std::vector<TelephoneParticipant> vCallers;
    o->GetTelephoneParticipantList(vCallers);
    bool bAnyCaller = false;
    for (TelephoneParticipant& c : vCallers) {
        bAnyCaller = bAnyCaller || c.m_bIsHandRaised;
        c.m_bIsHandRaised = false;
    }
    if (bAnyCaller) {
        o->SetTelephoneParticipantList(vCallers);
        ControllerServices::UpdateGUITelephoneParticipantList(nullptr);
    }
}

// Lowers the hand of the user the packet is addressed to, in the participant record and in the
// linked telephone record if there is one.
void MeetingOptionHandlers::LowerOneHand(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    Participant p;
    if (!o || !o->GetParticipant(oPacket->m_hToUserId, p))
        return;
    if (p.m_iUserId == ClientBase::m_iUserId)
        H::Post(ClientController_MY_HAND_RAISED_PhysicalGUI);
    p.m_bIsHandRaised = false;
    o->UpdateParticipant(p.m_iUserId, p);
    ControllerServices::UpdateGUIParticipantList(&p);
    TelephoneParticipant c;
    // A participant id of -1 means no telephone record is looked up; otherwise it is the key that
    // links the two records.
    if (p.m_iParticipantId != -1 && o->GetTelephoneParticipant(p.m_iParticipantId, c)) {
        c.m_bIsHandRaised = false;
        o->UpdateTelephoneParticipant(c);
        ControllerServices::UpdateGUITelephoneParticipantList(&c);
    }
}

// Applies to the host's client as well; AttendeeCanRecord and RemoveAttendeeClient leave a host's
// setting alone.
void MeetingOptionHandlers::DisplayAttendeeList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    if (!H::Has(m, "DisplayAttendeeList")) {
        LOG_WRITE(kOwner, 0, "HOST_DISPLAY_ATTENDEE_LIST_ALL: missing parameter - DisplayAttendeeList");
        return;
    }
    ApplyFlag("HOST_DISPLAY_ATTENDEE_LIST_ALL: YES", "HOST_DISPLAY_ATTENDEE_LIST_ALL: NO", ClientBase::m_bDisplayAttendeeList,
              GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED, H::IsYes(m, "DisplayAttendeeList"));
}

void MeetingOptionHandlers::AttendeeCanRecord(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    if (!H::Has(m, "AttendeeCanRecord") || IsHost()) {
        // One message covers both reasons for stopping, so the log alone doesn't tell a missing
        // key from a host's client.
        LOG_WRITE(kOwner, 0, "HOST_ATTENDEE_CAN_RECORD_ALL: missing parameter - AttendeeCanRecord or it is the host");
        return;
    }
    ApplyFlag("HOST_ATTENDEE_CAN_RECORD_ALL: YES", "HOST_ATTENDEE_CAN_RECORD_ALL: NO", ClientBase::m_bAttendeeCanRecord,
              GUICommand::ATTENDEE_CAN_RECORD_CHANGED, H::IsYes(m, "AttendeeCanRecord"));
}

void MeetingOptionHandlers::RemoveAttendeeClient(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    if (!H::Has(m, "RemoveAttendeeClient") || IsHost()) {
        LOG_WRITE(kOwner, 0, "HOST_REMOVE_ATTENDEE_CLIENT_ALL: missing parameter - RemoveAttendeeClient or it is the host");
        return;
    }
    ApplyFlag("HOST_REMOVE_ATTENDEE_CLIENT_ALL: YES", "HOST_REMOVE_ATTENDEE_CLIENT_ALL: NO",
              ClientBase::m_bRemoveAttendeeClient, GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED,
              H::IsYes(m, "RemoveAttendeeClient"));
}

// Takes several options from one packet. An option whose key is absent keeps its present value, so
// a packet may carry just the ones that changed.
void MeetingOptionHandlers::UpdateOptions(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    if (H::Has(m, "DisplayAttendeeList"))
        ApplyFlag("HOST_UPDATE_OPTION_PARTICIPANT - HOST_DISPLAY_ATTENDEE_LIST_ALL: YES",
                  "HOST_UPDATE_OPTION_PARTICIPANT - HOST_DISPLAY_ATTENDEE_LIST_ALL: NO", ClientBase::m_bDisplayAttendeeList,
                  GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED, H::IsYes(m, "DisplayAttendeeList"));
    // Stands after the attendee list option, which a host also follows, and before the two that a
    // host ignores. Moving it up would stop hosts from taking the first.
    if (IsHost())
        return;
    if (H::Has(m, "AttendeeCanRecord"))
        ApplyFlag("HOST_UPDATE_OPTION_PARTICIPANT - AttendeeCanRecord: YES",
                  "HOST_UPDATE_OPTION_PARTICIPANT - AttendeeCanRecord: NO", ClientBase::m_bAttendeeCanRecord,
                  GUICommand::ATTENDEE_CAN_RECORD_CHANGED, H::IsYes(m, "AttendeeCanRecord"));
    if (H::Has(m, "RemoveAttendeeClient"))
        ApplyFlag("HOST_UPDATE_OPTION_PARTICIPANT - RemoveAttendeeClient: YES",
                  "HOST_UPDATE_OPTION_PARTICIPANT - RemoveAttendeeClient: NO", ClientBase::m_bRemoveAttendeeClient,
                  GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED, H::IsYes(m, "RemoveAttendeeClient"));
}

void MeetingOptionHandlers::MeetingStatus(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    if (!H::Has(m, "bPaused"))
        return;
    // Tests the first letter only: "Y" and "YES" mean paused, while "N", "y" or an empty value
    // mean resumed.
    const bool bPaused = H::ReadText(m, "bPaused").rfind("Y", 0) == 0;
    std::string sContent = H::Translate(bPaused ? "Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusContent_Paused"
                                                : "Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusContent_Resumed");
    LOG_WRITE(kOwner, 0, "ROUTER_NOTIFY_MEETING_STATUS_ALL : message = %s", sContent.c_str());
    H::Alert(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.MeetingStatusHeader"), sContent);
}

// Shows an alert from another participant. The packet carries dictionary keys between tags, not
// the text itself, and they are translated on this client.
void MeetingOptionHandlers::AlertMessage(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (!oPacket->m_sData || oPacket->m_lDataLength == 0)
        return;
    // The peer's data need not end with a terminator: read it as a bounded text.
    std::string sData(oPacket->m_sData, strnlen(oPacket->m_sData, oPacket->m_lDataLength));
    std::string sHeaderKey, sContentKey;
    Utility::GetTagValue(sData.c_str(), "<HEADER>", "</HEADER>", sHeaderKey);
    Utility::GetTagValue(sData.c_str(), "<CONTENT>", "</CONTENT>", sContentKey);
    // Cut rather than refused: a key of 600 characters is looked up by its first 511.
    if (sHeaderKey.size() > kMaxAlertKey)
        sHeaderKey.resize(kMaxAlertKey);
    if (sContentKey.size() > kMaxAlertKey)
        sContentKey.resize(kMaxAlertKey);
    // Written in the form of every other alert, with its closing header tag.
    H::Alert(H::Translate(sHeaderKey.c_str()), H::Translate(sContentKey.c_str()));
}

void MeetingOptionHandlers::NumberOfAttendees(ControllerServices&, OwnedMeetingPacket& oPacket) {
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bFound = false;
    const int iCount = H::ReadInt(m, "NumberOfAttendee", 0, &bFound);
    // The default of 0 is itself below 1, so without bFound a packet lacking the key would be
    // logged as a count of zero. Ordinary counts leave no trace, and the count is not stored.
    if (bFound && iCount < 1)
        LOG_WRITE(kOwner, 0, "ROUTER_MEETING_STATUS_PARTICIPANT,  iNumberOfUser = %d", iCount);
}

void MeetingOptionHandlers::UserLogOff(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bFound = false;
    const int iCommand = H::ReadInt(m, "Command", -1, &bFound);
    // Only an explicit 0 announces the log-off; a missing key or another number ends with the log
    // entry.
    if (bFound && iCommand == 0)
        oController.AnnounceLogOff(0);
}

// The log entry is the whole effect; no answer is sent from here.
void MeetingOptionHandlers::TesterEcho(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
}

void MeetingOptionHandlers::ControllerNotifyHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    // No values are read from the packet; the participant list is just refreshed without naming a
    // record.
    ControllerServices::UpdateGUIParticipantList(nullptr);
}

void MeetingOptionHandlers::DisplayMeetingPanel(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT);
    // Written before the command runs, so a panel that reads the setting as it opens finds "Y".
    ClientSettings::Write("DISPLAY_MEETING_PANEL", "Y");
    H::Execute(GUICommand::DISPLAY_MEETING_PANEL);
}

// Passes an address pushed by the host to the GUI, provided H::PushedAddress accepts it.
void MeetingOptionHandlers::PushURL(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (!oPacket->m_sExtraCommand || oPacket->m_hExtraCommandLength == 0)
        return;
    // The copy ends at the first zero byte or at the stated length, whichever comes first, so the
    // field needs no terminator.
    std::string sAddress(oPacket->m_sExtraCommand, strnlen(oPacket->m_sExtraCommand, oPacket->m_hExtraCommandLength));
    std::string sURL = H::PushedAddress(sAddress);
    // An empty result means refusal. From here on the returned address is used, not the text
    // received.
    if (sURL.empty()) {
        LOG_WRITE(kOwner, 2, "HOST_PUSH_URL_ALL : an address of another scheme is refused");
        return;
    }
    LOG_WRITE(kOwner, 0, "HOST_PUSH_URL_ALL : URL = %s", sURL.c_str());
    // On the heap because the GUI takes the buffer over with the command and may use it after this
    // method returns. It comes from new[], so its last owner must free it with delete[].
    char* sBuffer = new char[sURL.size() + 1];
    // The extra byte carries the terminator: an address of 20 characters takes 21 bytes.
    std::memcpy(sBuffer, sURL.c_str(), sURL.size() + 1);
    if (GUI* o = GUI::m_oGUI)
        o->Execute(GUICommand::NOTICE_57, sBuffer);
    else
        delete[] sBuffer;
}
