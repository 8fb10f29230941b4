#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

// The two calls between an audio device and the voice engine: the device hands over what it
// recorded and asks for what to play, 10 ms at a time. Every instance running on the idle
// device is driven through these calls alone (its timer, or the speaker loopback capture).
class AudioTransport {
public:
    virtual ~AudioTransport() = default;
    virtual int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                            uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                            int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                            uint32_t& newMicLevel) = 0;
    virtual int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, uint8_t nChannels,
                                     uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                     int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;
};

}  // namespace webrtc
