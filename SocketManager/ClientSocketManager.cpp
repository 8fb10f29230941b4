/*
 * Drives the client's connection to the server from two threads that share one class: Run picks
 * the outbound or the inbound loop by the thread mode. The inbound side starts a connect, then
 * polls the sockets in SocketList, finishes handshakes, reads bytes and queues them as TCPPacket
 * items for the controller. When no socket is left to watch, it pauses and connects again. The
 * threads are steered through shared stop flags, the outbound queue and wake handles, so a flag
 * has to be set before the handle is signalled. Stop ends the inbound side before the outbound
 * side when both are asked for.
 */
#include "SocketManager/ClientSocketManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>

#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/MySocket.h"
#include "SocketManager/SocketList.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

namespace {

const char* YesNo(bool b) {
    return b ? "true" : "false";
}

}  // namespace

ClientSocketManager::ClientSocketManager() = default;

// Both sides are joined here, before the members their loops work on are destroyed.
ClientSocketManager::~ClientSocketManager() {
    Stop(STOP_BOTH);
}

// The steady clock is not moved by changes of the system time, so connect deadlines and reconnect
// pauses keep their length. The values are only good for comparing with each other.
int64_t ClientSocketManager::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Thread body for both modes. m_hReadyEvent is set on every path, failures included, so that
// whoever waits for the thread to start is released.
void ClientSocketManager::Run() {
    if (m_iThreadMode.load() == OUTBOUND_THREAD) {
        LOG_WRITE("ClientSocketManager::Run", 0, "Enter ClientSocketManager::Run(): OUTBOUND_THREAD");
        m_hReadyEvent.Set();
        OutboundSelect();
        LOG_WRITE("ClientSocketManager::Run", 0, "Exit ClientSocketManager::Run(): OUTBOUND_THREAD");
        return;
    }
    LOG_WRITE("ClientSocketManager::Run", 0, "Enter ClientSocketManager::Run(): INBOUND_THREAD");
    int iSocketIndex = -1;
    if (!SocketList::AcquireSocketIndex(iSocketIndex)) {
        LOG_WRITE("ClientSocketManager::Run", 3, "Failed to acquire a socket to connect to the server, error code: %d, error: %s",
                  0, "no free socket index");
    } else {
        MySocket* pSocket = SocketList::GetSocket(iSocketIndex);
        pSocket->m_oOutboundQueue = OwnOutboundQueue();
        pSocket->m_bReportsHandOver = true;
        // A failure here, or finding no free index above, does not end the thread. InboundSelect
        // then finds nothing to watch and goes to Reconnect, which retries with a growing pause.
        if (!pSocket->Connect(m_sServerIP, m_iServerPort, true, m_sServerHostName)) {
            LOG_WRITE("ClientSocketManager::Run", 3, "oMySocket->Connect(%s, m_iServerPort, true) failed, error code: %d, error: %s",
                      m_sServerIP, pSocket->GetLastErrorCode(), pSocket->GetLastErrorText().c_str());
            pSocket->Reset();
        } else {
            // Counted from the return of Connect, so time spent inside that call does not use up
            // the allowance. InboundSelect enforces the deadline while the socket is CONNECTING
            // and takes zero as no deadline.
            pSocket->m_iConnectDeadlineMs = NowMs() + m_uTiming.m_iConnectTimeoutMs;
            if (!SocketList::AddNewSocket(iSocketIndex)) {
                LOG_WRITE("ClientSocketManager::Run", 3, "AddNewSocket(iSocketIndex) failed, error code: %d, error: %s", 0,
                          "index listed already");
                pSocket->Reset();
                // The one path on which the inbound thread ends without entering InboundSelect, so
                // it has to report its exit itself.
                m_bInboundExited = true;
                m_hReadyEvent.Set();
                return;
            }
        }
    }
    m_hReadyEvent.Set();
    InboundSelect();
    LOG_WRITE("ClientSocketManager::Run", 0, "Exit ClientSocketManager::Run(): INBOUND_THREAD");
}

