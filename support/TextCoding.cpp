/*
 * Converts and splits text without keeping any state between calls. UTF-8 and UTF-16 meet at
 * single code points: DecodeUtf8 feeds AppendUtf16, and Utf16ToUtf8 feeds AppendUtf8, with
 * malformed input turned into U+FFFD instead of an error. The overloads that fill a caller's
 * buffer differ when the result is too long: UTF8ToUTF16 shortens it, UTF16ToUTF8 refuses it, and
 * Base64Decode keeps what fits but returns false.
 */
#include "support/TextCoding.h"

#include <cstring>

// ---- General text ------------------------------------------------------------------------

void TextCoding::SplitString(const std::string& sText, const std::string& sDelimiter,
                             std::vector<std::string>& vOut) {
    // Empty text gives no fields and clears vOut; the paths below append after what vOut already
    // holds.
    if (sText.empty()) {
        vOut.clear();
        return;
    }
    if (sDelimiter.empty()) {
        vOut.push_back(sText);
        return;
    }
    size_t iStart = 0;
    // Empty fields are kept: "a,,b" split at "," gives "a", "" and "b", and "a," gives "a" and "".
    for (;;) {
        size_t iFound = sText.find(sDelimiter, iStart);
        if (iFound == std::string::npos) {
            vOut.push_back(sText.substr(iStart));
            return;
        }
        vOut.push_back(sText.substr(iStart, iFound - iStart));
        iStart = iFound + sDelimiter.size();
    }
}

std::string TextCoding::ReplaceAll(const std::string& sText, const std::string& sPattern,
                                   const std::string& sReplacement) {
    // An empty pattern would match at iStart each time without moving it on, so the loop would
    // never end.
    if (sText.empty() || sPattern.empty())
        return sText;
    std::string sResult;
    sResult.reserve(sText.size());
    size_t iStart = 0;
    for (;;) {
        // The search runs over the source, never the result, so a replacement is not matched
        // again: "aaa" with "aa" replaced by "a" gives "aa".
        size_t iFound = sText.find(sPattern, iStart);
        if (iFound == std::string::npos)
            break;
        sResult.append(sText, iStart, iFound - iStart);
        sResult += sReplacement;
        iStart = iFound + sPattern.size();
    }
    sResult.append(sText, iStart, std::string::npos);
    return sResult;
}

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from [p, pEnd); advances p past the bytes it consumed. Invalid,
// overlong, surrogate and out-of-range sequences give U+FFFD for each maximal bad prefix.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* pEnd) {
    // Read without a bounds check: the caller must ensure p < pEnd.
    unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int iNeed;
    char32_t cp;
    char32_t cMin;
    if (c >= 0xC2 && c <= 0xDF) {
        iNeed = 1;
        cp = c & 0x1F;
        cMin = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        iNeed = 2;
        cp = c & 0x0F;
        cMin = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        iNeed = 3;
        cp = c & 0x07;
        cMin = 0x10000;
    } else {
        // Lone continuation bytes, C0, C1 and F5 to FF end here, with just that one byte consumed.
        return kReplacement;
    }
    // The second byte's range also rules out overlong forms, surrogates and values past
    // U+10FFFF; a byte outside it is not consumed, so it is read again on its own.
    unsigned char cLow = 0x80, cHigh = 0xBF;
    // E0 9F could reach only 0x7FF, which fits two bytes; ED A0 would start the surrogates at
    // 0xD800; F0 8F stays below 0x10000; F4 90 would start at 0x110000.
    if (c == 0xE0)
        cLow = 0xA0;
    else if (c == 0xED)
        cHigh = 0x9F;
    else if (c == 0xF0)
        cLow = 0x90;
    else if (c == 0xF4)
        cHigh = 0x8F;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (int i = 0; i < iNeed; ++i) {
        const unsigned char cLo = i == 0 ? cLow : 0x80, cHi = i == 0 ? cHigh : 0xBF;
        // The offending byte stays unread, so E2 82 41 gives one U+FFFD and then "A".
        if (p >= pEnd || *p < cLo || *p > cHi)
            return kReplacement;
        cp = (cp << 6) | (*p & 0x3F);
        ++p;
    }
    if (cp < cMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// Above 0xFFFF the offset from 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600,
// giving D83D and DE00.
void AppendUtf16(std::u16string& sOut, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        sOut.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        sOut.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        sOut.push_back(static_cast<char16_t>(cp));
    }
}

