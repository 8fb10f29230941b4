/*
 * Runs one direction of a video stream: captured pictures are scaled, encoded and handed to an RTP
 * sender, or received packets are assembled, decoded and rendered. StartChannel builds the
 * transport and codec objects in Media beside a thread that drives their periodic work, and
 * DeleteMediaChannel takes both down. The capture thread, the process thread and the callers meet
 * at m_uLock. Transport and codec callbacks run inside calls made under that lock, so they must
 * not take it again. The capture's sink lock comes before m_uLock, so the sink is attached and
 * detached without holding m_uLock.
 */
#include "media/video/MyVideoChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libyuv/scale.h>

#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoRenderer.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/RawVideoFrame.h"
#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpClock.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpVideoReceiver.h"
#include "media/rtp/RtpVideoSender.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

namespace {

// ProcessLoop wakes about 100 times a second, which limits how finely the sender and receiver can
// time their periodic work.
constexpr int PROCESS_INTERVAL_MS = 10;
// Largest width or height in pixels that SetSendParameters accepts; 4096 itself passes.
constexpr int MAX_CODEC_SIDE = 4096;

// sWhat is the failing step; the thread's last error number and its text follow it.
void LogError(const char* sFunction, const char* sWhat)
{
    const int iErrorCode = errno;
    LOG_WRITE(sFunction, 2, "%s, iErrorCode = %d, sError = %s", sWhat, iErrorCode, std::strerror(iErrorCode));
}

// Reads a delay in milliseconds. No configuration, no entry or an empty value gives 100. A
// negative number gives 0, and so does text without a leading number, because atoi returns 0 for
// it.
int ReadDelay(const char* sOpen, const char* sClose)
{
    std::string sValue;
    if (g_oMyConfigure == nullptr || !g_oMyConfigure->ReadConfigure(sOpen, sClose, sValue) || sValue.empty())
        return 100;
    const int iValue = std::atoi(sValue.c_str());
    return iValue < 0 ? 0 : iValue;
}

// The parameter is in kbit/s, the result and lDefault in bit/s: a stored 300 gives 300000, while
// an absent, zero or negative one gives lDefault unscaled. The cast comes before the
// multiplication so that the product is formed in 64 bits.
int64_t KbpsParam(const VideoCodec& uCodec, const char* sName, int64_t lDefault)
{
    auto it = uCodec.m_mParams.find(sName);
    return it == uCodec.m_mParams.end() || it->second <= 0 ? lDefault : int64_t(it->second) * 1000;
}

} // namespace

// The running transport of a channel.
class MyVideoChannel::Media {
public:
    // StartChannel sets either the sender and encoder or the receiver, depending on m_bSend, so
    // users of Media test the pointer they need.
    std::unique_ptr<RtpVideoSender> m_oSender;
    std::unique_ptr<RtpVideoReceiver> m_oReceiver;
    std::unique_ptr<MyWebcamVideoEncoder> m_oEncoder;
    // Made when the first frame has been assembled, since only the frame tells the codec, and
    // dropped when the codec changes or a decode fails.
    std::unique_ptr<MyWebcamVideoDecoder> m_oDecoder;
    // The rate the encoder last accepted, in kbit/s; OnCaptureFrame compares each new rate with
    // it.
    uint32_t m_uEncoderKbps = 0;
    I420VideoFrame m_oScaled;
    // Size after rotation and RTP time of the picture being encoded. OnCaptureFrame sets them
    // before Encode, and EncodedFrame reads them during that call because its own arguments do not
    // carry them.
    int m_iFrameWidth = 0;
    int m_iFrameHeight = 0;
    uint32_t m_uTimeStamp = 0;
};

