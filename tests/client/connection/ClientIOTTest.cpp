#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "client/connection/ClientIOT.h"
#include "client/ClientState.h"
#include "client/web/HLib.h"
#include "client/runtime/TCPPacketParser.h"
#include "client/connection/TunnelStreamReader.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeProxy.h"
#include "common/FakeTunnelServer.h"
#include "common/FakeWebServer.h"
#include "common/W2Codec.h"
#include "common/WebTestEnvironment.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/SocketList.h"
#include "support/InboundQueue.h"
#include "support/Participant.h"

namespace {

struct Item {
    int iType;
    int iSocket;
    std::string sBytes;
};

// The tunnel between the client's two queues and a tunnel peer on loopback.
class ClientIOTTest : public ::testing::Test {
protected:
    ClientIOTTest() : m_uEnvironment("tunnel") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(2000, 5);
        ClientIOT::GetTiming().m_iReconnectPauseMs = 50;
        ClientIOT::GetTiming().m_iReceiveWaitMs = 200;
        SocketList::ResetForTesting();
        SocketList::Initialize();
        ClientState::m_bClientExiting = false;
        ClientState::m_bConnectionEstablished = false;
        ClientBase::m_bInMeeting = false;
        ClientBase::m_bEnablePresence = false;
        ClientBase::m_iUserType = 0;
        ClientBase::m_iMaxPackSize = 8192;
    }
    ~ClientIOTTest() override {
        m_pTunnel.reset();
        m_pPeer.reset();
        m_uRouter.Stop();
        Drain();
        m_oOutbound.Clear();
        SocketList::ResetForTesting();
        ClientBase::m_iMaxPackSize = 0;
        TCPPacketParser::m_iMaxDataLength = TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
        ClientIOT::GetTiming() = ClientIOT::Timing();
        HLib::ResetForTesting();
    }

    void StartPeer(FakeTunnelServer::Options uOptions, bool bRouter = true,
                   const TestCertificateAuthority::Leaf* pLeaf = nullptr) {
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        if (bRouter) {
            FakeMeetingRouter::Options uRouter;
            uRouter.bEcho = true;
            ASSERT_TRUE(m_uRouter.Start(uRouter));
            uOptions.iRouterPort = m_uRouter.Port();
        }
        const auto& uLeaf = pLeaf ? *pLeaf : m_uEnvironment.m_uGood;
        uOptions.sCertificateFile = uLeaf.sCertificateFile;
        uOptions.sKeyFile = uLeaf.sKeyFile;
        m_pTunnel.reset();
        m_pPeer = std::make_unique<FakeTunnelServer>();
        ASSERT_TRUE(m_pPeer->Start(uOptions));
        HostLookup::SetPortMapForTesting(443, m_pPeer->Port());
        m_pTunnel = std::make_unique<ClientIOT>(&m_oInbound, &m_oOutbound);
        m_pTunnel->m_sServerAddress = "localhost";
    }

    // Moves what the inbound queue holds into m_vItems.
    void Drain() {
        if (auto oList = m_oInbound.TakeAll()) {
            for (const std::unique_ptr<TCPPacket>& o : *oList) {
                Item u{o->m_iPacketType, o->m_iSocketIndex, ""};
                if (o->m_iPacketType == TCPPacket::TCP_PACKET && o->m_sTCPPacket)
                    u.sBytes.assign(o->m_sTCPPacket.get(), size_t(o->m_iLength));
                m_vItems.push_back(u);
            }
        }
    }
    bool WaitFor(const std::function<bool()>& f, int iMs = 10000) {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (std::chrono::steady_clock::now() < uEnd) {
            Drain();
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Drain();
        return f();
    }
    int Count(int iType) {
        int n = 0;
        for (const Item& u : m_vItems)
            n += u.iType == iType ? 1 : 0;
        return n;
    }
    std::string ReceivedBytes() {
        std::string s;
        for (const Item& u : m_vItems)
            if (u.iType == TCPPacket::TCP_PACKET)
                s += u.sBytes;
        return s;
    }
    void Queue(const std::string& sBytes, int iType = OutboundPacket::ORDINARY_PACKET) {
        auto o = std::make_unique<OutboundPacket>(int(sBytes.size()));
        if (!sBytes.empty())
            std::memcpy(o->m_sBuffer, sBytes.data(), sBytes.size());
        o->m_iLength = int(sBytes.size());
        o->m_iType = iType;
        o->m_iSocketIndex = ClientIOT::SocketIndex();
        m_oOutbound.Push(std::move(o));
    }
    static std::string Packet(uint16_t hCommand, size_t iDataLength, char cFill = 'd') {
        W2Packet u;
        u.hCommand = hCommand;
        u.sData.assign(iDataLength, cFill);
        return W2Codec::Encode(u);
    }

    WebTestEnvironment m_uEnvironment;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeTunnelServer> m_pPeer;
    TCPPacketQueue m_oInbound;
    OutboundPacketQueue m_oOutbound;
    std::unique_ptr<ClientIOT> m_pTunnel;
    std::vector<Item> m_vItems;
};

}  // namespace

