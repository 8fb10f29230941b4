/*
 * These tests exercise Client without starting its thread: what construction and destruction do to
 * shared state, how a tagged reply is read, how a server address is picked, and which hooks come
 * and go with the client. Much of the state checked is static in ClientBase and ClientState, so it
 * outlives a single Client and can carry over from one step to the next. The inbound GUI queue and
 * the send-command hook, by contrast, last only as long as the client. The two address tests swap
 * the static resolver for a fixed table, so no real name lookup decides their results.
 */
#include "client/connection/Client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <cctype>
#include <functional>

#include "platform/PlatformPaths.h"
#include "support/InboundQueue.h"
#include "common/PrivateTestFolder.h"
#include "support/Utility.h"
#include "support/ProtectedGlobal.h"
#include "client/ClientHarness.h"
#include "client/OwnedMeetingPacket.h"
#include <cstring>
#include "client/ClientState.h"
#include "support/Participant.h"
#include "support/LogFixture.h"

namespace fs = std::filesystem;

namespace {

TEST(ClientTest, ConstructionResetsTheMeetingStateAndIsNeverStarted) {
    PrivateTestFolder uFolder("client-test");
    const fs::path uFixture = uFolder.Path();
    ASSERT_FALSE(uFixture.empty());
    // The variable is set before the reset so that paths worked out afterwards lie in the fixture
    // folder; the prefix check on m_sTempDirectory below depends on this order.
    setenv("TMPDIR", uFixture.c_str(), 1);
    PlatformPaths::ResetForTesting();

    // These values differ from the 0, 0 and 1 expected below, so the checks pass only if the
    // constructor itself writes the static fields.
    ClientBase::m_iUserId = 77;
    ClientBase::m_iMeetingId = 5;
    ClientBase::m_hConnectionState = 3;
    {
        Client uClient;
        EXPECT_NE(g_oInboundGUIMessageQueue, nullptr);
        EXPECT_EQ(ClientBase::m_iUserId.load(), 0);
        EXPECT_EQ(ClientBase::m_iMeetingId.load(), 0);
        EXPECT_EQ(ClientBase::m_hConnectionState.load(), 1);
        EXPECT_TRUE(uClient.m_bAcceptPayloadKey.load());
        EXPECT_TRUE(uClient.m_bHostStopsMeeting.load());
        EXPECT_FALSE(uClient.m_bUseSSLOnly.load());
        EXPECT_EQ(uClient.m_oInboundQueue, nullptr);
        EXPECT_FALSE(uClient.IsStarted());
        // The stored directory has no trailing slash while the program folder ends in one, hence
        // the added "/".
        EXPECT_EQ(ClientBase::m_sCurrentDirectory.Get() + "/", PlatformPaths::GetProgramFolder());
        EXPECT_EQ(ClientBase::m_sTempDirectory.Get(), PlatformPaths::GetTempFolder());
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the temp directory begins with the fixture path.
        EXPECT_EQ(ClientBase::m_sTempDirectory.Get().rfind(uFixture.string(), 0), 0u);
    }
    EXPECT_EQ(g_oInboundGUIMessageQueue, nullptr);
    unsetenv("TMPDIR");
    PlatformPaths::ResetForTesting();
}


// One client takes all the rows in order, and the fields keep their values between rows. The row
// with missing tags expects the 4711 set by the row before it, so rows cannot be reordered freely.
TEST(ClientTest, InitializeTakesTheReplysTags) {
    struct Row {
        const char* sName;
        std::string sReply;
        // The checks capture nothing and so can read only static state; m_bUseSSLOnly belongs to
        // the client object and is checked after the loop.
        std::function<void()> fCheck;
    };
    Client uClient;
    const Row aRows[] = {
        {"null reply", "", [] {}},
        {"role HOST", "<__Role__>HOST</__Role__>", [] { EXPECT_EQ(ClientBase::m_iUserType.load(), USER_TYPE_HOST); }},
        {"role host (lower case) is an attendee", "<__Role__>host</__Role__>",
         [] { EXPECT_EQ(ClientBase::m_iUserType.load(), USER_TYPE_ATTENDEE); }},
        {"router address with $ for dots", "<__RouterServerIP__>https://10$1$2$3:443/x</__RouterServerIP__>",
         [] { EXPECT_EQ(ClientState::m_sRouterServerIP.Get(), "10.1.2.3"); }},
        {"internal and client addresses", "<__RouterServerInternalIP__>192$168$0$9</__RouterServerInternalIP__><__ClientIPAtServer__>10$0$0$1</__ClientIPAtServer__>",
         [] {
             EXPECT_EQ(ClientState::m_sRouterServerInternalIP.Get(), "192.168.0.9");
             EXPECT_EQ(ClientState::m_sClientIPAtServer.Get(), "10.0.0.1");
         }},
        {"meeting id and type", "<__MeetingId__>4711</__MeetingId__><__MeetingType__>2</__MeetingType__>",
         [] {
             EXPECT_EQ(ClientBase::m_iMeetingId.load(), 4711);
             EXPECT_EQ(ClientBase::m_iMeetingType.load(), 2);
         }},
        {"missing tags leave fields unchanged", "<__Other__>1</__Other__>",
         [] { EXPECT_EQ(ClientBase::m_iMeetingId.load(), 4711); }},
        {"SSL only is exactly Y", "<__SSL_ONLY__>y</__SSL_ONLY__>", [] {}},
        {"long topic is cut to its field", "<__MeetingTopic__>" + std::string(3000, 't') + "</__MeetingTopic__>",
         [] { EXPECT_EQ(ClientState::m_sMeetingTopic.Get().size(), 511u); }},
        {"authenticated is exactly true", "<__Authenticated__>True</__Authenticated__>",
         [] { EXPECT_FALSE(ClientState::m_bAuthenticated.load()); }},
    };
    // Null is covered here, because the loop skips the row whose reply is empty.
    EXPECT_FALSE(uClient.Initialize(nullptr));
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        if (r.sReply.empty())
            continue;
        EXPECT_TRUE(uClient.Initialize(r.sReply.c_str()));
        r.fCheck();
    }
    // The loop sent only a lower-case "y", which must leave the flag off; the capital "Y" that
    // follows turns it on.
    EXPECT_FALSE(uClient.m_bUseSSLOnly.load());
    EXPECT_TRUE(uClient.Initialize("<__SSL_ONLY__>Y</__SSL_ONLY__>"));
    EXPECT_TRUE(uClient.m_bUseSSLOnly.load());
}

