// Who presents, views and controls: the presenter's and the viewers' sides of a presenter
// change and of control grants, each seen from one client with the router's packets injected
// through the real dispatcher and the real processors. Each test case runs in a process of its
// own (CTest): the client's state is process-wide.
#include <gtest/gtest.h>

#include <algorithm>

#include "sharing/SharingHarness.h"

namespace {

// These ids must agree with the ones written out in the packet texts: "UserId=2\rUserUid=uidB" is
// B, 1 is A, 3 is C and 4 is H. Renumbering a constant without its texts would make sender and
// text name different people.
constexpr int A = 1, B = 2, C = 3, H = 4;
// The bit in a presenter's own m_iUserType that says its viewers have control. It is separate from
// USER_TYPE_CONTROLLER, which marks the participant who received control.
constexpr int ALL_CONTROL = 0x20;

// Order and duplicates are kept, so comparing the result with a literal list checks sequence and
// count together: one additional command anywhere fails the comparison.
std::vector<int> Commands(const std::vector<SharingProcessorThread::Taken>& v) {
    std::vector<int> vOut;
    for (const auto& u : v)
        vOut.push_back(u.iCommand);
    return vOut;
}

// Matches stay in the order they were taken, so index 0 is the earliest. The result holds copies
// and outlives the temporary list that callers pass in.
std::vector<SharingProcessorThread::Taken> OfCommand(const std::vector<SharingProcessorThread::Taken>& v, int iCommand) {
    std::vector<SharingProcessorThread::Taken> vOut;
    for (const auto& u : v)
        if (u.iCommand == iCommand)
            vOut.push_back(u);
    return vOut;
}

// The phases build on one another: the 47s need the presenter started by 37, the 10 takes back the
// marks set by 37 and 47, and the 41 turns the former presenter into a viewer. They cannot be
// reordered.
TEST(SharingRolesTest, ThePresenterServesTwoViewersThenHandsOverAndViewsTheNewPresenter) {
    SharingBench b(A, "uidA", USER_TYPE_ATTENDEE,
                   {Person(B, "uidB", USER_TYPE_ATTENDEE), Person(C, "uidC", USER_TYPE_ATTENDEE), Person(H, "uidH", USER_TYPE_HOST)});
    // Type 2 is behind both the panel and the two Enable=true grants expected below, so it is set
    // before the start is injected.
    ClientBase::m_iMeetingType = 2;
    ClientBase::m_hSharedWindow = 0x77;

    // A may present.
    b.Inject(37, 0, A);
    ASSERT_TRUE(b.Presenter()->IsOperating());
    auto vTaken = b.Presenter()->GetTaken();
    // Shown, the whole screen (monitor 0), the window, then the start.
    ASSERT_EQ(Commands(vTaken), (std::vector<int>{2308, 2312, 2311, 2315}));
    EXPECT_EQ(vTaken[0].iUserId, 1) << "showing travels as 1 in the sender";
    EXPECT_EQ(vTaken[2].iValue, 0x77) << "the shared window travels with its command";
    EXPECT_TRUE(b.Presenter()->IsViewerShown());
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_PRESENTER);
    EXPECT_TRUE(b.Presenter()->GetDisplayMeetingPanel()) << "meeting type 2 shows the panel";
    auto vPosted = b.m_uGUI.PostedIds();
    EXPECT_NE(std::find(vPosted.begin(), vPosted.end(), 5122), vPosted.end());
    // B has not connected yet; A's start alone marks the other participant as a viewer.
    EXPECT_TRUE(SharingBench::Record(B).m_iUserType & USER_TYPE_VIEWER);
    // Called for its side effect: reading the sent packets also empties them, so the next Sent()
    // holds just what the two connections cause.
    b.Sent();

