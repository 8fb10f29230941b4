/*
 * Parse walks a received packet front to back and records where the payload lies, while Write
 * produces only the fixed header.
 */
#include "media/voice/VoiceRtpHeader.h"

#include "support/ByteReader.h"

// Fields are filled in as the walk goes on, so after a false result some may already hold values
// from the rejected packet.
bool VoiceRtpHeader::Parse(const uint8_t* pPacket, size_t iLength)
{
    ByteReader oReader(pPacket, iLength);
    uint8_t uFirst = 0;
    uint8_t uSecond = 0;
    if (!oReader.ReadU8(uFirst) || !oReader.ReadU8(uSecond) || !oReader.ReadU16(m_hSequenceNumber) ||
        !oReader.ReadU32(m_uTimeStamp) || !oReader.ReadU32(m_uSSRC))
        return false;
    if ((uFirst >> 6) != 2)
        return false;
    m_bMarker = (uSecond & 0x80) != 0;
    m_uPayloadType = uSecond & 0x7F;
    // The low four bits count 4-byte CSRC entries, so up to 60 bytes are skipped.
    if (!oReader.Skip(size_t(uFirst & 0x0F) * 4))
        return false;
    if (uFirst & 0x10) {
        uint16_t hProfile = 0;
        uint16_t hWords = 0;
        if (!oReader.ReadU16(hProfile) || !oReader.ReadU16(hWords) || !oReader.Skip(size_t(hWords) * 4))
            return false;
    }
    size_t iPadding = 0;
    if (uFirst & 0x20) {
        // The count is the packet's last byte.
        const size_t iHere = oReader.position();
        uint8_t uPadding = 0;
        if (oReader.remaining() == 0 || !oReader.Seek(iLength - 1) || !oReader.ReadU8(uPadding) ||
            !oReader.Seek(iHere))
            return false;
        iPadding = uPadding;
        // The padding count includes its own byte, so zero is invalid. A 172-byte packet with a
        // bare header and 4 bytes of padding yields offset 12 and length 156.
        if (iPadding == 0 || iPadding > oReader.remaining())
            return false;
    }
    m_iPayloadOffset = oReader.position();
    m_iPayloadLength = oReader.remaining() - iPadding;
    return m_iPayloadLength > 0;
}

// The caller provides at least FIXED_SIZE bytes; multi-byte fields go out high byte first.
void VoiceRtpHeader::Write(uint8_t* pOut) const
{
    pOut[0] = 0x80;
    pOut[1] = uint8_t((m_bMarker ? 0x80 : 0) | (m_uPayloadType & 0x7F));
    pOut[2] = uint8_t(m_hSequenceNumber >> 8);
    pOut[3] = uint8_t(m_hSequenceNumber);
    for (int i = 0; i < 4; ++i) {
        pOut[4 + i] = uint8_t(m_uTimeStamp >> (24 - 8 * i));
        pOut[8 + i] = uint8_t(m_uSSRC >> (24 - 8 * i));
    }
}
