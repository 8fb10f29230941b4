/*
 * Handles the inbound packets that create, join, leave and close a meeting, on the host's side as
 * well as on an attendee's. Handlers() pairs the commands with static functions; where a packet
 * carries values, the handler parses them into key/value pairs, stores them in the shared
 * ClientBase and ClientState fields and in the participant list, and then informs the GUI and,
 * through MeetingOutbox, the other members. Admission spans two packets: the host answers the
 * router's join request with one text sent to the whole meeting, and the client that finds its own
 * id in it enters the meeting while the others list a newcomer. Steps depend on their order,
 * because the user id, roles and audio mode that one step stores are read back by the next ones
 * and by other threads.
 */
#include "client/handlers/MeetingLifecycleHandlers.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "client/MeetingOutbox.h"
#include "client/handlers/AudioCommandSupport.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/LiveVideoClient.h"
#include "client/handlers/RemoteSupportCommands.h"
#include "client/SharingMediaHooks.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ErrorHandler.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/RecordPermission.h"
#include "support/TelephoneParticipant.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

using H = HandlerSupport;
using Values = HandlerSupport::Values;

// Log lines written here carry this one owner name, so a log search finds them under
// ProcessInboundMeetingPacket and not under the name of the handler that wrote them.
constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";

// The longest user uid a record holds with its terminator.
constexpr size_t kUserUidCapacity = sizeof(Participant{}.m_sUserUid);

// The callers here test the pointer before they use it and skip the list work when it is null; a
// new caller has to do the same.
ProtectedGlobal* Global() { return ProtectedGlobal::GetInstance(); }

// The user type is a set of bits: a host is a viewer or a presenter at the same time, so the bit
// is tested and the whole value is not compared. The answer follows the shared field, so in
// RouterMeetingCreatedHost it holds only after the roles have been stored.
bool IsHost() { return (ClientBase::m_iUserType & USER_TYPE_HOST) != 0; }

// Turning an attendee away and ending the meeting are the host's (or the router's own, under
// id 0): this second look, at the list as the handler finds it, drops the word of a listed
// participant who is not the host and of an id the list does not hold (logged), as the door's
// row does.
bool RefusedUnlessFromListedHost(const MeetingPacket& oPacket, const char* sName) {
    // The result reads as a refusal: true tells the handler to return at once. Callers ask before
    // they stop a processor, change the list or exit, so a dropped packet leaves nothing behind
    // but its log lines.
    if (H::FromRouterOrListedHost(oPacket))
        return false;
    LOG_WRITE(kOwner, 2, "%s from m_hFromUserId = %d, who is not the listed host: dropped", sName,
              int(oPacket.m_hFromUserId));
    return true;
}

// The same mode also stands as a bare 3 in ChooseOwnAudioMode, AdmissionText and
// RouterMeetingCreatedHost, and as the default for a missing AudioMode key, so a change of this
// value has to reach those places too.
constexpr int AUDIO_MODE_TELEPHONE = 3;
constexpr int MEETING_TYPE_BROADCAST = 5;

// The media client runs the voice of a meeting member who does not use the telephone. The
// start does nothing when one runs already or the audio device is off.
void StartMediaClientUnlessTelephone() {
    // Reads the mode at the moment of the call, so the own audio mode has to be settled first;
    // HostNewAttendeeAll therefore runs ChooseOwnAudioMode before it comes here.
    if (ClientBase::m_iAudioMode != AUDIO_MODE_TELEPHONE)
        AudioCommandSupport::StartMediaClient();
}

bool HasMediaClient() {
    // The hook is loaded once into a local, so the null test and the call use the same pointer
    // even if another thread replaces the hook in between. A hook that is not set counts as "no
    // media client".
    auto pHas = SharingMediaHooks::m_pHasMediaClient.load();
    return pHas && pHas();
}

// A broadcast meeting's host streams what the meeting shows: the streaming client is made
// once and kept; an existing one only tells the router its settings again.
void StartOrRefreshStreaming(bool bRefreshExisting) {
    // A hook that is not set counts as "no streaming client" and leads to the start below. When a
    // client exists, the function returns in either case, so a second one is not started.
    auto pHas = SharingMediaHooks::m_pHasStreamingClient.load();
    if (pHas && pHas()) {
        // False comes from the creation of the meeting, true from the host's reconnection, where
        // the router has to hear the settings of the client that kept running.
        if (bRefreshExisting)
            if (auto pSend = SharingMediaHooks::m_pSendStreamingSetting.load())
                pSend();
        return;
    }
    if (auto pStart = SharingMediaHooks::m_pStartStreaming.load())
        pStart();
}

// Built from the mode as it is now, so callers ask for the text after their last change to it:
// RouterMeetingCreatedHost after a type 2 meeting has forced 3, HostNewAttendeeAll after
// ChooseOwnAudioMode. The message and its header are left empty.
std::string AudioModeText() {
    return "<__AudioMode__>" + std::to_string(ClientBase::m_iAudioMode.load()) +
           "</__AudioMode__><__Message__></__Message__><__MessageHeader__></__MessageHeader__>";
}

// A uid longer than a record holds is refused, never cut: a cut uid would name somebody else.
bool FitsUserUid(const std::string& s) { return s.size() < kUserUidCapacity; }

void ReportEmptyUid(const char* sMessage) {
    ErrorHandler oReporter;
    oReporter.ReportError("ClientController", sMessage);
}

// The router's answers 31 and 32 share the own values: uid, PIN, join sequence and keys.
void TakeOwnValues(const Values& m, const char* sEmptyUidMessage) {
    std::string sUid = H::ReadText(m, "UserUid");
    // A uid that is too long is handled like a missing one from here on: the own uid is stored
    // empty and the error is reported, but the PIN, the join sequence and the keys of the same
    // answer are still taken.
    if (!FitsUserUid(sUid)) {
        LOG_WRITE(kOwner, 2, "%s: the user uid is too long and is not taken", sEmptyUidMessage);
        sUid.clear();
    }
    ClientBase::m_sUserUid.Set(sUid);
    if (sUid.empty())
        ReportEmptyUid(sEmptyUidMessage);
    // The current value serves as the default, so an answer without the key keeps the PIN this
    // client already has; the join sequence below works the same way.
    ClientBase::m_iPin = H::ReadInt(m, "Pin", ClientBase::m_iPin);
    ClientBase::m_iJoinSequenceId = H::ReadInt(m, "JoinSequenceId", ClientBase::m_iJoinSequenceId);
    // Keys are derived only when the answer carries psd; without it this step is skipped.
    auto it = m.find("psd");
    if (it != m.end())
        H::DeriveSessionKeys(it->second);
}

// Copies the identity held in ClientBase into the list's "me" record, so the callers run
// TakeOwnValues and store the new roles first. Without a list or a "me" record it does nothing.
void UpdateOwnRecord(int iNewUserId) {
    ProtectedGlobal* o = Global();
    Participant uMe;
    if (!o || !o->GetParticipantIsMe(uMe))
        return;
    // The list still knows the record under its former id, so that id is kept to address the
    // update. If "me" is listed as 7 and the router now says 12, the call is UpdateParticipant(7,
    // record with id 12).
    const int iOldId = uMe.m_iUserId;
    uMe.m_iUserId = iNewUserId;
    uMe.m_iUserType = ClientBase::m_iUserType;
    uMe.m_iPinCreatedByRouter = ClientBase::m_iPin;
    uMe.m_iJoinSequenceId = ClientBase::m_iJoinSequenceId;
    uMe.m_hStatus = PARTICIPANT_STATUS_PRESENT;
    CopyFixedText(uMe.m_sUserUid, ClientBase::m_sUserUid.Get());
    o->UpdateParticipant(iOldId, uMe);
}

// Makes a packet that carries nothing but a command, for the client's own sharing control. It does
// nothing while there is no inbound queue.
void QueueInternal(int iCommand) {
    if (!ClientState::m_oInboundQueue.load())
        return;
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = iCommand;
    oPacket->m_bSendInPlain = true;
    oPacket->WriteHeader(nullptr);
    // Logged before the post, because the move below gives the packet away. The text knows two
    // commands: whatever is not START_SHARING is logged as PAUSE_SHARING, so a third command would
    // need its own name here.
    LOG_WRITE(kOwner, 0, "%s, m_hFromUserId = %d, m_hToUserId = %d",
              iCommand == GUI_XML_IN_COMMAND_START_SHARING ? "GUI_XML_IN_COMMAND_START_SHARING"
                                                           : "GUI_XML_IN_COMMAND_PAUSE_SHARING",
              oPacket->m_hFromUserId, oPacket->m_hToUserId);
    MeetingOutbox::Post(std::move(oPacket));
}

