#pragma once

#include <list>
#include <memory>
#include <vector>

#include "platform/CriticalSection.h"
#include "SocketManager/MySocket.h"

// The number of socket table entries; the start-up sequence sets it before the table is made.
extern int g_iMyFDSetSize;

// The process-wide table behind socket indices: entry i keeps index i for the life of the
// process and is reused. Indices 0 .. g_iMyFDSetSize - 2 are handed to connections; the last
// belongs to the HTTP tunnel.
class SocketList {
public:
    // Builds the table with g_iMyFDSetSize free entries, empties the list of indices in use
    // and sets the rotating start to 1. A second call keeps the existing table (indices must
    // stay stable) and says so in the log.
    static bool Initialize();

    static int GetTableSize();
    // The entry of an index, null when the index is outside the table.
    static MySocket* GetSocket(int iSocketIndex);

    // Indices in use (connecting, open, or lost and not yet released).
    static inline std::list<int> m_aSocketIndexList;

    // Test support: drop the table.
    static void ResetForTesting();

private:
    static inline std::vector<std::unique_ptr<MySocket>> m_aSocketTable;
    static inline int m_iRotatingStart = 1;
    static inline CriticalSection m_uTableLock;
};
