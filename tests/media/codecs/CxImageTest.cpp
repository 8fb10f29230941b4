// The image class: GIF, JPEG and PNG made here with its own encoders (giflib, libjpeg-turbo,
// libpng), BMP written byte by byte; format detection, damaged data, size caps and drawing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <zlib.h>

#include "media/codecs/CxImage.h"
#include "common/TestScreen.h"
#include "media/ScreenBuffer.h"

namespace {

// Four quadrants of known colours; the bottom-right one is half transparent when bAlpha.
std::vector<uint8_t> Quadrants(uint32_t w, uint32_t h, bool bAlpha = false)
{
    // Blue, green, red, alpha. Only the last entry has an alpha below 255, and its colour bytes
    // all differ, so both blending and channel order can be checked on it.
    static const uint8_t aColours[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {40, 120, 200, 128}};
    std::vector<uint8_t> o(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = aColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            std::memcpy(p, c, 4);
            // Without bAlpha the 128 is overwritten and the whole picture is opaque.
            if (!bAlpha) p[3] = 255;
        }
    return o;
}

// Takes packed 4-byte pixels through the class's own encoder to a file in memory. The checks are
// EXPECT and not ASSERT because the function returns a value, which gtest's ASSERT macros do not
// allow.
std::vector<uint8_t> EncodeWith(const std::vector<uint8_t>& oPixels, uint32_t w, uint32_t h, uint32_t uType)
{
    CxImage oImage;
    EXPECT_TRUE(oImage.CreateFromArray(oPixels.data(), w, h, 32, w * 4, false));
    // Matters to JPEG alone. Tests that compare their own JPEG with this one byte for byte must
    // set 95 too.
    oImage.SetJpegQuality(95);
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(oImage.Encode(p, n, uType));
    std::vector<uint8_t> o(p, p + n);
    // Encode hands over the buffer, and the caller must release it with free, not delete.
    std::free(p);
    return o;
}

// A bottom-up 24-bit BMP of w x h with padded rows.
std::vector<uint8_t> MakeBmp(const std::vector<uint8_t>& oPixels, uint32_t w, uint32_t h)
{
    // Rounds each row up to a multiple of 4 bytes, as BMP requires: 5 pixels take 15 bytes and are
    // padded to 16, while 40 pixels take 120 and need no padding.
    const uint32_t uStride = (w * 3 + 3) & ~3u;
    std::vector<uint8_t> o(54 + size_t(uStride) * h, 0);
    // BMP numbers are stored low byte first. Put32 is made of two Put16 calls, the low half first.
    auto Put16 = [&](size_t at, uint32_t v) { o[at] = uint8_t(v), o[at + 1] = uint8_t(v >> 8); };
    auto Put32 = [&](size_t at, uint32_t v) { Put16(at, v & 0xFFFF), Put16(at + 2, v >> 16); };
    o[0] = 'B', o[1] = 'M';
    Put32(2, uint32_t(o.size()));
    // The pixels start after the 14-byte file header and the 40-byte information header: 14 + 40 =
    // 54.
    Put32(10, 54);
    Put32(14, 40);
    Put32(18, w);
    // A positive height means that the rows are stored from the bottom up.
    Put32(22, h);
    Put16(26, 1);
    Put16(28, 24);
    // Row y goes to file row h - 1 - y: with 3 rows, the top one is written last, at 54 + 2 * 16 =
    // 86 when rows take 16 bytes. Three bytes a pixel are copied, which drops alpha, and the
    // padding keeps the 0 it was created with.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(&o[54 + size_t(h - 1 - y) * uStride + x * 3], &oPixels[(size_t(y) * w + x) * 4], 3);
    return o;
}

void SetPngIhdrSize(std::vector<uint8_t>& d, uint32_t w, uint32_t h)
{
    // IHDR data starts at 16; its CRC (over type and data) at 29.
    for (int i = 0; i < 4; ++i) d[16 + i] = uint8_t(w >> (24 - 8 * i)), d[20 + i] = uint8_t(h >> (24 - 8 * i));
    // The sum covers 17 bytes from offset 12: the 4-byte type and 13 bytes of data. Without a
    // correct one the decoder could reject the header for its checksum, and the size limits would
    // never be reached.
    const uint32_t uCrc = uint32_t(crc32(0, &d[12], 17));
    for (int i = 0; i < 4; ++i) d[29 + i] = uint8_t(uCrc >> (24 - 8 * i));
}

// Returns the offset of the baseline frame header (0xFF 0xC0), or 0 if there is none. The search
// starts behind the two-byte start marker, so 0 is never a real hit, and it stops early enough
// that the height and width at offsets 5 to 8 lie inside the data.
size_t FindJpegSof(const std::vector<uint8_t>& d)
{
    for (size_t i = 2; i + 9 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xC0) return i;
    return 0;
}

} // namespace