// Stops sharing and viewing when the meeting ends. A role bit is cleared only together with a
// processor that was really operating: a presenter whose processor is idle keeps the presenter
// bit. The presenter and the viewer are handled independently, and a missing processor is skipped.
void StopProcessors(ControllerServices& oController) {
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    if (oPresenter && oPresenter->IsOperating()) {
        oPresenter->StartToOperate(false, -1);
        ClientBase::m_iUserType &= ~USER_TYPE_PRESENTER;
    }
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    if (oViewer && oViewer->IsOperating()) {
        oViewer->StartToOperate(false, -1);
        // The controller role is dropped with the viewer role, since control is exercised through
        // the viewed screen; ApplyAnnotationMode likewise counts a controller only when both bits
        // are set.
        ClientBase::m_iUserType &= ~(USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
    }
}

// Joins a telephone caller to the participant that has the same PIN. A negative PIN means there is
// none, -1 being what a missing PinCreatedByRouter is read as, and ends the call before the
// lookup.
void LinkTelephoneParticipant(int iPin) {
    ProtectedGlobal* o = Global();
    TelephoneParticipant uCaller;
    if (!o || iPin < 0 || !o->GetTelephoneParticipantByPin(iPin, uCaller))
        return;
    bool bChanged = false;
    o->MatchTelephoneParticipant(uCaller, bChanged);
    // uCaller is a local record, so the match and the mute reach the list through
    // UpdateTelephoneParticipant. When the match changed nothing, both the write and the GUI's
    // refresh are skipped.
    if (bChanged) {
        // A caller linked while the host's mute is on takes the mute over. The flag is only set
        // here; with the mute off, the caller keeps what its record says.
        if (ClientBase::m_bMutedByHost)
            uCaller.m_bMutedByHost = true;
        o->UpdateTelephoneParticipant(uCaller);
        H::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
    }
}

// A participant the router admitted: into the list, linked with the telephone caller of its
// PIN, and shown. False when the announcement names nobody this client can hold.
bool AddNewAttendee(const Values& m, int iNewUserId, int iClientType, int iPin, ProtectedGlobal* o) {
    const std::string sUid = H::ReadText(m, "UserUid");
    // Ids from 1 to 65535 are accepted. A missing UserId reads as 0 and is refused, as is 65536.
    // An empty uid passes, because nothing is looked up by uid here.
    if (!FitsUserUid(sUid) || iNewUserId <= 0 || iNewUserId > 0xFFFF) {
        LOG_WRITE(kOwner, 2, "HOST_NEW_ATTENDEE_ALL with an invalid UserId or user uid is dropped");
        return false;
    }
    Participant p;
    p.m_bIsMe = false;
    p.m_hStatus = PARTICIPANT_STATUS_PRESENT;
    // A missing type counts as 2, the same default the host uses in AdmissionText and
    // RouterJoinMeetingHost, so both ends judge such a newcomer alike.
    p.m_iUserType = H::ReadInt(m, "UserType", 2);
    CopyFixedText(p.m_sUserName, H::ReadText(m, "UserName"));
    CopyFixedText(p.m_sUserUid, sUid);
    p.m_iUserId = iNewUserId;
    p.m_iUserAgent = H::ReadInt(m, "UserAgent", 0);
    p.m_iClientType = iClientType;
    p.m_iAudioMode = H::ReadInt(m, "AudioMode", 3);
    // A missing key means the speaker is available, which matches the "Y" that AdmissionText fills
    // in for it.
    p.m_bSpeakerAvailable = H::Has(m, "SpeakerAvailable") ? H::IsYes(m, "SpeakerAvailable") : true;
    p.m_bIsRecording = H::IsYes(m, "IsRecording");
    p.m_bPSTNConnected = H::IsYes(m, "PSTNConnected");
    p.m_iPinCreatedByRouter = iPin;
    p.m_iJoinSequenceId = H::ReadInt(m, "JoinSequenceId", 0);
    // Bit 0x4 of the audio status marks the host's mute, here as in ApplyMeetingOptions and
    // ShareOwnAudioState. It is or-ed in so that the other bits stay.
    if (ClientBase::m_bMutedByHost)
        p.m_iAudioStatus |= 0x4;
    if (ClientBase::m_iMeetingType == 1 && (p.m_iUserType & USER_TYPE_SUPPORTEE))
        p.m_bNeedToUpdateDisplay = false;
    if (o)
        o->AddParticipant(p);
    // Comes after AddParticipant, so that the newcomer is already listed when the caller is
    // matched.
    LinkTelephoneParticipant(iPin);
    ControllerServices::UpdateGUIParticipantList(&p);
    const int iOwnClientType = ClientBase::m_iClientType;
    // The count is taken after the newcomer was added, so 2 means the host and one other
    // participant. The next newcomer makes it 3 and brings no alert; if the meeting falls back to
    // the host alone, the following admission shows it again.
    if (IsHost() && (iOwnClientType == 4 || iOwnClientType == 7) && o && o->GetNumberOfParticipant() == 2) {
        std::string sText = "<HEADER>" + H::Translate("Client.ClientController.AssignPresenterHeader") +
                            "</HEADER><CONTENT>" + H::Translate("Client.ClientController.AssignPresenter") +
                            "</CONTENT><TYPE>6</TYPE><POSITION>0</POSITION>";
        H::ExecuteText(GUICommand::SHOW_ALERT, sText);
    }
    return true;
}

// The audio mode this user joins with: the host's choice unless the user already chose the
// telephone for an integrated call, the mobile clients' default, and push-to-talk when the
// host has everybody use it. The others hear of a change.
void ChooseOwnAudioMode(const Values& m) {
    std::string sUseTelephone;
    // A non-empty setting counts as a choice whatever it says, so "N" is as much a choice as "Y".
    // A missing or empty one means the user has not decided.
    const bool bUserHasSelectedAudioMode = ClientSettings::Read("USE_TELEPHONE", sUseTelephone) && !sUseTelephone.empty();
    // The number arrives in its wire form and is stored converted; AdmissionText converts it back
    // when it sends it.
    const std::string sCallNumber = H::CallNumberFromWire(H::ReadText(m, "CallNumber"));
    ClientBase::m_sCallNumber.Set(sCallNumber);
    const int iAudioMode = H::ReadInt(m, "AudioMode", 3);
    LOG_WRITE(kOwner, 0,
              "HOST_NEW_ATTENDEE_ALL strlen(m_sCallNumber) = %d, m_bUseIntegratedAudio = %s, "
              "bUserHasSelectedAudioMode = %s, iAudioMode = %d, m_iAudioMode = %d",
              int(sCallNumber.size()), H::YesNo(ClientBase::m_bUseIntegratedAudio), H::YesNo(bUserHasSelectedAudioMode),
              iAudioMode, ClientBase::m_iAudioMode.load());
    // The host's mode is taken unless three things hold together: there is a call number,
    // integrated audio is on and the user has chosen. With all three and an own mode of 3, an
    // AudioMode=0 from the host leaves 3 in place. m_bUseIntegratedAudio must already hold this
    // packet's value, which HostNewAttendeeAll sees to.
    if (!(!sCallNumber.empty() && ClientBase::m_bUseIntegratedAudio && bUserHasSelectedAudioMode))
        ClientBase::m_iAudioMode = iAudioMode;
    const int iOwnClientType = ClientBase::m_iClientType;
    // Client types 4 and 7 begin with mode 0 when integrated audio is on and the user has not
    // chosen. This runs after the host's mode was stored and so overrides it.
    if ((iOwnClientType == 4 || iOwnClientType == 7) && ClientBase::m_bUseIntegratedAudio && !bUserHasSelectedAudioMode)
        ClientBase::m_iAudioMode = 0;
    // The other clients list this user with the AudioMode of the admission text, so they need a
    // message only when the final mode differs. Host 3 and own 0 gives "UseTelephone=N"; host 0
    // and own 3 gives "UseTelephone=Y".
    if (ClientBase::m_iAudioMode != iAudioMode) {
        std::string sMessage = ClientBase::m_iAudioMode == 3 ? "UseTelephone=Y" : "UseTelephone=N";
        MeetingOutbox::Send(PARTICIPANT_USE_TELEPHONE_ALL, 0, sMessage);
        LOG_WRITE(kOwner, 0, "PARTICIPANT_USE_TELEPHONE_ALL iAudioMode = %d, m_iAudioMode = %d, sMessage = %s",
                  iAudioMode, ClientBase::m_iAudioMode.load(), sMessage.c_str());
    }
    if (H::IsYes(m, "HostHasAllUsePushToTalk")) {
        ClientBase::m_bHostHasAllUsePushToTalk = true;
        // A telephone user stays on the telephone. For the others, mode 2 replaces whatever was
        // chosen above and is announced with its own command, after the telephone message, so that
        // it is the last word sent about this user's mode.
        if (ClientBase::m_iAudioMode != 3) {
            ClientBase::m_iAudioMode = 2;
            MeetingOutbox::Send(PARTICIPANT_SET_MIC_AUDIO_MODE_ALL, 0,
                                "AudioMode=2\rToUserId=" + std::to_string(ClientBase::m_iUserId.load()));
        }
    }
}

// The host's meeting options this user gets on admission, each passed on to the front end,
// and the recording the configuration starts by itself.
void ApplyMeetingOptions(const Values& m) {
    // An option is applied only if its key was sent; a missing key leaves the present setting
    // alone and the front end is not called for it.
    if (H::Has(m, "MutedByHost")) {
        // Only the first letter counts: "Y" and "Yes" both mute, while "N" and an empty value lift
        // the mute.
        const bool bMuted = H::ReadText(m, "MutedByHost").rfind("Y", 0) == 0;
        ClientBase::m_bMutedByHost = bMuted;
        // The flag and bit 0x4 of the own audio status have to agree: the flag is what gets copied
        // to other records, the bit is this client's own state. Both are set before the microphone
        // display is refreshed.
        if (bMuted)
            ClientBase::m_iAudioStatus |= 0x4;
        else
            ClientBase::m_iAudioStatus &= ~0x4;
        ControllerServices::UpdateGUIMicStatus("", "");
    }
    if (H::Has(m, "DisplayAttendeeList")) {
        const bool bDisplay = H::IsYes(m, "DisplayAttendeeList");
        ClientBase::m_bDisplayAttendeeList = bDisplay;
        LOG_WRITE(kOwner, 0, bDisplay ? "HOST_NEW_ATTENDEE_ALL - HOST_DISPLAY_ATTENDEE_LIST_ALL: YES"
                                      : "HOST_NEW_ATTENDEE_ALL - HOST_DISPLAY_ATTENDEE_LIST_ALL: NO");
        // The command receives the address of a local that ends with this block, so its value has
        // to be read during the call.
        bool bFlag = bDisplay;
        H::Execute(GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED, &bFlag);
    }
    // A host skips this and the RemoveAttendeeClient option below, as these are its own settings
    // for the attendees. The right to record is stored ahead of the auto-recording check, which
    // thus runs with this packet's word in place.
    if (H::Has(m, "AttendeeCanRecord") && !IsHost()) {
        const bool bCan = H::IsYes(m, "AttendeeCanRecord");
        ClientBase::m_bAttendeeCanRecord = bCan;
        LOG_WRITE(kOwner, 0, bCan ? "HOST_NEW_ATTENDEE_ALL - AttendeeCanRecord: YES" : "HOST_NEW_ATTENDEE_ALL - AttendeeCanRecord: NO");
        bool bFlag = bCan;
        H::Execute(GUICommand::ATTENDEE_CAN_RECORD_CHANGED, &bFlag);
    }
    // Recording starts by itself only if it is both configured and allowed. Configured but not
    // allowed leaves just a log line and does not stop the remaining options.
    if (RecordPermission::IsAutoRecordingConfigured()) {
        if (RecordPermission::IsAllowed()) {
            H::Post(ClientController_START_RECORDING_PhysicalGUI);
            LOG_WRITE(kOwner, 0, "Issue ClientController_START_RECORDING_PhysicalGUI");
        } else {
            LOG_WRITE(kOwner, 0, "GetRecordAllowed() is not allowed though auto-recording is enabled");
        }
    }
    if (H::Has(m, "RemoveAttendeeClient") && !IsHost()) {
        const bool bRemove = H::IsYes(m, "RemoveAttendeeClient");
        ClientBase::m_bRemoveAttendeeClient = bRemove;
        LOG_WRITE(kOwner, 0, bRemove ? "HOST_NEW_ATTENDEE_ALL - RemoveAttendeeClient: YES"
                                     : "HOST_NEW_ATTENDEE_ALL - RemoveAttendeeClient: NO");
        bool bFlag = bRemove;
        H::Execute(GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED, &bFlag);
    }
}

// An attendee's list shows its own audio mode and the host's mute on everybody but the
// host and presenter.
void ShareOwnAudioState(ProtectedGlobal& o) {
    // The vector holds copies, so the edits take effect when SetParticipantList writes the whole
    // list back. It runs after ChooseOwnAudioMode and ApplyMeetingOptions, because it spreads the
    // mode and the mute that those two store.
    std::vector<Participant> v;
    o.GetParticipantList(nullptr, nullptr, v);
    for (Participant& p : v) {
        if (p.m_bIsMe)
            p.m_iAudioMode = ClientBase::m_iAudioMode;
        if (!(p.m_iUserType & USER_TYPE_HOST_PRESENTER)) {
            if (ClientBase::m_bMutedByHost)
                p.m_iAudioStatus |= 0x4;
            else
                p.m_iAudioStatus &= ~0x4;
        }
    }
    o.SetParticipantList(v);
}

// A made-up caller per admission, with the admitted participant's PIN while there are few
// callers: lets the telephone list be tried without a telephone bridge.
void AddDebugTelephoneCaller(ProtectedGlobal& o, int iPin) {
    std::string sDebugTelephone;
    // Active when the setting begins with "Y"; a missing, empty or different value adds no caller.
    if (ClientSettings::Read("GUI_DEBUG_TELEPHONE_LIST", sDebugTelephone) && sDebugTelephone.rfind("Y", 0) == 0) {
        // Counts over the whole life of the process, so made-up callers get 0, 1, 2 and so on
        // across meetings. The atomic increment keeps the ids distinct even when two threads come
        // here at once.
        static std::atomic<int> s_iNextParticipantId{0};
        TelephoneParticipant uCaller;
        uCaller.m_iParticipantId = s_iNextParticipantId++;
        // The number is the current time in seconds. Two callers made within the same second share
        // it and are told apart by their participant id.
        CopyFixedText(uCaller.m_sPhoneNumber, std::to_string(int64_t(std::time(nullptr))));
        uCaller.m_bMutedByHost = ClientBase::m_bMutedByHost;
        // With a count of 0 to 4 the caller gets the PIN and is matched before it is added, so it
        // enters the list already linked. From 5 on it is added without this PIN. bChanged is not
        // needed, since the caller is added in either case.
        if (ClientBase::m_iNumberOfTelephoneParticipant < 5) {
            uCaller.m_iPin = iPin;
            bool bChanged = false;
            o.MatchTelephoneParticipant(uCaller, bChanged);
        }
        o.AddTelephoneParticipant(uCaller);
        ControllerServices::UpdateGUITelephoneParticipantList(&uCaller);
    }
}

}  // namespace

