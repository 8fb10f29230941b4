#pragma once

#include <cstdint>
#include <vector>

// Monitor geometry. With an X display (and RandR built in) the real primary output is read;
// without one, a single 1920 x 1080 monitor is assumed, so headless conversions still get a
// "current desktop size".
class DisplayInfo {
public:
    // One active monitor (a RandR CRTC driving an output), keyed by its CRTC id.
    struct Monitor {
        bool m_bPrimary = false;
        int m_iLeft = 0;
        int m_iTop = 0;
        int m_iWidth = 0;
        int m_iHeight = 0;
        intptr_t m_iHandle = 0;
    };

    static constexpr int DEFAULT_WIDTH = 1920;
    static constexpr int DEFAULT_HEIGHT = 1080;

    // The primary monitor's size. False (outputs unchanged) when no display answered.
    static bool GetPrimaryMonitorSize(int& iWidth, int& iHeight);
    // The rectangle around all monitors. False (outputs unchanged) when no display answered.
    static bool GetVirtualScreenSize(int& iWidth, int& iHeight);
    // The height of the primary monitor's work area (the desktop minus panels). False when
    // the window manager does not publish one.
    static bool GetWorkAreaHeight(int& iHeight);
    // The active monitors, primary first. False (list empty) when no display answered.
    static bool GetMonitors(std::vector<Monitor>& vMonitors);
};
