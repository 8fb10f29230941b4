// The push requester's pace on a set clock and a set outbound queue: congestion stretches the
// interval by 20 and recovery shrinks it by 2, a busy socket or a late viewer allows one push
// per clock second, the first push after a start asks for a still frame, the status watchdog
// counts only while the screen is shown, a second start resets values without a second
// thread, and a stop that gives up leaves the thread to the owner's join.
#include "sharing/presenter/PushRequester.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "client/OwnedMeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"

namespace {

constexpr int VIEWER = 9;
// The clock moves only when a test writes it, so any number of cycles can fall within one clock
// second.
constexpr int64_t START_SECOND = 1'000'000;

// Tests drive the requester in two ways. Calling RunCycle runs cycles on the test's own thread and
// gives exact counts; calling Start runs them on the requester's thread, and then the test has to
// wait for an effect before it checks.
class PushRequesterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // State 2 and a non-null outbound queue are both needed before a cycle does anything.
        ClientBase::m_hConnectionState = 2;
        SocketManager::m_oOutboundQueue = &m_uSocketQueue;
        SocketManager::m_iOutboundQueueSize = 0;
        ClientState::m_lSecondsClock = START_SECOND;
        ClientState::g_oHelperThreadQueue = &m_uHelperQueue;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_bCPUUsageSampleReady = false;
        ASSERT_TRUE(m_uLog.Start());
    }
    void TearDown() override {
        // The requester goes first because it uses the queues that the next lines detach.
        m_oRequester.reset();
        ClientState::g_oHelperThreadQueue = nullptr;
        SocketManager::m_oOutboundQueue = nullptr;
        m_uHelperQueue.Clear();
        g_oMyLog = nullptr;
    }

    // A requester whose pushes are recorded; bBlockingSink: each push waits until Release.
    PushRequester& Make(bool bBlockingSink = false) {
        // The new requester is built before the old one is destroyed, and a reference returned by
        // an earlier call is dead afterwards.
        m_oRequester = std::make_unique<PushRequester>(
            [this, bBlockingSink](const PushRequester::Request& u) {
                // The sink may run on the requester's thread while the test reads the list, hence
                // the lock. The push is recorded before any blocking, so a test can tell that the
                // thread has reached the sink.
                std::unique_lock<std::mutex> g(m_uLock);
                m_vPushes.push_back(u);
                m_uChanged.notify_all();
                // Waiting gives up m_uLock, so Pushes() and Release() still work while the thread
                // hangs here. The predicate covers spurious wakeups and a Release that came before
                // the wait.
                if (bBlockingSink)
                    m_uChanged.wait(g, [this] { return m_bReleased; });
            },
            m_bShowing);
        return *m_oRequester;
    }
    // Returns a copy made under the lock, so the caller can walk it while the thread goes on
    // pushing.
    std::vector<PushRequester::Request> Pushes() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vPushes;
    }
    void Release() {
        std::lock_guard<std::mutex> g(m_uLock);
        // Stays true, so pushes after the release do not block either.
        m_bReleased = true;
        m_uChanged.notify_all();
    }
    // Waits (bounded) until f holds; the thread's cycles take 50 ms each.
    static bool WaitFor(const std::function<bool()>& f, int iSeconds = 20) {
        // Measured on the real steady clock, since the clock the tests set may stand still. A
        // timeout returns false and does not fail by itself, so callers wrap the call in
        // ASSERT_TRUE.
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
        while (!f()) {
            if (std::chrono::steady_clock::now() >= uEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The texts posted to the helper thread so far.
    std::vector<std::string> Posted() {
        // Texts taken from the queue are kept in m_vPosted, so a later call can still find them.
        // The list has no lock and is for the test's thread only.
        if (auto oList = m_uHelperQueue.TakeAll())
            for (auto& o : *oList)
                if (o && o->m_sData)
                    m_vPosted.emplace_back(o->m_sData);
        return m_vPosted;
    }
    // Matches any part of any text gathered since the fixture was made, not just the latest one.
    bool WasPosted(const std::string& sPart) {
        for (const std::string& s : Posted())
            if (s.find(sPart) != std::string::npos)
                return true;
        return false;
    }

    LogFixture m_uLog{"pushrequester"};
    OutboundPacketQueue m_uSocketQueue;
    MeetingPacketQueue m_uHelperQueue;
    std::atomic<bool> m_bShowing{true};
    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    bool m_bReleased = false;
    std::vector<PushRequester::Request> m_vPushes;
    std::vector<std::string> m_vPosted;
    // Declared last and so destroyed first: its sink uses the lock, the condition variable and the
    // push list above, and it was built with m_bShowing.
    std::unique_ptr<PushRequester> m_oRequester;
};

TEST_F(PushRequesterTest, ABusySocketStretchesTheIntervalBy20AndItsRecoveryShrinksItBy2) {
    PushRequester& o = Make();
    // One above the limit is the smallest busy size; the limit itself is used further down as the
    // largest calm one.
    SocketManager::m_iOutboundQueueSize = PushRequester::DEFAULT_BUSY_QUEUE_SIZE + 1;
    std::vector<int> vIntervals{o.GetRequestInterval()};
    for (int i = 0; i < 5; ++i) {
        o.RunCycle();
        vIntervals.push_back(o.GetRequestInterval());
    }
    // The first value is read before any cycle; five busy cycles then add 20 each, 50 + 5 * 20 =
    // 150.
    EXPECT_EQ(vIntervals, (std::vector<int>{50, 70, 90, 110, 130, 150}));

    SocketManager::m_iOutboundQueueSize = PushRequester::DEFAULT_BUSY_QUEUE_SIZE;
    vIntervals.clear();
    for (int i = 0; i < 3; ++i) {
        o.RunCycle();
        vIntervals.push_back(o.GetRequestInterval());
    }
    EXPECT_EQ(vIntervals, (std::vector<int>{148, 146, 144})) << "a queue at the limit is not busy";
    // Going from 144 down to 50 takes 47 cycles, so the rest of the 100 would show an interval
    // that sinks below the minimum.
    for (int i = 0; i < 100; ++i)
        o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), PushRequester::MIN_REQUEST_INTERVAL) << "recovery stops at the bottom";

    // The top holds, and the recovery takes back only what congestion added.
    SocketManager::m_iOutboundQueueSize = 1000;
    for (int i = 0; i < 200; ++i)
        o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), PushRequester::MAX_REQUEST_INTERVAL);
    SocketManager::m_iOutboundQueueSize = 0;
    // Exactly as many cycles as the range needs at 2 each. If stretches beyond the maximum were
    // remembered, the interval would still be above the minimum at the end.
    for (int i = 0; i < (PushRequester::MAX_REQUEST_INTERVAL - PushRequester::MIN_REQUEST_INTERVAL) / 2; ++i)
        o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), PushRequester::MIN_REQUEST_INTERVAL);
}

