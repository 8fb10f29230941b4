// Remote control between two live clients in a remote-access meeting: the host presents its
// X server A, the viewer on X server B sees it in its real viewer window. What the viewer's
// user types and clicks in that window reaches a recording window of this test on A, which
// logs the key and button events it gets, only while the viewer holds control; the presenter
// refuses a pointer element from a viewer without control however it arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ViewerLiveMeeting.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace viewerlive;

constexpr unsigned long kRecorderColour = 0xE04080;
constexpr int kRecorderX = 110, kRecorderY = 70, kRecorderW = 120, kRecorderH = 90;

class ViewerInputMeetingTest : public ViewerLiveMeeting {
protected:
    ViewerInputMeetingTest() { m_bRealViewerWindow = true; }
    ~ViewerInputMeetingTest() override {
        if (m_pRecorder)
            XCloseDisplay(m_pRecorder);
    }

    void SetUp() override {
        ViewerLiveMeeting::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        // The recording window on A: on top, with the keyboard focus, logging what it gets.
        m_pRecorder = XOpenDisplay(m_uServerA.Display().c_str());
        ASSERT_NE(m_pRecorder, nullptr);
        m_uRecorder = XCreateSimpleWindow(m_pRecorder, DefaultRootWindow(m_pRecorder), kRecorderX, kRecorderY,
                                          kRecorderW, kRecorderH, 0, 0, kRecorderColour);
        XSelectInput(m_pRecorder, m_uRecorder, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
        XMapRaised(m_pRecorder, m_uRecorder);
        XSync(m_pRecorder, False);
        XSetInputFocus(m_pRecorder, m_uRecorder, RevertToParent, CurrentTime);
        XSync(m_pRecorder, False);
    }

    // The recording window's events so far, one word pair each ("key h down", "button 1 up").
    const std::vector<std::string>& Recorded() {
        while (XPending(m_pRecorder) > 0) {
            XEvent e;
            XNextEvent(m_pRecorder, &e);
            if (e.type == KeyPress || e.type == KeyRelease) {
                const KeySym u = XLookupKeysym(&e.xkey, 0);
                const char* s = XKeysymToString(u);
                m_vRecorded.push_back(std::string("key ") + (s ? s : "?") + (e.type == KeyPress ? " down" : " up"));
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                m_vRecorded.push_back("button " + std::to_string(e.xbutton.button) +
                                      (e.type == ButtonPress ? " down" : " up"));
            }
        }
        return m_vRecorded;
    }
    std::string RecordedText() {
        std::string s;
        for (const std::string& r : Recorded())
            s += r + "; ";
        return s.empty() ? "(nothing)" : s;
    }
    // Whether vWanted appear in this order among the recorded events.
    bool RecordedInOrder(const std::vector<std::string>& vWanted) {
        size_t i = 0;
        for (const std::string& r : Recorded())
            if (i < vWanted.size() && r == vWanted[i])
                ++i;
        return i == vWanted.size();
    }

    // Where B's viewer window shows the recording window: the middle of the pixels of its
    // colour. False until the picture shows it.
    bool FindRecorderOnB(Window uViewer, int& x, int& y) {
        XWindowAttributes a{};
        const IgnoredXErrors uIgnored;
        if (!m_oDesktopB || !XGetWindowAttributes(m_oDesktopB->Get(), uViewer, &a) || a.width <= 0 || a.height <= 0)
            return false;
        const Bytes v = WindowPixels(uViewer, 0, 0, a.width, a.height);
        int iLeft = a.width, iTop = a.height, iRight = -1, iBottom = -1;
        for (int j = 0; j < a.height && !v.empty(); ++j)
            for (int i = 0; i < a.width; ++i) {
                const uint8_t* p = &v[(size_t(j) * size_t(a.width) + size_t(i)) * 4];
                // The window scales the picture to fit B's screen: a flat area may come out a
                // step darker.
                bool bRecorder = true;
                for (int c = 0; c < 3; ++c)
                    bRecorder = bRecorder && std::abs(int(p[c]) - int((kRecorderColour >> (8 * c)) & 0xFF)) <= 4;
                if (!bRecorder)
                    continue;
                iLeft = std::min(iLeft, i), iRight = std::max(iRight, i);
                iTop = std::min(iTop, j), iBottom = std::max(iBottom, j);
            }
        // Most of it must be in view, so that its middle is the recording window's.
        if (iRight - iLeft < kRecorderW / 2 || iBottom - iTop < kRecorderH / 2)
            return false;
        x = (iLeft + iRight) / 2;
        y = (iTop + iBottom) / 2;
        return true;
    }

    bool XdotoolOnB(const std::string& sArguments) {
        const std::string s = "DISPLAY=" + m_uServerB.Display() + " xdotool " + sArguments + " >/dev/null 2>&1";
        return std::system(s.c_str()) == 0;
    }

    void GiveControl() {
        m_oHost->Send("<__Message__><__AssignController__><__UserId__>" + std::to_string(m_iViewer) +
                      "</__UserId__><__UserUid__>" + UidOf(m_iViewer) +
                      "</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>");
        ASSERT_TRUE(m_oViewer->WaitForPrefix("POST 5119 108", kWaitMs)) << Dumps();
    }

    // The viewer's key and pointer elements the room relayed to the presenter so far.
    int InputElementsSent() {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets()) {
            if (s.uPacket.hCommand != MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER || s.uPacket.hFrom != m_iViewer)
                continue;
            InteractiveElement u;
            if (u.Read(reinterpret_cast<const uint8_t*>(s.uPacket.sData.data()), s.uPacket.sData.size()) &&
                (u.m_hCommand == VIEWER_CHANGE_KEYBOARD_PRESENTER || u.m_hCommand == VIEWER_CHANGE_MOUSE_PRESENTER))
                ++n;
        }
        return n;
    }

