// The join example as a user runs it: a program folder of its own holding the program and its
// dictionaries, a private temporary folder, and a meeting router at the address it is given.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildPipes.h"
#include "common/DriverMeeting.h"
#include "common/FakeMeetingRouter.h"
#include "common/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMeetingId = 4711;
// Generous: the suite runs in parallel under the sanitizers on a loaded machine.
constexpr int kRunSeconds = 180;
constexpr int kWaitMs = 60000;

std::string ExampleProgram() {
    if (const char* s = std::getenv("QL_JOIN_MEETING_PROGRAM"); s && *s)
        return s;
    return QL_JOIN_MEETING_PROGRAM;
}

struct Outcome {
    bool bEnded = false;
    int iStatus = -1;
    std::string sOutput;
};

// Runs the program (argument vector, no shell) with TMPDIR, the data folder and the folder of
// the installed dictionaries inside sRoot and its own folder as the working folder; collects
// its standard output and error until it ends.
Outcome RunExample(const fs::path& uRoot, std::vector<std::string> vArgs) {
    Outcome u;
    int aOut[2];
    if (::pipe(aOut) != 0)
        return u;
    std::vector<char*> v;
    for (std::string& s : vArgs)
        v.push_back(s.data());
    v.push_back(nullptr);
    const std::string sTmp = (uRoot / "tmp").string(), sData = (uRoot / "data").string(),
                      sCwd = (uRoot / "cwd").string(), sInstalled = (uRoot / "share").string();
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        ::dup2(aOut[1], 1);
        ::dup2(aOut[1], 2);
        ::close(aOut[0]);
        if (::chdir(sCwd.c_str()) != 0)
            ::_exit(126);
        ::setenv("TMPDIR", sTmp.c_str(), 1);
        ::setenv("XDG_DATA_HOME", sData.c_str(), 1);
        ::setenv("QUILLORA_DATA_DIR", sInstalled.c_str(), 1);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    ::close(aOut[1]);
    if (iPid < 0) {
        ::close(aOut[0]);
        return u;
    }
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    for (;;) {
        pollfd p {aOut[0], POLLIN, 0};
        const int iLeft = int(std::chrono::duration_cast<std::chrono::milliseconds>(uEnd - std::chrono::steady_clock::now()).count());
        if (iLeft <= 0 || ::poll(&p, 1, iLeft) <= 0)
            break;
        char a[4096];
        const ssize_t n = ::read(aOut[0], a, sizeof a);
        if (n <= 0)
            break;
        u.sOutput.append(a, size_t(n));
    }
    ::close(aOut[0]);
    int iStatus = 0;
    pid_t r = 0;
    while ((r = ::waitpid(iPid, &iStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < uEnd)
        ::usleep(20000);
    if (r == 0) {
        ::kill(iPid, SIGKILL);
        ::waitpid(iPid, &iStatus, 0);
        return u;
    }
    u.bEnded = true;
    u.iStatus = iStatus;
    return u;
}

class JoinMeetingExampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_uRoot = m_uFolder.Path();
        ASSERT_FALSE(m_uRoot.empty());
        for (const char* s : {"bin", "tmp", "cwd", "data", "share"})
            fs::create_directories(m_uRoot / s);
        fs::permissions(m_uRoot / "tmp", fs::perms::owner_all);
        // The program with the dictionaries beside it, in a program folder of its own (the
        // library writes its configuration there).
        const fs::path uProgram = ExampleProgram();
        ASSERT_TRUE(fs::exists(uProgram)) << uProgram;
        m_uProgram = m_uRoot / "bin" / uProgram.filename();
        fs::copy_file(uProgram, m_uProgram);
        CopyDictionaries(m_uRoot / "bin");
    }

    static void CopyDictionaries(const fs::path& uTo) {
        for (const fs::directory_entry& e : fs::directory_iterator(QL_DICTIONARY_FOLDER))
            if (e.path().extension() == ".gdd")
                fs::copy_file(e.path(), uTo / e.path().filename(), fs::copy_options::overwrite_existing);
    }

    PrivateTestFolder m_uFolder {"join-example"};
    fs::path m_uRoot;
    fs::path m_uProgram;
};

