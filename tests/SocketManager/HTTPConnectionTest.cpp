/*
 * Runs HTTPConnection::SendRequest against a fake web server on localhost and checks what comes
 * back: the return value, the refused flag, the body and the length counts. Each case starts its
 * own server with a scripted reply, sends a request to the port that server reports, then inspects
 * the HTTPResponse. Where the outgoing text matters, the requests recorded by the server are
 * inspected too. The TLS cases also need the certificates held by the fixture's environment and a
 * port mapping set before the request.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/FakeWebServer.h"
#include "common/WebTestEnvironment.h"
#include "SocketManager/HTTPConnection.h"

namespace {

// GoogleTest builds a new fixture for each test, so the environment is set up afresh every time
// and outlives the servers declared in the test body.
class HTTPConnectionTest : public ::testing::Test {
protected:
    HTTPConnectionTest() : m_uEnvironment("httpconn") {}
    WebTestEnvironment m_uEnvironment;
};

std::string URL(int iPort, const std::string& sPath = "/page?x=1") {
    return "http://localhost:" + std::to_string(iPort) + sPath;
}

}  // namespace

// Whatever the server sends, the request ends cleanly, keeps at most the cap, finds the body
// where the header block really ends and never waits past an announced length.
TEST_F(HTTPConnectionTest, MalformedAndSplitResponses) {
    struct Row {
        const char* sName;
        // The scripted reply; bResult, sBody and bSeparator below are what SendRequest and the
        // response must then show.
        FakeWebServer::Reply uReply;
        bool bResult;
        std::string sBody;
        bool bSeparator;
    };
    // Sends the pieces with iPause milliseconds between them and then keeps the connection open. A
    // client that waited for the close instead of counting the announced bytes would run into its
    // time-out and break the elapsed-time check below.
    auto Hold = [](std::vector<std::string> v, int iPause = 0) {
        FakeWebServer::Reply u;
        u.vPieces = std::move(v);
        u.iPauseMs = iPause;
        u.bHoldAfter = true;
        return u;
    };
    // The split row cuts both the header name and the blank line: "\r\n\r" ends one piece and "\n"
    // starts the next, so the separator can be found only in the joined data. Its three 60 ms
    // pauses add about 180 ms, far below the 2500 ms bound.
    const std::vector<Row> vRows = {
        {"announced length, server keeps the connection", Hold({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}), true,
         "hello", true},
        {"no separator at all", FakeWebServer::Raw("garbage without any header end"), true, "", false},
        {"LF-only separator", FakeWebServer::Raw("HTTP/1.0 200 OK\n\nbody"), true, "body", true},
        {"body found by its return tag", FakeWebServer::Raw("junk<__Return__>v</__Return__>"), true,
         "<__Return__>v</__Return__>", true},
        {"length not a number: read to the end", FakeWebServer::Raw("HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nall"),
         true, "all", true},
        {"negative length: read to the end", FakeWebServer::Raw("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nall"), true,
         "all", true},
        {"huge length: read to the end", FakeWebServer::Raw("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nall"),
         true, "all", true},
        {"length zero: read to the end", FakeWebServer::Raw("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nmore"), true,
         "more", true},
        {"bytes past the announced length dropped", Hold({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabEXTRA"}), true,
         "ab", true},
        {"header split across reads", Hold({"HTTP/1.0 200 OK\r\nContent-Le", "ngth: 5\r\n\r", "\nhel", "lo"}, 60), true,
         "hello", true},
        {"a length in the body announces nothing", FakeWebServer::Raw("HTTP/1.0 200 OK\r\n\r\nContent-Length: 1\r\n\r\nxy"),
         true, "Content-Length: 1\r\n\r\nxy", true},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        FakeWebServer uServer;
        ASSERT_TRUE(uServer.Start([&](const FakeWebServer::Request&) { return row.uReply; }));
        HTTPResponse uResponse;
        // Starts as the opposite of the expected value, so the check below fails unless
        // SendRequest really writes it.
        bool bRefused = true;
        const auto uStart = std::chrono::steady_clock::now();
        EXPECT_EQ(row.bResult, HTTPConnection::SendRequest(URL(uServer.Port()), "", "", "", nullptr, 0, 3, false,
                                                           uResponse, bRefused));
        // The bound lies below the 3 second time-out passed above, so a request that ended only by
        // timing out fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - uStart, std::chrono::milliseconds(2500));
        EXPECT_FALSE(bRefused);
        EXPECT_EQ(row.sBody, uResponse.BodyText());
        // A negative position means no body start was found. Such a response still counts as
        // received: the row without a separator expects true and an empty body.
        EXPECT_EQ(row.bSeparator, uResponse.m_iSeparatorPosition >= 0);
        EXPECT_EQ(int(uResponse.m_sData.size()), uResponse.m_iTotalLength);
    }
}

TEST_F(HTTPConnectionTest, SilenceRefusalAndCap) {
    {
        SCOPED_TRACE("silent server: nothing received, false after the inactivity time-out");
        FakeWebServer uServer;
        FakeWebServer::Reply uSilent;
        uSilent.bSilent = true;
        ASSERT_TRUE(uServer.Start([&](const FakeWebServer::Request&) { return uSilent; }));
        HTTPResponse uResponse;
        bool bRefused = true;
        // A time-out and a refusal both return false; bRefused is what tells them apart.
        EXPECT_FALSE(HTTPConnection::SendRequest(URL(uServer.Port()), "", "", "", nullptr, 0, 1, false, uResponse, bRefused));
        EXPECT_FALSE(bRefused);
        EXPECT_TRUE(uResponse.m_sData.empty());
    }
    {
        SCOPED_TRACE("nobody listening: refused");
        FakeWebServer uServer;
        ASSERT_TRUE(uServer.Start(nullptr));
        const int iPort = uServer.Port();
        // Starting and stopping a server yields a port that was just free to bind and now has no
        // listener. The null handler is fine because no request arrives.
        uServer.Stop();
        HTTPResponse uResponse;
        bool bRefused = false;
        EXPECT_FALSE(HTTPConnection::SendRequest(URL(iPort), "", "", "", nullptr, 0, 2, false, uResponse, bRefused));
        EXPECT_TRUE(bRefused);
    }
    {
        SCOPED_TRACE("a response past the cap is cut at the cap");
        FakeWebServer uServer;
        ASSERT_TRUE(uServer.Start([](const FakeWebServer::Request&) {
            // The reply is 3 MiB of body plus 19 bytes of header, which must stay larger than
            // MAX_RESPONSE_SIZE for the cut to happen. Being cut is not a failure: the call still
            // returns true.
            return FakeWebServer::Raw("HTTP/1.0 200 OK\r\n\r\n" + std::string(3 * 1024 * 1024, 'z'));
        }));
        HTTPResponse uResponse;
        bool bRefused = false;
        EXPECT_TRUE(HTTPConnection::SendRequest(URL(uServer.Port()), "", "", "", nullptr, 0, 5, false, uResponse, bRefused));
        EXPECT_EQ(HTTPConnection::MAX_RESPONSE_SIZE, uResponse.m_iTotalLength);
    }
}

TEST_F(HTTPConnectionTest, RequestTextAndPath) {
    FakeWebServer uServer;
    ASSERT_TRUE(uServer.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page("ok"); }));
    HTTPResponse uResponse;
    bool bRefused = false;
    // With no path in the URL the target must become "/", and a null body of length 0 makes the
    // request a GET.
    ASSERT_TRUE(HTTPConnection::SendRequest("http://localhost:" + std::to_string(uServer.Port()), "", "", "", nullptr, 0,
                                            3, false, uResponse, bRefused));
    const char sBody[] = "a=1";
    // The first 3 is the body length without the terminating null, the second the time-out. The
    // line break inside the extra header text must not let a second header line through to the
    // server.
    ASSERT_TRUE(HTTPConnection::SendRequest(URL(uServer.Port(), "/post"), "", "", "X-Extra: 1\r\nInjected: 1", sBody, 3,
                                            3, false, uResponse, bRefused));
    const auto vRequests = uServer.Requests();
    ASSERT_EQ(2u, vRequests.size());
    EXPECT_EQ("GET", vRequests[0].sMethod);
    EXPECT_EQ("/", vRequests[0].sTarget);
    EXPECT_NE(std::string::npos, vRequests[0].sHeaders.find("Host: localhost:" + std::to_string(uServer.Port())));
    EXPECT_EQ("POST", vRequests[1].sMethod);
    EXPECT_EQ("a=1", vRequests[1].sBody);
    EXPECT_EQ(std::string::npos, vRequests[1].sHeaders.find("Injected"));
}

// "https://" speaks TLS to a verified peer, names port 443 in the Host line, and sends nothing
// to a peer whose certificate fails.
TEST_F(HTTPConnectionTest, HttpsIsVerifiedTLS) {
    ASSERT_TRUE(m_uEnvironment.m_bCertificates);
    struct Row {
        const char* sName;
        // Points into the fixture's environment; its certificate and key files make the server
        // speak TLS.
        const TestCertificateAuthority::Leaf* pLeaf;
        bool bAnswered;
    };
    const std::vector<Row> vRows = {{"good certificate", &m_uEnvironment.m_uGood, true},
                                    {"expired", &m_uEnvironment.m_uExpired, false},
                                    {"another name", &m_uEnvironment.m_uOtherName, false}};
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        FakeWebServer uServer;
        ASSERT_TRUE(uServer.Start([](const FakeWebServer::Request&) { return FakeWebServer::Page("<__Status__>SUCCEED</__Status__>"); },
                                  row.pLeaf->sCertificateFile, row.pLeaf->sKeyFile));
        // The URL names no port, so the client goes for 443; the map leads that to the server's
        // real port. It is set again for each row because each row starts a new server.
        HostLookup::SetPortMapForTesting(443, uServer.Port());
        HTTPResponse uResponse;
        bool bRefused = false;
        EXPECT_EQ(row.bAnswered, HTTPConnection::SendRequest("https://localhost/as/capi/x?sp=1", "", "", "", nullptr, 0,
                                                             3, false, uResponse, bRefused));
        const auto vRequests = uServer.Requests();
        // For a bad certificate the count must be 0: a false return alone would not show that the
        // request text was held back. The assertion also guards the index below.
        ASSERT_EQ(row.bAnswered ? 1u : 0u, vRequests.size());
        if (row.bAnswered) {
            EXPECT_TRUE(vRequests[0].bTLS);
            // The Host line keeps 443, not the mapped port, so the mapping affects the connection
            // but not the request text.
            EXPECT_NE(std::string::npos, vRequests[0].sHeaders.find("Host: localhost:443"));
            EXPECT_EQ("<__Status__>SUCCEED</__Status__>", uResponse.BodyText());
        }
    }
}
