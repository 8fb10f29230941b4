#pragma once

// Synthetic screen pictures for the screen-video and image tests, and the PSNR that judges
// what comes back. Header-only so each test executable takes just what it uses.

#include <cmath>
#include <cstdint>
#include <vector>

namespace screenframes {

// A 32-bit (B, G, R, A) screen of w x h: a light desktop with dark "text" stripes, a coloured
// window and a box that moves with iFrame, so consecutive frames differ a little, as a
// presenter's screen does.
inline std::vector<uint8_t> MakeScreen(int w, int h, int iFrame)
{
    std::vector<uint8_t> o(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &o[(size_t(y) * w + x) * 4];
            uint8_t b = 235, g = 230, r = 225;
            if ((y / 4) % 4 == 1 && (x / 6) % 5 != 4) b = g = r = 40; // text lines
            if (x > w / 5 && x < w / 2 && y > h / 6 && y < h / 2) b = 180, g = 90, r = 30; // window
            const int bx = (iFrame * 8) % (w > 40 ? w - 32 : 1);
            if (x >= bx && x < bx + 32 && y >= h * 2 / 3 && y < h * 2 / 3 + 24) b = 20, g = 200, r = 240;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return o;
}

// PSNR over the B, G and R bytes of two equally sized 32-bit pictures.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t uPixels)
{
    double fSum = 0;
    for (size_t i = 0; i < uPixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[i * 4 + c]) - double(b[i * 4 + c]);
            fSum += d * d;
        }
    if (fSum == 0) return 99.0;
    const double fMse = fSum / double(uPixels * 3);
    return 10.0 * std::log10(255.0 * 255.0 / fMse);
}

} // namespace screenframes
