// The live client on the HTTP tunnel: forced by "<__USE_SSL_ONLY__>", or chosen because the
// account server's HTTPS port is reached only through a proxy. The meeting router sits behind
// the tunnel peer. Each test case runs in a process of its own (CTest): the client's state is
// process-wide.
#include "client/connection/Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientHarness.h"
#include "client/connection/ClientIOT.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/web/HLib.h"
#include "client/MediaClientHook.h"
#include "common/BusyThreads.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "common/FakeTunnelServer.h"
#include "common/WebTestEnvironment.h"
#include "SocketManager/SocketList.h"
#include "support/Participant.h"

namespace {

using live_client::WaitFor;

constexpr int kMeetingId = 4711;

size_t CountOf(const std::string& sText, const std::string& sWhat) {
    size_t n = 0;
    for (size_t i = sText.find(sWhat); i != std::string::npos; i = sText.find(sWhat, i + sWhat.size()))
        ++n;
    return n;
}

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class ClientTunnelRunTest : public ::testing::Test {
protected:
    ClientTunnelRunTest() : m_uEnvironment("tunnelrun") {
        live_client::UseFastClock(10, 3, 500);
        ClientTiming& u = ClientTiming::Get();
        u.m_iSettleMs = 300;
        u.m_iTunnelSettleMs = 10;
        ClientIOT::GetTiming().m_iReconnectPauseMs = 50;
        ClientIOT::GetTiming().m_iReceiveWaitMs = 100;
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(2000, 5);
    }
    ~ClientTunnelRunTest() override {
        m_oClient.reset();
        m_uTunnel.Stop();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        HLib::ResetForTesting();
    }

    void StartPeers() {
        // ThreadSanitizer's run-time starts a thread of its own at the process's first thread
        // creation and keeps it: one thread made and joined first puts it in the count before.
        std::thread([] {}).join();
        m_iThreadsBefore = ThreadCount();
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        FakeMeetingRouter::Options uRouter;
        uRouter.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId);
        ASSERT_TRUE(m_uRouter.Start(uRouter));
        FakeTunnelServer::Options uTunnel;
        uTunnel.iRouterPort = m_uRouter.Port();
        uTunnel.iUserId = 12;
        uTunnel.sCertificateFile = m_uEnvironment.m_uGood.sCertificateFile;
        uTunnel.sKeyFile = m_uEnvironment.m_uGood.sKeyFile;
        ASSERT_TRUE(m_uTunnel.Start(uTunnel));
        HostLookup::SetPortMapForTesting(443, m_uTunnel.Port());
        // The direct road leads nowhere: only the tunnel reaches the router.
        SocketSettings uSettings = SocketSettings::Get();
        uSettings.m_iRouterPort = FakeMeetingRouter::UnusedPort();
        SocketSettings::Set(uSettings);
    }
    void StartClient() {
        m_oClient = std::make_unique<Client>();
        ASSERT_TRUE(m_oClient->Initialize(
            "<__RouterServerIP__>127$0$0$1</__RouterServerIP__><__MeetingId__>4711</__MeetingId__>"
            "<__Name__>Ann</__Name__><__DeployMode__>HOST</__DeployMode__>"
            "<__AccountServerIP__>localhost</__AccountServerIP__>"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_iClientType = 7;
        ASSERT_TRUE(m_oClient->StartThread());
    }
    // The controller's first packet and an answered heartbeat went through the tunnel.
    void ExpectMeetingTraffic() {
        ASSERT_TRUE(WaitFor([&] {
            auto v = m_uRouter.Commands();
            return std::count(v.begin(), v.end(), 14) >= 2;
        }, 10000)) << m_uEnvironment.LogText();
        EXPECT_EQ(0, m_uRouter.Commands().front());
        EXPECT_TRUE(m_uRouter.Errors().empty());
        EXPECT_EQ(ClientIOT::SocketIndex(), ClientBase::m_iSocketIndex.load());
        EXPECT_EQ(12, ClientBase::m_iUserId.load());
        // Every router connection came from the tunnel peer.
        EXPECT_EQ(m_uTunnel.ReceiveChannelsOpened(), m_uRouter.AcceptedConnections());
        EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("OUTBOUND_THREAD is created"));
    }

    WebTestEnvironment m_uEnvironment;
    FakeMeetingRouter m_uRouter;
    FakeTunnelServer m_uTunnel;
    std::unique_ptr<Client> m_oClient;
    int m_iThreadsBefore = 0;
};

}  // namespace

