// Qt's messages: into our log, onto the terminal only when a user must act on them.

#include <gtest/gtest.h>

#ifdef QL_WITHOUT_DIALOG

TEST(QtMessageLogTest, NeedsQtWidgets) { GTEST_SKIP() << "built without the Qt dialog"; }

#else

#include <string>

#include "converter/QtMessageLog.h"
#include "support/LogFixture.h"

namespace {

TEST(QtMessageLogTest, SeverityAndTerminalOfEachType) {
    const struct {
        QtMsgType eType;
        int iSeverity;
        bool bForTheUser;
    } kCases[] = {
        {QtDebugMsg, 0, false},   {QtInfoMsg, 0, false}, {QtWarningMsg, 2, false},
        {QtCriticalMsg, 3, true}, {QtFatalMsg, 3, true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(QtMessageLog::Severity(c.eType), c.iSeverity) << c.eType;
        EXPECT_EQ(QtMessageLog::ForTheUser(c.eType), c.bForTheUser) << c.eType;
    }
}

TEST(QtMessageLogTest, NotesGoToTheLogOnly) {
    LogFixture log("qt-messages");
    ASSERT_TRUE(log.Start());
    QtMessageLog::Install();
    testing::internal::CaptureStderr();
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '%s'", "/tmp/runtime-test");
    qInfo("an information");
    qCritical("a failure the user must see");
    const std::string sTerminal = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);

    EXPECT_EQ(sTerminal.find("XDG_RUNTIME_DIR"), std::string::npos) << sTerminal;
    EXPECT_EQ(sTerminal.find("an information"), std::string::npos) << sTerminal;
    EXPECT_NE(sTerminal.find("a failure the user must see"), std::string::npos) << sTerminal;
    const std::string sLog = log.LogText();
    for (const char* sPart : {"Message: Qt: QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-test'",
                              "Message: Qt: an information", "Message: Qt: a failure the user must see"})
        EXPECT_NE(sLog.find(sPart), std::string::npos) << sPart << "\n" << sLog;
}

}  // namespace

#endif
