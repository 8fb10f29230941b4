#pragma once

#include <cstddef>
#include <cstdint>

#include <webrtc/common_types.h>

namespace webrtc {

// A hook into the voice engine's audio: called with every 10-ms block of the stream it is
// registered for (one channel's playout, the mixed playout, the mixed recording), which it
// may read and change in place. Runs on the engine's audio thread.
class VoEMediaProcess {
public:
    virtual ~VoEMediaProcess() = default;
    virtual void Process(int channel, ProcessingTypes type, int16_t audio10ms[], size_t length, int samplingFreq,
                         bool isStereo) = 0;
};

}  // namespace webrtc
