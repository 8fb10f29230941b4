/*
 * Checks the RTCP writer and reader against each other and against bytes laid out by hand. The
 * Append calls each add a packet to the end of one vector, so a test builds a compound by calling
 * them in wire order; Parse then turns the whole vector into a single RtcpPacket whose lists are
 * compared with what went in. Where the packing matters, as for NACKs, the size on the wire is
 * checked too. Each test starts from its own vector and packet, so none depends on the order they
 * run in.
 */
#include "media/rtp/RtcpPacket.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RtcpPacket, SenderReportWithBlocksAndCNameParsesBack)
{
    RtcpPacket::SenderInfo uInfo {3900000000u, 0x80000000u, 123456, 77, 88888};
    RtcpPacket::ReportBlock uBlock;
    uBlock.m_uSSRC = 42;
    uBlock.m_uFractionLost = 25;
    // The field is a signed 24-bit number on the wire, so -3 travels as 0xFFFFFD. A reader that
    // forgets to extend the sign would return 16777213.
    uBlock.m_iCumulativeLost = -3;
    uBlock.m_uExtendedHighestSequence = 0x00010005;
    uBlock.m_uJitter = 12;
    uBlock.m_uLastSR = 0x11112222;
    uBlock.m_uDelaySinceLastSR = 65536;
    std::vector<uint8_t> v;
    RtcpPacket::AppendSenderReport(v, 7, uInfo, {uBlock});
    RtcpPacket::AppendCName(v, 7, "camera@host");
    RtcpPacket u;
    ASSERT_TRUE(RtcpPacket::Parse(v.data(), v.size(), u));
    EXPECT_EQ(u.m_uSenderSSRC, 7u);
    ASSERT_TRUE(u.m_bHasSenderInfo);
    EXPECT_EQ(u.m_uSenderInfo.m_uNtpSeconds, uInfo.m_uNtpSeconds);
    EXPECT_EQ(u.m_uSenderInfo.m_uRtpTimeStamp, 123456u);
    EXPECT_EQ(u.m_uSenderInfo.m_uOctetCount, 88888u);
    ASSERT_EQ(u.m_vReportBlocks.size(), 1u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uSSRC, 42u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uFractionLost, 25);
    EXPECT_EQ(u.m_vReportBlocks[0].m_iCumulativeLost, -3);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uExtendedHighestSequence, 0x00010005u);
    EXPECT_EQ(u.m_vReportBlocks[0].m_uLastSR, 0x11112222u);
    ASSERT_EQ(u.m_vCNames.size(), 1u);
    EXPECT_EQ(u.m_vCNames[0].second, "camera@host");
    uint32_t uSSRC = 0;
    EXPECT_TRUE(RtcpPacket::PeekSenderSSRC(v.data(), v.size(), uSSRC));
    EXPECT_EQ(uSSRC, 7u);
}

TEST(RtcpPacket, CNamesOfEveryLengthKeepTheirPadding)
{
    // Lengths 0 to 11 meet each remainder modulo 4 three times. A chunk is 4 bytes of SSRC, 2 of
    // item header, the text and at least one zero, filled up to a multiple of 4: length 1 makes
    // exactly 8 bytes, length 2 makes 9 and grows to 12.
    for (size_t uLength = 0; uLength < 12; ++uLength) {
        const std::string sName(uLength, 'c');
        std::vector<uint8_t> v;
        RtcpPacket::AppendReceiverReport(v, 1, {});
        RtcpPacket::AppendCName(v, 1, sName);
        RtcpPacket::AppendPli(v, 1, 2);
        RtcpPacket u;
        ASSERT_TRUE(RtcpPacket::Parse(v.data(), v.size(), u)) << uLength;
        ASSERT_EQ(u.m_vCNames.size(), 1u);
        EXPECT_EQ(u.m_vCNames[0].second, sName);
        EXPECT_EQ(u.m_vKeyFrameRequests.size(), 1u) << "the packet after the SDES was found";
    }
}

struct NackCase {
    const char* m_sName;
    std::vector<uint16_t> m_vSequences;
    size_t m_uItems; // PID+BLP pairs on the wire
};

