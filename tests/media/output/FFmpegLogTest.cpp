/*
 * Checks which severity each FFmpeg log level gets and how text sent through av_log arrives in the
 * program's log. The second test depends on its order: the log is started, an EncodeUtility is
 * constructed to install the route, and only then are messages sent, with stderr captured so that
 * stray output would show.
 */
#include "media/output/FFmpegLog.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media/output/EncodeUtility.h"
#include "support/LogFixture.h"

namespace {
// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& sText, const std::string& sPart) {
    size_t n = 0;
    for (size_t i = sText.find(sPart); i != std::string::npos; i = sText.find(sPart, i + 1))
        ++n;
    return n;
}
}  // namespace

TEST(FFmpegLog, SeverityOfEachLevel) {
    const struct {
        int iLevel;
        int iSeverity;
    } kCases[] = {
        {AV_LOG_PANIC, 3},   {AV_LOG_FATAL, 3},    {AV_LOG_ERROR, 3}, {AV_LOG_WARNING, 2},
        {AV_LOG_INFO, 0},    {AV_LOG_VERBOSE, -1}, {AV_LOG_DEBUG, -1}, {AV_LOG_TRACE, -1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FFmpegLog::Severity(c.iLevel), c.iSeverity) << c.iLevel;
}

// What the encoders print goes into the log, one record per line, and nothing reaches the
// terminal; the chatter below information is dropped.
TEST(FFmpegLog, MessagesGoToTheLogNotTheTerminal) {
    LogFixture log("ffmpeg");
    ASSERT_TRUE(log.Start());
    EncodeUtility uEncoder;  // installs the route, as a conversion does
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_INFO, "Qavg: %.3f\n", 1234.5);
    // No newline ends this text, so the record is complete only with the next call.
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_DEBUG, "debug chatter\n");
    av_log(nullptr, AV_LOG_ERROR, "a 100%% failure\n");
    const std::string sTerminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sTerminal, "");
    const std::string sLog = log.LogText();
    EXPECT_NE(sLog.find("Message: Qavg: 1234.500\r\n"), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("Message: first half, second half\r\n"), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("Message: a 100% failure\r\n"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("debug chatter"), std::string::npos) << sLog;
    // Five calls give three records: the halves join and the debug line is dropped.
    EXPECT_EQ(Count(sLog, "Function: FFmpegLog::Route"), 3u) << sLog;
}