// What the channel's own encoder and decoder report: encoded frames go into the RTP sender,
// decoded pictures to the renderer.
class MyVideoChannel::Observer : public MyVideoEngineCallback {
public:
    explicit Observer(MyVideoChannel* oChannel) : m_oChannel(oChannel) {}
    // Packets leave through the callbacks given to the RTP sender and receiver, so this one and
    // SendRTCP only report the whole length as taken.
    int SendPacket(int, const uint8_t*, int iLength) override { return iLength; }
    int SendRTCP(int, const uint8_t*, int iLength, int, int) override { return iLength; }
    void TraceText(const char* sText) override
    {
        if (m_oChannel->m_oCallback != nullptr)
            m_oChannel->m_oCallback->TraceText(sText);
    }
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override { return false; }
    // Runs inside the encoder's Encode, under the channel lock.
    bool EncodedFrame(int, const uint8_t* sData, int iLength, bool bKeyFrame, bool, int) override
    {
        Media* oMedia = m_oChannel->m_oMedia.get();
        if (oMedia == nullptr || !oMedia->m_oSender || sData == nullptr || iLength <= 0)
            return true;
        ++m_oChannel->m_lFramesEncoded;
        oMedia->m_oSender->SendFrame(sData, size_t(iLength), bKeyFrame, oMedia->m_uTimeStamp, oMedia->m_iFrameWidth,
                                     oMedia->m_iFrameHeight);
        if (m_oChannel->m_oCallback != nullptr)
            m_oChannel->m_oCallback->EncodedFrame(ClientBase::m_iUserId, sData, iLength, bKeyFrame, true,
                                                  m_oChannel->m_iChannelId);
        return true;
    }
    // Runs inside the decoder's Decode, under the channel lock; the decoder keeps its frame.
    bool DecodedImageCallback(RawVideoFrame* uRawVideoFrame) override
    {
        if (uRawVideoFrame == nullptr || uRawVideoFrame->m_sImage == nullptr)
            return false;
        ++m_oChannel->m_lFramesDecoded;
        // m_sImage points to a whole I420VideoFrame, not to pixel bytes; OnCaptureFrame fills the
        // field the same way for the encoder.
        const I420VideoFrame& oFrame = *static_cast<const I420VideoFrame*>(uRawVideoFrame->m_sImage);
        if (m_oChannel->m_oRenderer) {
            m_oChannel->m_oRenderer->SetSize(oFrame.Width(), oFrame.Height(), 0);
            m_oChannel->m_oRenderer->RenderFrame(oFrame);
        }
        return false;
    }

private:
    MyVideoChannel* m_oChannel;
};

MyVideoChannel::MyVideoChannel(bool bSend, MyVideoEngineCallback* oCallback)
    : m_bSend(bSend), m_oCallback(oCallback), m_oObserver(std::make_unique<Observer>(this))
{
    // Read once per channel, so a later change of the configuration reaches only channels made
    // after it.
    m_iDelay1 = ReadDelay("<__VIDEO_CHANNEL_DELAY1__>", "</__VIDEO_CHANNEL_DELAY1__>");
    m_iDelay2 = ReadDelay("<__VIDEO_CHANNEL_DELAY2__>", "</__VIDEO_CHANNEL_DELAY2__>");
}

MyVideoChannel::~MyVideoChannel()
{
    // The sink and the process thread both call into this object through a captured pointer, so
    // both have to be gone before its members are.
    Uninitialize();
}

void MyVideoChannel::Sleep(int iMs)
{
    if (iMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}

void MyVideoChannel::SetSendParameterStore(const SendParameters& u)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_uSendParameters = u;
}

void MyVideoChannel::SetRecvParameterStore(const RecvParameters& u)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_uRecvParameters = u;
}

MyVideoChannel::SendParameters MyVideoChannel::GetSendParameterStore()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_uSendParameters;
}

MyVideoChannel::RecvParameters MyVideoChannel::GetRecvParameterStore()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_uRecvParameters;
}

bool MyVideoChannel::HasMediaChannel()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_oMedia != nullptr;
}

// Stores the ids and rates for a later StartChannel and creates no media itself. If the channel
// already has a call, the rates also go to a running sender.
bool MyVideoChannel::Init(int iCameraFeedId, uint32_t uSSRC, int iReceiveUserId, const CallConfig& uConfig)
{
    m_iCameraFeedId = iCameraFeedId;
    m_uSSRC = uSSRC;
    m_iReceiveUserId = iReceiveUserId;
    m_uConfig = uConfig;
    if (m_bHasCall) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        if (m_oMedia && m_oMedia->m_oSender)
            m_oMedia->m_oSender->SetBitRateLimits(uConfig.m_lMinBitRate, uConfig.m_lStartBitRate, uConfig.m_lMaxBitRate);
        return true;
    }
    m_bHasCall = true;
    return true;
}

