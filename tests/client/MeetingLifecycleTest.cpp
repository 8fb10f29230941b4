// Two real clients meet through the fake router: each runs in its own process (the client's
// state is process-wide) under the meeting driver, whose front end reports every GUI call on
// its stdout. The host creates the meeting, the attendee joins and is admitted, both see the
// list, chat, receive the host's options, survive a lost connection and leave; with the
// payload cipher on and off.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "platform/PlatformPaths.h"
#include "support/Scrambler.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-Secret-42";
const char* const kSessionKey = "SessionKey-0xC0FFEE";
const char* const kAccessCode = "8812734";

std::string ReadFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Scrambled(const std::string& sText, const char* sSelector) {
    std::vector<char> v(4 * ((sText.size() + 2) / 3) + 1, '\0');
    std::memcpy(v.data(), sText.data(), sText.size());
    Scrambler::EncryptString(v.data(), sSelector, true);
    return v.data();
}

class MeetingLifecycleTest : public ::testing::TestWithParam<bool> {
protected:
    MeetingLifecycleTest() {
        m_sFolder = PlatformPaths::GetTempFolder() + "meeting-" + std::to_string(::getpid()) + (GetParam() ? "-c" : "-p");
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~MeetingLifecycleTest() override {
        m_oAttendee.reset();
        m_oHost.reset();
        m_uRouter.Stop();
        // A failed run keeps both logs for reading.
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }
    void StartRouter() {
        FakeMeetingRoom::Settings u;
        u.iMeetingId = kMeetingId;
        u.sPassword = kPassword;
        u.bCipher = GetParam();
        u.sSessionKey = kSessionKey;
        m_oRoom = std::make_unique<FakeMeetingRoom>(u);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
    }
    std::unique_ptr<DriverProcess> StartDriver(const char* sRole, const char* sName) {
        auto o = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, m_uRouter.Port(), kMeetingId, kPassword, GetParam(),
                                                 m_sFolder + "/" + sName, kAccessCode);
        EXPECT_TRUE(o->WaitForPrefix("READY")) << sName;
        return o;
    }
    std::string Dumps() { return (m_oHost ? m_oHost->Dump() : "") + (m_oAttendee ? m_oAttendee->Dump() : ""); }

    std::string m_sFolder;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    std::unique_ptr<DriverProcess> m_oHost;
    std::unique_ptr<DriverProcess> m_oAttendee;
};

