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

// What an amount not known (-1) does to a sum: a piece whose amount is not known adds nothing
// to the piece it joins at the same tick, while the pieces after the break add up to a known
// amount only when every one of them is known.
enum class Unknown { COUNTS_AS_NONE, MAKES_SUM_UNKNOWN };

// Adds the ticks and bytes uMore left out to those rTo left out; where and why stay rTo's.
void AddLeftOut(ContentLeftOut& rTo, const ContentLeftOut& uMore, Unknown eUnknown) {
    auto Add = [eUnknown](int64_t a, int64_t b) -> int64_t {
        if (a >= 0 && b >= 0)
            return a + b;
        if (eUnknown == Unknown::MAKES_SUM_UNKNOWN)
            return -1;
        return a < 0 ? b : a;
    };
    rTo.iTicksLeftOut = Add(rTo.iTicksLeftOut, uMore.iTicksLeftOut);
    rTo.lBytesLeftOut = Add(rTo.lBytesLeftOut, uMore.lBytesLeftOut);
}
}  // namespace

BlockScheduler::BlockScheduler(PlayReader& rReader, ConversionAccount& rAccount, const std::atomic<bool>& rStop)
    : m_rReader(rReader), m_rAccount(rAccount), m_rStop(rStop) {}

BlockScheduler::~BlockScheduler() = default;

ConversionFailure BlockScheduler::Setup(const std::string& sRecordingPath) {
    m_iBegunBlock = -1;
    m_vStatedStart.clear();
    m_vBlockStart.clear();
    m_iTakenIn = 0;
    m_bDurationDisagreementLogged = false;
    m_iEndTick = -1;
    m_vPending.clear();
    m_bFinished = false;
    g_sRecordingPath = sRecordingPath;
    // The headers' counts only say where blocks are expected to begin; the blocks' own timer
    // packets are the ticks. A recording whose counts are all 0 is loaded as a middle block
    // claiming 0 is; only one without any packet data has nothing to replay.
    const bool bRead = m_rReader.ReadBlockHeader(&m_rStop, [this](int64_t lLookedThrough, int64_t lFileSize) {
        if (m_fIndexPulse)
            m_fIndexPulse(lLookedThrough, lFileSize);
        else if (m_fPulse)
            m_fPulse();
    });
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    const bool bAnyData = std::any_of(vBlocks.begin(), vBlocks.end(),
                                      [](const auto& pBlock) { return pBlock->m_lDataLength > 0; });
    if ((!bRead || !bAnyData) && m_rStop.load()) {
        // Stopped while the index was read (a long look through damaged bytes): nothing to
        // replay, and nothing refused.
        LOG_WRITE(RUN, 0, "stopped while the block index was read");
        m_vStatedStart.assign(1, 0);
        m_vBlockStart.assign(1, 0);
        return ConversionFailure::NONE;
    }
    if (!bRead || !bAnyData) {
        if (!bRead)
            LOG_WRITE(RUN, 3, "the recording's blocks cannot be read (the line before says why): nothing to convert");
        else
            LOG_WRITE(RUN, 3, "the recording's %zu blocks hold no packets: nothing to convert", vBlocks.size());
        return ConversionFailure::BAD_RECORDING;
    }
    m_vStatedStart.reserve(vBlocks.size() + 1);
    int64_t iStart = 0;
    for (const auto& pBlock : vBlocks) {
        m_vStatedStart.push_back(iStart);
        iStart += std::max(0, pBlock->m_iNumberOfTimerPacket);
    }
    m_vStatedStart.push_back(iStart);
    m_vBlockStart.assign(m_vStatedStart.size(), 0);
    if (!m_rReader.Start()) {
        LOG_WRITE(RUN, 3, "the reader thread cannot start");
        return ConversionFailure::BAD_RECORDING;
    }
    return ConversionFailure::NONE;
}

void BlockScheduler::LogDurationDisagreement(int b, int64_t iTicks) {
    const int iHeader = PlayController::m_iBlockDurationInTimer;
    // The last block may be shorter: the recording ended within it.
    if (m_bDurationDisagreementLogged || (b + 1 < BlockCount() ? iTicks == iHeader : iTicks <= iHeader))
        return;
    m_bDurationDisagreementLogged = true;
    LOG_WRITE(RUN, 2,
              "block %d of %d holds %lld timer packets where the header's block duration is %d: every block's "
              "own timer packets are replayed",
              b, BlockCount(), static_cast<long long>(iTicks), iHeader);
}

