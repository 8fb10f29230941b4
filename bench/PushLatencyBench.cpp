// How long a change of the presenter's screen takes to reach its viewer, push mode beside
// request mode, with the presenter's real 40 ms heart-beat on a private 1280 x 720 Xvfb server.
// In push mode the router has asked for pushing once and the presenter's pacing thread asks on
// the viewer's behalf every 50 ms; in request mode the viewer asks again as soon as a frame
// reached it. The meeting socket is replaced by a hop to a viewer thread (a queue, as a router
// would forward it): a change counts as had when the viewer thread takes the last piece of the
// frame that carries it. Each change is a small rectangle drawn after a random pause (100 to
// 300 ms, so that changes fall anywhere between ticks and pushes); the figures are percentiles
// over every change, so a loaded machine (run busy loops beside it) moves them without
// hiding a mode's own delay.
// Usage: PushLatencyBench [changes per mode, default 200] [push|request, default both].
// Run a Release build.

#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/BenchPresenterMeeting.h"
#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "bench/BenchScreen.h"
#include "bench/BenchSecondsClock.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/wire/InteractiveElement.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1280, H = 720;
constexpr int PRESENTER = 1, VIEWER = 2;
// A change not had within this long counts as lost.
constexpr int LOST_AFTER_MS = 5000;
// The delta's header: the packet header (16 bytes), the extra text, the element header (6)
// and five header bytes before the delta's type.
constexpr size_t PACKET_HEADER = 16, ELEMENT_HEADER = 6, DELTA_TYPE_OFFSET = 5;
// The delta types that end a frame (a still's or an increment's last piece).
constexpr uint8_t FRAME_LAST = 0x04 | 0x20;

using BenchFigures::LoadAverage;
using BenchFigures::Percentile;

// The viewer's end of the hop: packets in the order the presenter sent them, taken by one
// thread that notes every frame's end and, in request mode, asks again at once.
class ViewerEnd {
public:
    void Start(PresenterProcessor* pPresenter, bool bAsksAgain) {
        m_pPresenter = pPresenter;
        m_bAsksAgain = bAsksAgain;
        m_bStop = false;
        m_uThread = std::thread([this] { Run(); });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_bStop = true;
        }
        m_uWake.notify_all();
        if (m_uThread.joinable())
            m_uThread.join();
        m_dPackets.clear();
    }
    void Forward(std::unique_ptr<OutboundPacket> p) {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_dPackets.push_back(std::move(p));
            m_lBytes += m_dPackets.back()->m_iLength;
        }
        m_uWake.notify_all();
    }
    int64_t Frames() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_lFrames;
    }
    int64_t Bytes() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_lBytes;
    }
    // Waits until more than lFrames frames were had; the time the last one was, or nothing.
    bool WaitForFrameAfter(int64_t lFrames, Clock::time_point& tHad) {
        std::unique_lock<std::mutex> g(m_uLock);
        if (!m_uFrameDone.wait_for(g, std::chrono::milliseconds(LOST_AFTER_MS), [&] { return m_lFrames > lFrames; }))
            return false;
        tHad = m_tLastFrame;
        return true;
    }

    static void Ask(PresenterProcessor& o, uint16_t hElement) {
        for (const auto& v : InteractiveElement::Cut(hElement, nullptr, 0)) {
            OwnedMeetingPacket p(new MeetingPacket);
            p->m_iCommand = MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER;
            p->m_hFromUserId = uint16_t(VIEWER);
            p->m_sPacketBuffer = new char[v.size()];
            std::memcpy(p->m_sPacketBuffer, v.data(), v.size());
            p->m_sData = p->m_sPacketBuffer;
            p->m_lDataLength = uint32_t(v.size());
            o.PushMeetingPacket(std::move(p), VIEWER);
        }
    }

private:
    static bool EndsFrame(const OutboundPacket& u) {
        const auto* p = reinterpret_cast<const uint8_t*>(u.m_sBuffer);
        if (u.m_iLength < int(PACKET_HEADER))
            return false;
        const size_t iExtra = size_t((p[2] << 8) | p[3]);
        const size_t iType = PACKET_HEADER + iExtra + ELEMENT_HEADER + DELTA_TYPE_OFFSET;
        if (iExtra == 0 || size_t(u.m_iLength) <= iType ||
            std::string(reinterpret_cast<const char*>(p + PACKET_HEADER), iExtra).find("DeltaHeader=Y") ==
                std::string::npos)
            return false;
        return (p[iType] & FRAME_LAST) != 0;
    }
    void Run() {
        std::unique_lock<std::mutex> g(m_uLock);
        while (true) {
            m_uWake.wait(g, [this] { return m_bStop || !m_dPackets.empty(); });
            if (m_bStop)
                return;
            std::unique_ptr<OutboundPacket> p = std::move(m_dPackets.front());
            m_dPackets.pop_front();
            if (!EndsFrame(*p))
                continue;
            ++m_lFrames;
            m_tLastFrame = Clock::now();
            m_uFrameDone.notify_all();
            if (m_bAsksAgain) {
                g.unlock();
                Ask(*m_pPresenter, ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
                g.lock();
            }
        }
    }

    PresenterProcessor* m_pPresenter = nullptr;
    bool m_bAsksAgain = false;
    std::mutex m_uLock;
    std::condition_variable m_uWake;
    std::condition_variable m_uFrameDone;
    std::deque<std::unique_ptr<OutboundPacket>> m_dPackets;
    bool m_bStop = false;
    int64_t m_lFrames = 0;
    int64_t m_lBytes = 0;
    Clock::time_point m_tLastFrame;
    std::thread m_uThread;
};

