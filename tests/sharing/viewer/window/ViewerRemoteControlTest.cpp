// A controlling viewer's keys and pointer: the records a pointer event gives, and the viewer
// window on a private X server typed and clicked into with xdotool, the records it pushes on
// the viewer's queue captured.

#include "sharing/viewer/window/ViewerRemoteControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/XvfbServer.h"
#include "gui/GUIMessage.h"
#include "sharing/ViewerTestSupport.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerAnnotationInput.h"
#include "sharing/wire/SharingWire.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Geometry = ViewerWindowGeometry;
using Kind = ViewerRemoteControl::PointerKind;
using Record = ViewerRemoteControl::PointerRecord;
using viewertest::Bytes;
using viewertest::PngTile;

Geometry::View View(Geometry::Scale uScale, Geometry::Size uShared, Geometry::Size uDisplay,
                    Geometry::Point uScroll = {}) {
    Geometry::View u;
    u.uScale = uScale;
    u.uShared = uShared;
    u.uDisplay = uDisplay;
    u.uScroll = uScroll;
    return u;
}

std::string Show(const std::vector<Record>& v) {
    std::string s;
    for (const Record& r : v)
        s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.iMask) + ")";
    return s.empty() ? "(nothing)" : s;
}

TEST(ViewerRemoteControlRecords, PointerEventsBecomeTheMaskAndPointThePresenterExpects) {
    const Geometry::View u11 = View({1, 1}, {320, 200}, {320, 200});
    const Geometry::Point uCursor{200, 100};
    const struct {
        const char* sWhat;
        Kind eKind;
        unsigned iButton;
        unsigned iState;
        Geometry::Point uWindow;
        Geometry::View uView;
        std::vector<Record> vExpected;
    } aRows[] = {
        {"a left press", Kind::PRESS, Button1, 0, {10, 20}, u11, {{10, 20, 0x01}}},
        {"a left release", Kind::RELEASE, Button1, Button1Mask, {10, 20}, u11, {{10, 20, 0x00}}},
        {"a right press while left is held", Kind::PRESS, Button3, Button1Mask, {10, 20}, u11, {{10, 20, 0x05}}},
        {"a middle release keeps the right button", Kind::RELEASE, Button2, Button2Mask | Button3Mask, {1, 2}, u11,
         {{1, 2, 0x04}}},
        {"a move with the middle button held", Kind::MOVE, 0, Button2Mask | ShiftMask, {7, 8}, u11, {{7, 8, 0x02}}},
        {"the wheel forward is pressed and released at the presenter's cursor", Kind::PRESS, 4, 0, {10, 20}, u11,
         {{200, 100, 0x08}, {200, 100, 0x00}}},
        {"the wheel backward keeps a held left button", Kind::PRESS, 5, Button1Mask, {10, 20}, u11,
         {{200, 100, 0x11}, {200, 100, 0x01}}},
        {"X's release of a wheel turn sends nothing", Kind::RELEASE, 4, Button4Mask, {10, 20}, u11, {}},
        {"the horizontal wheel has no bit", Kind::PRESS, 6, 0, {10, 20}, u11, {}},
        {"the side buttons have no bit", Kind::PRESS, 8, 0, {10, 20}, u11, {}},
        {"at 50 % a window point is twice as far on the presenter", Kind::PRESS, Button1, 0, {10, 20},
         View({1, 2}, {320, 200}, {160, 100}), {{20, 40, 0x01}}},
        {"at 200 % scrolled by 30, 10", Kind::MOVE, 0, 0, {10, 20}, View({2, 1}, {320, 200}, {320, 200}, {30, 10}),
         {{20, 15, 0x00}}},
        {"left of a centred picture is left of the presenter's screen", Kind::MOVE, 0, 0, {10, 50},
         View({1, 1}, {320, 200}, {400, 200}), {{-29, 50, 0x00}}},
    };
    for (const auto& r : aRows)
        EXPECT_EQ(Show(ViewerRemoteControl::PointerRecords(r.eKind, r.iButton, r.iState, r.uWindow, r.uView, uCursor)),
                  Show(r.vExpected))
            << r.sWhat;
}