std::span<const ControllerServices::HandlerRow> MeetingLifecycleHandlers::Handlers() {
    // Static storage keeps the table alive after the return, so the span handed out stays valid. A
    // command of this group reaches its function through its row here.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {HOST_CLOSE_MEETING_ALL, HostCloseMeetingAll},
        {HOST_NEW_ATTENDEE_ALL, HostNewAttendeeAll},
        {HOST_REJECT_ATTENDEE, HostRejectAttendee},
        {PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT, ParticipantListUpdate},
        {ROUTER_FAILED_CREATE_MEETING_HOST, RouterFailedCreateMeetingHost},
        {ROUTER_HOST_OFFLINE_ALL, RouterHostOfflineAll},
        {ROUTER_HOST_RECONNECTED_ALL, RouterHostReconnectedAll},
        {ROUTER_ATTENDEE_RECONNECTED_ALL, RouterAttendeeReconnectedAll},
        {ROUTER_JOIN_MEETING_FAILED_ATTENDEE, RouterJoinMeetingFailedAttendee},
        {ROUTER_JOIN_MEETING_HOST, RouterJoinMeetingHost},
        {ROUTER_JOIN_MEETING_ATTENDEE, RouterJoinMeetingAttendee},
        {ROUTER_MEETING_CREATED_HOST, RouterMeetingCreatedHost},
        {ROUTER_MEETING_CLOSED_PARTICIPANT, RouterMeetingClosedParticipant},
    };
    return kRows;
}

