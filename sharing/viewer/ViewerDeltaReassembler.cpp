/*
 * Rebuilds a screen delta from the pieces it arrives in and hands out its items as soon as each is
 * whole, without waiting for the end of the delta. Add opens a delta from its first piece, appends
 * later ones to one buffer, and lets ParseItems cut items out of it; ApplyCache then gives each
 * item its data from the wire or from a cache slot. CreateCache must run before tiles can be kept
 * between deltas, and the cache outlives Reset, which only drops the delta in progress. Every size
 * is checked against the announced total before bytes are stored or read.
 */
#include "sharing/viewer/ViewerDeltaReassembler.h"

#include <algorithm>
#include <cstring>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "support/ByteReader.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

namespace {
constexpr const char* FN = "ViewerProcessor::UpdateViewerWindowByImage";
constexpr const char* FN_CACHE = "ViewerProcessor::GetImageAndProcessCaching";

bool Traced() {
    return (ClientBase::m_iTraceLevel.load() & TraceBit::SCREEN_CACHE) != 0;
}
const char* YN(bool b) {
    return b ? "Y" : "N";
}

// A new owned copy of n bytes (null for none).
uint8_t* CopyOf(const uint8_t* p, size_t n) {
    // Null also stands for a zero length, so callers test the returned pointer and set the item's
    // length to 0 to match it.
    if (!p || n == 0)
        return nullptr;
    uint8_t* pCopy = new uint8_t[n];
    std::memcpy(pCopy, p, n);
    return pCopy;
}
}  // namespace

ViewerDeltaReassembler::ViewerDeltaReassembler(uint32_t lMaxDeltaSize, size_t iMaxCacheBytes)
    : m_lMaxDeltaSize(lMaxDeltaSize), m_iMaxCacheBytes(iMaxCacheBytes) {}

// Touches only the delta in progress: the cache slots and their byte count stay, since later
// deltas refer to tiles sent earlier.
void ViewerDeltaReassembler::Reset() {
    m_bOpen = false;
    m_vBuffer.clear();
    m_vBuffer.shrink_to_fit();
    m_iParsed = 0;
    m_hItemsParsed = 0;
}

// Only the first call sets the slot count; a later one changes nothing until ReleaseCache has run.
// A negative count gives zero slots, and then every cache index is out of range: new tiles still
// leave with their data, but none are kept.
void ViewerDeltaReassembler::CreateCache(int iSlots) {
    if (m_bCacheCreated)
        return;
    m_bCacheCreated = true;
    m_vCache.resize(size_t(std::clamp(iSlots, 0, MAX_CACHE_SLOTS)));
}

void ViewerDeltaReassembler::ReleaseCache() {
    m_vCache.clear();
    m_iCacheBytes = 0;
    m_bCacheCreated = false;
}

void ViewerDeltaReassembler::EmptySlot(size_t i) {
    if (i < m_vCache.size() && m_vCache[i]) {
        // The same clamped length that was added when the slot was filled is taken off here, so
        // m_iCacheBytes stays the sum over the filled slots and cannot wrap below zero.
        m_iCacheBytes -= size_t(std::max(m_vCache[i]->m_lLength, 0));
        m_vCache[i].reset();
    }
}

// Closes the delta along with reporting the fault, so its remaining continuation pieces find none
// open and are dropped until the next head. Items already put in the caller's list stay there.
ViewerDeltaReassembler::Result ViewerDeltaReassembler::Refuse(const char* sWhat, size_t iOffset, WireFault* pFault) {
    SharingWire::Refuse(FN, sWhat, iOffset, pFault);
    Reset();
    return Result::REFUSED;
}

bool ViewerDeltaReassembler::ReadHead(const uint8_t* p, size_t n, WireFault* pFault) {
    ByteReader oReader(p, n);
    Head u;
    uint16_t hFrameId = 0;
    uint8_t bBrowser = 0, bStill = 0, bStillByBrowser = 0;
    // The reads follow the wire order: 2 + 2 + 1 + 1 + 4 + 2 + 1 + 1 + 4 = 18 bytes. The total
    // size therefore starts at offset 6, the offset Add reports when it refuses that value.
    if (!(oReader.ReadU16(hFrameId) && oReader.ReadU16(u.hNumberOfImage) && oReader.ReadU8(bBrowser) &&
          oReader.ReadU8(u.bDeltaType) && oReader.ReadU32(u.lTotalSize) &&
          oReader.ReadU16(u.hDeltaIdReceivedByPresenter) && oReader.ReadU8(bStill) && oReader.ReadU8(bStillByBrowser) &&
          oReader.ReadU32(u.lSizeWithoutCache))) {
        SharingWire::Refuse(FN, "the first piece of a delta is shorter than its 18-byte header", n, pFault);
        return false;
    }
    u.hFrameId = int16_t(hFrameId);
    u.bSupportBrowser = bBrowser != 0;
    // The frame's own still mark is a bit of the delta type; the two separate still bytes go to
    // the requested marks below.
    u.bIsStill = (u.bDeltaType & ScreenUpdateDelta::STILL_FIRST) != 0;
    u.bRequestedStill = bStill != 0;
    u.bRequestedStillByBrowserAgent = bStillByBrowser != 0;
    // Stored only after every read succeeded, so a short piece leaves the previous head untouched.
    m_uHead = u;
    return true;
}

