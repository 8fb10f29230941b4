#pragma once

// Owners for Xlib's handles. Each lives in a std::unique_ptr with one of these deleters, so it
// is given back exactly once on every exit path and nothing frees it by hand. The types are
// only declared here, so headers that hold a handle need no Xlib include. The deleters accept
// null, as unique_ptr never passes it anyway.
//
// A handle dies with its connection: its owner lets it go before the display closes.

#include <memory>

struct _XDisplay;
struct _XGC;
struct _XImage;

// An image Xlib filled (XGetImage) or one whose destroy function frees only the record (an
// MIT-SHM image): the image's own destroy function frees what it allocated.
struct XImageDeleter { void operator()(_XImage* p) const noexcept; };
// An image over pixels that belong to someone else (a vector of ours given to XCreateImage):
// only the record is freed, never the pixels.
struct XBorrowedImageDeleter { void operator()(_XImage* p) const noexcept; };
// A graphics context goes back to the display that made it.
struct XGCDeleter {
    _XDisplay* pDisplay = nullptr;
    void operator()(_XGC* p) const noexcept;
};

using XImagePtr = std::unique_ptr<_XImage, XImageDeleter>;
using XBorrowedImagePtr = std::unique_ptr<_XImage, XBorrowedImageDeleter>;
using XGCPtr = std::unique_ptr<_XGC, XGCDeleter>;

// A graphics context with default values for the drawable (a window or pixmap id) of
// pDisplay; empty when the server gives none.
XGCPtr CreateXGC(_XDisplay* pDisplay, unsigned long uDrawable);
