#include "platform/ExcludingCapture.h"

#include <algorithm>
#include <cstring>

#include "platform/XHandleDeleters.h"
#include "platform/XImagePixels.h"

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XCOMPOSITE)
#include <X11/extensions/Xcomposite.h>
#endif
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XCOMPOSITE) && defined(QL_HAVE_XRENDER)
#include <X11/extensions/Xrender.h>

#include <string>
#endif

namespace {

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
RECT TargetRect(const DesktopCapture::Target& t) {
    return RECT{t.iLeft, t.iTop, t.iLeft + t.iWidth, t.iTop + t.iHeight};
}
bool TargetUsable(const DesktopCapture::Target& t) {
    return t.pBits && t.iWidth > 0 && t.iHeight > 0 && t.iBytesPerLine >= t.iWidth * 4;
}

void FillBlack(const DesktopCapture::Target& t, const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y)
        std::memset(t.pBits + size_t(y - t.iTop) * size_t(t.iBytesPerLine) + size_t(r.left - t.iLeft) * 4, 0,
                    size_t(r.right - r.left) * 4);
}

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XCOMPOSITE) && defined(QL_HAVE_XRENDER)
// How the screen shows a window of another depth than its own (an ARGB window): a compositing
// manager (the owner of _NET_WM_CM_Sn) lays it over what lies beneath as its alpha says;
// without one the server's own composition copies its colours as they are, so that where it
// is transparent the screen shows black.
int OtherDepthOperator(Display* pDisplay, int iScreen) {
    const std::string sManager = "_NET_WM_CM_S" + std::to_string(iScreen);
    return XGetSelectionOwner(pDisplay, XInternAtom(pDisplay, sManager.c_str(), False)) != None ? PictOpOver
                                                                                                  : PictOpSrc;
}
#endif

}  // namespace

ExcludingCapture::~ExcludingCapture() = default;

bool ExcludingCapture::Start(const char* sDisplay, std::string& sError) {
    m_eMode = Mode::NotStarted;
    if (!DesktopCapture::CaptureAllowed(sError))
        return false;
    if (!m_oX.Open(sDisplay, sError))
        return false;
    m_eMode = Mode::Plain;
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XCOMPOSITE)
    Display* pDisplay = m_oX.Get();
    int iEventBase = 0, iErrorBase = 0, iMajor = 0, iMinor = 0;
    // Naming a window's pixmap needs Composite 0.2.
    if (XCompositeQueryExtension(pDisplay, &iEventBase, &iErrorBase) && XCompositeQueryVersion(pDisplay, &iMajor, &iMinor) &&
        (iMajor > 0 || iMinor >= 2)) {
        // Automatic redirection leaves the screen as it was (the server still draws every
        // window) and lasts as long as this connection; it coexists with a compositing
        // manager's own redirection.
        m_oX.ResetErrors();
        XCompositeRedirectSubwindows(pDisplay, DefaultRootWindow(pDisplay), CompositeRedirectAutomatic);
        if (m_oX.Sync())
            m_eMode = Mode::Composite;
    }
#endif
    return true;
}

ExcludingCapture::Outcome ExcludingCapture::InitScreenBuffer(const std::vector<uint64_t>& vExcluded, const RECT& rcArea,
                                                             const DesktopCapture::Target& uTarget,
                                                             std::string& sError) {
    return Capture(vExcluded, rcArea, uTarget, sError);
}

ExcludingCapture::Outcome ExcludingCapture::GetUpdatedScreenBuffer(const std::vector<uint64_t>& vExcluded,
                                                                   const std::vector<RECT>& vRegion,
                                                                   const DesktopCapture::Target& uTarget,
                                                                   std::string& sError) {
    RECT rcBox{0, 0, 0, 0};
    bool bAny = false;
    for (const RECT& r : vRegion) {
        if (Empty(r))
            continue;
        rcBox = bAny ? RECT{std::min(rcBox.left, r.left), std::min(rcBox.top, r.top), std::max(rcBox.right, r.right),
                            std::max(rcBox.bottom, r.bottom)}
                     : r;
        bAny = true;
    }
    if (!bAny)
        return m_eMode == Mode::Plain && !vExcluded.empty() ? Outcome::Blacked : Outcome::Excluded;
    return Capture(vExcluded, rcBox, uTarget, sError);
}

