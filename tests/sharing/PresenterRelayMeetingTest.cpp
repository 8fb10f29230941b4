// A live presenter serving a view-only member through the router's relay, end to end: the
// meeting driver on a private X server A hosts and presents its desktop; a wire-level member
// whom the room serves view-only learns the screen's size from the room (the presenter's
// report, relayed), asks with 108 and rebuilds A's screen from the relayed 111 deltas at the
// lossless level, also after a window moved. Then the room starts pushing (328): a still
// frame comes that the member did not ask for; the room's delay reports over the limit bring,
// after the eleventh step, exactly one switch to the slow connection (336).

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/DriverMeeting.h"
#include "common/WireMember.h"
#include "common/WireViewer.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/PlatformPaths.h"
#include "support/MeetingCommands.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-relay";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kWaitMs = 20000;
constexpr int kLosslessLevel = 5;
// Well above any limit the presenter's delta sizes can raise the delay limit to.
constexpr int kLateDelay = 100000;

class PresenterRelayMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    PresenterRelayMeetingTest() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "presenterrelay-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~PresenterRelayMeetingTest() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }

    std::unique_ptr<WireMember> Member(const std::string& sName) {
        auto o = std::make_unique<WireMember>();
        if (!o->Connect(m_uRouter.Port()) || !o->Enter(kMeetingId, kPassword, sName, false, kWaitMs))
            return nullptr;
        const int iUserId = o->UserId();
        if (!m_uRouter.WaitFor(
                [&] {
                    for (const auto& m : m_oRoom->Members())
                        if (m.iUserId == iUserId)
                            return m.bAdmitted;
                    return false;
                },
                kWaitMs))
            return nullptr;
        return o;
    }

    bool ScreensEqual(const WireViewer& oViewer, XTestDesktop& oDesktop) {
        if (!oViewer.Screen().IsSetUp())
            return false;
        const std::vector<uint8_t> v = oDesktop.Pixels(kWidth, kHeight);
        return !v.empty() && oViewer.Screen().DifferingPixels(v.data(), kWidth, kHeight, kWidth * 4, 0, 0) == 0;
    }

    int Seen(int iCommand, int iFrom) {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == iCommand && s.uPacket.hFrom == iFrom;
        return n;
    }

    std::string m_sFolder;
};

TEST_F(PresenterRelayMeetingTest, AViewOnlyMemberRebuildsTheScreenAndLateReportsSwitchToTheSlowConnectionOnce) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServerA;
    ASSERT_TRUE(uServerA.Start(kWidth, kHeight));
    XTestDesktop oDesktop(uServerA.Display());
    ASSERT_TRUE(oDesktop.Get());
    oDesktop.FillRoot(0x204060);
    oDesktop.AddWindow(200, 150, 80, 60, 0xC08020);
    const Window wMoving = oDesktop.AddWindow(20, 20, 90, 70, 0x30A050);
    oDesktop.Stripes(wMoving, 90, 70, 0xFFFFFF, 0x101010);
    XSync(oDesktop.Get(), False);

    ASSERT_EQ(::setenv("DISPLAY", uServerA.Display().c_str(), 1), 0);
    ASSERT_TRUE(Open());
    DriverProcess* oHost = Start(m_sFolder, "HOST", "Hal", kWaitMs);
    ASSERT_TRUE(oHost);
    ASSERT_TRUE(HostMeeting(*oHost, "Relay", kWaitMs)) << Dumps();
    oHost->Send("TILES " + std::to_string(kLosslessLevel));
    ASSERT_TRUE(oHost->WaitForPrefix("TILESSET")) << Dumps();
    auto oVo = Member("Vo");
    ASSERT_TRUE(oVo) << Dumps();
    const int iHost = m_oRoom->UserIdOf("Hal");
    ASSERT_GT(iHost, 0);
    // The router's go-ahead restarts presenting; the relay's sessions come with every start.
    ASSERT_TRUE(oHost->WaitForPrefix("POST 5122")) << Dumps();
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", iHost);
    ASSERT_TRUE(oHost->WaitForPrefixCount("POST 5122", 2)) << Dumps();

    // The room serves Vo through its relay and asks the presenter for the relay's sizes.
    ASSERT_TRUE(m_oRoom->SetViewOnly(oVo->UserId(), true));
    WireViewer::Options uOptions;
    uOptions.eMode = WireViewer::Mode::VIEW_ONLY;
    // The member asks for a still frame only when it is set up: a later still is a push.
    uOptions.iQuietRestartMs = 0;
    WireViewer oViewer(*oVo, iHost, uOptions);
    m_oRoom->CuePresenterSetting(m_uRouter, iHost);
    ASSERT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the view-only member's screen is not A's" << Dumps();
    EXPECT_GT(m_oRoom->RelayedDeltas(true), 0);
    EXPECT_EQ(m_oRoom->RelayedDeltas(false), 0) << "a good connection is served on the fast relay";

    XMoveWindow(oDesktop.Get(), wMoving, 140, 40);
    XSync(oDesktop.Get(), False);
    ASSERT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the view-only member did not follow the move" << Dumps();
    EXPECT_TRUE(oViewer.Errors().empty()) << oViewer.Errors().front();

    // Push mode: the room's still push brings a still frame nobody asked for.
    const int iStills = oViewer.Screen().Counts().iStillFrames;
    m_oRoom->CueStillPush(m_uRouter, iHost);
    EXPECT_TRUE(oViewer.WaitFor([&] { return oViewer.Screen().Counts().iStillFrames > iStills; }, kWaitMs))
        << "no pushed still frame" << Dumps();

    // Ten late reports are not yet too many; the eleventh step switches the meeting once.
    for (int i = 0; i < 9; ++i)
        m_oRoom->CueViewerDelay(m_uRouter, iHost, kLateDelay);
    oViewer.Pump(1000);
    EXPECT_EQ(Seen(MeetingCommand::PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, iHost), 0) << Dumps();
    for (int i = 0; i < 4; ++i)
        m_oRoom->CueViewerDelay(m_uRouter, iHost, kLateDelay);
    EXPECT_TRUE(oViewer.WaitFor(
        [&] { return Seen(MeetingCommand::PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, iHost) > 0; }, kWaitMs))
        << Dumps();
    oViewer.Pump(1000);
    EXPECT_EQ(Seen(MeetingCommand::PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, iHost), 1) << Dumps();
    const std::vector<std::string> vErrors = m_uRouter.Errors();
    EXPECT_TRUE(vErrors.empty()) << vErrors.front();
    EXPECT_TRUE(oHost->Finish()) << Dumps();
}

}  // namespace
