#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "support/InboundQueueFwd.h"

// A lock followed by an auto-reset wake-up event.
class LockedEvent {
public:
    LockedEvent() : m_hEvent(false, false) {}
    void Signal() { m_hEvent.Set(); }

    // Guards the owner's item list (InboundQueue::m_oItemList). A leaf: producers push while
    // holding their own locks, and nothing is locked under it.
    std::mutex m_uLock;
    Event m_hEvent;
};

// The one kind of work queue between threads. Producers hand over items they own; the single
// consumer takes the whole list at once and handles the items outside the lock, in push
// order. An item is owned by exactly one place at a time, and the type says which: the
// producer's pointer until Push, the queue until TakeAll, then the taken list, whose entries
// free themselves (through Deleter, which knows what else the item owns) unless the consumer
// moves them on.
template <class Item, class Deleter>
class InboundQueue {
public:
    using ItemPtr = std::unique_ptr<Item, Deleter>;
    using ItemList = std::deque<ItemPtr>;

    InboundQueue() = default;
    // Items still queued are freed. Waits for a Push still waking the consumer.
    ~InboundQueue() {
        while (m_iPushing.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
    InboundQueue(const InboundQueue&) = delete;
    InboundQueue& operator=(const InboundQueue&) = delete;

    // A null item is not queued.
    void Push(ItemPtr pItem) {
        if (!pItem)
            return;
        {
            std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
            if (!m_oItemList)
                m_oItemList = std::make_unique<ItemList>();
            m_oItemList->push_back(std::move(pItem));
            // Counted before the item can be taken: a consumer that takes it and then destroys
            // the queue waits for this wake-up to finish.
            m_iPushing.fetch_add(1, std::memory_order_relaxed);
        }
        // Set after the lock is released, so the consumer it wakes takes the list at once
        // instead of blocking on the lock. A consumer that looked before this push finds the
        // event set; one that took the item already finds nothing on its next wake-up, which
        // is harmless.
        m_uLockedEvent.m_hEvent.Set();
        m_iPushing.fetch_sub(1, std::memory_order_release);
    }
    // Waits for a push up to iTimeoutMs (Event::INFINITE_WAIT: no limit).
    bool Wait(int64_t iTimeoutMs = Event::INFINITE_WAIT) { return m_uLockedEvent.m_hEvent.Wait(iTimeoutMs); }
    // Takes the whole list; null when nothing is queued.
    std::unique_ptr<ItemList> TakeAll() {
        std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
        return std::move(m_oItemList);
    }
    bool HasItems() {
        std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
        return m_oItemList && !m_oItemList->empty();
    }
    // Wakes the consumer without an item (stop requests).
    void Signal() { m_uLockedEvent.Signal(); }
    // Frees every queued item and leaves the queue empty. The items are freed after the lock
    // is released, so a deleter may push to this queue again without a deadlock.
    void Clear() { TakeAll(); }

private:
    // m_uLockedEvent.m_uLock guards m_oItemList.
    LockedEvent m_uLockedEvent;
    std::unique_ptr<ItemList> m_oItemList;
    // Pushes between queuing their item and finishing the wake-up.
    std::atomic<int> m_iPushing {0};
};
