// The video RTP transport on one core: the receive path (RTP parse, RED, ULPFEC, frame
// assembly) in packets per second, and the send path (packetising, RED, ULPFEC, send history)
// for a 1280 x 720 stream at 1.5 Mbit/s as a share of one core. The frames are real VP9 from
// the webcam encoder (25 fps, 1500 kbit/s). Run a Release build.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/RawVideoFrame.h"
#include "media/rtp/RtpClock.h"
#include "media/rtp/RtpVideoReceiver.h"
#include "media/rtp/RtpVideoSender.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time stands still until main changes m_lNowMs, so senders and receiver see the pace main sets,
// not how fast the loops run. The send path and each receiver have a separate instance.
class FakeClock : public RtpClock {
public:
    int64_t NowMs() const override { return m_lNowMs; }
    int64_t m_lNowMs = 1000000;
};

// Keeps the encoder's output in memory so that encoding is finished before any timing starts. Only
// EncodedFrame stores something; the other callbacks just return a fixed answer. m_vFrames and
// m_vKey grow together, so index i means the same frame in both.
struct EncodedSink : public MyVideoEngineCallback {
    int SendPacket(int, const uint8_t*, int n) override { return n; }
    int SendRTCP(int, const uint8_t*, int n, int, int) override { return n; }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override { return false; }
    bool EncodedFrame(int, const uint8_t* p, int n, bool bKey, bool, int) override
    {
        // The bytes are copied, so the clip does not depend on the encoder's buffer after this
        // call.
        m_vFrames.emplace_back(p, p + n);
        m_vKey.push_back(bKey);
        return true;
    }
    bool DecodedImageCallback(RawVideoFrame*) override { return false; }
    std::vector<std::vector<uint8_t>> m_vFrames;
    std::vector<bool> m_vKey;
};

