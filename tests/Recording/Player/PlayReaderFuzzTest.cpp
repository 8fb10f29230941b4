#include <gtest/gtest.h>

#include <random>

#include "PlayReaderFixtures.h"
#include "support/LogFixture.h"
#include "tools/FixtureScenes.h"

// Randomly damaged recordings (bit flips anywhere, truncation at any length) are scanned,
// loaded, released and loaded again. Nothing may crash or read outside its buffers; the
// sanitizers watch every iteration. Seeded, so a failure repeats.
namespace {

void ExerciseReader(PlayReader& oReader) {
    if (!oReader.ReadBlockHeader())
        return;
    for (auto& oBlock : PlayController::m_oRecordBlockVector) {
        oBlock->m_iStatus = RecordBlock::BLOCK_LOADING;
        if (!oReader.LoadBlock(oBlock.get()))
            continue;
        // Touch everything the core would read.
        (void)DescribeBlock(*oBlock);
        PlayReader::ReleaseBlock(oBlock.get());
        oReader.LoadBlock(oBlock.get());
    }
    PlayController::m_oRecordBlockVector.clear();
}

}  // namespace

TEST(PlayReaderFuzzTest, DamagedRecordingsNeverCrash) {
    LogFixture oLog("PlayReaderFuzz");
    oLog.Start();
    RecordingFileFixture oFile("fuzz");
    FixtureScenes::Options uOptions;
    uOptions.iBlocks = 3;
    uOptions.iTicksPerBlock = 4;
    uOptions.iScreenWidth = 64;
    uOptions.iScreenHeight = 48;
    uOptions.iCameraWidth = 32;
    uOptions.iCameraHeight = 32;
    const FixtureBytes::Bytes oScene = FixtureScenes::Scene(uOptions);
    ASSERT_FALSE(oScene.empty());

    PlayReader oReader;
    ASSERT_TRUE(oFile.Write(oScene));
    ASSERT_TRUE(oReader.ReadBlockHeader());
    size_t iBlocks = PlayController::m_oRecordBlockVector.size();
    ASSERT_EQ(iBlocks, 3u);
    // The structure lies in the first bytes of each block: aim a share of the damage there.
    const size_t iHead = std::min<size_t>(oScene.size(), 512);

    std::mt19937 oRandom(20261214);
    for (int i = 0; i < 400; ++i) {
        FixtureBytes::Bytes oDamaged;
        if (i % 4 == 0) {
            oDamaged = oScene;
            size_t iAt = std::uniform_int_distribution<size_t>(0, iHead - 1)(oRandom);
            oDamaged[iAt] ^= uint8_t(std::uniform_int_distribution<int>(1, 255)(oRandom));
        } else {
            oDamaged = FixtureBytes::Mutate(oScene, oRandom, 12);
        }
        ASSERT_TRUE(oFile.Write(oDamaged));
        ExerciseReader(oReader);
    }
    // Every truncation length around the structure of the first block.
    for (size_t n = 0; n < iHead; n += 3) {
        ASSERT_TRUE(oFile.Write(FixtureBytes::Truncate(oScene, n)));
        ExerciseReader(oReader);
    }
}
