/*
 * Pins the scrambled byte pattern as well as the round trips. Texts are XORed with a key and
 * written as Base64; where single positions matter, the tests remove only the Base64, so a changed
 * pattern shows even if encoding and decoding still match each other. EncodeString applies the key
 * once, EncryptString forwards and backwards, and the latter's last argument tells whether the key
 * argument is a selector or the key itself. Keys are state shared between tests.
 */
#include "support/Scrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Utility.h"

namespace {

std::vector<unsigned char> Decode(const std::string& s) {
    return Utility::Base64Decode(s);
}

class ScramblerTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed ASSERT, so a key set by one test can't reach the
    // next.
    void TearDown() override { Scrambler::ResetKeys(); }
};

TEST_F(ScramblerTest, BuiltInKeysHaveTheirLengths) {
    // bEncrypt picks the key family, so one selector can give two results: "E" has 33 bytes with
    // true but falls back to the 32-byte default with false.
    struct Row {
        const char* sSelector;
        bool bEncrypt;
        size_t iLength;
    } aRows[] = {
        {"A", false, 13}, {"M", false, 13}, {"L", false, 13}, {"A", true, 13},
        {"E", true, 33},  {"C", true, 31},  {"", true, 32},   {"", false, 32},
        // Selectors are whole texts, case-sensitive; unknown ones give the default key.
        {"a", false, 32}, {"X", true, 32},  {"EE", true, 32},
        // "E" and "C" belong to the two-pass family only, "M" and "L" to the one-pass one.
        {"E", false, 32}, {"M", true, 32},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(Scrambler::GetKey(r.sSelector, r.bEncrypt).size(), r.iLength)
            << "selector '" << r.sSelector << "' encrypt " << r.bEncrypt;
    // Equal lengths alone would not prove the fallback; the contents must match too.
    EXPECT_EQ(Scrambler::GetKey("a", false), Scrambler::GetKey("", false));
}

TEST_F(ScramblerTest, EncodeLeavesTheLastByteAndSkippedPositions) {
    // One byte: unchanged, only Base64.
    EXPECT_EQ(Scrambler::EncodeString(std::string("Q"), "A"), "UQ==");
    // Two bytes: only the first changes.
    const std::string sKey = Scrambler::GetKey("A", false);
    std::vector<unsigned char> v = Decode(Scrambler::EncodeString(std::string("ab"), "A"));
    ASSERT_EQ(v.size(), 2u);
    // XOR yields an int, so the cast brings the expected value back to the element type of the
    // vector.
    EXPECT_EQ(v[0], static_cast<unsigned char>('a' ^ sKey[0]));
    EXPECT_EQ(v[1], 'b');
    // Position L (13) is skipped; position L + 1 takes key index 0 again.
    const std::string sText(30, 'z');
    // With L = 13 the pattern repeats every 14 positions: 13 and 27 are skipped, 14 and 28 take
    // key index 0. Position 29 would take index 1, but stays as the last byte.
    v = Decode(Scrambler::EncodeString(sText, "A"));
    ASSERT_EQ(v.size(), 30u);
    EXPECT_EQ(v[13], 'z');
    EXPECT_EQ(v[27], 'z');
    EXPECT_EQ(v[14], static_cast<unsigned char>('z' ^ sKey[0]));
    EXPECT_EQ(v[29], 'z');  // the last byte
}

TEST_F(ScramblerTest, OddKeyMiddleIndexCancelsEvenKeyCombinesTwoBytes) {
    const std::string sText(40, 'k');
    // Key "abc" (odd): index 1 pairs with itself backwards, so positions 1, 5, 9 ... stay.
    std::vector<unsigned char> v = Decode(Scrambler::EncryptString(sText, "abc", false));
    ASSERT_EQ(v.size(), 40u);
    for (size_t p = 0; p + 1 < v.size(); ++p) {
        // The period is the key length plus one, and remainder 3 is the skipped position. At
        // remainders 0 and 2 the byte meets 'a' and 'c' in either order: 0x6b ^ 0x61 ^ 0x63 =
        // 0x69.
        size_t i = p % 4;
        if (i == 3 || i == 1)
            EXPECT_EQ(v[p], 'k') << p;
        else
            EXPECT_EQ(v[p], static_cast<unsigned char>('k' ^ 'a' ^ 'c')) << p;
    }
    // Key "ab" (even): every non-skipped position changes by both bytes.
    v = Decode(Scrambler::EncryptString(sText, "ab", false));
    // The bound matters here: the last position is 39, and 39 % 3 = 0 would otherwise call for a
    // changed byte.
    for (size_t p = 0; p + 1 < v.size(); ++p) {
        if (p % 3 == 2)
            EXPECT_EQ(v[p], 'k') << p;
        else
            EXPECT_EQ(v[p], static_cast<unsigned char>('k' ^ 'a' ^ 'b')) << p;
    }
}

TEST_F(ScramblerTest, RoundTripsForEverySelectorAndOwnKey) {
    // The lengths run from empty, through one byte that is never XORed, to 200, where even the
    // 33-byte key repeats several times.
    const std::string aTexts[] = {"", "x", "pw", "a longer secret text with spaces 12345",
                                  std::string(200, 'm')};
    for (const std::string& s : aTexts) {
        for (const char* sSelector : {"A", "M", "L", "", "zz"})
            EXPECT_EQ(Scrambler::DecodeString(Scrambler::EncodeString(s, sSelector), sSelector), s);
        for (const char* sSelector : {"A", "E", "C", ""})
            EXPECT_EQ(Scrambler::DecryptString(Scrambler::EncryptString(s, sSelector, true),
                                               sSelector, true),
                      s);
        EXPECT_EQ(Scrambler::DecryptString(Scrambler::EncryptString(s, "q_vNorth", false),
                                           "q_vNorth", false),
                  s);
    }
}

TEST_F(ScramblerTest, InPlaceFormsUseTheStatedBuffer) {
    const std::string sText = "meeting-key-value";
    // Base64 grows the text in place, so the caller sizes the buffer for the result: 17 characters
    // give 4 * 6 = 24, plus one for the terminator. The zero fill also terminates the copied text.
    std::vector<char> vBuffer(4 * ((sText.size() + 2) / 3) + 1, '\0');
    std::copy(sText.begin(), sText.end(), vBuffer.begin());
    EXPECT_TRUE(Scrambler::EncryptString(vBuffer.data(), "E", true));
    EXPECT_EQ(std::string(vBuffer.data()).size(), vBuffer.size() - 1);
    EXPECT_TRUE(Scrambler::DecryptString(vBuffer.data(), "E", true));
    EXPECT_EQ(std::string(vBuffer.data()), sText);
    char sEmpty[4] = "";
    EXPECT_TRUE(Scrambler::EncodeString(sEmpty, "A"));
    EXPECT_STREQ(sEmpty, "");
}

TEST_F(ScramblerTest, DecodedZeroByteEndsTheText) {
    // "ab\0cd" scrambled by hand with key "A": the decoder stops at the zero.
    std::string sRaw("ab\0cd", 5);
    const std::string sKey = Scrambler::GetKey("A", false);
    // Length 4 of 5 leaves out the last byte, as the encoder does. XOR with the same key undoes
    // itself, so decoding brings back the zero at index 2.
    Scrambler::ForwardPass(reinterpret_cast<unsigned char*>(sRaw.data()), 4, sKey);
    std::string s64;
    Utility::Base64Encode(sRaw.data(), sRaw.size(), s64);
    EXPECT_EQ(Scrambler::DecodeString(s64, "A"), "ab");
    // Base64 that decodes to one byte returns that byte unchanged.
    EXPECT_EQ(Scrambler::DecodeString(std::string("UQ=="), "A"), "Q");
}

TEST_F(ScramblerTest, KeysAreSettings) {
    const std::string sPlain = "remembered password";
    // Taken before the key changes, as the reference that shows at the end that ResetKeys restores
    // the built-in key.
    const std::string sBuiltIn = Scrambler::EncryptString(sPlain, "A", true);
    EXPECT_TRUE(Scrambler::SetKey("A", "another-key-1"));
    EXPECT_NE(Scrambler::EncryptString(sPlain, "A", true), sBuiltIn);
    EXPECT_EQ(Scrambler::DecryptString(Scrambler::EncryptString(sPlain, "A", true), "A", true),
              sPlain);
    // Unlike GetKey, which answers an unknown selector with the default key, SetKey refuses it,
    // and it refuses an empty key as well.
    EXPECT_FALSE(Scrambler::SetKey("Z", "x"));
    EXPECT_FALSE(Scrambler::SetKey("A", ""));
    Scrambler::ResetKeys();
    EXPECT_EQ(Scrambler::EncryptString(sPlain, "A", true), sBuiltIn);
}

}  // namespace
