#include "media/voice/VoiceChannelRecord.h"

#include <algorithm>
#include <cstdlib>

void VoiceChannelRecord::MeasureBlock(const int16_t* pSamples, size_t iCount)
{
    if (pSamples == nullptr || iCount == 0)
        return;
    // Written as a plain loop the compiler vectorises; the result is the same either way.
    int64_t iSum = 0;
    for (size_t i = 0; i < iCount; ++i)
        iSum += std::abs(int32_t(pSamples[i]));
    const int iMean = int(iSum / int64_t(iCount));
    m_iSecondMs += 10;
    m_iFiveSecondMs += 10;
    ++m_iBlocks;
    m_iFloor = std::min(m_iFloor, iMean);
    m_iLowestMean = std::min(m_iLowestMean, iMean);
    m_iSumOfMeans += iMean;
    if (m_iSecondMs >= 1000 && m_iBlocks > 0) {
        m_iEnergy = int(std::llabs(m_iSumOfMeans / m_iBlocks - m_iFloor));
        m_iSecondMs = 0;
        m_iBlocks = 0;
        m_iSumOfMeans = 0;
    }
    if (m_iFiveSecondMs > 4999) {
        m_iFloor = m_iLowestMean;
        m_iLowestMean = LOWEST_MEAN_START;
        // Restart the span too: left running, every later block would reset the floor to
        // that single block's mean and the energy would read as nothing.
        m_iFiveSecondMs = 0;
    }
}
