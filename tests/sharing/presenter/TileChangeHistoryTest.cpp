/*
 * Checks how a history of changed regions steers the choice of WebP method. Each table row feeds a
 * new history its passes, oldest first, then hands the motion found for a tile to the method
 * choice, with a page whose content alone would earn the dense method. The second test asks the
 * history directly about areas off the screen and about a change of screen size.
 */
#include "sharing/presenter/TileChangeHistory.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/TestScreen.h"
#include "sharing/MyRegion.h"
#include "sharing/presenter/TileEncoder.h"

namespace {

constexpr int W = 320, H = 256;

// A page of dark text on white: few colours, the content the dense WebP method is for.
TestScreen TextPage() {
    TestScreen s(W, H, 0xF0);
    // Dark rows are 3 to 5 of each 12, and in them 25 of each 30 columns are dark: x = 0 to 24 is
    // text, 25 to 29 a gap.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((y / 3) % 4 == 1 && (x / 5) % 6 != 5) {
                uint8_t* p = &s.oPixels[(size_t(y) * W + x) * 4];
                p[0] = p[1] = p[2] = 0x20;
            }
    return s;
}

// An empty list gives an empty region, which is how a pass that found no change is recorded.
MyRegion Of(const std::vector<RECT>& v) {
    MyRegion o;
    for (const RECT& r : v)
        o.Union(MyRegion(r));
    return o;
}

}  // namespace

// The WebP method a lossless tile of the text page gets after the given passes: the fast one
// where the area keeps changing, the dense one where it is still.
TEST(TileChangeHistoryTest, AreasThatKeepChangingGetTheFastMethodAndStillOnesTheDenseOne) {
    const TestScreen oPage = TextPage();
    const RECT rcClock{70, 70, 120, 120};   // within one cell
    const RECT rcPage{0, 0, 256, 192};      // twelve cells
    const std::vector<RECT> vNothing;
    struct Row {
        const char* sWhat;
        std::vector<std::vector<RECT>> vPasses;  // what each compared pass found changed, oldest first
        RECT rcTile;
        int iMethod;
    };
    const Row aRows[] = {
        {"nothing recorded yet: still", {}, rcClock, TileEncoder::DENSE_WEBP_METHOD},
        {"changed once, on the last pass (a dialog appeared)", {{rcClock}}, rcClock, TileEncoder::DENSE_WEBP_METHOD},
        {"a page drawn over two passes is still a slide", {{rcPage}, {rcPage}}, rcPage, TileEncoder::DENSE_WEBP_METHOD},
        {"changed on three consecutive passes", {{rcClock}, {rcClock}, {rcClock}}, rcClock,
         TileEncoder::FAST_WEBP_METHOD},
        {"a clock: every other pass", {{rcClock}, vNothing, {rcClock}, vNothing, {rcClock}}, rcClock,
         TileEncoder::FAST_WEBP_METHOD},
        {"a few pixels moving within the same cell pass after pass",
         {{{70, 70, 72, 72}}, {{80, 75, 82, 77}}, {{90, 80, 92, 82}}}, rcClock, TileEncoder::FAST_WEBP_METHOD},
        {"busy long ago, still since the kept passes",
         {{rcClock}, {rcClock}, {rcClock}, vNothing, vNothing, vNothing, vNothing, vNothing, vNothing, vNothing,
          vNothing, vNothing, vNothing, vNothing, vNothing, vNothing, vNothing, vNothing, vNothing},
         rcClock, TileEncoder::DENSE_WEBP_METHOD},
        {"one busy cell of a twelve-cell page: the page is still", {{rcClock}, {rcClock}, {rcClock}, {rcPage}},
         rcPage, TileEncoder::DENSE_WEBP_METHOD},
        {"a still neighbour of a busy cell stays dense", {{rcClock}, {rcClock}, {rcClock}}, RECT{200, 70, 250, 120},
         TileEncoder::DENSE_WEBP_METHOD},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // A history per row, since passes left over from the row before would count towards this
        // one's motion.
        TileChangeHistory oHistory;
        for (const std::vector<RECT>& v : r.vPasses)
            oHistory.Record(Of(v), W, H);
        EXPECT_EQ(TileEncoder::WebPMethod(oPage.oBuffer, 5, r.rcTile, oHistory.MotionOf(r.rcTile)), r.iMethod);
    }
}

TEST(TileChangeHistoryTest, WhatLiesOutsideTheScreenIsStillAndAnotherSizeStartsAfresh) {
    const RECT rc{0, 0, 64, 64};
    TileChangeHistory oHistory;
    for (int i = 0; i < 3; ++i)
        oHistory.Record(MyRegion(rc), W, H);
    // Without this the later STILL would prove nothing, as the area might not have been busy in
    // the first place.
    ASSERT_EQ(oHistory.MotionOf(rc), TileEncoder::Motion::KEEPS_CHANGING);
    // Right and bottom edges are exclusive, so x = 320 is the first column past the screen.
    EXPECT_EQ(oHistory.MotionOf(RECT{W, 0, W + 64, 64}), TileEncoder::Motion::STILL) << "beside the screen";
    EXPECT_EQ(oHistory.MotionOf(RECT{-64, -64, 0, 0}), TileEncoder::Motion::STILL) << "above and left of it";
    // The area still fits the 160-wide screen, so STILL comes from the dropped passes and not from
    // lying outside.
    oHistory.Record(MyRegion(rc), W / 2, H);
    EXPECT_EQ(oHistory.MotionOf(rc), TileEncoder::Motion::STILL) << "one change on the new screen";
}
