#pragma once

#include <cstdint>
#include <vector>

#include "gui/LayoutWindow.h"
#include "media/ScreenBuffer.h"

class CursorImage;
class GUIHDVideo;
struct CameraFrame;

// The frame a meeting is composed into and its layout: where the presenter's desktop, the
// cameras and the chat go. The recording conversion and the live streaming client both lay out
// and draw through it, so a camera is scaled, cut, clipped and set the same way on both roads;
// what differs between them (where a camera layout narrower than the frame is centred, whether
// a window is blacked first, how a cut is rounded) is the caller's choice, passed in.
//
// Set up once per conversion or recording (Setup); laid out again whenever the display format,
// the screen or the viewport changes (Layout). Owned and drawn by one thread; the owner takes
// the rows that changed before each encoded picture.
class FrameComposer {
public:
    // Output sizes beyond this are refused before anything is allocated.
    static constexpr int MAX_SIDE = 16384;
    // A clipped cursor is drawn through a copy of what lies under it; larger ones are refused.
    static constexpr int MAX_CURSOR_SIDE = 1024;

    // iMaxSide caps the frame and every scaled picture drawn into it (at most MAX_SIDE).
    FrameComposer(int iTargetWidth, int iTargetHeight, int iMaxSide = MAX_SIDE);

    // Allocates the frame (black) at the target size. False for a size the frame cannot have.
    bool Setup();
    // A new target size; the frame is made again by the next Setup.
    void SetTargetSize(int iTargetWidth, int iTargetHeight);
    // Lays the frame out for the current display format through rLayout. False when the
    // layout service refused (the previous layout stays, nothing is cleared).
    bool Layout(GUIHDVideo& rLayout);
    // The layout's records in the log, under sFunction.
    void LogLayout(const char* sFunction) const;
    // Black everywhere.
    void Clear();
    // Sets the w x h 32-bit image into the frame at (x, y), only the part inside both the frame
    // and the clip rectangle, leaving out the excluded rectangle (moved down by iExcludeDy)
    // when one is given.
    void SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX, int iClipY, int iClipW,
                   int iClipH, const LayoutWindow* pExclude, int iExcludeDy);
    // Black in the part of the rectangle inside the frame.
    void FillBlack(int x, int y, int w, int h);
    // Tells the GUI layer's viewer the presenter's screen and viewport sizes.
    static void SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);

    // ---- Cameras ----------------------------------------------------------------------------
    // A window shows its camera whole (FIT, black bars beside it) or filling the window with
    // the overflow cut away (COVER). A layout window asks for FIT with m_hMonitorHandle 1.
    enum class CameraScaling { COVER, FIT };
    static CameraScaling ScalingOf(const LayoutWindow& uWindow) {
        return uWindow.m_hMonitorHandle == 1 ? CameraScaling::FIT : CameraScaling::COVER;
    }
    // The scale of an fw x fh frame in a w x h window.
    static float CameraScale(int fw, int fh, int w, int h, CameraScaling eScaling);
    // The whole frame, scaled by eScaling, centred in the window (x, y, w, h) and clipped to
    // it, leaving out the excluded rectangle; the window is blacked first when bFillBlack.
    void DrawCameraScaled(const CameraFrame& uFrame, int x, int y, int w, int h, CameraScaling eScaling,
                          bool bFillBlack, const LayoutWindow* pExclude, int iExcludeDy);
    // The cut (cx, cy, cw, ch) of the frame, scaled to exactly the window (x, y, w, h); the
    // window is blacked first when bFillBlack.
    void DrawCameraCut(const CameraFrame& uFrame, int cx, int cy, int cw, int ch, int x, int y, int w, int h,
                       bool bFillBlack);

    // ---- The cursor -------------------------------------------------------------------------
    // The shape scaled to w x h at (x, y), straight into the frame (w or h not positive: the
    // shape's own size). The rows it covered are marked; returns the size drawn (0 x 0: none).
    void DrawCursor(CursorImage& rImage, int x, int y, int w, int h, int& iDrawnW, int& iDrawnH);
    // The shape scaled to w x h at (x, y), only the part inside the clip rectangle changing
    // the frame (at most MAX_CURSOR_SIDE a side).
    void DrawCursorClipped(CursorImage& rImage, int x, int y, int w, int h, int iClipX, int iClipY, int iClipW,
                           int iClipH);

    // Every step that draws says which rows it drew, so that only those rows are converted
    // and handed to the encoder. [iFirstRow, iEndRow), clipped to the frame.
    void MarkRowsChanged(int iFirstRow, int iEndRow);
    // The rows drawn since the last call (empty: iFirstRow == iEndRow), then forgets them.
    void TakeChangedRows(int& iFirstRow, int& iEndRow);

    bool HasFrame() const { return m_uOutputFrame.m_pBits != nullptr; }
    const std::vector<uint8_t>& GetPixels() const { return m_sOutputPixels; }
    int MaxSide() const { return m_iMaxSide; }

    int m_iTargetWidth = 0;
    int m_iTargetHeight = 0;
    ImageBuffer m_uOutputFrame;

    int m_iLayoutWidth = 0;
    int m_iLayoutHeight = 0;
    LayoutWindow m_uSmallCameraContainer;
    LayoutWindow m_uDesktopContainer;
    LayoutWindow m_uVideoContainer;
    LayoutWindow m_uChatContainer;
    LayoutWindow m_uSpotlightCameraWindow;
    // Filled by the desktop-sharing layout; nothing draws into it.
    LayoutWindow m_uFurtherWindow;
    std::vector<LayoutWindow> m_uSmallCameraWindowList;

    // Set by every drawing step, cleared when the frame goes to the encoder.
    bool m_bFrameChanged = false;
    // The frame holds the scaled desktop everywhere but under the cursor drawn since (the
    // screen compositor's shortcut); any other drawing clears it.
    bool m_bDesktopInFrame = false;

private:
    const int m_iMaxSide;
    std::vector<uint8_t> m_sOutputPixels;
    int m_iChangedFirstRow = 0;
    int m_iChangedEndRow = 0;

    // Scratch buffers reused from drawing to drawing.
    std::vector<uint8_t> m_sCut;
    std::vector<uint8_t> m_sScaled;
};