// A meeting another live client hosts (a meeting driver): the example joins it, logs the GUI
// messages it is given, is in the host's participant list, and leaves cleanly.
class JoinMeetingExampleHostedTest : public JoinMeetingExampleTest, protected DriverMeeting {
protected:
    explicit JoinMeetingExampleHostedTest(const char* sPassword = "") : DriverMeeting(QL_MEETING_DRIVER, sPassword, kMeetingId) {}
    ~JoinMeetingExampleHostedTest() override { Close(); }

    // The router, and Hal hosting the meeting; null when either did not come up.
    DriverProcess* HostTheMeeting() {
        DriverProcess* pHost = Open() ? Start((m_uRoot / "drivers").string(), "HOST", "Hal", kWaitMs) : nullptr;
        return pHost && HostMeeting(*pHost, "Example", kWaitMs) ? pHost : nullptr;
    }
};

TEST_F(JoinMeetingExampleHostedTest, JoinsTheMeetingAtTheGivenAddressLogsGUIMessagesAndLeaves) {
    DriverProcess* pHost = HostTheMeeting();
    ASSERT_TRUE(pHost) << Dumps();

    const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), "127.0.0.1:" + std::to_string(m_uRouter.Port()),
                                           std::to_string(kMeetingId), "Ada", "--seconds", "2"});
    ASSERT_TRUE(u.bEnded) << u.sOutput;
    EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 0) << "status " << u.iStatus << "\n" << u.sOutput;
    // What happened, in words, in order; the messages' values (records of the library) are
    // never printed.
    const size_t iAsked = u.sOutput.find("asking the meeting router at 127.0.0.1:" +
                                         std::to_string(m_uRouter.Port()) + " to join meeting 4711 as Ada\n");
    const size_t iAdmitted = u.sOutput.find("admitted: joined meeting 4711 as Ada\n");
    const size_t iLeaving = u.sOutput.find("leaving meeting 4711\n");
    const size_t iLeft = u.sOutput.find("\nleft\n");
    EXPECT_LT(iAsked, iAdmitted) << u.sOutput;
    EXPECT_LT(iAdmitted, iLeaving) << u.sOutput;
    EXPECT_LT(iLeaving, iLeft) << u.sOutput;
    EXPECT_NE(iLeft, std::string::npos) << u.sOutput;
    EXPECT_NE(u.sOutput.find("GUI message "), std::string::npos) << u.sOutput;
    EXPECT_EQ(u.sOutput.find(" value "), std::string::npos) << u.sOutput;
    // The host's front end listed Ada among the participants.
    EXPECT_GT(pHost->Count([](const std::string& s) { return s.rfind("LIST ", 0) == 0 && s.find(":Ada") != std::string::npos; }), 0)
        << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// Reads iOut into sOutput until fDone holds or the bound (against a hang) has passed.
template <typename Done>
void ReadUntil(int iOut, std::string& sOutput, Done fDone) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    while (!fDone()) {
        pollfd p {iOut, POLLIN, 0};
        const int iLeft = int(std::chrono::duration_cast<std::chrono::milliseconds>(uEnd - std::chrono::steady_clock::now()).count());
        char a[4096];
        const ssize_t n = iLeft > 0 && ::poll(&p, 1, iLeft) > 0 ? ::read(iOut, a, sizeof a) : 0;
        if (n <= 0)
            break;
        sOutput.append(a, size_t(n));
    }
}

