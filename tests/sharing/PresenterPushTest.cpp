// Push mode and the view-only relay in the presenter's loop, on a private Xvfb with the meeting
// socket's packets captured: the router's view-only requests are answered on the relay session
// of their connection (110 fast, 238 slow), a browser agent gets a tiled still, a cache refresh
// leads the next frame, the relay's sizes are reported once they are known, view-only members
// type and point only while they hold control; the router's still push starts the pushes, its
// delay reports move the meeting to the slow connection once, and congestion drops pushes.
// A still request drops what was left of an unfinished frame, and a cursor pushing record
// longer than a packet travels in pieces that rebuild it.
#include "sharing/presenter/PresenterProcessor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "common/OutcomeWait.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/ScreenUpdateItem.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/presenter/PresenterPushRelay.h"
#include "sharing/wire/SharingWire.h"
#include "sharing/presenter/ViewerSession.h"
#include "sharing/presenter/TileSessionHost.h"
#include "sharing/presenter/ViewerSessionTestPeer.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "PresenterPacketCapture.h"

namespace {

using namespace MeetingCommand;
using namespace presentertest;

constexpr int W = 128, H = 96;
constexpr int PRESENTER = 1, CONTROLLER = 5, VIEWER = 6, MEMBER = 7;
constexpr int GOOD = RELAY_GOOD_CONNECTION_ID, POOR = RELAY_POOR_CONNECTION_ID;
constexpr int64_t START_SECOND = 2'000'000;

struct QuietGUI : GUI {
    bool Execute(int, void*) override { return true; }
    void PostGUIMessage(int, intptr_t, char*) override {}
};

int Count(const std::vector<Sent>& v, int iCommand) {
    int n = 0;
    for (const Sent& u : v)
        n += u.iCommand == iCommand;
    return n;
}

// The whole deltas the relay packets of iCommand carry, rebuilt from their pieces as the router
// does (a delta's head announces its total size); a fault fails the test.
struct Rebuilt {
    uint16_t hDeltaType = 0;
    uint16_t hDeltaId = 0;
    bool bSupportBrowser = false;
    bool bRequestedStill = false;
    int iImages = 0;
    bool bCacheDeleteAll = false;
};
std::vector<Rebuilt> RelayedDeltas(const std::vector<Sent>& v, int iCommand) {
    std::vector<Rebuilt> vOut;
    std::string sPending;
    for (const Sent& u : v) {
        if (u.iCommand != iCommand)
            continue;
        EXPECT_EQ(u.iTo, 0) << "relay pieces go to the router";
        sPending += u.sData;
        while (sPending.size() >= ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE) {
            const auto* p = reinterpret_cast<const uint8_t*>(sPending.data());
            const uint32_t lTotal = (uint32_t(p[6]) << 24) | (uint32_t(p[7]) << 16) | (uint32_t(p[8]) << 8) | p[9];
            if (sPending.size() < lTotal)
                break;
            ScreenUpdateDelta o;
            EXPECT_TRUE(SharingWire::ParseDelta(p, lTotal, o, SharingWire::Limits{}));
            Rebuilt r;
            r.hDeltaType = o.m_hDeltaType;
            r.hDeltaId = o.m_hDeltaIdReceivedByPresenter;
            r.bSupportBrowser = o.m_bSupportBrowser;
            r.bRequestedStill = o.m_bRequestedStill;
            r.iImages = o.m_hNumberOfImage;
            for (int i = 0; i < o.m_hNumberOfImage; ++i)
                r.bCacheDeleteAll = r.bCacheDeleteAll ||
                                    o.m_oScreenUpdateItem[i].m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL;
            vOut.push_back(r);
            sPending.erase(0, lTotal);
        }
    }
    EXPECT_TRUE(sPending.empty()) << sPending.size() << " bytes of an unfinished delta";
    return vOut;
}

// Holds the presenter's thread in its first send once armed, so that what a test posts
// meanwhile waits in the mailbox and is taken as one batch.
struct SendGate {
    // Guards the three flags.
    std::mutex uLock;
    std::condition_variable uChanged;
    bool bArmed = false;
    bool bHolding = false;
    bool bOpen = true;

