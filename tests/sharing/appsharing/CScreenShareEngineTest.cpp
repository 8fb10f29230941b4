// The application-sharing engine on a private Xvfb without a window manager, this test
// process playing the application: the board follows the application; windows of other
// programs above the board become covered, and are free again on the next pass once moved
// away; windows under the board or of processes the application started do not count;
// another program that slips between the shared windows is stacked below them (not while the
// presenter annotates); minimising hides the board and is reported once each way; a second
// document of the program is left out with its dialogs while the shared window's dialogs and
// menus come along; a closed application returns to the desktop with the loss reported; a
// window that stays minimised is not chosen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/CScreenShareEngine.h"
#include "sharing/appsharing/CSharingWindowThread.h"
#include "sharing/appsharing/ScreenShareEngineSink.h"
#include "support/Participant.h"

namespace {

// Keeps what the engine reports, in order, so that tests can check both the values and how often
// each callback came. The lock lets callbacks arrive on another thread than the one reading.
class RecordingSink : public ScreenShareEngineSink {
public:
    struct Change {
        intptr_t hWindow;
        bool bLost;
    };
    void ChangeSharingWindow(intptr_t hWindow, bool bLost) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vChanges.push_back({hWindow, bLost});
    }
    void NotifyMeetingStatus(bool bPaused, bool bMinimized) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vMinimized.push_back(bMinimized);
        // None of these tests pauses the sharing, so a report of a pause fails whichever test is
        // running.
        EXPECT_FALSE(bPaused);
    }
    void SharedTitle(const std::string& sText) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vTitles.push_back(sText);
    }
    // Guards the three lists below. It is public because tests that read the lists directly must
    // hold it too.
    std::mutex m_uLock;
    std::vector<Change> m_vChanges;
    std::vector<bool> m_vMinimized;
    std::vector<std::string> m_vTitles;
};

// A child process that only waits: its windows count as the application's own.
class ChildProcess {
public:
    // fork returns 0 in the child, which sleeps in pause until it is killed. Should pause return,
    // _exit ends the child without running the exit handlers and static destructors copied from
    // the test process.
    ChildProcess() {
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // The check for a positive id matters: after a failed fork the id is -1, and kill with -1
    // would signal every process the user may signal. waitpid then collects the child so that no
    // zombie remains.
    ~ChildProcess() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, nullptr, 0);
        }
    }
    int Pid() const { return m_iPid; }

private:
    int m_iPid = -1;
};

// The state the engine fills, as the bridge owns it.
SharedApplicationState g_oState;

// An empty region gives an all-zero rectangle whatever GetBoundingRect left in r, so it compares
// equal to the RECT{} with which the tests say "nothing covered".
RECT Bounds() {
    const MyRegion oCovered = g_oState.Covered();
    RECT r{};
    oCovered.GetBoundingRect(r);
    return oCovered.GetRectCount() ? r : RECT{};
}

// What the presenter's kernel does with the covered region after reading it.
void EmptyCovered() {
    // Called before a pass, this makes Bounds() show what that pass found and not what an earlier
    // one left. Whether something was newly blocked is of no interest here.
    bool bNewlyBlocked = false;
    g_oState.TakeCovered(bNewlyBlocked);
}

class CScreenShareEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves the test body out, but TearDown still runs; the pointers are then null
        // and resetting them does nothing.
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_uServer.Start(1280, 800));
        // The engine follows $DISPLAY, as the program does.
        ::setenv("DISPLAY", m_uServer.Display().c_str(), 1);
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
        m_pEngine = std::make_unique<CScreenShareEngine>(&m_uSink, g_oState);
        std::string sError;
        ASSERT_TRUE(m_pEngine->Start(sError)) << sError;
        // g_oState is global and outlives the fixture, so the covered region and the cover flags
        // are put back before each test.
        EmptyCovered();
        g_oState.SetCover(SharedApplicationState::Cover{});
    }
    void TearDown() override {
        // The engine and the test's own connection go while the server is still running. Xlib by
        // default ends the whole process when a connection breaks, so stopping the server first
        // could take the test run with it.
        m_pEngine.reset();
        m_pDesktop.reset();
        EmptyCovered();
    }

    // A top-level window of process iPid (this one by default) of class sClass.
    Window AddWindow(int x, int y, int w, int h, const char* sClass, int iPid = ::getpid(), Window uFor = 0,
                     const char* sType = nullptr) {
        XTestDesktop& d = *m_pDesktop;
        const Window u = d.AddWindow(x, y, w, h, 0x808080, false);
        d.SetClassHint(u, "test", sClass);
        // The process id is what makes a window count as the application's or another program's.
        // By default it is this process, which therefore plays the application.
        d.SetCardinals(u, "_NET_WM_PID", {long(iPid)});
        d.SetString(u, "WM_NAME", std::string(sClass) + " window");
        if (uFor) {
            XSetTransientForHint(d.Get(), u, uFor);
        }
        if (sType)
            d.SetAtoms(u, "_NET_WM_WINDOW_TYPE", {sType});
        // Mapped last, so that the class, process id, title, owner and type are already in place
        // when the window becomes visible. The XSync after it waits until the server has carried
        // everything out, and the next engine pass finds the window complete.
        XMapWindow(d.Get(), u);
        XSync(d.Get(), False);
        return u;
    }
    void Move(Window u, int x, int y) {
        // With no window manager to intercept the request, the window is at its new place once
        // XSync returns.
        XMoveWindow(m_pDesktop->Get(), u, x, y);
        XSync(m_pDesktop->Get(), False);
    }
    // The board as the X server has it: shown and where.
    bool BoardViewable(RECT* pRect = nullptr) {
        // A board that does not exist counts as not shown, and pRect is then left untouched. For
        // an existing board the rectangle is filled in even while it is hidden. Right and bottom
        // are exclusive.
        XWindowAttributes a;
        const Window uBoard = Window(m_pEngine->BoardWindow());
        if (!uBoard || !XGetWindowAttributes(m_pDesktop->Get(), uBoard, &a))
            return false;
        if (pRect)
            *pRect = RECT{a.x, a.y, a.x + a.width, a.y + a.height};
        return a.map_state == IsViewable;
    }
    // Waits until the board's thread has handled what the engine posted.
    bool BoardShownWithin(bool bShown) {
        // The board has a thread of its own, so its state lags behind the engine's calls. Polling
        // every 10 ms for about two seconds returns as soon as the state matches and allows for a
        // slow machine.
        for (int i = 0; i < 200; ++i) {
            if (BoardViewable() == bShown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<bool> Minimized() {
        std::lock_guard<std::mutex> g(m_uSink.m_uLock);
        return m_uSink.m_vMinimized;
    }

    // Members are destroyed from the last to the first: the engine goes before the sink it reports
    // to, and the desktop connection before the server.
    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    RecordingSink m_uSink;
    std::unique_ptr<CScreenShareEngine> m_pEngine;
};

TEST_F(CScreenShareEngineTest, TheBoardFollowsTheApplicationAndOtherProgramsAboveItAreCovered) {
    const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
    ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
    EXPECT_EQ(g_oState.SelectedApplication(), intptr_t(uApp));
    EXPECT_EQ(g_oState.BoardWindow(), m_pEngine->BoardWindow());
    {
        // The extra block gives the lock back early. Minimized() takes the same mutex further
        // down, and so do the engine's callbacks; holding it on would block them.
        std::lock_guard<std::mutex> g(m_uSink.m_uLock);
        ASSERT_EQ(m_uSink.m_vChanges.size(), 1u);
        EXPECT_EQ(m_uSink.m_vChanges[0].hWindow, m_pEngine->BoardWindow()) << "the board's rectangle is shared";
        EXPECT_FALSE(m_uSink.m_vChanges[0].bLost);
        EXPECT_EQ(m_uSink.m_vTitles, std::vector<std::string>{" Editor window"});
    }
    RECT rcBoard{};
    ASSERT_TRUE(BoardShownWithin(true));
    ASSERT_TRUE(BoardViewable(&rcBoard));
    // The application covers 200,150 to 600,450; taking 20 off the left and top and adding 20 to
    // the right and bottom gives 180,130 to 620,470.
    EXPECT_EQ(rcBoard, (RECT{180, 130, 620, 470})) << "20 pixels around the application";
    // No window manager may frame or move it, and it says it is ours.
    {
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(m_pDesktop->Get(), Window(m_pEngine->BoardWindow()), &a));
        EXPECT_TRUE(a.override_redirect);
        WindowTable oTable;
        std::string sError;
        ASSERT_TRUE(oTable.Open(m_uServer.Display().c_str(), sError)) << sError;
        std::vector<WindowTable::Entry> v;
        ASSERT_TRUE(oTable.List(v, sError)) << sError;
        auto it = std::find_if(v.begin(), v.end(), [&](const WindowTable::Entry& e) {
            return e.m_uWindow == uint64_t(m_pEngine->BoardWindow());
        });
        ASSERT_NE(it, v.end());
        EXPECT_EQ(it->m_sOwnClass, CSharingWindowThread::BOARD_CLASS);
    }
    // The band fades from light blue at the outer edge towards white; the margin's middle is
    // halfway.
    struct Pixel {
        int x, y;
        unsigned long uColour;
    };
    // The middle colour is the average with white, channel by channel: (0xA7 + 0xFF) / 2 = 0xD3,
    // likewise 0xDB gives 0xED and 0xF3 gives 0xF9. The point at x = 190 lies 10 of the 20 pixels
    // in. The last point is 619,469 because the right and bottom edges, 620 and 470, are already
    // outside.
    for (const Pixel& p : {Pixel{180, 130, 0xA7DBF3}, Pixel{190, 300, 0xD3EDF9}, Pixel{619, 469, 0xA7DBF3}}) {
        unsigned long uSeen = 0;
        // The board may be mapped before it is painted, so the pixel is read again until it has
        // the expected colour. The last value seen is what the expectation after the loop
        // compares.
        for (int i = 0; i < 100; ++i) {
            // Reading from the root window gives what is visible on the screen at that point, not
            // merely what the board drew for itself.
            XImage* pImage = XGetImage(m_pDesktop->Get(), m_pDesktop->Root(), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
            ASSERT_NE(pImage, nullptr);
            uSeen = XGetPixel(pImage, 0, 0) & 0xFFFFFF;
            XDestroyImage(pImage);
            if (uSeen == p.uColour)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(uSeen, p.uColour) << p.x << "," << p.y;
    }
    // The board lies directly under the application.
    {
        Window uRoot = 0, uParent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        // XQueryTree lists the children from bottom to top, so the entry before the application is
        // the window directly under it. The check against begin() keeps the step back inside the
        // list.
        ASSERT_TRUE(XQueryTree(m_pDesktop->Get(), m_pDesktop->Root(), &uRoot, &uParent, &pChildren, &n));
        std::vector<Window> v(pChildren, pChildren + n);
        XFree(pChildren);
        auto itApp = std::find(v.begin(), v.end(), uApp);
        ASSERT_NE(itApp, v.end());
        ASSERT_NE(itApp, v.begin());
        EXPECT_EQ(*(itApp - 1), Window(m_pEngine->BoardWindow()));
    }

    ChildProcess uChild;
    ASSERT_GT(uChild.Pid(), 0);
    struct Row {
        const char* sName;
        int iPid;  // 0: another program
        bool bBelowBoard;
        RECT rcWindow;
        RECT rcCovered;  // empty: nothing covered
    };
    // The expected part is the window cut to the board, not to the application. In the first row
    // 500,300 to 700,500 is cut at the board's edges 620 and 470. The second row's window ends at
    // 190,140, short of the application at 200,150, and still covers 10 by 10 pixels of the
    // margin.
    const Row aRows[] = {
        {"another program's window over the application", 0, false, {500, 300, 700, 500}, {500, 300, 620, 470}},
        {"another program's window over the board's margin only", 0, false, {100, 100, 190, 140}, {180, 130, 190, 140}},
        {"another program's window under the board", 0, true, {500, 300, 700, 500}, {}},
        {"a window of a process the application started", uChild.Pid(), false, {500, 300, 700, 500}, {}},
        {"another program's window beside the board", 0, false, {700, 500, 800, 600}, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // Process id 0 in a row is replaced by the parent of this test process: a real process
        // that the application did not start.
        const Window u = AddWindow(r.rcWindow.left, r.rcWindow.top, r.rcWindow.right - r.rcWindow.left,
                                   r.rcWindow.bottom - r.rcWindow.top, "Other", r.iPid ? r.iPid : int(::getppid()));
        if (r.bBelowBoard)
            m_pDesktop->Lower(u);
        EmptyCovered();
        // The tests call the engine's pass themselves instead of waiting for a timer, so the
        // result can be checked as soon as the call returns.
        m_pEngine->OnTimerGeneralWindow(1000);
        EXPECT_EQ(Bounds(), r.rcCovered);
        // Covered parts are reported through the region alone; this flag stays false even in the
        // rows where a window lies over the application.
        EXPECT_FALSE(g_oState.GetCover().m_bSharedApplicationOverlapped);
        // Moved away, the part is free again on the next pass.
        Move(u, 1000, 700);
        // Without emptying the region again, the part found by the pass before the move would
        // still be in it and hide whether this pass added anything.
        EmptyCovered();
        m_pEngine->OnTimerGeneralWindow(1000);
        EXPECT_EQ(Bounds(), RECT{});
        m_pDesktop->Destroy(u);
    }
    EXPECT_TRUE(Minimized().empty()) << "nothing was minimised";
}

TEST_F(CScreenShareEngineTest, MovingTheApplicationMovesTheBoard) {
    const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
    ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
    Move(uApp, 300, 250);
    m_pEngine->OnTimerGeneralWindow(1000);
    // The application's rectangle is known as soon as the pass returns. The board moves on its own
    // thread and has to be waited for below.
    EXPECT_EQ(m_pEngine->ApplicationRect(), (RECT{300, 250, 700, 550}));
    RECT rcBoard{};
    // The board is already visible at its old place, so waiting for visibility alone would end too
    // early; the loop waits for the new rectangle as well. Both edges move by 100, from 180,130 to
    // 280,230.
    for (int i = 0; i < 200 && !(BoardViewable(&rcBoard) && rcBoard == RECT{280, 230, 720, 570}); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rcBoard, (RECT{280, 230, 720, 570}));
}

TEST_F(CScreenShareEngineTest, MinimisingHidesTheBoardAndIsReportedOnceEachWay) {
    const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
    ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
    ASSERT_TRUE(BoardShownWithin(true));
    // Without a window manager, unmapping the window plays the part of minimising it.
    m_pDesktop->Unmap(uApp);
    // Several passes over an unchanged window show that the report comes with the change and is
    // not repeated on each pass.
    for (int i = 0; i < 3; ++i)
        m_pEngine->OnTimerGeneralWindow(1000);
    EXPECT_TRUE(BoardShownWithin(false));
    EXPECT_EQ(Minimized(), std::vector<bool>{true});
    EXPECT_TRUE(g_oState.GetCover().m_bSharedApplicationMinimized);
    EXPECT_EQ(m_pEngine->SelectedApplication(), uApp) << "a minimised application stays chosen";

    XMapWindow(m_pDesktop->Get(), uApp);
    XSync(m_pDesktop->Get(), False);
    for (int i = 0; i < 3; ++i)
        m_pEngine->OnTimerGeneralWindow(1000);
    EXPECT_TRUE(BoardShownWithin(true));
    EXPECT_EQ(Minimized(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(g_oState.GetCover().m_bSharedApplicationMinimized);
}

TEST_F(CScreenShareEngineTest, TheShareTakesTheWindowsDialogsAndMenusButNotAnotherDocument) {
    // Both documents have the same class and process id, so neither can tell them apart. What
    // decides is which document the other windows belong to, by owner, by group leader or by
    // position.
    const Window uDoc = AddWindow(100, 100, 400, 300, "Writer");
    const Window uOtherDoc = AddWindow(600, 100, 400, 300, "Writer");
    const Window uDialog = AddWindow(150, 150, 200, 100, "Writer", ::getpid(), uDoc, "_NET_WM_WINDOW_TYPE_DIALOG");
    const Window uOtherDialog =
        AddWindow(650, 150, 200, 100, "Writer", ::getpid(), uOtherDoc, "_NET_WM_WINDOW_TYPE_DIALOG");
    // A menu hanging out of the document: shared, but the board does not grow for it.
    const Window uMenu = AddWindow(450, 300, 100, 200, "Writer", ::getpid(), uDoc, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    // Windows that name only their group's leader belong to that document.
    const Window uLedByDoc = AddWindow(120, 120, 50, 50, "Writer", ::getpid(), 0, "_NET_WM_WINDOW_TYPE_UTILITY");
    m_pDesktop->SetWindows(uLedByDoc, "WM_CLIENT_LEADER", {uDoc});
    const Window uLedByOther = AddWindow(620, 120, 50, 50, "Writer", ::getpid(), 0, "_NET_WM_WINDOW_TYPE_UTILITY");
    m_pDesktop->SetWindows(uLedByOther, "WM_CLIENT_LEADER", {uOtherDoc});
    // A window that says nothing of its owner belongs to the document it opened in.
    const Window uLooseInOther = AddWindow(700, 200, 60, 60, "Writer", ::getpid(), 0, "_NET_WM_WINDOW_TYPE_TOOLBAR");
    // With neither owner nor leader set, position decides: 300,300 lies inside the first document,
    // which spans 100,100 to 500,400, while 700,200 above lies inside the second, from 600,100 to
    // 1000,400.
    const Window uLooseInDoc = AddWindow(300, 300, 60, 60, "Writer", ::getpid(), 0, "_NET_WM_WINDOW_TYPE_TOOLBAR");

    ASSERT_TRUE(m_pEngine->SelectApplication(uDoc, true));
    m_pEngine->OnTimerGeneralWindow(1000);
    std::vector<uint64_t> vShared = m_pEngine->SharedWindows();
    // Which windows are shared is the point here, not their order, so both lists are sorted before
    // they are compared.
    std::sort(vShared.begin(), vShared.end());
    std::vector<uint64_t> vExpected{uDoc, uDialog, uMenu, uLedByDoc, uLooseInDoc};
    std::sort(vExpected.begin(), vExpected.end());
    EXPECT_EQ(vShared, vExpected);
    for (Window u : {uOtherDoc, uOtherDialog, uLedByOther, uLooseInOther})
        EXPECT_EQ(std::count(vShared.begin(), vShared.end(), u), 0) << u;
    // The menu reaches to 550,500, beyond the document's corner at 500,400, and the rectangle
    // still ends at that corner.
    EXPECT_EQ(m_pEngine->ApplicationRect(), (RECT{100, 100, 500, 400})) << "the menu does not grow the board";
}

TEST_F(CScreenShareEngineTest, AnotherProgramBetweenTheSharedWindowsIsStackedBelowThemUnlessAnnotating) {
    struct Row {
        const char* sName;
        bool bAnnotating;
    };
    for (const Row& r : {Row{"no annotation", false}, Row{"the annotation window is open", true}}) {
        SCOPED_TRACE(r.sName);
        const Window uDoc = AddWindow(100, 100, 400, 300, "Editor");
        const Window uDialog = AddWindow(200, 200, 200, 100, "Editor", ::getpid(), uDoc, "_NET_WM_WINDOW_TYPE_DIALOG");
        ASSERT_TRUE(m_pEngine->SelectApplication(uDoc, false));
        // Another program's window slips in between the document and its dialog.
        const Window uOther = AddWindow(300, 150, 300, 300, "Other", int(::getppid()));
        // New windows open on top, so after this the order from the bottom is board, document,
        // other program, dialog: the other program is caught between two shared windows.
        m_pDesktop->Raise(uDialog);
        g_oState.SetAnnotationWindow(r.bAnnotating ? 0x1234 : 0);
        m_pEngine->OnTimerGeneralWindow(1000);
        // The state is global, so the mark is taken back right after the pass and cannot carry
        // over into the next row or test.
        g_oState.SetAnnotationWindow(0);
        Window uRoot = 0, uParent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        ASSERT_TRUE(XQueryTree(m_pDesktop->Get(), m_pDesktop->Root(), &uRoot, &uParent, &pChildren, &n));
        std::vector<Window> v(pChildren, pChildren + n);  // bottom first
        XFree(pChildren);
        // Counts from the bottom of the stack, so a greater number means higher up.
        auto At = [&](Window u) { return std::find(v.begin(), v.end(), u) - v.begin(); };
        const Window uBoard = Window(m_pEngine->BoardWindow());
        if (r.bAnnotating) {
            EXPECT_GT(At(uOther), At(uDoc)) << "left where it was";
        } else {
            // Together the three checks fix the order from the bottom as other program, board,
            // document, dialog, with nothing between the last three.
            EXPECT_EQ(At(uDialog), At(uDoc) + 1) << "the dialog directly over its document";
            EXPECT_EQ(At(uDoc), At(uBoard) + 1) << "the board directly under the application";
            EXPECT_LT(At(uOther), At(uBoard)) << "the other program's window under the board";
        }
        for (Window u : {uDialog, uOther, uDoc})
            m_pDesktop->Destroy(u);
    }
}

TEST_F(CScreenShareEngineTest, AClosedApplicationReturnsToTheDesktopWithTheLossReported) {
    const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
    ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
    ASSERT_TRUE(BoardShownWithin(true));
    // The engine is not told that the window is gone. It has to find out by itself, in the single
    // pass that follows.
    m_pDesktop->Destroy(uApp);
    m_pEngine->OnTimerGeneralWindow(1000);
    EXPECT_EQ(m_pEngine->SelectedApplication(), 0u);
    EXPECT_EQ(g_oState.SelectedApplication(), 0);
    EXPECT_TRUE(BoardShownWithin(false));
    std::lock_guard<std::mutex> g(m_uSink.m_uLock);
    // The first entry is the choice of the application, the second its loss. The count is asserted
    // before the second entry is read.
    ASSERT_EQ(m_uSink.m_vChanges.size(), 2u);
    EXPECT_EQ(m_uSink.m_vChanges[1].hWindow, 0);
    EXPECT_TRUE(m_uSink.m_vChanges[1].bLost) << "the facade hears that the window was lost";
    ASSERT_EQ(m_uSink.m_vTitles.size(), 2u);
    EXPECT_EQ(m_uSink.m_vTitles[1], " ") << "the desktop's text (untranslated here)";
}

TEST_F(CScreenShareEngineTest, AMinimisedWindowIsRestoredOneThatStaysMinimisedIsNotChosen) {
    const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
    // The window is minimised before it is chosen, so SelectApplication itself has to bring it
    // back; no pass runs before the check.
    m_pDesktop->Unmap(uApp);
    ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(m_pDesktop->Get(), uApp, &a));
    EXPECT_EQ(a.map_state, IsViewable) << "restored";

    // Marked hidden with no window manager to take the mark away: it stays minimised.
    const Window uStuck = AddWindow(100, 100, 100, 100, "Stuck");
    m_pDesktop->SetAtoms(uStuck, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_pEngine->SelectApplication(uStuck, true));
    const auto iWaited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    // Between n attempts lie n - 1 pauses, so that is the least the call can take if it uses every
    // attempt. There is no upper limit, as a busy machine may take longer.
    EXPECT_GE(iWaited, (CScreenShareEngine::RESTORE_ATTEMPTS - 1) * CScreenShareEngine::RESTORE_INTERVAL_MS)
        << "waited for it to come back";
    EXPECT_EQ(m_pEngine->SelectedApplication(), uApp) << "the previous choice stays";
}

TEST_F(CScreenShareEngineTest, TheDesktopAgainOrLosingThePresenterRoleHidesTheBoard) {
    struct Row {
        const char* sName;
        bool bByRole;
    };
    for (const Row& r : {Row{"the desktop chosen", false}, Row{"no longer presenter", true}}) {
        SCOPED_TRACE(r.sName);
        const Window uApp = AddWindow(200, 150, 400, 300, "Editor");
        ASSERT_TRUE(m_pEngine->SelectApplication(uApp, true));
        ASSERT_TRUE(BoardShownWithin(true));
        Participant uMe;
        // The type is a set of flags. The first update keeps the presenter flag and must leave the
        // choice alone; the second, in the role row, drops it, and that is what ends the sharing.
        uMe.m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER;
        m_pEngine->UpdateMyParticipant(uMe);
        EXPECT_EQ(m_pEngine->SelectedApplication(), uApp) << "still the presenter";
        if (r.bByRole) {
            uMe.m_iUserType = USER_TYPE_ATTENDEE | USER_TYPE_VIEWER;
            m_pEngine->UpdateMyParticipant(uMe);
        } else {
            // Window 0 stands for the desktop, and choosing it succeeds like any other choice.
            ASSERT_TRUE(m_pEngine->SelectApplication(0, true));
        }
        EXPECT_EQ(m_pEngine->SelectedApplication(), 0u);
        // The engine's own answer and the state it fills for others are checked separately, since
        // both have to be reset.
        EXPECT_EQ(g_oState.SelectedApplication(), 0);
        EXPECT_TRUE(BoardShownWithin(false));
        m_pDesktop->Destroy(uApp);
    }
}

}  // namespace
