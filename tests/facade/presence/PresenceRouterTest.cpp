// Presence over the live client and the loopback meeting router: the router sends presence
// packets as the presence server would, the client's controller dispatches them to the
// presence queue, and the presence worker's messages reach the front end. Each test case runs
// in a process of its own (CTest): the client's state is process-wide.
#include "facade/presence/PresenceClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "PresenceTestSupport.h"
#include "client/connection/Client.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakePresenceRouter.h"
#include "common/LiveClient.h"
#include "common/WireMember.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

using live_client::WaitFor;

constexpr int kMeetingId = 4711;
constexpr uint16_t kRouterId = 1;
constexpr uint16_t kMeId = 4;

class PresenceRouterTest : public ::testing::Test {
protected:
    PresenceRouterTest() : m_uLog("presencerouter"), m_uConfig("presencerouter") {
        m_uLog.Start();
        live_client::UseFastClock();
        ClientBase::m_iEmployeeId = 100;
    }
    ~PresenceRouterTest() override {
        m_oPresence.Stop();
        m_oClient.reset();
        m_uRouter.Stop();
        SocketList::ResetForTesting();
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        ClientBase::m_iEmployeeId = 0;
        ClientBase::m_bEnablePresence = false;
        ClientState::m_iAccountServerUserId = 0;
    }

    void StartClientAndPresence() {
        FakeMeetingRouter::Options uOptions;
        uOptions.fAnswer = FakeMeetingRouter::MeetingAnswerer(kMeetingId, 2);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Ann", "ATTENDEE"));
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        ASSERT_TRUE(m_oClient->StartThread());
        ASSERT_TRUE(WaitFor([] { return ClientState::m_bConnectionEstablished.load(); }, 5000));
        ClientBase::m_iUserId = kMeId;
        if (!ProtectedGlobal::GetInstance())
            ProtectedGlobal::Initialize();
        ASSERT_TRUE(m_oPresence.Start());
        ASSERT_NE(ClientState::g_oPresenceQueue.load(), nullptr);
    }

    LogFixture m_uLog;
    ConfigurationFixture m_uConfig;
    // The presence router's side, for the tests that install it; it outlives the router's
    // thread, which calls it until the destructor stops the router.
    FakePresenceRouter m_uPresence;
    FakeMeetingRouter m_uRouter;
    RecordingFrontEnd m_uFrontEnd;
    PresenceClient m_oPresence;
    std::unique_ptr<Client> m_oClient;
};

}  // namespace

TEST_F(PresenceRouterTest, PresencePacketsFromTheRouterReachTheFrontEnd) {
    StartClientAndPresence();
    // Ann (200) is a contact and hosts chat 4, which this user takes part in: her chat lines,
    // her leave and her end of the chat are taken.
    Contact uAnn;
    uAnn.m_uContactId = 7;
    uAnn.m_iEmployeeId = 200;
    uAnn.m_sName = "Ann";
    ProtectedGlobal::GetInstance()->UpdateContact(uAnn);
    ChatSession uChat;
    uChat.m_hSessionId = 4;
    uChat.m_iHostEmployeeId = 200;
    for (const auto& [iEmployee, sName] : {std::pair{200, "Ann"}, std::pair{100, "Me"}}) {
        ChatSession::Member u;
        u.m_iEmployeeId = iEmployee;
        u.m_sName = sName;
        u.m_bIsHost = iEmployee == 200;
        uChat.m_vMembers.push_back(u);
    }
    ProtectedGlobal::GetInstance()->AddChatSession(uChat);
    struct Row {
        const char* sName;
        uint16_t hCommand;
        std::vector<std::pair<std::string, std::string>> vExtra;
        int iMessage;
        std::string sText;  // the message's text; empty: a message without one
    };
    const std::vector<Row> vRows = {
        {"a chat line", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         {{"ChatContactId", "7"}, {"ContactType", "0"}, {"FromEmployeeId", "200"}, {"ChatMessage", "hello there"},
          {"SenderName", "Ann"}},
         PresenceClient::GUI_CHAT_MESSAGE,
         "<__ChatContactId__>7</__ChatContactId__><__ContactType__>0</__ContactType__><__FromEmployeeId__>200</"
         "__FromEmployeeId__><__ChatMessage__>hello there</__ChatMessage__><__SenderName__>Ann</__SenderName__>"},
        {"a member leaves a chat", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         {{"ChatSessionId", "4"}, {"FromEmployeeId", "200"}},
         PresenceClient::GUI_CHAT_MEMBER_EXIT,
         "<__ChatSessionId__>4</__ChatSessionId__><__FromEmployeeId__>200</__FromEmployeeId__>"},
        {"the host ends the chat", PresenceClient::PHOST_END_CHAT_PALL, {}, PresenceClient::GUI_CHAT_ENDED, ""},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        m_uFrontEnd.Clear();
        m_uRouter.SendPacket({row.hCommand, kRouterId, kMeId, 0, W2Codec::ExtraText(row.vExtra), ""});
        ASSERT_TRUE(WaitFor([&] { return !m_uFrontEnd.Messages(row.iMessage).empty(); }, 10000))
            << "the packet did not reach the front end";
        const std::vector<RecordedMessage> v = m_uFrontEnd.Messages(row.iMessage);
        ASSERT_EQ(v.size(), 1u);
        if (!row.sText.empty()) {
            EXPECT_EQ(v[0].sText, row.sText);
        }
    }
}

