#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "SocketManager/MySocket.h"

class OutboundPacket;

// The number of socket table entries; the start-up sequence sets it before the table is made.
extern int g_iMyFDSetSize;

// The process-wide table behind socket indices: entry i keeps index i for the life of the
// process and is reused. Indices 0 .. g_iMyFDSetSize - 2 are handed to connections; the last
// belongs to the HTTP tunnel.
//
// Locks: the removal lock before the table lock when both are held; a socket's own lock is
// taken outside the table lock.
class SocketList {
public:
    // Builds the table with g_iMyFDSetSize free entries, empties the list of indices in use,
    // sets the rotating start to 1 and installs the meeting packets' send hook. A second
    // call keeps the existing table (indices must stay stable) and says so in the log.
    static bool Initialize();

    static int GetTableSize();
    // The entry of an index, null when the index is outside the table.
    static MySocket* GetSocket(int iSocketIndex);

    // A free entry, searched cyclically over 0 .. size - 2 from the rotating start; the
    // entry is reset and taken. False (index -1) when every entry is in use.
    static bool AcquireSocketIndex(int& iSocketIndex);
    // Adds the index to the list of indices in use; false when it is there already.
    static bool AddNewSocket(int iSocketIndex);
    // Releases a socket: out of the list in use, closed, reset and free again. A repeated
    // release is logged and ignored.
    static void RemoveSocket(int iSocketIndex);
    // For the outbound thread: closes the socket now and leaves its release to the inbound
    // thread (RemoveMarkedSockets). Marking twice closes once.
    static void MarkSocketForRemoval(int iSocketIndex);
    // Releases every marked socket (inbound thread, at the start of each pass).
    static void RemoveMarkedSockets();
    // Hands a finished packet to its socket's outbound queue, or deletes it when the socket
    // has none (not connected, or the index is out of range). Nobody is told of a drop.
    static void QueueOutboundPacket(OutboundPacket* oPacket);
    // The same, and false when the packet was not queued (the meeting packets' send hook).
    static bool TryQueueOutboundPacket(std::unique_ptr<OutboundPacket> oPacket);

    // A copy of the indices in use, taken under the table lock.
    static std::list<int> CopySocketIndexList();
    static bool IsSocketInUse(int iSocketIndex);

    // The socket layer's outbound thread is woken through this when a packet is queued
    // (-1: nobody to wake). Set and cleared by the socket manager.
    static void SetOutboundWakeHandle(int iEventHandle);
    // Forgets the handle only when it is still this one (a newer manager may have set its own).
    static void ReleaseOutboundWakeHandle(int iEventHandle);

    // Indices in use (connecting, open, or lost and not yet released). Guarded by the table
    // lock: other threads read it through CopySocketIndexList.
    static inline std::list<int> m_aSocketIndexList;

    // Test support: drop the table.
    static void ResetForTesting();

private:
    static void WakeOutbound();

    static inline std::vector<std::unique_ptr<MySocket>> m_aSocketTable;
    static inline int m_iRotatingStart = 1;
    static inline std::list<int> m_aRemovalList;
    // Guards m_aSocketTable, m_iRotatingStart and m_aSocketIndexList.
    static inline std::mutex m_uTableLock;
    // Guards m_aRemovalList. Where both are held, this one first, then the table lock.
    static inline std::mutex m_uRemovalLock;
    // Guards m_iOutboundWakeHandle.
    static inline std::mutex m_uWakeLock;
    static inline int m_iOutboundWakeHandle = -1;
};
