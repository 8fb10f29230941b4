// Commands that change screen sharing in progress: colour level, window size, monitor choice,
// full screen, view-only mode, the recording reconnect handshake and the viewer's requests;
// through the real dispatcher and the real processors.
#include <gtest/gtest.h>

#include <algorithm>

#include "sharing/SharingHarness.h"

namespace {

// Each test builds a SharingBench as one client, passes numbered commands to Inject as command,
// sender, receiver, text and optional data, and then reads what the recording GUI, the viewer or
// presenter processor, or the outgoing packets hold. ME is the client under test and PRESENTER the
// other side, so a command injected from ME stands for this client's own request. Part of the
// state lives in static members of ClientBase, which the tests set after building the bench and
// before injecting.
constexpr int ME = 1, PRESENTER = 2;

std::vector<int> ViewerCommands(SharingBench& b) { return b.Viewer()->GetTakenCommands(); }

TEST(ViewerControlTest, TheColourLevelChangesUnlessTheAllViewersFormArrivesWhileRecording) {
    struct Row {
        const char* sName;
        int iCommand;
        bool bRecording;
        bool bChanged;
    };
    const Row aRows[] = {
        {"65 without recording", 65, false, true},
        {"65 while recording: refused with an alert", 65, true, false},
        {"66 without recording", 66, false, true},
        {"66 while recording", 66, true, true},
    };
    // A new bench for each row matters: the first row leaves the static colour level at 16, and
    // the refused row that follows expects to find 0 again.
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
        b.Viewer()->StartToOperate(true, PRESENTER);
        ClientBase::m_bRecordingOn = r.bRecording;
        b.Inject(r.iCommand, PRESENTER, ME, "ColorLevel=16");
        EXPECT_EQ(ClientBase::m_iColorLevel.load(), r.bChanged ? 16 : 0);
        auto vNumbers = b.m_uGUI.Numbers();
        EXPECT_EQ(vNumbers.size(), r.bChanged ? 1u : 0u);
        auto vCalls = b.m_uGUI.Executed();
        // rfind with position 0 can only match at the start, so this accepts call 8 only when its
        // text begins with the header tag.
        bool bAlert = std::any_of(vCalls.begin(), vCalls.end(), [](const RecordingGUI::Call& c) {
            return c.iCommand == 8 && c.sText.rfind("<HEADER>", 0) == 0;
        });
        // Checked in both directions: a refused change must raise the alert, and an accepted one
        // must not.
        EXPECT_EQ(bAlert, !r.bChanged);
    }
}

TEST(ViewerControlTest, TheSameColourLevelCausesNoGUICall) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
    b.Viewer()->StartToOperate(true, PRESENTER);
    // The level is set beforehand to the value the command carries, so the command changes nothing
    // and the GUI must hear nothing.
    ClientBase::m_iColorLevel = 16;
    b.Inject(66, PRESENTER, ME, "ColorLevel=16");
    EXPECT_TRUE(b.m_uGUI.Numbers().empty());
}

TEST(ViewerControlTest, WindowSizesOutsideOneTo32767AreIgnored) {
    struct Row {
        const char* sText;
        int iWidth, iHeight;  // 0: no call
    };
    // Both limits are tried from both sides: 1 and 32767 pass, 0 and 32768 do not. One bad or
    // absent dimension discards the pair, so a height of 0 leaves the width at 0 too, not at 800.
    // The height 70000 would become 4464 if it were cut to 16 bits before the check, and would
    // then wrongly pass.
    const Row aRows[] = {
        {"Width=800\rHeight=600", 800, 600},
        {"Width=1\rHeight=1", 1, 1},
        {"Width=32767\rHeight=32767", 32767, 32767},
        {"Width=0\rHeight=600", 0, 0},
        {"Width=800\rHeight=0", 0, 0},
        {"Width=-5\rHeight=600", 0, 0},
        {"Width=32768\rHeight=600", 0, 0},
        {"Width=800\rHeight=70000", 0, 0},
        {"Height=600", 0, 0},
        {"", 0, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sText);
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
        b.Viewer()->StartToOperate(true, PRESENTER);
        b.Inject(80, PRESENTER, ME, r.sText);
        EXPECT_EQ(b.Viewer()->GetPresenterWindowWidth(), r.iWidth);
        EXPECT_EQ(b.Viewer()->GetPresenterWindowHeight(), r.iHeight);
    }
}

