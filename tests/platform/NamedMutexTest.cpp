/*
 * Exercises the named lock from three sides: two objects sharing a name in one process, two
 * threads sharing one object, and two processes joined by pipes. Lock takes a bound and returns
 * false when it cannot get the lock, so a test can prove that someone else holds it without
 * hanging. The contention tests put the process id into the name, which keeps parallel runs from
 * blocking one another.
 */
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Event.h"
#include "platform/PlatformPaths.h"

namespace {
std::string UniqueName(const char* sTag) {
    return std::string("test-") + sTag + "-" + std::to_string(getpid());
}
}  // namespace

TEST(NamedMutex, LockFileLivesInThePrivateFolder) {
    NamedMutex uMutex("GDCacheFileMutex/../escape");
    ASSERT_TRUE(uMutex.IsOpen()) << uMutex.GetLastError();
    const std::string sFolder = PlatformPaths::GetTempFolder();
    // rfind from position 0 can match only at the very start, so this is a prefix check. The
    // search below starts past the folder, so a slash surviving from the name would show.
    EXPECT_EQ(uMutex.GetPath().rfind(sFolder, 0), 0u);
    EXPECT_EQ(uMutex.GetPath().find('/', sFolder.size()), std::string::npos) << uMutex.GetPath();
}

TEST(NamedMutex, SecondHolderWaitsAtMostItsBound) {
    const std::string sName = UniqueName("bound");
    NamedMutex a(sName), b(sName);
    ASSERT_TRUE(a.Lock(1000));
    EXPECT_FALSE(b.Lock(50));
    EXPECT_FALSE(b.Lock(0));
    a.Unlock();
    EXPECT_TRUE(b.Lock(1000));
    b.Unlock();
}

TEST(NamedMutex, ReentrantForTheOwningThread) {
    const std::string sName = UniqueName("reentrant");
    NamedMutex a(sName), b(sName);
    ASSERT_TRUE(a.Lock(1000));
    ASSERT_TRUE(a.Lock(1000));
    a.Unlock();
    EXPECT_FALSE(b.Lock(20));  // still held once
    a.Unlock();
    EXPECT_TRUE(b.Lock(1000));
    b.Unlock();
}

TEST(NamedMutex, ThreadsOfOneProcessExcludeEachOther) {
    NamedMutex a(UniqueName("threads"));
    Event hLocked(true, false), hRelease(true, false);
    std::thread holder([&] {
        ASSERT_TRUE(a.Lock(1000));
        hLocked.Set();
        hRelease.Wait();
        a.Unlock();
    });
    // Without this wait the main thread could take the lock first, and the holder's own Lock would
    // fail.
    hLocked.Wait();
    EXPECT_FALSE(a.Lock(30));
    a.Unlock();  // not the owner: ignored
    hRelease.Set();
    holder.join();
    EXPECT_TRUE(a.Lock(1000));
    a.Unlock();
}

TEST(NamedMutex, AnotherProcessHoldingTheLockBoundsTheWait) {
    // Built before the fork so that both processes use the parent's id; a name made in the child
    // would carry another id and never collide.
    const std::string sName = UniqueName("process");
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NamedMutex uChild(sName);
        char c = uChild.Lock(1000) ? 'L' : 'F';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold until the parent has tried
        // Skips destructors, so the lock is given up by the process ending and not by uChild being
        // destroyed, and the test runner does not continue in the child.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    NamedMutex uParent(sName);
    EXPECT_FALSE(uParent.Lock(50));
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int iStatus = 0;
    // Reaping the child first makes sure it has ended before the lock is tried again.
    waitpid(pid, &iStatus, 0);
    // The child's exit released its lock.
    EXPECT_TRUE(uParent.Lock(1000));
    uParent.Unlock();
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}
