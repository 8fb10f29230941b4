/*
 * Cuts elements out of a text by plain searches for their tags, and turns date texts into times.
 * For a list, FindElement bounds the parent, GetNextTagName names the next child, and FindElement
 * runs again from the cursor to get that child's content, after which the cursor moves on. The
 * date path is separate: StringToTime picks a format, ParseTimeText fills a struct tm from it, and
 * mktime converts the result. The input must end with a null character and is never changed;
 * results are copied out, and no state is kept between calls.
 */
#include "support/XMLUtility.h"

#include <cctype>
#include <cstring>

namespace {
// Limit for a whole tag, brackets included. FindElement also builds the closing tag, which adds
// three characters to the name, so the longest name it accepts has 508.
constexpr size_t kMaxTagText = 511;

// The null character is not blank, so loops that skip blanks stop at the end of the text.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// In "<a><b>hi</b></a>" the name "b" gives offset 6 and length 2. iOffset is written only on
// success.
bool XMLUtility::FindElement(const char* sText, const char* sName, int& iOffset, int& iLength) {
    iLength = 0;
    if (!sText || !sName)
        return false;
    const std::string sOpen = std::string("<") + sName + ">";
    const std::string sClose = std::string("</") + sName + ">";
    if (sOpen.size() > kMaxTagText || sClose.size() > kMaxTagText)
        return false;
    const char* pOpen = std::strstr(sText, sOpen.c_str());
    if (!pOpen)
        return false;
    const char* pContent = pOpen + sOpen.size();
    // The search starts behind the opening tag and takes the first closing tag, so
    // "<a><a>x</a></a>" gives "<a>x" for "a".
    const char* pClose = std::strstr(pContent, sClose.c_str());
    if (!pClose)
        return false;
    iOffset = static_cast<int>(pContent - sText);
    iLength = static_cast<int>(pClose - pContent);
    return true;
}

bool XMLUtility::GetNextTagName(const char* sText, int iLimit, std::string& sName) {
    if (!sText)
        return false;
    const char* p = sText;
    long iLeft = iLimit;
    for (;;) {
        const char* pLess = std::strchr(p, '<');
        // The limit applies to where '<' stands; the matching '>' may lie beyond it.
        if (!pLess || pLess - p >= iLeft)
            return false;
        if (pLess[1] == '!' || pLess[1] == '/') {
            // The limit shrinks by what was passed, so it stays measured from sText. In "</a><b>"
            // with limit 7, the first '<' leaves 6, and the next one, 3 characters on, yields "b".
            iLeft -= (pLess - p) + 1;
            p = pLess + 1;
            continue;
        }
        const char* pGreater = std::strchr(pLess + 1, '>');
        if (!pGreater || static_cast<size_t>(pGreater - pLess) >= kMaxTagText)
            return false;
        sName.assign(pLess + 1, static_cast<size_t>(pGreater - pLess - 1));
        return true;
    }
}

bool XMLUtility::GetElement(const char* sText, const char* sName, Element& uElement) {
    int iOffset = 0, iLength = 0;
    if (!FindElement(sText, sName, iOffset, iLength))
        return false;
    uElement.first = sName;
    uElement.second.assign(sText + iOffset, static_cast<size_t>(iLength));
    return true;
}

// "<l><x>1</x><y> 2 </y></l>" with bTrim appends {x, 1} and {y, 2}. When a child cannot be read
// the walk ends, and the children already appended stay in vOut.
void XMLUtility::ParseElementList(const char* sText, const char* sName, bool bTrim,
                                  std::vector<Element>& vOut) {
    int iOffset = 0, iLength = 0;
    if (!FindElement(sText, sName, iOffset, iLength))
        return;
    const char* pCursor = sText + iOffset;
    const char* pEnd = pCursor + iLength;
    std::string sTag;
    while (pCursor < pEnd) {
        if (!GetNextTagName(pCursor, static_cast<int>(pEnd - pCursor), sTag))
            return;
        int iChildOffset = 0, iChildLength = 0;
        if (!FindElement(pCursor, sTag.c_str(), iChildOffset, iChildLength))
            return;
        const char* pContent = pCursor + iChildOffset;
        if (pContent + iChildLength > pEnd)
            return;  // the child's closing tag lies outside its parent
        std::string sContent(pContent, static_cast<size_t>(iChildLength));
        if (bTrim && !sContent.empty()) {
            size_t iFirst = 0, iLast = sContent.size();
            while (iFirst < iLast && IsBlank(sContent[iFirst]))
                ++iFirst;
            while (iLast > iFirst && IsBlank(sContent[iLast - 1]))
                --iLast;
            if (iFirst < iLast)
                sContent = sContent.substr(iFirst, iLast - iFirst);
        }
        vOut.emplace_back(sTag, sContent);
        // The cursor now stands on the child's closing tag, which GetNextTagName skips. It moves
        // forward on each round, so the loop ends.
        pCursor = pContent + iChildLength;
    }
}

namespace {
// Reads at most iMaxDigits digits; false when the first character is no digit or the value
// is outside [iMin, iMax].
bool ReadField(const char*& p, int iMaxDigits, int iMin, int iMax, int& iValue) {
    // The cast is needed because isdigit is undefined for negative char values. The pointer moves
    // past the digits even when the range check then fails.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    iValue = 0;
    for (int i = 0; i < iMaxDigits && std::isdigit(static_cast<unsigned char>(*p)); ++i)
        iValue = iValue * 10 + (*p++ - '0');
    return iValue >= iMin && iValue <= iMax;
}
}  // namespace

// Succeeds as soon as the text or the format runs out, so a date without a time is accepted and
// the time fields keep their values. On false, the fields read so far stay written.
bool XMLUtility::ParseTimeText(const char* sText, const char* sFormat, struct tm& uTime) {
    if (!sText || !sFormat)
        return false;
    const char* p = sText;
    const char* f = sFormat;
    while (*f && *p) {
        // A blank in the format matches any run of blanks in the text, even none.
        if (IsBlank(*f)) {
            while (IsBlank(*p))
                ++p;
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*f != *p)
                return false;
            ++f;
            ++p;
            continue;
        }
        char c = f[1];
        if (c == '\0')
            return true;
        f += 2;
        int v = 0;
        bool bNumeric = true;
        switch (c) {
        case '%':
            if (*p != '%')
                return false;
            ++p;
            bNumeric = false;
            break;
        case 'H':
        case 'k':
            if (!ReadField(p, 2, 0, 23, v))
                return false;
            uTime.tm_hour = v;
            break;
        case 'I':
        case 'l':
            if (!ReadField(p, 2, 0, 12, v))
                return false;
            uTime.tm_hour = v;
            break;
        case 'M':
        case 'S':
            if (IsBlank(*p)) {
                bNumeric = false;  // skipped when the text has white space here
                break;
            }
            // Seconds go up to 60 to admit a leap second.
            if (!ReadField(p, 2, 0, c == 'M' ? 59 : 60, v))
                return false;
            (c == 'M' ? uTime.tm_min : uTime.tm_sec) = v;
            break;
        case 'd':
        case 'e':
            if (!ReadField(p, 2, 0, 31, v))
                return false;
            uTime.tm_mday = v;
            break;
        case 'm':
            if (!ReadField(p, 2, 1, 12, v))
                return false;
            uTime.tm_mon = v - 1;
            break;
        case 'Y':
            // Years before 1900 are refused, so tm_year never becomes negative here.
            if (!ReadField(p, 4, 0, 9999, v) || v - 1900 < 0)
                return false;
            uTime.tm_year = v - 1900;
            break;
        case 'y':
            if (!ReadField(p, 2, 0, 99, v))
                return false;
            // Two-digit years pivot at 69: 68 means 2068 and 69 means 1969.
            uTime.tm_year = v < 69 ? v + 100 : v;
            break;
        default:
            bNumeric = false;  // conversions this reader does not know are ignored
            break;
        }
        // White space after a number moves the format on to its own next white space, which
        // then takes the text's run (so "%d/%m" also reads a day followed by a blank).
        if (bNumeric && IsBlank(*p)) {
            // With "%Y/%m/%d %H:%M:%S" and "2024/3 10:20:30", the blank after 3 skips "/%d", so
            // the day stays unset and the hour is read next.
            while (*f && !IsBlank(*f))
                ++f;
            if (*f == '\0')
                return true;
        }
    }
    return true;
}

int64_t XMLUtility::StringToTime(const char* sDateTime, const char* sDateFormat) {
    if (!sDateTime || !*sDateTime)
        return 0;
    const char* sFormat = (sDateFormat && std::strcmp(sDateFormat, "YYYY/MM/DD") == 0)
                              ? "%Y/%m/%d %H:%M:%S"
                              : "%m/%d/%Y %H:%M:%S";
    struct tm uTime {};
    ParseTimeText(sDateTime, sFormat, uTime);  // a partly read text still converts
    // Lets mktime decide whether daylight saving applies on that date; the zero from the
    // initialisation would force standard time.
    uTime.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&uTime));
}
