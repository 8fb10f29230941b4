/*
 * Runs the pushing thread, which once per request interval hands a screen request to the sink and
 * tunes that interval. A full outbound queue, CPU load and a slow viewer each lengthen it and keep
 * a total of what they added; each shortens it again while its total is above zero. m_uControlLock
 * serialises Start, Stop and JoinThread, m_uPaceLock keeps a cycle apart from Start's reset and
 * the viewer's reports, and m_uWaitLock goes with m_uWake. Neither of the last two may be held
 * over Join, because the thread takes both.
 */
#include "sharing/presenter/PushRequester.h"

#include <algorithm>
#include <chrono>

#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "client/OwnedMeetingPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

// The pushing thread's records go through the helper thread, so that a slow log file never
// stretches the pace.
#define PUSH_LOG(sFunction, ...)                                                                        \
    do {                                                                                                \
        if (MyLog* pLogForPush__ = g_oMyLog)                                                            \
            pLogForPush__->PostRecord(ClientState::g_oHelperThreadQueue.load(), (sFunction), 0, __FILE__, \
                                      __LINE__, __VA_ARGS__);                                           \
    } while (0)

namespace {

bool PresenterTrace() {
    return (ClientBase::m_iTraceLevel.load() & TraceBit::PRESENTER_DETAIL) != 0;
}

}  // namespace

PushRequester::PushRequester(RequestSink pSink, const std::atomic<bool>& bShowing)
    : m_pSink(std::move(pSink)), m_bShowing(bShowing) {
    ResetPacing();
}

// Stop would not do here: it gives up after a bounded wait, and a thread still running would use a
// destroyed object.
PushRequester::~PushRequester() {
    JoinThread();
}

void PushRequester::ResetPacing() {
    m_iRequestInterval = MIN_REQUEST_INTERVAL;
    m_bStill = true;
    m_lLastStatusTime = ClientState::m_lSecondsClock.load();
    m_iViewerDelay = 0;
    m_iPushCounter = 0;
    m_bStatusReceived = false;
    m_iAccumultaedViewerDelayTime = 1;
    m_iFastIntervewalAdjustmentByViwerDelay = FAST_VIEWER_DELAY_STEP;
    m_iSlowIntervewalAdjustmentByViwerDelay = SLOW_VIEWER_DELAY_STEP;
    m_iTotalAdjustmentByQueueOverflow = 0;
    m_iTotalAdjustmentByCPU = 0;
    m_iTotalAdjustmentByViewerDelay = 0;
    m_lLastPushTime = ClientState::m_lSecondsClock.load();
}

bool PushRequester::RaiseBusyQueueSize(int iSize) {
    int iNow = m_iMinOutboundQueueSizeWhenSocketIsBusyForPush.load();
    // A failed exchange reloads iNow, so the loop ends once another thread has set a size at least
    // as large. From 40, asking for 60 sets it and returns true; asking for 50 after that returns
    // false.
    while (iNow < iSize)
        if (m_iMinOutboundQueueSizeWhenSocketIsBusyForPush.compare_exchange_weak(iNow, iSize))
            return true;
    return false;
}

void PushRequester::Start(int iTargetViewerId) {
    std::lock_guard<std::mutex> c(m_uControlLock);
    PUSH_LOG("PushRequester::Start", "Enter m_iRequestInterval = %d", m_iRequestInterval.load());
    {
        std::lock_guard<std::mutex> p(m_uPaceLock);
        ResetPacing();
        m_iMinOutboundQueueSizeWhenSocketIsBusyForPush = DEFAULT_BUSY_QUEUE_SIZE;
        m_iTargetViewerId = iTargetViewerId;
    }
    // A live thread is kept: the reset above has given it the new target, a still frame and the
    // shortest interval, which counts from its next wait.
    if (m_bRunning && !m_bStop)
        return;
    // A thread told to stop may still be finishing its cycle: it ends promptly (its wait
    // wakes on the stop) and is collected before the new one starts.
    {
        // Under the wait lock the flag cannot change between the thread's check of it and its
        // sleep; otherwise the wake-up could be lost and Join would last the rest of the interval.
        std::lock_guard<std::mutex> g(m_uWaitLock);
        m_bStop = true;
    }
    m_uWake.notify_all();
    Join();
    // Cleared after Join: any earlier, the old thread could see false and run on, and Join would
    // not return.
    m_bStop = false;
    // Set before the thread exists, so that a second Start right after this one sees it.
    m_bRunning = true;
    if (!StartThreadAndWait()) {
        m_bRunning = false;
        PUSH_LOG("PushRequester::Start", "the pushing thread could not be started");
        return;
    }
    PUSH_LOG("PushRequester::Start", "Exit");
}

