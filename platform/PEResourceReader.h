#pragma once

#include <cstdint>
#include <string>

// Finds a resource inside a Windows PE file by reading its resource directory as data; no
// code of the file is loaded or run. Every offset and size read from the file is checked
// against the file and its sections before it is used.
class PEResourceReader {
public:
    struct Location {
        uint64_t iFileOffset = 0;
        uint32_t iSize = 0;
    };

    // Looks up the resource of the named type (compared without regard to case, as the
    // system loader does) and numeric id, first language. False with a reason in sError.
    static bool FindResource(const std::string& sPath, const std::string& sType, uint16_t hId,
                             Location& uLocation, std::string& sError);
};
