/*
 * Checks how scheduled meetings are fetched, cached, looked up and edited, using a fake HTTPS
 * account server and a plain HTTP audio server on this machine. The fixture resets process-wide
 * settings, starts both servers and records the target of each account-server request; the tests
 * then call the service and judge it by the returned fields, the recorded targets and the log.
 * Request counts are the evidence for caching, so the fetched flag in FacadeSettings has to be
 * false before a test expects a new fetch. Edit requests are decoded back into key and value
 * pairs, which shows whether a value broke out of its parameter.
 */
#include "facade/presence/ScheduledMeetingService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientState.h"
#include "client/web/HLib.h"
#include "client/web/WebRequestInThread.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "facade/AccountServerAccess.h"
#include "facade/FacadeSettings.h"
#include "support/ClientBase.h"
#include "support/HostLookup.h"
#include "support/Scrambler.h"
#include "support/Utility.h"

namespace {

// Doubles as the start of a good list page and as the whole answer to an edit.
const std::string kSucceed = "<__Status__>SUCCEED</__Status__>";

// Wraps one meeting's fields; joining the results of several calls gives a list of several
// meetings.
std::string Item(const std::string& sBody) { return "<__ScheduledMeeting__>" + sBody + "</__ScheduledMeeting__>"; }

// The query of a request target as key -> decoded value; a repeated key is kept twice so a
// smuggled parameter shows.
std::multimap<std::string, std::string> Query(const std::string& sTarget) {
    // Keys stay undecoded, while values are decoded after the split, so an encoded ampersand
    // cannot start a new pair here.
    std::multimap<std::string, std::string> m;
    const size_t iQuery = sTarget.find('?');
    if (iQuery == std::string::npos)
        return m;
    std::string sRest = sTarget.substr(iQuery + 1);
    size_t iStart = 0;
    // With <= a trailing ampersand still yields one last pair with an empty key, which raises the
    // map's size and so shows up in a count.
    while (iStart <= sRest.size()) {
        size_t iEnd = sRest.find('&', iStart);
        // The last pair has no ampersand behind it and runs to the end; iStart then becomes size +
        // 1, which ends the loop.
        if (iEnd == std::string::npos)
            iEnd = sRest.size();
        std::string sPair = sRest.substr(iStart, iEnd - iStart);
        const size_t iEq = sPair.find('=');
        // Splits at the first equals sign, so x=a=b gives x and a=b. A pair without one becomes a
        // key with an empty value.
        std::string sKey = sPair.substr(0, iEq), sValue = iEq == std::string::npos ? "" : sPair.substr(iEq + 1);
        std::string sDecoded;
        for (size_t i = 0; i < sValue.size(); ++i) {
            if (sValue[i] == '+')
                sDecoded += ' ';
            else if (sValue[i] == '%' && i + 2 < sValue.size()) {
                // Two hex digits make one byte: %26 becomes 0x26, the ampersand. The loop's own
                // step passes the percent sign and the += 2 passes the digits. A percent sign with
                // fewer than two characters after it is kept as it is, and std::stoi throws if the
                // text does not begin as a hex number.
                sDecoded += char(std::stoi(sValue.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                sDecoded += sValue[i];
        }
        m.emplace(sKey, sDecoded);
        iStart = iEnd + 1;
    }
    return m;
}

// The account server on HTTPS (logical port 443) and a plain audio-server peer.
class ScheduledMeetingServiceTest : public ::testing::Test {
protected:
    // The settings are static and outlive a test, so the ones these tests depend on are put to
    // known values here, before SetUp starts the servers.
    ScheduledMeetingServiceTest() : m_uEnvironment("sched") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(5000, 10);
        AccountServerAccess::ResetForTesting();
        AccountServerAccess::m_sServerName.Set("localhost");
        AccountServerAccess::m_sSessionId.Set("SID42");
        ClientBase::m_sQueryScheduledMeetingURL.Set("");
        ClientBase::m_iClientType = 7;
        ClientBase::m_iTraceLevel = 0;
        ClientBase::m_bUseIntegratedAudio = false;
        ClientBase::m_bPBXIntegration = false;
        ClientBase::m_uPBXIntegration.m_sPhoneNumber.Set("");
        ClientBase::m_uPBXIntegration.m_sAccessCode.Set("");
        ClientBase::m_uPBXIntegration.m_sAttendeeAccessCode.Set("");
        ClientBase::m_sTimeZone.Set("Europe/Berlin");
        // Makes the first GetList of a test send a request instead of answering from what an
        // earlier test fetched.
        FacadeSettings::m_bScheduledMeetingListFetched = false;
        // The default list holds one meeting; a test that wants another replaces it before its
        // first fetch.
        m_sListBody = Item("<__MeetingId__>123456789</__MeetingId__><__MeetingTopic__>Plan</__MeetingTopic__>");
    }
    // The servers stop first because the account server's handler uses m_uLock, m_vTargets and
    // m_sListBody. Those members are declared after the servers and are therefore destroyed before
    // them.
    ~ScheduledMeetingServiceTest() override {
        m_uServer.Stop();
        m_uAudio.Stop();
        FacadeSettings::m_bScheduledMeetingListFetched = false;
        AccountServerAccess::ResetForTesting();
        ClientBase::m_bUseIntegratedAudio = false;
        ClientBase::m_bPBXIntegration = false;
        ClientBase::m_iTraceLevel = 0;
        HLib::ResetForTesting();
    }
    void SetUp() override {
        // The account server is started with this certificate and key, so without them no test
        // could run.
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        // Records the target before choosing the answer, so a request answered with a failure
        // counts as well.
        auto fHandler = [this](const FakeWebServer::Request& u) {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            m_vTargets.push_back(u.sTarget);
            if (m_bFail)
                return FakeWebServer::Page("<__Status__>FAILED</__Status__><__Reason__>Session gone</__Reason__>");
            // Two addresses get the list: the service's own path and the /list/ path used by the
            // alternative address test. Other targets, edits among them, get the bare success
            // status.
            if (u.sTarget.rfind(ScheduledMeetingService::LIST_PATH, 0) == 0 || u.sTarget.rfind("/list/", 0) == 0)
                return FakeWebServer::Page(kSucceed + "<__ScheduledMeetingList__>" + m_sListBody +
                                           "</__ScheduledMeetingList__>");
            return FakeWebServer::Page(kSucceed);
        };
        ASSERT_TRUE(m_uServer.Start(fHandler, m_uEnvironment.m_uGood.sCertificateFile,
                                    m_uEnvironment.m_uGood.sKeyFile));
        // The fake listens on a port of its own; the map leads connections meant for 443 to it, so
        // addresses can be written without a port.
        HostLookup::SetPortMapForTesting(443, m_uServer.Port());
        ASSERT_TRUE(m_uAudio.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kSucceed); }));
        AccountServerAccess::m_sAudioServerAddress.Set("127.0.0.1");
        // Read after Start, when the server has its port.
        AccountServerAccess::m_iAudioServerPort = m_uAudio.Port();
    }
    // Returns copies, taken under the lock, of the targets that begin with sPath, in order of
    // arrival; back() is therefore the newest request.
    std::vector<std::string> Targets(const char* sPath) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        std::vector<std::string> v;
        for (const std::string& s : m_vTargets)
            if (s.rfind(sPath, 0) == 0)
                v.push_back(s);
        return v;
    }

    // Declared first, so it is built before the servers and destroyed after them.
    WebTestEnvironment m_uEnvironment;
    FakeWebServer m_uServer, m_uAudio;
    std::mutex m_uLock;
    // Grows through the whole test and is never cleared, so counts taken from it are running
    // totals.
    std::vector<std::string> m_vTargets;
    std::string m_sListBody;
    // While true, each account-server request is answered with FAILED and the reason "Session
    // gone".
    bool m_bFail = false;
};

