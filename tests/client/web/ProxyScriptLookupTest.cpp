// Proxy auto-configuration through libproxy: the script is served by FakeWebServer on
// loopback, either at a location the caller knows or named by the environment, and the
// proxies it picks become the list HLib tries. Scripts that loop, flood or never arrive end
// in "no proxy" within the wait.
#include "client/web/ProxyScriptLookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/web/HLib.h"
#include "common/FakeProxy.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"

namespace {

const char* const kStatusPage = "<__Status__>SUCCEED</__Status__>";

// Picks by host and by the URL it is shown: a query reaching the script would pick "leak".
const char* const kPickingScript = R"(function FindProxyForURL(url, host) {
  if (url.indexOf("sid=") >= 0 || url.indexOf("?") >= 0)
    return "PROXY leak.example:1";
  if (host == "meet.example.com")
    return "PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; DIRECT";
  if (host == "plain.example.com")
    return "DIRECT";
  return "PROXY other.example:8080";
})";

// Serves the proxy script from a loopback server and asks for the resulting list through
// HLib::Detect. The settings it changes are static ones of HLib and ProxyScriptLookup that outlive
// a test, so the constructor and destructor both reset them. A test calls ServeScript before it
// uses m_sLocation.
class ProxyScriptLookupTest : public ::testing::Test {
protected:
    ProxyScriptLookupTest() : m_uEnvironment("proxyscript") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(2000, 3);
        ProxyScriptLookup::SetWaitForTesting(kWaitMs);
    }
    // Runs also after a failed ASSERT has ended the test early, so connection reuse is switched
    // back on here and not in the test that turns it off.
    ~ProxyScriptLookupTest() override {
        ProxyScriptLookup::SetWaitForTesting(0);
        HLib::ResetForTesting();
        HLib::SetConnectionReuseForTesting(true);
    }

    // Serves sScript as "/proxy.pac" (anything else: 404).
    void ServeScript(const std::string& sScript) {
        // The script is captured by value because the server calls this handler after ServeScript
        // has returned, when the referenced argument may be gone.
        ASSERT_TRUE(m_uScripts.Start([sScript](const FakeWebServer::Request& u) {
            return u.sTarget == "/proxy.pac" ? FakeWebServer::Page(sScript) : FakeWebServer::Page("", 404);
        }));
        // The port is known only once the server has started. A failed start leaves this helper
        // early, with m_sLocation still empty.
        m_sLocation = "http://127.0.0.1:" + std::to_string(m_uScripts.Port()) + "/proxy.pac";
    }
    std::string Detect(const char* sHost, int iPort, std::string sLocation) {
        // Starts out non-empty so that an expected "" proves Detect cleared the list, not merely
        // left it alone.
        std::string sList = "stale";
        HLib oRequest;
        // The path carries a session id on purpose: if the query reached kPickingScript it would
        // answer with the leak.example proxy, and the callers' comparisons would fail.
        oRequest.Detect("/as/wapi/get_contact_list?sid=S3SSION", sHost, iPort, sLocation, sList);
        return sList;
    }

    static constexpr int kWaitMs = 3000;
    // Declared first, so it is built before the script server and destroyed after it.
    WebTestEnvironment m_uEnvironment;
    FakeWebServer m_uScripts;
    std::string m_sLocation;
};

}  // namespace

TEST_F(ProxyScriptLookupTest, TheScriptAtAKnownLocationPicksTheProxiesOfTheHost) {
    ServeScript(kPickingScript);
    struct Row {
        const char* sName;
        const char* sHost;
        int iPort;
        std::string sList;
    };
    // The expected lists follow the branches of kPickingScript. The two meet.example.com rows
    // differ only in port, and else.example.org matches no branch and gets the final return.
    const std::vector<Row> vRows = {
        {"HTTPS host with proxies", "meet.example.com", 443, "PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; DIRECT"},
        {"plain HTTP on another port", "meet.example.com", 8889, "PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; DIRECT"},
        {"DIRECT alone is no proxy", "plain.example.com", 80, ""},
        {"another host", "else.example.org", 443, "PROXY other.example:8080"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        EXPECT_EQ(row.sList, Detect(row.sHost, row.iPort, m_sLocation));
    }
    // At least one fetch is required, but their number is left open, so caching the script between
    // lookups would not break the test.
    const std::vector<FakeWebServer::Request> vRequests = m_uScripts.Requests();
    ASSERT_FALSE(vRequests.empty());
    EXPECT_EQ("GET", vRequests[0].sMethod);
    EXPECT_EQ("/proxy.pac", vRequests[0].sTarget);
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("S3SSION")) << "the query is nobody's business";
}

