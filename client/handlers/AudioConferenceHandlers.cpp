/*
 * Tracks an audio conference through the packets its routers send, and answers some of them.
 * Handlers() ties each command to a static handler. Setup runs in steps: SetAudioController stores
 * the session and asks for the participant list, ParticipantList replies with the join request,
 * and AudioJoined sets the flag that lets MediaPacket forward voice. Later handlers read a copy of
 * a telephone line from ProtectedGlobal, change it and write it back, so a change counts only
 * after the update call. Session ids, connection flags and this client's own mute state are shared
 * through ClientBase.
 */
#include "client/handlers/AudioConferenceHandlers.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <vector>

#include "client/handlers/AudioCommandSupport.h"
#include "client/handlers/ControllerServices.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MediaClientHook.h"
#include "client/MeetingOutbox.h"
#include "gui/MeetingPacket.h"
#include "media/MediaPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SecretMask.h"
#include "support/TelephoneParticipant.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

namespace {

using S = AudioCommandSupport;
using H = HandlerSupport;

// The owner text of the log lines here. It names the dispatching function, so the message text has
// to tell the handlers apart.
constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";
constexpr int kPresenter = 0x04;
// A mask of the two bits 0x01 and 0x04: a nonzero AND means at least one is set. A user type of
// 0x04 passes, 0x02 does not.
constexpr int kHostOrPresenter = 0x05;

// May return null, so each caller tests the pointer before using it.
ProtectedGlobal* Global() {
    return ProtectedGlobal::GetInstance();
}

// The session values that 4003 and 4011 carry, each only when present and a number.
void StoreSessionValues(const S::Values& m) {
    int i = 0;
    if (S::ReadInt(m, "AccessCode", 0, INT_MAX, i))
        ClientBase::m_uAudioServerSession.m_iAccessCode = i;
    // The room and the processor index accept -1, the access code does not. A missing or rejected
    // value leaves the one stored by an earlier packet.
    if (S::ReadInt(m, "MediaRoomId", -1, INT_MAX, i))
        ClientBase::m_uAudioServerSession.m_iMediaRoomId = i;
    if (S::ReadInt(m, "MediaProcessorIndex", -1, INT_MAX, i))
        ClientBase::m_uAudioServerSession.m_iMediaProcessorIndex = i;
}

// Pairs are separated by a carriage return with none at the end, so a caller that appends another
// pair has to start it with "\r".
std::string SessionText() {
    return "AccessCode=" + std::to_string(ClientBase::m_uAudioServerSession.m_iAccessCode.load()) +
           "\rMediaRoomId=" + std::to_string(ClientBase::m_uAudioServerSession.m_iMediaRoomId.load()) +
           "\rMediaProcessorIndex=" + std::to_string(ClientBase::m_uAudioServerSession.m_iMediaProcessorIndex.load());
}

// The message text appears only under the USER_TEXT trace bit, and even then masked, because it
// carries the access code.
void LogSent(const char* sName, int iTo, const std::string& sMessage) {
    if (S::Trace(TraceBit::USER_TEXT))
        LOG_WRITE(kOwner, 0, "%s : ToUserId = %d, FromUserId = %d, sMessage = %s", sName, iTo,
                  ClientBase::m_iUserId.load(), SecretMask::MaskText(sMessage).c_str());
    else
        LOG_WRITE(kOwner, 0, "%s : ToUserId = %d, FromUserId = %d", sName, iTo, ClientBase::m_iUserId.load());
}

// Setting the id to -1 stops NewParticipant and ParticipantExit from matching a later line to the
// ended call. Id and state change before the message is posted, so a receiver that reads them
// finds the call ended.
void ClearPBXLine() {
    ClientBase::m_iPBXParticipantId = -1;
    ClientBase::m_iPBXCallState = 0;
    S::Post(ClientController_PBX_CALL_ENDED_PhysicalGUI);
    ClientBase::m_sPBXCallText.Set("");
}

// Clears the call text as its last step, so a caller that still needs the text must copy it before
// calling.
void PBXLineConnected() {
    ClientBase::m_iPBXCallState = 2;
    S::Post(ClientController_PBX_CALL_CONNECTED_PhysicalGUI);
    ClientBase::m_sPBXCallText.Set("");
}

// Accepts -1 as a valid number, so a handler that needs a real line has to exclude -1 itself.
bool ReadParticipantId(const S::Values& m, int& iId) {
    return S::ReadInt(m, "ParticipantId", -1, INT_MAX, iId);
}

// UpdatePin passes "N" for a mute or unmute on the host's side and "Y" for the line's own mute.
// The command alone decides between muting and unmuting.
void SendLineMute(int iCommand, const char* sMuteMyself, int iParticipantId) {
    const std::string sText = std::string("MuteMyself=") + sMuteMyself + "\rParticipantId=" + std::to_string(iParticipantId) +
                              "\rMeetingId=" + std::to_string(ClientBase::m_iMeetingId.load());
    MeetingOutbox::Send(iCommand, 0, sText);
    LOG_WRITE(kOwner, 0, "%s: iParticipantId = %d, sMessage = %s",
              iCommand == WCLIENT_UNMUTE_PARTICIPANT_ACMEDIA ? "WCLIENT_UNMUTE_PARTICIPANT_ACMEDIA" : "WCLIENT_MUTE_PARTICIPANT_ACMEDIA", iParticipantId,
              sText.c_str());
}

}  // namespace