bool MyVideoChannel::UpdateSendChannel(const CallConfig& uConfig)
{
    // Init or StartChannel must have come first; StopChannel and Uninitialize clear the flag
    // again.
    if (!m_bHasCall) {
        LogError("MyVideoChannel::UpdateSendChannel", "m_oCall.reset() failed");
        return false;
    }
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (!m_oMedia) {
        // Set up but not started yet: the new rates are what the start will use.
        m_uConfig = uConfig;
        return true;
    }
    if (m_oMedia->m_oSender)
        m_oMedia->m_oSender->SetBitRateLimits(uConfig.m_lMinBitRate, uConfig.m_lStartBitRate, uConfig.m_lMaxBitRate);
    if (m_bSend && m_oMedia->m_oEncoder)
        m_oMedia->m_oEncoder->RequestKeyFrame();
    return true;
}

// Media starts out empty and the process thread starts with it. StartChannel adds the sender or
// receiver afterwards, which is why ProcessLoop tests each pointer.
bool MyVideoChannel::MakeMediaChannel()
{
    // Ends an earlier run first: assigning a new thread to m_oProcessThread while it is still
    // joinable would terminate the process.
    DeleteMediaChannel();
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_oMedia = std::make_unique<Media>();
    }
    {
        std::lock_guard<std::mutex> uGuard(m_uProcessLock);
        // Left true by an earlier DeleteMediaChannel; the new thread would end at once if it were
        // not cleared before the start.
        m_bProcessExit = false;
    }
    m_oProcessThread = std::thread([this] { ProcessLoop(); });
    return true;
}

void MyVideoChannel::DeleteMediaChannel()
{
    // Done before m_uLock is taken. DetachSink waits for the sink lock, which the capture thread
    // holds while OnCaptureFrame waits for m_uLock; holding m_uLock here could leave both threads
    // waiting for each other.
    if (m_oCapture != nullptr)
        m_oCapture->DetachSink(this);
    if (m_oProcessThread.joinable()) {
        {
            std::lock_guard<std::mutex> uGuard(m_uProcessLock);
            // Set under m_uProcessLock so that the wake-up cannot fall between ProcessLoop's test
            // of the flag and its wait.
            m_bProcessExit = true;
        }
        m_uProcessWake.notify_all();
        // m_uLock must not be held here either: the thread may be waiting for it before it can see
        // the flag.
        m_oProcessThread.join();
    }
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_oMedia.reset();
    m_bSending = false;
}

void MyVideoChannel::ProcessLoop()
{
    std::unique_lock<std::mutex> uWait(m_uProcessLock);
    while (!m_bProcessExit) {
        // There is no predicate: a spurious wake-up merely runs Process a little early.
        m_uProcessWake.wait_for(uWait, std::chrono::milliseconds(PROCESS_INTERVAL_MS));
        if (m_bProcessExit)
            break;
        // Released during the work so that DeleteMediaChannel can set the exit flag meanwhile, and
        // so that the two locks are not held together.
        uWait.unlock();
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            if (m_oMedia && m_oMedia->m_oSender)
                m_oMedia->m_oSender->Process();
            if (m_oMedia && m_oMedia->m_oReceiver)
                m_oMedia->m_oReceiver->Process();
        }
        uWait.lock();
    }
}

