/*
 * Checks how GUIPresence fetches the contact list, parses its lines and adds unread chat counts.
 * The fixture runs a local TLS web server in place of the account server and points the client
 * directory at a private folder, where a test may first place an SQLite chat database.
 * GetContactList then fetches the page, fills the contacts, counts messages per contact uid and
 * also leaves the contacts in ProtectedGlobal. Results are remembered in static state, so the
 * fixture resets GUIPresence and its helpers before and after each test.
 */
#include "facade/gui/GUIPresence.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>

#include "DataObject/Database.h"
#include "facade/presence/PresenceTestSupport.h"
#include "client/web/ClientUtility.h"
#include "client/web/HLib.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "facade/AccountServerAccess.h"
#include "support/HostLookup.h"
#include "support/ProtectedGlobal.h"
#include "common/PrivateTestFolder.h"

namespace {

// The contact list page of the fake account server: 14-, 15- and 16-field lines.
class GUIPresenceTest : public ::testing::Test {
protected:
    GUIPresenceTest() : m_uEnvironment("contacts") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(5000, 10);
        AccountServerAccess::ResetForTesting();
        AccountServerAccess::m_sServerName.Set("localhost");
        ProtectedGlobal::ResetForTesting();
        ProtectedGlobal::Initialize();
        GUIPresence::ResetForTesting();
        ClientBase::m_iClientType = 7;
        // The directory is a static shared with other tests, so the old value is saved here and
        // put back by the destructor.
        m_sSavedDirectory = ClientBase::m_sCurrentDirectory.Get();
        ClientBase::m_sCurrentDirectory.Set(m_uFolder.Path().string());
    }
    ~GUIPresenceTest() override {
        // The server's handler uses m_uLock and m_vTargets, which are declared after the server
        // and therefore destroyed before it. Stopping it here ensures no request touches them
        // afterwards.
        m_uServer.Stop();
        ClientBase::m_sCurrentDirectory.Set(m_sSavedDirectory);
        GUIPresence::ResetForTesting();
        AccountServerAccess::ResetForTesting();
        ProtectedGlobal::ResetForTesting();
        HLib::ResetForTesting();
    }
    void SetUp() override {
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        auto fHandler = [this](const FakeWebServer::Request& u) {
            // Requests are handled apart from the test's own thread, which reads the same list
            // through Requests, so both sides take the lock.
            std::lock_guard<std::mutex> uGuard(m_uLock);
            m_vTargets.push_back(u.sTarget);
            if (m_bFail)
                return FakeWebServer::Page("<__Status__>FAILED</__Status__><__Reason__>No contacts today</__Reason__>");
            // One line has the expected 15 fields; the lines before and after it have one too few
            // and one too many.
            return FakeWebServer::Page("<__Status__>SUCCEED</__Status__><__ContactList__>" +
                                       ContactLine(14, 1, 200, "Fourteen") + "\n" + ContactLine(15, 7, 5, "Fifteen") +
                                       "\n" + ContactLine(16, 3, 300, "Sixteen") + "\n</__ContactList__>");
        };
        ASSERT_TRUE(m_uServer.Start(fHandler, m_uEnvironment.m_uGood.sCertificateFile,
                                    m_uEnvironment.m_uGood.sKeyFile));
        // Requests for the usual HTTPS port are sent to the port the fake server got, so the
        // client code can keep using 443.
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
    }
    size_t Requests() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vTargets.size();
    }
    // A chat database with iCount messages of the peer sUid.
    void MakeDatabase(const std::string& sUid, int iCount) {
        Database oDatabase;
        oDatabase.OpenDatabase((m_uFolder.Path() / GUIPresence::DATABASE_NAME).string().c_str());
        std::string sSql = "CREATE TABLE chat_message (chat_message_id INTEGER PRIMARY KEY, chat_peer_contact_uid TEXT, "
                           "body TEXT);";
        for (int i = 0; i < iCount; ++i)
            sSql += "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('" + sUid + "', 'hi');";
        // A message of another peer makes a count that forgets to filter by uid come out one too
        // high.
        sSql += "INSERT INTO chat_message (chat_peer_contact_uid, body) VALUES ('someone-else', 'x');";
        ASSERT_EQ(sqlite3_exec(oDatabase.GetHandle(), sSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        oDatabase.CloseDatabase();
    }

    WebTestEnvironment m_uEnvironment;
    PrivateTestFolder m_uFolder{"contactdb"};
    std::string m_sSavedDirectory;
    FakeWebServer m_uServer;
    std::mutex m_uLock;
    std::vector<std::string> m_vTargets;
    bool m_bFail = false;
};

TEST_F(GUIPresenceTest, LinesOfEveryLengthFetchedOnceWithUnreadCounts) {
    // The 15-field contact: type 2, employee 5, contact id 7, installation 9.
    const std::string sUid = ClientUtility::MakeContactUid(2, 5, 7, 9);
    // Must come before the first GetContactList, which reads the counts from this file.
    MakeDatabase(sUid, 3);
    GUIPresence oPresence;
    std::vector<Contact> vFirst, vSecond;
    ASSERT_TRUE(oPresence.GetContactList(vFirst));
    ASSERT_TRUE(oPresence.GetContactList(vSecond));
    // Two calls caused one request, so the second was answered from the remembered list.
    EXPECT_EQ(Requests(), 1u);
    ASSERT_EQ(vFirst.size(), 3u);
    ASSERT_EQ(vSecond.size(), 3u);
    const Contact uDefault;
    // Lines of the wrong length are not dropped: they keep their place in the list as contacts
    // with default ids and an empty name. Code that pairs contacts with lines by index relies on
    // this.
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vFirst[i].m_iEmployeeId, uDefault.m_iEmployeeId);
        EXPECT_EQ(vFirst[i].m_uContactId, uDefault.m_uContactId);
        EXPECT_EQ(vFirst[i].m_sName, "");
        EXPECT_EQ(vFirst[i].m_iNumberJ, 5);
        EXPECT_EQ(vFirst[i].m_iUnreadChatMessages, 0);
    }
    const Contact& u = vFirst[1];
    EXPECT_EQ(u.m_sName, "Fifteen");
    EXPECT_EQ(u.m_iEmployeeId, 5);
    EXPECT_EQ(u.m_uContactId, 7u);
    EXPECT_EQ(u.m_iNumberF, 2);
    EXPECT_EQ(u.m_sTextE, "text-e");
    EXPECT_EQ(u.m_iNumberG, 9);
    EXPECT_EQ(u.m_iNumberH, 4);
    EXPECT_EQ(u.m_iNumberJ, 6);
    EXPECT_EQ(u.m_sTextA, "text-a");
    EXPECT_EQ(u.m_sEmail, "second");
    EXPECT_EQ(u.m_iNumberB, 12);
    EXPECT_EQ(u.m_iNumberC, 13);
    EXPECT_EQ(u.m_iNumberD, 14);
    EXPECT_EQ(u.m_sContactUid, sUid);
    // Three of the four rows in the table carry this uid; the fourth belongs to the other peer.
    EXPECT_EQ(u.m_iUnreadChatMessages, 3);
    EXPECT_EQ(vSecond[1].m_iUnreadChatMessages, 3);
    // The shared list holds them for the presence client.
    Contact uShared;
    ASSERT_TRUE(ProtectedGlobal::GetInstance()->GetContactByEmployeeId(5, uShared));
    EXPECT_EQ(uShared.m_sName, "Fifteen");
}