    // B and C connect.
    b.Inject(47, B, A, "UserId=2\rUserUid=uidB\rClientType=0\rInGoodConnection=Y");
    b.Inject(47, C, A, "UserId=3\rUserUid=uidC\rClientType=0\rInGoodConnection=N");
    auto vSent = b.Sent();
    // A connection is answered with both a 75 and a 19. Filtering by command checks the order
    // within a command, B before C, and leaves open how the two commands interleave.
    auto vInfo = SharingBench::OfCommand(vSent, 75);
    ASSERT_EQ(vInfo.size(), 2u);
    EXPECT_EQ(vInfo[0].hTo, B);
    EXPECT_EQ(vInfo[1].hTo, C);
    // rfind with position 0 can match at index 0 alone, so this is a prefix test. The values after
    // IsAdmin=, IsVista= and MachineName= are left open, which is why the text is checked in
    // pieces.
    EXPECT_EQ(vInfo[0].sExtra.rfind("RunAsService=0\rIsAdmin=", 0), 0u) << vInfo[0].sExtra;
    EXPECT_NE(vInfo[0].sExtra.find("\rSupporterViewOnly=0\rIsVista="), std::string::npos);
    EXPECT_NE(vInfo[0].sExtra.find("\rIsPausedSharing=1\rMachineName="), std::string::npos);
    auto vGrants = SharingBench::OfCommand(vSent, 19);
    ASSERT_EQ(vGrants.size(), 2u) << "meeting type 2 gives every viewer control";
    // Sent texts are compared in the form that Extra() builds, while the texts a processor has
    // taken are compared as plain strings.
    EXPECT_EQ(vGrants[0].sExtra, Extra("Enable=true"));
    auto vAdded = OfCommand(b.Presenter()->GetTaken(), 2303);
    ASSERT_EQ(vAdded.size(), 2u);
    EXPECT_EQ(vAdded[0].iUserId, B);
    EXPECT_EQ(vAdded[0].sExtra, "ViewerClientType=0\rViewerType=0\rInGoodConnection=Y");
    EXPECT_EQ(vAdded[1].iUserId, C);
    EXPECT_EQ(vAdded[1].sExtra, "ViewerClientType=0\rViewerType=0\rInGoodConnection=N");
    // Comparing the masked value with both bits demands both; a bare & would already pass with one
    // of them set.
    EXPECT_EQ(SharingBench::Record(B).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_CONTROLLER),
              USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
    EXPECT_TRUE(SharingBench::Record(C).m_iUserType & USER_TYPE_CONTROLLER);

    // B takes over: exactly one 11 goes back to B.
    b.Inject(10, B, 0, "UserId=2\rUserUid=uidB");
    vSent = b.Sent();
    auto vExited = SharingBench::OfCommand(vSent, 11);
    ASSERT_EQ(vExited.size(), 1u);
    EXPECT_EQ(vExited[0].hTo, B);
    EXPECT_EQ(vExited[0].hFrom, A);
    EXPECT_EQ(vExited[0].sExtra, "");
    EXPECT_FALSE(b.Presenter()->IsOperating());
    // 2316 has to be the newest command, so nothing may be handed to the presenter side after its
    // stop.
    EXPECT_EQ(b.Presenter()->GetTakenCommands().back(), 2316);
    EXPECT_FALSE(ClientBase::m_iUserType & USER_TYPE_PRESENTER);
    EXPECT_EQ(ClientBase::m_hSharedWindow.load(), 0);
    // With EXPECT_FALSE the two-bit mask demands that both bits are clear, so B loses the viewer
    // mark along with control.
    EXPECT_FALSE(SharingBench::Record(B).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_CONTROLLER));
    EXPECT_FALSE(SharingBench::Record(C).m_iUserType & USER_TYPE_CONTROLLER);

    // The router announces B: A views it.
    b.Inject(41, 0, 0, "UserId=2\rUserUid=uidB\rColorLevel=8");
    ASSERT_TRUE(b.Viewer()->IsOperating());
    EXPECT_EQ(b.Viewer()->GetPresenterUserId(), B);
    EXPECT_EQ(b.Viewer()->GetTakenCommands(), (std::vector<int>{2108}));
    // The 8 is the ColorLevel from the notice, passed on to the GUI as the second number of the
    // pair.
    EXPECT_EQ(b.m_uGUI.Numbers().back(), std::make_pair(3, 8));
    vSent = b.Sent();
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].hCommand, 47);
    EXPECT_EQ(vSent[0].hTo, B);
    EXPECT_EQ(vSent[0].sExtra, Extra("UserId=1\rUserUid=uidA\rClientType=0\rInGoodConnection=Y"));
    // Masking two roles and comparing with one also proves the other role is off. A and B have
    // swapped places: A was presenter and is now viewer, B the reverse.
    EXPECT_EQ(ClientBase::m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_PRESENTER), USER_TYPE_VIEWER);
    EXPECT_EQ(SharingBench::Record(B).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_PRESENTER), USER_TYPE_PRESENTER);
    EXPECT_EQ(SharingBench::Record(C).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_PRESENTER), USER_TYPE_VIEWER);
}

