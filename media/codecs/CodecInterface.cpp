#include "media/codecs/CodecInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <libpgf/PGFimage.h>
#include <libpgf/PGFstream.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

int g_iHighImageQuality = 75;
int g_iLowImageQuality = 60;

namespace {

// Destination checks shared by both decoders. Returns false for a descriptor or item the
// decoders cannot work with; sets bInside when the tile lies wholly within the buffer.
bool CheckTarget(const ScreenUpdateItem* pItem, const ScreenBuffer* pBuffer, bool& bInside)
{
    bInside = false;
    if (!pItem || !pBuffer || !pItem->m_sData || pItem->m_lLength <= 0) return false;
    // Both decoders write 4 bytes per pixel: a 16-bit buffer would be overrun.
    if (!pBuffer->IsUsable() || pBuffer->m_hBitsPerPixel != 32) return false;
    const uint32_t x = uint16_t(pItem->m_hX);
    const uint32_t y = uint16_t(pItem->m_hY);
    bInside = x + pItem->m_hWidth <= pBuffer->m_hWidth && y + pItem->m_hHeight <= pBuffer->m_hHeight;
    return true;
}

uint8_t* TileOrigin(const ScreenUpdateItem* pItem, ScreenBuffer* pBuffer)
{
    const size_t x = uint16_t(pItem->m_hX);
    const size_t y = uint16_t(pItem->m_hY);
    return pBuffer->m_pBits + y * pBuffer->m_hBytesPerLine + x * (pBuffer->m_hBitsPerPixel / 8);
}

// Reads the picture's fields from a PGF header: width, height, bits per pixel, channels.
// False (logged) when the header is not there whole.
bool ReadPGFHeader(const uint8_t* pData, uint32_t uLength, uint32_t& uWidth, uint32_t& uHeight, uint8_t& uBpp,
                   uint8_t& uChannels)
{
    // Magic and version (4 bytes), header size (2 bytes before version 6, 4 since), then
    // width, height (4 bytes each), levels, quality, bits per pixel, channels, mode.
    constexpr uint8_t VERSION6 = 32;
    ByteReader r(pData, uLength);
    const uint8_t* pMagic = nullptr;
    uint8_t uVersion = 0;
    if (!r.Take(3, pMagic) || std::memcmp(pMagic, "PGF", 3) != 0 || !r.ReadU8(uVersion)) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0, "PGF tile without PGF signature, length %u", uLength);
        return false;
    }
    const uint32_t uHeader = (uVersion & VERSION6) ? 8 : 6;
    uint8_t uLevels = 0, uQuality = 0;
    // The whole fixed header (16 bytes after the header size) must be there.
    if (!r.CanRead(uHeader + 16 - r.position()) || !r.Skip(uHeader - r.position()) || !r.ReadU32LE(uWidth) ||
        !r.ReadU32LE(uHeight) || !r.ReadU8(uLevels) || !r.ReadU8(uQuality) || !r.ReadU8(uBpp) ||
        !r.ReadU8(uChannels)) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0, "PGF tile truncated in its header, length %u", uLength);
        return false;
    }
    return true;
}

// Looks at the PGF header before libpgf allocates anything for the image: the image must be a
// 24-bit, 3-channel colour image of the tile's size. The picture is decoded whole and only the
// tile's rectangle of it is shown, so a larger one is refused here: a 1 x 1 tile carrying a
// picture of the whole screen would cost the screen's decoding for one pixel.
bool CheckPGFHeader(const uint8_t* pData, uint32_t uLength, uint32_t uTileWidth, uint32_t uTileHeight)
{
    uint32_t uWidth = 0, uHeight = 0;
    uint8_t uBpp = 0, uChannels = 0;
    if (!ReadPGFHeader(pData, uLength, uWidth, uHeight, uBpp, uChannels))
        return false;
    if (uWidth > uTileWidth || uHeight > uTileHeight) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0,
                  "PGF picture of %u x %u is larger than its %u x %u tile: refused", uWidth, uHeight, uTileWidth,
                  uTileHeight);
        return false;
    }
    if (uWidth > CodecInterface::MAX_TILE_SIDE || uHeight > CodecInterface::MAX_TILE_SIDE ||
        uWidth < uTileWidth || uHeight < uTileHeight || uBpp != 24 || uChannels != 3) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0,
                  "PGF image %ux%u at %u bits does not fit tile %ux%u", uWidth, uHeight,
                  unsigned(uBpp), uTileWidth, uTileHeight);
        return false;
    }
    return true;
}

