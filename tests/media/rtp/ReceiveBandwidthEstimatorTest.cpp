#include "media/rtp/ReceiveBandwidthEstimator.h"

#include <gtest/gtest.h>

namespace {

// Feeds lSeconds of 30 frames a second, each of uFrameBytes in packets of 1000 bytes; each
// frame arrives lExtraMsPerFrame later than the one before beyond the frame interval (a
// queue filling up), starting at lStartMs. Returns the time after the last frame.
int64_t Feed(ReceiveBandwidthEstimator& o, int64_t lStartMs, double dSeconds, size_t uFrameBytes, double dExtraMsPerFrame,
             uint32_t& uTimeStamp)
{
    const int iFrames = int(dSeconds * 30);
    double dDelay = 0;
    int64_t lNow = lStartMs;
    for (int f = 0; f < iFrames; ++f) {
        lNow = lStartMs + int64_t(f * 1000.0 / 30 + dDelay);
        for (size_t b = 0; b < uFrameBytes; b += 1000)
            o.OnPacket(lNow, uTimeStamp, 1000);
        uTimeStamp += 3000;
        dDelay += dExtraMsPerFrame;
    }
    return lNow + 33;
}

TEST(ReceiveBandwidthEstimator, GrowsOnASteadyPathButNotFarBeyondWhatArrives)
{
    ReceiveBandwidthEstimator o(300000);
    uint32_t uTs = 0xffff0000u; // crosses the timestamp wrap
    Feed(o, 0, 10, 2000, 0, uTs); // 480 kbit/s
    EXPECT_FALSE(o.Overusing());
    EXPECT_GT(o.Estimate(), 480000);
    EXPECT_LE(o.Estimate(), 480000 * 3 / 2 + 10000 + 10000);
}

TEST(ReceiveBandwidthEstimator, AFillingQueueCutsTheEstimateBelowWhatArrives)
{
    ReceiveBandwidthEstimator o(3000000);
    uint32_t uTs = 0;
    int64_t t = Feed(o, 0, 3, 4000, 0, uTs);
    const int64_t lSteady = o.Estimate();
    // Each frame now 3 ms later than the last: the queue grows by 90 ms a second.
    Feed(o, t, 2, 4000, 3, uTs);
    EXPECT_GT(o.QueueDelayMs(), ReceiveBandwidthEstimator::OVERUSE_MS);
    EXPECT_LT(o.Estimate(), lSteady);
    EXPECT_LE(o.Estimate(), 960000 * 85 / 100 + 20000);
}

struct LossCase {
    double m_dLoss;
    bool m_bCut;
};

TEST(ReceiveBandwidthEstimator, HeavyLossCutsModerateLossDoesNot)
{
    const LossCase aCases[] = {{0.0, false}, {0.05, false}, {0.10, false}, {0.2, true}, {1.0, true}};
    for (const auto& c : aCases) {
        ReceiveBandwidthEstimator o(1000000, 30000, 5000000);
        o.OnLoss(c.m_dLoss, 0);
        if (c.m_bCut)
            EXPECT_EQ(o.Estimate(), std::max<int64_t>(30000, int64_t(1000000 * (1 - c.m_dLoss / 2)))) << c.m_dLoss;
        else
            EXPECT_EQ(o.Estimate(), 1000000) << c.m_dLoss;
    }
}

TEST(ReceiveBandwidthEstimator, RembIsDueEachSecondAndAtOnceOnAFall)
{
    ReceiveBandwidthEstimator o(1000000);
    EXPECT_TRUE(o.TakeRembDue(0));
    EXPECT_FALSE(o.TakeRembDue(500));
    EXPECT_TRUE(o.TakeRembDue(1000));
    o.OnLoss(0.5, 1100); // a 25 % fall
    EXPECT_TRUE(o.TakeRembDue(1100));
    EXPECT_FALSE(o.TakeRembDue(1200));
}

} // namespace
