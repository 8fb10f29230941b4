// The image helpers of the video engine: crop, box scaling and I420 to 32-bit.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "media/I420VideoFrame.h"
#include "media/video/MyVideoEngine.h"

namespace {

// Each of the four bytes of a pixel follows its own formula in x and y, so swapped channels, a
// shifted column or a wrong row length changes the bytes and fails a comparison.
std::vector<uint8_t> Pattern(int w, int h)
{
    std::vector<uint8_t> o(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 3 + y), p[1] = uint8_t(y * 7), p[2] = uint8_t(x ^ y), p[3] = uint8_t(x + 2 * y);
        }
    return o;
}

} // namespace

TEST(MyVideoEngineImageTest, CropOfTheWholeSourceCopiesIt)
{
    auto oSrc = Pattern(37, 21);
    std::vector<uint8_t> oDst(oSrc.size(), 0);
    // The second argument is 0 throughout these crop tests, and the source rows are then taken as
    // packed, here 37 * 4 bytes each.
    ASSERT_TRUE(MyVideoEngine::CropImage(oSrc.data(), 0, oDst.data(), 37 * 4, 0, 0, 37, 21, 37, 21));
    EXPECT_EQ(oDst, oSrc);
}

TEST(MyVideoEngineImageTest, CropCopiesTheRectangleToTheTopLeft)
{
    auto oSrc = Pattern(40, 30);
    // A row takes 72 bytes, of which 64 are picture. Code that used the crop width as row length
    // would put the second row 8 bytes too early.
    const int iStride = 16 * 4 + 8; // destination rows longer than the crop
    std::vector<uint8_t> oDst(size_t(iStride) * 10, 0xEE);
    ASSERT_TRUE(MyVideoEngine::CropImage(oSrc.data(), 0, oDst.data(), iStride, 5, 9, 40, 30, 16, 10));
    for (int y = 0; y < 10; ++y) {
        // The first output row starts at source pixel (5, 9), which is byte (9 * 40 + 5) * 4 =
        // 1460.
        EXPECT_EQ(0, std::memcmp(&oDst[size_t(y) * iStride], &oSrc[(size_t(9 + y) * 40 + 5) * 4], 16 * 4)) << y;
        EXPECT_EQ(oDst[size_t(y) * iStride + 16 * 4], 0xEE) << "padding untouched";
    }
}

TEST(MyVideoEngineImageTest, CropRectanglesOutsideTheSourceAreRefused)
{
    struct Case {
        const char* sWhat;
        int x, y, w, h;
    };
    const Case aCases[] = {
        {"one column too wide", 1, 0, 40, 30}, {"one row too tall", 0, 1, 40, 30},
        {"negative x", -1, 0, 10, 10},        {"negative y", 0, -1, 10, 10},
        {"zero width", 0, 0, 0, 10},          {"negative height", 0, 0, 10, -5},
        {"x overflowing", 0x7FFFFFFF, 0, 10, 10},
    };
    auto oSrc = Pattern(40, 30);
    std::vector<uint8_t> oDst(oSrc.size(), 0);
    for (const Case& c : aCases)
        EXPECT_FALSE(MyVideoEngine::CropImage(oSrc.data(), 0, oDst.data(), 40 * 4, c.x, c.y, 40, 30, c.w, c.h)) << c.sWhat;
    // A refusal must come before the first write: after all the cases the destination is still
    // zero.
    EXPECT_EQ(oDst, std::vector<uint8_t>(oSrc.size(), 0));
}

TEST(MyVideoEngineImageTest, ScalingToTheSameSizeCopies)
{
    auto oSrc = Pattern(33, 17);
    std::vector<uint8_t> oDst(oSrc.size(), 0);
    ASSERT_TRUE(MyVideoEngine::ScaleImage(oSrc.data(), 33 * 4, 33, 17, oDst.data(), 33 * 4, 33, 17));
    EXPECT_EQ(oDst, oSrc);
}