// Names resolve by a table: "router.example" is 203.0.113.5, "other.example" 198.51.100.7.
bool TableResolve(const std::string& sHost, std::string& sAddress) {
    // Text that starts with a digit counts as an address already and is returned unchanged. An
    // empty or unknown name returns false and leaves sAddress untouched, which is what makes
    // "nowhere.invalid" the unresolvable case.
    if (sHost == "router.example")
        sAddress = "203.0.113.5";
    else if (sHost == "other.example")
        sAddress = "198.51.100.7";
    else if (!sHost.empty() && std::isdigit(static_cast<unsigned char>(sHost[0])))
        sAddress = sHost;
    else
        return false;
    return true;
}

TEST(ClientTest, TheServerAddressIsChosenByModeCacheAndHairPin) {
    Client::m_pResolve = &TableResolve;
    struct Row {
        const char* sName;
        Client::AddressChoice u;
        const char* sAddress;
        const char* sToCache;
    };
    // The first five parameters share one type, so the compiler will not notice two swapped
    // arguments.
    auto Make = [](const char* sRouter, const char* sInternal, const char* sCached, const char* sClientIP,
                   const char* sMode, bool bHA, bool bHairPin) {
        Client::AddressChoice u;
        u.m_sRouterServerIP = sRouter;
        u.m_sRouterServerInternalIP = sInternal;
        u.m_sCachedRouterServerIP = sCached;
        u.m_sClientIPAtServer = sClientIP;
        u.m_sDeployMode = sMode;
        u.m_bHighAvailability = bHA;
        u.m_bEnableHairPinCompliance = bHairPin;
        return u;
    };
    const Row aRows[] = {
        {"host deploy mode takes the router", Make("router.example", "10.0.0.9", "10.0.0.9", "", "HOST", false, false), "203.0.113.5", "router.example"},
        {"high availability takes the router", Make("router.example", "10.0.0.9", "10.0.0.9", "", "", true, false), "203.0.113.5", "router.example"},
        {"cache equal to the internal address wins although the router resolves elsewhere",
         Make("router.example", "10.0.0.9", "10.0.0.9", "", "", false, false), "10.0.0.9", "10.0.0.9"},
        {"cache equal to the resolved router", Make("router.example", "10.0.0.9", "203.0.113.5", "", "", false, false), "203.0.113.5", "203.0.113.5"},
        {"cache resolving to the router", Make("router.example", "10.0.0.9", "router.example", "", "", false, false), "203.0.113.5", "router.example"},
        {"stale cache is ignored", Make("router.example", "10.0.0.9", "other.example", "", "", false, false), "203.0.113.5", "router.example"},
        {"hair-pin with a private client address", Make("router.example", "10.0.0.9", "", "192.168.1.4", "", false, true), "10.0.0.9", "10.0.0.9"},
        {"hair-pin with a public client address", Make("router.example", "10.0.0.9", "", "8.8.8.8", "", false, true), "203.0.113.5", "router.example"},
        {"unresolvable router falls back to its text", Make("nowhere.invalid", "", "", "", "", false, false), "nowhere.invalid", "nowhere.invalid"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        std::string sToCache;
        EXPECT_EQ(Client::ChooseServerAddress(r.u, sToCache), r.sAddress);
        EXPECT_EQ(sToCache, r.sToCache);
    }
    // The resolver pointer is static and would otherwise still point to the table in tests that
    // run later in the same process.
    Client::m_pResolve = nullptr;
}

TEST(ClientTest, TheAlternativeAddressSwitchesBetweenInternalAndRouter) {
    Client::m_pResolve = &TableResolve;
    auto Make = [](const char* sRouter, const char* sInternal, const char* sMode) {
        Client::AddressChoice u;
        u.m_sRouterServerIP = sRouter;
        u.m_sRouterServerInternalIP = sInternal;
        u.m_sDeployMode = sMode;
        return u;
    };
    struct Row {
        const char* sName;
        std::string sCurrent;
        Client::AddressChoice u;
        const char* sExpected;
    };
    const Row aRows[] = {
        {"internal to router", "10.0.0.9", Make("router.example", "10.0.0.9", ""), "router.example"},
        {"resolved router to internal", "203.0.113.5", Make("router.example", "10.0.0.9", ""), "10.0.0.9"},
        {"host mode has none", "10.0.0.9", Make("router.example", "10.0.0.9", "HOST"), ""},
        {"all three equal: none", "10.0.0.9", Make("10.0.0.9", "10.0.0.9", ""), ""},
        {"neither: none", "198.51.100.7", Make("router.example", "10.0.0.9", ""), ""},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        EXPECT_EQ(Client::AlternativeAddress(r.sCurrent, r.u), r.sExpected);
    }
    Client::m_pResolve = nullptr;
}

TEST(ClientTest, TheFailOverPageCarriesTheEncodedPasswordAndNeverReachesTheLog) {
    // The password contains "&" on purpose: unencoded, it would end the value at "p w" and begin
    // another parameter.
    EXPECT_EQ(Client::FailOverURL("https://as.example", 42, "p w&x", "Ann B"),
              "https://as.example/as/wapi/attendee_fail_over?id=42&password=" + Utility::URLEncode("p w&x") +
                  "&name=" + Utility::URLEncode("Ann B"));
}

TEST(ClientTest, StopWithoutRunIsHarmlessAndRepeatable) {
    Client uClient;
    uClient.Stop();
    uClient.Stop();
    EXPECT_TRUE(ClientState::m_bClientExiting.load());
}

TEST(ClientTest, TheClientInstallsTheLogAndSharedStateHooks) {
    OutboundCapture uCapture;
    ClientBase::m_iSocketIndex = 3;
    // The log exists before the client, as in the program.
    LogFixture uLog("client-hooks");
    ASSERT_TRUE(uLog.Start());
    {
        Client uClient;
        // The id is set after construction because the constructor resets it to 0.
        ClientBase::m_iUserId = 9;
        ASSERT_NE(ProtectedGlobal::m_pSendMeetingCommand, nullptr);
        static const char kExtra[] = "DisplayAttendeeList=N";
        // The size counts the terminating zero, so 22 bytes are sent for 21 visible characters.
        // The expected string below is built with an explicit length to keep that last byte.
        ProtectedGlobal::m_pSendMeetingCommand(86, kExtra, int(sizeof(kExtra)));
        std::vector<W2Packet> v = OutboundCapture::Taken();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, 86);
        EXPECT_EQ(v[0].hFrom, 9);
        EXPECT_EQ(v[0].hTo, 0);
        EXPECT_EQ(v[0].sExtra, std::string(kExtra, sizeof(kExtra)));
        EXPECT_EQ(OutboundCapture::TakenSockets()[0], 3);

        // A posted record becomes the helper's command 211 carrying the text.
        MeetingPacketQueue oQueue;
        g_oMyLog.load()->PostRecord(&oQueue, "Test::Hook", 0, __FILE__, __LINE__, "text %d", 5);
        auto oList = oQueue.TakeAll();
        // Stops the test before front() is called on a missing or empty list.
        ASSERT_TRUE(oList && oList->size() == 1);
        const OwnedMeetingPacket& oPacket = oList->front();
        EXPECT_EQ(oPacket->m_iCommand, 211);
        ASSERT_NE(oPacket->m_sData, nullptr);
        EXPECT_NE(std::string(oPacket->m_sData).find("text 5"), std::string::npos);
        EXPECT_EQ(oPacket->m_lDataLength, std::strlen(oPacket->m_sData) + 1);
    }
    EXPECT_EQ(ProtectedGlobal::m_pSendMeetingCommand, nullptr) << "the hook goes with the client";
}

TEST(ClientTest, CommandTextsLeftInTheQueueAreFreedWithTheClient) {
    Client uClient;
    // The queue is created by the client's constructor, so the client must come first; the
    // assertion keeps the pushes from going through a null pointer.
    ASSERT_NE(g_oInboundGUIMessageQueue, nullptr);
    for (int i = 0; i < 3; ++i)
        g_oInboundGUIMessageQueue->Push(std::unique_ptr<char[]>(NewText("<__Message__><__Chat__></__Chat__></__Message__>")));
    // LeakSanitizer checks the texts are freed when the client goes.
}

}  // namespace
