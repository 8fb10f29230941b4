#include "support/MyTimer.h"

#include <cerrno>
#include <ctime>

#include "support/MyLog.h"

namespace {
constexpr int64_t NANOS_PER_SECOND = 1000000000;
// The longest single sleep, so that a stopping timer is noticed within this time even when
// its period is long (the default period is a whole second).
constexpr int64_t MAX_SLEEP_NANOS = 50 * 1000000LL;

int64_t ToNanos(const timespec& uTime) {
    return static_cast<int64_t>(uTime.tv_sec) * NANOS_PER_SECOND + uTime.tv_nsec;
}

timespec FromNanos(int64_t iNanos) {
    timespec uTime {};
    uTime.tv_sec = static_cast<time_t>(iNanos / NANOS_PER_SECOND);
    uTime.tv_nsec = static_cast<long>(iNanos % NANOS_PER_SECOND);
    return uTime;
}

int64_t MonotonicNow() {
    timespec uNow {};
    clock_gettime(CLOCK_MONOTONIC, &uNow);
    return ToNanos(uNow);
}
}  // namespace

MyTimer::MyTimer() : m_hEvent(false, false) {}

MyTimer::~MyTimer() {
    {
        // A callback in progress holds the lock, so this waits for it; none starts after.
        std::lock_guard<CriticalSection> uGuard(m_uLock);
        m_oCallBack = nullptr;
    }
    m_bStop = true;
    if (IsStarted()) {
        m_hFinishedEvent.Wait();
        Join();
    }
}

void MyTimer::Start() {
    if (m_iInterval <= 0) {
        LOG_WRITE("MyTimer::Start()", 0, "invalid interval %d, no ticks", m_iInterval);
        return;
    }
    if (!StartThreadAndWait())
        LOG_WRITE("MyTimer::Start()", 0, "timer thread could not be started.");
}

void MyTimer::Tick() {
    std::lock_guard<CriticalSection> uGuard(m_uLock);
    if (m_oCallBack)
        m_oCallBack->OnTimer();
}

void MyTimer::Run() {
    const int64_t iPeriod = static_cast<int64_t>(m_iInterval) * 1000000LL;
    int64_t iDeadline = MonotonicNow() + iPeriod;
    while (!m_bStop.load()) {
        // Sleep to the deadline in bounded steps; each step is an absolute sleep, so an
        // interrupted or split sleep does not add up to drift.
        for (;;) {
            if (m_bStop.load())
                return;
            int64_t iNow = MonotonicNow();
            if (iNow >= iDeadline)
                break;
            int64_t iWake = iDeadline - iNow > MAX_SLEEP_NANOS ? iNow + MAX_SLEEP_NANOS : iDeadline;
            timespec uWake = FromNanos(iWake);
            int iResult = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &uWake, nullptr);
            if (iResult != 0 && iResult != EINTR) {
                LOG_WRITE("MyTimer::Run()", 0, "clock_nanosleep failed, error code: %d", iResult);
                return;
            }
        }
        if (m_bStop.load())
            return;
        Tick();
        iDeadline += iPeriod;
        int64_t iNow = MonotonicNow();
        if (iNow >= iDeadline) {
            // The slot has passed already (a slow callback or a stalled machine): skip to the
            // next slot still ahead instead of firing a burst of catch-up ticks.
            int64_t iMissed = (iNow - iDeadline) / iPeriod + 1;
            m_uSkippedTicks += static_cast<uint64_t>(iMissed);
            iDeadline += iMissed * iPeriod;
        }
    }
}
