// Two live clients end to end with the viewer's real window: the meeting driver on a private X
// server A hosts and presents its desktop with lossless tiles; a second driver on X server B
// joins and shows it in its viewer window, standing alone or made inside a front end's window.
// What B's window shows (read back with XGetImage on B) must be A's screen, pixel for pixel,
// after the first still and after a window moved on A.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerCaptionStrip.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "sharing/viewer/window/ViewerWindowOwner.h"

// Last: Xlib's macros would rename words of the headers above.
#include "ViewerLiveMeeting.h"
#include <X11/Xlib.h>

namespace {

using namespace viewerlive;

// Colour level 5: tiles that decode to exactly what was captured.
const std::pair<std::string, std::string> kLosslessTiles{"TILES 5", "TILESSET"};
// A's pointer stands in its bottom-right corner: the presenter's cursor the viewer draws
// covers at most the 32 x 32 pixels up to there.
constexpr int kCursorLeft = kWidth - 32, kCursorTop = kHeight - 32;

class ViewerWindowMeetingTest : public ViewerLiveMeeting {
protected:
    ViewerWindowMeetingTest() {
        m_bRealViewerWindow = true;
        // Room for the whole picture at 100 % with the caption strip above it.
        m_iServerBWidth = 640;
        m_iServerBHeight = 480;
    }
    ~ViewerWindowMeetingTest() override {
        // The drivers go before the front end's window they may be drawing in.
        Close();
        if (m_pFrontEnd)
            XCloseDisplay(m_pFrontEnd);
    }

    void SetUp() override {
        ViewerLiveMeeting::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Display* pA = m_oDesktop->Get();
        XWarpPointer(pA, 0, DefaultRootWindow(pA), 0, 0, 0, 0, kWidth - 1, kHeight - 1);
        XSync(pA, False);
    }

    // A front end's plain window on B for the viewer window to be made in.
    Window MakeOwner(int x, int y, int w, int h) {
        m_pFrontEnd = XOpenDisplay(m_uServerB.Display().c_str());
        if (!m_pFrontEnd)
            return 0;
        const Window u = XCreateSimpleWindow(m_pFrontEnd, DefaultRootWindow(m_pFrontEnd), x, y, unsigned(w),
                                             unsigned(h), 0, 0, 0x808080);
        XMapWindow(m_pFrontEnd, u);
        XSync(m_pFrontEnd, False);
        m_vViewerCommands.push_back({"VIEWEROWNER " + std::to_string(u), "OWNERSET"});
        return u;
    }

    // Where the presenter's screen stands in the viewer's window at 1:1: below the caption
    // strip (a standalone window has one), centred in what the window gives it.
    bool PictureOrigin(Window u, bool bStandalone, int& x, int& y) {
        Window uRoot = 0;
        int wx = 0, wy = 0;
        unsigned int w = 0, h = 0, b = 0, d = 0;
        if (!XGetGeometry(m_oDesktopB->Get(), u, &uRoot, &wx, &wy, &w, &h, &b, &d))
            return false;
        int iTop = 0;
        if (bStandalone) {
            ViewerCaptionStrip oStrip;
            oStrip.InsertButton(ViewerCaptionStrip::CAPTION_ZOOM, MyViewerWindow::CAPTION_BUTTON_SPACING);
            iTop = oStrip.StripHeight();
        }
        ViewerWindowGeometry::View uView;
        uView.uShared = {kWidth, kHeight};
        uView.uDisplay = {int(w), int(h) - iTop};
        const ViewerWindowGeometry::Point p = ViewerWindowGeometry::ScreenToWindow(uView, ViewerWindowGeometry::Point{0, 0});
        x = p.x;
        y = p.y + iTop;
        return int(w) >= kWidth && int(h) - iTop >= kHeight;
    }

    // The pixels that differ outside the presenter's cursor, which the viewer draws over the
    // picture while A's screen, as captured, has none; the box they lie in goes to sWhere.
    static size_t DifferingOutsideCursor(const Bytes& a, const Bytes& b, std::string& sWhere) {
        if (a.size() != b.size())
            return std::max(a.size(), b.size()) / 4;
        size_t n = 0;
        int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (x >= kCursorLeft && y >= kCursorTop)
                    continue;
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
                if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
                    ++n;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
        sWhere = n ? "(" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" + std::to_string(x1) + ", " +
                         std::to_string(y1) + ")"
                   : "";
        return n;
    }

