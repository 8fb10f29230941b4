// Which processor owns each screen-sharing packet, and the recorder and streaming commands
// that reach both sides; packets go through the real dispatcher to the real processors.
#include <gtest/gtest.h>

#include <atomic>

#include "client/runtime/SharingPacketRouter.h"
#include "sharing/SharingHarness.h"

namespace {

// The receiving client; the senders used below (2, 5, 7 and the 307x ids) all differ from it.
constexpr int ME = 1;

// The comparison yields 0 or 1, so the sum is the number of times the command was taken.
int Count(SharingProcessorThread* o, int iCommand) {
    int n = 0;
    for (int i : o->GetTakenCommands())
        n += i == iCommand;
    return n;
}

// Three senders times four yes/no settings give 48 combinations, each on a new bench.
TEST(SharingRoutingTest, AScreenPacketReachesAViewerOnlyFromTheRecordingOrStreamingViewer) {
    // The rule: the recording viewer while recording; the streaming viewer for the host of a
    // streamed meeting (join type 5) or while streaming runs; nobody else.
    struct Sender {
        const char* sName;
        uint16_t hFrom;
    };
    const Sender aSenders[] = {{"recording viewer", 3073}, {"streaming viewer", 3075}, {"a participant", 5}};
    for (const Sender& s : aSenders)
        for (bool bRecording : {false, true})
            for (bool bStreaming : {false, true})
                for (bool bJoinType5 : {false, true})
                    for (bool bHost : {false, true}) {
                        SCOPED_TRACE(std::string(s.sName) + (bRecording ? " recording" : "") +
                                     (bStreaming ? " streaming" : "") + (bJoinType5 ? " join-type-5" : "") +
                                     (bHost ? " host" : ""));
                        SharingBench b(ME, "uidMe", bHost ? USER_TYPE_HOST : USER_TYPE_ATTENDEE);
                        // Starts the viewer side directly, without a 41, so that a refused packet
                        // is due to the rule and not to an idle side.
                        b.Viewer()->StartToOperate(true, 2);
                        ClientBase::m_bRecordingOn = bRecording;
                        SharingMediaHooks::m_bStreaming = bStreaming;
                        // The two streaming flags are switched together, so the table does not
                        // cover a stream that is requested but not yet started.
                        SharingMediaHooks::m_bStreamingStarted = bStreaming;
                        ClientBase::m_iJoinMeetingType = bJoinType5 ? 5 : 0;
                        b.Inject(49, s.hFrom, ME, "", std::string(64, 's'));
                        // Examples: 3075 without streaming is accepted for a host with join type 5
                        // but refused for an attendee with the same join type; 3073 is refused
                        // when recording is off, even while streaming runs; participant 5 is
                        // refused throughout.
                        bool bExpected = (s.hFrom == 3073 && bRecording) ||
                                         (s.hFrom == 3075 && ((bJoinType5 && bHost) || bStreaming));
                        EXPECT_EQ(Count(b.Viewer(), 49), bExpected ? 1 : 0);
                        EXPECT_EQ(Count(b.Presenter(), 49), 0);
                    }
}

TEST(SharingRoutingTest, AScreenPacketGoesToARunningPresenterWithItsSender) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE);
    b.Inject(37, 0, ME);
    // Both sides run here, so the test also shows precedence: the presenter takes the 49 and the
    // viewer gets none. Sender 7 is an ordinary participant, whom the viewer's rule above would
    // refuse.
    b.Viewer()->StartToOperate(true, 2);
    b.Inject(49, 7, ME, "", std::string(64, 's'));
    EXPECT_EQ(Count(b.Viewer(), 49), 0);
    auto v = b.Presenter()->GetTaken();
    // The start has already left commands in the list, so back() has an element to return; the 49
    // must be the newest.
    ASSERT_EQ(v.back().iCommand, 49);
    EXPECT_EQ(v.back().iUserId, 7) << "the presenter learns who sent the input";
}

