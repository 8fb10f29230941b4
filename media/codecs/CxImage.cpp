/*
 * Holds one picture as top-down rows of 4 bytes a pixel (B, G, R, alpha), filled from JPEG, PNG,
 * GIF or BMP data or from raw rows, and crops it, draws it into a 32-bit screen buffer or encodes
 * it as JPEG, PNG or GIF. Decode lets a decoder for the format fill a separate Picture and takes
 * it over only on success, so failed data leaves the earlier picture in place. The decoders and
 * CreateFromArray put the announced size through SizeAllowed before they allocate pixels. The two
 * FromArray encoders bypass the held picture and compress the caller's rows directly. Encoded data
 * leaves in a malloc() block that the caller frees.
 */
#include "media/codecs/CxImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include "media/ScreenBuffer.h"
#include "support/ByteReader.h"

namespace {

// Read position over the caller's bytes, which are not copied and must outlive the giflib handle.
// uPos never passes n, so n - uPos cannot wrap.
struct GifMemory {
    const uint8_t* p;
    size_t n;
    size_t uPos;
};

// Reached by giflib through the handle's UserData. Near the end it hands out fewer bytes than
// asked, and from then on 0, which giflib takes as a read failure; DecodeGif turns that into a
// "damaged" error.
int GifRead(GifFileType* pGif, GifByteType* pOut, int iLength)
{
    auto* m = static_cast<GifMemory*>(pGif->UserData);
    if (iLength <= 0) return 0;
    const size_t uCount = std::min(size_t(iLength), m->n - m->uPos);
    std::memcpy(pOut, m->p + m->uPos, uCount);
    m->uPos += uCount;
    return int(uCount);
}

// Appends to the vector that EncodeGif gave to EGifOpen. giflib compares the returned count with
// what it asked to write, so the full length must come back.
int GifWrite(GifFileType* pGif, const GifByteType* pData, int iLength)
{
    auto* o = static_cast<std::vector<uint8_t>*>(pGif->UserData);
    if (iLength > 0) o->insert(o->end(), pData, pData + iLength);
    return iLength;
}

// Looks at every fourth byte from index 3 and stops at the first that is not 255. A picture whose
// alpha channel is opaque throughout thus counts as having none, which lets Draw skip blending and
// EncodePng leave the channel out.
bool AnyTransparent(const std::vector<uint8_t>& oPixels)
{
    for (size_t i = 3; i < oPixels.size(); i += 4)
        if (oPixels[i] != 255) return true;
    return false;
}

// libpng's output gathered in one malloc() block, as the callers receive it.
struct PngSink {
    uint8_t* p = nullptr;
    size_t uSize = 0;
    size_t uCapacity = 0;
};

// Grows by doubling, or to the exact need when that is more: a first write of 8 bytes gives a
// capacity of 8, and 4 more bytes then give max(16, 12) = 16. uSize never exceeds uCapacity, so
// the subtraction in the test cannot wrap.
void PngSinkWrite(png_structp pPng, png_bytep pData, size_t uLength)
{
    auto* s = static_cast<PngSink*>(png_get_io_ptr(pPng));
    if (uLength > s->uCapacity - s->uSize) {
        // Sizes stay far below SIZE_MAX: the picture itself is at most MAX_PIXELS * 4 bytes.
        const size_t uCapacity = std::max(s->uCapacity * 2, s->uSize + uLength);
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; s->p must still name it so that EncodePngFromArray can free it after the
        // jump.
        auto* pGrown = static_cast<uint8_t*>(std::realloc(s->p, uCapacity));
        if (!pGrown) png_error(pPng, "out of memory");
        s->p = pGrown;
        s->uCapacity = uCapacity;
    }
    std::memcpy(s->p + s->uSize, pData, uLength);
    s->uSize += uLength;
}

// Memory needs no flushing, but a function has to be given: with a null one libpng may install its
// own, which treats the I/O pointer as a FILE.
void PngSinkFlush(png_structp) {}

// Errors unwind to the setjmp in WriteBgrxPng; nothing is printed.
void PngError(png_structp pPng, png_const_charp) { png_longjmp(pPng, 1); }
// Returning lets the encoding go on after a warning; only PngError ends it.
void PngWarning(png_structp, png_const_charp) {}

// Every libpng call that can fail, in a function without C++ objects: libpng reports errors
// with longjmp, which would skip their destructors.
bool WriteBgrxPng(png_structp pPng, png_infop pInfo, const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight,
                  uint32_t uBytesPerLine)
{
    // Returns 0 when first called; after a libpng error execution resumes here with a nonzero
    // value. It has to stand before the first call that can fail, and this function must still be
    // active when PngError jumps.
    if (setjmp(png_jmpbuf(pPng))) return false;
    png_set_IHDR(pPng, pInfo, uWidth, uHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Screens repeat rows (flat areas, lines of text): the Up filter turns a repeat into zeros
    // and the fastest zlib level packs those well. Measured on screen tiles and a 1080p page,
    // this gives about the size of libpng's adaptive filtering in a fifth to a tenth of its time.
    png_set_filter(pPng, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(pPng, 1);
    // The filter and compression level must be set by now. The row transformations below come
    // after it, because libpng works out its row layout while writing the header and the filler
    // has to be applied on top of that.
    png_write_info(pPng, pInfo);
    // Rows are B, G, R and a byte that is dropped.
    png_set_bgr(pPng);
    // Tells libpng that the rows have 4 bytes a pixel although the file stores 3. The filler value
    // 0 has no effect when writing.
    png_set_filler(pPng, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < uHeight; ++y) png_write_row(pPng, pArray + size_t(y) * uBytesPerLine);
    png_write_end(pPng, nullptr);
    return true;
}

} // namespace

// The result of Decode is dropped here, so a caller has to ask the object itself whether it holds
// a picture. A limit given to SetSizeLimit afterwards comes too late for this data.
CxImage::CxImage(const uint8_t* pBuffer, uint32_t uSize, uint32_t uImageType)
{
    Decode(pBuffer, uSize, uImageType);
}

// Returns false so that a failing method can record its reason and leave in one statement. It is
// const because the encoders, const themselves, report through it too.
bool CxImage::Fail(const char* sText) const
{
    m_sLastError = sText;
    return false;
}

// Can only narrow the built-in MAX_SIDE, never widen it. It governs later calls of Decode and
// CreateFromArray and leaves a picture already held alone; a limit of 0 refuses every picture.
void CxImage::SetSizeLimit(uint32_t uMaxWidth, uint32_t uMaxHeight)
{
    m_uMaxWidth = std::min(uMaxWidth, MAX_SIDE);
    m_uMaxHeight = std::min(uMaxHeight, MAX_SIDE);
}

bool CxImage::SizeAllowed(uint64_t uWidth, uint64_t uHeight)
{
    if (uWidth == 0 || uHeight == 0) return Fail("empty image");
    // The refusal names the size the data announced, so that its log line shows what was asked.
    char sText[128];
    // The sides are compared first and the product is taken in 64 bits: in 32 bits, 65536 x 65536
    // would wrap to 0 and pass as small.
    if (uWidth > MAX_SIDE || uHeight > MAX_SIDE || uWidth * uHeight > MAX_PIXELS) {
        std::snprintf(sText, sizeof(sText), "image too large: width x height %llu x %llu",
                      static_cast<unsigned long long>(uWidth), static_cast<unsigned long long>(uHeight));
        return Fail(sText);
    }
    if (uWidth > m_uMaxWidth || uHeight > m_uMaxHeight) {
        std::snprintf(sText, sizeof(sText),
                      "image larger than the size limit: width x height %llu x %llu, at most %u x %u",
                      static_cast<unsigned long long>(uWidth), static_cast<unsigned long long>(uHeight),
                      unsigned(m_uMaxWidth), unsigned(m_uMaxHeight));
        return Fail(sText);
    }
    return true;
}

// Each test checks the length before it touches the bytes, so short data falls through to unknown.
// Only the signature is looked at; whether the rest is sound is for the decoder to find out.
uint32_t CxImage::DetectFormat(const uint8_t* p, uint32_t n)
{
    if (!p) return CXIMAGE_FORMAT_UNKNOWN;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return CXIMAGE_FORMAT_JPG;
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return CXIMAGE_FORMAT_PNG;
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) return CXIMAGE_FORMAT_GIF;
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') return CXIMAGE_FORMAT_BMP;
    return CXIMAGE_FORMAT_UNKNOWN;
}

// A type named by the caller is taken at its word, without a look at the signature; data of
// another kind then fails in the chosen decoder. Only the unknown type leads to detection.
bool CxImage::Decode(const uint8_t* pBuffer, uint32_t uSize, uint32_t uImageType)
{
    if (!pBuffer || uSize == 0) return Fail("no data");
    uint32_t uType = uImageType == CXIMAGE_FORMAT_UNKNOWN ? DetectFormat(pBuffer, uSize) : uImageType;
    Picture oPicture;
    bool bOk = false;
    switch (uType) {
    case CXIMAGE_FORMAT_JPG: bOk = DecodeJpeg(pBuffer, uSize, oPicture); break;
    case CXIMAGE_FORMAT_PNG: bOk = DecodePng(pBuffer, uSize, oPicture); break;
    case CXIMAGE_FORMAT_GIF: bOk = DecodeGif(pBuffer, uSize, oPicture); break;
    case CXIMAGE_FORMAT_BMP: bOk = DecodeBmp(pBuffer, uSize, oPicture); break;
    default: return Fail("unknown image format");
    }
    if (!bOk) return false;
    // From here on nothing fails: the members change together, so size, alpha flag and pixels
    // always belong to the same picture.
    m_uWidth = oPicture.uWidth;
    m_uHeight = oPicture.uHeight;
    m_bAlpha = oPicture.bAlpha;
    m_oPixels = std::move(oPicture.oPixels);
    m_uType = uType;
    m_sLastError.clear();
    return true;
}

// TurboJPEG writes the pixels directly in the class's own layout and sets the fourth byte to 255,
// so no conversion pass follows and bAlpha can be false without a scan.
bool CxImage::DecodeJpeg(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut)
{
    std::unique_ptr<void, int (*)(tjhandle)> pHandle(tjInitDecompress(), tjDestroy);
    if (!pHandle) return Fail("tjInitDecompress failed");
    int iWidth = 0, iHeight = 0, iSubsampling = 0, iColourspace = 0;
    if (tjDecompressHeader3(pHandle.get(), pBuffer, uSize, &iWidth, &iHeight, &iSubsampling, &iColourspace) != 0)
        return Fail("JPEG header unreadable");
    if (iWidth <= 0 || iHeight <= 0) return Fail("JPEG size damaged");
    if (!SizeAllowed(uint64_t(iWidth), uint64_t(iHeight))) return false;
    std::vector<uint8_t> oPixels(size_t(iWidth) * iHeight * 4);
    // A warning (a truncated or damaged stream, filled in by libjpeg) counts as a failure:
    // the picture would not be what was sent.
    if (tjDecompress2(pHandle.get(), pBuffer, uSize, oPixels.data(), iWidth, iWidth * 4, iHeight, TJPF_BGRA,
                      TJFLAG_STOPONWARNING) != 0)
        return Fail("JPEG data damaged");
    oOut.uWidth = uint32_t(iWidth);
    oOut.uHeight = uint32_t(iHeight);
    oOut.bAlpha = false;
    oOut.oPixels = std::move(oPixels);
    return true;
}

bool CxImage::DecodePng(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut)
{
    png_image oImage;
    std::memset(&oImage, 0, sizeof(oImage));
    oImage.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&oImage, pBuffer, uSize)) return Fail("PNG header unreadable");
    if (!SizeAllowed(oImage.width, oImage.height)) {
        png_image_free(&oImage);
        return false;
    }
    // Has to be read before the next line replaces the format. Setting PNG_FORMAT_BGRA makes
    // libpng convert any source, grey, palette or 16-bit, to 4 bytes a pixel, and PNG_IMAGE_SIZE
    // below depends on it.
    const bool bSourceAlpha = (oImage.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    oImage.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> oPixels(PNG_IMAGE_SIZE(oImage));
    // png_image_finish_read frees the image's resources whether it succeeds or not.
    if (!png_image_finish_read(&oImage, nullptr, oPixels.data(), 0, nullptr)) return Fail("PNG data damaged");
    oOut.uWidth = oImage.width;
    oOut.uHeight = oImage.height;
    oOut.bAlpha = bSourceAlpha && AnyTransparent(oPixels);
    oOut.oPixels = std::move(oPixels);
    return true;
}

