/*
 * Drops what a load put into a block; the offsets and lengths stay for the next load.
 */
#include "Recording/Player/RecordBlock.h"

#include "Recording/Player/PlayTimePacket.h"

RecordBlock::~RecordBlock() {
    FreeTimePackets();
}

void RecordBlock::FreeTimePackets() {
    for (PlayTimePacket* oSlot : m_oPlayTimePacketList)
        delete oSlot;
    m_oPlayTimePacketList.clear();
}

void RecordBlock::FreeLoadedState() {
    FreeTimePackets();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<CameraParticipant>().swap(m_oCameraParticipantList);
    std::vector<Participant>().swap(m_oParticipantList);
    m_eBreak = RecordingBreak::NONE;
    m_lBreakOffset = -1;
    m_iTimerPacketsLeftUnread = 0;
}