void LogPGFFailure(const IOException& e, const char* sNoMemory, const char* sOther)
{
    LOG_WRITE("CodecInterface::PGFDecoding", 0, "%s", e.error == InsufficientMemory ? sNoMemory : sOther);
}

} // namespace

bool CodecInterface::PGFPictureSize(const ScreenUpdateItem* pItem, uint32_t& uWidth, uint32_t& uHeight)
{
    uint8_t uBpp = 0, uChannels = 0;
    return pItem && pItem->m_sData && pItem->m_lLength > 0 &&
           ReadPGFHeader(pItem->m_sData, uint32_t(pItem->m_lLength), uWidth, uHeight, uBpp, uChannels);
}

bool CodecInterface::PGFDecoding(ScreenUpdateItem* pItem, ScreenBuffer* pBuffer)
{
    bool bInside = false;
    if (!CheckTarget(pItem, pBuffer, bInside)) return false;
    if (!bInside) return true;

    const uint32_t uTileWidth = pItem->m_hWidth;
    const uint32_t uTileHeight = pItem->m_hHeight;
    if (!CheckPGFHeader(pItem->m_sData, uint32_t(pItem->m_lLength), uTileWidth, uTileHeight))
        return false;

    // The stream reads the tile's own bytes in place: nothing is copied, and nothing grows (the
    // library would grow a buffer of its own with realloc, which is not how it was allocated).
    CPGFMemoryStream oInputStream(pItem->m_sData, size_t(pItem->m_lLength));

    CPGFImage oPPPImage;
    try {
        oPPPImage.Open(&oInputStream);
    } catch (IOException& e) {
        LogPGFFailure(e, "PPP: oPPPImage.Open() failed, out of memory.", "PPP: oPPPImage.Open() failed");
        return false;
    }
    // The header as libpgf understood it must agree with what was checked above.
    if (oPPPImage.BPP() != 24 || oPPPImage.Channels() != 3 || oPPPImage.Mode() != ImageModeRGBColor ||
        oPPPImage.Width() != uTileWidth || oPPPImage.Height() != uTileHeight ||
        oPPPImage.Width() > MAX_TILE_SIDE || oPPPImage.Height() > MAX_TILE_SIDE) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0, "PPP: image %ux%u mode %d at %d bits refused",
                  oPPPImage.Width(), oPPPImage.Height(), int(oPPPImage.Mode()), int(oPPPImage.BPP()));
        return false;
    }
    try {
        oPPPImage.Read(0);
    } catch (IOException& e) {
        LogPGFFailure(e, "PPP: oPPPImage.Read() failed, out of memory.", "PPP: oPPPImage.Read() failed");
        return false;
    }

    const int iPitch = oPPPImage.BPP() * oPPPImage.Width() / 8;
    const size_t uSize = size_t(oPPPImage.Height()) * size_t(iPitch);
    std::unique_ptr<uint8_t[]> sBitmap(new (std::nothrow) uint8_t[uSize]);
    if (!sBitmap) {
        LOG_WRITE("CodecInterface::PGFDecoding", 0, "PPP: failed to allocation memory -- %d bytes", int(uSize));
        return false;
    }
    try {
        oPPPImage.GetBitmap(iPitch, sBitmap.get(), oPPPImage.BPP());
    } catch (IOException& e) {
        LogPGFFailure(e, "PPP: oPPPImage.GetBitmap() failed, out of memory.", "PPP: oPPPImage.GetBitmap() failed");
        return false;
    }

    // 24-bit rows widen to 32-bit pixels whose fourth byte is 0.
    uint8_t* pDstRow = TileOrigin(pItem, pBuffer);
    const uint8_t* pSrcRow = sBitmap.get();
    for (uint32_t iRow = 0; iRow < uTileHeight; ++iRow) {
        const uint8_t* pSrc = pSrcRow;
        uint8_t* pDst = pDstRow;
        for (uint32_t iCol = 0; iCol < uTileWidth; ++iCol) {
            pDst[0] = pSrc[0];
            pDst[1] = pSrc[1];
            pDst[2] = pSrc[2];
            pDst[3] = 0;
            pSrc += 3;
            pDst += 4;
        }
        pSrcRow += iPitch;
        pDstRow += pBuffer->m_hBytesPerLine;
    }
    return true;
}

