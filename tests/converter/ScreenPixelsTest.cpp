#include "converter/ScreenPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "converter/ConversionAccount.h"
#include "media/WindowColour.h"

namespace {

// Every pixel of the screen is the window colour.
bool AllWindowColour(const ScreenPixels& o) {
    for (size_t i = 0; i < o.Bytes(); i += 4) {
        uint32_t v = 0;
        std::memcpy(&v, o.Data() + i, 4);
        if (v != WINDOW_COLOUR_BGRA)
            return false;
    }
    return true;
}

// Writes 0x5A over the rectangle (clipped) and says so.
void Draw(ScreenPixels& o, int iScreenWidth, int iScreenHeight, int x, int y, int w, int h) {
    for (int r = std::max(y, 0); r < std::min(y + h, iScreenHeight); ++r)
        for (int c = std::max(x, 0); c < std::min(x + w, iScreenWidth); ++c)
            std::memset(o.Data() + (size_t(r) * iScreenWidth + c) * 4, 0x5A, 4);
    o.MarkDrawn(x, y, w, h);
}

}  // namespace

// Whatever was written into a screen, and however its size changes, the next screen is the
// window colour all over; what that costs follows what was drawn, not the number of screens.
TEST(ScreenPixels, EveryScreenIsMadeOfTheWindowColourAtTheCostOfWhatWasDrawn) {
    struct Row {
        const char* sWhat;
        int iScreens;
        std::function<void(int, int&, int&)> fSize;  // screen n's width and height
        std::function<void(ScreenPixels&, int, int, int)> fDraw;
        int iMaxAllocations;
        int64_t iMaxFilledOverLargest;  // bytes filled beyond the largest screen, at most
    } rows[] = {
        {"two heights by turns, a pixel drawn into each", 200,
         [](int n, int& w, int& h) { w = 512, h = n % 2 ? 254 : 256; },
         [](ScreenPixels& o, int w, int h, int n) { Draw(o, w, h, n % w, n % h, 1, 1); }, 1, 200 * 4},
        {"two widths by turns, a pixel drawn into each (rows fall elsewhere)", 200,
         [](int n, int& w, int& h) { w = n % 2 ? 500 : 512, h = 256; },
         [](ScreenPixels& o, int w, int h, int n) { Draw(o, w, h, 7 * n % w, n % h, 1, 1); }, 1, 200 * 4},
        {"a column of a pixel and a row at opposite corners of each", 100,
         [](int n, int& w, int& h) { w = 512, h = n % 2 ? 254 : 256; },
         [](ScreenPixels& o, int w, int h, int) {
             Draw(o, w, h, 0, 0, 1, h);
             Draw(o, w, h, w - 64, h - 1, 64, 1);
         },
         1, 100 * (256 + 64) * 4},
        {"a screen growing a row at a time", 300, [](int n, int& w, int& h) { w = 256, h = 16 + n; },
         [](ScreenPixels& o, int w, int h, int n) { Draw(o, w, h, n % w, h - 1, 1, 1); }, 6, 256 * 316 * 4 * 2},
        {"tiles off the screen and half off it", 50, [](int n, int& w, int& h) { w = 65 - n % 2, h = 64; },
         [](ScreenPixels& o, int w, int h, int) {
             Draw(o, w, h, -8, -8, 16, 16);
             Draw(o, w, h, 60, 60, 100, 100);
             Draw(o, w, h, 200, 10, 4, 4);
         },
         1, 50 * (64 + 64 + 64) * 4},
        {"everything drawn over and over", 20, [](int n, int& w, int& h) { w = 128, h = n % 2 ? 96 : 128; },
         [](ScreenPixels& o, int w, int h, int) {
             for (int y = 0; y < h; y += 8)
                 Draw(o, w, h, 0, y, w, 8);
         },
         1, 20 * 128 * 128 * 4},
    };
    for (const Row& row : rows) {
        ConversionAccount a;
        ScreenPixels o(a);
        int64_t iLargest = 0;
        for (int n = 0; n < row.iScreens; ++n) {
            int w = 0, h = 0;
            row.fSize(n, w, h);
            ASSERT_TRUE(o.Make(w, h)) << row.sWhat;
            ASSERT_EQ(o.Bytes(), size_t(w) * h * 4) << row.sWhat;
            ASSERT_TRUE(AllWindowColour(o)) << row.sWhat << ": screen " << n;
            iLargest = std::max<int64_t>(iLargest, int64_t(w) * h * 4);
            row.fDraw(o, w, h, n);
        }
        EXPECT_LE(a.iScreenMemoryAllocations, row.iMaxAllocations) << row.sWhat;
        EXPECT_LE(a.iScreenBytesFilled, iLargest + row.iMaxFilledOverLargest) << row.sWhat;
    }
}

// A picture that takes the screen's place counts as drawn whole: the screen after it is the
// window colour again, and the memory handed back is the screen's.
TEST(ScreenPixels, APictureInTheScreensPlaceIsDrawnOverWhole) {
    ConversionAccount a;
    ScreenPixels o(a);
    ASSERT_TRUE(o.Make(64, 48));
    const uint8_t* pFirst = o.Data();
    std::unique_ptr<uint8_t[]> sPicture(new uint8_t[64 * 48 * 4]);
    std::memset(sPicture.get(), 0x33, 64 * 48 * 4);
    const std::unique_ptr<uint8_t[]> sOld = o.Replace(std::move(sPicture));
    EXPECT_EQ(sOld.get(), pFirst);
    EXPECT_NE(o.Data(), pFirst);
    ASSERT_TRUE(o.Make(64, 40));
    EXPECT_TRUE(AllWindowColour(o));
    ASSERT_TRUE(o.Make(64, 48));
    EXPECT_TRUE(AllWindowColour(o));
    EXPECT_EQ(a.iScreenMemoryAllocations, 1);
    o.Release();
    EXPECT_EQ(o.Data(), nullptr);
    EXPECT_EQ(o.Bytes(), 0u);
}
