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
#include <tuple>
#include <unistd.h>
#include <vector>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "common/OutcomeWait.h"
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

// The value of a key in a "key=value\r..." text ("" when it is missing).
std::string ValueIn(const std::string& sText, const std::string& sKey) {
    const std::string sAt = sKey + "=";
    for (size_t i = 0; i < sText.size();) {
        size_t iEnd = sText.find('\r', i);
        if (iEnd == std::string::npos)
            iEnd = sText.size();
        if (sText.compare(i, sAt.size(), sAt) == 0)
            return sText.substr(i + sAt.size(), iEnd - i - sAt.size());
        i = iEnd + 1;
    }
    return "";
}

std::string Scrambled(const std::string& sText, const char* sSelector) {
    std::vector<char> v(4 * ((sText.size() + 2) / 3) + 1, '\0');
    std::memcpy(v.data(), sText.data(), sText.size());
    Scrambler::EncryptString(v.data(), sSelector, true);
    return v.data();
}

// The meeting of the live tests, with the payload cipher on or off.
class MeetingLifecycleFixture : public ::testing::Test {
protected:
    explicit MeetingLifecycleFixture(bool bCipher) : m_bCipher(bCipher) {
        m_sFolder = PlatformPaths::GetTempFolder() + "meeting-" + std::to_string(::getpid()) + (m_bCipher ? "-c" : "-p");
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~MeetingLifecycleFixture() override {
        m_oThird.reset();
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
        u.bCipher = m_bCipher;
        u.sSessionKey = kSessionKey;
        u.sRejoinSessionKey = m_sRejoinSessionKey;
        u.bHoldJoins = m_bHoldJoins;
        u.bRejoinKeepsId = m_bRejoinKeepsId;
        u.bHoldRejoins = m_bHoldRejoins;
        u.eRejoinAnswer = m_eRejoinAnswer;
        u.ePresenterStamp = m_ePresenterStamp;
        m_oRoom = std::make_unique<FakeMeetingRoom>(u);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        ASSERT_TRUE(m_uRouter.Start(uOptions));
    }
    std::unique_ptr<DriverProcess> StartDriver(const char* sRole, const char* sName, int iMeetingId = kMeetingId,
                                               const std::vector<std::string>& vExtraArguments = {}) {
        std::vector<std::string> vArguments = m_vDriverArguments;
        vArguments.insert(vArguments.end(), vExtraArguments.begin(), vExtraArguments.end());
        auto o = std::make_unique<DriverProcess>(QL_MEETING_DRIVER, sRole, sName, m_uRouter.Port(), iMeetingId, kPassword, m_bCipher,
                                                 m_sFolder + "/" + sName, kAccessCode, vArguments);
        EXPECT_TRUE(o->WaitForPrefix("READY")) << sName;
        return o;
    }
    // The text of the last 4 about user iUserId that the router received from hFrom (empty: none).
    std::string AdmissionSeen(uint16_t hFrom, int iUserId) {
        std::string sText;
        for (const auto& seen : m_oRoom->SeenPackets())
            if (seen.uPacket.hCommand == 4 && seen.uPacket.hFrom == hFrom &&
                ValueIn(seen.uPacket.sExtra, "UserId") == std::to_string(iUserId))
                sText = seen.uPacket.sExtra;
        return sText;
    }
    std::string Dumps() {
        return (m_oHost ? m_oHost->Dump() : "") + (m_oAttendee ? m_oAttendee->Dump() : "") + (m_oThird ? m_oThird->Dump() : "");
    }
    // The host starts the meeting and the attendee joins: both see the list of two.
    void MeetTwo() {
    StartRouter();
    m_oHost = StartDriver("HOST", "Hanna");
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 1 1:5:Hanna")) << Dumps();
    m_oAttendee = StartDriver("ATTENDEE", "Ada");
    m_oAttendee->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                      std::string(kPassword) + "</__Password__><__Name__>Ada</__Name__></__JoinMeeting__></__Message__>");
    if (m_bHoldJoins) {
        ASSERT_TRUE(WaitForMember(2)) << Dumps();
        m_oRoom->ReleaseJoin(m_uRouter, 2);
    }
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna 2:10:Ada")) << Dumps();
    }
    // The room holds a member of this id (the router accepted its join).
    bool WaitForMember(int iUserId) {
        return m_uRouter.WaitFor(
            [&] {
                for (const auto& m : m_oRoom->Members())
                    if (m.iUserId == iUserId)
                        return true;
                return false;
            },
            30000);
    }
    // A third client, Bob (3), asks to join.
    void ThirdJoins(const std::vector<std::string>& vExtraArguments = {}) {
        m_oThird = StartDriver("ATTENDEE", "Bob", kMeetingId, vExtraArguments);
        m_oThird->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                       std::string(kPassword) + "</__Password__><__Name__>Bob</__Name__></__JoinMeeting__></__Message__>");
    }
    // Hanna, Ada and Bob in one meeting, each listing all three.
    void MeetThree() {
        ASSERT_NO_FATAL_FAILURE(MeetTwo());
        ThirdJoins();
        for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
            ASSERT_TRUE(o->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    }

    // Heartbeats of every client slow enough that a loaded machine's pauses (seconds) never
    // count as a dead link: the admission window's tests cut the newcomer's link themselves,
    // and no other.
    void KeepLinksThroughPauses() { m_vDriverArguments = {"--heartbeat-ticks", "250"}; }

    const bool m_bCipher;
    // Given to every client the test starts.
    std::vector<std::string> m_vDriverArguments;
    std::string m_sFolder;
    std::string m_sRejoinSessionKey;
    bool m_bHoldJoins = false;
    bool m_bRejoinKeepsId = false;
    bool m_bHoldRejoins = false;
    FakeMeetingRoom::Settings::RejoinAnswer m_eRejoinAnswer = FakeMeetingRoom::Settings::RejoinAnswer::NOTICE;
    FakeMeetingRoom::Settings::PresenterStamp m_ePresenterStamp = FakeMeetingRoom::Settings::PresenterStamp::ROUTER;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    std::unique_ptr<DriverProcess> m_oHost;
    std::unique_ptr<DriverProcess> m_oAttendee;
    std::unique_ptr<DriverProcess> m_oThird;
};

class MeetingLifecycleTest : public ::testing::WithParamInterface<bool>, public MeetingLifecycleFixture {
protected:
    MeetingLifecycleTest() : MeetingLifecycleFixture(GetParam()) {}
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
    const int iListsOfOne = m_oHost->CountPrefix("LIST 1 1:5:Hanna");
    m_uRouter.CloseConnection(iAttendeeConnection);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 48 1", 20000)) << Dumps();
    const int iNewId = m_oRoom->UserIdOf("Ada");
    EXPECT_EQ(iNewId, 3);
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 2 1:5:Hanna " + std::to_string(iNewId) + ":10:Ada")) << Dumps();
    EXPECT_GT(m_oHost->CountPrefix("LIST 1 1:5:Hanna"), iListsOfOne) << "the lost attendee left the host's list\n"
                                                                     << Dumps();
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

// The log the driver of sName wrote (the client's own records).
std::string DriverLog(const std::string& sFolder, const char* sName) {
    std::string sLog;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sFolder + "/" + sName))
        if (e.is_regular_file() && e.path().filename().string().rfind(sName, 0) == 0)
            sLog += ReadFile(e.path().string());
    return sLog;
}

// The router's answers to a start or join request, arriving in the middle of the meeting when
// nothing was asked: from the router itself and relayed from the other participant. Each is
// dropped with a log line and changes nothing: no alert, no new meeting or key, the controller
// runs on (heartbeats go out), chat sent afterwards is shown, the meeting's end is handled.
// With the cipher on, a forged key would garble that chat.
TEST_P(MeetingLifecycleTest, AnswersToNoRequestInTheMiddleOfTheMeetingChangeNothing) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    const int iAlerts = m_oHost->CountPrefix("EXEC 8 ") + m_oAttendee->CountPrefix("EXEC 8 ");

    struct Row {
        uint16_t hCommand;
        const char* sExtra;
    };
    const std::string sForged = "UserUid=forged\rPin=9\rJoinSequenceId=9\rMeetingType=0\rpsd=Forged-Key-0xBAD";
    const Row aRows[] = {
        {25, ""},
        {29, "Reason=1003"},
        {31, sForged.c_str()},
        {32, sForged.c_str()},
    };
    int iCued = 0;
    for (const Row& r : aRows)
        for (uint16_t hFrom : {uint16_t(0), kHost, kAttendee}) {
            m_oRoom->Cue(m_uRouter, r.hCommand, r.sExtra, hFrom);
            ++iCued;
        }

    // Both still send: heartbeats keep coming from both connections.
    auto Heartbeats = [this](uint16_t hFrom) {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == 14 && s.uPacket.hFrom == hFrom;
        return n;
    };
    const int iHostBeats = Heartbeats(kHost), iAttendeeBeats = Heartbeats(kAttendee);
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return Heartbeats(kHost) > iHostBeats + 2 && Heartbeats(kAttendee) > iAttendeeBeats + 2; },
                                  10000))
        << Dumps();
    // Both still read: chat sent after the answers is shown.
    m_oHost->Send("CHAT 0 still here");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|still here")) << Dumps();
    m_oAttendee->Send("CHAT 1 me too");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 1 Ada to Hanna|me too")) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXEC 8 ") + m_oAttendee->CountPrefix("EXEC 8 "), iAlerts) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXEC 47 "), 1) << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("EXEC 48 "), 1) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT") + m_oAttendee->CountPrefix("EXIT"), 0) << Dumps();

    // The meeting's end is handled: the attendee exits on the host's 3, the host on 68.
    m_oRoom->Cue(m_uRouter, 3, "", kHost);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd>")) << Dumps();
    m_oRoom->Cue(m_uRouter, 68, "");
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline>"))
        << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();

    // Every answer was refused at the door with its reason.
    const std::string sLogs = DriverLog(m_sFolder, "Hanna") + DriverLog(m_sFolder, "Ada");
    auto Count = [&sLogs](const std::string& sLine) {
        int n = 0;
        for (size_t i = sLogs.find(sLine); i != std::string::npos; i = sLogs.find(sLine, i + 1))
            ++n;
        return n;
    };
    int iDropped = 0;
    for (const char* sName : {"(ROUTER_FAILED_CREATE_MEETING_HOST)", "(ROUTER_JOIN_MEETING_FAILED_ATTENDEE)",
                              "(ROUTER_JOIN_MEETING_ATTENDEE)", "(ROUTER_MEETING_CREATED_HOST)"}) {
        iDropped += Count(std::string(sName) + " from m_hFromUserId = 0 answers no request this client waits for: dropped");
        for (const char* sFrom : {" from m_hFromUserId = 1", " from m_hFromUserId = 2"})
            iDropped += Count(std::string(sName) + sFrom + ", but only the router sends it: dropped");
    }
    // Each cue reaches both clients but the sender.
    EXPECT_EQ(iDropped, 4 * (2 + 1 + 1)) << "cued " << iCued;
    EXPECT_NE(sLogs.find("(ROUTER_MEETING_CREATED_HOST) from m_hFromUserId = 1, but only the router sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLogs.find("(ROUTER_JOIN_MEETING_ATTENDEE) from m_hFromUserId = 0 answers no request this client waits for"),
              std::string::npos);
}

