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
// A block's ticks are the timer packets it holds, one after the other, whatever block
// duration the recording's header gives: a header that disagrees with its blocks is logged
// once and loses no tick. A block's header states how many timer packets it holds, but only
// loading the block tells: until a block is loaded the schedule counts what its header says,
// and from then on what the block was found to hold (a disagreement is logged once per block
// with both numbers). Blocks are taken into the schedule in order, so the ticks of every block
// before the first one not yet loaded never move, and the tick count is true once the replay
// has passed the last block. The recorder writes every block but the last with the header's
// duration, and every block's count right, so for its files all readings are the same.
//
// What cannot be read is told to the account where it lies: bytes the index found no block in,
// a block whose data does not add up or could not be read, the end of the file, a block's data
// left unread (more timer packets than the reader takes in). Content left out with content
// replayed after it is a gap (the first one, and how many); what nothing replayed follows is
// where the recording breaks off. A damaged block's ticks are passed over; a block with data
// left unread ends the replay after the slots it gave. Blocks whose header the index found
// damaged are counted, and those whose lists and snapshot were left out with the tick of the
// first one replayed.
//
// Set-up: Setup (reads the recording's block list and starts the reader's thread). Work: Next
// per tick. Close: Close, which stops the reader's thread (loads under way end there); safe
// on every exit path.
class BlockScheduler {
public:
    enum class TickStatus {
        PLAY,     // the tick is replayed
        SKIPPED,  // its block could not be loaded: nothing to do for this tick
        END,      // every block has been replayed
    };
    struct Tick {
        TickStatus eStatus = TickStatus::END;
        // The block whose first tick this is (its meeting state applies from here), or null.
        RecordBlock* pBeginning = nullptr;
        // The tick has a time slot in its block; pSlot may still be null (an empty tick).
        bool bHasSlot = false;
        PlayTimePacket* pSlot = nullptr;
        // The next tick that may hold anything. The ticks in between carry no data (a block
        // that could not be loaded): they cost nothing.
        int64_t iNext = 0;
    };

    // rStop: set when the conversion is asked to end; a wait for a block gives up on it.
    BlockScheduler(PlayReader& rReader, ConversionAccount& rAccount, const std::atomic<bool>& rStop);
    ~BlockScheduler();
    BlockScheduler(const BlockScheduler&) = delete;
    BlockScheduler& operator=(const BlockScheduler&) = delete;

