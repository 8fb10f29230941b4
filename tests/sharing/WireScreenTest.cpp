// The wire-level viewer's screen against deltas built with the sharing codec's writer: tiles
// of known pixels of every kind arrive whole, a delta cut at every offset rebuilds the same
// screen (or is refused whole when its first piece cannot hold the head), the image cache is
// reused and refused as the viewer's is, COPY_RECT keeps overlapping rows, cursor records
// arrive in pieces, malformed deltas leave the screen as it was, and a screen rebuilt from
// tiles of an Xvfb desktop compares equal with it, also after a window moved.

#include "common/WireScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "sharing/wire/SharingWire.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/DesktopCapture.h"
#include "tools/TileEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Piece = RecordAssembler::Piece;

// The shared screen is 96 x 64, which is 6 x 4 of the 16-pixel colour blocks. Expected is fixed to
// this size, so a test that compares against it has to set its WireScreen up with these two
// values.
constexpr int kWidth = 96;
constexpr int kHeight = 64;
// Both the first and the last flag are set, so one delta makes a complete frame and a single call
// can answer FRAME.
constexpr uint8_t kStill = ScreenUpdateDelta::STILL_FIRST | ScreenUpdateDelta::STILL_LAST;
constexpr uint8_t kIncremental = ScreenUpdateDelta::INCREMENTAL_FIRST | ScreenUpdateDelta::INCREMENTAL_LAST;