TEST_F(ScheduledMeetingServiceTest, ListFieldsFromTheAccountServer) {
    // Sent in scrambled form; the list must give back the plain 4711.
    const std::string sScrambled = Scrambler::EncryptString(std::string("4711"), "", true);
    m_sListBody = Item("<__MeetingId__>123456789</__MeetingId__><__MeetingTopic__>Plan &amp; review</__MeetingTopic__>"
                       "<__MeetingPassword__>pw-secret-1</__MeetingPassword__>"
                       "<__AccessCode__>" + sScrambled + "</__AccessCode__>"
                       "<__AttendeeAccessCode__>" + std::string(200, '9') + "</__AttendeeAccessCode__>"
                       "<__IsRecurring__>Y</__IsRecurring__><__RequireAttendeeEmail__>y</__RequireAttendeeEmail__>"
                       "<__MeetingType__>3</__MeetingType__><__IsPublic__>Y</__IsPublic__>"
                       "<__JoinMeetingURL__>http://a.example/j?x=http://b</__JoinMeetingURL__>"
                       "<__JoinViewOnlyURL__>https://a.example/v</__JoinViewOnlyURL__>") +
                  Item("<__MeetingId__>12</__MeetingId__><__MeetingType__>99999999999</__MeetingType__>");
    struct Row {
        const char* sName;
        bool bSSLOnly, bManageWeb;
        const char* sJoin;
    } aRows[] = {
        {"plain", false, false, "http://a.example/j?x=http://b"},
        {"SSL-only", true, false, "https://a.example/j?x=https://b"},
        {"UseSSLManageWeb", false, true, "https://a.example/j?x=https://b"},
    };
    // Switches on the logging of the server's page, which the log checks at the end need.
    ClientBase::m_iTraceLevel = 0x80;
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.sName);
        AccountServerAccess::m_bSSLOnly = row.bSSLOnly;
        AccountServerAccess::m_bUseSSLManageWeb = row.bManageWeb;
        // Without this the second and third rows would be answered from the first row's list and
        // would not show their own address setting.
        FacadeSettings::m_bScheduledMeetingListFetched = false;
        std::vector<ScheduledMeeting> vList;
        std::optional<std::string> oError;
        ASSERT_TRUE(ScheduledMeetingService::GetList(vList, oError));
        ASSERT_EQ(vList.size(), 2u);
        const ScheduledMeeting& u = vList[0];
        EXPECT_EQ(u.m_iMeetingId, 123456789);
        EXPECT_STREQ(u.m_sMeetingId, "1234-56789");
        // The entity stays as it was sent; the topic is not decoded.
        EXPECT_STREQ(u.m_sMeetingTopic, "Plan &amp; review");
        EXPECT_STREQ(u.m_sMeetingPassword, "pw-secret-1");
        EXPECT_STREQ(u.m_sAccessCode, "4711");
        // The 200 digits are cut to 126 instead of running past the field.
        EXPECT_EQ(std::string(u.m_sAttendeeAccessCode), std::string(126, '9'));
        EXPECT_TRUE(u.m_bIsRecurring);
        // The server sent a lower-case y, which does not count as yes; the recurring flag above
        // came as a capital Y.
        EXPECT_FALSE(u.m_bRequireAttendeeEmail);
        EXPECT_EQ(u.m_iMeetingType, 3);
        EXPECT_STREQ(u.m_sIsPublic, "Y");
        // No tag in the item names this flag; Y is expected without one.
        EXPECT_STREQ(u.m_sIsExternalMeeting, "Y");
        EXPECT_STREQ(u.m_sJoinMeetingURL, row.sJoin);
        EXPECT_STREQ(u.m_sJoinMeetingURLForEmail, row.sJoin);
        // An address that is already https stays unchanged in all three rows.
        EXPECT_STREQ(u.m_sJoinViewOnlyURL, "https://a.example/v");
        EXPECT_STREQ(vList[1].m_sMeetingId, "12");
        // 99999999999 does not fit an int and ends at the largest one, 2147483647.
        EXPECT_EQ(vList[1].m_iMeetingType, 2147483647);
    }
    // The page is logged under the trace bit, without the password or the codes.
    const std::string sLog = m_uEnvironment.LogText();
    // Proves the page was logged at all; otherwise the absence checks below would pass on an empty
    // log.
    EXPECT_NE(sLog.find("uServerResponse.m_sAllReturn"), std::string::npos);
    EXPECT_EQ(sLog.find("pw-secret-1"), std::string::npos);
    // The scrambled form of the code must stay out of the log too.
    EXPECT_EQ(sLog.find(sScrambled), std::string::npos);
    EXPECT_EQ(sLog.find("SID42"), std::string::npos);
}

