/*
 * Covers small platform services: starting and awaiting programs, listing processes, the clock,
 * system error texts and display queries. Spawn hands back a process id or an error number through
 * its out parameters, and Wait turns that id into an exit status.
 */
#include "platform/PlatformProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "platform/DisplayInfo.h"
#include "platform/HighResolutionClock.h"
#include "platform/SystemError.h"

TEST(PlatformProcess, SpawnAndWaitReportExitStatus) {
    // iExit starts at -1, which neither program returns. Running false before true means a Wait
    // that left the old value alone would show 1 where 0 is expected.
    int iPid = 0, iError = 0, iExit = -1;
    ASSERT_TRUE(PlatformProcess::Spawn({"false"}, "", iPid, iError));
    ASSERT_TRUE(PlatformProcess::Wait(iPid, iExit));
    EXPECT_EQ(iExit, 1);
    ASSERT_TRUE(PlatformProcess::Spawn({"true"}, "/", iPid, iError));
    ASSERT_TRUE(PlatformProcess::Wait(iPid, iExit));
    EXPECT_EQ(iExit, 0);
}

TEST(PlatformProcess, MissingProgramFailsWithItsErrorNumber) {
    int iPid = 0, iError = 0;
    // A program that cannot be started is reported by Spawn itself and not later as an exit
    // status, and iPid stays 0 because there is nothing to wait for.
    EXPECT_FALSE(PlatformProcess::Spawn({"/nonexistent/program"}, "", iPid, iError));
    EXPECT_EQ(iError, ENOENT);
    EXPECT_EQ(iPid, 0);
    EXPECT_FALSE(PlatformProcess::Spawn({}, "", iPid, iError));
    EXPECT_EQ(iError, EINVAL);
}

TEST(PlatformProcess, ListHoldsThisProcess) {
    bool bFound = false;
    for (const auto& e : PlatformProcess::List()) {
        if (e.m_iProcessId == getpid()) {
            // The name has 19 characters, while Linux keeps only 15 in a process's comm field; a
            // name taken from there would read PlatformProcess and fail.
            EXPECT_EQ(e.m_sExecutable, "PlatformProcessTest");
            bFound = true;
        }
    }
    EXPECT_TRUE(bFound);
}

TEST(PlatformClock, MonotonicAndConsistentUnits) {
    int64_t a = HighResolutionClock::GetCounter();
    int64_t b = HighResolutionClock::GetCounter();
    EXPECT_LE(a, b);
    EXPECT_EQ(HighResolutionClock::GetFrequency(), 1000000000);
    int64_t iMs = HighResolutionClock::GetMilliseconds();
    int64_t iUs = HighResolutionClock::GetMicroseconds();
    // Milliseconds are read first and must be rounded down for this to hold: 1234567 microseconds
    // give 1234 milliseconds, and 1234000 does not exceed the later reading.
    EXPECT_LE(iMs * 1000, iUs);
}

TEST(PlatformSystemError, TextsComeFromTheSystem) {
    EXPECT_EQ(SystemError::Text(ENOENT), "No such file or directory");
    // An unknown number gives an empty text, not the "Unknown error" wording that strerror
    // produces on Linux.
    EXPECT_EQ(SystemError::Text(987654), "");
}

TEST(PlatformDisplay, NoDisplayNoAnswer) {
    const char* sOld = std::getenv("DISPLAY");
    std::string sOldValue = sOld ? sOld : "";
    unsetenv("DISPLAY");
    // The 7s are markers: a failed query must leave its out parameters untouched.
    int w = 7, h = 7;
    EXPECT_FALSE(DisplayInfo::GetPrimaryMonitorSize(w, h));
    EXPECT_FALSE(DisplayInfo::GetVirtualScreenSize(w, h));
    EXPECT_FALSE(DisplayInfo::GetWorkAreaHeight(h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    if (sOld)
        setenv("DISPLAY", sOldValue.c_str(), 1);
}
