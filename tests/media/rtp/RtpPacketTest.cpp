/*
 * Checks the RTP and RED readers on small packets built by hand, where each expected size can be
 * counted from the bytes. Header makes a fixed header, Join appends what follows it and Cut
 * shortens it, so a table row reads as a packet plus the answer it must give. Good packets must
 * give back exact field values, sizes and payload bytes; malformed ones must make Parse return
 * false. The Malformed rows serve both the RTP and the RED tests.
 */
#include "media/rtp/RtpPacket.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtpRedPacket.h"

namespace {

// uFirst packs four fields: version in the top two bits, padding 0x20, extension 0x10 and the CSRC
// count in the low four bits. The rest is fixed: sequence 0x1234, timestamp 0x0bb8 = 3000 and SSRC
// 0xdeadbeef.
std::vector<uint8_t> Header(uint8_t uFirst, uint8_t uSecond = 101)
{
    return {uFirst, uSecond, 0x12, 0x34, 0, 0, 0x0b, 0xb8, 0xde, 0xad, 0xbe, 0xef};
}

TEST(RtpPacket, WrittenHeaderParsesBack)
{
    std::vector<uint8_t> v;
    // The marker shares a byte with the payload type, so both must survive together: a marker left
    // in the type would read 229 instead of 101.
    RtpPacket::WriteHeader(v, true, 101, 65535, 0xfffffff0u, 0x01020304);
    v.insert(v.end(), {1, 2, 3});
    RtpPacket u;
    ASSERT_TRUE(RtpPacket::Parse(v.data(), v.size(), u));
    EXPECT_TRUE(u.m_bMarker);
    EXPECT_EQ(u.m_uPayloadType, 101);
    EXPECT_EQ(u.m_hSequenceNumber, 65535);
    EXPECT_EQ(u.m_uTimeStamp, 0xfffffff0u);
    EXPECT_EQ(u.m_uSSRC, 0x01020304u);
    EXPECT_EQ(u.m_uHeaderSize, 12u);
    ASSERT_EQ(u.m_uPayloadSize, 3u);
    EXPECT_EQ(u.m_pPayload[2], 3);
    uint32_t uSSRC = 0;
    EXPECT_TRUE(RtpPacket::PeekSSRC(v.data(), v.size(), uSSRC));
    EXPECT_EQ(uSSRC, 0x01020304u);
    // Eleven bytes is one short of the fixed header, so PeekSSRC must refuse even though it needs
    // no payload.
    EXPECT_FALSE(RtpPacket::PeekSSRC(v.data(), 11, uSSRC));
}

struct Layout {
    const char* m_sName;
    std::vector<uint8_t> m_vPacket;
    size_t m_uHeaderSize;
    size_t m_uPayloadSize;
    size_t m_uPadding;
};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RtpPacket, CsrcExtensionAndPaddingAreSkipped)
{
    // Sizes add up to the whole packet. In the last row 0xb1 sets padding, extension and one CSRC:
    // 12 + 4 + 4 bytes of header (the extension states zero words), then 8, 8 as payload and 0, 2
    // as padding. The padding count includes its own byte.
    const Layout aCases[] = {
        {"two CSRCs", Join(Header(0x82), {0, 0, 0, 1, 0, 0, 0, 2, 9, 9}), 20, 2, 0},
        {"one-word extension", Join(Header(0x90), {0xbe, 0xde, 0, 1, 1, 2, 3, 4, 9}), 20, 1, 0},
        {"padding of three", Join(Header(0xa0), {9, 9, 0, 0, 3}), 12, 2, 3},
        {"padding only", Join(Header(0xa0), {0, 0, 3}), 12, 0, 3},
        {"CSRC, extension and padding", Join(Header(0xb1), {0, 0, 0, 7, 0, 1, 0, 0, 8, 8, 0, 2}), 20, 2, 2},
    };
    for (const auto& c : aCases) {
        RtpPacket u;
        ASSERT_TRUE(RtpPacket::Parse(c.m_vPacket.data(), c.m_vPacket.size(), u)) << c.m_sName;
        EXPECT_EQ(u.m_uHeaderSize, c.m_uHeaderSize) << c.m_sName;
        EXPECT_EQ(u.m_uPayloadSize, c.m_uPayloadSize) << c.m_sName;
        EXPECT_EQ(u.m_uPaddingSize, c.m_uPadding) << c.m_sName;
    }
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t uSize)
{
    v.resize(uSize);
    return v;
}

struct Malformed {
    const char* m_sName;
    std::vector<uint8_t> m_vPacket;
};

