/*
 * Splits a RED payload into its blocks and writes the single-block form. All headers come before
 * all data, so Parse first collects the headers and then walks the data with a second reader,
 * taking the lengths in the same order. Blocks point into the caller's payload and must not
 * outlive it.
 */
#include "media/rtp/RtpRedPacket.h"

#include "media/rtp/RtpDropLog.h"
#include "support/ByteReader.h"

namespace {
constexpr const char* FUNCTION = "RtpRedPacket::Parse";
} // namespace

bool RtpRedPacket::Parse(const uint8_t* pPayload, size_t uSize, std::vector<Block>& vBlocks)
{
    vBlocks.clear();
    ByteReader oHeaders(pPayload, uSize);
    // First the headers, to learn where the block data begins.
    struct Header {
        uint8_t m_uPayloadType;
        uint16_t m_hOffset;
        size_t m_uLength;
    };
    // One slot more than the redundant limit, kept for the primary header.
    Header aHeaders[MAX_BLOCKS + 1];
    size_t uCount = 0;
    for (;;) {
        uint8_t uFirst = 0;
        if (!oHeaders.ReadU8(uFirst))
            return RtpDropLog::Refuse(FUNCTION, "RED headers without a primary block", oHeaders.position());
        if (!(uFirst & 0x80)) {
            aHeaders[uCount++] = {uint8_t(uFirst & 0x7f), 0, 0};
            break;
        }
        // Tested before storing, so 16 redundant headers fill slots 0 to 15 and the primary still
        // fits in slot 16.
        if (uCount == MAX_BLOCKS)
            return RtpDropLog::Refuse(FUNCTION, "more RED blocks than we accept", oHeaders.position() - 1);
        uint8_t uRest[3] = {};
        if (!oHeaders.ReadBytes(uRest, 3))
            return RtpDropLog::Refuse(FUNCTION, "truncated RED block header", oHeaders.position());
        // The 24 bits hold a 14-bit offset and a 10-bit length: bytes 0x0F, 0x02, 0x05 give offset
        // 960 and length 517.
        const uint16_t hOffset = uint16_t((uRest[0] << 6) | (uRest[1] >> 2));
        const size_t uLength = size_t((uRest[1] & 0x03) << 8) | uRest[2];
        aHeaders[uCount++] = {uint8_t(uFirst & 0x7f), hOffset, uLength};
    }
    ByteReader oData(pPayload, uSize);
    if (!oData.Skip(oHeaders.position()))
        return RtpDropLog::Refuse(FUNCTION, "RED headers past the payload", oHeaders.position());
    vBlocks.reserve(uCount);
    // Stops before the last header, which is the primary's and carries no length.
    for (size_t i = 0; i + 1 < uCount; ++i) {
        Block u;
        u.m_uPayloadType = aHeaders[i].m_uPayloadType;
        u.m_hTimeStampOffset = aHeaders[i].m_hOffset;
        u.m_uSize = aHeaders[i].m_uLength;
        if (!oData.Take(u.m_uSize, u.m_pData)) {
            // A refused payload leaves no partial list behind.
            vBlocks.clear();
            return RtpDropLog::Refuse(FUNCTION, "RED block length past the payload", oData.position());
        }
        vBlocks.push_back(u);
    }
    Block uPrimary;
    uPrimary.m_uPayloadType = aHeaders[uCount - 1].m_uPayloadType;
    // The primary block takes whatever is left, which may be zero bytes.
    uPrimary.m_uSize = oData.remaining();
    if (!oData.Take(uPrimary.m_uSize, uPrimary.m_pData)) {
        vBlocks.clear();
        return RtpDropLog::Refuse(FUNCTION, "primary block past the payload", oData.position());
    }
    vBlocks.push_back(uPrimary);
    return true;
}

void RtpRedPacket::WritePrimary(std::vector<uint8_t>& vOut, uint8_t uPayloadType, const uint8_t* pData, size_t uSize)
{
    // The mask keeps the F bit clear, which marks this header as the last.
    vOut.push_back(uPayloadType & 0x7f);
    if (uSize)
        vOut.insert(vOut.end(), pData, pData + uSize);
}
