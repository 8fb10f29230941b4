/*
 * Runs small subclasses of a thread base class through its life cycle: StartThreadAndWait, the
 * overridden Run on the new thread, WaitForFinished and then Join. One subclass only counts its
 * runs, while the other consumes a queue until its exit flag is set. Counters and flags are atomic
 * because the test reads them while the thread is running.
 */
#include "support/MyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "LogFixture.h"
#include "support/InboundQueue.h"

namespace {
class CountingThread : public MyThread {
public:
    std::atomic<int> m_iRuns {0};

protected:
    void Run() override {
        ++m_iRuns;
    }
};

// A queue consumer following the take-all protocol with its own exit flag.
class ConsumerThread : public MyThread {
public:
    InboundQueue<int> m_oQueue;
    std::atomic<bool> m_bExit {false};
    std::atomic<int> m_iHandled {0};
    std::atomic<int> m_iPasses {0};

protected:
    void Run() override {
        while (!m_bExit.load()) {
            // Waits only when nothing is queued. A wake-up without items gives a null batch, and
            // the loop then goes back to read the exit flag.
            if (!m_oQueue.HasItems())
                m_oQueue.Wait();
            auto list = m_oQueue.TakeAll();
            ++m_iPasses;
            if (!list)
                continue;
            for (size_t i = 0; i < list->size(); ++i)
                ++m_iHandled;
        }
    }
};
}  // namespace

TEST(MyThread, StartProtocolRunsTheBodyAndSignalsFinished) {
    CountingThread thread;
    EXPECT_FALSE(thread.IsStarted());
    ASSERT_TRUE(thread.StartThreadAndWait());
    EXPECT_TRUE(thread.WaitForFinished(Event::INFINITE_WAIT));
    thread.Join();
    EXPECT_EQ(thread.m_iRuns.load(), 1);
    EXPECT_NE(thread.GetThreadId(), 0u);
}

TEST(MyThread, NormalPriorityThreadLogsNothing) {
    LogFixture log("thread");
    ASSERT_TRUE(log.Start());
    CountingThread thread;
    thread.m_bTimeCritical = false;
    ASSERT_TRUE(thread.StartThreadAndWait());
    thread.WaitForFinished(Event::INFINITE_WAIT);
    thread.Join();
    EXPECT_EQ(log.LogText().find("SetThreadPriority"), std::string::npos);
}

TEST(MyThread, TimeCriticalRaiseNeverFailsTheThread) {
    CountingThread thread;  // time-critical by default; a refused raise is only logged
    ASSERT_TRUE(thread.StartThreadAndWait());
    thread.WaitForFinished(Event::INFINITE_WAIT);
    thread.Join();
    EXPECT_EQ(thread.m_iRuns.load(), 1);
}

TEST(MyThread, AnObjectCanBeStartedAgainAfterItsRunEnded) {
    CountingThread thread;
    ASSERT_TRUE(thread.StartThreadAndWait());
    thread.WaitForFinished(Event::INFINITE_WAIT);
    // The second start comes without a Join() after the first run; waiting for the finished event
    // has to be enough.
    ASSERT_TRUE(thread.StartThreadAndWait());
    thread.WaitForFinished(Event::INFINITE_WAIT);
    thread.Join();
    EXPECT_EQ(thread.m_iRuns.load(), 2);
}

TEST(MyThread, ConsumerHandlesEveryItemAndStopsOnItsFlag) {
    ConsumerThread thread;
    ASSERT_TRUE(thread.StartThreadAndWait());
    for (int i = 0; i < 1000; ++i)
        thread.m_oQueue.Push(std::make_unique<int>(i));
    // Stop: set the exit flag, wake the consumer, wait for the finished event.
    while (thread.m_iHandled.load() < 1000)
        std::this_thread::yield();
    // The flag has to be set before the signal; otherwise the consumer could wake, still read
    // false and go back to waiting.
    thread.m_bExit = true;
    thread.m_oQueue.Signal();
    EXPECT_TRUE(thread.WaitForFinished(Event::INFINITE_WAIT));
    thread.Join();
    EXPECT_EQ(thread.m_iHandled.load(), 1000);
}
