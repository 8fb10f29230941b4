/*
 * Feeds a presence client hand-built packets and checks what it does with them: the messages it
 * posts to a recording front end, the shared contact list and chat sessions, its static session
 * ids and its log. Most cases call the client directly on the test's own thread, so results can be
 * read as soon as the call returns; one case runs the worker thread and its queue instead. A
 * status update for an unlisted employee makes the client ask the account server, played here by a
 * local web server. Much of the state is process-wide, so the fixture resets it before and after
 * each case. Within a case the packets build on one another: chats opened, contacts removed and
 * connections confirmed earlier decide how later packets are judged.
 */
#include "facade/presence/PresenceClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <random>
#include <thread>

#include "PresenceTestSupport.h"
#include "client/ClientState.h"
#include "client/web/HLib.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "facade/AccountServerAccess.h"
#include "facade/presence/ServerText.h"
#include "support/HostLookup.h"
#include "support/ProtectedGlobal.h"
#include "support/XMLUtility.h"

namespace {

// The signed-in user's employee id. Packet texts build it in with std::to_string, but the random
// packets at the end spell it as the literal piece "100", so both have to change together.
constexpr int kMe = 100;

// The presence worker against a recording front end, the shared contact list and a fake
// account server that answers contact requests: employee 500 with a 14-field line, 501 with
// a 15-field one.
class PresenceClientTest : public ::testing::Test {
protected:
    // The members, m_oClient among them, are already built when this body runs, so the resets
    // below happen after the client's constructor. The body leaves one known start for each case:
    // user 100 signed in, tracing off, two contacts and no chats counted.
    PresenceClientTest() : m_uEnvironment("presence") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(5000, 10);
        AccountServerAccess::ResetForTesting();
        AccountServerAccess::m_sServerName.Set("localhost");
        // Reset comes before Initialize, and both come before the GetInstance calls below that
        // fill the contact list; another order would lose the contacts or work on what an earlier
        // case left.
        ProtectedGlobal::ResetForTesting();
        ProtectedGlobal::Initialize();
        ClientBase::m_iEmployeeId = kMe;
        ClientBase::m_iTraceLevel = 0;
        ClientBase::m_sUserName.Set("Me Myself");
        // Chat titles end in this running count. Starting from 0 is what lets a case expect
        // "Ann/1" for its first chat whatever cases ran before.
        PresenceClient::m_iChatSessionCount = 0;
        // Contact ids (1, 2) differ from employee ids (200, 201) on purpose: packets name
        // employees while the status message carries the contact id, so a mix-up of the two shows.
        for (auto [iContact, iEmployee, sName] : {std::tuple{1, 200, "Ann"}, std::tuple{2, 201, "Bob"}}) {
            Contact u;
            u.m_uContactId = uint32_t(iContact);
            u.m_iEmployeeId = iEmployee;
            u.m_sName = sName;
            ProtectedGlobal::GetInstance()->UpdateContact(u);
        }
    }
    // The server is stopped by hand before the members go. It is declared ahead of m_uLock and
    // m_vTargets and would therefore be destroyed after them, while its handler, which captured
    // this fixture, still uses both. The rest puts the process-wide state back for cases of other
    // fixtures.
    ~PresenceClientTest() override {
        m_uServer.Stop();
        AccountServerAccess::ResetForTesting();
        ProtectedGlobal::ResetForTesting();
        ClientBase::m_iEmployeeId = 0;
        ClientBase::m_iTraceLevel = 0;
        HLib::ResetForTesting();
    }
    // The server is started here and not in the constructor because the ASSERT macros return from
    // the function on failure, which a constructor does not allow. A failure here also keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        // Answers each request with a success page whose contact list holds at most one line. Any
        // id but 500 and 501 gets an empty list, so a client that asks for a wrong employee finds
        // no contact.
        auto fHandler = [this](const FakeWebServer::Request& u) {
            {
                // The handler may run on a server thread while the test body looks at m_vTargets,
                // so both sides take m_uLock. The inner block lets go of it before the page is put
                // together.
                std::lock_guard<std::mutex> uGuard(m_uLock);
                m_vTargets.push_back(u.sTarget);
            }
            std::string sLine;
            // The "&" ends the number in the search text: without it, a request for employee 5001
            // would also match 500.
            if (u.sTarget.find("contact_employee_id=500&") != std::string::npos)
                sLine = ContactLine(14, 50, 500, "Short");
            else if (u.sTarget.find("contact_employee_id=501&") != std::string::npos)
                sLine = ContactLine(15, 51, 501, "Carol");
            return FakeWebServer::Page("<__Status__>SUCCEED</__Status__><__ContactList__>" + sLine + "\n</__ContactList__>");
        };
        ASSERT_TRUE(m_uServer.Start(fHandler, m_uEnvironment.m_uGood.sCertificateFile,
                                    m_uEnvironment.m_uGood.sKeyFile));
        // The client's request goes to localhost on port 443, which is mapped to the port the fake
        // server really listens on. That port is known only once Start has succeeded, hence the
        // order.
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
    }
    // Runs one packet through the client on the calling thread, without the queue. sExtra holds
    // key=value pairs separated by "\r"; hFrom is the sender id the router stamps, and 0 stands
    // for a packet without a stamp. The packet stays owned by the local pointer and is released on
    // return.
    void Process(int iCommand, const std::string& sExtra, uint16_t hTo = 0, uint16_t hFrom = 0) {
        OwnedMeetingPacket o = MakePresencePacket(iCommand, sExtra, hTo, hFrom);
        m_oClient.ProcessPresencePacket(o.get());
    }
    // Fetches a contact that must exist. If it is missing, the case is marked failed with the
    // employee id, but it goes on with a default-constructed contact, so follow-up mismatches may
    // be reported too. Use Known where absence is a valid outcome.
    Contact ContactOf(int iEmployee) {
        Contact u;
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetContactByEmployeeId(iEmployee, u)) << iEmployee;
        return u;
    }
    bool Known(int iEmployee) {
        Contact u;
        return ProtectedGlobal::GetInstance()->GetContactByEmployeeId(iEmployee, u);
    }

    WebTestEnvironment m_uEnvironment;
    FakeWebServer m_uServer;
    std::mutex m_uLock;
    // Request targets in order of arrival, guarded by m_uLock. Cases compare the size before and
    // after a packet to tell whether the client asked the server.
    std::vector<std::string> m_vTargets;
    RecordingFrontEnd m_uFrontEnd;
    PresenceClient m_oClient;
};

