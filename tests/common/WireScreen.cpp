/*
 * Rebuilds a shared screen in memory from the pieces of a sharing stream. Delta pieces are
 * assembled into a record, parsed, and applied item by item: each item first passes the image
 * cache, which supplies its bytes, and then changes the pixels, the cursor or a counter. Cursor
 * and cursor-push records have assemblers of their own but update the same cursor state. SetUp
 * must run before tiles arrive, because it creates the pixels they are drawn into. Problems are
 * collected as error texts and counts, so a test can go on and inspect them afterwards.
 */
#include "common/WireScreen.h"

#include <cstdlib>
#include <cstring>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "sharing/wire/SharingWire.h"
#include "support/MyLog.h"

namespace {
constexpr const char* FN = "WireScreen";
}  // namespace

// A slot count of 0 or less gives an empty cache, in which every index is out of range: new
// entries are then drawn but not stored, and hits are misses.
WireScreen::WireScreen(int iCacheSlots)
    : m_vSlots(size_t(iCacheSlots > 0 ? iCacheSlots : 0)),
      m_oDelta(RecordAssembler::Kind::DELTA, MAX_DELTA_SIZE),
      m_oCursor(RecordAssembler::Kind::CURSOR, 0),
      m_oCursorPush(RecordAssembler::Kind::CURSOR_PUSH, 0) {}

void WireScreen::Error(const std::string& sWhat) {
    LOG_WRITE(FN, 2, "%s", sWhat.c_str());
    m_vErrors.push_back(sWhat);
}

// For a delta that is given up as a whole. Faults of single items go through Error alone and leave
// iRefused as it is.
WireScreen::Outcome WireScreen::Refuse(const std::string& sWhat) {
    Error(sWhat);
    ++m_uAccount.iRefused;
    return Outcome::REFUSED;
}

// A refused size leaves the earlier screen as it was. An accepted one starts from zeroed pixels,
// while the image cache and the cursor keep their contents.
bool WireScreen::SetUp(int iViewportWidth, int iViewportHeight) {
    if (iViewportWidth <= 0 || iViewportHeight <= 0 || iViewportWidth > MAX_WIDTH || iViewportHeight > MAX_HEIGHT ||
        int64_t(iViewportWidth) * iViewportHeight > MAX_PIXELS) {
        Error("a viewport of " + std::to_string(iViewportWidth) + " x " + std::to_string(iViewportHeight) +
              " cannot be held");
        return false;
    }
    m_iWidth = iViewportWidth;
    m_iHeight = iViewportHeight;
    m_vPixels.assign(size_t(m_iWidth) * size_t(m_iHeight) * 4, 0);
    m_uBuffer.m_hWidth = uint16_t(m_iWidth);
    m_uBuffer.m_hHeight = uint16_t(m_iHeight);
    m_uBuffer.m_hBitsPerPixel = 32;
    m_uBuffer.m_hBytesPerLine = uint16_t(m_iWidth * 4);
    // Taken after the assign, which may move the storage. The drawing code writes through this
    // pointer, so m_vPixels must not be resized without setting it again.
    m_uBuffer.m_pBits = m_vPixels.data();
    return true;
}

// Packs the four bytes with the first one lowest: 10, 20, 30, FF in hex become 0xFF302010. A
// position outside the screen gives 0, which is also the value of a pixel not yet drawn.
uint32_t WireScreen::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_iWidth || y >= m_iHeight)
        return 0;
    const uint8_t* p = m_vPixels.data() + (size_t(y) * size_t(m_iWidth) + size_t(x)) * 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Compares the whole viewport with the part of a larger 32-bit picture that starts at iLeft, iTop.
// Pixels that fall outside that picture count as differing, and so does every pixel when pPixels
// is null. With iLeft 10, a viewport 100 wide and a picture 105 wide, the last 5 columns of each
// row count.
size_t WireScreen::DifferingPixels(const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine, int iLeft, int iTop,
                                   int iTolerance) const {
    size_t iDiffering = 0;
    for (int y = 0; y < m_iHeight; ++y)
        for (int x = 0; x < m_iWidth; ++x) {
            // Added in 64 bits so that a large offset cannot overflow.
            const int64_t dx = int64_t(iLeft) + x, dy = int64_t(iTop) + y;
            if (!pPixels || dx < 0 || dy < 0 || dx >= iWidth || dy >= iHeight) {
                ++iDiffering;
                continue;
            }
            const uint8_t* a = m_vPixels.data() + (size_t(y) * size_t(m_iWidth) + size_t(x)) * 4;
            const uint8_t* b = pPixels + size_t(dy) * size_t(iBytesPerLine) + size_t(dx) * 4;
            // Only the first three bytes are compared; the fourth is ignored. A difference equal
            // to the tolerance still passes, and the break counts a pixel once even if several of
            // its bytes differ.
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a[c]) - int(b[c])) > iTolerance) {
                    ++iDiffering;
                    break;
                }
        }
    return iDiffering;
}

