/*
 * Runs the inbound and outbound sides as threads and does the sending. Outbound packets move from
 * a queue into a list held by the sending thread, which works in rounds: take new packets, build a
 * poll set, wait, write what the sockets accept, drop what is done or too old. Write failures
 * reach the inbound queue as close packets, requested closes become removal marks. Event
 * descriptors interrupt the waits, and a count of queued inbound bytes decides when the inbound
 * side is woken again.
 */
#include "SocketManager/SocketManager.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/MySocket.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

int MakeEventHandle() {
    // Drain reads until nothing is left and Signal may run under m_uWakeLock, so neither may
    // block. After a failure the handle stays -1, which both ignore and poll skips.
    int iHandle = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (iHandle < 0) {
        int iError = errno;
        LOG_WRITE("SocketManager::SocketManager", 3, "eventfd() failed, error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
    }
    return iHandle;
}

// The outbound log lines carry the packet's length, never its bytes beyond the header: the
// extra text of a log-in or join holds passwords and keys.
void LogOutbound(const char* sEvent, const OutboundPacket* oPacket, int iLength) {
    // Level 4 writes the line, level 5 adds the header. Once bytes have gone out the write offset
    // is no longer 0 and the header is not dumped again.
    if (g_iLogLevel <= 3)
        return;
    LOG_WRITE("SocketManager::OutboundSelect", 0, "%s, lPacketOwnerId = %d, PacketId = %d, Length = %d", sEvent,
              oPacket->m_iSocketIndex, oPacket->m_iPacketId, iLength);
    if (g_iLogLevel >= 5 && oPacket->m_iWriteOffset == 0 && oPacket->m_sBuffer && oPacket->m_iLength >= 16)
        LOG_BUFFER("SocketManager::OutboundSelect", "Packet header", 16, oPacket->m_sBuffer);
}

}  // namespace

SocketManager::SocketManager() : m_hReadyEvent(false, false) {
    m_oOwnInboundQueue = std::make_unique<TCPPacketQueue>();
    m_oOwnOutboundQueue = std::make_unique<OutboundPacketQueue>();
    m_oInboundQueue = m_oOwnInboundQueue.get();
    m_oOutboundQueue = m_oOwnOutboundQueue.get();
    m_iTLSWriteChunk = 14338;
    m_iOutboundQueueSize = 0;
    m_iQueuedInboundBytes = 0;
    const SocketSettings uSettings = SocketSettings::Get();
    m_iServerPort = uSettings.m_iRouterPort;
    m_iMaxQueuedInboundBytes = uSettings.m_iMaxQueuedInboundBytes;
    m_iInboundWakeHandle = MakeEventHandle();
    m_iOutboundWakeHandle = MakeEventHandle();
    SocketList::SetOutboundWakeHandle(m_iOutboundWakeHandle);
    {
        std::lock_guard<std::mutex> uGuard(m_uWakeLock);
        m_iCurrentInboundWakeHandle = m_iInboundWakeHandle;
    }
}

SocketManager::~SocketManager() {
    // The owner stops both sides first; joining here only collects what has ended.
    JoinSide(INBOUND_THREAD);
    JoinSide(OUTBOUND_THREAD);
    // The handle is withdrawn before it is closed; otherwise a late WakeOutbound could write to a
    // descriptor number the system has reused.
    SocketList::ReleaseOutboundWakeHandle(m_iOutboundWakeHandle);
    {
        std::lock_guard<std::mutex> uGuard(m_uWakeLock);
        if (m_iCurrentInboundWakeHandle == m_iInboundWakeHandle)
            m_iCurrentInboundWakeHandle = -1;
    }
    if (m_iInboundWakeHandle >= 0)
        ::close(m_iInboundWakeHandle);
    if (m_iOutboundWakeHandle >= 0)
        ::close(m_iOutboundWakeHandle);
    // Whatever is still queued belongs to nobody else now: it goes with the queues.
    TCPPacketQueue* pExpectedInbound = m_oOwnInboundQueue.get();
    // The exchange succeeds only while the pointer still names this manager's queue, so one set by
    // a newer manager survives.
    m_oInboundQueue.compare_exchange_strong(pExpectedInbound, nullptr);
    OutboundPacketQueue* pExpectedOutbound = m_oOwnOutboundQueue.get();
    m_oOutboundQueue.compare_exchange_strong(pExpectedOutbound, nullptr);
}

