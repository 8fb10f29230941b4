#pragma once

#include <cstdint>

// The monotonic high-resolution clock (the performance counter's stand-in). Arbitrary origin:
// only differences mean anything.
class HighResolutionClock {
public:
    // Counter ticks per second.
    static int64_t GetFrequency() { return 1000000000; }
    static int64_t GetCounter();  // nanoseconds
    static int64_t GetMilliseconds();
    static int64_t GetMicroseconds();
};