// A picture of known pixels (blue, green, red, 255), in flat 16 x 16 blocks of a few colours
// so that a palette (GIF) and a block transform with halved colour planes (JPEG) keep them.
Bytes Picture(int w, int h, int iSeed) {
    // The bytes are in blue, green, red order, so the first entry is red and the third is blue.
    static const uint8_t kColours[6][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {40, 90, 160}, {0, 0, 0}};
    Bytes v(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Neighbouring blocks differ: one step right adds 1 to the index, one step down adds
            // 3. At x = 20, y = 40 with seed 1 the index is (1 + 2 * 3 + 1) % 6 = 2, which is
            // blue. A 16 x 16 picture is a single block, so its seed alone picks its one colour.
            const uint8_t* c = kColours[size_t((x / 16 + y / 16 * 3 + iSeed) % 6)];
            uint8_t* p = &v[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    return v;
}

// The picture as a tile of the given item type, encoded as a presenter would.
Bytes Tile(int iType, const Bytes& vPicture, int w, int h) {
    if (iType == ScreenUpdateItem::PGF_IMAGE)
        return TileEncoder::EncodePgf(vPicture.data(), w, h, 0);
    if (iType == ScreenUpdateItem::WEBP_IMAGE) {
        ScreenBuffer uBuffer;
        uBuffer.m_hWidth = uint16_t(w);
        uBuffer.m_hHeight = uint16_t(h);
        // The row length is held in 16 bits, so a picture passed here has to stay at 16383 pixels
        // wide or less (16383 * 4 = 65532).
        uBuffer.m_hBytesPerLine = uint16_t(w * 4);
        uBuffer.m_pBits = const_cast<uint8_t*>(vPicture.data());
        CodecRect uArea {0, 0, w, h};
        // Kind 5 is the lossless encoding.
        ScreenUpdateItem* pItem = CodecInterface::WebPEncoding(&uArea, &uBuffer, 100, 5, 0, true);
        // The encoder hands over an item that the caller deletes, so its bytes are copied out
        // before the delete.
        Bytes v(pItem->m_sData, pItem->m_sData + pItem->m_lLength);
        delete pItem;
        return v;
    }
    // The item type itself is the index at the Encode call below, so GIF, JPEG and PNG must keep
    // the values 0, 1 and 2 in this order. The tests lean on the same numbering when they write
    // Tile(2, ...) for a PNG.
    static const uint32_t kFormats[] = {CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG};
    CxImage oImage;
    EXPECT_TRUE(oImage.CreateFromArray(vPicture.data(), uint32_t(w), uint32_t(h), 32, uint32_t(w * 4), false));
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(oImage.Encode(p, n, kFormats[iType]));
    // The encoded buffer is released with free below, so the result needs its own copy first.
    Bytes v(p, p + n);
    std::free(p);
    return v;
}

// The tests fill this with bare braces, so the order of the fields is part of its use: place,
// size, type, cache operation, cache slot, data. Swapping two fields of like type would still
// compile and change what the tests send.
struct Item {
    int16_t x, y;
    uint16_t w, h;
    int iType;
    int iOperation;
    uint16_t hIndex;
    Bytes vData;
};

// Builds the delta in memory and lets the sharing codec's writer turn it into wire bytes. The
// frame id and the received delta id are plain fillers: no test here reads them back.
Bytes Delta(uint8_t bFlags, const std::vector<Item>& vItems, int16_t hFrameId = 3) {
    ScreenUpdateDelta d;
    d.m_hFrameId = hFrameId;
    d.m_hDeltaType = bFlags;
    d.m_hDeltaIdReceivedByPresenter = 9;
    d.m_hNumberOfImage = uint16_t(vItems.size());
    // An empty list gives a null array with a count of 0, which happens when DesktopDelta finds no
    // changed tile.
    d.m_oScreenUpdateItem = vItems.empty() ? nullptr : new ScreenUpdateItem[vItems.size()];
    for (size_t i = 0; i < vItems.size(); ++i) {
        ScreenUpdateItem& u = d.m_oScreenUpdateItem[i];
        u.m_hX = vItems[i].x;
        u.m_hY = vItems[i].y;
        u.m_hWidth = vItems[i].w;
        u.m_hHeight = vItems[i].h;
        u.m_iType = vItems[i].iType;
        u.m_iImageCacheOperation = vItems[i].iOperation;
        u.m_hCacheIndex = vItems[i].hIndex;
        u.m_sData = const_cast<uint8_t*>(vItems[i].vData.data());
        u.m_lLength = int32_t(vItems[i].vData.size());
        // The data still belongs to the vectors in vItems, so the item is marked as not owning it.
        // vItems has to outlive the encoding below, because the item holds a bare pointer into it.
        u.m_bOwnData = false;
    }
    return SharingWire::EncodeDelta(d);
}

// The screen as it should be: black, with each picture copied in at its place.
struct Expected {
    // Zero in the fourth byte does no harm, because both difference functions skip that byte.
    Bytes v = Bytes(size_t(kWidth) * kHeight * 4, 0);
    // There is no clipping: the rectangle must lie inside kWidth x kHeight and vPicture must be
    // exactly w pixels wide without padding. A later picture overwrites an earlier one where they
    // overlap.
    void Put(const Bytes& vPicture, int x0, int y0, int w, int h) {
        for (int y = 0; y < h; ++y)
            std::memcpy(&v[(size_t(y0 + y) * kWidth + size_t(x0)) * 4], &vPicture[size_t(y) * size_t(w) * 4], size_t(w) * 4);
    }
};

// The largest difference of one colour byte between the screen and what is expected (the
// fourth byte is not compared: a screen has no alpha).
int MaxDifference(const WireScreen& o, const Bytes& vExpected) {
    int iMax = 0;
    // The length of vExpected drives the loop, so the screen must have been set up with at least
    // as many bytes. A result of 0 means that the colours are equal everywhere.
    for (size_t i = 0; i < vExpected.size(); ++i)
        if (i % 4 != 3)
            iMax = std::max(iMax, std::abs(int(o.Bytes()[i]) - int(vExpected[i])));
    return iMax;
}

// The mean difference of the colour bytes, for lossy tiles whose edges blur.
double MeanDifference(const WireScreen& o, const Bytes& vExpected) {
    double fSum = 0;
    for (size_t i = 0; i < vExpected.size(); ++i)
        if (i % 4 != 3)
            fSum += std::abs(int(o.Bytes()[i]) - int(vExpected[i]));
    // Three of four bytes are colour, so a 96 x 64 screen divides by 18432. The black surroundings
    // count too and thin out the error of a small tile: a mean of 4 over the screen is 25.6 for
    // each colour byte of a 40 x 24 tile.
    return fSum / double(vExpected.size() / 4 * 3);
}

// Hands over the complete delta as one unmarked piece, for tests that are not about cutting.
WireScreen::Outcome Whole(WireScreen& o, const Bytes& v) { return o.AddDeltaPiece(v.data(), v.size(), Piece::UNMARKED); }

TEST(WireScreenTest, ATileOfKnownPixelsOfEveryKindArrivesWhole) {
    struct Case {
        const char* sName;
        int iType;
        bool bLossless;
    };
    const Case kCases[] = {
        {"GIF with its palette", ScreenUpdateItem::GIF_IMAGE, true},
        {"JPEG, lossy", ScreenUpdateItem::JPEG_IMAGE, false},
        {"PNG", ScreenUpdateItem::PNG_IMAGE, true},
        {"lossless WebP", ScreenUpdateItem::WEBP_IMAGE, true},
        {"lossless PGF", ScreenUpdateItem::PGF_IMAGE, true},
    };
    // Neither the size nor the place is a multiple of the 16-pixel block (40 = 16 + 16 + 8, y =
    // 8), so a decoder that handled full blocks alone, or drew at a rounded place, would show up.
    const int w = 40, h = 24, x = 16, y = 8;
    const Bytes vPicture = Picture(w, h, 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        // A fresh screen for each case keeps the counts at 1 below and stops one kind's tile from
        // hiding the failure of the next.
        WireScreen o(16);
        ASSERT_TRUE(o.SetUp(kWidth, kHeight));
        const Bytes vDelta = Delta(kStill, {{x, y, w, h, c.iType, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF,
                                             Tile(c.iType, vPicture, w, h)}});
        EXPECT_EQ(Whole(o, vDelta), WireScreen::Outcome::FRAME);
        Expected e;
        e.Put(vPicture, x, y, w, h);
        if (c.bLossless) {
            EXPECT_EQ(MaxDifference(o, e.v), 0);
        } else {
            // Colour edges blur over a pixel or two; the blocks keep their colours.
            EXPECT_LT(MeanDifference(o, e.v), 4.0);
            // Some loss must be there, otherwise the case would not have gone through a lossy tile
            // at all.
            EXPECT_GT(MeanDifference(o, e.v), 0.0);
        }
        EXPECT_EQ(o.Counts().iTilesDrawn, 1);
        EXPECT_EQ(o.Counts().iStillFrames, 1);
        // The streamed front() is evaluated only when the check fails, that is when there is an
        // error to show, so an empty list is not touched.
        EXPECT_TRUE(o.Errors().empty()) << o.Errors().front();
        // Outside the tile the screen stayed black.
        EXPECT_EQ(o.Pixel(x - 1, y) & 0xFFFFFF, 0u);
        // The tile covers x 16 to 55 and y 8 to 31, so the two probes are (15, 8) and (56, 31),
        // each one pixel beyond an edge. The mask drops the fourth byte.
        EXPECT_EQ(o.Pixel(x + w, y + h - 1) & 0xFFFFFF, 0u);
    }
}

TEST(WireScreenTest, ADeltaCutAtEveryOffsetRebuildsTheSameScreenOrIsRefusedWhole) {
    const Bytes vLeft = Picture(24, 16, 0), vRight = Picture(16, 16, 3);
    // The third item carries no data and draws slot 2, which the first item fills in the same
    // delta. The expected screen is therefore reached only if items are applied in order and the
    // cache is filled on the way.
    const Bytes vDelta =
        Delta(kIncremental,
              {{0, 0, 24, 16, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW, 2, Tile(2, vLeft, 24, 16)},
               {40, 20, 16, 16, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, Tile(2, vRight, 16, 16)},
               {60, 40, 24, 16, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_EXISTED, 2, {}}});
    Expected e;
    e.Put(vLeft, 0, 0, 24, 16);
    e.Put(vRight, 40, 20, 16, 16);
    e.Put(vLeft, 60, 40, 24, 16);

    for (Piece eFirst : {Piece::UNMARKED, Piece::HEAD}) {
        // Both ways of joining are covered: pieces marked as head and continuation, and unmarked
        // pieces, where the receiver has to know from the bytes still due that the second one
        // continues the first.
        const Piece eRest = eFirst == Piece::HEAD ? Piece::CONTINUATION : Piece::UNMARKED;
        // The cut runs from 1 to size - 1, so neither piece is ever empty.
        for (size_t k = 1; k < vDelta.size(); ++k) {
            SCOPED_TRACE("cut at " + std::to_string(k) + (eFirst == Piece::HEAD ? ", marked" : ", unmarked"));
            WireScreen o(16);
            ASSERT_TRUE(o.SetUp(kWidth, kHeight));
            const WireScreen::Outcome eOne = o.AddDeltaPiece(vDelta.data(), k, eFirst);
            const WireScreen::Outcome eTwo = o.AddDeltaPiece(vDelta.data() + k, vDelta.size() - k, eRest);
            // The cut exactly behind the head counts as good: the first piece then holds the head
            // and no item byte.
            if (k >= ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE) {
                EXPECT_EQ(eOne, WireScreen::Outcome::INCOMPLETE);
                EXPECT_EQ(eTwo, WireScreen::Outcome::FRAME);
                EXPECT_EQ(MaxDifference(o, e.v), 0);
                EXPECT_TRUE(o.Errors().empty());
            } else {
                // A first piece that cannot hold the head refuses the delta; its rest is
                // never taken for a head of its own.
                EXPECT_EQ(eOne, WireScreen::Outcome::REFUSED);
                // The exact answer to the rest is left open; what matters is that no frame comes
                // out of it and the screen stays black.
                EXPECT_NE(eTwo, WireScreen::Outcome::FRAME);
                EXPECT_EQ(MaxDifference(o, Expected().v), 0);
                EXPECT_FALSE(o.Errors().empty());
                EXPECT_EQ(o.Counts().iFrames, 0);
            }
        }
    }

    // After the head, one byte a piece.
    WireScreen o(16);
    ASSERT_TRUE(o.SetUp(kWidth, kHeight));
    // The smallest first piece that is accepted is the head alone. Only the last outcome is kept,
    // so the check below says that the final byte completes the frame.
    WireScreen::Outcome eLast = o.AddDeltaPiece(vDelta.data(), ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE, Piece::HEAD);
    for (size_t i = ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE; i < vDelta.size(); ++i)
        eLast = o.AddDeltaPiece(&vDelta[i], 1, Piece::CONTINUATION);
    EXPECT_EQ(eLast, WireScreen::Outcome::FRAME);
    EXPECT_EQ(MaxDifference(o, e.v), 0);
}

TEST(WireScreenTest, TheImageCacheIsReusedAndRefusedAsTheViewerDoes) {
    const Bytes vA = Picture(16, 16, 0), vB = Picture(16, 16, 2);
    const Bytes vTileA = Tile(2, vA, 16, 16), vTileB = Tile(2, vB, 16, 16);
    using U = ScreenUpdateItem;
    // One step is one delta sent to the same screen. The counts are running totals, and the two
    // place lists describe the whole screen so far, not just what the step drew.
    struct Step {
        const char* sName;
        std::vector<Item> vItems;
        int iHits, iMisses;  // counts after the step
        bool bError;
        std::vector<std::pair<int, int>> vPlacesOfA, vPlacesOfB;  // expected there after the step
    };
    // The order matters, since later steps use the slots and pixels left by earlier ones. In the
    // fourth step slot 1 is refilled with B and then hit within one delta, so (64, 32) must show
    // B, not the old A. The cache has 16 slots, 0 to 15, which makes 16 the first slot out of
    // range.
    const Step kSteps[] = {
        {"a new tile fills slot 1", {{0, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, vTileA}}, 0, 0, false, {{0, 0}}, {}},
        {"a hit on slot 1 draws it elsewhere without data",
         {{32, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}}, 1, 0, false, {{0, 0}, {32, 0}}, {}},
        {"a hit on slot 1 of another size draws nothing",
         {{48, 32, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}}, 1, 1, true, {{0, 0}, {32, 0}}, {}},
        {"a new tile replaces slot 1",
         {{0, 32, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, vTileB}, {64, 32, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}},
         2, 1, false, {{0, 0}, {32, 0}}, {{0, 32}, {64, 32}}},
        {"a slot beyond the cache is refused",
         {{64, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 16, {}}}, 2, 2, true, {{0, 0}, {32, 0}}, {{0, 32}, {64, 32}}},
        {"a deleted slot misses", {{0, 0, 0, 0, U::IMAGE_CACHE_CONTROL, U::IMAGE_CACHE_DELETE, 1, {}},
                                  {64, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}},
         2, 3, true, {{0, 0}, {32, 0}}, {{0, 32}, {64, 32}}},
        {"delete-all empties every slot", {{0, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 4, vTileA},
                                           {0, 0, 0, 0, U::IMAGE_CACHE_CONTROL, U::IMAGE_CACHE_DELETE_ALL, 0xFFFF, {}},
                                           {80, 0, 16, 16, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 4, {}}},
         2, 4, true, {{0, 0}, {32, 0}}, {{0, 32}, {64, 32}}},
    };
    WireScreen o(16);
    ASSERT_TRUE(o.SetUp(kWidth, kHeight));
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.sName);
        // Errors pile up over the steps, so the number from before tells whether this step added
        // one.
        const size_t iErrors = o.Errors().size();
        // A cache miss spoils its own item, not the delta: the outcome is FRAME in the steps with
        // an error too.
        EXPECT_EQ(Whole(o, Delta(kIncremental, s.vItems)), WireScreen::Outcome::FRAME);
        EXPECT_EQ(o.Counts().iCacheHits, s.iHits);
        EXPECT_EQ(o.Counts().iCacheMisses, s.iMisses);
        EXPECT_EQ(o.Errors().size() > iErrors, s.bError);
        // The expected screen is rebuilt from black in every step, so a refused item that drew
        // anything at all would be noticed.
        Expected e;
        for (auto [x, y] : s.vPlacesOfA)
            e.Put(vA, x, y, 16, 16);
        for (auto [x, y] : s.vPlacesOfB)
            e.Put(vB, x, y, 16, 16);
        EXPECT_EQ(MaxDifference(o, e.v), 0);
    }
}