// The router's notices that hand over the session key and this user's identity (the list,
// the two reconnections), forged by a participant: each is refused at the door and changes
// nothing. A forged key would garble the chat with the cipher on; a forged reconnection of
// the attendee would give it another id, under which its chat would arrive.
TEST_P(MeetingLifecycleTest, TheRoutersKeyNoticesFromAParticipantChangeNothing) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    std::string sHostUid, sAttendeeUid;
    for (const auto& m : m_oRoom->Members())
        (m.iUserId == kHost ? sHostUid : sAttendeeUid) = m.sUserUid;
    const std::string sForgedKey = "\rpsd=Forged-Key-0xBAD";
    const int iHostLists = m_oHost->CountPrefix("LIST ");
    m_oRoom->Cue(m_uRouter, 28, "UserId=9\rUserUid=" + sAttendeeUid + "\rUserName=Ada" + sForgedKey, kHost, "",
                 kAttendee);
    m_oRoom->Cue(m_uRouter, 27, "UserId=9\rUserUid=" + sHostUid + "\rUserName=Hanna" + sForgedKey, kAttendee, "",
                 kHost);
    m_oRoom->Cue(m_uRouter, 17, sForgedKey.substr(1), kAttendee, "Eve\rx\rY\r9\r5\ruid-eve\r0\r0\rN\r3\rN\rY\r100\r0\r1\n",
                 kHost);

    m_oHost->Send("CHAT 0 still here");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|still here")) << Dumps();
    m_oAttendee->Send("CHAT 1 me too");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 1 Ada to Hanna|me too")) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("LIST "), iHostLists) << "the host's list is as it was\n" << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT") + m_oAttendee->CountPrefix("EXIT"), 0) << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();

    const std::string sLogs = DriverLog(m_sFolder, "Hanna") + DriverLog(m_sFolder, "Ada");
    for (const char* sName :
         {"(ROUTER_ATTENDEE_RECONNECTED_ALL) from m_hFromUserId = 1, but only the router sends it",
          "(ROUTER_HOST_RECONNECTED_ALL) from m_hFromUserId = 2, but only the router sends it",
          "(PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT) from m_hFromUserId = 2, but only the router sends it"})
        EXPECT_NE(sLogs.find(sName), std::string::npos) << sName;
}

// A presenter whose connection came back sends 23; the router answers it as it answers a join,
// with 31 carrying the presenter's new id and a new session key. The answer is taken like the
// join's: what follows is enciphered with the new key and reads (the participant list under
// the new id), and the presenter stays presenter (31 adds the viewer bit only to a client that
// does not present).
TEST_P(MeetingLifecycleTest, ARouterAnswerToAReconnectionIsTakenWithItsKey) {
    constexpr uint16_t kAttendee = 2;
    m_sRejoinSessionKey = "RejoinKey-0xBEEF";
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    // The router lets the attendee present (37): it presents, the host views.
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", kAttendee);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:9:Hanna 2:6:Ada")) << Dumps();

    int iAttendeeConnection = -1;
    for (const auto& m : m_oRoom->Members())
        if (m.iUserId == kAttendee)
            iAttendeeConnection = m.iConnection;
    ASSERT_GE(iAttendeeConnection, 0);
    m_uRouter.CloseConnection(iAttendeeConnection);
    // 23, answered with 31 under the new id 3 and the new key, then the list of two.
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            for (const auto& s : m_oRoom->SeenPackets())
                if (s.uPacket.hCommand == 23)
                    return true;
            return false;
        },
        30000))
        << Dumps();
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 3:6:Ada", 30000)) << Dumps();
    EXPECT_TRUE(m_oAttendee->WaitForPrefixCount("EXEC 48 0", 2, 10000)) << "the answer was taken\n" << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT") + m_oAttendee->CountPrefix("EXIT"), 0) << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();

    const std::string sLog = DriverLog(m_sFolder, "Ada");
    EXPECT_NE(sLog.find("ROUTER_JOIN_MEETING_ATTENDEE : m_iMeetingType"), std::string::npos) << "31 reached its handler";
    EXPECT_EQ(sLog.find("UserType changed from 6 to 14"), std::string::npos) << "the presenter became a viewer too";
    EXPECT_EQ(sLog.find("(ROUTER_JOIN_MEETING_ATTENDEE) from m_hFromUserId = 0"), std::string::npos)
        << "the answer was refused";
}

// Who may say what: the router's notices and the host's commands sent by an attendee, and the
// router's and the host's commands under ids that no listed participant holds, reach two other
// clients and are refused at their door with a log line; nothing ends, no list or role or key
// changes. The same commands from their real senders still work: the router hands the host
// role over and ends the meeting.
TEST_P(MeetingLifecycleTest, EachCommandIsTakenOnlyFromTheSendersItsRowNames) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kIntruder = 3;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    m_oThird = StartDriver("ATTENDEE", "Bob");
    m_oThird->Send("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>" +
                   std::string(kPassword) + "</__Password__><__Name__>Bob</__Name__></__JoinMeeting__></__Message__>");
    const std::string sListOfThree = "LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob";
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        ASSERT_TRUE(o->WaitForPrefix(sListOfThree, 30000)) << Dumps();
    std::string sHostUid, sAttendeeUid, sIntruderUid;
    for (const auto& m : m_oRoom->Members()) {
        if (m.iUserId == kHost)
            sHostUid = m.sUserUid;
        else if (m.iUserId == kAttendee)
            sAttendeeUid = m.sUserUid;
        else if (m.iUserId == kIntruder)
            sIntruderUid = m.sUserUid;
    }
    const int iHostLists = m_oHost->CountPrefix("LIST "), iAttendeeLists = m_oAttendee->CountPrefix("LIST ");

    struct Cue {
        uint16_t hCommand;
        std::string sExtra;
        uint16_t hFrom;
        std::string sData;
        int iOnlyUserId;
    };
    const std::string sForgedKey = "\rpsd=Forged-Key-0xBAD";
    const std::string sEve = std::string("Eve\rx\rY\r9\r5\ruid-eve\r0\r0\rN\r3\rN\rY\r100\r0\r1") + '\0';
    std::vector<Cue> vCues = {
        // An attendee ends the others' meeting.
        {68, "", kIntruder, "", 0},
        {87, "", kIntruder, "", 0},
        {119, "", kIntruder, "", 0},
        {172, "", kIntruder, "", 0},
        // An attendee takes the others off their lists.
        {38, "UserId=2\rUserUid=" + sAttendeeUid, kIntruder, "", kHost},
        {40, "UserId=1\rUserUid=" + sHostUid, kIntruder, "", kAttendee},
        {42, "UserId=2\rUserUid=" + sAttendeeUid, kIntruder, "", kHost},
        // An attendee makes itself host, takes the host's role, adds a phantom, then uses the
        // host's role.
        {116, "NewHostUserId=3", kIntruder, "", 0},
        {117, "ExistingHostUserId=1", kIntruder, "", 0},
        {4, "UserId=9\rUserUid=uid-eve\rUserName=Eve\rUserType=2", kIntruder, "", 0},
        {3, "", kIntruder, "", 0},
        {5, "", kIntruder, "", kAttendee},
    };
    // The router's and the host's commands under ids no listed participant holds.
    for (uint16_t hFrom : {uint16_t(65535), uint16_t(3072), uint16_t(77)}) {
        vCues.push_back({3, "", hFrom, "", 0});
        vCues.push_back({5, "", hFrom, "", kAttendee});
        vCues.push_back({17, sForgedKey.substr(1), hFrom, sEve, 0});
        vCues.push_back({27, "UserId=9\rUserUid=" + sHostUid + "\rUserName=Hanna" + sForgedKey, hFrom, "", 0});
        vCues.push_back({28, "UserId=9\rUserUid=" + sAttendeeUid + "\rUserName=Ada" + sForgedKey, hFrom, "", 0});
    }
    // An attendee speaks where a narrower sender is named: a supporter's settings (the host's),
    // the audio mode of another participant, the echo of another's probe, the presenter's
    // log-off, the recording handshake and push mode of a presenter it does not view, the
    // presenter-ready notices naming itself as presenter. Each is refused with the line given.
    struct Narrow {
        uint16_t hCommand;
        std::string sExtra;
        int iOnlyUserId;
        const char* sRefused;  // the receiver's log line
    };
    const std::string sIntruderPresents = "UserId=3\rUserUid=" + sIntruderUid;
    const Narrow aNarrow[] = {
        {323, "", kAttendee, "command 323 (SUPPORTER_ALLOW_ANNOTATION_ALL) from m_hFromUserId = 3, but only the host sends it"},
        {324, "", kAttendee, "command 324 (SUPPORTER_DISABLE_ANNOTATION_ALL) from m_hFromUserId = 3, but only the host sends it"},
        {325, "command=--proxy=evil", kAttendee,
         "command 325 (SUPPORTER_SET_SETTING_SUPPORTEE) from m_hFromUserId = 3, but only the host sends it"},
        {195, "AudioMode=2\rToUserId=2", kAttendee,
         "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : ToUserId = 2 from m_hFromUserId = 3, neither its own nor the host's word"},
        {195, "AudioMode=3\rToUserId=1", kHost,
         "PARTICIPANT_SET_MIC_AUDIO_MODE_ALL : ToUserId = 1 from m_hFromUserId = 3, neither its own nor the host's word"},
        {321, "Sequence=1", kAttendee,
         "command 321 (PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT) from m_hFromUserId = 3, but only the router or this "
         "user sends it"},
        {103, "Command=0", kAttendee,
         "command 103 (PARTICIPANT_USER_LOGOFF_MACHINE_ALL) from m_hFromUserId = 3, but only the presenter sends it"},
        {77, "", kHost,
         "command 77 (VIEWER_START_RECORDING_PRESENTER) from m_hFromUserId = 3, but only the presenter or a viewer this "
         "presenter serves sends it"},
        {331, "", kHost,
         "command 331 (ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER) from m_hFromUserId = 3, but only the router "
         "or the router's virtual user or a viewer this presenter serves sends it"},
        {332, "delay=100000", kHost,
         "command 332 (ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER) from m_hFromUserId = 3, but only the router or the "
         "router's virtual user or a viewer this presenter serves sends it"},
        {41, sIntruderPresents, kAttendee, "command 41 (ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 3, but only"},
        {35, sIntruderPresents, kAttendee, "command 35 (ROUTER_PRESENTER_READY_PARTICIPANT) from m_hFromUserId = 3, but only"},
        {41, sIntruderPresents, kHost, "command 41 (ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 3, but only"},
    };
    for (const Narrow& n : aNarrow)
        vCues.push_back({n.hCommand, n.sExtra, kIntruder, "", n.iOnlyUserId});
    for (const Cue& c : vCues)
        m_oRoom->Cue(m_uRouter, c.hCommand, c.sExtra, c.hFrom, c.sData, c.iOnlyUserId);

    // Every cue came before this chat on each connection: all three still read, with their
    // keys as they were.
    m_oHost->Send("CHAT 0 still the host");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|still the host", 30000)) << Dumps();
    ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|still the host", 30000)) << Dumps();
    m_oAttendee->Send("CHAT 1 still here");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 2 1 Ada to Hanna|still here", 30000)) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT") + m_oAttendee->CountPrefix("EXIT"), 0) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("LIST "), iHostLists) << "the host's list is as it was\n" << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("LIST "), iAttendeeLists) << "the attendee's list is as it was\n" << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("POST 5179"), 0) << "a settings line from an attendee reached the front end\n" << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("POST 5123") + m_oHost->CountPrefix("POST 5123"), 0)
        << "an attendee announced itself as presenter\n" << Dumps();

    // From their senders, the narrowed commands still work: the host's settings line reaches
    // the attendee's front end, and the attendee's own audio mode the host's list.
    m_oRoom->Cue(m_uRouter, 325, "command=--quality=high", kHost, "", kAttendee);
    m_oRoom->Cue(m_uRouter, 195, "AudioMode=2\rToUserId=2", kAttendee, "", kHost);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("POST 5179", 30000)) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefixCount("LIST ", iHostLists + 1, 30000)) << "the attendee's own mode was refused\n" << Dumps();

    // The router's own: the host role goes to the attendee, then the meeting ends for all.
    m_oRoom->Cue(m_uRouter, 116, "NewHostUserId=2", 0);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 3 1:5:Hanna 2:9:Ada 3:10:Bob", 30000)) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("LIST 3 1:5:Hanna 2:9:Ada 3:10:Bob", 30000)) << Dumps();
    m_oRoom->Cue(m_uRouter, 68, "");
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        ASSERT_TRUE(o->WaitForPrefix("EXIT <Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline>", 30000))
            << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    EXPECT_TRUE(m_uRouter.Errors().empty()) << m_uRouter.Errors().front();

    const std::string sLogs = DriverLog(m_sFolder, "Hanna") + DriverLog(m_sFolder, "Ada");
    for (const char* sLine :
         {"command 68 (ROUTER_SERVER_CLOSE_MEETING_ALL) from m_hFromUserId = 3, but only the router sends it: dropped",
          "command 87 (ROUTER_SERVER_STOP_MEETING_ALL) from m_hFromUserId = 3, but only the router sends it: dropped",
          "command 119 (ROUTER_SERVER_STOP_ATTENDEE_PARTICIPENT) from m_hFromUserId = 3, but only the router sends it",
          "command 172 (PARTICIPANT_STOP_MY_MEETING_HOST) from m_hFromUserId = 3, but only the host sends it",
          "command 38 (ROUTER_PRESENTER_EXIT_ALL) from m_hFromUserId = 3, but only the router sends it",
          "command 40 (ROUTER_PRESENTER_OFFLINE_ALL) from m_hFromUserId = 3, but only the router sends it",
          "command 42 (ROUTER_VIEWER_EXIT_ALL) from m_hFromUserId = 3, but only the router sends it",
          "command 116 (ROUTER_ASSIGN_HOST_ALL) from m_hFromUserId = 3, but only the router sends it",
          "command 117 (ROUTER_RECLAIM_HOST_ALL) from m_hFromUserId = 3, but only the router sends it",
          "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 3, but only the host sends it",
          "command 3 (HOST_CLOSE_MEETING_ALL) from m_hFromUserId = 3, but only the host sends it",
          "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 3, but only the host sends it",
          "command 3 (HOST_CLOSE_MEETING_ALL) from m_hFromUserId = 65535, but only the host sends it",
          "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 3072, but only the host sends it",
          "command 17 (PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT) from m_hFromUserId = 77, but only the router sends it",
          "command 27 (ROUTER_HOST_RECONNECTED_ALL) from m_hFromUserId = 65535, but only the router sends it",
          "command 28 (ROUTER_ATTENDEE_RECONNECTED_ALL) from m_hFromUserId = 3072, but only the router sends it"})
        EXPECT_NE(sLogs.find(sLine), std::string::npos) << sLine;
    for (const Narrow& n : aNarrow)
        EXPECT_NE(sLogs.find(n.sRefused), std::string::npos) << n.sRefused;
}