TEST(MyVideoEngineImageTest, ScalingDownAveragesBoxes)
{
    // 2 x 2 blocks of two alternating grey levels per block: each output pixel is their mean.
    const int w = 64, h = 32;
    std::vector<uint8_t> oSrc(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A checkerboard tells averaging from picking: taking single source pixels would give
            // 100 or 200, while a 2 x 2 box holds two of each and gives (2 * 100 + 2 * 200) / 4 =
            // 150.
            uint8_t v = ((x + y) & 1) ? 200 : 100;
            std::memset(&oSrc[(size_t(y) * w + x) * 4], v, 4);
        }
    std::vector<uint8_t> oDst(size_t(w / 2) * (h / 2) * 4, 0);
    ASSERT_TRUE(MyVideoEngine::ScaleImage(oSrc.data(), w * 4, w, h, oDst.data(), w / 2 * 4, w / 2, h / 2));
    // The tolerance of 1 leaves room for rounding. ASSERT stops at the first bad byte instead of
    // reporting up to 2048 of them.
    for (uint8_t v : oDst) ASSERT_NEAR(v, 150, 1);
}

TEST(MyVideoEngineImageTest, ScalingRefusesBadSizes)
{
    auto oSrc = Pattern(8, 8);
    std::vector<uint8_t> oDst(oSrc.size(), 0);
    // In order: a negative source height, a zero output width, a source row length of 16 bytes
    // where eight pixels need 32, and no source at all.
    EXPECT_FALSE(MyVideoEngine::ScaleImage(oSrc.data(), 8 * 4, 8, -8, oDst.data(), 32, 8, 8));
    EXPECT_FALSE(MyVideoEngine::ScaleImage(oSrc.data(), 8 * 4, 8, 8, oDst.data(), 32, 0, 8));
    EXPECT_FALSE(MyVideoEngine::ScaleImage(oSrc.data(), 16, 8, 8, oDst.data(), 32, 8, 8));
    EXPECT_FALSE(MyVideoEngine::ScaleImage(nullptr, 32, 8, 8, oDst.data(), 32, 8, 8));
}

// Bands of rows scaled one by one give the bytes of the whole scaling, at the conversion's own
// sizes (a 1080p or 1366 x 768 screen into the desktop container) and at odd ones; anything
// but a reduction in both directions, and rows outside the image, are refused.
TEST(MyVideoEngineImageTest, ScalingInBandsOfRowsGivesTheWholeScaling)
{
    struct Row {
        int iSrcW, iSrcH, iDstW, iDstH;
    } rows[] = {
        {1920, 1080, 1432, 806}, {1920, 1080, 960, 540}, {1920, 1080, 640, 360}, {1366, 768, 1017, 572},
        {1280, 720, 853, 480},   {333, 197, 101, 95},    {64, 48, 63, 47},
    };
    for (const Row& r : rows) {
        const auto oSrc = Pattern(r.iSrcW, r.iSrcH);
        std::vector<uint8_t> oWhole(size_t(r.iDstW) * r.iDstH * 4, 0), oBands(oWhole.size(), 0);
        ASSERT_TRUE(MyVideoEngine::ScaleImage(oSrc.data(), r.iSrcW * 4, r.iSrcW, r.iSrcH, oWhole.data(), r.iDstW * 4,
                                              r.iDstW, r.iDstH));
        // Cuts for 806 rows are 0, 1, 268, 404, 805 and 806, so the first and the last row are
        // each a band of their own. Most ratios are not whole, so boxes share source rows across a
        // cut, and each band must weigh those rows exactly as the whole scaling does.
        const int aCuts[] = {0, 1, r.iDstH / 3, r.iDstH / 2 + 1, r.iDstH - 1, r.iDstH};
        for (size_t i = 0; i + 1 < std::size(aCuts); ++i)
            ASSERT_TRUE(MyVideoEngine::ScaleImageRows(oSrc.data(), r.iSrcW * 4, r.iSrcW, r.iSrcH, oBands.data(),
                                                      r.iDstW * 4, r.iDstW, r.iDstH, aCuts[i], aCuts[i + 1]))
                << r.iSrcW << "x" << r.iSrcH << " rows " << aCuts[i];
        EXPECT_EQ(oBands, oWhole) << r.iSrcW << "x" << r.iSrcH << " to " << r.iDstW << "x" << r.iDstH;
    }
    auto oSrc = Pattern(64, 48);
    std::vector<uint8_t> oDst(oSrc.size(), 0);
    // Refused in turn: equal width, equal height, enlargement, an end row of 25 in an image of 24,
    // and an empty range. ScaleImage accepts equal sizes, so callers cannot swap one function for
    // the other there.
    EXPECT_FALSE(MyVideoEngine::ScaleImageRows(oSrc.data(), 64 * 4, 64, 48, oDst.data(), 64 * 4, 64, 24, 0, 24));
    EXPECT_FALSE(MyVideoEngine::ScaleImageRows(oSrc.data(), 64 * 4, 64, 48, oDst.data(), 32 * 4, 32, 48, 0, 48));
    EXPECT_FALSE(MyVideoEngine::ScaleImageRows(oSrc.data(), 32 * 4, 32, 24, oDst.data(), 64 * 4, 64, 48, 0, 48));
    EXPECT_FALSE(MyVideoEngine::ScaleImageRows(oSrc.data(), 64 * 4, 64, 48, oDst.data(), 32 * 4, 32, 24, 0, 25));
    EXPECT_FALSE(MyVideoEngine::ScaleImageRows(oSrc.data(), 64 * 4, 64, 48, oDst.data(), 32 * 4, 32, 24, 5, 5));
}

