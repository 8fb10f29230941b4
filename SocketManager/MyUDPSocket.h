#pragma once

#include <atomic>
#include <memory>
#include <netinet/in.h>

// The client's one UDP socket for voice and webcam datagrams: non-blocking, bound to a local
// IPv4 address and a port the system picks, with large buffers so that bursts of media are
// not lost while the threads are busy. One thread receives on it, another sends.
class MyUDPSocket {
public:
    static constexpr int INVALID_SOCKET = -1;
    // Ten times 64 KiB for both directions.
    static constexpr int DEFAULT_BUFFER_SIZE = 655360;

    MyUDPSocket() = default;
    // Closes the handle.
    ~MyUDPSocket();
    MyUDPSocket(const MyUDPSocket&) = delete;
    MyUDPSocket& operator=(const MyUDPSocket&) = delete;

    // "INADDR_ANY" binds every local address, anything else is read as a dotted address;
    // port 0 lets the system choose. Null when the socket cannot be made or bound (logged).
    static std::unique_ptr<MyUDPSocket> CreateListeningSocket(const char* sAddress, int iPort,
                                                              int iBufferSize = DEFAULT_BUFFER_SIZE);

    std::atomic<int> m_iSocket{INVALID_SOCKET};
    sockaddr_in m_uAddress{};
    // The bound port (the one the system chose for port 0).
    int m_iPort = 0;
    int m_iBufferSize = 0;
};
