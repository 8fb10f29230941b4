#pragma once

#include <cstdint>

// The rectangle and point of the screen-sharing interfaces, in the shape their callers were
// written against: signed 32-bit edges, right and bottom exclusive.
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const RECT&, const RECT&) = default;
};

struct POINT {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const POINT&, const POINT&) = default;
};
