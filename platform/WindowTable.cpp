#include "platform/WindowTable.h"
#include "platform/XWindowProperty.h"

#include <algorithm>
#include <cstring>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

// What a watched window is selected for: its own changes (moved, resized, shown, hidden,
// reparented, destroyed), those of its children (a client found among them may change) and
// its properties.
constexpr long WATCH_MASK = StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask;
// The root's: top-level windows coming, going and changing, and the stacking list.
constexpr long ROOT_WATCH_MASK = SubstructureNotifyMask | PropertyChangeMask;

// The window inside a top-level that a client owns: the top-level itself when it carries
// WM_STATE or when no descendant does (no window manager), else the first descendant that
// does, breadth first, a few levels down (frames nest the client one or two deep). fWatch
// is handed every window before it is read.
template <typename Watch>
Window ClientWindow(Display* pDisplay, Window uTop, Atom uWmState, Watch fWatch) {
    fWatch(uTop);
    if (XWindowProperty::Exists(pDisplay, uTop, uWmState))
        return uTop;
    std::vector<Window> vLevel{uTop};
    for (int iDepth = 0; iDepth < 3 && !vLevel.empty(); ++iDepth) {
        std::vector<Window> vNext;
        for (Window u : vLevel) {
            Window uRoot = 0, uParent = 0;
            Window* pChildren = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(pDisplay, u, &uRoot, &uParent, &pChildren, &n) || !pChildren)
                continue;
            for (unsigned int i = 0; i < n; ++i) {
                fWatch(pChildren[i]);
                if (XWindowProperty::Exists(pDisplay, pChildren[i], uWmState)) {
                    const Window uFound = pChildren[i];
                    XFree(pChildren);
                    return uFound;
                }
                vNext.push_back(pChildren[i]);
            }
            XFree(pChildren);
        }
        vLevel.swap(vNext);
    }
    return uTop;
}

}  // namespace
#endif

bool WindowTable::Open(const char* sDisplay, std::string& sError) {
    return m_oX.Open(sDisplay, sError);
}

