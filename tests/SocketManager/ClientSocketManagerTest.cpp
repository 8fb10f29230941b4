#include "SocketManager/ClientSocketManager.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/FakeMeetingRouter.h"
#include "common/SocketClockGate.h"
#include "gui/OutboundPacket.h"
#include "SocketTestSupport.h"

namespace {

class ClientSocketManagerTest : public SocketManagerTestBase {
protected:
    ClientSocketManagerTest() : SocketManagerTestBase("csm") {}
};

int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The client speaks W2 both ways over a plain connection: the router decodes exactly what was
// sent, the controller's items decode to what the router sent.
TEST_F(ClientSocketManagerTest, PlainConnectionCarriesPacketsBothWays) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    ControllerStandIn uController;
    StartManager(uRouter.Port());
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    EXPECT_EQ(iIndex, 1) << "the first connection takes the first index of the rotation";
    EXPECT_TRUE(m_oManager->m_bConnected);

    std::vector<W2Packet> vSent;
    for (size_t n : {size_t(0), size_t(1), size_t(8192 + 600), size_t(200000)}) {
        W2Packet u = Packet(uint16_t(100 + n % 7), n, char('a' + n % 26));
        u.sExtra = W2Codec::ExtraText({{"n", std::to_string(n)}});
        vSent.push_back(u);
        SendFromClient(u, iIndex);
    }
    ASSERT_TRUE(uRouter.WaitForPackets(vSent.size(), 5000));
    EXPECT_EQ(uRouter.Packets(), vSent);
    EXPECT_TRUE(uRouter.Errors().empty());

    std::vector<W2Packet> vBack = {Packet(17, 10), Packet(120, 100000), Packet(8, 0)};
    for (const W2Packet& u : vBack)
        uRouter.SendPacket(u);
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == vBack.size(); }, 5000));
    EXPECT_EQ(uController.Packets(), vBack);
    EXPECT_EQ(uController.Count(TCPPacket::CLOSE_PACKET), 0);
    EXPECT_EQ(SocketList::GetSocket(iIndex)->m_iPendingOutboundPackets.load(), 0);
}

// Nobody listens: attempts follow with pauses of 1, 2, 3, 4, 4 steps, and every attempt
// first has the outbound thread drop what it holds.
TEST_F(ClientSocketManagerTest, RefusedPortBacksOffAndDropsTheQueueEachTime) {
    const int iPort = FakeMeetingRouter::UnusedPort();
    // A held packet: an entry outside the inbound loop whose peer never reads, so the
    // outbound thread keeps its packet until something drops it.
    int aPair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, aPair), 0);
    std::vector<char> vFill(1 << 16, 'f');
    while (::send(aPair[0], vFill.data(), vFill.size(), MSG_NOSIGNAL) > 0) {
    }

    SocketTiming uTiming = FastTiming();
    uTiming.m_iReconnectStepMs = 60;
    ControllerStandIn uController;
    ClientSocketManager& uManager = StartManager(iPort, "127.0.0.1", uTiming);
    int iHeldIndex = -1;
    ASSERT_TRUE(SocketList::AcquireSocketIndex(iHeldIndex));
    MySocket* pHeld = SocketList::GetSocket(iHeldIndex);
    pHeld->m_iSocket = aPair[0];
    pHeld->m_oOutboundQueue = SocketManager::m_oOutboundQueue.load();

    // Each attempt as the span it is known to lie in: after the last look that did not see it,
    // up to the look that did (a look delayed by a busy machine widens the span, it never
    // moves an attempt later than it was).
    struct Span {
        int64_t iAfter;
        int64_t iBy;
    };
    std::vector<Span> vAttemptAt;
    std::vector<bool> vDropped;
    const auto tStart = std::chrono::steady_clock::now();
    int iSeen = uManager.m_iReconnectCount.load();
    int64_t iUnseenAt = 0;
    int iQueued = 0;
    while (vAttemptAt.size() < 6 && MsSince(tStart) < 10000) {
        // One packet held per attempt; the next attempt must drop it.
        if (pHeld->m_iPendingOutboundPackets.load() == 0) {
            auto* oPacket = new OutboundPacket(100);
            oPacket->m_iSocketIndex = iHeldIndex;
            SocketList::QueueOutboundPacket(oPacket);
            ++iQueued;
        }
        const int64_t iLook = MsSince(tStart);
        const int iNow = uManager.m_iReconnectCount.load();
        if (iNow != iSeen) {
            vAttemptAt.push_back({iUnseenAt, MsSince(tStart)});
            iSeen = iNow;
        }
        // Whatever comes next comes after this look.
        iUnseenAt = iLook;
        uController.Drain(1);
    }
    ASSERT_EQ(vAttemptAt.size(), 6u);
    // The pause before attempt k + 1 follows attempt k: 1, 2, 3, 4, 4 steps of 60 ms. The
    // widest the two spans allow must reach it.
    const int aSteps[] = {1, 2, 3, 4, 4};
    for (size_t k = 0; k + 1 < vAttemptAt.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(vAttemptAt[k + 1].iBy - vAttemptAt[k].iAfter, aSteps[k] * 60 - 5);
    }
    EXPECT_GE(CountOf(m_uLog.LogText(), "Reconnect IP = 127.0.0.1, " + std::to_string(iPort)), 6);
    m_oManager->Stop();
    EXPECT_EQ(uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET), 0);
    // Each attempt dropped the packet held before it.
    EXPECT_LE(pHeld->m_iPendingOutboundPackets.load(), 1);
    EXPECT_GE(iQueued, 6) << "a new packet is queued only after the last one was dropped";
    SocketList::RemoveSocket(iHeldIndex);
    ::close(aPair[1]);
}