// The router refuses the host's meeting: the host is shown why and ends as a whole, its
// connection closed and nothing reconnecting, and it quits cleanly (no leak at its exit).
TEST_P(MeetingLifecycleTest, ARefusedCreationEndsTheHostCleanly) {
    StartRouter();
    // Another meeting's id: the room refuses the start with 25.
    m_oHost = StartDriver("HOST", "Hanna", kMeetingId + 1);
    m_oHost->Send("<__Message__><__HostMeeting__><__Subject__>Review</__Subject__></__HostMeeting__></__Message__>");
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXEC 8 <HEADER>")) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXIT")) << Dumps();
    EXPECT_TRUE(m_uRouter.WaitFor([this] { return m_uRouter.OpenConnections() == 0; }, 10000))
        << "the router must see the host leave\n" << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT"), 1) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXEC 47"), 0) << Dumps();
    EXPECT_EQ(m_uRouter.AcceptedConnections(), 1) << "the host reconnected";
    const std::string sLog = DriverLog(m_sFolder, "Hanna");
    EXPECT_NE(sLog.find("ROUTER_FAILED_CREATE_MEETING_HOST : "), std::string::npos);
    EXPECT_NE(sLog.find("Exit ClientController::Run()"), std::string::npos);
    EXPECT_NE(sLog.find("the controller ended: the client ends with it"), std::string::npos);
}

// The router sends the participant list as lines separated by a line feed, none after the
// last: every line is a participant, so a client that takes every line as a record shows
// exactly the room's members.
TEST(MeetingRoomListTest, EveryLineOfTheRoutersListIsAMember) {
    FakeMeetingRoom::Settings uSettings;
    uSettings.iMeetingId = kMeetingId;
    uSettings.sPassword = kPassword;
    FakeMeetingRoom oRoom(uSettings);
    FakeMeetingRouter::Options uOptions;
    oRoom.Install(uOptions);
    ASSERT_TRUE(uOptions.fRoute);
    auto Extra = [](const std::string& s) { return s + std::string(1, '\0'); };
    const std::string sKeys = "MeetingId=" + std::to_string(kMeetingId) + "\rPassword=" + kPassword + "\rUserName=";
    struct Row {
        const char* sWhat;
        int iConnection;
        uint16_t hCommand;
        std::string sExtra;
        size_t iMembers;  // lines expected in every list this step sends; 0: none sent
    };
    const Row aRows[] = {
        {"the host starts: a list of one", 0, 8, sKeys + "Hanna", 1},
        {"an attendee asks to join: no list yet", 1, 2, sKeys + "Ada", 0},
        {"the host admits: a list of two", 0, 4, "UserId=2", 2},
    };
    for (const Row& r : aRows) {
        W2Packet u;
        u.hCommand = r.hCommand;
        u.sExtra = Extra(r.sExtra);
        FakeMeetingRouter::Options::Routed vOut;
        std::vector<std::string> vErrors;
        uOptions.fRoute(r.iConnection, u, vOut, vErrors);
        EXPECT_TRUE(vErrors.empty()) << r.sWhat;
        size_t iLists = 0;
        for (const auto& [iTo, uOut] : vOut) {
            if (uOut.hCommand != 17)
                continue;
            ++iLists;
            const std::string sList(uOut.sData.c_str());
            std::vector<std::string> vLines;
            size_t iStart = 0;
            for (size_t i; (i = sList.find('\n', iStart)) != std::string::npos; iStart = i + 1)
                vLines.push_back(sList.substr(iStart, i - iStart));
            vLines.push_back(sList.substr(iStart));
            EXPECT_EQ(vLines.size(), r.iMembers) << r.sWhat << ": " << sList;
            for (const std::string& sLine : vLines)
                EXPECT_FALSE(sLine.empty()) << r.sWhat << ": an empty line in " << sList;
        }
        EXPECT_EQ(iLists > 0, r.iMembers > 0) << r.sWhat;
    }
}

INSTANTIATE_TEST_SUITE_P(Cipher, MeetingLifecycleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? std::string("On") : std::string("Off"); });

}  // namespace

namespace {

// The microphone status word of an "EXEC 39" line, or -1.
int MicStatusOf(const std::string& sLine) {
    const std::string sTag = "<__MicStatus__>";
    if (sLine.rfind("EXEC 39 ", 0) != 0)
        return -1;
    size_t i = sLine.find(sTag);
    return i == std::string::npos ? -1 : std::atoi(sLine.c_str() + i + sTag.size());
}

bool SeenFrom(FakeMeetingRoom& oRoom, uint16_t hCommand, uint16_t hFrom, uint16_t hTo, const std::string& sPart) {
    for (const auto& s : oRoom.SeenPackets())
        if (s.uPacket.hCommand == hCommand && s.uPacket.hFrom == hFrom && s.uPacket.hTo == hTo &&
            (s.uPacket.sExtra + s.uPacket.sData).find(sPart) != std::string::npos)
            return true;
    return false;
}

// Polls a condition that may read the drivers' lines (their WaitFor holds the line lock).
bool PollFor(const std::function<bool()>& f, int iTimeoutMs = 10000) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The conference joins through the host's client, the host's mute-all reaches the attendee,
// and the host's telephone list replaces the attendee's.
TEST_P(MeetingLifecycleTest, TheAudioConferenceAndTheHostsMutesReachTheAttendee) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kConferenceRouter = 3100;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    auto Wait = [this](const std::function<bool()>& f) { return m_uRouter.WaitFor(f, 10000); };

    // The handshake: 4003 -> 4008, 4009 -> 4010 and the list to everybody (207), 4011 -> 202.
    m_oRoom->Cue(m_uRouter, 4003, "AccessCode=5550123\rMediaRoomId=7\rMediaProcessorIndex=2", kConferenceRouter, "", kHost);
    ASSERT_TRUE(Wait([&] { return SeenFrom(*m_oRoom, 4008, kHost, kConferenceRouter, "AccessCode=5550123"); })) << Dumps();
    const int iListsBefore = m_oAttendee->CountPrefix("EXEC 46");
    // The attendee's PIN (the room's 1000 + user id) links the caller to the attendee.
    m_oRoom->Cue(m_uRouter, 4009, "", kConferenceRouter, std::string("77\t1002\t+1 555 0177") + '\0', kHost);
    ASSERT_TRUE(Wait([&] { return SeenFrom(*m_oRoom, 4010, kHost, kConferenceRouter, "MeetingId=4711"); })) << Dumps();
    ASSERT_TRUE(Wait([&] { return SeenFrom(*m_oRoom, 207, kHost, 0, "77\t1002\t+1 555 0177"); })) << Dumps();
    ASSERT_TRUE(PollFor([&] { return m_oAttendee->CountPrefix("EXEC 46") > iListsBefore; }))
        << "the attendee rebuilt its telephone list\n" << Dumps();
    m_oRoom->Cue(m_uRouter, 4011, "ParticipantId=9", kConferenceRouter, "", kHost);
    ASSERT_TRUE(Wait([&] { return SeenFrom(*m_oRoom, 202, kHost, 0, "PSTNConnected=Y"); })) << Dumps();

