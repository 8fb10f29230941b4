// The viewer window inside a front end's window on a private X server: the owner is a plain
// X window of the test with a posted-message handle; what the viewer window tells it arrives
// on that handle, what the GUI layer is told arrives at a GUI that records its commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/XvfbServer.h"
#include "gui/GUI.h"
#include "platform/WindowMessage.h"
#include "sharing/ViewerTestSupport.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerWindowOwner.h"
#include "support/GUICommands.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using viewertest::Bytes;
using viewertest::PngTile;

constexpr int kShared = 320, kSharedHigh = 200;
constexpr int kOwnerX = 50, kOwnerY = 40, kOwnerWidth = 400, kOwnerHeight = 300;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;

using viewertest::WaitFor;

intptr_t Point(int x, int y) {
    return intptr_t((uint32_t(y) << 16) | uint32_t(x));
}

TEST(ViewerWindowOwnerNoticeTest, PointerEventsBecomeTheNoticesTheOwnerReads) {
    using O = ViewerWindowOwner;
    struct Row {
        const char* sName;
        int iType;
        unsigned int iButton, iState;
        int x, y;
        bool bNotice;
        O::PointerNotice uWant;
    };
    const Row aRows[] = {
        {"left press: the button counts as down", ButtonPress, Button1, 0, 10, 20, true,
         {O::WM_VIEWER_OWNER_LBUTTONDOWN, O::MK_LBUTTON, Point(10, 20)}},
        {"left press with Ctrl and the right button held", ButtonPress, Button1, ControlMask | Button3Mask, 1, 2, true,
         {O::WM_VIEWER_OWNER_LBUTTONDOWN, O::MK_LBUTTON | O::MK_CONTROL | O::MK_RBUTTON, Point(1, 2)}},
        {"left release: the button counts as up", ButtonRelease, Button1, Button1Mask | ShiftMask, 300, 199, true,
         {O::WM_VIEWER_OWNER_LBUTTONUP, O::MK_SHIFT, Point(300, 199)}},
        {"move with the left button down", MotionNotify, 0, Button1Mask, 5, 6, true,
         {O::WM_VIEWER_OWNER_MOUSEMOVE, O::MK_LBUTTON, Point(5, 6)}},
        {"move with the middle button down", MotionNotify, 0, Button2Mask, 0, 0, true,
         {O::WM_VIEWER_OWNER_MOUSEMOVE, O::MK_MBUTTON, Point(0, 0)}},
        {"a move left of the window keeps its sign in 16 bits", MotionNotify, 0, 0, -3, 4, true,
         {O::WM_VIEWER_OWNER_MOUSEMOVE, 0, Point(0xFFFD, 4)}},
        {"leave", LeaveNotify, 0, Button1Mask, 7, 8, true, {O::WM_VIEWER_OWNER_MOUSELEAVE, 0, 0}},
        {"right press is not the owner's", ButtonPress, Button3, 0, 1, 1, false, {}},
        {"wheel is not the owner's", ButtonPress, Button4, 0, 1, 1, false, {}},
        {"right release is not the owner's", ButtonRelease, Button3, Button3Mask, 1, 1, false, {}},
        {"a key is not the owner's", KeyPress, 0, 0, 1, 1, false, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        const std::optional<O::PointerNotice> o = O::NoticeFor(r.iType, r.iButton, r.iState, r.x, r.y);
        ASSERT_EQ(o.has_value(), r.bNotice);
        if (o) {
            EXPECT_EQ(*o, r.uWant);
        }
    }
}

TEST(ViewerWindowOwnerNoticeTest, TheTitleNamesThePresenterAndInSupportMeetingsItsMachine) {
    struct Row {
        const char *sClient, *sPresenter, *sMachine;
        int iMeetingType;
        const char* sWant;
    };
    const Row aRows[] = {
        {"", "", "box", 1, "Glimmerdock"},
        {"Acme Meet", "", "box", 1, "Acme Meet"},
        {"", "Hal", "box", 0, "Glimmerdock - Hal"},
        {"", "Hal", "box", 1, "Glimmerdock - Hal @ box"},
        {"Acme Meet", "Hal", "box", 2, "Acme Meet - Hal @ box"},
        {"Acme Meet", "Hal", "box", 3, "Acme Meet - Hal"},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(ViewerWindowOwner::WindowTitle(r.sClient, r.sPresenter, r.sMachine, r.iMeetingType), r.sWant);
}

// A front end's window: a plain X window with a posted-message handle that records what it
// is posted.
class OwnerWindow : public WindowMessage::Target {
public:
    struct Posted {
        uint32_t iMessage;
        uintptr_t wParam;
        intptr_t lParam;
    };
    OwnerWindow() { m_hHandle = WindowMessage::Register(this); }
    ~OwnerWindow() override { WindowMessage::Unregister(m_hHandle); }
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vPosted.push_back({iMessage, wParam, lParam});
    }
    std::vector<Posted> Notices(uint32_t iMessage) {
        std::lock_guard<std::mutex> g(m_uLock);
        std::vector<Posted> v;
        std::copy_if(m_vPosted.begin(), m_vPosted.end(), std::back_inserter(v),
                     [&](const Posted& p) { return p.iMessage == iMessage; });
        return v;
    }
    bool WaitForNotice(uint32_t iMessage, size_t n = 1) {
        return WaitFor([&] { return Notices(iMessage).size() >= n; });
    }
    intptr_t m_hHandle = 0;

private:
    std::mutex m_uLock;
    std::vector<Posted> m_vPosted;
};

// The GUI layer's commands as the window gives them.
class RecordingGUI : public GUI {
public:
    bool Execute(int iCommand, void* pArgument) override {
        std::lock_guard<std::mutex> g(m_uLock);
        std::string sText;
        if (iCommand == GUICommand::SET_VIEWER_TEXT && pArgument)
            sText = static_cast<const char*>(pArgument);
        m_vCommands.push_back({iCommand, reinterpret_cast<intptr_t>(pArgument), sText});
        return true;
    }
    struct Command {
        int iCommand;
        intptr_t iValue;
        std::string sText;
    };
    std::vector<Command> Commands() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vCommands;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vCommands.clear();
    }

private:
    std::mutex m_uLock;
    std::vector<Command> m_vCommands;
};

class ViewerWindowOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_oServer.Start(800, 600));
        ::setenv("DISPLAY", m_oServer.Display().c_str(), 1);
        m_pDisplay = XOpenDisplay(m_oServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        ASSERT_TRUE(m_oBuffers.Init(kShared, kSharedHigh));
        m_pPreviousGUI = GUI::m_oGUI;
        GUI::m_oGUI = &m_oGUI;
    }
    void TearDown() override {
        m_oWindow.reset();
        GUI::m_oGUI = m_pPreviousGUI;
        if (m_pDisplay) {
            if (m_uOwnerX)
                XDestroyWindow(m_pDisplay, m_uOwnerX);
            XCloseDisplay(m_pDisplay);
        }
        ::unsetenv("DISPLAY");
    }

    // The front end's window, grey, with its X window set on its handle (or not).
    void MakeOwner(bool bWithXWindow = true) {
        m_uOwnerX = XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), kOwnerX, kOwnerY, kOwnerWidth,
                                        kOwnerHeight, 0, 0, 0x808080);
        XMapWindow(m_pDisplay, m_uOwnerX);
        XSync(m_pDisplay, False);
        if (bWithXWindow) {
            ASSERT_TRUE(WindowMessage::SetXWindow(m_oOwner.m_hHandle, m_uOwnerX));
        }
    }
    void MakeWindow(intptr_t hOwner) {
        ViewerWindowSink::Setup u;
        u.iScreenWidth = u.iViewportWidth = kShared;
        u.iScreenHeight = u.iViewportHeight = kSharedHigh;
        u.pBuffers = &m_oBuffers;
        u.hOwnerWindow = hOwner;
        u.sPresenterName = "Hal";
        m_oWindow = std::make_unique<MyViewerWindow>();
        ASSERT_TRUE(m_oWindow->Create(u));
    }
    void PostAndWait(ViewerWindowMessage u) {
        const int iHandled = m_oWindow->HandledMessages();
        m_oWindow->Post(std::move(u));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    }
    void Paint() {
        ScreenUpdateList v;
        auto p = std::make_unique<ScreenUpdateItem>();
        const Bytes vTile = PngTile(32, 32, kRed);
        p->m_iType = ScreenUpdateItem::PNG_IMAGE;
        p->m_hX = 4;
        p->m_hY = 6;
        p->m_hWidth = p->m_hHeight = 32;
        p->m_sData = new uint8_t[vTile.size()];
        std::copy(vTile.begin(), vTile.end(), p->m_sData);
        p->m_lLength = int32_t(vTile.size());
        v.push_back(std::move(p));
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        u.oItems = std::make_unique<ScreenUpdateList>(std::move(v));
        PostAndWait(std::move(u));
    }
    struct Placement {
        Window uParent = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0;
    };
    Placement Where() {
        Placement p;
        Window uRoot = 0, *pChildren = nullptr;
        unsigned int n = 0, b = 0, d = 0;
        if (XQueryTree(m_pDisplay, m_oWindow->XWindow(), &uRoot, &p.uParent, &pChildren, &n) && pChildren)
            XFree(pChildren);
        XGetGeometry(m_pDisplay, m_oWindow->XWindow(), &uRoot, &p.x, &p.y, &p.w, &p.h, &b, &d);
        return p;
    }
    // The window shows the front buffer 1:1 at its top-left (0xRRGGBB compared).
    bool ShowsBuffer() {
        return WaitFor([&] {
            XImage* p = XGetImage(m_pDisplay, m_oWindow->XWindow(), 0, 0, kShared, kSharedHigh, AllPlanes, ZPixmap);
            if (!p)
                return false;
            const ScreenBuffer& b = m_oBuffers.Buffer(m_oBuffers.Front());
            bool bSame = true;
            for (int y = 0; y < kSharedHigh && bSame; ++y)
                for (int x = 0; x < kShared && bSame; ++x) {
                    uint32_t u;
                    std::memcpy(&u, b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * 4, 4);
                    bSame = (uint32_t(XGetPixel(p, x, y)) & 0xFFFFFF) == (u & 0xFFFFFF);
                }
            XDestroyImage(p);
            return bSame;
        });
    }
    static bool Xdotool(const std::string& sArguments) {
        return std::system(("xdotool " + sArguments + " > /dev/null 2>&1").c_str()) == 0;
    }
    std::vector<int> CommandIds() {
        std::vector<int> v;
        for (const RecordingGUI::Command& c : m_oGUI.Commands())
            v.push_back(c.iCommand);
        return v;
    }

    XvfbServer m_oServer;
    Display* m_pDisplay = nullptr;
    ViewerScreenBuffers m_oBuffers;
    OwnerWindow m_oOwner;
    Window m_uOwnerX = 0;
    RecordingGUI m_oGUI;
    GUI* m_pPreviousGUI = nullptr;
    std::unique_ptr<MyViewerWindow> m_oWindow;
};

