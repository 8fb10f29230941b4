/*
 * Creates, configures and binds a non-blocking IPv4 datagram socket, and closes it on destruction.
 * The factory stores the descriptor in the object as soon as it exists, so each later early return
 * closes it through the destructor. A bad address or a failure of socket(), SO_REUSEADDR or bind()
 * gives null; other failures are logged or passed over, and creation goes on.
 */
#include "SocketManager/MyUDPSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/MyLog.h"
#include "support/Utility.h"

MyUDPSocket::~MyUDPSocket() {
    // The exchange takes the descriptor out in one atomic step, leaving INVALID_SOCKET behind
    // instead of a number the system may hand out again.
    int iSocket = m_iSocket.exchange(INVALID_SOCKET);
    if (iSocket != INVALID_SOCKET)
        ::close(iSocket);
}

std::unique_ptr<MyUDPSocket> MyUDPSocket::CreateListeningSocket(const char* sAddress, int iPort, int iBufferSize) {
    LOG_WRITE("MyUDPSocket::CreateListeningSocket", 0, "Enter MyUDPSocket::CreateListeningSocket(%d, ...)", iPort);
    auto oSocket = std::make_unique<MyUDPSocket>();
    oSocket->m_iBufferSize = iBufferSize;
    oSocket->m_uAddress.sin_family = AF_INET;
    oSocket->m_uAddress.sin_port = htons(uint16_t(iPort));
    if (!sAddress || std::strcmp(sAddress, "INADDR_ANY") == 0) {
        oSocket->m_uAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, sAddress, &oSocket->m_uAddress.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, hence the fixed EINVAL.
        LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "bind failed, error code: %d, error: %s", EINVAL,
                  Utility::GetErrorText(EINVAL));
        return nullptr;
    }

    int iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0) {
        int iError = errno;
        LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "create socket failed, error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
        return nullptr;
    }
    oSocket->m_iSocket = iSocket;
    int iOn = 1;
    // This has to come before bind, which is where address reuse is decided.
    if (setsockopt(iSocket, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)) != 0) {
        int iError = errno;
        LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "setsockopt SO_REUSEADDR failed, error code: %d, error: %s",
                  iError, Utility::GetErrorText(iError));
        return nullptr;
    }
    int iFlags = fcntl(iSocket, F_GETFL, 0);
    if (iFlags < 0 || fcntl(iSocket, F_SETFL, iFlags | O_NONBLOCK) != 0) {
        int iError = errno;
        LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "ioctlsocket(), error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
    }
    if (::bind(iSocket, reinterpret_cast<const sockaddr*>(&oSocket->m_uAddress), sizeof(oSocket->m_uAddress)) != 0) {
        int iError = errno;
        LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "bind failed, error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
        return nullptr;
    }
    // If either size is refused, the socket keeps the system's value for that direction and stays
    // usable.
    for (int iOption : {SO_SNDBUF, SO_RCVBUF}) {
        if (setsockopt(iSocket, SOL_SOCKET, iOption, &iBufferSize, sizeof(iBufferSize)) != 0) {
            int iError = errno;
            LOG_WRITE("MyUDPSocket::CreateListeningSocket", 2, "setsockopt() failed, error code: %d, error: %s", iError,
                      Utility::GetErrorText(iError));
        }
    }
    sockaddr_in uBound{};
    socklen_t iLength = sizeof(uBound);
    // For port 0 the real number exists only after bind, so it is read back. m_uAddress keeps the
    // requested port; m_iPort stays 0 if the query fails.
    if (getsockname(iSocket, reinterpret_cast<sockaddr*>(&uBound), &iLength) == 0)
        oSocket->m_iPort = ntohs(uBound.sin_port);
    LOG_WRITE("MyUDPSocket::CreateListeningSocket", 0, "Exit MyUDPSocket::CreateListeningSocket(%d, ...)", oSocket->m_iPort);
    return oSocket;
}