TEST_F(PushRequesterTest, UnderCongestionOrALateViewerAtMostOnePushPerClockSecond) {
    struct Row {
        const char* sWhat;
        int iQueued;
        int iViewerDelay;
        int iPushesInOneSecond;  // of four cycles within one clock second
    };
    const Row aRows[] = {
        {"calm: every cycle pushes", 0, 0, 4},
        {"busy socket", 100, 0, 1},
        {"viewer delay over the limit", 0, 9, 1},
        {"viewer delay at the limit", 0, 8, 4},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ClientBase::m_iMaxPushViewerDelay = 8;
        // Set back before Make, because a new requester counts the second it is made in as already
        // pushed. The previous row left the clock one second ahead.
        ClientState::m_lSecondsClock = START_SECOND;
        m_vPushes.clear();
        PushRequester& o = Make();
        o.ApplyViewerDelay(r.iViewerDelay);
        SocketManager::m_iOutboundQueueSize = r.iQueued;
        for (int i = 0; i < 4; ++i)
            o.RunCycle();
        const size_t iSameSecond = Pushes().size();
        // A limited row expects 0 here, not 1; its single push comes only after the clock moves
        // on. A calm row pushes in all four cycles of both seconds.
        EXPECT_EQ(iSameSecond, size_t(r.iPushesInOneSecond == 4 ? 4 : 0))
            << "the start's own second counts as pushed";
        ++ClientState::m_lSecondsClock;
        for (int i = 0; i < 4; ++i)
            o.RunCycle();
        EXPECT_EQ(Pushes().size() - iSameSecond, size_t(r.iPushesInOneSecond));
    }
}

TEST_F(PushRequesterTest, OnlyTheFirstPushAfterAStartAsksForAStillFrame) {
    PushRequester& o = Make();
    for (int i = 0; i < 3; ++i)
        o.RunCycle();
    // Marks only the next push as still and does not restart the counter: the four pushes carry 0,
    // 1, 2, 3, with still frames at 0 and 3.
    o.RequestStill();
    o.RunCycle();
    auto v = Pushes();
    ASSERT_EQ(v.size(), 4u);
    const bool aStill[] = {true, false, false, true};
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].bStill, aStill[i]);
        EXPECT_EQ(v[i].iPushCounter, int(i)) << "the counter is the request id";
        EXPECT_EQ(v[i].iCommand, 333);
    }
    ClientBase::m_bViewOnlyMode = true;
    o.RunCycle();
    EXPECT_EQ(Pushes().back().iCommand, 330) << "view-only mode asks through the relay";
}

