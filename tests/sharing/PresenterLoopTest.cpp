// The presenter processor's loop on a private Xvfb, with the meeting socket's packets captured:
// passes queued in one batch run once, only tiles that changed are handed on, the pass
// interval follows the screen between 40 and 200 ms, remote input and blanking are taken only
// from the participant holding control, blanking needs a capture that leaves the black window
// out, annotation acknowledgements leave only after the frame did, and the clipboard crosses
// both ways in a meeting that exchanges it. The tile comparison and the annotation blend are
// checked on their own with made-up buffers.
#include "sharing/presenter/PresenterProcessor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "PresenterPacketCapture.h"
#include "SocketManager/SocketManager.h"
#include "client/AnnotationCommand.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "common/PrivateTestFolder.h"
#include "common/TestScreen.h"
#include "support/LogFixture.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "facade/FacadeSettings.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingFrameSink.h"
#include "facade/streaming/StreamingEvent.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/codecs/ScreenItemPainter.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/ClipboardMonitor.h"
#include "sharing/ClipboardRecord.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/RecordAssembler.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/wire/SharingWire.h"
#include "sharing/presenter/ViewerSession.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

using namespace presentertest;

constexpr int W = 128, H = 96;
constexpr int PRESENTER = 1, CONTROLLER = 5, VIEWER = 6, STRANGER = 77;

// ---- The two pixel rules on made-up buffers ----------------------------------------------

struct Buffer {
    Buffer(int w, int h, uint8_t bFill) : v(size_t(w) * h * 4, bFill) {
        u.m_hWidth = uint16_t(w);
        u.m_hHeight = uint16_t(h);
        u.m_hBytesPerLine = uint16_t(w * 4);
        u.m_pBits = v.data();
    }
    uint8_t* At(int x, int y) { return v.data() + (size_t(y) * u.m_hWidth + size_t(x)) * 4; }
    std::vector<uint8_t> v;
    ScreenBuffer u;
};

std::vector<RECT> Rects(const MyRegion& o) {
    std::vector<RECT> v;
    o.GetRectList(v, true, true);
    return v;
}

