#include "support/CrashHandler.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/CrashSignals.h"
#include "support/ErrorHandler.h"
#include "support/LogFixture.h"
#include "support/LoopbackListener.h"
#include "common/OutcomeWait.h"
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
    std::string sData(1 << 20, '\0');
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

// This program's executable.
std::string ThisProgram() {
    return fs::read_symlink("/proc/self/exe").string();
}
std::string ThisName() {
    return fs::path(ThisProgram()).filename().string();
}
// The test programs have no "version.txt": their version is empty.
std::string ThisVersion() {
    std::ifstream f(fs::path(ThisProgram()).parent_path() / "version.txt");
    std::string s;
    std::getline(f, s);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A marker as the handler writes it.
std::string Marker(const std::string& sName, const std::string& sVersion, const std::string& sPath,
                   const std::string& sDump = "none") {
    return "program=" + sName + "\nversion=" + sVersion + "\npath=" + sPath + "\npid=4242\ndump=" + sDump + "\n";
}

// What a marker's dump line says of the file at p.
std::string DumpLine(const fs::path& p) {
    struct stat u {};
    if (stat(p.c_str(), &u) != 0)
        return "(no file)";
    return std::to_string(u.st_dev) + ":" + std::to_string(u.st_ino) + ":" + std::to_string(u.st_size) + ":" +
           std::to_string(u.st_mtim.tv_sec) + "." + std::to_string(u.st_mtim.tv_nsec);
}

// An installed program of another name: an executable file with "version.txt" beside it.
fs::path MakeProgram(const fs::path& uFolder, const std::string& sName, const std::string& sVersion) {
    fs::create_directories(uFolder);
    std::ofstream(uFolder / sName) << "#!/bin/sh\n";
    fs::permissions(uFolder / sName, fs::perms::owner_all);
    std::ofstream(uFolder / "version.txt") << sVersion << "\r\n";
    return uFolder / sName;
}

// A copy of this test program under another name (a hard link when it can be one).
fs::path CopyOfThisProgram(const fs::path& uFolder, const std::string& sName) {
    fs::create_directories(uFolder);
    std::error_code ec;
    fs::create_hard_link(ThisProgram(), uFolder / sName, ec);
    if (ec)
        fs::copy_file(ThisProgram(), uFolder / sName);
    return uFolder / sName;
}

// Names in the folder that are held by a process (a marker being written or a report being
// made): none may stay behind.
std::vector<std::string> HeldFiles(const fs::path& uFolder) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(uFolder)) {
        const std::string s = e.path().filename().string();
        if (s.size() > 4 && (s.ends_with(".taken") || s.ends_with(".new")))
            v.push_back(s);
    }
    return v;
}

size_t Count(const std::string& sText, const std::string& sWhat) {
    size_t n = 0;
    for (size_t i = sText.find(sWhat); i != std::string::npos; i = sText.find(sWhat, i + 1))
        ++n;
    return n;
}

// The crash of another process, started as a program of its own: a program copy run with this
// variable naming the crash folder installs the handler there and dies of SIGBUS.
constexpr const char* kCrashChildVariable = "QL_CRASH_TEST_CHILD";

class CrashChild : public ::testing::Test {
public:
    void TestBody() override {
        const char* sFolder = std::getenv(kCrashChildVariable);
        if (!sFolder)
            GTEST_SKIP() << "runs only as the child of the crash tests";
        CrashHandler::ResetForTesting();
        if (!CrashHandler::Install(sFolder))
            _exit(90);
        raise(SIGBUS);
        _exit(91);
    }
};

