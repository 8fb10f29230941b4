/*
 * Decides for each tile on its way to one viewer whether it travels whole or as the number of a
 * slot the viewer already holds. AddImage sends the item through Decide, which may first queue a
 * reset or evictions, then looks the tile up by key and ends in a hit, a new slot or no caching.
 * The slot array, key map, byte total and next index have to change together, because a slot
 * number sent out is a promise about what the viewer stores. Commands enter the list ahead of the
 * item, so list order is part of the protocol.
 */
#include "sharing/presenter/ViewerImageCache.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

namespace {

// The cache's records name the operation that makes its decisions.
constexpr const char* FN = "ViewerSession::AddImageToDelta";

const char* YesNo(bool b) { return b ? "true" : "false"; }

std::unique_ptr<ScreenUpdateItem> CacheCommand(int iOperation) {
    auto o = std::make_unique<ScreenUpdateItem>();
    o->m_iType = ScreenUpdateItem::IMAGE_CACHE_CONTROL;
    o->m_iImageCacheOperation = iOperation;
    return o;
}

}  // namespace

ViewerImageCache::ViewerImageCache(int iSlots, bool bRecorder) : m_bRecorder(bRecorder) {
    const int n = std::max(0, iSlots);
    m_aCachedImage.resize(size_t(n));
    // With 1000 slots the threshold is 744: a delta that starts with the next index at 744 or
    // above begins with a reset, while a delta already under way may go on to index 999.
    m_iCacheResetThreshold = n - CACHE_RESET_HEADROOM;
}

int ViewerImageCache::ConfiguredWeightPerCacheReference() {
    std::string sWeight;
    if (MyConfigure::ReadKey("WEIGHT_PER_CACHE_REFERENCE", sWeight) && !sWeight.empty()) {
        char* pEnd = nullptr;
        const long lWeight = std::strtol(sWeight.c_str(), &pEnd, 10);
        // strtol has to consume the text to its end, so "12x" gives the default, as do a negative
        // number and one above 65535. A text too large for a long comes back as the type's limit
        // and fails the same range test.
        if (pEnd && *pEnd == '\0' && lWeight >= 0 && lWeight <= 0xFFFF)
            return int(lWeight);
    }
    return DEFAULT_WEIGHT_PER_CACHE_REFERENCE;
}

// Reading the mark clears it, so this belongs only where a delta is about to go out; otherwise the
// reset would stay unannounced.
bool ViewerImageCache::TakeEmptied() {
    const bool b = m_bCacheEmptied;
    m_bCacheEmptied = false;
    return b;
}

bool ViewerImageCache::CompareCacheScore(const CachedImage* a, const CachedImage* b) { return a->m_iScore < b->m_iScore; }

std::string ViewerImageCache::CacheKey(const ScreenUpdateItem& o) {
    unsigned s1 = 0, s2 = 0, s3 = 0;
    // The samples sit at a quarter, a half and three quarters: bytes 250, 500 and 750 of 1000. Up
    // to 5 bytes the samples stay 0. The key is a quick filter only; two different tiles can share
    // one, so Decide compares the bytes before it calls a hit.
    if (o.m_sData && o.m_lLength > 5) {
        const int iHalf = o.m_lLength / 2, iQuarter = iHalf / 2;
        s1 = o.m_sData[iQuarter];
        s2 = o.m_sData[iHalf];
        s3 = o.m_sData[iHalf + iQuarter];
    }
    char sKey[MAX_CACHE_KEY];
    std::snprintf(sKey, sizeof(sKey), "%d-%d-%d-%d-%u-%u-%u", o.m_lLength, int(o.m_hHeight), int(o.m_hWidth),
                  o.m_iType, s1, s2, s3);
    return sKey;
}

