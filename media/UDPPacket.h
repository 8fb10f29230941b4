#pragma once

#include <cstdint>

// One datagram for the UDP send queue: it owns its bytes (new[]) from the moment it is made.
struct UDPPacket {
    uint8_t* m_sData = nullptr;
    int m_iLength = 0;
    bool m_bResend = false;
    int m_iReceiverId = 0;
    uint32_t m_uAddress = 0; // IPv4, network order
    uint16_t m_hPort = 0;
    int m_iResendCount = 0;

    UDPPacket() = default;
    UDPPacket(const UDPPacket&) = delete;
    UDPPacket& operator=(const UDPPacket&) = delete;
    ~UDPPacket() { delete[] m_sData; }
};
