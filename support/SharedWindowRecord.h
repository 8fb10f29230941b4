#pragma once

#include <cstdint>

// The presenter's shared application window as the front end last reported it: written by
// the facade, read by the presenter side (through LockedRecord).
struct SharedWindowRecord {
    intptr_t hWindow = 0;
    uint8_t cFlag = 0;
    bool bMinimized = false;
    uint8_t cReserved = 0;
    int32_t iX = 0;
    int32_t iY = 0;
    int32_t iWidth = 0;
    int32_t iHeight = 0;
    bool bLost = false;
};
