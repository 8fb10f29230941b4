// Two live clients end to end in a remote-access meeting (type 1): the meeting driver on a
// private X server A hosts and presents its desktop; a second driver on X server B joins and
// views it with its own viewer processor and kernel, its window a headless one that draws with
// the shared painter. The viewer's front buffer is read back through the driver and compared
// with A's screen; the clipboards of A and B are kept in step through the meeting.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ViewerLiveMeeting.h"
#include "common/XTestDesktop.h"
#include "sharing/ClipboardRecord.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"

namespace {

using namespace viewerlive;

class ViewerLiveMeetingTest : public ViewerLiveMeeting {};

// The viewer's half of the clipboard exchange between live clients: the presenter's clipboard
// element, as the presenter cuts it, reaches B's X clipboard through the viewer's monitor; text
// copied on B goes to the presenter as the viewer's clipboard element once B holds control.
TEST_F(ViewerLiveMeetingTest, TheViewersClipboardFollowsThePresenterAndFeedsIt) {
    if (::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    double dBest = 0;
    ASSERT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();

    ClipboardRecord uRecord;
    const std::string sFromA = "copied on A";
    uRecord.m_pData.assign(sFromA.c_str(), sFromA.c_str() + sFromA.size() + 1);
    const std::vector<uint8_t> vRecord = SharingWire::EncodeClipboard(uRecord);
    for (const auto& vElement : InteractiveElement::Cut(PRESENTER_CHANGE_CLIPBOARD_VIEWER, vRecord.data(), vRecord.size()))
        m_oRoom->Cue(m_uRouter, MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, "", uint16_t(m_iHost),
                     std::string(vElement.begin(), vElement.end()), m_iViewer);
    EXPECT_TRUE(WaitForClipboard(m_uServerB.Display(), sFromA))
        << "B holds \"" << ReadClipboard(m_uServerB.Display()) << "\"" << Dumps();

    // Only the controller's clipboard is taken: the host gives B control first.
    m_oHost->Send("<__Message__><__AssignController__><__UserId__>" + std::to_string(m_iViewer) +
                  "</__UserId__><__UserUid__>" + UidOf(m_iViewer) +
                  "</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>");
    ASSERT_TRUE(m_oViewer->WaitForPrefix("POST 5119 108", kWaitMs)) << Dumps();
    const std::string sFromB = "copied on B";
    ASSERT_TRUE(WriteClipboard(m_uServerB.Display(), sFromB));
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return ClipboardSentToPresenter(sFromB); }, kWaitMs))
        << "B's clipboard did not go to the presenter" << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// The whole round trip through both live clients: text copied on A reaches B's clipboard
