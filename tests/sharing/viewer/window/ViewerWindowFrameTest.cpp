// The viewer window's frame on a private X server, driven with xdotool: the caption buttons'
// menus and the packets their commands become (caught where the client sends), the zoom
// menu, full screen and its Escape, and the scroll bars.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "sharing/SharingHarness.h"
#include "client/runtime/HelperThread.h"
#include "common/XvfbServer.h"
#include "gui/GUIMessage.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerCaptionButtons.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/ViewerScrollBars.h"
#include "sharing/ViewerTestSupport.h"
#include "sharing/viewer/window/ViewerWindowFrame.h"
#include "support/Participant.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Geometry = ViewerWindowGeometry;
constexpr int ME = 2;
constexpr int PRESENTER = 1;
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
constexpr uint32_t kRed = 0xFFFF0000u;

using viewertest::WaitFor;

bool Xdotool(const std::string& sArguments) {
    return std::system(("xdotool " + sArguments + " > /dev/null 2>&1").c_str()) == 0;
}

std::unique_ptr<ScreenUpdateItem> Tile(int x, int y, int w, int h, uint32_t uColour) {
    const viewertest::Bytes v = viewertest::PngTile(w, h, uColour);
    auto p = std::make_unique<ScreenUpdateItem>();
    p->m_iType = ScreenUpdateItem::PNG_IMAGE;
    p->m_hX = int16_t(x);
    p->m_hY = int16_t(y);
    p->m_hWidth = uint16_t(w);
    p->m_hHeight = uint16_t(h);
    p->m_sData = new uint8_t[v.size()];
    std::copy(v.begin(), v.end(), p->m_sData);
    p->m_lLength = int32_t(v.size());
    return p;
}

std::string At(int x, int y) {
    return "mousemove " + std::to_string(x) + " " + std::to_string(y);
}

class ViewerWindowFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(m_oServer.Start(kScreenWidth, kScreenHeight));
        ::setenv("DISPLAY", m_oServer.Display().c_str(), 1);
        m_pDisplay = XOpenDisplay(m_oServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        g_oGUIMessageQueue.Clear();
        ViewerWindowFrame::m_bFullScreenRequested = false;
    }
    void TearDown() override {
        m_oWindow.reset();
        m_oBench.reset();
        ClientState::g_oHelperThreadQueue = nullptr;
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        ::unsetenv("DISPLAY");
        g_oGUIMessageQueue.Clear();
        ViewerWindowFrame::m_bFullScreenRequested = false;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_iViewerScale = 0;
    }

    // A standalone window over a w x h shared area; with the bench, what the window sends goes
    // through the real viewer processor and controller.
    void MakeWindow(int w, int h, const PresenterInfo& uInfo = PresenterInfo()) {
        ASSERT_TRUE(m_oBuffers.Init(w, h));
        ViewerWindowSink::Setup u;
        u.iScreenWidth = u.iViewportWidth = w;
        u.iScreenHeight = u.iViewportHeight = h;
        u.pBuffers = &m_oBuffers;
        u.uPresenterInfo = uInfo;
        u.fPushCommand = [this](int iCommand) {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vPushed.push_back(iCommand);
        };
        u.fPushPacket = [this](int iCommand, const std::string& sExtra, std::vector<uint8_t> vData) {
            {
                std::lock_guard<std::mutex> g(m_uLock);
                m_vPushed.push_back(iCommand);
            }
            if (m_oBench)
                m_oBench->Viewer()->QueueWindowPacket(iCommand, sExtra, vData);
        };
        m_oWindow = std::make_unique<MyViewerWindow>();
        ASSERT_TRUE(m_oWindow->Create(u));
    }
    void Post(int iMessage, intptr_t wParam = 0) {
        const int iHandled = m_oWindow->HandledMessages();
        ViewerWindowMessage u;
        u.iMessage = iMessage;
        u.wParam = wParam;
        m_oWindow->Post(std::move(u));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    }
    // Everything the window had to do before now is done (a message nobody handles waits
    // behind it).
    void Settle() { Post(0); }
    void Update(ScreenUpdateList vItems) {
        const int iHandled = m_oWindow->HandledMessages();
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        u.oItems = std::make_unique<ScreenUpdateList>(std::move(vItems));
        m_oWindow->Post(std::move(u));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    }
    std::vector<int> Pushed() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vPushed;
    }
    uint32_t Pixel(int x, int y) {
        XImage* p = XGetImage(m_pDisplay, m_oWindow->XWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!p)
            return 0xFFFFFFFF;
        const uint32_t u = uint32_t(XGetPixel(p, 0, 0)) & 0xFFFFFF;
        XDestroyImage(p);
        return u;
    }
    Geometry::Size WindowSize() {
        XWindowAttributes a{};
        XGetWindowAttributes(m_pDisplay, m_oWindow->XWindow(), &a);
        return {a.width, a.height};
    }
    // The open popup menu: a mapped override-redirect window on the root; 0 when none.
    Window OpenMenu(XWindowAttributes* pAttributes = nullptr) {
        Window hRoot = 0, hParent = 0, *pChildren = nullptr;
        unsigned n = 0;
        Window hFound = 0;
        if (!XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &hRoot, &hParent, &pChildren, &n))
            return 0;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(m_pDisplay, pChildren[i], &a) && a.override_redirect && a.map_state == IsViewable) {
                hFound = pChildren[i];
                if (pAttributes)
                    *pAttributes = a;
            }
        }
        if (pChildren)
            XFree(pChildren);
        return hFound;
    }
    // The middle of a menu's item, in root coordinates (rows are equal, inside a 1-pixel
    // border).
    std::string MenuItem(int iIndex, int iItems) {
        XWindowAttributes a{};
        EXPECT_NE(OpenMenu(&a), 0u);
        const int iRow = (a.height - 2 * ViewerPopupMenu::BORDER) / iItems;
        return At(a.x + a.width / 2, a.y + ViewerPopupMenu::BORDER + iRow * iIndex + iRow / 2);
    }
    // Clicks the caption button of iCommand, laid out as the window lays out its strip.
    void ClickButton(const ViewerCaptionButtons::Conditions& uConditions, int iCommand) {
        ViewerCaptionStrip oLook;
        ViewerCaptionButtons::Insert(oLook, uConditions, MyViewerWindow::CAPTION_BUTTON_SPACING);
        oLook.SetStripWidth(WindowSize().iWidth);
        for (int i = 0; i < oLook.Count(); ++i)
            if (oLook.CommandId(i) == iCommand) {
                const ViewerCaptionStrip::Rect r = oLook.ButtonRect(i);
                ASSERT_TRUE(Xdotool(At((r.iLeft + r.iRight) / 2, (r.iTop + r.iBottom) / 2) + " click 1"));
                return;
            }
        FAIL() << "no button " << iCommand;
    }

    XvfbServer m_oServer;
    Display* m_pDisplay = nullptr;
    ViewerScreenBuffers m_oBuffers;
    std::unique_ptr<SharingBench> m_oBench;
    std::unique_ptr<MyViewerWindow> m_oWindow;
    std::mutex m_uLock;
    std::vector<int> m_vPushed;
};

