/*
 * Reads numbers and parts out of server texts and wraps values in elements. Number and Split give
 * a result for malformed input instead of failing. Both Element forms pass their value through
 * Neutralise, so a value cannot open or close an element itself.
 */
#include "facade/presence/ServerText.h"

#include <climits>

// Reading ends at the first character that is no digit, so "12ab" gives 12 and an empty text 0.
int ServerText::Number(const std::string& sText) {
    size_t i = 0;
    bool bNegative = false;
    if (i < sText.size() && (sText[i] == '-' || sText[i] == '+'))
        bNegative = sText[i++] == '-';
    long long lValue = 0;
    for (; i < sText.size() && sText[i] >= '0' && sText[i] <= '9'; ++i) {
        lValue = lValue * 10 + (sText[i] - '0');
        // Held at 2147483648 on every step, so a long run of digits cannot overflow; this one
        // value past INT_MAX still lets -2147483648 come out exact.
        if (lValue > static_cast<long long>(INT_MAX) + 1)
            lValue = static_cast<long long>(INT_MAX) + 1;
    }
    if (bNegative)
        return lValue > INT_MAX ? INT_MIN : static_cast<int>(-lValue);
    return lValue > INT_MAX ? INT_MAX : static_cast<int>(lValue);
}

std::vector<std::string> ServerText::Split(const std::string& sText, char cSeparator) {
    std::vector<std::string> vParts;
    size_t iStart = 0;
    for (;;) {
        const size_t iEnd = sText.find(cSeparator, iStart);
        if (iEnd == std::string::npos) {
            // The rest after the last separator counts even when empty: "a,,b" gives three parts
            // and "" gives one.
            vParts.push_back(sText.substr(iStart));
            return vParts;
        }
        vParts.push_back(sText.substr(iStart, iEnd - iStart));
        iStart = iEnd + 1;
    }
}

std::string ServerText::Neutralise(const std::string& sValue) {
    std::string sOut;
    sOut.reserve(sValue.size());
    for (size_t i = 0; i < sValue.size(); ++i) {
        // "<__" (also the start of "</__") and "__>" lose their meaning with a blank inside.
        if (sValue[i] == '<' && sValue.compare(i + 1, 2, "__") == 0) {
            // The underscores are left for the next rounds, so "<__a__>" ends as "< __a__ >".
            sOut += "< ";
            continue;
        }
        if (sValue[i] == '<' && sValue.compare(i + 1, 3, "/__") == 0) {
            sOut += "</ ";
            ++i;
            continue;
        }
        if (sValue[i] == '_' && sValue.compare(i + 1, 2, "_>") == 0) {
            sOut += "__ >";
            i += 2;
            continue;
        }
        sOut += sValue[i];
    }
    return sOut;
}

std::string ServerText::Element(const char* sName, const std::string& sValue) {
    return std::string("<__") + sName + "__>" + Neutralise(sValue) + "</__" + sName + "__>";
}

std::string ServerText::Element(const char* sName, int iValue) {
    return Element(sName, std::to_string(iValue));
}