int64_t BlockScheduler::GetTickCount() const { return m_vStatedStart.empty() ? 0 : Start(BlockCount()); }

int64_t BlockScheduler::Start(int b) const {
    const size_t i = static_cast<size_t>(b);
    if (b <= m_iTakenIn)
        return m_vBlockStart[i];
    const size_t f = static_cast<size_t>(m_iTakenIn);
    return m_vStatedStart[i] + (m_vBlockStart[f] - m_vStatedStart[f]);
}

bool BlockScheduler::Locate(int64_t n, int& iBlock, int64_t& s) const {
    if (m_vStatedStart.size() < 2 || n < 0 || n >= GetTickCount())
        return false;
    // The last block starting at or before n: blocks of no ticks share their start with the
    // block after them and are passed over.
    const int64_t iKnownEnd = Start(m_iTakenIn);
    if (n < iKnownEnd) {
        const auto itEnd = m_vBlockStart.begin() + m_iTakenIn;
        iBlock = static_cast<int>(std::upper_bound(m_vBlockStart.begin(), itEnd, n) - m_vBlockStart.begin()) - 1;
    } else {
        // Past the blocks taken in, where the headers' counts place it.
        const auto itFirst = m_vStatedStart.begin() + m_iTakenIn;
        const int64_t iStated = n - iKnownEnd + *itFirst;
        iBlock = static_cast<int>(std::upper_bound(itFirst, m_vStatedStart.end() - 1, iStated) -
                                  m_vStatedStart.begin()) - 1;
    }
    s = n - Start(iBlock);
    return true;
}

bool BlockScheduler::MayHoldTicks(int b) const {
    if (b < m_iTakenIn)
        return Start(b + 1) > Start(b);
    return PlayController::m_oRecordBlockVector[static_cast<size_t>(b)]->m_lDataLength > 0;
}

int BlockScheduler::NextPlayedBlock(int iBlock) const {
    for (int b = iBlock + 1; b < BlockCount(); ++b)
        if (MayHoldTicks(b))
            return b;
    return -1;
}

int BlockScheduler::PreviousPlayedBlock(int iBlock) const {
    for (int b = std::min(iBlock, BlockCount()) - 1; b >= 0; --b)
        if (MayHoldTicks(b))
            return b;
    return -1;
}

void BlockScheduler::TakeIn(int b, int64_t iTicks, bool bHeld) {
    RecordBlock* pBlock = PlayController::m_oRecordBlockVector[static_cast<size_t>(b)].get();
    const int64_t iStated = m_vStatedStart[static_cast<size_t>(b) + 1] - m_vStatedStart[static_cast<size_t>(b)];
    if (bHeld && iTicks != iStated)
        LOG_WRITE(RUN, 2,
                  "block %d of %d holds %lld timer packets where its header says %lld: the timer packets it holds "
                  "are replayed",
                  b, BlockCount(), static_cast<long long>(iTicks), static_cast<long long>(iStated));
    m_vBlockStart[static_cast<size_t>(b) + 1] = m_vBlockStart[static_cast<size_t>(b)] + iTicks;
    m_iTakenIn = b + 1;
    if (pBlock->m_eLengthDamage != RecordBlock::LengthDamage::NONE)
        ++m_rAccount.iBlocksDamaged;
    if (pBlock->m_eDamageBefore != RecordingBreak::NONE)
        NoteBreak({.eWhy = pBlock->m_eDamageBefore,
                   .iTick = Start(b),
                   .iBlock = b,
                   .lOffset = pBlock->m_lDamageOffset,
                   .lBytesLeftOut = pBlock->m_lDamageBytes,
                   .iTicksLeftOut = pBlock->m_iDamageTicks});
    const int64_t lDataEnd = pBlock->m_lDataOffset + static_cast<int64_t>(pBlock->m_lDataLength);
    if (!bHeld) {
        // Its header's ticks are left out; a load that could not read the file says so.
        const RecordingBreak eWhy =
            pBlock->m_eBreak == RecordingBreak::READ_ERROR ? RecordingBreak::READ_ERROR : RecordingBreak::BLOCK_DAMAGED;
        NoteBreak({.eWhy = eWhy,
                   .iTick = Start(b),
                   .iBlock = b,
                   .lOffset = pBlock->m_lSectionsOffset,
                   .lBytesLeftOut = lDataEnd - pBlock->m_lSectionsOffset,
                   .iTicksLeftOut = iStated});
        return;
    }
    LogDurationDisagreement(b, iTicks);
    if (pBlock->m_eBreak != RecordingBreak::NONE) {
        // The ticks its header states beyond those it gave, when it states more.
        const int64_t iLeftOut = pBlock->m_eBreak == RecordingBreak::DATA_LEFT_UNREAD ? pBlock->m_iTimerPacketsLeftUnread
                                 : iStated > iTicks                                   ? iStated - iTicks
                                                                                      : -1;
        const int64_t lOffset = pBlock->m_lBreakOffset >= 0 ? pBlock->m_lBreakOffset : lDataEnd;
        NoteBreak({.eWhy = pBlock->m_eBreak,
                   .iTick = Start(b + 1),
                   .iBlock = b,
                   .lOffset = lOffset,
                   .lBytesLeftOut = std::max<int64_t>(lDataEnd - lOffset, 0),
                   .iTicksLeftOut = iLeftOut});
    }
    if (pBlock->m_eBreak == RecordingBreak::DATA_LEFT_UNREAD && m_iEndTick < 0) {
        // What the block holds past its slots is not read: the blocks after it would play
        // where those ticks belong. The replay ends with the block's slots, the account
        // saying what was left.
        m_iEndTick = Start(b + 1);
        m_rAccount.iTimerPacketsLeftUnread = pBlock->m_iTimerPacketsLeftUnread;
        m_rAccount.iBlocksLeftUnread = BlockCount() - (b + 1);
    }
    if (iTicks == 0 && pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADED) {
        // Loaded only to learn that it holds nothing: let it go, and have the next block loading
        // ahead in its place.
        pBlock->m_iStatus = RecordBlock::BLOCK_RELEASING;
        PlayController::QueueCommand(PlayReaderCommand::RELEASE_BLOCK, b);
        LoadNextBlock(b);
    }
}