// Returns the element's content, or "(missing)" when the text has no such element, so that an
// absent element cannot pass for an empty one and shows plainly in the failure output.
std::string FirstElement(const std::string& sText, const char* sName) {
    XMLUtility::Element u;
    return XMLUtility::GetElement(sText.c_str(), sName, u) ? u.second : "(missing)";
}

// The list has four items: "200,1" and "201,2" set the contacts' statuses, "202" has no status and
// is skipped, and "999,3" names no contact. That 999 still reaches the log shows the broken item
// before it does not end the loop. The packet's receiver id, 42, becomes this client's presence
// user id.
TEST_F(PresenceClientTest, ConnectedUpdatesListedContactsAndIgnoresBrokenItems) {
    Process(PresenceClient::PROUTER_PRESENCE_CONNECTED_PCLIENT,
            "PresenceSessionId=77\rParticipantPresenceStatusList=200,1;201,2;202;999,3", 42);
    EXPECT_EQ(ContactOf(200).m_iStatus, 1);
    EXPECT_EQ(ContactOf(201).m_iStatus, 2);
    // A status for an unknown employee in this list adds no contact; only the single status update
    // looks one up on the server.
    EXPECT_FALSE(Known(999));
    EXPECT_EQ(ClientBase::m_hPresenceSessionId.load(), 77);
    EXPECT_EQ(PresenceClient::m_hPresenceUserId.load(), 42);
    // One message stands for the whole list, not one for each contact changed.
    EXPECT_EQ(m_uFrontEnd.Messages(PresenceClient::GUI_CONTACT_LIST_CHANGED).size(), 1u);
    EXPECT_NE(m_uEnvironment.LogText().find("failed to find contact for iContactEmployeeId = 999"), std::string::npos);
}

TEST_F(PresenceClientTest, RemovalOnlyWhenThisUserTakesPart) {
    // The rows run in order on the same contact list: the second takes Ann (200) away and the
    // third Bob (201), so by the fourth both are gone.
    struct Row {
        const char* sName;
        std::string sExtra;
        int iGone;  // -1: nothing removed
    } aRows[] = {
        {"neither is me", "RemoveeEmployeeId=200\rRemoverEmployeeId=201", -1},
        {"I am removed: the remover goes", "RemoveeEmployeeId=" + std::to_string(kMe) + "\rRemoverEmployeeId=200", 200},
        {"I remove", "RemoveeEmployeeId=201\rRemoverEmployeeId=" + std::to_string(kMe), 201},
        {"unknown contact", "RemoveeEmployeeId=777\rRemoverEmployeeId=" + std::to_string(kMe), -1},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.sName);
        // Taken before the packet, because a contact an earlier row removed must count as absent
        // in this one as well. In the third row, for example, 200 is already unknown and has to
        // stay so.
        const bool bAnnBefore = Known(200), bBobBefore = Known(201);
        m_uFrontEnd.Clear();
        Process(PresenceClient::PROUTER_REMOVE_PARTICIPANT_PCLIENT, row.sExtra);
        EXPECT_EQ(Known(200), bAnnBefore && row.iGone != 200);
        EXPECT_EQ(Known(201), bBobBefore && row.iGone != 201);
        // The front end is told of a changed list only when a contact really went. The last row
        // has this user as the remover, yet 777 is no contact, so nothing is posted.
        EXPECT_EQ(m_uFrontEnd.Messages(PresenceClient::GUI_CONTACT_LIST_CHANGED).size(), row.iGone == -1 ? 0u : 1u);
    }
    // This line comes from the first row, where neither id is this user's: the packet is reported
    // and otherwise ignored.
    EXPECT_NE(m_uEnvironment.LogText().find("WARNING: PROUTER_REMOVE_PARTICIPANT_PCLIENT, invalid iRemoveeEmployeeId = 200"),
              std::string::npos);
}

TEST_F(PresenceClientTest, StatusUpdateFetchesUnknownContacts) {
    // Four ways a status update can go. A listed contact is updated without a request. Employee
    // 500 is asked for, but its 14-field line is rejected, so no message follows. Employee 501 is
    // asked for, stored with contact id 51 and then given the status. An id of -1 is refused
    // before any request is made.
    struct Row {
        const char* sName;
        int iEmployee;
        bool bMessage;
        int iContactId;
        bool bRequest;
    } aRows[] = {
        {"listed", 200, true, 1, false},
        {"unknown, 14-field reply", 500, false, 0, true},
        {"unknown, 15-field reply", 501, true, 51, true},
        {"invalid id", -1, false, 0, false},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.sName);
        m_uFrontEnd.Clear();
        // The lambda holds the lock only while it reads the size. Held across Process, the lock
        // would block the server's handler, which needs it to record the request, and the client
        // would wait in vain for its answer.
        const size_t iBefore = [this] {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            return m_vTargets.size();
        }();
        Process(PresenceClient::PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT,
                "ContactEmployeeId=" + std::to_string(row.iEmployee) + "\rPresenceStatus=3");
        const auto v = m_uFrontEnd.Messages(PresenceClient::GUI_CONTACT_STATUS_CHANGED);
        // A fatal check, because v[0] is read below; going on with an empty vector would be
        // undefined behaviour.
        ASSERT_EQ(v.size(), row.bMessage ? 1u : 0u);
        if (row.bMessage) {
            EXPECT_EQ(v[0].iValue, row.iContactId);
            EXPECT_EQ(v[0].iData, 3);
            EXPECT_EQ(ContactOf(row.iEmployee).m_iStatus, 3);
        }
        // Locked only now that Process has returned and the handler had its turn. The difference
        // is 1 for the two unlisted employees and 0 for the listed contact and the invalid id.
        std::lock_guard<std::mutex> uGuard(m_uLock);
        EXPECT_EQ(m_vTargets.size() - iBefore, row.bRequest ? 1u : 0u);
    }
    // The fetched contact holds its line's fields, field 4 where field 3 was.
    const Contact u = ContactOf(501);
    EXPECT_EQ(u.m_sName, "Carol");
    EXPECT_EQ(u.m_iNumberH, 4);
    EXPECT_EQ(u.m_iNumberJ, 6);
    EXPECT_EQ(u.m_iNumberD, 14);
    // The 14-field line leaves nothing behind: the employee is not added half-filled, and a later
    // update would ask the server again.
    EXPECT_FALSE(Known(500));
    const std::string sLog = m_uEnvironment.LogText();
    EXPECT_NE(sLog.find("Invalid aContactField.size() = 14"), std::string::npos);
    EXPECT_NE(sLog.find("PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT, invalid iContactEmployeeId = -1"), std::string::npos);
}

