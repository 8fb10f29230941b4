#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"
#include "gui/FrameComposer.h"
#include "converter/ScreenPixels.h"
#include "converter/ScreenVideoAhead.h"
#include "converter/TickDrawPlan.h"
#include "gui/CursorImage.h"
#include "media/CursorState.h"
#include "media/ScreenBuffer.h"
#include "media/codecs/ScreenItemPainter.h"

class MyScreenVideoCallback;
class RowBands;
class PlayTimePacket;
class ScreenUpdateDelta;
class VGUIInterface;
class ScreenUpdateItem;

// Rebuilds the presenter's screen from the recorded deltas (image tiles, copied rectangles,
// screen video, screen and viewport sizes, the cursor) and draws its viewport, scaled, into
// the desktop container of the output frame, with the cursor on top.
//
// Set-up: nothing until the first screen size arrives (InitScreenBuffer). Work: ApplySlot per
// tick, DrawCursor before the frame is encoded. Close: Close, which drops the buffer and the
// decoder. A size or layout change is handed to the front end's UpdateDisplayFormat.
//
// Within a tick only the last screen and viewport sizes count: a tick may carry tens of
// thousands of size items, and making the buffer and laying the frame out for each would take
// minutes at large sizes. The items are followed as they come, but the buffer is made only
// when a delta draws into it or the tick ends, and the frame is laid out once, before anything
// is drawn into it, so the pixels are those of one change per item. A buffer made anew keeps
// the memory of the one before it (ScreenPixels): deltas that each change the size and draw
// cost what they draw, not a new screen each. A screen-video origin that moves waits with the
// layout as well: the frame is zeroed once, where the last of them leaves it.
//
// What a tick draws and nobody sees is left out (TickDrawPlan): deltas drawing into a screen
// that the tick makes anew after them, and tiles that a later tile of the tick covers whole.
// Nobody sees them only once that screen or that tile comes: until then they are kept, and a
// Stop before it draws them at the tick's end, so the last picture is whole.
class ScreenCompositor {
public:
    // The buffer's descriptor keeps a row's length in bytes in 16 bits, so a wider screen
    // cannot be held whatever its height; the height keeps to the output frame's limit.
    static constexpr int MAX_SCREEN_WIDTH = 0xFFFF / 4;
    static constexpr int MAX_SCREEN_HEIGHT = FrameComposer::MAX_SIDE;

    // The one test for a screen or viewport the conversion cannot hold; every refusal ends the
    // conversion as SCREEN_TOO_LARGE and logs the size.
    static bool IsScreenTooLarge(int64_t iWidth, int64_t iHeight) {
        return iWidth > MAX_SCREEN_WIDTH || iHeight > MAX_SCREEN_HEIGHT ||
               iWidth * iHeight > ScreenItemPainter::MAX_SCREEN_PIXELS;
    }

    using CursorState = ::CursorState;

    // What the items left out of a tick may cost when Stop leaves them to be drawn at its end:
    // the pixels of this many screens (decoded, moved or drawn), and at least the second figure
    // on a small screen. Past it the rest stay out (DrawItemsLeftOut).
    static constexpr int64_t STOP_DRAWING_SCREENS = 1;
    static constexpr int64_t STOP_DRAWING_MIN_PIXELS = int64_t(1) << 22;

    // pDecodedFrames receives the screen-video decoder's frames (and hands them to
    // OnScreenVideoFrame); rFrontEnd lays the output frame out again when the screen changes.
    // rStop, once set, leaves the rest of a tick's deltas and drawing items undone (the
    // conversion ends after the tick).
    ScreenCompositor(FrameComposer& rCanvas, ConversionAccount& rAccount, MyScreenVideoCallback* pDecodedFrames,
                     VGUIInterface& rFrontEnd, const std::atomic<bool>& rStop);
    ~ScreenCompositor();
    ScreenCompositor(const ScreenCompositor&) = delete;
    ScreenCompositor& operator=(const ScreenCompositor&) = delete;