// ---- Creation, joining and closing ----------------------------------------------------------

void MeetingLifecycleHandlers::HostCloseMeetingAll(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    // Ends the meeting on the host's word: the sender is checked first, then sharing stops, and an
    // attendee's client exits last.
    H::LogEntry(*oPacket);
    if (RefusedUnlessFromListedHost(*oPacket, "HOST_CLOSE_MEETING_ALL"))
        return;
    StopProcessors(oController);
    // oPacket refers to the caller's owner, which is empty from here on; nothing below may read
    // the packet.
    oPacket.reset();
    // The host's client stays open after closing its own meeting, and a client that is already
    // exiting is not told to exit a second time.
    if (!IsHost() && !ClientState::m_bClientExiting)
        H::Exit(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd"));
}

void MeetingLifecycleHandlers::RouterFailedCreateMeetingHost(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kOwner, 0,
              "ROUTER_FAILED_CREATE_MEETING_HOST : m_hTotalLength = %d, meeintg ID = %d, REASON: The same meeting "
              "already exists. ",
              oPacket->m_hTotalLength, oPacket->m_iMeetingId);
    // Set although the creation failed: the flag says that the router has answered, which is what
    // Run waits for. The failure itself is shown by the meeting status and the alert below.
    ClientState::m_bConnectionEstablished = true;
    oController.StopAfterCurrentPacket();
    // Both flags change in one Update, so a reader of the status does not find a meeting that is
    // over in one flag and running in the other.
    ClientBase::m_uMeetingStatus.Update([](MeetingStatus& u) {
        u.m_bInMeeting = false;
        u.m_bMeetingStarted = false;
    });
    H::AlertByKeys("Client.ClientController::ProcessInboundMeetingPacket.FailCreateMeetingHeader",
                   "Client.ClientController::ProcessInboundMeetingPacket.FailCreateMeetingContent");
}

void MeetingLifecycleHandlers::RouterJoinMeetingFailedAttendee(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    // 1003 is shown as a wrong password and 1004 as a meeting that does not exist. A missing
    // reason reads as 0 and, like other numbers, brings no alert.
    switch (H::ReadInt(m, "Reason", 0)) {
    case 1003:
        H::AlertByKeys("Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordHeader",
                       "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByWrongPasswordContent");
        break;
    case 1004:
        H::AlertByKeys("Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistHeader",
                       "Client.ClientController::ProcessInboundMeetingPacket.FailJoinMeetingByMeetingNotExistContent");
        break;
    default: break;
    }
}

// Turns annotation on or off as the router says. Without the key the present state stays, so a
// packet that does not mention annotation does not switch it off.
void MeetingLifecycleHandlers::ApplyAnnotationMode(const Values& m) {
    auto it = m.find("InAnnotationMode");
    if (it == m.end())
        return;
    const int iType = ClientBase::m_iUserType;
    const bool bController = (iType & USER_TYPE_VIEWER) && (iType & USER_TYPE_CONTROLLER);
    // Annotation needs exactly "Y" and a user who is not controlling the remote screen. A
    // controller that gets "Y" therefore goes to the other branch, just as a plain "N" does, and
    // the GUI is told to disable the tool.
    if (std::strcmp(it->second, "Y") == 0 && !bController) {
        ClientBase::m_bAnnotationAllowed = true;
        // The exchange lets only the first pass pick a colour; later calls, such as one after a
        // reconnection, keep it. The pick uses the join sequence id, so at the first join
        // TakeOwnValues has to run before this method.
        if (!ClientBase::m_bAnnotationColorAssigned.exchange(true))
            ClientBase::m_iAnnotationColorSetBySystem = ControllerServices::PickAnnotationColor(
                ClientBase::m_iJoinSequenceId, H::ReadInt(m, "ReservedAnnotationColor", 3));
    } else {
        ClientBase::m_bAnnotationAllowed = false;
        H::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
    }
}

// The router has accepted the attendee, but the host has not yet admitted it. The identity, roles
// and meeting type are taken here; voice and video start later, in HostNewAttendeeAll.
void MeetingLifecycleHandlers::RouterJoinMeetingAttendee(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientBase::m_bInMeeting = true;
    ClientState::m_bEverInMeeting = true;
    // The router tells the client its id by addressing the packet to it. HostNewAttendeeAll
    // compares against this value to recognise the client's own admission.
    ClientBase::m_iUserId = oPacket->m_hToUserId;
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bConnectionEstablished = true;
    // The roles are worked out in a local and stored once, so other threads do not see an attendee
    // whose viewer bit is still to come. A user who is already a presenter gets the attendee bit
    // without the viewer bit.
    int iType = ClientBase::m_iUserType | USER_TYPE_ATTENDEE;
    if (!(iType & USER_TYPE_PRESENTER))
        iType |= USER_TYPE_VIEWER;
    ClientBase::m_iUserType = iType;

    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    TakeOwnValues(m, "ROUTER_JOIN_MEETING_ATTENDEE returns empty m_sUserUid");
    // Tells a type of 0 that was sent from a missing key, which also reads as 0. Only a type that
    // was sent replaces the stored one and is reported to the front end.
    bool bHasType = false;
    int iMeetingType = H::ReadInt(m, "MeetingType", 0, &bHasType);
    if (bHasType) {
        ClientBase::m_iMeetingType = iMeetingType;
        LOG_WRITE(kOwner, 0, "ROUTER_JOIN_MEETING_ATTENDEE : m_iMeetingType = %d", iMeetingType);
        H::ExecuteValue(GUICommand::MEETING_TYPE_RECEIVED, iMeetingType);
    }
    ApplyAnnotationMode(m);
    // Comes after TakeOwnValues, since the record is filled from the uid, PIN and join sequence
    // stored there.
    UpdateOwnRecord(ClientBase::m_iUserId);
    // 0 stands for an attendee who still waits for the host; RouterAttendeeReconnectedAll passes 1
    // for one who was already admitted.
    H::ExecuteValue(GUICommand::ATTENDEE_MEETING_ON, 0);
}

