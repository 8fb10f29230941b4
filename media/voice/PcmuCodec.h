#pragma once

#include <cstddef>
#include <cstdint>

// G.711 mu-law (RTP payload type 0, "pcmu"): one byte per 8 kHz sample. Decoding is the
// standard expansion; encoding rounds each 16-bit value to the code whose range holds it,
// the ranges split halfway between neighbouring expansions.
class PcmuCodec {
public:
    static uint8_t EncodeSample(int16_t iSample);
    static int16_t DecodeSample(uint8_t uCode);
    static void Encode(const int16_t* pSamples, size_t iCount, uint8_t* pOut);
    static void Decode(const uint8_t* pCodes, size_t iCount, int16_t* pOut);
};
