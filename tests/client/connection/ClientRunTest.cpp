// The live client against the loopback meeting router: connection, heartbeats, the silent
// router, reconnection by role, stop. Each test case runs in a process of its own (CTest):
// the client's state is process-wide.
#include "client/connection/Client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "SocketManager/ClientUDPSocketManager.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "SocketManager/UDPSocketManager.h"
#include "MediaUtility/DelayMeasure.h"
#include "media/UDPQueues.h"
#include "support/LogFixture.h"
#include "support/Participant.h"

namespace {

using live_client::WaitFor;

// The id the fake router answers for. ClientNoRouterTest does not use this constant: it spells
// 4711 out in its reply text and in the expected fail-over URL, so those two must change together.
constexpr int kMeetingId = 4711;

// Each thread of the process has one entry in this directory, and the test for a leading dot drops
// "." and "..". The result is 0 when the directory cannot be opened. The number includes the
// test's own thread, so callers compare it with an earlier count instead of reading it alone.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Short waits: a heartbeat every 30 ms, so the firewall window (24 heartbeats) lasts 0.72 s.
void FastTiming() {
    live_client::UseFastClock();
    // One object serves the whole process, so the values must be in place before a client starts.
    // StartUnreachable and the tunnel-only test lower some of them again for their own runs, for
    // instance the firewall watch from 120 rounds to 5 or 2.
    ClientTiming& u = ClientTiming::Get();
    u.m_iSettleMs = 1500;
    u.m_iTunnelSettleMs = 10;
    u.m_iConnect2Polls = 3;
    u.m_iFirewallWatchRounds = 120;
    u.m_uSocketTiming.m_iReconnectStepMs = 20;
}

// Base of the fixtures here: it owns a router and a client and puts the process-wide state back at
// the end. StartClient returns as soon as the client's threads are started, so a test first waits
// for m_bConnectionEstablished before it relies on the link.
class ClientRunTest : public ::testing::Test {
protected:
    ClientRunTest() : m_uLog("clientrun"), m_uConfig("clientrun") {
        m_uLog.Start();
        FastTiming();
    }
    ~ClientRunTest() override {
        // The client goes first, because its threads work with the router connection and with the
        // process-wide socket state that the next lines tear down.
        m_oClient.reset();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
    }

    // The order matters: the router listens first, then the threads are counted, and only then is
    // the client made, so the difference from the count is the client's alone. iAttendeesAtRouter
    // shapes the router's answers; 0 plays a router that no longer has the meeting.
    void StartClient(int iUserType, int iAttendeesAtRouter = 1) {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId, iAttendeesAtRouter);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        // The router's own thread is not the client's.
        m_iThreadsBefore = ThreadCount();
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Ann", "HOST"));
        // Both values are static and are set before the threads start: the very first packet
        // already carries client_type=7, and the role decides which command a later reconnection
        // sends.
        ClientBase::m_iUserType = iUserType;
        ClientBase::m_iClientType = 7;
        ASSERT_TRUE(m_oClient->StartThread());
    }

    // The log rotates early (100 KB): the older generations hold the start of the run.
    std::string FullLog() {
        // The three files are joined from oldest to newest, so a position in the text follows
        // time. TheFourthQuickReconnectionMarksThePoorConnection depends on that when it compares
        // offsets.
        MyLog* o = m_uLog.Log();
        return LogFixture::ReadFile(o->GetBakBakFile()) + LogFixture::ReadFile(o->GetBakFile()) + m_uLog.LogText();
    }
    // Cuts the log down to the lines about connecting, closing and reconnecting, as the message of
    // a failed count; the full text would be too long to read there.
    std::string DebugLines() {
        std::string sOut, sLine;
        std::istringstream in(FullLog());
        while (std::getline(in, sLine))
            if (sLine.find("iReconnectTime") != std::string::npos || sLine.find("CLOSE_PACKET") != std::string::npos ||
                sLine.find("INIT_CONNECT") != std::string::npos || sLine.find("HEARTBEATBALANCE") != std::string::npos ||
                sLine.find("RECONNECTED") != std::string::npos || sLine.find("Reconnect") != std::string::npos)
                sOut += sLine + "\n";
        return sOut;
    }
    // Declared first and so destroyed last among the members: the log outlives the configuration,
    // the router and the client.
    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<Client> m_oClient;
    int m_iThreadsBefore = 0;
};

