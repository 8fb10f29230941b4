#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// RED (RFC 2198) inside an RTP payload: redundant blocks, each with a 4-byte header (F set,
// block payload type, timestamp offset, block length), then the primary block with a 1-byte
// header (F clear, its payload type) that runs to the end of the payload. We send the primary
// block only (media or ULPFEC); on receipt the block lengths are checked against the payload.
class RtpRedPacket {
public:
    static constexpr size_t MAX_BLOCKS = 16;

    struct Block {
        uint8_t m_uPayloadType = 0;
        uint16_t m_hTimeStampOffset = 0;
        const uint8_t* m_pData = nullptr;
        size_t m_uSize = 0;
    };

    // Fills vBlocks with the redundant blocks and then the primary one (always last).
    static bool Parse(const uint8_t* pPayload, size_t uSize, std::vector<Block>& vBlocks);
    // A RED payload holding only a primary block.
    static void WritePrimary(std::vector<uint8_t>& vOut, uint8_t uPayloadType, const uint8_t* pData, size_t uSize);
};
