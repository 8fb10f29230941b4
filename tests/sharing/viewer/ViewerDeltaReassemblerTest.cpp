/*
 * Exercises how a presenter's delta is joined from its pieces into screen items, and the image
 * cache that goes with it. Delta() encodes a list of items, Feed() cuts the bytes and hands them
 * to Add() one piece after another, and Describe() turns what comes out into plain values that can
 * be compared. A delta is an 18-byte header and then, for each item, a 16-byte header with its
 * data; the offsets in the tests rest on that layout. The cache belongs to the reassembler object,
 * so the order of deltas fed to one object matters.
 */
#include "sharing/viewer/ViewerDeltaReassembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sharing/ViewerTestSupport.h"

namespace {

using namespace viewertest;
using Piece = ViewerDeltaReassembler::Piece;
using Result = ViewerDeltaReassembler::Result;

// What an item says, for comparing two readings of the same delta.
struct Seen {
    int x, y, w, h, iType, iOperation, iIndex;
    Bytes vData;
    bool operator==(const Seen&) const = default;
};
// An item without data gives an empty vector, so a cache hit that found nothing differs from one
// filled from its slot.
std::vector<Seen> Describe(const ScreenUpdateList& v) {
    std::vector<Seen> vOut;
    for (const auto& o : v)
        vOut.push_back({o->m_hX, o->m_hY, o->m_hWidth, o->m_hHeight, o->m_iType, o->m_iImageCacheOperation,
                        o->m_hCacheIndex,
                        o->m_sData ? Bytes(o->m_sData, o->m_sData + o->m_lLength) : Bytes()});
    return vOut;
}

// The order matters: the third item stores 21 bytes in slot 2, and the fifth takes them from there
// without sending any.
std::vector<LiveItem> SomeItems() {
    std::vector<LiveItem> v;
    v.push_back({0, 0, 16, 16, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF,
                 Bytes(37, 0xAB)});
    v.push_back({3, 4, 5, 6, ScreenUpdateItem::CURSOR_POSITION, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF, {}});
    v.push_back({8, 8, 16, 16, ScreenUpdateItem::WEBP_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NEW, 2, Bytes(21, 0x5C)});
    v.push_back({-4, 9, 8, 8, ScreenUpdateItem::COPY_RECT, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF,
                 SharingWire::EncodeCopyRect(-3, 2)});
    v.push_back({32, 0, 16, 16, ScreenUpdateItem::WEBP_IMAGE, ScreenUpdateItem::IMAGE_CACHE_EXISTED, 2, {}});
    v.push_back({0, 0, 64, 48, ScreenUpdateItem::SCREEN_VIDEO2, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF,
                 Bytes(5, 0x11)});
    return v;
}

// Feeds vDelta cut at the given offsets (the first piece marked as the head) and collects
// every item handed out.
Result Feed(ViewerDeltaReassembler& o, const Bytes& vDelta, const std::vector<size_t>& vCuts, ScreenUpdateList& vItems) {
    Result e = Result::INCOMPLETE;
    size_t iFrom = 0;
    std::vector<size_t> vEnds = vCuts;
    // The end of the delta is the last cut, so a cut at 10 in 100 bytes gives the pieces 0 to 10
    // and 10 to 100, and no cuts give one whole piece.
    vEnds.push_back(vDelta.size());
    for (size_t i = 0; i < vEnds.size(); ++i) {
        bool bHead = false;
        e = o.Add(vDelta.data() + iFrom, vEnds[i] - iFrom, i == 0 ? Piece::HEAD : Piece::CONTINUATION, vItems, bHead);
        iFrom = vEnds[i];
        // After a refusal the rest must not be fed: with no delta open it would come back as
        // DROPPED and replace the result under test.
        if (e != Result::INCOMPLETE)
            break;
    }
    return e;
}

TEST(ViewerDeltaReassemblerTest, APresenterDeltaSplitAtAnyOffsetsGivesTheSameItems) {
    const Bytes vDelta = Delta(SomeItems());
    ScreenUpdateList vWhole;
    ViewerDeltaReassembler oWhole;
    oWhole.CreateCache(8);
    ASSERT_EQ(Feed(oWhole, vDelta, {}, vWhole), Result::COMPLETE);
    const std::vector<Seen> vExpected = Describe(vWhole);
    ASSERT_EQ(vExpected.size(), 6u);
    EXPECT_EQ(vExpected[4].vData, Bytes(21, 0x5C)) << "the cache hit takes the slot's bytes";

    // Every cut in two and every cut in three, as the element writer or the router may cut.
    for (size_t a = ViewerDeltaReassembler::HEAD_SIZE; a < vDelta.size(); ++a) {
        // With b equal to a there is one cut. After that b runs a + 1, a + 8, a + 15 and so on,
        // which samples the second cut every 7 bytes.
        for (size_t b = a; b <= vDelta.size(); b += (b == a ? 1 : 7)) {
            // A new object for each split, so a slot filled by the previous split cannot answer
            // this one's cache hit.
            ViewerDeltaReassembler o;
            o.CreateCache(8);
            ScreenUpdateList vItems;
            std::vector<size_t> vCuts{a};
            if (b > a && b < vDelta.size())
                vCuts.push_back(b);
            ASSERT_EQ(Feed(o, vDelta, vCuts, vItems), Result::COMPLETE) << a << "," << b;
            ASSERT_EQ(Describe(vItems), vExpected) << a << "," << b;
            EXPECT_FALSE(o.InProgress());
        }
    }
}

TEST(ViewerDeltaReassemblerTest, ItemsLeaveAsSoonAsTheirBytesAreIn) {
    const Bytes vDelta = Delta(SomeItems());
    ViewerDeltaReassembler o;
    o.CreateCache(8);
    ScreenUpdateList vItems;
    bool bHead = false;
    // Header and the first item's header: nothing yet; its data completes it.
    ASSERT_EQ(o.Add(vDelta.data(), 18 + 16, Piece::HEAD, vItems, bHead), Result::INCOMPLETE);
    EXPECT_TRUE(bHead);
    EXPECT_TRUE(vItems.empty());
    // Offset 34 is where the first item's data starts. Its 37 bytes finish the tile, and the next
    // 16 are the cursor position's header, which is a complete item as it has no data.
    ASSERT_EQ(o.Add(vDelta.data() + 34, 37 + 16, Piece::CONTINUATION, vItems, bHead), Result::INCOMPLETE);
    EXPECT_FALSE(bHead);
    ASSERT_EQ(vItems.size(), 2u) << "the tile and the cursor position behind it";
    EXPECT_EQ(vItems[1]->m_iType, ScreenUpdateItem::CURSOR_POSITION);
}

TEST(ViewerDeltaReassemblerTest, MalformedDeltasAreRefusedWhole) {
    const Bytes vGood = Delta(SomeItems());
    // Overwrites the total in bytes 6 to 9, high byte first, and leaves the items as they were
    // encoded.
    auto WithTotal = [&](uint32_t lTotal) {
        Bytes v = vGood;
        v[6] = uint8_t(lTotal >> 24), v[7] = uint8_t(lTotal >> 16), v[8] = uint8_t(lTotal >> 8), v[9] = uint8_t(lTotal);
        return v;
    };
    // The item count sits in bytes 2 and 3, high byte first.
    auto WithCount = [&](uint16_t hCount) {
        Bytes v = vGood;
        v[2] = uint8_t(hCount >> 8), v[3] = uint8_t(hCount);
        return v;
    };
    Bytes vItemPast = Delta({{0, 0, 8, 8, ScreenUpdateItem::PNG_IMAGE, ScreenUpdateItem::IMAGE_CACHE_NONE, 0xFFFF,
                              Bytes(10, 1)}});
    vItemPast[18 + 12] = 200;  // the item announces 200 bytes where 10 follow
    struct Row {
        const char* sWhat;
        Bytes vDelta;
        std::vector<size_t> vCuts;
        Result eResult;
    };
    // Six items need at least 18 + 96 = 114 bytes, so a total of 113 is too small by the header
    // alone. A count of 7 needs 130, which the real total still covers, so that mismatch comes out
    // as the items themselves are read.
    const Row aRows[] = {
        {"a total above the 64 MiB cap", WithTotal(SharingWire::DEFAULT_MAX_DELTA_SIZE + 1), {}, Result::REFUSED},
        {"a total below 18 + 16 x items", WithTotal(18 + 16 * 6 - 1), {}, Result::REFUSED},
        {"a first piece of 10 bytes", vGood, {10}, Result::REFUSED},
        {"a first piece of 17 bytes", vGood, {17}, Result::REFUSED},
        {"bytes past the total in one piece", WithTotal(uint32_t(vGood.size() - 5)), {}, Result::REFUSED},
        {"an item reaching past the total", vItemPast, {}, Result::REFUSED},
        {"more items announced than the bytes hold", WithCount(7), {}, Result::REFUSED},
        {"fewer items announced than the bytes hold", WithCount(5), {}, Result::REFUSED},
        {"no items at all", WithCount(0), {}, Result::EMPTY},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ViewerDeltaReassembler o;
        o.CreateCache(8);
        ScreenUpdateList vItems;
        EXPECT_EQ(Feed(o, r.vDelta, r.vCuts, vItems), r.eResult);
        EXPECT_FALSE(o.InProgress()) << "nothing of it is kept";
        // The next good delta is read as if nothing had happened.
        vItems.clear();
        // The same object reads this delta, so a byte count or an open delta left over from the
        // row would spoil it.
        EXPECT_EQ(Feed(o, vGood, {}, vItems), Result::COMPLETE);
        EXPECT_EQ(vItems.size(), 6u);
    }
}

TEST(ViewerDeltaReassemblerTest, AContinuationWithoutAHeadIsDroppedAndAnUnmarkedOneIsReadAsAHead) {
    const Bytes vDelta = Delta(SomeItems());
    ViewerDeltaReassembler o;
    ScreenUpdateList vItems;
    bool bHead = false;
    // Bytes 40 to 69 lie inside the first tile's data, and with no delta open there is nothing to
    // attach them to.
    EXPECT_EQ(o.Add(vDelta.data() + 40, 30, Piece::CONTINUATION, vItems, bHead), Result::DROPPED);
    EXPECT_FALSE(bHead);
    // No cache is created in this test. The items naming slot 2 have no slot behind them, yet the
    // delta completes.
    EXPECT_EQ(o.Add(vDelta.data(), vDelta.size(), Piece::UNMARKED, vItems, bHead), Result::COMPLETE);
    EXPECT_TRUE(bHead);
    // A new head while a delta is open abandons the open one.
    vItems.clear();
    // 50 bytes hold the delta header, the first item's header and 16 of its 37 data bytes, so the
    // delta stays open.
    EXPECT_EQ(o.Add(vDelta.data(), 50, Piece::HEAD, vItems, bHead), Result::INCOMPLETE);
    vItems.clear();
    EXPECT_EQ(o.Add(vDelta.data(), vDelta.size(), Piece::HEAD, vItems, bHead), Result::COMPLETE);
    EXPECT_EQ(vItems.size(), 6u);
}

TEST(ViewerDeltaReassemblerTest, TheCacheKeepsCopiesChecksSizesAndIndexesAndSurvivesAReset) {
    const Bytes vTile(30, 0x42);
    ViewerDeltaReassembler o;
    o.CreateCache(4);
    o.CreateCache(100);
    EXPECT_EQ(o.CacheSlots(), 4u) << "the slot count is fixed when the cache is made";
    // Feeds one whole delta to the shared object, so each call builds on the slots left by the
    // calls before it.
    auto Run = [&](const std::vector<LiveItem>& v) {
        ScreenUpdateList vItems;
        EXPECT_EQ(Feed(o, Delta(v), {}, vItems), Result::COMPLETE);
        return vItems;
    };
    using U = ScreenUpdateItem;
    Run({{0, 0, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, vTile}});
    ASSERT_NE(o.CachedItem(1), nullptr);
    o.Reset();  // a new presenter: the cache stays
    struct Row {
        const char* sWhat;
        LiveItem uItem;
        int iLength;  // the item's data length afterwards (0: none)
    };
    // The rows need slot 1 to hold the 30-byte tile of 16 x 8 stored above. With 4 slots the
    // indexes run from 0 to 3, so 4 is the first one out of range.
    const Row aRows[] = {
        {"a hit of the same size takes the slot's bytes", {5, 5, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}, 30},
        {"a hit of another width gets nothing", {5, 5, 17, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}, 0},
        {"a hit of another height gets nothing", {5, 5, 16, 9, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 1, {}}, 0},
        {"a hit of an empty slot gets nothing", {5, 5, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 2, {}}, 0},
        {"a hit at the slot count gets nothing", {5, 5, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_EXISTED, 4, {}}, 0},
        {"a new image at the slot count is used, not kept", {5, 5, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 4, vTile}, 30},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ScreenUpdateList v = Run({r.uItem});
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->m_sData ? v[0]->m_lLength : 0, r.iLength);
    }
    EXPECT_EQ(o.CachedItem(4), nullptr);
    // Replace, delete one, delete all.
    Run({{0, 0, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, Bytes(3, 7)}});
    EXPECT_EQ(o.CachedItem(1)->m_lLength, 3);
    Run({{0, 0, 0, 0, U::IMAGE_CACHE_CONTROL, U::IMAGE_CACHE_DELETE, 1, {}}});
    EXPECT_EQ(o.CachedItem(1), nullptr);
    // Slots 0 and 3 are the two ends of the cache, so a delete-all that misses either end shows in
    // the loop.
    Run({{0, 0, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 0, vTile}, {0, 0, 16, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 3, vTile}});
    Run({{0, 0, 0, 0, U::IMAGE_CACHE_CONTROL, U::IMAGE_CACHE_DELETE_ALL, 0xFFFF, {}}});
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(o.CachedItem(i), nullptr) << i;
}

