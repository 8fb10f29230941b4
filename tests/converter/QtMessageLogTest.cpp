// Qt's messages: into our log, onto the terminal when a user must act on them or while the log
// is not open yet; a fatal one ends the program with Qt's words and one line of ours.

#include <gtest/gtest.h>

#ifdef QL_WITHOUT_DIALOG

TEST(QtMessageLogTest, NeedsQtWidgets) { GTEST_SKIP() << "built without the Qt dialog"; }

#else

#include <QString>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "converter/QtMessageLog.h"
#include "support/EarlyLog.h"
#include "support/LogFixture.h"

extern char** environ;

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
        // Before the log opens, every message reaches the terminal: nothing else would keep it.
        EXPECT_TRUE(QtMessageLog::OnTheTerminal(c.eType, false)) << c.eType;
        EXPECT_EQ(QtMessageLog::OnTheTerminal(c.eType, true), c.bForTheUser) << c.eType;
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

// Before the log opens (the first conversion opens it) what Qt says is on the terminal, and the
// log, once open, starts with it.
TEST(QtMessageLogTest, BeforeTheLogOpensQtGoesToTheTerminalAndIntoTheLogOnceItOpens) {
    LogFixture log("qt-early");
    ASSERT_FALSE(EarlyLog::LogOpen());
    QtMessageLog::Install();
    testing::internal::CaptureStderr();
    qWarning("qt.qpa.xcb: could not connect to display %s", ":99");
    qInfo("an early information");
    const std::string sTerminal = testing::internal::GetCapturedStderr();
    EXPECT_NE(sTerminal.find("could not connect to display :99"), std::string::npos) << sTerminal;
    EXPECT_NE(sTerminal.find("an early information"), std::string::npos) << sTerminal;
    EXPECT_EQ(EarlyLog::KeptCount(), 2u);

    ASSERT_TRUE(log.Start());
    qWarning("a note once the log is open");
    qInstallMessageHandler(nullptr);
    const std::string sLog = log.LogText();
    const size_t iFirst = sLog.find("Message: Qt: qt.qpa.xcb: could not connect to display :99");
    const size_t iSecond = sLog.find("Message: Qt: an early information");
    const size_t iThird = sLog.find("Message: Qt: a note once the log is open");
    ASSERT_NE(iFirst, std::string::npos) << sLog;
    ASSERT_NE(iSecond, std::string::npos) << sLog;
    ASSERT_NE(iThird, std::string::npos) << sLog;
    EXPECT_LT(iFirst, iSecond);
    EXPECT_LT(iSecond, iThird);
    EXPECT_EQ(EarlyLog::KeptCount(), 0u);
}

const char kNoPlugin[] = "This application failed to start because no Qt platform plugin could be initialized. "
                         "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
                         "offscreen, xcb.";

TEST(QtMessageLogTest, OurLineAfterAFatalMessageSaysWhatFailed) {
    const struct {
        const char* sWhat;
        const char* sMessage;
        const char* sPlatform;
        const char* sDisplay;
        const char* sLine;
    } kCases[] = {
        {"a platform named", kNoPlugin, "nosuchplatform", ":99",
         "quillora: cannot show its window: Qt could not start its platform plugin \"nosuchplatform\" (named by "
         "QT_QPA_PLATFORM); Qt's reason is in the lines above (README, \"Without a display\")"},
        {"the display's", kNoPlugin, "", ":99",
         "quillora: cannot show its window: Qt could not start its platform plugin for the display \":99\"; Qt's "
         "reason is in the lines above (README, \"Without a display\")"},
        {"neither set", kNoPlugin, nullptr, nullptr,
         "quillora: cannot show its window: Qt could not start its platform plugin; Qt's reason is in the lines "
         "above (README, \"Without a display\")"},
        {"another fatal message", "QWidget: Must construct a QApplication before a QWidget\nmore", nullptr, ":0",
         "quillora: Qt ended the program: QWidget: Must construct a QApplication before a QWidget"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(QtMessageLog::FatalLine(QString::fromUtf8(c.sMessage), c.sPlatform, c.sDisplay), c.sLine) << c.sWhat;
}

// Qt's fatal message ends the process with exit code 1 and our line last, not with an abort.
TEST(QtMessageLogTest, AFatalMessageEndsTheProgramWithCode1AndOurLineLast) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("QT_QPA_PLATFORM", "nosuchplatform", 1);
            QtMessageLog::Install();
            qFatal("%s", kNoPlugin);
        },
        testing::ExitedWithCode(1), "offscreen, xcb.\nquillora: cannot show its window: .*nosuchplatform");
}