TEST(PresenterTileRuleTest, OnlyTilesWithADifferingByteCount) {
    struct Row {
        const char* sWhat;
        std::vector<std::pair<int, int>> vChangedPixels;  // x, y
        RECT rcCandidates;
        std::vector<RECT> vExpected;
    };
    const Row aRows[] = {
        {"nothing changed", {}, {0, 0, 40, 40}, {}},
        {"one pixel: its tile", {{20, 20}}, {0, 0, 40, 40}, {{16, 16, 32, 32}}},
        {"a tile's last row", {{0, 15}}, {0, 0, 40, 40}, {{0, 0, 16, 16}}},
        {"the remainder column", {{39, 3}}, {0, 0, 40, 40}, {{32, 0, 40, 16}}},
        {"two tiles side by side", {{1, 1}, {17, 1}}, {0, 0, 40, 40}, {{0, 0, 32, 16}}},
        {"outside the candidates: not looked at", {{60, 40}}, {0, 0, 40, 40}, {}},
        {"candidates reaching past the buffer", {{63, 47}}, {48, 32, 200, 200}, {{48, 32, 64, 48}}},
        {"tiles start at the candidate's corner", {{5, 5}}, {4, 4, 40, 40}, {{4, 4, 20, 20}}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        Buffer a(64, 48, 10), b(64, 48, 10);
        for (auto [x, y] : r.vChangedPixels)
            b.At(x, y)[1] = 99;
        EXPECT_EQ(Rects(PresenterProcessor::FindChangedTiles(a.u, b.u, MyRegion(r.rcCandidates))), r.vExpected);
    }
    Buffer a(64, 48, 10), b(32, 48, 10);
    EXPECT_TRUE(Rects(PresenterProcessor::FindChangedTiles(a.u, b.u, MyRegion(RECT{0, 0, 64, 48}))).empty())
        << "buffers of different sizes are not compared";
}

TEST(PresenterTileRuleTest, ChangedTilesNarrowToThePixelsThatDiffer) {
    struct Row {
        const char* sWhat;
        std::vector<std::pair<int, int>> vChangedPixels;  // x, y
        std::vector<RECT> vExpected;
    };
    const Row aRows[] = {
        {"nothing changed", {}, {}},
        {"one pixel", {{20, 21}}, {{20, 21, 21, 22}}},
        {"two pixels of one tile: the box around both", {{17, 30}, {29, 18}}, {{17, 18, 30, 31}}},
        {"two pixels in tiles side by side: one box across them", {{14, 3}, {18, 5}}, {{14, 3, 19, 6}}},
        {"tiles apart: a box each", {{2, 2}, {50, 40}}, {{2, 2, 3, 3}, {50, 40, 51, 41}}},
        {"the buffer's corners", {{0, 0}, {63, 47}}, {{0, 0, 1, 1}, {63, 47, 64, 48}}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        Buffer a(64, 48, 10), b(64, 48, 10);
        for (auto [x, y] : r.vChangedPixels)
            b.At(x, y)[2] = 99;
        const MyRegion oTiles = PresenterProcessor::FindChangedTiles(a.u, b.u, MyRegion(RECT{0, 0, 64, 48}));
        EXPECT_EQ(Rects(PresenterProcessor::NarrowToDifferences(a.u, b.u, oTiles)), r.vExpected);
    }
}

TEST(PresenterTileRuleTest, AnnotationIsBlendedByItsAlpha) {
    struct Row {
        const char* sWhat;
        uint8_t bAlpha;
        uint8_t aExpected[4];
    };
    // Screen pixel 200, 100, 0, 255; layer pixel 0, 50, 250 with the row's alpha.
    const Row aRows[] = {
        {"alpha 255: no ink, the screen stays", 255, {200, 100, 0, 255}},
        {"alpha 0: the ink replaces the pixel", 0, {0, 50, 250, 0}},
        {"alpha 128: mixed", 128, {100, 75, 124, 255}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        Buffer uScreen(3, 2, 0), uLayer(3, 2, 255);
        const uint8_t aScreen[4] = {200, 100, 0, 255}, aLayer[4] = {0, 50, 250, r.bAlpha};
        std::memcpy(uScreen.At(1, 1), aScreen, 4);
        std::memcpy(uLayer.At(1, 1), aLayer, 4);
        PresenterProcessor::CompositeAnnotation(uScreen.u, uLayer.u);
        EXPECT_EQ(std::vector<uint8_t>(uScreen.At(1, 1), uScreen.At(1, 1) + 4),
                  std::vector<uint8_t>(r.aExpected, r.aExpected + 4));
        EXPECT_EQ(uScreen.At(0, 0)[0], 0) << "pixels without ink keep the screen";
    }
    Buffer uScreen(3, 2, 7), uLayer(4, 2, 0);
    PresenterProcessor::CompositeAnnotation(uScreen.u, uLayer.u);
    EXPECT_EQ(uScreen.At(1, 1)[0], 7) << "a layer of another size is not laid";
}

// ---- The loop ------------------------------------------------------------------------------

struct RecordingGUI : GUI {
    bool Execute(int iCommand, void* pArgument) override {
        if (iCommand == GUICommand::VIEWER_NOTICE)
            vBlanking.push_back(int(reinterpret_cast<intptr_t>(pArgument)));
        if (iCommand == GUICommand::SHOW_ALERT && pArgument)
            vAlerts.emplace_back(static_cast<const char*>(pArgument));
        return true;
    }
    void PostGUIMessage(int, intptr_t, char*) override {}
    std::vector<int> vBlanking;
    std::vector<std::string> vAlerts;
};

class PresenterLoopTest : public ::testing::Test {
protected:
    bool StartServer(bool bComposite) {
        if (XvfbServer::Program().empty())
            return false;
        m_uServer.SetExtraArguments({bComposite ? "+extension" : "-extension", "Composite"});
        if (!m_uServer.Start(W, H) || ::setenv("DISPLAY", m_uServer.Display().c_str(), 1) != 0)
            return false;
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        if (!m_pDesktop->Get())
            return false;
        m_pDesktop->FillRoot(0x204060);
        GUI::m_oGUI = &m_oGUI;
        g_pCaptured = &m_uSocketQueue;
        MeetingPacket::m_pQueueOutboundPacket = &Capture;
        SocketManager::m_iOutboundQueueSize = 0;
        ClientBase::m_hConnectionState = 2;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_iUserId = PRESENTER;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_iColorLevel = 5;
        ClientBase::m_bEnableDesktopStreaming = false;
        ClientBase::m_bDisplayMeetingControlPanel = false;
        ClientBase::m_bAnnotationAllowed = false;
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
        g_pCaptured = nullptr;
        ClientBase::m_iScreenUpdateInterval = 40;
        ClientBase::m_iDeltaSizeForGoodConnection = 0;
        ClientBase::m_iColorLevel = 0;
        ClientBase::m_bEnableDesktopStreaming = true;
        ClientBase::m_bAnnotationAllowed = false;
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = false;
        ProtectedGlobal::ResetForTesting();
    }
    void SetControl(bool bControllerHoldsIt, bool bAlone = false) {
        auto Person = [](int iUserId, int iUserType) {
            Participant p;
            p.m_iUserId = iUserId;
            p.m_iUserType = iUserType;
            return p;
        };
        std::vector<Participant> v = {Person(PRESENTER, USER_TYPE_PRESENTER)};
        if (!bAlone) {
            v.push_back(Person(CONTROLLER, USER_TYPE_VIEWER | (bControllerHoldsIt ? USER_TYPE_CONTROLLER : 0)));
            v.push_back(Person(VIEWER, USER_TYPE_VIEWER));
        }
        ProtectedGlobal::GetInstance()->SetParticipantList(v);
    }
    // A presenter operating on the server, its buffers made.
    bool Present() {
        m_oPresenter = std::make_unique<PresenterProcessor>();
        if (!m_oPresenter->Start())
            return false;
        m_oPresenter->StartToOperate(true, PRESENTER);
        return WaitFor([&] { return m_oPresenter->AreBuffersReady(); });
    }
    static bool WaitFor(const std::function<bool()>& f) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!f()) {
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void Push(OwnedMeetingPacket o, int iSender) { m_oPresenter->PushMeetingPacket(std::move(o), iSender); }
    void Element(int iSender, uint16_t hCommand, const std::vector<uint8_t>& vData = {}) {
        for (const auto& v : InteractiveElement::Cut(hCommand, vData.data(), vData.size()))
            Push(Packet(MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER, iSender, v), iSender);
    }
    void Click(int iSender, int x, int y) {
        for (uint8_t bEvent : {uint8_t(1), uint8_t(0)}) {
            SharingWire::MouseInput u;
            u.m_hX = int16_t(x);
            u.m_hY = int16_t(y);
            u.m_bEvent = bEvent;
            Element(iSender, VIEWER_CHANGE_MOUSE_PRESENTER, SharingWire::EncodeMouse(u));
        }
    }
    // One screen pass, after everything queued before it.
    bool Pass() {
        m_oPresenter->QueueScreenPass();
        return m_oPresenter->WaitUntilIdle();
    }
    void AddViewer(int iUserId, int iViewerType = 0) {
        m_oPresenter->AddViewer(iUserId, 0, iViewerType, true);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    }
    std::vector<Sent> TakeSent() { return presentertest::TakeSent(m_uSocketQueue); }
    static int Count(const std::vector<Sent>& v, int iCommand, int iTo) {
        int n = 0;
        for (const Sent& u : v)
            n += u.iCommand == iCommand && u.iTo == iTo;
        return n;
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
    RecordingGUI m_oGUI;
    OutboundPacketQueue m_uSocketQueue;
    std::unique_ptr<PresenterProcessor> m_oPresenter;
};

TEST_F(PresenterLoopTest, PassesQueuedInOneBatchRunOnce) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    m_oPresenter = std::make_unique<PresenterProcessor>();
    // Queued before the thread runs: the start and three passes are one batch.
    m_oPresenter->StartToOperate(true, PRESENTER);
    for (int i = 0; i < 3; ++i)
        m_oPresenter->QueueScreenPass();
    ASSERT_TRUE(m_oPresenter->Start());
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_EQ(m_oPresenter->GetScreenPasses(), 1);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(m_oPresenter->GetScreenPasses(), 2) << "the next batch passes again";
}

TEST_F(PresenterLoopTest, OnlyChangedTilesGoOnAndTheIntervalFollowsTheScreen) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    std::vector<Sent> v = TakeSent();
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_READY_ROUTER, 0), 1) << "ready once the buffers exist";
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1) << "the viewer's set-up";

    // The first frame is whole.
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{{0, 0, W, H}}));
    EXPECT_GE(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);

    struct Row {
        const char* sWhat;
        int iIntervalBefore;
        bool bChange;
        int iIntervalAfter;
    };
    const Row aRows[] = {
        {"idle: one millisecond slower", 40, false, 41},
        {"idle again", 41, false, 42},
        {"idle at the slowest stays there", 200, false, 200},
        {"idle just below the slowest", 199, false, 200},
        {"a change: back to the fastest", 150, true, 40},
    };
    int iRow = 0;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        if (r.bChange) {
            // A 10 x 10 window at (20, 20) lies within the tile (16, 16)-(32, 32); the window
            // alone changed.
            m_pDesktop->AddWindow(20, 20, 10, 10, 0xFF0000 + iRow);
            XSync(m_pDesktop->Get(), False);
        }
        m_oPresenter->GetHeartBeat().SetInterval(r.iIntervalBefore);
        Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(Pass());
        EXPECT_EQ(m_oPresenter->GetHeartBeat().Interval(), r.iIntervalAfter);
        EXPECT_EQ(ClientBase::m_iScreenUpdateInterval.load(), 60000) << "the configured value stays";
        const std::vector<Sent> vSent = TakeSent();
        if (r.bChange) {
            EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{{20, 20, 30, 30}}));
            EXPECT_EQ(Count(vSent, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1)
                << "one small delta for one tile";
        } else {
            EXPECT_TRUE(m_oPresenter->GetLastChangedRegion().empty());
            EXPECT_EQ(Count(vSent, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
        }
        ++iRow;
        ClientBase::m_iScreenUpdateInterval = 60000;
    }
}