TEST(ViewerRemoteControlRecords, RecordsAreFiveBigEndianBytes) {
    EXPECT_EQ(ViewerRemoteControl::KeyData({0xFF89, true}), (Bytes{0x00, 0x00, 0xFF, 0x89, 0x01}));
    EXPECT_EQ(ViewerRemoteControl::KeyData({0x20AC, false}), (Bytes{0x00, 0x00, 0x20, 0xAC, 0x00}));
    EXPECT_EQ(ViewerRemoteControl::PointerData({0x123, 0x45, 0x09}), (Bytes{0x01, 0x23, 0x00, 0x45, 0x09}));
    // Off the presenter's screen: the presenter reads a negative point and injects nothing;
    // a point beyond 16 bits must not wrap onto the screen.
    EXPECT_EQ(ViewerRemoteControl::PointerData({-29, 70000, 0}), (Bytes{0xFF, 0xE3, 0x7F, 0xFF, 0x00}));
    SharingWire::MouseInput u;
    const Bytes v = ViewerRemoteControl::PointerData({-1, 5, 0x01});
    ASSERT_TRUE(SharingWire::ParseMouse(v.data(), v.size(), u));
    EXPECT_EQ(u.m_hX, -1);
}

// ---- The window on Xvfb --------------------------------------------------------------------

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint32_t kBlue = 0xFF0000FFu;

using viewertest::WaitFor;

std::string KeyText(const Bytes& v) {
    SharingWire::KeyboardInput u;
    if (!SharingWire::ParseKeyboard(v.data(), v.size(), u))
        return "?";
    char a[32];
    std::snprintf(a, sizeof(a), "%s%04X", u.m_bFlag ? "+" : "-", u.m_uKeyCode);
    return a;
}
std::string PointerText(const Bytes& v) {
    SharingWire::MouseInput u;
    if (!SharingWire::ParseMouse(v.data(), v.size(), u))
        return "?";
    return "(" + std::to_string(u.m_hX) + "," + std::to_string(u.m_hY) + "," + std::to_string(u.m_bEvent) + ")";
}

class ViewerRemoteControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty() || ::access("/usr/bin/setxkbmap", X_OK) != 0 ||
            std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Xvfb, setxkbmap or xdotool is not installed";
        ASSERT_TRUE(m_oServer.Start(800, 600));
        ::setenv("DISPLAY", m_oServer.Display().c_str(), 1);
        // Dead keys compose through Xlib's own input method in a UTF-8 locale.
        const char* sOld = std::setlocale(LC_CTYPE, nullptr);
        m_sOldLocale = sOld ? sOld : "C";
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        XSetLocaleModifiers("@im=none");
        ASSERT_TRUE(SetLayout("us"));
        m_pDisplay = XOpenDisplay(m_oServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        ASSERT_TRUE(m_oBuffers.Init(kWidth, kHeight));
        g_oGUIMessageQueue.Clear();

        ViewerWindowSink::Setup u;
        u.iScreenWidth = u.iViewportWidth = kWidth;
        u.iScreenHeight = u.iViewportHeight = kHeight;
        u.pBuffers = &m_oBuffers;
        u.fPushInput = [this](int iCommand, std::vector<uint8_t> vData) {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vPushed.emplace_back(iCommand, std::move(vData));
        };
        m_oWindow = std::make_unique<MyViewerWindow>();
        ASSERT_TRUE(m_oWindow->Create(u));
        // The picture is up: the waiting text is gone and the cursor can be drawn.
        ViewerWindowMessage uUpdate;
        uUpdate.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        uUpdate.oItems = std::make_unique<ScreenUpdateList>();
        Post(std::move(uUpdate));
    }
    void TearDown() override {
        m_oWindow.reset();
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        ::unsetenv("DISPLAY");
        if (!m_sOldLocale.empty())
            std::setlocale(LC_CTYPE, m_sOldLocale.c_str());
        g_oGUIMessageQueue.Clear();
    }

    bool SetLayout(const std::string& sArguments) {
        const std::string s = "setxkbmap -display " + m_oServer.Display() + " " + sArguments + " >/dev/null 2>&1";
        return std::system(s.c_str()) == 0;
    }
    bool Xdotool(const std::string& sArguments) {
        const std::string s = "DISPLAY=" + m_oServer.Display() + " xdotool " + sArguments + " >/dev/null 2>&1";
        return std::system(s.c_str()) == 0;
    }
    void Post(ViewerWindowMessage u) {
        const int iHandled = m_oWindow->HandledMessages();
        m_oWindow->Post(std::move(u));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    }
    // The window's thread has handled every X event that came before: a posted message is
    // handled only after the events its wake-up found, and the server has sent them by now.
    void Settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_HIDE_CURSOR + 1000;  // one the window ignores
        Post(std::move(u));
    }
    void Focus() {
        XSetInputFocus(m_pDisplay, Window(m_oWindow->XWindow()), RevertToParent, CurrentTime);
        XSync(m_pDisplay, False);
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HasFocus(); }));
    }
    void Control(bool bControl) {
        m_oWindow->BecomeController(bControl);
        if (bControl)
            ASSERT_TRUE(WaitFor([&] { return !m_oWindow->HasFocus() || m_oWindow->HasKeyboardGrab(); }));
        else
            ASSERT_TRUE(WaitFor([&] { return !m_oWindow->HasKeyboardGrab(); }));
    }
    // What the window pushed so far; the capture is emptied.
    std::vector<std::pair<int, Bytes>> Take() {
        std::lock_guard<std::mutex> g(m_uLock);
        return std::exchange(m_vPushed, {});
    }
    std::string Keys(const std::vector<std::pair<int, Bytes>>& v) {
        std::string s;
        for (const auto& [iCommand, vData] : v)
            s += (iCommand == MeetingCommand::VIEWER_KEYBOARD_EVENT ? KeyText(vData) : "mouse " + PointerText(vData)) +
                 " ";
        return s.empty() ? "(nothing)" : s;
    }
    std::string Pointers(const std::vector<std::pair<int, Bytes>>& v) {
        std::string s;
        for (const auto& [iCommand, vData] : v)
            s += (iCommand == MeetingCommand::VIEWER_MOUSE_EVENT ? PointerText(vData) : "key " + KeyText(vData)) + " ";
        return s.empty() ? "(nothing)" : s;
    }
    // Whether another client can take the keyboard now (it gives it back at once).
    bool KeyboardFree() {
        Display* p = XOpenDisplay(m_oServer.Display().c_str());
        if (!p)
            return false;
        const int i = XGrabKeyboard(p, DefaultRootWindow(p), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabKeyboard(p, CurrentTime);
        XCloseDisplay(p);
        return i == GrabSuccess;
    }
    // A window of the screen's own that takes the focus away from the viewer.
    Window OtherWindow() {
        const Window u = XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), 500, 400, 50, 50, 0, 0, 0);
        XMapWindow(m_pDisplay, u);
        XSync(m_pDisplay, False);
        return u;
    }
    uint32_t PixelAt(int x, int y) {
        XImage* p = XGetImage(m_pDisplay, Window(m_oWindow->XWindow()), x, y + m_oWindow->DisplayTop(), 1, 1, AllPlanes,
                              ZPixmap);
        if (!p)
            return 0xFFFFFFFF;
        const uint32_t u = uint32_t(XGetPixel(p, 0, 0)) & 0xFFFFFF;
        XDestroyImage(p);
        return u;
    }

    XvfbServer m_oServer;
    std::string m_sOldLocale;
    Display* m_pDisplay = nullptr;
    ViewerScreenBuffers m_oBuffers;
    std::unique_ptr<MyViewerWindow> m_oWindow;
    std::mutex m_uLock;
    std::vector<std::pair<int, Bytes>> m_vPushed;
};

