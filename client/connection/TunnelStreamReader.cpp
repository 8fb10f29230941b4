#include "client/connection/TunnelStreamReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "client/runtime/TCPPacketParser.h"

namespace {

uint32_t GetU16(const unsigned char* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t GetU32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

void TunnelStreamReader::Feed(const char* pData, size_t iLength) {
    if (m_bCorrupt || iLength == 0)
        return;
    // What was handed out is dropped before the buffer grows, so it never holds more than one
    // unfinished packet and the new bytes.
    if (m_iOffset > 0) {
        m_sBuffer.erase(0, m_iOffset);
        m_iOffset = 0;
    }
    m_sBuffer.append(pData, iLength);
}

bool TunnelStreamReader::Next(std::unique_ptr<char[]>& pPacket, int& iLength) {
    if (m_bCorrupt || PendingBytes() < HEADER_SIZE)
        return false;
    const auto* pHeader = reinterpret_cast<const unsigned char*>(m_sBuffer.data() + m_iOffset);
    if (pHeader[0] != 'W' || pHeader[1] != '2') {
        m_bCorrupt = true;
        m_sReason = "a packet header without \"W2\"";
        return false;
    }
    // The body is the 16-bit extra length plus the 32-bit data length, summed in 64 bits and
    // held to the controller's cap before anything is allocated.
    const uint64_t iBody = uint64_t(GetU16(pHeader + 2)) + GetU32(pHeader + 4);
    const uint64_t iCap = std::min<uint64_t>(TCPPacketParser::m_iMaxDataLength.load(), uint64_t(INT32_MAX) - HEADER_SIZE);
    if (iBody > iCap) {
        m_bCorrupt = true;
        m_sReason = "a packet body of " + std::to_string(iBody) + " bytes, over the limit of " + std::to_string(iCap);
        return false;
    }
    const uint64_t iTotal = HEADER_SIZE + iBody;
    if (PendingBytes() < iTotal)
        return false;
    pPacket = std::make_unique_for_overwrite<char[]>(size_t(iTotal));
    std::memcpy(pPacket.get(), m_sBuffer.data() + m_iOffset, size_t(iTotal));
    iLength = int(iTotal);
    m_iOffset += size_t(iTotal);
    if (m_iOffset == m_sBuffer.size()) {
        m_sBuffer.clear();
        m_iOffset = 0;
    }
    return true;
}
