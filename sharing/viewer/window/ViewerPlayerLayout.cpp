/*
 * Lays out the recording player's viewer window and keeps a 32-bit picture, the pane, of its
 * camera windows and chat. Relayout asks the GUI layer for a layout and SetLayout sizes and blanks
 * the pane; until that has succeeded, drawing does nothing. Camera frames go from OnCameraFrame
 * through DrawFrame to DrawScaled. Chat texts are queued by TakePosted under a lock, then
 * formatted by ApplyChat and drawn by DrawChat. Each drawing step widens one invalid rectangle,
 * which PutPane takes and sends to the X window, leaving out the display area.
 */
#include "sharing/viewer/window/ViewerPlayerLayout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gui/GUIHDVideo.h"
#include "gui/VirtualGUI.h"
#include "media/CameraFrame.h"
#include "media/video/MyVideoEngine.h"
#include "platform/XHandleDeleters.h"
#include "sharing/viewer/window/ViewerWindowOwner.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

namespace {
constexpr const char* FN_LAYOUT = "MyViewerWindow::ProcessMessage";
// Chat texts taken and not yet applied, at most: a flood is cut from its oldest end.
constexpr size_t MAX_TAKEN_CHAT_TEXTS = 256;

using Geometry = ViewerWindowGeometry;

// Rectangles here are half-open: the right and bottom edges lie outside, so equal edges mean no
// pixels at all.
bool IsEmpty(const Geometry::Rect& r) {
    return r.iRight <= r.iLeft || r.iBottom <= r.iTop;
}
bool Inside(const Geometry::Rect& r, int x, int y) {
    return x >= r.iLeft && x < r.iRight && y >= r.iTop && y < r.iBottom;
}
// Turns a position and size into edges: x 10 with width 100 gives left 10 and right 110, the first
// column outside.
Geometry::Rect RectOf(const LayoutWindow& w) {
    return {w.m_iX, w.m_iY, w.m_iX + w.m_iWidth, w.m_iY + w.m_iHeight};
}
}  // namespace

ViewerPlayerLayout::ViewerPlayerLayout() = default;
ViewerPlayerLayout::~ViewerPlayerLayout() = default;

// Settles who owns what a message carries before the window thread sees it. Both kinds handled
// here end with lParam at 0, so whoever reads the message later finds no pointer to use or free a
// second time.
void ViewerPlayerLayout::TakePosted(uint32_t iMessage, intptr_t& lParam) {
    if (iMessage == WM_VIEWER_CAMERA_RECORD) {
        // Nothing in the window reads a camera record: it goes at once.
        delete reinterpret_cast<CameraFrame*>(lParam);
        lParam = 0;
        return;
    }
    if (iMessage != WM_VIEWER_CHAT_TEXT)
        return;
    char* sText = reinterpret_cast<char*>(lParam);
    lParam = 0;
    if (!sText)
        return;
    // The scan stops one byte past the limit, so an overlong or unterminated text is not read
    // further. A result of 65537 means too long, while exactly 65536 bytes still pass.
    const size_t n = ::strnlen(sText, MAX_POSTED_CHAT_BYTES + 1);
    if (n > MAX_POSTED_CHAT_BYTES) {
        LOG_WRITE(FN_LAYOUT, 2, "a chat text of more than %zu bytes is refused", MAX_POSTED_CHAT_BYTES);
    } else {
        // The lock covers only the queue. ApplyChat empties it on the window thread by a swap, so
        // neither side waits for long.
        std::lock_guard<std::mutex> g(m_uTakenLock);
        if (m_dTakenChat.size() >= MAX_TAKEN_CHAT_TEXTS)
            m_dTakenChat.pop_front();
        m_dTakenChat.emplace_back(sText, n);
    }
    // Reached by refused texts as well as queued ones: the queue holds its own copy, and the array
    // form matches the new[] the text was made with.
    delete[] sText;
}

// A layer given to Start wins over the GUI singleton's. The lookup is repeated at each call, so a
// singleton that appears or goes later is noticed; callers must handle null.
GUIHDVideo* ViewerPlayerLayout::Layer() const {
    if (GUIHDVideo* p = m_pLayer.load())
        return p;
    const VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    return pGUI ? pGUI->m_oGUIHDVideo : nullptr;
}

