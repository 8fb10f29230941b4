/*
 * Applies audio mode commands to this client and to the participant list, and exchanges the list
 * of telephone lines as text. Handlers() ties the commands to static handlers, which check the
 * packet, change ClientBase or copies from ProtectedGlobal, write the copies back and then refresh
 * the GUI. The push-to-talk switch set by EnablePushToTalk and EnableFreeTalk is shared state:
 * ComputerMode reads it whenever someone leaves the telephone. WriteTelephoneList and
 * ReadTelephoneList are the two ends of one text format and must change together.
 */
#include "client/handlers/AudioModeHandlers.h"

#include <climits>

#include "client/handlers/AudioCommandSupport.h"
#include "client/handlers/ControllerServices.h"
#include "client/ClientSettings.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

using S = AudioCommandSupport;
using H = HandlerSupport;

constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";
// Host, presenter and controller keep the mode they chose when the host enables push-to-talk.
constexpr int kLeaders = 0x15;

// May return null; handlers then skip the participant list, though some still update this client's
// own state.
ProtectedGlobal* Global() {
    return ProtectedGlobal::GetInstance();
}

// The mode a participant leaves the telephone for: push-to-talk while the host has it on,
// free talk otherwise; push-to-talk stays.
int ComputerMode(int iMode) {
    if (iMode == AudioModeHandlers::AUDIO_MODE_PUSH_TO_TALK)
        return iMode;
    return ClientBase::m_bHostHasAllUsePushToTalk ? AudioModeHandlers::AUDIO_MODE_PUSH_TO_TALK
                                                  : AudioModeHandlers::AUDIO_MODE_FREE_TALK;
}

// The host as the meeting lists it (this user's own word counts when it is the host).
bool SentByHost(ProtectedGlobal* g, int iSender) {
    // This user's role is read from ClientBase, so the answer does not depend on the participant
    // list. Any other sender has to be listed with the host bit; an unknown one counts as not the
    // host.
    if (iSender == ClientBase::m_iUserId)
        return (ClientBase::m_iUserType & USER_TYPE_HOST) != 0;
    Participant p;
    return g && g->GetParticipant(iSender, p) && (p.m_iUserType & USER_TYPE_HOST) != 0;
}

void ExecuteAudioMode() {
    // The text is a local, so the pointer handed to the GUI is valid only until Execute returns.
    std::string sText = AudioModeHandlers::AudioModeText();
    S::Execute(GUICommand::SET_AUDIO_MODE, const_cast<char*>(sText.c_str()));
}

}  // namespace

std::span<const ControllerServices::HandlerRow> AudioModeHandlers::Handlers() {
    // Static storage keeps the rows alive for the returned span. ConferenceCallInfo and
    // ParticipantFlag serve several commands and tell them apart by m_iCommand.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {HOST_UPDATE_CONFERENCE_CALL_INFO_ALL, ConferenceCallInfo},
        {HOST_UPDATE_CONFERENCE_CALL_INFO_PARTICIPANT, ConferenceCallInfo},
        {HOST_USE_TELEPHONE_ALL, UseTelephoneAll},
        {HOST_CHANGE_AUDIO_MODE_PARTICIPANT, ChangeAudioMode},
        {PARTICIPANT_USE_TELEPHONE_ALL, ParticipantUseTelephone},
        {PARTICIPANT_SET_MIC_AUDIO_MODE_ALL, SetMicAudioMode},
        {HOST_ENABLE_PUSH_TO_TALK_ALL, EnablePushToTalk},
        {HOST_ENABLE_FREE_TALK_ALL, EnableFreeTalk},
        {PARTICIPANT_SET_SPEAKER_STATUS_ALL, ParticipantFlag},
        {HOST_SET_PSTN_CONNECTION_STATUS_ALL, ParticipantFlag},
        {PARTICIPANT_SET_RECORDING_STATUS_ALL, ParticipantFlag},
        {PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST, RequestTelephoneList},
        {HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT, TelephoneList},
    };
    return kRows;
}

