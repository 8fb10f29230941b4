// ClientInterface::SendPrintPage: the packets a page becomes, read back with the test-side
// packet codec.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/connection/Client.h"
#include "common/W2Codec.h"
#include "facade/interface/ClientInterface.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"

namespace {

std::mutex g_uLock;
std::vector<W2Packet> g_vPackets;

// Stands in for the socket's outbound queue: decodes what would be sent, then refuses it as a
// socket without a queue does.
bool Capture(std::unique_ptr<OutboundPacket> p) {
    // A new decoder for each call, so every outbound buffer must hold whole packets; one split
    // over two buffers would not be put together.
    W2Decoder oDecoder;
    oDecoder.Feed(p->m_sBuffer, size_t(p->m_iLength));
    W2Packet u;
    std::lock_guard<std::mutex> g(g_uLock);
    while (oDecoder.Next(u))
        g_vPackets.push_back(u);
    EXPECT_FALSE(oDecoder.IsCorrupt());
    return false;
}

class SendPrintPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is global, so the earlier one is kept and put back in TearDown.
        m_pPrevious = MeetingPacket::m_pQueueOutboundPacket;
        MeetingPacket::m_pQueueOutboundPacket = Capture;
        g_vPackets.clear();
        ClientBase::m_iUserId = 3;
    }
    void TearDown() override {
        MeetingPacket::m_pQueueOutboundPacket = m_pPrevious;
        // 0 stands for no size given by a reply, which makes the default of 8,192 apply again.
        ClientBase::m_iMaxPackSize = 0;
        // The client is a local of the test body and is already destroyed here, so the pointer
        // must not stay.
        g_oClient = nullptr;
    }
    MeetingPacket::OutboundQueueFunction m_pPrevious = nullptr;
};

TEST_F(SendPrintPageTest, WithoutAClientNothingIsSent) {
    g_oClient = nullptr;
    const uint8_t a[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ClientInterface::SendPrintPage(5, 0, 1, 4, a));
    EXPECT_TRUE(g_vPackets.empty());
}

TEST_F(SendPrintPageTest, APageIsSlicedAtThePacketSizeWithTheHeaderOnTheFirstSliceOnly) {
    Client oClient;
    g_oClient = &oClient;
    // The client's constructor resets the meeting state; this user is 3.
    ClientBase::m_iUserId = 3;
    // Full slices come first and the rest last: 20,000 less twice 8,192 leaves 3,616. An exact fit
    // makes no empty slice after it, and length 0 makes no packet at all.
    const struct {
        const char* sWhat;
        int iMaxPackSize;
        int64_t lLength;
        std::vector<size_t> vSlices;
    } aCases[] = {
        {"20,000 bytes at the default 8,192", 0, 20000, {8192, 8192, 3616}},
        {"20,000 bytes at a reply's 8,192", 8192, 20000, {8192, 8192, 3616}},
        {"exactly one slice", 8192, 8192, {8192}},
        {"one byte more", 8192, 8193, {8192, 1}},
        {"a reply's smaller size", 1000, 2500, {1000, 1000, 500}},
        {"length 0 sends nothing", 8192, 0, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        g_vPackets.clear();
        ClientBase::m_iMaxPackSize = c.iMaxPackSize;
        std::vector<uint8_t> vPage(size_t(c.lLength));
        for (size_t i = 0; i < vPage.size(); ++i)
            vPage[i] = uint8_t(i * 7 + 1);
        // True even though the hook refuses each packet, so the result does not say that the page
        // was queued.
        EXPECT_TRUE(ClientInterface::SendPrintPage(9, 2, 5, c.lLength, vPage.data()));
        // Stops the case on a wrong count, because the loop below uses the same index for the
        // expected slices.
        ASSERT_EQ(g_vPackets.size(), c.vSlices.size());
        std::string sJoined;
        for (size_t i = 0; i < g_vPackets.size(); ++i) {
            const W2Packet& u = g_vPackets[i];
            EXPECT_EQ(u.hCommand, 126);
            EXPECT_EQ(u.hFrom, 3);
            EXPECT_EQ(u.hTo, 9);
            EXPECT_EQ(u.sData.size(), c.vSlices[i]);
            // PageLength is the length of the whole page, not of the slice. Later slices have no
            // header, so a receiver has to add up data until that length is reached.
            if (i == 0)
                EXPECT_EQ(u.sExtra, "PageNumber=2\rTotalPageNumber=5\rPageLength=" + std::to_string(c.lLength) + std::string(1, '\0'));
            else
                EXPECT_TRUE(u.sExtra.empty()) << "slice " << i;
            // Joined in the order of sending, the slices must give back the page with no byte
            // lost, repeated or moved.
            sJoined += u.sData;
        }
        EXPECT_EQ(sJoined, std::string(vPage.begin(), vPage.end()));
    }
}

}  // namespace