void ViewerPlayerLayout::Start(intptr_t hWindow, GUIHDVideo* pLayer) {
    // Stored before the mode flag: a window thread that already sees player mode then also sees
    // the layer meant for it.
    m_pLayer = pLayer;
    m_bPlayerMode = g_bRecordPlay.load();
    if (!m_bPlayerMode)
        return;
    m_hWindow = hWindow;
    if (GUIHDVideo* p = Layer()) {
        p->m_hViewerWindow = hWindow;
        // Drops frames left from before this window. A message still under way for one of them
        // does no harm, because OnCameraFrame has to find the frame in the table before touching
        // it.
        p->ClearPendingCameraFrames();
    }
}

void ViewerPlayerLayout::End() {
    // A window made again starts without a layout.
    m_bActive = false;
    // The handle is set only in player mode, so outside it, or on a second call, there is nothing
    // to withdraw.
    if (!m_hWindow)
        return;
    if (GUIHDVideo* p = Layer()) {
        // The exchange writes 0 only if the published handle still equals this one. It needs a
        // local copy because a failed exchange overwrites the expected value.
        intptr_t hOurs = m_hWindow;
        // Another window may have been published since: that one stays.
        p->m_hViewerWindow.compare_exchange_strong(hOurs, 0);
    }
    m_hWindow = 0;
}

// Turns false as soon as a layout is active, so these messages ask for the first layout and not
// for a new one each time. If SetLayout runs out of memory the layout is inactive again and the
// next such message asks anew.
bool ViewerPlayerLayout::WantsLayoutFor(int iMessage) const {
    if (!m_bPlayerMode || m_bActive)
        return false;
    return iMessage == 2024 || iMessage == 2025 || iMessage == int(WM_VIEWER_CAMERA_FRAME);
}

bool ViewerPlayerLayout::Relayout(Geometry::Size uRequested) {
    GUIHDVideo* pLayer = Layer();
    if (!m_bPlayerMode || !pLayer)
        return false;
    // The answer is gathered in a local record, so a refusal halfway leaves m_uLayout and the pane
    // as they were.
    Records u;
    int iFormat = 0;
    pLayer->GetCameraDisplayFormat(iFormat);
    u.iFormat = iFormat;
    LayoutWindow uFurther;
    bool bOk;
    // The format decides which containers get filled: desktop, video and chat here, the
    // non-spotlight container in the other branch. DrawFrame branches on the same value, so it
    // must be stored with the records.
    if (iFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING)
        bOk = pLayer->GetDesktopSharingViewerLayout(true, 0, uRequested.iWidth, uRequested.iHeight, u.uClient.iWidth,
                                                    u.uClient.iHeight, u.uDesktopContainer, u.uVideoContainer,
                                                    u.uChatContainer, u.uSpotlightWindow, uFurther, u.vSmallWindows,
                                                    false);
    else
        bOk = pLayer->GetFullScreenVideoViewerLayout(false, 0, uRequested.iWidth, uRequested.iHeight, u.uClient.iWidth,
                                                     u.uClient.iHeight, u.uNonSpotlightContainer, u.uSpotlightWindow,
                                                     u.vSmallWindows);
    // A failed layout leaves the one before it.
    if (!bOk || u.uClient.iWidth <= 0 || u.uClient.iHeight <= 0)
        return false;
    SetLayout(u);
    if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT) {
        LOG_WRITE(FN_LAYOUT, 0, "------------------------ START ---------------------");
        LOG_WRITE(FN_LAYOUT, 0, "current(%d, %d), new (%d, %d)", uRequested.iWidth, uRequested.iHeight,
                  u.uClient.iWidth, u.uClient.iHeight);
        LOG_WRITE(FN_LAYOUT, 0, "Desktop Container (%d, %d)-(%d, %d)", u.uDesktopContainer.m_iX,
                  u.uDesktopContainer.m_iY, u.uDesktopContainer.m_iX + u.uDesktopContainer.m_iWidth,
                  u.uDesktopContainer.m_iY + u.uDesktopContainer.m_iHeight);
        LOG_WRITE(FN_LAYOUT, 0, "------------------------ END ---------------------");
    }
    return true;
}

