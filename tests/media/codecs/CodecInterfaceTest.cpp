// Screen-tile codecs: PGF and WebP tiles made here with libpgf's and libwebp's encoders.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <libpgf/PGFimage.h>
#include <libpgf/PGFstream.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "media/codecs/CodecInterface.h"
#include "common/TestScreen.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "support/LogFixture.h"
#include "tools/TileEncoder.h"

namespace {

// Members stand in the byte order a pixel has in memory, blue first, so the makers and
// ExpectQuadrants can copy or compare them with p[0], p[1] and p[2] without reordering.
struct Bgr {
    uint8_t b, g, r;
};

// Four quadrants of known colours, so a swapped channel order shows at once.
Bgr QuadrantColour(int x, int y, int w, int h)
{
    // As blue, green, red these are pure red, pure green, pure blue and a mix of three different
    // bytes. Swapping blue and red turns the first entry from 0, 0, 255 into 255, 0, 0, and the
    // mix gives away every other wrong order as well.
    static const Bgr aColours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 120, 200}};
    // The lower half adds 2 and the right half adds 1. In a 32 x 24 picture, pixel (20, 5) gets
    // index 0 + 1, green, and (20, 12) gets 2 + 1, the mix, because row 12 already belongs to the
    // lower half.
    return aColours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
}

// A 24-bit bottom-to-top-agnostic BGR bitmap, as a screen grab hands it to libpgf.
std::vector<uint8_t> MakePGF(int w, int h)
{
    // Rows are packed without padding, so 32 pixels take 96 bytes. ImportBitmap must be given this
    // same pitch, or each row would be read from the wrong place.
    const int iPitch = w * 3;
    std::vector<uint8_t> oPixels(size_t(iPitch) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Bgr c = QuadrantColour(x, y, w, h);
            uint8_t* p = &oPixels[size_t(y) * iPitch + x * 3];
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    CPGFImage oImage;
    PGFHeader oHeader;
    oHeader.width = w;
    oHeader.height = h;
    oHeader.bpp = 24;
    oHeader.channels = 3;
    oHeader.mode = ImageModeRGBColor;
    oHeader.quality = 0; // lossless, so colours come back exactly
    // Zero leaves the number of wavelet levels to libpgf, which derives it from the picture's
    // size.
    oHeader.nLevels = 0;
    // The header has to be set before the import, because libpgf prepares its channels from the
    // size and mode given here.
    oImage.SetHeader(oHeader);
    oImage.ImportBitmap(iPitch, oPixels.data(), 24);
    // The stream gets more room than the raw pixels need: a 32 x 24 picture has 2,304 bytes of
    // colour and the stream 7,168.
    CPGFMemoryStream oStream(size_t(w) * h * 4 + 4096);
    UINT32 uWritten = 0;
    oImage.Write(&oStream, &uWritten);
    const uint8_t* p = oStream.GetBuffer();
    // GetEOS marks the end of what was written, which is less than the buffer's capacity. The
    // bytes are copied because the buffer belongs to oStream and goes with it on return.
    return std::vector<uint8_t>(p, p + oStream.GetEOS());
}

// Lossless output lets ExpectQuadrants compare byte for byte; the lossy kind, at quality 90, can
// only be compared within a tolerance. The fourth byte is 255 throughout, so the picture is
// opaque.
std::vector<uint8_t> MakeWebP(int w, int h, bool bLossless)
{
    std::vector<uint8_t> oPixels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Bgr c = QuadrantColour(x, y, w, h);
            uint8_t* p = &oPixels[(size_t(y) * w + x) * 4];
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
        }
    uint8_t* pOut = nullptr;
    // libwebp allocates pOut and WebPFree must release it, after the copy. If encoding fails, the
    // size is 0 and pOut stays null, so the result is an empty vector.
    size_t uSize = bLossless ? WebPEncodeLosslessBGRA(oPixels.data(), w, h, w * 4, &pOut)
                             : WebPEncodeBGRA(oPixels.data(), w, h, w * 4, 90, &pOut);
    std::vector<uint8_t> oData(pOut, pOut + uSize);
    WebPFree(pOut);
    return oData;
}

