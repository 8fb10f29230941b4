#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Element lists of the server's list replies and the date-text parser. Elements are
// "<name>" ... "</name>" without attributes, escaping or nesting rules beyond first match.
class XMLUtility {
public:
    using Element = std::pair<std::string, std::string>;  // {tag, content}

    // Offset of the first character after the first "<sName>" and the length up to the next
    // "</sName>". False (iLength 0) when either tag is missing.
    static bool FindElement(const char* sText, const char* sName, int& iOffset, int& iLength);
    // Name of the next child element starting within iLimit characters; comments, declarations
    // and closing tags ("<!", "</") are skipped. The name is all between '<' and '>'.
    static bool GetNextTagName(const char* sText, int iLimit, std::string& sName);
    // {sName, content of the first such element}; uElement untouched when missing.
    static bool GetElement(const char* sText, const char* sName, Element& uElement);
    // Appends {tag, content} for every child of the first element sName, in document order.
    // With bTrim the content loses leading and trailing blanks, tabs and line breaks (unless
    // it is made only of them).
    static void ParseElementList(const char* sText, const char* sName, bool bTrim,
                                 std::vector<Element>& vOut);

    // "YYYY/MM/DD" selects "%Y/%m/%d %H:%M:%S", anything else "%m/%d/%Y %H:%M:%S"; the text is
    // read as local time. 0 for an empty text.
    static int64_t StringToTime(const char* sDateTime, const char* sDateFormat);
    // A small strptime: see the source for the conversions it knows.
    static bool ParseTimeText(const char* sText, const char* sFormat, struct tm& uTime);
};
