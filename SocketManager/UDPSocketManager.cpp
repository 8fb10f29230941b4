#include "SocketManager/UDPSocketManager.h"

#include <cerrno>
#include <poll.h>

#include "SocketManager/MyUDPSocket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

UDPSocketManager::UDPSocketManager(MyUDPSocket* oMyUDPSocket)
    : m_oMyUDPSocket(oMyUDPSocket), m_oQueue(std::make_unique<UDPPacketQueue>()) {
    UDPQueues::m_oUDPOutboundQueue = m_oQueue.get();
}

UDPSocketManager::~UDPSocketManager() {
    Stop();
    UDPPacketQueue* oQueue = m_oQueue.get();
    UDPQueues::m_oUDPOutboundQueue.compare_exchange_strong(oQueue, nullptr);
    // What is still queued or held goes with the queue and the held list.
}

void UDPSocketManager::Stop() {
    m_bStop = true;
    m_oQueue->Signal();
    if (IsStarted())
        Join();
}

void UDPSocketManager::Run() {
    m_hStartedEvent.Set();
    OutboundSelect();
}

void UDPSocketManager::OutboundSelect() {
    LOG_WRITE("UDPSocketManager::OutboundSelect", 0, "Enter UDPSocketManager::OutboundSelect()");
    while (!m_bStop) {
        if (m_vHeld.empty()) {
            if (!m_oQueue->HasItems())
                m_oQueue->Wait();
        } else {
            m_oQueue->Wait(RETRY_WAIT_MS);
        }
        if (m_bStop)
            break;
        if (auto oList = m_oQueue->TakeAll())
            for (std::unique_ptr<UDPPacket>& p : *oList)
                m_vHeld.push_back(std::move(p));
        if (m_vHeld.empty())
            continue;

        const int iSocket = m_oMyUDPSocket ? int(m_oMyUDPSocket->m_iSocket) : -1;
        if (iSocket < 0) {
            // Without a socket nothing can ever be sent: drop rather than hold forever.
            m_iDropped += m_vHeld.size();
            m_vHeld.clear();
            continue;
        }
        pollfd uPoll{iSocket, POLLOUT, 0};
        int iResult = ::poll(&uPoll, 1, WRITABLE_WAIT_MS);
        if (iResult < 0) {
            int iError = errno;
            if (iError != EINTR)
                LOG_WRITE("UDPSocketManager::OutboundSelect", 2,
                          "select failed, error code: %d, error: %s, m_oMyUDPSocket->m_iSocket = %d", iError,
                          Utility::GetErrorText(iError), iSocket);
            continue;
        }

        // A packet that is neither kept for another try nor moved on is freed with the list.
        std::deque<std::unique_ptr<UDPPacket>> vSurvivors;
        for (std::unique_ptr<UDPPacket>& p : m_vHeld) {
            if (p->m_sData && p->m_iLength > 0)
                SendOne(*p, iSocket);
            else
                p->m_bToSend = false;
            if (p->m_bToSend && p->m_iResendCount < MAX_TRIES)
                vSurvivors.push_back(std::move(p));
            else if (p->m_bToSend)
                ++m_iDropped;
        }
        m_vHeld.swap(vSurvivors);
        if (m_hTraceFlags & TraceBit::MEDIA_SEND)
            LOG_WRITE("UDPSocketManager::OutboundSelect", 0, "oOutboudUDPPacketListTemp.size() = %d", int(m_vHeld.size()));
    }
    LOG_WRITE("UDPSocketManager::OutboundSelect", 0, "Exit UDPSocketManager::OutboundSelect()");
    m_bExited = true;
}

void UDPSocketManager::SendOne(UDPPacket& o, int iSocket) {
    SendFunction pSend = m_pSendTo.load();
    const bool bTrace = (m_hTraceFlags & TraceBit::MEDIA_SEND) != 0;
    const socklen_t iAddressSize = sizeof(o.m_uAddress);
    ssize_t n = pSend ? pSend(iSocket, o.m_sData, size_t(o.m_iLength), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&o.m_uAddress), iAddressSize)
                      : ::sendto(iSocket, o.m_sData, size_t(o.m_iLength), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&o.m_uAddress), iAddressSize);
    const int iError = n < 0 ? errno : 0;
    if (n < 0 && (iError == EAGAIN || iError == EWOULDBLOCK)) {
        // A full socket buffer: the datagram waits for the next pass.
        ++o.m_iResendCount;
        if (bTrace)
            LOG_WRITE("UDPSocketManager::OutboundSelect", 0,
                      "EWOULDBLOCK iReturn = -1; sendto() iReturn == -1, m_hToUserId = %d, error code: %d, error: %s -- "
                      "resend next time",
                      o.m_hToUserId, iError, Utility::GetErrorText(iError));
    } else if (n < 0) {
        o.m_bToSend = false;
        ++m_iDropped;
        if (bTrace)
            LOG_WRITE("UDPSocketManager::OutboundSelect", 2,
                      "iReturn = -1; sendto() iReturn == -1, m_hToUserId = %d, error code: %d, error: %s, "
                      "m_oMyUDPSocket->m_iSocket = %d, oOutboundUDPPacket->m_iLength = %d, iSocketAddressSize = %d",
                      o.m_hToUserId, iError, Utility::GetErrorText(iError), iSocket, o.m_iLength, int(iAddressSize));
    } else if (n == 0) {
        ++o.m_iResendCount;
        if (bTrace)
            LOG_WRITE("UDPSocketManager::OutboundSelect", 0,
                      "iReturn = 0; sendto() iReturn == 0, m_hToUserId = %d, error code: %d, error: %s", o.m_hToUserId, 0,
                      Utility::GetErrorText(0));
    } else {
        o.m_bToSend = false;
        ++m_iSent;
        if (n != o.m_iLength && bTrace)
            LOG_WRITE("UDPSocketManager::OutboundSelect", 0,
                      "iReturn != oOutboundUDPPacket->m_iLength; sendto() iReturn != oOutboundUDPPacket->m_iLength, "
                      "m_hToUserId = %d, error code: %d, error: %s",
                      o.m_hToUserId, 0, Utility::GetErrorText(0));
    }

    // An audio datagram ('M' with command byte 0 or a carriage return) records when it left,
    // under the number at bytes 7 to 10.
    DelayRecorder pRecorder = m_pDelayRecorder.load();
    if (m_bDelayMeasure && (m_hTraceFlags & TraceBit::AUDIO_MEDIA) && pRecorder && o.m_iLength >= 11 &&
        (o.m_sData[3] == 0 || o.m_sData[3] == '\r')) {
        const auto* b = reinterpret_cast<const uint8_t*>(o.m_sData);
        uint32_t iNumber = (uint32_t(b[7]) << 24) | (uint32_t(b[8]) << 16) | (uint32_t(b[9]) << 8) | uint32_t(b[10]);
        pRecorder(iNumber, 2);
    }
}