    void Arm() {
        std::lock_guard<std::mutex> g(uLock);
        bArmed = true;
        bHolding = false;
        bOpen = false;
    }
    bool WaitUntilHolding() {
        std::unique_lock<std::mutex> g(uLock);
        return uChanged.wait_until(g, outcome_wait::Deadline(0), [this] { return bHolding; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(uLock);
            bArmed = false;
            bOpen = true;
        }
        uChanged.notify_all();
    }
};
SendGate g_uGate;

bool CaptureAtGate(std::unique_ptr<OutboundPacket> oPacket) {
    {
        std::unique_lock<std::mutex> g(g_uGate.uLock);
        if (g_uGate.bArmed) {
            g_uGate.bArmed = false;
            g_uGate.bHolding = true;
            g_uGate.uChanged.notify_all();
            // Bounded, so that a failed test never leaves the presenter's thread behind.
            g_uGate.uChanged.wait_until(g, outcome_wait::Deadline(0), [] { return g_uGate.bOpen; });
        }
    }
    return Capture(std::move(oPacket));
}

// The frames (a delta's first piece) that went to iViewer.
int FramesTo(const std::vector<Sent>& v, int iViewer) {
    int n = 0;
    for (const Sent& u : v)
        n += u.iCommand == PRESENTER_SCREEN_PACKET_VIEWER && u.iTo == iViewer &&
             u.sExtra.find("DeltaHeader=Y") != std::string::npos;
    return n;
}

class PresenterPushTest : public ::testing::Test {
protected:
    bool StartServer() {
        if (XvfbServer::Program().empty())
            return false;
        if (!m_uServer.Start(W, H) || ::setenv("DISPLAY", m_uServer.Display().c_str(), 1) != 0)
            return false;
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        if (!m_pDesktop->Get())
            return false;
        m_pDesktop->FillRoot(0x204060);
        GUI::m_oGUI = &m_oGUI;
        g_pCaptured = &m_uSocketQueue;
        MeetingPacket::m_pQueueOutboundPacket = &Capture;
        SocketManager::m_oOutboundQueue = &m_uSocketQueue;
        SocketManager::m_iOutboundQueueSize = 0;
        ClientState::m_lSecondsClock = START_SECOND;
        ClientBase::m_hConnectionState = 2;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_iUserId = PRESENTER;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_iColorLevel = 5;
        ClientBase::m_bEnableDesktopStreaming = false;
        ClientBase::m_bEnableVideoConference = true;
        ClientBase::m_bAnnotationAllowed = false;
        ClientBase::m_iMaxPushViewerDelay = 8;
        // The meeting server's cache size: the relay sessions keep an image cache.
        ClientBase::m_iMaxCachedImage = 1024;
        // No heart-beat tick during a test: the passes are the ones it queues itself.
        ClientBase::m_iScreenUpdateInterval = 60000;
        ProtectedGlobal::ResetForTesting();
        if (!ProtectedGlobal::Initialize())
            return false;
        SetControl(true);
        return true;
    }
    void TearDown() override {
        m_oPresenter.reset();
        GUI::m_oGUI = nullptr;
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        SocketManager::m_oOutboundQueue = nullptr;
        SocketManager::m_iOutboundQueueSize = 0;
        g_pCaptured = nullptr;
        ClientBase::m_iScreenUpdateInterval = 40;
        ClientBase::m_iColorLevel = 0;
        ClientBase::m_bEnableDesktopStreaming = true;
        ClientBase::m_bEnableVideoConference = true;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_iMaxPushViewerDelay = 8;
        ClientBase::m_iMaxCachedImage = 0;
        ProtectedGlobal::ResetForTesting();
    }
    void SetControl(bool bMemberHoldsIt) {
        auto Person = [](int iUserId, int iUserType) {
            Participant p;
            p.m_iUserId = iUserId;
            p.m_iUserType = iUserType;
            return p;
        };
        ProtectedGlobal::GetInstance()->SetParticipantList(
            {Person(PRESENTER, USER_TYPE_PRESENTER), Person(VIEWER, USER_TYPE_VIEWER),
             Person(MEMBER, USER_TYPE_VIEWER | (bMemberHoldsIt ? USER_TYPE_CONTROLLER : 0))});
    }
    bool Present() {
        m_oPresenter = std::make_unique<PresenterProcessor>();
        if (!m_oPresenter->Start())
            return false;
        m_oPresenter->StartToOperate(true, PRESENTER);
        return WaitFor([&] { return m_oPresenter->AreBuffersReady(); }) && m_oPresenter->WaitUntilIdle();
    }
    static bool WaitFor(const std::function<bool()>& f, int iMs = 20000) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (!f()) {
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool Router(int iCommand, int iFrom, const std::string& sExtra = "") {
        m_oPresenter->PushMeetingPacket(Packet(iCommand, iFrom, {}, sExtra), iFrom);
        return m_oPresenter->WaitUntilIdle();
    }
    bool Pass() {
        m_oPresenter->QueueScreenPass();
        return m_oPresenter->WaitUntilIdle();
    }
    std::vector<Sent> Sent_() { return TakeSent(m_uSocketQueue); }
    void Click(int iSender, int x, int y) {
        for (uint8_t bEvent : {uint8_t(1), uint8_t(0)}) {
            SharingWire::MouseInput u;
            u.m_hX = int16_t(x);
            u.m_hY = int16_t(y);
            u.m_bEvent = bEvent;
            const std::vector<uint8_t> v = SharingWire::EncodeMouse(u);
            for (const auto& e : InteractiveElement::Cut(VIEWER_CHANGE_MOUSE_PRESENTER, v.data(), v.size()))
                m_oPresenter->PushMeetingPacket(Packet(VIEWER_SCREEN_PACKET_PRESENTER, iSender, e), iSender);
        }
    }
    bool Pressed(Window w, int iWaitMs) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            XEvent e;
            if (XCheckWindowEvent(m_pDesktop->Get(), w, ButtonPressMask, &e))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    QuietGUI m_oGUI;
    OutboundPacketQueue m_uSocketQueue;
    std::unique_ptr<PresenterProcessor> m_oPresenter;
};

// 109 picks the first view-only session whose connection flag equals "InGoodConnection".
TEST_F(PresenterPushTest, TheRouterGetsEachConnectionsAnswerOnItsOwnRelay) {
    struct Row {
        const char* sWhat;
        std::string sRequest;
        int iAnswer;    // the relay command that carries the frame
        int iSilent;    // the one that must stay silent
        bool bStill;
        bool bSupportBrowser;
    };
    const Row aRows[] = {
        {"good connection, still", "RequestedStill=1\rCurrentDeltaId=7\rInGoodConnection=Y", PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER,
         PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER, true, false},
        {"poor connection, still", "RequestedStill=1\rCurrentDeltaId=7\rInGoodConnection=N", PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER,
         PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, true, false},
        {"no connection key: good", "RequestedStill=1\rCurrentDeltaId=7", PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER,
         PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER, true, false},
        {"a browser agent: a tiled still without asking", "RequestedStill=0\rCurrentDeltaId=7\rSupportBrowser=1",
         PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER, PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER, true, true},
    };
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ASSERT_TRUE(Present());
        Sent_();
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_PRESENTER, GOOD, r.sRequest));
        ASSERT_TRUE(Pass());
        const std::vector<Sent> v = Sent_();
        EXPECT_EQ(Count(v, r.iSilent), 0);
        const std::vector<Rebuilt> vDeltas = RelayedDeltas(v, r.iAnswer);
        ASSERT_FALSE(vDeltas.empty()) << "no frame on the relay";
        EXPECT_EQ(bool(vDeltas[0].hDeltaType & ScreenUpdateDelta::STILL_FIRST), r.bStill);
        EXPECT_EQ(vDeltas[0].hDeltaId, 7) << "the request's delta id is the session's";
        EXPECT_EQ(vDeltas[0].bSupportBrowser, r.bSupportBrowser);
        // Answered: nothing more goes until the next request.
        ASSERT_TRUE(Pass());
        EXPECT_EQ(Count(Sent_(), r.iAnswer), 0);
        m_oPresenter.reset();
    }
}

