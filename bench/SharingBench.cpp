// The presenter processor's screen pass on a private 1920 x 1080 Xvfb server, the meeting
// socket replaced by a counter of the bytes written: a pass with one 256 x 256 change sent as
// WebP tiles (target >= 50 passes/s); full motion (the whole screen new on every pass) with
// tiles (target >= 5 frames/s) and with screen video (target >= 10 frames/s); the added cost
// of each further viewer (with how many screens' worth of pixels a frame encodes: viewers
// asking alike share one encoding); and an idle screen (target: 0 bytes per pass). Every pass
// is one request of each viewer and one queued screen pass, timed until the processor took
// them all. Last, the keep-alive of a viewer waiting on an idle screen (target: about 125
// bytes per 4 s): passes at the heart-beat's 40 ms for 21 s, the viewer asking again
// whenever it was sent something.
// Then lossless (colour level 5) with the real 40 ms heart-beat and a viewer that asks again
// as soon as a delta reached it: a slide (the whole screen new, then still) and full motion
// (a new picture every 100 ms): frames completed per second, bytes per frame, time from the
// change to the frame's last sub-delta, and how many times each changed pixel was encoded.
// Then the cost of what a presenter mostly does, lossy (level 3) and lossless (level 5), each
// figure in CPU milliseconds of this process (the presenter) and of the X server: an idle pass
// with a viewer waiting, and its CPU share at the heart-beat's 40 ms; a 256 x 256 clock
// changing 10 times a second (CPU and bytes per update); a slide change every 2 s (a text
// page on a flat background; CPU, bytes and wall time until the viewer, asking again after
// every answer, has all of it).
// Run a Release build on one core (taskset -c 0).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/ProcessCpuTime.h"
#include "bench/BenchScreen.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/wire/InteractiveElement.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;
constexpr int PRESENTER = 1;

std::atomic<int64_t> g_lBytes{0};
std::atomic<int64_t> g_lPackets{0};
// Deltas that began, and frames whose last sub-delta left (with when, in steady-clock ns).
std::atomic<int64_t> g_lDeltas{0};
std::atomic<int64_t> g_lFramesDone{0};
std::atomic<int64_t> g_lLastFrameDoneNs{0};

// The first packet of a screen delta carries "DeltaHeader=Y"; the delta's type byte follows
// the packet header (16 bytes), the extra text, the element header (6) and 5 header bytes.
void NoteDelta(const OutboundPacket& u) {
    const auto* p = reinterpret_cast<const uint8_t*>(u.m_sBuffer);
    if (u.m_iLength < 16)
        return;
    const size_t iExtra = size_t((p[2] << 8) | p[3]);
    const size_t iType = 16 + iExtra + 6 + 5;
    if (iExtra == 0 || size_t(u.m_iLength) <= iType ||
        std::string(reinterpret_cast<const char*>(p + 16), iExtra).find("DeltaHeader=Y") == std::string::npos)
        return;
    ++g_lDeltas;
    if (p[iType] & 0x24) {
        g_lLastFrameDoneNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        ++g_lFramesDone;
    }
}

bool CountAndDrop(std::unique_ptr<OutboundPacket> p) {
    g_lBytes += p->m_iLength;
    ++g_lPackets;
    NoteDelta(*p);
    return true;
}

using BenchFigures::LoadAverage;

OwnedMeetingPacket Packet(int iCommand, int iFrom, const std::vector<uint8_t>& vData) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(iFrom);
    if (!vData.empty()) {
        o->m_sPacketBuffer = new char[vData.size()];
        std::memcpy(o->m_sPacketBuffer, vData.data(), vData.size());
        o->m_sData = o->m_sPacketBuffer;
        o->m_lDataLength = uint32_t(vData.size());
    }
    return o;
}

void Request(PresenterProcessor& o, int iViewer, uint16_t hElement) {
    for (const auto& v : InteractiveElement::Cut(hElement, nullptr, 0))
        o.PushMeetingPacket(Packet(MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER, iViewer, v), iViewer);
}

// CPU milliseconds of this process (the presenter) so far.
double OwnCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}
struct Figures {
    double dPassesPerSecond = 0;
    double dBytesPerPass = 0;
    // Pixels handed to the tile encoders per pass: with several viewers asking alike, one
    // encoding serves them all.
    double dPixelsEncodedPerPass = 0;
};

