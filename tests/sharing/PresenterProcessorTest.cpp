// A presenter whose screen cannot be captured (a Wayland session, no X server) is told once,
// when presenting starts, and the refusal is logged; a viewer is not affected; a session with
// a reachable X server starts without an alert.
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/viewer/ViewerProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PresenterPacketCapture.h"
#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "common/XvfbServer.h"
#include "facade/FacadeSettings.h"
#include "gui/GUI.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

// Copies the text of each alert and answers true to every command, so the code under test sees its
// GUI calls succeed while nothing is shown.
struct AlertCountingGUI : GUI {
    bool Execute(int iCommand, void* pArgument) override {
        // The argument is an untyped pointer, so it is read as a C string for this command alone;
        // other commands may pass something else. The text is copied into a string and stays valid
        // after the call.
        if (iCommand == GUICommand::SHOW_ALERT)
            vAlerts.push_back(static_cast<const char*>(pArgument));
        return true;
    }
    std::vector<std::string> vAlerts;
};

// Installs the recording GUI as the global one for the length of a test. GoogleTest builds a new
// fixture object per test, so the alert list starts empty in each.
class PresenterRefusalTest : public ::testing::Test {
protected:
    void SetUp() override { GUI::m_oGUI = &m_oGUI; }
    void TearDown() override {
        // The global pointer is cleared while the member it points to still exists. A pointer left
        // behind would dangle once the fixture is destroyed.
        GUI::m_oGUI = nullptr;
        ::unsetenv("WAYLAND_DISPLAY");
    }
    AlertCountingGUI m_oGUI;
};

