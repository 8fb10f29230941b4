/*
 * Presenter and viewer processors are driven directly here, without a running client or router, to
 * check what their threads take, refuse and remember. Calls and pushed packets go into a
 * processor's queue and its own thread takes them later, so a test starts the processor, makes its
 * calls, waits with WaitUntilIdle and only then reads counters, history or sessions. The factory
 * pointer, the presenter-stopped hook and the ClientBase settings are static state outside the
 * processors; the tests that install the first two set them back to null at their end.
 */
#include "sharing/appsharing/SharingGUIServices.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/viewer/ViewerProcessor.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a packet with a data length but no extra text. The buffer has 16 bytes more than the
// data, so a length of 64 allocates 80 bytes, and the trailing parentheses zero them all.
OwnedMeetingPacket Packet(int iCommand, int iDataLength) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_lDataLength = uint32_t(iDataLength);
    o->m_sPacketBuffer = new char[size_t(16 + iDataLength)]();
    return o;
}

// A packet with an extra text (with its NUL) and no data.
OwnedMeetingPacket TextPacket(int iCommand, const std::string& sExtra) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    // The length counts the NUL, so an empty text still has length 1.
    o->m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
    o->m_hTotalLength = MeetingPacket::HEADER_SIZE + o->m_hExtraCommandLength;
    o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength)]();
    // Points into the packet buffer, after the header, and is no allocation of its own; it must
    // not be freed separately.
    o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
    std::memcpy(o->m_sExtraCommand, sExtra.c_str(), sExtra.size() + 1);
    return o;
}

TEST(SharingProcessorThreadTest, TheFactoryMakesBothKindsAndTheViewerStartsWithoutPresenter) {
    SharingGUIServices::InstallProcessorFactory();
    // The pointer is loaded once into a local, and both kinds are made through that same function.
    auto (*pFactory)(SharingProcessor::Kind) = SharingProcessor::m_pFactory.load();
    ASSERT_NE(pFactory, nullptr);
    std::unique_ptr<SharingProcessor> oPresenter = pFactory(SharingProcessor::PRESENTER);
    std::unique_ptr<SharingProcessor> oViewer = pFactory(SharingProcessor::VIEWER);
    EXPECT_NE(dynamic_cast<PresenterProcessor*>(oPresenter.get()), nullptr);
    auto* pViewer = dynamic_cast<ViewerProcessor*>(oViewer.get());
    ASSERT_NE(pViewer, nullptr);
    // Neither processor was started or told to operate, so the viewer still has -1, which stands
    // for no presenter.
    EXPECT_EQ(pViewer->GetPresenterUserId(), -1);
    EXPECT_FALSE(pViewer->IsOperating());
    SharingProcessor::m_pFactory = nullptr;
}

TEST(SharingProcessorThreadTest, PushedPacketsAreTakenAndFreedAndStopJoins) {
    // Rows: packets pushed before the stop; LeakSanitizer checks every one is freed, also those
    // still queued when the thread ends. The heart-beat ticks beside them, counted apart.
    for (int iPackets : {0, 1, 50}) {
        SCOPED_TRACE(iPackets);
        // A new presenter for each row lets the count of taken packets begin at zero.
        PresenterProcessor oPresenter;
        ASSERT_TRUE(oPresenter.Start());
        EXPECT_TRUE(oPresenter.Start()) << "a second start changes nothing";
        oPresenter.StartToOperate(true, 7);
        EXPECT_TRUE(oPresenter.IsOperating());
        EXPECT_EQ(oPresenter.GetPresenterUserId(), 7);
        for (int i = 0; i < iPackets; ++i)
            oPresenter.PushMeetingPacket(Packet(21, 64), 3);
        // The thread takes packets at its own pace; reading the count without this wait would race
        // with it.
        ASSERT_TRUE(oPresenter.WaitUntilIdle());
        // The start queues its own command ahead of the packets.
        EXPECT_EQ(oPresenter.GetPacketsTaken(), iPackets + 1);
        oPresenter.ShowViewer(true);
        EXPECT_TRUE(oPresenter.IsViewerShown());
        oPresenter.Stop();
        oPresenter.Stop();
        EXPECT_FALSE(oPresenter.IsOperating());
        oPresenter.PushMeetingPacket(Packet(21, 8), -1);  // after the end: freed with the object
    }
}

// At namespace scope, so that the hook's lambda can count without capturing anything.
std::atomic<int> g_iPresenterStops{0};

