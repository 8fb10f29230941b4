#pragma once

#include <webrtc/common_types.h>

// The voice codecs of the bridge, by codec kind (the type byte of a media packet) and by RTP
// payload type.
//
// Kind 5 keeps the iSAC wire description (payload type 103, "ISAC", 16 kHz clock, 60-ms
// packets, 24 kbit/s), but its payloads are Opus: there is no iSAC implementation on this
// platform. Every wire field and timing stays, so only a peer that decodes real iSAC cannot
// understand this client's soft-phone voice.
class VoiceCodecTable {
public:
    static constexpr int KIND_PCMU = 4;
    static constexpr int KIND_ISAC = 5;
    static constexpr int KIND_L16 = 6;
    static constexpr int KIND_RTCP = 7;

    static constexpr int PAYLOAD_PCMU = 0;
    static constexpr int PAYLOAD_ISAC = 103;
    static constexpr int PAYLOAD_L16 = 108;

    // False for a kind without a codec (7 and unknown kinds).
    static bool CodecForKind(int iKind, webrtc::CodecInst& uCodec);
    // False for a payload type the engine does not decode.
    static bool CodecForPayloadType(int iPayloadType, webrtc::CodecInst& uCodec);
};