// The program started with a platform Qt cannot load: Qt's reason and our line on the terminal,
// exit code 1, no crash files and no core.
TEST(QtMessageLogTest, AStartQtRefusesSaysWhyAndLeavesNoCrashReport) {
    const std::string sFolder =
        (std::filesystem::current_path() / ("refused-start-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(sFolder);
    std::filesystem::create_directories(sFolder + "/tmp");
    std::vector<std::string> vEnvironment;
    for (char** p = environ; *p; ++p) {
        const std::string s = *p;
        if (s.rfind("QT_QPA_PLATFORM=", 0) != 0 && s.rfind("TMPDIR=", 0) != 0)
            vEnvironment.push_back(s);
    }
    vEnvironment.push_back("QT_QPA_PLATFORM=nosuchplatform");
    vEnvironment.push_back("TMPDIR=" + sFolder + "/tmp");
    std::vector<char*> vEnv;
    for (std::string& s : vEnvironment)
        vEnv.push_back(s.data());
    vEnv.push_back(nullptr);
    std::string sProgram = QL_PROGRAM;
    char* aArgv[] = {sProgram.data(), nullptr};

    int aPipe[2];
    ASSERT_EQ(::pipe(aPipe), 0);
    const pid_t iPid = ::fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0) {
        ::dup2(aPipe[1], STDERR_FILENO);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        if (::chdir(sFolder.c_str()) != 0)
            ::_exit(126);
        ::execve(aArgv[0], aArgv, vEnv.data());
        ::_exit(127);
    }
    ::close(aPipe[1]);
    std::string sTerminal;
    char aBuffer[4096];
    for (;;) {
        const ssize_t n = ::read(aPipe[0], aBuffer, sizeof(aBuffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sTerminal.append(aBuffer, size_t(n));
    }
    ::close(aPipe[0]);
    int iStatus = 0;
    ASSERT_EQ(::waitpid(iPid, &iStatus, 0), iPid);

    ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0) << "\n"
                                    << sTerminal;
    EXPECT_EQ(WEXITSTATUS(iStatus), 1) << sTerminal;
    // Qt's own reason, naming the plugin.
    EXPECT_NE(sTerminal.find("Could not find the Qt platform plugin \"nosuchplatform\""), std::string::npos)
        << sTerminal;
    // Our line, last.
    std::string sLast = sTerminal;
    while (!sLast.empty() && sLast.back() == '\n')
        sLast.pop_back();
    sLast = sLast.substr(sLast.rfind('\n') + 1);
    const std::string sOurs =
        "quillora: cannot show its window: Qt could not start its platform plugin \"nosuchplatform\"";
    EXPECT_EQ(sLast.rfind(sOurs, 0), 0u) << sTerminal;
    // Neither a crash report nor a core.
    for (const auto& e : std::filesystem::recursive_directory_iterator(sFolder)) {
        const std::string sName = e.path().filename().string();
        EXPECT_NE(sName, "ERRORLOG.TXT");
        EXPECT_NE(sName, "CRASH.DMP");
        EXPECT_NE(sName, "CRASH.PENDING");
        EXPECT_NE(sName.rfind("core", 0), 0u) << sName;
    }
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
}

}  // namespace

#endif