// Brings the host into the meeting it has created. The connection flag comes first, then media,
// roles and identity; the GUI is told next, sharing is queued, and the participant list is begun
// with the host as its sole entry.
void MeetingLifecycleHandlers::RouterMeetingCreatedHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientBase::m_iUserId = oPacket->m_hToUserId;
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bConnectionEstablished = true;
    // The video client starts once the connection counts as established: the video engine's
    // start may outlast Run's wait for this answer, which would take the connection for failed.
    StartMediaClientUnlessTelephone();
    LiveVideoClient::Start();
    ClientBase::m_uMeetingStatus.Update([](MeetingStatus& u) {
        u.m_bInMeeting = true;
        u.m_bMeetingStarted = true;
    });
    ClientState::m_bEverInMeeting = true;
    // The front end may set the type while this answer is taken (it hears "meeting on" below):
    // roles and the start of sharing follow one reading, or a host made presenter would never
    // start presenting.
    const int iMeetingType = ClientBase::m_iMeetingType;
    std::string sAuto;
    // A configured value other than exactly "N" turns auto start on, an empty one included.
    // Without the setting the flag keeps its value.
    if (ClientSettings::Read("AUTO_START_SHARING", sAuto))
        ClientBase::m_bAutoStartSharing = sAuto != "N";
    // In a type 1 meeting the host watches and does not present. This stands after the setting was
    // read, so auto start ends up off here whatever the configuration says.
    if (iMeetingType == 1) {
        ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_HOST | USER_TYPE_VIEWER;
        ClientBase::m_bAutoStartSharing = false;
    } else {
        ClientBase::m_iUserType = ClientBase::m_iUserType | USER_TYPE_HOST | USER_TYPE_PRESENTER;
    }
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    TakeOwnValues(m, "ROUTER_MEETING_CREATED_HOST returns empty m_sUserUid");
    // Needs the roles and own values stored above, since it copies both into the host's record.
    UpdateOwnRecord(ClientBase::m_iUserId);

    // No remote desktop sessions here.
    LOG_WRITE(kOwner, 0, "It is not in SM_REMOTESESSION mode");
    // A type 2 meeting uses the telephone mode. It is set before the host's record and the audio
    // mode text are built further down, so both carry 3.
    if (iMeetingType == 2)
        ClientBase::m_iAudioMode = 3;
    if (Utility::IsProcessRunning("RERerodud.exe"))
        LOG_WRITE(kOwner, 0, "RERerodud.exe is running.");
    else if (IsHost() && iMeetingType == 2)
        // There is no remote desktop session to confirm it in. The GUI layer refuses the
        // service's start on Linux; the cache is written all the same.
        RemoteSupportCommands::StartServiceMode(false, "ROUTER_MEETING_CREATED_HOST");

    // The packet is given up once its values are taken; neither it nor m, which was parsed from
    // it, is read below.
    oPacket.reset();
    H::ExecuteValue(GUICommand::HOST_MEETING_ON, 0);

    ClientBase::m_bMeetingCreated = true;
    if (ClientState::m_oInboundQueue.load()) {
        // Types 1 and 4 do not start sharing. For the others START is queued first and, without
        // auto start, PAUSE right behind it, so sharing is set up but held. A type 2 meeting with
        // AUTO_START_SHARING "N" queues START and PAUSE; with "Y" it queues START and switches the
        // pause button on.
        if (iMeetingType != 4 && iMeetingType != 1) {
            QueueInternal(GUI_XML_IN_COMMAND_START_SHARING);
            if (ClientBase::m_bAutoStartSharing)
                H::ExecuteValue(GUICommand::PAUSE_BUTTON_ON, 0);
            else
                QueueInternal(GUI_XML_IN_COMMAND_PAUSE_SHARING);
        }
    }
    if (iMeetingType == MEETING_TYPE_BROADCAST) {
        // A broadcast carries the host's voice whatever the audio mode says.
        AudioCommandSupport::StartMediaClient();
        // False leaves a streaming client that already exists as it is; only a missing one is
        // started.
        StartOrRefreshStreaming(false);
    }

    // The host's record is built here, after the id, roles, mode, PIN and uid have reached their
    // final values. Handing over a list of one replaces the former list, so participants of an
    // earlier meeting do not stay in it.
    Participant uMe;
    uMe.m_bIsMe = true;
    uMe.m_hStatus = PARTICIPANT_STATUS_PRESENT;
    uMe.m_iUserId = ClientBase::m_iUserId;
    uMe.m_iUserType = ClientBase::m_iUserType;
    uMe.m_iAudioMode = ClientBase::m_iAudioMode;
    uMe.m_iPinCreatedByRouter = ClientBase::m_iPin;
    uMe.m_iJoinSequenceId = ClientBase::m_iJoinSequenceId;
    CopyFixedText(uMe.m_sUserName, ClientBase::m_sUserName.Get());
    CopyFixedText(uMe.m_sUserUid, ClientBase::m_sUserUid.Get());
    if (ProtectedGlobal* o = Global())
        o->SetParticipantList({uMe});
    ControllerServices::UpdateGUIParticipantList(nullptr);

    H::ExecuteText(GUICommand::SET_AUDIO_MODE, AudioModeText());

    static std::atomic<bool> s_bCameraOffered{false};
    // The type is tested first, so meetings of other types do not use up the flag. The exchange
    // then lets one type 4 meeting per process through; a later one does not ask for the camera
    // again.
    if (iMeetingType == 4 && !s_bCameraOffered.exchange(true)) {
        if (MeetingPacketQueue* oHelper = ClientState::g_oHelperThreadQueue.load()) {
            OwnedMeetingPacket oCamera(new MeetingPacket);
            oCamera->m_iCommand = START_OWN_CAMERA;
            oHelper->Push(std::move(oCamera));
        }
    }
}

// Stops sharing and viewing and drops the roles that went with them. The client does not exit
// here; that step belongs to HostCloseMeetingAll.
void MeetingLifecycleHandlers::RouterMeetingClosedParticipant(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    StopProcessors(oController);
}

// ---- Admission -----------------------------------------------------------------------------

std::string MeetingLifecycleHandlers::AdmissionText(const Values& m) {
    // Builds the admission as key=value pairs joined by a carriage return. The newcomer's own data
    // come from the router's request in m, the meeting's options from this host's ClientBase.
    // AddNewAttendee reads the pairs on the other clients, HostNewAttendeeAll and its helpers on
    // the newcomer's, so key names and defaults must agree with them.
    int iAudioMode;
    const std::string sCallNumber = ClientBase::m_sCallNumber.Get();
    // With integrated audio and a call number the configured default mode is sent. Otherwise 3
    // stays 3 and other modes become 0: a host on push-to-talk, mode 2, sends 0, and the rule for
    // everybody travels separately in HostHasAllUsePushToTalk.
    if (ClientBase::m_bUseIntegratedAudio && !sCallNumber.empty())
        iAudioMode = ClientBase::m_iDefaultAudioMode;
    else
        iAudioMode = ClientBase::m_iAudioMode == 3 ? 3 : 0;
    // Attendees get the right to record only if the host's option and feature bit 0x40 are both
    // set; the option alone is sent as no.
    const bool bCanRecord = ClientBase::m_bAttendeeCanRecord && (ClientBase::m_iFeatureFlags & 0x40);
    std::string s;
    auto Add = [&s](const char* sKey, const std::string& sValue) {
        // The separator goes before a pair unless it is the first, so the text neither begins nor
        // ends with a carriage return.
        if (!s.empty())
            s += "\r";
        s += sKey;
        s += "=";
        s += sValue;
    };
    auto Flag = [&m](const char* sKey, const char* sDefault) {
        // A missing key yields the given default. A key that was sent counts as "Y" only when it
        // is exactly that, so "y" or "Yes" goes out as "N".
        auto it = m.find(sKey);
        return std::string(it == m.end() ? sDefault : (std::strcmp(it->second, "Y") == 0 ? "Y" : "N"));
    };
    Add("UserId", std::to_string(H::ReadInt(m, "UserId", 0)));
    Add("UserUid", H::ReadText(m, "UserUid"));
    Add("UserName", H::ReadText(m, "UserName"));
    Add("DisplayAttendeeList", H::YesNo(ClientBase::m_bDisplayAttendeeList));
    Add("UserAgent", std::to_string(H::ReadInt(m, "UserAgent", 0)));
    Add("AttendeeCanRecord", H::YesNo(bCanRecord));
    Add("RemoveAttendeeClient", H::YesNo(ClientBase::m_bRemoveAttendeeClient));
    Add("UserType", std::to_string(H::ReadInt(m, "UserType", 2)));
    Add("ClientType", std::to_string(H::ReadInt(m, "ClientType", 0)));
    Add("AudioMode", std::to_string(iAudioMode));
    Add("MutedByHost", H::YesNo(ClientBase::m_bMutedByHost));
    Add("SpeakerAvailable", Flag("SpeakerAvailable", "Y"));
    Add("IsRecording", Flag("IsRecording", "N"));
    Add("PSTNConnected", Flag("PSTNConnected", "N"));
    // -1 stands for "no PIN"; the receivers skip the telephone link for negative values.
    Add("PinCreatedByRouter", std::to_string(H::ReadInt(m, "PinCreatedByRouter", -1)));
    Add("CallNumber", H::CallNumberToWire(sCallNumber));
    Add("AttendeeAccessCode", ClientBase::m_sAttendeeAccessCode.Get());
    Add("UseIntegratedAudio", H::YesNo(ClientBase::m_bUseIntegratedAudio));
    Add("HostHasAllUsePushToTalk", H::YesNo(ClientBase::m_bHostHasAllUsePushToTalk));
    Add("JoinSequenceId", std::to_string(H::ReadInt(m, "JoinSequenceId", 0)));
    // The camera values a new attendee is admitted with come from one moment of the record.
    const MeetingStatus uStatus = ClientBase::m_uMeetingStatus.Get();
    Add("CameraDisplayFormat", std::to_string(uStatus.m_iCameraDisplayFormat));
    Add("MaxNumberOfCamera", std::to_string(ClientBase::m_iMaxNumberOfCamera.load()));
    Add("MaxCameraResolution", std::to_string(ClientBase::m_iMaxCameraResolution.load()));
    Add("EnableHDVideoConference", H::YesNo(uStatus.m_bEnableHDVideoConference));
    Add("HostAllowAttendeeToOpenCamera", H::YesNo(ClientBase::m_bHostAllowAttendeeToOpenCamera));
    Add("ForceSupporteeToBePresenter", H::YesNo(ClientBase::m_bForceSupporteeToBePresenter));
    return s;
}

