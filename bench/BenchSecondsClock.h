#pragma once

// The client's seconds clock, kept for a benchmark that runs the sharing processors without
// the client's timer thread: set to the time of day at once and again every 200 ms until the
// object goes. The presenter's sessions time their keep-alives and the pacing thread its
// once-a-second rules by this clock against the time of day; frozen, a viewer that asked and
// got nothing for four seconds would be sent a keep-alive on every pass. Header-only.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "client/ClientState.h"

class BenchSecondsClock {
public:
    BenchSecondsClock() {
        ClientState::m_lSecondsClock = std::time(nullptr);
        m_uThread = std::thread([this] {
            std::unique_lock<std::mutex> g(m_uLock);
            while (!m_uStop.wait_for(g, std::chrono::milliseconds(200), [this] { return m_bStop; }))
                ClientState::m_lSecondsClock = std::time(nullptr);
        });
    }
    BenchSecondsClock(const BenchSecondsClock&) = delete;
    BenchSecondsClock& operator=(const BenchSecondsClock&) = delete;
    ~BenchSecondsClock() {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_bStop = true;
        }
        m_uStop.notify_all();
        m_uThread.join();
    }

private:
    std::mutex m_uLock;
    std::condition_variable m_uStop;
    bool m_bStop = false;
    std::thread m_uThread;
};
