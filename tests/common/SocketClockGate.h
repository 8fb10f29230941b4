#pragma once

// A seconds clock for the socket layer's outbound thread (SocketTiming::m_fNowSeconds) that can
// hold the thread: while the gate is closed, a reading of the clock waits until it opens. The
// outbound thread reads it after taking its packets and before writing them, so a closed gate
// is that thread kept waiting on a busy machine (woken late, or held by a slow log file) with
// the packets still in this process. The clock keeps running while the gate is shut.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/OutcomeWait.h"

class SocketClockGate {
public:
    SocketClockGate() : m_pState(std::make_shared<State>()) {}
    // Opens the gate: nothing stays held by a test that ended.
    ~SocketClockGate() { Open(); }
    SocketClockGate(const SocketClockGate&) = delete;
    SocketClockGate& operator=(const SocketClockGate&) = delete;

    // The clock to install; it shares the gate's state, so a copy outliving the gate reads an
    // open one.
    std::function<int64_t()> Clock() const {
        std::shared_ptr<State> p = m_pState;
        return [p] {
            std::unique_lock<std::mutex> uGuard(p->uLock);
            ++p->iWaiting;
            p->uChanged.notify_all();
            p->uChanged.wait(uGuard, [&] { return !p->bClosed; });
            --p->iWaiting;
            return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
    }
    void Close() {
        std::lock_guard<std::mutex> uGuard(m_pState->uLock);
        m_pState->bClosed = true;
    }
    void Open() {
        std::lock_guard<std::mutex> uGuard(m_pState->uLock);
        m_pState->bClosed = false;
        m_pState->uChanged.notify_all();
    }
    // Waits until a reader is held at the closed gate; false when none came (bounded against
    // a hang only: OutcomeWait.h).
    bool WaitForHeldReader(int iTimeoutMs) {
        std::unique_lock<std::mutex> uGuard(m_pState->uLock);
        return m_pState->uChanged.wait_until(uGuard, outcome_wait::Deadline(iTimeoutMs),
                                             [&] { return m_pState->bClosed && m_pState->iWaiting > 0; });
    }

private:
    struct State {
        // Guards the two fields below.
        std::mutex uLock;
        std::condition_variable uChanged;
        bool bClosed = false;
        int iWaiting = 0;
    };
    std::shared_ptr<State> m_pState;
};