// What an interactive viewer makes of the deltas it was sent: their items painted, in order,
// into a picture of the screen's size as the viewer window paints them.
struct ViewerPicture {
    ViewerPicture() : oPicture(W, H, 0) {}
    // Paints every delta of vSent to VIEWER; returns the rectangles of their pictures.
    std::vector<RECT> Paint(const std::vector<Sent>& vSent) {
        std::vector<RECT> vItems;
        for (const Sent& u : vSent) {
            if (u.iCommand != MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER || u.iTo != VIEWER)
                continue;
            InteractiveElement e;
            EXPECT_TRUE(e.Read(reinterpret_cast<const uint8_t*>(u.sData.data()), u.sData.size()));
            if (e.m_hCommand != PRESENTER_CHANGE_IMAGE_VIEWER)
                continue;
            const bool bHead = u.sExtra.find("DeltaHeader=Y") != std::string::npos;
            if (oAssembler.Add(e.m_pData, e.m_lDataLength,
                               bHead ? RecordAssembler::Piece::HEAD : RecordAssembler::Piece::CONTINUATION) !=
                RecordAssembler::Result::COMPLETE)
                continue;
            const std::vector<uint8_t> vDelta = oAssembler.Take();
            ScreenUpdateDelta oDelta;
            EXPECT_TRUE(SharingWire::ParseDelta(vDelta.data(), vDelta.size(), oDelta, SharingWire::Limits{}));
            for (int i = 0; i < oDelta.m_hNumberOfImage; ++i) {
                ScreenUpdateItem& uItem = oDelta.m_oScreenUpdateItem[i];
                // A still frame's scope mark draws nothing.
                if (uItem.m_iType == ScreenUpdateItem::SHARING_SCOPE)
                    continue;
                vItems.push_back(RECT{uItem.m_hX, uItem.m_hY, uItem.m_hX + uItem.m_hWidth, uItem.m_hY + uItem.m_hHeight});
                EXPECT_EQ(ScreenItemPainter::Paint(uItem, oPicture.oBuffer), ScreenItemPainter::Result::DRAWN)
                    << "item type " << uItem.m_iType;
            }
        }
        return vItems;
    }
    // The colours of the picture (the fourth byte is nobody's).
    std::vector<uint8_t> Colours() const {
        std::vector<uint8_t> v = oPicture.oPixels;
        for (size_t i = 3; i < v.size(); i += 4)
            v[i] = 255;
        return v;
    }
    TestScreen oPicture;
    RecordAssembler oAssembler{RecordAssembler::Kind::DELTA, SharingWire::DEFAULT_MAX_DELTA_SIZE};
};

// A small change leaves as the rectangle of the pixels that changed, not as the tiles around
// it, and the viewer's picture is the screen after it, at the lossless level.
TEST_F(PresenterLoopTest, ASmallChangeLeavesAsItsOwnRectangleAndTheViewerShowsTheScreen) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    TakeSent();
    ViewerPicture oViewer;
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    oViewer.Paint(TakeSent());
    ASSERT_EQ(oViewer.Colours(), m_pDesktop->Pixels(W, H)) << "the first frame";

    struct Row {
        const char* sWhat;
        RECT rcWindow;
    };
    const Row aRows[] = {
        {"within one tile", {21, 18, 26, 21}},
        {"across four tiles", {30, 12, 35, 19}},
        {"one pixel at the screen's corner", {W - 1, H - 1, W, H}},
    };
    unsigned long uColour = 0xE0A020;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        m_pDesktop->AddWindow(r.rcWindow.left, r.rcWindow.top, r.rcWindow.right - r.rcWindow.left,
                              r.rcWindow.bottom - r.rcWindow.top, uColour += 0x101010);
        XSync(m_pDesktop->Get(), False);
        Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(Pass());
        EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), std::vector<RECT>{r.rcWindow});
        EXPECT_EQ(oViewer.Paint(TakeSent()), std::vector<RECT>{r.rcWindow}) << "one item of the window's size";
        EXPECT_EQ(oViewer.Colours(), m_pDesktop->Pixels(W, H));
    }
}

