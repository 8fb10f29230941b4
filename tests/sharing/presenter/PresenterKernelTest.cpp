// The presenter kernel on a private Xvfb server, with and without Composite: the buffers
// mirror the windows on screen; an update reads only what was asked; this process's own
// windows are left out as their class and the mode say; a covered shared application is
// blacked out with one alert and recaptured once uncovered; the viewport follows the shared
// monitor or window (partly off-screen, maximised above or below a dock, the share-region
// frame); minimising is reported once each way; a shared monitor that goes away is reported
// once; the cursor's picture is sent only when it is new; a viewer's keys and clicks obey the
// focus, Ctrl+Alt+Del and viewport rules; no capture failure ends the process; a pass narrowed
// to what the server reported damaged reads nothing on an idle screen and finds exactly the
// tiles a whole compare finds.
#include "sharing/presenter/PresenterKernel.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/ClientState.h"
#include "facade/FacadeSettings.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "facade/interface/ClientInterface.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "media/codecs/CxImage.h"
#include "platform/DisplayInfo.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/presenter/PresenterOwnWindows.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/LockedRecord.h"
#include "support/MeetingCommands.h"
#include "support/SharedMonitorRecord.h"
#include "support/SharedViewportRecord.h"
#include "support/SharedWindowRecord.h"

// X.h names a query class CursorShape; here the name is the cursor record's.
#undef CursorShape

using namespace MeetingCommand;

namespace {

// The size of the virtual screen. Buffer sizes and viewports are checked against it; at four bytes
// a pixel a buffer row is 640 * 4 = 2560 bytes.
constexpr int W = 640, H = 480;
// Colours are written 0xRRGGBB, the layout PixelAt() returns, so the two can be compared directly.
constexpr unsigned long BACKGROUND = 0x203040, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF,
                        STRIPE_A = 0xE0C020, STRIPE_B = 0x1060A0;

// Stands in for the front end: it notes the commands the kernel raises, in order, and answers true
// to each. Alert texts are copied into strings, so they stay readable after the call that passed
// them has returned.
struct RecordingGUI : GUI {
    bool Execute(int iCommand, void* pArgument) override {
        vCommands.push_back(iCommand);
        if (iCommand == GUICommand::SHOW_ALERT && pArgument)
            vAlerts.push_back(static_cast<const char*>(pArgument));
        return true;
    }
    int Count(int iCommand) const {
        int n = 0;
        for (int i : vCommands)
            n += i == iCommand;
        return n;
    }
    std::vector<int> vCommands;
    std::vector<std::string> vAlerts;
};

// The PRESENTER_SHARE_APPLICATION texts sent to the meeting.
std::vector<std::string> g_vShareTexts;
// Hooked in as the meeting's outbound queue by the desktop tests. The header numbers are read high
// byte first, so bytes 0x01 0x2C mean 300. The extra length only decides whether there is a text;
// the text itself is read up to its terminating zero.
bool CaptureOutbound(std::unique_ptr<OutboundPacket> oPacket) {
    // Header 16 bytes: the command is at bytes 12-13, the extra length at 2-3, the text after.
    const auto* p = reinterpret_cast<const unsigned char*>(oPacket->m_sBuffer);
    const int iCommand = (p[12] << 8) | p[13];
    const int iExtra = (p[2] << 8) | p[3];
    if (iCommand == PRESENTER_SHARE_APPLICATION && iExtra > 0)
        g_vShareTexts.emplace_back(oPacket->m_sBuffer + 16);
    return true;
}

// Pixels are four bytes in the order blue, green, red and one ignored byte. Rows are stepped by
// the buffer's own bytes per line: pixel (20, 20) of a 640-wide buffer starts at 20 * 2560 + 80 =
// 51280.
unsigned long PixelAt(const ScreenBuffer& u, int x, int y) {
    const uint8_t* p = u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4;
    return (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
}

// Right and bottom edges are outside, as in the other rectangles here, so neighbouring rectangles
// share no pixel.
bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

struct Taken {
    int iCommand = 0;
    std::string sExtra;
};
// What a kernel reported for the router, in order.
class NoticeLog {
public:
    // The returned sink keeps a pointer to this log, so the log must outlive the kernel that holds
    // the sink. The tests keep kernels as locals and the log in the fixture, which gives that
    // order. The lock lets the kernel report from a thread other than the test's.
    PresenterKernel::NoticeSink Sink() {
        return [this](int iCommand, std::string sExtra) {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vNotices.push_back({iCommand, std::move(sExtra)});
        };
    }
    std::vector<Taken> TakeAll() {
        std::lock_guard<std::mutex> g(m_uLock);
        // Leaves the list empty, so a notice is handed out once and a later call returns just what
        // came after this one.
        return std::exchange(m_vNotices, {});
    }

private:
    std::mutex m_uLock;
    std::vector<Taken> m_vNotices;
};
std::vector<Taken> Drain(NoticeLog& q) {
    return q.TakeAll();
}
int CountCommand(const std::vector<Taken>& v, int iCommand) {
    int n = 0;
    for (const Taken& t : v)
        n += t.iCommand == iCommand;
    return n;
}

// Makes a window of the test's desktop pass for one of this process's own by setting the pid
// property. With a null class the window carries the pid alone, which is the "unmarked own window"
// case.
void MarkOwn(XTestDesktop& d, Window u, const char* sClass) {
    d.SetCardinals(u, "_NET_WM_PID", {long(::getpid())});
    if (sClass)
        d.SetString(u, WindowTable::OWN_CLASS_PROPERTY, sClass);
}

struct ServerCase {
    const char* sName;
    std::vector<std::string> vArguments;
    bool bComposite;
};
// GoogleTest finds this by its name and uses it to print the parameter in messages, instead of
// dumping the bytes of the struct.
void PrintTo(const ServerCase& c, std::ostream* o) {
    *o << c.sName;
}

// Deliberately not derived from ::testing::Test, so that the parameterised and the plain fixtures
// can both inherit it beside their own GoogleTest base. Members are destroyed in reverse order:
// the buffers, the notice log and the desktop connection go before the server.
class KernelFixture {
protected:
    // A missing Xvfb gives false here, which a caller would report as a failure; the SetUp methods
    // therefore check for the program first and skip the test.
    bool StartServer(const std::vector<std::string>& vArguments) {
        if (XvfbServer::Program().empty())
            return false;
        m_uServer.SetExtraArguments(vArguments);
        // Kernels are constructed from a notice sink alone and find the server through DISPLAY, so
        // the variable must be set before a kernel makes its first connection.
        if (!m_uServer.Start(W, H) || ::setenv("DISPLAY", m_uServer.Display().c_str(), 1) != 0)
            return false;
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        // This and the settings after it are process-wide, so they are put into a known state here
        // whatever an earlier test left behind.
        GUI::m_oGUI = &m_oGUI;
        ClientBase::m_bDisplayMeetingControlPanel = false;
        ClientBase::m_iMeetingType = 0;
        g_bRunService = false;
        // As a running bridge would: a kernel that starts takes it.
        SharedApplicationState::Install(m_pShared);
        return m_pDesktop->Get() != nullptr;
    }
    // Takes back the process-wide pointers to fixture members before those members are destroyed;
    // m_uServer itself is not touched. It must also work when StartServer() never ran, because
    // GoogleTest calls TearDown() after a skipped SetUp() too.
    void StopServer() {
        GUI::m_oGUI = nullptr;
        SharedApplicationState::Uninstall(m_pShared.get());
    }
    // The kernel's buffers after a first set-up; the queue keeps only what came after it.
    bool InitBuffers(PresenterKernel& k) {
        // Setting up the buffers reports the screen and viewport sizes to the router. That notice
        // is discarded, so a test that counts notices starts from none; the set-up's result is
        // still returned for the test to assert.
        const bool b = k.InitScreenBuffer(m_uFull, m_uCurrent);
        Drain(m_oQueue);
        return b;
    }

    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    RecordingGUI m_oGUI;
    const std::shared_ptr<SharedApplicationState> m_pShared = std::make_shared<SharedApplicationState>();
    NoticeLog m_oQueue;
    std::unique_ptr<ScreenBuffer> m_uFull, m_uCurrent;
};

// ---- Capture, both ways ------------------------------------------------------------------

class PresenterKernelCaptureTest : public ::testing::TestWithParam<ServerCase>, protected KernelFixture {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(StartServer(GetParam().vArguments));
    }
    void TearDown() override { StopServer(); }

    // A background, a striped window and two plain ones overlapping it.
    void DrawPattern() {
        // The order of creation is the stacking order: the red window comes after the striped one
        // and hides its lower right part, x 200 to 340 and y 150 to 240. Expected() has to be kept
        // in step with every rectangle here.
        XTestDesktop& d = *m_pDesktop;
        d.FillRoot(BACKGROUND);
        const Window u = d.AddWindow(40, 40, 300, 200, 0);
        d.Stripes(u, 300, 200, STRIPE_A, STRIPE_B);
        d.AddWindow(200, 150, 200, 150, RED);
        d.AddWindow(500, 10, 100, 400, GREEN);
    }
    // Works out the colour at a point from the top window down, so the first match is the one
    // seen. Stripes are four pixels wide and counted from the window's left edge: x = 40 to 43
    // gives an even quotient and STRIPE_B, x = 44 to 47 an odd one and STRIPE_A.
    static unsigned long Expected(int x, int y) {
        if (Inside(RECT{500, 10, 600, 410}, x, y))
            return GREEN;
        if (Inside(RECT{200, 150, 400, 300}, x, y))
            return RED;
        if (Inside(RECT{40, 40, 340, 240}, x, y))
            return ((x - 40) / 4) % 2 ? STRIPE_A : STRIPE_B;
        return BACKGROUND;
    }
};

TEST_P(PresenterKernelCaptureTest, TheFullBufferEqualsTheWindowsOnScreen) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(k.InitScreenBuffer(m_uFull, m_uCurrent));
    ASSERT_TRUE(m_uFull && m_uCurrent);
    EXPECT_EQ(m_uFull->m_hWidth, W);
    EXPECT_EQ(m_uFull->m_hHeight, H);
    EXPECT_EQ(m_uFull->m_hBytesPerLine, W * 4);
    // The two buffers must have separate memory, since a pass finds changes by comparing the
    // current one with the full one.
    EXPECT_NE(m_uFull->m_pBits, m_uCurrent->m_pBits);
    // Steps of three still hit each four-pixel stripe at least once, so a capture shifted by a
    // whole stripe would be noticed.
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 3)
            ASSERT_EQ(PixelAt(*m_uFull, x, y), Expected(x, y)) << "at " << x << "," << y;
    const std::vector<Taken> v = Drain(m_oQueue);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].iCommand, PRESENTER_SETTING_CHANGE_ROUTER);
    EXPECT_EQ(v[0].sExtra, "ScreenWidth=640\rScreenHeight=480\rViewportWidth=640\rViewportHeight=480");
    EXPECT_TRUE(m_oGUI.vCommands.empty()) << "a picture with content raises nothing";
}

