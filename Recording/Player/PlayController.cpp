/*
 * Holds the process-wide values of a recording and passes commands to the reader's thread;
 * PlayReader::ReadBlockHeader sets the values back to these defaults before each index.
 */
#include "Recording/Player/PlayController.h"

#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/RecordBlock.h"

std::vector<std::unique_ptr<RecordBlock>> PlayController::m_oRecordBlockVector;
int64_t PlayController::m_iNumberOfTimerPacket = 0;
int64_t PlayController::m_iTotalDuration = 0;
// A block's duration is its T times this: 100 ticks * 40 = 4000 ms, unless the header's
// TimerInterval tag replaces the 40.
int PlayController::m_iTimerInterval = PlayController::DEFAULT_TIMER_INTERVAL;
int PlayController::m_iBlockDurationInTimer = PlayController::DEFAULT_BLOCK_DURATION_IN_TIMER;
RecordingBreak PlayController::m_eIndexBreak = RecordingBreak::NONE;
int64_t PlayController::m_lIndexBreakOffset = -1;
int64_t PlayController::m_lIndexBreakBytes = 0;
InboundQueue<PlayReaderCommand> PlayController::m_oPlayReaderQueue;
std::string PlayController::m_sMeetingHost;
std::string PlayController::m_sMeetingSubject;
std::string PlayController::m_sMeetingStartTime;
std::string PlayController::m_sClientVersion;
std::string PlayController::m_sMeetingId;

std::string g_sRecordingPath;

// Checks neither argument: PlayReader::HandleCommand logs and drops an unknown command or an index
// outside the block list.
void PlayController::QueueCommand(int32_t iCommand, int32_t iBlockIndex) {
    auto oCommand = std::make_unique<PlayReaderCommand>();
    oCommand->m_iCommand = iCommand;
    oCommand->m_iBlockIndex = iBlockIndex;
    m_oPlayReaderQueue.Push(std::move(oCommand));
}