// Walks the GIF's records until the first image, paints that one and stops, so an animation yields
// its first frame. Extensions met on the way are read only for the transparent colour index.
bool CxImage::DecodeGif(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut)
{
    GifMemory oMemory{pBuffer, uSize, 0};
    int iError = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> pGif(DGifOpen(&oMemory, GifRead, &iError), [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    if (!pGif) return Fail("GIF header unreadable");
    // Negative sizes become 0, which SizeAllowed refuses as an empty image, instead of turning
    // into huge unsigned numbers.
    if (!SizeAllowed(uint64_t(std::max(pGif->SWidth, 0)), uint64_t(std::max(pGif->SHeight, 0)))) return false;
    const uint32_t uWidth = uint32_t(pGif->SWidth), uHeight = uint32_t(pGif->SHeight);

    // The first image is painted onto a transparent canvas of the logical screen's size.
    std::vector<uint8_t> oPixels(size_t(uWidth) * uHeight * 4, 0);
    int iTransparent = -1;
    for (;;) {
        GifRecordType eType;
        if (DGifGetRecordType(pGif.get(), &eType) != GIF_OK) return Fail("GIF record damaged");
        if (eType == TERMINATE_RECORD_TYPE) return Fail("GIF without an image");
        if (eType == EXTENSION_RECORD_TYPE) {
            int iCode = 0;
            GifByteType* pExtension = nullptr;
            if (DGifGetExtension(pGif.get(), &iCode, &pExtension) != GIF_OK) return Fail("GIF extension damaged");
            if (iCode == GRAPHICS_EXT_FUNC_CODE && pExtension) {
                // Its length, then the flags, the delay (2 bytes) and the transparent index.
                ByteReader r(pExtension + 1, pExtension[0]);
                uint8_t uFlags = 0, uIndex = 0;
                if (r.ReadU8(uFlags) && r.Skip(2) && r.ReadU8(uIndex) && (uFlags & 1))
                    iTransparent = uIndex;
            }
            // The remaining sub-blocks must be read to the end, which giflib signals with a null
            // pointer; otherwise the next record type would be taken from the middle of the
            // extension.
            while (pExtension) {
                if (DGifGetExtensionNext(pGif.get(), &pExtension) != GIF_OK) return Fail("GIF extension damaged");
            }
            continue;
        }
        if (eType != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(pGif.get()) != GIF_OK) return Fail("GIF image descriptor damaged");
        const GifImageDesc& oDesc = pGif->Image;
        if (oDesc.Width <= 0 || oDesc.Height <= 0 || oDesc.Left < 0 || oDesc.Top < 0 ||
            !SizeAllowed(uint64_t(oDesc.Width), uint64_t(oDesc.Height)))
            return Fail("GIF image size damaged");
        // An image's own colour map takes precedence over the one shared by the whole file.
        const ColorMapObject* pMap = oDesc.ColorMap ? oDesc.ColorMap : pGif->SColorMap;
        if (!pMap || !pMap->Colors || pMap->ColorCount <= 0) return Fail("GIF without colour map");

        std::vector<GifPixelType> oLine(size_t(oDesc.Width));
        // Paints the line just read at row iRow of the image, shifted by the image's offset on the
        // canvas. An image may reach beyond the canvas, so what lies outside is dropped here.
        // Pixels of the transparent index, or of an index the colour map lacks, stay transparent.
        // The caller reads even the rows that are not shown, since the compressed lines can only
        // be read in sequence.
        auto PaintRow = [&](int iRow) {
            const int64_t y = int64_t(oDesc.Top) + iRow;
            if (y >= int64_t(uHeight)) return;
            for (int i = 0; i < oDesc.Width; ++i) {
                const int64_t x = int64_t(oDesc.Left) + i;
                const int iIndex = oLine[size_t(i)];
                if (x >= int64_t(uWidth) || iIndex == iTransparent || iIndex >= pMap->ColorCount) continue;
                uint8_t* p = &oPixels[(size_t(y) * uWidth + size_t(x)) * 4];
                p[0] = pMap->Colors[iIndex].Blue;
                p[1] = pMap->Colors[iIndex].Green;
                p[2] = pMap->Colors[iIndex].Red;
                p[3] = 255;
            }
        };
        if (oDesc.Interlace) {
            // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9, so every row is painted exactly once.
            static const int aStart[4] = {0, 4, 2, 1}, aStep[4] = {8, 8, 4, 2};
            for (int iPass = 0; iPass < 4; ++iPass)
                for (int iRow = aStart[iPass]; iRow < oDesc.Height; iRow += aStep[iPass]) {
                    if (DGifGetLine(pGif.get(), oLine.data(), oDesc.Width) != GIF_OK) return Fail("GIF data damaged");
                    PaintRow(iRow);
                }
        } else {
            for (int iRow = 0; iRow < oDesc.Height; ++iRow) {
                if (DGifGetLine(pGif.get(), oLine.data(), oDesc.Width) != GIF_OK) return Fail("GIF data damaged");
                PaintRow(iRow);
            }
        }
        break;
    }
    oOut.uWidth = uWidth;
    oOut.uHeight = uHeight;
    oOut.bAlpha = AnyTransparent(oPixels);
    oOut.oPixels = std::move(oPixels);
    return true;
}

bool CxImage::DecodeBmp(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut)
{
    // File header (14 bytes) and the info header; only uncompressed 24- and 32-bit pictures.
    // Its fields are little-endian.
    ByteReader r(pBuffer, uSize);
    uint16_t uMagic, uPlanes, uBitCount;
    uint32_t uFileSize, uReserved, uOffBits, uInfoSize, uWidth, uHeight, uCompression;
    if (!r.ReadU16LE(uMagic) || uMagic != 0x4D42 || !r.ReadU32LE(uFileSize) || !r.ReadU32LE(uReserved) ||
        !r.ReadU32LE(uOffBits) || !r.ReadU32LE(uInfoSize) || uInfoSize < 40 || !r.ReadU32LE(uWidth) ||
        !r.ReadU32LE(uHeight) || !r.ReadU16LE(uPlanes) || !r.ReadU16LE(uBitCount) || !r.ReadU32LE(uCompression))
        return Fail("BMP header damaged");
    const int32_t iWidth = int32_t(uWidth), iHeight = int32_t(uHeight);
    // INT32_MIN is excluded together with 0 because its magnitude does not fit an int32_t.
    if (iWidth <= 0 || iHeight == 0 || iHeight == INT32_MIN) return Fail("BMP size damaged");
    if ((uBitCount != 24 && uBitCount != 32) || (uCompression != 0 && !(uCompression == 3 && uBitCount == 32)))
        return Fail("BMP kind not supported");
    // A negative height marks rows stored from the top down; a positive one means that the bottom
    // row comes first.
    const bool bTopDown = iHeight < 0;
    const uint32_t uRows = uint32_t(bTopDown ? -int64_t(iHeight) : iHeight);
    if (!SizeAllowed(uint64_t(iWidth), uRows)) return false;
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 +
    // 31) / 32 = 4 words, so 16 bytes for 15 bytes of pixels.
    const size_t uStride = ((size_t(iWidth) * uBitCount + 31) / 32) * 4;
    // Dividing counts the whole rows present without a product that might overflow: 40 bytes left
    // at a stride of 16 make 2 rows, so a picture of 3 is refused. The copying below relies on
    // this check and tests no bounds itself.
    if (!r.Seek(uOffBits) || r.remaining() / uStride < uRows) return Fail("BMP pixel data truncated");

    std::vector<uint8_t> oPixels(size_t(iWidth) * uRows * 4);
    const size_t uBytes = uBitCount / 8;
    for (uint32_t y = 0; y < uRows; ++y) {
        // Bottom-up files are turned over here: with 3 rows, output rows 0, 1, 2 come from stored
        // rows 2, 1, 0.
        const uint8_t* pSrc = pBuffer + uOffBits + size_t(bTopDown ? y : uRows - 1 - y) * uStride;
        uint8_t* pDst = &oPixels[size_t(y) * iWidth * 4];
        for (int32_t x = 0; x < iWidth; ++x) {
            pDst[x * 4 + 0] = pSrc[x * uBytes + 0];
            pDst[x * 4 + 1] = pSrc[x * uBytes + 1];
            pDst[x * 4 + 2] = pSrc[x * uBytes + 2];
            // The fourth byte of 32-bit bitmaps is usually unused padding: treat as opaque.
            pDst[x * 4 + 3] = 255;
        }
    }
    oOut.uWidth = uint32_t(iWidth);
    oOut.uHeight = uRows;
    oOut.bAlpha = false;
    oOut.oPixels = std::move(oPixels);
    return true;
}

// JPEG goes straight from the pixels to the caller's block, while PNG and GIF are gathered in a
// vector and copied. The outputs are cleared first, so after a failure the caller finds null and
// 0.
bool CxImage::Encode(uint8_t*& pBuffer, int32_t& iSize, uint32_t uImageType) const
{
    pBuffer = nullptr;
    iSize = 0;
    if (!IsValid()) return Fail("empty image");
    std::vector<uint8_t> oOut;
    bool bOk = false;
    switch (uImageType) {
    case CXIMAGE_FORMAT_JPG: return CompressJpeg(m_oPixels.data(), m_uWidth, m_uHeight, m_uWidth * 4, pBuffer, iSize);
    case CXIMAGE_FORMAT_PNG: bOk = EncodePng(oOut); break;
    case CXIMAGE_FORMAT_GIF: bOk = EncodeGif(oOut); break;
    default: return Fail("format cannot be encoded");
    }
    if (!bOk || oOut.empty() || oOut.size() > size_t(INT32_MAX)) return false;
    pBuffer = static_cast<uint8_t*>(std::malloc(oOut.size()));
    if (!pBuffer) return Fail("out of memory");
    std::memcpy(pBuffer, oOut.data(), oOut.size());
    iSize = int32_t(oOut.size());
    return true;
}

// Checks the built-in maximum only; limits from SetSizeLimit play no part. The row length must
// also fit an int, the type in which TurboJPEG takes it.
bool CxImage::EncodeJpegFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                                  uint8_t*& pBuffer, int32_t& iSize) const
{
    pBuffer = nullptr;
    iSize = 0;
    if (!pArray || uWidth == 0 || uHeight == 0) return Fail("empty image");
    if (uWidth > MAX_SIDE || uHeight > MAX_SIDE || uint64_t(uWidth) * uHeight > MAX_PIXELS) return Fail("image too large");
    if (uint64_t(uBytesPerLine) < uint64_t(uWidth) * 4 || uBytesPerLine > uint32_t(INT32_MAX)) return Fail("rows too short");
    return CompressJpeg(pArray, uWidth, uHeight, uBytesPerLine, pBuffer, iSize);
}

bool CxImage::EncodePngFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                                 uint8_t*& pBuffer, int32_t& iSize) const
{
    pBuffer = nullptr;
    iSize = 0;
    if (!pArray || uWidth == 0 || uHeight == 0) return Fail("empty image");
    if (uWidth > MAX_SIDE || uHeight > MAX_SIDE || uint64_t(uWidth) * uHeight > MAX_PIXELS) return Fail("image too large");
    if (uint64_t(uBytesPerLine) < uint64_t(uWidth) * 4) return Fail("rows too short");
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!pPng) return Fail("png_create_write_struct failed");
    png_infop pInfo = png_create_info_struct(pPng);
    // Kept in this function and not in WriteBgrxPng: locals changed after setjmp are unreliable in
    // the function that called it, while this one still holds the right block to free after an
    // error.
    PngSink uSink;
    bool bOk = false;
    if (pInfo) {
        png_set_write_fn(pPng, &uSink, PngSinkWrite, PngSinkFlush);
        bOk = WriteBgrxPng(pPng, pInfo, pArray, uWidth, uHeight, uBytesPerLine);
    }
    // Frees libpng's structures only, also when pInfo is null; the sink's block is untouched and
    // has to be freed or passed on below.
    png_destroy_write_struct(&pPng, &pInfo);
    if (!bOk || uSink.uSize == 0 || uSink.uSize > size_t(INT32_MAX)) {
        std::free(uSink.p);
        return Fail("PNG encoding failed");
    }
    // Ownership moves to the caller without a copy. The block may be larger than iSize, because
    // the sink grows by doubling.
    pBuffer = uSink.p;
    iSize = int32_t(uSink.uSize);
    return true;
}

