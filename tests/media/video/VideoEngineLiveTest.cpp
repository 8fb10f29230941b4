/*
 * Runs the video engine end to end without a real network: one engine captures a generated clip,
 * encodes it and hands RTP packets to a callback, a relay thread carries them to a second engine,
 * and that engine's RTCP reports travel back the same way. The clip is one still picture, so any
 * decoded frame can be measured against it whatever its place in the stream. Callbacks run on
 * other threads than the test body, which is why their results sit in atomics or behind a mutex.
 * Receiver and relay must be ready before sending starts, and the relay must stop before the
 * channels it feeds are deleted. The remaining tests drive a single engine through repeated,
 * refused and failing operations, and drive the two camera sources directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoChannel.h"
#include "media/video/MyVideoEngine.h"
#include "media/RawVideoFrame.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpVideoSender.h"
#include "media/video/V4l2Camera.h"
#include "media/video/VideoCodecSetting.h"
#include "media/video/Y4mFileCamera.h"
#include "platform/PlatformPaths.h"

namespace {

// 320 x 180 gives 57600 luma bytes and two chroma planes of 160 x 90, 86400 bytes per picture.
constexpr int CLIP_WIDTH = 320;
constexpr int CLIP_HEIGHT = 180;
constexpr int FEED = 3;
// Both ends are set up with this value. Seen as the bytes 12 34 ab cd in network order, it is also
// the tail of the hand-made packet further down.
constexpr uint32_t SSRC = 0x1234abcd;
constexpr int SENDER_USER = 7;

// A still, textured picture: every decoded frame can be held against it.
std::vector<uint8_t> MakePicture(int iWidth, int iHeight)
{
    // The planes lie back to back without padding: luma, then two chroma planes of equal size.
    // Chroma dimensions round up, so an odd width of 5 still gets 3 chroma columns.
    const size_t uLuma = size_t(iWidth) * iHeight;
    const size_t uChroma = size_t((iWidth + 1) / 2) * ((iHeight + 1) / 2);
    std::vector<uint8_t> v(uLuma + 2 * uChroma);
    // A diagonal ramp plus a 16-pixel checkerboard gives both smooth areas and hard edges. The
    // largest value is 40 + 159 + 30 = 229, so the cast to a byte never wraps.
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            v[size_t(y) * iWidth + x] = uint8_t(40 + (x * 3 + y * 2) % 160 + ((x / 16 + y / 16) % 2) * 30);
    // The two planes run in opposite directions, 100 to 139 upwards and 150 down to 121, so they
    // differ from each other and stay within a byte.
    for (size_t i = 0; i < uChroma; ++i) {
        v[uLuma + i] = uint8_t(100 + i % 40);
        v[uLuma + uChroma + i] = uint8_t(150 - i % 30);
    }
    return v;
}

// Peak signal-to-noise ratio in dB over the luma plane; higher means closer. The picture is
// indexed with the frame's own width, so both must have the same dimensions for the pixels to line
// up.
double LumaPsnr(const I420VideoFrame& oFrame, const std::vector<uint8_t>& vPicture)
{
    double dSum = 0;
    for (int y = 0; y < oFrame.Height(); ++y)
        for (int x = 0; x < oFrame.Width(); ++x) {
            // The decoded frame may have padded rows, hence its stride; the reference is tightly
            // packed, hence the plain width.
            const double d = double(oFrame.DataY()[y * oFrame.StrideY() + x]) - vPicture[size_t(y) * oFrame.Width() + x];
            dSum += d * d;
        }
    const double dMse = dSum / (double(oFrame.Width()) * oFrame.Height());
    // Identical pictures have an error of 0, which would divide by zero, so they score a fixed 99.
    // An average squared error of 100, about 10 levels per pixel, gives 10 * log10(650.25),
    // roughly 28.1 dB.
    return dMse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / dMse);
}

// The network between the two engines: one thread carries packets both ways (the engines'
// callbacks only queue, so no engine thread ever waits on the other engine). Every n-th RTP
// packet towards the receiver is lost; a rate cap, when set, holds packets as a slow link does.
class Relay {
public:
    // Both targets are read by the relay thread without the lock, so they have to be set before
    // Start.
    std::function<void(const std::vector<uint8_t>&)> m_fToReceiver;
    std::function<void(const std::vector<uint8_t>&)> m_fToSender;
    // 0 switches the loss off, and 0 in the cap below means an unlimited link.
    std::atomic<int> m_iDropEvery {0};
    std::atomic<int64_t> m_lCapBitsPerSecond {0};
    std::atomic<uint64_t> m_lDropped {0};

    void Start() { m_oThread = std::thread([this] { Run(); }); }
    // Once this returns the thread is joined and neither target is called again. Packets still
    // queued are discarded, and a packet being held or delivered is finished first. The exit flag
    // is not reset, so a relay runs once.
    void Stop()
    {
        {
            // The flag is set under the lock because Run tests it under the same lock; a plain
            // bool is enough that way.
            std::lock_guard<std::mutex> g(m_uLock);
            m_bExit = true;
        }
        m_uWake.notify_all();
        if (m_oThread.joinable())
            m_oThread.join();
    }
    // Called from engine threads. It copies the bytes, because the caller's buffer need not
    // outlive the call, and returns without waiting for delivery.
    void Push(bool bToReceiver, const uint8_t* p, int n)
    {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            // The counter moves only for packets towards the receiver while loss is on. With 12,
            // packets 12, 24, 36 and so on vanish; reports going back are not dropped and do not
            // disturb the count.
            if (bToReceiver && m_iDropEvery > 0 && ++m_iCount % m_iDropEvery == 0) {
                ++m_lDropped;
                return;
            }
            m_dq.push_back({bToReceiver, std::vector<uint8_t>(p, p + n)});
        }
        m_uWake.notify_one();
    }

private:
    void Run()
    {
        // The moment the simulated link has finished sending its previous packet.
        auto tFree = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> l(m_uLock);
        while (!m_bExit) {
            if (m_dq.empty()) {
                // The wait gives up the lock so Push can get in. Waking early or by timeout is
                // harmless, since the loop tests the exit flag and the queue again.
                m_uWake.wait_for(l, std::chrono::milliseconds(20));
                continue;
            }
            // The item is moved out and the lock released before any sleep or callback; otherwise
            // Push would block engine threads for as long as a packet takes to deliver.
            auto uItem = std::move(m_dq.front());
            m_dq.pop_front();
            l.unlock();
            // Read once per packet, so the test for 0 and the division below see the same value.
            const int64_t lCap = m_lCapBitsPerSecond;
            if (uItem.first && lCap > 0) {
                const auto tNow = std::chrono::steady_clock::now();
                // An idle link earns no credit: without this, a pause would let a later burst
                // through at full speed.
                if (tFree < tNow)
                    tFree = tNow;
                // The time this packet occupies the link: 1000 bytes at 250000 bit/s take 8000 *
                // 1000000 / 250000 = 32000 microseconds. As one thread serves both directions,
                // reports queued behind it wait as well.
                tFree += std::chrono::microseconds(int64_t(uItem.second.size()) * 8 * 1000000 / lCap);
                std::this_thread::sleep_until(tFree);
            }
            (uItem.first ? m_fToReceiver : m_fToSender)(uItem.second);
            l.lock();
        }
    }

    // Guards the queue, the exit flag and the drop counter.
    std::mutex m_uLock;
    std::condition_variable m_uWake;
    std::deque<std::pair<bool, std::vector<uint8_t>>> m_dq;
    std::thread m_oThread;
    bool m_bExit = false;
    int m_iCount = 0;
};

// Callback of the sending engine. It classifies outgoing packets by codec, passes them to the
// relay and counts preview frames. The relay is held by reference and must outlive it.
class SenderSide : public MyVideoEngineCallback {
public:
    explicit SenderSide(Relay& oRelay) : m_oRelay(oRelay) {}
    int SendPacket(int iFeed, const uint8_t* p, int n) override
    {
        m_iLastFeed = iFeed;
        // The media payload type, inside RED where the packet is wrapped.
        RtpPacket u;
        // A packet that does not parse is left out of the codec counts but still goes to the
        // relay.
        if (RtpPacket::Parse(p, size_t(n), u)) {
            uint8_t uType = u.m_uPayloadType;
            // RED puts its own type in the RTP header and the real one in the low 7 bits of the
            // first payload byte; the top bit says whether more block headers follow. A byte of
            // 0xe5 therefore yields 101. An empty payload has no such byte to read.
            if (uType == RtpVideoSender::RED_PAYLOAD_TYPE && u.m_uPayloadSize > 0)
                uType = u.m_pPayload[0] & 0x7f;
            if (uType == RtpVideoSender::VP8_PAYLOAD_TYPE)
                ++m_iVP8Packets;
            else if (uType == RtpVideoSender::VP9_PAYLOAD_TYPE)
                ++m_iVP9Packets;
        }
        m_oRelay.Push(true, p, n);
        // The full length is returned even when the relay drops the packet, so the sending engine
        // can learn of a loss only through the receiver's feedback.
        return n;
    }
    // Accepted but not relayed: reports cross in one direction, from the receiver to the sender.
    int SendRTCP(int, const uint8_t*, int n, int, int) override { return n; }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override
    {
        // Frames arrive here because the test starts rendering on the capture itself; they are the
        // local preview, not decoded video.
        ++m_iPreviewFrames;
        return false;
    }
    bool EncodedFrame(int, const uint8_t*, int, bool, bool, int) override { return true; }
    bool DecodedImageCallback(RawVideoFrame*) override { return false; }

    Relay& m_oRelay;
    // -1 means no packet has been handed over yet; the tests use feed 3, so the two cannot be
    // confused.
    std::atomic<int> m_iLastFeed {-1};
    std::atomic<int> m_iPreviewFrames {0};
    std::atomic<int> m_iVP8Packets {0};
    std::atomic<int> m_iVP9Packets {0};
};

// Callback of the receiving engine. It sends RTCP back through the relay and measures each decoded
// frame against the reference picture, which must be filled in before frames arrive.
class ReceiverSide : public MyVideoEngineCallback {
public:
    explicit ReceiverSide(Relay& oRelay) : m_oRelay(oRelay) {}
    int SendPacket(int, const uint8_t*, int n) override { return n; }
    int SendRTCP(int, const uint8_t* p, int n, int iLoss, int iBandwidth) override
    {
        m_iLastLoss = iLoss;
        m_iLastBandwidth = iBandwidth;
        m_oRelay.Push(false, p, n);
        return n;
    }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int iUser, int w, int h) override
    {
        m_iSizeUser = iUser;
        m_iWidth = w;
        m_iHeight = h;
        return true;
    }
    bool DeliverFrame(bool bConvert, RawVideoFrame* u) override
    {
        EXPECT_TRUE(bConvert);
        // Covers the comparison too, so the test thread sees the frame count, the sizes and the
        // worst quality as one consistent set.
        std::lock_guard<std::mutex> g(m_uLock);
        ++m_iFrames;
        m_iUser = u->m_hUserId;
        // Keeps the worst score rather than an average, so a single damaged frame is enough to
        // fail the quality check.
        m_dMinPsnr = std::min(m_dMinPsnr, LumaPsnr(*static_cast<const I420VideoFrame*>(u->m_sImage), m_vPicture));
        m_iLastWidth = u->m_hWidth;
        m_iLastHeight = u->m_hHeight;
        return false;
    }
    bool EncodedFrame(int, const uint8_t*, int, bool, bool, int) override { return true; }
    bool DecodedImageCallback(RawVideoFrame*) override { return false; }

    Relay& m_oRelay;
    std::vector<uint8_t> m_vPicture;
    // Guards the plain fields that follow; the atomics are written by other callbacks without it.
    std::mutex m_uLock;
    int m_iFrames = 0;
    int m_iUser = -1;
    int m_iLastWidth = 0;
    int m_iLastHeight = 0;
    double m_dMinPsnr = 99.0;
    // -2 stands for no report so far, and the test waits for it to change.
    std::atomic<int> m_iLastLoss {-2};
    std::atomic<int> m_iLastBandwidth {-2};
    std::atomic<int> m_iSizeUser {-1};
    std::atomic<int> m_iWidth {0};
    std::atomic<int> m_iHeight {0};
};

// Gives each test a fresh clip on disk, registered as a capture device named "Test Clip".
class VideoEngineLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This is a static member, so the value holds for every engine in the process, not just
        // for one test.
        MyVideoEngine::m_iStopCapturePauseMs = 0;
        // The process id keeps test runs going on at the same time from overwriting or deleting
        // each other's clip.
        m_sClip = PlatformPaths::GetTempFolder() + "/live-clip-" + std::to_string(::getpid()) + ".y4m";
        m_vPicture = MakePicture(CLIP_WIDTH, CLIP_HEIGHT);
        // Both frames are the same picture, so the comparison on the receiving side needs no frame
        // numbers.
        ASSERT_TRUE(Y4mFileCamera::WriteClip(m_sClip, CLIP_WIDTH, CLIP_HEIGHT, 25, {m_vPicture, m_vPicture}));
        MyVideoCapture::AddFileDevice("Test Clip", m_sClip);
    }
    void TearDown() override
    {
        // The device list is static and outlives the fixture, so the entry is taken out before its
        // file is deleted.
        MyVideoCapture::RemoveFileDevices();
        std::remove(m_sClip.c_str());
    }

    std::string m_sClip;
    std::vector<uint8_t> m_vPicture;
};

struct LinkCase {
    // Shown by SCOPED_TRACE when a check fails in this case.
    const char* m_sName;
    int m_iDropEvery;
    int64_t m_lCap;
    // The shortest time the link runs; the test may wait longer for its results.
    int m_iSeconds;
    int m_iCodecIndex; // of the send channel: 0 VP8, 1 VP9
};

TEST_F(VideoEngineLive, CameraReachesTheOtherEngineRepairedAndRateControlled)
{
    constexpr int MIN_FRAMES = 10;
    const LinkCase vCases[] = {
        {"clean link", 0, 0, 2, 1},
        {"every 12th packet lost", 12, 0, 3, 1},
        {"a 250 kbit/s link", 0, 250000, 5, 1},
        {"VP8 chosen, clean link", 0, 0, 2, 0},
        {"VP8 chosen, every 12th packet lost", 12, 0, 3, 0},
    };
    for (const LinkCase& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sName);
        // Declaration order matters: the engines come last and are destroyed first, while the
        // callbacks they use, and the relay behind those, still exist.
        Relay oRelay;
        oRelay.m_iDropEvery = uCase.m_iDropEvery;
        oRelay.m_lCapBitsPerSecond = uCase.m_lCap;
        SenderSide oA(oRelay);
        ReceiverSide oB(oRelay);
        oB.m_vPicture = m_vPicture;
        MyVideoEngine oSender, oReceiver;
        ASSERT_TRUE(oSender.Init(&oA));
        ASSERT_TRUE(oReceiver.Init(&oB));
        int iSend = -1, iReceive = -1, iCapture = -1;
        ASSERT_TRUE(oSender.CreateChannel(iSend, true));
        VideoCodecSetting uSetting {CLIP_WIDTH, CLIP_HEIGHT, 25, 1500, 1000, 50};
        // The receive channel below is given the same feed and SSRC, which is how its packets
        // match this stream.
        ASSERT_TRUE(oSender.SetupSendChannel(iSend, FEED, int(SSRC), uCase.m_iCodecIndex, &uSetting, false));
        std::vector<MyVideoEngine::VideoDevice> vDevices;
        ASSERT_TRUE(oSender.GetVideoDeviceList(vDevices));
        ASSERT_FALSE(vDevices.empty());
        EXPECT_EQ(vDevices[0].first, "Test Clip");
        ASSERT_TRUE(oSender.CreateCaptureDevice(iCapture, vDevices[0]));
        ASSERT_TRUE(oSender.StartCapture(iCapture, CLIP_WIDTH, CLIP_HEIGHT, 40000000));
        // The receiving side is started completely before the first packet is sent, so the
        // beginning of the stream does not meet a channel that is not running.
        ASSERT_TRUE(oReceiver.CreateChannel(iReceive, false));
        ASSERT_TRUE(oReceiver.SetupReceiveChannel(iReceive, FEED, int(SSRC), SENDER_USER, false));
        ASSERT_TRUE(oReceiver.StartReceiveChannel(iReceive));
        ASSERT_TRUE(oReceiver.StartRenderChannel(SENDER_USER, iReceive, false));
        // Runs on the relay thread and captures the engine and the channel id by reference, so
        // both must stay valid until the relay has stopped.
        oRelay.m_fToReceiver = [&](const std::vector<uint8_t>& v) {
            oReceiver.ReceivedRTPPacket(iReceive, v.data(), int(v.size()));
        };
        oRelay.m_fToSender = [&](const std::vector<uint8_t>& v) {
            oSender.ReceivedRTCPPacket(iSend, v.data(), int(v.size()));
        };
        oRelay.Start();
        ASSERT_TRUE(oSender.StartSendChannel(iCapture, iSend));
        // The last argument tells what the id names: true for a capture, false for a channel. Here
        // it starts the local preview counted by the sender's callback.
        ASSERT_TRUE(oSender.StartRenderChannel(1, iCapture, true));
        EXPECT_TRUE(oSender.IsSending());
        // At least the case's time, then until what it shows has happened (a loaded machine
        // captures, sends and decodes more slowly): frames decoded, losses repaired, the rate
        // lowered.
        std::this_thread::sleep_for(std::chrono::seconds(uCase.m_iSeconds));
        int64_t lTarget = 0;
        uint64_t lResent = 0, lRecovered = 0;
        // Running out of time is not a failure in itself; the loop ends and the checks below
        // report what is missing.
        const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // The counters are copied on each pass because the channels are deleted before the
            // checks run.
            lTarget = oSender.GetChannel(iSend)->TargetBitRate();
            lResent = oSender.GetChannel(iSend)->PacketsResent();
            lRecovered = oReceiver.GetChannel(iReceive)->PacketsRecovered();
            int iFrames = 0;
            {
                std::lock_guard<std::mutex> g(oB.m_uLock);
                iFrames = oB.m_iFrames;
            }
            // A lossy case also needs a packet dropped and at least one resent or recovered,
            // either kind of repair being enough. A capped case also needs the target rate below
            // 1000000. Conditions that do not concern the case count as met.
            const bool bDone = iFrames >= MIN_FRAMES && oB.m_iLastLoss != -2 &&
                               (uCase.m_iDropEvery == 0 || (oRelay.m_lDropped > 0 && lResent + lRecovered > 0)) &&
                               (uCase.m_lCap == 0 || lTarget < 1000000);
            if (bDone || std::chrono::steady_clock::now() > tGiveUp)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Read while the capture still exists, to explain a shortage of decoded frames in the
        // failure message.
        const uint64_t lCaptured = oSender.GetCapture(iCapture)->FramesCaptured();
        // The source of packets stops first, then the relay, then the receiver, so nothing is
        // delivered into a channel that is being taken down.
        ASSERT_TRUE(oSender.StopSendChannel(iSend));
        oRelay.Stop();
        EXPECT_TRUE(oReceiver.StopReceiveChannel(iReceive));
        EXPECT_TRUE(oSender.StopCapture(iCapture));
        EXPECT_TRUE(oSender.DeleteCaptureDevice(iCapture));
        EXPECT_TRUE(oSender.DeleteChannel(iSend));
        EXPECT_TRUE(oReceiver.DeleteChannel(iReceive));

        std::lock_guard<std::mutex> g(oB.m_uLock);
        EXPECT_EQ(oA.m_iLastFeed, FEED);
        EXPECT_GT(oA.m_iPreviewFrames, 0);
        // The stream carries the chosen codec and nothing else.
        EXPECT_GT(uCase.m_iCodecIndex == 0 ? oA.m_iVP8Packets : oA.m_iVP9Packets, 0);
        EXPECT_EQ(uCase.m_iCodecIndex == 0 ? oA.m_iVP9Packets : oA.m_iVP8Packets, 0);
        // Captured frames reach the other side decoded, at the camera's size and close to the
        // picture sent.
        EXPECT_GE(oB.m_iFrames, MIN_FRAMES) << "captured " << lCaptured;
        EXPECT_EQ(oB.m_iUser, SENDER_USER);
        EXPECT_EQ(oB.m_iLastWidth, CLIP_WIDTH);
        EXPECT_EQ(oB.m_iLastHeight, CLIP_HEIGHT);
        EXPECT_EQ(oB.m_iSizeUser, SENDER_USER);
        // Holds for the worst frame of the run. 28 dB corresponds to an average squared error of
        // about 103, or some 10 levels out of 255 per pixel, which leaves room for compression but
        // not for badly broken pictures.
        EXPECT_GT(oB.m_dMinPsnr, 28.0);
        EXPECT_NE(oB.m_iLastLoss, -2) << "the receiver reported";
        if (uCase.m_iDropEvery > 0) {
            EXPECT_GT(oRelay.m_lDropped, 0u);
            EXPECT_GT(lResent + lRecovered, 0u) << "losses were repaired";
        }
        // The cap of 250000 bit/s is a quarter of the limit checked here, so a sender that follows
        // the feedback ends well below it.
        if (uCase.m_lCap > 0) {
            EXPECT_LT(lTarget, 1000000) << "the receiver's estimate lowered the start rate";
        }
    }
}

TEST_F(VideoEngineLive, CaptureStopsAndStartsAgainAndOnlyOurSsrcLeaves)
{
    Relay oRelay;
    SenderSide oA(oRelay);
    MyVideoEngine oEngine;
    ASSERT_TRUE(oEngine.Init(&oA));
    int iCapture = -1, iSend = -1;
    ASSERT_TRUE(oEngine.CreateCaptureDevice(iCapture, {"Test Clip", "Test Clip"}));
    // The refused device must leave the id as it was, since the loop below goes on using it.
    EXPECT_FALSE(oEngine.CreateCaptureDevice(iCapture, {"No Such Camera", "usb-none"}));
    // The second round shows that a stopped capture can be started again under the same id.
    // Rendering starts after the capture, because a capture that is not running refuses it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(oEngine.StartCapture(iCapture, 160, 90, 20000000));
        ASSERT_TRUE(oEngine.StartRenderChannel(1, iCapture, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(oEngine.StopRenderChannel(1, iCapture, true));
        EXPECT_TRUE(oEngine.StopCapture(iCapture));
    }
    // The preview count runs over both rounds, so 5 frames in about 600 ms are enough even on a
    // slow machine.
    EXPECT_GT(oA.m_iPreviewFrames, 4);
    EXPECT_GT(oEngine.GetCapture(iCapture)->FramesCaptured(), 4u);
    // A send channel without a capture switches sending on and still reports failure.
    ASSERT_TRUE(oEngine.CreateChannel(iSend, true));
    VideoCodecSetting uSetting {160, 90, 25, 500, 300, 50};
    ASSERT_TRUE(oEngine.SetupSendChannel(iSend, FEED, int(SSRC), 1, &uSetting, false));
    EXPECT_FALSE(oEngine.StartSendChannel(99, iSend));
    MyVideoChannel* pChannel = oEngine.GetChannel(iSend);
    ASSERT_NE(pChannel, nullptr);
    EXPECT_FALSE(pChannel->StartChannel(nullptr));
    EXPECT_TRUE(pChannel->IsSending());
    // Packets of another SSRC (a retransmission stream) never reach the callback; one too
    // short for an SSRC neither.
    oA.m_iLastFeed = -1;
    // A bare 12-byte RTP header whose last four bytes are the SSRC, 0xdeadbeef instead of
    // 0x1234abcd. Cut to 8 bytes, it ends just before that field.
    uint8_t aOther[12] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef};
    pChannel->SendPacket(aOther, sizeof(aOther));
    pChannel->SendPacket(aOther, 8);
    EXPECT_EQ(oA.m_iLastFeed, -1);
    EXPECT_TRUE(oEngine.DeleteChannel(iSend));
    EXPECT_TRUE(oEngine.DeleteCaptureDevice(iCapture));
    EXPECT_TRUE(oEngine.DeleteCaptureDevice(iCapture)) << "an unknown id deletes as true";
}

// The live operations on ids, users and channels in every state they meet.
TEST_F(VideoEngineLive, OperationsOnUnknownIdsAndChannelsNotStarted)
{
    Relay oRelay;
    SenderSide oA(oRelay);
    MyVideoEngine oEngine;
    ASSERT_TRUE(oEngine.Init(&oA));
    int iSend = -1, iReceive = -1, iCapture = -1;
    ASSERT_TRUE(oEngine.CreateChannel(iSend, true));
    ASSERT_TRUE(oEngine.CreateChannel(iReceive, false));
    VideoCodecSetting uSetting {160, 90, 25, 500, 300, 50};
    ASSERT_TRUE(oEngine.SetupSendChannel(iSend, FEED, int(SSRC), 1, &uSetting, false));
    ASSERT_TRUE(oEngine.SetupReceiveChannel(iReceive, FEED, int(SSRC), SENDER_USER, false));
    ASSERT_TRUE(oEngine.CreateCaptureDevice(iCapture, {"Test Clip", "Test Clip"}));
    // A bare RTP header with payload type 101 and the SSRC the receive channel was set up with, so
    // the channel's state decides the result and not a foreign stream.
    const uint8_t aPacket[12] = {0x80, 101, 0, 1, 0, 0, 0, 1, 0x12, 0x34, 0xab, 0xcd};
    int w = 0, h = 0, fr = 0;
    // Each row holds a description, the call and the result expected. All rows run in this order
    // on the same engine. The results are not uniform: stopping an unknown capture succeeds, while
    // stopping a known one that never ran does not.
    const std::vector<std::tuple<const char*, std::function<bool()>, bool>> vCases = {
        {"start an unknown receive channel", [&] { return oEngine.StartReceiveChannel(99); }, false},
        {"start sending from an unknown capture", [&] { return oEngine.StartSendChannel(99, iSend); }, false},
        {"start an unknown capture", [&] { return oEngine.StartCapture(99, 160, 90, 40000000); }, false},
        {"stop an unknown capture", [&] { return oEngine.StopCapture(99); }, true},
        {"stop a capture never started", [&] { return oEngine.StopCapture(iCapture); }, false},
        {"render a capture not started", [&] { return oEngine.StartRenderChannel(1, iCapture, true); }, false},
        {"render for user 3072", [&] { return oEngine.StartRenderChannel(3072, iReceive, false); }, false},
        {"render for user -1", [&] { return oEngine.StartRenderChannel(-1, iReceive, false); }, false},
        {"render an unknown channel", [&] { return oEngine.StartRenderChannel(1, 99, false); }, false},
        {"stop rendering a channel", [&] { return oEngine.StopRenderChannel(1, iReceive, false); }, true},
        {"stop rendering an unknown capture", [&] { return oEngine.StopRenderChannel(1, 99, true); }, false},
        {"RTP into a channel not started", [&] { return oEngine.ReceivedRTPPacket(iReceive, aPacket, 12); }, true},
        {"RTCP into a channel not started", [&] { return oEngine.ReceivedRTCPPacket(iSend, aPacket, 12); }, true},
        {"RTP into an unknown channel", [&] { return oEngine.ReceivedRTPPacket(99, aPacket, 12); }, false},
        {"key frame from a channel not started", [&] { return oEngine.SendKeyFrame(iSend); }, false},
        {"key frame request to an unknown channel", [&] { return oEngine.RequestKeyFrame(99); }, false},
        {"send codec of a receive channel", [&] { return oEngine.AdjustSendCodec(iReceive, &w, &h, &fr, true); }, false},
        {"send codec before the start", [&] { return oEngine.AdjustSendCodec(iSend, &w, &h, &fr, true); }, true},
        {"a 0 x 0 send codec", [&] { w = h = 0; return oEngine.AdjustSendCodec(iSend, &w, &h, &fr, false); }, false},
        {"stop a channel not started", [&] { return oEngine.StopSendChannel(iSend); }, false},
    };
    for (const auto& uCase : vCases)
        EXPECT_EQ(std::get<1>(uCase)(), std::get<2>(uCase)) << std::get<0>(uCase);
    // The attempt to send from an unknown capture must leave no trace. This differs from calling
    // StartChannel with a null capture on the channel itself, which does switch sending on.
    EXPECT_FALSE(oEngine.IsSending());
    // Once started, the receive channel takes the user's renderer and asks for key frames.
    ASSERT_TRUE(oEngine.StartReceiveChannel(iReceive));
    EXPECT_TRUE(oEngine.StartRenderChannel(SENDER_USER, iReceive, false));
    EXPECT_TRUE(oEngine.RequestKeyFrame(iReceive));
    EXPECT_TRUE(oEngine.StopReceiveChannel(iReceive));
    EXPECT_TRUE(oEngine.DeleteCaptureDevice(iCapture));
    EXPECT_TRUE(oEngine.DeleteChannel(iSend));
    EXPECT_TRUE(oEngine.DeleteChannel(iReceive));
}

// A camera that goes away while capturing (here: the clip is cut to its header) ends the
// capture thread instead of polling a dead source.
TEST_F(VideoEngineLive, ASourceThatFailsEndsTheCapture)
{
    Relay oRelay;
    SenderSide oA(oRelay);
    MyVideoEngine oEngine;
    ASSERT_TRUE(oEngine.Init(&oA));
    int iCapture = -1;
    ASSERT_TRUE(oEngine.CreateCaptureDevice(iCapture, {"Test Clip", "Test Clip"}));
    ASSERT_TRUE(oEngine.StartCapture(iCapture, 160, 90, 20000000));
    MyVideoCapture* pCapture = oEngine.GetCapture(iCapture);
    // Waits up to a second for the first frame, so that the cut hits a capture already running and
    // not one still opening its source.
    for (int i = 0; i < 100 && pCapture->FramesCaptured() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 30 bytes cannot hold a frame of 86400 bytes, so the next read finds no picture.
    ASSERT_EQ(::truncate(m_sClip.c_str(), 30), 0);
    // Gives the capture thread up to two seconds to end by itself; StopCapture comes later on
    // purpose, as it would hide a thread that keeps running.
    for (int i = 0; i < 200 && pCapture->IsCapturing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(pCapture->IsCapturing());
    EXPECT_TRUE(pCapture->HasFailed());
    // Stopping after a failure still succeeds, unlike stopping a capture that was never started.
    EXPECT_TRUE(oEngine.StopCapture(iCapture));
    EXPECT_TRUE(oEngine.DeleteCaptureDevice(iCapture));
}

// Reads from the kernel's virtual test camera through V4L2, and is skipped where no such device is
// present.
TEST_F(VideoEngineLive, VividDeviceListsNegotiatesAndStreams)
{
    const std::vector<V4l2Camera::DeviceInfo> vDevices = V4l2Camera::ListDevices();
    // Points into the list above, which must stay unchanged while it is used. With several matches
    // the last one is taken.
    const V4l2Camera::DeviceInfo* pVivid = nullptr;
    for (const auto& u : vDevices)
        if (u.m_sName.find("vivid") != std::string::npos || u.m_sId.find("vivid") != std::string::npos)
            pVivid = &u;
    if (pVivid == nullptr)
        GTEST_SKIP() << "no vivid V4L2 device here (modprobe vivid to run this test)";
    V4l2Camera oCamera(pVivid->m_sPath);
    // The second round opens the same object again after Close, so the device and its buffers must
    // have been released properly.
    for (int iRound = 0; iRound < 2; ++iRound) {
        ASSERT_TRUE(oCamera.Open(640, 360, 40000000));
        EXPECT_GT(oCamera.Width(), 0);
        I420VideoFrame oFrame;
        int iFrames = 0;
        // 400 attempts for 100 frames, so up to 300 reads may return without a picture before the
        // check fails.
        for (int i = 0; i < 400 && iFrames < 100; ++i)
            if (oCamera.ReadFrame(oFrame, 200) == VideoFrameSource::READ_FRAME)
                ++iFrames;
        EXPECT_EQ(iFrames, 100);
        // Compared with the size the camera reports and not with 640, because a V4L2 driver may
        // settle on another size than the one requested.
        EXPECT_EQ(oFrame.Width(), oCamera.Width());
        oCamera.Close();
    }
}

TEST(Y4mFileCamera, RefusesWhatIsNotAPlayableClip)
{
    const std::string sBase = PlatformPaths::GetTempFolder() + "/bad-clip-" + std::to_string(::getpid());
    // Headers and bodies that are wrong in one way each. In the last one a 4 x 4 picture in 4:2:0
    // needs 16 + 4 + 4 = 24 bytes, and 3 are there.
    const std::vector<std::pair<const char*, std::string>> vCases = {
        {"not a clip", "hello\n"},
        {"no size", "YUV4MPEG2 F25:1\n"},
        {"too wide", "YUV4MPEG2 W100000 H10\nFRAME\n"},
        {"4:4:4", "YUV4MPEG2 W4 H4 C444\nFRAME\n"},
        {"cut frame", "YUV4MPEG2 W4 H4\nFRAME\nabc"},
    };
    for (const auto& u : vCases) {
        SCOPED_TRACE(u.first);
        const std::string sPath = sBase + ".y4m";
        // Binary mode, so the bytes reach the file exactly as listed.
        FILE* f = std::fopen(sPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(u.second.data(), 1, u.second.size(), f);
        std::fclose(f);
        Y4mFileCamera oCamera(sPath);
        I420VideoFrame oFrame;
        // A bad clip may be refused at Open or at the first read; either is accepted, but a read
        // must report failure and not merely the lack of a frame.
        if (oCamera.Open(4, 4, 1000000)) {
            EXPECT_EQ(oCamera.ReadFrame(oFrame, 10), VideoFrameSource::READ_FAILED);
        }
        std::remove(sPath.c_str());
    }
    // A path that is never created: a missing file has to be refused at Open already.
    Y4mFileCamera oMissing(sBase + "-missing.y4m");
    EXPECT_FALSE(oMissing.Open(4, 4, 1000000));
}

} // namespace
