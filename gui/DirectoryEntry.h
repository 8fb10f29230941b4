#pragma once

#include <cstddef>
#include <cstdint>

// One entry of a folder listing, as the remote-folder commands, the GUI layer and the file
// dialogs exchange it. The record is 1,048 bytes with the name at byte 7: the dialogs copy
// whole records, so the layout is fixed.
struct DirectoryEntry {
    // Entry types.
    static constexpr int FILE = 0;
    static constexpr int FOLDER = 1;
    static constexpr int DRIVE = 2;
    static constexpr int COMPUTER = 4;
    static constexpr int DESKTOP = 5;
    static constexpr int DOCUMENTS = 6;
    static constexpr size_t NAME_SIZE = 513;
    static constexpr size_t DATE_SIZE = 512;

    int32_t m_iType = 0;
    bool m_bReadOnly = false;
    bool m_bHidden = false;
    bool m_bSystem = false;
    char m_sName[NAME_SIZE] = {};
    int32_t m_iSize = 0;
    int64_t m_lTime = 0;
    char m_sDate[DATE_SIZE] = {};
};

static_assert(sizeof(DirectoryEntry) == 1048, "a directory entry record is 1,048 bytes");
static_assert(offsetof(DirectoryEntry, m_bReadOnly) == 4);
static_assert(offsetof(DirectoryEntry, m_sName) == 7, "the name starts at byte 7");
static_assert(offsetof(DirectoryEntry, m_iSize) == 520);
static_assert(offsetof(DirectoryEntry, m_lTime) == 528);
static_assert(offsetof(DirectoryEntry, m_sDate) == 536);