TEST_P(PresenterKernelCaptureTest, AnUpdateTouchesOnlyTheAskedRectangles) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(InitBuffers(k));
    // A fill value the screen does not show. A pixel still reading 0xABABAB was not written by the
    // update, which is how the test sees that nothing beyond the asked rectangles was touched. The
    // full buffer is left alone so that it can be checked separately at the end.
    std::memset(m_uCurrent->m_pBits, 0xAB, size_t(m_uCurrent->m_hBytesPerLine) * H);
    // Everything changes on screen, and this process's video window comes up on top; four
    // scattered rectangles are asked for, two of them over the video window.
    m_pDesktop->AddWindow(0, 0, W, H, BLUE);
    const RECT rcVideo{100, 100, 300, 200};
    MarkOwn(*m_pDesktop, m_pDesktop->AddWindow(rcVideo.left, rcVideo.top, 200, 100, RED),
            PresenterOwnWindows::VIDEO_WINDOW_CLASS);
    // Chosen around the video window's edges: the first is far away, the second starts exactly at
    // its lower right corner (300, 200) and so shares no pixel with it, the third straddles its
    // upper left corner, and the fourth lies wholly inside.
    const RECT aAsked[] = {{10, 10, 50, 30}, {300, 200, 316, 216}, {90, 90, 130, 130}, {250, 150, 280, 160}};
    MyRegion oUpdate;
    for (const RECT& rc : aAsked)
        oUpdate.Union(MyRegion(rc));
    ASSERT_TRUE(k.GetUpdatedScreenBuffer(oUpdate, MyRegion()));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool bAsked = false;
            for (const RECT& rc : aAsked)
                bAsked = bAsked || Inside(rc, x, y);
            // With Composite the video window is left out and what lies beneath it is seen.
            const unsigned long uSeen = Inside(rcVideo, x, y) && !GetParam().bComposite ? RED : BLUE;
            ASSERT_EQ(PixelAt(*m_uCurrent, x, y), bAsked ? uSeen : 0xABABABul) << "at " << x << "," << y;
        }
    EXPECT_EQ(PixelAt(*m_uFull, 20, 20), BACKGROUND) << "the full buffer is the presenter's to update";
}

TEST_P(PresenterKernelCaptureTest, ACoveredApplicationIsBlackWithOneAlertAndRecapturedWhenUncovered) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    // Starting is what makes this kernel take the shared-application state installed by the
    // fixture, so that coverings added to m_pShared below reach it.
    ASSERT_TRUE(k.Start());
    ASSERT_TRUE(InitBuffers(k));
    const RECT rcCovered{60, 60, 120, 100};
    // The covering has to be added again before each pass, because a pass without one counts the
    // area as uncovered, which the last part of the test relies on. Three passes show that the
    // alert is tied to the first covering and not to each report of it.
    for (int iPass = 0; iPass < 3; ++iPass) {
        SCOPED_TRACE(iPass);
        {
            // The tracking reports the same covering on every pass.
            m_pShared->AddCovered(MyRegion(rcCovered));
        }
        // The asked rectangle ends at (20, 20), well away from the covered one that starts at (60,
        // 60), so the black pixels cannot come from the requested update.
        MyRegion oUpdate(RECT{0, 0, 20, 20});
        ASSERT_TRUE(k.GetUpdatedScreenBuffer(oUpdate, MyRegion()));
        for (int y = rcCovered.top; y < rcCovered.bottom; ++y)
            for (int x = rcCovered.left; x < rcCovered.right; ++x)
                ASSERT_EQ(PixelAt(*m_uCurrent, x, y), 0ul) << "at " << x << "," << y;
        EXPECT_EQ(m_oGUI.Count(GUICommand::SHOW_ALERT), 1) << "only the first covering alerts";
    }
    // Uncovered: the freed area joins the update and is read again.
    MyRegion oUpdate(RECT{0, 0, 20, 20});
    ASSERT_TRUE(k.GetUpdatedScreenBuffer(oUpdate, MyRegion()));
    // The update region is passed by reference and grown in place. Subtracting it from the covered
    // rectangle leaves nothing only if the whole freed area was added, and a caller that compares
    // within this region then also looks there.
    EXPECT_EQ(MyRegion(rcCovered).GetDifference(oUpdate).GetRectCount(), 0) << "the freed area was not added";
    for (int y = rcCovered.top; y < rcCovered.bottom; ++y)
        for (int x = rcCovered.left; x < rcCovered.right; ++x)
            ASSERT_EQ(PixelAt(*m_uCurrent, x, y), Expected(x, y)) << "at " << x << "," << y;
    EXPECT_EQ(m_oGUI.Count(GUICommand::SHOW_ALERT), 1);
}

TEST_P(PresenterKernelCaptureTest, ABlackFirstCaptureAlertsOnThePlainWayAndFailsTheExcludingWay) {
    // An entirely black root with no windows on it: the first capture holds no content at all,
    // which is the condition both branches below start from.
    m_pDesktop->FillRoot(0);
    PresenterKernel k(m_oQueue.Sink());
    const bool bResult = k.InitScreenBuffer(m_uFull, m_uCurrent);
    // The same black picture ends differently by way of capture. With Composite the set-up fails,
    // leaves the buffer pointer empty and brings up the meeting panel; without it the set-up
    // succeeds and raises an alert. Checking both counts shows that one reaction does not come
    // with the other.
    if (GetParam().bComposite) {
        EXPECT_FALSE(bResult);
        EXPECT_FALSE(m_uFull);
        EXPECT_EQ(m_oGUI.Count(GUICommand::DISPLAY_MEETING_PANEL), 1);
        EXPECT_EQ(m_oGUI.Count(GUICommand::SHOW_ALERT), 0);
    } else {
        EXPECT_TRUE(bResult);
        EXPECT_TRUE(m_uFull);
        EXPECT_EQ(m_oGUI.Count(GUICommand::SHOW_ALERT), 1);
        EXPECT_EQ(m_oGUI.Count(GUICommand::DISPLAY_MEETING_PANEL), 0);
    }
}