// Viewers answered in one pass that ask for the same tile share one encoding of it; a viewer
// whose tile differs (a poor connection) gets its own.
TEST_F(PresenterLoopTest, ViewersAskingForTheSameTileInAPassShareOneEncoding) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    AddViewer(CONTROLLER);
    m_oPresenter->AddViewer(STRANGER, 0, 0, false);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    for (int iViewer : {VIEWER, CONTROLLER, STRANGER})
        Element(iViewer, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    TakeSent();

    struct Row {
        const char* sWhat;
        std::vector<int> vAsking;
        int64_t lPixelsEncoded;
        int64_t lTilesShared;
    };
    // A 10 x 10 window at (20, 20) changes its own 100 pixels, the same on every row; a viewer
    // that does not ask keeps them in its changed region for later.
    const Row aRows[] = {
        {"one viewer asks: encoded for it", {VIEWER}, 100, 0},
        {"two viewers alike: one encoding, a copy for the second", {VIEWER, CONTROLLER}, 100, 1},
        {"with a poor connection beside them: its own encoding", {VIEWER, CONTROLLER, STRANGER}, 200, 1},
    };
    int iRow = 0;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        m_pDesktop->AddWindow(20, 20, 10, 10, 0x00FF00 + iRow++);
        XSync(m_pDesktop->Get(), False);
        for (int iViewer : r.vAsking)
            Element(iViewer, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        const int64_t lPixels0 = m_oPresenter->GetPixelsEncoded(), lShared0 = m_oPresenter->GetTilesShared();
        ASSERT_TRUE(Pass());
        EXPECT_EQ(m_oPresenter->GetPixelsEncoded() - lPixels0, r.lPixelsEncoded);
        EXPECT_EQ(m_oPresenter->GetTilesShared() - lShared0, r.lTilesShared);
        const std::vector<Sent> vSent = TakeSent();
        for (int iViewer : r.vAsking)
            EXPECT_EQ(Count(vSent, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, iViewer), 1) << iViewer;
    }
}

// A frame larger than the viewer's delta limit leaves in sub-deltas, one per request: each
// request finds its sub-delta ready and is answered at once, not at the next screen pass.
TEST_F(PresenterLoopTest, ASubDeltaLeavesAsSoonAsTheViewerAsksForIt) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ClientBase::m_iDeltaSizeForGoodConnection = 4096;
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    // Noise: about 3 bytes a pixel even lossless, so the whole frame takes many sub-deltas.
    Display* pDisplay = m_pDesktop->Get();
    std::vector<uint32_t> vPixels(size_t(W) * H);
    uint32_t u = 2463534242u;
    for (uint32_t& p : vPixels) {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        p = u & 0xFFFFFF;
    }
    XImage* pImage = XCreateImage(pDisplay, DefaultVisual(pDisplay, DefaultScreen(pDisplay)),
                                  unsigned(DefaultDepth(pDisplay, DefaultScreen(pDisplay))), ZPixmap, 0,
                                  reinterpret_cast<char*>(vPixels.data()), W, H, 32, W * 4);
    ASSERT_NE(pImage, nullptr);
    GC g = XCreateGC(pDisplay, m_pDesktop->Root(), 0, nullptr);
    XPutImage(pDisplay, m_pDesktop->Root(), g, pImage, 0, 0, 0, 0, W, H);
    XSync(pDisplay, False);
    XFreeGC(pDisplay, g);
    pImage->data = nullptr;
    XDestroyImage(pImage);
    TakeSent();

    auto Deltas = [](const std::vector<Sent>& v) {
        int n = 0;
        for (const Sent& u : v)
            n += u.iCommand == MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER &&
                 u.sExtra.find("DeltaHeader=Y") != std::string::npos;
        return n;
    };
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    ASSERT_EQ(Deltas(TakeSent()), 1) << "the frame's first sub-delta";
    const int iPasses = m_oPresenter->GetScreenPasses();
    int iRequests = 0;
    for (; iRequests < 200; ++iRequests) {
        Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        const int n = Deltas(TakeSent());
        if (n == 0)
            break;
        ASSERT_EQ(n, 1) << "one sub-delta per request";
    }
    EXPECT_GE(iRequests, 3) << "the frame was cut into sub-deltas";
    EXPECT_LT(iRequests, 200);
    EXPECT_EQ(m_oPresenter->GetScreenPasses(), iPasses) << "no pass was needed for the rest of the frame";
    // With the frame gone, the request waits for the next pass as before.
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Deltas(TakeSent()), 0) << "nothing changed";
}

// A viewer that comes before the presenter's buffers exist is told the screen's size once it
// is known, never an empty one (on which a viewer gives up).
TEST_F(PresenterLoopTest, AViewerAddedBeforeTheBuffersGetsItsSetUpOnceTheyExist) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    m_oPresenter = std::make_unique<PresenterProcessor>();
    ASSERT_TRUE(m_oPresenter->Start());
    AddViewer(VIEWER);
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
    m_oPresenter->StartToOperate(true, PRESENTER);
    ASSERT_TRUE(WaitFor([&] { return m_oPresenter->AreBuffersReady(); }));
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    const std::vector<Sent> v = TakeSent();
    ASSERT_EQ(Count(v, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);
    for (const Sent& s : v) {
        if (s.iCommand == MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER) {
            EXPECT_NE(s.sData.find("ScreenWidth=128\rScreenHeight=96\rViewportWidth=128\rViewportHeight=96"),
                      std::string::npos);
        }
    }
}

