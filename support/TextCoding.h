#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The text helpers every other class of the folder may use: splitting and replacing, UTF-8
// and UTF-16, Base64, URL encoding and case. They depend on nothing, so the scramblers, the
// digest, the log and the host lookup need not reach Utility, whose routines of the same
// names forward here (and are documented there).
class TextCoding {
public:
    static void SplitString(const std::string& sText, const std::string& sDelimiter,
                            std::vector<std::string>& vOut);
    static std::string ReplaceAll(const std::string& sText, const std::string& sPattern,
                                  const std::string& sReplacement);

    static bool UTF8ToUTF16(const char* sText, char16_t* pOut, int iCapacity);
    static bool UTF16ToUTF8(const char16_t* sText, char* pOut, int iCapacity);
    static std::u16string UTF8ToUTF16(const std::string& sText);
    static std::string UTF16ToUTF8(const std::u16string& sText);

    static void Base64Encode(const void* pData, size_t iLength, std::string& sOut,
                             bool bLineBreak = false);
    static bool Base64Decode(const std::string& sText, unsigned char* pOut, size_t iCapacity,
                             size_t& iCount);
    static std::vector<unsigned char> Base64Decode(const std::string& sText);

    static std::string URLEncode(const std::string& sText);
    static std::string ToLowerCase(const std::string& sText);
};