TEST_P(PresenterKernelCaptureTest, OwnWindowsAreLeftOutAsTheirClassAndTheModeSay) {
    struct Row {
        const char* sWhat;
        const char* sClass;
        bool bPanelShown;  // the presenter's copy of the meeting-panel flag (leaves normal mode)
        bool bLeftOut;     // with Composite
        bool bInOwnRegion;
    };
    // Being left out of the picture and being in the own-window region are separate answers. The
    // annotation window is captured yet belongs to the region, and an unmarked window with the
    // panel shown is in neither group. The region is expected to be the same on both servers,
    // whereas leaving out needs Composite.
    const Row aRows[] = {
        {"a video window, normal mode", PresenterOwnWindows::VIDEO_WINDOW_CLASS, false, true, true},
        {"a video window, panel shown", PresenterOwnWindows::VIDEO_WINDOW_CLASS, true, true, true},
        {"the black screen", PresenterOwnWindows::BLACK_SCREEN_WINDOW_CLASS, true, true, true},
        {"an unmarked own window, normal mode", nullptr, false, true, true},
        {"an unmarked own window, panel shown", nullptr, true, false, false},
        {"the annotation window", PresenterOwnWindows::ANNOTATION_WINDOW_CLASS, false, false, true},
        {"the board", PresenterOwnWindows::BOARD_WINDOW_CLASS, false, false, false},
        {"the share-region frame", PresenterOwnWindows::SHARE_REGION_WINDOW_CLASS, false, false, false},
    };
    XTestDesktop& d = *m_pDesktop;
    d.FillRoot(BACKGROUND);
    // The composed picture shows the published wallpaper beneath a window left out (the
    // root's own pixels are black there).
    const Pixmap uWallpaper = XCreatePixmap(d.Get(), d.Root(), W, H, unsigned(DefaultDepth(d.Get(), 0)));
    GC g = XCreateGC(d.Get(), uWallpaper, 0, nullptr);
    XSetForeground(d.Get(), g, BACKGROUND);
    XFillRectangle(d.Get(), uWallpaper, g, 0, 0, W, H);
    XFreeGC(d.Get(), g);
    // Xlib takes property data of format 32 as an array of long, whatever the width of long, so
    // the pixmap's id is first stored in one. Passing the address of a narrower variable could
    // make Xlib read past its end.
    const long iWallpaper = long(uWallpaper);
    XChangeProperty(d.Get(), d.Root(), XInternAtom(d.Get(), "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&iWallpaper), 1);
    XSync(d.Get(), False);
    const RECT rc{100, 100, 200, 180};
    // Another program's window never counts.
    d.AddWindow(400, 100, 50, 50, GREEN);
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // A fresh window and a fresh kernel for each row, so no class, mode or earlier reading
        // carries over from the row before.
        const Window u = d.AddWindow(rc.left, rc.top, 100, 80, RED);
        MarkOwn(d, u, r.sClass);
        PresenterKernel k(m_oQueue.Sink());
        // Set before the buffers are made, because the first capture already depends on the mode.
        k.SetDisplayMeetingPanel(r.bPanelShown);
        ASSERT_TRUE(k.InitScreenBuffer(m_uFull, m_uCurrent));
        const bool bLeftOut = GetParam().bComposite && r.bLeftOut;
        // (150, 140) is the centre of the window under test, so the pixel is red if the window was
        // captured and has the wallpaper's colour if it was left out.
        EXPECT_EQ(PixelAt(*m_uFull, 150, 140), bLeftOut ? BACKGROUND : RED);
        MyRegion oOwn;
        ASSERT_TRUE(k.CollectOwnWindowRegion(oOwn));
        EXPECT_EQ(oOwn.GetRectCount() != 0, r.bInOwnRegion);
        if (r.bInOwnRegion) {
            // With one own window on screen the bounding rectangle has to be exactly that window;
            // a larger one would mean that the other program's green window had been counted.
            RECT rcBound;
            oOwn.GetBoundingRect(rcBound);
            EXPECT_EQ(rcBound, rc);
        }
        d.Destroy(u);
    }
}

TEST_P(PresenterKernelCaptureTest, CaptureFailuresNeverEndTheProcess) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    MyRegion oUpdate(RECT{0, 0, 10, 10});
    // The first part runs with the service flag on. It is switched off again before the rest,
    // since the flag is process-wide.
    g_bRunService = true;
    EXPECT_FALSE(k.GetUpdatedScreenBuffer(oUpdate, MyRegion())) << "no buffers yet";
    // Runs to three times the limit, so the count of failures passes it under both arguments, and
    // the answer must stay false throughout.
    for (int i = 0; i < 3 * PresenterKernel::CAPTURE_FAILURE_LIMIT; ++i) {
        EXPECT_FALSE(k.FatalScreenCaptureError(false));
        EXPECT_FALSE(k.FatalScreenCaptureError(true));
    }
    g_bRunService = false;
    // The server goes away under a kernel with buffers.
    ASSERT_TRUE(InitBuffers(k));
    // The test's own connection is not the kernel's to survive.
    m_pDesktop.reset();
    // Xlib's default handler for a lost connection ends the process. That is why the test closes
    // its own connection first, and why reaching the two checks below is itself part of what is
    // tested.
    m_uServer.Stop();
    // The freed display number goes to the next server started beside this test: a kernel
    // that connects again must find nothing there, not that other screen.
    ASSERT_EQ(::setenv("DISPLAY", "", 1), 0);
    EXPECT_FALSE(k.GetUpdatedScreenBuffer(oUpdate, MyRegion()));
    EXPECT_FALSE(k.InitScreenBuffer(m_uFull, m_uCurrent));
}

// ---- Damage-driven passes -------------------------------------------------------------------

std::vector<RECT> RectsOf(const MyRegion& o) {
    // Turns a region into a list that can be compared with == and printed by GoogleTest on a
    // mismatch. Both sides of a comparison go through here with the same flags, so equal areas are
    // listed in the same manner.
    std::vector<RECT> v;
    o.GetRectList(v, true, true);
    return v;
}

// A viewport off the tile grid of the buffer, so that the tiles are counted from its corner.
constexpr RECT DAMAGE_VIEWPORT{37, 21, 600, 450};
// Taken from the processor so that the tests follow its tile size. The rectangles written out as
// numbers in the tests below fit tiles of 16 pixels and would have to be worked out again for
// another size.
constexpr int DAMAGE_TILE = PresenterProcessor::TILE_SIZE;

class PresenterKernelDamageTest : public PresenterKernelCaptureTest {
protected:
    // One pass as the presenter processor runs it: capture of the region, compare within it,
    // the full buffer brought up to date where it changed. Returns the changed tiles.
    MyRegion Pass(PresenterKernel& k, MyRegion oRegion) {
        // oRegion is the method's own copy, and the capture may widen it with areas nobody asked
        // for. The compare must therefore use it after the capture; comparing within the region
        // first passed in would miss such an area.
        EXPECT_TRUE(k.GetUpdatedScreenBuffer(oRegion, MyRegion()));
        const MyRegion oChanged = PresenterProcessor::FindChangedTiles(*m_uFull, *m_uCurrent, oRegion);
        k.UpdateFullBuffer(oChanged);
        return oChanged;
    }
    // What a compare of the whole viewport finds now, without touching the full buffer.
    MyRegion WholeCompare(PresenterKernel& k) {
        MyRegion oAll(DAMAGE_VIEWPORT);
        EXPECT_TRUE(k.GetUpdatedScreenBuffer(oAll, MyRegion()));
        // Compares within a fresh copy of the viewport, not within oAll, which the capture could
        // have changed. The current buffer is overwritten by the read, but the full one is not, so
        // the same differences can be found again by a later call.
        return PresenterProcessor::FindChangedTiles(*m_uFull, *m_uCurrent, MyRegion(DAMAGE_VIEWPORT));
    }
    void Fill(Drawable u, int x, int y, int w, int h, unsigned long uColour) {
        Display* p = m_pDesktop->Get();
        GC g = XCreateGC(p, u, 0, nullptr);
        XSetForeground(p, g, uColour);
        XFillRectangle(p, u, g, x, y, unsigned(w), unsigned(h));
        XFreeGC(p, g);
        // Without this the drawing could still be on its way when the kernel asks the server for
        // damage, and the next narrowed region could miss it.
        XSync(p, False);
    }
    // The kernel after its first narrowed pass, which reads everything.
    void FirstPass(PresenterKernel& k) {
        ASSERT_TRUE(InitBuffers(k));
        // Passed in empty and expected back as the whole viewport, which shows that the call sets
        // the region itself and does not merely cut down what it was given.
        MyRegion oRegion;
        ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
        EXPECT_EQ(RectsOf(oRegion), RectsOf(MyRegion(DAMAGE_VIEWPORT))) << "a new report knows no earlier change";
        // Brings the full buffer in line with the screen, so that what a test draws later is the
        // sole difference a compare can find.
        Pass(k, oRegion);
    }
};

