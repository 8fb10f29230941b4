#pragma once

#include <cstdint>

#include "media/HandleDeleters.h"

// 10-ms blocks of mono 16-bit audio from one rate to another (SpeexDSP); set up again when
// the rates change, a plain copy when they are equal.
class VoiceResampler {
public:
    // Writes exactly iOutRate / 100 samples for iInRate / 100 in; false when the resampler
    // cannot be made (the output is silence then).
    bool Process(const int16_t* pIn, int iInRate, int16_t* pOut, int iOutRate);

private:
    SpeexResamplerPtr m_pState;
    int m_iInRate = 0;
    int m_iOutRate = 0;
};