// An item that points at test-owned bytes (not owned by the item).
void PointItem(ScreenUpdateItem& oItem, int iType, int x, int y, int w, int h, std::vector<uint8_t>& oData)
{
    oItem.m_iType = iType;
    // The cast keeps the low 16 bits, which lets a test pass either reading of a coordinate:
    // 0x8000 is stored as -32768, and -1 reads as 65535 when taken as unsigned.
    oItem.m_hX = int16_t(x);
    oItem.m_hY = int16_t(y);
    oItem.m_hWidth = uint16_t(w);
    oItem.m_hHeight = uint16_t(h);
    // The item holds a bare pointer into oData. The vector must outlive the item's use and must
    // not be resized meanwhile; changing bytes in place is fine and shows through the item.
    oItem.m_sData = oData.data();
    oItem.m_lLength = int32_t(oData.size());
    oItem.m_bOwnData = false;
}

// Lets one table of cases drive both decoders. A type other than PGF_IMAGE goes to the WebP
// decoder.
bool DecodeTile(int iType, ScreenUpdateItem& oItem, ScreenBuffer& oBuffer)
{
    return iType == ScreenUpdateItem::PGF_IMAGE ? CodecInterface::PGFDecoding(&oItem, &oBuffer)
                                                : CodecInterface::WebPDecoding(&oItem, &oBuffer);
}

// w and h must be the size the picture was made with, since they decide where the quadrants meet.
// uAlpha differs by codec: 0 after a PGF tile, 255 after an opaque WebP tile.
void ExpectQuadrants(const TestScreen& oScreen, int x0, int y0, int w, int h, uint8_t uAlpha)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Bgr c = QuadrantColour(x, y, w, h);
            const uint8_t* p = oScreen.Pixel(x0 + x, y0 + y);
            // The first wrong byte ends this helper, so a bad picture gives one message and not
            // thousands. An ASSERT here returns from the helper only; the calling test goes on.
            ASSERT_EQ(p[0], c.b) << x << "," << y;
            ASSERT_EQ(p[1], c.g) << x << "," << y;
            ASSERT_EQ(p[2], c.r) << x << "," << y;
            ASSERT_EQ(p[3], uAlpha) << x << "," << y;
        }
}

} // namespace

TEST(CodecInterfaceTest, PGFTileKeepsBlueGreenRedOrderAndClearsFourthByte)
{
    auto oData = MakePGF(32, 24);
    TestScreen oScreen(64, 48);
    ScreenUpdateItem oItem;
    PointItem(oItem, ScreenUpdateItem::PGF_IMAGE, 10, 7, 32, 24, oData);
    ASSERT_TRUE(CodecInterface::PGFDecoding(&oItem, &oScreen.oBuffer));
    // The screen starts out filled with 0x5A, so a fourth byte of 0 must have been written by the
    // decoder.
    ExpectQuadrants(oScreen, 10, 7, 32, 24, 0);
    // Outside the tile nothing changed.
    EXPECT_EQ(oScreen.Pixel(9, 7)[0], 0x5A);
    // The tile covers columns 10 to 41 and rows 7 to 30. This pixel is the first one right of its
    // last row, and its fourth byte shows that the clearing stops at the tile's edge.
    EXPECT_EQ(oScreen.Pixel(42, 30)[3], 0x5A);
}

