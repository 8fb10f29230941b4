#include "MediaUtility/LevelMeasure.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

// The microphone measure's shared window, one-second and five-second state.
std::atomic<int64_t> s_iMicWindowSum {0};
std::atomic<int64_t> s_iMicWindowSamples {0};
std::atomic<int64_t> s_iMicSecondSum {0};
std::atomic<int> s_iMicSecondBlocks {0};
std::atomic<int> s_iMicLowestMean {LevelMeasure::FLOOR_START};
std::atomic<int> s_iMicSecondMs {0};
std::atomic<int> s_iMicWindowMs {0};
std::atomic<int> s_iMicFiveSecondMs {0};

// The speaker measure's shared window.
std::atomic<int> s_iSpeakerWindowMs {0};
std::atomic<int64_t> s_iSpeakerSum {0};
std::atomic<int64_t> s_iSpeakerSamples {0};

int64_t AbsoluteSum(const int16_t* pSamples, int iCount)
{
    int64_t iSum = 0;
    for (int i = 0; i < iCount; ++i)
        iSum += std::abs(int(pSamples[i]));
    return iSum;
}

void KeepLower(std::atomic<int>& iValue, int iCandidate)
{
    int iOld = iValue.load();
    while (iCandidate < iOld && !iValue.compare_exchange_weak(iOld, iCandidate)) {
    }
}

}  // namespace

int LevelMeasure::LevelFromAverage(int64_t iAverage, double dFullScale)
{
    if (iAverage <= 1)
        return 0;
    const double dLog = std::log10(double(iAverage));
    return dLog > 0 ? int(100.0 * dLog / std::log10(dFullScale)) : 0;
}

void LevelMeasure::ResetSharedSums()
{
    s_iMicWindowSum = 0;
    s_iMicWindowSamples = 0;
    s_iMicSecondSum = 0;
    s_iMicSecondBlocks = 0;
    s_iMicLowestMean = FLOOR_START;
    s_iMicSecondMs = 0;
    s_iMicWindowMs = 0;
    s_iMicFiveSecondMs = 0;
    s_iSpeakerWindowMs = 0;
    s_iSpeakerSum = 0;
    s_iSpeakerSamples = 0;
}

bool LevelMeasure::MeasureMic(const int16_t* pSamples, int iCount)
{
    m_iLastBlockMean = 0;
    if (iCount < 1 || pSamples == nullptr)
        return false;
    const int iSecondMs = (s_iMicSecondMs += 40);
    const int iWindowMs = (s_iMicWindowMs += 40);
    const int iFiveSecondMs = (s_iMicFiveSecondMs += 40);
    const int iBlocks = ++s_iMicSecondBlocks;

    const int64_t iSum = AbsoluteSum(pSamples, iCount);
    s_iMicWindowSum += iSum;
    s_iMicWindowSamples += iCount;
    const int iBlockMean = int(iSum / iCount);
    m_iLastBlockMean = iBlockMean;
    if (iBlockMean < m_iFloor)
        m_iFloor = iBlockMean;
    KeepLower(s_iMicLowestMean, iBlockMean);
    const int64_t iSecondSum = (s_iMicSecondSum += iBlockMean);

    if (iSecondMs > 999) {
        m_iDeviation = int(std::llabs(iSecondSum / (iBlocks > 0 ? iBlocks : 1) - m_iFloor));
        s_iMicSecondMs = 0;
        s_iMicSecondBlocks = 0;
        s_iMicSecondSum = 0;
    }
    if (iFiveSecondMs > 4999) {
        m_iFloor = s_iMicLowestMean.exchange(FLOOR_START);
        s_iMicFiveSecondMs = 0;
    }
    if (iWindowMs < 200)
        return false;
    const int64_t iSamples = s_iMicWindowSamples.exchange(0);
    const int64_t iWindowSum = s_iMicWindowSum.exchange(0);
    s_iMicWindowMs = 0;
    m_iAverage = iSamples > 0 ? int(iWindowSum / iSamples) : 0;
    m_iMicLevel = LevelFromAverage(m_iAverage, 5500.0);
    return true;
}

bool LevelMeasure::MeasureSpeaker(const int16_t* pSamples, int iCount)
{
    if (iCount < 1 || pSamples == nullptr)
        return false;
    const int iWindowMs = (s_iSpeakerWindowMs += 40);
    s_iSpeakerSum += AbsoluteSum(pSamples, iCount);
    s_iSpeakerSamples += iCount;
    if (iWindowMs < 200)
        return false;
    const int64_t iSamples = s_iSpeakerSamples.exchange(0);
    const int64_t iSum = s_iSpeakerSum.exchange(0);
    s_iSpeakerWindowMs = 0;
    const int iAverage = iSamples > 0 ? int(iSum / iSamples) : 0;
    m_iSpeakerLevel = LevelFromAverage(iAverage, 500.0);
    return true;
}
