/*
 * Turns screen deltas, copy offsets, cursors, clipboard data and remote input into wire bytes and
 * back, and builds the request and setup texts. The Encode functions append big-endian fields
 * through the Put helpers, and the matching Parse functions read them in the same order through
 * ByteReader, so a change on one side needs its twin. For records that can arrive in pieces, a
 * separate head reader checks the head and reports the total, which the Parse function then
 * compares with the bytes at hand. Failures go through Refuse, which counts them, logs some and
 * fills in the fault.
 */
#include "sharing/wire/SharingWire.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

namespace {

// One count for all record kinds, so many refused cursors also thin out the log for deltas. It is
// atomic, so refusals on different threads each get a number of their own.
std::atomic<uint64_t> g_lRefusals{0};
// After the first refusals only every 1000th is written, with the running count.
constexpr uint64_t FULL_LOG_COUNT = 20;
constexpr uint64_t LOG_EVERY = 1000;

void PutBytes(std::vector<uint8_t>& v, const uint8_t* p, size_t n) {
    // With n = 0 the pointer is not used, so it may be null, as for an item without data.
    if (n)
        v.insert(v.end(), p, p + n);
}

}  // namespace

// The result is false in every case, so a reader can refuse and leave in one statement. pFault may
// be null; when given, it is filled even if the log line is left out.
bool SharingWire::Refuse(const char* sFunction, const char* sWhat, size_t iOffset, WireFault* pFault) {
    // fetch_add returns the value before the addition, hence the + 1: refusals 1 to 20 are logged,
    // then 1000, 2000 and so on.
    const uint64_t lCount = g_lRefusals.fetch_add(1, std::memory_order_relaxed) + 1;
    if (lCount <= FULL_LOG_COUNT || lCount % LOG_EVERY == 0)
        LOG_WRITE(sFunction, 2, "refused: %s at offset %zu (%llu refused so far)", sWhat, iOffset,
                  static_cast<unsigned long long>(lCount));
    if (pFault)
        *pFault = WireFault{sWhat, iOffset};
    return false;
}

void SharingWire::PutU16(std::vector<uint8_t>& v, uint16_t u) {
    // High byte first: 0x1234 goes out as 0x12, 0x34.
    v.push_back(uint8_t(u >> 8));
    v.push_back(uint8_t(u));
}

void SharingWire::PutU32(std::vector<uint8_t>& v, uint32_t u) {
    v.push_back(uint8_t(u >> 24));
    v.push_back(uint8_t(u >> 16));
    v.push_back(uint8_t(u >> 8));
    v.push_back(uint8_t(u));
}

int16_t SharingWire::NextFrameId(int16_t hFrameId) {
    // The last id is FRAME_ID_COUNT - 1 and is followed by 0. A negative or too large id also
    // restarts at 0, so the result stays in range whatever comes in.
    if (hFrameId < 0 || hFrameId >= FRAME_ID_COUNT - 1)
        return 0;
    return int16_t(hFrameId + 1);
}

// ---- Screen deltas -------------------------------------------------------------------------

