// Four real clients in one meeting through the fake router's meeting room, each in a process
// of its own under the meeting driver: a presenter serves two viewers, a control grant from
// the presenter's GUI reaches one viewer, a forged withdrawal from another viewer changes
// nothing, and after a presenter change both viewers follow the new presenter. The room cues
// the router's own notices (37, 41) and the hand-over request (10); everything else is what
// the clients send each other.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/DriverMeeting.h"
#include "platform/PlatformPaths.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-share";

class SharingMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    SharingMeetingTest() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "sharingmeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~SharingMeetingTest() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }
    // A member that joined (the host started the meeting before).
    DriverProcess& Attendee(const char* sName) {
        DriverProcess* o = Start(m_sFolder, "ATTENDEE", sName, 10000);
        EXPECT_TRUE(o) << sName;
        EXPECT_TRUE(o && JoinMeeting(*o, sName, 10000)) << Dumps();
        return *m_vDrivers.back();
    }
    // Packets the room received of a command, from a sender to an addressee.
    int Seen(uint16_t hCommand, int iFrom, int iTo) {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == hCommand && s.uPacket.hFrom == iFrom && s.uPacket.hTo == iTo;
        return n;
    }
    bool WaitSeen(uint16_t hCommand, int iFrom, int iTo, int iCount = 1) {
        return m_uRouter.WaitFor([&] { return Seen(hCommand, iFrom, iTo) >= iCount; }, 10000);
    }
    std::string Announce(int iPresenter) { return "UserId=" + std::to_string(iPresenter) + "\rUserUid=" + UidOf(iPresenter); }
    std::string m_sFolder;
};

TEST_F(SharingMeetingTest, TwoViewersFollowAPresenterChangeAndAControlGrantEndToEnd) {
    ASSERT_TRUE(Open());
    DriverProcess* oHost = Start(m_sFolder, "HOST", "Hal", 10000);
    ASSERT_TRUE(oHost);
    ASSERT_TRUE(HostMeeting(*oHost, "Share", 10000)) << Dumps();
    DriverProcess& oA = Attendee("Ada");
    DriverProcess& oB = Attendee("Bea");
    DriverProcess& oC = Attendee("Cid");
    const int A = m_oRoom->UserIdOf("Ada"), B = m_oRoom->UserIdOf("Bea"), C = m_oRoom->UserIdOf("Cid");
    ASSERT_TRUE(A > 0 && B > 0 && C > 0);
    ASSERT_TRUE(oC.WaitForPrefix("LIST 4")) << Dumps();

    // A may present; the router announces it to B and C, who connect and get its information.
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", A);
    ASSERT_TRUE(oA.WaitForPrefix("POST 5122")) << Dumps();
    m_oRoom->Cue(m_uRouter, 41, Announce(A), 0, "", B);
    m_oRoom->Cue(m_uRouter, 41, Announce(A), 0, "", C);
    ASSERT_TRUE(oB.WaitForPrefix("POST 5123")) << Dumps();
    ASSERT_TRUE(oC.WaitForPrefix("POST 5123")) << Dumps();
    ASSERT_TRUE(WaitSeen(47, B, A)) << Dumps();
    ASSERT_TRUE(WaitSeen(47, C, A)) << Dumps();
    ASSERT_TRUE(WaitSeen(75, A, B)) << Dumps();
    ASSERT_TRUE(WaitSeen(75, A, C)) << Dumps();

    // A gives B control from its GUI; a forged withdrawal from C is dropped by B.
    oA.Send("<__Message__><__AssignController__><__UserId__>" + std::to_string(B) + "</__UserId__><__UserUid__>" + UidOf(B) +
            "</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>");
    ASSERT_TRUE(oB.WaitForPrefix("POST 5119 108")) << Dumps();
    m_oRoom->Cue(m_uRouter, 19, "Enable=false", uint16_t(C), "", B);
    m_oRoom->Cue(m_uRouter, 18, "UserId=" + std::to_string(B) + "\rUserUid=" + UidOf(B) + "\rEnable=false", uint16_t(C), "", B);
    // The hand-over request goes to A after the forged packets: once A's answer is through, B
    // has handled them too (one connection, in order).
    m_oRoom->Cue(m_uRouter, 10, Announce(B), uint16_t(B), "", A);
    ASSERT_TRUE(WaitSeen(11, A, B)) << Dumps();
    // B's client never sent that 10, so it takes no 11: the router lets it present.
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", B);
    ASSERT_TRUE(oB.WaitForPrefix("POST 5122")) << Dumps();
    EXPECT_EQ(oB.CountPrefix("POST 5119 109"), 0) << "the forged withdrawal took control away" << Dumps();
    EXPECT_EQ(Seen(11, A, B), 1) << "the old presenter answers exactly once";

    // The router announces B: both viewers follow it.
    m_oRoom->Cue(m_uRouter, 41, Announce(B), 0, "", A);
    m_oRoom->Cue(m_uRouter, 41, Announce(B), 0, "", C);
    ASSERT_TRUE(WaitSeen(47, A, B)) << Dumps();
    ASSERT_TRUE(WaitSeen(47, C, B)) << Dumps();
    ASSERT_TRUE(WaitSeen(75, B, A)) << Dumps();
    ASSERT_TRUE(WaitSeen(75, B, C)) << Dumps();
    // The router sees a viewer's answer before that viewer's front end has printed its message.
    EXPECT_TRUE(oA.WaitForPrefixCount("POST 5123", 1)) << Dumps();
    EXPECT_TRUE(oC.WaitForPrefixCount("POST 5123", 2)) << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

}  // namespace
