#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sharing/viewer/ViewerWindowSink.h"
#include "sharing/wire/SharingWire.h"
#include "sharing/wire/WireFault.h"

// The viewer's side of screen deltas: joins the pieces of one delta, parses each item as soon
// as its bytes are in (cursor items take effect before the rest of the delta has arrived),
// and resolves the image cache that lets the presenter send a repeated tile once.
//
// The bytes come from the presenter and are checked before they are kept: the first piece
// must hold the whole 18-byte header; the announced total must lie between the item headers'
// room (18 + 16 x items) and the cap; no piece may bring bytes past that total, and no item
// may reach past it. A delta that breaks any of these is refused whole.
//
// The cache outlives deltas and presenters: Reset drops the delta being received and keeps
// the slots. Owned by the viewer thread.
class ViewerDeltaReassembler {
public:
    static constexpr size_t HEAD_SIZE = 18;
    static constexpr size_t ITEM_HEAD_SIZE = 16;
    // The cache index is 16 bits and 0xFFFF means none.
    static constexpr int MAX_CACHE_SLOTS = 0xFFFF;
    // The bytes all slots may hold together: the slot count comes from the server and each
    // image from the presenter, so neither alone bounds the cache. An image that would pass
    // it is used but not kept (a later hit on its slot finds it empty and the next still
    // frame repairs the area).
    static constexpr size_t MAX_CACHE_BYTES = size_t(256) << 20;

    // Whether a piece starts a delta: the presenter marks a sub-delta's first packet
    // ("DeltaHeader=Y"); the router's relay marks nothing.
    enum class Piece { HEAD, CONTINUATION, UNMARKED };
    enum class Result {
        INCOMPLETE,  // kept; more pieces to come
        COMPLETE,    // the delta is whole and every item was handed out
        EMPTY,       // a header announcing no items: nothing kept
        REFUSED,     // the delta breaks the rules above (logged); nothing of it is kept
        DROPPED,     // a continuation with no delta open (logged)
    };

    struct Head {
        int16_t hFrameId = -1;
        uint16_t hNumberOfImage = 0;
        bool bSupportBrowser = false;
        uint8_t bDeltaType = 0;
        bool bIsStill = false;
        uint32_t lTotalSize = 0;
        uint16_t hDeltaIdReceivedByPresenter = 0;
        bool bRequestedStill = false;
        bool bRequestedStillByBrowserAgent = false;
        uint32_t lSizeWithoutCache = 0;
    };

    explicit ViewerDeltaReassembler(uint32_t lMaxDeltaSize = SharingWire::DEFAULT_MAX_DELTA_SIZE,
                                    size_t iMaxCacheBytes = MAX_CACHE_BYTES);

    // One piece. The items it completes go to vItems in delta order, each with its own copy
    // of its data (cache operations applied). bNewHead tells whether this piece read a header
    // (Header() is then the new one, whatever the result).
    Result Add(const uint8_t* p, size_t n, Piece ePiece, ScreenUpdateList& vItems, bool& bNewHead,
               WireFault* pFault = nullptr);
    // Drops the delta being received; the cache stays.
    void Reset();
    bool InProgress() const { return m_bOpen; }
    const Head& Header() const { return m_uHead; }

    // Makes the cache with iSlots slots when none exists yet (a later call changes nothing).
    void CreateCache(int iSlots);
    bool HasCache() const { return m_bCacheCreated; }
    size_t CacheSlots() const { return m_vCache.size(); }
    size_t CacheBytes() const { return m_iCacheBytes; }
    // The item in a slot, or null (tests).
    const ScreenUpdateItem* CachedItem(size_t i) const { return i < m_vCache.size() ? m_vCache[i].get() : nullptr; }
    void ReleaseCache();

private:
    Result Refuse(const char* sWhat, size_t iOffset, WireFault* pFault);
    bool ReadHead(const uint8_t* p, size_t n, WireFault* pFault);
    // Parses the items whose bytes are all in; false when one reaches past the total.
    bool ParseItems(ScreenUpdateList& vItems, WireFault* pFault);
    void ApplyCache(ScreenUpdateItem& u, const uint8_t* pData);
    void EmptySlot(size_t i);

    const uint32_t m_lMaxDeltaSize;
    const size_t m_iMaxCacheBytes;
    Head m_uHead;
    bool m_bOpen = false;
    std::vector<uint8_t> m_vBuffer;  // the delta without its header
    size_t m_iParsed = 0;            // offset in m_vBuffer of the first item not yet parsed
    uint16_t m_hItemsParsed = 0;
    bool m_bCacheCreated = false;
    std::vector<std::unique_ptr<ScreenUpdateItem>> m_vCache;
    size_t m_iCacheBytes = 0;
};
