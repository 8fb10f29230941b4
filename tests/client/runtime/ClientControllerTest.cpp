#include "client/runtime/ClientController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/handlers/AnnotationHandOff.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/MeetingCommandTable.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketManager.h"
#include "client/runtime/MeetingHandlerTable.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"

// Each test case runs in a process of its own (CTest), so the client-wide state one case
// leaves behind never reaches another.

namespace {

// A processor that records what it is given and frees it.
class FakeProcessor : public SharingProcessor {
public:
    static inline std::atomic<int> s_iPresenterPackets{0};
    static inline std::atomic<int> s_iViewerPackets{0};
    static inline std::vector<int> s_vPresenterCommands;
    static inline std::vector<int> s_vViewerCommands;
    static inline std::atomic<bool> s_bOperating{false};
    // The presenter a viewing processor views: screen data is taken from it alone.
    static constexpr int VIEWED_PRESENTER = 7;

    explicit FakeProcessor(Kind e) : m_eKind(e) {}
    bool Start() override { return true; }
    void Stop() override {}
    bool IsOperating() const override { return s_bOperating; }
    void StartToOperate(bool, int) override {}
    void ShowViewer(bool) override {}
    int GetPresenterUserId() const override { return VIEWED_PRESENTER; }
    void PushMeetingPacket(OwnedMeetingPacket o, int) override { Seen(o->m_iCommand); }
    // The ticks are calls of their own, kept among the packets' numbers as these marks.
    static constexpr int HEART_BEAT = -1, KEEP_ALIVE = -2;
    void HeartBeat() override { Seen(HEART_BEAT); }
    void KeepViewersAlive() override { Seen(KEEP_ALIVE); }
    static std::unique_ptr<SharingProcessor> Make(Kind e) { return std::make_unique<FakeProcessor>(e); }

private:
    void Seen(int iWhat) { (m_eKind == PRESENTER ? s_vPresenterCommands : s_vViewerCommands).push_back(iWhat); }

    Kind m_eKind;
};

// A controller on a queue of the test's own, driven item by item on the test thread.
struct Bench {
    Bench() : oController(&oQueue) { ClientState::m_oInboundQueue = &oQueue; }
    ~Bench() {
        for (TCPPacket* p : TakeItems(oQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
    }
    void Handle(TCPPacket* oItem) {
        oController.HandleItem(oItem);
        delete oItem;
    }
    // The item types queued on the controller's own queue since the last call.
    std::vector<int> QueuedTypes() {
        std::vector<int> v;
        for (TCPPacket* p : TakeItems(oQueue)) {
            v.push_back(p->m_iPacketType);
            delete p;
        }
        return v;
    }

    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    ClientController oController;
};

std::vector<int> g_vHandled;
void RecordHandled(ControllerServices&, OwnedMeetingPacket& o) { g_vHandled.push_back(o->m_iCommand); }

TEST(ClientControllerTest, UnhandledNumbersAreFreedWithoutALogLine) {
    LogFixture uLog("dispatch-discard");
    ASSERT_TRUE(uLog.Start());
    Bench b;
    // Numbers outside the vocabulary, outbound-only numbers and internal numbers of other
    // threads; LeakSanitizer proves each packet is freed.
    for (int iCommand : {0, 1, 2, 14, 170, 211, 276, 290, 293, 294, 2107, 4004, 4500, 5000, 65535})
        b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, 5, 0, Extra("A=1")));
    EXPECT_EQ(uLog.LogText().find("Message: "), std::string::npos) << uLog.LogText();
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST(ClientControllerTest, HandOffsGoToTheHelperQueueWhichThenOwnsThePacket) {
    MeetingPacketQueue oHelperQueue;
    ClientState::g_oHelperThreadQueue = &oHelperQueue;
    Bench b;
    const std::vector<int> vHelper = {9, 45, 46, 69, 70, 71, 72, 73, 82, 83, 216};
    for (int iCommand : vHelper)
        b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, 7));
    std::vector<int> vQueued;
    if (auto oList = oHelperQueue.TakeAll())
        for (const OwnedMeetingPacket& o : *oList)
            vQueued.push_back(o->m_iCommand);
    EXPECT_EQ(vQueued, vHelper);
    EXPECT_TRUE(ClientState::m_bConnectionEstablished) << "45 and 46 prove the router answers";
    ClientState::g_oHelperThreadQueue = nullptr;
}

TEST(ClientControllerTest, WithoutATargetAHandOffIsFreed) {
    ClientState::g_oHelperThreadQueue = nullptr;
    ClientState::g_oPresenceQueue = nullptr;
    Bench b;
    for (int iCommand : {9, 45, 291, 292, 21, 104, 128})
        b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand));
}

TEST(ClientControllerTest, PresenceCommandsOutsideTheFirstRangeReachThePresenceQueue) {
    MeetingPacketQueue oPresence;
    ClientState::g_oPresenceQueue = &oPresence;
    Bench b;
    for (int iCommand : {281, 291, 292, 301})
        b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand));
    std::vector<int> v;
    if (auto oList = oPresence.TakeAll())
        for (const OwnedMeetingPacket& o : *oList)
            v.push_back(o->m_iCommand);
    EXPECT_EQ(v, (std::vector<int>{281, 291, 292, 301}));
    ClientState::g_oPresenceQueue = nullptr;
}

void BecomePresenter(ControllerServices&, OwnedMeetingPacket&) {
    ClientBase::m_iUserType = (ClientBase::m_iUserType & ~USER_TYPE_VIEWER) | USER_TYPE_PRESENTER;
}

TEST(ClientControllerTest, AUserTypeChangeGivesOneLogLineAndOneEventCall) {
    LogFixture uLog("dispatch-usertype");
    ASSERT_TRUE(uLog.Start());
    RecordingGUI uGUI;
    MeetingHandlerTable::ReplaceHandler(10, BecomePresenter);
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    Bench b;
    b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(10));
    std::string sLog = uLog.LogText();
    EXPECT_NE(sLog.find("UserType changed from 10 to 6"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("UserType changed", sLog.find("UserType changed") + 1), std::string::npos);
    std::vector<RecordingGUI::Call> vPosted = uGUI.Posted();
    ASSERT_EQ(vPosted.size(), 1u);
    EXPECT_EQ(vPosted[0].iCommand, 5119);
    EXPECT_EQ(vPosted[0].iValue, 103) << "ATTENDEE_BECOME_PRESENTER";
}

// ---- The router's heartbeat --------------------------------------------------------------

struct HeartbeatRun {
    const char* sName;
    std::vector<std::string> vTexts;  // one router heartbeat each
    int iExpectedCloses;
    int iExpectedCountAfter;
};

