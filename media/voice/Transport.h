#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

// What the voice engine passes along with an outgoing packet.
struct PacketOptions {
    int packet_id = -1;
};

// Where a voice channel sends what it encodes: the engine never owns a socket; the owner of
// a channel registers itself as the channel's external transport.
class Transport {
public:
    virtual ~Transport() = default;
    virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
    virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;
};

}  // namespace webrtc