// Runs a viewer and then a presenter under each environment. The viewer goes first, so an alert
// seen before the presenter exists could only come from viewing.
TEST_F(PresenterRefusalTest, UncapturableSessionsAlertOncePerStartAndViewersNever) {
    struct Case {
        const char* sWhat;
        const char* sDisplay;
        const char* sWayland;
    };
    // A null pointer means the variable is unset, not set to an empty string. The first case sets
    // both variables, so there a display name is present next to the Wayland one.
    const Case aCases[] = {
        {"a Wayland session", ":0", "wayland-0"},
        {"no X display", nullptr, nullptr},
        {"an X display whose server is gone", ":64999", nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        // One fixture serves all three cases. Without clearing, the second case would find two
        // alerts where exactly one is expected.
        m_oGUI.vAlerts.clear();
        // Both variables are written in each pass, because the environment outlives the case:
        // "wayland-0" from the first case would otherwise still be set in the second. This has to
        // happen before the processors start.
        c.sDisplay ? ::setenv("DISPLAY", c.sDisplay, 1) : ::unsetenv("DISPLAY");
        c.sWayland ? ::setenv("WAYLAND_DISPLAY", c.sWayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
        ViewerProcessor oViewer;
        ASSERT_TRUE(oViewer.Start());
        oViewer.StartToOperate(true, 3);
        EXPECT_TRUE(m_oGUI.vAlerts.empty()) << "viewing is not affected";
        oViewer.Stop();

        PresenterProcessor oPresenter;
        ASSERT_TRUE(oPresenter.Start());
        oPresenter.StartToOperate(true, 4);
        // There is no wait here, so the alert must have reached the GUI by the time StartToOperate
        // returns. It is an ASSERT because the next line reads element 0.
        ASSERT_EQ(m_oGUI.vAlerts.size(), 1u);
        // rfind with position 0 can match only at the start of the text, which makes this a
        // "starts with" check; any other text gives npos.
        EXPECT_EQ(m_oGUI.vAlerts[0].rfind("<HEADER>Alert</HEADER><CONTENT>", 0), 0u) << m_oGUI.vAlerts[0];
        oPresenter.StartToOperate(false, -1);
        EXPECT_EQ(m_oGUI.vAlerts.size(), 1u) << "stopping alerts nothing";
        oPresenter.Stop();
    }
}

TEST_F(PresenterRefusalTest, AReachableXServerStartsWithoutAlert) {
    if (XvfbServer::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    // Declared before the presenter, so it is destroyed after it and the X server outlives its
    // client even when an assertion leaves the test early.
    XvfbServer uServer;
    ASSERT_TRUE(uServer.Start(64, 64));
    ASSERT_EQ(::setenv("DISPLAY", uServer.Display().c_str(), 1), 0);
    PresenterProcessor oPresenter;
    ASSERT_TRUE(oPresenter.Start());
    oPresenter.StartToOperate(true, 4);
    EXPECT_TRUE(m_oGUI.vAlerts.empty());
    oPresenter.Stop();
}

using Refusal = PresenterProcessor::InputRefusal;

// Remote input is taken from the participant holding control at this moment, never from an
// unknown id or one of the presenter's own session ids; the clipboard also needs a meeting
// that exchanges it, and an element must hold its fields.
TEST(PresenterControlRuleTest, OnlyTheControllerMayTypePointPasteOrBlank) {
    constexpr int CONTROLLER = 5, VIEWER = 6, STRANGER = 77;
    // The participant list lives in a global instance, so the test starts from a fresh one and
    // resets it again at its end.
    ProtectedGlobal::ResetForTesting();
    ASSERT_TRUE(ProtectedGlobal::Initialize());
    auto Person = [](int iUserId, int iUserType) {
        Participant p;
        p.m_iUserId = iUserId;
        p.m_iUserType = iUserType;
        return p;
    };
    // Replaces the whole list on each call. The controller stays in it as a viewer either way;
    // only the control bit changes, so a refusal after withdrawal is NO_CONTROL and not
    // UNKNOWN_SENDER.
    auto SetControl = [&](bool bControllerHoldsIt) {
        ProtectedGlobal::GetInstance()->SetParticipantList(
            {Person(1, USER_TYPE_PRESENTER),
             Person(CONTROLLER, USER_TYPE_VIEWER | (bControllerHoldsIt ? USER_TYPE_CONTROLLER : 0)),
             Person(VIEWER, USER_TYPE_VIEWER)});
    };
    // iData is the element's length in bytes, and iMeetingType is written to the global meeting
    // type before the check, which does not take it as an argument.
    struct Row {
        const char* sWhat;
        int iCommand;
        int iSender;
        size_t iData;
        int iMeetingType;
        Refusal eExpected;
    };
    // Keys, pointer and clipboard elements pass with 5 bytes and are refused with 4 or none, while
    // 232 and 233 pass with no data. The clipboard passes in meeting types 1 and 2 but not in 0
    // and 3. The rows for a short clipboard and for sender 3074 use type 1, so a missing exchange
    // cannot be the reason for their refusal.
    const Row aRows[] = {
        {"controller's key", 2000, CONTROLLER, 5, 0, Refusal::NONE},
        {"controller's pointer", 2001, CONTROLLER, 5, 0, Refusal::NONE},
        {"controller's clipboard in a remote-control meeting", 2002, CONTROLLER, 9, 1, Refusal::NONE},
        {"controller's clipboard in a remote-access meeting", 2002, CONTROLLER, 5, 2, Refusal::NONE},
        {"controller's blanking", 232, CONTROLLER, 0, 0, Refusal::NONE},
        {"controller's end of blanking", 233, CONTROLLER, 0, 0, Refusal::NONE},
        {"non-controller's key", 2000, VIEWER, 5, 0, Refusal::NO_CONTROL},
        {"non-controller's pointer", 2001, VIEWER, 5, 1, Refusal::NO_CONTROL},
        {"non-controller's blanking", 232, VIEWER, 0, 0, Refusal::NO_CONTROL},
        {"non-controller's end of blanking", 233, VIEWER, 0, 0, Refusal::NO_CONTROL},
        {"unknown id's pointer", 2001, STRANGER, 5, 0, Refusal::UNKNOWN_SENDER},
        {"unknown id's blanking", 232, STRANGER, 0, 0, Refusal::UNKNOWN_SENDER},
        {"id 0", 2000, 0, 5, 0, Refusal::UNKNOWN_SENDER},
        {"relay, good connection", 2001, 3072, 5, 0, Refusal::RESERVED_SENDER},
        {"recorder id", 2000, 3073, 5, 0, Refusal::RESERVED_SENDER},
        {"relay, poor connection", 2002, 3074, 5, 1, Refusal::RESERVED_SENDER},
        {"streaming id", 232, 3075, 0, 0, Refusal::RESERVED_SENDER},
        {"clipboard without exchange", 2002, CONTROLLER, 9, 0, Refusal::NO_CLIPBOARD_EXCHANGE},
        {"clipboard in a meeting of type 3", 2002, CONTROLLER, 9, 3, Refusal::NO_CLIPBOARD_EXCHANGE},
        {"key of 4 bytes", 2000, CONTROLLER, 4, 0, Refusal::SHORT_ELEMENT},
        {"pointer without data", 2001, CONTROLLER, 0, 0, Refusal::SHORT_ELEMENT},
        {"clipboard of 4 bytes", 2002, CONTROLLER, 4, 1, Refusal::SHORT_ELEMENT},
        {"update request is no input", 2003, CONTROLLER, 0, 0, Refusal::NOT_REMOTE_INPUT},
    };
    SetControl(true);
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ClientBase::m_iMeetingType = r.iMeetingType;
        EXPECT_EQ(PresenterProcessor::CheckRemoteInput(r.iCommand, r.iSender, r.iData), r.eExpected)
            << PresenterProcessor::InputRefusalName(PresenterProcessor::CheckRemoteInput(r.iCommand, r.iSender, r.iData));
        // The yes-or-no form has to agree with the detailed one: true exactly when the reason is
        // NONE.
        EXPECT_EQ(PresenterProcessor::AcceptRemoteInput(r.iCommand, r.iSender, r.iData), r.eExpected == Refusal::NONE);
    }

    // Control withdrawn mid-session: the next element is refused, a new grant takes again.
    ClientBase::m_iMeetingType = 1;
    // Meeting type 1 is in force here, so the clipboard command 2002 can pass and control is the
    // only thing that varies.
    for (int iCommand : {2000, 2001, 2002, 232, 233}) {
        SCOPED_TRACE(iCommand);
        // Input elements get the 5 bytes that the table shows as enough; 232 and 233 carry none.
        const size_t iData = iCommand >= 2000 ? 5 : 0;
        SetControl(true);
        EXPECT_TRUE(PresenterProcessor::AcceptRemoteInput(iCommand, CONTROLLER, iData));
        // The same sender was accepted one line earlier, so this shows that the answer follows the
        // current list and not an earlier acceptance.
        SetControl(false);
        EXPECT_EQ(PresenterProcessor::CheckRemoteInput(iCommand, CONTROLLER, iData), Refusal::NO_CONTROL);
        SetControl(true);
        EXPECT_TRUE(PresenterProcessor::AcceptRemoteInput(iCommand, CONTROLLER, iData));
    }
    ClientBase::m_iMeetingType = 0;
    ProtectedGlobal::ResetForTesting();
}

TEST(PresenterProcessorEntryTest, TheSharedMonitorAndShowingTravelAsInternalCommands) {
    PresenterProcessor oPresenter;
    ASSERT_TRUE(oPresenter.Start());
    oPresenter.SetSharedMonitor(2);
    oPresenter.ShowViewer(false);
    oPresenter.ShowViewer(true);
    // The three calls above only queue items; the processor has to work through them before the
    // taken list and the resulting state can be read.
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    auto v = oPresenter.GetTaken();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].iCommand, 2312);
    EXPECT_EQ(v[0].iValue, 2) << "the monitor travels as the item's value";
    EXPECT_EQ(v[1].iCommand, 2308);
    EXPECT_EQ(v[1].iUserId, 0);
    EXPECT_EQ(v[2].iCommand, 2308);
    EXPECT_EQ(v[2].iUserId, 1) << "the show flag travels in the sender";
    // The hide and the show were taken in the order of the calls, so the later one decides the
    // state.
    EXPECT_TRUE(oPresenter.IsViewerShown());
    EXPECT_EQ(oPresenter.GetSharedMonitor(), 2);
    oPresenter.Stop();
}

