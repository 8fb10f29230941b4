/*
 * Drives a whole viewer, from the presenter's packets to the window and to the packets it sends
 * back. Push() hands a packet to the ViewerProcessor, whose own thread joins the pieces, updates
 * the kernel and asks for the next frame. Results are read from OutboundCapture, from
 * TestViewerSink and from the controller's queue. Because the work runs on another thread, a test
 * has to wait with Idle(), directly or through Sent(), before it looks at a result. The modes are
 * client-wide values, which SetUp() puts into request mode and a test may change.
 */
#include "sharing/viewer/ViewerProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "client/ClientState.h"
#include "facade/FacadeSettings.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingFrameSink.h"
#include "facade/streaming/StreamingEvent.h"
#include "gui/TCPPacket.h"
#include "sharing/ViewerTestSupport.h"
#include "support/DeferredDeletion.h"
#include "support/InboundQueue.h"
#include "support/Participant.h"
#include "tools/TestPattern.h"
#include "support/Utility.h"

namespace {

using namespace viewertest;
using U = ScreenUpdateItem;

// The two ids differ, so a swap of sender and receiver shows in the checks.
constexpr uint16_t PRESENTER = 2;
constexpr uint16_t ME = 1;

std::string SetupText(int sw, int sh, int vw, int vh) {
    return SharingWire::PresenterSetupText(24, sw, sh, vw, vh, 0, false);
}

// One element's command and text from a packet the viewer sent (command 49).
struct Element {
    uint16_t hCommand = 0;
    std::string sData;
};
// The first two bytes are the command, high byte first, and the text starts at byte 6. A packet
// shorter than 6 bytes gives command 0 and no text.
Element ElementOf(const W2Packet& p) {
    Element e;
    if (p.sData.size() >= 6) {
        e.hCommand = uint16_t(uint8_t(p.sData[0]) << 8 | uint8_t(p.sData[1]));
        e.sData = p.sData.substr(6);
    }
    return e;
}
// Cuts at the first NUL. Without one, find() returns npos and substr() keeps the whole string.
std::string TextOf(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

class ViewerProcessorTest : public testing::Test {
protected:
    // Several tests call TearDown() and SetUp() by hand to give each row a fresh viewer. The
    // values are set before the viewer is made; m_iMaxCachedImage at 8 gives its cache the slots 0
    // to 7.
    void SetUp() override {
        ClientBase::m_bInGoodConnection = false;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_iUserId = ME;
        ClientBase::m_iSocketIndex = 0;
        ClientBase::m_hConnectionState = 2;
        ClientBase::m_iMaxCachedImage = 8;
        ClientBase::m_iTraceLevel = 0;
        ClientBase::m_iCameraDisplayFormat = 1;
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = false;
        ViewerProcessor::m_bPresenterScreenBlanked = false;
        g_lCurrentTime = 100000;
        // Packets meant for the controller, such as a disconnect, land in this queue.
        ClientState::m_oInboundQueue = &m_oControllerQueue;
        TestViewerSink::Install();
        m_oViewer = std::make_unique<ViewerProcessor>();
    }
    void TearDown() override {
        // The viewer goes first, because its thread may still use the sink and the controller
        // queue that are taken away next.
        m_oViewer.reset();
        TestViewerSink::Uninstall();
        ClientState::m_oInboundQueue = nullptr;
        // The client-wide values go back to their start values for whatever runs next.
        ClientBase::m_bInGoodConnection = true;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_iMaxCachedImage = 0;
        ClientBase::m_iCameraDisplayFormat = 0;
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = false;
        ViewerProcessor::m_bPresenterScreenBlanked = false;
    }

    void Start() { ASSERT_TRUE(m_oViewer->Start()); }
    // An ASSERT in a helper returns from the helper alone. If a wait fails, the calling test is
    // marked as failed but runs on.
    void Idle() {
        ASSERT_TRUE(m_oViewer->WaitUntilCallsApplied());
        ASSERT_TRUE(m_oViewer->WaitUntilIdle());
    }
    void Push(OwnedMeetingPacket o) { m_oViewer->PushMeetingPacket(std::move(o), PRESENTER); }
    void PushAll(std::vector<OwnedMeetingPacket> v) {
        for (auto& o : v)
            Push(std::move(o));
    }
    // Starts operating for the presenter and sets up a screen; what that sent is cleared.
    void Operate(int sw = 64, int sh = 48, int vw = 64, int vh = 48) {
        // The first request that the set-up brings about is still in the capture on return, so a
        // test takes it with Requests() or Sent() before it counts its own.
        Start();
        m_oViewer->StartToOperate(true, PRESENTER);
        PushAll(ScreenPackets(PRESENTER_SETUP_VIEWER, SharingWire::TextWithNul(SetupText(sw, sh, vw, vh))));
        Idle();
    }
    // Taking also clears, so each call returns what was sent since the last one, and a call whose
    // result is ignored serves to discard.
    std::vector<W2Packet> Sent() {
        Idle();
        std::vector<W2Packet> v = OutboundCapture::Taken();
        OutboundCapture::Clear();
        return v;
    }
    // Elements travel inside command 49, so for those the element's own number is listed; other
    // packets are listed by their command.
    std::vector<uint16_t> SentCommands() {
        std::vector<uint16_t> v;
        for (const W2Packet& p : Sent())
            v.push_back(p.hCommand == 49 ? ElementOf(p).hCommand : p.hCommand);
        return v;
    }
    // Taking the list empties the queue, so each call counts from the last one on and drops
    // packets of other kinds with it.
    int Disconnects() {
        int n = 0;
        if (auto oList = m_oControllerQueue.TakeAll())
            for (auto& o : *oList)
                n += o->m_iPacketType == TCPPacket::DISCONNECT_PACKET;
        return n;
    }
    // The request texts of the update requests sent since the last look.
    std::vector<std::string> Requests() {
        // Built on Sent(), so packets that are not update requests are thrown away here as well.
        // Requests that go through the router are command 108 and get a prefix to tell them from
        // the elements 2003 and 2004.
        std::vector<std::string> v;
        for (const W2Packet& p : Sent()) {
            if (p.hCommand == 49 && (ElementOf(p).hCommand == 2003 || ElementOf(p).hCommand == 2004))
                v.push_back(TextOf(p.sExtra));
            if (p.hCommand == 108)
                v.push_back("108:" + TextOf(p.sExtra));
        }
        return v;
    }

    // Members are destroyed from the last to the first, so the viewer, declared last, is gone
    // before the capture and the queue.
    OutboundCapture m_uCapture;
    TCPPacketQueue m_oControllerQueue;
    std::unique_ptr<ViewerProcessor> m_oViewer;
};

TEST_F(ViewerProcessorTest, TheFirstRequestAfterASetUpDependsOnTheMeeting) {
    // Nothing has been received yet, hence the still request and -1 for both the delta id and the
    // frame id. Request ids start at 1.
    const std::string sFirst = "RequestedStill=1\rCurrentDeltaId=-1\rRequestedStillByBrowserAgent=0\rRequestId=1\rFrameId=-1";
    struct Row {
        const char* sWhat;
        bool bPush;
        int iMeetingType;
        bool bViewOnly;
        std::vector<uint16_t> vSent;  // element numbers for command 49, else the command
    };
    // The set-up answer 2005 comes first in each row. What follows depends on the mode: element
    // 2004 to the presenter, command 108 for the router, or 219 in push mode.
    const Row aRows[] = {
        {"request mode: the setup answer, then a full request", false, 0, false, {2005, 2004}},
        {"meeting type 3 asks through the router", false, 3, false, {2005, 108}},
        {"view-only mode asks through the router", false, 0, true, {2005, 108}},
        {"push mode asks for nothing but the first update", true, 0, false, {2005, 219}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        TearDown();
        SetUp();
        // Set after SetUp(), which would overwrite them, and before Start(), so they hold from the
        // viewer's first packet on.
        ClientBase::m_bInGoodConnection = r.bPush;
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_bViewOnlyMode = r.bViewOnly;
        Start();
        m_oViewer->StartToOperate(true, PRESENTER);
        PushAll(ScreenPackets(PRESENTER_SETUP_VIEWER, SharingWire::TextWithNul(SetupText(64, 48, 64, 48))));
        std::vector<W2Packet> v = Sent();
        std::vector<uint16_t> vCommands;
        for (const W2Packet& p : v) {
            vCommands.push_back(p.hCommand == 49 ? ElementOf(p).hCommand : p.hCommand);
            if (p.hCommand == 49 || p.hCommand == 108) {
                EXPECT_EQ(p.hTo, PRESENTER);
                EXPECT_EQ(p.hFrom, ME);
            }
            // The 219 is addressed to user 0, while the elements and the 108 name the presenter.
            if (p.hCommand == 219) {
                EXPECT_EQ(p.hTo, 0);
            }
            if (p.hCommand == 108 || (p.hCommand == 49 && ElementOf(p).hCommand == 2004)) {
                EXPECT_EQ(TextOf(p.sExtra), sFirst);
            }
            if (p.hCommand == 49 && ElementOf(p).hCommand == 2005) {
                EXPECT_EQ(TextOf(ElementOf(p).sData), "MachineType=0");
            }
        }
        EXPECT_EQ(vCommands, r.vSent);
        EXPECT_EQ(TestViewerSink::s_iCreated.load(), 1);
    }
}

TEST_F(ViewerProcessorTest, EachCompleteDeltaAsksForTheNextBeforeItsFrameIsDrawn) {
    Operate();
    ASSERT_EQ(Requests().size(), 1u);
    // An incremental frame in one delta answering request 1.
    const Bytes vTile = PngTile(8, 8, 0xFF0000FF);
    // After the items come the flags, delta id 7 and frame id 3; the final 1 is the request being
    // answered. The next request repeats the 7 and the 3 and counts on to RequestId 2.
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER,
                          Delta({{8, 8, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, vTile}}, 0x28, 7, 3), 1));
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              "RequestedStill=0\rCurrentDeltaId=7\rRequestedStillByBrowserAgent=0\rRequestId=2\rFrameId=3"}));
    auto vRecords = TestViewerSink::Records();
    ASSERT_FALSE(vRecords.empty());
    EXPECT_EQ(vRecords.back().iMessage, ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE);
    EXPECT_EQ(vRecords.back().wParam, 0) << "not a key frame";
    // The tile is in the window's buffer.
    const ScreenBuffer* pFront = m_oViewer->Kernel().GetFrontBuffer();
    ASSERT_NE(pFront, nullptr);
    uint32_t u = 0;
    // Pixel 10, 10 lies inside the tile, which covers 8 to 15 both ways. The check below masks the
    // alpha byte out.
    std::memcpy(&u, pFront->m_pBits + 10 * pFront->m_hBytesPerLine + 10 * 4, 4);
    EXPECT_EQ(u & 0xFFFFFF, 0x0000FFu);

    // A still frame in three sub-deltas: a request after each, the items together at the end.
    const Bytes vA = Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, vTile}}, 0x01, 8, 4);
    const Bytes vB = Delta({{8, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, vTile}}, 0x02, 9, 4);
    const Bytes vC = Delta({{16, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, vTile}}, 0x04, 10, 4);
    const size_t iPostsBefore = TestViewerSink::Records().size();
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, vA, 2));
    // Requests() waits for the viewer, so the look at the records further down does not come too
    // early. The answers 2, 3 and 4 lead to the requests 3, 4 and 5.
    EXPECT_EQ(Requests().size(), 1u);
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, vB, 3));
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(TestViewerSink::Records().size(), iPostsBefore) << "nothing drawn before the last sub-delta";
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, vC, 4));
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              "RequestedStill=0\rCurrentDeltaId=10\rRequestedStillByBrowserAgent=0\rRequestId=5\rFrameId=4"}));
    vRecords = TestViewerSink::Records();
    ASSERT_EQ(vRecords.size(), iPostsBefore + 1);
    EXPECT_EQ(vRecords.back().iItems, 3u);
    EXPECT_EQ(vRecords.back().wParam, 1) << "a key frame";
}