namespace {

// A frame whose left half is red and right half blue in BT.601 studio range, with one
// white-luma marker pixel at the top-left.
I420VideoFrame RedBlueFrame(int w, int h)
{
    I420VideoFrame oFrame;
    oFrame.Allocate(w, h);
    // Writes go through the stride, because a plane's rows may be longer than the picture.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) oFrame.DataY()[y * oFrame.StrideY() + x] = x < w / 2 ? 81 : 41;
    // Chroma has half the resolution in both directions, rounded up for odd sizes. For a width of
    // 16 the colour changes at chroma column 4, which matches luma column 8.
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            const bool bLeft = x < w / 4;
            oFrame.DataU()[y * oFrame.StrideU() + x] = bLeft ? 90 : 240;
            oFrame.DataV()[y * oFrame.StrideV() + x] = bLeft ? 240 : 110;
        }
    return oFrame;
}

} // namespace

TEST(MyVideoEngineImageTest, ConvertFromI420WritesBlueGreenRedAlpha)
{
    const int w = 16, h = 8;
    I420VideoFrame oFrame = RedBlueFrame(w, h);
    std::vector<uint8_t> oDst(size_t(w) * h * 4, 0);
    ASSERT_TRUE(MyVideoEngine::ConvertFromI420(oFrame, oDst.data()));
    // The samples at columns 2 and 13 keep clear of the colour edge at column 8, where chroma
    // interpolation could mix red and blue. The bounds are loose because conversions differ
    // slightly in rounding.
    const uint8_t* pRed = &oDst[(2 * w + 2) * 4];
    EXPECT_LT(pRed[0], 30);
    EXPECT_LT(pRed[1], 30);
    EXPECT_GT(pRed[2], 220);
    EXPECT_EQ(pRed[3], 255);
    const uint8_t* pBlue = &oDst[(2 * w + 13) * 4];
    EXPECT_GT(pBlue[0], 220);
    EXPECT_LT(pBlue[2], 30);
}

TEST(MyVideoEngineImageTest, RotatedFramesComeOutUpright)
{
    // 16 x 8 with the red half on the left; rotated by 90 degrees clockwise the picture is
    // 8 x 16 with red on top.
    I420VideoFrame oFrame = RedBlueFrame(16, 8);
    oFrame.m_iRotation = 90;
    // Rotation keeps the number of pixels, so the buffer size is the same, but a row now has 8
    // pixels instead of 16. The sample offsets below therefore multiply the row by 8.
    std::vector<uint8_t> oDst(16 * 8 * 4, 0);
    ASSERT_TRUE(MyVideoEngine::ConvertFromI420(oFrame, oDst.data()));
    const uint8_t* pTop = &oDst[(2 * 8 + 4) * 4];
    const uint8_t* pBottom = &oDst[(13 * 8 + 4) * 4];
    EXPECT_GT(pTop[2], 220);
    EXPECT_GT(pBottom[0], 220);
    // Only the angle changes here, so the refusal is due to 45 degrees not being a quarter turn.
    oFrame.m_iRotation = 45;
    EXPECT_FALSE(MyVideoEngine::ConvertFromI420(oFrame, oDst.data()));
}