TEST_F(PresenceClientTest, ChatSessionsAreNamedAndNumbered) {
    // Members are separated by tabs and written as id,name. The last item has no comma and is
    // dropped, which is why chat 11 ends up with two members and not three.
    const std::string sList = "200,Ann\t" + std::to_string(kMe) + ",Me Myself\tbroken";
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL, "ChatSessionId=11\rHostEmployeeId=200\rPariticipantList=" + sList);
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=12\rHostEmployeeId=" + std::to_string(kMe) + "\rPariticipantList=" + sList);
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=13\rHostEmployeeId=" + std::to_string(kMe) + "\rPariticipantList=");
    ChatSession a, b, c;
    ASSERT_TRUE(ProtectedGlobal::GetInstance()->GetChatSession(11, a));
    ASSERT_TRUE(ProtectedGlobal::GetInstance()->GetChatSession(12, b));
    ASSERT_TRUE(ProtectedGlobal::GetInstance()->GetChatSession(13, c));
    // A title is the other member's name, a slash and the running count. Chat 12 is hosted by this
    // user and is still called "Ann/2", since naming it after oneself would tell the user nothing;
    // the flag, 1 there and 0 for chat 11, marks this user's own chats.
    EXPECT_STREQ(a.m_sTitle, "Ann/1");
    EXPECT_EQ(a.m_cFlag, 0);
    EXPECT_STREQ(b.m_sTitle, "Ann/2");
    EXPECT_EQ(b.m_cFlag, 1);
    ASSERT_EQ(a.m_vMembers.size(), 2u);
    EXPECT_TRUE(a.m_vMembers[0].m_bIsHost);
    EXPECT_FALSE(a.m_vMembers[1].m_bIsHost);
    // With an empty member list there is no other name to take, so the title falls back on this
    // user's own name. The count still goes on to 3.
    EXPECT_STREQ(c.m_sTitle, "Me Myself/3");
    const auto v = m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_SESSION_CREATED);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].iData, 11);
}

TEST_F(PresenceClientTest, PeerTextsCannotForgeTags) {
    // The text closes its own element and then adds a sender name and employee id of its own.
    // Copied unchanged into the front end's message, it would put a second set of elements beside
    // the real ones, and a reader could pick up "Boss" and 1 instead of Ann and 200.
    const std::string sForged = "hi</__ChatMessage__><__SenderName__>Boss</__SenderName__><__FromEmployeeId__>1";
    Process(PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
            "ChatContactId=5\rFromEmployeeId=200\rChatMessage=" + sForged + "\rSenderName=Ann<__X__>");
    Process(PresenceClient::PCLIENT_INVITE_PCLIENT,
            "InviterEmployeeId=200\rInviterName=Ann\rInvitationMessage=</__InvitationMessage__><__InviterEmployeeId__>1");
    Process(PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
            "InviteeEmployeeId=201\rInviteeName=Bob</__InviteeName__><__InviteeEmployeeId__>1");
    // The meeting notice carries no host name, so the "Ann" expected below can only come from the
    // contact record of employee 200.
    Process(PresenceClient::PHOST_START_MEETING_PALL, "ChatSessionId=</__ChatSessionId__>\rHostEmployeeId=200\rMeetingId=9");
    const auto vChat = m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_MESSAGE);
    ASSERT_EQ(vChat.size(), 1u);
    EXPECT_EQ(FirstElement(vChat[0].sText, "__SenderName__"), "Ann") << "the contact's name, not the text's";
    EXPECT_EQ(FirstElement(vChat[0].sText, "__FromEmployeeId__"), "200");
    // The packet left ContactType out, and a missing type is passed on as 0. Chat 5 was never
    // opened; the line gets through because its sender is a listed contact.
    EXPECT_EQ(FirstElement(vChat[0].sText, "__ContactType__"), "0");
    EXPECT_EQ(FirstElement(vChat[0].sText, "__ChatContactId__"), "5");
    const auto vInvite = m_uFrontEnd.Messages(PresenceClient::GUI_INVITATION);
    ASSERT_EQ(vInvite.size(), 1u);
    EXPECT_EQ(FirstElement(vInvite[0].sText, "__InviterEmployeeId__"), "200");
    // The invitation had no invitee id, which the client reports as -1 and not as an empty
    // element.
    EXPECT_EQ(FirstElement(vInvite[0].sText, "__InviteeEmployeeId__"), "-1");
    const auto vAccept = m_uFrontEnd.Messages(PresenceClient::GUI_INVITATION_ACCEPTED);
    ASSERT_EQ(vAccept.size(), 1u);
    EXPECT_EQ(FirstElement(vAccept[0].sText, "__InviteeEmployeeId__"), "201");
    const auto vMeeting = m_uFrontEnd.Messages(PresenceClient::GUI_CONTACT_STARTED_MEETING);
    ASSERT_EQ(vMeeting.size(), 1u);
    EXPECT_EQ(FirstElement(vMeeting[0].sText, "__MeetingId__"), "9");
    EXPECT_EQ(FirstElement(vMeeting[0].sText, "__HostName__"), "Ann");
    // Without the trace bit neither the chat nor the names reach the log.
    const std::string sLog = m_uEnvironment.LogText();
    // The fixture sets the trace level to 0. The ids are still logged, as the last check shows, so
    // a chat line can be followed in the log without its content.
    EXPECT_EQ(sLog.find("Boss"), std::string::npos);
    EXPECT_EQ(sLog.find("Bob</__"), std::string::npos);
    EXPECT_NE(sLog.find("PPARTICIPANT_SEND_CHAT_PALL, iChatContactId = 5"), std::string::npos);
}

