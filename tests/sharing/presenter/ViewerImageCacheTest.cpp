// The presenter's account of one viewer's image cache, on its own: which operation and slot
// each tile gets, which cache commands go before it, and which images leave when the cache is
// over its size. A delta is a plain list here; "sending" it is clearing the list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/ScreenUpdateItem.h"
#include "sharing/presenter/ViewerImageCache.h"

namespace {

using ItemList = ViewerImageCache::ItemList;

// A tile of iLength bytes that depend on iSeed; the three bytes the key samples are iSeed too,
// unless iSampleSeed gives them, so that two seeds with one sample seed make a key conflict.
std::unique_ptr<ScreenUpdateItem> Tile(int iType, int iWidth, int iLength, int iSeed, int iSampleSeed = -1) {
    auto o = std::make_unique<ScreenUpdateItem>();
    o->m_iType = iType;
    o->m_hWidth = uint16_t(iWidth);
    o->m_hHeight = 16;
    if (iLength > 0) {
        o->m_sData = new uint8_t[size_t(iLength)];
        for (int i = 0; i < iLength; ++i)
            o->m_sData[i] = uint8_t(iSeed * 31 + i * 7);
        const int iHalf = iLength / 2, iQuarter = iHalf / 2;
        if (iLength > 5)
            for (int at : {iQuarter, iHalf, iHalf + iQuarter})
                o->m_sData[at] = uint8_t(iSampleSeed >= 0 ? iSampleSeed : iSeed);
        o->m_lLength = iLength;
    }
    return o;
}

// A WebP tile whose key is its own for every iSeed below 256 * 256.
std::unique_ptr<ScreenUpdateItem> Image(int iSeed, int iLength) {
    return Tile(ScreenUpdateItem::WEBP_IMAGE, 16 + iSeed / 256, iLength, iSeed);
}

// The items of a delta that the cache put in front of the tiles: operation and slot.
struct Command {
    int op;
    int index;
    bool operator==(const Command& o) const { return op == o.op && index == o.index; }
};
std::vector<Command> CommandsOf(const ItemList& v) {
    std::vector<Command> c;
    for (const auto& o : v)
        if (o->m_iType == ScreenUpdateItem::IMAGE_CACHE_CONTROL)
            c.push_back({o->m_iImageCacheOperation, int(o->m_hCacheIndex)});
    return c;
}

const ViewerImageCache::TraceContext kNoTrace;

}  // namespace

