/*
 * Converts mono samples to big-endian byte pairs and back by shifts, whatever the machine's own
 * byte order.
 */
#include "media/voice/L16Codec.h"

void L16Codec::Encode(const int16_t* pSamples, size_t iCount, uint8_t* pOut)
{
    for (size_t i = 0; i < iCount; ++i) {
        // Unsigned first: -2 becomes 0xFFFE and goes out as FF, FE.
        const uint16_t u = uint16_t(pSamples[i]);
        pOut[2 * i] = uint8_t(u >> 8);
        pOut[2 * i + 1] = uint8_t(u);
    }
}

size_t L16Codec::Decode(const uint8_t* pBytes, size_t iBytes, int16_t* pOut)
{
    const size_t iCount = iBytes / 2;
    for (size_t i = 0; i < iCount; ++i)
        pOut[i] = int16_t(uint16_t((pBytes[2 * i] << 8) | pBytes[2 * i + 1]));
    return iCount;
}
