#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "support/FileDeleter.h"
#include "support/OverwriteFileInfo.h"

// Packs files and folder trees into the program's own archive format and unpacks it. The
// format is a plain sequence of entries up to the end of the file, all integers little-endian:
//   u32 name length (NUL included) | name (UTF-8, "\"-separated, NUL-terminated)
//   | u32 lFileLength | u16 iFileMask (420) | lFileLength bytes: one zlib stream, level 6
// An empty file is an empty archive. Only files are stored; folders live in the names.
//
// Archives come from other participants, so the unpacking side treats every field as hostile:
// names never leave the target folder, folders and files are made relative to an opened
// folder handle without following links, and the inflated sizes are capped.
class CZLib {
public:
    static constexpr uint32_t MAX_NAME_LENGTH = 780;  // name bytes with the NUL
    static constexpr size_t BLOCK_SIZE = 4096;
    static constexpr uint16_t FILE_MASK = 420;  // 0644
    // Default caps on inflated sizes (settings, changeable per object).
    static constexpr uint64_t DEFAULT_MAX_ENTRY_SIZE = uint64_t {8} << 30;   // 8 GiB
    static constexpr uint64_t DEFAULT_MAX_TOTAL_SIZE = uint64_t {32} << 30;  // 32 GiB

    CZLib();
    ~CZLib();
    CZLib(const CZLib&) = delete;
    CZLib& operator=(const CZLib&) = delete;

    // Packing: CreateNewZip, AddFileToArchive / AddFolderToArchive, FinalizeZip.
    // The new archive's full path (a fresh file in the private temporary folder), empty on
    // failure. The file is the caller's to send and delete.
    std::string CreateNewZip();
    // Appends one entry named by sPath from the character after iPrefixLength on (the
    // position of the last separator of the item the user chose).
    bool AddFileToArchive(const char* sPath, int iPrefixLength);
    // Appends every regular file below sPath; links and special files are skipped.
    bool AddFolderToArchive(const char* sPath, int iPrefixLength);
    bool FinalizeZip();

    // Unpacking. Each deletes the archive after a complete run (the check excepted) and
    // leaves it in place after a failure.
    bool UnZip(const char* sArchive, const char* sTargetFolder);
    bool PreUnZip_CheckOverwriting(const char* sArchive, const char* sTargetFolder,
                                   std::list<OverwriteFileInfo>& lOverwrite);
    bool DoUnZip_WithOverwriting(const char* sArchive, const char* sTargetFolder,
                                 const std::list<OverwriteFileInfo>& lOverwrite);

    // The sum of the sizes of the source files added since CreateNewZip.
    uint64_t GetTotalSize() const { return m_lTotalSize; }
    // The failure list of the last unpacking run, empty when none was written.
    const std::string& GetFailureListPath() const { return m_sFailureListPath; }

    // Caps on what one entry and one whole unpacking run may inflate to; an archive passing
    // either is treated as damaged.
    uint64_t m_lMaxEntrySize = DEFAULT_MAX_ENTRY_SIZE;
    uint64_t m_lMaxTotalSize = DEFAULT_MAX_TOTAL_SIZE;

    FilePtr m_fOutput;

private:
    enum class Mode { Extract, ExtractListed, Check };
    struct Entry;

    uint32_t m_iFailureListTime = 0;

    bool Unpack(Mode eMode, const char* sArchive, const char* sTargetFolder,
                std::list<OverwriteFileInfo>* pCheck, const std::list<OverwriteFileInfo>* pListed);
    // The steps of Unpack: the archive opened, each entry's name and length read, then the
    // entry checked against what exists or extracted. kFunction names the caller in the log.
    enum class EntryRead { READ, END, DAMAGED };
    bool OpenArchive(const char* kFunction, const char* sArchive);
    EntryRead ReadEntryName(const char* kFunction, Entry& uEntry);
    bool ReadEntryLength(const char* kFunction, Entry& uEntry);
    bool CheckEntry(const char* kFunction, const Entry& uEntry, const std::string& sTargetPath, bool bExists,
                    const struct stat& uExisting, uint64_t& lRunTotal, std::list<OverwriteFileInfo>* pCheck);
    bool ExtractEntry(const char* kFunction, Mode eMode, const Entry& uEntry, int iFolder, const std::string& sLeaf,
                      const std::string& sTargetPath, bool bExists, uint64_t& lRunTotal,
                      const std::list<OverwriteFileInfo>* pListed);
    bool InflateEntry(const Entry& uEntry, int iOutput, uint64_t& lInflated, uint64_t& lRunTotal);
    bool SkipEntryData(const Entry& uEntry);
    void AddToFailureList(const std::string& sPath);
    void ShowFailureList();
    void CloseOutput();
    void CloseInput();

    FilePtr m_fInput;
    FilePtr m_fFailureList;
    std::string m_sFailureListPath;
    uint64_t m_lTotalSize = 0;
    // Size of the archive being unpacked, for checking lengths against what is left.
    uint64_t m_lArchiveSize = 0;
};