TEST(RtcpPacket, NackListsPackAndUnpack)
{
    // An item holds one sequence number and a 16-bit mask for the 16 after it. So 10 to 26 fit one
    // item and 27 opens a second. From 65534 the distances to 65535, 0 and 1 are 1, 2 and 3 modulo
    // 65536, which one mask covers. In the scattered row 5 reaches no further than 21, 40 also
    // takes 41, and 300 needs a third item.
    const NackCase aCases[] = {
        {"one", {100}, 1},
        {"seventeen in a row fit one item", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, 1},
        {"eighteen need two", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}, 2},
        {"across the wrap", {65534, 65535, 0, 1}, 1},
        {"scattered", {5, 40, 41, 300}, 3},
    };
    for (const auto& c : aCases) {
        std::vector<uint8_t> v;
        RtcpPacket::AppendReceiverReport(v, 9, {});
        const size_t uBefore = v.size();
        RtcpPacket::AppendNack(v, 9, 77, c.m_vSequences);
        // The fixed 12 bytes are the common header, the sender SSRC and the media SSRC; each item
        // adds 4, so eighteen numbers take 20 bytes.
        EXPECT_EQ(v.size() - uBefore, 12 + 4 * c.m_uItems) << c.m_sName;
        RtcpPacket u;
        ASSERT_TRUE(RtcpPacket::Parse(v.data(), v.size(), u)) << c.m_sName;
        ASSERT_EQ(u.m_vNacks.size(), 1u) << c.m_sName;
        EXPECT_EQ(u.m_vNacks[0].m_uMediaSSRC, 77u);
        EXPECT_EQ(u.m_vNacks[0].m_vSequenceNumbers, c.m_vSequences) << c.m_sName;
    }
}

TEST(RtcpPacket, KeyFrameRequestsAndRemb)
{
    std::vector<uint8_t> v;
    RtcpPacket::AppendReceiverReport(v, 5, {});
    RtcpPacket::AppendPli(v, 5, 6);
    RtcpPacket::AppendFir(v, 5, 6, 200);
    RtcpPacket::AppendRemb(v, 5, 2500000000ull, {6, 8});
    RtcpPacket u;
    ASSERT_TRUE(RtcpPacket::Parse(v.data(), v.size(), u));
    // Both kinds of request land in one list in wire order, and m_bFir tells them apart. Only a
    // FIR has a sequence number to compare.
    ASSERT_EQ(u.m_vKeyFrameRequests.size(), 2u);
    EXPECT_FALSE(u.m_vKeyFrameRequests[0].m_bFir);
    EXPECT_EQ(u.m_vKeyFrameRequests[0].m_uMediaSSRC, 6u);
    EXPECT_TRUE(u.m_vKeyFrameRequests[1].m_bFir);
    EXPECT_EQ(u.m_vKeyFrameRequests[1].m_uMediaSSRC, 6u);
    EXPECT_EQ(u.m_vKeyFrameRequests[1].m_uFirSequence, 200);
    ASSERT_TRUE(u.m_bHasRemb);
    // The mantissa keeps 18 bits: the value comes back within 2^-17 of what was sent.
    EXPECT_NEAR(double(u.m_lRembBitRate), 2500000000.0, 2500000000.0 / 131072);
    // The value must be rounded down. 2500000000 needs 32 bits, so an 18-bit mantissa leaves an
    // exponent of 14: 152587 * 16384 = 2499985408. Rounding up gives 2500001792, which the
    // tolerance above would still let through.
    EXPECT_LE(u.m_lRembBitRate, 2500000000ull);
    EXPECT_EQ(u.m_vRembSSRCs, (std::vector<uint32_t> {6, 8}));
}

TEST(RtcpPacket, FractionLostIsClampedTo255)
{
    // The fraction is in 256ths, rounded down: 1 of 3 is 85.33 and gives 85. 100 of 100 would be
    // 256, which a byte cannot hold, hence 255. Negative loss, and an expected count of zero or
    // less, give 0.
    struct {
        int64_t m_lLost, m_lExpected;
        uint8_t m_uFraction;
    } aCases[] = {{0, 0, 0}, {0, 100, 0}, {25, 100, 64}, {1, 3, 85}, {99, 100, 253}, {100, 100, 255},
                  {150, 100, 255}, {-5, 100, 0}, {5, -1, 0}};
    for (const auto& c : aCases)
        EXPECT_EQ(RtcpPacket::FractionLost(c.m_lLost, c.m_lExpected), c.m_uFraction)
            << c.m_lLost << " of " << c.m_lExpected;
}

