#pragma once

#include <cstdint>

// A camera frame passed between the video engine, the webcam decoder, the video engine
// wrapper and the GUI layer. Coming from the engine or a decoder, m_sImage points to an I420
// VideoFrame; handed to the GUI layer it points to m_hWidth x m_hHeight 32-bit pixels (rows
// top-down, rows of m_hWidth * 4 bytes) allocated with new[]. The record does not free
// m_sImage: its holder does, knowing which of the two it carries.
struct RawVideoFrame {
    int16_t m_hUserId = 0;
    int16_t m_hWidth = 0;
    int16_t m_hHeight = 0;
    void* m_sImage = nullptr;
};
