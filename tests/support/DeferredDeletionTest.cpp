/*
 * Checks how a list of deferred deletions decides when to destroy the objects registered with it.
 * Each timed test sets the global clock g_lCurrentTime by hand, adds entries, moves the clock and
 * runs DeleteDueEntries, so no real waiting for age is needed. Test threads bump a shared counter
 * in their destructors, which is how a deletion becomes visible. The last test starts real threads
 * that add themselves to the list, to exercise deletion while a thread is still finishing.
 */
#include "support/DeferredDeletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>

#include "support/MyThread.h"

namespace {
// Shared by all tests here, so a test that reads it sets it to zero first.
std::atomic<int> g_iDestroyed {0};

class TrackedThread : public MyThread {
public:
    ~TrackedThread() override { ++g_iDestroyed; }

protected:
    void Run() override {}
};

// Registers itself at the end of its Run, as presenter processors and web requests do.
class SelfRegisteringThread : public MyThread {
public:
    explicit SelfRegisteringThread(DeferredDeletion& oList) : m_oList(oList) {}
    ~SelfRegisteringThread() override { ++g_iDestroyed; }

protected:
    void Run() override {
        auto* pEntry = new DeferredDeletion;
        pEntry->m_iKind = DeferredDeletion::KIND_WEB_REQUEST;
        // The list gets a bare pointer to this object and the pass deletes it, so instances must
        // be created with new.
        pEntry->m_oObject = this;
        m_oList.Add(pEntry);
    }

private:
    DeferredDeletion& m_oList;
};

// Restores the global clock on scope exit, including the early return of a failed ASSERT, so one
// test's time doesn't leak into the next.
class ClockGuard {
public:
    ClockGuard() : m_lSaved(g_lCurrentTime.load()) {}
    ~ClockGuard() { g_lCurrentTime = m_lSaved; }

private:
    int64_t m_lSaved;
};
}  // namespace

TEST(DeferredDeletion, FreshEntryTakesTheLowWordOfTheClock) {
    ClockGuard uClock;
    g_lCurrentTime = (int64_t {7} << 32) | 1234;
    DeferredDeletion oEntry;
    EXPECT_EQ(oEntry.m_iKind, 0);
    EXPECT_EQ(oEntry.m_oObject, nullptr);
    EXPECT_EQ(oEntry.m_iTime, 1234);
    EXPECT_EQ(oEntry.m_iCount.load(), 0);
}

TEST(DeferredDeletion, PassDecidesByAgeAndKind) {
    struct Case {
        const char* sWhat;
        int64_t lMadeAt;
        int64_t lPassAt;
        int iKind;
        // Both flags are false when the entry is dropped without touching its object.
        bool bObjectDeleted;
        bool bKeptInList;
    };
    const int64_t lBase = 1800000000;  // 2027
    // Three seconds below 2^31: adding 5 gives 2^31 + 2, whose signed 32-bit low word is negative,
    // yet the age must still come out as 5.
    const int64_t lPast2038 = (int64_t {1} << 31) - 3;
    const Case aCases[] = {
        {"9 seconds old: put back", lBase, lBase + 9, 1, false, true},
        {"10 seconds old: deleted", lBase, lBase + 10, 2, true, false},
        {"an hour old: deleted", lBase, lBase + 3600, 3, true, false},
        {"dated ahead of the clock: put back", lBase + 100, lBase, 3, false, true},
        {"kind 0: dropped, object left alone", lBase, lBase + 100, 0, false, false},
        {"kind 4: dropped, object left alone", lBase, lBase, 4, false, false},
        {"across the 2038 low-word wrap, 5 s: put back", lPast2038, lPast2038 + 5, 1, false, true},
        {"across the 2038 low-word wrap, 12 s: deleted", lPast2038, lPast2038 + 12, 1, true, false},
    };
    ClockGuard uClock;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        DeferredDeletion oList;
        // Must precede the creation of the entry, which takes its time stamp from the clock when
        // constructed.
        g_lCurrentTime = c.lMadeAt;
        auto* pObject = new TrackedThread;
        auto* pEntry = new DeferredDeletion;
        pEntry->m_iKind = c.iKind;
        pEntry->m_oObject = pObject;
        oList.Add(pEntry);
        ASSERT_EQ(oList.m_iCount.load(), 1);

        g_iDestroyed = 0;
        g_lCurrentTime = c.lPassAt;
        oList.DeleteDueEntries();
        EXPECT_EQ(g_iDestroyed.load(), c.bObjectDeleted ? 1 : 0);
        EXPECT_EQ(oList.m_iCount.load(), c.bKeptInList ? 1 : 0);

        // An entry that was put back is still in the list; entry and object are freed separately.
        std::list<DeferredDeletion*> lLeft;
        oList.TakeAll(lLeft);
        for (DeferredDeletion* p : lLeft)
            delete p;
        if (!c.bObjectDeleted)
            delete pObject;
    }
}