// Starts the thread of one side, or returns true when it is running already. A thread that has
// ended is still joinable and is joined first, because assigning to a joinable std::thread
// terminates the process.
bool SocketManager::StartSide(int iMode) {
    std::lock_guard<std::mutex> uGuard(m_uThreadLock);
    std::thread& hThread = iMode == OUTBOUND_THREAD ? m_hOutboundThread : m_hInboundThread;
    if (hThread.joinable()) {
        if (iMode == OUTBOUND_THREAD && m_bOutboundRunning.load())
            return true;  // one outbound thread at a time
        if (iMode == INBOUND_THREAD && !m_bInboundExited.load())
            return true;
        hThread.join();
    }
    // One m_iThreadMode serves both sides. The lock and the wait for the ready event keep a second
    // start from overwriting it before the new thread has read it.
    m_iThreadMode = iMode;
    if (iMode == INBOUND_THREAD) {
        // Cleared before the thread exists, so it neither obeys an old stop request nor wipes out
        // a new one.
        m_bStop = false;
        m_bInboundExited = false;
    } else {
        m_bOutboundExit = false;
        m_bOutboundExited = false;
    }
    try {
        hThread = std::thread(&SocketManager::ThreadBody, this, iMode);
    } catch (const std::system_error& e) {
        // Without a thread nobody would set the ready event, so this path must return before the
        // wait.
        LOG_WRITE("SocketManager::StartSide", 3, "thread creation failed, error: %s", e.what());
        return false;
    }
    m_hReadyEvent.Wait();
    return true;
}

void SocketManager::ThreadBody(int iMode) {
    (void)iMode;  // Run reads m_iThreadMode, set before the start and stable until ready
    Run();
}

void SocketManager::JoinSide(int iMode) {
    std::lock_guard<std::mutex> uGuard(m_uThreadLock);
    std::thread& hThread = iMode == OUTBOUND_THREAD ? m_hOutboundThread : m_hInboundThread;
    // A thread cannot join itself. The lock is held through the join, so a StartSide meanwhile
    // waits until the old thread has ended.
    if (hThread.joinable() && hThread.get_id() != std::this_thread::get_id())
        hThread.join();
}

void SocketManager::Signal(int iHandle) {
    if (iHandle < 0)
        return;
    const uint64_t iOne = 1;
    [[maybe_unused]] ssize_t iWritten = ::write(iHandle, &iOne, sizeof(iOne));
}

void SocketManager::Drain(int iHandle) {
    uint64_t iValue;
    // The first read returns the whole counter and sets it to zero; the next one fails on the
    // non-blocking handle and ends the loop.
    while (iHandle >= 0 && ::read(iHandle, &iValue, sizeof(iValue)) > 0) {
    }
}

bool SocketManager::WaitForWake(int iHandle, int iTimeoutMs) {
    // With a handle of -1 poll ignores the entry and this is a plain pause. An interrupted poll
    // counts as no wake-up.
    pollfd uPoll {iHandle, POLLIN, 0};
    int iResult = ::poll(&uPoll, 1, iTimeoutMs);
    if (iResult > 0) {
        Drain(iHandle);
        return true;
    }
    return false;
}

void SocketManager::InboundBytesConsumed(int64_t iBytes) {
    if (iBytes <= 0)
        return;
    int64_t iBefore = m_iQueuedInboundBytes.fetch_sub(iBytes);
    int64_t iAfter = iBefore - iBytes;
    // With 100 bytes counted and 300 consumed, iAfter is -200; adding 200 back brings the counter
    // to 0.
    if (iAfter < 0) {
        // Items the socket layer did not count (a tunnel's) must not open the gate further.
        m_iQueuedInboundBytes.fetch_add(-iAfter);
        iAfter = 0;
    }
    const int64_t iLimit = m_iInboundLimitForWake.load();
    // Signals only on the step across the limit. With a limit of 1000, going from 1200 to 900
    // wakes the inbound side, going from 900 to 600 does not.
    if (iBefore > iLimit && iAfter <= iLimit) {
        // Held over Signal, so the destructor cannot withdraw and close the handle in between.
        std::lock_guard<std::mutex> uGuard(m_uWakeLock);
        Signal(m_iCurrentInboundWakeHandle);
    }
}