// A refresh request (240) empties the relay's cache with its next frame, and only then.
TEST_F(PresenterPushTest, ACacheRefreshLeadsTheRelaysNextFrame) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    for (const bool bRefresh : {false, true}) {
        SCOPED_TRACE(bRefresh ? "refresh asked" : "no refresh");
        ASSERT_TRUE(Present());
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_PRESENTER, GOOD, "RequestedStill=1\rCurrentDeltaId=0"));
        ASSERT_TRUE(Pass());
        ASSERT_FALSE(RelayedDeltas(Sent_(), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER).empty());
        if (bRefresh) {
            ASSERT_TRUE(Router(VOVIEWER_REFRESH_CACHE_PRESENTER, GOOD, "InGoodConnection=Y"));
        }
        // A new colour in each row: the window of the row before stays on the desktop.
        m_pDesktop->AddWindow(20, 20, 10, 10, bRefresh ? 0x00FF00 : 0xFF0000);
        XSync(m_pDesktop->Get(), False);
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_PRESENTER, GOOD, "RequestedStill=0\rCurrentDeltaId=1"));
        ASSERT_TRUE(Pass());
        const std::vector<Rebuilt> v = RelayedDeltas(Sent_(), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER);
        ASSERT_FALSE(v.empty()) << "the change went out";
        EXPECT_FALSE(v[0].hDeltaType & ScreenUpdateDelta::STILL_FIRST);
        EXPECT_EQ(bool(v[0].hDeltaType & ScreenUpdateDelta::CACHE_RESET), bRefresh);
        EXPECT_EQ(v[0].bCacheDeleteAll, bRefresh);
        m_oPresenter.reset();
    }
}

