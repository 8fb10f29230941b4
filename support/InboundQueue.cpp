#include "support/InboundQueue.h"

void InboundQueue::Push(void* pItem) {
    std::lock_guard<std::mutex> lock(m_uLockedEvent.m_uLock);
    if (!m_oItemList)
        m_oItemList = std::make_unique<ItemList>();
    m_oItemList->push_back(pItem);
    // Set inside the lock: a consumer that found no list cannot miss this push.
    m_uLockedEvent.m_hEvent.Set();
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
