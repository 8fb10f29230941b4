/*
 * Reads the process's steady clock in milliseconds and converts such values to NTP's fixed-point
 * form, full or compact.
 */
#include "media/rtp/RtpClock.h"

#include <chrono>

int64_t RtpClock::NowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RtpClock* RtpClock::System()
{
    static RtpClock s_oClock;
    return &s_oClock;
}

void RtpClock::ToNtp(int64_t lMs, uint32_t& uSeconds, uint32_t& uFraction)
{
    // 1 Jan 1970 in NTP seconds, so the values look like wall-clock NTP to a packet dump.
    constexpr int64_t NTP_UNIX_OFFSET = 2208988800LL;
    const int64_t lSeconds = lMs / 1000;
    // For non-negative times this is 0 to 999, so the scaled fraction fits 32 bits: 250 ms gives
    // 0x40000000.
    const int64_t lRemainder = lMs % 1000;
    uSeconds = uint32_t(lSeconds + NTP_UNIX_OFFSET);
    uFraction = uint32_t((uint64_t(lRemainder) << 32) / 1000);
}

uint32_t RtpClock::CompactNtp(int64_t lMs)
{
    uint32_t uSeconds = 0, uFraction = 0;
    ToNtp(lMs, uSeconds, uFraction);
    // 1500 ms gives seconds 0x83AA7E81 and fraction 0x80000000, hence 0x7E818000.
    return (uSeconds << 16) | (uFraction >> 16);
}