bool WindowTable::SetOwnClass(uint64_t uWindow, const std::string& sClass) {
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    if (!pDisplay || m_oX.IsLost())
        return false;
    m_oX.ResetErrors();
    XChangeProperty(pDisplay, Window(uWindow), XInternAtom(pDisplay, OWN_CLASS_PROPERTY, False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(sClass.data()), int(sClass.size()));
    return m_oX.Sync();
#else
    (void)uWindow;
    (void)sClass;
    return false;
#endif
}

bool WindowTable::ReadEntry(uint64_t uTopId, uint64_t uClientId, Entry& e) {
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    const Window uTop = Window(uTopId), uClient = Window(uClientId);
    const Window uRoot = DefaultRootWindow(pDisplay);
    XWindowAttributes aTop, aClient;
    if (!XGetWindowAttributes(pDisplay, uTop, &aTop) || aTop.c_class == InputOnly)
        return false;
    if (uClient == uTop)
        aClient = aTop;
    else if (!XGetWindowAttributes(pDisplay, uClient, &aClient))
        return false;
    int x = 0, y = 0, tx = 0, ty = 0;
    Window uChild = 0;
    if (!XTranslateCoordinates(pDisplay, uClient, uRoot, 0, 0, &x, &y, &uChild) ||
        !XTranslateCoordinates(pDisplay, uTop, uRoot, 0, 0, &tx, &ty, &uChild))
        return false;
    e.m_uWindow = uClient;
    e.m_rcClient = RECT{x, y, x + aClient.width, y + aClient.height};
    // A frame around the client: the frame window's own outline, or where a window manager
    // draws its decorations without one (or in a compositor), the extents it publishes.
    if (uTop != uClient) {
        e.m_rcWindow = RECT{tx - aTop.border_width, ty - aTop.border_width, tx + aTop.width + aTop.border_width,
                            ty + aTop.height + aTop.border_width};
    } else {
        e.m_rcWindow = e.m_rcClient;
        const std::vector<long> vExtents = XWindowProperty::Longs(
            pDisplay, uClient, XInternAtom(pDisplay, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
        if (vExtents.size() == 4)
            e.m_rcWindow = RECT{int32_t(x - vExtents[0]), int32_t(y - vExtents[2]),
                                int32_t(x + aClient.width + vExtents[1]), int32_t(y + aClient.height + vExtents[3])};
    }
    e.m_bVisible = aTop.map_state == IsViewable && aClient.map_state == IsViewable;
    bool bHidden = false;
    const Atom uHidden = XInternAtom(pDisplay, "_NET_WM_STATE_HIDDEN", False);
    for (long a : XWindowProperty::Longs(pDisplay, uClient, XInternAtom(pDisplay, "_NET_WM_STATE", False), XA_ATOM, 64))
        bHidden |= Atom(a) == uHidden;
    e.m_bMinimized = aTop.map_state == IsUnmapped || aClient.map_state == IsUnmapped || bHidden;
    const std::vector<long> vPid =
        XWindowProperty::Longs(pDisplay, uClient, XInternAtom(pDisplay, "_NET_WM_PID", False), XA_CARDINAL, 1);
    e.m_iPid = vPid.empty() ? 0 : int(vPid[0]);
    XClassHint uHint{nullptr, nullptr};
    if (XGetClassHint(pDisplay, uClient, &uHint)) {
        e.m_sInstance = uHint.res_name ? uHint.res_name : "";
        e.m_sClass = uHint.res_class ? uHint.res_class : "";
        if (uHint.res_name)
            XFree(uHint.res_name);
        if (uHint.res_class)
            XFree(uHint.res_class);
    }
    Window uFor = 0;
    if (XGetTransientForHint(pDisplay, uClient, &uFor))
        e.m_uTransientFor = uFor;
    const std::vector<long> vType =
        XWindowProperty::Longs(pDisplay, uClient, XInternAtom(pDisplay, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 1);
    if (!vType.empty() && vType[0] != None) {
        if (char* s = XGetAtomName(pDisplay, Atom(vType[0]))) {
            e.m_sType = s;
            XFree(s);
        }
    }
    e.m_sOwnClass = XWindowProperty::Text(pDisplay, uClient, XInternAtom(pDisplay, OWN_CLASS_PROPERTY, False));
    return true;
#else
    (void)uTopId;
    (void)uClientId;
    (void)e;
    return false;
#endif
}

bool WindowTable::List(std::vector<Entry>& vWindows, std::string& sError) {
    vWindows.clear();
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    if (!pDisplay) {
        sError = "the window list has no display open";
        return false;
    }
    if (m_oX.IsLost()) {
        sError = "the connection to the X display was lost";
        return false;
    }
    const Window uRoot = DefaultRootWindow(pDisplay);
    // What was reported before this List is read anew by it.
    while (m_bWatching && XPending(pDisplay)) {
        XEvent e;
        XNextEvent(pDisplay, &e);
    }
    m_oFeeds.clear();
    // The windows watched for the pair being found; they feed its client's entry.
    std::vector<Window> vWatched;
    const auto fWatch = [&](Window u) {
        if (!m_bWatching)
            return;
        XSelectInput(pDisplay, u, WATCH_MASK);
        vWatched.push_back(u);
    };
    const auto fFeeds = [&](Window uClient) {
        for (Window u : vWatched)
            m_oFeeds[u] = uClient;
        vWatched.clear();
    };
    // Pairs of (top-level, client), bottom first as X keeps them.
    std::vector<std::pair<Window, Window>> vStack;
    const std::vector<long> vClients = XWindowProperty::Longs(
        pDisplay, uRoot, XInternAtom(pDisplay, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 65536);
    if (!vClients.empty()) {
        // The window manager's list names clients; their frames are found from each.
        for (long u : vClients) {
            Window uTop = Window(u);
            // The frame is the client's ancestor that is a child of the root.
            for (int iDepth = 0; iDepth < 8; ++iDepth) {
                fWatch(uTop);
                Window uRootOut = 0, uParent = 0;
                Window* pChildren = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(pDisplay, uTop, &uRootOut, &uParent, &pChildren, &n))
                    break;
                if (pChildren)
                    XFree(pChildren);
                if (uParent == uRoot || uParent == 0)
                    break;
                uTop = uParent;
            }
            fFeeds(Window(u));
            vStack.emplace_back(uTop, Window(u));
        }
    } else {
        Window uRootOut = 0, uParent = 0;
        Window* pChildren = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(pDisplay, uRoot, &uRootOut, &uParent, &pChildren, &n)) {
            sError = m_oX.IsLost() ? "the connection to the X display was lost" : "the root's windows cannot be listed";
            return false;
        }
        const Atom uWmState = XInternAtom(pDisplay, "WM_STATE", False);
        for (unsigned int i = 0; i < n; ++i) {
            const Window uClient = ClientWindow(pDisplay, pChildren[i], uWmState, fWatch);
            fFeeds(uClient);
            vStack.emplace_back(pChildren[i], uClient);
        }
        if (pChildren)
            XFree(pChildren);
    }
    // A window that went away before it was watched refuses the watch: that error is taken
    // in here, not counted against the first entry read.
    if (m_bWatching)
        XSync(pDisplay, False);
    for (auto it = vStack.rbegin(); it != vStack.rend(); ++it) {
        // Each window is read on its own error count: one destroyed between the listing and
        // its reads fails them (BadWindow) and is left out.
        m_oX.ResetErrors();
        Entry e;
        if (ReadEntry(it->first, it->second, e) && m_oX.Errors() == 0)
            vWindows.push_back(std::move(e));
        if (m_oX.IsLost()) {
            vWindows.clear();
            sError = "the connection to the X display was lost";
            return false;
        }
    }
    return true;
#else
    sError = "built without X11";
    return false;
#endif
}

void WindowTable::Classify(const void* pEvent, Changes& u) const {
#if defined(QL_HAVE_XRANDR)
    const XEvent& e = *static_cast<const XEvent*>(pEvent);
    const Window uRoot = DefaultRootWindow(m_oX.Get());
    // The window the event was selected on.
    const Window uEvent = e.xany.window;
    const auto fFed = [&](Window uWindow) {
        auto it = m_oFeeds.find(uWindow);
        if (it != m_oFeeds.end())
            u.m_vWindows.push_back(it->second);
    };
    const auto fIn = [](const std::vector<uint64_t>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); };
    switch (e.type) {
    case PropertyNotify:
        if (uEvent == uRoot)
            u.m_bAll |= e.xproperty.atom == m_uStackingAtom;
        else if (m_oFeeds.count(uEvent) && fIn(m_vIdentityAtoms, e.xproperty.atom))
            u.m_bAll = true;
        else if (fIn(m_vEntryAtoms, e.xproperty.atom))
            fFed(uEvent);
        return;
    case CreateNotify:
    case ReparentNotify:
        // A window new at the top, or a client moved into a frame or out of one.
        if (uEvent == uRoot)
            u.m_bAll = true;
        else
            fFed(uEvent);
        return;
    case DestroyNotify:
    case UnmapNotify:
    case MapNotify:
    case ConfigureNotify:
    case GravityNotify:
    case CirculateNotify:
        // On the root, the event names the top-level that changed (every structure event
        // keeps it where XDestroyWindowEvent does): a window the last List did not read is
        // either left out of the list (the window manager's list does not name it) or new,
        // and then its CreateNotify or ReparentNotify came first.
        fFed(uEvent == uRoot ? e.xdestroywindow.window : uEvent);
        return;
    default:
        return;
    }
#else
    (void)pEvent;
    (void)u;
#endif
}

bool WindowTable::TakeChanges(Changes& u) {
    u = Changes{};
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    if (!pDisplay || m_oX.IsLost())
        return false;
    if (!m_bWatching) {
        const char* aIdentity[] = {"_NET_WM_PID", "WM_STATE"};
        const char* aEntry[] = {"_NET_FRAME_EXTENTS", "_NET_WM_STATE", "WM_CLASS", "WM_TRANSIENT_FOR",
                                "_NET_WM_WINDOW_TYPE", OWN_CLASS_PROPERTY};
        for (const char* s : aIdentity)
            m_vIdentityAtoms.push_back(XInternAtom(pDisplay, s, False));
        for (const char* s : aEntry)
            m_vEntryAtoms.push_back(XInternAtom(pDisplay, s, False));
        m_uStackingAtom = XInternAtom(pDisplay, "_NET_CLIENT_LIST_STACKING", False);
        XSelectInput(pDisplay, DefaultRootWindow(pDisplay), ROOT_WATCH_MASK);
        m_bWatching = true;
        u.m_bAll = true;
    }
    // The events of every change the server made before it answered are read on the way.
    XSync(pDisplay, False);
    while (!m_oX.IsLost() && XPending(pDisplay)) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        Classify(&e, u);
    }
    std::sort(u.m_vWindows.begin(), u.m_vWindows.end());
    u.m_vWindows.erase(std::unique(u.m_vWindows.begin(), u.m_vWindows.end()), u.m_vWindows.end());
    return !m_oX.IsLost();
#else
    return false;
#endif
}
