#pragma once

#if defined(QL_HAVE_XRANDR)
#include <string>
#include <vector>

#include <X11/Xlib.h>

// One window property read the way every X piece here reads them: absent, unreadable or of
// the wrong format all come back empty, and Xlib's copy is freed before returning.
class XWindowProperty {
public:
    // Format-32 items (as longs, Xlib's form) of type uType (AnyPropertyType: any), at most
    // iMaxItems.
    static std::vector<long> Longs(Display* pDisplay, Window u, Atom uProperty, Atom uType, long iMaxItems);
    // A format-8 property up to its first zero, at most iMaxLength 32-bit units long.
    static std::string Text(Display* pDisplay, Window u, Atom uProperty, long iMaxLength = 1024);
    // Whether the window carries the property at all.
    static bool Exists(Display* pDisplay, Window u, Atom uProperty);
};
#endif
