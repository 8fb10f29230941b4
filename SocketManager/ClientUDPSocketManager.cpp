/*
 * Drains one UDP socket on a thread of its own and passes each accepted datagram, with its buffer,
 * to a queue that owns it from then on. InitializeSocket has to succeed before the thread starts,
 * because InboundSelect returns at once when there is no socket. InboundSelect waits on the socket
 * and on an eventfd together and calls ReceiveAvailable whenever data is readable. Stop raises
 * m_bStop, makes the eventfd readable and joins, so the thread is gone before the destructor
 * closes a descriptor.
 */
#include "SocketManager/ClientUDPSocketManager.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

namespace {

// A received datagram's record with its buffer; frees both unless released to a queue.
struct ReceivedDatagram {
    // Null once the record has been released, which tells the destructor that nothing is left to
    // free.
    VMediaPacket* m_oPacket = nullptr;
    ReceivedDatagram() : m_oPacket(new VMediaPacket) {
        // Each datagram gets a full-size buffer, since its length is unknown before the read. The
        // bytes are not initialised: only the first m_hTotalLength of them mean anything later.
        m_oPacket->m_sBuffer = new char[ClientUDPSocketManager::MAX_DATAGRAM_SIZE];
    }
    ~ReceivedDatagram() {
        if (m_oPacket) {
            delete[] m_oPacket->m_sBuffer;
            delete m_oPacket;
        }
    }
    // A copy would hold the same pointer, and both destructors would free it.
    ReceivedDatagram(const ReceivedDatagram&) = delete;
    ReceivedDatagram& operator=(const ReceivedDatagram&) = delete;
    // The caller owns the record and its buffer from here on and must hand them to something that
    // frees them.
    VMediaPacket* Release() {
        VMediaPacket* o = m_oPacket;
        m_oPacket = nullptr;
        return o;
    }
};

// Datagrams read in one wake-up before the stop flag and the wake handle are looked at again.
constexpr int kMaxDatagramsPerPass = 256;

}  // namespace

ClientUDPSocketManager::ClientUDPSocketManager() {
    // EFD_NONBLOCK keeps the write in Stop from blocking when the counter is full. A failure here
    // is not fatal: the handle stays negative and the receive loop polls in one-second steps
    // instead.
    m_iWakeHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_iWakeHandle < 0) {
        int iError = errno;
        LOG_WRITE("ClientUDPSocketManager::ClientUDPSocketManager", 2, "eventfd failed, error code: %d, error: %s",
                  iError, Utility::GetErrorText(iError));
    }
}

ClientUDPSocketManager::~ClientUDPSocketManager() {
    // The join must come before the close, or the thread could poll a closed descriptor, whose
    // number the system may already have given to something else.
    Stop();
    if (m_iWakeHandle >= 0)
        ::close(m_iWakeHandle);
}

bool ClientUDPSocketManager::InitializeSocket() {
    m_oMyUDPSocket = MyUDPSocket::CreateListeningSocket("INADDR_ANY", 0, MyUDPSocket::DEFAULT_BUFFER_SIZE);
    if (!m_oMyUDPSocket) {
        LOG_WRITE("ClientUDPSocketManager::InitializeSocket", 2, "oMyUDPSocket.CreateListeningSocket failed");
        return false;
    }
    return true;
}

void ClientUDPSocketManager::Stop() {
    // Nothing here reads the counter back, so after the write the handle stays readable and a poll
    // entered later also returns at once: the wake-up cannot be lost.
    m_bStop = true;
    if (m_iWakeHandle >= 0) {
        uint64_t iOne = 1;
        ssize_t iWritten = ::write(m_iWakeHandle, &iOne, sizeof(iOne));
        (void)iWritten;  // a full counter already wakes the loop
    }
    if (IsStarted())
        Join();
}

void ClientUDPSocketManager::Run() {
    // Signalled before the loop, because InboundSelect returns only when receiving is over.
    m_hStartedEvent.Set();
    InboundSelect();
}

// Every way out, whether a missing socket, the stop flag, a negative descriptor or POLLNVAL, sets
// m_bExited, so IsExited also tells when the loop ended on its own.
void ClientUDPSocketManager::InboundSelect() {
    if (!m_oMyUDPSocket) {
        LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2, "m_oMyUDPSocket is NULL");
        m_bExited = true;
        return;
    }
    while (!m_bStop) {
        const int iSocket = m_oMyUDPSocket->m_iSocket;
        if (iSocket < 0) {
            if (m_iTraceFlags & TraceBit::AUDIO_MEDIA)
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2,
                          "m_oMyUDPSocket->m_iSocket == 0, error code: %d, error: %s, m_oMyUDPSocket->m_iSocket = %d", 0,
                          Utility::GetErrorText(0), iSocket);
            break;
        }
        // The wake handle comes second so that a count of 1 leaves it out. Its revents are not
        // examined: the check of m_bStop after poll does that work.
        pollfd aPoll[2] = {{iSocket, POLLIN, 0}, {m_iWakeHandle, POLLIN, 0}};
        const nfds_t iCount = m_iWakeHandle >= 0 ? 2 : 1;
        // Without a wake handle the loop looks at the stop flag every second.
        int iResult = ::poll(aPoll, iCount, m_iWakeHandle >= 0 ? RECEIVE_WAIT_MS : 1000);
        if (m_bStop)
            break;
        // A timeout (0) and a failed poll (-1) both go back to the top, where the stop flag and
        // the descriptor are looked at again.
        if (iResult <= 0) {
            if (iResult < 0 && errno != EINTR && (m_iTraceFlags & TraceBit::AUDIO_MEDIA)) {
                int iError = errno;
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2, "select failed, error code: %d, error: %s", iError,
                          Utility::GetErrorText(iError));
            }
            continue;
        }
        // Reading comes before the error check, so datagrams reported together with an error are
        // still delivered.
        if (aPoll[0].revents & POLLIN)
            ReceiveAvailable(iSocket);
        if (aPoll[0].revents & (POLLERR | POLLNVAL)) {
            if (m_iTraceFlags & TraceBit::SOCKET_DETAIL)
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2, "FD_ISSET(oMySocket->m_iSocket, &uFdException)");
            // A pending error (an ICMP answer to an earlier send) keeps poll returning at once
            // until it is read: take it here so the loop does not spin.
            int iPending = 0;
            socklen_t iLength = sizeof(iPending);
            getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &iPending, &iLength);
            // POLLNVAL means the descriptor is not open. Further polls would return at once with
            // the same answer, so the loop ends.
            if (aPoll[0].revents & POLLNVAL)
                break;
        }
    }
    m_bExited = true;
}

