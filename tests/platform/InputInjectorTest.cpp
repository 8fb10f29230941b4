// Keys and clicks injected into a private Xvfb server, as a window of another connection
// sees them: each key row names the viewer's events and the exact key events the window
// gets (modifiers, levels, dead keys and compositions included), on the US layout with and
// without dead keys; buttons reach the window as the logical button the viewer meant, even
// with the pointer mapping swapped, and a wheel bit turns one step per press.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "common/XvfbServer.h"
#include "platform/InputInjector.h"

namespace {

// Runs setxkbmap on the display; true when it succeeded.
bool SetLayout(const std::string& sDisplay, const std::vector<std::string>& vArguments) {
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        std::vector<std::string> v = {"setxkbmap", "-display", sDisplay};
        v.insert(v.end(), vArguments.begin(), vArguments.end());
        std::vector<char*> vArgv;
        for (std::string& s : v)
            vArgv.push_back(s.data());
        vArgv.push_back(nullptr);
        ::execvp("setxkbmap", vArgv.data());
        ::_exit(127);
    }
    int iStatus = 0;
    return iPid > 0 && ::waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

// A window covering the screen that has the keyboard focus and writes down every key and
// button event it gets: "+name" for a press, "-name" for a release, the key's symbol as the
// state at the event selects it, a button by its number.
class WatchedWindow {
public:
    explicit WatchedWindow(const std::string& sDisplay) : m_pDisplay(XOpenDisplay(sDisplay.c_str())) {
        if (!m_pDisplay)
            return;
        const int iScreen = DefaultScreen(m_pDisplay);
        m_uWindow = XCreateSimpleWindow(m_pDisplay, RootWindow(m_pDisplay, iScreen), 0, 0,
                                        unsigned(DisplayWidth(m_pDisplay, iScreen)),
                                        unsigned(DisplayHeight(m_pDisplay, iScreen)), 0, 0, 0);
        XSelectInput(m_pDisplay, m_uWindow,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(m_pDisplay, m_uWindow);
        XEvent uEvent;
        do {
            XNextEvent(m_pDisplay, &uEvent);
        } while (uEvent.type != MapNotify);
        XSetInputFocus(m_pDisplay, m_uWindow, RevertToParent, CurrentTime);
        XSync(m_pDisplay, False);
    }
    ~WatchedWindow() {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    bool IsOpen() const { return m_pDisplay != nullptr; }
    Display* GetDisplay() const { return m_pDisplay; }

    // Everything that arrived since the last call. The injector waited for the server to
    // take its requests, so a round trip here brings every event they caused.
    std::string Take(int* pLastRootX = nullptr, int* pLastRootY = nullptr) {
        XSync(m_pDisplay, False);
        std::string sSeen;
        while (XPending(m_pDisplay) > 0) {
            XEvent uEvent;
            XNextEvent(m_pDisplay, &uEvent);
            std::string sItem;
            if (uEvent.type == KeyPress || uEvent.type == KeyRelease) {
                KeySym iKeysym = NoSymbol;
                unsigned iMods = 0;
                XkbLookupKeySym(m_pDisplay, KeyCode(uEvent.xkey.keycode), uEvent.xkey.state, &iMods, &iKeysym);
                const char* sName = XKeysymToString(iKeysym);
                sItem = std::string(uEvent.type == KeyPress ? "+" : "-") + (sName ? sName : "?");
            } else if (uEvent.type == ButtonPress || uEvent.type == ButtonRelease) {
                sItem = std::string(uEvent.type == ButtonPress ? "+" : "-") + std::to_string(uEvent.xbutton.button);
                if (pLastRootX)
                    *pLastRootX = uEvent.xbutton.x_root;
                if (pLastRootY)
                    *pLastRootY = uEvent.xbutton.y_root;
            } else {
                continue;
            }
            sSeen += (sSeen.empty() ? "" : " ") + sItem;
        }
        return sSeen;
    }

private:
    Display* m_pDisplay = nullptr;
    Window m_uWindow = 0;
};

class InputInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(320, 200));
    }
    XvfbServer m_uServer;
};

