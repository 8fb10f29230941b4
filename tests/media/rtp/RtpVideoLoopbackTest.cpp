// Two endpoints exchange real libvpx video through a seeded lossy link: sender -> link ->
// receiver -> decoder, with the receiver's RTCP (NACK, PLI, reports, REMB) on a link back.

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpVideoReceiver.h"
#include "media/rtp/RtpVideoSender.h"
#include "media/rtp/VideoPacketizer.h"
#include "RtpTestSupport.h"

namespace {

using rtptest::FakeClock;
using rtptest::LossyLink;

constexpr uint32_t SSRC = 0x1234abcd;
// A frame's timestamp step of 3000 is 33.3 ms at the 90 kHz video clock, so the fake clock moves
// at nearly the pace of the media.
constexpr int FRAME_MS = 33;

// One simulated call, single-threaded and driven by a fake clock. SendOne encodes a picture and
// hands it to the sender; Step moves time, passes due packets between the two endpoints and runs
// their timers; OnFrame checks what the receiver puts out against what was sent. Tests set options
// before construction and drop rules before the first SendOne, then read the public records.
struct Call {
    struct Options {
        bool m_bVp9 = true;
        bool m_bNack = true;
        bool m_bFec = true;
        int m_iWidth = 320;
        int m_iHeight = 240;
        int m_iKbps = 400;
        int64_t m_lMaxBitRate = -1;
        // When set, the encoder is retuned to the sender's rate before each frame; otherwise it
        // stays at m_iKbps whatever the receiver reports.
        bool m_bFollowRate = false;
        int m_iFirstSequence = -1;
        int m_iFirstPictureId = -1;
        LossyLink::Settings m_uForward;
        LossyLink::Settings m_uBackward;
        uint32_t m_uSeed = 1;
        int64_t m_lReceiverStartBitRate = 300000;
        uint32_t m_uTimeStampBase = 0;
    };

    // The three links get different seeds (1, 8 and 14 by default), so their losses don't fall in
    // step, yet a run can be repeated. Both RTCP directions use m_uBackward; m_uForward shapes the
    // media link. The callbacks capture this and the links hold the clock's address, so a Call
    // must stay where it was built.
    explicit Call(const Options& u)
        : m_uOptions(u),
          m_oForward(u.m_uForward, u.m_uSeed, &m_oClock),
          m_oForwardRtcp(u.m_uBackward, u.m_uSeed + 7, &m_oClock),
          m_oBackward(u.m_uBackward, u.m_uSeed + 13, &m_oClock),
          m_oEncoder(u.m_bVp9, u.m_iWidth, u.m_iHeight, u.m_iKbps),
          m_oReference(u.m_bVp9),
          m_oDecoder(u.m_bVp9)
    {
        RtpVideoSender::Config uSend;
        uSend.m_uSSRC = SSRC;
        uSend.m_iCodecIndex = u.m_bVp9 ? VideoPacketizer::CODEC_VP9 : VideoPacketizer::CODEC_VP8;
        uSend.m_bFec = u.m_bFec;
        uSend.m_lStartBitRate = int64_t(u.m_iKbps) * 1000;
        uSend.m_lMaxBitRate = u.m_lMaxBitRate;
        uSend.m_iFirstSequence = u.m_iFirstSequence;
        uSend.m_iFirstPictureId = u.m_iFirstPictureId;
        uSend.m_sCName = "sender";
        // The last callback only marks the wish for a key frame; the encoder acts on it at the
        // next SendOne.
        m_pSender = std::make_unique<RtpVideoSender>(
            uSend, &m_oClock, [this](const uint8_t* p, size_t n) { m_oForward.Send(p, n); },
            [this](const uint8_t* p, size_t n) { m_oForwardRtcp.Send(p, n); },
            [this] { m_oEncoder.RequestKeyFrame(); });
        RtpVideoReceiver::Config uReceive;
        uReceive.m_uRemoteSSRC = SSRC;
        uReceive.m_uLocalSSRC = SSRC; // the channel's one SSRC, both ways
        uReceive.m_bNack = u.m_bNack;
        uReceive.m_sCName = "receiver";
        uReceive.m_lStartBitRate = u.m_lReceiverStartBitRate;
        m_pReceiver = std::make_unique<RtpVideoReceiver>(
            uReceive, &m_oClock, [this](const VideoFrameAssembler::Frame& f) { OnFrame(f); },
            [this](const uint8_t* p, size_t n) { m_oBackward.Send(p, n); });
    }