TEST(SharingProcessorThreadTest, EntryPointsQueueTheirInternalCommandsInOrder) {
    g_iPresenterStops = 0;
    SharingProcessor::m_pPresenterStopped = [] { ++g_iPresenterStops; };
    PresenterProcessor oPresenter;
    ASSERT_TRUE(oPresenter.Start());
    oPresenter.StartToOperate(true, 4);
    oPresenter.AddViewer(9, 7, 0, false);
    oPresenter.SetSharedWindow(0x1234);
    oPresenter.NotifyRecorderStart();
    // An ordinary packet between the entry points shows that both kinds keep one common order: 49
    // must come out after 128 and before 2304.
    oPresenter.PushMeetingPacket(Packet(49, 16), 9);
    oPresenter.RemoveViewer(9);
    oPresenter.StartToOperate(false, -1);
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    struct Row {
        int iCommand;
        int iUserId;
        intptr_t iValue;
        const char* sExtra;
    };
    // One row for each call above, in call order. AddViewer(9, 7, 0, false), for example, becomes
    // 2303 for user 9, with 7, 0 and N in its text.
    const Row aExpected[] = {
        {2315, 4, 0, ""},
        {2303, 9, 0, "ViewerClientType=7\rViewerType=0\rInGoodConnection=N"},
        {2311, 0, 0x1234, ""},
        {128, 0, 0, ""},
        {49, 9, 0, ""},
        {2304, 9, 0, ""},
        {2316, -1, 0, ""},
    };
    auto vTaken = oPresenter.GetTaken();
    ASSERT_EQ(vTaken.size(), std::size(aExpected));
    for (size_t i = 0; i < vTaken.size(); ++i) {
        SCOPED_TRACE(aExpected[i].iCommand);
        EXPECT_EQ(vTaken[i].iCommand, aExpected[i].iCommand);
        // Both sides are cut to 16 bits, so the -1 of the last row compares as 65535 whether the
        // record kept it signed or unsigned.
        EXPECT_EQ(uint16_t(vTaken[i].iUserId), uint16_t(aExpected[i].iUserId));
        EXPECT_EQ(vTaken[i].iValue, aExpected[i].iValue);
        EXPECT_EQ(vTaken[i].sExtra, aExpected[i].sExtra);
    }
    // Read before the presenter is destroyed: the one stop counted so far is that of
    // StartToOperate(false, -1), and the start before it added none.
    EXPECT_EQ(g_iPresenterStops.load(), 1) << "a stop tells the media client";
    SharingProcessor::m_pPresenterStopped = nullptr;
}

TEST(SharingProcessorThreadTest, APacketBearingAnInternalCommandsNumberDoesNotStandForIt) {
    // The processors' own commands reach their threads as records of their own: the items of
    // the internal list, the controller's keep-alive and heart-beat ticks, the pacing thread's
    // pushes. A packet bearing one of their numbers (from the network, or anybody pushing one)
    // is refused by either side before its thread sees it, and changes none of the
    // presenter's viewers; the entry points do.
    std::vector<int> vNumbers = {132, 2107, 330, 333};
// The list macro applies this row macro to each of its entries, so a command added to the list is
// tested here without further change.
#define QL_TEST_INTERNAL_ROW(sName, iNumber) vNumbers.push_back(iNumber);
    QL_MEETING_INTERNAL_COMMAND_LIST(QL_TEST_INTERNAL_ROW)
#undef QL_TEST_INTERNAL_ROW
    ASSERT_GT(vNumbers.size(), 20u);

    PresenterProcessor oPresenter;
    ViewerProcessor oViewer;
    ASSERT_TRUE(oPresenter.Start());
    ASSERT_TRUE(oViewer.Start());
    oPresenter.StartToOperate(true, 4);
    oViewer.StartToOperate(true, 4);
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    // Both start commands must be through before the baselines are read, or they would be counted
    // among the packets pushed below.
    ASSERT_TRUE(oViewer.WaitUntilIdle());
    const int iSessions = oPresenter.GetSessionCount();
    ASSERT_GT(iSessions, 0) << "the relay's sessions";
    // The text an added viewer's record is noted with.
    const std::string sViewer = "ViewerClientType=0\rViewerType=0\rInGoodConnection=Y";
    for (int iCommand : vNumbers) {
        SCOPED_TRACE(iCommand);
        for (SharingProcessorThread* o : {static_cast<SharingProcessorThread*>(&oPresenter),
                                          static_cast<SharingProcessorThread*>(&oViewer)}) {
            const int iRefused = o->GetRefusedPackets();
            const int iTaken = o->GetPacketsTaken();
            // A viewer to add, and a session there is to remove, as the sender.
            o->PushMeetingPacket(TextPacket(iCommand, sViewer), 9);
            // RELAY_GOOD_CONNECTION_ID is the sender because its session exists already: a packet
            // wrongly taken as a removal would lower the session count, as the RemoveViewer call
            // further down does.
            o->PushMeetingPacket(TextPacket(iCommand, ""), RELAY_GOOD_CONNECTION_ID);
            ASSERT_TRUE(o->WaitUntilIdle());
            EXPECT_EQ(o->GetRefusedPackets(), iRefused + 2);
            EXPECT_EQ(o->GetPacketsTaken(), iTaken) << "taken by the thread";
        }
        EXPECT_EQ(oPresenter.GetSessionCount(), iSessions) << "the packets changed the viewers";
    }

    oPresenter.AddViewer(9, 0, 0, true);
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    EXPECT_EQ(oPresenter.GetSessionCount(), iSessions + 1) << "the entry point adds";
    // This removes the relay's session and not viewer 9, so the count returns to iSessions
    // although the sessions are no longer the same ones.
    oPresenter.RemoveViewer(RELAY_GOOD_CONNECTION_ID);
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    EXPECT_EQ(oPresenter.GetSessionCount(), iSessions) << "the entry point removes";

    // The meeting's own numbers are taken as ever.
    const int iRefused = oPresenter.GetRefusedPackets();
    oPresenter.PushMeetingPacket(TextPacket(21, ""), 9);
    ASSERT_TRUE(oPresenter.WaitUntilIdle());
    EXPECT_EQ(oPresenter.GetRefusedPackets(), iRefused);
    EXPECT_EQ(oPresenter.GetTakenCommands().back(), 21);
    oPresenter.Stop();
    oViewer.Stop();
}

