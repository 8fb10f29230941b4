/*
 * Appends, patches and navigates raw bytes for building recordings and damaging them on purpose.
 * The damage functions clip to the data they are given, so offsets past the end change nothing.
 * Navigation follows the length fields stored in the recording itself: BlockOffsets and
 * TimerPacketOffset both rely on BlockDataOffset, which adds up a block's section lengths through
 * U32At. Offsets are therefore best gathered before the lengths are damaged.
 */
#include "tools/FixtureBytes.h"

#include <algorithm>
#include <cstdio>

void FixtureBytes::PutU16(Bytes& oOut, uint16_t uValue) {
    oOut.push_back(uint8_t(uValue >> 8));
    oOut.push_back(uint8_t(uValue));
}

void FixtureBytes::PutU32(Bytes& oOut, uint32_t uValue) {
    oOut.push_back(uint8_t(uValue >> 24));
    oOut.push_back(uint8_t(uValue >> 16));
    oOut.push_back(uint8_t(uValue >> 8));
    oOut.push_back(uint8_t(uValue));
}

void FixtureBytes::PutU16LE(Bytes& oOut, uint16_t uValue) {
    oOut.push_back(uint8_t(uValue));
    oOut.push_back(uint8_t(uValue >> 8));
}

void FixtureBytes::PutU32LE(Bytes& oOut, uint32_t uValue) {
    for (int i = 0; i < 4; ++i)
        oOut.push_back(uint8_t(uValue >> (8 * i)));
}

FixtureBytes::Bytes FixtureBytes::WebcamPacket(uint16_t hFromUserId, uint16_t hCommand, uint8_t cCameraFeed,
                                               const std::string& sExtra, const Bytes& oPayload) {
    Bytes oOut;
    // Exact final size: the header is 1 + 2 + 2 + 1 + 4 + 2 = 12 bytes.
    oOut.reserve(12 + sExtra.size() + oPayload.size());
    oOut.push_back('V');
    PutU16(oOut, hFromUserId);
    PutU16(oOut, hCommand);
    oOut.push_back(cCameraFeed);
    PutU32(oOut, uint32_t(oPayload.size()));
    // The extra length has only 16 bits, so the text must not exceed 65535 bytes.
    PutU16(oOut, uint16_t(sExtra.size()));
    PutText(oOut, sExtra);
    oOut.insert(oOut.end(), oPayload.begin(), oPayload.end());
    return oOut;
}

std::string FixtureBytes::ChatText(const std::string& sName, const std::string& sContent) {
    return "<__NAME__>" + sName + "</__NAME__><__CONTENT__>" + sContent + "</__CONTENT__>";
}

bool FixtureBytes::WriteFile(const std::string& sPath, const Bytes& oData) {
    FILE* oFile = std::fopen(sPath.c_str(), "wb");
    if (!oFile)
        return false;
    // Empty data skips fwrite but still leaves an empty file behind, which counts as success.
    bool bOk = oData.empty() || std::fwrite(oData.data(), 1, oData.size(), oFile) == oData.size();
    // fclose flushes buffered bytes, so a full disk may show only here. It stands first in the
    // condition so that the file is closed even after a failed write.
    return std::fclose(oFile) == 0 && bOk;
}

bool FixtureBytes::ReadFile(const std::string& sPath, Bytes& oData) {
    // Old contents are dropped before opening, so a file that cannot be opened leaves oData empty.
    // An error midway returns false with the bytes read so far.
    oData.clear();
    FILE* oFile = std::fopen(sPath.c_str(), "rb");
    if (!oFile)
        return false;
    uint8_t sBuffer[65536];
    size_t iRead;
    while ((iRead = std::fread(sBuffer, 1, sizeof sBuffer, oFile)) > 0)
        oData.insert(oData.end(), sBuffer, sBuffer + iRead);
    // The error flag belongs to the stream and must be read before the stream is closed.
    bool bOk = !std::ferror(oFile);
    std::fclose(oFile);
    return bOk;
}

FixtureBytes::Bytes FixtureBytes::Truncate(const Bytes& oData, size_t iLength) {
    return Bytes(oData.begin(), oData.begin() + std::min(iLength, oData.size()));
}

