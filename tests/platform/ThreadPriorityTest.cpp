// Short time slices for a waking audio thread: the thread stays under the fair scheduler
// with its nice value, never under a real-time policy, and the kernel either keeps the slice
// asked for or (before Linux 6.12) ignores it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/ThreadPriority.h"

namespace {

struct Attributes {
    uint32_t uSize;
    uint32_t uPolicy;
    uint64_t uFlags;
    int32_t iNice;
    uint32_t uPriority;
    uint64_t uRuntime;
    uint64_t uDeadline;
    uint64_t uPeriod;
    uint32_t uUtilMin;
    uint32_t uUtilMax;
};

bool ReadAttributes(Attributes& a) {
    a = Attributes{};
    return syscall(SYS_sched_getattr, 0, &a, unsigned(sizeof a), 0u) == 0;
}

TEST(ThreadPriorityTest, ShortSlicesKeepTheFairPolicyAndTheNiceValue) {
    std::thread([] {
        // A thread a little below normal, so a request that reset the nice value would show.
        const pid_t iThread = pid_t(syscall(SYS_gettid));
        ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(iThread), 3), 0);
        Attributes uBefore;
        ASSERT_TRUE(ReadAttributes(uBefore));
        ASSERT_EQ(uBefore.uPolicy, unsigned(SCHED_OTHER));

        std::string sError;
        ASSERT_TRUE(ThreadPriority::RequestShortSlices(300, sError)) << sError;
        Attributes uAfter;
        ASSERT_TRUE(ReadAttributes(uAfter));
        EXPECT_EQ(uAfter.uPolicy, unsigned(SCHED_OTHER));
        EXPECT_EQ(uAfter.iNice, 3);
        EXPECT_EQ(uAfter.uPriority, 0u);
        // Kernels that keep slices report them; older ones report what they had.
        EXPECT_TRUE(uAfter.uRuntime == 300000 || uAfter.uRuntime == uBefore.uRuntime) << uAfter.uRuntime;
    }).join();
}

TEST(ThreadPriorityTest, AThreadUnderAnotherPolicyIsLeftAlone) {
    std::thread([] {
        sched_param uParam{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &uParam), 0);
        std::string sError;
        EXPECT_FALSE(ThreadPriority::RequestShortSlices(300, sError));
        EXPECT_FALSE(sError.empty());
        EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    }).join();
}

}  // namespace
