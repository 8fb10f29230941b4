// The viewer window on a private X server: what it shows is read back with XGetImage and
// compared with the kernel's front buffer, with and without MIT-SHM.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/XvfbServer.h"
#include "gui/GUIMessage.h"
#include "media/WindowColour.h"
#include "media/video/MyVideoEngine.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerCaptionStrip.h"
#include "platform/WindowMessage.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/ViewerWindowFrame.h"
#include "sharing/ViewerTestSupport.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using viewertest::Bytes;
using viewertest::PngTile;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

using viewertest::WaitFor;

std::unique_ptr<ScreenUpdateItem> Item(int iType, int x, int y, int w, int h, const Bytes& vData) {
    auto p = std::make_unique<ScreenUpdateItem>();
    p->m_iType = iType;
    p->m_hX = int16_t(x);
    p->m_hY = int16_t(y);
    p->m_hWidth = uint16_t(w);
    p->m_hHeight = uint16_t(h);
    if (!vData.empty()) {
        p->m_sData = new uint8_t[vData.size()];
        std::copy(vData.begin(), vData.end(), p->m_sData);
        p->m_lLength = int32_t(vData.size());
    }
    return p;
}

// The move of a COPY_RECT: sign and size of dx, then of dy, big-endian.
Bytes Move(int dx, int dy) {
    auto u16 = [](int v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; };
    Bytes v;
    for (const Bytes& b : {u16(dx < 0), u16(std::abs(dx)), u16(dy < 0), u16(std::abs(dy))})
        v.insert(v.end(), b.begin(), b.end());
    return v;
}

class MyViewerWindowTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (!GetParam())
            m_oServer.SetExtraArguments({"-extension", "MIT-SHM"});
        ASSERT_TRUE(m_oServer.Start(800, 600));
        ::setenv("DISPLAY", m_oServer.Display().c_str(), 1);
        m_pDisplay = XOpenDisplay(m_oServer.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        ASSERT_TRUE(m_oBuffers.Init(kWidth, kHeight));
        g_oGUIMessageQueue.Clear();
    }
    void TearDown() override {
        m_oWindow.reset();
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        ::unsetenv("DISPLAY");
        g_oGUIMessageQueue.Clear();
    }

    void MakeWindow(bool bPaused = false) {
        ViewerWindowSink::Setup u;
        u.iScreenWidth = u.iViewportWidth = kWidth;
        u.iScreenHeight = u.iViewportHeight = kHeight;
        u.pBuffers = &m_oBuffers;
        u.bPresenterPaused = bPaused;
        u.fPushCommand = [this](int iCommand) {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vCommands.push_back(iCommand);
        };
        m_oWindow = std::make_unique<MyViewerWindow>();
        ASSERT_TRUE(m_oWindow->Create(u));
        ASSERT_EQ(m_oWindow->UsesSharedMemory(), GetParam());
    }

    // Posts and waits until the window handled it and painted afterwards.
    void PostAndPaint(ViewerWindowMessage u) {
        const int iHandled = m_oWindow->HandledMessages();
        m_oWindow->Post(std::move(u));
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    }
    void Update(ScreenUpdateList vItems) {
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        u.oItems = std::make_unique<ScreenUpdateList>(std::move(vItems));
        PostAndPaint(std::move(u));
    }
    void Cursor(int x, int y, const Bytes& vShape, bool bPositionOnly) {
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
        u.wParam = bPositionOnly ? 1 : 0;
        u.oCursor = std::make_unique<CursorState>();
        u.oCursor->m_hX = int16_t(x);
        u.oCursor->m_hY = int16_t(y);
        u.oCursor->m_bWidth = 8;
        u.oCursor->m_bHeight = 8;
        u.oCursor->m_iType = 3;
        u.oCursor->m_sData = vShape;
        PostAndPaint(std::move(u));
    }

    // What the window shows at the top-left w x h of its display area (below the caption
    // strip), as 0xRRGGBB.
    std::vector<uint32_t> Screenshot(int w = kWidth, int h = kHeight) {
        std::vector<uint32_t> v;
        // Asked only of a window that is that large already: a larger read is a protocol error.
        XWindowAttributes a{};
        const int iTop = m_oWindow->DisplayTop();
        if (!XGetWindowAttributes(m_pDisplay, m_oWindow->XWindow(), &a) || a.width < w || a.height < h + iTop)
            return v;
        XImage* p =
            XGetImage(m_pDisplay, m_oWindow->XWindow(), 0, iTop, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!p)
            return v;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v.push_back(uint32_t(XGetPixel(p, x, y)) & 0xFFFFFF);
        XDestroyImage(p);
        return v;
    }
    void SetScale(int iMode) {
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SET_SCALE;
        u.wParam = iMode;
        PostAndPaint(std::move(u));
    }
    uint32_t BufferPixel(int x, int y) {
        const ScreenBuffer& b = m_oBuffers.Buffer(m_oBuffers.Front());
        uint32_t u;
        std::memcpy(&u, b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * 4, 4);
        return u & 0xFFFFFF;
    }
    // Waits until the window shows what fMatch wants (the server takes the paint a little
    // after the window thread sent it).
    bool Shows(const std::function<bool(const std::vector<uint32_t>&)>& fMatch, int w = kWidth, int h = kHeight) {
        std::vector<uint32_t> v;
        const bool b = WaitFor([&] {
            v = Screenshot(w, h);
            return v.size() == size_t(w) * h && fMatch(v);
        });
        return b;
    }
    // The display area shows the front buffer 1:1, iDown rows below its top.
    bool ShowsBuffer(int iDown = 0) {
        return Shows(
            [&](const std::vector<uint32_t>& v) {
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        if (v[size_t(y + iDown) * kWidth + x] != BufferPixel(x, y))
                            return false;
                return true;
            },
            kWidth, kHeight + iDown);
    }
    std::vector<int> Commands() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vCommands;
    }
    int FirstUpdateNotices() {
        int n = 0;
        if (auto oList = g_oGUIMessageQueue.TakeAll())
            for (const auto& p : *oList)
                n += p->m_iMessageId == MyViewerWindow::GUI_FIRST_VIEWER_UPDATE;
        return n;
    }

    XvfbServer m_oServer;
    Display* m_pDisplay = nullptr;
    ViewerScreenBuffers m_oBuffers;
    std::unique_ptr<MyViewerWindow> m_oWindow;
    std::mutex m_uLock;
    std::vector<int> m_vCommands;
};

