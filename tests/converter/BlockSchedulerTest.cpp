#include "converter/BlockScheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/RecordBlock.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/LogFixture.h"
#include "tools/FixtureBytes.h"
#include "tools/FixtureScenes.h"
#include "tools/RecordingWriter.h"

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

// Each block plays its own ticks, one after the other, whatever block duration the header
// gives; the disagreement is logged once. A header that agrees gives the same ticks as ever.
TEST(BlockScheduler, EveryBlockPlaysItsOwnTicksWhateverTheHeaderSays) {
    constexpr int TICKS = 30;
    for (const int iHeader : {1, 1000, TICKS}) {
        SCOPED_TRACE("the header's block duration " + std::to_string(iHeader));
        LogFixture oLog("blockscheduler-header-" + std::to_string(iHeader));
        oLog.Start();
        const std::string sPath = PlatformPaths::GetTempFolder() + "blockscheduler-header-" +
                                  std::to_string(iHeader) + "-" + std::to_string(getpid()) + ".rec";
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::BlocksAgainstHeader(iHeader, 2, TICKS)));
        PlayReader oReader;
        ConversionAccount uAccount;
        const std::atomic<bool> bStop {false};
        BlockScheduler oBlocks(oReader, uAccount, bStop);
        ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
        const auto& vBlocks = PlayController::m_oRecordBlockVector;
        ASSERT_EQ(vBlocks.size(), 2u);
        ASSERT_EQ(oBlocks.GetTickCount(), 2 * TICKS);
        std::vector<int64_t> vPlayed, vBeginnings;
        for (int64_t n = 0; n < oBlocks.GetTickCount();) {
            const BlockScheduler::Tick uTick = oBlocks.Next(n);
            ASSERT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY) << "tick " << n;
            const RecordBlock& rBlock = *vBlocks[static_cast<size_t>(n / TICKS)];
            const size_t s = static_cast<size_t>(n % TICKS);
            ASSERT_EQ(rBlock.m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "tick " << n;
            ASSERT_TRUE(uTick.bHasSlot) << "tick " << n;
            EXPECT_EQ(uTick.pSlot, rBlock.m_oPlayTimePacketList.at(s)) << "tick " << n;
            if (uTick.pBeginning) {
                vBeginnings.push_back(n);
                EXPECT_EQ(uTick.pBeginning, &rBlock) << "tick " << n;
            }
            if (s + 1 < TICKS) {
                EXPECT_EQ(oBlocks.PeekSlot(n, n + 1), rBlock.m_oPlayTimePacketList.at(s + 1)) << "tick " << n;
            }
            if (n == TICKS - 1) {
                while (vBlocks[1]->m_iStatus.load() == RecordBlock::BLOCK_LOADING)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(vBlocks[1]->m_iStatus.load(), RecordBlock::BLOCK_LOADED);
                EXPECT_EQ(oBlocks.PeekSlot(n, n + 1), nullptr);
                EXPECT_EQ(oBlocks.PeekSlotAcrossBlocks(n, n + 1), vBlocks[1]->m_oPlayTimePacketList.front());
            }
            vPlayed.push_back(n);
            n = uTick.iNext;
        }
        EXPECT_EQ(vPlayed.size(), size_t(2 * TICKS)) << "every tick, once";
        EXPECT_EQ(vBeginnings, (std::vector<int64_t> {0, TICKS}));
        EXPECT_EQ(oBlocks.Next(2 * TICKS).eStatus, BlockScheduler::TickStatus::END);
        EXPECT_EQ(uAccount.iBlocksFailed, 0);
        // Said once, and only when the header disagrees.
        const std::string sLog = oLog.LogText();
        const std::string sSaid = "where the header's block duration is " + std::to_string(iHeader);
        size_t iSaid = 0;
        for (size_t i = sLog.find(sSaid); i != std::string::npos; i = sLog.find(sSaid, i + 1))
            ++iSaid;
        EXPECT_EQ(iSaid, iHeader == TICKS ? 0u : 1u) << sLog;
        oBlocks.Close();
        PlayController::m_oRecordBlockVector.clear();
        std::error_code ec;
        std::filesystem::remove(sPath, ec);
    }
}