// The length follows from the size of cp, and each trailing byte holds six bits: U+00E9 becomes C3
// A9.
void AppendUtf8(std::string& sOut, char32_t cp) {
    if (cp < 0x80) {
        sOut.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        sOut.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        sOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        sOut.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        sOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        sOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        sOut.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        sOut.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        sOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        sOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(const char16_t* p, const char16_t* pEnd) {
    std::string sOut;
    while (p < pEnd) {
        char32_t c = *p++;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Reverses the split in AppendUtf16. After an unpaired high surrogate the next unit is
            // not consumed, so it is still converted on its own.
            if (p < pEnd && *p >= 0xDC00 && *p <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (*p - 0xDC00);
                ++p;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(sOut, c);
    }
    return sOut;
}
}  // namespace

std::u16string TextCoding::UTF8ToUTF16(const std::string& sText) {
    std::u16string sOut;
    // Enough for any input: up to three bytes give one unit, four give two, and a bad prefix of at
    // least one byte gives one.
    sOut.reserve(sText.size());
    const auto* p = reinterpret_cast<const unsigned char*>(sText.data());
    const auto* pEnd = p + sText.size();
    while (p < pEnd)
        AppendUtf16(sOut, DecodeUtf8(p, pEnd));
    return sOut;
}

std::string TextCoding::UTF16ToUTF8(const std::u16string& sText) {
    return Utf16ToUtf8(sText.data(), sText.data() + sText.size());
}

bool TextCoding::UTF8ToUTF16(const char* sText, char16_t* pOut, int iCapacity) {
    if (!pOut || iCapacity <= 0)
        return false;
    // Terminated first, so a null sText succeeds with an empty string.
    pOut[0] = 0;
    if (!sText)
        return true;
    std::u16string sWide = UTF8ToUTF16(std::string(sText));
    size_t iCopy = sWide.size();
    // iCapacity counts char16_t units including the terminator. Shortened text still returns true;
    // with a capacity of 2, a lone surrogate pair is dropped whole and the result is empty.
    if (iCopy > static_cast<size_t>(iCapacity - 1)) {
        iCopy = static_cast<size_t>(iCapacity - 1);
        // Never leave half of a surrogate pair at the cut.
        if (iCopy > 0 && sWide[iCopy - 1] >= 0xD800 && sWide[iCopy - 1] <= 0xDBFF)
            --iCopy;
    }
    std::memcpy(pOut, sWide.data(), iCopy * sizeof(char16_t));
    pOut[iCopy] = 0;
    return true;
}

bool TextCoding::UTF16ToUTF8(const char16_t* sText, char* pOut, int iCapacity) {
    if (!pOut || iCapacity <= 0)
        return false;
    pOut[0] = '\0';
    if (!sText)
        return true;
    const char16_t* pEnd = sText;
    // sText must end in a zero unit, as no length is passed.
    while (*pEnd)
        ++pEnd;
    std::string sNarrow = Utf16ToUtf8(sText, pEnd);
    // An equal size is refused too, since the terminator needs a byte. pOut then stays the empty
    // string set above.
    if (sNarrow.size() >= static_cast<size_t>(iCapacity))
        return false;
    std::memcpy(pOut, sNarrow.c_str(), sNarrow.size() + 1);
    return true;
}

// ---- Base64 ------------------------------------------------------------------------------

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet give 0, as "A" does, so decoding carries on with zero bits and
// reports no error.
unsigned Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;  // '=', NUL and everything else
}
}  // namespace

