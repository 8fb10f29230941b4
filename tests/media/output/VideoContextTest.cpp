#include "media/output/VideoContext.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// level_idc of the first sequence parameter set in Annex-B bytes; -1 when there is none.
int SequenceLevel(const uint8_t* p, int iSize) {
    for (int i = 0; i + 6 < iSize; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 7)
            return p[i + 6];
    return -1;
}

// The largest picture in macroblocks that each H.264 level allows (MaxFS); 0 for an unknown
// level. Level 1b is written as 9.
int LargestPictureOfLevel(int iLevel) {
    const struct {
        int iLevel, iMaxFrameSize;
    } kLevels[] = {{9, 99},     {10, 99},    {11, 396},   {12, 396},   {13, 396},   {20, 396},
                   {21, 792},   {22, 1620},  {30, 1620},  {31, 3600},  {32, 5120},  {40, 8192},
                   {41, 8192},  {42, 8704},  {50, 22080}, {51, 36864}, {52, 36864}};
    for (const auto& l : kLevels)
        if (l.iLevel == iLevel)
            return l.iMaxFrameSize;
    return 0;
}

}  // namespace

// A size is taken exactly when the level the encoder writes for it allows it: the picture
// fits the level's largest frame and neither side is longer than sqrt(8 * that frame) in
// macroblocks. A stream that breaks its own level is refused by players.
TEST(VideoContextTest, TakesOnlySizesTheLevelItWritesAllows) {
    const struct {
        const char* sWhat;
        int iWidth, iHeight;
        bool bTaken;
    } rows[] = {
        {"the smallest picture", 16, 16, true},
        {"1080p", 1920, 1080, true},
        {"the largest 16:9 picture", 4096, 2304, true},
        {"the longest side, wide", 8688, 16, true},
        {"the longest side, tall", 16, 8688, true},
        {"one macroblock wider than the longest side", 8704, 16, false},
        {"a custom 9 x 9999 once rounded", 16, 10000, false},
        {"a custom 9999 x 9 once rounded", 10000, 16, false},
        {"more macroblocks than the largest picture", 4112, 2304, false},
        {"below the smallest picture", 8, 16, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sWhat);
        std::string sReason;
        EXPECT_EQ(VideoContext::CheckPictureSize(r.iWidth, r.iHeight, sReason), r.bTaken) << sReason;
        EXPECT_EQ(sReason.empty(), r.bTaken);
        VideoContext oEncoder(r.iWidth, r.iHeight, 2000000);
        ASSERT_EQ(oEncoder.Init(r.iWidth, r.iHeight), r.bTaken);
        if (!r.bTaken)
            continue;
        const AVCodecContext* c = oEncoder.GetCodecContext();
        ASSERT_NE(c, nullptr);
        const int iLevel = SequenceLevel(c->extradata, c->extradata_size);
        const int iLargest = LargestPictureOfLevel(iLevel);
        ASSERT_GT(iLargest, 0) << "level_idc " << iLevel;
        const int iWidthInMacroblocks = (r.iWidth + 15) / 16, iHeightInMacroblocks = (r.iHeight + 15) / 16;
        EXPECT_LE(iWidthInMacroblocks * iHeightInMacroblocks, iLargest) << "level_idc " << iLevel;
        EXPECT_LE(iWidthInMacroblocks * iWidthInMacroblocks, 8 * iLargest) << "level_idc " << iLevel;
        EXPECT_LE(iHeightInMacroblocks * iHeightInMacroblocks, 8 * iLargest) << "level_idc " << iLevel;
    }
}