// A block of no ticks between two others is passed over: never loaded, its state never
// applied, and the blocks on either side of it load ahead and release as neighbours.
TEST(BlockScheduler, ABlockOfNoTicksIsPassedOver) {
    constexpr int TICKS = 30;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = TICKS;
    oWriter.WriteHeader(uHeader);
    for (const int iTicks : {TICKS, 0, TICKS}) {
        oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
        for (int t = 0; t < iTicks; ++t)
            oWriter.Timer();
        ASSERT_TRUE(oWriter.EndBlock());
    }
    const std::string sPath =
        PlatformPaths::GetTempFolder() + "blockscheduler-empty-" + std::to_string(getpid()) + ".rec";
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oWriter.Memory()));
    PlayReader oReader;
    ConversionAccount uAccount;
    const std::atomic<bool> bStop {false};
    BlockScheduler oBlocks(oReader, uAccount, bStop);
    ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    ASSERT_EQ(vBlocks.size(), 3u);
    ASSERT_EQ(oBlocks.GetTickCount(), 2 * TICKS);
    std::vector<const RecordBlock*> vBegun;
    int64_t iPlayed = 0;
    for (int64_t n = 0; n < oBlocks.GetTickCount();) {
        const BlockScheduler::Tick uTick = oBlocks.Next(n);
        ASSERT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY) << "tick " << n;
        EXPECT_EQ(uTick.pSlot, vBlocks[n < TICKS ? 0 : 2]->m_oPlayTimePacketList.at(static_cast<size_t>(n % TICKS)))
            << "tick " << n;
        if (uTick.pBeginning)
            vBegun.push_back(uTick.pBeginning);
        if (n == TICKS - 1) {
            while (vBlocks[2]->m_iStatus.load() == RecordBlock::BLOCK_LOADING)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(vBlocks[2]->m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "loaded ahead over the empty block";
            EXPECT_EQ(oBlocks.PeekSlotAcrossBlocks(n, n + 1), vBlocks[2]->m_oPlayTimePacketList.front());
        }
        EXPECT_EQ(vBlocks[1]->m_iStatus.load(), RecordBlock::BLOCK_NOT_LOADED) << "tick " << n;
        ++iPlayed;
        n = uTick.iNext;
    }
    EXPECT_EQ(iPlayed, 2 * TICKS);
    EXPECT_EQ(vBegun, (std::vector<const RecordBlock*> {vBlocks[0].get(), vBlocks[2].get()}));
    EXPECT_NE(vBlocks[0]->m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "released at the next block's last tick";
    oBlocks.Close();
    PlayController::m_oRecordBlockVector.clear();
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
}