// A request to show (the shared window back from the task bar) overrules neither the
// presenter's pause nor a stop of showing.
TEST(PresenterProcessorEntryTest, ShowingResumesOnlyWhenNeitherPausedNorStopped) {
    struct Row {
        const char* sWhat;
        bool bPaused;
        bool bStopped;
        bool bShowing;
    };
    const Row aRows[] = {
        {"neither paused nor stopped", false, false, true},
        {"paused by the presenter", true, false, false},
        {"showing stopped", false, true, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // The pause flag is global, so it is set for each row before the processor exists and put
        // back to false after the loop.
        ClientBase::m_bGUIPausedSharing = r.bPaused;
        PresenterProcessor oPresenter;
        ASSERT_TRUE(oPresenter.Start());
        // The stop is queued ahead of the hide and show, so it has already been handled when the
        // request to show arrives.
        if (r.bStopped)
            oPresenter.PushMeetingPacket(presentertest::Packet(MeetingCommand::GUI_STOP_SHARING_PRESENTER, 1, {}), 1);
        oPresenter.ShowViewer(false);
        oPresenter.ShowViewer(true);
        ASSERT_TRUE(oPresenter.WaitUntilIdle());
        EXPECT_EQ(oPresenter.IsShowing(), r.bShowing);
        oPresenter.Stop();
    }
    ClientBase::m_bGUIPausedSharing = false;
}

// Item 2313 places the presenter's webcam picture; each rectangle replaces the last.
TEST(PresenterProcessorEntryTest, TheWebcamRectangleReachesTheKernel) {
    struct Row {
        const char* sWhat;
        const char* sExtra;
        std::vector<RECT> vExpected;
    };
    // The extra text holds key=value pairs split by carriage returns, and the result is left, top,
    // right, bottom: x 10 with width 30 gives right 40, y 20 with height 40 gives bottom 60. In
    // the last row position and width are each cut to 1 << 20 in size, so right is 1048576 +
    // 1048576 = 2097152, and a height of 1 puts bottom at -1048575.
    const Row aRows[] = {
        {"all four keys", "iPosX=10\riPosY=20\riWidth=30\riHeight=40", {{10, 20, 40, 60}}},
        {"a missing position reads 0", "iWidth=5\riHeight=6", {{0, 0, 5, 6}}},
        {"no width: the region is emptied", "iPosX=10\riPosY=20\riHeight=40", {}},
        {"a negative height: emptied too", "iWidth=5\riHeight=-6", {}},
        {"far beyond any screen: cut to a range that cannot overflow",
         "iPosX=2147483647\riPosY=-99999999999\riWidth=2147483647\riHeight=1",
         {{1 << 20, -(1 << 20), 1 << 21, -(1 << 20) + 1}}},
    };
    // One processor serves all rows, so the row without a width also proves that the rectangle
    // left by the row before it is removed.
    PresenterProcessor oPresenter;
    ASSERT_TRUE(oPresenter.Start());
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        oPresenter.PushMeetingPacket(presentertest::Packet(MeetingCommand::PRESENTER_SET_WEBCAM_RECT, 1, {}, r.sExtra),
                                     1);
        ASSERT_TRUE(oPresenter.WaitUntilIdle());
        EXPECT_EQ(oPresenter.GetWebcamRegion(), r.vExpected);
    }
    oPresenter.Stop();
}

