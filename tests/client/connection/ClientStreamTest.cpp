// The live client against the loopback meeting router when the router's stream is hard to
// take: a burst of small packets while heartbeats are due, heartbeats held in the client's own
// sending thread on a busy machine, and headers that announce more data than ever follows. Each test case runs in a process of its own (CTest): the client's
// state is process-wide.
#include "client/connection/Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/handlers/HandlerSupport.h"
#include "common/BusyThreads.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "common/SocketClockGate.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketManager.h"
#include "SocketManager/SocketSettings.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Scrambler.h"

namespace {

using live_client::WaitFor;

constexpr int kMeetingId = 4711;
// Heartbeats every 30 ms: the firewall window (24 heartbeats) lasts 0.72 s, the heartbeat
// window (3 unanswered heartbeats) 90 ms.
constexpr int kTickMs = 10;
constexpr int kTicksPerHeartbeat = 3;

// The process's peak resident memory (VmHWM) in KiB, 0 when it cannot be read.
long PeakResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string sLine;
    while (std::getline(in, sLine))
        if (sLine.rfind("VmHWM:", 0) == 0)
            return std::atol(sLine.c_str() + 6);
    return 0;
}

// The front end's chat window: the messages the client displays.
class ChatGUI : public RecordingGUI {
public:
    bool DisplayChatMessage(char* sSender, int, int, char* sMessage, int) override {
        {
            std::lock_guard<std::mutex> g(m_uChatLock);
            m_vChats.push_back(sMessage ? sMessage : "");
        }
        delete[] sSender;
        delete[] sMessage;
        return true;
    }
    std::vector<std::string> Chats() {
        std::lock_guard<std::mutex> g(m_uChatLock);
        return m_vChats;
    }

private:
    std::mutex m_uChatLock;
    std::vector<std::string> m_vChats;
};

class ClientStreamTest : public ::testing::Test {
protected:
    ClientStreamTest() : m_uLog("clientstream"), m_uConfig("clientstream") {
        m_uLog.Start();
        live_client::UseFastClock(kTickMs, kTicksPerHeartbeat);
        ClientTiming& u = ClientTiming::Get();
        u.m_iSettleMs = 1500;
        u.m_iTunnelSettleMs = 10;
        u.m_uSocketTiming.m_iReconnectStepMs = 20;
    }
    ~ClientStreamTest() override {
        m_oClient.reset();
        ClientTiming::Get().m_uSocketTiming.m_fNowSeconds = nullptr;
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
    }

    // An attendee in a meeting whose router answers every heartbeat; returns once the router
    // has answered a few.
    void StartClient(bool bKeepPackets = true) {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId);
        uOptions.bKeepPackets = bKeepPackets;
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Ann", "HOST"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_iClientType = 7;
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
        ASSERT_TRUE(WaitFor([this] { return m_oClient->GetController()->GetHeartbeatTicks() >= 5; }, 5000));
        // The client's door takes a packet only from a sender it knows: the screen comes from
        // the presenter this client views (1), the chat from a listed participant (7).
        ClientBase::m_hPresenterUserId = 1;
        Participant uOther;
        uOther.m_iUserId = 7;
        uOther.m_iUserType = USER_TYPE_ATTENDEE;
        uOther.SetUserName("Bo");
        ProtectedGlobal::Initialize();
        ProtectedGlobal::GetInstance()->AddParticipant(uOther);
    }

    // A chat to everybody from user 7 as the router relays it: the text scrambled with the
    // meeting's chat key, with its NUL.
    static W2Packet Chat(const std::string& sText) {
        std::vector<char> v(4 * ((sText.size() + 2) / 3) + 1, '\0');
        std::copy(sText.begin(), sText.end(), v.begin());
        Scrambler::EncryptString(v.data(), HandlerSupport::ChatKey().c_str(), false);
        W2Packet u;
        u.hCommand = MeetingCommand::PARTICIPANT_CHAT_MESSAGE_ALL;
        u.hFrom = 7;
        u.sData = std::string(v.data()) + std::string(1, '\0');
        return u;
    }
    bool ChatShown(const std::string& sText, int iTimeoutMs) {
        return WaitFor(
            [&] {
                for (const std::string& s : m_uGUI.Chats())
                    if (s == sText)
                        return true;
                return false;
            },
            iTimeoutMs);
    }

    // The log rotates early (100 KB): the older generations hold the start of the run.
    std::string FullLog() {
        MyLog* o = m_uLog.Log();
        return LogFixture::ReadFile(o->GetBakBakFile()) + LogFixture::ReadFile(o->GetBakFile()) + m_uLog.LogText();
    }
    int CountInLog(const std::string& sText) {
        const std::string s = FullLog();
        int n = 0;
        for (size_t i = s.find(sText); i != std::string::npos; i = s.find(sText, i + 1))
            ++n;
        return n;
    }

    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    ChatGUI m_uGUI;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<Client> m_oClient;
};

