/*
 * Checks which screen sizes ScreenItemPainter allows and what its Paint does to a 32-bit image for
 * moves, compressed tiles and malformed items. Each painting test lends a local byte vector to a
 * ScreenUpdateItem, paints it into an Image and compares the pixels with a second, untouched
 * Image. Because the starting pixels encode their own coordinates, a pixel copied from the wrong
 * place is as visible as one overwritten. The result code is checked as well as the pixels, since
 * a move that was carried out and an ignored item both return NOTHING.
 */
#include "media/codecs/ScreenItemPainter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/ScreenUpdateItem.h"
#include "tools/TileEncoder.h"

namespace {

// A 32-bit image whose every pixel says where it is (x in blue, y in green).
struct Image {
    int iWidth, iHeight;
    std::vector<uint8_t> v;
    // Describes v to the painter and points into its storage, so v must not be resized once the
    // constructor has run.
    ScreenBuffer uBuffer;
    Image(int w, int h) : iWidth(w), iHeight(h), v(size_t(w) * h * 4) {
        // The pixel at (3, 5) becomes 0xFF000503. Coordinates up to 255 stay within their own
        // byte, which covers the images used here, at most 40 x 36.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Set(x, y, uint32_t(x) | uint32_t(y) << 8 | 0xFF000000u);
        uBuffer.m_hWidth = uint16_t(w);
        uBuffer.m_hHeight = uint16_t(h);
        uBuffer.m_hBitsPerPixel = 32;
        // The row length has 16 bits, so the widest image it can describe is 16383 pixels: 16383 *
        // 4 = 65532, while 16384 * 4 = 65536 would wrap to 0.
        uBuffer.m_hBytesPerLine = uint16_t(w * 4);
        uBuffer.m_pBits = v.data();
    }
    uint32_t At(int x, int y) const {
        uint32_t u;
        // memcpy reads the four bytes without alignment or aliasing trouble. There is no bounds
        // check, so callers keep x and y inside the image.
        std::memcpy(&u, &v[(size_t(y) * iWidth + x) * 4], 4);
        return u;
    }
    void Set(int x, int y, uint32_t u) { std::memcpy(&v[(size_t(y) * iWidth + x) * 4], &u, 4); }
};

// An item that borrows its data.
void Borrow(ScreenUpdateItem& u, std::vector<uint8_t>& vData) {
    // data() of an empty vector need not be null, so the item without data is given a null pointer
    // explicitly.
    u.m_sData = vData.empty() ? nullptr : vData.data();
    u.m_lLength = int32_t(vData.size());
    // The vector keeps ownership and must outlive the item's use.
    u.m_bOwnData = false;
}

// Builds the eight bytes of a move: for x and then y, a 16-bit sign flag and a 16-bit magnitude,
// high byte first. Move(-4, 0) gives 0, 1, 0, 4, 0, 0, 0, 0. The offset runs from source to
// destination, and the item's rectangle is the destination.
std::vector<uint8_t> Move(int dx, int dy) {
    auto Put = [](std::vector<uint8_t>& v, int i) {
        v.push_back(uint8_t(i >> 8));
        v.push_back(uint8_t(i));
    };
    std::vector<uint8_t> v;
    Put(v, dx < 0);
    Put(v, dx < 0 ? -dx : dx);
    Put(v, dy < 0);
    Put(v, dy < 0 ? -dy : dy);
    return v;
}

TEST(ScreenItemPainterTest, SetUpSizesKeepToTheSidesTheRowLengthAndThePixelCap) {
    struct Row {
        int64_t w, h;
        bool bAllowed;
        const char* sWhy;
    };
    // The cap is 8192 * 4096 = 33,554,432 pixels. 7680 x 4320 has 33,177,600 and passes, while one
    // more row at width 8192 does not. The rows of width 16384 and height 16385 are far below the
    // cap, so they test the side limits alone.
    const Row aRows[] = {
        {1, 1, true, "the smallest screen"},
        {1920, 1080, true, "a common screen"},
        {7680, 4320, true, "one 8K monitor is the pixel cap's reason"},
        {0, 1080, false, "no width"},
        {1920, 0, false, "no height"},
        {-5, 10, false, "a negative side"},
        {16383, 2048, true, "the widest row the descriptor holds"},
        {16384, 16, false, "a row of 65,536 bytes does not fit the descriptor"},
        {20000, 10, false, "wider than any set-up"},
        {16, 16385, false, "taller than any set-up"},
        {8192, 4097, false, "above the pixel cap"},
        {8192, 4096, true, "exactly the pixel cap"},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(ScreenItemPainter::IsSetupSizeAllowed(r.w, r.h), r.bAllowed) << r.sWhy;
}

TEST(ScreenItemPainterTest, CopyRectMovesOverlappingAreasIntactInEveryDirection) {
    struct Row {
        int dx, dy;
    };
    // Each shift is smaller than the 12 x 10 rectangle, so source and destination overlap. For (0,
    // 3), rows 6 to 15 are filled from rows 3 to 12. Copying from the top down would overwrite row
    // 6 before row 9 had read it, and an upward move has the opposite hazard.
    for (const Row& r : {Row{0, 3}, Row{0, -3}, Row{4, 0}, Row{-4, 0}, Row{2, 2}, Row{-2, -1}}) {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy);
        Image a(32, 24), uBefore(32, 24);
        ScreenUpdateItem u;
        u.m_iType = ScreenUpdateItem::COPY_RECT;
        u.m_hX = 8;
        u.m_hY = 6;
        u.m_hWidth = 12;
        u.m_hHeight = 10;
        std::vector<uint8_t> vMove = Move(r.dx, r.dy);
        Borrow(u, vMove);
        // A move that was carried out still returns NOTHING, so the pixels below are the real
        // check.
        EXPECT_EQ(ScreenItemPainter::Paint(u, a.uBuffer), ScreenItemPainter::Result::NOTHING);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool bInside = x >= 8 && x < 20 && y >= 6 && y < 16;
                // With the move (2, 2), the pixel at (10, 8) must hold what stood at (8, 6), which
                // is 0xFF000608. Outside the rectangle nothing may change, including the part of
                // the source left uncovered.
                const uint32_t uWant = bInside ? uBefore.At(x - r.dx, y - r.dy) : uBefore.At(x, y);
                ASSERT_EQ(a.At(x, y), uWant) << x << "," << y;
            }
    }
}

