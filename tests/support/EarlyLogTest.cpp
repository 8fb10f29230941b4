// Records said before the log is open: kept, up to a bound, and written first once it opens.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/EarlyLog.h"
#include "support/LogFixture.h"

namespace {

// Set in the child of the test below.
std::atomic<bool> g_bSayAtTheVeryEnd {false};

// Runs in the dynamic linker's last step at exit, after the program's static objects are
// destroyed: as late as a library's own teardown says things (Qt unloading its plugins).
__attribute__((destructor)) void SayAtTheVeryEnd() {
    if (g_bSayAtTheVeryEnd)
        EARLY_LOG_WRITE("EarlyLogTest", 1, "said after the program's statics are gone");
}

TEST(EarlyLogTest, KeptRecordsComeFirstOnceTheLogOpensAndLaterOnesGoStraightIn) {
    LogFixture log("early-order");
    ASSERT_FALSE(EarlyLog::LogOpen());
    EARLY_LOG_WRITE("EarlyLogTest", 1, "said before the log opened: %d", 1);
    LOG_WRITE("EarlyLogTest", 1, "an ordinary record before the log opened");
    EXPECT_EQ(EarlyLog::KeptCount(), 1u);
    ASSERT_TRUE(log.Start());
    EXPECT_TRUE(EarlyLog::LogOpen());
    EXPECT_EQ(EarlyLog::KeptCount(), 0u);
    EARLY_LOG_WRITE("EarlyLogTest", 1, "said after: %d", 2);
    const std::string sLog = log.Log()->Read();
    // The log's first record.
    EXPECT_EQ(sLog.find("\nFunction: "), sLog.find("\nFunction: EarlyLogTest\n")) << sLog;
    EXPECT_EQ(sLog.find("Message: "), sLog.find("Message: said before the log opened: 1\n\n")) << sLog;
    EXPECT_LT(sLog.find("Message: said before the log opened: 1"), sLog.find("Message: said after: 2")) << sLog;
    EXPECT_EQ(sLog.find("an ordinary record"), std::string::npos) << sLog;
}

TEST(EarlyLogTest, WhatIsKeptIsBoundedAndTheLogSaysHowMuchMoreThereWas) {
    LogFixture log("early-bounded");
    for (size_t i = 0; i < EarlyLog::MAX_RECORDS + 3; ++i)
        EARLY_LOG_WRITE("EarlyLogTest", 0, "early record %zu", i);
    EXPECT_EQ(EarlyLog::KeptCount(), EarlyLog::MAX_RECORDS);
    ASSERT_TRUE(log.Start());
    const std::string sLog = log.Log()->Read();
    EXPECT_NE(sLog.find("Message: early record 0\n"), std::string::npos) << sLog;
    const std::string sLast = "Message: early record " + std::to_string(EarlyLog::MAX_RECORDS - 1) + "\n";
    const std::string sNext = "Message: early record " + std::to_string(EarlyLog::MAX_RECORDS) + "\n";
    EXPECT_NE(sLog.find(sLast), std::string::npos);
    EXPECT_EQ(sLog.find(sNext), std::string::npos);
    EXPECT_NE(sLog.find("3 more records said before the log was open are not kept"), std::string::npos) << sLog;
}

// A logger that goes away takes the kept records with it: a later one starts empty.
TEST(EarlyLogTest, AResetLoggerLeavesNothingKept) {
    {
        LogFixture log("early-reset");
        EARLY_LOG_WRITE("EarlyLogTest", 0, "kept, then forgotten");
        EXPECT_EQ(EarlyLog::KeptCount(), 1u);
    }
    EXPECT_EQ(EarlyLog::KeptCount(), 0u);
    EXPECT_FALSE(EarlyLog::LogOpen());
}

// A record said after main has returned, while no log is open, goes into a store that is still
// there: under the sanitizers, one torn down with the program's statics ends the child with an
// error.
TEST(EarlyLogTest, ARecordSaidAfterTheStaticsAreGoneIsKeptSafely) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MyLog::ResetForTesting();
            EARLY_LOG_WRITE("EarlyLogTest", 1, "kept before the end");
            g_bSayAtTheVeryEnd = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
