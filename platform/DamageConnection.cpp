/*
 * Opens an X connection with Damage and XFixes ready and starts damage reports on drawables. Open
 * must succeed before Watch; it drops any earlier connection first, so the event number always
 * belongs to the current one.
 */
#include "platform/DamageConnection.h"

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XDAMAGE) && defined(QL_HAVE_XFIXES)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#define QL_DAMAGE_CONNECTION 1
#endif

void DamageConnection::Close() {
    m_oX.Close();
    m_iNotifyEvent = 0;
}

bool DamageConnection::Open(const char* sDisplay, std::string& sError) {
    Close();
#if defined(QL_DAMAGE_CONNECTION)
    if (!m_oX.Open(sDisplay, sError))
        return false;
    Display* pDisplay = m_oX.Get();
    int iDamageEvent = 0, iEventBase = 0, iErrorBase = 0;
    if (!XDamageQueryExtension(pDisplay, &iDamageEvent, &iErrorBase) ||
        !XFixesQueryExtension(pDisplay, &iEventBase, &iErrorBase)) {
        Close();
        sError = "the X server has no Damage or XFixes extension";
        return false;
    }
    // The server refuses every request of an extension whose version the client never told.
    int iMajor = 0, iMinor = 0;
    XDamageQueryVersion(pDisplay, &iMajor, &iMinor);
    XFixesQueryVersion(pDisplay, &iMajor, &iMinor);
    // The server assigns extension event numbers, and XDamageNotify is only an offset from the
    // base it gave.
    m_iNotifyEvent = iDamageEvent + XDamageNotify;
    return true;
#else
    (void)sDisplay;
    sError = "built without Damage";
    return false;
#endif
}

// Returns 0 when closed. Xlib picks the id itself without waiting for the server, so a nonzero
// result does not prove the watch was accepted.
uint64_t DamageConnection::Watch(uint64_t uDrawable, Report eReport) {
#if defined(QL_DAMAGE_CONNECTION)
    if (!m_oX.IsOpen())
        return 0;
    return XDamageCreate(m_oX.Get(), Drawable(uDrawable),
                         eReport == Report::NonEmpty ? XDamageReportNonEmpty : XDamageReportRawRectangles);
#else
    (void)uDrawable;
    (void)eReport;
    return 0;
#endif
}
