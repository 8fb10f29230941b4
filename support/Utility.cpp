#include "support/Utility.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/DisplayInfo.h"
#include "platform/HighResolutionClock.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/SystemError.h"
#include "support/HostLookup.h"
#include "support/MyLog.h"
#include "support/PayloadCipher.h"
#include "support/RequestCheck.h"
#include "support/Scrambler.h"
#include "support/UniqueId.h"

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
    // The second byte's range also rules out overlong forms, surrogates and values past
    // U+10FFFF; a byte outside it is not consumed, so it is read again on its own.
    unsigned char cLow = 0x80, cHigh = 0xBF;
    if (c == 0xE0)
        cLow = 0xA0;
    else if (c == 0xED)
        cHigh = 0x9F;
    else if (c == 0xF0)
        cLow = 0x90;
    else if (c == 0xF4)
        cHigh = 0x8F;
    for (int i = 0; i < iNeed; ++i) {
        const unsigned char cLo = i == 0 ? cLow : 0x80, cHi = i == 0 ? cHigh : 0xBF;
        if (p >= pEnd || *p < cLo || *p > cHi)
            return kReplacement;
        cp = (cp << 6) | (*p & 0x3F);
        ++p;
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

// ---- Base64 ------------------------------------------------------------------------------

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

void Utility::Base64Encode(const void* pData, size_t iLength, std::string& sOut, bool bLineBreak) {
    sOut.clear();
    if (!pData || iLength == 0)
        return;
    const auto* p = static_cast<const unsigned char*>(pData);
    sOut.reserve((iLength + 2) / 3 * 4 + (bLineBreak ? iLength / 57 : 0));
    size_t iChars = 0;
    auto group = [&](const char (&c)[4]) {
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

bool Utility::Base64Decode(const std::string& sText, unsigned char* pOut, size_t iCapacity,
                           size_t& iCount) {
    iCount = 0;
    bool bFits = true;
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
        emit((v0 << 2) | ((v1 >> 4) & 0x03));
        if (c[2] != '=')
            emit((v1 << 4) | ((v2 >> 2) & 0x0F));
        if (c[3] != '=')
            emit((v2 << 6) | v3);
    }
    return bFits;
}

std::vector<unsigned char> Utility::Base64Decode(const std::string& sText) {
    size_t iCount = 0;
    Base64Decode(sText, nullptr, 0, iCount);
    std::vector<unsigned char> vOut(iCount);
    if (iCount > 0)
        Base64Decode(sText, vOut.data(), vOut.size(), iCount);
    return vOut;
}

// ---- URL encoding, case, meeting numbers, byte search -----------------------------------

std::string Utility::URLEncode(const std::string& sText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string sOut;
    sOut.reserve(sText.size() * 3);
    for (unsigned char c : sText) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            sOut.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            sOut.push_back('+');
        } else {
            sOut.push_back('%');
            sOut.push_back(kHex[c >> 4]);
            sOut.push_back(kHex[c & 0x0F]);
        }
    }
    return sOut;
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
    std::string sOut(sText);
    for (char& c : sOut) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return sOut;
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

// ---- Folders and paths -------------------------------------------------------------------

namespace {
std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string HomeFolder() {
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult &&
        pResult->pw_dir && *pResult->pw_dir)
        return StripTrailingSlash(pResult->pw_dir);
    return std::string();
}

std::string AccountName() {
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult &&
        pResult->pw_name)
        return pResult->pw_name;
    return std::string();
}

// The freedesktop.org data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string DataHomeFolder() {
    const char* sXdg = std::getenv("XDG_DATA_HOME");
    if (sXdg && *sXdg == '/')
        return StripTrailingSlash(sXdg);
    std::string sHome = HomeFolder();
    return sHome.empty() ? std::string() : sHome + "/.local/share";
}