// Through the live connection, a stranger's end of chat and chat line, naming an employee who
// is neither Ann's chat's host nor a member nor a contact, reach nothing; Ann's line behind
// them does.
TEST_F(PresenceRouterTest, AStrangersEndOfChatAndChatLineReachNothing) {
    StartClientAndPresence();
    Contact uAnn;
    uAnn.m_uContactId = 7;
    uAnn.m_iEmployeeId = 200;
    uAnn.m_sName = "Ann";
    ProtectedGlobal::GetInstance()->UpdateContact(uAnn);
    ChatSession uChat;
    uChat.m_hSessionId = 4;
    uChat.m_iHostEmployeeId = 200;
    for (int iEmployee : {200, 100}) {
        ChatSession::Member u;
        u.m_iEmployeeId = iEmployee;
        u.m_bIsHost = iEmployee == 200;
        uChat.m_vMembers.push_back(u);
    }
    ProtectedGlobal::GetInstance()->AddChatSession(uChat);
    constexpr uint16_t kStranger = 9;
    m_uRouter.SendPacket({PresenceClient::PHOST_END_CHAT_PALL, kStranger, kMeId, 0,
                          W2Codec::ExtraText({{"FromEmployeeId", "777"}}), ""});
    m_uRouter.SendPacket({PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, kStranger, kMeId, 0,
                          W2Codec::ExtraText({{"ChatContactId", "4"}, {"ContactType", "1"}, {"FromEmployeeId", "777"},
                                              {"ChatMessage", "forged"}, {"SenderName", "Ann"}}),
                          ""});
    m_uRouter.SendPacket({PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, kRouterId, kMeId, 0,
                          W2Codec::ExtraText({{"ChatContactId", "4"}, {"ContactType", "1"}, {"FromEmployeeId", "200"},
                                              {"ChatMessage", "real"}, {"SenderName", "Ann"}}),
                          ""});
    ASSERT_TRUE(WaitFor([&] { return !m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_MESSAGE).empty(); }, 10000));
    const std::vector<RecordedMessage> v = m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_MESSAGE);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].sText.find("real"), std::string::npos);
    EXPECT_TRUE(m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).empty());
}