void PushRequester::Stop() {
    std::lock_guard<std::mutex> c(m_uControlLock);
    {
        std::unique_lock<std::mutex> g(m_uWaitLock);
        m_bStop = true;
        m_uWake.notify_all();
        for (int i = 0; i < STOP_WAITS && m_bRunning; ++i) {
            // The interval is read again each round because a cycle may change it: with a multiple
            // of 2 and 300 ms, a round lasts up to 600 ms. The wait releases the lock, which Run
            // needs to clear m_bRunning.
            const int iWaitMs = STOP_INTERVALS_PER_WAIT * std::max(m_iRequestInterval.load(), MIN_REQUEST_INTERVAL);
            m_uWake.wait_for(g, std::chrono::milliseconds(iWaitMs), [this] { return !m_bRunning.load(); });
        }
    }
    const bool bRunning = m_bRunning.load();
    PUSH_LOG("PushRequester::Stop", "PushRequester::Stop() m_bRunning = %s", bRunning ? "Y" : "N");
    // A thread that outlasted the waits is left alone with m_bStop still set, so that the caller
    // does not hang; the next Start or JoinThread collects it.
    if (!bRunning)
        Join();
}

void PushRequester::JoinThread() {
    std::lock_guard<std::mutex> c(m_uControlLock);
    {
        std::lock_guard<std::mutex> g(m_uWaitLock);
        m_bStop = true;
    }
    m_uWake.notify_all();
    Join();
}

void PushRequester::WaitInterval() {
    std::unique_lock<std::mutex> g(m_uWaitLock);
    m_uWake.wait_for(g, std::chrono::milliseconds(m_iRequestInterval.load()), [this] { return m_bStop.load(); });
}

// Returns the growth that took place, not the step asked for, so that the callers' totals stay
// true at the ceiling: with a maximum of 1000, 980 plus 50 becomes 1000 and returns 20.
int PushRequester::GrowInterval(int iStep) {
    const int iOld = m_iRequestInterval.load();
    const int iNew = std::min(iOld + iStep, MAX_REQUEST_INTERVAL);
    m_iRequestInterval = iNew;
    return iNew - iOld;
}

int PushRequester::ShrinkInterval(int iStep) {
    const int iOld = m_iRequestInterval.load();
    const int iNew = std::max(iOld - iStep, MIN_REQUEST_INTERVAL);
    m_iRequestInterval = iNew;
    return iOld - iNew;
}

void PushRequester::Push(int64_t lNow) {
    Request u;
    u.iCommand = ClientBase::m_bViewOnlyMode ? PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER
                                             : PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER;
    u.iViewerId = m_iTargetViewerId.load();
    u.iPushCounter = m_iPushCounter.load();
    u.bStill = m_bStill.load();
    // The sink runs under m_uPaceLock, which is not recursive: a sink that called Start or
    // ApplyViewerDelay directly would deadlock.
    if (m_pSink)
        m_pSink(u);
    // The counter rises after the request is made, so the first push after a reset carries 0.
    ++m_iPushCounter;
    m_bStill = false;
    m_lLastPushTime = lNow;
}