// Ends one side or both and waits for each. The inbound part marks the listed sockets as closing
// and queues a close packet for each, then wakes and joins the thread. The outbound part asks its
// thread to leave through the queue.
void ClientSocketManager::Stop(int iSide) {
    if (iSide == STOP_INBOUND || iSide == STOP_BOTH) {
        // Set before the wake handle is signalled: the inbound loop tests it after its wait, and
        // would go back to waiting if it woke up and found it still false.
        m_bStop = true;
        for (int iSocketIndex : SocketList::CopySocketIndexList()) {
            MySocket* pSocket = SocketList::GetSocket(iSocketIndex);
            if (pSocket)
                pSocket->m_bIsClosing = true;
            LOG_WRITE("ClientSocketManager::Stop", 0, "CLOSE_PACKET: oMySocket->m_iSocketIndex = %d", iSocketIndex);
            QueueClosePacket(iSocketIndex);
        }
        // The inbound thread leaves its wait at once: every wait of its loop includes the
        // event handle, and a name lookup is bounded.
        Signal(m_iInboundWakeHandle);
        JoinSide(INBOUND_THREAD);
    }
    if (iSide == STOP_OUTBOUND || iSide == STOP_BOTH) {
        // The exit request is queued only while the outbound loop runs; otherwise it would stay in
        // the queue with no loop to take it.
        if (m_bOutboundRunning.load()) {
            auto oExit = std::make_unique<OutboundPacket>(0);
            oExit->m_iType = OutboundPacket::EXIT_OUTBOUND_THREAD;
            OwnOutboundQueue()->Push(std::move(oExit));
        }
        JoinSide(OUTBOUND_THREAD);
    }
}

// Starts a connect on a fresh socket index and lists the socket for the inbound loop. A true
// result means that the connect is under way, not that it is complete: InboundSelect carries it on
// through ContinueConnect and OnConnected. After an index is acquired, each failure goes through
// Reset before returning false.
bool ClientSocketManager::ConnectNewSocket(bool bReconnected) {
    int iSocketIndex = -1;
    if (!SocketList::AcquireSocketIndex(iSocketIndex)) {
        LOG_WRITE("ClientSocketManager::Reconnect", 3,
                  "Failed to acquire a socket to connect to the server, error code: %d, error: %s", 0,
                  "no free socket index");
        return false;
    }
    MySocket* pSocket = SocketList::GetSocket(iSocketIndex);
    pSocket->m_oOutboundQueue = OwnOutboundQueue();
    pSocket->m_bReportsHandOver = true;
    if (!pSocket->Connect(m_sServerIP, m_iServerPort, true, m_sServerHostName)) {
        LOG_WRITE("ClientSocketManager::Reconnect", 3, "oMySocket->Connect(%s, m_iServerPort, true) failed, error code: %d, error: %s",
                  m_sServerIP, pSocket->GetLastErrorCode(), pSocket->GetLastErrorText().c_str());
        pSocket->Reset();
        return false;
    }
    pSocket->m_iConnectDeadlineMs = NowMs() + m_uTiming.m_iConnectTimeoutMs;
    LOG_WRITE("ClientSocketManager::Reconnect", 0, "After MySocket::Connect, m_iSocket = %d, m_iSocketIndex = %d",
              pSocket->m_iSocket.load(), iSocketIndex);
    if (!SocketList::AddNewSocket(iSocketIndex)) {
        pSocket->Reset();
        return false;
    }
    // OnConnected reads this flag later to decide which items the controller gets.
    pSocket->m_bReconnected = bReconnected;
    return true;
}