bool CodecInterface::WebPDecoding(ScreenUpdateItem* pItem, ScreenBuffer* pBuffer)
{
    bool bInside = false;
    if (!CheckTarget(pItem, pBuffer, bInside)) return false;
    if (!bInside) return true;

    // The decoded rows are copied whole into the tile, so the picture must be exactly the
    // tile's size; anything else is refused from its header, before libwebp allocates for it
    // (a taller picture would be decoded only to be cut off).
    int iWidth = 0, iHeight = 0;
    if (!WebPGetInfo(pItem->m_sData, size_t(pItem->m_lLength), &iWidth, &iHeight)) return false;
    if (iWidth != pItem->m_hWidth || iHeight != pItem->m_hHeight) {
        LOG_WRITE("CodecInterface::WebPDecoding", 2, "WebP picture %dx%d does not fit tile %ux%u: refused", iWidth,
                  iHeight, unsigned(pItem->m_hWidth), unsigned(pItem->m_hHeight));
        return false;
    }

    uint8_t* sDecoded = WebPDecodeBGRA(pItem->m_sData, size_t(pItem->m_lLength), &iWidth, &iHeight);
    if (!sDecoded) return false;
    if (iWidth != pItem->m_hWidth || iHeight != pItem->m_hHeight) {
        WebPFree(sDecoded);
        return false;
    }
    const size_t uRowBytes = size_t(iWidth) * 4;
    uint8_t* pDst = TileOrigin(pItem, pBuffer);
    const uint8_t* pSrc = sDecoded;
    for (uint32_t iRow = 0; iRow < pItem->m_hHeight; ++iRow) {
        std::memcpy(pDst, pSrc, uRowBytes);
        pSrc += uRowBytes;
        pDst += pBuffer->m_hBytesPerLine;
    }
    WebPFree(sDecoded);
    return true;
}

ScreenUpdateItem* CodecInterface::WebPEncoding(CodecRect* pArea, ScreenBuffer* pBuffer,
                                               int iQuality, int iKind, int iReserved, bool bHigh)
{
    return WebPEncoding(pArea, pBuffer, iQuality, iKind, iReserved, bHigh, 0);
}

