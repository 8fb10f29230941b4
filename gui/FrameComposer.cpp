/*
 * Composes a 32-bit picture in memory from cameras and cursors, and keeps the window layout it is
 * arranged by. Setup must succeed before anything can be drawn: without a frame the drawing calls
 * return and change no pixels. Camera pictures are scaled into a scratch buffer and reach the
 * frame through SetPixels, which does the clipping; a cursor is drawn either straight into the
 * frame or through a patch that SetPixels puts back. Each of these steps adds its rows to one
 * changed span, which TakeChangedRows hands out and empties. After SetTargetSize, both Setup and
 * Layout have to run again to match the new size.
 */
#include "gui/FrameComposer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gui/CursorImage.h"
#include "gui/GUIHDVideo.h"
#include "gui/GUIViewer.h"
#include "gui/VirtualGUI.h"
#include "media/CameraFrame.h"
#include "media/video/MyVideoEngine.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

namespace {
// The descriptor of a w x h 32-bit top-down image at p.
ImageBuffer Describe(uint8_t* p, int w, int h) {
    // The line length is stored in 16 bits, so w may be at most 16383 (65532 bytes). Setup checks
    // this for the frame, and DrawCursorClipped keeps its patch within MAX_CURSOR_SIDE. The
    // descriptor only points at p, whose buffer must outlive it.
    ImageBuffer u;
    u.m_hWidth = static_cast<uint16_t>(w);
    u.m_hHeight = static_cast<uint16_t>(h);
    u.m_hBitsPerPixel = 32;
    u.m_hBytesPerLine = static_cast<uint16_t>(w * 4);
    u.m_pBits = p;
    return u;
}
}  // namespace

// Only the sizes are stored here; there is no frame until Setup allocates one. The windows are
// cleared so that they hold defined values before the first Layout.
FrameComposer::FrameComposer(int iTargetWidth, int iTargetHeight, int iMaxSide)
    : m_iTargetWidth(iTargetWidth), m_iTargetHeight(iTargetHeight), m_iMaxSide(std::min(iMaxSide, MAX_SIDE)) {
    m_uSmallCameraContainer.Clear();
    m_uDesktopContainer.Clear();
    m_uVideoContainer.Clear();
    m_uChatContainer.Clear();
    m_uSpotlightCameraWindow.Clear();
    m_uFurtherWindow.Clear();
}

void FrameComposer::SetTargetSize(int iTargetWidth, int iTargetHeight) {
    // The old frame goes with the old size: nothing may draw into a frame its size fields
    // no longer describe.
    m_uOutputFrame = ImageBuffer();
    m_sOutputPixels.clear();
    m_iTargetWidth = iTargetWidth;
    m_iTargetHeight = iTargetHeight;
}

bool FrameComposer::Setup() {
    m_uOutputFrame = ImageBuffer();
    m_sOutputPixels.clear();
    m_bDesktopInFrame = false;
    // The side limits are tested first, so the multiplication by 4 cannot overflow. The last test
    // is stricter than MAX_SIDE for the width: 16384 * 4 = 65536 does not fit the 16-bit line
    // length, while 16383 * 4 = 65532 does. A height of 16384 is still accepted.
    if (m_iTargetWidth <= 0 || m_iTargetHeight <= 0 || m_iTargetWidth > m_iMaxSide || m_iTargetHeight > m_iMaxSide ||
        m_iTargetWidth * 4 > 0xFFFF)
        return false;
    try {
        m_sOutputPixels.assign(static_cast<size_t>(m_iTargetWidth) * m_iTargetHeight * 4, 0);
    } catch (const std::bad_alloc&) {
        // The descriptor was emptied above, so HasFrame stays false and later drawing does
        // nothing.
        return false;
    }
    m_uOutputFrame = Describe(m_sOutputPixels.data(), m_iTargetWidth, m_iTargetHeight);
    // The new black frame counts as changed throughout, so the next TakeChangedRows reports every
    // row.
    MarkRowsChanged(0, m_iTargetHeight);
    return true;
}

// Keeps a single span that covers everything marked, not a list: rows 10 to 20 followed by 50 to
// 60 give 10 to 60, so untouched rows in between are reported too. A range that is empty after
// clipping leaves the span alone.
void FrameComposer::MarkRowsChanged(int iFirstRow, int iEndRow) {
    iFirstRow = std::max(iFirstRow, 0);
    iEndRow = std::min(iEndRow, m_iTargetHeight);
    if (iFirstRow >= iEndRow)
        return;
    // An empty span is replaced, not merged; merging with the 0, 0 left by TakeChangedRows would
    // stretch every span up to row 0.
    if (m_iChangedFirstRow >= m_iChangedEndRow) {
        m_iChangedFirstRow = iFirstRow;
        m_iChangedEndRow = iEndRow;
        return;
    }
    m_iChangedFirstRow = std::min(m_iChangedFirstRow, iFirstRow);
    m_iChangedEndRow = std::max(m_iChangedEndRow, iEndRow);
}

