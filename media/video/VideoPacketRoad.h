#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/VMediaPacket.h"
#include "support/MeetingCommands.h"
#include "support/VideoCommands.h"

// The video client's wire format and its ways in and out: the 'V' command vocabulary, the
// packet writer, the UDP road to the video router, the tunnel through the meeting connection
// and the process-wide queues. The video client and the engine wrapper it owns both send
// through them; keeping them here lets the wrapper do so without knowing its owner. The
// video client derives from this class, so its users keep naming them through it.
class VideoPacketRoad {
public:
    static constexpr int VIDEO_HEADER_LENGTH = 12;

    // The 'V' command vocabulary, by the names of its list.
    static constexpr int LOCAL_UPDATE_CAMERA_DISPLAY_LIST = VideoMediaCommand::LOCAL_UPDATE_CAMERA_DISPLAY_LIST;
    static constexpr int VIDEO_CLIENT_EXIT = VideoMediaCommand::VIDEO_CLIENT_EXIT;
    static constexpr int PARTICIPANT_TUNNELING_VROUTER = MeetingCommand::PARTICIPANT_TUNNELING_VROUTER;
    static constexpr int VIDEO_CLIENT_HEART_BEAT = VideoMediaCommand::VIDEO_CLIENT_HEART_BEAT;
    static constexpr int VVIEWER_UDP_CHECK_VROUTER = VideoMediaCommand::VVIEWER_UDP_CHECK_VROUTER;
    static constexpr int VPRESENTER_CREATE_CAMERA_VROUTER = VideoMediaCommand::VPRESENTER_CREATE_CAMERA_VROUTER;
    static constexpr int VPRESENTER_SEND_IMAGE_VVIEWER = VideoMediaCommand::VPRESENTER_SEND_IMAGE_VVIEWER;
    static constexpr int VPRESENTER_PAUSE_CAMERA_VVIEWER = VideoMediaCommand::VPRESENTER_PAUSE_CAMERA_VVIEWER;
    static constexpr int VPRESENTER_RESUME_CAMERA_VVIEWER = VideoMediaCommand::VPRESENTER_RESUME_CAMERA_VVIEWER;
    static constexpr int VPRESENTER_DELETE_CAMERA_VROUTER = VideoMediaCommand::VPRESENTER_DELETE_CAMERA_VROUTER;
    static constexpr int VROUTER_REJECT_CREATE_VPRESENTER = VideoMediaCommand::VROUTER_REJECT_CREATE_VPRESENTER;
    static constexpr int VROUTER_ALLOW_CREATE_VPRESENTER = VideoMediaCommand::VROUTER_ALLOW_CREATE_VPRESENTER;
    static constexpr int VROUTER_NEW_CAMERA_VVIEWER = VideoMediaCommand::VROUTER_NEW_CAMERA_VVIEWER;
    static constexpr int VROUTER_STOP_STREAMING_VPRESENTER = VideoMediaCommand::VROUTER_STOP_STREAMING_VPRESENTER;
    static constexpr int VROUTER_START_STREAMING_VPRESENTER = VideoMediaCommand::VROUTER_START_STREAMING_VPRESENTER;
    static constexpr int VROUTER_REMOVE_CAMERA_VVIEWER = VideoMediaCommand::VROUTER_REMOVE_CAMERA_VVIEWER;
    static constexpr int VROUTER_SEND_CAMERA_LIST_VVIEWER = VideoMediaCommand::VROUTER_SEND_CAMERA_LIST_VVIEWER;
    static constexpr int VVIEWER_CHANGE_DISPLAY_LIST_VROUTER = VideoMediaCommand::VVIEWER_CHANGE_DISPLAY_LIST_VROUTER;
    static constexpr int VVIEWER_SEND_RTCP_VPRESENTER = VideoMediaCommand::VVIEWER_SEND_RTCP_VPRESENTER;
    static constexpr int PRESENTER_STOP_CAMERA_VPRESENTER = VideoMediaCommand::PRESENTER_STOP_CAMERA_VPRESENTER;
    static constexpr int PRESENTER_STOP_ALL_CAMERA_VPRESENTER = VideoMediaCommand::PRESENTER_STOP_ALL_CAMERA_VPRESENTER;
    static constexpr int PRESENTER_CHANGE_FORMAT_VVIEWER = VideoMediaCommand::PRESENTER_CHANGE_FORMAT_VVIEWER;
    static constexpr int PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER = VideoMediaCommand::PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER;
    static constexpr int VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER = VideoMediaCommand::VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER;
    static constexpr int VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER = VideoMediaCommand::VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER;
    static constexpr int LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER = VideoMediaCommand::LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER;

    // Writes a 'V' packet: header, extra (with its NUL when sExtra is given), payload.
    static std::vector<uint8_t> WriteVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId, const char* sExtra,
                                                 const uint8_t* sPayload, int iPayloadLength);
    // The same with an extra of iExtraLength raw bytes (the RTCP report's 5 bytes).
    static std::vector<uint8_t> WriteVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId,
                                                 const uint8_t* sExtra, int iExtraLength, const uint8_t* sPayload,
                                                 int iPayloadLength);

    // Installed by the packet layer: sends a finished 'V' packet through the meeting
    // connection as the data of meeting command 245. Null (the player): nothing is sent.
    using SendTunnelledPacketFunction = void (*)(const uint8_t* sPacket, int iLength);
    static inline SendTunnelledPacketFunction m_pSendTunnelledPacket = nullptr;

    // The process-wide queue of the video client. Made by the first video client and never
    // freed; the client core's threads (heartbeat, dispatcher) read it while a video client
    // may be making it.
    static inline std::atomic<VMediaPacketQueue*> m_oVideoClientInboundQueue {nullptr};
    // The UDP road to the video router: the video server's address (IPv4, network order; the
    // meeting server the client connected to, set by the connection) on port 8889.
    static inline std::atomic<uint32_t> m_uVideoServerAddress {0};
    static constexpr uint16_t VIDEO_SERVER_UDP_PORT = 8889;
    // Pushes a copy of a finished video packet onto the UDP send queue (UDPQueues), whose item
    // owns it from then on; without a send queue the packet is dropped.
    static void QueueUdpPacket(const std::vector<uint8_t>& vPacket);
    // Hands an engine trace text to the helper thread, which writes it (the client installs
    // it while a helper thread exists); false when there is none to take it.
    using PostHelperTextFunction = bool (*)(const char* sText);
    static inline std::atomic<PostHelperTextFunction> m_pPostHelperText {nullptr};

protected:
    VideoPacketRoad() = default;
    ~VideoPacketRoad() = default;
};
