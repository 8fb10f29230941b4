/*
 * Gives whole seconds and sleeps from an installed function or else from the system. The seconds
 * come from a steady clock, so only differences between them mean anything.
 */
#include "facade/dialogs/DialogClock.h"

#include <chrono>
#include <thread>

int64_t DialogClock::NowSeconds() {
    if (m_pNow)
        return m_pNow();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DialogClock::SleepMilliseconds(int iMs) {
    if (m_pSleep) {
        m_pSleep(iMs);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}
