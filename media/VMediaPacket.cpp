/*
 * Serialises a video packet: lays out header, extra text and payload in one buffer, then points
 * the record's fields into it.
 */
#include "media/VMediaPacket.h"

#include <cstring>

VMediaPacket::VMediaPacket() = default;

bool VMediaPacket::WriteHeader(char* sBuffer) {
    const int iPayload = m_iPayloadLength > 0 ? m_iPayloadLength : 0;
    m_hTotalLength = HEADER_SIZE + m_hExtraLength + iPayload;
    bool bAllocated = sBuffer == nullptr;
    if (bAllocated)
        sBuffer = new char[size_t(m_hTotalLength)];
    m_sBuffer = sBuffer;
    auto* p = reinterpret_cast<uint8_t*>(sBuffer);
    p[0] = 'V';
    p[1] = uint8_t(m_hFromUserId >> 8);
    p[2] = uint8_t(m_hFromUserId);
    p[3] = uint8_t(m_iVCommand >> 8);
    p[4] = uint8_t(m_iVCommand);
    p[5] = uint8_t(m_iCameraFeedId);
    for (int i = 0; i < 4; ++i)
        p[6 + i] = uint8_t(uint32_t(iPayload) >> (24 - 8 * i));
    p[10] = uint8_t(m_hExtraLength >> 8);
    p[11] = uint8_t(m_hExtraLength);
    if (m_hExtraLength > 0) {
        if (!m_sExtra)
            return false;
        // This is a memmove because m_sExtra may already point into sBuffer.
        std::memmove(sBuffer + HEADER_SIZE, m_sExtra, m_hExtraLength);
    }
    // A caller's buffer gets no payload copy: it must already hold the payload behind the extra
    // text, at offset 15 for 3 extra bytes.
    if (bAllocated && iPayload > 0) {
        if (!m_sPayload)
            return false;
        std::memcpy(sBuffer + HEADER_SIZE + m_hExtraLength, m_sPayload, size_t(iPayload));
    }
    m_sExtra = sBuffer + HEADER_SIZE;
    m_sPayload = sBuffer + HEADER_SIZE + m_hExtraLength;
    return true;
}
