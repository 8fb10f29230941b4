#include "support/InboundQueue.h"

#include <thread>

InboundQueue::~InboundQueue() {
    while (m_iPushing.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void InboundQueue::Push(void* pItem) {
    {
        std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
        if (!m_oItemList)
            m_oItemList = std::make_unique<ItemList>();
        m_oItemList->push_back(pItem);
        // Counted before the item can be taken: a consumer that takes it and then destroys the
        // queue waits for this wake-up to finish.
        m_iPushing.fetch_add(1, std::memory_order_relaxed);
    }
    // Set after the lock is released, so the consumer it wakes takes the list at once instead
    // of blocking on the lock. A consumer that looked before this push finds the event set;
    // one that took the item already finds nothing on its next wake-up, which is harmless.
    m_uLockedEvent.m_hEvent.Set();
    m_iPushing.fetch_sub(1, std::memory_order_release);
}

bool InboundQueue::Wait(int64_t iTimeoutMs) {
    return m_uLockedEvent.m_hEvent.Wait(iTimeoutMs);
}

std::unique_ptr<InboundQueue::ItemList> InboundQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
    return std::move(m_oItemList);
}

bool InboundQueue::HasItems() {
    std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
    return m_oItemList && !m_oItemList->empty();
}