void SocketManager::QueueInboundItem(std::unique_ptr<TCPPacket> oItem) {
    // Counted before Push, so a consumer's InboundBytesConsumed cannot run ahead of the addition.
    // Close packets and empty items are not counted.
    if (oItem->m_iPacketType == TCPPacket::TCP_PACKET && oItem->m_iLength > 0) {
        m_iInboundLimitForWake = m_iMaxQueuedInboundBytes;
        m_iQueuedInboundBytes += oItem->m_iLength;
    }
    m_oOwnInboundQueue->Push(std::move(oItem));
}

void SocketManager::QueueClosePacket(int iSocketIndex) {
    auto oItem = std::make_unique<TCPPacket>();
    oItem->m_iPacketType = TCPPacket::CLOSE_PACKET;
    oItem->m_iSocketIndex = iSocketIndex;
    QueueInboundItem(std::move(oItem));
}

// Ends a packet's life: settles the pending count and the hand-over number on its socket, then
// deletes it. The caller has to take the pointer out of its list. The decrement is skipped when
// the count is already zero.
void SocketManager::DropPacket(OutboundPacket* oPacket) {
    if (MySocket* pSocket = SocketList::GetSocket(oPacket->m_iSocketIndex)) {
        if (pSocket->m_iPendingOutboundPackets.load() > 0)
            --pSocket->m_iPendingOutboundPackets;
        pSocket->NoteHandedOver(oPacket->m_iQueueNumber);
    }
    delete oPacket;
}

void SocketManager::DropAll(std::list<OutboundPacket*>& lPackets) {
    for (OutboundPacket* oPacket : lPackets)
        DropPacket(oPacket);
    lPackets.clear();
}

// The sockets the held packets wait to write on: entry 0 of the poll set is the thread's wake
// handle, then one entry per socket, found again by its index.
struct SocketManager::WriteSet {
    std::vector<pollfd> vPoll;
    std::unordered_map<int, size_t> mPollSlot;  // socket index -> entry of vPoll

    void Clear(int iWakeHandle) {
        vPoll.assign(1, pollfd {iWakeHandle, POLLIN, 0});
        mPollSlot.clear();
    }
    // iEvents: what the socket's next write waits for (MySocket::WantedWriteEvents).
    void Add(int iSocketIndex, int iSocket, short iEvents) {
        // The first packet of a socket makes its entry. Remove keeps the slot in the map, so a
        // socket removed in this round is not added again.
        if (mPollSlot.count(iSocketIndex))
            return;
        mPollSlot[iSocketIndex] = vPoll.size();
        vPoll.push_back(pollfd {iSocket, iEvents, 0});
    }
    void Remove(int iSocketIndex) {
        auto itSlot = mPollSlot.find(iSocketIndex);
        if (itSlot != mPollSlot.end())
            vPoll[itSlot->second].fd = -1;  // poll skips a negative handle
    }
    // No socket to wait for: whatever is held cannot be written.
    bool Empty() const {
        return std::all_of(vPoll.begin() + 1, vPoll.end(), [](const pollfd& u) { return u.fd < 0; });
    }
    short Events(int iSocketIndex) const {
        auto itSlot = mPollSlot.find(iSocketIndex);
        return itSlot == mPollSlot.end() ? 0 : vPoll[itSlot->second].revents;
    }
};

void SocketManager::OutboundSelect() {
    LOG_WRITE("SocketManager::OutboundSelect", 0, "Enter SocketManager::OutboundSelect()");
    m_bOutboundRunning = true;
    std::list<OutboundPacket*> lHeld;
    WriteSet uWriteSet;

    while (!m_bOutboundExit) {
        TakeNewPackets(lHeld);
        const WriteSetResult eResult = BuildWriteSet(lHeld, uWriteSet);
        if (eResult == WriteSetResult::EXIT)
            break;
        if (eResult == WriteSetResult::RESTART)
            continue;
        // With the list emptied, the next TakeNewPackets sleeps on the queue instead of polling
        // the wake handle alone.
        if (uWriteSet.Empty()) {
            DropAll(lHeld);
            m_iOutboundQueueSize = 0;
            continue;
        }
        if (!WaitWritable(uWriteSet))
            continue;
        const bool bAnyWritable = WriteReadyPackets(lHeld, uWriteSet);
        DropExpiredPackets(lHeld);
        m_iOutboundQueueSize = int(lHeld.size());
        // Nothing was writable and nothing new came in: pause until a signal or the idle time, so
        // that a wake-up without a packet does not make the loop spin.
        if (!lHeld.empty() && !bAnyWritable && !OwnOutboundQueue()->HasItems())
            WaitForWake(m_iOutboundWakeHandle, m_uTiming.m_iOutboundIdleSleepMs);
    }
    // The list owns raw pointers, so what is left, the exit packet included, must be deleted here.
    DropAll(lHeld);
    m_iOutboundQueueSize = 0;
    m_bOutboundRunning = false;
    m_bOutboundExited = true;
    LOG_WRITE("SocketManager::OutboundSelect", 0, "Exit SocketManager::OutboundSelect()");
}