TEST(ViewerImageCacheTest, SameTileTwiceIsStoredOnceThenSentAsItsSlot) {
    ViewerImageCache oCache(3000, false);
    ItemList v;
    oCache.AddImage(Image(1, 100), v, kNoTrace);
    oCache.AddImage(Image(1, 100), v, kNoTrace);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(v[0]->m_hCacheIndex, 0);
    ASSERT_NE(v[0]->m_sData, nullptr) << "a new image travels with its data";
    EXPECT_EQ(v[0]->m_sCacheKey, ViewerImageCache::CacheKey(*Image(1, 100)));
    EXPECT_EQ(v[1]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
    EXPECT_EQ(v[1]->m_hCacheIndex, 0);
    EXPECT_EQ(v[1]->m_sData, nullptr) << "a hit travels as its record alone";
    EXPECT_EQ(v[1]->m_lLength, 100) << "its length stays for the statistics";

    EXPECT_EQ(oCache.CachedImageCount(), 1);
    EXPECT_EQ(oCache.CachedImageTotalSize(), 100);
    EXPECT_EQ(oCache.NextIndex(), 1);
    EXPECT_EQ(oCache.TotalImageSizeWithoutCache(), 200);
    EXPECT_EQ(oCache.TotalImageSizeWithCache(), 100);
    EXPECT_FALSE(oCache.TakeEmptied()) << "nothing was reset";
}

TEST(ViewerImageCacheTest, CacheKeyIsLengthSizeTypeAndThreeSampledBytes) {
    struct Row {
        const char* what;
        int length;
        const char* key;
    } rows[] = {
        {"samples at a quarter, a half and three quarters", 100, "100-16-20-14-9-9-9"},
        {"five bytes or fewer: no samples", 5, "5-16-20-14-0-0-0"},
        {"no data", 0, "0-16-20-14-0-0-0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ViewerImageCache::CacheKey(*Tile(ScreenUpdateItem::WEBP_IMAGE, 20, r.length, 1, 9)), r.key);
    }
}

TEST(ViewerImageCacheTest, WhatIsNotCachedGoesWithItsData) {
    struct Row {
        const char* what;
        int slots;
        bool recorder;
        int type;
        int length;
    } rows[] = {
        {"PNG tile", 3000, false, ScreenUpdateItem::PNG_IMAGE, 64},
        {"GIF tile", 3000, false, ScreenUpdateItem::GIF_IMAGE, 64},
        {"screen video", 3000, false, ScreenUpdateItem::SCREEN_VIDEO2, 64},
        {"empty JPEG tile", 3000, false, ScreenUpdateItem::JPEG_IMAGE, 0},
        {"recorder's WebP tile", 3000, true, ScreenUpdateItem::WEBP_IMAGE, 64},
        {"WebP tile without slots", 0, false, ScreenUpdateItem::WEBP_IMAGE, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ViewerImageCache oCache(r.slots, r.recorder);
        ItemList v;
        for (int i = 0; i < 2; ++i) {
            oCache.AddImage(Tile(r.type, 8, r.length, 3), v, kNoTrace);
            ASSERT_EQ(v.size(), 1u) << "no cache command goes before it";
            EXPECT_EQ(v[0]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE);
            EXPECT_EQ(v[0]->m_lLength, r.length);
            EXPECT_EQ(v[0]->m_sData != nullptr, r.length > 0);
            v.clear();
        }
        EXPECT_EQ(oCache.CachedImageCount(), 0);
        EXPECT_EQ(oCache.NextIndex(), 0);
        EXPECT_FALSE(oCache.TakeEmptied());
    }
}

TEST(ViewerImageCacheTest, KeyConflictGoesUncachedAndKeepsTheFirstImage) {
    ViewerImageCache oCache(3000, false);
    ItemList v;
    // Same length, size, type and sampled bytes; different bytes elsewhere.
    oCache.AddImage(Tile(ScreenUpdateItem::JPEG_IMAGE, 16, 100, 1, 9), v, kNoTrace);
    oCache.AddImage(Tile(ScreenUpdateItem::JPEG_IMAGE, 16, 100, 2, 9), v, kNoTrace);
    oCache.AddImage(Tile(ScreenUpdateItem::JPEG_IMAGE, 16, 100, 1, 9), v, kNoTrace);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(v[1]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE);
    EXPECT_NE(v[1]->m_sData, nullptr);
    EXPECT_EQ(v[2]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
    EXPECT_EQ(oCache.CachedImageCount(), 1);
    EXPECT_EQ(oCache.TotalImageSizeWithCache(), 200) << "the conflicting tile travelled whole";
}

TEST(ViewerImageCacheTest, ResetLeadsTheNextDeltaOnceAskedOrShortOfSlots) {
    // 260 slots: the reset threshold is 4.
    struct Row {
        const char* what;
        int slots;
        int images;     // images offered in the first delta
        bool refresh;   // the viewer asked for a rebuild during the first delta
        bool recorder;
        bool reset;     // the second delta starts with a reset
    } rows[] = {
        {"threshold not reached", 260, 3, false, false, false},
        {"threshold reached", 260, 4, false, false, true},
        {"asked for by the viewer", 260, 1, true, false, true},
        {"recorder asking", 260, 1, true, true, false},
        {"asked for without slots", 0, 1, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ViewerImageCache oCache(r.slots, r.recorder);
        ItemList v;
        for (int i = 0; i < r.images; ++i) {
            oCache.AddImage(Image(i, 12), v, kNoTrace);
            if (r.refresh)
                oCache.RefreshWithNextFrame();
        }
        EXPECT_TRUE(CommandsOf(v).empty()) << "no reset inside a delta";
        v.clear();

        oCache.AddImage(Image(100, 12), v, kNoTrace);
        oCache.AddImage(Image(101, 12), v, kNoTrace);
        const std::vector<Command> vExpected =
            r.reset ? std::vector<Command>{{ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL, 0xFFFF}} : std::vector<Command>{};
        EXPECT_EQ(CommandsOf(v), vExpected);
        EXPECT_EQ(oCache.TakeEmptied(), r.reset);
        EXPECT_FALSE(oCache.TakeEmptied()) << "a reset is announced once";
        if (r.reset) {
            EXPECT_FALSE(oCache.RefreshPending()) << "the request was met";
        }
        if (r.recorder || r.slots == 0)
            continue;
        ASSERT_EQ(v.size(), r.reset ? 3u : 2u);
        EXPECT_EQ(v[0]->m_iType, r.reset ? ScreenUpdateItem::IMAGE_CACHE_CONTROL : ScreenUpdateItem::WEBP_IMAGE)
            << "the reset goes before the tiles";
        EXPECT_EQ(v.back()->m_hCacheIndex, r.reset ? 1 : r.images + 1);
        EXPECT_EQ(oCache.CachedImageCount(), r.reset ? 2 : r.images + 2);
    }
}

TEST(ViewerImageCacheTest, FullCacheSendsUncachedUntilTheReset) {
    ViewerImageCache oCache(260, false);
    ItemList v;
    for (int i = 0; i < 261; ++i)
        oCache.AddImage(Image(i, 12), v, kNoTrace);
    EXPECT_EQ(v[259]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW);
    EXPECT_EQ(v[259]->m_hCacheIndex, 259);
    EXPECT_EQ(v[260]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE);
    EXPECT_NE(v[260]->m_sData, nullptr);
    v.clear();
    oCache.AddImage(Image(0, 12), v, kNoTrace);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL);
    EXPECT_EQ(v[1]->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW)
        << "after a reset the viewer holds nothing: a tile it had goes again";
    EXPECT_EQ(v[1]->m_hCacheIndex, 0);
}

// Twenty images of 512,001 bytes: 10,240,020 cached, just over the limit. Evicting one leaves
// 9,728,019 and a second 9,216,018, both at or above the floor; a third would leave less.
TEST(ViewerImageCacheTest, EvictionTakesTheLowestScoresFirstDownToTheFloor) {
    constexpr int kImages = 20, kSize = 512001;
    struct Row {
        const char* what;
        int weight;
        std::vector<int> hits;     // images used again, later in the same delta
        std::vector<int> evicted;  // in the order of their delete commands
    } rows[] = {
        {"unused images leave oldest first", 256, {}, {0, 1}},
        {"a hit's weight keeps an image", 256, {0, 1, 2}, {3, 4}},
        {"without weight a hit's recency still counts", 0, {0, 1}, {2, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ViewerImageCache oCache(3000, false);
        oCache.SetWeightPerCacheReference(r.weight);
        ItemList v;
        for (int i = 0; i < kImages; ++i)
            oCache.AddImage(Image(i, kSize), v, kNoTrace);
        // Inside the delta: at the next delta's start the cache, over its size, is trimmed first.
        for (int i : r.hits) {
            oCache.AddImage(Image(i, kSize), v, kNoTrace);
            ASSERT_EQ(v.back()->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_EXISTED);
        }
        ASSERT_EQ(oCache.CachedImageTotalSize(), int64_t(kImages) * kSize);
        v.clear();

        oCache.AddImage(Image(500, 50), v, kNoTrace);
        std::vector<Command> vExpected;
        for (int i : r.evicted)
            vExpected.push_back({ScreenUpdateItem::IMAGE_CACHE_DELETE, i});
        EXPECT_EQ(CommandsOf(v), vExpected);
        EXPECT_EQ(v.back()->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW);
        EXPECT_EQ(v.back()->m_hCacheIndex, kImages) << "an evicted index is not handed out again before a reset";
        EXPECT_EQ(oCache.CachedImageTotalSize(), int64_t(kImages - 2) * kSize + 50);
        EXPECT_EQ(oCache.CachedImageCount(), kImages - 2 + 1);
        // An evicted image is no longer a hit: it goes again, with its data, in a new slot.
        v.clear();
        oCache.AddImage(Image(r.evicted[0], kSize), v, kNoTrace);
        EXPECT_EQ(v.back()->m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NEW);
        EXPECT_EQ(v.back()->m_hCacheIndex, kImages + 1);
    }
}

TEST(ViewerImageCacheTest, EvictionStopsBeforeTheTotalFallsBelowTheFloor) {
    // Ten images totalling 10,240,001 bytes, the first (lowest score) of `first` bytes.
    struct Row {
        const char* what;
        int first;
        bool evicted;
    } rows[] = {
        {"removal leaves exactly 9,216,001", 1024000, true},
        {"removal would leave 9,216,000", 1024001, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ViewerImageCache oCache(3000, false);
        ItemList v;
        oCache.AddImage(Image(0, r.first), v, kNoTrace);
        const int iRest = 10240001 - r.first;
        for (int i = 0; i < 9; ++i)
            oCache.AddImage(Image(1 + i, i < 8 ? 1024000 : iRest - 8 * 1024000), v, kNoTrace);
        ASSERT_EQ(oCache.CachedImageTotalSize(), 10240001);
        v.clear();
        oCache.AddImage(Image(99, 50), v, kNoTrace);
        const std::vector<Command> vExpected =
            r.evicted ? std::vector<Command>{{ScreenUpdateItem::IMAGE_CACHE_DELETE, 0}} : std::vector<Command>{};
        EXPECT_EQ(CommandsOf(v), vExpected);
        EXPECT_EQ(oCache.CachedImageTotalSize(), 10240001 + 50 - (r.evicted ? r.first : 0));
    }
}

TEST(ViewerImageCacheTest, EvictionWaitsForTheNextDeltaAndPassesOverNothingAtTheLimit) {
    ViewerImageCache oCache(3000, false);
    ItemList v;
    // Exactly 10,240,000 bytes: full, not over.
    for (int i = 0; i < 10; ++i)
        oCache.AddImage(Image(i, 1024000), v, kNoTrace);
    v.clear();
    oCache.AddImage(Image(20, 50), v, kNoTrace);
    EXPECT_TRUE(CommandsOf(v).empty()) << "at the limit nothing is evicted";
    // Over the limit now, but inside a delta: the deletes would land behind tiles already taken.
    oCache.AddImage(Image(21, 50), v, kNoTrace);
    EXPECT_TRUE(CommandsOf(v).empty());
    EXPECT_EQ(oCache.CachedImageTotalSize(), 10240100);
    v.clear();
    oCache.AddImage(Image(22, 50), v, kNoTrace);
    EXPECT_EQ(CommandsOf(v), (std::vector<Command>{{ScreenUpdateItem::IMAGE_CACHE_DELETE, 0}}));
    EXPECT_EQ(v[0]->m_iType, ScreenUpdateItem::IMAGE_CACHE_CONTROL) << "the delete goes before the tile";
}

TEST(ViewerImageCacheTest, HeavilyUsedImageIsNotEvictedFirstWhenItsWeightWouldWrap) {
    ViewerImageCache oCache(3000, false);
    // Two hits of 0x8000 reach 0x10000: a 16-bit weight that wraps reads 0 and would put the
    // most-used image first in line for eviction.
    oCache.SetWeightPerCacheReference(0x8000);
    ItemList v;
    for (int i = 0; i < 10; ++i)
        oCache.AddImage(Image(i, 1024000), v, kNoTrace);
    v.clear();
    for (int i = 1; i < 10; ++i)
        oCache.AddImage(Image(i, 1024000), v, kNoTrace);
    oCache.AddImage(Image(0, 1024000), v, kNoTrace);
    oCache.AddImage(Image(0, 1024000), v, kNoTrace);
    oCache.AddImage(Image(50, 50), v, kNoTrace);
    v.clear();
    oCache.AddImage(Image(60, 50), v, kNoTrace);
    const std::vector<Command> c = CommandsOf(v);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NE(c[0].index, 0) << "the most-used image was evicted first";
}