// The audio mode follows B's control through the test: 2 at the start, 0 once control is granted,
// 2 again when it goes to C, and 0 when B presents.
TEST(SharingRolesTest, AViewerGainsControlLosesItToAnotherViewerAndThenPresents) {
    SharingBench b(B, "uidB", USER_TYPE_ATTENDEE,
                   {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER), Person(C, "uidC", USER_TYPE_ATTENDEE),
                    Person(H, "uidH", USER_TYPE_HOST)});
    ClientBase::m_iMeetingType = 2;
    // Mode 2 is set before the first grant so that the switch to 0, and later the return to 2, are
    // visible changes.
    ClientBase::m_iAudioMode = 2;
    ClientBase::m_bHostHasAllUsePushToTalk = true;

    b.Inject(41, 0, 0, "UserId=1\rUserUid=uidA");
    ASSERT_TRUE(b.Viewer()->IsOperating());
    EXPECT_EQ(b.Viewer()->GetPresenterUserId(), A);
    EXPECT_FALSE(b.Viewer()->GetViewerControlAbility());
    auto vSent = b.Sent();
    ASSERT_EQ(SharingBench::OfCommand(vSent, 47).size(), 1u);
    EXPECT_EQ(SharingBench::OfCommand(vSent, 47)[0].hTo, A);

    // The presenter gives every viewer control.
    b.Inject(19, A, 0, "Enable=true");
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_CONTROLLER);
    EXPECT_TRUE(b.Viewer()->GetViewerControlAbility());
    EXPECT_EQ(ClientBase::m_iAudioMode.load(), 0);
    vSent = b.Sent();
    ASSERT_EQ(vSent.size(), 1u) << "one audio-mode announcement";
    EXPECT_EQ(vSent[0].hCommand, 195);
    // The announcement carries the new mode and B's own id: mode 0, user 2.
    EXPECT_EQ(vSent[0].sExtra, Extra("AudioMode=0\rToUserId=2"));
    // The 19 names nobody, so besides B's own type the list is updated as well: C gains the mark
    // and presenter A does not.
    EXPECT_TRUE(SharingBench::Record(C).m_iUserType & USER_TYPE_CONTROLLER);
    EXPECT_FALSE(SharingBench::Record(A).m_iUserType & USER_TYPE_CONTROLLER) << "the presenter is not a controller";

    // Forged grants from a viewer change nothing.
    const int iCalls = b.Viewer()->GetControlAbilityCalls();
    b.Inject(19, C, 0, "Enable=false");
    b.Inject(18, C, 0, "UserId=3\rUserUid=uidC\rEnable=true");
    EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_CONTROLLER);
    // The count of calls also catches an ability that was switched off by the first packet and on
    // again by the second; the final flag alone would look unchanged.
    EXPECT_EQ(b.Viewer()->GetControlAbilityCalls(), iCalls);
    EXPECT_TRUE(b.Sent().empty());
    EXPECT_TRUE(SharingBench::Record(B).m_iUserType & USER_TYPE_CONTROLLER);

    // The presenter gives control to C alone: B loses it and goes back to push-to-talk.
    b.Inject(18, A, 0, "UserId=3\rUserUid=uidC\rEnable=true");
    // An 18 with Enable=true is exclusive. It names user 3, so user 2, who held control until now,
    // loses it without being mentioned.
    EXPECT_FALSE(ClientBase::m_iUserType & USER_TYPE_CONTROLLER);
    EXPECT_FALSE(b.Viewer()->GetViewerControlAbility());
    EXPECT_EQ(ClientBase::m_iAudioMode.load(), 2);
    vSent = b.Sent();
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].sExtra, Extra("AudioMode=2\rToUserId=2"));
    EXPECT_TRUE(SharingBench::Record(C).m_iUserType & USER_TYPE_CONTROLLER);
    EXPECT_FALSE(SharingBench::Record(H).m_iUserType & USER_TYPE_CONTROLLER);
    // B's control is kept in two places, its process-wide type and its own record in the list;
    // both have to be cleared.
    EXPECT_FALSE(SharingBench::Record(B).m_iUserType & USER_TYPE_CONTROLLER);

    // A confirms it stopped: B presents, with control for every viewer in meeting type 2.
    b.Inject(11, A, B);
    // The 11 addressed to B is the same answer that A sends in the first test after a 10. It ends
    // B's viewer side and starts its presenter side.
    EXPECT_FALSE(b.Viewer()->IsOperating());
    EXPECT_EQ(b.Viewer()->GetTakenCommands().back(), 2109);
    ASSERT_TRUE(b.Presenter()->IsOperating());
    EXPECT_EQ(b.Presenter()->GetTakenCommands().back(), 2315);
    // The mask includes the viewer bit, so the equality shows that B stopped being a viewer as
    // well as that it gained the other two bits.
    EXPECT_EQ(ClientBase::m_iUserType & (USER_TYPE_PRESENTER | USER_TYPE_VIEWER | ALL_CONTROL),
              USER_TYPE_PRESENTER | ALL_CONTROL);
    // B had no control any more and was in mode 2, so it is presenting that brings the mode back
    // to 0.
    EXPECT_EQ(ClientBase::m_iAudioMode.load(), 0);
    EXPECT_FALSE(SharingBench::Record(A).m_iUserType & USER_TYPE_PRESENTER);
}