namespace {

// The delta of oHeader's header values and hItems items, item i being ItemAt(i).
template <class ItemAt>
std::vector<uint8_t> EncodeDeltaOf(const ScreenUpdateDelta& oHeader, uint16_t hItems, ItemAt fItem) {
    using W = SharingWire;
    // The number of bytes that really follow an item's header: none for a cache hit, a null
    // pointer or a length of 0 or less. The total and the copied data both rest on this answer, so
    // they cannot disagree.
    auto Carried = [](const ScreenUpdateItem& u) {
        return u.m_iImageCacheOperation != ScreenUpdateItem::IMAGE_CACHE_EXISTED && u.m_sData && u.m_lLength > 0
                   ? uint32_t(u.m_lLength)
                   : 0u;
    };
    // The total stands in the head, so it has to be known before the first byte is written. Each
    // item adds 16 header bytes to the 18 of the delta: a cache hit plus an item with 100 bytes of
    // data make 18 + 32 + 100 = 150.
    uint64_t lTotal = ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE + uint64_t(hItems) * ScreenUpdateItem::LIVE_ITEM_HEADER_SIZE;
    for (uint16_t i = 0; i < hItems; ++i)
        lTotal += Carried(fItem(i));

    std::vector<uint8_t> v;
    v.reserve(size_t(lTotal));
    // The frame-less deltas (keep-alive, cursor-only, meeting information) have always gone
    // out as 0x00 0xFF, and viewers compare against that.
    if (oHeader.m_hFrameId == W::NO_FRAME_ID) {
        W::PutU8(v, 0x00);
        W::PutU8(v, 0xFF);
    } else {
        W::PutU16(v, uint16_t(oHeader.m_hFrameId));
    }
    W::PutU16(v, hItems);
    W::PutU8(v, oHeader.m_bSupportBrowser ? 1 : 0);
    W::PutU8(v, uint8_t(oHeader.m_hDeltaType));
    W::PutU32(v, uint32_t(lTotal));
    W::PutU16(v, oHeader.m_hDeltaIdReceivedByPresenter);
    W::PutU8(v, oHeader.m_bRequestedStill ? 1 : 0);
    W::PutU8(v, oHeader.m_bRequestedStillByBrowserAgent ? 1 : 0);
    W::PutU32(v, uint32_t(oHeader.m_lSizeWithoutCache));
    for (uint16_t i = 0; i < hItems; ++i) {
        // An item's data follows directly behind its own header. ParseDelta walks the items in
        // this order and has no offsets to find them by.
        const ScreenUpdateItem& u = fItem(i);
        W::PutU16(v, uint16_t(u.m_hX));
        W::PutU16(v, uint16_t(u.m_hY));
        W::PutU16(v, u.m_hWidth);
        W::PutU16(v, u.m_hHeight);
        W::PutU8(v, uint8_t(u.m_iType));
        // A cache hit keeps the cached item's length although no data follows.
        W::PutU32(v, u.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_EXISTED ? uint32_t(u.m_lLength)
                                                                                        : Carried(u));
        W::PutU8(v, uint8_t(u.m_iImageCacheOperation));
        W::PutU16(v, u.m_hCacheIndex);
        PutBytes(v, u.m_sData, Carried(u));
    }
    return v;
}

}  // namespace

std::vector<uint8_t> SharingWire::EncodeDelta(const ScreenUpdateDelta& oDelta) {
    // Without an item array the count is written as 0, whatever m_hNumberOfImage says, so the loop
    // does not touch a null array.
    const uint16_t hItems = oDelta.m_oScreenUpdateItem ? oDelta.m_hNumberOfImage : 0;
    return EncodeDeltaOf(oDelta, hItems, [&oDelta](uint16_t i) -> const ScreenUpdateItem& {
        return oDelta.m_oScreenUpdateItem[i];
    });
}

std::vector<uint8_t> SharingWire::EncodeDelta(const ScreenUpdateDelta& oHeader,
                                              std::span<const std::unique_ptr<ScreenUpdateItem>> vItems) {
    // The pointers in vItems are dereferenced, so none may be null, and their number must fit the
    // 16-bit count field.
    return EncodeDeltaOf(oHeader, uint16_t(vItems.size()),
                         [&vItems](uint16_t i) -> const ScreenUpdateItem& { return *vItems[i]; });
}