// Returns INCOMPLETE until the last piece is in, then tells what the finished delta was. Items
// that fail while being applied do not change the outcome; they show in the errors and the
// account.
WireScreen::Outcome WireScreen::AddDeltaPiece(const uint8_t* p, size_t n, RecordAssembler::Piece ePiece) {
    WireFault uFault;
    switch (m_oDelta.Add(p, n, ePiece, &uFault)) {
    case RecordAssembler::Result::INCOMPLETE:
        return Outcome::INCOMPLETE;
    case RecordAssembler::Result::REFUSED:
    case RecordAssembler::Result::DROPPED:
        // The fault may be unset here, hence the substitute text for a piece that belongs to no
        // open delta.
        return Refuse(std::string("delta piece of ") + std::to_string(n) + " bytes refused: " +
                      (uFault ? uFault.sWhat : "no delta open") + " at " + std::to_string(uFault.iOffset));
    case RecordAssembler::Result::COMPLETE:
        break;
    }
    const std::vector<uint8_t> vDelta = m_oDelta.Take();
    ScreenUpdateDelta oDelta;
    SharingWire::Limits uLimits;
    uLimits.m_lMaxDeltaSize = MAX_DELTA_SIZE;
    // The whole delta is parsed before an item is applied, so a refused one leaves pixels, cache
    // and cursor untouched.
    if (!SharingWire::ParseDelta(vDelta.data(), vDelta.size(), oDelta, uLimits, &uFault))
        return Refuse(std::string("delta of ") + std::to_string(vDelta.size()) + " bytes refused: " + uFault.sWhat +
                      " at " + std::to_string(uFault.iOffset));
    ++m_uAccount.iDeltas;
    m_uLast.hFrameId = oDelta.m_hFrameId;
    m_uLast.hDeltaId = oDelta.m_hDeltaIdReceivedByPresenter;
    m_uLast.hFlags = oDelta.m_hDeltaType;
    m_uLast.bStill = oDelta.m_bIsStill;
    // An empty delta is counted and remembered in m_uLast, but it returns before the flags are
    // read and so does not add to the frames.
    if (oDelta.m_hNumberOfImage == 0)
        return Outcome::EMPTY;
    // Order matters: an item may use a cache slot filled by an earlier one, and a copy reads
    // pixels that earlier tiles have drawn.
    for (uint16_t i = 0; i < oDelta.m_hNumberOfImage; ++i)
        Apply(oDelta.m_oScreenUpdateItem[i]);
    // Either flag closes a frame that may have been spread over several deltas. A still frame adds
    // to both counters, an incremental one to iFrames alone.
    if (oDelta.m_hDeltaType & (ScreenUpdateDelta::STILL_LAST | ScreenUpdateDelta::INCREMENTAL_LAST)) {
        ++m_uAccount.iFrames;
        m_uAccount.iStillFrames += (oDelta.m_hDeltaType & ScreenUpdateDelta::STILL_LAST) != 0;
        return Outcome::FRAME;
    }
    return Outcome::SUB_DELTA;
}