// "<__USE_SSL_ONLY__>" Y: no direct connection is tried; the tunnel carries the meeting, a cut
// channel comes back, and the stop ends every thread.
TEST_F(ClientTunnelRunTest, SSLOnlyRidesTheTunnelSurvivesACutAndStops) {
    StartPeers();
    m_uEnvironment.SetSetting("USE_SSL_ONLY", "Y");
    StartClient();
    ExpectMeetingTraffic();
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("Force to use SSL only"));

    const size_t iBefore = m_uRouter.Commands().size();
    m_uTunnel.CutStream();
    // The controller answers RECONNECTION_PACKET with the viewer's reconnection command.
    ASSERT_TRUE(WaitFor([&] {
        auto v = m_uRouter.Commands();
        return v.size() > iBefore && std::count(v.begin() + long(iBefore), v.end(), 48) == 1;
    }, 10000)) << m_uEnvironment.LogText();
    // The cut channel was opened again (a reopen that races the cut may take one more).
    EXPECT_GE(m_uTunnel.ReceiveChannelsOpened(), 2);
    ASSERT_TRUE(WaitFor([&] {
        auto v = m_uRouter.Commands();
        return std::count(v.begin() + long(iBefore), v.end(), 14) >= 2;
    }, 10000));

    m_oClient->Stop();
    // The peers' threads go with them.
    m_uTunnel.Stop();
    m_uRouter.Stop();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= m_iThreadsBefore; }, 5000)) << ThreadCount() << " " << m_iThreadsBefore;
}

// Eight busy threads beside the client, and a send channel that opens seven heartbeats after
// its receive channel (a slow proxy, or a server on a busy machine): the connection counts as
// up, and its heartbeats as unanswered, only once both channels carry it. So the first start
// is kept, one cut gives one reconnection with one reconnection command, and the heartbeats
// go on well past the limit of silence. The heartbeat is slower than the fixture's, so that
// only a dead link, not the load, can leave three of them unanswered.
TEST_F(ClientTunnelRunTest, OneCutOfASlowTunnelOnABusyMachineGivesOneReconnection) {
    constexpr int kHeartbeatMs = 200;
    ClientTiming::Get().m_iTicksPerHeartbeat = kHeartbeatMs / ClientTiming::Get().m_iTickMs;
    BusyThreads uBusy(8);
    StartPeers();
    m_uTunnel.SetSendChannelOpenDelay(7 * kHeartbeatMs);
    m_uEnvironment.SetSetting("USE_SSL_ONLY", "Y");
    StartClient();
    ExpectMeetingTraffic();
    ASSERT_EQ(m_uTunnel.ReceiveChannelsOpened(), 1) << m_uEnvironment.LogText();

    const size_t iBefore = m_uRouter.Commands().size();
    m_uTunnel.CutStream();
    ASSERT_TRUE(WaitFor([&] {
        auto v = m_uRouter.Commands();
        return v.size() > iBefore && std::count(v.begin() + long(iBefore), v.end(), 48) >= 1;
    }, 20000)) << m_uEnvironment.LogText();
    // Five heartbeats after the reconnection command: longer than three unanswered ones.
    ASSERT_TRUE(WaitFor([&] {
        auto v = m_uRouter.Commands();
        auto it48 = std::find(v.begin() + long(iBefore), v.end(), 48);
        return std::count(it48, v.end(), 14) >= 5;
    }, 20000)) << m_uEnvironment.LogText();

    const std::string sLog = m_uEnvironment.LogText();
    const auto v = m_uRouter.Commands();
    EXPECT_EQ(std::count(v.begin() + long(iBefore), v.end(), 48), 1) << sLog;
    EXPECT_EQ(CountOf(sLog, "reconnecting the HTTP tunnel"), 1u) << sLog;
    EXPECT_EQ(m_uTunnel.ReceiveChannelsOpened(), 2) << sLog;
    EXPECT_EQ(CountOf(sLog, "m_iHeartbeatBalanceCount >= HEARTBEATBALANCECOUNTLIMIT"), 0u) << sLog;
    m_oClient->Stop();
}

