#include "platform/DisplayInfo.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

// A format-32 property of a window as longs (Xlib's form of them); empty when it is missing
// or of another type.
std::vector<long> CardinalProperty(Display* pDisplay, Window uWindow, Atom uProperty, long iMaxItems) {
    std::vector<long> v;
    Atom uType = None;
    int iFormat = 0;
    unsigned long iItems = 0, iAfter = 0;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(pDisplay, uWindow, uProperty, 0, iMaxItems, False, XA_CARDINAL, &uType, &iFormat, &iItems,
                           &iAfter, &pData) == Success &&
        pData && iFormat == 32)
        v.assign(reinterpret_cast<long*>(pData), reinterpret_cast<long*>(pData) + iItems);
    if (pData)
        XFree(pData);
    return v;
}

// Monitors of RandR 1.5, which include those drawn with xrandr --setmonitor.
bool MonitorsFromRandR15(Display* pDisplay, std::vector<DisplayInfo::Monitor>& vMonitors) {
    int iMajor = 0, iMinor = 0;
    if (!XRRQueryVersion(pDisplay, &iMajor, &iMinor) || iMajor < 1 || (iMajor == 1 && iMinor < 5))
        return false;
    int iCount = 0;
    XRRMonitorInfo* pMonitors = XRRGetMonitors(pDisplay, DefaultRootWindow(pDisplay), True, &iCount);
    if (!pMonitors)
        return false;
    for (int i = 0; i < iCount; ++i) {
        const XRRMonitorInfo& m = pMonitors[i];
        if (m.width <= 0 || m.height <= 0)
            continue;
        DisplayInfo::Monitor u;
        u.m_bPrimary = m.primary != 0;
        u.m_iLeft = m.x;
        u.m_iTop = m.y;
        u.m_iWidth = m.width;
        u.m_iHeight = m.height;
        u.m_iHandle = static_cast<intptr_t>(m.name);
        if (char* sName = XGetAtomName(pDisplay, m.name)) {
            u.m_sName = sName;
            XFree(sName);
        }
        vMonitors.push_back(u);
    }
    XRRFreeMonitors(pMonitors);
    return true;
}

// The CRTCs driving outputs, for servers before RandR 1.5.
void MonitorsFromCrtcs(Display* pDisplay, std::vector<DisplayInfo::Monitor>& vMonitors) {
    Window uRoot = DefaultRootWindow(pDisplay);
    XRRScreenResources* pResources = XRRGetScreenResourcesCurrent(pDisplay, uRoot);
    if (!pResources)
        return;
    RROutput uPrimary = XRRGetOutputPrimary(pDisplay, uRoot);
    for (int i = 0; i < pResources->noutput; ++i) {
        XRROutputInfo* pOutput = XRRGetOutputInfo(pDisplay, pResources, pResources->outputs[i]);
        if (!pOutput)
            continue;
        if (pOutput->crtc) {
            if (XRRCrtcInfo* pCrtc = XRRGetCrtcInfo(pDisplay, pResources, pOutput->crtc)) {
                if (pCrtc->width > 0 && pCrtc->height > 0) {
                    DisplayInfo::Monitor u;
                    u.m_bPrimary = pResources->outputs[i] == uPrimary;
                    u.m_iLeft = pCrtc->x;
                    u.m_iTop = pCrtc->y;
                    u.m_iWidth = static_cast<int>(pCrtc->width);
                    u.m_iHeight = static_cast<int>(pCrtc->height);
                    u.m_iHandle = static_cast<intptr_t>(pOutput->crtc);
                    u.m_sName.assign(pOutput->name, size_t(std::max(0, pOutput->nameLen)));
                    vMonitors.push_back(u);
                }
                XRRFreeCrtcInfo(pCrtc);
            }
        }
        XRRFreeOutputInfo(pOutput);
    }
    XRRFreeScreenResources(pResources);
}