    // The host mutes everybody: the attendee's status gains the host-mute bit, and loses it
    // with the unmute; the conference's mute-all reaches both, and the host stays unmuted.
    auto MutedLine = [](const std::string& s) { return MicStatusOf(s) >= 0 && (MicStatusOf(s) & 0x04); };
    m_oRoom->Cue(m_uRouter, 209, "", kHost);
    ASSERT_TRUE(m_oAttendee->WaitFor(MutedLine, 10000)) << Dumps();
    const int iMuted = m_oAttendee->Count(MutedLine);
    auto UnmutedLine = [](const std::string& s) { return MicStatusOf(s) >= 0 && !(MicStatusOf(s) & 0x04); };
    const int iUnmuted = m_oAttendee->Count(UnmutedLine);
    m_oRoom->Cue(m_uRouter, 210, "", kHost);
    ASSERT_TRUE(PollFor([&] { return m_oAttendee->Count(UnmutedLine) > iUnmuted; }))
        << Dumps();
    m_oRoom->Cue(m_uRouter, 4034, "MutedByTelephoneParticipantId=-1", kConferenceRouter);
    ASSERT_TRUE(PollFor([&] { return m_oAttendee->Count(MutedLine) > iMuted; }))
        << Dumps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_oHost->Count(MutedLine), 0) << "the host is never muted by a mute-all\n" << Dumps();

    // An attendee's request for the telephone list: the host answers with its own lines.
    m_oRoom->Cue(m_uRouter, 4018, "ParticipantId=78\rPhone=+1 555 0178\rPin=-1", kConferenceRouter, "", kHost);
    const int iListsNow = m_oAttendee->CountPrefix("EXEC 46");
    m_oRoom->Cue(m_uRouter, 206, "", kAttendee, "", kHost);
    ASSERT_TRUE(Wait([&] { return SeenFrom(*m_oRoom, 207, kHost, kAttendee, "78\t-1\t+1 555 0178"); })) << Dumps();
    for (const auto& s : m_oRoom->SeenPackets()) {
        if (s.uPacket.hCommand == 207 && s.uPacket.hTo == kAttendee) {
            EXPECT_EQ(s.uPacket.sData.find("\t1002\t"), std::string::npos) << "the host's list replaces, it does not add";
        }
    }
    ASSERT_TRUE(PollFor([&] { return m_oAttendee->CountPrefix("EXEC 46") > iListsNow; }))
        << Dumps();

    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    // Neither log holds the conference's access code or a caller's number.
    for (const char* sName : {"Hanna", "Ada"}) {
        std::string sLog;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_sFolder + "/" + sName))
            if (e.is_regular_file() && e.path().filename().string().rfind(sName, 0) == 0)
                sLog += ReadFile(e.path().string());
        ASSERT_FALSE(sLog.empty()) << sName;
        EXPECT_NE(sLog.find("MUTE_ALL"), std::string::npos) << sName;
        for (const char* sSecret : {"5550123", "555 0177", "555 0178"})
            EXPECT_EQ(sLog.find(sSecret), std::string::npos) << sName << " logged " << sSecret;
    }
}

// What the client hands the front end is freed when the front end handles none of it (the
// drivers' front ends print such calls and pass them to the defaults): the device uid of a
// volume-control report (194) at the attendee, and the host's inflated system information
// (216 answered by 217), which the leak check at the drivers' exit would otherwise report.
TEST_P(MeetingLifecycleTest, PayloadsTheFrontEndDoesNotHandleAreFreed) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());

    m_oRoom->Cue(m_uRouter, 194,
                 "<__DEVICEID__>hw:1</__DEVICEID__><__DEVICEUID__>device-uid-9</__DEVICEUID__><__MIC__>true</__MIC__>"
                 "<__VALUE__>55</__VALUE__>",
                 0, "", kAttendee);
    // The attendee's controller handles the 194 before it hands the 216 on, and agrees to
    // send its information (the front end's default answer to 74).
    m_oRoom->Cue(m_uRouter, 216, "", kHost, "", kAttendee);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("EXEC 74", 10000)) << Dumps();
    ASSERT_TRUE(m_oHost->WaitForPrefix("EXEC 55", 20000)) << Dumps();

    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
}

}  // namespace

namespace {

int CountIn(const std::string& sText, const std::string& sPart) {
    int n = 0;
    for (size_t i = sText.find(sPart); i != std::string::npos; i = sText.find(sPart, i + 1))
        ++n;
    return n;
}

// The old presenter's 11 that no 10 of this client asked for: the host's, to an attendee.
// It would start sharing the attendee's screen without a question; it is refused, the
// attendee's roles stay as they were.
TEST_P(MeetingLifecycleTest, AnUnaskedPresenterExitStartsNoSharing) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    ASSERT_NO_FATAL_FAILURE(MeetThree());
    // From the presenter (the host) and from another attendee.
    m_oRoom->Cue(m_uRouter, 11, "", kHost, "", kAttendee);
    m_oRoom->Cue(m_uRouter, 11, "", 3, "", kAttendee);
    m_oHost->Send("CHAT 0 after the exits");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|after the exits", 30000)) << Dumps();
    EXPECT_EQ(m_oAttendee->CountPrefix("LIST 3 1:1:Hanna 2:6:Ada"), 0) << Dumps();
    EXPECT_EQ(m_oAttendee->Count([](const std::string& s) { return s.rfind("LIST ", 0) == 0 && s.find(":6:Ada") != std::string::npos; }), 0)
        << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Ada");
    EXPECT_EQ(sLog.find("Presenter thread is created"), std::string::npos);
    for (int iFrom : {1, 3})
        EXPECT_NE(sLog.find("command 11 (PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT) from m_hFromUserId = " +
                            std::to_string(iFrom) + " answers no request this client waits for: dropped"),
                  std::string::npos)
            << iFrom;
}

// One read holds the host's 4 about a newcomer, the router's list that names it and the
// newcomer's first chat: the chat is judged after the list was taken, and shown.
TEST_P(MeetingLifecycleTest, ANewcomersChatReadWithItsAdmissionIsShown) {
    KeepLinksThroughPauses();
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kNewcomer = 3;
    m_bHoldJoins = true;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    // A chat of the host's, as the room relays it, is the newcomer's words below.
    m_oHost->Send("CHAT 0 first words");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|first words")) << Dumps();
    W2Packet uChat;
    for (const auto& seen : m_oRoom->SeenPackets())
        if (seen.uPacket.hCommand == 16 && seen.uPacket.hFrom == kHost)
            uChat = seen.uPacket;
    ASSERT_EQ(uChat.hCommand, 16);
    ThirdJoins();
    ASSERT_TRUE(WaitForMember(kNewcomer)) << Dumps();
    std::string sBobUid;
    for (const auto& m : m_oRoom->Members())
        if (m.iUserId == kNewcomer)
            sBobUid = m.sUserUid;
    // Fields: name, (unused), present, id, type, uid, client type, agent, recording, audio
    // mode, PSTN, speaker, PIN, join sequence, audio status.
    std::string sList;
    for (const auto& m : m_oRoom->Members())
        sList += (sList.empty() ? "" : "\n") + m.sUserName + "\r\rY\r" + std::to_string(m.iUserId) + "\r" +
                 std::to_string(m.iUserType) + "\r" + m.sUserUid + "\r0\r0\rN\r3\rN\rY\r" + std::to_string(m.iPin) + "\r" +
                 std::to_string(m.iJoinSequenceId) + "\r1";
    W2Packet uAdmit;
    uAdmit.hCommand = 4;
    uAdmit.hFrom = kHost;
    uAdmit.sExtra = "UserId=3\rUserUid=" + sBobUid + "\rUserName=Bob\rUserType=2\rClientType=0\rAudioMode=3";
    W2Packet uList;
    uList.hCommand = 17;
    uList.hTo = kAttendee;
    uList.sData = sList + std::string(1, '\0');
    W2Packet uBobChat = uChat;
    uBobChat.hFrom = kNewcomer;
    m_oRoom->CueTogether(m_uRouter, {uAdmit, uList, uBobChat}, kAttendee);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    EXPECT_TRUE(m_oAttendee->WaitFor([](const std::string& s) { return s.rfind("CHAT 3 0 ", 0) == 0; }, 30000))
        << "the newcomer's chat is shown\n" << Dumps();
    m_oRoom->ReleaseJoin(m_uRouter, kNewcomer);
    ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    EXPECT_EQ(DriverLog(m_sFolder, "Ada").find("from m_hFromUserId = 3, but only"), std::string::npos);
}

// While a newcomer waits for the host's word: the host's 5 reaches it (the front end hears it
// was turned away, the client ends).
TEST_P(MeetingLifecycleTest, TheHostsRejectionReachesAWaitingNewcomer) {
    KeepLinksThroughPauses();
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kNewcomer = 3;
    m_bHoldJoins = true;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    ThirdJoins();
    // The router's answer (31) was taken: the newcomer waits for the host's word.
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 48 0", 30000)) << Dumps();
    m_oRoom->Cue(m_uRouter, 5, "", kHost, "", kNewcomer);
    ASSERT_TRUE(m_oThird->WaitForPrefix("REJECTED", 30000)) << Dumps();
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXIT", 30000)) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("LIST 3"), 0) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// While a newcomer waits for the host's word, an attendee speaks as the host: its 4 naming
// itself host and its 4 about somebody else are refused and leave the window open; the host's
// 4 admits the newcomer, which lists the real host; the attendee's 5 and 3 change nothing.
TEST_P(MeetingLifecycleTest, AnAttendeesWordInTheAdmissionWindowIsRefused) {
    KeepLinksThroughPauses();
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kNewcomer = 3;
    m_bHoldJoins = true;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    std::string sAdaUid;
    for (const auto& m : m_oRoom->Members())
        if (m.iUserId == kAttendee)
            sAdaUid = m.sUserUid;
    ThirdJoins();
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 48 0", 30000)) << Dumps();
    m_oRoom->Cue(m_uRouter, 4, "UserId=2\rUserUid=" + sAdaUid + "\rUserName=Ada\rUserType=1", kAttendee, "", kNewcomer);
    m_oRoom->Cue(m_uRouter, 4, "UserId=7\rUserUid=uid-7\rUserName=Eve\rUserType=2", kAttendee, "", kNewcomer);
    m_oRoom->ReleaseJoin(m_uRouter, kNewcomer);
    ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    // The attendee, not the host, turns the newcomer away and ends the meeting.
    m_oRoom->Cue(m_uRouter, 5, "", kAttendee, "", kNewcomer);
    m_oRoom->Cue(m_uRouter, 3, "", kAttendee, "", kNewcomer);
    m_oHost->Send("CHAT 0 welcome");
    ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|welcome", 30000)) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("REJECTED") + m_oThird->CountPrefix("EXIT"), 0) << Dumps();
    EXPECT_EQ(m_oThird->Count([](const std::string& s) { return s.rfind("LIST ", 0) == 0 && s.find(":Eve") != std::string::npos; }), 0)
        << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_EQ(CountIn(sLog, "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, but only the host sends it: dropped"), 2)
        << sLog;
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, but only the host sends it: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 3 (HOST_CLOSE_MEETING_ALL) from m_hFromUserId = 2, but only the host sends it: dropped"),
              std::string::npos);
}