// Judges a delta by its first 18 bytes, so p may hold just the first piece; whether all the bytes
// have come is left to the caller. uHead can already be filled when the answer is false, so it
// counts only after true.
bool SharingWire::ReadDeltaHead(const uint8_t* p, size_t n, uint32_t lMaxDeltaSize, DeltaHead& uHead,
                                WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ReadDeltaHead";
    ByteReader oReader(p, n);
    // One test for the whole head lets the reads below go unchecked.
    if (!oReader.CanRead(ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE))
        return Refuse(FN, "delta header shorter than 18 bytes", oReader.size(), pFault);
    uint16_t hFrameId = 0;
    uint8_t bBrowser = 0, bType = 0;
    (void)(oReader.ReadU16(hFrameId) && oReader.ReadU16(uHead.m_hNumberOfImage) && oReader.ReadU8(bBrowser) &&
           oReader.ReadU8(bType) && oReader.ReadU32(uHead.m_lTotalSize));
    // Offset 6 is where the total stands, behind the frame id, the item count and two single bytes
    // (2 + 2 + 1 + 1).
    if (uHead.m_lTotalSize > lMaxDeltaSize)
        return Refuse(FN, "delta total size above the cap", 6, pFault);
    // The total must cover the headers of the announced items: 3 items need 18 + 3 * 16 = 66
    // bytes, so a total of 60 is refused. As the total is capped, this also bounds the item array
    // that ParseDelta allocates.
    const uint64_t lHeaders = ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE +
                              uint64_t(uHead.m_hNumberOfImage) * ScreenUpdateItem::LIVE_ITEM_HEADER_SIZE;
    if (uHead.m_lTotalSize < lHeaders)
        return Refuse(FN, "delta total size below its item headers", 6, pFault);
    return true;
}

// Builds the items and their buffer aside and touches oDelta only after the last check, so a
// refused delta leaves the old contents as they were.
bool SharingWire::ParseDelta(const uint8_t* p, size_t n, ScreenUpdateDelta& oDelta, const Limits& uLimits,
                             WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ParseDelta";
    DeltaHead uHead;
    if (!ReadDeltaHead(p, n, uLimits.m_lMaxDeltaSize, uHead, pFault))
        return false;
    // The bytes must match the total exactly, so a delta that came in pieces has to be joined
    // before it gets here.
    if (n < uHead.m_lTotalSize)
        return Refuse(FN, "delta shorter than its total size", n, pFault);
    if (n > uHead.m_lTotalSize)
        return Refuse(FN, "bytes past the delta's total size", uHead.m_lTotalSize, pFault);

    // The items will point into this copy and not into p, so the caller's bytes may go away after
    // the call.
    std::unique_ptr<uint8_t[]> uBuffer(new uint8_t[n]);
    std::copy(p, p + n, uBuffer.get());
    std::unique_ptr<ScreenUpdateItem[]> uItems(uHead.m_hNumberOfImage ? new ScreenUpdateItem[uHead.m_hNumberOfImage]
                                                                      : nullptr);
    ByteReader oReader(uBuffer.get(), n);
    uint16_t hFrameId = 0, hDeltaId = 0;
    uint8_t bBrowser = 0, bType = 0, bStill = 0, bStillByBrowser = 0;
    uint32_t lTotal = 0, lWithoutCache = 0;
    uint16_t hCount = 0;
    // The head was checked above; these reads cannot fail.
    (void)(oReader.ReadU16(hFrameId) && oReader.ReadU16(hCount) && oReader.ReadU8(bBrowser) &&
           oReader.ReadU8(bType) && oReader.ReadU32(lTotal) && oReader.ReadU16(hDeltaId) &&
           oReader.ReadU8(bStill) && oReader.ReadU8(bStillByBrowser) && oReader.ReadU32(lWithoutCache));

    for (uint16_t i = 0; i < hCount; ++i) {
        ScreenUpdateItem& u = uItems[i];
        // Kept so that a refusal can name the start of the item, or its length field 9 bytes
        // further on.
        const size_t iItemAt = oReader.position();
        uint16_t hX = 0, hY = 0;
        uint8_t bItemType = 0, bOperation = 0;
        uint32_t lLength = 0;
        if (!oReader.ReadU16(hX) || !oReader.ReadU16(hY) || !oReader.ReadU16(u.m_hWidth) ||
            !oReader.ReadU16(u.m_hHeight) || !oReader.ReadU8(bItemType) || !oReader.ReadU32(lLength) ||
            !oReader.ReadU8(bOperation) || !oReader.ReadU16(u.m_hCacheIndex))
            return Refuse(FN, "item header past the delta's total size", iItemAt, pFault);
        u.m_hX = int16_t(hX);
        u.m_hY = int16_t(hY);
        u.m_iType = bItemType;
        u.m_iImageCacheOperation = bOperation;
        // The data lies in the buffer shared by the whole delta and is not the item's own.
        u.m_bOwnData = false;
        // A cache hit carries no data whatever its length says: the viewer takes the cached
        // item's bytes.
        if (bOperation == ScreenUpdateItem::IMAGE_CACHE_EXISTED) {
            // The length is kept, but neither checked against the remaining bytes nor stepped
            // over, as the next item header follows at once.
            u.m_lLength = int32_t(lLength);
            continue;
        }
        const uint8_t* pData = nullptr;
        // A length beyond the bytes left is refused; otherwise the reader moves past the data to
        // the next item header.
        if (!oReader.Take(lLength, pData))
            return Refuse(FN, "item data reaches past the delta's total size", iItemAt + 9, pFault);
        u.m_lLength = int32_t(lLength);
        u.m_sData = lLength ? const_cast<uint8_t*>(pData) : nullptr;
    }
    // The items must use up the total: one item with 100 bytes of data ends at 18 + 16 + 100 =
    // 134, so a total of 140 with 6 spare bytes is refused.
    if (!oReader.AtEnd())
        return Refuse(FN, "bytes after the last item inside the total size", oReader.position(), pFault);

    // The old arrays are freed with delete[], so each must be null or come from new[]. No check
    // follows from here on, and the items change hands together with the buffer they point into.
    delete[] oDelta.m_oScreenUpdateItem;
    delete[] oDelta.m_sBuffer;
    oDelta.m_oScreenUpdateItem = uItems.release();
    oDelta.m_sBuffer = uBuffer.release();
    oDelta.m_lBufferLength = uint32_t(n);
    // A frame-less delta, sent as 0x00 0xFF, reads back as 255.
    oDelta.m_hFrameId = int16_t(hFrameId);
    oDelta.m_hNumberOfImage = hCount;
    oDelta.m_bSupportBrowser = bBrowser != 0;
    oDelta.m_hDeltaType = bType;
    // Not a field of its own on the wire: it follows from the STILL_FIRST bit of the type byte.
    oDelta.m_bIsStill = (bType & ScreenUpdateDelta::STILL_FIRST) != 0;
    oDelta.m_lTotalSize = int32_t(lTotal);
    oDelta.m_hDeltaIdReceivedByPresenter = hDeltaId;
    oDelta.m_bRequestedStill = bStill != 0;
    oDelta.m_bRequestedStillByBrowserAgent = bStillByBrowser != 0;
    oDelta.m_lSizeWithoutCache = int32_t(lWithoutCache);
    return true;
}