// A tile of noise compresses to more than the 10,240 bytes a PGF stream of the codec once
// started with: it is read in place, whole, and decodes exactly (lossless).
TEST(CodecInterfaceTest, PGFTileOfNoiseDecodesExactly)
{
    std::vector<uint8_t> oNoise(64 * 64 * 4);
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    uint32_t uSeed = 99;
    for (uint8_t& b : oNoise) {
        // Unsigned arithmetic wraps at 32 bits by definition. The first step gives 99 * 1664525 +
        // 1013904223 = 1178692198, whose top byte is 70. The top byte is taken because the low
        // bits of such a generator repeat after short periods.
        uSeed = uSeed * 1664525u + 1013904223u;
        b = uint8_t(uSeed >> 24);
    }
    auto oData = TileEncoder::EncodePgf(oNoise.data(), 64, 64);
    // Guards the point of the test. The tile has 64 * 64 * 3 = 12,288 bytes of colour, and noise
    // hardly shrinks; should the encoder ever get below the limit, the decoding below would no
    // longer cover a long stream.
    ASSERT_GT(oData.size(), 10240u);
    TestScreen oScreen(80, 70);
    ScreenUpdateItem oItem;
    PointItem(oItem, ScreenUpdateItem::PGF_IMAGE, 5, 3, 64, 64, oData);
    ASSERT_TRUE(CodecInterface::PGFDecoding(&oItem, &oScreen.oBuffer));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = oScreen.Pixel(5 + x, 3 + y);
            // The noise is packed 64 pixels to a row and the tile sits at (5, 3), so the two sides
            // need different indexes. The noise in the fourth byte is left out of the comparison,
            // as the decoder puts 0 there.
            const uint8_t* q = &oNoise[(size_t(y) * 64 + x) * 4];
            ASSERT_EQ(p[0], q[0]) << x << "," << y;
            ASSERT_EQ(p[1], q[1]) << x << "," << y;
            ASSERT_EQ(p[2], q[2]) << x << "," << y;
            ASSERT_EQ(p[3], 0) << x << "," << y;
        }
    uint32_t uWidth = 0, uHeight = 0;
    // Width and height start at 0 so that the values checked next can only come from this call,
    // which reads them from the same item that was just decoded.
    ASSERT_TRUE(CodecInterface::PGFPictureSize(&oItem, uWidth, uHeight));
    EXPECT_EQ(uWidth, 64u);
    EXPECT_EQ(uHeight, 64u);
}

TEST(CodecInterfaceTest, WebPTileKeepsDecodedAlpha)
{
    auto oData = MakeWebP(32, 24, true);
    TestScreen oScreen(64, 48);
    ScreenUpdateItem oItem;
    PointItem(oItem, ScreenUpdateItem::WEBP_IMAGE, 5, 3, 32, 24, oData);
    ASSERT_TRUE(CodecInterface::WebPDecoding(&oItem, &oScreen.oBuffer));
    // 255 is the alpha MakeWebP stored. The screen's own filling is 0x5A, so the value has to come
    // out of the picture.
    ExpectQuadrants(oScreen, 5, 3, 32, 24, 255);
}

TEST(CodecInterfaceTest, LossyWebPTileIsCloseToItsColours)
{
    auto oData = MakeWebP(64, 64, false);
    TestScreen oScreen(64, 64);
    ScreenUpdateItem oItem;
    PointItem(oItem, ScreenUpdateItem::WEBP_IMAGE, 0, 0, 64, 64, oData);
    ASSERT_TRUE(CodecInterface::WebPDecoding(&oItem, &oScreen.oBuffer));
    // Centres of the quadrants, away from chroma bleeding at the borders.
    for (auto [x, y] : {std::pair{16, 16}, {48, 16}, {16, 48}, {48, 48}}) {
        // The tile lies at (0, 0), so the same x and y serve for the picture and for the screen.
        Bgr c = QuadrantColour(x, y, 64, 64);
        const uint8_t* p = oScreen.Pixel(x, y);
        // Twelve steps leave room for the loss at quality 90, yet a swapped channel still fails:
        // blue and red differ by 255 in the pure red and blue quadrants and by 160 in the mixed
        // one.
        EXPECT_NEAR(p[0], c.b, 12);
        EXPECT_NEAR(p[1], c.g, 12);
        EXPECT_NEAR(p[2], c.r, 12);
    }
}

