// The cursor image: shapes of the two formats cursors travel in (PNG for type 3, GIF for
// type 5), made here with the image class and giflib, decoded by format detection and drawn
// into a frame.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "common/TestScreen.h"
#include "gui/CursorImage.h"
#include "media/codecs/CxImage.h"
#include "media/ScreenBuffer.h"

namespace {

// A 4 x 4 arrow-like cursor: black outline pixels, a white pixel, the rest transparent.
std::vector<uint8_t> CursorPixels()
{
    std::vector<uint8_t> o(4 * 4 * 4, 0);
    auto Set = [&](int x, int y, uint8_t v) { uint8_t* p = &o[(y * 4 + x) * 4]; p[0] = p[1] = p[2] = v; p[3] = 255; };
    Set(0, 0, 0);
    Set(0, 1, 0);
    Set(1, 1, 255);
    Set(0, 2, 0);
    return o;
}

// Pixels of w x h (B, G, R, A) as PNG, made by the image class.
std::vector<uint8_t> Png(const std::vector<uint8_t>& oPixels, uint32_t w, uint32_t h)
{
    CxImage oImage;
    EXPECT_TRUE(oImage.CreateFromArray(oPixels.data(), w, h, 32, w * 4, false));
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(oImage.Encode(p, n, CXIMAGE_FORMAT_PNG));
    std::vector<uint8_t> o(p, p + n);
    std::free(p);
    return o;
}

std::vector<uint8_t> CursorPng()
{
    return Png(CursorPixels(), 4, 4);
}

int Collect(GifFileType* g, const GifByteType* d, int n)
{
    auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
    o->insert(o->end(), d, d + n);
    return n;
}

// A GIF of w x h in black, white and magenta, made row by row with giflib (fRow(y, row) fills
// row y's colour indexes), so that a huge picture needs no memory; iTransparent >= 0 marks that
// index transparent.
std::vector<uint8_t> Gif(int w, int h, int iTransparent, const std::function<void(int, GifPixelType*)>& fRow)
{
    std::vector<uint8_t> oOut;
    GifColorType aColours[4] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 255}, {0, 0, 0}};
    ColorMapObject* pMap = GifMakeMapObject(4, aColours);
    int iError = 0;
    GifFileType* g = EGifOpen(&oOut, Collect, &iError);
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, w, h, 2, 0, pMap);
    if (iTransparent >= 0) {
        GraphicsControlBlock oGcb{};
        oGcb.TransparentColor = iTransparent;
        oGcb.DelayTime = 0;
        oGcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        GifByteType aExtension[4];
        EGifGCBToExtension(&oGcb, aExtension);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, aExtension);
    }
    EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> oRow(size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        fRow(y, oRow.data());
        EGifPutLine(g, oRow.data(), w);
    }
    EGifCloseFile(g, &iError);
    GifFreeMapObject(pMap);
    return oOut;
}

// The same cursor as a GIF whose colour index 2 is transparent.
std::vector<uint8_t> CursorGif()
{
    static const GifPixelType aRows[4][4] = {{0, 2, 2, 2}, {0, 1, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}};
    return Gif(4, 4, 2, [](int y, GifPixelType* pRow) { std::memcpy(pRow, aRows[y], 4); });
}

} // namespace