TEST(ViewerDeltaReassemblerTest, TheCacheHoldsNoMoreBytesThanItsCap) {
    using U = ScreenUpdateItem;
    ViewerDeltaReassembler o(SharingWire::DEFAULT_MAX_DELTA_SIZE, 100);
    o.CreateCache(8);
    auto Run = [&](const std::vector<LiveItem>& v) {
        ScreenUpdateList vItems;
        EXPECT_EQ(Feed(o, Delta(v), {}, vItems), Result::COMPLETE);
        return vItems;
    };
    Run({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 0, Bytes(60, 1)}});
    // 60 + 60 = 120 would pass the cap of 100, so slot 1 stays empty while slot 0 keeps its image.
    ScreenUpdateList v = Run({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, Bytes(60, 2)}});
    EXPECT_EQ(v[0]->m_lLength, 60) << "the item is still used";
    EXPECT_EQ(o.CachedItem(1), nullptr) << "but not kept past the cap";
    EXPECT_EQ(o.CacheBytes(), 60u);
    // Replacing a slot gives its bytes back first; deleting gives them back too.
    Run({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 0, Bytes(90, 3)}});
    // Counted as 60 - 60 + 90 = 90, the new image fits. With the old 60 still counted it would be
    // 150 and the image would be turned away.
    EXPECT_EQ(o.CacheBytes(), 90u);
    Run({{0, 0, 0, 0, U::IMAGE_CACHE_CONTROL, U::IMAGE_CACHE_DELETE, 0, {}}});
    EXPECT_EQ(o.CacheBytes(), 0u);
    Run({{0, 0, 8, 8, U::PNG_IMAGE, U::IMAGE_CACHE_NEW, 1, Bytes(60, 2)}});
    EXPECT_NE(o.CachedItem(1), nullptr);
}

