// The presenter's annotation window on a private Xvfb, driven as the front end drives it,
// through GUIAnnotation::DoCommand, with the mouse and keys of xdotool and the screen read
// back through XGetImage: the picture stays as it was frozen while the screen beneath
// changes; pen and highlighter strokes land on the right pixels in the right width and
// colour; clear returns the frozen picture; the pointer follows its click rule; the idle
// cursor and Enter change nothing; a switch keeps the window; a window that cannot be made,
// or is killed, resets the controller; a shared application's board decides what is covered.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "facade/GUIUserPreference.h"
#include "facade/gui/AnnotationWindowThread.h"
#include "facade/gui/GUIAnnotation.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/annotation/CAnnotationWindowThread.h"
#include "sharing/annotation/PCAnnotationDialog.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kWaitMs = 10000;

constexpr unsigned long kWhite = 0xFFFFFF;
constexpr unsigned long kRed = 0xFF0000;
constexpr unsigned long kBlue = 0x0000FF;
constexpr unsigned long kMid = 0x4080C0;
// The pointer picture's disc.
constexpr unsigned long kPointer = 0xFF2020;
// What the highlighter makes of white, and of kMid (AND with 238, 244, 119).
constexpr unsigned long kHighlitWhite = 0xEEF477;
constexpr unsigned long kHighlitMid = 0x408040;
constexpr unsigned long kHighlitRed = 0xEE0000;

bool WaitFor(const std::function<bool()>& fDone, int iTimeoutMs = kWaitMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Messages the window thread posted to the GUI queue (alerts), with their texts.
struct Posted {
    int iId = 0;
    std::string sText;
};

std::vector<Posted> TakePosted() {
    std::vector<Posted> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll())
        for (const auto& p : *pList)
            v.push_back({p->m_iMessageId, p->m_iMessageId == VirtualGUI_ALERT_PhysicalGUI && p->m_iValue
                                              ? std::string(reinterpret_cast<const char*>(p->m_iValue))
                                              : std::string()});
    return v;
}

// The shared application's state of the bridge each test pretends to run.
std::shared_ptr<SharedApplicationState> g_pShared;

class AnnotationWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pServer = new XvfbServer;
        if (!s_pServer->Start(kScreenWidth, kScreenHeight))
            return;
        ::setenv("DISPLAY", s_pServer->Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        // The program's own way in: screen sharing installs the window factory.
        SharingGUIServices::Install();
    }
    static void TearDownTestSuite() {
        delete s_pServer;
        s_pServer = nullptr;
    }

    void SetUp() override {
        if (XvfbServer::Program().empty() || s_pServer->Display().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_EQ(AnnotationWindowThread::m_pFactory.load(), &CAnnotationWindowThread::Create);
        GUIEnvironment::ResetForTesting();
        m_pPreference = std::make_unique<GUIUserPreference>();
        g_oGUIUserPreference = m_pPreference.get();
        // As a running bridge would: a window that starts takes it.
        g_pShared = std::make_shared<SharedApplicationState>();
        SharedApplicationState::Install(g_pShared);
        m_pDesktop = std::make_unique<XTestDesktop>(s_pServer->Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
        m_pDesktop->FillRoot(kWhite);
        TakePosted();
    }
    void TearDown() override {
        if (m_oAnnotation.IsActive())
            m_oAnnotation.DoCommand(0);
        EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs)) << "a window thread did not end";
        if (g_pShared) {
            EXPECT_EQ(g_pShared->AnnotationWindow(), 0) << "the window's handle outlived it";
            SharedApplicationState::Uninstall(g_pShared.get());
            g_pShared.reset();
        }
        g_oGUIUserPreference = nullptr;
        m_pDesktop.reset();
        TakePosted();
        GUIEnvironment::ResetForTesting();
    }

    // Starts the window with iCommand and waits until it shows.
    void Open(int iCommand) {
        ASSERT_TRUE(m_oAnnotation.DoCommand(iCommand));
        ASSERT_TRUE(m_oAnnotation.IsActive());
        ASSERT_TRUE(WaitFor([] { return g_pShared->AnnotationWindow() != 0; })) << "no annotation window";
        const Window u = Window(g_pShared->AnnotationWindow());
        ASSERT_TRUE(WaitFor([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(Dpy(), u, &a) && a.map_state == IsViewable;
        }));
    }
    // Stops the window and waits until its thread has ended.
    void Stop() {
        EXPECT_TRUE(m_oAnnotation.DoCommand(0));
        EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs));
        EXPECT_EQ(g_pShared->AnnotationWindow(), 0);
        EXPECT_FALSE(m_oAnnotation.IsActive());
    }

    Display* Dpy() const { return m_pDesktop->Get(); }

    // The screen's pixel at (x, y) as 0xRRGGBB.
    unsigned long Pixel(int x, int y) const {
        XImage* p = XGetImage(Dpy(), m_pDesktop->Root(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!p)
            return 0xDEAD;
        const unsigned long u = XGetPixel(p, 0, 0) & 0xFFFFFF;
        XDestroyImage(p);
        return u;
    }
    bool WaitForPixel(int x, int y, unsigned long uColour) const {
        return WaitFor([&] { return Pixel(x, y) == uColour; });
    }
    // How many pixels of column x, from y0 to y1, have the colour.
    int CountInColumn(int x, int y0, int y1, unsigned long uColour) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            n += Pixel(x, y) == uColour;
        return n;
    }

    static void Xdotool(const std::string& sArguments) {
        const std::string s = "DISPLAY=" + s_pServer->Display() + " xdotool " + sArguments;
        ASSERT_EQ(std::system(s.c_str()), 0) << s;
    }
    // A stroke pressed at from, then moved through each point, and let go.
    static void Drag(int x0, int y0, const std::vector<std::pair<int, int>>& vPoints) {
        std::string s = "mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1";
        for (const auto& [x, y] : vPoints)
            s += " mousemove " + std::to_string(x) + " " + std::to_string(y);
        Xdotool(s + " mouseup 1");
    }

    // Returns once the window has handled every input sent before: a window mapped over the
    // corner and taken away again leaves its colour there until the annotation window paints
    // the corner anew, which it does after the inputs queued before the exposure.
    void Barrier() {
        const Window u = m_pDesktop->AddWindow(kScreenWidth - 20, kScreenHeight - 20, 20, 20, 0x00FF00);
        ASSERT_EQ(Pixel(kScreenWidth - 10, kScreenHeight - 10), 0x00FF00u);
        m_pDesktop->Destroy(u);
        ASSERT_TRUE(WaitFor([&] { return Pixel(kScreenWidth - 10, kScreenHeight - 10) != 0x00FF00; }))
            << "the window did not paint what was exposed";
    }
    // Makes the window paint the rectangle again from its own picture.
    void Uncover(int x, int y, int w, int h) {
        const Window u = m_pDesktop->AddWindow(x, y, w, h, 0x00FF00);
        m_pDesktop->Destroy(u);
    }
    // Paints a window of the test with a new colour (beneath the annotation window).
    void Recolour(Window u, unsigned long uColour) {
        XSetWindowBackground(Dpy(), u, uColour);
        XClearWindow(Dpy(), u);
        XSync(Dpy(), False);
    }

    static inline XvfbServer* s_pServer = nullptr;
    std::unique_ptr<GUIUserPreference> m_pPreference;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    GUIAnnotation m_oAnnotation;
};