ScreenUpdateItem* CodecInterface::WebPEncoding(CodecRect* pArea, ScreenBuffer* pBuffer,
                                               int iQuality, int iKind, int /*iReserved*/, bool bHigh, int iMethod)
{
    auto* pItem = new ScreenUpdateItem();
    pItem->m_iType = ScreenUpdateItem::WEBP_IMAGE;
    pItem->m_bDeleteData = false;
    if (!pArea || !pBuffer || !pBuffer->IsUsable()) return pItem;

    const int32_t iBufferWidth = pBuffer->m_hWidth;
    const int32_t iBufferHeight = pBuffer->m_hHeight;
    pArea->left = std::max(pArea->left, 0);
    pArea->top = std::max(pArea->top, 0);
    pArea->right = std::max(std::min(pArea->right, iBufferWidth), pArea->left);
    pArea->bottom = std::max(std::min(pArea->bottom, iBufferHeight), pArea->top);
    // A left or top beyond the buffer leaves an empty area; nothing to encode then.
    const int32_t w = std::max(pArea->right - pArea->left, 0);
    const int32_t h = std::max(pArea->bottom - pArea->top, 0);
    pItem->m_hX = int16_t(pArea->left);
    pItem->m_hY = int16_t(pArea->top);
    pItem->m_hWidth = uint16_t(w);
    pItem->m_hHeight = uint16_t(h);
    if (w == 0 || h == 0 || pArea->left >= iBufferWidth || pArea->top >= iBufferHeight) return pItem;

    WebPConfig oConfig;
    if (!WebPConfigPreset(&oConfig, WEBP_PRESET_DEFAULT, 75)) return pItem;
    oConfig.method = std::clamp(iMethod, 0, 6);
    switch (iKind) {
    case 3: oConfig.quality = bHigh ? 25.0f : 20.0f; break;
    case 4: oConfig.quality = float(bHigh ? g_iHighImageQuality : g_iLowImageQuality); break;
    case 5: oConfig.lossless = 1; oConfig.quality = 75.0f; break;
    default: oConfig.quality = 75.0f; break;
    }
    WebPValidateConfig(&oConfig);

    WebPPicture oPicture;
    if (!WebPPictureInit(&oPicture)) return pItem;
    oPicture.width = w;
    oPicture.height = h;
    const size_t uBytesPerPixel = pBuffer->m_hBitsPerPixel / 8;
    const uint8_t* pOrigin = pBuffer->m_pBits + size_t(pArea->top) * pBuffer->m_hBytesPerLine +
                             size_t(pArea->left) * uBytesPerPixel;
    // A lossy tile of a 32-bit screen goes from the screen's rows to the encoder's YUV planes
    // in one step; copying it into an opaque ARGB picture first, which the encoder converts
    // again, took as long as a third of the encoding on a full screen. The result is the same.
    const bool bDirect = !oConfig.lossless && pBuffer->m_hBitsPerPixel == 32;
    oPicture.use_argb = bDirect ? 0 : 1;
    if (bDirect ? !WebPPictureImportBGRX(&oPicture, pOrigin, int(pBuffer->m_hBytesPerLine))
                : !WebPPictureAlloc(&oPicture)) {
        WebPPictureFree(&oPicture);
        return pItem;
    }

    if (!bDirect) {
        for (int32_t iRow = 0; iRow < h; ++iRow) {
            const uint8_t* pSrc = pOrigin + size_t(iRow) * pBuffer->m_hBytesPerLine;
            auto* pDst = reinterpret_cast<uint8_t*>(oPicture.argb + size_t(iRow) * oPicture.argb_stride);
            if (pBuffer->m_hBitsPerPixel == 32) {
                std::memcpy(pDst, pSrc, size_t(w) * 4);
                for (int32_t i = 0; i < w; ++i) pDst[i * 4 + 3] = 255;
            } else {
                ScreenBuffer::WidenRgb555Row(pSrc, pDst, size_t(w));
            }
        }
    }

    WebPMemoryWriter oWriter;
    WebPMemoryWriterInit(&oWriter);
    oPicture.writer = WebPMemoryWrite;
    oPicture.custom_ptr = &oWriter;
    if (WebPEncode(&oConfig, &oPicture) && oWriter.mem && oWriter.size > 0) {
        pItem->m_sData = oWriter.mem;
        pItem->m_lLength = int32_t(oWriter.size);
    } else {
        WebPMemoryWriterClear(&oWriter);
    }
    WebPPictureFree(&oPicture);
    return pItem;
}