// Source and destination overlap, so the order of copying matters. Moving down by 3, row 23 needs
// the old row 20; a plain copy from the top would have overwritten row 20 with row 17 by then.
// Moving up has the same trouble when copying from the bottom.
TEST(WireScreenTest, CopyRectKeepsOverlappingRowsInBothDirections) {
    struct Case {
        const char* sName;
        int dx, dy;
    };
    const Case kCases[] = {{"down by 3", 0, 3}, {"up by 5", 0, -5}, {"right and down", 7, 2}, {"left and up", -4, -6}};
    const Bytes vPicture = Picture(kWidth, kHeight, 0);
    const int x = 20, y = 20, w = 40, h = 30;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        WireScreen o(4);
        ASSERT_TRUE(o.SetUp(kWidth, kHeight));
        ASSERT_EQ(Whole(o, Delta(kStill, {{0, 0, kWidth, kHeight, 2, 1, 0xFFFF, Tile(2, vPicture, kWidth, kHeight)}})),
                  WireScreen::Outcome::FRAME);
        // The item's rectangle is the destination and the data holds the offset, so the source
        // starts at (x - dx, y - dy). For "up by 5" row 20 is filled from row 25. All four sources
        // stay inside the screen.
        const Bytes vMove = SharingWire::EncodeCopyRect(c.dx, c.dy);
        ASSERT_EQ(Whole(o, Delta(kIncremental, {{int16_t(x), int16_t(y), w, h, ScreenUpdateItem::COPY_RECT, 1, 0xFFFF, vMove}})),
                  WireScreen::Outcome::FRAME);
        // The destination holds what the source held before the move.
        Expected e;
        // The rows are read from vPicture and written to a copy of it, so the overlap cannot
        // disturb the expected result.
        e.v = vPicture;
        for (int r = 0; r < h; ++r)
            std::memcpy(&e.v[(size_t(y + r) * kWidth + size_t(x)) * 4],
                        &vPicture[(size_t(y + r - c.dy) * kWidth + size_t(x - c.dx)) * 4], size_t(w) * 4);
        EXPECT_EQ(MaxDifference(o, e.v), 0);
        EXPECT_EQ(o.Counts().iCopies, 1);
    }
}