// A caption button's command reaches the viewer processor as its packet and leaves the
// client as the presenter's command: the monitor choice as 136, the reboot and the lock (after
// the local user's yes) as 76 and 81, Ctrl+Alt+Del as six key elements. A dismissed menu
// sends nothing.
TEST_F(ViewerWindowFrameTest, CaptionCommandsLeaveAsTheirPackets) {
    enum class Menu { Direct, KeysDownDownReturn, ClickItem, ClickOutside, Escape };
    struct Row {
        const char* sName;
        int iMeetingType;
        int iUserType;
        int iCommand;
        Menu eMenu;
        int iItem;  // ClickItem: which
        std::vector<std::pair<int, std::string>> vToViewer;
        int iLeaving;  // the command that leaves the client (0: none)
    };
    const int ATTENDEE = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, HOST = USER_TYPE_HOST | USER_TYPE_VIEWER;
    const Row aRows[] = {
        {"reboot to safe mode by keys", 2, ATTENDEE, 125, Menu::KeysDownDownReturn, 0,
         {{82, "RebootToSafeMode=true"}}, 76},
        {"reboot by the mouse", 2, ATTENDEE, 125, Menu::ClickItem, 0, {{82, "RebootToSafeMode=false"}}, 76},
        {"the second monitor", 2, ATTENDEE, 127, Menu::ClickItem, 2, {{135, "MonitorSelect=2\rHightlight=0"}}, 136},
        {"the monitor menu dismissed by a click elsewhere", 2, ATTENDEE, 127, Menu::ClickOutside, 0, {}, 0},
        {"the reboot menu dismissed by Escape", 2, ATTENDEE, 125, Menu::Escape, 0, {}, 0},
        {"lock or close", 1, HOST, 126, Menu::Direct, 0, {{83, ""}}, 81},
        {"Ctrl+Alt+Del", 2, ATTENDEE, 124, Menu::Direct, 0,
         {{2101, ""}, {2101, ""}, {2101, ""}, {2101, ""}, {2101, ""}, {2101, ""}}, 49},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        m_oWindow.reset();
        m_oBench.reset();
        m_vPushed.clear();
        m_oBench = std::make_unique<SharingBench>(ME, "uidMe", r.iUserType,
                                                  std::vector<Participant>{Person(PRESENTER, "uidP", USER_TYPE_PRESENTER)});
        MeetingPacketQueue uHelper;
        ClientState::g_oHelperThreadQueue = &uHelper;
        // The controller must not see the queue after this row.
        struct Unhook {
            ~Unhook() { ClientState::g_oHelperThreadQueue = nullptr; }
        } uUnhook;
        m_oBench->Viewer()->StartToOperate(true, PRESENTER);
        m_oBench->Viewer()->WaitUntilIdle();
        m_oBench->Sent();
        ClientBase::m_iMeetingType = r.iMeetingType;
        PresenterInfo uInfo;
        uInfo.m_bRunAsService = true;
        uInfo.m_bIsAdmin = true;
        uInfo.m_iMonitorCount = 2;
        MakeWindow(320, 200, uInfo);
        const ViewerCaptionButtons::Conditions uConditions = ViewerCaptionButtons::Current(uInfo);
        ClickButton(uConditions, r.iCommand);
        if (r.eMenu != Menu::Direct) {
            ASSERT_TRUE(WaitFor([&] { return OpenMenu() != 0; })) << "the menu opens";
            const int iItems = r.iCommand == 125 ? 2 : 3;
            switch (r.eMenu) {
            case Menu::KeysDownDownReturn: ASSERT_TRUE(Xdotool("key Down Down Return")); break;
            case Menu::ClickItem: ASSERT_TRUE(Xdotool(MenuItem(r.iItem, iItems) + " click 1")); break;
            case Menu::ClickOutside: ASSERT_TRUE(Xdotool(At(5, kScreenHeight - 5) + " click 1")); break;
            case Menu::Escape: ASSERT_TRUE(Xdotool("key Escape")); break;
            case Menu::Direct: break;
            }
            ASSERT_TRUE(WaitFor([&] { return OpenMenu() == 0; })) << "the menu closes";
        }
        ASSERT_TRUE(WaitFor([&] { return Pushed().size() >= r.vToViewer.size(); }));
        Settle();
        m_oBench->Viewer()->WaitUntilIdle();
        m_oBench->Sync();

        std::vector<std::pair<int, std::string>> vTaken;
        for (const SharingProcessorThread::Taken& u : m_oBench->Viewer()->GetTaken())
            if (u.iCommand == 82 || u.iCommand == 83 || u.iCommand == 135 || u.iCommand == 2101)
                vTaken.push_back({u.iCommand, u.sExtra});
        EXPECT_EQ(vTaken, r.vToViewer);

        // 82 and 83 wait for this user's yes on the helper thread, which then sends them on.
        RecordingGUI* pGUI = &m_oBench->m_uGUI;
        pGUI->m_bAnswer = true;
        HelperThread oHelper;
        if (auto oList = uHelper.TakeAll())
            for (OwnedMeetingPacket& o : *oList) {
                EXPECT_EQ(o->m_hToUserId, PRESENTER);
                oHelper.HandlePacket(std::move(o));
            }
        const std::vector<W2Packet> vSent = m_oBench->Sent();
        if (r.iLeaving == 0) {
            for (const W2Packet& p : vSent)
                EXPECT_TRUE(p.hCommand != 136 && p.hCommand != 76 && p.hCommand != 81 && p.hCommand != 49)
                    << p.hCommand;
            continue;
        }
        const std::vector<W2Packet> vOut = SharingBench::OfCommand(vSent, uint16_t(r.iLeaving));
        ASSERT_EQ(vOut.size(), r.iLeaving == 49 ? 6u : 1u);
        EXPECT_EQ(vOut[0].hTo, PRESENTER);
        if (r.iLeaving == 49) {
            // Each a keyboard element (2000) of 5 bytes: the symbol, then press or release.
            const std::vector<std::vector<uint8_t>> vKeys = ViewerCaptionButtons::ControlAltDeleteEvents();
            for (size_t i = 0; i < vOut.size(); ++i) {
                const std::string& s = vOut[i].sData;
                ASSERT_EQ(s.size(), 2u + 4u + 5u);
                EXPECT_EQ(uint8_t(s[0]) << 8 | uint8_t(s[1]), 2000);
                EXPECT_EQ(std::vector<uint8_t>(s.begin() + 6, s.end()), vKeys[i]);
            }
        } else if (!r.vToViewer.empty() && !r.vToViewer[0].second.empty()) {
            EXPECT_EQ(vOut[0].sExtra, Extra(r.vToViewer[0].second));
        }
    }
}

