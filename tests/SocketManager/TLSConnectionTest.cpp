#include <filesystem>
#include <unistd.h>

#include "common/FakeMeetingRouter.h"
#include "common/TestCertificateAuthority.h"
#include "platform/PlatformPaths.h"
#include "SocketTestSupport.h"

namespace {

// Certificates made for this run: a trusted root with a good, an expired, a wrongly named
// and a name-only leaf, and a second root nobody trusts.
class TLSCertificates {
public:
    TLSCertificates()
        : m_sFolder(PlatformPaths::GetTempFolder() + "tls-" + std::to_string(getpid())),
          m_uTrusted((std::filesystem::create_directories(m_sFolder), m_sFolder), "trusted"),
          m_uStranger(m_sFolder, "stranger") {
        m_bOk = m_uTrusted.Create() && m_uStranger.Create() &&
                m_uTrusted.IssueLeaf("good", {"localhost"}, {"127.0.0.1"}, -1, 30, m_uGood) &&
                m_uTrusted.IssueLeaf("expired", {"localhost"}, {"127.0.0.1"}, -30, -1, m_uExpired) &&
                m_uTrusted.IssueLeaf("other", {"other.example"}, {}, -1, 30, m_uOtherName) &&
                m_uTrusted.IssueLeaf("dnsonly", {"localhost"}, {}, -1, 30, m_uNameOnly) &&
                m_uStranger.IssueLeaf("unknown", {"localhost"}, {"127.0.0.1"}, -1, 30, m_uUnknownRoot);
    }
    ~TLSCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(m_sFolder, ec);
    }

    std::string m_sFolder;
    TestCertificateAuthority m_uTrusted;
    TestCertificateAuthority m_uStranger;
    TestCertificateAuthority::Leaf m_uGood, m_uExpired, m_uOtherName, m_uNameOnly, m_uUnknownRoot;
    bool m_bOk = false;
};

class TLSConnectionTest : public SocketManagerTestBase {
protected:
    TLSConnectionTest() : SocketManagerTestBase("tls") {}

    // A TLS router with the leaf, and the client's settings to reach it with TLS.
    bool StartRouter(FakeMeetingRouter& uRouter, const TestCertificateAuthority::Leaf& uLeaf, const std::string& sCAFile) {
        FakeMeetingRouter::Options uOptions;
        uOptions.sCertificateFile = uLeaf.sCertificateFile;
        uOptions.sKeyFile = uLeaf.sKeyFile;
        if (!uRouter.Start(uOptions))
            return false;
        SocketSettings uSettings;
        uSettings.m_iRouterTLSPort = uRouter.Port();
        uSettings.m_sTLSCAFile = sCAFile;
        SocketSettings::Set(uSettings);
        return true;
    }
    TLSCertificates m_uCertificates;
};

}  // namespace