// Wraps the current mode number in the tagged text the GUI command takes, with the message and its
// header left empty.
std::string AudioModeHandlers::AudioModeText() {
    return "<__AudioMode__>" + std::to_string(ClientBase::m_iAudioMode.load()) +
           "</__AudioMode__><__Message__></__Message__><__MessageHeader__></__MessageHeader__>";
}

// Takes over the dial-in details, shows them in the GUI and may set the audio mode. A missing call
// or code key reads as empty text and so clears the stored value.
void AudioModeHandlers::ConferenceCallInfo(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    // The standard entry line only: the extra text carries the access codes.
    H::LogEntry(o, H::Entry::MEETING_ID,
                o.m_iCommand == HOST_UPDATE_CONFERENCE_CALL_INFO_ALL ? "HOST_UPDATE_CONFERENCE_CALL_INFO_ALL"
                                                                     : "HOST_UPDATE_CONFERENCE_CALL_INFO_PARTICIPANT");
    S::Values m = S::Parse(o);
    // A run of four line feeds becomes two CRLF pairs: "A\n\n\n\nB" turns into "A\r\n\r\nB".
    // Shorter runs stay as they are.
    const std::string sCall = Utility::ReplaceAll(S::Text(m, "call"), "\n\n\n\n", "\r\n\r\n");
    const std::string sCode = S::Text(m, "code");
    const std::string sAttendeeCode = S::Text(m, "attendee_code");
    // Unlike the texts, this flag keeps its earlier value when the key is missing.
    if (S::Has(m, "use_integrated_audio"))
        ClientBase::m_bUseIntegratedAudio = S::IsYes(m, "use_integrated_audio");
    // The same three values go to the PBX fields or to the general ones, never to both. Store cuts
    // each to its field, while the GUI text below uses the full strings.
    if (ClientBase::m_bPBXIntegration) {
        S::Store(ClientBase::m_uPBXIntegration.m_sAccessCode, sCode);
        S::Store(ClientBase::m_uPBXIntegration.m_sPhoneNumber, sCall);
        S::Store(ClientBase::m_uPBXIntegration.m_sAttendeeAccessCode, sAttendeeCode);
    } else {
        S::Store(ClientBase::m_sAccessCode, sCode);
        S::Store(ClientBase::m_sCallNumber, sCall);
        S::Store(ClientBase::m_sAttendeeAccessCode, sAttendeeCode);
    }
    std::string sText = "<__ConferenceNumber__>" + sCall + "</__ConferenceNumber__><__AccessCode__>" + sCode +
                        "</__AccessCode__><__AttendeeAccessCode__>" + sAttendeeCode + "</__AttendeeAccessCode__>";
    S::Execute(GUICommand::NOTICE_16, const_cast<char*>(sText.c_str()));
    int iMode = 0;
    // Uses the flag as just updated from this packet. With integrated audio the packet's mode is
    // ignored; otherwise it must lie between 0 and AUDIO_MODE_TELEPHONE.
    if (!ClientBase::m_bUseIntegratedAudio && S::ReadInt(m, "audio_mode", 0, AUDIO_MODE_TELEPHONE, iMode)) {
        ClientBase::m_iAudioMode = iMode;
        S::Execute(GUICommand::SET_AUDIO_MODE, nullptr);
        // Telephone mode does not need the media client, so it is started only for the other
        // modes.
        if (iMode != AUDIO_MODE_TELEPHONE)
            S::StartMediaClient();
    }
}