TEST(CxImageTest, RoundTripsThroughEachFormatWithDetection)
{
    struct Case {
        const char* sWhat;
        uint32_t uType;
        int iTolerance;
    };
    // PNG is lossless, and the four colours fit a GIF palette, so both must return exact bytes.
    // JPEG may be off by 6.
    const Case aCases[] = {
        {"PNG", CXIMAGE_FORMAT_PNG, 0},
        {"GIF", CXIMAGE_FORMAT_GIF, 0},
        {"JPEG", CXIMAGE_FORMAT_JPG, 6},
    };
    const uint32_t w = 48, h = 32;
    const auto oPixels = Quadrants(w, h);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        const auto oData = EncodeWith(oPixels, w, h, c.uType);
        EXPECT_EQ(CxImage::DetectFormat(oData.data(), uint32_t(oData.size())), c.uType);
        // Each file is decoded twice, once with the format left to detection and once with it
        // named. GetType must report the real format both times.
        for (uint32_t uAsked : {uint32_t(CXIMAGE_FORMAT_UNKNOWN), c.uType}) {
            CxImage oImage;
            ASSERT_TRUE(oImage.Decode(oData.data(), uint32_t(oData.size()), uAsked));
            ASSERT_TRUE(oImage.IsValid());
            EXPECT_EQ(oImage.GetWidth(), w);
            EXPECT_EQ(oImage.GetHeight(), h);
            EXPECT_EQ(oImage.GetType(), c.uType);
            // A picture whose pixels are all opaque does not count as having alpha, even though
            // its fourth bytes read 255.
            EXPECT_FALSE(oImage.AlphaIsValid());
            // Away from the quadrant borders, where JPEG's chroma bleeds.
            for (auto [x, y] : {std::pair{6u, 6u}, {40u, 6u}, {6u, 26u}, {40u, 26u}}) {
                const uint8_t* s = &oPixels[(size_t(y) * w + x) * 4];
                const uint8_t* d = &oImage.GetBits()[(size_t(y) * w + x) * 4];
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], s[k], c.iTolerance) << x << "," << y << " byte " << k;
                EXPECT_EQ(d[3], 255);
            }
        }
    }
}

