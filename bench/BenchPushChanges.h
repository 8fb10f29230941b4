#pragma once

// The changes the push benchmarks time and the line they print them in. Each change is a
// 64 x 64 rectangle drawn on the presenter's screen after a random pause (100 to 300 ms, so
// that changes fall anywhere between ticks and pushes) and timed until the benchmark's viewer
// has it; the figures are percentiles over every change, so a loaded machine (run a build
// beside it) moves them without hiding a mode's own delay. Header-only.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/BenchScreen.h"

namespace BenchPushChanges {

using Clock = std::chrono::steady_clock;
constexpr int SIDE = 64;
// A change not had within this long counts as lost.
constexpr int LOST_AFTER_MS = 5000;

struct Change {
    int iIndex = 0;
    int x = 0, y = 0;  // the rectangle's top left corner
};

struct Figures {
    std::vector<double> vMs;  // from drawn to had, for each change had
    int iLost = 0;
};

// A colour of its own for change i.
inline unsigned long Colour(int i) {
    return 0x808080 + (unsigned(i) * 2654435761u & 0x7F7F7F);
}

// Until fCount() stays the same for 300 ms (at most 10 s): what keeps coming while nothing
// changes is counted with the changes, not left over from the start.
template <class Count>
void WaitUntilQuiet(Count fCount) {
    const auto tBy = Clock::now() + std::chrono::seconds(10);
    for (auto iLast = fCount() + 1; iLast != fCount() && Clock::now() < tBy;) {
        iLast = fCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// iChanges changes on uScreen (iWidth x iHeight). fPause(tUntil) waits until then, doing what
// the viewer needs meanwhile; fDraw(change) notes what the viewer had so far and draws the
// rectangle; fHad(change, tHad) waits for the viewer to have it (at most LOST_AFTER_MS) and
// gives the time it was had, false when it was not.
template <class Pause, class Draw, class Had>
Figures Run(int iChanges, BenchScreen& uScreen, int iWidth, int iHeight, std::mt19937& uRandom, Pause fPause,
            Draw fDraw, Had fHad) {
    Figures u;
    for (int i = 0; i < iChanges; ++i) {
        fPause(Clock::now() + std::chrono::microseconds(std::uniform_int_distribution<int>(100000, 300000)(uRandom)));
        Change c;
        c.iIndex = i;
        c.x = std::uniform_int_distribution<int>(0, iWidth - SIDE)(uRandom);
        c.y = std::uniform_int_distribution<int>(0, iHeight - SIDE)(uRandom);
        fDraw(c);
        XSync(uScreen.Get(), False);
        const auto tChange = Clock::now();
        Clock::time_point tHad;
        if (!fHad(c, tHad)) {
            ++u.iLost;
            continue;
        }
        u.vMs.push_back(std::chrono::duration<double, std::milli>(tHad - tChange).count());
    }
    return u;
}

// One mode's line: the percentiles, what was lost, sPerChange (what each change cost) and the
// load.
inline void Print(const char* sMode, const Figures& u, const std::string& sPerChange) {
    using BenchFigures::Percentile;
    std::printf("  %-7s mode: change to viewer p50 %6.1f ms, p95 %6.1f ms, max %6.1f ms over %zu changes, %d lost; "
                "%s (load %s)\n",
                sMode, Percentile(u.vMs, 0.5), Percentile(u.vMs, 0.95), Percentile(u.vMs, 1.0), u.vMs.size(), u.iLost,
                sPerChange.c_str(), BenchFigures::LoadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace BenchPushChanges