TEST_F(AnnotationWindowTest, TheWindowShowsThePictureFrozenAtStartWhileTheScreenBeneathChanges) {
    const Window uBeneath = m_pDesktop->AddWindow(100, 100, 200, 200, kRed);
    Open(1);
    const Window uOverlay = Window(g_pShared->AnnotationWindow());

    // Borderless, over the whole screen, on top, and marked as ours.
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(Dpy(), uOverlay, &a));
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, kScreenWidth);
    EXPECT_EQ(a.height, kScreenHeight);
    Window uRoot = 0, uParent = 0, *pChildren = nullptr;
    unsigned iChildren = 0;
    ASSERT_TRUE(XQueryTree(Dpy(), m_pDesktop->Root(), &uRoot, &uParent, &pChildren, &iChildren));
    ASSERT_GT(iChildren, 0u);
    EXPECT_EQ(pChildren[iChildren - 1], uOverlay) << "the window is not the topmost";
    XFree(pChildren);
    WindowTable oTable;
    std::string sError;
    ASSERT_TRUE(oTable.Open(s_pServer->Display().c_str(), sError)) << sError;
    std::vector<WindowTable::Entry> vWindows;
    ASSERT_TRUE(oTable.List(vWindows, sError)) << sError;
    bool bMarked = false;
    for (const auto& e : vWindows)
        bMarked |= e.m_uWindow == uOverlay && e.m_sOwnClass == PCAnnotationDialog::WINDOW_CLASS;
    EXPECT_TRUE(bMarked) << "the window does not carry our class";

    // The screen beneath turns blue; whatever makes the window paint, it paints the red it froze.
    Recolour(uBeneath, kBlue);
    Uncover(150, 150, 100, 100);
    ASSERT_TRUE(WaitForPixel(200, 200, kRed)) << "the exposed part was not painted from the frozen picture";
    EXPECT_EQ(Pixel(110, 110), kRed);
    EXPECT_EQ(Pixel(50, 50), kWhite);

    // The start told the presenter once, beside the main dialog.
    const std::vector<Posted> vPosted = TakePosted();
    ASSERT_EQ(vPosted.size(), 1u);
    EXPECT_EQ(vPosted[0].iId, VirtualGUI_ALERT_PhysicalGUI);
    EXPECT_EQ(vPosted[0].sText.rfind("<HEADER>", 0), 0u) << vPosted[0].sText;
    EXPECT_NE(vPosted[0].sText.find("</HEADER><CONTENT>"), std::string::npos);
    EXPECT_NE(vPosted[0].sText.find("</CONTENT><POSITION>ALERT_NEXT_TO_MAIN_DIALOG</POSITION>"), std::string::npos);

    // Stopped: the window leaves, the real screen shows.
    Stop();
    XWindowAttributes aGone;
    EXPECT_FALSE(XGetWindowAttributes(Dpy(), uOverlay, &aGone) && aGone.map_state == IsViewable);
    EXPECT_TRUE(WaitForPixel(200, 200, kBlue));
}

TEST_F(AnnotationWindowTest, PenStrokesTakeTheUsersSizeAndColourAndStartAtTheFirstMove) {
    struct Row {
        const char* sName;
        const char* sPenSize;
        const char* sColour;
        int iWidth;
        unsigned long uColour;
    } aRows[] = {
        {"size 0 draws 4 wide, colour 12 black", "0", "12", 4, 0x000000},
        {"size 100 draws 4 wide, colour 3", "100", "3", 4, 0xFFDC00},
        {"size 7 as set, colour 0", "7", "0", 7, 0xC80000},
        {"negative size draws 4 wide, colour 11", "-5", "11", 4, 0x146600},
        {"size 99 as set, colour -1 black", "99", "-1", 99, 0x000000},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUIEnvironment::WriteConfigure("ANNOTATION_PEN_SIZE", r.sPenSize);
        GUIEnvironment::WriteConfigure("ANNOTATION_COLOR", r.sColour);
        Open(1);
        // Pressed at x 100, first moved at 150: the press point is not joined to the stroke.
        Drag(100, 240, {{150, 240}, {400, 240}});
        ASSERT_TRUE(WaitForPixel(300, 240, r.uColour)) << "no stroke";
        EXPECT_EQ(CountInColumn(300, 240 - 60, 240 + 60, r.uColour), r.iWidth);
        EXPECT_EQ(Pixel(150 - r.iWidth / 2 - 3, 240), kWhite) << "the stroke reaches back to the press";
        EXPECT_EQ(Pixel(400 + r.iWidth / 2 + 3, 240), kWhite) << "the stroke runs past its last point";
        Stop();
        ASSERT_TRUE(WaitForPixel(300, 240, kWhite)) << "the ink outlived the window";
    }
}

