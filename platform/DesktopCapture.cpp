#include "platform/DesktopCapture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XSHM)
#include <X11/extensions/XShm.h>
#endif

#include "platform/SharedXImage.h"
#include "platform/XConnection.h"
#include "platform/XHandleDeleters.h"
#include "platform/XImagePixels.h"

#if defined(QL_HAVE_XRANDR)
namespace {

// The part of r inside a root of iWidth x iHeight (empty when none).
RECT ClipToScreen(const RECT& r, int iWidth, int iHeight) {
    return RECT{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, int32_t(iWidth)),
                std::min(r.bottom, int32_t(iHeight))};
}

// Serialises captures: they share one kept connection and its shared-memory image.
std::mutex g_uCaptureLock;

// The connection the screen is read through, kept between captures (under the capture lock)
// with its shared-memory image. Attaching a segment makes the server map every page of it
// anew, which costs several times the read itself, so the server keeps it attached while the
// connection lasts. A connection the server dropped (the display closed or restarted) is
// only marked lost (XConnection's handlers), never ends the process: it is closed and a new
// one opened. At exit the shared image goes before the connection; had the process ended
// abruptly, the server detaches from a client that goes away and the kernel frees the
// segment then.
struct ScreenConnection {
    XConnection oX;
#if defined(QL_HAVE_XSHM)
    // Declared after the connection, so it is released first.
    SharedXImage oShared;
    // The server has no MIT-SHM or cannot reach this process's memory (a display on another
    // machine, a server running as another user): read through the socket.
    bool bNoSharing = false;
#endif
};
ScreenConnection g_uConnection;

#if defined(QL_HAVE_XSHM)
// The shared image for a root of this size, made and attached by the server when missing;
// nullptr when the screen is to be read through the socket.
XImage* SharedImage(ScreenConnection& c, const XWindowAttributes& uRoot) {
    if (c.bNoSharing)
        return nullptr;
    const XImage* pKept = c.oShared.Get();
    if (pKept && (pKept->width != uRoot.width || pKept->height != uRoot.height || pKept->depth != uRoot.depth))
        c.oShared.Release();
    if (c.oShared.Get())
        return c.oShared.Get();
    if (!SharedXImage::Supported(c.oX)) {
        c.bNoSharing = true;
        return nullptr;
    }
    if (!c.oShared.Create(c.oX, uRoot.visual, uRoot.depth, uRoot.width, uRoot.height)) {
        // A server that cannot attach will not do better next time.
        c.bNoSharing = c.oShared.ServerRefused();
        return nullptr;
    }
    return c.oShared.Get();
}
#endif

void CloseConnection(ScreenConnection& c) {
    if (!c.oX.IsOpen())
        return;
#if defined(QL_HAVE_XSHM)
    c.oShared.Release();
    c.bNoSharing = false;
#endif
    c.oX.Close();
}

enum class Outcome { Done, NotRead, ReaderFailed };

// The root window's attributes, when it can be read as a true-colour screen.
bool RootAttributes(ScreenConnection& c, XWindowAttributes& uAttributes, std::string& sError) {
    if (!XGetWindowAttributes(c.oX.Get(), DefaultRootWindow(c.oX.Get()), &uAttributes) || uAttributes.width <= 0 ||
        uAttributes.height <= 0) {
        sError = c.oX.IsLost() ? "the connection to the X display was lost" : "the root window's size cannot be read";
        return false;
    }
    if (uAttributes.visual->c_class != TrueColor && uAttributes.visual->c_class != DirectColor) {
        sError = "the screen is not a true-colour screen";
        return false;
    }
    return true;
}

