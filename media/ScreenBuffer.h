#pragma once

#include <cstddef>
#include <cstdint>

// Describes a screen image owned by someone else: the conversion core's screen buffer, the
// viewer's and the presenter's. Pixel (x, y) starts at y * m_hBytesPerLine + x * m_hBitsPerPixel / 8.
// 32-bit pixels are the bytes blue, green, red, fourth byte; 16-bit pixels are little-endian
// RGB555 words. Rows run top to bottom.
struct ScreenBuffer {
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    uint16_t m_hBitsPerPixel = 32;
    uint16_t m_hBytesPerLine = 0;
    uint8_t* m_pBits = nullptr;

    // True when the fields describe a usable image: a known depth and rows long enough for
    // the width. Tile and image code refuses a descriptor that fails this.
    bool IsUsable() const
    {
        if (!m_pBits || m_hWidth == 0 || m_hHeight == 0) return false;
        if (m_hBitsPerPixel != 32 && m_hBitsPerPixel != 16) return false;
        return uint32_t(m_hBytesPerLine) >= uint32_t(m_hWidth) * (m_hBitsPerPixel / 8);
    }

    // iPixels RGB555 words as 32-bit blue, green, red, 255: each 5-bit channel goes to the top
    // of its byte, as the image encoders read it.
    static void WidenRgb555Row(const uint8_t* pSrc, uint8_t* pDst, size_t iPixels)
    {
        for (size_t i = 0; i < iPixels; ++i) {
            const uint16_t p = uint16_t(pSrc[i * 2] | pSrc[i * 2 + 1] << 8);
            pDst[i * 4 + 0] = uint8_t(p << 3);
            pDst[i * 4 + 1] = uint8_t((p >> 2) & 0xF8);
            pDst[i * 4 + 2] = uint8_t((p >> 7) & 0xF8);
            pDst[i * 4 + 3] = 255;
        }
    }
};

// The conversion core calls its 32-bit top-down screen descriptor an image buffer.
using ImageBuffer = ScreenBuffer;