void ViewerImageCache::TraceDecision(const TraceContext& u, const char* sFormat, ...) {
    if (!u.bTrace)
        return;
    // A longer text is cut to this buffer. Connection, delta and frame are added by LOG_WRITE
    // afterwards, so the cut does not cost them.
    char sHead[512];
    va_list args;
    va_start(args, sFormat);
    std::vsnprintf(sHead, sizeof(sHead), sFormat, args);
    va_end(args);
    LOG_WRITE(FN, 0, "%s, m_bInGoodConnection = %s, m_iCurrentDeltaId = %d, m_hFrameId = %d ", sHead,
              YesNo(u.bInGoodConnection), u.iCurrentDeltaId, u.iFrameId);
}

void ViewerImageCache::Reset(ItemList& vDelta, const TraceContext& u) {
    TraceDecision(u,
                  "IMAGE_CACHE_DELETE_ALL \n m_iCachedImageIndex = %d, m_iCachedImageTotalSize = %lld, "
                  "ClientBase::m_iMaxCachedImage = %zu, m_bNeedRefreshCache = %s",
                  m_iCachedImageIndex, static_cast<long long>(m_iCachedImageTotalSize), m_aCachedImage.size(),
                  YesNo(m_bNeedRefreshCache));
    // Slots, key map, total and index are emptied in one step with the marks. A key left behind
    // would turn a later tile into a reference to a slot that the viewer has been told to drop.
    m_bNeedRefreshCache = false;
    m_bCacheEmptied = true;
    for (auto& o : m_aCachedImage)
        o.reset();
    m_mCacheKeyToIndex.clear();
    m_iCachedImageTotalSize = 0;
    m_iCachedImageIndex = 0;
    vDelta.push_back(CacheCommand(ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL));
}

void ViewerImageCache::Trim(ItemList& vDelta, const TraceContext& u) {
    if (u.bTrace)
        LOG_WRITE(FN, 0,
                  "Cache overflow: \n m_iCachedImageTotalSize = %lld, MAX_CACHED_IMAGE_SIZE = %d, m_iCachedImageIndex = %d",
                  static_cast<long long>(m_iCachedImageTotalSize), MAX_CACHED_IMAGE_SIZE, m_iCachedImageIndex);
    // Collecting the pointers first lets the loop below erase map entries as it goes; a pointer is
    // used only until its own slot is released.
    std::vector<CachedImage*> vImages;
    for (const auto& [sKey, iIndex] : m_mCacheKeyToIndex)
        if (iIndex >= 0 && size_t(iIndex) < m_aCachedImage.size() && m_aCachedImage[size_t(iIndex)])
            vImages.push_back(m_aCachedImage[size_t(iIndex)].get());
    // Ascending scores put the least useful image first. Images with equal scores stay in the
    // map's key order.
    std::stable_sort(vImages.begin(), vImages.end(), &ViewerImageCache::CompareCacheScore);
    for (CachedImage* p : vImages) {
        // With 10,300,000 bytes cached and a lowest-scored image of 50,000, the image goes and
        // 10,250,000 remain. The loop stops at the first image whose loss would take the total
        // below the floor, even if a smaller one further on would still fit.
        if (m_iCachedImageTotalSize - p->m_lLength < CACHE_TRIM_FLOOR)
            break;
        m_iCachedImageTotalSize -= p->m_lLength;
        auto oCommand = CacheCommand(ScreenUpdateItem::IMAGE_CACHE_DELETE);
        oCommand->m_hCacheIndex = uint16_t(p->m_iIndex);
        vDelta.push_back(std::move(oCommand));
        TraceDecision(u, "IMAGE_CACHE_DELETE: m_hCacheIndex = %d", p->m_iIndex);
        // The key is erased while p still exists, since releasing the slot destroys the image and
        // the string in it.
        m_mCacheKeyToIndex.erase(p->m_sKey);
        // The slot stays empty: its index is not handed out again before the next reset.
        m_aCachedImage[size_t(p->m_iIndex)].reset();
    }
}

