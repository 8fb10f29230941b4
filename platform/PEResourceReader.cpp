/*
 * Locates a resource's bytes in a PE file and returns their file offset and size, without loading
 * the image. FindResource walks from the DOS header to the PE header, the data directories and the
 * section table, then descends three directory levels (type, id, language) with FindEntry to reach
 * the data entry. Reads go through FileView, which refuses ranges outside the file, and
 * RvaToOffset turns the image addresses of the directory and the data into file offsets.
 */
#include "platform/PEResourceReader.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/RegularFile.h"

namespace {

constexpr uint32_t RESOURCE_DIRECTORY_INDEX = 2;
// Does two jobs: in an entry's name field it marks a string offset rather than a numeric id, in
// its target field a subdirectory rather than a data entry. The other 31 bits are the offset.
constexpr uint32_t HIGH_BIT = 0x80000000u;
constexpr int MAX_SECTIONS = 96;        // the loader's own limit
// Bounds the work per level, since both counts come from the file and could add up to 131070.
constexpr uint32_t MAX_DIRECTORY_ENTRIES = 4096;

// Bounds-checked little-endian reads from an open file. It borrows the descriptor: FindResource
// closes it, and the view must not be used afterwards.
class FileView {
public:
    explicit FileView(int iFd, uint64_t iSize) : m_iFd(iFd), m_iSize(iSize) {}
    bool Read(uint64_t iOffset, void* pOut, size_t iLength) const {
        // Subtracting instead of adding iOffset + iLength avoids wrap-around. With a size of 100,
        // offset 90 and length 20, the test is 20 > 10 and the read is refused.
        if (iOffset > m_iSize || iLength > m_iSize - iOffset)
            return false;
        // A short read counts as failure too, for instance when the file has shrunk since its size
        // was taken.
        return pread(m_iFd, pOut, iLength, static_cast<off_t>(iOffset)) ==
               static_cast<ssize_t>(iLength);
    }
    bool U16(uint64_t iOffset, uint16_t& v) const {
        uint8_t b[2];
        if (!Read(iOffset, b, 2))
            return false;
        // Assembled byte by byte, so the result depends neither on the host's byte order nor on
        // alignment.
        v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool U32(uint64_t iOffset, uint32_t& v) const {
        uint8_t b[4];
        if (!Read(iOffset, b, 4))
            return false;
        v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    uint64_t Size() const { return m_iSize; }

private:
    int m_iFd;
    uint64_t m_iSize;
};

struct Section {
    uint32_t iVirtualAddress;
    uint32_t iVirtualSize;
    uint32_t iRawOffset;
    uint32_t iRawSize;
};

// Turns an image address into a file offset, provided all iLength bytes lie in one section. With a
// section at address 0x3000, raw offset 0x1200 and raw size 0x400, address 0x3010 gives 0x1210 and
// leaves room for at most 0x3F0 bytes.
bool RvaToOffset(const std::vector<Section>& vSections, uint32_t iRva, uint32_t iLength,
                 uint64_t& iOffset) {
    for (const Section& s : vSections) {
        // The raw size is the measure because bytes beyond it exist in memory alone and have no
        // place in the file.
        uint32_t iSpan = s.iRawSize;
        if (iRva >= s.iVirtualAddress && iRva - s.iVirtualAddress < iSpan &&
            iLength <= iSpan - (iRva - s.iVirtualAddress)) {
            iOffset = static_cast<uint64_t>(s.iRawOffset) + (iRva - s.iVirtualAddress);
            return true;
        }
    }
    return false;
}

// One directory level: finds the entry by name (bName) or by id; returns the entry's
// OffsetToData field.
bool FindEntry(const FileView& file, uint64_t iDirOffset, uint64_t iRsrcOffset, uint32_t iRsrcSize,
               bool bName, const std::string& sName, uint16_t hId, bool bFirst, uint32_t& iTarget) {
    uint16_t hNamed = 0, hIds = 0;
    if (!file.U16(iDirOffset + 12, hNamed) || !file.U16(iDirOffset + 14, hIds))
        return false;
    uint32_t iCount = static_cast<uint32_t>(hNamed) + hIds;
    if (iCount > MAX_DIRECTORY_ENTRIES)
        return false;
    for (uint32_t i = 0; i < iCount; ++i) {
        // Entries of 8 bytes follow the 16-byte directory header: entry 2 starts at iDirOffset +
        // 32. The 64-bit arithmetic cannot wrap.
        uint64_t iEntry = iDirOffset + 16 + 8ull * i;
        uint32_t iNameField = 0, iOffsetField = 0;
        if (!file.U32(iEntry, iNameField) || !file.U32(iEntry + 4, iOffsetField))
            return false;
        // Takes whatever entry is stored first, named or not; sName and hId are ignored.
        // FindResource uses this for the language level.
        if (bFirst) {
            iTarget = iOffsetField;
            return true;
        }
        bool bIsName = (iNameField & HIGH_BIT) != 0;
        if (bName != bIsName)
            continue;
        if (!bName) {
            if ((iNameField & 0xFFFF) == hId) {
                iTarget = iOffsetField;
                return true;
            }
            continue;
        }
        // Name offsets count from the start of the resource data, not from the directory being
        // searched, hence the separate iRsrcOffset.
        uint32_t iStringOffset = iNameField & ~HIGH_BIT;
        if (iStringOffset >= iRsrcSize)
            continue;
        // The string is a 16-bit count followed by that many 16-bit characters, without a
        // terminator. Comparing lengths first keeps sName[c] in range below.
        uint16_t hLength = 0;
        if (!file.U16(iRsrcOffset + iStringOffset, hLength) || hLength != sName.size())
            continue;
        bool bMatch = true;
        for (uint16_t c = 0; c < hLength && bMatch; ++c) {
            uint16_t hChar = 0;
            // The 0x7F test comes before toupper, which is defined only for unsigned char values
            // and EOF. A stored name with a non-ASCII character therefore never matches.
            if (!file.U16(iRsrcOffset + iStringOffset + 2 + 2ull * c, hChar) || hChar > 0x7F ||
                std::toupper(hChar) != std::toupper(static_cast<unsigned char>(sName[c])))
                bMatch = false;
        }
        if (bMatch) {
            iTarget = iOffsetField;
            return true;
        }
    }
    return false;
}

}  // namespace

bool PEResourceReader::FindResource(const std::string& sPath, const std::string& sType,
                                    uint16_t hId, Location& uLocation, std::string& sError) {
    int iFd = RegularFile::OpenForReading(sPath);
    if (iFd < 0) {
        sError = errno == EINVAL ? "not a regular file" : "cannot open the file";
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so type and size belong to the very file that is read, even
    // if the path is replaced meanwhile.
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(iFd);
        sError = "not a regular file";
        return false;
    }
    FileView file(iFd, static_cast<uint64_t>(st.st_size));
    // From here on each failure has to leave through this helper, or the descriptor would leak.
    auto fail = [&](const char* sWhy) {
        close(iFd);
        sError = sWhy;
        return false;
    };

    uint16_t hMagic = 0;
    uint32_t iPeOffset = 0, iSignature = 0;
    if (!file.U16(0, hMagic) || hMagic != 0x5A4D || !file.U32(0x3C, iPeOffset))
        return fail("no DOS header");
    if (!file.U32(iPeOffset, iSignature) || iSignature != 0x00004550)
        return fail("no PE signature");
    // The ull suffix makes the sum 64-bit; an iPeOffset near the 32-bit limit would otherwise wrap
    // to the start of the file.
    uint64_t iCoff = iPeOffset + 4ull;
    uint16_t hSections = 0, hOptionalSize = 0, hOptionalMagic = 0;
    if (!file.U16(iCoff + 2, hSections) || !file.U16(iCoff + 16, hOptionalSize))
        return fail("truncated file header");
    if (hSections == 0 || hSections > MAX_SECTIONS)
        return fail("bad section count");
    uint64_t iOptional = iCoff + 20;
    if (!file.U16(iOptional, hOptionalMagic))
        return fail("truncated optional header");
    // The two header formats differ in the width of some fields, so the directories start at 96 or
    // 112. In both, the directory count is the 4 bytes just before them.
    uint64_t iDataDirectories;
    if (hOptionalMagic == 0x10B)
        iDataDirectories = iOptional + 96;
    else if (hOptionalMagic == 0x20B)
        iDataDirectories = iOptional + 112;
    else
        return fail("unknown optional header");
    uint32_t iDirectoryCount = 0;
    if (!file.U32(iDataDirectories - 4, iDirectoryCount) ||
        iDirectoryCount <= RESOURCE_DIRECTORY_INDEX)
        return fail("no resource directory");
    // The first three directories of 8 bytes must fit in the declared header: hOptionalSize has to
    // be at least 96 + 24 = 120, or 112 + 24 = 136 in the wider format.
    if (iDataDirectories + 8ull * (RESOURCE_DIRECTORY_INDEX + 1) > iOptional + hOptionalSize)
        return fail("optional header too short");
    uint32_t iRsrcRva = 0, iRsrcSize = 0;
    if (!file.U32(iDataDirectories + 8 * RESOURCE_DIRECTORY_INDEX, iRsrcRva) ||
        !file.U32(iDataDirectories + 8 * RESOURCE_DIRECTORY_INDEX + 4, iRsrcSize) || iRsrcRva == 0)
        return fail("no resource directory");

    std::vector<Section> vSections;
    // The section table begins where the optional header ends by its declared size, not by its
    // format's usual size. Each record takes 40 bytes.
    uint64_t iSectionTable = iOptional + hOptionalSize;
    for (uint16_t i = 0; i < hSections; ++i) {
        uint64_t iAt = iSectionTable + 40ull * i;
        Section s {};
        if (!file.U32(iAt + 8, s.iVirtualSize) || !file.U32(iAt + 12, s.iVirtualAddress) ||
            !file.U32(iAt + 16, s.iRawSize) || !file.U32(iAt + 20, s.iRawOffset))
            return fail("truncated section table");
        vSections.push_back(s);
    }
    uint64_t iRsrcOffset = 0;
    if (!RvaToOffset(vSections, iRsrcRva, 16, iRsrcOffset))
        return fail("resource directory outside the sections");
    // Names and subdirectories are addressed relative to the directory start; keep them
    // inside the bytes the file really has.
    uint32_t iRsrcSpan = static_cast<uint32_t>(
        std::min<uint64_t>(iRsrcSize, file.Size() - std::min<uint64_t>(iRsrcOffset, file.Size())));

    // The type and id levels must lead to a subdirectory (high bit set), the language level to a
    // data entry (high bit clear). Each target is checked against iRsrcSpan before it is followed,
    // and the fixed three steps rule out endless loops in a directory that points back at itself.
    uint32_t iLevel1 = 0, iLevel2 = 0, iLevel3 = 0;
    if (!FindEntry(file, iRsrcOffset, iRsrcOffset, iRsrcSpan, true, sType, 0, false, iLevel1) ||
        !(iLevel1 & HIGH_BIT) || (iLevel1 & ~HIGH_BIT) >= iRsrcSpan)
        return fail("resource type not found");
    if (!FindEntry(file, iRsrcOffset + (iLevel1 & ~HIGH_BIT), iRsrcOffset, iRsrcSpan, false, "", hId,
                   false, iLevel2) ||
        !(iLevel2 & HIGH_BIT) || (iLevel2 & ~HIGH_BIT) >= iRsrcSpan)
        return fail("resource id not found");
    if (!FindEntry(file, iRsrcOffset + (iLevel2 & ~HIGH_BIT), iRsrcOffset, iRsrcSpan, false, "", 0,
                   true, iLevel3) ||
        (iLevel3 & HIGH_BIT) || iLevel3 >= iRsrcSpan)
        return fail("resource language entry not found");
    // Unlike the offsets so far, the data entry holds an image address, so it goes through the
    // section table again.
    uint32_t iDataRva = 0, iDataSize = 0;
    if (!file.U32(iRsrcOffset + iLevel3, iDataRva) || !file.U32(iRsrcOffset + iLevel3 + 4, iDataSize))
        return fail("truncated resource data entry");
    uint64_t iDataOffset = 0;
    // A section may claim more raw bytes than the file has, so the end is also compared with the
    // real size. An empty resource passes, with size 0.
    if (!RvaToOffset(vSections, iDataRva, iDataSize, iDataOffset) ||
        iDataOffset + iDataSize > file.Size())
        return fail("resource data outside the file");
    close(iFd);
    // uLocation is written on success alone. The caller gets a position, not an open file, and has
    // to open the path itself to read the data.
    uLocation.iFileOffset = iDataOffset;
    uLocation.iSize = iDataSize;
    return true;
}
