// A meeting with one client on the HTTP tunnel only ("<__USE_SSL_ONLY__>" Y): the host
// connects directly, the attendee through the tunnel peer in front of the same fake router's
// meeting room. Each client runs in its own process under the meeting driver. Last, the three
// roads of the meeting connection (direct, TLS, the tunnel) side by side: what each carries
// meets the same door.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeTunnelServer.h"
#include "common/TestCertificateAuthority.h"
#include "platform/PlatformPaths.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-Tunnel-7";

class TunnelMeetingTest : public ::testing::Test {
protected:
    TunnelMeetingTest() {
        m_sFolder = PlatformPaths::GetTempFolder() + "tunnelmeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~TunnelMeetingTest() override {
        m_oAttendee.reset();
        m_oHost.reset();
        m_uTunnel.Stop();
        m_uRouter.Stop();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }
    std::unique_ptr<DriverProcess> StartDriver(const char* sRole, const char* sName, std::vector<std::string> vExtra = {},
                                               int iRouterPort = 0) {
        auto o = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, iRouterPort ? iRouterPort : m_uRouter.Port(),
                                                 kMeetingId, kPassword,
                                                 false, m_sFolder + "/" + sName, "", vExtra);
        EXPECT_TRUE(o->WaitForPrefix("READY")) << sName;
        return o;
    }
    // The meeting's router and, in front of it, the tunnel with a certificate uCA issues.
    void StartRouterAndTunnel(TestCertificateAuthority& uCA) {
        TestCertificateAuthority::Leaf uLeaf;
        ASSERT_TRUE(uCA.Create() && uCA.IssueLeaf("server", {"localhost"}, {}, -1, 30, uLeaf));
        FakeMeetingRoom::Settings uSettings;
        uSettings.iMeetingId = kMeetingId;
        uSettings.sPassword = kPassword;
        m_oRoom = std::make_unique<FakeMeetingRoom>(uSettings);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
        FakeTunnelServer::Options uTunnel;
        uTunnel.sCertificateFile = uLeaf.sCertificateFile;
        uTunnel.sKeyFile = uLeaf.sKeyFile;
        uTunnel.iRouterPort = m_uRouter.Port();
        uTunnel.iUserId = 2;
        ASSERT_TRUE(m_uTunnel.Start(uTunnel));
    }
    std::string Dumps() { return (m_oHost ? m_oHost->Dump() : "") + (m_oAttendee ? m_oAttendee->Dump() : ""); }

    std::string m_sFolder;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    FakeTunnelServer m_uTunnel;
    std::unique_ptr<DriverProcess> m_oHost;
    std::unique_ptr<DriverProcess> m_oAttendee;
};

}  // namespace

