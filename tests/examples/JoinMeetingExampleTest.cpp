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
#include <string>
#include <vector>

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

// Runs the program (argument vector, no shell) with TMPDIR and the data folder inside sRoot
// and its own folder as the working folder; collects its standard output until it ends.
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
                      sCwd = (uRoot / "cwd").string();
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        ::dup2(aOut[1], 1);
        ::close(aOut[0]);
        if (::chdir(sCwd.c_str()) != 0)
            ::_exit(126);
        ::setenv("TMPDIR", sTmp.c_str(), 1);
        ::setenv("XDG_DATA_HOME", sData.c_str(), 1);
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
        for (const char* s : {"bin", "tmp", "cwd", "data"})
            fs::create_directories(m_uRoot / s);
        fs::permissions(m_uRoot / "tmp", fs::perms::owner_all);
        // The program with the dictionaries that lie beside it, in a program folder of its own
        // (the library writes its configuration there).
        const fs::path uProgram = ExampleProgram();
        ASSERT_TRUE(fs::exists(uProgram)) << uProgram;
        m_uProgram = m_uRoot / "bin" / uProgram.filename();
        fs::copy_file(uProgram, m_uProgram);
        for (const fs::directory_entry& e : fs::directory_iterator(uProgram.parent_path()))
            if (e.path().extension() == ".gdd")
                fs::copy_file(e.path(), m_uRoot / "bin" / e.path().filename());
    }

    PrivateTestFolder m_uFolder {"join-example"};
    fs::path m_uRoot;
    fs::path m_uProgram;
};

// A meeting another live client hosts (a meeting driver): the example joins it, logs the GUI
// messages it is given, is in the host's participant list, and leaves cleanly.
class JoinMeetingExampleHostedTest : public JoinMeetingExampleTest, protected DriverMeeting {
protected:
    JoinMeetingExampleHostedTest() : DriverMeeting(QL_MEETING_DRIVER, "", kMeetingId) {}
    ~JoinMeetingExampleHostedTest() override { Close(); }
};

TEST_F(JoinMeetingExampleHostedTest, JoinsTheMeetingAtTheGivenAddressLogsGUIMessagesAndLeaves) {
    ASSERT_TRUE(Open());
    DriverProcess* pHost = Start((m_uRoot / "drivers").string(), "HOST", "Hal", kWaitMs);
    ASSERT_TRUE(pHost) << Dumps();
    ASSERT_TRUE(HostMeeting(*pHost, "Example", kWaitMs)) << Dumps();

    const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), "127.0.0.1:" + std::to_string(m_uRouter.Port()),
                                           std::to_string(kMeetingId), "Ada", "--seconds", "2"});
    ASSERT_TRUE(u.bEnded) << u.sOutput;
    EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 0) << "status " << u.iStatus << "\n" << u.sOutput;
    EXPECT_NE(u.sOutput.find("joined meeting 4711 as Ada\n"), std::string::npos) << u.sOutput;
    EXPECT_NE(u.sOutput.find("GUI message "), std::string::npos) << u.sOutput;
    EXPECT_NE(u.sOutput.find("\nleft\n"), std::string::npos) << u.sOutput;
    // The host's front end listed Ada among the participants.
    EXPECT_GT(pHost->Count([](const std::string& s) { return s.rfind("LIST ", 0) == 0 && s.find(":Ada") != std::string::npos; }), 0)
        << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// A router nobody listens at: the example says it was not admitted and ends with status 1.
TEST_F(JoinMeetingExampleTest, ARouterThatDoesNotAnswerEndsTheExampleWithAFailure) {
    FakeMeetingRouter oRouter;
    ASSERT_TRUE(oRouter.Start());
    const int iPort = oRouter.Port();
    oRouter.Stop();
    const Outcome u = RunExample(m_uRoot, {m_uProgram.string(), "127.0.0.1:" + std::to_string(iPort), "4711", "Ada"});
    ASSERT_TRUE(u.bEnded) << u.sOutput;
    EXPECT_TRUE(WIFEXITED(u.iStatus) && WEXITSTATUS(u.iStatus) == 1) << "status " << u.iStatus << "\n" << u.sOutput;
    EXPECT_EQ(u.sOutput.find("joined meeting"), std::string::npos) << u.sOutput;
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