// 104: one size report (105) per relay session, and 160 when the meeting has no video
// conferencing; asked before the screen is known, the reports follow once it is.
TEST_F(PresenterPushTest, TheRouterLearnsTheRelaysSizesOnceTheyAreKnown) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    const std::string sSizes = "ScreenWidth=128\rScreenHeight=96\rViewportWidth=128\rViewportHeight=96";
    for (const bool bVideo : {true, false}) {
        SCOPED_TRACE(bVideo ? "video conferencing" : "no video conferencing");
        ClientBase::m_bEnableVideoConference = bVideo;
        ASSERT_TRUE(Present());
        Sent_();
        ASSERT_TRUE(Router(ROUTER_PRESENTER_SETTING_PRESENTER, 0));
        const std::vector<Sent> v = Sent_();
        EXPECT_EQ(Count(v, PRESENTER_NO_VIDEO_CONFERENCE_ROUTER), bVideo ? 0 : 1);
        ASSERT_EQ(Count(v, PRESENTER_VIEW_ONLY_SIZES_ROUTER), 2);
        for (const Sent& s : v) {
            if (s.iCommand == PRESENTER_VIEW_ONLY_SIZES_ROUTER) {
                EXPECT_EQ(s.sExtra, sSizes);
                EXPECT_EQ(s.iTo, 0);
            }
        }
        m_oPresenter.reset();
    }

    // Asked while the presenter runs but does not present yet: no empty sizes.
    ClientBase::m_bEnableVideoConference = true;
    m_oPresenter = std::make_unique<PresenterProcessor>();
    ASSERT_TRUE(m_oPresenter->Start());
    ASSERT_TRUE(Router(ROUTER_PRESENTER_SETTING_PRESENTER, 0));
    EXPECT_EQ(Count(Sent_(), PRESENTER_VIEW_ONLY_SIZES_ROUTER), 0);
    m_oPresenter->StartToOperate(true, PRESENTER);
    ASSERT_TRUE(WaitFor([&] { return m_oPresenter->AreBuffersReady(); }));
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    const std::vector<Sent> v = Sent_();
    EXPECT_EQ(Count(v, PRESENTER_VIEW_ONLY_SIZES_ROUTER), 2) << "owed sizes go with the buffers";
    for (const Sent& s : v) {
        if (s.iCommand == PRESENTER_VIEW_ONLY_SIZES_ROUTER) {
            EXPECT_EQ(s.sExtra, sSizes);
        }
    }
}

// A member without a session of its own types and points through the relay's session, and
// only while it holds control; its update requests are not the relay's.
TEST_F(PresenterPushTest, ViewOnlyMembersClickThroughTheRelayOnlyWithControl) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    const Window w = m_pDesktop->AddWindow(60, 40, 40, 30, 0xC08020);
    XSelectInput(m_pDesktop->Get(), w, ButtonPressMask);
    XSync(m_pDesktop->Get(), False);
    struct Row {
        const char* sWhat;
        bool bControl;
        bool bTaken;
    };
    const Row aRows[] = {
        {"without control: refused", false, false},
        {"holding control: taken", true, true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        SetControl(r.bControl);
        const int iRefusedBefore = m_oPresenter->GetRefusedInputs();
        Click(MEMBER, 70, 50);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        EXPECT_EQ(Pressed(w, r.bTaken ? 3000 : 300), r.bTaken);
        EXPECT_EQ(m_oPresenter->GetRefusedInputs() - iRefusedBefore, r.bTaken ? 0 : 2);
    }
    Sent_();
    const std::vector<uint8_t> vZero = {0};
    for (const auto& e : InteractiveElement::Cut(ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER, vZero.data(), 1))
        m_oPresenter->PushMeetingPacket(Packet(VIEWER_SCREEN_PACKET_PRESENTER, MEMBER, e), MEMBER);
    ASSERT_TRUE(Pass());
    const std::vector<Sent> v = Sent_();
    EXPECT_EQ(Count(v, PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER) + Count(v, PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER), 0)
        << "an update request without a session is dropped";
}