// Which peers the client talks to: only a chain from the configured root, in date, naming
// the host it dialled (a name by its DNS entries, an address by its IP entries). A refused
// hand-shake closes the socket: not one application byte reaches the peer, nothing is
// reported as connected, and the next attempt is TLS again.
TEST_F(TLSConnectionTest, ServerCertificateIsVerified) {
    ASSERT_TRUE(m_uCertificates.m_bOk);
    struct Row {
        const char* sName;
        const TestCertificateAuthority::Leaf* pLeaf;
        const char* sHost;
        std::string sCAFile;
        bool bConnects;
    };
    const std::string sRoot = m_uCertificates.m_uTrusted.RootFile();
    const std::vector<Row> vRows = {
        {"good certificate, host name", &m_uCertificates.m_uGood, "localhost", sRoot, true},
        {"good certificate, address", &m_uCertificates.m_uGood, "127.0.0.1", sRoot, true},
        {"another name", &m_uCertificates.m_uOtherName, "localhost", sRoot, false},
        {"expired", &m_uCertificates.m_uExpired, "localhost", sRoot, false},
        {"unknown root", &m_uCertificates.m_uUnknownRoot, "localhost", sRoot, false},
        {"name only, dialled by address", &m_uCertificates.m_uNameOnly, "127.0.0.1", sRoot, false},
        {"roots file missing", &m_uCertificates.m_uGood, "localhost", m_uCertificates.m_sFolder + "/none.pem", false},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        FakeMeetingRouter uRouter;
        ASSERT_TRUE(StartRouter(uRouter, *row.pLeaf, row.sCAFile));
        ControllerStandIn uController;
        ClientSocketManager& uManager = StartManager(uRouter.Port(), row.sHost);
        if (row.bConnects) {
            ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
            const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
            EXPECT_TRUE(SocketList::GetSocket(iIndex)->m_bUseSSL.load());
            W2Packet u = Packet(0, 0);
            u.sExtra = W2Codec::ExtraText({{"1", "CONNECT_TO_ROUTER_SERVER"}, {"client_type", "1"}});
            SendFromClient(u, iIndex);
            ASSERT_TRUE(uRouter.WaitForPackets(1, 5000));
            EXPECT_EQ(uRouter.Packets()[0], u);
            uRouter.SendPacket(Packet(31, 300));
            ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == 1; }, 5000));
            EXPECT_EQ(uController.Packets()[0], Packet(31, 300));
            EXPECT_TRUE(uRouter.Errors().empty());
        } else {
            // Two attempts at least, so a fall-back on the second would show.
            ASSERT_TRUE(uController.WaitUntil([&] { return uManager.m_iReconnectCount.load() >= 2; }, 5000));
            uManager.Stop();
            uController.Drain();
            EXPECT_EQ(uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET), 0);
            EXPECT_EQ(uController.Count(TCPPacket::TCP_PACKET), 0);
            EXPECT_EQ(uRouter.BytesReceived(), 0) << "no byte past the hand-shake";
            EXPECT_TRUE(uRouter.Packets().empty());
        }
        m_oManager->Stop();
        m_oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
    }
    const std::string sLog = m_uLog.LogText();
    EXPECT_NE(sLog.find("Failed to SSL_connect() on m_iSocket"), std::string::npos);
    EXPECT_NE(sLog.find("certificate verification failed"), std::string::npos);
    EXPECT_NE(sLog.find("trusted roots could not be loaded"), std::string::npos);
}

// TLS writes: 14,338 bytes per record while more than 14,850 remain. The router's reads
// show the record sizes (one TLS read never returns more than one record).
TEST_F(TLSConnectionTest, WritesChunkAtTheEdge) {
    ASSERT_TRUE(m_uCertificates.m_bOk);
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(StartRouter(uRouter, m_uCertificates.m_uGood, m_uCertificates.m_uTrusted.RootFile()));
    ControllerStandIn uController;
    StartManager(uRouter.Port(), "localhost");
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    struct Row {
        int iTotal;
        std::vector<int> vReads;
    };
    size_t iPackets = 0;
    for (const Row& row : std::vector<Row>{{14850, {14850}}, {14851, {14338, 513}}, {40000, {14338, 14338, 11324}}}) {
        SCOPED_TRACE(row.iTotal);
        ASSERT_TRUE(uRouter.WaitFor([&] { return uRouter.Packets().size() == iPackets; }, 1000));
        uRouter.ClearRecords();
        iPackets = 1;
        SendFromClient(Packet(120, size_t(row.iTotal - 16)), iIndex);
        ASSERT_TRUE(uRouter.WaitForPackets(1, 5000));
        EXPECT_EQ(uRouter.ReadSizes(), row.vReads);
    }
}

// Many records in a burst, small and large: everything the session holds is read, none waits
// for another byte to arrive.
TEST_F(TLSConnectionTest, BurstOfRecordsArrivesWhole) {
    ASSERT_TRUE(m_uCertificates.m_bOk);
    FakeMeetingRouter uRouter;
    ASSERT_TRUE(StartRouter(uRouter, m_uCertificates.m_uGood, m_uCertificates.m_uTrusted.RootFile()));
    ControllerStandIn uController;
    StartManager(uRouter.Port(), "localhost");
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    std::vector<W2Packet> vSent;
    std::string sBurst;
    for (int i = 0; i < 300; ++i) {
        vSent.push_back(Packet(uint16_t(i), size_t((i * 977) % 40000), char('a' + i % 26)));
        sBurst += W2Codec::Encode(vSent.back());
    }
    uRouter.Send(sBurst);
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Packets().size() == vSent.size(); }, 10000));
    EXPECT_EQ(uController.Packets(), vSent);
    EXPECT_FALSE(uController.Corrupt());
}

