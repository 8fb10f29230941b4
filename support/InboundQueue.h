#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/Event.h"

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

// The one kind of work queue between threads. Producers push item pointers; the single
// consumer takes the whole list at once and handles the items outside the lock, in push
// order, deleting each after use. Items are void*: producer and consumer agree on the type.
class InboundQueue {
public:
    using ItemList = std::deque<void*>;

    InboundQueue() = default;
    // Items still queued are dropped unhandled (the owner knows their type and drains first
    // where that matters). Waits for a Push still waking the consumer.
    ~InboundQueue();
    InboundQueue(const InboundQueue&) = delete;
    InboundQueue& operator=(const InboundQueue&) = delete;

    void Push(void* pItem);
    // Waits for a push up to iTimeoutMs (Event::INFINITE_WAIT: no limit).
    bool Wait(int64_t iTimeoutMs = Event::INFINITE_WAIT);
    // Takes the whole list; null when nothing is queued.
    std::unique_ptr<ItemList> TakeAll();
    bool HasItems();
    // Wakes the consumer without an item (stop requests).
    void Signal() { m_uLockedEvent.Signal(); }
    // Deletes every queued item, under the queue's lock, as the item type the caller names
    // (the queue itself does not know it), and leaves the queue empty.
    template <class Item>
    void Clear() {
        std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
        if (!m_oItemList)
            return;
        for (void* pItem : *m_oItemList)
            delete static_cast<Item*>(pItem);
        m_oItemList->clear();
    }

private:
    LockedEvent m_uLockedEvent;
    std::unique_ptr<ItemList> m_oItemList;
    // Pushes between queuing their item and finishing the wake-up.
    std::atomic<int> m_iPushing {0};
};