std::span<const ControllerServices::HandlerRow> AudioConferenceHandlers::Handlers() {
    // The rows have static storage because the returned span only points at them. A handler listed
    // for two commands reads m_iCommand to tell them apart.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {WCROUTER_SET_AUDIO_CONTROLLER_WCCLIENT, SetAudioController},
        {ACMEDIA_HEART_BEAT_WCCLIENT, MediaHeartbeat},
        {ACROUTER_PARTICIPANT_LIST_WCCLIENT, ParticipantList},
        {ACROUTER_AUDIO_JOINED_WCCLIENT, AudioJoined},
        {ACROUTER_MEDIA_PACKET_WCCLIENT, MediaPacket},
        {WCROUTER_AC_DISCONNECTED_WCCLIENT, Disconnected},
        {ACROUTER_NEW_PARTICIPANT_WCCLIENT, NewParticipant},
        {ACROUTER_PARTICIPANT_EXIT_WCCLIENT, ParticipantExit},
        {WCROUTER_CONFERENCE_EXIT_WCCLIENT, ConferenceExitOrReset},
        {WCROUTER_RESET_WCCLIENT, ConferenceExitOrReset},
        {ACROUTER_UPDATE_PARTICIPANT_PIN_WCCLIENT, UpdatePin},
        {ACROUTER_UPDATE_SPEAKER_LIST_WCCLIENT, UpdateSpeakerList},
        {ACROUTER_UPDATE_TOP_SPEAKER_WCCLIENT, UpdateTopSpeaker},
        {ACROUTER_MUTE_PARTICIPANT_WCCLIENT, MuteOrUnmuteLine},
        {ACROUTER_UNMUTE_PARTICIPANT_WCCLIENT, MuteOrUnmuteLine},
        // The conference's mute-all and unmute-all are the host's: MuteHandlers has their rows.
        {ACROUTER_RAISE_HAND_WCCLIENT, RaiseHand},
    };
    return kRows;
}

void AudioConferenceHandlers::SetAudioController(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    // The extra text carries the access code: only its masked form is logged.
    H::LogEntry(o, H::Entry::EXTRA, "WCROUTER_SET_AUDIO_CONTROLLER_WCCLIENT");
    // Parsing splits the extra text in place, so it has to follow the log entry, which prints that
    // text.
    S::Values m = S::Parse(o);
    StoreSessionValues(m);
    S::StartMediaClient();
    // The sender is remembered as the connector. The conference is active from here on but not yet
    // joined, so voice data is still held back until AudioJoined.
    ClientBase::m_uAudioServerSession.m_iConnectorUserId = o.m_hFromUserId;
    ClientBase::m_bAudioConferenceActive = true;
    // Built from the stored session and not from the packet, so a value the packet left out goes
    // out as it was last known.
    const std::string sText = SessionText();
    MeetingOutbox::Send(WCCLIENT_REQUEST_PARTICIPANT_LIST_ACROUTER, o.m_hFromUserId, sText);
    LogSent("WCCLIENT_REQUEST_PARTICIPANT_LIST_ACROUTER", o.m_hFromUserId, sText);
}

