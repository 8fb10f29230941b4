/*
 * Checks the bytes of a meeting packet, the enciphering of its data part, and the way a finished
 * packet reaches the outbound queue. WriteHeader gathers the header, extra text and data in one
 * new buffer and turns the packet's pointers into it; the tests that call it on a local packet
 * free that buffer themselves. WriteMeetingPacket goes on to pass an OutboundPacket to a static
 * hook, which QueueForTest fills here. Connection state, cipher switch, key and hook are
 * client-wide, so the tests share the PacketTest fixture, which resets them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"
#include "support/PayloadCipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Unsigned bytes let values such as 0xFF compare equal even where char is signed. The buffer must
// hold at least n bytes.
Bytes BufferOf(const char* s, int n) {
    return Bytes(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}

// Client-wide switches the header writer reads, put back after each test.
class PacketTest : public ::testing::Test {
protected:
    // The destructor runs even when a failed ASSERT leaves the test body early, so a changed
    // switch or hook can't leak into the next test. It sets fixed values, not those found before
    // the test.
    ~PacketTest() override {
        ClientBase::m_hConnectionState = 0;
        ClientBase::m_bEnhancedEncrypt = false;
        ClientBase::m_pPayloadKey.Set("");
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
    }
};

std::vector<std::unique_ptr<OutboundPacket>> g_oQueued;

// Takes ownership in either case: a refused packet is freed along with the unique_ptr parameter,
// an accepted one lives in g_oQueued until that is cleared.
bool QueueForTest(std::unique_ptr<OutboundPacket> oPacket) {
    if (oPacket->m_iSocketIndex == 9)
        return false;  // a socket without an outbound queue
    g_oQueued.push_back(std::move(oPacket));
    return true;
}

}  // namespace

// The 16 bytes are 'W' and '2', extra length (2), data length (4), sender (2), receiver (2),
// command (2) and sequence number (2), high byte first. Command 0x12345 therefore travels as 0x23
// 0x45. The meeting id has no place among them.
TEST_F(PacketTest, EmptyMeetingPacketIsExactlySixteenBytes) {
    MeetingPacket oPacket;
    EXPECT_EQ(oPacket.m_iMeetingId, -1);
    oPacket.m_iCommand = 0x12345;  // only the low 16 bits travel
    oPacket.m_hFromUserId = 7;
    oPacket.m_hToUserId = 0;
    oPacket.m_hSequenceNumber = 3;
    ASSERT_TRUE(oPacket.WriteHeader(nullptr));
    EXPECT_EQ(oPacket.m_hTotalLength, 16);
    EXPECT_EQ(BufferOf(oPacket.m_sPacketBuffer, 16),
              Bytes({'W', '2', 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0x23, 0x45, 0, 3}));
    delete[] oPacket.m_sPacketBuffer;
}

TEST_F(PacketTest, ExtraTextAndDataAreCopiedAndPointedAt) {
    MeetingPacket oPacket;
    const char sExtra[] = "a=1\r";
    const char sData[] = "payload";
    oPacket.m_iCommand = 100;
    // sizeof counts the NUL: 4 characters make 5 bytes, so the data starts at 16 + 5 = 21 and the
    // packet ends at 28.
    oPacket.m_hExtraCommandLength = sizeof sExtra;  // with its NUL
    oPacket.m_lDataLength = 7;
    oPacket.m_sExtraCommand = const_cast<char*>(sExtra);
    oPacket.m_sData = const_cast<char*>(sData);
    ASSERT_TRUE(oPacket.WriteHeader(nullptr));
    ASSERT_EQ(oPacket.m_hTotalLength, 16 + 5 + 7);
    EXPECT_EQ(oPacket.m_sExtraCommand, oPacket.m_sPacketBuffer + 16);
    EXPECT_EQ(oPacket.m_sData, oPacket.m_sPacketBuffer + 21);
    EXPECT_STREQ(oPacket.m_sExtraCommand, "a=1\r");
    EXPECT_EQ(std::string(oPacket.m_sData, 7), "payload");
    EXPECT_EQ(uint8_t(oPacket.m_sPacketBuffer[3]), 5);
    EXPECT_EQ(uint8_t(oPacket.m_sPacketBuffer[7]), 7);
    delete[] oPacket.m_sPacketBuffer;

    MeetingPacket oMissing;
    // A data length without a data pointer makes WriteHeader fail.
    oMissing.m_lDataLength = 4;
    EXPECT_FALSE(oMissing.WriteHeader(nullptr));
    delete[] oMissing.m_sPacketBuffer;
}

TEST_F(PacketTest, LostConnectionSendsUnderTheUnknownSender) {
    ClientBase::m_hConnectionState = 3;
    MeetingPacket oPacket;
    oPacket.m_hFromUserId = 12;
    ASSERT_TRUE(oPacket.WriteHeader(nullptr));
    // The sender is replaced in the record as well as in the bytes, so the 12 set above is gone
    // after the call.
    EXPECT_EQ(oPacket.m_hFromUserId, 0xFFFF);
    EXPECT_EQ(uint8_t(oPacket.m_sPacketBuffer[8]), 0xFF);
    EXPECT_EQ(uint8_t(oPacket.m_sPacketBuffer[9]), 0xFF);
    delete[] oPacket.m_sPacketBuffer;
}

TEST_F(PacketTest, PayloadCipherSparesTheAudioConferenceBand) {
    ClientBase::m_bEnhancedEncrypt = true;
    ClientBase::m_pPayloadKey.Set("k3y-for-test");
    const std::string sPlain = "the data part of a packet";
    // The plain band includes both its ends: 4000 and 4500 stay readable, 3999 and 4501 are
    // enciphered. Outside the band, m_bSendInPlain decides, as the two rows for command 10 show.
    struct Case {
        int iCommand;
        bool bPlainFlag;
        bool bEnciphered;
    } oCases[] = {{3999, false, true}, {4000, false, false}, {4250, false, false}, {4500, false, false},
                  {4501, false, true}, {10, true, false}, {10, false, true}};
    for (const Case& c : oCases) {
        SCOPED_TRACE(c.iCommand);
        MeetingPacket oPacket;
        oPacket.m_iCommand = c.iCommand;
        oPacket.m_bSendInPlain = c.bPlainFlag;
        oPacket.m_lDataLength = uint32_t(sPlain.size());
        // The const_cast holds only because WriteHeader enciphers its own copy. Writing through
        // this pointer would spoil sPlain for the comparison below and for the cases that follow.
        oPacket.m_sData = const_cast<char*>(sPlain.data());
        const char sExtra[] = "x=y\r";
        oPacket.m_hExtraCommandLength = sizeof sExtra;
        oPacket.m_sExtraCommand = const_cast<char*>(sExtra);
        ASSERT_TRUE(oPacket.WriteHeader(nullptr));
        std::string sSent(oPacket.m_sData, sPlain.size());
        EXPECT_EQ(sSent != sPlain, c.bEnciphered);
        // The header and the extra text are never enciphered.
        EXPECT_EQ(oPacket.m_sPacketBuffer[0], 'W');
        EXPECT_STREQ(oPacket.m_sExtraCommand, "x=y\r");
        if (c.bEnciphered) {
            // Enciphering a second time with the same key gives the plain text back, so the same
            // call serves to decipher.
            PayloadCipher::EncryptBuffer(oPacket.m_sData, sPlain.size(), "k3y-for-test");
            EXPECT_EQ(std::string(oPacket.m_sData, sPlain.size()), sPlain);
        }
        delete[] oPacket.m_sPacketBuffer;
    }
}

TEST_F(PacketTest, WriteMeetingPacketQueuesOrDrops) {
    MeetingPacket::m_pQueueOutboundPacket = QueueForTest;
    g_oQueued.clear();
    // True does not mean queued. Socket -1 never gets to the hook, which would have kept it, and 9
    // is refused by the hook, yet both calls return true.
    EXPECT_TRUE(WriteMeetingPacket(55, 2, 1, -1, 0, 3, nullptr, "abc"));
    EXPECT_TRUE(WriteMeetingPacket(55, 2, 1, 9, 0, 3, nullptr, "abc"));
    EXPECT_TRUE(g_oQueued.empty());
    // The extra length of 4 counts the NUL of "e=1", which puts the data at 16 + 4 = 20 and makes
    // the whole packet 23 bytes.
    EXPECT_TRUE(WriteMeetingPacket(55, 2, 1, 4, 4, 3, "e=1", "abc"));
    ASSERT_EQ(g_oQueued.size(), 1u);
    OutboundPacket* oOut = g_oQueued[0].get();
    EXPECT_EQ(oOut->m_iSocketIndex, 4);
    EXPECT_EQ(oOut->m_iLength, 16 + 4 + 3);
    EXPECT_EQ(oOut->m_cToSend, 1);
    EXPECT_EQ(oOut->m_iType, 0);
    EXPECT_EQ(std::string(oOut->m_sBuffer + 16, 4), std::string("e=1\0", 4));
    EXPECT_EQ(std::string(oOut->m_sBuffer + 20, 3), "abc");
    g_oQueued.clear();
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    // With no hook installed the packet is dropped, and the result is still true.
    EXPECT_TRUE(WriteMeetingPacket(55, 2, 1, 4, 0, 0, nullptr, nullptr));
}

TEST_F(PacketTest, OutboundAndTcpItemsOwnWhatTheyHold) {
    OutboundPacket oSized(10);
    EXPECT_NE(oSized.m_sBuffer, nullptr);
    EXPECT_EQ(oSized.m_iLength, 10);
    OutboundPacket oEmpty(0);
    EXPECT_EQ(oEmpty.m_sBuffer, nullptr);

    auto* oBytes = new TCPPacket;
    EXPECT_EQ(oBytes->m_iPacketType, TCPPacket::TCP_PACKET);
    oBytes->m_sTCPPacket.reset(new char[20]);
    delete oBytes;
    auto* oMeeting = new TCPPacket;
    oMeeting->m_iPacketType = TCPPacket::MEETING_PACKET;
    auto* oPacket = new MeetingPacket;
    oPacket->WriteHeader(nullptr);
    // A MeetingPacket does not free its own buffer, which is why the other tests do so by hand.
    // Once it is held by a TCPPacket, deleting the holder must free both.
    oMeeting->m_oMeetingPacket.reset(oPacket);
    delete oMeeting;  // the sanitizer's leak check sees the record and its buffer freed
}