// An attendee's connection comes back: the router answers its 48 with 28 about it, which ends
// the wait. A 31 after that answers nothing and is refused: no new id, no new key.
TEST_P(MeetingLifecycleTest, AnAnswerAfterAReconnectionsOrdinaryAnswerIsRefused) {
    constexpr uint16_t kAttendee = 2;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    int iAttendeeConnection = -1;
    for (const auto& m : m_oRoom->Members())
        if (m.iUserId == kAttendee)
            iAttendeeConnection = m.iConnection;
    ASSERT_GE(iAttendeeConnection, 0);
    m_uRouter.CloseConnection(iAttendeeConnection);
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("LIST 2 1:5:Hanna 3:10:Ada", 30000)) << Dumps();
    m_oRoom->Cue(m_uRouter, 31, "UserUid=forged\rPin=9\rJoinSequenceId=9\rMeetingType=0\rpsd=Forged-Key-0xBAD", 0, "", 3);
    m_oRoom->Cue(m_uRouter, 32, "UserUid=forged\rPin=9\rJoinSequenceId=9\rpsd=Forged-Key-0xBAD", 0, "", 3);
    m_oHost->Send("CHAT 0 still here");
    ASSERT_TRUE(m_oAttendee->WaitForPrefix("CHAT 1 0 Hanna to all|still here", 30000)) << Dumps();
    m_oAttendee->Send("CHAT 1 me too");
    ASSERT_TRUE(m_oHost->WaitForPrefix("CHAT 3 1 Ada to Hanna|me too", 30000)) << Dumps();
    EXPECT_EQ(m_oHost->CountPrefix("EXIT") + m_oAttendee->CountPrefix("EXIT"), 0) << Dumps();
    EXPECT_TRUE(m_oAttendee->Finish()) << Dumps();
    EXPECT_TRUE(m_oHost->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Ada");
    EXPECT_NE(sLog.find("command 31 (ROUTER_JOIN_MEETING_ATTENDEE) from m_hFromUserId = 0 answers no request this client "
                        "waits for: dropped"),
              std::string::npos);
    EXPECT_NE(sLog.find("command 32 (ROUTER_MEETING_CREATED_HOST) from m_hFromUserId = 0 answers no request this client "
                        "waits for: dropped"),
              std::string::npos);
}

// A router may stamp its presenter-ready notice with the presenter's id: the presenter's 41
// naming itself starts the viewer (which asks the presenter to connect, 47); an attendee's
// 41 naming itself is refused and starts nothing.
TEST_P(MeetingLifecycleTest, APresenterReadyNoticeIsTakenUnderThePresentersOwnIdOnly) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kThird = 3;
    ASSERT_NO_FATAL_FAILURE(MeetThree());
    std::string sHostUid, sBobUid;
    for (const auto& m : m_oRoom->Members()) {
        if (m.iUserId == kHost)
            sHostUid = m.sUserUid;
        else if (m.iUserId == kThird)
            sBobUid = m.sUserUid;
    }
    m_oRoom->Cue(m_uRouter, 41, "UserId=3\rUserUid=" + sBobUid, kThird, "", kAttendee);
    m_oRoom->Cue(m_uRouter, 41, "UserId=1\rUserUid=" + sHostUid, kHost, "", kAttendee);
    ASSERT_TRUE(PollFor([&] { return SeenFrom(*m_oRoom, 47, kAttendee, kHost, "UserUid="); }, 30000))
        << "the viewer started and asked the presenter\n" << Dumps();
    EXPECT_FALSE(SeenFrom(*m_oRoom, 47, kAttendee, kThird, "UserUid=")) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Ada");
    EXPECT_NE(sLog.find("command 41 (ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 3, but only the router or the "
                        "router's virtual user or the presenter sends it: dropped"),
              std::string::npos);
    EXPECT_EQ(sLog.find("command 41 (ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 1"), std::string::npos);
}

// The uid the room gave the member of this id ("" when there is none).
std::string UidOf(FakeMeetingRoom& oRoom, int iUserId) {
    for (const auto& m : oRoom.Members())
        if (m.iUserId == iUserId)
            return m.sUserUid;
    return "";
}

// Ids are small and sequential: an attendee turns the next newcomer away before the host has
// heard of it (its 5 reaches the newcomer ahead of the router's 30 to the host). The newcomer
// holds the 5 (for longer than any loaded machine takes here, so only the host's word decides);
// the host's real 4 admits it, and the held 5 is dropped, never shown.
TEST_P(MeetingLifecycleTest, AnAttendeesRejectionOfAWaitingNewcomerLosesToTheHostsAdmission) {
    KeepLinksThroughPauses();
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kNewcomer = 3;
    m_bHoldJoins = true;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    ThirdJoins({"--rejection-hold-ms", std::to_string(outcome_wait::kHangBoundMs)});
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 48 0", 30000)) << Dumps();
    // On the newcomer's one connection the attendee's 5 comes first, the host's 4 after it.
    m_oRoom->Cue(m_uRouter, 5, "", kAttendee, "", kNewcomer);
    m_oRoom->ReleaseJoin(m_uRouter, kNewcomer);
    ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    m_oHost->Send("CHAT 0 welcome");
    ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|welcome", 30000)) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("REJECTED") + m_oThird->CountPrefix("EXIT"), 0) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("REJECTED"), 0) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, no host listed yet: held for "), std::string::npos)
        << sLog;
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the admission window is dropped: a 4 "
                        "about this user under its own uid came first"),
              std::string::npos)
        << sLog;
    EXPECT_EQ(sLog.find("HOST_REJECT_ATTENDEE : m_hTotalLength"), std::string::npos) << "the 5 reached its handler\n" << sLog;
}

// An attendee's 4 about the waiting newcomer comes before the host's, with settings of its own
// (muted, another audio mode, no list, the client removable). It lacks the newcomer's uid and is
// refused: the newcomer is admitted by the host's 4 and shows the host's settings.
TEST_P(MeetingLifecycleTest, AnAttendeesAdmissionOfAWaitingNewcomerIsRefusedAndTheHostsSettingsWin) {
    KeepLinksThroughPauses();
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kNewcomer = 3;
    m_bHoldJoins = true;
    ASSERT_NO_FATAL_FAILURE(MeetTwo());
    ThirdJoins();
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 48 0", 30000)) << Dumps();
    const std::string sForged = "UserName=Bob\rDisplayAttendeeList=N\rRemoveAttendeeClient=Y\rUserType=2\rAudioMode=0\r"
                                "MutedByHost=Y\rAttendeeAccessCode=6666666\rHostAllowAttendeeToOpenCamera=Y\r"
                                "ForceSupporteeToBePresenter=Y";
    // Without a uid, with the attendee's own, and with the room's form guessed wrong.
    for (const std::string& sUid : {std::string(), "\rUserUid=" + UidOf(*m_oRoom, kAttendee), std::string("\rUserUid=uid-3")})
        m_oRoom->Cue(m_uRouter, 4, "UserId=3" + sUid + "\r" + sForged, kAttendee, "", kNewcomer);
    m_oRoom->ReleaseJoin(m_uRouter, kNewcomer);
    ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada 3:10:Bob", 30000)) << Dumps();
    m_oHost->Send("CHAT 0 welcome");
    ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|welcome", 30000)) << Dumps();

    // What the host really said.
    const std::string sHostsWord = AdmissionSeen(kHost, 3);
    ASSERT_FALSE(sHostsWord.empty()) << Dumps();
    ASSERT_EQ(ValueIn(sHostsWord, "MutedByHost"), "N");
    ASSERT_EQ(ValueIn(sHostsWord, "RemoveAttendeeClient"), "N");
    ASSERT_EQ(ValueIn(sHostsWord, "DisplayAttendeeList"), "Y");
    ASSERT_EQ(ValueIn(sHostsWord, "AudioMode"), "3");
    // The newcomer shows the host's settings, never the attendee's.
    EXPECT_GE(m_oThird->CountPrefix("EXEC 20 0"), 1) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("EXEC 20 1"), 0) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("EXEC 15 0"), 0) << Dumps();
    EXPECT_GE(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>3<"), 1) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>0<"), 0) << Dumps();
    EXPECT_EQ(m_oThird->Count([](const std::string& s) { return MicStatusOf(s) >= 0 && (MicStatusOf(s) & 0x04); }), 0)
        << "the newcomer was muted by the attendee's word\n" << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_EQ(CountIn(sLog, "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2 names this user (UserId = 3) without "
                            "this user's uid: dropped"),
              3)
        << sLog;
    EXPECT_EQ(sLog.find("command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 1"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("6666666"), std::string::npos);
}

// After its own 10 (which any participant may send), an attendee announces itself ready with
// its own id and the host's uid: the viewer would follow the attendee while every list showed
// the host presenting. It is refused; the same notice under the attendee's own uid is taken.
TEST_P(MeetingLifecycleTest, AnAttendeesPresenterNoticeUnderTheHostsUidIsRefused) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kThird = 3;
    ASSERT_NO_FATAL_FAILURE(MeetThree());
    const std::string sAdaUid = UidOf(*m_oRoom, kAttendee), sHostUid = UidOf(*m_oRoom, kHost);
    m_oRoom->Cue(m_uRouter, 10, "UserId=2\rUserUid=" + sAdaUid, kAttendee, "", kThird);
    m_oRoom->Cue(m_uRouter, 41, "UserId=2\rUserUid=" + sHostUid, kAttendee, "", kThird);
    m_oRoom->Cue(m_uRouter, 35, "UserId=2\rUserUid=" + sHostUid, kAttendee, "", kThird);
    m_oHost->Send("CHAT 0 after the notices");
    ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|after the notices", 30000)) << Dumps();
    EXPECT_FALSE(SeenFrom(*m_oRoom, 47, kThird, kAttendee, "UserUid=")) << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("POST 5123"), 0) << "a viewer started\n" << Dumps();
    // Bob's list as the attendee's 10 left it: nobody presenting (the host's mark taken off),
    // not the host marked again by the notice under its uid.
    std::string sLastList;
    m_oThird->Count([&](const std::string& s) {
        if (s.rfind("LIST ", 0) == 0)
            sLastList = s;
        return false;
    });
    EXPECT_NE(sLastList.find(" 1:1:Hanna "), std::string::npos) << Dumps();

    // The attendee under its own uid: taken, the viewer asks the attendee.
    m_oRoom->Cue(m_uRouter, 41, "UserId=2\rUserUid=" + sAdaUid, kAttendee, "", kThird);
    ASSERT_TRUE(PollFor([&] { return SeenFrom(*m_oRoom, 47, kThird, kAttendee, "UserUid="); }, 30000)) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    for (const char* sName : {"41 (ROUTER_PRESENTER_READY_ALL)", "35 (ROUTER_PRESENTER_READY_PARTICIPANT)"})
        EXPECT_NE(sLog.find(std::string("command ") + sName +
                            " from the presenter m_hFromUserId = 2 names another participant than its sender (UserId and "
                            "UserUid must be the sender's own): dropped"),
                  std::string::npos)
            << sName;
}

