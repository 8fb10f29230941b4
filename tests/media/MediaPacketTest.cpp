/*
 * Checks the exact bytes that the media and video packets write. Each WriteHeader puts a fixed
 * header and the variable parts into one new buffer, then turns the packet's pointers into that
 * buffer, which the test frees. Numbers wider than a byte travel high byte first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/MediaPacket.h"
#include "media/VMediaPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BufferOf(const char* s, int n) {
    return Bytes(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}

}  // namespace

// The 15 header bytes are 'M', sender (2), a zero, type, sequence number (2), timestamp (4) and
// payload length (4). The type shares its byte with the flag: 0xFE is cut to 0x7E, and the flag
// sets the top bit, giving 0xFE again.
TEST(MediaPacketTest, MediaPacketHeader) {
    MediaPacket oPacket;
    EXPECT_EQ(oPacket.m_iPayloadType, 2);
    EXPECT_EQ(oPacket.m_sText[0], '\0');
    char sPayload[] = {1, 2, 3};
    oPacket.m_hFromUserId = 0x0A0B;
    oPacket.m_cFlag = 1;
    oPacket.m_iPayloadType = 0xFE;  // loses its top bit
    oPacket.m_hSequenceNumber = 0x0102;
    oPacket.m_lTimeStamp = 0x01020304;
    oPacket.m_iPayloadLength = 3;
    oPacket.m_sPayload = sPayload;
    ASSERT_TRUE(oPacket.WriteHeader(nullptr));
    EXPECT_EQ(oPacket.m_hTotalLength, 18);
    EXPECT_EQ(BufferOf(oPacket.m_sBuffer, 18),
              Bytes({'M', 0x0A, 0x0B, 0, 0xFE, 1, 2, 1, 2, 3, 4, 0, 0, 0, 3, 1, 2, 3}));
    EXPECT_EQ(oPacket.m_sPayload, oPacket.m_sBuffer + 15);
    delete[] oPacket.m_sBuffer;

    MediaPacket oNoFlag;
    oNoFlag.m_iPayloadType = 5;
    ASSERT_TRUE(oNoFlag.WriteHeader(nullptr));
    EXPECT_EQ(uint8_t(oNoFlag.m_sBuffer[4]), 5);
    delete[] oNoFlag.m_sBuffer;
}

TEST(MediaPacketTest, VideoPacketHeader) {
    VMediaPacket oPacket;
    EXPECT_EQ(oPacket.m_iVCommand, 255);
    EXPECT_EQ(oPacket.m_iCameraFeedId, -1);
    char sExtra[] = "k=v\r";
    char sPayload[] = {9, 8};
    oPacket.m_hFromUserId = 5;
    oPacket.m_iVCommand = 250;
    // Leaves out the NUL of sExtra, so the payload starts at 12 + 4 = 16. In the header the
    // payload length comes before the extra length, although the extra bytes come before the
    // payload.
    oPacket.m_hExtraLength = 4;
    oPacket.m_sExtra = sExtra;
    oPacket.m_iPayloadLength = 2;
    oPacket.m_sPayload = sPayload;
    ASSERT_TRUE(oPacket.WriteHeader(nullptr));
    EXPECT_EQ(oPacket.m_hTotalLength, 18);
    // Feed -1 travels as 0xFF.
    EXPECT_EQ(BufferOf(oPacket.m_sBuffer, 18),
              Bytes({'V', 0, 5, 0, 250, 0xFF, 0, 0, 0, 2, 0, 4, 'k', '=', 'v', '\r', 9, 8}));
    EXPECT_EQ(oPacket.m_sExtra, oPacket.m_sBuffer + 12);
    EXPECT_EQ(oPacket.m_sPayload, oPacket.m_sBuffer + 16);
    delete[] oPacket.m_sBuffer;

    VMediaPacket oMissing;
    // A length without a pointer is refused.
    oMissing.m_hExtraLength = 3;
    EXPECT_FALSE(oMissing.WriteHeader(nullptr));
    delete[] oMissing.m_sBuffer;
}