TEST(SharingRolesTest, ControlGrantsAndMeetingTypeChangesAreTakenOnlyFromTheirSenders) {
    struct Row {
        const char* sName;
        int iCommand;
        int iFrom;
        bool bTaken;
    };
    // The permitted senders differ by command. The host may grant control but not change the
    // meeting type; 3072 may change the meeting type but its 19 is refused. Id 77 stands for a
    // sender who is in no participant list.
    const Row aRows[] = {
        {"19 from the presenter", 19, A, true},
        {"19 from the host", 19, H, true},
        {"19 from another viewer", 19, C, false},
        {"19 from an unknown id", 19, 77, false},
        {"19 from the router", 19, 3072, false},
        {"18 from the presenter", 18, A, true},
        {"18 from the host", 18, H, true},
        {"18 from another viewer", 18, C, false},
        {"271 from the presenter", 271, A, true},
        {"271 from the router", 271, 3072, true},
        {"271 from the host", 271, H, false},
        {"271 from another viewer", 271, C, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The refused 271 rows expect type 0 after earlier rows have set 3, so they depend on a
        // new bench starting from meeting type 0.
        SharingBench b(B, "uidB", USER_TYPE_ATTENDEE,
                       {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER), Person(C, "uidC", USER_TYPE_ATTENDEE),
                        Person(H, "uidH", USER_TYPE_HOST)});
        // Makes B a viewer of A first, so that the rows labelled "presenter" come from the one B
        // is viewing.
        b.Inject(41, 0, 0, "UserId=1\rUserUid=uidA");
        if (r.iCommand == 271) {
            b.Inject(271, uint16_t(r.iFrom), 0, "NewMeetingType=3");
            EXPECT_EQ(ClientBase::m_iMeetingType.load(), r.bTaken ? 3 : 0);
        } else {
            // The text names B itself. An accepted 18 therefore gives B control, where one naming
            // somebody else would take it away; a 19 works from Enable alone, as the earlier test
            // shows.
            b.Inject(r.iCommand, uint16_t(r.iFrom), 0, "UserId=2\rUserUid=uidB\rEnable=true");
            EXPECT_EQ((ClientBase::m_iUserType & USER_TYPE_CONTROLLER) != 0, r.bTaken);
            EXPECT_EQ(b.Viewer()->GetViewerControlAbility(), r.bTaken);
        }
        // m_iUserType is process-wide, so a controller bit gained in this row is cleared before
        // the next one begins.
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
    }
}

// Three notices name B, a repeated 42 and a 38, yet a single exit is recorded: the second and
// third find the exit already under way.
TEST(SharingRolesTest, ExitNoticesNamingThisUserCloseTheClientOnce) {
    SharingBench b(B, "uidB", USER_TYPE_ATTENDEE, {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER)});
    b.Inject(42, 0, 0, "UserId=2\rUserUid=uidB");
    b.Inject(42, 0, 0, "UserId=2\rUserUid=uidB");
    b.Inject(38, 0, 0, "UserId=2\rUserUid=uidB");
    EXPECT_EQ(b.m_uGUI.Exits().size(), 1u);
}

