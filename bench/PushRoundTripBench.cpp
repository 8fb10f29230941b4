// How long a change of the presenter's screen takes to reach the viewer's window, end to end:
// the presenter processor with its real 40 ms heart-beat on a private 1280 x 720 Xvfb server,
// a relay thread standing in for the router, and the viewer processor putting the deltas
// together for its window. Push mode beside request mode.
//
// The relay takes every packet either side queues on the meeting socket, as a router reads
// them off the wire, and hands it to the other side with its real sender: the presenter's
// screen packets to the viewer, the viewer's requests to the presenter. What a router answers
// itself it answers as one would: the viewer's first-update and still requests in push mode
// become the router's push request to the presenter, and once a second it reports the
// viewer's delay (the packets handed to the viewer that its thread has not taken yet). Every
// five seconds (as the client's) it also does what the client's controller does on its
// heart-beat item: gives
// both processors their ticks (the viewer's heart-beat, the presenter's keep-alive) and
// refreshes the CPU samples the pacing thread reads (a machine under load makes the pacing
// thread stretch its interval).
//
// A change counts as had when the viewer hands its window a frame whose pieces cover the
// changed rectangle (bench/BenchPushChanges.h: the changes and their figures).
//
// The hop mode times the presenter's side alone: the meeting socket is replaced by a hop to
// a viewer thread (a queue, as a router would forward it), and a change counts as had when
// that thread takes the last piece of the frame that carries it. In push mode the router has
// asked for pushing once and the presenter's pacing thread asks on the viewer's behalf every
// 50 ms; in request mode the viewer thread asks again as soon as a frame reached it. Its
// figure per change is the bytes sent.
//
// Usage: PushRoundTripBench [hop] [changes per mode, default 200] [push|request|both, default
// both] [nocpu: no CPU samples for the pacing thread; or the seconds between heart-beat items,
// default 5: 1 shows how a busy machine stretches the pacing interval; not in the hop mode].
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
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "bench/BenchPresenterMeeting.h"
#include "bench/BenchPushChanges.h"
#include "SocketManager/SocketManager.h"
#include "client/ClientState.h"
#include "bench/BenchScreen.h"
#include "bench/BenchSecondsClock.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/viewer/ViewerProcessor.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "sharing/wire/InteractiveElement.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/Utility.h"

namespace {

using Clock = BenchPushChanges::Clock;
using BenchPushChanges::LOST_AFTER_MS;
constexpr int W = 1280, H = 720;
constexpr int PRESENTER = 1, VIEWER = 2;
// How often the relay reports the viewer's delay; the controller's heart-beat items come every
// g_iHeartBeatSeconds of these, as in the client (every 5 seconds) unless told otherwise.
constexpr int TICK_MS = 1000;
int g_iHeartBeatSeconds = 5;
// The hop's frame ends: the packet header (16 bytes), the extra text, the element header (6)
// and five header bytes before the delta's type; the delta types that end a frame (a still's
// or an increment's last piece).
constexpr size_t PACKET_HEADER = 16, ELEMENT_HEADER = 6, DELTA_TYPE_OFFSET = 5;
constexpr uint8_t FRAME_LAST = 0x04 | 0x20;

using BenchFigures::LoadAverage;

uint16_t U16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Meets(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// What the viewer's window was handed: each frame's time and the rectangles of its pieces.
class FrameLog {
public:
    void Add(const ScreenUpdateList& vItems) {
        std::vector<Rect> v;
        for (const auto& u : vItems)
            if (u)
                v.push_back(Rect{u->m_hX, u->m_hY, u->m_hX + u->m_hWidth, u->m_hY + u->m_hHeight});
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vFrames.push_back(Frame{Clock::now(), std::move(v)});
        }
        m_uAdded.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vFrames.size();
    }
    // Waits for a frame after the first iAfter that covers rc; its time, or false.
    bool WaitFor(size_t iAfter, const Rect& rc, Clock::time_point& tHad) {
        std::unique_lock<std::mutex> g(m_uLock);
        const auto tEnd = Clock::now() + std::chrono::milliseconds(LOST_AFTER_MS);
        for (size_t i = iAfter;;) {
            for (; i < m_vFrames.size(); ++i)
                for (const Rect& r : m_vFrames[i].vRects)
                    if (r.Meets(rc)) {
                        tHad = m_vFrames[i].t;
                        return true;
                    }
            if (m_uAdded.wait_until(g, tEnd) == std::cv_status::timeout && i == m_vFrames.size())
                return false;
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vFrames.clear();
    }

private:
    struct Frame {
        Clock::time_point t;
        std::vector<Rect> vRects;
    };
    std::mutex m_uLock;
    std::condition_variable m_uAdded;
    std::vector<Frame> m_vFrames;
};

FrameLog g_oFrames;

// The viewer's window: notes what it is handed, paints nothing.
class NotingWindow : public ViewerWindowSink {
public:
    bool Create(const Setup&) override { return true; }
    bool HasHandle() const override { return true; }
    void Post(ViewerWindowMessage uMessage) override {
        if (uMessage.iMessage == ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE && uMessage.oItems)
            g_oFrames.Add(*uMessage.oItems);
    }
    void BecomeController(bool) override {}
    void PointerPosition(int& iX, int& iY) const override { iX = iY = 0; }
    std::mutex& PaintLock() override { return m_uPaint; }

private:
    std::mutex m_uPaint;
};

std::unique_ptr<ViewerWindowSink> MakeWindow() {
    return std::make_unique<NotingWindow>();
}

OwnedMeetingPacket MakePacket(int iCommand, int iFrom, const std::string& sExtra = std::string()) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(iFrom);
    if (!sExtra.empty()) {
        o->m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
        o->m_hTotalLength = MeetingPacket::HEADER_SIZE + o->m_hExtraCommandLength;
        o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength)]();
        o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(o->m_sExtraCommand, sExtra.c_str(), sExtra.size() + 1);
    }
    return o;
}

