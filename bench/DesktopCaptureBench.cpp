// The desktop picture's cost: ClientInterface::CaptureDesktopJpeg of a 1920 x 1080 root
// window of a private Xvfb server (read through shared memory, encoded as JPEG quality 75),
// and its two halves apart; the presenter's reads: 100 scattered 64 x 64 rectangles on the
// same connection (target <= 5 ms), and a 1920 x 1080 picture without 3 of 20 windows
// composed on a second server with Composite (target <= 40 ms). The root holds a desktop-like picture: flat areas, text-like stripes and
// a photo-like gradient. Prints wall milliseconds per capture, the CPU time it cost this
// process and the X server (which a loaded machine does not inflate the way it inflates wall
// time), and the machine's load. Run a Release build.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/ProcessCpuTime.h"
#include "common/XvfbServer.h"
#include "facade/interface/ClientInterface.h"
#include "media/codecs/CxImage.h"
#include "platform/DesktopCapture.h"
#include "platform/ExcludingCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts through a floating-point duration, so fractions of a millisecond survive; a cast to
// whole milliseconds would flatten the short rectangle runs.
double Ms(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Paints over a connection of its own, opened from the name given, so it works for either server.
// Only the background follows w and h; the other areas have fixed coordinates reaching x = 1800
// and y = 780, so a smaller screen would cut them off and change the load. Returns false only when
// the display cannot be opened.
bool DrawDesktop(const std::string& sDisplay, int w, int h) {
    Display* pDisplay = XOpenDisplay(sDisplay.c_str());
    if (!pDisplay)
        return false;
    Window uRoot = DefaultRootWindow(pDisplay);
    GC uGC = XCreateGC(pDisplay, uRoot, 0, nullptr);
    XSetForeground(pDisplay, uGC, 0x204060);
    XFillRectangle(pDisplay, uRoot, uGC, 0, 0, unsigned(w), unsigned(h));
    // A window with text-like stripes.
    XSetForeground(pDisplay, uGC, 0xF0F0F0);
    XFillRectangle(pDisplay, uRoot, uGC, 100, 100, 900, 700);
    XSetForeground(pDisplay, uGC, 0x101010);
    // Cells of 6 x 9 on a 9 x 14 grid leave gaps like those between letters and lines. The modulo
    // test leaves every fifth cell of a row blank, as between words: at y = 120, x = 120 gives
    // 1200 % 5 = 0 and stays blank, x = 129 gives 1263 % 5 = 3 and is drawn. The blanks shift from
    // row to row.
    for (int y = 120; y < 780; y += 14)
        for (int x = 120; x < 980; x += 9)
            if ((x * 7 + y * 3) % 5)
                XFillRectangle(pDisplay, uRoot, uGC, x, y, 6, 9);
    // A photo-like area.
    for (int y = 0; y < 500; y += 2)
        for (int x = 0; x < 700; x += 4) {
            // Red grows with x, green with y, and blue repeats every 256 steps of x + y. For x =
            // 350, y = 250 the parts are 127, 127 and 600 & 0xFF = 88, so the pixel is 0x7F7F58.
            // Both divisions stay below 255, so no part spills into its neighbour.
            XSetForeground(pDisplay, uGC, (unsigned long)((x * 255 / 700) << 16 | (y * 255 / 500) << 8 | ((x + y) & 0xFF)));
            XFillRectangle(pDisplay, uRoot, uGC, 1100 + x, 200 + y, 4, 2);
        }
    // Xlib queues requests; this waits until the server has carried them all out, so a capture on
    // another connection finds the finished picture.
    XSync(pDisplay, False);
    XFreeGC(pDisplay, uGC);
    XCloseDisplay(pDisplay);
    return true;
}

// Counts the calling thread alone. The value has no meaning by itself: subtract two readings taken
// on the same thread.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

using BenchFigures::LoadAverage;

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: of 40 samples, the 21st smallest. An empty list gives 0.
double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// 100 rectangles of 64 x 64 spread over the screen, read into a screen-sized buffer.
bool RectangleRuns(int W, int H, int iRuns, std::vector<double>& vMs) {
    std::vector<RECT> vRectangles;
    // The fixed seed gives the same rectangles in every run, which keeps results comparable.
    unsigned uSeed = 12345;
    for (int i = 0; i < 100; ++i) {
        // Unsigned arithmetic wraps by definition, which this generator relies on. Its lowest bits
        // repeat quickly, hence the shift by 8 before the remainder is taken.
        uSeed = uSeed * 1103515245u + 12345u;
        // Keeps the whole rectangle on the screen: with W = 1920, x is at most 1855 and the right
        // edge 1919. W and H must both be greater than 64, or the remainder has no valid divisor.
        const int x = int((uSeed >> 8) % unsigned(W - 64));
        uSeed = uSeed * 1103515245u + 12345u;
        const int y = int((uSeed >> 8) % unsigned(H - 64));
        vRectangles.push_back(RECT{x, y, x + 64, y + 64});
    }
    std::vector<uint8_t> vBuffer(size_t(W) * H * 4);
    // Holds a raw pointer into vBuffer, which must not be resized while the target is in use. The
    // last value is the row length in bytes, 7680 for a width of 1920.
    const DesktopCapture::Target uTarget{vBuffer.data(), 0, 0, W, H, W * 4};
    // The first three passes warm up and are not recorded, so success adds exactly iRuns samples.
    for (int i = 0; i < iRuns + 3; ++i) {
        std::string sError;
        const auto t0 = Clock::now();
        if (!DesktopCapture::CaptureRectanglesInto(vRectangles, uTarget, sError)) {
            std::fprintf(stderr, "rectangle capture failed: %s\n", sError.c_str());
            return false;
        }
        if (i >= 3)
            vMs.push_back(Ms(t0, Clock::now()));
    }
    return true;
}

// A second server with Composite, 20 windows over a drawn desktop, 3 of them excluded.
bool ExclusionRuns(int W, int H, int iRuns, std::vector<double>& vMs) {
    XvfbServer uServer;
    // Must come before Start, since the arguments go onto the server's command line.
    uServer.SetExtraArguments({"+extension", "Composite"});
    if (!uServer.Start(W, H) || !DrawDesktop(uServer.Display(), W, H)) {
        std::fprintf(stderr, "the Composite server could not be started\n");
        return false;
    }
    ExcludingCapture oCapture;
    std::string sError;
    // A successful Start is not enough: in another mode the figures would not be about Composite,
    // so the run is refused.
    if (!oCapture.Start(uServer.Display().c_str(), sError) || oCapture.GetMode() != ExcludingCapture::Mode::Composite) {
        std::fprintf(stderr, "no Composite capture: %s\n", sError.c_str());
        return false;
    }
    Display* pDisplay = XOpenDisplay(uServer.Display().c_str());
    if (!pDisplay)
        return false;
    std::vector<uint64_t> vExcluded;
    for (int i = 0; i < 20; ++i) {
        // The remainders keep each window fully on the screen, while the small steps of 97 and 53
        // make neighbours overlap, so leaving one out uncovers parts of others.
        const Window u = XCreateSimpleWindow(pDisplay, DefaultRootWindow(pDisplay), (i * 97) % (W - 400),
                                             (i * 53) % (H - 300), 400, 300, 0, 0, 0x101010ul * unsigned(i + 1));
        XMapWindow(pDisplay, u);
        // Picks i = 3, 10 and 17: three windows with others stacked both below and above them.
        if (i % 7 == 3)
            vExcluded.push_back(u);
    }
    // The windows must exist and be mapped on the server before the capture, which has its own
    // connection, looks for them.
    XSync(pDisplay, False);
    std::vector<uint8_t> vBuffer(size_t(W) * H * 4);
    const DesktopCapture::Target uTarget{vBuffer.data(), 0, 0, W, H, W * 4};
    bool bOk = true;
    for (int i = 0; i < iRuns + 3 && bOk; ++i) {
        const auto t0 = Clock::now();
        // Any other outcome ends the loop and fails the run, so a picture that still shows the
        // excluded windows is never timed as a success.
        bOk = oCapture.InitScreenBuffer(vExcluded, RECT{0, 0, W, H}, uTarget, sError) ==
              ExcludingCapture::Outcome::Excluded;
        if (i >= 3)
            vMs.push_back(Ms(t0, Clock::now()));
    }
    if (!bOk)
        std::fprintf(stderr, "the excluding capture failed: %s\n", sError.c_str());
    // Closing the connection destroys the windows created on it, so it has to stay open until the
    // last capture is done.
    XCloseDisplay(pDisplay);
    return bOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1. At least one recorded run is needed
    // by the means, medians and minima below, which do not check for empty lists.
    const int iRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    constexpr int W = 1920, H = 1080;
    XvfbServer uServer;
    if (!uServer.Start(W, H)) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    ::setenv("DISPLAY", uServer.Display().c_str(), 1);
    if (!DrawDesktop(uServer.Display(), W, H)) {
        std::fprintf(stderr, "the desktop could not be drawn\n");
        return 1;
    }

    // The first capture opens the kept connection and the shared segment: timed apart.
    DesktopCapture::Picture uPicture;
    std::string sFirstError;
    const auto tFirst = Clock::now();
    // The picture is kept: every pass of the loop below encodes these same pixels, so the encoding
    // times do not depend on later reads.
    const bool bFirst = DesktopCapture::CaptureVirtualScreen(uPicture, sFirstError);
    const double dFirstMs = Ms(tFirst, Clock::now());
    if (!bFirst) {
        std::fprintf(stderr, "capture failed: %s\n", sFirstError.c_str());
        return 1;
    }

    std::vector<double> vWhole, vRead, vEncode, vClientCpu, vServerCpu;
    long lSize = 0;
    for (int i = 0; i < iRuns + 3; ++i) {
        uint8_t* pImage = nullptr;
        // The CPU counters are read outside t0 and t1, so the cost of reading them stays out of
        // the wall time.
        const double dClient0 = ThreadCpuMs(), dServer0 = ProcessCpuMs(uServer.Pid());
        const auto t0 = Clock::now();
        if (!ClientInterface::CaptureDesktopJpeg(&pImage, &lSize)) {
            std::fprintf(stderr, "capture failed\n");
            return 1;
        }
        const auto t1 = Clock::now();
        const double dClient1 = ThreadCpuMs(), dServer1 = ProcessCpuMs(uServer.Pid());
        std::free(pImage);
        // The halves apart: the screen read alone, then the JPEG encoding of the picture read.
        std::string sError;
        const auto t2 = Clock::now();
        // The callback accepts the pixels without copying or encoding them, which leaves only the
        // read itself in the time.
        DesktopCapture::CaptureVirtualScreen([](const uint8_t*, int, int, int) { return true; }, sError);
        const auto t3 = Clock::now();
        CxImage oImage;
        oImage.SetJpegQuality(75);
        uint8_t* pBuffer = nullptr;
        int32_t iSize = 0;
        // Width, height and row length come from the constants, not from the picture, so uPicture
        // must be a full W x H screen with four bytes per pixel.
        oImage.EncodeJpegFromArray(uPicture.vPixels.data(), W, H, W * 4, pBuffer, iSize);
        const auto t4 = Clock::now();
        std::free(pBuffer);
        if (i < 3)
            continue;  // warm-up
        vWhole.push_back(Ms(t0, t1));
        vClientCpu.push_back(dClient1 - dClient0);
        vServerCpu.push_back(dServer1 - dServer0);
        vRead.push_back(Ms(t2, t3));
        vEncode.push_back(Ms(t3, t4));
    }
    auto Mean = [](const std::vector<double>& v) {
        double d = 0;
        for (double x : v)
            d += x;
        return d / double(v.size());
    };
    // Same choice of the middle as MedianOf but without its check for an empty list.
    auto Median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("CaptureDesktopJpeg %dx%d, %d runs, JPEG %ld bytes\n", W, H, iRuns, lSize);
    // The targets are only printed for the reader; a slower result does not change the exit code.
    std::printf("  capture + encode: mean %.1f ms, median %.1f ms, best %.1f ms (target < 40 ms)\n", Mean(vWhole),
                Median(vWhole), *std::min_element(vWhole.begin(), vWhole.end()));
    std::printf("  first screen read (connection and shared memory set up): %.1f ms\n", dFirstMs);
    std::printf("  screen read: median %.1f ms; JPEG encode: median %.1f ms\n", Median(vRead), Median(vEncode));
    std::printf("  CPU per capture + encode: this process %.1f ms, X server %.1f ms (means)\n", Mean(vClientCpu),
                Mean(vServerCpu));
    std::printf("  whole-root read: median %.1f ms (target <= 5 ms)\n", Median(vRead));

    std::vector<double> vRectangles, vExclusion;
    if (!RectangleRuns(W, H, iRuns, vRectangles))
        return 1;
    std::printf("  100 scattered 64 x 64 rectangles: median %.2f ms, best %.2f ms (target <= 5 ms)\n",
                MedianOf(vRectangles), *std::min_element(vRectangles.begin(), vRectangles.end()));
    // Runs last, on a server of its own, while the first one is still up. A failure here returns 1
    // after the earlier figures have been printed.
    if (!ExclusionRuns(W, H, iRuns, vExclusion))
        return 1;
    std::printf("  %dx%d without 3 of 20 windows (Composite): median %.1f ms, best %.1f ms (target <= 40 ms)\n", W, H,
                MedianOf(vExclusion), *std::min_element(vExclusion.begin(), vExclusion.end()));
    std::printf("  load average: %s\n", LoadAverage().c_str());
    return 0;
}