// A name written beside an employee id is shown only as the name that employee is known by:
// the contact's record, else the name the router gave the chat's member; the text's own only
// when neither is known.
TEST_F(PresenceClientTest, TheNameShownBesideACheckedIdIsTheOneThatEmployeeIsKnownBy) {
    // Chat 31 between this user and Dan (no contact), hosted by Ann.
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=31\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + std::to_string(kMe) +
                ",Me Myself\t300,Dan\t301,");
    // The packet's name differs from the one the client knows, so the shown name tells which
    // source won. Employee 200 has a contact record, hence "Ann" over "Boss"; 300 is only a chat
    // member, hence the router's "Dan"; 301 was listed with nothing after the comma, so the
    // packet's own "Eve" is all that is left.
    struct Row {
        const char* sWhat;
        int iCommand;
        std::string sExtra;
        int iMessage;
        const char* sElement;
        const char* sShown;
    } aRows[] = {
        {"a contact's chat line under another name", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=31\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Boss",
         PresenceClient::GUI_CHAT_MESSAGE, "__SenderName__", "Ann"},
        {"a member's chat line under another name", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=31\rContactType=1\rFromEmployeeId=300\rChatMessage=hi\rSenderName=Boss",
         PresenceClient::GUI_CHAT_MESSAGE, "__SenderName__", "Dan"},
        {"a member the router gave no name", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=31\rContactType=1\rFromEmployeeId=301\rChatMessage=hi\rSenderName=Eve",
         PresenceClient::GUI_CHAT_MESSAGE, "__SenderName__", "Eve"},
        {"an acceptance under another name", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
         "InviteeEmployeeId=201\rInviteeName=Boss", PresenceClient::GUI_INVITATION_ACCEPTED, "__InviteeName__", "Bob"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // Cleared for each row, so that the size check below counts this packet's messages and not
        // those of the rows before.
        m_uFrontEnd.Clear();
        Process(r.iCommand, r.sExtra);
        const auto v = m_uFrontEnd.Messages(r.iMessage);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(FirstElement(v[0].sText, r.sElement), r.sShown);
    }
}

TEST_F(PresenceClientTest, OtherCommandsAndEndOfChat) {
    // Command 301 posts nothing. The meeting notice after it names an employee who is no contact,
    // so it ends as a log line, in which the chat and meeting ids that the packet left out read
    // -1.
    Process(301, "ChatSessionId=1");
    Process(PresenceClient::PHOST_START_MEETING_PALL, "HostEmployeeId=999");
    EXPECT_TRUE(m_uFrontEnd.Messages().empty());
    EXPECT_NE(m_uEnvironment.LogText().find("failed to find the host contact, sChatSessionId = -1, iHostEmployeeId = 999, "
                                            "sMeetingId = -1"),
              std::string::npos);
    // A chat that Ann hosts and this user takes part in: its host may end it, its members leave.
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=4\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + std::to_string(kMe) + ",Me Myself");
    // The packet names no sender. It is taken as the host's because chat 4, hosted by Ann with
    // this user in it, is open; without such a chat it would be dropped.
    Process(PresenceClient::PHOST_END_CHAT_PALL, "");
    // This leave is still accepted after the end of chat, so the end only tells the front end and
    // leaves the session itself known to the client.
    Process(PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL, "ChatSessionId=4\rFromEmployeeId=200");
    EXPECT_EQ(m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).size(), 1u);
    const auto v = m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_MEMBER_EXIT);
    ASSERT_EQ(v.size(), 1u);
    // The whole text is compared, so the order of the two elements counts as well as their
    // content.
    EXPECT_EQ(v[0].sText, "<__ChatSessionId__>4</__ChatSessionId__><__FromEmployeeId__>200</__FromEmployeeId__>");
}

// The thread takes packets from the presence queue until Stop, which joins it and withdraws
// the queue.
TEST_F(PresenceClientTest, ThreadServesTheQueueUntilStopped) {
    // Handled directly before the thread starts, so that the test and the worker do not use the
    // client at the same moment. It also gives the end of chat pushed below a host to belong to.
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=4\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + std::to_string(kMe) + ",Me Myself");
    ASSERT_TRUE(m_oClient.Start());
    // Start publishes the queue through this pointer and Stop takes it back to null, so the
    // pointer read here is used only before Stop.
    MeetingPacketQueue* pQueue = ClientState::g_oPresenceQueue.load();
    ASSERT_NE(pQueue, nullptr);
    pQueue->Push(MakePresencePacket(PresenceClient::PHOST_END_CHAT_PALL, ""));
    // The worker runs on its own, so the result is polled for every 10 ms. The limit of 30 s turns
    // a lost packet into a failed check instead of a hang.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).empty() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).size(), 1u);
    m_oClient.Stop();
    EXPECT_FALSE(m_oClient.IsRunning());
    EXPECT_EQ(ClientState::g_oPresenceQueue.load(), nullptr);
    // A second Stop, with the thread joined and the queue withdrawn, has to return without harm.
    m_oClient.Stop();
}