TEST(RtpPacket, MalformedPacketsAreRefused)
{
    // Each row breaks one length rule or the version. 0x8f promises 15 CSRCs, so a 72-byte header,
    // in 12 bytes; the 0xffff extension claims 262140 bytes; a padding count of 4 exceeds the
    // three bytes after the header.
    const Malformed aCases[] = {
        {"empty", {}},
        {"one byte short of a header", Cut(Header(0x80), 11)},
        {"version 1", Header(0x40)},
        {"version 0", Header(0x00)},
        {"fifteen CSRCs in a bare header", Header(0x8f)},
        {"CSRC list cut short", Join(Header(0x82), {0, 0, 0, 1, 0, 0})},
        {"extension header cut short", Join(Header(0x90), {0xbe, 0xde, 0})},
        {"extension longer than the packet", Join(Header(0x90), {0xbe, 0xde, 0xff, 0xff, 1, 2, 3, 4})},
        {"padding bit without payload", Header(0xa0)},
        {"padding count zero", Join(Header(0xa0), {1, 2, 0})},
        {"padding count past the payload", Join(Header(0xa0), {1, 2, 4})},
        {"padding count 255 on a short packet", Join(Header(0xa0), {255})},
    };
    for (const auto& c : aCases) {
        RtpPacket u;
        EXPECT_FALSE(RtpPacket::Parse(c.m_vPacket.data(), c.m_vPacket.size(), u)) << c.m_sName;
    }
    RtpPacket u;
    EXPECT_FALSE(RtpPacket::Parse(nullptr, 100, u)) << "no buffer";
}

TEST(RtpRedPacket, PrimaryBlockRoundTrip)
{
    const std::vector<uint8_t> vData = {1, 2, 3, 4, 5};
    std::vector<uint8_t> v;
    RtpRedPacket::WritePrimary(v, 101, vData.data(), vData.size());
    std::vector<RtpRedPacket::Block> vBlocks;
    ASSERT_TRUE(RtpRedPacket::Parse(v.data(), v.size(), vBlocks));
    ASSERT_EQ(vBlocks.size(), 1u);
    EXPECT_EQ(vBlocks[0].m_uPayloadType, 101);
    EXPECT_EQ(std::vector<uint8_t>(vBlocks[0].m_pData, vBlocks[0].m_pData + vBlocks[0].m_uSize), vData);
}

TEST(RtpRedPacket, RedundantBlocksAreReadByTheirLengths)
{
    // Block 1: PT 100, offset 3000, length 2; block 2: PT 97, offset 1, length 0; primary PT 101.
    const std::vector<uint8_t> v = {0x80 | 100, 3000 >> 6, uint8_t(((3000 & 0x3f) << 2) | 0), 2,
                                    0x80 | 97,  0,         1 << 2,                            0,
                                    101,        7,         8,                                 9};
    // The 14-bit offset spans two bytes: 3000 is 46 * 64 + 56, written as 46 and then 56 << 2,
    // whose low two bits begin the 10-bit length. Data starts after all nine header bytes: 7, 8
    // belong to block 1, block 2 has none, and the primary block, which carries no length, takes
    // the remaining 9.
    std::vector<RtpRedPacket::Block> vBlocks;
    ASSERT_TRUE(RtpRedPacket::Parse(v.data(), v.size(), vBlocks));
    ASSERT_EQ(vBlocks.size(), 3u);
    EXPECT_EQ(vBlocks[0].m_uPayloadType, 100);
    EXPECT_EQ(vBlocks[0].m_hTimeStampOffset, 3000);
    EXPECT_EQ(vBlocks[0].m_uSize, 2u);
    EXPECT_EQ(vBlocks[0].m_pData[0], 7);
    EXPECT_EQ(vBlocks[1].m_uSize, 0u);
    EXPECT_EQ(vBlocks[2].m_uPayloadType, 101);
    EXPECT_EQ(vBlocks[2].m_uSize, 1u);
    EXPECT_EQ(vBlocks[2].m_pData[0], 9);
}

TEST(RtpRedPacket, MalformedPayloadsAreRefused)
{
    std::vector<uint8_t> vMany;
    // The <= writes MAX_BLOCKS + 1 redundant headers. Their lengths are zero, so no block overruns
    // the payload and the count alone exceeds the limit.
    for (size_t i = 0; i <= RtpRedPacket::MAX_BLOCKS; ++i)
        vMany.insert(vMany.end(), {0x80 | 100, 0, 0, 0});
    vMany.push_back(101);
    const Malformed aCases[] = {
        {"empty", {}},
        {"only redundant headers", {0x80 | 100, 0, 0, 1}},
        {"redundant header cut short", {0x80 | 100, 0, 0}},
        {"block length past the payload", {0x80 | 100, 0, 0, 10, 101, 1, 2}},
        {"block length 1023", {0x80 | 100, 0, 3, 0xff, 101}},
        {"more blocks than accepted", vMany},
    };
    for (const auto& c : aCases) {
        std::vector<RtpRedPacket::Block> vBlocks;
        EXPECT_FALSE(RtpRedPacket::Parse(c.m_vPacket.data(), c.m_vPacket.size(), vBlocks)) << c.m_sName;
        // A refusal must leave no blocks behind, even when some headers were read before the fault
        // was found.
        EXPECT_TRUE(vBlocks.empty()) << c.m_sName;
    }
}

} // namespace