void ViewerPlayerLayout::SetLayout(const Records& uRecords) {
    m_uLayout = uRecords;
    // At least one pixel each way, so an active layout has a pane that is not empty even when a
    // caller passes a size of 0.
    m_uLayout.uClient.iWidth = std::max(1, m_uLayout.uClient.iWidth);
    m_uLayout.uClient.iHeight = std::max(1, m_uLayout.uClient.iHeight);
    m_bActive = true;
    try {
        // The product is formed in size_t, since two large int sides could overflow. Assigning
        // also blanks the earlier pictures: camera windows stay black until their next frame
        // arrives.
        m_vPane.assign(size_t(m_uLayout.uClient.iWidth) * size_t(m_uLayout.uClient.iHeight), 0);
    } catch (const std::bad_alloc&) {
        LOG_WRITE(FN_LAYOUT, 3, "no memory for a layout of %d x %d", m_uLayout.uClient.iWidth,
                  m_uLayout.uClient.iHeight);
        // Without pixels the layout must not count as active; the drawing methods and PutPane also
        // test for an empty pane.
        m_vPane.clear();
        m_bActive = false;
        return;
    }
    // The whole client area is marked, as the old picture is gone everywhere. The chat is drawn
    // again at once because its text is kept, unlike the camera pictures.
    Invalidate(0, 0, m_uLayout.uClient.iWidth, m_uLayout.uClient.iHeight);
    DrawChat();
}

// Gives a size without a position, which is enough because the desktop container sits at the
// client area's top-left. A hidden or zero-sized container counts as none.
Geometry::Size ViewerPlayerLayout::DisplayArea(Geometry::Size uClient) const {
    if (!m_bActive)
        return uClient;
    const LayoutWindow& d = m_uLayout.uDesktopContainer;
    if (d.m_bShow && d.m_iWidth > 0 && d.m_iHeight > 0)
        return {d.m_iWidth, d.m_iHeight};
    return uClient;
}

uint32_t ViewerPlayerLayout::PanePixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_uLayout.uClient.iWidth || y >= m_uLayout.uClient.iHeight || m_vPane.empty())
        return 0;
    // Rows follow each other without padding: in a pane 100 wide, (5, 2) is element 205.
    return m_vPane[size_t(y) * size_t(m_uLayout.uClient.iWidth) + size_t(x)];
}

void ViewerPlayerLayout::OnCameraFrame(int iUserId, intptr_t lParam) {
    auto* pFrame = reinterpret_cast<CameraFrame*>(lParam);
    GUIHDVideo* pLayer = Layer();
    // The frame is the table's until taken; one that went meanwhile is not touched.
    if (!pLayer || !pLayer->TakePendingCameraFrame(iUserId, pFrame))
        return;
    if (m_bActive && pFrame->m_pPixels)
        DrawFrame(*pFrame);
    // A frame that was taken is handed back on every path, drawn or not, since taking it made this
    // method answerable for it.
    pLayer->ReleasePendingCameraFrame(pFrame);
}

