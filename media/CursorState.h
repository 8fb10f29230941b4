#pragma once

#include <cstdint>
#include <vector>

// The presenter's cursor as the screen-sharing stream describes it: its position in the
// presenter's screen coordinates, the hot spot inside the shape and, when the shape changed,
// the new shape's encoded image (PNG or GIF) in m_sData. The conversion core and the
// streaming client both draw it.
struct CursorState {
    int16_t m_hX = 0;
    int16_t m_hY = 0;
    uint8_t m_bHotSpotX = 0;
    uint8_t m_bHotSpotY = 0;
    uint8_t m_bWidth = 0;
    uint8_t m_bHeight = 0;
    int m_iType = 0;
    std::vector<uint8_t> m_sData;
};
