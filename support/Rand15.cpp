#include "support/Rand15.h"

#include <mutex>

namespace {
// Guards g_iRandState.
std::mutex g_uRandLock;
uint32_t g_iRandState = 1;
}  // namespace

void Rand15::Seed(uint32_t iSeed) {
    std::lock_guard<std::mutex> lock(g_uRandLock);
    g_iRandState = iSeed;
}

int Rand15::Next() {
    std::lock_guard<std::mutex> lock(g_uRandLock);
    // The classic linear congruential step whose bits 16..30 form the result.
    g_iRandState = g_iRandState * 214013u + 2531011u;
    return static_cast<int>((g_iRandState >> 16) & 0x7FFF);
}