    void OnFrame(const VideoFrameAssembler::Frame& uFrame)
    {
        // The unsigned subtraction holds across the timestamp wrap. With a base of 0 - 60000,
        // frame 25 is stamped 15000 after wrapping; 15000 minus the base is 75000 modulo 2^32, and
        // 75000 / 3000 gives 25 again.
        const int iIndex = int((uFrame.m_uTimeStamp - m_uOptions.m_uTimeStampBase) / 3000);
        const auto it = m_mSent.find(iIndex);
        ASSERT_NE(it, m_mSent.end()) << "frame that was never sent, index " << iIndex;
        EXPECT_EQ(uFrame.m_vData, it->second.m_vData) << "frame " << iIndex;
        EXPECT_EQ(uFrame.m_bKeyFrame, it->second.m_bKey) << "frame " << iIndex;
        const double dPsnr = m_oDecoder.Decode(uFrame.m_vData.data(), uFrame.m_vData.size(), iIndex);
        EXPECT_GT(dPsnr, 0) << "frame " << iIndex << " does not decode";
        // m_oReference decoded every encoded frame, m_oDecoder only the delivered ones. Equal PSNR
        // therefore shows that the references were intact too: identical bytes decoded after a
        // missing reference could still give a different picture.
        EXPECT_NEAR(dPsnr, it->second.m_dPsnr, 0.01) << "frame " << iIndex;
        m_vDelivered.push_back(iIndex);
        m_vLatencyMs.push_back(m_oClock.NowMs() - it->second.m_lSentMs);
        if (uFrame.m_bKeyFrame)
            m_vDeliveredKeys.push_back(iIndex);
    }

    // Runs iFrames frames at 30 per second, then lets the links drain.
    void Run(int iFrames)
    {
        for (int i = 0; i < iFrames; ++i) {
            SendOne();
            Step(FRAME_MS);
        }
        Step(1500);
    }
    void SendOne()
    {
        if (m_uOptions.m_bFollowRate)
            m_oEncoder.SetKbps(int(m_pSender->EncoderBitRate() / 1000));
        // The index is used up even if the encoder gives nothing, so pictures and timestamps stay
        // matched. Such a frame gets no entry in m_mSent and doesn't count as sent.
        const int iIndex = m_iNext++;
        Sent u;
        if (!m_oEncoder.Encode(iIndex, u.m_vData, u.m_bKey))
            return;
        u.m_dPsnr = m_oReference.Decode(u.m_vData.data(), u.m_vData.size(), iIndex);
        u.m_lSentMs = m_oClock.NowMs();
        m_lBytesByFrame[iIndex] = u.m_vData.size();
        if (u.m_bKey)
            m_vSentKeys.push_back(iIndex);
        ASSERT_TRUE(m_pSender->SendFrame(u.m_vData.data(), u.m_vData.size(), u.m_bKey,
                                         m_uOptions.m_uTimeStampBase + uint32_t(iIndex) * 3000,
                                         m_uOptions.m_iWidth, m_uOptions.m_iHeight));
        // Stored last because it moves the bytes that SendFrame was given. Nothing can be
        // delivered before this entry exists, since the links hand over packets only in Step.
        m_mSent[iIndex] = std::move(u);
    }
    // Steps of 1 ms let each packet arrive at its own due time, which delay estimates and
    // reordering depend on. Both endpoints do their periodic work every 5 ms, also while links
    // drain, so late repairs can still finish.
    void Step(int64_t lMs)
    {
        for (int64_t t = 0; t < lMs; t += 1) {
            m_oClock.Advance(1);
            m_oForward.Deliver([this](const uint8_t* p, size_t n) { m_pReceiver->ReceiveRtp(p, n); });
            m_oForwardRtcp.Deliver([this](const uint8_t* p, size_t n) { m_pReceiver->ReceiveRtcp(p, n); });
            m_oBackward.Deliver([this](const uint8_t* p, size_t n) { m_pSender->ReceiveRtcp(p, n); });
            if (m_oClock.NowMs() % 5 == 0) {
                m_pReceiver->Process();
                m_pSender->Process();
            }
        }
    }
    int SentFrames() const { return int(m_mSent.size()); }

