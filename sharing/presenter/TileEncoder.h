#pragma once

#include <memory>

#include "platform/WinGeometry.h"

class ScreenUpdateItem;
struct ScreenBuffer;

// The presenter's pictures: a changed rectangle of the screen as the tile one viewer can
// take, the meeting-information page, and the annotation snapshot on disk. Stateless; the
// caller holds whatever lock guards the buffer while a call reads it.
//
// Tile formats by colour level (the kernel's level, 2 to 5):
//   level  viewer without WebP (a browser)      viewer with WebP (quality given to libwebp)
//   2      GIF, 8 bits, nearest colours         75, lossy
//   3      JPEG quality 50                      25 on a good connection, else 20
//   4      JPEG with the caller's quality       the high image quality, else the reduced one
//   5      PNG                                  lossless
// Items own their data as malloc() blocks (m_bDeleteData false), as the encoders give them.
class TileEncoder {
public:
    // The quality a level-3 JPEG tile always gets, whatever the caller asks for.
    static constexpr int LEVEL3_JPEG_QUALITY = 50;
    // libwebp's effort for a WebP tile. Lossless tiles of text and flat areas (few colours)
    // come out several times smaller at the denser method for about a third more time;
    // photo-like and moving pictures (many colours) gain little there and keep the fast one,
    // as do lossy tiles, whose time grows faster with the method than their size shrinks.
    // An area that keeps changing is replaced on the viewers' screens within moments, so its
    // bytes matter less than the time: it keeps the fast method whatever it shows. The choice
    // is made once per tile; a still area is never sent fast first and dense later.
    static constexpr int FAST_WEBP_METHOD = 0;
    static constexpr int DENSE_WEBP_METHOD = 2;
    // At most this many colours among the sampled pixels make a tile text or flat.
    static constexpr int FEW_COLOURS = 256;
    // How the tile's area behaved on the last passes (the presenter's TileChangeHistory).
    enum class Motion { STILL, KEEPS_CHANGING };
    static int WebPMethod(const ScreenBuffer& uBuffer, int iColorLevel, const RECT& rc, Motion eMotion);

    // One changed rectangle (left, top, right, bottom in screen-buffer coordinates) as the
    // tile that suits one viewer; null for an empty rectangle, a missing buffer or a failure.
    // The rectangle is clipped to the buffer; the item carries the clipped one.
    static std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const ScreenBuffer* pFullBuffer, int iColorLevel,
                                                               const RECT& rc, int iJpegQuality,
                                                               bool bViewerWithoutWebP, bool bGoodConnection,
                                                               Motion eMotion = Motion::STILL);
    // The meeting-information page of the given size as a PNG item at (0, 0); null on failure.
    static std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int iWidth, int iHeight);
    // The shared area (rcViewport, virtual-screen coordinates) of the full buffer, whose
    // origin is rcFull's top-left, as a PNG in the user folder; true when written.
    static bool SaveAnnotation(const ScreenBuffer* pFullBuffer, const RECT& rcFull, const RECT& rcViewport);
};
