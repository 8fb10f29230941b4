#pragma once

// Test-side codec of the meeting packet wire format, written from the protocol description
// (16-byte header: 'W' '2', 16-bit extra length E, 32-bit data length D, sender, receiver,
// command, sequence number, all big-endian; then E bytes of extra text, D bytes of data).
// It shares no code with the client's parser on purpose: the fake router checks what the
// client sends with it, and the parser tests build their streams with it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct W2Packet {
    uint16_t hCommand = 0;
    uint16_t hFrom = 0;
    uint16_t hTo = 0;
    uint16_t hSequence = 0;
    std::string sExtra;  // as sent: a text and its NUL when the sender follows the convention
    std::string sData;

    bool operator==(const W2Packet& o) const {
        return hCommand == o.hCommand && hFrom == o.hFrom && hTo == o.hTo && hSequence == o.hSequence &&
               sExtra == o.sExtra && sData == o.sData;
    }
};

class W2Codec {
public:
    static constexpr size_t HEADER_SIZE = 16;

    static std::string Encode(const W2Packet& uPacket);
    // An extra text in the senders' convention: "key=value" lines ended by '\r', then a NUL.
    static std::string ExtraText(const std::vector<std::pair<std::string, std::string>>& vPairs);
    // The "key=value" lines of a text (without its NUL); a key given twice keeps its last value,
    // a line without '=' is passed over.
    static std::map<std::string, std::string> TextKeys(const std::string& sText);
    // A bare header announcing the given lengths (for hostile streams).
    static std::string Header(uint16_t hExtraLength, uint32_t lDataLength, uint16_t hCommand,
                              char cSecond = '2');

    // Streams of valid packets: empty packets, texts, data, commands in and out of the plain
    // band, a large packet; the seeds of the fuzz corpus and of the mutation loop.
    static std::vector<std::string> SeedStreams();
};

// Incremental decoder: feed bytes as they arrive, take packets as they complete.
class W2Decoder {
public:
    explicit W2Decoder(uint32_t lMaxDataLength = 64u * 1024u * 1024u) : m_lMaxDataLength(lMaxDataLength) {}

    void Feed(const char* pData, size_t iLength);
    // The next complete packet, in order; false when none is complete.
    bool Next(W2Packet& uPacket);
    // A header that did not begin with "W2" or announced too much data; nothing more is
    // decoded after it.
    bool IsCorrupt() const { return m_bCorrupt; }
    size_t PendingBytes() const { return m_sBuffer.size() - m_iOffset; }

private:
    std::string m_sBuffer;
    size_t m_iOffset = 0;
    bool m_bCorrupt = false;
    uint32_t m_lMaxDataLength;
};
