#pragma once

#include <string>

// The client's configuration keys ("<__NAME__>" value "</__NAME__>" in the cache file), read
// and written by name. Without a configuration (tests, the converter) every key is missing
// and every write is dropped.
class ClientSettings {
public:
    // The value of "<__sName__>"; false (and an empty text) when the key or the file is missing.
    static bool Read(const char* sName, std::string& sValue);
    // True when the key exists and holds exactly "Y".
    static bool IsYes(const char* sName);
    static bool Write(const char* sName, const std::string& sValue);
};