// Tiles touching and passing the right and bottom edges, and x, y that are negative as
// signed 16-bit numbers (read unsigned, they lie far outside).
TEST(CodecInterfaceTest, PlacementAtAndPastTheEdges)
{
    struct Case {
        const char* sWhat;
        int x, y;
        bool bDrawn;
    };
    // The buffer is 64 x 48 and the tile 32 x 24. At x = 32 the tile ends at 64 and still fits; at
    // x = 33 it would end at 65, and then the whole tile is left out, not just the column that
    // sticks out.
    const Case aCases[] = {
        {"right edge exactly at the buffer width", 32, 0, true},
        {"bottom edge exactly at the buffer height", 0, 24, true},
        {"one pixel past the right edge", 33, 0, false},
        {"one pixel past the bottom edge", 0, 25, false},
        {"x negative as signed, huge as unsigned", -1, 0, false},
        {"y 0x8000", 0, 0x8000, false},
    };
    for (int iType : {int(ScreenUpdateItem::PGF_IMAGE), int(ScreenUpdateItem::WEBP_IMAGE)}) {
        auto oData = iType == ScreenUpdateItem::PGF_IMAGE ? MakePGF(32, 24) : MakeWebP(32, 24, true);
        for (const Case& c : aCases) {
            SCOPED_TRACE(std::string(c.sWhat) + (iType == ScreenUpdateItem::PGF_IMAGE ? " (PGF)" : " (WebP)"));
            TestScreen oScreen(64, 48);
            const auto oBefore = oScreen.oPixels;
            ScreenUpdateItem oItem;
            PointItem(oItem, iType, c.x, c.y, 32, 24, oData);
            // A misplaced tile counts as handled: the decoder returns true and draws nothing.
            // Damaged data, in the next test, returns false.
            EXPECT_TRUE(DecodeTile(iType, oItem, oScreen.oBuffer));
            if (c.bDrawn)
                ExpectQuadrants(oScreen, c.x, c.y, 32, 24, iType == ScreenUpdateItem::PGF_IMAGE ? 0 : 255);
            else
                EXPECT_EQ(oScreen.oPixels, oBefore);
        }
    }
}