TEST(ClientControllerTest, RouterHeartbeatsThatDoNotConfirmTheMeetingDisconnectOnTheTenth) {
    const std::string sWrong = "Energy=3\rMeetingId=999\rNumberOfAttendee=2";
    const std::string sRight = "Energy=3\rMeetingId=123\rNumberOfAttendee=2";
    const std::string sEmpty = "MeetingId=123\rNumberOfAttendee=0";
    const std::string sNoId = "NumberOfAttendee=0";
    auto Times = [](const std::string& s, int n) { return std::vector<std::string>(size_t(n), s); };
    auto Join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const HeartbeatRun aRuns[] = {
        {"nine wrong then right: stays", Join(Times(sWrong, 9), {sRight}), 0, 0},
        {"ten wrong: disconnect, count restarts", Times(sWrong, 10), 1, 0},
        {"eleven wrong: the eleventh counts from zero", Times(sWrong, 11), 1, 1},
        {"no attendees counts as invalid", Times(sEmpty, 10), 1, 0},
        {"no MeetingId never counts", Times(sNoId, 12), 0, 0},
    };
    for (const HeartbeatRun& r : aRuns) {
        SCOPED_TRACE(r.sName);
        ClientBase::m_iMeetingId = 123;
        ClientBase::m_iInvalidMeetingStatusCount = 0;
        ClientState::m_bClientExiting = false;
        Bench b;
        for (const std::string& s : r.vTexts) {
            ClientState::m_iHeartbeatBalanceCount = 2;
            b.oController.ProcessInboundMeetingPacket(MakeReceivedPacket(44, 0, 1, Extra(s)));
            EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 0);
        }
        int iCloses = 0;
        for (int t : b.QueuedTypes())
            iCloses += t == TCPPacket::CLOSE_PACKET;
        EXPECT_EQ(iCloses, r.iExpectedCloses);
        EXPECT_EQ(ClientBase::m_iInvalidMeetingStatusCount.load(), r.iExpectedCountAfter);
        EXPECT_TRUE(ClientState::m_bConnectionEstablished);
    }
}

// ---- The loop's items -------------------------------------------------------------------------

TEST(ClientControllerTest, TheConnectionsFirstPacketAnnouncesTheClientType) {
    ClientBase::m_iClientType = 7;
    ClientBase::m_bEnablePresence = false;
    Bench b;
    b.Handle(MakeItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET, 3));
    std::vector<W2Packet> v = OutboundCapture::Taken();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 0);
    EXPECT_EQ(v[0].hFrom, 0);
    EXPECT_EQ(v[0].hTo, 0);
    EXPECT_EQ(v[0].sExtra, Extra("CONNECT_TO_ROUTER_SERVER\rclient_type=7\r"));
    EXPECT_EQ(OutboundCapture::TakenSockets()[0], 3);
    EXPECT_EQ(ClientBase::m_iSocketIndex.load(), 3);
    EXPECT_EQ(ClientBase::m_hConnectionState.load(), 2);
}

TEST(ClientControllerTest, StartOrJoinQueuedBeforeTheConnectionIsDispatchedAfterItsFirstPacket) {
    // The handlers of 50 and 51 send to the router; here they record when they ran.
    g_vHandled.clear();
    MeetingHandlerTable::ReplaceHandler(50, RecordHandled);
    MeetingHandlerTable::ReplaceHandler(51, RecordHandled);
    Bench b;
    b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(51)));
    b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(50)));
    EXPECT_TRUE(g_vHandled.empty()) << "nothing may reach the router before the connection's first packet";
    EXPECT_TRUE(OutboundCapture::Taken().empty());
    b.Handle(MakeItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET, 2));
    EXPECT_EQ(g_vHandled, (std::vector<int>{51, 50}));
    EXPECT_EQ(OutboundCapture::Commands(), (std::vector<uint16_t>{0}));
    // Once the connection is announced, they pass straight through.
    b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(51)));
    EXPECT_EQ(g_vHandled, (std::vector<int>{51, 50, 51}));
    // A lost connection holds them again.
    b.Handle(MakeItem(TCPPacket::CLOSE_PACKET, 2));
    b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(50)));
    EXPECT_EQ(g_vHandled.size(), 3u);
}

TEST(ClientControllerTest, HeartbeatsWithoutAnswerWithinTheFirewallWindowOnlySetTheFlag) {
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bDisconnectedWithinFirewallDetection = false;
    Bench b;
    for (int i = 0; i < 3; ++i)
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_EQ(OutboundCapture::Commands(), (std::vector<uint16_t>{14, 14, 14}));
    EXPECT_EQ(OutboundCapture::Taken()[0].sExtra, Extra("Y\rUDP=N"));
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_TRUE(ClientState::m_bDisconnectedWithinFirewallDetection);
    EXPECT_EQ(OutboundCapture::Taken().size(), 3u) << "the fourth tick sends nothing";
    EXPECT_TRUE(b.QueuedTypes().empty()) << "the connection is not closed";
}

TEST(ClientControllerTest, EachHeartbeatTickOffersAFreshCPUSampleToThePushPacing) {
    ClientBase::m_hConnectionState = 2;
    Bench b;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ClientBase::m_bCPUUsageSampleReady = false;
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        EXPECT_TRUE(ClientBase::m_bCPUUsageSampleReady);
    }
}

TEST(ClientControllerTest, TheFrameRateIsDecodedFramesOverTheTimeSinceTheLastTick) {
    struct Row {
        const char* sWhat;
        int64_t iFrames;
        int64_t iElapsedMs;
        int iExpected;
    };
    const Row aRows[] = {
        {"25 frames in a second", 25, 1000, 25},
        {"50 frames in two seconds", 50, 2000, 25},
        {"no time passed", 10, 0, 0},
        {"a clock that went back", 10, -5, 0},
        {"no frames", 0, 1000, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        EXPECT_EQ(ClientController::FramesPerSecond(r.iFrames, r.iElapsedMs), r.iExpected);
    }
}

// With the CPU trace bit every tick logs the usages and the screen-video frame rate.
TEST(ClientControllerTest, TheCPUTraceLineCarriesTheFrameRate) {
    LogFixture uLog("cpu-trace");
    ASSERT_TRUE(uLog.Start());
    Bench b;
    b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_EQ(uLog.LogText().find("iFramePerSecond = "), std::string::npos) << "not without the trace bit";
    ClientBase::m_iTraceLevel = TraceBit::CAMERA_LAYOUT;
    b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    ClientBase::m_iTraceLevel = 0;
    EXPECT_NE(uLog.LogText().find("m_iMaxComputerCPUUsage = 90, iFramePerSecond = 0"), std::string::npos)
        << uLog.LogText();
}

TEST(ClientControllerTest, HeartbeatsWithoutAnswerAfterTheFirewallWindowCloseTheConnection) {
    ClientBase::m_hConnectionState = 2;
    Bench b;
    // Answered heartbeats keep the link: any received bytes reset the balance. The bytes are
    // the stream's next five each time (bare answers), so every packet completes in time.
    std::string sStream;
    for (int i = 0; i < 8; ++i)
        sStream += W2Codec::Encode({44, 0, 1, 0, "", ""});
    for (int i = 0; i < 24; ++i) {
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        std::string sPart = sStream.substr(size_t(i) * 5, 5);
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, 0, NewText(sPart));
        oBytes->m_iLength = int(sPart.size());
        b.Handle(oBytes);
        EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 0) << "even part of a packet counts";
    }
    for (int i = 0; i < 3; ++i)
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_TRUE(b.QueuedTypes().empty());
    b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_EQ(b.QueuedTypes(), (std::vector<int>{TCPPacket::CLOSE_PACKET}));
    EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 0);
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
}