TEST_F(ClientRunTest, ConnectsAnnouncesItselfAndAnsweredHeartbeatsKeepTheLink) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(m_uRouter.WaitForPackets(1, 5000));
    W2Packet uFirst = m_uRouter.Packets()[0];
    EXPECT_EQ(uFirst.hCommand, 0);
    EXPECT_EQ(uFirst.sExtra, Extra("CONNECT_TO_ROUTER_SERVER\rclient_type=7\r"));
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    // Well past the firewall window: every heartbeat answered, the link stays.
    ASSERT_TRUE(WaitFor([this] { return m_oClient->GetController()->GetHeartbeatTicks() >= 40; }, 20000));
    // Forty heartbeats of 30 ms are 1.2 s, against a window that ends at 0.72 s. A second accepted
    // connection would mean that the link was dropped and renewed on the way.
    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1);
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    // A reconnection would show up here as one of the role commands 6, 7, 23 or 48 that
    // ClientRunRoleTest expects.
    for (uint16_t h : m_uRouter.Commands())
        EXPECT_TRUE(h == 0 || h == 14) << h;
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors()[0];
    // Run settles, skips the tunnel and enters the firewall watch.
    ASSERT_TRUE(WaitFor([this] { return FullLog().find("Enter DC") != std::string::npos; }, 10000));
    std::string sLog = FullLog();
    EXPECT_NE(sLog.find("Skip connect3"), std::string::npos);
    EXPECT_NE(sLog.find("Enter DC"), std::string::npos);
    std::string sCached;
    ASSERT_TRUE(MyConfigure::GetInstance()->ReadConfigure("<__CACHED_ROUTER_SERVER_IP__>", "</__CACHED_ROUTER_SERVER_IP__>", sCached));
    EXPECT_EQ(sCached, "127.0.0.1");
}

TEST_F(ClientRunTest, StopEndsAndJoinsEveryThread) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    // Makes sure the client really has threads to end; without this, the equal counts after Stop
    // could hold for a client that never got going.
    EXPECT_GT(ThreadCount(), m_iThreadsBefore + 5);
    auto t0 = std::chrono::steady_clock::now();
    // The count below is read without waiting, so Stop must have joined the threads by the time it
    // returns, not merely have asked them to end.
    m_oClient->Stop();
    auto iMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(ThreadCount(), m_iThreadsBefore) << "a thread is left running";
    EXPECT_LT(iMs, 3000) << "the stop waited for a sleep or a time-out";
    // The router notices the closed connection on its own thread, a little after Stop returns,
    // hence a wait and not a direct check.
    EXPECT_TRUE(m_uRouter.WaitFor([this] { return m_uRouter.OpenConnections() == 0; }, 3000))
        << "the router must see the client leave";
    // Destroying a client that is already stopped must work too and must leave the thread count as
    // it was.
    m_oClient.reset();
    EXPECT_EQ(ThreadCount(), m_iThreadsBefore);
}

TEST_F(ClientRunTest, TheUDPTransportRunsWithTheClientAndStopsWithIt) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    ClientUDPSocketManager* oReceiver = m_oClient->GetUDPReceiver();
    UDPSocketManager* oSender = m_oClient->GetUDPSender();
    ASSERT_NE(oReceiver, nullptr);
    ASSERT_NE(oSender, nullptr);
    ASSERT_NE(oReceiver->GetSocket(), nullptr);
    EXPECT_GT(oReceiver->GetSocket()->m_iPort, 0);
    EXPECT_TRUE(oReceiver->IsRunning());
    EXPECT_TRUE(oSender->IsRunning());
    // The process-wide pointer must name the sender's own queue: whatever is pushed through the
    // pointer is what the send thread takes.
    EXPECT_EQ(UDPQueues::m_oUDPOutboundQueue.load(), oSender->GetQueue());
    m_oClient->Stop();
    // Stop takes the transport away, so oReceiver and oSender must not be used from here on. The
    // shared queue pointer has to be null as well, or a later push would go to a queue that nobody
    // serves.
    EXPECT_EQ(m_oClient->GetUDPReceiver(), nullptr);
    EXPECT_EQ(UDPQueues::m_oUDPOutboundQueue.load(), nullptr);
}

