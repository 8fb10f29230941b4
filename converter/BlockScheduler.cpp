#include "converter/BlockScheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordedMeetingStateDecoders.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"

namespace {
const char* RUN = "ConverterCore::Run()";
const char* LOOP = "PlayController::PlayControllerMain2";
}  // namespace

BlockScheduler::BlockScheduler(PlayReader& rReader, ConversionAccount& rAccount, const std::atomic<bool>& rStop)
    : m_rReader(rReader), m_rAccount(rAccount), m_rStop(rStop) {}

BlockScheduler::~BlockScheduler() = default;

ConversionFailure BlockScheduler::Setup(const std::string& sRecordingPath) {
    m_bSetupPending = true;
    g_sRecordingPath = sRecordingPath;
    if (!m_rReader.ReadBlockHeader() || PlayController::m_iNumberOfTimerPacket <= 0) {
        LOG_WRITE(RUN, 3, "m_oPlayReader->ReadBlockHeader() fails. m_iNumberOfTimerPacket = %d",
                  static_cast<int>(PlayController::m_iNumberOfTimerPacket));
        return ConversionFailure::BAD_RECORDING;
    }
    if (!m_rReader.Start()) {
        LOG_WRITE(RUN, 3, "the reader thread cannot start");
        return ConversionFailure::BAD_RECORDING;
    }
    return ConversionFailure::NONE;
}

int64_t BlockScheduler::GetTickCount() const { return PlayController::m_iNumberOfTimerPacket; }

void BlockScheduler::Close() {
    // Loads still under way end here, before anything may empty the block list.
    m_rReader.Stop();
}

BlockScheduler::Tick BlockScheduler::Next(int64_t n) {
    Tick uTick;
    const int iDuration = std::max(1, PlayController::m_iBlockDurationInTimer);
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    const int64_t iBlock64 = n / iDuration;
    const int s = static_cast<int>(n % iDuration);
    if (iBlock64 >= static_cast<int64_t>(vBlocks.size()))
        return uTick;  // END: nothing left to replay
    const int b = static_cast<int>(iBlock64);
    const int64_t iNextBlock = (iBlock64 + 1) * iDuration;
    uTick.iNext = n + 1;
    RecordBlock* pBlock = vBlocks[b].get();
    if (pBlock->m_iStatus.load() != RecordBlock::BLOCK_LOADED) {
        if (!LoadBlock(b)) {
            uTick.eStatus = TickStatus::SKIPPED;
            if (m_rStop.load())
                return uTick;  // given up for "Stop", not failed
            LOG_WRITE(LOOP, 2, "Failed to load block: %d", b);
            ++m_rAccount.iBlocksFailed;
            // The reader already failed on this block's bytes; they will not change.
            uTick.iNext = iNextBlock;
            return uTick;
        }
        LoadNextBlock(b);
    } else if (s == 0) {
        // A block loaded ahead has its successor loaded ahead too, so the replay waits for no
        // block after the first and the screen video runs ahead over every block end.
        LoadNextBlock(b);
    }
    const int iLastSlot = pBlock->m_iNumberOfTimerPacket - 1;
    if (s == iLastSlot && b > 0 && vBlocks[b - 1]->m_iStatus.load() == RecordBlock::BLOCK_LOADED) {
        vBlocks[b - 1]->m_iStatus = RecordBlock::BLOCK_RELEASING;
        PlayController::QueueCommand(PlayReaderCommand::RELEASE_BLOCK, b - 1);
    }
    if (m_bSetupPending) {
        m_bSetupPending = false;
        uTick.pBeginning = pBlock;
    }
    if (s == iLastSlot)
        m_bSetupPending = true;
    uTick.eStatus = TickStatus::PLAY;
    if (s >= 0 && static_cast<size_t>(s) < pBlock->m_oPlayTimePacketList.size()) {
        uTick.bHasSlot = true;
        uTick.pSlot = pBlock->m_oPlayTimePacketList[s];
    } else if (s < iLastSlot && iLastSlot < iDuration) {
        // No slot here, none up to the block's end: only its last slot still has work (the
        // release of the block before, the set-up of the next).
        uTick.iNext = iBlock64 * iDuration + iLastSlot;
    } else {
        uTick.iNext = iNextBlock;
    }
    return uTick;
}