TEST_F(TunnelMeetingTest, AttendeeOnTheTunnelJoinsChatsSurvivesACutAndLeaves) {
    TestCertificateAuthority uCA(m_sFolder, "tunnel");
    ASSERT_NO_FATAL_FAILURE(StartRouterAndTunnel(uCA));

    m_oHost = StartDriver("HOST", "Hanna");
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 1 1:5:Hanna")) << Dumps();

    // On an SSL-only connection the front end sends no join: the tunnel's first start does.
    m_oAttendee = StartDriver("ATTENDEE", "Ada", {"--tunnel-port", std::to_string(m_uTunnel.Port()), "--ca", uCA.RootFile()});
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 0")) << Dumps();
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    EXPECT_EQ(1, m_uTunnel.ReceiveChannelsOpened()) << "the attendee came in through the tunnel";
    EXPECT_EQ(2u, m_oRoom->Members().size()) << "one join only";

    m_oHost->Send("CHAT 0 hello tunnel");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|hello tunnel")) << Dumps();
    m_oAttendee->Send("CHAT 1 hi from the tunnel");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 1 Ada to Hanna|hi from the tunnel")) << Dumps();

    // The receive channel is cut: the attendee reconnects through the tunnel and comes back.
    m_uTunnel.CutStream();
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 1", 20000)) << Dumps();
    EXPECT_EQ(2, m_uTunnel.ReceiveChannelsOpened());
    const int iNewId = m_oRoom->UserIdOf("Ada");
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna " + std::to_string(iNewId) + ":10:Ada")) << Dumps();
    m_oHost->Send("CHAT 0 after the cut");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|after the cut")) << Dumps();

    // The attendee leaves: its process ends cleanly, the tunnel's threads with it.
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

// The direct connection carries the extra texts in clear, the meeting password among them;
// "<__USE_SSL_ONLY__>" Y keeps every byte of it inside TLS. The attendee is given a router port
// of its own that nothing should ever reach, and its join travels the tunnel.
TEST_F(TunnelMeetingTest, WithSSLOnlyThePasswordLeavesOnlyInsideTLS) {
    TestCertificateAuthority uCA(m_sFolder, "tunnel");
    ASSERT_NO_FATAL_FAILURE(StartRouterAndTunnel(uCA));
    FakeMeetingRouter uDirectTrap;
    ASSERT_TRUE(uDirectTrap.Start());

    // The host is on the direct connection: its start request shows the password in clear
    // (the payload cipher would not change that: it covers data, not the extra texts).
    m_oHost = StartDriver("HOST", "Hanna");
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 1 1:5:Hanna")) << Dumps();
    bool bClearOnDirect = false;
    for (const W2Packet& u : m_uRouter.Packets())
        if (u.hCommand == 8 && u.sExtra.find(kPassword) != std::string::npos)
            bClearOnDirect = true;
    EXPECT_TRUE(bClearOnDirect) << "the direct connection's extra texts are not enciphered";

    m_oAttendee = StartDriver("ATTENDEE", "Ada", {"--tunnel-port", std::to_string(m_uTunnel.Port()), "--ca", uCA.RootFile()},
                              uDirectTrap.Port());
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 0")) << Dumps();
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    m_oHost->Send("CHAT 0 inside the tunnel");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|inside the tunnel")) << Dumps();

    // The join with its password went through the tunnel's TLS, and nothing went anywhere else.
    bool bInTunnel = false;
    for (const std::string& sBody : m_uTunnel.SendBodies())
        if (sBody.find(kPassword) != std::string::npos)
            bInTunnel = true;
    EXPECT_TRUE(bInTunnel) << "the join request travelled the tunnel";
    EXPECT_EQ(uDirectTrap.AcceptedConnections(), 0) << "no direct connection was opened";
    EXPECT_EQ(uDirectTrap.BytesReceived(), 0);
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_EQ(uDirectTrap.AcceptedConnections(), 0) << "not even on the way out";
    uDirectTrap.Stop();
}

namespace {

// The road the attendee's meeting connection takes.
enum class Road { DIRECT, TLS, TUNNEL };

class MeetingRoadTest : public TunnelMeetingTest, public ::testing::WithParamInterface<Road> {
protected:
    // The client's own log records, as its driver wrote them.
    std::string AttendeeLog() {
        std::string sLog;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_sFolder + "/Ada"))
            if (e.is_regular_file() && e.path().filename().string().rfind("Ada", 0) == 0) {
                std::ifstream in(e.path(), std::ios::binary);
                sLog.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return sLog;
    }
};

}  // namespace