// A successful connect resets the pause sequence.
TEST_F(ClientSocketManagerTest, SuccessfulConnectResetsTheReconnectCount) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    ControllerStandIn uController;
    ClientSocketManager& uManager = StartManager(uRouter.Port());
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    uRouter.SendPacket(Packet(8, 0));
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == 1; }, 5000));
    uRouter.CloseConnections();
    // Lost after traffic: the controller is told; it answers with a close of the socket.
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CLOSE_PACKET) == 1; }, 5000));
    auto* oClose = new OutboundPacket(0);
    oClose->m_iType = OutboundPacket::CLOSE_SOCKET;
    oClose->m_iSocketIndex = uController.IndexOf(TCPPacket::CLOSE_PACKET);
    SocketList::QueueOutboundPacket(oClose);
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::RECONNECTION_PACKET) == 1; }, 5000));
    EXPECT_EQ(uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET), 2);
    EXPECT_EQ(uManager.m_iReconnectCount.load(), 0);
    // The client may see its connect complete before the router's accept loop counts it.
    EXPECT_TRUE(uRouter.WaitForConnections(2, 5000));
    EXPECT_EQ(uRouter.AcceptedConnections(), 2);
}

// A connection lost before it carried a byte is released quietly; one that carried traffic
// is reported to the controller.
TEST_F(ClientSocketManagerTest, LostConnectionIsReportedOnlyAfterTraffic) {
    struct Row {
        const char* sName;
        bool bCloseOnAccept;
        int iCloseItems;
    };
    for (const Row& row : std::vector<Row>{{"closed before any traffic", true, 0}, {"closed after a packet", false, 1}}) {
        SCOPED_TRACE(row.sName);
        FakeMeetingRouter uRouter;
        FakeMeetingRouter::Options uOptions;
        uOptions.bCloseOnAccept = row.bCloseOnAccept;
        ASSERT_TRUE(uRouter.Start(uOptions));
        ControllerStandIn uController;
        StartManager(uRouter.Port());
        if (!row.bCloseOnAccept) {
            ASSERT_TRUE(uRouter.WaitForConnections(1, 5000));
            uRouter.SendPacket(Packet(8, 0));
            ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == 1; }, 5000));
            uRouter.CloseConnections();
        }
        // Either way the client gets to a second attempt (the quiet release reconnects by itself).
        ASSERT_TRUE(uController.WaitUntil([&] {
            if (uController.Count(TCPPacket::CLOSE_PACKET) > 0 && SocketList::CopySocketIndexList().size() == 1) {
                // The controller's answer to a lost connection.
                auto* oClose = new OutboundPacket(0);
                oClose->m_iType = OutboundPacket::CLOSE_SOCKET;
                oClose->m_iSocketIndex = uController.IndexOf(TCPPacket::CLOSE_PACKET);
                SocketList::QueueOutboundPacket(oClose);
            }
            return uRouter.AcceptedConnections() >= 2;
        }, 5000));
        // Counted before the stop, which reports every socket it still watches.
        uController.Drain();
        EXPECT_EQ(uController.Count(TCPPacket::CLOSE_PACKET), row.iCloseItems);
        EXPECT_GE(uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET), 1);
        m_oManager->Stop();
        m_oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
    }
}