// Who may type, point, paste and blank: the one holding control, read at every element.
TEST_F(PresenterLoopTest, RemoteInputIsTakenOnlyFromTheControllerInTheLoop) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    const Window w = m_pDesktop->AddWindow(60, 40, 40, 30, 0xC08020);
    XSelectInput(m_pDesktop->Get(), w, ButtonPressMask);
    XSync(m_pDesktop->Get(), False);
    // Everyone below has a session, so only the control rule stands between them and A.
    for (int iUserId : {CONTROLLER, VIEWER, STRANGER, 3072, 3075})
        AddViewer(iUserId, iUserId == 3075 ? 3 : 0);
    Element(CONTROLLER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());

    struct Row {
        const char* sWhat;
        int iSender;
        bool bControl;
        bool bTaken;
    };
    const Row aRows[] = {
        {"non-controller", VIEWER, true, false},
        {"unknown id", STRANGER, true, false},
        {"relay id", 3072, true, false},
        {"streaming id", 3075, true, false},
        {"control withdrawn", CONTROLLER, false, false},
        {"controller", CONTROLLER, true, true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        SetControl(r.bControl);
        const int iRefusedBefore = m_oPresenter->GetRefusedInputs();
        Click(r.iSender, 70, 50);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        EXPECT_EQ(Pressed(w, r.bTaken ? 3000 : 300), r.bTaken);
        EXPECT_EQ(m_oPresenter->GetRefusedInputs() - iRefusedBefore, r.bTaken ? 0 : 2) << "both events refused";
    }

    // The clipboard also needs a meeting that exchanges it.
    SetControl(true);
    ClientBase::m_iMeetingType = 0;
    const int iRefusedBefore = m_oPresenter->GetRefusedInputs();
    Element(CONTROLLER, VIEWER_CHANGE_CLIPBOARD_PRESENTER, {0, 0, 0, 6, 1, 'a'});
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_EQ(m_oPresenter->GetRefusedInputs() - iRefusedBefore, 1);

    // Blanking: only the controller's request counts.
    Push(Packet(MeetingCommand::CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, VIEWER, {}), VIEWER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_FALSE(m_oPresenter->IsBlanking());
    Push(Packet(MeetingCommand::CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, CONTROLLER, {}), CONTROLLER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_TRUE(m_oPresenter->IsBlanking());
    Push(Packet(MeetingCommand::CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER, VIEWER, {}), VIEWER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_TRUE(m_oPresenter->IsBlanking()) << "a non-controller cannot end it either";
    Push(Packet(MeetingCommand::CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER, CONTROLLER, {}), CONTROLLER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_FALSE(m_oPresenter->IsBlanking());
    EXPECT_EQ(m_oGUI.vBlanking, (std::vector<int>{1, 0}));
}

// Blanking hides the desktop behind a black window; a capture that cannot leave that window
// out would send viewers black, so there the request is refused.
TEST_F(PresenterLoopTest, BlankingFollowsCompanyAndNeedsACaptureThatLeavesTheBlackWindowOut) {
    struct Row {
        const char* sWhat;
        bool bComposite;
        bool bAlone;
        bool bAutoBlank;
        bool bBlanking;
    };
    const Row aRows[] = {
        {"alone: no blanking", true, true, true, false},
        {"with company and the option: blanking", true, false, true, true},
        {"with company, no option", true, false, false, false},
        {"no Composite: refused", false, false, true, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        if (!StartServer(r.bComposite))
            GTEST_SKIP() << "no Xvfb";
        FacadeSettings::m_bAutoStartToBlankPresenterScreen = r.bAutoBlank;
        SetControl(true, r.bAlone);
        ASSERT_TRUE(Present());
        AddViewer(VIEWER);
        EXPECT_EQ(m_oPresenter->IsBlanking(), r.bBlanking);
        if (!r.bComposite) {
            Push(Packet(MeetingCommand::CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, CONTROLLER, {}), CONTROLLER);
            ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
            EXPECT_FALSE(m_oPresenter->IsBlanking()) << "the controller's request is refused too";
        }
        if (r.bBlanking) {
            // The last viewer leaving leaves the presenter alone: blanking ends.
            SetControl(true, true);
            m_oPresenter->RemoveViewer(VIEWER);
            ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
            EXPECT_FALSE(m_oPresenter->IsBlanking());
        }
        m_oPresenter.reset();
        m_pDesktop.reset();
        m_uServer.Stop();
        m_oGUI.vBlanking.clear();
    }
}

// The acknowledgement of an annotation command leaves after the frame with its ink, and only
// while the meeting lays annotation over frames.
TEST_F(PresenterLoopTest, AnnotationAcknowledgementsFollowTheFrame) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    TakeSent();

    ClientBase::m_bAnnotationAllowed = true;
    AnnotationCommand u;
    u.m_iSequenceId = 42;
    u.m_hUserId = uint16_t(VIEWER);
    // Command 8 draws nothing but is owed an acknowledgement like any other.
    AnnotationBuffer::WriteBuffer(VIEWER, 8, u);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER, VIEWER), 0)
        << "no frame went out: nobody asked";

    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    const std::vector<Sent> v = TakeSent();
    ASSERT_EQ(Count(v, MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER, VIEWER), 1);
    for (const Sent& s : v) {
        if (s.iCommand == MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER) {
            EXPECT_EQ(s.sExtra, "Command=5\rSequenceId=42");
        }
    }
    EXPECT_EQ(m_oPresenter->GetAcknowledgementsSent(), 1);
}

// ---- The shared application, the recorder, delivered frames, snapshots, the stream --------

// What the application-sharing tracking reports when the presenter asks it for a pass.
std::atomic<int> g_iTrackingPasses{0};
std::atomic<bool> g_bCoveredNext{false};
// What the tracking does to the windows during its pass (the presenter's thread waits).
std::function<void()> g_fDuringTrackingPass;
// The state a running bridge would own; the presenter's kernel takes it when presenting starts.
std::shared_ptr<SharedApplicationState> g_pTrackedState;
bool CountTrackingPass() {
    ++g_iTrackingPasses;
    g_pTrackedState->SetOverlapped(g_bCoveredNext.load());
    if (g_fDuringTrackingPass)
        g_fDuringTrackingPass();
    return true;
}

class PresenterApplicationLoopTest : public PresenterLoopTest {
protected:
    void SetUp() override {
        g_iTrackingPasses = 0;
        g_bCoveredNext = false;
        g_pTrackedState = std::make_shared<SharedApplicationState>();
        g_pTrackedState->SetRefresh(&CountTrackingPass);
        SharedApplicationState::Install(g_pTrackedState);
        FacadeSettings::m_hApplicationSharingBridgeWindow = 0x10;
    }
    void TearDown() override {
        m_oPresenter.reset();
        SharedApplicationState::Uninstall(g_pTrackedState.get());
        g_pTrackedState.reset();
        g_fDuringTrackingPass = nullptr;
        FacadeSettings::m_hApplicationSharingBridgeWindow = 0;
        PresenterLoopTest::TearDown();
    }
};

// The tracking is asked on every tenth pass that captures nothing and after every capture,
// only while an application window (not the desktop) is shared.
TEST_F(PresenterApplicationLoopTest, TheTrackingIsAskedEveryTenthIdlePassAndAfterEveryCapture) {
    struct Row {
        const char* sWhat;
        bool bApplication;
        bool bViewerWaits;
        int iPasses;
        int iAsked;
    };
    const Row aRows[] = {
        {"idle passes: every tenth asks", true, false, 25, 2},
        {"capturing passes: each asks", true, true, 3, 3},
        {"the desktop shared: never", false, true, 3, 0},
        {"the desktop shared, idle: never", false, false, 25, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        if (!StartServer(true))
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(Present());
        AddViewer(VIEWER);
        if (r.bApplication)
            m_oPresenter->SetSharedWindow(intptr_t(m_pDesktop->AddWindow(10, 10, 60, 40, 0x3070B0)));
        // The first whole frame is not counted.
        Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(Pass());
        ASSERT_TRUE(Pass());
        g_iTrackingPasses = 0;
        for (int i = 0; i < r.iPasses; ++i) {
            if (r.bViewerWaits)
                Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
            ASSERT_TRUE(Pass());
        }
        // Idle passes are counted from the presenter's start, so the tenth may fall either way
        // of the first frame: 25 passes hold two or three tenths.
        if (!r.bViewerWaits && r.bApplication) {
            EXPECT_GE(g_iTrackingPasses.load(), r.iAsked);
            EXPECT_LE(g_iTrackingPasses.load(), r.iAsked + 1);
        } else {
            EXPECT_EQ(g_iTrackingPasses.load(), r.iAsked);
        }
        m_oPresenter.reset();
        m_pDesktop.reset();
        m_uServer.Stop();
    }
}

// A shared application that becomes covered gets no frames; once the cover is gone the next
// pass sends it whole.
TEST_F(PresenterApplicationLoopTest, ACoveredApplicationSendsNothingAndAWholeFrameOnceUncovered) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    const RECT rcApplication{20, 16, 100, 80};
    m_oPresenter->SetSharedWindow(intptr_t(m_pDesktop->AddWindow(20, 16, 80, 64, 0x3070B0)));
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    ASSERT_TRUE(Pass());
    TakeSent();

    // The pass that finds the cover answers nobody; the passes while it lasts capture nothing.
    g_bCoveredNext = true;
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    m_pDesktop->AddWindow(30, 30, 10, 10, 0xFF0000);
    XSync(m_pDesktop->Get(), False);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
    const int iAsked = g_iTrackingPasses.load();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
    EXPECT_EQ(g_iTrackingPasses.load() - iAsked, 3) << "each covered pass asks before it gives up";

    // The pass that finds it gone takes the whole application; the next one sends it.
    g_bCoveredNext = false;
    ASSERT_TRUE(Pass());
    EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{rcApplication})) << "the whole application";
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
    ASSERT_TRUE(Pass());
    EXPECT_GE(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);
}