void ViewerImageCache::TakeHit(ScreenUpdateItem& oItem, CachedImage& uCached, int t, const std::string& sKey,
                               const TraceContext& u) {
    const int32_t lLength = oItem.m_lLength;
    oItem.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_EXISTED;
    oItem.m_hCacheIndex = uint16_t(t);
    // 16-bit bookkeeping saturates: a wrap would make the most-used tiles look unused and send
    // them out of the cache first.
    uCached.m_hLastUse = uint16_t(std::min(m_iCachedImageIndex, 0xFFFF));
    uCached.m_hReferenceWeight =
        uint16_t(std::min(int(uCached.m_hReferenceWeight) + (m_iWeightPerCacheReference & 0xFFFF), 0xFFFF));
    // An image stored at index 10 starts with score 10. With the default weight, a hit while the
    // next index is 300 makes it 300 + 256 = 556, and another at 310 makes it 310 + 512 = 822, so
    // it outlasts an unused image stored at index 500.
    uCached.m_iScore = int32_t(uCached.m_hLastUse) + int32_t(uCached.m_hReferenceWeight);
    // A hit travels as its record alone; its length stays for the statistics.
    oItem.ReleaseData();
    oItem.m_lLength = lLength;
    TraceDecision(u, "IMAGE_CACHE_EXISTED: m_hCacheIndex = %d, skey = %s", t, sKey.c_str());
}

void ViewerImageCache::Store(ScreenUpdateItem& oItem, const std::string& sKey, const TraceContext& u) {
    const int i = m_iCachedImageIndex;
    const int32_t lLength = oItem.m_lLength;
    if (m_aCachedImage[size_t(i)]) {
        // Cannot happen while indices are handed out only once per reset; should it, the old
        // image leaves the books with its slot.
        LOG_WRITE(FN, 3, "ERROR: m_aCachedImage[%d] is not released", i);
        m_iCachedImageTotalSize -= m_aCachedImage[size_t(i)]->m_lLength;
        m_mCacheKeyToIndex.erase(m_aCachedImage[size_t(i)]->m_sKey);
    }
    auto pCached = std::make_unique<CachedImage>();
    pCached->m_lLength = lLength;
    pCached->m_sData.assign(oItem.m_sData, oItem.m_sData + lLength);
    pCached->m_hLastUse = uint16_t(std::min(i, 0xFFFF));
    pCached->m_hReferenceWeight = 0;
    // A new image scores its own index, so among images without a hit the oldest leaves first.
    pCached->m_iScore = i;
    pCached->m_sKey = sKey;
    pCached->m_iIndex = i;
    m_aCachedImage[size_t(i)] = std::move(pCached);
    m_mCacheKeyToIndex[sKey] = i;
    m_iCachedImageTotalSize += lLength;
    oItem.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_NEW;
    oItem.m_hCacheIndex = uint16_t(i);
    oItem.m_sCacheKey = sKey;
    TraceDecision(u, "IMAGE_CACHE_NEW: m_hCacheIndex = %d, sKey = %s", i, sKey.c_str());
    ++m_iCachedImageIndex;
}

void ViewerImageCache::AddImage(std::unique_ptr<ScreenUpdateItem> oItem, ItemList& vDelta, const TraceContext& u) {
    Decide(*oItem, vDelta, u);
    vDelta.push_back(std::move(oItem));
}