void FrameComposer::TakeChangedRows(int& iFirstRow, int& iEndRow) {
    iFirstRow = m_iChangedFirstRow;
    iEndRow = std::max(m_iChangedEndRow, m_iChangedFirstRow);
    m_iChangedFirstRow = m_iChangedEndRow = 0;
}

void FrameComposer::Clear() {
    m_bDesktopInFrame = false;
    std::fill(m_sOutputPixels.begin(), m_sOutputPixels.end(), 0);
    MarkRowsChanged(0, m_iTargetHeight);
}

void FrameComposer::SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight) {
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    if (!pGUI || !pGUI->m_oGUIViewer)
        return;
    ViewerSizes uSizes;
    uSizes.m_iPresenterScreenWidth = iScreenWidth;
    uSizes.m_iPresenterScreenHeight = iScreenHeight;
    uSizes.m_iViewportWidth = iViewportWidth;
    uSizes.m_iViewportHeight = iViewportHeight;
    pGUI->m_oGUIViewer->SetViewerSizes(&uSizes);
}

// The results go into locals first and are copied to the members only on success, so a refusal
// leaves the previous layout whole. The target size is used, not the frame, so this also works
// before Setup.
bool FrameComposer::Layout(GUIHDVideo& rLayout) {
    const int W = m_iTargetWidth, H = m_iTargetHeight;
    int iTotalWidth = 0, iTotalHeight = 0;
    LayoutWindow uSmall, uDesktop, uVideo, uChat, uSpotlight, uFurther;
    uSmall.Clear();
    uDesktop.Clear();
    uVideo.Clear();
    uChat.Clear();
    uSpotlight.Clear();
    uFurther.Clear();
    std::vector<LayoutWindow> vWindows;
    bool bOk;
    // Outside desktop sharing only the small and spotlight cameras are laid out. The desktop,
    // video, chat and further windows then stay cleared, and storing them below wipes what an
    // earlier desktop layout left.
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        bOk = rLayout.GetFullScreenVideoViewerLayout(false, 0, W, H, iTotalWidth, iTotalHeight, uSmall, uSpotlight,
                                                     vWindows);
    } else {
        bOk = rLayout.GetDesktopSharingViewerLayout(true, 0, W, H, iTotalWidth, iTotalHeight, uDesktop, uVideo, uChat,
                                                    uSpotlight, uFurther, vWindows, true);
    }
    if (!bOk)
        return false;
    m_iLayoutWidth = iTotalWidth;
    m_iLayoutHeight = iTotalHeight;
    m_uSmallCameraContainer = uSmall;
    m_uDesktopContainer = uDesktop;
    m_uVideoContainer = uVideo;
    m_uChatContainer = uChat;
    m_uSpotlightCameraWindow = uSpotlight;
    m_uFurtherWindow = uFurther;
    m_uSmallCameraWindowList = std::move(vWindows);
    return true;
}

void FrameComposer::LogLayout(const char* FN) const {
    auto logWindow = [FN](const char* sFormat, const LayoutWindow& w) {
        LOG_WRITE(FN, 0, sFormat, w.m_iX, w.m_iY, w.m_iWidth, w.m_iHeight);
    };
    logWindow("m_uSmallCameraContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", m_uSmallCameraContainer);
    logWindow("m_uDesktopContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", m_uDesktopContainer);
    logWindow("m_uVideoContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", m_uVideoContainer);
    logWindow("m_uChatContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", m_uChatContainer);
    logWindow("m_uSpotlightCameraWindow: m_iX = %d, m_iY = %d, width = %d, height = %d", m_uSpotlightCameraWindow);
    for (size_t i = 0; i < m_uSmallCameraWindowList.size(); ++i) {
        const LayoutWindow& w = m_uSmallCameraWindowList[i];
        LOG_WRITE(FN, 0, "m_uSmallCameraWindowList %d: m_iX = %d, m_iY = %d, width = %d, height = %d",
                  static_cast<int>(i), w.m_iX, w.m_iY, w.m_iWidth, w.m_iHeight);
    }
}

