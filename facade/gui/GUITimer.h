#pragma once

#include <atomic>

#include "platform/Event.h"
#include "support/MyThread.h"

// The GUI layer's clock: a 100 ms tick that every 11 periods (12.1 s) asks the file-transfer
// thread to check its transfers and every 6 periods reports to the service. Linux has no
// multimedia timer: the tick always runs on this thread, at normal priority.
class GUITimer : public MyThread {
public:
    GUITimer();
    ~GUITimer() override;

    void Start();
    // Ends the tick thread and joins it. Safe to call when not started and twice.
    void Stop();
    // One tick.
    void Tick();

    std::atomic<bool> m_bStop {false};
    int m_iTimerInterval = 100;
    int m_iTickLimit = 10;
    int m_iPeriodCount = 0;
    int m_iStatusCount = 0;
    unsigned m_uTimerId = 0;

protected:
    void Run() override;

private:
    Event m_hStopEvent;
};

// Shared by all timer ticks (there is one timer).
extern std::atomic<int> g_iGUITimerTick;