// The order is fixed: reset, slot limit, type test, eviction, lookup. Reset and eviction need an
// empty vDelta, for a later one could delete a slot that an item already in the delta names. An
// item that fails the limit or the type test keeps IMAGE_CACHE_NONE and travels whole.
void ViewerImageCache::Decide(ScreenUpdateItem& oItem, ItemList& vDelta, const TraceContext& u) {
    oItem.m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_NONE;
    bool bDeltaStart = vDelta.empty();
    const int iSlots = SlotCount();

    // Without slots nothing is ever cached, and a reset would only repeat itself every delta.
    if (!m_bRecorder && iSlots > 0 && bDeltaStart &&
        (m_bNeedRefreshCache || m_iCachedImageIndex >= m_iCacheResetThreshold)) {
        Reset(vDelta, u);
        bDeltaStart = false;
    }
    // A viewer without slots also ends here, since 0 >= 0, so the code below can rely on a slot
    // being free at the next index.
    if (m_iCachedImageIndex >= iSlots) {
        if (ClientBase::m_bIsDebug.load())
            LOG_WRITE(FN, 2,
                      "WARNING: overflow the cache limit. skipping caching now! m_iCachedImageIndex = %d >= "
                      "ClientBase::m_iMaxCachedImage = %d",
                      m_iCachedImageIndex, iSlots);
        return;
    }
    const bool bCacheable =
        (oItem.m_iType == ScreenUpdateItem::JPEG_IMAGE || oItem.m_iType == ScreenUpdateItem::WEBP_IMAGE) &&
        oItem.m_lLength > 0 && oItem.m_sData && !m_bRecorder;
    if (!bCacheable)
        return;
    const int32_t lLength = oItem.m_lLength;
    // A hit adds to this total alone, a miss to this one and to m_lTotalImageSizeWithCache;
    // LogSaving reports the difference.
    m_lTotalImageSizeWithoutCache += lLength;
    const std::string sKey = CacheKey(oItem);

    if (bDeltaStart && m_iCachedImageTotalSize > MAX_CACHED_IMAGE_SIZE)
        Trim(vDelta, u);

    // The lookup has to follow Trim, which erases keys: a slot found earlier could belong to an
    // image that was just evicted.
    const auto itKey = m_mCacheKeyToIndex.find(sKey);
    if (itKey != m_mCacheKeyToIndex.end()) {
        const int t = itKey->second;
        if (t < 0 || t >= iSlots) {
            LOG_WRITE(FN, 3, "ERROR: iCachedImageIndex is invalid");
            return;
        }
        CachedImage* pCached = m_aCachedImage[size_t(t)].get();
        // Equal keys do not prove equal tiles, and a false hit would show the viewer another
        // picture. On a mismatch the older image keeps key and slot, and the new tile goes out
        // uncached.
        if (pCached && pCached->m_lLength == lLength &&
            std::memcmp(pCached->m_sData.data(), oItem.m_sData, size_t(lLength)) == 0) {
            TakeHit(oItem, *pCached, t, sKey, u);
            return;
        }
    }

    m_lTotalImageSizeWithCache += lLength;
    if (m_lTotalImageSizeWithoutCache < m_lTotalImageSizeWithCache) {
        if (u.bTrace)
            LOG_WRITE(FN, 0,
                      "Total image size overflow!!! m_lTotalImageSizeWithCache = %lld, m_lTotalImageSizeWithoutCache = %lld",
                      static_cast<long long>(m_lTotalImageSizeWithCache),
                      static_cast<long long>(m_lTotalImageSizeWithoutCache));
        m_lTotalImageSizeWithCache = m_lTotalImageSizeWithoutCache = 0;
    }
    if (itKey == m_mCacheKeyToIndex.end())
        Store(oItem, sKey, u);
    else
        TraceDecision(u, "IMAGE_CACHE_NONE key %s conflicts with index %d in map, don't cache it.", sKey.c_str(),
                      itKey->second);
}

void ViewerImageCache::LogSaving(int iViewerUserId) const {
    // With 1000 bytes offered and 400 sent whole, 600 are saved and the log shows 60 percent.
    const int64_t lWithout = m_lTotalImageSizeWithoutCache;
    const int64_t lSaved = lWithout - m_lTotalImageSizeWithCache;
    // Before the first image went out there is nothing to save from.
    const int64_t lPercentage = lWithout > 0 ? 100 * lSaved / lWithout : 0;
    LOG_WRITE("PresenterProcessor::PresenterMain", 0,
              "Image cache saving: %lld percentage \n m_iViewerUserId = %d, m_iCachedImageIndex = %d, "
              "m_iCachedImageTotalSize = %lld, ClientBase::m_iMaxCachedImage = %d, m_iWeightPerCacheReference = %d, "
              "m_lTotalImageSizeWithoutCache = %lld, m_lTotalImageSizeWithCache = %lld, size saved = %lld",
              (long long)lPercentage, iViewerUserId, m_iCachedImageIndex, (long long)m_iCachedImageTotalSize,
              ClientBase::m_iMaxCachedImage.load(), m_iWeightPerCacheReference, (long long)lWithout,
              (long long)m_lTotalImageSizeWithCache, (long long)lSaved);
}
