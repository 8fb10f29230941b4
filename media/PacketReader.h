#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bounds-checked big-endian reader over one network packet. Every read says whether it
// succeeded and a failed read moves nothing, so a parser can report the offset at which the
// packet ran short. (Same contract as the recording reader's ByteReader; media/ may not reach
// up into Recording/, so the RTP parsers carry their own until a shared reader lives lower.)
class PacketReader {
public:
    PacketReader(const uint8_t* pData, size_t iSize) : m_pData(pData), m_iSize(pData ? iSize : 0) {}

    size_t position() const { return m_iPos; }
    size_t size() const { return m_iSize; }
    size_t remaining() const { return m_iSize - m_iPos; }
    bool AtEnd() const { return m_iPos >= m_iSize; }
    bool CanRead(size_t iCount) const { return iCount <= m_iSize - m_iPos; }

    bool ReadU8(uint8_t& uValue)
    {
        if (!CanRead(1))
            return false;
        uValue = m_pData[m_iPos++];
        return true;
    }
    bool ReadU16(uint16_t& uValue)
    {
        if (!CanRead(2))
            return false;
        uValue = static_cast<uint16_t>((m_pData[m_iPos] << 8) | m_pData[m_iPos + 1]);
        m_iPos += 2;
        return true;
    }
    bool ReadU24(uint32_t& uValue)
    {
        if (!CanRead(3))
            return false;
        uValue = (uint32_t(m_pData[m_iPos]) << 16) | (uint32_t(m_pData[m_iPos + 1]) << 8) | m_pData[m_iPos + 2];
        m_iPos += 3;
        return true;
    }
    bool ReadU32(uint32_t& uValue)
    {
        if (!CanRead(4))
            return false;
        uValue = (uint32_t(m_pData[m_iPos]) << 24) | (uint32_t(m_pData[m_iPos + 1]) << 16) |
                 (uint32_t(m_pData[m_iPos + 2]) << 8) | uint32_t(m_pData[m_iPos + 3]);
        m_iPos += 4;
        return true;
    }
    bool ReadBytes(void* pOut, size_t iCount)
    {
        if (!CanRead(iCount))
            return false;
        if (iCount)
            std::memcpy(pOut, m_pData + m_iPos, iCount);
        m_iPos += iCount;
        return true;
    }
    // Moves past iCount bytes and hands back where they start (no copy).
    bool Take(size_t iCount, const uint8_t*& pStart)
    {
        if (!CanRead(iCount))
            return false;
        pStart = m_pData + m_iPos;
        m_iPos += iCount;
        return true;
    }
    bool Skip(size_t iCount)
    {
        if (!CanRead(iCount))
            return false;
        m_iPos += iCount;
        return true;
    }

private:
    const uint8_t* m_pData;
    size_t m_iSize;
    size_t m_iPos = 0;
};
