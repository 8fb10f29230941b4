#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/Event.h"
#include "SocketManager/SocketTiming.h"
#include "support/MyThread.h"

class MySocket;

// Base of the socket layer's managers: one object runs as an outbound thread, which writes
// the packets of the client's outbound queue, and as an inbound thread (the subclass's Run),
// which connects, reads and reports. Neither blocks on a socket: each waits in poll on its
// sockets and on an event handle of its own that wakes it for new packets, for room in the
// controller's queue and for a stop.
class SocketManager : public MyThread {
public:
    enum ThreadMode { INBOUND_THREAD = 0, OUTBOUND_THREAD = 1 };
    static constexpr int DEFAULT_MAX_PACK_SIZE = 8192;
    // A write chunk may grow by this much rather than leave a tiny tail.
    static constexpr int CHUNK_SLACK = 512;
    static constexpr int READ_BUFFER_SIZE = 65536;

    SocketManager();
    ~SocketManager() override;

    // Starts the given side on a thread of its own and waits for its ready signal (the
    // inbound side signals after its first connect attempt). The object keeps both threads,
    // so a stop can end and join each of them.
    bool StartSide(int iMode);

    // The client's queues, made by the latest manager's construction: received items for the
    // controller and packets to write.
    static inline std::atomic<TCPPacketQueue*> m_oInboundQueue{nullptr};
    static inline std::atomic<OutboundPacketQueue*> m_oOutboundQueue{nullptr};
    // Bytes per TLS write while more than this plus CHUNK_SLACK remain.
    static inline std::atomic<int> m_iTLSWriteChunk{14338};
    // Packets the outbound thread currently holds (a load measure for other subsystems).
    static inline std::atomic<int> m_iOutboundQueueSize{0};

    // Flow control of reading: the controller calls this for every received-bytes item it
    // takes off its queue. While more than the configured number of received bytes wait in
    // the queue, no socket is read.
    static void InboundBytesConsumed(int64_t iBytes);
    static int64_t GetQueuedInboundBytes() { return m_iQueuedInboundBytes.load(); }
    // Received-bytes items handed to the controller so far, by this layer and by the tunnel.
    // Counted when the bytes arrive, not when the controller takes them: the controller's
    // heartbeat compares the count from tick to tick, so bytes still queued behind a tick
    // prove the connection alive as well as bytes queued before it. This layer counts a read
    // as soon as it returns, before its log record, whose file may keep the thread waiting.
    static void NoteReceivedItem() { ++m_iReceivedItems; }
    static uint64_t GetReceivedItems() { return m_iReceivedItems.load(); }

    Event m_hReadyEvent;
    std::atomic<int> m_iPacketCounter{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOutboundExit{false};
    std::atomic<bool> m_bInboundExited{false};
    std::atomic<bool> m_bOutboundExited{false};
    std::atomic<bool> m_bOutboundRunning{false};
    std::atomic<int> m_iThreadMode{INBOUND_THREAD};
    std::atomic<int64_t> m_iBytesSent{0};
    std::atomic<int64_t> m_iBytesReceived{0};
    int m_iServerPort = 0;
    char m_sServerIP[64] = {};
    // The name the TLS certificate must carry when m_sServerIP holds the resolved address
    // (empty: m_sServerIP itself).
    char m_sServerHostName[256] = {};
    // Set before the sides start; read-only while they run.
    SocketTiming m_uTiming;
    int64_t m_iMaxQueuedInboundBytes = 8 * 1024 * 1024;

protected:
    // The outbound thread's loop; ends on an exit packet.
    void OutboundSelect();
    // Queues an item for the controller; a received-bytes item counts against the limit (the
    // reader has counted it with NoteReceivedItem).
    void QueueInboundItem(std::unique_ptr<TCPPacket> oItem);
    void QueueClosePacket(int iSocketIndex);
    // Reading is allowed while the controller's queue is below the limit.
    bool ReadingAllowed() const { return m_iQueuedInboundBytes.load() <= m_iMaxQueuedInboundBytes; }
    // Waits on the side's event handle up to iTimeoutMs; true when it was signalled.
    bool WaitForWake(int iHandle, int iTimeoutMs);
    static void Signal(int iHandle);
    static void Drain(int iHandle);
    void JoinSide(int iMode);
    // This manager's own queues (the process-wide pointers name the latest manager's).
    OutboundPacketQueue* OwnOutboundQueue() const { return m_oOwnOutboundQueue.get(); }

    int m_iInboundWakeHandle = -1;
    int m_iOutboundWakeHandle = -1;

private:
    // The steps of OutboundSelect's loop, in order.
    struct WriteSet;
    enum class WriteSetResult { READY, RESTART, EXIT };
    // Moves the queued packets behind the held ones (waits when nothing is held).
    void TakeNewPackets(std::list<OutboundPacket*>& lHeld);
    // The sockets the held packets wait on; a packet for a socket being closed starts its
    // release instead. RESTART after a drop packet, EXIT on the exit packet.
    WriteSetResult BuildWriteSet(std::list<OutboundPacket*>& lHeld, WriteSet& uWriteSet);
    // Waits for writability or new packets; false when the wait failed.
    bool WaitWritable(WriteSet& uWriteSet);
    // True when any socket took a write.
    bool WriteReadyPackets(std::list<OutboundPacket*>& lHeld, const WriteSet& uWriteSet);
    // Drops what was written or refused, and what waited longer than its time-out.
    void DropExpiredPackets(std::list<OutboundPacket*>& lHeld);

    void ThreadBody(int iMode);
    // One write attempt of a packet on a writable socket (chunked).
    void WritePacket(OutboundPacket* oPacket, MySocket* pSocket);
    void DropPacket(OutboundPacket* oPacket);
    void DropAll(std::list<OutboundPacket*>& lPackets);

    std::unique_ptr<TCPPacketQueue> m_oOwnInboundQueue;
    std::unique_ptr<OutboundPacketQueue> m_oOwnOutboundQueue;
    std::thread m_hInboundThread;
    std::thread m_hOutboundThread;
    // Guards the two thread handles above (starting and joining a side).
    std::mutex m_uThreadLock;

    static inline std::atomic<int64_t> m_iQueuedInboundBytes{0};
    static inline std::atomic<uint64_t> m_iReceivedItems{0};
    static inline std::atomic<int64_t> m_iInboundLimitForWake{8 * 1024 * 1024};
    // Guards m_iCurrentInboundWakeHandle.
    static inline std::mutex m_uWakeLock;
    static inline int m_iCurrentInboundWakeHandle = -1;
};
