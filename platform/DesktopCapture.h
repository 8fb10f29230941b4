#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WinGeometry.h"

// One picture of the whole virtual screen: on X11 the root window of the default screen,
// which spans every monitor with its origin at 0,0.
class DesktopCapture {
public:
    struct Picture {
        int iLeft = 0;
        int iTop = 0;
        int iWidth = 0;
        int iHeight = 0;
        // 32-bit pixels, B, G, R, 255, rows top-down, iWidth * 4 bytes each.
        std::vector<uint8_t> vPixels;
    };

    // Receives the screen where it was read: 32-bit pixels B, G, R and a byte of no meaning,
    // rows top-down, iBytesPerLine apart (at least iWidth * 4). The pixels are valid only
    // during the call; its result becomes the capture's.
    using PixelReader = std::function<bool(const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine)>;

    // Reads the screen into uPicture. False, with the reason in sError, when there is no X
    // display to read or the server refused the read.
    static bool CaptureVirtualScreen(Picture& uPicture, std::string& sError);
    // Reads the screen and hands it to fRead without copying it when the server's pixel
    // layout is already the one above (the usual 24-bit true-colour screen). False with the
    // reason in sError when the screen could not be read; false without one when fRead said
    // false. Captures are serialised: fRead must not start another.
    static bool CaptureVirtualScreen(const PixelReader& fRead, std::string& sError);

    // Receives one rectangle (virtual-screen coordinates, inside the screen) where it was
    // read: 32-bit pixels as for PixelReader, rows iBytesPerLine apart. Valid only during the
    // call.
    using RectangleReader = std::function<bool(const RECT& rc, const uint8_t* pPixels, int iBytesPerLine)>;
    // Reads each rectangle, on the same kept connection and shared memory as the whole
    // screen, and hands it to fRead in the given order. The parts of a rectangle outside the
    // screen are left out; a rectangle wholly outside is skipped. Errors as above; the first
    // failed rectangle ends the capture.
    static bool CaptureRectangles(const std::vector<RECT>& vRectangles, const RectangleReader& fRead,
                                  std::string& sError);

    // A buffer that mirrors a rectangle of the virtual screen: pixel (iLeft, iTop) of the
    // screen is its first pixel.
    struct Target {
        uint8_t* pBits = nullptr;
        int iLeft = 0;
        int iTop = 0;
        int iWidth = 0;
        int iHeight = 0;
        int iBytesPerLine = 0;
    };
    // Reads each rectangle into its own place in uTarget; what lies outside the target's
    // rectangle is not read. The fourth byte of each pixel is the screen's.
    static bool CaptureRectanglesInto(const std::vector<RECT>& vRectangles, const Target& uTarget,
                                      std::string& sError);

    // Whether this session's screen can be captured at all: not in a Wayland session (where
    // an X display is XWayland, which shows the X programs' windows only), not without an X
    // display. False with the reason in sReason. Every capture asks first; viewing needs no
    // capture and is not affected.
    static bool CaptureAllowed(std::string& sReason);
    // The rule on given values of XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY (null = unset).
    static bool CaptureAllowed(const char* sSessionType, const char* sWaylandDisplay, const char* sDisplay,
                               std::string& sReason);
};