void PushRequester::RunCycle() {
    std::lock_guard<std::mutex> p(m_uPaceLock);
    // Without a usable connection the cycle ends before the status watchdog, and a waiting CPU
    // sample or viewer report stays for a later cycle.
    if (ClientBase::m_hConnectionState.load() != 2 || SocketManager::m_oOutboundQueue.load() == nullptr)
        return;
    const int iQueued = SocketManager::m_iOutboundQueueSize.load();
    if (PresenterTrace() && m_iRequestInterval > MIN_REQUEST_INTERVAL)
        PUSH_LOG("PushRequester::Run",
                 "High m_iRequestInterval: m_iMyOutboundQueueSize = %d, m_iRequestInterval = %d, m_iViewerDelay = %d, "
                 "m_iTotalAdjustmentByQueueOverflow = %d, m_iTotalAdjustmentByCPU = %d, "
                 "m_iTotalAdjustmentByViewerDelay = %d",
                 iQueued, m_iRequestInterval.load(), m_iViewerDelay.load(), m_iTotalAdjustmentByQueueOverflow.load(),
                 m_iTotalAdjustmentByCPU.load(), m_iTotalAdjustmentByViewerDelay.load());

    // Congestion and viewer delay: under either, at most one push per clock second.
    const int64_t lNow = ClientState::m_lSecondsClock.load();
    // At an interval of 200 ms about five cycles share a clock second; the one that pushes stores
    // that second, and the rest find bNewSecond false.
    const bool bNewSecond = lNow != m_lLastPushTime.load();
    bool bPush;
    if (iQueued > m_iMinOutboundQueueSizeWhenSocketIsBusyForPush.load()) {
        m_iTotalAdjustmentByQueueOverflow += GrowInterval(QUEUE_GROWTH_STEP);
        bPush = bNewSecond;
    } else {
        if (m_iTotalAdjustmentByQueueOverflow > 0) {
            ShrinkInterval(QUEUE_RECOVERY_STEP);
            m_iTotalAdjustmentByQueueOverflow = std::max(m_iTotalAdjustmentByQueueOverflow.load() - QUEUE_RECOVERY_STEP, 0);
        }
        bPush = m_iViewerDelay.load() <= ClientBase::m_iMaxPushViewerDelay.load() || bNewSecond;
    }
    if (bPush)
        Push(lNow);

    // The status watchdog: a hidden screen gets no status reports, so it does not count.
    if (!m_bShowing.load())
        m_lLastStatusTime = lNow;
    // While the screen is hidden the last status time follows the clock, so a full timeout has to
    // pass after showing resumes before silence ends the run.
    const int64_t lSilent = lNow - m_lLastStatusTime.load();
    if (lSilent > STATUS_TIMEOUT_SECONDS) {
        m_bStop = true;
        PUSH_LOG("PushRequester::Run", "No status update from the server for too long: %d. Now exit", int(lSilent));
    }

    // The exchange takes the sample, so one sample moves the interval at most once, however many
    // cycles pass before the next.
    if (ClientBase::m_bCPUUsageSampleReady.exchange(false)) {
        if (ClientBase::m_iComputerCPUUsage.load() > ClientBase::m_iMaxComputerCPUUsage.load() ||
            ClientBase::m_iProcessCPUUsage.load() > ClientBase::m_iMaxProcessCPUUsage.load()) {
            m_iTotalAdjustmentByCPU += GrowInterval(CPU_STEP);
        } else if (m_iTotalAdjustmentByCPU > 0) {
            ShrinkInterval(CPU_STEP);
            m_iTotalAdjustmentByCPU = std::max(m_iTotalAdjustmentByCPU.load() - CPU_STEP, 0);
        }
        if (PresenterTrace())
            PUSH_LOG("PushRequester::Run",
                     "m_iComputerCPUUsage 1: m_iMyOutboundQueueSize = %d, m_iRequestInterval = %d, "
                     "m_iComputerCPUUsage = %d, ClientBase::m_iProcessCPUUsage = %d",
                     iQueued, m_iRequestInterval.load(), ClientBase::m_iComputerCPUUsage.load(),
                     ClientBase::m_iProcessCPUUsage.load());
    }

    // Several reports between two cycles make one adjustment, with the latest delay and steps.
    if (m_bStatusReceived.exchange(false)) {
        if (m_iViewerDelay.load() > ClientBase::m_iMaxPushViewerDelay.load()) {
            m_iTotalAdjustmentByViewerDelay += GrowInterval(m_iFastIntervewalAdjustmentByViwerDelay.load());
        } else if (m_iTotalAdjustmentByViewerDelay > 0) {
            const int iStep = m_iSlowIntervewalAdjustmentByViwerDelay.load();
            ShrinkInterval(iStep);
            m_iTotalAdjustmentByViewerDelay = std::max(m_iTotalAdjustmentByViewerDelay.load() - iStep, 0);
        }
        if (PresenterTrace())
            PUSH_LOG("PushRequester::Run",
                     "m_iViewerDelay 1: m_iMyOutboundQueueSize = %d, m_iRequestInterval = %d, m_iViewerDelay = %d",
                     iQueued, m_iRequestInterval.load(), m_iViewerDelay.load());
    }
}

bool PushRequester::ApplyViewerDelay(int iViewerDelay) {
    std::lock_guard<std::mutex> p(m_uPaceLock);
    m_iViewerDelay = iViewerDelay;
    m_lLastStatusTime = ClientState::m_lSecondsClock.load();
    m_bStatusReceived = true;
    // With a limit of 5 steps and a start at 1, five late reports raise the count to 6 and the
    // fifth returns true; the next goes from 6 to 7 and returns false, since iBefore is already
    // past the limit.
    const int iBefore = m_iAccumultaedViewerDelayTime.load();
    int iSteps = iBefore;
    const bool bOverLimit = iViewerDelay > ClientBase::m_iMaxPushViewerDelay.load();
    if (bOverLimit)
        ++iSteps;
    else if (iSteps > 1)
        --iSteps;
    m_iAccumultaedViewerDelayTime = iSteps;
    m_iFastIntervewalAdjustmentByViwerDelay = FAST_VIEWER_DELAY_STEP * iSteps;
    m_iSlowIntervewalAdjustmentByViwerDelay = SLOW_VIEWER_DELAY_STEP * iSteps;
    // Only the report that passes the limit answers true: the meeting moves to the slow
    // connection once, however many late reports are still on their way.
    return bOverLimit && iBefore <= MAX_VIEWER_DELAY_STEPS && iSteps > MAX_VIEWER_DELAY_STEPS;
}

void PushRequester::Run() {
    PUSH_LOG("PushRequester::Run", "PushRequester::Run() starts");
    m_bRunning = true;
    if (!m_bStop)
        m_lLastPushTime = ClientState::m_lSecondsClock.load();
    while (!m_bStop) {
        // The wait comes first, so the first push follows the start by one interval, and a stop
        // during the wait ends the loop without another push.
        WaitInterval();
        if (m_bStop)
            break;
        RunCycle();
    }
    PUSH_LOG("PushRequester::Run", "PushRequester::Run() exits");
    {
        // Clearing the flag under the wait lock keeps Stop from missing it between its check and
        // its sleep.
        std::lock_guard<std::mutex> g(m_uWaitLock);
        m_bRunning = false;
    }
    m_uWake.notify_all();
}