// What one side queues on the meeting socket, taken by a thread of the benchmark's own (as a
// router reads it off the wire): the queue, its lock and the thread's start and stop.
class SocketReader {
public:
    void Forward(std::unique_ptr<OutboundPacket> p) {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_lBytes += p->m_iLength;
            m_dPackets.push_back(std::move(p));
        }
        m_uWake.notify_all();
    }
    int64_t Bytes() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_lBytes;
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

protected:
    template <class Run>
    void StartThread(Run fRun) {
        m_bStop = false;
        m_uThread = std::thread(fRun);
    }

    std::mutex m_uLock;
    std::condition_variable m_uWake;
    std::deque<std::unique_ptr<OutboundPacket>> m_dPackets;
    bool m_bStop = false;
    int64_t m_lBytes = 0;
    std::thread m_uThread;
};

// The router between the two: one thread that reads what either side queued and hands it on.
class Relay : public SocketReader {
public:
    void Start(PresenterProcessor* pPresenter, ViewerProcessor* pViewer, bool bPush, bool bCpuSamples) {
        m_bCpuSamples = bCpuSamples;
        m_iIntervalSum = 0;
        m_iMaxInterval = 0;
        m_iTicks = 0;
        m_iSeconds = 0;
        m_iHeartBeats = 0;
        m_iMachineSum = 0;
        m_iProcessSum = 0;
        m_pPresenter = pPresenter;
        m_pViewer = pViewer;
        m_bPush = bPush;
        m_iToViewer = 0;
        m_iViewerTaken0 = pViewer->GetPacketsTaken();
        m_iMaxDelay = 0;
        m_iStatusReports = 0;
        m_mDropped.clear();
        m_mSeen.clear();
        StartThread([this] { Run(); });
    }
    int MaxDelay() const { return m_iMaxDelay; }
    // The pacing thread's interval, sampled once a second: mean and largest.
    double MeanInterval() const { return m_iTicks ? double(m_iIntervalSum) / m_iTicks : 0; }
    int MaxInterval() const { return m_iMaxInterval; }
    // The CPU samples handed to the pacing thread: the machine's and this process's, mean.
    double MeanMachineCpu() const { return m_iHeartBeats ? double(m_iMachineSum) / m_iHeartBeats : 0; }
    double MeanProcessCpu() const { return m_iHeartBeats ? double(m_iProcessSum) / m_iHeartBeats : 0; }
    int StatusReports() const { return m_iStatusReports; }
    std::string Unrouted() const { return Counts(m_mDropped); }
    std::string Seen() const { return Counts(m_mSeen); }
    static std::string Counts(const std::map<int, int>& m) {
        std::string s;
        for (const auto& [iCommand, iCount] : m)
            s += std::to_string(iCommand) + "x" + std::to_string(iCount) + " ";
        return s.empty() ? "none" : s;
    }

private:
    void Run() {
        auto tNextTick = Clock::now() + std::chrono::milliseconds(TICK_MS);
        int iProcessors = 1;
        bool bWow64 = false;
        Utility::GetProcessorInfo(iProcessors, bWow64);
        std::unique_lock<std::mutex> g(m_uLock);
        while (!m_bStop) {
            m_uWake.wait_until(g, tNextTick, [this] { return m_bStop || !m_dPackets.empty(); });
            if (m_bStop)
                return;
            std::deque<std::unique_ptr<OutboundPacket>> dPackets;
            dPackets.swap(m_dPackets);
            g.unlock();
            for (auto& p : dPackets)
                Route(*p);
            if (Clock::now() >= tNextTick) {
                tNextTick += std::chrono::milliseconds(TICK_MS);
                Tick(iProcessors);
            }
            g.lock();
        }
    }
    void Tick(int iProcessors) {
        ++m_iSeconds;
        if (m_iSeconds % g_iHeartBeatSeconds == 0)
            HeartBeat(iProcessors);
        const int iInterval = m_pPresenter->GetPushRequester().GetRequestInterval();
        m_iIntervalSum += iInterval;
        m_iMaxInterval = std::max(m_iMaxInterval.load(), iInterval);
        ++m_iTicks;
        if (m_bPush)
            ReportDelay();
    }
    // The controller's heart-beat item: CPU samples (the machine's every second item), the
    // viewer's heart-beat and the presenter's keep-alive.
    void HeartBeat(int iProcessors) {
        ++m_iHeartBeats;
        if (m_bCpuSamples) {
            if (m_iHeartBeats % 2 == 0)
                ClientBase::m_iComputerCPUUsage = Utility::GetCPUUsage(iProcessors, true);
            ClientBase::m_iProcessCPUUsage = Utility::GetCPUUsage(iProcessors, false);
            ClientBase::m_bCPUUsageSampleReady = true;
            m_iMachineSum += ClientBase::m_iComputerCPUUsage.load();
            m_iProcessSum += ClientBase::m_iProcessCPUUsage.load();
        }
        m_pViewer->HeartBeat();
        m_pPresenter->KeepViewersAlive();
    }
    void ReportDelay() {
        // The heart-beat ticks are records of their own, not packets taken.
        const int iDelay = std::max(0, m_iToViewer - (m_pViewer->GetPacketsTaken() - m_iViewerTaken0));
        m_iMaxDelay = std::max(m_iMaxDelay.load(), iDelay);
        ++m_iStatusReports;
        m_pPresenter->PushMeetingPacket(
            MakePacket(MeetingCommand::ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER, VIEWER, "delay=" + std::to_string(iDelay)),
            VIEWER);
    }
    void Route(const OutboundPacket& u) {
        const auto* p = reinterpret_cast<const uint8_t*>(u.m_sBuffer);
        if (!p || u.m_iLength < MeetingPacket::HEADER_SIZE)
            return;
        const uint16_t hExtra = U16(p + 2);
        const uint32_t lData = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
        if (size_t(MeetingPacket::HEADER_SIZE) + hExtra + lData != size_t(u.m_iLength))
            return;
        const int iCommand = U16(p + 12);
        ++m_mSeen[iCommand];
        switch (iCommand) {
        case MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER:
            ++m_iToViewer;
            m_pViewer->PushMeetingPacket(Copy(u, PRESENTER), PRESENTER);
            break;
        case MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER:
            m_pPresenter->PushMeetingPacket(Copy(u, VIEWER), VIEWER);
            break;
        case MeetingCommand::VIEWER_REQUEST_FIRST_UPDATE_ROUTER:
        case MeetingCommand::VIEWER_REQUEST_STILL_ROUTER:
            m_pPresenter->PushMeetingPacket(
                MakePacket(MeetingCommand::ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, VIEWER), VIEWER);
            break;
        default:
            ++m_mDropped[iCommand];
            break;
        }
    }
    static OwnedMeetingPacket Copy(const OutboundPacket& u, int iFrom) {
        const auto* p = reinterpret_cast<const uint8_t*>(u.m_sBuffer);
        OwnedMeetingPacket o(new MeetingPacket);
        o->m_sPacketBuffer = new char[size_t(u.m_iLength)];
        std::memcpy(o->m_sPacketBuffer, u.m_sBuffer, size_t(u.m_iLength));
        o->m_hExtraCommandLength = U16(p + 2);
        o->m_lDataLength = uint32_t(u.m_iLength - MeetingPacket::HEADER_SIZE - o->m_hExtraCommandLength);
        o->m_hTotalLength = u.m_iLength;
        o->m_hFromUserId = uint16_t(iFrom);
        o->m_hToUserId = U16(p + 10);
        o->m_iCommand = U16(p + 12);
        o->m_hSequenceNumber = U16(p + 14);
        if (o->m_hExtraCommandLength)
            o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        if (o->m_lDataLength)
            o->m_sData = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE + o->m_hExtraCommandLength;
        return o;
    }