// Blocks through both configured delays and another 10 ms, which with the defaults is 100 + 100 +
// 10 = 210 ms. Calling it on a running channel replaces the media. Sending needs a stored VP8 or
// VP9 codec, receiving a codec list that is not empty.
bool MyVideoChannel::StartChannel(MyVideoCapture* oCapture)
{
    LOG_WRITE("MyVideoChannel::StartChannel", 0, "enter");
    m_bHasCall = true;
    Sleep(m_iDelay1);
    LOG_WRITE("MyVideoChannel::StartChannel", 0, "before m_oVideoChannel.reset()");
    MakeMediaChannel();
    Sleep(m_iDelay2);

    if (m_bSend) {
        m_bSending = false;
        LOG_WRITE("MyVideoChannel::StartChannel", 0, "before m_oVideoChannel->SetSendParameters");
        // A copy, so uCodec below stays valid if another thread changes the stored parameters.
        // Only the first entry is used.
        const std::vector<VideoCodec> vCodecs = GetSendParameterStore().m_vCodecs;
        if (vCodecs.empty() || vCodecs[0].IsEmpty() ||
            (vCodecs[0].m_iPayloadType != RtpVideoSender::VP8_PAYLOAD_TYPE &&
             vCodecs[0].m_iPayloadType != RtpVideoSender::VP9_PAYLOAD_TYPE)) {
            LogError("MyVideoChannel::StartChannel",
                     "m_oVideoChannel.SetSendParameters() failed");
            return false;
        }
        const VideoCodec& uCodec = vCodecs[0];
        LOG_WRITE("MyVideoChannel::StartChannel", 0, "before m_oVideoChannel->AddSendStream");
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            RtpVideoSender::Config uConfig;
            uConfig.m_uSSRC = m_uSSRC;
            // The stream carries what its send codec names, under that codec's payload type.
            const bool bVP8 = uCodec.m_iPayloadType == RtpVideoSender::VP8_PAYLOAD_TYPE;
            uConfig.m_iCodecIndex = bVP8 ? VideoPacketizer::CODEC_VP8 : VideoPacketizer::CODEC_VP9;
            // A rate among the codec's parameters wins over the call's. With x-google-max-bitrate
            // at 1500 the maximum is 1500000 bit/s; without it m_uConfig.m_lMaxBitRate applies.
            uConfig.m_lMinBitRate = KbpsParam(uCodec, "x-google-min-bitrate", m_uConfig.m_lMinBitRate);
            uConfig.m_lStartBitRate = KbpsParam(uCodec, "x-google-start-bitrate", m_uConfig.m_lStartBitRate);
            uConfig.m_lMaxBitRate = KbpsParam(uCodec, "x-google-max-bitrate", m_uConfig.m_lMaxBitRate);
            m_oMedia->m_oSender = std::make_unique<RtpVideoSender>(
                uConfig, RtpClock::System(), [this](const uint8_t* p, size_t n) { SendPacket(p, n); },
                [this](const uint8_t* p, size_t n) { SendRtcp(p, n); },
                [this] {
                    // Uses the encoder directly instead of calling SendKeyFrame: the sender is
                    // called with m_uLock held, and SendKeyFrame would try to lock it a second
                    // time.
                    if (m_oMedia && m_oMedia->m_oEncoder)
                        m_oMedia->m_oEncoder->RequestKeyFrame();
                });
            m_oMedia->m_oSender->SetBitRateLimits(uConfig.m_lMinBitRate, uConfig.m_lStartBitRate, uConfig.m_lMaxBitRate);
            m_oMedia->m_oEncoder = std::make_unique<MyWebcamVideoEncoder>(
                true, ClientBase::m_iUserId, m_oObserver.get(),
                bVP8 ? MyWebcamVideoEncoder::CODEC_VP8 : MyWebcamVideoEncoder::CODEC_VP9);
        }
        LOG_WRITE("MyVideoChannel::StartChannel", 0, "after m_oVideoChannel->AddSendStream");
        Sleep(10);
        // A null argument keeps the capture of the previous start, so a restart need not name it
        // again.
        if (oCapture != nullptr)
            m_oCapture = oCapture;
        // False at the end means only that no capture is attached; the sender and encoder exist
        // either way.
        bool bResult = false;
        if (m_oCapture != nullptr) {
            // m_uLock is released by now, as the lock order demands. Pictures may arrive from here
            // on, and OnCaptureFrame drops them until m_bSending is set.
            m_oCapture->AttachSink(this, [this](const I420VideoFrame& oFrame) { OnCaptureFrame(oFrame); });
            bResult = true;
        } else {
            LOG_WRITE("MyVideoChannel::StartChannel", 2, "SetCapturer() failed.");
        }
        LOG_WRITE("MyVideoChannel::StartChannel", 0, "before m_oVideoChannel->SetSend");
        m_bSending = true;
        SendKeyFrame();
        LOG_WRITE("MyVideoChannel::StartChannel", 0, "leave");
        return bResult;
    }

    if (GetRecvParameterStore().m_vCodecs.empty()) {
        LogError("MyVideoChannel::StartChannel", "m_oVideoChannel.SetRecvParameters() failed");
        return false;
    }
    bool bResult = true;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        RtpVideoReceiver::Config uConfig;
        uConfig.m_uRemoteSSRC = m_uSSRC;
        // Our reports carry the stream's own SSRC: that is how the sender's side picks out
        // the reports about its stream.
        uConfig.m_uLocalSSRC = m_uSSRC;
        // Without a start rate in the call's configuration the receiver begins at 300 kbit/s.
        uConfig.m_lStartBitRate = m_uConfig.m_lStartBitRate > 0 ? m_uConfig.m_lStartBitRate : 300000;
        m_oMedia->m_oReceiver = std::make_unique<RtpVideoReceiver>(
            uConfig, RtpClock::System(),
            [this](const VideoFrameAssembler::Frame& uFrame) {
                // Runs inside the receiver's calls, with m_uLock already held. The callback gets
                // the encoded frame before the codec check, so it also sees frames that are not
                // decoded here.
                Media* oMedia = m_oMedia.get();
                if (m_oCallback != nullptr)
                    m_oCallback->EncodedFrame(m_iReceiveUserId, uFrame.m_vData.data(), int(uFrame.m_vData.size()),
                                              uFrame.m_bKeyFrame, true, m_iChannelId);
                if (uFrame.m_iCodec != VideoFrameAssembler::CODEC_VP8 && uFrame.m_iCodec != VideoFrameAssembler::CODEC_VP9) {
                    LOG_WRITE("MyVideoChannel::ReceivePacket", 1, "frame of codec %d dropped", uFrame.m_iCodec);
                    return;
                }
                const int iCodec = uFrame.m_iCodec == VideoFrameAssembler::CODEC_VP8 ? MyWebcamVideoDecoder::CODEC_VP8
                                                                                     : MyWebcamVideoDecoder::CODEC_VP9;
                // A sender that changed its codec starts over with a key frame of the new one.
                if (oMedia->m_oDecoder && oMedia->m_oDecoder->GetVideoCodec() != iCodec)
                    oMedia->m_oDecoder.reset();
                if (!oMedia->m_oDecoder)
                    oMedia->m_oDecoder =
                        std::make_unique<MyWebcamVideoDecoder>(m_iReceiveUserId, m_oObserver.get(), iCodec);
                if (!oMedia->m_oDecoder->Decode(uFrame.m_vData.data(), int(uFrame.m_vData.size()), uFrame.m_bKeyFrame)) {
                    // A new decoder waits for the key frame the request brings.
                    oMedia->m_oDecoder.reset();
                    oMedia->m_oReceiver->RequestKeyFrame();
                }
            },
            [this](const uint8_t* p, size_t n) { SendRtcp(p, n); });
        // With an SSRC of 0 the receiver is still built, but the start returns false.
        bResult = m_uSSRC != 0;
    }
    LOG_WRITE("MyVideoChannel::StartChannel", 0, "after m_oVideoChannel->AddRecvStream");
    Sleep(10);
    // The stream may already be running, and a decoder cannot begin with a frame that builds on
    // earlier ones.
    RequestKeyFrame();
    LOG_WRITE("MyVideoChannel::StartChannel", 0, "leave");
    return bResult;
}

