/*
 * Wraps a recording into a file that begins like a Windows program, in one of two shapes: behind a
 * boundary text and a trailer of length-prefixed sections, or as a resource inside a hand-built PE
 * image. Each shape has a prefix function that needs only the recording's length, because the
 * lengths stand in front of the data. The in-memory and the file-writing variants share these
 * prefixes and append the recording; the resource shape then gets zero padding. The file variants
 * therefore measure the recording before they write anything.
 */
#include "tools/SelfPlayingExe.h"

#include <cstdio>

#include "tools/FixtureBytes.h"

// 42 characters and the terminating zero; the array size has to change along with the text.
const char SelfPlayingExe::BOUNDARY[43] = "V&&VI***DDDD111111###!!!!#####$$$%%@@@UUUU";

namespace {

// Section data starts at multiples of 0x200 in the file but at multiples of 0x1000 in memory, so
// file offsets and RVAs differ.
constexpr uint32_t FILE_ALIGNMENT = 0x200;
constexpr uint32_t SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t RESOURCE_RVA = 0x1000;
// Directory tree (root, type, name, data entry) and the "MOVIE" name, before the data.
constexpr uint32_t RESOURCE_DATA_OFFSET = 0x68;

// Rounds up to the next multiple and leaves exact multiples alone: 0x268 with 0x200 gives 0x400.
// The sum must fit in 32 bits.
uint32_t AlignUp(uint32_t lValue, uint32_t lAlignment) {
    return (lValue + lAlignment - 1) / lAlignment * lAlignment;
}

// A stub program image in front of the boundary, as a real player carries its code there.
FixtureBytes::Bytes StubImage() {
    FixtureBytes::Bytes oStub(512, 0);
    oStub[0] = 'M';
    oStub[1] = 'Z';
    return oStub;
}

bool CopyFile(FILE* oOut, const std::string& sFrom) {
    FILE* oIn = std::fopen(sFrom.c_str(), "rb");
    if (!oIn)
        return false;
    char sBuffer[32768];
    size_t iRead;
    bool bOk = true;
    while (bOk && (iRead = std::fread(sBuffer, 1, sizeof sBuffer, oIn)) > 0)
        bOk = std::fwrite(sBuffer, 1, iRead, oOut) == iRead;
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    bOk = bOk && !std::ferror(oIn);
    std::fclose(oIn);
    return bOk;
}

// Returns -1 when the file cannot be opened or measured, which the callers test before they create
// any output.
long long FileSize(const std::string& sPath) {
    FILE* oFile = std::fopen(sPath.c_str(), "rb");
    if (!oFile)
        return -1;
    long long lSize = -1;
    if (fseeko(oFile, 0, SEEK_END) == 0)
        lSize = ftello(oFile);
    std::fclose(oFile);
    return lSize;
}

}  // namespace

SelfPlayingExe::Bytes SelfPlayingExe::BoundaryPrefix(uint32_t lLength, Boundaries eBoundaries) {
    Bytes oOut = StubImage();
    FixtureBytes::PutText(oOut, std::string(BOUNDARY, BOUNDARY_SIZE));
    // Player resources between the two copies.
    FixtureBytes::PutText(oOut, std::string(300, 'p'));
    if (eBoundaries == Boundaries::Both)
        FixtureBytes::PutText(oOut, std::string(BOUNDARY, BOUNDARY_SIZE));
    oOut.push_back(0);  // the byte after the second copy, skipped by the reader

    static const char* const sSections[] = {
        "<__MeetingInfo__>fixture</__MeetingInfo__>", "translator", "identity", "server address",
        "", "debug help",  // an empty player-core section: its length 0 skips nothing
    };
    // Built apart from oOut because its size has to be written in front of it.
    Bytes oTrailer;
    for (const char* sSection : sSections) {
        std::string sText(sSection);
        FixtureBytes::PutU32LE(oTrailer, uint32_t(sText.size()));
        FixtureBytes::PutText(oTrailer, sText);
    }
    FixtureBytes::PutU32LE(oTrailer, lLength);
    // Counts everything after this field: the trailer, including the recording's own length field,
    // and the recording. The six sections hold 84 bytes and the seven length fields 28, so a
    // 1000-byte recording gives 112 + 1000 = 1112.
    FixtureBytes::PutU32LE(oOut, uint32_t(oTrailer.size()) + lLength);  // dwContentLength
    oOut.insert(oOut.end(), oTrailer.begin(), oTrailer.end());
    return oOut;
}