// One read of a part of the root (inside it) on an open connection. Through the kept shared
// image: a part smaller than the root is read into the start of the same segment through an
// image header of its own size, so the server writes rows of the part's width there.
Outcome ReadArea(ScreenConnection& c, const XWindowAttributes& uAttributes, int x, int y, int w, int h,
                 const DesktopCapture::PixelReader& fRead, std::string& sError) {
    Display* pDisplay = c.oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    XImagePixels::Handed eHanded = XImagePixels::Handed::Unsupported;
    bool bRead = false;
#if defined(QL_HAVE_XSHM)
    if (XImage* pShared = SharedImage(c, uAttributes)) {
        XImagePtr pPart;
        if (w != pShared->width || h != pShared->height)
            pPart = c.oShared.Part(w, h);
        XImage* pImage = pPart ? pPart.get() : (w == pShared->width && h == pShared->height ? pShared : nullptr);
        if (pImage) {
            c.oX.ResetErrors();
            if (XShmGetImage(pDisplay, uRoot, pImage, x, y, AllPlanes) && !c.oX.Errors() && !c.oX.IsLost()) {
                bRead = true;
                eHanded = XImagePixels::Hand(pImage, fRead);
            }
        }
    }
#endif
    if (!bRead && !c.oX.IsLost()) {
        c.oX.ResetErrors();
        const XImagePtr pImage(XGetImage(pDisplay, uRoot, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
        if (pImage) {
            bRead = true;
            eHanded = XImagePixels::Hand(pImage.get(), fRead);
        }
    }
    if (!bRead) {
        sError = c.oX.IsLost() ? "the connection to the X display was lost" : "the X server refused to read the screen";
        return Outcome::NotRead;
    }
    if (eHanded == XImagePixels::Handed::Unsupported) {
        sError = "the screen's pixel layout is not supported";
        return Outcome::NotRead;
    }
    return eHanded == XImagePixels::Handed::Done ? Outcome::Done : Outcome::ReaderFailed;
}

// Runs fRead on the kept connection under the capture lock, opened (or reopened) as needed.
// A kept connection may have been dropped by a server that restarted since the last capture:
// then once more on a new one.
template <typename Reads>
bool WithScreen(Reads fReads, std::string& sError) {
    std::string sRefusal;
    if (!DesktopCapture::CaptureAllowed(sRefusal)) {
        sError = sRefusal;
        return false;
    }
    const char* sDisplay = std::getenv("DISPLAY");
    if (!sDisplay)
        return false;
    std::lock_guard<std::mutex> g(g_uCaptureLock);
    ScreenConnection& c = g_uConnection;
    Outcome eOutcome = Outcome::NotRead;
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt) {
        if (c.oX.IsOpen() && (c.oX.IsLost() || c.oX.Name() != sDisplay))
            CloseConnection(c);
        if (!c.oX.IsOpen() && !c.oX.Open(sDisplay, sError))
            break;
        eOutcome = fReads(c, sError);
        if (!c.oX.IsLost() || eOutcome != Outcome::NotRead)
            break;
    }
    if (c.oX.IsLost())
        CloseConnection(c);
    return eOutcome == Outcome::Done;
}

}  // namespace
#endif

bool DesktopCapture::CaptureVirtualScreen(Picture& uPicture, std::string& sError) {
    return CaptureVirtualScreen(
        [&uPicture](const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine) {
            uPicture.iLeft = 0;
            uPicture.iTop = 0;
            uPicture.iWidth = iWidth;
            uPicture.iHeight = iHeight;
            uPicture.vPixels.resize(size_t(iWidth) * size_t(iHeight) * 4);
            // Each pixel as one word with the padding byte made opaque, in a single pass.
            for (int y = 0; y < iHeight; ++y) {
                const uint8_t* pRow = pPixels + size_t(y) * size_t(iBytesPerLine);
                uint8_t* pDest = uPicture.vPixels.data() + size_t(y) * size_t(iWidth) * 4;
                for (int x = 0; x < iWidth; ++x) {
                    uint32_t uPixel;
                    std::memcpy(&uPixel, pRow + size_t(x) * 4, 4);
                    uPixel |= 0xFF000000u;
                    std::memcpy(pDest + size_t(x) * 4, &uPixel, 4);
                }
            }
            return true;
        },
        sError);
}

bool DesktopCapture::CaptureVirtualScreen(const PixelReader& fRead, std::string& sError) {
#if defined(QL_HAVE_XRANDR)
    return WithScreen(
        [&](ScreenConnection& c, std::string& sWhy) {
            XWindowAttributes uAttributes;
            if (!RootAttributes(c, uAttributes, sWhy))
                return Outcome::NotRead;
            return ReadArea(c, uAttributes, 0, 0, uAttributes.width, uAttributes.height, fRead, sWhy);
        },
        sError);
#else
    (void)fRead;
    sError = "built without X11";
    return false;
#endif
}

