// The viewer window's paint of a whole 1920 x 1080 update on a private Xvfb server: 1:1
// (target <= 5 ms) and box-scaled to 1280 x 720 (fit to a 1280-wide screen, target <= 15 ms).
// Each round posts an update that covers the whole screen and waits until the window thread
// has composed the picture and handed it to the server (through MIT-SHM where the server has
// it). Prints the median and the 90th percentile of 60 rounds. Then a 1080p still of WebP
// tiles applied by the window while another thread takes the paint lock over and over, as
// the viewer kernel does to swap its buffers after each screen-video frame: how long the
// still takes and how long one swap waits for the lock (median and worst of all rounds).
// Run a Release build on two cores, one for the window thread and one for the swaps
// (taskset -c 2,3).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/XvfbServer.h"
#include "media/codecs/CodecInterface.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "tools/TestPattern.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(MyViewerWindow& o, int iPaints) {
    const auto tEnd = Clock::now() + std::chrono::seconds(10);
    while (o.Paints() < iPaints) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A screen-wide update: the window repaints all of it.
void PostWholeUpdate(MyViewerWindow& o) {
    ViewerWindowMessage u;
    u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
    u.oItems = std::make_unique<ScreenUpdateList>();
    auto p = std::make_unique<ScreenUpdateItem>();
    p->m_iType = ScreenUpdateItem::SCREEN_VIDEO;
    p->m_hWidth = 1920;
    p->m_hHeight = 1080;
    u.oItems->push_back(std::move(p));
    o.Post(std::move(u));
}

// A 1080p viewer window (its buffers, its thread) on a private Xvfb server.
struct BenchWindow {
    XvfbServer oServer;
    ViewerScreenBuffers oBuffers;
    MyViewerWindow oWindow;

    bool Open(const char* sName, int iServerWidth, int iServerHeight) {
        if (!oServer.Start(iServerWidth, iServerHeight)) {
            std::printf("%s: Xvfb did not start\n", sName);
            return false;
        }
        ::setenv("DISPLAY", oServer.Display().c_str(), 1);
        oBuffers.Init(1920, 1080);
        ViewerWindowSink::Setup uSetup;
        uSetup.iScreenWidth = uSetup.iViewportWidth = 1920;
        uSetup.iScreenHeight = uSetup.iViewportHeight = 1080;
        uSetup.pBuffers = &oBuffers;
        if (!oWindow.Create(uSetup)) {
            std::printf("%s: no window\n", sName);
            return false;
        }
        return true;
    }
};