    struct Sent {
        std::vector<uint8_t> m_vData;
        bool m_bKey = false;
        double m_dPsnr = 0;
        int64_t m_lSentMs = 0;
    };
    Options m_uOptions;
    // Declared before the links and endpoints that keep its address, so it outlives them. The
    // endpoints come after the links and codecs their callbacks use for the same reason.
    FakeClock m_oClock;
    LossyLink m_oForward;
    LossyLink m_oForwardRtcp;
    LossyLink m_oBackward;
    rtptest::Encoder m_oEncoder;
    rtptest::Decoder m_oReference;
    rtptest::Decoder m_oDecoder;
    std::unique_ptr<RtpVideoSender> m_pSender;
    std::unique_ptr<RtpVideoReceiver> m_pReceiver;
    std::map<int, Sent> m_mSent;
    std::map<int, size_t> m_lBytesByFrame;
    std::vector<int> m_vDelivered;
    std::vector<int> m_vDeliveredKeys;
    std::vector<int64_t> m_vLatencyMs;
    std::vector<int> m_vSentKeys;
    int m_iNext = 0;
};

// One row of link conditions and the least result it must reach. Rows are filled by position, so a
// new field has to be added to every row in the same place.
struct LinkCase {
    const char* m_sName;
    bool m_bVp9;
    bool m_bNack;
    bool m_bFec;
    double m_dLoss;
    double m_dReorder;
    double m_dDuplicate;
    int64_t m_lOneWayMs;
    int64_t m_lJitterMs;
    int m_iSpacedLoss;     // drop every n-th packet (0: none), at most one per FEC group
    int m_iFirstSequence;  // -1 random
    double m_dMinDelivered;
    bool m_bExpectRecovered;
};

// GoogleTest finds this by the argument's type and prints the case name instead of raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.m_sName; }

class RtpVideoLoopback : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RtpVideoLoopback, DeliversDecodableFramesThroughTheLink)
{
    const LinkCase& c = GetParam();
    Call::Options u;
    u.m_bVp9 = c.m_bVp9;
    u.m_bNack = c.m_bNack;
    u.m_bFec = c.m_bFec;
    u.m_iFirstSequence = c.m_iFirstSequence;
    // A 15-bit picture ID starting at 32760 wraps after eight frames. The sequence number pinned
    // at 65500 wraps after 36 packets, so all three counters pass zero early in the run.
    u.m_iFirstPictureId = c.m_iFirstSequence >= 0 ? 32760 : -1;
    // With pinned counters the RTP timestamp wraps too, 20 frames in.
    u.m_uTimeStampBase = c.m_iFirstSequence >= 0 ? 0u - 20u * 3000u : 0u;
    u.m_uForward.m_dLoss = c.m_dLoss;
    u.m_uForward.m_dReorder = c.m_dReorder;
    u.m_uForward.m_dDuplicate = c.m_dDuplicate;
    u.m_uForward.m_lDelayMs = c.m_lOneWayMs;
    u.m_uForward.m_lJitterMs = c.m_lJitterMs;
    // Feedback suffers the same loss rate as media, so NACKs and reports go missing too.
    // Reordering, duplicates and jitter stay on the media link.
    u.m_uBackward.m_dLoss = c.m_dLoss;
    u.m_uBackward.m_lDelayMs = c.m_lOneWayMs;
    Call oCall(u);
    if (c.m_iSpacedLoss > 0)
        oCall.m_oForward.m_fDropRule = [&](uint64_t lIndex, const std::vector<uint8_t>&) {
            // The index counts all packets given to the media link. With a spacing of 11, packets
            // 3, 14, 25 and so on are lost, leaving ten intact ones between two losses.
            return lIndex % uint64_t(c.m_iSpacedLoss) == 3;
        };
    oCall.Run(300);
    const int iSent = oCall.SentFrames();
    // Ensures that the ratio below rests on nearly all of the 300 pictures, and stops before a
    // division by zero.
    ASSERT_GT(iSent, 290);
    const double dDelivered = double(oCall.m_vDelivered.size()) / iSent;
    EXPECT_GE(dDelivered, c.m_dMinDelivered) << oCall.m_vDelivered.size() << " of " << iSent << " frames";
    // Delivered frames come in order, each once.
    for (size_t i = 1; i < oCall.m_vDelivered.size(); ++i)
        EXPECT_LT(oCall.m_vDelivered[i - 1], oCall.m_vDelivered[i]);
    // Asked just of rows that set the flag; a false flag doesn't require the count to be zero.
    if (c.m_bExpectRecovered) {
        EXPECT_GT(oCall.m_pReceiver->PacketsRecovered(), 0u);
    }
    RecordProperty("delivered_percent", int(dDelivered * 100));
}

