#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A mutex shared by every process of the user: an exclusive flock on "<name>.lock" in the
// private temporary folder. Re-entrant for the owning thread, like the lock it stands in for.
// Threads of one process also exclude each other (flock alone would not: they share the
// open file).
class NamedMutex {
public:
    explicit NamedMutex(const std::string& sName);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits up to iTimeoutMs (negative: no limit) for the lock. False on time-out or when the
    // lock file cannot be opened; the reason is in GetLastError.
    bool Lock(int64_t iTimeoutMs);
    void Unlock();
    bool IsOpen() const { return m_iFile >= 0; }
    const std::string& GetPath() const { return m_sPath; }
    const std::string& GetLastError() const { return m_sLastError; }

private:
    bool OpenFile();

    std::string m_sPath;
    std::string m_sLastError;
    int m_iFile = -1;
    // Excludes the process's other threads and guards m_iDepth. Re-entrant for two real
    // re-entries: the owning thread may Lock again (the contract above), and Unlock try_locks it
    // to learn whether the caller is the owner.
    std::recursive_timed_mutex m_uThreadLock;
    int m_iDepth = 0;  // guarded by m_uThreadLock
};
