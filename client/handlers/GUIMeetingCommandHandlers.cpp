/*
 * Carries out the commands that this client's own GUI and status events put to the controller:
 * starting or joining a meeting, sharing, and handing out the presenter and controller roles. Each
 * handler first checks the client's state, then updates the shared flags and tells the router or
 * the participants through MeetingOutbox. Role changes are made in a copy of the participant list,
 * which is stored before the GUI is refreshed. Start and join requests are built from the shared
 * state at the moment of sending, and their answer is awaited from then on.
 */
#include "client/handlers/GUIMeetingCommandHandlers.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "client/handlers/PresenterRoleHandlers.h"
#include "client/MeetingOutbox.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

using H = HandlerSupport;
using Values = HandlerSupport::Values;

constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";
// Set in this user's own type while control is granted to everybody: AssignController sets and
// clears it, and StartSharing clears it when a new presentation begins.
constexpr int USER_TYPE_CONTROL_TO_ALL = 0x20;
// Uids must be shorter than the record's field, which leaves a byte for the terminator.
constexpr size_t kUserUidCapacity = sizeof(Participant{}.m_sUserUid);

// Control was granted to every viewer.
std::atomic<bool> g_bControlGrantedToAll{false};

std::string OSVersion() {
    std::string sVersion, sProduct;
    Utility::GetOSVersion(sVersion, sProduct);
    return sVersion;
}

// Builds the "key=value\r..." text that ParseExtraCommand splits again: adding MeetingId 7 and
// then AudioMode 1 gives "MeetingId=7\rAudioMode=1", with no separator at either end.
class TextBuilder {
public:
    void Add(const char* sKey, const std::string& sValue) {
        if (!m_s.empty())
            m_s += "\r";
        m_s += sKey;
        m_s += "=";
        m_s += sValue;
    }
    void Add(const char* sKey, int iValue) { Add(sKey, std::to_string(iValue)); }
    // The explicit std::string matters: a bare C string would convert to bool sooner than to
    // std::string and choose this very overload. Callers must pass texts as std::string for the
    // same reason.
    void Add(const char* sKey, bool bValue) { Add(sKey, std::string(H::YesNo(bValue))); }
    // A text over the limit comes back empty instead of cut, and the callers take empty as "do not
    // send". A text with at least one key is otherwise never empty.
    std::string Take() { return m_s.size() > GUIMeetingCommandHandlers::MAX_REQUEST_TEXT ? std::string() : m_s; }

private:
    std::string m_s;
};

// A missing presenter counts as not running, so after true the callers may use
// GetPresenterProcessor() without a null test.
bool PresenterRunning(ControllerServices& o) {
    SharingProcessor* p = o.GetPresenterProcessor();
    return p && p->IsOperating();
}

}  // namespace

std::span<const ControllerServices::HandlerRow> GUIMeetingCommandHandlers::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {GUI_XML_IN_HOST_MEETING, HostMeeting},
        {GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, AttendeeJoinMeeting},
        {GUI_XML_IN_COMMAND_START_SHARING, StartSharing},
        {GUI_XML_IN_COMMAND_PAUSE_SHARING, PauseSharing},
        {GUI_XML_IN_COMMAND_ASSIGN_PRESENTER, AssignPresenter},
        {GUI_XML_IN_COMMAND_ASSIGN_CONTROLLER, AssignController},
        {STATUS_IN_SHAREDWINDOW_LOST, SharedWindowLost},
        {GUI_STOP_SHARING_PRESENTER, StopSharingPresenter},
    };
    return kRows;
}