TEST_F(ViewerProcessorTest, AnAnswerThatNeverCameStopsRequestsUntilTheWatchdog) {
    Operate();
    ASSERT_EQ(Requests().size(), 1u);
    // Request 1 is outstanding; an answer for another request leaves the ids apart.
    Push(Packet(111, "RequestId=0",
                Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, PngTile(8, 8, 0xFF00FF00)}})));
    // The next request goes out when the answer's id matches the outstanding one. Here 0 does not
    // match 1, so the viewer stays quiet.
    EXPECT_TRUE(Requests().empty());
    struct Row {
        const char* sWhat;
        int64_t iSeconds;  // since the last presenter data
        bool bPaused;
        int16_t hConnection;
        size_t iRequests;
    };
    // Each row sets the clock from this start, so the seconds do not add up from row to row.
    const int64_t t0 = g_lCurrentTime.load();
    // The limit is 15 seconds since the presenter's last data: nothing at 14, a request at 15. A
    // repeated request does not restart the count, so the beat at 16 asks again.
    for (const Row& r : {Row{"14 seconds", 14, false, 2, 0}, Row{"15 seconds", 15, false, 2, 1},
                         Row{"and again on the next beat", 16, false, 2, 1}, Row{"paused", 30, true, 2, 0},
                         Row{"not connected", 30, false, 3, 0}}) {
        SCOPED_TRACE(r.sWhat);
        // The pause and the connection state must be in place before the beat, since either one
        // keeps the watchdog quiet even at 30 seconds.
        if (r.bPaused)
            m_oViewer->ChangeSharingState(0);
        ClientBase::m_hConnectionState = r.hConnection;
        g_lCurrentTime = t0 + r.iSeconds;
        m_oViewer->HeartBeat();
        EXPECT_EQ(Requests().size(), r.iRequests);
        // Resuming may itself send a request. It is thrown away below, so the next row counts from
        // zero.
        if (r.bPaused)
            m_oViewer->ChangeSharingState(1);
        ClientBase::m_hConnectionState = 2;
        (void)Requests();
    }
}

