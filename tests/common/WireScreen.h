#pragma once

// The presenter's screen as a wire-level viewer rebuilds it, for end-to-end tests: the
// screen deltas' pieces joined (sharing/wire/RecordAssembler) and read (sharing/wire/SharingWire), the
// image cache kept as the viewer keeps it, and every item drawn into a 32-bit buffer of the
// viewport's size: GIF, JPEG and PNG tiles (media/codecs CxImage), PGF and WebP tiles
// (media/codecs CodecInterface), COPY_RECT moves, cache hits. The cursor (shape items,
// cursor records, pushed positions) is kept beside the buffer, never drawn into it, so the
// buffer compares with a screenshot of the presenter's desktop. Screen video is counted, not
// decoded.
//
// A refused record (a bad head, a piece past its total, an item reaching past the delta, a
// cache reference to an empty or wrong-sized slot) is logged, kept in Errors() and leaves the
// buffer as it was. Owned by one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/CursorState.h"
#include "media/ScreenBuffer.h"
#include "sharing/wire/RecordAssembler.h"

class ScreenUpdateItem;

class WireScreen {
public:
    // The largest viewport the buffer takes: the descriptor's row length is 16 bits.
    static constexpr int MAX_WIDTH = 16383;
    static constexpr int MAX_HEIGHT = 16384;
    static constexpr int64_t MAX_PIXELS = int64_t(1) << 26;
    // The largest delta accepted (the viewer's limit).
    static constexpr uint32_t MAX_DELTA_SIZE = 603979776;

    enum class Outcome {
        INCOMPLETE,  // kept; more pieces to come
        SUB_DELTA,   // a first or middle sub-delta was applied; the frame goes on
        FRAME,       // the frame's last sub-delta was applied
        EMPTY,       // a delta without items (answered by a new request)
        REFUSED,     // logged and kept in Errors(); nothing of it was applied
    };
    struct Account {
        int iDeltas = 0;
        int iFrames = 0;
        int iStillFrames = 0;
        int iTilesDrawn = 0;
        int iTilesFailed = 0;
        int iCopies = 0;
        int iCacheHits = 0;
        int iCacheMisses = 0;
        int iScreenVideoItems = 0;
        int iRefused = 0;
    };
    // What the last delta's head said.
    struct LastDelta {
        int16_t hFrameId = -1;
        uint16_t hDeltaId = 0;
        uint16_t hFlags = 0;
        bool bStill = false;
    };

    explicit WireScreen(int iCacheSlots);

    // A new buffer of the viewport's size, black; false (and logged) for a size it cannot hold.
    // The image cache stays, as the viewer's does across set-ups.
    bool SetUp(int iViewportWidth, int iViewportHeight);
    bool IsSetUp() const { return !m_vPixels.empty(); }

    // One piece of a delta: a 2203 element's data (HEAD when its packet said "DeltaHeader=Y",
    // else CONTINUATION) or a relay packet's data (UNMARKED: a piece while no delta is open is
    // the head).
    Outcome AddDeltaPiece(const uint8_t* p, size_t n, RecordAssembler::Piece ePiece);
    // One piece of a cursor record (element 2201) or of a cursor pushing record (134).
    bool AddCursorPiece(const uint8_t* p, size_t n);
    bool AddCursorPushPiece(const uint8_t* p, size_t n);

    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    // Pixel (x, y) as 0xAARRGGBB (the buffer's bytes blue, green, red, fourth); 0 outside.
    uint32_t Pixel(int x, int y) const;
    // The rows, top first, 4 bytes a pixel (blue, green, red, fourth byte).
    const std::vector<uint8_t>& Bytes() const { return m_vPixels; }
    // Pixels of the rebuilt viewport whose blue, green or red differ by more than iTolerance
    // from a desktop picture's (32-bit, blue first, rows iBytesPerLine apart, as DesktopCapture
    // reads Xvfb) at the viewport's place iLeft, iTop: how a test compares what a viewer shows
    // with the presenter's screen. A viewport pixel outside the picture counts as different.
    size_t DifferingPixels(const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine, int iLeft, int iTop,
                           int iTolerance = 0) const;
    const CursorState& Cursor() const { return m_uCursor; }
    const Account& Counts() const { return m_uAccount; }
    const LastDelta& Last() const { return m_uLast; }
    const std::vector<std::string>& Errors() const { return m_vErrors; }

private:
    struct Slot {
        int iType = 0;
        uint16_t hWidth = 0;
        uint16_t hHeight = 0;
        std::vector<uint8_t> vData;
    };
    Outcome Refuse(const std::string& sWhat);
    void Error(const std::string& sWhat);
    // Applies the cache operation; false when the item has nothing to draw.
    bool Cache(const ScreenUpdateItem& u, std::vector<uint8_t>& vData);
    void Apply(ScreenUpdateItem& u);
    void DrawTile(ScreenUpdateItem& u, const std::vector<uint8_t>& vData);
    void CopyRect(const ScreenUpdateItem& u, const std::vector<uint8_t>& vData);

    std::vector<std::optional<Slot>> m_vSlots;
    std::vector<uint8_t> m_vPixels;
    ScreenBuffer m_uBuffer;
    int m_iWidth = 0;
    int m_iHeight = 0;
    RecordAssembler m_oDelta;
    RecordAssembler m_oCursor;
    RecordAssembler m_oCursorPush;
    CursorState m_uCursor;
    Account m_uAccount;
    LastDelta m_uLast;
    std::vector<std::string> m_vErrors;
};
