/*
 * Runs a table of bandwidth scenarios through the send rate controller and compares its target bit
 * rate after each REMB or receiver report. The order of steps within a scenario matters, because a
 * cap set by a REMB still limits the growth that later low-loss reports bring. Each scenario gets
 * a controller of its own.
 */
#include "media/rtp/SendRateController.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

struct Step {
    enum Kind { REMB, REPORT } m_eKind;
    int64_t m_lValue; // bit/s for REMB, fraction lost x 256 for a report
    int64_t m_lExpected;
};

struct RateCase {
    const char* m_sName;
    int64_t m_lMin, m_lStart, m_lMax;
    std::vector<Step> m_vSteps;
};

TEST(SendRateController, FollowsRembAndLossWithinItsLimits)
{
    // Growth is 8 % plus 1000 bit/s, so 100000 becomes 109000 and then 118720. Loss is counted in
    // 256ths: 2 is under 1 % and still grows, 13 is about 5 % and holds, and 64 is 25 %, of which
    // half is taken off, leaving 87500.
    const RateCase aCases[] = {
        {"starts at the start rate", 30000, 300000, 2000000, {}},
        {"REMB caps at once", 30000, 300000, 2000000, {{Step::REMB, 100000, 100000}}},
        {"REMB below the minimum keeps the minimum", 50000, 300000, 2000000, {{Step::REMB, 1000, 50000}}},
        {"REMB above the maximum keeps the maximum", 30000, 1500000, 1500000, {{Step::REMB, 9000000, 1500000}}},
        {"a REMB of 2^63 is only big", 30000, 300000, -1, {{Step::REMB, INT64_MAX, 300000}}},
        {"low loss grows by 8 %", 30000, 100000, 2000000, {{Step::REPORT, 0, 109000}, {Step::REPORT, 2, 118720}}},
        {"moderate loss holds", 30000, 100000, 2000000, {{Step::REPORT, 13, 100000}}},
        {"heavy loss cuts by half the loss", 30000, 100000, 2000000, {{Step::REPORT, 64, 87500}}},
        {"total loss stops at the minimum", 90000, 100000, 2000000, {{Step::REPORT, 255, 90000}}},
        {"growth stops at the maximum", 30000, 1950000, 2000000, {{Step::REPORT, 0, 2000000}}},
        {"loss growth stays under a REMB", 30000, 100000, 2000000,
         {{Step::REMB, 120000, 100000}, {Step::REPORT, 0, 109000}, {Step::REPORT, 0, 118720}, {Step::REPORT, 0, 120000}}},
        {"a raised REMB lets loss growth go on", 30000, 100000, 2000000,
         {{Step::REMB, 50000, 50000}, {Step::REMB, 1000000, 85000}}},
    };
    for (const auto& c : aCases) {
        SendRateController o(c.m_lMin, c.m_lStart, c.m_lMax);
        // The step loop checks nothing when there are no steps, so the start rate needs its own
        // check.
        if (c.m_vSteps.empty()) {
            EXPECT_EQ(o.TargetBitRate(), c.m_lStart) << c.m_sName;
        }
        for (const auto& s : c.m_vSteps) {
            if (s.m_eKind == Step::REMB)
                o.OnRemb(s.m_lValue);
            else
                o.OnReceiverReport(uint8_t(s.m_lValue));
            EXPECT_EQ(o.TargetBitRate(), s.m_lExpected) << c.m_sName;
        }
    }
}

} // namespace
