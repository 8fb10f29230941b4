#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bounds-checked reader over bytes that came from outside (a recording block, a delta body, a
// packet, an image header, a self-playing file's trailer). Every read says whether it
// succeeded and must be looked at; a failed read moves nothing, so the caller can report the
// offset at which the input ran short. Multi-byte reads are big-endian unless named LE.
class ByteReader {
public:
    ByteReader(const uint8_t* pData, size_t iSize) : m_pData(pData), m_iSize(pData ? iSize : 0) {}

    size_t position() const { return m_iPos; }
    size_t size() const { return m_iSize; }
    size_t remaining() const { return m_iSize - m_iPos; }
    bool AtEnd() const { return m_iPos >= m_iSize; }
    // Pointer to the byte at the current position (valid while remaining() > 0).
    const uint8_t* Current() const { return m_pData + m_iPos; }

    // Written so that no sum can wrap: the position never passes the size.
    [[nodiscard]] bool CanRead(size_t iCount) const { return iCount <= m_iSize - m_iPos; }

    [[nodiscard]] bool ReadU8(uint8_t& uValue) {
        if (!CanRead(1))
            return false;
        uValue = m_pData[m_iPos++];
        return true;
    }
    [[nodiscard]] bool ReadU16(uint16_t& uValue) {
        if (!CanRead(2))
            return false;
        uValue = static_cast<uint16_t>((m_pData[m_iPos] << 8) | m_pData[m_iPos + 1]);
        m_iPos += 2;
        return true;
    }
    [[nodiscard]] bool ReadU32(uint32_t& uValue) {
        if (!CanRead(4))
            return false;
        uValue = (uint32_t(m_pData[m_iPos]) << 24) | (uint32_t(m_pData[m_iPos + 1]) << 16) |
                 (uint32_t(m_pData[m_iPos + 2]) << 8) | uint32_t(m_pData[m_iPos + 3]);
        m_iPos += 4;
        return true;
    }
    [[nodiscard]] bool ReadU16LE(uint16_t& uValue) {
        if (!CanRead(2))
            return false;
        uValue = static_cast<uint16_t>(m_pData[m_iPos] | (m_pData[m_iPos + 1] << 8));
        m_iPos += 2;
        return true;
    }
    [[nodiscard]] bool ReadU32LE(uint32_t& uValue) {
        if (!CanRead(4))
            return false;
        uValue = uint32_t(m_pData[m_iPos]) | (uint32_t(m_pData[m_iPos + 1]) << 8) |
                 (uint32_t(m_pData[m_iPos + 2]) << 16) | (uint32_t(m_pData[m_iPos + 3]) << 24);
        m_iPos += 4;
        return true;
    }
    [[nodiscard]] bool ReadBytes(void* pOut, size_t iCount) {
        if (!CanRead(iCount))
            return false;
        if (iCount)
            std::memcpy(pOut, m_pData + m_iPos, iCount);
        m_iPos += iCount;
        return true;
    }
    // Moves past iCount bytes and hands back where they start (no copy).
    [[nodiscard]] bool Take(size_t iCount, const uint8_t*& pStart) {
        if (!CanRead(iCount))
            return false;
        pStart = m_pData + m_iPos;
        m_iPos += iCount;
        return true;
    }
    [[nodiscard]] bool Skip(size_t iCount) {
        if (!CanRead(iCount))
            return false;
        m_iPos += iCount;
        return true;
    }
    // Moves to an absolute offset within the bytes.
    [[nodiscard]] bool Seek(size_t iPos) {
        if (iPos > m_iSize)
            return false;
        m_iPos = iPos;
        return true;
    }

private:
    const uint8_t* m_pData;
    size_t m_iSize;
    size_t m_iPos = 0;
};
