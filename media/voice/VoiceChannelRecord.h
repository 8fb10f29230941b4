#pragma once

#include <cstddef>
#include <cstdint>

// What a voice engine instance keeps about one channel in use: whose voice it plays, how long
// it has been idle, and its speech energy for the speaker ranking.
struct VoiceChannelRecord {
    static constexpr int LOWEST_MEAN_START = 983039;

    // One played 10-ms block: mean absolute sample, one-second energy, five-second floor.
    void MeasureBlock(const int16_t* pSamples, size_t iCount);

    uint32_t m_hUserId = 0;
    int m_iIdleFrames = 0;
    int m_iEnergy = 0;
    int m_iFloor = LOWEST_MEAN_START;
    int m_iSecondMs = 0;
    int m_iBlocks = 0;
    int64_t m_iSumOfMeans = 0;
    int m_iFiveSecondMs = 0;
    int m_iLowestMean = LOWEST_MEAN_START;
    bool m_bPSTN = false;
    bool m_bActive = true;
};
