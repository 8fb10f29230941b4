#pragma once

#include <cstdint>

// One unit of encoded output on the audio sample clock: one complete AAC frame and the H.264
// packets that waited for it, all stamped with that AAC frame's position in samples at
// 48,000 Hz. The record owns its three buffers (allocated with new[]) and frees them.
class StreamingPacket {
public:
    StreamingPacket() = default;
    ~StreamingPacket();
    StreamingPacket(const StreamingPacket&) = delete;
    StreamingPacket& operator=(const StreamingPacket&) = delete;

    uint8_t* m_sHighVideoBuffer = nullptr;
    int m_iHighVideoBufferLength = 0;
    bool m_bHighVideoKeyFrame = false;
    uint8_t* m_sLowVideoBuffer = nullptr;
    int m_iLowVideoBufferLength = 0;
    bool m_bLowVideoKeyFrame = false;
    // Raw AAC (no ADTS header).
    uint8_t* m_sAudioBuffer = nullptr;
    int m_iAudioBufferLength = 0;
    int64_t m_lTimestamp = 0;
    bool m_bKeyFrameRequested = false;
};
