// Remote support over the live client and the loopback meeting router: the router delivers a
// host's requests exactly as it would from another client, and records what goes back. Each
// test case runs in a process of its own (CTest): the client's state is process-wide.
#include "client/connection/Client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/web/SystemInformationReport.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

using live_client::WaitFor;

// The router answers for this meeting. The ids below are the ones the participant list is filled
// with, and the tests use kAttendeeId + 10, that is 14, as a sender the list does not hold.
constexpr int kMeetingId = 4711;
constexpr uint16_t kHostId = 3;
constexpr uint16_t kAttendeeId = 4;

class RemoteSupportRunTest : public ::testing::Test {
protected:
    RemoteSupportRunTest() : m_uLog("remotesupportrun"), m_uConfig("remotesupportrun") {
        m_uLog.Start();
        live_client::UseFastClock();
    }
    // The client ends first, while the router, the GUI recorder and the log still exist. Only then
    // are the process-wide socket list, socket settings and outbound queue pointer reset, as the
    // running client may still use them.
    ~RemoteSupportRunTest() override {
        m_oClient.reset();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
    }

    // The order matters: the router must listen before the client connects, and the user id and
    // participant list are written only once the connection stands, which makes them the values
    // the requests meet.
    void StartClient() {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId, 2);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Ann", "ATTENDEE"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
        ClientBase::m_iUserId = kAttendeeId;
        Participant uHost, uMe;
        uHost.m_iUserId = kHostId;
        uHost.m_iUserType = USER_TYPE_HOST;
        std::strcpy(uHost.m_sUserName, "Hana");
        uMe.m_iUserId = kAttendeeId;
        uMe.m_iUserType = USER_TYPE_ATTENDEE;
        uMe.m_bIsMe = true;
        // The instance is process-wide and may already exist, so it is created only when there is
        // none.
        if (!ProtectedGlobal::GetInstance())
            ProtectedGlobal::Initialize();
        ProtectedGlobal::GetInstance()->SetParticipantList({uHost, uMe});
    }

    // The GUI commands of this subject; the live client asks others of its own.
    std::vector<int> SupportCommands() {
        // Keeps the order of execution. Command 11 is let through although no test expects it, so
        // its appearance would fail the exact comparisons.
        std::vector<int> v;
        for (int i : m_oGUI.ExecutedCommands())
            if (i == 74 || i == 14 || i == 11)
                v.push_back(i);
        return v;
    }

    // Returns copies of what the router has recorded so far, so a waiting condition has to call it
    // anew each time.
    std::vector<W2Packet> PacketsOf(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const W2Packet& p : m_uRouter.Packets())
            if (p.hCommand == hCommand)
                v.push_back(p);
        return v;
    }

    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    FakeMeetingRouter m_uRouter;
    RecordingGUI m_oGUI;
    std::unique_ptr<Client> m_oClient;
};

// Sends the same request under three conditions: from the host with the user declining, from a
// stranger, and from the host with the user agreeing. Only the last may produce a packet 217.
TEST_F(RemoteSupportRunTest, TheHostGetsTheSystemInformationOnlyWhenTheUserAgrees) {
    StartClient();
    // Declined first: nothing goes back.
    m_uRouter.SendPacket({216, kHostId, kAttendeeId, 0, "", ""});
    ASSERT_TRUE(WaitFor([this] { return !SupportCommands().empty(); }, 5000)) << "the user is asked";
    m_uRouter.SendPacket({216, kAttendeeId + 10, kAttendeeId, 0, "", ""});  // not the host: not even asked
    // That something does not happen cannot be waited for, so the client gets a fixed time to
    // react wrongly. The checks after it cover both requests: no report went out, and the single
    // 74 belongs to the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(PacketsOf(217).empty());
    EXPECT_EQ(SupportCommands(), std::vector<int>{74});

    // Until this line the recorder's answer is no; it has to change before the request is sent,
    // since the question is answered on arrival.
    m_oGUI.m_bAnswerSystemInformation = true;
    m_uRouter.SendPacket({216, kHostId, kAttendeeId, 0, "", ""});
    ASSERT_TRUE(m_uRouter.WaitFor([this] { return !PacketsOf(217).empty(); }, 10000));
    W2Packet u = PacketsOf(217)[0];
    EXPECT_EQ(u.hTo, kHostId);
    EXPECT_EQ(u.hFrom, kAttendeeId);
    ASSERT_EQ(u.sExtra.rfind("OriginLength=", 0), 0u);
    // The number after the prefix is the report's length before compression: "OriginLength=5000"
    // would give 5000. Inflate() is given it along with the compressed data, and a null result
    // counts as failure.
    int64_t iLength = std::atoll(u.sExtra.c_str() + std::strlen("OriginLength="));
    auto pReport = SystemInformationReport::Inflate(u.sData.data(), u.sData.size(), iLength);
    ASSERT_NE(pReport, nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(pReport.get()).rfind("<__ROOT__>", 0), 0u);
}

TEST_F(RemoteSupportRunTest, TheHostLocksTheSupporteeButAnAttendeeCannot) {
    StartClient();
    ClientBase::m_iMeetingType = 1;
    // The stranger's request goes first. If it were obeyed too, the list would hold a second 14
    // and the comparison would fail.
    m_uRouter.SendPacket({81, kAttendeeId + 10, kAttendeeId, 0, "", ""});
    m_uRouter.SendPacket({81, kHostId, kAttendeeId, 0, "", ""});
    ASSERT_TRUE(WaitFor([this] { return !SupportCommands().empty(); }, 5000));
    // The wait above ends at the first command, so this pause gives a surplus one time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SupportCommands(), std::vector<int>{14});
}

}  // namespace
