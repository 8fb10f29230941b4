#pragma once

#include <cstdint>

// One camera frame passed between the video engine, the webcam codecs, the video engine
// wrapper and the GUI layer.
//
// Coming from the engine or a webcam decoder, m_sImage points to an I420VideoFrame (the
// holder of the record owns it until an operation reports that it took the frame). Handed to
// the GUI layer (GUI::Execute 63) m_sImage points to m_hWidth x m_hHeight 32-bit pixels
// (B, G, R, A, top row first, rows of width x 4 bytes) allocated with new uint8_t[]; the
// record itself is allocated with new, and both belong to the GUI layer from then on.
struct RawVideoFrame {
    uint16_t m_hUserId = 0;
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    void* m_sImage = nullptr;
};
