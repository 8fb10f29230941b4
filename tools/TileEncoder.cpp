/*
 * Turns raw pixels into GIF, JPEG, PNG, WebP or PGF bytes held in memory. GIF and PNG output
 * arrives piece by piece through callbacks that append to the result vector, while the other
 * encoders fill a buffer of their library's, which is copied out before it is released. Both GIF
 * methods share EncodeGifRows, which pulls its pixels one row at a time. Failures of the
 * libraries, whether return codes, jumps or exceptions, all end as an empty result.
 */
#include "tools/TileEncoder.h"

#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include <PGFimage.h>
#include <PGFstream.h>
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

namespace {

int GifWrite(GifFileType* oGif, const GifByteType* pData, int iLength) {
    auto* oOut = static_cast<TileEncoder::Bytes*>(oGif->UserData);
    oOut->insert(oOut->end(), pData, pData + iLength);
    // giflib treats a count other than iLength as a write error.
    return iLength;
}

void PngWrite(png_structp oPng, png_bytep pData, png_size_t iLength) {
    auto* oOut = static_cast<TileEncoder::Bytes*>(png_get_io_ptr(oPng));
    oOut->insert(oOut->end(), pData, pData + iLength);
}

// PngWrite appends straight to the vector, so nothing waits to be flushed. With a null pointer in
// its place libpng would use its default flush, which expects a stdio file.
void PngFlush(png_structp) {}

// The web palette's GIF of iWidth x iHeight; fRow(y) gives row y as 32-bit pixels.
TileEncoder::Bytes EncodeGifRows(int iWidth, int iHeight, const std::function<const uint8_t*(int)>& fRow) {
    TileEncoder::Bytes oOut;
    if (iWidth <= 0 || iHeight <= 0)
        return oOut;
    int iError = 0;
    GifFileType* oGif = EGifOpen(&oOut, GifWrite, &iError);
    if (!oGif)
        return {};
    ColorMapObject* oMap = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        // Six levels per channel make 216 colours, but a GIF colour table needs a power of two, so
        // entries 216 to 255 repeat the last one, white.
        int iIndex = i < 216 ? i : 215;
        oMap->Colors[i].Red = GifByteType((iIndex / 36) * 51);
        oMap->Colors[i].Green = GifByteType(((iIndex / 6) % 6) * 51);
        oMap->Colors[i].Blue = GifByteType((iIndex % 6) * 51);
    }
    bool bOk = EGifPutScreenDesc(oGif, iWidth, iHeight, 8, 0, oMap) == GIF_OK &&
               EGifPutImageDesc(oGif, 0, 0, iWidth, iHeight, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> oLine(static_cast<size_t>(iWidth));
    for (int y = 0; bOk && y < iHeight; ++y) {
        const uint8_t* pRow = fRow(y);
        for (int x = 0; x < iWidth; ++x) {
            // Adding 25 before dividing by 51 picks the nearest level: 100 gives 2, which the
            // palette shows as 102. White gives 5, 5, 5 and so index 215, the highest used.
            int b = (pRow[x * 4] + 25) / 51, g = (pRow[x * 4 + 1] + 25) / 51, r = (pRow[x * 4 + 2] + 25) / 51;
            oLine[size_t(x)] = GifPixelType(r * 36 + g * 6 + b);
        }
        bOk = EGifPutLine(oGif, oLine.data(), iWidth) == GIF_OK;
    }
    // Closing writes the GIF trailer through GifWrite and frees oGif, so it runs after a failed
    // row too, and oOut is complete only afterwards.
    if (EGifCloseFile(oGif, &iError) != GIF_OK)
        bOk = false;
    GifFreeMapObject(oMap);
    if (!bOk)
        oOut.clear();
    return oOut;
}

}  // namespace

TileEncoder::Bytes TileEncoder::EncodeGif(const uint8_t* pBgra, int iWidth, int iHeight) {
    if (!pBgra)
        return {};
    return EncodeGifRows(iWidth, iHeight, [&](int y) { return pBgra + size_t(y) * iWidth * 4; });
}

TileEncoder::Bytes TileEncoder::EncodeSolidGif(int iWidth, int iHeight, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> oRow;
    for (int x = 0; x < iWidth; ++x)
        oRow.insert(oRow.end(), {b, g, r, 255});
    // The same row serves for every y. The colour still snaps to the palette: a red of 200 becomes
    // 204. With iWidth at 0 or below, EncodeGifRows returns before asking for a row.
    return EncodeGifRows(iWidth, iHeight, [&](int) { return oRow.data(); });
}

