#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/Event.h"
#include "support/ClientBase.h"

class HLib;

// The HTTP tunnel: where no direct connection to the meeting server works, the same meeting
// packets ride two HTTPS requests to the server's port 443. The receive channel is one POST
// whose response body is the endless stream of inbound packets; the send channel is one more
// POST of the same request for every batch of outbound packets. A receive thread and a send
// thread work the socket layer's queues, so the controller sees the tunnel as the socket of
// the table's last index. A failed channel closes both and reconnects until it succeeds or
// the client exits; Stop ends everything, also in the middle of a reconnection.
class ClientIOT : public ClientBase {
public:
    static constexpr int TUNNEL_PORT = 443;
    // The receive channel's first block: bytes 63 and 64 are this client's user id.
    static constexpr int START_BLOCK_SIZE = 65;
    // A send channel's answer is read up to this size and not interpreted.
    static constexpr int SEND_RESPONSE_SIZE = 77;
    static constexpr int DEFAULT_HTTPS_PACKET_SIZE = 14336;
    static constexpr int DEFAULT_MAX_PACK_SIZE = 8192;
    static constexpr int MAX_CHUNK_SIZE = 65536;
    // A packet this much longer than a chunk still goes in one POST rather than leave a tail.
    static constexpr int WHOLE_PACKET_SLACK = 512;

    // The pauses of the start and of a reconnection (tests shorten them).
    struct Timing {
        int m_iReconnectPauseMs = 3000;
        int m_iReceiveWaitMs = 1000;
    };
    static Timing& GetTiming() {
        static Timing uTiming;
        return uTiming;
    }

    // The queues are the client's: received items for the controller (TCPPacket) and the
    // packets to send (OutboundPacket).
    ClientIOT(TCPPacketQueue* oInboundQueue, OutboundPacketQueue* oOutboundQueue);
    // Stops the tunnel (Stop).
    ~ClientIOT();
    ClientIOT(const ClientIOT&) = delete;
    ClientIOT& operator=(const ClientIOT&) = delete;

    // Opens both channels and starts their threads. Mode 2 is a reconnection (announced as
    // RECONNECTION_PACKET); any other a first start (CONNECTION_ESTABLISHED_PACKET).
    bool StartIOT(short hMode);
    // Ends both channels: stop flags set, waits woken, the channel threads other than the
    // caller joined, every handle closed.
    void CloseHandles();
    // Ends the tunnel for good: no reconnection starts after it. Safe to call twice.
    void Stop();
    // The first half of Stop, for a thread that must not wait: flags set and every wait and
    // request woken, nothing joined or freed (the thread inside StartIOT returns promptly).
    void RequestStop();
    // One POST on the send channel; false (closed, reconnecting) when it fails.
    bool DoSend(int iLength, const char* sData);
    // Closes both channels and starts them again, every two pauses, until a start succeeds or
    // the client exits. Runs on the thread whose channel failed; a second call while one runs
    // returns at once.
    void Reconnect();

    // The chunk size C: the smaller of "<__HTTPS_PACKET_SIZE__>" and the server's maximum
    // packet size, at most the aggregation buffer.
    static int ChunkSize();
    // The configured "<__HTTPS_PACKET_SIZE__>", or its default when unset or not positive.
    static int HTTPSPacketSize();
    // The tunnel's socket index: the table's last entry.
    static int SocketIndex();

    std::string m_sServerAddress;
    // Cleared when a request failed because the server's certificate is out of date or
    // names another host.
    std::atomic<bool> m_bCertificateValid{true};
    std::atomic<int> m_iLastError{0};
    std::atomic<int64_t> m_iBytesReceived{0};
    std::atomic<int64_t> m_iBytesSent{0};
    // Set in the attendee's first start: the connection now rides the tunnel (the client's
    // flag; may be null).
    std::atomic<bool>* m_pTunnelInUse = nullptr;

    bool IsReconnecting() const { return m_bReconnecting.load(); }

private:
    // A new request handle for one channel, made under the handle lock; null once Stop began.
    HLib* NewChannel(std::unique_ptr<HLib>& pChannel, bool bReceive);
    void RunReceive(HLib* pChannel, std::string sFirst);
    void RunSend(HLib* pChannel);
    // Sends what one take of the outbound queue holds; false when the send thread must end.
    bool SendPackets(std::vector<OutboundPacket*>& vPackets);
    void DropPacket(OutboundPacket* oPacket);
    // True (and one fewer due) when a close request is the controller's answer to our own.
    bool TakeCloseAnswer();
    bool StartChannelThread(int iMode, HLib* pChannel, std::string sFirst);
    // Stop flags, wake-ups, and joins of every channel thread but the caller's.
    void StopChannels();
    // An item without payload, or received bytes, for the controller's queue.
    void QueueItem(int iType);
    void QueueItem(std::unique_ptr<char[]> pBytes, int iLength);
    std::unique_ptr<TCPPacket> NewItem(int iType);
    void QueueItem(std::unique_ptr<TCPPacket> oItem);
    // Sleeps up to iMs; true when the tunnel is stopping.
    bool Pause(int iMs);
    bool Exiting() const;
    void CheckCertificate(const HLib& oChannel);
    std::string ReceivePath() const;
    std::string SendPath() const;

    TCPPacketQueue* m_oInboundQueue;
    OutboundPacketQueue* m_oOutboundQueue;
    std::atomic<bool> m_bStopReceive{true};
    std::atomic<bool> m_bStopSend{true};
    std::atomic<bool> m_bReceiveExited{true};
    std::atomic<bool> m_bSendExited{true};
    std::atomic<bool> m_bReconnecting{false};
    std::atomic<bool> m_bShutdown{false};
    std::atomic<int> m_iPacketCounter{0};
    Event m_hStopEvent{true, false};
    Event m_hStartedEvent{false, false};
    // The start has queued its connection item: received packets may follow it.
    std::atomic<bool> m_bAnnounced{false};
    // Starts running now (a start may run on a thread that is not a channel thread, which Stop
    // cannot join): the request objects are freed only when none runs.
    std::atomic<int> m_iStartsInProgress{0};
    // CLOSE_PACKET items the tunnel queued whose answer (the controller's close request on
    // the outbound queue) has not come back yet: those answers concern a channel already
    // closed and must not close the next one.
    std::atomic<int> m_iCloseAnswersDue{0};

    // Guards m_pReceive and m_pSend, the channels' request objects: swapped under it, and Abort
    // calls take it too.
    std::mutex m_uHandleLock;
    std::unique_ptr<HLib> m_pReceive;
    std::unique_ptr<HLib> m_pSend;
    // Every channel thread not yet joined (a reconnecting thread leaves its own here).
    struct ChannelThread {
        std::thread m_hThread;
        std::shared_ptr<std::atomic<bool>> m_pFinished;
    };
    // Guards m_vThreads.
    std::mutex m_uThreadLock;
    std::vector<ChannelThread> m_vThreads;
    // The send thread's aggregation buffer.
    std::vector<char> m_vAggregation;
};
