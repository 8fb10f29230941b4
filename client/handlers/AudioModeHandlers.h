#pragma once

#include <span>
#include <string>
#include <vector>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"
#include "support/TelephoneParticipant.h"

// The meeting's voice road (computer audio with free talk or push-to-talk, or the telephone
// conference): the conference call's number and codes, the meeting's and one participant's
// audio mode, the participants' speaker, recording and telephone flags, and the telephone list
// that the host hands to attendees.
class AudioModeHandlers {
public:
    static constexpr int AUDIO_MODE_FREE_TALK = 0;
    static constexpr int AUDIO_MODE_PUSH_TO_TALK = 2;
    static constexpr int AUDIO_MODE_TELEPHONE = 3;

    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    static void ConferenceCallInfo(ControllerServices& c, OwnedMeetingPacket& o);   // 88, 235
    static void UseTelephoneAll(ControllerServices& c, OwnedMeetingPacket& o);      // 185
    static void ChangeAudioMode(ControllerServices& c, OwnedMeetingPacket& o);      // 208
    static void ParticipantUseTelephone(ControllerServices& c, OwnedMeetingPacket& o);  // 204
    static void SetMicAudioMode(ControllerServices& c, OwnedMeetingPacket& o);      // 195
    static void EnablePushToTalk(ControllerServices& c, OwnedMeetingPacket& o);     // 215
    static void EnableFreeTalk(ControllerServices& c, OwnedMeetingPacket& o);       // 236
    static void ParticipantFlag(ControllerServices& c, OwnedMeetingPacket& o);      // 188, 202, 203
    static void RequestTelephoneList(ControllerServices& c, OwnedMeetingPacket& o); // 206
    static void TelephoneList(ControllerServices& c, OwnedMeetingPacket& o);        // 207

    // "id\tpin\tphone" lines joined by "\n".
    static std::string WriteTelephoneList(const std::vector<TelephoneParticipant>& vLines);
    // The lines of a received list text; lines that are not three fields of a valid id, a
    // valid PIN and a phone text are skipped and counted in iSkipped.
    static std::vector<TelephoneParticipant> ReadTelephoneList(const std::string& sText, int iFromUserId, int& iSkipped);
    // The text for the GUI's audio-mode command.
    static std::string AudioModeText();
};
