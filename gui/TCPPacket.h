#pragma once

#include <memory>

#include "gui/MeetingPacket.h"
#include "support/InboundQueueFwd.h"

// One item of the controller's inbound queue (and of the GUI-message road). What it carries
// depends on the type, each kind in its own owning member: received bytes (6), a GUI message
// text (32) or a ready MeetingPacket (23); the other members stay empty. A holder that passes
// the payload on moves it out of the item.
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
    TCPPacket(const TCPPacket&) = delete;
    TCPPacket& operator=(const TCPPacket&) = delete;

    int m_iPacketId = 0;
    // TCP_PACKET: the bytes as read, m_iLength of them.
    std::unique_ptr<char[]> m_sTCPPacket;
    // GUI_MESSAGE_PACKET: the NUL-terminated text (m_iLength counts its NUL).
    std::unique_ptr<char[]> m_sGUIMessage;
    // MEETING_PACKET: the packet with its buffer.
    OwnedMeetingPacket m_oMeetingPacket;
    int m_iLength = 0;
    int m_iReadOffset = 0;
    int m_iPacketType = TCP_PACKET;
    int m_iSocketIndex = 0;
};

// The controller's inbound queue.
using TCPPacketQueue = InboundQueue<TCPPacket>;
