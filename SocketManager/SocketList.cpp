/*
 * Keeps a table of reusable socket entries and a separate list of the indices in use. An index is
 * taken with AcquireSocketIndex, entered in the list with AddNewSocket and given back by
 * RemoveSocket, which acts only on listed indices. A thread can also close a socket early and
 * leave its release to RemoveMarkedSockets. Outbound packets find their socket's queue through the
 * table, are counted and numbered there, and then wake the sending thread.
 */
#include "SocketManager/SocketList.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

int g_iMyFDSetSize = 16;

bool SocketList::Initialize() {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    // Packets written by the layers below reach the sockets through this hook.
    MeetingPacket::m_pQueueOutboundPacket = &SocketList::TryQueueOutboundPacket;
    if (!m_aSocketTable.empty()) {
        LOG_WRITE("SocketList::Initialize", 3, "the socket table exists already (%d entries)",
                  static_cast<int>(m_aSocketTable.size()));
        return false;
    }
    // At least two entries are made whatever the setting: the last is kept back from
    // AcquireSocketIndex, so a table of one would have nothing to hand out.
    const int iSize = g_iMyFDSetSize > 1 ? g_iMyFDSetSize : 2;
    m_aSocketTable.reserve(static_cast<size_t>(iSize));
    for (int i = 0; i < iSize; ++i) {
        auto pSocket = std::make_unique<MySocket>();
        // Position and m_iSocketIndex agree from here on. GetSocket looks up by position alone, so
        // entries must not be moved or erased singly.
        pSocket->m_iSocketIndex = i;
        m_aSocketTable.push_back(std::move(pSocket));
    }
    m_aSocketIndexList.clear();
    m_iRotatingStart = 1;
    return true;
}

int SocketList::GetTableSize() {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    return static_cast<int>(m_aSocketTable.size());
}

MySocket* SocketList::GetSocket(int iSocketIndex) {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    if (iSocketIndex < 0 || iSocketIndex >= static_cast<int>(m_aSocketTable.size()))
        return nullptr;
    return m_aSocketTable[static_cast<size_t>(iSocketIndex)].get();
}

bool SocketList::AcquireSocketIndex(int& iSocketIndex) {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    iSocketIndex = -1;
    // The last entry belongs to the tunnel and is never handed out.
    const int n = static_cast<int>(m_aSocketTable.size()) - 1;
    // With 16 entries n is 15; from a start of 13 the candidates are 13, 14, 0, 1 and so on, each
    // tried once. Before Initialize the table is empty, n is -1 and the loop is skipped.
    for (int i = 0; i < n; ++i) {
        const int iCandidate = (m_iRotatingStart + i) % n;
        MySocket* pSocket = m_aSocketTable[static_cast<size_t>(iCandidate)].get();
        if (!pSocket->m_bAvailable)
            continue;
        iSocketIndex = iCandidate;
        // Reset makes an entry available, which RemoveSocket relies on, so the flag has to be
        // cleared after it.
        pSocket->Reset();
        pSocket->m_bAvailable = false;
        // Going on from the next index puts off the reuse of one just released. After index 14
        // with n = 15, (14 + 1) % 15 is 0 and the start becomes 1.
        m_iRotatingStart = (iCandidate + 1) % n;
        if (m_iRotatingStart == 0)
            m_iRotatingStart = 1;
        return true;
    }
    LOG_WRITE("SocketList::AcquireSocketIndex", 3, "cannot get valid my socket id");
    return false;
}

bool SocketList::AddNewSocket(int iSocketIndex) {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    if (std::find(m_aSocketIndexList.begin(), m_aSocketIndexList.end(), iSocketIndex) != m_aSocketIndexList.end()) {
        LOG_WRITE("SocketList::AddNewSocket", 3, "iSocketIndex, %d, already exist in m_aSocketIndexList", iSocketIndex);
        return false;
    }
    m_aSocketIndexList.push_back(iSocketIndex);
    return true;
}

