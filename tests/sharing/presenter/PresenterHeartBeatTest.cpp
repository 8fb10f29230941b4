// The heart-beat ticks at the interval its presenter sets, read before each wait; a second
// start keeps its one thread, and a stop ends even a long wait at once and joins.
#include "sharing/presenter/PresenterHeartBeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>


namespace {

bool WaitFor(const std::function<bool()>& f, int iSeconds = 20) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(PresenterHeartBeatTest, TicksAtTheIntervalAndCountsEachTick) {
    std::atomic<int> iTicks{0};
    PresenterHeartBeat o([&] { ++iTicks; });
    o.SetInterval(5);
    const int64_t lBefore = PresenterHeartBeat::m_lHeartBeatTicks.load();
    ASSERT_TRUE(o.Start());
    const uint64_t iThread = o.GetThreadId();
    ASSERT_TRUE(o.Start()) << "a running heart-beat stays as it is";
    EXPECT_EQ(o.GetThreadId(), iThread);
    ASSERT_TRUE(WaitFor([&] { return iTicks.load() >= 5; }));
    o.Stop();
    EXPECT_FALSE(o.IsTicking());
    const int iAtStop = iTicks.load();
    EXPECT_EQ(PresenterHeartBeat::m_lHeartBeatTicks.load() - lBefore, iAtStop) << "the process-wide count follows";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(iTicks.load(), iAtStop) << "no tick after the stop";
    o.Stop();

    ASSERT_TRUE(o.Start()) << "a stopped heart-beat starts again";
    ASSERT_TRUE(WaitFor([&] { return iTicks.load() >= iAtStop + 3; }));
}

TEST(PresenterHeartBeatTest, AStopEndsALongWaitAtOnceWithoutATick) {
    // Rows: the interval in force when the heart-beat starts.
    for (int iInterval : {60'000, 0, -5}) {
        SCOPED_TRACE(iInterval);
        std::atomic<int> iTicks{0};
        PresenterHeartBeat o([&] { ++iTicks; });
        o.SetInterval(iInterval);
        ASSERT_TRUE(o.Start());
        if (iInterval > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            EXPECT_TRUE(WaitFor([&] { return iTicks.load() > 0; })) << "a non-positive interval ticks at the default";
        }
        const auto uBefore = std::chrono::steady_clock::now();
        o.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - uBefore, std::chrono::seconds(5));
        if (iInterval > 0) {
            EXPECT_EQ(iTicks.load(), 0);
        }
    }
}

TEST(PresenterHeartBeatTest, ANewIntervalTakesEffectAtTheNextWait) {
    std::atomic<int> iTicks{0};
    PresenterHeartBeat o([&] { ++iTicks; });
    o.SetInterval(5);
    ASSERT_TRUE(o.Start());
    ASSERT_TRUE(WaitFor([&] { return iTicks.load() >= 2; }));
    o.SetInterval(60'000);
    // At most the wait already begun ends with a tick; then the long wait holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int iSettled = iTicks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(iTicks.load(), iSettled);
    o.Stop();
}

}  // namespace