TEST(ViewerControlTest, AHighlightedMonitorChoiceIsPostedOtherwiseTheMonitorIsSelected) {
    struct Row {
        const char* sText;
        bool bPosted;
        int iMonitor;
    };
    // A missing monitor number counts as 0 and a missing highlight key as no highlight, so even an
    // empty text selects monitor 0.
    const Row aRows[] = {
        {"MonitorSelect=2\rHightlight=1", true, 2},
        {"MonitorSelect=2\rHightlight=0", false, 2},
        {"MonitorSelect=3", false, 3},
        {"Hightlight=1", true, 0},
        {"", false, 0},
        // The key keeps its wire spelling: the correct spelling is not a highlight.
        {"MonitorSelect=1\rHighlight=1", false, 1},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sText);
        // A viewer of this presenter in a remote-support meeting, where viewers have the choice.
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER,
                       {Person(7, "uid7", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, false)});
        ClientBase::m_iMeetingType = 1;
        b.Inject(136, 7, ME, r.sText);
        auto vPosted = b.m_uGUI.Posted();
        auto it = std::find_if(vPosted.begin(), vPosted.end(), [](const RecordingGUI::Call& c) { return c.iCommand == 5130; });
        auto vNumbers = b.m_uGUI.Numbers();
        if (r.bPosted) {
            ASSERT_NE(it, vPosted.end());
            // A highlight shows up among the number calls as well as the posted ones. Exactly one
            // entry therefore proves that selection call 28 was not made in addition.
            ASSERT_EQ(vNumbers.size(), 1u) << "no monitor selection besides the highlight";
            EXPECT_EQ(vNumbers[0], std::make_pair(5130, r.iMonitor));
        } else {
            EXPECT_EQ(it, vPosted.end());
            ASSERT_EQ(vNumbers.size(), 1u);
            EXPECT_EQ(vNumbers[0], std::make_pair(28, r.iMonitor));
        }
    }
}

TEST(ViewerControlTest, AMonitorChoiceIsTakenOnlyFromAViewerOfThisPresenterInARemoteControlMeeting) {
    struct Row {
        const char* sName;
        int iMeetingType;
        int iMyType;
        int iFrom;
        int iTo;
        bool bTaken;
    };
    // VIEWER and ATTENDEE are put into the bench's participant list below; STRANGER is
    // deliberately left out of it.
    constexpr int VIEWER = 7, ATTENDEE = 8, STRANGER = 9;
    constexpr int PRESENTING = USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER;
    // Each row after the first changes a single condition of that first, accepted case, so a
    // failing row points at the one condition that is no longer checked.
    const Row aRows[] = {
        {"a viewer in a remote-support meeting", 1, PRESENTING, VIEWER, ME, true},
        {"a viewer in a remote-access meeting", 2, PRESENTING, VIEWER, ME, true},
        {"a viewer in an ordinary meeting", 0, PRESENTING, VIEWER, ME, false},
        {"a viewer in a webinar", 3, PRESENTING, VIEWER, ME, false},
        {"an attendee who does not view", 1, PRESENTING, ATTENDEE, ME, false},
        {"someone not in the meeting", 1, PRESENTING, STRANGER, ME, false},
        {"addressed to someone else", 1, PRESENTING, VIEWER, PRESENTER, false},
        {"this client does not present", 1, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, VIEWER, ME, false},
        {"this client's own choice echoed back", 1, PRESENTING, ME, ME, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        SharingBench b(ME, "uidMe", r.iMyType,
                       {Person(VIEWER, "uid7", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, false),
                        Person(ATTENDEE, "uid8", USER_TYPE_ATTENDEE, false)});
        ClientBase::m_iMeetingType = r.iMeetingType;
        // Both forms are sent because they leave through different GUI calls, 28 for the selection
        // and 5130 for the highlight. A check guarding only one of them would still let the other
        // through.
        for (const char* sText : {"MonitorSelect=2\rHightlight=0", "MonitorSelect=2\rHightlight=1"})
            b.Inject(136, r.iFrom, r.iTo, sText);
        auto vNumbers = b.m_uGUI.Numbers();
        if (r.bTaken) {
            ASSERT_EQ(vNumbers.size(), 2u);
            EXPECT_EQ(vNumbers[0], std::make_pair(28, 2));
            EXPECT_EQ(vNumbers[1], std::make_pair(5130, 2));
        } else {
            EXPECT_TRUE(vNumbers.empty()) << "neither selected nor highlighted";
        }
    }
}

TEST(ViewerControlTest, TheFullScreenChoiceIsPostedAsItsText) {
    struct Row {
        const char* sText;
        const char* sPosted;
    };
    // Only the exact text Y turns into Y; any other value given here, such as "yes", becomes N.
    // Without the key the post is still made, but with an empty text.
    const Row aRows[] = {
        {"UseFullScreen=Y", "<__FULL_SCREEN__>Y</__FULL_SCREEN__>"},
        {"UseFullScreen=N", "<__FULL_SCREEN__>N</__FULL_SCREEN__>"},
        {"UseFullScreen=yes", "<__FULL_SCREEN__>N</__FULL_SCREEN__>"},
        {"", ""},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sText);
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
        b.Inject(272, PRESENTER, 0, r.sText);
        auto v = b.m_uGUI.Posted();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].iCommand, 5143);
        EXPECT_EQ(v[0].sText, r.sPosted);
    }
}