ViewerEnd g_oViewer;

bool ForwardToViewer(std::unique_ptr<OutboundPacket> p) {
    g_oViewer.Forward(std::move(p));
    return true;
}

OwnedMeetingPacket RouterPacket(int iCommand, int iFrom) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(iFrom);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int iChanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string sOnly = argc > 2 ? argv[2] : "";
    BenchScreen uScreen;
    if (!uScreen.Start(W, H))
        return 1;
    Display* p = uScreen.Get();
    auto Fill = [&](int x, int y, int w, int h, unsigned long c) { uScreen.Fill(x, y, w, h, c); };
    Fill(0, 0, W, H, 0x304050);
    XSync(p, False);

    // The socket the pacing thread looks at exists and is never busy; its packets go to the viewer.
    OutboundPacketQueue uSocketQueue;
    MeetingPacket::m_pQueueOutboundPacket = &ForwardToViewer;
    SocketManager::m_oOutboundQueue = &uSocketQueue;
    SocketManager::m_iOutboundQueueSize = 0;
    const BenchSecondsClock uClock;
    BenchPresenterMeeting::SetUp(PRESENTER, VIEWER);

    std::printf("PushLatencyBench: %d x %d, colour level 3, %d changes per mode, load %s\n", W, H, iChanges,
                LoadAverage().c_str());
    std::mt19937 uRandom(20260611);
    for (const bool bPush : {true, false}) {
        if (!sOnly.empty() && sOnly != (bPush ? "push" : "request"))
            continue;
        auto o = std::make_unique<PresenterProcessor>();
        o->Start();
        o->StartToOperate(true, PRESENTER);
        for (int i = 0; i < 600 && !o->AreBuffersReady(); ++i)
            usleep(10000);
        o->AddViewer(VIEWER, 0, 0, true);
        g_oViewer.Start(o.get(), !bPush);
        if (bPush)
            o->PushMeetingPacket(RouterPacket(MeetingCommand::ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER,
                                              VIEWER),
                                 VIEWER);
        else
            ViewerEnd::Ask(*o, ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
        // The first whole frame, then quiet for 300 ms (at most 10 s: bytes that keep coming
        // while nothing changes show in the bytes per change), are not part of the figures.
        Clock::time_point tHad;
        g_oViewer.WaitForFrameAfter(0, tHad);
        const auto tQuietBy = Clock::now() + std::chrono::seconds(10);
        for (int64_t lBytes = -1; lBytes != g_oViewer.Bytes() && Clock::now() < tQuietBy;) {
            lBytes = g_oViewer.Bytes();
            usleep(300000);
        }
        std::vector<double> vMs;
        int iLost = 0;
        const int64_t lBytes0 = g_oViewer.Bytes();
        for (int i = 0; i < iChanges; ++i) {
            usleep(useconds_t(std::uniform_int_distribution<int>(100000, 300000)(uRandom)));
            const int64_t lFrames = g_oViewer.Frames();
            const int x = std::uniform_int_distribution<int>(0, W - 64)(uRandom);
            const int y = std::uniform_int_distribution<int>(0, H - 64)(uRandom);
            Fill(x, y, 64, 64, 0x808080 + unsigned(i * 2654435761u & 0x7F7F7F));
            XSync(p, False);
            const auto tChange = Clock::now();
            if (!g_oViewer.WaitForFrameAfter(lFrames, tHad)) {
                ++iLost;
                continue;
            }
            vMs.push_back(std::chrono::duration<double, std::milli>(tHad - tChange).count());
        }
        std::printf("  %-7s mode: change to viewer p50 %6.1f ms, p95 %6.1f ms, max %6.1f ms over %zu changes, %d "
                    "lost; %.0f bytes per change (load %s)\n",
                    bPush ? "push" : "request", Percentile(vMs, 0.5), Percentile(vMs, 0.95), Percentile(vMs, 1.0),
                    vMs.size(), iLost, double(g_oViewer.Bytes() - lBytes0) / iChanges, LoadAverage().c_str());
        o->Stop();
        g_oViewer.Stop();
    }
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    SocketManager::m_oOutboundQueue = nullptr;
    return 0;
}