struct KeyCase {
    const char* sName;
    std::vector<std::string> vLayout;
    std::vector<std::pair<uint32_t, bool>> vEvents;  // the viewer's key symbols, down flags
    const char* sExpected;
};

TEST_F(InputInjectorTest, ViewerKeysReachTheFocusedWindowAsTheLayoutTypesThem) {
    const std::vector<std::string> kUs = {"us"};
    const std::vector<std::string> kIntl = {"us", "-variant", "intl"};
    const KeyCase aCases[] = {
        {"plain letter", kUs, {{'a', true}, {'a', false}}, "+a -a"},
        {"capital needs Shift for its press only", kUs, {{'A', true}, {'A', false}}, "+Shift_L +A -Shift_L -a"},
        {"shifted symbol", kUs, {{'!', true}, {'!', false}}, "+Shift_L +exclam -Shift_L -1"},
        {"held Shift is lifted for an unshifted key and put back", kUs,
         {{XK_Shift_L, true}, {'1', true}, {'1', false}, {XK_Shift_L, false}},
         "+Shift_L -Shift_L +1 +Shift_L -exclam -Shift_L"},
        {"keypad space and equals are characters", kUs,
         {{XK_KP_Space, true}, {XK_KP_Space, false}, {XK_KP_Equal, true}, {XK_KP_Equal, false}},
         "+space -space +equal -equal"},
        {"KP_Tab is Tab", kUs, {{XK_KP_Tab, true}, {XK_KP_Tab, false}}, "+Tab -Tab"},
        {"KP_F1 is F1", kUs, {{XK_KP_F1, true}, {XK_KP_F1, false}}, "+F1 -F1"},
        {"keypad keys stay keypad", kUs, {{XK_KP_Home, true}, {XK_KP_Home, false}}, "+KP_Home -KP_Home"},
        {"a symbol outside the table is dropped", kUs, {{XK_Caps_Lock, true}, {0x1000000, true}}, ""},
        {"a character no key makes and no dead key composes is dropped", kUs, {{0xE9, true}, {0xE9, false}}, ""},
        {"third level through AltGr", kIntl, {{0xE9, true}, {0xE9, false}},
         "+ISO_Level3_Shift +eacute -ISO_Level3_Shift -e"},
        {"composed from dead grave and the base letter, on the press only", kIntl, {{0xE8, true}, {0xE8, false}},
         "+dead_grave -dead_grave +e -e"},
        {"composed with a shifted dead key", kIntl, {{0xEA, true}},
         "+Shift_L +dead_circumflex -Shift_L -6 +e -e"},
        {"a dead character alone is the dead key and space, on the press only", kIntl, {{0xB4, true}, {0xB4, false}},
         "+dead_acute -dead_acute +space -space"},
    };
    for (const KeyCase& uCase : aCases) {
        SCOPED_TRACE(uCase.sName);
        ASSERT_TRUE(SetLayout(m_uServer.Display(), uCase.vLayout)) << "setxkbmap failed";
        WatchedWindow uWindow(m_uServer.Display());
        ASSERT_TRUE(uWindow.IsOpen());
        InputInjector uInjector;
        std::string sProblem;
        ASSERT_TRUE(uInjector.Open(m_uServer.Display().c_str(), sProblem)) << sProblem;
        for (const auto& [iKeysym, bDown] : uCase.vEvents)
            uInjector.ViewerKeyboardEvent(iKeysym, bDown);
        EXPECT_EQ(uWindow.Take(), uCase.sExpected);
    }
}

TEST_F(InputInjectorTest, DeadKeysAreThoseOfTheLayout) {
    InputInjector uInjector;
    std::string sProblem;
    ASSERT_TRUE(SetLayout(m_uServer.Display(), {"us"}));
    ASSERT_TRUE(uInjector.Open(m_uServer.Display().c_str(), sProblem)) << sProblem;
    EXPECT_TRUE(uInjector.GetDeadKeys().empty());
    ASSERT_TRUE(SetLayout(m_uServer.Display(), {"us", "-variant", "intl"}));
    ASSERT_TRUE(uInjector.ReloadKeymap());
    // grave, acute, circumflex, diaeresis, ring, cedilla, tilde: all seven are dead on intl.
    EXPECT_EQ(uInjector.GetDeadKeys(), (std::vector<int>{96, 180, 94, 168, 176, 184, 126}));
}