// Blocks for three times m_iDelay1, by default 300 ms, and 10 ms more on a send channel. A second
// stop finds no media and returns false. Stored parameters, renderer and capture pointer are kept
// for the next start.
bool MyVideoChannel::StopChannel()
{
    LOG_WRITE("MyVideoChannel::StopChannel", 0, "enter");
    if (!HasMediaChannel()) {
        LogError("MyVideoChannel::StopChannel", "m_oVideoChannel.get() failed");
        return false;
    }
    if (m_bSend) {
        // Cleared first, so that pictures arriving during the delays are dropped instead of
        // encoded.
        m_bSending = false;
        LOG_WRITE("MyVideoChannel::StopChannel", 0, "after m_oVideoChannel->SetSend");
        Sleep(10);
    }
    Sleep(m_iDelay1);
    DeleteMediaChannel();
    Sleep(m_iDelay1);
    m_bHasCall = false;
    Sleep(m_iDelay1);
    LOG_WRITE("MyVideoChannel::StopChannel", 0, "leave");
    return true;
}

// To be called before the capture is destroyed: the channel keeps a plain pointer, which
// DeleteMediaChannel would use again. Any capture other than the attached one is ignored.
void MyVideoChannel::ForgetCapture(MyVideoCapture* oCapture)
{
    if (oCapture == nullptr || oCapture != m_oCapture)
        return;
    oCapture->DetachSink(this);
    m_oCapture = nullptr;
}

// Unlike StopChannel this sleeps through no delays and accepts a channel without media, so it can
// be repeated and serves the destructor.
bool MyVideoChannel::Uninitialize()
{
    DeleteMediaChannel();
    m_bHasCall = false;
    return true;
}