TEST_P(MeetingLifecycleTest, TwoClientsMeetChatAndLeaveWithoutASecretInTheirLogs) {
    StartRouter();
    m_oHost = StartDriver("HOST", "Hanna");
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    // 50 -> 8 -> 32: the meeting is on with a list of one.
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXEC 47 0")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 1 1:5:Hanna")) << Dumps();

    // 51 -> 2 -> 31, then 30 -> 4 and the list of two on both sides.
    m_oAttendee = StartDriver("ATTENDEE", "Ada");
    m_oAttendee->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                      std::string(kPassword) + "</__Password__><__Name__>Ada</__Name__></__JoinMeeting__></__Message__>");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 0")) << Dumps();
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    EXPECT_GE(m_oAttendee->CountPrefix("EXEC 37 <__AudioMode__>"), 1) << "the newcomer applied the meeting's audio mode";
    EXPECT_GE(m_oHost->CountPrefix("EXEC 22"), 1) << "the host hears the newcomer";

    // Chat both ways: to everybody, to one, to the staff.
    m_oHost->Send("CHAT 0 hello everyone");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|hello everyone")) << Dumps();
    m_oAttendee->Send("CHAT 1 hi host, only you");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 1 Ada to Hanna|hi host, only you")) << Dumps();
    m_oAttendee->Send("CHAT -1 for the staff");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 -1 Ada to staff|for the staff")) << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("CHAT "), 1) << "no echo of one's own messages";
    // What travelled: the chat text is scrambled with the chat key; with the cipher on the
    // data on the wire differs from it as well.
    for (const W2Packet& u : m_uRouter.Packets()) {
        if (u.hCommand != 16)
            continue;
        bool bSame = false;
        for (const auto& s : m_oRoom->SeenPackets())
            if (s.uPacket.hCommand == 16 && s.uPacket.sData == u.sData)
                bSame = true;
        EXPECT_EQ(bSame, !GetParam()) << "the payload cipher changes the wire form only when it is on";
        EXPECT_EQ(u.sData.find("hello everyone"), std::string::npos);
    }

    // Annotation rights from the presenter and the host's options reach the attendee.
    m_oRoom->Cue(m_uRouter, 303, "ReservedAnnotationColor=3", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("POST 5162")) << Dumps();
    m_oRoom->Cue(m_uRouter, 311, "", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("POST 5163")) << "311 disables annotation on a non-panelist\n" << Dumps();
    m_oRoom->Cue(m_uRouter, 86, "DisplayAttendeeList=N", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 15 0")) << Dumps();
    m_oRoom->Cue(m_uRouter, 95, "AttendeeCanRecord=N", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 19 0")) << Dumps();
    m_oRoom->Cue(m_uRouter, 96, "RemoveAttendeeClient=Y", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 20 1")) << Dumps();
    m_oRoom->Cue(m_uRouter, 97, "DisplayAttendeeList=Y\rAttendeeCanRecord=Y\rRemoveAttendeeClient=N", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 20 0")) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXEC 19"), 0) << "the options were cued to the attendee only";

    // A lost connection: the attendee comes back with 48, and 28 moves its record to its new id.
    int iAttendeeConnection = -1;
    for (const auto& m : m_oRoom->Members())
        if (m.sUserName == "Ada")
            iAttendeeConnection = m.iConnection;
    ASSERT_GE(iAttendeeConnection, 0);
    m_uRouter.CloseConnection(iAttendeeConnection);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 1", 20000)) << Dumps();
    const int iNewId = m_oRoom->UserIdOf("Ada");
    EXPECT_EQ(iNewId, 3);
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna " + std::to_string(iNewId) + ":10:Ada")) << Dumps();
    m_oHost->Send("CHAT 0 after the reconnection");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|after the reconnection")) << Dumps();

    // The host ends the meeting: the attendee exits once, the host not; 68 exits the host once.
    m_oRoom->Cue(m_uRouter, 3, "", 1);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd>")) << Dumps();
    m_oRoom->Cue(m_uRouter, 68, "");
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline>"))
        << Dumps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_oAttendee->CountPrefix("EXIT"), 1) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT"), 1) << Dumps();

    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();

    // Neither log, written at level 5 with every trace bit, holds a secret.
    const std::vector<std::string> vSecrets = {kPassword, kSessionKey, Scrambled(kSessionKey, "E"),
                                               Scrambled(kSessionKey, "C"), kAccessCode};
    // The codes did travel: in the admission text and, after the reconnection, the call info.
    bool bCodeSent = false, bAttendeeCodeSent = false;
    for (const auto& s : m_oRoom->SeenPackets()) {
        bCodeSent = bCodeSent || (s.uPacket.hCommand == 235 && s.uPacket.sExtra.find(std::string("code=") + kAccessCode) != std::string::npos);
        bAttendeeCodeSent = bAttendeeCodeSent || (s.uPacket.hCommand == 4 && s.uPacket.sExtra.find(kAccessCode) != std::string::npos);
    }
    EXPECT_TRUE(bCodeSent);
    EXPECT_TRUE(bAttendeeCodeSent);
    for (const char* sName : {"Hanna", "Ada"}) {
        std::string sLog;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_sFolder + "/" + sName))
            if (e.is_regular_file() && e.path().filename().string().rfind(sName, 0) == 0)
                sLog += ReadFile(e.path().string());
        ASSERT_FALSE(sLog.empty()) << sName;
        EXPECT_NE(sLog.find("HOST_NEW_ATTENDEE_ALL"), std::string::npos) << sName;
        for (const std::string& s : vSecrets)
            EXPECT_EQ(sLog.find(s), std::string::npos) << sName << " logged a secret: " << s;
    }
}

TEST_P(MeetingLifecycleTest, AWrongPasswordIsRefusedWithItsDialogAndTheHostKeepsAListOfOne) {
    StartRouter();
    m_oHost = StartDriver("HOST", "Hanna");
    m_oHost->Send("<__Message__><__HostMeeting__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXEC 47 0")) << Dumps();
    m_oAttendee = StartDriver("ATTENDEE", "Ada");
    m_oAttendee->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>wrong</__Password__>"
                      "<__Name__>Ada</__Name__></__JoinMeeting__></__Message__>");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 8 <HEADER>")) << Dumps();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_oAttendee->CountPrefix("EXEC 48"), 0) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("LIST 2"), 0) << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish());
    EXPECT_TRUE(m_oHost->Finish());
}

INSTANTIATE_TEST_SUITE_P(Cipher, MeetingLifecycleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? std::string("On") : std::string("Off"); });

}  // namespace
