/*
 * Each block is reduced to a sum of absolute sample values that goes into process-wide atomics,
 * and the call whose 40 ms complete a span takes the totals out and works out the result. The
 * microphone path runs three spans over the same blocks: 200 ms for the level, one second for the
 * deviation and five seconds for the floor. The speaker path has a 200 ms span with sums of its
 * own. Results land in the object whose call closed the span; other instances feeding the same
 * sums keep their earlier values.
 */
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

// Adds one block's milliseconds to a shared counter; true for exactly the one call that
// completes the span (the counter restarts at 0 in the same step), however many threads add.
bool CompleteSpan(std::atomic<int>& iCounter, int iThresholdMs)
{
    int iOld = iCounter.load();
    int iNew = 0;
    // A failed exchange reloads iOld, so iNew is worked out afresh from the other thread's count.
    // With a threshold of 200 the counter runs 40, 80, 120, 160; the fifth call reaches 200,
    // stores 0 and returns true.
    do {
        iNew = iOld + 40;
    } while (!iCounter.compare_exchange_weak(iOld, iNew >= iThresholdMs ? 0 : iNew));
    return iNew >= iThresholdMs;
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
    // Average 100 against full scale 5500 gives 100 x 2 / 3.74, cut to 53. There is no upper
    // limit: 5000 against 500 gives 137.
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
    // The sums first, then the counters: the call that completes a span finds this block in
    // the sums it takes.
    const int64_t iSum = AbsoluteSum(pSamples, iCount);
    s_iMicWindowSum += iSum;
    s_iMicWindowSamples += iCount;
    const int iBlockMean = int(iSum / iCount);
    m_iLastBlockMean = iBlockMean;
    if (iBlockMean < m_iFloor)
        m_iFloor = iBlockMean;
    KeepLower(s_iMicLowestMean, iBlockMean);
    s_iMicSecondSum += iBlockMean;
    ++s_iMicSecondBlocks;

    if (CompleteSpan(s_iMicSecondMs, 1000)) {
        const int iBlocks = s_iMicSecondBlocks.exchange(0);
        const int64_t iSecondSum = s_iMicSecondSum.exchange(0);
        m_iDeviation = int(std::llabs(iSecondSum / (iBlocks > 0 ? iBlocks : 1) - m_iFloor));
    }
    // A quieter block lowers the floor at once, but it can rise only here, to the lowest block
    // mean of the span. When the one-second span closes on the same block, its deviation has
    // already used the old floor.
    if (CompleteSpan(s_iMicFiveSecondMs, 5000))
        m_iFloor = s_iMicLowestMean.exchange(FLOOR_START);
    if (!CompleteSpan(s_iMicWindowMs, 200))
        return false;
    // exchange reads and zeroes in one step, so what another thread adds meanwhile counts in this
    // window or the next and is not lost.
    const int64_t iSamples = s_iMicWindowSamples.exchange(0);
    const int64_t iWindowSum = s_iMicWindowSum.exchange(0);
    m_iAverage = iSamples > 0 ? int(iWindowSum / iSamples) : 0;
    m_iMicLevel = LevelFromAverage(m_iAverage, 5500.0);
    return true;
}

bool LevelMeasure::MeasureSpeaker(const int16_t* pSamples, int iCount)
{
    if (iCount < 1 || pSamples == nullptr)
        return false;
    s_iSpeakerSum += AbsoluteSum(pSamples, iCount);
    s_iSpeakerSamples += iCount;
    if (!CompleteSpan(s_iSpeakerWindowMs, 200))
        return false;
    const int64_t iSamples = s_iSpeakerSamples.exchange(0);
    const int64_t iSum = s_iSpeakerSum.exchange(0);
    const int iAverage = iSamples > 0 ? int(iSum / iSamples) : 0;
    m_iSpeakerLevel = LevelFromAverage(iAverage, 500.0);
    return true;
}