TEST(ScreenItemPainterTest, MalformedMovesAndTilesLeaveTheImageAsItWas) {
    struct Row {
        const char* sWhat;
        int iType;
        int16_t x, y;
        uint16_t w, h;
        std::vector<uint8_t> vData;
        ScreenItemPainter::Result eResult;
    };
    // Bad moves, missing data and a cursor give NOTHING, while tile data that cannot be decoded
    // gives FAILED. The move by (4, 0) to x = 0 would read from x = -4, and the destination at x =
    // 30 would end at 38 on an image 32 wide.
    const Row aRows[] = {
        {"a move of 7 bytes", ScreenUpdateItem::COPY_RECT, 0, 0, 8, 8, {0, 0, 0, 1, 0, 0, 0},
         ScreenItemPainter::Result::NOTHING},
        {"a move whose source lies left of the image", ScreenUpdateItem::COPY_RECT, 0, 0, 8, 8, Move(4, 0),
         ScreenItemPainter::Result::NOTHING},
        {"a move whose destination runs past the right edge", ScreenUpdateItem::COPY_RECT, 30, 0, 8, 8, Move(-1, 0),
         ScreenItemPainter::Result::NOTHING},
        {"a move with an empty destination", ScreenUpdateItem::COPY_RECT, 0, 0, 0, 8, Move(0, 1),
         ScreenItemPainter::Result::NOTHING},
        {"a move from far below the image", ScreenUpdateItem::COPY_RECT, 0, 0, 8, 8, Move(0, -30000),
         ScreenItemPainter::Result::NOTHING},
        {"PNG bytes that are not a PNG", ScreenUpdateItem::PNG_IMAGE, 0, 0, 8, 8, {0x89, 'P', 'N', 'G', 1, 2, 3},
         ScreenItemPainter::Result::FAILED},
        {"a JPEG tile of one byte", ScreenUpdateItem::JPEG_IMAGE, 0, 0, 8, 8, {0xFF},
         ScreenItemPainter::Result::FAILED},
        {"a WebP tile of noise", ScreenUpdateItem::WEBP_IMAGE, 0, 0, 8, 8, {'R', 'I', 'F', 'F', 9, 9, 9, 9},
         ScreenItemPainter::Result::FAILED},
        {"a PGF tile of noise", ScreenUpdateItem::PGF_IMAGE, 0, 0, 8, 8, {'P', 'G', 'F', 1, 2},
         ScreenItemPainter::Result::FAILED},
        {"a tile without data", ScreenUpdateItem::GIF_IMAGE, 0, 0, 8, 8, {}, ScreenItemPainter::Result::NOTHING},
        {"a cursor is not drawn here", ScreenUpdateItem::CURSOR_SHAPE, 0, 0, 8, 8, {1, 2, 3},
         ScreenItemPainter::Result::NOTHING},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        Image a(32, 24), uBefore(32, 24);
        ScreenUpdateItem u;
        u.m_iType = r.iType;
        u.m_hX = r.x;
        u.m_hY = r.y;
        u.m_hWidth = r.w;
        u.m_hHeight = r.h;
        // Borrow needs a vector it may point into for writing, and the table row is const.
        std::vector<uint8_t> vData = r.vData;
        Borrow(u, vData);
        EXPECT_EQ(ScreenItemPainter::Paint(u, a.uBuffer), r.eResult);
        EXPECT_EQ(a.v, uBefore.v);
    }
}

