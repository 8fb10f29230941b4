/*
 * Feeds hand-built RTP and RTCP bytes into an RtpVideoReceiver and checks what it accepts, which
 * frames it delivers and what its own RTCP says. KeyFramePacket makes the input, and a Fixture
 * holds the receiver with a fake clock and collects its two outputs, frames and RTCP, in vectors.
 * Reports appear only when a test calls Process, so the tests first feed packets, then move the
 * clock where time matters, then call Process and parse the last RTCP packet. The log test adds a
 * real log file around the same Fixture to count how many refusals are written.
 */
#include "media/rtp/RtpVideoReceiver.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpRedPacket.h"
#include "media/rtp/RtpVideoSender.h"
#include "RtpTestSupport.h"
#include "media/rtp/RtpDropLog.h"
#include "support/MyLog.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

constexpr uint32_t REMOTE = 0xabc;
constexpr uint32_t LOCAL = 0xdef;

// The callbacks capture this and append to the vectors, so a Fixture has to stay where it was
// built; each test or table case makes its own, starting with no received packets.
struct Fixture {
    Fixture()
    {
        RtpVideoReceiver::Config c;
        c.m_uRemoteSSRC = REMOTE;
        c.m_uLocalSSRC = LOCAL;
        m_pReceiver = std::make_unique<RtpVideoReceiver>(
            c, &m_oClock, [this](const VideoFrameAssembler::Frame& u) { m_vFrames.push_back(u.m_vData); },
            [this](const uint8_t* p, size_t n) { m_vRtcp.emplace_back(p, p + n); });
    }
    rtptest::FakeClock m_oClock;
    std::unique_ptr<RtpVideoReceiver> m_pReceiver;
    std::vector<std::vector<uint8_t>> m_vFrames;
    std::vector<std::vector<uint8_t>> m_vRtcp;
};

// A one-packet VP9 key frame (B, E, no picture id) in the given wrapping.
std::vector<uint8_t> KeyFramePacket(uint32_t uSSRC, uint8_t uType, int iInnerType, uint16_t hSequence)
{
    // One VP9 descriptor byte and three bytes of frame data. Since the descriptor marks both
    // beginning and end, a single accepted packet completes a frame.
    const std::vector<uint8_t> vPayload = {0x0c, 0x82, 0x49, 0x83};
    std::vector<uint8_t> v;
    RtpPacket::WriteHeader(v, true, uType, hSequence, 9000, uSSRC);
    // A negative inner type means no RED wrapping: the payload follows the RTP header directly and
    // uType is the codec's own type.
    if (iInnerType >= 0)
        RtpRedPacket::WritePrimary(v, uint8_t(iInnerType), vPayload.data(), vPayload.size());
    else
        v.insert(v.end(), vPayload.begin(), vPayload.end());
    return v;
}

// m_bTaken is the expected result of ReceiveRtp and also fixes the drop counter: 0 for a taken
// packet, 1 for a refused one.
struct PacketCase {
    const char* m_sName;
    std::vector<uint8_t> m_vPacket;
    bool m_bTaken;
    size_t m_uFrames;
};

