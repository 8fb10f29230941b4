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

// The window inside a top-level that a client owns: the top-level itself when it carries
// WM_STATE or when no descendant does (no window manager), else the first descendant that
// does, breadth first, a few levels down (frames nest the client one or two deep).
Window ClientWindow(Display* pDisplay, Window uTop, Atom uWmState) {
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
        for (unsigned int i = 0; i < n; ++i)
            vStack.emplace_back(pChildren[i], ClientWindow(pDisplay, pChildren[i], uWmState));
        if (pChildren)
            XFree(pChildren);
    }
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