TEST_F(ViewerProcessorTest, APausedViewerHoldsItsRequestBackUntilResumed) {
    Operate();
    ASSERT_EQ(Requests().size(), 1u);
    m_oViewer->ChangeSharingState(0);
    // This answers request 1 and would bring the next request at once. The pause holds that
    // request back but does not lose it.
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER,
                          Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, PngTile(8, 8, 0xFF00FF00)}}), 1));
    EXPECT_TRUE(Requests().empty()) << "held back while paused";
    m_oViewer->ChangeSharingState(1);
    EXPECT_EQ(Requests().size(), 1u) << "sent on resume";
    // In push mode the router hears of the pause at once.
    ClientBase::m_bInGoodConnection = true;
    // Holding requests back pauses a viewer in request mode. In push mode frames come unasked, so
    // the pause has to be sent out, as command 221.
    m_oViewer->ChangeSharingState(0);
    auto v = Sent();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 221);
    EXPECT_EQ(v[0].sExtra, Extra("Paused=Y"));
}

TEST_F(ViewerProcessorTest, MoreThanSixtyItemsInOneBatchLeavePushMode) {
    // 60 items are still allowed and 61 are too many, so the two runs sit on either side of the
    // limit.
    for (int iItems : {60, 61}) {
        SCOPED_TRACE(iItems);
        TearDown();
        SetUp();
        ClientBase::m_bInGoodConnection = true;
        // Queued before the thread runs: its first batch holds them all.
        for (int i = 0; i < iItems; ++i)
            m_oViewer->HeartBeat();
        Start();
        auto v = Sent();
        if (iItems == 60) {
            EXPECT_TRUE(v.empty());
            EXPECT_TRUE(ClientBase::m_bInGoodConnection.load());
            continue;
        }
        // The order counts: 309 to user 0 comes first, then a full still request with which the
        // viewer goes on in request mode.
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].hCommand, 309);
        EXPECT_EQ(v[0].hTo, 0);
        EXPECT_EQ(ElementOf(v[1]).hCommand, 2004);
        EXPECT_EQ(TextOf(v[1].sExtra),
                  "RequestedStill=1\rCurrentDeltaId=-1\rRequestedStillByBrowserAgent=0\rRequestId=1\rFrameId=-1");
        EXPECT_FALSE(ClientBase::m_bInGoodConnection.load());
        // The size of the batch that passed the limit can still be read here afterwards.
        EXPECT_EQ(ViewerProcessor::m_iViewerInboundQueueSize.load(), 61);
    }
}