// Puts the bytes to be drawn into vData and returns true, or returns false when the item needs no
// drawing or its bytes cannot be had. Cursor shapes and copies pass through here as well as tiles.
bool WireScreen::Cache(const ScreenUpdateItem& u, std::vector<uint8_t>& vData) {
    const size_t iIndex = u.m_hCacheIndex;
    const bool bValid = iIndex < m_vSlots.size();
    if (u.m_iType == ScreenUpdateItem::IMAGE_CACHE_CONTROL) {
        if (u.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_DELETE_ALL) {
            for (auto& o : m_vSlots)
                o.reset();
        } else if (u.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_DELETE) {
            if (!bValid)
                Error("cache delete of slot " + std::to_string(iIndex) + ", beyond the " + std::to_string(m_vSlots.size()) +
                      " slots");
            else if (!m_vSlots[iIndex])
                Error("cache delete of the empty slot " + std::to_string(iIndex));
            else
                m_vSlots[iIndex].reset();
        }
        return false;
    }
    const uint8_t* pData = u.m_sData;
    // A null pointer or a length that is not positive becomes an empty vector, which the later
    // steps handle themselves.
    const size_t iLength = pData && u.m_lLength > 0 ? size_t(u.m_lLength) : 0;
    switch (u.m_iImageCacheOperation) {
    case ScreenUpdateItem::IMAGE_CACHE_NONE:
        vData.assign(pData, pData + iLength);
        return true;
    case ScreenUpdateItem::IMAGE_CACHE_NEW:
        vData.assign(pData, pData + iLength);
        // The bytes came with the item, so it can still be drawn; only the storing is skipped.
        if (!bValid) {
            Error("a new cache entry for slot " + std::to_string(iIndex) + ", beyond the " +
                  std::to_string(m_vSlots.size()) + " slots");
            return true;
        }
        // The slot gets its own copy, since the parsed delta is gone once AddDeltaPiece returns.
        m_vSlots[iIndex] = Slot {u.m_iType, u.m_hWidth, u.m_hHeight, vData};
        return true;
    case ScreenUpdateItem::IMAGE_CACHE_EXISTED:
        if (!bValid || !m_vSlots[iIndex]) {
            ++m_uAccount.iCacheMisses;
            Error("a cache hit on " + std::string(bValid ? "the empty slot " : "the slot beyond the cache ") +
                  std::to_string(iIndex));
            return false;
        }
        // The slot must hold an image of exactly the item's size. A slot filled with 64 x 64 and
        // used for 64 x 32 is a miss, and nothing is drawn.
        if (m_vSlots[iIndex]->hWidth != u.m_hWidth || m_vSlots[iIndex]->hHeight != u.m_hHeight) {
            ++m_uAccount.iCacheMisses;
            Error("a cache hit on slot " + std::to_string(iIndex) + " for " + std::to_string(u.m_hWidth) + " x " +
                  std::to_string(u.m_hHeight) + ", which holds " + std::to_string(m_vSlots[iIndex]->hWidth) + " x " +
                  std::to_string(m_vSlots[iIndex]->hHeight));
            return false;
        }
        ++m_uAccount.iCacheHits;
        vData = m_vSlots[iIndex]->vData;
        return true;
    default:
        Error("cache operation " + std::to_string(u.m_iImageCacheOperation) + " on an item of type " +
              std::to_string(u.m_iType));
        return false;
    }
}

void WireScreen::Apply(ScreenUpdateItem& u) {
    std::vector<uint8_t> vData;
    if (!Cache(u, vData))
        return;
    switch (u.m_iType) {
    case ScreenUpdateItem::GIF_IMAGE:
    case ScreenUpdateItem::JPEG_IMAGE:
    case ScreenUpdateItem::PNG_IMAGE:
    case ScreenUpdateItem::PGF_IMAGE:
    case ScreenUpdateItem::WEBP_IMAGE:
        DrawTile(u, vData);
        return;
    case ScreenUpdateItem::COPY_RECT:
        CopyRect(u, vData);
        return;
    case ScreenUpdateItem::CURSOR_SHAPE:
    case ScreenUpdateItem::CURSOR_SHAPE2:
        // A shape item's position is the pointer's minus the hot spot, which it does not give.
        if (vData.empty())
            return;
        // Position and hot spot change together: with the hot spot at 0 the stored position is the
        // shape's top left corner.
        m_uCursor.m_hX = u.m_hX;
        m_uCursor.m_hY = u.m_hY;
        m_uCursor.m_bHotSpotX = m_uCursor.m_bHotSpotY = 0;
        m_uCursor.m_bWidth = uint8_t(u.m_hWidth);
        m_uCursor.m_bHeight = uint8_t(u.m_hHeight);
        m_uCursor.m_iType = u.m_iType;
        m_uCursor.m_sData = std::move(vData);
        return;
    // Moves the pointer and keeps its shape and hot spot.
    case ScreenUpdateItem::CURSOR_POSITION:
        m_uCursor.m_hX = u.m_hX;
        m_uCursor.m_hY = u.m_hY;
        return;
    case ScreenUpdateItem::SCREEN_VIDEO:
    case ScreenUpdateItem::SCREEN_VIDEO2:
    case ScreenUpdateItem::SCREEN_VIDEO3:
        // Not rebuilt here: a test that compares screens runs the presenter without screen video.
        ++m_uAccount.iScreenVideoItems;
        return;
    default:
        // Screen size, viewport and sharing scope tell a live viewer nothing it draws.
        return;
    }
}

