// The desktop picture under a private Xvfb server: blocks of known colours drawn on the root
// window come back, in the decoded JPEG, within the tolerance of quality 75, whether the
// server lends shared memory or sends the pixels through the socket; without a display the
// capture fails with a log line and allocates nothing; a display that goes away between
// captures fails one capture cleanly and leaves no shared memory behind.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/XvfbServer.h"
#include "facade/interface/ClientInterface.h"
#include "media/codecs/CxImage.h"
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

// Whether the server offers an extension.
bool HasExtension(const std::string& sDisplay, const char* sName) {
    Display* pDisplay = XOpenDisplay(sDisplay.c_str());
    if (!pDisplay)
        return false;
    int iOpcode = 0, iEvent = 0, iError = 0;
    const bool bHas = XQueryExtension(pDisplay, sName, &iOpcode, &iEvent, &iError);
    XCloseDisplay(pDisplay);
    return bHas;
}

struct SharedSegment {
    unsigned uMode;
    long lKey;
};

// The System V shared-memory segments this process created that still exist.
std::vector<SharedSegment> OwnSegments() {
    std::vector<SharedSegment> vSegments;
    std::ifstream in("/proc/sysvipc/shm");
    std::string sLine;
    std::getline(in, sLine);  // the column names
    while (std::getline(in, sLine)) {
        std::istringstream ss(sLine);
        long lKey = 0, lId = 0, lSize = 0, lCreator = 0;
        std::string sMode;
        if (!(ss >> lKey >> lId >> sMode >> lSize >> lCreator))
            continue;
        if (lCreator == long(::getpid()))
            vSegments.push_back({unsigned(std::stoul(sMode, nullptr, 8)), lKey});
    }
    return vSegments;
}

struct ServerCase {
    const char* sName;
    std::vector<std::string> vArguments;
    bool bSharedMemory;
};

// CTest names each case by what GoogleTest prints for it: the name, not the bytes.
void PrintTo(const ServerCase& c, std::ostream* o) { *o << c.sName; }

class DesktopCaptureServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(DesktopCaptureServerTest, APatternOnTheRootComesBackInTheJpeg) {
    const ServerCase& uCase = GetParam();
    XvfbServer uServer;
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    uServer.SetExtraArguments(uCase.vArguments);
    ASSERT_TRUE(uServer.Start(640, 400));
    ASSERT_EQ(HasExtension(uServer.Display(), "MIT-SHM"), uCase.bSharedMemory) << "the server is not the case's";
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

INSTANTIATE_TEST_SUITE_P(Servers, DesktopCaptureServerTest,
                         ::testing::Values(ServerCase{"SharedMemory", {}, true},
                                           ServerCase{"ThroughTheSocket", {"-extension", "MIT-SHM"}, false}),
                         [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.sName); });

TEST(DesktopCaptureJpegTest, ADisplayThatWentAwayFailsOneCaptureAndLeavesNoSharedMemory) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    LogFixture uLog("capture");
    ASSERT_TRUE(uLog.Start("Capture.txt"));
    // A display number of its own, far above those the other tests' servers take (the lowest
    // free ones): once this server is gone, no other may answer under its name.
    auto uFirst = std::make_unique<XvfbServer>();
    bool bStarted = false;
    for (int i = 0; i < 20 && !bStarted; ++i) {
        uFirst = std::make_unique<XvfbServer>();
        uFirst->SetExtraArguments({":" + std::to_string(5000 + (::getpid() * 7 + i * 131) % 4000)});
        bStarted = uFirst->Start(320, 200, 20000);
    }
    ASSERT_TRUE(bStarted);
    ASSERT_EQ(::setenv("DISPLAY", uFirst->Display().c_str(), 1), 0);
    uint8_t* pImage = nullptr;
    long lSize = 0;
    ASSERT_TRUE(ClientInterface::CaptureDesktopJpeg(&pImage, &lSize));
    std::free(pImage);
    // What the capture keeps between reads is this user's alone and already marked for
    // removal: it cannot outlive the process.
    ASSERT_FALSE(OwnSegments().empty()) << "the screen was not read through shared memory";
    for (const SharedSegment& uSegment : OwnSegments()) {
        EXPECT_EQ(uSegment.uMode & 0777, 0600u);
        EXPECT_NE(uSegment.uMode & 01000, 0u) << "not marked for removal";
        EXPECT_EQ(uSegment.lKey, 0) << "reachable by key";
    }

    // The same display name, its server gone: one failed capture, the process goes on.
    const std::string sName = uFirst->Display();
    uFirst.reset();
    pImage = reinterpret_cast<uint8_t*>(1);
    lSize = 5;
    EXPECT_FALSE(ClientInterface::CaptureDesktopJpeg(&pImage, &lSize));
    EXPECT_EQ(pImage, nullptr);
    EXPECT_EQ(lSize, 0);
    EXPECT_NE(uLog.LogText().find("the desktop cannot be captured"), std::string::npos) << uLog.LogText();
    EXPECT_TRUE(OwnSegments().empty()) << "shared memory left behind";

    // A new server is read as before.
    XvfbServer uSecond;
    ASSERT_TRUE(uSecond.Start(200, 100));
    ASSERT_EQ(::setenv("DISPLAY", uSecond.Display().c_str(), 1), 0);
    ASSERT_TRUE(ClientInterface::CaptureDesktopJpeg(&pImage, &lSize));
    CxImage oImage;
    ASSERT_TRUE(oImage.Decode(pImage, uint32_t(lSize), CXIMAGE_FORMAT_JPG)) << oImage.GetLastError();
    std::free(pImage);
    EXPECT_EQ(oImage.GetWidth(), 200u);
    EXPECT_EQ(oImage.GetHeight(), 100u);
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
