#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"

// Small inbound families the dispatcher hands to the front end: the polls participants send,
// answer and publish; the system-information report a host receives; camera requests, the
// missing-camera notice, the host's camera permission and the closed webcam windows.
class PollingAndCameraCommands {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // A poll's text is held in a 6,144-byte text: a longer one is refused, never cut.
    static constexpr size_t MAX_POLL_TEXT = 6143;

    static void Polling(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void ReturnSystemInformation(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RequestToOpenCamera(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void NoCamera(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void CameraPermission(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    // 2106 and 2314, queued by the video side when the viewer's or the presenter's webcam
    // window closed: the front end hears which through its camera notice.
    static void WebcamClosed(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static constexpr int WEBCAM_CLOSED_BY_PRESENTER = 2;
    static constexpr int WEBCAM_CLOSED_BY_VIEWER = 3;
    // 244: webcam video that came through the meeting connection instead of UDP.
    static void TunnelledVideo(ControllerServices& oController, OwnedMeetingPacket& oPacket);

    // The live client's video client (LiveVideoClient), which 244 starts when none runs.
    static bool HasVideoClient();
    static void StopVideoClient();
};