TEST_F(ClientRunTest, AnAudioDatagramLeavingTheSendThreadIsTimedAsTheMicrophonesPositionTwo) {
    // Delay recording asks for trace bit 0x10 as well as the client's switch.
    ClientBase::m_iTraceLevel = 0x10;
    // The measurements are global to the process; clearing them lets the report below hold this
    // test's datagram alone.
    g_oDelayMeasure.Clear();
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    UDPSocketManager* oSender = m_oClient->GetUDPSender();
    ASSERT_NE(oSender, nullptr);
    ASSERT_NE(UDPQueues::m_oUDPOutboundQueue.load(), nullptr);

    const int iPeer = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(iPeer, 0);
    sockaddr_in uPeer{};
    uPeer.sin_family = AF_INET;
    uPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof(uPeer);
    // The port in uPeer is still 0, so the system picks a free one. getsockname then writes the
    // chosen port back into uPeer, which becomes the destination of both datagrams. Nothing reads
    // from this socket.
    ASSERT_EQ(::bind(iPeer, reinterpret_cast<sockaddr*>(&uPeer), sizeof(uPeer)), 0);
    ASSERT_EQ(::getsockname(iPeer, reinterpret_cast<sockaddr*>(&uPeer), &iSize), 0);

    // An audio datagram ('M', command byte 0) numbered 0x00010203 at bytes 7 to 10, then a
    // video one that must not be timed.
    const uint8_t aAudio[12] = {'M', 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 0};
    // It has a number of its own, 9, in the same bytes, so timing it by mistake would add a second
    // record and break the "size = 1" check.
    const uint8_t aVideo[12] = {'V', 0, 0, 7, 0, 0, 0, 0x00, 0x00, 0x00, 0x09, 0};
    for (const uint8_t* pBytes : {aAudio, aVideo}) {
        char* p = new char[sizeof(aAudio)];
        // pBytes is a bare pointer, so the length has to come from an array; aAudio's size fits
        // both, as each has 12 bytes.
        std::memcpy(p, pBytes, sizeof(aAudio));
        UDPQueues::m_oUDPOutboundQueue.load()->Push(std::make_unique<UDPPacket>(p, int(sizeof(aAudio)), uPeer));
    }
    ASSERT_TRUE(WaitFor([oSender] { return oSender->GetSentCount() >= 2; }, 5000));
    ::close(iPeer);
    // Stopping before the report is read means that the send thread can no longer add to it.
    m_oClient->Stop();

    const std::vector<std::string> vReport = g_oDelayMeasure.MicRecordReport();
    ASSERT_EQ(vReport.size(), 1u);
    // rfind with position 0 can match only at the very start, so this tests how the text begins.
    EXPECT_EQ(vReport[0].rfind("size = 1\n", 0), 0u) << vReport[0];
    int iTimeStamp = -1;
    int aPositions[4] = {-1, -1, -1, -1};
    const size_t iLine = vReport[0].find("Mic: ");
    ASSERT_NE(iLine, std::string::npos) << vReport[0];
    // sscanf returns the number of converted fields: 5 means the time stamp and all four positions
    // were read, and none of the -1 defaults is left.
    ASSERT_EQ(std::sscanf(vReport[0].c_str() + iLine, "Mic: timestamp = %d, positions: (%d, %d, %d, %d)", &iTimeStamp,
                          &aPositions[0], &aPositions[1], &aPositions[2], &aPositions[3]),
              5)
        << vReport[0];
    // The bytes 00 01 02 03 are read with the highest first: 65536 + 512 + 3 = 66051, which the
    // report prints in decimal.
    EXPECT_EQ(iTimeStamp, 0x00010203);
    EXPECT_EQ(aPositions[0], 0);
    EXPECT_EQ(aPositions[1], 0);
    EXPECT_NE(aPositions[2], 0) << "the send time is position 2";
    EXPECT_EQ(aPositions[3], 0);
    g_oDelayMeasure.Clear();
    ClientBase::m_iTraceLevel = 0;
}

// A second accepted connection shows that the client gave up the first one. Ten heartbeats of 30
// ms take about 0.3 s, so the 20 s only leave room for a slow machine.
TEST_F(ClientRunTest, ARouterThatForgetsTheMeetingIsLeftOnTheTenthHeartbeat) {
    StartClient(USER_TYPE_ATTENDEE, /*iAttendeesAtRouter=*/0);
    ASSERT_TRUE(m_uRouter.WaitForConnections(2, 20000)) << "the client disconnects and the socket layer reconnects";
}

// A silent router after the firewall window: the connection is closed and resumed, and the
// reconnection message names the role.
class ClientRunRoleTest : public ClientRunTest, public ::testing::WithParamInterface<std::pair<int, uint16_t>> {};

