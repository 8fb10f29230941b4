/*
 * Turns a query into request parameters: it reseeds the process-wide Rand15 from the clock,
 * appends a random number, then scrambles and digests that same text.
 */
#include "support/RequestCheck.h"

#include <cstdint>
#include <ctime>

#include "support/MyLog.h"
#include "support/Rand15.h"
#include "support/SHA1.h"
#include "support/Scrambler.h"
#include "support/TextCoding.h"

int RequestCheck::MakeRandomValue(double fNowSeconds, int iDraw) {
    // At time 1,700,000,000 a draw of 32767 gives 17,000,000 and stays; a draw of 0 gives 0 and is
    // lifted to 10,000,000.
    int iValue = static_cast<int>(iDraw / 32767.0 * fNowSeconds / 100.0);
    if (iValue < 10000000)
        iValue += 10000000;
    return iValue;
}

bool RequestCheck::EncryptRequest(const std::string& sQuery, std::string& sOutput) {
    sOutput.clear();
    if (sQuery.size() > MAX_QUERY_LENGTH) {
        LOG_WRITE("Utility::EncryptRequest", 2, "query too long: %zu bytes", sQuery.size());
        return false;
    }
    const time_t iNow = std::time(nullptr);
    Rand15::Seed(static_cast<uint32_t>(iNow));
    for (int i = 0; i < 3; ++i)
        Rand15::Next();
    const int iRandom = MakeRandomValue(static_cast<double>(iNow), Rand15::Next());
    const std::string sPlain = sQuery + "&rdm=" + std::to_string(iRandom);
    const std::string sCheck = SHA1::DigestBase64(sPlain);
    const std::string sScrambled = Scrambler::EncodeString(sPlain, "M");
    // Base64 can contain '+', '/' and '=', which would be misread inside a query string unless
    // URL-encoded.
    sOutput = "sp=" + TextCoding::URLEncode(sScrambled) + "&chk=" + TextCoding::URLEncode(sCheck);
    return true;
}
