#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Event.h"

// Base of every thread class. The owner sets the members, calls StartThread and waits on
// m_hStartedEvent; the body is Run. Stopping is each class's own business (its exit flag),
// but every thread can be joined so that none is left running when the process ends.
class MyThread {
public:
    MyThread();
    virtual ~MyThread();
    MyThread(const MyThread&) = delete;
    MyThread& operator=(const MyThread&) = delete;

    // Starts the thread; returns false when the system could not create it (no started
    // signal will come then). Does not wait.
    bool StartThread();
    // Starts the thread and waits for it to be running (the start protocol).
    bool StartThreadAndWait();
    // Waits for Run to return (the finished event) up to iTimeoutMs; true when finished.
    bool WaitForFinished(int64_t iTimeoutMs);
    // Joins the thread when it has finished or after Run returns; never from itself.
    void Join();
    bool IsStarted() const { return m_bStarted.load(); }
    bool IsRunning() const { return m_bRunning.load(); }
    uint64_t GetThreadId() const { return m_dwThreadId; }

    Event m_hStartedEvent;
    Event m_hFinishedEvent;
    bool m_bTimeCritical = true;

protected:
    virtual void Run() = 0;

private:
    static void ThreadFunc(MyThread* pThread);

    std::thread m_hThread;
    uint64_t m_dwThreadId = 0;
    std::atomic<bool> m_bStarted {false};
    std::atomic<bool> m_bRunning {false};
};
