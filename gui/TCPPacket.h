#pragma once

#include "support/InboundQueueFwd.h"

// One item of the controller's inbound queue (and of the GUI-message road). What
// m_sTCPPacket points to depends on the type: received bytes (6) or a GUI message text (32),
// both char arrays, or a ready MeetingPacket (23). The item owns it; a holder that passes
// the object on clears the pointer first.
class TCPPacket {
public:
    enum PacketType {
        CONNECTION_ESTABLISHED_PACKET = 0,
        CLOSE_PACKET = 1,
        EXIT_PACKET = 2,
        TCP_PACKET = 6,
        RECONNECTION_PACKET = 7,
        HEART_BEAT_PACKET = 8,
        RECONNECTION_PACKET2 = 16,
        MEETING_PACKET = 23,
        DISCONNECT_PACKET = 26,
        GUI_MESSAGE_PACKET = 32,
    };

    TCPPacket() = default;
    ~TCPPacket();
    TCPPacket(const TCPPacket&) = delete;
    TCPPacket& operator=(const TCPPacket&) = delete;

    int m_iPacketId = 0;
    void* m_sTCPPacket = nullptr;
    int m_iLength = 0;
    int m_iReadOffset = 0;
    int m_iPacketType = TCP_PACKET;
    int m_iSocketIndex = 0;
};

// The controller's inbound queue.
using TCPPacketQueue = InboundQueue<TCPPacket>;