TEST(SharingRolesTest, AnExitNoticeWhileTheClientExitsDoesNotCallExit) {
    SharingBench b(B, "uidB", USER_TYPE_ATTENDEE);
    // Both 42 and 40 name B, the user of this client, so it is this flag that keeps the exit list
    // empty.
    ClientState::m_bClientExiting = true;
    b.Inject(42, 0, 0, "UserId=2\rUserUid=uidB");
    b.Inject(40, 0, 0, "UserId=2\rUserUid=uidB");
    EXPECT_TRUE(b.m_uGUI.Exits().empty());
    ClientState::m_bClientExiting = false;
}

// Both leavers reach the presenter as a 2304, but the list treats them differently: after 42 the
// record of B is gone, after 43 the record of C remains with status 3. Neither notice names A, so
// the client stays open.
TEST(SharingRolesTest, AViewerLeavingIsRemovedFromThePresenterAndTheList) {
    SharingBench b(A, "uidA", USER_TYPE_ATTENDEE, {Person(B, "uidB", USER_TYPE_ATTENDEE), Person(C, "uidC", USER_TYPE_ATTENDEE)});
    b.Inject(37, 0, A);
    b.Inject(42, 0, 0, "UserId=2\rUserUid=uidB");
    b.Inject(43, 0, 0, "UserId=3\rUserUid=uidC");
    auto vRemoved = OfCommand(b.Presenter()->GetTaken(), 2304);
    ASSERT_EQ(vRemoved.size(), 2u);
    EXPECT_EQ(vRemoved[0].iUserId, B);
    EXPECT_EQ(vRemoved[1].iUserId, C);
    // Needed merely as the output argument; the check is on whether the lookup succeeds.
    Participant p;
    EXPECT_FALSE(ProtectedGlobal::GetInstance()->GetParticipant(B, p)) << "42 removes the record";
    EXPECT_EQ(SharingBench::Record(C).m_hStatus, 3) << "43 marks it offline";
    EXPECT_TRUE(b.m_uGUI.Exits().empty());
}

TEST(SharingRolesTest, APresenterOfflineNoticeAfterAnAnnouncedLogOffShowsNoDialog) {
    SharingBench b(B, "uidB", USER_TYPE_ATTENDEE, {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER)});
    // One announcement covers one offline notice. Command 8, the dialog, is counted 0 times after
    // the first 40 and once after the second.
    b.Controller().AnnounceLogOff(0);
    b.Inject(40, 0, 0, "UserId=1\rUserUid=uidA");
    auto vFirst = b.m_uGUI.ExecutedCommands();
    EXPECT_EQ(std::count(vFirst.begin(), vFirst.end(), 8), 0) << "the announced log-off is consumed";
    b.Inject(40, 0, 0, "UserId=1\rUserUid=uidA");
    auto v = b.m_uGUI.ExecutedCommands();
    EXPECT_EQ(std::count(v.begin(), v.end(), 8), 1) << "the second notice shows the dialog";
    EXPECT_EQ(SharingBench::Record(A).m_hStatus, 3);
}

TEST(SharingRolesTest, ASecondAssignmentRequestWhileOneIsPendingIsDropped) {
    SharingBench b(B, "uidB", USER_TYPE_ATTENDEE);
    // The test's own queue takes the helper thread's place and is not emptied between the two
    // injections, so the first request is still pending when the second arrives.
    MeetingPacketQueue oHelper;
    ClientState::g_oHelperThreadQueue = &oHelper;
    b.Inject(9, A, B);
    b.Inject(9, C, B);
    int n = 0;
    // If TakeAll returns nothing, n stays 0 and the count check below fails, with no null list
    // being dereferenced.
    if (auto oList = oHelper.TakeAll())
        for (const OwnedMeetingPacket& o : *oList) {
            // The sender shows which request survived: the first, from A, is kept and not replaced
            // by C's.
            EXPECT_EQ(o->m_hFromUserId, A);
            ++n;
        }
    EXPECT_EQ(n, 1);
    // Taking the packet out of the queue does not end the assignment; the mark stays until the
    // request has been handled.
    EXPECT_EQ(ClientBase::m_iPendingPresenterAssignment.load(), 1);
    // The global points at a local queue, which is destroyed before the bench because it was
    // declared after it. Clearing the pointer here keeps it from dangling during that teardown.
    ClientState::g_oHelperThreadQueue = nullptr;
}