// Needs no reply and changes no state; it leaves a log entry only under the AUDIO_DEVICES trace
// bit.
void AudioConferenceHandlers::MediaHeartbeat(ControllerServices&, OwnedMeetingPacket& oPacket) {
    if (S::Trace(TraceBit::AUDIO_DEVICES))
        H::LogEntry(*oPacket, H::Entry::SHORT, "ACMEDIA_HEART_BEAT_WCCLIENT");
}

// Answers the list with the join request, then passes the list on to the meeting as it came. The
// join does not depend on the list, so an empty one still leads to a join.
void AudioConferenceHandlers::ParticipantList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const std::string sList = S::DataText(o);
    // The list holds the callers' phone numbers and PINs in the router's own format: only its
    // length is logged.
    LOG_WRITE(kOwner, 0,
              "ACROUTER_PARTICIPANT_LIST_WCCLIENT : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
              "ParticipantList = %d bytes",
              o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, int(sList.size()));
    const std::string sText = SessionText() + "\rMeetingId=" + std::to_string(ClientBase::m_iMeetingId.load()) +
                              "\rWCClientIP=" + ClientBase::m_sClientIP.Get();
    MeetingOutbox::Send(WCCLIENT_JOIN_AUDIO_ACROUTER, o.m_hFromUserId, sText);
    LogSent("WCCLIENT_JOIN_AUDIO_ACROUTER", o.m_hFromUserId, sText);
    if (!sList.empty()) {
        // The size includes the terminating NUL that c_str() guarantees: a list of 20 characters
        // goes out as 21 bytes. The text is forwarded unparsed; AudioModeHandlers::TelephoneList
        // takes lines of this command apart.
        MeetingOutbox::Send(HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT, 0, std::nullopt,
                            std::string_view(sList.c_str(), sList.size() + 1));
        LOG_WRITE(
            kOwner, 0,
            "HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT ToUserId = 0, oMeetingPacket->m_sData = %d bytes",
            int(sList.size()));
    }
}