// The one JPEG encoder: 4:2:0, this image's quality, pixels taken as B, G, R with the fourth
// byte skipped (libjpeg-turbo reads that layout directly, without a conversion pass). The
// result goes into a malloc() block the caller frees.
bool CxImage::CompressJpeg(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                           uint8_t*& pBuffer, int32_t& iSize) const
{
    std::unique_ptr<void, int (*)(tjhandle)> pHandle(tjInitCompress(), tjDestroy);
    if (!pHandle) return Fail("tjInitCompress failed");
    // Starting from null lets TurboJPEG allocate the block and grow it as needed. Every way out
    // below has to release it with tjFree.
    unsigned char* pJpeg = nullptr;
    unsigned long uJpegSize = 0;
    if (tjCompress2(pHandle.get(), pArray, int(uWidth), int(uBytesPerLine), int(uHeight), TJPF_BGRX, &pJpeg,
                    &uJpegSize, TJSAMP_420, m_uJpegQuality, 0) != 0) {
        tjFree(pJpeg);
        return Fail("JPEG encoding failed");
    }
    if (uJpegSize == 0 || uJpegSize > uint64_t(INT32_MAX)) {
        tjFree(pJpeg);
        return Fail("JPEG encoding failed");
    }
    // The encoder's block belongs to its own allocator: the caller gets a plain malloc() one.
    pBuffer = static_cast<uint8_t*>(std::malloc(uJpegSize));
    if (!pBuffer) {
        tjFree(pJpeg);
        return Fail("out of memory");
    }
    std::memcpy(pBuffer, pJpeg, uJpegSize);
    iSize = int32_t(uJpegSize);
    tjFree(pJpeg);
    return true;
}