TEST(ViewerDeltaReassemblerTest, MutatedPiecesNeverReadPastWhatTheyHold) {
    // Fixed seed: a failure here is reproducible. AddressSanitizer watches every read.
    std::mt19937 uRandom(20261215);
    const Bytes vGood = Delta(SomeItems());
    // One object takes all the rounds, so a piece can meet a delta left open, or a slot filled, by
    // an earlier damaged round.
    ViewerDeltaReassembler o;
    o.CreateCache(8);
    for (int i = 0; i < 4000; ++i) {
        Bytes v = vGood;
        const int iFlips = 1 + int(uRandom() % 6);
        for (int f = 0; f < iFlips; ++f)
            v[uRandom() % v.size()] = uint8_t(uRandom());
        // About one round in four is cut short, to a length from 0 to one byte below the full one,
        // so empty input occurs too.
        if (uRandom() % 4 == 0)
            v.resize(uRandom() % v.size());
        ScreenUpdateList vItems;
        std::vector<size_t> vCuts;
        if (v.size() > 2 && uRandom() % 2)
            vCuts.push_back(1 + uRandom() % (v.size() - 1));
        // The first piece gets a random mark and may arrive as a continuation of whatever the last
        // round left open.
        const Piece ePiece = Piece(uRandom() % 3);
        bool bHead = false;
        size_t iFrom = 0;
        vCuts.push_back(v.size());
        for (size_t iEnd : vCuts) {
            (void)o.Add(v.data() + iFrom, iEnd - iFrom, iFrom == 0 ? ePiece : Piece::CONTINUATION, vItems, bHead);
            iFrom = iEnd;
        }
        for (const auto& u : vItems) {
            // Pointer and length go together: an item that has data must have a positive length.
            if (u->m_sData) {
                ASSERT_GT(u->m_lLength, 0);
            }
        }
    }
    // Still sound afterwards.
    o.Reset();
    ScreenUpdateList vItems;
    EXPECT_EQ(Feed(o, vGood, {}, vItems), Result::COMPLETE);
}

}  // namespace