TEST(WireScreenTest, MalformedDeltasLeaveTheScreenAsItWas) {
    const Bytes vPicture = Picture(16, 16, 0);
    const Bytes vTile = Tile(2, vPicture, 16, 16);
    Bytes vShortTotal = Delta(kStill, {{0, 0, 16, 16, 2, 1, 0xFFFF, vTile}});
    // Bytes 6 to 9 of the delta hold the total, highest byte first; with the three upper bytes
    // cleared below, the total reads 20.
    vShortTotal[9] = 20;  // total below its one item header
    vShortTotal[6] = vShortTotal[7] = vShortTotal[8] = 0;
    Bytes vItemPastTotal = Delta(kStill, {{0, 0, 16, 16, 2, 1, 0xFFFF, vTile}});
    // The first item's header starts at byte 18, so this is its byte 12. The total is left alone,
    // which makes the item claim one byte more than the delta holds.
    vItemPastTotal[18 + 12] = uint8_t(vItemPastTotal[18 + 12] + 1);  // the item's data length grows by one
    Bytes vHuge = Delta(kStill, {{0, 0, 16, 16, 2, 1, 0xFFFF, vTile}});
    vHuge[6] = 0x24;  // 603,979,777 bytes and more
    vHuge[7] = vHuge[8] = 0;
    vHuge[9] = 1;
    Bytes vGarbageTile = vTile;
    // The first 8 bytes are the PNG signature and stay intact, so the tile still looks like a PNG
    // and fails in the decoding itself.
    for (size_t i = 8; i < vGarbageTile.size(); ++i)
        vGarbageTile[i] ^= 0x5A;
    struct Case {
        const char* sName;
        Bytes vDelta;
    };
    // The COPY_RECT at x = 90 is 16 wide and so ends at 106, past the screen's 96 columns; its
    // offset of -30 would also put the source at x = 120.
    const Case kCases[] = {
        {"a total below its item headers", vShortTotal},
        {"an item's data past the total", vItemPastTotal},
        {"a total above the viewer's limit", vHuge},
        {"a tile that does not decode", Delta(kStill, {{0, 0, 16, 16, 2, 1, 0xFFFF, vGarbageTile}})},
        {"a tile of another size than its item", Delta(kStill, {{0, 0, 8, 16, ScreenUpdateItem::WEBP_IMAGE, 1, 0xFFFF,
                                                                  Tile(ScreenUpdateItem::WEBP_IMAGE, vPicture, 16, 16)}})},
        {"a COPY_RECT leaving the viewport", Delta(kStill, {{90, 0, 16, 16, 6, 1, 0xFFFF, SharingWire::EncodeCopyRect(-30, 0)}})},
        {"a COPY_RECT of 4 bytes", Delta(kStill, {{0, 0, 16, 16, 6, 1, 0xFFFF, {0, 0, 0, 1}}})},
        {"a cache slot beyond the cache", Delta(kStill, {{0, 0, 16, 16, 2, 0, 100, vTile}})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sName);
        WireScreen o(16);
        ASSERT_TRUE(o.SetUp(kWidth, kHeight));
        // The outcome is not checked, because the cases fail at different depths, some in the head
        // and some in a single item. What they share is a recorded error.
        Whole(o, c.vDelta);
        EXPECT_FALSE(o.Errors().empty());
        // This case is left out of the black-screen check: its tile is a good one and just the
        // slot number is wrong.
        if (std::string(c.sName) != "a cache slot beyond the cache") {
            EXPECT_EQ(MaxDifference(o, Expected().v), 0);
        }
    }
    WireScreen o(16);
    // Both sizes are turned down, one for being too large and one for being zero, so o still has
    // no screen when the next delta arrives.
    EXPECT_FALSE(o.SetUp(20000, 10));
    EXPECT_FALSE(o.SetUp(0, 10));
    EXPECT_EQ(Whole(o, Delta(kStill, {{0, 0, 16, 16, 2, 1, 0xFFFF, vTile}})), WireScreen::Outcome::FRAME);
    EXPECT_EQ(o.Counts().iTilesFailed, 1);  // no set-up yet: the tile has nowhere to go
}