// A peer that accepts the connection but never answers the hand-shake does not hold the
// inbound thread: the attempt is given up at the connect time-out and the next one follows.
TEST_F(TLSConnectionTest, SilentPeerHandshakeIsBoundedLikeAConnect) {
    FakeMeetingRouter uSilent;  // plain: it takes the client's hello as a bad stream and stays quiet
    ASSERT_TRUE(uSilent.Start());
    SocketSettings uSettings;
    uSettings.m_iRouterTLSPort = uSilent.Port();
    uSettings.m_sTLSCAFile = m_uCertificates.m_uTrusted.RootFile();
    SocketSettings::Set(uSettings);
    SocketTiming uTiming = FastTiming();
    uTiming.m_iConnectTimeoutMs = 300;
    ControllerStandIn uController;
    ClientSocketManager& uManager = StartManager(uSilent.Port(), "localhost", uTiming);
    ASSERT_TRUE(uController.WaitUntil([&] { return uManager.m_iReconnectCount.load() >= 2; }, 5000));
    EXPECT_GE(uSilent.AcceptedConnections(), 2);
    EXPECT_EQ(uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET), 0);
    EXPECT_NE(m_uLog.LogText().find("did not complete within 300 ms"), std::string::npos);
    // The hello the silent peer saw was TLS, never a meeting packet.
    EXPECT_FALSE(uSilent.Errors().empty());
    EXPECT_TRUE(uSilent.Packets().empty());
}

// A peer that asks for a new hand-shake and then answers nothing: the client's session needs
// the answer before it can write, so its writes want to read. The outbound thread waits for
// the socket to become readable instead of retrying as fast as it can while the socket stays
// writable.
TEST_F(TLSConnectionTest, AWriteThatWantsToReadWaitsForTheSocketToBeReadable) {
    ASSERT_TRUE(m_uCertificates.m_bOk);
    FakeMeetingRouter uRouter;
    FakeMeetingRouter::Options uOptions;
    uOptions.sCertificateFile = m_uCertificates.m_uGood.sCertificateFile;
    uOptions.sKeyFile = m_uCertificates.m_uGood.sKeyFile;
    uOptions.bTLS12Only = true;
    ASSERT_TRUE(uRouter.Start(uOptions));
    SocketSettings uSettings;
    uSettings.m_iRouterTLSPort = uRouter.Port();
    uSettings.m_sTLSCAFile = m_uCertificates.m_uTrusted.RootFile();
    SocketSettings::Set(uSettings);
    ControllerStandIn uController;
    // Each write attempt logs its chunk ("Packet to send out") at this level. Set before the
    // manager's threads start, which read it unguarded (the fixture resets it after the stop).
    g_iLogLevel = 4;
    StartManager(uRouter.Port(), "localhost");
    ASSERT_TRUE(uController.WaitUntil([&] { return uController.Count(TCPPacket::CONNECTION_ESTABLISHED_PACKET) == 1; }, 5000));
    const int iIndex = uController.IndexOf(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
    SendFromClient(Packet(120, 100), iIndex);
    ASSERT_TRUE(uRouter.WaitForPackets(1, 5000));

    uRouter.RenegotiateAndGoSilent();
    // The client's inbound thread reads the request and answers it; then every write of the
    // session waits for the router's part of the hand-shake.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t iLogBefore = m_uLog.LogText().size();
    SendFromClient(Packet(120, 100), iIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string sLog = m_uLog.LogText().substr(iLogBefore);
    int iAttempts = 0;
    for (size_t i = sLog.find("Packet to send out"); i != std::string::npos; i = sLog.find("Packet to send out", i + 1))
        ++iAttempts;
    EXPECT_GE(iAttempts, 1);
    // Retries come with the outbound wait's time-out (50 ms here) or when the inbound thread
    // read something, not back to back.
    EXPECT_LE(iAttempts, 30) << "the write was retried while it could not proceed";
    EXPECT_TRUE(uRouter.Errors().empty()) << uRouter.Errors().front();
}