// The host's answer to a newcomer: a rejection or an admission. It adds nobody to the list itself;
// that happens when HOST_NEW_ATTENDEE_ALL is handled.
void MeetingLifecycleHandlers::RouterJoinMeetingHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bHasId = false;
    const int iAttendeeUserId = H::ReadInt(m, "UserId", 0, &bHasId);
    // Without its id the request cannot be answered: admitting "user 0" would address the
    // whole meeting.
    if (!bHasId || iAttendeeUserId <= 0 || iAttendeeUserId > 0xFFFF) {
        LOG_WRITE(kOwner, 2, "ROUTER_JOIN_MEETING_HOST without a valid UserId is dropped");
        return;
    }
    const std::string sUid = H::ReadText(m, "UserUid");
    // The same limit as in AddNewAttendee, checked before the answer is sent, so the host does not
    // announce a participant whom the receiving clients would drop.
    if (!FitsUserUid(sUid)) {
        LOG_WRITE(kOwner, 2, "ROUTER_JOIN_MEETING_HOST with a user uid that is too long is dropped");
        return;
    }
    LOG_WRITE(kOwner, 0, "ROUTER_JOIN_MEETING_HOST : iAttendeeUserId = %d, sUserName = %s", iAttendeeUserId,
              H::ReadText(m, "UserName").c_str());
    if (ClientBase::m_bRejectAttendee) {
        // A rejection is addressed to the newcomer alone. The admission below goes to 0, the whole
        // meeting, because the other members have to list the newcomer as well.
        MeetingOutbox::Send(HOST_REJECT_ATTENDEE, iAttendeeUserId);
        LOG_WRITE(kOwner, 0, "HOST_REJECT_ATTENDEE, m_hFromUserId = %d, m_hToUserId = %d", ClientBase::m_iUserId.load(),
                  iAttendeeUserId);
    } else {
        MeetingOutbox::Send(HOST_NEW_ATTENDEE_ALL, 0, AdmissionText(m));
        LOG_WRITE(kOwner, 0, "HOST_NEW_ATTENDEE_ALL, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), 0);
        ProtectedGlobal* o = Global();
        // Beeps only in small meetings: the count is the list without this newcomer, so with a
        // limit of 5 the beep sounds for lists of up to 4.
        if (o && o->GetNumberOfParticipant() < ClientBase::m_iShortListLimit)
            H::Execute(GUICommand::INFORMATION_BEEP);
    }
    if (ClientBase::m_iMeetingType == 1 && (H::ReadInt(m, "UserType", 2) & USER_TYPE_SUPPORTEE)) {
        const int iClientType = H::ReadInt(m, "ClientType", 0);
        if (iClientType == 4 || iClientType == 7)
            H::Post(ClientController_SUPPORTEE_JOINED_PhysicalGUI);
    }
}

// Names the keys that a client's own admission reads. A key newly read on that path belongs in the
// list too. UserName, UserUid and UserType are absent, because only AddNewAttendee reads them, for
// other people's admissions.
std::span<const char* const> MeetingLifecycleHandlers::OwnAdmissionKeys() {
    // HostNewAttendeeAll below, ChooseOwnAudioMode and ApplyMeetingOptions.
    static constexpr const char* kKeys[] = {
        "UserId", "ClientType", "PinCreatedByRouter", "ForceSupporteeToBePresenter", "HostAllowAttendeeToOpenCamera",
        "UseIntegratedAudio", "EnableHDVideoConference", "CameraDisplayFormat", "CallNumber", "AudioMode",
        "HostHasAllUsePushToTalk", "AttendeeAccessCode", "MutedByHost", "DisplayAttendeeList", "AttendeeCanRecord",
        "RemoveAttendeeClient"};
    return kKeys;
}

void MeetingLifecycleHandlers::HostNewAttendeeAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientBase::m_hConnectionState = 2;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    // A missing UserId reads as 0; unless that happens to be the own id, AddNewAttendee refuses
    // it.
    const int iNewUserId = H::ReadInt(m, "UserId", 0);
    const int iClientType = H::ReadInt(m, "ClientType", 0);
    if (iClientType == 8)
        ClientBase::m_bHasClientType8 = true;
    const int iPin = H::ReadInt(m, "PinCreatedByRouter", -1);
    ProtectedGlobal* o = Global();

    // The same text serves everybody, and the id decides its meaning. When 12 is admitted, client
    // 12 takes the second branch and enters the meeting, while clients 1 and 7 add 12 to their
    // lists.
    if (iNewUserId != ClientBase::m_iUserId) {
        if (!AddNewAttendee(m, iNewUserId, iClientType, iPin, o))
            return;
    } else {
        ClientBase::m_bForceSupporteeToBePresenter = H::IsYes(m, "ForceSupporteeToBePresenter");
        ClientBase::m_bHostAllowAttendeeToOpenCamera = H::IsYes(m, "HostAllowAttendeeToOpenCamera");
        // Stored before ChooseOwnAudioMode runs, because the choice between the host's mode and
        // the own one depends on it.
        ClientBase::m_bUseIntegratedAudio = H::IsYes(m, "UseIntegratedAudio");
        // One publication: the helper and video threads must not see this client in the
        // meeting with the camera format or user type it had before the entry.
        ClientBase::m_uMeetingStatus.Update([&m](MeetingStatus& u) {
            u.m_bEnableHDVideoConference = H::IsYes(m, "EnableHDVideoConference");
            // The current format is the default, so an admission without the key does not change
            // it.
            u.m_iCameraDisplayFormat = H::ReadInt(m, "CameraDisplayFormat", u.m_iCameraDisplayFormat);
            u.m_iUserType |= USER_TYPE_ATTENDEE;
            u.m_bInMeeting = true;
            u.m_bMeetingStarted = true;
        });

        // The mode has to be final before the two steps that read it: the SET_AUDIO_MODE text and
        // the start of the media client, which is skipped for the telephone.
        ChooseOwnAudioMode(m);
        ClientBase::m_sAttendeeAccessCode.Set(H::ReadText(m, "AttendeeAccessCode"));
        if (ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) {
            // The request goes back to the sender of the admission, whose id is still in the
            // packet; the packet therefore has to be kept up to this point.
            MeetingOutbox::Send(ATTENDEE_REQUEST_REMOTE_SUPPORT_HOST, oPacket->m_hFromUserId);
            LOG_WRITE(kOwner, 0, "ATTENDEE_REQUEST_REMOTE_SUPPORT_HOST, m_hFromUserId = %d, m_hToUserId = %d",
                      ClientBase::m_iUserId.load(), oPacket->m_hFromUserId);
        }
        H::ExecuteText(GUICommand::SET_AUDIO_MODE, AudioModeText());
        StartMediaClientUnlessTelephone();
        LiveVideoClient::Start();
        ApplyMeetingOptions(m);
        MeetingOutbox::Send(PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST, 0);
        LOG_WRITE(kOwner, 0, "PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST");
        // A host's list is left alone, since the list rewrite spreads the mute an attendee has
        // been given.
        if (!IsHost() && o)
            ShareOwnAudioState(*o);
    }

    if (o)
        AddDebugTelephoneCaller(*o, iPin);
}