// Yields the headers, padded to 0x200, and the 0x68 bytes of resource tree: 616 bytes that end
// exactly where the recording begins. The offsets in the tree are fixed numbers, so inserting or
// resizing any part of it means recomputing them and RESOURCE_DATA_OFFSET.
SelfPlayingExe::Bytes SelfPlayingExe::ResourcePrefix(uint32_t lLength) {
    using FB = FixtureBytes;
    const uint32_t lVirtualSize = RESOURCE_DATA_OFFSET + lLength;
    // For 1000 bytes the virtual size is 104 + 1000 = 1104 and the raw size 1536.
    const uint32_t lRawSize = AlignUp(lVirtualSize, FILE_ALIGNMENT);
    Bytes oOut;
    oOut.reserve(FILE_ALIGNMENT + RESOURCE_DATA_OFFSET);  // the prefix's final size
    // DOS header: "MZ" and the offset of the PE signature at 0x3C.
    oOut.resize(0x40, 0);
    oOut[0] = 'M';
    oOut[1] = 'Z';
    // The PE signature follows directly after the 0x40-byte DOS header.
    oOut[0x3C] = 0x40;
    FB::PutText(oOut, std::string("PE\0\0", 4));
    // File header: i386, one section, PE32 optional header, an executable image.
    FB::PutU16LE(oOut, 0x014C);
    FB::PutU16LE(oOut, 1);
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 0);
    // Size of the optional header: 96 bytes of fields and 16 data directories of 8 bytes each.
    FB::PutU16LE(oOut, 224);
    FB::PutU16LE(oOut, 0x0102);
    // Optional header.
    FB::PutU16LE(oOut, 0x010B);
    oOut.push_back(1);
    oOut.push_back(0);
    FB::PutU32LE(oOut, 0);         // size of code
    FB::PutU32LE(oOut, lRawSize);  // size of initialised data
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 0);  // entry point: none
    FB::PutU32LE(oOut, RESOURCE_RVA);
    FB::PutU32LE(oOut, RESOURCE_RVA);
    FB::PutU32LE(oOut, 0x00400000);
    FB::PutU32LE(oOut, SECTION_ALIGNMENT);
    FB::PutU32LE(oOut, FILE_ALIGNMENT);
    FB::PutU16LE(oOut, 4);
    FB::PutU16LE(oOut, 0);
    FB::PutU16LE(oOut, 0);
    FB::PutU16LE(oOut, 0);
    FB::PutU16LE(oOut, 4);
    FB::PutU16LE(oOut, 0);
    FB::PutU32LE(oOut, 0);
    // The image size must be a multiple of the section alignment: 1104 bytes of section take one
    // 0x1000 page, giving 0x2000.
    FB::PutU32LE(oOut, RESOURCE_RVA + AlignUp(lVirtualSize, SECTION_ALIGNMENT));  // size of image
    FB::PutU32LE(oOut, FILE_ALIGNMENT);                                            // size of headers
    FB::PutU32LE(oOut, 0);
    FB::PutU16LE(oOut, 2);  // GUI subsystem
    FB::PutU16LE(oOut, 0);
    FB::PutU32LE(oOut, 0x100000);
    FB::PutU32LE(oOut, 0x1000);
    FB::PutU32LE(oOut, 0x100000);
    FB::PutU32LE(oOut, 0x1000);
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 16);
    // Data directory 2 is the resource table; the other entries stay empty.
    for (int i = 0; i < 16; ++i) {
        FB::PutU32LE(oOut, i == 2 ? RESOURCE_RVA : 0);
        FB::PutU32LE(oOut, i == 2 ? lVirtualSize : 0);
    }
    // Section header of ".rsrc": initialised, readable data.
    FB::PutText(oOut, std::string(".rsrc\0\0\0", 8));
    FB::PutU32LE(oOut, lVirtualSize);
    FB::PutU32LE(oOut, RESOURCE_RVA);
    FB::PutU32LE(oOut, lRawSize);
    FB::PutU32LE(oOut, FILE_ALIGNMENT);
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 0);
    FB::PutU16LE(oOut, 0);
    FB::PutU16LE(oOut, 0);
    FB::PutU32LE(oOut, 0x40000040);
    // Fills the header area up to the file offset that the section header gives for the section's
    // data.
    oOut.resize(FILE_ALIGNMENT, 0);

    // Resource tree: type "MOVIE" (named) -> id 10000 -> language 1033 -> data entry.
    auto Directory = [&](uint16_t hNamed, uint16_t hIds) {
        FB::PutU32LE(oOut, 0);
        FB::PutU32LE(oOut, 0);
        FB::PutU16LE(oOut, 0);
        FB::PutU16LE(oOut, 0);
        FB::PutU16LE(oOut, hNamed);
        FB::PutU16LE(oOut, hIds);
    };
    Directory(1, 0);                         // 0x00
    // The high bit marks an offset to a name string here, and an offset to a subdirectory in the
    // second word. These offsets count from the start of the resource section.
    FB::PutU32LE(oOut, 0x80000000u | 0x58);  // 0x10: name "MOVIE"
    FB::PutU32LE(oOut, 0x80000000u | 0x18);
    Directory(0, 1);  // 0x18
    FB::PutU32LE(oOut, MOVIE_RESOURCE_ID);
    FB::PutU32LE(oOut, 0x80000000u | 0x30);
    Directory(0, 1);  // 0x30
    FB::PutU32LE(oOut, 1033);
    // Without the high bit the offset leads to a data entry, which ends the descent.
    FB::PutU32LE(oOut, 0x48);
    // Unlike the tree offsets, this is an RVA: 0x1000 + 0x68 = 0x1068.
    FB::PutU32LE(oOut, RESOURCE_RVA + RESOURCE_DATA_OFFSET);  // 0x48: data entry
    FB::PutU32LE(oOut, lLength);
    FB::PutU32LE(oOut, 0);
    FB::PutU32LE(oOut, 0);
    FB::PutU16LE(oOut, 5);  // 0x58: "MOVIE" as a counted UTF-16 string
    for (char c : std::string("MOVIE"))
        FB::PutU16LE(oOut, uint16_t(c));
    // The name takes 2 + 5 * 2 = 12 bytes and ends at 0x64; four zeros bring the data to 0x68.
    oOut.resize(FILE_ALIGNMENT + RESOURCE_DATA_OFFSET, 0);
    return oOut;
}