    // Polls B's window until the picture in it equals A's screen; the fewest differing pixels
    // seen are left in iFewest.
    bool WaitForWindowScreen(Window u, bool bStandalone, size_t& iFewest) {
        iFewest = size_t(kWidth) * kHeight;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        do {
            int x = 0, y = 0;
            if (PictureOrigin(u, bStandalone, x, y)) {
                const Bytes vShown = WindowPixels(u, x, y, kWidth, kHeight);
                if (!vShown.empty()) {
                    const size_t n = DifferingOutsideCursor(vShown, Desktop(), m_sDiffering);
                    iFewest = std::min(iFewest, n);
                    if (iFewest == 0)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < tEnd);
        return false;
    }

    // The picture follows A: first the still, then a window moved on A.
    void ExpectTheWindowShowsA(Window u, bool bStandalone) {
        size_t iFewest = 0;
        EXPECT_TRUE(WaitForWindowScreen(u, bStandalone, iFewest))
            << iFewest << " pixels differ, last in " << m_sDiffering << "\n" << Dumps();
        XMoveWindow(m_oDesktop->Get(), m_wMoving, 140, 40);
        XSync(m_oDesktop->Get(), False);
        EXPECT_TRUE(WaitForWindowScreen(u, bStandalone, iFewest))
            << "after the move " << iFewest << " pixels differ, last in " << m_sDiffering << "\n" << Dumps();
    }

    Display* m_pFrontEnd = nullptr;
    std::string m_sDiffering;
};

// A viewer window of its own on B's root shows A's screen 1:1 under its caption strip.
TEST_F(ViewerWindowMeetingTest, AStandaloneWindowShowsThePresentersScreen) {
    ASSERT_TRUE(Meet({kLosslessTiles})) << Dumps();
    const Window u = WaitForViewerWindow();
    ASSERT_NE(u, 0u) << Dumps();
    Window uRoot = 0, uParent = 0, *pChildren = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(m_oDesktopB->Get(), u, &uRoot, &uParent, &pChildren, &n));
    if (pChildren)
        XFree(pChildren);
    EXPECT_EQ(uParent, uRoot);
    ExpectTheWindowShowsA(u, true);
}

// Made inside a front end's window on B, the viewer window is its child, tells it that it
// exists, and shows A's screen 1:1 centred in the front end's window.
TEST_F(ViewerWindowMeetingTest, AnEmbeddedWindowShowsThePresentersScreenInsideItsOwner) {
    const Window uOwner = MakeOwner(30, 20, 400, 300);
    ASSERT_NE(uOwner, 0u);
    ASSERT_TRUE(Meet({kLosslessTiles})) << Dumps();
    const Window u = WaitForViewerWindow();
    ASSERT_NE(u, 0u) << Dumps();
    Window uRoot = 0, uParent = 0, *pChildren = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(m_oDesktopB->Get(), u, &uRoot, &uParent, &pChildren, &n));
    if (pChildren)
        XFree(pChildren);
    EXPECT_EQ(uParent, uOwner);
    EXPECT_TRUE(m_oViewer->WaitForPrefix("OWNER " + std::to_string(ViewerWindowOwner::WM_VIEWER_OWNER_CREATED), kWaitMs))
        << Dumps();
    ExpectTheWindowShowsA(u, false);
    // Centred in the owner: the picture's top-left stands 40, 30 into the owner.
    int x = 0, y = 0, ox = 0, oy = 0;
    Window uChild = 0;
    ASSERT_TRUE(PictureOrigin(u, false, x, y));
    ASSERT_TRUE(XTranslateCoordinates(m_oDesktopB->Get(), u, uOwner, x, y, &ox, &oy, &uChild));
    EXPECT_EQ(ox, (400 - kWidth) / 2);
    EXPECT_EQ(oy, (300 - kHeight) / 2);
}

}  // namespace