// Ticks that waited behind received bytes and reach the loop back to back count as one:
// only a tick queued after the previous one ran sends a heartbeat and adds to the balance.
// Bytes the socket layer received since the previous tick reset the balance even when they
// are still queued behind the tick.
TEST(ClientControllerTest, LateTicksCountOnceAndBytesReceivedSinceTheLastTickKeepTheLink) {
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bDisconnectedWithinFirewallDetection = false;
    Bench b;
    // The heartbeat thread numbers its items; n items queued while the controller was busy.
    auto Queue = [](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(++ClientState::m_iHeartbeatItemsQueued);
        return v;
    };
    auto Tick = [&](int iNumber) {
        TCPPacket* o = MakeItem(TCPPacket::HEART_BEAT_PACKET);
        o->m_iPacketId = iNumber;
        b.Handle(o);
    };
    for (int iNumber : Queue(30))
        Tick(iNumber);
    EXPECT_EQ(OutboundCapture::Commands(), (std::vector<uint16_t>{14})) << "thirty late ticks are one";
    EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 1);
    EXPECT_EQ(b.oController.GetHeartbeatTicks(), 1);
    // Ticks due one after another each count: the third unanswered one reaches the limit.
    for (int iNumber : Queue(1))
        Tick(iNumber);
    for (int iNumber : Queue(1))
        Tick(iNumber);
    EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 3);
    // Bytes arrived (queued behind the next tick): the link lives, the tick sends a heartbeat.
    SocketManager::NoteReceivedItem();
    for (int iNumber : Queue(1))
        Tick(iNumber);
    EXPECT_FALSE(ClientState::m_bDisconnectedWithinFirewallDetection);
    EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 1);
    EXPECT_EQ(OutboundCapture::Commands().size(), 4u);
    // Nothing received since: silence counts again.
    for (int i = 0; i < 3; ++i)
        for (int iNumber : Queue(1))
            Tick(iNumber);
    EXPECT_TRUE(ClientState::m_bDisconnectedWithinFirewallDetection);
}

// ---- The balance counts the router's silence only -------------------------------------------

// The meeting connection in the socket table, as the socket layer makes it; the test takes its
// outbound queue in place of the socket layer's outbound thread, and nobody reads what the
// router sends on it.
struct TableConnection {
    explicit TableConnection(bool bReportsHandOver) {
        SocketList::ResetForTesting();
        SocketList::Initialize();
        EXPECT_TRUE(SocketList::AcquireSocketIndex(iIndex));
        pSocket = SocketList::GetSocket(iIndex);
        pSocket->m_oOutboundQueue = &oOutbound;
        pSocket->m_bReportsHandOver = bReportsHandOver;
        pSocket->ChangeState(MySocket::CONNECTED, 0);
        ClientBase::m_iSocketIndex = iIndex;
        MeetingPacket::m_pQueueOutboundPacket = &SocketList::TryQueueOutboundPacket;
    }
    ~TableConnection() {
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        oOutbound.Clear();
        SocketList::ResetForTesting();
    }
    // What the outbound thread does with what is queued: takes it and writes it. The commands
    // of what it took.
    std::vector<uint16_t> HandOver() {
        std::vector<uint16_t> v;
        if (auto oList = oOutbound.TakeAll())
            for (const std::unique_ptr<OutboundPacket>& o : *oList) {
                W2Decoder uDecoder;
                uDecoder.Feed(o->m_sBuffer, size_t(o->m_iLength));
                W2Packet u;
                while (uDecoder.Next(u))
                    v.push_back(u.hCommand);
                pSocket->NoteHandedOver(o->m_iQueueNumber);
            }
        return v;
    }

    OutboundPacketQueue oOutbound;
    int iIndex = -1;
    MySocket* pSocket = nullptr;
};

size_t CountOf(const std::string& sText, const std::string& sWhat) {
    size_t n = 0;
    for (size_t i = sText.find(sWhat); i != std::string::npos; i = sText.find(sWhat, i + sWhat.size()))
        ++n;
    return n;
}

// Heartbeats past the firewall window, each handed over and answered; the next tick sends one
// (the balance at 1), and from there the router is silent.
void RunPastTheFirewallWindow(Bench& b, TableConnection& c) {
    ClientBase::m_hConnectionState = 2;
    ClientState::m_bDisconnectedWithinFirewallDetection = false;
    while (b.oController.GetHeartbeatTicks() < ClientController::FIREWALL_WINDOW_TICKS) {
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        c.HandOver();
        SocketManager::NoteReceivedItem();
    }
    b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
    EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 1);
    b.QueuedTypes();
}

// A heartbeat that still waits for this client's own outbound thread (woken late on a busy
// machine, or kept by a slow log file) cannot have been answered: however many ticks pass, it
// is neither counted again nor followed by another, and the link is not judged. Once it has
// left, silence counts as before: two more heartbeats, then the close. A send side that does
// not report hand-overs (the tunnel's, which itself waits on the network) counts heartbeats
// as they are queued, as before.
TEST(ClientControllerTest, AHeartbeatStillInThisClientIsNeitherCountedNorJudged) {
    struct Row {
        const char* sWhat;
        bool bReportsHandOver;
        // Ticks after the first unanswered heartbeat, with nothing taken, until the close
        // (0: none within 20).
        int iTicksToClose;
    };
    const Row aRows[] = {
        {"the socket layer's connection: the ticks wait for its own thread", true, 0},
        {"a send side that does not report hand-overs: counted as queued", false, 3},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        LogFixture uLog("own-send-side");
        ASSERT_TRUE(uLog.Start());
        Bench b;
        TableConnection c(r.bReportsHandOver);
        RunPastTheFirewallWindow(b, c);
        int iClosedAt = 0;
        for (int i = 1; i <= 20 && iClosedAt == 0; ++i) {
            b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
            if (b.QueuedTypes() == std::vector<int>{TCPPacket::CLOSE_PACKET})
                iClosedAt = i;
        }
        EXPECT_EQ(iClosedAt, r.iTicksToClose);
        if (!r.bReportsHandOver)
            continue;
        EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 1);
        EXPECT_EQ(c.HandOver(), std::vector<uint16_t>{14}) << "one heartbeat waited, none was queued behind it";
        const std::string sLog = uLog.LogText();
        EXPECT_EQ(CountOf(sLog, "the last heartbeat still waits for this client's own sending thread"), 1u) << sLog;
        for (int i = 0; i < 2; ++i) {
            b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
            EXPECT_EQ(c.HandOver(), std::vector<uint16_t>{14});
        }
        EXPECT_NE(uLog.LogText().find("the last heartbeat left after 20 ticks in this client's own sending thread"),
                  std::string::npos);
        EXPECT_TRUE(b.QueuedTypes().empty());
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        EXPECT_EQ(b.QueuedTypes(), std::vector<int>{TCPPacket::CLOSE_PACKET}) << "a silent router is still left";
    }
}

