#include "SocketManager/SocketList.h"

#include "support/MyLog.h"

int g_iMyFDSetSize = 16;

bool SocketList::Initialize() {
    std::lock_guard<CriticalSection> lock(m_uTableLock);
    if (!m_aSocketTable.empty()) {
        LOG_WRITE("SocketList::Initialize", 3, "the socket table exists already (%d entries)",
                  static_cast<int>(m_aSocketTable.size()));
        return false;
    }
    const int iSize = g_iMyFDSetSize > 1 ? g_iMyFDSetSize : 2;
    m_aSocketTable.reserve(static_cast<size_t>(iSize));
    for (int i = 0; i < iSize; ++i) {
        auto pSocket = std::make_unique<MySocket>();
        pSocket->m_iSocketIndex = i;
        m_aSocketTable.push_back(std::move(pSocket));
    }
    m_aSocketIndexList.clear();
    m_iRotatingStart = 1;
    return true;
}

int SocketList::GetTableSize() {
    std::lock_guard<CriticalSection> lock(m_uTableLock);
    return static_cast<int>(m_aSocketTable.size());
}

MySocket* SocketList::GetSocket(int iSocketIndex) {
    std::lock_guard<CriticalSection> lock(m_uTableLock);
    if (iSocketIndex < 0 || iSocketIndex >= static_cast<int>(m_aSocketTable.size()))
        return nullptr;
    return m_aSocketTable[static_cast<size_t>(iSocketIndex)].get();
}

void SocketList::ResetForTesting() {
    std::lock_guard<CriticalSection> lock(m_uTableLock);
    m_aSocketTable.clear();
    m_aSocketIndexList.clear();
    m_iRotatingStart = 1;
}
