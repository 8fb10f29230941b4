/*
 * Checks how the helper thread turns queued meeting packets into questions to the front end and
 * packets to the meeting. Most tests leave the thread unstarted and call HandlePacket directly, so
 * the result is there when the call returns; two start it to check posting and stopping. The
 * client's state is process-wide and is set by the tests that depend on it. Constructing a
 * HelperThread also installs hooks for the video and voice code, which its destruction takes back.
 */
#include "client/runtime/HelperThread.h"

#include <gtest/gtest.h>

#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "media/video/VideoClientController.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

// One row of the assignment table: who is asked and by whom, then the GUI commands, sent packets
// and user type expected afterwards.
struct AssignRow {
    const char* sName;
    int iUserType;
    uint16_t hFrom;
    std::vector<int> vGUICommands;
    std::vector<uint16_t> vSent;
    int iUserTypeAfter;
};

// A 9 asks user 12 to present. From 12 itself it leads to GUI command 4, a supportee accepts at
// once with a 10, and another user gets the question as GUI command 2.
TEST(HelperThreadTest, PresenterAssignmentDependsOnWhoAsksAndWhoIsAsked) {
    const AssignRow aRows[] = {
        {"own id: only asks what to share", USER_TYPE_HOST | USER_TYPE_VIEWER, 12, {4}, {}, USER_TYPE_HOST | USER_TYPE_VIEWER},
        {"supportee: accepts without a question", USER_TYPE_ATTENDEE | USER_TYPE_SUPPORTEE | USER_TYPE_VIEWER, 3, {}, {10},
         USER_TYPE_ATTENDEE | USER_TYPE_SUPPORTEE | USER_TYPE_PRESENTER},
        {"anybody else: the user decides", USER_TYPE_ATTENDEE | USER_TYPE_VIEWER, 3, {2}, {}, USER_TYPE_ATTENDEE | USER_TYPE_VIEWER},
    };
    for (const AssignRow& r : aRows) {
        SCOPED_TRACE(r.sName);
        RecordingGUI uGUI;
        OutboundCapture uCapture;
        ClientBase::m_iUserId = 12;
        ClientBase::m_iUserType = r.iUserType;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_sUserUid.Set("uid-12");
        ClientBase::m_iPendingPresenterAssignment = 0;
        HelperThread oHelper;
        // One assignment is pending when the 9 arrives; accepting it must bring the count back to
        // 0.
        ClientBase::m_iPendingPresenterAssignment = 1;
        oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(9, r.hFrom, 12)));
        EXPECT_EQ(uGUI.ExecutedCommands(), r.vGUICommands);
        EXPECT_EQ(OutboundCapture::Commands(), r.vSent);
        EXPECT_EQ(ClientBase::m_iUserType.load(), r.iUserTypeAfter);
        // The acceptance goes back to whoever asked and names this user by both id and uid. In its
        // type, PRESENTER takes the place of VIEWER.
        if (!r.vSent.empty()) {
            W2Packet u = OutboundCapture::Taken()[0];
            EXPECT_EQ(u.hTo, r.hFrom);
            EXPECT_EQ(u.hFrom, 12);
            EXPECT_EQ(u.sExtra, Extra("UserId=12\rUserUid=uid-12"));
            EXPECT_EQ(ClientBase::m_iPendingPresenterAssignment.load(), 0);
        }
    }
}

TEST(HelperThreadTest, RouterNotReadyNoticesRejoinWithTheShortReconnectionText) {
    // Eight runs follow, two notices times four user types, and each goes through the pause before
    // it rejoins.
    ClientTiming::Get().m_iRejoinPauseMs = 1;
    // Two bits choose the command: a host rejoins with 6 if it presents and 7 if not, an attendee
    // with 23 or 48.
    const std::pair<int, uint16_t> aRows[] = {
        {USER_TYPE_HOST | USER_TYPE_PRESENTER, 6}, {USER_TYPE_HOST, 7}, {USER_TYPE_ATTENDEE | USER_TYPE_PRESENTER, 23}, {USER_TYPE_ATTENDEE, 48}};
    for (int iCommand : {45, 46}) {
        for (auto [iUserType, hExpected] : aRows) {
            SCOPED_TRACE(iUserType);
            OutboundCapture uCapture;
            ClientBase::m_iUserType = iUserType;
            // Emptied for each run, so the check below sees a uid made by this rejoin and not one
            // left by the run before.
            ClientBase::m_sUserUid.Set("");
            HelperThread oHelper;
            oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(iCommand)));
            std::vector<W2Packet> v = OutboundCapture::Taken();
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].hCommand, hExpected);
            EXPECT_FALSE(ClientBase::m_sUserUid.IsEmpty()) << "a missing uid is made";
            EXPECT_EQ(v[0].sExtra.find("\rEmail="), std::string::npos) << "the short form";
            EXPECT_NE(v[0].sExtra.find("\rInGoodConnection="), std::string::npos);
        }
    }
}

