#pragma once

#include <cstdint>
#include <string>

class CxImage;
struct ScreenBuffer;

// One decoded cursor shape (PNG or GIF, detected from the data), drawn scaled into a frame by
// the conversion core and the streaming client. Belongs to one owner thread.
class CursorImage {
public:
    // The largest shape taken, per side. The cursor record carries a shape's width and height
    // in one byte each, and the presenter sends no larger shape (a larger cursor goes by position
    // only); the largest cursor a desktop offers is 256 x 256 (a Windows cursor file gives each
    // side in one byte, 0 standing for 256). A shape announcing more is refused before anything
    // is decoded: a GIF of a few kilobytes can announce 8192 x 8192, 256 MB to fill.
    static constexpr uint32_t MAX_SIDE = 256;

    CursorImage() = default;
    ~CursorImage();
    CursorImage(const CursorImage&) = delete;
    CursorImage& operator=(const CursorImage&) = delete;

    // Drops the held shape and decodes a new one of at most MAX_SIDE a side; on failure holds
    // nothing and returns false, LastError saying why.
    bool Load(const uint8_t* pData, uint32_t uLength);
    const std::string& LastError() const { return m_sLastError; }
    // Draws the shape scaled into x, y, width, height of a 32-bit frame (nearest pixel, no
    // clip rectangle); 0 when nothing is held.
    int Draw(ScreenBuffer* pFrame, int x, int y, int iWidth, int iHeight);
    int GetWidth() const;
    int GetHeight() const;
    bool IsValid() const;

private:
    CxImage* m_oImage = nullptr;
    std::string m_sLastError;
};