bool PathExists(const std::string& sPath) {
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

bool IsFolder(const std::string& sPath) {
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void Utility::GetExecutableDirectory(std::string& sOut) {
    sOut = StripTrailingSlash(PlatformPaths::GetProgramFolder());
}

void Utility::GetTempDirectory(std::string& sOut) {
    sOut = PlatformPaths::GetTempFolder();
}

void Utility::GetUserDirectory(const char* sClientName, std::string& sCurrentDirectory,
                               std::string& sCurrentFile, std::string& sUserApplicationDirectory,
                               std::string& sTempDirectory, std::string& sStartMenuDirectory,
                               std::string& sDesktopDirectory, bool& bUserAppDirAccessable,
                               bool& bSystemUser, std::string& sDocumentsDirectory) {
    std::string sFolderName = sClientName ? sClientName : "";
    if (sFolderName.empty() || sFolderName == "Orlanmere")
        sFolderName = "Glimmerdock";

    char sLink[4096];
    ssize_t n = readlink("/proc/self/exe", sLink, sizeof(sLink) - 1);
    std::string sCurrentFilePath = n > 0 ? std::string(sLink, static_cast<size_t>(n)) : "";
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentFilePath = %s", sCurrentFilePath.c_str());
    SplitPath(sCurrentFilePath.c_str(), sCurrentDirectory, sCurrentFile, '/');

    bUserAppDirAccessable = true;
    bSystemUser = false;
    if (IsSystemUser()) {
        bSystemUser = true;
        sUserApplicationDirectory = sCurrentDirectory;
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = true, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
        if (sCurrentDirectory.find(sFolderName + "/Glimmerdock") != std::string::npos)
            sUserApplicationDirectory += "/../..";
        else if (sCurrentDirectory.find(sFolderName) != std::string::npos)
            sUserApplicationDirectory += "/..";
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = true, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
    } else {
        // The roaming application-data folder's counterpart.
        sUserApplicationDirectory = DataHomeFolder();
        if (sUserApplicationDirectory.empty()) {
            bUserAppDirAccessable = false;
            LOG_WRITE("Utility::GetUserDirectory", 0, "user application directory does not exist");
        }
        LOG_WRITE("Utility::GetUserDirectory", 0, "bSystemUser = false, sUserApplicationDirectory = %s",
                  sUserApplicationDirectory.c_str());
    }

    sTempDirectory = PlatformPaths::GetTempFolder();
    std::string sHome = HomeFolder();
    sDocumentsDirectory = sHome.empty() ? std::string() : sHome + "/Documents";
    std::string sDataHome = DataHomeFolder();
    sStartMenuDirectory =
        (sDataHome.empty() ? std::string() : sDataHome + "/applications") + "/" + sFolderName;
    sDesktopDirectory = sHome.empty() ? std::string() : sHome + "/Desktop";
    if (!sUserApplicationDirectory.empty())
        sUserApplicationDirectory = StripTrailingSlash(sUserApplicationDirectory);
    if (!sTempDirectory.empty())
        sTempDirectory = StripTrailingSlash(sTempDirectory);

    LOG_WRITE("Utility::GetUserDirectory", 0, "sStartMenuDirectory = %s", sStartMenuDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentDirectory = %s", sCurrentDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sCurrentFile = %s", sCurrentFile.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sUserApplicationDirectory = %s",
              sUserApplicationDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sTempDirectory = %s", sTempDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, "sDesktopDirectory = %s", sDesktopDirectory.c_str());
    LOG_WRITE("Utility::GetUserDirectory", 0, bUserAppDirAccessable ? "bUserAppDirAccessable = true"
                                                                    : "bUserAppDirAccessable = false");
    LOG_WRITE("Utility::GetUserDirectory", 0, bSystemUser ? "bSystemUser = true" : "bSystemUser = false");
}

bool Utility::SplitPath(const char* sPath, std::string& sBefore, std::string& sAfter,
                        char cSeparator) {
    if (!sPath)
        return false;
    const char* pLast = std::strrchr(sPath, cSeparator);
    if (!pLast) {
        sBefore.clear();
        sAfter = sPath;
        return true;
    }
    sBefore.assign(sPath, static_cast<size_t>(pLast - sPath));
    sAfter = pLast + 1;
    return true;
}

// ---- Files and folders -------------------------------------------------------------------

bool Utility::GetFileData(const char* sFileName, int64_t& iSize, std::string& sData) {
    iSize = 0;
    if (!sFileName || !*sFileName)
        return false;
    FILE* pFile = std::fopen(sFileName, "rb");
    if (!pFile) {
        LOG_WRITE("Utility::GetFileData", 2, "Failed to open sFileName %s", sFileName);
        return false;
    }
    // The files read this way are small (configuration, dictionaries, reports); anything
    // beyond this cap is not one of them.
    constexpr int64_t kMaxFileSize = int64_t(1) << 30;
    bool bOk = false;
    if (std::fseek(pFile, 0, SEEK_END) == 0) {
        long iEnd = std::ftell(pFile);
        if (iEnd >= 0 && iEnd <= kMaxFileSize && std::fseek(pFile, 0, SEEK_SET) == 0) {
            std::string sBuffer(static_cast<size_t>(iEnd), '\0');
            size_t iRead = iEnd > 0 ? std::fread(sBuffer.data(), 1, sBuffer.size(), pFile) : 0;
            sBuffer.resize(iRead);
            sData.swap(sBuffer);
            iSize = static_cast<int64_t>(iRead);
            bOk = true;
        } else if (iEnd > kMaxFileSize) {
            LOG_WRITE("Utility::GetFileData", 2, "file too large, sFileName = %s, size = %ld",
                      sFileName, iEnd);
        }
    }
    std::fclose(pFile);
    return bOk;
}

bool Utility::MakeDirectory(const char* sPath, bool bRecreate) {
    if (!sPath || !*sPath)
        return false;
    if (bRecreate)
        RemoveAllFile(sPath, "");
    if (IsFolder(sPath))
        return true;
    if (mkdir(sPath, 0700) != 0 && !IsFolder(sPath)) {
        int iError = errno;
        LOG_WRITE("Utility::MakeDirectory", 2, "CreateDirectory(%s) failed, error %d, %s", sPath,
                  iError, GetErrorText(iError));
        return false;
    }
    return IsFolder(sPath);
}

bool Utility::RemoveAllFile(const char* sPath, const char* sKeep) {
    if (!sPath || !*sPath)
        return false;
    const std::string sKeepText = sKeep ? sKeep : "";
    DIR* pDir = opendir(sPath);
    if (!pDir) {
        rmdir(sPath);
        return false;
    }
    while (dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
            continue;
        std::string sFull = std::string(sPath) + "/" + pEntry->d_name;
        struct stat st {};
        if (lstat(sFull.c_str(), &st) != 0)
            continue;
        // A link to a folder is removed as a link: its target is not ours to empty.
        if (S_ISDIR(st.st_mode)) {
            RemoveAllFile(sFull.c_str(), sKeepText.c_str());
            continue;
        }
        if (!sKeepText.empty() && sFull.find(sKeepText) != std::string::npos)
            continue;
        unlink(sFull.c_str());
    }
    closedir(pDir);
    errno = 0;
    rmdir(sPath);  // fails when something was kept
    int iError = errno;
    LOG_WRITE("Utility::RemoveAllFile", 0,
              "End of RemoveAllFile: path = %s, %s, error code: %d, error: %s", sPath,
              SystemError::Text(iError).c_str(), iError, GetErrorText(iError));
    return true;
}

namespace {
// The trash of the file system that holds sPath: the user's home trash when it lives on
// the same device, else "<top of that file system>/.Trash-<uid>" (freedesktop.org layout).
bool TrashFolderFor(const std::string& sPath, std::string& sTrash) {
    struct stat stItem {};
    if (lstat(sPath.c_str(), &stItem) != 0)
        return false;
    std::string sDataHome = DataHomeFolder();
    if (!sDataHome.empty()) {
        std::string sHomeTrash = sDataHome + "/Trash";
        std::string sProbe = sHomeTrash;
        while (!sProbe.empty() && !PathExists(sProbe)) {
            size_t iSlash = sProbe.rfind('/');
            sProbe = iSlash == std::string::npos || iSlash == 0 ? std::string("/") : sProbe.substr(0, iSlash);
            if (sProbe == "/")
                break;
        }
        struct stat stHome {};
        if (stat(sProbe.c_str(), &stHome) == 0 && stHome.st_dev == stItem.st_dev) {
            sTrash = sHomeTrash;
            return true;
        }
    }
    char sReal[PATH_MAX];
    std::string sParent = sPath;
    size_t iSlash = sParent.rfind('/');
    sParent = iSlash == std::string::npos ? std::string(".") : (iSlash == 0 ? "/" : sParent.substr(0, iSlash));
    if (!realpath(sParent.c_str(), sReal))
        return false;
    std::string sTop = sReal;
    for (;;) {
        if (sTop == "/")
            break;
        size_t i = sTop.rfind('/');
        std::string sUp = i == 0 ? std::string("/") : sTop.substr(0, i);
        struct stat stUp {};
        if (stat(sUp.c_str(), &stUp) != 0 || stUp.st_dev != stItem.st_dev)
            break;
        sTop = sUp;
    }
    sTrash = (sTop == "/" ? std::string() : sTop) + "/.Trash-" + std::to_string(geteuid());
    return true;
}

bool EnsureFolders(const std::string& sPath) {
    std::string sPart;
    std::vector<std::string> vPieces;
    Utility::SplitString(sPath, "/", vPieces);
    for (size_t i = 0; i < vPieces.size(); ++i) {
        if (vPieces[i].empty())
            continue;
        sPart += "/" + vPieces[i];
        if (!IsFolder(sPart) && mkdir(sPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return IsFolder(sPath);
}

std::string TrashInfoTime() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char sText[32];
    std::strftime(sText, sizeof(sText), "%Y-%m-%dT%H:%M:%S", &local);
    return sText;
}
}  // namespace

bool Utility::MoveLocalFileAndDirectoryToRecycleBin(const char* sPath, const char* sText) {
    if (!sPath || !*sPath || !sText)
        return false;
    std::string sItem = StripTrailingSlash(sPath);
    std::string sTrash;
    if (!TrashFolderFor(sItem, sTrash) || !EnsureFolders(sTrash + "/files") ||
        !EnsureFolders(sTrash + "/info")) {
        LOG_WRITE("Utility::MoveLocalFileAndDirectoryToRecycleBin", 2, "SHFileOperation() failed.");
        return false;
    }
    char sReal[PATH_MAX];
    std::string sAbsolute = realpath(sItem.c_str(), sReal) ? std::string(sReal) : sItem;
    std::string sBefore, sName;
    SplitPath(sAbsolute.c_str(), sBefore, sName, '/');
    // A unique name in the trash: the info file is created exclusively first, which claims it.
    for (int i = 0; i < 1000; ++i) {
        std::string sCandidate = i == 0 ? sName : sName + "." + std::to_string(i);
        std::string sInfo = sTrash + "/info/" + sCandidate + ".trashinfo";
        FILE* pInfo = std::fopen(sInfo.c_str(), "wx");
        if (!pInfo)
            continue;
        std::fprintf(pInfo, "[Trash Info]\nPath=%s\nDeletionDate=%s\n",
                     URLEncode(sAbsolute).c_str(), TrashInfoTime().c_str());
        std::fclose(pInfo);
        if (std::rename(sAbsolute.c_str(), (sTrash + "/files/" + sCandidate).c_str()) == 0)
            return true;
        unlink(sInfo.c_str());
        break;
    }
    LOG_WRITE("Utility::MoveLocalFileAndDirectoryToRecycleBin", 2, "SHFileOperation() failed.");
    return false;
}

bool Utility::RenameFile(const char* sPath, const char* sNewName) {
    if (!sPath || !sNewName || !*sPath || !*sNewName)
        return false;
    std::string sOld = sPath;
    if (sOld.size() > 1 && sOld.back() == '/')
        sOld.pop_back();
    size_t iSlash = sOld.rfind('/');
    std::string sNew = iSlash == std::string::npos ? std::string(sNewName)
                                                   : sOld.substr(0, iSlash + 1) + sNewName;
    return std::rename(sOld.c_str(), sNew.c_str()) == 0;
}

// ---- Processes ---------------------------------------------------------------------------

namespace {
// Words separated by blanks; a double quote groups blanks into a word and is dropped.
std::vector<std::string> CommandLineWords(const char* sCommandLine) {
    std::vector<std::string> vWords;
    std::string sWord;
    bool bInWord = false, bQuoted = false;
    for (const char* p = sCommandLine; *p; ++p) {
        if (*p == '"') {
            bQuoted = !bQuoted;
            bInWord = true;
        } else if (*p == ' ' && !bQuoted) {
            if (bInWord)
                vWords.push_back(sWord);
            sWord.clear();
            bInWord = false;
        } else {
            sWord.push_back(*p);
            bInWord = true;
        }
    }
    if (bInWord)
        vWords.push_back(sWord);
    return vWords;
}
}  // namespace

void Utility::SplitCommandLine(const char* sCommandLine, std::string& sExecutable,
                               std::string& sParameters) {
    sExecutable.clear();
    sParameters.clear();
    if (!sCommandLine)
        return;
    const char* p = sCommandLine;
    while (*p == ' ')
        ++p;
    const char* pEnd;
    if (*p == '"') {
        ++p;
        pEnd = std::strchr(p, '"');
        if (!pEnd)
            pEnd = p + std::strlen(p);
        sExecutable.assign(p, static_cast<size_t>(pEnd - p));
        p = pEnd;
        while (*p == '"' || *p == ' ')
            ++p;
    } else {
        pEnd = std::strchr(p, ' ');
        if (!pEnd)
            pEnd = p + std::strlen(p);
        sExecutable.assign(p, static_cast<size_t>(pEnd - p));
        p = pEnd;
        while (*p == ' ')
            ++p;
    }
    sParameters = p;
}

bool Utility::StartProcess(const char* sCommandLine, const char* sWorkingDirectory, bool bWait,
                           ProcessResult& uResult) {
    uResult = ProcessResult();
    if (!sCommandLine || !*sCommandLine)
        return false;
    const bool bHasDirectory = sWorkingDirectory && *sWorkingDirectory;
    if (bHasDirectory)
        LOG_WRITE("Utility::StartProcess", 0, "sCommandLine = %s, sWorkingDirectory = %s",
                  sCommandLine, sWorkingDirectory);
    else
        LOG_WRITE("Utility::StartProcess", 0, "sCommandLine = %s", sCommandLine);
    std::vector<std::string> vArgs = CommandLineWords(sCommandLine);
    int iPid = 0, iError = 0;
    if (!PlatformProcess::Spawn(vArgs, bHasDirectory ? sWorkingDirectory : "", iPid, iError)) {
        LOG_WRITE("Utility::StartProcess", 2, "iErrorCode = %d, Error = %s", iError,
                  GetErrorText(iError));
        return false;
    }
    LOG_WRITE("Utility::StartProcess", 0, "succeeded.");
    uResult.m_iProcessId = iPid;
    if (!bWait) {
        PlatformProcess::ReapInBackground(iPid);
        return true;
    }
    int iExitCode = -1;
    if (!PlatformProcess::Wait(iPid, iExitCode))
        return false;
    uResult.m_iExitCode = iExitCode;
    return iExitCode == 0;
}

bool Utility::StartProcess(const char* sCommandLine, const char* sWorkingDirectory,
                           int* pProcessId) {
    ProcessResult uResult;
    bool bOk = StartProcess(sCommandLine, sWorkingDirectory, false, uResult);
    if (bOk && pProcessId)
        *pProcessId = uResult.m_iProcessId;
    return bOk;
}

bool Utility::IsProcessRunning(const char* sExecutable) {
    if (!sExecutable || !*sExecutable)
        return false;
    for (const auto& uEntry : PlatformProcess::List()) {
        if (strcasecmp(uEntry.m_sExecutable.c_str(), sExecutable) == 0)
            return true;
    }
    return false;
}

// ---- Clocks ------------------------------------------------------------------------------

int64_t Utility::GetMilliseconds() {
    return HighResolutionClock::GetCounter() * 1000 / HighResolutionClock::GetFrequency();
}

uint32_t Utility::GetElapsedMicroseconds() {
    // The start reading is taken once, by whichever thread calls first.
    static const int64_t s_iStart = HighResolutionClock::GetCounter();
    const int64_t iNow = HighResolutionClock::GetCounter();
    double dSeconds =
        static_cast<double>(iNow - s_iStart) / static_cast<double>(HighResolutionClock::GetFrequency());
    // Single precision on purpose: the bandwidth probe was tuned against this resolution.
    float fSeconds = static_cast<float>(dSeconds);
    double dMicro = static_cast<double>(fSeconds) * 1000000.0;
    if (dMicro >= 4294967295.0)
        return 0xFFFFFFFFu;
    return dMicro <= 0 ? 0u : static_cast<uint32_t>(dMicro);
}

uint32_t Utility::GetElapsedSeconds() {
    return GetElapsedMicroseconds();
}

// ---- Time and dates ----------------------------------------------------------------------

int Utility::GetTimeZoneOffset() {
    std::time_t now = std::time(nullptr);
    std::tm uLocal {}, uUtc {};
    localtime_r(&now, &uLocal);
    gmtime_r(&now, &uUtc);
    uUtc.tm_isdst = 0;
    std::time_t tLocal = std::mktime(&uLocal);
    std::time_t tUtc = std::mktime(&uUtc);
    return static_cast<int>(static_cast<long long>(tLocal - tUtc) / 3600);
}

std::string Utility::InToStringTime(int64_t iTimeInSecond) {
    if (iTimeInSecond <= 0) {
        LOG_WRITE("Utility::InToStringTime", 2, "invalid iTimeInSecond = %lld",
                  static_cast<long long>(iTimeInSecond));
        return std::string();
    }
    std::time_t t = static_cast<std::time_t>(iTimeInSecond);
    std::tm uLocal {};
    char sText[32];
    if (!localtime_r(&t, &uLocal) ||
        std::strftime(sText, sizeof(sText), "%Y/%m/%d %H:%M:%S", &uLocal) == 0) {
        LOG_WRITE("Utility::InToStringTime", 2, "invalid iTimeInSecond = %lld",
                  static_cast<long long>(iTimeInSecond));
        return std::string();
    }
    return sText;
}

namespace {
enum class DateOrder { YMD, YDM, DMY, MDY };
enum class TimeKind { None, H24, H12 };

struct LocaleRow {
    DateOrder eOrder;
    const char* sSeparator;
    TimeKind eTime;
    std::vector<int> vIds;
};

const std::vector<LocaleRow>& LocaleTable() {
    static const std::vector<LocaleRow> s_vTable = {
        {DateOrder::YMD, "-", TimeKind::None,
         {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337,
          15361, 16385}},
        {DateOrder::YMD, "-", TimeKind::H24, {1045, 1053, 1107, 2052, 3084}},
        {DateOrder::YMD, ".", TimeKind::H24, {1038, 1062, 1063, 1104, 1142}},
        {DateOrder::YMD, "/", TimeKind::H24, {1041, 1105, 1125, 1144}},
        {DateOrder::YMD, "-", TimeKind::H12, {1042, 1052, 1115}},
        {DateOrder::YMD, "/", TimeKind::H12, {1028, 1056, 1077, 1078, 1114, 2128, 7177}},
        {DateOrder::YDM, "/", TimeKind::H12, {1074}},
        {DateOrder::DMY, "-", TimeKind::H24,
         {1030, 1043, 1080, 1081, 1093, 1095, 1096, 1098, 1099, 1100, 1102, 1103, 1122, 1135, 1137,
          2117, 13322, 16393}},
        {DateOrder::DMY, ".", TimeKind::H24,
         {1026, 1029, 1031, 1035, 1044, 1048, 1049, 1050, 1051, 1058, 1060, 1061, 1064, 1069, 1071,
          1079, 1087, 1088, 1092, 1097, 1133, 2055, 2064, 2068, 2074, 2077, 2115, 2143, 3079, 3098,
          4103, 4108, 4122, 5127, 5146}},
        {DateOrder::DMY, "/", TimeKind::H24,
         {1027, 1034, 1036, 1037, 1040, 1054, 1057, 1082, 1086, 1091, 1106, 1108, 1110, 1128, 1131,
          1134, 1150, 1154, 1155, 1156, 1160, 2057, 2060, 2067, 2108, 2110, 3076, 3082, 3179, 5124,
          5132, 6153, 6156, 12298}},
        {DateOrder::DMY, "-", TimeKind::H12, {1094, 1101, 1111}},
        {DateOrder::DMY, ".", TimeKind::H12, {1039, 1059, 1067, 1068, 1118, 2092}},
        {DateOrder::DMY, "/", TimeKind::H12,
         {1032, 1066, 1089, 1117, 1130, 1136, 1153, 1158, 2058, 2155, 3081, 4100, 4105, 4106, 5129,
          5130, 7178, 8201, 8202, 9225, 9226, 10249, 10250, 11273, 11274, 14346, 15370, 16394,
          17417, 17418, 18441, 18442, 19466, 20490}},
        {DateOrder::MDY, ".", TimeKind::H24, {1157}},
    };
    return s_vTable;
}

// Decimal digits only (leading zeros allowed); false for anything else or an overflow.
bool ReadNumber(const std::string& s, int& iValue) {
    if (s.empty() || s.size() > 9)
        return false;
    iValue = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        iValue = iValue * 10 + (c - '0');
    }
    return true;
}
}  // namespace

bool Utility::ConvertDateTimeFormat(const char* sDateTime, int iLocaleId, const char* sAM,
                                    const char* sPM, bool bDesignatorFirst,
                                    DateTimeFormatRequest& uRequest) {
    if (!sDateTime)
        return false;
    std::vector<std::string> vParts, vDate, vTime;
    SplitString(sDateTime, " ", vParts);
    if (vParts.size() != 2)
        return false;
    SplitString(vParts[0], "/", vDate);
    if (vDate.size() != 3)
        return false;
    SplitString(vParts[1], ":", vTime);
    if (vTime.size() != 2 && vTime.size() != 3)
        return false;
    const bool bHasSecond = vTime.size() == 3;
    const std::string sSecond = bHasSecond ? vTime[2] : std::string("00");
    int iYear, iMonth, iDay, iHour, iMinute, iSecond;
    if (!ReadNumber(vDate[0], iYear) || !ReadNumber(vDate[1], iMonth) ||
        !ReadNumber(vDate[2], iDay) || !ReadNumber(vTime[0], iHour) ||
        !ReadNumber(vTime[1], iMinute) || !ReadNumber(sSecond, iSecond))
        return false;

    std::string s12Hour;
    if (iHour > 12) {
        s12Hour = std::to_string(iHour - 12) + ":" + vTime[1];
        if (bHasSecond)
            s12Hour += ":" + vTime[2];
    } else {
        s12Hour = vParts[1];
    }
    const bool bPM = iHour >= 12;

    uRequest.m_hYear = static_cast<uint16_t>(iYear);
    uRequest.m_hMonth = static_cast<uint16_t>(iMonth);
    uRequest.m_hDay = static_cast<uint16_t>(iDay);
    uRequest.m_hHour = static_cast<uint16_t>(iHour);
    uRequest.m_hMinute = static_cast<uint16_t>(iMinute);
    uRequest.m_hSecond = static_cast<uint16_t>(iSecond);
    uRequest.m_hHour24 = static_cast<uint16_t>(iHour);
    uRequest.m_hMinute24 = static_cast<uint16_t>(iMinute);
    uRequest.m_b24Hour = true;

    DateOrder eOrder = DateOrder::MDY;
    std::string sSeparator = "/";
    TimeKind eTime = TimeKind::H12;
    for (const LocaleRow& uRow : LocaleTable()) {
        if (std::find(uRow.vIds.begin(), uRow.vIds.end(), iLocaleId) != uRow.vIds.end()) {
            eOrder = uRow.eOrder;
            sSeparator = uRow.sSeparator;
            eTime = uRow.eTime;
            break;
        }
    }
    const std::string &sY = vDate[0], &sM = vDate[1], &sD = vDate[2];
    switch (eOrder) {
    case DateOrder::YMD:
        uRequest.m_sDate = sY + sSeparator + sM + sSeparator + sD;
        break;
    case DateOrder::YDM:
        uRequest.m_sDate = sY + sSeparator + sD + sSeparator + sM;
        break;
    case DateOrder::DMY:
        uRequest.m_sDate = sD + sSeparator + sM + sSeparator + sY;
        break;
    case DateOrder::MDY:
        uRequest.m_sDate = sM + sSeparator + sD + sSeparator + sY;
        break;
    }
    if (eTime == TimeKind::H24) {
        uRequest.m_sTime = vParts[1];
    } else if (eTime == TimeKind::H12) {
        uRequest.m_b24Hour = false;
        uRequest.m_sMarker = bPM ? (sPM ? sPM : "") : (sAM ? sAM : "");
        if (bPM)
            uRequest.m_hHour = static_cast<uint16_t>(iHour - 12);
        uRequest.m_sTime = bDesignatorFirst ? uRequest.m_sMarker + " " + s12Hour
                                            : s12Hour + " " + uRequest.m_sMarker;
    }
    return true;
}

bool Utility::ConvertDateTimeFormat(DateTimeFormatRequest& uRequest) {
    const std::string sInput = uRequest.m_sInput;
    const std::string sAM = uRequest.m_sAM, sPM = uRequest.m_sPM;
    return ConvertDateTimeFormat(sInput.c_str(), uRequest.m_iLocaleId, sAM.c_str(), sPM.c_str(),
                                 uRequest.m_bDesignatorFirst, uRequest);
}

// ---- System queries ----------------------------------------------------------------------

bool Utility::IsVistaOrLater() {
    return true;
}

bool Utility::IsWindows8OrLater() {
    return true;
}

bool Utility::IsSystemUser() {
    std::string sName = AccountName();
    ToUpper(sName.data(), static_cast<int>(sName.size()));
    return sName == "SYSTEM";
}

bool Utility::IsUserAdmin() {
    if (geteuid() == 0)
        return true;
    // Like an administrator whose token is filtered: membership counts, elevation does not.
    int iCount = getgroups(0, nullptr);
    if (iCount <= 0)
        return false;
    std::vector<gid_t> vGroups(static_cast<size_t>(iCount));
    iCount = getgroups(iCount, vGroups.data());
    for (int i = 0; i < iCount; ++i) {
        struct group uGroup {};
        struct group* pResult = nullptr;
        char sBuffer[8192];
        if (getgrgid_r(vGroups[static_cast<size_t>(i)], &uGroup, sBuffer, sizeof(sBuffer), &pResult) != 0 ||
            !pResult || !pResult->gr_name)
            continue;
        if (std::strcmp(pResult->gr_name, "sudo") == 0 || std::strcmp(pResult->gr_name, "wheel") == 0 ||
            std::strcmp(pResult->gr_name, "admin") == 0)
            return true;
    }
    return false;
}

bool Utility::IsWow64() {
    return false;
}

bool Utility::EnableWow64FsRedirection(bool /*bEnable*/) {
    return false;  // no redirection switch exists here
}

bool Utility::GetProcessorInfo(int& iProcessorCount, bool& bWow64) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    iProcessorCount = n > 0 ? static_cast<int>(n) : 1;
    bWow64 = false;
    return bWow64;
}

namespace {
std::mutex g_uCPUUsageLock;
uint64_t g_iPreviousTotal = 0, g_iPreviousIdle = 0;
uint64_t g_iPreviousProcess = 0, g_iPreviousWall = 0;  // 100 ns units

bool ReadMachineTimes(uint64_t& iTotal, uint64_t& iIdle) {
    std::ifstream uStat("/proc/stat");
    std::string sCpu;
    uint64_t v[8] = {};
    if (!(uStat >> sCpu) || sCpu != "cpu")
        return false;
    for (auto& x : v) {
        if (!(uStat >> x))
            break;
    }
    // user nice system idle iowait irq softirq steal
    iIdle = v[3] + v[4];
    iTotal = 0;
    for (auto x : v)
        iTotal += x;
    return true;
}
}  // namespace

int Utility::GetCPUUsage(int iProcessorCount, bool bWholeMachine) {
    if (iProcessorCount <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_uCPUUsageLock);
    if (bWholeMachine) {
        uint64_t iTotal = 0, iIdle = 0;
        if (!ReadMachineTimes(iTotal, iIdle))
            return 0;
        if (iTotal == g_iPreviousTotal)
            return 0;
        uint64_t iDeltaTotal = iTotal - g_iPreviousTotal;
        uint64_t iDeltaBusy = iDeltaTotal - (iIdle - g_iPreviousIdle);
        int iUsage = static_cast<int>(iDeltaBusy * 100 / iDeltaTotal);
        g_iPreviousTotal = iTotal;
        g_iPreviousIdle = iIdle;
        return iUsage < 0 ? 0 : iUsage;
    }
    struct rusage uUsage {};
    timespec uNow {};
    if (getrusage(RUSAGE_SELF, &uUsage) != 0 || clock_gettime(CLOCK_REALTIME, &uNow) != 0)
        return 0;
    auto to100ns = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 10000000 + static_cast<uint64_t>(t.tv_usec) * 10;
    };
    uint64_t iProcess = to100ns(uUsage.ru_utime) + to100ns(uUsage.ru_stime);
    uint64_t iWall = static_cast<uint64_t>(uNow.tv_sec) * 10000000 + static_cast<uint64_t>(uNow.tv_nsec) / 100;
    if (g_iPreviousWall == 0) {
        g_iPreviousProcess = iProcess;
        g_iPreviousWall = iWall;
        return 0;
    }
    if (iWall <= g_iPreviousWall)
        return 0;
    uint64_t iUsage = (iProcess - g_iPreviousProcess) * 100 / (iWall - g_iPreviousWall);
    if (iProcessorCount > 1)
        iUsage /= static_cast<uint64_t>(iProcessorCount);
    g_iPreviousProcess = iProcess;
    g_iPreviousWall = iWall;
    return static_cast<int>(iUsage);
}

void Utility::GetPrimaryMonitorSize(int& iWidth, int& iHeight) {
    if (!DisplayInfo::GetPrimaryMonitorSize(iWidth, iHeight)) {
        iWidth = DisplayInfo::DEFAULT_WIDTH;
        iHeight = DisplayInfo::DEFAULT_HEIGHT;
    }
}

void Utility::GetVirtualScreenSize(int& iWidth, int& iHeight) {
    iWidth = 0;
    iHeight = 0;
    if (!DisplayInfo::GetVirtualScreenSize(iWidth, iHeight)) {
        iWidth = DisplayInfo::DEFAULT_WIDTH;
        iHeight = DisplayInfo::DEFAULT_HEIGHT;
    }
}

int Utility::GetTaskbarHeight() {
    int iWidth = 0, iHeight = 0, iWorkArea = 0;
    if (!DisplayInfo::GetPrimaryMonitorSize(iWidth, iHeight) ||
        !DisplayInfo::GetWorkAreaHeight(iWorkArea) || iWorkArea > iHeight)
        return 0;
    return iHeight - iWorkArea;
}

bool Utility::IsPrinterInstalled(const char* /*sName*/) {
    // Not supported on Linux: there is no print spooler interface here and the product's
    // virtual printer does not exist, so no printer is ever reported.
    return false;
}

void Utility::GetOSVersion(std::string& sVersion, std::string& sProductName) {
    sVersion.clear();
    sProductName.clear();
    struct utsname uName {};
    if (uname(&uName) == 0) {
        int iMajor = 0, iMinor = 0;
        if (std::sscanf(uName.release, "%d.%d", &iMajor, &iMinor) == 2)
            sVersion = std::to_string(iMajor) + "." + std::to_string(iMinor);
        sProductName = uName.sysname;
    }
    std::ifstream uRelease("/etc/os-release");
    std::string sLine;
    while (std::getline(uRelease, sLine)) {
        if (sLine.rfind("PRETTY_NAME=", 0) == 0) {
            std::string sValue = sLine.substr(12);
            if (sValue.size() >= 2 && (sValue.front() == '"' || sValue.front() == '\''))
                sValue = sValue.substr(1, sValue.size() - 2);
            if (!sValue.empty())
                sProductName = sValue;
            break;
        }
    }
}

// ---- Forwards ----------------------------------------------------------------------------

bool Utility::EncryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    return Scrambler::EncryptString(sText, sKeyOrSelector, bSelector);
}

bool Utility::DecryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    return Scrambler::DecryptString(sText, sKeyOrSelector, bSelector);
}