// Moves the whole meeting to the telephone or back to computer audio, ending with the same mode
// for this client and all listed participants.
void AudioModeHandlers::UseTelephoneAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::EXTRA, "HOST_USE_TELEPHONE_ALL");
    S::Values m = S::Parse(o);
    ClientBase::m_bPushToTalkMuted = false;
    if (S::IsYes(m, "UseTelephone")) {
        ClientBase::m_iAudioMode = AUDIO_MODE_TELEPHONE;
    } else {
        // Push-to-talk survives the switch back to computer audio; the other modes become free
        // talk.
        if (ClientBase::m_iAudioMode != AUDIO_MODE_PUSH_TO_TALK)
            ClientBase::m_iAudioMode = AUDIO_MODE_FREE_TALK;
        S::StartMediaClient();
    }
    // The list is fetched as a copy, changed and set back as a whole; changing the copy alone
    // would have no effect.
    if (ProtectedGlobal* g = Global()) {
        std::vector<Participant> v;
        g->GetParticipantList(nullptr, nullptr, v);
        for (Participant& p : v)
            p.m_iAudioMode = ClientBase::m_iAudioMode;
        g->SetParticipantList(v);
    }
    ControllerServices::UpdateGUIParticipantList(nullptr);
    ExecuteAudioMode();
}

// Changes this client's own mode at the host's request, announces it to the meeting and saves it
// as a setting.
void AudioModeHandlers::ChangeAudioMode(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::EXTRA, "HOST_CHANGE_AUDIO_MODE_PARTICIPANT");
    S::Values m = S::Parse(o);
    if (S::Has(m, "UseTelephone")) {
        const std::string sValue = S::Text(m, "UseTelephone");
        if (sValue == "Y") {
            ClientBase::m_iAudioMode = AUDIO_MODE_TELEPHONE;
            ClientBase::m_bPushToTalkMuted = false;
        } else {
            // The new mode is worked out from the current one: push-to-talk stays, and from the
            // telephone the host's push-to-talk switch decides.
            ClientBase::m_iAudioMode = ComputerMode(ClientBase::m_iAudioMode);
            S::StartMediaClient();
        }
        // The value is passed on as received. ParticipantUseTelephone counts anything but "Y" as
        // computer audio, which agrees with the branch above.
        MeetingOutbox::Send(PARTICIPANT_USE_TELEPHONE_ALL, 0, "UseTelephone=" + sValue);
        ExecuteAudioMode();
    }
    // Saved from the mode now in force, so a packet without UseTelephone writes the unchanged
    // choice.
    ClientSettings::Write("USE_TELEPHONE", ClientBase::m_iAudioMode == AUDIO_MODE_TELEPHONE ? "Y" : "N");
    ClientBase::m_bAudioModeChosen = true;
}

void AudioModeHandlers::ParticipantUseTelephone(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::EXTRA, "PARTICIPANT_USE_TELEPHONE_ALL");
    S::Values m = S::Parse(o);
    ProtectedGlobal* g = Global();
    Participant p;
    // The sender names the participant that changes; a sender who is not in the list is ignored.
    if (!g || !g->GetParticipant(o.m_hFromUserId, p))
        return;
    // Starts from that participant's own previous mode, so one who was already on push-to-talk
    // keeps it.
    p.m_iAudioMode = S::IsYes(m, "UseTelephone") ? AUDIO_MODE_TELEPHONE : ComputerMode(p.m_iAudioMode);
    g->UpdateParticipant(p.m_iUserId, p);
    ControllerServices::UpdateGUIParticipantList(&p);
}

