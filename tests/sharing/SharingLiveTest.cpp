// The running client against the loopback meeting router: the router's presenter notice, a
// control grant, a forged grant, a grant to another viewer and the old presenter's
// confirmation reach the client over its connection, and what the client answers reaches the
// router. Each test case runs in a process of its own (CTest): the client's state is
// process-wide.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/connection/Client.h"
#include "client/runtime/ClientController.h"
#include "sharing/SharingHarness.h"
#include "common/FakeMeetingRouter.h"
#include "common/LiveClient.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/LogFixture.h"

namespace {

using live_client::WaitFor;

constexpr int kMeetingId = 4711;
constexpr uint16_t A = 1, B = 2, C = 3;

W2Packet Packet(uint16_t hCommand, uint16_t hFrom, uint16_t hTo, const std::string& sText) {
    W2Packet u;
    u.hCommand = hCommand;
    u.hFrom = hFrom;
    u.hTo = hTo;
    u.sExtra = sText.empty() ? "" : Extra(sText);
    return u;
}

class SharingLiveTest : public ::testing::Test {
protected:
    SharingLiveTest() : m_uLog("sharinglive"), m_uConfig("sharinglive") {
        m_uLog.Start();
        ClientTiming& u = ClientTiming::Get();
        u.m_iTickMs = 10;
        u.m_iTicksPerHeartbeat = 3;
        u.m_iPollMs = 10;
        u.m_iSettleMs = 200;
        u.m_uSocketTiming.m_iSelectTimeoutMs = 50;
        SocketList::ResetForTesting();
        g_iMyFDSetSize = 16;
        PresenterProcessor::InstallFactory();
        ProtectedGlobal::Initialize();
    }
    ~SharingLiveTest() override {
        m_oClient.reset();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        SharingProcessor::m_pFactory = nullptr;
    }

    void StartClient() {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Bea", "ATTENDEE"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ClientBase::m_sUserUid.Set("uidB");
        ClientBase::m_iUserId = B;
        ClientBase::m_bMeetingStarted = true;
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
        // The meeting as the participant list would have told it.
        ProtectedGlobal::GetInstance()->SetParticipantList(
            {Person(B, "uidB", USER_TYPE_ATTENDEE, true), Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER),
             Person(C, "uidC", USER_TYPE_ATTENDEE)});
    }
    std::vector<W2Packet> RouterGot(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const W2Packet& u : m_uRouter.Packets())
            if (u.hCommand == hCommand)
                v.push_back(u);
        return v;
    }
    ViewerProcessor* Viewer() { return dynamic_cast<ViewerProcessor*>(m_oClient->GetController()->GetViewerProcessor()); }
    PresenterProcessor* Presenter() {
        return dynamic_cast<PresenterProcessor*>(m_oClient->GetController()->GetPresenterProcessor());
    }

    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    SharingGUI m_uGUI;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<Client> m_oClient;
};

TEST_F(SharingLiveTest, AViewerFollowsThePresenterTakesControlIgnoresAForgedGrantAndPresentsAfterTheHandOver) {
    ClientBase::m_iMeetingType = 2;
    ClientBase::m_iAudioMode = 2;
    ClientBase::m_bHostHasAllUsePushToTalk = true;
    StartClient();

    m_uRouter.SendPacket(Packet(41, 0, 0, "UserId=1\rUserUid=uidA"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return !RouterGot(47).empty(); }, 5000)) << "the viewer connects to A";
    EXPECT_EQ(RouterGot(47)[0].hTo, A);
    EXPECT_EQ(RouterGot(47)[0].sExtra, Extra("UserId=2\rUserUid=uidB\rClientType=0\rInGoodConnection=Y"));
    ASSERT_TRUE(Viewer()->IsOperating());
    EXPECT_EQ(Viewer()->GetPresenterUserId(), A);

    m_uRouter.SendPacket(Packet(19, A, 0, "Enable=true"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return RouterGot(195).size() == 1; }, 5000));
    EXPECT_EQ(RouterGot(195)[0].sExtra, Extra("AudioMode=0\rToUserId=2"));
    EXPECT_TRUE(Viewer()->GetViewerControlAbility());

    // A forged withdrawal from C, then A's grant to C alone.
    m_uRouter.SendPacket(Packet(19, C, 0, "Enable=false"));
    m_uRouter.SendPacket(Packet(18, A, 0, "UserId=3\rUserUid=uidC\rEnable=true"));
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return RouterGot(195).size() == 2; }, 5000));
    EXPECT_EQ(RouterGot(195)[1].sExtra, Extra("AudioMode=2\rToUserId=2")) << "the forged 19 changed nothing before it";
    EXPECT_FALSE(Viewer()->GetViewerControlAbility());
    EXPECT_EQ(Viewer()->GetControlAbilityCalls(), 3) << "41, A's 19 and A's 18; never C's 19";

    // A confirms it stopped presenting: B presents.
    m_uRouter.SendPacket(Packet(11, A, B, ""));
    ASSERT_TRUE(WaitFor([&] { return Presenter()->IsOperating(); }, 5000));
    EXPECT_FALSE(Viewer()->IsOperating());
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_PRESENTER);
    EXPECT_TRUE(m_uRouter.Errors().empty());
}

}  // namespace
