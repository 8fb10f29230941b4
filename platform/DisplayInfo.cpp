#include "platform/DisplayInfo.h"

#include <algorithm>
#include <cstdlib>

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

// Cuts each monitor's work area by the struts of the windows that reserve screen edges
// (panels, docks): a strut is a band along an edge of the whole screen, and only monitors
// that the band meets lose it. Without any strut, a window manager's _NET_WORKAREA (one
// rectangle for the whole screen) is applied instead.
void ApplyStruts(Display* pDisplay, std::vector<DisplayInfo::Monitor>& vMonitors) {
    Window uRoot = DefaultRootWindow(pDisplay);
    // Asked of the server: Xlib's copy of the screen size is the one of the connection's
    // start, and a connection kept open outlives a change of resolution.
    Window uGeometryRoot = 0;
    int iX = 0, iY = 0;
    unsigned int uWidth = 0, uHeight = 0, uBorder = 0, uDepth = 0;
    if (!XGetGeometry(pDisplay, uRoot, &uGeometryRoot, &iX, &iY, &uWidth, &uHeight, &uBorder, &uDepth))
        return;
    const long iRootWidth = long(uWidth), iRootHeight = long(uHeight);
    std::vector<Box> vWork;
    for (const DisplayInfo::Monitor& m : vMonitors)
        vWork.push_back({m.m_iLeft, m.m_iTop, long(m.m_iLeft) + m.m_iWidth, long(m.m_iTop) + m.m_iHeight});
    bool bAnyStrut = false;
    const Atom uPartial = XInternAtom(pDisplay, "_NET_WM_STRUT_PARTIAL", False);
    const Atom uStrut = XInternAtom(pDisplay, "_NET_WM_STRUT", False);
    Window uRootReturn = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int iChildren = 0;
    if (XQueryTree(pDisplay, uRoot, &uRootReturn, &uParent, &pChildren, &iChildren) && pChildren) {
        for (unsigned int i = 0; i < iChildren; ++i) {
            XWindowAttributes uAttributes;
            // A window that went away since the list was made fails here and is skipped.
            if (!XGetWindowAttributes(pDisplay, pChildren[i], &uAttributes) || uAttributes.map_state != IsViewable)
                continue;
            std::vector<long> v = CardinalProperty(pDisplay, pChildren[i], uPartial, 12);
            if (v.size() < 12) {
                std::vector<long> vPlain = CardinalProperty(pDisplay, pChildren[i], uStrut, 4);
                if (vPlain.size() < 4)
                    continue;
                // The plain form reserves the whole length of each edge.
                v = {vPlain[0], vPlain[1], vPlain[2], vPlain[3], 0, iRootHeight - 1, 0, iRootHeight - 1,
                     0, iRootWidth - 1, 0, iRootWidth - 1};
            }
            const Box aBands[4] = {{0, v[4], v[0], v[5] + 1},
                                   {iRootWidth - v[1], v[6], iRootWidth, v[7] + 1},
                                   {v[8], 0, v[9] + 1, v[2]},
                                   {v[10], iRootHeight - v[3], v[11] + 1, iRootHeight}};
            for (int iSide = 0; iSide < 4; ++iSide) {
                const Box& b = aBands[iSide];
                if (b.right <= b.left || b.bottom <= b.top)
                    continue;
                bAnyStrut = true;
                for (size_t m = 0; m < vWork.size(); ++m) {
                    const Box uMonitor{vMonitors[m].m_iLeft, vMonitors[m].m_iTop,
                                       long(vMonitors[m].m_iLeft) + vMonitors[m].m_iWidth,
                                       long(vMonitors[m].m_iTop) + vMonitors[m].m_iHeight};
                    if (!Meets(b, uMonitor))
                        continue;
                    Box& w = vWork[m];
                    if (iSide == 0)
                        w.left = std::max(w.left, b.right);
                    else if (iSide == 1)
                        w.right = std::min(w.right, b.left);
                    else if (iSide == 2)
                        w.top = std::max(w.top, b.bottom);
                    else
                        w.bottom = std::min(w.bottom, b.top);
                }
            }
        }
    }
    if (pChildren)
        XFree(pChildren);
    if (!bAnyStrut) {
        const Atom uWorkArea = XInternAtom(pDisplay, "_NET_WORKAREA", True);
        const std::vector<long> v = uWorkArea != None ? CardinalProperty(pDisplay, uRoot, uWorkArea, 4) : std::vector<long>();
        if (v.size() >= 4)
            for (Box& w : vWork)
                w = {std::max(w.left, v[0]), std::max(w.top, v[1]), std::min(w.right, v[0] + v[2]),
                     std::min(w.bottom, v[1] + v[3])};
    }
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
    ApplyStruts(pDisplay, vMonitors);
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
    const bool bRead = WithDisplay([&](Display* pDisplay) { return MonitorsOf(pDisplay, vMonitors); });
    if (!bRead)
        vMonitors.clear();
    return bRead;
#else
    return false;
#endif
}

bool DisplayInfo::Open(const char* sDisplay, std::string& sError) {
    return m_oX.Open(sDisplay, sError);
}

bool DisplayInfo::ReadMonitors(std::vector<Monitor>& vMonitors) {
    vMonitors.clear();
#if defined(QL_HAVE_XRANDR)
    if (!m_oX.IsOpen() || m_oX.IsLost())
        return false;
    if (MonitorsOf(m_oX.Get(), vMonitors) && !m_oX.IsLost())
        return true;
    vMonitors.clear();
    if (m_oX.IsLost())
        m_oX.Close();
    return false;
#else
    return false;
#endif
}
