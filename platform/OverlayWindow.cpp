/*
 * Runs one borderless X window over a connection of its own and turns its X events into Input
 * records. Open comes first, then Create; after that the owner takes events with Next and answers
 * with Put and SetIdleCursor, whose requests wait in Xlib's buffer until Flush or another call
 * sends them. m_uWindow is the state they share: at 0, Put and SetIdleCursor do nothing, and both
 * Close and a DestroyNotify seen by Next set it to 0. Without QL_HAVE_XRANDR the query, drawing
 * and input methods shrink to stubs that fail or do nothing.
 */
#include "platform/OverlayWindow.h"
#include "platform/XHandleDeleters.h"
#include "platform/XWindowProperty.h"

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

// The header spells these key symbols as plain numbers to stay free of Xlib; the build stops here
// if they ever differ from the X headers.
static_assert(XK_Return == OverlayWindow::KEY_RETURN && XK_KP_Enter == OverlayWindow::KEY_KEYPAD_ENTER);
#endif

#include "platform/WindowTable.h"

#if defined(QL_HAVE_XRANDR)
namespace {

// ICCCM client states in WM_STATE.
constexpr long ICONIC_STATE = 3;

// A window manager marks a minimised window in WM_STATE (Iconic) or _NET_WM_STATE (hidden).
bool IsMinimisedByManager(Display* pDisplay, Window u) {
    // WM_STATE is a property whose type is an atom of the same name, not a predefined one, hence
    // AnyPropertyType. The state is the first of its two values.
    const std::vector<long> vState =
        XWindowProperty::Longs(pDisplay, u, XInternAtom(pDisplay, "WM_STATE", False), AnyPropertyType, 2);
    if (!vState.empty() && vState[0] == ICONIC_STATE)
        return true;
    // Checked second because a window manager may keep WM_STATE at another value and report
    // minimising through the hidden atom alone. An absent property gives no match, so a window
    // without either one counts as not minimised.
    const Atom uHidden = XInternAtom(pDisplay, "_NET_WM_STATE_HIDDEN", False);
    for (long a :
         XWindowProperty::Longs(pDisplay, u, XInternAtom(pDisplay, "_NET_WM_STATE", False), AnyPropertyType, 64))
        if (Atom(a) == uHidden)
            return true;
    return false;
}

}  // namespace
#endif

OverlayWindow::~OverlayWindow() {
    Close();
}

bool OverlayWindow::Open(std::string& sError) {
    // Opening again starts afresh: an earlier window and its connection go first, so no id of the
    // old connection is used on the new one.
    Close();
    return m_oX.Open(nullptr, sError);
}

void OverlayWindow::Close() {
#if defined(QL_HAVE_XRANDR)
    // The order matters: window, cursor and GC are released while the connection still exists, and
    // the connection closes last. On a lost connection the destroy requests are skipped, since the
    // server frees a client's resources itself when the client goes.
    Display* pDisplay = m_oX.Get();
    if (pDisplay && !m_oX.IsLost()) {
        if (m_uWindow)
            XDestroyWindow(pDisplay, Window(m_uWindow));
        if (m_uIdleCursor)
            XFreeCursor(pDisplay, Cursor(m_uIdleCursor));
    }
    // The GC's record is Xlib's memory, freed also on a lost connection (where Xlib sends
    // nothing more).
    m_pGC.reset();
    // The window is gone from the screen before whoever waits for its end hears of it.
    if (pDisplay && !m_oX.IsLost())
        XSync(pDisplay, False);
#endif
    // Clearing the ids makes a second Close harmless, as happens when the destructor runs after an
    // explicit Close, and lets Create pass its check for an existing window after the next Open.
    m_uWindow = 0;
    m_uIdleCursor = 0;
    m_pVisual = nullptr;
    m_oX.Close();
}

int OverlayWindow::ConnectionFd() const {
#if defined(QL_HAVE_XRANDR)
    return m_oX.IsOpen() ? ConnectionNumber(m_oX.Get()) : -1;
#else
    return -1;
#endif
}

bool OverlayWindow::IsLost() const {
    return !m_oX.IsOpen() || m_oX.IsLost();
}