// Chunking at the edge: a packet of P + 512 bytes leaves in one write, P + 513 as P and 513.
TEST_F(ClientSocketManagerTest, PlainWritesChunkAtTheEdge) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    ControllerStandIn uController;
    const int P = 1000;
    ClientBase::m_iMaxPackSize = P;
    g_iLogLevel = 4;
    StartManager(uRouter.Port());
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    struct Row {
        int iTotal;
        int iPartial;  // "Partically sent out" lines
        std::string sLast;
    };
    size_t iPackets = 0;
    for (const Row& row : std::vector<Row>{{P + 512, 0, "Length = 1512"}, {P + 513, 1, "Length = 513"},
                                          {3 * P + 512, 2, "Length = 1512"}}) {
        SCOPED_TRACE(row.iTotal);
        const std::string sBefore = m_uLog.LogText();
        SendFromClient(Packet(120, size_t(row.iTotal - 16)), iIndex);
        ASSERT_TRUE(uRouter.WaitForPackets(++iPackets, 5000));
        // The router may read the last byte before the writer logs its completion.
        const std::string sDone = "Completely sent out, lPacketOwnerId = " + std::to_string(iIndex);
        EXPECT_TRUE(uController.WaitUntil(
            [&] { return m_uLog.LogText().find(sDone, sBefore.size()) != std::string::npos; }, 5000));
        const std::string sLog = m_uLog.LogText().substr(sBefore.size());
        EXPECT_EQ(CountOf(sLog, "Partically sent out"), row.iPartial);
        EXPECT_EQ(CountOf(sLog, "Partically sent out, lPacketOwnerId = " + std::to_string(iIndex) +
                                    ", PacketId = 0, Length = 1000"),
                  row.iPartial);
        EXPECT_NE(sLog.find("Completely sent out, lPacketOwnerId = " + std::to_string(iIndex) + ", PacketId = 0, " +
                            row.sLast),
                  std::string::npos);
        EXPECT_EQ(sLog.find("dddddddd"), std::string::npos) << "no payload in the log";
    }
    EXPECT_TRUE(uRouter.Errors().empty());
}