TEST(SharingProcessorThreadTest, SettersKeepWhatTheySet) {
    // This presenter is never started: its setters take effect in the caller, without a thread.
    PresenterProcessor oPresenter;
    ClientBase::m_iScreenUpdateInterval = 55;
    oPresenter.SetSharedMonitor(2);
    oPresenter.SetDisplayMeetingPanel(true);
    // Takes its value from ClientBase::m_iScreenUpdateInterval, which therefore has to be set to
    // 55 before this call.
    oPresenter.SetFullScreenUpdateInterval();
    EXPECT_EQ(oPresenter.GetSharedMonitor(), 2);
    EXPECT_TRUE(oPresenter.GetDisplayMeetingPanel());
    EXPECT_TRUE(ClientBase::m_bDisplayMeetingControlPanel);
    EXPECT_EQ(oPresenter.GetFullScreenUpdateInterval(), 55);

    ViewerProcessor oViewer;
    ASSERT_TRUE(oViewer.Start());
    oViewer.StartToOperate(true, 3);
    oViewer.NotifyRecorderStart();
    oViewer.ChangeSharingState(0);
    oViewer.OwnerSetNewPosition(0x42);
    oViewer.SetPresenterWindowSize(640, 480);
    oViewer.SetViewerControlAbility(true);
    oViewer.SwitchToSlowConnection(true);
    PresenterInfo uInfo;
    uInfo.m_iMonitorCount = 3;
    oViewer.SetPresenterInfo(uInfo);
    ASSERT_TRUE(oViewer.WaitUntilIdle());
    // Eight calls leave only three commands, so at least five of them queue nothing for the
    // thread. The comparison is exact, and a setter that began to queue a command would fail here.
    EXPECT_EQ(oViewer.GetTakenCommands(), (std::vector<int>{2108, 128, 2105}));
    EXPECT_EQ(oViewer.GetPresenterUserId(), 3);
    EXPECT_EQ(oViewer.GetSharingState(), 0);
    EXPECT_EQ(oViewer.GetOwnerWindow(), 0x42);
    EXPECT_EQ(oViewer.GetPresenterWindowWidth(), 640);
    EXPECT_EQ(oViewer.GetPresenterWindowHeight(), 480);
    EXPECT_TRUE(oViewer.GetViewerControlAbility());
    EXPECT_TRUE(oViewer.IsSlowConnection());
    EXPECT_EQ(oViewer.GetPresenterInfo().m_iMonitorCount, 3);
}

TEST(SharingProcessorThreadTest, TheTakenHistoryStaysBounded) {
    ViewerProcessor oViewer;
    ASSERT_TRUE(oViewer.Start());
    // Three times the capacity, so that two thirds of the records have to be dropped.
    const int n = int(SharingProcessorThread::TAKEN_HISTORY) * 3;
    for (int i = 0; i < n; ++i)
        oViewer.PushMeetingPacket(Packet(21, 8), 2);
    ASSERT_TRUE(oViewer.WaitUntilIdle());
    // The count goes on past the history's limit. It is exactly n, with no extra command, because
    // StartToOperate was not called.
    EXPECT_EQ(oViewer.GetPacketsTaken(), n);
    EXPECT_EQ(oViewer.GetTaken().size(), SharingProcessorThread::TAKEN_HISTORY);
}

}  // namespace
