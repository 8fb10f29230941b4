// Figures for the sharing road of the dispatcher: 1 KiB screen packets (49 to the presenter,
// 21 to the viewer) dispatched on one thread into the real processors' queues, whose threads
// take and free them. Run by hand from a Release build.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/runtime/ClientController.h"
#include "client/ClientState.h"
#include "gui/TCPPacket.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "sharing/viewer/ViewerProcessor.h"
#include "support/InboundQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

// A received packet as the parser leaves it: one buffer with header and data.
MeetingPacket* ScreenPacket(int iCommand, size_t iSize) {
    auto* o = new MeetingPacket;
    o->m_iCommand = iCommand;
    o->m_hFromUserId = 7;
    o->m_lDataLength = uint32_t(iSize);
    o->m_hTotalLength = int(MeetingPacket::HEADER_SIZE + iSize);
    o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength)];
    std::memset(o->m_sPacketBuffer, 's', size_t(o->m_hTotalLength));
    o->m_sData = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
    return o;
}

}  // namespace

int main() {
    constexpr int kPackets = 400000;
    constexpr size_t kSize = 1024;
    SharingGUIServices::InstallProcessorFactory();

    TCPPacketQueue oQueue;
    ClientController oController(&oQueue);
    if (!oController.StartThreadAndWait())
        return 1;
    // The loop makes the processors before it takes its first item; a heartbeat proves it did.
    auto oTick = std::make_unique<TCPPacket>();
    oTick->m_iPacketType = TCPPacket::HEART_BEAT_PACKET;
    oQueue.Push(std::move(oTick));
    while (oController.GetHeartbeatTicks() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto* oPresenter = dynamic_cast<PresenterProcessor*>(oController.GetPresenterProcessor());
    auto* oViewer = dynamic_cast<ViewerProcessor*>(oController.GetViewerProcessor());
    if (!oPresenter || !oViewer)
        return 1;
    oPresenter->StartToOperate(true, 1);
    oViewer->StartToOperate(true, 7);

    // The controller thread waits on its empty queue: this thread dispatches as it would.
    auto t0 = Clock::now();
    for (int i = 0; i < kPackets; ++i)
        oController.ProcessInboundMeetingPacket(ScreenPacket(i % 2 ? 21 : 49, kSize));
    auto t1 = Clock::now();
    oPresenter->WaitUntilIdle(60000);
    oViewer->WaitUntilIdle(60000);
    auto t2 = Clock::now();
    double dDispatch = std::chrono::duration<double>(t1 - t0).count();
    double dAll = std::chrono::duration<double>(t2 - t0).count();
    std::printf("dispatch of %d 1 KiB screen packets (49, 21): %.3f s = %.0f packets/s\n", kPackets, dDispatch,
                kPackets / dDispatch);
    std::printf("until both processors took them: %.3f s = %.0f packets/s (presenter %d, viewer %d)\n", dAll,
                kPackets / dAll, oPresenter->GetPacketsTaken(), oViewer->GetPacketsTaken());
    oController.RequestExit();
    oController.Join();
    return 0;
}
