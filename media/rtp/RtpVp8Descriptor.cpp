/*
 * Converts between the VP8 payload descriptor's bytes and its fields. Parse walks the optional
 * parts in wire order, each announced by a flag read earlier, and gives up at the first one that
 * runs past the payload. Write derives those flags from the fields and emits the parts in the same
 * order, so a change to one method needs its match in the other.
 */
#include "media/rtp/RtpVp8Descriptor.h"

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "RtpVp8Descriptor::Parse";
} // namespace

bool RtpVp8Descriptor::Parse(const uint8_t* pPayload, size_t uSize, RtpVp8Descriptor& u, size_t& uHeaderSize)
{
    // Clearing everything first means absent parts keep their defaults, such as NO_PICTURE_ID,
    // even when the caller reuses the object. uHeaderSize stays 0 until the whole descriptor has
    // been read.
    u = RtpVp8Descriptor();
    uHeaderSize = 0;
    ByteReader oReader(pPayload, uSize);
    uint8_t uFirst = 0;
    if (!oReader.ReadU8(uFirst))
        return RtpDropLog::Refuse(FUNCTION, "empty VP8 payload", 0);
    u.m_bNonReference = uFirst & 0x20;
    u.m_bStartOfPartition = uFirst & 0x10;
    u.m_uPartitionIndex = uFirst & 0x07;
    if (uFirst & 0x80) {
        uint8_t uExtension = 0;
        if (!oReader.ReadU8(uExtension))
            return RtpDropLog::Refuse(FUNCTION, "extension byte past the payload", oReader.position());
        if (uExtension & 0x80) {
            uint8_t uByte = 0;
            if (!oReader.ReadU8(uByte))
                return RtpDropLog::Refuse(FUNCTION, "picture id past the payload", oReader.position());
            u.m_bLongPictureId = uByte & 0x80;
            u.m_hPictureId = uByte & 0x7f;
            if (u.m_bLongPictureId) {
                uint8_t uLow = 0;
                if (!oReader.ReadU8(uLow))
                    return RtpDropLog::Refuse(FUNCTION, "15-bit picture id past the payload", oReader.position());
                // The top bit was masked off above, so 0x92 0x34 gives 0x1234. No id read here can
                // equal NO_PICTURE_ID, which needs all 16 bits.
                u.m_hPictureId = uint16_t((u.m_hPictureId << 8) | uLow);
            }
        }
        if (uExtension & 0x40) {
            u.m_bHasTl0PicIdx = true;
            if (!oReader.ReadU8(u.m_uTl0PicIdx))
                return RtpDropLog::Refuse(FUNCTION, "TL0PICIDX past the payload", oReader.position());
        }
        // Both parts share one byte, present if either flag is set. 0x65 reads as temporal id 1,
        // sync set and key index 5. The values are stored regardless, so check the matching flag
        // before using one.
        if (uExtension & 0x30) {
            uint8_t uByte = 0;
            if (!oReader.ReadU8(uByte))
                return RtpDropLog::Refuse(FUNCTION, "TID/KEYIDX past the payload", oReader.position());
            u.m_bHasTemporalId = uExtension & 0x20;
            u.m_bHasKeyIndex = uExtension & 0x10;
            u.m_uTemporalId = uByte >> 6;
            u.m_bLayerSync = uByte & 0x20;
            u.m_uKeyIndex = uByte & 0x1f;
        }
    }
    // Taken before the look at the first VP8 byte, which belongs to the frame data and must not
    // count as header.
    uHeaderSize = oReader.position();
    if (u.IsFrameStart()) {
        uint8_t uPayloadHeader = 0;
        if (!oReader.ReadU8(uPayloadHeader))
            return RtpDropLog::Refuse(FUNCTION, "first packet of a frame without VP8 data", oReader.position());
        // Later packets of a key frame never get here and leave m_bKeyFrame false.
        u.m_bKeyFrame = (uPayloadHeader & 0x01) == 0;
    }
    return true;
}

void RtpVp8Descriptor::Write(std::vector<uint8_t>& vOut) const
{
    const bool bPictureId = m_hPictureId != NO_PICTURE_ID;
    // The extension byte is needed as soon as one optional part is. A partition start with only
    // the long id 0x1234 becomes 0x90 0x80 0x92 0x34.
    const bool bExtension = bPictureId || m_bHasTl0PicIdx || m_bHasTemporalId || m_bHasKeyIndex;
    vOut.push_back(uint8_t((bExtension ? 0x80 : 0) | (m_bNonReference ? 0x20 : 0) | (m_bStartOfPartition ? 0x10 : 0) |
                           (m_uPartitionIndex & 0x07)));
    if (!bExtension)
        return;
    vOut.push_back(uint8_t((bPictureId ? 0x80 : 0) | (m_bHasTl0PicIdx ? 0x40 : 0) | (m_bHasTemporalId ? 0x20 : 0) |
                           (m_bHasKeyIndex ? 0x10 : 0)));
    if (bPictureId) {
        if (m_bLongPictureId) {
            vOut.push_back(uint8_t(0x80 | ((m_hPictureId >> 8) & 0x7f)));
            vOut.push_back(uint8_t(m_hPictureId));
        } else {
            vOut.push_back(uint8_t(m_hPictureId & 0x7f));
        }
    }
    if (m_bHasTl0PicIdx)
        vOut.push_back(m_uTl0PicIdx);
    // The cast keeps the low two bits of the temporal id. If just one part is present, the other's
    // bits are still written from its field.
    if (m_bHasTemporalId || m_bHasKeyIndex)
        vOut.push_back(uint8_t((m_uTemporalId << 6) | (m_bLayerSync ? 0x20 : 0) | (m_uKeyIndex & 0x1f)));
}