TEST(PresenterProcessorEntryTest, TheFullScanPeriodFollowsTheIntervalAndTheOptions) {
    struct Row {
        const char* sWhat;
        int iInterval;
        int iOptimization;  // 1: CPU
        int iFactor;        // "FSU_INTERVAL"
        int iIntervalAfter;
        int iPeriod;
    };
    // With option 1 the period is 16 intervals: 16 * 40 = 640. Otherwise it is factor times
    // interval, with the factor limited to the whole intervals that fit in 500: 500 / 40 = 12, so
    // factor 20 gives 12 * 40 = 480. At least one interval remains, hence 600 for 600. With
    // interval 200 the limit is 2, giving 400, where the plain product would not fit an int.
    const Row aRows[] = {
        {"CPU option: 16 intervals", 40, 1, 8, 40, 640},
        {"CPU option ignores the factor", 100, 1, 0, 100, 1600},
        {"factor within the cap", 40, 0, 8, 40, 320},
        {"factor capped to whole intervals under 500", 40, 0, 20, 40, 480},
        {"factor capped at 500 exactly", 50, 2, 100, 50, 500},
        {"no factor: 500", 40, 0, 0, 40, 500},
        {"negative factor: 500", 40, 0, -3, 40, 500},
        {"zero interval becomes 40", 0, 0, 1, 40, 40},
        {"negative interval becomes 40", -7, 1, 1, 40, 640},
        {"interval over the cap: one interval", 600, 0, 4, 600, 600},
        {"huge factor does not overflow", 200, 0, 2'000'000'000, 200, 400},
    };
    const int iOldOption = FacadeSettings::m_iOptimizationOption.load();
    const int iOldFactor = FacadeSettings::m_iFullScreenUpdateInterval.load();
    // Never started: the periods are worked out in the call itself, without the processor's
    // thread.
    PresenterProcessor oPresenter;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        ClientBase::m_iScreenUpdateInterval = r.iInterval;
        FacadeSettings::m_iOptimizationOption = r.iOptimization;
        FacadeSettings::m_iFullScreenUpdateInterval = r.iFactor;
        oPresenter.SetFullScreenUpdateInterval();
        // The correction to 40 applies to the processor and its heart-beat only; a configured 0 or
        // -7 is still there afterwards.
        EXPECT_EQ(ClientBase::m_iScreenUpdateInterval.load(), r.iInterval) << "the configured value stays";
        EXPECT_EQ(oPresenter.GetFullScreenUpdateInterval(), r.iIntervalAfter);
        EXPECT_EQ(oPresenter.GetHeartBeat().Interval(), r.iIntervalAfter);
        EXPECT_EQ(oPresenter.GetFullScanPeriod(), r.iPeriod);
    }
    FacadeSettings::m_iOptimizationOption = iOldOption;
    FacadeSettings::m_iFullScreenUpdateInterval = iOldFactor;
    ClientBase::m_iScreenUpdateInterval = 40;
}