// ---- COPY_RECT -----------------------------------------------------------------------------

std::vector<uint8_t> SharingWire::EncodeCopyRect(int32_t dx, int32_t dy) {
    // Each offset goes out as a sign word and a 16-bit size, so one beyond 65535 in either
    // direction cannot be carried and gives an empty result.
    if (dx < -65535 || dx > 65535 || dy < -65535 || dy > 65535)
        return {};
    std::vector<uint8_t> v;
    // A sign word of 1 marks a negative offset: dx = -300 is written as 00 01 01 2C and dy = 5 as
    // 00 00 00 05.
    PutU16(v, dx < 0 ? 1 : 0);
    PutU16(v, uint16_t(dx < 0 ? -dx : dx));
    PutU16(v, dy < 0 ? 1 : 0);
    PutU16(v, uint16_t(dy < 0 ? -dy : dy));
    return v;
}

bool SharingWire::ParseCopyRect(const uint8_t* p, size_t n, int32_t& dx, int32_t& dy, WireFault* pFault) {
    ByteReader oReader(p, n);
    uint16_t hSignX = 0, hX = 0, hSignY = 0, hY = 0;
    if (!oReader.ReadU16(hSignX) || !oReader.ReadU16(hX) || !oReader.ReadU16(hSignY) || !oReader.ReadU16(hY))
        return Refuse("SharingWire::ParseCopyRect", "COPY_RECT data shorter than 8 bytes", oReader.position(), pFault);
    // Any nonzero sign word counts as negative. Bytes after the first 8 are ignored, and dx and dy
    // stay untouched on a refusal.
    dx = hSignX ? -int32_t(hX) : int32_t(hX);
    dy = hSignY ? -int32_t(hY) : int32_t(hY);
    return true;
}