// A peer that stops reading: its packet is dropped once it waited past the time-out on the
// (injected) seconds clock, while another socket keeps flowing.
TEST_F(ClientSocketManagerTest, UnwritablePacketIsDroppedAfterItsTimeout) {
    struct Row {
        const char* sName;
        bool bLargeTransfer;
        int iStillHeldAt;
        int iDroppedAt;
    };
    for (const Row& row : std::vector<Row>{{"ordinary packet", false, 60, 61}, {"large transfer", true, 600, 601}}) {
        SCOPED_TRACE(row.sName);
        FakeMeetingRouter uStalled, uFlowing;
        ASSERT_TRUE(uStalled.Start());
        ASSERT_TRUE(uFlowing.Start());
        auto pClock = std::make_shared<std::atomic<int64_t>>(1000);
        SocketTiming uTiming = FastTiming();
        uTiming.m_fNowSeconds = [pClock] { return pClock->load(); };
        ControllerStandIn uController;
        StartManager(uStalled.Port(), "127.0.0.1", uTiming);
        ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
        const int iStalled = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
        // A second socket in the same table, connected through the same inbound loop.
        int iFlowing = -1;
        ASSERT_TRUE(SocketList::AcquireSocketIndex(iFlowing));
        MySocket* pFlowing = SocketList::GetSocket(iFlowing);
        pFlowing->m_oOutboundQueue = SocketManager::m_oOutboundQueue.load();
        ASSERT_TRUE(pFlowing->Connect("127.0.0.1", uFlowing.Port(), true));
        ASSERT_TRUE(SocketList::AddNewSocket(iFlowing));
        ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 2; }, 5000));

        uStalled.SetReading(false);
        // Far more than the socket buffers hold.
        auto* oBig = new OutboundPacket(32 << 20);
        std::memcpy(oBig->m_sBuffer, W2Codec::Header(0, (32 << 20) - 16, 120).data(), 16);
        oBig->m_iSocketIndex = iStalled;
        oBig->m_cLargeTransfer = row.bLargeTransfer ? 1 : 0;
        SocketList::QueueOutboundPacket(oBig);
        MySocket* pStalled = SocketList::GetSocket(iStalled);
        ASSERT_TRUE(uController.WaitUntil([&] { return pStalled->m_bBlocked.load(); }, 5000));

        pClock->store(1000 + row.iStillHeldAt);
        for (int i = 0; i < 3; ++i) {
            SendFromClient(Packet(uint16_t(200 + i), 50), iFlowing);
            ASSERT_TRUE(uFlowing.WaitForPackets(size_t(i + 1), 5000));
        }
        EXPECT_EQ(pStalled->m_iPendingOutboundPackets.load(), 1) << "held up to its time-out";

        pClock->store(1000 + row.iDroppedAt);
        SendFromClient(Packet(210, 50), iFlowing);
        ASSERT_TRUE(uFlowing.WaitForPackets(4, 5000));
        ASSERT_TRUE(uController.WaitUntil([&] { return pStalled->m_iPendingOutboundPackets.load() == 0; }, 5000));
        EXPECT_NE(m_uLog.LogText().find(row.bLargeTransfer ? "m_iOutboundPacketBlockedTimeoutForBigDownload = 600"
                                                           : "m_iOutboundPacketBlockedTimeout = 60"),
                  std::string::npos);
        EXPECT_TRUE(uFlowing.Errors().empty());
        m_oManager->Stop();
        m_oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
    }
}

// How far this process's own sending has got, as the controller's heartbeat reads it: a packet
// is handed over once the outbound thread has written it, or has found the connection taking
// nothing more (the network holds it then). Taken by an outbound thread that is itself held (by
// its clock here; on a busy machine by a late wake-up or a slow log file), it is still this
// process's.
TEST_F(ClientSocketManagerTest, APacketIsHandedOverOnceWrittenOrHeldBackByTheConnection) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    SocketClockGate uGate;
    SocketTiming uTiming = FastTiming();
    uTiming.m_fNowSeconds = uGate.Clock();
    ControllerStandIn uController;
    StartManager(uRouter.Port(), "127.0.0.1", uTiming);
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 20000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    MySocket* pSocket = SocketList::GetSocket(iIndex);
    ASSERT_NE(pSocket, nullptr);
    EXPECT_TRUE(pSocket->m_bReportsHandOver.load());

    SendFromClient(Packet(200, 50), iIndex);
    const uint64_t iWritten = pSocket->m_iOutboundQueued.load();
    ASSERT_TRUE(uRouter.WaitForPackets(1, 5000));
    EXPECT_FALSE(pSocket->IsStillQueued(iWritten)) << "written";

    uGate.Close();
    SendFromClient(Packet(201, 50), iIndex);
    const uint64_t iHeld = pSocket->m_iOutboundQueued.load();
    ASSERT_TRUE(uGate.WaitForHeldReader(5000));
    EXPECT_TRUE(pSocket->IsStillQueued(iHeld)) << "the outbound thread itself is held";
    uGate.Open();
    ASSERT_TRUE(uRouter.WaitForPackets(2, 5000));
    EXPECT_FALSE(pSocket->IsStillQueued(iHeld)) << "written once the thread moved";

    uRouter.SetReading(false);
    // Far more than the socket buffers hold.
    auto* oBig = new OutboundPacket(32 << 20);
    std::memcpy(oBig->m_sBuffer, W2Codec::Header(0, (32 << 20) - 16, 120).data(), 16);
    oBig->m_iSocketIndex = iIndex;
    SocketList::QueueOutboundPacket(oBig);
    ASSERT_TRUE(uController.WaitUntil([&] { return pSocket->m_bBlocked.load(); }, 20000));
    SendFromClient(Packet(202, 50), iIndex);
    const uint64_t iBehind = pSocket->m_iOutboundQueued.load();
    ASSERT_TRUE(uController.WaitUntil([&] { return !pSocket->IsStillQueued(iBehind); }, 20000))
        << "held back by the connection, the packet is the network's";
    EXPECT_EQ(pSocket->m_iPendingOutboundPackets.load(), 2) << "neither packet is written yet";
    EXPECT_TRUE(uRouter.Errors().empty());
}