TEST(WireScreenTest, CursorRecordsAndPushedPositionsArriveInPieces) {
    CursorState uShape;
    uShape.m_hX = 30;
    uShape.m_hY = 12;
    uShape.m_bHotSpotX = 3;
    uShape.m_bHotSpotY = 4;
    uShape.m_bWidth = 16;
    uShape.m_bHeight = 16;
    uShape.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
    uShape.m_sData = Tile(2, Picture(16, 16, 4), 16, 16);
    const Bytes vRecord = SharingWire::EncodeCursor(uShape, true);
    WireScreen o(4);
    // The first piece holds the 14-byte head, as every piece of the packet size does.
    EXPECT_TRUE(o.AddCursorPiece(vRecord.data(), SharingWire::CURSOR_HEAD_SIZE + 3));
    // The rest goes in steps of 7 bytes, with min cutting the last one to what is left. Each piece
    // returns true, also while the record is still incomplete.
    for (size_t i = SharingWire::CURSOR_HEAD_SIZE + 3; i < vRecord.size(); i += 7)
        EXPECT_TRUE(o.AddCursorPiece(vRecord.data() + i, std::min<size_t>(7, vRecord.size() - i)));
    EXPECT_EQ(o.Cursor().m_hX, 30);
    EXPECT_EQ(o.Cursor().m_bHotSpotY, 4);
    EXPECT_EQ(o.Cursor().m_sData, uShape.m_sData);

    // A position-only record moves the pointer and keeps the shape.
    CursorState uMove;
    uMove.m_hX = 50;
    uMove.m_hY = 60;
    uMove.m_iType = ScreenUpdateItem::CURSOR_POSITION;
    const Bytes vMove = SharingWire::EncodeCursor(uMove, true);
    EXPECT_TRUE(o.AddCursorPiece(vMove.data(), vMove.size()));
    EXPECT_EQ(o.Cursor().m_hY, 60);
    EXPECT_EQ(o.Cursor().m_sData, uShape.m_sData);

    SharingWire::CursorPushRecord uPush;
    uPush.m_bHotSpotX = 1;
    uPush.m_bHotSpotY = 2;
    // Of several pushed positions the last one counts: the cursor ends at (9, 10).
    uPush.m_vPositions = {{5, 6}, {7, 8}, {9, 10}};
    const Bytes vPush = SharingWire::EncodeCursorPush(uPush);
    EXPECT_TRUE(o.AddCursorPushPiece(vPush.data(), 9));
    EXPECT_EQ(o.Cursor().m_hX, 50);  // not yet whole
    EXPECT_TRUE(o.AddCursorPushPiece(vPush.data() + 9, vPush.size() - 9));
    EXPECT_EQ(o.Cursor().m_hX, 9);
    EXPECT_EQ(o.Cursor().m_hY, 10);

    // The first four bytes are the total, highest byte first. A total of 3 does not even cover
    // those four bytes.
    const Bytes vBad = {0, 0, 0, 3, 1, 2};  // a total below its own head
    EXPECT_FALSE(o.AddCursorPushPiece(vBad.data(), vBad.size()));
    EXPECT_FALSE(o.Errors().empty());
}

