#pragma once

#include <cstdint>
#include <netinet/in.h>

#include "support/InboundQueueFwd.h"

// One outgoing datagram on the UDP send queue. The media and video clients build it around
// a buffer of their own (which the item then owns and frees) and push it; the send thread
// sends it to m_uAddress, keeps it for another try after a would-block result, and deletes it.
class UDPPacket {
public:
    UDPPacket() = default;
    // Takes pData (allocated with new[]) and its length.
    UDPPacket(char* pData, int iLength, const sockaddr_in& uAddress, uint16_t hToUserId = 0);
    ~UDPPacket();
    UDPPacket(const UDPPacket&) = delete;
    UDPPacket& operator=(const UDPPacket&) = delete;

    char* m_sData = nullptr;
    int m_iLength = 0;
    // Still to be sent: cleared once sent, or when sending failed for good.
    bool m_bToSend = true;
    // The participant the datagram is meant for, for the log only.
    uint16_t m_hToUserId = 0;
    sockaddr_in m_uAddress{};
    int m_iResendCount = 0;
};

// The UDP send queue.
using UDPPacketQueue = InboundQueue<UDPPacket>;
