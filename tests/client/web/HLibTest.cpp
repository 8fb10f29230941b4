#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "client/web/HLib.h"
#include "common/FakeProxy.h"
#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "support/HostLookup.h"

namespace {

const char* const kStatusPage = "<__Status__>SUCCEED</__Status__>";

class HLibTest : public ::testing::Test {
protected:
    HLibTest() : m_uEnvironment("hlib") {
        HLib::ResetForTesting();
        HLib::SetTimeoutsForTesting(2000, 3);
    }
    ~HLibTest() override {
        HLib::ResetForTesting();
        HLib::SetConnectionReuseForTesting(true);
    }

    // The fake account API over HTTPS on the logical port 443.
    void StartAPI() {
        ASSERT_TRUE(m_uEnvironment.m_bCertificates);
        ASSERT_TRUE(m_uAPI.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); },
                                 m_uEnvironment.m_uGood.sCertificateFile, m_uEnvironment.m_uGood.sKeyFile));
        HostLookup::SetPortMapForTesting(443, m_uAPI.Port());
    }
    // 443 points at nothing: only a proxy (which carries everything to the API) gets through.
    void MakeDirectFail() {
        FakeWebServer uDead;
        ASSERT_TRUE(uDead.Start(nullptr));
        m_iDeadPort = uDead.Port();
        uDead.Stop();
        HostLookup::SetPortMapForTesting(443, m_iDeadPort);
    }
    bool Get(HLib& oRequest, const char* sPath = "/as/wapi/get_contact_list?x=1") {
        int iPortUsed = 0;
        m_sPage.assign(4096, '\0');
        const bool b = oRequest.GetPage("localhost", 443, sPath, 4096, "</__Status__>", m_sPage.data(), iPortUsed);
        m_sPage.resize(std::strlen(m_sPage.c_str()));
        return b;
    }
    std::vector<ServerAccessSetting> Ways() { return HLib::ParseServerAccessSetting(HLib::GetServerAccessSetting()); }

    WebTestEnvironment m_uEnvironment;
    FakeWebServer m_uAPI;
    int m_iDeadPort = 0;
    std::string m_sPage;
};

}  // namespace

// Direct first; the way that worked is remembered, tried first next time, and dropped when it
// stops working.
TEST_F(HLibTest, DirectWayRememberedReusedAndDropped) {
    StartAPI();
    HLib oRequest;
    ASSERT_TRUE(Get(oRequest));
    EXPECT_EQ(kStatusPage, m_sPage);
    auto vWays = Ways();
    ASSERT_EQ(1u, vWays.size());
    EXPECT_EQ('D', vWays[0].m_cProxyType);
    EXPECT_EQ("localhost\t443\tY\tD\tNULL\tNULL", vWays[0].Format());
    EXPECT_NE(std::string::npos, m_uEnvironment.Setting("SERVER_ACCESS_SETTING1").find("localhost\t443\tY\tD"));

    ASSERT_TRUE(Get(oRequest));
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("OK with aServerAccessSetting[i] = localhost\t443"));

    // A remembered proxy that has gone away is dropped, and discovery finds the direct way.
    HLib::AddCache("localhost", 443, true, 'P', "", "localhost:1");
    ASSERT_EQ('P', Ways()[0].m_cProxyType);
    ASSERT_TRUE(Get(oRequest));
    EXPECT_NE(std::string::npos, m_uEnvironment.LogText().find("Failed with aServerAccessSetting[i] = localhost\t443\tY\tP"));
    ASSERT_EQ(1u, Ways().size());
    EXPECT_EQ('D', Ways()[0].m_cProxyType);
    EXPECT_FALSE(HLib::IsProxyUsed("localhost", 443));
}