    PresenterProcessor* m_pPresenter = nullptr;
    ViewerProcessor* m_pViewer = nullptr;
    bool m_bPush = false;
    bool m_bCpuSamples = true;
    // Relay thread only.
    int m_iToViewer = 0;
    int m_iViewerTaken0 = 0;
    int m_iSeconds = 0;
    int m_iHeartBeats = 0;
    std::map<int, int> m_mDropped;
    std::map<int, int> m_mSeen;
    std::atomic<int> m_iMaxDelay{0};
    std::atomic<int> m_iStatusReports{0};
    std::atomic<int64_t> m_iIntervalSum{0};
    std::atomic<int> m_iMaxInterval{0};
    std::atomic<int> m_iTicks{0};
    std::atomic<int64_t> m_iMachineSum{0};
    std::atomic<int64_t> m_iProcessSum{0};
};

Relay g_oRelay;

bool ToRelay(std::unique_ptr<OutboundPacket> p) {
    g_oRelay.Forward(std::move(p));
    return true;
}

// The hop mode's viewer end: packets in the order the presenter sent them, taken by one
// thread that notes every frame's end and, in request mode, asks again at once.
class HopEnd : public SocketReader {
public:
    void Start(PresenterProcessor* pPresenter, bool bAsksAgain) {
        m_pPresenter = pPresenter;
        m_bAsksAgain = bAsksAgain;
        StartThread([this] { Run(); });
    }
    int64_t Frames() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_lFrames;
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
    std::condition_variable m_uFrameDone;
    int64_t m_lFrames = 0;
    Clock::time_point m_tLastFrame;
};

