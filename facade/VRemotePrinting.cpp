/*
 * Keeps a service thread alive that waits in one-second steps until it is told to stop. Start
 * clears the flag and the event left by an earlier Stop.
 */
#include "facade/VRemotePrinting.h"

#include "support/MyLog.h"

std::atomic<bool> g_bStopRemotePrinting {false};

VRemotePrinting::VRemotePrinting() : m_hStopEvent(true, false) {
    m_bTimeCritical = false;
}

VRemotePrinting::~VRemotePrinting() {
    Stop();
}

bool VRemotePrinting::Start() {
    if (IsStarted())
        return IsRunning();
    g_bStopRemotePrinting = false;
    m_hStopEvent.Reset();
    return StartThread();
}

void VRemotePrinting::Stop() {
    if (!IsStarted())
        return;
    // The flag is set before the event, so the woken loop finds it and leaves at once.
    g_bStopRemotePrinting = true;
    m_hStopEvent.Set();
    Join();
}

void VRemotePrinting::Run() {
    LOG_WRITE("VRemotePrinting::Run", 0, "Enter");
    PCMain();
    LOG_WRITE("VRemotePrinting::Run", 0, "Exit");
}

void VRemotePrinting::PCMain() {
    LOG_WRITE("VRemotePrinting::PCMain", 0, "enter");
    while (!g_bStopRemotePrinting.load())
        m_hStopEvent.Wait(1000);
    LOG_WRITE("VRemotePrinting::PCMain", 0, "leave");
}
