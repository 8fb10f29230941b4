#include "converter/BlockScheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/RecordBlock.h"
#include "platform/PlatformPaths.h"
#include "tools/FixtureScenes.h"

// While a block is replayed the next one loads, whether the block itself had to be waited for
// or was loaded ahead: the replay waits for the first block only. At a block's last tick the
// next block's first tick is at hand across the block end (the screen video runs ahead over
// it), though not for what looks only inside the block.
TEST(BlockScheduler, EveryBlockHasTheNextLoadedAheadAndItsFirstTickAtHand) {
    const std::string sPath =
        PlatformPaths::GetTempFolder() + "blockscheduler-" + std::to_string(getpid()) + ".rec";
    ASSERT_TRUE(FixtureScenes::WriteSlides(sPath, 40));  // four blocks of 100 ticks
    PlayReader oReader;
    ConversionAccount uAccount;
    const std::atomic<bool> bStop {false};
    BlockScheduler oBlocks(oReader, uAccount, bStop);
    ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    const int64_t D = PlayController::m_iBlockDurationInTimer;
    ASSERT_EQ(vBlocks.size(), 4u);
    ASSERT_EQ(D, 100);
    for (int64_t n = 0; n < oBlocks.GetTickCount();) {
        const BlockScheduler::Tick uTick = oBlocks.Next(n);
        ASSERT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY) << "tick " << n;
        const size_t b = static_cast<size_t>(n / D);
        if (b + 1 < vBlocks.size() && n % D == 0) {
            EXPECT_NE(vBlocks[b + 1]->m_iStatus.load(), RecordBlock::BLOCK_NOT_LOADED)
                << "block " << b + 1 << " at the beginning of block " << b;
        }
        if (b + 1 < vBlocks.size() && n % D == D - 1) {
            while (vBlocks[b + 1]->m_iStatus.load() == RecordBlock::BLOCK_LOADING)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(vBlocks[b + 1]->m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "block " << b + 1;
            EXPECT_EQ(oBlocks.PeekSlot(n, n + 1), nullptr) << "tick " << n;
            EXPECT_EQ(oBlocks.PeekSlotAcrossBlocks(n, n + 1), vBlocks[b + 1]->m_oPlayTimePacketList.front())
                << "tick " << n;
            EXPECT_EQ(oBlocks.PeekSlotAcrossBlocks(n, n + D + 1), nullptr) << "two blocks on, from tick " << n;
        }
        n = uTick.iNext;
    }
    EXPECT_EQ(uAccount.iBlocksFailed, 0);
    oBlocks.Close();
    PlayController::m_oRecordBlockVector.clear();
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
}