// Every damaged tile fails and leaves the buffer as it was.
TEST(CodecInterfaceTest, DamagedTilesFailAndLeaveTheBufferUntouched)
{
    // fDamage may change the bytes, the item's declared length or its declared size. The bytes are
    // changed in place and never resized, because the item already points at them.
    struct Case {
        const char* sWhat;
        int iType;
        std::function<void(std::vector<uint8_t>&, ScreenUpdateItem&)> fDamage;
    };
    // Only the declared length shrinks here; the loop below then cuts the data to that length. The
    // minimum keeps it within the data that exists.
    auto Truncate = [](size_t n) {
        return [n](std::vector<uint8_t>& d, ScreenUpdateItem& i) { i.m_lLength = int32_t(std::min(n, d.size())); };
    };
    // n must not be larger than the data, or the unsigned subtraction wraps.
    auto TruncateBy = [](size_t n) {
        return [n](std::vector<uint8_t>& d, ScreenUpdateItem& i) { i.m_lLength = int32_t(d.size() - n); };
    };
    // 0xA5 is not zero, so each byte touched really changes. The loop also stops at the end of the
    // data, so count may reach past it.
    auto Xor = [](size_t from, size_t count) {
        return [from, count](std::vector<uint8_t>& d, ScreenUpdateItem&) {
            for (size_t k = from; k < from + count && k < d.size(); ++k) d[k] ^= 0xA5;
        };
    };
    // The picture itself stays 32 x 24; only the item claims another size.
    auto Declare = [](int w, int h) {
        return [w, h](std::vector<uint8_t>&, ScreenUpdateItem& i) {
            i.m_hWidth = uint16_t(w);
            i.m_hHeight = uint16_t(h);
        };
    };
    // The offset is not checked, so it must lie inside the data. The PGF rows rely on the header's
    // layout: the width's top byte at 11, levels at 16, bits per pixel at 18, channels at 19 and
    // mode at 20.
    auto SetByte = [](size_t at, uint8_t v) {
        return [at, v](std::vector<uint8_t>& d, ScreenUpdateItem&) { d[at] = v; };
    };
    const int PGF = ScreenUpdateItem::PGF_IMAGE, WEBP = ScreenUpdateItem::WEBP_IMAGE;
    // The size rows go one pixel both ways in each direction, so the declared tile has to match
    // the picture exactly: for a 32 x 24 picture, 31 and 33 columns fail alike, as do 23 and 25
    // rows.
    const Case aCases[] = {
        {"PGF: length 0", PGF, Truncate(0)},
        {"PGF: truncated to 3 bytes", PGF, Truncate(3)},
        {"PGF: truncated inside the header", PGF, Truncate(14)},
        {"PGF: truncated after the header", PGF, Truncate(40)},
        {"PGF: last 16 bytes missing", PGF, TruncateBy(16)},
        {"PGF: signature XOR-ed", PGF, Xor(0, 3)},
        {"PGF: width field says 0x7FFFFFFF", PGF, SetByte(11, 0x7F)},
        {"PGF: 8 bits per pixel", PGF, SetByte(18, 8)},
        {"PGF: 255 wavelet levels", PGF, SetByte(16, 255)},
        {"PGF: grey-scale mode", PGF, SetByte(20, 1)},
        {"PGF: 4 channels", PGF, SetByte(19, 4)},
        {"PGF: declared tile wider than the image", PGF, Declare(33, 24)},
        {"PGF: declared tile taller than the image", PGF, Declare(32, 25)},
        {"PGF: declared tile narrower than the image", PGF, Declare(31, 24)},
        {"PGF: declared tile shorter than the image", PGF, Declare(32, 23)},
        {"PGF: a 1 x 1 tile", PGF, Declare(1, 1)},
        {"WebP: length 0", WEBP, Truncate(0)},
        {"WebP: truncated to 11 bytes", WEBP, Truncate(11)},
        {"WebP: truncated to 30 bytes", WEBP, Truncate(30)},
        {"WebP: last 10 bytes missing", WEBP, TruncateBy(10)},
        {"WebP: RIFF tag XOR-ed", WEBP, Xor(0, 4)},
        {"WebP: bitstream XOR-ed", WEBP, Xor(20, 64)},
        {"WebP: declared tile narrower than the picture", WEBP, Declare(31, 24)},
        {"WebP: declared tile wider than the picture", WEBP, Declare(33, 24)},
        {"WebP: declared tile taller than the picture", WEBP, Declare(32, 25)},
        {"WebP: declared tile shorter than the picture", WEBP, Declare(32, 23)},
    };
    const auto oPGF = MakePGF(32, 24);
    const auto oWebP = MakeWebP(32, 24, true);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        // Each case damages its own copy, so the two pictures encoded above stay whole for the
        // cases that follow.
        auto oData = c.iType == PGF ? oPGF : oWebP;
        TestScreen oScreen(64, 48);
        const auto oBefore = oScreen.oPixels;
        ScreenUpdateItem oItem;
        PointItem(oItem, c.iType, 0, 0, 32, 24, oData);
        // Damage comes after PointItem, which would otherwise overwrite the changed length or size
        // with the true one.
        c.fDamage(oData, oItem);
        // The item points at a copy sized exactly to its declared length, so a read past
        // the data shows under ASan.
        std::vector<uint8_t> oExact(oData.begin(), oData.begin() + std::max(oItem.m_lLength, 0));
        // A length of 0 leaves no bytes to point at, so that case hands the decoder a null pointer
        // together with the zero length.
        oItem.m_sData = oExact.empty() ? nullptr : oExact.data();
        EXPECT_FALSE(DecodeTile(c.iType, oItem, oScreen.oBuffer));
        // The whole screen is compared, so a decoder that painted rows first and found the missing
        // end later would fail here, for example with the last 10 bytes of the WebP gone.
        EXPECT_EQ(oScreen.oPixels, oBefore);
    }
}

