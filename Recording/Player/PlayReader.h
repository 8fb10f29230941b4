#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Recording/Player/RecordingFormat.h"
#include "support/MyThread.h"

class RecordBlock;
class ScreenUpdateDelta;

// Reads a recording: ReadBlockHeader scans the header and the block index into the
// process-wide values of PlayController on the core's thread; the reader's own thread then
// loads blocks into time slots and releases them as the core's commands arrive. The format's
// names are its own (PlayReader::TIMER_PACKET).
class PlayReader : public MyThread, public RecordingFormat {
public:
    // The most timer packets a block's header can state (T is 16 bits); a block's data is not
    // read past that many: the timer packets after them are counted (m_iTimerPacketsLeftUnread)
    // and the block's break says data was left unread.
    static constexpr int MAX_TIMER_PACKETS_PER_BLOCK = 0xFFFF;

    PlayReader();
    // Stops and joins the thread when it still runs.
    ~PlayReader() override;

    // Called now and then while the block index is read: the bytes the look for blocks passed
    // over so far (bytes that hold no block, and a damaged block's own), and the file's size.
    using IndexPulse = std::function<void(int64_t lLookedThrough, int64_t lFileSize)>;

    // Reads the header and the block index of g_sRecordingPath. True when at least one block
    // is usable. Every block that reads whole is kept: bytes where no block reads (a damaged
    // identifier, header or length, junk) are passed over to the next block that reads true
    // and noted on it (RecordBlock::m_eDamageBefore) or, after the last block, in
    // PlayController::m_eIndexBreak; a block whose length does not add up with where the next
    // one begins is placed by its other lengths (RecordBlock::m_eLengthDamage). The look is one
    // pass over the bytes (BlockScan), each span of damage noted by a DamageSpan.
    //
    // Stops any reader thread still serving an earlier recording first, so no load is filling
    // a block of the list it empties. A block's lists are not decoded here but when it is
    // loaded. pStop (optional): once set, the index ends with the blocks read so far, as if
    // the file ended there. fPulse (optional): called between blocks and while a look runs.
    bool ReadBlockHeader(const std::atomic<bool>* pStop = nullptr, const IndexPulse& fPulse = {});
    // Starts the thread and returns once it runs.
    bool Start();
    // Asks the thread to end, wakes it and joins it. A load in progress ends early.
    void Stop();
    bool IsStopped() const { return m_bStopped.load(); }

    // Decodes one block's camera and participant lists and reads its packet data into time
    // slots, one per timer packet the data holds, whatever count the block's header states
    // (the reader's thread; tests call it directly). Data that ends before the block's length
    // says why and where in the block's m_eBreak and m_lBreakOffset. False when the recording
    // cannot be read where the block lies (m_eBreak READ_ERROR, the block goes back to 0) or a
    // stop ended the load.
    bool LoadBlock(RecordBlock* oRecordBlock);
    // Destroys the block's slots and lists and marks it not loaded.
    static void ReleaseBlock(RecordBlock* oRecordBlock);

    // Builds a delta from a body of lBodyLength bytes, taking the body over (also on
    // failure). Items point into the body. Null when the body cannot hold the delta header.
    static ScreenUpdateDelta* ParseScreenUpdateDelta(uint8_t* sBody, uint32_t lBodyLength);

    // Stops the reader thread that serves the command queue, if any (end of the process, or
    // before the block list is replaced).
    static void StopRunningReader();

protected:
    void Run() override { PlayReaderMain2(); }
    void PlayReaderMain2();

private:
    void HandleCommand(int32_t iCommand, int32_t iBlockIndex);
    static void DiscardQueuedCommands();

    std::atomic<bool> m_bStopRequest {false};
    std::atomic<bool> m_bStopped {false};

    // The reader whose thread currently serves the process-wide queue: s_uRunningLock guards
    // s_oRunningReader.
    static std::mutex s_uRunningLock;
    static PlayReader* s_oRunningReader;
};