bool CxImage::EncodePng(std::vector<uint8_t>& oOut) const
{
    png_image oImage;
    std::memset(&oImage, 0, sizeof(oImage));
    oImage.version = PNG_IMAGE_VERSION;
    oImage.width = m_uWidth;
    oImage.height = m_uHeight;
    // Opaque pictures are written without alpha, as a screen grab is.
    std::vector<uint8_t> oBgr;
    const void* pSource = m_oPixels.data();
    // Pixels with alpha are passed as they are. For the opaque case they are packed to 3 bytes
    // each without row padding, because the row stride of 0 given below means tightly packed rows.
    if (m_bAlpha) {
        oImage.format = PNG_FORMAT_BGRA;
    } else {
        oImage.format = PNG_FORMAT_BGR;
        oBgr.resize(size_t(m_uWidth) * m_uHeight * 3);
        for (size_t i = 0, n = size_t(m_uWidth) * m_uHeight; i < n; ++i) std::memcpy(&oBgr[i * 3], &m_oPixels[i * 4], 3);
        pSource = oBgr.data();
    }
    // The first call has no memory to write to and only reports the size needed; the second writes
    // the file. The last resize trims the vector to what was really written.
    png_alloc_size_t uSize = 0;
    if (!png_image_write_to_memory(&oImage, nullptr, &uSize, 0, pSource, 0, nullptr) || uSize == 0)
        return Fail("PNG encoding failed");
    oOut.resize(uSize);
    if (!png_image_write_to_memory(&oImage, oOut.data(), &uSize, 0, pSource, 0, nullptr)) return Fail("PNG encoding failed");
    oOut.resize(uSize);
    return true;
}