// A block's ticks are the timer packets it holds, whatever count its header claims: every one
// is replayed once, in order, the blocks begin where their ticks do, the disagreement is
// logged once per block with both numbers, and the tick count ends true. A block holding no
// timer packet is passed over (loaded only when it has packet data, and let go at once), and
// the block after it is still at hand across the block end.
TEST(BlockScheduler, EveryBlockPlaysTheTimerPacketsItHoldsWhateverItsHeaderClaims) {
    struct Block {
        int iHeld;      // timer packets written
        int iClaimed;   // T in its header
        bool bVoiceOnly = false;  // packet data without a timer packet (dropped when loaded)
    };
    struct Row {
        const char* sWhat;
        std::vector<Block> vBlocks;
    };
    const Row rows[] = {
        {"a middle block claiming 0 of 30", {{30, 30}, {30, 0}, {30, 30}}},
        {"a middle block claiming 5 of 30", {{30, 30}, {30, 5}, {30, 30}}},
        {"a middle block claiming 45 of 30", {{30, 30}, {30, 45}, {30, 30}}},
        {"the first block claiming 1 of 30", {{30, 1}, {30, 30}}},
        {"the last block claiming 0 of 30", {{30, 30}, {30, 0}}},
        {"two blocks in a row claiming 0 of 30", {{30, 30}, {30, 0}, {30, 0}, {30, 30}}},
        {"a block without packet data claiming 10", {{30, 30}, {0, 10}, {30, 30}}},
        {"a block of voice without a timer packet claiming 10", {{30, 30}, {0, 10, true}, {30, 30}}},
        {"a block of voice without a timer packet claiming 0", {{30, 30}, {0, 0, true}, {30, 30}}},
        // Loaded as a middle block claiming 0 is, not refused for the headers' total of 0.
        {"every block claiming 0 of 30", {{30, 0}, {30, 0}, {30, 0}}},
        {"the only block claiming 0 of 30", {{30, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        RecordingWriter oWriter;
        oWriter.OpenMemory();
        RecordingWriter::Header uHeader;
        uHeader.iBlockDurationInTimer = 30;
        oWriter.WriteHeader(uHeader);
        // The tick each block's ticks begin with, as the blocks hold them.
        std::vector<int64_t> vFirst;
        int64_t iHeld = 0;
        for (const Block& u : row.vBlocks) {
            vFirst.push_back(iHeld);
            iHeld += u.iHeld;
            oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
            if (u.bVoiceOnly)
                oWriter.Voice({1, 2, 3});
            for (int t = 0; t < u.iHeld; ++t) {
                oWriter.Timer();
                oWriter.Voice({uint8_t(t)});
            }
            RecordingWriter::BlockOverrides uOverrides;
            uOverrides.hT = uint16_t(u.iClaimed);
            ASSERT_TRUE(oWriter.EndBlock(uOverrides));
        }
        const std::string sPath =
            PlatformPaths::GetTempFolder() + "blockscheduler-claims-" + std::to_string(getpid()) + ".rec";
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oWriter.Memory()));
        LogFixture oLog("blockscheduler-claims");
        oLog.Start();
        PlayReader oReader;
        ConversionAccount uAccount;
        const std::atomic<bool> bStop {false};
        BlockScheduler oBlocks(oReader, uAccount, bStop);
        ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
        const auto& vBlocks = PlayController::m_oRecordBlockVector;
        ASSERT_EQ(vBlocks.size(), row.vBlocks.size());
        // The block holding tick n, as the blocks hold their ticks.
        auto BlockOf = [&](int64_t n) {
            size_t b = 0;
            for (size_t i = 0; i < vFirst.size(); ++i)
                if (row.vBlocks[i].iHeld > 0 && vFirst[i] <= n)
                    b = i;
            return b;
        };
        std::vector<int64_t> vBeginnings;
        int64_t n = 0;
        for (; n < iHeld + 1; ++n) {
            const BlockScheduler::Tick uTick = oBlocks.Next(n);
            if (uTick.eStatus == BlockScheduler::TickStatus::END)
                break;
            ASSERT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY) << "tick " << n;
            ASSERT_EQ(uTick.iNext, n + 1) << "tick " << n;
            const size_t b = BlockOf(n);
            const size_t s = static_cast<size_t>(n - vFirst[b]);
            ASSERT_EQ(vBlocks[b]->m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "tick " << n;
            ASSERT_TRUE(uTick.bHasSlot) << "tick " << n;
            EXPECT_EQ(uTick.pSlot, vBlocks[b]->m_oPlayTimePacketList.at(s)) << "tick " << n;
            if (uTick.pBeginning) {
                vBeginnings.push_back(n);
                EXPECT_EQ(uTick.pBeginning, vBlocks[b].get()) << "tick " << n;
            }
            // At a block's last tick the next block's first is at hand (loaded ahead, over any
            // block of no ticks); a bound against a hang only.
            if (n + 1 < iHeld && BlockOf(n + 1) != b) {
                PlayTimePacket* pAhead = nullptr;
                const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!(pAhead = oBlocks.PeekSlotAcrossBlocks(n, n + 1)) && std::chrono::steady_clock::now() < tGiveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto& vNextSlots = vBlocks[BlockOf(n + 1)]->m_oPlayTimePacketList;
                ASSERT_FALSE(vNextSlots.empty()) << "tick " << n;
                EXPECT_EQ(pAhead, vNextSlots.front()) << "tick " << n;
                EXPECT_EQ(oBlocks.PeekSlot(n, n + 1), nullptr) << "tick " << n;
            }
        }
        EXPECT_EQ(n, iHeld) << "every tick, once";
        EXPECT_EQ(oBlocks.GetTickCount(), iHeld);
        EXPECT_EQ(uAccount.uBreak.eWhy, RecordingBreak::NONE) << "read whole";
        std::vector<int64_t> vExpectedBeginnings;
        for (size_t b = 0; b < row.vBlocks.size(); ++b)
            if (row.vBlocks[b].iHeld > 0)
                vExpectedBeginnings.push_back(vFirst[b]);
        EXPECT_EQ(vBeginnings, vExpectedBeginnings);
        EXPECT_EQ(uAccount.iBlocksFailed, 0);
        // A block of no ticks is not held loaded (one without packet data is never loaded).
        for (size_t b = 0; b < row.vBlocks.size(); ++b) {
            if (row.vBlocks[b].iHeld == 0) {
                EXPECT_EQ(vBlocks[b]->m_oPlayTimePacketList.size(), 0u) << "block " << b;
                EXPECT_NE(vBlocks[b]->m_iStatus.load(), RecordBlock::BLOCK_LOADED) << "block " << b;
            }
        }
        oBlocks.Close();
        // Each disagreement once, with both numbers; no other block's.
        const std::string sLog = oLog.LogText();
        for (size_t b = 0; b < row.vBlocks.size(); ++b) {
            const std::string sSaid = "block " + std::to_string(b) + " of " + std::to_string(row.vBlocks.size()) +
                                      " holds " + std::to_string(row.vBlocks[b].iHeld) +
                                      " timer packets where its header says " +
                                      std::to_string(row.vBlocks[b].iClaimed);
            size_t iSaid = 0;
            for (size_t i = sLog.find(sSaid); i != std::string::npos; i = sLog.find(sSaid, i + 1))
                ++iSaid;
            EXPECT_EQ(iSaid, row.vBlocks[b].iHeld == row.vBlocks[b].iClaimed ? 0u : 1u) << sSaid << "\n" << sLog;
        }
        size_t iAll = 0;
        for (size_t i = sLog.find("where its header says"); i != std::string::npos;
             i = sLog.find("where its header says", i + 1))
            ++iAll;
        size_t iDisagreeing = 0;
        for (const Block& u : row.vBlocks)
            iDisagreeing += u.iHeld != u.iClaimed;
        EXPECT_EQ(iAll, iDisagreeing) << sLog;
        PlayController::m_oRecordBlockVector.clear();
        std::error_code ec;
        std::filesystem::remove(sPath, ec);
    }
}

// Where the blocks' headers claim fewer ticks than they hold, the tick count grows as the
// blocks are loaded, and never moves a tick already given: it is what the headers say at the
// start, and what the blocks hold at the end.
TEST(BlockScheduler, TheTickCountBecomesWhatTheBlocksHold) {
    const std::string sPath =
        PlatformPaths::GetTempFolder() + "blockscheduler-count-" + std::to_string(getpid()) + ".rec";
    FixtureScenes::BlockClaimingTicksOptions o;
    o.iClaimedTicks = 5;
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::BlockClaimingTicks(o)));
    PlayReader oReader;
    ConversionAccount uAccount;
    const std::atomic<bool> bStop {false};
    BlockScheduler oBlocks(oReader, uAccount, bStop);
    ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
    EXPECT_EQ(oBlocks.GetTickCount(), 65) << "as the headers say";
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    std::vector<PlayTimePacket*> vGiven;
    int64_t iLastCount = oBlocks.GetTickCount();
    for (int64_t n = 0;; ++n) {
        const BlockScheduler::Tick uTick = oBlocks.Next(n);
        if (uTick.eStatus == BlockScheduler::TickStatus::END)
            break;
        ASSERT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY) << "tick " << n;
        EXPECT_GE(oBlocks.GetTickCount(), iLastCount) << "tick " << n;
        EXPECT_GT(oBlocks.GetTickCount(), n) << "tick " << n;
        iLastCount = oBlocks.GetTickCount();
        vGiven.push_back(uTick.pSlot);
        // The ticks given before are where they were.
        const size_t b = static_cast<size_t>(n / o.iTicksPerBlock);
        EXPECT_EQ(uTick.pSlot, vBlocks[b]->m_oPlayTimePacketList.at(static_cast<size_t>(n % o.iTicksPerBlock)));
    }
    EXPECT_EQ(vGiven.size(), 90u);
    EXPECT_EQ(oBlocks.GetTickCount(), 90);
    oBlocks.Close();
    PlayController::m_oRecordBlockVector.clear();
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
}