// Packets taken together leave in POSTs of at most C bytes; the packet that does not fit goes
// alone, whole up to C + 511 bytes, else in C-byte pieces.
TEST_F(ClientIOTTest, AggregatesAndSplitsPosts) {
    struct Case {
        std::vector<size_t> vLengths;
        std::vector<size_t> vPosts;
    };
    const int C = 8192;
    const Case aCases[] = {
        {{5000, 4000, 9000}, {5000, 4000, 8192, 808}},
        {{C + 511}, {C + 511}},
        {{C + 512}, {C, 512}},
        {{100, 200, 300}, {600}},
        {{C}, {C}},
    };
    StartPeer({}, false);
    ASSERT_EQ(C, ClientIOT::ChunkSize());
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    for (const Case& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vLengths));
        m_pPeer->ClearSendBodies();
        // A held POST in front lets the whole batch wait on the queue, to be taken at once.
        m_pPeer->SetHoldSends(true);
        Queue("front");
        ASSERT_TRUE(WaitFor([&] { return m_pPeer->SendBodies().size() == 1; }));
        std::string sAll;
        char cFill = 'a';
        for (size_t n : c.vLengths) {
            std::string s(n, cFill++);
            sAll += s;
            Queue(s);
        }
        m_pPeer->SetHoldSends(false);
        std::vector<size_t> vExpected = {5};
        vExpected.insert(vExpected.end(), c.vPosts.begin(), c.vPosts.end());
        ASSERT_TRUE(WaitFor([&] { return m_pPeer->SendBodies().size() >= vExpected.size(); }));
        EXPECT_EQ(vExpected, m_pPeer->SendBodySizes());
        std::string sSent;
        for (const std::string& s : m_pPeer->SendBodies())
            sSent += s;
        EXPECT_EQ("front" + sAll, sSent);
    }
    // One connection carries every POST of the send channel, as HTTP/1.1 without waiting for
    // a 100-continue.
    for (const std::string& sHead : m_pPeer->RequestHeaders()) {
        EXPECT_NE(std::string::npos, sHead.find(" HTTP/1.1\r\n")) << sHead;
        EXPECT_EQ(std::string::npos, sHead.find("100-continue")) << sHead;
    }
    EXPECT_LE(m_pPeer->AcceptedConnections(), 2);
}