void BlockScheduler::NoteBreak(const ContentLeftOut& uDamage) {
    LOG_WRITE(RUN, 2,
              "content left out at tick %lld (block %d of %d), from byte %lld (%lld bytes, %lld ticks; -1: not "
              "known): %s",
              static_cast<long long>(uDamage.iTick), static_cast<int>(uDamage.iBlock), BlockCount(),
              static_cast<long long>(uDamage.lOffset), static_cast<long long>(uDamage.lBytesLeftOut),
              static_cast<long long>(uDamage.iTicksLeftOut), RecordingBreakText(uDamage.eWhy));
    // Damage at the tick of one already noted is the same piece left out (a block's data that
    // stops short and the bytes after it): the first word on why and where stays, the amounts add.
    for (ContentLeftOut& rPending : m_vPending) {
        if (rPending.iTick != uDamage.iTick)
            continue;
        AddLeftOut(rPending, uDamage, Unknown::COUNTS_AS_NONE);
        return;
    }
    const auto it = std::upper_bound(m_vPending.begin(), m_vPending.end(), uDamage.iTick,
                                     [](int64_t iTick, const ContentLeftOut& d) { return iTick < d.iTick; });
    m_vPending.insert(it, uDamage);
}

void BlockScheduler::ResolveGaps(int64_t n) {
    ConversionAccount& a = m_rAccount;
    size_t iResolved = 0;
    for (; iResolved < m_vPending.size() && m_vPending[iResolved].iTick <= n; ++iResolved) {
        if (a.iGaps++ == 0)
            a.uGap = m_vPending[iResolved];
    }
    m_vPending.erase(m_vPending.begin(), m_vPending.begin() + static_cast<std::ptrdiff_t>(iResolved));
}

void BlockScheduler::Finish(bool bEnded) {
    if (m_bFinished)
        return;
    m_bFinished = true;
    // An index that ended in bytes holding no block breaks off after the last block (unless the
    // replay ended before it, at data left unread).
    if (bEnded && PlayController::m_eIndexBreak != RecordingBreak::NONE && m_iEndTick < 0)
        NoteBreak({.eWhy = PlayController::m_eIndexBreak,
                   .iTick = GetTickCount(),
                   .iBlock = BlockCount(),
                   .lOffset = PlayController::m_lIndexBreakOffset,
                   .lBytesLeftOut = PlayController::m_lIndexBreakBytes,
                   .iTicksLeftOut = -1});
    if (m_vPending.empty())
        return;
    // Nothing was replayed after the first of them: the recording breaks off there, and
    // everything after it is what it left out.
    ConversionAccount& a = m_rAccount;
    ContentLeftOut d = m_vPending.front();
    for (size_t i = 1; i < m_vPending.size(); ++i)
        AddLeftOut(d, m_vPending[i], Unknown::MAKES_SUM_UNKNOWN);
    m_vPending.clear();
    a.uBreak = d;
    LOG_WRITE(RUN, 2, "the recording breaks off at tick %lld (block %lld of %d): %s", static_cast<long long>(d.iTick),
              static_cast<long long>(d.iBlock), BlockCount(), RecordingBreakText(d.eWhy));
}