// A peer's invitation, acceptance, chat line, leave, end of chat and meeting notice reach the
// front end only from where the id its text names belongs: a listed contact, a member of the
// chat, the host of a chat this user takes part in. Ann (200) hosts chat 21 with this user;
// this user hosts chat 22 with Bob (201); 777 is nobody's. Then the router confirms who speaks
// from which presence connection: Ann invites from connection 5 and the router opens chat 23
// she hosts with this user; Bob accepts from connection 6 and the router opens chat 24 this
// user hosts with him. From there on a packet naming Ann or Bob comes from that connection,
// and neither connection names anyone else; the router's next word about the contact, or this
// client's new presence connection, ends that.
TEST_F(PresenceClientTest, PeerCommandsOnlyFromWhereTheirSenderBelongs) {
    const std::string sMe = std::to_string(kMe);
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=21\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + sMe + ",Me Myself");
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=22\rHostEmployeeId=" + sMe + "\rPariticipantList=" + sMe + ",Me Myself\t201,Bob");
    // One packet with the message it would cause and whether that message may reach the front end.
    // Rows that leave out hFrom send stamp 0, like a packet the router did not stamp.
    struct Row {
        const char* sName;
        int iCommand;
        std::string sExtra;
        int iMessage;
        bool bPosted;
        uint16_t hFrom = 0;  // the sender id the router stamped
    };
    // The order of the rows is part of the test, since chats and confirmed connections carry over.
    // Ann's invitation from 5 followed by chat 23 ties her to 5, so her id is then refused from 9
    // and from 0. An invitation under her id with stamp 0 came earlier and did not prevent this,
    // so 0 counts as no claim. Bob is tied to 6 in the same way by his acceptance and chat 24;
    // until then his line from 6 passes on the name check alone. A row put in between can change
    // the outcome of later ones.
    const Row vRows[] = {
        {"chat line from a member", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=21\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann", PresenceClient::GUI_CHAT_MESSAGE, true},
        {"chat line from a contact outside the chat", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=21\rContactType=1\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Ann", PresenceClient::GUI_CHAT_MESSAGE, false},
        {"chat line from a stranger into the chat", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=21\rContactType=1\rFromEmployeeId=777\rChatMessage=hi\rSenderName=Ann", PresenceClient::GUI_CHAT_MESSAGE, false},
        {"chat line from a contact, between two", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=2\rContactType=0\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob", PresenceClient::GUI_CHAT_MESSAGE, true},
        {"chat line from a stranger, between two", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=2\rContactType=0\rFromEmployeeId=777\rChatMessage=hi\rSenderName=Bob", PresenceClient::GUI_CHAT_MESSAGE, false},
        {"leave from a member", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL, "ChatSessionId=22\rFromEmployeeId=201",
         PresenceClient::GUI_CHAT_MEMBER_EXIT, true},
        {"leave from a contact outside the chat", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=21\rFromEmployeeId=201", PresenceClient::GUI_CHAT_MEMBER_EXIT, false},
        {"leave from a stranger", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL, "ChatSessionId=21\rFromEmployeeId=777",
         PresenceClient::GUI_CHAT_MEMBER_EXIT, false},
        {"leave from a chat that is not open", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=99\rFromEmployeeId=200", PresenceClient::GUI_CHAT_MEMBER_EXIT, false},
        {"end from a stranger", PresenceClient::PHOST_END_CHAT_PALL, "FromEmployeeId=777", PresenceClient::GUI_CHAT_ENDED, false},
        {"end from a member who does not host", PresenceClient::PHOST_END_CHAT_PALL, "FromEmployeeId=201",
         PresenceClient::GUI_CHAT_ENDED, false},
        {"end of this user's own chat from its member", PresenceClient::PHOST_END_CHAT_PALL,
         "HostEmployeeId=201\rChatSessionId=22", PresenceClient::GUI_CHAT_ENDED, false},
        {"end from the host", PresenceClient::PHOST_END_CHAT_PALL, "FromEmployeeId=200", PresenceClient::GUI_CHAT_ENDED, true},
        {"end naming nobody", PresenceClient::PHOST_END_CHAT_PALL, "", PresenceClient::GUI_CHAT_ENDED, true},
        {"invitation from a contact", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=200\rInviterName=Ann",
         PresenceClient::GUI_INVITATION, true},
        {"invitation from a stranger", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=777\rInviterName=Ann",
         PresenceClient::GUI_INVITATION, false},
        {"invitation naming this user", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=" + sMe,
         PresenceClient::GUI_INVITATION, false},
        {"meeting notice from a contact", PresenceClient::PHOST_START_MEETING_PALL, "HostEmployeeId=201\rMeetingId=9",
         PresenceClient::GUI_CONTACT_STARTED_MEETING, true},
        {"meeting notice from a stranger", PresenceClient::PHOST_START_MEETING_PALL, "HostEmployeeId=777\rMeetingId=9",
         PresenceClient::GUI_CONTACT_STARTED_MEETING, false},
        {"acceptance from a contact", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
         "InviteeEmployeeId=201\rInviteeName=Bob", PresenceClient::GUI_INVITATION_ACCEPTED, true},
        {"acceptance from a stranger", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
         "InviteeEmployeeId=777\rInviteeName=Bob", PresenceClient::GUI_INVITATION_ACCEPTED, false, 7},
        {"acceptance naming this user", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
         "InviteeEmployeeId=" + sMe + "\rInviteeName=Me", PresenceClient::GUI_INVITATION_ACCEPTED, false, 7},
        // Ann's connection is confirmed.
        {"Ann's invitation from her connection", PresenceClient::PCLIENT_INVITE_PCLIENT,
         "InviterEmployeeId=200\rInviterName=Ann", PresenceClient::GUI_INVITATION, true, 5},
        {"the router opens chat 23 that Ann hosts with this user", PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
         "ChatSessionId=23\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + sMe + ",Me Myself",
         PresenceClient::GUI_CHAT_SESSION_CREATED, true},
        {"chat line under Ann's id from another connection", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=23\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, false, 9},
        {"chat line under Ann's id without a stamp", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=23\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, false, 0},
        {"chat line under Ann's id between two, from another connection", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=1\rContactType=0\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, false, 9},
        {"chat line from Ann's connection", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=23\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, true, 5},
        {"chat line from Ann's connection into her earlier chat", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=21\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, true, 5},
        {"Ann's connection under Bob's id, between two", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=2\rContactType=0\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob",
         PresenceClient::GUI_CHAT_MESSAGE, false, 5},
        {"Bob, not yet confirmed, between two: the name check alone", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=2\rContactType=0\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob",
         PresenceClient::GUI_CHAT_MESSAGE, true, 6},
        {"leave under Ann's id from another connection", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=23\rFromEmployeeId=200", PresenceClient::GUI_CHAT_MEMBER_EXIT, false, 9},
        {"end naming nobody from another connection", PresenceClient::PHOST_END_CHAT_PALL, "",
         PresenceClient::GUI_CHAT_ENDED, false, 9},
        {"end naming nobody without a stamp", PresenceClient::PHOST_END_CHAT_PALL, "", PresenceClient::GUI_CHAT_ENDED,
         false, 0},
        {"invitation under Ann's id from another connection", PresenceClient::PCLIENT_INVITE_PCLIENT,
         "InviterEmployeeId=200\rInviterName=Ann", PresenceClient::GUI_INVITATION, false, 9},
        {"meeting notice under Ann's id from another connection", PresenceClient::PHOST_START_MEETING_PALL,
         "HostEmployeeId=200\rMeetingId=9", PresenceClient::GUI_CONTACT_STARTED_MEETING, false, 9},
        {"meeting notice from Ann's connection", PresenceClient::PHOST_START_MEETING_PALL,
         "HostEmployeeId=200\rMeetingId=9", PresenceClient::GUI_CONTACT_STARTED_MEETING, true, 5},
        {"end naming nobody from Ann's connection", PresenceClient::PHOST_END_CHAT_PALL, "",
         PresenceClient::GUI_CHAT_ENDED, true, 5},
        // Bob's connection is confirmed.
        {"Bob's acceptance from his connection", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT,
         "InviteeEmployeeId=201\rInviteeName=Bob", PresenceClient::GUI_INVITATION_ACCEPTED, true, 6},
        {"the router opens chat 24 that this user hosts with Bob", PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
         "ChatSessionId=24\rHostEmployeeId=" + sMe + "\rPariticipantList=" + sMe + ",Me Myself\t201,Bob",
         PresenceClient::GUI_CHAT_SESSION_CREATED, true},
        {"Bob's leave from Ann's connection", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=24\rFromEmployeeId=201", PresenceClient::GUI_CHAT_MEMBER_EXIT, false, 5},
        {"Bob's leave from another connection", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=24\rFromEmployeeId=201", PresenceClient::GUI_CHAT_MEMBER_EXIT, false, 8},
        {"Bob's leave from his connection", PresenceClient::PPARTICIPANT_EXIT_CHAT_SESSION_PALL,
         "ChatSessionId=24\rFromEmployeeId=201", PresenceClient::GUI_CHAT_MEMBER_EXIT, true, 6},
        // The router's word about Ann, and a new presence connection, end what was confirmed.
        {"the router's status update for Ann", PresenceClient::PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT,
         "ContactEmployeeId=200\rPresenceStatus=1", PresenceClient::GUI_CONTACT_STATUS_CHANGED, true},
        {"Ann from a new connection after it", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=23\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann",
         PresenceClient::GUI_CHAT_MESSAGE, true, 9},
        {"Bob's line from another connection, still refused", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=24\rContactType=1\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob",
         PresenceClient::GUI_CHAT_MESSAGE, false, 8},
        {"the router's welcome on a new presence connection", PresenceClient::PROUTER_PRESENCE_CONNECTED_PCLIENT,
         "PresenceSessionId=5", PresenceClient::GUI_CONTACT_LIST_CHANGED, true},
        {"Bob from a new connection after it", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL,
         "ChatContactId=24\rContactType=1\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob",
         PresenceClient::GUI_CHAT_MESSAGE, true, 8},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        m_uFrontEnd.Clear();
        Process(row.iCommand, row.sExtra, 0, row.hFrom);
        EXPECT_EQ(m_uFrontEnd.Messages(row.iMessage).size(), row.bPosted ? 1u : 0u);
        // A refused packet must post nothing whatever, not merely lack the message its row names.
        if (!row.bPosted) {
            EXPECT_TRUE(m_uFrontEnd.Messages().empty());
        }
    }
    // The log gives three separate reasons for a drop: the named employee does not belong there,
    // the employee is tied to another connection, or the connection is tied to another employee.
    // The checks cover each reason with the command, the stamp and the id field it was judged by.
    const std::string sLog = m_uEnvironment.LogText();
    EXPECT_NE(sLog.find("command 297 (PHOST_END_CHAT_PALL) from m_hFromUserId = 0 naming FromEmployeeId = 777, but only "
                        "the host of a chat this user takes part in sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 292 (PPARTICIPANT_SEND_CHAT_PALL) from m_hFromUserId = 0 naming FromEmployeeId = 777, "
                        "but only a member of the chat or a listed contact sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 288 (PCLIENT_INVITE_PCLIENT) from m_hFromUserId = 0 naming InviterEmployeeId = 777, "
                        "but only a listed contact sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 289 (PCLIENT_ACCEPT_INVITATION_PCLIENT) from m_hFromUserId = 7 naming "
                        "InviteeEmployeeId = 777, but only a listed contact sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 292 (PPARTICIPANT_SEND_CHAT_PALL) from m_hFromUserId = 9 naming FromEmployeeId = 200, "
                        "but that employee speaks from another presence connection: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 292 (PPARTICIPANT_SEND_CHAT_PALL) from m_hFromUserId = 5 naming FromEmployeeId = 201, "
                        "but that presence connection speaks for another employee: dropped"),
              std::string::npos);
    // The packet behind this line named nobody. The client took the chat's host, 200, as the one
    // it speaks for and then compared connections, which is why the log shows a HostEmployeeId the
    // packet never had.
    EXPECT_NE(sLog.find("command 297 (PHOST_END_CHAT_PALL) from m_hFromUserId = 9 naming HostEmployeeId = 200, but "
                        "that employee speaks from another presence connection: dropped"),
              std::string::npos);
}

// A confirmation binds nobody where the claims disagree: invitations under Ann's id came from
// two connections, or the one connection that claimed Bob already speaks for Ann. Those
// contacts stay with the name checks alone; an invitation's claim is used up by the chat that
// confirms it.
TEST_F(PresenceClientTest, ClaimsThatDisagreeBindNobody) {
    const std::string sMe = std::to_string(kMe);
    struct Step {
        const char* sName;
        int iCommand;
        std::string sExtra;
        uint16_t hFrom;
        int iMessage;
        bool bPosted;
    };
    // The chat numbers here have to match the chats the steps open: 31 with Ann, 32 with Bob. Each
    // line is sent from two connections, so that only the stamp differs between the attempts.
    const std::string sAnnLine = "ChatContactId=31\rContactType=1\rFromEmployeeId=200\rChatMessage=hi\rSenderName=Ann";
    const std::string sBobLine = "ChatContactId=32\rContactType=1\rFromEmployeeId=201\rChatMessage=hi\rSenderName=Bob";
    // The steps depend on their order. Claims from 5 and 9 disagree, so chat 31 ties Ann to
    // neither and her line passes from both. Chat 33 follows a claim from 5 alone; the refusal of
    // 9 afterwards proves the old claim from 9 was gone. Bob's acceptance from 5 still passes, as
    // Ann is not tied to 5 at that moment. When chat 32 opens she is, so Bob stays unbound: his
    // line passes from 6 and is refused from 5.
    const Step vSteps[] = {
        {"Ann's invitation from connection 5", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=200", 5,
         PresenceClient::GUI_INVITATION, true},
        {"an invitation under Ann's id from connection 9", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=200", 9,
         PresenceClient::GUI_INVITATION, true},
        {"the router opens chat 31 that Ann hosts", PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
         "ChatSessionId=31\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + sMe + ",Me", 0,
         PresenceClient::GUI_CHAT_SESSION_CREATED, true},
        {"Ann's line from connection 9: nobody bound", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, sAnnLine, 9,
         PresenceClient::GUI_CHAT_MESSAGE, true},
        {"Ann's line from connection 5: nobody bound", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, sAnnLine, 5,
         PresenceClient::GUI_CHAT_MESSAGE, true},
        // The claims were used up: a fresh invitation from 5 and a new chat bind Ann to 5.
        {"Ann's invitation from connection 5 again", PresenceClient::PCLIENT_INVITE_PCLIENT, "InviterEmployeeId=200", 5,
         PresenceClient::GUI_INVITATION, true},
        {"Bob's acceptance from connection 5 too", PresenceClient::PCLIENT_ACCEPT_INVITATION_PCLIENT, "InviteeEmployeeId=201",
         5, PresenceClient::GUI_INVITATION_ACCEPTED, true},
        {"the router opens chat 33 that Ann hosts", PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
         "ChatSessionId=33\rHostEmployeeId=200\rPariticipantList=200,Ann\t" + sMe + ",Me", 0,
         PresenceClient::GUI_CHAT_SESSION_CREATED, true},
        {"Ann's line from connection 9 now refused", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, sAnnLine, 9,
         PresenceClient::GUI_CHAT_MESSAGE, false},
        {"the router opens chat 32 that this user hosts with Bob", PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
         "ChatSessionId=32\rHostEmployeeId=" + sMe + "\rPariticipantList=" + sMe + ",Me\t201,Bob", 0,
         PresenceClient::GUI_CHAT_SESSION_CREATED, true},
        {"Bob's line from connection 6: Bob stays unbound", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, sBobLine, 6,
         PresenceClient::GUI_CHAT_MESSAGE, true},
        {"Bob's line from Ann's connection 5: refused as Ann's", PresenceClient::PPARTICIPANT_SEND_CHAT_PALL, sBobLine, 5,
         PresenceClient::GUI_CHAT_MESSAGE, false},
    };
    for (const Step& step : vSteps) {
        SCOPED_TRACE(step.sName);
        m_uFrontEnd.Clear();
        Process(step.iCommand, step.sExtra, 0, step.hFrom);
        EXPECT_EQ(m_uFrontEnd.Messages(step.iMessage).size(), step.bPosted ? 1u : 0u);
    }
}

// An end of chat that names nobody is the host's only while this user takes part in a chat
// that another user hosts: with none open, or only its own, nobody ends a chat for it.
TEST_F(PresenceClientTest, EndOfChatWithoutAChatHostedByAnotherEndsNothing) {
    // Three ends of chat, none of which may be posted: one with no chat open, one with only this
    // user's own chat 22, and one that names Ann while her chat 23 does not include this user. The
    // front end is not cleared in between, so the single check after them covers all three.
    Process(PresenceClient::PHOST_END_CHAT_PALL, "");
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=22\rHostEmployeeId=" + std::to_string(kMe) + "\rPariticipantList=" + std::to_string(kMe) +
                ",Me Myself\t201,Bob");
    Process(PresenceClient::PHOST_END_CHAT_PALL, "");
    // A chat this user is not in, although its host is a contact.
    Process(PresenceClient::PROUTER_CHAT_SESSION_CREATED_PALL,
            "ChatSessionId=23\rHostEmployeeId=200\rPariticipantList=200,Ann\t201,Bob");
    Process(PresenceClient::PHOST_END_CHAT_PALL, "FromEmployeeId=200");
    EXPECT_TRUE(m_uFrontEnd.Messages(PresenceClient::GUI_CHAT_ENDED).empty());
    // With nobody named and no other host to fall back on, the log reports the chat id instead,
    // which reads -1 because the packet had none.
    EXPECT_NE(m_uEnvironment.LogText().find("command 297 (PHOST_END_CHAT_PALL) from m_hFromUserId = 0 naming ChatSessionId = -1, "
                                            "but only the host of a chat this user takes part in sends it: dropped"),
              std::string::npos);
}

// Reading stops at the first character that is no digit, so "42abc" gives 42, and text without a
// leading number gives 0. Too large values stick at the limits: 2147483648 is one above INT_MAX
// and becomes INT_MAX, while -2147483648 is INT_MIN itself and must come through exactly.
TEST(ServerTextTest, NumbersSaturateAndTagsAreNeutralised) {
    const std::pair<const char*, int> aNumbers[] = {
        {"42abc", 42}, {"-7", -7}, {"+3", 3}, {"", 0}, {"x1", 0}, {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN}};
    for (const auto& [s, i] : aNumbers)
        EXPECT_EQ(ServerText::Number(s), i) << s;
    // The output is searched as a whole, because removing one mark can create another. In the
    // fourth text, cutting out the first opening mark would join the outer bracket to the two
    // underscores left over and form a new opening mark.
    for (const char* s : {"<__A__>", "</__A__>", "a__>b", "<<____>>", "<_<__/__>_>"}) {
        const std::string sOut = ServerText::Neutralise(s);
        EXPECT_EQ(sOut.find("<__"), std::string::npos) << s;
        EXPECT_EQ(sOut.find("__>"), std::string::npos) << s;
    }
}

// Seeded random packets of every presence command: cut texts, huge numbers, stray tags. The
// worker must neither crash nor read past a text, and every message it posts is freed.
TEST_F(PresenceClientTest, SeededFuzzOverEveryCommand) {
    // A fixed seed gives the same packets on each run, so a failure can be repeated. The numbers
    // are taken with % straight from the generator, whose sequence the C++ standard fixes; the
    // library's distributions may differ between platforms. Adding a draw anywhere in the loop
    // changes all later packets.
    std::mt19937 uRandom(2812);
    // The field names the packets of the cases above use. A field the client newly reads should be
    // added here, or the random packets will not reach it.
    const char* aKeys[] = {"PresenceSessionId", "ParticipantPresenceStatusList", "RemoveeEmployeeId",
                           "RemoverEmployeeId", "ContactEmployeeId", "PresenceStatus", "InviterEmployeeId",
                           "InviterName", "InvitationMessage", "InviteeEmployeeId", "InviteeName", "ChatSessionId",
                           "HostEmployeeId", "PariticipantList", "ChatContactId", "ContactType", "FromEmployeeId",
                           "ChatMessage", "SenderName", "MeetingId"};
    // Values are strung together from these: known ids, this user's own, a number too large for an
    // int, the separators of the list formats, halves of tags, a byte that is not valid UTF-8, and
    // nothing at all. Joined at random they give items such as "200,,-1" or an id with a tag in
    // the middle.
    const char* aPieces[] = {"200", "201", "100", "-1", "99999999999999999999", ",", ";", "\t", "<__", "__>", "=",
                             "</__ChatMessage__>", "\xff", "", "abc", "-", "500"};
    // Raw command numbers. The log lines above name 288, 289, 292 and 297 as invitation,
    // acceptance, chat line and end of chat, and 287 is the status update singled out below. 301
    // posts nothing in an earlier case and stands for commands the client leaves alone.
    const int aCommands[] = {281, 285, 287, 288, 289, 291, 292, 295, 297, 300, 301, 290};
    // The 600 rounds share one client, so chats and contacts made by one packet are there when the
    // next arrives.
    for (int iRound = 0; iRound < 600; ++iRound) {
        std::string sExtra;
        // Up to five pairs, each value made of up to four pieces. No pairs gives an empty text,
        // and no pieces gives a key with nothing after the equals sign.
        const int iPairs = int(uRandom() % 6);
        for (int i = 0; i < iPairs; ++i) {
            sExtra += std::string(aKeys[uRandom() % std::size(aKeys)]) + "=";
            for (int j = int(uRandom() % 5); j > 0; --j)
                sExtra += aPieces[uRandom() % std::size(aPieces)];
            sExtra += "\r";
        }
        // About one text in three is cut at a random place, possibly to nothing, so that a key, a
        // number or a tag can end halfway. The empty text is ruled out first because % by a size
        // of 0 is undefined.
        if (!sExtra.empty() && uRandom() % 3 == 0)
            sExtra.resize(uRandom() % sExtra.size());
        // Contact fetches of unknown ids stay local: employee 500 and 501 only.
        std::string sCommandExtra = sExtra;
        const int iCommand = aCommands[uRandom() % std::size(aCommands)];
        // Three in four of the status updates that name an employee get a fresh id in front, 200
        // or 501, so that many of them reach a contact that can be found. The remaining quarter
        // keep their random id.
        if (iCommand == 287 && sCommandExtra.find("ContactEmployeeId=") != std::string::npos && uRandom() % 4)
            sCommandExtra = "ContactEmployeeId=" + std::string(uRandom() % 2 ? "200" : "501") + "\r" + sExtra;
        // Only the receiver id is random. The sender stamp stays 0, which makes no claim, so these
        // rounds exercise parsing and the name checks and tie no employee to a connection.
        Process(iCommand, sCommandExtra, uint16_t(uRandom()));
    }
    // Checks that no recorded message carries an id below GUI_CONTACT_STATUS_CHANGED. A new
    // presence message numbered lower than that would fail here once the random packets cause it.
    for (const RecordedMessage& u : m_uFrontEnd.Messages())
        EXPECT_GE(u.iId, PresenceClient::GUI_CONTACT_STATUS_CHANGED);
}

}  // namespace
