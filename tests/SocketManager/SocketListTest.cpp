/*
 * Checks the static socket table through its public calls: which index is handed out next, how an
 * entry is freed, and which packets reach an entry's queue. A connection's usual path is
 * AcquireSocketIndex, then AddNewSocket to list the index, then either RemoveSocket or
 * MarkSocketForRemoval followed by RemoveMarkedSockets. The table and the packet hook are
 * process-wide, so the fixture rebuilds a 16-entry table for each test and takes it down again.
 * Refusals and closes are partly judged by counting lines in the captured log.
 */
#include "SocketManager/SocketList.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"

namespace {

class SocketListTest : public ::testing::Test {
protected:
    SocketListTest() : m_uLog("socketlist") {
        m_uLog.Start();
        // Initialize leaves an existing table alone, so an old one has to go first. The size is
        // set before Initialize because the tests expect exactly that many entries.
        SocketList::ResetForTesting();
        g_iMyFDSetSize = 16;
        SocketList::Initialize();
    }
    ~SocketListTest() override {
        // Queues attached by a test are locals of its body and are already destroyed here, so the
        // entries drop those pointers before the reset.
        for (int i = 0; i < SocketList::GetTableSize(); ++i)
            SocketList::GetSocket(i)->m_oOutboundQueue = nullptr;
        SocketList::ResetForTesting();
        // Initialize installed this hook. Clearing it keeps later code in the process from sending
        // through a table that is gone.
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
    }
    static int CountOf(const std::string& sText, const std::string& sPart) {
        int n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t i = sText.find(sPart); i != std::string::npos; i = sText.find(sPart, i + 1))
            ++n;
        return n;
    }
    LogFixture m_uLog;
};

// Reserves n indices without listing them. The start value -2 is neither an index nor the -1 of a
// refused call, so an argument left unwritten shows up in the result.
std::vector<int> AcquireMany(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        int iIndex = -2;
        EXPECT_TRUE(SocketList::AcquireSocketIndex(iIndex));
        v.push_back(iIndex);
    }
    return v;
}

}  // namespace

TEST_F(SocketListTest, InitializeBuildsStableFreeEntries) {
    ASSERT_EQ(SocketList::GetTableSize(), 16);
    for (int i = 0; i < 16; ++i) {
        MySocket* p = SocketList::GetSocket(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_iSocketIndex, i);
        EXPECT_TRUE(p->m_bAvailable);
        EXPECT_EQ(p->m_iSocket, MySocket::INVALID_SOCKET);
        EXPECT_EQ(p->m_oOutboundQueue.load(), nullptr);
    }
    // Valid indices run from 0 to 15; one step outside either end gives null, not a neighbouring
    // entry.
    EXPECT_EQ(SocketList::GetSocket(-1), nullptr);
    EXPECT_EQ(SocketList::GetSocket(16), nullptr);
    EXPECT_TRUE(SocketList::m_aSocketIndexList.empty());
    EXPECT_EQ(MeetingPacket::m_pQueueOutboundPacket, &SocketList::TryQueueOutboundPacket);

    // A second call keeps the table: indices stay where they are.
    MySocket* pFirst = SocketList::GetSocket(3);
    // False here means that a table already existed. Pointers from GetSocket stay valid across
    // such a call.
    EXPECT_FALSE(SocketList::Initialize());
    EXPECT_EQ(SocketList::GetSocket(3), pFirst);
}

TEST_F(SocketListTest, ResetKeepsTheQueueAndFreesTheEntry) {
    MySocket u;
    u.m_bAvailable = false;
    u.m_bConnected = true;
    u.m_iPendingOutboundPackets = 4;
    // A made-up address that is only compared, never dereferenced. It is taken out again before u
    // is destroyed.
    auto* pQueue = reinterpret_cast<OutboundPacketQueue*>(0x10);
    u.m_oOutboundQueue = pQueue;
    u.Reset();
    EXPECT_TRUE(u.m_bAvailable);
    EXPECT_FALSE(u.m_bConnected);
    EXPECT_EQ(u.m_iPendingOutboundPackets.load(), 0);
    EXPECT_EQ(u.m_oOutboundQueue.load(), pQueue);
    u.m_oOutboundQueue = nullptr;
}