ExcludingCapture::Outcome ExcludingCapture::Capture(const std::vector<uint64_t>& vExcluded, const RECT& rcWanted,
                                                    const DesktopCapture::Target& uTarget, std::string& sError) {
    if (m_eMode == Mode::NotStarted) {
        sError = "the excluding capture was not started";
        return Outcome::Failed;
    }
    if (!TargetUsable(uTarget)) {
        sError = "the target buffer is missing or smaller than its width";
        return Outcome::Failed;
    }
    if (!DesktopCapture::CaptureAllowed(sError))
        return Outcome::Failed;
    if (m_oX.IsLost()) {
        sError = "the connection to the X display was lost";
        return Outcome::Failed;
    }
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    const RECT rcRoot{0, 0, DisplayWidth(pDisplay, DefaultScreen(pDisplay)),
                      DisplayHeight(pDisplay, DefaultScreen(pDisplay))};
    const RECT rcBox = Intersect(Intersect(rcWanted, TargetRect(uTarget)), rcRoot);
    if (Empty(rcBox))
        return m_eMode == Mode::Plain && !vExcluded.empty() ? Outcome::Blacked : Outcome::Excluded;
    if (m_eMode == Mode::Composite)
        return ComposeInto(vExcluded, rcBox, uTarget, sError) ? Outcome::Excluded : Outcome::Failed;

    // Plain: the screen as it is, the excluded windows blacked out.
    if (!DesktopCapture::CaptureRectanglesInto({rcBox}, uTarget, sError))
        return Outcome::Failed;
    for (uint64_t u : ExcludedTopLevels(vExcluded)) {
        m_oX.ResetErrors();
        XWindowAttributes a;
        int x = 0, y = 0;
        Window uChild = 0;
        if (!XGetWindowAttributes(pDisplay, Window(u), &a) || a.map_state != IsViewable ||
            !XTranslateCoordinates(pDisplay, Window(u), DefaultRootWindow(pDisplay), 0, 0, &x, &y, &uChild))
            continue;
        const RECT r = Intersect(RECT{x - a.border_width, y - a.border_width, x + a.width + a.border_width,
                                      y + a.height + a.border_width},
                                 rcBox);
        if (!Empty(r))
            FillBlack(uTarget, r);
    }
    return vExcluded.empty() ? Outcome::Excluded : Outcome::Blacked;
#else
    (void)vExcluded;
    (void)rcWanted;
    sError = "built without X11";
    return Outcome::Failed;
#endif
}

std::vector<uint64_t> ExcludingCapture::ExcludedTopLevels(const std::vector<uint64_t>& vExcluded) {
    std::vector<uint64_t> vTop;
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    for (uint64_t u : vExcluded) {
        Window w = Window(u);
        // Up to the child of the root; a window that is gone is simply not there to hide.
        for (int iDepth = 0; iDepth < 16; ++iDepth) {
            Window uRootOut = 0, uParent = 0;
            Window* pChildren = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(pDisplay, w, &uRootOut, &uParent, &pChildren, &n)) {
                w = 0;
                break;
            }
            if (pChildren)
                XFree(pChildren);
            if (uParent == uRoot || uParent == 0)
                break;
            w = uParent;
        }
        if (w)
            vTop.push_back(w);
    }
#else
    (void)vExcluded;
#endif
    return vTop;
}

bool ExcludingCapture::ComposeInto(const std::vector<uint64_t>& vExcluded, const RECT& rcBox,
                                   const DesktopCapture::Target& uTarget, std::string& sError) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XCOMPOSITE)
    Display* pDisplay = m_oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    const int iScreen = DefaultScreen(pDisplay);
    const unsigned int iDepth = unsigned(DefaultDepth(pDisplay, iScreen));
    const unsigned int w = unsigned(rcBox.right - rcBox.left), h = unsigned(rcBox.bottom - rcBox.top);
    const std::vector<uint64_t> vTopExcluded = ExcludedTopLevels(vExcluded);
    m_oX.ResetErrors();
    Pixmap uCanvas = XCreatePixmap(pDisplay, uRoot, w, h, iDepth);
    XGCPtr pGC = CreateXGC(pDisplay, uCanvas);
    GC uGC = pGC.get();
    XSetGraphicsExposures(pDisplay, uGC, False);

    // The desktop background: the wallpaper pixmap a desktop publishes, else the root's own
    // pixels (where no window covers them; black beneath windows).
    XSetForeground(pDisplay, uGC, BlackPixel(pDisplay, iScreen));
    XFillRectangle(pDisplay, uCanvas, uGC, 0, 0, w, h);
    bool bWallpaper = false;
    for (const char* sName : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const Atom uProperty = XInternAtom(pDisplay, sName, True);
        if (uProperty == None || bWallpaper)
            continue;
        Atom uType = None;
        int iFormat = 0;
        unsigned long n = 0, iAfter = 0;
        unsigned char* pData = nullptr;
        if (XGetWindowProperty(pDisplay, uRoot, uProperty, 0, 1, False, XA_PIXMAP, &uType, &iFormat, &n, &iAfter,
                               &pData) == Success &&
            pData && iFormat == 32 && n == 1) {
            const Pixmap uWallpaper = Pixmap(*reinterpret_cast<long*>(pData));
            Window uRootOut = 0;
            int px = 0, py = 0;
            unsigned int pw = 0, ph = 0, pb = 0, pd = 0;
            // A stale id (the setter went away) fails here and the root is read instead.
            m_oX.ResetErrors();
            if (XGetGeometry(pDisplay, uWallpaper, &uRootOut, &px, &py, &pw, &ph, &pb, &pd) && pd == iDepth) {
                XCopyArea(pDisplay, uWallpaper, uCanvas, uGC, rcBox.left, rcBox.top, w, h, 0, 0);
                bWallpaper = m_oX.Sync();
            }
        }
        if (pData)
            XFree(pData);
    }
    if (!bWallpaper) {
        m_oX.ResetErrors();
        XSetSubwindowMode(pDisplay, uGC, ClipByChildren);
        XCopyArea(pDisplay, uRoot, uCanvas, uGC, rcBox.left, rcBox.top, w, h, 0, 0);
    }

    // The windows that are not excluded, bottom to top, each from its own picture.
