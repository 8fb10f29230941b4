#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Byte helpers of the fixture writer: big-endian appends, the packets that go inside a
// recording, whole-file reads and writes, and the deliberate damage of corrupted fixtures.
class FixtureBytes {
public:
    using Bytes = std::vector<uint8_t>;

    static void PutU8(Bytes& oOut, uint8_t uValue) { oOut.push_back(uValue); }
    static void PutU16(Bytes& oOut, uint16_t uValue);
    static void PutU32(Bytes& oOut, uint32_t uValue);
    static void PutU16LE(Bytes& oOut, uint16_t uValue);
    static void PutU32LE(Bytes& oOut, uint32_t uValue);
    static void PutText(Bytes& oOut, const std::string& sText) { oOut.insert(oOut.end(), sText.begin(), sText.end()); }

    // One 'V' packet: 12-byte header (sender, command, feed byte, payload length, extra
    // length), the extra text, the payload. A recorded webcam frame is command 250 with the
    // key-frame flag in the feed byte and one whole VP9 frame as payload.
    static Bytes WebcamPacket(uint16_t hFromUserId, uint16_t hCommand, uint8_t cCameraFeed,
                              const std::string& sExtra, const Bytes& oPayload);
    // A chat packet's text.
    static std::string ChatText(const std::string& sName, const std::string& sContent);

    static bool WriteFile(const std::string& sPath, const Bytes& oData);
    static bool ReadFile(const std::string& sPath, Bytes& oData);

    // The first iLength bytes.
    static Bytes Truncate(const Bytes& oData, size_t iLength);
    // XORs iCount bytes from iOffset with cMask (clipped to the data).
    static void XorBytes(Bytes& oData, size_t iOffset, size_t iCount, uint8_t cMask);
    // Overwrites a big-endian 32-bit field at iOffset (a length made to overflow).
    static void SetU32(Bytes& oData, size_t iOffset, uint32_t uValue);
    static void SetU16(Bytes& oData, size_t iOffset, uint16_t uValue);
    // The big-endian 32-bit field at iOffset (0 past the end).
    static uint32_t U32At(const Bytes& oData, size_t iOffset);
    // Where a recording's blocks begin, as their headers chain them from the file header on
    // (for damage aimed at a block's identifier, its lengths or its packets).
    static std::vector<size_t> BlockOffsets(const Bytes& oRecording);
    // Where a block's data begins, and the offset of its iTimer-th timer packet (from 0) as its
    // packets chain (0 when there is none).
    static size_t BlockDataOffset(const Bytes& oRecording, size_t iBlockOffset);
    static size_t TimerPacketOffset(const Bytes& oRecording, size_t iBlockOffset, int iTimer);
    // Fuzz damage: up to iFlips random bit flips and, half of the time, a random truncation.
    static Bytes Mutate(const Bytes& oData, std::mt19937& oRandom, int iFlips);
};