bool OverlayWindow::VirtualScreen(RECT& rc) {
#if defined(QL_HAVE_XRANDR)
    if (IsLost())
        return false;
    Display* pDisplay = m_oX.Get();
    // The root window spans all monitors, so its size alone gives the rectangle. Its origin is (0,
    // 0) by definition: a 1920 and a 1280 pixel wide monitor side by side give a right edge of
    // 3200.
    XWindowAttributes uRoot;
    if (!XGetWindowAttributes(pDisplay, DefaultRootWindow(pDisplay), &uRoot))
        return false;
    rc = RECT{0, 0, uRoot.width, uRoot.height};
    return true;
#else
    (void)rc;
    return false;
#endif
}

bool OverlayWindow::QueryWindow(uint64_t uWindow, WindowState& uState) {
#if defined(QL_HAVE_XRANDR)
    if (IsLost() || uWindow == 0)
        return false;
    Display* pDisplay = m_oX.Get();
    // A window that went away answers with an error, which the connection's handler counts.
    m_oX.ResetErrors();
    XWindowAttributes a;
    // XGetWindowAttributes waits for the server's reply, so an error for a vanished window has
    // been counted by the time Errors is read.
    if (!XGetWindowAttributes(pDisplay, Window(uWindow), &a) || m_oX.Errors() > 0)
        return false;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own (0, 0) to the root gives its screen position instead: an
    // origin at (100, 50) with a size of 300 x 200 becomes the rectangle 100, 50, 400, 250, right
    // and bottom exclusive.
    int x = 0, y = 0;
    Window uChild = 0;
    if (!XTranslateCoordinates(pDisplay, Window(uWindow), DefaultRootWindow(pDisplay), 0, 0, &x, &y, &uChild))
        return false;
    uState.rcWindow = RECT{x, y, x + a.width, y + a.height};
    uState.bViewable = a.map_state == IsViewable;
    uState.bIconic = IsMinimisedByManager(pDisplay, Window(uWindow));
    // The window can still vanish while its properties are read, so the error count is tested once
    // more. uState may be filled in by then; it holds good only when the result is true.
    return m_oX.Errors() == 0;
#else
    (void)uWindow;
    (void)uState;
    return false;
#endif
}

