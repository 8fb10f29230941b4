/*
 * Queries and commands for other programs' windows, sent over one X connection that has to be
 * opened first. The queries read window attributes and properties, and check the connection's
 * error count where a vanished window must be told from a live one. The commands look in the
 * cached _NET_SUPPORTED list to see whether the window manager knows a request; if so they send it
 * as a message to the root window, otherwise the windows are changed directly. Xlib buffers
 * requests, so a command that sends something ends with a flush. Builds without QL_HAVE_XRANDR get
 * stubs that report failure or do nothing.
 */
#include "platform/WindowControl.h"
#include "platform/XWindowProperty.h"

#include <algorithm>
#include <cstring>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

bool WindowControl::Open(const char* sDisplay, std::string& sError) {
    // The cached list belongs to the previous connection, so it is dropped here and read again on
    // the first question about the window manager.
    m_vSupported.clear();
    m_bSupportedRead = false;
    return m_oX.Open(sDisplay, sError);
}

#if defined(QL_HAVE_XRANDR)

int WindowControl::MapState(uint64_t uWindow) {
    if (!IsOpen() || uWindow == 0)
        return -1;
    // Errors left by earlier requests would otherwise make a live window look gone.
    // XGetWindowAttributes waits for the server's reply, so an error it causes is counted by the
    // time it returns.
    m_oX.ResetErrors();
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_oX.Get(), Window(uWindow), &a) || m_oX.Errors() != 0)
        return -1;
    return a.map_state;
}

bool WindowControl::Exists(uint64_t uWindow) {
    return MapState(uWindow) >= 0;
}

bool WindowControl::IsMinimized(uint64_t uWindow) {
    const int iState = MapState(uWindow);
    if (iState < 0)
        return false;
    // An unmapped window needs no property read. The hidden mark matters for a window that is
    // still mapped, as some managers keep minimised windows that way.
    if (iState == IsUnmapped)
        return true;
    Display* pDisplay = m_oX.Get();
    const Atom uHidden = XInternAtom(pDisplay, "_NET_WM_STATE_HIDDEN", False);
    for (long v :
         XWindowProperty::Longs(pDisplay, Window(uWindow), XInternAtom(pDisplay, "_NET_WM_STATE", False), XA_ATOM, 64))
        if (Atom(v) == uHidden)
            return true;
    return false;
}

bool WindowControl::IsShownOrMinimized(uint64_t uWindow) {
    const int iState = MapState(uWindow);
    if (iState < 0)
        return false;
    if (iState == IsViewable)
        return true;
    Display* pDisplay = m_oX.Get();
    // An unmapped window is minimised while it says so (WM_STATE Iconic, or hidden); a
    // program that unmaps its window without a window manager minimises it as far as anyone
    // can tell, so only a withdrawn state (WM_STATE 0 set by a manager) counts as closed.
    const std::vector<long> vState =
        XWindowProperty::Longs(pDisplay, Window(uWindow), XInternAtom(pDisplay, "WM_STATE", False), AnyPropertyType, 2);
    // WM_STATE has a type of its own, hence AnyPropertyType above; its first value is the state.
    // Iconic (3) or normal (1) gives true, 0 gives false, and a missing property gives true.
    return vState.empty() || vState[0] != 0 /* WithdrawnState */;
}

std::string WindowControl::Title(uint64_t uWindow) {
    Display* pDisplay = m_oX.Get();
    if (!IsOpen() || uWindow == 0)
        return {};
    // The order matters: _NET_WM_NAME is UTF-8 by convention, while WM_NAME is the older property
    // and only fills in when the first is empty.
    for (const char* sProperty : {"_NET_WM_NAME", "WM_NAME"}) {
        std::string sTitle = XWindowProperty::Text(pDisplay, Window(uWindow), XInternAtom(pDisplay, sProperty, False));
        if (!sTitle.empty())
            return sTitle;
    }
    return {};
}