// The viewport of a desktop picture cut into 64 x 64 tiles (lossless WebP and PNG in turn)
// where it differs from vBefore (all of it when vBefore is empty), as one delta.
Bytes DesktopDelta(const DesktopCapture::Picture& u, const Bytes& vBefore, int iLeft, int iTop, int w, int h, uint8_t bFlags) {
    std::vector<Item> vItems;
    for (int y0 = 0; y0 < h; y0 += 64)
        for (int x0 = 0; x0 < w; x0 += 64) {
            // Tiles at the right and bottom edges shrink to fit: a 240 x 150 viewport gives widths
            // 64, 64, 64, 48 and heights 64, 64, 22.
            const int tw = std::min(64, w - x0), th = std::min(64, h - y0);
            Bytes vTile(size_t(tw) * size_t(th) * 4);
            // An empty vBefore makes this true from the start, and the || below then skips the
            // comparison, which would otherwise index into an empty vector.
            bool bChanged = vBefore.empty();
            for (int r = 0; r < th; ++r) {
                // Tile places count from the viewport's corner, pixels from the desktop's, so the
                // viewport's offset is added. On a desktop 320 wide with the viewport at (40, 24),
                // the tile at x0 = 64 starts at (24 * 320 + 104) * 4 = 31136. The same index is
                // used in vBefore, so both pictures must have the same size.
                const size_t iAt = (size_t(iTop + y0 + r) * size_t(u.iWidth) + size_t(iLeft + x0)) * 4;
                // Every row is copied even after a change was found, because a tile is sent whole.
                std::memcpy(&vTile[size_t(r) * size_t(tw) * 4], &u.vPixels[iAt], size_t(tw) * 4);
                bChanged = bChanged || std::memcmp(&u.vPixels[iAt], &vBefore[iAt], size_t(tw) * 4) != 0;
            }
            if (!bChanged)
                continue;
            // The kind alternates by tiles sent, not by place in the grid, so any delta of two or
            // more tiles contains both kinds.
            const int iType = vItems.size() % 2 ? ScreenUpdateItem::PNG_IMAGE : ScreenUpdateItem::WEBP_IMAGE;
            vItems.push_back({int16_t(x0), int16_t(y0), uint16_t(tw), uint16_t(th), iType, ScreenUpdateItem::IMAGE_CACHE_NONE,
                              0xFFFF, Tile(iType, vTile, tw, th)});
        }
    return Delta(bFlags, vItems);
}