TEST(ViewerControlTest, ViewOnlySwitchForwardsTheTextAsReceivedAndReadsTheIntervalOnce) {
    ConfigurationFixture uConfig("viewonly");
    ASSERT_TRUE(uConfig.Ok());
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER);
    b.Presenter()->StartToOperate(true, ME);
    const std::string sText = "ViewOnlyMode=Y\rReason=slow";
    // 7 serves as a marker: if the interval differs from it after the command, the value was read
    // anew.
    ClientBase::m_iScreenUpdateInterval = 7;
    b.Inject(114, 3072, ME, sText);
    auto v = b.Presenter()->GetTaken();
    // Only the last entry is examined, so whatever the presenter took while starting does not
    // matter.
    ASSERT_EQ(v.back().iCommand, 114);
    EXPECT_EQ(v.back().sExtra, sText);
    EXPECT_EQ(v.back().iUserId, 3072);
    EXPECT_NE(ClientBase::m_iScreenUpdateInterval.load(), 7);
    EXPECT_EQ(b.Presenter()->GetFullScreenUpdateInterval(), ClientBase::m_iScreenUpdateInterval.load());
    // The marker is put back and the same command repeated; this time it must survive. As the read
    // happens once per process, a test that triggers it earlier in the same process would make the
    // first check above fail.
    ClientBase::m_iScreenUpdateInterval = 7;
    b.Inject(114, 3072, ME, sText);
    EXPECT_EQ(ClientBase::m_iScreenUpdateInterval.load(), 7) << "read once per process";
}

TEST(ViewerControlTest, TheViewersMonitorChoiceLeavesAs136InItsOwnBuffer) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
    // The sender is ME, so 135 is a local request: it goes out as 136 with the same sender,
    // receiver and text, while the data travels separately from the text.
    b.Inject(135, ME, PRESENTER, "MonitorSelect=1\rHightlight=1", "raw");
    auto v = b.Sent();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].hCommand, 136);
    EXPECT_EQ(v[0].hFrom, ME);
    EXPECT_EQ(v[0].hTo, PRESENTER);
    EXPECT_EQ(v[0].sExtra, Extra("MonitorSelect=1\rHightlight=1"));
    EXPECT_EQ(v[0].sData, "raw");
}

