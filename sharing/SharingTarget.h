#pragma once

#include <cstdint>

// What the presenter shares next: a monitor, an application's window, or nothing; passed by
// value.
struct SharingTarget {
    static constexpr int MAX_NAME = 512;

    // The monitor handle or the window; 0 for none.
    intptr_t m_hHandle = 0;
    bool m_bIsMonitor = false;
    // Share the window itself, without following its application.
    bool m_bDirectWindow = false;
    // After the common steps, do nothing more.
    bool m_bNoFurtherAction = false;
    // The directly shared window's name for the facade, always terminated.
    char m_sName[MAX_NAME + 1] = {};
};