// Three heartbeats handed over and unanswered: at the limit the controller looks at the
// connection itself. Bytes from the router waiting there unread (the inbound thread woken late
// on a busy machine) are an answer: the balance starts again and a heartbeat goes out. With
// nothing waiting, the silent router is left as before.
TEST(ClientControllerTest, AnAnswerWaitingUnreadOnTheConnectionIsAnAnswer) {
    struct Row {
        const char* sWhat;
        bool bAnswerWaits;
    };
    const Row aRows[] = {{"the router's answer waits unread", true}, {"nothing waits", false}};
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        int aPair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aPair), 0);
        Bench b;
        TableConnection c(true);
        // The table's entry owns its end from here.
        c.pSocket->m_iSocket = aPair[0];
        RunPastTheFirewallWindow(b, c);
        c.HandOver();
        for (int i = 0; i < 2; ++i) {
            b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
            EXPECT_EQ(c.HandOver(), std::vector<uint16_t>{14});
        }
        ASSERT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), ClientController::HEARTBEATBALANCECOUNTLIMIT);
        if (r.bAnswerWaits) {
            const std::string sAnswer = W2Codec::Encode({44, 0, 1, 0, "", ""});
            ASSERT_EQ(::write(aPair[1], sAnswer.data(), sAnswer.size()), ssize_t(sAnswer.size()));
        }
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        if (r.bAnswerWaits) {
            EXPECT_TRUE(b.QueuedTypes().empty());
            EXPECT_EQ(c.HandOver(), std::vector<uint16_t>{14});
            EXPECT_EQ(ClientState::m_iHeartbeatBalanceCount.load(), 1);
        } else {
            EXPECT_EQ(b.QueuedTypes(), std::vector<int>{TCPPacket::CLOSE_PACKET});
            EXPECT_TRUE(c.HandOver().empty());
        }
        ::close(aPair[1]);
    }
}

TEST(ClientControllerTest, ACorruptStreamDisconnectsButKeepsThePacketsBeforeIt) {
    g_vHandled.clear();
    MeetingHandlerTable::ReplaceHandler(16, RecordHandled);
    // The chat comes from a participant the door knows: this user, through the router.
    ClientBase::m_iUserId = 4;
    Bench b;
    std::string sBytes = W2Codec::Encode({16, 4, 0, 0, "", std::string("hi\0", 3)}) + "W3" + std::string(14, '\0');
    char* p = new char[sBytes.size()];
    std::memcpy(p, sBytes.data(), sBytes.size());
    TCPPacket* oItem = MakeItem(TCPPacket::TCP_PACKET, 0, p);
    oItem->m_iLength = int(sBytes.size());
    b.Handle(oItem);
    EXPECT_EQ(g_vHandled, (std::vector<int>{16}));
    EXPECT_EQ(b.QueuedTypes(), (std::vector<int>{TCPPacket::CLOSE_PACKET}));
}

// The router's answers to this client's start (8), join (2) or reconnection (here 23) request,
// read from the connection: taken once from the router (sender 0) while a request they answer
// waits, dropped with a log line otherwise. The start and join go out through the real
// handlers of the GUI's 50 and 51, the reconnection through the controller's own; the
// answers' handlers only record that they ran.
TEST(ClientControllerTest, AnAnswerIsTakenOnlyFromTheRouterWhileItsRequestWaits) {
    LogFixture uLog("dispatch-answers");
    ASSERT_TRUE(uLog.Start());
    for (int iAnswer : {25, 29, 31, 32})
        MeetingHandlerTable::ReplaceHandler(iAnswer, RecordHandled);
    ClientBase::m_bInMeeting = false;
    ClientBase::m_bMeetingStarted = true;
    enum Asked { NOTHING, START, JOIN, REJOIN, REJOIN_THEN_CLOSE, HOST_REJOIN };
    struct Row {
        const char* sWhat;
        Asked eAsked;
        int iAnswer;
        uint16_t hFrom;
        bool bTaken;
    };
    const Row aRows[] = {
        {"the router refuses a start", START, 25, 0, true},
        {"the router creates the meeting", START, 32, 0, true},
        {"the router refuses a join", JOIN, 29, 0, true},
        {"the router accepts a join", JOIN, 31, 0, true},
        {"a refusal of a start nobody asked for, from the router", NOTHING, 25, 0, false},
        {"a refusal of a start relayed from a participant", START, 25, 3, false},
        {"a refusal of a start relayed from a participant, nothing asked", NOTHING, 25, 3, false},
        {"a created meeting relayed from a participant", START, 32, 3, false},
        {"a refused join from the router, nothing asked", NOTHING, 29, 0, false},
        {"an accepted join relayed from a participant", JOIN, 31, 2, false},
        {"the router's answer to a join when a start was asked", START, 31, 0, false},
        {"the router's answer to a start when a join was asked", JOIN, 32, 0, false},
        {"the router answers a presenter's reconnection as a join", REJOIN, 31, 0, true},
        {"a created meeting answers no presenter's reconnection", REJOIN, 32, 0, false},
        {"the router answers a host's reconnection as a start", HOST_REJOIN, 32, 0, true},
        {"the router answers a host's reconnection as a join", HOST_REJOIN, 31, 0, true},
        {"a refused join answers no reconnection", REJOIN, 29, 0, false},
        {"an answer to a reconnection relayed from a participant", REJOIN, 31, 2, false},
        {"a reconnection whose connection closed waits no more", REJOIN_THEN_CLOSE, 31, 0, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        g_vHandled.clear();
        Bench b;
        b.Handle(MakeItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET, 0));
        const bool bRejoin = r.eAsked == REJOIN || r.eAsked == REJOIN_THEN_CLOSE || r.eAsked == HOST_REJOIN;
        if (r.eAsked == START || r.eAsked == JOIN)
            b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(r.eAsked == START ? 50 : 51)));
        if (bRejoin) {
            ClientState::m_bConnectionEstablished = true;
            ClientState::m_bClientExiting = false;
            ClientBase::m_iUserType = r.eAsked == HOST_REJOIN ? USER_TYPE_HOST | USER_TYPE_PRESENTER
                                                              : USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER;
            b.Handle(MakeItem(TCPPacket::RECONNECTION_PACKET, 0));
        }
        ASSERT_EQ(OutboundCapture::Commands().back(),
                  r.eAsked == START ? 8 : r.eAsked == JOIN ? 2 : r.eAsked == HOST_REJOIN ? 6 : bRejoin ? 23 : 0);
        if (r.eAsked == REJOIN_THEN_CLOSE) {
            b.Handle(MakeItem(TCPPacket::CLOSE_PACKET, 0));
            b.Handle(MakeItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET, 0));
        }
        const size_t iLogBefore = uLog.LogText().size();
        // The answer twice in one read: at most the first is taken.
        const std::string sAnswer = W2Codec::Encode({uint16_t(r.iAnswer), r.hFrom, 1, 0, Extra("Reason=1003"), ""});
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, 0, NewText(sAnswer + sAnswer));
        oBytes->m_iLength = int(2 * sAnswer.size());
        b.Handle(oBytes);
        EXPECT_EQ(g_vHandled, r.bTaken ? std::vector<int>{r.iAnswer} : std::vector<int>{});
        const std::string sLog = uLog.LogText().substr(iLogBefore);
        const std::string sDropped = "command " + std::to_string(r.iAnswer) + " (" +
                                     MeetingCommandTable::Name(r.iAnswer) + ") from m_hFromUserId = " +
                                     std::to_string(r.hFrom) +
                                     (r.hFrom == 0 ? " answers no request this client waits for: dropped"
                                                   : ", but only the router sends it: dropped");
        size_t iDrops = 0;
        for (size_t i = sLog.find(sDropped); i != std::string::npos; i = sLog.find(sDropped, i + 1))
            ++iDrops;
        EXPECT_EQ(iDrops, r.bTaken ? 1u : 2u) << sLog;
    }
}

