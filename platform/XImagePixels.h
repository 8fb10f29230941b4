#pragma once

#include <cstdint>
#include <functional>

// Xlib's image record, named without its header.
struct _XImage;

// The pixels of an image read from the X server, handed on as 32-bit B, G, R, X rows: as
// they are when the server's layout is already that one (the usual 24-bit true-colour
// screen), converted through the colour masks otherwise.
class XImagePixels {
public:
    // Receives the pixels, rows iBytesPerLine apart; valid only during the call.
    using PixelReader = std::function<bool(const uint8_t* pPixels, int iWidth, int iHeight, int iBytesPerLine)>;
    enum class Handed { Done, ReaderFailed, Unsupported };
    // Unsupported: not a true-colour layout the masks can describe.
    static Handed Hand(_XImage* pImage, const PixelReader& fRead);
};
