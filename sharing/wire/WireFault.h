#pragma once

#include <cstddef>

// Why a screen-sharing record was refused and at which byte of the bytes handed in.
struct WireFault {
    const char* sWhat = nullptr;
    size_t iOffset = 0;

    explicit operator bool() const { return sWhat != nullptr; }
};
