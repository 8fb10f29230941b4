// Utility's texts and encodings: tags, splitting, extra commands, UTF-8/UTF-16, Base64,
// URL encoding, case, meeting numbers and byte search.
#include "support/Utility.h"

#include <cstring>

#include "support/MyLog.h"
#include "support/TextCoding.h"

// ---- Tag text ----------------------------------------------------------------------------

bool Utility::GetTagValue(const char* sText, const char* sOpenTag, const char* sCloseTag,
                          std::string& sOut) {
    sOut.clear();
    if (!sText || !sOpenTag || !sCloseTag)
        return false;
    const char* pOpen = std::strstr(sText, sOpenTag);
    if (!pOpen)
        return false;
    const char* pValue = pOpen + std::strlen(sOpenTag);
    // Sought from the opening tag itself: a closing tag that is part of the opening tag is
    // found there and refused below.
    const char* pClose = std::strstr(pOpen, sCloseTag);
    if (!pClose || pClose < pValue)
        return false;
    sOut.assign(pValue, static_cast<size_t>(pClose - pValue));
    return true;
}

bool Utility::ReplaceTagValue(const char* sText, const char* sNewValue, const char* sOpenTag,
                              const char* sCloseTag, std::string& sOut) {
    if (!sText || !sOpenTag || !sCloseTag || !sNewValue) {
        if (sText)
            sOut = sText;
        return false;
    }
    const char* pOpen = std::strstr(sText, sOpenTag);
    const char* pClose = std::strstr(sText, sCloseTag);
    if (!pOpen || !pClose)
        return false;
    const char* pValue = pOpen + std::strlen(sOpenTag);
    if (pClose < pValue)
        return false;
    std::string sResult(sText, static_cast<size_t>(pValue - sText));
    sResult += sNewValue;
    sResult += pClose;
    sOut.swap(sResult);
    return true;
}

// ---- General text ------------------------------------------------------------------------

void Utility::SplitString(const std::string& sText, const std::string& sDelimiter,
                          std::vector<std::string>& vOut) {
    TextCoding::SplitString(sText, sDelimiter, vOut);
}

std::string Utility::ReplaceAll(const std::string& sText, const std::string& sPattern,
                                const std::string& sReplacement) {
    return TextCoding::ReplaceAll(sText, sPattern, sReplacement);
}

// ---- Extra-command text ------------------------------------------------------------------

void Utility::ParseExtraCommand(const char* sText, int iLength,
                                std::map<std::string, std::string>& mOut) {
    if (!sText || iLength <= 0)
        return;
    const size_t iMax = static_cast<size_t>(iLength);
    // The stored length counts the terminator; a sender that left it out still gets its
    // text parsed, but never more than iLength bytes of it. The byte after the text is not
    // looked at: the length comes from the peer and nothing says that byte is ours to read.
    const void* pNul = std::memchr(sText, '\0', iMax);
    size_t iTextLength = pNul ? static_cast<size_t>(static_cast<const char*>(pNul) - sText) : iMax;
    if (!pNul) {
        std::string sShown(sText, iMax);
        LOG_WRITE("Utility::ParseExtraCommand", 2,
                  "extra command text is not terminated, iLength = %d, sText = %s", iLength,
                  sShown.c_str());
    }
    std::string sWhole(sText, iTextLength);
    std::vector<std::string> vLines;
    SplitString(sWhole, "\r", vLines);
    for (const std::string& sLine : vLines) {
        if (sLine.empty())
            continue;
        std::vector<std::string> vParts;
        SplitString(sLine, "=", vParts);
        if (vParts.size() != 2)
            continue;
        mOut.emplace(vParts[0], vParts[1]);  // emplace keeps an existing key's value
    }
}

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------

std::u16string Utility::UTF8ToUTF16(const std::string& sText) {
    return TextCoding::UTF8ToUTF16(sText);
}

std::string Utility::UTF16ToUTF8(const std::u16string& sText) {
    return TextCoding::UTF16ToUTF8(sText);
}

bool Utility::UTF8ToUTF16(const char* sText, char16_t* pOut, int iCapacity) {
    return TextCoding::UTF8ToUTF16(sText, pOut, iCapacity);
}

bool Utility::UTF16ToUTF8(const char16_t* sText, char* pOut, int iCapacity) {
    return TextCoding::UTF16ToUTF8(sText, pOut, iCapacity);
}

// ---- Base64 ------------------------------------------------------------------------------

void Utility::Base64Encode(const void* pData, size_t iLength, std::string& sOut, bool bLineBreak) {
    TextCoding::Base64Encode(pData, iLength, sOut, bLineBreak);
}

bool Utility::Base64Decode(const std::string& sText, unsigned char* pOut, size_t iCapacity,
                           size_t& iCount) {
    return TextCoding::Base64Decode(sText, pOut, iCapacity, iCount);
}

std::vector<unsigned char> Utility::Base64Decode(const std::string& sText) {
    return TextCoding::Base64Decode(sText);
}

// ---- URL encoding, case, meeting numbers, byte search -----------------------------------

std::string Utility::URLEncode(const std::string& sText) {
    return TextCoding::URLEncode(sText);
}

namespace {
// True when sText holds at least n characters before its terminator.
bool HasAtLeast(const char* sText, int n) {
    if (!sText || n < 0)
        return false;
    for (int i = 0; i < n; ++i) {
        if (sText[i] == '\0')
            return false;
    }
    return true;
}
}  // namespace

namespace {
// Adds iShift to every byte of the first n characters within [cFirst, 'z' or 'Z'].
void ShiftCase(char* sText, int n, char cFirst, int iShift) {
    if (!HasAtLeast(sText, n))
        return;
    for (int i = 0; i < n; ++i) {
        if (sText[i] >= cFirst && sText[i] <= cFirst + 25)
            sText[i] = static_cast<char>(sText[i] + iShift);
    }
}
}  // namespace

void Utility::ToLower(char* sText, int n) {
    ShiftCase(sText, n, 'A', 'a' - 'A');
}

void Utility::ToUpper(char* sText, int n) {
    ShiftCase(sText, n, 'a', 'A' - 'a');
}

std::string Utility::ToLowerCase(const std::string& sText) {
    return TextCoding::ToLowerCase(sText);
}

std::string Utility::FormatMeetingID(const std::string& s) {
    switch (s.size()) {
    case 7:
        return s.substr(0, 4) + "-" + s.substr(4);
    case 8:
        return s.substr(0, 4) + "-" + s.substr(4);
    case 9:
        return s.substr(0, 3) + "-" + s.substr(3, 3) + "-" + s.substr(6);
    default:
        return s;
    }
}

std::string Utility::FormatMeetingID(int64_t iMeetingId) {
    return FormatMeetingID(std::to_string(iMeetingId));
}

int Utility::FindPattern(const void* pPattern, int iPatternLength, const void* pBuffer,
                         int iBufferLength) {
    if (!pPattern || !pBuffer || iPatternLength <= 0 || iBufferLength < iPatternLength)
        return -1;
    const auto* pP = static_cast<const unsigned char*>(pPattern);
    const auto* pB = static_cast<const unsigned char*>(pBuffer);
    for (int i = 0; i <= iBufferLength - iPatternLength; ++i) {
        if (pB[i] == pP[0] && std::memcmp(pB + i, pP, static_cast<size_t>(iPatternLength)) == 0)
            return i;
    }
    return -1;
}
