#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/video/VideoCodec.h"
#include "support/MeetingUserIds.h"

class I420VideoFrame;
struct CameraFrame;
struct RawVideoFrame;
class MyVideoCapture;
class MyVideoChannel;
class MyVideoEngineCallback;
class MyVideoRenderer;
class VideoSignalThread;
struct VideoCodecSetting;

// The video engine. Its image helpers are static: the conversion core, the viewer window and
// the streaming client place screen and camera pictures with them, and the video engine
// wrapper turns decoded webcam frames into 32-bit images. (They are defined in
// MyVideoEngineImage.cpp.)
//
// The engine object keeps the channel, capture and renderer tables and runs the channel and
// capture work on its signal thread, one call at a time, while the caller blocks. Channels
// carry camera video as RTP (MyVideoChannel), captures read cameras through V4L2
// (MyVideoCapture), renderers hand pictures to the callback (MyVideoRenderer).
class MyVideoEngine {
public:
    // {name, unique id} of a camera.
    using VideoDevice = std::pair<std::string, std::string>;

    using VideoCodec = ::VideoCodec;

    // What a channel keeps of its set-up (the channel object of the live engine plugs in here).
    struct ChannelState {
        bool m_bSend = false;
        bool m_bSetUp = false;
        bool m_bSending = false;
        int m_iCameraFeedId = -1;
        int m_iSSRC = 0;
        int m_iReceiveUserId = -1;
        int m_iMinBitRate = 0;      // bit/s
        int m_iStartBitRate = 0;    // bit/s
        int m_iMaxBitRate = -1;     // bit/s, -1 none
        VideoCodec m_uSendCodec;
        std::vector<VideoCodec> m_vCodecs;
    };

    static constexpr int VP8_PAYLOAD_TYPE = 100;
    static constexpr int VP9_PAYLOAD_TYPE = 101;
    static constexpr int RED_PAYLOAD_TYPE = 96;
    static constexpr int ULPFEC_PAYLOAD_TYPE = 97;

    MyVideoEngine();
    virtual ~MyVideoEngine();
    MyVideoEngine(const MyVideoEngine&) = delete;
    MyVideoEngine& operator=(const MyVideoEngine&) = delete;

    bool Init(MyVideoEngineCallback* oCallback);
    bool IsInitialized() const { return m_bInitialized; }

    bool CreateChannel(int& iChannel, bool bSend);
    bool DeleteChannel(int iChannel);
    bool SetupSendChannel(int iSendChannel, int iCameraFeedId, int iSSRC, int iCodecIndex,
                          const VideoCodecSetting* uSetting, bool bUpdate);
    bool SetupReceiveChannel(int iReceiveChannel, int iCameraFeedId, int iSSRC, int iReceiveUserId, bool bUpdate);
    bool GetVideoDeviceList(std::vector<VideoDevice>& vDevices);
    bool CreateCaptureDevice(int& iCaptureId, const VideoDevice& uDevice);
    bool DeleteCaptureDevice(int iCaptureId);
    bool StartCapture(int iCaptureId, int iWidth, int iHeight, int64_t lFrameInterval);
    bool StopCapture(int iCaptureId);
    bool IsSending();
    bool StartSendChannel(int iCaptureId, int iChannel);
    bool StopSendChannel(int iChannel);
    bool StartReceiveChannel(int iChannel);
    bool StopReceiveChannel(int iChannel);
    bool StartRenderChannel(int iUserId, int iChannel, bool bCapture);
    bool StopRenderChannel(int iUserId, int iChannel, bool bCapture);
    bool SendKeyFrame(int iChannel);
    bool RequestKeyFrame(int iChannel);
    bool ReceivedRTPPacket(int iChannel, const uint8_t* sData, int iLength);
    bool ReceivedRTCPPacket(int iChannel, const uint8_t* sData, int iLength);
    bool AdjustSendCodec(int iChannel, int* iWidth, int* iHeight, int* iFrameRate, bool bGet);

    // The trace print operation: the text goes to the callback's TraceText.
    virtual void Print(int iLevel, const char* sMessage, int iLength);

