// Windows left out of the presenter's picture, on a private Xvfb server: with Composite the
// pattern beneath an excluded window comes back byte-exact while a window above it stays;
// without Composite the excluded window is blacked out and the caller is told to show the
// panel. Updates touch only the region's box; an excluded window that no longer exists
// changes nothing. A half-transparent window of 32 bits a pixel (an ARGB window) is in the
// composed picture as the screen shows it, and laid over what lies beneath it when a
// compositing manager runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/ExcludingCapture.h"

namespace {

constexpr int W = 400, H = 300;
constexpr unsigned long BACKGROUND = 0x203040, STRIPE_A = 0xE0C020, STRIPE_B = 0x1060A0, EXCLUDED = 0xFF0000,
                        ABOVE = 0x00FF00;
const RECT PATTERN{50, 50, 250, 150}, EXCLUDED_RECT{100, 60, 180, 120}, ABOVE_RECT{150, 100, 210, 140};

bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The screen with the excluded window left out.
unsigned long WithoutExcluded(int x, int y) {
    if (Inside(ABOVE_RECT, x, y))
        return ABOVE;
    if (Inside(PATTERN, x, y))
        return ((x - PATTERN.left) / 4) % 2 ? STRIPE_A : STRIPE_B;
    return BACKGROUND;
}

unsigned long PixelAt(const std::vector<uint8_t>& v, int x, int y) {
    const uint8_t* p = v.data() + (size_t(y) * W + x) * 4;
    return (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
}

struct ServerCase {
    const char* sName;
    std::vector<std::string> vArguments;
    ExcludingCapture::Mode eMode;
};
void PrintTo(const ServerCase& c, std::ostream* o) { *o << c.sName; }

// A private server showing the background and the striped pattern, the capture started on it.
class CaptureDesktop {
protected:
    void StartDesktop(const std::vector<std::string>& vArguments, ExcludingCapture::Mode eMode) {
        m_uServer.SetExtraArguments(vArguments);
        ASSERT_TRUE(m_uServer.Start(W, H));
        ASSERT_EQ(::setenv("DISPLAY", m_uServer.Display().c_str(), 1), 0);
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
        std::string sError;
        ASSERT_TRUE(m_oCapture.Start(nullptr, sError)) << sError;
        ASSERT_EQ(m_oCapture.GetMode(), eMode);
        m_pDesktop->FillRoot(BACKGROUND);
        m_uPattern = m_pDesktop->AddWindow(PATTERN.left, PATTERN.top, 200, 100, 0);
        m_pDesktop->Stripes(m_uPattern, 200, 100, STRIPE_A, STRIPE_B);
    }
    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    ExcludingCapture m_oCapture;
    Window m_uExcluded = 0;
    Window m_uPattern = 0;
};

class ExcludingCaptureTest : public ::testing::TestWithParam<ServerCase>, protected CaptureDesktop {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam().vArguments, GetParam().eMode));
        XTestDesktop& d = *m_pDesktop;
        m_uExcluded = d.AddWindow(EXCLUDED_RECT.left, EXCLUDED_RECT.top, 80, 60, EXCLUDED);
        d.AddWindow(ABOVE_RECT.left, ABOVE_RECT.top, 60, 40, ABOVE);
    }
};

TEST_P(ExcludingCaptureTest, TheExcludedWindowIsLeftOutOrBlackedOut) {
    std::vector<uint8_t> v(size_t(W) * H * 4, 0x77);
    const DesktopCapture::Target t{v.data(), 0, 0, W, H, W * 4};
    std::string sError;
    const ExcludingCapture::Outcome e = m_oCapture.InitScreenBuffer({m_uExcluded}, RECT{0, 0, W, H}, t, sError);
    const bool bComposite = GetParam().eMode == ExcludingCapture::Mode::Composite;
    ASSERT_EQ(e, bComposite ? ExcludingCapture::Outcome::Excluded : ExcludingCapture::Outcome::Blacked) << sError;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned long uExpected =
                !bComposite && Inside(EXCLUDED_RECT, x, y) ? 0ul : WithoutExcluded(x, y);
            ASSERT_EQ(PixelAt(v, x, y), uExpected) << "at " << x << "," << y;
        }
}

TEST_P(ExcludingCaptureTest, AnUpdateTouchesOnlyItsRegionsBox) {
    std::vector<uint8_t> v(size_t(W) * H * 4, 0x77);
    const DesktopCapture::Target t{v.data(), 0, 0, W, H, W * 4};
    std::string sError;
    const std::vector<RECT> vRegion = {{110, 70, 120, 80}, {130, 90, 140, 95}};
    const ExcludingCapture::Outcome e = m_oCapture.GetUpdatedScreenBuffer({m_uExcluded}, vRegion, t, sError);
    ASSERT_NE(e, ExcludingCapture::Outcome::Failed) << sError;
    const RECT rcBox{110, 70, 140, 95};
    const bool bComposite = GetParam().eMode == ExcludingCapture::Mode::Composite;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!Inside(rcBox, x, y)) {
                ASSERT_EQ(v[(size_t(y) * W + x) * 4], 0x77) << "written outside the box at " << x << "," << y;
                continue;
            }
            ASSERT_EQ(PixelAt(v, x, y), bComposite ? WithoutExcluded(x, y) : 0ul) << "at " << x << "," << y;
        }
}