// The tunnel's start starts the media client (voice rides the tunnel too) and caps the
// facade's file-transfer block size at what one tunnel request carries.
TEST_F(ClientTunnelRunTest, TheTunnelStartsTheMediaClientAndCapsTheFileBlockSize) {
    static std::atomic<int> s_iMediaStarts{0};
    static std::atomic<int> s_iCap{0};
    MediaClientHook::m_pStart = [](const char*) { ++s_iMediaStarts; };
    Client::m_pCapFileBlockSize = [](int iMaxBytes) { s_iCap = iMaxBytes; };
    StartPeers();
    m_uEnvironment.SetSetting("USE_SSL_ONLY", "Y");
    m_uEnvironment.SetSetting("HTTPS_PACKET_SIZE", "4096");
    StartClient();
    ExpectMeetingTraffic();
    EXPECT_GE(s_iMediaStarts.load(), 1);
    EXPECT_EQ(s_iCap.load(), 4096);
    m_oClient.reset();
    MediaClientHook::m_pStart = nullptr;
    Client::m_pCapFileBlockSize = nullptr;
}

// A remembered proxy way to the account server's HTTPS port sends the client straight to the
// tunnel.
TEST_F(ClientTunnelRunTest, RememberedProxyWayMeansTunnel) {
    StartPeers();
    // The environment's proxy variables are empty here, so this way works like a direct one.
    HLib::AddCache("localhost", 443, true, 'L', "", "");
    ASSERT_TRUE(HLib::IsProxyUsed("localhost", 443));
    StartClient();
    ExpectMeetingTraffic();
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("We are going to use proxy!"));
}

// A direct connection that goes silent within the firewall window moves the meeting to the
// tunnel: the direct connection is closed at the switch, so the router is left with one open
// connection, the tunnel's. Once the silence is noticed the router sends a long run of packets
// the client ignores, so the controller is still busy with them when the switch stops the
// direct side and empties the queue.
TEST_F(ClientTunnelRunTest, TheSwitchToTheTunnelClosesTheDirectConnection) {
    ClientTiming::Get().m_iFirewallWatchRounds = 400;
    StartPeers();
    SocketSettings uSettings = SocketSettings::Get();
    uSettings.m_iRouterPort = m_uRouter.Port();
    SocketSettings::Set(uSettings);
    W2Packet uIgnored;
    uIgnored.hCommand = 5000;
    const std::string sOne = W2Codec::Encode(uIgnored);
    std::string sBurst;
    sBurst.reserve(sOne.size() * 400000);
    for (int i = 0; i < 400000; ++i)
        sBurst += sOne;
    StartClient();
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000)) << m_uEnvironment.LogText();
    ASSERT_EQ(m_uTunnel.ReceiveChannelsOpened(), 0) << "the direct road came first";
    m_uRouter.SetAnswering(false);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bDisconnectedWithinFirewallDetection.load(); }, 5000))
        << m_uEnvironment.LogText();
    m_uRouter.Send(sBurst);
    m_uRouter.SetAnswering(true);
    ASSERT_TRUE(WaitFor([&] { return m_uTunnel.ReceiveChannelsOpened() >= 1; }, 10000)) << m_uEnvironment.LogText();
    const size_t iBefore = m_uRouter.Commands().size();
    ASSERT_TRUE(WaitFor([&] {
        auto v = m_uRouter.Commands();
        return std::count(v.begin() + long(iBefore), v.end(), 14) >= 2;
    }, 10000)) << "the meeting goes on through the tunnel";
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return m_uRouter.OpenConnections() == 1; }, 3000))
        << m_uRouter.OpenConnections() << " connections open, " << m_uRouter.AcceptedConnections() << " accepted";
    m_oClient->Stop();
}
