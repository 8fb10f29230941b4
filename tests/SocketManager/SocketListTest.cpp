#include "SocketManager/SocketList.h"

#include <gtest/gtest.h>

namespace {

TEST(SocketListTest, InitializeBuildsStableFreeEntries) {
    SocketList::ResetForTesting();
    g_iMyFDSetSize = 16;
    ASSERT_TRUE(SocketList::Initialize());
    ASSERT_EQ(SocketList::GetTableSize(), 16);
    for (int i = 0; i < 16; ++i) {
        MySocket* p = SocketList::GetSocket(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_iSocketIndex, i);
        EXPECT_TRUE(p->m_bAvailable);
        EXPECT_EQ(p->m_iSocket, MySocket::INVALID_SOCKET);
        EXPECT_EQ(p->m_oOutboundQueue, nullptr);
    }
    EXPECT_EQ(SocketList::GetSocket(-1), nullptr);
    EXPECT_EQ(SocketList::GetSocket(16), nullptr);
    EXPECT_TRUE(SocketList::m_aSocketIndexList.empty());

    // A second call keeps the table: indices stay where they are.
    MySocket* pFirst = SocketList::GetSocket(3);
    EXPECT_FALSE(SocketList::Initialize());
    EXPECT_EQ(SocketList::GetSocket(3), pFirst);
    SocketList::ResetForTesting();
}

TEST(SocketListTest, ResetKeepsTheQueueAndFreesTheEntry) {
    MySocket u;
    u.m_bAvailable = false;
    u.m_bConnected = true;
    u.m_iPendingOutboundPackets = 4;
    auto* pQueue = reinterpret_cast<InboundQueue*>(0x10);
    u.m_oOutboundQueue = pQueue;
    u.Reset();
    EXPECT_TRUE(u.m_bAvailable);
    EXPECT_FALSE(u.m_bConnected);
    EXPECT_EQ(u.m_iPendingOutboundPackets.load(), 0);
    EXPECT_EQ(u.m_oOutboundQueue, pQueue);
}

}  // namespace