bool Utility::DecodeString(char* sText, const char* sSelector) {
    return Scrambler::DecodeString(sText, sSelector);
}

void Utility::EncryptBuffer(void* pBuffer, size_t iLength, const char* sKey) {
    PayloadCipher::EncryptBuffer(pBuffer, iLength, sKey);
}

bool Utility::EncryptRequest(const std::string& sQuery, std::string& sOutput) {
    return RequestCheck::EncryptRequest(sQuery, sOutput);
}

std::string Utility::GenerateUniqueID() {
    return UniqueId::GenerateUniqueID();
}

bool Utility::ParseURL(const std::string& sURL, std::string& sHost, int& iPort, std::string& sPath) {
    return HostLookup::ParseURL(sURL, sHost, iPort, sPath);
}

bool Utility::GetIPAddressByName(const std::string& sHost, std::string& sAddress) {
    return HostLookup::GetIPAddressByName(sHost, sAddress);
}

bool Utility::GetIPAddressOfHost(const std::string& sHost, std::string& sAddress) {
    return HostLookup::GetIPAddressOfHost(sHost, sAddress);
}

bool Utility::IsPrivateIPAddress(const std::string& sAddress) {
    return HostLookup::IsPrivateIPAddress(sAddress);
}

std::string Utility::TrimURLQuery(const std::string& sURL) {
    return HostLookup::TrimURLQuery(sURL);
}

bool Utility::URLDownload(const std::string& sURL, int iExpectedLength, bool bSmallChunks,
                          char*& pData, int& iContentLength, int& iReceivedLength) {
    return HostLookup::URLDownload(sURL, iExpectedLength, bSmallChunks, pData, iContentLength,
                                   iReceivedLength);
}