TEST(WireScreenTest, TheRebuiltScreenComparesWithAnXvfbDesktopAlsoAfterAWindowMoves) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    constexpr int W = 320, H = 200, kLeft = 40, kTop = 24, kViewportWidth = 240, kViewportHeight = 150;
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(W, H));
    // The capture call takes no display, so it is led to the Xvfb server through the environment,
    // which has to be set before the first capture.
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    XTestDesktop oDesktop(uServer.Display());
    ASSERT_NE(oDesktop.Get(), nullptr);
    oDesktop.FillRoot(0x203040);
    const Window uStriped = oDesktop.AddWindow(60, 40, 90, 70, 0xFFFFFF);
    oDesktop.Stripes(uStriped, 90, 70, 0xE02010, 0x10A0F0);
    oDesktop.AddWindow(200, 100, 80, 60, 0x30C060);

    DesktopCapture::Picture uFirst, uSecond;
    std::string sError;
    ASSERT_TRUE(DesktopCapture::CaptureVirtualScreen(uFirst, sError)) << sError;
    WireScreen o(8);
    ASSERT_TRUE(o.SetUp(kViewportWidth, kViewportHeight));
    ASSERT_EQ(Whole(o, DesktopDelta(uFirst, {}, kLeft, kTop, kViewportWidth, kViewportHeight, kStill)),
              WireScreen::Outcome::FRAME);
    EXPECT_EQ(o.DifferingPixels(uFirst.vPixels.data(), uFirst.iWidth, uFirst.iHeight, uFirst.iWidth * 4, kLeft, kTop), 0u);
    // Compared at another place, the same screen does not match.
    EXPECT_GT(o.DifferingPixels(uFirst.vPixels.data(), uFirst.iWidth, uFirst.iHeight, uFirst.iWidth * 4, kLeft + 8, kTop), 0u);

    // The window moves: the desktop differs until the changed tiles arrive.
    XMoveWindow(oDesktop.Get(), uStriped, 120, 80);
    // XMoveWindow just queues the request; without waiting for the server here, the capture could
    // still see the window in its old place.
    XSync(oDesktop.Get(), False);
    ASSERT_TRUE(DesktopCapture::CaptureVirtualScreen(uSecond, sError)) << sError;
    EXPECT_GT(o.DifferingPixels(uSecond.vPixels.data(), uSecond.iWidth, uSecond.iHeight, uSecond.iWidth * 4, kLeft, kTop), 0u);
    ASSERT_EQ(Whole(o, DesktopDelta(uSecond, uFirst.vPixels, kLeft, kTop, kViewportWidth, kViewportHeight, kIncremental)),
              WireScreen::Outcome::FRAME);
    // The grid is 4 x 3, so the first delta drew 12 tiles. Staying below 24 proves that the second
    // one left out at least one unchanged tile.
    EXPECT_LT(o.Counts().iTilesDrawn, 2 * ((kViewportWidth + 63) / 64) * ((kViewportHeight + 63) / 64));
    EXPECT_EQ(o.DifferingPixels(uSecond.vPixels.data(), uSecond.iWidth, uSecond.iHeight, uSecond.iWidth * 4, kLeft, kTop), 0u);
    EXPECT_TRUE(o.Errors().empty()) << o.Errors().front();
}

}  // namespace
