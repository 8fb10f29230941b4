// Rectangles of the screen read into their own place: coloured windows on a private Xvfb
// server come back byte-exact where they lie, through shared memory and through the socket,
// also in a buffer that mirrors only the second monitor; rectangles reaching past the screen
// or the buffer are cut, never written beyond; a Wayland session or a missing display
// refuses capture with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/DesktopCapture.h"

namespace {

// A window covering x to x + w - 1 and y to y + h - 1, its colour written 0xRRGGBB.
struct Painted {
    int x, y, w, h;
    unsigned long uColour;
};

// What the screen shows at (x, y) with the windows painted in order over the background.
unsigned long Expected(const std::vector<Painted>& vPainted, unsigned long uBackground, int x, int y) {
    // Later windows lie on top, so the last match wins: in the first test (90, 50) is in both the
    // red and the green window and must be 0x00FF00.
    unsigned long u = uBackground;
    for (const Painted& p : vPainted)
        if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h)
            u = p.uColour;
    return u;
}

// Pixels are four bytes in the order blue, green, red and one that is ignored, so the bytes 33 22
// 11 read as 0x112233.
unsigned long PixelAt(const std::vector<uint8_t>& v, int iBytesPerLine, int x, int y) {
    const uint8_t* p = v.data() + size_t(y) * size_t(iBytesPerLine) + size_t(x) * 4;
    return (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
}

struct ServerCase {
    const char* sName;
    std::vector<std::string> vArguments;
};
// GoogleTest finds this by argument lookup and shows the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const ServerCase& c, std::ostream* o) { *o << c.sName; }

// Each test gets its own server, started with the arguments of its case. A skip or a failed
// assertion in SetUp keeps the test body from running.
class RectangleCaptureTest : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        m_uServer.SetExtraArguments(GetParam().vArguments);
        ASSERT_TRUE(m_uServer.Start(W, H));
        // The capture calls take no display name, so the private server is handed to them through
        // the environment, replacing any value already there.
        ASSERT_EQ(::setenv("DISPLAY", m_uServer.Display().c_str(), 1), 0);
    }
    static constexpr int W = 640, H = 400;
    XvfbServer m_uServer;
};

TEST_P(RectangleCaptureTest, ColouredWindowsComeBackByteExactInTheirPlace) {
    XTestDesktop oDesktop(m_uServer.Display());
    ASSERT_NE(oDesktop.Get(), nullptr);
    const unsigned long uBackground = 0x102030;
    oDesktop.FillRoot(uBackground);
    const std::vector<Painted> vPainted = {
        {10, 10, 100, 60, 0xFF0000}, {80, 40, 120, 90, 0x00FF00}, {300, 200, 64, 64, 0x0000FF},
        {600, 380, 80, 80, 0xFFEE11},  // reaches past the right and bottom edges
        {400, 20, 30, 300, 0x7F7F7F},
    };
    for (const Painted& p : vPainted)
        oDesktop.AddWindow(p.x, p.y, p.w, p.h, p.uColour);

    // Rectangles that cut windows at their edges, overlap each other, lie in the background
    // only, and reach past the screen.
    const std::vector<RECT> vRectangles = {
        {0, 0, 64, 64}, {70, 30, 220, 140}, {290, 190, 370, 270}, {590, 370, 700, 500},
        {-20, 300, 30, 330}, {395, 0, 431, 400}, {100, 100, 101, 101},
    };
    // The filler 0xCD in all four bytes matches none of the painted colours, so a byte the capture
    // should have left alone shows up when it was written.
    std::vector<uint8_t> vBuffer(size_t(W) * H * 4, 0xCD);
    // The buffer's top left pixel is screen position (0, 0), and a line takes 640 * 4 = 2560
    // bytes.
    DesktopCapture::Target uTarget{vBuffer.data(), 0, 0, W, H, W * 4};
    std::string sError;
    ASSERT_TRUE(DesktopCapture::CaptureRectanglesInto(vRectangles, uTarget, sError)) << sError;

    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool bInside = false;
            // Right and bottom are exclusive: {100, 100, 101, 101} is the single pixel (100, 100).
            // Rectangles may overlap, so one hit is enough.
            for (const RECT& r : vRectangles)
                bInside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            const uint8_t* p = vBuffer.data() + (size_t(y) * W + x) * 4;
            if (!bInside) {
                ASSERT_TRUE(p[0] == 0xCD && p[1] == 0xCD && p[2] == 0xCD && p[3] == 0xCD)
                    << "written outside every rectangle at " << x << "," << y;
                continue;
            }
            // The expected colour comes from the list of windows, not from another capture, so an
            // error common to both capture paths would still show here.
            ASSERT_EQ(PixelAt(vBuffer, W * 4, x, y), Expected(vPainted, uBackground, x, y)) << "at " << x << "," << y;
        }

    // The same pixels as the whole-screen read.
    DesktopCapture::Picture uPicture;
    ASSERT_TRUE(DesktopCapture::CaptureVirtualScreen(uPicture, sError)) << sError;
    ASSERT_EQ(uPicture.iWidth, W);
    // The rectangles are cut to the screen before indexing: {-20, 300, 30, 330} is compared for x
    // from 0 to 29, and {590, 370, 700, 500} up to (639, 399).
    for (const RECT& r : vRectangles)
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, int32_t(H)); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, int32_t(W)); ++x)
                ASSERT_EQ(PixelAt(vBuffer, W * 4, x, y), PixelAt(uPicture.vPixels, W * 4, x, y));
}

