#include "sharing/presenter/PresenterHeartBeat.h"

#include <chrono>

#include "support/MyLog.h"

PresenterHeartBeat::PresenterHeartBeat(TickSink pTick) : m_pTick(std::move(pTick)) {}

PresenterHeartBeat::~PresenterHeartBeat() {
    Stop();
}

bool PresenterHeartBeat::Start() {
    // The interval the presenter started it with: the configured one.
    LOG_WRITE("PresenterHeartBeat::Start", 0, "ClientBase::m_iScreenUpdateInterval = %d", m_iInterval.load());
    // Not supported on Linux: there is no multimedia timer whose resolution could be raised;
    // the steady clock's waits are fine-grained already.
    if (IsStarted() && IsRunning() && !m_bStop)
        return true;
    Stop();
    m_bStop = false;
    return StartThreadAndWait();
}

void PresenterHeartBeat::SetInterval(int iMs) {
    m_iInterval = iMs > 0 ? iMs : DEFAULT_INTERVAL_MS;
}

void PresenterHeartBeat::Stop() {
    if (!IsStarted())
        return;
    {
        std::lock_guard<std::mutex> g(m_uWaitLock);
        m_bStop = true;
    }
    m_uWake.notify_all();
    Join();
}

void PresenterHeartBeat::Run() {
    while (!m_bStop) {
        const int iInterval = m_iInterval.load();
        {
            std::unique_lock<std::mutex> g(m_uWaitLock);
            m_uWake.wait_for(g, std::chrono::milliseconds(iInterval), [this] { return m_bStop.load(); });
        }
        if (m_bStop)
            break;
        ++m_lHeartBeatTicks;
        if (m_pTick)
            m_pTick();
    }
}
