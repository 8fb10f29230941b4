#include "platform/ScreenDamage.h"

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE) && defined(QL_HAVE_XFIXES)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#define QL_SCREEN_DAMAGE 1
#endif

ScreenDamage::~ScreenDamage() {
    Close();
}

void ScreenDamage::Close() {
    // The server frees the damage object and the region with the connection.
    m_uDamage = 0;
    m_uRegion = 0;
    m_oDamage.Close();
}

bool ScreenDamage::Open(const char* sDisplay, std::string& sError) {
    Close();
    // Without Damage built in, the connection never opens.
    if (!m_oDamage.Open(sDisplay, sError))
        return false;
#if defined(QL_SCREEN_DAMAGE)
    XConnection& oX = m_oDamage.X();
    oX.ResetErrors();
    // NonEmpty: the server sends one event when the area stops being empty and otherwise
    // only gathers; the events are never read, Take asks for the area itself.
    m_uDamage = m_oDamage.Watch(DefaultRootWindow(oX.Get()), DamageConnection::Report::NonEmpty);
    m_uRegion = XFixesCreateRegion(oX.Get(), nullptr, 0);
    if (!oX.Sync()) {
        Close();
        sError = "the X server refused to watch the screen for damage";
        return false;
    }
    return true;
#else
    return false;
#endif
}

bool ScreenDamage::Take(std::vector<RECT>& vRectangles) {
#if defined(QL_SCREEN_DAMAGE)
    XConnection& oX = m_oDamage.X();
    Display* pDisplay = oX.Get();
    if (!pDisplay || oX.IsLost()) {
        Close();
        return false;
    }
    // The NonEmpty events pile up unread otherwise.
    while (XPending(pDisplay)) {
        XEvent e;
        XNextEvent(pDisplay, &e);
    }
    oX.ResetErrors();
    // Moves the gathered area into the region and empties it, in the server's order: what
    // is drawn after this request lands in the next Take.
    XDamageSubtract(pDisplay, m_uDamage, None, m_uRegion);
    // The count stays negative when no reply came; an empty area may come without a list.
    int n = -1;
    XRectangle* pRects = XFixesFetchRegion(pDisplay, m_uRegion, &n);
    if ((!pRects && n != 0) || oX.Errors() || oX.IsLost()) {
        if (pRects)
            XFree(pRects);
        Close();
        return false;
    }
    for (int i = 0; i < n; ++i)
        vRectangles.push_back(
            RECT{pRects[i].x, pRects[i].y, pRects[i].x + int(pRects[i].width), pRects[i].y + int(pRects[i].height)});
    XFree(pRects);
    return true;
#else
    (void)vRectangles;
    return false;
#endif
}