// The first block: the user id in bytes 63 and 64, in pieces or glued to the first packet;
// an id of 3,072 or more is a corrupt connection.
TEST_F(ClientIOTTest, StartReadsTheFirstBlock) {
    const std::string sGlued = Packet(44, 70000);
    struct Case {
        const char* sName;
        int iUserId;
        std::vector<size_t> vPieces;
        std::string sGlued;
        bool bStarts;
    };
    const Case aCases[] = {
        {"whole", 7, {}, "", true},
        {"split 1 + 64", 300, {1, 64}, "", true},
        {"byte by byte at the id", 3071, {62, 1, 1, 1}, "", true},
        {"glued to a 70,000-byte packet", 9, {}, sGlued, true},
        {"router's id", 3072, {}, "", false},
        {"largest id", 65535, {}, "", false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        m_vItems.clear();
        FakeTunnelServer::Options u;
        u.iUserId = c.iUserId;
        u.vFirstPieces = c.vPieces;
        u.sGlued = c.sGlued;
        StartPeer(u, false);
        ClientBase::m_iUserId = 0;
        ClientBase::m_iUserType = USER_TYPE_HOST;
        ASSERT_EQ(c.bStarts, m_pTunnel->StartIOT(1));
        if (!c.bStarts) {
            EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("Corrupted Connection, hUserId: " + std::to_string(c.iUserId)));
            continue;
        }
        EXPECT_EQ(c.iUserId, ClientBase::m_iUserId.load());
        ASSERT_TRUE(WaitFor([&] { return Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1 && Count(TCPPacket::MEETING_PACKET) == 1; }));
        EXPECT_EQ(ClientIOT::SocketIndex(), m_vItems.front().iSocket);
        EXPECT_EQ(TCPPacket::CONNECTION_ESTABLISHED_PACKET, m_vItems.front().iType);
        // The send channel names the user the first block gave.
        ASSERT_TRUE(m_pPeer->WaitForLog(2, 5000));
        EXPECT_EQ(0u, m_pPeer->Log()[1].find("POST /rs-sdvchl?id=" + std::to_string(c.iUserId) + "&rdm="));
        if (!c.sGlued.empty()) {
            ASSERT_TRUE(WaitFor([&] { return ReceivedBytes().size() == c.sGlued.size(); }));
            EXPECT_EQ(c.sGlued, ReceivedBytes());
        }
    }
}

// A certificate out of date, or made out to another host, fails the start, clears the flag,
// and nothing is asked in plain HTTP.
TEST_F(ClientIOTTest, BadCertificateFailsTheStart) {
    for (bool bExpired : {true, false}) {
        SCOPED_TRACE(bExpired ? "expired" : "other name");
        StartPeer({}, false, bExpired ? &m_uEnvironment.m_uExpired : &m_uEnvironment.m_uOtherName);
        EXPECT_FALSE(m_pTunnel->StartIOT(1));
        EXPECT_FALSE(m_pTunnel->m_bCertificateValid.load());
        EXPECT_TRUE(m_pPeer->RequestHeaders().empty());
        EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("http://"));
    }
}

// A lost channel: CLOSE for the tunnel's socket, a reconnection announced as
// RECONNECTION_PACKET, and traffic both ways again.
TEST_F(ClientIOTTest, CutStreamReconnectsAndTrafficResumes) {
    StartPeer({});
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
    std::atomic<bool> bTunnelInUse{false};
    m_pTunnel->m_pTunnelInUse = &bTunnelInUse;
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    EXPECT_TRUE(bTunnelInUse.load());
    const std::string sFirst = Packet(14, 10);
    Queue(sFirst);
    // The router echoes: the packet comes back on the receive stream.
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == sFirst; }));

    m_pPeer->CutStream();
    ASSERT_TRUE(WaitFor([&] { return Count(TCPPacket::RECONNECTION_PACKET) == 1; }));
    ASSERT_EQ(1, Count(TCPPacket::CLOSE_PACKET));
    for (const Item& u : m_vItems)
        EXPECT_EQ(ClientIOT::SocketIndex(), u.iSocket);
    EXPECT_EQ(2, m_pPeer->ReceiveChannelsOpened());

    const std::string sSecond = Packet(15, 3000, 'z');
    Queue(sSecond);
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == sFirst + sSecond; }));
    EXPECT_EQ(1, Count(TCPPacket::CLOSE_PACKET));
}

