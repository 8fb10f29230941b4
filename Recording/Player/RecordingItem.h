#pragma once

#include <cstdint>

// One recorded media packet of a time slot (the reader stores voice here: time stamp 0,
// type 1, the Speex packet). Owns its bytes.
class RecordingItem {
public:
    RecordingItem() = default;
    ~RecordingItem() { delete[] m_sData; }
    RecordingItem(const RecordingItem&) = delete;
    RecordingItem& operator=(const RecordingItem&) = delete;

    uint32_t m_iTimeStamp = 0;
    int32_t m_iPacketType = 0;
    int32_t m_iLength = 0;
    uint8_t* m_sData = nullptr;
};