TEST_F(ViewerProcessorTest, FaultsInThePresentersDataCloseTheViewerCleanly) {
    const Bytes vGood = Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF, PngTile(8, 8, 0xFF00FF00)}});
    // Changes the announced total alone, in bytes 6 to 9 with the high byte first, so it no longer
    // agrees with the item behind it.
    auto WithTotal = [&](uint32_t lTotal) {
        Bytes v = vGood;
        v[6] = uint8_t(lTotal >> 24), v[7] = uint8_t(lTotal >> 16), v[8] = uint8_t(lTotal >> 8), v[9] = uint8_t(lTotal);
        return v;
    };
    auto Element = [](uint16_t hCommand, const Bytes& v) { return ScreenPackets(hCommand, v); };
    auto Text = [](const std::string& s) { return SharingWire::TextWithNul(s); };
    struct Row {
        const char* sWhat;
        std::vector<OwnedMeetingPacket> vPackets;
        bool bCloses;
    };
    std::vector<Row> vRows;
    auto Add = [&](const char* s, std::vector<OwnedMeetingPacket> v, bool b) {
        vRows.push_back(Row{s, std::move(v), b});
    };
    Add("a delta total above the cap", Element(2203, WithTotal(SharingWire::DEFAULT_MAX_DELTA_SIZE + 1)), true);
    // One item needs at least 18 + 16 = 34 bytes, so a total of 33 is one short.
    Add("a delta total below its item headers", Element(2203, WithTotal(18 + 15)), true);
    Add("a first piece of 10 bytes", Element(2203, Bytes(vGood.begin(), vGood.begin() + 10)), true);
    Add("bytes past the delta's total", Element(2203, WithTotal(uint32_t(vGood.size() - 3))), true);
    Add("an empty image element", Element(2203, {}), true);
    Add("an empty cursor element", Element(2201, {}), true);
    Add("an empty clipboard element", Element(2204, {}), true);
    Add("an empty resolution element", Element(2206, {}), true);
    Add("a set-up 20,000 wide", Element(2207, Text(SetupText(20000, 100, 20000, 100))), true);
    Add("a set-up without a viewport height", Element(2207, Text("ScreenWidth=64\rScreenHeight=48\rViewportWidth=64")), true);
    Add("a viewport beyond the screen", Element(2207, Text(SetupText(64, 48, 65, 48))), true);
    // This row's packets are filled in below through vRows[11], so a row added or removed above it
    // shifts that index.
    Add("a continuation with no delta open", {}, false);
    // Slot 5 has not been filled in this viewer. The tile then has no bytes to draw, but that is
    // no reason to close.
    Add("a cache hit on an empty slot",
        Element(2203, Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 5, {}}})), false);
    // SetUp() gives the cache 8 slots, so index 8 is the first past the end. The image is not
    // kept, and the viewer stays open.
    Add("a cache index equal to the slot count",
        Element(2203, Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 8, PngTile(8, 8, 0xFF00FF00)}})), false);
    // The continuation row: a piece of 21 without the delta-header mark.
    vRows[11].vPackets.emplace_back(
        MakeReceivedPacket(21, PRESENTER, ME, "", Str(InteractiveElement::Cut(2203, vGood.data() + 20, 30)[0])));

    for (Row& uRow : vRows) {
        SCOPED_TRACE(uRow.sWhat);
        // A viewer closed by one row would ignore the packets of the next, so each row starts with
        // a new one whose screen is already set up.
        TearDown();
        SetUp();
        Operate();
        (void)Sent();
        PushAll(std::move(uRow.vPackets));
        Idle();
        EXPECT_EQ(m_oViewer->IsClosed(), uRow.bCloses);
        // Closing puts one disconnect into the controller's queue; the rows that the viewer
        // tolerates put none.
        EXPECT_EQ(Disconnects(), uRow.bCloses ? 1 : 0);
        // Closed: nothing more is handled until the next start of operation.
        PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, vGood, 1));
        Idle();
        // A good delta neither reopens a closed viewer nor closes an open one.
        EXPECT_EQ(m_oViewer->IsClosed(), uRow.bCloses);
        // Starting to operate is what ends the closed state, even for the same presenter.
        m_oViewer->StartToOperate(true, PRESENTER);
        Idle();
        EXPECT_FALSE(m_oViewer->IsClosed());
    }
}