// Polls every 5 ms until the condition holds, giving up after 20 seconds. The condition is tested
// before the clock, so one that already holds returns at once without sleeping.
bool WaitFor(const std::function<bool()>& f) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The pacing threads queue onto the processor's own queue, and the processor's end joins them.
TEST(PresenterProcessorEntryTest, ThePacingThreadsQueueOntoThePresenterAndEndWithIt) {
    // Declared outside the loop so that it outlives both processors; the global pointer to it is
    // cleared before it goes out of scope.
    OutboundPacketQueue uSocketQueue;
    ClientBase::m_hConnectionState = 2;
    ClientBase::m_bViewOnlyMode = false;
    SocketManager::m_oOutboundQueue = &uSocketQueue;
    SocketManager::m_iOutboundQueueSize = 0;
    // A short interval makes the first ticks arrive quickly; it is set before the processors are
    // built and restored to 40 at the end.
    ClientBase::m_iScreenUpdateInterval = 5;
    // Covers both ways to end: an explicit Stop followed by destruction, and destruction while the
    // pacing threads are still running.
    for (bool bStopFirst : {true, false}) {
        SCOPED_TRACE(bStopFirst ? "stopped, then destroyed" : "destroyed running");
        auto oPresenter = std::make_unique<PresenterProcessor>();
        ASSERT_TRUE(oPresenter->Start());
        ASSERT_TRUE(oPresenter->GetHeartBeat().Start());
        oPresenter->GetPushRequester().Start(9);
        auto Has = [&](int iCommand) {
            for (const auto& u : oPresenter->GetTaken())
                if (u.iCommand == iCommand)
                    return true;
            return false;
        };
        // The heart-beat's ticks are counted, the pushes noted.
        ASSERT_TRUE(WaitFor([&] { return oPresenter->GetTicksTaken() > 0 && Has(333); }));
        for (const auto& u : oPresenter->GetTaken()) {
            // Checks only the pushes whose value is 0; others with the same command are passed
            // over.
            if (u.iCommand == 333 && u.iValue == 0) {
                EXPECT_EQ(u.iUserId, 9) << "pushed for the target viewer";
                EXPECT_EQ(u.sExtra, "RequestedStill=1\rCurrentDeltaId=0");
            }
        }
        if (bStopFirst) {
            oPresenter->Stop();
            EXPECT_FALSE(oPresenter->GetHeartBeat().IsTicking());
            EXPECT_FALSE(oPresenter->GetPushRequester().IsRunning());
        }
        // In the second pass nothing has been stopped, so the destructor alone has to end the
        // running threads; a thread that was never joined would hang or abort the test here.
        oPresenter.reset();
    }
    SocketManager::m_oOutboundQueue = nullptr;
    ClientBase::m_iScreenUpdateInterval = 40;
}

}  // namespace