// The README's way to watch the example join on one machine: the example meeting prints the
// line that joins it, that line is admitted, the meeting says who joined and left, and Ctrl+C
// ends the meeting cleanly.
TEST_F(JoinMeetingExampleTest, TheExampleMeetingPrintsALineThatJoinsIt) {
    int iIn = -1, iOut = -1;
    const pid_t iMeeting = StartWithPipes({QL_EXAMPLE_MEETING}, iIn, iOut);
    ASSERT_GT(iMeeting, 0);
    const std::string sPrefix = "join it with: ";
    std::string sOutput;
    size_t iLine = std::string::npos;
    ReadUntil(iOut, sOutput, [&] {
        return (iLine = sOutput.find(sPrefix)) != std::string::npos && sOutput.find('\n', iLine) != std::string::npos;
    });
    // "join it with: <program> <address> <meeting id> <your name>"
    std::vector<std::string> vWords;
    if (iLine != std::string::npos) {
        std::istringstream uLine(sOutput.substr(iLine + sPrefix.size(), sOutput.find('\n', iLine) - iLine - sPrefix.size()));
        for (std::string sWord; uLine >> sWord;)
            vWords.push_back(sWord);
    }
    Outcome u;
    if (vWords.size() == 5) {
        EXPECT_TRUE(fs::exists(vWords[0])) << sOutput;
        u = RunExample(m_uRoot, {m_uProgram.string(), vWords[1], vWords[2], "Ada", "--seconds", "1"});
        ReadUntil(iOut, sOutput, [&] { return sOutput.find("\nAda left the meeting\n") != std::string::npos; });
    }
    ::kill(iMeeting, SIGINT);
    int iStatus = -1;
    ::waitpid(iMeeting, &iStatus, 0);
    ::close(iIn);
    ::close(iOut);
    ASSERT_EQ(vWords.size(), 5u) << sOutput;
    EXPECT_EQ(vWords[2], "4711");
    EXPECT_EQ(vWords[4], "name>") << sOutput;
    EXPECT_TRUE(u.bEnded && WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 0) << "status " << u.iStatus << "\n" << u.sOutput;
    EXPECT_NE(u.sOutput.find("admitted: joined meeting 4711 as Ada\n"), std::string::npos) << u.sOutput;
    const size_t iJoined = sOutput.find("\nAda joined the meeting\n"), iLeft = sOutput.find("\nAda left the meeting\n");
    EXPECT_NE(iJoined, std::string::npos) << sOutput;
    EXPECT_LT(iJoined, iLeft) << sOutput;
    EXPECT_EQ(sOutput.find("Hal joined"), std::string::npos) << sOutput;
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "the meeting ended with status " << iStatus;
}

// The router refuses a join to a meeting nobody hosts or with a wrong password: the example
// ends at once (it does not wait for an admission) with the router's reason in the English
// dictionary's words, and status 1.
class JoinMeetingExampleRefusedTest : public JoinMeetingExampleHostedTest {
protected:
    JoinMeetingExampleRefusedTest() : JoinMeetingExampleHostedTest("secret") {}
};

TEST_F(JoinMeetingExampleRefusedTest, ARefusedJoinEndsTheExampleWithTheRoutersReason) {
    DriverProcess* pHost = HostTheMeeting();
    ASSERT_TRUE(pHost) << Dumps();
    const struct {
        const char* sWhat;
        std::string sMeetingId, sPassword;
        const char* sSaid;
    } rows[] = {
        {"a meeting id nobody hosts", std::to_string(kMeetingId + 1), "secret",
         "join refused: Meeting not found: No meeting with this meeting ID is running on the meeting server."},
        {"a wrong password", std::to_string(kMeetingId), "wrong",
         "join refused: Wrong password: The meeting password is not correct."},
    };
    const std::string sAddress = "127.0.0.1:" + std::to_string(m_uRouter.Port());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sWhat);
        const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), sAddress, r.sMeetingId, "Ada", r.sPassword});
        ASSERT_TRUE(u.bEnded) << u.sOutput;
        EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 1) << "status " << u.iStatus << "\n" << u.sOutput;
        EXPECT_NE(u.sOutput.find(r.sSaid), std::string::npos) << u.sOutput;
        // Ended on the answer, not after waiting out the admission.
        EXPECT_EQ(u.sOutput.find("the router did not admit us"), std::string::npos) << u.sOutput;
        EXPECT_NE(u.sOutput.find("\nnot joined\n"), std::string::npos) << u.sOutput;
        EXPECT_EQ(u.sOutput.find("<HEADER>"), std::string::npos) << u.sOutput;
        // Every other GUI message is named from the list.
        EXPECT_EQ(u.sOutput.find("(not in the list)"), std::string::npos) << u.sOutput;
    }
    EXPECT_EQ(pHost->Count([](const std::string& s) { return s.rfind("LIST ", 0) == 0 && s.find(":Ada") != std::string::npos; }), 0)
        << Dumps();
}