// The zoom button's menu, chosen by the mouse and by the keys, sets the window's scale.
TEST_F(ViewerWindowFrameTest, TheZoomMenuSetsTheScale) {
    MakeWindow(320, 200);
    ScreenUpdateList v;
    v.push_back(Tile(0, 0, 64, 64, kRed));
    Update(std::move(v));
    const ViewerCaptionButtons::Conditions uConditions;
    const int iTop = m_oWindow->DisplayTop();
    struct Row {
        const char* sName;
        std::function<void()> fChoose;
        int iWidth, iHeight;  // the picture, centred in the 800 x 600 window
    };
    const Row aRows[] = {
        {"50 % by the mouse", [&] { ASSERT_TRUE(Xdotool(MenuItem(7, 11) + " click 1")); }, 160, 100},
        {"100 % by the keys", [&] { ASSERT_TRUE(Xdotool("key Down Down Down Return")); }, 320, 200},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        ClickButton(uConditions, ViewerCaptionStrip::CAPTION_ZOOM);
        ASSERT_TRUE(WaitFor([&] { return OpenMenu() != 0; }));
        r.fChoose();
        ASSERT_TRUE(WaitFor([&] { return OpenMenu() == 0; }));
        const int x0 = (kScreenWidth - r.iWidth + 1) / 2, y0 = (kScreenHeight - iTop - r.iHeight + 1) / 2;
        // The red tile's corner at the picture's corner; black left of and above it.
        EXPECT_TRUE(WaitFor([&] {
            return WindowSize() == Geometry::Size{kScreenWidth, kScreenHeight} && Pixel(x0 + 2, iTop + y0 + 2) == 0xFF0000 &&
                   Pixel(x0 - 2, iTop + y0 + 2) == 0 && Pixel(x0 + 2, iTop + y0 - 2) == 0;
        }));
    }
}