TileEncoder::Bytes TileEncoder::EncodeJpeg(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality) {
    Bytes oOut;
    tjhandle hJpeg = tjInitCompress();
    if (!hJpeg)
        return oOut;
    // A null pointer lets TurboJPEG allocate the output itself, which is why tjFree must release
    // it on both outcomes.
    unsigned char* pJpeg = nullptr;
    unsigned long lSize = 0;
    if (tjCompress2(hJpeg, pBgra, iWidth, iWidth * 4, iHeight, TJPF_BGRA, &pJpeg, &lSize, TJSAMP_420,
                    iQuality, TJFLAG_ACCURATEDCT) == 0)
        oOut.assign(pJpeg, pJpeg + lSize);
    tjFree(pJpeg);
    tjDestroy(hJpeg);
    return oOut;
}

TileEncoder::Bytes TileEncoder::EncodePng(const uint8_t* pBgra, int iWidth, int iHeight) {
    Bytes oOut;
    png_structp oPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!oPng)
        return oOut;
    png_infop oInfo = png_create_info_struct(oPng);
    // With no error handler set, libpng reports errors by jumping back here, so this one branch
    // cleans up for all the calls below. oInfo is tested first because it may be null.
    if (!oInfo || setjmp(png_jmpbuf(oPng))) {
        png_destroy_write_struct(&oPng, oInfo ? &oInfo : nullptr);
        return {};
    }
    png_set_write_fn(oPng, &oOut, PngWrite, PngFlush);
    png_set_IHDR(oPng, oInfo, png_uint_32(iWidth), png_uint_32(iHeight), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(oPng, oInfo);
    // Makes libpng take blue first; without it red and blue would be swapped. It must come before
    // the first row is written.
    png_set_bgr(oPng);
    for (int y = 0; y < iHeight; ++y)
        png_write_row(oPng, const_cast<png_bytep>(pBgra + size_t(y) * iWidth * 4));
    png_write_end(oPng, oInfo);
    png_destroy_write_struct(&oPng, &oInfo);
    return oOut;
}

TileEncoder::Bytes TileEncoder::EncodeWebP(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality) {
    uint8_t* pOut = nullptr;
    size_t iSize = WebPEncodeBGRA(pBgra, iWidth, iHeight, iWidth * 4, float(iQuality), &pOut);
    Bytes oOut;
    if (iSize && pOut)
        oOut.assign(pOut, pOut + iSize);
    // The buffer belongs to libwebp's allocator; pOut is still null if encoding failed early,
    // which WebPFree accepts.
    WebPFree(pOut);
    return oOut;
}

TileEncoder::Bytes TileEncoder::EncodeLosslessWebP(const uint8_t* pBgra, int iWidth, int iHeight) {
    uint8_t* pOut = nullptr;
    // Lossless holds for visible pixels: under alpha 0 libwebp's default settings may change the
    // colours.
    size_t iSize = WebPEncodeLosslessBGRA(pBgra, iWidth, iHeight, iWidth * 4, &pOut);
    Bytes oOut;
    if (iSize && pOut)
        oOut.assign(pOut, pOut + iSize);
    WebPFree(pOut);
    return oOut;
}

TileEncoder::Bytes TileEncoder::EncodePgf(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality) {
    Bytes oOut;
    if (!pBgra || iWidth <= 0 || iHeight <= 0)
        return oOut;
    std::vector<uint8_t> oBgr(size_t(iWidth) * iHeight * 3);
    // Drops alpha, as the header below declares three channels: pixel 5 moves from byte 20 to byte
    // 15. Rows end up without padding, matching the pitch of iWidth * 3.
    for (size_t i = 0, n = size_t(iWidth) * iHeight; i < n; ++i)
        std::memcpy(&oBgr[i * 3], pBgra + i * 4, 3);
    try {
        CPGFImage oImage;
        PGFHeader uHeader;
        uHeader.width = UINT32(iWidth);
        uHeader.height = UINT32(iHeight);
        uHeader.nLevels = 0;  // the library picks the number of levels
        uHeader.quality = UINT8(iQuality);
        uHeader.bpp = 24;
        uHeader.channels = 3;
        uHeader.mode = ImageModeRGBColor;
        oImage.SetHeader(uHeader);
        oImage.ImportBitmap(iWidth * 3, oBgr.data(), 24);
        CPGFMemoryStream oStream(size_t(iWidth) * iHeight * 4 + 16384);
        UINT32 iWritten = 0;
        oImage.Write(&oStream, &iWritten);
        // GetPos is the length written, not the buffer's capacity. The copy must happen before
        // oStream goes out of scope and frees its buffer.
        oOut.assign(oStream.GetBuffer(), oStream.GetBuffer() + oStream.GetPos());
    } catch (...) {
        // libpgf reports errors by throwing; they stop here, so callers need no handler.
        oOut.clear();
    }
    return oOut;
}