using namespace MeetingCommand;

Participant Listed(int iUserId, int iUserType, const char* sUid) {
    Participant u;
    u.m_iUserId = iUserId;
    u.m_iUserType = iUserType;
    std::strcpy(u.m_sUserUid, sUid);
    return u;
}

// The list's handler stands in for the real one: it lists the host (1), the newcomer (3)
// and this user (4); the presenter's hand-over takes the presenter role from the host.
void ListTheNewcomer(ControllerServices&, OwnedMeetingPacket& o) {
    g_vHandled.push_back(o->m_iCommand);
    ProtectedGlobal::GetInstance()->SetParticipantList({Listed(1, USER_TYPE_HOST | USER_TYPE_PRESENTER, "uid-1"),
                                                        Listed(3, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-3"),
                                                        Listed(4, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-4")});
}
void TakeThePresenterRole(ControllerServices&, OwnedMeetingPacket& o) {
    g_vHandled.push_back(o->m_iCommand);
    ProtectedGlobal::GetInstance()->SetParticipantList({Listed(1, USER_TYPE_HOST, "uid-1"),
                                                        Listed(3, USER_TYPE_ATTENDEE, "uid-3"),
                                                        Listed(4, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-4")});
}

// Several packets in one read are judged one at a time, each after the handler of the one
// before it ran: a newcomer's chat behind the list that names it is taken, a presenter's
// packet behind the hand-over that took its role is refused.
TEST(ClientControllerTest, EachPacketOfAReadIsJudgedAfterTheOnesBeforeItWereHandled) {
    ProtectedGlobal::Initialize();
    g_vHandled.clear();
    MeetingHandlerTable::ReplaceHandler(PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT, ListTheNewcomer);
    MeetingHandlerTable::ReplaceHandler(PARTICIPANT_CHANGE_PRESENTER_ALL, TakeThePresenterRole);
    MeetingHandlerTable::ReplaceHandler(PARTICIPANT_CHAT_MESSAGE_ALL, RecordHandled);
    MeetingHandlerTable::ReplaceHandler(PRESENTER_PAUSE_SHARING_VIEWER, RecordHandled);
    ClientBase::m_iUserId = 4;
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
    ClientBase::m_hPresenterUserId = 0;
    ProtectedGlobal::GetInstance()->SetParticipantList({Listed(1, USER_TYPE_HOST | USER_TYPE_PRESENTER, "uid-1"),
                                                        Listed(4, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-4")});
    Bench b;
    auto Read = [&b](const std::vector<W2Packet>& v) {
        std::string sBytes;
        for (const W2Packet& u : v)
            sBytes += W2Codec::Encode(u);
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, 0, NewText(sBytes));
        oBytes->m_iLength = int(sBytes.size());
        b.Handle(oBytes);
    };
    const std::string sChat("hello\0", 6);
    Read({{uint16_t(PARTICIPANT_CHAT_MESSAGE_ALL), 3, 0, 0, "", sChat},
          {uint16_t(PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT), 0, 4, 0, "", ""},
          {uint16_t(PARTICIPANT_CHAT_MESSAGE_ALL), 3, 0, 0, "", sChat}});
    EXPECT_EQ(g_vHandled, (std::vector<int>{PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT, PARTICIPANT_CHAT_MESSAGE_ALL}))
        << "the chat before the list is refused, the one behind it taken";
    g_vHandled.clear();
    Read({{uint16_t(PRESENTER_PAUSE_SHARING_VIEWER), 1, 0, 0, "", ""},
          {uint16_t(PARTICIPANT_CHANGE_PRESENTER_ALL), 3, 0, 0, Extra("UserId=3\rUserUid=uid-3"), ""},
          {uint16_t(PRESENTER_PAUSE_SHARING_VIEWER), 1, 0, 0, "", ""}});
    EXPECT_EQ(g_vHandled, (std::vector<int>{PRESENTER_PAUSE_SHARING_VIEWER, PARTICIPANT_CHANGE_PRESENTER_ALL}))
        << "the old presenter's pause behind the hand-over is refused";
}

// The helper thread's requests wait at the controller's door: the wait it queues ahead of its
// 10 lets the presenter's 11 in once, the one ahead of its rejoin lets the router's answer in.
TEST(ClientControllerTest, AWaitQueuedByAnotherThreadLetsItsAnswerIn) {
    ProtectedGlobal::Initialize();
    g_vHandled.clear();
    MeetingHandlerTable::ReplaceHandler(PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, RecordHandled);
    MeetingHandlerTable::ReplaceHandler(ROUTER_JOIN_MEETING_ATTENDEE, RecordHandled);
    ClientBase::m_iUserId = 4;
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER;
    ClientBase::m_hPresenterUserId = 0;
    ProtectedGlobal::GetInstance()->SetParticipantList({Listed(1, USER_TYPE_HOST | USER_TYPE_PRESENTER, "uid-1"),
                                                        Listed(3, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-3"),
                                                        Listed(4, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, "uid-4")});
    Bench b;
    auto Read = [&b](uint16_t hCommand, uint16_t hFrom) {
        const std::string sBytes = W2Codec::Encode({hCommand, hFrom, 4, 0, "", ""});
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, 0, NewText(sBytes + sBytes));
        oBytes->m_iLength = int(2 * sBytes.size());
        b.Handle(oBytes);
    };
    auto Wait = [&b](int iRequest) {
        MeetingPacket* o = MakeReceivedPacket(AWAIT_ANSWER);
        o->m_iInternalValue = iRequest;
        b.Handle(MakeItem(TCPPacket::MEETING_PACKET, 0, o));
    };
    Read(PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, 1);
    EXPECT_TRUE(g_vHandled.empty()) << "unasked";
    Wait(PARTICIPANT_CHANGE_PRESENTER_ALL);
    Read(PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, 3);
    Read(PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT, 1);
    EXPECT_EQ(g_vHandled, (std::vector<int>{PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT})) << "the presenter's, once";
    g_vHandled.clear();
    Read(ROUTER_JOIN_MEETING_ATTENDEE, 0);
    EXPECT_TRUE(g_vHandled.empty()) << "unasked";
    Wait(PRESENTER_RECONNECTED_ROUTER);
    Read(ROUTER_JOIN_MEETING_ATTENDEE, 0);
    EXPECT_EQ(g_vHandled, (std::vector<int>{ROUTER_JOIN_MEETING_ATTENDEE})) << "the router's answer, once";
}

// The router's answer to this user's join (9, uid-9), as its handler leaves the client.
void TakeTheJoin(ControllerServices&, OwnedMeetingPacket& o) {
    g_vHandled.push_back(o->m_iCommand);
    ClientBase::m_iUserId = o->m_hToUserId;
    ClientBase::m_sUserUid.Set("uid-9");
}
// A handler that keeps the controller busy until the test lets it go.
std::atomic<bool> g_bInSlowHandler{false};
std::atomic<bool> g_bReleaseSlowHandler{false};
void SlowHandler(ControllerServices&, OwnedMeetingPacket& o) {
    g_vHandled.push_back(o->m_iCommand);
    g_bInSlowHandler = true;
    for (int i = 0; i < 30000 && !g_bReleaseSlowHandler; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A waiting newcomer holds an attendee's 5; the controller is busy past the 5's due time, and
// meanwhile the host's 4 arrives and waits in the queue. When the controller is free, what
// arrived is judged first: the 4 admits and the 5 is dropped, however long the controller
// was kept (the test only waits longer than the hold; a busier machine waits longer still).
TEST(ClientControllerTest, AHeldFiveDueWhileTheHostsFourWaitsInTheQueueLosesToIt) {
    LogFixture uLog("dispatch-held-5");
    ASSERT_TRUE(uLog.Start());
    ProtectedGlobal::Initialize();
    g_vHandled.clear();
    MeetingHandlerTable::ReplaceHandler(ROUTER_JOIN_MEETING_ATTENDEE, TakeTheJoin);
    MeetingHandlerTable::ReplaceHandler(HOST_NEW_ATTENDEE_ALL, RecordHandled);
    MeetingHandlerTable::ReplaceHandler(HOST_REJECT_ATTENDEE, RecordHandled);
    MeetingHandlerTable::ReplaceHandler(ROUTER_HEART_BEAT_PARTICIPANT, SlowHandler);
    ClientTiming::Get().m_iRejectionHoldMs = 20;
    ClientBase::m_iUserId = 0;
    ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
    ClientBase::m_bInMeeting = false;
    ClientBase::m_bMeetingStarted = true;
    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    ClientState::m_oInboundQueue = &oQueue;
    auto Read = [&oQueue](const std::vector<W2Packet>& v) {
        std::string sBytes;
        for (const W2Packet& u : v)
            sBytes += W2Codec::Encode(u);
        TCPPacket* oBytes = MakeItem(TCPPacket::TCP_PACKET, 0, NewText(sBytes));
        oBytes->m_iLength = int(sBytes.size());
        oQueue.Push(OwnedItem(oBytes));
    };
    {
        ClientController oController(&oQueue);
        ASSERT_TRUE(oController.StartThreadAndWait());
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET, 0)));
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING))));
        Read({{uint16_t(ROUTER_JOIN_MEETING_ATTENDEE), 0, 9, 0, Extra("UserUid=uid-9"), ""},
              {uint16_t(HOST_REJECT_ATTENDEE), 2, 9, 0, "", ""},
              {uint16_t(ROUTER_HEART_BEAT_PARTICIPANT), 0, 9, 0, "", ""}});
        for (int i = 0; i < 30000 && !g_bInSlowHandler; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(g_bInSlowHandler) << uLog.LogText();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * ClientTiming::Get().m_iRejectionHoldMs));
        Read({{uint16_t(HOST_NEW_ATTENDEE_ALL), 1, 0, 0, Extra("UserId=9\rUserUid=uid-9\rUserType=2"), ""}});
        oController.RequestExit();
        g_bReleaseSlowHandler = true;
        oController.Join();
    }
    ClientState::m_oInboundQueue = nullptr;
    EXPECT_EQ(g_vHandled, (std::vector<int>{ROUTER_JOIN_MEETING_ATTENDEE, ROUTER_HEART_BEAT_PARTICIPANT, HOST_NEW_ATTENDEE_ALL}))
        << uLog.LogText();
    EXPECT_NE(uLog.LogText().find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the admission window is "
                                  "dropped: a 4 about this user under its own uid came first"),
              std::string::npos)
        << uLog.LogText();
}

TEST(ClientControllerTest, ACloseOfAnotherSocketChangesNothing) {
    ClientBase::m_iSocketIndex = 1;
    ClientBase::m_hConnectionState = 2;
    Bench b;
    b.Handle(MakeItem(TCPPacket::CLOSE_PACKET, 4));
    EXPECT_EQ(ClientBase::m_hConnectionState.load(), 2);
    EXPECT_EQ(OutboundCapture::Closes(), 0);
    b.Handle(MakeItem(TCPPacket::CLOSE_PACKET, 1));
    EXPECT_EQ(ClientBase::m_hConnectionState.load(), 3);
    EXPECT_EQ(OutboundCapture::Closes(), 1);
}

struct RoleRow {
    int iUserType;
    uint16_t hCommand;
};

TEST(ClientControllerTest, TheReconnectionMessageDependsOnTheRole) {
    ConfigurationFixture uConfig("reconnect-role");
    ASSERT_TRUE(uConfig.Ok());
    ClientState::m_bConnectionEstablished = true;
    const RoleRow aRows[] = {
        {USER_TYPE_HOST | USER_TYPE_PRESENTER, 6},
        {USER_TYPE_HOST, 7},
        {USER_TYPE_HOST | USER_TYPE_VIEWER, 7},
        {USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, 23},
        {USER_TYPE_ATTENDEE, 48},
        {USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, 48},
    };
    for (const RoleRow& r : aRows) {
        SCOPED_TRACE(r.iUserType);
        ClientBase::m_iUserType = r.iUserType;
        ClientBase::m_iMeetingId = 42;
        ClientBase::m_sUserName.Set("Ann");
        Bench b;
        b.Handle(MakeItem(TCPPacket::RECONNECTION_PACKET, 5));
        std::vector<W2Packet> v = OutboundCapture::Taken();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, r.hCommand);
        EXPECT_EQ(v[0].sExtra.rfind("CONNECT_TO_ROUTER_SERVER=true\rMeetingId=42\rUserName=Ann\r", 0), 0u) << v[0].sExtra;
        EXPECT_NE(v[0].sExtra.find("\rCameraDisplayFormat="), std::string::npos);
        EXPECT_EQ(v[0].sExtra.back(), '\0');
        EXPECT_EQ(ClientBase::m_iSocketIndex.load(), 5);
    }
}

TEST(ClientControllerTest, AReconnectionOfANeverEstablishedConnectionIsNotResumed) {
    ClientState::m_bConnectionEstablished = false;
    g_bRunService = false;
    Bench b;
    b.Handle(MakeItem(TCPPacket::RECONNECTION_PACKET, 5));
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST(ClientControllerTest, TheFourthQuickReconnectionSwitchesToThePoorConnectionSetting) {
    ConfigurationFixture uConfig("quick-reconnect");
    ASSERT_TRUE(uConfig.Ok());
    ClientState::m_bConnectionEstablished = true;
    ClientBase::m_hConnectionState = 2;
    ClientBase::m_bInGoodConnection = true;
    Bench b;
    for (int iRound = 1; iRound <= 4; ++iRound) {
        // Three unanswered heartbeats after the firewall window: the balance hits its limit
        // and the controller closes; the socket layer reconnects at once.
        while (b.oController.GetHeartbeatTicks() < 24)
            b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        ClientState::m_iHeartbeatBalanceCount = ClientController::HEARTBEATBALANCECOUNTLIMIT;
        b.Handle(MakeItem(TCPPacket::HEART_BEAT_PACKET));
        b.QueuedTypes();
        b.Handle(MakeItem(TCPPacket::RECONNECTION_PACKET, 0));
        std::string sValue;
        ASSERT_TRUE(MyConfigure::GetInstance()->ReadConfigure("<__GOOD_CONNECTION1__>", "</__GOOD_CONNECTION1__>", sValue));
        EXPECT_EQ(sValue, iRound < 4 ? "Y" : "N") << "round " << iRound;
        EXPECT_EQ(ClientBase::m_bInGoodConnection.load(), iRound < 4);
    }
}

TEST(ClientControllerTest, AGUIMessageNeedsItsId) {
    RecordingGUI uGUI;
    Bench b;
    b.Handle(MakeItem(TCPPacket::GUI_MESSAGE_PACKET, 0, NewText("<HEADER></HEADER><CONTENT>x</CONTENT>")));
    b.Handle(MakeItem(TCPPacket::GUI_MESSAGE_PACKET, 0,
                      NewText("<HEADER></HEADER><CONTENT>y</CONTENT><MESSAGE_ID>5126</MESSAGE_ID>")));
    std::vector<RecordingGUI::Call> v = uGUI.Posted();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].iCommand, 5126);
    EXPECT_NE(v[0].sText.find("<CONTENT>y</CONTENT>"), std::string::npos);
}

