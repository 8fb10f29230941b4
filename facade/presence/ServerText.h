#pragma once

#include <string>
#include <vector>

// Small readers and writers of the texts the account server and the presence peers send:
// numbers read by their leading digits, fields split at a separator, and tagged elements
// whose values cannot forge a tag.
class ServerText {
public:
    // A decimal number from the leading digits (an optional sign first); 0 when there are
    // none. Values beyond the int range stop at INT_MAX / INT_MIN.
    static int Number(const std::string& sText);
    // The parts between every separator (an empty text gives one empty part).
    static std::vector<std::string> Split(const std::string& sText, char cSeparator);
    // "<__" sName "__>" value "</__" sName "__>". A value that holds "<__" or "__>" has them
    // split by a blank ("< __", "__ >"), so a peer's text can never open or close a tag that a
    // reader, taking the first occurrence, would believe.
    static std::string Element(const char* sName, const std::string& sValue);
    static std::string Element(const char* sName, int iValue);
    static std::string Neutralise(const std::string& sValue);
};