TEST_F(AnnotationWindowTest, HighlighterMasksThePictureAndASwitchKeepsTheFrozenPicture) {
    const Window uMid = m_pDesktop->AddWindow(300, 150, 100, 200, kMid);
    const Window uRed = m_pDesktop->AddWindow(450, 150, 100, 200, kRed);
    Open(1);
    const intptr_t hWindow = g_pShared->AnnotationWindow();
    // The screen beneath changes; the switch to the highlighter takes no new picture.
    Recolour(uRed, kBlue);
    ASSERT_TRUE(m_oAnnotation.DoCommand(2));
    EXPECT_TRUE(m_oAnnotation.IsActive());
    Drag(100, 250, {{150, 250}, {520, 250}});
    ASSERT_TRUE(WaitForPixel(500, 250, kHighlitRed)) << "the highlighter did not mask the frozen red";
    EXPECT_EQ(g_pShared->AnnotationWindow(), hWindow) << "the switch made a new window";
    EXPECT_EQ(CAnnotationWindowThread::RunningThreads(), 1);
    // Light turns yellow, darker colours keep what the mask lets through; 22 pixels wide.
    EXPECT_EQ(Pixel(200, 250), kHighlitWhite);
    EXPECT_EQ(Pixel(350, 250), kHighlitMid);
    EXPECT_EQ(CountInColumn(200, 200, 300, kHighlitWhite), PCAnnotationDialog::HIGHLIGHTER_WIDTH);
    EXPECT_EQ(CountInColumn(350, 200, 300, kHighlitMid), PCAnnotationDialog::HIGHLIGHTER_WIDTH);
    EXPECT_EQ(Pixel(120, 250), kWhite) << "the stroke reaches back to the press";
    // A second pass over the same place changes nothing more: the mask does not add up.
    Drag(150, 250, {{160, 250}, {250, 250}});
    Barrier();
    EXPECT_EQ(Pixel(200, 250), kHighlitWhite);
    (void)uMid;
}

TEST_F(AnnotationWindowTest, ClearReturnsTheFrozenPictureAndRemovesThePointer) {
    const Window uBeneath = m_pDesktop->AddWindow(100, 100, 300, 200, kRed);
    GUIEnvironment::WriteConfigure("ANNOTATION_COLOR", "12");
    Open(1);
    Drag(120, 200, {{150, 200}, {350, 200}});
    ASSERT_TRUE(WaitForPixel(250, 200, 0x000000));
    ASSERT_TRUE(m_oAnnotation.DoCommand(4));
    Xdotool("mousemove 500 400 click 1");
    ASSERT_TRUE(WaitForPixel(500, 400, kPointer));
    Recolour(uBeneath, kBlue);

    ASSERT_TRUE(m_oAnnotation.DoCommand(5));
    ASSERT_TRUE(WaitForPixel(250, 200, kRed)) << "the ink stayed, or the current screen came back";
    EXPECT_TRUE(WaitForPixel(500, 400, kWhite)) << "the pointer stayed";
    EXPECT_EQ(Pixel(150, 150), kRed);
    EXPECT_TRUE(m_oAnnotation.IsActive());
}

