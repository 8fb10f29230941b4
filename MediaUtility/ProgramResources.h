#pragma once

#include <cstddef>
#include <cstdint>

// The program's own resources: byte blobs named by a numeric id and a type ("WAVE"), built
// into the program. The built-in ones come from a table the build generates
// (ProgramResourceTable.cpp in the build tree); more can be added at run time, which the
// tests use for waves of their own. Added entries are found before built-in ones.
class ProgramResources {
public:
    struct Entry {
        int m_iId;
        const char* m_sType;
        const uint8_t* m_pData;
        size_t m_iSize;
    };

    // False when no resource of that id and type exists. The bytes stay valid for the life
    // of the process (built-in) or until Remove (added).
    static bool Find(int iId, const char* sType, const uint8_t*& pData, size_t& iSize);
    // The blob is not copied: the caller keeps it alive until Remove.
    static void Add(int iId, const char* sType, const uint8_t* pData, size_t iSize);
    static void Remove(int iId, const char* sType);
};

// Generated at build time.
extern const ProgramResources::Entry g_aBuiltInResources[];
extern const size_t g_iBuiltInResourceCount;