// Completes the setup: stores the ids and the server address, raises the connection flags, tells
// the meeting, and brings the mute and PBX state into line with the new conference.
void AudioConferenceHandlers::AudioJoined(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    // Taken at the start because the flag is cleared at the end, while the mute decision in
    // between still depends on it.
    const bool bLostBefore = ClientBase::m_bPSTNDisConnectedBeforeRejoin;
    LOG_WRITE(kOwner, 0,
              "ACROUTER_AUDIO_JOINED_WCCLIENT : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
              "m_bPSTNDisConnectedBeforeRejoin = %s",
              o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, bLostBefore ? "Y" : "N");
    S::Values m = S::Parse(o);
    StoreSessionValues(m);
    int iParticipantId = 0;
    if (ReadParticipantId(m, iParticipantId))
        ClientBase::m_uAudioServerSession.m_iParticipantId = iParticipantId;

    std::string sServer = S::Text(m, "PSTNAudioServerAddress");
    // A name is resolved first, then the text is tried as a dotted IPv4 address, and INADDR_NONE
    // is stored if both fail. The stored form is in network byte order, as inet_pton writes it.
    // Without the key the earlier address stays.
    if (!sServer.empty()) {
        std::string sAddress, sCanonical;
        in_addr uAddress{};
        if (HostLookup::Resolve(sServer, sAddress, sCanonical) && inet_pton(AF_INET, sAddress.c_str(), &uAddress) == 1)
            ClientBase::m_uPSTNServerAddress = uAddress.s_addr;
        else if (inet_pton(AF_INET, sServer.c_str(), &uAddress) == 1)
            ClientBase::m_uPSTNServerAddress = uAddress.s_addr;
        else
            ClientBase::m_uPSTNServerAddress = INADDR_NONE;
    }
    // Set on every path. After a failed lookup the address itself is INADDR_NONE, so a reader has
    // to look at both.
    ClientBase::m_bPSTNServerAddressKnown = true;
    LOG_WRITE(kOwner, 0,
              "ACROUTER_AUDIO_JOINED_WCCLIENT : ClientBase::m_uAudioServerSession.m_iConnectorUserId = %d, "
              "m_iParticipantId = %d, "
              "m_uAudioServerSession.m_iMediaRoomId = %d, m_uAudioServerSession.m_iMediaProcessorIndex = %d, "
              "sPSTNServerIP = %s",
              ClientBase::m_uAudioServerSession.m_iConnectorUserId.load(),
              ClientBase::m_uAudioServerSession.m_iParticipantId.load(),
              ClientBase::m_uAudioServerSession.m_iMediaRoomId.load(),
              ClientBase::m_uAudioServerSession.m_iMediaProcessorIndex.load(), sServer.c_str());

    ClientBase::m_bAudioConferenceActive = true;
    // Opens the gate in MediaPacket, which drops conference voice while this flag is false.
    ClientBase::m_bAudioConferenceJoined = true;
    ClientBase::m_bPSTNConnected = true;
    MeetingOutbox::Send(HOST_SET_PSTN_CONNECTION_STATUS_ALL, 0, "PSTNConnected=Y");
    LOG_WRITE(kOwner, 0, "HOST_SET_PSTN_CONNECTION_STATUS_ALL");
    // A client muted by the host before the conference came up mutes its line as it joins;
    // after a lost conference the lines keep the mute they had.
    if (!bLostBefore && (ClientBase::m_iAudioStatus & 0x04)) {
        // The mute is attributed to this client's own line, so the ParticipantId must already have
        // been stored above.
        MeetingOutbox::Send(WCLIENT_MUTE_ALL_ACMEDIA, 0,
                            "MutedByTelephoneParticipantId=" +
                                std::to_string(ClientBase::m_uAudioServerSession.m_iParticipantId.load()));
        LOG_WRITE(kOwner, 0, "WCLIENT_MUTE_ALL_ACMEDIA");
    }
    // With PBX integration the joined conference also counts as the connected call, so the call
    // state moves to 2 and the GUI is told.
    if (ClientBase::m_bPBXIntegration)
        PBXLineConnected();
    // Makes the next join count as a fresh one unless Disconnected sets the flag again.
    ClientBase::m_bPSTNDisConnectedBeforeRejoin = false;
}