// Moves a running channel to another stream by a full restart, which with the default delays
// blocks for 100 ms here and 210 ms in StartChannel. Without media it returns false and the old
// ids stay.
bool MyVideoChannel::UpdateReceiveChannel(int iCameraFeedId, uint32_t uSSRC, int iReceiveUserId)
{
    LOG_WRITE("MyVideoChannel::UpdateReceiveChannel", 0, "enter");
    if (!HasMediaChannel()) {
        LogError("MyVideoChannel::UpdateReceiveChannel", "m_oVideoChannel.get() failed");
        return false;
    }
    LOG_WRITE("MyVideoChannel::UpdateReceiveChannel", 0, "before m_oVideoChannel.reset()");
    // The old media goes before the ids change, because its callbacks read them: SendRtcp compares
    // with m_uSSRC, and the frame callback passes on m_iReceiveUserId.
    DeleteMediaChannel();
    Sleep(m_iDelay1);
    m_iCameraFeedId = iCameraFeedId;
    m_uSSRC = uSSRC;
    m_iReceiveUserId = iReceiveUserId;
    LOG_WRITE("MyVideoChannel::UpdateReceiveChannel", 0, "before m_oVideoChannel->SetRecvParameters()");
    LOG_WRITE("MyVideoChannel::UpdateReceiveChannel", 0, "before m_oVideoChannel->AddRecvStream()");
    const bool bResult = StartChannel(nullptr);
    LOG_WRITE("MyVideoChannel::UpdateReceiveChannel", 0, "leave");
    return bResult;
}

bool MyVideoChannel::SetRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    // Stored before the test, so a renderer set on an idle channel returns false here and is still
    // used after the next start. A null pointer turns rendering off.
    m_oRenderer = oRenderer;
    if (!m_oMedia) {
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoChannel::SetRenderer", 2, "m_oVideoChannel.SetRenderer() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    return true;
}

// True whenever media exists, even on a receive channel, where there is no encoder to ask.
// RequestKeyFrame treats a missing receiver the same way.
bool MyVideoChannel::SendKeyFrame()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (!m_oMedia) {
        LogError("MyVideoChannel::SendKeyFrame", "m_oVideoChannel.get() failed");
        return false;
    }
    if (m_oMedia->m_oEncoder)
        m_oMedia->m_oEncoder->RequestKeyFrame();
    return true;
}

bool MyVideoChannel::RequestKeyFrame()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (!m_oMedia) {
        LogError("MyVideoChannel::RequestKeyFrame", "m_oVideoChannel.get() failed");
        return false;
    }
    if (m_oMedia->m_oReceiver)
        m_oMedia->m_oReceiver->RequestKeyFrame();
    return true;
}

bool MyVideoChannel::ReceivePacket(bool bRTP, const uint8_t* sData, int iLength)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (!m_oMedia) {
        LogError("MyVideoChannel::ReceivePacket", "m_oVideoChannel.get() failed");
        return false;
    }
    if (sData == nullptr || iLength <= 0)
        return false;
    // RTP is taken only by a channel with a receiver, so a send channel returns false for it. RTCP
    // goes to whichever side exists.
    if (bRTP)
        return m_oMedia->m_oReceiver && m_oMedia->m_oReceiver->ReceiveRtp(sData, size_t(iLength));
    if (m_oMedia->m_oSender)
        return m_oMedia->m_oSender->ReceiveRtcp(sData, size_t(iLength));
    return m_oMedia->m_oReceiver && m_oMedia->m_oReceiver->ReceiveRtcp(sData, size_t(iLength));
}

// The stored send codec answers also before the channel runs, so that the codec can be
// re-oriented before the first start.
bool MyVideoChannel::GetSendCodec(VideoCodec* uCodec)
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    if (uCodec == nullptr || !m_bSend || m_uSendParameters.m_vCodecs.empty() || m_uSendParameters.m_vCodecs[0].IsEmpty()) {
        LogError("MyVideoChannel::GetSendCodec", "m_oVideoChannel.get() failed");
        return false;
    }
    *uCodec = m_uSendParameters.m_vCodecs[0];
    return true;
}