TEST_F(ViewerRemoteControlWindowTest, KeysGoToThePresenterAsTheTableAndLayoutSayOnlyWithControl) {
    const struct {
        const char* sWhat;
        const char* sLayout;
        std::vector<std::string> vSteps;  // xdotool arguments, or "layout ..." for setxkbmap
        const char* sExpected;
    } aRows[] = {
        {"Tab is KP_Tab", "us", {"key Tab"}, "+FF89 -FF89 "},
        {"F1 is KP_F1", "us", {"key F1"}, "+FF91 -FF91 "},
        {"F5 is F5", "us", {"key F5"}, "+FFC2 -FFC2 "},
        {"the keypad's Enter is KP_Enter, the main Return is Return", "us", {"key KP_Enter Return"},
         "+FF8D -FF8D +FF0D -FF0D "},
        {"Caps Lock twice: on as a press, off as a release", "us", {"key Caps_Lock Caps_Lock"}, "+FFE5 -FFE5 "},
        {"AltGr: the held Control and Alt are let go around the character",
         "fr",
         {"keydown Control_L keydown Alt_L keydown eacute keyup eacute keyup Alt_L keyup Control_L"},
         "+FFE3 +FFE9 -FFE3 -FFE9 +00E9 +FFE3 +FFE9 -00E9 -FFE9 -FFE3 "},
        {"a release after the layout changed repeats its press",
         "us",
         {"keydown y", "layout de", "keyup z", "key z"},
         "+0079 -0079 +007A -007A "},
        {"dead acute then e is only the composed character", "us -variant intl", {"key dead_acute e"}, "+00E9 -00E9 "},
        {"Alt+Tab reaches the presenter", "us", {"keydown Alt_L key Tab keyup Alt_L"}, "+FFE9 +FF89 -FF89 -FFE9 "},
        {"Alt+F4 reaches the presenter", "us", {"keydown Alt_L key F4 keyup Alt_L"}, "+FFE9 +FF94 -FF94 -FFE9 "},
    };
    Focus();
    for (const bool bControl : {false, true}) {
        Control(bControl);
        for (const auto& r : aRows) {
            SCOPED_TRACE(std::string(r.sWhat) + (bControl ? ", with control" : ", without control"));
            ASSERT_TRUE(SetLayout(r.sLayout));
            Settle();
            Take();
            for (const std::string& s : r.vSteps)
                ASSERT_TRUE(s.rfind("layout ", 0) == 0 ? SetLayout(s.substr(7)) : Xdotool(s)) << s;
            Settle();
            EXPECT_EQ(Keys(Take()), bControl ? r.sExpected : "(nothing)");
            EXPECT_TRUE(m_oWindow->HasFocus());
        }
    }
    // Alt+F4 went to the presenter, not to this window.
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(m_pDisplay, Window(m_oWindow->XWindow()), &a));
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_TRUE(m_oWindow->HasHandle());
}

// The system keys reach the presenter only through the keyboard grab: it is held while the
// viewer controls with the focus, and let go with control or with the focus (Alt, held when
// the focus went, is released to the presenter; Control stays held).
TEST_F(ViewerRemoteControlWindowTest, TheKeyboardIsGrabbedOnlyWhileControllingWithTheFocus) {
    Focus();
    Settle();
    EXPECT_FALSE(m_oWindow->HasKeyboardGrab());
    EXPECT_TRUE(KeyboardFree()) << "grabbed without control";

    Control(true);
    EXPECT_TRUE(m_oWindow->HasKeyboardGrab());
    EXPECT_FALSE(KeyboardFree()) << "not grabbed with control and focus";
    Control(false);
    EXPECT_TRUE(KeyboardFree()) << "still grabbed after control went";

    Control(true);
    ASSERT_TRUE(Xdotool("keydown Alt_L keydown Control_L"));
    Settle();
    EXPECT_EQ(Keys(Take()), "+FFE9 +FFE3 ");
    const Window uOther = OtherWindow();
    XSetInputFocus(m_pDisplay, uOther, RevertToParent, CurrentTime);
    XSync(m_pDisplay, False);
    ASSERT_TRUE(WaitFor([&] { return !m_oWindow->HasFocus(); }));
    Settle();
    EXPECT_FALSE(m_oWindow->HasKeyboardGrab());
    EXPECT_TRUE(KeyboardFree()) << "still grabbed after the focus went";
    EXPECT_EQ(Keys(Take()), "-FFE9 ");
    ASSERT_TRUE(Xdotool("keyup Alt_L keyup Control_L"));

    // Back with the focus, the grab is taken again.
    Focus();
    EXPECT_TRUE(WaitFor([&] { return m_oWindow->HasKeyboardGrab(); }));
}