bool AudioConferenceHandlers::PassToMediaClient(const MeetingPacket& o) {
    // The pointer is loaded once and used throughout, so the test and the push concern the same
    // queue.
    MediaPacketQueue* oQueue = MediaClientHook::m_oQueue.load();
    if (!oQueue)
        return false;
    // A null data pointer counts as an empty payload whatever length the packet states, which
    // keeps the copy below from reading through null.
    const int iLength = o.m_sData ? int(o.m_lDataLength) : 0;
    // The limit is tested on the unsigned length and before anything is allocated, so a huge value
    // cannot pass as a negative int. 10240 bytes are accepted, 10241 are dropped.
    if (o.m_lDataLength > uint32_t(S::MAX_MEDIA_DATA)) {
        LOG_WRITE(kOwner, 2, "voice data of %u bytes from m_hFromUserId = %d is longer than %d: dropped", o.m_lDataLength,
                  o.m_hFromUserId, S::MAX_MEDIA_DATA);
        return false;
    }
    // The leading :: is needed because the member function MediaPacket hides the type of that name
    // inside this class.
    OwnedMediaPacket oMedia(new ::MediaPacket);
    oMedia->m_hFromUserId = o.m_hFromUserId;
    // The media client judges the 'M' header inside by this carrier. The media router is the
    // meeting router's media side: of the router's ids only its own, 0, carries voice under
    // another speaker's id (the virtual ids are screen sharing's, and the door takes a 174
    // from no other router id). The audio-conference side's own command comes only from that
    // side, whatever id it is stamped with.
    oMedia->m_bCarried = true;
    oMedia->m_bCarriedByRouter = o.m_hFromUserId == 0 || o.m_iCommand == ACROUTER_MEDIA_PACKET_WCCLIENT;
    oMedia->m_iPayloadLength = iLength;
    oMedia->m_hTotalLength = iLength;
    // At least one byte is allocated, so an empty payload still has a buffer of its own to point
    // to.
    oMedia->m_sBuffer = new char[size_t(iLength > 0 ? iLength : 1)];
    if (iLength > 0)
        std::memcpy(oMedia->m_sBuffer, o.m_sData, size_t(iLength));
    // Payload and buffer are the same memory; there is one allocation, and the payload pointer
    // must not be freed separately.
    oMedia->m_sPayload = oMedia->m_sBuffer;
    // Ownership moves to the queue here, so oMedia must not be used afterwards.
    oQueue->Push(std::move(oMedia));
    return true;
}

void AudioConferenceHandlers::MediaPacket(ControllerServices&, OwnedMeetingPacket& oPacket) {
    if (S::Trace(TraceBit::AUDIO_MEDIA))
        H::LogEntry(*oPacket, H::Entry::SHORT, "ACROUTER_MEDIA_PACKET_WCCLIENT");
    // Voice that arrives before the join or after a disconnect is dropped without a log line. The
    // result is ignored because a lost voice packet is not sent again.
    if (ClientBase::m_bAudioConferenceJoined)
        PassToMediaClient(*oPacket);
}

// Handles a lost conference: lowers the three connection flags, empties the lists and tells both
// the GUI and the meeting.
void AudioConferenceHandlers::Disconnected(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT, "WCROUTER_AC_DISCONNECTED_WCCLIENT");
    ClientBase::m_bAudioConferenceActive = false;
    ClientBase::m_bAudioConferenceJoined = false;
    ClientBase::m_bPSTNConnected = false;
    // The next AudioJoined reads this flag and then leaves out the mute-all request.
    ClientBase::m_bPSTNDisConnectedBeforeRejoin = true;
    // Lines and speakers belong to the lost conference. Clearing them keeps old ids from mixing
    // with those of a rejoined one.
    if (ProtectedGlobal* g = Global()) {
        g->ClearTelephoneParticipantList();
        g->ClearCallList();
    }
    S::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
    MeetingOutbox::Send(HOST_SET_PSTN_CONNECTION_STATUS_ALL, 0, "PSTNConnected=N");
}

void AudioConferenceHandlers::NewParticipant(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "ACROUTER_NEW_PARTICIPANT_WCCLIENT");
    S::Values m = S::Parse(o);
    TelephoneParticipant t;
    // The lower bound is 0 because -1 stands for no line elsewhere, for example in the PBX and
    // own-line ids.
    if (!S::ReadInt(m, "ParticipantId", 0, INT_MAX, t.m_iParticipantId)) {
        LOG_WRITE(kOwner, 2, "ACROUTER_NEW_PARTICIPANT_WCCLIENT : no valid ParticipantId, ignored");
        return;
    }
    S::Store(t.m_sPhoneNumber, S::Text(m, "Phone"));
    // A missing or invalid PIN does not reject the line. It is kept with -1, and UpdatePin can
    // supply the number later.
    if (!S::ReadInt(m, "Pin", -1, S::MAX_PIN, t.m_iPin))
        t.m_iPin = -1;
    // Without a PBX call the stored id is -1. The call's own line takes the call text as its user
    // name.
    if (ClientBase::m_bPBXIntegration && ClientBase::m_iPBXParticipantId != -1 &&
        ClientBase::m_iPBXParticipantId == t.m_iParticipantId) {
        // The text has to be copied before PBXLineConnected, which clears it.
        S::Store(t.m_sUserName, ClientBase::m_sPBXCallText.Get());
        PBXLineConnected();
    }
    // A new line starts with this client's host-mute state.
    t.m_bMutedByHost = ClientBase::m_bMutedByHost;
    ProtectedGlobal* g = Global();
    if (!g)
        return;
    g->AddTelephoneParticipant(t);
    ControllerServices::UpdateGUITelephoneParticipantList(&t);
    // The list is read back after the insertion: a size of 1 means this is the only line, and just
    // then the microphone status is refreshed.
    std::vector<TelephoneParticipant> v;
    g->GetTelephoneParticipantList(v);
    if (v.size() == 1)
        ControllerServices::UpdateGUIMicStatus("", "");
}

