#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/HandleDeleters.h"
#include "media/voice/VoiceConcealment.h"

// Decodes the payloads of one RTP payload type of one channel and conceals what is missing.
// A payload's length is never trusted: one that is empty, too long or does not decode is
// reported as lost and concealed like a packet that never came.
class VoiceDecoder {
public:
    // The longest packet accepted: 120 ms of audio.
    static constexpr int MAX_PACKET_MS = 120;

    // Null for a payload type without a decoder, or when the codec cannot be set up.
    static std::unique_ptr<VoiceDecoder> Create(int iPayloadType);

    int PayloadType() const { return m_iPayloadType; }
    int SampleRate() const { return m_iSampleRate; }
    // Samples per millisecond-multiple that concealment produces at once (10 ms).
    int FrameSamples() const { return m_iSampleRate / 100; }
    int MaxPacketSamples() const { return m_iSampleRate * MAX_PACKET_MS / 1000; }

    // Decodes one payload into pOut (room for MaxPacketSamples()); the sample count, or -1
    // when the payload cannot be decoded (the caller conceals instead).
    int Decode(const uint8_t* pPayload, size_t iLength, int16_t* pOut);
    // iCount samples of concealment (iCount a multiple of 2.5 ms).
    void Conceal(int16_t* pOut, int iCount);

    // Payloads refused since creation.
    uint64_t m_uUndecodable = 0;

private:
    VoiceDecoder(int iPayloadType, int iSampleRate);

    int m_iPayloadType;
    int m_iSampleRate;
    OpusDecoderPtr m_pOpus;
    std::vector<int16_t> m_vOpusScratch;
    VoiceConcealment m_oConcealment;
};
