#pragma once

#include <cstdint>
#include <vector>

// The H.264 stream description that FFmpeg would take from its own H.264 encoder, built here
// from OpenH264's output: OpenH264 writes Annex-B byte streams (start code before every NAL
// unit), while MP4 wants an "avcC" decoder configuration and NAL units prefixed by their
// 4-byte length. Everything read goes through bounds checks; nothing is trusted.
class H264ParameterSets {
public:
    struct NalUnit {
        const uint8_t* pData;  // first byte is the NAL header
        int iLength;
    };

    // NAL units of an Annex-B buffer (3- or 4-byte start codes), start codes removed.
    // False when the buffer does not begin with a start code or holds an empty unit.
    static bool SplitAnnexB(const uint8_t* pData, int iSize, std::vector<NalUnit>& uUnits);
    static int NalType(const NalUnit& uUnit) { return uUnit.pData[0] & 0x1f; }

    // An avcC record from the SPS and PPS units found in an Annex-B buffer (other units are
    // ignored). False without at least one SPS and one PPS.
    static bool BuildAvcC(const uint8_t* pAnnexB, int iSize, std::vector<uint8_t>& uAvcC);

    // The size of the buffer in 4-byte length-prefixed form; -1 when it is not Annex-B.
    static int LengthPrefixedSize(const uint8_t* pAnnexB, int iSize);
    // Writes that form into pOut (iOutSize must be LengthPrefixedSize()).
    static bool ToLengthPrefixed(const uint8_t* pAnnexB, int iSize, uint8_t* pOut, int iOutSize);
};