void SocketList::RemoveSocket(int iSocketIndex) {
    MySocket* pSocket = nullptr;
    {
        // The block ends the table lock before Close and before GetTableSize, which locks
        // m_uTableLock again and would deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_uTableLock);
        if (iSocketIndex < 0 || iSocketIndex >= static_cast<int>(m_aSocketTable.size())) {
            LOG_WRITE("SocketList::RemoveSocket", 3, "!!Invalid socket index iSocketIndex = %d, g_iMyFDSetSize = %d",
                      iSocketIndex, static_cast<int>(m_aSocketTable.size()));
            return;
        }
        pSocket = m_aSocketTable[static_cast<size_t>(iSocketIndex)].get();
        LOG_WRITE("SocketList::RemoveSocket", 0, "Remove iSocketIndex: iSocketIndex = %d, iSocket = %d", iSocketIndex,
                  pSocket->m_iSocket.load());
        auto it = std::find(m_aSocketIndexList.begin(), m_aSocketIndexList.end(), iSocketIndex);
        if (it == m_aSocketIndexList.end()) {
            LOG_WRITE("SocketList::RemoveSocket", 3,
                      "Attemp to repeat removing iSocketIndex: iSocketIndex = %d, iSocket = %d", iSocketIndex,
                      pSocket->m_iSocket.load());
            return;
        }
        // With the index off the list, a second caller ends at the check above, so one caller
        // alone closes and resets the entry.
        m_aSocketIndexList.erase(it);
    }
    pSocket->Close();
    pSocket->Reset();
    LOG_WRITE("SocketList::RemoveSocket", 0, "Socket released: iSocketIndex = %d, g_iMyFDSetSize = %d", iSocketIndex,
              GetTableSize());
}

void SocketList::MarkSocketForRemoval(int iSocketIndex) {
    {
        // The removal lock covers just the list and is dropped before the socket is closed, so
        // closing holds up nobody who wants to mark another.
        std::lock_guard<std::mutex> lock(m_uRemovalLock);
        if (std::find(m_aRemovalList.begin(), m_aRemovalList.end(), iSocketIndex) != m_aRemovalList.end())
            return;
        m_aRemovalList.push_back(iSocketIndex);
    }
    if (MySocket* pSocket = GetSocket(iSocketIndex))
        pSocket->Close();
}

void SocketList::RemoveMarkedSockets() {
    // Held over the whole loop, so an index marked meanwhile has to wait and cannot be wiped by
    // clear() unprocessed. RemoveSocket takes the table lock inside, which fixes the lock order.
    std::lock_guard<std::mutex> lock(m_uRemovalLock);
    for (int iSocketIndex : m_aRemovalList)
        RemoveSocket(iSocketIndex);
    m_aRemovalList.clear();
}

bool SocketList::TryQueueOutboundPacket(std::unique_ptr<OutboundPacket> oPacket) {
    if (!oPacket)
        return false;
    MySocket* pSocket = GetSocket(oPacket->m_iSocketIndex);
    OutboundPacketQueue* pQueue = pSocket ? pSocket->m_oOutboundQueue.load() : nullptr;
    if (!pQueue)
        return false;
    // Both counters move before Push: afterwards the sending thread owns the packet and may
    // already have written and deleted it.
    ++pSocket->m_iPendingOutboundPackets;
    oPacket->m_iQueueNumber = ++pSocket->m_iOutboundQueued;
    pQueue->Push(std::move(oPacket));
    WakeOutbound();
    return true;
}

void SocketList::QueueOutboundPacket(OutboundPacket* oPacket) {
    TryQueueOutboundPacket(std::unique_ptr<OutboundPacket>(oPacket));
}

std::list<int> SocketList::CopySocketIndexList() {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    return m_aSocketIndexList;
}

bool SocketList::IsSocketInUse(int iSocketIndex) {
    std::lock_guard<std::mutex> lock(m_uTableLock);
    return std::find(m_aSocketIndexList.begin(), m_aSocketIndexList.end(), iSocketIndex) != m_aSocketIndexList.end();
}

void SocketList::SetOutboundWakeHandle(int iEventHandle) {
    std::lock_guard<std::mutex> uGuard(m_uWakeLock);
    m_iOutboundWakeHandle = iEventHandle;
}

void SocketList::ReleaseOutboundWakeHandle(int iEventHandle) {
    std::lock_guard<std::mutex> uGuard(m_uWakeLock);
    if (m_iOutboundWakeHandle == iEventHandle)
        m_iOutboundWakeHandle = -1;
}

void SocketList::WakeOutbound() {
    // Under the lock, so the manager cannot close the handle between the test and the write.
    std::lock_guard<std::mutex> uGuard(m_uWakeLock);
    if (m_iOutboundWakeHandle < 0)
        return;
    const uint64_t iOne = 1;
    // A full counter means a wake-up is pending anyway.
    [[maybe_unused]] ssize_t iWritten = ::write(m_iOutboundWakeHandle, &iOne, sizeof(iOne));
}

void SocketList::ResetForTesting() {
    // Same lock order as in RemoveMarkedSockets. The entries are destroyed, so pointers from
    // GetSocket end here, and Initialize can build a new table.
    std::lock_guard<std::mutex> removal(m_uRemovalLock);
    std::lock_guard<std::mutex> lock(m_uTableLock);
    m_aRemovalList.clear();
    m_aSocketTable.clear();
    m_aSocketIndexList.clear();
    m_iRotatingStart = 1;
}