TEST(SharingRolesTest, TheGUIsStartSharingPresentsLikeTheRoutersStarts) {
    // 52 (the GUI's start) and 37 (the router's) take one path: showing, the shared monitor
    // and window, the start, the meeting panel and a running recording reach the processor
    // alike. Only the router's start also has the GUI lay out the cameras anew.
    struct Seen {
        // Results are copied into plain values because the bench they come from ends with the
        // lambda call.
        std::vector<int> vCommands;
        std::vector<intptr_t> vValues;
        std::vector<int> vSenders;
        bool bPanel = false;
        std::vector<int> vExecuted;
        bool bPresentNotice = false;
    };
    // Runs one start command on a new bench with identical settings, so whatever differs between
    // two results is due to the command.
    auto Present = [](int iCommand) {
        SharingBench b(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, {Person(B, "uidB", USER_TYPE_ATTENDEE)});
        ClientBase::m_iMeetingType = 2;
        ClientBase::m_bRecordingOn = true;
        ClientBase::m_iSharedMonitor = 1;
        ClientBase::m_hSharedWindow = 0x55;
        // The GUI's list of executed commands grows over the life of the bench; this index
        // separates calls made during setup from those caused by the start.
        const size_t iExecutedBefore = b.m_uGUI.ExecutedCommands().size();
        b.Inject(iCommand, 0, A);
        Seen u;
        // An ASSERT would not compile here: it returns without a value, and this lambda returns a
        // Seen.
        EXPECT_TRUE(b.Presenter()->IsOperating());
        for (const auto& t : b.Presenter()->GetTaken()) {
            u.vCommands.push_back(t.iCommand);
            u.vValues.push_back(t.iValue);
            u.vSenders.push_back(uint16_t(t.iUserId));
        }
        u.bPanel = b.Presenter()->GetDisplayMeetingPanel();
        // The presenting calls among the GUI's (spotlight 64, camera layout 62); the list's
        // refreshes come and go with the participants.
        const std::vector<int> vExecuted = b.m_uGUI.ExecutedCommands();
        for (size_t i = iExecutedBefore; i < vExecuted.size(); ++i)
            if (vExecuted[i] == 64 || vExecuted[i] == 62)
                u.vExecuted.push_back(vExecuted[i]);
        auto vPosted = b.m_uGUI.PostedIds();
        u.bPresentNotice = std::find(vPosted.begin(), vPosted.end(), 5122) != vPosted.end();
        // These settings are static and would otherwise outlast the bench.
        ClientBase::m_bRecordingOn = false;
        ClientBase::m_hSharedWindow = 0;
        ClientBase::m_iSharedMonitor = 0;
        return u;
    };
    const Seen uGUI = Present(52);
    const Seen uRouter = Present(37);
    // The first four commands are those of an ordinary start; 128 follows the start because a
    // recording is already running.
    EXPECT_EQ(uGUI.vCommands, (std::vector<int>{2308, 2312, 2311, 2315, 128}));
    EXPECT_EQ(uGUI.vCommands, uRouter.vCommands);
    // The values line up with the commands: 1 for showing (2308), monitor 1 for 2312, window 0x55
    // for 2311, and 0 for 2315 and 128.
    EXPECT_EQ(uGUI.vValues, (std::vector<intptr_t>{1, 1, 0x55, 0, 0}));
    EXPECT_EQ(uGUI.vValues, uRouter.vValues);
    EXPECT_EQ(uGUI.vSenders, uRouter.vSenders);
    EXPECT_TRUE(uGUI.bPanel) << "meeting type 2 shows the panel";
    EXPECT_TRUE(uRouter.bPanel);
    EXPECT_TRUE(uGUI.bPresentNotice);
    EXPECT_TRUE(uRouter.bPresentNotice);
    EXPECT_EQ(uGUI.vExecuted, (std::vector<int>{64}));
    EXPECT_EQ(uRouter.vExecuted, (std::vector<int>{64, 62}));
}

