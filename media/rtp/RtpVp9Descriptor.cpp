/*
 * Converts between the VP9 payload descriptor's bytes and its fields. The first byte's flags
 * decide which parts follow, and Parse reads them strictly in wire order, because one misjudged
 * length would shift everything after it. Write produces the same layout from the fields, except
 * that it replaces any picture group with a fixed one. Unlike Parse, it reports no errors and cuts
 * out-of-range layer values to fit.
 */
#include "media/rtp/RtpVp9Descriptor.h"

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "RtpVp9Descriptor::Parse";
} // namespace

bool RtpVp9Descriptor::Parse(const uint8_t* pPayload, size_t uSize, RtpVp9Descriptor& u, size_t& uHeaderSize)
{
    // A reused object must not carry over layers or references from an earlier packet, and
    // m_iReferenceCount has to start at 0 for the list below.
    u = RtpVp9Descriptor();
    uHeaderSize = 0;
    ByteReader oReader(pPayload, uSize);
    uint8_t uFlags = 0;
    if (!oReader.ReadU8(uFlags))
        return RtpDropLog::Refuse(FUNCTION, "empty VP9 payload", 0);
    const bool bPictureId = uFlags & 0x80;
    u.m_bInterPicture = uFlags & 0x40;
    u.m_bHasLayerIndices = uFlags & 0x20;
    u.m_bFlexibleMode = uFlags & 0x10;
    u.m_bBeginning = uFlags & 0x08;
    u.m_bEnd = uFlags & 0x04;
    u.m_bHasScalability = uFlags & 0x02;

    if (bPictureId) {
        uint8_t uByte = 0;
        if (!oReader.ReadU8(uByte))
            return RtpDropLog::Refuse(FUNCTION, "picture id past the payload", oReader.position());
        u.m_bLongPictureId = uByte & 0x80;
        u.m_hPictureId = uByte & 0x7f;
        // The first byte's top bit announces a second one. 0x92 0x34 gives 0x1234, while a lone
        // 0x12 gives the 7-bit id 0x12.
        if (u.m_bLongPictureId) {
            uint8_t uLow = 0;
            if (!oReader.ReadU8(uLow))
                return RtpDropLog::Refuse(FUNCTION, "15-bit picture id past the payload", oReader.position());
            u.m_hPictureId = uint16_t((u.m_hPictureId << 8) | uLow);
        }
    }
    if (u.m_bHasLayerIndices) {
        uint8_t uByte = 0;
        if (!oReader.ReadU8(uByte))
            return RtpDropLog::Refuse(FUNCTION, "layer indices past the payload", oReader.position());
        // Three bits temporal id, one bit switching up, three bits spatial id, one bit
        // inter-layer: 0x35 reads as temporal 1, switching up, spatial 2, inter-layer set.
        u.m_uTemporalId = uByte >> 5;
        u.m_bSwitchingUp = uByte & 0x10;
        u.m_uSpatialId = (uByte >> 1) & 0x07;
        u.m_bInterLayer = uByte & 0x01;
        // In flexible mode the first test fails and no byte is consumed, which matters because the
        // index is not on the wire there.
        if (!u.m_bFlexibleMode && !oReader.ReadU8(u.m_uTl0PicIdx))
            return RtpDropLog::Refuse(FUNCTION, "TL0PICIDX past the payload", oReader.position());
    }
    // Each byte holds a 7-bit distance and, in its lowest bit, whether another follows: 0x03 0x04
    // means distances 1 and 2.
    if (u.m_bFlexibleMode && u.m_bInterPicture) {
        for (;;) {
            uint8_t uByte = 0;
            if (!oReader.ReadU8(uByte))
                return RtpDropLog::Refuse(FUNCTION, "reference list past the payload", oReader.position());
            // Checked before the store, so a fourth entry cannot write past the array. The reader
            // has already passed that byte, hence the position minus one in the log.
            if (u.m_iReferenceCount >= MAX_REFERENCES)
                return RtpDropLog::Refuse(FUNCTION, "more than three references", oReader.position() - 1);
            u.m_aReferenceDiffs[u.m_iReferenceCount++] = uByte >> 1;
            if (!(uByte & 0x01))
                break;
        }
    }
    if (u.m_bHasScalability) {
        uint8_t uByte = 0;
        if (!oReader.ReadU8(uByte))
            return RtpDropLog::Refuse(FUNCTION, "scalability structure past the payload", oReader.position());
        // Three bits plus one give 1 to 8 layers, exactly what the width and height arrays hold,
        // so the loop below needs no further check.
        u.m_iSpatialLayers = (uByte >> 5) + 1;
        u.m_bHasResolution = uByte & 0x10;
        u.m_bHasGroupOfFrames = uByte & 0x08;
        if (u.m_bHasResolution)
            for (int i = 0; i < u.m_iSpatialLayers; ++i)
                if (!oReader.ReadU16(u.m_aWidths[i]) || !oReader.ReadU16(u.m_aHeights[i]))
                    return RtpDropLog::Refuse(FUNCTION, "layer resolutions past the payload", oReader.position());
        // The group's content is not kept, only its picture count, but it must be stepped over for
        // uHeaderSize to be right. Bits 2 and 3 of each picture byte tell how many reference bytes
        // follow it: after 0x04 one is skipped.
        if (u.m_bHasGroupOfFrames) {
            uint8_t uCount = 0;
            if (!oReader.ReadU8(uCount))
                return RtpDropLog::Refuse(FUNCTION, "picture group count past the payload", oReader.position());
            u.m_iGroupOfFrames = uCount;
            for (int i = 0; i < uCount; ++i) {
                uint8_t uPicture = 0;
                if (!oReader.ReadU8(uPicture))
                    return RtpDropLog::Refuse(FUNCTION, "picture group past the payload", oReader.position());
                if (!oReader.Skip((uPicture >> 2) & 0x03))
                    return RtpDropLog::Refuse(FUNCTION, "picture group references past the payload", oReader.position());
            }
        }
    }
    // Set only once every part has been read, so after a failure it is still 0.
    uHeaderSize = oReader.position();
    return true;
}

