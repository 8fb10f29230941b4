#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoEngine.h"
#include "support/MeetingUserIds.h"
#include "support/VideoCommands.h"

class MyWebcamVideoDecoder;
class MyWebcamVideoEncoder;
struct CameraParticipant;

// What the video client keeps per user: the camera feed and receive channel serving that
// user, whether this client displays the user's camera, and the last frame size seen.
// The displayed flag and the frame size are read by engine threads without a lock, so they
// are atomics.
struct VideoUserChannel {
    int m_iCameraFeedId = -1;
    int m_iReceiveChannel = -1;
    std::atomic<bool> m_bIsDisplaying {false};
    std::atomic<int> m_iWidth {0};
    std::atomic<int> m_iHeight {0};

    VideoUserChannel() = default;
    VideoUserChannel(const VideoUserChannel& u) { *this = u; }
    VideoUserChannel& operator=(const VideoUserChannel& u)
    {
        m_iCameraFeedId = u.m_iCameraFeedId;
        m_iReceiveChannel = u.m_iReceiveChannel;
        m_bIsDisplaying = u.m_bIsDisplaying.load();
        m_iWidth = u.m_iWidth.load();
        m_iHeight = u.m_iHeight.load();
        return *this;
    }
};

// The video client's single owner of camera video: the video engine with its send and
// receive channel bookkeeping, the local camera, the webcam encoder and, when a recording is
// played, one webcam decoder per sending user. It is also the engine's callback.
class VideoEngineWrapper : public MyVideoEngineCallback {
public:
    // Camera feed ids 0 .. 128.
    static constexpr int MAX_CAMERA_FEED = 129;
    static constexpr int NUMBER_OF_SEND_CHANNEL = 5;
    // Receive channels at most: one per user id of the video client's tables.
    static constexpr int MAX_RECEIVE_CHANNELS = MAX_USER;
    static constexpr int VPRESENTER_SEND_IMAGE_VVIEWER = VideoMediaCommand::VPRESENTER_SEND_IMAGE_VVIEWER;
    static constexpr int VVIEWER_SEND_RTCP_VPRESENTER = VideoMediaCommand::VVIEWER_SEND_RTCP_VPRESENTER;

    using VideoDevice = MyVideoEngine::VideoDevice;

    VideoEngineWrapper();
    ~VideoEngineWrapper() override;
    VideoEngineWrapper(const VideoEngineWrapper&) = delete;
    VideoEngineWrapper& operator=(const VideoEngineWrapper&) = delete;

    bool InitVideoEngine();
    bool GetVideoDeviceList(std::vector<VideoDevice>& vDevices, bool bEnumerate);
    bool StartCaptureVideo(const VideoDevice& uDevice);
    bool StopCaptureVideo();
    bool SwapCaptureVideo(const VideoDevice& uDevice);
    bool SetupSendChannel(int iCameraFeedId, int iCameraResolutionType, int iStartBitRate, int iTargetBitRate,
                          int iMinBitRate, int iFrameRate, int iSSRC);
    bool StartSendVideo(int iCameraFeedId);
    bool StopSendVideo(int iCameraFeedId);
    bool PauseSendVideo();
    bool ResumeSendVideo();
    bool StartRenderVideo(int iUserId);
    bool StopRenderVideo(int iUserId);
    bool RemoveReceiveChannel(int iUserId);
    void UpdateReceiveVideoList(const std::vector<CameraParticipant>& vCameras);
    void VideoFrameSizeChange(int iWidth, int iHeight);
    void RequestKeyFrames();
    void CloseAllChannels();
    // A live image (250, one RTP packet) or RTCP report (265) from the video router.
    bool ReceiveVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId, const uint8_t* sPayload,
                            int iPayloadLength);
    // One recorded image packet: a whole VP9 frame from iUserId; in a recording the camera
    // feed byte is the key-frame flag (1 key).
    bool PlayVideoPacket(int iUserId, int iCameraFeedId, const uint8_t* sPayload, int iPayloadLength);

    // The displayed flag the display list copies in (ids outside the table are ignored).
    void SetUserDisplaying(int iUserId, bool bDisplaying);

    // MyVideoEngineCallback.
    int SendPacket(int iCameraFeedId, const uint8_t* sData, int iLength) override;
    int SendRTCP(int iCameraFeedId, const uint8_t* sData, int iLength, int iFractionLost, int iBandwidth) override;
    void TraceText(const char* sText) override;
    void SendStatistics(int iValue1, int iValue2, int iValue3) override {}
    void ReceiveStatistics(int iCameraFeedId, int iValue) override {}
    bool FrameSizeChanged(int iUserId, int iWidth, int iHeight) override;
    bool DeliverFrame(bool bConvert, RawVideoFrame* uRawVideoFrame) override;
    bool EncodedFrame(int iUserId, const uint8_t* sData, int iLength, bool bKeyFrame, bool bFromChannel,
                      int iChannel) override
    {
        return true;
    }
    bool DecodedImageCallback(RawVideoFrame* uRawVideoFrame) override;

    // The 5-byte extra of an RTCP report: fraction lost, then the bandwidth; all 0 when
    // either is -1.
    static std::array<uint8_t, 5> MakeRTCPExtra(int iFractionLost, int iBandwidth);

    // Read-only views for the video client and the tests.
    bool IsInitialized() const { return m_bInitialized; }
    int GetSendChannel(int iCameraFeedId) const;
    int GetSendingUser(int iCameraFeedId) const;
    VideoUserChannel GetUserChannel(int iUserId) const;
    bool HasDecoder(int iUserId) const;
    size_t GetSendPoolSize() const { return m_vSendChannelPool.size(); }
    size_t GetReceivePoolSize() const { return m_vReceiveChannelPool.size(); }
    int GetVideoLoss() const { return m_iVideoLoss; }
    int GetCaptureId() const { return m_iCaptureId; }
    MyVideoEngine* GetVideoEngine() { return m_oMyVideoEngine.get(); }

private:
    void SendVideoPacket(const std::vector<uint8_t>& vPacket, const char* sUdpFormat, const char* sTunnelFormat);
    static bool IsUserInRange(int iUserId) { return iUserId >= 0 && iUserId < MAX_USER; }
    static bool IsFeedInRange(int iCameraFeedId) { return iCameraFeedId >= 0 && iCameraFeedId < MAX_CAMERA_FEED; }

    std::unique_ptr<MyVideoEngine> m_oMyVideoEngine;
    bool m_bInitialized = false;
    // Read by the engine's threads (SendRTCP) while the video client changes them.
    std::array<std::atomic<int>, MAX_CAMERA_FEED> m_vSendChannel;
    std::array<std::atomic<int>, MAX_CAMERA_FEED> m_vSendingUser;
    bool m_bUse800 = false;
    std::deque<int> m_vSendChannelPool;
    std::deque<int> m_vReceiveChannelPool;
    int m_iCaptureId = -1;
    bool m_bDebuggingCamera = false;
    std::vector<VideoUserChannel> m_vUserChannel;
    std::vector<VideoDevice> m_vDeviceList;
    // Guards m_vDeviceList.
    mutable std::mutex m_uDeviceLock;
    std::unique_ptr<MyWebcamVideoEncoder> m_oWebcamVideoEncoder;
    std::vector<std::unique_ptr<MyWebcamVideoDecoder>> m_vDecoder;
    int m_iVideoLoss = 0;
    std::atomic<bool> m_bProcessThreadTraceSeen {false};
};
