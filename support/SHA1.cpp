/*
 * Computes SHA-1 either in one call or piecewise through a caller-owned Context. The order is
 * Init, any number of Update calls, then Final; Update gathers bytes into 64-byte blocks and hands
 * each full one to Transform, which folds it into the five state words. The class keeps no state
 * of its own, so separate contexts can be used independently.
 */
#include "support/SHA1.h"
#include "support/TextCoding.h"

#include <cstring>


namespace {
// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers use 1, 5 and
// 30.
inline uint32_t Rotate(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}
}  // namespace

void SHA1::Init(Context& uContext) {
    uContext.m_iByteCount = 0;
    uContext.m_aState[0] = 0x67452301u;
    uContext.m_aState[1] = 0xEFCDAB89u;
    uContext.m_aState[2] = 0x98BADCFEu;
    uContext.m_aState[3] = 0x10325476u;
    uContext.m_aState[4] = 0xC3D2E1F0u;
    std::memset(uContext.m_aBuffer, 0, sizeof(uContext.m_aBuffer));
}

void SHA1::Transform(uint32_t aState[5], const uint8_t aBlock[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Words are read big-endian whatever the host's byte order: bytes 61 62 63 80 (hex) become
        // 0x61626380.
        w[i] = (uint32_t(aBlock[4 * i]) << 24) | (uint32_t(aBlock[4 * i + 1]) << 16) |
               (uint32_t(aBlock[4 * i + 2]) << 8) | uint32_t(aBlock[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i)
        w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = aState[0], b = aState[1], c = aState[2], d = aState[3], e = aState[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = Rotate(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotate(b, 30);
        b = a;
        a = t;
    }
    // The block's result is added to the previous state, not stored over it, which chains each
    // block to those before it.
    aState[0] += a;
    aState[1] += b;
    aState[2] += c;
    aState[3] += d;
    aState[4] += e;
}

void SHA1::Update(Context& uContext, const void* pData, size_t iLength) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // The fill level comes from the byte count, so it must be read before the count advances.
    size_t iUsed = static_cast<size_t>(uContext.m_iByteCount % 64);
    uContext.m_iByteCount += iLength;
    while (iLength > 0) {
        size_t iTake = 64 - iUsed;
        if (iTake > iLength)
            iTake = iLength;
        std::memcpy(uContext.m_aBuffer + iUsed, p, iTake);
        iUsed += iTake;
        p += iTake;
        iLength -= iTake;
        // A full block is consumed at once, so the buffer never carries 64 pending bytes between
        // calls. With 60 bytes held, 10 new ones split into 4 that complete the block and 6 that
        // start the next.
        if (iUsed == 64) {
            Transform(uContext.m_aState, uContext.m_aBuffer);
            iUsed = 0;
        }
    }
}

void SHA1::Final(Context& uContext, uint8_t aDigest[DIGEST_SIZE]) {
    // Taken before padding, because the Update calls below also advance m_iByteCount.
    const uint64_t iBitCount = uContext.m_iByteCount * 8;
    static const uint8_t aPad[64] = {0x80};
    size_t iUsed = static_cast<size_t>(uContext.m_iByteCount % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With 3 bytes used it adds
    // 53; with 60 used it adds 60, spilling into another block. The result is 1 to 64, so the 0x80
    // marker always fits and aPad is long enough.
    size_t iPad = (iUsed < 56) ? (56 - iUsed) : (120 - iUsed);
    Update(uContext, aPad, iPad);
    uint8_t aLength[8];
    for (int i = 0; i < 8; ++i)
        aLength[i] = static_cast<uint8_t>(iBitCount >> (56 - 8 * i));
    Update(uContext, aLength, 8);
    for (int i = 0; i < 5; ++i) {
        aDigest[4 * i] = static_cast<uint8_t>(uContext.m_aState[i] >> 24);
        aDigest[4 * i + 1] = static_cast<uint8_t>(uContext.m_aState[i] >> 16);
        aDigest[4 * i + 2] = static_cast<uint8_t>(uContext.m_aState[i] >> 8);
        aDigest[4 * i + 3] = static_cast<uint8_t>(uContext.m_aState[i]);
    }
    // The context held message bytes: leave nothing of them behind.
    Init(uContext);
}

void SHA1::Digest(const void* pData, size_t iLength, uint8_t aDigest[DIGEST_SIZE]) {
    Context uContext;
    Init(uContext);
    Update(uContext, pData, iLength);
    Final(uContext, aDigest);
}

std::string SHA1::DigestBase64(const std::string& sText) {
    uint8_t aDigest[DIGEST_SIZE];
    Digest(sText.data(), sText.size(), aDigest);
    std::string sOut;
    TextCoding::Base64Encode(aDigest, DIGEST_SIZE, sOut, false);
    return sOut;
}

void SHA1::DigestBase64(const char* sText, char* sOutput) {
    // A null text is digested as an empty one.
    std::string sOut = DigestBase64(std::string(sText ? sText : ""));
    std::memcpy(sOutput, sOut.c_str(), sOut.size() + 1);
}