// Whichever road carries the attendee's meeting connection (direct, TLS straight to the
// router, the HTTP tunnel), what it reads meets the same door: the host's end of the meeting
// under an id nobody lists and the router's list (with a forged session key and a phantom)
// under the host's id are refused with their log lines, the attendee stays and its list and
// key stay as they were (the chat after them reads, enciphered), and the host's own word
// still ends the meeting.
TEST_P(MeetingRoadTest, WhatEachRoadCarriesMeetsTheDoor) {
    TestCertificateAuthority uCA(m_sFolder, "roads");
    TestCertificateAuthority::Leaf uLeaf;
    ASSERT_TRUE(uCA.Create() && uCA.IssueLeaf("server", {"localhost"}, {"127.0.0.1"}, -1, 30, uLeaf));
    FakeMeetingRoom::Settings uSettings;
    uSettings.iMeetingId = kMeetingId;
    uSettings.sPassword = kPassword;
    uSettings.bCipher = true;
    m_oRoom = std::make_unique<FakeMeetingRoom>(uSettings);
    FakeMeetingRouter::Options uOptions;
    if (GetParam() == Road::TLS) {
        uOptions.sCertificateFile = uLeaf.sCertificateFile;
        uOptions.sKeyFile = uLeaf.sKeyFile;
    }
    m_oRoom->Install(uOptions);
    ASSERT_TRUE(m_uRouter.Start(uOptions));
    std::vector<std::string> vRoad;
    if (GetParam() == Road::TLS) {
        vRoad = {"--tls-ca", uCA.RootFile()};
    } else if (GetParam() == Road::TUNNEL) {
        FakeTunnelServer::Options uTunnel;
        uTunnel.sCertificateFile = uLeaf.sCertificateFile;
        uTunnel.sKeyFile = uLeaf.sKeyFile;
        uTunnel.iRouterPort = m_uRouter.Port();
        uTunnel.iUserId = 2;
        ASSERT_TRUE(m_uTunnel.Start(uTunnel));
        vRoad = {"--tunnel-port", std::to_string(m_uTunnel.Port()), "--ca", uCA.RootFile()};
    }
    auto Start = [&](const char* sRole, const char* sName, const std::vector<std::string>& vExtra) {
        auto o = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, m_uRouter.Port(), kMeetingId, kPassword,
                                                 true, m_sFolder + "/" + sName, "", vExtra);
        EXPECT_TRUE(o->WaitForPrefix("READY")) << sName;
        return o;
    };
    // The host on the same road as the attendee, except for the tunnel, which carries one
    // client here.
    m_oHost = Start("HOST", "Hanna", GetParam() == Road::TLS ? vRoad : std::vector<std::string>{});
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 1 1:5:Hanna")) << Dumps();
    m_oAttendee = Start("ATTENDEE", "Ada", vRoad);
    if (GetParam() != Road::TUNNEL)
        m_oAttendee->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                          std::string(kPassword) + "</__Password__><__Name__>Ada</__Name__></__JoinMeeting__></__Message__>");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    if (GetParam() == Road::TUNNEL) {
        EXPECT_EQ(1, m_uTunnel.ReceiveChannelsOpened()) << "the attendee came in through the tunnel";
    }

    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    const std::string sEve = std::string("Eve\rx\rY\r9\r5\ruid-eve\r0\r0\rN\r3\rN\rY\r100\r0\r1") + '\0';
    m_oRoom->Cue(m_uRouter, 3, "", 77, "", kAttendee);
    m_oRoom->Cue(m_uRouter, 17, "psd=Forged-Key-0xBAD", kHost, sEve, kAttendee);
    m_oHost->Send("CHAT 0 after the forgeries");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|after the forgeries")) << Dumps();
    const std::string sLog = AttendeeLog();
    EXPECT_NE(sLog.find("command 3 (HOST_CLOSE_MEETING_ALL) from m_hFromUserId = 77, but only the host sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 17 (PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT) from m_hFromUserId = 1, but only "
                        "the router sends it: dropped"),
              std::string::npos);
    EXPECT_EQ(m_oAttendee->CountPrefix("EXIT "), 0) << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("LIST 3"), 0) << "no phantom joined the list";

    // The host's end of the meeting, under the host's id, still ends it on this road.
    m_oRoom->Cue(m_uRouter, 3, "", kHost, "", kAttendee);
    EXPECT_TRUE(m_oAttendee->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd>"))
        << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(Roads, MeetingRoadTest, ::testing::Values(Road::DIRECT, Road::TLS, Road::TUNNEL),
                         [](const ::testing::TestParamInfo<Road>& u) {
                             return u.param == Road::DIRECT ? std::string("Direct")
                                    : u.param == Road::TLS  ? std::string("TLS")
                                                            : std::string("Tunnel");
                         });