TEST_P(PresenterKernelDamageTest, AnIdlePassReadsNothingAndAChangeYieldsExactlyTheTilesAWholeCompareFinds) {
    DrawPattern();
    const Window uStriped = m_pDesktop->AddWindow(60, 300, 200, 100, GREEN);
    PresenterKernel k(m_oQueue.Sink());
    FirstPass(k);
    // Starts as the whole viewport and must come back empty, so a call that left its argument
    // untouched would fail here.
    MyRegion oRegion(DAMAGE_VIEWPORT);
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    EXPECT_EQ(oRegion.GetRectCount(), 0) << "an idle screen has nothing to read";

    struct Row {
        const char* sWhat;
        std::function<void()> fDraw;
        bool bChanges;
    };
    // Tile edges run from the viewport's corner: x = 37, 53, 69 and so on. The first fill covers x
    // 50 to 57 and so crosses the edge at 53. The lower root fill runs to (620, 470), beyond the
    // viewport's end at (600, 450). The green-on-green fill is reported as damage though no pixel
    // differs, which separates the report from the compare.
    const Row aRows[] = {
        {"a small fill on the root, across tile edges", [&] { Fill(m_pDesktop->Root(), 50, 30, 7, 5, RED); }, true},
        {"fills in a window and on the root, far apart",
         [&] {
             Fill(uStriped, 3, 3, 20, 2, BLUE);
             Fill(m_pDesktop->Root(), 580, 440, 40, 30, BLUE);
         },
         true},
        {"a fill that leaves every pixel as it was", [&] { Fill(uStriped, 10, 10, 50, 50, GREEN); }, false},
        {"a window that comes up and one that goes",
         [&] {
             m_pDesktop->AddWindow(420, 60, 30, 30, 0x808080);
             m_pDesktop->Unmap(uStriped);
         },
         true},
    };
    for (const Row& r : aRows) {
        r.fDraw();
        MyRegion oNarrowed(DAMAGE_VIEWPORT);
        ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oNarrowed)) << r.sWhat;
        // Adding up the rectangles gives the area because a region's rectangles do not overlap.
        // The bound is 640 * 480 / 8 = 38400 pixels; the largest change in the rows, the unmapped
        // window, covers 200 * 100 = 20000.
        int64_t iArea = 0;
        for (const RECT& rc : RectsOf(oNarrowed))
            iArea += int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
        EXPECT_GT(iArea, 0) << r.sWhat << ": the drawing is reported";
        EXPECT_LT(iArea, int64_t(W) * H / 8) << r.sWhat << ": only around the drawing";
        // The narrowed region is read and compared; the whole compare then sees the same
        // screen against the same full buffer.
        MyRegion oCopy = oNarrowed;
        ASSERT_TRUE(k.GetUpdatedScreenBuffer(oCopy, MyRegion()));
        const MyRegion oFound = PresenterProcessor::FindChangedTiles(*m_uFull, *m_uCurrent, oNarrowed);
        // Has to run before the full buffer is updated: afterwards both sides would agree and
        // there would be nothing left to compare the narrowed result with.
        const MyRegion oExpected = WholeCompare(k);
        EXPECT_EQ(RectsOf(oFound), RectsOf(oExpected)) << r.sWhat;
        EXPECT_EQ(oExpected.GetRectCount() != 0, r.bChanges) << r.sWhat;
        // Copies the narrowed findings alone. If they had missed a tile, the whole compare on the
        // next line would still report it.
        k.UpdateFullBuffer(oFound);
        EXPECT_EQ(RectsOf(WholeCompare(k)), std::vector<RECT>{}) << r.sWhat << ": the full buffer is up to date";
        MyRegion oAfter(DAMAGE_VIEWPORT);
        ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oAfter));
        EXPECT_EQ(oAfter.GetRectCount(), 0) << r.sWhat << ": what was read is not read again";
    }
}

TEST_P(PresenterKernelDamageTest, AChangeBeforeTheReportMissedByItOrUnderAHandedInFrameIsStillFound) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(InitBuffers(k));
    // Drawn after the buffers were filled, before the kernel asked for damage.
    Fill(m_pDesktop->Root(), 100, 420, 10, 10, RED);
    // The first narrowing of this kernel. FirstPass() is not used here because it would already
    // have taken in the drawing made above.
    MyRegion oRegion;
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    // The fill covers x 100 to 110 and y 420 to 430. With tile edges at x = 37 + 16n and y = 21 +
    // 16n it crosses the edges at x = 101 and y = 421, so it touches two tiles each way: 85 to 117
    // by 405 to 437.
    EXPECT_EQ(RectsOf(Pass(k, oRegion)), RectsOf(MyRegion(RECT{85, 405, 117, 437})))
        << "the tiles are counted from the viewport's corner";

    // A change that was read while the full buffer was not brought up to date (as a report
    // that missed it would leave it): narrowed passes no longer see it, the whole frame does.
    Fill(m_pDesktop->Root(), 420, 320, 5, 5, BLUE);
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    // Reads the change into the current buffer but skips the compare and the update that Pass()
    // would do. The damage is used up while the full buffer still holds the old picture.
    ASSERT_TRUE(k.GetUpdatedScreenBuffer(oRegion, MyRegion()));
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    EXPECT_EQ(RectsOf(Pass(k, oRegion)), std::vector<RECT>{});
    MyRegion oWhole(DAMAGE_VIEWPORT);
    ASSERT_TRUE(k.GetUpdatedScreenBuffer(oWhole, MyRegion()));
    // Called without a region, this takes over the whole current buffer, so the blue square
    // reaches the full buffer although no narrowed pass found it.
    k.UpdateFullBuffer();
    EXPECT_EQ(PixelAt(*m_uFull, 422, 322), BLUE);

    // A frame handed in stands in both buffers in place of the screen: the next narrowed pass
    // reads everything and finds where the screen differs from it.
    std::memset(m_uCurrent->m_pBits, 0x11, size_t(m_uCurrent->m_hBytesPerLine) * H);
    k.UpdateFullBuffer();
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    Pass(k, oRegion);
    EXPECT_EQ(PixelAt(*m_uFull, 422, 322), BLUE);
    EXPECT_EQ(RectsOf(WholeCompare(k)), std::vector<RECT>{});
}

TEST_P(PresenterKernelDamageTest, AnAreaBlackedOutWithoutAnyDrawingIsStillCompared) {
    DrawPattern();
    PresenterKernel k(m_oQueue.Sink());
    // This kernel is not started, so it is handed the state directly instead of taking the
    // installed one.
    k.SetSharedApplication(m_pShared);
    FirstPass(k);
    // The tracking finds the shared application covered; nothing was drawn since.
    m_pShared->AddCovered(MyRegion(RECT{100, 100, 150, 150}));
    MyRegion oRegion;
    ASSERT_TRUE(k.NarrowToDamage(DAMAGE_VIEWPORT, DAMAGE_TILE, oRegion));
    // The 100 to 150 square is widened to whole tiles. Counted from (37, 21), edges fall at 85 and
    // 165 on both axes, so the tiles touched run from 85 to 165 each way.
    EXPECT_EQ(RectsOf(Pass(k, oRegion)), RectsOf(MyRegion(RECT{85, 85, 165, 165})));
    EXPECT_EQ(PixelAt(*m_uFull, 120, 120), 0ul);
}

// The arguments switch the server's Composite extension on or off, and bComposite must say the
// same, because the expected results branch on it. The damage fixture inherits the capture fixture
// but not its instantiation, so each needs its own.
INSTANTIATE_TEST_SUITE_P(Servers, PresenterKernelDamageTest,
                         ::testing::Values(ServerCase{"Composite", {"+extension", "Composite"}, true},
                                           ServerCase{"NoComposite", {"-extension", "Composite"}, false}),
                         [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.sName); });

INSTANTIATE_TEST_SUITE_P(Servers, PresenterKernelCaptureTest,
                         ::testing::Values(ServerCase{"Composite", {"+extension", "Composite"}, true},
                                           ServerCase{"NoComposite", {"-extension", "Composite"}, false}),
                         [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.sName); });

// ---- Shared area, cursor, input (one way of capture is enough) ---------------------------