// The router's still push (328) starts pushing for the relay; the first push asks for a still
// frame; the switch to view-only mode (114) ends the pushes.
TEST_F(PresenterPushTest, AStillPushStartsThePushesAndTheViewOnlySwitchEndsThem) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    for (const bool bViewOnlyMode : {false, true}) {
        SCOPED_TRACE(bViewOnlyMode ? "view-only mode: 330" : "push for the session: 333");
        ClientBase::m_bViewOnlyMode = bViewOnlyMode;
        ASSERT_TRUE(Present());
        Sent_();
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, GOOD));
        PushRequester& o = m_oPresenter->GetPushRequester();
        EXPECT_TRUE(o.IsRunning());
        EXPECT_EQ(o.GetTargetViewerId(), GOOD);
        ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= 3; }));
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        ASSERT_TRUE(Pass());
        const std::vector<Rebuilt> v = RelayedDeltas(Sent_(), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER);
        ASSERT_FALSE(v.empty()) << "the pushes brought no frame";
        EXPECT_TRUE(v[0].hDeltaType & ScreenUpdateDelta::STILL_FIRST) << "the first push asks for a still";

        ASSERT_TRUE(Router(ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT, 0, bViewOnlyMode ? "ViewOnlyMode=N" : "ViewOnlyMode=Y"));
        EXPECT_FALSE(o.IsRunning()) << "114 stops pushing";
        EXPECT_EQ(ClientBase::m_bViewOnlyMode.load(), !bViewOnlyMode) << "the mode follows the router";
        const int iPushes = o.GetPushCounter();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(o.GetPushCounter(), iPushes);
        m_oPresenter.reset();
    }
}

// A push to a direct viewer (331 from it) becomes its request: the still first, with the push
// counter as the request id the answer echoes.
TEST_F(PresenterPushTest, APushForADirectViewerIsAnsweredAsItsOwnRequest) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    m_oPresenter->AddViewer(VIEWER, 0, 0, true);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    Sent_();
    ASSERT_TRUE(Router(ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, VIEWER));
    PushRequester& o = m_oPresenter->GetPushRequester();
    EXPECT_EQ(o.GetTargetViewerId(), VIEWER);
    ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= 1; }));
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    ASSERT_TRUE(Pass());
    const std::vector<Sent> v = Sent_();
    ASSERT_GE(Count(v, PRESENTER_SCREEN_PACKET_VIEWER), 1);
    bool bHeader = false;
    for (const Sent& s : v)
        if (s.iCommand == PRESENTER_SCREEN_PACKET_VIEWER && s.iTo == VIEWER && !s.sExtra.empty()) {
            EXPECT_EQ(s.sExtra.rfind("RequestId=", 0), 0u) << s.sExtra;
            bHeader = true;
        }
    EXPECT_TRUE(bHeader) << "no frame answered the push";
}

// Delay reports above the limit: the eleventh step sends 336 once and stops the pushes; later
// reports change nothing.
TEST_F(PresenterPushTest, LateDelayReportsMoveTheMeetingToTheSlowConnectionOnce) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, GOOD));
    PushRequester& o = m_oPresenter->GetPushRequester();
    ASSERT_TRUE(o.IsRunning());
    Sent_();
    const std::string sLate = "delay=" + std::to_string(ClientBase::m_iMaxPushViewerDelay.load() + 1000);
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, GOOD, sLate));
    EXPECT_EQ(o.GetViewerDelaySteps(), 10);
    EXPECT_TRUE(WaitFor([&] { return o.GetRequestInterval() > PushRequester::MIN_REQUEST_INTERVAL; }))
        << "late reports slow the pushes down";
    EXPECT_EQ(Count(Sent_(), PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT), 0) << "ten steps are not too many";
    EXPECT_TRUE(o.IsRunning());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, GOOD, sLate));
    const std::vector<Sent> v = Sent_();
    ASSERT_EQ(Count(v, PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT), 1);
    for (const Sent& s : v) {
        if (s.iCommand == PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT) {
            EXPECT_TRUE(s.iTo == 0 && s.sExtra.empty() && s.sData.empty());
        }
    }
    EXPECT_FALSE(o.IsRunning());
    EXPECT_EQ(m_oPresenter->GetPushRelay().GetSlowConnectionSwitches(), 1);

    // A new still push starts afresh: the count begins again at one.
    ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, GOOD));
    EXPECT_EQ(o.GetViewerDelaySteps(), 1);
    ASSERT_TRUE(Router(ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, GOOD, "delay=0"));
    EXPECT_EQ(Count(Sent_(), PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT), 0);
}