// The image must be packed, w * 4 bytes a row, because the source offsets are computed from w. The
// image may lie partly or wholly outside the frame.
void FrameComposer::SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX, int iClipY,
                              int iClipW, int iClipH, const LayoutWindow* pExclude, int iExcludeDy) {
    if (!HasFrame() || !pImage)
        return;
    // The intersection of image, clip rectangle and frame. An image 100 wide at x = -20 with a
    // clip from 0 to 50 gives columns 0 to 50, read from source column 20 onwards (iFrom - x).
    const int iLeft = std::max({x, iClipX, 0});
    const int iTop = std::max({y, iClipY, 0});
    const int iRight = std::min({x + w, iClipX + iClipW, m_iTargetWidth});
    const int iBottom = std::min({y + h, iClipY + iClipH, m_iTargetHeight});
    if (iLeft >= iRight || iTop >= iBottom)
        return;
    MarkRowsChanged(iTop, iBottom);
    for (int row = iTop; row < iBottom; ++row) {
        const uint8_t* pSrcRow = pImage + (static_cast<size_t>(row - y) * w) * 4;
        uint8_t* pDstRow = m_uOutputFrame.m_pBits + static_cast<size_t>(row) * m_iTargetWidth * 4;
        int iFrom = iLeft, iTo = iRight;
        if (pExclude && pExclude->m_iWidth > 0 && pExclude->m_iHeight > 0) {
            // Only rows crossing the excluded rectangle are split; the others are copied in one
            // piece below. With columns 0 to 50 and an exclusion from 10 to 30, columns 0 to 10
            // and 30 to 50 are copied. An exclusion wholly to one side leaves one copy of the full
            // width.
            const int ey = pExclude->m_iY + iExcludeDy;
            if (row >= ey && row < ey + pExclude->m_iHeight) {
                const int ex0 = pExclude->m_iX, ex1 = pExclude->m_iX + pExclude->m_iWidth;
                // Copy the parts left and right of the excluded rectangle.
                if (iFrom < ex0)
                    std::memcpy(pDstRow + iFrom * 4, pSrcRow + (iFrom - x) * 4,
                                static_cast<size_t>(std::min(iTo, ex0) - iFrom) * 4);
                if (iTo > ex1) {
                    int a = std::max(iFrom, ex1);
                    std::memcpy(pDstRow + a * 4, pSrcRow + (a - x) * 4, static_cast<size_t>(iTo - a) * 4);
                }
                continue;
            }
        }
        std::memcpy(pDstRow + iFrom * 4, pSrcRow + (iFrom - x) * 4, static_cast<size_t>(iTo - iFrom) * 4);
    }
}

void FrameComposer::FillBlack(int x, int y, int w, int h) {
    if (!HasFrame())
        return;
    const int iLeft = std::max(x, 0), iTop = std::max(y, 0);
    const int iRight = std::min(x + w, m_iTargetWidth), iBottom = std::min(y + h, m_iTargetHeight);
    if (iLeft >= iRight || iTop >= iBottom)
        return;
    MarkRowsChanged(iTop, iBottom);
    for (int row = iTop; row < iBottom; ++row)
        std::memset(m_uOutputFrame.m_pBits + (static_cast<size_t>(row) * m_iTargetWidth + iLeft) * 4, 0,
                    static_cast<size_t>(iRight - iLeft) * 4);
}

// ---- Cameras --------------------------------------------------------------------------------

float FrameComposer::CameraScale(int fw, int fh, int w, int h, CameraScaling eScaling) {
    // Callers must pass a frame size above zero, since it is the divisor. For a 640 x 480 frame in
    // a 320 x 180 window the ratios are 0.5 and 0.375: FIT takes 0.375 (240 x 180), COVER takes
    // 0.5 (320 x 240).
    const float a = static_cast<float>(w) / fw, b = static_cast<float>(h) / fh;
    return eScaling == CameraScaling::FIT ? std::min(a, b) : std::max(a, b);
}

void FrameComposer::DrawCameraScaled(const CameraFrame& uFrame, int x, int y, int w, int h,
                                     CameraScaling eScaling, bool bFillBlack, const LayoutWindow* pExclude,
                                     int iExcludeDy) {
    const int fw = uFrame.m_hWidth, fh = uFrame.m_hHeight;
    if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0 || !uFrame.m_pPixels || !HasFrame())
        return;
    if (bFillBlack)
        FillBlack(x, y, w, h);
    const float s = CameraScale(fw, fh, w, h, eScaling);
    // Adding 0.5 rounds to the nearest pixel. The sides are then checked against m_iMaxSide before
    // the buffer is sized, because COVER can make a long, thin frame far larger than its window.
    const int sw = static_cast<int>(fw * s + 0.5f), sh = static_cast<int>(fh * s + 0.5f);
    if (sw <= 0 || sh <= 0 || sw > m_iMaxSide || sh > m_iMaxSide)
        return;
    m_sScaled.resize(static_cast<size_t>(sw) * sh * 4);
    if (!MyVideoEngine::ScaleImage(uFrame.m_pPixels, fw * 4, fw, fh, m_sScaled.data(), sw * 4, sw, sh))
        return;
    // Centres the picture and clips it to the window. In a 320 x 180 window, a 240 wide FIT
    // picture starts 40 columns in; a 240 high COVER picture starts at (180 - 240) / 2 = -30, so
    // 30 rows are cut at the top and 30 at the bottom.
    SetPixels(m_sScaled.data(), sw, sh, x + (w - sw) / 2, y + (h - sh) / 2, x, y, w, h, pExclude, iExcludeDy);
}