void AudioConferenceHandlers::ParticipantExit(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "ACROUTER_PARTICIPANT_EXIT_WCCLIENT");
    S::Values m = S::Parse(o);
    // A packet without a usable id is ignored altogether, with no refresh of the GUI.
    int iId = -1;
    if (!ReadParticipantId(m, iId))
        return;
    if (ProtectedGlobal* g = Global())
        g->RemoveTelephoneParticipant(iId);
    // Once this client's own line is gone, its id must be forgotten, or a later line with the same
    // number would be taken for it.
    if (iId == ClientBase::m_iMyTelephoneParticipantId) {
        ClientBase::m_iMyTelephoneParticipantId = -1;
        ControllerServices::UpdateGUIMicStatus("", "");
    }
    S::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
    // The -1 test matters because m_iPBXParticipantId is -1 when there is no call; a packet naming
    // -1 would otherwise end a call that does not exist.
    if (ClientBase::m_bPBXIntegration && iId != -1 && iId == ClientBase::m_iPBXParticipantId)
        ClearPBXLine();
}

void AudioConferenceHandlers::ConferenceExitOrReset(ControllerServices&, OwnedMeetingPacket& oPacket) {
    // Both commands reset the conference, but only the exit ends the PBX line; a reset leaves the
    // call state as it is.
    const bool bExit = oPacket->m_iCommand == WCROUTER_CONFERENCE_EXIT_WCCLIENT;
    H::LogEntry(*oPacket, H::Entry::SHORT, bExit ? "WCROUTER_CONFERENCE_EXIT_WCCLIENT" : "WCROUTER_RESET_WCCLIENT");
    ControllerServices::ResetAudioConference();
    if (bExit && ClientBase::m_bPBXIntegration)
        ClearPBXLine();
}

