#pragma once

#include <cstdint>

// The system "window" colour of a light desktop theme (white), as 32-bit B, G, R, A: what a
// fresh screen buffer shows before anything is drawn into it. The conversion's screen, the
// meeting-information page and the viewer's new buffers are all filled with it, so a page
// and a recording of it agree.
inline constexpr uint32_t WINDOW_COLOUR_BGRA = 0xFFFFFFFFu;