struct Box {
    long left, top, right, bottom;  // right and bottom exclusive
};
bool Meets(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool MonitorsOf(Display* pDisplay, std::vector<DisplayInfo::Monitor>& vMonitors) {
    int iEventBase = 0, iErrorBase = 0;
    if (!XRRQueryExtension(pDisplay, &iEventBase, &iErrorBase))
        return false;
    if (!MonitorsFromRandR15(pDisplay, vMonitors))
        MonitorsFromCrtcs(pDisplay, vMonitors);
    if (vMonitors.empty())
        return false;
    // The primary first; with none marked, the monitor at the origin, as the desktop's first.
    auto it = std::find_if(vMonitors.begin(), vMonitors.end(), [](const auto& m) { return m.m_bPrimary; });
    if (it == vMonitors.end())
        it = std::find_if(vMonitors.begin(), vMonitors.end(),
                          [](const auto& m) { return m.m_iLeft == 0 && m.m_iTop == 0; });
    if (it != vMonitors.end())
        std::rotate(vMonitors.begin(), it, it + 1);
    // Callers expect one primary, as every desktop has one.
    vMonitors[0].m_bPrimary = true;
    for (DisplayInfo::Monitor& m : vMonitors) {
        m.m_iWorkLeft = m.m_iLeft;
        m.m_iWorkTop = m.m_iTop;
        m.m_iWorkWidth = m.m_iWidth;
        m.m_iWorkHeight = m.m_iHeight;
    }
    return true;
}

void RootSize(Display* pDisplay, int& iWidth, int& iHeight) {
    int iScreen = DefaultScreen(pDisplay);
    iWidth = DisplayWidth(pDisplay, iScreen);
    iHeight = DisplayHeight(pDisplay, iScreen);
}

// Runs fQuery on a fresh connection; false when no display answers. The connection is made
// per query: these are rare, and callers on any thread may ask.
template <typename Query>
bool WithDisplay(Query fQuery) {
    XConnection oX;
    std::string sError;
    if (!oX.Open(nullptr, sError))
        return false;
    return fQuery(oX.Get()) && !oX.IsLost();
}
}  // namespace
#endif

bool DisplayInfo::GetPrimaryMonitorSize(int& iWidth, int& iHeight) {
#if defined(QL_HAVE_XRANDR)
    return WithDisplay([&](Display* pDisplay) {
        std::vector<Monitor> vMonitors;
        if (MonitorsOf(pDisplay, vMonitors)) {
            iWidth = vMonitors[0].m_iWidth;
            iHeight = vMonitors[0].m_iHeight;
        } else {
            RootSize(pDisplay, iWidth, iHeight);
        }
        return true;
    });
#else
    (void)iWidth;
    (void)iHeight;
    return false;
#endif
}

bool DisplayInfo::GetVirtualScreenSize(int& iWidth, int& iHeight) {
#if defined(QL_HAVE_XRANDR)
    // X puts every monitor inside the root window: its size is the virtual screen.
    return WithDisplay([&](Display* pDisplay) {
        RootSize(pDisplay, iWidth, iHeight);
        return true;
    });
#else
    (void)iWidth;
    (void)iHeight;
    return false;
#endif
}

bool DisplayInfo::GetWorkAreaHeight(int& iHeight) {
#if defined(QL_HAVE_XRANDR)
    return WithDisplay([&](Display* pDisplay) {
        Atom uWorkArea = XInternAtom(pDisplay, "_NET_WORKAREA", True);
        if (uWorkArea == None)
            return false;
        const std::vector<long> v = CardinalProperty(pDisplay, DefaultRootWindow(pDisplay), uWorkArea, 4);
        if (v.size() < 4)
            return false;
        iHeight = static_cast<int>(v[3]);
        return true;
    });
#else
    (void)iHeight;
    return false;
#endif
}

bool DisplayInfo::GetMonitors(std::vector<Monitor>& vMonitors) {
    vMonitors.clear();
#if defined(QL_HAVE_XRANDR)
    const bool bRead = WithDisplay([&](Display* pDisplay) {
        if (!MonitorsOf(pDisplay, vMonitors))
            return false;
        ApplyReserved(ReadReserved(pDisplay, false), vMonitors);
        return true;
    });
    if (!bRead)
        vMonitors.clear();
    return bRead;
#else
    return false;
#endif
}

