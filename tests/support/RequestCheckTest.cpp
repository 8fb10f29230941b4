/*
 * Plays the receiving side of a request: it splits the built text into its "sp" and "chk" values,
 * undoes the URL encoding, unscrambles "sp" and recomputes the digest from the result. Further
 * tests hold the random value to eight digits and pin the longest accepted query.
 */
#include "support/RequestCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "support/SHA1.h"
#include "support/Scrambler.h"

namespace {

// Undoes the URL encoding of a Base64 text ("%2B", "%2F", "%3D").
std::string UrlDecode(const std::string& s) {
    std::string sOut;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the percent sign; a cut-off one is copied as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            sOut.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            sOut.push_back(s[i]);
        }
    }
    return sOut;
}

TEST(RequestCheckTest, ServerRecoversTheQueryAndChecksTheDigestOfThePlainRequest) {
    const std::string sQuery = "user=alice&meeting=12345";
    std::string sOut;
    ASSERT_TRUE(RequestCheck::EncryptRequest(sQuery, sOut));
    ASSERT_EQ(sOut.rfind("sp=", 0), 0u);
    // The Base64 alphabet has no ampersand, so the first match is the separator.
    const size_t iChk = sOut.find("&chk=");
    ASSERT_NE(iChk, std::string::npos);
    const std::string sSp = UrlDecode(sOut.substr(3, iChk - 3));
    const std::string sChk = UrlDecode(sOut.substr(iChk + 5));
    const std::string sPlain = Scrambler::DecodeString(sSp, "M");
    ASSERT_EQ(sPlain.rfind(sQuery + "&rdm=", 0), 0u) << sPlain;
    const std::string sRdm = sPlain.substr(sQuery.size() + 5);
    EXPECT_EQ(sRdm.size(), 8u);
    EXPECT_GE(std::stoi(sRdm), 10000000);
    EXPECT_EQ(sChk, SHA1::DigestBase64(sPlain));
    EXPECT_NE(sChk, SHA1::DigestBase64(sSp));
}

TEST(RequestCheckTest, RandomValueAlwaysHasEightDigits) {
    struct Row {
        double fNow;
        int iDraw;
    } aRows[] = {{1.8e9, 0}, {1.8e9, 32767}, {1.8e9, 1}, {1.0, 16000}, {5.0e9, 32767}};
    for (const Row& r : aRows) {
        const int v = RequestCheck::MakeRandomValue(r.fNow, r.iDraw);
        EXPECT_GE(v, 10000000);
        EXPECT_LE(v, 99999999) << r.fNow << " " << r.iDraw;
    }
}

TEST(RequestCheckTest, OverlongQueryIsRefused) {
    std::string sOut = "x";
    // 3056 characters plus "&rdm=" and eight digits make 3069 bytes, or 4092 in Base64; one more
    // character starts a new group and gives 4096. The refusal also has to clear sOut, which is
    // why it starts as "x".
    EXPECT_FALSE(RequestCheck::EncryptRequest(std::string(3057, 'q'), sOut));
    EXPECT_TRUE(sOut.empty());
    EXPECT_TRUE(RequestCheck::EncryptRequest(std::string(3056, 'q'), sOut));
}

}  // namespace
