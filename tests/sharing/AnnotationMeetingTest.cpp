// Two real clients in one meeting through the fake router's meeting room, each a meeting driver
// process with screen sharing: B draws with the facade's annotation command (306), the stroke
// lands in A's annotation bitmap shifted by A's shared area, and A's acknowledgement goes to
// B, the packet's sender, whatever user id B's text claims.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/DriverMeeting.h"
#include "platform/PlatformPaths.h"

namespace {

constexpr int kMeetingId = 4712;
const char* const kPassword = "pw-ink";
constexpr int kWaitMs = 10000;

class AnnotationMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    AnnotationMeetingTest() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "annotationmeeting-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~AnnotationMeetingTest() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }
    int Seen(uint16_t hCommand, int iFrom, int iTo) {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == hCommand && s.uPacket.hFrom == iFrom && s.uPacket.hTo == iTo;
        return n;
    }
    std::string m_sFolder;
};

TEST_F(AnnotationMeetingTest, AViewersStrokeLandsShiftedInThePresentersBitmapAndOnlyTheSenderIsAcknowledged) {
    ASSERT_TRUE(Open());
    DriverProcess* oA = Start(m_sFolder, "HOST", "Ada", kWaitMs);
    ASSERT_TRUE(oA);
    ASSERT_TRUE(HostMeeting(*oA, "Ink", kWaitMs)) << Dumps();
    DriverProcess* oB = Start(m_sFolder, "ATTENDEE", "Bea", kWaitMs);
    ASSERT_TRUE(oB);
    ASSERT_TRUE(JoinMeeting(*oB, "Bea", kWaitMs)) << Dumps();
    const int A = m_oRoom->UserIdOf("Ada"), B = m_oRoom->UserIdOf("Bea");
    ASSERT_TRUE(A > 0 && B > 0);
    ASSERT_TRUE(oA->WaitForPrefix("LIST 2", kWaitMs)) << Dumps();

    // A's screen is 64 x 48 and shares the area from (8, 4), 40 x 30 pixels.
    oA->Send("ANNOTINIT 64 48 8 4 40 30");
    ASSERT_TRUE(oA->WaitForPrefix("ANNOTREADY", kWaitMs)) << Dumps();

    // B draws a black line from (2, 3) to (12, 3) of its view, and its text claims to be A.
    oB->Send("ANNOTATE " + std::to_string(A) + " 0 21 0 0 0 1 4 " + std::to_string(A) + " 2,3;12,3;");
    ASSERT_TRUE(oA->WaitForPrefix("POST 5164 " + std::to_string(B), kWaitMs)) << Dumps();
    EXPECT_EQ(Seen(306, B, A), 1) << "a viewer's command is 306";
    oA->Send("ANNOTPIXEL 10 7");
    EXPECT_TRUE(oA->WaitForPrefix("PIXEL 10 7 0 0 0 0", kWaitMs)) << "the stroke's start, shifted" << Dumps();
    oA->Send("ANNOTPIXEL 20 7");
    EXPECT_TRUE(oA->WaitForPrefix("PIXEL 20 7 0 0 0 0", kWaitMs)) << "the stroke's end, shifted" << Dumps();
    oA->Send("ANNOTPIXEL 2 3");
    EXPECT_TRUE(oA->WaitForPrefix("PIXEL 2 3 0 0 255 255", kWaitMs)) << "nothing unshifted" << Dumps();

    // The acknowledgement goes to B with B's sequence id, and to nobody else.
    oA->Send("ANNOTACK");
    ASSERT_TRUE(oA->WaitForPrefix("ACKDONE", kWaitMs)) << Dumps();
    EXPECT_EQ(oA->CountPrefix("ACK " + std::to_string(B) + " 21"), 1) << Dumps();
    EXPECT_EQ(oA->CountPrefix("ACK " + std::to_string(A)), 0) << Dumps();
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return Seen(305, A, B) >= 1; }, kWaitMs)) << Dumps();
    EXPECT_TRUE(oB->WaitForPrefix("POST 5161 5", kWaitMs)) << "B's front end is told" << Dumps();
    EXPECT_EQ(Seen(305, A, A), 0);
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

}  // namespace
