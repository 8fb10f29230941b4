#include "converter/RowBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "media/output/VideoContext.h"

// Every row in exactly one band, in order, each band starting on the alignment; no band
// shorter than MIN_BAND_ROWS is split off; never more bands than the caller and its helpers.
TEST(RowBands, TheBandsCoverEveryRowOnceOnTheAlignment) {
    struct Row {
        int iRows, iAlign, iHelpers;
        size_t iBands;
    } rows[] = {
        {1080, 2, 2, 3}, {1080, 1, 3, 4}, {806, 1, 2, 3}, {100, 2, 2, 1},  // too few rows to share
        {128, 2, 2, 2},  {1, 1, 2, 1},    {0, 2, 2, 0},   {1080, 2, 0, 1}, {1080, 2, 9, 4},  // at most MAX_HELPERS
        {131, 4, 1, 2},
    };
    for (const Row& r : rows) {
        const auto uBands = RowBands::Split(r.iRows, r.iAlign, r.iHelpers);
        EXPECT_EQ(uBands.size(), r.iBands) << r.iRows << " / " << r.iHelpers;
        int iNext = 0;
        for (const auto& [iFirst, iEnd] : uBands) {
            EXPECT_EQ(iFirst, iNext) << r.iRows;
            EXPECT_LT(iFirst, iEnd) << r.iRows;
            EXPECT_EQ(iFirst % r.iAlign, 0) << r.iRows;
            iNext = iEnd;
        }
        EXPECT_EQ(iNext, r.iRows);
    }
}

// Run hands every band to one thread, returns when all are done, and reports a band that
// failed, round after round, with helpers and without.
TEST(RowBands, RunDoesEveryBandAndReportsAFailure) {
    for (int iHelpers : {0, 1, 2, 3}) {
        RowBands oBands(iHelpers);
        for (int iRound = 0; iRound < 50; ++iRound) {
            const int iRows = 64 + iRound * 37;
            std::vector<std::atomic<int>> uTouched(static_cast<size_t>(iRows));
            const bool bDone = oBands.Run(iRows, 2, [&](int a, int b) {
                for (int i = a; i < b; ++i)
                    ++uTouched[static_cast<size_t>(i)];
                return true;
            });
            ASSERT_TRUE(bDone);
            for (int i = 0; i < iRows; ++i)
                ASSERT_EQ(uTouched[static_cast<size_t>(i)].load(), 1) << "row " << i << " round " << iRound;
            // The last band fails: Run says so.
            EXPECT_FALSE(oBands.Run(iRows, 2, [&](int, int b) { return b != iRows; })) << iHelpers;
        }
    }
}

// A picture converted to I420 in bands of row pairs is the picture converted at once.
TEST(RowBands, APictureConvertedInBandsIsThePictureConvertedAtOnce) {
    const int w = 1280, h = 720;
    std::vector<uint8_t> sFrame(size_t(w) * h * 4);
    for (size_t i = 0; i < sFrame.size(); ++i)
        sFrame[i] = uint8_t(i * 7 + i / 4093);
    std::vector<uint8_t> sWhole(size_t(w) * h * 3 / 2), sBands(sWhole.size());
    uint8_t* pY = sWhole.data();
    ASSERT_TRUE(VideoContext::ConvertRows(sFrame.data(), w, 0, h, pY, pY + w * h, pY + w * h + w * h / 4));
    RowBands oBands(2);
    uint8_t* qY = sBands.data();
    uint8_t* qU = qY + w * h;
    uint8_t* qV = qU + w * h / 4;
    ASSERT_TRUE(oBands.Run(h, 2, [&](int a, int b) {
        return VideoContext::ConvertRows(sFrame.data(), w, a, b, qY + size_t(w) * a, qU + size_t(w / 2) * (a / 2),
                                         qV + size_t(w / 2) * (a / 2));
    }));
    EXPECT_EQ(sBands, sWhole);
}