// A picture of the whole screen in a 1 x 1 tile would be decoded whole for one pixel: it is
// refused from its header, the reason in the log, and the screen stays as it was.
TEST(CodecInterfaceTest, PGFPictureLargerThanItsTileIsRefusedWithAReason)
{
    LogFixture oLog("pgf-larger");
    // The log has to be running before the decoder is called, since the reason for the refusal is
    // looked up in it afterwards.
    ASSERT_TRUE(oLog.Start());
    auto oData = MakePGF(64, 48);
    TestScreen oScreen(64, 48);
    const auto oBefore = oScreen.oPixels;
    ScreenUpdateItem oItem;
    // The tile lies well inside the 64 x 48 screen and the picture is just the screen's size, so
    // neither position nor screen size explains a refusal, only the 1 x 1 tile.
    PointItem(oItem, ScreenUpdateItem::PGF_IMAGE, 5, 7, 1, 1, oData);
    EXPECT_FALSE(CodecInterface::PGFDecoding(&oItem, &oScreen.oBuffer));
    EXPECT_EQ(oScreen.oPixels, oBefore);
    // The wording is matched literally, picture size first and tile size second. Changing the
    // decoder's message means changing it here as well.
    EXPECT_NE(oLog.LogText().find("PGF picture of 64 x 48 is larger than its 1 x 1 tile: refused"), std::string::npos)
        << oLog.LogText();
}

TEST(CodecInterfaceTest, DecodersRefuseSixteenBitBuffers)
{
    auto oData = MakeWebP(8, 8, true);
    // Two bytes a pixel make rows of 128 bytes, as declared below. The buffer is consistent and
    // the 8 x 8 tile fits, so the depth alone is left as a reason to refuse.
    std::vector<uint8_t> oPixels(64 * 64 * 2, 0);
    ScreenBuffer oBuffer;
    oBuffer.m_hWidth = 64;
    oBuffer.m_hHeight = 64;
    oBuffer.m_hBitsPerPixel = 16;
    oBuffer.m_hBytesPerLine = 128;
    oBuffer.m_pBits = oPixels.data();
    ScreenUpdateItem oItem;
    PointItem(oItem, ScreenUpdateItem::WEBP_IMAGE, 0, 0, 8, 8, oData);
    EXPECT_FALSE(CodecInterface::WebPDecoding(&oItem, &oBuffer));
    EXPECT_EQ(oPixels, std::vector<uint8_t>(64 * 64 * 2, 0));
}