// through both clipboard monitors, and text copied on B, who holds control, reaches A's.
TEST_F(ViewerLiveMeetingTest, ClipboardTextCrossesBothWays) {
    if (::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    double dBest = 0;
    ASSERT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();
    m_oHost->Send("<__Message__><__AssignController__><__UserId__>" + std::to_string(m_iViewer) +
                  "</__UserId__><__UserUid__>" + UidOf(m_iViewer) +
                  "</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>");
    ASSERT_TRUE(m_oViewer->WaitForPrefix("POST 5119 108", kWaitMs)) << Dumps();

    ASSERT_TRUE(WriteClipboard(m_uServerA.Display(), "copied on A"));
    EXPECT_TRUE(WaitForClipboard(m_uServerB.Display(), "copied on A"))
        << "B holds \"" << ReadClipboard(m_uServerB.Display()) << "\"" << Dumps();
    ASSERT_TRUE(WriteClipboard(m_uServerB.Display(), "copied on B"));
    EXPECT_TRUE(WaitForClipboard(m_uServerA.Display(), "copied on B"))
        << "A holds \"" << ReadClipboard(m_uServerA.Display()) << "\"" << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// The presenter's shared application is minimised: the viewer asks for nothing more and its
// picture stays, though A's screen changes; restored, it asks again and catches up.
TEST_F(ViewerLiveMeetingTest, APauseHoldsTheRequestsUntilSharingResumes) {
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    double dBest = 0;
    ASSERT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();
    ASSERT_GT(Requests(), 0);

    m_oRoom->Cue(m_uRouter, MeetingCommand::PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED, "", uint16_t(m_iHost), "", m_iViewer);
    // A request already out may still be answered; after that nothing is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int iRequests = Requests();
    for (int x : {140, 60}) {
        XMoveWindow(m_oDesktop->Get(), m_wMoving, x, 40);
        XSync(m_oDesktop->Get(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(Requests(), iRequests) << "the paused viewer asked for updates";
    EXPECT_FALSE(WaitForScreen(INFINITY, dBest, 500)) << "the paused viewer's picture followed A" << Dumps();

    m_oRoom->Cue(m_uRouter, MeetingCommand::PRESENTER_SHARE_APPLICATION_SHOW_NORMAL, "", uint16_t(m_iHost), "", m_iViewer);
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << "the viewer did not catch up, best " << dBest << " dB" << Dumps();
    EXPECT_GT(Requests(), iRequests);
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// The presenter annotates: its annotation window with the pen over A's screen is captured as
// any of its own windows, so the viewer on B sees the ink; stopping closes the window and the
// room hears that annotation stopped.
TEST_F(ViewerLiveMeetingTest, TheViewerSeesThePresentersInkUntilAnnotationStops) {
    if (::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    double dBest = 0;
    ASSERT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();
    const Bytes vBefore = Desktop();

    m_oHost->Send("ANNOTTOOL 1");
    ASSERT_TRUE(m_oHost->WaitForPrefix("ANNOTTOOL 1 ok", kWaitMs)) << Dumps();
    // The window covers the screen with the frozen picture before it takes strokes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string sStroke = "DISPLAY=" + m_uServerA.Display() +
                                " xdotool mousemove 40 120 mousedown 1 mousemove 60 122 mousemove 120 126 "
                                "mousemove 200 130 mousemove 280 134 mouseup 1";
    ASSERT_EQ(::system(sStroke.c_str()), 0) << sStroke;
    size_t iInk = 0;
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return (iInk = DifferingPixels(Desktop(), vBefore)) >= 200; }, kWaitMs))
        << "no ink on A: " << iInk << " pixels changed";
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << "the viewer did not get the ink, best " << dBest << " dB" << Dumps();

    m_oHost->Send("ANNOTTOOL 0");
    ASSERT_TRUE(m_oHost->WaitForPrefix("ANNOTTOOL 0 ok", kWaitMs)) << Dumps();
    EXPECT_TRUE(m_uRouter.WaitFor(
        [&] {
            for (const auto& s : m_oRoom->SeenPackets())
                if (s.uPacket.hCommand == MeetingCommand::PRESENTER_STOP_ANNOTATION_VIEWER && s.uPacket.hFrom == m_iHost)
                    return true;
            return false;
        },
        kWaitMs))
        << "the room did not hear that annotation stopped" << Dumps();
    // The window is gone: A shows its desktop again, and so does the viewer.
    EXPECT_TRUE(m_uRouter.WaitFor([&] { return DifferingPixels(Desktop(), vBefore) == 0; }, kWaitMs));
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// The presenter shares one application, a window of this test process; another program's
// window then comes up over part of it. The viewer on B sees the application, and black
// wherever the other window lies over the shared area. The viewer's picture is the shared
// area alone, from its top-left corner: the board 20 pixels around the application.
class ViewerLiveApplicationTest : public ViewerLiveMeetingTest {
protected:
    // A is read as it is: the black part is the application tracking's, not a composed picture.
    ViewerLiveApplicationTest() { m_vServerAArguments = {"-extension", "Composite"}; }
};

TEST_F(ViewerLiveApplicationTest, TheViewerSeesTheSharedApplicationBlackWhereCovered) {
    constexpr unsigned long APP = 0x3070B0, OTHER = 0xE0C020;
    constexpr int APP_X = 60, APP_Y = 60, BOARD_MARGIN = 20;
    auto Add = [&](int x, int y, int w, int h, unsigned long uColour, const char* sClass, long iPid) {
        const Window u = m_oDesktop->AddWindow(x, y, w, h, uColour, false);
        m_oDesktop->SetClassHint(u, "test", sClass);
        m_oDesktop->SetCardinals(u, "_NET_WM_PID", {iPid});
        m_oDesktop->SetString(u, "WM_NAME", std::string(sClass) + " window");
        XMapWindow(m_oDesktop->Get(), u);
        XSync(m_oDesktop->Get(), False);
        return u;
    };
    const Window uApp = Add(APP_X, APP_Y, 160, 120, APP, "Editor", long(::getpid()));
    const Window uOther = Add(180, 140, 100, 80, OTHER, "Other", long(::getppid()));
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}})) << Dumps();
    double dBest = 0;
    ASSERT_TRUE(WaitForScreen(INFINITY, dBest)) << Dumps();

    // Choosing the application brings it to the front; the other program's window is raised
    // over it afterwards, as when the user turns to that program.
    m_oHost->Send("SHAREAPP " + std::to_string(uApp));
    ASSERT_TRUE(m_oHost->WaitForPrefix("SHAREAPP ok", kWaitMs)) << Dumps();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XRaiseWindow(m_oDesktop->Get(), uOther);
    XSync(m_oDesktop->Get(), False);
    struct Probe {
        const char* sWhat;
        int x, y;  // on A
        unsigned long uExpected;
    };
    const Probe vProbes[] = {{"the application", 100, 100, APP},
                             {"the application beside the cover", 170, 100, APP},
                             {"the covered corner of the application", 200, 160, 0},
                             {"the other window over the board's margin", 230, 190, 0}};
    // A point of A as the viewer's picture holds it.
    const int iOriginX = APP_X - BOARD_MARGIN, iOriginY = APP_Y - BOARD_MARGIN;
    auto PixelOf = [&](const Bytes& v, int x, int y) {
        const uint8_t* p = &v[(size_t(y - iOriginY) * kWidth + size_t(x - iOriginX)) * 4];
        return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
    };
    bool bSeen = false;
    Bytes vFront;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!bSeen && std::chrono::steady_clock::now() < tEnd) {
        vFront = Front();
        bSeen = !vFront.empty();
        for (const Probe& p : vProbes)
            bSeen = bSeen && PixelOf(vFront, p.x, p.y) == p.uExpected;
        if (!bSeen)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(vFront.empty()) << Dumps();
    for (const Probe& p : vProbes) {
        SCOPED_TRACE(p.sWhat);
        EXPECT_EQ(PixelOf(vFront, p.x, p.y), p.uExpected);
    }
    if (!bSeen)
        ADD_FAILURE() << Dumps();
    // The cover stays black, not only in a frame now and then.
    for (int i = 0; bSeen && i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        vFront = Front();
        ASSERT_FALSE(vFront.empty()) << Dumps();
        for (const Probe& p : vProbes)
            EXPECT_EQ(PixelOf(vFront, p.x, p.y), p.uExpected) << p.sWhat << ", look " << i;
    }
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

// A view-only member: the router relays its requests to the presenter and the presenter's
// answers back. The member learns the screen's size from the router, which asks the presenter
// for its relay's sizes.
TEST_F(ViewerLiveMeetingTest, AViewOnlyMemberSeesThePresentersScreenThroughTheRelay) {
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}}, true)) << Dumps();
    m_oRoom->CuePresenterSetting(m_uRouter, m_iHost);
    double dBest = 0;
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << "best " << dBest << " dB" << Dumps();
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