// The order in which indices are handed out, from a fresh table.
TEST_F(SocketListTest, AcquisitionOrder) {
    struct Row {
        const char* sName;
        std::vector<int> vReleaseFirst;  // acquired, then released, before the counted run
        int iAcquire;
        std::vector<int> vExpected;
    };
    const std::vector<Row> vRows = {
        {"consecutive indices from 1, then 0 after 14", {}, 15,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}},
        {"a just released index is not reused while others are free", {1}, 3, {2, 3, 4}},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        // The next index depends on earlier acquisitions, and the first row leaves 15 entries
        // taken, so each row needs its own fresh table.
        SocketList::ResetForTesting();
        SocketList::Initialize();
        // In the second row index 1 is acquired, listed and removed, yet the three acquisitions
        // that follow give 2, 3 and 4: the search goes on from the last index handed out.
        for (int iExpected : row.vReleaseFirst) {
            int iIndex = -1;
            ASSERT_TRUE(SocketList::AcquireSocketIndex(iIndex));
            ASSERT_EQ(iIndex, iExpected);
            ASSERT_TRUE(SocketList::AddNewSocket(iIndex));
            SocketList::RemoveSocket(iIndex);
        }
        EXPECT_EQ(AcquireMany(row.iAcquire), row.vExpected);
    }
}

TEST_F(SocketListTest, FullTableRefusesAndIndexFifteenIsNeverHandedOut) {
    // Fifteen acquisitions use up 0 to 14. Index 15 is still free but belongs to the tunnel, so
    // the next request must fail.
    std::vector<int> v = AcquireMany(15);
    EXPECT_EQ(std::count(v.begin(), v.end(), 15), 0);
    // Starts as a plausible index to prove that a refused call overwrites it with -1.
    int iIndex = 7;
    EXPECT_FALSE(SocketList::AcquireSocketIndex(iIndex));
    EXPECT_EQ(iIndex, -1);
    EXPECT_EQ(CountOf(m_uLog.LogText(), "cannot get valid my socket id"), 1);
}

TEST_F(SocketListTest, AfterFourteenTheSearchStartsAtOne) {
    // Take 1 .. 14, free them all, then index 14 again by name: the next search starts at 1.
    std::vector<int> v = AcquireMany(14);
    ASSERT_EQ(v.back(), 14);
    for (int i : v) {
        ASSERT_TRUE(SocketList::AddNewSocket(i));
        SocketList::RemoveSocket(i);
    }
    int iIndex = -1;
    // Index 0 is free here as well. In AcquisitionOrder it followed 14 only because 1 to 14 were
    // still held; with those released, 1 is found first.
    ASSERT_TRUE(SocketList::AcquireSocketIndex(iIndex));
    EXPECT_EQ(iIndex, 1) << "14 then 1: index 0 is skipped by the wrap to the start";
}