HopEnd g_oHop;

bool ToHop(std::unique_ptr<OutboundPacket> p) {
    g_oHop.Forward(std::move(p));
    return true;
}

// The changes with plain pauses, each drawn in its own colour: fCount() is what the viewer had
// before a change, fHad(change, count, tHad) waits for it to have more.
template <class Count, class Had>
BenchPushChanges::Figures RunChanges(int iChanges, BenchScreen& uScreen, std::mt19937& uRandom, Count fCount,
                                     Had fHad) {
    using BenchPushChanges::Change;
    decltype(fCount()) iBefore {};
    return BenchPushChanges::Run(
        iChanges, uScreen, W, H, uRandom, [](Clock::time_point t) { std::this_thread::sleep_until(t); },
        [&](const Change& c) {
            iBefore = fCount();
            uScreen.Fill(c.x, c.y, BenchPushChanges::SIDE, BenchPushChanges::SIDE, BenchPushChanges::Colour(c.iIndex));
        },
        [&](const Change& c, Clock::time_point& tHad) { return fHad(c, iBefore, tHad); });
}

// The presenter started, with its buffers (at most 6 s).
std::unique_ptr<PresenterProcessor> StartPresenter() {
    auto o = std::make_unique<PresenterProcessor>();
    o->Start();
    o->StartToOperate(true, PRESENTER);
    for (int i = 0; i < 600 && !o->AreBuffersReady(); ++i)
        usleep(10000);
    return o;
}

// One mode end to end: presenter, relay, viewer.
void RunRoundTrip(bool bPush, int iChanges, bool bCpuSamples, BenchScreen& uScreen, std::mt19937& uRandom) {
    ClientBase::m_bInGoodConnection = bPush;
    g_oFrames.Clear();
    auto oViewer = std::make_unique<ViewerProcessor>();
    oViewer->Start();
    auto oPresenter = StartPresenter();
    g_oRelay.Start(oPresenter.get(), oViewer.get(), bPush, bCpuSamples);
    oViewer->StartToOperate(true, PRESENTER);
    // The presenter sets the viewer up, which then asks for its first frame (in push mode
    // through the router). The first whole frame is not part of the figures.
    oPresenter->AddViewer(VIEWER, 0, 0, bPush);
    Clock::time_point tHad;
    g_oFrames.WaitFor(0, Rect{0, 0, W, H}, tHad);
    BenchPushChanges::WaitUntilQuiet([] { return g_oFrames.Count(); });
    const size_t iFrames0 = g_oFrames.Count();
    const BenchPushChanges::Figures u = RunChanges(
        iChanges, uScreen, uRandom, [] { return g_oFrames.Count(); },
        [](const BenchPushChanges::Change& c, size_t iFrames, Clock::time_point& t) {
            return g_oFrames.WaitFor(iFrames, Rect{c.x, c.y, c.x + BenchPushChanges::SIDE, c.y + BenchPushChanges::SIDE},
                                     t);
        });
    const bool bStillPush = ClientBase::m_bInGoodConnection.load();
    char a[64];
    std::snprintf(a, sizeof(a), "%.2f frames per change", double(g_oFrames.Count() - iFrames0) / iChanges);
    BenchPushChanges::Print(bPush ? "push" : "request", u, a);
    if (bPush)
        std::printf("           %d delay reports, largest delay %d; push interval mean %.0f ms, largest %d ms; "
                    "CPU samples mean machine %.0f %%, process %.0f %%; still in push mode at the end: %s\n",
                    g_oRelay.StatusReports(), g_oRelay.MaxDelay(), g_oRelay.MeanInterval(), g_oRelay.MaxInterval(),
                    g_oRelay.MeanMachineCpu(), g_oRelay.MeanProcessCpu(), bStillPush ? "yes" : "NO");
    oViewer->StartToOperate(false, PRESENTER);
    oPresenter->Stop();
    oViewer->Stop();
    g_oRelay.Stop();
    std::printf("           read by the relay (command x count): %s; not routed: %s\n", g_oRelay.Seen().c_str(),
                g_oRelay.Unrouted().c_str());
}

