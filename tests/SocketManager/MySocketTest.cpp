#include "SocketManager/MySocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/LogFixture.h"

namespace {

struct FlagCase {
    const char* sWhat;
    MySocket::Flag MySocket::*pFlag;
    uint32_t iBit;
};

const FlagCase kFlags[] = {
    {"closing", &MySocket::m_bIsClosing, MySocket::IS_CLOSING},
    {"closed", &MySocket::m_bIsClosed, MySocket::IS_CLOSED},
    {"connecting", &MySocket::m_bConnecting, MySocket::CONNECTING},
    {"connected", &MySocket::m_bConnected, MySocket::CONNECTED},
    {"reconnected", &MySocket::m_bReconnected, MySocket::RECONNECTED},
    {"had traffic", &MySocket::m_bHadTraffic, MySocket::HAD_TRAFFIC},
    {"TLS", &MySocket::m_bUseSSL, MySocket::USE_SSL},
    {"available", &MySocket::m_bAvailable, MySocket::AVAILABLE},
    {"blocked", &MySocket::m_bBlocked, MySocket::BLOCKED},
};

}  // namespace

// Each named flag is its own bit of the one state word: setting or clearing it changes that
// bit alone, and the snapshot shows it.
TEST(MySocketTest, EachNamedFlagIsOneBitOfTheState) {
    LogFixture uLog("mysocket");
    uLog.Start();
    MySocket uSocket;
    for (const FlagCase& c : kFlags) {
        SCOPED_TRACE(c.sWhat);
        uSocket.Reset();
        const uint32_t iBefore = uSocket.GetState();
        uSocket.*c.pFlag = true;
        EXPECT_TRUE((uSocket.*c.pFlag).load());
        EXPECT_EQ(uSocket.GetState(), iBefore | c.iBit);
        uSocket.*c.pFlag = false;
        EXPECT_FALSE(uSocket.*c.pFlag);
        EXPECT_EQ(uSocket.GetState(), iBefore & ~c.iBit);
    }
}

// A reset leaves the entry free and nothing else, whatever was set before.
TEST(MySocketTest, ResetLeavesOnlyAvailable) {
    LogFixture uLog("mysocket");
    uLog.Start();
    MySocket uSocket;
    for (const FlagCase& c : kFlags)
        uSocket.*c.pFlag = true;
    uSocket.m_bAvailable = false;
    uSocket.Reset();
    EXPECT_EQ(uSocket.GetState(), uint32_t(MySocket::AVAILABLE));
}

// A completed connect is seen whole: a reader never finds the socket neither connecting nor
// connected, nor both, while the change is made again and again on another thread.
TEST(MySocketTest, ConnectCompletionIsSeenWhole) {
    LogFixture uLog("mysocket");
    uLog.Start();
    MySocket uSocket;
    uSocket.ChangeState(MySocket::CONNECTING, 0);
    std::atomic<bool> bStop{false};
    std::thread uWriter([&] {
        while (!bStop) {
            uSocket.ChangeState(MySocket::CONNECTING, MySocket::CONNECTED);
            uSocket.ChangeState(MySocket::CONNECTED, MySocket::CONNECTING);
        }
    });
    int iMixed = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t iState = uSocket.GetState() & (MySocket::CONNECTING | MySocket::CONNECTED);
        if (iState != MySocket::CONNECTING && iState != MySocket::CONNECTED)
            ++iMixed;
    }
    bStop = true;
    uWriter.join();
    EXPECT_EQ(iMixed, 0);
}

// Going away, an entry closes the handle it still holds, and one that never held a handle
// (the conversion's idle socket table at the end of the process) has nothing to close or log.
TEST(MySocketTest, DestructionClosesOnlyAHandleItHolds) {
    LogFixture uLog("mysocket");
    uLog.Start();
    const struct {
        const char* sWhat;
        bool bHoldsHandle;
        const char* sLogged;     // what the destruction logs
        const char* sNotLogged;  // what it must not log
    } rows[] = {
        {"never held a handle", false, "", "m_iSocket is INVALID_SOCKET"},
        {"holds a handle", true, "Closing socket: ", "m_iSocket is INVALID_SOCKET"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sWhat);
        int aPair[2] = {-1, -1};
        const size_t iLogBefore = uLog.LogText().size();
        {
            MySocket uSocket;
            if (r.bHoldsHandle) {
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aPair), 0);
                uSocket.m_iSocket = aPair[0];
            }
        }
        const std::string sLogged = uLog.LogText().substr(iLogBefore);
        EXPECT_NE(sLogged.find(r.sLogged), std::string::npos) << sLogged;
        EXPECT_EQ(sLogged.find(r.sNotLogged), std::string::npos) << sLogged;
        if (r.bHoldsHandle) {
            // The peer sees the end of the stream: the handle was really closed.
            char c;
            EXPECT_EQ(::read(aPair[1], &c, 1), 0);
            ::close(aPair[1]);
        }
    }
}
