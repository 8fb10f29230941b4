#include "SocketManager/MySocket.h"

#include <unistd.h>

MySocket::MySocket() {
    Reset();
}

MySocket::~MySocket() {
    Close();
}

void MySocket::Reset() {
    m_iSocket = INVALID_SOCKET;
    m_bIsClosing = false;
    m_bIsClosed = false;
    m_bConnecting = false;
    m_bConnected = false;
    m_bReconnected = false;
    m_bHadTraffic = false;
    m_bUseSSL = false;
    m_bBlocked = false;
    m_bAvailable = true;
    m_uPeerAddress = sockaddr_in {};
    m_iPendingOutboundPackets = 0;
}

void MySocket::Close() {
    std::lock_guard<CriticalSection> lock(m_uCloseLock);
    if (m_iSocket != INVALID_SOCKET) {
        ::close(m_iSocket);
        m_iSocket = INVALID_SOCKET;
    }
    m_bIsClosed = true;
}
