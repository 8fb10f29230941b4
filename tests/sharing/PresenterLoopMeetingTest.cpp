// A live presenter end to end: the meeting driver on a private X server A hosts a meeting in
// the fake router's room and presents its desktop; two wire-level viewers connect to it. The
// first viewer's rebuilt screen equals A's screen at the lossless level, also after a window
// moved; a click from the viewer without control does nothing on A, and once the presenter
// gave control to the other viewer, that viewer's click reaches A's window.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-loop";
constexpr int kWidth = 320, kHeight = 240;
constexpr int kWaitMs = 20000;
constexpr int kLosslessLevel = 5;

class PresenterLoopMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    PresenterLoopMeetingTest() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "presenterloop-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
    }
    ~PresenterLoopMeetingTest() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }

    // A wire member that entered the meeting and was let in by the host.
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

    // A's screen as DesktopCapture reads it.
    std::vector<uint8_t> Desktop(XTestDesktop& oDesktop) { return oDesktop.Pixels(kWidth, kHeight); }
    bool ScreensEqual(const WireViewer& oViewer, XTestDesktop& oDesktop) {
        if (!oViewer.Screen().IsSetUp())
            return false;
        const std::vector<uint8_t> v = Desktop(oDesktop);
        return !v.empty() && oViewer.Screen().DifferingPixels(v.data(), kWidth, kHeight, kWidth * 4, 0, 0) == 0;
    }

    // A click (button 1 down and up) at x, y of the shared screen, as a viewer's mouse elements.
    static bool Click(WireMember& o, int iPresenter, int x, int y) {
        for (uint8_t bEvent : {uint8_t(1), uint8_t(0)}) {
            SharingWire::MouseInput u;
            u.m_hX = int16_t(x);
            u.m_hY = int16_t(y);
            u.m_bEvent = bEvent;
            const std::vector<uint8_t> vData = SharingWire::EncodeMouse(u);
            for (const auto& vElement :
                 InteractiveElement::Cut(VIEWER_CHANGE_MOUSE_PRESENTER, vData.data(), vData.size())) {
                W2Packet p;
                p.hCommand = MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER;
                p.hFrom = uint16_t(o.UserId());
                p.hTo = uint16_t(iPresenter);
                p.sData.assign(vElement.begin(), vElement.end());
                if (!o.Send(p))
                    return false;
            }
        }
        return true;
    }
    // Whether a button press reached the window within iWaitMs.
    static bool Pressed(XTestDesktop& oDesktop, Window w, int iWaitMs) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            XEvent e;
            if (XCheckWindowEvent(oDesktop.Get(), w, ButtonPressMask, &e))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string m_sFolder;
};

TEST_F(PresenterLoopMeetingTest, AViewerRebuildsTheLiveScreenAndOnlyTheControllerClicks) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer uServerA;
    ASSERT_TRUE(uServerA.Start(kWidth, kHeight));
    XTestDesktop oDesktop(uServerA.Display());
    ASSERT_TRUE(oDesktop.Get());
    oDesktop.FillRoot(0x204060);
    const Window wTarget = oDesktop.AddWindow(200, 150, 80, 60, 0xC08020);
    XSelectInput(oDesktop.Get(), wTarget, ButtonPressMask);
    const Window wMoving = oDesktop.AddWindow(20, 20, 90, 70, 0x30A050);
    oDesktop.Stripes(wMoving, 90, 70, 0xFFFFFF, 0x101010);
    XSync(oDesktop.Get(), False);

    // The driver presents A's desktop.
    ASSERT_EQ(::setenv("DISPLAY", uServerA.Display().c_str(), 1), 0);
    ASSERT_TRUE(Open());
    DriverProcess* oHost = Start(m_sFolder, "HOST", "Hal", kWaitMs);
    ASSERT_TRUE(oHost);
    ASSERT_TRUE(HostMeeting(*oHost, "Loop", kWaitMs)) << Dumps();
    oHost->Send("TILES " + std::to_string(kLosslessLevel));
    ASSERT_TRUE(oHost->WaitForPrefix("TILESSET")) << Dumps();
    auto oVic = Member("Vic");
    auto oNat = Member("Nat");
    ASSERT_TRUE(oVic && oNat) << Dumps();
    const int iHost = m_oRoom->UserIdOf("Hal");
    ASSERT_GT(iHost, 0);
    // The host's front end starts sharing with the meeting; the router's go-ahead restarts
    // presenting, which drops any viewer, so the viewers connect after both.
    ASSERT_TRUE(oHost->WaitForPrefix("POST 5122")) << Dumps();
    m_oRoom->Cue(m_uRouter, 37, "", 0, "", iHost);
    ASSERT_TRUE(oHost->WaitForPrefixCount("POST 5122", 2)) << Dumps();

    // Both connect to the presenter as viewers do.
    for (WireMember* o : {oVic.get(), oNat.get()}) {
        W2Packet u;
        u.hCommand = MeetingCommand::VIEWER_CONNECT_TO_PRESENTER;
        u.hFrom = uint16_t(o->UserId());
        u.hTo = uint16_t(iHost);
        u.sExtra = WireMember::Extra("UserUid=" + UidOf(o->UserId()) + "\rClientType=0\rInGoodConnection=Y");
        ASSERT_TRUE(o->Send(u));
    }
    WireViewer oViewer(*oVic, iHost, WireViewer::Options{});
    ASSERT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the viewer's screen is not A's" << Dumps();
    EXPECT_TRUE(oViewer.Errors().empty()) << oViewer.Errors().front();

    // A window moves: the viewer follows with the changed tiles.
    const int iFramesBefore = oViewer.Screen().Counts().iFrames;
    XMoveWindow(oDesktop.Get(), wMoving, 140, 40);
    XSync(oDesktop.Get(), False);
    ASSERT_TRUE(oViewer.WaitFor([&] { return ScreensEqual(oViewer, oDesktop); }, kWaitMs))
        << "the viewer did not follow the move" << Dumps();
    EXPECT_GT(oViewer.Screen().Counts().iFrames, iFramesBefore);

    // Nat holds no control: its click changes nothing on A.
    ASSERT_TRUE(Click(*oNat, iHost, 230, 170));
    oNat->Pump(0);
    EXPECT_FALSE(Pressed(oDesktop, wTarget, 1500)) << "a click without control reached A";

    // The presenter gives Vic control; Vic's click reaches A's window.
    oHost->Send("<__Message__><__AssignController__><__UserId__>" + std::to_string(oVic->UserId()) +
                "</__UserId__><__UserUid__>" + UidOf(oVic->UserId()) +
                "</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>");
    ASSERT_TRUE(m_uRouter.WaitFor(
        [&] {
            for (const auto& s : m_oRoom->SeenPackets())
                if (s.uPacket.hFrom == iHost && (s.uPacket.hCommand == 18 || s.uPacket.hCommand == 19))
                    return true;
            return false;
        },
        kWaitMs))
        << Dumps();
    bool bPressed = false;
    for (int i = 0; i < 10 && !bPressed; ++i) {
        ASSERT_TRUE(Click(*oVic, iHost, 230, 170));
        oViewer.Pump(50);
        bPressed = Pressed(oDesktop, wTarget, 1000);
    }
    EXPECT_TRUE(bPressed) << "the controller's click did not reach A" << Dumps();
    EXPECT_TRUE(oHost->Finish()) << Dumps();
}

}  // namespace