void SocketManager::TakeNewPackets(std::list<OutboundPacket*>& lHeld) {
    OutboundPacketQueue* pQueue = m_oOwnOutboundQueue.get();
    // The thread sleeps on the queue only when it holds nothing it could still write.
    if (lHeld.empty()) {
        // This loop does not look at m_bOutboundExit, so a thread sleeping here is ended by
        // queuing EXIT_OUTBOUND_THREAD; setting the flag alone does not wake it.
        while (!pQueue->HasItems())
            pQueue->Wait();
    }
    // release() moves ownership into the list; from now on DropPacket does the deleting.
    if (auto pItems = pQueue->TakeAll())
        for (std::unique_ptr<OutboundPacket>& oPacket : *pItems)
            lHeld.push_back(oPacket.release());
    m_iOutboundQueueSize = int(lHeld.size());
}

// Goes through the held packets in order, handles control types on the spot and adds a poll entry
// for each socket with something to write. Setting m_cToSend to 0 marks a packet as finished;
// DropExpiredPackets deletes it later in the round.
SocketManager::WriteSetResult SocketManager::BuildWriteSet(std::list<OutboundPacket*>& lHeld, WriteSet& uWriteSet) {
    uWriteSet.Clear(m_iOutboundWakeHandle);
    const int64_t iNow = m_uTiming.NowSeconds();
    for (auto it = lHeld.begin(); it != lHeld.end(); ++it) {
        OutboundPacket* oPacket = *it;
        // Unwritten packets ahead of the exit go too: OutboundSelect leaves its loop and drops the
        // whole list.
        if (oPacket->m_iType == OutboundPacket::EXIT_OUTBOUND_THREAD) {
            m_bOutboundExit = true;
            return WriteSetResult::EXIT;
        }
        // From A, B, DROP_QUEUED, C the first three are dropped and C stays. The restart is needed
        // because poll entries may already exist for A and B.
        if (oPacket->m_iType == OutboundPacket::DROP_QUEUED) {
            // Everything queued before the drop goes, whatever its socket.
            auto itEnd = std::next(it);
            for (auto itDrop = lHeld.begin(); itDrop != itEnd; ++itDrop)
                DropPacket(*itDrop);
            lHeld.erase(lHeld.begin(), itEnd);
            return WriteSetResult::RESTART;
        }
        MySocket* pSocket = SocketList::GetSocket(oPacket->m_iSocketIndex);
        if (!oPacket->m_cToSend || !pSocket || oPacket->m_iSocketIndex >= g_iMyFDSetSize || pSocket->m_bAvailable) {
            oPacket->m_cToSend = 0;
            continue;
        }
        // Stamped once, in the first round that finds the socket usable. Time-outs count from
        // here, and partial writes do not renew them.
        if (oPacket->m_iFirstAttemptTime == 0)
            oPacket->m_iFirstAttemptTime = int(iNow);
        pSocket->m_bBlocked = false;
        const uint32_t iState = pSocket->GetState();
        if (oPacket->m_iType != OutboundPacket::CLOSE_SOCKET &&
            !MySocket::HasAny(iState, MySocket::IS_CLOSING | MySocket::IS_CLOSED)) {
            // A socket without a descriptor gets no entry; its packet stays held until it expires
            // or the set turns out empty.
            if (pSocket->m_iSocket != MySocket::INVALID_SOCKET)
                uWriteSet.Add(oPacket->m_iSocketIndex, pSocket->m_iSocket.load(), pSocket->WantedWriteEvents());
            continue;
        }
        oPacket->m_cToSend = 0;
        if (!MySocket::HasAny(iState, MySocket::IS_CLOSED)) {
            // MarkSocketForRemoval closes the descriptor, so it has to leave the poll set first.
            // Earlier packets still held for this socket are then refused by WriteReadyPackets;
            // m_cCloseAfterSend is the way to close after the last byte.
            uWriteSet.Remove(oPacket->m_iSocketIndex);
            pSocket->m_bIsClosing = true;
            SocketList::MarkSocketForRemoval(oPacket->m_iSocketIndex);
            // The inbound thread releases it; wake it rather than wait out its poll.
            Signal(m_iInboundWakeHandle);
        }
    }
    return WriteSetResult::READY;
}