// ---- Cursor --------------------------------------------------------------------------------

namespace {
// The encoder and the head check share this test, so they agree on which kinds may carry pixels.
bool CursorHasPixels(int iType) {
    return iType == ScreenUpdateItem::CURSOR_SHAPE || iType == ScreenUpdateItem::CURSOR_SHAPE2;
}
}  // namespace

std::vector<uint8_t> SharingWire::EncodeCursor(const CursorState& uCursor, bool bCursorOnly) {
    const bool bPixels = CursorHasPixels(uCursor.m_iType);
    // Pixels left in a cursor of another kind are not sent: ReadCursorHead refuses a position-only
    // record whose pixel length is not 0.
    const size_t iPixels = bPixels ? uCursor.m_sData.size() : 0;
    std::vector<uint8_t> v;
    v.reserve(CURSOR_HEAD_SIZE + iPixels);
    PutU16(v, uint16_t(uCursor.m_hX));
    PutU16(v, uint16_t(uCursor.m_hY));
    PutU8(v, uCursor.m_bHotSpotX);
    PutU8(v, uCursor.m_bHotSpotY);
    PutU8(v, uCursor.m_bWidth);
    PutU8(v, uCursor.m_bHeight);
    PutU8(v, uint8_t(uCursor.m_iType));
    PutU32(v, uint32_t(iPixels));
    PutU8(v, bCursorOnly ? 1 : 0);
    PutBytes(v, uCursor.m_sData.data(), iPixels);
    return v;
}

// Needs only the 14-byte head, so it can run before the pixels have arrived. lTotal is set on
// success alone.
bool SharingWire::ReadCursorHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ReadCursorHead";
    ByteReader oReader(p, n);
    uint8_t bType = 0;
    uint32_t lPixels = 0;
    // The kind stands at offset 8, behind two 16-bit coordinates and four single bytes, and the
    // pixel length at 9. The last byte, the cursor-only flag, just has to be there.
    if (!oReader.Skip(8) || !oReader.ReadU8(bType) || !oReader.ReadU32(lPixels) || !oReader.Skip(1))
        return Refuse(FN, "cursor record shorter than 14 bytes", oReader.position(), pFault);
    if (bType != ScreenUpdateItem::CURSOR_POSITION && !CursorHasPixels(bType))
        return Refuse(FN, "unknown cursor kind", 8, pFault);
    if (bType == ScreenUpdateItem::CURSOR_POSITION && lPixels != 0)
        return Refuse(FN, "position-only cursor with pixels", 9, pFault);
    // Tested before the head size is added, so the total is computed only from a length within the
    // cap.
    if (lPixels > MAX_CURSOR_PIXELS)
        return Refuse(FN, "cursor pixels above the cap", 9, pFault);
    lTotal = uint32_t(CURSOR_HEAD_SIZE) + lPixels;
    return true;
}

bool SharingWire::ParseCursor(const uint8_t* p, size_t n, CursorState& uCursor, bool& bCursorOnly,
                              WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ParseCursor";
    uint32_t lTotal = 0;
    if (!ReadCursorHead(p, n, lTotal, pFault))
        return false;
    if (n < lTotal)
        return Refuse(FN, "cursor pixels reach past the record", n, pFault);
    if (n > lTotal)
        return Refuse(FN, "bytes past the cursor record", lTotal, pFault);
    ByteReader oReader(p, n);
    uint16_t hX = 0, hY = 0;
    uint8_t bType = 0, bOnly = 0;
    uint32_t lPixels = 0;
    CursorState u;
    (void)(oReader.ReadU16(hX) && oReader.ReadU16(hY) && oReader.ReadU8(u.m_bHotSpotX) &&
           oReader.ReadU8(u.m_bHotSpotY) && oReader.ReadU8(u.m_bWidth) && oReader.ReadU8(u.m_bHeight) &&
           oReader.ReadU8(bType) && oReader.ReadU32(lPixels) && oReader.ReadU8(bOnly));
    u.m_hX = int16_t(hX);
    u.m_hY = int16_t(hY);
    u.m_iType = bType;
    // The reader now stands right behind the head, and the size tests above leave exactly lPixels
    // bytes there. They are copied, so the cursor does not depend on p afterwards.
    u.m_sData.assign(oReader.Current(), oReader.Current() + lPixels);
    uCursor = std::move(u);
    bCursorOnly = bOnly != 0;
    return true;
}

