#pragma once

#include <cstdint>

#include "media/HandleDeleters.h"

// Decoder of the recorded Speex voice: narrowband at 8,000 Hz, wideband otherwise, with
// perceptual enhancement. Keeps its state across packets so loss concealment uses the history.
class SpeexDecoder {
public:
    SpeexDecoder() = default;
    ~SpeexDecoder() = default;
    SpeexDecoder(const SpeexDecoder&) = delete;
    SpeexDecoder& operator=(const SpeexDecoder&) = delete;

    bool Init(int iFrameSize, int iSampleRate);
    // Decodes iFrameCount frames of the packet into pOut (iFrameCount x frame size samples),
    // or conceals that many lost frames when pPacket is null. A frame the stream cannot give
    // (a corrupt or short packet) comes out as silence. Returns the frames the packet gave
    // (silence it codes counts; concealment, frames it could not give and empty frames do not).
    int Decode(const uint8_t* pPacket, int iLength, int iFrameCount, int16_t* pOut);
    // The fewest bits of a frame that codes sound, speech or silence: the lowest narrowband mode,
    // 2,150 bit/s over 20 ms. An empty frame ("no transmission") holds its mode bits alone, and
    // the decoder fills it from its own history, as it conceals a lost one.
    static constexpr int MIN_CODED_FRAME_BITS = 43;

    int GetFrameSize() const { return m_iFrameSize; }

private:
    SpeexBitsPtr m_uBits;
    SpeexDecoderPtr m_pDecoderState;
    int m_iFrameSize = 0;
    int m_iSampleRate = 0;
};