TEST(SharingRoutingTest, EachSharingCommandGoesToItsSideOnlyWhileThatSideRuns) {
    struct Row {
        int iCommand;
        bool bPresenterSide;
    };
    const Row aRows[] = {{104, true}, {115, true}, {232, true}, {233, true}, {109, true}, {240, true},
                         {328, true}, {329, true}, {331, true}, {332, true}, {107, false}, {111, false},
                         {113, false}, {134, false}, {21, false}};
    for (const Row& r : aRows)
        for (bool bRunning : {false, true}) {
            SCOPED_TRACE(std::to_string(r.iCommand) + (bRunning ? " running" : " idle"));
            SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE);
            // Both sides are started together, so a command sent to the wrong one would be counted
            // there and not silently dropped by an idle side.
            if (bRunning) {
                b.Presenter()->StartToOperate(true, ME);
                b.Viewer()->StartToOperate(true, 2);
            }
            b.Inject(r.iCommand, 2, ME, "ScreenWidth=10", "data");
            // The && binds tighter than ?:, so 1 is expected when the side is running and is also
            // the owner of the command.
            EXPECT_EQ(Count(b.Presenter(), r.iCommand), bRunning && r.bPresenterSide ? 1 : 0);
            EXPECT_EQ(Count(b.Viewer(), r.iCommand), bRunning && !r.bPresenterSide ? 1 : 0);
        }
}

TEST(SharingRoutingTest, TheViewerGetsTheSettingChangeTextAsReceived) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE);
    b.Viewer()->StartToOperate(true, 2);
    const std::string sText = "ScreenWidth=1920\rScreenHeight=1080\rViewportWidth=800\rViewportHeight=600";
    b.Inject(113, 2, ME, sText);
    auto v = b.Viewer()->GetTaken();
    ASSERT_EQ(v.back().iCommand, 113);
    // Comparing the whole string covers the order of the fields and the \r separators, not just
    // the four numbers.
    EXPECT_EQ(v.back().sExtra, sText);
}

// 128 and 129 switch the recording on and off around two identical packets from 3073. Only the
// first falls inside the recording, hence a count of 1.
TEST(SharingRoutingTest, ARecordingViewerPacketIsDroppedOnceRecordingStopped) {
    SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE);
    b.Viewer()->StartToOperate(true, 2);
    b.Inject(128, 0, 0);
    b.Inject(49, 3073, ME, "", "x");
    b.Inject(129, 0, 0);
    b.Inject(49, 3073, ME, "", "x");
    EXPECT_EQ(Count(b.Viewer(), 49), 1);
}

TEST(SharingRoutingTest, RecorderCommandsReachTheSideTheCameraLayoutKeepsEvenWhenItDoesNotRun) {
    struct Row {
        const char* sName;
        bool bPresenterBit;
        int iCameraFormat;
        bool bToPresenter;
        bool bToViewer;
    };
    // The camera layout opens the way to an idle side and the presenter bit picks which one; with
    // the desktop layout neither idle side receives the command.
    const Row aRows[] = {
        {"presenter bit, camera layout", true, 1, true, false},
        {"viewer, camera layout", false, 1, false, true},
        {"presenter bit, desktop layout", true, 0, false, false},
        {"viewer, desktop layout", false, 0, false, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // Neither side is started. The presenter bit is set in the user type alone, so the routing
        // has nothing else to tell the sides apart.
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE | (r.bPresenterBit ? USER_TYPE_PRESENTER : 0));
        ClientBase::m_iCameraDisplayFormat = r.iCameraFormat;
        b.Inject(128, 0, 0);
        EXPECT_EQ(Count(b.Presenter(), 128), r.bToPresenter ? 1 : 0);
        EXPECT_EQ(Count(b.Viewer(), 128), r.bToViewer ? 1 : 0);
    }
}

// The hook lambdas capture nothing, so their counters and the client flag have to live outside the
// test.
std::atomic<int> g_iMediaStarts{0}, g_iStreamingStarts{0}, g_iStreamingPosts{0}, g_iStreamingStops{0};
std::atomic<bool> g_bStreamingClient{false};

