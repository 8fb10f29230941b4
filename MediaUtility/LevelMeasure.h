#pragma once

#include <cstdint>

// Turns 40-ms blocks of 16-bit samples into the microphone and speaker levels reported to the
// meeting. Each voice engine instance keeps one for its microphone and one for its speaker.
//
// The running sums of the microphone measure are process-wide: every instance that measures a
// microphone adds into the same window, so the level reported reflects whichever microphone
// fed it last. Several engine threads may do that at once, hence atomics rather than plain
// integers; the per-object values are used by one engine thread at a time.
class LevelMeasure {
public:
    static constexpr int FLOOR_START = 983039;  // 0xEFFFF: above any block mean of 16-bit samples

    LevelMeasure() = default;

    // One block (always counted as 40 ms). True when a new level is ready (every 200 ms).
    bool MeasureMic(const int16_t* pSamples, int iCount);
    bool MeasureSpeaker(const int16_t* pSamples, int iCount);

    // Level from an average: truncate(100 x log10(average) / log10(full)), 0 for averages <= 1.
    static int LevelFromAverage(int64_t iAverage, double dFullScale);

    // Test support: restart the process-wide sums.
    static void ResetSharedSums();

    int m_iFloor = FLOOR_START;
    int m_iAverage = 0;
    int m_iDeviation = 0;
    int m_iLastBlockMean = 0;
    int m_iMicLevel = 0;
    int m_iSpeakerLevel = 0;
};