namespace {

// Replays every tick as the core does (each tick's iNext the next asked for), handing each to
// fTick (optional); the ticks played.
int64_t ReplayAll(BlockScheduler& oBlocks, const std::function<void(const BlockScheduler::Tick&)>& fTick = nullptr) {
    int64_t iPlayed = 0;
    for (int64_t n = 0;;) {
        const BlockScheduler::Tick uTick = oBlocks.Next(n);
        if (uTick.eStatus == BlockScheduler::TickStatus::END)
            break;
        iPlayed += uTick.eStatus == BlockScheduler::TickStatus::PLAY;
        if (fTick)
            fTick(uTick);
        if (iPlayed >= 100000) {
            ADD_FAILURE() << "the replay does not end";
            break;
        }
        n = std::max(uTick.iNext, n + 1);
    }
    return iPlayed;
}

}  // namespace

// Where the recording's content cannot be read, the account says at which tick and why: a gap
// where content is replayed after it, the break where nothing is. A block holding more timer
// packets than are read ends the replay with its slots (the ticks after them would not be where
// they belong), with the count of what was left; a damaged middle block is a gap of the ticks its
// header states beyond those it gave, and the blocks after it are replayed.
TEST(BlockScheduler, TheAccountSaysWhereTheRecordingBreaksOff) {
    constexpr int MAX = PlayReader::MAX_TIMER_PACKETS_PER_BLOCK;
    struct Row {
        const char* sWhat;
        std::function<FixtureBytes::Bytes()> fMake;
        int64_t iTicksReplayed;
        RecordingBreak eBreak;
        int64_t iBreakTick;
        int64_t iBreakBlock;
        int64_t iTimerPacketsLeft = 0;
        int64_t iBlocksLeft = 0;
        RecordingBreak eGap = RecordingBreak::NONE;
        int64_t iGapTick = -1;
        int64_t iGapTicksLeftOut = -1;
    };
    // Blocks of the given numbers of timer packets, each followed by a voice packet; fDamage may
    // add to block b after its timer packets.
    auto Blocks = [](std::vector<int> vTicks, std::function<void(int, RecordingWriter&)> fDamage = nullptr) {
        RecordingWriter oWriter;
        oWriter.OpenMemory();
        RecordingWriter::Header uHeader;
        uHeader.iBlockDurationInTimer = 30;
        oWriter.WriteHeader(uHeader);
        for (size_t b = 0; b < vTicks.size(); ++b) {
            oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
            for (int t = 0; t < vTicks[b]; ++t) {
                oWriter.Timer();
                oWriter.Voice({uint8_t(t)});
            }
            if (fDamage)
                fDamage(static_cast<int>(b), oWriter);
            oWriter.EndBlock();
        }
        return oWriter.Memory();
    };
    const Row rows[] = {
        {"a block of 70,000 timer packets and a block after it",
         [&] { return Blocks({70000, 30}); }, MAX, RecordingBreak::DATA_LEFT_UNREAD, MAX, 0, 70000 - MAX, 1},
        {"a middle block of 10 ticks damaged by an invalid packet type before 20 more",
         [&] {
             return Blocks({30, 10, 30}, [](int b, RecordingWriter& w) {
                 if (b != 1)
                     return;
                 w.RawData({'G', 'D', 'B'});
                 for (int t = 0; t < 20; ++t)
                     w.Timer();
             });
         },
         70, RecordingBreak::NONE, -1, -1, 0, 0, RecordingBreak::BLOCK_DAMAGED, 40, 20},
        {"a file ending within the last voice packet's length field of 30 ticks",
         [&] {
             FixtureBytes::Bytes o = Blocks({30, 30});
             return FixtureBytes::Truncate(o, o.size() - 2 * 5 - 2);
         },
         58, RecordingBreak::FILE_ENDS_EARLY, 58, 1},
        {"damaged bytes after three blocks (every block kept)",
         [&] {
             FixtureBytes::Bytes o = Blocks({30, 30, 30});
             for (const uint8_t c : std::vector<uint8_t> {'X', 'Y', 'Z', 1, 2, 3})
                 o.push_back(c);
             return o;
         },
         90, RecordingBreak::NO_BLOCK_AFTER, 90, 3},
        {"the middle block's identifier damaged (a gap of its 30 ticks, the block after it kept)",
         [&] {
             FixtureBytes::Bytes o = Blocks({30, 30, 30});
             std::copy_n("XYZ", 3, o.begin() + std::ptrdiff_t(FixtureBytes::BlockOffsets(o)[1]));
             return o;
         },
         60, RecordingBreak::NONE, -1, -1, 0, 0, RecordingBreak::BLOCK_DAMAGED, 30, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        const std::string sPath =
            PlatformPaths::GetTempFolder() + "blockscheduler-break-" + std::to_string(getpid()) + ".rec";
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, row.fMake()));
        PlayReader oReader;
        ConversionAccount uAccount;
        const std::atomic<bool> bStop {false};
        BlockScheduler oBlocks(oReader, uAccount, bStop);
        ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
        EXPECT_EQ(ReplayAll(oBlocks), row.iTicksReplayed);
        EXPECT_EQ(uAccount.uBreak.eWhy, row.eBreak);
        EXPECT_EQ(uAccount.uBreak.iTick, row.iBreakTick);
        EXPECT_EQ(uAccount.uBreak.iBlock, row.iBreakBlock);
        EXPECT_EQ(uAccount.iTimerPacketsLeftUnread, row.iTimerPacketsLeft);
        EXPECT_EQ(uAccount.iBlocksLeftUnread, row.iBlocksLeft);
        EXPECT_EQ(uAccount.uGap.eWhy, row.eGap);
        EXPECT_EQ(uAccount.uGap.iTick, row.iGapTick);
        EXPECT_EQ(uAccount.uGap.iTicksLeftOut, row.iGapTicksLeftOut);
        EXPECT_EQ(uAccount.iGaps, row.eGap == RecordingBreak::NONE ? 0 : 1);
        oBlocks.Close();
        PlayController::m_oRecordBlockVector.clear();
        std::error_code ec;
        std::filesystem::remove(sPath, ec);
    }
}