// The tracking moves the board during a pass: the frame of that pass shows the old place and
// waits; the next pass sends the new place whole.
TEST_F(PresenterApplicationLoopTest, AFrameTakenBeforeTheTrackingMovedTheWindowWaitsForTheNextPass) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    const Window w = m_pDesktop->AddWindow(20, 16, 80, 64, 0x3070B0);
    m_oPresenter->SetSharedWindow(intptr_t(w));
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    ASSERT_TRUE(Pass());
    TakeSent();

    // Its own connection: the presenter's thread moves the window while the test waits.
    Display* pMover = XOpenDisplay(m_uServer.Display().c_str());
    ASSERT_NE(pMover, nullptr);
    g_fDuringTrackingPass = [&] {
        XMoveWindow(pMover, w, 40, 24);
        XSync(pMover, False);
        g_fDuringTrackingPass = nullptr;
    };
    // Something changed at the old place: that frame would go out, were it not stale.
    m_pDesktop->AddWindow(30, 30, 10, 10, 0xFF0000);
    XSync(m_pDesktop->Get(), False);
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 0);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{{40, 24, 120, 88}})) << "the new place whole";
    EXPECT_GE(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);
    XCloseDisplay(pMover);
}

// The covered and minimised states speak of a shared application: with the desktop shared,
// states left over from an application shared before hold no frame back.
TEST_F(PresenterApplicationLoopTest, LeftOverApplicationStatesHoldNothingBackWhileTheDesktopIsShared) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    g_pTrackedState->SetCover({true, true});
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    EXPECT_GE(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);
    EXPECT_EQ(g_iTrackingPasses.load(), 0) << "no application to ask about";
}

// The router's two view-only relay sessions exist from every start of presenting.
constexpr int RELAY_SESSIONS = 2;

// The recorder's session (item 128) is served like a viewer but never through the meeting
// socket; item 129 ends it.
TEST_F(PresenterLoopTest, TheRecordersSessionComesAndGoesWithoutAPacketOnTheWire) {
    struct Row {
        const char* sWhat;
        int iCameraDisplayFormat;
    };
    const Row aRows[] = {{"the desktop recorded", 0}, {"cameras shown instead: the meeting's page", 1}};
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        if (!StartServer(true))
            GTEST_SKIP() << "no Xvfb";
        ClientBase::m_iCameraDisplayFormat = r.iCameraDisplayFormat;
        ASSERT_TRUE(Present());
        AddViewer(VIEWER);
        m_oPresenter->NotifyRecorderStart();
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        EXPECT_EQ(m_oPresenter->GetSessionCount(), RELAY_SESSIONS + 2);
        Element(RECORDER_VIEWER_USER_ID, RECORDER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
        Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(Pass());
        m_pDesktop->AddWindow(20, 20, 10, 10, 0xFF0000);
        XSync(m_pDesktop->Get(), False);
        Element(RECORDER_VIEWER_USER_ID, RECORDER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        ASSERT_TRUE(Pass());
        const std::vector<Sent> v = TakeSent();
        EXPECT_GE(Count(v, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 2) << "the viewer is served";
        for (const Sent& u : v)
            EXPECT_NE(u.iTo, RECORDER_VIEWER_USER_ID) << "command " << u.iCommand;
        Push(Packet(MeetingCommand::RECORDER_STOP, PRESENTER, {}), PRESENTER);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        EXPECT_EQ(m_oPresenter->GetSessionCount(), RELAY_SESSIONS + 1);
        ClientBase::m_iCameraDisplayFormat = 0;
        m_oPresenter.reset();
        m_pDesktop.reset();
        m_uServer.Stop();
    }
}

// A viewer asking to watch view-only loses its session and hears that it may switch; the
// presenter's own sessions are nobody's to switch.
TEST_F(PresenterLoopTest, AViewerSwitchingToViewOnlyLosesItsSessionAndIsAnswered) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    ASSERT_EQ(m_oPresenter->GetSessionCount(), RELAY_SESSIONS + 1);
    TakeSent();
    for (int iSender : {RELAY_GOOD_CONNECTION_ID, VIEWER})
        Push(Packet(MeetingCommand::VIEWER_SWITCH_TO_VIEW_ONLY_PRESENTER, iSender, {}), iSender);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_EQ(m_oPresenter->GetSessionCount(), RELAY_SESSIONS);
    const std::vector<Sent> v = TakeSent();
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_SWITCH_TO_VIEW_ONLY_VIEWER, VIEWER), 1);
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_SWITCH_TO_VIEW_ONLY_VIEWER,
                    RELAY_GOOD_CONNECTION_ID),
              0);
}

