#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Loads a WAVE resource of the program (ProgramResources) into memory: the RIFF header, the
// PCM format and the samples of every "data" chunk, joined in file order.
//
// The chunk walk trusts nothing in the file: every chunk size is checked against what is
// left of the blob, a chunk of odd size is followed by its pad byte, and the walk ends at
// the RIFF size or the blob's end, whichever comes first. A "data" chunk cut short by the
// end keeps the bytes that are there.
class WaveIO {
public:
    static constexpr const char* RESOURCE_TYPE = "WAVE";
    static constexpr uint16_t WAVE_FORMAT_PCM = 1;

    WaveIO();
    virtual ~WaveIO();
    WaveIO(const WaveIO&) = delete;
    WaveIO& operator=(const WaveIO&) = delete;

    // True when the resource was found, also when it is not a PCM wave (then no samples are
    // loaded); false when no such resource exists or it is empty.
    bool Load(int iResourceId);
    // The same for a wave image in memory (what Load does once the resource is found).
    bool LoadImage(const uint8_t* pData, size_t iSize);

    const uint8_t* GetData() const { return m_vData.data(); }
    uint32_t GetDataLength() const { return uint32_t(m_vData.size()); }

    // As stored in the file (little-endian values already turned into numbers).
    char m_sRIFFId[4] {};
    uint32_t m_uRIFFSize = 0;
    char m_sFormType[4] {};
    char m_sFmtId[4] {};
    uint32_t m_uFmtSize = 0;
    uint16_t m_wFormatTag = 0;
    uint16_t m_wChannels = 0;
    uint32_t m_dwSamplesPerSec = 0;
    uint32_t m_dwAvgBytesPerSec = 0;
    uint16_t m_wBlockAlign = 0;
    uint16_t m_wBitsPerSample = 0;

private:
    void Clear();

    std::vector<uint8_t> m_vData;
};