// The environment's proxy variables: a CONNECT proxy (also one that wants credentials, which
// come from the proxy address and go nowhere else), a SOCKS5 proxy, and no_proxy.
TEST_F(HLibTest, EnvironmentProxies) {
    HLib::SetConnectionReuseForTesting(false);
    StartAPI();
    MakeDirectFail();
    FakeProxy uConnect(FakeProxy::HTTP_CONNECT, m_uAPI.Port());
    FakeProxy uSocks(FakeProxy::SOCKS5, m_uAPI.Port());
    ASSERT_TRUE(uConnect.Start());
    ASSERT_TRUE(uSocks.Start());
    const std::string sConnect = "localhost:" + std::to_string(uConnect.Port());
    const std::string sSocks = "localhost:" + std::to_string(uSocks.Port());
    const std::string sTarget = "localhost:" + std::to_string(m_iDeadPort);
    struct Row {
        const char* sName;
        std::string sHTTPSProxy;
        std::string sNoProxy;
        std::string sCredentials;  // user:password the proxy demands
        bool bAnswered;
        FakeProxy* pProxy;
        std::string sProxyLog;
    };
    const std::vector<Row> vRows = {
        {"CONNECT proxy", "http://" + sConnect, "", "", true, &uConnect, "CONNECT " + sTarget},
        {"CONNECT proxy wanting credentials", "http://alice:s3cretPW@" + sConnect, "", "alice:s3cretPW", true, &uConnect,
         "CONNECT " + sTarget},
        {"credentials missing: 407, no page", "http://" + sConnect, "", "alice:s3cretPW", false, &uConnect,
         "CONNECT " + sTarget + " (refused)"},
        {"SOCKS5", "socks5h://" + sSocks, "", "", true, &uSocks, "SOCKS " + sTarget},
        {"no_proxy names the host: direct, and direct fails", "http://" + sConnect, "localhost", "", false, &uConnect, ""},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        uConnect.ClearLog();
        uSocks.ClearLog();
        ::setenv("https_proxy", row.sHTTPSProxy.c_str(), 1);
        if (row.sNoProxy.empty())
            ::unsetenv("no_proxy");
        else
            ::setenv("no_proxy", row.sNoProxy.c_str(), 1);
        if (!row.sCredentials.empty()) {
            const size_t iColon = row.sCredentials.find(':');
            uConnect.RequireCredentials(row.sCredentials.substr(0, iColon), row.sCredentials.substr(iColon + 1));
        } else {
            uConnect.RequireCredentials("", "");
        }
        HLib oRequest;
        EXPECT_EQ(row.bAnswered, Get(oRequest));
        const auto vLog = row.pProxy->Log();
        if (row.sProxyLog.empty()) {
            EXPECT_TRUE(vLog.empty());
        } else {
            ASSERT_FALSE(vLog.empty());
            EXPECT_EQ(row.sProxyLog, vLog.back());
        }
        if (row.bAnswered) {
            ASSERT_EQ(1u, Ways().size());
            EXPECT_EQ('L', Ways()[0].m_cProxyType);
            EXPECT_TRUE(HLib::IsProxyUsed("localhost", 443));
        }
        EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("s3cretPW"));
        EXPECT_EQ(std::string::npos, m_uEnvironment.CacheText().find("s3cretPW"));
    }
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
}

// A proxy-server text with per-scheme entries uses the "https=" entry up to its ';', then the
// "socks=" entry; a proxy list tries its entries in order.
TEST_F(HLibTest, ProxyTextsAndLists) {
    HLib::SetConnectionReuseForTesting(false);
    StartAPI();
    MakeDirectFail();
    FakeProxy uConnect(FakeProxy::HTTP_CONNECT, m_uAPI.Port());
    FakeProxy uSocks(FakeProxy::SOCKS5, m_uAPI.Port());
    ASSERT_TRUE(uConnect.Start());
    ASSERT_TRUE(uSocks.Start());
    const std::string sConnect = "localhost:" + std::to_string(uConnect.Port());
    const std::string sSocks = "localhost:" + std::to_string(uSocks.Port());
    struct Row {
        const char* sName;
        bool bList;
        std::string sText;
        char cRemembered;
        std::string sRememberedAddress;
        FakeProxy* pProxy;
    };
    const std::vector<Row> vRows = {
        {"https= entry cut at ';'", false, "http=localhost:1;https=" + sConnect + ";ftp=localhost:2", 'H',
         "https=" + sConnect, &uConnect},
        {"socks= entry when https= is dead", false, "https=localhost:1;socks=" + sSocks, 'S', "socks=" + sSocks, &uSocks},
        {"one address", false, sConnect, 'P', sConnect, &uConnect},
        {"PROXY then DIRECT: the proxy first", true, "PROXY " + sConnect + "; DIRECT", 'P', sConnect, &uConnect},
        {"dead PROXY, then SOCKS", true, "PROXY localhost:1;SOCKS " + sSocks, 'S', "socks=" + sSocks, &uSocks},
        {"over-long entry is skipped", true, "PROXY " + std::string(70, 'x') + ";PROXY " + sConnect, 'P', sConnect,
         &uConnect},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        uConnect.ClearLog();
        uSocks.ClearLog();
        HLib oRequest;
        char aPage[256] = {};
        int iPortUsed = 0;
        // The page buffer and keyword, as GetPage sets them, through a first GetPage that fails
        // on every way (direct is dead, no environment proxy).
        oRequest.GetPage("localhost", 443, "/p", sizeof(aPage), "</__Status__>", aPage, iPortUsed);
        const bool bOk = row.bList ? oRequest.SetOptionA("/p", "localhost", 443, true, "GET", row.sText.c_str(), nullptr)
                                   : oRequest.SetOptionR("/p", "localhost", 443, true, "GET", "", row.sText.c_str(), nullptr);
        EXPECT_TRUE(bOk);
        EXPECT_FALSE(row.pProxy->Log().empty());
        const auto vWays = Ways();
        ASSERT_EQ(1u, vWays.size());
        EXPECT_EQ(row.cRemembered, vWays[0].m_cProxyType);
        EXPECT_EQ(row.sRememberedAddress, vWays[0].m_sProxyAddress);
        // The remembered way works on its own next time.
        HLib oNext;
        EXPECT_TRUE(Get(oNext));
    }
}

