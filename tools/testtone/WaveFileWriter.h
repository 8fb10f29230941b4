#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes RIFF WAVE images: the RIFF header, a PCM format chunk and any chunks after it, each
// odd-sized body followed by its pad byte. The RIFF size is filled in by Finish. Used by the
// test-tone tool that the build runs, and by tests that need waves of their own.
class WaveFileWriter {
public:
    WaveFileWriter(int iSampleRate, int iChannels, int iBitsPerSample);

    // A chunk with any four-character id and body.
    void AddChunk(const char* sId, const std::vector<uint8_t>& vBody);
    // A "data" chunk of 16-bit samples (little-endian, as WAVE stores them).
    void AddSamples(const std::vector<int16_t>& vSamples);
    // The whole image; later calls add to the same image and Finish again.
    std::vector<uint8_t> Finish() const;
    bool WriteFile(const std::string& sPath) const;

private:
    std::vector<uint8_t> m_vBytes;
};