TEST(SharingRolesTest, RecorderStartAndStopReachBothSidesEachWithItsOwnPacket) {
    SharingBench b(A, "uidA", USER_TYPE_ATTENDEE);
    b.Inject(37, 0, A);
    // The viewer side is started directly, since A is already presenting. With both sides running,
    // the recorder commands have two receivers.
    b.Viewer()->StartToOperate(true, 9);
    b.Inject(128, 0, 0, "RecordingName=x", std::string(300, 'd'));
    EXPECT_TRUE(ClientBase::m_bRecordingOn);
    b.Inject(129, 0, 0, "RecordingName=x", std::string(300, 'd'));
    EXPECT_FALSE(ClientBase::m_bRecordingOn);
    // The casts give both pointers the common base type; a braced list of two different pointer
    // types could not be deduced for the loop.
    for (SharingProcessorThread* o : {static_cast<SharingProcessorThread*>(b.Presenter()),
                                      static_cast<SharingProcessorThread*>(b.Viewer())}) {
        // GetTaken leaves its list intact, unlike Sent(), so the second call still finds the 129.
        auto vStart = OfCommand(o->GetTaken(), 128);
        auto vStop = OfCommand(o->GetTaken(), 129);
        ASSERT_EQ(vStart.size(), 1u);
        ASSERT_EQ(vStop.size(), 1u);
        EXPECT_EQ(vStart[0].sExtra, "RecordingName=x");
        EXPECT_EQ(vStop[0].sExtra, "RecordingName=x");
    }
}

TEST(SharingRolesTest, ControlDoesNotCarryOverToAnotherPresenter) {
    struct Row {
        const char* sName;
        const char* sSecondPresenter;
        bool bStillController;
    };
    const Row aRows[] = {{"the same presenter again", "UserId=1\rUserUid=uidA", true},
                         {"another presenter", "UserId=3\rUserUid=uidC", false}};
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // C is not in the list here; the second row's notice alone introduces user 3.
        SharingBench b(B, "uidB", USER_TYPE_ATTENDEE, {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER)});
        b.Inject(41, 0, 0, "UserId=1\rUserUid=uidA");
        b.Inject(19, A, 0, "Enable=true");
        ASSERT_TRUE(ClientBase::m_iUserType & USER_TYPE_CONTROLLER);
        // Control belongs to the pair of viewer and presenter. A second 41 naming user 1 keeps B's
        // bit and ability, one naming user 3 removes both.
        b.Inject(41, 0, 0, r.sSecondPresenter);
        EXPECT_EQ((ClientBase::m_iUserType & USER_TYPE_CONTROLLER) != 0, r.bStillController);
        EXPECT_EQ(b.Viewer()->GetViewerControlAbility(), r.bStillController);
    }
}

TEST(SharingRolesTest, AViewOnlyViewerConnectsWith106) {
    struct Row {
        const char* sName;
        int iMeetingType;
        bool bViewOnly;
        uint16_t hCommand;
    };
    // Either condition is enough by itself: meeting type 3 without the mode and the mode in
    // meeting type 0 both lead to 106.
    const Row aRows[] = {{"ordinary viewer", 0, false, 47}, {"meeting type 3", 3, false, 106}, {"view-only mode", 0, true, 106}};
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        SharingBench b(B, "uidB", USER_TYPE_ATTENDEE, {Person(A, "uidA", USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER)});
        // Both settings must be in place before the 41, because that notice makes the viewer send
        // its connection at once.
        ClientBase::m_iMeetingType = r.iMeetingType;
        ClientBase::m_bViewOnlyMode = r.bViewOnly;
        b.Inject(41, 0, 0, "UserId=1\rUserUid=uidA");
        auto v = b.Sent();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, r.hCommand);
        EXPECT_EQ(v[0].hTo, A);
        EXPECT_EQ(v[0].sExtra, Extra("UserId=2\rUserUid=uidB\rClientType=0\rInGoodConnection=Y"));
    }
}