void TextCoding::Base64Encode(const void* pData, size_t iLength, std::string& sOut, bool bLineBreak) {
    sOut.clear();
    if (!pData || iLength == 0)
        return;
    const auto* p = static_cast<const unsigned char*>(pData);
    // 57 input bytes fill one line of 76 characters, so iLength / 57 covers the line breaks.
    sOut.reserve((iLength + 2) / 3 * 4 + (bLineBreak ? iLength / 57 : 0));
    size_t iChars = 0;
    auto group = [&](const char (&c)[4]) {
        // The break goes before a group, not after it, so the output never ends in one: 57 bytes
        // give a single line, 58 give two.
        if (bLineBreak && iChars > 0 && iChars % 76 == 0)
            sOut.push_back('\n');
        sOut.append(c, 4);
        iChars += 4;
    };
    size_t i = 0;
    for (; i + 3 <= iLength; i += 3) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        const char c[4] = {kBase64Alphabet[(v >> 18) & 63], kBase64Alphabet[(v >> 12) & 63],
                           kBase64Alphabet[(v >> 6) & 63], kBase64Alphabet[v & 63]};
        group(c);
    }
    // Eight bits need two characters, the second padded with four zero bits: "M" becomes "TQ==".
    if (iLength - i == 1) {
        unsigned v = p[i] << 16;
        const char c[4] = {kBase64Alphabet[(v >> 18) & 63], kBase64Alphabet[(v >> 12) & 63], '=',
                           '='};
        group(c);
    } else if (iLength - i == 2) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        const char c[4] = {kBase64Alphabet[(v >> 18) & 63], kBase64Alphabet[(v >> 12) & 63],
                           kBase64Alphabet[(v >> 6) & 63], '='};
        group(c);
    }
}

bool TextCoding::Base64Decode(const std::string& sText, unsigned char* pOut, size_t iCapacity,
                              size_t& iCount) {
    iCount = 0;
    bool bFits = true;
    // A null pOut only counts, ignoring iCapacity. Once a real buffer is full, iCount stays at
    // iCapacity and the result turns false.
    auto emit = [&](unsigned v) {
        if (pOut) {
            if (iCount >= iCapacity) {
                bFits = false;
                return;
            }
            pOut[iCount] = static_cast<unsigned char>(v & 0xFF);
        }
        ++iCount;
    };
    const size_t n = sText.size();
    size_t i = 0;
    for (;;) {
        // Line ends are skipped between groups, which suits the encoder's breaks, as 76 is a
        // multiple of four.
        while (i < n && (sText[i] == '\r' || sText[i] == '\n'))
            ++i;
        if (i >= n)
            break;
        // A final group of fewer than four characters is read as if the missing characters
        // were '=': it yields what its characters carry and nothing past the text is read.
        const size_t iHave = n - i < 4 ? n - i : 4;
        unsigned char c[4] = {'=', '=', '=', '='};
        for (size_t k = 0; k < iHave; ++k)
            c[k] = static_cast<unsigned char>(sText[i + k]);
        i += iHave;
        if (iHave < 2)
            break;  // one character carries fewer than 8 bits
        unsigned v0 = Base64Value(c[0]), v1 = Base64Value(c[1]);
        unsigned v2 = Base64Value(c[2]), v3 = Base64Value(c[3]);
        // "TWE=" has the values 19, 22 and 4: the first byte is 76 | 1 = 77, the second 352 | 1,
        // cut to 97 by the mask in emit, giving "Ma".
        emit((v0 << 2) | ((v1 >> 4) & 0x03));
        if (c[2] != '=')
            emit((v1 << 4) | ((v2 >> 2) & 0x0F));
        if (c[3] != '=')
            emit((v2 << 6) | v3);
    }
    return bFits;
}

std::vector<unsigned char> TextCoding::Base64Decode(const std::string& sText) {
    size_t iCount = 0;
    // The first pass measures and the second fills. Both walk the same text, so the buffer fits
    // exactly.
    Base64Decode(sText, nullptr, 0, iCount);
    std::vector<unsigned char> vOut(iCount);
    if (iCount > 0)
        Base64Decode(sText, vOut.data(), vOut.size(), iCount);
    return vOut;
}

// ---- URL encoding and case ---------------------------------------------------------------

std::string TextCoding::URLEncode(const std::string& sText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string sOut;
    sOut.reserve(sText.size() * 3);
    // Works on bytes, so a UTF-8 "é" becomes %C3%A9; unsigned, so that c >> 4 is a valid index
    // into kHex.
    for (unsigned char c : sText) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            sOut.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            // A literal "+" is escaped as %2B below, so it stays distinct from a space.
            sOut.push_back('+');
        } else {
            sOut.push_back('%');
            sOut.push_back(kHex[c >> 4]);
            sOut.push_back(kHex[c & 0x0F]);
        }
    }
    return sOut;
}

std::string TextCoding::ToLowerCase(const std::string& sText) {
    std::string sOut(sText);
    // Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters are
    // all 0x80 or above and pass through intact.
    for (char& c : sOut) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return sOut;
}
