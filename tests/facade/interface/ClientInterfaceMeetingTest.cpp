// The facade's meeting operations between real clients: a host and two attendees, each a
// live client in a process of its own under the meeting driver, meet through the fake
// router's meeting room. A calls the facade as a front end would; the room records what A's
// client sent, byte for byte, and B's and the host's front ends show what they received.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/DriverMeeting.h"
#include "common/W2Codec.h"
#include "platform/PlatformPaths.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-facade";
// Generous: the suite runs in parallel under the sanitizers on a loaded machine.
constexpr int kWaitMs = 60000;

class ClientInterfaceMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    ClientInterfaceMeetingTest() : DriverMeeting(QL_FACADE_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "facademeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~ClientInterfaceMeetingTest() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }
    DriverProcess& StartDriver(const char* sRole, const char* sName) {
        EXPECT_TRUE(Start(m_sFolder, sRole, sName, kWaitMs)) << sName;
        return *m_vDrivers.back();
    }
    void StartMeeting() {
        ASSERT_TRUE(Open());
        ASSERT_TRUE(HostMeeting(StartDriver("HOST", "Hal"), "Ops", kWaitMs)) << Dumps();
        for (const char* sName : {"Ada", "Bea"})
            ASSERT_TRUE(JoinMeeting(StartDriver("ATTENDEE", sName), sName, kWaitMs)) << Dumps();
        m_iA = m_oRoom->UserIdOf("Ada");
        m_iB = m_oRoom->UserIdOf("Bea");
        m_iHost = m_oRoom->UserIdOf("Hal");
        ASSERT_TRUE(m_iA > 0 && m_iB > 0 && m_iHost > 0);
        ASSERT_TRUE(B().WaitForPrefix("LIST 3", kWaitMs)) << Dumps();
        ASSERT_TRUE(A().WaitForPrefix("LIST 3", kWaitMs)) << Dumps();
    }
    DriverProcess& Host() { return *m_vDrivers[0]; }
    DriverProcess& A() { return *m_vDrivers[1]; }
    DriverProcess& B() { return *m_vDrivers[2]; }

    // The packets of a command that the room received from A, in order.
    std::vector<W2Packet> FromA(uint16_t hCommand) {
        std::vector<W2Packet> v;
        for (const auto& s : m_oRoom->SeenPackets())
            if (s.uPacket.hCommand == hCommand && s.uPacket.hFrom == m_iA)
                v.push_back(s.uPacket);
        return v;
    }
    bool WaitFromA(uint16_t hCommand, size_t iCount = 1) {
        return m_uRouter.WaitFor([&] { return FromA(hCommand).size() >= iCount; }, kWaitMs);
    }
    std::string ReadLog(const char* sName) {
        std::ifstream in(m_sFolder + "/" + sName + "/" + sName + ".txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_sFolder;
    int m_iA = 0, m_iB = 0, m_iHost = 0;
};

TEST_F(ClientInterfaceMeetingTest, ChatFromTheFacadeReachesItsRecipientsDeciphered) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    const std::string sA = std::to_string(m_iA);
    A().Send("FCHAT 0 hello everybody");
    A().Send("FCHAT -1 for the staff only");
    A().Send("FCHAT " + std::to_string(m_iB) + " just for Bea");
    // To everybody: B and the host; to the staff: the host; to B: B alone.
    ASSERT_TRUE(B().WaitForPrefix("CHAT " + sA + " 0 Ada to all|hello everybody", kWaitMs)) << Dumps();
    ASSERT_TRUE(Host().WaitForPrefix("CHAT " + sA + " 0 Ada to all|hello everybody", kWaitMs)) << Dumps();
    ASSERT_TRUE(Host().WaitForPrefix("CHAT " + sA + " -1 Ada to staff|for the staff only", kWaitMs)) << Dumps();
    ASSERT_TRUE(B().WaitForPrefix("CHAT " + sA + " " + std::to_string(m_iB) + " Ada to Bea|just for Bea", kWaitMs))
        << Dumps();
    // The chat travelled scrambled: the router saw none of the words.
    for (const auto& s : m_oRoom->SeenPackets())
        EXPECT_EQ(s.uPacket.sData.find("everybody"), std::string::npos) << "command " << s.uPacket.hCommand;
    EXPECT_EQ(B().CountPrefix("CHAT " + sA + " -1"), 0) << "an attendee got the staff's chat";
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

TEST_F(ClientInterfaceMeetingTest, MeetingOperationsReachTheRouterByteForByte) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    const uint16_t hA = uint16_t(m_iA);

    // Refusing remote access sends nothing; allowing it sends the computer name.
    A().Send("FREMOTE N pc-refused secret-refused sup-1");
    A().Send("FREMOTE Y abc secret-pw sup-2");
    ASSERT_TRUE(WaitFromA(138)) << Dumps();
    ASSERT_EQ(FromA(138).size(), 1u) << "the refusal was sent";
    const W2Packet u138 = FromA(138)[0];
    EXPECT_EQ(u138.hTo, 0);
    EXPECT_EQ(u138.sExtra, std::string("ComputerName=abc\0", 17));
    EXPECT_TRUE(u138.sData.empty());

    // The shared window: minimised twice, normal twice, then lost while minimised.
    A().Send("FWINDOW 1 0");
    A().Send("FWINDOW 1 0");
    A().Send("FWINDOW 0 0");
    A().Send("FWINDOW 0 0");
    A().Send("FWINDOW 1 0");
    A().Send("FWINDOW 0 1");
    // The meeting status: paused and minimised at once, then the same again, then clear.
    A().Send("FMEETINGSTATUS 1 1");
    A().Send("FMEETINGSTATUS 1 1");
    A().Send("FMEETINGSTATUS 0 0");
    A().Send("FSTOPANNOTATION");
    ASSERT_TRUE(WaitFromA(173)) << Dumps();

    // Window: 60, 60, 61 with the counter's numbers, then 60 (the lost notice stays inside).
    // Status: 60, 89 "bPaused=Y", then 61, 89 "bPaused=N".
    std::vector<std::pair<uint16_t, std::string>> vSeen;
    for (const auto& s : m_oRoom->SeenPackets())
        if (s.uPacket.hFrom == hA && (s.uPacket.hCommand == 60 || s.uPacket.hCommand == 61 || s.uPacket.hCommand == 89 ||
                                      s.uPacket.hCommand == 56 || s.uPacket.hCommand == 173))
            vSeen.push_back({s.uPacket.hCommand, s.uPacket.sExtra});
    const std::vector<std::pair<uint16_t, std::string>> vExpected = {
        {60, ""}, {60, ""}, {61, ""}, {60, ""},
        {60, ""}, {89, std::string("bPaused=Y\0", 10)}, {61, ""}, {89, std::string("bPaused=N\0", 10)},
        {173, ""}};
    EXPECT_EQ(vSeen, vExpected) << Dumps();
    std::vector<uint16_t> vSequence;
    for (const W2Packet& u : FromA(60))
        vSequence.push_back(u.hSequence);
    for (const W2Packet& u : FromA(61))
        vSequence.push_back(u.hSequence);
    // The shared-window counter numbers its packets 1, 2, 4 (60) and 3 (61), before the
    // status report's packets, which carry no number of it.
    ASSERT_GE(vSequence.size(), 4u);
    EXPECT_EQ(vSequence[0], 1);
    EXPECT_EQ(vSequence[1], 2);
    EXPECT_EQ(vSequence[2], 4);

    // A's front end heard of the minimised presenter once per change, after the packets.
    EXPECT_TRUE(A().WaitForPrefix("EXEC 33", kWaitMs)) << Dumps();

    // The password given with the remote-access answer never reaches A's log.
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
    const std::string sLog = ReadLog("Ada");
    EXPECT_NE(sLog.find("ATTENDEE_BECOME_REMOTE_ACCESS_HOST_ROUTER"), std::string::npos);
    EXPECT_EQ(sLog.find("secret-pw"), std::string::npos);
    EXPECT_EQ(sLog.find("secret-refused"), std::string::npos);
}

TEST_F(ClientInterfaceMeetingTest, AnnotationCommandsTravelByRoleAndAreParsedByTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(StartMeeting());
    const std::string sA = std::to_string(m_iA);
    // A views: its command goes to the presenter as 306.
    A().Send("FANNOTATE " + std::to_string(m_iB) + " 0 11 0 5 6 10,20;15,24;");
    ASSERT_TRUE(WaitFromA(306)) << Dumps();
    ASSERT_TRUE(B().WaitForPrefix("ANNOT " + sA + " 0 11 0 5 6 " + sA + " 7 10,20;15,24;", kWaitMs)) << Dumps();
    const W2Packet u306 = FromA(306)[0];
    EXPECT_EQ(u306.hTo, m_iB);
    const std::string sText = "Command=0\rSequenceId=11\rAnnotationPenType=0\rX1=5\rY1=6\rX2=0\rY2=0\rWidth=4\rHeight=0\r"
                              "Length=0\rAnnotationColor=7\rUserId=" + sA;
    EXPECT_EQ(u306.sExtra, sText + std::string(1, '\0'));
    EXPECT_EQ(u306.sData, std::string("10,20;15,24;\0", 13));

    // A may present (the router's notice 37): the next command goes out as 305.
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", m_iA);
    ASSERT_TRUE(A().WaitForPrefix("POST 5122", kWaitMs)) << Dumps();
    A().Send("FANNOTATE " + std::to_string(m_iB) + " 1 12 5 7 8 16,25;");
    ASSERT_TRUE(WaitFromA(305)) << Dumps();
    const W2Packet u305 = FromA(305)[0];
    EXPECT_EQ(u305.hTo, m_iB);
    EXPECT_EQ(u305.sExtra.rfind("Command=1\rSequenceId=12\r", 0), 0u) << u305.sExtra;
    // B has not been told that A presents (only A heard the 37): a presenter's stroke from
    // A is nobody's at B and never reaches its front end.
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
    EXPECT_EQ(B().CountPrefix("ANNOT " + sA + " 1 12"), 0) << Dumps();
    EXPECT_NE(ReadLog("Bea").find("command 305 (PRESENTER_ANNOTATION_COMMAND_VIEWER) from m_hFromUserId = " + sA +
                                  ", but only "),
              std::string::npos);
}

TEST_F(ClientInterfaceMeetingTest, ClientStatusFollowsTheMeeting) {
    ASSERT_TRUE(Open());
    DriverProcess& oHost = StartDriver("HOST", "Hal");
    oHost.Send("FSTATUS");
    ASSERT_TRUE(oHost.WaitForPrefix("STATUS ", kWaitMs)) << Dumps();
    EXPECT_EQ(oHost.CountPrefix("STATUS 0"), 1) << "in a meeting before any join" << Dumps();
    ASSERT_TRUE(HostMeeting(oHost, "Ops", kWaitMs)) << Dumps();
    oHost.Send("FSTATUS");
    ASSERT_TRUE(oHost.WaitForPrefix("STATUS 1", kWaitMs)) << Dumps();
    EXPECT_TRUE(oHost.Finish()) << Dumps();
}

}  // namespace