void BlockScheduler::TakeInLoadedBlocks() {
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    while (m_iTakenIn < BlockCount()) {
        const RecordBlock* pBlock = vBlocks[static_cast<size_t>(m_iTakenIn)].get();
        if (pBlock->m_lDataLength == 0)
            TakeIn(m_iTakenIn, 0, true);
        else if (pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADED)
            TakeIn(m_iTakenIn, static_cast<int64_t>(pBlock->m_oPlayTimePacketList.size()), true);
        else
            return;
    }
}

bool BlockScheduler::ReachTick(int64_t n, Tick& rTick) {
    while (true) {
        TakeInLoadedBlocks();
        const int f = m_iTakenIn;
        if (f >= BlockCount() || n < Start(f))
            return true;
        if (LoadBlock(f)) {
            LoadNextBlock(f);
            continue;
        }
        rTick.eStatus = TickStatus::SKIPPED;
        rTick.iNext = n + 1;
        if (m_rStop.load())
            return false;  // given up for "Stop", not failed
        LOG_WRITE(LOOP, 2, "Failed to load block: %d", f);
        ++m_rAccount.iBlocksFailed;
        // The reader already failed on this block's bytes; they will not change. Its header's
        // ticks are passed over.
        TakeIn(f, Start(f + 1) - Start(f), false);
        if (n < Start(f + 1)) {
            rTick.iNext = Start(f + 1);
            return false;
        }
    }
}

void BlockScheduler::Close() {
    // A replay that did not reach the end (a Stop, a failure) still tells the damage the blocks
    // it took in showed.
    if (!m_vStatedStart.empty())
        Finish(false);
    // Loads still under way end here, before anything may empty the block list.
    m_rReader.Stop();
}

BlockScheduler::Tick BlockScheduler::Next(int64_t n) {
    Tick uTick;
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    if (!ReachTick(n, uTick))
        return uTick;
    if (m_iEndTick >= 0 && n >= m_iEndTick) {
        Finish(true);
        return uTick;  // END: the rest was left unread
    }
    int b = 0;
    int64_t s = 0;
    if (!Locate(n, b, s) || static_cast<size_t>(b) >= vBlocks.size()) {
        // END: nothing left to replay.
        Finish(true);
        return uTick;
    }
    const int64_t iBlockStart = Start(b);
    const int64_t iNextBlock = Start(b + 1);
    uTick.iNext = n + 1;
    RecordBlock* pBlock = vBlocks[b].get();
    if (pBlock->m_iStatus.load() != RecordBlock::BLOCK_LOADED) {
        // Taken in loaded, so loaded once already: the reader fills its slots the same way again.
        if (!LoadBlock(b)) {
            uTick.eStatus = TickStatus::SKIPPED;
            if (m_rStop.load())
                return uTick;
            LOG_WRITE(LOOP, 2, "Failed to load block: %d", b);
            ++m_rAccount.iBlocksFailed;
            NoteBreak({.eWhy = pBlock->m_eBreak == RecordingBreak::READ_ERROR ? RecordingBreak::READ_ERROR
                                                                             : RecordingBreak::BLOCK_DAMAGED,
                       .iTick = n,
                       .iBlock = b,
                       .lOffset = pBlock->m_lSectionsOffset,
                       .lBytesLeftOut = -1,
                       .iTicksLeftOut = iNextBlock - n});
            uTick.iNext = iNextBlock;
            return uTick;
        }
        LoadNextBlock(b);
    } else if (s == 0) {
        // A block loaded ahead has its successor loaded ahead too, so the replay waits for no
        // block after the first and the screen video runs ahead over every block end.
        LoadNextBlock(b);
    }
    // The block holds tick n, so at least one.
    const int64_t iLastSlot = iNextBlock - iBlockStart - 1;
    const int iPrevious = PreviousPlayedBlock(b);
    if (s == iLastSlot && iPrevious >= 0 && vBlocks[iPrevious]->m_iStatus.load() == RecordBlock::BLOCK_LOADED) {
        vBlocks[iPrevious]->m_iStatus = RecordBlock::BLOCK_RELEASING;
        PlayController::QueueCommand(PlayReaderCommand::RELEASE_BLOCK, iPrevious);
    }
    if (b != m_iBegunBlock) {
        m_iBegunBlock = b;
        uTick.pBeginning = pBlock;
        // Its lists and snapshot were left out: the meeting state before it stays over its ticks.
        if (pBlock->m_eLengthDamage == RecordBlock::LengthDamage::SECTION_LENGTHS &&
            m_rAccount.iBlockStatesLeftOut++ == 0)
            m_rAccount.iFirstStateLeftOutTick = n;
    }
    uTick.eStatus = TickStatus::PLAY;
    ResolveGaps(n);
    if (static_cast<size_t>(s) < pBlock->m_oPlayTimePacketList.size()) {
        uTick.bHasSlot = true;
        uTick.pSlot = pBlock->m_oPlayTimePacketList[static_cast<size_t>(s)];
    } else if (s < iLastSlot) {
        // No slot here, none up to the block's end: only its last slot still has work (the
        // release of the block before).
        uTick.iNext = iBlockStart + iLastSlot;
    } else {
        uTick.iNext = iNextBlock;
    }
    return uTick;
}

