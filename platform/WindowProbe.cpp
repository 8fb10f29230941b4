/*
 * Reads the state of the desktop from the X server: a window's rectangles, visibility and process,
 * its place relative to docks, the focused process, the pointer and the modifier keys. Window
 * manager properties are preferred where they exist, with the plain window tree or input focus as
 * the fallback. Climbing from a client window through its parents links it to its frame and to the
 * ancestor that names its process. Open comes first, and the connection's error count shows
 * whether a window vanished during a read. Without QL_HAVE_XRANDR the queries return zero or
 * false.
 */
#include "platform/WindowProbe.h"
#include "platform/XWindowProperty.h"

#include <cstring>
#include <vector>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

// 0 stands for "no process named", which is what callers test before they try another window.
int PidOf(Display* pDisplay, ::Window u) {
    const std::vector<long> v =
        XWindowProperty::Longs(pDisplay, u, XInternAtom(pDisplay, "_NET_WM_PID", False), XA_CARDINAL, 1);
    return v.empty() ? 0 : int(v[0]);
}

// The parent of a window, or None when it cannot be asked (gone).
bool ParentOf(Display* pDisplay, ::Window u, ::Window& uParent, ::Window& uRoot) {
    ::Window* pChildren = nullptr;
    unsigned n = 0;
    // On failure the two outputs are not to be used; both callers stop climbing at that point.
    if (!XQueryTree(pDisplay, u, &uRoot, &uParent, &pChildren, &n))
        return false;
    if (pChildren)
        XFree(pChildren);
    return true;
}

}  // namespace
#endif

bool WindowProbe::Open(const char* sDisplay, std::string& sError) {
    return m_oX.Open(sDisplay, sError);
}

#if defined(QL_HAVE_XRANDR)

uint64_t WindowProbe::Root() const {
    // The root's id comes from Xlib's own connection data, so no request goes to the server.
    return m_oX.IsOpen() ? uint64_t(DefaultRootWindow(m_oX.Get())) : 0;
}

bool WindowProbe::GetRootRect(RECT& rc) {
    if (!IsOpen())
        return false;
    // Asked of the server: Xlib's copy of the screen size is the one of the connection's
    // start, and the probe's connection outlives a change of resolution.
    Display* p = m_oX.Get();
    ::Window uRoot = 0;
    int iX = 0, iY = 0;
    unsigned int uWidth = 0, uHeight = 0, uBorder = 0, uDepth = 0;
    if (!XGetGeometry(p, DefaultRootWindow(p), &uRoot, &iX, &iY, &uWidth, &uHeight, &uBorder, &uDepth))
        return false;
    rc = RECT{0, 0, int(uWidth), int(uHeight)};
    return rc.right > 0 && rc.bottom > 0;
}

// Expects an open connection, which Read and IsAboveDock check before they call. A window directly
// under the root is its own top level, and 0 means that a window on the way up could not be
// queried.
uint64_t WindowProbe::TopLevelOf(uint64_t uWindow) {
    Display* p = m_oX.Get();
    ::Window u = ::Window(uWindow), uParent = 0, uRoot = 0;
    // Frames nest a client a few levels deep; a bound keeps a broken tree from looping.
    for (int i = 0; i < 16; ++i) {
        if (!ParentOf(p, u, uParent, uRoot))
            return 0;
        if (uParent == uRoot || uParent == None)
            return u;
        u = uParent;
    }
    return u;
}

// Here Window is the probe's own result type and ::Window is Xlib's id. The early failures leave
// uOut untouched; after it has been cleared, a false result can leave it partly filled, so it must
// be used only when true is returned.
bool WindowProbe::Read(uint64_t uWindow, Window& uOut) {
    if (!IsOpen() || uWindow == 0)
        return false;
    Display* p = m_oX.Get();
    m_oX.ResetErrors();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(p, ::Window(uWindow), &a) || m_oX.Errors() != 0)
        return false;
    const ::Window uTop = ::Window(TopLevelOf(uWindow));
    if (uTop == 0)
        return false;
    uOut = Window{};
    int x = 0, y = 0;
    ::Window uChild = 0;
    XTranslateCoordinates(p, ::Window(uWindow), a.root, 0, 0, &x, &y, &uChild);
    uOut.m_rcClient = RECT{x, y, x + a.width, y + a.height};
    // The outer rectangle starts as the client's and stays so when there is no frame or the
    // frame's attributes cannot be read.
    uOut.m_rcWindow = uOut.m_rcClient;
    if (uTop != ::Window(uWindow)) {
        XWindowAttributes t{};
        // The frame is a child of the root, so its position is already in screen coordinates and
        // marks the outer corner of its border. Its width leaves the border out, hence twice the
        // border: a frame at (100, 100), 808 by 632 with border 1, gives {100, 100, 910, 734}.
        if (XGetWindowAttributes(p, uTop, &t))
            uOut.m_rcWindow = RECT{t.x, t.y, t.x + t.width + 2 * t.border_width, t.y + t.height + 2 * t.border_width};
    }
    // IsViewable requires the ancestors to be mapped too, so a client inside an unmapped frame is
    // not visible and therefore counts as minimised below. A mapped window marked hidden is both
    // visible and minimised.
    uOut.m_bVisible = a.map_state == IsViewable;
    bool bHidden = false;
    const Atom uHidden = XInternAtom(p, "_NET_WM_STATE_HIDDEN", False);
    for (long s : XWindowProperty::Longs(p, ::Window(uWindow), XInternAtom(p, "_NET_WM_STATE", False), XA_ATOM, 32))
        bHidden = bHidden || Atom(s) == uHidden;
    uOut.m_bMinimized = !uOut.m_bVisible || bHidden;
    uOut.m_iPid = PidOf(p, ::Window(uWindow));
    // A client that names no process may sit in a top-level window that does.
    if (uOut.m_iPid == 0 && uTop != ::Window(uWindow))
        uOut.m_iPid = PidOf(p, uTop);
    uOut.m_sOwnClass = XWindowProperty::Text(p, ::Window(uWindow), XInternAtom(p, "_QUILLORA_WINDOW_CLASS", False));
    // The count has run since the reset at the start, so a window destroyed halfway through makes
    // the whole read fail.
    return m_oX.Errors() == 0;
}

