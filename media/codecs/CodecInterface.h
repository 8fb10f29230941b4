#pragma once

#include <cstdint>

class ScreenUpdateItem;
struct ScreenBuffer;

// Qualities of WebP tiles of colour level 4, set by the client's initialisation and by the
// recorded meeting state: the high value, and 85 % of it for slow connections.
extern int g_iHighImageQuality;
extern int g_iLowImageQuality;

// A rectangle as the screen code passes it: right and bottom are exclusive.
struct CodecRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Moves compressed screen tiles between the wire and a screen buffer (libpgf and libwebp).
// Stateless; callable from any thread, the caller guards the buffer.
class CodecInterface {
public:
    // Largest tile side accepted from the wire (a tile never exceeds the screen it updates).
    static constexpr uint32_t MAX_TILE_SIDE = 8192;

    // Decode a PGF (type 11) or WebP (type 14) tile into a 32-bit destination at the tile's
    // x, y (read unsigned). True when drawn, or when the tile lies outside the buffer and is
    // skipped; false when the tile cannot be decoded or does not match its declared size,
    // in which case the buffer is untouched.
    static bool PGFDecoding(ScreenUpdateItem* pItem, ScreenBuffer* pBuffer);
    // The picture size a PGF tile's header announces; false (logged) when there is no whole
    // header. Decoding takes tens of bytes a pixel of the picture, however little of it the
    // tile shows.
    static bool PGFPictureSize(const ScreenUpdateItem* pItem, uint32_t& uWidth, uint32_t& uHeight);
    static bool WebPDecoding(ScreenUpdateItem* pItem, ScreenBuffer* pBuffer);

    // Clips pArea to the buffer (written back) and encodes it as a new WebP item owned by the
    // caller, its data released with free(). iQuality and iReserved do not influence the
    // result; iKind and bHigh choose the encoding. An empty area or a failed encoding gives
    // an item without data (length 0), which must not be sent.
    static ScreenUpdateItem* WebPEncoding(CodecRect* pArea, ScreenBuffer* pBuffer, int iQuality,
                                          int iKind, int iReserved, bool bHigh);
    // The same with libwebp's effort (method, 0 fastest to 6 densest) chosen by the caller;
    // the call above uses 0. The method changes the size and the time, never the picture a
    // lossless tile decodes to.
    static ScreenUpdateItem* WebPEncoding(CodecRect* pArea, ScreenBuffer* pBuffer, int iQuality,
                                          int iKind, int iReserved, bool bHigh, int iMethod);
};
