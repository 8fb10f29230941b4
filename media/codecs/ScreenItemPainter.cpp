#include "media/codecs/ScreenItemPainter.h"

#include <algorithm>
#include <cstring>

#include "media/ScreenUpdateItem.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

namespace {
constexpr const char* FN = "ScreenItemPainter::Paint";
}  // namespace

bool ScreenItemPainter::IsSetupSizeAllowed(int64_t iWidth, int64_t iHeight) {
    if (iWidth < 1 || iHeight < 1 || iWidth > MAX_SETUP_SIDE || iHeight > MAX_SETUP_SIDE)
        return false;
    // The descriptor keeps a row's length in bytes in 16 bits.
    if (iWidth * 4 > 0xFFFF)
        return false;
    return iWidth * iHeight <= MAX_SCREEN_PIXELS;
}

bool ScreenItemPainter::IsDrawingItem(int iType) {
    switch (iType) {
    case ScreenUpdateItem::GIF_IMAGE:
    case ScreenUpdateItem::JPEG_IMAGE:
    case ScreenUpdateItem::PNG_IMAGE:
    case ScreenUpdateItem::COPY_RECT:
    case ScreenUpdateItem::PGF_IMAGE:
    case ScreenUpdateItem::WEBP_IMAGE:
        return true;
    default:
        return false;
    }
}

ScreenItemPainter::Result ScreenItemPainter::Paint(ScreenUpdateItem& u, ScreenBuffer& uBuffer) {
    return Draw(Prepare(u, uBuffer), uBuffer);
}

ScreenItemPainter::Prepared ScreenItemPainter::Prepare(const ScreenUpdateItem& u, const ScreenBuffer& uTarget) {
    Prepared uOut;
    uOut.pItem = &u;
    switch (u.m_iType) {
    case ScreenUpdateItem::GIF_IMAGE:
    case ScreenUpdateItem::JPEG_IMAGE:
    case ScreenUpdateItem::PNG_IMAGE:
        DecodeTile(u, uTarget, uOut);
        break;
    case ScreenUpdateItem::PGF_IMAGE:
    case ScreenUpdateItem::WEBP_IMAGE:
        if (u.m_sData && u.m_lLength > 0 && uTarget.m_pBits)
            DecodeCodecTile(u, uTarget, uOut);
        break;
    default:
        break;
    }
    return uOut;
}

ScreenItemPainter::Result ScreenItemPainter::Draw(const Prepared& uPrepared, ScreenBuffer& uBuffer) {
    if (!uPrepared.pItem)
        return Result::NOTHING;
    const ScreenUpdateItem& u = *uPrepared.pItem;
    if (u.m_iType == ScreenUpdateItem::COPY_RECT) {
        if (uBuffer.m_pBits)
            CopyRect(u, uBuffer);
        return Result::NOTHING;
    }
    if (uPrepared.eResult != Result::DRAWN)
        return uPrepared.eResult;
    if (uPrepared.oImage.IsValid()) {
        if (!uBuffer.m_pBits)
            return Result::NOTHING;  // no screen yet: the tile has nowhere to go
        // Tile positions are unsigned on the wire.
        uPrepared.oImage.Draw(&uBuffer, static_cast<uint16_t>(u.m_hX), static_cast<uint16_t>(u.m_hY), u.m_hWidth,
                              u.m_hHeight);
    } else if (!uPrepared.vPixels.empty() && CodecTileFits(u, uBuffer)) {
        const size_t iRowBytes = size_t(u.m_hWidth) * 4;
        uint8_t* pDst = uBuffer.m_pBits + size_t(uint16_t(u.m_hY)) * uBuffer.m_hBytesPerLine + size_t(uint16_t(u.m_hX)) * 4;
        for (size_t iRow = 0; iRow < u.m_hHeight; ++iRow)
            std::memcpy(pDst + iRow * uBuffer.m_hBytesPerLine, uPrepared.vPixels.data() + iRow * iRowBytes, iRowBytes);
    }
    return Result::DRAWN;
}

void ScreenItemPainter::DecodeTile(const ScreenUpdateItem& u, const ScreenBuffer& uTarget, Prepared& uOut) {
    if (!u.m_sData || u.m_lLength <= 0)
        return;
    static const char* kNames[] = {"GIF", "JPEG", "PNG"};
    const char* sName = kNames[u.m_iType];
    static const uint32_t kFormats[] = {CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG};
    CxImage& oImage = uOut.oImage;
    // The picture fills the tile's rectangle, which lies on the screen: a header announcing
    // more is refused before anything is decoded (20 such tiles of 8,192 x 8,192 in 16 x 16
    // rectangles would otherwise cost gigabytes and seconds).
    uint32_t uMaxWidth = u.m_hWidth, uMaxHeight = u.m_hHeight;
    if (uTarget.m_pBits) {
        uMaxWidth = std::min<uint32_t>(uMaxWidth, uTarget.m_hWidth);
        uMaxHeight = std::min<uint32_t>(uMaxHeight, uTarget.m_hHeight);
    }
    oImage.SetSizeLimit(uMaxWidth, uMaxHeight);
    if (!oImage.Decode(u.m_sData, static_cast<uint32_t>(u.m_lLength), kFormats[u.m_iType])) {
        LOG_WRITE(FN, 2, "%s: oImage.Decode() == false (%s; tile %ux%u)", sName, oImage.GetLastError(),
                  unsigned(u.m_hWidth), unsigned(u.m_hHeight));
        uOut.eResult = Result::FAILED;
        return;
    }
    if (!oImage.IsValid()) {
        LOG_WRITE(FN, 2, "%s: oImage.IsValid() == false", sName);
        uOut.eResult = Result::FAILED;
        return;
    }
    uOut.eResult = Result::DRAWN;
}

