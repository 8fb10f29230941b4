#include "converter/OutputCanvas.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gui/GUIHDVideo.h"
#include "gui/GUIViewer.h"
#include "gui/VirtualGUI.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

OutputCanvas::OutputCanvas(int iTargetWidth, int iTargetHeight)
    : m_iTargetWidth(iTargetWidth), m_iTargetHeight(iTargetHeight) {
    m_uSmallCameraContainer.Clear();
    m_uDesktopContainer.Clear();
    m_uVideoContainer.Clear();
    m_uChatContainer.Clear();
    m_uSpotlightCameraWindow.Clear();
    m_uFurtherWindow.Clear();
}

bool OutputCanvas::Setup() {
    m_uOutputFrame = ImageBuffer();
    m_sOutputPixels.clear();
    m_bDesktopInFrame = false;
    if (m_iTargetWidth <= 0 || m_iTargetHeight <= 0 || m_iTargetWidth > MAX_SIDE || m_iTargetHeight > MAX_SIDE ||
        m_iTargetWidth * 4 > 0xFFFF)
        return false;
    try {
        m_sOutputPixels.assign(static_cast<size_t>(m_iTargetWidth) * m_iTargetHeight * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_uOutputFrame.m_hWidth = static_cast<uint16_t>(m_iTargetWidth);
    m_uOutputFrame.m_hHeight = static_cast<uint16_t>(m_iTargetHeight);
    m_uOutputFrame.m_hBitsPerPixel = 32;
    m_uOutputFrame.m_hBytesPerRow = static_cast<uint16_t>(m_iTargetWidth * 4);
    m_uOutputFrame.m_sBuffer = m_sOutputPixels.data();
    MarkRowsChanged(0, m_iTargetHeight);
    return true;
}

void OutputCanvas::MarkRowsChanged(int iFirstRow, int iEndRow) {
    iFirstRow = std::max(iFirstRow, 0);
    iEndRow = std::min(iEndRow, m_iTargetHeight);
    if (iFirstRow >= iEndRow)
        return;
    if (m_iChangedFirstRow >= m_iChangedEndRow) {
        m_iChangedFirstRow = iFirstRow;
        m_iChangedEndRow = iEndRow;
        return;
    }
    m_iChangedFirstRow = std::min(m_iChangedFirstRow, iFirstRow);
    m_iChangedEndRow = std::max(m_iChangedEndRow, iEndRow);
}

void OutputCanvas::TakeChangedRows(int& iFirstRow, int& iEndRow) {
    iFirstRow = m_iChangedFirstRow;
    iEndRow = std::max(m_iChangedEndRow, m_iChangedFirstRow);
    m_iChangedFirstRow = m_iChangedEndRow = 0;
}

void OutputCanvas::Clear() {
    m_bDesktopInFrame = false;
    std::fill(m_sOutputPixels.begin(), m_sOutputPixels.end(), 0);
    MarkRowsChanged(0, m_iTargetHeight);
}

void OutputCanvas::SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight) {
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

bool OutputCanvas::Relayout() {
    const char* FN = "ConverterCore::UpdateDisplayFormat";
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
    SetViewerSizes(W, H, W, H);
    ClientBase::m_iViewerScale = 0;

    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    GUIHDVideo* pLayout = pGUI ? pGUI->m_oGUIHDVideo : nullptr;
    if (!pLayout)
        return false;
    bool bOk;
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        bOk = pLayout->GetFullScreenVideoViewerLayout(false, 0, W, H, iTotalWidth, iTotalHeight, uSmall,
                                                      uSpotlight, vWindows);
    } else {
        bOk = pLayout->GetDesktopSharingViewerLayout(true, 0, W, H, iTotalWidth, iTotalHeight, uDesktop, uVideo,
                                                     uChat, uSpotlight, uFurther, vWindows, true);
    }
    if (!bOk)
        return true;
    Clear();
    m_iLayoutWidth = iTotalWidth;
    m_iLayoutHeight = iTotalHeight;
    m_uSmallCameraContainer = uSmall;
    m_uDesktopContainer = uDesktop;
    m_uVideoContainer = uVideo;
    m_uChatContainer = uChat;
    m_uSpotlightCameraWindow = uSpotlight;
    m_uFurtherWindow = uFurther;
    m_uSmallCameraWindowList = vWindows;
    auto logWindow = [FN](const char* sFormat, const LayoutWindow& w) {
        LOG_WRITE(FN, 0, sFormat, w.m_iX, w.m_iY, w.m_iWidth, w.m_iHeight);
    };
    logWindow("m_uSmallCameraContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uSmall);
    logWindow("m_uDesktopContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uDesktop);
    logWindow("m_uVideoContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uVideo);
    logWindow("m_uChatContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uChat);
    logWindow("m_uSpotlightCameraWindow: m_iX = %d, m_iY = %d, width = %d, height = %d", uSpotlight);
    for (size_t i = 0; i < vWindows.size(); ++i)
        LOG_WRITE(FN, 0, "m_uSmallCameraWindowList %d: m_iX = %d, m_iY = %d, width = %d, height = %d",
                  static_cast<int>(i), vWindows[i].m_iX, vWindows[i].m_iY, vWindows[i].m_iWidth,
                  vWindows[i].m_iHeight);
    return true;
}

void OutputCanvas::SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX, int iClipY,
                             int iClipW, int iClipH, const LayoutWindow* pExclude, int iExcludeDy) {
    const int iLeft = std::max({x, iClipX, 0});
    const int iTop = std::max({y, iClipY, 0});
    const int iRight = std::min({x + w, iClipX + iClipW, m_iTargetWidth});
    const int iBottom = std::min({y + h, iClipY + iClipH, m_iTargetHeight});
    if (iLeft >= iRight || iTop >= iBottom)
        return;
    MarkRowsChanged(iTop, iBottom);
    for (int row = iTop; row < iBottom; ++row) {
        const uint8_t* pSrcRow = pImage + (static_cast<size_t>(row - y) * w) * 4;
        uint8_t* pDstRow = m_uOutputFrame.m_sBuffer + static_cast<size_t>(row) * m_iTargetWidth * 4;
        int iFrom = iLeft, iTo = iRight;
        if (pExclude && pExclude->m_iWidth > 0 && pExclude->m_iHeight > 0) {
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