// Full screen follows the client-wide request: the window takes the screen, 90 % becomes
// "fit up to 100 %" in the client-wide copy, the front end's bar is called once the window
// is full screen and when the pointer reaches the right or top edge, Escape asks the front
// end to leave (5143, the text in its data) and reaches nobody else; without the request the
// window shrinks back.
TEST_F(ViewerWindowFrameTest, FullScreenFollowsTheRequestAndEscapeAsksToLeave) {
    RecordingGUI uGUI;
    auto Bars = [&] {
        const std::vector<int> v = uGUI.ExecutedCommands();
        return std::count(v.begin(), v.end(), GUICommand::FULL_SCREEN_EDGE);
    };
    MakeWindow(320, 200);
    ScreenUpdateList v;
    v.push_back(Tile(0, 0, 64, 64, kRed));
    Update(std::move(v));
    Post(ViewerWindowMessage::WM_VIEWER_SET_SCALE, Geometry::ZOOM_90);
    const int iTop = m_oWindow->DisplayTop();
    ASSERT_TRUE(WaitFor([&] { return Pixel(kScreenWidth / 2, kScreenHeight / 2) != 0xFF0000; }));
    ASSERT_FALSE(m_oWindow->IsFullScreen());

    ViewerWindowFrame::m_bFullScreenRequested = true;
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->IsFullScreen(); }, 2000)) << "within the follow-up interval";
    const int x0 = (kScreenWidth - 320 + 1) / 2, y0 = (kScreenHeight - iTop - 200 + 1) / 2;
    EXPECT_TRUE(WaitFor([&] {
        return WindowSize() == Geometry::Size{kScreenWidth, kScreenHeight} && Pixel(x0 + 2, iTop + y0 + 2) == 0xFF0000 &&
               Pixel(x0 + 62, iTop + y0 + 62) == 0xFF0000 && Pixel(x0 - 2, iTop + y0 + 2) == 0;
    })) << "1:1 and centred on the screen";
    EXPECT_EQ(ClientBase::m_iViewerScale.load(), Geometry::ZOOM_FIT_UP_TO_100);
    EXPECT_TRUE(WaitFor([&] { return Bars() == 1; })) << "the bar once the window is full screen";
    // Along the right edge counts once; away and then to the top edge once more.
    ASSERT_TRUE(Xdotool(At(kScreenWidth - 1, 300) + " " + At(kScreenWidth - 1, 200) + " " + At(400, 300) + " " +
                        At(400, 0)));
    EXPECT_TRUE(WaitFor([&] { return Bars() >= 3; }));
    Settle();
    EXPECT_EQ(Bars(), 3);

    g_oGUIMessageQueue.Clear();
    ASSERT_TRUE(Xdotool(At(400, 300) + " key Escape"));
    std::string sText;
    ASSERT_TRUE(WaitFor([&] {
        if (auto oList = g_oGUIMessageQueue.TakeAll())
            for (const auto& p : *oList)
                if (p->m_iMessageId == ViewerWindowFrame::GUI_FULL_SCREEN && p->m_pData)
                    sText = p->m_pData;
        return !sText.empty();
    }));
    EXPECT_EQ(sText, ViewerWindowFrame::LEAVE_FULL_SCREEN_TEXT);
    Settle();
    EXPECT_TRUE(Pushed().empty()) << "nothing queued for the presenter";

    auto Views = [&] {
        const std::vector<int> v = uGUI.ExecutedCommands();
        return std::count(v.begin(), v.end(), GUICommand::SET_VIEWERWINDOW_VIEW);
    };
    const auto iViews = Views();
    ViewerWindowFrame::m_bFullScreenRequested = false;
    ASSERT_TRUE(WaitFor([&] { return !m_oWindow->IsFullScreen(); }, 2000));
    EXPECT_TRUE(WaitFor([&] { return Views() == iViews + 1; })) << "the front end takes the window back";
    for (const RecordingGUI::Call& c : uGUI.Executed()) {
        if (c.iCommand == GUICommand::SET_VIEWERWINDOW_VIEW) {
            EXPECT_EQ(c.iValue, m_oWindow->MessageHandle()) << "by the window's handle";
        }
    }
    EXPECT_TRUE(WaitFor([&] { return WindowSize() == Geometry::Size{320, 200 + iTop}; })) << "the picture's size again";
}