// A block whose timer packets past the cap are counted to its end (millions of zero bytes)
// takes long to load: the replay that waits for it pulses meanwhile, so the dialog hears from
// the conversion.
TEST(BlockScheduler, TheWaitForALongLoadPulses) {
    const std::string sPath =
        PlatformPaths::GetTempFolder() + "blockscheduler-pulse-" + std::to_string(getpid()) + ".rec";
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(RecordingWriter::Header());
    oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
    oWriter.RawData(FixtureBytes::Bytes(PlayReader::MAX_TIMER_PACKETS_PER_BLOCK + 4 * 1024 * 1024, 0));
    RecordingWriter::BlockOverrides uOverrides;
    uOverrides.hT = 0xFFFF;
    oWriter.EndBlock(uOverrides);
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oWriter.Memory()));
    PlayReader oReader;
    ConversionAccount uAccount;
    const std::atomic<bool> bStop {false};
    BlockScheduler oBlocks(oReader, uAccount, bStop);
    int iPulses = 0;
    oBlocks.SetPulse([&] { ++iPulses; });
    ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
    iPulses = 0;
    const BlockScheduler::Tick uTick = oBlocks.Next(0);
    EXPECT_EQ(uTick.eStatus, BlockScheduler::TickStatus::PLAY);
    EXPECT_GT(iPulses, 0) << "the replay waited for the block without a pulse";
    EXPECT_EQ(PlayController::m_oRecordBlockVector[0]->m_iTimerPacketsLeftUnread, 4 * 1024 * 1024);
    oBlocks.Close();
    PlayController::m_oRecordBlockVector.clear();
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
}