TEST(CxImageTest, PngKeepsAlphaAndBmpReadsBottomUpPaddedRows)
{
    const auto oAlpha = Quadrants(10, 6, true);
    const auto oPng = EncodeWith(oAlpha, 10, 6, CXIMAGE_FORMAT_PNG);
    CxImage oImage(oPng.data(), uint32_t(oPng.size()), CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(oImage.IsValid());
    EXPECT_TRUE(oImage.AlphaIsValid());
    // The compared block includes the fourth bytes, so alpha 128 must come back, and its colour
    // must still be 40, 120, 200, not scaled by alpha.
    EXPECT_EQ(0, std::memcmp(oImage.GetBits(), oAlpha.data(), oAlpha.size()));

    const auto oOpaque = Quadrants(5, 3); // 15-byte rows padded to 16
    const auto oBmp = MakeBmp(oOpaque, 5, 3);
    CxImage oBmpImage(oBmp.data(), uint32_t(oBmp.size()), CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(oBmpImage.IsValid());
    EXPECT_EQ(oBmpImage.GetType(), uint32_t(CXIMAGE_FORMAT_BMP));
    // The file has three bytes a pixel, padded rows and the bottom row first. A match means that
    // the decoder turned the rows over, skipped the padding and set each fourth byte to 255.
    EXPECT_EQ(0, std::memcmp(oBmpImage.GetBits(), oOpaque.data(), oOpaque.size()));
}

// Damaged and oversized data fails and leaves the image that was held before.
TEST(CxImageTest, DamagedOrOversizedDataFailsAndKeepsThePreviousImage)
{
    const auto oPixels = Quadrants(40, 24);
    const auto oPng = EncodeWith(oPixels, 40, 24, CXIMAGE_FORMAT_PNG);
    const auto oGif = EncodeWith(oPixels, 40, 24, CXIMAGE_FORMAT_GIF);
    const auto oJpeg = EncodeWith(oPixels, 40, 24, CXIMAGE_FORMAT_JPG);
    const auto oBmp = MakeBmp(oPixels, 40, 24);
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    // This really shortens the vector, so the decoder is given the reduced size. A limit above the
    // data's size changes nothing.
    auto Truncate = [](size_t n) -> Damage { return [n](auto& d) { d.resize(std::min(n, d.size())); }; };
    // n must not be larger than the data, as the new size is an unsigned difference.
    auto DropLast = [](size_t n) -> Damage { return [n](auto& d) { d.resize(d.size() - n); }; };
    auto Xor = [](size_t from, size_t count) -> Damage {
        return [from, count](auto& d) { for (size_t i = from; i < from + count && i < d.size(); ++i) d[i] ^= 0xA5; };
    };
    // pData points at one of the four files encoded above, which stay unchanged because each case
    // works on a copy. A type of UNKNOWN sends the data through format detection, a named type
    // straight to that decoder.
    struct Case {
        const char* sWhat;
        const std::vector<uint8_t>* pData;
        uint32_t uType;
        Damage fDamage;
    };
    // Some rows aim at limits. 20000 x 20000 pixels at 4 bytes would take 1.6 billion bytes.
    // 0xFFDC is 65,500, the longest side libjpeg itself accepts, so the class has to refuse it.
    // 0x40000000 columns times 4 bytes is 2 to the power of 32, which becomes 0 in 32 bits.
    // Dropping 120 bytes from the BMP removes one row of 40 * 3 bytes.
    const Case aCases[] = {
        {"PNG truncated to 8 bytes", &oPng, CXIMAGE_FORMAT_UNKNOWN, Truncate(8)},
        {"PNG truncated in IHDR", &oPng, CXIMAGE_FORMAT_PNG, Truncate(20)},
        {"PNG without its last 20 bytes", &oPng, CXIMAGE_FORMAT_PNG, DropLast(20)},
        {"PNG IDAT bytes XOR-ed", &oPng, CXIMAGE_FORMAT_PNG, Xor(45, 8)},
        {"PNG of 20000 x 20000", &oPng, CXIMAGE_FORMAT_PNG, [](auto& d) { SetPngIhdrSize(d, 20000, 20000); }},
        {"PNG of 0 x 24", &oPng, CXIMAGE_FORMAT_PNG, [](auto& d) { SetPngIhdrSize(d, 0, 24); }},
        {"GIF truncated to 6 bytes", &oGif, CXIMAGE_FORMAT_UNKNOWN, Truncate(6)},
        {"GIF truncated in the colour map", &oGif, CXIMAGE_FORMAT_GIF, Truncate(100)},
        {"GIF without its last half", &oGif, CXIMAGE_FORMAT_GIF, [](auto& d) { d.resize(d.size() / 2); }},
        {"GIF screen of 65535 x 65535", &oGif, CXIMAGE_FORMAT_GIF, [](auto& d) { d[6] = d[7] = d[8] = d[9] = 0xFF; }},
        {"GIF screen of 0 x 0", &oGif, CXIMAGE_FORMAT_GIF, [](auto& d) { d[6] = d[7] = d[8] = d[9] = 0; }},
        {"JPEG truncated to 3 bytes", &oJpeg, CXIMAGE_FORMAT_UNKNOWN, Truncate(3)},
        {"JPEG truncated to 200 bytes", &oJpeg, CXIMAGE_FORMAT_JPG, Truncate(200)},
        {"JPEG without its last 30 bytes", &oJpeg, CXIMAGE_FORMAT_JPG, DropLast(30)},
        {"JPEG of 65500 x 65500", &oJpeg, CXIMAGE_FORMAT_JPG,
         [](auto& d) { size_t i = FindJpegSof(d); ASSERT_NE(i, 0u); d[i + 5] = d[i + 7] = 0xFF; d[i + 6] = d[i + 8] = 0xDC; }},
        {"BMP truncated in its header", &oBmp, CXIMAGE_FORMAT_UNKNOWN, Truncate(30)},
        {"BMP without its last row", &oBmp, CXIMAGE_FORMAT_BMP, DropLast(120)},
        {"BMP pixel offset past the end", &oBmp, CXIMAGE_FORMAT_BMP, [](auto& d) { d[10] = d[11] = d[12] = 0xFF; }},
        {"BMP of 0x40000000 columns", &oBmp, CXIMAGE_FORMAT_BMP, [](auto& d) { d[18] = d[19] = d[20] = 0; d[21] = 0x40; }},
        {"BMP of 8 bits", &oBmp, CXIMAGE_FORMAT_BMP, [](auto& d) { d[28] = 8; }},
        {"PNG data declared as JPEG", &oPng, CXIMAGE_FORMAT_JPG, [](auto&) {}},
        {"text", &oPng, CXIMAGE_FORMAT_UNKNOWN, [](auto& d) { d.assign({'h', 'e', 'l', 'l', 'o'}); }},
    };
    // At 7 x 5 the earlier picture cannot be mistaken for one of the damaged 40 x 24 files, so
    // width and height tell which one the object holds.
    const auto oPrevious = EncodeWith(Quadrants(7, 5), 7, 5, CXIMAGE_FORMAT_PNG);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        auto oData = *c.pData;
        c.fDamage(oData);
        CxImage oImage(oPrevious.data(), uint32_t(oPrevious.size()), CXIMAGE_FORMAT_PNG);
        ASSERT_TRUE(oImage.IsValid());
        // Decoding into an object that already has a picture must build the new one aside, and
        // replace the old one only on success.
        EXPECT_FALSE(oImage.Decode(oData.data(), uint32_t(oData.size()), c.uType));
        EXPECT_EQ(oImage.GetWidth(), 7u);
        EXPECT_EQ(oImage.GetHeight(), 5u);
        EXPECT_STRNE(oImage.GetLastError(), "");
    }
    CxImage oEmpty;
    // A null pointer is refused even though the length given is 10.
    EXPECT_FALSE(oEmpty.Decode(nullptr, 10, CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_FALSE(oEmpty.IsValid());
    uint8_t* p = nullptr;
    int32_t n = 0;
    // With no picture to encode, the call fails and p stays null, so the caller has nothing to
    // free.
    EXPECT_FALSE(oEmpty.Encode(p, n, CXIMAGE_FORMAT_PNG));
    EXPECT_EQ(p, nullptr);
}

TEST(CxImageTest, DrawStretchesIntoTheBufferAndClipsAtItsEdges)
{
    const auto oPixels = Quadrants(4, 4);
    CxImage oImage;
    ASSERT_TRUE(oImage.CreateFromArray(oPixels.data(), 4, 4, 32, 16, false));
    struct Case {
        const char* sWhat;
        long x, y, cx, cy;
    };
    // For the huge rectangle every visible pixel comes from the source's first one: column 19
    // gives (19 + 100000) * 4 / 1000000 = 0. With a million rows and columns asked for, the
    // drawing has to be limited to the 20 x 16 buffer.
    const Case aCases[] = {
        {"inside, doubled", 2, 3, 8, 8},
        {"reaching past the right and bottom edges", 14, 10, 8, 8},
        {"starting left of and above the buffer", -5, -3, 8, 8},
        {"far outside", 1000, 1000, 8, 8},
        {"huge rectangle", -100000, -100000, 1000000, 1000000},
        {"own size", 1, 1, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        TestScreen oScreen(20, 16, 0x11);
        // The result is 1 even for the rectangle far outside, where nothing is drawn; being
        // clipped away is no failure.
        EXPECT_EQ(oImage.Draw(&oScreen.oBuffer, c.x, c.y, c.cx, c.cy), 1);
        // A width or height of 0 stands for the picture's own, here 4.
        const long cx = c.cx > 0 ? c.cx : 4, cy = c.cy > 0 ? c.cy : 4;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint8_t* d = oScreen.Pixel(x, y);
                const bool bInside = x >= c.x && x < c.x + cx && y >= c.y && y < c.y + cy;
                if (!bInside) {
                    ASSERT_EQ(d[0], 0x11) << x << "," << y;
                    continue;
                }
                // Nearest source pixel, rounded down. Doubled at x = 2, column 5 shows source
                // column (5 - 2) * 4 / 8 = 1. Starting at -5, column 0 shows 5 * 4 / 8 = 2:
                // clipping on the left must skip source columns, not begin again at 0.
                const size_t sx = size_t((x - c.x) * 4 / cx), sy = size_t((y - c.y) * 4 / cy);
                // Only the three colour bytes are compared; this test sets no rule for the
                // buffer's fourth byte.
                ASSERT_EQ(0, std::memcmp(d, &oPixels[(sy * 4 + sx) * 4], 3)) << x << "," << y;
            }
    }
}

TEST(CxImageTest, DrawBlendsAlphaAndSkipsTransparentPixels)
{
    // At 2 x 2 each quadrant is a single pixel, and (1, 1) is the half-transparent one.
    const auto oAlpha = Quadrants(2, 2, true); // bottom-right alpha 128
    CxImage oImage;
    ASSERT_TRUE(oImage.CreateFromArray(oAlpha.data(), 2, 2, 32, 8, false));
    ASSERT_TRUE(oImage.AlphaIsValid());
    TestScreen oScreen(2, 2, 0);
    ASSERT_EQ(oImage.Draw(&oScreen.oBuffer, 0, 0, 2, 2), 1);
    EXPECT_EQ(oScreen.Pixel(0, 0)[2], 255);                 // opaque red copied
    // Over black only the picture's share is left: 40 * 128 / 255 = 20 for blue and 200 * 128 /
    // 255 = 100 for red. One step either way allows for different rounding.
    EXPECT_NEAR(oScreen.Pixel(1, 1)[0], 40 * 128 / 255, 1);  // half-transparent over black
    EXPECT_NEAR(oScreen.Pixel(1, 1)[2], 200 * 128 / 255, 1);

    // A fully transparent pixel leaves the buffer as it was.
    std::vector<uint8_t> oClear = {9, 9, 9, 0, 1, 2, 3, 255};
    // Two pixels in one row: the first has colour 9 but alpha 0, the second is opaque. If alpha
    // were ignored, the first would show 9 in place of the 0x77 below.
    CxImage oCursor;
    ASSERT_TRUE(oCursor.CreateFromArray(oClear.data(), 2, 1, 32, 8, false));
    TestScreen oBack(2, 1, 0x77);
    // Without a width and height the picture is drawn at its own size, 2 x 1.
    oCursor.Draw(&oBack.oBuffer, 0, 0);
    EXPECT_EQ(oBack.Pixel(0, 0)[0], 0x77);
    EXPECT_EQ(oBack.Pixel(1, 0)[2], 3);
}

TEST(CxImageTest, DrawRefusesUnusableBuffers)
{
    const auto oPixels = Quadrants(4, 4);
    CxImage oImage;
    ASSERT_TRUE(oImage.CreateFromArray(oPixels.data(), 4, 4, 32, 16, false));
    std::vector<uint8_t> oMemory(64, 0);
    // Width, height, bits per pixel, bytes per line, pixels. The rows are consistent, 8 pixels of
    // 2 bytes in 16, so only the depth is refused.
    ScreenBuffer oSixteen{8, 4, 16, 16, oMemory.data()};
    EXPECT_EQ(oImage.Draw(&oSixteen, 0, 0), 0);
    // Eight 4-byte pixels need 32 bytes a line, but the buffer declares 16; drawing would run from
    // each row into the next.
    ScreenBuffer oShortRows{8, 2, 32, 16, oMemory.data()};
    EXPECT_EQ(oImage.Draw(&oShortRows, 0, 0), 0);
    EXPECT_EQ(oMemory, std::vector<uint8_t>(64, 0));
    CxImage oEmpty;
    // This buffer is usable, 4 pixels of 4 bytes in 16-byte lines, so the refusal is due to the
    // empty image.
    ScreenBuffer oGood{4, 4, 32, 16, oMemory.data()};
    EXPECT_EQ(oEmpty.Draw(&oGood, 0, 0), 0);
}

TEST(CxImageTest, CropAndBottomUpArrays)
{
    const auto oPixels = Quadrants(8, 6);
    CxImage oImage;
    ASSERT_TRUE(oImage.CreateFromArray(oPixels.data(), 8, 6, 32, 32, true)); // rows taken bottom-up
    // With rows taken from the bottom up, the last source row, number 5 at 5 * 32 bytes, becomes
    // the first row of the picture.
    EXPECT_EQ(0, std::memcmp(oImage.GetBits(), &oPixels[5 * 32], 32));
    // Left, top, right and bottom are limited to the 8 x 6 picture: (-3, 2, 5, 100) becomes (0, 2,
    // 5, 6), which is 5 x 4.
    ASSERT_TRUE(oImage.Crop(-3, 2, 5, 100));
    EXPECT_EQ(oImage.GetWidth(), 5u);
    EXPECT_EQ(oImage.GetHeight(), 4u);
    // Equal left and right leave no columns. The crop fails and the picture from the crop before
    // is kept.
    EXPECT_FALSE(oImage.Crop(4, 0, 4, 3));
    EXPECT_EQ(oImage.GetWidth(), 5u);
}

TEST(CxImageTest, JpegFromPaddedRowsEqualsTheLoadedImagesAndBadRowsFail)
{
    // Rows 8 bytes longer than the pixels, with junk in the padding and in the fourth byte of
    // each pixel: neither may reach the picture.
    const uint32_t w = 24, h = 18, uStride = w * 4 + 8;
    const auto oPixels = Quadrants(w, h);
    std::vector<uint8_t> oRows(size_t(uStride) * h, 0xA5);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            std::memcpy(&oRows[size_t(y) * uStride + x * 4], &oPixels[(size_t(y) * w + x) * 4], 3);
            // Varies from 0 to 253 across a row, so a fourth byte that got into the encoding would
            // change the result.
            oRows[size_t(y) * uStride + x * 4 + 3] = uint8_t(x * 11);
        }
    CxImage oEncoder;
    // The same quality as in EncodeWith, without which the two files could not be equal.
    oEncoder.SetJpegQuality(95);
    uint8_t* p = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(oEncoder.EncodeJpegFromArray(oRows.data(), w, h, uStride, p, n)) << oEncoder.GetLastError();
    const std::vector<uint8_t> oFromRows(p, p + n);
    std::free(p);
    // The rows are 104 bytes apart here and 96 there, yet the files must match in every byte.
    EXPECT_EQ(oFromRows, EncodeWith(oPixels, w, h, CXIMAGE_FORMAT_JPG));
    EXPECT_FALSE(oEncoder.IsValid()) << "the encoder's own image stays empty";

    struct BadCase {
        const char* sWhat;
        const uint8_t* pArray;
        uint32_t uWidth, uHeight, uStride;
    };
    // Each row spoils one thing and keeps the rest usable; a stride of w * 4 - 1 is 95 bytes for
    // pixels that need 96.
    const BadCase aBad[] = {
        {"no pixels", nullptr, w, h, uStride},
        {"rows shorter than the pixels", oRows.data(), w, h, w * 4 - 1},
        {"no width", oRows.data(), 0, h, uStride},
        {"no height", oRows.data(), w, 0, uStride},
        {"wider than any image", oRows.data(), CxImage::MAX_SIDE + 1, 1, (CxImage::MAX_SIDE + 1) * 4},
    };
    for (const BadCase& c : aBad) {
        // Both outputs start with junk, so null and 0 afterwards prove that a failing call resets
        // them. The pointer is never valid and must not be freed.
        p = reinterpret_cast<uint8_t*>(1);
        n = 7;
        EXPECT_FALSE(oEncoder.EncodeJpegFromArray(c.pArray, c.uWidth, c.uHeight, c.uStride, p, n)) << c.sWhat;
        EXPECT_EQ(p, nullptr) << c.sWhat;
        EXPECT_EQ(n, 0) << c.sWhat;
    }
}

TEST(CxImageTest, PngFromPaddedRowsDecodesExactlyAndOpaqueAndBadRowsFail)
{
    // Junk in the row padding and in each pixel's fourth byte (0 for half of them, which as
    // alpha would make the picture transparent): the PNG holds the colours alone.
    const uint32_t w = 37, h = 21, uStride = w * 4 + 12;
    const auto oPixels = Quadrants(w, h);
    std::vector<uint8_t> oRows(size_t(uStride) * h, 0xA5);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            std::memcpy(&oRows[size_t(y) * uStride + x * 4], &oPixels[(size_t(y) * w + x) * 4], 3);
            // Odd columns get 0, the others a value that changes with the row, at most 140. Read
            // as alpha, this would make AlphaIsValid true and change the fourth bytes compared
            // below.
            oRows[size_t(y) * uStride + x * 4 + 3] = x % 2 ? 0 : uint8_t(y * 7);
        }
    CxImage oEncoder;
    uint8_t* p = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(oEncoder.EncodePngFromArray(oRows.data(), w, h, uStride, p, n)) << oEncoder.GetLastError();
    CxImage oDecoded;
    ASSERT_TRUE(oDecoded.Decode(p, uint32_t(n), CXIMAGE_FORMAT_UNKNOWN));
    // The encoded bytes are released only after Decode has read them.
    std::free(p);
    EXPECT_EQ(oDecoded.GetType(), uint32_t(CXIMAGE_FORMAT_PNG));
    EXPECT_FALSE(oDecoded.AlphaIsValid());
    ASSERT_EQ(oDecoded.GetWidth(), w);
    ASSERT_EQ(oDecoded.GetHeight(), h);
    // oPixels has 255 in each fourth byte, so the comparison covers opacity as well as colour. The
    // size checks before it are ASSERTs because this reads 37 * 21 * 4 = 3,108 bytes from the
    // decoded picture.
    EXPECT_TRUE(std::equal(oPixels.begin(), oPixels.end(), oDecoded.GetBits()));

    struct BadCase {
        const char* sWhat;
        const uint8_t* pArray;
        uint32_t uWidth, uHeight, uStride;
    };
    // The last row keeps its stride right, 4 bytes for one pixel, so only the height is out of
    // range.
    const BadCase aBad[] = {
        {"no pixels", nullptr, w, h, uStride},
        {"rows shorter than the pixels", oRows.data(), w, h, w * 4 - 1},
        {"no width", oRows.data(), 0, h, uStride},
        {"no height", oRows.data(), w, 0, uStride},
        {"taller than any image", oRows.data(), 1, CxImage::MAX_SIDE + 1, 4},
    };
    for (const BadCase& c : aBad) {
        // Preset with junk again, because this function must also reset both outputs when it
        // fails.
        p = reinterpret_cast<uint8_t*>(1);
        n = 7;
        EXPECT_FALSE(oEncoder.EncodePngFromArray(c.pArray, c.uWidth, c.uHeight, c.uStride, p, n)) << c.sWhat;
        EXPECT_EQ(p, nullptr) << c.sWhat;
        EXPECT_EQ(n, 0) << c.sWhat;
    }
}