// Refuses sides outside 1 to 4096 and then leaves the old parameters in place;
// SetSendParameterStore stores without these checks. The payload type is read only in
// StartChannel, so another codec takes effect at the next start.
bool MyVideoChannel::SetSendParameters(const SendParameters& uParameters)
{
    if (uParameters.m_vCodecs.empty() || uParameters.m_vCodecs[0].IsEmpty() ||
        uParameters.m_vCodecs[0].m_iWidth <= 0 || uParameters.m_vCodecs[0].m_iHeight <= 0 ||
        uParameters.m_vCodecs[0].m_iWidth > MAX_CODEC_SIDE || uParameters.m_vCodecs[0].m_iHeight > MAX_CODEC_SIDE) {
        LogError("MyVideoChannel::SetSendParameters",
                 "m_oVideoChannel->SetSendParameters() failed");
        return false;
    }
    {
        // The lock ends with this block because HasMediaChannel and SendKeyFrame take it
        // themselves.
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_uSendParameters = uParameters;
    }
    // A running stream picks the new size up with its next frame, starting with a key frame.
    if (HasMediaChannel())
        SendKeyFrame();
    return true;
}

bool MyVideoChannel::SendPacket(const uint8_t* sData, size_t uSize)
{
    uint32_t uSSRC = 0;
    // Only packets with the channel's own SSRC go out; others, and those whose SSRC cannot be
    // read, are dropped while the result stays true.
    if (m_oCallback != nullptr && RtpPacket::PeekSSRC(sData, uSize, uSSRC) && uSSRC == m_uSSRC)
        m_oCallback->SendPacket(m_iCameraFeedId, sData, int(uSize));
    return true;
}

// Called from inside the transport, under the channel lock.
bool MyVideoChannel::SendRtcp(const uint8_t* sData, size_t uSize)
{
    uint32_t uSSRC = 0;
    if (m_oCallback == nullptr || !RtcpPacket::PeekSenderSSRC(sData, uSize, uSSRC) || uSSRC != m_uSSRC)
        return true;
    // -1 means no value, which is what a send channel passes for both since it has no receiver. A
    // bandwidth too large for an int is capped: 3000000000 becomes 2147483647.
    int iLoss = -1;
    int iBandwidth = -1;
    if (m_oMedia && m_oMedia->m_oReceiver) {
        iLoss = m_oMedia->m_oReceiver->LossValue();
        const int64_t lBandwidth = m_oMedia->m_oReceiver->AvailableBandwidth();
        iBandwidth = lBandwidth < 0 ? -1 : int(std::min<int64_t>(lBandwidth, INT_MAX));
    }
    m_oCallback->SendRTCP(m_iCameraFeedId, sData, int(uSize), iLoss, iBandwidth);
    return true;
}