// Maps each pixel to an index into a palette of at most 256 colours and writes a single image with
// it. The alpha byte is not carried over, so the output has no transparent pixels.
bool CxImage::EncodeGif(std::vector<uint8_t>& oOut) const
{
    // GIF stores width and height in 16 bits each.
    if (m_uWidth > 65535 || m_uHeight > 65535) return Fail("image too large for GIF");
    const size_t n = size_t(m_uWidth) * m_uHeight;
    std::vector<GifByteType> oRed(n), oGreen(n), oBlue(n), oIndices(n);
    for (size_t i = 0; i < n; ++i) {
        oBlue[i] = m_oPixels[i * 4];
        oGreen[i] = m_oPixels[i * 4 + 1];
        oRed[i] = m_oPixels[i * 4 + 2];
    }
    // A picture of at most 256 colours (most screen areas sent as GIF) keeps its exact
    // colours; only richer pictures go through giflib's colour reduction.
    int iColours = 0;
    GifColorType aColours[256] = {};
    std::unordered_map<uint32_t, uint8_t> oPalette;
    for (size_t i = 0; i < n; ++i) {
        // Red, green and blue packed into one number, so 0x12, 0x34, 0x56 become 0x123456. Colours
        // get their index in order of first appearance: pixels A, B, A give 0, 1, 0.
        const uint32_t uKey = uint32_t(oRed[i]) << 16 | uint32_t(oGreen[i]) << 8 | oBlue[i];
        auto it = oPalette.find(uKey);
        if (it == oPalette.end()) {
            // A 257th colour has no index left. The -1 marks the exact palette as given up; the
            // reduction below then fills both the indices and the colours anew, so the partial
            // work does no harm.
            if (iColours == 256) {
                iColours = -1;
                break;
            }
            aColours[iColours] = {oRed[i], oGreen[i], oBlue[i]};
            it = oPalette.emplace(uKey, uint8_t(iColours++)).first;
        }
        oIndices[i] = it->second;
    }
    if (iColours < 0) {
        iColours = 256;
        if (GifQuantizeBuffer(m_uWidth, m_uHeight, &iColours, oRed.data(), oGreen.data(), oBlue.data(),
                              oIndices.data(), aColours) != GIF_OK)
            return Fail("GIF colour reduction failed");
    }
    // giflib accepts only powers of two as a map's size, so all 256 entries are passed; those
    // without a colour stay black and no pixel refers to them.
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> pMap(GifMakeMapObject(256, aColours), GifFreeMapObject);
    if (!pMap) return Fail("out of memory");

    int iError = 0;
    GifFileType* pGif = EGifOpen(&oOut, GifWrite, &iError);
    if (!pGif) return Fail("EGifOpen failed");
    // Order matters to giflib: screen, then image, then its lines from the top. The first failure
    // makes bOk false and skips the rest.
    bool bOk = EGifPutScreenDesc(pGif, int(m_uWidth), int(m_uHeight), 8, 0, pMap.get()) == GIF_OK &&
               EGifPutImageDesc(pGif, 0, 0, int(m_uWidth), int(m_uHeight), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; bOk && y < m_uHeight; ++y)
        bOk = EGifPutLine(pGif, &oIndices[size_t(y) * m_uWidth], int(m_uWidth)) == GIF_OK;
    // Called after a failure as well, since it releases the handle. It also writes the end of the
    // file, so its own failure spoils the result.
    if (EGifCloseFile(pGif, &iError) != GIF_OK) bOk = false;
    return bOk ? true : Fail("GIF encoding failed");
}