// A block whose lists' or snapshot's length was found damaged plays its ticks without its meeting
// state: the display format and the lists before it stay, and the account says where.
TEST(BlockScheduler, ABlockWhoseListsWereLeftOutKeepsTheMeetingStateBeforeIt) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = 30;
    oWriter.WriteHeader(uHeader);
    for (uint8_t cFormat : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        // Without a snapshot, which would set the display format of the state it was written from.
        RecordingWriter::BlockSections uSections = FixtureScenes::Sections(cFormat, 0, "3.0.519");
        uSections.oSessionState.clear();
        oWriter.BeginBlock(uSections);
        for (int t = 0; t < 30; ++t) {
            oWriter.Timer();
            oWriter.Voice({uint8_t(t)});
        }
        oWriter.EndBlock();
    }
    FixtureBytes::Bytes oData = oWriter.Memory();
    const size_t O1 = FixtureBytes::BlockOffsets(oData)[1];
    FixtureBytes::SetU32(oData, O1 + 8, FixtureBytes::U32At(oData, O1 + 8) + 1);  // the participant list's length
    const std::string sPath =
        PlatformPaths::GetTempFolder() + "blockscheduler-layout-" + std::to_string(getpid()) + ".rec";
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oData));
    PlayReader oReader;
    ConversionAccount uAccount;
    const std::atomic<bool> bStop {false};
    BlockScheduler oBlocks(oReader, uAccount, bStop);
    ASSERT_EQ(oBlocks.Setup(sPath), ConversionFailure::NONE);
    std::vector<int> vFormatAtBlockStart;
    EXPECT_EQ(ReplayAll(oBlocks,
                        [&](const BlockScheduler::Tick& uTick) {
                            if (!uTick.pBeginning)
                                return;
                            oBlocks.ApplyBlockState(uTick.pBeginning);
                            vFormatAtBlockStart.push_back(ClientBase::m_iCameraDisplayFormat.load());
                        }),
              90);
    EXPECT_EQ(vFormatAtBlockStart, std::vector<int>({1, 1, 3}));
    EXPECT_EQ(uAccount.iBlocksDamaged, 1);
    EXPECT_EQ(uAccount.iBlockStatesLeftOut, 1);
    EXPECT_EQ(uAccount.iFirstStateLeftOutTick, 30);
    EXPECT_EQ(uAccount.uGap.eWhy, RecordingBreak::NONE) << "no tick was left out";
    oBlocks.Close();
    PlayController::m_oRecordBlockVector.clear();
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
}
