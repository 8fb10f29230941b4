#pragma once

// A 32-bit screen buffer owned by a test, filled with one byte value, with its descriptor.
// Header-only for the image and tile tests.

#include <cstdint>
#include <vector>

#include "media/ScreenBuffer.h"

struct TestScreen {
    TestScreen(int w, int h, uint8_t uFill = 0x5A) : oPixels(size_t(w) * h * 4, uFill)
    {
        oBuffer.m_hWidth = uint16_t(w);
        oBuffer.m_hHeight = uint16_t(h);
        oBuffer.m_hBitsPerPixel = 32;
        oBuffer.m_hBytesPerLine = uint16_t(w * 4);
        oBuffer.m_pBits = oPixels.data();
    }
    const uint8_t* Pixel(int x, int y) const { return &oPixels[(size_t(y) * oBuffer.m_hWidth + x) * 4]; }

    std::vector<uint8_t> oPixels;
    ScreenBuffer oBuffer;
};