bool Run(const char* sName, int iServerWidth, int iServerHeight, int iZoomMode, double dTargetMs) {
    BenchWindow o;
    if (!o.Open(sName, iServerWidth, iServerHeight))
        return false;
    MyViewerWindow& oWindow = o.oWindow;
    ScreenBuffer& b = o.oBuffers.Buffer(o.oBuffers.Front());
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            uint8_t* p = b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 0xFF;
        }
    ViewerWindowMessage uScale;
    uScale.iMessage = ViewerWindowMessage::WM_VIEWER_SET_SCALE;
    uScale.wParam = iZoomMode;
    oWindow.Post(std::move(uScale));
    PostWholeUpdate(oWindow);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> vMs;
    for (int i = 0; i < 60; ++i) {
        const int iPaints = oWindow.Paints();
        const auto t0 = Clock::now();
        PostWholeUpdate(oWindow);
        if (!WaitFor(oWindow, iPaints + 1)) {
            std::printf("%s: no paint\n", sName);
            return false;
        }
        vMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(vMs.begin(), vMs.end());
    const double dMedian = vMs[vMs.size() / 2], d90 = vMs[vMs.size() * 9 / 10];
    std::printf("%-34s shm=%s median %.2f ms, p90 %.2f ms (target <= %.0f ms): %s\n", sName,
                oWindow.UsesSharedMemory() ? "yes" : "no", dMedian, d90, dTargetMs,
                dMedian <= dTargetMs ? "met" : "MISSED");
    oWindow.MyRemoveWindow();
    return dMedian <= dTargetMs;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The tiles of a 1080p slide, 256 pixels square, as WebP.
std::vector<std::unique_ptr<ScreenUpdateItem>> StillTiles() {
    constexpr int W = 1920, H = 1080, TILE = 256;
    TestPattern::Picture vSlide = TestPattern::Slide(W, H, 3);
    ScreenBuffer uScreen;
    uScreen.m_hWidth = W;
    uScreen.m_hHeight = H;
    uScreen.m_hBytesPerLine = W * 4;
    uScreen.m_pBits = vSlide.data();
    std::vector<std::unique_ptr<ScreenUpdateItem>> v;
    for (int y = 0; y < H; y += TILE)
        for (int x = 0; x < W; x += TILE) {
            CodecRect r{x, y, std::min(x + TILE, W), std::min(y + TILE, H)};
            v.emplace_back(CodecInterface::WebPEncoding(&r, &uScreen, 80, 0, 0, true));
        }
    return v;
}

bool SwapWait() {
    BenchWindow o;
    if (!o.Open("swap wait", 1920, 1200))
        return false;
    MyViewerWindow& oWindow = o.oWindow;
    ViewerScreenBuffers& oBuffers = o.oBuffers;
    const auto vTiles = StillTiles();
    std::vector<double> vStill, vWait;
    for (int iRound = 0; iRound < 20; ++iRound) {
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE;
        u.oItems = std::make_unique<ScreenUpdateList>();
        for (const auto& p : vTiles) {
            auto c = std::make_unique<ScreenUpdateItem>();
            c->m_hX = p->m_hX;
            c->m_hY = p->m_hY;
            c->m_hWidth = p->m_hWidth;
            c->m_hHeight = p->m_hHeight;
            c->m_iType = p->m_iType;
            c->m_lLength = p->m_lLength;
            c->m_sData = new uint8_t[size_t(p->m_lLength)];
            std::copy(p->m_sData, p->m_sData + p->m_lLength, c->m_sData);
            u.oItems->push_back(std::move(c));
        }
        const int iHandled = oWindow.HandledMessages();
        const auto t0 = Clock::now();
        oWindow.Post(std::move(u));
        // The kernel's side: a swap every millisecond until the still is in.
        while (oWindow.HandledMessages() <= iHandled) {
            const auto tAsk = Clock::now();
            {
                std::lock_guard<std::mutex> g(oWindow.PaintLock());
                oBuffers.SwapIfFrontPainted();
                oBuffers.SetFrontPainted();
            }
            vWait.push_back(Ms(Clock::now() - tAsk));
            if (Clock::now() - t0 > std::chrono::seconds(10)) {
                std::printf("swap wait: the still was not applied\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        vStill.push_back(Ms(Clock::now() - t0));
    }
    std::sort(vStill.begin(), vStill.end());
    std::sort(vWait.begin(), vWait.end());
    std::printf("1080p WebP still (%zu tiles) while the kernel swaps: still median %.1f ms; swap wait median %.3f ms, "
                "worst %.1f ms over %zu swaps\n",
                vTiles.size(), vStill[vStill.size() / 2], vWait[vWait.size() / 2], vWait.back(), vWait.size());
    oWindow.MyRemoveWindow();
    return true;
}

}  // namespace

int main() {
    if (XvfbServer::Program().empty()) {
        std::printf("Xvfb is not installed\n");
        return 1;
    }
    bool bOk = Run("1:1 paint of a 1080p update", 1920, 1200, ViewerWindowGeometry::ZOOM_100, 5.0);
    // Fit up to 100 % on a 1280-wide screen: 1920 x 1080 becomes 1280 x 720.
    bOk = Run("1080p scaled to 720p", 1280, 800, ViewerWindowGeometry::ZOOM_FIT_UP_TO_100, 15.0) && bOk;
    bOk = SwapWait() && bOk;
    return bOk ? 0 : 1;
}
