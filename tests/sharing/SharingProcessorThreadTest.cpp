#include "sharing/PresenterProcessor.h"
#include "sharing/ViewerProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

OwnedMeetingPacket Packet(int iCommand, int iDataLength) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_lDataLength = uint32_t(iDataLength);
    o->m_sPacketBuffer = new char[size_t(16 + iDataLength)]();
    return o;
}

TEST(SharingProcessorThreadTest, TheFactoryMakesBothKindsAndTheViewerStartsWithoutPresenter) {
    PresenterProcessor::InstallFactory();
    auto (*pFactory)(SharingProcessor::Kind) = SharingProcessor::m_pFactory.load();
    ASSERT_NE(pFactory, nullptr);
    std::unique_ptr<SharingProcessor> oPresenter = pFactory(SharingProcessor::PRESENTER);
    std::unique_ptr<SharingProcessor> oViewer = pFactory(SharingProcessor::VIEWER);
    EXPECT_NE(dynamic_cast<PresenterProcessor*>(oPresenter.get()), nullptr);
    auto* pViewer = dynamic_cast<ViewerProcessor*>(oViewer.get());
    ASSERT_NE(pViewer, nullptr);
    EXPECT_EQ(pViewer->GetPresenterUserId(), -1);
    EXPECT_FALSE(pViewer->IsOperating());
    SharingProcessor::m_pFactory = nullptr;
}

TEST(SharingProcessorThreadTest, PushedPacketsAreTakenAndFreedAndStopJoins) {
    // Rows: packets pushed before the stop; LeakSanitizer checks every one is freed, also those
    // still queued when the thread ends.
    for (int iPackets : {0, 1, 50}) {
        SCOPED_TRACE(iPackets);
        PresenterProcessor oPresenter;
        ASSERT_TRUE(oPresenter.Start());
        EXPECT_TRUE(oPresenter.Start()) << "a second start changes nothing";
        oPresenter.StartToOperate(true, 7);
        EXPECT_TRUE(oPresenter.IsOperating());
        EXPECT_EQ(oPresenter.GetPresenterUserId(), 7);
        for (int i = 0; i < iPackets; ++i)
            oPresenter.PushMeetingPacket(Packet(132, 64), 3);
        for (int i = 0; i < 1000 && oPresenter.GetPacketsTaken() < iPackets; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(oPresenter.GetPacketsTaken(), iPackets);
        oPresenter.ShowViewer(true);
        EXPECT_TRUE(oPresenter.IsViewerShown());
        oPresenter.Stop();
        oPresenter.Stop();
        EXPECT_FALSE(oPresenter.IsOperating());
        oPresenter.PushMeetingPacket(Packet(2107, 8), -1);  // after the end: freed with the object
    }
}

}  // namespace
