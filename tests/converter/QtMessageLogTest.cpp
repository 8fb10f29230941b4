// Qt's messages: into our log, onto the terminal when a user must act on them or while the log
// is not open yet. A fatal one ends a start Qt refuses with Qt's words, one line of ours and exit
// code 1; once the application is up it is a fault of ours: logged, then an abort that the crash
// handler reports. The handler goes when main returns: what Qt says after that is Qt's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef QL_WITHOUT_DIALOG

TEST(QtMessageLogTest, NeedsQtWidgets) { GTEST_SKIP() << "built without the Qt dialog"; }

#else

#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glob.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/XvfbServer.h"
#include "converter/QtMessageLog.h"
#include "support/CrashHandler.h"
#include "support/EarlyLog.h"
#include "support/LogFixture.h"
#include "support/MyLog.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    std::string sTerminal;
    {
        QtMessageLog oMessages;
        testing::internal::CaptureStderr();
        qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '%s'", "/tmp/runtime-test");
        qInfo("an information");
        qCritical("a failure the user must see");
        sTerminal = testing::internal::GetCapturedStderr();
    }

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
    {
        QtMessageLog oMessages;
        testing::internal::CaptureStderr();
        qWarning("qt.qpa.xcb: could not connect to display %s", ":99");
        qInfo("an early information");
        const std::string sTerminal = testing::internal::GetCapturedStderr();
        EXPECT_NE(sTerminal.find("could not connect to display :99"), std::string::npos) << sTerminal;
        EXPECT_NE(sTerminal.find("an early information"), std::string::npos) << sTerminal;
        EXPECT_EQ(EarlyLog::KeptCount(), 2u);

        ASSERT_TRUE(log.Start());
        qWarning("a note once the log is open");
    }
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

// The handler is held by an object (main's): once it is gone, Qt's messages go where they went
// before, not into a log whose parts the program's end may have torn down.
TEST(QtMessageLogTest, TheHandlerGoesWithItsObject) {
    LogFixture log("qt-handler");
    static std::vector<std::string> s_vBefore;
    s_vBefore.clear();
    const QtMessageHandler fOuter = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& sMessage) {
            s_vBefore.push_back(sMessage.toStdString());
        });
    {
        QtMessageLog oMessages;
        testing::internal::CaptureStderr();
        qWarning("while the object lives");
        testing::internal::GetCapturedStderr();
    }
    qWarning("after the object");
    qInstallMessageHandler(fOuter);
    EXPECT_EQ(s_vBefore, std::vector<std::string>{"after the object"});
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

// Names the folder of a test that runs death tests: the child, which runs the test again from its
// start, finds the one the test made.
constexpr const char* kSharedFolderVariable = "QL_QT_MESSAGE_TEST_FOLDER";