void ViewerPlayerLayout::DrawFrame(const CameraFrame& uFrame) {
    const Records& u = m_uLayout;
    if (u.iFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        // Camera windows count from the video container, so its corner is added: a container at
        // (1280, 0) with a window at (10, 20) draws at (1290, 20).
        const LayoutWindow& v = u.uVideoContainer;
        if (u.uSpotlightWindow.m_bShow && u.uSpotlightWindow.m_hCameraUserId == uFrame.m_hUserId)
            DrawCut(uFrame, v.m_iX + u.uSpotlightWindow.m_iX, v.m_iY + u.uSpotlightWindow.m_iY,
                    u.uSpotlightWindow.m_iWidth, u.uSpotlightWindow.m_iHeight);
        for (const LayoutWindow& w : u.vSmallWindows)
            if (w.m_bShow && w.m_hCameraUserId == uFrame.m_hUserId)
                DrawCut(uFrame, v.m_iX + w.m_iX, v.m_iY + w.m_iY, w.m_iWidth, w.m_iHeight);
        return;
    }
    // One user may be shown both in a small window and in the spotlight, so neither match ends the
    // search. The spotlight comes last, and DrawFitted keeps it off the small windows just drawn.
    const LayoutWindow& n = u.uNonSpotlightContainer;
    for (const LayoutWindow& w : u.vSmallWindows)
        if (w.m_bShow && w.m_hCameraUserId == uFrame.m_hUserId)
            DrawScaled(uFrame.m_pPixels, uFrame.m_hWidth * 4, uFrame.m_hWidth, uFrame.m_hHeight, n.m_iX + w.m_iX,
                       n.m_iY + w.m_iY, w.m_iWidth, w.m_iHeight);
    if (u.uSpotlightWindow.m_bShow && u.uSpotlightWindow.m_hCameraUserId == uFrame.m_hUserId)
        DrawFitted(uFrame, u.uSpotlightWindow.m_iX, u.uSpotlightWindow.m_iY, u.uSpotlightWindow.m_iWidth,
                   u.uSpotlightWindow.m_iHeight);
}

// Fills the whole target window with a part of the frame, where DrawFitted shows the whole frame
// in a part of the window.
void ViewerPlayerLayout::DrawCut(const CameraFrame& uFrame, int x, int y, int w, int h) {
    Geometry::CameraCut uCut;
    if (!Geometry::CutCameraFrame({uFrame.m_hWidth, uFrame.m_hHeight}, {w, h}, &uCut))
        return;
    // The band lies inside the frame by its making; kept there all the same.
    const Geometry::Rect s{std::max(0, uCut.uSource.iLeft), std::max(0, uCut.uSource.iTop),
                           std::min<int>(uFrame.m_hWidth, uCut.uSource.iRight),
                           std::min<int>(uFrame.m_hHeight, uCut.uSource.iBottom)};
    if (IsEmpty(s))
        return;
    const int iStride = uFrame.m_hWidth * 4;
    // The source starts inside the frame but keeps the full frame's stride. For a 640-wide frame
    // the stride is 2560, so a band from left 80 and top 10 starts at byte 25600 + 320 = 25920.
    DrawScaled(uFrame.m_pPixels + size_t(s.iTop) * size_t(iStride) + size_t(s.iLeft) * 4, iStride, s.iRight - s.iLeft,
               s.iBottom - s.iTop, x, y, w, h);
}

void ViewerPlayerLayout::DrawFitted(const CameraFrame& uFrame, int x, int y, int w, int h) {
    Geometry::Rect r;
    if (!Geometry::FitCameraFrame({uFrame.m_hWidth, uFrame.m_hHeight}, {w, h}, &r))
        return;
    // The small windows stand on the spotlight in the full-screen formats: it does not draw
    // over their container.
    const Geometry::Rect uSmall = RectOf(m_uLayout.uNonSpotlightContainer);
    // The fitted rectangle is relative to the window, hence the added x and y. Without small
    // windows nothing is excluded, so an unused container cannot leave a hole in the spotlight.
    DrawScaled(uFrame.m_pPixels, uFrame.m_hWidth * 4, uFrame.m_hWidth, uFrame.m_hHeight, x + r.iLeft, y + r.iTop,
               r.iRight - r.iLeft, r.iBottom - r.iTop, m_uLayout.vSmallWindows.empty() ? nullptr : &uSmall);
}