// What goes into the remembered setting: nothing with a line feed, nothing over-long, no
// proxy credentials; "NULL" fields read as empty.
TEST_F(HLibTest, RememberedSettingLines) {
    struct Row {
        const char* sName;
        std::string sByPass;
        std::string sAddress;
        bool bRemembered;
    };
    const std::vector<Row> vRows = {
        {"plain proxy", "", "proxy:8080", true},
        {"bypass with a line feed", "a.example\nb.example", "proxy:8080", false},
        {"address with a line feed", "", "proxy:8080\nx", false},
        {"address with a tab", "", "proxy:8080\tx", false},
        {"over-long bypass", std::string(513, 'b'), "proxy:8080", false},
        {"over-long address", "", std::string(513, 'a'), false},
        {"credentials in the address", "", "http://bob:pw@proxy:8080", false},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        m_uEnvironment.SetSetting("SERVER_ACCESS_SETTING1", "");
        HLib::AddCache("server.example", 443, true, 'P', row.sByPass.c_str(), row.sAddress.c_str());
        EXPECT_EQ(row.bRemembered ? 1u : 0u, Ways().size());
        EXPECT_EQ(std::string::npos, m_uEnvironment.CacheText().find("bob:pw"));
    }
    HLib::ResetForTesting();
    m_uEnvironment.SetSetting("SERVER_ACCESS_SETTING1", "");
    HLib::AddCache("server.example", 443, true, 'P', "", "proxy:1");
    HLib::AddCache("server.example", 443, true, 'P', "", "proxy:1");
    HLib::AddCache("server.example", 80, false, 'D', "", "");
    HLib::AddCache("server.example", 443, true, 'S', "", "socks=s:1");
    auto vWays = Ways();
    ASSERT_EQ(2u, vWays.size());
    EXPECT_EQ('S', vWays[0].m_cProxyType);
    EXPECT_EQ(80, vWays[1].m_iPort);
    HLib::RemoveCache("server.example", 80, false, 'D', "", "");
    EXPECT_EQ(1u, Ways().size());

    const auto vParsed = HLib::ParseServerAccessSetting(
        "h\t443\tY\tP\tNULL\tNULL\nbad line\nh2\t80\tN\tD\t\t\nh3\t0\tN\tD\tNULL\tNULL\nh4\t80\tN\tQ\tNULL\tNULL");
    ASSERT_EQ(2u, vParsed.size());
    EXPECT_EQ("", vParsed[0].m_sByPass);
    EXPECT_EQ("", vParsed[0].m_sProxyAddress);
    EXPECT_EQ("h2", vParsed[1].m_sHost);
}