// Cuts each monitor's work area by the struts of the windows that reserve screen edges
// (panels, docks): a strut is a strip along an edge of the whole screen, and only monitors
// that the strip meets lose it. Without any strut, a window manager's _NET_WORKAREA (one
// rectangle for the whole screen) is applied instead.
DisplayInfo::Reserved DisplayInfo::ReadReserved(_XDisplay* pDisplay, bool bWatch) {
    Reserved uReserved;
#if defined(QL_HAVE_XRANDR)
    Window uRoot = DefaultRootWindow(pDisplay);
    // Asked of the server: Xlib's copy of the screen size is the one of the connection's
    // start, and a connection kept open outlives a change of resolution.
    Window uGeometryRoot = 0;
    int iX = 0, iY = 0;
    unsigned int uWidth = 0, uHeight = 0, uBorder = 0, uDepth = 0;
    if (!XGetGeometry(pDisplay, uRoot, &uGeometryRoot, &iX, &iY, &uWidth, &uHeight, &uBorder, &uDepth))
        return uReserved;
    const long iRootWidth = long(uWidth), iRootHeight = long(uHeight);
    const Atom uPartial = XInternAtom(pDisplay, "_NET_WM_STRUT_PARTIAL", False);
    const Atom uStrut = XInternAtom(pDisplay, "_NET_WM_STRUT", False);
    Window uRootReturn = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int iChildren = 0;
    if (XQueryTree(pDisplay, uRoot, &uRootReturn, &uParent, &pChildren, &iChildren) && pChildren) {
        for (unsigned int i = 0; i < iChildren; ++i) {
            XWindowAttributes uAttributes;
            // A window that went away since the list was made fails here and is skipped; a
            // hidden one is read again when it is shown.
            if (!XGetWindowAttributes(pDisplay, pChildren[i], &uAttributes) || uAttributes.map_state != IsViewable)
                continue;
            if (bWatch)
                XSelectInput(pDisplay, pChildren[i], PropertyChangeMask);
            std::vector<long> v = CardinalProperty(pDisplay, pChildren[i], uPartial, 12);
            if (v.size() < 12) {
                std::vector<long> vPlain = CardinalProperty(pDisplay, pChildren[i], uStrut, 4);
                if (vPlain.size() < 4)
                    continue;
                // The plain form reserves the whole length of each edge.
                v = {vPlain[0], vPlain[1], vPlain[2], vPlain[3], 0, iRootHeight - 1, 0, iRootHeight - 1,
                     0, iRootWidth - 1, 0, iRootWidth - 1};
            }
            const Strip aStrips[4] = {{Edge::Left, 0, v[4], v[0], v[5] + 1},
                                      {Edge::Right, iRootWidth - v[1], v[6], iRootWidth, v[7] + 1},
                                      {Edge::Top, v[8], 0, v[9] + 1, v[2]},
                                      {Edge::Bottom, v[10], iRootHeight - v[3], v[11] + 1, iRootHeight}};
            for (const Strip& b : aStrips)
                if (b.m_iRight > b.m_iLeft && b.m_iBottom > b.m_iTop)
                    uReserved.m_vStrips.push_back(b);
        }
    }
    if (pChildren)
        XFree(pChildren);
    if (uReserved.m_vStrips.empty()) {
        const Atom uWorkArea = XInternAtom(pDisplay, "_NET_WORKAREA", True);
        if (uWorkArea != None)
            uReserved.m_vWorkArea = CardinalProperty(pDisplay, uRoot, uWorkArea, 4);
    }
#else
    (void)pDisplay;
    (void)bWatch;
#endif
    return uReserved;
}