TEST_F(AnnotationWindowTest, ThePointerMovesByAClickOutsideItsSquareOrByDragging) {
    Open(4);
    Xdotool("mousemove 300 300 click 1");
    ASSERT_TRUE(WaitForPixel(300, 300, kPointer));
    EXPECT_EQ(Pixel(294, 300), kPointer);

    // Within 16 pixels: the pointer stays where it is.
    Xdotool("mousemove 310 305 click 1");
    Barrier();
    EXPECT_EQ(Pixel(294, 300), kPointer) << "a click inside the square moved the pointer";

    // Outside: it jumps there and leaves nothing behind.
    Xdotool("mousemove 400 200 click 1");
    ASSERT_TRUE(WaitForPixel(400, 200, kPointer));
    EXPECT_EQ(Pixel(300, 300), kWhite) << "the old pointer was left on the picture";

    // Dragged from inside its square: it follows the moves, drawing nothing.
    Drag(405, 200, {{420, 220}, {500, 300}, {520, 320}});
    ASSERT_TRUE(WaitForPixel(520, 320, kPointer));
    EXPECT_EQ(Pixel(400, 200), kWhite);
    EXPECT_EQ(Pixel(470, 270), kWhite) << "the drag drew a line";

    // Another tool hides it; the pointer tool shows it again where it was.
    ASSERT_TRUE(m_oAnnotation.DoCommand(1));
    ASSERT_TRUE(WaitForPixel(520, 320, kWhite));
    ASSERT_TRUE(m_oAnnotation.DoCommand(4));
    EXPECT_TRUE(WaitForPixel(520, 320, kPointer));
}

TEST_F(AnnotationWindowTest, TheIdleCursorDrawsNothingAndEnterKeepsTheWindow) {
    m_pDesktop->AddWindow(100, 100, 200, 200, kRed);
    Open(3);
    const intptr_t hWindow = g_pShared->AnnotationWindow();
    Drag(120, 200, {{150, 200}, {250, 200}, {400, 300}});
    Xdotool("mousemove 200 200 key Return key KP_Enter");
    Barrier();
    EXPECT_EQ(Pixel(200, 200), kRed);
    EXPECT_EQ(Pixel(325, 250), kWhite);
    EXPECT_TRUE(m_oAnnotation.IsActive()) << "Enter closed the window";
    EXPECT_EQ(g_pShared->AnnotationWindow(), hWindow);
    EXPECT_EQ(CAnnotationWindowThread::RunningThreads(), 1);

    // The pen, switched to, draws at once in the same window.
    ASSERT_TRUE(m_oAnnotation.DoCommand(1));
    GUIEnvironment::WriteConfigure("ANNOTATION_COLOR", "12");
    Drag(120, 400, {{150, 400}, {250, 400}});
    EXPECT_TRUE(WaitForPixel(200, 400, 0x000000));
}

TEST_F(AnnotationWindowTest, AWindowThatCannotBeMadeResetsTheControllerAndTheNextStartWorks) {
    struct Row {
        const char* sName;
        const char* sVariable;
        const char* sValue;
    } aRows[] = {
        {"the display cannot be reached", "DISPLAY", ":65000"},
        {"the screen cannot be captured (Wayland session)", "XDG_SESSION_TYPE", "wayland"},
    };
    const std::string sDisplay = s_pServer->Display();
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        ::setenv(r.sVariable, r.sValue, 1);
        EXPECT_TRUE(m_oAnnotation.DoCommand(2));
        EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs));
        EXPECT_FALSE(m_oAnnotation.IsActive()) << "the controller kept a thread that ended";
        EXPECT_EQ(g_pShared->AnnotationWindow(), 0);
        EXPECT_FALSE(m_oAnnotation.DoCommand(0)) << "nothing was running to stop";
        ::setenv("DISPLAY", sDisplay.c_str(), 1);
        ::unsetenv("XDG_SESSION_TYPE");
        Open(2);
        Stop();
    }
}

TEST_F(AnnotationWindowTest, AWindowKilledFromOutsideResetsTheController) {
    Open(1);
    // The server closes the window's connection: the thread ends as if the window closed.
    Xdotool("windowkill " + std::to_string(g_pShared->AnnotationWindow()));
    EXPECT_TRUE(WaitFor([&] { return !m_oAnnotation.IsActive(); })) << "the controller kept a thread that ended";
    EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs));
    EXPECT_EQ(g_pShared->AnnotationWindow(), 0);
    Open(4);
    Stop();
}