// 20,000 small screen packets in a row: the heartbeat ticks that fall due while the client
// works through them wait behind them, and the router's answers to the heartbeats wait behind
// the burst in the stream. Neither may count as a dead link: the connection stays, the client
// does not reconnect or move to the tunnel, the chat after the burst is shown, and the memory
// the burst takes is bounded by the socket layer's reading limit.
TEST_F(ClientStreamTest, ABurstOfSmallPacketsKeepsAHealthyConnection) {
    // The log at its most verbose, as when the fault was seen: every packet is logged, and each
    // record opens, appends to and closes the file, so the burst takes the client many heartbeats
    // to work through: about 2 s on a quiet machine, some 70 heartbeat windows of 30 ms, and
    // many more on a busy one. A longer burst proves nothing more and costs minutes there.
    g_iLogLevel = 5;
    // The burst's packets would only fill the router's records.
    StartClient(false);
    const long iPeakBefore = PeakResidentKiB();
    const int iTicksBefore = m_oClient->GetController()->GetHeartbeatTicks();
    constexpr int kBurst = 20000;
    W2Packet uScreen;
    uScreen.hCommand = MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER;
    uScreen.hFrom = 1;
    uScreen.sData = "delta";
    const auto tStart = std::chrono::steady_clock::now();
    m_uRouter.Flood(uScreen, kBurst);
    m_uRouter.SendPacket(Chat("after the burst"));
    // What waits for the controller while it works through the burst, at its highest. The bound
    // only keeps a lost chat from holding the run, under the test runner's own 600 s.
    int64_t iMostQueued = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            iMostQueued = std::max(iMostQueued, SocketManager::GetQueuedInboundBytes());
            for (const std::string& s : m_uGUI.Chats())
                if (s == "after the burst")
                    return true;
            return false;
        },
        480000));
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // Well past the heartbeat window after the burst: late ticks would have closed it by now.
    ASSERT_TRUE(WaitFor([&] { return m_oClient->GetController()->GetHeartbeatTicks() >= iTicksBefore + 12; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kTickMs * kTicksPerHeartbeat));
    std::printf("burst of %d packets taken in %.2f s; at most %lld bytes queued for the controller; peak resident "
                "memory %ld KiB before, %ld KiB after (the sanitizers' quarantine included)\n",
                kBurst, dSeconds, static_cast<long long>(iMostQueued), iPeakBefore, PeakResidentKiB());

    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1) << "the connection was renewed";
    EXPECT_EQ(m_uRouter.OpenConnections(), 1);
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    EXPECT_EQ(CountInLog("HEARTBEATBALANCECOUNTLIMIT"), 0);
    EXPECT_EQ(CountInLog("CLOSE_PACKET: m_iSocketIndex"), 0) << "the client disconnected";
    // What the client holds of the burst at a time is bounded by the reading limit (and one
    // read beyond it), not by the length of the burst.
    EXPECT_LE(iMostQueued, SocketSettings::Get().m_iMaxQueuedInboundBytes + SocketManager::READ_BUFFER_SIZE);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// The client's own sending thread held while heartbeats fall due, with eight busy threads
