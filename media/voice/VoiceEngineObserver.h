#pragma once

namespace webrtc {

// Told about the voice engine's runtime errors and warnings (channel -1: the engine as a
// whole, for example its audio device).
class VoiceEngineObserver {
public:
    virtual ~VoiceEngineObserver() = default;
    virtual void CallbackOnError(int channel, int errCode) = 0;
};

}  // namespace webrtc
