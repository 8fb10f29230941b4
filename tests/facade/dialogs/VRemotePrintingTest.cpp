// The virtual printer hand-off between clients of one user and the driver, which the test
// plays: it waits for "driver.ready", writes pages and signals on "driver.sock".

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "facade/FacadeSettings.h"
#include "facade/printing/PCRemotePrintingBridge.h"
#include "facade/dialogs/VRemotePrinting.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "common/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {

// Polls f every 10 ms until it holds or the time is up. f runs at least once, and it may have side
// effects: one test drains the message queue inside it.
bool WaitUntil(const std::function<bool()>& f, int iTimeoutMs = 30000) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The driver's signal: one datagram on the owner's socket.
bool SignalDataReady(const std::string& sRoot) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un u {};
    u.sun_family = AF_UNIX;
    std::strcpy(u.sun_path, (sRoot + "/driver.sock").c_str());
    // sendto returns the number of bytes sent, 3 for "job". With no socket at the path it returns
    // -1, which gives false, and the callers assert on that.
    const bool b = ::sendto(fd, "job", 3, 0, reinterpret_cast<sockaddr*>(&u), sizeof u) == 3;
    ::close(fd);
    return b;
}

class VRemotePrintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_uFolder.Path().empty());
        m_sRoot = (m_uFolder.Path() / "rp").string();
        // Set before any client exists, so that clients use this test's folder and not the user's
        // own.
        PCRemotePrintingBridge::SetRuntimeFolder(m_sRoot);
        ClientBase::m_iMeetingId = 815;
        // With type 1 this client's bridge answers a job. The tests that need silence set 0 after
        // this.
        ClientBase::m_iUserType = 1;
        TakeMessages();
    }
    // Clients are stopped before the shared settings are put back, so no running client sees them
    // change.
    void TearDown() override {
        for (auto& p : m_vClients)
            p->Stop();
        m_vClients.clear();
        PCRemotePrintingBridge::SetRuntimeFolder("");
        ClientBase::m_iUserType = 0;
        FacadeSettings::m_iRemotePrintingAnswerSeconds = 30;
        GUIEnvironment::ResetForTesting();
        TakeMessages();
    }
    // Makes a client that needs no installed virtual printer and by default counts as being in a
    // meeting. It is not started, so a test can still adjust it. The reference stays valid when
    // more clients are added, because the vector moves the pointers and not the clients.
    VRemotePrinting& NewClient(std::function<bool()> fStatus = [] { return true; }) {
        auto p = std::make_unique<VRemotePrinting>();
        p->m_fPrinterInstalled = [](const std::string&) { return true; };
        p->m_fClientStatus = std::move(fStatus);
        p->m_iRetryMs = 50;
        m_vClients.push_back(std::move(p));
        return *m_vClients.back();
    }
    // GUI messages posted so far: 5108's answers are kept, every payload released.
    std::vector<PrintBridgeAnswers> TakeMessages() {
        std::vector<PrintBridgeAnswers> v;
        if (auto pList = g_oGUIMessageQueue.TakeAll())
            for (auto& pTaken : *pList) {
                GUIMessage* m = pTaken.release();
                // The answers are copied out first, since the release below frees the record they
                // sit in.
                if (m->m_iMessageId == VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI)
                    v.push_back(*reinterpret_cast<PrintBridgeAnswers*>(m->m_iValue));
                ReleaseGUIMessagePayload(m->m_iMessageId, m->m_iValue, m->m_pData);
                delete m;
            }
        return v;
    }
    // The driver waits for this file, so its presence means that a job may be sent.
    bool Ready() const { return fs::exists(m_sRoot + "/driver.ready"); }

    PrivateTestFolder m_uFolder {"remote-printing"};
    std::string m_sRoot;
    std::vector<std::unique_ptr<VRemotePrinting>> m_vClients;
};

TEST_F(VRemotePrintingTest, TheFirstClientOwnsTheHandOffTheSecondTakesOverWhenItLetsGo) {
    VRemotePrinting& a = NewClient();
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing() && Ready(); }));
    VRemotePrinting& b = NewClient();
    ASSERT_TRUE(b.Start());
    // b retries while a holds the lock; once a ends, b takes over.
    ASSERT_TRUE(WaitUntil([&] { return b.GetBridge() != nullptr; }));
    // b has its bridge by now, so it is up and running; it is not serving because a holds the
    // lock.
    EXPECT_FALSE(b.IsServing());
    a.Stop();
    EXPECT_FALSE(a.IsServing());
    ASSERT_TRUE(WaitUntil([&] { return b.IsServing() && Ready(); }));
}

TEST_F(VRemotePrintingTest, AClientOutsideAMeetingLeavesTheHandOff) {
    std::atomic<bool> bInMeeting {false};
    VRemotePrinting& a = NewClient([&] { return bInMeeting.load(); });
    ASSERT_TRUE(a.Start());
    VRemotePrinting& b = NewClient();
    ASSERT_TRUE(b.Start());
    // a was started first, so b getting the hand-off shows that a did not keep it from others.
    ASSERT_TRUE(WaitUntil([&] { return b.IsServing(); }));
    EXPECT_FALSE(a.IsServing());
    bInMeeting = true;
    b.Stop();
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing(); }));
}

