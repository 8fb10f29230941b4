#pragma once

#include <cstddef>
#include <cstdint>

// Linear 16-bit PCM in network byte order (RTP "L16"), mono.
class L16Codec {
public:
    // Writes 2 x iCount bytes.
    static void Encode(const int16_t* pSamples, size_t iCount, uint8_t* pOut);
    // Reads iBytes / 2 samples; an odd trailing byte is not a sample and is ignored by the
    // caller's length check.
    static size_t Decode(const uint8_t* pBytes, size_t iBytes, int16_t* pOut);
};
