#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>

#include "media/UDPPacket.h"
#include "support/MyThread.h"

class MyUDPSocket;

// The UDP send thread. It creates the process-wide send queue (UDPQueues::m_oUDPOutboundQueue)
// on which the media and video clients push UDPPacket items, and sends each datagram to the
// address it names on the socket of ClientUDPSocketManager. A datagram that meets a full
// socket buffer (would-block) or a zero result is tried again on the next pass, at most three
// times in all; any other error drops it at once. No send error ends the thread.
class UDPSocketManager : public MyThread {
public:
    // The longest a held datagram waits for the next try.
    static constexpr int RETRY_WAIT_MS = 20;
    // Tries a datagram gets before it is dropped.
    static constexpr int MAX_TRIES = 3;
    // The writability wait of one pass: five seconds and five milliseconds.
    static constexpr int WRITABLE_WAIT_MS = 5005;

    // The datagram send call; tests inject full buffers and errors (null: the system's sendto).
    using SendFunction = ssize_t (*)(int iSocket, const void* pData, size_t iLength, int iFlags, const sockaddr* pAddress,
                                     socklen_t iAddressLength);
    static inline std::atomic<SendFunction> m_pSendTo{nullptr};

    // Records the send time of an audio datagram under its number (kind 2 of the delay
    // statistics). The client attaches the process's delay statistics; null: no recording.
    using DelayRecorder = void (*)(uint32_t iNumber, int iKind);

    // Makes the send queue; the socket stays ClientUDPSocketManager's and must outlive this.
    explicit UDPSocketManager(MyUDPSocket* oMyUDPSocket);
    // Stops and joins the thread, deletes what is still queued or held and the queue.
    ~UDPSocketManager() override;

    // Ends the send loop and joins the thread; safe to call twice or when never started.
    void Stop();
    bool IsExited() const { return m_bExited.load(); }
    UDPPacketQueue* GetQueue() const { return m_oQueue.get(); }
    // Datagrams sent, and dropped after failures (for tests and the benchmark).
    uint64_t GetSentCount() const { return m_iSent.load(); }
    uint64_t GetDroppedCount() const { return m_iDropped.load(); }

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bExited{false};
    // Turned on by Client::Run; recording also needs TraceBit::AUDIO_MEDIA and a recorder.
    std::atomic<bool> m_bDelayMeasure{false};
    std::atomic<DelayRecorder> m_pDelayRecorder{nullptr};
    // The trace level (TraceBit::AUDIO_MEDIA: delay recording; MEDIA_SEND: each send).
    std::atomic<uint16_t> m_hTraceFlags{0};
    MyUDPSocket* m_oMyUDPSocket;

protected:
    void Run() override;

private:
    void OutboundSelect();
    void SendOne(UDPPacket& oPacket, int iSocket);

    std::unique_ptr<UDPPacketQueue> m_oQueue;
    std::deque<std::unique_ptr<UDPPacket>> m_vHeld;
    std::atomic<uint64_t> m_iSent{0};
    std::atomic<uint64_t> m_iDropped{0};
};