bool SocketManager::WaitWritable(WriteSet& uWriteSet) {
    std::vector<pollfd>& vPoll = uWriteSet.vPoll;
    // A time-out gives 0 and counts as success without events, so the round still reaches the
    // expiry check.
    const int iResult = ::poll(vPoll.data(), vPoll.size(), m_uTiming.m_iOutboundSelectTimeoutMs);
    if (iResult < 0) {
        int iError = errno;
        if (iError != EINTR)
            LOG_WRITE("SocketManager::OutboundSelect", 2, "select failed, error code: %d, error: %s, iMaxSocket = %d",
                      iError, Utility::GetErrorText(iError), int(vPoll.size()));
        return false;
    }
    // Undrained, the counter would keep the handle readable and later polls would return at once.
    if (vPoll[0].revents & POLLIN)
        Drain(m_iOutboundWakeHandle);
    return true;
}

bool SocketManager::WriteReadyPackets(std::list<OutboundPacket*>& lHeld, const WriteSet& uWriteSet) {
    // In order: a blocked socket holds back its later packets.
    bool bAnyWritable = false;
    for (OutboundPacket* oPacket : lHeld) {
        if (!oPacket->m_cToSend)
            continue;
        MySocket* pSocket = SocketList::GetSocket(oPacket->m_iSocketIndex);
        // Checked again, since another thread may have closed or released the socket during the
        // poll. A packet without bytes is finished as well.
        if (!pSocket || oPacket->m_iSocketIndex >= g_iMyFDSetSize || oPacket->m_iLength < 1 ||
            MySocket::HasAny(pSocket->GetState(), MySocket::IS_CLOSING | MySocket::IS_CLOSED | MySocket::AVAILABLE)) {
            oPacket->m_cToSend = 0;
            continue;
        }
        // Held back by the connection, not by this thread: the network has it.
        if (pSocket->m_bBlocked) {
            pSocket->NoteHandedOver(oPacket->m_iQueueNumber);
            continue;
        }
        // An error or hang-up is handed to the write, which reports it. A TLS write that
        // wanted to read waited for readability, for new packets, or for the inbound thread's
        // word that it read something (which may be the answer the session needed, taken
        // before this thread saw the socket readable): it tries again after any of them, or
        // after the wait's time-out, never at once.
        const bool bWantsRead = (pSocket->WantedWriteEvents() & POLLIN) != 0;
        if (!bWantsRead && !(uWriteSet.Events(oPacket->m_iSocketIndex) & (POLLOUT | POLLERR | POLLHUP))) {
            pSocket->m_bBlocked = true;
            pSocket->NoteHandedOver(oPacket->m_iQueueNumber);
            continue;
        }
        // Set even if the write then blocks: OutboundSelect skips its pause and the next poll does
        // the waiting.
        bAnyWritable = true;
        WritePacket(oPacket, pSocket);
    }
    return bAnyWritable;
}

void SocketManager::DropExpiredPackets(std::list<OutboundPacket*>& lHeld) {
    // An unwritten packet waits up to its time-out; a written or refused one is done.
    const int64_t iNow = m_uTiming.NowSeconds();
    for (auto it = lHeld.begin(); it != lHeld.end();) {
        OutboundPacket* oPacket = *it;
        bool bKeep = false;
        // BuildWriteSet has stamped the packets still to send. With a limit of 30 seconds and a
        // first attempt at 100, a packet is kept up to 130 and dropped at 131.
        if (oPacket->m_cToSend) {
            const bool bLarge = oPacket->m_cLargeTransfer != 0;
            const int iLimit = bLarge ? m_uTiming.m_iOutboundPacketBlockedTimeoutForBigDownload
                                      : m_uTiming.m_iOutboundPacketBlockedTimeout;
            if (iNow - oPacket->m_iFirstAttemptTime <= iLimit) {
                bKeep = true;
            } else if (bLarge) {
                LOG_WRITE("SocketManager::OutboundSelect", 2,
                          "oOutboundPacket is forcely removed: m_iLength = %d, m_iSocketIndex = %d, "
                          "m_iOutboundPacketBlockedTimeoutForBigDownload = %d",
                          oPacket->m_iLength, oPacket->m_iSocketIndex, iLimit);
            } else {
                LOG_WRITE("SocketManager::OutboundSelect", 2,
                          "oOutboundPacket is forcely removed: m_iLength = %d, m_iSocketIndex = %d, "
                          "m_iOutboundPacketBlockedTimeout = %d",
                          oPacket->m_iLength, oPacket->m_iSocketIndex, iLimit);
            }
        }
        if (bKeep) {
            ++it;
        } else {
            DropPacket(oPacket);
            it = lHeld.erase(it);
        }
    }
}