TEST(CursorImageTest, ShapesOfEachFormatDrawScaledWithTransparency)
{
    struct Case {
        const char* sWhat;
        std::vector<uint8_t> oData;
    };
    const Case aCases[] = {{"PNG shape (type 3)", CursorPng()}, {"GIF shape (type 5)", CursorGif()}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        CursorImage oCursor;
        ASSERT_TRUE(oCursor.Load(c.oData.data(), uint32_t(c.oData.size())));
        ASSERT_TRUE(oCursor.IsValid());
        EXPECT_EQ(oCursor.GetWidth(), 4);
        EXPECT_EQ(oCursor.GetHeight(), 4);
        // Doubled at (10, 5): each cursor pixel covers 2 x 2 frame pixels.
        TestScreen oFrame(32, 24, 0x80);
        EXPECT_EQ(oCursor.Draw(&oFrame.oBuffer, 10, 5, 8, 8), 1);
        EXPECT_EQ(oFrame.Pixel(10, 5)[0], 0);     // outline
        EXPECT_EQ(oFrame.Pixel(11, 6)[1], 0);
        EXPECT_EQ(oFrame.Pixel(12, 7)[2], 255);   // white
        EXPECT_EQ(oFrame.Pixel(14, 5)[0], 0x80);  // transparent: frame kept
        EXPECT_EQ(oFrame.Pixel(17, 12)[0], 0x80);
        EXPECT_EQ(oFrame.Pixel(9, 5)[0], 0x80);   // outside the rectangle
        // Partly outside the frame: clipped, no write past it.
        TestScreen oSmall(4, 4, 0x80);
        EXPECT_EQ(oCursor.Draw(&oSmall.oBuffer, 2, 2, 8, 8), 1);
        EXPECT_EQ(oSmall.Pixel(2, 2)[0], 0);
    }
}

TEST(CursorImageTest, UndecodableDataLeavesTheHolderEmpty)
{
    const auto oPng = CursorPng();
    struct Case {
        const char* sWhat;
        std::vector<uint8_t> oData;
    };
    const Case aCases[] = {
        {"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"PNG truncated", std::vector<uint8_t>(oPng.begin(), oPng.begin() + oPng.size() / 2)},
        {"GIF signature only", {'G', 'I', 'F', '8', '9', 'a'}},
        {"empty", {}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        CursorImage oCursor;
        ASSERT_TRUE(oCursor.Load(oPng.data(), uint32_t(oPng.size())));
        EXPECT_FALSE(oCursor.Load(c.oData.empty() ? nullptr : c.oData.data(), uint32_t(c.oData.size())));
        EXPECT_FALSE(oCursor.IsValid());
        EXPECT_EQ(oCursor.GetWidth(), 0);
        EXPECT_EQ(oCursor.GetHeight(), 0);
        TestScreen oFrame(8, 8, 0x80);
        EXPECT_EQ(oCursor.Draw(&oFrame.oBuffer, 0, 0, 4, 4), 0);
        EXPECT_EQ(oFrame.Pixel(0, 0)[0], 0x80);
    }
}

namespace {

// One colour all over, w x h.
std::vector<uint8_t> SolidPng(uint32_t w, uint32_t h)
{
    return Png(std::vector<uint8_t>(size_t(w) * h * 4, 0xFF), w, h);
}

std::vector<uint8_t> SolidGif(int w, int h)
{
    return Gif(w, h, -1, [w](int, GifPixelType* pRow) { std::memset(pRow, 0, size_t(w)); });
}

} // namespace

// No cursor is larger than MAX_SIDE a side: a shape announcing more is refused before it is
// decoded, saying the size it announced; one of MAX_SIDE is taken.
TEST(CursorImageTest, ShapesLargerThanACursorCanBeAreRefused)
{
    struct Case {
        const char* sWhat;
        std::vector<uint8_t> oData;
        bool bTaken;
        const char* sSaid;
    };
    const Case aCases[] = {
        {"PNG of 256 x 256", SolidPng(256, 256), true, ""},
        {"PNG of 257 x 8", SolidPng(257, 8), false, "257 x 8"},
        {"PNG of 8 x 257", SolidPng(8, 257), false, "8 x 257"},
        {"GIF of 8192 x 8192", SolidGif(8192, 8192), false, "8192 x 8192"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        CursorImage oCursor;
        EXPECT_EQ(oCursor.Load(c.oData.data(), uint32_t(c.oData.size())), c.bTaken);
        EXPECT_EQ(oCursor.IsValid(), c.bTaken);
        EXPECT_EQ(oCursor.GetWidth(), c.bTaken ? int(CursorImage::MAX_SIDE) : 0);
        EXPECT_NE(oCursor.LastError().find(c.sSaid), std::string::npos) << oCursor.LastError();
    }
}