TEST_F(ViewerProcessorTest, ACacheHitOnASlotOfAnotherSizeReachesTheWindowWithoutData) {
    Operate();
    const Bytes vTile = PngTile(8, 8, 0xFF00FF00);
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER,
                          Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 3, vTile}}), 1));
    // The cache survives a change of presenter.
    m_oViewer->StartToOperate(false, -1);
    m_oViewer->StartToOperate(true, 5);
    PushAll(ScreenPackets(PRESENTER_SETUP_VIEWER, SharingWire::TextWithNul(SetupText(64, 48, 64, 48))));
    // Both hits name slot 3, which holds an 8 x 8 image from the earlier presenter. The first
    // matches and gets its bytes; the second is 9 wide and gets none.
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER,
                          Delta({{16, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 3, {}},
                                 {24, 0, 9, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 3, {}}}),
                          1));
    Idle();
    auto v = TestViewerSink::Records();
    ASSERT_FALSE(v.empty());
    // The sink shows -1 for an item without data. The second tile thus reaches the window but
    // brings nothing to draw.
    EXPECT_EQ(v.back().vItemLengths, (std::vector<int>{int(vTile.size()), -1}));
    EXPECT_FALSE(m_oViewer->IsClosed());
}

TEST_F(ViewerProcessorTest, CursorRecordsAreJoinedAndPositionsBeforeAShapeShowNothing) {
    Operate();
    // In this test type 3 brings a shape with its pixels, and type 4 is a position alone.
    auto Cursor = [](int16_t x, int16_t y, int iType, size_t iPixels) {
        CursorState u;
        u.m_hX = x, u.m_hY = y, u.m_bWidth = 16, u.m_bHeight = 16, u.m_iType = iType;
        u.m_sData.assign(iPixels, 0x33);
        return SharingWire::EncodeCursor(u, true);
    };
    // Counts over the whole record list, so the expected number grows through the test: 0, 1, 2
    // and then 5.
    auto Cursors = [] {
        int n = 0;
        for (const auto& r : TestViewerSink::Records())
            n += r.iMessage == ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
        return n;
    };
    PushAll(ScreenPackets(PRESENTER_CHANGE_CURSOR_VIEWER, Cursor(3, 4, 4, 0)));
    Idle();
    EXPECT_EQ(Cursors(), 0) << "a position before any shape";
    // A shape in two pieces reaches the window once, after the second.
    const Bytes vShape = Cursor(5, 6, 3, 300);
    Push(Packet(21, "", InteractiveElement::Cut(2201, vShape.data(), 100, 0)[0]));
    Idle();
    EXPECT_EQ(Cursors(), 0);
    Push(Packet(21, "", InteractiveElement::Cut(2201, vShape.data() + 100, vShape.size() - 100, 0)[0]));
    Idle();
    EXPECT_EQ(Cursors(), 1);
    PushAll(ScreenPackets(PRESENTER_CHANGE_CURSOR_VIEWER, Cursor(9, 10, 4, 0)));
    Idle();
    ASSERT_EQ(Cursors(), 2);
    EXPECT_EQ(TestViewerSink::Records().back().wParam, 1) << "position only";
    EXPECT_EQ(TestViewerSink::Records().back().iCursorX, 9);
    // Pushed positions: three entries move the pointer three times, none move it not at all.
    SharingWire::CursorPushRecord uPush;
    uPush.m_vPositions = {{1, 1}, {2, 2}, {3, 3}};
    Push(Packet(134, "", SharingWire::EncodeCursorPush(uPush)));
    uPush.m_vPositions.clear();
    Push(Packet(134, "", SharingWire::EncodeCursorPush(uPush)));
    Idle();
    // The 2 from before, 3 for the pushed positions and 0 for the empty push. A shape is known by
    // now, so each position reaches the window.
    EXPECT_EQ(Cursors(), 5);
    EXPECT_EQ(TestViewerSink::Records().back().iCursorX, 3);
}

