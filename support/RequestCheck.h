#pragma once

#include <string>

// The check value of a web-API request: the query with a random "rdm" value is scrambled
// (selector "M") into sp, and chk is the Base64 SHA-1 of the plain query; the server
// recovers the query from sp and compares its digest with chk.
class RequestCheck {
public:
    static constexpr size_t MAX_QUERY_LENGTH = 3056;
    // "sp=%s&chk=%s" with both parts URL-encoded. False (and an empty result) for a query
    // longer than MAX_QUERY_LENGTH.
    static bool EncryptRequest(const std::string& sQuery, std::string& sOutput);
    // The random part: at least 10,000,000 (eight digits).
    static int MakeRandomValue(double fNowSeconds, int iDraw);
};