// One mode of the presenter alone, its packets hopping to a viewer thread.
void RunHop(bool bPush, int iChanges, BenchScreen& uScreen, std::mt19937& uRandom) {
    auto o = StartPresenter();
    o->AddViewer(VIEWER, 0, 0, true);
    g_oHop.Start(o.get(), !bPush);
    if (bPush)
        o->PushMeetingPacket(MakePacket(MeetingCommand::ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, VIEWER),
                             VIEWER);
    else
        HopEnd::Ask(*o, ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
    // The first whole frame is not part of the figures.
    Clock::time_point tHad;
    g_oHop.WaitForFrameAfter(0, tHad);
    BenchPushChanges::WaitUntilQuiet([] { return g_oHop.Bytes(); });
    const int64_t lBytes0 = g_oHop.Bytes();
    const BenchPushChanges::Figures u = RunChanges(
        iChanges, uScreen, uRandom, [] { return g_oHop.Frames(); },
        [](const BenchPushChanges::Change&, int64_t lFrames, Clock::time_point& t) {
            return g_oHop.WaitForFrameAfter(lFrames, t);
        });
    char a[64];
    std::snprintf(a, sizeof(a), "%.0f bytes per change", double(g_oHop.Bytes() - lBytes0) / iChanges);
    BenchPushChanges::Print(bPush ? "push" : "request", u, a);
    o->Stop();
    g_oHop.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    const bool bHop = argc > 1 && std::string(argv[1]) == "hop";
    if (bHop) {
        --argc;
        ++argv;
    }
    const int iChanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string sOnly = argc > 2 ? argv[2] : "both";
    const bool bCpuSamples = !(argc > 3 && std::string(argv[3]) == "nocpu");
    if (argc > 3 && bCpuSamples)
        g_iHeartBeatSeconds = std::max(1, std::atoi(argv[3]));
    BenchScreen uScreen;
    if (!uScreen.Start(W, H))
        return 1;
    uScreen.Fill(0, 0, W, H, 0x304050);
    XSync(uScreen.Get(), False);

    // The socket the pacing thread looks at exists and is never busy; the packets queued on it
    // go to the relay (both sides') or the hop (the presenter's).
    OutboundPacketQueue uSocketQueue;
    MeetingPacket::m_pQueueOutboundPacket = bHop ? &ToHop : &ToRelay;
    SocketManager::m_oOutboundQueue = &uSocketQueue;
    SocketManager::m_iOutboundQueueSize = 0;
    ViewerWindowSink::m_pFactory = &MakeWindow;
    const BenchSecondsClock uClock;
    BenchPresenterMeeting::SetUp(PRESENTER, VIEWER);

    std::printf("PushRoundTripBench%s: %d x %d, colour level 3, %d changes per mode, load %s\n",
                bHop ? " (hop: the presenter alone)" : "", W, H, iChanges, LoadAverage().c_str());
    std::mt19937 uRandom(20260611);
    for (const bool bPush : {true, false}) {
        if (sOnly != "both" && sOnly != (bPush ? "push" : "request"))
            continue;
        if (bHop)
            RunHop(bPush, iChanges, uScreen, uRandom);
        else
            RunRoundTrip(bPush, iChanges, bCpuSamples, uScreen, uRandom);
    }
    ViewerWindowSink::m_pFactory = nullptr;
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    SocketManager::m_oOutboundQueue = nullptr;
    return 0;
}
