#include "support/HostLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/LoopbackListener.h"

namespace {

TEST(HostLookupTest, ParseURLTable) {
    struct Row {
        const char* sURL;
        bool bOk;
        const char* sHost;
        int iPort;
        const char* sPath;
    } aRows[] = {
        {"https://host/x", true, "host", 443, "/x"},
        {"HTTPS://host/x", true, "host", 443, "/x"},
        {"http://host:8889/a/b?c=d", true, "host", 8889, "/a/b?c=d"},
        {"host:8080", true, "host", 8080, ""},
        {"host:abc", false, "host", 80, ""},
        {"host:0", false, "host", 80, ""},
        {"plainhost", true, "plainhost", 80, ""},
        {"http://host/with space", true, "host", 80, "/with"},
    };
    for (const Row& r : aRows) {
        std::string sHost, sPath;
        int iPort = -1;
        EXPECT_EQ(HostLookup::ParseURL(r.sURL, sHost, iPort, sPath), r.bOk) << r.sURL;
        EXPECT_EQ(sHost, r.sHost) << r.sURL;
        EXPECT_EQ(iPort, r.iPort) << r.sURL;
        if (r.bOk) {
            EXPECT_EQ(sPath, r.sPath) << r.sURL;
        }
    }
}

TEST(HostLookupTest, PrivateAddressTable) {
    struct Row {
        const char* sAddress;
        bool bPrivate;
    } aRows[] = {
        {"10.0.0.1", true},     {"172.16.0.1", true},  {"172.31.0.1", true},
        {"172.32.0.1", false},  {"172.15.9.9", false}, {"192.168.1.1", true},
        {"192.169.1.1", false}, {"11.0.0.1", false},   {"127.0.0.1", true},
        {"127.0.0.2", false},   {"010.0.0.1", false},  {"10.0.0", false},
        {"", false},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(HostLookup::IsPrivateIPAddress(r.sAddress), r.bPrivate) << r.sAddress;
}

TEST(HostLookupTest, TrimURLQueryCutsAtTheFirstQuestionMark) {
    EXPECT_EQ(HostLookup::TrimURLQuery("http://h/p%3Fa?b"), "http://h/p%3Fa");
    EXPECT_EQ(HostLookup::TrimURLQuery("http://h/p%3Fa"), "http://h/p");
    EXPECT_EQ(HostLookup::TrimURLQuery("http://h/p"), "http://h/p");
}

TEST(HostLookupTest, DottedShortcutAndLocalNames) {
    std::string s;
    ASSERT_TRUE(HostLookup::GetIPAddressByName("10.1.2.3", s));
    EXPECT_EQ(s, "10.1.2.3");
    // "0.1.2.3" and "1.2.3" are not taken as addresses: they go to the resolver.
    EXPECT_TRUE(HostLookup::GetIPAddressOfHost("localhost", s));
    EXPECT_EQ(s.rfind("127.", 0), 0u) << s;
    EXPECT_FALSE(HostLookup::GetIPAddressOfHost("no-such-host.invalid", s));
    EXPECT_TRUE(s.empty());
}

// A one-shot HTTP server on 127.0.0.1 that answers with a fixed text in given pieces, then ends
// the connection in order, resets it, or holds it until the client closes.
class OneShotServer {
public:
    enum class End { CLOSE, RESET, HOLD };

    explicit OneShotServer(std::vector<std::string> vPieces, End eEnd = End::CLOSE) : m_vPieces(std::move(vPieces)) {
        m_iPort = m_uListener.m_iPort;
        m_uThread = std::thread([this, eEnd] {
            int c = m_uListener.Accept();
            char aBuffer[4096];
            ssize_t r = recv(c, aBuffer, sizeof(aBuffer), 0);
            if (r > 0)
                m_sRequest.assign(aBuffer, static_cast<size_t>(r));
            for (const std::string& s : m_vPieces) {
                send(c, s.data(), s.size(), MSG_NOSIGNAL);
                usleep(100000);  // separate receives on the client's side
            }
            if (eEnd == End::RESET) {
                linger uAbort {1, 0};  // closing with a zero linger sends a reset
                setsockopt(c, SOL_SOCKET, SO_LINGER, &uAbort, sizeof(uAbort));
            } else if (eEnd == End::HOLD) {
                while (recv(c, aBuffer, sizeof(aBuffer), 0) > 0) {
                }
            }
            close(c);
        });
    }
    ~OneShotServer() { m_uThread.join(); }
    int m_iPort = 0;
    std::string m_sRequest;

private:
    std::vector<std::string> m_vPieces;
    LoopbackListener m_uListener;
    std::thread m_uThread;
};

TEST(HostLookupTest, DownloadTable) {
    struct Row {
        const char* sName;
        std::vector<std::string> vPieces;
        bool bOk;
        const char* sBody;  // nullptr: no data
        int iContentLength;
    } aRows[] = {
        {"whole body in the first receive", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         true, "hello", 5},
        {"body in two receives", {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", "world"},
         true, "helloworld", 10},
        {"zero length", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, nullptr, 0},
        {"header split across receives", {"HTTP/1.0 200 OK\r\nContent-Len", "gth: 5\r\n\r", "\nhello"}, true,
         "hello", 5},
        {"no Content-Length: read to the connection's end",
         {"HTTP/1.0 200 OK\r\n\r\nfirst", "second"}, true, "firstsecond", 11},
        {"connection closed early", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"},
         false, "short", 100},
        {"hostile length", {"HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\nx"}, false,
         nullptr, 0},
        // A length that is not all digits measures nothing: never a whole empty page.
        {"a length that is a word", {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nhello"}, false, nullptr, 0},
        {"a negative length", {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nhello"}, false, nullptr, 0},
        {"a length with a tail", {"HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nhello"}, false, nullptr, 0},
        {"an empty length", {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nhello"}, false, nullptr, 0},
        {"a signed length", {"HTTP/1.0 200 OK\r\nContent-Length: +5\r\n\r\nhello"}, false, nullptr, 0},
    };
    for (const Row& r : aRows) {
        OneShotServer uServer(r.vPieces);
        char* pData = nullptr;
        int iContent = -1, iReceived = -1;
        const std::string sURL = "http://127.0.0.1:" + std::to_string(uServer.m_iPort) + "/p";
        EXPECT_EQ(HostLookup::URLDownload(sURL, 0, true, pData, iContent, iReceived), r.bOk)
            << r.sName;
        if (r.sBody) {
            ASSERT_NE(pData, nullptr) << r.sName;
            EXPECT_EQ(std::string(pData, static_cast<size_t>(iReceived)), r.sBody) << r.sName;
        } else {
            EXPECT_EQ(pData, nullptr) << r.sName;
        }
        EXPECT_EQ(iContent, r.iContentLength) << r.sName;
        delete[] pData;
        EXPECT_EQ(uServer.m_sRequest.rfind("GET /p HTTP/1.0\r\n", 0), 0u) << r.sName;
        EXPECT_NE(uServer.m_sRequest.find("Host: 127.0.0.1:" + std::to_string(uServer.m_iPort) +
                                          "\r\n"),
                  std::string::npos);
    }
}

// The caller's limit ends the reading: what lies past it is never waited for, and the page is
// handed over cut there, as the ordinary request cuts it. The server holds its connection open, so
// a download that read on would wait for bytes that never come and be refused at its deadline.
TEST(HostLookupTest, ACallersLimitEndsTheReadingAndCutsThePage) {
    using End = OneShotServer::End;
    struct Row {
        const char* sName;
        std::vector<std::string> vPieces;
        End eEnd;
        int64_t iLimit;
        const char* sBody;
    } aRows[] = {
        {"a stated length past the limit, the rest never sent",
         {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nhello", "world"}, End::HOLD, 8, "hellowor"},
        {"no length, the body past the limit in the first receive",
         {"HTTP/1.0 200 OK\r\n\r\nhelloworld"}, End::HOLD, 5, "hello"},
        {"no length, the limit reached in a later receive",
         {"HTTP/1.0 200 OK\r\n\r\nhel", "lowo", "rld"}, End::HOLD, 6, "hellow"},
        {"a stated length within the limit: whole", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         End::CLOSE, 5, "hello"},
        {"no length within the limit: whole, to the connection's end", {"HTTP/1.0 200 OK\r\n\r\nhel", "lo"},
         End::CLOSE, 64, "hello"},
    };
    HostLookup::SetDownloadDeadlineForTesting(5000);
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        char* pData = nullptr;
        int iContent = -1, iReceived = -1;
        {
            OneShotServer uServer(r.vPieces, r.eEnd);
            const std::string sURL = "http://127.0.0.1:" + std::to_string(uServer.m_iPort) + "/p";
            EXPECT_TRUE(HostLookup::URLDownload(sURL, 0, true, pData, iContent, iReceived, nullptr, r.iLimit));
        }
        ASSERT_NE(pData, nullptr);
        EXPECT_EQ(std::string(pData, static_cast<size_t>(iReceived)), r.sBody);
        EXPECT_EQ(iContent, iReceived);
        delete[] pData;
    }
    HostLookup::SetDownloadDeadlineForTesting(HostLookup::DOWNLOAD_DEADLINE_MS);
}

// The download hands the answer's status over without judging it: judging is its caller's.
TEST(HostLookupTest, DownloadReportsTheStatusItDoesNotJudge) {
    struct Row {
        const char* sName;
        std::string sAnswer;
        bool bOk;
        int iStatus;
    } aRows[] = {
        {"a page", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200},
        {"an error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", true, 404},
        {"no status line", "hello\r\nContent-Length: 2\r\n\r\nok", true, 0},
        {"a status cut short, no header end: no answer", "HTTP/1.0 2", false, 0},
    };
    for (const Row& r : aRows) {
        OneShotServer uServer({r.sAnswer});
        char* pData = nullptr;
        int iContent = -1, iReceived = -1, iStatus = -1;
        const std::string sURL = "http://127.0.0.1:" + std::to_string(uServer.m_iPort) + "/p";
        EXPECT_EQ(HostLookup::URLDownload(sURL, 0, true, pData, iContent, iReceived, &iStatus), r.bOk) << r.sName;
        EXPECT_EQ(iStatus, r.iStatus) << r.sName;
        delete[] pData;
    }
}

// Without a Content-Length the body ends where the connection ends in order: an answer is taken
// whole however many writes and pauses it comes in, and refused when it is cut off before that
// end (a reset, a receive waiting past its time-out, the download's deadline) or comes in a
// transfer coding the download does not decode. A part is never handed over as the page.
TEST(HostLookupTest, AnAnswerWithoutItsLengthIsTakenOnlyToItsConnectionsEnd) {
    using End = OneShotServer::End;
    const std::vector<std::string> vTrickle = {"HTTP/1.0 200 OK\r\n\r\n", "x", "x", "x", "x", "x",
                                               "x", "x", "x", "x", "x"};
    struct Row {
        const char* sName;
        std::vector<std::string> vPieces;
        End eEnd;
        int iReceiveTimeoutMs;
        int iDeadlineMs;
        bool bOk;
        const char* sBody;  // what is handed over when taken
    } aRows[] = {
        {"in several writes with pauses, then closed",
         {"HTTP/1.0 200 OK\r\nServer: t\r\n", "\r\n<page>", "half", "</page>"}, End::CLOSE, 30000,
         HostLookup::DOWNLOAD_DEADLINE_MS, true, "<page>half</page>"},
        {"a trickle within the deadline", vTrickle, End::CLOSE, 30000, HostLookup::DOWNLOAD_DEADLINE_MS, true,
         "xxxxxxxxxx"},
        {"an empty body, then closed", {"HTTP/1.0 200 OK\r\n\r\n"}, End::CLOSE, 30000,
         HostLookup::DOWNLOAD_DEADLINE_MS, true, ""},
        {"a length named in the body is no header", {"HTTP/1.0 200 OK\r\n\r\nContent-Length: 2\r\n\r\nabc"},
         End::CLOSE, 30000, HostLookup::DOWNLOAD_DEADLINE_MS, true, "Content-Length: 2\r\n\r\nabc"},
        {"a length in lower case ends the body without waiting for the end",
         {"HTTP/1.0 200 OK\r\ncontent-length:  5 \r\n\r\nhello"}, End::HOLD, 5000,
         HostLookup::DOWNLOAD_DEADLINE_MS, true, "hello"},
        {"reset after a part", {"HTTP/1.0 200 OK\r\n\r\n<page>", "half"}, End::RESET, 30000,
         HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
        {"reset right after the header", {"HTTP/1.0 200 OK\r\n\r\n"}, End::RESET, 30000,
         HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
        {"a part, then a receive waits past its time-out", {"HTTP/1.0 200 OK\r\n\r\n<page>half"}, End::HOLD, 300,
         HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
        {"a trickle past the deadline", vTrickle, End::HOLD, 30000, 250, false, nullptr},
        {"a chunked body", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
         End::CLOSE, 30000, HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
        {"a chunked body with a length as well",
         {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
         End::CLOSE, 30000, HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
        {"a header block without its end", {"HTTP/1.0 200 OK\r\nServer: t\r\n"}, End::CLOSE, 30000,
         HostLookup::DOWNLOAD_DEADLINE_MS, false, nullptr},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        HostLookup::SetReceiveTimeoutForTesting(r.iReceiveTimeoutMs);
        HostLookup::SetDownloadDeadlineForTesting(r.iDeadlineMs);
        char* pData = nullptr;
        int iContent = -1, iReceived = -1;
        {
            OneShotServer uServer(r.vPieces, r.eEnd);
            const std::string sURL = "http://127.0.0.1:" + std::to_string(uServer.m_iPort) + "/p";
            EXPECT_EQ(HostLookup::URLDownload(sURL, 0, true, pData, iContent, iReceived), r.bOk);
        }
        if (r.bOk) {
            ASSERT_NE(pData, nullptr);
            EXPECT_EQ(std::string(pData, static_cast<size_t>(iReceived)), r.sBody);
            EXPECT_EQ(iContent, iReceived);
        } else {
            EXPECT_EQ(pData, nullptr);
            EXPECT_EQ(iReceived, 0);
        }
        delete[] pData;
    }
    HostLookup::SetReceiveTimeoutForTesting(30000);
    HostLookup::SetDownloadDeadlineForTesting(HostLookup::DOWNLOAD_DEADLINE_MS);
}

// A server that sends a byte now and then keeps every receive inside its time-out; only the
// bound on the whole download ends it. The trickle takes at least a second; a deadline of a
// fraction of it ends it, the usual one lets it finish.
TEST(HostLookupTest, ATricklingServerIsGivenUpAtTheDownloadsDeadline) {
    struct Row {
        const char* sName;
        int iDeadlineMs;
        bool bOk;
    } aRows[] = {
        {"deadline shorter than the trickle", 250, false},
        {"the usual deadline", HostLookup::DOWNLOAD_DEADLINE_MS, true},
    };
    for (const Row& r : aRows) {
        std::vector<std::string> vPieces = {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"};
        for (int i = 0; i < 10; ++i)
            vPieces.push_back("x");
        HostLookup::SetDownloadDeadlineForTesting(r.iDeadlineMs);
        char* pData = nullptr;
        int iContent = -1, iReceived = -1;
        {
            OneShotServer uServer(vPieces);
            const std::string sURL = "http://127.0.0.1:" + std::to_string(uServer.m_iPort) + "/p";
            EXPECT_EQ(HostLookup::URLDownload(sURL, 0, true, pData, iContent, iReceived), r.bOk) << r.sName;
        }
        if (r.bOk) {
            EXPECT_EQ(std::string(pData, static_cast<size_t>(iReceived)), "xxxxxxxxxx") << r.sName;
        } else {
            EXPECT_LT(iReceived, 10) << r.sName;
        }
        delete[] pData;
    }
    HostLookup::SetDownloadDeadlineForTesting(HostLookup::DOWNLOAD_DEADLINE_MS);
}

}  // namespace