// HTTPS is verified and stays HTTPS: a dead, expired or misnamed server, or a redirect to plain
// HTTP, sends nothing to the plain peer, and the page fails.
TEST_F(HLibTest, HttpsNeverFallsBackToPlain) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    FakeWebServer uPlain;
    ASSERT_TRUE(uPlain.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); }));
    HostLookup::SetPortMapForTesting(80, uPlain.Port());
    const std::string sRedirect = "Location: http://localhost:" + std::to_string(uPlain.Port()) + "/moved\r\n";
    struct Row {
        const char* sName;
        const TestCertificateAuthority::Leaf* pLeaf;  // null: nobody listens
        std::string sRedirectHeader;
    };
    const std::vector<Row> vRows = {{"dead server", nullptr, ""},
                                    {"expired certificate", &m_uEnvironment.m_uExpired, ""},
                                    {"certificate for another name", &m_uEnvironment.m_uOtherName, ""},
                                    {"redirect to plain HTTP", &m_uEnvironment.m_uGood, sRedirect}};
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        FakeWebServer uSecure;
        if (row.pLeaf) {
            ASSERT_TRUE(uSecure.Start(
                [&](const FakeWebServer::Request&) { return FakeWebServer::Page("", 302, row.sRedirectHeader); },
                row.pLeaf->sCertificateFile, row.pLeaf->sKeyFile));
            HostLookup::SetPortMapForTesting(443, uSecure.Port());
        } else {
            MakeDirectFail();
        }
        HLib oRequest;
        // Twice: the failure flag of the first must not send the second in the clear.
        EXPECT_FALSE(Get(oRequest, "/as/wapi/login?Email=a&Password=pw1&sid=S1"));
        EXPECT_FALSE(Get(oRequest, "/as/wapi/login?Email=a&Password=pw1&sid=S1"));
        EXPECT_TRUE(uPlain.Requests().empty());
        EXPECT_TRUE(Ways().empty());
    }
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("pw1"));
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("S1"));
}

// A plain page never carries a secret parameter, and a session id only when allowed.
TEST_F(HLibTest, PlainRequestsCarryNoCredentials) {
    struct Row {
        const char* sName;
        std::string sPath;
        bool bAllowSid;
        bool bSent;
        std::string sTarget;
    };
    const std::vector<Row> vRows = {
        {"no secrets", "/p?a=1", false, true, "/p?a=1"},
        {"session id cut out", "/p?sid=S&a=1", false, true, "/p?a=1"},
        {"session id allowed", "/p?a=1&sid=S", true, true, "/p?a=1&sid=S"},
        {"password refused", "/p?Email=e&Password=x", true, false, ""},
        {"access code refused", "/p?AccessCode=1", false, false, ""},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        std::string sPath = row.sPath;
        EXPECT_EQ(row.bSent, HLib::MakePlainPath(sPath, row.bAllowSid));
        if (row.bSent) {
            EXPECT_EQ(row.sTarget, sPath);
        }
    }
    FakeWebServer uPlain;
    ASSERT_TRUE(uPlain.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); }));
    HostLookup::SetPortMapForTesting(80, uPlain.Port());
    HLib oRequest;
    char aPage[512];
    int iPortUsed = 0;
    EXPECT_TRUE(oRequest.GetPage("localhost", 80, "/p?a=1&sid=SECRETSID", sizeof(aPage), "", aPage, iPortUsed));
    EXPECT_FALSE(oRequest.GetPage("localhost", 80, "/p?Password=pw", sizeof(aPage), "", aPage, iPortUsed));
    const auto vRequests = uPlain.Requests();
    ASSERT_EQ(1u, vRequests.size());
    EXPECT_EQ(std::string::npos, vRequests[0].sTarget.find("SECRETSID"));
    EXPECT_EQ(0u, vRequests[0].sTarget.find("/p?a=1&rdm="));
    HLib::Request uRequest;
    uRequest.m_uWay.m_sHost = "127.0.0.1";
    uRequest.m_uWay.m_iPort = 80;
    uRequest.m_sURL = "/p";
    EXPECT_FALSE(HLib().DoRequest(uRequest));
}