// A router nobody listens at: the connection is refused, the library gives up and says why,
// and the example ends with that reason and status 1 instead of waiting for an admission.
TEST_F(JoinMeetingExampleTest, ARouterThatDoesNotAnswerEndsTheExampleWithAFailure) {
    FakeMeetingRouter oRouter;
    ASSERT_TRUE(oRouter.Start());
    const int iPort = oRouter.Port();
    oRouter.Stop();
    const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), "127.0.0.1:" + std::to_string(iPort), "4711", "Ada"});
    ASSERT_TRUE(u.bEnded) << u.sOutput;
    EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 1) << "status " << u.iStatus << "\n" << u.sOutput;
    EXPECT_EQ(u.sOutput.find("joined meeting"), std::string::npos) << u.sOutput;
    EXPECT_NE(u.sOutput.find("the client gave up: Cannot connect to the meeting server."), std::string::npos)
        << u.sOutput;
    EXPECT_EQ(u.sOutput.find("the router did not admit us"), std::string::npos) << u.sOutput;
}

// A program built against the installed library finds the installed dictionaries; without
// any, it says which files it looked for. (The router's port is closed: a started library
// ends with its reason.)
TEST_F(JoinMeetingExampleTest, TheDictionariesAreFoundBesideTheProgramOrInstalledOrTheFilesAreNamed) {
    const std::string sBeside = (m_uRoot / "bin" / "dictionary_client_ENG.gdd").string();
    const std::string sInstalled = (m_uRoot / "share" / "dictionary_client_ENG.gdd").string();
    const struct {
        const char* sWhat;
        bool bBeside, bInstalled;
        std::string sSaid;
    } rows[] = {
        {"beside the program", true, false, "asking the meeting router at "},
        {"installed only", false, true, "asking the meeting router at "},
        {"nowhere", false, false,
         "LoadDictionary failed: none of " + sBeside + ", " + sInstalled + " can be opened"},
    };
    const int iPort = FakeMeetingRouter::UnusedPort();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sWhat);
        for (const fs::path& u : {m_uRoot / "bin", m_uRoot / "share"})
            for (const fs::directory_entry& e : fs::directory_iterator(u))
                if (e.path().extension() == ".gdd")
                    fs::remove(e.path());
        if (r.bBeside)
            CopyDictionaries(m_uRoot / "bin");
        if (r.bInstalled)
            CopyDictionaries(m_uRoot / "share");
        const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), "127.0.0.1:" + std::to_string(iPort), "4711", "Ada"});
        ASSERT_TRUE(u.bEnded) << u.sOutput;
        EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 1) << "status " << u.iStatus << "\n" << u.sOutput;
        EXPECT_NE(u.sOutput.find(r.sSaid), std::string::npos) << u.sOutput;
    }
}

// A wrong command line is refused before the library starts.
TEST_F(JoinMeetingExampleTest, AWrongCommandLineIsRefused) {
    for (const std::vector<std::string>& v : {std::vector<std::string> {"127.0.0.1"},
                                              std::vector<std::string> {"127.0.0.1:99999", "4711", "Ada"},
                                              std::vector<std::string> {"127.0.0.1:x", "4711", "Ada"}}) {
        std::vector<std::string> vArgs = {m_uProgram.string()};
        vArgs.insert(vArgs.end(), v.begin(), v.end());
        const Outcome u = RunExample(m_uRoot, vArgs);
        ASSERT_TRUE(u.bEnded);
        EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 2) << v[0];
    }
}

}  // namespace