// Reading stops while the controller's queue holds more than the limit, and resumes when the
// controller takes the bytes: nothing is lost either way.
TEST_F(ClientSocketManagerTest, ReadingWaitsForTheControllersQueue) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    ControllerStandIn uController(false);
    const int64_t iLimit = 128 * 1024;
    StartManager(uRouter.Port(), "127.0.0.1", FastTiming(), iLimit);
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    std::vector<W2Packet> vBack;
    for (int i = 0; i < 40; ++i)
        vBack.push_back(Packet(uint16_t(300 + i), 100000, char('A' + i % 26)));
    for (const W2Packet& u : vBack)
        uRouter.SendPacket(u);
    // The reader stops within one read of the limit.
    uController.WaitUntil([] { return false; }, 300);
    EXPECT_LE(SocketManager::GetQueuedInboundBytes(), iLimit + SocketManager::READ_BUFFER_SIZE);
    EXPECT_LT(uController.Bytes(), 4000000);
    uController.ConsumeHeldBytes();
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == vBack.size(); }, 10000));
    EXPECT_EQ(uController.Packets(), vBack);
}

// Stop ends both threads at once, however long their waits are.
TEST_F(ClientSocketManagerTest, StopEndsBothThreadsWithoutWaitingOutTheirPolls) {
    struct Row {
        const char* sName;
        bool bServer;
    };
    for (const Row& row : std::vector<Row>{{"connected", true}, {"reconnecting", false}}) {
        SCOPED_TRACE(row.sName);
        FakeMeetingRouter uRouter;
        ASSERT_TRUE(uRouter.Start());
        SocketTiming uTiming;  // the production waits: 5 s polls, 3 s back-off steps
        ControllerStandIn uController;
        StartManager(row.bServer ? uRouter.Port() : FakeMeetingRouter::UnusedPort(), "127.0.0.1", uTiming);
        if (row.bServer) {
            ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
        } else {
            ASSERT_TRUE(uController.WaitUntil([&] { return m_oManager->m_iReconnectCount.load() >= 1; }, 5000));
        }
        const auto tStart = std::chrono::steady_clock::now();
        m_oManager->Stop();
        EXPECT_LT(MsSince(tStart), 2500) << "a stop must not wait out a poll or a back-off pause";
        EXPECT_TRUE(m_oManager->m_bInboundExited.load());
        EXPECT_TRUE(m_oManager->m_bOutboundExited.load());
        uController.Drain();
        if (row.bServer) {
            EXPECT_EQ(uController.Count(TCPPacket::CLOSE_PACKET), 1) << "the stop reports the socket it watched";
        }
        m_oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
    }
}

// At the most verbose log level packets are still logged by header and length only: the
// extra texts carry passwords and keys, in both directions.
TEST_F(ClientSocketManagerTest, PacketDumpsShowHeaderAndLengthsOnly) {
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(uRouter.Start());
    ControllerStandIn uController;
    g_iLogLevel = 5;
    StartManager(uRouter.Port());
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    W2Packet uOut = Packet(51, 20);
    uOut.sExtra = W2Codec::ExtraText({{"Password", "hunter2hunter2"}});
    SendFromClient(uOut, iIndex);
    W2Packet uIn = Packet(31, 20);
    uIn.sExtra = W2Codec::ExtraText({{"psd", "zebrazebrazebra"}});
    uRouter.SendPacket(uIn);
    ASSERT_TRUE(uRouter.WaitForPackets(1, 5000));
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == 1; }, 5000));
    const std::string sLog = m_uLog.LogText();
    EXPECT_NE(sLog.find("Packet header"), std::string::npos) << "the header is dumped";
    EXPECT_NE(sLog.find("Client Inbound Packet, lPacketOwnerId = " + std::to_string(iIndex)), std::string::npos);
    for (const char* sSecret : {"hunter2", "68 75 6e 74", "zebra", "7a 65 62 72"})
        EXPECT_EQ(sLog.find(sSecret), std::string::npos) << sSecret;
}