ViewerDeltaReassembler::Result ViewerDeltaReassembler::Add(const uint8_t* p, size_t n, Piece ePiece,
                                                           ScreenUpdateList& vItems, bool& bNewHead,
                                                           WireFault* pFault) {
    bNewHead = false;
    if (!p)
        n = 0;
    // A head while a delta is open abandons the old one but is itself still processed. The fault
    // pointer is null here because the new delta may be perfectly good.
    if (m_bOpen && ePiece == Piece::HEAD) {
        SharingWire::Refuse(FN, "a new delta before the open one was complete", m_vBuffer.size(), nullptr);
        Reset();
    }
    if (!m_bOpen) {
        if (ePiece == Piece::CONTINUATION) {
            SharingWire::Refuse(FN, "a continuation piece with no delta open", 0, pFault);
            return Result::DROPPED;
        }
        if (!ReadHead(p, n, pFault)) {
            Reset();
            return Result::REFUSED;
        }
        // Set before the size checks, so the caller can see true together with REFUSED or EMPTY.
        bNewHead = true;
        // The smallest total that can hold the announced items: two items need 18 + 2 * 16 = 50
        // bytes. Passing this check also guarantees that subtracting HEAD_SIZE from the total
        // below cannot wrap.
        const uint64_t lHeaders = HEAD_SIZE + uint64_t(m_uHead.hNumberOfImage) * ITEM_HEAD_SIZE;
        if (m_uHead.lTotalSize > m_lMaxDeltaSize)
            return Refuse("delta total size above the cap", 6, pFault);
        if (m_uHead.lTotalSize < lHeaders)
            return Refuse("delta total size below its item headers", 6, pFault);
        // A delta without items ends here and is never opened; any bytes after its head are
        // ignored.
        if (m_uHead.hNumberOfImage == 0) {
            Reset();
            return Result::EMPTY;
        }
        if (n > m_uHead.lTotalSize)
            return Refuse("bytes past the delta's total size", m_uHead.lTotalSize, pFault);
        m_bOpen = true;
        // The whole delta is allocated once, from a total that passed the cap.
        m_vBuffer.reserve(m_uHead.lTotalSize - HEAD_SIZE);
        // The buffer holds only what follows the head, so offsets into it are HEAD_SIZE less than
        // offsets in the delta; the fault offsets add it back.
        m_vBuffer.assign(p + HEAD_SIZE, p + n);
    } else {
        // The right side is the room still free. With a total of 1000 and 600 bytes buffered, 1000
        // - 18 - 600 = 382 more may come. It cannot wrap, because no piece is ever stored past the
        // total.
        if (n > m_uHead.lTotalSize - HEAD_SIZE - m_vBuffer.size())
            return Refuse("bytes past the delta's total size", m_uHead.lTotalSize - HEAD_SIZE - m_vBuffer.size(),
                          pFault);
        m_vBuffer.insert(m_vBuffer.end(), p, p + n);
    }

    // ParseItems has already reported the fault and reset the state when it returns false.
    if (!ParseItems(vItems, pFault))
        return Result::REFUSED;
    if (m_vBuffer.size() + HEAD_SIZE < m_uHead.lTotalSize)
        return Result::INCOMPLETE;
    // All bytes are here, so an item still unparsed can only mean that fewer than 16 bytes were
    // left for its header.
    if (m_hItemsParsed < m_uHead.hNumberOfImage)
        return Refuse("an item header reaches past the delta's total size", HEAD_SIZE + m_iParsed, pFault);
    if (m_iParsed != m_vBuffer.size())
        return Refuse("bytes after the last item inside the total size", HEAD_SIZE + m_iParsed, pFault);
    Reset();
    return Result::COMPLETE;
}

