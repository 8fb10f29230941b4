/*
 * Gives images and graphics contexts back to Xlib; CreateXGC stores the display in the deleter
 * because XFreeGC needs it later, and without X11 it returns an empty pointer.
 */
#include "platform/XHandleDeleters.h"

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

void XImageDeleter::operator()(XImage* p) const noexcept
{
    if (p != nullptr)
        XDestroyImage(p);
}

void XBorrowedImageDeleter::operator()(XImage* p) const noexcept
{
    if (p == nullptr)
        return;
    // XDestroyImage would free data along with the record, so the borrowed pixels must be detached
    // first.
    p->data = nullptr;
    XDestroyImage(p);
}

void XGCDeleter::operator()(GC p) const noexcept
{
    if (p != nullptr && pDisplay != nullptr)
        XFreeGC(pDisplay, p);
}

XGCPtr CreateXGC(Display* pDisplay, unsigned long uDrawable)
{
    if (pDisplay == nullptr)
        return XGCPtr(nullptr, XGCDeleter{pDisplay});
    // With a value mask of 0, XCreateGC reads no values, so null is fine there.
    return XGCPtr(XCreateGC(pDisplay, Drawable(uDrawable), 0, nullptr), XGCDeleter{pDisplay});
}
#else
// Built without X11: no handle can have been made, so there is nothing to give back.
void XImageDeleter::operator()(_XImage*) const noexcept {}
void XBorrowedImageDeleter::operator()(_XImage*) const noexcept {}
void XGCDeleter::operator()(_XGC*) const noexcept {}
XGCPtr CreateXGC(_XDisplay* pDisplay, unsigned long) { return XGCPtr(nullptr, XGCDeleter{pDisplay}); }
#endif
