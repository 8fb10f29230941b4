#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-1 (FIPS 180-4). The client signs its web requests and derives unique ids with it; it
// is never used where collision resistance matters.
class SHA1 {
public:
    static constexpr int DIGEST_SIZE = 20;
    // Base64 of a digest: 28 characters and the terminating NUL.
    static constexpr int BASE64_DIGEST_SIZE = 29;

    struct Context {
        uint64_t m_iByteCount = 0;
        uint32_t m_aState[5] = {};
        uint8_t m_aBuffer[64] = {};
    };

    static void Init(Context& uContext);
    static void Update(Context& uContext, const void* pData, size_t iLength);
    static void Final(Context& uContext, uint8_t aDigest[DIGEST_SIZE]);
    static void Transform(uint32_t aState[5], const uint8_t aBlock[64]);

    // The digest of pData in one call.
    static void Digest(const void* pData, size_t iLength, uint8_t aDigest[DIGEST_SIZE]);
    // The digest of sText's bytes up to its NUL, in Base64 without line breaks, written with
    // its NUL into sOutput (which must hold BASE64_DIGEST_SIZE bytes).
    static void DigestBase64(const char* sText, char* sOutput);
    static std::string DigestBase64(const std::string& sText);
};
