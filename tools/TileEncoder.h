#pragma once

#include <cstdint>
#include <vector>

// Encodes a 32-bit top-down picture (bytes blue, green, red, alpha; rows of width x 4 bytes)
// as one screen tile with the real image libraries. Each returns the encoded bytes, empty on
// failure.
class TileEncoder {
public:
    using Bytes = std::vector<uint8_t>;

    // 216-colour web palette, one image, no interlace.
    static Bytes EncodeGif(const uint8_t* pBgra, int iWidth, int iHeight);
    // One colour all over, made row by row: a picture of any size without holding it.
    static Bytes EncodeSolidGif(int iWidth, int iHeight, uint8_t r, uint8_t g, uint8_t b);
    static Bytes EncodeJpeg(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality = 85);
    static Bytes EncodePng(const uint8_t* pBgra, int iWidth, int iHeight);
    static Bytes EncodeWebP(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality = 75);
    // Lossless WebP: a one-colour picture of 8192 x 4096 takes 1.3 KB.
    static Bytes EncodeLosslessWebP(const uint8_t* pBgra, int iWidth, int iHeight);
    // 24-bit colour PGF (libpgf's default BGR channel order), quality 0 lossless .. 6 poor.
    static Bytes EncodePgf(const uint8_t* pBgra, int iWidth, int iHeight, int iQuality = 0);
};