using Stamp = FakeMeetingRoom::Settings::PresenterStamp;

struct ScreenCase {
    const char* sName;
    std::vector<std::pair<std::string, std::string>> vPresenterCommands;
    double dMinimumPsnr;  // INFINITY: pixel for pixel
    bool bScreenVideo;
    // The sender id the router stamps on its notice that the presenter is ready.
    Stamp ePresenterStamp = Stamp::ROUTER;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.sName;
}

class ViewerLiveScreenTest : public ViewerLiveMeetingTest, public ::testing::WithParamInterface<ScreenCase> {
protected:
    ViewerLiveScreenTest() { m_uRoomSettings.ePresenterStamp = GetParam().ePresenterStamp; }
};

TEST_P(ViewerLiveScreenTest, TheViewersFrontBufferFollowsThePresentersScreen) {
    const ScreenCase& c = GetParam();
    ASSERT_TRUE(Meet(c.vPresenterCommands)) << Dumps();
    double dBest = 0;
    EXPECT_TRUE(WaitForScreen(c.dMinimumPsnr, dBest)) << "best " << dBest << " dB" << Dumps();
    // A window moves on A: the viewer follows.
    XMoveWindow(m_oDesktop->Get(), m_wMoving, 140, 40);
    XSync(m_oDesktop->Get(), False);
    EXPECT_TRUE(WaitForScreen(c.dMinimumPsnr, dBest)) << "after the move, best " << dBest << " dB" << Dumps();
    EXPECT_EQ(m_iVideoFrames > 0, c.bScreenVideo) << m_iVideoFrames << " screen-video frames decoded";
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

INSTANTIATE_TEST_SUITE_P(Levels, ViewerLiveScreenTest,
                         ::testing::Values(ScreenCase{"LosslessTiles", {{"TILES 5", "TILESSET"}}, INFINITY, false},
                                           ScreenCase{"ColourLevel4", {{"TILES 4", "TILESSET"}}, 35.0, false},
                                           ScreenCase{"ScreenVideo", {{"SCREENVIDEO 4", "VIDEOSET"}}, 35.0, true},
                                           // A router that stamps the presenter's own id on its notice.
                                           ScreenCase{"LosslessTilesAnnouncedUnderThePresentersId",
                                                      {{"TILES 5", "TILESSET"}},
                                                      INFINITY,
                                                      false,
                                                      Stamp::PRESENTER}),
                         [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.sName); });

}  // namespace
