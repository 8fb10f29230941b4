/*
 * Builds executables around a synthetic recording and extracts it again with two small independent
 * readers. One reader searches for the boundary and skips length-prefixed fields; the other walks
 * the PE headers and the three-level resource tree. Both return an empty vector when their
 * structure is absent, which lets the tests check that one layout is not mistaken for the other.
 * The file-writing variants are then compared byte for byte with the in-memory ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "tools/FixtureBytes.h"
#include "tools/SelfPlayingExe.h"

// The self-playing layouts are read back the way a player reads them: the boundary layout
// by its two copies and length fields, the PE layout through its resource directory.
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t i) {
    return uint32_t(b.at(i)) | uint32_t(b.at(i + 1)) << 8 | uint32_t(b.at(i + 2)) << 16 | uint32_t(b.at(i + 3)) << 24;
}
uint16_t Le16(const Bytes& b, size_t i) {
    return uint16_t(b.at(i) | b.at(i + 1) << 8);
}

// Returns the distance from iFrom, not from the start of the data, or -1 when there is no match.
// Callers have to add iFrom back.
long Find(const Bytes& oData, size_t iFrom) {
    const std::string sBoundary(SelfPlayingExe::BOUNDARY, SelfPlayingExe::BOUNDARY_SIZE);
    auto it = std::search(oData.begin() + long(iFrom), oData.end(), sBoundary.begin(), sBoundary.end());
    return it == oData.end() ? -1 : long(it - oData.begin() - long(iFrom));
}

// The recording behind the boundary, as the player extracts it; empty when there is none.
Bytes ExtractByBoundary(const Bytes& oExe) {
    long P1 = Find(oExe, 0);
    if (P1 < 0)
        return {};
    // Starting 42 bytes after the first copy keeps the search from finding that same copy again.
    long P2 = Find(oExe, size_t(P1) + 42);
    if (P2 < 0)
        return {};
    // P2 counts from P1 + 42, so this lands 43 bytes after the start of the second copy. With
    // copies at 1000 and 1100, P2 is 58 and iPos is 1143.
    size_t iPos = size_t(P1 + P2 + 85);
    iPos += 4;  // dwContentLength
    // Six fields, each a little-endian 32-bit length followed by that many bytes, lie before the
    // recording and are stepped over.
    for (int s = 0; s < 6; ++s) {
        uint32_t n = Le32(oExe, iPos);
        iPos += 4 + n;
    }
    uint32_t R = Le32(oExe, iPos);
    iPos += 4;
    if (iPos + R > oExe.size())
        return {};
    return Bytes(oExe.begin() + long(iPos), oExe.begin() + long(iPos + R));
}

// The bytes of resource type "MOVIE", id 10000, first language.
Bytes ExtractByResource(const Bytes& oExe) {
    if (oExe.size() < 0x40 || oExe[0] != 'M' || oExe[1] != 'Z')
        return {};
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    size_t iPe = Le32(oExe, 0x3C);
    // The explicit length 4 keeps the two zero bytes; a plain literal would end after "PE".
    if (std::string(oExe.begin() + long(iPe), oExe.begin() + long(iPe) + 4) != std::string("PE\0\0", 4))
        return {};
    size_t iCoff = iPe + 4;
    uint16_t hSections = Le16(oExe, iCoff + 2);
    uint16_t hOptional = Le16(oExe, iCoff + 16);
    size_t iOptional = iCoff + 20;
    // 0x10B marks a PE32 image, whose data directories start at offset 96 of the optional header.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(Le16(oExe, iOptional), 0x10B);
    // Directory entries are 8 bytes long, and index 2 is the resource table.
    uint32_t lResourceRva = Le32(oExe, iOptional + 96 + 2 * 8);
    size_t iSection = iOptional + hOptional;
    long lDelta = 0;
    bool bFound = false;
    for (uint16_t s = 0; s < hSections; ++s, iSection += 40) {
        uint32_t lVa = Le32(oExe, iSection + 12), lRawSize = Le32(oExe, iSection + 16), lRaw = Le32(oExe, iSection + 20);
        if (lResourceRva >= lVa && lResourceRva < lVa + lRawSize) {
            // The difference between a section's place in the file and in memory. With a virtual
            // address of 0x1000 and raw data at 0x200 it is -0xE00, so RVA 0x1000 becomes file
            // offset 0x200.
            lDelta = long(lRaw) - long(lVa);
            bFound = true;
        }
    }
    if (!bFound)
        return {};
    size_t iRoot = size_t(long(lResourceRva) + lDelta);
    // Scans one resource directory: a 16-byte header with the named and numbered entry counts at
    // 12 and 14, then 8-byte entries of name and target. Returns the target of the first match, or
    // 0xFFFFFFFF when none matches.
    auto FindEntry = [&](size_t iDir, std::function<bool(uint32_t)> fMatch) -> uint32_t {
        uint16_t hNamed = Le16(oExe, iDir + 12), hIds = Le16(oExe, iDir + 14);
        for (int e = 0; e < hNamed + hIds; ++e) {
            size_t iEntry = iDir + 16 + size_t(e) * 8;
            if (fMatch(Le32(oExe, iEntry)))
                return Le32(oExe, iEntry + 4);
        }
        return 0xFFFFFFFFu;
    };
    uint32_t lType = FindEntry(iRoot, [&](uint32_t lName) {
        // A set high bit means the name is an offset from the resource root to a 16-bit character
        // count followed by UTF-16 characters. Numeric types are skipped.
        if (!(lName & 0x80000000u))
            return false;
        size_t iString = iRoot + (lName & 0x7FFFFFFFu);
        std::string sName;
        for (uint16_t i = 0; i < Le16(oExe, iString); ++i)
            sName += char(Le16(oExe, iString + 2 + i * 2u));
        return sName == "MOVIE";
    });
    if (lType == 0xFFFFFFFFu)
        return {};
    // In a target the high bit marks a subdirectory and the remaining bits count from the resource
    // root, not from the current directory.
    uint32_t lId = FindEntry(iRoot + (lType & 0x7FFFFFFFu), [](uint32_t lName) { return lName == 10000; });
    if (lId == 0xFFFFFFFFu)
        return {};
    uint32_t lLanguage = FindEntry(iRoot + (lId & 0x7FFFFFFFu), [](uint32_t) { return true; });
    // The language level must lead to a data entry, so a target that is yet another directory is
    // rejected.
    if (lLanguage == 0xFFFFFFFFu || (lLanguage & 0x80000000u))
        return {};
    size_t iData = iRoot + lLanguage;
    // Unlike the directory offsets, the data entry holds an RVA, so it needs the section delta.
    // This relies on the data lying in the same section as the tree.
    size_t iFile = size_t(long(Le32(oExe, iData)) + lDelta);
    uint32_t lSize = Le32(oExe, iData + 4);
    if (iFile + lSize > oExe.size())
        return {};
    return Bytes(oExe.begin() + long(iFile), oExe.begin() + long(iFile + lSize));
}

// Starts with the recording identifier and continues with a repeatable pattern. As 31 is odd, the
// low byte runs through all 256 values before repeating, zeros included. Values of n below 3 still
// give the three identifier bytes.
Bytes SomeRecording(size_t n) {
    Bytes oData = {'G', 'D', 'B'};
    for (size_t i = 3; i < n; ++i)
        oData.push_back(uint8_t(i * 31));
    return oData;
}

}  // namespace

TEST(SelfPlayingExeTest, BothLayoutsGiveBackTheRecording) {
    // From the bare identifier up to a size that no longer fits in 16 bits.
    for (size_t n : {size_t(3), size_t(1000), size_t(70000)}) {
        SCOPED_TRACE(n);
        Bytes oRecording = SomeRecording(n);
        EXPECT_EQ(ExtractByBoundary(SelfPlayingExe::BoundaryExe(oRecording)), oRecording);
        Bytes oPe = SelfPlayingExe::ResourceExe(oRecording);
        // The file must end on a 512-byte boundary, whatever the size of the recording.
        EXPECT_EQ(oPe.size() % 0x200, 0u);
        EXPECT_EQ(ExtractByResource(oPe), oRecording);
        // The PE carries no boundary, so a player falls back to its resource.
        EXPECT_LT(Find(oPe, 0), 0);
    }
}

TEST(SelfPlayingExeTest, OneBoundaryOnlyHoldsNoRecording) {
    Bytes oExe = SelfPlayingExe::BoundaryExe(SomeRecording(100), SelfPlayingExe::Boundaries::FirstOnly);
    EXPECT_GE(Find(oExe, 0), 0);
    EXPECT_TRUE(ExtractByBoundary(oExe).empty());
}

TEST(SelfPlayingExeTest, FileWritersMatchTheMemoryForms) {
    // The process id keeps test runs that execute side by side from sharing files.
    std::string sBase = PlatformPaths::GetTempFolder() + "selfplaying-" + std::to_string(getpid());
    Bytes oRecording = SomeRecording(5000);
    ASSERT_TRUE(FixtureBytes::WriteFile(sBase + ".rec", oRecording));
    ASSERT_TRUE(SelfPlayingExe::WriteBoundaryExe(sBase + "-b.exe", sBase + ".rec"));
    ASSERT_TRUE(SelfPlayingExe::WriteResourceExe(sBase + "-r.exe", sBase + ".rec"));
    Bytes oBoundary, oResource;
    ASSERT_TRUE(FixtureBytes::ReadFile(sBase + "-b.exe", oBoundary));
    ASSERT_TRUE(FixtureBytes::ReadFile(sBase + "-r.exe", oResource));
    EXPECT_EQ(oBoundary, SelfPlayingExe::BoundaryExe(oRecording));
    EXPECT_EQ(oResource, SelfPlayingExe::ResourceExe(oRecording));
    EXPECT_FALSE(SelfPlayingExe::WriteBoundaryExe(sBase + "-x.exe", sBase + ".absent"));
    // The list includes the output of the failed write; remove simply returns false for a path
    // that does not exist.
    for (const char* s : {".rec", "-b.exe", "-r.exe", "-x.exe"})
        std::filesystem::remove(sBase + s);
}
