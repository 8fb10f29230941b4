/*
 * Checks a cipher that changes a buffer in place by XOR with a repeating key, so applying it twice
 * restores the data. After each pass through the key one byte is left as it is.
 */
#include "support/PayloadCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Scrambler.h"

namespace {

TEST(PayloadCipherTest, SkipsPositionLAndTwoLPlusOneAndRestoresWhenAppliedTwice) {
    struct Row {
        const char* sName;
        const char* sKey;  // nullptr: the default key
    } aRows[] = {{"own key", "0123456789"}, {"one-byte key", "k"}, {"default key", nullptr}};
    for (const Row& r : aRows) {
        const size_t L = r.sKey ? std::string(r.sKey).size() : Scrambler::GetKey("", true).size();
        // Two rounds of key length plus one, so both skipped positions are inside: a 10-byte key
        // gives 22 bytes with 10 and 21 unchanged.
        std::vector<unsigned char> vOriginal(2 * (L + 1));
        for (size_t i = 0; i < vOriginal.size(); ++i)
            vOriginal[i] = static_cast<unsigned char>(0x40 + i);
        std::vector<unsigned char> v = vOriginal;
        PayloadCipher::EncryptBuffer(v.data(), v.size(), r.sKey);
        for (size_t p = 0; p < v.size(); ++p) {
            if (p == L || p == 2 * L + 1)
                EXPECT_EQ(v[p], vOriginal[p]) << r.sName << " position " << p;
            else
                EXPECT_NE(v[p], vOriginal[p]) << r.sName << " position " << p;
        }
        PayloadCipher::EncryptBuffer(v.data(), v.size(), r.sKey);
        EXPECT_EQ(v, vOriginal) << r.sName;
    }
}

TEST(PayloadCipherTest, CoversTheLastByteAndNothingBeyondTheLength) {
    // The last byte lies beyond the given length of 5 and must stay untouched.
    unsigned char a[6] = {1, 2, 3, 4, 5, 0xEE};
    PayloadCipher::EncryptBuffer(a, 5, "zz");
    EXPECT_EQ(a[0], 1 ^ 'z');
    EXPECT_EQ(a[2], 3);  // index L
    EXPECT_EQ(a[4], 5 ^ 'z');  // the last byte is covered
    EXPECT_EQ(a[5], 0xEE);
    // Zero length and a null buffer only have to return without touching memory.
    PayloadCipher::EncryptBuffer(a, 0, "zz");
    PayloadCipher::EncryptBuffer(nullptr, 10, "zz");
}

}  // namespace