bool DesktopCapture::CaptureRectangles(const std::vector<RECT>& vRectangles, const RectangleReader& fRead,
                                       std::string& sError) {
#if defined(QL_HAVE_XRANDR)
    return WithScreen(
        [&](ScreenConnection& c, std::string& sWhy) {
            XWindowAttributes uAttributes;
            if (!RootAttributes(c, uAttributes, sWhy))
                return Outcome::NotRead;
            std::vector<RECT> vInside;
            vInside.reserve(vRectangles.size());
            RECT rcBox{0, 0, 0, 0};
            int64_t iArea = 0;
            for (const RECT& r : vRectangles) {
                const RECT rc = ClipToScreen(r, uAttributes.width, uAttributes.height);
                if (rc.right <= rc.left || rc.bottom <= rc.top)
                    continue;
                rcBox = vInside.empty() ? rc
                                        : RECT{std::min(rcBox.left, rc.left), std::min(rcBox.top, rc.top),
                                               std::max(rcBox.right, rc.right), std::max(rcBox.bottom, rc.bottom)};
                iArea += int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
                vInside.push_back(rc);
            }
            if (vInside.empty())
                return Outcome::Done;
#if defined(QL_HAVE_XSHM)
            // Each read is a round trip, which costs about as much as the server copying
            // ROUND_TRIP_PIXELS through shared memory: many scattered rectangles are read
            // faster as the one box around them, and handed out from it.
            constexpr int64_t ROUND_TRIP_PIXELS = 150000;
            const int64_t iBoxArea = int64_t(rcBox.right - rcBox.left) * (rcBox.bottom - rcBox.top);
            if (vInside.size() > 1 && iBoxArea <= iArea + int64_t(vInside.size() - 1) * ROUND_TRIP_PIXELS &&
                SharedImage(c, uAttributes))
                return ReadArea(
                    c, uAttributes, rcBox.left, rcBox.top, rcBox.right - rcBox.left, rcBox.bottom - rcBox.top,
                    [&](const uint8_t* pPixels, int, int, int iBytesPerLine) {
                        for (const RECT& rc : vInside)
                            if (!fRead(rc,
                                       pPixels + size_t(rc.top - rcBox.top) * size_t(iBytesPerLine) +
                                           size_t(rc.left - rcBox.left) * 4,
                                       iBytesPerLine))
                                return false;
                        return true;
                    },
                    sWhy);
#endif
            for (const RECT& rc : vInside) {
                const Outcome e = ReadArea(
                    c, uAttributes, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                    [&](const uint8_t* pPixels, int, int, int iBytesPerLine) { return fRead(rc, pPixels, iBytesPerLine); },
                    sWhy);
                if (e != Outcome::Done)
                    return e;
            }
            return Outcome::Done;
        },
        sError);
#else
    (void)vRectangles;
    (void)fRead;
    sError = "built without X11";
    return false;
#endif
}

bool DesktopCapture::CaptureRectanglesInto(const std::vector<RECT>& vRectangles, const Target& uTarget,
                                           std::string& sError) {
    if (!uTarget.pBits || uTarget.iWidth <= 0 || uTarget.iHeight <= 0 || uTarget.iBytesPerLine < uTarget.iWidth * 4) {
        sError = "the target buffer is missing or smaller than its width";
        return false;
    }
    // Only what lies inside the buffer is read: a rectangle reaching past it cannot write
    // beyond its end.
    const RECT rcBuffer{uTarget.iLeft, uTarget.iTop, uTarget.iLeft + uTarget.iWidth, uTarget.iTop + uTarget.iHeight};
    std::vector<RECT> vInside;
    vInside.reserve(vRectangles.size());
    for (const RECT& r : vRectangles) {
        const RECT rc{std::max(r.left, rcBuffer.left), std::max(r.top, rcBuffer.top), std::min(r.right, rcBuffer.right),
                      std::min(r.bottom, rcBuffer.bottom)};
        if (rc.left < rc.right && rc.top < rc.bottom)
            vInside.push_back(rc);
    }
    return CaptureRectangles(
        vInside,
        [&uTarget](const RECT& rc, const uint8_t* pPixels, int iBytesPerLine) {
            const size_t iRowBytes = size_t(rc.right - rc.left) * 4;
            for (int y = rc.top; y < rc.bottom; ++y)
                std::memcpy(uTarget.pBits + size_t(y - uTarget.iTop) * size_t(uTarget.iBytesPerLine) +
                                size_t(rc.left - uTarget.iLeft) * 4,
                            pPixels + size_t(y - rc.top) * size_t(iBytesPerLine), iRowBytes);
            return true;
        },
        sError);
}

bool DesktopCapture::CaptureAllowed(std::string& sReason) {
    return CaptureAllowed(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                          sReason);
}

bool DesktopCapture::CaptureAllowed(const char* sSessionType, const char* sWaylandDisplay, const char* sDisplay,
                                    std::string& sReason) {
    // Under Wayland an X display is XWayland, whose root shows only the X programs' windows:
    // a picture of it would show viewers a desktop that is not the presenter's.
    if ((sSessionType && std::strcmp(sSessionType, "wayland") == 0) || (sWaylandDisplay && *sWaylandDisplay)) {
        sReason = "the desktop is a Wayland session, whose screen cannot be captured";
        return false;
    }
    if (!sDisplay || !*sDisplay) {
        sReason = "no X display (DISPLAY is not set)";
        return false;
    }
    return true;
}
