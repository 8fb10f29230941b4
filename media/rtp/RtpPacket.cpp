/*
 * Turns received bytes into header fields and a payload range, and writes the plain header for
 * outgoing packets. Parse walks forward through the fixed header, CSRC list and extension, then
 * takes the padding off the end, so what lies between is the payload. Nothing is copied: the
 * result is usable only as long as the input buffer lives.
 */
#include "media/rtp/RtpPacket.h"

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "RtpPacket::Parse";
} // namespace

bool RtpPacket::Parse(const uint8_t* pData, size_t uSize, RtpPacket& uPacket)
{
    // Clears values left by an earlier packet. After a refusal some fields may already be filled,
    // so callers must go by the return value.
    uPacket = RtpPacket();
    ByteReader oReader(pData, uSize);
    uint8_t uFirst = 0, uSecond = 0;
    if (!oReader.ReadU8(uFirst) || !oReader.ReadU8(uSecond) || !oReader.ReadU16(uPacket.m_hSequenceNumber) ||
        !oReader.ReadU32(uPacket.m_uTimeStamp) || !oReader.ReadU32(uPacket.m_uSSRC))
        return RtpDropLog::Refuse(FUNCTION, "shorter than the fixed RTP header", oReader.position());
    if ((uFirst >> 6) != 2)
        return RtpDropLog::Refuse(FUNCTION, "RTP version is not 2", 0);
    uPacket.m_bMarker = (uSecond & 0x80) != 0;
    uPacket.m_uPayloadType = uSecond & 0x7f;

    // The low four bits allow 0 to 15 entries of 4 bytes, at most 60 bytes to skip.
    const size_t uCsrcCount = uFirst & 0x0f;
    if (!oReader.Skip(uCsrcCount * 4))
        return RtpDropLog::Refuse(FUNCTION, "CSRC list longer than the packet", oReader.position());
    if (uFirst & 0x10) {
        uint16_t hProfile = 0, hWords = 0;
        if (!oReader.ReadU16(hProfile) || !oReader.ReadU16(hWords))
            return RtpDropLog::Refuse(FUNCTION, "truncated header extension", oReader.position());
        // The length counts 32-bit words after the 4-byte extension header: 2 means 8 more bytes,
        // and 0 is valid.
        if (!oReader.Skip(size_t(hWords) * 4))
            return RtpDropLog::Refuse(FUNCTION, "header extension longer than the packet", oReader.position());
    }
    uPacket.m_uHeaderSize = oReader.position();
    size_t uPayloadSize = oReader.remaining();
    if (uFirst & 0x20) {
        if (uPayloadSize == 0)
            return RtpDropLog::Refuse(FUNCTION, "padding bit set without padding", oReader.position());
        // The last byte counts the padding including itself, so 0 is impossible. With 20 bytes
        // left and a last byte of 4, the payload is 16; a count of 20 leaves it empty.
        const size_t uPadding = pData[uSize - 1];
        if (uPadding == 0 || uPadding > uPayloadSize)
            return RtpDropLog::Refuse(FUNCTION, "padding count outside the payload", uSize - 1);
        uPacket.m_uPaddingSize = uPadding;
        uPayloadSize -= uPadding;
    }
    const uint8_t* pPayload = nullptr;
    if (!oReader.Take(uPayloadSize, pPayload))
        return RtpDropLog::Refuse(FUNCTION, "payload outside the packet", oReader.position());
    uPacket.m_pPayload = pPayload;
    uPacket.m_uPayloadSize = uPayloadSize;
    return true;
}

void RtpPacket::WriteHeader(std::vector<uint8_t>& vOut, bool bMarker, uint8_t uPayloadType,
                            uint16_t hSequenceNumber, uint32_t uTimeStamp, uint32_t uSSRC)
{
    // 0x80 is version 2 with the padding, extension and CSRC bits clear. Multi-byte fields go out
    // highest byte first, and the payload type is masked so that it cannot set the marker.
    const uint8_t aHeader[FIXED_HEADER_SIZE] = {
        0x80,
        static_cast<uint8_t>((bMarker ? 0x80 : 0) | (uPayloadType & 0x7f)),
        static_cast<uint8_t>(hSequenceNumber >> 8),
        static_cast<uint8_t>(hSequenceNumber),
        static_cast<uint8_t>(uTimeStamp >> 24),
        static_cast<uint8_t>(uTimeStamp >> 16),
        static_cast<uint8_t>(uTimeStamp >> 8),
        static_cast<uint8_t>(uTimeStamp),
        static_cast<uint8_t>(uSSRC >> 24),
        static_cast<uint8_t>(uSSRC >> 16),
        static_cast<uint8_t>(uSSRC >> 8),
        static_cast<uint8_t>(uSSRC),
    };
    vOut.insert(vOut.end(), aHeader, aHeader + FIXED_HEADER_SIZE);
}

bool RtpPacket::PeekSSRC(const uint8_t* pData, size_t uSize, uint32_t& uSSRC)
{
    ByteReader oReader(pData, uSize);
    // Checks the length alone, not the version or the rest of the header.
    return oReader.Skip(8) && oReader.ReadU32(uSSRC);
}