#if defined(QL_HAVE_XRENDER)
    // Windows of another depth go through XRender, each read in its own visual's format; the
    // canvas's picture and the way such windows are shown are found when the first is met.
    bool bOtherDepthMet = false;
    Picture uCanvasPicture = None;
    int iOtherDepthOperator = PictOpSrc;
#endif
    Window uRootOut = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int n = 0;
    if (XQueryTree(pDisplay, uRoot, &uRootOut, &uParent, &pChildren, &n) && pChildren) {
        for (unsigned int i = 0; i < n; ++i) {
            const Window u = pChildren[i];
            if (std::find(vTopExcluded.begin(), vTopExcluded.end(), uint64_t(u)) != vTopExcluded.end())
                continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(pDisplay, u, &a) || a.map_state != IsViewable || a.c_class == InputOnly)
                continue;
            const RECT rcWindow{a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width};
            const RECT r = Intersect(rcWindow, rcBox);
            if (Empty(r))
                continue;
            m_oX.ResetErrors();
            const Pixmap uPicture = XCompositeNameWindowPixmap(pDisplay, u);
            if (unsigned(a.depth) == iDepth) {
                XCopyArea(pDisplay, uPicture, uCanvas, uGC, r.left - rcWindow.left, r.top - rcWindow.top,
                          unsigned(r.right - r.left), unsigned(r.bottom - r.top), r.left - rcBox.left,
                          r.top - rcBox.top);
            } else {
#if defined(QL_HAVE_XRENDER)
                // A window of another depth (an ARGB window) cannot be copied as it is.
                if (!bOtherDepthMet) {
                    bOtherDepthMet = true;
                    if (XRenderPictFormat* pCanvasFormat =
                            XRenderFindVisualFormat(pDisplay, DefaultVisual(pDisplay, iScreen)))
                        uCanvasPicture = XRenderCreatePicture(pDisplay, uCanvas, pCanvasFormat, 0, nullptr);
                    iOtherDepthOperator = OtherDepthOperator(pDisplay, iScreen);
                }
                // Without RENDER there are no formats (and no ARGB visuals either).
                if (XRenderPictFormat* pFormat = XRenderFindVisualFormat(pDisplay, a.visual);
                    pFormat && uCanvasPicture != None) {
                    const Picture uWindowPicture = XRenderCreatePicture(pDisplay, uPicture, pFormat, 0, nullptr);
                    XRenderComposite(pDisplay, iOtherDepthOperator, uWindowPicture, None, uCanvasPicture,
                                     r.left - rcWindow.left, r.top - rcWindow.top, 0, 0, r.left - rcBox.left,
                                     r.top - rcBox.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
                    XRenderFreePicture(pDisplay, uWindowPicture);
                }
#else
                // Not supported without XRender: a window of another depth (an ARGB window)
                // cannot be copied as it is and is left out of the composed picture.
#endif
            }
            XFreePixmap(pDisplay, uPicture);
            // A window unmapped or destroyed in between has no picture: it is left out.
            XSync(pDisplay, False);
        }
    }
    if (pChildren)
        XFree(pChildren);
#if defined(QL_HAVE_XRENDER)
    if (uCanvasPicture != None)
        XRenderFreePicture(pDisplay, uCanvasPicture);
#endif

    m_oX.ResetErrors();
    const XImagePtr pImage(XGetImage(pDisplay, uCanvas, 0, 0, w, h, AllPlanes, ZPixmap));
    pGC.reset();
    XFreePixmap(pDisplay, uCanvas);
    if (!pImage) {
        sError = m_oX.IsLost() ? "the connection to the X display was lost" : "the composed picture could not be read";
        return false;
    }
    // An image of a pixmap carries no colour masks (a pixmap has no visual): the screen's
    // are the ones its pixels were drawn in.
    Visual* pVisual = DefaultVisual(pDisplay, iScreen);
    pImage->red_mask = pVisual->red_mask;
    pImage->green_mask = pVisual->green_mask;
    pImage->blue_mask = pVisual->blue_mask;
    const XImagePixels::Handed e =
        XImagePixels::Hand(pImage.get(), [&](const uint8_t* pPixels, int, int, int iBytesPerLine) {
            for (int y = 0; y < int(h); ++y)
                std::memcpy(uTarget.pBits + size_t(rcBox.top + y - uTarget.iTop) * size_t(uTarget.iBytesPerLine) +
                                size_t(rcBox.left - uTarget.iLeft) * 4,
                            pPixels + size_t(y) * size_t(iBytesPerLine), size_t(w) * 4);
            return true;
        });
    if (e != XImagePixels::Handed::Done) {
        sError = "the screen's pixel layout is not supported";
        return false;
    }
    return !m_oX.IsLost();
#else
    (void)vExcluded;
    (void)rcBox;
    (void)uTarget;
    sError = "built without Composite";
    return false;
#endif
}
