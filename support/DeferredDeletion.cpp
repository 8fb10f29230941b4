#include "support/DeferredDeletion.h"

#include <mutex>

#include "support/MyThread.h"

std::atomic<int64_t> g_lCurrentTime {0};
DeferredDeletion g_oDeferredDeletion;

DeferredDeletion::DeferredDeletion()
    : m_iTime(static_cast<int32_t>(static_cast<uint32_t>(g_lCurrentTime.load()))) {}

void DeferredDeletion::Add(DeferredDeletion* pEntry) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_oEntryList.push_back(pEntry);
    m_iCount = static_cast<int>(m_oEntryList.size());
}

void DeferredDeletion::TakeAll(std::list<DeferredDeletion*>& lEntries) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    lEntries.splice(lEntries.end(), m_oEntryList);
    m_iCount = 0;
}

void DeferredDeletion::DeleteDueEntries() {
    if (m_iCount.load() <= 0)
        return;
    std::list<DeferredDeletion*> lEntries;
    TakeAll(lEntries);
    const int64_t lNow = g_lCurrentTime.load();
    for (DeferredDeletion* pEntry : lEntries) {
        if (pEntry->m_iKind < KIND_PRESENTER_PROCESSOR || pEntry->m_iKind > KIND_WEB_REQUEST) {
            delete pEntry;
            continue;
        }
        // Only the low 32 bits of the time are kept; their difference is taken modulo 2^32
        // so that the age stays right when the clock's low word passes 2^31 (January 2038).
        int64_t lAge = static_cast<int32_t>(static_cast<uint32_t>(lNow) -
                                            static_cast<uint32_t>(pEntry->m_iTime));
        if (lAge < DELETE_AFTER_SECONDS) {
            Add(pEntry);
            continue;
        }
        if (MyThread* pObject = pEntry->m_oObject) {
            // The thread added itself at the end of its Run but is still in its epilogue
            // (finished signal, thread exit); collect it before its object goes away.
            pObject->Join();
            delete pObject;
        }
        delete pEntry;
    }
}
