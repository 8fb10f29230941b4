#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "support/MyThread.h"
#include "support/MyTimerCallBack.h"

// A periodic tick. The owner sets m_iInterval and m_oCallBack, calls Start once, and stops
// the ticks only by deleting the timer. There is no multimedia timer on Linux: the ticks come
// from the object's own thread, which sleeps to absolute deadlines on the monotonic clock so
// that the time a callback takes does not push the following ticks later. A tick that comes
// too late to keep its slot is not repeated: the next deadline skips ahead past "now".
//
// The owner must not hold, while deleting the timer, a lock that its OnTimer takes, and must
// not delete the timer from inside OnTimer.
class MyTimer : public MyThread {
public:
    MyTimer();
    ~MyTimer() override;

    void Start();

    // Ends the thread's loop.
    std::atomic<bool> m_bStop {false};
    // The period in milliseconds.
    int m_iInterval = 1000;
    // Called on every tick under m_uLock; null ticks call nothing.
    MyTimerCallBack* m_oCallBack = nullptr;
    // Guards m_oCallBack: held across each tick's call, so the destructor waits for a tick in
    // progress. No thread enters it twice; it stays a CriticalSection because its owners lock
    // it by that type when they set the callback.
    CriticalSection m_uLock;
    // Kept for the callers that test it: always 0 here, no system timer is ever created.
    uint32_t m_uTimerId = 0;
    // Created and closed with the object; no operation waits on it.
    Event m_hEvent;

    // Ticks whose slot had already passed when the previous one ended (read by the benchmark
    // and the tests; never reset).
    std::atomic<uint64_t> m_uSkippedTicks {0};

protected:
    void Run() override;

private:
    void Tick();
};
