/*
 * Drives web requests and the usage report against local fake web servers, then checks which
 * server was reached, how often, and what the settings hold afterwards. Port maps lead the
 * well-known ports to those the fake servers got, so a server is started before its port is
 * mapped. The fixture replaces static time-outs for its lifetime and waits for outstanding runs
 * before it restores them, because a run can outlast the request object that began it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "client/web/HLib.h"
#include "client/web/PCUtility.h"
#include "client/web/UsageReport.h"
#include "client/web/WebRequestInThread.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"

namespace {

const std::string kSucceed = "<__Status__>SUCCEED</__Status__>";

class WebRequestInThreadTest : public ::testing::Test {
protected:
    WebRequestInThreadTest() : m_uEnvironment("webreq") {
        HLib::ResetForTesting();
        // A silent first request holds its run past both waits of the caller.
        HLib::SetTimeoutsForTesting(1500, 6);
        WebRequestInThread::m_iPlainTCPTimeoutSeconds = 3;
    }
    ~WebRequestInThreadTest() override {
        EXPECT_TRUE(WebRequestInThread::WaitForRunsForTesting(15000));
        WebRequestInThread::m_iPlainTCPTimeoutSeconds = WebRequestInThread::PLAIN_TCP_TIMEOUT_SECONDS;
        HLib::ResetForTesting();
    }
    WebTestEnvironment m_uEnvironment;
};

}  // namespace

// The runs: the web library on the port; when it does not finish in time, the raw connection
// on the same port, which from 443 is TLS again and never port 80. A run the caller stopped
// waiting for ends on its own even after the object is gone.
TEST_F(WebRequestInThreadTest, Runs) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    struct Row {
        const char* sName;
        const char* sConfiguredPort;
        int iPort;
        bool bFirstSilent;        // the first request of the server is never answered
        bool bResult;
        size_t iSecureRequests;   // requests that reached the HTTPS server
        size_t iPlainRequests;    // requests that reached the plain server
        const char* sPlainTCP;    // "<__PLAIN_TCP_CONNECT_TO_AUDIO__>" afterwards
        const char* sStoredPort;
    };
    // The slow rows expect two requests on one server: the silent first one and the raw one that
    // is answered. Both also end with the plain TCP setting at "Y", while the rows answered at
    // once keep the "N" set before the request.
    const std::vector<Row> vRows = {
        {"port 80 answers at once", "80", 80, false, true, 0, 1, "N", "80"},
        {"configured 443 answers at once", "443", 80, false, true, 1, 0, "N", "443"},
        {"443 slow: raw TLS on 443, never plain", "443", 443, true, true, 2, 0, "Y", "443"},
        {"80 slow: raw plain on 80", "", 80, true, true, 0, 2, "Y", "80"},
        {"configured 8887 replaces 80", "8887", 80, false, true, 0, 0, "N", "8887"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        m_uEnvironment.SetSetting("PLAIN_TCP_CONNECT_TO_AUDIO", "N");
        m_uEnvironment.SetSetting("TCP_PORT_CONNECT_TO_AUDIO", row.sConfiguredPort);
        // One counter serves all three servers, so a slow row leaves just its first request
        // unanswered, whichever server gets it. It is declared before the servers and therefore
        // destroyed after them, as their handler refers to it.
        std::atomic<int> iCount{0};
        auto fHandler = [&](const FakeWebServer::Request&) {
            if (row.bFirstSilent && iCount++ == 0) {
                FakeWebServer::Reply u;
                u.bSilent = true;
                return u;
            }
            return FakeWebServer::Page(kSucceed);
        };
        FakeWebServer uSecure, uPlain, uOther;
        ASSERT_TRUE(uSecure.Start(fHandler, m_uEnvironment.m_uGood.sCertificateFile, m_uEnvironment.m_uGood.sKeyFile));
        ASSERT_TRUE(uPlain.Start(fHandler));
        ASSERT_TRUE(uOther.Start(fHandler));
        HostLookup::SetPortMapForTesting(443, uSecure.Port());
        HostLookup::SetPortMapForTesting(80, uPlain.Port());
        HostLookup::SetPortMapForTesting(8887, uOther.Port());
        auto* oRequest = new WebRequestInThread;
        oRequest->m_iTimeout = 2;
        oRequest->m_sPath = "/as/capi/edit_access_code";
        oRequest->m_sRequestString = "access_code=123456&meeting=1";
        oRequest->m_sServerAddress = "localhost";
        oRequest->m_iServerPort = row.iPort;
        EXPECT_EQ(row.bResult, oRequest->Request());
        EXPECT_EQ(kSucceed, oRequest->m_sResult);
        delete oRequest;
        // The row has no column for the third server, so its single request is checked here.
        if (std::string(row.sConfiguredPort) == "8887") {
            EXPECT_EQ(1u, uOther.Requests().size());
        }
        EXPECT_EQ(row.iSecureRequests, uSecure.Requests().size());
        EXPECT_EQ(row.iPlainRequests, uPlain.Requests().size());
        for (const auto& u : uSecure.Requests())
            EXPECT_EQ(0u, u.sTarget.find("/as/capi/edit_access_code?sp="));
        EXPECT_EQ(row.sPlainTCP, m_uEnvironment.Setting("PLAIN_TCP_CONNECT_TO_AUDIO"));
        EXPECT_EQ(row.sStoredPort, m_uEnvironment.Setting("TCP_PORT_CONNECT_TO_AUDIO"));
        // Let the silent first run give up before its peers go away.
        uSecure.Stop();
        uPlain.Stop();
        // Each row waits for its own runs, so that none is left to reach the servers or settings
        // of the next row.
        EXPECT_TRUE(WebRequestInThread::WaitForRunsForTesting(15000));
    }
    // The access code sent in every row must not show up in the log. The rows share one
    // environment, so a single look after the loop is enough.
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("123456"));
}

TEST(UsageReportTest, QueryOrderAndEncoding) {
    UsageReport::Facts u;
    u.m_bHost = true;
    u.m_iUserAgent = 3;
    u.m_iClientType = 4;
    u.m_iMeetingType = 5;
    u.m_sClientName = "My Client&Co";
    u.m_sOSVersion = "6.1";
    u.m_bInstalledByJava = false;
    u.m_lNow = 1700000000;
    // The space becomes "+" and the "&" becomes "%26", so the name cannot break off into a
    // parameter of its own. "fv" stays in the query even with an empty value, and the fixed time
    // makes "random" predictable.
    EXPECT_EQ("/performance.aspx?os=Linux&osv=6.1&fv=&r=h&ua=3&ct=4&mt=5&j=n&od=My+Client%26Co&random=1700000000",
              UsageReport::BuildQuery(u));
    u.m_bHost = false;
    EXPECT_NE(std::string::npos, UsageReport::BuildQuery(u).find("&r=a&"));
}

TEST_F(WebRequestInThreadTest, UsageReportGoesToPort80OfTheSetting) {
    FakeWebServer uReport;
    ASSERT_TRUE(uReport.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page("thanks"); }));
    HostLookup::SetPortMapForTesting(80, uReport.Port());
    EXPECT_FALSE(UsageReport::Send(false, 1));  // no report host configured
    m_uEnvironment.SetSetting("USAGE_REPORT_SERVER", "localhost");
    UsageReport::m_bCallbackAtEndMeeting = false;
    UsageReport::OnExitCallVerifier(false, 1);  // the join asked for no report
    EXPECT_TRUE(uReport.Requests().empty());
    UsageReport::m_bCallbackAtEndMeeting = true;
    UsageReport::OnExitCallVerifier(false, 1);
    // The flag is static and outlives the fixture, so it is put back to false for later tests.
    UsageReport::m_bCallbackAtEndMeeting = false;
    // The requests are read with no wait after the call, so the report must have arrived by the
    // time the call returns.
    const auto vRequests = uReport.Requests();
    ASSERT_EQ(1u, vRequests.size());
    EXPECT_EQ(0u, vRequests[0].sTarget.find("/performance.aspx?os=Linux&osv="));
    EXPECT_EQ(std::string::npos, vRequests[0].sTarget.find("sid="));
}

TEST(PCUtilityTest, ImpersonationSucceedsBothWays) {
    EXPECT_TRUE(PCUtility::ImpersonateCurrentUser(false));
    EXPECT_TRUE(PCUtility::ImpersonateCurrentUser(true));
}