uint64_t WindowControl::ClientLeader(uint64_t uWindow) {
    Display* pDisplay = m_oX.Get();
    if (!IsOpen() || uWindow == 0)
        return 0;
    const std::vector<long> v = XWindowProperty::Longs(pDisplay, Window(uWindow),
                                                       XInternAtom(pDisplay, "WM_CLIENT_LEADER", False), XA_WINDOW, 1);
    return v.empty() ? 0 : uint64_t(v[0]);
}

bool WindowControl::Rect(uint64_t uWindow, RECT& rc) {
    Display* pDisplay = m_oX.Get();
    if (!IsOpen() || uWindow == 0)
        return false;
    m_oX.ResetErrors();
    XWindowAttributes a;
    int x = 0, y = 0;
    Window uChild = 0;
    // The attributes give a position relative to the parent, which under a window manager is
    // usually a frame, so the window's own origin is translated to root coordinates instead. A
    // client at (4, 24) in a borderless frame at (100, 100), sized 800 by 600, gives {104, 124,
    // 904, 724}. On failure rc keeps its old value.
    if (!XGetWindowAttributes(pDisplay, Window(uWindow), &a) ||
        !XTranslateCoordinates(pDisplay, Window(uWindow), DefaultRootWindow(pDisplay), 0, 0, &x, &y, &uChild) ||
        m_oX.Errors() != 0)
        return false;
    rc = RECT{x, y, x + a.width, y + a.height};
    return true;
}

// Climbs from parent to parent until the next one up is the root. A window that disappears during
// the climb gives 0, which callers take as "skip this window". After eight steps the ancestor
// reached by then is returned.
uint64_t WindowControl::TopLevel(uint64_t uWindow) {
    Display* pDisplay = m_oX.Get();
    if (!IsOpen() || uWindow == 0)
        return 0;
    const Window uRoot = DefaultRootWindow(pDisplay);
    Window u = Window(uWindow);
    // Frames nest a client a few levels deep at most.
    for (int iDepth = 0; iDepth < 8; ++iDepth) {
        Window uRootOut = 0, uParent = 0;
        Window* pChildren = nullptr;
        unsigned int n = 0;
        m_oX.ResetErrors();
        if (!XQueryTree(pDisplay, u, &uRootOut, &uParent, &pChildren, &n) || m_oX.Errors() != 0)
            return 0;
        // Xlib allocates the child list even though only the parent is wanted, so it has to be
        // freed at each level.
        if (pChildren)
            XFree(pChildren);
        if (uParent == uRoot || uParent == 0)
            return u;
        u = uParent;
    }
    return u;
}

bool WindowControl::WindowManagerSupports(const char* sAtom) {
    Display* pDisplay = m_oX.Get();
    if (!m_bSupportedRead) {
        // The flag is kept apart from the list because an empty list is a valid answer too;
        // without it, every question would go back to the server when there is no window manager.
        // The callers have already checked that the connection is open.
        m_bSupportedRead = true;
        for (long v : XWindowProperty::Longs(pDisplay, DefaultRootWindow(pDisplay),
                                             XInternAtom(pDisplay, "_NET_SUPPORTED", False), XA_ATOM, 4096))
            m_vSupported.push_back(static_cast<unsigned long>(v));
    }
    const Atom u = XInternAtom(pDisplay, sAtom, False);
    return std::find(m_vSupported.begin(), m_vSupported.end(), u) != m_vSupported.end();
}

