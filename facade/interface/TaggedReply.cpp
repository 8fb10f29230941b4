/*
 * Cuts the value of one named tag out of a reply page; the presence test relies on the found flag
 * that the same search reports.
 */
#include "facade/interface/TaggedReply.h"

#include <cstdlib>

#include "support/Utility.h"

std::string TaggedReply::Tag(const std::string& sPage, const char* sName, bool* pPresent) {
    const std::string sOpen = std::string("<__") + sName + "__>";
    const std::string sClose = std::string("</__") + sName + "__>";
    std::string sValue;
    const bool bFound = Utility::GetTagValue(sPage.c_str(), sOpen.c_str(), sClose.c_str(), sValue);
    if (pPresent)
        *pPresent = bFound;
    // Callers get an empty text for a missing tag, whatever the search left in sValue.
    if (!bFound)
        sValue.clear();
    return sValue;
}

bool TaggedReply::Has(const std::string& sPage, const char* sName) {
    bool b = false;
    Tag(sPage, sName, &b);
    return b;
}

int TaggedReply::Number(const std::string& sText) {
    return static_cast<int>(std::strtol(sText.c_str(), nullptr, 10));
}
