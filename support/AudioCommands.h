#pragma once

// The audio media protocol's command numbers: the command byte of an 'M' packet (15-byte
// header; a datagram to or from the meeting router's media port or the audio conferencing
// server, the data of a meeting packet that carries it, or an item the client's own threads
// queue for the media client). They are a field of their own: 20 or 41 here are not the
// meeting commands of the same numbers.
// Each row: X(name, number).
#define QL_AUDIO_COMMAND_LIST(X) \
    X(SPEAKER_VOICE_ALL, 0) \
    X(SPEAKER_VOICE_ALL_2, 13) \
    X(MEDIA_HEART_BEAT, 19) \
    X(ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 20) \
    X(PARTICIPANT_MEDIA_HEART_BEAT_ROUTER, 21) \
    X(PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, 22) \
    X(SELF_SET_MIC_DEVICE, 23) \
    X(SELF_SET_SPEAKER_DEVICE, 24) \
    X(SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE, 27) \
    X(SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE, 28) \
    X(SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, 29) \
    X(SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, 30) \
    X(SELF_RESTORE_MIC_DEVICE, 31) \
    X(SELF_RESTORE_SPEAKER_DEVICE, 32) \
    X(SELF_MATCH_SPEAKER_DEIVCE, 33) \
    X(SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, 34) \
    X(SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE, 35) \
    X(ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, 36) \
    X(WCCLIENT_MEDIA_HEART_BEAT_ACROUTER, 37) \
    X(MEDIA_MIC_LIST_CHANGED, 38) \
    X(MEDIA_SPEAKER_LIST_CHANGED, 39) \
    X(MEDIA_REMOVE_CHANNEL, 40) \
    X(MEDIA_CAPTURE_SPEAKER, 41) \
    X(MEDIA_INTERNAL_VOICE, 43)

// Who may send each 'M' command that reaches the media client from the network: a datagram
// (taken only from the meeting router's media address and port or from the audio
// conferencing server's) or a packet carried inside a meeting packet (174, 4013), whose outer
// sender the meeting door has judged. The media client refuses a carried packet whose inner
// sender is not its outer sender unless the router's side carried it, then a packet whose
// sender is not named in its row, before anything acts on it.
// The senders (AudioSenderTable's FROM_ bits, joined with "|"):
// - FROM_AUDIO_ROUTER: the router's side itself: a datagram from the router's media port or
//   the audio conferencing server, or a packet the router (id 0) or the audio-conference side
//   carried (the inner id is then the router's word: its own, or the speaker's it passes on);
// - FROM_PARTICIPANT: a participant about itself (its own voice), under its own id;
// - FROM_NOBODY: a number only this client's own threads queue (the heartbeat, the GUI side,
//   the device monitor, the voice engines, the presenter's processor), or one this client
//   only sends. A number without a row is refused from the network too.
// A row's comment says why, where the command's name alone does not.
// The three roads of these packets (the datagram, the carriers 174 and 4013) have their rows
// in docs/roads-in.md beside the meeting connection's, each with its check and the test that
// shows it; scripts/check-roads.sh, run by CI, fails when this list has no row there.
// Each row: X(command, senders).
#define QL_AUDIO_SENDER_LIST(X) \
    X(SPEAKER_VOICE_ALL, FROM_PARTICIPANT) /* a speaker's voice, relayed under its id */ \
    X(SPEAKER_VOICE_ALL_2, FROM_PARTICIPANT) \
    X(MEDIA_HEART_BEAT, FROM_NOBODY) /* the heartbeat thread's own item */ \
    X(ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, FROM_AUDIO_ROUTER) /* the router's answer to this client's probe */ \
    X(PARTICIPANT_MEDIA_HEART_BEAT_ROUTER, FROM_NOBODY) /* this client's probe, sent only */ \
    X(PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, FROM_PARTICIPANT) /* a participant asks everybody for its delay log */ \
    X(SELF_SET_MIC_DEVICE, FROM_NOBODY) \
    X(SELF_SET_SPEAKER_DEVICE, FROM_NOBODY) \
    X(SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE, FROM_NOBODY) \
    X(SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE, FROM_NOBODY) \
    X(SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, FROM_NOBODY) \
    X(SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, FROM_NOBODY) \
    X(SELF_RESTORE_MIC_DEVICE, FROM_NOBODY) \
    X(SELF_RESTORE_SPEAKER_DEVICE, FROM_NOBODY) \
    X(SELF_MATCH_SPEAKER_DEIVCE, FROM_NOBODY) \
    X(SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, FROM_NOBODY) /* also the voice engine's own start of a search */ \
    X(SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE, FROM_NOBODY) /* also the voice engine's own measurement */ \
    X(ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, FROM_AUDIO_ROUTER) /* the audio conferencing server's answer to this client's probe */ \
    X(WCCLIENT_MEDIA_HEART_BEAT_ACROUTER, FROM_NOBODY) /* this client's probe, sent only */ \
    X(MEDIA_MIC_LIST_CHANGED, FROM_NOBODY) /* the device monitor, or the voice engine's device error */ \
    X(MEDIA_SPEAKER_LIST_CHANGED, FROM_NOBODY) /* the device monitor, or the voice engine's device error */ \
    X(MEDIA_REMOVE_CHANNEL, FROM_NOBODY) /* a voice engine hands back an idle channel */ \
    X(MEDIA_CAPTURE_SPEAKER, FROM_NOBODY) /* the presenter's processor, or the capture's own restart */ \
    X(MEDIA_INTERNAL_VOICE, FROM_NOBODY) /* a voice engine's own voice for the recording mix */

namespace AudioMediaCommand {
#define QL_AUDIO_COMMAND_ENUMERATOR(sName, iNumber) sName = iNumber,
enum : int { QL_AUDIO_COMMAND_LIST(QL_AUDIO_COMMAND_ENUMERATOR) };
#undef QL_AUDIO_COMMAND_ENUMERATOR
}  // namespace AudioMediaCommand