// Copies the rows, so pArray is not needed afterwards. With bFlipImage the last source row becomes
// the first, for arrays stored bottom-up. The fourth byte of 32-bit input is taken as alpha: rows
// that carry 0 there give a picture that Draw leaves invisible.
bool CxImage::CreateFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBitsPerPixel,
                              uint32_t uBytesPerLine, bool bFlipImage)
{
    if (!pArray || (uBitsPerPixel != 24 && uBitsPerPixel != 32)) return Fail("unsupported pixel layout");
    if (!SizeAllowed(uWidth, uHeight)) return false;
    const uint32_t uBytes = uBitsPerPixel / 8;
    if (uint64_t(uBytesPerLine) < uint64_t(uWidth) * uBytes) return Fail("rows too short");
    std::vector<uint8_t> oPixels(size_t(uWidth) * uHeight * 4);
    for (uint32_t y = 0; y < uHeight; ++y) {
        const uint8_t* pSrc = pArray + size_t(bFlipImage ? uHeight - 1 - y : y) * uBytesPerLine;
        uint8_t* pDst = &oPixels[size_t(y) * uWidth * 4];
        for (uint32_t x = 0; x < uWidth; ++x) {
            std::memcpy(pDst + x * 4, pSrc + x * uBytes, 3);
            pDst[x * 4 + 3] = uBytes == 4 ? pSrc[x * 4 + 3] : 255;
        }
    }
    m_uWidth = uWidth;
    m_uHeight = uHeight;
    m_bAlpha = uBytes == 4 && AnyTransparent(oPixels);
    m_oPixels = std::move(oPixels);
    // Raw pixels come from no file format, so a type left by an earlier Decode must not remain.
    m_uType = CXIMAGE_FORMAT_UNKNOWN;
    return true;
}

