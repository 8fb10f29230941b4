#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/video/VideoCodec.h"

class I420VideoFrame;
class MyVideoCapture;
class MyVideoEngineCallback;
class MyVideoRenderer;
class MyWebcamVideoDecoder;
class MyWebcamVideoEncoder;
class RtpVideoReceiver;
class RtpVideoSender;

// One camera stream of the video engine: a send channel (the local camera, encoded with the
// send codec, VP9 or VP8, and sent as RTP on its SSRC) or a receive channel (one remote user's camera, reassembled,
// repaired and decoded, then rendered). The "call" is the stream's bit-rate configuration;
// the "media channel" is the running transport (RTP sender or receiver, encoder or decoder
// and the 10 ms process thread), made by StartChannel and removed by StopChannel.
//
// The engine calls the set-up operations on its signal thread; packets, frames and the
// process thread come on other threads and meet under one lock.
class MyVideoChannel {
public:
    // Bit rates in bit/s; -1 maximum: none.
    struct CallConfig {
        int64_t m_lMinBitRate = 0;
        int64_t m_lStartBitRate = 300000;
        int64_t m_lMaxBitRate = -1;
    };
    struct SendParameters {
        std::vector<VideoCodec> m_vCodecs;
        int m_iMaxBandwidth = -1;
        bool m_bCpuAdaptation = true;
    };
    struct RecvParameters {
        std::vector<VideoCodec> m_vCodecs;
    };

    MyVideoChannel(bool bSend, MyVideoEngineCallback* oCallback);
    virtual ~MyVideoChannel();
    MyVideoChannel(const MyVideoChannel&) = delete;
    MyVideoChannel& operator=(const MyVideoChannel&) = delete;

    bool Init(int iCameraFeedId, uint32_t uSSRC, int iReceiveUserId, const CallConfig& uConfig);
    bool UpdateSendChannel(const CallConfig& uConfig);
    bool UpdateReceiveChannel(int iCameraFeedId, uint32_t uSSRC, int iReceiveUserId);
    bool StartChannel(MyVideoCapture* oCapture);
    bool StopChannel();
    bool Uninitialize();
    bool SetRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer);
    bool SendKeyFrame();
    bool RequestKeyFrame();
    bool ReceivePacket(bool bRTP, const uint8_t* sData, int iLength);
    bool GetSendCodec(VideoCodec* uCodec);
    bool SetSendParameters(const SendParameters& uParameters);

    // Outgoing packets of the transport (the network interface): only our SSRC leaves.
    bool SendPacket(const uint8_t* sData, size_t uSize);
    bool SendRtcp(const uint8_t* sData, size_t uSize);

    // The engine deletes a capture: the channel stops reading from it.
    void ForgetCapture(MyVideoCapture* oCapture);
    void SetChannelId(int iChannel) { m_iChannelId = iChannel; }
    // The stored parameters; the capture thread reads the send codec, so they change under the
    // channel lock.
    void SetSendParameterStore(const SendParameters& u);
    void SetRecvParameterStore(const RecvParameters& u);
    SendParameters GetSendParameterStore();
    RecvParameters GetRecvParameterStore();
    const CallConfig& GetCallConfig() const { return m_uConfig; }

    bool IsSend() const { return m_bSend; }
    bool IsSending() const { return m_bSending; }
    bool HasMediaChannel();
    bool HasCall() const { return m_bHasCall; }
    uint32_t SSRC() const { return m_uSSRC; }
    int CameraFeedId() const { return m_iCameraFeedId; }
    int ReceiveUserId() const { return m_iReceiveUserId; }

    // Transport figures for tests and benchmarks (0 without a media channel).
    int64_t TargetBitRate();
    uint64_t FramesDecoded() const { return m_lFramesDecoded; }
    uint64_t FramesEncoded() const { return m_lFramesEncoded; }
    uint64_t PacketsRecovered();
    uint64_t PacketsResent();

private:
    class Media;
    class Observer;

    bool MakeMediaChannel();
    void DeleteMediaChannel();
    void OnCaptureFrame(const I420VideoFrame& oFrame);
    void ProcessLoop();
    void Sleep(int iMs);

    const bool m_bSend;
    MyVideoEngineCallback* m_oCallback;
    std::atomic<uint32_t> m_uSSRC {0};
    int m_iChannelId = -1;
    std::atomic<int> m_iCameraFeedId {-1};
    std::atomic<int> m_iReceiveUserId {-1};
    std::atomic<bool> m_bSending {false};
    int m_iDelay1 = 100;
    int m_iDelay2 = 100;
    CallConfig m_uConfig;
    bool m_bHasCall = false;
    MyVideoCapture* m_oCapture = nullptr;
    SendParameters m_uSendParameters;
    RecvParameters m_uRecvParameters;

    // Guards m_oMedia, the renderer and the stored send and receive parameters. Never held
    // with m_uProcessLock: the process thread lets go of that one before it takes this one.
    // The send road's leaf locks (the UDP queue, the port map) are taken inside it.
    std::mutex m_uLock;
    std::unique_ptr<Media> m_oMedia;
    std::shared_ptr<MyVideoRenderer> m_oRenderer;
    std::unique_ptr<Observer> m_oObserver;

    std::thread m_oProcessThread;
    // Guards m_bProcessExit (m_uProcessWake waits on it).
    std::mutex m_uProcessLock;
    std::condition_variable m_uProcessWake;
    bool m_bProcessExit = false;

    std::atomic<uint64_t> m_lFramesDecoded {0};
    std::atomic<uint64_t> m_lFramesEncoded {0};
};
