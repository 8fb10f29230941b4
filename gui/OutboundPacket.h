#pragma once

#include <cstdint>

#include "support/InboundQueueFwd.h"

// One item of a socket's outbound queue: the bytes still to write and what to do with the
// socket afterwards. Owns its buffer.
class OutboundPacket {
public:
    enum PacketType {
        ORDINARY_PACKET = 0,
        CLOSE_SOCKET = 1,
        EXIT_OUTBOUND_THREAD = 2,
        DROP_QUEUED = 26,
    };

    // A new buffer of iSize bytes, or none for size 0 (the caller then hands one over).
    explicit OutboundPacket(int iSize);
    ~OutboundPacket();
    OutboundPacket(const OutboundPacket&) = delete;
    OutboundPacket& operator=(const OutboundPacket&) = delete;

    int m_iPacketId = 0;
    int m_iSequence = 0;
    uint8_t m_cToSend = 1;
    uint8_t m_cCloseAfterSend = 0;
    char* m_sBuffer = nullptr;
    int m_iLength = 0;
    int m_iWriteOffset = 0;
    int m_iType = ORDINARY_PACKET;
    int m_iSocketIndex = 0;
    int m_iFirstAttemptTime = 0;
    uint8_t m_cLargeTransfer = 0;
    // The packet's number in its socket's queue (MySocket::m_iOutboundQueued); 0 when it was
    // not queued through the socket table.
    uint64_t m_iQueueNumber = 0;
};

// A socket's outbound queue.
using OutboundPacketQueue = InboundQueue<OutboundPacket>;
