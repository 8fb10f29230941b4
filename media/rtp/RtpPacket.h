#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The fixed RTP header (RFC 3550) of one packet and where its payload lies. Parse checks every
// length the packet carries (CSRC count, header extension, padding) against the bytes that
// arrived; the payload pointer then points into the caller's buffer.
class RtpPacket {
public:
    static constexpr size_t FIXED_HEADER_SIZE = 12;
    // Larger than any datagram our peers send; also the cap for a packet rebuilt by FEC.
    static constexpr size_t MAX_PACKET_SIZE = 1500;

    bool m_bMarker = false;
    uint8_t m_uPayloadType = 0;
    uint16_t m_hSequenceNumber = 0;
    uint32_t m_uTimeStamp = 0;
    uint32_t m_uSSRC = 0;
    size_t m_uHeaderSize = 0;  // fixed header, CSRCs and extension
    size_t m_uPaddingSize = 0;
    const uint8_t* m_pPayload = nullptr;
    size_t m_uPayloadSize = 0;

    // False (with a log line) for anything that is not a well-formed RTP version 2 packet.
    static bool Parse(const uint8_t* pData, size_t uSize, RtpPacket& uPacket);

    // Appends a 12-byte header without CSRCs, extension or padding: the only form we send.
    static void WriteHeader(std::vector<uint8_t>& vOut, bool bMarker, uint8_t uPayloadType,
                            uint16_t hSequenceNumber, uint32_t uTimeStamp, uint32_t uSSRC);

    // The SSRC of an RTP packet (bytes 8 to 11), false when it is shorter than a header.
    static bool PeekSSRC(const uint8_t* pData, size_t uSize, uint32_t& uSSRC);
};