// Two silences with answers between them: the first falls inside the firewall window and may only
// set the flag, the second comes after it and must close the connection.
TEST_P(ClientRunRoleTest, ASilentRouterOnlySetsTheFirewallFlagEarlyThenTheClientReconnects) {
    StartClient(GetParam().first);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    m_uRouter.SetAnswering(false);
    ClientController* oController = m_oClient->GetController();
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bDisconnectedWithinFirewallDetection.load(); }, 5000));
    EXPECT_LT(oController->GetHeartbeatTicks(), ClientController::FIREWALL_WINDOW_TICKS);
    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1) << "within the window the connection stays";
    // The answers have to resume before the window ends, or the first silence would run on past it
    // and the reconnection could not be put down to the second one.
    m_uRouter.SetAnswering(true);
    ASSERT_TRUE(WaitFor([&] { return oController->GetHeartbeatTicks() >= ClientController::FIREWALL_WINDOW_TICKS; }, 10000));
    m_uRouter.SetAnswering(false);
    ASSERT_TRUE(m_uRouter.WaitForConnections(2, 10000));
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            // The new connection is accepted before its first packet arrives, so the whole list of
            // commands is searched again until the role's command turns up.
            for (uint16_t h : m_uRouter.Commands())
                if (h == GetParam().second)
                    return true;
            return false;
        },
        5000));
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

// Each pair holds the role bits and the reconnection command expected for them. The presenter bit
// changes the command on both sides: 7 becomes 6 for a host, 48 becomes 23 for an attendee.
INSTANTIATE_TEST_SUITE_P(ByRole, ClientRunRoleTest,
                         ::testing::Values(std::make_pair(USER_TYPE_HOST | USER_TYPE_PRESENTER, uint16_t(6)),
                                           std::make_pair(USER_TYPE_HOST, uint16_t(7)),
                                           std::make_pair(USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, uint16_t(23)),
                                           std::make_pair(USER_TYPE_ATTENDEE, uint16_t(48))));

TEST_F(ClientRunTest, TheFourthQuickReconnectionMarksThePoorConnection) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    ClientController* oController = m_oClient->GetController();
    ASSERT_TRUE(WaitFor([&] { return oController->GetHeartbeatTicks() >= ClientController::FIREWALL_WINDOW_TICKS; }, 10000));
    // Past the firewall window a silent router makes the client close at the heartbeat
    // limit; the socket layer reconnects at once, the router stays silent, and so on.
    m_uRouter.SetAnswering(false);
    std::string sValue;
    ASSERT_TRUE(WaitFor(
        [&] {
            MyConfigure::GetInstance()->ReadConfigure("<__GOOD_CONNECTION1__>", "</__GOOD_CONNECTION1__>", sValue);
            return sValue == "N";
        },
        10000));
    EXPECT_FALSE(ClientBase::m_bInGoodConnection.load());
    // Each reconnection logs its time after the quality decision: the switch came with the
    // fourth, so three reconnections were logged before it.
    // The setting is written just before the decision is logged.
    ASSERT_TRUE(WaitFor([this] { return FullLog().find("iReconnectTime", FullLog().find("Set connection quality")) != std::string::npos; }, 5000));
    const std::string sLog = FullLog();
    const size_t iSwitch = sLog.find("Set connection quality");
    ASSERT_NE(iSwitch, std::string::npos);
    int iBefore = 0;
    // The fourth reconnection logs its time after the switch, so the loop finds three. When no
    // further match exists, find gives npos, the largest size_t, which is not below iSwitch and
    // ends the loop.
    for (size_t iAt = sLog.find("iReconnectTime"); iAt < iSwitch; iAt = sLog.find("iReconnectTime", iAt + 1))
        ++iBefore;
    EXPECT_EQ(iBefore, 3) << DebugLines();
    int iReconnections = 0;
    for (uint16_t h : m_uRouter.Commands())
        iReconnections += h == 48;
    // A lower bound, because the router stays silent and the client may go on reconnecting while
    // the test reads the commands.
    EXPECT_GE(iReconnections, 3);
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

