/*
 * Hands a captured XImage to a callback as 32-bit colour rows. Hand first tests whether the
 * image's own memory already has that layout and can be passed on untouched. If not, ConvertImage
 * rebuilds the pixels from the colour masks in a temporary vector, which lives until the callback
 * has returned. Built without XRandR support, Hand answers Unsupported.
 */
#include "platform/XImagePixels.h"

#include <vector>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The position of the lowest set bit and the width of a colour mask.
void MaskShape(unsigned long lMask, int& iShift, int& iBits) {
    iShift = 0;
    iBits = 0;
    // A zero mask has no set bit, so the loop below would never end on it. For 0xF800 the loops
    // give shift 11 and width 5.
    if (!lMask)
        return;
    while (!(lMask & 1)) {
        lMask >>= 1;
        ++iShift;
    }
    while (lMask & 1) {
        lMask >>= 1;
        ++iBits;
    }
}

uint8_t Channel(unsigned long lPixel, int iShift, int iBits) {
    if (iBits <= 0)
        return 0;
    // Channels wider than 8 bits lose their low bits, narrower ones are stretched so that their
    // full value becomes 255: a 5-bit 16 gives 16 * 255 / 31 = 131.
    const unsigned long v = (lPixel >> iShift) & ((1ul << iBits) - 1);
    return iBits >= 8 ? uint8_t(v >> (iBits - 8)) : uint8_t((v * 255) / ((1ul << iBits) - 1));
}

// True when the image already holds 32-bit B, G, R, X pixels, as the reader takes them.
bool ReaderLayout(const XImage* pImage) {
    const bool bHostOrder = (pImage->byte_order == LSBFirst) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    return pImage->bits_per_pixel == 32 && pImage->red_mask == 0xFF0000 && pImage->green_mask == 0xFF00 &&
           pImage->blue_mask == 0xFF && bHostOrder && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Any other true-colour layout, pixel by pixel, into 32-bit B, G, R, 255 rows.
bool ConvertImage(XImage* pImage, std::vector<uint8_t>& vOut) {
    const int w = pImage->width, h = pImage->height;
    int rs, rb, gs, gb, bs, bb;
    MaskShape(pImage->red_mask, rs, rb);
    MaskShape(pImage->green_mask, gs, gb);
    MaskShape(pImage->blue_mask, bs, bb);
    if (!rb || !gb || !bb)
        return false;
    vOut.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(pImage, x, y);
            // The size_t cast comes before the multiplication, so the offset of a large image does
            // not overflow int.
            uint8_t* d = vOut.data() + (size_t(y) * w + x) * 4;
            d[0] = Channel(p, bs, bb);
            d[1] = Channel(p, gs, gb);
            d[2] = Channel(p, rs, rb);
            d[3] = 255;
        }
    return true;
}

}  // namespace

XImagePixels::Handed XImagePixels::Hand(XImage* pImage, const PixelReader& fRead) {
    // The direct path passes the image's own row stride, since its rows may be padded; converted
    // rows are packed at width * 4.
    if (ReaderLayout(pImage))
        return fRead(reinterpret_cast<const uint8_t*>(pImage->data), pImage->width, pImage->height,
                     pImage->bytes_per_line)
                   ? Handed::Done
                   : Handed::ReaderFailed;
    std::vector<uint8_t> vPixels;
    if (!ConvertImage(pImage, vPixels))
        return Handed::Unsupported;
    return fRead(vPixels.data(), pImage->width, pImage->height, pImage->width * 4) ? Handed::Done
                                                                                   : Handed::ReaderFailed;
}

#else
XImagePixels::Handed XImagePixels::Hand(_XImage*, const PixelReader&) {
    return Handed::Unsupported;
}
#endif
