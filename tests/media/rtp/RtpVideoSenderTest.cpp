/*
 * Drives an RtpVideoSender with RTCP feedback and checks its reaction: resent packets, key frame
 * requests, a new target bit rate or nothing. The Fixture sends two frames while it is
 * constructed, so that there is history to ask for, and notes how many packets that took; whatever
 * is appended to m_vRtp later counts as a resend. Compound builds the feedback and Feed hands it
 * to the sender. Time comes from a fake clock, which decides when a repeated NACK is answered
 * again and when the next sender report is due.
 */
#include "media/rtp/RtpVideoSender.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpPacket.h"
#include "RtpTestSupport.h"

namespace {

constexpr uint32_t OURS = 0x1111;
constexpr uint32_t OTHER = 0x2222;

struct Fixture {
    Fixture()
    {
        RtpVideoSender::Config c;
        c.m_uSSRC = OURS;
        // A known first number lets tests compute with indexes: m_vRtp[i] carries sequence number
        // 100 + i as long as nothing has been resent.
        c.m_iFirstSequence = 100;
        c.m_lStartBitRate = 800000;
        c.m_lMaxBitRate = 2000000;
        m_pSender = std::make_unique<RtpVideoSender>(
            c, &m_oClock, [this](const uint8_t* p, size_t n) { m_vRtp.emplace_back(p, p + n); },
            [this](const uint8_t* p, size_t n) { m_vRtcp.emplace_back(p, p + n); }, [this] { ++m_iKeyRequests; });
        // Two frames: sequence numbers 100.. on the wire.
        std::vector<uint8_t> vFrame(5000, 0x5a);
        m_pSender->SendFrame(vFrame.data(), vFrame.size(), true, 0, 640, 480);
        m_pSender->SendFrame(vFrame.data(), 800, false, 3000, 640, 480);
        // Has to come after both SendFrame calls, or the original packets would count as resends.
        m_uSentBefore = m_vRtp.size();
    }
    bool Feed(const std::vector<uint8_t>& v) { return m_pSender->ReceiveRtcp(v.data(), v.size()); }
    // A test that sends more frames must set m_uSentBefore again before it relies on this
    // difference.
    size_t Resent() const { return m_vRtp.size() - m_uSentBefore; }