TEST(DeferredDeletion, FutureEntryIsDeletedOnceTheClockHasPassedItByTenSeconds) {
    ClockGuard uClock;
    DeferredDeletion oList;
    g_lCurrentTime = 1000;
    auto* pEntry = new DeferredDeletion;
    pEntry->m_iKind = 1;
    pEntry->m_oObject = new TrackedThread;
    oList.Add(pEntry);
    g_iDestroyed = 0;
    // The ages are -10, 0 and 9 seconds. Putting the entry back must keep its original stamp, or
    // it would not be due at 1010.
    for (int64_t lNow : {int64_t {990}, int64_t {1000}, int64_t {1009}}) {
        g_lCurrentTime = lNow;
        oList.DeleteDueEntries();
        EXPECT_EQ(g_iDestroyed.load(), 0) << lNow;
    }
    g_lCurrentTime = 1010;
    oList.DeleteDueEntries();
    EXPECT_EQ(g_iDestroyed.load(), 1);
    EXPECT_EQ(oList.m_iCount.load(), 0);
}

TEST(DeferredDeletion, TakeAllKeepsOrderAndEmptiesTheList) {
    DeferredDeletion oList;
    // These live on the stack, so they are only taken out again, never run through a deletion
    // pass.
    DeferredDeletion aEntries[3];
    for (auto& e : aEntries)
        oList.Add(&e);
    EXPECT_EQ(oList.m_iCount.load(), 3);
    std::list<DeferredDeletion*> lTaken;
    oList.TakeAll(lTaken);
    EXPECT_EQ(oList.m_iCount.load(), 0);
    ASSERT_EQ(lTaken.size(), 3u);
    int i = 0;
    for (DeferredDeletion* p : lTaken)
        EXPECT_EQ(p, &aEntries[i++]);
}

TEST(DeferredDeletion, ThreadsThatRegisterThemselvesAreCollectedBeforeDeletion) {
    // Each object is deleted right after it registered, while its thread may still be in the
    // epilogue after Run; the pass must wait for the thread (ASan reports a use after free
    // otherwise).
    ClockGuard uClock;
    DeferredDeletion oList;
    g_iDestroyed = 0;
    constexpr int COUNT = 50;
    for (int i = 0; i < COUNT; ++i) {
        // Set back each round, because the previous one left the clock at 5010; the new entry is
        // then exactly 10 seconds old at the pass.
        g_lCurrentTime = 5000;
        auto* pThread = new SelfRegisteringThread(oList);
        ASSERT_TRUE(pThread->StartThread());
        // Waits for the other thread's Add, since a pass over an empty list would delete nothing.
        // After the pass pThread is dangling.
        while (oList.m_iCount.load() == 0)
            std::this_thread::yield();
        g_lCurrentTime = 5010;
        oList.DeleteDueEntries();
    }
    EXPECT_EQ(g_iDestroyed.load(), COUNT);
}