TEST(RtpVideoReceiver, TakesOnlyItsStreamAndItsPayloadTypes)
{
    const PacketCase aCases[] = {
        {"VP9 in RED", KeyFramePacket(REMOTE, 96, 101, 7), true, 1},
        {"plain VP9", KeyFramePacket(REMOTE, 101, -1, 7), true, 1},
        {"another SSRC", KeyFramePacket(LOCAL, 96, 101, 7), false, 0},
        {"payload type not negotiated", KeyFramePacket(REMOTE, 107, -1, 7), false, 0},
        {"RED around a type not negotiated", KeyFramePacket(REMOTE, 96, 107, 7), false, 0},
        {"RED without a primary block", [] {
             auto v = KeyFramePacket(REMOTE, 96, 101, 7);
             // Keeps the 12-byte RTP header and one byte of RED. The high bit set in that byte
             // announces a further block header, but the packet ends there, so no primary block is
             // ever reached.
             v.resize(13);
             v[12] = 0x80 | 101;
             return v;
         }(), false, 0},
        {"cut inside the header", [] {
             auto v = KeyFramePacket(REMOTE, 96, 101, 7);
             // One byte short of the fixed 12-byte RTP header, so not even the SSRC is complete.
             v.resize(11);
             return v;
         }(), false, 0},
    };
    for (const auto& c : aCases) {
        // A new receiver per case, because the cases reuse sequence number 7 and the drop count is
        // compared as an absolute value.
        Fixture f;
        EXPECT_EQ(f.m_pReceiver->ReceiveRtp(c.m_vPacket.data(), c.m_vPacket.size()), c.m_bTaken) << c.m_sName;
        EXPECT_EQ(f.m_vFrames.size(), c.m_uFrames) << c.m_sName;
        EXPECT_EQ(f.m_pReceiver->PacketsDropped(), c.m_bTaken ? 0u : 1u) << c.m_sName;
    }
}

TEST(RtpVideoReceiver, LossValueIsFractionTimes256ClampedTo255)
{
    Fixture f;
    EXPECT_EQ(f.m_pReceiver->LossValue(), -1) << "no report yet";
    // Two packets received of 5001 expected: nearly everything lost, which is 255, not 256.
    for (const uint16_t h : {uint16_t(65000), uint16_t(65000 + 5000)}) {
        // 65000 + 5000 wraps to 4464 in 16 bits, so the receiver has to see a forward step across
        // the wrap. Expected are 70000 - 65000 + 1 = 5001 packets, lost 4999, and 4999 * 256 /
        // 5001 is about 255.9, reported as 255.
        const auto v = KeyFramePacket(REMOTE, 96, 101, h);
        f.m_pReceiver->ReceiveRtp(v.data(), v.size());
    }
    f.m_pReceiver->Process();
    EXPECT_EQ(f.m_pReceiver->LossValue(), 255);
    // Our RTCP: from our SSRC, a report block and a REMB about the stream.
    ASSERT_FALSE(f.m_vRtcp.empty());
    RtcpPacket u;
    ASSERT_TRUE(RtcpPacket::Parse(f.m_vRtcp.back().data(), f.m_vRtcp.back().size(), u));
    EXPECT_EQ(u.m_uSenderSSRC, LOCAL);
    ASSERT_EQ(u.m_vReportBlocks.size(), 1u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uSSRC, REMOTE);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uFractionLost, 255);
    // 70000 is 65536 + 4464: one sequence cycle in the upper 16 bits and the received number in
    // the lower ones.
    EXPECT_EQ(u.m_vReportBlocks[0].m_uExtendedHighestSequence, 65000u + 5000u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_iCumulativeLost, 4999);
    ASSERT_TRUE(u.m_bHasRemb);
    EXPECT_EQ(u.m_vRembSSRCs, std::vector<uint32_t> {REMOTE});
    EXPECT_GT(f.m_pReceiver->AvailableBandwidth(), 0);
}