    rtptest::FakeClock m_oClock;
    std::unique_ptr<RtpVideoSender> m_pSender;
    std::vector<std::vector<uint8_t>> m_vRtp;
    std::vector<std::vector<uint8_t>> m_vRtcp;
    int m_iKeyRequests = 0;
    size_t m_uSentBefore = 0;
};

// Starts with an empty receiver report because an RTCP compound packet has to begin with a sender
// or receiver report; fBuild then appends the feedback under test.
std::vector<uint8_t> Compound(const std::function<void(std::vector<uint8_t>&)>& fBuild)
{
    std::vector<uint8_t> v;
    RtcpPacket::AppendReceiverReport(v, OTHER, {});
    fBuild(v);
    return v;
}

struct FeedbackCase {
    const char* m_sName;
    std::vector<uint8_t> m_vRtcp;
    size_t m_uResent;
    int m_iKeyRequests;
    int64_t m_lTarget; // -1: unchanged
};

TEST(RtpVideoSender, AnswersOnlyFeedbackAboutItsOwnSsrc)
{
    // Numbers 5 and 60000 lie outside the range sent, which starts at 100. The REMB of 250000 is
    // below the 800000 start rate and must become the target at once. The malformed entry's length
    // field of 9 promises (9 + 1) * 4 = 40 bytes, but only 6 are there.
    const FeedbackCase aCases[] = {
        {"NACK of ours", Compound([](auto& v) { RtcpPacket::AppendNack(v, OTHER, OURS, {101, 103}); }), 2, 0, -1},
        {"NACK of another SSRC", Compound([](auto& v) { RtcpPacket::AppendNack(v, OTHER, OTHER, {101}); }), 0, 0, -1},
        {"NACK of packets never sent", Compound([](auto& v) { RtcpPacket::AppendNack(v, OTHER, OURS, {5, 60000}); }),
         0, 0, -1},
        {"PLI of ours", Compound([](auto& v) { RtcpPacket::AppendPli(v, OTHER, OURS); }), 0, 1, -1},
        {"PLI of another SSRC", Compound([](auto& v) { RtcpPacket::AppendPli(v, OTHER, OTHER); }), 0, 0, -1},
        {"FIR twice with one sequence number",
         Compound([](auto& v) {
             // The same FIR sequence number marks a repetition of one request, so the two entries
             // must ask for one key frame, not two.
             RtcpPacket::AppendFir(v, OTHER, OURS, 4);
             RtcpPacket::AppendFir(v, OTHER, OURS, 4);
         }),
         0, 1, -1},
        {"REMB naming us", Compound([](auto& v) { RtcpPacket::AppendRemb(v, OTHER, 250000, {OTHER, OURS}); }), 0, 0,
         250000},
        {"REMB naming others only", Compound([](auto& v) { RtcpPacket::AppendRemb(v, OTHER, 250000, {OTHER}); }), 0, 0,
         -1},
        {"malformed compound changes nothing", {0x80, 201, 0, 9, 0, 0}, 0, 0, -1},
    };
    for (const auto& c : aCases) {
        Fixture f;
        // Read before feeding, as the value to compare with when the case expects no change.
        const int64_t lBefore = f.m_pSender->TargetBitRate();
        f.Feed(c.m_vRtcp);
        EXPECT_EQ(f.Resent(), c.m_uResent) << c.m_sName;
        EXPECT_EQ(f.m_iKeyRequests, c.m_iKeyRequests) << c.m_sName;
        EXPECT_EQ(f.m_pSender->TargetBitRate(), c.m_lTarget < 0 ? lBefore : c.m_lTarget) << c.m_sName;
        for (size_t i = f.m_uSentBefore; i < f.m_vRtp.size(); ++i) {
            uint32_t uSSRC = 0;
            ASSERT_TRUE(RtpPacket::PeekSSRC(f.m_vRtp[i].data(), f.m_vRtp[i].size(), uSSRC));
            EXPECT_EQ(uSSRC, OURS) << c.m_sName << ": resends go out on the stream's own SSRC";
        }
    }
}

TEST(RtpVideoSender, ResendsAreTheSamePacketsOncePerRoundTrip)
{
    Fixture f;
    const auto vNack = Compound([](auto& v) { RtcpPacket::AppendNack(v, OTHER, OURS, {102}); });
    f.Feed(vNack);
    ASSERT_EQ(f.Resent(), 1u);
    // Compares whole packets, so the resend must keep the sequence number, timestamp and payload
    // of the first transmission.
    EXPECT_EQ(f.m_vRtp.back(), f.m_vRtp[2]) << "packet 102 is the third sent";
    f.Feed(vNack); // crossed the resend: ignored
    EXPECT_EQ(f.Resent(), 1u);
    // 200 ms without any new transmission is long enough for the same NACK to count as a fresh
    // loss.
    f.m_oClock.Advance(200);
    f.Feed(vNack);
    EXPECT_EQ(f.Resent(), 2u);
    f.m_oClock.Advance(1000); // out of the one-second history
    f.Feed(vNack);
    EXPECT_EQ(f.Resent(), 2u);
}

TEST(RtpVideoSender, NackingTheWholeHistoryCostsAtMostOneSecondOfTheTarget)
{
    Fixture f;
    std::vector<uint8_t> vFrame(100000, 1);
    for (int i = 0; i < 20; ++i) // ~2 MB in the history, far more than 800 kbit/s for a second
        f.m_pSender->SendFrame(vFrame.data(), vFrame.size(), false, uint32_t(i + 2) * 3000, 640, 480);
    // The large frames are original traffic, so the baseline moves behind them.
    f.m_uSentBefore = f.m_vRtp.size();
    // Asks for sequence numbers 100 to 2099 in one NACK.
    std::vector<uint16_t> vAll;
    for (int i = 0; i < 2000; ++i)
        vAll.push_back(uint16_t(100 + i));
    f.Feed(Compound([&](auto& v) { RtcpPacket::AppendNack(v, OTHER, OURS, vAll); }));
    size_t uBytes = 0;
    for (size_t i = f.m_uSentBefore; i < f.m_vRtp.size(); ++i)
        uBytes += f.m_vRtp[i].size();
    EXPECT_GT(uBytes, 0u);
    // At 800000 bit/s a second is worth 100000 bytes, against about 2000000 bytes in the history.
    // The lower bound shows that some resends went out, the refusal count that others were held
    // back.
    EXPECT_LE(uBytes, size_t(f.m_pSender->TargetBitRate() / 8));
    EXPECT_GT(f.m_pSender->ResendsRefused(), 0u);
}

TEST(RtpVideoSender, EveryPacketIsRedOnTheOneSsrcAndReportsComeOncePerSecond)
{
    Fixture f;
    // Without at least one FEC packet the loop below would say nothing about FEC sharing the SSRC,
    // payload type and numbering.
    ASSERT_GT(f.m_pSender->FecPacketsSent(), 0u);
    for (size_t i = 0; i < f.m_vRtp.size(); ++i) {
        RtpPacket u;
        ASSERT_TRUE(RtpPacket::Parse(f.m_vRtp[i].data(), f.m_vRtp[i].size(), u));
        EXPECT_EQ(u.m_uSSRC, OURS);
        EXPECT_EQ(u.m_uPayloadType, RtpVideoSender::RED_PAYLOAD_TYPE);
        EXPECT_EQ(u.m_hSequenceNumber, uint16_t(100 + i)) << "one sequence space for media and FEC";
    }
    // Sender reports go out once a second, from our SSRC.
    f.m_pSender->Process();
    ASSERT_EQ(f.m_vRtcp.size(), 1u);
    uint32_t uSSRC = 0;
    ASSERT_TRUE(RtcpPacket::PeekSenderSSRC(f.m_vRtcp[0].data(), f.m_vRtcp[0].size(), uSSRC));
    EXPECT_EQ(uSSRC, OURS);
    // The clock has not moved since the first report, so this call must send nothing; after 1000
    // ms the next one is due.
    f.m_pSender->Process();
    EXPECT_EQ(f.m_vRtcp.size(), 1u);
    f.m_oClock.Advance(1000);
    f.m_pSender->Process();
    EXPECT_EQ(f.m_vRtcp.size(), 2u);
}

} // namespace