void MeetingLifecycleHandlers::HostRejectAttendee(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // The listed host's word; a sender nobody lists is taken only as the word the door held in
    // this user's admission window and let through once the window decided it.
    if (!oController.IsReleasedAdmissionWord(*oPacket) && RefusedUnlessFromListedHost(*oPacket, "HOST_REJECT_ATTENDEE"))
        return;
    const int iTo = oPacket->m_hToUserId;
    // The word is about somebody else: that participant leaves the list and this client stays in
    // the meeting.
    if (iTo != ClientBase::m_iUserId) {
        ProtectedGlobal* o = Global();
        Participant p;
        SharingProcessor* oViewer = oController.GetViewerProcessor();
        // The record is looked up before it is removed, as its role is needed to tell whether the
        // presenter is leaving. If so, a running viewer is stopped; the own role bits stay, unlike
        // in StopProcessors.
        if (o && o->GetParticipant(iTo, p) && (p.m_iUserType & USER_TYPE_PRESENTER) && oViewer && oViewer->IsOperating())
            oViewer->StartToOperate(false, -1);
        if (o)
            o->RemoveParticipant(iTo);
        ControllerServices::UpdateGUIParticipantList(nullptr);
        return;
    }
    std::string sText = H::Translate("Client.ClientController::ProcessInboundMeetingPacket.AttendenceRejected");
    // This client is the one turned away. The GUI learns of the rejection before the exit begins,
    // and a client that is already exiting does neither.
    if (!ClientState::m_bClientExiting) {
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->AttendeeRejected(true);
        H::Exit(sText);
    }
}

// ---- Participant list and reconnection notices ----------------------------------------------

void MeetingLifecycleHandlers::ParticipantListUpdate(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(kOwner, 0, "PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d",
              oPacket->m_hTotalLength, oPacket->m_hFromUserId, oPacket->m_hToUserId);
    ClientBase::m_hConnectionState = 2;
    // The list has to be parsed before the own record is read below, because the decision about
    // the voice uses the mode in the new list.
    ControllerServices::ParseParticipantListXML(oPacket.get());
    ControllerServices::UpdateGUIParticipantList(nullptr);
    Participant uMe;
    ProtectedGlobal* o = Global();
    // Makes up for a voice that is not running: a listed user who is not on the telephone, with no
    // media client and with VoIP enabled, gets one now. The mode comes from the list entry and not
    // from ClientBase.
    if (o && o->GetParticipantIsMe(uMe) && uMe.m_iAudioMode != AUDIO_MODE_TELEPHONE && !HasMediaClient() &&
        ClientBase::m_bEnableVoip) {
        LOG_WRITE(kOwner, 0,
                  "PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT: my audio mode is for voip(audiomode = %d), start "
                  "audio threads if they don't exist.",
                  uMe.m_iAudioMode);
        AudioCommandSupport::StartMediaClient();
    }
}

void MeetingLifecycleHandlers::RouterHostOfflineAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    const int iUserId = H::ReadInt(m, "UserId", -1);
    const std::string sUid = H::ReadText(m, "UserUid");
    ProtectedGlobal* o = Global();
    Participant p;
    // The host is found by its uid, so a notice without one changes no record. The camera notice
    // below goes by user id instead and is sent even if the host was not found.
    if (o && !sUid.empty() && o->GetParticipantByUserUid(sUid.c_str(), p)) {
        // 3 is the status a listed host has while it is offline. The record stays in the list, so
        // RouterHostReconnectedAll can find it and set it back to present.
        p.m_hStatus = 3;
        o->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
    // The video client drops the cameras of the host that went offline.
    if (VMediaPacketQueue* oVideo = VideoClientController::m_oVideoClientInboundQueue.load()) {
        OwnedVMediaPacket oItem(new VMediaPacket);
        oItem->m_iVCommand = VideoClientController::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER;
        oItem->m_iArgument = iUserId;
        oVideo->Push(std::move(oItem));
    }
    ControllerServices::ResetAudioConference();
}

void MeetingLifecycleHandlers::RouterHostReconnectedAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    ClientState::m_bConnectionEstablished = true;
    ClientBase::m_hConnectionState = 2;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    const int iUserId = H::ReadInt(m, "UserId", 0);
    const std::string sUid = H::ReadText(m, "UserUid");
    const int iAudioMode = H::ReadInt(m, "AudioMode", 3);
    const int iPin = H::ReadInt(m, "PinCreatedByRouter", -1);
    // Checked before the identity, the keys or the list are touched, so a refused notice changes
    // only the connection fields. Ids from 1 to 65535 pass.
    if (!FitsUserUid(sUid) || iUserId <= 0 || iUserId > 0xFFFF) {
        LOG_WRITE(kOwner, 2, "ROUTER_HOST_RECONNECTED_ALL with an invalid UserId or user uid is dropped");
        return;
    }
    // On the host's client the notice is about this client itself, so it takes the uid and, if psd
    // was sent, renews the keys.
    if (IsHost()) {
        ClientBase::m_sUserUid.Set(sUid);
        auto it = m.find("psd");
        if (it != m.end())
            H::DeriveSessionKeys(it->second);
    }
    ProtectedGlobal* o = Global();
    Participant p;
    // The host is found by its role, because the notice replaces both its id and its uid. The
    // update then goes under the former id: a host listed as 1 who returns as 9 is updated through
    // 1.
    if (o && o->GetParticipantByUserType(USER_TYPE_HOST, p)) {
        const int iOld = p.m_iUserId;
        CopyFixedText(p.m_sUserUid, sUid);
        p.m_iAudioMode = iAudioMode;
        p.m_iUserId = iUserId;
        p.m_hStatus = PARTICIPANT_STATUS_PRESENT;
        p.m_iPinCreatedByRouter = iPin;
        if (p.m_bIsMe)
            ClientBase::m_iUserId = iUserId;
        o->UpdateParticipant(iOld, p);
    } else if (o) {
        // Begins with a fresh record, so nothing the failed lookup may have put into p gets into
        // the new entry.
        p = Participant();
        p.m_bIsMe = false;
        p.m_hStatus = PARTICIPANT_STATUS_PRESENT;
        p.m_iUserType = USER_TYPE_HOST;
        p.m_iUserId = iUserId;
        p.m_iAudioMode = iAudioMode;
        p.m_iPinCreatedByRouter = iPin;
        p.m_iJoinSequenceId = H::ReadInt(m, "JoinSequenceId", 0);
        CopyFixedText(p.m_sUserName, H::ReadText(m, "UserName"));
        CopyFixedText(p.m_sUserUid, sUid);
        o->AddParticipant(p);
    }
    if (IsHost()) {
        ControllerServices::UpdateGUIMicStatus("", "");
        ClientBase::m_iPin = iPin;
        // The telephone rule for type 2 meetings, as in RouterMeetingCreatedHost, set again after
        // the return.
        if (ClientBase::m_iMeetingType == 2)
            ClientBase::m_iAudioMode = 3;
        // Separates a missing key, which has its own log line, from an empty version, for which no
        // comparison is made.
        bool bHasVersion = false;
        const std::string sVersion = H::ReadText(m, "PCClientVersion", &bHasVersion);
        if (bHasVersion) {
            const std::string sMine = ClientBase::m_sClientVersion.Get();
            LOG_WRITE(kOwner, 0,
                      "ROUTER_HOST_RECONNECTED_ALL, sPCClientVersion = %s, m_sClientVersion = %s, g_bRunService = %s, "
                      "g_dwServiceThreadId = %d",
                      sVersion.c_str(), sMine.c_str(), H::YesNo(g_bRunService), 0);
            if (!sVersion.empty() && g_bRunService) {
                LOG_WRITE(kOwner, 0, "ROUTER_HOST_RECONNECTED_ALL: sPCClientVersion = %s, m_sClientVersion = %s",
                          sVersion.c_str(), sMine.c_str());
                if (sVersion != sMine) {
                    LOG_WRITE(kOwner, 0, "CONTROL_CLIENT_REQUIRE_VERSION_SYNC, sPCClientVersion = %s, m_sClientVersion = %s",
                              sVersion.c_str(), sMine.c_str());
                    // Not supported on Linux: there is no service control manager to pass the
                    // control service its version-sync request (control code 135) through.
                    LOG_WRITE(kOwner, 2, "the control service's version sync (control code 135) is not sent: no service "
                              "control manager on this system");
                }
            }
        } else {
            LOG_WRITE(kOwner, 0, "ROUTER_HOST_RECONNECTED_ALL: can't find PCClientVersion");
        }
    }
    ControllerServices::UpdateGUIParticipantList(nullptr);
    ClientBase::m_bInMeeting = true;
    // 1 marks a meeting that goes on after a reconnection; RouterMeetingCreatedHost passes 0 for a
    // new one.
    H::ExecuteValue(GUICommand::HOST_MEETING_ON, 1);
    if (IsHost() && ClientBase::m_iJoinMeetingType == MEETING_TYPE_BROADCAST)
        StartOrRefreshStreaming(true);
}

