#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/MyThread.h"

// Wakes the presenter for one screen pass per screen-update interval. The presenter alone
// sets the interval (SetInterval: the configured one when it starts operating, then its own
// adaptation, 40 ms while the screen changes, up to 200 ms while it is idle); it is read anew
// before every wait, so a change takes effect at the next tick.
//
// Threading: Start and Stop come from the presenter's thread (one caller at a time);
// SetInterval from any thread; the tick callback runs on the heart-beat's own thread and must
// only queue.
class PresenterHeartBeat : public MyThread {
public:
    // Called once per tick; the presenter posts a screen-change record to its mailbox there.
    using TickSink = std::function<void()>;

    explicit PresenterHeartBeat(TickSink pTick);
    // Stops and joins: the object never goes while its thread runs.
    ~PresenterHeartBeat() override;

    // Starts ticking; a running heart-beat keeps its thread. False when no thread could be made.
    bool Start();
    // Ends the ticking and joins the thread; nothing when it does not run.
    void Stop();
    bool IsTicking() const { return IsStarted() && IsRunning(); }
    // Milliseconds between ticks; a non-positive value ticks at DEFAULT_INTERVAL_MS, since it
    // would spin the presenter with screen passes.
    void SetInterval(int iMs);
    int Interval() const { return m_iInterval.load(); }

    static constexpr int DEFAULT_INTERVAL_MS = 40;

    // Ticks of every heart-beat of the process so far.
    static inline std::atomic<int64_t> m_lHeartBeatTicks{0};

protected:
    void Run() override;

private:
    const TickSink m_pTick;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iInterval{DEFAULT_INTERVAL_MS};
    // Guards nothing but the wait: Stop wakes a heart-beat sleeping a long interval at once.
    std::mutex m_uWaitLock;
    std::condition_variable m_uWake;
};