// An attendee takes the presenter role with its 10 but never presents; the router's list
// names the host presenter, and the host's notice, stamped with the host's id, follows. The
// viewer follows the list: it asks the host, not the attendee.
TEST_P(MeetingLifecycleTest, TheRoutersListEndsWhatAnAttendeesTenSaid) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kThird = 3;
    m_ePresenterStamp = FakeMeetingRoom::Settings::PresenterStamp::PRESENTER;
    ASSERT_NO_FATAL_FAILURE(MeetThree());
    const int iLists = m_oThird->CountPrefix("LIST ");
    m_oRoom->Cue(m_uRouter, 10, "UserId=2\rUserUid=" + UidOf(*m_oRoom, kAttendee), kAttendee, "", kThird);
    // The 10 takes the presenter mark off the host in Bob's list.
    ASSERT_TRUE(m_oThird->WaitForPrefixCount("LIST ", iLists + 1, 30000)) << Dumps();
    m_oRoom->CueList(m_uRouter);
    m_oRoom->CuePresenterReady(m_uRouter, kHost, kThird);
    ASSERT_TRUE(PollFor([&] { return SeenFrom(*m_oRoom, 47, kThird, kHost, "UserUid="); }, 30000))
        << "the viewer did not follow the list\n" << Dumps();
    EXPECT_FALSE(SeenFrom(*m_oRoom, 47, kThird, kAttendee, "UserUid=")) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find("the router's list names participant 1 presenter: the 10 of participant 2 no longer counts"),
              std::string::npos)
        << sLog;
    EXPECT_EQ(sLog.find("command 41 (ROUTER_PRESENTER_READY_ALL) from m_hFromUserId = 1"), std::string::npos) << sLog;
}

// After its own 10, an attendee's presenter notice (35) addressed to nobody and to the host
// reaches a third member: the viewer follows the attendee, but this member's own id is the
// router's word alone. Its heartbeats and its request to the new presenter still carry its
// id, and the host's 5 still ends its meeting.
TEST_P(MeetingLifecycleTest, AnAttendeesPresenterNoticeChangesNothingOfTheReceiversOwnId) {
    constexpr uint16_t kHost = 1;
    constexpr uint16_t kAttendee = 2;
    constexpr uint16_t kThird = 3;
    ASSERT_NO_FATAL_FAILURE(MeetThree());
    const std::string sAdaNotice = "UserId=2\rUserUid=" + UidOf(*m_oRoom, kAttendee);
    m_oRoom->Cue(m_uRouter, 10, sAdaNotice, kAttendee, "", kThird);
    const size_t iBefore = m_uRouter.Packets().size();
    W2Packet uToNobody;
    uToNobody.hCommand = 35;
    uToNobody.hFrom = kAttendee;
    uToNobody.sExtra = sAdaNotice;
    W2Packet uToTheHost = uToNobody;
    uToTheHost.hTo = kHost;
    m_oRoom->CueTogether(m_uRouter, {uToNobody, uToTheHost}, kThird);
    // What Bob itself writes, before the router stamps it: its request to view the attendee
    // and two heartbeats, all under its own id.
    auto Written = [&](uint16_t hCommand, uint16_t hFrom) {
        const std::vector<W2Packet> v = m_uRouter.Packets();
        int n = 0;
        for (size_t i = iBefore; i < v.size(); ++i)
            n += v[i].hCommand == hCommand && v[i].hFrom == hFrom;
        return n;
    };
    ASSERT_TRUE(PollFor([&] { return Written(47, kThird) >= 1 && Written(14, kThird) >= 2; }, 30000))
        << "the viewer's request and the heartbeats under Bob's own id\n" << Dumps();
    int iUnderNobody = 0;
    const std::vector<W2Packet> v = m_uRouter.Packets();
    for (size_t i = iBefore; i < v.size(); ++i)
        iUnderNobody += v[i].hFrom == 0;
    EXPECT_EQ(iUnderNobody, 0) << "a member wrote 0 as its own id";
    m_oRoom->Cue(m_uRouter, 5, "", kHost, "", kThird);
    ASSERT_TRUE(m_oThird->WaitForPrefix("REJECTED", 30000)) << Dumps();
    ASSERT_TRUE(m_oThird->WaitForPrefix("EXIT", 30000)) << Dumps();
    for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()})
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    for (int iTo : {0, int(kHost)})
        EXPECT_NE(sLog.find("ROUTER_PRESENTER_READY_PARTICIPANT from m_hFromUserId = 2 addressed to m_hToUserId = " +
                            std::to_string(iTo) + ": this user's id stays 3"),
                  std::string::npos)
            << iTo << "\n" << sLog;
}

// A newcomer (Bob, 3) that loses its connection while it waits for the host's word: the
// router answers its 48 under a new id (or, as some routers do, its old one), tells the others
// (28, naming Bob's uid) and asks the host again. It answers Bob itself with the reconnection
// notice (28, no list: Bob is not admitted) or as a join (31); every test runs under both
// answers. From the cut on every member may know Bob's uid, and Bob holds every word about it
// from a sender no list names host: only the host's word decides.
using RejoinAnswer = FakeMeetingRoom::Settings::RejoinAnswer;

}  // namespace

// The answer's name in a failed test's parameters.
inline void PrintTo(RejoinAnswer e, std::ostream* o) { *o << (e == RejoinAnswer::NOTICE ? "notice" : "join"); }

