#pragma once

#include <cstddef>
#include <cstdint>

// The fixed RTP header of a voice packet (RFC 3550) and where its payload lies. Received
// packets come from the network: Parse checks every length before it looks at a byte.
class VoiceRtpHeader {
public:
    static constexpr size_t FIXED_SIZE = 12;

    // False (nothing trusted) for a packet that is not version 2, is shorter than its
    // header, CSRC list, extension or padding say, or carries no payload.
    bool Parse(const uint8_t* pPacket, size_t iLength);
    // Writes the 12-byte header (version 2, no padding, extension or CSRC).
    void Write(uint8_t* pOut) const;

    bool m_bMarker = false;
    uint8_t m_uPayloadType = 0;
    uint16_t m_hSequenceNumber = 0;
    uint32_t m_uTimeStamp = 0;
    uint32_t m_uSSRC = 0;
    size_t m_iPayloadOffset = 0;
    size_t m_iPayloadLength = 0;
};
