#pragma once

#include <cstdint>

// The shared area inside the presenter's screen buffer (screen-buffer coordinates): written by
// the presenter each time it works out the shared monitor or window, read by the annotation
// buffer so that nothing is drawn outside it (through LockedRecord).
struct SharedViewportRecord {
    int32_t iLeft = 0;
    int32_t iTop = 0;
    int32_t iWidth = 0;
    int32_t iHeight = 0;
};