// A picture larger than the screen gets both bars: arrows step 5 pixels, the trough 50, the
// thumb drags to the end, and the wheel scrolls while this viewer has no control.
TEST_F(ViewerWindowFrameTest, ScrollBarsScrollByStepsPagesDragAndWheel) {
    constexpr int W = 1600, H = 1200;
    MakeWindow(W, H);
    // Every pixel tells where it is: the top-left one shown is the scroll position.
    ScreenBuffer& b = m_oBuffers.Buffer(m_oBuffers.Front());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t u = uint32_t(y) << 12 | uint32_t(x);
            std::memcpy(b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * 4, &u, 4);
        }
    Update({});
    const int iTop = m_oWindow->DisplayTop();
    const int T = ViewerScrollBars::THICKNESS;
    const int iDisplayWidth = kScreenWidth - T, iDisplayHeight = kScreenHeight - iTop - T;
    auto Shows = [&](int sx, int sy) {
        return WaitFor([&] {
            return Pixel(0, iTop) == (uint32_t(sy) << 12 | uint32_t(sx)) &&
                   Pixel(100, iTop + 50) == (uint32_t(sy + 50) << 12 | uint32_t(sx + 100));
        });
    };
    ASSERT_TRUE(Shows(0, 0));

    // Both bars stand beside the display area, below the caption strip.
    Window hRoot = 0, hParent = 0, *pChildren = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(m_pDisplay, m_oWindow->XWindow(), &hRoot, &hParent, &pChildren, &n));
    std::vector<Geometry::Rect> vBars;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(m_pDisplay, pChildren[i], &a) && a.map_state == IsViewable)
            vBars.push_back({a.x, a.y, a.x + a.width, a.y + a.height});
    }
    if (pChildren)
        XFree(pChildren);
    std::sort(vBars.begin(), vBars.end(), [](const auto& l, const auto& r) { return l.iLeft < r.iLeft; });
    EXPECT_EQ(vBars, (std::vector<Geometry::Rect>{{0, iTop + iDisplayHeight, iDisplayWidth, kScreenHeight - 0},
                                                  {iDisplayWidth, iTop, kScreenWidth, iTop + iDisplayHeight}}));

    // The caption strip spans the picture, its zoom button beside the vertical bar.
    ViewerCaptionStrip oLook;
    ViewerCaptionButtons::Insert(oLook, ViewerCaptionButtons::Conditions(), MyViewerWindow::CAPTION_BUTTON_SPACING);
    oLook.SetStripWidth(iDisplayWidth);
    const ViewerCaptionStrip::Rect rZoom = oLook.ButtonRect(0);
    std::vector<uint32_t> vStrip(size_t(iDisplayWidth) * iTop);
    ASSERT_TRUE(oLook.Paint(vStrip.data(), iDisplayWidth, iTop, iDisplayWidth * 4));
    for (int x : {rZoom.iLeft, rZoom.iRight - 1})
        EXPECT_TRUE(WaitFor([&] {
            return Pixel(x, rZoom.iTop + 1) == (vStrip[size_t(rZoom.iTop + 1) * iDisplayWidth + x] & 0xFFFFFF);
        })) << x;

    const int vx = iDisplayWidth + T / 2;  // the vertical bar's middle
    const int hy = iTop + iDisplayHeight + T / 2;
    const int iLimitY = H - iDisplayHeight;
    struct Step {
        const char* sName;
        std::function<std::string()> fXdotool;
        int sx, sy;
    };
    const Step aSteps[] = {
        {"down arrow", [&] { return At(vx, iTop + iDisplayHeight - 4) + " click 1"; }, 0, 5},
        {"down arrow again", [&] { return At(vx, iTop + iDisplayHeight - 4) + " click 1"; }, 0, 10},
        {"the trough below the thumb", [&] { return At(vx, iTop + iDisplayHeight - T - 4) + " click 1"; }, 0, 60},
        {"right arrow", [&] { return At(iDisplayWidth - 4, hy) + " click 1"; }, 5, 60},
        {"up arrow", [&] { return At(vx, iTop + 4) + " click 1"; }, 5, 55},
        {"the wheel down over the picture", [&] { return At(400, 300) + " click 5"; }, 5, 105},
        {"the wheel up", [&] { return At(400, 300) + " click 4"; }, 5, 55},
        {"the thumb dragged past the end",
         [&] {
             ViewerScrollBars oLook;
             Geometry::View uView;
             uView.uShared = {W, H};
             uView.uDisplay = oLook.LayOut({kScreenWidth, kScreenHeight - iTop}, {W, H});
             uView.uScroll = {5, 55};
             const ViewerScrollBars::Thumb u = oLook.ThumbOf(ViewerScrollBars::Axis::Vertical, uView);
             return At(vx, iTop + u.iStart + u.iLength / 2) + " mousedown 1 " + At(vx, iTop + u.iStart + 40) + " " +
                    At(vx, kScreenHeight - 1) + " mouseup 1";
         },
         5, iLimitY},
    };
    for (const Step& st : aSteps) {
        SCOPED_TRACE(st.sName);
        ASSERT_TRUE(Xdotool(st.fXdotool()));
        EXPECT_TRUE(Shows(st.sx, st.sy));
    }

    // With control the wheel is the presenter's: the picture stays.
    m_oWindow->BecomeController(true);
    ASSERT_TRUE(Xdotool(At(400, 300) + " click 4"));
    Settle();
    EXPECT_TRUE(Shows(5, iLimitY));
}