bool OverlayWindow::Create(const RECT& rc, const std::string& sTitle, const std::string& sOwnClass, uint64_t uAbove,
                           std::string& sError) {
#if defined(QL_HAVE_XRANDR)
    if (IsLost()) {
        sError = "no connection to the X display";
        return false;
    }
    // One object holds one window. A second Create needs a Close and Open in between, unless Next
    // has reported the window GONE.
    if (m_uWindow) {
        sError = "the window exists already";
        return false;
    }
    // X refuses a window of zero width or height, and a negative size would turn into a huge
    // number in the unsigned casts below.
    if (rc.right <= rc.left || rc.bottom <= rc.top) {
        sError = "the rectangle is empty";
        return false;
    }
    Display* pDisplay = m_oX.Get();
    const int iScreen = DefaultScreen(pDisplay);
    Visual* pVisual = DefaultVisual(pDisplay, iScreen);
    const int iDepth = DefaultDepth(pDisplay, iScreen);
    // The pixels are handed on as they are kept: that needs 32-bit pixels with red, green and
    // blue in the low three bytes.
    int iBitsPerPixel = 0;
    int iFormats = 0;
    // Depth and storage size differ: a depth of 24 is usually stored in 32 bits. If the list
    // cannot be had or lacks this depth, iBitsPerPixel stays 0 and the check below refuses the
    // screen.
    if (XPixmapFormatValues* pFormats = XListPixmapFormats(pDisplay, &iFormats)) {
        for (int i = 0; i < iFormats; ++i)
            if (pFormats[i].depth == iDepth)
                iBitsPerPixel = pFormats[i].bits_per_pixel;
        XFree(pFormats);
    }
    if ((pVisual->c_class != TrueColor && pVisual->c_class != DirectColor) || iBitsPerPixel != 32 ||
        pVisual->red_mask != 0xFF0000 || pVisual->green_mask != 0xFF00 || pVisual->blue_mask != 0xFF) {
        sError = "the screen's pixel layout is not supported (depth " + std::to_string(iDepth) + ", " +
                 std::to_string(iBitsPerPixel) + " bits a pixel)";
        return false;
    }
    // Put builds its image header from these two, so they are set only after the layout has passed
    // the check.
    m_pVisual = pVisual;
    m_iDepth = iDepth;

    XSetWindowAttributes a{};
    a.override_redirect = True;
    // No background: what lay there stays until the owner draws, instead of a flash of colour.
    a.background_pixmap = None;
    a.border_pixel = 0;
    // Next depends on this mask: StructureNotifyMask brings the MapNotify on which it takes the
    // focus and the DestroyNotify it reports as GONE. An event kind left out here never reaches
    // its switch.
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   StructureNotifyMask;
    m_oX.ResetErrors();
    const Window u =
        XCreateWindow(pDisplay, RootWindow(pDisplay, iScreen), rc.left, rc.top, unsigned(rc.right - rc.left),
                      unsigned(rc.bottom - rc.top), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWEventMask, &a);
    // XCreateWindow hands out an id before the server has seen the request, so a nonzero u proves
    // nothing. Sync makes the round trip that shows a refusal, and the reset above keeps older
    // errors out of the verdict.
    if (!u || !m_oX.Sync()) {
        sError = m_oX.IsLost() ? "the connection to the X display was lost" : "the X server refused the window";
        if (u && !m_oX.IsLost())
            XDestroyWindow(pDisplay, u);
        return false;
    }
    m_uWindow = u;
    // The title, the own-class mark and the class hint are all set before XMapWindow, so a client
    // that sees the window appear can already read them. XStoreName serves readers of the older
    // title property, _NET_WM_NAME those that expect UTF-8.
    XStoreName(pDisplay, u, sTitle.c_str());
    XChangeProperty(pDisplay, u, XInternAtom(pDisplay, "_NET_WM_NAME", False),
                    XInternAtom(pDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(sTitle.data()), int(sTitle.size()));
    XChangeProperty(pDisplay, u, XInternAtom(pDisplay, WindowTable::OWN_CLASS_PROPERTY, False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(sOwnClass.data()), int(sOwnClass.size()));
    // The structure wants non-const pointers, but XSetClassHint just reads the strings. Instance
    // name and class name are the same here.
    XClassHint uHint{const_cast<char*>(sOwnClass.c_str()), const_cast<char*>(sOwnClass.c_str())};
    XSetClassHint(pDisplay, u, &uHint);
    m_pGC = CreateXGC(pDisplay, u);
    m_uIdleCursor = XCreateFontCursor(pDisplay, XC_top_left_arrow);
    XMapWindow(pDisplay, u);
    // The sibling has to share this window's parent, the root. For any other window the server
    // answers with an error and leaves the stacking as it is.
    if (uAbove) {
        XWindowChanges uChanges{};
        uChanges.sibling = Window(uAbove);
        uChanges.stack_mode = Above;
        XConfigureWindow(pDisplay, u, CWSibling | CWStackMode, &uChanges);
    }
    m_oX.ResetErrors();
    // Sync also fails on plain errors, such as a bad sibling, and these are tolerated; a lost
    // connection alone makes Create fail here. m_uWindow stays set in that case until Close clears
    // it.
    if (!m_oX.Sync() && m_oX.IsLost()) {
        sError = "the connection to the X display was lost";
        return false;
    }
    // A sibling that vanished in between only costs the place above it: the window stays on
    // top, where it was mapped.
    m_oX.ResetErrors();
    return true;
#else
    (void)rc;
    (void)sTitle;
    (void)sOwnClass;
    (void)uAbove;
    sError = "built without X11";
    return false;
#endif
}

void OverlayWindow::Put(int x, int y, int iWidth, int iHeight, const uint8_t* pPixels, int iBytesPerLine) {
#if defined(QL_HAVE_XRANDR)
    if (!m_uWindow || IsLost() || iWidth <= 0 || iHeight <= 0 || !pPixels)
        return;
    // The image is a header around the caller's rows, with no copy made. The const_cast is needed
    // by XCreateImage's signature; XPutImage reads the pixels and does not write them.
    Display* pDisplay = m_oX.Get();
    // The pixels are the caller's: only the header is freed.
    const XBorrowedImagePtr pImage(XCreateImage(pDisplay, static_cast<Visual*>(m_pVisual), unsigned(m_iDepth), ZPixmap,
                                                0, const_cast<char*>(reinterpret_cast<const char*>(pPixels)),
                                                unsigned(iWidth), unsigned(iHeight), 32, iBytesPerLine));
    if (!pImage)
        return;
    // The bytes lie in memory as B, G, R, X: a little-endian word; Xlib swaps for a server
    // of the other order.
    pImage->byte_order = LSBFirst;
    // The pixels are copied into the request, so the caller may change or free its buffer once Put
    // returns. They may not show before Flush.
    XPutImage(pDisplay, Window(m_uWindow), m_pGC.get(), pImage.get(), 0, 0, x, y, unsigned(iWidth), unsigned(iHeight));
#else
    (void)x;
    (void)y;
    (void)iWidth;
    (void)iHeight;
    (void)pPixels;
    (void)iBytesPerLine;
#endif
}

void OverlayWindow::SetIdleCursor(bool bIdle) {
#if defined(QL_HAVE_XRANDR)
    if (!m_uWindow || IsLost())
        return;
    // If the cursor could not be made, its id is 0 and the idle state falls back to the inherited
    // cursor.
    if (bIdle && m_uIdleCursor)
        XDefineCursor(m_oX.Get(), Window(m_uWindow), Cursor(m_uIdleCursor));
    else
        XUndefineCursor(m_oX.Get(), Window(m_uWindow));
#else
    (void)bIdle;
#endif
}

void OverlayWindow::Flush() {
#if defined(QL_HAVE_XRANDR)
    if (!IsLost())
        XFlush(m_oX.Get());
#endif
}

bool OverlayWindow::Next(Input& uInput) {
#if defined(QL_HAVE_XRANDR)
    if (IsLost())
        return false;
    Display* pDisplay = m_oX.Get();
    // XPending reports what has arrived without blocking, so XNextEvent never has to wait. The
    // loop goes on past events of no interest, and false therefore means that nothing is left to
    // read. The owner should call until then before waiting on the descriptor, as Xlib may already
    // have read further events into its queue.
    while (!m_oX.IsLost() && XPending(pDisplay) > 0) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        // Events that were queued for a window already gone are dropped here, so nothing follows
        // GONE.
        if (e.xany.window != Window(m_uWindow) || !m_uWindow)
            continue;
        switch (e.type) {
        case ButtonPress:
        case ButtonRelease:
            // Each kind fills in just its own fields; starting from a fresh Input keeps values of
            // the caller's previous event from showing through.
            uInput = Input{};
            uInput.eKind = e.type == ButtonPress ? Input::Kind::BUTTON_DOWN : Input::Kind::BUTTON_UP;
            uInput.x = e.xbutton.x;
            uInput.y = e.xbutton.y;
            uInput.iButton = int(e.xbutton.button);
            return true;
        case MotionNotify:
            uInput = Input{};
            uInput.eKind = Input::Kind::MOTION;
            uInput.x = e.xmotion.x;
            uInput.y = e.xmotion.y;
            uInput.bLeftHeld = (e.xmotion.state & Button1Mask) != 0;
            return true;
        case KeyPress:
            uInput = Input{};
            uInput.eKind = Input::Kind::KEY;
            // Index 0 is the key's unshifted symbol: the A key gives the symbol of the small
            // letter whether or not Shift is held.
            uInput.iKeysym = uint32_t(XLookupKeysym(&e.xkey, 0));
            return true;
        case Expose:
            uInput = Input{};
            uInput.eKind = Input::Kind::EXPOSE;
            // Width and height become exclusive edges: x 10 and width 20 give left 10 and right
            // 30. One uncovering may send several such events, each returned by its own call.
            uInput.rcArea = RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                 e.xexpose.y + e.xexpose.height};
            return true;
        case MapNotify:
            // Keys go to the window that shows, as to a dialog that opens; the focus returns to
            // the pointer's window when it closes.
            m_oX.ResetErrors();
            // The server refuses the focus to a window that is not viewable, which is why this
            // waits for MapNotify instead of following XMapWindow in Create. The keyboard is thus
            // taken only once the owner calls Next.
            XSetInputFocus(pDisplay, Window(m_uWindow), RevertToPointerRoot, CurrentTime);
            break;
        case DestroyNotify:
            // With the id cleared, Close does not destroy the window a second time and Put stops
            // drawing to it.
            m_uWindow = 0;
            uInput = Input{};
            uInput.eKind = Input::Kind::GONE;
            return true;
        default:
            break;
        }
    }
    return false;
#else
    (void)uInput;
    return false;
#endif
}