class PresenterKernelDesktopTest : public ::testing::Test, protected KernelFixture {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        // No extra arguments, so these tests run with whatever extensions Xvfb offers by default.
        ASSERT_TRUE(StartServer({}));
        m_pDesktop->FillRoot(BACKGROUND);
        // Process-wide, as are the two records reset below. They are set again before each test so
        // that a window, monitor or share text from an earlier test is not seen by this one.
        MeetingPacket::m_pQueueOutboundPacket = &CaptureOutbound;
        g_vShareTexts.clear();
        LockedRecord<SharedWindowRecord>::Set({});
        LockedRecord<SharedMonitorRecord>::Set({});
    }
    void TearDown() override {
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        // One test points this at a queue on its own stack. That queue is gone by the time
        // TearDown() runs, so the pointer must not stay behind.
        ClientState::m_oInboundQueue = nullptr;
        StopServer();
    }
};

TEST_F(PresenterKernelDesktopTest, TheViewpointFollowsTheSharedArea) {
    XTestDesktop& d = *m_pDesktop;
    // Splits the one virtual screen into two logical monitors of 320 by 480 pixels; the figures
    // after the slashes are millimetres. The first is tied to the output named screen, the second
    // to none.
    ASSERT_TRUE(d.Xrandr("--setmonitor left 320/85x480/127+0+0 screen"));
    ASSERT_TRUE(d.Xrandr("--setmonitor right 320/85x480/127+320+0 none"));
    std::vector<DisplayInfo::Monitor> vMonitors;
    ASSERT_TRUE(DisplayInfo::GetMonitors(vMonitors));
    ASSERT_EQ(vMonitors.size(), 2u);
    // Picked by its left edge, so the test does not depend on the order in which the monitors are
    // listed.
    const intptr_t hRight = vMonitors[0].m_iLeft == 320 ? vMonitors[0].m_iHandle : vMonitors[1].m_iHandle;
    // A 30-pixel dock along the bottom of the left monitor.
    const Window uDock = d.AddWindow(0, 450, 320, 30, 0x333333);
    // The fourth value reserves 30 pixels at the bottom, and the last two limit that to x 0 to
    // 319. The right monitor therefore loses nothing to the dock.
    d.SetCardinals(uDock, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 319});
    d.SetAtoms(uDock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});

    struct Row {
        const char* sWhat;
        std::function<void(PresenterKernel&)> fShare;
        RECT rcFull;
        RECT rcViewport;
    };
    // New windows come up on top, so uAbove covers the dock made earlier, while uBelow is then
    // lowered beneath it. The two have the same rectangle and differ in stacking alone. uOffScreen
    // starts at x = -50, which leaves 0 to 100 of its 150 pixels visible.
    const Window uPlain = d.AddWindow(100, 100, 150, 100, RED);
    const Window uOffScreen = d.AddWindow(-50, 200, 150, 100, RED);
    const Window uAbove = d.AddWindow(0, 0, 320, 480, GREEN);
    const Window uBelow = d.AddWindow(0, 0, 320, 480, GREEN);
    d.Lower(uBelow);
    const Window uFrame = d.AddWindow(350, 50, 200, 150, BLUE);
    MarkOwn(d, uFrame, PresenterOwnWindows::SHARE_REGION_WINDOW_CLASS);
    // rcFull is the monitor the shared thing lies on, rcViewport the part of it shown. Below the
    // dock the maximised window loses 30 rows, 480 - 30 = 450. The frame at 350 to 550 by 50 to
    // 200 gives 353 to 547 by 75 to 197: 3 pixels off the left, right and bottom, and 25 off the
    // top.
    const Row aRows[] = {
        {"the whole desktop", [](PresenterKernel&) {}, RECT{0, 0, W, H}, RECT{0, 0, W, H}},
        {"a monitor", [&](PresenterKernel& k) { k.SetSharedMonitor(hRight); }, RECT{320, 0, 640, 480},
         RECT{320, 0, 640, 480}},
        {"a window", [&](PresenterKernel& k) { k.SetSharedWindow(intptr_t(uPlain)); }, RECT{0, 0, 320, 480},
         RECT{100, 100, 250, 200}},
        {"a window partly off-screen", [&](PresenterKernel& k) { k.SetSharedWindow(intptr_t(uOffScreen)); },
         RECT{0, 0, 320, 480}, RECT{0, 200, 100, 300}},
        {"a maximised window above the dock", [&](PresenterKernel& k) { k.SetSharedWindow(intptr_t(uAbove)); },
         RECT{0, 0, 320, 480}, RECT{0, 0, 320, 480}},
        {"a maximised window below the dock", [&](PresenterKernel& k) { k.SetSharedWindow(intptr_t(uBelow)); },
         RECT{0, 0, 320, 480}, RECT{0, 0, 320, 450}},
        {"the share-region frame the front end chose",
         [&](PresenterKernel& k) {
             // The record must be in place before the kernel is told of the window, since it
             // stands for the choice the front end has already made. Its position and size repeat
             // those of the frame window above.
             LockedRecord<SharedWindowRecord>::Set({intptr_t(uFrame), 0, false, 0, 350, 50, 200, 150, false});
             k.SetSharedWindow(intptr_t(uFrame));
         },
         RECT{320, 0, 640, 480}, RECT{353, 75, 547, 197}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        PresenterKernel k(m_oQueue.Sink());
        r.fShare(k);
        RECT rcFull;
        ASSERT_TRUE(k.GetFullResolution(rcFull));
        EXPECT_EQ(rcFull, r.rcFull);
        RECT rcViewport{};
        // Both start as the opposite of what is expected, so the checks fail if the call leaves
        // either of them unwritten.
        bool bLost = true, bChanged = false;
        ASSERT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
        EXPECT_FALSE(bLost);
        EXPECT_TRUE(bChanged);
        EXPECT_EQ(rcViewport, r.rcViewport);
        const SharedViewportRecord u = LockedRecord<SharedViewportRecord>::Get();
        // The published record is relative to the full area, not to the desktop. For the
        // share-region frame that is 353 - 320 = 33 from the left and 75 from the top.
        EXPECT_EQ(u.iLeft, r.rcViewport.left - r.rcFull.left);
        EXPECT_EQ(u.iTop, r.rcViewport.top - r.rcFull.top);
        EXPECT_EQ(u.iWidth, r.rcViewport.right - r.rcViewport.left);
        EXPECT_EQ(u.iHeight, r.rcViewport.bottom - r.rcViewport.top);
        std::vector<Taken> v = Drain(m_oQueue);
        ASSERT_EQ(CountCommand(v, PRESENTER_SETTING_CHANGE_ROUTER), 1);
        // The same area again changes nothing and says nothing.
        ASSERT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
        EXPECT_FALSE(bChanged);
        EXPECT_TRUE(Drain(m_oQueue).empty());
        // Clears the frame's record so that it does not outlive the row that set it.
        LockedRecord<SharedWindowRecord>::Set({});
    }
}

TEST_F(PresenterKernelDesktopTest, MinimisingAndRestoringAreReportedOnceEach) {
    XTestDesktop& d = *m_pDesktop;
    const Window u = d.AddWindow(100, 100, 200, 100, RED);
    PresenterKernel k(m_oQueue.Sink());
    k.SetSharedWindow(intptr_t(u));
    RECT rcViewport{};
    bool bLost = false, bChanged = false;
    ASSERT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
    // Drops the notice about the first viewport, leaving the minimise and restore notices to be
    // counted.
    Drain(m_oQueue);
    d.Unmap(u);
    // Asks three times while the window is hidden, and again three times after it is back. A
    // kernel that reported the state instead of the change would give three notices of each kind.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(k.GetCurrentResolution(rcViewport, bLost, bChanged)) << "a minimised window has no viewport";
    XMapWindow(d.Get(), u);
    XSync(d.Get(), False);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
    const std::vector<Taken> v = Drain(m_oQueue);
    EXPECT_EQ(CountCommand(v, PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED), 1);
    EXPECT_EQ(CountCommand(v, PRESENTER_SHARE_APPLICATION_SHOW_NORMAL), 1);
    // The viewport is the same as before the window was hidden, so the refused checks in between
    // left nothing wrong behind.
    EXPECT_EQ(rcViewport, (RECT{100, 100, 300, 200}));
    // A window that is gone is lost, not minimised.
    d.Destroy(u);
    EXPECT_FALSE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
    // Both a hidden and a destroyed window make the call return false. This flag is what tells the
    // caller that the window will not come back.
    EXPECT_TRUE(bLost);
    EXPECT_EQ(CountCommand(Drain(m_oQueue), PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED), 0);
}