// Under a window manager full screen is its _NET_WM_STATE_FULLSCREEN: the manager gives the
// window the screen and takes it back when the request ends. At a fixed zoom the window may
// not grow beyond the picture and the bars it has.
TEST_F(ViewerWindowFrameTest, UnderAWindowManagerFullScreenIsItsStateAndAFixedZoomLimitsTheSize) {
    if (std::system("command -v openbox > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "openbox is not installed";
    pid_t iManager = 0;
    char sProgram[] = "openbox";
    char sNoSession[] = "--sm-disable";
    char* aArguments[] = {sProgram, sNoSession, nullptr};
    ASSERT_EQ(posix_spawnp(&iManager, "openbox", nullptr, nullptr, aArguments, environ), 0);
    struct Stop {
        pid_t i;
        ~Stop() {
            ::kill(i, SIGTERM);
            ::waitpid(i, nullptr, 0);
        }
    } uStop{iManager};
    const Window hRoot = DefaultRootWindow(m_pDisplay);
    auto HasProperty = [&](Window h, const char* sName, const char* sValue) {
        const Atom hName = XInternAtom(m_pDisplay, sName, False);
        const Atom hValue = sValue ? XInternAtom(m_pDisplay, sValue, False) : 0;
        Atom hType = 0;
        int iFormat = 0;
        unsigned long n = 0, iAfter = 0;
        unsigned char* p = nullptr;
        bool bFound = false;
        if (XGetWindowProperty(m_pDisplay, h, hName, 0, 64, False, AnyPropertyType, &hType, &iFormat, &n, &iAfter, &p) ==
                Success &&
            p) {
            const long* pValues = reinterpret_cast<const long*>(p);
            bFound = !sValue && n > 0;
            for (unsigned long i = 0; sValue && i < n; ++i)
                bFound = bFound || Atom(pValues[i]) == hValue;
            XFree(p);
        }
        return bFound;
    };
    // The manager is ready once it takes on a window of the test's (it announces itself
    // before it takes windows on).
    const Window hProbe = XCreateSimpleWindow(m_pDisplay, hRoot, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(m_pDisplay, hProbe);
    XFlush(m_pDisplay);
    ASSERT_TRUE(WaitFor([&] { return HasProperty(hProbe, "WM_STATE", nullptr); }, 20000)) << "the window manager runs";
    XDestroyWindow(m_pDisplay, hProbe);
    MakeWindow(320, 200);
    const int iTop = m_oWindow->DisplayTop();
    ASSERT_TRUE(WaitFor([&] { return WindowSize() == Geometry::Size{320, 200 + iTop}; }));
    ASSERT_TRUE(WaitFor([&] { return HasProperty(m_oWindow->XWindow(), "WM_STATE", nullptr); })) << "taken on";

    const std::string sWindow = std::to_string(m_oWindow->XWindow());
    ASSERT_TRUE(Xdotool("windowsize " + sWindow + " 300 150"));
    ASSERT_TRUE(WaitFor([&] { return WindowSize() == Geometry::Size{300, 150}; })) << "smaller is allowed";
    // Now with both bars: the picture and the bars are the most it may take.
    const int T = ViewerScrollBars::THICKNESS;
    ASSERT_TRUE(Xdotool("windowsize " + sWindow + " 600 500"));
    EXPECT_TRUE(WaitFor([&] {
        const Geometry::Size u = WindowSize();
        return u.iWidth > 300 && u.iWidth <= 320 + T && u.iHeight > 150 && u.iHeight <= 200 + iTop + T;
    })) << "grown only up to the limit: " << WindowSize().iWidth << " x " << WindowSize().iHeight;
    Post(ViewerWindowMessage::WM_VIEWER_SET_SCALE, Geometry::ZOOM_100);
    ASSERT_TRUE(WaitFor([&] { return WindowSize() == Geometry::Size{320, 200 + iTop}; }));

    ViewerWindowFrame::m_bFullScreenRequested = true;
    EXPECT_TRUE(WaitFor([&] {
        return HasProperty(m_oWindow->XWindow(), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN") &&
               WindowSize() == Geometry::Size{kScreenWidth, kScreenHeight};
    })) << "the manager made it full screen: " << WindowSize().iWidth << " x " << WindowSize().iHeight << " state "
        << HasProperty(m_oWindow->XWindow(), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");

    ViewerWindowFrame::m_bFullScreenRequested = false;
    EXPECT_TRUE(WaitFor([&] {
        return !HasProperty(m_oWindow->XWindow(), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN") &&
               WindowSize() == Geometry::Size{320, 200 + iTop};
    })) << "and back";
}

// A menu holds the keyboard while it is open; a controlling viewer's grab comes back after it,
// so that the system keys go on reaching the presenter.
TEST_F(ViewerWindowFrameTest, TheControllersKeyboardGrabComesBackAfterAMenu) {
    MakeWindow(320, 200);
    auto KeyboardFree = [&] {
        Display* p = XOpenDisplay(m_oServer.Display().c_str());
        if (!p)
            return false;
        const int i = XGrabKeyboard(p, DefaultRootWindow(p), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabKeyboard(p, CurrentTime);
        XCloseDisplay(p);
        return i == GrabSuccess;
    };
    // The window's loop runs (it selects the focus events before its first turn).
    Settle();
    XSetInputFocus(m_pDisplay, Window(m_oWindow->XWindow()), RevertToParent, CurrentTime);
    XSync(m_pDisplay, False);
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->HasFocus(); }));
    m_oWindow->BecomeController(true);
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->HasKeyboardGrab(); }));

    ClickButton(ViewerCaptionButtons::Conditions(), ViewerCaptionStrip::CAPTION_ZOOM);
    ASSERT_TRUE(WaitFor([&] { return OpenMenu() != 0; }));
    ASSERT_TRUE(Xdotool("key Escape"));
    ASSERT_TRUE(WaitFor([&] { return OpenMenu() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return m_oWindow->HasKeyboardGrab() && !KeyboardFree(); }))
        << "the viewer holds the keyboard again";
    EXPECT_TRUE(Pushed().empty()) << "the menu's Escape is not the presenter's";
}

}  // namespace
