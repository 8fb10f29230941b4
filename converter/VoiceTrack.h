#pragma once

#include <cstdint>
#include <memory>

#include "converter/ConversionAccount.h"
#include "converter/SpeexDecoder.h"

class PlayTimePacket;
struct SpeexResamplerState_;

// The recorded voice as the output's sound: each tick's Speex packet (or, without one, the
// decoder's concealment) decoded at 16,000 Hz and resampled to exactly one tick of 48,000 Hz.
//
// Set-up: Setup (decoder and resampler). Work: DecodeTick. Close: the destructor; the
// decoder's history carries from tick to tick, so one track serves one conversion.
class VoiceTrack {
public:
    static constexpr int OUTPUT_SAMPLE_RATE = 48000;
    // Every tick is 100 ms of output: 4,800 samples at 48,000 Hz.
    static constexpr int SAMPLES_PER_TICK = 4800;
    static constexpr int VOICE_FRAME_SIZE = 320;
    static constexpr int VOICE_SAMPLE_RATE = 16000;
    static constexpr int VOICE_FRAMES_PER_PACKET = 5;

    explicit VoiceTrack(ConversionAccount& rAccount);
    ~VoiceTrack();
    VoiceTrack(const VoiceTrack&) = delete;
    VoiceTrack& operator=(const VoiceTrack&) = delete;

    void Setup();
    // Fills aOutput with SAMPLES_PER_TICK samples for the tick.
    void DecodeTick(PlayTimePacket* pSlot, int16_t* aOutput);

private:
    struct ResamplerDeleter {
        void operator()(SpeexResamplerState_* pState) const;
    };

    ConversionAccount& m_rAccount;
    SpeexDecoder m_oSpeexDecoder;
    std::unique_ptr<SpeexResamplerState_, ResamplerDeleter> m_pResampler;
};