// Gathers the start request from the values current at this moment, so HostMeeting calls it right
// before sending. Empty when they exceed MAX_REQUEST_TEXT.
std::string GUIMeetingCommandHandlers::StartMeetingText() {
    TextBuilder t;
    t.Add("MeetingId", ClientBase::m_iMeetingId.load());
    t.Add("Password", ClientState::m_sMeetingPassword.Get());
    t.Add("UserName", ClientBase::m_sUserName.Get());
    // Held as text but sent as a number; a text without leading digits becomes 0.
    t.Add("CompanyId", std::atoi(ClientState::m_sCompanyId.Get().c_str()));
    t.Add("MeetingType", ClientBase::m_iMeetingType.load());
    t.Add("AccountServerUserId", ClientState::m_iAccountServerUserId.load());
    t.Add("MeetingTopic", ClientState::m_sMeetingTopic.Get());
    t.Add("HostStopMeeting", ClientState::m_bHostStopsMeeting.load());
    t.Add("RUID", ClientState::m_sRUID.Get());
    t.Add("client_type", ClientBase::m_iClientType.load());
    t.Add("PromotionURL", ClientState::m_sPromotionURL.Get());
    t.Add("WorkStationUid", ClientState::m_sWorkStationUid.Get());
    t.Add("UserAgent", ClientState::m_iUserAgent.load());
    t.Add("SpeakerAvailable", ClientState::m_bSpeakerAvailable.load());
    t.Add("AudioMode", ClientBase::m_iAudioMode.load());
    t.Add("Recording", ClientBase::m_bRecordingOn.load());
    t.Add("PSTNConnected", ClientBase::m_bAudioConferenceJoined.load());
    t.Add("UseIntegratedAudio", ClientBase::m_bUseIntegratedAudio.load());
    t.Add("TimeZoneOffSet", Utility::GetTimeZoneOffset());
    t.Add("StartTime", Utility::InToStringTime(std::time(nullptr)));
    t.Add("InGoodConnection", ClientBase::m_bInGoodConnection.load());
    t.Add("CameraDisplayFormat", ClientBase::m_iCameraDisplayFormat.load());
    t.Add("OSVersion", OSVersion());
    // The key is phrased in the negative, hence the inversion: a running service sends the text
    // for false.
    t.Add("SupporteeNotInServiceMode", !g_bRunService.load());
    t.Add("MaxPushViewerDelay", ClientBase::m_iMaxPushViewerDelay.load());
    t.Add("MaxNumberOfCamera", ClientBase::m_iMaxNumberOfCamera.load());
    return t.Take();
}

// The attendee's counterpart of StartMeetingText, with the same empty result for an oversized
// text. It adds the user's type and email and leaves out what the host alone decides, such as the
// topic.
std::string GUIMeetingCommandHandlers::JoinMeetingText() {
    TextBuilder t;
    t.Add("MeetingId", ClientBase::m_iMeetingId.load());
    t.Add("Password", ClientState::m_sMeetingPassword.Get());
    t.Add("UserName", ClientBase::m_sUserName.Get());
    t.Add("UserAgent", ClientState::m_iUserAgent.load());
    t.Add("UserType", ClientBase::m_iUserType.load());
    t.Add("MeetingType", ClientBase::m_iMeetingType.load());
    t.Add("RUID", ClientState::m_sRUID.Get());
    t.Add("client_type", ClientBase::m_iClientType.load());
    t.Add("WorkStationUid", ClientState::m_sWorkStationUid.Get());
    t.Add("Email", ClientState::m_sEmail.Get());
    t.Add("SpeakerAvailable", ClientState::m_bSpeakerAvailable.load());
    // The comparison makes this a bool, so it is sent as YesNo text; the bare mask would go out as
    // a number.
    t.Add("IsSupportee", (ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) != 0);
    t.Add("DoubleJoin", false);
    t.Add("AudioMode", ClientBase::m_iAudioMode.load());
    t.Add("Recording", ClientBase::m_bRecordingOn.load());
    t.Add("PSTNConnected", ClientBase::m_bAudioConferenceJoined.load());
    t.Add("InGoodConnection", ClientBase::m_bInGoodConnection.load());
    t.Add("OSVersion", OSVersion());
    return t.Take();
}

void GUIMeetingCommandHandlers::HostMeeting(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // A second start command during a meeting is dropped without a message.
    if (ClientBase::m_bInMeeting)
        return;
    std::string sText = StartMeetingText();
    if (sText.empty()) {
        LOG_WRITE(kOwner, 2, "HOST_START_MEETING_ROUTER not sent: its values do not fit the request");
        return;
    }
    MeetingOutbox::Send(HOST_START_MEETING_ROUTER, 0, sText, {}, /*iFromUserId=*/0);
    LOG_WRITE(kOwner, 0, "HOST_START_MEETING_ROUTER, m_hFromUserId = 0, m_hToUserId = 0");
    // Without this the router's answer would not be taken from the network. It comes after the
    // size check, so no answer is awaited to a request that was never sent.
    oController.AwaitAnswerTo(HOST_START_MEETING_ROUTER);
}

void GUIMeetingCommandHandlers::AttendeeJoinMeeting(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // The reverse of the host's condition: joining needs a meeting that has already started.
    if (!ClientBase::m_bMeetingStarted)
        return;
    std::string sText = JoinMeetingText();
    if (sText.empty()) {
        LOG_WRITE(kOwner, 2, "ATTENDEE_JOIN_MEETING_ROUTER not sent: its values do not fit the request");
        return;
    }
    MeetingOutbox::Send(ATTENDEE_JOIN_MEETING_ROUTER, 0, sText, {}, /*iFromUserId=*/0);
    LOG_WRITE(kOwner, 0, "ATTENDEE_JOIN_MEETING_ROUTER");
    oController.AwaitAnswerTo(ATTENDEE_JOIN_MEETING_ROUTER);
}