// beside the client: on a busy machine that thread may be woken late, or kept waiting by a
// slow log file, for longer than the whole window of silence. A heartbeat still waiting in this
// process cannot have been answered, so the connection stays, and the heartbeats go on and are
// answered once the thread moves. The heartbeat is slower than the fixture's, so that the
// router's own thread on the same busy machine answers within the window.
TEST_F(ClientStreamTest, HeartbeatsHeldInTheClientsOwnSendingThreadKeepAHealthyConnection) {
    constexpr int kHeartbeatMs = 200;
    ClientTiming::Get().m_iTicksPerHeartbeat = kHeartbeatMs / kTickMs;
    SocketClockGate uGate;
    ClientTiming::Get().m_uSocketTiming.m_fNowSeconds = uGate.Clock();
    BusyThreads uBusy(8);
    StartClient();
    ClientController* oController = m_oClient->GetController();
    // Past the firewall window, where the limit closes the connection.
    ASSERT_TRUE(WaitFor([&] { return oController->GetHeartbeatTicks() >= ClientController::FIREWALL_WINDOW_TICKS; },
                        20000));
    auto Heartbeats = [this] {
        const std::vector<uint16_t> v = m_uRouter.Commands();
        return std::count(v.begin(), v.end(), uint16_t(MeetingCommand::PARTICIPANT_HEART_BEAT_ROUTER));
    };

    uGate.Close();
    ASSERT_TRUE(uGate.WaitForHeldReader(20000)) << "the sending thread never took a packet";
    // Twice the window of silence passes while the thread holds what it took.
    const int iTicksAtHold = oController->GetHeartbeatTicks();
    ASSERT_TRUE(WaitFor(
        [&] { return oController->GetHeartbeatTicks() >= iTicksAtHold + 2 * (ClientController::HEARTBEATBALANCECOUNTLIMIT + 1); },
        20000));
    const auto iHeartbeatsAtRelease = Heartbeats();
    uGate.Open();
    // Five heartbeats after the release: longer than three unanswered ones.
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() >= iHeartbeatsAtRelease + 5; }, 20000));

    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1) << "the connection was renewed";
    EXPECT_EQ(m_uRouter.OpenConnections(), 1);
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    EXPECT_EQ(CountInLog("HEARTBEATBALANCECOUNTLIMIT"), 0);
    EXPECT_EQ(CountInLog("CLOSE_PACKET: m_iSocketIndex"), 0) << "the client disconnected";
    EXPECT_GE(CountInLog("the last heartbeat still waits for this client's own sending thread"), 1);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// A header that announces more data than ever follows: either a length no packet of its
// command carries, refused at once, or a length its command may carry, whose data then has
// the heartbeat window to arrive while the router's heartbeat answers keep coming (and would
// be taken as that data). Either way the stream counts as corrupt, the connection is renewed,
// and the chat the router sends on the new connection is shown.
TEST_F(ClientStreamTest, AHeaderThatAnnouncesMoreThanFollowsRenewsTheConnection) {
    StartClient();
    struct Row {
        const char* sWhat;
        uint16_t hCommand;
        uint32_t lDataLength;
        const char* sLogged;
    };
    const Row aRows[] = {
        {"a relayed delta of 16 MiB, the stream's cap, and nothing after",
         MeetingCommand::ROUTER_RESPOND_REQUEST_VOVIEWER, 16u * 1024u * 1024u, "did not arrive within 3 heartbeats"},
        {"a chat claiming 8 MiB", MeetingCommand::PARTICIPANT_CHAT_MESSAGE_ALL, 8u * 1024u * 1024u,
         "data length 8388608 exceeds the limit"},
    };
    int iConnections = 1;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        m_uRouter.Send(W2Codec::Header(0, r.lDataLength, r.hCommand));
        ++iConnections;
        ASSERT_TRUE(m_uRouter.WaitForConnections(iConnections, 10000)) << "the stalled connection was never renewed";
        EXPECT_NE(FullLog().find(r.sLogged), std::string::npos);
        const std::string sChat = std::string("after ") + r.sWhat;
        m_uRouter.SendPacket(Chat(sChat));
        EXPECT_TRUE(ChatShown(sChat, 10000));
    }
    // Renewed because the stream was corrupt, not because the link looked dead.
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    EXPECT_EQ(CountInLog("HEARTBEATBALANCECOUNTLIMIT"), 0);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

}  // namespace
