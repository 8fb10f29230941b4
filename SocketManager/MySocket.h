#pragma once

#include <atomic>
#include <netinet/in.h>

#include "platform/CriticalSection.h"

class InboundQueue;

// One entry of the socket table: a connection's handle and state, addressed by its fixed
// index. The connect, read, write and TLS work on it belong to the socket manager.
class MySocket {
public:
    static constexpr int INVALID_SOCKET = -1;

    MySocket();
    ~MySocket();
    MySocket(const MySocket&) = delete;
    MySocket& operator=(const MySocket&) = delete;

    // Back to a free entry: no handle, every flag clear but m_bAvailable, no peer, no pending
    // packets. The outbound queue pointer stays as it is.
    void Reset();
    // Closes the handle once (under the entry's own lock).
    void Close();

    int m_iSocket = INVALID_SOCKET;
    int m_iSocketIndex = -1;
    bool m_bIsClosing = false;
    bool m_bIsClosed = false;
    bool m_bConnecting = false;
    bool m_bConnected = false;
    bool m_bReconnected = false;
    bool m_bHadTraffic = false;
    bool m_bUseSSL = false;
    bool m_bAvailable = true;
    bool m_bBlocked = false;
    sockaddr_in m_uPeerAddress {};
    CriticalSection m_uCloseLock;
    // Not owned: the client's outbound queue (or the tunnel's) while the entry is connected.
    InboundQueue* m_oOutboundQueue = nullptr;
    std::atomic<int> m_iPendingOutboundPackets{0};
};
