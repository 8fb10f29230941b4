/*
 * Frees a time slot's packets: voice packets and screen deltas by plain delete, webcam and chat
 * records through FreeDataPacket, which frees their data array as well.
 */
#include "Recording/Player/PlayTimePacket.h"

#include "Recording/Player/RecordingItem.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "gui/MeetingPacket.h"

PlayTimePacket::~PlayTimePacket() {
    for (RecordingItem* oItem : m_oVoicePacketList)
        delete oItem;
    for (ScreenUpdateDelta* oDelta : m_oScreenUpdateDeltaList)
        delete oDelta;
    for (MeetingPacket* oPacket : m_oVideoPacketList)
        FreeDataPacket(oPacket);
    for (MeetingPacket* oPacket : m_oChatPacketList)
        FreeDataPacket(oPacket);
}

void PlayTimePacket::FreeDataPacket(MeetingPacket* oPacket) {
    if (!oPacket)
        return;
    // delete[] accepts null, so a record without data passes too.
    delete[] oPacket->m_sData;
    oPacket->m_sData = nullptr;
    delete oPacket;
}