TEST_F(ViewerProcessorTest, AControllingViewerAsksForABlankScreenOncePerOperatingPeriod) {
    // SetUp() turns the blanking off, so both values are set here, before operation starts.
    ClientBase::m_iMeetingType = 1;
    FacadeSettings::m_bAutoStartToBlankPresenterScreen = true;
    Operate();
    (void)Sent();
    // SentCommands() clears what it returns, so this counts the 232 commands since the last look.
    auto Blanks = [&] {
        int n = 0;
        for (uint16_t h : SentCommands())
            n += h == 232;
        return n;
    };
    // The first call in an operating period sends the 232, even with false as its value. The
    // second call, with true, sends none.
    m_oViewer->SetViewerControlAbility(false);
    EXPECT_EQ(Blanks(), 1) << "even when control is taken";
    m_oViewer->SetViewerControlAbility(true);
    EXPECT_EQ(Blanks(), 0);
    // Stopping and starting again begins a new period, which allows one more 232.
    m_oViewer->StartToOperate(false, -1);
    m_oViewer->StartToOperate(true, PRESENTER);
    Idle();
    m_oViewer->SetViewerControlAbility(true);
    EXPECT_EQ(Blanks(), 1) << "a new operating period";
    EXPECT_TRUE(m_oViewer->Kernel().GetViewerControlAbility());
}

TEST_F(ViewerProcessorTest, AStillFrameOfLosslessTilesMirrorsThePresentersScreenExactly) {
    // 64 divides neither side. The columns are 64, 64, 64 and 8 wide and the rows 64 and 56 high,
    // which makes 8 tiles with narrower and lower ones at the edges.
    constexpr int W = 200, H = 120, T = 64;
    Operate(W, H, W, H);
    const TestPattern::Picture vScreen = TestPattern::Slide(W, H, 2);
    // The screen in tiles, sent as a still frame in two sub-deltas cut at 1,000 bytes.
    std::vector<LiveItem> vFirst, vSecond;
    for (int y = 0; y < H; y += T)
        for (int x = 0; x < W; x += T) {
            const int w = std::min(T, W - x), h = std::min(T, H - y);
            std::vector<uint8_t> vTile;
            // A tile's rows are picked out of the picture one by one, because the picture's lines
            // are 200 pixels long and a tile's are at most 64.
            for (int r = 0; r < h; ++r)
                vTile.insert(vTile.end(), vScreen.begin() + (size_t(y + r) * W + x) * 4,
                             vScreen.begin() + (size_t(y + r) * W + x + w) * 4);
            CxImage o;
            uint8_t* p = nullptr;
            int32_t n = 0;
            ASSERT_TRUE(o.CreateFromArray(vTile.data(), uint32_t(w), uint32_t(h), 32, uint32_t(w * 4), false));
            ASSERT_TRUE(o.Encode(p, n, CXIMAGE_FORMAT_PNG));
            LiveItem u{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), U::PNG_IMAGE, U::IMAGE_CACHE_NONE, 0xFFFF,
                       Bytes(p, p + n)};
            // Encode() hands back a buffer that is released with free(), and that must wait until
            // its bytes are copied into the item.
            std::free(p);
            (y == 0 ? vFirst : vSecond).push_back(std::move(u));
        }
    // The upper four tiles go with flag 0x01 and the lower four with 0x04. Both deltas have frame
    // id 0 and make up one picture.
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, Delta(vFirst, 0x01, 1, 0), 1, PRESENTER, 1000));
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, Delta(vSecond, 0x04, 2, 0), 2, PRESENTER, 1000));
    Idle();
    const ScreenBuffer* f = m_oViewer->Kernel().GetFrontBuffer();
    ASSERT_NE(f, nullptr);
    // Three bytes of each pixel are compared, which leaves alpha out. PNG loses nothing, so not
    // one pixel may differ.
    int iDifferent = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            iDifferent += std::memcmp(f->m_pBits + size_t(y) * f->m_hBytesPerLine + size_t(x) * 4,
                                      vScreen.data() + (size_t(y) * W + x) * 4, 3) != 0;
    EXPECT_EQ(iDifferent, 0);
}

