#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <webrtc/common_types.h>

#include "media/HandleDeleters.h"

// Gathers 10-ms blocks at the codec's rate until a packet's worth (the codec's packet size)
// is there, then encodes it.
class VoiceEncoder {
public:
    // Null for a codec the engine cannot encode.
    static std::unique_ptr<VoiceEncoder> Create(const webrtc::CodecInst& uCodec);

    const webrtc::CodecInst& Codec() const { return m_uCodec; }
    // Adds iCount samples (10 ms at the codec's rate). True when a payload was produced into
    // vPayload.
    bool Add(const int16_t* pSamples, int iCount, std::vector<uint8_t>& vPayload);

private:
    explicit VoiceEncoder(const webrtc::CodecInst& uCodec) : m_uCodec(uCodec) {}

    webrtc::CodecInst m_uCodec;
    OpusEncoderPtr m_pOpus;
    std::vector<int16_t> m_vPending;
};