    // A pointer element as if the viewer had sent it: the room delivers it from the viewer.
    void CueClick(int x, int y) {
        for (const uint8_t iMask : {uint8_t(0x01), uint8_t(0x00)}) {
            SharingWire::MouseInput u;
            u.m_hX = int16_t(x);
            u.m_hY = int16_t(y);
            u.m_bEvent = iMask;
            const std::vector<uint8_t> v = SharingWire::EncodeMouse(u);
            for (const auto& vElement : InteractiveElement::Cut(VIEWER_CHANGE_MOUSE_PRESENTER, v.data(), v.size()))
                m_oRoom->Cue(m_uRouter, MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER, "", uint16_t(m_iViewer),
                             std::string(vElement.begin(), vElement.end()), m_iHost);
        }
    }

    Display* m_pRecorder = nullptr;
    Window m_uRecorder = 0;
    std::vector<std::string> m_vRecorded;
};

TEST_F(ViewerInputMeetingTest, TheControllersTypingAndClicksReachThePresentersWindow) {
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    const Window uViewer = WaitForViewerWindow();
    ASSERT_NE(uViewer, 0u) << Dumps();
    int x = 0, y = 0;
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return FindRecorderOnB(uViewer, x, y); }, kWaitMs))
        << "B's window never showed A's recording window" << Dumps();
    GiveControl();

    // The click gives B's window the keyboard; the keys follow it.
    ASSERT_TRUE(XdotoolOnB("mousemove --window " + std::to_string(uViewer) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " click 1"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return RecordedInOrder({"button 1 down", "button 1 up"}); }, kWaitMs))
        << "A's window got " << RecordedText() << Dumps();
    ASSERT_TRUE(XdotoolOnB("key h i Tab"));
    EXPECT_TRUE(m_uRouter.WaitFor(
        [&] {
            return RecordedInOrder({"button 1 down", "button 1 up", "key h down", "key h up", "key i down", "key i up",
                                    "key Tab down", "key Tab up"});
        },
        kWaitMs))
        << "A's window got " << RecordedText() << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

TEST_F(ViewerInputMeetingTest, AViewerWithoutControlMovesNothingEvenWithAForgedElement) {
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    const Window uViewer = WaitForViewerWindow();
    ASSERT_NE(uViewer, 0u) << Dumps();
    int x = 0, y = 0;
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return FindRecorderOnB(uViewer, x, y); }, kWaitMs))
        << "B's window never showed A's recording window" << Dumps();

    ASSERT_TRUE(XdotoolOnB("mousemove --window " + std::to_string(uViewer) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " click 1 click 4 key h Tab"));
    // Nothing is waited for here but a quiet while: what would go, goes at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(InputElementsSent(), 0) << "the viewer without control sent input";

    const int iMiddleX = kRecorderX + kRecorderW / 2, iMiddleY = kRecorderY + kRecorderH / 2;
    CueClick(iMiddleX, iMiddleY);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(RecordedText(), "(nothing)") << "the presenter took input from a viewer without control";

    // The same element from the controller is taken: the refusal above was the control's.
    GiveControl();
    CueClick(iMiddleX, iMiddleY);
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return RecordedInOrder({"button 1 down", "button 1 up"}); }, kWaitMs))
        << "A's window got " << RecordedText() << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

}  // namespace