// A tick and, behind it in the same batch, the next push or the viewer's own request: the
// batch's one pass runs after both, so a change goes out at once instead of a tick later.
TEST_F(PresenterPushTest, AnAskQueuedBehindATickIsAnsweredByThatBatchsPass) {
    struct Row {
        const char* sWhat;
        bool bPush;
    };
    const Row aRows[] = {
        {"the pacing thread's push", true},
        {"the viewer's own request", false},
    };
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    MeetingPacket::m_pQueueOutboundPacket = &CaptureAtGate;
    struct OpenAtEnd {
        ~OpenAtEnd() { g_uGate.Open(); }
    } uOpenAtEnd;
    unsigned long uColour = 0x30A050;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ASSERT_TRUE(Present());
        m_oPresenter->AddViewer(VIEWER, 0, 0, true);
        int iCounter = 0;
        const auto Ask = [&](bool bStill) {
            if (r.bPush) {
                m_oPresenter->QueuePush({PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER, VIEWER, iCounter++, bStill});
                return;
            }
            const std::vector<uint8_t> vZero = {0};
            for (const auto& e : InteractiveElement::Cut(
                     bStill ? ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER
                            : ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER,
                     vZero.data(), vZero.size()))
                m_oPresenter->PushMeetingPacket(Packet(VIEWER_SCREEN_PACKET_PRESENTER, VIEWER, e), VIEWER);
        };
        const auto Change = [&](int x) {
            m_pDesktop->AddWindow(x, 10, 20, 20, uColour += 0x102030);
            XSync(m_pDesktop->Get(), False);
        };
        Ask(true);
        ASSERT_TRUE(Pass());
        ASSERT_EQ(FramesTo(Sent_(), VIEWER), 1) << "the first still";

        // A change is answered, and the thread is held inside that answer's send...
        Change(10);
        g_uGate.Arm();
        Ask(false);
        m_oPresenter->QueueScreenPass();
        ASSERT_TRUE(g_uGate.WaitUntilHolding());
        // ...while the screen changes again and a tick, then the next ask, queue up together.
        Change(50);
        m_oPresenter->QueueScreenPass();
        Ask(false);
        g_uGate.Open();
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle(outcome_wait::kHangBoundMs));
        EXPECT_EQ(FramesTo(Sent_(), VIEWER), 2) << "the second change left with the batch's pass";
        m_oPresenter.reset();
    }
}

// A push that meets a congested socket or a late viewer is dropped and counted.
TEST_F(PresenterPushTest, PushesMeetingACongestedSocketOrALateViewerAreDropped) {
    struct Row {
        const char* sWhat;
        int iQueued;
        int iDelay;
        bool bServed;
    };
    const Row aRows[] = {
        {"calm", 0, 0, true},
        {"congested socket", 1000, 0, false},
        {"late viewer", 0, 1000, false},
    };
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ASSERT_TRUE(Present());
        // The delay reaches the presenter through a report while pushing runs; the pushes
        // themselves are queued here on the requester's behalf.
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, GOOD));
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, GOOD, "delay=" + std::to_string(r.iDelay)));
        ASSERT_TRUE(Router(ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT, 0));
        Sent_();
        SocketManager::m_iOutboundQueueSize = r.iQueued;
        const int iDroppedBefore = m_oPresenter->GetPushRelay().GetDroppedPushes();
        m_oPresenter->QueuePush({PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER, GOOD, 0, true});
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        ASSERT_TRUE(Pass());
        SocketManager::m_iOutboundQueueSize = 0;
        EXPECT_EQ(RelayedDeltas(Sent_(), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER).empty(), !r.bServed);
        EXPECT_EQ(m_oPresenter->GetPushRelay().GetDroppedPushes() - iDroppedBefore, r.bServed ? 0 : 1);
        m_oPresenter.reset();
    }
}

