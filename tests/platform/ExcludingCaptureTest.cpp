// Windows left out of the presenter's picture, on a private Xvfb server: with Composite the
// pattern beneath an excluded window comes back byte-exact while a window above it stays;
// without Composite the excluded window is blacked out and the caller is told to show the
// panel. Updates touch only the region's box; an excluded window that no longer exists
// changes nothing.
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

class ExcludingCaptureTest : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        m_uServer.SetExtraArguments(GetParam().vArguments);
        ASSERT_TRUE(m_uServer.Start(W, H));
        ASSERT_EQ(::setenv("DISPLAY", m_uServer.Display().c_str(), 1), 0);
        m_pDesktop = std::make_unique<XTestDesktop>(m_uServer.Display());
        ASSERT_NE(m_pDesktop->Get(), nullptr);
        std::string sError;
        ASSERT_TRUE(m_oCapture.Start(nullptr, sError)) << sError;
        ASSERT_EQ(m_oCapture.GetMode(), GetParam().eMode);
        XTestDesktop& d = *m_pDesktop;
        d.FillRoot(BACKGROUND);
        m_uPattern = d.AddWindow(PATTERN.left, PATTERN.top, 200, 100, 0);
        d.Stripes(m_uPattern, 200, 100, STRIPE_A, STRIPE_B);
        m_uExcluded = d.AddWindow(EXCLUDED_RECT.left, EXCLUDED_RECT.top, 80, 60, EXCLUDED);
        d.AddWindow(ABOVE_RECT.left, ABOVE_RECT.top, 60, 40, ABOVE);
    }
    XvfbServer m_uServer;
    std::unique_ptr<XTestDesktop> m_pDesktop;
    ExcludingCapture m_oCapture;
    Window m_uExcluded = 0;
    Window m_uPattern = 0;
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