TEST_F(ViewerRemoteControlWindowTest, ThePointerReachesThePresenterOnlyWithControl) {
    const int iTop = m_oWindow->DisplayTop();
    const std::string sAt = std::to_string(50) + " " + std::to_string(iTop + 30);
    Focus();
    ASSERT_TRUE(Xdotool("mousemove " + sAt + " click 1 click 3 click 4 click 5"));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(nothing)");
    EXPECT_FALSE(m_oWindow->LocalCursorHidden());

    Control(true);
    ASSERT_TRUE(Xdotool("mousemove 60 " + std::to_string(iTop + 40)));
    ASSERT_TRUE(Xdotool("click 1 click 3"));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(60,40,0) (60,40,1) (60,40,0) (60,40,4) (60,40,0) ");

    // The wheel acts where the presenter's cursor is, not where the local pointer is.
    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
    u.wParam = 1;
    u.oCursor = std::make_unique<CursorState>();
    u.oCursor->m_hX = 200;
    u.oCursor->m_hY = 100;
    Post(std::move(u));
    ASSERT_TRUE(Xdotool("click 4 click 5"));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(200,100,8) (200,100,0) (200,100,16) (200,100,0) ");

    // A click on the caption strip is the window's own.
    ASSERT_TRUE(Xdotool("mousemove 5 2 click 1"));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(nothing)");
}

// While the viewer annotates, the left button and the moves are ink: they never reach the
// presenter, though the viewer controls; the other buttons still do.
TEST_F(ViewerRemoteControlWindowTest, InkIsNotInputForThePresenter) {
    Focus();
    Control(true);
    ClientBase::m_bAnnotationAllowed = true;
    ViewerAnnotationInput::SetPenType(ViewerAnnotationInput::PEN);
    const std::string sY = std::to_string(m_oWindow->DisplayTop() + 40);
    const bool bDone = Xdotool("mousemove 40 " + sY + " mousedown 1 mousemove 90 " + sY + " mouseup 1 click 3");
    Settle();
    const std::string sInk = Pointers(Take());
    ClientBase::m_bAnnotationAllowed = false;
    ViewerAnnotationInput::SetPenType(ViewerAnnotationInput::NO_PEN);
    ASSERT_TRUE(bDone);
    EXPECT_EQ(sInk, "(90,40,4) (90,40,0) ");
    // Annotation over, the left button is the presenter's again.
    ASSERT_TRUE(Xdotool("click 1"));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(90,40,1) (90,40,0) ");
}

// A click gives the window the keyboard (no window manager need be there), and the click
// itself goes to the presenter; a wheel turn over it does not.
TEST_F(ViewerRemoteControlWindowTest, AClickTakesTheFocusAndCounts) {
    // The server's focus follows a root window: away from the viewer window first.
    const Window uOther = OtherWindow();
    XSetInputFocus(m_pDisplay, uOther, RevertToParent, CurrentTime);
    XSync(m_pDisplay, False);
    Control(true);
    ASSERT_TRUE(Xdotool("mousemove 30 " + std::to_string(m_oWindow->DisplayTop() + 20) + " click 4"));
    Settle();
    EXPECT_FALSE(m_oWindow->HasFocus()) << "a wheel turn took the focus";
    EXPECT_EQ(Pointers(Take()), "(nothing)");
    ASSERT_TRUE(Xdotool("click 1"));
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->HasFocus() && m_oWindow->HasKeyboardGrab(); }));
    Settle();
    EXPECT_EQ(Pointers(Take()), "(30,20,1) (30,20,0) ");
    ASSERT_TRUE(Xdotool("key Tab"));
    Settle();
    EXPECT_EQ(Keys(Take()), "+FF89 -FF89 ");
}

