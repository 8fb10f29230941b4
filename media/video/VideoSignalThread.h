#pragma once

#include <functional>

#include "support/InboundQueue.h"
#include "support/MyThread.h"

// The video engine's signal thread: every channel and capture operation of the engine runs
// on it, one at a time, while the caller blocks (Invoke).
class VideoSignalThread : public MyThread {
public:
    VideoSignalThread();
    ~VideoSignalThread() override;

    bool Start();
    void Stop();
    bool IsRunningLoop() const { return m_bRunningLoop; }
    // Runs oCall on the signal thread and returns its result; false when the thread does not
    // run. Called from the signal thread itself, it runs oCall at once.
    bool Invoke(const std::function<bool()>& oCall);

protected:
    void Run() override;

private:
    struct Call;
    // The caller owns its call and blocks until the thread is done with it: the queue only
    // borrows the call, and never frees it.
    struct CallerOwned {
        void operator()(Call*) const {}
    };

    InboundQueue<Call, CallerOwned> m_oQueue;
    bool m_bExit = false;
    bool m_bRunningLoop = false;
    uint64_t m_uThreadId = 0;
};