// Called by InboundSelect when it has no socket to watch. It makes one attempt per call and
// reports no result; if the attempt fails, the loop comes back here on its next pass with a higher
// attempt count.
void ClientSocketManager::Reconnect() {
    ClientBase::m_hConnectionState = 1;
    if (m_bStop)
        return;
    // The wait keeps the thread from spinning: with no socket to watch, InboundSelect never
    // reaches its own poll and would call this method again at once.
    if (m_bClientExiting) {
        // Nothing to do but wait for the stop.
        WaitForWake(m_iInboundWakeHandle, m_uTiming.m_iSelectTimeoutMs);
        return;
    }
    // Grows over failed attempts and is set back to zero in OnConnected, so the first retry after
    // a working connection has the shortest pause.
    const int iAttempt = ++m_iReconnectCount;
    LOG_WRITE("ClientSocketManager::Reconnect", 3, "Reconnect IP = %s, %d", m_sServerIP, m_iServerPort);
    // Packets queued for the lost connection must not reach the next one.
    auto oDrop = std::make_unique<OutboundPacket>(0);
    oDrop->m_iType = OutboundPacket::DROP_QUEUED;
    // Queued before the pause and before the new socket exists, so the request is in place ahead
    // of the next connection.
    OwnOutboundQueue()->Push(std::move(oDrop));
    Signal(m_iOutboundWakeHandle);

    // The pause grows by one step per attempt up to a limit. With a step of 1000 ms and a limit of
    // 5, the third attempt waits 3000 ms and the ninth waits 5000 ms. The product is widened to 64
    // bits before multiplying.
    const int64_t iPauseMs =
        int64_t(std::min(iAttempt, m_uTiming.m_iReconnectStepLimit)) * m_uTiming.m_iReconnectStepMs;
    const int64_t iWakeAt = NowMs() + iPauseMs;
    // A wake for another reason does not shorten the pause: the rest is worked out again and
    // waited for, unless m_bStop is set. The loop condition keeps the wait length above zero.
    for (int64_t iNow = NowMs(); iNow < iWakeAt && !m_bStop; iNow = NowMs())
        WaitForWake(m_iInboundWakeHandle, int(iWakeAt - iNow));
    if (m_bStop)
        return;
    LOG_WRITE("ClientSocketManager::Reconnect", 3, "Reconnect IP = %s, %d", m_sServerIP, m_iServerPort);
    ConnectNewSocket(true);
}

// Runs once the connect, including any TLS handshake, is done. A first connection yields
// CONNECTION_ESTABLISHED_PACKET. A reconnected one yields that item followed by
// RECONNECTION_PACKET, or in presence mode RECONNECTION_PACKET alone.
void ClientSocketManager::OnConnected(MySocket* pSocket) {
    LOG_WRITE("ClientSocketManager::InboundSelect", 0, "Socket %d is connected now", pSocket->m_iSocket.load());
    pSocket->m_iConnectDeadlineMs = 0;
    // CONNECTING has to go as CONNECTED comes: while it is set, the inbound loop treats the socket
    // as unfinished and calls ContinueConnect instead of reading.
    pSocket->ChangeState(MySocket::CONNECTED, MySocket::CONNECTING);
    m_bConnected = true;
    if (!(m_bPresenceMode && pSocket->m_bReconnected)) {
        auto oItem = std::make_unique<TCPPacket>();
        oItem->m_iPacketType = TCPPacket::CONNECTION_ESTABLISHED_PACKET;
        oItem->m_iSocketIndex = pSocket->m_iSocketIndex;
        QueueInboundItem(std::move(oItem));
    }
    m_iReconnectCount = 0;
    if (pSocket->m_bReconnected) {
        auto oItem = std::make_unique<TCPPacket>();
        oItem->m_iPacketType = TCPPacket::RECONNECTION_PACKET;
        // Taken from the same counter as the data items of ReadSocket, so the ids also show where
        // the reconnection falls among the received data.
        oItem->m_iPacketId = ++m_iPacketCounter;
        oItem->m_iSocketIndex = pSocket->m_iSocketIndex;
        QueueInboundItem(std::move(oItem));
    }
}