// Either resumes or begins. A presenter that is already operating is shown again and the viewers
// are told; otherwise this user takes the presenter role, starts presenting and rewrites the
// participant list to match.
void GUIMeetingCommandHandlers::StartSharing(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    // A running viewer is switched off first, since this client is about to present and not to
    // watch.
    if (oViewer && oViewer->IsOperating())
        oViewer->StartToOperate(false, -1);
    ClientBase::m_bGUIPausedSharing = false;
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    if (oPresenter && oPresenter->IsOperating()) {
        oPresenter->ShowViewer(true);
        MeetingOutbox::Send(PRESENTER_RESUME_SHARING_VIEWER, 0);
        LOG_WRITE(kOwner, 0, "PRESENTER_RESUME_SHARING_VIEWER, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), 0);
        return;
    }
    // The host bit and other unrelated bits stay. Type and viewer flag are set before
    // StartPresenting, so whatever it reads of them is already the new state.
    ClientBase::m_iUserType = (ClientBase::m_iUserType & ~(USER_TYPE_VIEWER | USER_TYPE_CONTROL_TO_ALL)) | USER_TYPE_PRESENTER;
    ClientBase::m_bShowViewer = true;
    PresenterRoleHandlers::StartPresenting(oController, true, false);

    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o)
        return;
    std::vector<Participant> v;
    // v is a copy: the changes below count only once SetParticipantList has stored it.
    o->GetParticipantList(nullptr, nullptr, v);
    // Everybody else loses the presenter bit and becomes a viewer, so that the list names one
    // presenter, this user.
    for (Participant& p : v) {
        if (p.m_bIsMe)
            p.m_iUserType = ClientBase::m_iUserType;
        else
            p.m_iUserType = (p.m_iUserType & ~USER_TYPE_PRESENTER) | USER_TYPE_VIEWER;
    }
    o->SetParticipantList(v);
    ControllerServices::UpdateGUIParticipantList(nullptr);
}

