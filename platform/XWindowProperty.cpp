/*
 * Fetches window properties through one helper and copies their items into standard containers.
 * Each public call fills a PropertyData through Read, and the record's destructor releases Xlib's
 * memory on whichever path the call returns.
 */
#include "platform/XWindowProperty.h"

#if defined(QL_HAVE_XRANDR)
#include <cstring>

#include <X11/Xutil.h>

namespace {

// A property's items as Xlib returns them, freed with the record.
struct PropertyData {
    Atom uType = None;
    int iFormat = 0;
    unsigned long iItems = 0;
    unsigned char* pData = nullptr;
    ~PropertyData() {
        if (pData)
            XFree(pData);
    }
};

bool Read(Display* pDisplay, Window u, Atom uProperty, Atom uType, long iMaxLength, PropertyData& p) {
    unsigned long iAfter = 0;
    // Reading starts at offset 0, and iAfter is not looked at, so a property longer than
    // iMaxLength is cut short, not refused.
    return XGetWindowProperty(pDisplay, u, uProperty, 0, iMaxLength, False, uType, &p.uType, &p.iFormat, &p.iItems,
                              &iAfter, &p.pData) == Success &&
           p.pData && p.uType != None;
}

}  // namespace

std::vector<long> XWindowProperty::Longs(Display* pDisplay, Window u, Atom uProperty, Atom uType, long iMaxItems) {
    PropertyData p;
    if (!Read(pDisplay, u, uProperty, uType, iMaxItems, p) || p.iFormat != 32)
        return {};
    // Xlib delivers format-32 items as C longs, 8 bytes each on 64-bit Linux, so a 32-bit element
    // type would misread them.
    const long* pItems = reinterpret_cast<const long*>(p.pData);
    return std::vector<long>(pItems, pItems + p.iItems);
}

std::string XWindowProperty::Text(Display* pDisplay, Window u, Atom uProperty, long iMaxLength) {
    PropertyData p;
    if (!Read(pDisplay, u, uProperty, AnyPropertyType, iMaxLength, p) || p.iFormat != 8)
        return {};
    const char* s = reinterpret_cast<const char*>(p.pData);
    return std::string(s, strnlen(s, p.iItems));
}

bool XWindowProperty::Exists(Display* pDisplay, Window u, Atom uProperty) {
    PropertyData p;
    return Read(pDisplay, u, uProperty, AnyPropertyType, 1, p);
}
#endif