// iPasses passes, each after fChange drew (or did not draw) on the screen.
template <class F>
Figures Run(PresenterProcessor& o, const std::vector<int>& vViewers, int iPasses, F fChange) {
    const int64_t lBytes0 = g_lBytes.load(), lPixels0 = o.GetPixelsEncoded();
    const auto t0 = Clock::now();
    for (int i = 0; i < iPasses; ++i) {
        fChange(i);
        for (int iViewer : vViewers)
            Request(o, iViewer, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        o.QueueScreenPass();
        o.WaitUntilIdle(60000);
    }
    const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return Figures{iPasses / dSeconds, double(g_lBytes.load() - lBytes0) / iPasses,
                   double(o.GetPixelsEncoded() - lPixels0) / iPasses};
}

}  // namespace

int main() {
    BenchScreen uScreen;
    if (!uScreen.Start(W, H))
        return 1;
    Display* p = uScreen.Get();
    const Window uRoot = uScreen.Root();
    GC g = uScreen.Gc();
    auto Fill = [&](int x, int y, int w, int h, unsigned long c) { uScreen.Fill(x, y, w, h, c); };
    // A busy picture: stripes and blocks, so tiles do not compress to nothing.
    auto Picture = [&](int iSeed) {
        for (int y = 0; y < H; y += 8)
            Fill(0, y, W, 8, 0x102030 + unsigned(((y / 8 + iSeed) * 2654435761u) & 0x3F3F3F));
        for (int x = 0; x < W; x += 96)
            Fill(x, 0, 24, H, 0x805020 + unsigned(((x + iSeed) * 40503u) & 0x3F3F3F));
        XSync(p, False);
    };
    Picture(0);
    // A photo-like picture for the lossless rows: the stripes with noise in the low three bits
    // of each channel, about 2 MB as lossless WebP, as a desktop with pictures on it weighs.
    std::vector<uint32_t> vNoisy(size_t(W) * H);
    XImage* pNoisy = XCreateImage(p, DefaultVisual(p, DefaultScreen(p)), unsigned(DefaultDepth(p, DefaultScreen(p))),
                                  ZPixmap, 0, reinterpret_cast<char*>(vNoisy.data()), W, H, 32, W * 4);
    auto Noisy = [&](int iSeed) {
        uint32_t u = 2463534242u + unsigned(iSeed);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                u ^= u << 13;
                u ^= u >> 17;
                u ^= u << 5;
                vNoisy[size_t(y) * W + size_t(x)] =
                    (0x406080u + unsigned(((y / 8 + iSeed) * 2654435761u) & 0x3F3F3F)) ^ (u & 0x070707u);
            }
        XPutImage(p, uRoot, g, pNoisy, 0, 0, 0, 0, W, H);
        XSync(p, False);
    };

    MeetingPacket::m_pQueueOutboundPacket = &CountAndDrop;
    ClientBase::m_hConnectionState = 2;
    ClientBase::m_iUserId = PRESENTER;
    ClientBase::m_iColorLevel = 3;
    ClientBase::m_iScreenUpdateInterval = 600000;  // the passes are the bench's own
    ClientBase::m_bEnableDesktopStreaming = false;
    ProtectedGlobal::Initialize();
    std::vector<Participant> vPeople;
    for (int i = 1; i <= 9; ++i) {
        Participant u;
        u.m_iUserId = i;
        u.m_iUserType = i == PRESENTER ? USER_TYPE_PRESENTER : USER_TYPE_VIEWER;
        vPeople.push_back(u);
    }
    ProtectedGlobal::GetInstance()->SetParticipantList(vPeople);

    std::printf("SharingBench: %d x %d, colour level 3 (WebP tiles), load %s\n", W, H, LoadAverage().c_str());
    auto Start = [&](int iViewers) {
        auto o = std::make_unique<PresenterProcessor>();
        o->Start();
        o->StartToOperate(true, PRESENTER);
        for (int i = 0; i < 600 && !o->AreBuffersReady(); ++i)
            usleep(10000);
        std::vector<int> v;
        for (int i = 0; i < iViewers; ++i) {
            o->AddViewer(2 + i, 0, 0, true);
            v.push_back(2 + i);
        }
        // The first whole frame is not part of the figures.
        for (int iViewer : v)
            Request(*o, iViewer, VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER);
        o->QueueScreenPass();
        o->WaitUntilIdle(60000);
        return std::make_pair(std::move(o), v);
    };

    for (int iViewers : {1, 4}) {
        auto [o, v] = Start(iViewers);
        const Figures uSmall = Run(*o, v, 100, [&](int i) {
            Fill(600, 400, 256, 256, 0x204080 + unsigned(i * 7919 % 0x7F));
            Fill(600 + (i * 37) % 200, 400 + (i * 53) % 200, 40, 40, 0xF0E0D0 - unsigned(i));
            XSync(p, False);
        });
        std::printf("  %d viewer(s), 256 x 256 change: %.1f passes/s (target >= 50), %.0f bytes/pass\n", iViewers,
                    uSmall.dPassesPerSecond, uSmall.dBytesPerPass);
        const Figures uMotion = Run(*o, v, 10, [&](int i) { Picture(i + 1); });
        std::printf("  %d viewer(s), full motion, tiles: %.2f frames/s (target >= 5), %.0f bytes/frame, %.2f screens "
                    "encoded per frame (load %s)\n",
                    iViewers, uMotion.dPassesPerSecond, uMotion.dBytesPerPass,
                    uMotion.dPixelsEncodedPerPass / (double(W) * H), LoadAverage().c_str());
        const Figures uIdle = Run(*o, v, 100, [](int) {});
        std::printf("  %d viewer(s), idle screen: %.1f passes/s, %.1f bytes/pass (target 0)\n", iViewers,
                    uIdle.dPassesPerSecond, uIdle.dBytesPerPass);
        o->Stop();
    }
    {
        // The viewer asked once and waits; nothing changes on the screen.
        auto [o, v] = Start(1);
        Request(*o, v[0], VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
        o->WaitUntilIdle(60000);
        const int64_t lBytes0 = g_lBytes.load(), lPackets0 = g_lPackets.load();
        const auto t0 = Clock::now();
        const auto tEnd = t0 + std::chrono::seconds(21);
        while (Clock::now() < tEnd) {
            const int64_t lPacketsBefore = g_lPackets.load();
            o->QueueScreenPass();
            o->WaitUntilIdle(60000);
            if (g_lPackets.load() != lPacketsBefore) {
                Request(*o, v[0], VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
                o->WaitUntilIdle(60000);
            }
            usleep(40000);
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const int64_t lBytes = g_lBytes.load() - lBytes0, lPackets = g_lPackets.load() - lPackets0;
        std::printf("  1 viewer waiting, idle screen, %.1f s: %lld packets, %lld bytes; %.0f bytes per 4 s "
                    "(target ~125), %.0f bytes per packet\n",
                    dSeconds, (long long)lPackets, (long long)lBytes, double(lBytes) * 4.0 / dSeconds,
                    lPackets ? double(lBytes) / double(lPackets) : 0.0);
        o->Stop();
    }
    {
        // Lossless, paced by the heart-beat, the viewer asking again at each delta it got.
        ClientBase::m_iColorLevel = 5;
        ClientBase::m_iScreenUpdateInterval = 40;
        auto o = std::make_unique<PresenterProcessor>();
        o->Start();
        o->StartToOperate(true, PRESENTER);
        for (int i = 0; i < 600 && !o->AreBuffersReady(); ++i)
            usleep(10000);
        o->AddViewer(2, 0, 0, true);
        std::atomic<bool> bAsk{true};
        std::thread uViewer([&] {
            int64_t lSeen = -1;
            while (bAsk.load()) {
                if (const int64_t l = g_lDeltas.load(); l != lSeen) {
                    lSeen = l;
                    Request(*o, 2, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
                }
                usleep(500);
            }
        });
        // Until nothing went out for 300 ms (several heart-beats).
        auto Settle = [&] {
            int64_t lBytes = -1;
            while (lBytes != g_lBytes.load()) {
                lBytes = g_lBytes.load();
                usleep(300000);
            }
        };
        Settle();
        const double dFramePixels = double(W) * H;
        auto NowNs = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        };
        double dLatency = 0;
        const int64_t lSlideBytes0 = g_lBytes.load(), lSlidePixels0 = o->GetPixelsEncoded();
        constexpr int SLIDES = 5;
        for (int i = 0; i < SLIDES; ++i) {
            const int64_t lFramesBefore = g_lFramesDone.load();
            Noisy(200 + i);
            const int64_t tChange = NowNs();
            // Encoding sends nothing for a while: the frame is awaited before the quiet is.
            for (int iWait = 0; iWait < 60000 && g_lFramesDone.load() == lFramesBefore; ++iWait)
                usleep(1000);
            Settle();
            dLatency += double(g_lLastFrameDoneNs.load() - tChange) / 1e6;
        }
        std::printf("  1 viewer, lossless slide: %.0f ms from change to last sub-delta, %.0f bytes/frame, "
                    "each changed pixel encoded %.2f times\n",
                    dLatency / SLIDES, double(g_lBytes.load() - lSlideBytes0) / SLIDES,
                    double(o->GetPixelsEncoded() - lSlidePixels0) / (SLIDES * dFramePixels));
        const int64_t lFrames0 = g_lFramesDone.load(), lBytes0 = g_lBytes.load(), lPixels0 = o->GetPixelsEncoded();
        const auto t0 = Clock::now();
        constexpr int CHANGES = 50;
        for (int i = 0; i < CHANGES; ++i) {
            Noisy(300 + i);
            usleep(100000);
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const int64_t lFrames = g_lFramesDone.load() - lFrames0;
        std::printf("  1 viewer, lossless full motion (%d changes in %.1f s): %.2f frames/s, %.0f bytes/frame, "
                    "each frame's pixels encoded %.2f times\n",
                    CHANGES, dSeconds, lFrames / dSeconds,
                    lFrames ? double(g_lBytes.load() - lBytes0) / double(lFrames) : 0.0,
                    lFrames ? double(o->GetPixelsEncoded() - lPixels0) / (double(lFrames) * dFramePixels) : 0.0);
        bAsk = false;
        uViewer.join();
        o->Stop();
        ClientBase::m_iColorLevel = 3;
        ClientBase::m_iScreenUpdateInterval = 600000;
    }
    {
        // Text for the clock and the slides in the server's own font, drawn on the root.
        XFontStruct* pFont = XLoadQueryFont(p, "fixed");
        if (pFont)
            XSetFont(p, g, pFont->fid);
        auto Text = [&](int x, int y, const std::string& sText, unsigned long c) {
            XSetForeground(p, g, c);
            XDrawString(p, uRoot, g, x, y, sText.c_str(), int(sText.size()));
        };
        auto Clock256 = [&](int i) {
            Fill(800, 300, 256, 256, 0xF4F4F4);
            char sTime[32];
            std::snprintf(sTime, sizeof(sTime), "10:%02d:%02d.%d", (i / 600) % 60, (i / 10) % 60, i % 10);
            for (int iLine = 0; iLine < 8; ++iLine)
                Text(820, 330 + iLine * 28, sTime, 0x202020 + unsigned(iLine * 0x101010));
            XSetForeground(p, g, 0xC03020);
            XDrawLine(p, uRoot, g, 928, 428, 928 + (i * 13) % 100 - 50, 380 + (i * 7) % 96);
            XSync(p, False);
        };
        auto Slide = [&](int i) {
            Fill(0, 0, W, H, 0xFFFFFF);
            Fill(0, 0, W, 120, 0x1F4E79 + unsigned(i % 4) * 0x100000);
            Text(80, 70, "Slide " + std::to_string(i) + ": quarterly figures and what they mean", 0xFFFFFF);
            for (int iLine = 0; iLine < 40; ++iLine)
                Text(120 + (iLine % 3) * 20, 180 + iLine * 22,
                     "- point " + std::to_string(iLine + i) + " of the slide: revenue, costs, margins, the outlook",
                     0x202020);
            Fill(1300, 600, 400, 300, 0xE8B040 + unsigned(i % 3) * 0x20);
            XSync(p, False);
        };
        const pid_t iServer = uScreen.ServerPid();
        struct Cost {
            double dOwnMs = 0, dServerMs = 0, dWallMs = 0, dBytes = 0;
        };
        // One update: the change, then requests and passes until a pass sends nothing more.
        auto Update = [&](PresenterProcessor& o, int iViewer, const std::function<void()>& fChange) {
            const double dOwn0 = OwnCpuMs(), dServer0 = ProcessCpuMs(iServer);
            const int64_t lBytes0 = g_lBytes.load();
            const auto t0 = Clock::now();
            fChange();
            for (int iRound = 0; iRound < 400; ++iRound) {
                const int64_t lBefore = g_lBytes.load();
                Request(o, iViewer, VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
                o.QueueScreenPass();
                o.WaitUntilIdle(60000);
                if (g_lBytes.load() == lBefore)
                    break;
            }
            return Cost{OwnCpuMs() - dOwn0, ProcessCpuMs(iServer) - dServer0,
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                        double(g_lBytes.load() - lBytes0)};
        };
        auto Average = [&](PresenterProcessor& o, int iViewer, int n, const std::function<void(int)>& fChange) {
            Cost u;
            for (int i = 0; i < n; ++i) {
                const Cost c = Update(o, iViewer, [&] { fChange(i); });
                u.dOwnMs += c.dOwnMs / n;
                u.dServerMs += c.dServerMs / n;
                u.dWallMs += c.dWallMs / n;
                u.dBytes += c.dBytes / n;
            }
            return u;
        };
        for (int iLevel : {3, 5}) {
            ClientBase::m_iColorLevel = iLevel;
            auto [o, v] = Start(1);
            // The idle pass: the viewer waits, nothing changes.
            Request(*o, v[0], VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER);
            o->WaitUntilIdle(60000);
            const int iIdle = 200;
            const double dOwn0 = OwnCpuMs(), dServer0 = ProcessCpuMs(iServer);
            for (int i = 0; i < iIdle; ++i) {
                o->QueueScreenPass();
                o->WaitUntilIdle(60000);
            }
            const double dIdleOwn = (OwnCpuMs() - dOwn0) / iIdle;
            const double dIdleServer = (ProcessCpuMs(iServer) - dServer0) / iIdle;
            std::printf("  level %d, idle pass, viewer waiting: presenter %.3f ms CPU, X server %.3f ms CPU; at 40 ms "
                        "passes %.1f%% + %.1f%% of a core (load %s)\n",
                        iLevel, dIdleOwn, dIdleServer, dIdleOwn / 40 * 100, dIdleServer / 40 * 100,
                        LoadAverage().c_str());
            const Cost uClock = Average(*o, v[0], 50, Clock256);
            std::printf("  level %d, 256 x 256 clock: per update presenter %.2f ms CPU, X server %.2f ms CPU, %.0f "
                        "bytes; at 10 updates/s %.1f%% of a core (load %s)\n",
                        iLevel, uClock.dOwnMs, uClock.dServerMs, uClock.dBytes,
                        (10 * uClock.dOwnMs + 15 * dIdleOwn) / 10, LoadAverage().c_str());
            const Cost uSlide = Average(*o, v[0], 6, [&](int i) { Slide(i + 10 * iLevel); });
            std::printf("  level %d, slide change: presenter %.1f ms CPU, X server %.1f ms CPU, %.0f bytes, %.1f ms "
                        "until sent whole (load %s)\n",
                        iLevel, uSlide.dOwnMs, uSlide.dServerMs, uSlide.dBytes, uSlide.dWallMs, LoadAverage().c_str());
            o->Stop();
        }
        ClientBase::m_iColorLevel = 3;
        if (pFont)
            XFreeFont(p, pFont);
    }
    ClientBase::m_bEnableDesktopStreaming = true;
    {
        auto [o, v] = Start(1);
        const Figures uVideo = Run(*o, v, 10, [&](int i) { Picture(i + 100); });
        std::printf("  1 viewer, full motion, screen video: %.2f frames/s (target >= 10), %.0f bytes/frame\n",
                    uVideo.dPassesPerSecond, uVideo.dBytesPerPass);
        o->Stop();
    }
    // The pixels are the vector's: the image gives them back before it goes.
    pNoisy->data = nullptr;
    XDestroyImage(pNoisy);
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    return 0;
}