// Tiles land where they say, one reaching past the right and bottom edges is cut there, and
// a COPY_RECT moves what is already drawn; the window shows exactly the front buffer.
TEST_P(MyViewerWindowTest, ItemsLandInPlaceAndTheWindowShowsTheBuffer) {
    MakeWindow();
    ScreenUpdateList v;
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 10, 20, 16, 16, PngTile(16, 16, kRed)));
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, kWidth - 8, kHeight - 4, 16, 16, PngTile(16, 16, kGreen)));
    v.push_back(Item(ScreenUpdateItem::COPY_RECT, 50, 20, 16, 16, Move(40, 0)));
    // A move whose source lies below the buffer's last row changes nothing.
    v.push_back(Item(ScreenUpdateItem::COPY_RECT, 100, kHeight - 10, 16, 16, Move(0, -20)));
    Update(std::move(v));
    ASSERT_TRUE(m_oBuffers.IsReady(m_oBuffers.Front()));
    EXPECT_EQ(BufferPixel(12, 22), kRed & 0xFFFFFF);
    EXPECT_EQ(BufferPixel(52, 22), kRed & 0xFFFFFF);
    EXPECT_EQ(BufferPixel(kWidth - 1, kHeight - 1), kGreen & 0xFFFFFF);
    EXPECT_EQ(BufferPixel(kWidth - 9, kHeight - 5), WINDOW_COLOUR_BGRA & 0xFFFFFF);
    EXPECT_EQ(BufferPixel(101, kHeight - 5), WINDOW_COLOUR_BGRA & 0xFFFFFF);
    EXPECT_TRUE(ShowsBuffer());
    EXPECT_TRUE(Commands().empty());
}