// Writes one packet until it is finished, the socket blocks or the write fails. m_iWriteOffset
// grows by what m_iLength loses, so a later round resumes at the first unsent byte.
void SocketManager::WritePacket(OutboundPacket* oPacket, MySocket* pSocket) {
    const bool bTLS = pSocket->m_bUseSSL;
    int iChunk = bTLS ? m_iTLSWriteChunk.load() : ClientBase::m_iMaxPackSize.load();
    if (iChunk <= 0)
        iChunk = DEFAULT_MAX_PACK_SIZE;
    for (;;) {
        const int iRemaining = oPacket->m_iLength;
        // The last chunk absorbs up to CHUNK_SLACK extra bytes rather than leave a tiny
        // tail. The size depends only on what remains, so a TLS retry repeats its arguments.
        const bool bMoreChunks = iRemaining > iChunk + CHUNK_SLACK;
        // If the chunk were 1000 and the slack 100, 1100 bytes would go in one call, but 1101 as
        // 1000 and then 101.
        const int n = bMoreChunks ? iChunk : iRemaining;
        LogOutbound("Packet to send out", oPacket, n);
        int iError = 0;
        const int r = pSocket->Send(oPacket->m_sBuffer + oPacket->m_iWriteOffset, n, iError);
        // Written, refused or held back: whatever follows is the connection's doing.
        pSocket->NoteHandedOver(oPacket->m_iQueueNumber);
        // Offset and length stay unchanged, so a later round offers the same bytes. m_bBlocked
        // stops the socket's later packets in this round, which would otherwise overtake them.
        if (r == MySocket::IO_WOULD_BLOCK) {
            pSocket->m_bBlocked = true;
            LogOutbound("Blocked", oPacket, iRemaining);
            return;
        }
        if (r < 0) {
            if (bTLS)
                LOG_WRITE("SocketManager::OutboundSelect", 2,
                          "CLOSE_PACKET: Failed to SSL_read() on socket %d, error code: %d, error: %s, "
                          "oMySocket->m_iSocketIndex = %d",
                          pSocket->m_iSocket.load(), iError, pSocket->GetLastErrorText().c_str(), pSocket->m_iSocketIndex);
            else
                LOG_WRITE("SocketManager::OutboundSelect", 2,
                          "CLOSE_PACKET: send() failed, iReturn == -1, error code: %d, error: %s, "
                          "oMySocket->m_iSocketIndex = %d",
                          iError, Utility::GetErrorText(iError), pSocket->m_iSocketIndex);
            // The closing flag keeps further packets off the socket, and the close packet reports
            // the loss on the inbound queue. The packet is only marked here, because
            // WriteReadyPackets is still walking the list.
            pSocket->m_bIsClosing = true;
            oPacket->m_cToSend = 0;
            QueueClosePacket(pSocket->m_iSocketIndex);
            return;
        }
        pSocket->m_bHadTraffic = true;
        m_iBytesSent += r;
        // A full chunk went out and more is left: go on without a new poll, since Send itself
        // tells when the socket takes no more.
        if (bMoreChunks && r == n) {
            oPacket->m_iWriteOffset += r;
            oPacket->m_iLength -= r;
            LogOutbound("Partically sent out", oPacket, r);
            continue;
        }
        if (r >= iRemaining) {
            oPacket->m_iWriteOffset += r;
            oPacket->m_iLength = 0;
            LogOutbound("Completely sent out", oPacket, r);
            oPacket->m_cToSend = 0;
            if (oPacket->m_cCloseAfterSend) {
                pSocket->m_bIsClosing = true;
                QueueClosePacket(pSocket->m_iSocketIndex);
            }
        } else {
            // A short write, 0 bytes included: with 500 left and 200 taken, the offset grows by
            // 200 and the other 300 wait for a later round.
            oPacket->m_iWriteOffset += r;
            oPacket->m_iLength -= r;
            pSocket->m_bBlocked = true;
            LogOutbound("Blocked with no error message", oPacket, r);
        }
        return;
    }
}
