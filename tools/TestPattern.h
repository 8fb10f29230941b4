#pragma once

#include <cstdint>
#include <vector>

// Synthetic 32-bit top-down pictures (blue, green, red, alpha = 255) for fixtures: each is
// distinct enough that a decoded frame can be told from its neighbours by PSNR.
class TestPattern {
public:
    using Picture = std::vector<uint8_t>;

    // A diagonal colour gradient shifted by iPhase (moving video).
    static Picture Gradient(int iWidth, int iHeight, int iPhase);
    // A slide: a background colour chosen by iIndex, a title bar and rows of "text" blocks.
    static Picture Slide(int iWidth, int iHeight, int iIndex);
    // One line of block "text" on white, its glyph pattern chosen by iLine.
    static Picture TextLine(int iWidth, int iHeight, int iLine);
    // A webcam-like picture: a face-sized disc on a background of the user's colour,
    // moving with iFrame.
    static Picture Camera(int iWidth, int iHeight, int iUser, int iFrame);
    // A solid colour.
    static Picture Solid(int iWidth, int iHeight, uint8_t cRed, uint8_t cGreen, uint8_t cBlue);
    // A small arrow cursor with transparent surroundings.
    static Picture Cursor(int iSize);
    // The rectangle (x, y, w, h) of a picture of width iWidth, copied out.
    static Picture Crop(const Picture& oPicture, int iWidth, int iX, int iY, int iW, int iH);
};