TEST_F(ClientRunTest, AChatFromTheFrontEndReachesTheRouter) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    ClientBase::m_iUserId = 33;
    // The text goes in where the front end's messages arrive, so the whole way from that queue to
    // the router is covered. ChatToUser 0 must come out as hTo 0.
    g_oInboundGUIMessageQueue->Push(std::unique_ptr<char[]>(NewText("<__Message__><__Chat__><__ChatToUser__>0</__ChatToUser__>"
                                                                    "<__ChatMessage__>hello</__ChatMessage__></__Chat__></__Message__>")));
    W2Packet uChat;
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            for (const W2Packet& u : m_uRouter.Packets())
                if (u.hCommand == 16) {
                    uChat = u;
                    return true;
                }
            return false;
        },
        5000));
    EXPECT_EQ(uChat.hFrom, 33);
    EXPECT_EQ(uChat.hTo, 0);
    // The data includes the closing NUL. The explicit length 6 keeps it in the expected string,
    // which would otherwise end at "hello" with 5 characters.
    EXPECT_EQ(uChat.sData, std::string("hello\0", 6));
}

// Every way the controller's loop ends, mid-meeting: the client ends as a whole, never half
// alive. Its threads end, the router sees its connection close and nothing reconnects, the
// front end is told once; a later Stop (the front end's) finds nothing left to do.
class ClientControllerEndTest : public ClientRunTest, public ::testing::WithParamInterface<int> {
protected:
    // The client's threads reach the recording GUI until the client is gone.
    ~ClientControllerEndTest() override { m_oClient.reset(); }
    // As a member of the derived class it is gone before the base destructor runs, so the client
    // reset there would come too late; the destructor above does it in time. ClientNoRouterTest
    // follows the same rule.
    RecordingGUI m_uGUI;
};

TEST_P(ClientControllerEndTest, TheClientEndsWithItsController) {
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
    ClientBase::m_bInMeeting = true;
    auto oItem = std::make_unique<TCPPacket>();
    // An exit request, or received bytes that are not there: a fault of the socket layer.
    oItem->m_iPacketType = GetParam();
    oItem->m_iSocketIndex = ClientBase::m_iSocketIndex;
    // Placed straight in the queue that the socket layer fills, so the controller meets the item
    // as if it had come from there.
    m_oClient->m_oInboundQueue->Push(std::move(oItem));
    EXPECT_TRUE(m_uRouter.WaitFor([this] { return m_uRouter.OpenConnections() == 0; }, 5000))
        << "the router must see the client leave";
    EXPECT_TRUE(WaitFor([this] { return ThreadCount() == m_iThreadsBefore; }, 5000)) << "a thread is left running";
    EXPECT_TRUE(WaitFor([this] { return m_uGUI.Exits().size() == 1; }, 5000));
    EXPECT_TRUE(ClientState::m_bClientExiting);
    EXPECT_NE(FullLog().find("Exit ClientController::Run()"), std::string::npos);
    // Called only after the waits above: an earlier Stop would itself end the threads and close
    // the connection, and hide whether the controller's end had done so.
    m_oClient->Stop();
    // One entry with an empty text: the exit was reported once, without a message, and the late
    // Stop added no second report.
    EXPECT_EQ(m_uGUI.Exits(), (std::vector<std::string>{""})) << "the front end is told once";
    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1) << "nothing reconnected";
    EXPECT_EQ(ThreadCount(), m_iThreadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Ends, ClientControllerEndTest,
                         ::testing::Values(int(TCPPacket::EXIT_PACKET), int(TCPPacket::TCP_PACKET)),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // The name becomes part of the test's name and must be unique, so a
                             // third value in the list would need a name of its own here.
                             return i.param == TCPPacket::EXIT_PACKET ? std::string("ExitRequest") : std::string("Fault");
                         });

// Nothing listens: the direct road fails, the tunnel is not there; what the user is offered
// depends on the role, and the meeting password in the fail-over address stays out of the log.
class ClientNoRouterTest : public ClientRunTest {
protected:
    // The client's threads post to the recording GUI until the client is gone.
    ~ClientNoRouterTest() override { m_oClient.reset(); }

    // Runs a client from start to finish against a port where nobody listens. It returns only once
    // the client has finished, so the tests read the GUI's records and the log without polling.
    void StartUnreachable(const char* sRole, const char* sExtraReply = "") {
        ClientTiming::Get().m_iSettleMs = 200;
        ClientTiming::Get().m_iFirewallWatchRounds = 5;
        SocketSettings uSettings;
        uSettings.m_iRouterPort = FakeMeetingRouter::UnusedPort();
        SocketSettings::Set(uSettings);
        m_iThreadsBefore = ThreadCount();
        m_oClient = std::make_unique<Client>();
        // The address has $ in place of its dots. The password contains a space and an ampersand,
        // which cannot stand as they are inside a URL parameter.
        std::string sReply = std::string("<__RouterServerIP__>127$0$0$1</__RouterServerIP__><__MeetingId__>4711</__MeetingId__>"
                                         "<__MeetingPassword__>s3cr3t pw&x</__MeetingPassword__><__Name__>Ann Lee</__Name__>"
                                         "<__AccountServerIP__>https://as.example</__AccountServerIP__>"
                                         "<__DeployMode__>HOST</__DeployMode__><__Role__>") +
                             sRole + "</__Role__>" + sExtraReply;
        ASSERT_TRUE(m_oClient->Initialize(sReply.c_str()));
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(m_oClient->WaitForFinished(20000));
    }
    RecordingGUI m_uGUI;
};

