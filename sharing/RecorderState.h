#pragma once

#include <cstdint>

// Whether an in-meeting recorder runs: the presenter reads the flag when it starts to operate,
// the viewer the status and the flag before it feeds a recording. Nothing in this client sets
// it yet, so it keeps its start-up zeros; it is read whole (through LockedRecord).
struct RecorderState {
    int32_t m_iRecordingStatus = 0;
    uint8_t m_bRecording = 0;
    int32_t m_iCounter = 0;
    uint32_t m_uReserved1 = 0;
    uint32_t m_uReserved2 = 0;
};
