// The viewer window's paint of a whole 1920 x 1080 update on a private Xvfb server: 1:1
// (target <= 5 ms) and box-scaled to 1280 x 720 (fit to a 1280-wide screen, target <= 15 ms).
// Each round posts an update that covers the whole screen and waits until the window thread
// has composed the picture and handed it to the server (through MIT-SHM where the server has
// it). Prints the median and the 90th percentile of 60 rounds. Run a Release build.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/XvfbServer.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/window/MyViewerWindow.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"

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

bool Run(const char* sName, int iServerWidth, int iServerHeight, int iZoomMode, double dTargetMs) {
    XvfbServer oServer;
    if (!oServer.Start(iServerWidth, iServerHeight)) {
        std::printf("%s: Xvfb did not start\n", sName);
        return false;
    }
    ::setenv("DISPLAY", oServer.Display().c_str(), 1);
    ViewerScreenBuffers oBuffers;
    oBuffers.Init(1920, 1080);
    ScreenBuffer& b = oBuffers.Buffer(oBuffers.Front());
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            uint8_t* p = b.m_pBits + size_t(y) * b.m_hBytesPerLine + size_t(x) * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 0xFF;
        }
    MyViewerWindow oWindow;
    ViewerWindowSink::Setup uSetup;
    uSetup.iScreenWidth = uSetup.iViewportWidth = 1920;
    uSetup.iScreenHeight = uSetup.iViewportHeight = 1080;
    uSetup.pBuffers = &oBuffers;
    if (!oWindow.Create(uSetup)) {
        std::printf("%s: no window\n", sName);
        return false;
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

}  // namespace

int main() {
    if (XvfbServer::Program().empty()) {
        std::printf("Xvfb is not installed\n");
        return 1;
    }
    bool bOk = Run("1:1 paint of a 1080p update", 1920, 1200, ViewerWindowGeometry::ZOOM_100, 5.0);
    // Fit up to 100 % on a 1280-wide screen: 1920 x 1080 becomes 1280 x 720.
    bOk = Run("1080p scaled to 720p", 1280, 800, ViewerWindowGeometry::ZOOM_FIT_UP_TO_100, 15.0) && bOk;
    return bOk ? 0 : 1;
}