// Writes the luma plane only. The wave moves 3 pixels left and 1 up per frame, which gives the
// encoder motion, and the modulo term adds fine texture of 0 to 8. Values stay between 50 and 178,
// so the cast to uint8_t cannot wrap.
void FillPicture(I420VideoFrame& oFrame, int i)
{
    for (int y = 0; y < oFrame.Height(); ++y)
        for (int x = 0; x < oFrame.Width(); ++x)
            oFrame.DataY()[y * oFrame.StrideY() + x] =
                uint8_t(110 + 60 * std::sin((x + 3 * i) / 23.0) * std::cos((y + i) / 17.0) + ((x * 7 + y * 13 + i) % 9));
}

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main()
{
    constexpr int WIDTH = 1280, HEIGHT = 720, FRAMES = 75; // 3 s at 25 fps
    EncodedSink oSink;
    // The encoder reports to oSink through a pointer; oSink is declared first and so is destroyed
    // after it.
    MyWebcamVideoEncoder oEncoder(true, 1, &oSink);
    for (int i = 0; i < FRAMES; ++i) {
        I420VideoFrame oPicture;
        oPicture.Allocate(WIDTH, HEIGHT);
        FillPicture(oPicture, i);
        RawVideoFrame uFrame;
        uFrame.m_hUserId = 1;
        uFrame.m_sImage = &oPicture;
        oEncoder.Encode(&uFrame);
    }
    size_t uBytes = 0;
    for (const auto& v : oSink.m_vFrames)
        uBytes += v.size();
    // The rate comes from the mean frame size: 7500 bytes per frame would give 7500 * 8 * 25 /
    // 1000 = 1500 kbit/s.
    std::printf("clip: %zu frames of %dx%d, %.0f kbit/s at 25 fps\n", oSink.m_vFrames.size(), WIDTH, HEIGHT,
                uBytes * 8.0 * 25 / oSink.m_vFrames.size() / 1000);

    // Send path: packetise the clip over and over as a live stream would, 25 frames a second.
    FakeClock oClock;
    RtpVideoSender::Config c;
    c.m_uSSRC = 0xbe4c;
    c.m_iFirstSequence = 0;
    // The packet callback does nothing, so the time measured is the sender's own work.
    RtpVideoSender oTimedSender(c, &oClock, [](const uint8_t*, size_t) {}, nullptr, nullptr);
    const int SEND_ROUNDS = 40; // 40 x 3 s of stream
    auto t0 = Clock::now();
    uint32_t uTimeStamp = 0;
    for (int r = 0; r < SEND_ROUNDS; ++r)
        for (size_t i = 0; i < oSink.m_vFrames.size(); ++i) {
            oTimedSender.SendFrame(oSink.m_vFrames[i].data(), oSink.m_vFrames[i].size(), oSink.m_vKey[i], uTimeStamp,
                                   WIDTH, HEIGHT);
            // RTP video runs on a 90 kHz clock: 90000 / 25 = 3600 ticks per frame, matching the 40
            // ms step of the fake clock below.
            uTimeStamp += 3600;
            oClock.m_lNowMs += 40;
        }
    const double dSendSeconds = Seconds(t0);
    // Counts frames the encoder delivered, not pictures given to it. With all 75 delivered this is
    // 40 * 75 / 25 = 120 s, so 0.6 s of work would print as 0.5 %.
    const double dStreamSeconds = SEND_ROUNDS * oSink.m_vFrames.size() / 25.0;
    std::printf("send path: %.1f s of stream in %.3f s = %.3f %% of one core (%llu packets, %llu FEC)\n",
                dStreamSeconds, dSendSeconds, 100.0 * dSendSeconds / dStreamSeconds,
                static_cast<unsigned long long>(oTimedSender.PacketsSent()),
                static_cast<unsigned long long>(oTimedSender.FecPacketsSent()));

    // Receive path: the clip sent again and again by one sender (so sequence numbers,
    // timestamps and picture ids run on and FEC stays valid), with and without loss. Only
    // the receiver's work is timed.
    for (const double dLoss : {0.0, 0.02}) {
        // The fixed seed makes the losses repeatable from run to run.
        std::mt19937 oRandom(5);
        std::uniform_real_distribution<double> oChance(0, 1);
        FakeClock oReceiveClock;
        uint64_t lFrames = 0;
        RtpVideoReceiver::Config rc;
        rc.m_uRemoteSSRC = c.m_uSSRC;
        rc.m_uLocalSSRC = c.m_uSSRC;
        // What the receiver sends back is discarded, so no request reaches the sender and a lost
        // packet can return only through FEC.
        RtpVideoReceiver oReceiver(rc, &oReceiveClock, [&](const VideoFrameAssembler::Frame&) { ++lFrames; },
                                   [](const uint8_t*, size_t) {});
        std::vector<std::vector<uint8_t>> vRound;
        // Packets are copied into vRound for later replay. oClock no longer advances here; only
        // the timestamps move on.
        RtpVideoSender oStream(c, &oClock, [&](const uint8_t* p, size_t n) { vRound.emplace_back(p, p + n); }, nullptr,
                               nullptr);
        const int RECEIVE_ROUNDS = 200;
        uint64_t lPackets = 0;
        double dSeconds = 0;
        uint32_t uStreamTime = 0;
        for (int r = 0; r < RECEIVE_ROUNDS; ++r) {
            // Only the packets are cleared; oStream and oReceiver live through all rounds, which
            // keeps the stream continuous.
            vRound.clear();
            for (size_t i = 0; i < oSink.m_vFrames.size(); ++i) {
                oStream.SendFrame(oSink.m_vFrames[i].data(), oSink.m_vFrames[i].size(), oSink.m_vKey[i], uStreamTime,
                                  WIDTH, HEIGHT);
                uStreamTime += 3600;
            }
            // Losses are drawn before the timer starts. The chance is at least 0, so a loss of 0.0
            // drops nothing.
            std::vector<bool> vDrop(vRound.size());
            for (size_t i = 0; i < vRound.size(); ++i)
                vDrop[i] = oChance(oRandom) < dLoss;
            t0 = Clock::now();
            for (size_t i = 0; i < vRound.size(); ++i) {
                // The receiver's clock follows the packet count: 5 ms per 8 packets, so a round of
                // 400 packets takes 250 ms and calls Process 50 times.
                if (i % 8 == 0) {
                    oReceiveClock.m_lNowMs += 5;
                    oReceiver.Process();
                }
                if (!vDrop[i])
                    oReceiver.ReceiveRtp(vRound[i].data(), vRound[i].size());
                // Dropped packets count too, so the rate is in packets of the stream, not packets
                // received.
                ++lPackets;
            }
            dSeconds += Seconds(t0);
        }
        std::printf("receive path, %.0f %% loss (no resends): %llu packets in %.3f s = %.0f packets/s; %llu frames, "
                    "%llu packets rebuilt by FEC\n",
                    dLoss * 100, static_cast<unsigned long long>(lPackets), dSeconds, lPackets / dSeconds,
                    static_cast<unsigned long long>(lFrames),
                    static_cast<unsigned long long>(oReceiver.PacketsRecovered()));
    }
    return 0;
}
