#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/XConnection.h"

// The mouse cursor the presenter shows: its position always, its image only when it changed
// since the last report. The server's cursor serial (XFixes) stands for the cursor handle:
// it changes whenever the cursor's image does, so the same cursor read twice is a position
// only. The image is handed out as ARGB rows; encoding it (PNG) is up to the caller.
//
// One connection of its own; the owner uses it from one thread at a time.
class CursorReader {
public:
    struct Cursor {
        int m_iX = 0;
        int m_iY = 0;
        // The serial of the cursor shown.
        uint64_t m_uHandle = 0;
        // The image fields below are filled: the cursor is not the one last reported.
        bool m_bShapeChanged = false;
        int m_iHotX = 0;
        int m_iHotY = 0;
        int m_iWidth = 0;
        int m_iHeight = 0;
        // m_iWidth * m_iHeight pixels, rows top-down, each 0xAARRGGBB with the colour
        // premultiplied by alpha (as the server keeps it).
        std::vector<uint32_t> m_vPixels;
    };

    // Connects to the display named sDisplay, or $DISPLAY when null. False when the server
    // cannot tell the cursor's image (no XFixes).
    bool Open(const char* sDisplay, std::string& sError);
    // Reads the cursor. False, with the reason, when it cannot be read.
    bool Read(Cursor& uCursor, std::string& sError);
    // The next Read reports the image again (sharing stopped and starts anew).
    void ForgetShape() { m_bShapeReported = false; }

    // Cursor images larger than this in either direction are refused: no real cursor is.
    static constexpr int MAX_SIDE = 1024;

private:
    XConnection m_oX;
    uint64_t m_uLastHandle = 0;
    bool m_bShapeReported = false;
};