TEST(ClientControllerTest, HeartbeatTicksFeedTheOperatingProcessors) {
    SharingProcessor::m_pFactory = &FakeProcessor::Make;
    FakeProcessor::s_bOperating = true;
    ClientBase::m_bPresenterReady = true;
    ClientBase::m_hConnectionState = 2;
    TCPPacketQueue oQueue;
    OutboundCapture uCapture;
    {
        ClientController oController(&oQueue);
        ASSERT_TRUE(oController.StartThreadAndWait());
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::HEART_BEAT_PACKET)));
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(21, FakeProcessor::VIEWED_PRESENTER))));
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(104))));
        oController.RequestExit();
        oController.Join();
        EXPECT_TRUE(oController.IsExited());
    }
    EXPECT_EQ(FakeProcessor::s_vViewerCommands, (std::vector<int>{FakeProcessor::HEART_BEAT, 21}));
    EXPECT_EQ(FakeProcessor::s_vPresenterCommands, (std::vector<int>{FakeProcessor::KEEP_ALIVE, 104}));
    SharingProcessor::m_pFactory = nullptr;
}

TEST(ClientControllerTest, AHeartbeatTickRefreshesTheAnnotationOnlyWhileThisPresenterAnnotatesConnected) {
    struct Row {
        const char* sName;
        bool bStarted;
        bool bAllowed;
        int iUserType;
        int16_t hConnectionState;
        bool bWritten;
    };
    const Row aRows[] = {
        {"presenting, annotating, connected", true, true, USER_TYPE_PRESENTER, 2, true},
        {"annotation not started", false, true, USER_TYPE_PRESENTER, 2, false},
        {"annotation not allowed", true, false, USER_TYPE_PRESENTER, 2, false},
        {"not the presenter", true, true, USER_TYPE_ATTENDEE, 2, false},
        {"not connected", true, true, USER_TYPE_PRESENTER, 1, false},
    };
    struct Written {
        int iUserId, iCommand, iPenType, iDataSize;
    };
    static std::vector<Written> s_vWritten;
    AnnotationHandOff::m_pWriteBuffer = [](int iUserId, int iCommand, const AnnotationCommand& u) {
        s_vWritten.push_back({iUserId, iCommand, u.m_iAnnotationPenType, u.m_iDataSize});
    };
    ClientBase::m_iUserId = 12;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        s_vWritten.clear();
        ClientBase::m_bAnnotationStarted = r.bStarted;
        ClientBase::m_bAnnotationAllowed = r.bAllowed;
        ClientBase::m_iUserType = r.iUserType;
        ClientBase::m_hConnectionState = r.hConnectionState;
        TCPPacketQueue oQueue;
        OutboundCapture uCapture;
        ClientController oController(&oQueue);
        ASSERT_TRUE(oController.StartThreadAndWait());
        oQueue.Push(OwnedItem(MakeItem(TCPPacket::HEART_BEAT_PACKET)));
        oController.RequestExit();
        oController.Join();
        ASSERT_EQ(s_vWritten.size(), r.bWritten ? 1u : 0u);
        if (r.bWritten) {
            EXPECT_EQ(s_vWritten[0].iUserId, 12) << "from this user";
            EXPECT_EQ(s_vWritten[0].iCommand, 7);
            EXPECT_EQ(s_vWritten[0].iPenType, 0) << "a fresh record";
            EXPECT_EQ(s_vWritten[0].iDataSize, 0);
        }
    }
    AnnotationHandOff::m_pWriteBuffer = nullptr;
    ClientBase::m_hConnectionState = 0;
}

