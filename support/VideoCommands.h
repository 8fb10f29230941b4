#pragma once

// The webcam video protocol's command numbers: the command field of a 'V' packet (12-byte
// header; a datagram to or from the video router, or the data of a meeting packet that
// tunnels it). They are a field of their own: 11 or 64 here are not the meeting commands of
// the same numbers. The GUI side's requests to the video client (GUIVideoCommand) are named
// in support/GUICommands.h.
// Each row: X(name, number).
#define QL_VIDEO_COMMAND_LIST(X) \
    X(LOCAL_UPDATE_CAMERA_DISPLAY_LIST, 11) \
    X(VIDEO_CLIENT_EXIT, 64) \
    X(VIDEO_CLIENT_HEART_BEAT, 246) \
    X(VVIEWER_UDP_CHECK_VROUTER, 248) \
    X(VPRESENTER_CREATE_CAMERA_VROUTER, 249) \
    X(VPRESENTER_SEND_IMAGE_VVIEWER, 250) \
    X(VPRESENTER_PAUSE_CAMERA_VVIEWER, 251) \
    X(VPRESENTER_RESUME_CAMERA_VVIEWER, 252) \
    X(VPRESENTER_DELETE_CAMERA_VROUTER, 253) \
    X(VROUTER_REJECT_CREATE_VPRESENTER, 255) \
    X(VROUTER_ALLOW_CREATE_VPRESENTER, 256) \
    X(VROUTER_NEW_CAMERA_VVIEWER, 257) \
    X(VROUTER_STOP_STREAMING_VPRESENTER, 258) \
    X(VROUTER_START_STREAMING_VPRESENTER, 259) \
    X(VROUTER_REMOVE_CAMERA_VVIEWER, 260) \
    X(VROUTER_SEND_CAMERA_LIST_VVIEWER, 261) \
    X(VVIEWER_CHANGE_DISPLAY_LIST_VROUTER, 264) \
    X(VVIEWER_SEND_RTCP_VPRESENTER, 265) \
    X(PRESENTER_STOP_CAMERA_VPRESENTER, 266) \
    X(PRESENTER_STOP_ALL_CAMERA_VPRESENTER, 267) \
    X(PRESENTER_CHANGE_FORMAT_VVIEWER, 268) \
    X(PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, 269) \
    X(VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER, 275) \
    X(VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER, 307) \
    X(LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, 2403)

// Who may send each 'V' command that reaches the video client from the network: a datagram
// (taken only from the video router's address and port) or a packet tunnelled inside a
// meeting packet, whose outer sender the meeting door has judged. The video client refuses a
// tunnelled packet whose inner sender is not its outer sender unless the router stamped the
// outer one, then a packet whose sender is not named in its row, before anything acts on it.
// The senders (VideoSenderTable's FROM_ bits, joined with "|"):
// - FROM_VIDEO_ROUTER: the video router itself: a datagram from its address, or a tunnelled
//   packet whose outer sender is the router's id (the inner id is then the router's word);
// - FROM_PARTICIPANT: a participant about its own camera or its own viewing, under its own id;
// - FROM_PRESENTER, FROM_HOST: the participant the meeting lists as presenter or host;
// - FROM_NOBODY: a number only this client's own threads queue (the GUI side, the client
//   controller, the engine wrapper, Stop), or one this client only sends. A number without a
//   row (the GUI side's requests) is refused from the network too.
// A row's comment says why, where the command's name alone does not.
// The two roads of these packets (the datagram, the tunnel inside 244) have their rows in
// docs/roads-in.md beside the meeting connection's, each with its check and the test that
// shows it; scripts/check-roads.sh, run by CI, fails when this list or another sender list
// under support/ has no row there.
// Each row: X(command, senders).
#define QL_VIDEO_SENDER_LIST(X) \
    X(LOCAL_UPDATE_CAMERA_DISPLAY_LIST, FROM_NOBODY) /* the client controller, when the presenter left */ \
    X(VIDEO_CLIENT_EXIT, FROM_NOBODY) /* Stop's own item */ \
    X(VIDEO_CLIENT_HEART_BEAT, FROM_VIDEO_ROUTER) /* the router's periodic datagram; the client's own ping is a local item */ \
    X(VVIEWER_UDP_CHECK_VROUTER, FROM_NOBODY) /* this client's probe, sent only */ \
    X(VPRESENTER_CREATE_CAMERA_VROUTER, FROM_NOBODY) /* sent only */ \
    X(VPRESENTER_SEND_IMAGE_VVIEWER, FROM_PARTICIPANT) /* the camera's owner, relayed under its id */ \
    X(VPRESENTER_PAUSE_CAMERA_VVIEWER, FROM_PARTICIPANT) /* the camera's owner about its camera */ \
    X(VPRESENTER_RESUME_CAMERA_VVIEWER, FROM_PARTICIPANT) /* the camera's owner about its camera */ \
    X(VPRESENTER_DELETE_CAMERA_VROUTER, FROM_NOBODY) /* sent only */ \
    X(VROUTER_REJECT_CREATE_VPRESENTER, FROM_VIDEO_ROUTER) \
    X(VROUTER_ALLOW_CREATE_VPRESENTER, FROM_VIDEO_ROUTER) \
    X(VROUTER_NEW_CAMERA_VVIEWER, FROM_VIDEO_ROUTER) \
    X(VROUTER_STOP_STREAMING_VPRESENTER, FROM_VIDEO_ROUTER) \
    X(VROUTER_START_STREAMING_VPRESENTER, FROM_VIDEO_ROUTER) \
    X(VROUTER_REMOVE_CAMERA_VVIEWER, FROM_VIDEO_ROUTER) \
    X(VROUTER_SEND_CAMERA_LIST_VVIEWER, FROM_VIDEO_ROUTER) \
    X(VVIEWER_CHANGE_DISPLAY_LIST_VROUTER, FROM_NOBODY) /* sent only */ \
    X(VVIEWER_SEND_RTCP_VPRESENTER, FROM_PARTICIPANT) /* a viewer's report about this client's camera */ \
    X(PRESENTER_STOP_CAMERA_VPRESENTER, FROM_PRESENTER) \
    X(PRESENTER_STOP_ALL_CAMERA_VPRESENTER, FROM_PRESENTER) \
    X(PRESENTER_CHANGE_FORMAT_VVIEWER, FROM_PRESENTER | FROM_HOST) /* a host's client asks for equal-sized cameras itself */ \
    X(PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER, FROM_PRESENTER | FROM_HOST | FROM_VIDEO_ROUTER) /* the display-format controllers (host, presenter); a front end's spotlight choice goes to the video router as text, which announces it */ \
    X(VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER, FROM_NOBODY) /* the engine wrapper's own notice */ \
    X(VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER, FROM_NOBODY) /* the local recorder's request */ \
    X(LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, FROM_NOBODY) /* the client controller, when a participant left */

namespace VideoMediaCommand {
#define QL_VIDEO_COMMAND_ENUMERATOR(sName, iNumber) sName = iNumber,
enum : int { QL_VIDEO_COMMAND_LIST(QL_VIDEO_COMMAND_ENUMERATOR) };
#undef QL_VIDEO_COMMAND_ENUMERATOR
}  // namespace VideoMediaCommand