TEST_F(PresenterKernelDesktopTest, TheMonitorTheFrontEndChoseIsSharedAndItsLossReportedOnce) {
    XTestDesktop& d = *m_pDesktop;
    ASSERT_TRUE(d.Xrandr("--setmonitor left 320/85x480/127+0+0 screen"));
    ASSERT_TRUE(d.Xrandr("--setmonitor right 320/85x480/127+320+0 none"));
    std::vector<DisplayInfo::Monitor> vMonitors;
    ASSERT_TRUE(DisplayInfo::GetMonitors(vMonitors));
    ASSERT_EQ(vMonitors.size(), 2u);
    const DisplayInfo::Monitor& uRight = vMonitors[0].m_iLeft == 320 ? vMonitors[0] : vMonitors[1];
    // The loss of a shared monitor is looked for in this queue, not in the kernel's notice sink.
    // It has to be in place before the first check that can find the monitor missing.
    TCPPacketQueue oControllerQueue;
    ClientState::m_oInboundQueue = &oControllerQueue;

    // Goes through the front end's own entry point, which leaves the choice in the shared record.
    // The kernel is then given the handle read from that record, so the path from choice to
    // capture is tested as a whole.
    ClientInterface::ChangeSharingMonitor(uRight.m_iHandle, 0, 0, 0, false);
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(k.SetSharedMonitor(LockedRecord<SharedMonitorRecord>::Get().hMonitor));
    ASSERT_EQ(g_vShareTexts.size(), 1u);
    EXPECT_EQ(g_vShareTexts[0], "Sharing=1");
    RECT rcViewport{};
    bool bLost = false, bChanged = false;
    ASSERT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
    EXPECT_EQ(rcViewport, (RECT{320, 0, 640, 480}));

    ASSERT_TRUE(d.Xrandr("--delmonitor right"));
    // Repeated to show that the loss, counted below, is queued at the first failing check and not
    // again.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
    int iLost = 0;
    if (auto pList = oControllerQueue.TakeAll())
        for (const auto& p : *pList) {
            ASSERT_EQ(p->m_iPacketType, TCPPacket::MEETING_PACKET);
            iLost += p->m_oMeetingPacket && p->m_oMeetingPacket->m_iCommand == STATUS_IN_SHAREDWINDOW_LOST;
        }
    EXPECT_EQ(iLost, 1);
    EXPECT_EQ(LockedRecord<SharedMonitorRecord>::Get().hMonitor, 0) << "the front end's choice is cleared";
    EXPECT_EQ(rcViewport, (RECT{320, 0, 640, 480})) << "a failed check keeps the viewport";

    // Sharing ends once, whatever is let go.
    ASSERT_TRUE(k.SetSharedMonitor(0));
    ASSERT_TRUE(k.SetSharedWindow(0));
    // Two texts over the whole test, the start and the end. Letting go of the window after the
    // monitor must not send a second end.
    ASSERT_EQ(g_vShareTexts.size(), 2u);
    EXPECT_EQ(g_vShareTexts[1], "Sharing=0");
}

TEST_F(PresenterKernelDesktopTest, WhatChangesBetweenPassesIsSeenOnTheNextPass) {
    XTestDesktop& d = *m_pDesktop;
    ASSERT_TRUE(d.Xrandr("--setmonitor right 320/85x480/127+320+0 none"));
    std::vector<DisplayInfo::Monitor> vMonitors;
    ASSERT_TRUE(DisplayInfo::GetMonitors(vMonitors));
    const auto itRight =
        std::find_if(vMonitors.begin(), vMonitors.end(), [](const auto& m) { return m.m_iLeft == 320; });
    ASSERT_NE(itRight, vMonitors.end());
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(k.SetSharedMonitor(itRight->m_iHandle));
    ASSERT_TRUE(InitBuffers(k));
    // The last argument leaves the window unmapped, so the first step finds an own window that
    // exists but is not on screen.
    const Window uOwn = d.AddWindow(10, 10, 50, 40, RED, false);
    MarkOwn(d, uOwn, PresenterOwnWindows::ANNOTATION_WINDOW_CLASS);
    const Window uForeign = d.AddWindow(0, 300, 40, 40, BLUE);
    // Filled in by one step and destroyed by the next, so it has to live outside the table; the
    // lambdas hold it by reference.
    Window uSecond = 0;

    // The steps build on one another and must run in this order. Own windows are given in desktop
    // coordinates and are collected even though they lie outside the shared right monitor.
    struct Step {
        const char* sWhat;
        std::function<void()> fChange;
        bool bDisplayChanged;
        RECT rcFull;
        // Where the own window is seen; empty while it is not.
        RECT rcOwn;
    };
    // With two own windows the bounding rectangle spans both: 100 to 170 by 200 to 230 joined with
    // 200 to 220 by 100 to 120 gives 100 to 220 by 100 to 230. The foreign window raised over the
    // first one takes nothing from the region.
    const Step aSteps[] = {
        {"nothing changed", [] {}, false, {320, 0, 640, 480}, {}},
        {"an own window mapped", [&] { XMapWindow(d.Get(), uOwn), XSync(d.Get(), False); }, false, {320, 0, 640, 480},
         {10, 10, 60, 50}},
        {"the window moved", [&] { XMoveWindow(d.Get(), uOwn, 100, 200), XSync(d.Get(), False); }, false,
         {320, 0, 640, 480}, {100, 200, 150, 240}},
        {"the window resized", [&] { XResizeWindow(d.Get(), uOwn, 70, 30), XSync(d.Get(), False); }, false,
         {320, 0, 640, 480}, {100, 200, 170, 230}},
        // Viewers never see the board window, marked or not.
        {"the window marked as the board",
         [&] { d.SetString(uOwn, WindowTable::OWN_CLASS_PROPERTY, PresenterOwnWindows::BOARD_WINDOW_CLASS); }, false,
         {320, 0, 640, 480}, {}},
        {"the window marked as the annotation again",
         [&] { d.SetString(uOwn, WindowTable::OWN_CLASS_PROPERTY, PresenterOwnWindows::ANNOTATION_WINDOW_CLASS); }, false,
         {320, 0, 640, 480}, {100, 200, 170, 230}},
        {"another process's window moved over it",
         [&] { XMoveWindow(d.Get(), uForeign, 90, 190), d.Raise(uForeign); }, false, {320, 0, 640, 480},
         {100, 200, 170, 230}},
        {"a second own window made",
         [&] {
             uSecond = d.AddWindow(200, 100, 20, 20, GREEN);
             MarkOwn(d, uSecond, PresenterOwnWindows::ANNOTATION_WINDOW_CLASS);
         },
         false, {320, 0, 640, 480}, {100, 100, 220, 230}},
        {"the second window destroyed", [&] { d.Destroy(uSecond); }, false, {320, 0, 640, 480}, {100, 200, 170, 230}},
        // The server refuses to redraw a monitor in place; drawn anew under its name, it keeps
        // its handle.
        {"the shared monitor drawn smaller",
         [&] {
             ASSERT_TRUE(d.Xrandr("--delmonitor right"));
             ASSERT_TRUE(d.Xrandr("--setmonitor right 200/85x300/127+320+0 none"));
         },
         true, {320, 0, 520, 300}, {100, 200, 170, 230}},
        {"the window unmapped", [&] { d.Unmap(uOwn); }, true, {320, 0, 520, 300}, {}},
    };
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.sWhat);
        s.fChange();
        // Each step of a pass asks once more, as the pass does; all see the same reading.
        k.BeginPass();
        for (int iAsk = 0; iAsk < 2; ++iAsk) {
            bool bChanged = false;
            // The screen is compared with the buffer made at the start of the test, which is not
            // replaced here. Once the monitor has shrunk, the answer therefore stays true in the
            // following step as well, although nothing more changed on the display.
            ASSERT_TRUE(k.CheckDisplayChange(m_uCurrent.get(), bChanged));
            EXPECT_EQ(bChanged, s.bDisplayChanged);
            RECT rcFull{};
            ASSERT_TRUE(k.GetFullResolution(rcFull));
            EXPECT_EQ(rcFull, s.rcFull);
            MyRegion oOwn;
            ASSERT_TRUE(k.CollectOwnWindowRegion(oOwn));
            // Left empty when the region has no rectangles, because that is how the table writes
            // "not seen".
            RECT rcOwn{};
            if (oOwn.GetRectCount() != 0)
                oOwn.GetBoundingRect(rcOwn);
            EXPECT_EQ(rcOwn, s.rcOwn);
        }
        // Ends the pass so that the next step's change is read anew and not answered from this
        // reading.
        k.EndPass();
    }
}

