/*
 * Turns X events into a list of screen rectangles that changed. Open selects events on the root
 * and passes the windows already there to Watch, which records each outline and asks for damage
 * events; Handle then keeps that map in step as windows come and go. Wait sleeps in poll on the X
 * socket and a self-pipe, then feeds the queued events to Handle, which appends the changes. The
 * map has to hold the last outline, since a hide or move event does not say where the window was.
 */
#include "platform/DamageWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#endif

DamageWatcher::DamageWatcher() = default;

DamageWatcher::~DamageWatcher() {
    Close();
}

// Runs before each Open and again on destruction, so it must cope with nothing being open. Setting
// the descriptors to -1 keeps a second call from closing a number the process has since reused,
// and makes Wake do nothing.
void DamageWatcher::Close() {
    // The server frees the damage objects with the connection.
    m_oWatched.clear();
    m_oDamage.Close();
    for (int& fd : m_aWakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool DamageWatcher::Open(const char* sDisplay, std::string& sError) {
    Close();
    // Without Damage built in, the connection never opens.
    if (!m_oDamage.Open(sDisplay, sError))
        return false;
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    XConnection& oX = m_oDamage.X();
    Display* pDisplay = oX.Get();
    // Both ends are non-blocking: Wait reads until the pipe is empty, and Wake must not stall on a
    // full one.
    if (::pipe2(m_aWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Close();
        sError = "no pipe for the watcher's wake-up";
        return false;
    }
    const Window uRoot = DefaultRootWindow(pDisplay);
    // Windows coming, going, shown, hidden and moved, before the present ones are listed, so
    // none slips between the two.
    XSelectInput(pDisplay, uRoot, SubstructureNotifyMask);
    Window uRootOut = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int n = 0;
    if (XQueryTree(pDisplay, uRoot, &uRootOut, &uParent, &pChildren, &n) && pChildren) {
        for (unsigned int i = 0; i < n; ++i)
            Watch(pChildren[i]);
        XFree(pChildren);
    }
    oX.ResetErrors();
    // The round trip makes the server process the requests above, so a dead connection shows here.
    // False keeps queued events for the first Wait.
    XSync(pDisplay, False);
    if (oX.IsLost()) {
        Close();
        sError = "the connection to the X display was lost";
        return false;
    }
    return true;
#else
    return false;
#endif
}

void DamageWatcher::Watch(uint64_t uWindow) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    Display* pDisplay = m_oDamage.X().Get();
    XWindowAttributes a;
    // A window gone already is not watched; an InputOnly one never draws.
    if (!XGetWindowAttributes(pDisplay, Window(uWindow), &a) || a.c_class == InputOnly)
        return;
    // A window created during Open can be both listed and announced by CreateNotify. The second
    // call finds its entry, keeps the damage object and only refreshes the outline.
    Watched& w = m_oWatched[uWindow];
    if (!w.uDamage)
        w.uDamage = m_oDamage.Watch(uWindow, DamageConnection::Report::RawRectangles);
    // X gives the outer corner but a size without borders: x 10, width 100 and border 2 span 10 to
    // 114, right edge exclusive.
    w.rc = RECT{a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width};
    w.bMapped = a.map_state != IsUnmapped;
#else
    (void)uWindow;
#endif
}

void DamageWatcher::Forget(uint64_t uWindow) {
    // The server destroyed the damage object with its window.
    m_oWatched.erase(uWindow);
}

// The byte stays in the pipe until Wait reads it, so a wake-up sent before poll starts still ends
// that poll.
void DamageWatcher::Wake() {
    if (m_aWakePipe[1] >= 0) {
        const char c = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(m_aWakePipe[1], &c, 1);
    }
}

RECT DamageWatcher::ScreenRect() const {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    if (Display* pDisplay = m_oDamage.X().Get())
        return RECT{0, 0, DisplayWidth(pDisplay, DefaultScreen(pDisplay)), DisplayHeight(pDisplay, DefaultScreen(pDisplay))};
#endif
    return RECT{};
}

uint64_t DamageWatcher::TopLevelOf(uint64_t uWindow) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    const XConnection& oX = m_oDamage.X();
    Display* pDisplay = oX.Get();
    if (!pDisplay || !uWindow || oX.IsLost())
        return 0;
    const Window uRoot = DefaultRootWindow(pDisplay);
    Window w = Window(uWindow);
    // Climbs parent by parent: for a client inside a frame, the second turn finds the root above
    // the frame and returns the frame. The cap bounds the round trips.
    for (int iDepth = 0; iDepth < 16; ++iDepth) {
        Window uRootOut = 0, uParent = 0;
        Window* pChildren = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(pDisplay, w, &uRootOut, &uParent, &pChildren, &n))
            return 0;
        if (pChildren)
            XFree(pChildren);
        if (uParent == uRoot || uParent == 0)
            return w;
        w = uParent;
    }
    return w;
#else
    (void)uWindow;
    return 0;
#endif
}

