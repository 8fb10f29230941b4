#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/MyThread.h"

// Pushes update requests on a push-mode viewer's behalf, at an interval it stretches while the
// meeting socket is congested, the computer is busy or the viewer reports a growing delay,
// and shrinks again as they recover.
//
// Threading: Start, Stop and ApplyViewerDelay come from the presenter's thread; the pushing
// thread reads the pacing values the presenter changes. Every value both sides touch is an
// atomic: a stale one only delays an adjustment by one cycle. The request sink runs on the
// pushing thread and must only queue.
class PushRequester : public MyThread {
public:
    // Interval bounds and steps (milliseconds).
    static constexpr int MIN_REQUEST_INTERVAL = 50;
    static constexpr int MAX_REQUEST_INTERVAL = 1500;
    static constexpr int QUEUE_GROWTH_STEP = 20;
    static constexpr int QUEUE_RECOVERY_STEP = 2;
    static constexpr int CPU_STEP = 20;
    static constexpr int FAST_VIEWER_DELAY_STEP = 40;
    static constexpr int SLOW_VIEWER_DELAY_STEP = 20;
    // Seconds without a status report from the router, while the screen is shown, after which
    // the requester ends by itself.
    static constexpr int STATUS_TIMEOUT_SECONDS = 60;
    // Reports over the delay limit (the step count beyond this) that move the meeting to the
    // slow connection.
    static constexpr int MAX_VIEWER_DELAY_STEPS = 10;
    // Stop waits this many times for this many intervals before it gives up.
    static constexpr int STOP_WAITS = 5;
    static constexpr int STOP_INTERVALS_PER_WAIT = 5;
    // Queued outbound packets above which the meeting socket counts as busy, at each start.
    static constexpr int DEFAULT_BUSY_QUEUE_SIZE = 5;

    // One request for the presenter: PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER in view-only
    // mode, else PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER for the target viewer.
    struct Request {
        int iCommand = 0;
        int iViewerId = 0;
        int iPushCounter = 0;
        bool bStill = false;
    };
    using RequestSink = std::function<void(const Request&)>;

    // bShowing: the presenter's showing flag (the status watchdog runs only while it is set);
    // it must outlive the requester.
    PushRequester(RequestSink pSink, const std::atomic<bool>& bShowing);
    // Stops and joins: the object never goes while its thread runs.
    ~PushRequester() override;

    // Resets every pacing value and pushes for iTargetViewerId, the first push asking for a
    // still frame. A running requester keeps its thread; one that is stopping or has ended is
    // collected and started anew.
    void Start(int iTargetViewerId);
    // Asks the thread to end and waits up to five times five intervals for it. A thread that
    // is still running then is left to end by itself: the owner joins it (Join or destruction).
    void Stop();
    // Collects an ended or stopping thread (the owner's end); never from the pushing thread.
    void JoinThread();

    // One pacing cycle after the wait: the thread runs it; tests drive it on a set clock.
    void RunCycle();

    // A status report from the router carrying the viewer's delay (329/332): adapts the
    // viewer-delay step count and the two adjustments. True for the report with which the
    // count passes its limit: the caller then moves the meeting to the slow connection and
    // stops the requester.
    bool ApplyViewerDelay(int iViewerDelay);

    // The next push asks for a still frame.
    void RequestStill() { m_bStill = true; }
    bool IsRunning() const { return m_bRunning.load(); }
    int GetTargetViewerId() const { return m_iTargetViewerId.load(); }
    int GetRequestInterval() const { return m_iRequestInterval.load(); }
    int GetPushCounter() const { return m_iPushCounter.load(); }
    int GetViewerDelay() const { return m_iViewerDelay.load(); }
    int GetViewerDelaySteps() const { return m_iAccumultaedViewerDelayTime.load(); }

    // How many queued outbound packets count as a busy meeting socket: 5 at each start, raised
    // by this presenter's delta writers to the packets of the largest delta plus two. True
    // when iSize raised it.
    bool RaiseBusyQueueSize(int iSize);
    int GetBusyQueueSize() const { return m_iMinOutboundQueueSizeWhenSocketIsBusyForPush.load(); }

protected:
    void Run() override;

private:
    // Every pacing value to its start, the clock's second as the last status and push.
    void ResetPacing();
    // Interval changes bounded to MIN..MAX; each returns how much was actually applied.
    int GrowInterval(int iStep);
    int ShrinkInterval(int iStep);
    void Push(int64_t lNow);
    // Sleeps one interval unless stopped meanwhile.
    void WaitInterval();

    const RequestSink m_pSink;
    const std::atomic<bool>& m_bShowing;

    std::atomic<bool> m_bStop{false};
    // Read by the pushing thread, written by the presenter's (RaiseBusyQueueSize, Start).
    std::atomic<int> m_iMinOutboundQueueSizeWhenSocketIsBusyForPush{DEFAULT_BUSY_QUEUE_SIZE};
    // True from Start until the thread body returns.
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStill{true};
    std::atomic<int> m_iTargetViewerId{0};
    std::atomic<int> m_iRequestInterval{MIN_REQUEST_INTERVAL};
    std::atomic<int64_t> m_lLastStatusTime{0};
    std::atomic<int64_t> m_lLastPushTime{0};
    std::atomic<int> m_iPushCounter{0};
    std::atomic<int> m_iFastIntervewalAdjustmentByViwerDelay{FAST_VIEWER_DELAY_STEP};
    std::atomic<int> m_iSlowIntervewalAdjustmentByViwerDelay{SLOW_VIEWER_DELAY_STEP};
    std::atomic<bool> m_bStatusReceived{false};
    std::atomic<int> m_iAccumultaedViewerDelayTime{1};
    std::atomic<int> m_iTotalAdjustmentByQueueOverflow{0};
    std::atomic<int> m_iTotalAdjustmentByCPU{0};
    std::atomic<int> m_iTotalAdjustmentByViewerDelay{0};
    std::atomic<int> m_iViewerDelay{0};

    // Serialises Start, Stop and JoinThread (the presenter's thread and the owner's end).
    // Order: m_uControlLock before m_uPaceLock before m_uWaitLock.
    std::mutex m_uControlLock;
    // Held through a cycle, a reset and a status report, so that a restart never lands in
    // the middle of a push (a reset still flag overwritten by the push it preceded).
    std::mutex m_uPaceLock;
    // Guards nothing but the waits: a stop wakes the thread and the thread's end wakes Stop.
    std::mutex m_uWaitLock;
    std::condition_variable m_uWake;
};