// Stores a line's new PIN, lets ProtectedGlobal match the line to a meeting participant, and sends
// the mutes that follow from the match. All work is done on the copy t, which is written back near
// the end.
void AudioConferenceHandlers::UpdatePin(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "ACROUTER_UPDATE_PARTICIPANT_PIN_WCCLIENT");
    S::Values m = S::Parse(o);
    ProtectedGlobal* g = Global();
    TelephoneParticipant t;
    int iId = -1;
    int iPin = -1;
    // The key is tested separately from its value, so a packet without a PIN is passed over
    // quietly while a malformed PIN is logged.
    if (g && ReadParticipantId(m, iId) && g->GetTelephoneParticipant(iId, t) && S::Has(m, "Pin")) {
        if (!S::ReadInt(m, "Pin", -1, S::MAX_PIN, iPin)) {
            LOG_WRITE(kOwner, 2, "ACROUTER_UPDATE_PARTICIPANT_PIN_WCCLIENT : the PIN is not a valid number, ignored");
        } else {
            t.m_iPin = iPin;
            LOG_WRITE(kOwner, 0, "ACROUTER_UPDATE_PARTICIPANT_PIN_WCCLIENT : m_iPin = %s", SecretMask::Mask(nullptr));
        }
        // ReadInt leaves its output alone when it fails, so iPin is still -1 after a rejected
        // value and no matching takes place.
        if (iPin != -1) {
            // The match gets t by reference and can change its mute flags. The old values are kept
            // so that only a newly set mute is sent: false to true sends one, true to true sends
            // nothing.
            const bool bWasHostMuted = t.m_bMutedByHost;
            const bool bWasLineMuted = t.m_bMutedByTelephone;
            bool bChanged = false;
            g->MatchTelephoneParticipant(t, bChanged);
            if (t.m_bLinkedToParticipant && t.m_bIsMe) {
                ControllerServices::UpdateGUIMicStatus("", "");
                ClientBase::m_iMyTelephoneParticipantId = t.m_iParticipantId;
                // A presenter is not left muted by the host. Clearing the flag after the unmute
                // also makes the next test fail, so no mute request follows it.
                if ((ClientBase::m_iUserType & kPresenter) && t.m_bMutedByHost) {
                    SendLineMute(WCLIENT_UNMUTE_PARTICIPANT_ACMEDIA, "N", t.m_iParticipantId);
                    t.m_bMutedByHost = false;
                }
                if (!bWasHostMuted && t.m_bMutedByHost)
                    SendLineMute(WCLIENT_MUTE_PARTICIPANT_ACMEDIA, "N", t.m_iParticipantId);
                if (!bWasLineMuted && t.m_bMutedByTelephone)
                    SendLineMute(WCLIENT_MUTE_PARTICIPANT_ACMEDIA, "Y", t.m_iParticipantId);
            }
            Participant p;
            if (t.m_bLinkedToParticipant && g->GetParticipant(t.m_iUserId, p))
                ControllerServices::UpdateGUIParticipantList(&p);
            // Writes the PIN, the link and the mute flags back together; until here the stored
            // line is unchanged.
            g->UpdateTelephoneParticipant(t);
            ControllerServices::UpdateGUIMicStatus("", "");
        }
    }
    // Runs on every path, also when the line was unknown or the PIN was refused.
    S::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
}

// Stores the list as one unparsed text, replacing the earlier call list. Its content is logged
// only under the trace bit.
void AudioConferenceHandlers::UpdateSpeakerList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const std::string sList = S::DataText(*oPacket);
    if (S::Trace(TraceBit::AUDIO_DEVICES))
        LOG_WRITE(kOwner, 0, "ACROUTER_UPDATE_SPEAKER_LIST_WCCLIENT : oMeetingPacket->m_sData = %s", sList.c_str());
    if (ProtectedGlobal* g = Global())
        g->SetCallList(sList.c_str());
}

void AudioConferenceHandlers::UpdateTopSpeaker(ControllerServices&, OwnedMeetingPacket& oPacket) {
    S::Values m = S::Parse(*oPacket);
    const std::string sList = S::Text(m, "pid");
    if (S::Trace(TraceBit::AUDIO_DEVICES))
        LOG_WRITE(kOwner, 0, "ACROUTER_UPDATE_TOP_SPEAKER_WCCLIENT : sTopSpeakerList = %s", sList.c_str());
    // The first two ids count and the rest are ignored. "12,7" gives 12 and 7, "12,12" gives 12
    // and -1, and an empty list gives -1 twice.
    const std::vector<int> v = S::ParseIdList(sList);
    const int iTop = v.empty() ? -1 : v[0];
    int iSecond = v.size() < 2 ? -1 : v[1];
    if (iSecond == iTop)
        iSecond = -1;
    // exchange stores the new id and returns the old one in a single step, so no update from
    // another thread is lost between reading and writing.
    const int iOldTop = ClientBase::m_iTopTelephoneSpeakerParticipantId.exchange(iTop);
    const int iOldSecond = ClientBase::m_iSecondTelephoneSpeakerParticipantId.exchange(iSecond);
    // The pair counts as changed when an old id is missing from the new pair. From 12 and 7 to 7
    // and 12 is only a swap and is not logged; to 7 and 3 it is, as 12 has gone.
    if (((iOldTop != iTop && iOldTop != iSecond) || (iOldSecond != iTop && iOldSecond != iSecond)) &&
        S::Trace(TraceBit::USER_TEXT))
        LOG_WRITE(kOwner, 0, "ACROUTER_UPDATE_TOP_SPEAKER_WCCLIENT : m_bTopTelephoneSpeakerChanged is true");
}