// The kernel's buffer swap takes the paint lock: it goes through while the window is still
// decoding an update's tiles, and the tiles then land in the buffer that became front.
TEST_P(MyViewerWindowTest, TheBufferSwapIsNotHeldUpWhileTilesDecode) {
    MakeWindow();
    std::promise<void> oDecoding, oSwapped;
    std::future<void> fDecoding = oDecoding.get_future();
    std::shared_future<void> fSwapped = oSwapped.get_future().share();
    std::atomic<bool> bSwappedWhileDecoding{false};
    m_oWindow->SetDecodeHook([&] {
        oDecoding.set_value();
        // Bounded only so that a swap that waits for this thread cannot hang the test.
        bSwappedWhileDecoding = fSwapped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    const int iFrontBefore = m_oBuffers.Front();
    const int iHandled = m_oWindow->HandledMessages();
    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
    u.oItems = std::make_unique<ScreenUpdateList>();
    u.oItems->push_back(Item(ScreenUpdateItem::PNG_IMAGE, 10, 20, 16, 16, PngTile(16, 16, kRed)));
    m_oWindow->Post(std::move(u));
    fDecoding.wait();
    {
        // What the kernel does with a decoded screen-video frame.
        std::lock_guard<std::mutex> g(m_oWindow->PaintLock());
        ASSERT_TRUE(m_oBuffers.SwapIfFrontPainted());
    }
    oSwapped.set_value();
    ASSERT_TRUE(WaitFor([&] { return m_oWindow->HandledMessages() > iHandled; }));
    EXPECT_TRUE(bSwappedWhileDecoding.load()) << "the swap waited for the decoding";
    EXPECT_NE(m_oBuffers.Front(), iFrontBefore);
    EXPECT_EQ(BufferPixel(12, 22), kRed & 0xFFFFFF) << "the tile went into the buffer that is front now";
}

// An item that cannot be drawn asks the presenter for a still once, and the items after it
// are still drawn.
TEST_P(MyViewerWindowTest, AnUndrawableItemAsksForAStillAndTheRestApplies) {
    MakeWindow();
    struct Case {
        const char* sName;
        std::unique_ptr<ScreenUpdateItem> (*fMake)();
    };
    const Case aCases[] = {
        {"tile that does not decode",
         [] { return Item(ScreenUpdateItem::PNG_IMAGE, 0, 0, 16, 16, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}); }},
        {"COPY_RECT 0 wide", [] { return Item(ScreenUpdateItem::COPY_RECT, 0, 0, 0, 16, Move(1, 1)); }},
        {"COPY_RECT 0 high", [] { return Item(ScreenUpdateItem::COPY_RECT, 0, 0, 16, 0, Move(1, 1)); }},
        {"COPY_RECT with 4 data bytes", [] { return Item(ScreenUpdateItem::COPY_RECT, 0, 0, 16, 16, Bytes{0, 0, 0, 1}); }},
    };
    int iColumn = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        const size_t iBefore = Commands().size();
        const int x = 20 + 20 * iColumn++;
        ScreenUpdateList v;
        v.push_back(c.fMake());
        v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, x, 100, 8, 8, PngTile(8, 8, kBlue)));
        Update(std::move(v));
        const std::vector<int> vCommands = Commands();
        ASSERT_EQ(vCommands.size(), iBefore + 1);
        EXPECT_EQ(vCommands.back(), MyViewerWindow::VIEWER_FULL_SCREENUPDATE_REQUEST);
        EXPECT_EQ(BufferPixel(x + 4, 104), kBlue & 0xFFFFFF);
    }
    EXPECT_TRUE(ShowsBuffer());
}

// A cursor shape is drawn over the picture; a cursor item without data removes it, and a
// later position-only item does not bring it back.
TEST_P(MyViewerWindowTest, ACursorWithoutDataRemovesTheShape) {
    MakeWindow();
    Update({});
    const Bytes vShape = PngTile(8, 8, kBlue);
    Cursor(40, 40, vShape, false);
    EXPECT_TRUE(Shows([](const std::vector<uint32_t>& v) { return v[size_t(44) * kWidth + 44] == (kBlue & 0xFFFFFF); }));
    Cursor(40, 40, {}, false);
    EXPECT_TRUE(ShowsBuffer());
    Cursor(60, 60, vShape, true);
    EXPECT_TRUE(ShowsBuffer());
}

// An empty list marks the buffer ready and replaces the waiting text with the picture; the
// front end hears of the first update once.
TEST_P(MyViewerWindowTest, AnEmptyListOnlyMarksReadyAndTellsTheFrontEndOnce) {
    MakeWindow();
    // Waiting: black, with the white text in the middle band.
    EXPECT_TRUE(Shows([](const std::vector<uint32_t>& v) {
        bool bText = false;
        for (int x = 0; x < kWidth; ++x)
            bText = bText || v[size_t(kHeight / 2) * kWidth + x] != 0;
        return v[0] == 0 && bText;
    }));
    EXPECT_FALSE(m_oBuffers.IsReady(m_oBuffers.Front()));
    Update({});
    EXPECT_TRUE(m_oBuffers.IsReady(m_oBuffers.Front()));
    Update({});
    EXPECT_EQ(FirstUpdateNotices(), 1);
    EXPECT_TRUE(ShowsBuffer());
    EXPECT_TRUE(Commands().empty());
}

