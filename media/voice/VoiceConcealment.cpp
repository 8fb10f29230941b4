/*
 * Fills gaps in decoded voice by looping the last pitch period of a 30-ms history. Remember stores
 * good audio and ends a loss; the first Generate after it picks the period, and later calls carry
 * on from the same phase and fade. When voice returns, BlendInto must run before Remember, which
 * clears the loss state that the blend depends on.
 */
#include "media/voice/VoiceConcealment.h"

#include <algorithm>
#include <cmath>

VoiceConcealment::VoiceConcealment(int iSampleRate)
    : m_iSampleRate(iSampleRate > 0 ? iSampleRate : 8000), m_vHistory(size_t(m_iSampleRate * 30 / 1000), 0)
{
}

void VoiceConcealment::Remember(const int16_t* pSamples, int iCount)
{
    // Zero means no loss is running, so the next Generate searches for a period in the voice
    // stored here.
    m_iConcealedSamples = 0;
    const int iSize = int(m_vHistory.size());
    if (iCount >= iSize) {
        std::copy(pSamples + (iCount - iSize), pSamples + iCount, m_vHistory.begin());
        return;
    }
    std::move(m_vHistory.begin() + iCount, m_vHistory.end(), m_vHistory.begin());
    std::copy(pSamples, pSamples + iCount, m_vHistory.end() - iCount);
}

int VoiceConcealment::FindPitchPeriod() const
{
    // Voice pitch lies between 2.5 ms (400 Hz) and 15 ms (67 Hz); compare the newest 5 ms
    // with the stretch one candidate period earlier by normalised correlation. A lag that
    // is not a whole number of periods would make every repetition jump.
    const int iSize = int(m_vHistory.size());
    const int iWindow = m_iSampleRate * 5 / 1000;
    const int iMin = m_iSampleRate / 400;
    // At 16000 Hz the window is 80 samples and the lags run from 40 to 240, so the oldest sample
    // read lies 320 back in a history of 480.
    const int iMax = std::min(m_iSampleRate * 15 / 1000, iSize - iWindow);
    const int16_t* pEnd = m_vHistory.data() + iSize;
    double dNewest = 0;
    for (int i = 1; i <= iWindow; ++i)
        dNewest += double(pEnd[-i]) * pEnd[-i];
    int iBest = iMax;
    double dBest = -2.0;
    std::vector<double> vScore(size_t(iMax + 1), -2.0);
    for (int iLag = iMin; iLag <= iMax; ++iLag) {
        double dCross = 0;
        double dEnergy = 0;
        for (int i = 1; i <= iWindow; ++i) {
            const double b = pEnd[-i - iLag];
            dCross += double(pEnd[-i]) * b;
            dEnergy += b * b;
        }
        // Silence has no energy to divide by. Its -1.0 still beats the starting -2.0, so a silent
        // history gives the shortest lag.
        vScore[size_t(iLag)] = (dEnergy > 0 && dNewest > 0) ? dCross / std::sqrt(dEnergy * dNewest) : -1.0;
        if (vScore[size_t(iLag)] > dBest) {
            dBest = vScore[size_t(iLag)];
            iBest = iLag;
        }
    }
    // The shortest lag nearly as good: a multiple of the period repeats a longer, staler
    // stretch.
    for (int iLag = iMin; iLag < iBest; ++iLag)
        if (vScore[size_t(iLag)] >= dBest - 0.01)
            return iLag;
    return iBest;
}

float VoiceConcealment::GainAt(int iSample) const
{
    const int iFull = m_iSampleRate * FULL_LEVEL_MS / 1000;
    const int iSilent = m_iSampleRate * SILENT_AFTER_MS / 1000;
    if (iSample < iFull)
        return 1.0f;
    if (iSample >= iSilent)
        return 0.0f;
    // At 16000 Hz the fade runs from sample 320 to 1600; sample 960 gets 640 / 1280, half level.
    return float(iSilent - iSample) / float(iSilent - iFull);
}

void VoiceConcealment::Generate(int16_t* pOut, int iCount)
{
    if (m_iConcealedSamples == 0) {
        m_iPeriod = FindPitchPeriod();
        m_iPhase = 0;
    }
    const int iSize = int(m_vHistory.size());
    for (int i = 0; i < iCount; ++i) {
        const int16_t iSample = m_vHistory[size_t(iSize - m_iPeriod + m_iPhase)];
        pOut[i] = int16_t(std::lrint(iSample * GainAt(m_iConcealedSamples + i)));
        if (++m_iPhase == m_iPeriod)
            m_iPhase = 0;
    }
    m_iConcealedSamples += iCount;
}

void VoiceConcealment::BlendInto(int16_t* pDecoded, int iCount)
{
    if (m_iConcealedSamples == 0 || m_iPeriod == 0)
        return;
    const int iBlend = std::min(iCount, m_iSampleRate * BLEND_MS / 1000);
    std::vector<int16_t> vTail(size_t(iBlend > 0 ? iBlend : 0));
    // Generate continues from the current phase and gain, so the tail joins the last concealed
    // sample without a step.
    Generate(vTail.data(), iBlend);
    for (int i = 0; i < iBlend; ++i) {
        const float w = float(i + 1) / float(iBlend + 1);
        pDecoded[i] = int16_t(std::lrint(vTail[size_t(i)] * (1.0f - w) + pDecoded[i] * w));
    }
}
