#pragma once
// Live client tests run the client's clocks fast (a tick of 10 ms, a heartbeat every third
// tick) so that heartbeats, reconnections and answers happen within a test's time, and start
// each client from a fresh socket table. WaitFor polls what the client's threads change.

#include <chrono>
#include <functional>
#include <thread>

#include "SocketManager/SocketList.h"
#include "client/connection/ClientTiming.h"

namespace live_client {

inline bool WaitFor(const std::function<bool()>& f, int iTimeoutMs) {
    auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void UseFastClock(int iTickMs = 10, int iTicksPerHeartbeat = 3, int iConnectTimeoutMs = 1000) {
    ClientTiming& u = ClientTiming::Get();
    u.m_iTickMs = iTickMs;
    u.m_iTicksPerHeartbeat = iTicksPerHeartbeat;
    u.m_iPollMs = 10;
    u.m_uSocketTiming.m_iSelectTimeoutMs = 50;
    u.m_uSocketTiming.m_iConnectTimeoutMs = iConnectTimeoutMs;
    SocketList::ResetForTesting();
    g_iMyFDSetSize = 16;
}

}  // namespace live_client