// While the presenter has paused sharing the meeting page stands where the waiting text
// would: the window colour from the top-left corner.
TEST_P(MyViewerWindowTest, APausedPresenterShowsTheMeetingPage) {
    MakeWindow(true);
    EXPECT_TRUE(Shows([](const std::vector<uint32_t>& v) { return v[0] == (WINDOW_COLOUR_BGRA & 0xFFFFFF); }));
}

// Updates that reach the window after it was told to go are freed with their data (the
// leak checker watches), and posting after removal is harmless.
TEST_P(MyViewerWindowTest, UpdatesAfterQuitAreFreed) {
    MakeWindow();
    ScreenUpdateList v;
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 0, 0, 16, 16, PngTile(16, 16, kRed)));
    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
    u.oItems = std::make_unique<ScreenUpdateList>(std::move(v));
    m_oWindow->Post(std::move(u));
    EXPECT_TRUE(m_oWindow->MyRemoveWindow());
    EXPECT_FALSE(m_oWindow->HasHandle());
    ScreenUpdateList vLate;
    vLate.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 0, 0, 16, 16, PngTile(16, 16, kRed)));
    ViewerWindowMessage uLate;
    uLate.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
    uLate.oItems = std::make_unique<ScreenUpdateList>(std::move(vLate));
    m_oWindow->Post(std::move(uLate));
    ViewerWindowMessage uCursor;
    uCursor.iMessage = ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE;
    uCursor.oCursor = std::make_unique<CursorState>();
    uCursor.oCursor->m_sData = PngTile(8, 8, kBlue);
    m_oWindow->Post(std::move(uCursor));
}

// A fixed zoom fills the screen with the window and centres the box-scaled picture in it;
// around it the window is black.
TEST_P(MyViewerWindowTest, AZoomModeCentresTheScaledPictureInTheWindow) {
    MakeWindow();
    ScreenUpdateList v;
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 0, 0, 64, 64, PngTile(64, 64, kRed)));
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 200, 100, 64, 64, PngTile(64, 64, kGreen)));
    v.push_back(Item(ScreenUpdateItem::PNG_IMAGE, 90, 150, 30, 30, PngTile(30, 30, kBlue)));
    Update(std::move(v));
    struct Case {
        int iMode;
        int iWidth, iHeight;  // of the picture in the 800 x 600 window
    };
    for (const Case& c : {Case{7, 160, 100}, Case{2, 320, 200}, Case{9, 640, 400}, Case{1, 320, 200}}) {
        SCOPED_TRACE(c.iMode);
        SetScale(c.iMode);
        std::vector<uint8_t> vExpected(size_t(c.iWidth) * c.iHeight * 4);
        const ScreenBuffer& b = m_oBuffers.Buffer(m_oBuffers.Front());
        ASSERT_TRUE(MyVideoEngine::ScaleImage(b.m_pBits, b.m_hBytesPerLine, kWidth, kHeight, vExpected.data(),
                                              c.iWidth * 4, c.iWidth, c.iHeight));
        const int iHigh = 600 - m_oWindow->DisplayTop();
        // Centred to the nearest pixel, an odd remainder rounding right and down.
        const int x0 = (800 - c.iWidth + 1) / 2, y0 = (iHigh - c.iHeight + 1) / 2;
        EXPECT_TRUE(Shows(
            [&](const std::vector<uint32_t>& vShown) {
                for (int y = 0; y < iHigh; ++y)
                    for (int x = 0; x < 800; ++x) {
                        uint32_t uWant = 0;
                        if (x >= x0 && x < x0 + c.iWidth && y >= y0 && y < y0 + c.iHeight)
                            std::memcpy(&uWant, vExpected.data() + (size_t(y - y0) * c.iWidth + (x - x0)) * 4, 4);
                        if (vShown[size_t(y) * 800 + x] != (uWant & 0xFFFFFF))
                            return false;
                    }
                return true;
            },
            800, iHigh));
    }
}