TEST(CodecInterfaceTest, EncodingClipsTheAreaAndRoundTrips)
{
    struct Case {
        const char* sWhat;
        CodecRect oIn, oOut;
    };
    // Right and bottom are exclusive. Each side is limited to the buffer, but right never ends up
    // below left, nor bottom below top: {70, 0, 80, 10} becomes {70, 0, 70, 10}, an empty area of
    // width 0, and not one that ends at 64.
    const Case aCases[] = {
        {"inside", {4, 6, 20, 30}, {4, 6, 20, 30}},
        {"outside on all sides", {-10, -5, 100, 90}, {0, 0, 64, 48}},
        {"right of the buffer", {70, 0, 80, 10}, {70, 0, 70, 10}},
        {"below the buffer", {0, 50, 10, 60}, {0, 50, 10, 50}},
        {"inverted", {20, 20, 10, 10}, {20, 20, 20, 20}},
    };
    TestScreen oSource(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &oSource.oPixels[(size_t(y) * 64 + x) * 4];
            // Within 64 x 48 none of these products passes 255 (at most 252, 235 and 110), so
            // neighbouring pixels differ and a shift by one row or column shows. The fourth byte
            // is 7 to prove that the 255 found after decoding is not the source's.
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y), p[3] = 7;
        }
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        // WebPEncoding writes the clipped area back through its pointer, so it gets a copy and the
        // table stays as it is.
        CodecRect oArea = c.oIn;
        std::unique_ptr<ScreenUpdateItem> pItem(CodecInterface::WebPEncoding(&oArea, &oSource.oBuffer, 75, 5, 1, true));
        ASSERT_TRUE(pItem);
        EXPECT_EQ(oArea.left, c.oOut.left);
        EXPECT_EQ(oArea.top, c.oOut.top);
        EXPECT_EQ(oArea.right, c.oOut.right);
        EXPECT_EQ(oArea.bottom, c.oOut.bottom);
        EXPECT_EQ(pItem->m_iType, ScreenUpdateItem::WEBP_IMAGE);
        EXPECT_FALSE(pItem->m_bDeleteData);
        EXPECT_EQ(pItem->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE);
        EXPECT_EQ(pItem->m_hCacheIndex, 0xFFFF);
        const int w = c.oOut.right - c.oOut.left, h = c.oOut.bottom - c.oOut.top;
        EXPECT_EQ(pItem->m_hWidth, w);
        EXPECT_EQ(pItem->m_hHeight, h);
        // An empty area still yields an item, with length 0 and no data. There is nothing to
        // decode, so the round trip is skipped.
        if (w == 0 || h == 0) {
            EXPECT_EQ(pItem->m_lLength, 0);
            EXPECT_EQ(pItem->m_sData, nullptr);
            continue;
        }
        // Lossless: decoding it back gives the source pixels with the fourth byte 255.
        TestScreen oDest(64, 48, 0);
        // Both screens are read at the same coordinates below, so this also proves that the item
        // carries the clipped left and top as its position.
        ASSERT_TRUE(CodecInterface::WebPDecoding(pItem.get(), &oDest.oBuffer));
        for (int y = c.oOut.top; y < c.oOut.bottom; ++y)
            for (int x = c.oOut.left; x < c.oOut.right; ++x) {
                const uint8_t* s = oSource.Pixel(x, y);
                const uint8_t* d = oDest.Pixel(x, y);
                ASSERT_EQ(d[0], s[0]);
                ASSERT_EQ(d[1], s[1]);
                ASSERT_EQ(d[2], s[2]);
                ASSERT_EQ(d[3], 255);
            }
    }
}