TEST_F(GUIPresenceTest, WithoutADatabaseNoneIsMadeAndCountsAreZero) {
    GUIPresence oPresence;
    std::vector<Contact> v;
    ASSERT_TRUE(oPresence.GetContactList(v));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].m_iUnreadChatMessages, 0);
    // SQLite normally creates a missing file when it opens one, so the code has to look for the
    // file before opening it.
    EXPECT_FALSE(std::filesystem::exists(m_uFolder.Path() / GUIPresence::DATABASE_NAME));
}

TEST_F(GUIPresenceTest, FailedFetchAnswersFalseUntilReinitialised) {
    // Set before the first call, because the handler reads it when the request arrives.
    m_bFail = true;
    GUIPresence oPresence;
    for (int i = 0; i < 2; ++i) {
        std::vector<Contact> v;
        std::optional<std::string> oError;
        EXPECT_FALSE(oPresence.GetContactList(v, &oError)) << i;
        EXPECT_TRUE(v.empty()) << i;
        EXPECT_EQ(oError.value_or(""), "No contacts today") << i;
    }
    // The failure is remembered as well: the second call gives the same reason without asking the
    // server again.
    EXPECT_EQ(Requests(), 1u);
}

TEST(GUIPresenceLineTest, FieldsOfOneLine) {
    // Fields are separated by carriage returns, 15 in all. Counting from 0, field 0 is the type, 2
    // the installation, 6 the contact id, 8 the employee id and 10 the name. Field 4, 99999999999,
    // does not fit an int and is held at INT_MAX, and the empty field 7 does not shift the ones
    // after it.
    const Contact u = GUIPresence::ParseContactLine("1\rx\r-3\r8\r99999999999\r0\r12\r\r44\ra\rName\rb\r1\r2\r3");
    EXPECT_EQ(u.m_iNumberF, 1);
    EXPECT_EQ(u.m_iNumberG, -3);
    EXPECT_EQ(u.m_iNumberH, INT_MAX);
    EXPECT_EQ(u.m_uContactId, 12u);
    EXPECT_EQ(u.m_iEmployeeId, 44);
    EXPECT_EQ(u.m_sName, "Name");
    EXPECT_EQ(u.m_sContactUid, ClientUtility::MakeContactUid(1, 44, 12, -3));
}

}  // namespace