// ---- Clipboard -----------------------------------------------------------------------------

std::vector<uint8_t> SharingWire::EncodeClipboard(const ClipboardRecord& uRecord) {
    std::vector<uint8_t> v;
    v.reserve(CLIPBOARD_HEAD_SIZE + uRecord.m_pData.size());
    // The length counts the data without the 5-byte head, unlike the totals of deltas and pushed
    // cursors: three data bytes give a length of 3 and a record of 8 bytes.
    PutU32(v, uint32_t(uRecord.m_pData.size()));
    PutU8(v, uint8_t(uRecord.m_iFormat));
    PutBytes(v, uRecord.m_pData.data(), uRecord.m_pData.size());
    return v;
}

bool SharingWire::ReadClipboardHead(const uint8_t* p, size_t n, uint32_t lMaxClipboardSize, uint32_t& lTotal,
                                    WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ReadClipboardHead";
    ByteReader oReader(p, n);
    uint32_t lLength = 0;
    uint8_t bFormat = 0;
    if (!oReader.ReadU32(lLength) || !oReader.ReadU8(bFormat))
        return Refuse(FN, "clipboard record shorter than its 5-byte head", oReader.position(), pFault);
    if (bFormat != ClipboardRecord::TEXT && bFormat != ClipboardRecord::PICTURE)
        return Refuse(FN, "unknown clipboard format", 4, pFault);
    if (lLength > lMaxClipboardSize)
        return Refuse(FN, "clipboard length above the cap", 0, pFault);
    // The head is added here so that callers can compare the total directly with the number of
    // bytes received.
    lTotal = uint32_t(CLIPBOARD_HEAD_SIZE) + lLength;
    return true;
}

bool SharingWire::ParseClipboard(const uint8_t* p, size_t n, uint32_t lMaxClipboardSize, ClipboardRecord& uRecord,
                                 WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ParseClipboard";
    uint32_t lTotal = 0;
    if (!ReadClipboardHead(p, n, lMaxClipboardSize, lTotal, pFault))
        return false;
    if (n < lTotal)
        return Refuse(FN, "clipboard bytes reach past the record", n, pFault);
    if (n > lTotal)
        return Refuse(FN, "bytes past the clipboard record", lTotal, pFault);
    // The head check has shown that index 4 exists, and n equals the total here, so p + n is the
    // end of the data. A record with length 0 gives an empty vector.
    uRecord.m_iFormat = p[4];
    uRecord.m_pData.assign(p + CLIPBOARD_HEAD_SIZE, p + n);
    return true;
}

// ---- Cursor pushing ------------------------------------------------------------------------

std::vector<uint8_t> SharingWire::EncodeCursorPush(const CursorPushRecord& uRecord) {
    // Here the length covers the whole record, 6 bytes of head and 4 per position. 16382 positions
    // make 65534 bytes and still fit; one more gives an empty result.
    const uint64_t lTotal = MIN_CURSOR_PUSH_SIZE + uint64_t(uRecord.m_vPositions.size()) * CURSOR_POSITION_SIZE;
    if (lTotal > MAX_CURSOR_PUSH_SIZE)
        return {};
    std::vector<uint8_t> v;
    v.reserve(size_t(lTotal));
    PutU32(v, uint32_t(lTotal));
    PutU8(v, uRecord.m_bHotSpotX);
    PutU8(v, uRecord.m_bHotSpotY);
    for (const CursorPosition& u : uRecord.m_vPositions) {
        PutU16(v, uint16_t(u.m_hX));
        PutU16(v, uint16_t(u.m_hY));
    }
    return v;
}