// Inside its owner the window is a child of the owner's X window, centred in it, without the
// caption strip; the owner learns its handle (which names its X window), the GUI layer its
// handle and title; when it goes, the owner and the GUI layer are told.
TEST_F(ViewerWindowOwnerTest, AnEmbeddedWindowStandsCentredInItsOwnerAndTellsItsComingAndGoing) {
    MakeOwner();
    MakeWindow(m_oOwner.m_hHandle);
    ASSERT_TRUE(m_oOwner.WaitForNotice(ViewerWindowOwner::WM_VIEWER_OWNER_CREATED));
    const auto vCreated = m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_CREATED);
    EXPECT_EQ(vCreated[0].lParam, m_oWindow->MessageHandle());
    EXPECT_EQ(WindowMessage::XWindowOf(vCreated[0].lParam), m_oWindow->XWindow());
    EXPECT_EQ(m_oWindow->DisplayTop(), 0);
    const Placement p = Where();
    EXPECT_EQ(p.uParent, m_uOwnerX);
    EXPECT_EQ(p.x, (kOwnerWidth - kShared) / 2);
    EXPECT_EQ(p.y, (kOwnerHeight - kSharedHigh) / 2);
    EXPECT_EQ(p.w, unsigned(kShared));
    EXPECT_EQ(p.h, unsigned(kSharedHigh));
    Paint();
    EXPECT_TRUE(ShowsBuffer());

    const std::vector<RecordingGUI::Command> vCommands = m_oGUI.Commands();
    ASSERT_EQ(CommandIds(), (std::vector<int>{GUICommand::WINDOW_THREAD_STARTING, GUICommand::WINDOW_THREAD_STARTING,
                                              GUICommand::SET_VIEWERWINDOW_VIEW, GUICommand::SET_VIEWER_TEXT}));
    EXPECT_EQ(vCommands[0].iValue, 1);
    EXPECT_EQ(vCommands[1].iValue, 0);
    EXPECT_EQ(vCommands[2].iValue, m_oWindow->MessageHandle());
    EXPECT_EQ(vCommands[3].sText.rfind(" - Hal"), vCommands[3].sText.size() - 6);

    const intptr_t hWindow = m_oWindow->MessageHandle();
    EXPECT_TRUE(m_oWindow->MyRemoveWindow());
    EXPECT_EQ(m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_DESTROYED).size(), 1u);
    EXPECT_EQ(CommandIds().back(), GUICommand::DETACH_VIEWER_WINDOW);
    EXPECT_EQ(WindowMessage::XWindowOf(hWindow), 0u);
    // Removing it again tells nobody anything more.
    EXPECT_TRUE(m_oWindow->MyRemoveWindow());
    EXPECT_EQ(m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_DESTROYED).size(), 1u);
    EXPECT_EQ(m_oGUI.Commands().size(), 5u);
}