PlayTimePacket* BlockScheduler::LoadedSlot(int64_t iBlock, int64_t s) {
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    if (iBlock < 0 || iBlock >= static_cast<int64_t>(vBlocks.size()) || s < 0)
        return nullptr;
    const RecordBlock* pBlock = vBlocks[static_cast<size_t>(iBlock)].get();
    if (pBlock->m_iStatus.load() != RecordBlock::BLOCK_LOADED ||
        static_cast<size_t>(s) >= pBlock->m_oPlayTimePacketList.size())
        return nullptr;
    return pBlock->m_oPlayTimePacketList[static_cast<size_t>(s)];
}

PlayTimePacket* BlockScheduler::PeekSlot(int64_t n, int64_t iNext) const {
    const int iDuration = std::max(1, PlayController::m_iBlockDurationInTimer);
    if (n < 0 || iNext <= n || n / iDuration != iNext / iDuration)
        return nullptr;
    return LoadedSlot(n / iDuration, iNext % iDuration);
}

PlayTimePacket* BlockScheduler::PeekSlotAcrossBlocks(int64_t n, int64_t iNext) const {
    const int iDuration = std::max(1, PlayController::m_iBlockDurationInTimer);
    if (n < 0 || iNext <= n || iNext / iDuration != n / iDuration + 1)
        return PeekSlot(n, iNext);
    return LoadedSlot(iNext / iDuration, iNext % iDuration);
}

bool BlockScheduler::ApplyBlockState(RecordBlock* pBlock) {
    const bool bFormatChanged = pBlock->m_iDisplayFormat != ClientBase::m_iCameraDisplayFormat.load();
    ClientBase::m_iCameraDisplayFormat = pBlock->m_iDisplayFormat;
    if (g_oProtectedGlobal) {
        g_oProtectedGlobal->SetCameraParticipantList(pBlock->m_oCameraParticipantList);
        g_oProtectedGlobal->SetParticipantList(pBlock->m_oParticipantList);
    }
    DecodeSessionState(pBlock->m_sSessionState.data(), pBlock->m_sSessionState.size());
    return bFormatChanged;
}

bool BlockScheduler::LoadBlock(int iBlock) {
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    if (iBlock < 0 || static_cast<size_t>(iBlock) >= vBlocks.size())
        return false;
    RecordBlock* pBlock = vBlocks[iBlock].get();
    int32_t iExpected = RecordBlock::BLOCK_NOT_LOADED;
    if (pBlock->m_iStatus.compare_exchange_strong(iExpected, RecordBlock::BLOCK_LOADING))
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, iBlock);
    const auto tStart = std::chrono::steady_clock::now();
    bool bWaited = false;
    while (pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADING) {
        if (m_rReader.IsStopped() || m_rStop.load())
            break;
        // A short poll: a recording of many small blocks waits here once per block.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bWaited = true;
    }
    if (bWaited)
        m_rAccount.iReplayWaitedForBlockUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    if (pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADED)
        return true;
    if (m_rStop.load())
        return false;
    LOG_WRITE("ConverterCore::LoadBlock", 2, "Failed to load block: %d", iBlock);
    return false;
}

void BlockScheduler::LoadNextBlock(int iBlock) {
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    const size_t iNext = static_cast<size_t>(iBlock) + 1;
    if (iNext >= vBlocks.size())
        return;
    RecordBlock* pBlock = vBlocks[iNext].get();
    int32_t iExpected = RecordBlock::BLOCK_NOT_LOADED;
    if (pBlock->m_iStatus.compare_exchange_strong(iExpected, RecordBlock::BLOCK_LOADING)) {
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, static_cast<int32_t>(iNext));
        return;
    }
    LOG_WRITE("ConverterCore::LoadNextBlock", 0, "No need to load the block: m_oRecordBlockVector[%d]->m_iStatus = %d",
              static_cast<int>(iNext), static_cast<int>(iExpected));
}