// Sets one participant's mode after three checks: the mode's range, the user id's range and the
// sender's right to set it.
void AudioModeHandlers::SetMicAudioMode(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::EXTRA, "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL");
    S::Values m = S::Parse(o);
    // This default applies when AudioMode is missing. A key that is present but malformed or out
    // of range drops the packet instead.
    int iMode = AUDIO_MODE_TELEPHONE;
    if (S::Has(m, "AudioMode") && !S::ReadInt(m, "AudioMode", 0, AUDIO_MODE_TELEPHONE, iMode)) {
        LOG_WRITE(kOwner, 2, "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : AudioMode out of range, ignored");
        return;
    }
    // A missing ToUserId leaves the target at 0, which passes the check below only if the sender
    // is 0 or the host.
    int iUserId = 0;
    if (S::Has(m, "ToUserId") && !S::ReadInt(m, "ToUserId", 0, MAX_USER_ID, iUserId)) {
        LOG_WRITE(kOwner, 2, "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : ToUserId out of range, ignored");
        return;
    }
    ProtectedGlobal* g = Global();
    // Each participant announces its own mode, and the host sets anyone's; from anybody else a
    // text naming another participant would set that one's mode (this user's own included).
    if (iUserId != o.m_hFromUserId && !SentByHost(g, o.m_hFromUserId)) {
        LOG_WRITE(kOwner, 2,
                  "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : ToUserId = %d from m_hFromUserId = %d, neither its own nor the "
                  "host's word: dropped",
                  iUserId, int(o.m_hFromUserId));
        return;
    }
    Participant p;
    if (!g || !g->GetParticipant(iUserId, p))
        return;
    p.m_iAudioMode = iMode;
    const bool bMine = iUserId == ClientBase::m_iUserId;
    // Read before the mode is overwritten, because the instruction at the end depends on whether
    // push-to-talk was already on.
    const int iPrevious = ClientBase::m_iAudioMode;
    if (bMine)
        ClientBase::m_iAudioMode = iMode;
    g->UpdateParticipant(p.m_iUserId, p);
    ControllerServices::UpdateGUIParticipantList(&p);
    // The push-to-talk instruction is shown when push-to-talk begins, not again.
    if (bMine)
        ControllerServices::ShowPushToTalkInstruction(iPrevious == AUDIO_MODE_PUSH_TO_TALK);
}

// Switches ordinary participants to push-to-talk and remembers the switch for anyone who leaves
// the telephone later.
void AudioModeHandlers::EnablePushToTalk(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT, "HOST_ENABLE_PUSH_TO_TALK_ALL");
    ClientBase::m_bHostHasAllUsePushToTalk = true;
    const int iPrevious = ClientBase::m_iAudioMode;
    // Bits 0x01, 0x04 and 0x10 of the user type exempt a user: 0x04 & 0x15 is nonzero, so that
    // user keeps the mode. Telephone users are left alone too, and the list below follows the same
    // rule.
    if (!(ClientBase::m_iUserType & kLeaders) && iPrevious != AUDIO_MODE_TELEPHONE)
        ClientBase::m_iAudioMode = AUDIO_MODE_PUSH_TO_TALK;
    if (ProtectedGlobal* g = Global()) {
        std::vector<Participant> v;
        g->GetParticipantList(nullptr, nullptr, v);
        for (Participant& p : v)
            if (!(p.m_iUserType & kLeaders) && p.m_iAudioMode != AUDIO_MODE_TELEPHONE)
                p.m_iAudioMode = AUDIO_MODE_PUSH_TO_TALK;
        g->SetParticipantList(v);
    }
    ControllerServices::UpdateGUIParticipantList(nullptr);
    // Nothing is shown to a leader, a telephone user or someone already on push-to-talk, as their
    // mode did not change.
    if (ClientBase::m_iAudioMode != iPrevious)
        ControllerServices::ShowPushToTalkInstruction(iPrevious == AUDIO_MODE_PUSH_TO_TALK);
}

// The reverse switch has no exemption for leaders: everyone not on the telephone goes to free
// talk.
void AudioModeHandlers::EnableFreeTalk(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT, "HOST_ENABLE_FREE_TALK_ALL");
    // Cleared first, so ComputerMode picks free talk for anyone who leaves the telephone from now
    // on.
    ClientBase::m_bHostHasAllUsePushToTalk = false;
    const int iPrevious = ClientBase::m_iAudioMode;
    if (iPrevious != AUDIO_MODE_TELEPHONE)
        ClientBase::m_iAudioMode = AUDIO_MODE_FREE_TALK;
    if (ProtectedGlobal* g = Global()) {
        std::vector<Participant> v;
        g->GetParticipantList(nullptr, nullptr, v);
        for (Participant& p : v)
            if (p.m_iAudioMode != AUDIO_MODE_TELEPHONE)
                p.m_iAudioMode = AUDIO_MODE_FREE_TALK;
        g->SetParticipantList(v);
    }
    ControllerServices::UpdateGUIParticipantList(nullptr);
    if (ClientBase::m_iAudioMode != iPrevious)
        ControllerServices::ShowPushToTalkInstruction(iPrevious == AUDIO_MODE_PUSH_TO_TALK);
}

