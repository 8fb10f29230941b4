// Two live clients in push mode: the viewer on B is a view-only member that stays on the good
// connection, so it asks the presenter for nothing; once it wants its first frame (219), the
// room starts pushing (328) and the presenter's pushes alone, relayed, rebuild A's screen on B,
// also after a window moved.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <string>

#include "ViewerLiveMeeting.h"
#include "common/SharingCommands.h"
#include "support/MeetingCommands.h"

namespace {

using namespace viewerlive;

using Stamp = FakeMeetingRoom::Settings::PresenterStamp;

// Set up under either sender id a router stamps on its notice that the presenter is ready.
class ViewerLivePushTest : public ViewerLiveMeeting, public ::testing::WithParamInterface<Stamp> {
protected:
    ViewerLivePushTest() {
        m_bPushMode = true;
        m_uRoomSettings.ePresenterStamp = GetParam();
    }

    int SeenFromViewer(int iCommand) {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == iCommand && s.uPacket.hFrom == m_iViewer;
        return n;
    }
};

TEST_P(ViewerLivePushTest, AViewOnlyMemberInPushModeSeesTheScreenFromPushesAlone) {
    ASSERT_TRUE(Meet({{"TILES 5", "TILESSET"}}, true)) << Dumps();
    // The relay's sizes set the member up; it then asks the router for its first frame.
    m_oRoom->CuePresenterSetting(m_uRouter, m_iHost);
    ASSERT_TRUE(m_uRouter.WaitFor([&] { return SeenFromViewer(MeetingCommand::VIEWER_REQUEST_FIRST_UPDATE_ROUTER) > 0; },
                                  kWaitMs))
        << Dumps();
    m_oRoom->CueStillPush(m_uRouter, m_iHost);
    double dBest = 0;
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << "best " << dBest << " dB" << Dumps();
    XMoveWindow(m_oDesktop->Get(), m_wMoving, 140, 40);
    XSync(m_oDesktop->Get(), False);
    EXPECT_TRUE(WaitForScreen(INFINITY, dBest)) << "after the move, best " << dBest << " dB" << Dumps();
    EXPECT_EQ(SeenFromViewer(SharingCommand::VOVIEWER_UPDATE_REQUEST_ROUTER), 0) << "a pushed viewer asks for nothing";
    EXPECT_GT(m_oRoom->RelayedDeltas(true), 0);
    for (auto& o : m_vDrivers)
        EXPECT_TRUE(o->Finish()) << Dumps();
}

INSTANTIATE_TEST_SUITE_P(PresenterNotices, ViewerLivePushTest, ::testing::Values(Stamp::ROUTER, Stamp::PRESENTER),
                         [](const ::testing::TestParamInfo<Stamp>& i) {
                             return std::string(i.param == Stamp::ROUTER ? "FromTheRouter" : "FromThePresenter");
                         });

}  // namespace