void MeetingLifecycleHandlers::RouterAttendeeReconnectedAll(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    ClientState::m_bConnectionEstablished = true;
    ClientBase::m_hConnectionState = 2;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    const int iUserId = H::ReadInt(m, "UserId", 0);
    LOG_WRITE(kOwner, 0, "ROUTER_ATTENDEE_RECONNECTED_ALL : m_hTotalLength = %d, iAttendeeUserId = %d",
              oPacket->m_hTotalLength, iUserId);
    const std::string sUid = H::ReadText(m, "UserUid");
    // Unlike for the host, an empty uid is refused too: the returning participant is looked up by
    // uid, since its user id may be a new one.
    if (!FitsUserUid(sUid) || sUid.empty() || iUserId <= 0 || iUserId > 0xFFFF) {
        LOG_WRITE(kOwner, 2, "ROUTER_ATTENDEE_RECONNECTED_ALL with an invalid UserId or user uid is dropped");
        return;
    }
    const int iAudioMode = H::ReadInt(m, "AudioMode", 3);
    const int iPin = H::ReadInt(m, "PinCreatedByRouter", -1);
    const int iClientType = H::ReadInt(m, "ClientType", 0);
    ProtectedGlobal* o = Global();
    Participant p;
    bool bMe = false;
    if (o && o->GetParticipantByUserUid(sUid.c_str(), p)) {
        // The former id addresses the update below, since the record is about to carry the new
        // one.
        const int iOld = p.m_iUserId;
        p.m_hStatus = PARTICIPANT_STATUS_PRESENT;
        p.m_iAudioMode = iAudioMode;
        p.m_iPinCreatedByRouter = iPin;
        p.m_iUserId = iUserId;
        p.m_iClientType = iClientType;
        bMe = p.m_bIsMe;
        if (bMe) {
            // Later packets are compared with the own id, as in HostNewAttendeeAll, so it has to
            // follow the router's new number.
            ClientBase::m_iUserId = iUserId;
            LOG_WRITE(kOwner, 0,
                      "ROUTER_ATTENDEE_RECONNECTED_ALL : m_hTotalLength = %d, iAttendeeUserId = %d, m_sUserName = %s, "
                      "m_sUserUid = %s",
                      oPacket->m_hTotalLength, iUserId, ClientBase::m_sUserName.Get().c_str(), sUid.c_str());
            auto it = m.find("psd");
            if (it != m.end())
                H::DeriveSessionKeys(it->second);
        }
        o->UpdateParticipant(iOld, p);
    } else if (o) {
        // An attendee this client has not listed is added from the notice alone, as a plain
        // attendee.
        p = Participant();
        p.m_bIsMe = false;
        p.m_hStatus = PARTICIPANT_STATUS_PRESENT;
        p.m_iUserType = USER_TYPE_ATTENDEE;
        p.m_iUserId = iUserId;
        p.m_iUserAgent = H::ReadInt(m, "UserAgent", 0);
        p.m_iClientType = iClientType;
        p.m_iAudioMode = iAudioMode;
        p.m_iPinCreatedByRouter = iPin;
        p.m_iJoinSequenceId = H::ReadInt(m, "JoinSequenceId", 0);
        CopyFixedText(p.m_sUserName, H::ReadText(m, "UserName"));
        CopyFixedText(p.m_sUserUid, sUid);
        o->AddParticipant(p);
    }
    ControllerServices::UpdateGUIParticipantList(&p);

    // The host brings the returned attendee up to date, as options and call data may have changed
    // while it was away. Both messages go to that attendee's new id and not to the whole meeting.
    if (IsHost()) {
        std::string sOptions = std::string("DisplayAttendeeList=") + H::YesNo(ClientBase::m_bDisplayAttendeeList) +
                               "\rAttendeeCanRecord=" + H::YesNo(ClientBase::m_bAttendeeCanRecord) +
                               "\rRemoveAttendeeClient=" + H::YesNo(ClientBase::m_bRemoveAttendeeClient);
        MeetingOutbox::Send(HOST_UPDATE_OPTION_PARTICIPANT, iUserId, sOptions);
        LOG_WRITE(kOwner, 0, "HOST_UPDATE_OPTION_PARTICIPANT");
        std::string sCall, sCode, sAttendeeCode;
        // With a PBX the number comes from the PBX settings and is sent as stored; otherwise the
        // meeting's call number is converted to its wire form. The two codes come from the same
        // fields either way.
        if (ClientBase::m_bPBXIntegration) {
            sCall = ClientBase::m_uPBXIntegration.m_sPhoneNumber.Get();
            sCode = ClientBase::m_sAccessCode.Get();
            sAttendeeCode = ClientBase::m_sAttendeeAccessCode.Get();
        } else {
            sCall = H::CallNumberToWire(ClientBase::m_sCallNumber.Get());
            sCode = ClientBase::m_sAccessCode.Get();
            sAttendeeCode = ClientBase::m_sAttendeeAccessCode.Get();
        }
        std::string sCallInfo = "call=" + sCall + "\rcode=" + sCode + "\rattendee_code=" + sAttendeeCode +
                                "\ruse_integrated_audio=" + H::YesNo(ClientBase::m_bUseIntegratedAudio) +
                                "\raudio_mode=" + std::to_string(ClientBase::m_iAudioMode.load());
        MeetingOutbox::Send(HOST_UPDATE_CONFERENCE_CALL_INFO_PARTICIPANT, iUserId, sCallInfo);
        LOG_WRITE(kOwner, 0, "HOST_UPDATE_CONFERENCE_CALL_INFO_PARTICIPANT, ToUserId = %d", iUserId);
    }
    // Somebody else came back: the PIN may now belong to a telephone caller, so the link is made
    // again and the lists are shown anew if it changed. A missing PIN reads as -1 and skips the
    // lookup.
    if (!bMe) {
        ProtectedGlobal* og = Global();
        TelephoneParticipant uCaller;
        if (og && iPin >= 0 && og->GetTelephoneParticipantByPin(iPin, uCaller)) {
            bool bChanged = false;
            og->MatchTelephoneParticipant(uCaller, bChanged);
            if (bChanged) {
                og->UpdateTelephoneParticipant(uCaller);
                H::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
                ControllerServices::UpdateGUIParticipantList(nullptr);
            }
        }
    } else if (oController.AdmissionWindowOpen()) {
        // A newcomer back while it waits for the host's word: the notice answers its
        // reconnection as a 31 would. It takes the id and the keys (above), the PIN and the
        // annotation mode, and shows that it still waits; the media, the video, the telephone
        // list and the meeting shown on wait for the host's 4.
        ClientBase::m_iPin = iPin;
        ApplyAnnotationMode(m);
        ClientBase::m_bInMeeting = true;
        H::ExecuteValue(GUICommand::ATTENDEE_MEETING_ON, 0);
    } else {
        // This client had been admitted before, so voice, video and the telephone list, which
        // HostNewAttendeeAll set going at the first entry, are taken up again without waiting for
        // the host. The final 1 reports a meeting that continues.
        ClientBase::m_iPin = iPin;
        StartMediaClientUnlessTelephone();
        LiveVideoClient::Start();
        ApplyAnnotationMode(m);
        MeetingOutbox::Send(PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST, 0);
        LOG_WRITE(kOwner, 0, "PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST");
        ClientBase::m_bInMeeting = true;
        H::ExecuteValue(GUICommand::ATTENDEE_MEETING_ON, 1);
        ControllerServices::UpdateGUIMicStatus("", "");
    }
}
