#include "platform/DisplayInfo.h"

#include <cstdlib>
#include <mutex>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {
// Serialises the queries: Xlib's error handler, which each query swaps, is process-wide.
std::mutex g_uDisplayLock;

// Xlib's default error handler ends the process; a query that the server refuses must only
// fail.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

class DisplayConnection {
public:
    DisplayConnection() {
        const char* sDisplay = std::getenv("DISPLAY");
        if (!sDisplay || !*sDisplay)
            return;
        m_pOldHandler = XSetErrorHandler(IgnoreXError);
        m_pDisplay = XOpenDisplay(nullptr);
    }
    ~DisplayConnection() {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
        XSetErrorHandler(m_pOldHandler);
    }
    Display* Get() const { return m_pDisplay; }

private:
    Display* m_pDisplay = nullptr;
    int (*m_pOldHandler)(Display*, XErrorEvent*) = nullptr;
};

bool PrimaryFromRandR(Display* pDisplay, int& iWidth, int& iHeight) {
    int iEventBase = 0, iErrorBase = 0;
    if (!XRRQueryExtension(pDisplay, &iEventBase, &iErrorBase))
        return false;
    Window uRoot = DefaultRootWindow(pDisplay);
    XRRScreenResources* pResources = XRRGetScreenResourcesCurrent(pDisplay, uRoot);
    if (!pResources)
        return false;
    bool bFound = false;
    RROutput uPrimary = XRRGetOutputPrimary(pDisplay, uRoot);
    // The primary output, or the first active CRTC when none is marked primary.
    for (int pass = 0; pass < 2 && !bFound; ++pass) {
        for (int i = 0; i < pResources->noutput && !bFound; ++i) {
            RROutput uOutput = pResources->outputs[i];
            if (pass == 0 && uOutput != uPrimary)
                continue;
            XRROutputInfo* pOutput = XRRGetOutputInfo(pDisplay, pResources, uOutput);
            if (!pOutput)
                continue;
            if (pOutput->crtc) {
                XRRCrtcInfo* pCrtc = XRRGetCrtcInfo(pDisplay, pResources, pOutput->crtc);
                if (pCrtc) {
                    if (pCrtc->width > 0 && pCrtc->height > 0) {
                        iWidth = static_cast<int>(pCrtc->width);
                        iHeight = static_cast<int>(pCrtc->height);
                        bFound = true;
                    }
                    XRRFreeCrtcInfo(pCrtc);
                }
            }
            XRRFreeOutputInfo(pOutput);
        }
    }
    XRRFreeScreenResources(pResources);
    return bFound;
}

void RootSize(Display* pDisplay, int& iWidth, int& iHeight) {
    int iScreen = DefaultScreen(pDisplay);
    iWidth = DisplayWidth(pDisplay, iScreen);
    iHeight = DisplayHeight(pDisplay, iScreen);
}

// Runs fQuery on a fresh connection under the lock; false when no display answers.
template <typename Query>
bool WithDisplay(Query fQuery) {
    std::lock_guard<std::mutex> lock(g_uDisplayLock);
    DisplayConnection uConnection;
    Display* pDisplay = uConnection.Get();
    return pDisplay && fQuery(pDisplay);
}
}  // namespace
#endif

bool DisplayInfo::GetPrimaryMonitorSize(int& iWidth, int& iHeight) {
#if defined(QL_HAVE_XRANDR)
    return WithDisplay([&](Display* pDisplay) {
        if (!PrimaryFromRandR(pDisplay, iWidth, iHeight))
            RootSize(pDisplay, iWidth, iHeight);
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
        Atom uType = None;
        int iFormat = 0;
        unsigned long iItems = 0, iAfter = 0;
        unsigned char* pData = nullptr;
        bool bFound = false;
        if (XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), uWorkArea, 0, 4, False,
                               XA_CARDINAL, &uType, &iFormat, &iItems, &iAfter, &pData) == Success &&
            pData && iFormat == 32 && iItems >= 4) {
            // Format-32 properties come back as longs.
            iHeight = static_cast<int>(reinterpret_cast<long*>(pData)[3]);
            bFound = true;
        }
        if (pData)
            XFree(pData);
        return bFound;
    });
#else
    (void)iHeight;
    return false;
#endif
}

bool DisplayInfo::GetMonitors(std::vector<Monitor>& vMonitors) {
    vMonitors.clear();
#if defined(QL_HAVE_XRANDR)
    return WithDisplay([&](Display* pDisplay) {
        int iEventBase = 0, iErrorBase = 0;
        if (!XRRQueryExtension(pDisplay, &iEventBase, &iErrorBase))
            return false;
        Window uRoot = DefaultRootWindow(pDisplay);
        XRRScreenResources* pResources = XRRGetScreenResourcesCurrent(pDisplay, uRoot);
        if (!pResources)
            return false;
        RROutput uPrimary = XRRGetOutputPrimary(pDisplay, uRoot);
        for (int i = 0; i < pResources->noutput; ++i) {
            XRROutputInfo* pOutput = XRRGetOutputInfo(pDisplay, pResources, pResources->outputs[i]);
            if (!pOutput)
                continue;
            if (pOutput->crtc) {
                if (XRRCrtcInfo* pCrtc = XRRGetCrtcInfo(pDisplay, pResources, pOutput->crtc)) {
                    if (pCrtc->width > 0 && pCrtc->height > 0) {
                        Monitor u;
                        u.m_bPrimary = pResources->outputs[i] == uPrimary;
                        u.m_iLeft = pCrtc->x;
                        u.m_iTop = pCrtc->y;
                        u.m_iWidth = static_cast<int>(pCrtc->width);
                        u.m_iHeight = static_cast<int>(pCrtc->height);
                        u.m_iHandle = static_cast<intptr_t>(pOutput->crtc);
                        if (u.m_bPrimary)
                            vMonitors.insert(vMonitors.begin(), u);
                        else
                            vMonitors.push_back(u);
                    }
                    XRRFreeCrtcInfo(pCrtc);
                }
            }
            XRRFreeOutputInfo(pOutput);
        }
        XRRFreeScreenResources(pResources);
        return !vMonitors.empty();
    });
#else
    return false;
#endif
}
