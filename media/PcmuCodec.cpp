#include "media/PcmuCodec.h"

#include <array>

namespace {

constexpr int BIAS = 0x84;

constexpr int16_t Expand(uint8_t uCode)
{
    const int u = ~uCode & 0xFF;
    int t = ((u & 0x0F) << 3) + BIAS;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? (BIAS - t) : (t - BIAS));
}

// The code for every 14-bit magnitude step (the two lowest bits never change the choice).
struct EncodeTable {
    std::array<uint8_t, 16384> vCode {};
    EncodeTable()
    {
        // Positive codes 0xFF (0) down to 0x80 (32124) expand to increasing values; for each
        // input step take the nearest expansion.
        for (int iStep = 0; iStep < 8192; ++iStep) {
            const int iValue = iStep << 2;
            int iBest = 0xFF;
            int iBestDistance = 1 << 30;
            for (int c = 0x80; c <= 0xFF; ++c) {
                const int iDistance = iValue > Expand(uint8_t(c)) ? iValue - Expand(uint8_t(c)) : Expand(uint8_t(c)) - iValue;
                if (iDistance < iBestDistance || (iDistance == iBestDistance && Expand(uint8_t(c)) < Expand(uint8_t(iBest)))) {
                    iBest = c;
                    iBestDistance = iDistance;
                }
            }
            vCode[size_t(8192 + iStep)] = uint8_t(iBest);
            // Negative side: the same magnitude with the sign bit of the code cleared.
            vCode[size_t(8191 - iStep)] = uint8_t(iBest & 0x7F);
        }
    }
};

const EncodeTable& Table()
{
    static const EncodeTable oTable;
    return oTable;
}

}  // namespace

int16_t PcmuCodec::DecodeSample(uint8_t uCode) { return Expand(uCode); }

uint8_t PcmuCodec::EncodeSample(int16_t iSample)
{
    return Table().vCode[size_t((int(iSample) + 32768) >> 2)];
}

void PcmuCodec::Encode(const int16_t* pSamples, size_t iCount, uint8_t* pOut)
{
    const EncodeTable& oTable = Table();
    for (size_t i = 0; i < iCount; ++i)
        pOut[i] = oTable.vCode[size_t((int(pSamples[i]) + 32768) >> 2)];
}

void PcmuCodec::Decode(const uint8_t* pCodes, size_t iCount, int16_t* pOut)
{
    for (size_t i = 0; i < iCount; ++i)
        pOut[i] = Expand(pCodes[i]);
}