bool SharingWire::ReadCursorPushHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ReadCursorPushHead";
    ByteReader oReader(p, n);
    uint32_t lLength = 0;
    if (!oReader.ReadU32(lLength) || !oReader.Skip(2))
        return Refuse(FN, "cursor pushing record shorter than its 6-byte head", oReader.position(), pFault);
    // The lower bound has to be tested first, because the subtraction below would wrap for a
    // length under 6.
    if (lLength < MIN_CURSOR_PUSH_SIZE || lLength > MAX_CURSOR_PUSH_SIZE)
        return Refuse(FN, "cursor pushing length outside 6..65535", 0, pFault);
    // A length of 14 holds (14 - 6) / 4 = 2 positions; 15 leaves one byte over and is refused.
    if ((lLength - MIN_CURSOR_PUSH_SIZE) % CURSOR_POSITION_SIZE != 0)
        return Refuse(FN, "cursor pushing length not a whole number of positions", 0, pFault);
    lTotal = lLength;
    return true;
}

bool SharingWire::ParseCursorPush(const uint8_t* p, size_t n, CursorPushRecord& uRecord, WireFault* pFault) {
    constexpr const char* FN = "SharingWire::ParseCursorPush";
    uint32_t lTotal = 0;
    if (!ReadCursorPushHead(p, n, lTotal, pFault))
        return false;
    if (n < lTotal)
        return Refuse(FN, "cursor positions reach past the record", n, pFault);
    if (n > lTotal)
        return Refuse(FN, "bytes past the cursor pushing record", lTotal, pFault);
    CursorPushRecord u;
    u.m_bHotSpotX = p[4];
    u.m_bHotSpotY = p[5];
    ByteReader oReader(p + MIN_CURSOR_PUSH_SIZE, n - MIN_CURSOR_PUSH_SIZE);
    u.m_vPositions.reserve(oReader.remaining() / CURSOR_POSITION_SIZE);
    uint16_t hX = 0, hY = 0;
    // The head check made the rest a multiple of 4, so the loop ends between two positions and not
    // inside one. A record of 6 bytes gives no positions.
    while (oReader.ReadU16(hX) && oReader.ReadU16(hY))
        u.m_vPositions.push_back({int16_t(hX), int16_t(hY)});
    uRecord = std::move(u);
    return true;
}

// ---- Remote input --------------------------------------------------------------------------

std::vector<uint8_t> SharingWire::EncodeKeyboard(const KeyboardInput& u) {
    std::vector<uint8_t> v;
    // The record has a fixed size of 5 bytes, four for the key code and one for the flag, and so
    // carries no length.
    PutU32(v, u.m_uKeyCode);
    PutU8(v, u.m_bFlag);
    return v;
}

bool SharingWire::ParseKeyboard(const uint8_t* p, size_t n, KeyboardInput& u, WireFault* pFault) {
    ByteReader oReader(p, n);
    // Read aside so that u keeps its values when the input is short. Bytes after the fifth are
    // accepted, unlike in the records that announce a total.
    KeyboardInput uRead;
    if (!oReader.ReadU32(uRead.m_uKeyCode) || !oReader.ReadU8(uRead.m_bFlag))
        return Refuse("SharingWire::ParseKeyboard", "keyboard input shorter than 5 bytes", oReader.position(), pFault);
    u = uRead;
    return true;
}

std::vector<uint8_t> SharingWire::EncodeMouse(const MouseInput& u) {
    std::vector<uint8_t> v;
    // The casts keep the bit pattern of negative coordinates: -1 goes out as FF FF, and ParseMouse
    // turns it back with int16_t.
    PutU16(v, uint16_t(u.m_hX));
    PutU16(v, uint16_t(u.m_hY));
    PutU8(v, u.m_bEvent);
    return v;
}