// Without a location libproxy finds the script itself; here the environment names it.
TEST_F(ProxyScriptLookupTest, WithoutALocationTheConfiguredScriptIsFound) {
    ServeScript(kPickingScript);
    // Must run before the variables are set: both lookups pass an empty location, so the
    // environment is the only difference between them.
    EXPECT_EQ("", Detect("meet.example.com", 443, "")) << "nothing configured: no proxy";
    ::setenv("http_proxy", ("pac+" + m_sLocation).c_str(), 1);
    ::setenv("https_proxy", ("pac+" + m_sLocation).c_str(), 1);
    // The "pac+" prefix tells libproxy that the rest of the variable is the address of a script,
    // not of a proxy.
    EXPECT_EQ("PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; DIRECT", Detect("meet.example.com", 443, ""));
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
}

// Every failure of the script, its server or its answer is "no proxy", and none takes longer
// than the wait (plus the time to end the child).
TEST_F(ProxyScriptLookupTest, HostileOrBrokenScriptsEndInNoProxy) {
    struct Row {
        const char* sName;
        std::string sScript;
        bool bSilentServer;
        const char* sPath;
    };
    // The huge result doubles a 19-character text until it has 4000000 or more: 18 doublings give
    // 4980736 characters. The 5000 short entries come to only 68890 characters, so that row tests
    // the number of entries more than the size.
    const std::vector<Row> vRows = {
        {"endless loop", "function FindProxyForURL(url, host) { while (true) {} }", false, "/proxy.pac"},
        {"huge result",
         "function FindProxyForURL(url, host) { var s = 'PROXY a.example:1; '; "
         "while (s.length < 4000000) s += s; return s; }",
         false, "/proxy.pac"},
        {"many proxies in a small answer",
         "function FindProxyForURL(url, host) { var s = ''; for (var i = 0; i < 5000; ++i) s += 'PROXY p' + i + ':1;'; "
         "return s; }",
         false, "/proxy.pac"},
        {"syntax error", "function FindProxyForURL(url, host) { return ", false, "/proxy.pac"},
        {"credentials and junk in the answer",
         "function FindProxyForURL(url, host) { return 'PROXY alice:pw@evil.example:1; HTTPS x:1'; }", false,
         "/proxy.pac"},
        {"no script at the location", "", false, "/missing.pac"},
        {"a server that never answers", "", true, "/proxy.pac"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        FakeWebServer uServer;
        const std::string sScript = row.sScript;
        const bool bSilent = row.bSilentServer;
        // The handler ignores the requested path, so the /missing.pac row receives an empty page.
        // A silent reply leaves the lookup waiting until its own limit ends it.
        ASSERT_TRUE(uServer.Start([sScript, bSilent](const FakeWebServer::Request&) {
            FakeWebServer::Reply u = FakeWebServer::Page(sScript);
            u.bSilent = bSilent;
            return u;
        }));
        const std::string sLocation = "http://127.0.0.1:" + std::to_string(uServer.Port()) + row.sPath;
        // A steady clock keeps the measured time right even if the system time is changed during
        // the lookup.
        const auto t0 = std::chrono::steady_clock::now();
        const std::string sList = Detect("meet.example.com", 443, sLocation);
        const auto iMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ("", sList);
        // With kWaitMs at 3000 the limit is 8000 ms, the extra 5000 leaving room for ending the
        // child on a slow machine.
        EXPECT_LT(iMs, kWaitMs + 5000) << "the lookup outlived its wait";
        uServer.Stop();
    }
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("alice:pw"));
}