void DisplayInfo::ApplyReserved(const Reserved& uReserved, std::vector<Monitor>& vMonitors) {
#if defined(QL_HAVE_XRANDR)
    std::vector<Box> vWork;
    for (const Monitor& m : vMonitors)
        vWork.push_back({m.m_iLeft, m.m_iTop, long(m.m_iLeft) + m.m_iWidth, long(m.m_iTop) + m.m_iHeight});
    for (const Strip& b : uReserved.m_vStrips) {
        const Box uStrip{b.m_iLeft, b.m_iTop, b.m_iRight, b.m_iBottom};
        for (size_t m = 0; m < vWork.size(); ++m) {
            const Box uMonitor{vMonitors[m].m_iLeft, vMonitors[m].m_iTop,
                               long(vMonitors[m].m_iLeft) + vMonitors[m].m_iWidth,
                               long(vMonitors[m].m_iTop) + vMonitors[m].m_iHeight};
            if (!Meets(uStrip, uMonitor))
                continue;
            Box& w = vWork[m];
            switch (b.m_eEdge) {
            case Edge::Left:
                w.left = std::max(w.left, b.m_iRight);
                break;
            case Edge::Right:
                w.right = std::min(w.right, b.m_iLeft);
                break;
            case Edge::Top:
                w.top = std::max(w.top, b.m_iBottom);
                break;
            case Edge::Bottom:
                w.bottom = std::min(w.bottom, b.m_iTop);
                break;
            }
        }
    }
    const std::vector<long>& v = uReserved.m_vWorkArea;
    if (v.size() >= 4)
        for (Box& w : vWork)
            w = {std::max(w.left, v[0]), std::max(w.top, v[1]), std::min(w.right, v[0] + v[2]),
                 std::min(w.bottom, v[1] + v[3])};
    for (size_t m = 0; m < vWork.size(); ++m) {
        const Box& w = vWork[m];
        // Struts that leave nothing would make an empty work area: the monitor stays whole.
        if (w.right <= w.left || w.bottom <= w.top)
            continue;
        vMonitors[m].m_iWorkLeft = int(w.left);
        vMonitors[m].m_iWorkTop = int(w.top);
        vMonitors[m].m_iWorkWidth = int(w.right - w.left);
        vMonitors[m].m_iWorkHeight = int(w.bottom - w.top);
    }
#else
    (void)uReserved;
    (void)vMonitors;
#endif
}

bool DisplayInfo::Open(const char* sDisplay, std::string& sError) {
    Close();
    return m_oX.Open(sDisplay, sError);
}

void DisplayInfo::Close() {
    m_oX.Close();
    m_bWatching = false;
    m_oReserved.reset();
}

bool DisplayInfo::ReservedMayHaveChanged() {
    bool bChanged = false;
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = m_oX.Get();
    const Window uRoot = DefaultRootWindow(pDisplay);
    const Atom aWatched[] = {XInternAtom(pDisplay, "_NET_WM_STRUT_PARTIAL", False),
                             XInternAtom(pDisplay, "_NET_WM_STRUT", False),
                             XInternAtom(pDisplay, "_NET_WORKAREA", False)};
    while (!m_oX.IsLost() && XPending(pDisplay)) {
        XEvent e;
        XNextEvent(pDisplay, &e);
        if (e.type == m_iRandREvent + RRScreenChangeNotify) {
            // Keeps Xlib's copy of the screen size in step.
            XRRUpdateConfiguration(&e);
            bChanged = true;
        } else if (e.type == PropertyNotify) {
            bChanged |= std::find(std::begin(aWatched), std::end(aWatched), e.xproperty.atom) != std::end(aWatched);
        } else if (e.type == ConfigureNotify) {
            // A window moved keeps its struts, which are the screen's; the root resized
            // moves the right and bottom edges.
            bChanged |= e.xconfigure.window == uRoot;
        } else {
            // Shown, hidden, gone or reparented; a window only made is not shown yet, and a
            // restack leaves every strut where it was.
            bChanged |= e.type == MapNotify || e.type == UnmapNotify || e.type == DestroyNotify ||
                        e.type == ReparentNotify;
        }
    }
#endif
    return bChanged;
}

bool DisplayInfo::ReadMonitors(std::vector<Monitor>& vMonitors) {
    vMonitors.clear();
#if defined(QL_HAVE_XRANDR)
    if (!m_oX.IsOpen() || m_oX.IsLost())
        return false;
    Display* pDisplay = m_oX.Get();
    if (!m_bWatching) {
        int iErrorBase = 0;
        if (XRRQueryExtension(pDisplay, &m_iRandREvent, &iErrorBase))
            XRRSelectInput(pDisplay, DefaultRootWindow(pDisplay), RRScreenChangeNotifyMask);
        XSelectInput(pDisplay, DefaultRootWindow(pDisplay),
                     StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
        m_bWatching = true;
        m_oReserved.reset();
    }
    // The monitors' read waits for the server's answers, and with them come the events of
    // every change the server made before.
    if (MonitorsOf(pDisplay, vMonitors) && !m_oX.IsLost()) {
        if (ReservedMayHaveChanged() || !m_oReserved)
            m_oReserved = ReadReserved(pDisplay, true);
        ApplyReserved(*m_oReserved, vMonitors);
        if (!m_oX.IsLost())
            return true;
    }
    vMonitors.clear();
    if (m_oX.IsLost())
        Close();
    return false;
#else
    return false;
#endif
}
