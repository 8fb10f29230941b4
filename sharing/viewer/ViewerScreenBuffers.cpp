/*
 * Allocates, frees and swaps the two images behind one front index. Init drops what was there and
 * builds both again, and SwapIfFrontPainted moves the index only when the front's painted flag is
 * set.
 */
#include "sharing/viewer/ViewerScreenBuffers.h"

#include <algorithm>
#include <new>

#include "media/WindowColour.h"
#include "media/codecs/ScreenItemPainter.h"
#include "support/MyLog.h"

bool ViewerScreenBuffers::Init(int iWidth, int iHeight) {
    Release();
    if (!ScreenItemPainter::IsSetupSizeAllowed(iWidth, iHeight)) {
        LOG_WRITE("ViewerKernel::InitScreenBuffer", 3, "a screen of %d x %d cannot be set up", iWidth, iHeight);
        return false;
    }
    const size_t iPixels = size_t(iWidth) * size_t(iHeight);
    for (int i = 0; i < 2; ++i) {
        try {
            m_vPixels[i].resize(iPixels * 4);
        } catch (const std::bad_alloc&) {
            LOG_WRITE("ViewerKernel::InitScreenBuffer", 3, "CreateDIBSection() failed. Error: %d, %s", 12,
                      "out of memory");
            Release();
            return false;
        }
        uint32_t* p = reinterpret_cast<uint32_t*>(m_vPixels[i].data());
        std::fill(p, p + iPixels, WINDOW_COLOUR_BGRA);
        ScreenBuffer& u = m_uBuffer[i];
        u.m_hWidth = uint16_t(iWidth);
        u.m_hHeight = uint16_t(iHeight);
        u.m_hBitsPerPixel = 32;
        // The row length is held in 16 bits, so it is exact up to 16383 pixels (65532 bytes).
        u.m_hBytesPerLine = uint16_t(iWidth * 4);
        u.m_pBits = m_vPixels[i].data();
        m_bReady[i] = false;
        // Counted as painted, so that the first swap is not refused.
        m_bPainted[i] = true;
    }
    return true;
}

void ViewerScreenBuffers::Release() {
    for (int i = 0; i < 2; ++i) {
        m_uBuffer[i] = ScreenBuffer();
        m_vPixels[i].clear();
        m_vPixels[i].shrink_to_fit();
        m_bReady[i] = false;
        m_bPainted[i] = false;
    }
}

bool ViewerScreenBuffers::SwapIfFrontPainted() {
    const int iFront = m_iFrontBuffer.load();
    if (!m_bPainted[iFront & 1].load())
        return false;
    const int iBack = 1 - iFront;
    // Cleared before the index moves, so the new front never shows the painted flag of its earlier
    // turn.
    m_bPainted[iBack] = false;
    m_iFrontBuffer = iBack;
    return true;
}
