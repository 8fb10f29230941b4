/*
 * Builds the wire form of an audio packet: a 15-byte big-endian header with the payload behind it.
 */
#include "media/MediaPacket.h"

#include <cstring>

MediaPacket::MediaPacket() {
    m_sText[0] = '\0';
}

bool MediaPacket::WriteHeader(char* sBuffer) {
    // A negative length counts as an empty payload.
    const int iPayload = m_iPayloadLength > 0 ? m_iPayloadLength : 0;
    m_hTotalLength = HEADER_SIZE + iPayload;
    bool bAllocated = sBuffer == nullptr;
    if (bAllocated)
        sBuffer = new char[size_t(m_hTotalLength)];
    m_sBuffer = sBuffer;
    auto* p = reinterpret_cast<uint8_t*>(sBuffer);
    p[0] = 'M';
    p[1] = uint8_t(m_hFromUserId >> 8);
    p[2] = uint8_t(m_hFromUserId);
    p[3] = uint8_t(m_iCommand);
    // The payload type keeps seven bits; bit 7 carries the flag.
    p[4] = uint8_t((m_iPayloadType & 0x7F) | (m_cFlag ? 0x80 : 0));
    p[5] = uint8_t(m_hSequenceNumber >> 8);
    p[6] = uint8_t(m_hSequenceNumber);
    // Highest byte first: 0x01020304 is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        p[7 + i] = uint8_t(m_lTimeStamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i)
        p[11 + i] = uint8_t(uint32_t(iPayload) >> (24 - 8 * i));
    // Only a buffer made here gets the payload copied in; a caller's buffer must already hold it
    // from byte 15 on.
    if (bAllocated && iPayload > 0) {
        if (!m_sPayload)
            return false;
        std::memcpy(sBuffer + HEADER_SIZE, m_sPayload, size_t(iPayload));
    }
    m_sPayload = sBuffer + HEADER_SIZE;
    return true;
}
