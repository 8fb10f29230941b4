/*
 * Keeps one window on its own X connection and redraws it from a colour table that Create fills
 * in. Create must succeed first; until then, and after Destroy or a lost connection, the drawing
 * and placing calls return without effect. Move records the rectangle that Paint later draws from,
 * and Show only maps the window, leaving the first picture to the exposure that DispatchEvents
 * picks up. A build without QL_HAVE_XRANDR gets stubs whose Create reports failure.
 */
#include "platform/BoardSurface.h"
#include "platform/XHandleDeleters.h"

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

BoardSurface::~BoardSurface() {
    Destroy();
}

#if defined(QL_HAVE_XRANDR)

bool BoardSurface::Create(const char* sDisplay, std::string& sError) {
    Destroy();
    if (!m_oX.Open(sDisplay, sError))
        return false;
    Display* pDisplay = m_oX.Get();
    const int iScreen = DefaultScreen(pDisplay);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(pDisplay, iScreen);
    a.border_pixel = 0;
    a.event_mask = ExposureMask | StructureNotifyMask;
    a.cursor = None;
    // XCreateWindow returns an id before the server has judged the request. Clearing old errors
    // here and syncing afterwards ties a failure to this request.
    m_oX.ResetErrors();
    const Window u = XCreateWindow(pDisplay, DefaultRootWindow(pDisplay), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    if (!m_oX.Sync() || u == 0) {
        sError = "the board window cannot be created";
        m_oX.Close();
        return false;
    }
    m_uWindow = u;
    // Never takes the focus from the application it stands behind.
    XWMHints uHints{};
    uHints.flags = InputHint;
    uHints.input = False;
    XSetWMHints(pDisplay, u, &uHints);
    const Colormap uMap = DefaultColormap(pDisplay, iScreen);
    for (int i = 0; i <= BAND_WIDTH; ++i) {
        XColor c{};
        // The shade runs linearly from the edge colour to 255, and 257 widens 8 bits to the 16
        // that X expects. Red at i = 10 is 167 + 88 * 10 / 20 = 211, sent as 54227; at i = 20 it
        // is 65535, full white.
        c.red = static_cast<unsigned short>((BAND_RED + (255 - BAND_RED) * i / BAND_WIDTH) * 257);
        c.green = static_cast<unsigned short>((BAND_GREEN + (255 - BAND_GREEN) * i / BAND_WIDTH) * 257);
        c.blue = static_cast<unsigned short>((BAND_BLUE + (255 - BAND_BLUE) * i / BAND_WIDTH) * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        m_aBand[i] = XAllocColor(pDisplay, uMap, &c) ? c.pixel : WhitePixel(pDisplay, iScreen);
    }
    m_rcWindow = RECT{0, 0, 1, 1};
    m_bShown = false;
    XFlush(pDisplay);
    return true;
}

// The window goes before the connection it belongs to, and a lost connection gets no further
// request. Calling this twice does no harm, and Create relies on that to start afresh.
void BoardSurface::Destroy() {
    if (m_uWindow && m_oX.IsOpen() && !m_oX.IsLost())
        XDestroyWindow(m_oX.Get(), Window(m_uWindow));
    m_uWindow = 0;
    m_bShown = false;
    m_oX.Close();
}

int BoardSurface::EventDescriptor() const {
    return m_oX.IsOpen() ? XConnectionNumber(m_oX.Get()) : -1;
}

RECT BoardSurface::ScreenRect() const {
    if (!m_oX.IsOpen())
        return RECT{};
    Display* pDisplay = m_oX.Get();
    const int iScreen = DefaultScreen(pDisplay);
    return RECT{0, 0, DisplayWidth(pDisplay, iScreen), DisplayHeight(pDisplay, iScreen)};
}

void BoardSurface::Move(const RECT& rc) {
    // X rejects a window of zero width or height, so empty and inverted rectangles are dropped and
    // the last good one stays in m_rcWindow.
    if (!m_uWindow || m_oX.IsLost() || rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    m_rcWindow = rc;
    XMoveResizeWindow(m_oX.Get(), Window(m_uWindow), rc.left, rc.top, unsigned(rc.right - rc.left),
                      unsigned(rc.bottom - rc.top));
    Paint();
}

void BoardSurface::Show() {
    if (!m_uWindow || m_oX.IsLost())
        return;
    if (!m_bShown)
        XMapWindow(m_oX.Get(), Window(m_uWindow));
    m_bShown = true;
    XFlush(m_oX.Get());
}

void BoardSurface::Hide() {
    if (!m_uWindow || m_oX.IsLost())
        return;
    if (m_bShown)
        XUnmapWindow(m_oX.Get(), Window(m_uWindow));
    m_bShown = false;
    XFlush(m_oX.Get());
}

bool BoardSurface::PlaceBelow(uint64_t uWindow) {
    if (!m_uWindow || m_oX.IsLost() || uWindow == 0)
        return false;
    Display* pDisplay = m_oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    // A sibling must share the board's parent: the child of the root holding the window.
    Window uTop = Window(uWindow);
    m_oX.ResetErrors();
    // A window manager may have wrapped the window in frames, so the walk climbs parent by parent
    // until the parent is the root. The bound limits the number of round trips.
    for (int iDepth = 0; iDepth < 8; ++iDepth) {
        Window uRootOut = 0, uParent = 0;
        Window* pChildren = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(pDisplay, uTop, &uRootOut, &uParent, &pChildren, &n))
            return false;
        if (pChildren)
            XFree(pChildren);
        if (uParent == uRoot || uParent == 0)
            break;
        uTop = uParent;
    }
    // A window cannot be stacked relative to itself.
    if (uTop == Window(m_uWindow))
        return false;
    XWindowChanges c{};
    c.sibling = uTop;
    c.stack_mode = Below;
    XConfigureWindow(pDisplay, Window(m_uWindow), CWSibling | CWStackMode, &c);
    return m_oX.Sync();
}

// Drains the whole queue, because Xlib may already have read events that no longer make the
// descriptor readable. Expose events come in runs, and count is 0 on the last one; however many
// runs are waiting, the board is painted once.
void BoardSurface::DispatchEvents() {
    if (!m_uWindow || m_oX.IsLost())
        return;
    Display* pDisplay = m_oX.Get();
    bool bPaint = false;
    while (XPending(pDisplay) > 0) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        if (e.type == Expose && e.xexpose.count == 0)
            bPaint = true;
    }
    if (bPaint)
        Paint();
}

void BoardSurface::Paint() {
    if (!m_uWindow || m_oX.IsLost() || !m_bShown)
        return;
    Display* pDisplay = m_oX.Get();
    const int w = m_rcWindow.right - m_rcWindow.left, h = m_rcWindow.bottom - m_rcWindow.top;
    const XGCPtr pGC = CreateXGC(pDisplay, m_uWindow);
    GC g = pGC.get();
    if (!g)
        return;
    // The last table entry is the white end of the fade; it fills the whole board before the band
    // is drawn over it.
    XSetForeground(pDisplay, g, m_aBand[BAND_WIDTH]);
    XFillRectangle(pDisplay, Window(m_uWindow), g, 0, 0, unsigned(w), unsigned(h));
    // Outline i is i pixels from the outer edge: each pixel takes the shade of the nearer
    // edge, so the corners split along their diagonals as two triangles would.
    for (int i = 0; i < BAND_WIDTH && 2 * i < w && 2 * i < h; ++i) {
        XSetForeground(pDisplay, g, m_aBand[i]);
        // XDrawRectangle covers one pixel more than the width and height given, hence the -1. With
        // w = 100 and i = 3 the width passed is 93, covering columns 3 to 96. The loop condition
        // keeps these sizes from going below zero on a small board.
        XDrawRectangle(pDisplay, Window(m_uWindow), g, i, i, unsigned(w - 2 * i - 1), unsigned(h - 2 * i - 1));
    }
    XFlush(pDisplay);
}

#else

bool BoardSurface::Create(const char*, std::string& sError) {
    sError = "built without X11";
    return false;
}
void BoardSurface::Destroy() {}
int BoardSurface::EventDescriptor() const { return -1; }
RECT BoardSurface::ScreenRect() const { return RECT{}; }
void BoardSurface::Move(const RECT&) {}
void BoardSurface::Show() {}
void BoardSurface::Hide() {}
bool BoardSurface::PlaceBelow(uint64_t) { return false; }
void BoardSurface::DispatchEvents() {}
void BoardSurface::Paint() {}

#endif