const LinkCase LINK_CASES[] = {
    {"CleanLinkVp9", true, true, true, 0, 0, 0, 10, 0, 0, -1, 1.0, false},
    {"TenPercentLossNackAndFec50msRtt", true, true, true, 0.10, 0, 0, 25, 0, 0, -1, 0.99, true},
    {"TenPercentLossNackOnly50msRtt", true, true, false, 0.10, 0, 0, 25, 0, 0, -1, 0.99, false},
    {"ReorderDuplicatesJitterAndLoss", true, true, true, 0.03, 0.10, 0.05, 30, 10, 0, -1, 0.99, false},
    {"FecAloneRepairsSpacedSingleLosses", true, false, true, 0, 0, 0, 10, 0, 11, -1, 1.0, true},
    {"Vp8WithLossNackAndFec", false, true, true, 0.05, 0, 0, 25, 0, 0, -1, 0.99, false},
    {"SequencePictureIdAndTimeStampWrap", true, true, true, 0.02, 0.05, 0, 20, 0, 0, 65500, 0.99, false},
};

INSTANTIATE_TEST_SUITE_P(Links, RtpVideoLoopback, ::testing::ValuesIn(LINK_CASES),
                         [](const auto& info) { return std::string(info.param.m_sName); });

TEST(RtpVideoLoopbackKeyFrames, LostKeyFrameBringsPliAndTheNextKeyFrame)
{
    Call::Options u;
    u.m_uForward.m_lDelayMs = 20;
    u.m_uBackward.m_lDelayMs = 20;
    Call oCall(u);
    // Every packet of the first key frame is lost, retransmissions included.
    oCall.m_oForward.m_fDropRule = [](uint64_t, const std::vector<uint8_t>& v) {
        // Bytes 4 to 7 hold the RTP timestamp, which is zero for frame 0 because the base is zero.
        // Matching the timestamp rather than a packet index also catches packets sent again.
        return v.size() >= 12 && v[4] == 0 && v[5] == 0 && v[6] == 0 && v[7] == 0;
    };
    oCall.Run(60);
    EXPECT_GE(oCall.m_pReceiver->KeyFrameRequestsSent(), 1u);
    EXPECT_GE(oCall.m_pSender->KeyFrameRequests(), 1u);
    // The encoder makes key frames only at the start and on request, so a second one proves that
    // the receiver's request got all the way through.
    ASSERT_GE(oCall.m_vSentKeys.size(), 2u);
    ASSERT_FALSE(oCall.m_vDelivered.empty());
    // Decoding starts at the second key frame, and runs on from there.
    EXPECT_EQ(oCall.m_vDelivered.front(), oCall.m_vSentKeys[1]);
    EXPECT_EQ(oCall.m_vDeliveredKeys.front(), oCall.m_vSentKeys[1]);
    // One frame of slack. If the second key frame were frame 5, 55 of the 60 frames could be
    // delivered and at least 54 must be.
    EXPECT_GE(int(oCall.m_vDelivered.size()), oCall.SentFrames() - oCall.m_vSentKeys[1] - 1);
}

