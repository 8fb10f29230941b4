/*
 * Draws pictures by arithmetic alone, so the same arguments give the same bytes on every run.
 * Slide, TextLine and Camera paint over a background from Solid, while Gradient and Cursor set
 * their pixels one by one through Put. Crop instead copies rows out of a finished picture. No
 * state is kept between calls.
 */
#include "tools/TestPattern.h"

#include <cstring>

namespace {

// Does no bounds check: x and y must lie inside the picture, which the callers' loops ensure.
void Put(TestPattern::Picture& oPicture, int iWidth, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &oPicture[(size_t(y) * iWidth + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
}

void FillRect(TestPattern::Picture& oPicture, int iWidth, int iHeight, int x0, int y0, int w, int h, uint8_t r,
              uint8_t g, uint8_t b) {
    // The far edges count from the unclipped start: x0 = -3 with w = 5 fills columns 0 and 1.
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < iHeight; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < iWidth; ++x)
            Put(oPicture, iWidth, x, y, r, g, b);
}

}  // namespace

TestPattern::Picture TestPattern::Gradient(int iWidth, int iHeight, int iPhase) {
    Picture oPicture(size_t(iWidth) * iHeight * 4);
    // The casts wrap instead of saturating: at x + y = 510 and phase 1, blue is 259, stored as 3.
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            Put(oPicture, iWidth, x, y, uint8_t((x + iPhase * 4) * 255 / (iWidth + 1)),
                uint8_t((y + iPhase * 2) * 255 / (iHeight + 1)), uint8_t((x + y + iPhase * 8) / 2));
    return oPicture;
}

TestPattern::Picture TestPattern::Slide(int iWidth, int iHeight, int iIndex) {
    static const uint8_t oColours[][3] = {{240, 240, 250}, {250, 235, 215}, {220, 245, 220},
                                          {230, 230, 250}, {255, 250, 205}, {245, 222, 179}};
    // iIndex must not be negative, since % keeps the sign. Slides 0 and 6 share a background but
    // differ in title red, 40 against 82.
    const uint8_t* c = oColours[iIndex % 6];
    Picture oPicture = Solid(iWidth, iHeight, c[0], c[1], c[2]);
    FillRect(oPicture, iWidth, iHeight, 0, 0, iWidth, iHeight / 8, uint8_t(40 + iIndex * 37 % 180), 60, 140);
    int iRowHeight = iHeight / 16 > 4 ? iHeight / 16 : 4;
    for (int r = 0; r < 8; ++r) {
        // Rows start one and a half row heights apart: for height 160 the row height is 10 and y
        // runs 26, 41, 56.
        int y = iHeight / 6 + r * iRowHeight * 3 / 2;
        int iWords = 3 + (iIndex + r) % 5;
        int x = iWidth / 12;
        for (int w = 0; w < iWords; ++w) {
            int iWordWidth = iWidth / 20 + ((iIndex * 7 + r * 3 + w * 5) % 6) * iWidth / 60;
            FillRect(oPicture, iWidth, iHeight, x, y, iWordWidth, iRowHeight, 30, 30, 30);
            x += iWordWidth + iWidth / 40;
        }
    }
    return oPicture;
}

TestPattern::Picture TestPattern::TextLine(int iWidth, int iHeight, int iLine) {
    Picture oPicture = Solid(iWidth, iHeight, 255, 255, 255);
    int iGlyph = iHeight * 2 / 3 > 2 ? iHeight * 2 / 3 : 2;
    for (int x = 4, i = 0; x + iGlyph < iWidth; x += iGlyph + 2, ++i) {
        unsigned uBits = unsigned(iLine * 2654435761u + unsigned(i) * 40503u);
        if (uBits % 7 == 0)
            continue;  // a space
        for (int gy = 0; gy < 3; ++gy)
            for (int gx = 0; gx < 2; ++gx)
                if (uBits >> (gy * 2 + gx) & 1)
                    FillRect(oPicture, iWidth, iHeight, x + gx * iGlyph / 2, iHeight / 6 + gy * iGlyph / 3,
                             iGlyph / 2, iGlyph / 3, 20, 20, 20);
    }
    return oPicture;
}

TestPattern::Picture TestPattern::Camera(int iWidth, int iHeight, int iUser, int iFrame) {
    Picture oPicture = Solid(iWidth, iHeight, uint8_t(60 + iUser * 50 % 160), uint8_t(90 + iUser * 30 % 120),
                             uint8_t(120 + iUser * 70 % 120));
    // The disc moves right for 20 frames, then jumps back: at width 320 the offset runs from -40
    // to 36.
    int cx = iWidth / 2 + (iFrame % 20 - 10) * iWidth / 80;
    int cy = iHeight / 2;
    int r = iHeight / 4;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if (x >= 0 && y >= 0 && x < iWidth && y < iHeight && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                Put(oPicture, iWidth, x, y, 230, 190, 160);
    return oPicture;
}

TestPattern::Picture TestPattern::Solid(int iWidth, int iHeight, uint8_t cRed, uint8_t cGreen, uint8_t cBlue) {
    Picture oPicture(size_t(iWidth) * iHeight * 4);
    for (size_t i = 0; i < oPicture.size(); i += 4) {
        oPicture[i] = cBlue;
        oPicture[i + 1] = cGreen;
        oPicture[i + 2] = cRed;
        oPicture[i + 3] = 255;
    }
    return oPicture;
}

TestPattern::Picture TestPattern::Cursor(int iSize) {
    Picture oPicture(size_t(iSize) * iSize * 4, 0);
    // Row y reaches column y / 2 + y / 4, each division rounded down, so row 7 ends at 4. Pixels
    // beyond keep alpha 0.
    for (int y = 0; y < iSize; ++y)
        for (int x = 0; x <= y / 2 + y / 4 && x < iSize; ++x)
            Put(oPicture, iSize, x, y, (x == 0 || x == y / 2 + y / 4) ? 0 : 255, 255, 255);
    return oPicture;
}

TestPattern::Picture TestPattern::Crop(const Picture& oPicture, int iWidth, int iX, int iY, int iW, int iH) {
    Picture oOut(size_t(iW) * iH * 4);
    // The rectangle must lie inside the source, as nothing is clipped here.
    for (int y = 0; y < iH; ++y)
        std::memcpy(&oOut[size_t(y) * iW * 4], &oPicture[(size_t(iY + y) * iWidth + iX) * 4], size_t(iW) * 4);
    return oOut;
}
