#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

class MyThread;

// The client clock: calendar seconds since 1970, refreshed once a second by the heartbeat
// thread. It stands still in a process that runs no heartbeat (the conversion). Tests set it.
extern std::atomic<int64_t> g_lCurrentTime;

// A thread object that has finished its Run and is to be deleted by somebody else, and the
// process-wide list of such objects (g_oDeferredDeletion). Threads add themselves at the end
// of their Run; the client controller's loop calls DeleteDueEntries, which deletes each object
// ten seconds after it was added.
class DeferredDeletion {
public:
    static constexpr int KIND_PRESENTER_PROCESSOR = 1;
    static constexpr int KIND_VIEWER_PROCESSOR = 2;
    static constexpr int KIND_WEB_REQUEST = 3;
    static constexpr int64_t DELETE_AFTER_SECONDS = 10;

    DeferredDeletion();
    // Frees the list, not the entries in it.
    ~DeferredDeletion() = default;
    DeferredDeletion(const DeferredDeletion&) = delete;
    DeferredDeletion& operator=(const DeferredDeletion&) = delete;

    // Appends an entry (taking it over) at the end of the list.
    void Add(DeferredDeletion* pEntry);
    // Moves every entry, in order, to the end of lEntries and empties the own list.
    void TakeAll(std::list<DeferredDeletion*>& lEntries);
    // One pass of the controller's loop: entries of a known kind that are at least ten
    // seconds old by g_lCurrentTime are deleted with their objects, younger ones (and ones
    // dated ahead of the clock) go back into the list; entries of another kind are dropped.
    void DeleteDueEntries();

    int m_iKind = 0;
    // The low 32 bits of g_lCurrentTime when the entry was made.
    int32_t m_iTime = 0;
    MyThread* m_oObject = nullptr;
    // Guards m_oEntryList.
    std::mutex m_uLock;
    // May be read without the lock; a stale value only postpones a pass.
    std::atomic<int> m_iCount {0};
    std::list<DeferredDeletion*> m_oEntryList;
};

extern DeferredDeletion g_oDeferredDeletion;
