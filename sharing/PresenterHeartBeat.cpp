#include "sharing/PresenterHeartBeat.h"

#include <chrono>

#include "support/ClientBase.h"
#include "support/MyLog.h"

namespace {

// A non-positive interval would spin the presenter with screen passes: it ticks at the
// presenter's default pace instead.
constexpr int DEFAULT_TICK_MS = 40;

}  // namespace

PresenterHeartBeat::PresenterHeartBeat(TickSink pTick) : m_pTick(std::move(pTick)) {}

PresenterHeartBeat::~PresenterHeartBeat() {
    Stop();
}

bool PresenterHeartBeat::Start() {
    LOG_WRITE("PresenterHeartBeat::Start", 0, "ClientBase::m_iScreenUpdateInterval = %d",
              ClientBase::m_iScreenUpdateInterval.load());
    // Not supported on Linux: there is no multimedia timer whose resolution could be raised;
    // the steady clock's waits are fine-grained already.
    if (IsStarted() && IsRunning() && !m_bStop)
        return true;
    Stop();
    m_bStop = false;
    return StartThreadAndWait();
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
        int iInterval = ClientBase::m_iScreenUpdateInterval.load();
        if (iInterval <= 0)
            iInterval = DEFAULT_TICK_MS;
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
