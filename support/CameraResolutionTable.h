#pragma once

#include <cstdint>

constexpr int MAX_CAMERA_RESOLUTION_FORMAT = 31;

// Webcam sizes travel between clients only as resolution types that index this fixed table.
// Types 1 to 20 are 16:9 in steps of one ninth of full-HD width, 21 to 28 are 4:3, 29 and 30
// are two odd sizes.
class CameraResolutionTable {
public:
    // Number of resolution types, 0 .. 30; type 0 (and anything outside the table) is 0 x 0.
    static constexpr int MAX_CAMERA_RESOLUTION_FORMAT = ::MAX_CAMERA_RESOLUTION_FORMAT;

    struct Size {
        uint16_t m_hWidth;
        uint16_t m_hHeight;
    };

    // 0 x 0 for a type outside 1 .. 30, so a type read from outside never indexes past it.
    static Size Get(int iType);
    static int GetWidth(int iType) { return Get(iType).m_hWidth; }
    static int GetHeight(int iType) { return Get(iType).m_hHeight; }
    static bool IsValidType(int iType) { return iType > 0 && iType < MAX_CAMERA_RESOLUTION_FORMAT; }
};
