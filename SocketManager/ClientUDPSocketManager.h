#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "SocketManager/MyUDPSocket.h"
#include "support/MyThread.h"

// Owns the client's UDP socket and runs its receive thread: every datagram is read into a
// record of its own and sorted by its first byte, 'M' (voice) to the media client's queue and
// 'V' (webcams) to the video client's (UDPQueues). Datagrams that nobody can take, that are
// too long or that begin with anything else are dropped. The thread sleeps in poll until a
// datagram or Stop wakes it.
class ClientUDPSocketManager : public MyThread {
public:
    // The largest datagram taken; a longer one is dropped whole rather than cut.
    static constexpr int MAX_DATAGRAM_SIZE = 10240;
    // The receive wait of one pass (the thread is woken by Stop long before).
    static constexpr int RECEIVE_WAIT_MS = 5000 * 1000;

    ClientUDPSocketManager();
    // Stops and joins the thread, then closes the socket.
    ~ClientUDPSocketManager() override;

    // The socket on any local address and a port the system picks; false (logged) when it
    // cannot be made, and the client goes on without UDP.
    bool InitializeSocket();
    // Ends the receive loop and joins the thread; safe to call twice or when never started.
    void Stop();

    MyUDPSocket* GetSocket() const { return m_oMyUDPSocket.get(); }
    bool IsExited() const { return m_bExited.load(); }

    // The trace level (TraceBit::AUDIO_MEDIA: receive errors; SOCKET_DETAIL: dropped datagrams).
    std::atomic<int> m_iTraceFlags{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bExited{false};
    std::unique_ptr<MyUDPSocket> m_oMyUDPSocket;

protected:
    void Run() override;

private:
    void InboundSelect();
    // Reads and sorts what the socket holds now.
    void ReceiveAvailable(int iSocket);

    int m_iWakeHandle = -1;
};
