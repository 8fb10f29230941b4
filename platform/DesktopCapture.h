#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
};
