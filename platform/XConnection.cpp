#include "platform/XConnection.h"

#include <cstdlib>
#include <mutex>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#endif

#if defined(QL_HAVE_XRANDR)
namespace {

struct Watched {
    Display* pDisplay = nullptr;
    int iErrors = 0;
    bool bLost = false;
};

// Few readers exist at once; a small table keeps the handlers free of allocation.
constexpr int MAX_WATCHED = 64;

// Guards g_aWatched. A leaf: no X call is made while it is held, so a handler that runs
// inside a request of another thread's connection never waits for this one.
std::mutex g_uWatchLock;
Watched g_aWatched[MAX_WATCHED];
XErrorHandler g_pOtherErrorHandler = nullptr;
XIOErrorHandler g_pOtherIOErrorHandler = nullptr;

Watched* Find(Display* pDisplay) {
    for (Watched& w : g_aWatched)
        if (w.pDisplay == pDisplay)
            return &w;
    return nullptr;
}

int OnError(Display* pDisplay, XErrorEvent*) {
    std::lock_guard<std::mutex> g(g_uWatchLock);
    if (Watched* w = Find(pDisplay))
        ++w->iErrors;
    // An error on a connection this layer does not own is not ours to judge, but no X error
    // may end the process either: it is dropped, as every caller here checks its results.
    return 0;
}

void OnConnectionLost(Display* pDisplay, void*) {
    std::lock_guard<std::mutex> g(g_uWatchLock);
    if (Watched* w = Find(pDisplay))
        w->bLost = true;
}

// Returning lets Xlib call the connection's exit handler, which for a watched connection
// only marks it lost.
int OnIOError(Display* pDisplay) {
    bool bOurs = false;
    {
        std::lock_guard<std::mutex> g(g_uWatchLock);
        bOurs = Find(pDisplay) != nullptr;
    }
    if (!bOurs && g_pOtherIOErrorHandler)
        return g_pOtherIOErrorHandler(pDisplay);
    return 0;
}

}  // namespace
#endif

void XConnection::InstallHandlers() {
#if defined(QL_HAVE_XRANDR)
    static std::once_flag uOnce;
    std::call_once(uOnce, [] {
        g_pOtherErrorHandler = XSetErrorHandler(OnError);
        g_pOtherIOErrorHandler = XSetIOErrorHandler(OnIOError);
        (void)g_pOtherErrorHandler;
    });
#endif
}

XConnection::~XConnection() {
    Close();
}

bool XConnection::Open(const char* sName, std::string& sError) {
    Close();
#if defined(QL_HAVE_XRANDR)
    const char* sDisplay = sName ? sName : std::getenv("DISPLAY");
    if (!sDisplay || !*sDisplay) {
        sError = "no X display (DISPLAY is not set)";
        return false;
    }
    InstallHandlers();
    Display* pDisplay = XOpenDisplay(sDisplay);
    if (!pDisplay) {
        sError = std::string("the X display ") + sDisplay + " cannot be opened";
        return false;
    }
    {
        std::lock_guard<std::mutex> g(g_uWatchLock);
        Watched* w = Find(nullptr);
        if (!w) {
            XCloseDisplay(pDisplay);
            sError = "too many X connections are open in this process";
            return false;
        }
        *w = Watched{pDisplay, 0, false};
    }
    XSetIOErrorExitHandler(pDisplay, OnConnectionLost, nullptr);
    m_pDisplay = pDisplay;
    m_sName = sDisplay;
    return true;
#else
    (void)sName;
    sError = "built without X11";
    return false;
#endif
}

void XConnection::Close() {
#if defined(QL_HAVE_XRANDR)
    if (!m_pDisplay)
        return;
    Display* pDisplay = m_pDisplay;
    // A lost connection is still closed: Xlib frees its memory without talking to the server.
    XCloseDisplay(pDisplay);
    {
        std::lock_guard<std::mutex> g(g_uWatchLock);
        if (Watched* w = Find(pDisplay))
            *w = Watched{};
    }
#endif
    m_pDisplay = nullptr;
    m_sName.clear();
}

bool XConnection::IsLost() const {
#if defined(QL_HAVE_XRANDR)
    std::lock_guard<std::mutex> g(g_uWatchLock);
    const Watched* w = Find(m_pDisplay);
    return m_pDisplay && w && w->bLost;
#else
    return false;
#endif
}

int XConnection::Errors() const {
#if defined(QL_HAVE_XRANDR)
    std::lock_guard<std::mutex> g(g_uWatchLock);
    const Watched* w = m_pDisplay ? Find(m_pDisplay) : nullptr;
    return w ? w->iErrors : 0;
#else
    return 0;
#endif
}

void XConnection::ResetErrors() {
#if defined(QL_HAVE_XRANDR)
    std::lock_guard<std::mutex> g(g_uWatchLock);
    if (Watched* w = m_pDisplay ? Find(m_pDisplay) : nullptr)
        w->iErrors = 0;
#endif
}

bool XConnection::Sync() {
#if defined(QL_HAVE_XRANDR)
    if (!m_pDisplay || IsLost())
        return false;
    XSync(m_pDisplay, False);
    return Errors() == 0 && !IsLost();
#else
    return false;
#endif
}
