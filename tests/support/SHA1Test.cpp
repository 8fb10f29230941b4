/*
 * Checks SHA-1 digests in three forms: raw bytes from one call, raw bytes from an Init, Update,
 * Final sequence, and Base64 text. Known digests anchor the one-call and Base64 forms, and the
 * piecewise form is then compared with the one-call form.
 */
#include "support/SHA1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes the high nibble first and in lower case, so byte 0xDA gives "da" as in the expected
// texts.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* kDigits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

struct Vector {
    const char* sName;
    std::string sInput;
    const char* sHex;
};

// FIPS 180 examples and the usual extra vectors.
TEST(SHA1Test, StandardVectors) {
    // The 56-byte text needs a second block, since 56 plus the 0x80 byte and the 8-byte length is
    // 65. A million bytes are exactly 15625 blocks, so the padding fills a block of its own.
    const Vector aVectors[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"fox", "The quick brown fox jumps over the lazy dog",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Vector& v : aVectors) {
        uint8_t aDigest[SHA1::DIGEST_SIZE];
        SHA1::Digest(v.sInput.data(), v.sInput.size(), aDigest);
        EXPECT_EQ(Hex(aDigest, sizeof(aDigest)), v.sHex) << v.sName;
    }
}

TEST(SHA1Test, PiecewiseUpdatesEqualOneCall) {
    const std::string sData(300, 'q');
    // Split points around the 56- and 64-byte padding boundaries.
    for (size_t iSplit : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 299u}) {
        SHA1::Context uContext;
        SHA1::Init(uContext);
        SHA1::Update(uContext, sData.data(), iSplit);
        SHA1::Update(uContext, sData.data() + iSplit, sData.size() - iSplit);
        uint8_t aPieces[SHA1::DIGEST_SIZE], aWhole[SHA1::DIGEST_SIZE];
        SHA1::Final(uContext, aPieces);
        SHA1::Digest(sData.data(), sData.size(), aWhole);
        EXPECT_EQ(Hex(aPieces, 20), Hex(aWhole, 20)) << "split at " << iSplit;
    }
}

TEST(SHA1Test, DigestBase64OfEmptyTextIsTheStandardEmptyDigest) {
    char sOut[SHA1::BASE64_DIGEST_SIZE];
    SHA1::DigestBase64("", sOut);
    EXPECT_STREQ(sOut, "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    // 20 bytes are six groups of three plus two bytes, giving 28 characters with one "=" at the
    // end; the buffer needs one more for the terminator.
    EXPECT_EQ(std::string(sOut).size(), 28u);
    EXPECT_EQ(SHA1::DigestBase64(std::string("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

}  // namespace