TEST(ViewerControlTest, TheRecordingReconnectRunsBothHalves) {
    {
        SCOPED_TRACE("presenter asked");
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER);
        b.Presenter()->StartToOperate(true, ME);
        // User 5 asks the presenter to reconnect. The presenter processor takes 2304 for that
        // user, and a 77 goes back to the same user as the answer.
        b.Inject(77, 5, ME);
        auto vRemoved = b.Presenter()->GetTaken();
        EXPECT_EQ(vRemoved.back().iCommand, 2304);
        EXPECT_EQ(vRemoved.back().iUserId, 5);
        auto v = b.Sent();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, 77);
        EXPECT_EQ(v[0].hTo, 5);
    }
    {
        SCOPED_TRACE("viewer answered");
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
        b.Viewer()->StartToOperate(true, PRESENTER);
        b.Inject(77, PRESENTER, ME);
        // The whole list is compared, so order and number count: 2109 has to fall between the two
        // 2108.
        EXPECT_EQ(ViewerCommands(b), (std::vector<int>{2108, 2109, 2108}));
        // After the handshake the viewer must still know its presenter and still have control,
        // which this client's controller bit entitles it to.
        EXPECT_EQ(b.Viewer()->GetPresenterUserId(), PRESENTER);
        EXPECT_TRUE(b.Viewer()->GetViewerControlAbility());
        auto v = b.Sent();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, 47);
        EXPECT_EQ(v[0].hTo, PRESENTER);
        // The reply identifies this client by the id and uid the bench was built with, 1 and
        // uidMe.
        EXPECT_EQ(v[0].sExtra, Extra("UserId=1\rUserUid=uidMe\rClientType=0\rInGoodConnection=Y"));
    }
}

TEST(ViewerControlTest, ViewerStateCommandsReachTheRunningViewer) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER);
    b.Viewer()->StartToOperate(true, PRESENTER);
    struct Row {
        int iCommand;
        int iState;
    };
    // All four commands run on one viewer, and the expected states alternate 0, 1, 0, 1. Each
    // command after the first must therefore really change the state its predecessor left;
    // reordering the rows could hide one that does nothing.
    for (const Row& r : {Row{60, 0}, Row{58, 1}, Row{22, 0}, Row{61, 1}}) {
        SCOPED_TRACE(r.iCommand);
        b.Inject(r.iCommand, PRESENTER, ME);
        EXPECT_EQ(b.Viewer()->GetSharingState(), r.iState);
    }
    b.Inject(173, PRESENTER, ME);
    EXPECT_EQ(b.Viewer()->GetAnnotationStoppedNotices(), 1);
    // This ends the viewer and clears the viewer bit from the user type, so checks that need a
    // running viewer belong above it. The slow-connection command comes afterwards on purpose.
    b.Inject(57, PRESENTER, 0);
    EXPECT_FALSE(b.Viewer()->IsOperating());
    EXPECT_FALSE(ClientBase::m_iUserType & USER_TYPE_VIEWER);
    b.Inject(239, 3072, ME);
    EXPECT_TRUE(b.Viewer()->IsSlowConnection()) << "also while the viewer does not run";
}

TEST(ViewerControlTest, RequestsAndVisibilityReachTheGUIAndTheList) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, {Person(5, "uidV", USER_TYPE_ATTENDEE)});
    b.Presenter()->StartToOperate(true, ME);
    // Set before 67 is injected, because the answer to that request carries the current level: 24
    // here comes back as ColorLevel=24.
    ClientBase::m_iColorLevel = 24;
    b.Inject(242, 5, ME);
    b.Inject(243, 5, ME);
    b.Inject(98, 5, 0);
    b.Inject(67, 5, ME);
    auto v = b.m_uGUI.Posted();
    // Four commands went in but only 242 and 243 are posted. 98 shows in the participant's record
    // instead, and 67 is answered with a packet.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].iCommand, 5142);
    EXPECT_EQ(v[0].iValue, 5);
    EXPECT_EQ(v[1].iCommand, 5131);
    EXPECT_TRUE(SharingBench::Record(5).m_bVisible);
    auto vSent = b.Sent();
    // Just one packet leaves, the 66 addressed to the asking user 5, so the other three commands
    // must send nothing.
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].hCommand, 66);
    EXPECT_EQ(vSent[0].hTo, 5);
    EXPECT_EQ(vSent[0].sExtra, Extra("ColorLevel=24"));
}

}  // namespace