// Right and bottom are exclusive, and the rectangle is first cut to the picture: (-10, 20, 40, 80)
// on 100 x 50 pixels becomes 0 to 40 by 20 to 50, a result of 40 x 30. If nothing is left, the
// picture stays unchanged.
bool CxImage::Crop(int32_t iLeft, int32_t iTop, int32_t iRight, int32_t iBottom)
{
    if (!IsValid()) return false;
    const int64_t l = std::max<int64_t>(iLeft, 0), t = std::max<int64_t>(iTop, 0);
    const int64_t r = std::min<int64_t>(iRight, m_uWidth), b = std::min<int64_t>(iBottom, m_uHeight);
    if (l >= r || t >= b) return Fail("empty crop");
    const uint32_t w = uint32_t(r - l), h = uint32_t(b - t);
    std::vector<uint8_t> oPixels(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&oPixels[size_t(y) * w * 4], &m_oPixels[(size_t(t + y) * m_uWidth + size_t(l)) * 4], size_t(w) * 4);
    // Only now may the size change, as the copying above finds its source rows with the old
    // m_uWidth. m_bAlpha is kept from the whole picture.
    m_uWidth = w;
    m_uHeight = h;
    m_oPixels = std::move(oPixels);
    return true;
}

void CxImage::Destroy()
{
    m_oPixels.clear();
    // clear() alone would keep the memory reserved. The size limits, the JPEG quality and the last
    // error survive Destroy.
    m_oPixels.shrink_to_fit();
    m_uWidth = m_uHeight = 0;
    m_bAlpha = false;
    m_uType = CXIMAGE_FORMAT_UNKNOWN;
}

