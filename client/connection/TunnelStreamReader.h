#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Cuts the HTTP tunnel's receive stream (meeting packets back to back, each a 16-byte "W2"
// header, its extra text and its data) into whole packets, however the bytes arrive: a header
// or a body in pieces, several packets in one piece. A header that does not start with "W2",
// or announces a body over the packet parser's data cap, makes the stream corrupt: nothing
// after it is trusted, and the tunnel closes and reconnects.
class TunnelStreamReader {
public:
    static constexpr size_t HEADER_SIZE = 16;

    void Feed(const char* pData, size_t iLength);
    // The next whole packet (header and body) as a new char array the caller owns; false
    // when none is complete yet or the stream is corrupt.
    bool Next(std::unique_ptr<char[]>& pPacket, int& iLength);
    bool IsCorrupt() const { return m_bCorrupt; }
    const std::string& CorruptReason() const { return m_sReason; }
    // Bytes of a packet not yet complete (what a stream ending now loses).
    size_t PendingBytes() const { return m_sBuffer.size() - m_iOffset; }

private:
    std::string m_sBuffer;
    size_t m_iOffset = 0;
    bool m_bCorrupt = false;
    std::string m_sReason;
};
