#pragma once

#include <cstdint>
#include <vector>

#include "media/ScreenBuffer.h"
#include "media/codecs/CxImage.h"

class ScreenUpdateItem;

// Draws one screen-update item into a 32-bit screen image: GIF, JPEG and PNG tiles, PGF and
// WebP tiles, and COPY_RECT moves. The conversion's compositor and the live viewer draw with
// the same code, so a recorded frame and a watched one come out the same. Items of other
// types (cursor, sizes, screen video, cache control) are left to the caller.
//
// Everything about an item comes from the other side: a tile is drawn clipped to the image,
// a move whose source or destination leaves the image is skipped row by row, and a tile
// that does not decode is counted as failed, never drawn in part.
class ScreenItemPainter {
public:
    // The largest screen (and viewport) a recording or a presenter may announce: three 4K
    // monitors side by side, or one 8K, fit. Every set-up is checked against it before
    // anything of that size is allocated.
    static constexpr int64_t MAX_SCREEN_PIXELS = int64_t(1) << 25;
    // A live presenter's screen side; the descriptor's 16-bit row length narrows the width
    // further (IsSetupSizeAllowed).
    static constexpr int MAX_SETUP_SIDE = 16384;

    // A screen a live viewer may set up: each side 1..MAX_SETUP_SIDE, rows that the
    // descriptor can describe, and at most MAX_SCREEN_PIXELS.
    static bool IsSetupSizeAllowed(int64_t iWidth, int64_t iHeight);

    enum class Result {
        NOTHING,  // not a drawing item, no data, or no image to draw into
        DRAWN,
        FAILED,   // the tile's bytes did not decode
    };

    // Draws uItem into uBuffer (a 32-bit image; an unusable descriptor draws nothing, though a
    // GIF, JPEG or PNG tile is still decoded so that a broken one is counted). The item's data
    // is read, not taken. The same as Draw(Prepare(uItem, uBuffer), uBuffer).
    static Result Paint(ScreenUpdateItem& uItem, ScreenBuffer& uBuffer);

    // An item made ready to draw: its tile decoded, so that drawing only copies pixels. A
    // caller that must not decode while it holds the image's lock prepares first, with the
    // image's descriptor as it was, and draws under the lock. Refers to the item, which must
    // outlive it.
    struct Prepared {
        const ScreenUpdateItem* pItem = nullptr;
        // FAILED: the tile did not decode; DRAWN: ready (or lying wholly off the image).
        Result eResult = Result::NOTHING;
        CxImage oImage;                // GIF, JPEG, PNG
        std::vector<uint8_t> vPixels;  // PGF, WebP: the tile's rows at 4 bytes a pixel
    };
    // Decodes uItem for an image described by uTarget (its pixels are not touched).
    static Prepared Prepare(const ScreenUpdateItem& uItem, const ScreenBuffer& uTarget);
    // Draws what Prepare made into uBuffer, which may have changed since (a tile that no
    // longer fits is left out); moves (COPY_RECT) are made here.
    static Result Draw(const Prepared& uPrepared, ScreenBuffer& uBuffer);

    // True for the item types Paint draws.
    static bool IsDrawingItem(int iType);

private:
    static void DecodeTile(const ScreenUpdateItem& uItem, const ScreenBuffer& uTarget, Prepared& uOut);
    static void DecodeCodecTile(const ScreenUpdateItem& uItem, const ScreenBuffer& uTarget, Prepared& uOut);
    static bool CodecTileFits(const ScreenUpdateItem& uItem, const ScreenBuffer& uBuffer);
    static void CopyRect(const ScreenUpdateItem& uItem, ScreenBuffer& uBuffer);
};