TEST(SharingRoutingTest, RecorderCommandsStartAndStopStreamingOnlyWhenTheMeetingStreams) {
    SharingMediaHooks::m_pHasMediaClient = [] { return false; };
    SharingMediaHooks::m_pStartMediaClient = [](const char*) { ++g_iMediaStarts; };
    SharingMediaHooks::m_pHasStreamingClient = [] { return g_bStreamingClient.load(); };
    SharingMediaHooks::m_pStartStreaming = [] { ++g_iStreamingStarts; };
    SharingMediaHooks::m_pPostStreamingStart = [] { ++g_iStreamingPosts; };
    SharingMediaHooks::m_pPostStreamingStop = [] { ++g_iStreamingStops; };
    struct Row {
        const char* sName;
        bool bStreaming;
        bool bStreamingClient;
        int iMediaStarts, iStarts, iPosts, iStops;
    };
    // The counts cover one 128 followed by one 129. Without a streaming client the 128 starts one
    // and the 129 has nothing to stop; with a client, start and stop are posted to it. The media
    // client is reported as absent throughout, so it is started in both streaming rows.
    const Row aRows[] = {
        {"no streaming", false, false, 0, 0, 0, 0},
        {"streaming, no client yet", true, false, 1, 1, 0, 0},
        {"streaming, client exists", true, true, 1, 0, 1, 1},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The counters outlive a row and are zeroed here, or the third row would add to the second
        // row's starts.
        g_iMediaStarts = g_iStreamingStarts = g_iStreamingPosts = g_iStreamingStops = 0;
        SharingBench b(ME, "uidMe", USER_TYPE_ATTENDEE);
        SharingMediaHooks::m_bStreaming = r.bStreaming;
        g_bStreamingClient = r.bStreamingClient;
        b.Inject(128, 0, 0);
        // The request flag is checked between the two commands, since the 129 clears it again.
        EXPECT_EQ(SharingMediaHooks::m_bStreamingRequested.load(), r.bStreaming);
        b.Inject(129, 0, 0);
        EXPECT_FALSE(SharingMediaHooks::m_bStreamingRequested.load());
        EXPECT_EQ(g_iMediaStarts.load(), r.iMediaStarts);
        EXPECT_EQ(g_iStreamingStarts.load(), r.iStarts);
        EXPECT_EQ(g_iStreamingPosts.load(), r.iPosts);
        EXPECT_EQ(g_iStreamingStops.load(), r.iStops);
    }
    // The hooks are static and would otherwise stay installed after the test.
    SharingMediaHooks::m_pHasMediaClient = nullptr;
    SharingMediaHooks::m_pStartMediaClient = nullptr;
    SharingMediaHooks::m_pHasStreamingClient = nullptr;
    SharingMediaHooks::m_pStartStreaming = nullptr;
    SharingMediaHooks::m_pPostStreamingStart = nullptr;
    SharingMediaHooks::m_pPostStreamingStop = nullptr;
}

TEST(SharingRoutingTest, ACopyForTheSecondSideHasItsOwnBufferWithTheSameBytes) {
    // release() hands the packet over to the second owner, so it is freed once.
    std::unique_ptr<MeetingPacket> oHolder(MakeReceivedPacket(128, 5, 6, Extra("A=1"), "payload"));
    OwnedMeetingPacket oOriginal(oHolder.release());
    OwnedMeetingPacket oCopy = SharingPacketRouter::DeepCopy(*oOriginal);
    // Distinct buffers are required first: with a shared one the byte comparison at the end would
    // compare memory with itself and prove nothing.
    ASSERT_NE(oCopy->m_sPacketBuffer, oOriginal->m_sPacketBuffer);
    EXPECT_EQ(oCopy->m_iCommand, 128);
    EXPECT_EQ(oCopy->m_hFromUserId, 5);
    // Text and data are read by pointer and length, so the comparison does not rely on a
    // terminating zero.
    EXPECT_EQ(std::string(oCopy->m_sExtraCommand, oCopy->m_hExtraCommandLength), Extra("A=1"));
    EXPECT_EQ(std::string(oCopy->m_sData, oCopy->m_lDataLength), "payload");
    EXPECT_EQ(std::memcmp(oCopy->m_sPacketBuffer, oOriginal->m_sPacketBuffer, size_t(oOriginal->m_hTotalLength)), 0);
}

}  // namespace