// Scales by picking one source pixel for each destination pixel. A cx or cy of 0 or less stands
// for the picture's own size. The result is 0 when the picture or the buffer cannot be used and
// otherwise 1, even if the rectangle lies wholly outside the buffer.
long CxImage::Draw(ScreenBuffer* pDest, long x, long y, long cx, long cy, bool bSmooth) const
{
    if (!IsValid() || !pDest || !pDest->IsUsable() || pDest->m_hBitsPerPixel != 32) return 0;
    const int64_t iWidth = cx > 0 ? cx : int64_t(m_uWidth);
    const int64_t iHeight = cy > 0 ? cy : int64_t(m_uHeight);
    // Only the part of the rectangle inside the buffer is visited.
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t(x) + iWidth, pDest->m_hWidth);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t(y) + iHeight, pDest->m_hHeight);
    for (int64_t dy = y0; dy < y1; ++dy) {
        const size_t sy = size_t((dy - y) * int64_t(m_uHeight) / iHeight);
        const uint8_t* pSrcRow = &m_oPixels[sy * m_uWidth * 4];
        uint8_t* pDstRow = pDest->m_pBits + size_t(dy) * pDest->m_hBytesPerLine;
        for (int64_t dx = x0; dx < x1; ++dx) {
            // Measured from the unclipped x, so cutting the left edge does not shift the picture:
            // 100 pixels drawn 200 wide at x = -10 show source column 10 * 100 / 200 = 5 in buffer
            // column 0. As dx - x stays below iWidth, sx stays below m_uWidth.
            const size_t sx = size_t((dx - x) * int64_t(m_uWidth) / iWidth);
            const uint8_t* s = pSrcRow + sx * 4;
            uint8_t* d = pDstRow + size_t(dx) * 4;
            const unsigned a = m_bAlpha ? s[3] : 255;
            if (a == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
            } else if (a != 0) {
                // Weighted mean of source and destination; the 127 rounds to the nearest value.
                // With s = 200, d = 100 and a = 128 this is (25600 + 12700 + 127) / 255 = 150.
                // Pixels of alpha 0 are skipped altogether, so their fourth byte in the buffer
                // stays as it was.
                for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
                d[3] = 255;
            }
        }
    }
    return 1;
}
