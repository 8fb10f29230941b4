#include "platform/DesktopCapture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

// Xlib's default error handler ends the process; a read the server refuses (the display went
// away, a BadMatch) must only fail. The handler is process-wide, hence the lock.
std::mutex g_uCaptureLock;
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The position of the lowest set bit and the width of a colour mask.
void MaskShape(unsigned long lMask, int& iShift, int& iBits) {
    iShift = 0;
    iBits = 0;
    if (!lMask)
        return;
    while (!(lMask & 1)) {
        lMask >>= 1;
        ++iShift;
    }
    while (lMask & 1) {
        lMask >>= 1;
        ++iBits;
    }
}

uint8_t Channel(unsigned long lPixel, int iShift, int iBits) {
    if (iBits <= 0)
        return 0;
    const unsigned long v = (lPixel >> iShift) & ((1ul << iBits) - 1);
    return iBits >= 8 ? uint8_t(v >> (iBits - 8)) : uint8_t((v * 255) / ((1ul << iBits) - 1));
}

bool CopyImage(XImage* pImage, DesktopCapture::Picture& uPicture) {
    const int w = uPicture.iWidth, h = uPicture.iHeight;
    uPicture.vPixels.assign(size_t(w) * size_t(h) * 4, 0);
    uint8_t* pOut = uPicture.vPixels.data();
    // The common case: 32 bits per pixel, 8 bits a channel in the host's byte order. The rows
    // are copied as they are, with the padding byte made opaque.
    const bool bHostOrder = (pImage->byte_order == LSBFirst) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (pImage->bits_per_pixel == 32 && pImage->red_mask == 0xFF0000 && pImage->green_mask == 0xFF00 &&
        pImage->blue_mask == 0xFF && bHostOrder && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* pRow = reinterpret_cast<const uint8_t*>(pImage->data) + size_t(y) * pImage->bytes_per_line;
            uint8_t* pDest = pOut + size_t(y) * w * 4;
            std::memcpy(pDest, pRow, size_t(w) * 4);
            for (int x = 0; x < w; ++x)
                pDest[x * 4 + 3] = 255;
        }
        return true;
    }
    // Any other true-colour layout goes pixel by pixel.
    int rs, rb, gs, gb, bs, bb;
    MaskShape(pImage->red_mask, rs, rb);
    MaskShape(pImage->green_mask, gs, gb);
    MaskShape(pImage->blue_mask, bs, bb);
    if (!rb || !gb || !bb)
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(pImage, x, y);
            uint8_t* d = pOut + (size_t(y) * w + x) * 4;
            d[0] = Channel(p, bs, bb);
            d[1] = Channel(p, gs, gb);
            d[2] = Channel(p, rs, rb);
            d[3] = 255;
        }
    return true;
}

}  // namespace
#endif

bool DesktopCapture::CaptureVirtualScreen(Picture& uPicture, std::string& sError) {
#if defined(QL_HAVE_XRANDR)
    const char* sDisplay = std::getenv("DISPLAY");
    if (!sDisplay || !*sDisplay) {
        sError = "no X display (DISPLAY is not set)";
        return false;
    }
    std::lock_guard<std::mutex> g(g_uCaptureLock);
    auto pOldHandler = XSetErrorHandler(IgnoreXError);
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay) {
        XSetErrorHandler(pOldHandler);
        sError = std::string("the X display ") + sDisplay + " cannot be opened";
        return false;
    }
    bool bOk = false;
    Window uRoot = DefaultRootWindow(pDisplay);
    XWindowAttributes uAttributes;
    if (!XGetWindowAttributes(pDisplay, uRoot, &uAttributes) || uAttributes.width <= 0 || uAttributes.height <= 0) {
        sError = "the root window's size cannot be read";
    } else if (uAttributes.visual->c_class != TrueColor && uAttributes.visual->c_class != DirectColor) {
        sError = "the screen is not a true-colour screen";
    } else {
        XImage* pImage = XGetImage(pDisplay, uRoot, 0, 0, unsigned(uAttributes.width), unsigned(uAttributes.height),
                                   AllPlanes, ZPixmap);
        if (!pImage) {
            sError = "the X server refused to read the screen";
        } else {
            uPicture.iLeft = 0;
            uPicture.iTop = 0;
            uPicture.iWidth = uAttributes.width;
            uPicture.iHeight = uAttributes.height;
            bOk = CopyImage(pImage, uPicture);
            if (!bOk)
                sError = "the screen's pixel layout is not supported";
            XDestroyImage(pImage);
        }
    }
    XCloseDisplay(pDisplay);
    XSetErrorHandler(pOldHandler);
    return bOk;
#else
    (void)uPicture;
    sError = "built without X11";
    return false;
#endif
}