    ConversionFailure Setup(const std::string& sRecordingPath);
    // Ticks of the recording as far as they are known (0 before Setup): the blocks loaded so far
    // count the timer packets they hold, the others what their headers say. It may change
    // while the replay runs and is true once Next has returned END.
    int64_t GetTickCount() const;
    // Called now and then while the block index is read (the replay's thread), so that a
    // long index still shows progress. Set before Setup.
    void SetPulse(std::function<void()> fPulse) { m_fPulse = std::move(fPulse); }
    // Called in the pulse's place while the block index is read, with how far the look through
    // damaged bytes got (PlayReader::IndexPulse). Set before Setup.
    void SetIndexPulse(std::function<void(int64_t, int64_t)> fPulse) { m_fIndexPulse = std::move(fPulse); }
    // Tick n, called with n rising (0, then each Tick's iNext). Loads and waits for the blocks
    // up to the one that holds tick n.
    Tick Next(int64_t n);
    // The slot of tick iNext when it lies in the same loaded block as tick n, the tick Next
    // just gave (that block stays loaded until iNext is replayed); null otherwise. Waits for
    // nothing; a block loaded ahead in the meantime is taken into the schedule.
    PlayTimePacket* PeekSlot(int64_t n, int64_t iNext);
    // As PeekSlot, and also tick iNext of the block after n's when that block is loaded already:
    // it stays loaded until its own last tick is replayed. The screen video runs ahead over a
    // block end with it (its decoder is left as it is at a block's beginning).
    PlayTimePacket* PeekSlotAcrossBlocks(int64_t n, int64_t iNext);
    // Applies the block's meeting state (participants, session state, display format); true
    // when the display format changed. A block whose lists and snapshot were left out (their
    // lengths damaged) changes nothing: the state before it stays.
    bool ApplyBlockState(RecordBlock* pBlock);
    bool LoadBlock(int iBlock);
    void LoadNextBlock(int iBlock);
    void Close();

private:
    int BlockCount() const { return static_cast<int>(m_vStatedStart.size()) - 1; }
    // The first tick of block b (b == BlockCount(): the tick count).
    int64_t Start(int b) const;
    // Slot s of block iBlock when that block is taken into the schedule, loaded and has it;
    // null otherwise.
    PlayTimePacket* LoadedSlot(int64_t iBlock, int64_t s) const;
    // The block that holds tick n and n's slot in it; false past the last tick.
    bool Locate(int64_t n, int& iBlock, int64_t& s) const;
    // Whether block b may hold a tick: what it was found to hold once taken in, else whether it
    // has packet data at all. A block without is never loaded.
    bool MayHoldTicks(int b) const;
    // The first block after iBlock that may hold a tick (a block of no ticks is never replayed);
    // -1 when there is none.
    int NextPlayedBlock(int iBlock) const;
    int PreviousPlayedBlock(int iBlock) const;
    // Loads (waiting) and takes in the blocks until tick n lies in one taken in, or the blocks
    // end. False when tick n is given up (its block cannot be loaded, or Stop): rTick says so.
    bool ReachTick(int64_t n, Tick& rTick);
    // Takes in, in order, the blocks that are loaded already or hold no packet data. Waits for
    // nothing.
    void TakeInLoadedBlocks();
    // Block b, the first not taken in, counts iTicks from here on. bHeld: iTicks is what it
    // holds (a disagreement with its header is logged); else the block could not be loaded and
    // its header's count is passed over.
    void TakeIn(int b, int64_t iTicks, bool bHeld);
    // Logs once when a block does not hold the ticks the header's block duration says.
    void LogDurationDisagreement(int b, int64_t iTicks);
    // Content left out (uDamage.iTick in or before block uDamage.iBlock). It waits until the
    // replay shows whether anything follows it (a gap) or not (the break).
    void NoteBreak(const ContentLeftOut& uDamage);
    // Tick n is replayed: the damage before it is a gap.
    void ResolveGaps(int64_t n);
    // The replay has ended (bEnded: at the recording's end, else at a Stop or a failure): the
    // damage nothing followed is where the recording breaks off (at its end, after the bytes the
    // index found no block in).
    void Finish(bool bEnded);

    PlayReader& m_rReader;
    ConversionAccount& m_rAccount;
    const std::atomic<bool>& m_rStop;
    std::function<void()> m_fPulse;
    std::function<void(int64_t, int64_t)> m_fIndexPulse;
    // The first tick of every block as the blocks' headers state their counts, and that sum last.
    std::vector<int64_t> m_vStatedStart;
    // The first tick of every block as far as the blocks have been taken in: entries
    // 0 .. m_iTakenIn are known (a later block starts where the headers say, shifted by what the
    // blocks taken in held beyond or short of their headers).
    std::vector<int64_t> m_vBlockStart;
    // The blocks before this one hold the ticks the schedule gives them; they are taken in in
    // order, so no tick of theirs moves again.
    int m_iTakenIn = 0;
    bool m_bDurationDisagreementLogged = false;
    // The block whose meeting state was applied last (-1: none yet).
    int m_iBegunBlock = -1;
    // The replay ends at this tick (-1: at the last block's end): a block's data was left
    // unread, and the ticks after it would not be where they belong.
    int64_t m_iEndTick = -1;
    // Damage noted and not yet known to be a gap, by tick (damage at one tick is one piece).
    std::vector<ContentLeftOut> m_vPending;
    bool m_bFinished = false;
};