TEST(ScreenItemPainterTest, PicturesLargerThanTheirTileOrTheScreenAreRefusedBeforeDecoding) {
    // A small compressed picture can announce far more pixels than its rectangle holds; the
    // header says so before anything is decoded. Pictures of one colour, on a 40 x 36 screen.
    struct Row {
        const char* sWhat;
        int iType;
        int iPictureWidth, iPictureHeight;
        uint16_t hTileWidth, hTileHeight;
    };
    const int GIF = ScreenUpdateItem::GIF_IMAGE, JPEG = ScreenUpdateItem::JPEG_IMAGE, PNG = ScreenUpdateItem::PNG_IMAGE,
              WEBP = ScreenUpdateItem::WEBP_IMAGE;
    // The first seven tiles fit the screen, so their pictures fail against the tile, in two cases
    // by a single pixel. The last two pictures match their tiles exactly and fail against the
    // screen: 48 is wider than 40, and 40 is taller than 36.
    const Row aRows[] = {
        {"GIF of 256 x 256 in a 16 x 16 tile", GIF, 256, 256, 16, 16},
        {"JPEG of 256 x 256 in a 16 x 16 tile", JPEG, 256, 256, 16, 16},
        {"PNG of 256 x 256 in a 16 x 16 tile", PNG, 256, 256, 16, 16},
        {"WebP of 256 x 256 in a 16 x 16 tile", WEBP, 256, 256, 16, 16},
        {"PNG taller than its tile", PNG, 16, 17, 16, 16},
        {"JPEG wider than its tile", JPEG, 17, 16, 16, 16},
        {"WebP taller than its tile", WEBP, 16, 64, 16, 16},
        {"PNG filling a tile larger than the screen", PNG, 48, 16, 48, 16},
        {"GIF filling a tile taller than the screen", GIF, 16, 40, 16, 40},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        std::vector<uint8_t> vPicture(size_t(r.iPictureWidth) * r.iPictureHeight * 4);
        for (size_t i = 0; i < vPicture.size(); i += 4) {
            vPicture[i] = 0x10;
            vPicture[i + 1] = 0xF0;
            vPicture[i + 2] = 0x30;
            vPicture[i + 3] = 0xFF;
        }
        std::vector<uint8_t> vData;
        switch (r.iType) {
        case ScreenUpdateItem::GIF_IMAGE: vData = TileEncoder::EncodeGif(vPicture.data(), r.iPictureWidth, r.iPictureHeight); break;
        case ScreenUpdateItem::JPEG_IMAGE: vData = TileEncoder::EncodeJpeg(vPicture.data(), r.iPictureWidth, r.iPictureHeight); break;
        case ScreenUpdateItem::PNG_IMAGE: vData = TileEncoder::EncodePng(vPicture.data(), r.iPictureWidth, r.iPictureHeight); break;
        default: vData = TileEncoder::EncodeWebP(vPicture.data(), r.iPictureWidth, r.iPictureHeight); break;
        }
        // An encoder that returned nothing would turn the row into an item without data, and the
        // size check would not be reached.
        ASSERT_FALSE(vData.empty());
        Image a(40, 36), uBefore(40, 36);
        ScreenUpdateItem u;
        u.m_iType = r.iType;
        u.m_hWidth = r.hTileWidth;
        u.m_hHeight = r.hTileHeight;
        Borrow(u, vData);
        EXPECT_EQ(ScreenItemPainter::Paint(u, a.uBuffer), ScreenItemPainter::Result::FAILED);
        EXPECT_EQ(a.v, uBefore.v);
    }
}