namespace {

class MeetingLifecycleNewcomerTest : public ::testing::WithParamInterface<std::tuple<RejoinAnswer, bool>>,
                                     public MeetingLifecycleFixture {
protected:
    MeetingLifecycleNewcomerTest() : MeetingLifecycleFixture(std::get<1>(GetParam())) {
        m_eRejoinAnswer = std::get<0>(GetParam());
        KeepLinksThroughPauses();
    }
    static constexpr uint16_t kHost = 1;
    static constexpr uint16_t kAttendee = 2;
    // Bob's log line for the host's 4 that the router's list let through.
    static constexpr const char* kHostsFourByTheList =
        "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 1 held for the admission window: the router's list names "
        "its sender host";
    // A hold the tests wait out: short enough to be quick, long enough for a word sent right
    // after the answer to arrive within it on a loaded machine.
    static constexpr int kShortHoldMs = 6000;
    // Bob asks to join, the router accepts (31), and the host has not heard of it yet.
    void NewcomerWaits(int iHoldMs = outcome_wait::kHangBoundMs, const std::vector<std::string>& vMore = {}) {
        m_bHoldJoins = true;
        ASSERT_NO_FATAL_FAILURE(MeetTwo());
        std::vector<std::string> vArguments = {"--rejection-hold-ms", std::to_string(iHoldMs)};
        vArguments.insert(vArguments.end(), vMore.begin(), vMore.end());
        ThirdJoins(vArguments);
        ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 48 0", 30000)) << Dumps();
    }
    // Bob's connection is cut.
    void CutNewcomer() {
        int iConnection = -1;
        for (const auto& m : m_oRoom->Members())
            if (m.sUserName == "Bob")
                iConnection = m.iConnection;
        EXPECT_GE(iConnection, 0);
        m_uRouter.CloseConnection(iConnection);
    }
    // The router answered Bob's reconnection: Bob's id now, and every member heard its uid.
    // Bob shows that it still waits (48 with 0, as after its join), never the meeting on.
    int NewcomerBack() {
        EXPECT_TRUE(m_oThird->WaitForPrefixCount("EXEC 48 0", 2, 30000)) << "the answer to the reconnection\n" << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 48 1"), 0) << "Bob showed the meeting on\n" << Dumps();
        const int iId = m_oRoom->UserIdOf("Bob");
        if (m_bRejoinKeepsId) {
            EXPECT_EQ(iId, 3);
        } else {
            EXPECT_GT(iId, 3);
        }
        EXPECT_TRUE(LogShows("Ada", "ROUTER_ATTENDEE_RECONNECTED_ALL")) << "the others heard the uid\n" << Dumps();
        return iId;
    }
    // Bob's connection is cut; the router answers its 48: Bob's id, returned.
    int NewcomerReconnects() {
        CutNewcomer();
        return NewcomerBack();
    }
    // Bob's log line for the router's answer to its reconnection.
    std::string AnswerLine() const {
        return m_eRejoinAnswer == RejoinAnswer::NOTICE
                   ? "command 28 (ROUTER_ATTENDEE_RECONNECTED_ALL) answers this newcomer's reconnection: it still waits "
                     "for the host's word about it"
                   : "command 31 (ROUTER_JOIN_MEETING_ATTENDEE) answers this newcomer's reconnection: it still waits for "
                     "the host's word about it";
    }
    bool LogShows(const char* sName, const std::string& sLine) {
        return PollFor([&] { return DriverLog(m_sFolder, sName).find(sLine) != std::string::npos; }, 30000);
    }
    // The router's list as the room keeps it, every member in, for a member it has not let in.
    std::string ListOfAll() {
        std::string sList;
        for (const auto& m : m_oRoom->Members())
            sList += (sList.empty() ? "" : "\n") + m.sUserName + "\r\rY\r" + std::to_string(m.iUserId) + "\r" +
                     std::to_string(m.iUserType) + "\r" + m.sUserUid + "\r0\r0\rN\r3\rN\rY\r" + std::to_string(m.iPin) +
                     "\r" + std::to_string(m.iJoinSequenceId) + "\r1";
        return sList + std::string(1, '\0');
    }
    void CueListOfAll(int iId) { m_oRoom->Cue(m_uRouter, 17, "", 0, ListOfAll(), iId); }
    // A 4 about Bob under the uid the 28 told everybody: Ada's with settings the host never
    // gives, or the host's own.
    W2Packet AttendeesFour(int iId) {
        W2Packet u;
        u.hCommand = 4;
        u.hFrom = kAttendee;
        u.sExtra = "UserId=" + std::to_string(iId) + "\rUserUid=" + UidOf(*m_oRoom, iId) +
                   "\rUserName=Bob\rUserType=2\rClientType=0\rAudioMode=2\rMutedByHost=Y\rAttendeeCanRecord=Y"
                   "\rDisplayAttendeeList=N\rRemoveAttendeeClient=Y";
        return u;
    }
    W2Packet HostsFour(int iId) { return HostsFour(iId, UidOf(*m_oRoom, iId)); }
    static W2Packet HostsFour(int iId, const std::string& sUid) {
        W2Packet u;
        u.hCommand = 4;
        u.hFrom = kHost;
        u.sExtra = "UserId=" + std::to_string(iId) + "\rUserUid=" + sUid +
                   "\rUserName=Bob\rUserType=2\rClientType=0\rAudioMode=3\rMutedByHost=N\rAttendeeCanRecord=N"
                   "\rDisplayAttendeeList=Y";
        return u;
    }
    static W2Packet Five(uint16_t hFrom, int iId) {
        W2Packet u;
        u.hCommand = 5;
        u.hFrom = hFrom;
        u.hTo = uint16_t(iId);
        return u;
    }
    W2Packet HostsFive(int iId) { return Five(kHost, iId); }
    void Cue(const W2Packet& u, int iId) { m_oRoom->Cue(m_uRouter, u.hCommand, u.sExtra, u.hFrom, "", iId); }
    // Bob never showed itself admitted (an admission shows the audio mode it settles), nor any
    // of Ada's settings. The host answers the router's report that a member is back (28) with
    // its options (97) and its conference-call information (235) to that member: once the
    // list names the host they are the host's word, and may show a right to record (19) and
    // an audio mode of their own (37 without text), also after the host's 5.
    void NoForgedAdmissionShown() {
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>"), 0) << "Bob showed itself admitted\n" << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 20 1"), 0) << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 15 0"), 0) << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>2<"), 0) << Dumps();
    }
    // Bob shows the host's settings (audio mode, mute, may record, the list shown, its client
    // kept), never Ada's, and never the meeting on (the host's options after the list may add
    // a right to record: NoForgedAdmissionShown).
    void HostsSettingsShown() {
        EXPECT_GE(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>3<"), 1) << Dumps();
        EXPECT_GE(m_oThird->CountPrefix("EXEC 19 0"), 1) << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 20 1"), 0) << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 15 0"), 0) << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 37 <__AudioMode__>2<"), 0) << Dumps();
        EXPECT_EQ(m_oThird->Count([](const std::string& s) { return MicStatusOf(s) >= 0 && (MicStatusOf(s) & 0x04); }), 0)
            << "Bob was muted by Ada's word\n" << Dumps();
        EXPECT_EQ(m_oThird->CountPrefix("EXEC 48 1"), 0) << Dumps();
    }
    // Bob is turned away and ends; the others end cleanly.
    void NewcomerTurnedAway() {
        ASSERT_TRUE(m_oThird->WaitForPrefix("REJECTED", 30000)) << Dumps();
        ASSERT_TRUE(m_oThird->WaitForPrefix("EXIT", 30000)) << Dumps();
        for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()}) {
            EXPECT_TRUE(o->Finish()) << Dumps();
        }
    }
    // Bob lists the three of them under iId and, when the room let it in (the host's own 4
    // passed the room), hears the host's chat; everybody ends cleanly.
    void NewcomerIn(int iId, bool bRoomLetItIn = true) {
        ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada " + std::to_string(iId) + ":10:Bob", 30000))
            << Dumps();
        if (bRoomLetItIn) {
            m_oHost->Send("CHAT 0 welcome back");
            ASSERT_TRUE(m_oThird->WaitForPrefix("CHAT 1 0 Hanna to all|welcome back", 30000)) << Dumps();
        }
        for (DriverProcess* o : {m_oHost.get(), m_oAttendee.get(), m_oThird.get()}) {
            EXPECT_TRUE(o->Finish()) << Dumps();
        }
        EXPECT_EQ(m_oThird->CountPrefix("REJECTED"), 0) << Dumps();
    }
    // The host's 4 about the new id admits Bob: the window stayed open across the
    // reconnection, and the list names the host. With bForgedFive an attendee's 5, held
    // before the cut, is never applied.
    void ReconnectedNewcomerIsAdmitted(bool bForgedFive) {
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits());
        if (bForgedFive) {
            m_oRoom->Cue(m_uRouter, 5, "", kAttendee, "", 3);
            ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, no host listed yet: held"))
                << Dumps();
        }
        const int iNewId = NewcomerReconnects();
        ASSERT_FALSE(HasFailure());
        m_oRoom->ReleaseJoin(m_uRouter, iNewId);
        ASSERT_NO_FATAL_FAILURE(NewcomerIn(iNewId));
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        EXPECT_NE(sLog.find(AnswerLine()), std::string::npos) << sLog;
        EXPECT_NE(sLog.find(kHostsFourByTheList), std::string::npos) << sLog;
        EXPECT_EQ(sLog.find("HOST_REJECT_ATTENDEE : m_hTotalLength"), std::string::npos) << "the 5 reached its handler\n"
                                                                                          << sLog;
        if (bForgedFive) {
            EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the admission window is "
                                "dropped"),
                      std::string::npos)
                << sLog;
        }
    }
    // After the reconnection every member heard Bob's uid (28): an attendee's 4 under it is
    // held, the router's list names the host, and the host's 5 turns Bob away, whether it
    // comes after the list or before it.
    void ForgedAdmissionLosesToTheHost(bool bHostSpeaksFirst) {
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits());
        const int iNewId = NewcomerReconnects();
        ASSERT_FALSE(HasFailure());
        Cue(AttendeesFour(iNewId), iNewId);
        ASSERT_TRUE(LogShows("Bob", "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, no host listed yet: held"))
            << Dumps();
        if (bHostSpeaksFirst) {
            Cue(HostsFive(iNewId), iNewId);
            ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1, no host listed yet: held"))
                << Dumps();
        }
        CueListOfAll(iNewId);
        if (!bHostSpeaksFirst) {
            ASSERT_TRUE(m_oThird->WaitForPrefix("LIST 3 1:5:Hanna 2:10:Ada " + std::to_string(iNewId) + ":10:Bob", 30000))
                << Dumps();
            Cue(HostsFive(iNewId), iNewId);
        }
        ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
        NoForgedAdmissionShown();
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        EXPECT_NE(sLog.find("command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2 held for the admission window is dropped"),
                  std::string::npos)
            << sLog;
    }
    // The host's 5 and Ada's 4 reach Bob together after its reconnection, the 5 first; with
    // bList the router's list follows.
    void HostsFiveThenAttendeesFour(bool bList) {
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits(bList ? outcome_wait::kHangBoundMs : kShortHoldMs));
        const int iNewId = NewcomerReconnects();
        ASSERT_FALSE(HasFailure());
        m_oRoom->CueTogether(m_uRouter, {HostsFive(iNewId), AttendeesFour(iNewId)}, iNewId);
        ASSERT_TRUE(LogShows("Bob", "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, no host listed yet: held"))
            << Dumps();
        if (bList)
            CueListOfAll(iNewId);
        ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
        NoForgedAdmissionShown();
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        EXPECT_NE(sLog.find(bList ? "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window: "
                                    "the router's list names its sender host"
                                  : "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window: "
                                    "the hold ended with no list, and a 5 wins over the 4s held beside it"),
                  std::string::npos)
            << sLog;
    }
    // Ada's 5 reaches Bob before its connection is cut; the router keeps Bob's reconnection
    // waiting longer than the hold, then gives it back its id. With bHostAdmits the host, asked
    // again, admits Bob.
    void FiveHeldAcrossALongCut(bool bHostAdmits) {
        m_bRejoinKeepsId = true;
        m_bHoldRejoins = true;
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kShortHoldMs));
        m_oRoom->Cue(m_uRouter, 5, "", kAttendee, "", 3);
        ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, no host listed yet: held"))
            << Dumps();
        CutNewcomer();
        ASSERT_TRUE(m_uRouter.WaitFor([&] { return m_oRoom->HeldRejoins() > 0; }, 30000)) << Dumps();
        // The 5's first due time passes while the connection is cut.
        std::this_thread::sleep_for(std::chrono::milliseconds(kShortHoldMs + 1000));
        EXPECT_EQ(m_oThird->CountPrefix("REJECTED"), 0) << "applied during the cut\n" << Dumps();
        const auto tReleased = std::chrono::steady_clock::now();
        m_oRoom->ReleaseRejoins(m_uRouter);
        ASSERT_EQ(NewcomerBack(), 3);
        if (bHostAdmits) {
            m_oRoom->ReleaseJoin(m_uRouter, 3);
            ASSERT_NO_FATAL_FAILURE(NewcomerIn(3));
            const std::string sLog = DriverLog(m_sFolder, "Bob");
            EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the admission window is "
                                "dropped: its sender is listed now, and not as the host"),
                      std::string::npos)
                << sLog;
            return;
        }
        // Nobody speaks for Bob: the 5 is applied once a hold counted from the answer has
        // ended, never earlier (the answer came after the release).
        std::chrono::steady_clock::time_point tRejected;
        ASSERT_TRUE(m_oThird->TimeOf("REJECTED", tRejected, 30000)) << Dumps();
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(tRejected - tReleased).count(), kShortHoldMs)
            << Dumps();
        ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        EXPECT_NE(sLog.find("held word(s) due in " + std::to_string(kShortHoldMs) + " ms, counted from this reconnection's answer"),
                  std::string::npos)
            << sLog;
        EXPECT_LT(sLog.find(AnswerLine()), sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2 held for the "
                                                     "admission window: no 4 about this user came, taken"))
            << sLog;
    }
    // Ada's word (a 5, or a 4 with settings of her own) reaches Bob after its reconnection; the
    // host's 4 comes half a hold later, its list only after Ada's word is due. The clock waits
    // for the host's word to be due too: the list decides, and Bob shows the host's settings.
    void HostsFourAfterAnotherWordWithItsListAfterThatOnesDueTime(bool bAttendeesFive) {
        constexpr int kHoldMs = 10000;
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kHoldMs));
        const int iNewId = NewcomerReconnects();
        ASSERT_FALSE(HasFailure());
        Cue(bAttendeesFive ? Five(kAttendee, iNewId) : AttendeesFour(iNewId), iNewId);
        ASSERT_TRUE(LogShows("Bob", bAttendeesFive ? "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, no host "
                                                     "listed yet: held"
                                                   : "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, no host "
                                                     "listed yet: held"))
            << Dumps();
        // Bob held Ada's word no later than now.
        const auto tHeld = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(tHeld + std::chrono::milliseconds(kHoldMs / 2));
        Cue(HostsFour(iNewId), iNewId);
        std::this_thread::sleep_until(tHeld + std::chrono::milliseconds(kHoldMs + kHoldMs / 10));
        CueListOfAll(iNewId);
        ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 37 <__AudioMode__>3<", 30000)) << Dumps();
        ASSERT_NO_FATAL_FAILURE(NewcomerIn(iNewId, false));
        HostsSettingsShown();
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        EXPECT_NE(sLog.find(kHostsFourByTheList), std::string::npos) << sLog;
    }
    // The host's 5 is held before the cut; the router's answer gives Bob a new id, and the
    // host's word about that id comes in the same read as the answer: a 5 turns Bob away when
    // it is due (no list), a 4 with the list naming the host admits Bob with the host's
    // settings. The 5 about the old id goes before the new word is judged.
    void HostsWordInTheAnswersRead(bool bFour) {
        m_bHoldRejoins = true;
        ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kShortHoldMs));
        Cue(HostsFive(3), 3);
        ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1, no host listed yet: held"))
            << Dumps();
        // Bob keeps its uid; the packets go with the answer, built while the room is locked.
        const std::string sUid = UidOf(*m_oRoom, 3);
        CutNewcomer();
        ASSERT_TRUE(m_uRouter.WaitFor([&] { return m_oRoom->HeldRejoins() > 0; }, 30000)) << Dumps();
        m_oRoom->ReleaseRejoins(m_uRouter, [&](int iId) {
            return std::vector<W2Packet>{bFour ? HostsFour(iId, sUid) : HostsFive(iId)};
        });
        const int iNewId = NewcomerBack();
        ASSERT_FALSE(HasFailure());
        const std::string sWord = bFour ? "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 1"
                                        : "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1";
        ASSERT_TRUE(LogShows("Bob", sWord + ", no host listed yet: held")) << Dumps();
        const std::string sStale = "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window is "
                                   "dropped: it is addressed to an id that is not this user's any more";
        if (bFour) {
            CueListOfAll(iNewId);
            ASSERT_TRUE(m_oThird->WaitForPrefix("EXEC 37 <__AudioMode__>3<", 30000)) << Dumps();
            ASSERT_NO_FATAL_FAILURE(NewcomerIn(iNewId, false));
            HostsSettingsShown();
        } else {
            ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
        }
        const std::string sLog = DriverLog(m_sFolder, "Bob");
        // The host's word about the new id is the last it held.
        EXPECT_LT(sLog.find(sStale), sLog.rfind(sWord + ", no host listed yet: held")) << sLog;
        EXPECT_EQ(sLog.find("a word of its sender is held already"), std::string::npos) << sLog;
    }
};