TEST_F(PresenterKernelDesktopTest, ADockChangedBetweenPassesReshapesAMaximisedWindowOnTheNextPass) {
    XTestDesktop& d = *m_pDesktop;
    const Window uMaximised = d.AddWindow(0, 0, W, H, RED);
    // Made but not mapped, with its strut already set. The first step shows that a dock which is
    // not on screen takes no room from the maximised window.
    const Window uDock = d.AddWindow(0, H - 30, W, 30, GREEN, false);
    d.SetCardinals(uDock, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, W - 1});
    d.SetAtoms(uDock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    PresenterKernel k(m_oQueue.Sink());
    ASSERT_TRUE(k.SetSharedWindow(intptr_t(uMaximised)));
    struct Step {
        const char* sWhat;
        std::function<void()> fChange;
        RECT rcViewport;
    };
    // The room taken follows the strut property and not the dock's own height: the taller step
    // changes the property from 30 to 50 and leaves the window at 30 pixels, and the viewport ends
    // at 480 - 50 = 430.
    const Step aSteps[] = {
        {"no dock shown", [] {}, {0, 0, W, H}},
        {"the dock shown", [&] { XMapWindow(d.Get(), uDock), XSync(d.Get(), False); }, {0, 0, W, H - 30}},
        {"the dock made taller",
         [&] { d.SetCardinals(uDock, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, W - 1}); },
         {0, 0, W, H - 50}},
        {"the dock hidden", [&] { d.Unmap(uDock); }, {0, 0, W, H}},
    };
    RECT rcViewport{};
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.sWhat);
        s.fChange();
        k.BeginPass();
        bool bLost = true, bChanged = false;
        ASSERT_TRUE(k.GetCurrentResolution(rcViewport, bLost, bChanged));
        k.EndPass();
        EXPECT_FALSE(bLost);
        EXPECT_EQ(rcViewport, s.rcViewport);
    }
}

TEST_F(PresenterKernelDesktopTest, TheCursorPictureIsSentOnlyWhenNew) {
    XTestDesktop& d = *m_pDesktop;
    // Covers the whole screen, so the pointer is inside it wherever it stands and a cursor defined
    // for this window becomes the one shown.
    const Window u = d.AddWindow(0, 0, W, H, RED);
    // Puts the pointer at a known place, which each read below must report whether or not a
    // picture comes with it.
    XWarpPointer(d.Get(), None, d.Root(), 0, 0, 0, 0, 123, 45);
    XSync(d.Get(), False);
    PresenterKernel k(m_oQueue.Sink());
    struct Step {
        const char* sWhat;
        std::function<void()> fBefore;
        int iKind;
    };
    // A read sends the picture when it differs from the last one sent, otherwise the position
    // alone. The last step shows that Stop() forgets the picture: the cursor is unchanged, yet it
    // is sent again.
    const Step aSteps[] = {
        {"the first read", [] {}, CursorShape::SHAPE},
        {"the same cursor", [] {}, CursorShape::POSITION_ONLY},
        {"another cursor",
         [&] {
             XDefineCursor(d.Get(), u, XCreateFontCursor(d.Get(), XC_hand2));
             XSync(d.Get(), False);
         },
         CursorShape::SHAPE},
        {"the same again", [] {}, CursorShape::POSITION_ONLY},
        {"after sharing stopped", [&] { k.Stop(); }, CursorShape::SHAPE},
    };
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.sWhat);
        s.fBefore();
        std::unique_ptr<CursorShape> uCursor;
        bool bChanged = false;
        ASSERT_TRUE(k.GetCursorShape(uCursor, bChanged));
        ASSERT_TRUE(uCursor);
        EXPECT_EQ(uCursor->m_iKind, s.iKind);
        EXPECT_EQ(bChanged, s.iKind == CursorShape::SHAPE);
        EXPECT_EQ(uCursor->m_hX, 123);
        EXPECT_EQ(uCursor->m_hY, 45);
        if (s.iKind == CursorShape::SHAPE) {
            ASSERT_NE(uCursor->m_pData, nullptr);
            CxImage oImage;
            // The data has to decode as PNG to the very size stated beside it, so a truncated
            // picture or a mismatched header would fail here.
            ASSERT_TRUE(oImage.Decode(uCursor->m_pData, uCursor->m_iDataLength, CXIMAGE_FORMAT_PNG));
            EXPECT_EQ(oImage.GetWidth(), uCursor->m_cWidth);
            EXPECT_EQ(oImage.GetHeight(), uCursor->m_cHeight);
        } else {
            EXPECT_EQ(uCursor->m_pData, nullptr);
        }
    }
}

// A window that records the key presses and clicks it receives.
class RecordingWindow {
public:
    // Uses a connection of its own, so its event queue holds nothing meant for the test's desktop.
    // Key presses and button presses are selected but not releases, which therefore do not turn up
    // in the recorded lists. The pid property makes it a window of this process.
    RecordingWindow(const std::string& sDisplay, const RECT& rc) : m_pDisplay(XOpenDisplay(sDisplay.c_str())) {
        XSetWindowAttributes a{};
        a.background_pixel = 0x808080;
        a.event_mask = KeyPressMask | ButtonPressMask;
        m_uWindow = XCreateWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), rc.left, rc.top,
                                  unsigned(rc.right - rc.left), unsigned(rc.bottom - rc.top), 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        const long iPid = ::getpid();
        XChangeProperty(m_pDisplay, m_uWindow, XInternAtom(m_pDisplay, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&iPid), 1);
        XMapWindow(m_pDisplay, m_uWindow);
        // The focus can be given only to a viewable window, otherwise the server answers with an
        // error, so the mapping is completed first.
        XSync(m_pDisplay, False);
        Focus();
    }
    // Closing the connection also makes the server destroy the window.
    ~RecordingWindow() { XCloseDisplay(m_pDisplay); }
    Window Get() const { return m_uWindow; }
    void Focus() {
        XSetInputFocus(m_pDisplay, m_uWindow, RevertToParent, CurrentTime);
        XSync(m_pDisplay, False);
    }
    // The events received until the marker key (z) arrived, the marker left out; the caller
    // injects the marker after what it tests, so everything before it has been delivered.
    std::vector<XEvent> Until(PresenterKernel& k) {
        // The marker takes the same way through the kernel as the keys under test and so comes
        // after them. It must be allowed to arrive: this window needs the focus, and no other
        // application may be selected as shared at that moment.
        k.ViewerKeyboardEvent(XK_z, true);
        k.ViewerKeyboardEvent(XK_z, false);
        std::vector<XEvent> v;
        const KeyCode cMarker = XKeysymToKeycode(m_pDisplay, XK_z);
        // 500 rounds of 10 ms bound the wait at about five seconds. A marker that does not come is
        // recorded as a failure, and what was received so far is still returned.
        for (int i = 0; i < 500; ++i) {
            while (XPending(m_pDisplay)) {
                XEvent e;
                XNextEvent(m_pDisplay, &e);
                if (e.type == KeyPress && e.xkey.keycode == cMarker)
                    return v;
                v.push_back(e);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the marker key never arrived";
        return v;
    }
    // Events carry key codes, so the key symbol is first translated with this connection's
    // keyboard mapping.
    bool HasKey(const std::vector<XEvent>& v, KeySym k) const {
        for (const XEvent& e : v)
            if (e.type == KeyPress && e.xkey.keycode == XKeysymToKeycode(m_pDisplay, k))
                return true;
        return false;
    }

private:
    Display* m_pDisplay;
    Window m_uWindow = 0;
};

// Returns the number of presses; the position is that of the last one and is left as the caller
// set it when there was none.
int Clicks(const std::vector<XEvent>& v, int& iRootX, int& iRootY) {
    int n = 0;
    for (const XEvent& e : v)
        if (e.type == ButtonPress) {
            ++n;
            iRootX = e.xbutton.x_root;
            iRootY = e.xbutton.y_root;
        }
    return n;
}

TEST_F(PresenterKernelDesktopTest, ViewerKeysObeyTheFocusAndCtrlAltDelRules) {
    RecordingWindow oWindow(m_uServer.Display(), RECT{50, 50, 350, 250});
    XTestDesktop& d = *m_pDesktop;
    const Window uOther = d.AddWindow(400, 50, 100, 100, GREEN);
    // A pid other than this process's makes the window count as another program's.
    d.SetCardinals(uOther, "_NET_WM_PID", {long(::getpid()) + 1});
    PresenterKernel k(m_oQueue.Sink());
    k.SetSharedApplication(m_pShared);
    struct Row {
        const char* sWhat;
        intptr_t hSharedApplication;
        intptr_t hAnnotation;
        KeySym iKey;
        bool bArrives;
    };
    // The input focus stays on oWindow throughout. The rows change which window is selected as
    // shared, so choosing uOther creates the case where the shared application does not have the
    // focus. Escape is refused in that case like any other key, unless an annotation window is
    // set.
    const Row aRows[] = {
        {"no application shared", 0, 0, XK_a, true},
        {"the shared application has the focus", intptr_t(oWindow.Get()), 0, XK_b, true},
        {"another program has the focus", intptr_t(uOther), 0, XK_c, false},
        {"Escape while another program has the focus", intptr_t(uOther), 0, XK_Escape, false},
        {"Escape while annotating", intptr_t(uOther), 12345, XK_Escape, true},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        m_pShared->SetSelectedApplication(r.hSharedApplication);
        m_pShared->SetAnnotationWindow(r.hAnnotation);
        // The call answers true even for a key it drops, so arrival has to be judged by what the
        // window received.
        EXPECT_TRUE(k.ViewerKeyboardEvent(uint32_t(r.iKey), true));
        EXPECT_TRUE(k.ViewerKeyboardEvent(uint32_t(r.iKey), false));
        // Cleared before the marker is sent, because the rule under test would otherwise drop the
        // marker too and Until() would run into its time limit.
        m_pShared->SetSelectedApplication(0);
        m_pShared->SetAnnotationWindow(0);
        const std::vector<XEvent> v = oWindow.Until(k);
        EXPECT_EQ(oWindow.HasKey(v, r.iKey), r.bArrives);
    }
    // Ctrl+Alt+Del cannot be raised: the Delete press is dropped, not sent alone.
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Control_L, true));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Alt_L, true));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Delete, true));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Delete, false));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Alt_L, false));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Control_L, false));
    std::vector<XEvent> v = oWindow.Until(k);
    // Control arrives, which shows that the modifiers are passed on one by one and that the Delete
    // press alone is held back.
    EXPECT_TRUE(oWindow.HasKey(v, XK_Control_L));
    EXPECT_FALSE(oWindow.HasKey(v, XK_Delete));
    // Both modifiers were released above, so this also checks that the kernel follows releases. If
    // it still believed them held, this press would be dropped as well.
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Delete, true));
    ASSERT_TRUE(k.ViewerKeyboardEvent(XK_Delete, false));
    EXPECT_TRUE(oWindow.HasKey(oWindow.Until(k), XK_Delete)) << "Delete alone is a key like any other";
    EXPECT_FALSE(k.ProcessCtlAltDel());
}

