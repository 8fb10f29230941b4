#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(Event, AutoResetReleasesOneWaitPerSetAndManualResetStaysSet) {
    Event hAuto(false, false);
    EXPECT_FALSE(hAuto.Wait(0));
    hAuto.Set();
    hAuto.Set();  // setting a set event adds nothing
    EXPECT_TRUE(hAuto.Wait(0));
    EXPECT_FALSE(hAuto.Wait(0));

    Event hManual(true, false);
    hManual.Set();
    EXPECT_TRUE(hManual.Wait(0));
    EXPECT_TRUE(hManual.Wait(0));
    EXPECT_TRUE(hManual.IsSet());
    hManual.Reset();
    EXPECT_FALSE(hManual.Wait(0));
}

// The call-record pattern: the waiter owns the event and destroys it the moment Wait returns,
// while the setting thread may still be inside Set. Under the address sanitizer a Set that
// touched the event after that would be reported.
TEST(Event, WaiterMayDestroyTheEventAsSoonAsWaitReturns) {
    for (int i = 0; i < 500; ++i) {
        auto* pEvent = new Event(i % 2 == 1, false);
        std::thread hSetter([pEvent] { pEvent->Set(); });
        EXPECT_TRUE(pEvent->Wait(60000));
        delete pEvent;
        hSetter.join();
    }
}

TEST(Event, EverySetReachesOneOfSeveralWaiters) {
    Event hEvent(false, false);
    constexpr int kWaiters = 4, kRounds = 500;
    std::atomic<int> iReleased {0};
    std::atomic<bool> bStop {false};
    std::vector<std::thread> vWaiters;
    for (int w = 0; w < kWaiters; ++w)
        vWaiters.emplace_back([&] {
            while (!bStop.load())
                if (hEvent.Wait(50))
                    ++iReleased;
        });
    for (int i = 0; i < kRounds; ++i) {
        const int iBefore = iReleased.load();
        hEvent.Set();
        // Each Set is taken by some waiter before the next one: none is lost.
        for (int t = 0; t < 60000 && iReleased.load() == iBefore; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(iReleased.load(), iBefore + 1) << "round " << i;
    }
    bStop = true;
    for (auto& t : vWaiters)
        t.join();
}
