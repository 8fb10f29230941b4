/*
 * Types real key events into a window on a private X server and compares what the translator makes
 * of them with the key records expected. One connection plays the keyboard through XTest, and
 * another owns the window and receives the events. Drain hands each received event to KeyEvent in
 * order and gathers the records that come back. The translator remembers which keys it has
 * reported as held, so presses and releases have to reach it in the order they were typed, and
 * each test or table row uses a translator of its own.
 */
#include "sharing/viewer/window/ViewerKeyTranslator.h"

// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/XvfbServer.h"

namespace {

using Record = ViewerKeyTranslator::KeyRecord;
// P is a press and R a release, so an expected list reads like the sequence of keys.
Record P(uint32_t u) { return {u, true}; }
Record R(uint32_t u) { return {u, false}; }

// Records are compared as text, so a failure shows both sequences in full: Shift pressed and
// released reads "+FFE1 -FFE1 ".
std::string Show(const std::vector<Record>& v) {
    std::string s;
    for (const Record& r : v) {
        // Even a key symbol of eight hex digits needs only 11 bytes with its sign, space and
        // terminator.
        char a[32];
        std::snprintf(a, sizeof(a), "%s%04X ", r.bPress ? "+" : "-", r.uKeySym);
        s += a;
    }
    return s.empty() ? "(nothing)" : s;
}

// A plain window with an input context on a private X server, typed into through XTest the
// way a user's keyboard would be: every event the window gets goes through the translator.
class ViewerKeyTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test body from running, but TearDown still runs. That is why
        // it checks every handle before closing it.
        if (XvfbServer::Program().empty() || ::access("/usr/bin/setxkbmap", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or setxkbmap is not installed";
        ASSERT_TRUE(m_uServer.Start(320, 240));
        // Composing needs a UTF-8 locale and Xlib's own input method.
        const char* sOld = std::setlocale(LC_CTYPE, nullptr);
        // The text is copied because the next setlocale call may overwrite the string that the
        // pointer refers to.
        m_sOldLocale = sOld ? sOld : "C";
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        // Has to come before XOpenIM, which looks up its input method by these modifiers.
        // Otherwise an input method set in the user's environment could take the keys.
        XSetLocaleModifiers("@im=none");
        ASSERT_TRUE(SetLayout("us"));
        // Two connections, so that typing goes through the server as it does from a real keyboard
        // and does not share a queue with the window that receives it.
        m_pDisplay = XOpenDisplay(m_uServer.Display().c_str());
        m_pTypist = XOpenDisplay(m_uServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        ASSERT_NE(m_pTypist, nullptr);
        m_uWindow = XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(m_pDisplay, m_uWindow, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_pDisplay, m_uWindow);
        XEvent e;
        // The X server refuses to focus a window that is not viewable yet, so the focus has to
        // wait until the window is mapped.
        do
            XNextEvent(m_pDisplay, &e);
        while (e.type != MapNotify);
        XSetInputFocus(m_pDisplay, m_uWindow, RevertToParent, CurrentTime);
        m_hIm = XOpenIM(m_pDisplay, nullptr, nullptr, nullptr);
        ASSERT_NE(m_hIm, nullptr);
        // This style draws no composing text of its own. Dead keys are still composed, which the
        // "dead acute then e" row depends on.
        m_hIc = XCreateIC(m_hIm, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, m_uWindow,
                          XNFocusWindow, m_uWindow, nullptr);
        ASSERT_NE(m_hIc, nullptr);
        XSetICFocus(m_hIc);
        // Makes sure the server has handled the focus request before the first key is typed; a key
        // sent earlier could miss the window. False keeps the events that have already arrived.
        XSync(m_pDisplay, False);
    }
    void TearDown() override {
        // Taken down in the reverse order: the input context before its input method, and both
        // before the connection they live on.
        if (m_hIc)
            XDestroyIC(m_hIc);
        if (m_hIm)
            XCloseIM(m_hIm);
        if (m_pTypist)
            XCloseDisplay(m_pTypist);
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        // The name is empty only when SetUp ended before it touched the locale, and then there is
        // nothing to restore.
        if (!m_sOldLocale.empty())
            std::setlocale(LC_CTYPE, m_sOldLocale.c_str());
    }

    bool SetLayout(const std::string& sArguments) {
        const std::string s = "setxkbmap -display " + m_uServer.Display() + " " + sArguments + " >/dev/null 2>&1";
        // Only exit status 0 counts as loaded. The tool's output is thrown away, so the caller's
        // own message has to name the layout.
        return std::system(s.c_str()) == 0;
    }
    // The key that gives uKeySym in the layout now loaded (a fresh connection reads the
    // current map).
    KeyCode Code(KeySym uKeySym) {
        Display* p = XOpenDisplay(m_uServer.Display().c_str());
        if (!p)
            return 0;
        // XKeysymToKeycode gives 0 when no key has the symbol, the same value as for a failed
        // connection. Callers can test for 0 alone.
        const KeyCode u = XKeysymToKeycode(p, uKeySym);
        XCloseDisplay(p);
        return u;
    }
    // Everything the window received so far, through the translator.
    std::vector<Record> Drain(ViewerKeyTranslator* pTranslator) {
        std::vector<Record> v;
        // The round trip brings every event the server has already sent into the local queue, so
        // XPending cannot answer "none" too early. Type does the same on its own connection, so a
        // key typed before Drain is always seen by it.
        XSync(m_pDisplay, False);
        while (XPending(m_pDisplay)) {
            XEvent e;
            XNextEvent(m_pDisplay, &e);
            // Xlib keeps a copy of the keyboard map, and without this refresh the keys after a
            // layout change would still be looked up in the old one. It comes before KeyEvent so
            // that the translator already sees the new map.
            if (e.type == MappingNotify)
                XRefreshKeyboardMapping(&e.xmapping);
            const std::vector<Record> vOne = pTranslator->KeyEvent(&e, m_hIc);
            v.insert(v.end(), vOne.begin(), vOne.end());
        }
        return v;
    }
    void Type(KeyCode u, bool bPress) {
        XTestFakeKeyEvent(m_pTypist, u, bPress ? True : False, CurrentTime);
        XSync(m_pTypist, False);
    }

    // The server is a member of the fixture, so it outlives TearDown, where the connections to it
    // are closed.
    XvfbServer m_uServer;
    std::string m_sOldLocale;
    Display* m_pDisplay = nullptr;
    Display* m_pTypist = nullptr;
    Window m_uWindow = 0;
    XIM m_hIm = nullptr;
    XIC m_hIc = nullptr;
};

// RELAYOUT types nothing: it loads the row's later layout between two keys.
enum Action { DOWN, UP, RELAYOUT };
struct Step {
    KeySym uKey;  // found in the row's first layout; the same physical key after a relayout
    Action eAction;
};

// Most rows pair one press with one release, but some do not. Caps Lock typed twice makes four
// events and two records, one for each change of the lock. For é under Control and Alt, both
// modifiers are released, the character is pressed, and both are pressed again, so the presenter
// gets a plain character while its idea of the held keys stays right: six events become ten
// records.
TEST_F(ViewerKeyTranslatorTest, KeysReachThePresenterAsTheTableAndTheLayoutSay) {
    const struct {
        const char* sWhat;
        const char* sLayout;
        std::vector<Step> vSteps;
        std::vector<Record> vExpected;
        // Only a row with a RELAYOUT step sets this; the others leave it empty.
        const char* sLaterLayout = "";
    } aRows[] = {
        {"Tab is KP_Tab", "us", {{XK_Tab, DOWN}, {XK_Tab, UP}}, {P(0xFF89), R(0xFF89)}},
        {"Shift+Tab is still KP_Tab",
         "us",
         {{XK_Shift_L, DOWN}, {XK_Tab, DOWN}, {XK_Tab, UP}, {XK_Shift_L, UP}},
         {P(0xFFE1), P(0xFF89), R(0xFF89), R(0xFFE1)}},
        {"F1 is KP_F1", "us", {{XK_F1, DOWN}, {XK_F1, UP}}, {P(0xFF91), R(0xFF91)}},
        {"F5 is F5", "us", {{XK_F5, DOWN}, {XK_F5, UP}}, {P(0xFFC2), R(0xFFC2)}},
        {"keypad Enter is KP_Enter, the main Return is Return",
         "us",
         {{XK_KP_Enter, DOWN}, {XK_KP_Enter, UP}, {XK_Return, DOWN}, {XK_Return, UP}},
         {P(0xFF8D), R(0xFF8D), P(0xFF0D), R(0xFF0D)}},
        {"keypad 7 without Num Lock is KP_Home", "us", {{XK_KP_Home, DOWN}, {XK_KP_Home, UP}}, {P(0xFF95), R(0xFF95)}},
        {"Caps Lock twice: on as a press, off as a release",
         "us",
         {{XK_Caps_Lock, DOWN}, {XK_Caps_Lock, UP}, {XK_Caps_Lock, DOWN}, {XK_Caps_Lock, UP}},
         {P(0xFFE5), R(0xFFE5)}},
        {"Shift+a is A", "us", {{XK_Shift_L, DOWN}, {XK_a, DOWN}, {XK_a, UP}, {XK_Shift_L, UP}},
         {P(0xFFE1), P('A'), R('A'), R(0xFFE1)}},
        {"Ctrl+c sends the plain letter under Control",
         "us",
         {{XK_Control_L, DOWN}, {XK_c, DOWN}, {XK_c, UP}, {XK_Control_L, UP}},
         {P(0xFFE3), P('c'), R('c'), R(0xFFE3)}},
        {"Alt+F4 goes to the presenter as Alt_L and KP_F4",
         "us",
         {{XK_Alt_L, DOWN}, {XK_F4, DOWN}, {XK_F4, UP}, {XK_Alt_L, UP}},
         {P(0xFFE9), P(0xFF94), R(0xFF94), R(0xFFE9)}},
        {"Control and Alt held around a printable character are let go for it",
         "fr",
         {{XK_Control_L, DOWN}, {XK_Alt_L, DOWN}, {XK_eacute, DOWN}, {XK_eacute, UP}, {XK_Alt_L, UP}, {XK_Control_L, UP}},
         {P(0xFFE3), P(0xFFE9), R(0xFFE3), R(0xFFE9), P(0xE9), P(0xFFE3), P(0xFFE9), R(0xE9), R(0xFFE9), R(0xFFE3)}},
        {"the euro sign is 0x20AC; the level-3 key itself sends nothing",
         "de",
         {{XK_ISO_Level3_Shift, DOWN}, {XK_e, DOWN}, {XK_e, UP}, {XK_ISO_Level3_Shift, UP}},
         {P(0x20AC), R(0x20AC)}},
        {"a character outside Latin-1 sends nothing", "ru", {{XK_Cyrillic_a, DOWN}, {XK_Cyrillic_a, UP}}, {}},
        {"a release after the layout changed repeats its press",
         "us",
         {{XK_y, DOWN}, {0, RELAYOUT}, {XK_y, UP}, {XK_y, DOWN}, {XK_y, UP}},
         {P('y'), R('y'), P('z'), R('z')},
         "de"},
        {"dead acute then e is only the composed character",
         "us -variant intl",
         {{XK_dead_acute, DOWN}, {XK_dead_acute, UP}, {XK_e, DOWN}, {XK_e, UP}},
         {P(0xE9), R(0xE9)}},
    };
    for (const auto& r : aRows) {
        ASSERT_TRUE(SetLayout(r.sLayout)) << r.sWhat;
        // All key codes are looked up before anything is typed, while the first layout is loaded.
        // After a relayout the same physical key is meant: the one that gives y in "us" gives z in
        // "de", hence y, y, z, z in that row.
        std::vector<KeyCode> vCodes;
        for (const Step& s : r.vSteps) {
            vCodes.push_back(s.eAction == RELAYOUT ? 0 : Code(s.uKey));
            ASSERT_TRUE(s.eAction == RELAYOUT || vCodes.back() != 0) << r.sWhat << ": no key for " << s.uKey;
        }
        ViewerKeyTranslator oTranslator(m_pDisplay);
        // The records are dropped on purpose; the call only clears the queue and refreshes the key
        // map before the first key.
        Drain(&oTranslator);  // the layout change's notices
        std::vector<Record> vGot;
        for (size_t i = 0; i < r.vSteps.size(); ++i) {
            if (r.vSteps[i].eAction == RELAYOUT)
                ASSERT_TRUE(SetLayout(r.sLaterLayout)) << r.sWhat;
            else
                Type(vCodes[i], r.vSteps[i].eAction == DOWN);
            // Draining after each step means that a press is translated under the layout it was
            // typed in, before the next step can change that layout.
            const std::vector<Record> v = Drain(&oTranslator);
            vGot.insert(vGot.end(), v.begin(), v.end());
        }
        EXPECT_EQ(Show(vGot), Show(r.vExpected)) << r.sWhat;
        // No key may be left over as held at the end of a row, not even after a layout change or
        // for a key that sent nothing. A leftover would be a key stuck down at the presenter.
        EXPECT_EQ(oTranslator.HeldCount(), 0u) << r.sWhat;
    }
}

TEST_F(ViewerKeyTranslatorTest, FocusLossLetsGoOfAltOnly) {
    ViewerKeyTranslator oTranslator(m_pDisplay);
    const KeyCode uControl = Code(XK_Control_L), uAlt = Code(XK_Alt_L), uShift = Code(XK_Shift_R);
    Type(uControl, true);
    Type(uAlt, true);
    Type(uShift, true);
    EXPECT_EQ(Show(Drain(&oTranslator)), Show({P(0xFFE3), P(0xFFE9), P(0xFFE2)}));
    // Control and right Shift are down too, but only Alt is released here, and it is then no
    // longer counted: three held keys become two.
    EXPECT_EQ(Show(oTranslator.FocusLost()), Show({R(0xFFE9)}));
    EXPECT_EQ(oTranslator.HeldCount(), 2u);
    EXPECT_EQ(Show(oTranslator.FocusLost()), Show({})) << "released once";
    // The keys' own releases come later: Alt has nothing left to release, the others do.
    Type(uAlt, false);
    Type(uShift, false);
    Type(uControl, false);
    // Three releases were typed and two records come out, in the order of typing. Alt's own
    // release finds no held key any more, so the presenter does not get it twice.
    EXPECT_EQ(Show(Drain(&oTranslator)), Show({R(0xFFE2), R(0xFFE3)}));
}

TEST_F(ViewerKeyTranslatorTest, WithoutAnInputContextLatinOneStillArrivesAndOtherEventsAreIgnored) {
    ViewerKeyTranslator oTranslator(m_pDisplay);
    ASSERT_TRUE(SetLayout("fr"));
    const KeyCode uE = Code(XK_eacute);
    XSync(m_pDisplay, False);
    std::vector<Record> vGot;
    // Works like Drain but passes no input context, so the character has to be found without
    // Xlib's composing.
    auto DrainWithout = [&] {
        XSync(m_pDisplay, False);
        while (XPending(m_pDisplay)) {
            XEvent e;
            XNextEvent(m_pDisplay, &e);
            if (e.type == MappingNotify)
                XRefreshKeyboardMapping(&e.xmapping);
            const std::vector<Record> v = oTranslator.KeyEvent(&e, nullptr);
            vGot.insert(vGot.end(), v.begin(), v.end());
        }
    };
    // Takes the notices of the change to "fr" first, so that the key is looked up in the new map.
    DrainWithout();
    Type(uE, true);
    Type(uE, false);
    DrainWithout();
    // The key symbol of a Latin-1 character equals its character code, so é arrives as 0xE9 even
    // without a context.
    EXPECT_EQ(Show(vGot), Show({P(0xE9), R(0xE9)}));
    // A null event is answered with an empty list, even when there is an input context.
    EXPECT_TRUE(oTranslator.KeyEvent(nullptr, m_hIc).empty());
}

}  // namespace