// A window without an owner, or with an owner whose handle names no X window, stands on the
// root; only the former keeps its caption strip and tells the owner nothing.
TEST_F(ViewerWindowOwnerTest, WithoutTheOwnersXWindowTheWindowStandsAlone) {
    struct Case {
        const char* sName;
        bool bOwner;
    };
    for (const Case& c : {Case{"standalone", false}, Case{"owner without an X window", true}}) {
        SCOPED_TRACE(c.sName);
        MakeOwner(false);
        MakeWindow(c.bOwner ? m_oOwner.m_hHandle : 0);
        EXPECT_EQ(Where().uParent, DefaultRootWindow(m_pDisplay));
        EXPECT_EQ(m_oWindow->DisplayTop() > 0, !c.bOwner);
        // Its title names the presenter.
        char* sName = nullptr;
        ASSERT_TRUE(XFetchName(m_pDisplay, m_oWindow->XWindow(), &sName));
        const std::string sTitle = sName ? sName : "";
        XFree(sName);
        EXPECT_EQ(sTitle.rfind(" - Hal"), sTitle.size() - 6) << sTitle;
        Paint();
        m_oWindow.reset();
        EXPECT_EQ(m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_CREATED).size(), c.bOwner ? 1u : 0u);
        EXPECT_EQ(m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_DESTROYED).size(), c.bOwner ? 1u : 0u);
        // The GUI layer hears of the window only when it has an owner.
        EXPECT_EQ(m_oGUI.Commands().size(), c.bOwner ? 5u : 2u);
        XDestroyWindow(m_pDisplay, m_uOwnerX);
        m_uOwnerX = 0;
        m_oGUI.Clear();
    }
}

// The owner's new work area (root coordinates, a heap RECT the window frees) moves and sizes
// the window inside the owner; at 100 % the picture stays 1:1, centred in it.
TEST_F(ViewerWindowOwnerTest, TheOwnersNewWorkAreaMovesAndSizesTheWindow) {
    MakeOwner();
    MakeWindow(m_oOwner.m_hHandle);
    ViewerWindowMessage uScale;
    uScale.iMessage = ViewerWindowMessage::WM_VIEWER_SET_SCALE;
    uScale.wParam = ViewerWindowGeometry::ZOOM_100;
    PostAndWait(std::move(uScale));
    // At 100 % the window fills the owner (its requests reach the server after the message).
    Placement p;
    WaitFor([&] {
        p = Where();
        return p.x == 0 && p.y == 0 && p.w == unsigned(kOwnerWidth) && p.h == unsigned(kOwnerHeight);
    });
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.w, unsigned(kOwnerWidth));
    EXPECT_EQ(p.h, unsigned(kOwnerHeight));

    struct Case {
        const char* sName;
        RECT uArea;  // root coordinates
        int x, y, w, h;  // expected, in the owner
    };
    const Case aCases[] = {
        {"a smaller area inside", {kOwnerX + 10, kOwnerY + 20, kOwnerX + 10 + 360, kOwnerY + 20 + 250}, 10, 20, 360, 250},
        {"an empty area is ignored", {kOwnerX, kOwnerY, kOwnerX, kOwnerY + 100}, 10, 20, 360, 250},
        {"the whole owner again", {kOwnerX, kOwnerY, kOwnerX + kOwnerWidth, kOwnerY + kOwnerHeight}, 0, 0, kOwnerWidth,
         kOwnerHeight},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        const int iHandled = m_oWindow->HandledMessages();
        ASSERT_TRUE(WindowMessage::PostMessage(m_oWindow->MessageHandle(), ViewerWindowOwner::WM_VIEWER_NEW_OWNER_SIZE,
                                               0, reinterpret_cast<intptr_t>(new RECT(c.uArea))));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
        EXPECT_TRUE(WaitFor([&] {
            p = Where();
            return p.x == c.x && p.y == c.y && p.w == unsigned(c.w) && p.h == unsigned(c.h);
        })) << p.x << "," << p.y << " " << p.w << "x" << p.h;
    }
    // A work area posted to a window that never takes it is freed all the same (ASan).
    m_oWindow->MyRemoveWindow();
    EXPECT_FALSE(WindowMessage::PostMessage(m_oWindow->MessageHandle(), ViewerWindowOwner::WM_VIEWER_NEW_OWNER_SIZE, 0,
                                            0));
}

