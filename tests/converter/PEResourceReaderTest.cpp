/*
 * Checks that a resource looked up by type name and id in an executable is reported at the right
 * place in the file. Each test builds the executable in memory, writes it to the test folder and
 * searches it by path, so the returned offset and size can be held against the bytes still in
 * memory. Broken files may be refused, but a reported range must not pass the file's end.
 */
#include "platform/PEResourceReader.h"

#include <gtest/gtest.h>

#include <random>

#include "ConverterTestSupport.h"
#include "tools/FixtureBytes.h"
#include "tools/SelfPlayingExe.h"

namespace {
std::string WriteBytes(const std::string& sName, const FixtureBytes::Bytes& oBytes) {
    std::string sPath = TestFolder() + "/" + sName;
    // A failed write marks the test as failed but still returns the path.
    EXPECT_TRUE(FixtureBytes::WriteFile(sPath, oBytes));
    return sPath;
}
}  // namespace

TEST(PEResourceReader, FindsTheMovieResourceAndItsBytes) {
    FixtureBytes::Bytes oRecording(5000);
    // The values repeat only after 256 bytes (index 37 holds 259 - 256 = 3), so an offset wrong by
    // one fails the comparison.
    for (size_t i = 0; i < oRecording.size(); ++i)
        oRecording[i] = static_cast<uint8_t>(i * 7);
    FixtureBytes::Bytes oExe = SelfPlayingExe::ResourceExe(oRecording);
    std::string sPath = WriteBytes("movie.exe", oExe);
    PEResourceReader::Location uLocation;
    std::string sError;
    ASSERT_TRUE(PEResourceReader::FindResource(sPath, "MOVIE", 10000, uLocation, sError)) << sError;
    ASSERT_EQ(uLocation.iSize, oRecording.size());
    // Must stop the test on failure: the comparison below would read past the end of oExe.
    ASSERT_LE(uLocation.iFileOffset + uLocation.iSize, oExe.size());
    EXPECT_TRUE(std::equal(oRecording.begin(), oRecording.end(), oExe.begin() + uLocation.iFileOffset));
    // Type names compare without case, as the system loader does; ids must match.
    EXPECT_TRUE(PEResourceReader::FindResource(sPath, "movie", 10000, uLocation, sError));
    EXPECT_FALSE(PEResourceReader::FindResource(sPath, "MOVIE", 10001, uLocation, sError));
    EXPECT_FALSE(PEResourceReader::FindResource(sPath, "SOUND", 10000, uLocation, sError));
    EXPECT_FALSE(PEResourceReader::FindResource(TestFolder() + "/no-such.exe", "MOVIE", 10000, uLocation, sError));
}

TEST(PEResourceReader, TruncatedAndDamagedFilesFailCleanly) {
    const FixtureBytes::Bytes oExe = SelfPlayingExe::ResourceExe(FixtureBytes::Bytes(3000, 0x42));
    PEResourceReader::Location uLocation;
    std::string sError;
    // Cut anywhere in the headers and the resource directory.
    for (size_t iCut = 0; iCut < std::min<size_t>(oExe.size(), 2048); iCut += 7) {
        std::string sPath = WriteBytes("cut.exe", FixtureBytes::Bytes(oExe.begin(), oExe.begin() + iCut));
        EXPECT_FALSE(PEResourceReader::FindResource(sPath, "MOVIE", 10000, uLocation, sError)) << iCut;
    }
    // Random damage: whatever is found must lie inside the file.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        // Each round starts from the intact file, so at most four bits differ.
        FixtureBytes::Bytes oBad = oExe;
        for (int k = 0; k < 4; ++k)
            oBad[rng() % std::min<size_t>(oBad.size(), 1024)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        std::string sPath = WriteBytes("flipped.exe", oBad);
        // Not finding the resource is accepted too, as a flip may hit its name or id.
        if (PEResourceReader::FindResource(sPath, "MOVIE", 10000, uLocation, sError)) {
            EXPECT_LE(uLocation.iFileOffset + uLocation.iSize, oBad.size()) << i;
        }
    }
}
