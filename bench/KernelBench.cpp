// The presenter kernel's per-pass costs on a private 1920 x 1080 Xvfb server with 20 windows
// over a drawn desktop: PresenterKernel::GetUpdatedScreenBuffer of 100 scattered 16 x 16
// tiles with the overlap bookkeeping of a covered shared application (target <= 5 ms), on a
// server without Composite (the screen read as it is) and on one with it (this process's own
// windows composed out); and PresenterKernel::GetCurrentResolution of a shared window
// (target <= 1 ms). Then each kernel stage of a screen pass on an idle desktop (the whole
// desktop shared, nothing drawn), beside what the whole-screen read, compare and copy cost
// that a pass narrowed to the damage leaves out. Prints the median and the 90th percentile
// in wall milliseconds and the machine's load. Run a Release build.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/XvfbServer.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/presenter/PresenterKernel.h"
#include "sharing/presenter/PresenterOwnWindows.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "support/InboundQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;

double Ms(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

using BenchFigures::LoadAverage;
using BenchFigures::Percentile;

// A desktop-like background and 20 windows; one of them is marked as this process's video
// window, which the composed picture leaves out. Returns the window to share.
Window DrawDesktop(Display* p) {
    const Window uRoot = DefaultRootWindow(p);
    GC g = XCreateGC(p, uRoot, 0, nullptr);
    XSetForeground(p, g, 0x204060);
    XFillRectangle(p, uRoot, g, 0, 0, W, H);
    XSetForeground(p, g, 0x101010);
    for (int y = 0; y < H; y += 14)
        for (int x = 0; x < W; x += 9)
            if ((x * 7 + y * 3) % 5)
                XFillRectangle(p, uRoot, g, x, y, 6, 9);
    XFreeGC(p, g);
    Window uShared = 0;
    for (int i = 0; i < 20; ++i) {
        const Window u = XCreateSimpleWindow(p, uRoot, (i * 97) % (W - 400), (i * 53) % (H - 300), 400, 300, 0, 0,
                                             0x101010ul * unsigned(i + 1));
        XMapWindow(p, u);
        if (i == 5) {
            const long iPid = ::getpid();
            XChangeProperty(p, u, XInternAtom(p, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&iPid), 1);
            const char* s = PresenterOwnWindows::VIDEO_WINDOW_CLASS;
            XChangeProperty(p, u, XInternAtom(p, WindowTable::OWN_CLASS_PROPERTY, False), XA_STRING, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(s), int(std::string(s).size()));
        }
        if (i == 12)
            uShared = u;
    }
    XSync(p, False);
    return uShared;
}

MyRegion ScatteredTiles() {
    MyRegion o;
    unsigned uSeed = 12345;
    for (int i = 0; i < 100; ++i) {
        uSeed = uSeed * 1103515245u + 12345u;
        const int x = int((uSeed >> 8) % unsigned(W - 16));
        uSeed = uSeed * 1103515245u + 12345u;
        const int y = int((uSeed >> 8) % unsigned(H - 16));
        o.Union(MyRegion(RECT{x, y, x + 16, y + 16}));
    }
    return o;
}

bool Run(const char* sName, const std::vector<std::string>& vArguments, int iRuns) {
    XvfbServer uServer;
    uServer.SetExtraArguments(vArguments);
    if (!uServer.Start(W, H)) {
        std::fprintf(stderr, "%s: Xvfb could not be started\n", sName);
        return false;
    }
    ::setenv("DISPLAY", uServer.Display().c_str(), 1);
    Display* p = XOpenDisplay(uServer.Display().c_str());
    if (!p)
        return false;
    const Window uShared = DrawDesktop(p);

    // The kernel's news for the router has nowhere to go here.
    PresenterKernel k([](int, std::string) {});
    auto pShared = std::make_shared<SharedApplicationState>();
    k.SetSharedApplication(pShared);
    std::unique_ptr<ScreenBuffer> uFull, uCurrent;
    if (!k.InitScreenBuffer(uFull, uCurrent)) {
        std::fprintf(stderr, "%s: the buffers could not be set up\n", sName);
        XCloseDisplay(p);
        return false;
    }
    const MyRegion oTiles = ScatteredTiles();
    std::vector<double> vUpdate;
    for (int i = 0; i < iRuns + 3; ++i) {
        {
            // The tracking reports a covering that comes and goes, so the freed area joins
            // every other pass.
            if (i % 2 == 0)
                pShared->AddCovered(MyRegion(RECT{600, 300, 616, 316}));
        }
        MyRegion oUpdate(oTiles);
        const auto t0 = Clock::now();
        const bool b = k.GetUpdatedScreenBuffer(oUpdate, MyRegion());
        const auto t1 = Clock::now();
        if (!b) {
            std::fprintf(stderr, "%s: the update failed\n", sName);
            XCloseDisplay(p);
            return false;
        }
        if (i >= 3)
            vUpdate.push_back(Ms(t0, t1));
    }

    k.SetSharedWindow(intptr_t(uShared));
    RECT rcViewport{};
    bool bLost = false, bChanged = false;
    std::vector<double> vResolution;
    for (int i = 0; i < iRuns + 3; ++i) {
        const auto t0 = Clock::now();
        const bool b = k.GetCurrentResolution(rcViewport, bLost, bChanged);
        const auto t1 = Clock::now();
        if (!b) {
            std::fprintf(stderr, "%s: the shared window's area could not be read\n", sName);
            XCloseDisplay(p);
            return false;
        }
        if (i >= 3)
            vResolution.push_back(Ms(t0, t1));
    }
    std::printf("%-12s GetUpdatedScreenBuffer, 100 tiles of 16 x 16: median %.3f ms, p90 %.3f ms (target <= 5)\n",
                sName, Percentile(vUpdate, 0.5), Percentile(vUpdate, 0.9));
    std::printf("%-12s GetCurrentResolution of a shared window:    median %.3f ms, p90 %.3f ms (target <= 1)\n",
                sName, Percentile(vResolution, 0.5), Percentile(vResolution, 0.9));

    k.SetSharedWindow(0);
    // Nothing covers anything on the idle desktop.
    k.SetSharedApplication(nullptr);
    const RECT rcFull{0, 0, W, H};
    RECT rcDesktop{};
    MyRegion oNone;
    struct Stage {
        const char* sName;
        std::function<bool()> fRun;
    };
    const Stage aStages[] = {
        {"CheckDisplayChange", [&] { return k.CheckDisplayChange(uFull.get(), bChanged); }},
        {"GetFullResolution", [&] { RECT r; return k.GetFullResolution(r); }},
        {"GetCurrentResolution, desktop", [&] { return k.GetCurrentResolution(rcDesktop, bLost, bChanged); }},
        {"CollectOwnWindowRegion", [&] { MyRegion o; return k.CollectOwnWindowRegion(o); }},
        {"DetectLayeredWindows", [&] { return k.DetectLayeredWindows(); }},
        // The five above as a pass asks them: the monitors and windows are read once.
        {"the five above in one pass",
         [&] {
             k.BeginPass();
             RECT r;
             MyRegion o;
             const bool b = k.CheckDisplayChange(uFull.get(), bChanged) && k.GetFullResolution(r) &&
                            k.GetCurrentResolution(rcDesktop, bLost, bChanged) && k.CollectOwnWindowRegion(o) &&
                            k.DetectLayeredWindows();
             k.EndPass();
             return b;
         }},
        {"GetCursorShape", [&] { std::unique_ptr<CursorShape> u; return k.GetCursorShape(u, bChanged); }},
        // The first run reads everything (the report is new); the warm-up takes it.
        {"narrowed read, idle",
         [&] {
             MyRegion o;
             const bool bIdle = k.NarrowToDamage(rcFull, PresenterProcessor::TILE_SIZE, o) && !o.GetRectCount();
             return k.GetUpdatedScreenBuffer(o, oNone) && bIdle;
         }},
        {"(whole) GetUpdatedScreenBuffer", [&] { MyRegion o(rcFull); return k.GetUpdatedScreenBuffer(o, oNone); }},
        {"(whole) compare", [&] { return !PresenterProcessor::FindChangedTiles(*uFull, *uCurrent, MyRegion(rcFull)).GetRectCount(); }},
        {"(whole) UpdateFullBuffer", [&] { k.UpdateFullBuffer(); return true; }},
    };
    for (const Stage& u : aStages) {
        std::vector<double> v;
        for (int i = 0; i < iRuns + 3; ++i) {
            const auto t0 = Clock::now();
            const bool b = u.fRun();
            const auto t1 = Clock::now();
            if (i < 3)
                continue;
            if (!b)
                std::fprintf(stderr, "%s: %s did not answer as an idle desktop should\n", sName, u.sName);
            v.push_back(Ms(t0, t1));
        }
        std::printf("%-12s idle pass, %-31s median %.3f ms, p90 %.3f ms\n", sName, u.sName, Percentile(v, 0.5),
                    Percentile(v, 0.9));
    }
    XCloseDisplay(p);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int iRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (XvfbServer::Program().empty()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    std::printf("KernelBench: %d runs each, 1920 x 1080, load %s\n", iRuns, LoadAverage().c_str());
    const bool bPlain = Run("plain", {"-extension", "Composite"}, iRuns);
    const bool bComposed = Run("composed", {"+extension", "Composite"}, iRuns);
    return bPlain && bComposed ? 0 : 1;
}