// Scales to the full target size first and clips while copying, so a window partly outside the
// pane shows the right part of its picture and not a squeezed one.
void ViewerPlayerLayout::DrawScaled(const uint8_t* pSource, int iStride, int sw, int sh, int x, int y, int w, int h,
                                    const Geometry::Rect* pExcluded) {
    const int iPaneWidth = m_uLayout.uClient.iWidth, iPaneHeight = m_uLayout.uClient.iHeight;
    const Geometry::Rect uClip{std::max(0, x), std::max(0, y), std::min(iPaneWidth, x + w), std::min(iPaneHeight, y + h)};
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0 || IsEmpty(uClip) || m_vPane.empty())
        return;
    // A camera window larger than the client area would be cut anyway: none is.
    if (w > iPaneWidth || h > iPaneHeight)
        return;
    // The size test above keeps this buffer no larger than the pane itself.
    std::vector<uint8_t> vScaled(size_t(w) * size_t(h) * 4);
    if (!MyVideoEngine::ScaleImage(pSource, iStride, sw, sh, vScaled.data(), w * 4, w, h))
        return;
    for (int j = uClip.iTop; j < uClip.iBottom; ++j) {
        const uint8_t* pRow = vScaled.data() + (size_t(j - y) * size_t(w)) * 4;
        uint32_t* pOut = m_vPane.data() + size_t(j) * size_t(iPaneWidth);
        // Clipped columns are skipped in the source too: with x at -10, pane column 0 reads scaled
        // column 10.
        for (int i = uClip.iLeft; i < uClip.iRight; ++i) {
            if (pExcluded && Inside(*pExcluded, i, j))
                continue;
            uint32_t v;
            // Copied through memcpy because the buffer holds bytes; the four bytes keep their
            // order in the pane.
            std::memcpy(&v, pRow + size_t(i - x) * 4, 4);
            pOut[i] = v;
        }
    }
    Invalidate(uClip.iLeft, uClip.iTop, uClip.iRight - uClip.iLeft, uClip.iBottom - uClip.iTop);
}

void ViewerPlayerLayout::ApplyChat() {
    std::deque<std::string> dTexts;
    {
        std::lock_guard<std::mutex> g(m_uTakenLock);
        // Swapping takes the whole queue in one step, so parsing and drawing run without the lock
        // and a posting thread is not held up.
        dTexts.swap(m_dTakenChat);
    }
    bool bAppended = false;
    for (const std::string& sText : dTexts) {
        std::string sName, sContent;
        // A text that lacks either tag is skipped and the rest still apply. Name A with content Hi
        // becomes the two lines "A:" and "Hi".
        if (!Utility::GetTagValue(sText.c_str(), "<__NAME__>", "</__NAME__>", sName) ||
            !Utility::GetTagValue(sText.c_str(), "<__CONTENT__>", "</__CONTENT__>", sContent))
            continue;
        const std::string sPiece = sName + ":\n" + sContent + "\n";
        m_sChatText += sPiece;
        m_oChat.AppendText(sPiece);
        bAppended = true;
    }
    if (m_sChatText.size() > MAX_CHAT_BYTES) {
        // Whole lines go where they can, else whole characters.
        size_t iCut = m_sChatText.size() - MAX_CHAT_BYTES;
        const size_t iLine = m_sChatText.find('\n', iCut);
        if (iLine != std::string::npos && iLine + 1 < m_sChatText.size())
            iCut = iLine + 1;
        else
            while (iCut < m_sChatText.size() && (uint8_t(m_sChatText[iCut]) & 0xC0) == 0x80)
                ++iCut;
        m_sChatText.erase(0, iCut);
    }
    if (bAppended)
        DrawChat();
}

void ViewerPlayerLayout::DrawChat() {
    const LayoutWindow& c = m_uLayout.uChatContainer;
    if (!m_bActive || m_uLayout.iFormat != CAMERA_DISPLAY_WITH_DESKTOP_SHARING || m_sChatText.empty() ||
        c.m_iWidth <= 0 || c.m_iHeight <= 0 || m_vPane.empty())
        return;
    // The renderer is prepared only once there is text and a container to draw it in. A failed
    // Init is tried again at the next call.
    if (!m_bChatReady) {
        m_bChatReady = m_oChat.Init();
        if (!m_bChatReady)
            return;
    }
    const int iPaneWidth = m_uLayout.uClient.iWidth, iPaneHeight = m_uLayout.uClient.iHeight;
    const Geometry::Rect r{std::max(0, c.m_iX), std::max(0, c.m_iY), std::min(iPaneWidth, c.m_iX + c.m_iWidth),
                           std::min(iPaneHeight, c.m_iY + c.m_iHeight)};
    if (IsEmpty(r))
        return;
    m_oChat.DrawAppendedBottomAligned(reinterpret_cast<uint8_t*>(m_vPane.data()), iPaneWidth, iPaneHeight, r.iLeft,
                                      r.iTop, r.iRight - r.iLeft, r.iBottom - r.iTop);
    Invalidate(r.iLeft, r.iTop, r.iRight - r.iLeft, r.iBottom - r.iTop);
}

