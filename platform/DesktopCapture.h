#pragma once

#include <cstdint>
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

    // Reads the screen into uPicture. False, with the reason in sError, when there is no X
    // display to read or the server refused the read.
    static bool CaptureVirtualScreen(Picture& uPicture, std::string& sError);
};