TEST(ClientControllerTest, ExtraTextParsingKeepsTheLastValueAndTerminatesAnOpenText) {
    struct Row {
        const char* sName;
        std::string sExtra;
        std::map<std::string, std::string> mExpected;
    };
    const Row aRows[] = {
        {"pairs", Extra("A=1\rB=two"), {{"A", "1"}, {"B", "two"}}},
        {"last value wins", Extra("A=1\rA=2\r"), {{"A", "2"}}},
        {"value with '='", Extra("URL=a=b"), {{"URL", "a=b"}}},
        {"no terminator: the last byte gives way", "A=1\rB=22", {{"A", "1"}, {"B", "2"}}},
        {"empty value", Extra("A=\rB=1"), {{"A", ""}, {"B", "1"}}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        OwnedMeetingPacket o(MakeReceivedPacket(17, 0, 0, r.sExtra));
        std::map<std::string, const char*> m;
        ClientController::ParseExtraCommand(o.get(), m);
        std::map<std::string, std::string> mGot;
        for (auto& [k, v] : m)
            mGot[k] = v;
        EXPECT_EQ(mGot, r.mExpected);
    }
}

TEST(ClientControllerTest, AnnotationColoursSkipTheExcludedOne) {
    const int aRows[][3] = {
        // sequence id, excluded colour, expected
        {13, 0, 3},   // 1 to 11, entry 13 mod 11 = 2
        {0, 0, 1},
        {0, 5, 0},
        {10, 11, 10},
        {11, 11, 0},  // wraps
        {5, -1, 5},   // nothing excluded: 12 colours
    };
    for (const auto& r : aRows)
        EXPECT_EQ(ClientController::PickAnnotationColor(r[0], r[1]), r[2]) << r[0] << "," << r[1];
}

TEST(ClientControllerTest, TheParticipantListReplacesTheSharedList) {
    ProtectedGlobal::Initialize();
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    ASSERT_NE(oGlobal, nullptr);
    ClientBase::m_sUserUid.Set("uid-me");
    Participant uKnown;
    std::strcpy(uKnown.m_sUserUid, "uid-b");
    uKnown.m_iParticipantId = 77;  // not in the list's fields: kept from the known record
    oGlobal->SetParticipantList({uKnown});
    // Fields: name, (unused), present, id, type, uid, client type, agent, recording, audio
    // mode, PSTN, speaker, PIN, join sequence, audio status.
    const std::string sList = "Ann\rx\rY\r5\r1\ruid-me\r8\r2\rY\r0\rN\rY\r1234\r3\r1\n"
                              "Bob\rx\rN\r6\r2\ruid-b\r1\r0\rN\r3\rY\rN\r-1\r4\r8\n"
                              "Short\rx\rY\r7\r2\ruid-c\r1\r0\rN\r3\rY\rN\r-1\r4";  // 14 fields
    OwnedMeetingPacket o(MakeReceivedPacket(17, 0, 0, "", sList + std::string(1, '\0')));
    ClientBase::m_bHasClientType8 = false;
    ClientController::ParseParticipantListXML(o.get());
    std::vector<Participant> v;
    oGlobal->GetParticipantList(nullptr, nullptr, v);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0].m_sUserName, "Ann");
    EXPECT_TRUE(v[0].m_bIsMe);
    EXPECT_EQ(v[0].m_hStatus, 2);
    EXPECT_EQ(v[0].m_iUserId, 5);
    EXPECT_EQ(v[0].m_iPinCreatedByRouter, 1234);
    EXPECT_TRUE(v[0].m_bIsRecording);
    EXPECT_TRUE(ClientBase::m_bHasClientType8.load());
    EXPECT_FALSE(v[1].m_bIsMe);
    EXPECT_EQ(v[1].m_hStatus, 3);
    EXPECT_EQ(v[1].m_iParticipantId, 77);
    EXPECT_EQ(v[1].m_iAudioStatus, 8);
    EXPECT_TRUE(v[1].m_bPSTNConnected);
    Participant uDefault;
    EXPECT_EQ(v[2].m_iUserId, uDefault.m_iUserId) << "a line of 14 fields gives a default record";
    EXPECT_STREQ(v[2].m_sUserName, "");
}

