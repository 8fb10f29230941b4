#pragma once

// Test helper: synthetic screen pictures (32-bit BGRA, top row first) and tones, made in code.

#include <cmath>
#include <cstdint>
#include <vector>

class SyntheticMedia {
public:
    // A screen-like picture: a soft diagonal gradient, a dark text-like band of short strokes
    // and a coloured box whose position depends on iIndex, so consecutive pictures differ.
    static std::vector<uint8_t> Picture(int w, int h, int iIndex) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const int boxW = w / 4, boxH = h / 4;
        const int boxX = (iIndex * 7) % (w - boxW), boxY = (iIndex * 5) % (h - boxH);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
                int b = 60 + 120 * x / w, g = 80 + 100 * y / h, r = 140 + 60 * (x + y) / (w + h);
                if (y > h / 8 && y < h / 8 + 12 && ((x / 3) % 4) != 0 && ((x / 24) % 3) != 2)
                    r = g = b = 30;
                if (x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH) {
                    b = 40;
                    g = 160;
                    r = 220;
                }
                px[0] = static_cast<uint8_t>(b);
                px[1] = static_cast<uint8_t>(g);
                px[2] = static_cast<uint8_t>(r);
                px[3] = 255;
            }
        return p;
    }

    // iCount samples of a sine tone at 48,000 Hz, continuing from sample iStart.
    static std::vector<int16_t> Tone(int iCount, double fHz, int64_t iStart, double fAmplitude = 8000.0) {
        std::vector<int16_t> s(static_cast<size_t>(iCount));
        for (int i = 0; i < iCount; ++i)
            s[i] = static_cast<int16_t>(std::lround(fAmplitude * std::sin(2.0 * M_PI * fHz * (iStart + i) / 48000.0)));
        return s;
    }
};
