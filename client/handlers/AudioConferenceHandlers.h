#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"

// The audio conference (telephone dial-in and PBX lines beside the meeting's voice over IP).
// The meeting router makes this client the audio controller (4003); the client then asks the
// conference router for its participant list (4008), joins the audio (4010), publishes the
// telephone list to the meeting (207) and the connection state (202), and keeps the list of
// telephone lines, their PINs, mutes, raised hands and speakers in step with the conference.
// Voice data of the conference goes to the media client once the audio is joined.
class AudioConferenceHandlers {
public:
    // The audio server's media port (a logical port of the server's port map).
    static constexpr int PSTN_AUDIO_SERVER_PORT = 8887;

    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    static void SetAudioController(ControllerServices& c, OwnedMeetingPacket& o);      // 4003
    static void MediaHeartbeat(ControllerServices& c, OwnedMeetingPacket& o);          // 4007
    static void ParticipantList(ControllerServices& c, OwnedMeetingPacket& o);         // 4009
    static void AudioJoined(ControllerServices& c, OwnedMeetingPacket& o);             // 4011
    static void MediaPacket(ControllerServices& c, OwnedMeetingPacket& o);             // 4013
    static void Disconnected(ControllerServices& c, OwnedMeetingPacket& o);            // 4016
    static void NewParticipant(ControllerServices& c, OwnedMeetingPacket& o);          // 4018
    static void ParticipantExit(ControllerServices& c, OwnedMeetingPacket& o);         // 4019
    static void ConferenceExitOrReset(ControllerServices& c, OwnedMeetingPacket& o);   // 4021, 4031
    static void UpdatePin(ControllerServices& c, OwnedMeetingPacket& o);               // 4024
    static void UpdateSpeakerList(ControllerServices& c, OwnedMeetingPacket& o);       // 4025
    static void UpdateTopSpeaker(ControllerServices& c, OwnedMeetingPacket& o);        // 4026
    static void MuteOrUnmuteLine(ControllerServices& c, OwnedMeetingPacket& o);        // 4032, 4033
    static void RaiseHand(ControllerServices& c, OwnedMeetingPacket& o);               // 4036

    // Hands voice data of a packet to the media client as a new MediaPacket (sender in both
    // user ids, a copy of the data), marked as carried and, when the router's side sent the
    // packet, as carried by the router, so that the media client judges the inner header by
    // its carrier; false when it was dropped (too long, or no queue).
    static bool PassToMediaClient(const MeetingPacket& oPacket);
};