// A folder of the test's own, the same in a death test's child as in the test itself.
std::string FolderSharedWithTheChild(const std::string& sTag) {
    if (const char* s = std::getenv(kSharedFolderVariable))
        return s;
    const std::string sFolder = (std::filesystem::current_path() / (sTag + "-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(sFolder);
    std::filesystem::create_directories(sFolder);
    ::setenv(kSharedFolderVariable, sFolder.c_str(), 1);
    return sFolder;
}

// How a fatal message ends the program: a start Qt refuses with exit code 1 and our line after
// Qt's words; a fault once the application is up with an abort, and no line of ours saying the
// start failed.
TEST(QtMessageLogTest, AFatalMessageEndsARefusedStartWithCode1AndAFaultWithAnAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* sWhat;
        const char* sMessage;
        bool bApplicationUp;
        bool bAborts;
        // What the terminal shows: Qt's words, then ours when the start was refused.
        std::string sTerminal;
    } kCases[] = {
        {"no platform plugin, before the application is up", kNoPlugin, false, false,
         "offscreen, xcb.\nquillora: cannot show its window: Qt could not start its platform plugin "
         "\"nosuchplatform\" (named by QT_QPA_PLATFORM)"},
        {"no platform plugin, said once the application is up", kNoPlugin, true, false,
         "offscreen, xcb.\nquillora: cannot show its window: Qt could not start its platform plugin "
         "\"nosuchplatform\" (named by QT_QPA_PLATFORM)"},
        {"another fatal message before the application is up",
         "QWidget: Must construct a QApplication before a QWidget", false, false,
         "QWidget: Must construct a QApplication before a QWidget\nquillora: Qt ended the program: QWidget: Must "
         "construct a QApplication before a QWidget\n"},
        {"a fault of ours once the application is up", "QThread: Destroyed while thread is still running", true, true,
         "QThread: Destroyed while thread is still running\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sWhat);
        const auto fFatal = [&c] {
            ::setenv("QT_QPA_PLATFORM", "nosuchplatform", 1);
            QtMessageLog oMessages;
            if (c.bApplicationUp)
                QtMessageLog::ApplicationUp();
            qFatal("%s", c.sMessage);
        };
        if (c.bAborts)
            EXPECT_EXIT(fFatal(), testing::KilledBySignal(SIGABRT),
                        testing::AllOf(testing::HasSubstr(c.sTerminal), testing::Not(testing::HasSubstr("quillora:"))));
        else
            EXPECT_EXIT(fFatal(), testing::ExitedWithCode(1), testing::HasSubstr(c.sTerminal));
    }
}

// A fault of ours once the application is up: in the log first, then the crash handler's report
// (its files and the marker the next start reports from).
TEST(QtMessageLogTest, AFaultOnceTheApplicationIsUpIsLoggedAndReportedByTheCrashHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string sFolder = FolderSharedWithTheChild("qt-fault");
    EXPECT_EXIT(
        {
            MyLog::ResetForTesting();
            MyLog::Initialize("Test");
            MyLog* pLog = MyLog::GetInstance();
            pLog->SetLogFolder(sFolder);
            pLog->SetLogFileName("qt-fault.txt");
            if (!pLog->InitializeLogFiles())
                std::_Exit(90);
            g_oMyLog = pLog;
            CrashHandler::ResetForTesting();
            if (!CrashHandler::Install(sFolder))
                std::_Exit(91);
            QtMessageLog oMessages;
            QtMessageLog::ApplicationUp();
            qFatal("QThread: Destroyed while thread is still running");
        },
        testing::KilledBySignal(SIGABRT),
        testing::AllOf(testing::HasSubstr("QThread: Destroyed while thread is still running\n"),
                       testing::HasSubstr("writing minidump")));
    const std::string sLog = LogFixture::ReadFile(sFolder + "/qt-fault.txt");
    EXPECT_NE(sLog.find("Message: Qt: QThread: Destroyed while thread is still running"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("quillora:"), std::string::npos) << sLog;
    EXPECT_EQ(LogFixture::ReadFile(sFolder + "/" + CrashHandler::DUMP_NAME).rfind("Signal: 6\n", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(sFolder + "/" + CrashHandler::ERROR_LOG_NAME));
    EXPECT_TRUE(std::filesystem::exists(sFolder + "/" + CrashHandler::PENDING_NAME));
    ::unsetenv(kSharedFolderVariable);
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
}

// ---- The program itself ------------------------------------------------------------------------

// The built program started as a user would: in a folder of its own, with the environment
// changed as given, its terminal (stdout and stderr) collected.
class ProgramRun {
public:
    ~ProgramRun() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, nullptr, 0);
        }
        if (m_uReader.joinable())
            m_uReader.join();
    }

    // vSet: "NAME=value" entries that replace this process's; bCores: the core size limit
    // raised as far as it goes, so that an abort would leave a core.
    bool Start(const std::string& sFolder, const std::vector<std::string>& vSet, bool bCores) {
        // Made before the fork: other threads of this process may be running.
        std::vector<std::string> vEnvironment;
        for (char** p = environ; *p; ++p) {
            const std::string s = *p;
            bool bReplaced = false;
            for (const std::string& sSet : vSet)
                bReplaced = bReplaced || s.compare(0, sSet.find('=') + 1, sSet, 0, sSet.find('=') + 1) == 0;
            if (!bReplaced)
                vEnvironment.push_back(s);
        }
        vEnvironment.insert(vEnvironment.end(), vSet.begin(), vSet.end());
        std::vector<char*> vEnv;
        for (std::string& s : vEnvironment)
            vEnv.push_back(s.data());
        vEnv.push_back(nullptr);
        m_sProgram = QL_PROGRAM;
        char* aArgv[] = {m_sProgram.data(), nullptr};
        rlimit uCore {};
        ::getrlimit(RLIMIT_CORE, &uCore);
        uCore.rlim_cur = uCore.rlim_max;

        int aPipe[2];
        if (::pipe(aPipe) != 0)
            return false;
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::dup2(aPipe[1], STDOUT_FILENO);
            ::dup2(aPipe[1], STDERR_FILENO);
            ::close(aPipe[0]);
            ::close(aPipe[1]);
            if (bCores)
                ::setrlimit(RLIMIT_CORE, &uCore);
            if (::chdir(sFolder.c_str()) != 0)
                ::_exit(126);
            ::execve(aArgv[0], aArgv, vEnv.data());
            ::_exit(127);
        }
        ::close(aPipe[1]);
        if (m_iPid < 0) {
            ::close(aPipe[0]);
            return false;
        }
        m_uReader = std::thread([this, iFile = aPipe[0]] {
            char aBuffer[4096];
            for (;;) {
                const ssize_t n = ::read(iFile, aBuffer, sizeof(aBuffer));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(m_uLock);
                m_sTerminal.append(aBuffer, size_t(n));
            }
            ::close(iFile);
        });
        return true;
    }

    pid_t Pid() const { return m_iPid; }

    // The wait status once the program has ended and its terminal has closed; -1 (and the
    // program killed) when it has not ended within iSeconds.
    int Wait(int iSeconds) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
        int iStatus = -1;
        while (m_iPid > 0) {
            const pid_t iEnded = ::waitpid(m_iPid, &iStatus, WNOHANG);
            if (iEnded == m_iPid)
                break;
            if (iEnded < 0 || std::chrono::steady_clock::now() > tEnd) {
                ::kill(m_iPid, SIGKILL);
                ::waitpid(m_iPid, nullptr, 0);
                iStatus = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_iPid = -1;
        if (m_uReader.joinable())
            m_uReader.join();
        return iStatus;
    }

    std::string Terminal() {
        std::lock_guard<std::mutex> lock(m_uLock);
        return m_sTerminal;
    }

private:
    std::string m_sProgram;
    pid_t m_iPid = -1;
    std::thread m_uReader;
    std::mutex m_uLock;  // guards m_sTerminal
    std::string m_sTerminal;
};

// The sanitizer's options with one more: ours come last and win.
std::string SanitizerOptionsWith(const char* sOption) {
    const char* s = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (s && *s ? std::string(s) + ":" : std::string()) + sOption;
}

std::string FirstLine(const char* sPath) {
    std::ifstream in(sPath);
    std::string s;
    std::getline(in, s);
    return s;
}

// Where this machine writes the core of process iPid, named sName, whose working folder is
// sFolder: kernel.core_pattern as a glob. Empty when the pattern hands cores to a program
// ("|...", systemd-coredump or apport): where that one keeps them is its own business.
std::string CoreGlob(const std::string& sFolder, pid_t iPid, const std::string& sName) {
    const std::string sPattern = FirstLine("/proc/sys/kernel/core_pattern");
    if (sPattern.empty() || sPattern[0] == '|')
        return "";
    const std::string sPid = std::to_string(iPid);
    std::string sGlob;
    bool bPid = false;
    for (size_t i = 0; i < sPattern.size(); ++i) {
        const char c = sPattern[i];
        if (c == '%' && i + 1 < sPattern.size()) {
            switch (sPattern[++i]) {
            case '%':
                sGlob += '%';
                break;
            case 'p':
            case 'P':
                sGlob += sPid;
                bPid = true;
                break;
            case 'e':
                sGlob += sName.substr(0, 15);
                break;
            default:
                sGlob += '*';
            }
        } else {
            if (c == '*' || c == '?' || c == '[' || c == '\\')
                sGlob += '\\';
            sGlob += c;
        }
    }
    if (!bPid && FirstLine("/proc/sys/kernel/core_uses_pid") == "1")
        sGlob += "." + sPid;
    return sGlob[0] == '/' ? sGlob : sFolder + "/" + sGlob;
}

std::vector<std::string> Matching(const std::string& sGlob) {
    std::vector<std::string> v;
    glob_t uFound {};
    if (::glob(sGlob.c_str(), 0, nullptr, &uFound) == 0)
        v.assign(uFound.gl_pathv, uFound.gl_pathv + uFound.gl_pathc);
    ::globfree(&uFound);
    return v;
}

// Whether a process that aborts in sFolder with the core limit raised leaves a core where
// CoreGlob looks, tried with a shell that aborts itself: only then can "no core" fail here.
// sWhy says why not.
bool CoresAreFound(const std::string& sFolder, std::string& sWhy) {
    rlimit uCore {};
    ::getrlimit(RLIMIT_CORE, &uCore);
    if (uCore.rlim_max == 0) {
        sWhy = "the hard limit on core files is 0";
        return false;
    }
    uCore.rlim_cur = uCore.rlim_max;
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        ::setrlimit(RLIMIT_CORE, &uCore);
        if (::chdir(sFolder.c_str()) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", "kill -ABRT $$", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (iPid < 0) {
        sWhy = "no process could be started";
        return false;
    }
    int iStatus = 0;
    ::waitpid(iPid, &iStatus, 0);
    const std::string sGlob = CoreGlob(sFolder, iPid, "sh");
    if (sGlob.empty()) {
        sWhy = "kernel.core_pattern hands cores to a program (" + FirstLine("/proc/sys/kernel/core_pattern") + ")";
        return false;
    }
    const std::vector<std::string> vCores = Matching(sGlob);
    for (const std::string& sCore : vCores)
        ::unlink(sCore.c_str());
    if (vCores.empty())
        sWhy = "a shell that aborted left no core at " + sGlob;
    return !vCores.empty();
}

// The program started with a platform Qt cannot load: Qt's reason and our line on the terminal,
// exit code 1, no crash files and no core, with cores allowed as far as this machine allows them.
TEST(QtMessageLogTest, AStartQtRefusesSaysWhyAndLeavesNoCrashReport) {
    const std::string sFolder =
        (std::filesystem::current_path() / ("refused-start-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(sFolder);
    std::filesystem::create_directories(sFolder + "/tmp");
    std::filesystem::create_directories(sFolder + "/control");
    std::string sWhyNot;
    const bool bCoresFound = CoresAreFound(sFolder + "/control", sWhyNot);
    if (!bCoresFound) {
        // The check below is then only a guard: an abort would leave its core elsewhere or none.
        RecordProperty("core_check", "only a guard: " + sWhyNot);
        std::cout << "[ NOTE     ] the check for a core is only a guard here: " << sWhyNot << "\n";
    }

    ProgramRun oRun;
    // The sanitizer turns cores off at its start unless told not to.
    ASSERT_TRUE(oRun.Start(sFolder, {"QT_QPA_PLATFORM=nosuchplatform", "TMPDIR=" + sFolder + "/tmp",
                                     SanitizerOptionsWith("disable_coredump=0")},
                           true));
    const pid_t iPid = oRun.Pid();
    const int iStatus = oRun.Wait(300);
    const std::string sTerminal = oRun.Terminal();

    EXPECT_TRUE(WIFEXITED(iStatus)) << "status " << iStatus << ", ended by signal "
                                    << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0) << "\n" << sTerminal;
    EXPECT_EQ(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, 1) << sTerminal;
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
    const std::string sCores = CoreGlob(sFolder, iPid, "quillora");
    if (!sCores.empty()) {
        const std::vector<std::string> vCores = Matching(sCores);
        EXPECT_TRUE(vCores.empty()) << vCores.front();
        for (const std::string& sCore : vCores)
            ::unlink(sCore.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
}

// The top-level window named sTitle on the display, or 0.
Window FindTopLevel(Display* pDisplay, const char* sTitle) {
    Window uRoot = 0, uParent = 0;
    Window* pChildren = nullptr;
    unsigned int iCount = 0;
    Window uFound = 0;
    if (!XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &uRoot, &uParent, &pChildren, &iCount))
        return 0;
    for (unsigned int i = 0; i < iCount && !uFound; ++i) {
        XWindowAttributes uAttributes {};
        char* sName = nullptr;
        if (XGetWindowAttributes(pDisplay, pChildren[i], &uAttributes) && uAttributes.map_state == IsViewable &&
            XFetchName(pDisplay, pChildren[i], &sName) && sName && std::string(sName) == sTitle)
            uFound = pChildren[i];
        if (sName)
            XFree(sName);
    }
    if (pChildren)
        XFree(pChildren);
    return uFound;
}

// The window manager's close (the title bar's button): WM_DELETE_WINDOW.
void AskToClose(Display* pDisplay, Window uWindow) {
    XEvent uEvent {};
    uEvent.xclient.type = ClientMessage;
    uEvent.xclient.window = uWindow;
    uEvent.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    uEvent.xclient.format = 32;
    uEvent.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    uEvent.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, uWindow, False, NoEventMask, &uEvent);
    XFlush(pDisplay);
}

// The program opened and closed before any conversion (the log never opened), with Qt saying
// things after main has returned: Qt unloads its plugins while the program's statics are torn
// down, and these rules make it say so. What it says then reaches Qt's own output; run under
// the sanitizers, a store of ours torn down before it would end the program with an error.
TEST(QtMessageLogTest, WhatQtSaysAfterMainReturnsReachesNoTornDownState) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer oServer;
    ASSERT_TRUE(oServer.Start(640, 480));
    const std::string sFolder =
        (std::filesystem::current_path() / ("after-main-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(sFolder);
    std::filesystem::create_directories(sFolder + "/tmp");

    ProgramRun oRun;
    // A few notes at the start (fewer than the early log keeps), and Qt's notes on unloading
    // its plugins at the end. libdbus leaves a buffer behind at exit that the leak checker
    // would report: leaks are not what this test looks at.
    ASSERT_TRUE(oRun.Start(sFolder,
                           {"DISPLAY=" + oServer.Display(), "QT_QPA_PLATFORM=xcb", "TMPDIR=" + sFolder + "/tmp",
                            "QT_FORCE_STDERR_LOGGING=1",
                            "QT_LOGGING_RULES=qt.core.library.debug=true;qt.core.plugin.loader.debug=true",
                            SanitizerOptionsWith("detect_leaks=0")},
                           false));
    Display* pDisplay = XOpenDisplay(oServer.Display().c_str());
    ASSERT_NE(pDisplay, nullptr);
    Window uDialog = 0;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(uDialog = FindTopLevel(pDisplay, "Quillora")) && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (uDialog)
        AskToClose(pDisplay, uDialog);
    XCloseDisplay(pDisplay);
    ASSERT_NE(uDialog, 0u) << "the dialog never showed\n" << oRun.Terminal();
    const int iStatus = oRun.Wait(300);
    const std::string sTerminal = oRun.Terminal();

    ASSERT_TRUE(WIFEXITED(iStatus)) << "status " << iStatus << ", ended by signal "
                                    << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0) << "\n" << sTerminal;
    EXPECT_EQ(WEXITSTATUS(iStatus), 0) << sTerminal;
    // Qt did say something after main returned (else this test proves nothing).
    EXPECT_NE(sTerminal.find("unloaded library"), std::string::npos) << sTerminal;
    std::error_code ec;
    std::filesystem::remove_all(sFolder, ec);
}

}  // namespace

#endif