TEST(HelperThreadTest, RebootAndLockAreAnsweredOnlyAfterTheFrontEndsYes) {
    struct Row {
        int iCommand;
        bool bAnswer;
        int iGUICommand;
        std::vector<uint16_t> vSent;
    };
    // The front end is asked in all four rows; the answer decides whether a packet follows. 82 is
    // answered with 76, and 83 with 81.
    const Row aRows[] = {
        {82, false, 51, {}},
        {82, true, 51, {76}},
        {83, false, 50, {}},
        {83, true, 50, {81}},
    };
    for (const Row& r : aRows) {
        // Gives each row a trace of its own: 821 is command 82 with the answer yes.
        SCOPED_TRACE(r.iCommand * 10 + r.bAnswer);
        RecordingGUI uGUI;
        uGUI.m_bAnswer = r.bAnswer;
        OutboundCapture uCapture;
        HelperThread oHelper;
        oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(r.iCommand, 8, 12, Extra("X=1"))));
        EXPECT_EQ(uGUI.ExecutedCommands(), std::vector<int>{r.iGUICommand});
        EXPECT_EQ(OutboundCapture::Commands(), r.vSent);
        if (!r.vSent.empty()) {
            EXPECT_EQ(OutboundCapture::Taken()[0].sExtra, Extra("X=1")) << "the same packet goes back";
        }
    }
}

// The video client offers the camera through its hook: the front end is asked only while the
// own camera is not started.
TEST(HelperThreadTest, TheVideoClientsCameraOfferReachesTheFrontEndWhileTheCameraIsOff) {
    // Only status 1 keeps the offer back; 2 is treated like 0.
    const std::pair<int, std::vector<int>> aRows[] = {{0, {GUICommand::OFFER_CAMERA}}, {1, {}}, {2, {GUICommand::OFFER_CAMERA}}};
    for (const auto& r : aRows) {
        SCOPED_TRACE(r.first);
        ClientBase::m_iMyCameraStatus = r.first;
        RecordingGUI uGUI;
        HelperThread oHelper;
        // The hooks are there as soon as the helper is constructed; no thread has to run.
        ASSERT_NE(VideoClientController::m_pPostHelperItem.load(), nullptr);
        EXPECT_EQ(ClientState::g_oHelperThreadQueue.load(), oHelper.GetQueue());
        ASSERT_NE(VideoClientController::m_pPostHelperText.load(), nullptr);
        EXPECT_EQ(VoiceEngineHooks::m_pPostHelperText.load(), VideoClientController::m_pPostHelperText.load())
            << "voice engine traces come here too";
        // The hook merely queues an item. With no thread running it stays there, so the test takes
        // it out and handles it itself.
        VideoClientController::m_pPostHelperItem.load()(VideoClientController::HELPER_OFFER_OPEN_CAMERA);
        auto oList = oHelper.GetQueue()->TakeAll();
        ASSERT_TRUE(oList && oList->size() == 1);
        oHelper.HandlePacket(std::move(oList->front()));
        EXPECT_EQ(uGUI.ExecutedCommands(), r.second);
    }
    ClientBase::m_iMyCameraStatus = 0;
    // The last helper ended with its loop round. The hooks stay callable after that, but they
    // return false instead of queuing.
    EXPECT_EQ(ClientState::g_oHelperThreadQueue.load(), nullptr) << "a gone helper is forgotten";
    EXPECT_FALSE(VideoClientController::m_pPostHelperText.load()("late")) << "a gone helper is forgotten";
    EXPECT_FALSE(VoiceEngineHooks::m_pPostHelperText.load()("late")) << "a gone helper is forgotten";
}