void FrameComposer::DrawCameraCut(const CameraFrame& uFrame, int cx, int cy, int cw, int ch, int x, int y, int w,
                                  int h, bool bFillBlack) {
    const int fw = uFrame.m_hWidth, fh = uFrame.m_hHeight;
    if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0 || !uFrame.m_pPixels || !HasFrame())
        return;
    // Blacking comes before the cut is checked, so a refused cut leaves a black window rather than
    // the old picture.
    if (bFillBlack)
        FillBlack(x, y, w, h);
    // The cut lies inside the frame; the window is no larger than a frame may be.
    if (cw <= 0 || ch <= 0 || cx < 0 || cy < 0 || cw > fw - cx || ch > fh - cy || w > m_iMaxSide || h > m_iMaxSide)
        return;
    m_sCut.resize(static_cast<size_t>(cw) * ch * 4);
    if (!MyVideoEngine::CropImage(uFrame.m_pPixels, 0, m_sCut.data(), cw * 4, cx, cy, fw, fh, cw, ch))
        return;
    // Width and height are scaled independently, so the picture is distorted unless the cut has
    // the window's proportions.
    m_sScaled.resize(static_cast<size_t>(w) * h * 4);
    if (!MyVideoEngine::ScaleImage(m_sCut.data(), cw * 4, cw, ch, m_sScaled.data(), w * 4, w, h))
        return;
    SetPixels(m_sScaled.data(), w, h, x, y, x, y, w, h, nullptr, 0);
}

// ---- The cursor ---------------------------------------------------------------------------

void FrameComposer::DrawCursor(CursorImage& rImage, int x, int y, int w, int h, int& iDrawnW, int& iDrawnH) {
    iDrawnW = iDrawnH = 0;
    if (!HasFrame())
        return;
    rImage.Draw(&m_uOutputFrame, x, y, w, h);
    // The drawing covers x, y, w, h (the shape's own size where w or h is not positive).
    const int iW = w > 0 ? w : rImage.GetWidth();
    const int iH = h > 0 ? h : rImage.GetHeight();
    if (iW <= 0 || iH <= 0)
        return;
    // Draw writes to the frame without going through SetPixels, so the rows have to be marked
    // here. The size returned is not reduced where the cursor hangs over the frame's edge.
    MarkRowsChanged(y, y + iH);
    iDrawnW = iW;
    iDrawnH = iH;
}

void FrameComposer::DrawCursorClipped(CursorImage& rImage, int x, int y, int w, int h, int iClipX, int iClipY,
                                      int iClipW, int iClipH) {
    if (!HasFrame() || w <= 0 || h <= 0 || w > MAX_CURSOR_SIDE || h > MAX_CURSOR_SIDE)
        return;
    // The shape is drawn into a copy of what lies under it (black beyond the frame's edges),
    // then only the part inside the clip rectangle is set back.
    m_sCut.assign(static_cast<size_t>(w) * h * 4, 0);
    // The patch columns and rows that lie inside the frame. At x = -5, c0 is 5 and the first five
    // columns stay black; at x = 1910 in a 1920 wide frame, c1 is 10. For a cursor wholly beside
    // the frame c0 is not below c1, and the loop test then prevents a negative length from being
    // cast to a huge size_t.
    const int c0 = std::max(0, -x), c1 = std::min(w, m_iTargetWidth - x);
    const int r0 = std::max(0, -y), r1 = std::min(h, m_iTargetHeight - y);
    for (int r = r0; r < r1 && c0 < c1; ++r)
        std::memcpy(m_sCut.data() + (static_cast<size_t>(r) * w + c0) * 4,
                    m_uOutputFrame.m_pBits + (static_cast<size_t>(y + r) * m_iTargetWidth + x + c0) * 4,
                    static_cast<size_t>(c1 - c0) * 4);
    ImageBuffer uPatch = Describe(m_sCut.data(), w, h);
    rImage.Draw(&uPatch, 0, 0, w, h);
    // This also marks the changed rows, and only those inside the clip rectangle; drawing into the
    // patch marked none.
    SetPixels(m_sCut.data(), w, h, x, y, iClipX, iClipY, iClipW, iClipH, nullptr, 0);
}
