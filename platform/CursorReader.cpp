/*
 * Reads the mouse cursor from the X server through XFixes. Open must succeed before Read, which
 * then gives position and serial, and adds the image when the serial is not the one last reported.
 * m_uLastHandle and m_bShapeReported carry that memory between calls.
 */
#include "platform/CursorReader.h"

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XFIXES)
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#endif

bool CursorReader::Open(const char* sDisplay, std::string& sError) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XFIXES)
    if (!m_oX.Open(sDisplay, sError))
        return false;
    int iEventBase = 0, iErrorBase = 0;
    if (!XFixesQueryExtension(m_oX.Get(), &iEventBase, &iErrorBase)) {
        m_oX.Close();
        sError = "the X server has no XFixes extension: the cursor's image cannot be read";
        return false;
    }
    // Serials from an earlier connection say nothing about this one, so the first Read must report
    // the image.
    m_bShapeReported = false;
    return true;
#else
    (void)sDisplay;
    sError = "built without XFixes";
    return false;
#endif
}

bool CursorReader::Read(Cursor& uCursor, std::string& sError) {
    uCursor = Cursor();
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XFIXES)
    if (!m_oX.IsOpen() || m_oX.IsLost()) {
        sError = m_oX.IsOpen() ? "the connection to the X display was lost" : "the cursor reader has no display open";
        return false;
    }
    XFixesCursorImage* pImage = XFixesGetCursorImage(m_oX.Get());
    if (!pImage) {
        sError = m_oX.IsLost() ? "the connection to the X display was lost" : "the X server did not give the cursor";
        return false;
    }
    uCursor.m_iX = pImage->x;
    uCursor.m_iY = pImage->y;
    uCursor.m_uHandle = pImage->cursor_serial;
    // The flag covers the time before any report, when m_uLastHandle holds no real serial.
    const bool bNew = !m_bShapeReported || pImage->cursor_serial != m_uLastHandle;
    if (bNew && pImage->width > 0 && pImage->height > 0 && pImage->width <= MAX_SIDE && pImage->height <= MAX_SIDE) {
        uCursor.m_bShapeChanged = true;
        uCursor.m_iHotX = pImage->xhot;
        uCursor.m_iHotY = pImage->yhot;
        uCursor.m_iWidth = pImage->width;
        uCursor.m_iHeight = pImage->height;
        // Both sides are at most 1024 here, so n stays within 1,048,576 pixels.
        const size_t n = size_t(pImage->width) * size_t(pImage->height);
        uCursor.m_vPixels.resize(n);
        // Xlib hands each 32-bit pixel in an unsigned long.
        for (size_t i = 0; i < n; ++i)
            uCursor.m_vPixels[i] = uint32_t(pImage->pixels[i]);
        // Remembered only after the copy: an image refused for its size stays unreported, and Read
        // still returns its position.
        m_uLastHandle = pImage->cursor_serial;
        m_bShapeReported = true;
    }
    XFree(pImage);
    return true;
#else
    sError = "built without XFixes";
    return false;
#endif
}
