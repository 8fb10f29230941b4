#include "platform/Event.h"

#include <chrono>

Event::Event(bool bManualReset, bool bInitialState)
    : m_bManualReset(bManualReset), m_bSignalled(bInitialState) {}

// The waiter is woken under the lock: a waiter that owns the event (a call record on its
// stack) may destroy it as soon as Wait returns, which must not happen while this notify still
// touches the condition.
void Event::Set() {
    std::lock_guard<std::mutex> lock(m_uMutex);
    m_bSignalled = true;
    if (m_bManualReset)
        m_uCondition.notify_all();
    else
        m_uCondition.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_uMutex);
    m_bSignalled = false;
}

bool Event::Wait(int64_t iTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_uMutex);
    auto ready = [this] { return m_bSignalled; };
    if (iTimeoutMs < 0) {
        m_uCondition.wait(lock, ready);
    } else if (!m_uCondition.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), ready)) {
        return false;
    }
    if (!m_bManualReset)
        m_bSignalled = false;
    return true;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_uMutex);
    return m_bSignalled;
}