TEST_F(ScheduledMeetingServiceTest, AlternativeAddressKeepsTheAccessCodeAsSent) {
    m_sListBody = Item("<__MeetingId__>5</__MeetingId__><__AccessCode__>4711</__AccessCode__>");
    // This address already carries a query of its own, and its code comes unscrambled, unlike in
    // the test above.
    ClientBase::m_sQueryScheduledMeetingURL.Set("https://localhost/list/meetings?a=1");
    std::vector<ScheduledMeeting> vList;
    std::optional<std::string> oError;
    const bool bResult = ScheduledMeetingService::GetList(vList, oError);
    // Cleared before the checks, because a failing ASSERT leaves the test at once.
    ClientBase::m_sQueryScheduledMeetingURL.Set("");
    ASSERT_TRUE(bResult);
    ASSERT_EQ(Targets("/list/meetings").size(), 1u);
    ASSERT_EQ(vList.size(), 1u);
    EXPECT_STREQ(vList[0].m_sAccessCode, "4711");
}

TEST_F(ScheduledMeetingServiceTest, CachedUntilAnEdit) {
    std::vector<ScheduledMeeting> vList;
    std::optional<std::string> oError;
    ASSERT_TRUE(ScheduledMeetingService::GetList(vList, oError));
    ASSERT_TRUE(ScheduledMeetingService::GetList(vList, oError));
    EXPECT_EQ(Targets(ScheduledMeetingService::LIST_PATH).size(), 1u);
    // The same vector was passed to both calls, so one entry also shows that the second call did
    // not append to the first result.
    ASSERT_EQ(vList.size(), 1u);
    // A successful edit drops the cached list, so the next GetList makes the second request.
    ASSERT_TRUE(ScheduledMeetingService::EditMeeting(vList[0], oError));
    ASSERT_TRUE(ScheduledMeetingService::GetList(vList, oError));
    EXPECT_EQ(Targets(ScheduledMeetingService::LIST_PATH).size(), 2u);
    const auto vQuery = Query(Targets(ScheduledMeetingService::LIST_PATH)[0]);
    EXPECT_EQ(vQuery.find("client")->second, "7");
    EXPECT_EQ(vQuery.find("AccountServerName")->second, "localhost");
    EXPECT_EQ(vQuery.find("sid")->second, "SID42");
}

