#pragma once

#include <vector>

class MeetingPacket;
class RecordingItem;
class ScreenUpdateDelta;

// The packets of one timer period of a loaded block, in file order per kind. Owns them all;
// the webcam and chat records own their data bytes too (they carry only length and data).
class PlayTimePacket {
public:
    PlayTimePacket() = default;
    ~PlayTimePacket();
    PlayTimePacket(const PlayTimePacket&) = delete;
    PlayTimePacket& operator=(const PlayTimePacket&) = delete;

    // Frees a webcam or chat record made by the reader, with its data.
    static void FreeDataPacket(MeetingPacket* oPacket);

    std::vector<RecordingItem*> m_oVoicePacketList;
    std::vector<ScreenUpdateDelta*> m_oScreenUpdateDeltaList;
    std::vector<MeetingPacket*> m_oVideoPacketList;
    std::vector<MeetingPacket*> m_oChatPacketList;
};