TEST(RtpVideoLoopbackKeyFrames, DeltaFrameLostForGoodResumesAtTheNextKeyFrame)
{
    Call::Options u;
    u.m_uForward.m_lDelayMs = 20;
    u.m_uBackward.m_lDelayMs = 20;
    // With FEC on, frame 30 might be rebuilt from other packets and no key frame would be needed.
    u.m_bFec = false;
    Call oCall(u);
    // Frame 30 never arrives; NACK cannot help, so the receiver must ask for a key frame.
    oCall.m_oForward.m_fDropRule = [](uint64_t, const std::vector<uint8_t>& v) {
        const uint32_t uTs = (uint32_t(v[4]) << 24) | (uint32_t(v[5]) << 16) | (uint32_t(v[6]) << 8) | v[7];
        // Frame 30 is stamped 30 * 3000 = 90000; the four bytes are joined in network order to
        // compare with it.
        return uTs == 30 * 3000;
    };
    oCall.Run(120);
    ASSERT_GE(oCall.m_vSentKeys.size(), 2u);
    const int iResume = oCall.m_vSentKeys[1];
    EXPECT_GT(iResume, 30);
    EXPECT_GE(oCall.m_pReceiver->KeyFrameRequestsSent(), 1u);
    // Frames between the loss and the new key frame do arrive, but they build on the lost one, so
    // the receiver has to hold them back.
    for (const int i : oCall.m_vDelivered)
        EXPECT_TRUE(i < 30 || i >= iResume) << "frame " << i << " delivered without its reference";
    EXPECT_EQ(std::count(oCall.m_vDelivered.begin(), oCall.m_vDelivered.end(), iResume), 1);
    // If sending resumed with a key frame at 40, 30 frames before the loss and 80 after it could
    // arrive, and 109 are required.
    EXPECT_GE(int(oCall.m_vDelivered.size()), 30 + (oCall.SentFrames() - iResume) - 1);
}

// Bytes the sender put on the wire in the last lWindowMs, as bit/s.
struct RateMeter {
    std::deque<std::pair<int64_t, size_t>> m_dq;
    void Add(int64_t t, size_t n) { m_dq.emplace_back(t, n); }
    // A packet exactly lWindowMs old is already outside. The sum is divided by the whole window,
    // so the result reads low until the meter has run that long. 50000 bytes within 1000 ms give
    // 400000 bit/s.
    int64_t Rate(int64_t lNow, int64_t lWindowMs)
    {
        int64_t lBytes = 0;
        for (const auto& [t, n] : m_dq)
            if (lNow - t < lWindowMs)
                lBytes += int64_t(n);
        return lBytes * 8 * 1000 / lWindowMs;
    }
};