// The presenter's cursor follows the local pointer at once (before the presenter confirms the
// move), and the local pointer is hidden while the presenter's is drawn in its place.
TEST_F(ViewerRemoteControlWindowTest, ThePresentersCursorEchoesTheLocalPointer) {
    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
    u.oCursor = std::make_unique<CursorState>();
    u.oCursor->m_hX = 40;
    u.oCursor->m_hY = 40;
    u.oCursor->m_bWidth = 8;
    u.oCursor->m_bHeight = 8;
    u.oCursor->m_iType = 3;
    u.oCursor->m_sData = PngTile(8, 8, kBlue);
    Post(std::move(u));
    ASSERT_TRUE(WaitFor([&] { return PixelAt(44, 44) == (kBlue & 0xFFFFFF); }));
    Focus();
    Control(true);
    ASSERT_TRUE(Xdotool("mousemove 150 " + std::to_string(m_oWindow->DisplayTop() + 120)));
    EXPECT_TRUE(WaitFor([&] { return PixelAt(154, 124) == (kBlue & 0xFFFFFF); })) << "no echo at the pointer";
    EXPECT_TRUE(WaitFor([&] { return PixelAt(44, 44) != (kBlue & 0xFFFFFF); })) << "the old cursor stays";
    EXPECT_TRUE(m_oWindow->LocalCursorHidden());
    int x = 0, y = 0;
    m_oWindow->PointerPosition(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(150, 120)) << "a shape is shown where the pointer put the cursor";
    Control(false);
    EXPECT_TRUE(WaitFor([&] { return !m_oWindow->LocalCursorHidden(); }));
}

// In a remote-access meeting the front end hears of the left button going down and up in the
// focused window, with or without control; in other meetings, and without the focus, it does not.
TEST_F(ViewerRemoteControlWindowTest, TheFrontEndHearsOfTheLeftButtonOnlyInARemoteAccessMeeting) {
    struct Row {
        int iMeetingType;
        bool bFocus;
        std::vector<int> vExpected;
    };
    const Row vRows[] = {{1, true, {MyViewerWindow_LEFT_BUTTON_DOWN_PhysicalGUI, MyViewerWindow_LEFT_BUTTON_UP_PhysicalGUI}},
                         {0, true, {}},
                         {2, true, {}},
                         {1, false, {}}};
    const int iOldType = ClientBase::m_iMeetingType;
    const Window uOther = OtherWindow();
    for (const Row& r : vRows) {
        SCOPED_TRACE(testing::Message() << "meeting type " << r.iMeetingType << (r.bFocus ? ", focused" : ", unfocused"));
        ClientBase::m_iMeetingType = r.iMeetingType;
        if (r.bFocus) {
            Focus();
        } else {
            XSetInputFocus(m_pDisplay, uOther, RevertToParent, CurrentTime);
            XSync(m_pDisplay, False);
            ASSERT_TRUE(WaitFor([&] { return !m_oWindow->HasFocus(); }));
        }
        g_oGUIMessageQueue.Clear();
        // Without control a click does not take the focus: a remote-access front end still
        // learns of it only while the window has it.
        ASSERT_TRUE(Xdotool("mousemove 60 " + std::to_string(m_oWindow->DisplayTop() + 60) + " click 1"));
        Settle();
        std::vector<int> vSeen;
        if (auto oList = g_oGUIMessageQueue.TakeAll())
            for (const auto& p : *oList)
                if (p->m_iMessageId == MyViewerWindow_LEFT_BUTTON_DOWN_PhysicalGUI ||
                    p->m_iMessageId == MyViewerWindow_LEFT_BUTTON_UP_PhysicalGUI)
                    vSeen.push_back(p->m_iMessageId);
        EXPECT_EQ(vSeen, r.vExpected);
    }
    ClientBase::m_iMeetingType = iOldType;
    EXPECT_EQ(Pointers(Take()), "(nothing)") << "no control, nothing for the presenter";
}

}  // namespace
