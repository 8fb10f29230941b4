#pragma once

#include <cstdint>
#include <vector>

// Hides lost voice for the codecs that have no concealment of their own (PCMU, L16): the
// last pitch period heard is repeated, and the repetition fades so that a long loss ends in
// silence instead of a buzzing loop: every codec falls silent within the same bounded time.
class VoiceConcealment {
public:
    // Full level for the first 20 ms of a loss, then a linear fade to silence 100 ms in.
    static constexpr int FULL_LEVEL_MS = 20;
    static constexpr int SILENT_AFTER_MS = 100;
    // Length of the blend from concealment back into decoded voice.
    static constexpr int BLEND_MS = 5;

    explicit VoiceConcealment(int iSampleRate);

    int SampleRate() const { return m_iSampleRate; }
    // Decoded voice passes here so that a later loss has something to repeat.
    void Remember(const int16_t* pSamples, int iCount);
    // Writes iCount concealed samples continuing the voice remembered.
    void Generate(int16_t* pOut, int iCount);
    // True while a loss is being concealed (cleared by Remember).
    bool Concealing() const { return m_iConcealedSamples > 0; }
    // Blends what concealment would have continued with into the first decoded samples
    // after a loss (call before Remember).
    void BlendInto(int16_t* pDecoded, int iCount);

private:
    int FindPitchPeriod() const;
    float GainAt(int iSample) const;

    int m_iSampleRate;
    std::vector<int16_t> m_vHistory;  // the last 30 ms heard
    int m_iConcealedSamples = 0;
    int m_iPeriod = 0;
    int m_iPhase = 0;
};
