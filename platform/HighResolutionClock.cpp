/*
 * Reads the monotonic clock as one nanosecond count; the coarser units truncate it.
 */
#include "platform/HighResolutionClock.h"

#include <ctime>

int64_t HighResolutionClock::GetCounter() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so a 32-bit time_t cannot overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t HighResolutionClock::GetMilliseconds() {
    return GetCounter() / 1000000;
}

int64_t HighResolutionClock::GetMicroseconds() {
    return GetCounter() / 1000;
}