// A plain page that finds no way to its server is fetched once more with the raw HTTP/1.0
// download, and that answer is what the caller gets: a body longer than the caller's buffer is
// cut to it and ended with a NUL, a length above the download's limit gives no page at all,
// and a path naming a password is sent neither way.
TEST_F(HLibTest, APlainPageWithNoWayIsFetchedRawAndCutToTheCallersBuffer) {
    // The raw download introduces itself as an old browser; the library's own requests get a
    // page without the text the caller asks for, so that they fail.
    const auto IsRaw = [](const FakeWebServer::Request& u) {
        return u.sHeaders.find("User-Agent: Mozilla/4.0") != std::string::npos;
    };
    const std::string sBody = std::string(kStatusPage) + std::string(300, 'x');
    struct Row {
        const char* sName;
        std::string sRawReply;
        bool bOk;
        std::string sPage;
    };
    const std::vector<Row> vRows = {
        {"a body longer than the buffer is cut to it",
         "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sBody.size()) + "\r\n\r\n" + sBody, true,
         sBody.substr(0, 127)},
        // Nothing past the buffer is read or kept, so a length above the download's own limit
        // costs nothing: the page is cut at the buffer, as the ordinary request cuts it.
        {"a length above the download's limit is cut to the buffer too",
         "HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n" + sBody, true, sBody.substr(0, 127)},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        FakeWebServer uPlain;
        ASSERT_TRUE(uPlain.Start([&](const FakeWebServer::Request& u) {
            return IsRaw(u) ? FakeWebServer::Raw(row.sRawReply) : FakeWebServer::Page("not the page asked for");
        }));
        HostLookup::SetPortMapForTesting(80, uPlain.Port());
        HLib oRequest;
        char aPage[128];
        std::memset(aPage, '#', sizeof(aPage));
        int iPortUsed = 0;
        EXPECT_EQ(row.bOk, oRequest.GetPage("localhost", 80, "/p?a=1", sizeof(aPage), "</__Status__>", aPage, iPortUsed));
        ASSERT_NE(nullptr, std::memchr(aPage, '\0', sizeof(aPage)));
        EXPECT_EQ(row.sPage, std::string(aPage));
        const auto vRequests = uPlain.Requests();
        EXPECT_EQ(1, std::count_if(vRequests.begin(), vRequests.end(), IsRaw));
        uPlain.Stop();
    }
    // A path that names a password goes out in plain HTTP neither way.
    HLib::ResetForTesting();
    FakeWebServer uPlain;
    ASSERT_TRUE(uPlain.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); }));
    HostLookup::SetPortMapForTesting(80, uPlain.Port());
    HLib oRequest;
    char aPage[128];
    int iPortUsed = 0;
    EXPECT_FALSE(oRequest.GetPage("localhost", 80, "/p?Password=pw", sizeof(aPage), "</__Status__>", aPage, iPortUsed));
    EXPECT_TRUE(uPlain.Requests().empty());
    EXPECT_EQ(std::string::npos, m_uEnvironment.LogText().find("Password=pw"));
}