// Reads one chunk, and more only while the TLS session holds bytes and reading is allowed. False
// means that the connection is lost and the caller must close the socket; true means it stays
// open, also when there was nothing to read.
bool ClientSocketManager::ReadSocket(MySocket* pSocket) {
    const bool bTLS = pSocket->m_bUseSSL;
    do {
        // The buffer is left uninitialised to save clearing it for each read, so only the first r
        // bytes mean anything.
        auto pBuffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER_SIZE);
        int iError = 0;
        const int r = pSocket->Receive(pBuffer.get(), READ_BUFFER_SIZE - 1, iError);
        if (r > 0) {
            // The router spoke: counted now, before the log record below can keep this thread
            // waiting (NoteReceivedItem).
            NoteReceivedItem();
            // A short read is moved into a buffer of its size, so the bytes waiting for the
            // controller, which bound the reading, also bound the memory they hold.
            if (r < READ_BUFFER_SIZE / 2) {
                auto pExact = std::make_unique_for_overwrite<char[]>(size_t(r));
                std::memcpy(pExact.get(), pBuffer.get(), size_t(r));
                pBuffer = std::move(pExact);
            }
            m_iBytesReceived += r;
            auto oItem = std::make_unique<TCPPacket>();
            oItem->m_iPacketId = ++m_iPacketCounter;
            // The item owns the bytes from here; the controller frees them with it.
            oItem->m_sTCPPacket = std::move(pBuffer);
            // The exact-size copy has no room for a terminator, so readers must go by this length
            // and not look for a NUL.
            oItem->m_iLength = r;
            oItem->m_iSocketIndex = pSocket->m_iSocketIndex;
            oItem->m_iPacketType = TCPPacket::TCP_PACKET;
            // HAD_TRAFFIC decides how CloseSockets treats a later loss: with it the controller is
            // told, without it the socket is simply removed.
            pSocket->ChangeState(MySocket::CONNECTED | MySocket::HAD_TRAFFIC, 0);
            // Lengths only: the bytes may hold passwords and keys.
            if (g_iLogLevel > 3)
                LOG_WRITE("ClientSocketManager::InboundSelect", 0, "%s, lPacketOwnerId = %d, PacketId = %d, Length = %d",
                          "Client Inbound Packet", pSocket->m_iSocketIndex, oItem->m_iPacketId, r);
            QueueInboundItem(std::move(oItem));
            // In a do-while loop this jumps to the condition at the bottom, not to the top, so
            // another read happens only if that condition holds.
            continue;
        }
        if (r == MySocket::IO_WOULD_BLOCK) {
            // What the session read may be the answer a waiting TLS write needs.
            if (pSocket->WantedWriteEvents() & POLLIN)
                Signal(m_iOutboundWakeHandle);
            return true;
        }
        if (bTLS) {
            if (ClientBase::m_iTraceLevel.load() & TraceBit::TLS_READ)
                LOG_WRITE("ClientSocketManager::InboundSelect", 2, "CLOSE_PACKET0: Failed to SSL_read() on socket %d, error code: %d, error: %s",
                          pSocket->m_iSocket.load(), iError, pSocket->GetLastErrorText().c_str());
        } else if (r == MySocket::IO_CLOSED) {
            LOG_WRITE("ClientSocketManager::InboundSelect", 0, "CLOSE_PACKET0: recv() iReturn == 0, error code: %d, error: %s",
                      0, Utility::GetErrorText(0));
        } else {
            if (!m_bRecvErrorLogged) {
                LOG_WRITE("ClientSocketManager::InboundSelect", 2, "recv() iReturn == -1, error code: %d, error: %s", iError,
                          Utility::GetErrorText(iError));
                m_bRecvErrorLogged = true;
            }
            LOG_WRITE("ClientSocketManager::InboundSelect", 2,
                      "CLOSE_PACKET0: recv() failed, iReturn == -1, error code: %d, error: %s", iError,
                      Utility::GetErrorText(iError));
        }
        return false;
        // Bytes the TLS session already holds are invisible to poll: take them now.
    } while (pSocket->HasPendingTLSBytes() && ReadingAllowed());
    return true;
}

