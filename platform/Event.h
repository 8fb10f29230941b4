#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Auto-reset or manual-reset event, the signalling primitive every thread class and work
// queue is built on. An auto-reset event releases exactly one waiter per Set and clears
// itself; a manual-reset event stays set until Reset.
class Event {
public:
    static constexpr int64_t INFINITE_WAIT = -1;

    explicit Event(bool bManualReset = false, bool bInitialState = false);
    // Waits for a Set still waking a waiter (see Set).
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to iTimeoutMs milliseconds (INFINITE_WAIT: no limit). Returns true when the
    // event was signalled, false on time-out.
    bool Wait(int64_t iTimeoutMs = INFINITE_WAIT);
    bool IsSet() const;

private:
    // Guards m_bSignalled (m_uCondition waits on it).
    mutable std::mutex m_uMutex;
    std::condition_variable m_uCondition;
    bool m_bManualReset;
    bool m_bSignalled;
    // Set calls between raising the flag and finishing the wake-up.
    std::atomic<int> m_iSetting {0};
};
