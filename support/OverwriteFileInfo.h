#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// An archive entry whose target file already exists, for the user to decide about.
struct OverwriteFileInfo {
    // The entry's name as stored in the archive (backslash-separated).
    std::string m_sName;
    // The full target path the entry would be written to.
    std::string m_sTargetPath;
    // The existing file's status (size, times, mode).
    struct stat m_uStat {};
    // The entry's uncompressed length.
    uint64_t m_lNewLength = 0;
};