// With showing stopped, each waiting viewer gets the meeting's page; once the last one has
// it, the room hears of the pause, once.
TEST_F(PresenterLoopTest, TheRoomHearsOfThePauseOnceEveryViewerHasTheMeetingPage) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    Push(Packet(MeetingCommand::GUI_STOP_SHARING_PRESENTER, PRESENTER, {}), PRESENTER);
    // The router asks for both relay sessions (good and poor connection).
    for (const char* sGood : {"Y", "N"})
        Push(Packet(MeetingCommand::ROUTER_VOVIEWER_REQUEST_PRESENTER, 0, {}, std::string("InGoodConnection=") + sGood),
             0);
    TakeSent();
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_PAUSE_SHARING_VIEWER, 0), 0) << "the viewer still waits";
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    std::vector<Sent> v = TakeSent();
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1) << "the meeting's page";
    EXPECT_EQ(Count(v, MeetingCommand::PRESENTER_PAUSE_SHARING_VIEWER, 0), 1);
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_PAUSE_SHARING_VIEWER, 0), 0) << "told once";
}

// The controller's tick keeps a waiting viewer alive while nothing is shown, once its request
// is more than four seconds old; with "<__IS_DEBUG__>" every third tick logs the cache's savings.
TEST_F(PresenterLoopTest, KeepAlivesReachWaitingViewersWhileNothingIsShown) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    LogFixture uLog("keep-alive");
    ASSERT_TRUE(uLog.Start());
    ClientBase::m_bIsDebug = true;
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    m_oPresenter->ShowViewer(false);
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    auto KeepAlives = [&] {
        m_oPresenter->KeepViewersAlive();
        EXPECT_TRUE(m_oPresenter->WaitUntilIdle());
        return Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER);
    };
    TakeSent();
    EXPECT_EQ(KeepAlives(), 0) << "a fresh request needs none";
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(KeepAlives(), 1);
    EXPECT_EQ(KeepAlives(), 0) << "the viewer no longer waits";
    ClientBase::m_bIsDebug = false;
    const std::string sLog = uLog.LogText();
    const size_t iFirst = sLog.find("Image cache saving: 0 percentage");
    EXPECT_NE(iFirst, std::string::npos) << sLog;
    EXPECT_NE(sLog.find("m_iViewerUserId = " + std::to_string(VIEWER), iFirst), std::string::npos);
}

std::vector<uint8_t> FrameData(int iWidth, int iHeight, uint32_t lAnnounced, size_t iPixelBytes, uint8_t bFill) {
    const uint8_t aHead[8] = {uint8_t(iWidth >> 8),      uint8_t(iWidth),           uint8_t(iHeight >> 8),
                              uint8_t(iHeight),          uint8_t(lAnnounced >> 24), uint8_t(lAnnounced >> 16),
                              uint8_t(lAnnounced >> 8), uint8_t(lAnnounced)};
    std::vector<uint8_t> v(sizeof(aHead) + iPixelBytes, bFill);
    std::copy(std::begin(aHead), std::end(aHead), v.begin());
    return v;
}

// A frame handed in (item 302) stands for the capture: its changed tiles go out. Frames that
// do not read as one, or that come from anyone but this client, are refused without a pass.
TEST_F(PresenterLoopTest, ADeliveredFrameStandsForTheCaptureAndABrokenOneIsRefused) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    const size_t iBytes = size_t(W) * H * 4;
    // The first frame is a new display: sent whole.
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    Push(Packet(MeetingCommand::PRESENTER_CAPTURED_FRAME, PRESENTER, FrameData(W, H, uint32_t(iBytes), iBytes, 0x40)),
         PRESENTER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{{0, 0, W, H}}));
    TakeSent();

    // The same size with one pixel changed: that pixel.
    std::vector<uint8_t> v = FrameData(W, H, uint32_t(iBytes), iBytes, 0x40);
    v[8 + (size_t(40) * W + 70) * 4] = 0x99;
    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    Push(Packet(MeetingCommand::PRESENTER_CAPTURED_FRAME, PRESENTER, v), PRESENTER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_EQ(m_oPresenter->GetLastChangedRegion(), (std::vector<RECT>{{70, 40, 71, 41}}));
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, VIEWER), 1);

    struct Row {
        const char* sWhat;
        std::vector<uint8_t> vData;
        int iSender;
    };
    const Row aRows[] = {
        {"no data", {}, PRESENTER},
        {"a head cut short", {0, 8, 0}, PRESENTER},
        {"zero width", FrameData(0, H, 0, 0, 0), PRESENTER},
        {"a byte count that is not width x height x 4", FrameData(4, 4, 60, 60, 0), PRESENTER},
        {"fewer pixels than announced", FrameData(4, 4, 64, 63, 0), PRESENTER},
        {"a byte count past 32 bits of pixels", FrameData(0xFFFF, 0xFFFF, 0xFFFFFFFC, 16, 0), PRESENTER},
        {"from another participant", FrameData(4, 4, 64, 64, 0), VIEWER},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        const int iPasses = m_oPresenter->GetScreenPasses();
        Push(Packet(MeetingCommand::PRESENTER_CAPTURED_FRAME, r.iSender, r.vData), PRESENTER);
        ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
        EXPECT_EQ(m_oPresenter->GetScreenPasses(), iPasses);
    }
}