// Each call adds to exactly one of iTilesDrawn and iTilesFailed, and each failure leaves an error
// text.
void WireScreen::DrawTile(ScreenUpdateItem& u, const std::vector<uint8_t>& vData) {
    if (!IsSetUp()) {
        ++m_uAccount.iTilesFailed;
        Error("a tile before the set-up");
        return;
    }
    if (vData.empty()) {
        ++m_uAccount.iTilesFailed;
        Error("a tile of type " + std::to_string(u.m_iType) + " without data");
        return;
    }
    bool bDrawn = false;
    if (u.m_iType == ScreenUpdateItem::PGF_IMAGE || u.m_iType == ScreenUpdateItem::WEBP_IMAGE) {
        // The decoders read the item's own data pointer; it points into vData for the call.
        ScreenUpdateItem uTile;
        uTile.m_hX = u.m_hX;
        uTile.m_hY = u.m_hY;
        uTile.m_hWidth = u.m_hWidth;
        uTile.m_hHeight = u.m_hHeight;
        uTile.m_iType = u.m_iType;
        uTile.m_sData = const_cast<uint8_t*>(vData.data());
        uTile.m_lLength = int32_t(vData.size());
        // vData keeps the ownership of the bytes, so the temporary item is marked as not owning
        // them.
        uTile.m_bOwnData = false;
        bDrawn = u.m_iType == ScreenUpdateItem::PGF_IMAGE ? CodecInterface::PGFDecoding(&uTile, &m_uBuffer)
                                                          : CodecInterface::WebPDecoding(&uTile, &m_uBuffer);
    } else {
        static const uint32_t kFormats[] = {CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG};
        CxImage oImage;
        // The format is looked up by item type, so the table's order has to match the values of
        // the GIF, JPEG and PNG types, counted from 0. Only a Draw result of exactly 1 counts as
        // drawn.
        bDrawn = oImage.Decode(vData.data(), uint32_t(vData.size()), kFormats[u.m_iType]) && oImage.IsValid() &&
                 oImage.Draw(&m_uBuffer, static_cast<uint16_t>(u.m_hX), static_cast<uint16_t>(u.m_hY), u.m_hWidth,
                             u.m_hHeight) == 1;
    }
    if (bDrawn) {
        ++m_uAccount.iTilesDrawn;
        return;
    }
    ++m_uAccount.iTilesFailed;
    Error("a tile of type " + std::to_string(u.m_iType) + " at " + std::to_string(u.m_hX) + ", " + std::to_string(u.m_hY) +
          " (" + std::to_string(u.m_hWidth) + " x " + std::to_string(u.m_hHeight) + ") did not decode");
}

// The item gives the destination, and the parsed offset is how far the content moved. An item at
// 100, 50 with dx 0 and dy 20 therefore reads from 100, 30.
void WireScreen::CopyRect(const ScreenUpdateItem& u, const std::vector<uint8_t>& vData) {
    int32_t dx = 0, dy = 0;
    WireFault uFault;
    if (!SharingWire::ParseCopyRect(vData.data(), vData.size(), dx, dy, &uFault)) {
        Error(std::string("COPY_RECT refused: ") + uFault.sWhat);
        return;
    }
    const int64_t x = u.m_hX, y = u.m_hY, w = u.m_hWidth, h = u.m_hHeight;
    const int64_t sx = x - dx, sy = y - dy;
    // Source and destination must both lie fully inside the viewport; nothing is clipped, because
    // copyRow does no checks of its own.
    if (w == 0 || h == 0 || x < 0 || y < 0 || sx < 0 || sy < 0 || x + w > m_iWidth || sx + w > m_iWidth ||
        y + h > m_iHeight || sy + h > m_iHeight) {
        Error("COPY_RECT from " + std::to_string(sx) + ", " + std::to_string(sy) + " to " + std::to_string(x) + ", " +
              std::to_string(y) + " (" + std::to_string(w) + " x " + std::to_string(h) + ") leaves the viewport");
        return;
    }
    const size_t iRow = size_t(m_iWidth) * 4;
    // With dy 0 the source and destination share their rows and may overlap sideways, which
    // memmove allows and memcpy does not.
    auto copyRow = [&](int64_t r) {
        std::memmove(m_vPixels.data() + size_t(y + r) * iRow + size_t(x) * 4,
                     m_vPixels.data() + size_t(sy + r) * iRow + size_t(sx) * 4, size_t(w) * 4);
    };
    // Moving down, the bottom row goes first so that the rows still to be read stay intact.
    if (dy > 0)
        for (int64_t r = h - 1; r >= 0; --r)
            copyRow(r);
    else
        for (int64_t r = 0; r < h; ++r)
            copyRow(r);
    ++m_uAccount.iCopies;
}