// A failure is remembered like a success: the second call gives the same false and the same reason
// without asking the server again.
TEST_F(ScheduledMeetingServiceTest, FailedFetchAnswersFalseUntilAnEditWithOneRequest) {
    m_bFail = true;
    for (int i = 0; i < 2; ++i) {
        // Fresh in each round, so the reason seen in the second round cannot be left over from the
        // first.
        std::vector<ScheduledMeeting> vList;
        std::optional<std::string> oError;
        EXPECT_FALSE(ScheduledMeetingService::GetList(vList, oError)) << i;
        ASSERT_TRUE(oError.has_value()) << i;
        EXPECT_EQ(*oError, "Session gone") << i;
    }
    EXPECT_EQ(Targets(ScheduledMeetingService::LIST_PATH).size(), 1u);
    // Marked with a topic of its own to show that a failed lookup leaves the caller's meeting
    // alone.
    ScheduledMeeting uUntouched;
    std::strcpy(uUntouched.m_sMeetingTopic, "mine");
    EXPECT_FALSE(ScheduledMeetingService::GetMeeting(123456789, uUntouched));
    EXPECT_STREQ(uUntouched.m_sMeetingTopic, "mine");
    // A new initialisation asks again.
    m_bFail = false;
    // A server that works again is not enough; the flag must be cleared before the list is asked
    // for anew.
    FacadeSettings::m_bScheduledMeetingListFetched = false;
    ScheduledMeeting uFound;
    EXPECT_TRUE(ScheduledMeetingService::GetMeeting(123456789, uFound));
    EXPECT_STREQ(uFound.m_sMeetingTopic, "Plan");
    // The list is good now but has no meeting 42, so this is the other way to fail, and the output
    // again stays untouched.
    EXPECT_FALSE(ScheduledMeetingService::GetMeeting(42, uUntouched));
    EXPECT_STREQ(uUntouched.m_sMeetingTopic, "mine");
    // One failed and one good fetch; the lookup of 42 was answered from the cached list.
    EXPECT_EQ(Targets(ScheduledMeetingService::LIST_PATH).size(), 2u);
}

