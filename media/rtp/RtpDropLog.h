#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// One log line for each packet a parser refuses: what was wrong and at which byte. A hostile
// peer can send thousands of bad packets a second, so after the first few only every 1000th
// refusal is written (with the running count); the counts stay exact.
class RtpDropLog {
public:
    static void Report(const char* sFunction, const char* sWhat, size_t uOffset);
    // Reports the refusal and answers false, for a parser's "return Refuse(...)".
    static bool Refuse(const char* sFunction, const char* sWhat, size_t uOffset)
    {
        Report(sFunction, sWhat, uOffset);
        return false;
    }
    static uint64_t DropCount();

private:
    static constexpr uint64_t FULL_LOG_COUNT = 20;
    static constexpr uint64_t LOG_EVERY = 1000;
    static std::atomic<uint64_t> s_lDrops;
};