// Serves three commands of the same shape: the command picks the key to read and the participant
// field to set. A missing key reads as false.
void AudioModeHandlers::ParticipantFlag(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const char* sName = o.m_iCommand == PARTICIPANT_SET_SPEAKER_STATUS_ALL   ? "PARTICIPANT_SET_SPEAKER_STATUS_ALL"
                        : o.m_iCommand == HOST_SET_PSTN_CONNECTION_STATUS_ALL ? "HOST_SET_PSTN_CONNECTION_STATUS_ALL"
                                              : "PARTICIPANT_SET_RECORDING_STATUS_ALL";
    H::LogEntry(o, H::Entry::SHORT, sName);
    S::Values m = S::Parse(o);
    const char* sKey = o.m_iCommand == PARTICIPANT_SET_SPEAKER_STATUS_ALL ? "SpeakerAvailable" : o.m_iCommand == HOST_SET_PSTN_CONNECTION_STATUS_ALL ? "PSTNConnected" : "IsRecording";
    const bool bValue = S::IsYes(m, sKey);
    // Updates this client's own connection flag before the lookup, so it does not depend on the
    // sender being listed.
    if (o.m_iCommand == HOST_SET_PSTN_CONNECTION_STATUS_ALL)
        ClientBase::m_bPSTNConnected = bValue;
    ProtectedGlobal* g = Global();
    Participant p;
    if (!g || !g->GetParticipant(o.m_hFromUserId, p))
        return;
    if (o.m_iCommand == PARTICIPANT_SET_SPEAKER_STATUS_ALL)
        p.m_bSpeakerAvailable = bValue;
    else if (o.m_iCommand == HOST_SET_PSTN_CONNECTION_STATUS_ALL)
        p.m_bPSTNConnected = bValue;
    else
        p.m_bIsRecording = bValue;
    g->UpdateParticipant(p.m_iUserId, p);
}

// Writes one line per telephone as id, PIN and phone number with tabs between: id 12, no PIN and
// number 5550100 give "12\t-1\t5550100". Line feeds stand between lines only, so an empty result
// means an empty list.
std::string AudioModeHandlers::WriteTelephoneList(const std::vector<TelephoneParticipant>& vLines) {
    std::string s;
    for (const TelephoneParticipant& t : vLines) {
        if (!s.empty())
            s += "\n";
        s += std::to_string(t.m_iParticipantId) + "\t" + std::to_string(t.m_iPin) + "\t" + t.m_sPhoneNumber;
    }
    return s;
}