// Records a line's own mute in up to three places: the telephone line, the meeting participant
// linked to it, and ClientBase when that participant is this user.
void AudioConferenceHandlers::MuteOrUnmuteLine(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const bool bMute = o.m_iCommand == ACROUTER_MUTE_PARTICIPANT_WCCLIENT;
    H::LogEntry(o, H::Entry::SHORT,
                bMute ? "ACROUTER_MUTE_PARTICIPANT_WCCLIENT" : "ACROUTER_UNMUTE_PARTICIPANT_WCCLIENT");
    S::Values m = S::Parse(o);
    ProtectedGlobal* g = Global();
    TelephoneParticipant t;
    int iId = -1;
    if (g && ReadParticipantId(m, iId) && iId != -1 && g->GetTelephoneParticipant(iId, t)) {
        t.m_bMutedByTelephone = bMute;
        g->UpdateTelephoneParticipant(t);
        ControllerServices::UpdateGUITelephoneParticipantList(&t);
        Participant p;
        if (t.m_bLinkedToParticipant && g->GetParticipant(t.m_iUserId, p)) {
            // Only bit 0x08, the telephone mute, is touched, so a host mute in 0x04 survives: 0x04
            // becomes 0x0C on mute and returns to 0x04 on unmute.
            p.m_iAudioStatus = bMute ? (p.m_iAudioStatus | 0x08) : (p.m_iAudioStatus & ~0x08);
            g->UpdateParticipant(p.m_iUserId, p);
            ControllerServices::UpdateGUIParticipantList(&p);
            // This user's own status is also kept in ClientBase and has to follow, since other
            // handlers read it from there.
            if (p.m_bIsMe || p.m_iUserId == ClientBase::m_iUserId) {
                if (bMute)
                    ClientBase::m_iAudioStatus |= 0x08;
                else
                    ClientBase::m_iAudioStatus &= ~0x08;
            }
        }
    }
    ControllerServices::UpdateGUIMicStatus("", "");
}

// Marks a raised hand according to who is looking: a host or presenter sees it on any known line,
// other users only on their own.
void AudioConferenceHandlers::RaiseHand(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "ACROUTER_RAISE_HAND_WCCLIENT");
    S::Values m = S::Parse(o);
    ProtectedGlobal* g = Global();
    TelephoneParticipant t;
    int iId = -1;
    if (!g || !ReadParticipantId(m, iId) || iId == -1 || !g->GetTelephoneParticipant(iId, t))
        return;
    // Set for any known line, whatever this user's role is.
    ClientBase::m_bRaiseHandNotice = true;
    const bool bLeader = (ClientBase::m_iUserType & kHostOrPresenter) != 0;
    if (bLeader) {
        S::Post(ClientController_TELEPHONE_HAND_RAISED_PhysicalGUI);
        t.m_bIsHandRaised = true;
        g->UpdateTelephoneParticipant(t);
        ControllerServices::UpdateGUITelephoneParticipantList(&t);
    }
    const bool bMine = t.m_bLinkedToParticipant && t.m_bIsMe;
    Participant p;
    // The linked participant is marked too, but for an ordinary user only if the line is their
    // own.
    if (t.m_bLinkedToParticipant && (bMine || bLeader) && g->GetParticipant(t.m_iUserId, p)) {
        p.m_bIsHandRaised = true;
        g->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
    if (bMine) {
        // For a host or presenter the line was already marked and stored above, so only the
        // remaining case is written here.
        if (!bLeader) {
            t.m_bIsHandRaised = true;
            g->UpdateTelephoneParticipant(t);
        }
        ClientBase::m_bMyHandRaised = true;
        S::Post(ClientController_MY_HAND_RAISED_PhysicalGUI);
    }
}
