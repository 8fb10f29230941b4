#include "support/ErrorHandler.h"

#include <gtest/gtest.h>

#include <thread>

#include <string>
#include <vector>

#include "support/LoopbackListener.h"

namespace {

TEST(ErrorHandlerTest, ReportLayout) {
    ErrorHandler u;
    u.m_sClientVersion = "7.1\n";
    u.m_sComputerName = "pc";
    u.m_sComputerIP = "10.0.0.2";
    u.m_sWindowsVersion = "Debian";
    const std::string s = u.BuildReport("the log", 2, "No such file or directory");
    EXPECT_EQ(s,
              "Glimmerdock<___LOGFILE___>\n\nLOG: \nthe log\n\nVersion: 7.1\n\nComputer Name: pc"
              "\nComputer IP: 10.0.0.2\nOS: Debian\nIE: \nIE Minor: \nIE Build: "
              "\nGetLastError() returns: 2\nGlobal message: \nError: No such file or directory"
              "\n</___LOGFILE___>\n");
}

TEST(ErrorHandlerTest, EnvironmentTexts) {
    ErrorHandler u;
    EXPECT_TRUE(u.GetIEVersion());
    EXPECT_TRUE(u.m_sIEVersion.empty());
    EXPECT_TRUE(u.GetWindowsVersion());
    EXPECT_NE(u.m_sWindowsVersion.find("Linux"), std::string::npos);
    EXPECT_FALSE(u.m_sWindowsShortName.empty());
    EXPECT_FALSE(u.m_sProgramFolder.empty());
}

TEST(ErrorHandlerTest, PostsOnlyToAConfiguredServer) {
    ErrorHandler::SetReportServer("", "");
    EXPECT_FALSE(ErrorHandler::IsReportServerConfigured());
    EXPECT_FALSE(ErrorHandler::PostReport("text"));

    LoopbackListener uSink;
    // An unresolvable host name falls back to the address.
    ErrorHandler::SetReportServer("no-such-report-host.invalid", "127.0.0.1", uSink.m_iPort);
    std::string sReceived;
    std::thread t([&] { sReceived = uSink.ReceiveAll(); });
    EXPECT_TRUE(ErrorHandler::PostReport("a b&c"));
    t.join();
    ErrorHandler::SetReportServer("", "");
    EXPECT_EQ(sReceived.rfind("POST /aspx/web_conference/common/QXErrorServer.aspx HTTP/1.0\r\n", 0), 0u)
        << sReceived;
    EXPECT_NE(sReceived.find("Content-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_EQ(sReceived.substr(sReceived.size() - 17), "\r\n\r\nerror=a+b%26c");
}

// Switched off by the user, nothing is posted, whichever server is named; switched on again,
// the named server is used.
TEST(ErrorHandlerTest, NothingIsPostedWhileReportsAreSwitchedOff) {
    LoopbackListener uSink;
    ErrorHandler::SetReportsAllowed(false);
    ErrorHandler::SetReportServer("", "127.0.0.1", uSink.m_iPort);
    EXPECT_FALSE(ErrorHandler::IsReportServerConfigured());
    EXPECT_FALSE(ErrorHandler::PostReport("kept on this machine"));
    // A join naming its account server afterwards does not switch them on.
    ErrorHandler::SetReportServer("127.0.0.1", "127.0.0.1", uSink.m_iPort);
    EXPECT_FALSE(ErrorHandler::IsReportServerConfigured());
    EXPECT_FALSE(ErrorHandler::PostReport("kept on this machine"));

    ErrorHandler::SetReportsAllowed(true);
    EXPECT_TRUE(ErrorHandler::IsReportServerConfigured());
    std::string sReceived;
    std::thread t([&] { sReceived = uSink.ReceiveAll(); });
    EXPECT_TRUE(ErrorHandler::PostReport("sent"));
    t.join();
    ErrorHandler::SetReportServer("", "");
    // The one connection the sink took is the one made after the switch went on.
    EXPECT_EQ(sReceived.substr(sReceived.size() - 10), "error=sent") << sReceived;
}

// The report server's answer is never read: a server that answers at once, announces far more
// than it sends and keeps its end open until the client closes neither holds the report back
// nor gets it lost.
TEST(ErrorHandlerTest, TheReportServersAnswerIsNotRead) {
    LoopbackListener uSink;
    ErrorHandler::SetReportServer("", "127.0.0.1", uSink.m_iPort);
    std::string sReceived;
    std::thread t([&] {
        const int c = uSink.Accept();
        const std::string sAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(16384, 'x');
        send(c, sAnswer.data(), sAnswer.size(), MSG_NOSIGNAL);
        char a[4096];
        ssize_t r;
        while ((r = recv(c, a, sizeof(a), 0)) > 0)
            sReceived.append(a, static_cast<size_t>(r));
        close(c);
    });
    EXPECT_TRUE(ErrorHandler::PostReport("answered"));
    t.join();
    ErrorHandler::SetReportServer("", "");
    EXPECT_EQ(sReceived.rfind("POST /aspx/web_conference/common/QXErrorServer.aspx HTTP/1.0\r\n", 0), 0u) << sReceived;
    ASSERT_GE(sReceived.size(), 14u);
    EXPECT_EQ(sReceived.substr(sReceived.size() - 14), "error=answered");
}

// A host name resolving to a loopback address (as /etc/hosts often has it) says nothing of
// the machine: the report names one of the machine's own addresses when it has one.
TEST(ErrorHandlerTest, ComputerIPIsNotALoopbackAddressWhenTheMachineHasAnother) {
    struct Row {
        const char* sWhat;
        std::string sResolved;
        std::vector<std::string> vOwn;
        std::string sExpected;
    };
    const Row aRows[] = {
        {"resolved to 127.0.0.1, one own address", "127.0.0.1", {"192.168.5.7"}, "192.168.5.7"},
        {"resolved to 127.0.1.1, two own addresses", "127.0.1.1", {"10.1.2.3", "172.16.0.9"}, "10.1.2.3"},
        {"resolved to a loopback address, no own address", "127.0.0.1", {}, "127.0.0.1"},
        {"own list holding a loopback address first", "127.0.0.1", {"127.0.0.2", "10.0.0.4"}, "10.0.0.4"},
        {"resolved to the machine's address", "10.9.8.7", {"192.168.1.2"}, "10.9.8.7"},
        {"nothing resolved", "", {"192.168.1.2"}, ""},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(ErrorHandler::PickComputerIP(r.sResolved, r.vOwn), r.sExpected) << r.sWhat;

    for (const std::string& s : ErrorHandler::OwnIPv4Addresses())
        EXPECT_NE(s.rfind("127.", 0), 0u) << s;
    ErrorHandler u;
    if (!u.GetHostNameAndIP()) {
        GTEST_SKIP() << "the host name does not resolve here";
    }
    if (!ErrorHandler::OwnIPv4Addresses().empty()) {
        EXPECT_NE(u.m_sComputerIP.rfind("127.", 0), 0u) << u.m_sComputerIP;
    }
}

}  // namespace