TEST(RtcpPacket, SenderSsrcIsNotReadFromSourceDescriptionOrShortPackets)
{
    std::vector<uint8_t> v;
    RtcpPacket::AppendCName(v, 3, "x");
    uint32_t uSSRC = 0;
    // An SDES has the SSRC of its first chunk where a report has its sender, so the packet type
    // has to decide; the bytes alone would give 3.
    EXPECT_FALSE(RtcpPacket::PeekSenderSSRC(v.data(), v.size(), uSSRC));
    EXPECT_FALSE(RtcpPacket::PeekSenderSSRC(v.data(), 7, uSSRC));
}

std::vector<uint8_t> Bytes(std::initializer_list<int> l)
{
    std::vector<uint8_t> v;
    for (int i : l)
        v.push_back(uint8_t(i));
    return v;
}

struct Malformed {
    const char* m_sName;
    std::vector<uint8_t> m_vPacket;
};

TEST(RtcpPacket, MalformedCompoundsAreRefused)
{
    // The first byte holds the version in its top two bits, the padding flag 0x20 and a count in
    // the low five; the second is the packet type. The next two give the length in 32-bit words
    // minus one, so 0, 1 means 8 bytes and 0, 5 claims 24.
    const Malformed aCases[] = {
        {"empty", {}},
        {"three bytes", Bytes({0x80, 201, 0})},
        {"version 1", Bytes({0x40, 201, 0, 1, 0, 0, 0, 1})},
        {"length past the compound", Bytes({0x80, 201, 0, 5, 0, 0, 0, 1})},
        {"length 0xffff", Bytes({0x80, 201, 0xff, 0xff, 0, 0, 0, 1})},
        {"report count larger than the report", Bytes({0x81, 201, 0, 1, 0, 0, 0, 1})},
        {"sender report without sender info", Bytes({0x80, 200, 0, 1, 0, 0, 0, 1})},
        {"receiver report without SSRC", Bytes({0x80, 201, 0, 0})},
        {"SDES item past the packet", Bytes({0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'})},
        {"SDES without end item", Bytes({0x81, 202, 0, 2, 0, 0, 0, 1, 1, 2, 'a', 'b'})},
        {"SDES count with no chunk", Bytes({0x82, 202, 0, 2, 0, 0, 0, 1, 1, 1, 'a', 0})},
        {"NACK without items", Bytes({0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2})},
        {"feedback without media SSRC", Bytes({0x81, 206, 0, 1, 0, 0, 0, 1})},
        {"FIR with half an item", Bytes({0x84, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2})},
        {"REMB without bit rate", Bytes({0x8f, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B'})},
        {"REMB SSRC count past the packet",
         Bytes({0x8f, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 5, 0, 1, 0})},
        {"BYE count past the packet", Bytes({0x82, 203, 0, 1, 0, 0, 0, 1})},
        {"padding on a packet that is not last", Bytes({0xa0, 201, 0, 1, 0, 0, 0, 4, 0x80, 201, 0, 1, 0, 0, 0, 1})},
        {"padding count zero", Bytes({0xa0, 201, 0, 1, 0, 0, 0, 0})},
        {"padding count past the packet", Bytes({0xa0, 201, 0, 1, 0, 0, 0, 9})},
        {"good packet then garbage", Bytes({0x80, 201, 0, 1, 0, 0, 0, 1, 0x80})},
    };
    for (const auto& c : aCases) {
        RtcpPacket u;
        // One bad packet refuses the whole compound: the last row fails although its first 8 bytes
        // are a complete receiver report.
        EXPECT_FALSE(RtcpPacket::Parse(c.m_vPacket.data(), c.m_vPacket.size(), u)) << c.m_sName;
    }
}

TEST(RtcpPacket, UnknownPacketsAreSkippedByTheirLength)
{
    // Length 2 means 12 bytes, exactly this packet, so the PLI appended next is found only if the
    // reader steps over all of them.
    std::vector<uint8_t> v = Bytes({0x80, 204, 0, 2, 0, 0, 0, 1, 'n', 'a', 'm', 'e'});
    RtcpPacket::AppendPli(v, 1, 2);
    RtcpPacket u;
    ASSERT_TRUE(RtcpPacket::Parse(v.data(), v.size(), u));
    EXPECT_EQ(u.m_vKeyFrameRequests.size(), 1u);
}

} // namespace
