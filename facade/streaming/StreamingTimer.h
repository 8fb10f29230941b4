#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

struct StreamingEvent;

// Paces the streaming client: every m_iTimerInterval ms it queues a STREAMING_EVENT_TIMER on
// the client's event queue, until it is stopped.
class StreamingTimer : public MyThread {
public:
    // The tick in ms: 40 for a broadcast host, 300 otherwise (the streaming client sets it).
    static inline std::atomic<int> m_iTimerInterval{40};
    // Tests that queue their own ticks clear this: the timer then runs without queuing.
    static inline std::atomic<bool> m_bQueueTicks{true};

    explicit StreamingTimer(InboundQueue<StreamingEvent>& oQueue);
    ~StreamingTimer() override;

    // Clears the stop flag, starts the thread and waits until it runs.
    bool Start();
    // Sets the stop flag, wakes the sleeping thread and joins it: once this returns no tick
    // of this timer can be queued any more.
    void Stop();
    uint64_t GetTickCount() const { return m_lTicks.load(); }

protected:
    void Run() override;

private:
    InboundQueue<StreamingEvent>& m_oQueue;
    std::atomic<bool> m_bStop{false};
    Event m_hWake{false, false};
    std::atomic<uint64_t> m_lTicks{0};
};
