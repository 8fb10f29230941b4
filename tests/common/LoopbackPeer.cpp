#include "common/LoopbackPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackPeer::LoopbackPeer() = default;

LoopbackPeer::~LoopbackPeer() {
    // A derived class has to call Stop in its own destructor: by now its members and its Serve are
    // gone.
    Stop();
}

bool LoopbackPeer::Start() {
    // The peers write to clients that may have gone.
    std::signal(SIGPIPE, SIG_IGN);
    m_iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iListen < 0)
        return false;
    int iOne = 1;
    setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    // The port stays 0, so the system picks a free one, which getsockname then reports.
    sockaddr_in uAddress {};
    uAddress.sin_family = AF_INET;
    uAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof(uAddress);
    if (::bind(m_iListen, reinterpret_cast<sockaddr*>(&uAddress), sizeof(uAddress)) != 0 ||
        ::listen(m_iListen, 64) != 0 ||
        ::getsockname(m_iListen, reinterpret_cast<sockaddr*>(&uAddress), &iSize) != 0) {
        ::close(m_iListen);
        m_iListen = -1;
        return false;
    }
    m_iPort = ntohs(uAddress.sin_port);
    // Cleared before the thread starts, or AcceptLoop could see the old value and end at once.
    m_bStop = false;
    m_uAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackPeer::Stop() {
    // The exchange lets one call do the work; later calls return at once.
    if (m_bStop.exchange(true))
        return;
    // Joined first, so that no connection is added while the lists are emptied below.
    if (m_uAcceptThread.joinable())
        m_uAcceptThread.join();
    if (m_iListen >= 0)
        ::close(m_iListen);
    m_iListen = -1;
    std::vector<std::thread> vThreads;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        // Shut down, not closed: this wakes a blocked read, and the descriptor still belongs to
        // its thread.
        for (int iSocket : m_vSockets)
            ::shutdown(iSocket, SHUT_RDWR);
        // Joined outside the lock, because each connection thread takes it to remove its socket
        // before it ends.
        vThreads.swap(m_vThreads);
    }
    for (auto& t : vThreads)
        t.join();
}

void LoopbackPeer::AcceptLoop() {
    while (!m_bStop) {
        pollfd uPoll {m_iListen, POLLIN, 0};
        // The 50 ms limit is what lets the loop notice m_bStop when no client connects.
        if (::poll(&uPoll, 1, 50) <= 0)
            continue;
        const int iSocket = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (iSocket < 0)
            continue;
        timeval uTimeout {5, 0};
        setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
        setsockopt(iSocket, SOL_SOCKET, SO_SNDTIMEO, &uTimeout, sizeof(uTimeout));
        ++m_iAccepted;
        // Held until the thread is stored, so even a connection that ends at once finds its socket
        // listed when it removes it.
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vSockets.push_back(iSocket);
        m_vThreads.emplace_back([this, iSocket] {
            Serve(iSocket);
            // Removal and close happen under one lock. Otherwise the system could reuse the number
            // and Stop would shut down an unrelated socket.
            std::lock_guard<std::mutex> uInner(m_uLock);
            for (auto it = m_vSockets.begin(); it != m_vSockets.end(); ++it) {
                if (*it == iSocket) {
                    m_vSockets.erase(it);
                    break;
                }
            }
            ::close(iSocket);
        });
    }
}

std::vector<std::string> LoopbackPeer::Log() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vLog;
}

void LoopbackPeer::ClearLog() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_vLog.clear();
}

void LoopbackPeer::AddLog(const std::string& sLine) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_vLog.push_back(sLine);
}

bool LoopbackPeer::WaitForLog(size_t iCount, int iTimeoutMs) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (std::chrono::steady_clock::now() < uEnd) {
        if (Log().size() >= iCount)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Catches a line added during the last sleep. The count covers the whole log since ClearLog,
    // not just new lines.
    return Log().size() >= iCount;
}

bool LoopbackPeer::WriteAll(int iSocket, const std::string& sData) {
    size_t iSent = 0;
    while (iSent < sData.size()) {
        // send may take just part of the data, so the loop continues from iSent; on failure a part
        // may already be out.
        const ssize_t n = ::send(iSocket, sData.data() + iSent, sData.size() - iSent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        iSent += size_t(n);
    }
    return true;
}

bool LoopbackPeer::ReadHeaders(int iSocket, std::string& sBuffer, size_t& iHeaderEnd) {
    char aChunk[4096];
    // Searches before reading, so a buffer that already holds the headers needs no recv. Bytes
    // after the blank line stay in sBuffer for the caller.
    while ((iHeaderEnd = sBuffer.find("\r\n\r\n")) == std::string::npos) {
        if (sBuffer.size() > 65536)
            return false;
        const ssize_t n = ::recv(iSocket, aChunk, sizeof(aChunk), 0);
        if (n <= 0)
            return false;
        sBuffer.append(aChunk, size_t(n));
    }
    return true;
}

bool LoopbackPeer::ReadExactly(int iSocket, char* pOut, size_t iCount) {
    size_t iDone = 0;
    while (iDone < iCount) {
        // Asks for no more than is missing: 10 bytes arriving as 4 and 6 take two passes, and
        // later bytes stay in the socket.
        const ssize_t n = ::recv(iSocket, pOut + iDone, iCount - iDone, 0);
        if (n <= 0)
            return false;
        iDone += size_t(n);
    }
    return true;
}

int LoopbackPeer::ConnectLoopback(int iPort) {
    const int iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return -1;
    sockaddr_in uAddress {};
    uAddress.sin_family = AF_INET;
    uAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uAddress.sin_port = htons(uint16_t(iPort));
    if (::connect(iSocket, reinterpret_cast<sockaddr*>(&uAddress), sizeof(uAddress)) != 0) {
        ::close(iSocket);
        return -1;
    }
    // The caller owns the socket and must close it.
    return iSocket;
}

void LoopbackPeer::Relay(int iSocketA, int iSocketB, const std::string& sFirstToB) {
    if (!sFirstToB.empty() && !WriteAll(iSocketB, sFirstToB))
        return;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        // Listed so that Stop can shut it down too; closing it remains the caller's task.
        m_vSockets.push_back(iSocketB);
    }
    char aChunk[16384];
    while (!m_bStop) {
        pollfd aPoll[2] = {{iSocketA, POLLIN, 0}, {iSocketB, POLLIN, 0}};
        const int r = ::poll(aPoll, 2, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        bool bEnd = false;
        for (int i = 0; i < 2 && !bEnd; ++i) {
            // Hang-ups and errors also go to recv, which hands over pending data before it reports
            // the end.
            if (!(aPoll[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(aPoll[i].fd, aChunk, sizeof(aChunk), 0);
            // Index 1 - i is the other side. The n test comes first, as a negative n must not
            // become a string length. An end on one side stops both directions.
            if (n <= 0 || !WriteAll(aPoll[1 - i].fd, std::string(aChunk, size_t(n))))
                bEnd = true;
        }
        if (bEnd)
            break;
    }
    // Unlisted before returning, since the caller may then close the socket and its number may be
    // reused.
    std::lock_guard<std::mutex> uGuard(m_uLock);
    for (auto it = m_vSockets.begin(); it != m_vSockets.end(); ++it) {
        if (*it == iSocketB) {
            m_vSockets.erase(it);
            break;
        }
    }
}
