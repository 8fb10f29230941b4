/*
 * Checks the text and byte helpers of Utility: conversion between UTF-8 and UTF-16, Base64, URL
 * encoding, letter case, meeting number formatting and pattern search. Much of it concerns the
 * edges, such as malformed input, buffers that are too small and lengths that do not fit the text.
 * The last test makes a few calls to each of several further helpers, to show that they are
 * connected.
 */
#include "support/Utility.h"

#include <gtest/gtest.h>

#include <random>

TEST(UtilityUtf, ValidTextRoundTrips) {
    const std::string sText = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    std::u16string sWide = Utility::UTF8ToUTF16(sText);
    // Covers UTF-8 lengths of one to four bytes. The last but one character, U+1F600, lies beyond
    // 16 bits and becomes the pair D83D DE00.
    EXPECT_EQ(sWide, (std::u16string {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(Utility::UTF16ToUTF8(sWide), sText);
}

// The number of replacements follows how much of a sequence was valid. E2 82 is a correct start
// that breaks off, so it gives one. In E0 80 AF the second byte is already not allowed after E0,
// so each byte is replaced by itself; the encoded surrogate and the value beyond U+10FFFF go the
// same way.
TEST(UtilityUtf, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* sName;
        std::string sText;
        std::u16string sExpected;
    } cases[] = {
        {"lone continuation byte", "a\x80z", {u'a', 0xFFFD, u'z'}},
        {"truncated two-byte sequence at the end", "a\xC3", {u'a', 0xFFFD}},
        {"truncated three-byte sequence before ASCII", "\xE2\x82z", {0xFFFD, u'z'}},
        {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"overlong three-byte", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"byte 0xFF", "\xFF", {0xFFFD}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utility::UTF8ToUTF16(c.sText), c.sExpected) << c.sName;
}

TEST(UtilityUtf, UnpairedSurrogatesBecomeReplacementCharacters) {
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // last escape.
    EXPECT_EQ(Utility::UTF16ToUTF8(std::u16string {0xD800, u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(Utility::UTF16ToUTF8(std::u16string {0xDC00}), "\xEF\xBF\xBD");
}

TEST(UtilityUtf, FixedBufferToUtf16IsCutAndTerminated) {
    // Room for three units and the terminator.
    char16_t sOut[4];
    EXPECT_TRUE(Utility::UTF8ToUTF16("abcdef", sOut, 4));
    EXPECT_EQ(std::u16string(sOut), u"abc");
    // A surrogate pair is never split at the cut.
    EXPECT_TRUE(Utility::UTF8ToUTF16("ab\xF0\x9F\x98\x80", sOut, 4));
    EXPECT_EQ(std::u16string(sOut), u"ab");
    // A null text counts as empty: the call succeeds and the buffer is terminated.
    EXPECT_TRUE(Utility::UTF8ToUTF16(nullptr, sOut, 4));
    EXPECT_EQ(sOut[0], 0);
}

// Unlike the conversion to UTF-16, this one does not cut. Text that does not fit with its
// terminator gives false and an empty string.
TEST(UtilityUtf, FixedBufferToUtf8NeedsRoomForTheTerminator) {
    // Filled beforehand, so the empty string after the failure must come from the call.
    char sOut[4] = "xyz";
    EXPECT_FALSE(Utility::UTF16ToUTF8(u"abcd", sOut, 4));  // converted length == capacity
    EXPECT_STREQ(sOut, "");
    EXPECT_TRUE(Utility::UTF16ToUTF8(u"abc", sOut, 4));
    EXPECT_STREQ(sOut, "abc");
    EXPECT_FALSE(Utility::UTF16ToUTF8(u"\u20ac\u20ac", sOut, 4));  // 6 bytes
    EXPECT_STREQ(sOut, "");
    EXPECT_TRUE(Utility::UTF16ToUTF8(u"", sOut, 4));
    EXPECT_STREQ(sOut, "");
}

TEST(UtilityBase64, Rfc4648Vectors) {
    struct Case {
        std::string sIn, sOut;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        // Old content shows that the encoder replaces the string instead of appending to it.
        std::string sEncoded = "stale";
        Utility::Base64Encode(c.sIn.data(), c.sIn.size(), sEncoded, false);
        EXPECT_EQ(sEncoded, c.sOut) << c.sIn;
        std::vector<unsigned char> v = Utility::Base64Decode(c.sOut);
        EXPECT_EQ(std::string(v.begin(), v.end()), c.sIn) << c.sOut;
    }
}

TEST(UtilityBase64, LineBreaksEvery76Characters) {
    // 57 bytes make exactly one line of 76 characters and 114 bytes make two.
    std::vector<unsigned char> v114(114, 0xAB), v57(57, 0xCD);
    std::string s;
    Utility::Base64Encode(v114.data(), v114.size(), s, true);
    // The break stands between the lines, with none after the last: 76 + 1 + 76 = 153.
    ASSERT_EQ(s.size(), 76u + 1u + 76u);
    EXPECT_EQ(s[76], '\n');
    EXPECT_EQ(s.find('\r'), std::string::npos);
    Utility::Base64Encode(v57.data(), v57.size(), s, true);
    EXPECT_EQ(s.size(), 76u);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // Decoding skips the break.
    Utility::Base64Encode(v114.data(), v114.size(), s, true);
    EXPECT_EQ(Utility::Base64Decode(s), v114);
}

TEST(UtilityBase64, RandomRoundTrip) {
    // A fixed seed, so a failure can be repeated.
    std::mt19937 rng(7);
    // Steps of 7 pass through all three remainders modulo 3, hence all forms of padding, and
    // switch between odd and even sizes, hence encoding with and without line breaks.
    for (size_t n = 0; n < 300; n += 7) {
        std::vector<unsigned char> v(n);
        for (auto& b : v)
            b = static_cast<unsigned char>(rng());
        std::string s;
        Utility::Base64Encode(v.data(), v.size(), s, n % 2 == 0);
        EXPECT_EQ(Utility::Base64Decode(s), v) << n;
    }
}

// The decoder accepts odd text and still returns true; the count shows what it made of it. A lone
// fifth character carries 6 bits, too few for a byte, so "Zm9vY" gives 3. Two extra characters
// give one more byte and three give two.
TEST(UtilityBase64, OddInputDecodesWithoutReadingPastTheText) {
    struct Case {
        const char* sName;
        std::string sText;
        size_t iCount;
    } cases[] = {
        {"only line feeds", "\n\n\n", 0},
        {"line feed between groups", "Zm9v\r\nYmFy", 6},
        {"single trailing character", "Zm9vY", 3},
        {"two trailing characters", "Zm9vYg", 4},
        {"three trailing characters", "Zm9vYmE", 5},
        {"characters outside the alphabet count as zero", "!!!!", 3},
        {"high bytes", "\xff\xfe\xfd\xfc", 3},
        {"each fill character drops only its own byte", "Zg=x", 2},
    };
    for (const Case& c : cases) {
        // Set to a value no row expects, so the call must have written the count.
        size_t iCount = 99;
        const std::string& sText = c.sText;
        // With no buffer the call just measures. The second call then gets a buffer of exactly
        // that size, so a measured count that is too small would show as a failure.
        EXPECT_TRUE(Utility::Base64Decode(sText, nullptr, 0, iCount)) << c.sName;
        EXPECT_EQ(iCount, c.iCount) << c.sName;
        std::vector<unsigned char> v(iCount);
        EXPECT_TRUE(Utility::Base64Decode(sText, v.data(), v.size(), iCount)) << c.sName;
    }
}

TEST(UtilityBase64, SmallOutputBufferIsNeverOverrun) {
    unsigned char sOut[2] = {0, 0};
    size_t iCount = 0;
    // The text decodes to the six bytes of "foobar". The call reports failure, but the bytes that
    // fit have been written.
    EXPECT_FALSE(Utility::Base64Decode("Zm9vYmFy", sOut, 2, iCount));
    EXPECT_EQ(sOut[0], 'f');
    EXPECT_EQ(sOut[1], 'o');
}

// A space becomes a plus sign and the tilde is escaped, while dash, underscore and dot stay. Bytes
// above 127 are escaped one by one with upper-case digits.
TEST(UtilityEncoding, URLEncode) {
    EXPECT_EQ(Utility::URLEncode("a b&c=d\xE9-_.~Z9"), "a+b%26c%3Dd%E9-_.%7EZ9");
    EXPECT_EQ(Utility::URLEncode(""), "");
}

TEST(UtilityEncoding, CaseChanges) {
    char s[] = "AbC dE";
    // The length limits the change: three characters are lowered and the capital E further on
    // stays.
    Utility::ToLower(s, 3);
    EXPECT_STREQ(s, "abc dE");
    Utility::ToUpper(s, 100);  // longer than the text: nothing changes
    EXPECT_STREQ(s, "abc dE");
    Utility::ToUpper(s, 6);
    EXPECT_STREQ(s, "ABC DE");
    Utility::ToUpper(nullptr, 3);
    // Only ASCII letters change. The two bytes of the capital E with acute pass through, so UTF-8
    // text is not damaged.
    EXPECT_EQ(Utility::ToLowerCase("MiXeD \xC3\x89"), "mixed \xC3\x89");
    EXPECT_EQ(Utility::ToLowerCase(""), "");
}

// Grouping goes by the number of characters: seven split as 4-3, eight as 4-4 and nine as 3-3-3.
// Other lengths tested, six and ten, stay as they are.
TEST(UtilityEncoding, FormatMeetingID) {
    EXPECT_EQ(Utility::FormatMeetingID(123456), "123456");
    EXPECT_EQ(Utility::FormatMeetingID(1234567), "1234-567");
    EXPECT_EQ(Utility::FormatMeetingID(12345678), "1234-5678");
    EXPECT_EQ(Utility::FormatMeetingID(123456789), "123-456-789");
    // "-123456" has seven characters, so the first four are "-123" and the rest is "456".
    EXPECT_EQ(Utility::FormatMeetingID(-123456), "-123-456");  // the sign counts
    EXPECT_EQ(Utility::FormatMeetingID(std::string("1234567890")), "1234567890");
}

// Returns the offset of the first match, or -1. An empty pattern and one longer than the buffer
// are both treated as not found, and letter case matters.
TEST(UtilityEncoding, FindPattern) {
    const char sBuffer[] = "xxabcabc";
    EXPECT_EQ(Utility::FindPattern("abc", 3, sBuffer, 8), 2);
    EXPECT_EQ(Utility::FindPattern("ABC", 3, sBuffer, 8), -1);
    EXPECT_EQ(Utility::FindPattern("abc", 0, sBuffer, 8), -1);
    EXPECT_EQ(Utility::FindPattern("abcabcabc", 9, sBuffer, 8), -1);
    // The match covers offsets 3 and 4, so a length of 5 is just enough and 4 is not.
    EXPECT_EQ(Utility::FindPattern("bc", 2, sBuffer, 5), 3);
    EXPECT_EQ(Utility::FindPattern("bc", 2, sBuffer, 4), -1);  // buffer ends inside the match
    // Zero bytes are ordinary data here, as both lengths are passed in. The zero at offset 0 is
    // followed by 1, so the match is at 2.
    const unsigned char bin[] = {0, 1, 0, 2};
    const unsigned char pat[] = {0, 2};
    EXPECT_EQ(Utility::FindPattern(pat, 2, bin, 4), 2);
}

TEST(UtilityForwards, ReachTheirImplementations) {
    char sText[64] = "secret text";
    ASSERT_TRUE(Utility::EncryptString(sText, "C", true));
    EXPECT_STRNE(sText, "secret text");
    // Works in place like the encryption, and needs the same key and flag to bring the text back.
    ASSERT_TRUE(Utility::DecryptString(sText, "C", true));
    EXPECT_STREQ(sText, "secret text");
    unsigned char sData[5] = {1, 2, 3, 4, 5};
    Utility::EncryptBuffer(sData, 5, "k");
    // Running it a second time with the same key restores the data, so there is no separate
    // function to decrypt a buffer.
    Utility::EncryptBuffer(sData, 5, "k");
    EXPECT_EQ(sData[4], 5);
    EXPECT_TRUE(Utility::IsPrivateIPAddress("192.168.1.1"));
    EXPECT_FALSE(Utility::IsPrivateIPAddress("8.8.8.8"));
    EXPECT_EQ(Utility::TrimURLQuery("http://h/p?q=1"), "http://h/p");
    std::string sHost, sPath;
    int iPort = 0;
    EXPECT_TRUE(Utility::ParseURL("https://example.org/x", sHost, iPort, sPath));
    // The URL names no port, so the default of https is filled in.
    EXPECT_EQ(iPort, 443);
    EXPECT_FALSE(Utility::GenerateUniqueID().empty());
}