[[maybe_unused]] const bool g_bCrashChildRegistered =
    std::getenv(kCrashChildVariable) != nullptr &&
    (::testing::RegisterTest("CrashChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new CrashChild; }),
     true);

// Runs the program at uProgram as a crash child writing into uFolder; its wait status.
int RunCrashingProgram(const fs::path& uProgram, const fs::path& uFolder) {
    // Made before the fork: other threads of this process are running.
    std::vector<std::string> vEnvironment;
    for (char** p = environ; *p; ++p)
        vEnvironment.emplace_back(*p);
    vEnvironment.push_back(std::string(kCrashChildVariable) + "=" + uFolder.string());
    std::vector<char*> vPointers;
    for (std::string& s : vEnvironment)
        vPointers.push_back(s.data());
    vPointers.push_back(nullptr);
    std::string sProgram = uProgram.string(), sFilter = "--gtest_filter=CrashChild.Run";
    char* aArguments[] = {sProgram.data(), sFilter.data(), nullptr};
    const pid_t iChild = fork();
    if (iChild == 0) {
        execve(sProgram.c_str(), aArguments, vPointers.data());
        _exit(92);
    }
    int iStatus = 0;
    waitpid(iChild, &iStatus, 0);
    return iStatus;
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
        m_iLastChild = iChild;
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
    pid_t m_iLastChild = 0;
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
    // The marker names the program that crashed (by name and version, and the copy's path),
    // the process and the dump it wrote; it was written aside and renamed into place.
    EXPECT_EQ(ReadFile(m_uFolder / "CRASH.PENDING"),
              "program=" + ThisName() + "\nversion=" + ThisVersion() + "\npath=" + ThisProgram() +
                  "\npid=" + std::to_string(m_iLastChild) + "\ndump=" + DumpLine(m_uFolder / "CRASH.DMP") + "\n");
    EXPECT_TRUE(HeldFiles(m_uFolder).empty());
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
    // The cache part decodes to the cleaned text as it is, without a NUL after it.
    EXPECT_EQ(FilePart(s, "CACHEFILE"), std::string("<__GUI_PASSWORD__></__GUI_PASSWORD__>"));
    EXPECT_NE(s.find("\n<___CACHEFILESIZE___>37</___CACHEFILESIZE___>"), std::string::npos);
    EXPECT_NE(s.find("\nCache: original size = 37, compressed size = "), std::string::npos);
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
    // The configuration as written, cleaned, with nothing after it.
    EXPECT_EQ(sCache, "<__CACHE__><__GUI_PASSWORD__></__GUI_PASSWORD__></__CACHE__>");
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
    EXPECT_NE(uLog.LogText().find("was seen: its report was sent"), std::string::npos) << uLog.LogText();
    // Without a marker there is nothing to send.
    EXPECT_FALSE(CrashHandler::SendPendingReport());
}

TEST(CrashHandlerReportTest, NothingIsSentWithoutAReportServer) {
    ErrorHandler::SetReportServer("", "");
    EXPECT_FALSE(CrashHandler::SendReport());
}

// One user, one temporary folder, several programs built on the library: a marker is judged
// by the program it names. A program is named by its name and version, so any copy of this
// program reports this program's crash; another program's marker stays while that program is
// still where the marker says; a marker whose program is gone from there, or that names no
// program, is removed (and logged once). With reports off, this program's crash is dropped,
// and the log says it was seen and not sent.
TEST_F(CrashHandlerTest, MarkerIsJudgedByTheProgramItNames) {
    const fs::path uOther = MakeProgram(m_uFolder / "bin", "join_meeting", "3.0");
    const fs::path uOlderThis = MakeProgram(m_uFolder / "old", ThisName(), ThisVersion() + "-older");
    const std::string sDumpText = "Signal: 11\nframe\n";
    enum Reports { On, Off, NoServer };
    struct Row {
        const char* sWhat;
        std::string sMarker;
        Reports eReports;
        bool bSent;
        bool bKept;
        std::string sLog;
        const char* sDumpSize;  // in the report, when sent
    };
    const fs::path uDump = m_uFolder / "CRASH.DMP";
    const Row aRows[] = {
        {"another program, still there", Marker("join_meeting", "3.0", uOther.string()), On, false, true,
         "names join_meeting 3.0 (process 4242, " + uOther.string() + "), not this program: left alone", nullptr},
        {"another version of this program, still there",
         Marker(ThisName(), ThisVersion() + "-older", uOlderThis.string()), On, false, true,
         ", not this program: left alone", nullptr},
        {"this program by name, from another path", Marker(ThisName(), ThisVersion(), "/elsewhere/" + ThisName(), "@"),
         On, true, false, "was seen: its report was sent", "17"},
        {"this program, an earlier build's marker (its path alone)", ThisProgram(), On, true, false,
         "was seen: its report was sent", "17"},
        {"this program, an earlier build's marker from another folder", "/elsewhere/" + ThisName(), On, true, false,
         "was seen: its report was sent", "17"},
        {"this program, whose dump was rewritten by a later crash",
         Marker(ThisName(), ThisVersion(), ThisProgram(), "1:2:17:3.4"), On, true, false,
         "CRASH.DMP is not the dump of this crash (a later crash wrote it): the report goes without one", "0"},
        {"this program, whose crash wrote no dump", Marker(ThisName(), ThisVersion(), ThisProgram()), On, true, false,
         "CRASH.DMP is not the dump of this crash (it wrote none): the report goes without one", "0"},
        {"a program gone from its path", Marker("join_meeting", "3.0", (m_uFolder / "gone" / "join_meeting").string()),
         On, false, false, "/gone/join_meeting), which is no longer there: removed", nullptr},
        {"a program whose copy there is now another version", Marker("join_meeting", "2.0", uOther.string()), On,
         false, false, "names join_meeting 2.0 (process 4242, " + uOther.string() + "), which is no longer there: removed",
         nullptr},
        {"an earlier build's marker of a program that is gone", ThisProgram() + "x", On, false, false,
         "which is no longer there: removed", nullptr},
        {"no program (an empty marker)", "", On, false, false, "names no program: removed", nullptr},
        {"no program (text of no known form)", "program\nversion=1\n", On, false, false, "names no program: removed",
         nullptr},
        {"this program, reports switched off", Marker(ThisName(), ThisVersion(), ThisProgram(), "@"), Off, false, false,
         "was seen and not sent: error reports are switched off", nullptr},
        {"this program, no report server", Marker(ThisName(), ThisVersion(), ThisProgram(), "@"), NoServer, false,
         false, "was seen and not sent: no report server is configured", nullptr},
    };
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    for (const Row& r : aRows) {
        LogFixture uLog("crash-marker");
        ASSERT_TRUE(uLog.Start("Client.txt"));
        LoopbackListener uServer;
        ErrorHandler::SetReportServer("", r.eReports == NoServer ? "" : "127.0.0.1", uServer.m_iPort);
        ErrorHandler::SetReportsAllowed(r.eReports != Off);
        std::ofstream(uDump, std::ios::binary | std::ios::trunc) << sDumpText;
        std::string sMarker = r.sMarker;
        // "@": the dump just written.
        if (sMarker.ends_with("dump=@\n"))
            sMarker.replace(sMarker.size() - 2, 1, DumpLine(uDump));
        std::ofstream(m_uFolder / "CRASH.PENDING", std::ios::binary | std::ios::trunc) << sMarker;

        std::string sReceived;
        std::thread t([&] { sReceived = uServer.ReceiveAll(); });
        const bool bSent = CrashHandler::SendPendingReport();
        // Nothing else reached the server when the first connection it takes is this one.
        if (!bSent) {
            ErrorHandler::SetReportsAllowed(true);
            ErrorHandler::SetReportServer("", "127.0.0.1", uServer.m_iPort);
            EXPECT_TRUE(ErrorHandler::PostReport("after")) << r.sWhat;
        }
        t.join();
        EXPECT_EQ(bSent, r.bSent) << r.sWhat;
        if (r.bSent) {
            EXPECT_NE(ReportOfPost(sReceived).find(std::string("<___DUMPFILESIZE___>") + r.sDumpSize + "</___DUMPFILESIZE___>"),
                      std::string::npos)
                << r.sWhat << ": " << sReceived.substr(0, 400);
        } else {
            EXPECT_TRUE(sReceived.ends_with("error=after")) << r.sWhat << ": " << sReceived.substr(0, 400);
        }
        EXPECT_EQ(fs::exists(m_uFolder / "CRASH.PENDING"), r.bKept) << r.sWhat;
        if (r.bKept) {
            EXPECT_EQ(ReadFile(m_uFolder / "CRASH.PENDING"), sMarker) << r.sWhat;
        }
        // The dump stays for the user to read, whatever became of the report.
        EXPECT_EQ(ReadFile(uDump), sDumpText) << r.sWhat;
        EXPECT_TRUE(HeldFiles(m_uFolder).empty()) << r.sWhat;
        EXPECT_EQ(Count(uLog.LogText(), r.sLog), 1u) << r.sWhat << ":\n" << uLog.LogText();
        // A marker removed is gone for good: the next start says nothing more of it.
        if (!r.bKept) {
            ErrorHandler::SetReportServer("", "");
            EXPECT_FALSE(CrashHandler::SendPendingReport()) << r.sWhat;
            EXPECT_EQ(Count(uLog.LogText(), r.sLog), 1u) << r.sWhat;
        }
        ErrorHandler::SetReportServer("", "");
        ErrorHandler::SetReportsAllowed(true);
        fs::remove(m_uFolder / "CRASH.PENDING");
    }
}

// Without a report server (the user switched reports off, or none is configured) this
// program's own marker is dropped as before, the log saying so, and another program's stays.
TEST_F(CrashHandlerTest, WithoutAServerOnlyThisProgramsMarkerIsDropped) {
    LogFixture uLog("crash-noserver");
    ASSERT_TRUE(uLog.Start("Client.txt"));
    ErrorHandler::SetReportServer("", "");
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    const fs::path uOther = MakeProgram(m_uFolder / "bin", "join_meeting", "3.0");
    std::ofstream(m_uFolder / "CRASH.PENDING") << Marker("join_meeting", "3.0", uOther.string());
    EXPECT_FALSE(CrashHandler::SendPendingReport());
    EXPECT_TRUE(fs::exists(m_uFolder / "CRASH.PENDING"));
    std::ofstream(m_uFolder / "CRASH.PENDING", std::ios::binary | std::ios::trunc) << ThisProgram();
    EXPECT_FALSE(CrashHandler::SendPendingReport());
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
    EXPECT_NE(uLog.LogText().find("was seen and not sent: no report server is configured"), std::string::npos)
        << uLog.LogText();
}

// A report is made while another program crashes: the marker and the dump were taken before
// the report was made, so the crash writes files of its own, which stay (the marker for the
// next start, the dump under its name) and are not in this report. The other program is
// another program (by name) or another copy of this one; the crash comes while the report is
// being made (its reading of the configuration file, a pipe here, waits for the crash).
TEST_F(CrashHandlerTest, MarkerTakenWhileAnotherProgramCrashes) {
    struct Row {
        const char* sWhat;
        fs::path uProgram;
        bool bReportedNext;  // by this program's next start
    };
    const Row aRows[] = {
        {"another program", CopyOfThisProgram(m_uFolder / "bin", "join_meeting"), false},
        {"another copy of this program", CopyOfThisProgram(m_uFolder / "copy", ThisName()), true},
    };
    std::ofstream(m_uFolder / "bin" / "version.txt") << "3.0\n";
    const fs::path uCrashes = m_uFolder / "crashes";
    for (const Row& r : aRows) {
        fs::remove_all(uCrashes);
        fs::create_directories(uCrashes);
        fs::permissions(uCrashes, fs::perms::owner_all);
        LogFixture uLog("crash-race");
        std::ofstream(uLog.Folder() + "/Client.txt", std::ios::binary) << "crashed run\r\n";
        ASSERT_TRUE(uLog.Start("Client.txt"));
        // This program's crash: its marker and its dump.
        ASSERT_TRUE(CrashHandler::Install(uCrashes.string()));
        CrashSignals::Uninstall();
        const pid_t iCrash = fork();
        if (iCrash == 0) {
            CrashHandler::ResetForTesting();
            CrashHandler::Install(uCrashes.string());
            raise(SIGSEGV);
            _exit(91);
        }
        int iStatus = 0;
        waitpid(iCrash, &iStatus, 0);
        ASSERT_TRUE(WIFSIGNALED(iStatus)) << r.sWhat;
        const std::string sThisDump = ReadFile(uCrashes / "CRASH.DMP");
        ASSERT_EQ(sThisDump.rfind("Signal: 11\n", 0), 0u) << r.sWhat;
        const fs::path uCache = uCrashes / "Cache.xml";
        ASSERT_EQ(mkfifo(uCache.c_str(), 0600), 0);
        CrashHandler::SetCacheFile(uCache.string());

        LoopbackListener uServer;
        ErrorHandler::SetReportServer("", "127.0.0.1", uServer.m_iPort);
        std::string sReceived;
        std::thread tServer([&] { sReceived = uServer.ReceiveAll(); });
        std::atomic<bool> bDone{false};
        bool bSent = false;
        std::thread tReport([&] {
            bSent = CrashHandler::SendPendingReport();
            bDone = true;
        });
        // The report is being made, held at the configuration file; the marker and the dump
        // are out of the way before it (the bound is only against a hang).
        const auto uDeadline = outcome_wait::Deadline(0);
        bool bTaken = false;
        while (!bDone && !(bTaken = !fs::exists(uCrashes / "CRASH.PENDING") && !fs::exists(uCrashes / "CRASH.DMP")) &&
               std::chrono::steady_clock::now() < uDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (bDone) {
            tReport.join();
            ErrorHandler::PostReport("after");
            tServer.join();
            ADD_FAILURE() << r.sWhat << ": the report was made without waiting for the configuration file";
            continue;
        }
        EXPECT_TRUE(bTaken) << r.sWhat << ": the marker and the dump were not taken before the report was made";
        // The other program crashes now, into the same folder.
        iStatus = RunCrashingProgram(r.uProgram, uCrashes);
        EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGBUS) << r.sWhat << " " << iStatus;
        const std::string sOtherMarker = ReadFile(uCrashes / "CRASH.PENDING");
        const std::string sOtherDump = ReadFile(uCrashes / "CRASH.DMP");
        EXPECT_EQ(sOtherDump.rfind("Signal: 7\n", 0), 0u) << r.sWhat << ": " << sOtherDump.substr(0, 100);
        EXPECT_EQ(sOtherMarker.rfind("program=" + r.uProgram.filename().string() + "\n", 0), 0u) << r.sWhat;
        // The report goes on.
        const int iWriter = open(uCache.c_str(), O_WRONLY);
        if (iWriter >= 0)
            close(iWriter);
        tReport.join();
        tServer.join();
        ErrorHandler::SetReportServer("", "");
        fs::remove(uCache);

        EXPECT_TRUE(bSent) << r.sWhat;
        const std::string sText = ReportOfPost(sReceived);
        EXPECT_EQ(FilePart(sText, "DUMPFILE"), sThisDump) << r.sWhat;
        // The other crash's files are as it left them; this crash's dump gave way to the newer.
        EXPECT_EQ(ReadFile(uCrashes / "CRASH.PENDING"), sOtherMarker) << r.sWhat;
        EXPECT_EQ(ReadFile(uCrashes / "CRASH.DMP"), sOtherDump) << r.sWhat;
        EXPECT_TRUE(HeldFiles(uCrashes).empty()) << r.sWhat;

        // The next start: another copy of this program reports the other crash with its dump;
        // another program's crash stays for that program.
        LoopbackListener uNext;
        ErrorHandler::SetReportServer("", "127.0.0.1", uNext.m_iPort);
        std::thread tNext([&] { sReceived = uNext.ReceiveAll(); });
        const bool bNext = CrashHandler::SendPendingReport();
        if (!bNext)
            ErrorHandler::PostReport("after");
        tNext.join();
        ErrorHandler::SetReportServer("", "");
        EXPECT_EQ(bNext, r.bReportedNext) << r.sWhat;
        if (r.bReportedNext) {
            EXPECT_EQ(FilePart(ReportOfPost(sReceived), "DUMPFILE"), sOtherDump) << r.sWhat;
        }
        EXPECT_EQ(fs::exists(uCrashes / "CRASH.PENDING"), !r.bReportedNext) << r.sWhat;
    }
}

// A process killed while it wrote its marker or made a report leaves held files: the next
// start puts a taken dump back under its name and removes the rest; files of a process that
// still runs (this one) are not touched.
TEST_F(CrashHandlerTest, FilesHeldByAProcessThatEndedAreCleared) {
    LogFixture uLog("crash-held");
    ASSERT_TRUE(uLog.Start("Client.txt"));
    ASSERT_TRUE(CrashHandler::Install(m_uFolder.string()));
    CrashSignals::Uninstall();
    const pid_t iEnded = fork();
    if (iEnded == 0)
        _exit(0);
    waitpid(iEnded, nullptr, 0);
    const std::string sEnded = std::to_string(iEnded), sThis = std::to_string(getpid());
    std::ofstream(m_uFolder / ("CRASH.DMP." + sEnded + ".taken")) << "Signal: 11\nthe ended one's\n";
    std::ofstream(m_uFolder / ("CRASH.PENDING." + sEnded + ".taken")) << ThisProgram();
    std::ofstream(m_uFolder / ("CRASH.PENDING." + sEnded + ".new")) << "program=";
    std::ofstream(m_uFolder / ("CRASH.PENDING." + sThis + ".new")) << "this process's own";
    ErrorHandler::SetReportServer("", "");
    EXPECT_FALSE(CrashHandler::SendPendingReport());
    EXPECT_EQ(ReadFile(m_uFolder / "CRASH.DMP"), "Signal: 11\nthe ended one's\n");
    EXPECT_FALSE(fs::exists(m_uFolder / "CRASH.PENDING"));
    EXPECT_EQ(HeldFiles(m_uFolder), std::vector<std::string>{"CRASH.PENDING." + sThis + ".new"});
    EXPECT_EQ(Count(uLog.LogText(), "which has ended: removed"), 2u) << uLog.LogText();
    EXPECT_EQ(Count(uLog.LogText(), "which has ended: put back"), 1u) << uLog.LogText();
}

}  // namespace