// Ends sockets in one of two ways. One that was connected and carried data stays listed, marked as
// closing, and a close packet is queued for it. Any other, such as one whose connect timed out, is
// removed at once.
void ClientSocketManager::CloseSockets(const std::list<MySocket*>& lSockets) {
    for (MySocket* pSocket : lSockets) {
        pSocket->m_bIsClosing = true;
        if (MySocket::HasAll(pSocket->GetState(), MySocket::CONNECTED | MySocket::HAD_TRAFFIC)) {
            // The controller decides what follows a lost connection that carried traffic.
            LOG_WRITE("ClientSocketManager::InboundSelect", 3, "CLOSE_PACKET: traverse oSocketListToDelete: oMySocket->m_iSocketIndex = %d",
                      pSocket->m_iSocketIndex);
            QueueClosePacket(pSocket->m_iSocketIndex);
        } else {
            LOG_WRITE("ClientSocketManager::InboundSelect", 0, "CLOSE_PACKET0: traverse oSocketListToDelete: oMySocket->m_iSocket = %d",
                      pSocket->m_iSocket.load());
            SocketList::RemoveSocket(pSocket->m_iSocketIndex);
        }
    }
}

// The inbound loop. Each pass sorts the listed sockets, reconnects if none can be watched, waits,
// and then handles the events. Sockets to be closed are collected first and closed after the loop
// over them, so no pointer still to be visited is released midway.
void ClientSocketManager::InboundSelect() {
    LOG_WRITE("ClientSocketManager::InboundSelect", 0, "Enter ClientSocketManager::InboundSelect()");
    std::vector<pollfd> vPoll;
    std::vector<MySocket*> vWatched;
    while (!m_bStop) {
        // Done before the lists are rebuilt: vWatched is filled afresh below, so no pointer from
        // the previous pass is used after this.
        SocketList::RemoveMarkedSockets();

        // 1. Sort the sockets in use.
        const std::list<int> lIndices = SocketList::CopySocketIndexList();
        std::list<int> lRemove;
        std::list<MySocket*> lClose;
        // Entry 0 is the wake handle, so the socket at vWatched[i] has its events at vPoll[i + 1].
        // The two vectors must grow together for this to hold.
        vPoll.assign(1, pollfd {m_iInboundWakeHandle, POLLIN, 0});
        vWatched.clear();
        // Asked once per pass, so that the wait and the event handling below agree on whether
        // connected sockets are to be read.
        const bool bReadingAllowed = ReadingAllowed();
        int iTimeoutMs = m_uTiming.m_iSelectTimeoutMs;
        const int64_t iNow = NowMs();
        for (int iSocketIndex : lIndices) {
            MySocket* pSocket = SocketList::GetSocket(iSocketIndex);
            if (!pSocket) {
                LOG_WRITE("ClientSocketManager::InboundSelect", 2, "CLOSE_PACKET0: Invalid socket index: %d", iSocketIndex);
                lRemove.push_back(iSocketIndex);
                continue;
            }
            const uint32_t iState = pSocket->GetState();
            if (MySocket::HasAny(iState, MySocket::AVAILABLE | MySocket::IS_CLOSING | MySocket::IS_CLOSED)) {
                // A socket that is closing but still has its descriptor stays listed and is not
                // watched. If only such sockets are left, vWatched is empty and step 2 removes
                // them before reconnecting.
                if ((iState & (MySocket::IS_CLOSING | MySocket::IS_CLOSED | MySocket::AVAILABLE)) == MySocket::IS_CLOSING &&
                    pSocket->m_iSocket != MySocket::INVALID_SOCKET)
                    continue;  // its closing is in progress
                LOG_WRITE("ClientSocketManager::InboundSelect", 0,
                          "CLOSE_PACKET0: oMySocket->m_bIsClosed, oMySocket->m_iSocket = %d, oMySocket->m_iSocketIndex = %d",
                          pSocket->m_iSocket.load(), iSocketIndex);
                lRemove.push_back(iSocketIndex);
                continue;
            }
            short iEvents = 0;
            if (MySocket::HasAny(iState, MySocket::CONNECTING)) {
                const int64_t iDeadline = pSocket->m_iConnectDeadlineMs.load();
                if (iDeadline > 0 && iNow >= iDeadline) {
                    LOG_WRITE("ClientSocketManager::InboundSelect", 2,
                              "the connect to %s:%d did not complete within %d ms, m_iSocketIndex = %d", m_sServerIP,
                              m_iServerPort, m_uTiming.m_iConnectTimeoutMs, iSocketIndex);
                    lClose.push_back(pSocket);
                    continue;
                }
                // Shortens the wait so that a deadline is noticed on time: with a 1000 ms timeout
                // and 300 ms left, poll returns after 300 ms and the next pass closes the socket.
                // The check above ensures that the difference is at least 1.
                if (iDeadline > 0)
                    iTimeoutMs = int(std::min<int64_t>(iTimeoutMs, iDeadline - iNow));
                iEvents = pSocket->WantedConnectEvents();
            } else if (bReadingAllowed) {
                iEvents = POLLIN;
                // These bytes would not wake poll, so the wait becomes a mere check and step 4
                // reads them straight away.
                if (pSocket->HasPendingTLSBytes())
                    iTimeoutMs = 0;
            }
            // While reading is held back a connected socket is left out of the wait (its
            // hang-up would otherwise wake the loop again and again); it is read later.
            vPoll.push_back(pollfd {iEvents ? pSocket->m_iSocket.load() : -1, iEvents, 0});
            vWatched.push_back(pSocket);
        }
        for (int iSocketIndex : lRemove) {
            LOG_WRITE("ClientSocketManager::InboundSelect", 0, "Remove m_iSocketIndex = %d", iSocketIndex);
            SocketList::RemoveSocket(iSocketIndex);
        }
        if (!lClose.empty()) {
            // The pass starts over without waiting, so if the socket that timed out was the last
            // one, the reconnect follows at once.
            CloseSockets(lClose);
            continue;
        }

        // 2. No socket left: release what is still listed and reconnect.
        if (vWatched.empty()) {
            for (int iSocketIndex : SocketList::CopySocketIndexList()) {
                MySocket* pSocket = SocketList::GetSocket(iSocketIndex);
                if (pSocket)
                    LOG_WRITE("ClientSocketManager::InboundSelect", 0,
                              "Remove m_iSocket = %d, m_iSocketIndex = %d, m_bAvailable= %s, m_bIsClosing = %s, "
                              "m_bIsClosed = %s, m_bConnected = %s, oMySocket->m_bConnecting = %s, bSelectTimeout = %s, "
                              "iMaxSocket = %d",
                              pSocket->m_iSocket.load(), iSocketIndex, YesNo(pSocket->m_bAvailable),
                              YesNo(pSocket->m_bIsClosing), YesNo(pSocket->m_bIsClosed), YesNo(pSocket->m_bConnected),
                              YesNo(pSocket->m_bConnecting), YesNo(false), 0);
                SocketList::RemoveSocket(iSocketIndex);
            }
            const std::list<int> lLeft = SocketList::CopySocketIndexList();
            if (!lLeft.empty())
                LOG_WRITE("ClientSocketManager::InboundSelect", 3,
                          "!!! Error socketlist is not cleared. SocketList::m_aSocketIndexList.size() = %d", int(lLeft.size()));
            Reconnect();
            continue;
        }

        // 3. Wait.
        if (ClientBase::m_iTraceLevel.load() & TraceBit::SOCKET_DETAIL)
            LOG_WRITE("ClientSocketManager::InboundSelect", 0, "select, uTimeout.tv_sec = %d, iMaxSocket = %d",
                      iTimeoutMs / 1000, int(vWatched.size()));
        // A result of zero is not skipped: step 4 still runs, as TLS bytes may be waiting without
        // any event. The lower bound matters because a negative timeout would make poll wait
        // without limit.
        const int iResult = ::poll(vPoll.data(), vPoll.size(), std::max(iTimeoutMs, 0));
        if (iResult < 0 || m_bStop) {
            const int iError = errno;
            if (iResult < 0 && iError != EINTR)
                LOG_WRITE("ClientSocketManager::InboundSelect", 2,
                          "select failed, error code: %d, error: %s, uTimeout.tv_sec = %d, iMaxSocket = %d", iError,
                          Utility::GetErrorText(iError), iTimeoutMs / 1000, int(vWatched.size()));
            continue;
        }
        // Emptied before the sockets are handled, so a signal raised during that work is kept and
        // ends the next wait.
        if (vPoll[0].revents & POLLIN)
            Drain(m_iInboundWakeHandle);

        // 4. Events, in list order.
        for (size_t i = 0; i < vWatched.size(); ++i) {
            MySocket* pSocket = vWatched[i];
            const short iRevents = vPoll[i + 1].revents;
            const uint32_t iState = pSocket->GetState();
            // The state is read again because Stop may have marked the socket as closing, from
            // another thread, during the wait.
            if (MySocket::HasAny(iState, MySocket::IS_CLOSING | MySocket::IS_CLOSED | MySocket::AVAILABLE))
                continue;
            if (MySocket::HasAny(iState, MySocket::CONNECTING)) {
                if (iRevents == 0)
                    continue;
                // Any result other than done or failed leaves the socket CONNECTING, and the next
                // pass asks for the events it wants by then.
                const int iConnect = pSocket->ContinueConnect();
                if (iConnect == MySocket::CONNECT_DONE) {
                    OnConnected(pSocket);
                } else if (iConnect == MySocket::CONNECT_FAILED) {
                    if (pSocket->m_bUseSSL)
                        LOG_WRITE("ClientSocketManager::InboundSelect", 2,
                                  "Failed to SSL_connect() on m_iSocket %d, error code: %d, error: %s",
                                  pSocket->m_iSocket.load(), pSocket->GetLastErrorCode(),
                                  pSocket->GetLastErrorText().c_str());
                    else
                        LOG_WRITE("ClientSocketManager::InboundSelect", 2,
                                  "CLOSE_PACKET0: A connected socket received write event in "
                                  "ClientSocketManager::InboundSelect, error code: %d, error: %s",
                                  pSocket->GetLastErrorCode(), pSocket->GetLastErrorText().c_str());
                    lClose.push_back(pSocket);
                }
                continue;
            }
            if (!bReadingAllowed)
                continue;
            // A hang-up is also answered by reading: data sent before the peer closed is still
            // delivered, and the end of the stream then shows up as a failed read.
            const bool bReadable = (iRevents & (POLLIN | POLLHUP)) || pSocket->HasPendingTLSBytes();
            if (bReadable && !ReadSocket(pSocket)) {
                lClose.push_back(pSocket);
                continue;
            }
            // Tested after the read, so bytes that arrived along with the error are not lost. A
            // socket whose read failed has already left this pass through continue, so it cannot
            // be put into lClose twice.
            if (iRevents & (POLLERR | POLLNVAL)) {
                LOG_WRITE("ClientSocketManager::InboundSelect", 2, "CLOSE_PACKET0: MySocket exception, error code: %d, error: %s",
                          0, "socket error or hang-up");
                lClose.push_back(pSocket);
            }
        }
        CloseSockets(lClose);
    }
    m_bInboundExited = true;
    LOG_WRITE("ClientSocketManager::InboundSelect", 0, "Exit ClientSocketManager::InboundSelect()");
}