// The status watchdog counts only while the screen is shown: 61 silent seconds end a push
// requester of a shown screen and not one of a hidden screen.
TEST_F(PresenterPushTest, TheStatusWatchdogRunsOnlyWhileTheScreenIsShown) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    for (const bool bShown : {true, false}) {
        SCOPED_TRACE(bShown ? "shown" : "hidden");
        ClientState::m_lSecondsClock = START_SECOND;
        ASSERT_TRUE(Present());
        m_oPresenter->ShowViewer(bShown);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        ASSERT_TRUE(Router(ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, GOOD));
        PushRequester& o = m_oPresenter->GetPushRequester();
        ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= 1; }));
        ClientState::m_lSecondsClock = START_SECOND + PushRequester::STATUS_TIMEOUT_SECONDS + 1;
        EXPECT_EQ(WaitFor([&] { return !o.IsRunning(); }, 2000), bShown);
        m_oPresenter.reset();
    }
    ClientState::m_lSecondsClock = START_SECOND;
}

// A record of many pointer positions is longer than a packet: its pieces, counted on their
// own, rebuild it with the positions relative to the shared area.
TEST(PresenterCursorPushTest, ALongCursorPushingRecordTravelsInPiecesThatRebuildIt) {
    OutboundPacketQueue uQueue;
    g_pCaptured = &uQueue;
    MeetingPacket::m_pQueueOutboundPacket = &Capture;
    ClientBase::m_iUserId = PRESENTER;
    std::map<int, std::unique_ptr<ViewerSession>> mSessions;
    std::atomic<bool> bShowing{true};
    PushRequester oRequester([](const PushRequester::Request&) {}, bShowing);
    PresenterPushRelay oRelay(mSessions, oRequester);
    CursorState uCursor;
    uCursor.m_bHotSpotX = 3;
    uCursor.m_bHotSpotY = 4;
    const RECT rcViewport{100, 50, 900, 650};
    std::vector<POINT> vPoints;
    for (int i = 0; i < 3000; ++i)
        vPoints.push_back(POINT{100 + i % 800, 50 + i % 600});

    EXPECT_EQ(oRelay.SendCursorPositions(nullptr, rcViewport, vPoints), 0) << "no cursor, no record";
    EXPECT_EQ(oRelay.SendCursorPositions(&uCursor, rcViewport, {}), 0) << "no points, no record";
    const size_t iRecord = SharingWire::MIN_CURSOR_PUSH_SIZE + vPoints.size() * SharingWire::CURSOR_POSITION_SIZE;
    const int iPieces = int((iRecord + InteractiveElement::MaxPieceSize() - 1) / InteractiveElement::MaxPieceSize());
    ASSERT_GT(iPieces, 1);
    EXPECT_EQ(oRelay.SendCursorPositions(&uCursor, rcViewport, vPoints), iPieces);
    const std::vector<Sent> v = TakeSent(uQueue);
    ASSERT_EQ(int(v.size()), iPieces);
    std::string sRecord;
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].iCommand, PRESENTER_CURSOR_PUSHING_ROUTER);
        EXPECT_EQ(v[i].iTo, 0);
        EXPECT_EQ(v[i].iSequence, int(i + 1)) << "the records' own counter";
        sRecord += v[i].sData;
    }
    SharingWire::CursorPushRecord u;
    ASSERT_TRUE(SharingWire::ParseCursorPush(reinterpret_cast<const uint8_t*>(sRecord.data()), sRecord.size(), u));
    EXPECT_EQ(u.m_bHotSpotX, 3);
    EXPECT_EQ(u.m_bHotSpotY, 4);
    ASSERT_EQ(u.m_vPositions.size(), vPoints.size());
    for (size_t i = 0; i < vPoints.size(); i += 997) {
        EXPECT_EQ(u.m_vPositions[i].m_hX, vPoints[i].x - rcViewport.left);
        EXPECT_EQ(u.m_vPositions[i].m_hY, vPoints[i].y - rcViewport.top);
    }
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    g_pCaptured = nullptr;
}

