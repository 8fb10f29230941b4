/*
 * Checks a periodic timer that calls OnTimer on a callback object from its own thread. The
 * interval and callback are set before Start, or the callback later under the timer's lock, and
 * destroying the timer ends the ticks. Three callback classes count, block or stall, so that the
 * tests can watch deletion in the middle of a callback and ticks that come late.
 */
#include "support/MyTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Waits (bounded) until bCondition holds.
template <typename F>
bool WaitFor(F bCondition, std::chrono::milliseconds uLimit = 10s) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    auto uEnd = std::chrono::steady_clock::now() + uLimit;
    while (!bCondition()) {
        if (std::chrono::steady_clock::now() > uEnd)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class CountingCallBack : public MyTimerCallBack {
public:
    void OnTimer() override { ++m_iTicks; }
    std::atomic<int> m_iTicks {0};
};

// Holds the first tick until released, so that the timer can be deleted mid-callback.
class BlockingCallBack : public MyTimerCallBack {
public:
    void OnTimer() override {
        // Only the first tick is held; a later one merely counts, so the final comparison can
        // detect it.
        int iTick = ++m_iTicks;
        if (iTick == 1) {
            m_bInside = true;
            while (!m_bRelease.load())
                std::this_thread::sleep_for(1ms);
            m_bLeft = true;
        }
    }
    std::atomic<int> m_iTicks {0};
    std::atomic<bool> m_bInside {false};
    std::atomic<bool> m_bRelease {false};
    std::atomic<bool> m_bLeft {false};
};

class StallingCallBack : public MyTimerCallBack {
public:
    void OnTimer() override {
        // The stall comes at the second tick, when the timer's schedule is already running.
        if (++m_iTicks == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_iStallMs));
    }
    std::atomic<int> m_iTicks {0};
    int m_iStallMs = 0;
};
}  // namespace

TEST(MyTimer, NullCallBackTicksWithoutCallingAndLaterCallBackIsCalled) {
    MyTimer oTimer;
    oTimer.m_iInterval = 5;
    oTimer.Start();
    ASSERT_TRUE(oTimer.IsStarted());
    std::this_thread::sleep_for(30ms);  // several ticks with nothing to call
    CountingCallBack oCallBack;
    {
        // The timer's thread is already ticking and may read the pointer at this moment, so it is
        // changed under the timer's own lock.
        std::lock_guard<CriticalSection> uGuard(oTimer.m_uLock);
        oTimer.m_oCallBack = &oCallBack;
    }
    EXPECT_TRUE(WaitFor([&] { return oCallBack.m_iTicks.load() >= 3; }));
}

TEST(MyTimer, DeletingMidCallBackWaitsForItAndStopsFurtherTicks) {
    BlockingCallBack oCallBack;
    auto* pTimer = new MyTimer;
    pTimer->m_iInterval = 2;
    pTimer->m_oCallBack = &oCallBack;
    pTimer->Start();
    ASSERT_TRUE(WaitFor([&] { return oCallBack.m_bInside.load(); }));

    std::atomic<bool> bDeleted {false};
    std::thread uDeleter([&] {
        delete pTimer;
        bDeleted = true;
    });
    // Gives the deleting thread time to reach the destructor, which must stay blocked until the
    // callback is released.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(bDeleted.load()) << "the destructor went on while a callback was running";
    oCallBack.m_bRelease = true;
    uDeleter.join();
    EXPECT_TRUE(oCallBack.m_bLeft.load());
    int iTicks = oCallBack.m_iTicks.load();
    // Ten periods of 2 ms, long enough for a tick that was still to come to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(iTicks, oCallBack.m_iTicks.load()) << "a tick came after the timer was deleted";
}

TEST(MyTimer, LongPeriodTimerIsDeletedPromptly) {
    // The default period is a second; deleting must not wait for the next tick.
    auto uStart = std::chrono::steady_clock::now();
    {
        MyTimer oTimer;
        oTimer.m_iInterval = 60000;
        oTimer.Start();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - uStart, 30s);
}

TEST(MyTimer, LateTickSkipsAheadInsteadOfBursting) {
    StallingCallBack oCallBack;
    oCallBack.m_iStallMs = 60;
    MyTimer oTimer;
    oTimer.m_iInterval = 10;
    oTimer.m_oCallBack = &oCallBack;
    oTimer.Start();
    // The stall happens in tick 2, so by tick 4 the timer has dealt with the slots missed
    // meanwhile.
    ASSERT_TRUE(WaitFor([&] { return oCallBack.m_iTicks.load() >= 4; }));
    // A 60 ms stall covers at least five 10 ms slots; they are counted as skipped, not fired.
    EXPECT_GE(oTimer.m_uSkippedTicks.load(), 5u);
}

TEST(MyTimer, NonPositiveIntervalStartsNothing) {
    for (int iInterval : {0, -10}) {
        MyTimer oTimer;
        oTimer.m_iInterval = iInterval;
        oTimer.Start();
        EXPECT_FALSE(oTimer.IsStarted()) << iInterval;
    }
}
