#include "platform/DesktopCapture.h"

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
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

// Xlib's default error handler ends the process; a read the server refuses (the display went
// away, a BadMatch) must only fail. The handler is process-wide, hence the lock, which also
// guards the error count the shared-memory set-up reads after each round trip.
std::mutex g_uCaptureLock;
int g_iXErrors = 0;
int CountXError(Display*, XErrorEvent*) {
    ++g_iXErrors;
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

// True when the image already holds 32-bit B, G, R, X pixels, as the reader takes them.
bool ReaderLayout(const XImage* pImage) {
    const bool bHostOrder = (pImage->byte_order == LSBFirst) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    return pImage->bits_per_pixel == 32 && pImage->red_mask == 0xFF0000 && pImage->green_mask == 0xFF00 &&
           pImage->blue_mask == 0xFF && bHostOrder && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Any other true-colour layout, pixel by pixel, into 32-bit B, G, R, 255 rows.
bool ConvertImage(XImage* pImage, std::vector<uint8_t>& vOut) {
    const int w = pImage->width, h = pImage->height;
    int rs, rb, gs, gb, bs, bb;
    MaskShape(pImage->red_mask, rs, rb);
    MaskShape(pImage->green_mask, gs, gb);
    MaskShape(pImage->blue_mask, bs, bb);
    if (!rb || !gb || !bb)
        return false;
    vOut.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(pImage, x, y);
            uint8_t* d = vOut.data() + (size_t(y) * w + x) * 4;
            d[0] = Channel(p, bs, bb);
            d[1] = Channel(p, gs, gb);
            d[2] = Channel(p, rs, rb);
            d[3] = 255;
        }
    return true;
}

// Hands a read image to the reader, converted first only when its layout differs.
enum class Handed { Done, ReaderFailed, Unsupported };
Handed HandImage(XImage* pImage, const DesktopCapture::PixelReader& fRead) {
    if (ReaderLayout(pImage))
        return fRead(reinterpret_cast<const uint8_t*>(pImage->data), pImage->width, pImage->height,
                     pImage->bytes_per_line)
                   ? Handed::Done
                   : Handed::ReaderFailed;
    std::vector<uint8_t> vPixels;
    if (!ConvertImage(pImage, vPixels))
        return Handed::Unsupported;
    return fRead(vPixels.data(), pImage->width, pImage->height, pImage->width * 4) ? Handed::Done
                                                                                   : Handed::ReaderFailed;
}

// The connection the screen is read through, kept between captures (under the capture lock)
// with its shared-memory image. Attaching a segment makes the server map every page of it
// anew, which costs several times the read itself, so the server keeps it attached while the
// connection lasts. A connection the server dropped (the display closed or restarted) is
// only marked lost, never ends the process: it is closed and a new one opened. Nothing is
// closed at exit: the server detaches from a client that goes away, and the kernel frees
// the segment then.
struct ScreenConnection {
    std::string sName;
    Display* pDisplay = nullptr;
    bool bLost = false;
#if defined(QL_HAVE_XSHM)
    XShmSegmentInfo uSegment{0, -1, nullptr, False};
    XImage* pImage = nullptr;
    bool bAttached = false;
    // The server has no MIT-SHM or cannot reach this process's memory (a display on another
    // machine, a server running as another user): read through the socket.
    bool bNoSharing = false;
#endif
};
ScreenConnection g_uConnection;

void OnConnectionLost(Display*, void*) {
    g_uConnection.bLost = true;
}

// Xlib's default handler of a broken connection ends the process; for the capture's own
// connection it returns instead, and OnConnectionLost marks the connection. Other displays
// keep the handler they had.
XIOErrorHandler g_pOtherIOErrorHandler = nullptr;
int OnIOError(Display* pDisplay) {
    if (pDisplay != g_uConnection.pDisplay && g_pOtherIOErrorHandler)
        return g_pOtherIOErrorHandler(pDisplay);
    return 0;
}

#if defined(QL_HAVE_XSHM)
void DropSharedImage(ScreenConnection& c) {
    if (c.bAttached && !c.bLost) {
        XShmDetach(c.pDisplay, &c.uSegment);
        XSync(c.pDisplay, False);
    }
    c.bAttached = false;
    if (c.uSegment.shmaddr)
        shmdt(c.uSegment.shmaddr);
    c.uSegment = XShmSegmentInfo{0, -1, nullptr, False};
    // Its own destroy function frees only the structure: the pixels are the segment's.
    if (c.pImage)
        XDestroyImage(c.pImage);
    c.pImage = nullptr;
}

// The shared image for a root of this size, made and attached by the server when missing;
// nullptr when the screen is to be read through the socket.
XImage* SharedImage(ScreenConnection& c, const XWindowAttributes& uRoot) {
    if (c.bNoSharing)
        return nullptr;
    if (c.pImage && (c.pImage->width != uRoot.width || c.pImage->height != uRoot.height || c.pImage->depth != uRoot.depth))
        DropSharedImage(c);
    if (c.pImage)
        return c.pImage;
    if (!XShmQueryExtension(c.pDisplay)) {
        c.bNoSharing = true;
        return nullptr;
    }
    c.pImage = XShmCreateImage(c.pDisplay, uRoot.visual, unsigned(uRoot.depth), ZPixmap, nullptr, &c.uSegment,
                               unsigned(uRoot.width), unsigned(uRoot.height));
    if (!c.pImage || c.pImage->bytes_per_line <= 0 || c.pImage->height <= 0) {
        DropSharedImage(c);
        return nullptr;
    }
    // Private to this user, and marked for removal as soon as it is mapped here (Linux lets
    // the server attach it all the same), so it can outlive neither side.
    c.uSegment.shmid = shmget(IPC_PRIVATE, size_t(c.pImage->bytes_per_line) * size_t(c.pImage->height), IPC_CREAT | 0600);
    if (c.uSegment.shmid < 0) {
        DropSharedImage(c);
        return nullptr;
    }
    void* pMapped = shmat(c.uSegment.shmid, nullptr, 0);
    shmctl(c.uSegment.shmid, IPC_RMID, nullptr);
    if (pMapped == reinterpret_cast<void*>(-1)) {
        DropSharedImage(c);
        return nullptr;
    }
    c.uSegment.shmaddr = static_cast<char*>(pMapped);
    c.uSegment.readOnly = False;
    c.pImage->data = c.uSegment.shmaddr;
    // The server attaches the segment while it handles the request; one that cannot answers
    // with an error, and will not do better next time.
    g_iXErrors = 0;
    if (XShmAttach(c.pDisplay, &c.uSegment)) {
        XSync(c.pDisplay, False);
        c.bAttached = g_iXErrors == 0 && !c.bLost;
    }
    if (!c.bAttached) {
        c.bNoSharing = !c.bLost;
        DropSharedImage(c);
        return nullptr;
    }
    return c.pImage;
}
#endif

void CloseConnection(ScreenConnection& c) {
    if (!c.pDisplay)
        return;
#if defined(QL_HAVE_XSHM)
    DropSharedImage(c);
    c.bNoSharing = false;
#endif
    XCloseDisplay(c.pDisplay);
    c.pDisplay = nullptr;
    c.bLost = false;
    c.sName.clear();
}

enum class Outcome { Done, NotRead, ReaderFailed };

// One read of the root on an open connection.
Outcome ReadRoot(ScreenConnection& c, const DesktopCapture::PixelReader& fRead, std::string& sError) {
    Window uRoot = DefaultRootWindow(c.pDisplay);
    XWindowAttributes uAttributes;
    if (!XGetWindowAttributes(c.pDisplay, uRoot, &uAttributes) || uAttributes.width <= 0 || uAttributes.height <= 0) {
        sError = "the root window's size cannot be read";
        return Outcome::NotRead;
    }
    if (uAttributes.visual->c_class != TrueColor && uAttributes.visual->c_class != DirectColor) {
        sError = "the screen is not a true-colour screen";
        return Outcome::NotRead;
    }
    Handed eHanded = Handed::Unsupported;
    bool bRead = false;
#if defined(QL_HAVE_XSHM)
    if (XImage* pImage = SharedImage(c, uAttributes)) {
        g_iXErrors = 0;
        if (XShmGetImage(c.pDisplay, uRoot, pImage, 0, 0, AllPlanes) && !g_iXErrors && !c.bLost) {
            bRead = true;
            eHanded = HandImage(pImage, fRead);
        }
    }
#endif
    if (!bRead && !c.bLost) {
        XImage* pImage = XGetImage(c.pDisplay, uRoot, 0, 0, unsigned(uAttributes.width), unsigned(uAttributes.height),
                                   AllPlanes, ZPixmap);
        if (pImage) {
            bRead = true;
            eHanded = HandImage(pImage, fRead);
            XDestroyImage(pImage);
        }
    }
    if (!bRead) {
        sError = c.bLost ? "the connection to the X display was lost" : "the X server refused to read the screen";
        return Outcome::NotRead;
    }
    if (eHanded == Handed::Unsupported) {
        sError = "the screen's pixel layout is not supported";
        return Outcome::NotRead;
    }
    return eHanded == Handed::Done ? Outcome::Done : Outcome::ReaderFailed;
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
    const char* sDisplay = std::getenv("DISPLAY");
    if (!sDisplay || !*sDisplay) {
        sError = "no X display (DISPLAY is not set)";
        return false;
    }
    std::lock_guard<std::mutex> g(g_uCaptureLock);
    auto pOldHandler = XSetErrorHandler(CountXError);
    g_pOtherIOErrorHandler = XSetIOErrorHandler(OnIOError);
    ScreenConnection& c = g_uConnection;
    Outcome eOutcome = Outcome::NotRead;
    // A kept connection may have been dropped by a server that restarted since the last
    // capture: then once more on a new one.
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt) {
        if (c.pDisplay && (c.bLost || c.sName != sDisplay))
            CloseConnection(c);
        if (!c.pDisplay) {
            c.pDisplay = XOpenDisplay(sDisplay);
            if (!c.pDisplay) {
                sError = std::string("the X display ") + sDisplay + " cannot be opened";
                break;
            }
            XSetIOErrorExitHandler(c.pDisplay, OnConnectionLost, nullptr);
            c.sName = sDisplay;
        }
        eOutcome = ReadRoot(c, fRead, sError);
        if (!c.bLost || eOutcome != Outcome::NotRead)
            break;
    }
    if (c.bLost)
        CloseConnection(c);
    XSetIOErrorHandler(g_pOtherIOErrorHandler);
    XSetErrorHandler(pOldHandler);
    return eOutcome == Outcome::Done;
#else
    (void)fRead;
    sError = "built without X11";
    return false;
#endif
}
