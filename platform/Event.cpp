#include "platform/Event.h"

#include <chrono>
#include <thread>

Event::Event(bool bManualReset, bool bInitialState)
    : m_bManualReset(bManualReset), m_bSignalled(bInitialState) {}

Event::~Event() {
    while (m_iSetting.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

// The waiter is woken after the lock is released, so it runs at once instead of waking only to
// block on the lock this call still holds (two more thread switches on every hand-over). A
// waiter that owns the event (a call record on its stack) may destroy it as soon as Wait
// returns: the destructor waits for this call to finish with the condition. The count rises
// under the lock, so whoever saw the flag sees it.
void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_uMutex);
        m_bSignalled = true;
        m_iSetting.fetch_add(1, std::memory_order_relaxed);
    }
    if (m_bManualReset)
        m_uCondition.notify_all();
    else
        m_uCondition.notify_one();
    m_iSetting.fetch_sub(1, std::memory_order_release);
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
