/*
 * Converts one 10-ms block per call, keeping the Speex state between calls so that the filter runs
 * on smoothly across block borders.
 */
#include "media/voice/VoiceResampler.h"

#include <algorithm>
#include <cstring>

#include <speex/speex_resampler.h>

#include "support/MyLog.h"

bool VoiceResampler::Process(const int16_t* pIn, int iInRate, int16_t* pOut, int iOutRate)
{
    const int iInCount = iInRate / 100;
    const int iOutCount = iOutRate / 100;
    if (iInRate == iOutRate) {
        std::memcpy(pOut, pIn, size_t(iOutCount) * sizeof(int16_t));
        return true;
    }
    if (!m_pState || m_iInRate != iInRate || m_iOutRate != iOutRate) {
        int iError = 0;
        // A failed init leaves the pointer null, so the next call with unequal rates tries again.
        m_pState.reset(speex_resampler_init(1, spx_uint32_t(iInRate), spx_uint32_t(iOutRate), SPEEX_RESAMPLER_QUALITY_VOIP, &iError));
        if (!m_pState) {
            LOG_WRITE("VoiceResampler::Process", 2, "speex_resampler_init return %d", iError);
            std::fill(pOut, pOut + iOutCount, int16_t(0));
            return false;
        }
        m_iInRate = iInRate;
        m_iOutRate = iOutRate;
    }
    // Speex takes both lengths as limits and writes back what it consumed and produced. From 11025
    // to 16000 Hz, 110 samples make about 159.6, while the caller is owed 160.
    spx_uint32_t uInLength = spx_uint32_t(iInCount);
    spx_uint32_t uOutLength = spx_uint32_t(iOutCount);
    speex_resampler_process_int(m_pState.get(), 0, pIn, &uInLength, pOut, &uOutLength);
    // A rate pair that does not divide evenly can leave one sample short: repeat the last.
    const int16_t iLast = uOutLength > 0 ? pOut[uOutLength - 1] : 0;
    std::fill(pOut + uOutLength, pOut + iOutCount, iLast);
    return true;
}
