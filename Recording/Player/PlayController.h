#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/RecordingBreak.h"
#include "support/InboundQueue.h"

class RecordBlock;

// The process-wide values of the one recording being converted. Written only by
// PlayReader::ReadBlockHeader before the reader's thread starts; afterwards the block list is
// shared with the reader's thread through each block's m_iStatus.
class PlayController {
public:
    static constexpr int DEFAULT_TIMER_INTERVAL = 40;
    static constexpr int DEFAULT_BLOCK_DURATION_IN_TIMER = 100;

    static std::vector<std::unique_ptr<RecordBlock>> m_oRecordBlockVector;
    // Ticks of the conversion: the sum of T over the kept blocks.
    static int64_t m_iNumberOfTimerPacket;
    // Sum of the block durations in milliseconds (logged only).
    static int64_t m_iTotalDuration;
    static int m_iTimerInterval;
    static int m_iBlockDurationInTimer;
    // Why the bytes after the last block kept hold no block (NONE: the last block ends the
    // file, or a stop ended the index): the replay breaks off after that block. Where those
    // bytes begin (the first byte that cannot be read) and how many there are.
    static RecordingBreak m_eIndexBreak;
    static int64_t m_lIndexBreakOffset;
    static int64_t m_lIndexBreakBytes;
    // The reader's command queue.
    static InboundQueue<PlayReaderCommand> m_oPlayReaderQueue;

    // Header texts, kept for the log and nothing else.
    static std::string m_sMeetingHost;
    static std::string m_sMeetingSubject;
    static std::string m_sMeetingStartTime;
    static std::string m_sClientVersion;
    static std::string m_sMeetingId;

    // Queues a command for the reader (the core sets the block's status first).
    static void QueueCommand(int32_t iCommand, int32_t iBlockIndex);
};

// The recording the reader opens (UTF-8).
extern std::string g_sRecordingPath;