    // Where the desktop's scaling is split into bands of rows done side by side (null: the
    // calling thread scales alone). Kept, not owned.
    void SetRowBands(RowBands* pRowBands) { m_pRowBands = pRowBands; }
    // Called between the deltas and the drawing items of a tick, and while the screen video is
    // waited for, on the replay's thread: a tick may take seconds, and its owner posts progress
    // meanwhile.
    void SetPulse(std::function<void()> fPulse) {
        m_oScreenVideo.SetPulse(fPulse);
        m_fPulse = std::move(fPulse);
    }

    // The screen part of one tick: its deltas in order, then the desktop into the frame.
    void ApplySlot(PlayTimePacket* pSlot);
    // The screen video of the ticks after the one just applied (vAhead, in the replay's order,
    // up to the first null) starts decoding on a worker of its own; their pictures still arrive
    // at their ApplySlot. With pSlot, the tick about to be applied, it is called before
    // ApplySlot(pSlot): the ticks after it go only behind all of pSlot's screen video.
    void RunScreenVideoAhead(const std::vector<const PlayTimePacket*>& vAhead, const PlayTimePacket* pSlot = nullptr);
    // How many ticks the screen video runs ahead (ScreenVideoAhead::SetTicksAhead).
    void SetScreenVideoTicksAhead(size_t iTicks) { m_oScreenVideo.SetTicksAhead(iTicks); }
    size_t ScreenVideoTicksAhead() const { return m_oScreenVideo.TicksAhead(); }
    // What the screen video's decoder and pictures are reckoned to hold now
    // (ScreenVideoAhead::ReckonedMemory).
    size_t ScreenVideoMemory() const { return m_oScreenVideo.ReckonedMemory(); }
    // Returns once the worker has decoded what it may (the pictures still wait for ApplySlot).
    void WaitForScreenVideoAhead() { m_oScreenVideo.WaitForAhead(); }
    // One delta alone, its size changes carried out before it returns.
    void ScreenUpdate(ScreenUpdateDelta* pDelta);
    bool InitScreenBuffer(int iWidth, int iHeight);
    void OnScreenVideoFrame(uint8_t* sImage, int iWidth, int iHeight);
    void DrawDesktop();
    void DrawCursor(float fScale);
    // The scale of the viewport in the desktop container (0 without a viewport).
    float DesktopScale() const;
    void Close();

    const ImageBuffer& GetScreenBuffer() const { return m_uScreenBuffer; }
    // Set when the recording asked for more than the conversion may allocate; the replay ends.
    ConversionFailure GetFailure() const { return m_eFailure; }

private:
    // The three passes over a delta's items; the size changes may be left pending. With bSeen
    // false the screen is made anew later in the tick: the drawing items are left out.
    void ApplyDelta(ScreenUpdateDelta* pDelta, bool bSeen = true);
    // The tile is covered whole by a later one of the tick, which decoded: u is left out.
    bool IsCoveredLater(const ScreenUpdateItem& u);
    // The tick ends with items left out for a later item it never reached (Stop): a cover held,
    // or a new screen. They are drawn after all, in order, each under what was drawn after it,
    // so the screen is what the items applied so far make of it. An item left out that a later
    // one of them covers whole and draws is still left out. The work is bounded (past
    // STOP_DRAWING_SCREENS screens of pixels the later items stay out, logged).
    void DrawItemsLeftOut();
    // Draws u again where vMask (over the rectangle uMarked of the screen) is set: a tile left
    // out was drawn there after all, and u came after it. True when u was decoded for it.
    bool RedrawWhereMarked(const ScreenUpdateItem& u, const std::vector<uint8_t>& vMask,
                           const TickDrawPlan::Box& uMarked);
    void Pulse() {
        if (m_fPulse)
            m_fPulse();
    }
    // False when the item asked for a screen the conversion refuses (the replay ends).
    bool ApplyScreenSize(const ScreenUpdateItem& u);
    void ApplyViewport(int iWidth, int iHeight);
    void ReplayScreenVideo(ScreenUpdateDelta* pDelta, bool& bFailed);
    // The screen as the size items asked for it so far (a pending one not yet made).
    bool HasScreen() const;
    int ScreenWidth() const;
    int ScreenHeight() const;
    TickDrawPlan::Screen CurrentScreen() const;
    // Carry out what the size items left pending: the buffer first, then the frame.
    void MakePendingScreen();
    void LayOutPending();

