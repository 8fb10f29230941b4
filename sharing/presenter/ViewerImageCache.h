#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/ScreenUpdateItem.h"

// The presenter's account of one viewer's image cache: which tiles that viewer keeps under
// which slot, so that a tile it has seen before travels as a 16-byte record naming the slot
// instead of its bytes. The viewer stores what the presenter tells it (new, delete, delete all)
// and nothing else, so this account is the only place that decides slots and eviction, and the
// cache commands it writes must reach the viewer before the tiles that rely on them.
//
// Slots are handed out in increasing order and never reused before a reset (IMAGE_CACHE_DELETE_ALL
// at the start of a delta, once fewer than CACHE_RESET_HEADROOM are left or when the viewer asked
// for it). While more than MAX_CACHED_IMAGE_SIZE bytes are cached, the lowest-scored images are
// evicted at a delta's start, down to no less than CACHE_TRIM_FLOOR; a hit raises an image's score
// by its last use and by m_iWeightPerCacheReference.
//
// Owned by one ViewerSession and used from the presenter's thread only; no lock.
class ViewerImageCache {
public:
    using ItemList = std::vector<std::unique_ptr<ScreenUpdateItem>>;

    // Cached bytes above which the least-scored images are evicted at a delta's start, and the
    // floor the eviction never goes below.
    static constexpr int MAX_CACHED_IMAGE_SIZE = 10240000;
    static constexpr int CACHE_TRIM_FLOOR = 9216001;
    // Indices kept in reserve: the cache is reset once fewer than these are left.
    static constexpr int CACHE_RESET_HEADROOM = 256;
    static constexpr int DEFAULT_WEIGHT_PER_CACHE_REFERENCE = 256;
    // A cache key's text never exceeds this.
    static constexpr size_t MAX_CACHE_KEY = 128;

    // What the cache's traces name besides the cache: the session's connection and the delta
    // and frame the decision is for. Nothing is traced unless bTrace.
    struct TraceContext {
        bool bTrace = false;
        bool bInGoodConnection = true;
        int iCurrentDeltaId = 0;
        int iFrameId = -1;
    };

    // iSlots: the viewer's slot count (negative reads as none), fixed for the cache's life so
    // that a later change of the client-wide value cannot let an index point past the slots.
    // A recorder's cache holds nothing: the recording keeps every tile whole.
    ViewerImageCache(int iSlots, bool bRecorder);
    ViewerImageCache(const ViewerImageCache&) = delete;
    ViewerImageCache& operator=(const ViewerImageCache&) = delete;

    // The configured score per hit ("WEIGHT_PER_CACHE_REFERENCE"), or the default when the key
    // is absent or not a number from 0 to 0xFFFF.
    static int ConfiguredWeightPerCacheReference();
    void SetWeightPerCacheReference(int iWeight) { m_iWeightPerCacheReference = iWeight; }

    // Takes the item (not null) through the cache onto the end of vDelta, the items of the delta
    // being formed: it gets its cache operation and slot, a hit loses its data (its length stays
    // for the statistics), and the cache commands it needs (a reset, evictions) go before it.
    // A reset and an eviction happen only at a delta's start, with vDelta empty.
    void AddImage(std::unique_ptr<ScreenUpdateItem> oItem, ItemList& vDelta, const TraceContext& uTrace);

    // The viewer asked for its cache to be rebuilt: the next delta starts with a reset.
    void RefreshWithNextFrame() { m_bNeedRefreshCache = true; }
    bool RefreshPending() const { return m_bNeedRefreshCache; }
    // True once after each reset: the first delta of the next frame announces it in its type.
    bool TakeEmptied();

    // The key a tile is looked up by: length, height, width, type and three sampled bytes.
    static std::string CacheKey(const ScreenUpdateItem& oItem);

    int SlotCount() const { return int(m_aCachedImage.size()); }
    int CachedImageCount() const { return int(m_mCacheKeyToIndex.size()); }
    int64_t CachedImageTotalSize() const { return m_iCachedImageTotalSize; }
    // The index the next new image gets.
    int NextIndex() const { return m_iCachedImageIndex; }
    // Bytes of cacheable images offered, and of those that travelled with their data.
    int64_t TotalImageSizeWithoutCache() const { return m_lTotalImageSizeWithoutCache; }
    int64_t TotalImageSizeWithCache() const { return m_lTotalImageSizeWithCache; }

    // "Image cache saving" of the debug log, for the viewer iViewerUserId.
    void LogSaving(int iViewerUserId) const;

private:
    // A cached image: its own copy of the tile's bytes (the sent tile is freed after it went
    // out), and the bookkeeping that decides which image leaves first when the cache is full.
    struct CachedImage {
        int32_t m_lLength = 0;
        std::vector<uint8_t> m_sData;
        uint16_t m_hLastUse = 0;
        uint16_t m_hReferenceWeight = 0;
        int32_t m_iScore = 0;
        std::string m_sKey;
        int m_iIndex = 0;
    };
    static bool CompareCacheScore(const CachedImage* a, const CachedImage* b);

    // Gives the item its cache operation and slot; the commands it needs go onto vDelta first.
    void Decide(ScreenUpdateItem& oItem, ItemList& vDelta, const TraceContext& uTrace);
    // Empties every slot and queues IMAGE_CACHE_DELETE_ALL onto vDelta.
    void Reset(ItemList& vDelta, const TraceContext& uTrace);
    // Evicts the lowest-scored images while the total stays at or above the floor, one
    // IMAGE_CACHE_DELETE each onto vDelta.
    void Trim(ItemList& vDelta, const TraceContext& uTrace);
    // A hit of slot t: the item goes as the slot's number, the image's score rises.
    void TakeHit(ScreenUpdateItem& oItem, CachedImage& uCached, int t, const std::string& sKey,
                 const TraceContext& uTrace);
    // A new image in the next free slot.
    void Store(ScreenUpdateItem& oItem, const std::string& sKey, const TraceContext& uTrace);
    // The trace texts that end with the session's connection, delta and frame.
    static void TraceDecision(const TraceContext& uTrace, const char* sFormat, ...)
        __attribute__((format(printf, 2, 3)));

    const bool m_bRecorder;
    int m_iWeightPerCacheReference = DEFAULT_WEIGHT_PER_CACHE_REFERENCE;
    bool m_bNeedRefreshCache = false;
    // An IMAGE_CACHE_DELETE_ALL was queued and not yet announced in a delta type.
    bool m_bCacheEmptied = false;
    int64_t m_lTotalImageSizeWithoutCache = 0;
    int64_t m_lTotalImageSizeWithCache = 0;
    int m_iCachedImageIndex = 0;
    int64_t m_iCachedImageTotalSize = 0;
    int m_iCacheResetThreshold = 0;
    std::vector<std::unique_ptr<CachedImage>> m_aCachedImage;
    std::map<std::string, int> m_mCacheKeyToIndex;
};
