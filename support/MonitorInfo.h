/*
 * Holds the description of one monitor as a plain record: place, size, name, handle and one of
 * four display types, with the desktop type as the default.
 */
#pragma once

#include <cstdint>

#include "support/FixedText.h"

constexpr int MONITOR_DISPLAY_DESKTOP = 0;
constexpr int MONITOR_DISPLAY_VIDEO = 1;
constexpr int MONITOR_DISPLAY_EQUAL_VIDEO = 2;
constexpr int MONITOR_DISPLAY_UNCERTAIN = 3;

// One monitor of this computer, keyed by m_vMonitorHandle. Filled field by field by the
// monitor enumeration.
struct MonitorInfo {
    // The leading :: is needed: without it the name would mean the member being declared here, not
    // the constant above.
    static constexpr int MONITOR_DISPLAY_DESKTOP = ::MONITOR_DISPLAY_DESKTOP;
    static constexpr int MONITOR_DISPLAY_VIDEO = ::MONITOR_DISPLAY_VIDEO;
    static constexpr int MONITOR_DISPLAY_EQUAL_VIDEO = ::MONITOR_DISPLAY_EQUAL_VIDEO;
    static constexpr int MONITOR_DISPLAY_UNCERTAIN = ::MONITOR_DISPLAY_UNCERTAIN;

    bool m_bIsPrimary = false;
    int m_iLeft = 0;
    int m_iTop = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    char m_sName[128] = {};
    int m_iMonitorDisplayType = MONITOR_DISPLAY_DESKTOP;
    intptr_t m_vMonitorHandle = 0;

    MonitorInfo() = default;
    void SetName(const char* sName) { CopyFixedText(m_sName, sName); }
};