TEST_F(InputInjectorTest, ButtonsAreTheViewersLogicalOnesAndTheWheelStepsOncePerPress) {
    struct ButtonCase {
        const char* sName;
        std::vector<unsigned char> vMap;  // empty: the usual order
        std::vector<uint8_t> vMasks;
        const char* sExpected;
    };
    const ButtonCase aCases[] = {
        {"left, middle and right", {}, {0x01, 0x00, 0x02, 0x00, 0x04, 0x00}, "+1 -1 +2 -2 +3 -3"},
        {"swapped buttons: the viewer's left stays left", {3, 2, 1, 4, 5}, {0x01, 0x05, 0x04, 0x00},
         "+1 +3 -1 -3"},
        {"a wheel bit turns one step per press, however long it is held", {}, {0x08, 0x08, 0x00, 0x08, 0x00, 0x10},
         "+4 -4 +4 -4 +5 -5"},
        {"unused bits inject nothing", {}, {0x20, 0x40, 0x80, 0x00}, ""},
    };
    for (const ButtonCase& uCase : aCases) {
        SCOPED_TRACE(uCase.sName);
        WatchedWindow uWindow(m_uServer.Display());
        ASSERT_TRUE(uWindow.IsOpen());
        // The server wants a map as long as the pointer's buttons; those past the case's keep
        // their own numbers.
        unsigned char aMap[256] = {};
        const int iButtons = XGetPointerMapping(uWindow.GetDisplay(), aMap, int(sizeof(aMap)));
        ASSERT_GE(iButtons, 5);
        for (int i = 0; i < iButtons; ++i)
            aMap[i] = size_t(i) < uCase.vMap.size() ? uCase.vMap[size_t(i)] : static_cast<unsigned char>(i + 1);
        ASSERT_EQ(XSetPointerMapping(uWindow.GetDisplay(), aMap, iButtons), MappingSuccess);
        XSync(uWindow.GetDisplay(), False);
        InputInjector uInjector;
        std::string sProblem;
        ASSERT_TRUE(uInjector.Open(m_uServer.Display().c_str(), sProblem)) << sProblem;
        for (uint8_t iMask : uCase.vMasks)
            uInjector.ViewerMouseEvent(40, 30, iMask);
        int iX = -1, iY = -1;
        EXPECT_EQ(uWindow.Take(&iX, &iY), uCase.sExpected);
        if (*uCase.sExpected) {
            EXPECT_EQ(iX, 40);
            EXPECT_EQ(iY, 30);
        }
    }
}

TEST_F(InputInjectorTest, APointOutsideTheScreenIsKeptButNotInjected) {
    WatchedWindow uWindow(m_uServer.Display());
    ASSERT_TRUE(uWindow.IsOpen());
    InputInjector uInjector;
    std::string sProblem;
    ASSERT_TRUE(uInjector.Open(m_uServer.Display().c_str(), sProblem)) << sProblem;
    EXPECT_FALSE(uInjector.ViewerMouseEvent(320, 10, 0x01));
    EXPECT_EQ(uWindow.Take(), "");
    // The left press was noted with the point: back inside, only the middle one is new.
    EXPECT_TRUE(uInjector.ViewerMouseEvent(10, 10, 0x03));
    EXPECT_EQ(uWindow.Take(), "+2");
    EXPECT_TRUE(uInjector.ViewerMouseEvent(10, 10, 0x00));
    EXPECT_EQ(uWindow.Take(), "-2");
}

TEST(InputInjectorNoDisplayTest, ANonexistentDisplayIsRefusedWithAReason) {
    InputInjector uInjector;
    std::string sProblem;
    EXPECT_FALSE(uInjector.Open(":65000", sProblem));
    EXPECT_FALSE(sProblem.empty());
    EXPECT_FALSE(uInjector.ViewerKeyboardEvent('a', true));
    EXPECT_FALSE(uInjector.ViewerMouseEvent(1, 1, 0x01));
}

}  // namespace