// Grows a single bounding box. (0,0)-(10,10) joined with (90,90)-(100,100) gives (0,0)-(100,100),
// so more may be put than changed. An empty box is replaced, not joined, or it would drag the
// result towards its own corner.
void ViewerPlayerLayout::Invalidate(int x, int y, int w, int h) {
    const Geometry::Rect r{x, y, x + w, y + h};
    if (IsEmpty(r))
        return;
    if (IsEmpty(m_uPaneInvalid))
        m_uPaneInvalid = r;
    else
        m_uPaneInvalid = {std::min(m_uPaneInvalid.iLeft, r.iLeft), std::min(m_uPaneInvalid.iTop, r.iTop),
                          std::max(m_uPaneInvalid.iRight, r.iRight), std::max(m_uPaneInvalid.iBottom, r.iBottom)};
}

void ViewerPlayerLayout::OnXEvent(const XEvent& uEvent) {
    if (m_bActive && uEvent.type == Expose)
        Invalidate(uEvent.xexpose.x, uEvent.xexpose.y, uEvent.xexpose.width, uEvent.xexpose.height);
}

void ViewerPlayerLayout::PutPane(Display* pDisplay, unsigned long uWindow, GC pGC, int iTop) {
    if (!m_bActive || IsEmpty(m_uPaneInvalid) || m_vPane.empty())
        return;
    const int iWidth = m_uLayout.uClient.iWidth, iHeight = m_uLayout.uClient.iHeight;
    const Geometry::Rect uInvalid{std::max(0, m_uPaneInvalid.iLeft), std::max(0, m_uPaneInvalid.iTop),
                                  std::min(iWidth, m_uPaneInvalid.iRight), std::min(iHeight, m_uPaneInvalid.iBottom)};
    // The collected area is taken here, so whatever is drawn afterwards starts a new one.
    m_uPaneInvalid = {};
    if (IsEmpty(uInvalid))
        return;
    const int iScreen = DefaultScreen(pDisplay);
    Visual* pVisual = DefaultVisual(pDisplay, iScreen);
    const int iDepth = DefaultDepth(pDisplay, iScreen);
    // The pane's words go out unconverted, which suits only a visual with red, green and blue in
    // these places.
    if (iDepth < 24 || pVisual->red_mask != 0xFF0000 || pVisual->green_mask != 0xFF00 || pVisual->blue_mask != 0xFF)
        return;
    // The pixels are the pane's, not Xlib's: only the header goes back.
    const XBorrowedImagePtr pImage(XCreateImage(pDisplay, pVisual, unsigned(iDepth), ZPixmap, 0,
                                                reinterpret_cast<char*>(m_vPane.data()), unsigned(iWidth),
                                                unsigned(iHeight), 32, iWidth * 4));
    if (!pImage)
        return;
    // The shared screen's container is the window's own painting: only what lies right of it
    // and below it is put.
    const Geometry::Size d = DisplayArea({iWidth, iHeight});
    // Two strips that do not overlap: the first is right of the display area at full height, the
    // second below it and no wider than it. With a display area of 800 x 600 in a client of 1000 x
    // 700, a full repaint puts (800,0)-(1000,700) and (0,600)-(800,700).
    const Geometry::Rect aParts[2] = {{std::max(uInvalid.iLeft, d.iWidth), uInvalid.iTop, uInvalid.iRight, uInvalid.iBottom},
                                      {uInvalid.iLeft, std::max(uInvalid.iTop, d.iHeight),
                                       std::min(uInvalid.iRight, d.iWidth), uInvalid.iBottom}};
    for (const Geometry::Rect& r : aParts)
        if (!IsEmpty(r))
            XPutImage(pDisplay, uWindow, pGC, pImage.get(), r.iLeft, r.iTop, r.iLeft, r.iTop + iTop,
                      unsigned(r.iRight - r.iLeft), unsigned(r.iBottom - r.iTop));
}
