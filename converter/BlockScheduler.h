#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"

class PlayReader;
class PlayTimePacket;
class RecordBlock;

// Walks the recording tick by tick over the reader's blocks: has each block loaded when the
// replay reaches it (and the next one ahead), releases the block before, and says when a
// block begins so its meeting state can be applied.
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

    PlayReader& m_rReader;
    ConversionAccount& m_rAccount;
    const std::atomic<bool>& m_rStop;
    bool m_bSetupPending = true;
};
