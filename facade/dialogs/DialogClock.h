#pragma once

#include <cstdint>
#include <functional>

// The log-in and join dialogs' clock: whole seconds for the log-in's minimum duration and the
// sleeps between join attempts. Tests install their own so that the dialogs' timing is
// checked without waiting.
class DialogClock {
public:
    static int64_t NowSeconds();
    static void SleepMilliseconds(int iMs);

    // Null restores the system clock.
    static inline std::function<int64_t()> m_pNow;
    static inline std::function<void(int)> m_pSleep;
};
