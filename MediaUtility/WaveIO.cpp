#include "MediaUtility/WaveIO.h"

#include <algorithm>
#include <cstring>

#include "MediaUtility/ProgramResources.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

namespace {

constexpr const char* LOAD_FUNCTION = "WaveIO::Load";
// RIFF header (identifier, size, form type) and the format chunk's header.
constexpr size_t RIFF_HEADER_SIZE = 12;
constexpr size_t CHUNK_HEADER_SIZE = 8;
// The PCM format body: tag, channels, rate, byte rate, block alignment, bits per sample.
constexpr uint32_t PCM_FORMAT_SIZE = 16;

}  // namespace

WaveIO::WaveIO() = default;

WaveIO::~WaveIO() = default;

void WaveIO::Clear()
{
    std::memset(m_sRIFFId, 0, sizeof m_sRIFFId);
    std::memset(m_sFormType, 0, sizeof m_sFormType);
    std::memset(m_sFmtId, 0, sizeof m_sFmtId);
    m_uRIFFSize = m_uFmtSize = m_dwSamplesPerSec = m_dwAvgBytesPerSec = 0;
    m_wFormatTag = m_wChannels = m_wBlockAlign = m_wBitsPerSample = 0;
    m_vData.clear();
}

bool WaveIO::Load(int iResourceId)
{
    const uint8_t* pData = nullptr;
    size_t iSize = 0;
    // A missing or empty resource is not logged: the caller says what it missed.
    if (!ProgramResources::Find(iResourceId, RESOURCE_TYPE, pData, iSize) || iSize == 0 || pData == nullptr)
        return false;
    return LoadImage(pData, iSize);
}

bool WaveIO::LoadImage(const uint8_t* pData, size_t iSize)
{
    Clear();
    if (pData == nullptr || iSize == 0)
        return false;
    ByteReader oReader(pData, iSize);
    if (!oReader.ReadBytes(m_sRIFFId, 4) || !oReader.ReadU32LE(m_uRIFFSize) || !oReader.ReadBytes(m_sFormType, 4)) {
        LOG_WRITE(LOAD_FUNCTION, 3, "the wave is cut short in its RIFF header (%zu bytes)", iSize);
        return true;
    }
    if (std::memcmp(m_sFormType, "WAVE", 4) != 0)
        return true;
    if (!oReader.ReadBytes(m_sFmtId, 4) || !oReader.ReadU32LE(m_uFmtSize) || !oReader.ReadU16LE(m_wFormatTag) ||
        !oReader.ReadU16LE(m_wChannels) || !oReader.ReadU32LE(m_dwSamplesPerSec) ||
        !oReader.ReadU32LE(m_dwAvgBytesPerSec) || !oReader.ReadU16LE(m_wBlockAlign) ||
        !oReader.ReadU16LE(m_wBitsPerSample)) {
        LOG_WRITE(LOAD_FUNCTION, 3, "the wave is cut short in its format chunk (%zu bytes)", iSize);
        return true;
    }
    if (std::memcmp(m_sFmtId, "fmt", 3) != 0 || m_wFormatTag != WAVE_FORMAT_PCM)
        return true;
    if (m_uFmtSize < PCM_FORMAT_SIZE) {
        LOG_WRITE(LOAD_FUNCTION, 3, "the format chunk is %u bytes, too small for PCM", m_uFmtSize);
        return true;
    }

    // The RIFF size counts the bytes after its own field; the blob may end before that.
    const size_t iEnd = std::min<size_t>(iSize, size_t(m_uRIFFSize) + CHUNK_HEADER_SIZE);
    // A format chunk longer than 16 bytes (an extension) is skipped whole, with its pad.
    size_t iOffset = RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE + size_t(m_uFmtSize) + (m_uFmtSize & 1u);
    while (iOffset < iEnd && CHUNK_HEADER_SIZE <= iEnd - iOffset) {
        ByteReader oChunk(pData + iOffset, iEnd - iOffset);
        char sId[4];
        uint32_t uSize = 0;
        if (!oChunk.ReadBytes(sId, 4) || !oChunk.ReadU32LE(uSize))
            break;
        const size_t iBody = iOffset + CHUNK_HEADER_SIZE;
        const size_t iLeft = iEnd - iBody;
        const bool bData = std::memcmp(sId, "data", 4) == 0;
        if (uSize > iLeft) {
            LOG_WRITE(LOAD_FUNCTION, 2, "chunk \"%.4s\" at offset %zu says %u bytes, only %zu are there", sId, iOffset,
                      uSize, iLeft);
            if (bData)
                m_vData.insert(m_vData.end(), pData + iBody, pData + iEnd);
            break;
        }
        if (bData)
            m_vData.insert(m_vData.end(), pData + iBody, pData + iBody + uSize);
        // Odd-sized chunks are followed by one pad byte that is not part of the body.
        const size_t iNext = size_t(uSize) + (uSize & 1u);
        if (iNext > iLeft)
            break;
        iOffset = iBody + iNext;
    }
    return true;
}
