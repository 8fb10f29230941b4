#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Recording/Player/RecordingBreak.h"
#include "support/CameraParticipant.h"
#include "support/Participant.h"

class PlayTimePacket;

// One block of a recording: the meeting state at its start, where its packet data lies in
// the file, and (while loaded) its time slots. The core's thread and the reader's thread
// hand the slots over through m_iStatus alone.
class RecordBlock {
public:
    enum BlockStatus {
        BLOCK_NOT_LOADED = 0,
        BLOCK_LOADING = 1,
        BLOCK_LOADED = 2,
        BLOCK_RELEASING = 3,
    };
    // A length of the block's header that the index found damaged: it did not add up with where
    // the next block begins, and the block was placed by the other lengths.
    enum class LengthDamage {
        NONE,
        // The data length: the data taken to end where the next block begins.
        DATA_LENGTH,
        // A length of the lists or of the snapshot: the data taken as the data length's bytes
        // just before the next block. Which of the three is damaged cannot be told, so the
        // block's lists and snapshot are left out (none are kept) and the meeting state before
        // the block stays over its ticks.
        SECTION_LENGTHS,
    };

    RecordBlock() = default;
    ~RecordBlock();
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    // Destroys every time slot with all its packets.
    void FreeTimePackets();
    // What a load brought in: the time slots and the decoded lists (their memory too).
    void FreeLoadedState();

    int32_t m_iDisplayFormat = 0;
    // Decoded from the camera-participant (A bytes) and participant (B bytes) sections when
    // the block is loaded, and let go with its slots: a long recording holds the lists of
    // the few blocks around the replay, not of all of them.
    std::vector<CameraParticipant> m_oCameraParticipantList;
    std::vector<Participant> m_oParticipantList;
    // Where the camera-participant section begins; the participant section follows it.
    int64_t m_lSectionsOffset = 0;
    int32_t m_iNumberOfTimerPacket = 0;
    int64_t m_lDataOffset = 0;
    uint32_t m_lDataLength = 0;
    uint32_t m_lCameraParticipantLength = 0;
    uint32_t m_lParticipantLength = 0;
    int64_t m_iDuration = 0;
    std::vector<PlayTimePacket*> m_oPlayTimePacketList;
    // Set by each load with its slots: why the block's data ended before its length (NONE when
    // it was read to its length or to an end packet), and, for data left unread, how many
    // timer packets lay in what was left. Published with the slots through m_iStatus.
    // m_lBreakOffset: the first byte of the file the load could not take in (-1: none). A load
    // that fails (the file cannot be opened or read) leaves READ_ERROR here before the status
    // goes back to not loaded.
    RecordingBreak m_eBreak = RecordingBreak::NONE;
    int64_t m_lBreakOffset = -1;
    int64_t m_iTimerPacketsLeftUnread = 0;
    // Bytes before this block that hold no block the index could read (a damaged block, junk),
    // found when the index was read: why, where they begin (the first byte that cannot be
    // read), how many, and the timer packets in them when they are damaged blocks whose packets
    // add up (-1: not known; a damaged header's own count is never taken). The replay has a gap
    // there.
    RecordingBreak m_eDamageBefore = RecordingBreak::NONE;
    int64_t m_lDamageOffset = -1;
    int64_t m_lDamageBytes = 0;
    int64_t m_iDamageTicks = -1;
    LengthDamage m_eLengthDamage = LengthDamage::NONE;
    std::atomic<int32_t> m_iStatus {BLOCK_NOT_LOADED};
    // The meeting-state snapshot (C bytes), decoded when the block is first replayed.
    std::vector<uint8_t> m_sSessionState;
};
