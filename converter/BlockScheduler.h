#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"

class PlayReader;
class PlayTimePacket;
class RecordBlock;

// Walks the recording tick by tick over the reader's blocks: has each block loaded when the
// replay reaches it (and the next one ahead), releases the block before, and says when a
// block begins so its meeting state can be applied.
//
// A block's ticks are the timer packets it says it holds (its own count), one after the
// other, whatever block duration the recording's header gives: a header that disagrees with
// its blocks is logged once and loses no tick. The recorder writes every block but the last
// with the header's duration, so for its files both readings are the same.
//
// Set-up: Setup (reads the recording's block list and starts the reader's thread). Work: Next
// per tick. Close: Close, which stops the reader's thread (loads under way end there); safe
// on every exit path.
class BlockScheduler {
public:
    enum class TickStatus {
        PLAY,     // the tick is replayed
        SKIPPED,  // its block could not be loaded: nothing to do for this tick
        END,      // the header promised more ticks than the blocks hold
    };
    struct Tick {
        TickStatus eStatus = TickStatus::END;
        // The block whose first tick this is (its meeting state applies from here), or null.
        RecordBlock* pBeginning = nullptr;
        // The tick has a time slot in its block; pSlot may still be null (an empty tick).
        bool bHasSlot = false;
        PlayTimePacket* pSlot = nullptr;
        // The next tick that may hold anything. The ticks in between carry no data (a block
        // claims more ticks than it holds, or could not be loaded): they cost nothing.
        int64_t iNext = 0;
    };

    // rStop: set when the conversion is asked to end; a wait for a block gives up on it.
    BlockScheduler(PlayReader& rReader, ConversionAccount& rAccount, const std::atomic<bool>& rStop);
    ~BlockScheduler();
    BlockScheduler(const BlockScheduler&) = delete;
    BlockScheduler& operator=(const BlockScheduler&) = delete;

    ConversionFailure Setup(const std::string& sRecordingPath);
    // Ticks of the recording (0 before Setup).
    int64_t GetTickCount() const;
    // Called now and then while the block index is read (the replay's thread), so that a
    // long index still shows progress. Set before Setup.
    void SetPulse(std::function<void()> fPulse) { m_fPulse = std::move(fPulse); }
    Tick Next(int64_t n);
    // The slot of tick iNext when it lies in the same loaded block as tick n, the tick Next
    // just gave (that block stays loaded until iNext is replayed); null otherwise. Changes
    // nothing.
    PlayTimePacket* PeekSlot(int64_t n, int64_t iNext) const;
    // As PeekSlot, and also tick iNext of the block after n's when that block is loaded already:
    // it stays loaded until its own last tick is replayed. The screen video runs ahead over a
    // block end with it (its decoder is left as it is at a block's beginning).
    PlayTimePacket* PeekSlotAcrossBlocks(int64_t n, int64_t iNext) const;
    // Applies the block's meeting state (participants, session state, display format); true
    // when the display format changed.
    bool ApplyBlockState(RecordBlock* pBlock);
    bool LoadBlock(int iBlock);
    void LoadNextBlock(int iBlock);
    void Close();

private:
    // Slot s of block iBlock when that block is loaded and has it; null otherwise.
    static PlayTimePacket* LoadedSlot(int64_t iBlock, int64_t s);
    // The block that holds tick n and n's slot in it; false past the last tick.
    bool Locate(int64_t n, int& iBlock, int64_t& s) const;
    // The first block after iBlock that holds a tick (a block of no ticks is never replayed,
    // so never loaded); -1 when there is none.
    int NextPlayedBlock(int iBlock) const;
    int PreviousPlayedBlock(int iBlock) const;
    // Logs once when the blocks do not hold the ticks the header's block duration says.
    static void LogDurationDisagreement();

    PlayReader& m_rReader;
    ConversionAccount& m_rAccount;
    const std::atomic<bool>& m_rStop;
    std::function<void()> m_fPulse;
    // The first tick of every block, and the tick count last: block b holds ticks
    // m_vBlockStart[b] .. m_vBlockStart[b + 1] - 1.
    std::vector<int64_t> m_vBlockStart;
    // The block whose meeting state was applied last (-1: none yet).
    int m_iBegunBlock = -1;
};
