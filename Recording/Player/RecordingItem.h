#pragma once

#include <cstdint>

#include "Recording/Player/ScreenUpdateDelta.h"

// One recorded media item: a time stamp in milliseconds, a packet type, a length and the data,
// which the item owns. The reader keeps voice this way (time stamp 0, type 1, the Speex
// packet in m_sData); the recording feed queues screen deltas (type 2, the delta in
// m_oScreenUpdateDelta, the length its total size) and webcam packets (type 3, a copy of the
// 'V' packet in m_sData).
class RecordingItem {
public:
    static constexpr int32_t VOICE = 1;
    static constexpr int32_t SCREEN_DELTA = 2;
    static constexpr int32_t WEBCAM_VIDEO = 3;

    RecordingItem() = default;
    ~RecordingItem() {
        delete[] m_sData;
        delete m_oScreenUpdateDelta;
    }
    RecordingItem(const RecordingItem&) = delete;
    RecordingItem& operator=(const RecordingItem&) = delete;

    uint32_t m_iTimeStamp = 0;
    int32_t m_iPacketType = 0;
    int32_t m_iLength = 0;
    uint8_t* m_sData = nullptr;
    ScreenUpdateDelta* m_oScreenUpdateDelta = nullptr;
};