TEST_F(AnnotationWindowTest, AControllerGoingAwayWaitsForItsClosingWindowsLastCall) {
    // Deleted while its window is still opening and again once it shows: the closing thread's
    // last call on the controller must come before the controller is freed (ASan checks).
    for (bool bWaitForWindow : {false, true}) {
        auto pController = std::make_unique<GUIAnnotation>();
        ASSERT_TRUE(pController->DoCommand(1));
        if (bWaitForWindow) {
            ASSERT_TRUE(WaitFor([] { return g_pShared->AnnotationWindow() != 0; }));
        }
        pController.reset();
        EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs));
        EXPECT_EQ(g_pShared->AnnotationWindow(), 0);
    }
}

TEST_F(AnnotationWindowTest, ASharedApplicationsBoardDecidesWhatIsCovered) {
    enum class App { SHOWN, UNMAPPED, ICONIC };
    struct Row {
        const char* sName;
        bool bBoardShown;
        App eApp;
        bool bWindow;
        RECT rcCovered;
    } aRows[] = {
        {"board shown: its rectangle", true, App::SHOWN, true, {300, 100, 500, 250}},
        {"board shown, application minimised: still the board", true, App::UNMAPPED, true, {300, 100, 500, 250}},
        {"board hidden, application shown: the whole screen", false, App::SHOWN, true, {0, 0, 640, 480}},
        {"board hidden, application unmapped: no window", false, App::UNMAPPED, false, {}},
        {"board hidden, application iconic: no window", false, App::ICONIC, false, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        const Window uApplication = m_pDesktop->AddWindow(20, 20, 200, 150, kBlue, r.eApp != App::UNMAPPED);
        if (r.eApp == App::ICONIC)
            m_pDesktop->SetCardinals(uApplication, "WM_STATE", {3, 0});
        const Window uBoard = m_pDesktop->AddWindow(300, 100, 200, 150, kRed, r.bBoardShown);
        g_pShared->SetSelectedApplication(intptr_t(uApplication));
        g_pShared->SetBoardWindow(intptr_t(uBoard));
        TakePosted();

        if (r.bWindow) {
            Open(1);
            XWindowAttributes a;
            ASSERT_TRUE(XGetWindowAttributes(Dpy(), Window(g_pShared->AnnotationWindow()), &a));
            EXPECT_EQ((RECT{a.x, a.y, a.x + a.width, a.y + a.height}), r.rcCovered);
            if (r.bBoardShown) {
                // Outside the board the live screen shows; inside it the frozen picture.
                Recolour(uBoard, kWhite);
                const Window uOther = m_pDesktop->AddWindow(560, 400, 40, 40, kMid);
                m_pDesktop->Lower(uOther);
                EXPECT_TRUE(WaitForPixel(580, 420, kMid)) << "the window covers more than the board";
                Uncover(350, 150, 50, 50);
                EXPECT_TRUE(WaitForPixel(375, 175, kRed));
                m_pDesktop->Destroy(uOther);
            }
            Stop();
        } else {
            EXPECT_TRUE(m_oAnnotation.DoCommand(1));
            EXPECT_TRUE(CAnnotationWindowThread::WaitUntilNoneRun(kWaitMs));
            EXPECT_FALSE(m_oAnnotation.IsActive());
            EXPECT_EQ(g_pShared->AnnotationWindow(), 0);
        }
        // Told in every case, also when there is nothing to cover.
        const std::vector<Posted> vPosted = TakePosted();
        ASSERT_EQ(vPosted.size(), 1u);
        EXPECT_NE(vPosted[0].sText.find("<POSITION>ALERT_NEXT_TO_MAIN_DIALOG</POSITION>"), std::string::npos);
        g_pShared->SetSelectedApplication(0);
        g_pShared->SetBoardWindow(0);
        m_pDesktop->Destroy(uApplication);
        m_pDesktop->Destroy(uBoard);
    }
}

}  // namespace
