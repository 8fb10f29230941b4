#pragma once

#include <cstdint>

// One item of the recording feed: a screen delta (type 2, data a ScreenUpdateDelta) or a
// webcam video packet (type 3, data a new[] copy of the packet). The item owns its data.
struct RecordingItem {
    static constexpr uint32_t SCREEN_DELTA = 2;
    static constexpr uint32_t WEBCAM_VIDEO = 3;

    uint32_t m_uTimeStamp = 0;
    uint32_t m_uPacketType = 0;
    uint32_t m_uLength = 0;
    void* m_pData = nullptr;

    RecordingItem() = default;
    RecordingItem(const RecordingItem&) = delete;
    RecordingItem& operator=(const RecordingItem&) = delete;
    ~RecordingItem();
};