bool ScreenItemPainter::CodecTileFits(const ScreenUpdateItem& u, const ScreenBuffer& uBuffer) {
    return uBuffer.IsUsable() && uBuffer.m_hBitsPerPixel == 32 &&
           uint32_t(uint16_t(u.m_hX)) + u.m_hWidth <= uBuffer.m_hWidth &&
           uint32_t(uint16_t(u.m_hY)) + u.m_hHeight <= uBuffer.m_hHeight;
}

void ScreenItemPainter::DecodeCodecTile(const ScreenUpdateItem& u, const ScreenBuffer& uTarget, Prepared& uOut) {
    // The codecs write 4 bytes a pixel: any other image is refused, as they refuse it.
    if (!uTarget.IsUsable() || uTarget.m_hBitsPerPixel != 32) {
        uOut.eResult = Result::FAILED;
        return;
    }
    // A tile reaching past the image is left out whole, decoded or not.
    uOut.eResult = Result::DRAWN;
    if (!CodecTileFits(u, uTarget))
        return;
    // Decoded into a scratch image of the tile's size (at least one pixel, so that the codecs
    // take it), which Draw copies into place. A picture larger than its tile is refused from
    // its header by the decoder, before anything is allocated for it.
    ScreenUpdateItem uAtOrigin;
    uAtOrigin.m_iType = u.m_iType;
    uAtOrigin.m_hWidth = u.m_hWidth;
    uAtOrigin.m_hHeight = u.m_hHeight;
    uAtOrigin.m_sData = u.m_sData;
    uAtOrigin.m_lLength = u.m_lLength;
    uAtOrigin.m_bOwnData = false;
    ScreenBuffer uScratch;
    uScratch.m_hWidth = std::max<uint16_t>(u.m_hWidth, 1);
    uScratch.m_hHeight = std::max<uint16_t>(u.m_hHeight, 1);
    uScratch.m_hBitsPerPixel = 32;
    uScratch.m_hBytesPerLine = uint16_t(uScratch.m_hWidth * 4);
    uOut.vPixels.assign(size_t(uScratch.m_hBytesPerLine) * uScratch.m_hHeight, 0);
    uScratch.m_pBits = uOut.vPixels.data();
    const bool bDecoded = u.m_iType == ScreenUpdateItem::PGF_IMAGE ? CodecInterface::PGFDecoding(&uAtOrigin, &uScratch)
                                                                  : CodecInterface::WebPDecoding(&uAtOrigin, &uScratch);
    if (!bDecoded) {
        uOut.vPixels.clear();
        uOut.eResult = Result::FAILED;
    }
}

void ScreenItemPainter::CopyRect(const ScreenUpdateItem& u, ScreenBuffer& uBuffer) {
    if (u.m_hWidth == 0 || u.m_hHeight == 0) {
        LOG_WRITE(FN, 2, "COPY_RECT: oCurrentDestRect.IsEmpty() == true");
        return;
    }
    if (!u.m_sData || u.m_lLength <= 0 || uBuffer.m_hBitsPerPixel != 32)
        return;
    // The move: sign and size of dx, then of dy, each a big-endian 16-bit pair.
    ByteReader oReader(u.m_sData, static_cast<size_t>(u.m_lLength));
    uint16_t hNegativeX = 0, hDx = 0, hNegativeY = 0, hDy = 0;
    if (!oReader.ReadU16(hNegativeX) || !oReader.ReadU16(hDx) || !oReader.ReadU16(hNegativeY) ||
        !oReader.ReadU16(hDy))
        return;
    const int dx = hNegativeX ? -int(hDx) : int(hDx);
    const int dy = hNegativeY ? -int(hDy) : int(hDy);
    const int64_t iBufferWidth = uBuffer.m_hWidth;
    const int64_t iBufferHeight = uBuffer.m_hHeight;
    const int64_t iRowBytes = uBuffer.m_hBytesPerLine;
    const int64_t iBufferEnd = iRowBytes * iBufferHeight;
    const int64_t x = static_cast<uint16_t>(u.m_hX);
    const int64_t y = static_cast<uint16_t>(u.m_hY);
    const int64_t w = u.m_hWidth;
    const int64_t h = u.m_hHeight;
    const int64_t sx = x - dx;
    const int64_t sy = y - dy;
    // A row is copied only when source and destination lie wholly inside the buffer.
    if (x < 0 || sx < 0 || x + w > iBufferWidth || sx + w > iBufferWidth)
        return;
    auto copyRow = [&](int64_t r) {
        const int64_t iDstRow = y + r, iSrcRow = sy + r;
        if (iDstRow < 0 || iSrcRow < 0 || iDstRow >= iBufferHeight || iSrcRow >= iBufferHeight)
            return;
        const int64_t iDst = iDstRow * iRowBytes + x * 4;
        const int64_t iSrc = iSrcRow * iRowBytes + sx * 4;
        if (iDst + w * 4 > iBufferEnd || iSrc + w * 4 > iBufferEnd)
            return;
        std::memmove(uBuffer.m_pBits + iDst, uBuffer.m_pBits + iSrc, static_cast<size_t>(w * 4));
    };
    // Overlapping areas stay intact when a move down copies the bottom row first.
    if (dy > 0) {
        for (int64_t r = h - 1; r >= 0; --r)
            copyRow(r);
    } else {
        for (int64_t r = 0; r < h; ++r)
            copyRow(r);
    }
}