TEST_F(VRemotePrintingTest, AJobIsAnnouncedWithTheAnswersAndHoldsTheDriverUntilDone) {
    VRemotePrinting& a = NewClient();
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing() && Ready(); }));
    ASSERT_TRUE(SignalDataReady(m_sRoot));
    std::vector<PrintBridgeAnswers> v;
    // Each poll empties the queue, so answers are collected across polls and a second announcement
    // would show up in the size check.
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& m : TakeMessages())
            v.push_back(m);
        return !v.empty();
    }));
    ASSERT_EQ(v.size(), 1u);
    // The answers are keyed by meeting id, here the 815 from SetUp, and hold the address of the
    // bridge that answered.
    ASSERT_EQ(v[0].count(815), 1u);
    EXPECT_EQ(v[0].at(815), a.GetBridge()->Address());
    EXPECT_TRUE(a.m_bPrintJobPending.load());
    EXPECT_FALSE(Ready()) << "the driver must hold its next job";
    // The front end is done with the job.
    a.m_bPrintJobPending = false;
    // Clearing the flag ends the job: it now counts as served and the driver may send again.
    ASSERT_TRUE(WaitUntil([&] { return a.JobsServed() == 1 && Ready(); }));
}

TEST_F(VRemotePrintingTest, WithoutAnAnswerTheJobIsReleasedAfterTheBoundedWait) {
    // No bridge answers: this client is neither host nor presenter.
    ClientBase::m_iUserType = 0;
    // Shortens the wait from 30 seconds to one. The setting is static, so TearDown puts 30 back.
    FacadeSettings::m_iRemotePrintingAnswerSeconds = 1;
    VRemotePrinting& a = NewClient();
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing() && Ready(); }));
    ASSERT_TRUE(SignalDataReady(m_sRoot));
    // Released: pending cleared and the driver may send again, with no announcement.
    ASSERT_TRUE(WaitUntil([&] { return a.JobsServed() == 1; }));
    EXPECT_FALSE(a.m_bPrintJobPending.load());
    EXPECT_TRUE(Ready());
    // A job released without an answer counts as served but not as announced.
    EXPECT_EQ(a.JobsAnnounced(), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

// The wait for an answer is read from the configuration for each job; a value that is no
// sane number of seconds leaves the built-in wait.
TEST_F(VRemotePrintingTest, TheAnswerWaitIsReadFromTheConfiguration) {
    // The accepted range runs from 1 to 3600. Outside it, as with 0, -5 and 3601, the result is
    // 30. "12s" is rejected as a whole and not read as 12, and the last value is too large for a
    // 64-bit integer.
    struct Row {
        const char* sValue;  // null: the key is not set
        int iSeconds;
    } rows[] = {{nullptr, 30}, {"1", 1}, {"120", 120}, {"3600", 3600}, {"0", 30}, {"-5", 30},
                {"3601", 30}, {"12s", 30}, {"", 30}, {"99999999999999999999", 30}};
    for (const Row& r : rows) {
        // Clears the value of the row before, so that the null row really runs without the key.
        GUIEnvironment::ResetForTesting();
        if (r.sValue)
            GUIEnvironment::WriteConfigure(VRemotePrinting::ANSWER_WAIT_KEY, r.sValue);
        EXPECT_EQ(VRemotePrinting::AnswerWaitSeconds(), r.iSeconds) << (r.sValue ? r.sValue : "not set");
    }

    // A job nobody answers is released after the configured second, not the built-in 30.
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::WriteConfigure(VRemotePrinting::ANSWER_WAIT_KEY, "1");
    ClientBase::m_iUserType = 0;
    VRemotePrinting& a = NewClient();
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing() && Ready(); }));
    ASSERT_TRUE(SignalDataReady(m_sRoot));
    // The limit of 15 seconds lies below the built-in 30, so falling back to the built-in wait
    // would fail here.
    EXPECT_TRUE(WaitUntil([&] { return a.JobsServed() == 1; }, 15000));
    EXPECT_FALSE(a.m_bPrintJobPending.load());
}

TEST_F(VRemotePrintingTest, AnotherUsersSignalIsIgnored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's datagram needs root to send";
    VRemotePrinting& a = NewClient();
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.IsServing() && Ready(); }));
    // The child leaves through _exit, so the exit handlers and test teardown inherited from the
    // parent do not run a second time.
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un u {};
        u.sun_family = AF_UNIX;
        std::strcpy(u.sun_path, (m_sRoot + "/driver.sock").c_str());
        // The order matters: connecting needs access to the path in the private folder, so it is
        // done as root. The identity is dropped afterwards, and the datagram is then sent as user
        // 65534.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(::send(fd, "job", 3, 0) == 3 ? 0 : 3);
    }
    int iStatus = 0;
    ::waitpid(iPid, &iStatus, 0);
    // Exit code 2 means that the setup failed and 3 that the send failed. Checking for 0 keeps a
    // signal that was never sent from passing as one that was ignored.
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    ASSERT_TRUE(WaitUntil([&] { return a.SignalsRefused() == 1; }));
    EXPECT_EQ(a.JobsAnnounced(), 0);
    EXPECT_FALSE(a.m_bPrintJobPending.load());
    // A refused signal must not hold up the driver the way a real job does.
    EXPECT_TRUE(Ready());
}

}  // namespace
