#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MediaUtility/LevelMeasure.h"

namespace {

std::vector<int16_t> Constant(int iValue, int iCount = 640)
{
    return std::vector<int16_t>(static_cast<size_t>(iCount), int16_t(iValue));
}

}  // namespace

// Levels from a steady average: the microphone scale reaches 100 at 5,500, the speaker's at
// 500, larger averages pass 100, silence is 0.
TEST(LevelMeasureTest, LevelsFromAverages)
{
    struct Case {
        const char* sName;
        int iSample;
        int iMicLevel;
        int iSpeakerLevel;
    };
    const Case vCases[] = {
        {"silence", 0, 0, 0},
        {"average 1: log10 is 0", 1, 0, 0},
        {"average 500: full speaker scale", 500, 72, 100},
        {"average 5,500: full microphone scale", 5500, 100, 138},
        {"average 30,000: above full scale", 30000, 119, 165},
        {"negative samples count by magnitude", -5500, 100, 138},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        LevelMeasure::ResetSharedSums();
        LevelMeasure oMic;
        LevelMeasure oSpeaker;
        const std::vector<int16_t> v = Constant(c.iSample);
        int iMicReports = 0;
        int iSpeakerReports = 0;
        // Five 40-ms blocks make the 200-ms window.
        for (int i = 0; i < 5; ++i) {
            iMicReports += oMic.MeasureMic(v.data(), int(v.size()));
            iSpeakerReports += oSpeaker.MeasureSpeaker(v.data(), int(v.size()));
        }
        EXPECT_EQ(iMicReports, 1);
        EXPECT_EQ(iSpeakerReports, 1);
        EXPECT_EQ(oMic.m_iMicLevel, c.iMicLevel);
        EXPECT_EQ(oSpeaker.m_iSpeakerLevel, c.iSpeakerLevel);
        EXPECT_EQ(oMic.m_iAverage, std::abs(c.iSample));
    }
}

TEST(LevelMeasureTest, FloorDeviationAndEmptyBlocks)
{
    LevelMeasure::ResetSharedSums();
    LevelMeasure oMic;
    EXPECT_FALSE(oMic.MeasureMic(nullptr, 0));
    EXPECT_EQ(oMic.m_iLastBlockMean, 0);
    // 25 blocks of one second: loud and quiet blocks alternate; the floor is the quiet mean,
    // the deviation the distance of the second's mean from it.
    for (int i = 0; i < 25; ++i) {
        const std::vector<int16_t> v = Constant(i % 2 ? 1000 : 100);
        oMic.MeasureMic(v.data(), int(v.size()));
    }
    EXPECT_EQ(oMic.m_iFloor, 100);
    // (13 x 100 + 12 x 1000) / 25 = 532; minus the floor.
    EXPECT_EQ(oMic.m_iDeviation, 432);
    // After five seconds the floor is the lowest mean of the span, even when that was higher
    // than the floor held.
    for (int i = 25; i < 125; ++i) {
        const std::vector<int16_t> v = Constant(i < 100 ? 100 : 2000);
        oMic.MeasureMic(v.data(), int(v.size()));
    }
    EXPECT_EQ(oMic.m_iFloor, 100);
    EXPECT_EQ(oMic.m_iLastBlockMean, 2000);
}

// The microphone sums are shared by every instance measuring a microphone, on their own
// threads: no block is lost from the shared window.
TEST(LevelMeasureTest, SharedMicrophoneSumsCountEveryBlockFromSeveralThreads)
{
    LevelMeasure::ResetSharedSums();
    std::atomic<int> iReports {0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; ++t)
        vThreads.emplace_back([&iReports]() {
            LevelMeasure oMic;
            const std::vector<int16_t> v = Constant(800);
            for (int i = 0; i < 1000; ++i)
                iReports += oMic.MeasureMic(v.data(), int(v.size()));
        });
    for (std::thread& t : vThreads)
        t.join();
    // 4,000 blocks of 40 ms: exactly one report per five blocks.
    EXPECT_EQ(iReports.load(), 800);
}