void DamageWatcher::Handle(void* pEvent, std::vector<Change>& vChanges) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    const XEvent& e = *static_cast<XEvent*>(pEvent);
    const Window uRoot = DefaultRootWindow(m_oDamage.X().Get());
    // The extension's event number is assigned at run time, so it cannot be a case label below.
    if (e.type == m_oDamage.NotifyEvent()) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
        auto it = m_oWatched.find(d.drawable);
        if (it == m_oWatched.end())
            return;
        // The area is the window's; its geometry places it on the root.
        const int x = d.geometry.x + d.area.x, y = d.geometry.y + d.area.y;
        vChanges.push_back({d.drawable, RECT{x, y, x + d.area.width, y + d.area.height}});
        return;
    }
    switch (e.type) {
    case CreateNotify:
        if (e.xcreatewindow.parent == uRoot)
            Watch(e.xcreatewindow.window);
        break;
    // No change is added here: the server unmaps a shown window before destroying it, and that
    // UnmapNotify has already reported the area.
    case DestroyNotify:
        Forget(e.xdestroywindow.window);
        break;
    case MapNotify:
    case UnmapNotify: {
        const Window u = e.type == MapNotify ? e.xmap.window : e.xunmap.window;
        auto it = m_oWatched.find(u);
        if (it == m_oWatched.end())
            break;
        it->second.bMapped = e.type == MapNotify;
        vChanges.push_back({u, it->second.rc});
        break;
    }
    case ConfigureNotify: {
        const XConfigureEvent& c = e.xconfigure;
        auto it = m_oWatched.find(c.window);
        if (it == m_oWatched.end())
            break;
        const RECT rcNew{c.x, c.y, c.x + c.width + 2 * c.border_width, c.y + c.height + 2 * c.border_width};
        // A restack or a move of a shown window changes both where it was and where it is.
        if (it->second.bMapped) {
            vChanges.push_back({c.window, it->second.rc});
            if (!(rcNew == it->second.rc))
                vChanges.push_back({c.window, rcNew});
        }
        it->second.rc = rcNew;
        break;
    }
    default:
        break;
    }
#else
    (void)pEvent;
    (void)vChanges;
#endif
}

bool DamageWatcher::Wait(int iTimeoutMs, std::vector<Change>& vChanges) {
#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE)
    const XConnection& oX = m_oDamage.X();
    Display* pDisplay = oX.Get();
    if (!pDisplay || oX.IsLost())
        return false;
    // Earlier round trips may have left events in Xlib's own queue, where poll on the socket would
    // not see them. When some are waiting, the pipe is left unread and a wake-up there ends the
    // next poll.
    if (!XPending(pDisplay)) {
        pollfd a[2] = {{ConnectionNumber(pDisplay), POLLIN, 0}, {m_aWakePipe[0], POLLIN, 0}};
        if (::poll(a, 2, iTimeoutMs) < 0 && errno != EINTR)
            return false;
        if (a[1].revents & POLLIN) {
            char c[64];
            // Several wake-ups merge into one. A byte left behind would end the next poll at once.
            while (::read(m_aWakePipe[0], c, sizeof(c)) > 0) {
            }
        }
    }
    // XPending reads what arrived; a broken connection is marked lost on the way.
    while (!oX.IsLost() && XPending(pDisplay)) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        Handle(&e, vChanges);
    }
    // True also after a timeout or wake-up that brought no changes.
    return !oX.IsLost();
#else
    (void)iTimeoutMs;
    (void)vChanges;
    return false;
#endif
}
