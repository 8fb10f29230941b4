#pragma once

// Threads that keep every core busy while they live: a test's own loaded machine, for the
// live cases that must hold however busy the machine is.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BusyThreads {
public:
    explicit BusyThreads(int iCount) {
        for (int i = 0; i < iCount; ++i)
            m_vThreads.emplace_back([this] {
                uint64_t x = 1;
                while (!m_bStop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
                m_iSink += x;
            });
    }
    ~BusyThreads() {
        m_bStop = true;
        for (std::thread& t : m_vThreads)
            t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_iSink{0};
    std::vector<std::thread> m_vThreads;
};
