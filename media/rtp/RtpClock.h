#pragma once

#include <cstdint>

// The time the RTP transport runs on, in milliseconds of a monotonic clock. Tests install
// their own to drive a link through seconds of traffic without waiting for them.
class RtpClock {
public:
    virtual ~RtpClock() = default;
    virtual int64_t NowMs() const;

    // The process's monotonic clock (one shared object).
    static RtpClock* System();

    // Our NTP time for sender reports: the clock's milliseconds as seconds since 1900 and a
    // 2^-32 fraction (only differences matter: RTT = now - LSR - DLSR on one clock).
    static void ToNtp(int64_t lMs, uint32_t& uSeconds, uint32_t& uFraction);
    // The middle 32 bits of the NTP time (16.16 seconds), as LSR and DLSR use them.
    static uint32_t CompactNtp(int64_t lMs);
};