TEST(HelperThreadTest, WithoutAFrontEndTheAnswerIsNo) {
    OutboundCapture uCapture;
    // No RecordingGUI exists here, so there is nobody to ask, and 82 must go unanswered.
    HelperThread oHelper;
    oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(82)));
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST(HelperThreadTest, PostedLogRecordsAreWrittenByTheThread) {
    LogFixture uLog("helper-post");
    ASSERT_TRUE(uLog.Start());
    {
        HelperThread oHelper;
        ASSERT_TRUE(oHelper.StartThreadAndWait());
        g_oMyLog.load()->PostRecord(oHelper.GetQueue(), "Test::Post", 0, __FILE__, __LINE__, "posted %d", 17);
        // The record is queued before the stop, and it must still be written although the thread
        // may see the stop first.
        oHelper.RequestStop();
        oHelper.Join();
        EXPECT_TRUE(oHelper.IsFinished());
    }
    EXPECT_NE(uLog.LogText().find("posted 17"), std::string::npos);
}

TEST(HelperThreadTest, FileBlocksAreCheckedAgainstTheBytesReceived) {
    struct Row {
        const char* sName;
        std::string sData;
        bool bDelivered;
    };
    // Read high byte first, the eight bytes give file id 5 in two, block id 2 in four and length 4
    // in two. With the 16 letters the header has 24 bytes. The explicit 8 is needed because the
    // literal contains NULs.
    std::string sHeader = std::string("\x00\x05\x00\x00\x00\x02\x00\x04", 8) + std::string(16, 'k');
    // The second row claims 4 bytes and brings 2; the third ends after 10 of the 24 header bytes.
    // Neither may reach the GUI.
    const Row aRows[] = {
        {"whole block", sHeader + "abcd", true},
        {"block longer than received", sHeader + "ab", false},
        {"shorter than its header", sHeader.substr(0, 10), false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        struct BlockGUI : RecordingGUI {
            bool ReceiveFileBlock(int, int iFileId, const char*, int iBlockId, int iLength, const uint8_t* p, void*) override {
                // Reads as many bytes as the length says, so a length larger than the data would
                // make this call read past the packet.
                sGot = std::to_string(iFileId) + "/" + std::to_string(iBlockId) + "/" + std::string(reinterpret_cast<const char*>(p), size_t(iLength));
                return true;
            }
            std::string sGot;
        } uGUI;
        HelperThread oHelper;
        oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(73, 4, 12, "", r.sData)));
        EXPECT_EQ(uGUI.sGot, r.bDelivered ? "5/2/abcd" : "");
    }
}

TEST(HelperThreadTest, ABlockRequestWithoutItsIdReachesNoGUICall) {
    struct RequestGUI : RecordingGUI {
        bool ReceiveFileBlockRequest(int, int, const char*, int, void*) override {
            ++iCalls;
            return true;
        }
        int iCalls = 0;
    } uGUI;
    HelperThread oHelper;
    // Has a file id but no block id, so the GUI must not be called. The next packet goes to the
    // same helper and shows that a complete request still gets through.
    oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(72, 4, 12, Extra("__FileId__=3\r__FileName__=a"))));
    EXPECT_EQ(uGUI.iCalls, 0);
    oHelper.HandlePacket(OwnedMeetingPacket(MakeReceivedPacket(72, 4, 12, Extra("__FileId__=3\r__iBlockId__=1"))));
    EXPECT_EQ(uGUI.iCalls, 1);
}

TEST(HelperThreadTest, StoppingFreesWhatIsStillQueued) {
    HelperThread oHelper;
    ASSERT_TRUE(oHelper.StartThreadAndWait());
    oHelper.RequestStop();
    // Pushed after the stop, so packets may remain that the thread does not handle; the queue has
    // to free them.
    for (int i = 0; i < 5; ++i)
        oHelper.GetQueue()->Push(OwnedMeetingPacket(MakeReceivedPacket(9)));
    oHelper.Join();
    EXPECT_TRUE(oHelper.IsFinished());
}

}  // namespace
