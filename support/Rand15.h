#pragma once

#include <cstdint>

// The process's 15-bit pseudo-random generator (values 0..32767), seeded explicitly. The
// request check value and the unique ids rely on that range (a draw divided by 32767.0);
// the C library's rand() does not give it here. Not for anything secret.
class Rand15 {
public:
    static constexpr int MAX_VALUE = 32767;
    static void Seed(uint32_t iSeed);
    static int Next();
};