TEST_F(PushRequesterTest, WithoutAConnectionOrMeetingSocketACycleDoesNothing) {
    PushRequester& o = Make();
    // A busy queue makes the check sharper: a cycle that got past the preconditions would raise
    // the interval from 50 to 70.
    SocketManager::m_iOutboundQueueSize = 100;
    // Each precondition is broken on its own, first the connection state with a queue present,
    // then the queue with the state back at 2.
    ClientBase::m_hConnectionState = 1;
    o.RunCycle();
    ClientBase::m_hConnectionState = 2;
    SocketManager::m_oOutboundQueue = nullptr;
    o.RunCycle();
    EXPECT_TRUE(Pushes().empty());
    EXPECT_EQ(o.GetRequestInterval(), PushRequester::MIN_REQUEST_INTERVAL);
}

TEST_F(PushRequesterTest, BusyCPUSamplesAndLateViewersStretchTheIntervalOncePerReport) {
    ClientBase::m_iMaxComputerCPUUsage = 90;
    ClientBase::m_iMaxProcessCPUUsage = 45;
    ClientBase::m_iMaxPushViewerDelay = 8;
    PushRequester& o = Make();
    // Only the computer's reading is over its limit, 95 against 90, while the process is at 10
    // against 45. One of the two is enough to stretch the interval from 50 to 70.
    ClientBase::m_iComputerCPUUsage = 95;
    ClientBase::m_iProcessCPUUsage = 10;
    ClientBase::m_bCPUUsageSampleReady = true;
    o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), 70);
    EXPECT_FALSE(ClientBase::m_bCPUUsageSampleReady) << "the sample is taken";
    o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), 70) << "no new sample, no change";
    // With both readings under their limits, a new sample takes back the whole 20 in one cycle,
    // unlike the socket's recovery of 2 per cycle.
    ClientBase::m_iComputerCPUUsage = 10;
    ClientBase::m_bCPUUsageSampleReady = true;
    o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), 50);

    // A late viewer: n goes to 2, so the fast step is 80; a report within the limit brings n
    // back to 1 and takes 20 off per report until what the delay added is gone.
    EXPECT_FALSE(o.ApplyViewerDelay(20));
    o.RunCycle();
    EXPECT_EQ(o.GetRequestInterval(), 130);
    // This report belongs to the first pass of the loop, which is why the loop skips its own
    // report when i is 0.
    EXPECT_FALSE(o.ApplyViewerDelay(0));
    std::vector<int> v;
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            o.ApplyViewerDelay(0);
        o.RunCycle();
        v.push_back(o.GetRequestInterval());
    }
    // From 130, four reports take off 20 each and reach 50; the last two find nothing left to take
    // back.
    EXPECT_EQ(v, (std::vector<int>{110, 90, 70, 50, 50, 50}));
}

TEST_F(PushRequesterTest, TheEleventhStepOfLateReportsSwitchesToTheSlowConnectionOnce) {
    ClientBase::m_iMaxPushViewerDelay = 8;
    PushRequester& o = Make();
    std::vector<int> vSwitches;
    // The delays run from 10 to 23, all over the limit of 8, so each report adds one step: 11
    // after the tenth, 15 after the fourteenth. Only the report that reaches 11 returns true.
    for (int i = 1; i <= 14; ++i)
        if (o.ApplyViewerDelay(9 + i))
            vSwitches.push_back(i);
    EXPECT_EQ(vSwitches, (std::vector<int>{10})) << "n starts at 1 and reaches 11 on the tenth late report";
    EXPECT_EQ(o.GetViewerDelaySteps(), 15);
    // Reports within the limit walk n back down to 1, not below.
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(o.ApplyViewerDelay(1));
    EXPECT_EQ(o.GetViewerDelaySteps(), 1);
}

TEST_F(PushRequesterTest, TheWatchdogEndsTheThreadOnlyWhileTheScreenIsShown) {
    for (bool bShown : {false, true}) {
        SCOPED_TRACE(bShown ? "shown" : "hidden");
        // Changed only while no requester exists, since the previous pass destroys its own at the
        // end.
        m_bShowing = bShown;
        ClientState::m_lSecondsClock = START_SECOND;
        PushRequester& o = Make();
        o.Start(VIEWER);
        // Shows that the thread is at work before the clock jumps.
        ASSERT_TRUE(WaitFor([&] { return !Pushes().empty(); }));
        ClientState::m_lSecondsClock = START_SECOND + PushRequester::STATUS_TIMEOUT_SECONDS + 1;
        if (bShown) {
            ASSERT_TRUE(WaitFor([&] { return !o.IsRunning(); })) << "no status for over a minute";
            EXPECT_TRUE(WasPosted("No status update from the server for too long: 61. Now exit"));
        } else {
            const int iPushes = o.GetPushCounter();
            // Three more pushes prove that the thread went through cycles with the late clock.
            // Checking IsRunning right after the jump could pass before the watchdog had a chance
            // to act.
            ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= iPushes + 3; }));
            EXPECT_TRUE(o.IsRunning()) << "a hidden screen gets no status and keeps pushing";
            ClientState::m_lSecondsClock = START_SECOND + 200;
            const int iLater = o.GetPushCounter();
            ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= iLater + 3; }));
            EXPECT_TRUE(o.IsRunning());
        }
        // In the shown case the thread has already ended by itself, so this also covers stopping a
        // requester that no longer runs.
        o.Stop();
        EXPECT_FALSE(o.IsRunning());
        m_oRequester.reset();
    }
}