void RtpVp9Descriptor::Write(std::vector<uint8_t>& vOut) const
{
    const bool bPictureId = m_hPictureId != NO_PICTURE_ID;
    const bool bReferences = m_bFlexibleMode && m_bInterPicture && m_iReferenceCount > 0;
    // Every flag set here promises a part further down, and the order of those parts must stay as
    // Parse reads them.
    vOut.push_back(uint8_t((bPictureId ? 0x80 : 0) | (m_bInterPicture ? 0x40 : 0) | (m_bHasLayerIndices ? 0x20 : 0) |
                           (m_bFlexibleMode ? 0x10 : 0) | (m_bBeginning ? 0x08 : 0) | (m_bEnd ? 0x04 : 0) |
                           (m_bHasScalability ? 0x02 : 0)));
    if (bPictureId) {
        if (m_bLongPictureId) {
            vOut.push_back(uint8_t(0x80 | ((m_hPictureId >> 8) & 0x7f)));
            vOut.push_back(uint8_t(m_hPictureId));
        } else {
            vOut.push_back(uint8_t(m_hPictureId & 0x7f));
        }
    }
    if (m_bHasLayerIndices) {
        // The shift and cast keep three bits of the temporal id, and the mask does the same for
        // the spatial id, so neither can spill into its neighbours.
        vOut.push_back(uint8_t((m_uTemporalId << 5) | (m_bSwitchingUp ? 0x10 : 0) | ((m_uSpatialId & 7) << 1) |
                               (m_bInterLayer ? 1 : 0)));
        if (!m_bFlexibleMode)
            vOut.push_back(m_uTl0PicIdx);
    }
    // The lowest bit is set on each entry that has a successor, so distances 1 and 2 become 0x03
    // 0x04.
    if (bReferences)
        for (int i = 0; i < m_iReferenceCount && i < MAX_REFERENCES; ++i)
            vOut.push_back(uint8_t((m_aReferenceDiffs[i] << 1) | (i + 1 < m_iReferenceCount ? 1 : 0)));
    if (m_bHasScalability) {
        // The clamp lets the count minus one fit its three bits and keeps the loop inside the
        // arrays; an unset count of 0 is written as one layer.
        const int iLayers = m_iSpatialLayers < 1 ? 1 : (m_iSpatialLayers > MAX_SPATIAL_LAYERS ? MAX_SPATIAL_LAYERS : m_iSpatialLayers);
        vOut.push_back(uint8_t(((iLayers - 1) << 5) | (m_bHasResolution ? 0x10 : 0) | (m_bHasGroupOfFrames ? 0x08 : 0)));
        if (m_bHasResolution)
            for (int i = 0; i < iLayers; ++i) {
                // Width, then height, high byte first: 640 goes out as 0x02 0x80.
                vOut.push_back(uint8_t(m_aWidths[i] >> 8));
                vOut.push_back(uint8_t(m_aWidths[i]));
                vOut.push_back(uint8_t(m_aHeights[i] >> 8));
                vOut.push_back(uint8_t(m_aHeights[i]));
            }
        // m_iGroupOfFrames is not consulted: a descriptor that was parsed with a longer group is
        // written with this one. The three bytes are the picture count, the picture byte with its
        // reference count in bits 2 and 3, and the distance.
        if (m_bHasGroupOfFrames) {
            // One picture per group: temporal layer 0, one reference to the picture before.
            vOut.push_back(1);
            vOut.push_back(uint8_t(1 << 2));
            vOut.push_back(1);
        }
    }
}
