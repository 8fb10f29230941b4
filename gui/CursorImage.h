#pragma once

#include <cstdint>

class CxImage;
struct ScreenBuffer;

// One decoded cursor shape (PNG or GIF, detected from the data), drawn scaled into a frame by
// the conversion core and the streaming client. Belongs to one owner thread.
class CursorImage {
public:
    CursorImage() = default;
    ~CursorImage();
    CursorImage(const CursorImage&) = delete;
    CursorImage& operator=(const CursorImage&) = delete;

    // Drops the held shape and decodes a new one; on failure holds nothing and returns false.
    bool Load(const uint8_t* pData, uint32_t uLength);
    // Draws the shape scaled into x, y, width, height of a 32-bit frame (nearest pixel, no
    // clip rectangle); 0 when nothing is held.
    int Draw(ScreenBuffer* pFrame, int x, int y, int iWidth, int iHeight);
    int GetWidth() const;
    int GetHeight() const;
    bool IsValid() const;

private:
    CxImage* m_oImage = nullptr;
};