// The socket must be non-blocking: the loop finds the end of the waiting data through EAGAIN, and
// a blocking recvfrom would hold the thread where Stop's wake handle cannot reach it.
void ClientUDPSocketManager::ReceiveAvailable(int iSocket) {
    // Datagrams left over make the next poll return at once. With 300 waiting, one pass takes 256
    // and the next takes 44. Failed reads and dropped datagrams count towards the limit too.
    for (int i = 0; i < kMaxDatagramsPerPass && !m_bStop; ++i) {
        ReceivedDatagram uDatagram;
        VMediaPacket* o = uDatagram.m_oPacket;
        // recvfrom overwrites this with the length of the address it stored, so it is set afresh
        // for each call.
        socklen_t iAddressLength = sizeof(o->m_uFromAddress);
        // MSG_TRUNC returns the datagram's true length: Linux would otherwise cut a longer
        // datagram silently and hand on a damaged one.
        ssize_t n = ::recvfrom(iSocket, o->m_sBuffer, MAX_DATAGRAM_SIZE, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&o->m_uFromAddress), &iAddressLength);
        if (n < 0) {
            int iError = errno;
            // The normal end of a pass. It is logged only for the first read, when poll announced
            // data and none was there.
            if (iError == EAGAIN || iError == EWOULDBLOCK) {
                if ((m_iTraceFlags & TraceBit::AUDIO_MEDIA) && i == 0)
                    LOG_WRITE("ClientUDPSocketManager::InboundSelect", 0,
                              "recvfrom() OK, iReturn == -1, error code: %d, error: %s", iError,
                              Utility::GetErrorText(iError));
                return;
            }
            if (iError == EINTR)
                continue;
            if (m_iTraceFlags & TraceBit::AUDIO_MEDIA)
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2,
                          "recvfrom() failed, error code: %d, error: %s, m_oMyUDPSocket->m_iSocket = %d", iError,
                          Utility::GetErrorText(iError), iSocket);
            // An error (a refused earlier send) is reported once; what is queued behind it is
            // still to be read.
            continue;
        }
        // An empty datagram is legal in UDP and does not mean the peer closed. Skipping it also
        // keeps the look at m_sBuffer[0] below from reading a byte that was never received.
        if (n == 0) {
            if (m_iTraceFlags & TraceBit::AUDIO_MEDIA)
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2,
                          "recvfrom() failed, error code: %d, error: %s, m_oMyUDPSocket->m_iSocket = %d", 0,
                          Utility::GetErrorText(0), iSocket);
            continue;
        }
        // For a datagram of 12000 bytes n is 12000 while the buffer holds only the first 10240, so
        // n must not be used as a length before this check.
        if (n > MAX_DATAGRAM_SIZE) {
            if (m_iTraceFlags & TraceBit::SOCKET_DETAIL)
                LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2, "datagram of %d bytes is longer than %d: dropped",
                          int(n), MAX_DATAGRAM_SIZE);
            continue;
        }
        o->m_hTotalLength = int(n);
        o->m_bDatagram = true;
        // At most one of the two queue pointers gets set. If both stay null, the datagram is
        // dropped and sMissing holds the reason for the log.
        MediaPacketQueue* oMediaQueue = nullptr;
        VMediaPacketQueue* oVideoQueue = nullptr;
        const char* sMissing = nullptr;
        if (o->m_sBuffer[0] == 'M') {
            o->m_bAudioDatagram = true;
            oMediaQueue = UDPQueues::m_oMediaUDPInboundQueue.load();
            sMissing = "m_oMediaUDPInboundQueue == NULL";
        } else if (o->m_sBuffer[0] == 'V') {
            o->m_bAudioDatagram = false;
            oVideoQueue = UDPQueues::m_oVideoUDPInboundQueue.load();
            sMissing = "m_oVideoUDPInboundQueue == NULL";
        } else {
            sMissing = "oMediaPacket is corruped";
        }
        // Release is called only once a queue is known to exist. On the other paths uDatagram
        // still owns the record and frees it at the end of the pass.
        if (oMediaQueue) {
            oMediaQueue->Push(OwnedMediaPacket(uDatagram.Release()));
        } else if (oVideoQueue) {
            oVideoQueue->Push(OwnedVMediaPacket(uDatagram.Release()));
        } else if (m_iTraceFlags & TraceBit::SOCKET_DETAIL) {
            LOG_WRITE("ClientUDPSocketManager::InboundSelect", 2, "%s", sMissing);
        }
    }
}
