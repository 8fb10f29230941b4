#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes ULPFEC (RFC 5109) payloads: one level-0 FEC packet over a group of consecutive media
// packets, so a receiver can rebuild any one of them that is lost. The media packets are
// given as sent without RED (12-byte header with the media payload type); the result goes out
// inside RED on the media SSRC.
class UlpfecEncoder {
public:
    static constexpr size_t FEC_HEADER_SIZE = 10;
    static constexpr size_t MAX_PROTECTED = 48; // the long mask

    // vMedia: packets in sequence order, no more than MAX_PROTECTED apart. False for an empty
    // group or one spanning more than the mask covers.
    static bool Encode(const std::vector<const std::vector<uint8_t>*>& vMedia, std::vector<uint8_t>& vOut);
};