TEST_F(PushRequesterTest, ASecondStartResetsThePaceButKeepsTheThread) {
    PushRequester& o = Make();
    o.Start(VIEWER);
    const uint64_t iThread = o.GetThreadId();
    SocketManager::m_iOutboundQueueSize = 100;
    // The clock stands still and the socket is busy, so the interval grows without a push: three
    // stretches lead from 50 to 110. The first push has to wait for the clock step below.
    ASSERT_TRUE(WaitFor([&] { return o.GetRequestInterval() >= 110; }));
    ++ClientState::m_lSecondsClock;
    ASSERT_TRUE(WaitFor([&] { return o.GetPushCounter() >= 1; }));
    SocketManager::m_iOutboundQueueSize = 0;
    // The old target may still get a push between this count and the restart, so the search below
    // goes by viewer id as well as by position.
    const size_t iBefore = Pushes().size();
    o.Start(VIEWER + 1);
    EXPECT_EQ(o.GetThreadId(), iThread) << "no second thread";
    EXPECT_TRUE(o.IsRunning());
    // The first push after the restart: for the new target, a still frame, counted from 0.
    auto FirstFor = [&](size_t iFrom, int iViewer, PushRequester::Request& uOut) {
        auto v = Pushes();
        for (size_t i = iFrom; i < v.size(); ++i)
            if (v[i].iViewerId == iViewer) {
                uOut = v[i];
                return true;
            }
        return false;
    };
    PushRequester::Request u;
    ASSERT_TRUE(WaitFor([&] { return FirstFor(iBefore, VIEWER + 1, u); }));
    EXPECT_TRUE(u.bStill) << "a fresh start asks for a still frame";
    EXPECT_EQ(u.iPushCounter, 0);
    // Only an upper bound can be checked, because the thread keeps running cycles while the test
    // reads the interval.
    EXPECT_LT(o.GetRequestInterval(), 110);
    o.Stop();
    EXPECT_FALSE(o.IsRunning());
    EXPECT_TRUE(WasPosted("PushRequester::Stop() m_bRunning = N"));
    // A stopped requester starts anew with a new thread.
    const size_t iStopped = Pushes().size();
    o.Start(VIEWER);
    EXPECT_TRUE(o.IsRunning());
    ASSERT_TRUE(WaitFor([&] { return FirstFor(iStopped, VIEWER, u); }));
    EXPECT_TRUE(u.bStill);
    EXPECT_EQ(u.iPushCounter, 0);
}

TEST_F(PushRequesterTest, AStopThatGivesUpLeavesTheThreadToTheOwnersJoin) {
    PushRequester& o = Make(true);
    o.Start(VIEWER);
    ASSERT_TRUE(WaitFor([&] { return !Pushes().empty(); })) << "the thread now hangs in its sink";
    const auto uBefore = std::chrono::steady_clock::now();
    o.Stop();
    const auto iWaited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - uBefore).count();
    // Stop blocks its caller for the full waiting time before it gives up; the product of the
    // three constants is that time in milliseconds.
    EXPECT_GE(iWaited, PushRequester::STOP_WAITS * PushRequester::STOP_INTERVALS_PER_WAIT *
                           PushRequester::MIN_REQUEST_INTERVAL);
    EXPECT_TRUE(o.IsRunning()) << "the stop gave up";
    EXPECT_TRUE(WasPosted("PushRequester::Stop() m_bRunning = Y"));
    // The owner's end: the thread is joined once it can leave, never destroyed running.
    std::thread uRelease([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Release();
    });
    o.JoinThread();
    EXPECT_FALSE(o.IsRunning());
    // A std::thread destroyed while still joinable terminates the program, so the helper is joined
    // before the test returns.
    uRelease.join();
    // The sink no longer blocks after the release, so a further push would have been recorded and
    // counted here.
    EXPECT_EQ(Pushes().size(), 1u) << "a stopping requester pushes no more";
}

}  // namespace
