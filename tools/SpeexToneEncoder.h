#pragma once

#include <cstdint>
#include <vector>

#include "media/HandleDeleters.h"

// Makes recorded voice packets: a sine tone at 16,000 Hz encoded with libspeex in wideband
// mode, five 20 ms frames (320 samples each) per packet, the phase running on from packet to
// packet.
class SpeexToneEncoder {
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int FRAME_SIZE = 320;
    static constexpr int FRAMES_PER_PACKET = 5;

    explicit SpeexToneEncoder(double dFrequency = 440.0, double dAmplitude = 8000.0, int iQuality = 8);
    ~SpeexToneEncoder() = default;
    SpeexToneEncoder(const SpeexToneEncoder&) = delete;
    SpeexToneEncoder& operator=(const SpeexToneEncoder&) = delete;

    // The next 100 ms of the tone as one packet; empty when the encoder could not be made.
    std::vector<uint8_t> NextPacket();
    // 100 ms of silence (all frames zero) as one packet.
    std::vector<uint8_t> SilentPacket();

private:
    std::vector<uint8_t> EncodeFrames(const int16_t* pSamples);

    SpeexEncoderPtr m_pState;
    SpeexBitsPtr m_pBits;
    double m_dFrequency;
    double m_dAmplitude;
    int64_t m_iSample = 0;
};