PlayTimePacket* BlockScheduler::LoadedSlot(int64_t iBlock, int64_t s) const {
    const auto& vBlocks = PlayController::m_oRecordBlockVector;
    // A block not taken in may hold its slots already, but where its ticks lie is not known yet.
    if (iBlock < 0 || iBlock >= m_iTakenIn || iBlock >= static_cast<int64_t>(vBlocks.size()) || s < 0)
        return nullptr;
    const RecordBlock* pBlock = vBlocks[static_cast<size_t>(iBlock)].get();
    if (pBlock->m_iStatus.load() != RecordBlock::BLOCK_LOADED ||
        static_cast<size_t>(s) >= pBlock->m_oPlayTimePacketList.size())
        return nullptr;
    return pBlock->m_oPlayTimePacketList[static_cast<size_t>(s)];
}

PlayTimePacket* BlockScheduler::PeekSlot(int64_t n, int64_t iNext) {
    TakeInLoadedBlocks();
    int b = 0, iNextBlock = 0;
    int64_t s = 0, iNextSlot = 0;
    if (iNext <= n || !Locate(n, b, s) || !Locate(iNext, iNextBlock, iNextSlot) || iNextBlock != b)
        return nullptr;
    return LoadedSlot(b, iNextSlot);
}

PlayTimePacket* BlockScheduler::PeekSlotAcrossBlocks(int64_t n, int64_t iNext) {
    TakeInLoadedBlocks();
    int b = 0, iNextBlock = 0;
    int64_t s = 0, iNextSlot = 0;
    if (iNext <= n || !Locate(n, b, s) || !Locate(iNext, iNextBlock, iNextSlot))
        return nullptr;
    if (iNextBlock != b && iNextBlock != NextPlayedBlock(b))
        return nullptr;
    return LoadedSlot(iNextBlock, iNextSlot);
}

bool BlockScheduler::ApplyBlockState(RecordBlock* pBlock) {
    if (pBlock->m_eLengthDamage == RecordBlock::LengthDamage::SECTION_LENGTHS) {
        LOG_WRITE(RUN, 2, "a block's lists and snapshot were left out (their lengths are damaged): the meeting state "
                          "before it stays");
        return false;
    }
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
        // A load may take long (a block's timer packets past the cap are counted to its end):
        // the dialog still hears from the conversion meanwhile.
        if (m_fPulse)
            m_fPulse();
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
    // Before Setup (tests that drive the reader by hand) every block counts.
    const int iNext = m_vStatedStart.empty() ? iBlock + 1 : NextPlayedBlock(iBlock);
    if (iNext < 0 || static_cast<size_t>(iNext) >= vBlocks.size())
        return;
    RecordBlock* pBlock = vBlocks[static_cast<size_t>(iNext)].get();
    int32_t iExpected = RecordBlock::BLOCK_NOT_LOADED;
    if (pBlock->m_iStatus.compare_exchange_strong(iExpected, RecordBlock::BLOCK_LOADING)) {
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, static_cast<int32_t>(iNext));
        return;
    }
    LOG_WRITE("ConverterCore::LoadNextBlock", 0, "No need to load the block: m_oRecordBlockVector[%d]->m_iStatus = %d",
              iNext, static_cast<int>(iExpected));
}