// A close request on the outbound queue (the controller gave the connection up) closes the
// send channel and reconnects; the controller's answer to the tunnel's own report of the
// lost channel does not close the new one.
TEST_F(ClientIOTTest, CloseRequestReconnects) {
    StartPeer({});
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    Queue("", OutboundPacket::CLOSE_SOCKET);
    ASSERT_TRUE(WaitFor([&] { return Count(TCPPacket::RECONNECTION_PACKET) == 1; }));
    EXPECT_EQ(1, Count(TCPPacket::CLOSE_PACKET));
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("Force to close the send thread"));
    // The controller's answer to that CLOSE_PACKET arrives late, on the new channel: it
    // concerns the old one and closes nothing.
    Queue("", OutboundPacket::CLOSE_SOCKET);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Drain();
    EXPECT_EQ(1, Count(TCPPacket::RECONNECTION_PACKET));
    EXPECT_EQ(2, m_pPeer->ReceiveChannelsOpened());
    const std::string s = Packet(14, 5);
    Queue(s);
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == s; }));
    // A close request of its own closes the new channel as well.
    Queue("", OutboundPacket::CLOSE_SOCKET);
    ASSERT_TRUE(WaitFor([&] { return Count(TCPPacket::RECONNECTION_PACKET) == 2; }));
    EXPECT_EQ(3, m_pPeer->ReceiveChannelsOpened());
}

// A peer that refuses every new receive channel is retried on the reconnection pause until
// the tunnel stops; Stop ends the threads in the middle of it.
TEST_F(ClientIOTTest, RefusingPeerRetriedUntilStop) {
    StartPeer({});
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    m_pPeer->SetRefuseReceive(true);
    m_pPeer->CutStream();
    ASSERT_TRUE(WaitFor([&] {
        int n = 0;
        for (const std::string& s : m_pPeer->Log())
            n += s.find("rs-rcvchl") != std::string::npos ? 1 : 0;
        return n >= 4;
    }));
    EXPECT_TRUE(m_pTunnel->IsReconnecting());
    EXPECT_EQ(1, Count(TCPPacket::CLOSE_PACKET));
    EXPECT_EQ(0, Count(TCPPacket::RECONNECTION_PACKET));
    m_pTunnel->Stop();
    const size_t iAfterStop = m_pPeer->Log().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(iAfterStop, m_pPeer->Log().size());
}

// Only a CONNECT proxy reaches the server: both channels go through it (the proxy's own answer
// is not taken for the stream's headers), and the way is remembered as a proxy way.
TEST_F(ClientIOTTest, ChannelsThroughAConnectProxy) {
    StartPeer({});
    FakeProxy uProxy(FakeProxy::HTTP_CONNECT, m_pPeer->Port());
    ASSERT_TRUE(uProxy.Start());
    HostLookup::SetPortMapForTesting(443, FakeMeetingRouter::UnusedPort());
    ::setenv("https_proxy", ("http://localhost:" + std::to_string(uProxy.Port())).c_str(), 1);
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    const std::string s = Packet(14, 100);
    Queue(s);
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == s; }));
    int iConnects = 0;
    for (const std::string& sLine : uProxy.Log())
        iConnects += sLine.rfind("CONNECT ", 0) == 0 ? 1 : 0;
    EXPECT_GE(iConnects, 2);
    EXPECT_TRUE(HLib::IsProxyUsed("localhost", 443));
    m_pTunnel.reset();
    uProxy.Stop();
    ::unsetenv("https_proxy");
}

// Stop while the receive channel's request is still waiting for its headers.
TEST_F(ClientIOTTest, StopEndsAStartInProgress) {
    FakeWebServer uSilent;
    ASSERT_TRUE(uSilent.Start([](const FakeWebServer::Request&) {
        FakeWebServer::Reply u;
        u.bSilent = true;
        return u;
    }, m_uEnvironment.m_uGood.sCertificateFile, m_uEnvironment.m_uGood.sKeyFile));
    HostLookup::SetPortMapForTesting(443, uSilent.Port());
    HLib::SetTimeoutsForTesting(60000, 60);
    ClientIOT oTunnel(&m_oInbound, &m_oOutbound);
    oTunnel.m_sServerAddress = "localhost";
    std::thread hStart([&] { EXPECT_FALSE(oTunnel.StartIOT(1)); });
    ASSERT_TRUE(uSilent.WaitForLog(1, 5000));
    oTunnel.Stop();
    hStart.join();
    uSilent.Stop();
}