// The caption strip atop the window: a press arms the zoom button, leaving it raises it,
// coming back presses it again, and only a release over it clicks; the viewer processor's
// 2029 takes the button away and the shared screen moves up into the strip's place.
TEST_P(MyViewerWindowTest, TheCaptionStripFollowsPressLeaveAndRelease) {
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    MakeWindow();
    Update({});
    ViewerCaptionStrip oLook;
    oLook.InsertButton(ViewerCaptionStrip::CAPTION_ZOOM, MyViewerWindow::CAPTION_BUTTON_SPACING);
    oLook.SetStripWidth(kWidth);
    const int iTop = oLook.StripHeight();
    ASSERT_EQ(m_oWindow->DisplayTop(), iTop);
    ASSERT_GT(iTop, 0);
    const ViewerCaptionStrip::Rect r = oLook.ButtonRect(0);
    const int cx = (r.iLeft + r.iRight) / 2, cy = (r.iTop + r.iBottom) / 2;
    // The window stands at the root's origin (no window manager): its coordinates are the
    // pointer's.
    auto Xdotool = [](const std::string& sArguments) {
        return std::system(("xdotool " + sArguments + " > /dev/null 2>&1").c_str()) == 0;
    };
    auto ShowsStripAs = [&](const ViewerCaptionStrip& o) {
        std::vector<uint32_t> vWant(size_t(kWidth) * iTop, 0);
        o.Paint(vWant.data(), kWidth, iTop, kWidth * 4);
        return WaitFor([&] {
            XImage* p = XGetImage(m_pDisplay, m_oWindow->XWindow(), 0, 0, kWidth, unsigned(iTop), AllPlanes, ZPixmap);
            if (!p)
                return false;
            bool bSame = true;
            for (int y = 0; y < iTop && bSame; ++y)
                for (int x = 0; x < kWidth && bSame; ++x)
                    bSame = (uint32_t(XGetPixel(p, x, y)) & 0xFFFFFF) == (vWant[size_t(y) * kWidth + x] & 0xFFFFFF);
            XDestroyImage(p);
            return bSame;
        });
    };
    EXPECT_TRUE(ShowsStripAs(oLook));

    // The zoom button's click opens its menu over the strip: it is closed with Escape before
    // the strip is looked at.
    auto CloseZoomMenu = [&] {
        ASSERT_TRUE(WaitFor([&] { return m_oWindow->CaptionMenuOpen(); })) << "the zoom menu opens";
        ASSERT_TRUE(Xdotool("key Escape"));
        ASSERT_TRUE(WaitFor([&] { return !m_oWindow->CaptionMenuOpen(); }));
    };
    struct Step {
        const char* sName;
        std::string sXdotool;
        std::function<void()> fLook;
        int iClicks;
        bool bOpensMenu = false;
    };
    const Step aSteps[] = {
        {"press", "mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " mousedown 1",
         [&] { oLook.Press(cx, cy); }, 0},
        {"leave", "mousemove " + std::to_string(cx) + " 120", [&] { oLook.Move(cx, 120); }, 0},
        {"come back", "mousemove " + std::to_string(cx) + " " + std::to_string(cy), [&] { oLook.Move(cx, cy); }, 0},
        {"release over it", "mouseup 1", [&] { oLook.Release(cx, cy); }, 1, true},
        {"press again", "mousedown 1", [&] { oLook.Press(cx, cy); }, 1},
        {"release elsewhere", "mousemove 10 120 mouseup 1", [&] { oLook.Release(10, 120); }, 1},
    };
    for (const Step& st : aSteps) {
        SCOPED_TRACE(st.sName);
        ASSERT_TRUE(Xdotool(st.sXdotool));
        if (st.bOpensMenu)
            CloseZoomMenu();
        st.fLook();
        EXPECT_TRUE(ShowsStripAs(oLook));
        EXPECT_TRUE(WaitFor([&] { return m_oWindow->CaptionClicks() == st.iClicks; }, 1000));
    }
    EXPECT_EQ(m_oWindow->LastCaptionCommand(), ViewerCaptionStrip::CAPTION_ZOOM);

    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_REMOVE_CAPTION_BUTTON;
    PostAndPaint(std::move(u));
    EXPECT_EQ(m_oWindow->DisplayTop(), 0);
    // The window kept its height: the picture stands centred in the taller display area.
    EXPECT_TRUE(ShowsBuffer((iTop + 1) / 2));
}