TEST_F(ProxyScriptLookupTest, LibproxyAnswersBecomeAProxyList) {
    std::string sSixteen, sTwenty;
    for (int i = 0; i < 20; ++i) {
        const std::string sLine = "http://p" + std::to_string(i) + ":1\n";
        sTwenty += sLine;
        if (i < 16)
            sSixteen += (sSixteen.empty() ? "" : "; ") + std::string("PROXY p") + std::to_string(i) + ":1";
    }
    struct Row {
        const char* sName;
        std::string sAnswer;
        std::string sList;
    };
    const std::vector<Row> vRows = {
        {"every kind", "http://a.example:3128\nsocks5://b.example:1080/\nsocks://c:1\ndirect://\n",
         "PROXY a.example:3128; SOCKS b.example:1080; SOCKS c:1; DIRECT"},
        {"direct alone", "direct://\n", ""},
        {"nothing", "", ""},
        {"user names are never taken", "http://alice:pw@a.example:1\ndirect://\n", ""},
        {"unknown schemes and paths skipped", "ftp://a:1\nhttp://b:2/x\nhttps://c:3\nhttp://d:4\r\n", "PROXY d:4"},
        {"a separator cannot smuggle an entry", "http://a:1; PROXY evil:2\n", ""},
        {"at most sixteen", sTwenty, sSixteen},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        EXPECT_EQ(row.sList, ProxyScriptLookup::ToProxyList(row.sAnswer));
    }
}

// A request that neither the direct way nor the environment gets through finds the proxy the
// script names, and that way is remembered.
TEST_F(ProxyScriptLookupTest, ARequestGoesThroughTheProxyTheScriptPicks) {
    HLib::SetConnectionReuseForTesting(false);
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    FakeWebServer uAPI;
    ASSERT_TRUE(uAPI.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); },
                           m_uEnvironment.m_uGood.sCertificateFile, m_uEnvironment.m_uGood.sKeyFile));
    FakeWebServer uDead;
    ASSERT_TRUE(uDead.Start(nullptr));
    // Read before Stop, while the server still holds it. Nothing listens there afterwards, so a
    // direct connection fails.
    const int iDeadPort = uDead.Port();
    uDead.Stop();
    HostLookup::SetPortMapForTesting(443, iDeadPort);
    // The proxy passes connections to the API's port whatever target it is asked for, which is why
    // the request succeeds although port 443 is mapped to the dead one.
    FakeProxy uProxy(FakeProxy::HTTP_CONNECT, uAPI.Port());
    ASSERT_TRUE(uProxy.Start());
    ServeScript("function FindProxyForURL(url, host) { return 'PROXY localhost:" + std::to_string(uProxy.Port()) +
                "'; }");
    ::setenv("https_proxy", ("pac+" + m_sLocation).c_str(), 1);

    HLib oRequest;
    std::string sPage(4096, '\0');
    int iPortUsed = 0;
    EXPECT_TRUE(oRequest.GetPage("localhost", 443, "/as/wapi/get_contact_list?x=1", 4096, "</__Status__>", sPage.data(),
                                 iPortUsed));
    // Cuts the 4096-byte buffer at its first NUL, as the comparison would otherwise include the
    // padding.
    sPage.resize(std::strlen(sPage.c_str()));
    EXPECT_EQ(kStatusPage, sPage);
    const std::vector<std::string> vLog = uProxy.Log();
    ASSERT_FALSE(vLog.empty());
    // The proxy is asked for the mapped port, not for 443.
    EXPECT_EQ("CONNECT localhost:" + std::to_string(iDeadPort), vLog.back());
    const std::vector<ServerAccessSetting> vWays = HLib::ParseServerAccessSetting(HLib::GetServerAccessSetting());
    ASSERT_EQ(1u, vWays.size());
    // The way is remembered as a plain proxy with the script's address, without the "PROXY "
    // keyword.
    EXPECT_EQ('P', vWays[0].m_cProxyType);
    EXPECT_EQ("localhost:" + std::to_string(uProxy.Port()), vWays[0].m_sProxyAddress);
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("after auto detect"));
    ::unsetenv("https_proxy");
}