TEST(RtpVideoReceiver, SenderReportGivesTheRoundTripFields)
{
    Fixture f;
    const auto vPacket = KeyFramePacket(REMOTE, 96, 101, 1);
    f.m_pReceiver->ReceiveRtp(vPacket.data(), vPacket.size());
    std::vector<uint8_t> vSr;
    // The first two values are the NTP seconds and fraction. A report block echoes the middle 32
    // bits: the low half of 0x12345678 and the high half of 0x9abc0000 give 0x56789abc.
    RtcpPacket::AppendSenderReport(vSr, REMOTE, {0x12345678, 0x9abc0000, 0, 1, 1}, {});
    ASSERT_TRUE(f.m_pReceiver->ReceiveRtcp(vSr.data(), vSr.size()));
    // The delay since the sender report is counted in units of 1/65536 second, so 250 ms must come
    // back as 16384.
    f.m_oClock.Advance(250);
    f.m_pReceiver->Process();
    ASSERT_FALSE(f.m_vRtcp.empty());
    RtcpPacket u;
    ASSERT_TRUE(RtcpPacket::Parse(f.m_vRtcp.back().data(), f.m_vRtcp.back().size(), u));
    ASSERT_EQ(u.m_vReportBlocks.size(), 1u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uLastSR, 0x56789abcu);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uDelaySinceLastSR, 250u * 65536u / 1000u);
    // A sender report of some other SSRC is not taken for the stream's.
    std::vector<uint8_t> vOther;
    // Taken by mistake, these NTP values 1 and 2 would turn the echoed field into 0x00010000,
    // which differs clearly from the first report's.
    RtcpPacket::AppendSenderReport(vOther, LOCAL, {1, 2, 0, 1, 1}, {});
    f.m_pReceiver->ReceiveRtcp(vOther.data(), vOther.size());
    f.m_oClock.Advance(1000);
    f.m_pReceiver->Process();
    ASSERT_TRUE(RtcpPacket::Parse(f.m_vRtcp.back().data(), f.m_vRtcp.back().size(), u));
    EXPECT_EQ(u.m_vReportBlocks[0].m_uLastSR, 0x56789abcu);
}

// Gives each test a freshly reset logger that writes to a file of its own; g_oMyLog is how both
// CountLines and TearDown find that file.
class RtpVideoReceiverLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        MyLog::ResetForTesting();
        ASSERT_TRUE(MyLog::Initialize("RtpVideoReceiverTest"));
        MyLog* pLog = MyLog::GetInstance();
        // The process id keeps test processes running at the same time from writing to and
        // counting in one file.
        pLog->SetLogFileName("RtpVideoReceiverTest-" + std::to_string(getpid()) + ".txt");
        ASSERT_TRUE(pLog->InitializeLogFiles());
        g_oMyLog = pLog;
    }
    void TearDown() override
    {
        // The path is copied out before the reset, while the logger can still be asked for it, and
        // the file is deleted afterwards.
        const std::string sFile = g_oMyLog.load()->GetLogFile();
        MyLog::ResetForTesting();
        std::remove(sFile.c_str());
    }
    // Counts matching lines, not occurrences: a line with the text twice adds one. A file that
    // cannot be opened gives 0.
    static size_t CountLines(const std::string& sText)
    {
        std::ifstream f(g_oMyLog.load()->GetLogFile());
        std::string sLine;
        size_t n = 0;
        while (std::getline(f, sLine))
            n += sLine.find(sText) != std::string::npos;
        return n;
    }
};

TEST_F(RtpVideoReceiverLog, RefusedPacketsAreLoggedWithTheirReasonButAFloodIsNot)
{
    Fixture f;
    auto v = KeyFramePacket(REMOTE, 96, 101, 7);
    // Fifteen CSRCs would take 60 bytes after the 12-byte header, far more than this short packet
    // holds.
    v[0] = 0x8f; // fifteen CSRCs that are not there
    // The drop counter is static and may already hold drops from earlier tests, so only the
    // difference is compared.
    const uint64_t lBefore = RtpDropLog::DropCount();
    for (int i = 0; i < 5000; ++i)
        EXPECT_FALSE(f.m_pReceiver->ReceiveRtp(v.data(), v.size()));
    EXPECT_EQ(RtpDropLog::DropCount() - lBefore, 5000u);
    const size_t uLines = CountLines("packet dropped: CSRC list longer than the packet at offset");
    // The bounds are loose on purpose of the check: at least one line must give the reason, while
    // 5000 identical drops may leave no more than 25 lines. The counter above still has to see
    // each of them.
    EXPECT_GE(uLines, 1u);
    EXPECT_LE(uLines, 25u);
}

} // namespace