    FrameComposer& m_rCanvas;
    ConversionAccount& m_rAccount;
    VGUIInterface& m_rFrontEnd;
    const std::atomic<bool>& m_rStop;
    ConversionFailure m_eFailure = ConversionFailure::NONE;
    RowBands* m_pRowBands = nullptr;
    std::function<void()> m_fPulse;

    // What the size items of the tick asked for and is not done yet.
    struct PendingSizes {
        bool bScreen = false;  // the buffer is to be made again at iWidth x iHeight
        int iWidth = 0, iHeight = 0;
        bool bClear = false;         // the frame is to be zeroed (the viewport changed)
        bool bLayout = false;        // the frame is to be laid out again
        // The frame is to be zeroed after the layout (the screen-video origin moved since a
        // layout was last asked for).
        bool bClearAfterLayout = false;
        bool bViewerSizes = false;   // the viewer's sizes below came after the last layout asked
        int iViewerScreenWidth = 0, iViewerScreenHeight = 0, iViewerWidth = 0, iViewerHeight = 0;
    };
    PendingSizes m_uPending;

    // The tick being applied: what of it is seen, what was left out of it so far, and the one
    // cover decoded ahead of its turn (held until its turn comes: the tiles it covers are left
    // out only once it decoded).
    TickDrawPlan m_oPlan;
    std::optional<ScreenItemPainter::Prepared> m_uHeldCover;

    ImageBuffer m_uScreenBuffer;
    // The screen's pixels, told of every write into them. A screen-video picture covering the
    // whole screen takes their place, and they go back to the decoder for a later picture.
    ScreenPixels m_oPixels;
    ScreenVideoAhead m_oScreenVideo;

    // The cursor shape is decoded when it is drawn, not when its item comes: a delta may hold
    // many shapes, of which only the last can be seen.
    CursorImage m_oCursorImage;
    std::unique_ptr<CursorState> m_uCursorState;
    // m_uCursorState's shape is not in m_oCursorImage yet.
    bool m_bCursorShapeToLoad = false;

    int m_iScreenVideoX = 0;
    int m_iScreenVideoY = 0;
    int m_iViewportWidth = 0;
    int m_iViewportHeight = 0;

    // The viewport cut out of a screen larger than it, reused from tick to tick.
    std::vector<uint8_t> m_sViewport;

    // The desktop as last scaled into the output frame. While the screen and the layout stay
    // the same (a slide shown for minutes while the cursor moves), a tick restores only the
    // places the cursor was drawn since instead of cropping and scaling the whole screen again.
    struct DesktopGeometry {
        int iViewportWidth, iViewportHeight, iOriginX, iOriginY, iBufferWidth, iBufferHeight;
        int iX, iY, iWidth, iHeight;
        bool operator==(const DesktopGeometry&) const = default;
    };
    std::vector<uint8_t> m_sDesktopImage;
    DesktopGeometry m_uDesktopGeometry {};
    // m_sDesktopImage is the scaled screen as it is now.
    bool m_bDesktopImageValid = false;
    // Bounding box of the cursor drawings since the desktop was last set (empty: x0 >= x1).
    int m_iCursorDrawnX0 = 0, m_iCursorDrawnY0 = 0, m_iCursorDrawnX1 = 0, m_iCursorDrawnY1 = 0;
};
