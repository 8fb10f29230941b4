#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenBuffer;

// Image formats, as the image callers name them. UNKNOWN asks Decode to detect the format
// from the data.
enum ENUM_CXIMAGE_FORMATS {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_GIF = 2,
    CXIMAGE_FORMAT_JPG = 3,
    CXIMAGE_FORMAT_PNG = 4,
};

// A decoded picture in memory: 32-bit pixels (B, G, R, A), top row first, rows of width * 4
// bytes. Decodes GIF (first image), JPEG, PNG and uncompressed 24- and 32-bit BMP from memory
// (giflib, libjpeg-turbo, libpng), encodes GIF, JPEG and PNG into memory, and draws itself
// stretched into a 32-bit screen buffer. Every decoder checks the sizes the data announces
// against MAX_SIDE and MAX_PIXELS before it allocates; a failed decode leaves the image as it
// was.
class CxImage {
public:
    static constexpr uint32_t MAX_SIDE = 16384;
    static constexpr uint64_t MAX_PIXELS = uint64_t(8192) * 8192;

    CxImage() = default;
    CxImage(const uint8_t* pBuffer, uint32_t uSize, uint32_t uImageType);

    bool Decode(const uint8_t* pBuffer, uint32_t uSize, uint32_t uImageType);
    // The largest picture this image takes in from now on, per side (within MAX_SIDE and
    // MAX_PIXELS). The decoders compare it with the size the header announces before they
    // decode or allocate anything: a few kilobytes of PNG can announce hundreds of megabytes.
    void SetSizeLimit(uint32_t uMaxWidth, uint32_t uMaxHeight);
    // Encodes into a new buffer that the caller releases with free(); false (and nothing
    // allocated) when the image is empty or the encoder fails.
    bool Encode(uint8_t*& pBuffer, int32_t& iSize, uint32_t uImageType) const;
    // Encodes 32-bit rows (B, G, R and a byte that is not looked at), uBytesPerLine apart, as
    // JPEG with this image's quality, without loading them first: for pictures too large to
    // copy cheaply, such as a whole screen. The image itself is left as it is; same buffer
    // rules as Encode.
    bool EncodeJpegFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                             uint8_t*& pBuffer, int32_t& iSize) const;
    // The same for an opaque PNG, tuned for screen pictures that must go out quickly (tiles,
    // generated pages): rows filtered against the row above, the fastest zlib level. Same
    // buffer rules as Encode.
    bool EncodePngFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                            uint8_t*& pBuffer, int32_t& iSize) const;

    // Builds the image from 24- or 32-bit pixels (B, G, R[, A]) with the given row length in
    // bytes; bFlipImage when the rows run bottom-up (as in a bottom-up bitmap).
    bool CreateFromArray(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight,
                         uint32_t uBitsPerPixel, uint32_t uBytesPerLine, bool bFlipImage);
    // Keeps the part inside left, top, right, bottom (exclusive), clipped to the image.
    bool Crop(int32_t iLeft, int32_t iTop, int32_t iRight, int32_t iBottom);
    void Destroy();

    // Draws the picture scaled into the rectangle x, y, cx, cy of a 32-bit buffer (nearest
    // pixel, no smoothing; pixels outside the buffer are left out). A cx or cy of 0 or less
    // means the picture's own size. Pixels with alpha are blended over the buffer. 1 when
    // drawn, 0 when the image is empty or the buffer unusable.
    long Draw(ScreenBuffer* pDest, long x, long y, long cx = -1, long cy = -1, bool bSmooth = false) const;

    bool IsValid() const { return !m_oPixels.empty(); }
    uint32_t GetWidth() const { return m_uWidth; }
    uint32_t GetHeight() const { return m_uHeight; }
    uint32_t GetType() const { return m_uType; }
    bool AlphaIsValid() const { return m_bAlpha; }
    const uint8_t* GetBits() const { return m_oPixels.empty() ? nullptr : m_oPixels.data(); }
    void SetJpegQuality(uint8_t uQuality) { m_uJpegQuality = uQuality < 1 ? 1 : (uQuality > 100 ? 100 : uQuality); }
    uint8_t GetJpegQuality() const { return m_uJpegQuality; }
    const char* GetLastError() const { return m_sLastError.c_str(); }

    // The format the data starts with, or CXIMAGE_FORMAT_UNKNOWN.
    static uint32_t DetectFormat(const uint8_t* pBuffer, uint32_t uSize);

private:
    // Each decoder fills the picture only on success.
    struct Picture {
        uint32_t uWidth = 0;
        uint32_t uHeight = 0;
        bool bAlpha = false;
        std::vector<uint8_t> oPixels;
    };
    bool DecodeJpeg(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut);
    bool DecodePng(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut);
    bool DecodeGif(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut);
    bool DecodeBmp(const uint8_t* pBuffer, uint32_t uSize, Picture& oOut);
    bool CompressJpeg(const uint8_t* pArray, uint32_t uWidth, uint32_t uHeight, uint32_t uBytesPerLine,
                      uint8_t*& pBuffer, int32_t& iSize) const;
    bool EncodePng(std::vector<uint8_t>& oOut) const;
    bool EncodeGif(std::vector<uint8_t>& oOut) const;
    bool SizeAllowed(uint64_t uWidth, uint64_t uHeight);
    bool Fail(const char* sText) const;

    uint32_t m_uWidth = 0;
    uint32_t m_uHeight = 0;
    uint32_t m_uType = CXIMAGE_FORMAT_UNKNOWN;
    bool m_bAlpha = false;
    uint8_t m_uJpegQuality = 90;
    uint32_t m_uMaxWidth = MAX_SIDE;
    uint32_t m_uMaxHeight = MAX_SIDE;
    std::vector<uint8_t> m_oPixels;
    mutable std::string m_sLastError;
};
