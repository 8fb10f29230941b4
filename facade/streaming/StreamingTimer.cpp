#include "facade/streaming/StreamingTimer.h"

#include "facade/streaming/StreamingEvent.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

StreamingTimer::StreamingTimer(InboundQueue<StreamingEvent>& oQueue) : m_oQueue(oQueue) {
    // A tick only queues an event; nothing here needs a raised priority.
    m_bTimeCritical = false;
}

StreamingTimer::~StreamingTimer() { Stop(); }

bool StreamingTimer::Start() {
    LOG_WRITE("StreamingTimer::Start()", 0, "m_iTimerInterval = %d", m_iTimerInterval.load());
    Stop();
    m_bStop = false;
    m_hWake.Reset();
    return StartThreadAndWait();
}

void StreamingTimer::Stop() {
    m_bStop = true;
    m_hWake.Set();
    Join();
}

void StreamingTimer::Run() {
    while (!m_bStop.load()) {
        // The wake event cuts the sleep short when the timer is stopped.
        m_hWake.Wait(m_iTimerInterval.load());
        if (m_bStop.load())
            break;
        ++m_lTicks;
        if (m_bQueueTicks.load())
            m_oQueue.Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_TIMER));
    }
}
