// The desktop picture under a private Xvfb server: blocks of known colours drawn on the root
// window come back, in the decoded JPEG, within the tolerance of quality 75; without a display
// the capture fails with a log line and allocates nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/XvfbServer.h"
#include "facade/ClientInterface.h"
#include "media/CxImage.h"
#include "support/LogFixture.h"

namespace {

struct Block {
    int x, y;
    uint8_t r, g, b;
};

// Fills blocks of 64 x 64 on the root window and waits until the server has drawn them.
bool DrawBlocks(const std::string& sDisplay, const std::vector<Block>& vBlocks) {
    Display* pDisplay = XOpenDisplay(sDisplay.c_str());
    if (!pDisplay)
        return false;
    Window uRoot = DefaultRootWindow(pDisplay);
    GC uGC = XCreateGC(pDisplay, uRoot, 0, nullptr);
    XSetSubwindowMode(pDisplay, uGC, IncludeInferiors);
    for (const Block& b : vBlocks) {
        XSetForeground(pDisplay, uGC, (unsigned long)(b.r) << 16 | (unsigned long)(b.g) << 8 | b.b);
        XFillRectangle(pDisplay, uRoot, uGC, b.x, b.y, 64, 64);
    }
    XSync(pDisplay, False);
    XFreeGC(pDisplay, uGC);
    XCloseDisplay(pDisplay);
    return true;
}

TEST(DesktopCaptureJpegTest, APatternOnTheRootComesBackInTheJpeg) {
    XvfbServer uServer;
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(uServer.Start(640, 400));
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    const std::vector<Block> vBlocks = {
        {0, 0, 255, 0, 0},       {64, 0, 0, 255, 0},      {128, 0, 0, 0, 255},     {192, 0, 255, 255, 255},
        {0, 64, 0, 0, 0},        {64, 64, 200, 120, 40},  {128, 64, 30, 160, 220}, {576, 336, 255, 220, 0},
        {320, 200, 90, 90, 90},  {512, 0, 20, 102, 0},
    };
    ASSERT_TRUE(DrawBlocks(uServer.Display(), vBlocks));

    uint8_t* pImage = nullptr;
    long lSize = 0;
    ASSERT_TRUE(ClientInterface::CaptureDesktopJpeg(&pImage, &lSize));
    ASSERT_NE(pImage, nullptr);
    ASSERT_GT(lSize, 0);
    CxImage oImage;
    ASSERT_TRUE(oImage.Decode(pImage, uint32_t(lSize), CXIMAGE_FORMAT_JPG)) << oImage.GetLastError();
    std::free(pImage);
    ASSERT_EQ(oImage.GetWidth(), 640u) << "the whole root is captured";
    ASSERT_EQ(oImage.GetHeight(), 400u);

    // The inside of each block, away from the edges where JPEG blocks mix colours. The
    // decoded picture is 32-bit B, G, R, A, rows top-down.
    const uint8_t* pBits = oImage.GetBits();
    ASSERT_NE(pBits, nullptr);
    for (const Block& b : vBlocks) {
        for (int dy = 16; dy < 48; dy += 8)
            for (int dx = 16; dx < 48; dx += 8) {
                const uint8_t* p = pBits + (size_t(b.y + dy) * oImage.GetWidth() + size_t(b.x + dx)) * 4;
                EXPECT_NEAR(p[2], b.r, 12) << "block at " << b.x << "," << b.y;
                EXPECT_NEAR(p[1], b.g, 12) << "block at " << b.x << "," << b.y;
                EXPECT_NEAR(p[0], b.b, 12) << "block at " << b.x << "," << b.y;
            }
    }
}

TEST(DesktopCaptureJpegTest, WithoutADisplayTheCaptureFailsWithALogLine) {
    LogFixture uLog("capture");
    ASSERT_TRUE(uLog.Start("Capture.txt"));
    ASSERT_EQ(::unsetenv("DISPLAY"), 0);
    uint8_t* pImage = reinterpret_cast<uint8_t*>(1);
    long lSize = 5;
    EXPECT_FALSE(ClientInterface::CaptureDesktopJpeg(&pImage, &lSize));
    EXPECT_EQ(pImage, nullptr);
    EXPECT_EQ(lSize, 0);
    EXPECT_NE(uLog.LogText().find("the desktop cannot be captured"), std::string::npos) << uLog.LogText();
}

}  // namespace