TEST_P(ExcludingCaptureTest, AnExcludedWindowThatIsGoneChangesNothing) {
    std::vector<uint8_t> v(size_t(W) * H * 4, 0);
    const DesktopCapture::Target t{v.data(), 0, 0, W, H, W * 4};
    std::string sError;
    m_pDesktop->Destroy(m_uExcluded);
    // Without Composite nothing kept the uncovered part: drawn again, as on an expose.
    m_pDesktop->Stripes(m_uPattern, 200, 100, STRIPE_A, STRIPE_B);
    const ExcludingCapture::Outcome e = m_oCapture.InitScreenBuffer({m_uExcluded}, RECT{0, 0, W, H}, t, sError);
    ASSERT_NE(e, ExcludingCapture::Outcome::Failed) << sError;
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 3)
            ASSERT_EQ(PixelAt(v, x, y), WithoutExcluded(x, y)) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ExcludingCaptureTest,
    ::testing::Values(ServerCase{"Composite", {"+extension", "Composite"}, ExcludingCapture::Mode::Composite},
                      ServerCase{"NoComposite", {"-extension", "Composite"}, ExcludingCapture::Mode::Plain}),
    [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.sName); });

// Premultiplied, as ARGB windows are drawn: half of 0x804020.
constexpr unsigned long ARGB = 0x80402010;
const RECT ARGB_RECT{30, 80, 130, 200};

// XRender's Over of ARGB on one 8-bit channel of what lies beneath.
int Over(int iBeneath, int iShift) {
    const int iAlpha = int(ARGB >> 24), iSource = int((ARGB >> iShift) & 0xFF);
    return iSource + (iBeneath * (255 - iAlpha) + 127) / 255;
}

struct ArgbCase {
    const char* sName;
    // The test's own connection owns the compositing manager's selection.
    bool bManager;
};
void PrintTo(const ArgbCase& c, std::ostream* o) { *o << c.sName; }

class ExcludingCaptureArgbTest : public ::testing::TestWithParam<ArgbCase>, protected CaptureDesktop {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NO_FATAL_FAILURE(StartDesktop({"+extension", "Composite"}, ExcludingCapture::Mode::Composite));
        XTestDesktop& d = *m_pDesktop;
        // What lies beneath a window on the desktop itself: the root's own pixels are not
        // kept there, a published wallpaper is.
        d.SetWallpaper(BACKGROUND);
        // Over the pattern and the background, beneath the excluded window.
        ASSERT_NE(d.AddArgbWindow(ARGB_RECT.left, ARGB_RECT.top, ARGB_RECT.right - ARGB_RECT.left,
                                  ARGB_RECT.bottom - ARGB_RECT.top, ARGB),
                  0u)
            << "the server offers no 32-bit visual";
        m_uExcluded = d.AddWindow(EXCLUDED_RECT.left, EXCLUDED_RECT.top, 80, 60, EXCLUDED);
        if (GetParam().bManager) {
            const Window uManager = d.AddWindow(0, 0, 1, 1, 0, false);
            XSetSelectionOwner(d.Get(), XInternAtom(d.Get(), "_NET_WM_CM_S0", False), uManager, CurrentTime);
            XSync(d.Get(), False);
        }
    }
    // The screen with the excluded window left out.
    unsigned long Expected(int x, int y) const {
        const unsigned long uBeneath = Inside(PATTERN, x, y) ? (((x - PATTERN.left) / 4) % 2 ? STRIPE_A : STRIPE_B)
                                                             : BACKGROUND;
        if (!Inside(ARGB_RECT, x, y))
            return uBeneath;
        // Without a manager the server copies the window's colours as they are.
        if (!GetParam().bManager)
            return ARGB & 0xFFFFFF;
        unsigned long u = 0;
        for (int iShift : {0, 8, 16})
            u |= (unsigned long)(Over(int((uBeneath >> iShift) & 0xFF), iShift)) << iShift;
        return u;
    }
};

bool Near(unsigned long a, unsigned long b) {
    for (int iShift : {0, 8, 16})
        if (std::abs(int((a >> iShift) & 0xFF) - int((b >> iShift) & 0xFF)) > 1)
            return false;
    return true;
}

TEST_P(ExcludingCaptureArgbTest, AnArgbWindowIsComposedAsItAppears) {
    std::vector<uint8_t> v(size_t(W) * H * 4, 0x77);
    const DesktopCapture::Target t{v.data(), 0, 0, W, H, W * 4};
    std::string sError;
    ASSERT_EQ(m_oCapture.InitScreenBuffer({m_uExcluded}, RECT{0, 0, W, H}, t, sError),
              ExcludingCapture::Outcome::Excluded)
        << sError;
    const std::vector<uint8_t> vScreen = m_pDesktop->Pixels(W, H);
    ASSERT_EQ(vScreen.size(), v.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ASSERT_PRED2(Near, PixelAt(v, x, y), Expected(x, y)) << "at " << x << "," << y;
            // What the screen itself shows, where nothing is left out and no manager
            // composes a picture of its own.
            if (!GetParam().bManager && !Inside(EXCLUDED_RECT, x, y)) {
                ASSERT_EQ(PixelAt(v, x, y), PixelAt(vScreen, x, y)) << "at " << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ExcludingCaptureArgbTest,
                         ::testing::Values(ArgbCase{"WithoutACompositingManager", false},
                                           ArgbCase{"UnderACompositingManager", true}),
                         [](const ::testing::TestParamInfo<ArgbCase>& i) { return std::string(i.param.sName); });

TEST(ExcludingCaptureRefusalTest, AWaylandSessionCannotStartIt) {
    ASSERT_EQ(::setenv("WAYLAND_DISPLAY", "wayland-0", 1), 0);
    ExcludingCapture oCapture;
    std::string sError;
    EXPECT_FALSE(oCapture.Start(":0", sError));
    EXPECT_NE(sError.find("Wayland"), std::string::npos) << sError;
    EXPECT_EQ(oCapture.GetMode(), ExcludingCapture::Mode::NotStarted);
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