// The entry point for cursor pushing: a pointer position goes to the router as a record
// relative to the shared area, once the presenter knows its cursor.
TEST_F(PresenterPushTest, APointerPositionItemGoesToTheRouterAsACursorPushingRecord) {
    if (!StartServer())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    ASSERT_TRUE(WaitFor([&] { return Pass() && m_oPresenter->GetCursorRecord() != nullptr; }));
    Sent_();
    m_oPresenter->QueueCursorPosition(37, 25);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    std::vector<Sent> v;
    for (const Sent& u : Sent_())
        if (u.iCommand == PRESENTER_CURSOR_PUSHING_ROUTER)
            v.push_back(u);
    ASSERT_EQ(v.size(), 1u);
    SharingWire::CursorPushRecord u;
    ASSERT_TRUE(SharingWire::ParseCursorPush(reinterpret_cast<const uint8_t*>(v[0].sData.data()), v[0].sData.size(), u));
    ASSERT_EQ(u.m_vPositions.size(), 1u);
    EXPECT_EQ(u.m_vPositions[0].m_hX, 37);  // the whole screen is shared
    EXPECT_EQ(u.m_vPositions[0].m_hY, 25);
}

// The relay serves members who may have nothing yet: a still request empties their cache with
// the still frame, and drops what was left of an unfinished frame (its cache slots may never
// have reached the members); an incremental request gets that rest at once.
TEST(PresenterRelayRequestTest, AStillRequestStartsTheCacheAfreshAndDropsAnUnfinishedFrame) {
    struct Row {
        const char* sWhat;
        std::string sRequest;
        bool bUnfinished;
        bool bAnsweredAtOnce;
        bool bCacheRefresh;
    };
    const Row aRows[] = {
        {"incremental: the rest goes at once", "RequestedStill=0\rCurrentDeltaId=3", true, true, false},
        {"still: the rest is dropped", "RequestedStill=1\rCurrentDeltaId=3", true, false, true},
        {"still with nothing left: the cache starts afresh all the same", "RequestedStill=1\rCurrentDeltaId=3",
         false, false, true},
        {"incremental with nothing left: waits for the pass", "RequestedStill=0\rCurrentDeltaId=3", false, false,
         false},
    };
    OutboundPacketQueue uQueue;
    g_pCaptured = &uQueue;
    MeetingPacket::m_pQueueOutboundPacket = &Capture;
    ClientBase::m_iUserId = PRESENTER;
    ClientBase::m_iMaxCachedImage = 1024;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        TileSessionHost oHost;
        std::map<int, std::unique_ptr<ViewerSession>> mSessions;
        auto o = std::make_unique<ViewerSession>(&oHost, GOOD, ViewerSession::VIEW_ONLY_VIEWER);
        ViewerSession& s = *o;
        mSessions[GOOD] = std::move(o);
        std::atomic<bool> bShowing{true};
        PushRequester oRequester([](const PushRequester::Request&) {}, bShowing);
        PresenterPushRelay oRelay(mSessions, oRequester);

        // A still frame leaves the changes beside it for the next frame.
        s.AddChangedRegion(MyRegion(RECT{10, 20, 30, 40}));
        ViewerSessionTestPeer(s).m_bRequestedStill() = true;
        s.RequestUpdate();
        ASSERT_TRUE(s.ResponseUpdateRequest());
        ASSERT_EQ(s.HeldItemCount(), 1u);
        if (!r.bUnfinished) {
            s.RequestUpdate();
            ASSERT_TRUE(s.ResponseUpdateRequest());
            ASSERT_EQ(s.HeldItemCount() + s.PendingItemCount(), 0u);
        }
        s.ForgetRequest();
        TakeSent(uQueue);

        ASSERT_TRUE(oRelay.ApplyViewOnlyRequest(PresenterPushRelay::ParseViewOnlyRequest(r.sRequest), RECT{0, 0, 320, 240},
                                                "ROUTER_VOVIEWER_REQUEST_PRESENTER"));
        EXPECT_EQ(ViewerSessionTestPeer(s).m_iCurrentDeltaId(), 3);
        EXPECT_EQ(s.HeldItemCount() + s.PendingItemCount(), 0u);
        EXPECT_EQ(Count(TakeSent(uQueue), PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER) > 0, r.bAnsweredAtOnce);
        EXPECT_EQ(ViewerSessionTestPeer(s).m_bNeedRefreshCache(), r.bCacheRefresh);
        EXPECT_EQ(s.IsUpdateRequested(), !r.bAnsweredAtOnce) << "the rest waits for the next pass";
    }
    ClientBase::m_iMaxCachedImage = 0;
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    g_pCaptured = nullptr;
}

}  // namespace
