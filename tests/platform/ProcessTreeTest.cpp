// A process's parent read from /proc: this process's, a child's, and none for a process that
// does not run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProcessTree.h"

namespace {

TEST(ProcessTreeTest, TheParentIsTheProcessThatStartedIt) {
    const pid_t iChild = ::fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0) {
        ::pause();
        ::_exit(0);
    }
    struct Row {
        const char* sName;
        int iPid;
        int iParent;
    };
    const Row aRows[] = {
        {"this process", int(::getpid()), int(::getppid())},
        {"a child of this process", int(iChild), int(::getpid())},
        {"no process", 0, -1},
        {"a negative number", -5, -1},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        EXPECT_EQ(ProcessTree::ParentOf(r.iPid), r.iParent);
    }
    ::kill(iChild, SIGKILL);
    ::waitpid(iChild, nullptr, 0);
    EXPECT_EQ(ProcessTree::ParentOf(int(iChild)), -1) << "ended and reaped";
}

}  // namespace