// The last row puts whole parameters into the id and the flag. Sent unencoded, 1&password=x would
// add a second password and N&client=1 a second client.
TEST_F(ScheduledMeetingServiceTest, EditQuerySendsEveryValueEncoded) {
    struct Row {
        const char* sName;
        const char* sTopic;
        const char* sId;
        const char* sPublic;
    } aRows[] = {
        {"ampersand", "A & B=c", "1234-56789", "N"},
        {"hash", "Room #4", "1234-56789", "Y"},
        {"non-ASCII", "Besprechung \xC3\xBC\xE2\x82\xAC", "1234-56789", "N"},
        {"id and flag texts carrying parameters", "t", "1&password=x", "N&client=1"},
    };
    ClientBase::m_bPBXIntegration = true;
    ClientBase::m_uPBXIntegration.m_sPhoneNumber.Set("+49 30 1234");
    ClientBase::m_uPBXIntegration.m_sAccessCode.Set("77#1");
    ClientBase::m_uPBXIntegration.m_sAttendeeAccessCode.Set("88&2");
    AccountServerAccess::m_sPBXPrefix.Set("0");
    // Targets accumulate over the rows, so each edit must raise the total by exactly one.
    size_t iSeen = 0;
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.sName);
        ScheduledMeeting u;
        std::strcpy(u.m_sMeetingTopic, row.sTopic);
        std::strcpy(u.m_sMeetingId, row.sId);
        std::strcpy(u.m_sIsPublic, row.sPublic);
        std::strcpy(u.m_sMeetingPassword, "p&ss word");
        std::strcpy(u.m_sScheduledStartTime, "2026/12/15 10:00:00");
        u.m_iMeetingType = 2;
        std::optional<std::string> oError;
        ASSERT_TRUE(ScheduledMeetingService::EditMeeting(u, oError));
        const auto vTargets = Targets(ScheduledMeetingService::EDIT_PATH);
        ASSERT_EQ(vTargets.size(), ++iSeen);
        auto m = Query(vTargets.back());
        // Taken out because it is not among the expected keys and would upset the size comparison
        // below.
        m.erase("rdm");  // the web library's cache breaker
        const std::map<std::string, std::string> mExpected = {
            {"meeting_id", row.sId}, {"is_recurring", "N"}, {"meeting_topic", row.sTopic},
            {"password", "p&ss word"}, {"start_time", "2026/12/15 10:00:00"}, {"end_time", ""},
            {"meeting_type", "2"}, {"is_external_meeting", "Y"}, {"is_public", row.sPublic},
            {"AccountServerName", "localhost"}, {"require_attendee_email", "N"}, {"time_zone", "Europe/Berlin"},
            {"pbx_call_number", "+49 30 1234"}, {"pbx_attendee_access_code", "88&2"},
            {"pbx_host_access_code", "77#1"}, {"pbx_prefix", "0"}, {"client", "7"}, {"sid", "SID42"},
        };
        // Both sides must have 18 entries; an added or doubled parameter fails here even when the
        // expected values are all present.
        EXPECT_EQ(m.size(), mExpected.size()) << vTargets.back();
        for (const auto& [sKey, sValue] : mExpected) {
            EXPECT_EQ(m.count(sKey), 1u) << sKey;
            // Skips the lookup for a missing key, since find would then return end(), which must
            // not be dereferenced.
            if (m.count(sKey)) {
                EXPECT_EQ(m.find(sKey)->second, sValue) << sKey;
            }
        }
    }
    EXPECT_EQ(m_uEnvironment.LogText().find("p&ss word"), std::string::npos);
}