// Release paths: each must end with the entry free exactly once.
TEST_F(SocketListTest, ReleasesHappenOnce) {
    struct Row {
        const char* sName;
        void (*fRelease)(int);
        int iRepeatLines;
    };
    // A second RemoveSocket, or one after a drain, logs one repeat line. Marking twice before the
    // drain logs none, and the entry is still closed only once.
    const std::vector<Row> vRows = {
        {"remove twice", [](int i) { SocketList::RemoveSocket(i); SocketList::RemoveSocket(i); }, 1},
        {"mark twice, then drain",
         [](int i) { SocketList::MarkSocketForRemoval(i); SocketList::MarkSocketForRemoval(i); SocketList::RemoveMarkedSockets(); },
         0},
        {"mark, drain, then remove", [](int i) { SocketList::MarkSocketForRemoval(i); SocketList::RemoveMarkedSockets(); SocketList::RemoveSocket(i); }, 1},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        int iIndex = -1;
        ASSERT_TRUE(SocketList::AcquireSocketIndex(iIndex));
        // A real socket pair lets the test watch the close from the far end. The entry takes over
        // aPair[0]; aPair[1] stays with the test.
        int aPair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aPair), 0);
        MySocket* p = SocketList::GetSocket(iIndex);
        p->m_iSocket = aPair[0];
        ASSERT_TRUE(SocketList::AddNewSocket(iIndex));
        EXPECT_FALSE(SocketList::AddNewSocket(iIndex)) << "an index is listed once";
        // The log grows over all rows, so only the difference across the release counts.
        const int iBefore = CountOf(m_uLog.LogText(), "Attemp to repeat removing");
        const int iClosedBefore = CountOf(m_uLog.LogText(), "Closing socket: ");
        row.fRelease(iIndex);
        EXPECT_EQ(CountOf(m_uLog.LogText(), "Attemp to repeat removing") - iBefore, row.iRepeatLines);
        EXPECT_EQ(CountOf(m_uLog.LogText(), "Closing socket: ") - iClosedBefore, 1) << "closed once";
        EXPECT_TRUE(p->m_bAvailable);
        EXPECT_EQ(p->m_iSocket, MySocket::INVALID_SOCKET);
        EXPECT_FALSE(SocketList::IsSocketInUse(iIndex));
        // The peer sees the end of the stream: the handle was really closed.
        char c;
        // Zero means end of stream. If aPair[0] were still open, this read would block instead of
        // failing.
        EXPECT_EQ(::read(aPair[1], &c, 1), 0);
        ::close(aPair[1]);
    }
}

TEST_F(SocketListTest, OutOfRangeRemovalOnlyLogs) {
    SocketList::RemoveSocket(16);
    SocketList::RemoveSocket(-1);
    EXPECT_EQ(CountOf(m_uLog.LogText(), "!!Invalid socket index"), 2);
}

// Which packets a socket's queue accepts.
TEST_F(SocketListTest, QueueOutboundPacketByIndex) {
    OutboundPacketQueue uQueue;
    SocketList::GetSocket(2)->m_oOutboundQueue = &uQueue;
    struct Row {
        const char* sName;
        int iIndex;
        bool bTunnelQueue;
        bool bQueued;
    };
    const std::vector<Row> vRows = {
        {"a socket with a queue", 2, false, true},
        {"a socket without a queue", 3, false, false},
        {"the tunnel's index before the tunnel gave it a queue", 15, false, false},
        {"the tunnel's index with its queue", 15, true, true},
        {"index -1", -1, true, false},
        {"index 16", 16, true, false},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        // Set for each row, so no row depends on the one before. In the rows for -1 and 16 the
        // tunnel has its queue, so a packet led astray to entry 15 would be seen.
        SocketList::GetSocket(15)->m_oOutboundQueue = row.bTunnelQueue ? &uQueue : nullptr;
        MySocket* p = SocketList::GetSocket(row.iIndex);
        const int iPendingBefore = p ? p->m_iPendingOutboundPackets.load() : 0;
        auto* oPacket = new OutboundPacket(10);
        oPacket->m_iSocketIndex = row.iIndex;
        SocketList::QueueOutboundPacket(oPacket);  // a dropped packet is deleted (ASan checks)
        // Null and an empty list both mean that nothing was queued. Taking the items also empties
        // the shared queue for the next row.
        auto pItems = uQueue.TakeAll();
        EXPECT_EQ(pItems != nullptr && !pItems->empty(), row.bQueued);
        if (p) {
            EXPECT_EQ(p->m_iPendingOutboundPackets.load() - iPendingBefore, row.bQueued ? 1 : 0);
        }
    }
    // The meeting packets' send routine goes the same way once the table is made.
    EXPECT_TRUE(WriteMeetingPacket(120, 0, 5, 2, 0, 3, nullptr, "abc"));
    auto pItems = uQueue.TakeAll();
    ASSERT_TRUE(pItems && pItems->size() == 1);
    const auto& oPacket = pItems->front();
    // A header of 16 bytes, no extra bytes and 3 bytes of data make 19.
    EXPECT_EQ(oPacket->m_iLength, 19);
    EXPECT_EQ(std::string(oPacket->m_sBuffer, 2), "W2");
}
