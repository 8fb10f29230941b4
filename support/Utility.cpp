#include "support/Utility.h"

#include <cstring>

#include "platform/SystemError.h"
#include "support/MyLog.h"

// ---- Error texts -------------------------------------------------------------------------

namespace {
struct FixedErrorText {
    int iCode;
    const char* sText;
};

// Socket error numbers keep their fixed English texts: log readers search for them.
constexpr FixedErrorText kFixedErrorTexts[] = {
    {10004, "Interrupted function call."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "MySocket operation on nonsocket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "MySocket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "MySocket is already connected."},
    {10057, "MySocket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10067, "Too many processes."},
    {10091, "Network subsystem is unavailable."},
    {10092, "Winsock.dll version out of range."},
    {10093, "Successful WSAStartup not yet performed."},
    {10101, "Graceful shutdown in progress."},
    {10109, "Class type not found."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found."},
    {11003, "This is a nonrecoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

constexpr int kErrorTextBuffer = 512;
thread_local char t_sErrorText[kErrorTextBuffer] = "";
}  // namespace

const char* Utility::GetErrorText(int iErrorCode) {
    for (const auto& entry : kFixedErrorTexts) {
        if (entry.iCode == iErrorCode)
            return entry.sText;
    }
    std::string sText = SystemError::Text(iErrorCode);
    // A text that would not fit leaves the thread's buffer as it was.
    if (sText.size() >= kErrorTextBuffer - 1)
        return t_sErrorText;
    std::memcpy(t_sErrorText, sText.c_str(), sText.size() + 1);
    return t_sErrorText;
}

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
    if (sText.empty()) {
        vOut.clear();
        return;
    }
    if (sDelimiter.empty()) {
        vOut.push_back(sText);
        return;
    }
    size_t iStart = 0;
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

std::string Utility::ReplaceAll(const std::string& sText, const std::string& sPattern,
                                const std::string& sReplacement) {
    if (sText.empty() || sPattern.empty())
        return sText;
    std::string sResult;
    sResult.reserve(sText.size());
    size_t iStart = 0;
    for (;;) {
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

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from [p, pEnd); advances p past the bytes it consumed. Invalid,
// overlong, surrogate and out-of-range sequences give U+FFFD for each maximal bad prefix.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* pEnd) {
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
        return kReplacement;
    }
    for (int i = 0; i < iNeed; ++i) {
        if (p >= pEnd || (*p & 0xC0) != 0x80)
            return kReplacement;  // the byte that broke the sequence is read again
        cp = (cp << 6) | (*p & 0x3F);
        ++p;
        // Reject overlong and out-of-range forms as soon as the second byte tells.
        if (i == 0) {
            if ((iNeed == 2 && c == 0xE0 && cp < (0x800 >> 6)) ||
                (iNeed == 2 && c == 0xED && cp >= (0xD800 >> 6)) ||
                (iNeed == 3 && c == 0xF0 && cp < (0x10000 >> 12)) ||
                (iNeed == 3 && c == 0xF4 && cp > (0x10FFFF >> 12)))
                return kReplacement;
        }
    }
    if (cp < cMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

void AppendUtf16(std::u16string& sOut, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        sOut.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        sOut.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        sOut.push_back(static_cast<char16_t>(cp));
    }
}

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

std::u16string Utility::UTF8ToUTF16(const std::string& sText) {
    std::u16string sOut;
    sOut.reserve(sText.size());
    const auto* p = reinterpret_cast<const unsigned char*>(sText.data());
    const auto* pEnd = p + sText.size();
    while (p < pEnd)
        AppendUtf16(sOut, DecodeUtf8(p, pEnd));
    return sOut;
}

std::string Utility::UTF16ToUTF8(const std::u16string& sText) {
    return Utf16ToUtf8(sText.data(), sText.data() + sText.size());
}

bool Utility::UTF8ToUTF16(const char* sText, char16_t* pOut, int iCapacity) {
    if (!pOut || iCapacity <= 0)
        return false;
    pOut[0] = 0;
    if (!sText)
        return true;
    std::u16string sWide = UTF8ToUTF16(std::string(sText));
    size_t iCopy = sWide.size();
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

bool Utility::UTF16ToUTF8(const char16_t* sText, char* pOut, int iCapacity) {
    if (!pOut || iCapacity <= 0)
        return false;
    pOut[0] = '\0';
    if (!sText)
        return true;
    const char16_t* pEnd = sText;
    while (*pEnd)
        ++pEnd;
    std::string sNarrow = Utf16ToUtf8(sText, pEnd);
    if (sNarrow.size() >= static_cast<size_t>(iCapacity))
        return false;
    std::memcpy(pOut, sNarrow.c_str(), sNarrow.size() + 1);
    return true;
}