TEST(RtpVideoLoopbackRate, RembCapBringsTheSenderUnderItWithinSeconds)
{
    Call::Options u;
    u.m_iWidth = 640;
    u.m_iHeight = 360;
    u.m_iKbps = 1500;
    u.m_bFollowRate = true;
    u.m_uForward.m_lDelayMs = 10;
    u.m_uBackward.m_lDelayMs = 10;
    Call oCall(u);
    // The cap is the only word the sender hears from the receiver side.
    oCall.m_oBackward.m_fDropRule = [](uint64_t, const std::vector<uint8_t>&) { return true; };
    RateMeter oMeter;
    // The drop rule serves as a tap: it sees each packet before the link acts on it, notes its
    // size and returns false to let it through.
    oCall.m_oForward.m_fDropRule = [&](uint64_t, const std::vector<uint8_t>& v) {
        oMeter.Add(oCall.m_oClock.NowMs(), v.size());
        return false;
    };
    for (int i = 0; i < 60; ++i) {
        oCall.SendOne();
        oCall.Step(FRAME_MS);
    }
    // 60 frames take 1980 ms, so the one-second window is full. The sender must be well above the
    // later cap, or coming under it would prove nothing.
    EXPECT_GT(oMeter.Rate(oCall.m_oClock.NowMs(), 1000), 900000);
    // A receiver that allows 400 kbit/s from now on.
    constexpr int64_t CAP = 400000;
    std::vector<uint8_t> vRemb;
    // A compound RTCP packet starts with a report, so an empty receiver report goes ahead of the
    // REMB.
    RtcpPacket::AppendReceiverReport(vRemb, SSRC, {});
    RtcpPacket::AppendRemb(vRemb, SSRC, CAP, {SSRC});
    const int64_t lCapAt = oCall.m_oClock.NowMs();
    int64_t lUnderAt = -1;
    for (int i = 0; i < 300 && lUnderAt < 0; ++i) {
        if (i % 30 == 0) {
            // Handed straight to the sender, past the link that drops all feedback. It takes
            // effect before the next frame, which is why the target is held to the cap from the
            // first pass on. It is repeated every 30 frames, or 990 ms.
            ASSERT_TRUE(oCall.m_pSender->ReceiveRtcp(vRemb.data(), vRemb.size()));
        }
        oCall.SendOne();
        oCall.Step(FRAME_MS);
        EXPECT_LE(oCall.m_pSender->TargetBitRate(), CAP);
        // Waiting 1000 ms keeps packets from before the cap out of the window. The first pass that
        // can succeed ends at 31 * 33 = 1023 ms.
        if (oCall.m_oClock.NowMs() - lCapAt >= 1000 && oMeter.Rate(oCall.m_oClock.NowMs(), 1000) <= CAP)
            lUnderAt = oCall.m_oClock.NowMs();
    }
    ASSERT_GE(lUnderAt, 0) << "the sender never came under the cap";
    EXPECT_LE(lUnderAt - lCapAt, 4000);
}

TEST(RtpVideoLoopbackRate, BottleneckEstimateBringsTheSenderUnderTheLink)
{
    Call::Options u;
    u.m_iWidth = 640;
    u.m_iHeight = 360;
    u.m_iKbps = 1500;
    u.m_bFollowRate = true;
    u.m_uForward.m_lDelayMs = 20;
    u.m_uForward.m_lBitRate = 700000; // the path carries 700 kbit/s, queueing the rest
    u.m_uBackward.m_lDelayMs = 20;
    // The receiver starts by allowing far more than the path carries: only the delay it
    // sees building up can bring its estimate down.
    u.m_lReceiverStartBitRate = 2000000;
    Call oCall(u);
    RateMeter oMeter;
    // Measures what the sender offers, ahead of the bottleneck queue. Measured behind the queue,
    // the rate would look limited by the path even while the sender still sent too much.
    oCall.m_oForward.m_fDropRule = [&](uint64_t, const std::vector<uint8_t>& v) {
        oMeter.Add(oCall.m_oClock.NowMs(), v.size());
        return false;
    };
    // 600 * 33 ms is 19.8 s, which leaves nearly 12 s for the estimate to settle before the
    // measured window of 8 s begins.
    for (int i = 0; i < 600; ++i) { // 20 s
        oCall.SendOne();
        oCall.Step(FRAME_MS);
    }
    // Over the last 8 seconds the sender put no more on the path than it carries, so the
    // queue stopped growing: frames arrive with a bounded delay.
    EXPECT_LE(oMeter.Rate(oCall.m_oClock.NowMs(), 8000), 700000);
    EXPECT_LT(oCall.m_pReceiver->AvailableBandwidth(), 1000000);
    // Shows that the receiver's estimate did reach the sender as a REMB, and didn't merely fall on
    // the receiver's side.
    EXPECT_GT(oCall.m_pSender->LastRemb(), 0);
    ASSERT_FALSE(oCall.m_vLatencyMs.empty());
    EXPECT_LT(oCall.m_vLatencyMs.back(), 1000) << "frames still queue up on the path";
    // Lets frames still on the path arrive, so that they count as delivered in the ratio.
    oCall.Step(1500);
    EXPECT_GE(double(oCall.m_vDelivered.size()) / oCall.SentFrames(), 0.9);
}

} // namespace
