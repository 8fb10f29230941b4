#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/VMediaPacket.h"
#include "media/video/VideoClientBase.h"
#include "media/video/VideoPacketRoad.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyThread.h"

class VideoEngineWrapper;
struct CameraParticipant;

// The client's webcam video front end. Every camera matter reaches it as a 'V' video packet:
// camera video and RTCP from the video router, router commands tunnelled through the meeting
// connection, commands of the GUI side and the client controller, and notices of the video
// engine wrapper. One dispatcher (ProcessVMediaPacket) handles them all; it keeps the
// meeting's camera list, decides which cameras are shown at which resolution, and drives the
// video engine wrapper.
//
// In the recording conversion (g_bRecordPlay) the conversion core calls the dispatcher on its
// own thread with each recorded packet; a recorded image decodes synchronously and reaches
// the front end through GUI::Execute 63 before the call returns. Nothing goes to the network.
class VideoClientController : public MyThread, public VideoClientBase, public VideoPacketRoad {
public:

    static constexpr int CAMERA_DISPLAY_WITH_DESKTOP_SHARING = 0;
    static constexpr int CAMERA_DISPLAY_EQUAL_SIZED = 5;

    // One video packet as the dispatcher sees it. The texts and bytes point into the packet's
    // own buffer and live as long as it does.
    struct VideoCommand {
        int m_iCommand = 255;
        int m_iFromUserId = 0;
        int m_iCameraFeedId = -1;
        const char* m_sExtraCommand = nullptr;
        int m_iExtraLength = 0;
        const uint8_t* m_sPayload = nullptr;
        int m_iPayloadLength = 0;
        int64_t m_lTotalLength = 0;
        // Locally made items: a user id or a display format.
        int m_iArgument = 0;
    };

    VideoClientController();
    ~VideoClientController() override;

    bool Start();
    void Stop();
    void VideoClientMain();

    // Parses one whole 'V' packet (12-byte big-endian header, extra, payload) through a
    // bounds-checked reader. False, with nothing filled in that can be trusted, when the
    // lengths do not add up to the packet's length or the sender is not below MAX_USER.
    static bool ParseVideoPacket(const uint8_t* sPacket, int64_t lLength, VideoCommand& uCommand);
    // Handles one packet and deletes it, its buffer and what it owns, in every case. A packet
    // with a buffer is checked again (ParseVideoPacket) and dropped when the check fails; one
    // without (a local item) carries its command in its fields.
    // A packet from the network (a datagram, or one tunnelled through the meeting connection)
    // is judged by its sender first (IsRefusedFromNetwork); recorded packets and the items of
    // this process's own threads are not network input and go straight on.
    void ProcessVMediaPacket(VMediaPacket* oVMediaPacket);
    // Whether a datagram came from the video router's address and port; anything else that
    // reaches the UDP socket is nobody's video.
    static bool IsFromVideoRouter(const sockaddr_in& uFrom);
    // The dispatcher: handles one packet that has passed ParseVideoPacket.
    void ProcessVideoCommand(const VideoCommand& uCommand);
    void DeleteCameraParticipant(int iUserId);

    void UpdateDisplayListAtClient();
    void UpdateDisplayListAtServer();
    bool SetTelepresenceCameraResolution(std::vector<CameraParticipant>& vCameras, int iNumberOfDisplayingCamera);
    static bool IsTelepresenceEnabled();
    // The display list message of UpdateDisplayListAtServer (without sending it).
    static std::string MakeDisplayListMessage(const std::vector<CameraParticipant>& vCameras);

    VideoEngineWrapper* GetVideoEngineWrapper() { return m_oVideoEngineWrapper.get(); }

    // true while no thread runs.
    static inline std::atomic<bool> m_bVideoClientExit {true};
    // Item 276 for the helper thread (the client installs it): the GUI offers to open the camera.
    using PostHelperItemFunction = void (*)(int iCommand);
    static inline std::atomic<PostHelperItemFunction> m_pPostHelperItem {nullptr};
    static constexpr int HELPER_OFFER_OPEN_CAMERA = MeetingCommand::START_OWN_CAMERA;

    // Test support: forget the once-only flags and the probe state.
    static void ResetForTesting();

protected:
    void Run() override { VideoClientMain(); }

private:
    // True, with a log line, when a packet from the network may not act: its command is
    // local or only sent, a participant's tunnel names another sender inside, or its sender
    // is not one the command's row names. iOuterSender is the tunnelling meeting packet's
    // sender, or -1 for a datagram from the video router.
    static bool IsRefusedFromNetwork(const VideoCommand& uCommand, int iOuterSender);

    void ProcessHeartBeat(const VideoCommand& uCommand);
    void ProcessCameraImage(const VideoCommand& uCommand);
    void ProcessRejectCreate(const VideoCommand& uCommand);
    void ProcessPresenterStopCamera(const VideoCommand& uCommand);
    void ProcessChangeFormat(const VideoCommand& uCommand);
    void ProcessFrameSizeChange(const VideoCommand& uCommand);
    void ProcessAllowCreate(const VideoCommand& uCommand);
    void ProcessNewCamera(const VideoCommand& uCommand);
    void ProcessStartStreaming(const VideoCommand& uCommand);
    void ProcessCameraList(const VideoCommand& uCommand);
    void ProcessChangeSpotlight(const VideoCommand& uCommand);
    void ProcessGetWebcamNames();
    void ProcessStartWebcam(const VideoCommand& uCommand);
    void ProcessStopWebcam();

    void SendVideoCommand(int iCommand, const char* sText);
    static void DropQueuedItems();
    void SetParticipantCameraFlag(int iUserId, bool bCameraOn);
    static std::string CameraCreateText();
    static void Alert(const char* sHeaderKey, const char* sContentKey);

    std::unique_ptr<VideoEngineWrapper> m_oVideoEngineWrapper;
    bool m_bUDPVideoReceived = false;
    // Set by Stop before it queues the exit item: only then does command 64 end the thread.
    // A 64 that arrives any other way (from the network, tunnelled, out of a recording) is
    // not a request of this client's owner and must neither end the loop nor make Stop think
    // that no thread runs.
    std::atomic<bool> m_bStopRequested {false};

    static inline int m_iUDPProbeCount = 0;
    static inline bool m_bUDPVideoOK = false;
    static inline bool m_bConnectionLostSeen = false;
    static inline bool m_bUDPWarningShown = false;
    static inline bool m_bEqualSizeFormatRequested = false;
    static inline bool m_bOpenCameraOffered = false;
};