// Zero bytes needed after the recording to reach the raw size stated in the headers: 1536 - 1104 =
// 432 for 1000 bytes. It must use the same offset and alignment as ResourcePrefix.
size_t SelfPlayingExe::ResourcePadding(uint32_t lLength) {
    uint32_t lVirtualSize = RESOURCE_DATA_OFFSET + lLength;
    return AlignUp(lVirtualSize, FILE_ALIGNMENT) - lVirtualSize;
}

SelfPlayingExe::Bytes SelfPlayingExe::BoundaryExe(const Bytes& oRecording, Boundaries eBoundaries) {
    Bytes oOut = BoundaryPrefix(uint32_t(oRecording.size()), eBoundaries);
    oOut.insert(oOut.end(), oRecording.begin(), oRecording.end());
    return oOut;
}

SelfPlayingExe::Bytes SelfPlayingExe::ResourceExe(const Bytes& oRecording) {
    Bytes oOut = ResourcePrefix(uint32_t(oRecording.size()));
    oOut.insert(oOut.end(), oRecording.begin(), oRecording.end());
    oOut.resize(oOut.size() + ResourcePadding(uint32_t(oRecording.size())), 0);
    return oOut;
}

namespace {

// Writes the prefix, the recording copied in pieces, then iPadding zero bytes.
bool WriteAround(const std::string& sPath, const std::string& sRecordingPath, const SelfPlayingExe::Bytes& oPrefix,
                 size_t iPadding) {
    FILE* oOut = std::fopen(sPath.c_str(), "wb");
    if (!oOut)
        return false;
    SelfPlayingExe::Bytes oPadding(iPadding, 0);
    // The order of the operands is the order in the file, and the first failure skips the rest. A
    // partly written output file is left in place.
    bool bOk = std::fwrite(oPrefix.data(), 1, oPrefix.size(), oOut) == oPrefix.size() &&
               CopyFile(oOut, sRecordingPath) &&
               (oPadding.empty() || std::fwrite(oPadding.data(), 1, oPadding.size(), oOut) == oPadding.size());
    // fclose stands first so that the file is closed even when bOk is already false.
    return std::fclose(oOut) == 0 && bOk;
}

}  // namespace

bool SelfPlayingExe::WriteBoundaryExe(const std::string& sPath, const std::string& sRecordingPath,
                                      Boundaries eBoundaries) {
    long long lSize = FileSize(sRecordingPath);
    // The recording's length is stored in 32 bits, so larger files are refused, as is one that
    // could not be measured.
    if (lSize < 0 || lSize > 0xFFFFFFFFll)
        return false;
    return WriteAround(sPath, sRecordingPath, BoundaryPrefix(uint32_t(lSize), eBoundaries), 0);
}

bool SelfPlayingExe::WriteResourceExe(const std::string& sPath, const std::string& sRecordingPath) {
    long long lSize = FileSize(sRecordingPath);
    // The margin leaves room for adding 0x68 and rounding up to 0x200 without passing 32 bits.
    if (lSize < 0 || lSize > 0xFFFFFFFFll - RESOURCE_DATA_OFFSET - FILE_ALIGNMENT)
        return false;
    return WriteAround(sPath, sRecordingPath, ResourcePrefix(uint32_t(lSize)), ResourcePadding(uint32_t(lSize)));
}