TEST_P(RectangleCaptureTest, ABufferMirroringTheSecondMonitorGetsItsWindowInPlace) {
    XTestDesktop oDesktop(m_uServer.Display());
    ASSERT_NE(oDesktop.Get(), nullptr);
    // Splits the one 640 x 400 screen into two monitors of 320 x 400 side by side; the numbers
    // after the slashes are sizes in millimetres.
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor left 320/85x400/106+0+0 screen"));
    ASSERT_TRUE(oDesktop.Xrandr("--setmonitor right 320/85x400/106+320+0 none"));
    oDesktop.FillRoot(0x000000);
    oDesktop.AddWindow(300, 50, 100, 40, 0x11AA22);  // straddles both monitors
    oDesktop.AddWindow(500, 300, 40, 40, 0xAA1122);

    // The buffer holds the right monitor only: 320 x 400 at (320, 0).
    constexpr int MW = 320;
    std::vector<uint8_t> vBuffer(size_t(MW) * H * 4, 0);
    // With the origin at (320, 0), screen position (x, y) belongs at (x - 320, y) in the buffer.
    DesktopCapture::Target uTarget{vBuffer.data(), 320, 0, MW, H, MW * 4};
    std::string sError;
    // A rectangle over both monitors is cut to the buffer's.
    ASSERT_TRUE(DesktopCapture::CaptureRectanglesInto({{0, 0, W, H}}, uTarget, sError)) << sError;
    // The window spans screen x 300 to 399, so its part from 320 on fills buffer columns 0 to 79,
    // rows 50 to 89. The next two checks take its last pixel and the first column past it.
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 0, 50), 0x11AA22ul) << "the straddling window's right part";
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 79, 89), 0x11AA22ul);
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 80, 50), 0ul);
    // Screen x 500 to 539 becomes 180 to 219 here; rows 300 to 339 stay as they are. The corners
    // are checked, then the pixel diagonally past the last one.
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 180, 300), 0xAA1122ul);
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 219, 339), 0xAA1122ul);
    EXPECT_EQ(PixelAt(vBuffer, MW * 4, 220, 340), 0ul);
}

// Runs every test of the fixture twice. The second server starts with the MIT-SHM extension off,
// so images have to come over the connection. The names become part of the test names, which allow
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Servers, RectangleCaptureTest,
                         ::testing::Values(ServerCase{"SharedMemory", {}},
                                           ServerCase{"ThroughTheSocket", {"-extension", "MIT-SHM"}}),
                         [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.sName); });

TEST(DesktopCaptureTest, ATargetTooSmallForItsWidthIsRefused) {
    std::vector<uint8_t> v(16);
    std::string sError;
    // Four pixels of 4 bytes need 16 bytes a line, but the target gives 8, so its lines would run
    // into each other.
    EXPECT_FALSE(DesktopCapture::CaptureRectanglesInto({{0, 0, 4, 4}}, {v.data(), 0, 0, 4, 4, 8}, sError));
    EXPECT_FALSE(sError.empty());
}

// CaptureAllowed gets the session values as arguments, so the table covers each kind of session
// without touching the environment. A null pointer stands for a variable that is not set.
TEST(DesktopCaptureTest, SessionsWhoseScreenCannotBeCapturedAreRefused) {
    struct Case {
        const char* sWhat;
        const char* sSessionType;
        const char* sWayland;
        const char* sDisplay;
        bool bAllowed;
    };
    const Case aCases[] = {
        {"an X session", "x11", nullptr, ":5", true},
        {"no session type, X display", nullptr, nullptr, ":5", true},
        {"Wayland by session type, XWayland display", "wayland", nullptr, ":0", false},
        {"Wayland by socket, XWayland display", nullptr, "wayland-0", ":0", false},
        {"an empty Wayland socket name is not a session", "tty", "", ":0", true},
        {"no display at all", nullptr, nullptr, nullptr, false},
        {"an empty display", "x11", nullptr, "", false},
    };
    for (const Case& c : aCases) {
        std::string sReason;
        EXPECT_EQ(DesktopCapture::CaptureAllowed(c.sSessionType, c.sWayland, c.sDisplay, sReason), c.bAllowed) << c.sWhat;
        // The reason must be empty exactly when capture is allowed. It is a new string for each
        // case, so text from an earlier one cannot satisfy the check.
        EXPECT_EQ(sReason.empty(), c.bAllowed) << c.sWhat;
    }
}

TEST(DesktopCaptureTest, AWaylandSessionRefusesCaptureEvenWithAnXDisplay) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(64, 64));
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    // Set while DISPLAY names a running server, so a refusal cannot be put down to a missing
    // display.
    ASSERT_EQ(::setenv("WAYLAND_DISPLAY", "wayland-0", 1), 0);
    DesktopCapture::Picture uPicture;
    std::string sError;
    // EXPECT rather than ASSERT lets the test go on after a failure, so the variable is removed
    // again and does not reach later tests in this process.
    EXPECT_FALSE(DesktopCapture::CaptureVirtualScreen(uPicture, sError));
    EXPECT_NE(sError.find("Wayland"), std::string::npos) << sError;
    ::unsetenv("WAYLAND_DISPLAY");
    // The same display can be captured once the variable is gone, which shows that it alone caused
    // the refusal.
    EXPECT_TRUE(DesktopCapture::CaptureVirtualScreen(uPicture, sError)) << sError;
}

}  // namespace
