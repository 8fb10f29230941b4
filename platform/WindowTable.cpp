#include "platform/WindowTable.h"
#include "platform/XWindowProperty.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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
    // What was reported before this List is read anew by it. Events not yet taken from the
    // connection are not waited for: they are noted with the List's own, which can only
    // report a change too many.
    for (int n = m_bWatching ? QLength(pDisplay) : 0; n > 0; --n) {
        XEvent e;
        XNextEvent(pDisplay, &e);
    }
    m_uNoted = Noted{};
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
    std::vector<uint64_t> vTops, vClients;
    if (!ReadRoot(vTops, vClients)) {
        sError = m_oX.IsLost() ? "the connection to the X display was lost" : "the root's windows cannot be listed";
        return false;
    }
    m_vListedTops = vTops;
    std::sort(m_vListedTops.begin(), m_vListedTops.end());
    m_vListedStacking = vClients;
    if (!vClients.empty()) {
        // The window manager's list names clients; their frames are found from each.
        for (uint64_t u : vClients) {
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
            NoteQueued();
        }
    } else {
        const Atom uWmState = XInternAtom(pDisplay, "WM_STATE", False);
        for (uint64_t uTop : vTops) {
            const Window uClient = ClientWindow(pDisplay, Window(uTop), uWmState, fWatch);
            fFeeds(uClient);
            vStack.emplace_back(Window(uTop), uClient);
            NoteQueued();
        }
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
        NoteQueued();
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

bool WindowTable::ReadRoot(std::vector<uint64_t>& vTops, std::vector<uint64_t>& vStacking) {
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    Window uRootOut = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(pDisplay, uRoot, &uRootOut, &uParent, &pChildren, &n))
        return false;
    vTops.assign(pChildren, pChildren + n);
    if (pChildren)
        XFree(pChildren);
    const std::vector<long> v = XWindowProperty::Longs(
        pDisplay, uRoot, XInternAtom(pDisplay, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 65536);
    vStacking.assign(v.begin(), v.end());
    return !m_oX.IsLost();
#else
    (void)vTops;
    (void)vStacking;
    return false;
#endif
}

void WindowTable::NoteQueued() {
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    for (int n = m_bWatching ? QLength(pDisplay) : 0; n > 0; --n) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        Note(&e);
    }
#endif
}

void WindowTable::Note(const void* pEvent) {
#if defined(QL_HAVE_XRANDR)
    const XEvent& e = *static_cast<const XEvent*>(pEvent);
    // The window the event was selected on: a watched window, for its own changes or for a
    // child's (a client created, moved or reparented inside its frame).
    const Window uEvent = e.xany.window;
    const auto fIn = [](const std::vector<uint64_t>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); };
    switch (e.type) {
    case PropertyNotify:
        if (fIn(m_vIdentityAtoms, e.xproperty.atom))
            m_uNoted.m_oIdentities.insert(uEvent);
        else if (fIn(m_vEntryAtoms, e.xproperty.atom))
            m_uNoted.m_oWindows.insert(uEvent);
        break;
    case CreateNotify:
    case ReparentNotify:
    case DestroyNotify:
    case UnmapNotify:
    case MapNotify:
    case ConfigureNotify:
    case GravityNotify:
    case CirculateNotify:
        m_uNoted.m_oWindows.insert(uEvent);
        break;
    default:
        break;
    }
#else
    (void)pEvent;
#endif
}

void WindowTable::Judge(Changes& u) {
    u.m_bAll |= m_uNoted.m_bAll;
    for (uint64_t uWindow : m_uNoted.m_oIdentities)
        u.m_bAll |= m_oFeeds.count(uWindow) != 0;
    if (!u.m_bAll) {
        for (uint64_t uWindow : m_uNoted.m_oWindows) {
            auto it = m_oFeeds.find(uWindow);
            if (it != m_oFeeds.end())
                u.m_vWindows.push_back(it->second);
        }
        std::sort(u.m_vWindows.begin(), u.m_vWindows.end());
        u.m_vWindows.erase(std::unique(u.m_vWindows.begin(), u.m_vWindows.end()), u.m_vWindows.end());
    }
    m_uNoted = Noted{};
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
        m_bWatching = true;
        u.m_bAll = true;
    }
    // The root is read after every change the server made before this call, and the events
    // of those changes are read on the way (they come before its replies); later ones wait
    // for the next call.
    std::vector<uint64_t> vTops, vStacking;
    const bool bRoot = ReadRoot(vTops, vStacking);
    if (m_oX.IsLost())
        return false;
    NoteQueued();
    std::sort(vTops.begin(), vTops.end());
    // A top-level window new since the last List, or a window manager's list that changed:
    // only a whole List tells. A window gone is its entry's change.
    if (!bRoot || vStacking != m_vListedStacking ||
        !std::includes(m_vListedTops.begin(), m_vListedTops.end(), vTops.begin(), vTops.end()))
        m_uNoted.m_bAll = true;
    else
        std::set_difference(m_vListedTops.begin(), m_vListedTops.end(), vTops.begin(), vTops.end(),
                            std::inserter(m_uNoted.m_oWindows, m_uNoted.m_oWindows.end()));
    Judge(u);
    return true;
#else
    return false;
#endif
}
