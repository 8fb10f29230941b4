/*
 * Builds the wave image in memory as a growing run of chunks in m_vBytes. The constructor puts the
 * format chunk there first, so whatever callers add follows it. Finish copies the run behind a
 * fresh header, which is how the size always fits the chunks added so far, and WriteFile stores
 * that copy.
 */
#include "tools/testtone/WaveFileWriter.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace {

void PutU16(std::vector<uint8_t>& v, uint32_t u)
{
    v.push_back(uint8_t(u));
    v.push_back(uint8_t(u >> 8));
}

void PutU32(std::vector<uint8_t>& v, uint32_t u)
{
    PutU16(v, u & 0xFFFF);
    PutU16(v, u >> 16);
}

void PutId(std::vector<uint8_t>& v, const char* sId)
{
    // Ids shorter than four characters are filled up with spaces, longer ones cut.
    char s[4] = {' ', ' ', ' ', ' '};
    std::memcpy(s, sId, std::min<size_t>(4, std::strlen(sId)));
    v.insert(v.end(), s, s + 4);
}

}  // namespace

WaveFileWriter::WaveFileWriter(int iSampleRate, int iChannels, int iBitsPerSample)
{
    std::vector<uint8_t> vFormat;
    // Bytes for one sample of every channel: 16-bit mono gives 1 * 16 / 8 = 2, and at 16,000 Hz a
    // byte rate of 32,000.
    const uint32_t uBlockAlign = uint32_t(iChannels * iBitsPerSample / 8);
    PutU16(vFormat, 1);  // PCM
    PutU16(vFormat, uint32_t(iChannels));
    PutU32(vFormat, uint32_t(iSampleRate));
    PutU32(vFormat, uint32_t(iSampleRate) * uBlockAlign);
    PutU16(vFormat, uBlockAlign);
    PutU16(vFormat, uint32_t(iBitsPerSample));
    AddChunk("fmt ", vFormat);
}

void WaveFileWriter::AddChunk(const char* sId, const std::vector<uint8_t>& vBody)
{
    PutId(m_vBytes, sId);
    PutU32(m_vBytes, uint32_t(vBody.size()));
    m_vBytes.insert(m_vBytes.end(), vBody.begin(), vBody.end());
    // The pad byte is not in the size written above: a 3-byte body states 3 and takes 4.
    if (vBody.size() & 1)
        m_vBytes.push_back(0);
}

void WaveFileWriter::AddSamples(const std::vector<int16_t>& vSamples)
{
    std::vector<uint8_t> vBody;
    vBody.reserve(vSamples.size() * 2);
    for (int16_t i : vSamples)
        PutU16(vBody, uint16_t(i));
    AddChunk("data", vBody);
}

std::vector<uint8_t> WaveFileWriter::Finish() const
{
    std::vector<uint8_t> vImage;
    vImage.reserve(12 + m_vBytes.size());
    PutId(vImage, "RIFF");
    // The 4 counts the "WAVE" id; the first 8 bytes, "RIFF" and this size, are left out.
    PutU32(vImage, uint32_t(4 + m_vBytes.size()));
    PutId(vImage, "WAVE");
    vImage.insert(vImage.end(), m_vBytes.begin(), m_vBytes.end());
    return vImage;
}

bool WaveFileWriter::WriteFile(const std::string& sPath) const
{
    const std::vector<uint8_t> vImage = Finish();
    FILE* pFile = std::fopen(sPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    const bool bWritten = std::fwrite(vImage.data(), 1, vImage.size(), pFile) == vImage.size();
    // Closing comes first so that the file is closed even after a short write.
    return std::fclose(pFile) == 0 && bWritten;
}