TEST_F(PresenterKernelDesktopTest, ViewerClicksLandInTheViewportOrNowhere) {
    const RECT rcViewport{50, 50, 350, 250};
    RecordingWindow oWindow(m_uServer.Display(), rcViewport);
    XTestDesktop& d = *m_pDesktop;
    PresenterKernel k(m_oQueue.Sink());
    struct Row {
        const char* sWhat;
        POINT ptPresenter;  // where the presenter's own pointer is before the event
        int x, y;
        uint8_t iMask;
        int iClicks;
        POINT ptAfter;  // where the pointer is after it
    };
    // Event positions are relative to the viewport: (10, 20) lands at (50 + 10, 50 + 20) = (60,
    // 70). The viewport is 300 by 200, so x = 300 and y = 200 are the first values outside. With
    // the presenter's pointer outside, a click is dropped and the pointer stays, while a move
    // without a button still goes through to (80, 90).
    const Row aRows[] = {
        {"a click inside", {60, 60}, 10, 20, 0x01, 1, {60, 70}},
        {"a click while the presenter's pointer is outside", {500, 400}, 30, 40, 0x01, 0, {500, 400}},
        {"a move while the presenter's pointer is outside", {500, 400}, 30, 40, 0x00, 0, {80, 90}},
        {"a click at x = viewport width", {60, 60}, 300, 20, 0x01, 0, {60, 60}},
        {"a click at y = viewport height", {60, 60}, 20, 200, 0x01, 0, {60, 60}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        XWarpPointer(d.Get(), None, d.Root(), 0, 0, 0, 0, r.ptPresenter.x, r.ptPresenter.y);
        XSync(d.Get(), False);
        // True also for an event that is dropped, so the click count and the pointer position
        // below are the real checks.
        EXPECT_TRUE(k.ViewerMouseEvent(rcViewport, r.x, r.y, r.iMask));
        // Releases the button after a click that was let through, so the next row does not begin
        // with it still held down.
        if (r.iClicks)
            k.ViewerMouseEvent(rcViewport, r.x, r.y, 0);
        // Values no click inside the screen can have, so a position left unset would not pass for
        // a real one.
        int iRootX = -1, iRootY = -1;
        EXPECT_EQ(Clicks(oWindow.Until(k), iRootX, iRootY), r.iClicks);
        if (r.iClicks) {
            EXPECT_EQ(iRootX, rcViewport.left + r.x);
            EXPECT_EQ(iRootY, rcViewport.top + r.y);
        }
        // Asks the server where the pointer really is, which also catches a dropped click that
        // moved it all the same.
        Window uRoot, uChild;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned uMask = 0;
        XQueryPointer(d.Get(), d.Root(), &uRoot, &uChild, &x, &y, &wx, &wy, &uMask);
        EXPECT_EQ(x, r.ptAfter.x);
        EXPECT_EQ(y, r.ptAfter.y);
    }
}

// Globals, because the refresh hook is set as a plain function pointer and cannot carry state of
// its own.
int g_iBridgeRefreshes = 0;
bool g_bBridgeAnswer = true;
bool CountBridgeRefresh() {
    ++g_iBridgeRefreshes;
    return g_bBridgeAnswer;
}

TEST_F(PresenterKernelDesktopTest, TheBridgeIsAskedOnlyWhileAnApplicationWindowIsShared) {
    const Window u = m_pDesktop->AddWindow(10, 10, 50, 50, RED);
    struct Row {
        const char* sWhat;
        intptr_t hShared;
        intptr_t hBridge;
        bool bHook;
        bool bAnswer;
        bool bResult;
        int iCalls;
    };
    // The bridge is called when three things hold together: a window other than the desktop is
    // shared, a bridge window is set, and a refresh function is installed. Each of the first four
    // rows breaks one of them and expects no call. In the last two the call is made and its answer
    // becomes the result.
    const Row aRows[] = {
        {"nothing shared", 0, 7, true, true, false, 0},
        {"the desktop window shared", intptr_t(m_pDesktop->Root()), 7, true, true, false, 0},
        {"no bridge window", intptr_t(u), 0, true, true, false, 0},
        {"no bridge running", intptr_t(u), 7, false, true, false, 0},
        {"the bridge looked", intptr_t(u), 7, true, true, true, 1},
        {"the bridge could not look", intptr_t(u), 7, true, false, false, 1},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // Reset for each row, so the count is that row's own.
        g_iBridgeRefreshes = 0;
        g_bBridgeAnswer = r.bAnswer;
        FacadeSettings::m_hApplicationSharingBridgeWindow = r.hBridge;
        m_pShared->SetRefresh(r.bHook ? &CountBridgeRefresh : nullptr);
        PresenterKernel k(m_oQueue.Sink());
        k.SetSharedApplication(m_pShared);
        k.SetSharedWindow(r.hShared);
        EXPECT_EQ(k.RefreshSharedApplication(), r.bResult);
        EXPECT_EQ(g_iBridgeRefreshes, r.iCalls);
    }
    // Both settings outlive the kernels made above, the first being process-wide, so they are put
    // back for whatever runs next.
    FacadeSettings::m_hApplicationSharingBridgeWindow = 0;
    m_pShared->SetRefresh(nullptr);
}

TEST_F(PresenterKernelDesktopTest, TheDesktopCallsWithoutMeaningHereAnswerAsDocumented) {
    PresenterKernel k(m_oQueue.Sink());
    // Starts as true, so the check below shows that the call itself writes false.
    bool bSwitched = true;
    EXPECT_TRUE(k.MatchInputDesktop(bSwitched));
    EXPECT_FALSE(bSwitched);
    EXPECT_TRUE(k.RestoreDesktopBackground());
    EXPECT_TRUE(k.SetVistaToUseBasicColorTheme(true));
    EXPECT_FALSE(k.SetClipboard(std::make_unique<ClipboardRecord>())) << "no clipboard monitor";
    // A kernel without a sink has nowhere to report to and refuses to start; the one with a sink
    // starts and stops normally.
    PresenterKernel oWithoutQueue(nullptr);
    EXPECT_FALSE(oWithoutQueue.Start());
    EXPECT_TRUE(k.Start());
    EXPECT_TRUE(k.Stop());
}

}  // namespace