// Applying the same mask to the same range twice restores the data.
void FixtureBytes::XorBytes(Bytes& oData, size_t iOffset, size_t iCount, uint8_t cMask) {
    for (size_t i = iOffset; i < oData.size() && i < iOffset + iCount; ++i)
        oData[i] ^= cMask;
}

// Writes the most significant byte first and stops at the end of the data: at offset 4 of 6 bytes
// only the top two bytes of the value are stored.
void FixtureBytes::SetU32(Bytes& oData, size_t iOffset, uint32_t uValue) {
    for (int i = 0; i < 4 && iOffset + i < oData.size(); ++i)
        oData[iOffset + i] = uint8_t(uValue >> (24 - 8 * i));
}

void FixtureBytes::SetU16(Bytes& oData, size_t iOffset, uint16_t uValue) {
    for (int i = 0; i < 2 && iOffset + i < oData.size(); ++i)
        oData[iOffset + i] = uint8_t(uValue >> (8 - 8 * i));
}

uint32_t FixtureBytes::U32At(const Bytes& b, size_t o) {
    // A field that is only partly inside the data also reads as 0.
    if (o + 4 > b.size())
        return 0;
    return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | uint32_t(b[o + 3]);
}

std::vector<size_t> FixtureBytes::BlockOffsets(const Bytes& oRecording) {
    std::vector<size_t> vOffsets;
    // Identifier, header length, header text; then identifier, display format, A, B, C, T, D.
    for (size_t p = 7 + size_t(U32At(oRecording, 3)); p + 22 <= oRecording.size();) {
        vOffsets.push_back(p);
        p = BlockDataOffset(oRecording, p) + U32At(oRecording, p + 18);
    }
    return vOffsets;
}

// The data follows the 22-byte header and the sections A, B and C, whose lengths stand at offsets
// 4, 8 and 12 of the block.
size_t FixtureBytes::BlockDataOffset(const Bytes& oRecording, size_t p) {
    return p + 22 + size_t(U32At(oRecording, p + 4)) + U32At(oRecording, p + 8) + U32At(oRecording, p + 12);
}

size_t FixtureBytes::TimerPacketOffset(const Bytes& oRecording, size_t iBlockOffset, int iTimer) {
    const size_t iEnd = BlockDataOffset(oRecording, iBlockOffset) + U32At(oRecording, iBlockOffset + 18);
    // Steps from packet to packet: type 0 is a single byte, type 1 has a 16-bit length, and types
    // 2, 3 and 6 have a 32-bit length. For data 0 | 1 0 2 1 2 | 6 0 0 0 2 h i | 0, timer 1 is
    // found at 1 + 5 + 7 = 13 bytes into the data.
    for (size_t p = BlockDataOffset(oRecording, iBlockOffset); p < iEnd && p < oRecording.size();) {
        const uint8_t cType = oRecording[p];
        if (cType == 0) {
            if (iTimer-- == 0)
                return p;
            ++p;
        } else if (cType == 1) {
            p += 3 + (p + 2 < oRecording.size() ? (size_t(oRecording[p + 1]) << 8 | oRecording[p + 2]) : 0);
        } else if (cType == 2 || cType == 3 || cType == 6) {
            p += 5 + size_t(U32At(oRecording, p + 1));
        } else {
            // The length of an unknown type cannot be told, so the chain ends here.
            break;
        }
    }
    // 0 cannot be mistaken for a packet, since block data starts at least 22 bytes into the
    // recording.
    return 0;
}

FixtureBytes::Bytes FixtureBytes::Mutate(const Bytes& oData, std::mt19937& oRandom, int iFlips) {
    Bytes oOut = oData;
    if (oOut.empty())
        return oOut;
    // Zero flips are possible, and two flips may hit the same bit and cancel out, so the result
    // can equal the input. iFlips must not be negative.
    std::uniform_int_distribution<int> oFlipCount(0, iFlips);
    for (int i = oFlipCount(oRandom); i > 0; --i) {
        size_t iByte = std::uniform_int_distribution<size_t>(0, oOut.size() - 1)(oRandom);
        oOut[iByte] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(oRandom));
    }
    // The new length is drawn from 0 up to the current size, so the result may be empty or keep
    // its full length.
    if (std::uniform_int_distribution<int>(0, 1)(oRandom))
        oOut.resize(std::uniform_int_distribution<size_t>(0, oOut.size())(oRandom));
    return oOut;
}