// Routers do not send empty lines, but a list ending in a line feed or holding a blank line
// is still read as its members only: an empty line is no participant.
TEST(ClientControllerTest, EmptyLinesOfTheParticipantListGiveNoRecord) {
    ProtectedGlobal::Initialize();
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    ASSERT_NE(oGlobal, nullptr);
    ClientBase::m_sUserUid.Set("uid-me");
    const std::string sAnn = "Ann\rx\rY\r5\r1\ruid-me\r0\r2\rY\r0\rN\rY\r1234\r3\r1";
    const std::string sBob = "Bob\rx\rN\r6\r2\ruid-b\r1\r0\rN\r3\rY\rN\r-1\r4\r8";
    struct Row {
        const char* sWhat;
        std::string sList;
    };
    const Row aRows[] = {
        {"separated only", sAnn + "\n" + sBob},
        {"a line feed after the last line", sAnn + "\n" + sBob + "\n"},
        {"a blank line between two", sAnn + "\n\n" + sBob},
        {"a line feed first", "\n" + sAnn + "\n" + sBob},
    };
    for (const Row& r : aRows) {
        oGlobal->SetParticipantList({});
        OwnedMeetingPacket o(MakeReceivedPacket(17, 0, 0, "", r.sList + std::string(1, '\0')));
        ClientController::ParseParticipantListXML(o.get());
        std::vector<Participant> v;
        oGlobal->GetParticipantList(nullptr, nullptr, v);
        ASSERT_EQ(v.size(), 2u) << r.sWhat;
        EXPECT_EQ(v[0].m_iUserId, 5) << r.sWhat;
        EXPECT_EQ(v[1].m_iUserId, 6) << r.sWhat;
    }
}

}  // namespace