// The kind and the connection flag pick the quality: the output equals libwebp's own
// encoding at the expected settings, byte for byte.
TEST(CodecInterfaceTest, KindAndConnectionChooseTheQuality)
{
    TestScreen oSource(48, 40);
    // Varied bytes make the encoded result depend on the quality; a flat picture might come out
    // alike at two settings and hide a wrong choice.
    for (size_t i = 0; i < oSource.oPixels.size(); ++i) oSource.oPixels[i] = uint8_t((i * 37) ^ (i >> 5));
    struct Case {
        int iKind;
        bool bHigh;
        float fQuality;
        bool bLossless;
    };
    // Values unlike the 75 and 60 put back at the end show that the encoder reads these globals
    // when it is called.
    g_iHighImageQuality = 80;
    g_iLowImageQuality = 68;
    // Kind 3 has fixed qualities, 25 and 20; kind 4 takes the two globals set above; kind 5 is
    // lossless at 75 whatever the flag; the other kinds tried, 0 and 9, are lossy at 75.
    const Case aCases[] = {{3, true, 25, false},  {3, false, 20, false}, {4, true, 80, false},
                           {4, false, 68, false}, {5, true, 75, true},   {5, false, 75, true},
                           {0, true, 75, false},  {9, false, 75, false}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.iKind << " high " << c.bHigh);
        CodecRect oArea{0, 0, 48, 40};
        // The quality passed in, 33, appears in no expected row: for these kinds the encoder must
        // pick its own.
        std::unique_ptr<ScreenUpdateItem> pItem(CodecInterface::WebPEncoding(&oArea, &oSource.oBuffer, 33, c.iKind, 0, c.bHigh));
        ASSERT_GT(pItem->m_lLength, 0);

        WebPConfig oConfig;
        // The preset fills in every field of the configuration, so method, quality and lossless
        // have to be set after it.
        WebPConfigPreset(&oConfig, WEBP_PRESET_DEFAULT, 75);
        oConfig.method = 0;
        oConfig.quality = c.fQuality;
        oConfig.lossless = c.bLossless;
        WebPPicture oPicture;
        WebPPictureInit(&oPicture);
        // Must be set before WebPPictureAlloc, which uses it to decide between ARGB pixels and YUV
        // planes.
        oPicture.use_argb = 1;
        oPicture.width = 48;
        oPicture.height = 40;
        WebPPictureAlloc(&oPicture);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                const uint8_t* p = oSource.Pixel(x, y);
                // One 32-bit word a pixel, alpha on top and blue at the bottom. Alpha is forced to
                // 255 whatever the source's fourth byte holds, and argb_stride counts pixels, not
                // bytes.
                oPicture.argb[y * oPicture.argb_stride + x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            }
        WebPMemoryWriter oWriter;
        WebPMemoryWriterInit(&oWriter);
        oPicture.writer = WebPMemoryWrite;
        oPicture.custom_ptr = &oWriter;
        ASSERT_TRUE(WebPEncode(&oConfig, &oPicture));
        // Copied before the writer is cleared, which frees its memory.
        std::vector<uint8_t> oExpected(oWriter.mem, oWriter.mem + oWriter.size);
        WebPMemoryWriterClear(&oWriter);
        WebPPictureFree(&oPicture);
        EXPECT_EQ(std::vector<uint8_t>(pItem->m_sData, pItem->m_sData + pItem->m_lLength), oExpected);

        WebPBitstreamFeatures oFeatures;
        ASSERT_EQ(WebPGetFeatures(pItem->m_sData, pItem->m_lLength, &oFeatures), VP8_STATUS_OK);
        // libwebp reports 1 for lossy and 2 for lossless streams.
        EXPECT_EQ(oFeatures.format, c.bLossless ? 2 : 1);
    }
    // The settings are shared by the whole process, so later tests would otherwise encode with 80
    // and 68.
    g_iHighImageQuality = 75;
    g_iLowImageQuality = 60;
}

TEST(CodecInterfaceTest, SixteenBitSourcesExpandToTheTopBitsOfEachByte)
{
    // Two rows of four 2-byte pixels. Only the first row is filled and encoded.
    std::vector<uint8_t> oPixels(4 * 2 * 2, 0);
    // Five bits a channel with red on top: white, blue, green and red, each at full strength.
    const uint16_t aWords[4] = {0x7FFF, 0x001F, 0x03E0, 0x7C00};
    for (int i = 0; i < 4; ++i) {
        // Low byte first: 0x7C00 is stored as 0x00, 0x7C.
        oPixels[i * 2] = uint8_t(aWords[i]);
        oPixels[i * 2 + 1] = uint8_t(aWords[i] >> 8);
    }
    ScreenBuffer oSource;
    oSource.m_hWidth = 4;
    oSource.m_hHeight = 2;
    oSource.m_hBitsPerPixel = 16;
    oSource.m_hBytesPerLine = 8;
    oSource.m_pBits = oPixels.data();
    CodecRect oArea{0, 0, 4, 1};
    std::unique_ptr<ScreenUpdateItem> pItem(CodecInterface::WebPEncoding(&oArea, &oSource, 75, 5, 1, false));
    TestScreen oDest(4, 1, 0);
    ASSERT_TRUE(CodecInterface::WebPDecoding(pItem.get(), &oDest.oBuffer));
    // A full channel of 31 is shifted up by three bits, 31 * 8 = 248 = 0xF8, and the low bits stay
    // 0; they are not filled up to 0xFF. Kind 5 is lossless, so the values can be compared
    // exactly.
    const uint8_t aExpected[4][4] = {{0xF8, 0xF8, 0xF8, 0xFF}, {0xF8, 0, 0, 0xFF}, {0, 0xF8, 0, 0xFF}, {0, 0, 0xF8, 0xFF}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0, std::memcmp(oDest.Pixel(i, 0), aExpected[i], 4)) << "word " << i;
}