// Runs the same edit twice, first without and then with the host's access code, so that code alone
// decides whether the audio server is asked.
TEST_F(ScheduledMeetingServiceTest, AudioServerAskedOnlyWithACompletePBXSetting) {
    ClientBase::m_bUseIntegratedAudio = true;
    ClientBase::m_bPBXIntegration = true;
    // Both audio ids are set, so a missing id cannot be what keeps the first edit from asking the
    // audio server.
    ClientBase::m_iCompanyIdAtAudioServer = 11;
    ClientBase::m_iEmployeeIdAtAudioServer = 22;
    ClientBase::m_uPBXIntegration.m_sPhoneNumber.Set("5550100");
    ClientBase::m_uPBXIntegration.m_sAccessCode.Set("");
    ScheduledMeeting u;
    std::strcpy(u.m_sMeetingId, "1234-5");
    u.m_iMeetingId = 12345;
    std::strcpy(u.m_sAccessCode, "4711");
    std::optional<std::string> oError;
    ASSERT_TRUE(ScheduledMeetingService::EditMeeting(u, oError));
    auto vTargets = Targets(ScheduledMeetingService::EDIT_PATH);
    ASSERT_EQ(vTargets.size(), 1u);
    // The parameter is still sent, but empty, although a phone number is set: without the host's
    // code the number is left out.
    EXPECT_NE(vTargets[0].find("&pbx_call_number=&"), std::string::npos);
    EXPECT_TRUE(m_uAudio.Requests().empty());

    // With the host's code the audio server is asked (the request waits for its answer).
    ClientBase::m_uPBXIntegration.m_sAccessCode.Set("9");
    ASSERT_TRUE(ScheduledMeetingService::EditMeeting(u, oError));
    const auto vAudio = m_uAudio.Requests();
    // Must hold before the first element is read below.
    ASSERT_FALSE(vAudio.empty());
    EXPECT_EQ(vAudio[0].sTarget.rfind(ScheduledMeetingService::AUDIO_EDIT_PATH, 0), 0u);
    // Lets the background requests finish before the ids are cleared and the fixture stops the
    // servers.
    EXPECT_TRUE(WebRequestInThread::WaitForRunsForTesting(60000));
    // Reset here because the fixture's destructor does not touch these two ids.
    ClientBase::m_iCompanyIdAtAudioServer = 0;
    ClientBase::m_iEmployeeIdAtAudioServer = 0;
}

TEST_F(ScheduledMeetingServiceTest, AudioServerEditIsAlwaysFalseAndNeedsTheAudioIds) {
    ClientBase::m_bUseIntegratedAudio = true;
    // One missing id is enough: the employee id is set, yet no request goes out and the log gives
    // the reason.
    ClientBase::m_iCompanyIdAtAudioServer = 0;
    ClientBase::m_iEmployeeIdAtAudioServer = 5;
    EXPECT_FALSE(ScheduledMeetingService::EditAccessCodeFromAudioServer(1, 2, false, true, 3, 4));
    EXPECT_TRUE(m_uAudio.Requests().empty());
    EXPECT_NE(m_uEnvironment.LogText().find("Client has not synced with the audio server"), std::string::npos);
}

// Needs no server, hence no fixture. A dash appears when something follows the fourth character:
// 12345 becomes 1234-5, while 1234 gets no trailing dash and shorter or empty text stays as it is.
TEST(ScheduledMeetingIdTextTest, DashAfterTheFourthCharacter) {
    const std::pair<const char*, const char*> aRows[] = {
        {"123456789", "1234-56789"}, {"12345", "1234-5"}, {"1234", "1234"}, {"12", "12"}, {"", ""}};
    for (const auto& [sIn, sOut] : aRows)
        EXPECT_EQ(ScheduledMeetingService::MeetingIdText(sIn), sOut) << sIn;
}

}  // namespace