void WindowControl::SendRootMessage(uint64_t uWindow, const char* sType, const long (&aData)[5]) {
    Display* pDisplay = m_oX.Get();
    XEvent e{};
    e.xclient.type = ClientMessage;
    // The message names the window it is about but is delivered to the root, where the window
    // manager listens; the substructure masks below select it as the receiver. Format 32 means the
    // data travels as the five longs. Nothing is flushed here; that is left to the caller.
    e.xclient.window = Window(uWindow);
    e.xclient.message_type = XInternAtom(pDisplay, sType, False);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        e.xclient.data.l[i] = aData[i];
    XSendEvent(pDisplay, DefaultRootWindow(pDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void WindowControl::Restore(uint64_t uWindow) {
    if (!IsOpen() || uWindow == 0)
        return;
    // Mapping changes nothing for a window that is still mapped but marked hidden; the activation
    // request that follows asks the manager to show that one as well.
    XMapRaised(m_oX.Get(), Window(uWindow));
    if (WindowManagerSupports("_NET_ACTIVE_WINDOW"))
        SendRootMessage(uWindow, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
    Flush();
}

void WindowControl::BringToTop(uint64_t uWindow) {
    if (!IsOpen() || uWindow == 0)
        return;
    // Source 2: a pager's request, which managers honour without focus-stealing checks.
    if (WindowManagerSupports("_NET_ACTIVE_WINDOW")) {
        SendRootMessage(uWindow, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
    } else if (const uint64_t uTop = TopLevel(uWindow)) {
        // Stacking order exists only among siblings, so the child of the root is raised, while the
        // focus goes to the client window itself.
        XRaiseWindow(m_oX.Get(), Window(uTop));
        XWindowAttributes a;
        // Focus on a window that is not viewable is an error; a window about to be mapped
        // simply keeps the focus where it is.
        if (XGetWindowAttributes(m_oX.Get(), Window(uWindow), &a) && a.map_state == IsViewable)
            XSetInputFocus(m_oX.Get(), Window(uWindow), RevertToParent, CurrentTime);
    }
    Flush();
}

void WindowControl::StackTogether(const std::vector<uint64_t>& vTopFirst) {
    if (!IsOpen() || vTopFirst.size() < 2)
        return;
    if (WindowManagerSupports("_NET_RESTACK_WINDOW")) {
        // Starts at 1 so that the first window stays where it is. For {A, B, C} it asks for B
        // below A, then C below B; going from the top down means each reference window has already
        // been placed.
        for (size_t i = 1; i < vTopFirst.size(); ++i)
            SendRootMessage(vTopFirst[i], "_NET_RESTACK_WINDOW",
                            {2, long(vTopFirst[i - 1]), Below, 0, 0});
    } else {
        // XRestackWindows needs siblings: the children of the root that hold the windows.
        std::vector<Window> v;
        // Windows that are gone yield 0 and are left out, so fewer than two may remain, and then
        // there is nothing to order.
        for (uint64_t u : vTopFirst)
            if (const uint64_t uTop = TopLevel(u))
                v.push_back(Window(uTop));
        if (v.size() >= 2)
            XRestackWindows(m_oX.Get(), v.data(), int(v.size()));
    }
    Flush();
}

void WindowControl::Flush() {
    if (IsOpen())
        XFlush(m_oX.Get());
}

#else

// Without X11 support every window counts as gone and the requests have no effect, so callers need
// no conditional code. MapState has no stub because only the X11 half calls it.
bool WindowControl::Exists(uint64_t) { return false; }
bool WindowControl::IsMinimized(uint64_t) { return false; }
bool WindowControl::IsShownOrMinimized(uint64_t) { return false; }
std::string WindowControl::Title(uint64_t) { return {}; }
uint64_t WindowControl::ClientLeader(uint64_t) { return 0; }
bool WindowControl::Rect(uint64_t, RECT&) { return false; }
uint64_t WindowControl::TopLevel(uint64_t) { return 0; }
bool WindowControl::WindowManagerSupports(const char*) { return false; }
void WindowControl::SendRootMessage(uint64_t, const char*, const long (&)[5]) {}
void WindowControl::Restore(uint64_t) {}
void WindowControl::BringToTop(uint64_t) {}
void WindowControl::StackTogether(const std::vector<uint64_t>&) {}
void WindowControl::Flush() {}

#endif
