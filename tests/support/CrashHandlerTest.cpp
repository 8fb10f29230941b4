#include "support/CrashHandler.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/CrashSignals.h"
#include "support/ErrorHandler.h"
#include "support/LogFixture.h"
#include "support/LoopbackListener.h"
#include "common/PrivateTestFolder.h"
#include "support/Utility.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The report text of a received "error=" form, URL-decoded.
std::string ReportOfPost(const std::string& sReceived) {
    const size_t iBody = sReceived.find("\r\n\r\nerror=");
    if (iBody == std::string::npos)
        return std::string();
    std::string sText;
    const std::string sEncoded = sReceived.substr(iBody + 10);
    for (size_t i = 0; i < sEncoded.size(); ++i) {
        if (sEncoded[i] == '+')
            sText.push_back(' ');
        else if (sEncoded[i] == '%' && i + 2 < sEncoded.size()) {
            sText.push_back(static_cast<char>(std::stoi(sEncoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else
            sText.push_back(sEncoded[i]);
    }
    return sText;
}

// A file part of the report ("LOGFILE", "CACHEFILE"), decoded and uncompressed; "(no part)"
// when the report lacks it, "(bad part)" when it is not a zlib stream.
std::string FilePart(const std::string& sReport, const std::string& sName) {
    const std::string sOpen = "<___" + sName + "___>", sClose = "</___" + sName + "___>";
    const size_t a = sReport.find(sOpen), b = sReport.find(sClose);
    if (a == std::string::npos || b == std::string::npos || b < a)
        return "(no part)";
    const size_t iStart = a + sOpen.size();
    std::vector<unsigned char> v = Utility::Base64Decode(sReport.substr(iStart, b - iStart));
    std::string sData(4096, '\0');
    uLongf n = sData.size();
    if (uncompress(reinterpret_cast<Bytef*>(sData.data()), &n, v.data(), v.size()) != Z_OK)
        return "(bad part)";
    sData.resize(n);
    return sData;
}

// The ASCII part of a UTF-16LE text.
std::string Narrow(const std::string& sWide) {
    std::string s;
    for (size_t i = 0; i + 1 < sWide.size(); i += 2)
        s.push_back(sWide[i + 1] == 0 ? sWide[i] : '?');
    return s;
}

// This program as a crash marker names it: its executable's path.
std::string ThisProgram() {
    return fs::read_symlink("/proc/self/exe").string();
}

class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pFolder = std::make_unique<PrivateTestFolder>("crash-test");
        m_uFolder = m_pFolder->Path();
        ASSERT_FALSE(m_uFolder.empty());
    }

    // Runs pCrash in a child that installed the handler; returns the child's wait status.
    int RunChild(void (*pCrash)()) {
        pid_t iChild = fork();
        if (iChild == 0) {
            CrashHandler::ResetForTesting();
            if (!CrashHandler::Install(m_uFolder.string()))
                _exit(90);
            pCrash();
            _exit(91);
        }
        int iStatus = 0;
        waitpid(iChild, &iStatus, 0);
        return iStatus;
    }

    std::unique_ptr<PrivateTestFolder> m_pFolder;
    fs::path m_uFolder;
};

void CrashBySegv() {
    raise(SIGSEGV);
}
void CrashByUncaughtException() {
    // On a thread of its own: the test framework catches exceptions of the test body.
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
}
void CrashTwice() {
    // A second call (another thread crashing later) is refused without touching the files.
    CrashHandler::HandleException(SIGBUS, "Default");
    fs::path uFolder = CrashHandler::GetFolder();
    const auto iBefore = fs::file_size(uFolder / "CRASH.DMP");
    fs::remove(uFolder / "ERRORLOG.TXT");
    const int iSecond = CrashHandler::HandleException(SIGSEGV, "Default");
    const bool bUntouched = !fs::exists(uFolder / "ERRORLOG.TXT") &&
                            fs::file_size(uFolder / "CRASH.DMP") == iBefore;
    _exit(iSecond == 0 && bUntouched ? 0 : 1);
}

TEST_F(CrashHandlerTest, FaultWritesModuleListAndStack) {
    const int iStatus = RunChild(CrashBySegv);
    ASSERT_TRUE(WIFSIGNALED(iStatus)) << iStatus;
    EXPECT_EQ(WTERMSIG(iStatus), SIGSEGV);
    const std::string sErrorLog = ReadFile(m_uFolder / "ERRORLOG.TXT");
    ASSERT_FALSE(sErrorLog.empty());
    // UTF-16LE without a byte-order mark, CR LF line ends.
    EXPECT_EQ(sErrorLog.size() % 2, 0u);
    const std::string s = Narrow(sErrorLog);
    EXPECT_EQ(s.rfind("Module 1\r\n/", 0), 0u) << s.substr(0, 200);
    EXPECT_NE(s.find("Image Base: 0x"), std::string::npos);
    EXPECT_NE(s.find("Checksum:   0x00000000  Time Stamp: 0x"), std::string::npos);
    EXPECT_NE(s.find("File Size:  "), std::string::npos);
    EXPECT_NE(s.find("Version Information:\r\n"), std::string::npos);
    EXPECT_NE(s.find("CrashHandlerTest"), std::string::npos);  // the program itself
    EXPECT_NE(s.find("libc"), std::string::npos);
    const std::string sEnd = "\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    ASSERT_GE(s.size(), sEnd.size());
    EXPECT_EQ(s.substr(s.size() - sEnd.size()), sEnd);

    const std::string sDump = ReadFile(m_uFolder / "CRASH.DMP");
    EXPECT_EQ(sDump.rfind("Signal: 11\n", 0), 0u) << sDump.substr(0, 100);
    EXPECT_GT(sDump.size(), 20u);
    EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.PENDING"));
    EXPECT_EQ(ReadFile(m_uFolder / "CRASH.PENDING"), ThisProgram()) << "the marker names the program that crashed";
}

TEST_F(CrashHandlerTest, UncaughtExceptionWritesTheFilesOnce) {
    const int iStatus = RunChild(CrashByUncaughtException);
    ASSERT_TRUE(WIFSIGNALED(iStatus));
    EXPECT_EQ(WTERMSIG(iStatus), SIGABRT);
    // The abort() that follows terminate reaches the handler again and is refused: the
    // stack file still names the terminate path.
    EXPECT_EQ(ReadFile(m_uFolder / "CRASH.DMP").rfind("Signal: 0 (terminate)\n", 0), 0u);
    EXPECT_FALSE(ReadFile(m_uFolder / "ERRORLOG.TXT").empty());
}

TEST_F(CrashHandlerTest, SecondCrashIsRefused) {
    const int iStatus = RunChild(CrashTwice);
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
}

TEST_F(CrashHandlerTest, FullDumpTypeLeavesNoReportMarker) {
    const int iStatus = RunChild([] {
        g_iMiniDumpType = CrashHandler::FULL_MEMORY_DUMP;
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(iStatus));
    EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.DMP"));
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
}

TEST_F(CrashHandlerTest, UnwritableFolderReturnsZero) {
    const int iStatus = RunChild([] {
        CrashHandler::Install("/proc/no-such-folder");
        _exit(CrashHandler::HandleException(SIGSEGV, "Default") == 0 ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
}

TEST(CrashHandlerReportTest, CacheSecretsAreEmptiedMarkersKept) {
    struct Row {
        const char* sName;
        std::string sCache;
        std::string sExpected;
    } aRows[] = {
        {"GUI password", "<__GUI_PASSWORD__>hunter2</__GUI_PASSWORD__>\n<__X__>1</__X__>",
         "<__GUI_PASSWORD__></__GUI_PASSWORD__>\n<__X__>1</__X__>"},
        {"proxy password", "<__PROXY_PASSWORD__>p</__PROXY_PASSWORD__>",
         "<__PROXY_PASSWORD__></__PROXY_PASSWORD__>"},
        {"meeting manager key and vector",
         "<__DEFAULT_AES_KEY_FOR_MEETING_MANAGER__>k</__DEFAULT_AES_KEY_FOR_MEETING_MANAGER__>"
         "<__DEFAULT_AES_IV_FOR_MEETING_MANAGER__>v</__DEFAULT_AES_IV_FOR_MEETING_MANAGER__>",
         "<__DEFAULT_AES_KEY_FOR_MEETING_MANAGER__></__DEFAULT_AES_KEY_FOR_MEETING_MANAGER__>"
         "<__DEFAULT_AES_IV_FOR_MEETING_MANAGER__></__DEFAULT_AES_IV_FOR_MEETING_MANAGER__>"},
        {"access code", "<__ACCESS_CODE__>1234</__ACCESS_CODE__>",
         "<__ACCESS_CODE__></__ACCESS_CODE__>"},
        {"absent element leaves the text", "<__LOG_LEVEL__>3</__LOG_LEVEL__>",
         "<__LOG_LEVEL__>3</__LOG_LEVEL__>"},
        {"unclosed element", "<__GUI_PASSWORD__>x", "<__GUI_PASSWORD__>x"},
        {"inside the file's own element",
         "<__CACHE__>\r\n<__A__>1</__A__>\r\n<__PROXY_PASSWORD__>p</__PROXY_PASSWORD__>\r\n</__CACHE__>",
         "<__CACHE__>\r\n<__A__>1</__A__>\r\n<__PROXY_PASSWORD__></__PROXY_PASSWORD__>\r\n</__CACHE__>"},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(CrashHandler::CleanCacheText(r.sCache), r.sExpected) << r.sName;
}

TEST(CrashHandlerReportTest, CompressIsAZlibStreamAndRespectsTheCapacity) {
    const std::string sData(20000, 'a');
    std::string sOut = "prefix";
    const size_t n = CrashHandler::Compress(sData.data(), sData.size(), sOut, sData.size() + 513);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(sOut.size(), 6 + n);
    std::string sBack(sData.size(), '\0');
    uLongf iBack = sBack.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(sBack.data()), &iBack,
                         reinterpret_cast<const Bytef*>(sOut.data() + 6), n),
              Z_OK);
    EXPECT_EQ(sBack, sData);
    std::string sSmall;
    EXPECT_EQ(CrashHandler::Compress(sData.data(), sData.size(), sSmall, 10), 0u);
    EXPECT_TRUE(sSmall.empty());
}

TEST(CrashHandlerReportTest, ReportLayoutWithAMissingFile) {
    const std::string sLog = "log text", sCache = "<__GUI_PASSWORD__>secret1</__GUI_PASSWORD__>";
    const std::string s = CrashHandler::BuildReport("1.2.3", "\nComputer Name: pc", 5, "err",
                                                    &sLog, &sCache, nullptr);
    EXPECT_NE(s.find("\n\nVersion: 1.2.3\nComputer Name: pc\nGetLastError() returns: 5\nError: err\n"
                     "Log: original size = 8, compressed size = "),
              std::string::npos)
        << s;
    // The log goes as written, without a NUL after it.
    EXPECT_NE(s.find("\n<___LOGFILESIZE___>8</___LOGFILESIZE___>"), std::string::npos);
    EXPECT_EQ(FilePart(s, "LOGFILE"), sLog);
    EXPECT_NE(s.find("\n<___DUMPFILESIZE___>0</___DUMPFILESIZE___>\n<___DUMPFILE___></___DUMPFILE___>&&xyz\n"),
              std::string::npos);
    // The cache part decodes to the cleaned text with its NUL.
    EXPECT_EQ(FilePart(s, "CACHEFILE"), std::string("<__GUI_PASSWORD__></__GUI_PASSWORD__>") + '\0');
    EXPECT_EQ(s.find("secret1"), std::string::npos);
}

TEST_F(CrashHandlerTest, PendingReportIsSentAtTheNextStartWithTheCrashedRunsLogWithoutSecrets) {
    // What the crashed run left behind: its log, its files and the marker.
    LogFixture uLog("crash-report");
    std::ofstream(uLog.Folder() + "/Client.txt", std::ios::binary) << "crashed run: the last steps\r\n";
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    std::ofstream(m_uFolder / "CRASH.DMP") << "Signal: 11\nframe\n";
    std::ofstream(m_uFolder / "CRASH.PENDING") << ThisProgram();
    std::ofstream(m_uFolder / "Cache.xml") << "<__CACHE__><__GUI_PASSWORD__>hunter2</__GUI_PASSWORD__></__CACHE__>";
    CrashHandler::SetCacheFile((m_uFolder / "Cache.xml").string());
    // The next start opens its own log first, which moves the crashed run's one aside.
    ASSERT_TRUE(uLog.Start("Client.txt"));
    LOG_WRITE("CrashHandlerTest", 0, "the next run starts");

    LoopbackListener uServer;
    ErrorHandler::SetReportServer("", "127.0.0.1", uServer.m_iPort);
    std::string sReceived;
    std::thread t([&] { sReceived = uServer.ReceiveAll(); });
    EXPECT_TRUE(CrashHandler::SendPendingReport());
    t.join();
    ErrorHandler::SetReportServer("", "");
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
    const std::string sText = ReportOfPost(sReceived);
    ASSERT_FALSE(sText.empty()) << sReceived;
    EXPECT_EQ(sText.rfind("Glimmerdock sCurrentFile = " + (m_uFolder / "CRASH.DMP").string(), 0), 0u);
    EXPECT_NE(sText.find("<___DUMPFILESIZE___>17</___DUMPFILESIZE___>"), std::string::npos);
    const std::string sCache = FilePart(sText, "CACHEFILE");
    EXPECT_NE(sCache.find("<__GUI_PASSWORD__></__GUI_PASSWORD__>"), std::string::npos) << sCache;
    EXPECT_EQ(sCache.find("hunter2"), std::string::npos);
    // The crashed run's log as it was written (no NUL after it), not the new run's.
    EXPECT_EQ(FilePart(sText, "LOGFILE"), std::string("crashed run: the last steps\r\n"));
    EXPECT_NE(sText.find("<___LOGFILESIZE___>29</___LOGFILESIZE___>"), std::string::npos) << sText.substr(0, 600);
    EXPECT_NE(sText.find("\nLog: original size = 29, compressed size = "), std::string::npos);
    // The machine's address, not a loopback one, when it has another.
    const size_t iIP = sText.find("\nComputer IP: ");
    ASSERT_NE(iIP, std::string::npos);
    const std::string sIP = sText.substr(iIP + 14, sText.find('\n', iIP + 1) - iIP - 14);
    if (!ErrorHandler::OwnIPv4Addresses().empty() && !sIP.empty()) {
        EXPECT_NE(sIP.rfind("127.", 0), 0u) << sIP;
    }
    EXPECT_NE(uLog.LogText().find("the next run starts"), std::string::npos);
    // Without a marker there is nothing to send.
    EXPECT_FALSE(CrashHandler::SendPendingReport());
}

TEST(CrashHandlerReportTest, NothingIsSentWithoutAReportServer) {
    ErrorHandler::SetReportServer("", "");
    EXPECT_FALSE(CrashHandler::SendReport());
}

// One user, one temporary folder, several programs built on the library: a crash marker left
// by another program (or one naming none) is neither sent nor removed by this one; the program
// that crashed reports it at its own next start, under its own settings.
TEST_F(CrashHandlerTest, AnotherProgramsMarkerIsLeftAloneAndNotSent) {
    LogFixture uLog("crash-other");
    ASSERT_TRUE(uLog.Start("Client.txt"));
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    std::ofstream(m_uFolder / "CRASH.DMP") << "Signal: 11\nframe of another program\n";
    LoopbackListener uServer;
    ErrorHandler::SetReportServer("", "127.0.0.1", uServer.m_iPort);
    struct Row {
        const char* sWhat;
        std::string sMarker;
    };
    const Row aRows[] = {
        {"another program", "/opt/example/bin/join_meeting"},
        {"this program's name in another folder", "/elsewhere/" + fs::path(ThisProgram()).filename().string()},
        {"this program's path with more after it", ThisProgram() + "x"},
        {"no program (an empty marker)", ""},
    };
    for (const Row& r : aRows) {
        std::ofstream(m_uFolder / "CRASH.PENDING", std::ios::binary | std::ios::trunc) << r.sMarker;
        EXPECT_FALSE(CrashHandler::SendPendingReport()) << r.sWhat;
        EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.PENDING")) << r.sWhat << ": the marker was taken";
        EXPECT_EQ(ReadFile(m_uFolder / "CRASH.PENDING"), r.sMarker) << r.sWhat;
        EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.DMP")) << r.sWhat;
    }
    EXPECT_NE(uLog.LogText().find("not this program: left alone"), std::string::npos) << uLog.LogText();
    // Nothing reached the server: the first connection it takes is the one made now.
    std::string sReceived;
    std::thread t([&] { sReceived = uServer.ReceiveAll(); });
    EXPECT_TRUE(ErrorHandler::PostReport("after"));
    t.join();
    EXPECT_EQ(sReceived.substr(sReceived.size() - 11), "error=after") << sReceived;

    // The same marker, written by this program, is sent and taken.
    std::ofstream(m_uFolder / "CRASH.PENDING", std::ios::binary | std::ios::trunc) << ThisProgram();
    std::thread t2([&] { sReceived = uServer.ReceiveAll(); });
    EXPECT_TRUE(CrashHandler::SendPendingReport());
    t2.join();
    ErrorHandler::SetReportServer("", "");
    EXPECT_NE(ReportOfPost(sReceived).find("<___DUMPFILESIZE___>36</___DUMPFILESIZE___>"), std::string::npos)
        << sReceived.substr(0, 400);
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
}

// Without a report server (the user switched reports off, or none is configured) this
// program's own marker is dropped as before, and another program's stays.
TEST_F(CrashHandlerTest, WithoutAServerOnlyThisProgramsMarkerIsDropped) {
    ErrorHandler::SetReportServer("", "");
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    std::ofstream(m_uFolder / "CRASH.PENDING") << "/opt/example/bin/join_meeting";
    EXPECT_FALSE(CrashHandler::SendPendingReport());
    EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.PENDING"));
    std::ofstream(m_uFolder / "CRASH.PENDING", std::ios::binary | std::ios::trunc) << ThisProgram();
    EXPECT_FALSE(CrashHandler::SendPendingReport());
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
}

}  // namespace