void GUIMeetingCommandHandlers::PauseSharing(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // Set even when no presenter runs; StartSharing and a lost shared window clear it again.
    ClientBase::m_bGUIPausedSharing = true;
    if (PresenterRunning(oController)) {
        oController.GetPresenterProcessor()->ShowViewer(false);
        MeetingOutbox::Send(PRESENTER_PAUSE_SHARING_VIEWER, 0);
        LOG_WRITE(kOwner, 0, "PRESENTER_PAUSE_SHARING_VIEWER, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), 0);
    }
}

void GUIMeetingCommandHandlers::AssignPresenter(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    // Read once, so that all the tests below judge the same value of the shared type.
    const int iType = ClientBase::m_iUserType;
    if (!(iType & USER_TYPE_HOST_PRESENTER))
        return;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bHasId = false;
    const int iUserId = H::ReadInt(m, "UserId", 0, &bHasId);
    const std::string sUid = H::ReadText(m, "UserUid");
    // The id has to fit in 16 bits. Zero is refused, as the role goes to one participant; in
    // AssignController zero stands for everybody.
    if (!bHasId || iUserId <= 0 || iUserId > 0xFFFF || sUid.size() >= kUserUidCapacity) {
        LOG_WRITE(kOwner, 2, "GUI_XML_IN_COMMAND_ASSIGN_PRESENTER without a valid UserId or UserUid is refused");
        return;
    }
    const bool bPresenter = (iType & USER_TYPE_PRESENTER) != 0;
    // A presenter may pass the role to anybody but itself; a host that is not presenting may name
    // anyone, itself included. A presenter naming its own uid sends nothing. This user's own type
    // is left as it is here.
    if ((bPresenter && sUid != ClientBase::m_sUserUid.Get()) || ((iType & USER_TYPE_HOST) && !bPresenter)) {
        MeetingOutbox::Send(PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT, iUserId);
        LOG_WRITE(kOwner, 0, "PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), iUserId);
    }
}

// Grants or withdraws remote control while this client presents. UserId 0 addresses everybody,
// another id one participant, and this user's own uid takes control back from all. The messages go
// out first, then the list is brought into line and the host is notified.
void GUIMeetingCommandHandlers::AssignController(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (!PresenterRunning(oController))
        return;
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    bool bHasId = false, bHasEnable = false;
    const int iUserId = H::ReadInt(m, "UserId", 0, &bHasId);
    const std::string sUid = H::ReadText(m, "UserUid");
    const std::string sEnable = H::ReadText(m, "Enable", &bHasEnable);
    // Unlike AssignPresenter this accepts id 0, but Enable must be present, since its absence
    // could mean either choice.
    if (!bHasId || !bHasEnable || iUserId < 0 || iUserId > 0xFFFF || sUid.size() >= kUserUidCapacity) {
        LOG_WRITE(kOwner, 2, "GUI_XML_IN_COMMAND_ASSIGN_CONTROLLER without valid UserId, UserUid and Enable is refused");
        return;
    }
    // Only the exact text "true" grants; any other value withdraws.
    const bool bEnable = sEnable == "true";
    const std::string sMyUid = ClientBase::m_sUserUid.Get();
    if (iUserId == 0) {
        g_bControlGrantedToAll = bEnable;
        if (bEnable)
            ClientBase::m_iUserType |= USER_TYPE_CONTROL_TO_ALL;
        else
            ClientBase::m_iUserType &= ~USER_TYPE_CONTROL_TO_ALL;
    }
    if (iUserId != 0 && sUid != sMyUid) {
        std::string sText = "UserId=" + std::to_string(iUserId) + "\rUserUid=" + sUid + "\rEnable=" + (bEnable ? "true" : "false");
        MeetingOutbox::Send(PRESENTER_ASSIGN_CONTROLLER_PATICIPANT, iUserId, sText);
        LOG_WRITE(kOwner, 0, "PRESENTER_ASSIGN_CONTROLLER_PARTICIPANT, m_hFromUserId = %d, m_hToUserId = %d, %s",
                  ClientBase::m_iUserId.load(), iUserId, sText.c_str());
    } else {
        // With a non-zero id this branch is reached only for this user's own uid, and then Enable
        // is ignored: UserId=12 with the own uid and Enable=true still sends "Enable=false" to
        // all.
        std::string sText = iUserId != 0 ? "Enable=false" : std::string("Enable=") + (bEnable ? "true" : "false");
        MeetingOutbox::Send(PRESENTER_ASSIGN_CONTROLLER_ALL, 0, sText);
        LOG_WRITE(kOwner, 0, "PRESENTER_ASSIGN_CONTROLLER_ALL, m_hFromUserId = %d, m_hToUserId = %d, %s",
                  ClientBase::m_iUserId.load(), 0, sText.c_str());
    }
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    if (!o)
        return;
    std::vector<Participant> v;
    o->GetParticipantList(nullptr, nullptr, v);
    for (Participant& p : v) {
        // The own record mirrors the own type, including the bit for control to all, and never
        // gets the controller bit here.
        if (sMyUid == p.m_sUserUid) {
            p.m_iUserType = ClientBase::m_iUserType;
            continue;
        }
        // Worked out afresh for each record, so granting control to one participant takes it from
        // the previous one. With id 0 and Enable=true everybody else gets it; with this user's own
        // uid nobody does.
        const bool bGrant = bEnable && (iUserId == 0 || sUid == p.m_sUserUid) && !(iUserId != 0 && sUid == sMyUid);
        if (bGrant)
            p.m_iUserType |= USER_TYPE_CONTROLLER;
        else
            p.m_iUserType &= ~USER_TYPE_CONTROLLER;
    }
    o->SetParticipantList(v);
    ControllerServices::UpdateGUIParticipantList(nullptr);
    // Goes through the list just stored and notifies the first host found, then stops.
    for (const Participant& p : v) {
        if (p.m_iUserType & USER_TYPE_HOST) {
            MeetingOutbox::Send(PRESENTER_ASSIGN_CONTROLLER_NOTIFY_HOST, p.m_iUserId);
            LOG_WRITE(kOwner, 0, "PRESENTER_ASSIGN_CONTROLLER_NOTIFY_HOST");
            break;
        }
    }
}

// Forgets the shared window and monitor (0 and -1 stand for none) and the pause, whether or not a
// presentation runs; the GUI is told only if one does.
void GUIMeetingCommandHandlers::SharedWindowLost(ControllerServices& oController, OwnedMeetingPacket&) {
    LOG_WRITE(kOwner, 0, "STATUS_IN_SHAREDWINDOW_LOST");
    ClientBase::m_hSharedWindow = 0;
    ClientBase::m_iSharedMonitor = -1;
    ClientBase::m_bGUIPausedSharing = false;
    if (PresenterRunning(oController))
        H::Execute(GUICommand::NOTICE_17);
}

// Hands the packet itself to the presenter, which leaves oPacket empty for the dispatcher; that is
// why the entry is logged first. With no presenter running, the packet stays here and the
// dispatcher frees it.
void GUIMeetingCommandHandlers::StopSharingPresenter(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket);
    if (PresenterRunning(oController))
        oController.GetPresenterProcessor()->PushMeetingPacket(std::move(oPacket), ClientBase::m_iUserId);
}