// A receive stream that is not a packet stream any more is closed and reconnected; the
// packets before the fault are delivered whole, the unfinished one is not.
TEST_F(ClientIOTTest, MalformedStreamTable) {
    const std::string sGood = Packet(44, 20);
    struct Case {
        const char* sName;
        std::string sBytes;
        uint32_t iCap;
        bool bCut;  // the peer ends the stream after the bytes
        bool bCleanEnd;
    };
    const uint32_t kDefault = TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
    const Case aCases[] = {
        {"data over the cap", W2Codec::Header(0, 100001, 44), 100000, false, false},
        {"extra text over the cap", W2Codec::Header(2000, 0, 44), 1000, false, false},
        {"W3", W2Codec::Header(0, 0, 44, '3'), kDefault, false, false},
        {"header cut by the end", W2Codec::Header(0, 4, 44).substr(0, 10), kDefault, true, true},
        {"end in the middle of the body", Packet(45, 100).substr(0, 60), kDefault, true, true},
        {"abrupt cut in the middle of the body", Packet(45, 100).substr(0, 60), kDefault, true, false},
    };
    StartPeer({}, false);
    ASSERT_TRUE(m_pTunnel->StartIOT(1));
    int iChannels = 1;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        TCPPacketParser::m_iMaxDataLength = c.iCap;
        m_vItems.clear();
        m_pPeer->Inject(sGood);
        ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == sGood; }));
        m_pPeer->Inject(c.sBytes);
        if (c.bCut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_pPeer->CutStream(c.bCleanEnd);
        }
        ASSERT_TRUE(WaitFor([&] { return Count(TCPPacket::RECONNECTION_PACKET) == 1; }));
        ++iChannels;
        EXPECT_EQ(1, Count(TCPPacket::CLOSE_PACKET));
        EXPECT_EQ(sGood, ReceivedBytes());
        EXPECT_EQ(iChannels, m_pPeer->ReceiveChannelsOpened());
    }
}

// The stream reader against the test-side decoder: any stream cut into any pieces gives the
// same packets, and a corrupt one stops it without a read past its bytes.
TEST(TunnelStreamReaderTest, SeededMutationLoop) {
    std::mt19937 uRandom(20261214);
    const std::vector<std::string> vSeeds = W2Codec::SeedStreams();
    for (int iRound = 0; iRound < 3000; ++iRound) {
        std::string s = vSeeds[uRandom() % vSeeds.size()];
        const int iMutations = int(uRandom() % 4);
        for (int i = 0; i < iMutations && !s.empty(); ++i) {
            switch (uRandom() % 4) {
            case 0: s[uRandom() % s.size()] = char(uRandom()); break;
            case 1: s.erase(uRandom() % s.size(), 1 + uRandom() % 8); break;
            case 2: s.insert(uRandom() % s.size(), std::string(1 + uRandom() % 8, char(uRandom()))); break;
            case 3: s.resize(uRandom() % s.size()); break;
            }
        }
        TunnelStreamReader uReader;
        W2Decoder uDecoder(TCPPacketParser::DEFAULT_MAX_DATA_LENGTH);
        uDecoder.Feed(s.data(), s.size());
        std::string sExpected;
        W2Packet uPacket;
        while (uDecoder.Next(uPacket))
            sExpected += W2Codec::Encode(uPacket);
        std::string sGot;
        size_t iDone = 0;
        while (iDone < s.size()) {
            const size_t n = std::min(s.size() - iDone, size_t(1 + uRandom() % 64));
            // A copy of exactly the piece, so a read past it shows under the sanitizer.
            std::unique_ptr<char[]> pPiece(new char[n]);
            std::memcpy(pPiece.get(), s.data() + iDone, n);
            uReader.Feed(pPiece.get(), n);
            iDone += n;
            std::unique_ptr<char[]> pOut;
            int iLength = 0;
            while (uReader.Next(pOut, iLength))
                sGot.append(pOut.get(), size_t(iLength));
        }
        ASSERT_EQ(sExpected, sGot) << "round " << iRound;
        EXPECT_EQ(uDecoder.IsCorrupt(), uReader.IsCorrupt()) << "round " << iRound;
    }
}