// Once a page of the process found no way, every plain page is fetched raw as well, and a good
// raw answer is what the caller gets. A raw answer that is no page (broken off, an error
// status, lacking the caller's text) never costs the caller the page the ordinary request
// read, and leaves nothing of itself in the buffer when there is no such page.
TEST_F(HLibTest, ARawAnswerThatIsNoPageNeverReplacesOrLeavesAPage) {
    const auto IsRaw = [](const FakeWebServer::Request& u) {
        return u.sHeaders.find("User-Agent: Mozilla/4.0") != std::string::npos;
    };
    const std::string sOrdinary = "<__Status__>ORDINARY</__Status__>";
    const std::string sRaw = "<__Status__>RAW</__Status__>";
    const auto Answer = [](const char* sStatus, const std::string& sBody) {
        return std::string("HTTP/1.0 ") + sStatus + "\r\nContent-Length: " + std::to_string(sBody.size()) +
               "\r\n\r\n" + sBody;
    };
    struct Row {
        const char* sName;
        bool bOrdinaryWorks;
        std::string sRawReply;
        bool bOk;
        std::string sPage;
    };
    const std::vector<Row> vRows = {
        {"a good raw page replaces the ordinary one", true, Answer("200 OK", sRaw), true, sRaw},
        {"broken off: the ordinary page stands", true,
         "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + sRaw, true, sOrdinary},
        {"an error status: the ordinary page stands", true, Answer("404 Not Found", sRaw), true, sOrdinary},
        {"lacking the text asked for: the ordinary page stands", true, Answer("200 OK", "no status here"), true,
         sOrdinary},
        {"no status line: the ordinary page stands", true, "garbage\r\n\r\n" + sRaw, true, sOrdinary},
        {"a good raw page when nothing else works", false, Answer("200 OK", sRaw), true, sRaw},
        {"broken off when nothing else works: an empty buffer", false,
         "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + sRaw, false, ""},
        {"an error status when nothing else works: an empty buffer", false, Answer("500 Server Error", sRaw), false,
         ""},
        {"lacking the text when nothing else works: an empty buffer", false, Answer("200 OK", "no status here"),
         false, ""},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        std::atomic<bool> bOrdinaryWorks{false};
        FakeWebServer uPlain;
        ASSERT_TRUE(uPlain.Start([&](const FakeWebServer::Request& u) {
            if (IsRaw(u))
                return FakeWebServer::Raw(row.sRawReply);
            return FakeWebServer::Page(bOrdinaryWorks ? sOrdinary : std::string("not the page asked for"));
        }));
        HostLookup::SetPortMapForTesting(80, uPlain.Port());
        HLib oRequest;
        char aPage[128];
        int iPortUsed = 0;
        // A first page that finds no way makes every later plain page go raw as well.
        oRequest.GetPage("localhost", 80, "/first", sizeof(aPage), "</__Status__>", aPage, iPortUsed);
        bOrdinaryWorks = row.bOrdinaryWorks;
        std::memset(aPage, '#', sizeof(aPage));
        EXPECT_EQ(row.bOk, oRequest.GetPage("localhost", 80, "/p?a=1", sizeof(aPage), "</__Status__>", aPage, iPortUsed));
        ASSERT_NE(nullptr, std::memchr(aPage, '\0', sizeof(aPage)));
        EXPECT_EQ(row.sPage, std::string(aPage));
        EXPECT_EQ(80, iPortUsed);
        const auto vRequests = uPlain.Requests();
        EXPECT_EQ(2, std::count_if(vRequests.begin(), vRequests.end(), IsRaw));
        uPlain.Stop();
    }
}

// A caller that asks for no text in the page (the usage report, the threaded web request) gets
// the raw answer without a Content-Length only when it came whole, to the connection's end: one
// cut off at the download's deadline, even with nothing of its body, or one in chunks, leaves
// the ordinary request's page in place.
TEST_F(HLibTest, ARawAnswerWithoutItsLengthIsAPageOnlyWhole) {
    const auto IsRaw = [](const FakeWebServer::Request& u) {
        return u.sHeaders.find("User-Agent: Mozilla/4.0") != std::string::npos;
    };
    const std::string sOrdinary = "<__Status__>ORDINARY</__Status__>";
    const auto Reply = [](std::vector<std::string> vPieces, bool bHold) {
        FakeWebServer::Reply u;
        u.vPieces = std::move(vPieces);
        u.iPauseMs = 100;
        u.bClose = !bHold;
        u.bHoldAfter = bHold;  // the connection stays open until the download gives up
        return u;
    };
    struct Row {
        const char* sName;
        FakeWebServer::Reply uRawReply;
        int iDeadlineMs;
        std::string sPage;
    };
    const std::vector<Row> vRows = {
        {"in several writes with pauses, then closed: the raw page",
         Reply({"HTTP/1.0 200 OK\r\n\r\n", "<__Status__>RAW", "</__Status__>"}, false),
         HostLookup::DOWNLOAD_DEADLINE_MS, "<__Status__>RAW</__Status__>"},
        {"nothing of the body before the deadline: the ordinary page stands",
         Reply({"HTTP/1.0 200 OK\r\n\r\n"}, true), 1000, sOrdinary},
        {"a part before the deadline: the ordinary page stands",
         Reply({"HTTP/1.0 200 OK\r\n\r\n<__Status__>RA"}, true), 1000, sOrdinary},
        {"in chunks: the ordinary page stands",
         Reply({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nRAW\r\n0\r\n\r\n"}, false),
         HostLookup::DOWNLOAD_DEADLINE_MS, sOrdinary},
        {"a length that is no number: the ordinary page stands",
         Reply({"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n<__Status__>RAW</__Status__>"}, false),
         HostLookup::DOWNLOAD_DEADLINE_MS, sOrdinary},
        {"a negative length: the ordinary page stands",
         Reply({"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n<__Status__>RAW</__Status__>"}, false),
         HostLookup::DOWNLOAD_DEADLINE_MS, sOrdinary},
        // The buffer holds 127 bytes of page: the download reads no further and never waits for
        // the rest the length promises.
        {"a length past the buffer: the raw page cut at the buffer",
         Reply({"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(127, 'r'), "rr"}, true), 1000,
         std::string(127, 'r')},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        HostLookup::SetDownloadDeadlineForTesting(row.iDeadlineMs);
        std::atomic<bool> bOrdinaryWorks{false};
        FakeWebServer uPlain;
        ASSERT_TRUE(uPlain.Start([&](const FakeWebServer::Request& u) {
            if (IsRaw(u))
                return row.uRawReply;
            return FakeWebServer::Page(bOrdinaryWorks ? sOrdinary : std::string("not the page asked for"));
        }));
        HostLookup::SetPortMapForTesting(80, uPlain.Port());
        HLib oRequest;
        char aPage[128];
        int iPortUsed = 0;
        // A first page that finds no way makes every later plain page go raw as well.
        oRequest.GetPage("localhost", 80, "/first", sizeof(aPage), "</__Status__>", aPage, iPortUsed);
        bOrdinaryWorks = true;
        std::memset(aPage, '#', sizeof(aPage));
        EXPECT_TRUE(oRequest.GetPage("localhost", 80, "/p?a=1", sizeof(aPage), "", aPage, iPortUsed));
        ASSERT_NE(nullptr, std::memchr(aPage, '\0', sizeof(aPage)));
        EXPECT_EQ(row.sPage, std::string(aPage));
        const auto vRequests = uPlain.Requests();
        EXPECT_EQ(2, std::count_if(vRequests.begin(), vRequests.end(), IsRaw));
        uPlain.Stop();
    }
    HostLookup::SetDownloadDeadlineForTesting(HostLookup::DOWNLOAD_DEADLINE_MS);
}

// A dead proxy first in a list, then DIRECT: the direct way is the one remembered.
TEST_F(HLibTest, ProxyListFallsToDirect) {
    HLib::SetConnectionReuseForTesting(false);
    StartAPI();
    HLib oRequest;
    char aPage[256] = {};
    int iPortUsed = 0;
    ASSERT_TRUE(oRequest.GetPage("localhost", 443, "/p", sizeof(aPage), "</__Status__>", aPage, iPortUsed));
    HLib::ResetForTesting();
    EXPECT_TRUE(oRequest.SetOptionA("/p", "localhost", 443, true, "GET", "PROXY localhost:1; DIRECT", nullptr));
    ASSERT_EQ(1u, Ways().size());
    EXPECT_EQ('D', Ways()[0].m_cProxyType);
}

// A page longer than the caller's buffer is cut at the buffer, never written past it.
TEST_F(HLibTest, PageCutAtItsBuffer) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    ASSERT_TRUE(m_uAPI.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(std::string(200000, 'p')); },
                             m_uEnvironment.m_uGood.sCertificateFile, m_uEnvironment.m_uGood.sKeyFile));
    HostLookup::SetPortMapForTesting(443, m_uAPI.Port());
    std::vector<char> vPage(1025, 'G');
    int iPortUsed = 0;
    HLib oRequest;
    EXPECT_TRUE(oRequest.GetPage("localhost", 443, "/big", 1024, "", vPage.data(), iPortUsed));
    EXPECT_EQ(1023u, std::strlen(vPage.data()));
    EXPECT_EQ('G', vPage[1024]);
}

// The name pinned to an address is still the name the certificate is checked against.
TEST_F(HLibTest, PinnedNameIsVerified) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    TestCertificateAuthority::Leaf uChina;
    ASSERT_TRUE(m_uEnvironment.m_pCA->IssueLeaf("cn", {"api.example.cn"}, {}, -1, 30, uChina));
    struct Row {
        const char* sName;
        const TestCertificateAuthority::Leaf* pLeaf;
        bool bAnswered;
    };
    const std::vector<Row> vRows = {{"certificate for the pinned name", &uChina, true},
                                    {"certificate for the address's usual name", &m_uEnvironment.m_uGood, false}};
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        HLib::ResetForTesting();
        FakeWebServer uServer;
        ASSERT_TRUE(uServer.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page(kStatusPage); },
                                  row.pLeaf->sCertificateFile, row.pLeaf->sKeyFile));
        HostLookup::SetPortMapForTesting(443, uServer.Port());
        HLib oRequest;
        oRequest.SetPinnedAddress("127.0.0.1");
        char aPage[256] = {};
        int iPortUsed = 0;
        EXPECT_EQ(row.bAnswered,
                  oRequest.GetPage("api.example.cn", 443, "/p", sizeof(aPage), "</__Status__>", aPage, iPortUsed));
        EXPECT_EQ(row.bAnswered ? 1u : 0u, uServer.Requests().size());
    }
}