bool SharingWire::ParseMouse(const uint8_t* p, size_t n, MouseInput& u, WireFault* pFault) {
    ByteReader oReader(p, n);
    uint16_t hX = 0, hY = 0;
    uint8_t bEvent = 0;
    if (!oReader.ReadU16(hX) || !oReader.ReadU16(hY) || !oReader.ReadU8(bEvent))
        return Refuse("SharingWire::ParseMouse", "mouse input shorter than 5 bytes", oReader.position(), pFault);
    u = MouseInput{int16_t(hX), int16_t(hY), bEvent};
    return true;
}

// ---- Texts ---------------------------------------------------------------------------------

std::vector<uint8_t> SharingWire::TextWithNul(const std::string& s) {
    // The terminator is part of the payload, so an empty text still takes one byte.
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

std::string SharingWire::ElementText(const uint8_t* p, size_t n) {
    if (!p)
        return {};
    // Ends at the first NUL or after n bytes, whichever comes first, so a text without a
    // terminator is read too and nothing past n is touched.
    size_t iEnd = 0;
    while (iEnd < n && p[iEnd] != 0)
        ++iEnd;
    return std::string(reinterpret_cast<const char*>(p), iEnd);
}

std::string SharingWire::DeltaHeaderText(int iRequestId) {
    // Fields are name=value pairs with a carriage return between them and none at the end. Request
    // 7 gives RequestId=7, a carriage return and DeltaHeader=Y.
    return "RequestId=" + std::to_string(iRequestId) + "\rDeltaHeader=Y";
}

std::string SharingWire::UpdateRequestText(bool bRequestedStill, int iCurrentDeltaId,
                                           bool bRequestedStillByBrowserAgent, int iRequestId, int iFrameId) {
    // Flags are written as 1 or 0 here, while the presenter's texts use true and false or Y and N,
    // so each text's own form has to be kept.
    return "RequestedStill=" + std::to_string(bRequestedStill ? 1 : 0) +
           "\rCurrentDeltaId=" + std::to_string(iCurrentDeltaId) +
           "\rRequestedStillByBrowserAgent=" + std::to_string(bRequestedStillByBrowserAgent ? 1 : 0) +
           "\rRequestId=" + std::to_string(iRequestId) + "\rFrameId=" + std::to_string(iFrameId);
}

std::string SharingWire::ViewerSetupText(int iMachineType) {
    return "MachineType=" + std::to_string(iMachineType);
}

std::string SharingWire::ResolutionText(int iWidth, int iHeight) {
    return "Width=" + std::to_string(iWidth) + "\rHeight=" + std::to_string(iHeight);
}

std::string SharingWire::PresenterSetupText(int iColorLevel, int iScreenWidth, int iScreenHeight,
                                            int iViewportWidth, int iViewportHeight, int iMachineType,
                                            bool bRemoteControl) {
    // The sizes and levels are plain decimal numbers; RemoteControl alone is spelled out as true
    // or false.
    return "ColorLevel=" + std::to_string(iColorLevel) + "\rScreenWidth=" + std::to_string(iScreenWidth) +
           "\rScreenHeight=" + std::to_string(iScreenHeight) + "\rViewportWidth=" + std::to_string(iViewportWidth) +
           "\rViewportHeight=" + std::to_string(iViewportHeight) + "\rMachineType=" + std::to_string(iMachineType) +
           "\rRemoteControl=" + (bRemoteControl ? "true" : "false");
}

std::string SharingWire::PresenterReadyText(int iColorLevel, bool bPushPresenter) {
    // The flag is Y or N in this text, as with DeltaHeader, and not 1 or 0.
    return "ColorLevel=" + std::to_string(iColorLevel) + "\rIsPushPresenter=" + (bPushPresenter ? "Y" : "N");
}

std::string SharingWire::ScreenSettingText(int iScreenWidth, int iScreenHeight, int iViewportWidth,
                                           int iViewportHeight) {
    // The four fields have the same names and order as in PresenterSetupText, so a change to one
    // text should be weighed against the other.
    return "ScreenWidth=" + std::to_string(iScreenWidth) + "\rScreenHeight=" + std::to_string(iScreenHeight) +
           "\rViewportWidth=" + std::to_string(iViewportWidth) + "\rViewportHeight=" + std::to_string(iViewportHeight);
}