// Resumes where the last piece left off. m_iParsed moves only past whole items, so an item whose
// data is cut off has its header read again when the next piece arrives.
bool ViewerDeltaReassembler::ParseItems(ScreenUpdateList& vItems, WireFault* pFault) {
    const size_t iRoom = m_uHead.lTotalSize - HEAD_SIZE;
    while (m_hItemsParsed < m_uHead.hNumberOfImage && m_vBuffer.size() - m_iParsed >= ITEM_HEAD_SIZE) {
        ByteReader oReader(m_vBuffer.data() + m_iParsed, m_vBuffer.size() - m_iParsed);
        uint16_t hX = 0, hY = 0, hWidth = 0, hHeight = 0, hCacheIndex = 0;
        uint8_t bType = 0, bOperation = 0;
        uint32_t lLength = 0;
        // Sixteen bytes are there; these reads cannot fail.
        (void)(oReader.ReadU16(hX) && oReader.ReadU16(hY) && oReader.ReadU16(hWidth) && oReader.ReadU16(hHeight) &&
               oReader.ReadU8(bType) && oReader.ReadU32(lLength) && oReader.ReadU8(bOperation) &&
               oReader.ReadU16(hCacheIndex));
        // A cache hit carries no data whatever its length says.
        const size_t iData = bOperation == ScreenUpdateItem::IMAGE_CACHE_EXISTED ? 0 : lLength;
        // Tested against the announced total first, so an impossible length is refused at once
        // instead of being waited for. Neither subtraction can wrap: the loop condition guarantees
        // a full header in the buffer, and the buffer never exceeds iRoom. The 9 in the fault
        // offset is where the length field starts within the item header.
        if (iData > iRoom - m_iParsed - ITEM_HEAD_SIZE) {
            Refuse("item data reaches past the delta's total size", HEAD_SIZE + m_iParsed + 9, pFault);
            return false;
        }
        if (iData > m_vBuffer.size() - m_iParsed - ITEM_HEAD_SIZE)
            break;  // its data is still to come
        auto u = std::make_unique<ScreenUpdateItem>();
        u->m_hX = int16_t(hX);
        u->m_hY = int16_t(hY);
        u->m_hWidth = hWidth;
        u->m_hHeight = hHeight;
        u->m_iType = bType;
        u->m_lLength = int32_t(lLength);
        u->m_iImageCacheOperation = bOperation;
        u->m_hCacheIndex = hCacheIndex;
        // Must run before the item is moved into the list, and while the buffer still holds the
        // data it copies from.
        ApplyCache(*u, m_vBuffer.data() + m_iParsed + ITEM_HEAD_SIZE);
        vItems.push_back(std::move(u));
        m_iParsed += ITEM_HEAD_SIZE + iData;
        ++m_hItemsParsed;
    }
    return true;
}

