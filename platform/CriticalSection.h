#pragma once

#include <mutex>

// Re-entrant lock: the owning thread may enter again; each Enter needs its Leave.
// Also usable with std::lock_guard / std::unique_lock. Only for state whose own operations
// really enter again on one thread (the declaration says which); std::mutex everywhere else.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_uMutex.lock(); }
    void Leave() { m_uMutex.unlock(); }
    bool TryEnter() { return m_uMutex.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    // The lock itself; it counts the owner's entries.
    std::recursive_mutex m_uMutex;
};