// A presence session of three through the fake presence router, which stamps each packet it
// passes on with the presence user id of the connection it came from: this client (employee
// 100), Ann (200, a contact) and a stranger (777), the last two speaking the wire themselves.
// Ann invites this user and the router opens the chat she hosts with it; the stranger then
// writes Ann's employee id (and Ann's presence user id in its own header) on a chat line into
// her chat, a chat line between two, an end of chat and a meeting notice. None reaches the
// front end; Ann's own chat line and end of chat behind them do.
TEST_F(PresenceRouterTest, AStrangersChatLineUnderAContactsEmployeeIdIsRefused) {
    constexpr int kMe = 100, kAnn = 200, kStranger = 777, kChat = 4;
    ClientBase::m_bEnablePresence = true;
    ClientState::m_iAccountServerUserId = kMe;
    if (!ProtectedGlobal::GetInstance())
        ProtectedGlobal::Initialize();
    Contact uAnn;
    uAnn.m_uContactId = 7;
    uAnn.m_iEmployeeId = kAnn;
    uAnn.m_sName = "Ann";
    ProtectedGlobal::GetInstance()->UpdateContact(uAnn);

    FakeMeetingRouter::Options uOptions;
    m_uPresence.Install(uOptions);
    ASSERT_TRUE(m_uRouter.Start(uOptions));
    ASSERT_TRUE(m_oPresence.Start());
    ASSERT_TRUE(live_client::NewClientAt(m_uRouter, m_oClient, "Me", "ATTENDEE"));
    ASSERT_TRUE(m_oClient->StartThread());
    ASSERT_TRUE(WaitFor([&] { return m_uPresence.UserIdOf(kMe) != 0; }, 10000)) << "the client did not say who it is";
    const uint16_t hMe = uint16_t(m_uPresence.UserIdOf(kMe));
    ASSERT_TRUE(WaitFor([&] { return PresenceClient::m_hPresenceUserId.load() == hMe; }, 10000));

    // Ann and the stranger connect and say who they are; each learns its id from the welcome.
    auto Connect = [&](WireMember& u, int iEmployee) {
        ASSERT_TRUE(u.Connect(m_uRouter.Port()));
        ASSERT_TRUE(u.Send({279, 0, 0, 0,
                            W2Codec::ExtraText({{"EmployeeId", std::to_string(iEmployee)},
                                                {"ContactEmployeeIdList", std::to_string(kMe)}}),
                            ""}));
        W2Packet uWelcome;
        ASSERT_TRUE(u.ReceiveCommand(uWelcome, PresenceClient::PROUTER_PRESENCE_CONNECTED_PCLIENT, 10000));
        EXPECT_EQ(int(uWelcome.hTo), m_uPresence.UserIdOf(iEmployee));
    };
    WireMember uAnnWire, uStrangerWire;
    Connect(uAnnWire, kAnn);
    Connect(uStrangerWire, kStranger);
    const uint16_t hAnn = uint16_t(m_uPresence.UserIdOf(kAnn));

    // Ann invites this user; accepting it (the front end's part), the router opens her chat.
    ASSERT_TRUE(uAnnWire.Send({PresenceClient::PCLIENT_INVITE_PCLIENT, hAnn, hMe, 0,
                               W2Codec::ExtraText({{"InviterEmployeeId", std::to_string(kAnn)},
                                                   {"InviterName", "Ann"},
                                                   {"InvitationMessage", "let us talk"}}),
                               ""}));
    ASSERT_TRUE(WaitFor([&] { return !m_uFrontEnd.Messages(PresenceClient::GUI_INVITATION).empty(); }, 10000));
    ASSERT_TRUE(m_uPresence.OpenChat(m_uRouter, kChat, kAnn, {{kAnn, "Ann"}, {kMe, "Me"}}));
    ASSERT_TRUE(WaitFor([&] { return !m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_SESSION_CREATED).empty(); }, 10000));

    const std::vector<W2Packet> vForged = {
        {PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, hAnn, hMe, 0,
         W2Codec::ExtraText({{"ChatContactId", std::to_string(kChat)}, {"ContactType", "1"},
                             {"FromEmployeeId", std::to_string(kAnn)}, {"ChatMessage", "forged in her chat"},
                             {"SenderName", "Ann"}}),
         ""},
        {PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, hAnn, hMe, 0,
         W2Codec::ExtraText({{"ChatContactId", "7"}, {"ContactType", "0"}, {"FromEmployeeId", std::to_string(kAnn)},
                             {"ChatMessage", "forged between two"}, {"SenderName", "Ann"}}),
         ""},
        {PresenceClient::PHOST_END_CHAT_PALL, hAnn, hMe, 0, "", ""},
        {PresenceClient::PHOST_START_MEETING_PALL, hAnn, hMe, 0,
         W2Codec::ExtraText({{"HostEmployeeId", std::to_string(kAnn)}, {"MeetingId", "9"}}), ""},
    };
    for (const W2Packet& u : vForged)
        ASSERT_TRUE(uStrangerWire.Send(u));
    // Ann speaks once the router has passed the stranger's packets on: this client reads them
    // first.
    ASSERT_TRUE(WaitFor([&] { return m_uPresence.Relayed().size() >= 1 + vForged.size(); }, 10000));
    ASSERT_TRUE(uAnnWire.Send({PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, hAnn, hMe, 0,
                               W2Codec::ExtraText({{"ChatContactId", std::to_string(kChat)}, {"ContactType", "1"},
                                                   {"FromEmployeeId", std::to_string(kAnn)}, {"ChatMessage", "real"},
                                                   {"SenderName", "Ann"}}),
                               ""}));
    ASSERT_TRUE(uAnnWire.Send({PresenceClient::PHOST_END_CHAT_PALL, hAnn, hMe, 0, "", ""}));
    ASSERT_TRUE(WaitFor([&] { return !m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).empty(); }, 10000));

    const std::vector<RecordedMessage> vLines = m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_MESSAGE);
    ASSERT_EQ(vLines.size(), 1u);
    EXPECT_NE(vLines[0].sText.find("real"), std::string::npos);
    EXPECT_EQ(m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).size(), 1u);
    EXPECT_TRUE(m_uFrontEnd.Messages(PresenceClient::GUI_CONTACT_STARTED_MEETING).empty());
    const uint16_t hStranger = uint16_t(m_uPresence.UserIdOf(kStranger));
    EXPECT_NE(m_uLog.LogText().find("command 292 (PPARTICIPANT_SEND_CHAT_PALL) from m_hFromUserId = " +
                                 std::to_string(hStranger) + " naming FromEmployeeId = 200, but that employee "
                                                             "speaks from another presence connection: dropped"),
              std::string::npos);
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors()[0];
}