TEST_F(ViewerProcessorTest, OnlyTheBroadcastHostHandsItsScreenToTheStreamingClient) {
    struct Row {
        const char* sWhat;
        int iJoinType;
        int iUserType;
        int iElement;
        size_t iEvents;
        bool bStreamInstalled = true;
    };
    // The screen is handed over when the join type is 5, the user is the host, the element is 2008
    // or 2009 and a stream is installed. Each row after the first two takes one of these away.
    const Row aRows[] = {
        {"the host of a broadcast, full request", 5, USER_TYPE_HOST, 2008, 2},
        {"the host of a broadcast, incremental request", 5, USER_TYPE_HOST, 2009, 2},
        {"an attendee of a broadcast", 5, 0, 2008, 0},
        {"the host of another meeting", 1, USER_TYPE_HOST, 2008, 0},
        {"a recorder's request changes nothing", 5, USER_TYPE_HOST, 2007, 0},
        {"no stream installed to take the screen", 5, USER_TYPE_HOST, 2008, 0, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        TearDown();
        SetUp();
        Operate();
        if (r.bStreamInstalled)
            StreamingFrameSink::Install();
        else
            SharedFrameSink::Install(nullptr);
        // Emptied after the set-up and before the request, so the count below covers the request's
        // events alone.
        StreamingClient::EventQueue().Clear();
        ClientBase::m_iJoinMeetingType = r.iJoinType;
        ClientBase::m_iUserType = r.iUserType;
        StreamingClient::m_bRunning = true;
        // An element without data still makes one piece, which is why [0] can be taken here.
        Push(Packet(49, "", InteractiveElement::Cut(uint16_t(r.iElement), nullptr, 0)[0], 3075));
        Idle();
        std::vector<int> vTypes;
        if (auto oList = StreamingClient::EventQueue().TakeAll()) {
            for (auto& o : *oList) {
                vTypes.push_back(o->m_iType);
                if (o->m_iType == STREAMING_EVENT_SHARED_RECT) {
                    ASSERT_NE(o->Rect(), nullptr);
                    // This is the full 64 x 48 screen from Operate(), for the incremental request
                    // as well as for the full one.
                    EXPECT_EQ(std::vector<int>(o->Rect(), o->Rect() + 4), (std::vector<int>{0, 0, 64, 48}));
                }
            }
        }
        EXPECT_EQ(vTypes.size(), r.iEvents);
        // These values are client-wide, so each row puts them back before another row or test can
        // see them.
        StreamingClient::m_bRunning = false;
        ClientBase::m_iJoinMeetingType = 0;
        ClientBase::m_iUserType = 0;
    }
}

TEST_F(ViewerProcessorTest, WindowCommandsReachTheControllerAsThisUsersPacketsToThePresenter) {
    Operate();
    (void)Disconnects();
    // As the window hands it over: the command and its text.
    m_oViewer->QueueWindowPacket(135, "MonitorSelect=2\rHightlight=0", {});
    Idle();
    auto oList = m_oControllerQueue.TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 1u);
    const TCPPacket& uItem = *oList->front();
    EXPECT_EQ(uItem.m_iPacketType, TCPPacket::MEETING_PACKET);
    ASSERT_TRUE(uItem.m_oMeetingPacket);
    const MeetingPacket& p = *uItem.m_oMeetingPacket;
    EXPECT_EQ(p.m_iCommand, 135);
    // The window names neither sender nor receiver. The viewer fills in this user and the
    // presenter it is operating for.
    EXPECT_EQ(p.m_hFromUserId, ME);
    EXPECT_EQ(p.m_hToUserId, PRESENTER);
    ASSERT_NE(p.m_sExtraCommand, nullptr);
    // Read by its stated length and not up to a NUL, so the bytes that Extra() may put around the
    // text are compared too.
    EXPECT_EQ(std::string(p.m_sExtraCommand, p.m_hExtraCommandLength), Extra("MonitorSelect=2\rHightlight=0"));
    EXPECT_EQ(p.m_lDataLength, 0u);
}

