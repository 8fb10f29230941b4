// One application-sharing tracking pass (CScreenShareEngine::OnTimerGeneralWindow) on a
// private 1920 x 1080 Xvfb server without a window manager, over 50 top-level windows: the
// shared application (a document, two dialogs, a menu, a second document), and 45 windows of
// another program, a third of them over the board. The capture waits on each pass it asks for,
// so the target is <= 5 ms. Prints the median and the 90th percentile of wall milliseconds,
// the CPU milliseconds of this process per pass, and the machine's load. Run a Release build.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/XvfbServer.h"
#include "platform/ProcessTree.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/CScreenShareEngine.h"
#include "sharing/appsharing/ScreenShareEngineSink.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr int WINDOWS = 50;
constexpr int PASSES = 200;
constexpr double TARGET_MS = 5.0;

class QuietSink : public ScreenShareEngineSink {
public:
    void ChangeSharingWindow(intptr_t, bool) override {}
    void NotifyMeetingStatus(bool, bool) override {}
    void SharedTitle(const std::string&) override {}
};

Window AddWindow(Display* p, int x, int y, int w, int h, const char* sClass, long iPid, Window uFor,
                 const char* sType) {
    XSetWindowAttributes a{};
    a.background_pixel = 0x808080;
    const Window u = XCreateWindow(p, DefaultRootWindow(p), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWBackPixel, &a);
    XClassHint uHint{const_cast<char*>("bench"), const_cast<char*>(sClass)};
    XSetClassHint(p, u, &uHint);
    XChangeProperty(p, u, XInternAtom(p, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&iPid), 1);
    if (uFor)
        XSetTransientForHint(p, u, uFor);
    if (sType) {
        const long uType = long(XInternAtom(p, sType, False));
        XChangeProperty(p, u, XInternAtom(p, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&uType), 1);
    }
    XMapWindow(p, u);
    return u;
}

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

using BenchFigures::LoadAverage;

}  // namespace

int main() {
    XvfbServer uServer;
    if (!uServer.Start(WIDTH, HEIGHT)) {
        std::fprintf(stderr, "Xvfb cannot be started\n");
        return 1;
    }
    ::setenv("DISPLAY", uServer.Display().c_str(), 1);
    Display* p = XOpenDisplay(uServer.Display().c_str());
    if (!p)
        return 1;
    const long iMe = ::getpid(), iOther = ::getppid();
    const Window uDoc = AddWindow(p, 300, 200, 1000, 700, "Writer", iMe, 0, nullptr);
    const std::vector<Window> vOwned{
        AddWindow(p, 400, 300, 300, 200, "Writer", iMe, uDoc, "_NET_WM_WINDOW_TYPE_DIALOG"),
        AddWindow(p, 500, 350, 300, 200, "Writer", iMe, uDoc, "_NET_WM_WINDOW_TYPE_DIALOG"),
        AddWindow(p, 1200, 600, 150, 300, "Writer", iMe, uDoc, "_NET_WM_WINDOW_TYPE_POPUP_MENU")};
    AddWindow(p, 50, 50, 600, 400, "Writer", iMe, 0, nullptr);
    int iMade = 5;
    std::vector<Window> vOver;
    for (int i = 0; iMade < WINDOWS; ++i, ++iMade) {
        // Every third window lies over the application; the rest are spread over the screen.
        const bool bOver = i % 3 == 0;
        const int x = bOver ? 320 + (i * 37) % 900 : (i * 151) % (WIDTH - 200);
        const int y = bOver ? 220 + (i * 53) % 600 : (i * 97) % (HEIGHT - 150);
        const Window u = AddWindow(p, x, y, 200, 150, "Other", iOther, 0, nullptr);
        if (bOver)
            vOver.push_back(u);
    }
    XSync(p, False);

    QuietSink uSink;
    SharedApplicationState oShared;
    CScreenShareEngine oEngine(&uSink, oShared);
    std::string sError;
    if (!oEngine.Start(sError) || !oEngine.SelectApplication(uDoc, false)) {
        std::fprintf(stderr, "the engine cannot start: %s\n", sError.c_str());
        return 1;
    }
    // The selection raised the document alone: its dialogs and menu join it, and the covering
    // windows come over them all (with another program between them, the pass would stack
    // the application together on top, and nothing would be covered).
    for (Window u : vOwned)
        XRaiseWindow(p, u);
    for (Window u : vOver)
        XRaiseWindow(p, u);
    XSync(p, False);
    std::vector<double> vMs;
    const double fCpu0 = ProcessCpuMs();
    for (int i = 0; i < PASSES + 5; ++i) {
        bool bNewlyBlocked = false;
        oShared.TakeCovered(bNewlyBlocked);
        const auto t0 = Clock::now();
        oEngine.OnTimerGeneralWindow(1000);
        const auto t1 = Clock::now();
        if (i >= 5)
            vMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const double fCpuPerPass = (ProcessCpuMs() - fCpu0) / double(PASSES + 5);
    const int iCovered = oShared.Covered().GetRectCount();
    std::sort(vMs.begin(), vMs.end());
    const double fMedian = vMs[vMs.size() / 2], f90 = vMs[vMs.size() * 9 / 10];
    std::printf("tracking pass over %d windows (%zu shared, %d covered rectangles): median %.3f ms, p90 %.3f ms, "
                "cpu %.3f ms/pass; target <= %.1f ms: %s\n",
                WINDOWS, oEngine.SharedWindows().size(), iCovered, fMedian, f90, fCpuPerPass, TARGET_MS,
                fMedian <= TARGET_MS ? "met" : "MISSED");
    // The parts a pass is made of, alone: listing the windows, reading the processes.
    WindowTable oTable;
    std::vector<double> vList, vProcesses;
    if (oTable.Open(nullptr, sError)) {
        for (int i = 0; i < PASSES; ++i) {
            std::vector<WindowTable::Entry> v;
            const auto t0 = Clock::now();
            oTable.List(v, sError);
            const auto t1 = Clock::now();
            ProcessTree::ParentOf(int(iOther));
            const auto t2 = Clock::now();
            vList.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            vProcesses.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        std::sort(vList.begin(), vList.end());
        std::sort(vProcesses.begin(), vProcesses.end());
        std::printf("of which: listing the windows %.3f ms, asking for one process's parent %.3f ms (medians)\n",
                    vList[vList.size() / 2], vProcesses[vProcesses.size() / 2]);
    }
    std::printf("load: %s\n", LoadAverage().c_str());
    XCloseDisplay(p);
    return 0;
}
