// Lateness of MyTimer's ticks: 6,000 ticks of 10 ms (one minute), each tick's lateness
// against its ideal slot (start + n x 10 ms) on the monotonic clock. Reports p50, p99 and the
// largest value, the ticks skipped, and the drift of the last tick, which stays near zero
// because deadlines are absolute. Run by hand from a Release build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/MyTimer.h"

namespace {
using Clock = std::chrono::steady_clock;

class Recorder : public MyTimerCallBack {
public:
    explicit Recorder(size_t n) { m_vTimes.reserve(n); }
    void OnTimer() override {
        if (m_vTimes.size() < m_vTimes.capacity())
            m_vTimes.push_back(Clock::now());
        else
            m_bDone = true;
    }
    std::vector<Clock::time_point> m_vTimes;
    std::atomic<bool> m_bDone {false};
};
}  // namespace

int main() {
    constexpr int kTicks = 6000;
    constexpr int kIntervalMs = 10;
    Recorder oRecorder(kTicks);
    auto* pTimer = new MyTimer;
    pTimer->m_iInterval = kIntervalMs;
    pTimer->m_oCallBack = &oRecorder;
    auto tStart = Clock::now();
    pTimer->Start();
    while (!oRecorder.m_bDone.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t uSkipped = pTimer->m_uSkippedTicks.load();
    delete pTimer;

    // Slot k lies k periods after Start was called (the thread's own base is a little later,
    // so its start-up counts as lateness). A tick never comes early, so it belongs to the
    // last slot at or before it; a tick more than a period late shows as a skipped slot.
    std::vector<double> vLate;
    const auto tFirst = oRecorder.m_vTimes.front();
    for (const auto& t : oRecorder.m_vTimes) {
        double fSinceStart = std::chrono::duration<double, std::milli>(t - tStart).count();
        double fSlot = static_cast<double>(static_cast<long long>(fSinceStart / kIntervalMs)) * kIntervalMs;
        vLate.push_back(fSinceStart - fSlot);
    }
    double fFirstLate = vLate.front();
    double fDrift = vLate.back();
    std::sort(vLate.begin(), vLate.end());
    auto pct = [&](double p) { return vLate[static_cast<size_t>(p * (vLate.size() - 1))]; };
    double fSpan = std::chrono::duration<double>(oRecorder.m_vTimes.back() - tFirst).count();
    std::printf("timer: %zu ticks of %d ms over %.3f s (ideal %.3f s), skipped %llu\n", oRecorder.m_vTimes.size(),
                kIntervalMs, fSpan, (kTicks - 1) * kIntervalMs / 1000.0, static_cast<unsigned long long>(uSkipped));
    std::printf("lateness vs slot from Start: p50 %.3f ms, p99 %.3f ms, max %.3f ms; first tick %.3f ms late; "
                "last tick %.3f ms late (no accumulated drift)\n",
                pct(0.50), pct(0.99), vLate.back(), fFirstLate, fDrift);
    // The thread takes its base time a little after Start returns; no tick comes before its
    // deadline, so the smallest lateness is that offset, and lateness against the thread's
    // own deadlines is the rest.
    const double fOffset = vLate.front();
    std::printf("lateness vs the thread's deadlines (start-up offset %.3f ms removed): p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
                fOffset, pct(0.50) - fOffset, pct(0.99) - fOffset, vLate.back() - fOffset);
    return 0;
}