// A participant's 10 and 47 name their sender by its uid; the list marks the sender's own
// record whatever uid the text gives. C takes the role from the presenting host H with a 10
// naming H's uid: H's record loses its presenter mark like every other but C's (spared by the
// text's uid, it would go on showing H presenting while C takes over); in a meeting of type 4
// the same 10 naming this user's uid still makes this user a viewer. At a presenter, C's 47
// naming B's uid gives C's record, not B's, the viewer's control.
TEST(SharingRolesTest, APresenterChangeAndAViewersConnectionMarkTheSendersRecordWhateverUidTheyName) {
    struct Row {
        const char* sName;
        const char* sText;
        int iMeetingType;
    };
    // The sender is C in all three rows; only the text changes, from C's own id to the host's and
    // then to this user's.
    const Row aRows[] = {
        {"C names itself", "UserId=3\rUserUid=uidC", 0},
        {"C names the host", "UserId=4\rUserUid=uidH", 0},
        {"C names this user in a meeting of type 4", "UserId=1\rUserUid=uidA", 4},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The records start with the marks that the 10 has to remove, presenter on H and viewer
        // and controller on C, so the checks cannot pass on bits that were never set.
        SharingBench b(A, "uidA", USER_TYPE_ATTENDEE,
                       {Person(B, "uidB", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER),
                        Person(C, "uidC", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER | USER_TYPE_CONTROLLER),
                        Person(H, "uidH", USER_TYPE_HOST | USER_TYPE_PRESENTER)});
        ClientBase::m_iMeetingType = r.iMeetingType;
        b.Inject(10, C, 0, r.sText);
        EXPECT_FALSE(SharingBench::Record(H).m_iUserType & USER_TYPE_PRESENTER) << "the host handed over";
        EXPECT_FALSE(SharingBench::Record(C).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_CONTROLLER))
            << "the new presenter views nothing";
        // Giving up the presenter role must clear that one bit and leave the host bit alone.
        EXPECT_TRUE(SharingBench::Record(H).m_iUserType & USER_TYPE_HOST);
        if (r.iMeetingType == 4) {
            EXPECT_TRUE(ClientBase::m_iUserType & USER_TYPE_VIEWER) << "another took the role";
        }
    }

    // The second half needs A as the presenter, so it uses another bench, in which nobody else
    // holds the role.
    SharingBench b(A, "uidA", USER_TYPE_ATTENDEE,
                   {Person(B, "uidB", USER_TYPE_ATTENDEE), Person(C, "uidC", USER_TYPE_ATTENDEE)});
    ClientBase::m_iMeetingType = 2;
    b.Inject(37, 0, A);
    ASSERT_TRUE(b.Presenter()->IsOperating());
    b.Inject(47, C, A, "UserId=2\rUserUid=uidB\rClientType=0\rInGoodConnection=Y");
    EXPECT_EQ(SharingBench::Record(C).m_iUserType & (USER_TYPE_VIEWER | USER_TYPE_CONTROLLER),
              USER_TYPE_VIEWER | USER_TYPE_CONTROLLER);
    EXPECT_FALSE(SharingBench::Record(B).m_iUserType & USER_TYPE_CONTROLLER) << "B asked for nothing";
    auto vAdded = OfCommand(b.Presenter()->GetTaken(), 2303);
    ASSERT_EQ(vAdded.size(), 1u);
    // The presenter side also registers the packet's sender: the viewer added is 3, although the
    // text says 2.
    EXPECT_EQ(vAdded[0].iUserId, C);
}

TEST(SharingRolesTest, TheNewPresenterGivesEveryViewerControlOnlyWhereTheMeetingSaysSo) {
    struct Row {
        const char* sName;
        bool bSupportee;
        int iControlLevel;
        int iMeetingType;
        bool bAllControl;
    };
    // For a supportee the control level decides and the meeting type does not: level 2 gives no
    // control even in type 2, which grants it to a user who is no supportee.
    const Row aRows[] = {
        {"supportee, control level 1", true, 1, 1, true},
        {"supportee, control level 2", true, 2, 2, false},
        {"remote-access meeting", false, 0, 2, true},
        {"ordinary meeting", false, 0, 0, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // ALL_CONTROL is set beforehand, so the rows expecting false prove that the start clears
        // an old grant and does not merely omit a new one.
        SharingBench b(B, "uidB", USER_TYPE_ATTENDEE | ALL_CONTROL | (r.bSupportee ? USER_TYPE_SUPPORTEE : 0));
        ClientBase::m_iSupporterControlLevel = r.iControlLevel;
        ClientBase::m_iMeetingType = r.iMeetingType;
        b.Inject(11, A, B);
        EXPECT_TRUE(b.Presenter()->IsOperating());
        EXPECT_EQ((ClientBase::m_iUserType & ALL_CONTROL) != 0, r.bAllControl);
    }
}

}  // namespace