// Item 310 saves the annotated shared area and tells the presenter; the acknowledgements it
// took with the layer still leave, after the next frame.
TEST_F(PresenterLoopTest, ASnapshotIsSavedAndKeepsTheAcknowledgementsForTheNextFrame) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    PrivateTestFolder oFolder("snapshot");
    ASSERT_FALSE(oFolder.Path().empty());
    std::string sOldDataHome;
    const bool bHadDataHome = std::getenv("XDG_DATA_HOME") != nullptr;
    if (bHadDataHome)
        sOldDataHome = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", oFolder.Path().c_str(), 1);
    ASSERT_TRUE(Present());
    AddViewer(VIEWER);
    Element(VIEWER, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    TakeSent();

    ClientBase::m_bAnnotationAllowed = true;
    AnnotationCommand u;
    u.m_iSequenceId = 7;
    u.m_hUserId = uint16_t(VIEWER);
    AnnotationBuffer::WriteBuffer(VIEWER, 8, u);
    Push(Packet(MeetingCommand::ANNOTATION_SNAPSHOT_REQUEST, PRESENTER, {}), PRESENTER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    size_t iFiles = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(oFolder.Path()))
        iFiles += e.is_regular_file() && e.path().extension() == ".png";
    EXPECT_EQ(iFiles, 1u);
    ASSERT_EQ(m_oGUI.vAlerts.size(), 1u);
    EXPECT_EQ(m_oGUI.vAlerts[0].rfind("<HEADER>", 0), 0u) << m_oGUI.vAlerts[0];
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER, VIEWER), 0) << "no frame yet";

    Element(VIEWER, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Count(TakeSent(), MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER, VIEWER), 1);
    if (bHadDataHome)
        ::setenv("XDG_DATA_HOME", sOldDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// The broadcast host's stream is one more viewer (3075): its request is answered with the
// screen as it is, posted to the streaming client.
TEST_F(PresenterLoopTest, TheStreamGetsTheScreenAsItIs) {
    if (!StartServer(true))
        GTEST_SKIP() << "no Xvfb";
    m_pDesktop->AddWindow(20, 20, 40, 30, 0xC08020);
    m_pDesktop->AddWindow(70, 50, 30, 30, 0x30A050);
    XSync(m_pDesktop->Get(), False);
    ClientBase::m_iJoinMeetingType = 5;
    ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
    StreamingFrameSink::Install();
    StreamingClient::EventQueue().Clear();
    StreamingClient::m_bRunning = true;
    ASSERT_TRUE(Present());
    EXPECT_EQ(m_oPresenter->GetSessionCount(), RELAY_SESSIONS + 1) << "the stream's session";
    // As the streaming client asks: element 2009 under the stream's id.
    Element(STREAMING_VIEWER_USER_ID, STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
    ASSERT_TRUE(Pass());
    StreamingClient::m_bRunning = false;
    ClientBase::m_iJoinMeetingType = 0;
    ClientBase::m_iUserType = 0;

    std::vector<uint8_t> vPosted;
    int iWidth = 0, iHeight = 0;
    if (auto oList = StreamingClient::EventQueue().TakeAll())
        for (auto& o : *oList)
            if (o && o->m_iType == STREAMING_EVENT_SCREEN_BUFFER && o->Screen()) {
                const ImageBuffer& b = o->Screen()->m_uImage;
                iWidth = b.m_hWidth;
                iHeight = b.m_hHeight;
                vPosted.clear();
                for (int y = 0; y < b.m_hHeight; ++y)
                    vPosted.insert(vPosted.end(), b.m_pBits + size_t(y) * b.m_hBytesPerLine,
                                   b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(b.m_hWidth) * 4);
            }
    ASSERT_EQ(iWidth, W);
    ASSERT_EQ(iHeight, H);
    const std::vector<uint8_t> vScreen = m_pDesktop->Pixels(W, H);
    ASSERT_EQ(vPosted.size(), vScreen.size());
    size_t iDiffering = 0;
    for (size_t i = 0; i < vScreen.size(); i += 4)
        iDiffering += std::memcmp(&vPosted[i], &vScreen[i], 3) != 0;
    EXPECT_EQ(iDiffering, 0u) << "pixels of the posted desktop that differ from the screen";
}

// A meeting that exchanges the clipboard (type 1): text copied on A reaches, through the
// presenter's clipboard monitor and its loop, every viewer that has a clipboard of its own but
// not the live stream's session; the controller's clipboard is put on A's. The last viewer
// leaving the presenter alone ends the reporting and empties what A shared.
TEST_F(PresenterLoopTest, TheClipboardCrossesBetweenAAndItsViewers) {
    if (::access("/usr/bin/xclip", X_OK) != 0 || !StartServer(true))
        GTEST_SKIP() << "no Xvfb or xclip";
    auto Xclip = [&](const std::string& sArguments) {
        return "xclip -display " + m_uServer.Display() + " -selection clipboard " + sArguments;
    };
    auto ReadClipboard = [&] {
        std::string s;
        if (FILE* f = ::popen((Xclip("-o") + " 2>/dev/null").c_str(), "r")) {
            char a[256];
            size_t n = 0;
            while ((n = std::fread(a, 1, sizeof(a), f)) > 0)
                s.append(a, n);
            ::pclose(f);
        }
        return s;
    };
    ClientBase::m_iMeetingType = 1;
    ASSERT_TRUE(Present());
    AddViewer(CONTROLLER);
    AddViewer(STREAMING_VIEWER_USER_ID, ViewerSession::STREAMING_VIEWER);
    EXPECT_FALSE(g_bIgnoreClipboardChange.load()) << "with company, A's changes are reported";
    TakeSent();

    // xclip keeps serving the text from the background until the server ends.
    FILE* f = ::popen((Xclip("-i") + " >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string sFromA = "copied on A";
    std::fwrite(sFromA.data(), 1, sFromA.size(), f);
    ASSERT_EQ(::pclose(f), 0);
    std::map<int, int> mClipboardsTo;
    auto Collect = [&] {
        for (const Sent& u : TakeSent()) {
            InteractiveElement e;
            if (u.iCommand == MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER &&
                e.Read(reinterpret_cast<const uint8_t*>(u.sData.data()), u.sData.size()) &&
                e.m_hCommand == PRESENTER_CHANGE_CLIPBOARD_VIEWER &&
                std::string(reinterpret_cast<const char*>(e.m_pData), e.m_lDataLength).find(sFromA) != std::string::npos)
                ++mClipboardsTo[u.iTo];
        }
        return mClipboardsTo.count(CONTROLLER) > 0;
    };
    ASSERT_TRUE(WaitFor(Collect)) << "A's clipboard did not go to the viewer";
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    Collect();
    EXPECT_EQ(mClipboardsTo, (std::map<int, int>{{CONTROLLER, 1}})) << "once, and to the viewer only";

    ClipboardRecord uRecord;
    const std::string sFromB = "copied on B";
    uRecord.m_pData.assign(sFromB.c_str(), sFromB.c_str() + sFromB.size() + 1);
    Element(CONTROLLER, VIEWER_CHANGE_CLIPBOARD_PRESENTER, SharingWire::EncodeClipboard(uRecord));
    EXPECT_TRUE(WaitFor([&] { return ReadClipboard() == sFromB; })) << "A holds \"" << ReadClipboard() << "\"";

    SetControl(true, true);
    m_oPresenter->RemoveViewer(CONTROLLER);
    ASSERT_TRUE(m_oPresenter->WaitUntilIdle());
    EXPECT_TRUE(g_bIgnoreClipboardChange.load()) << "alone, nobody is there to send A's changes to";
    EXPECT_TRUE(WaitFor([&] { return ReadClipboard().empty(); })) << "A still holds \"" << ReadClipboard() << "\"";
}

}  // namespace