// Reads the text of WriteTelephoneList. A bad line is counted in iSkipped and left out, and the
// lines after it are still read.
std::vector<TelephoneParticipant> AudioModeHandlers::ReadTelephoneList(const std::string& sText, int iFromUserId,
                                                                         int& iSkipped) {
    std::vector<TelephoneParticipant> v;
    iSkipped = 0;
    std::vector<std::string> vLines;
    Utility::SplitString(sText, "\n", vLines);
    for (const std::string& sLine : vLines) {
        // Empty lines, such as one after a final line feed, are passed over without being counted
        // as skipped.
        if (sLine.empty())
            continue;
        std::vector<std::string> f;
        Utility::SplitString(sLine, "\t", f);
        TelephoneParticipant t;
        bool bValid = f.size() == 3;
        if (bValid) {
            // The two fields are wrapped in a map so that ReadInt can do the range checks. The map
            // points into f, which must outlive it. The PIN accepts -1 because the writer puts
            // that for a line without one.
            S::Values m{{"id", f[0].c_str()}, {"pin", f[1].c_str()}};
            bValid = S::ReadInt(m, "id", 0, INT_MAX, t.m_iParticipantId) && S::ReadInt(m, "pin", -1, S::MAX_PIN, t.m_iPin);
        }
        if (!bValid) {
            // The line holds a PIN and a phone number: only its shape is logged, the text
            // itself under the trace bit and with the PIN field left out.
            LOG_WRITE(kOwner, 2,
                      "HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT : invalid aTelephoneParticipantList = %s, "
                      "m_hFromUserId = %d, aTelephoneParticipant.size() = %d",
                      S::Trace(TraceBit::USER_TEXT) && !f.empty() ? f[0].c_str() : "(not shown)", iFromUserId,
                      int(f.size()));
            ++iSkipped;
            continue;
        }
        // A phone number too long for the field is cut to fit and does not make the line invalid.
        S::Store(t.m_sPhoneNumber, f[2]);
        v.push_back(t);
    }
    return v;
}

// Answers the requester alone with the current list. When there are no lines, no reply is sent at
// all.
void AudioModeHandlers::RequestTelephoneList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "PARTICIPANT_REQUEST_TELEPHONE_PARTICIPANT_LIST_HOST");
    ProtectedGlobal* g = Global();
    if (!g)
        return;
    std::vector<TelephoneParticipant> v;
    g->GetTelephoneParticipantList(v);
    const std::string sList = WriteTelephoneList(v);
    if (sList.empty())
        return;
    // One byte is added to the size to send the terminating NUL along; the reader's DataText stops
    // there.
    MeetingOutbox::Send(HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT, o.m_hFromUserId, std::nullopt,
                        std::string_view(sList.c_str(), sList.size() + 1));
    // The list carries PINs and phone numbers: its size only.
    LOG_WRITE(kOwner, 0, "HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT ToUserId = %d, sTelephoneParticipantList = %d lines",
              o.m_hFromUserId, int(v.size()));
}

// Replaces the stored telephone lines with the received ones and links each to a meeting
// participant where the match succeeds.
void AudioModeHandlers::TelephoneList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "HOST_RESPOND_TELEPHONE_PARTICIPANT_LIST_PARTICIPANT");
    ProtectedGlobal* g = Global();
    if (!g)
        return;
    // Cleared before the text is read, so lines missing from the new list disappear, and a text
    // without valid lines leaves the list empty.
    g->ClearTelephoneParticipantList();
    g->ClearCallList();
    int iSkipped = 0;
    bool bAnyLinked = false;
    for (TelephoneParticipant& t : ReadTelephoneList(S::DataText(o), o.m_hFromUserId, iSkipped)) {
        bool bChanged = false;
        // Matching comes before the insertion so that the line is stored with its link already
        // set.
        g->MatchTelephoneParticipant(t, bChanged);
        if (t.m_bLinkedToParticipant) {
            bAnyLinked = true;
            if (t.m_bIsMe) {
                // The text carries no mute state, so this user's own line takes it from the local
                // audio status: 0x08 is the telephone mute and 0x04 the host's. A status of 0x0C
                // sets both.
                t.m_bMutedByTelephone = (ClientBase::m_iAudioStatus & 0x08) != 0;
                t.m_bMutedByHost = (ClientBase::m_iAudioStatus & 0x04) != 0;
            }
        }
        g->AddTelephoneParticipant(t);
    }
    // The participant list is refreshed once after the loop, not for each line, and only if some
    // line was linked.
    if (bAnyLinked)
        ControllerServices::UpdateGUIParticipantList(nullptr);
    S::Execute(GUICommand::TELEPHONE_LIST_CHANGED);
    ControllerServices::UpdateGUIMicStatus("", "");
}