bool WindowProbe::IsAboveDock(uint64_t uWindow) {
    if (!IsOpen())
        return false;
    Display* p = m_oX.Get();
    const ::Window uRoot = DefaultRootWindow(p);
    const Atom uType = XInternAtom(p, "_NET_WM_WINDOW_TYPE", False);
    const Atom uDock = XInternAtom(p, "_NET_WM_WINDOW_TYPE_DOCK", False);
    // Only the first listed type is compared, since the property lists types in order of
    // preference.
    auto IsDock = [&](::Window u) {
        const std::vector<long> v = XWindowProperty::Longs(p, u, uType, XA_ATOM, 8);
        return !v.empty() && Atom(v[0]) == uDock;
    };
    // The window manager's stacking list (bottom first) names client windows; without one the
    // root's children are the stacking order (bottom first too).
    std::vector<long> vStack =
        XWindowProperty::Longs(p, uRoot, XInternAtom(p, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 4096);
    ::Window uSelf = ::Window(uWindow);
    if (vStack.empty()) {
        // Only children of the root appear in this fallback list, so the window has to be
        // represented by its top-level ancestor or it would never match.
        uSelf = ::Window(TopLevelOf(uWindow));
        ::Window uRootOut = 0, uParent = 0, *pChildren = nullptr;
        unsigned n = 0;
        if (!XQueryTree(p, uRoot, &uRootOut, &uParent, &pChildren, &n))
            return false;
        vStack.assign(pChildren, pChildren + n);
        if (pChildren)
            XFree(pChildren);
    }
    // Going from the bottom up, whichever comes first decides. With [dock, window] the dock is met
    // first and the result is true; with [window, dock] it is false. One dock below the window is
    // enough, even if another lies above it.
    for (long u : vStack) {
        if (::Window(u) == uSelf)
            return false;
        if (IsDock(::Window(u)))
            return true;
    }
    return false;
}

// False means only that there is no connection. True with iPid at 0 means that nothing has the
// focus or that no process could be found for it.
bool WindowProbe::GetFocusedPid(int& iPid) {
    iPid = 0;
    if (!IsOpen())
        return false;
    Display* p = m_oX.Get();
    m_oX.ResetErrors();
    ::Window uFocus = None;
    const std::vector<long> vActive =
        XWindowProperty::Longs(p, DefaultRootWindow(p), XInternAtom(p, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
    if (!vActive.empty() && vActive[0] != 0) {
        uFocus = ::Window(vActive[0]);
    } else {
        int iRevert = 0;
        XGetInputFocus(p, &uFocus, &iRevert);
    }
    // None and PointerRoot are special focus values, not windows whose properties could be read.
    if (uFocus == None || uFocus == PointerRoot)
        return true;
    // The focus may sit on a child of the window that names its process.
    ::Window u = uFocus, uParent = 0, uRoot = 0;
    for (int i = 0; i < 16 && u != None; ++i) {
        if ((iPid = PidOf(p, u)) != 0)
            return true;
        // The climb ends below the root, which belongs to no single program. iPid is still 0 here,
        // because a nonzero value has already returned.
        if (!ParentOf(p, u, uParent, uRoot) || uParent == uRoot)
            break;
        u = uParent;
    }
    return true;
}

bool WindowProbe::GetPointer(int& x, int& y) {
    if (!IsOpen())
        return false;
    Display* p = m_oX.Get();
    ::Window uRoot = 0, uChild = 0;
    int wx = 0, wy = 0;
    unsigned uMask = 0;
    // The coordinates are relative to the root. The result is also false when the pointer is on
    // another screen of the display.
    return XQueryPointer(p, DefaultRootWindow(p), &uRoot, &uChild, &x, &y, &wx, &wy, &uMask);
}

bool WindowProbe::ControlAndAltDown() {
    if (!IsOpen())
        return false;
    Display* p = m_oX.Get();
    // One bit for each of the 256 key codes. This is the state of the keyboard itself, so it does
    // not depend on which window has the focus.
    char aKeys[32] = {};
    XQueryKeymap(p, aKeys);
    auto Down = [&](KeySym k) {
        const KeyCode c = XKeysymToKeycode(p, k);
        // Key code 37 is found in byte 4, bit 5. A key symbol missing from the layout has code 0
        // and counts as not pressed.
        return c != 0 && (aKeys[c / 8] & (1 << (c % 8))) != 0;
    };
    return (Down(XK_Control_L) || Down(XK_Control_R)) && (Down(XK_Alt_L) || Down(XK_Alt_R));
}

#else

uint64_t WindowProbe::Root() const {
    return 0;
}
bool WindowProbe::GetRootRect(RECT&) {
    return false;
}
uint64_t WindowProbe::TopLevelOf(uint64_t) {
    return 0;
}
bool WindowProbe::Read(uint64_t, Window&) {
    return false;
}
bool WindowProbe::IsAboveDock(uint64_t) {
    return false;
}
bool WindowProbe::GetFocusedPid(int& iPid) {
    // Cleared as in the X11 version, so a caller that ignores the result does not see an old
    // process id.
    iPid = 0;
    return false;
}
bool WindowProbe::GetPointer(int&, int&) {
    return false;
}
bool WindowProbe::ControlAndAltDown() {
    return false;
}

#endif