// A front end that destroys its window first takes the viewer window with it: the viewer's
// thread goes on without a window to draw in and ends cleanly when it is removed.
TEST_F(ViewerWindowOwnerTest, AnOwnerGoneFirstLeavesTheViewerToEndCleanly) {
    MakeOwner();
    MakeWindow(m_oOwner.m_hHandle);
    Paint();
    XDestroyWindow(m_pDisplay, m_uOwnerX);
    XSync(m_pDisplay, False);
    m_uOwnerX = 0;
    Paint();
    ASSERT_TRUE(WindowMessage::PostMessage(m_oWindow->MessageHandle(), ViewerWindowOwner::WM_VIEWER_NEW_OWNER_SIZE, 0,
                                           reinterpret_cast<intptr_t>(new RECT{0, 0, 100, 100})));
    Paint();
    EXPECT_TRUE(m_oWindow->MyRemoveWindow());
    EXPECT_FALSE(m_oWindow->HasHandle());
    EXPECT_EQ(m_oOwner.Notices(ViewerWindowOwner::WM_VIEWER_OWNER_DESTROYED).size(), 1u);
}

// The mouse over an embedded window: moves, left presses and releases and the leaving reach
// the owner with the point in the window.
TEST_F(ViewerWindowOwnerTest, TheMouseOverTheWindowIsPostedToTheOwner) {
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    MakeOwner();
    MakeWindow(m_oOwner.m_hHandle);
    const Placement p = Where();
    const int iRootX = kOwnerX + p.x, iRootY = kOwnerY + p.y;
    using O = ViewerWindowOwner;
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(iRootX + 30) + " " + std::to_string(iRootY + 40)));
    ASSERT_TRUE(m_oOwner.WaitForNotice(O::WM_VIEWER_OWNER_MOUSEMOVE));
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_MOUSEMOVE).back().lParam, Point(30, 40));
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(m_oOwner.WaitForNotice(O::WM_VIEWER_OWNER_LBUTTONDOWN));
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_LBUTTONDOWN)[0].wParam, O::MK_LBUTTON);
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_LBUTTONDOWN)[0].lParam, Point(30, 40));
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(m_oOwner.WaitForNotice(O::WM_VIEWER_OWNER_LBUTTONUP));
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_LBUTTONUP)[0].wParam, 0u);
    EXPECT_TRUE(m_oOwner.Notices(O::WM_VIEWER_OWNER_MOUSELEAVE).empty());
    // Out of the window, into the owner's margin.
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(kOwnerX + 2) + " " + std::to_string(kOwnerY + 2)));
    ASSERT_TRUE(m_oOwner.WaitForNotice(O::WM_VIEWER_OWNER_MOUSELEAVE));
    // A right click is the window's own: the move after it arrives, the click did not.
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(iRootX + 5) + " " + std::to_string(iRootY + 5) + " click 3"));
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(iRootX + 60) + " " + std::to_string(iRootY + 70)));
    ASSERT_TRUE(WaitFor([&] { return m_oOwner.Notices(O::WM_VIEWER_OWNER_MOUSEMOVE).back().lParam == Point(60, 70); }));
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(m_oOwner.Notices(O::WM_VIEWER_OWNER_LBUTTONUP).size(), 1u);
}

}  // namespace