// A window of this process made inside the viewer window hears of each new scale and scroll,
// is answered when it asks for the scale, and is told when the viewer window goes; an X
// window inside it that is nobody's registered window is told nothing.
TEST_P(MyViewerWindowTest, ChildWindowsFollowTheScaleAndTheScroll) {
    struct Child : WindowMessage::Target {
        void OnPostedMessage(uint32_t iMessage, uintptr_t, intptr_t lParam) override {
            std::lock_guard<std::mutex> g(uLock);
            if (iMessage == ViewerWindowMessage::WM_VIEWER_CHILD_SCROLL) {
                // The delta lives only for the call.
                const auto* p = reinterpret_cast<const ViewerWindowMessage::ChildScroll*>(lParam);
                vHeard.push_back({int(iMessage), p->dx, p->dy});
            } else {
                vHeard.push_back({int(iMessage), int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF)});
            }
        }
        std::vector<std::array<int, 3>> Heard() {
            std::lock_guard<std::mutex> g(uLock);
            return vHeard;
        }
        std::mutex uLock;
        std::vector<std::array<int, 3>> vHeard;
    };
    MakeWindow();
    Child uChild;
    const Window hXChild = XCreateSimpleWindow(m_pDisplay, m_oWindow->XWindow(), 0, 0, 10, 10, 0, 0, 0);
    XCreateSimpleWindow(m_pDisplay, m_oWindow->XWindow(), 20, 0, 10, 10, 0, 0, 0);
    XSync(m_pDisplay, False);
    const intptr_t hChild = WindowMessage::Register(&uChild);
    ASSERT_TRUE(WindowMessage::SetXWindow(hChild, hXChild));
    auto HeardLast = [&](std::array<int, 3> uWanted) {
        return WaitFor([&] {
            const auto v = uChild.Heard();
            return !v.empty() && v.back() == uWanted;
        });
    };
    constexpr int SCALE = ViewerWindowMessage::WM_VIEWER_CHILD_SCALE;
    SetScale(7);
    const ViewerWindowGeometry::Scale uHalf = ViewerWindowGeometry::FixedScale(7);
    EXPECT_TRUE(HeardLast({SCALE, uHalf.iN, uHalf.iD})) << "a new scale";
    const size_t iHeard = uChild.Heard().size();
    ASSERT_TRUE(WindowMessage::PostMessage(m_oWindow->MessageHandle(), ViewerWindowMessage::WM_VIEWER_QUERY_SCALE, 0,
                                           hChild));
    EXPECT_TRUE(WaitFor([&] { return uChild.Heard().size() == iHeard + 1; })) << "asked";
    EXPECT_EQ(uChild.Heard().back(), (std::array<int, 3>{SCALE, uHalf.iN, uHalf.iD}));
    // Four times larger than the picture fits: the wheel scrolls it down by a page step.
    SetScale(10);
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = m_oWindow->XWindow();
    e.xbutton.button = Button5;
    e.xbutton.same_screen = True;
    e.xbutton.x = e.xbutton.y = 100;
    XSendEvent(m_pDisplay, m_oWindow->XWindow(), False, NoEventMask, &e);
    XSync(m_pDisplay, False);
    EXPECT_TRUE(HeardLast({ViewerWindowMessage::WM_VIEWER_CHILD_SCROLL, 0, -ViewerWindowFrame::WHEEL_STEP}));
    m_oWindow.reset();
    EXPECT_TRUE(HeardLast({ViewerWindowMessage::WM_VIEWER_CHILD_DETACH, 0, 0})) << "the window went";
    WindowMessage::Unregister(hChild);
}

// A close request from the window manager leaves the window standing.
TEST_P(MyViewerWindowTest, ACloseRequestIsIgnored) {
    MakeWindow();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_oWindow->XWindow();
    e.xclient.message_type = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False));
    XSendEvent(m_pDisplay, m_oWindow->XWindow(), False, NoEventMask, &e);
    XSync(m_pDisplay, False);
    Update({});
    EXPECT_TRUE(m_oWindow->HasHandle());
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(m_pDisplay, m_oWindow->XWindow(), &a));
    EXPECT_EQ(a.map_state, IsViewable);
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, MyViewerWindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Shm" : "NoShm"; });

}  // namespace