    // A copy of a channel's stored state; false for an id not in the table.
    bool GetChannelState(int iChannel, ChannelState& uState);
    // The channel and capture objects, for tests and benchmarks; null for an unknown id.
    MyVideoChannel* GetChannel(int iChannel);
    MyVideoCapture* GetCapture(int iCaptureId);
    // The pause after stopping a capture (the camera driver settles); 1000 ms, tests set 0.
    static inline int m_iStopCapturePauseMs = 1000;
    // A send codec index (0 VP8, 1 VP9) that replaces the caller's in SetupSendChannel; -1
    // keeps the caller's. The wrapper always asks for VP9, so only tests set it, to carry a
    // VP8 stream through live clients.
    static inline int m_iSendCodecIndexOverride = -1;
    const VideoCodec& GetVP8Codec() const { return m_uVP8Codec; }
    const VideoCodec& GetVP9Codec() const { return m_uVP9Codec; }
    bool IsSignalThreadRunning() const;

    // Copies the iCropWidth x iCropHeight rectangle at (iCropX, iCropY) of a 32-bit source of
    // iSrcWidth x iSrcHeight (rows of iSrcWidth * 4 bytes) to the top-left of the destination.
    // iSrcSize is not needed for 32-bit sources (callers pass 0). A rectangle reaching outside
    // the source is refused (false), as is any negative or zero size.
    static bool CropImage(const uint8_t* sSrc, int iSrcSize, uint8_t* sDst, int iDstStride,
                          int iCropX, int iCropY, int iSrcWidth, int iSrcHeight, int iCropWidth,
                          int iCropHeight);
    // Box-filtered scaling of a 32-bit image.
    static bool ScaleImage(const uint8_t* sSrc, int iSrcStride, int iSrcWidth, int iSrcHeight,
                           uint8_t* sDst, int iDstStride, int iDstWidth, int iDstHeight);
    // Rows iFirstRow to iEndRow of what ScaleImage writes (sDst is the whole destination), the
    // same bytes, so that bands of rows may be scaled side by side. Only for an image made
    // smaller in both directions (false otherwise): libyuv's clipped scaling gives the whole
    // scaling's rows only where no source row is clamped at the bottom edge, which a reduction
    // never reaches.
    static bool ScaleImageRows(const uint8_t* sSrc, int iSrcStride, int iSrcWidth, int iSrcHeight,
                               uint8_t* sDst, int iDstStride, int iDstWidth, int iDstHeight, int iFirstRow,
                               int iEndRow);
    // Writes the frame, upright, as 32-bit pixels with rows of width * 4 bytes; the
    // destination holds width * height * 4 bytes of the upright picture.
    static bool ConvertFromI420(const I420VideoFrame& oFrame, uint8_t* sDst);
    // A decoder's picture (m_sImage an I420VideoFrame) as the front end draws it: 32-bit pixels
    // of the upright size the record gives. Null, with the reason in sWhy, when the record is
    // empty, its size does not match the picture, or the conversion fails.
    static std::unique_ptr<CameraFrame> CameraFrameFromDecoded(const RawVideoFrame& uRaw, const char*& sWhy);

private:
    static std::vector<VideoCodec> DefaultCodecList();
    bool IsChannelKnown(int iChannel) const { return m_mChannels.count(iChannel) != 0; }
    // Logs and refuses before Init, then runs fCall on the signal thread for a known channel.
    bool RunOnChannel(const char* sFunction, int iChannel, bool bLogEnter,
                      const std::function<bool(MyVideoChannel*)>& fCall);

    std::unique_ptr<VideoSignalThread> m_oSignalThread;
    bool m_bInitialized = false;
    VideoCodec m_uVP8Codec;
    VideoCodec m_uVP9Codec;
    VideoCodec m_uREDCodec;
    VideoCodec m_uULPFECCodec;
    MyVideoEngineCallback* m_oCallback = nullptr;
    int m_iNextChannelId = 0;
    std::map<int, std::unique_ptr<MyVideoChannel>> m_mChannels;
    int m_iNextCaptureId = 0;
    std::map<int, std::unique_ptr<MyVideoCapture>> m_mCaptures;
    std::vector<std::shared_ptr<MyVideoRenderer>> m_vRenderers; // MAX_USER slots
};