TEST_F(ViewerProcessorTest, MutatedPiecesOnEveryPathNeverCrashOrHang) {
    // Fixed seed; AddressSanitizer watches every read and write.
    std::mt19937 uRandom(15122026);
    Operate();
    CursorState uCursor;
    uCursor.m_iType = 3;
    uCursor.m_sData.assign(40, 1);
    ClipboardRecord uClip;
    uClip.m_pData.assign(30, 'a');
    SharingWire::CursorPushRecord uPush;
    uPush.m_vPositions = {{1, 2}, {3, 4}};
    // The first item fills slot 1 and the third reads it, so damage to the one can also change
    // what the other finds.
    const Bytes vDelta = Delta({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, PngTile(8, 8, 0xFF112233)},
                                {2, 2, 4, 4, U::COPY_RECT, U::IMAGE_CACHE_NONE, 0xFFFF, SharingWire::EncodeCopyRect(1, 1)},
                                {8, 8, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}},
                                {5, 5, 4, 4, U::CURSOR_POSITION, U::IMAGE_CACHE_NONE, 0xFFFF, {}}});
    struct Path {
        int iCommand;          // 21 (element) or the packet's command
        uint16_t hElement;
        Bytes vGood;
    };
    // The paths with 21 travel as elements and are cut into pieces; 111 and 134 carry their bytes
    // directly in one packet.
    const Path aPaths[] = {
        {21, PRESENTER_CHANGE_IMAGE_VIEWER, vDelta},
        {21, PRESENTER_CHANGE_CURSOR_VIEWER, SharingWire::EncodeCursor(uCursor, false)},
        {21, PRESENTER_CHANGE_CLIPBOARD_VIEWER, SharingWire::EncodeClipboard(uClip)},
        {21, PRESENTER_CHANGE_RESOLUTION_VIEWER, SharingWire::TextWithNul(SharingWire::ResolutionText(80, 60))},
        {21, PRESENTER_SETUP_VIEWER, SharingWire::TextWithNul(SetupText(64, 48, 32, 24))},
        {111, 0, vDelta},
        {134, 0, SharingWire::EncodeCursorPush(uPush)},
    };
    for (int i = 0; i < 1500; ++i) {
        const Path& p = aPaths[uRandom() % std::size(aPaths)];
        Bytes v = p.vGood;
        // From 0 to 4 bytes are overwritten, so some rounds send their data unchanged and move the
        // viewer into new states.
        const int iFlips = int(uRandom() % 5);
        for (int f = 0; f < iFlips && !v.empty(); ++f)
            v[uRandom() % v.size()] = uint8_t(uRandom());
        if (uRandom() % 5 == 0 && !v.empty())
            v.resize(uRandom() % v.size());
        if (p.iCommand == 21) {
            // The piece size varies from 16 to 79, so damage falls on either side of different
            // cuts. The XOR value below is 1 to 255 and not 0, so the byte it hits does change.
            auto vPackets = ScreenPackets(p.hElement, v, 1, PRESENTER, 16 + uRandom() % 64);
            // Sometimes the element header itself is damaged.
            if (uRandom() % 7 == 0 && !vPackets.empty() && vPackets[0]->m_lDataLength > 2)
                vPackets[0]->m_sData[uRandom() % vPackets[0]->m_lDataLength] ^= char(1 + uRandom() % 255);
            PushAll(std::move(vPackets));
        } else {
            // Command 111 names the request it answers in its extra text, while 134 goes without
            // one.
            Push(Packet(p.iCommand, p.iCommand == 111 ? "RequestId=1" : "", v));
        }
        // A closed viewer ignores what it gets, so every 50 rounds the test waits and starts it
        // again if needed. Otherwise one bad set-up would leave the remaining rounds without
        // effect.
        if (i % 50 == 49) {
            Idle();
            if (m_oViewer->IsClosed())
                m_oViewer->StartToOperate(true, PRESENTER);
        }
    }
    Idle();
    (void)Disconnects();
    // Still answering: a set-up and a good delta after all that.
    m_oViewer->StartToOperate(true, PRESENTER);
    // A damaged set-up or resolution may have left a screen of another size, so the screen is set
    // up anew before the good delta.
    PushAll(ScreenPackets(PRESENTER_SETUP_VIEWER, SharingWire::TextWithNul(SetupText(64, 48, 64, 48))));
    PushAll(ScreenPackets(PRESENTER_CHANGE_IMAGE_VIEWER, vDelta, 1));
    Idle();
    EXPECT_FALSE(m_oViewer->IsClosed());
}

}  // namespace