TEST(ScreenItemPainterTest, EveryTileKindLandsWhereItSaysAndNowhereElse) {
    // A 16 x 16 tile of one colour; lossy kinds are compared with a tolerance.
    const int T = 16;
    // The colour is 0xFFE08020 as a pixel. The background has no red at all, so a tile that was
    // not drawn fails on red even where its blue or green happens to be close.
    std::vector<uint8_t> vTile(size_t(T) * T * 4);
    for (size_t i = 0; i < vTile.size(); i += 4) {
        vTile[i] = 0x20;
        vTile[i + 1] = 0x80;
        vTile[i + 2] = 0xE0;
        vTile[i + 3] = 0xFF;
    }
    struct Row {
        const char* sKind;
        int iType;
        std::vector<uint8_t> vData;
        int iTolerance;
    };
    // PNG and PGF must return the exact colour. GIF gets the widest margin, 48 levels per channel,
    // as its colours come from a palette.
    const Row aRows[] = {
        {"GIF", ScreenUpdateItem::GIF_IMAGE, TileEncoder::EncodeGif(vTile.data(), T, T), 0x30},
        {"JPEG", ScreenUpdateItem::JPEG_IMAGE, TileEncoder::EncodeJpeg(vTile.data(), T, T, 95), 8},
        {"PNG", ScreenUpdateItem::PNG_IMAGE, TileEncoder::EncodePng(vTile.data(), T, T), 0},
        {"WebP", ScreenUpdateItem::WEBP_IMAGE, TileEncoder::EncodeWebP(vTile.data(), T, T, 100), 8},
        {"PGF", ScreenUpdateItem::PGF_IMAGE, TileEncoder::EncodePgf(vTile.data(), T, T), 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sKind);
        ASSERT_FALSE(r.vData.empty());
        Image a(40, 36), uBefore(40, 36);
        ScreenUpdateItem u;
        u.m_iType = r.iType;
        // At (20, 12) the tile covers x 20 to 35 and y 12 to 27. That leaves background on all
        // four sides of the 40 x 36 image, so spilling over any edge is caught.
        u.m_hX = 20;
        u.m_hY = 12;
        u.m_hWidth = T;
        u.m_hHeight = T;
        std::vector<uint8_t> vData = r.vData;
        Borrow(u, vData);
        const ScreenItemPainter::Result e = ScreenItemPainter::Paint(u, a.uBuffer);
        EXPECT_EQ(e, ScreenItemPainter::Result::DRAWN);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint32_t p = a.At(x, y);
                if (x >= 20 && x < 20 + T && y >= 12 && y < 12 + T) {
                    // Blue, green and red are compared separately, lowest byte first. The top byte
                    // is not checked inside the tile.
                    EXPECT_NEAR(int(p & 0xFF), 0x20, r.iTolerance) << x << "," << y;
                    EXPECT_NEAR(int(p >> 8 & 0xFF), 0x80, r.iTolerance) << x << "," << y;
                    EXPECT_NEAR(int(p >> 16 & 0xFF), 0xE0, r.iTolerance) << x << "," << y;
                } else {
                    // Outside the tile the match is exact even for lossy kinds, and the first
                    // stray pixel ends the test.
                    ASSERT_EQ(p, uBefore.At(x, y)) << x << "," << y;
                }
            }
    }
}

}  // namespace