TEST_F(ClientNoRouterTest, AnAttendeeIsSentToTheFailOverPage) {
    StartUnreachable("ATTENDEE");
    std::vector<RecordingGUI::Call> v;
    for (const RecordingGUI::Call& c : m_uGUI.Executed())
        if (c.iCommand == 10)
            v.push_back(c);
    ASSERT_EQ(v.size(), 1u);
    // The expected address comes from the client's own helper, so this checks which values go into
    // it, not how it is written.
    EXPECT_EQ(v[0].sText, Client::FailOverURL("https://as.example", 4711, "s3cr3t pw&x", "Ann Lee"));
    EXPECT_TRUE(m_uGUI.Exits().empty());
    std::string sLog = FullLog();
    // The search uses only the part of the password that reads the same with or without URL
    // escaping, so it finds either form.
    EXPECT_EQ(sLog.find("s3cr3t"), std::string::npos) << "the meeting password reached the log";
    EXPECT_NE(sLog.find("Cannot connect to the meeting server"), std::string::npos);
    EXPECT_NE(sLog.find("Enter DC"), std::string::npos);
    EXPECT_EQ(ClientState::m_bConnectionEstablished.load(), false);
}

// The opposite of the attendee's case: one exit message, and never command 10, which carries the
// fail-over page.
TEST_F(ClientNoRouterTest, AHostGetsTheExitMessage) {
    StartUnreachable("HOST");
    EXPECT_EQ(m_uGUI.Exits().size(), 1u);
    for (int iCommand : m_uGUI.ExecutedCommands())
        EXPECT_NE(iCommand, 10);
}

TEST_F(ClientNoRouterTest, TheQATestSettingTurnsTheFirewallWatchOff) {
    // Not every product's file carries the key: add it inside the cache element.
    {
        const std::string sPath = MyConfigure::GetInstance()->GetFilePath();
        std::ifstream uIn(sPath);
        std::string sText((std::istreambuf_iterator<char>(uIn)), std::istreambuf_iterator<char>());
        uIn.close();
        const size_t iAt = sText.find("<__USE_SSL_ONLY__>");
        ASSERT_NE(iAt, std::string::npos);
        sText.insert(iAt, "<__QA_TEST__>Y</__QA_TEST__>");
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the file before ReadConfigure looks at it.
        std::ofstream(sPath, std::ios::trunc) << sText;
    }
    std::string sValue;
    ASSERT_TRUE(MyConfigure::GetInstance()->ReadConfigure("<__QA_TEST__>", "</__QA_TEST__>", sValue));
    ASSERT_EQ(sValue, "Y");
    StartUnreachable("HOST");
    // The attendee's test above makes the same unreachable start without the key and does find
    // "Enter DC", so its absence here is due to the setting.
    EXPECT_EQ(FullLog().find("Enter DC"), std::string::npos);
}

TEST_F(ClientRunTest, TunnelOnlyNeverTriesTheDirectRoad) {
    // Written before the client exists, so that its run finds the setting from the start.
    ASSERT_TRUE(MyConfigure::GetInstance()->WriteConfigure("<__USE_SSL_ONLY__>", "</__USE_SSL_ONLY__>", "Y"));
    ClientTiming::Get().m_iFirewallWatchRounds = 2;
    StartClient(USER_TYPE_ATTENDEE);
    ASSERT_TRUE(m_oClient->WaitForFinished(20000));
    // The router is up and would accept, so zero connections means that the direct road was not
    // tried, not that it failed.
    EXPECT_EQ(m_uRouter.AcceptedConnections(), 0);
    std::string sLog = FullLog();
    EXPECT_NE(sLog.find("Force to use SSL only"), std::string::npos);
    EXPECT_EQ(sLog.find("OUTBOUND_THREAD is created"), std::string::npos);
    EXPECT_NE(sLog.find("Enter Connect3"), std::string::npos);
}

}  // namespace
