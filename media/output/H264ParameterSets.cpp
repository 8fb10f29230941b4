/*
 * Cuts H.264 byte streams at their start codes and repacks the pieces as an avcC record or as
 * length-prefixed units. SplitAnnexB does the scanning, and the other public methods start with
 * it, so a buffer it refuses is refused by them too. The units it yields are pointers into the
 * caller's buffer, which must stay alive and unchanged while they are used. A conversion takes two
 * calls on the same input: LengthPrefixedSize gives the exact output size, then ToLengthPrefixed
 * fills it.
 */
#include "media/output/H264ParameterSets.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr int NAL_SPS = 7;
constexpr int NAL_PPS = 8;

// Length of the start code at pos (3 or 4), or 0 when there is none.
int StartCodeAt(const uint8_t* p, int iSize, int pos) {
    if (iSize - pos >= 3 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1)
        return 3;
    if (iSize - pos >= 4 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 0 && p[pos + 3] == 1)
        return 4;
    return 0;
}

// High byte first, as avcC stores its lengths: 300 becomes 01 2c. The caller has to keep v within
// 0xffff, since higher bits are dropped.
void PutU16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    out.push_back(static_cast<uint8_t>(v & 0xff));
}
}  // namespace

// For 00 00 00 01 67 aa 00 00 00 01 68 bb the scan finds 00 00 01 at index 7, moves back to 6 for
// the extra zero, and yields 67 aa and then 68 bb. After a false return uUnits may still hold the
// units found so far.
bool H264ParameterSets::SplitAnnexB(const uint8_t* pData, int iSize, std::vector<NalUnit>& uUnits) {
    uUnits.clear();
    if (!pData || iSize <= 0)
        return false;
    int pos = 0;
    int iCode = StartCodeAt(pData, iSize, pos);
    if (iCode == 0)
        return false;
    pos += iCode;
    while (pos < iSize) {
        int iStart = pos;
        int iNext = iSize;
        int iNextCode = 0;
        // A start code is 00 00 01, possibly after one more zero byte that belongs to it.
        for (int i = pos; iSize - i >= 3; ++i) {
            if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1) {
                iNext = i;
                iNextCode = 3;
                if (iNext > iStart && pData[iNext - 1] == 0) {
                    --iNext;
                    iNextCode = 4;
                }
                break;
            }
        }
        // Two start codes in a row end up here. Refusing empty units is what lets NalType read the
        // first byte without a length check.
        if (iNext <= iStart)
            return false;
        uUnits.push_back(NalUnit{pData + iStart, iNext - iStart});
        if (iNextCode == 0)
            break;
        pos = iNext + iNextCode;
        if (pos >= iSize)
            return false;  // a start code with nothing behind it
    }
    return !uUnits.empty();
}

// A 10-byte SPS and a 4-byte PPS give 6 + 2 + 10 + 1 + 2 + 4 = 25 bytes, or 29 with the
// High-profile extension.
bool H264ParameterSets::BuildAvcC(const uint8_t* pAnnexB, int iSize, std::vector<uint8_t>& uAvcC) {
    uAvcC.clear();
    std::vector<NalUnit> units;
    if (!SplitAnnexB(pAnnexB, iSize, units))
        return false;
    std::vector<NalUnit> sps, pps;
    for (const NalUnit& u : units) {
        if (NalType(u) == NAL_SPS)
            sps.push_back(u);
        else if (NalType(u) == NAL_PPS)
            pps.push_back(u);
    }
    // avcC counts SPS in 5 bits and PPS in 8 bits; the SPS must hold profile, flags and level.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255 || sps[0].iLength < 4)
        return false;
    for (const NalUnit& u : sps)
        if (u.iLength > 0xffff)
            return false;
    for (const NalUnit& u : pps)
        if (u.iLength > 0xffff)
            return false;

    const uint8_t* s = sps[0].pData;
    uAvcC.push_back(1);      // configurationVersion
    uAvcC.push_back(s[1]);   // AVCProfileIndication
    uAvcC.push_back(s[2]);   // profile_compatibility
    uAvcC.push_back(s[3]);   // AVCLevelIndication
    uAvcC.push_back(0xff);   // 6 reserved bits, lengthSizeMinusOne = 3
    // The upper three bits are reserved ones, so a single SPS gives 0xe1; more than 31 would spill
    // into them.
    uAvcC.push_back(static_cast<uint8_t>(0xe0 | sps.size()));
    for (const NalUnit& u : sps) {
        PutU16(uAvcC, u.iLength);
        uAvcC.insert(uAvcC.end(), u.pData, u.pData + u.iLength);
    }
    uAvcC.push_back(static_cast<uint8_t>(pps.size()));
    for (const NalUnit& u : pps) {
        PutU16(uAvcC, u.iLength);
        uAvcC.insert(uAvcC.end(), u.pData, u.pData + u.iLength);
    }
    const int iProfile = s[1];
    if (iProfile == 100 || iProfile == 110 || iProfile == 122 || iProfile == 144) {
        // The High-profile extension; OpenH264 writes 4:2:0 at 8 bits.
        uAvcC.push_back(0xfc | 1);
        uAvcC.push_back(0xf8 | 0);
        uAvcC.push_back(0xf8 | 0);
        uAvcC.push_back(0);
    }
    return true;
}

int H264ParameterSets::LengthPrefixedSize(const uint8_t* pAnnexB, int iSize) {
    std::vector<NalUnit> units;
    if (!SplitAnnexB(pAnnexB, iSize, units))
        return -1;
    // Summed in 64 bits because the result can exceed the input: each 3-byte start code grows to a
    // 4-byte length, so 00 00 01 65 88 needs 6 bytes instead of 5.
    int64_t total = 0;
    for (const NalUnit& u : units)
        total += 4 + static_cast<int64_t>(u.iLength);
    return total > INT32_MAX ? -1 : static_cast<int>(total);
}

bool H264ParameterSets::ToLengthPrefixed(const uint8_t* pAnnexB, int iSize, uint8_t* pOut, int iOutSize) {
    std::vector<NalUnit> units;
    if (!pOut || !SplitAnnexB(pAnnexB, iSize, units))
        return false;
    int pos = 0;
    for (const NalUnit& u : units) {
        // Subtracting from the space left avoids an overflow that adding pos and the length could
        // cause. A false return can leave pOut partly written.
        if (iOutSize - pos < 4 || iOutSize - pos - 4 < u.iLength)
            return false;
        pOut[pos] = static_cast<uint8_t>(u.iLength >> 24);
        pOut[pos + 1] = static_cast<uint8_t>(u.iLength >> 16);
        pOut[pos + 2] = static_cast<uint8_t>(u.iLength >> 8);
        pOut[pos + 3] = static_cast<uint8_t>(u.iLength);
        std::memcpy(pOut + pos + 4, u.pData, static_cast<size_t>(u.iLength));
        pos += 4 + u.iLength;
    }
    // A buffer larger than needed also fails, so no unwritten tail can pass as data.
    return pos == iOutSize;
}