// Every item leaves with its own copy of its data or none; a slot keeps a second copy.
void ViewerDeltaReassembler::ApplyCache(ScreenUpdateItem& u, const uint8_t* pData) {
    const int iIndex = u.m_hCacheIndex;
    const bool bValid = size_t(iIndex) < m_vCache.size();
    const int iDeltaId = m_uHead.hDeltaIdReceivedByPresenter;
    const int iFrameId = m_uHead.hFrameId;
    const char* sGood = YN(ClientBase::m_bInGoodConnection.load());
    // A cache hit's length is not bounded by ParseItems and may turn negative as a signed value,
    // hence the clamp.
    const size_t iLength = size_t(std::max(u.m_lLength, 0));
    auto TakeData = [&] {
        u.m_sData = CopyOf(pData, iLength);
        u.m_bOwnData = true;
        u.m_bDeleteData = true;
        if (!u.m_sData)
            u.m_lLength = 0;
    };
    auto Invalid = [&] { LOG_WRITE(FN_CACHE, 2, "ERROR: invalid uImage->m_hCacheIndex = %d", iIndex); };

    // Control items change slots and carry no picture, yet they still reach the caller's list,
    // with length 0. Data bytes they announced are skipped by ParseItems.
    if (u.m_iType == ScreenUpdateItem::IMAGE_CACHE_CONTROL) {
        u.m_lLength = 0;
        if (u.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL) {
            if (Traced())
                LOG_WRITE(FN_CACHE, 0, "IMAGE_CACHE_DELETE_ALL, m_bInGoodConnection = %s, m_iDeltaId = %d, m_hFrameId = %d ",
                          sGood, iDeltaId, iFrameId);
            // Empties the slots but keeps their number, so the same indexes remain usable
            // afterwards.
            for (size_t i = 0; i < m_vCache.size(); ++i)
                EmptySlot(i);
        } else if (u.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_DELETE) {
            if (Traced())
                LOG_WRITE(FN_CACHE, 0,
                          "IMAGE_CACHE_DELETE: m_hCacheIndex = %d, m_bInGoodConnection = %s, m_iDeltaId = %d, m_hFrameId = %d ",
                          iIndex, sGood, iDeltaId, iFrameId);
            if (!bValid)
                Invalid();
            else if (!m_vCache[size_t(iIndex)])
                LOG_WRITE(FN_CACHE, 2, "ERROR: m_aCachedImage[%d] is NULL. It should exist", iIndex);
            else
                EmptySlot(size_t(iIndex));
        }
        return;
    }

    switch (u.m_iImageCacheOperation) {
    case ScreenUpdateItem::IMAGE_CACHE_EXISTED: {
        if (Traced())
            LOG_WRITE(FN_CACHE, 0, "IMAGE_CACHE_EXISTED: m_hCacheIndex = %d, m_bInGoodConnection = %s, m_iDeltaId = %d, m_hFrameId = %d",
                      iIndex, sGood, iDeltaId, iFrameId);
        const int32_t lAnnounced = u.m_lLength;
        // Cleared first so that each early return below leaves an item with neither data nor
        // length; the announced length is kept only for the log.
        u.m_lLength = 0;
        if (!bValid) {
            Invalid();
            return;
        }
        const ScreenUpdateItem* pSlot = m_vCache[size_t(iIndex)].get();
        if (!pSlot) {
            LOG_WRITE(FN_CACHE, 2, "ERROR: m_aCachedImage[%d] is NULL", iIndex);
            return;
        }
        if (pSlot->m_hWidth != u.m_hWidth || pSlot->m_hHeight != u.m_hHeight) {
            LOG_WRITE(FN_CACHE, 2, "ERROR: m_aCachedImage[%d]->m_lLength %d != uImage->m_lLength %d", iIndex,
                      pSlot->m_lLength, lAnnounced);
            return;
        }
        // A copy rather than the slot's pointer, so the item stays usable after the slot is
        // replaced or emptied, even by a later item of the same delta.
        u.m_sData = CopyOf(pSlot->m_sData, size_t(std::max(pSlot->m_lLength, 0)));
        u.m_lLength = u.m_sData ? pSlot->m_lLength : 0;
        u.m_bOwnData = true;
        u.m_bDeleteData = true;
        return;
    }
    case ScreenUpdateItem::IMAGE_CACHE_NEW: {
        if (Traced())
            LOG_WRITE(FN_CACHE, 0,
                      "IMAGE_CACHE_NEW: m_hCacheIndex = %d, m_lLength = %d, m_bInGoodConnection = %s, m_iDeltaId = %d, m_hFrameId = %d ",
                      iIndex, u.m_lLength, sGood, iDeltaId, iFrameId);
        // Taken before the slot is looked at, so the tile can be shown even when its index is
        // invalid or the cache is full.
        TakeData();
        if (!bValid) {
            Invalid();
            return;
        }
        if (m_vCache[size_t(iIndex)] && Traced())
            LOG_WRITE(FN_CACHE, 0, "ERROR: m_aCachedImage[%d] should not exist", iIndex);
        // Emptied before the budget test so that the old tile's bytes count as free. With a cap of
        // 1000, 900 in use and 300 of them in this slot, a 350-byte tile fits because only 600
        // remain in use.
        EmptySlot(size_t(iIndex));
        // m_iCacheBytes never exceeds the cap, so the subtraction cannot wrap. A tile that does
        // not fit leaves its slot empty, and later hits on that slot yield items without data.
        if (size_t(u.m_lLength) > m_iMaxCacheBytes - m_iCacheBytes) {
            LOG_WRITE(FN_CACHE, 2, "the image cache is full (%zu bytes): slot %d is left empty", m_iCacheBytes, iIndex);
            return;
        }
        auto oCopy = std::make_unique<ScreenUpdateItem>();
        oCopy->CopyHeaderFrom(u);
        oCopy->m_sData = CopyOf(u.m_sData, size_t(u.m_lLength));
        oCopy->m_lLength = oCopy->m_sData ? u.m_lLength : 0;
        m_iCacheBytes += size_t(oCopy->m_lLength);
        m_vCache[size_t(iIndex)] = std::move(oCopy);
        return;
    }
    case ScreenUpdateItem::IMAGE_CACHE_NONE:
        if (Traced())
            LOG_WRITE(FN_CACHE, 0,
                      "IMAGE_CACHE_NONE: m_hCacheIndex = %d, m_lLength = %d, m_bInGoodConnection = %s, m_iDeltaId = %d, m_hFrameId = %d ",
                      iIndex, u.m_lLength, sGood, iDeltaId, iFrameId);
        TakeData();
        return;
    default:
        // An unknown operation leaves the item without data, while ParseItems still steps over its
        // bytes, so the items after it are read correctly.
        u.m_lLength = 0;
        return;
    }
}
