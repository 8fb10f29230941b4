#pragma once

#include <span>
#include <string>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"

// The microphone state of this client, of every participant and of every telephone line:
// mutes by the host, by the participant itself, by the server, the whole meeting muted or
// unmuted, and the voice engine's reports (levels, speakers, device values, traffic) for the
// front end; 174 carries voice data over the meeting connection to the media client.
class MuteHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    static void HostMuteParticipant(ControllerServices& c, OwnedMeetingPacket& o);  // 181, 182
    static void SelfMute(ControllerServices& c, OwnedMeetingPacket& o);             // 183, 184
    // The host's mute-all and unmute-all (209, 210), also the audio conference's (4034, 4035).
    static void MuteAll(ControllerServices& c, OwnedMeetingPacket& o);
    static void UnmuteAll(ControllerServices& c, OwnedMeetingPacket& o);
    static void RouterMute(ControllerServices& c, OwnedMeetingPacket& o);          // 200, 201
    static void UpdateMicStatus(ControllerServices& c, OwnedMeetingPacket& o);      // 190
    static void UpdateSpeakerStatus(ControllerServices& c, OwnedMeetingPacket& o);  // 191
    static void VolumeMeasurement(ControllerServices& c, OwnedMeetingPacket& o);    // 192
    static void SpeakerList(ControllerServices& c, OwnedMeetingPacket& o);          // 193, 218
    static void VolumeControlValue(ControllerServices& c, OwnedMeetingPacket& o);   // 194
    static void TrafficMeasurement(ControllerServices& c, OwnedMeetingPacket& o);   // 180
    static void TunnelledMedia(ControllerServices& c, OwnedMeetingPacket& o);       // 174

    // The microphone status message: the translated phrases for no microphone, the system's
    // mute and (with bHostPhrase) the host's mute, joined by blanks; sHeaderKey's translation
    // becomes the header when the message is not empty.
    static void MicStatusMessage(bool bHostPhrase, const char* sHeaderKey, std::string& sMessage, std::string& sHeader);
};