void MyVideoChannel::OnCaptureFrame(const I420VideoFrame& oFrame)
{
    // Tested before locking, so the capture thread does not wait for a channel that is not
    // sending.
    if (!m_bSending)
        return;
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Media* oMedia = m_oMedia.get();
    if (oMedia == nullptr || !oMedia->m_oSender || !oMedia->m_oEncoder)
        return;
    const I420VideoFrame* pInput = &oFrame;
    // The camera's picture is brought to the send codec's size (upright pictures only; a
    // turned one keeps its size, the encoder turns it).
    if (!m_uSendParameters.m_vCodecs.empty() && oFrame.m_iRotation == 0) {
        const VideoCodec& uCodec = m_uSendParameters.m_vCodecs[0];
        if (uCodec.m_iWidth > 0 && uCodec.m_iHeight > 0 &&
            (uCodec.m_iWidth != oFrame.Width() || uCodec.m_iHeight != oFrame.Height())) {
            // The buffer is kept from picture to picture and allocated again only when the target
            // size changes.
            if (oMedia->m_oScaled.Width() != uCodec.m_iWidth || oMedia->m_oScaled.Height() != uCodec.m_iHeight)
                oMedia->m_oScaled.Allocate(uCodec.m_iWidth, uCodec.m_iHeight);
            libyuv::I420Scale(oFrame.DataY(), oFrame.StrideY(), oFrame.DataU(), oFrame.StrideU(), oFrame.DataV(),
                              oFrame.StrideV(), oFrame.Width(), oFrame.Height(), oMedia->m_oScaled.DataY(),
                              oMedia->m_oScaled.StrideY(), oMedia->m_oScaled.DataU(), oMedia->m_oScaled.StrideU(),
                              oMedia->m_oScaled.DataV(), oMedia->m_oScaled.StrideV(), uCodec.m_iWidth,
                              uCodec.m_iHeight, libyuv::kFilterBilinear);
            // I420Scale fills only the pixels, so the capture time is copied separately.
            oMedia->m_oScaled.m_lTimeStamp = oFrame.m_lTimeStamp;
            pInput = &oMedia->m_oScaled;
        }
    }
    // A quarter turn swaps the sides: 640x480 turned by 90 is announced as 480x640, while 0 and
    // 180 keep the size.
    const bool bSwap = pInput->m_iRotation == 90 || pInput->m_iRotation == 270;
    oMedia->m_iFrameWidth = bSwap ? pInput->Height() : pInput->Width();
    oMedia->m_iFrameHeight = bSwap ? pInput->Width() : pInput->Height();
    // RTP video counts 90 ticks per millisecond, so pictures 40 ms apart differ by 3600. The cast
    // keeps the low 32 bits; the value wraps about every 13 hours, as RTP timestamps may.
    oMedia->m_uTimeStamp = static_cast<uint32_t>(RtpClock::System()->NowMs() * 90);

    // The encoder follows the transport's rate (REMB, loss) whenever it moved by a tenth.
    const int64_t lRate = oMedia->m_oSender->EncoderBitRate();
    // Never below 10 kbit/s: a rate of 4000 bit/s would give 4 and is raised to 10.
    const uint32_t uKbps = static_cast<uint32_t>(std::max<int64_t>(lRate / 1000, 10));
    if (!oMedia->m_oEncoder->IsInitialized()) {
        const int iFrameRate = m_uSendParameters.m_vCodecs.empty() || m_uSendParameters.m_vCodecs[0].m_iFrameRate <= 0
                                   ? MyWebcamVideoEncoder::DEFAULT_FRAME_RATE
                                   : m_uSendParameters.m_vCodecs[0].m_iFrameRate;
        // The frame rate is passed in eight bits, so 300 is limited to 255 instead of wrapping to
        // 44. If InitEncode fails this picture is lost and the next one tries again.
        if (!oMedia->m_oEncoder->InitEncode(oMedia->m_iFrameWidth, oMedia->m_iFrameHeight,
                                            static_cast<uint8_t>(std::min(iFrameRate, 255)), uKbps,
                                            MyWebcamVideoEncoder::DEFAULT_MAX_PAYLOAD_SIZE))
            return;
        oMedia->m_uEncoderKbps = uKbps;
    } else if (uKbps * 10 < oMedia->m_uEncoderKbps * 9 || uKbps * 10 > oMedia->m_uEncoderKbps * 11) {
        // With the encoder at 500 kbit/s, anything from 450 to 550 changes nothing; 449 (4490 <
        // 4500) and 551 (5510 > 5500) set a new rate. If SetRates fails the old value stays, so
        // the next picture compares against it again.
        if (oMedia->m_oEncoder->SetRates(uKbps))
            oMedia->m_uEncoderKbps = uKbps;
    }
    RawVideoFrame uRecord;
    uRecord.m_hUserId = static_cast<uint16_t>(ClientBase::m_iUserId);
    uRecord.m_hWidth = static_cast<uint16_t>(oMedia->m_iFrameWidth);
    uRecord.m_hHeight = static_cast<uint16_t>(oMedia->m_iFrameHeight);
    // The field takes a pointer that is not const, hence the cast. It refers to the capture's
    // frame or to m_oScaled, and both are overwritten by later pictures.
    uRecord.m_sImage = const_cast<I420VideoFrame*>(pInput);
    oMedia->m_oEncoder->Encode(&uRecord);
}

// In bit/s as the sender reports it; 0 on a receive channel and whenever there is no media.
int64_t MyVideoChannel::TargetBitRate()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_oMedia && m_oMedia->m_oSender ? m_oMedia->m_oSender->TargetBitRate() : 0;
}

// Asked of the receiver, so it is 0 on a send channel, before a start and after a stop.
uint64_t MyVideoChannel::PacketsRecovered()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_oMedia && m_oMedia->m_oReceiver ? m_oMedia->m_oReceiver->PacketsRecovered() : 0;
}

// The sender's counterpart, 0 on a receive channel.
uint64_t MyVideoChannel::PacketsResent()
{
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_oMedia && m_oMedia->m_oSender ? m_oMedia->m_oSender->PacketsResent() : 0;
}
