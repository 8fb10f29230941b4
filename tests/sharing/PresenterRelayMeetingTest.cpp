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
#include <fstream>
#include <iterator>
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

    // What the driver of sName logged so far (the client's own records).
    std::string DriverLog(const char* sName) {
        std::string sLog;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_sFolder + "/" + sName, ec))
            if (e.is_regular_file() && e.path().filename().string().rfind(sName, 0) == 0) {
                std::ifstream in(e.path(), std::ios::binary);
                sLog.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return sLog;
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

// Push mode for a direct viewer: the room's 331 under the viewer's id makes it the presenter's
// push target, and the pushes alone keep its screen A's. An attendee that views nothing sends
// the same 331 and a run of late delay reports (332) under its own id: the presenter refuses
// them at its door, so the viewer keeps its pushes (it follows a window's move without asking)
// and nobody is moved to the slow connection.
TEST_F(PresenterRelayMeetingTest, AnAttendeeNotViewingTakesNeitherThePushTargetNorThePace) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServerA;
    ASSERT_TRUE(uServerA.Start(kWidth, kHeight));
    XTestDesktop oDesktop(uServerA.Display());
    ASSERT_TRUE(oDesktop.Get());
    oDesktop.FillRoot(0x204060);
    const Window wMoving = oDesktop.AddWindow(20, 20, 90, 70, 0x30A050);
    oDesktop.Stripes(wMoving, 90, 70, 0xFFFFFF, 0x101010);
    XSync(oDesktop.Get(), False);

    ASSERT_EQ(::setenv("DISPLAY", uServerA.Display().c_str(), 1), 0);
    ASSERT_TRUE(Open());
    DriverProcess* oHost = Start(m_sFolder, "HOST", "Hal", kWaitMs);
    ASSERT_TRUE(oHost);
    ASSERT_TRUE(HostMeeting(*oHost, "Push", kWaitMs)) << Dumps();
    oHost->Send("TILES " + std::to_string(kLosslessLevel));
    ASSERT_TRUE(oHost->WaitForPrefix("TILESSET")) << Dumps();
    auto oVic = Member("Vic");
    ASSERT_TRUE(oVic) << Dumps();
    auto oEve = Member("Eve");
    ASSERT_TRUE(oEve) << Dumps();
    const int iHost = m_oRoom->UserIdOf("Hal"), iVic = oVic->UserId(), iEve = oEve->UserId();
    ASSERT_GT(iHost, 0);
    // The router's go-ahead restarts presenting, which drops any viewer: Vic connects after it.
    ASSERT_TRUE(oHost->WaitForPrefix("POST 5122")) << Dumps();
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", iHost);
    ASSERT_TRUE(oHost->WaitForPrefixCount("POST 5122", 2)) << Dumps();
    W2Packet u;
    u.hCommand = MeetingCommand::VIEWER_CONNECT_TO_PRESENTER;
    u.hFrom = uint16_t(iVic);
    u.hTo = uint16_t(iHost);
    u.sExtra = WireMember::Extra("UserUid=" + UidOf(iVic) + "\rClientType=0\rInGoodConnection=Y");
    oVic->Send(u);
    WireViewer::Options uOptions;
    uOptions.bPushMode = true;
    // Only pushes bring frames: the viewer never asks again on its own.
    uOptions.iQuietRestartMs = 0;
    WireViewer oViewer(*oVic, iHost, uOptions);
    ASSERT_TRUE(oViewer.WaitFor([&] { return oViewer.Screen().IsSetUp(); }, kWaitMs)) << Dumps();
    m_oRoom->CueStillPush(m_uRouter, iHost, iVic);
    ASSERT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the pushes did not bring A's screen" << Dumps();

    m_oRoom->CueStillPush(m_uRouter, iHost, iEve);
    for (int i = 0; i < 12; ++i)
        m_oRoom->CueViewerDelay(m_uRouter, iHost, kLateDelay, iEve);
    // The screen changes only once the presenter has judged Eve's packets: a push target taken
    // by Eve would leave Vic without the change.
    const std::string sFromEve = " from m_hFromUserId = " + std::to_string(iEve) + ", but only ";
    const std::string sPushLine = "(ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER)" + sFromEve;
    const std::string sDelayLine = "(ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER)" + sFromEve;
    EXPECT_TRUE(m_uRouter.WaitFor(
        [&] {
            const std::string sLog = DriverLog("Hal");
            return sLog.find(sPushLine) != std::string::npos && sLog.find(sDelayLine) != std::string::npos;
        },
        kWaitMs))
        << "the presenter's door did not refuse Eve's push packets\n" << Dumps();
    m_oRoom->CueViewerDelay(m_uRouter, iHost, 0, iVic);
    XMoveWindow(oDesktop.Get(), wMoving, 140, 40);
    XSync(oDesktop.Get(), False);
    EXPECT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the pushed viewer lost its pushes" << Dumps();
    oViewer.Pump(500);
    EXPECT_EQ(Seen(MeetingCommand::PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, iHost), 0) << Dumps();
    EXPECT_TRUE(oViewer.Errors().empty()) << oViewer.Errors().front();
    EXPECT_TRUE(oHost->Finish()) << Dumps();

    const std::vector<std::string> vErrors = m_uRouter.Errors();
    EXPECT_TRUE(vErrors.empty()) << vErrors.front();
}

}  // namespace