// True means the piece was accepted, whether or not it completed a record. The cursor changes only
// after a full record has been parsed.
bool WireScreen::AddCursorPiece(const uint8_t* p, size_t n) {
    WireFault uFault;
    const RecordAssembler::Result e = m_oCursor.Add(p, n, RecordAssembler::Piece::UNMARKED, &uFault);
    if (e == RecordAssembler::Result::INCOMPLETE)
        return true;
    if (e != RecordAssembler::Result::COMPLETE) {
        Error(std::string("cursor piece refused: ") + (uFault ? uFault.sWhat : "no record open"));
        return false;
    }
    const std::vector<uint8_t> v = m_oCursor.Take();
    CursorState uCursor;
    bool bCursorOnly = false;
    if (!SharingWire::ParseCursor(v.data(), v.size(), uCursor, bCursorOnly, &uFault)) {
        Error(std::string("cursor record refused: ") + uFault.sWhat);
        return false;
    }
    m_uCursor.m_hX = uCursor.m_hX;
    m_uCursor.m_hY = uCursor.m_hY;
    // A record that only gives a position keeps the present shape and hot spot; copying its other
    // fields would replace the shape.
    if (uCursor.m_iType != ScreenUpdateItem::CURSOR_POSITION) {
        m_uCursor.m_bHotSpotX = uCursor.m_bHotSpotX;
        m_uCursor.m_bHotSpotY = uCursor.m_bHotSpotY;
        m_uCursor.m_bWidth = uCursor.m_bWidth;
        m_uCursor.m_bHeight = uCursor.m_bHeight;
        m_uCursor.m_iType = uCursor.m_iType;
        m_uCursor.m_sData = std::move(uCursor.m_sData);
    }
    return true;
}

// Works like AddCursorPiece, but a push record carries a list of positions and no shape, so type,
// size and image data stay as they are.
bool WireScreen::AddCursorPushPiece(const uint8_t* p, size_t n) {
    WireFault uFault;
    const RecordAssembler::Result e = m_oCursorPush.Add(p, n, RecordAssembler::Piece::UNMARKED, &uFault);
    if (e == RecordAssembler::Result::INCOMPLETE)
        return true;
    if (e != RecordAssembler::Result::COMPLETE) {
        Error(std::string("cursor pushing piece refused: ") + (uFault ? uFault.sWhat : "no record open"));
        return false;
    }
    const std::vector<uint8_t> v = m_oCursorPush.Take();
    SharingWire::CursorPushRecord uRecord;
    if (!SharingWire::ParseCursorPush(v.data(), v.size(), uRecord, &uFault)) {
        Error(std::string("cursor pushing record refused: ") + uFault.sWhat);
        return false;
    }
    // The pointer passes through every position; where it ends is what a screen shows.
    m_uCursor.m_bHotSpotX = uRecord.m_bHotSpotX;
    m_uCursor.m_bHotSpotY = uRecord.m_bHotSpotY;
    // Without positions only the hot spot is updated. With 10, 10 and then 20, 15 the pointer ends
    // at 20, 15.
    if (!uRecord.m_vPositions.empty()) {
        m_uCursor.m_hX = uRecord.m_vPositions.back().m_hX;
        m_uCursor.m_hY = uRecord.m_vPositions.back().m_hY;
    }
    return true;
}