TEST_P(MeetingLifecycleNewcomerTest, ANewcomerCutWhileItWaitsIsAdmittedByTheHostAfterItsReconnection) {
    ReconnectedNewcomerIsAdmitted(false);
}

TEST_P(MeetingLifecycleNewcomerTest, AFiveHeldBeforeANewcomersReconnectionIsNeverApplied) {
    ReconnectedNewcomerIsAdmitted(true);
}

TEST_P(MeetingLifecycleNewcomerTest, AnAdmissionUnderTheUidARejoinPublishedLosesToTheHostsFiveAfterTheList) {
    ForgedAdmissionLosesToTheHost(false);
}

TEST_P(MeetingLifecycleNewcomerTest, AnAdmissionUnderTheUidARejoinPublishedLosesToTheHostsFiveHeldUntilTheList) {
    ForgedAdmissionLosesToTheHost(true);
}

TEST_P(MeetingLifecycleNewcomerTest, TheHostsFiveThenAnAttendeesFourAfterTheRejoinTurnTheNewcomerAwayWithTheList) {
    HostsFiveThenAttendeesFour(true);
}

TEST_P(MeetingLifecycleNewcomerTest, TheHostsFiveThenAnAttendeesFourAfterTheRejoinTurnTheNewcomerAwayWithoutAList) {
    HostsFiveThenAttendeesFour(false);
}

// The host's 5 comes while Bob waits; Bob's link breaks, the router gives it back its id, and
// Ada, who heard the uid, answers the 28 with her 4: the host's 5 still turns Bob away.
TEST_P(MeetingLifecycleNewcomerTest, TheHostsFiveBeforeTheCutOutlastsAnAttendeesFourAfterIt) {
    m_bRejoinKeepsId = true;
    ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kShortHoldMs));
    Cue(HostsFive(3), 3);
    ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1, no host listed yet: held")) << Dumps();
    ASSERT_EQ(NewcomerReconnects(), 3);
    Cue(AttendeesFour(3), 3);
    ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
    NoForgedAdmissionShown();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find("command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, no host listed yet: held"), std::string::npos)
        << sLog;
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window: the hold "
                        "ended with no list, and a 5 wins"),
              std::string::npos)
        << sLog;
}

// Ada's 4 comes first, then the host's real 4 (asked again with 30) and the router's list: the
// host's settings stand, not Ada's.
TEST_P(MeetingLifecycleNewcomerTest, AnAttendeesFourThenTheHostsFourAndTheListLeaveTheHostsSettings) {
    ASSERT_NO_FATAL_FAILURE(NewcomerWaits());
    const int iNewId = NewcomerReconnects();
    ASSERT_FALSE(HasFailure());
    Cue(AttendeesFour(iNewId), iNewId);
    ASSERT_TRUE(LogShows("Bob", "command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2, no host listed yet: held"))
        << Dumps();
    m_oRoom->ReleaseJoin(m_uRouter, iNewId);
    ASSERT_NO_FATAL_FAILURE(NewcomerIn(iNewId));
    // What the host really said.
    const std::string sHostsWord = AdmissionSeen(kHost, iNewId);
    ASSERT_FALSE(sHostsWord.empty()) << Dumps();
    ASSERT_EQ(ValueIn(sHostsWord, "MutedByHost"), "N");
    ASSERT_EQ(ValueIn(sHostsWord, "AttendeeCanRecord"), "N");
    ASSERT_EQ(ValueIn(sHostsWord, "DisplayAttendeeList"), "Y");
    ASSERT_EQ(ValueIn(sHostsWord, "AudioMode"), "3");
    HostsSettingsShown();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find(kHostsFourByTheList), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("command 4 (HOST_NEW_ATTENDEE_ALL) from m_hFromUserId = 2 held for the admission window is dropped"),
              std::string::npos)
        << sLog;
}

// Ada's 4, then the host's 5, and no list (a router lists only admitted members): both held,
// Bob shows nothing but that it waits for the host, and the 5 wins when the clock decides.
TEST_P(MeetingLifecycleNewcomerTest, AnAttendeesFourThenTheHostsFiveWithNoListTurnTheNewcomerAwayWhenTheHoldEnds) {
    ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kShortHoldMs));
    const int iNewId = NewcomerReconnects();
    ASSERT_FALSE(HasFailure());
    m_oRoom->CueTogether(m_uRouter, {AttendeesFour(iNewId), HostsFive(iNewId)}, iNewId);
    ASSERT_TRUE(LogShows("Bob", "(2 word(s) held); this user still waits for the host's word")) << Dumps();
    ASSERT_NO_FATAL_FAILURE(NewcomerTurnedAway());
    NoForgedAdmissionShown();
    EXPECT_EQ(m_oThird->CountPrefix("EXEC 48 0"), 2) << "the answers: Bob waits for the host\n" << Dumps();
    EXPECT_EQ(m_oThird->CountPrefix("EXEC 48 1"), 0) << Dumps();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find("this user still waits for the host's word"), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 1 held for the admission window: the hold "
                        "ended with no list, and a 5 wins over the 4s held beside it"),
              std::string::npos)
        << sLog;
}

// A 5 held before a cut the router keeps longer than the hold, the same id given back: not
// applied during the cut, and the host asked again after the answer still admits.
TEST_P(MeetingLifecycleNewcomerTest, AFiveHeldAcrossALongCutWithTheSameIdLosesToTheHostsFourAfterTheRejoin) {
    FiveHeldAcrossALongCut(true);
}

// The same with nobody answering for Bob: the 5 is applied a whole hold after the answer.
TEST_P(MeetingLifecycleNewcomerTest, AFiveHeldAcrossALongCutWithTheSameIdWaitsAHoldCountedFromTheRejoin) {
    FiveHeldAcrossALongCut(false);
}

TEST_P(MeetingLifecycleNewcomerTest, AnAttendeesFiveThenTheHostsFourHalfAHoldLaterAndItsListAfterTheFiveWasDueAdmit) {
    HostsFourAfterAnotherWordWithItsListAfterThatOnesDueTime(true);
}

TEST_P(MeetingLifecycleNewcomerTest, AnAttendeesFourThenTheHostsFourHalfAHoldLaterAndItsListAfterTheFourWasDueLeaveTheHostsSettings) {
    HostsFourAfterAnotherWordWithItsListAfterThatOnesDueTime(false);
}

TEST_P(MeetingLifecycleNewcomerTest, TheHostsFiveAboutTheNewIdInTheAnswersReadTurnsTheNewcomerAway) {
    HostsWordInTheAnswersRead(false);
}

TEST_P(MeetingLifecycleNewcomerTest, TheHostsFourAboutTheNewIdInTheAnswersReadAdmitsWithTheList) {
    HostsWordInTheAnswersRead(true);
}

// Seventy participants' 5s about Bob after its reconnection: each is held in a place of its
// own, none locks the host's 4 out, and the list applies the host's word.
TEST_P(MeetingLifecycleNewcomerTest, SeventyParticipantsWordsDoNotLockTheHostsFourOut) {
    ASSERT_NO_FATAL_FAILURE(NewcomerWaits());
    const int iNewId = NewcomerReconnects();
    ASSERT_FALSE(HasFailure());
    std::vector<W2Packet> vFives;
    for (uint16_t hFrom = 100; hFrom < 170; ++hFrom)
        vFives.push_back(Five(hFrom, iNewId));
    m_oRoom->CueTogether(m_uRouter, vFives, iNewId);
    ASSERT_TRUE(LogShows("Bob", "(70 word(s) held); this user still waits for the host's word")) << Dumps();
    m_oRoom->ReleaseJoin(m_uRouter, iNewId);
    ASSERT_NO_FATAL_FAILURE(NewcomerIn(iNewId));
    HostsSettingsShown();
    const std::string sLog = DriverLog(m_sFolder, "Bob");
    EXPECT_NE(sLog.find(kHostsFourByTheList), std::string::npos) << sLog;
    EXPECT_EQ(CountIn(sLog, "held for the admission window is dropped: its sender is listed now, and not as the host"), 70)
        << sLog;
}

// The router keeps Bob's reconnection unanswered past the wait's limit: what Bob held (Ada's
// 5) is dropped, with a log line, and Bob keeps waiting; the host, asked again after the
// answer, admits it.
TEST_P(MeetingLifecycleNewcomerTest, AWaitForTheReconnectionsAnswerPastItsLimitDropsWhatWasHeld) {
    constexpr int kWaitLimitMs = 2000;
    m_bRejoinKeepsId = true;
    m_bHoldRejoins = true;
    ASSERT_NO_FATAL_FAILURE(NewcomerWaits(kShortHoldMs, {"--rejoin-wait-limit-ms", std::to_string(kWaitLimitMs)}));
    m_oRoom->Cue(m_uRouter, 5, "", kAttendee, "", 3);
    ASSERT_TRUE(LogShows("Bob", "command 5 (HOST_REJECT_ATTENDEE) from m_hFromUserId = 2, no host listed yet: held")) << Dumps();
    CutNewcomer();
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return m_oRoom->HeldRejoins() > 0; }, 30000)) << Dumps();
    ASSERT_TRUE(LogShows("Bob", "admission window: no answer ended the reconnection's wait within " +
                                    std::to_string(kWaitLimitMs) + " ms: 1 held word(s) dropped; this user keeps waiting"))
        << Dumps();
    m_oRoom->ReleaseRejoins(m_uRouter);
    ASSERT_EQ(NewcomerBack(), 3);
    // Longer than the hold counted from the answer: the 5, had it stayed, would be applied.
    std::this_thread::sleep_for(std::chrono::milliseconds(kShortHoldMs + 1000));
    EXPECT_EQ(m_oThird->CountPrefix("REJECTED"), 0) << Dumps();
    m_oRoom->ReleaseJoin(m_uRouter, 3);
    ASSERT_NO_FATAL_FAILURE(NewcomerIn(3));
}

INSTANTIATE_TEST_SUITE_P(
    RejoinAnswer, MeetingLifecycleNewcomerTest,
    ::testing::Combine(::testing::Values(RejoinAnswer::NOTICE, RejoinAnswer::JOIN), ::testing::Values(false, true)),
    [](const ::testing::TestParamInfo<std::tuple<RejoinAnswer, bool>>& u) {
        return std::string(std::get<0>(u.param) == RejoinAnswer::NOTICE ? "Notice" : "Join") +
               (std::get<1>(u.param) ? "On" : "Off");
    });

}  // namespace
