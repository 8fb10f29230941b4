#include "media/voice/PcmuCodec.h"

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

// The code for every 14-bit step of the input (the two lowest bits never change the
// choice). Each code covers the steps up to the midpoint between its expansion and the next
// one's, rounded on the 14-bit scale, mirrored for negative input: the table common decoders
// are built against, so that our bytes are theirs.
struct EncodeTable {
    std::array<uint8_t, 16384> vCode {};
    EncodeTable()
    {
        constexpr int MASK = 0xFF;
        int j = 1;
        vCode[8192] = uint8_t(MASK);
        for (int i = 0; i < 127; ++i) {
            const int v1 = Expand(uint8_t(i ^ MASK));
            const int v2 = Expand(uint8_t((i + 1) ^ MASK));
            const int v = (v1 + v2 + 4) >> 3;
            for (; j < v; ++j) {
                vCode[size_t(8192 - j)] = uint8_t(i ^ (MASK ^ 0x80));
                vCode[size_t(8192 + j)] = uint8_t(i ^ MASK);
            }
        }
        for (; j < 8192; ++j) {
            vCode[size_t(8192 - j)] = uint8_t(127 ^ (MASK ^ 0x80));
            vCode[size_t(8192 + j)] = uint8_t(127 ^ MASK);
        }
        vCode[0] = vCode[1];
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
