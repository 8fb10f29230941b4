/*
 * Runs ClientUtility::GetWebServerPage against local fake servers to pin which port it uses, how
 * it renews an expired session, and what it keeps out of plain requests, the log and the cache.
 * HostLookup maps the logical ports 443, 80 and 8889 to the real ports of the fakes, so the
 * servers are started before the request is made and their recorded traffic is read after it. HLib
 * and the log-in path are shared state, which the fixture sets up and clears; the row loops reset
 * HLib as well. SetSessionId is tested apart, on strings alone.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "client/web/ClientUtility.h"
#include "client/web/HLib.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"

namespace {

// The status element is what makes a page count as an answer. The maintenance page has none, which
// sends the client on from port 80 to 443.
const std::string kSucceed = "<__Status__>SUCCEED</__Status__>";

// The account server on the three logical ports: 443 (HTTPS), 80 and 8889 (plain). Each port
// answers with a status page, a page without status, or not at all; every request is noted
// with its port in one shared order.
class AccountServers {
public:
    enum Answer { STATUS, NO_STATUS, DEAD };

    // Only 443 is given a certificate; the null passed for the other two makes Start run them as
    // plain HTTP.
    AccountServers(WebTestEnvironment& uEnvironment, Answer e443, Answer e80, Answer e8889) {
        Start(m_u443, 443, e443, &uEnvironment.m_uGood);
        Start(m_u80, 80, e80, nullptr);
        Start(m_u8889, 8889, e8889, nullptr);
    }
    std::vector<int> Ports() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vPorts;
    }
    std::vector<std::string> Targets() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vTargets;
    }
    // Replaces the fixed page when set. Handlers read it without taking the lock, so assign it
    // before the first request.
    std::function<FakeWebServer::Reply(const FakeWebServer::Request&)> m_fOverride;

private:
    // A separate void function because ASSERT_TRUE returns from the function it is in and cannot
    // be used in a constructor. If it fails, only this port is left unmapped and the constructor
    // carries on with the next one.
    void Start(FakeWebServer& uServer, int iLogical, Answer eAnswer, const TestCertificateAuthority::Leaf* pLeaf) {
        auto fHandler = [this, iLogical, eAnswer](const FakeWebServer::Request& u) {
            {
                // The lock is released before m_fOverride runs, so an override may call Ports() or
                // Targets() without a deadlock.
                std::lock_guard<std::mutex> uGuard(m_uLock);
                // Repeated requests to one port are folded into one entry, while each target is
                // kept. The two lists therefore need not have the same length or matching indexes.
                if (m_vPorts.empty() || m_vPorts.back() != iLogical)
                    m_vPorts.push_back(iLogical);
                m_vTargets.push_back(u.sTarget);
            }
            if (m_fOverride)
                return m_fOverride(u);
            return FakeWebServer::Page(eAnswer == STATUS ? kSucceed : "<html>maintenance</html>");
        };
        ASSERT_TRUE(pLeaf ? uServer.Start(fHandler, pLeaf->sCertificateFile, pLeaf->sKeyFile) : uServer.Start(fHandler));
        const int iPort = uServer.Port();
        // A DEAD server is started first to obtain a real port number and then stopped, so the
        // mapping leads to a port where it no longer listens. Its handler is not reached, which is
        // why a dead port does not appear in Ports().
        if (eAnswer == DEAD)
            uServer.Stop();
        HostLookup::SetPortMapForTesting(iLogical, iPort);
    }

    std::mutex m_uLock;
    std::vector<int> m_vPorts;
    std::vector<std::string> m_vTargets;
    // Declared last and so destroyed first, while the lock and the lists used by their handlers
    // still exist.
    FakeWebServer m_u443, m_u80, m_u8889;
};

class ClientUtilityWebTest : public ::testing::Test {
protected:
    ClientUtilityWebTest() : m_uEnvironment("cuweb") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(2000, 3);
        // The path the client uses when it has to log in by itself. It contains the password PW9,
        // which the tests later search for in the log.
        ClientUtility::SetLoginPath("/as/wapi/login?XMLHTTPRequest=Y&Email=a%40b&Password=PW9");
    }
    ~ClientUtilityWebTest() override {
        HLib::ResetForTesting();
        // The path outlives the fixture, so it is cleared to keep later tests from logging in with
        // it.
        ClientUtility::SetLoginPath("");
    }
    WebTestEnvironment m_uEnvironment;
};

}  // namespace

TEST(ClientUtilitySessionIdTest, InsertedOrReplaced) {
    struct Row {
        const char* sName;
        const char* sPath;
        const char* sExpected;
    };
    // The key counts only directly after '?' or '&', so xsid=1 is left alone and the new id is
    // appended. An older id is replaced where it stands, up to the next '&', which keeps b=2 in
    // its place.
    const std::vector<Row> vRows = {
        {"query without sid", "/as/wapi/x?a=1", "/as/wapi/x?a=1&sid=NEW"},
        {"no query", "/as/wapi/x", "/as/wapi/x?sid=NEW"},
        {"older sid after '&', another parameter after it", "/x?a=1&sid=OLD&b=2", "/x?a=1&sid=NEW&b=2"},
        {"older sid right after '?'", "/x?sid=OLD&b=2", "/x?sid=NEW&b=2"},
        {"older sid last", "/x?a=1&sid=OLD", "/x?a=1&sid=NEW"},
        {"a key that only ends in sid is not the sid", "/x?xsid=1", "/x?xsid=1&sid=NEW"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        EXPECT_EQ(row.sExpected, ClientUtility::SetSessionId(row.sPath, "NEW"));
    }
}

// Which ports are tried for which remembered port and which answers, and what is remembered.
// Once a request has been over HTTPS it is never repeated in the clear.
TEST_F(ClientUtilityWebTest, PortsTriedAndStored) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    using A = AccountServers;
    // vTried lists ports that received a request, not ports that were attempted. A dead 443
    // therefore gives an empty list, and a dead 80 followed by a working 443 gives just {443}.
    struct Row {
        const char* sName;
        int iPort;
        const char* sAccessible;  // "%s" stands for the host
        A::Answer e443, e80, e8889;
        std::vector<int> vTried;
        bool bResult;
        const char* sStored;
    };
    // A remembered plain port is used only if the caller asked for a plain port too; a call on 443
    // ignores it. Moving up from 80 to 443 is allowed, moving down is not. Asking for 8889 goes
    // there even with 443 remembered. The port that answered is what gets stored, and a failed
    // call leaves the setting empty.
    const std::vector<Row> vRows = {
        {"443, nothing remembered", 443, "", A::STATUS, A::STATUS, A::STATUS, {443}, true, "localhost:443"},
        {"443 asked, 80 remembered: stays on 443", 443, "localhost:80", A::STATUS, A::STATUS, A::STATUS, {443}, true,
         "localhost:443"},
        {"443 dead: no plain retry at all", 443, "", A::DEAD, A::STATUS, A::STATUS, {}, false, ""},
        {"80 remembered and answering", 80, "localhost:80", A::STATUS, A::STATUS, A::STATUS, {80}, true, "localhost:80"},
        {"80 remembered without status: then 443", 80, "localhost:80", A::STATUS, A::NO_STATUS, A::STATUS, {80, 443},
         true, "localhost:443"},
        {"80 asked, nothing remembered: 443 first, no plain after it", 80, "", A::DEAD, A::STATUS, A::STATUS, {}, false,
         ""},
        {"8889 remembered", 80, "localhost:8889", A::DEAD, A::DEAD, A::STATUS, {8889}, true, "localhost:8889"},
        {"8889 asked", 8889, "localhost:443", A::STATUS, A::STATUS, A::STATUS, {8889}, true, "localhost:8889"},
        {"80 remembered, 80 dead: 443", 80, "localhost:80", A::STATUS, A::DEAD, A::DEAD, {443}, true, "localhost:443"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        AccountServers uServers(m_uEnvironment, row.e443, row.e80, row.e8889);
        m_uEnvironment.SetSetting("ACCESSIBLE_SERVER", row.sAccessible);
        // Has no sid of its own; the id is handed over separately, so a SID77 seen in a target was
        // put there by GetWebServerPage.
        std::string sPath = "/as/wapi/get_contact_list?a=1";
        std::string sSessionId = "SID77";
        WebServerResult uResult;
        EXPECT_EQ(row.bResult,
                  ClientUtility::GetWebServerPage("localhost", row.iPort, sPath, "a@b", "PW9", sSessionId, "1.0", uResult));
        EXPECT_EQ(row.vTried, uServers.Ports());
        EXPECT_EQ(row.sStored, m_uEnvironment.Setting("ACCESSIBLE_SERVER"));
        EXPECT_EQ(row.bResult ? 0 : -1, uResult.m_iErrorCode);
        // A plain port never saw the session id (the default forbids it).
        const auto vTargets = uServers.Targets();
        const auto vPorts = uServers.Ports();
        for (size_t i = 0; i < vTargets.size(); ++i) {
            // Targets do not say which port they came from, so only rows with a single plain port
            // can be checked. In the {80, 443} row the id may rightly appear in the HTTPS request.
            if (vPorts.size() == 1 && vPorts[0] != 443) {
                EXPECT_EQ(std::string::npos, vTargets[i].find("SID77")) << vTargets[i];
            }
        }
        if (!row.bResult) {
            // No server was reached in the failing rows, so the client builds this page itself.
            // The page names error 3000 while m_iErrorCode stays at -1.
            EXPECT_NE(std::string::npos, uResult.m_sPage.find("<__ErrorCode__>3000</__ErrorCode__>"));
            EXPECT_EQ("Client.ClientController::GetWebServerResponse.FailedToConnect", uResult.m_sReason);
        }
    }
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("SID77"));
    EXPECT_EQ(std::string::npos, m_uEnvironment.CacheText().find("SID77"));
}

// Error 1000: one log-in, then the request again with the new id; a second 1000 ends it.
TEST_F(ClientUtilityWebTest, ExpiredSessionLogsInOnce) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    // iRequests counts the first request, the log-in and the repeat. It is 3 when the log-in gives
    // an id and 2 when it does not, as there is then nothing to repeat with; the error from the
    // first answer, 1000, remains.
    struct Row {
        const char* sName;
        bool bNewIdAccepted;
        bool bLoginGivesId;
        bool bResult;
        size_t iRequests;
        int iErrorCode;
    };
    const std::vector<Row> vRows = {
        {"new id accepted", true, true, true, 3, 0},
        {"server says 1000 again: no second log-in", false, true, false, 3, 1000},
        {"log-in without a session id", true, false, false, 2, 1000},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        AccountServers uServers(m_uEnvironment, AccountServers::STATUS, AccountServers::DEAD, AccountServers::DEAD);
        // Capturing row by reference holds because uServers is destroyed within the same
        // iteration.
        uServers.m_fOverride = [&row](const FakeWebServer::Request& u) {
            if (u.sTarget.find("/as/wapi/login?") == 0)
                return FakeWebServer::Page(kSucceed + (row.bLoginGivesId ? "<__SessionId__>NEWID</__SessionId__>" : ""));
            // The old id falls through to error 1000 below, and so does NEWID in the row where the
            // server refuses it.
            if (row.bNewIdAccepted && u.sTarget.find("sid=NEWID") != std::string::npos)
                return FakeWebServer::Page(kSucceed + "<__Data__>ok</__Data__>");
            return FakeWebServer::Page("<__Status__>FAILED</__Status__><__ErrorCode__>1000</__ErrorCode__>"
                                       "<__Reason__>expired</__Reason__>");
        };
        std::string sPath = "/as/wapi/get_contact_list?a=1&sid=OLDID";
        std::string sSessionId = "OLDID";
        WebServerResult uResult;
        EXPECT_EQ(row.bResult,
                  ClientUtility::GetWebServerPage("localhost", 443, sPath, "a@b", "PW9", sSessionId, "1.0", uResult));
        const auto vTargets = uServers.Targets();
        EXPECT_EQ(row.iRequests, vTargets.size());
        EXPECT_EQ(row.iErrorCode, uResult.m_iErrorCode);
        if (row.bLoginGivesId) {
            // The new id is written back into the caller's variable even when the server goes on
            // to refuse it, as in the second row.
            EXPECT_EQ("NEWID", sSessionId);
            // Stops the test before index 2 is read. The order is first request, log-in, repeat,
            // and the repeat carries the new id in the place of OLDID.
            ASSERT_GE(vTargets.size(), 3u);
            EXPECT_NE(std::string::npos, vTargets[2].find("a=1&sid=NEWID"));
        } else {
            // Compared letter for letter, so this has to stay identical to the client's own text.
            EXPECT_EQ("Login failed to resturn session ID", uResult.m_sReason);
        }
    }
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("PW9"));
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("NEWID"));
}

// An HTTPS server that is dead, expired or misnamed: the log-in with its password and the
// session id never reach the plain peers, the log or "Cache.xml".
TEST_F(ClientUtilityWebTest, BrokenHttpsSendsNothingInTheClear) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    // One plain server stands behind both 80 and 8889 and would answer with success, so a fallback
    // would turn the result true and leave a request behind. It lives outside the loop, so its
    // request list covers the rows run so far.
    FakeWebServer uPlain;
    ASSERT_TRUE(uPlain.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kSucceed); }));
    HostLookup::SetPortMapForTesting(80, uPlain.Port());
    HostLookup::SetPortMapForTesting(8889, uPlain.Port());
    // A null pLeaf means that nothing is started for 443; otherwise it points to the certificate
    // to present.
    struct Row {
        const char* sName;
        const TestCertificateAuthority::Leaf* pLeaf;
        int iPort;
    };
    const std::vector<Row> vRows = {{"dead, asked on 443", nullptr, 443},
                                    {"dead, asked on 80", nullptr, 80},
                                    {"expired, asked on 443", &m_uEnvironment.m_uExpired, 443},
                                    {"misnamed, asked on 80", &m_uEnvironment.m_uOtherName, 80}};
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        m_uEnvironment.SetSetting("ACCESSIBLE_SERVER", "");
        FakeWebServer uSecure;
        if (row.pLeaf) {
            // This server would answer with success too, so the expected false has to come from
            // the client refusing the certificate.
            ASSERT_TRUE(uSecure.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kSucceed); },
                                      row.pLeaf->sCertificateFile, row.pLeaf->sKeyFile));
            HostLookup::SetPortMapForTesting(443, uSecure.Port());
        } else {
            // Points 443 at a low port where no server is expected to listen. Should the plain
            // server itself have got port 1, port 2 is taken, so 443 cannot lead to it by
            // accident.
            HostLookup::SetPortMapForTesting(443, uPlain.Port() == 1 ? 2 : 1);
        }
        // Requests the log-in page directly, so the password is part of the path that must not
        // reach a plain port.
        std::string sPath = ClientUtility::GetLoginPath();
        std::string sSessionId = "SID42";
        WebServerResult uResult;
        EXPECT_FALSE(ClientUtility::GetWebServerPage("localhost", row.iPort, sPath, "a@b", "PW9", sSessionId, "1.0",
                                                     uResult));
        EXPECT_TRUE(uPlain.Requests().empty());
    }
    // Read after the loop, so one pass covers what the four rows wrote.
    for (const std::string& sText : {m_uEnvironment.LogText(), m_uEnvironment.CacheText()}) {
        EXPECT_EQ(std::string::npos, sText.find("PW9"));
        EXPECT_EQ(std::string::npos, sText.find("SID42"));
    }
}
