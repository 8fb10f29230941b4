// The presenter side by side with a VNC server (x11vnc) on one private 1920 x 1080 Xvfb
// display: the same scripted scenes (an idle desktop; a 256 x 256 clock changing 10 times a
// second; scrolling text; a dragged window; full-screen motion; a slide every 2 s), each run
// four times, interleaved: our presenter at the lossless colour level, x11vnc with Tight
// without JPEG, our presenter at the default (lossy) level, x11vnc with Tight and JPEG. Full
// motion and the slides also run with four viewers on each side (lossless against Tight, four
// libvncclient clients of the one x11vnc), and full motion with our screen video against
// Tight and JPEG.
//
// Our side is the presenter processor on its own heart-beat, the meeting socket replaced by a
// hook that counts what it writes to the viewer and hands it to a viewer thread; that viewer
// joins the deltas and paints the tiles with the viewer's own code, and asks the way the real
// viewer does (one request outstanding, the next one asked as soon as a delta is complete).
// Tiles unless a row says screen video, which the viewer decodes with the viewer's decoder.
// The VNC side is x11vnc started here on the same display and a libvncclient client on
// loopback, which also keeps one incremental request outstanding.
//
// Per scene and side: the server's CPU (ours: every thread of this process except the scene
// script and the viewers; x11vnc: its process), per second and per update; the X server's
// CPU per second; bytes per update and per second (ours: the packets to the viewer; VNC: the
// bytes the client's socket received); updates per second; frames shown per second at the
// viewer; latency from a step drawn to the viewer showing it (p50, p95); fidelity, the
// viewer's picture against the screen once the scene settled (PSNR, or "exact"). "Per second"
// is per second of the scene's window: from its first step until the viewer showed its last
// (the idle desktop: 5 s); a viewer that falls behind stretches it. An update
// is a frame the viewer painted (ours: a delta's last sub-delta with tiles; VNC: a
// framebuffer update with rectangles). With several viewers, bytes and updates are all
// viewers' together (so per update is per viewer's update), frames shown per second is a
// viewer's average, latency is over every viewer's steps, the window lasts until the last
// viewer showed the last step, and the fidelity is the worst viewer's. Every step also writes its number in two small
// black-and-white bars (128 x 8, top left and bottom right, the same on both sides): a step
// counts as shown when both bars show it after an update.
//
// Run a Release build (cmake -DQL_BUILD_BENCH=ON; needs x11vnc and libvncserver-dev):
//   build-bench/bench/VncCompareBench [scene...]
// Scenes may be picked by part of their name ("clock", "slide"); without any, all run.
// It takes about five minutes and prints one table: per scene and pairing our row, the VNC
// server's row and their ratio (project / VNC) per column, PSNR as the difference in dB,
// each trio as soon as it is measured, with the load average beside it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <rfb/rfbclient.h>
#include <turbojpeg.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/XvfbServer.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/codecs/ScreenItemPainter.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/viewer/ViewerDeltaReassembler.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ByteReader.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/ThreadMailbox.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;
constexpr int PRESENTER = 1, VIEWER = 2;
// The several-viewers rows: viewers VIEWER .. VIEWER + MANY_VIEWERS - 1, as many VNC clients.
constexpr int MANY_VIEWERS = 4;
// The presenter's colour levels: 5 sends lossless tiles, 4 is the default.
constexpr int LOSSLESS_LEVEL = 5, DEFAULT_LEVEL = 4;
// Every wait of the bench ends after this long at most.
constexpr auto SHOW_TIMEOUT = std::chrono::seconds(15);
// A viewer that got nothing for this long has settled.
constexpr auto QUIET = std::chrono::milliseconds(500);
constexpr auto SETTLE_TIMEOUT = std::chrono::seconds(8);

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

using BenchFigures::LoadAverage;
using BenchFigures::Percentile;

// ---- Children and exits ---------------------------------------------------------------------

// Ctrl+C ends the scene that runs and everything after it; the children go with the objects.
std::atomic<bool> g_bInterrupted{false};
// Killed from the handler of a fatal signal, so that no server outlives a crashed bench.
volatile sig_atomic_t g_iXvfbPid = -1;
volatile sig_atomic_t g_iVncPid = -1;

void OnInterrupt(int) {
    g_bInterrupted = true;
}

void OnFatal(int iSignal) {
    if (g_iVncPid > 0)
        ::kill(g_iVncPid, SIGKILL);
    if (g_iXvfbPid > 0)
        ::kill(g_iXvfbPid, SIGKILL);
    ::signal(iSignal, SIG_DFL);
    ::raise(iSignal);
}

void InstallSignalHandlers() {
    for (int i : {SIGINT, SIGTERM, SIGHUP})
        ::signal(i, OnInterrupt);
    for (int i : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        ::signal(i, OnFatal);
}

// Sleeps until t, or less when interrupted.
void SleepUntil(Clock::time_point t) {
    while (!g_bInterrupted && Clock::now() < t)
        std::this_thread::sleep_for(std::min<Clock::duration>(t - Clock::now(), std::chrono::milliseconds(20)));
}

// CPU time of a thread of this process (pthread handle), in nanoseconds.
int64_t ThreadCpuNs(pthread_t uThread) {
    clockid_t uClock;
    timespec t{};
    if (pthread_getcpuclockid(uThread, &uClock) != 0 || clock_gettime(uClock, &t) != 0)
        return 0;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of this whole process so far, threads that ended included.
int64_t ProcessCpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
           (int64_t(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// CPU time of a process: the sum of its threads' run time (schedstat, nanoseconds); with
// sName, of its threads of that name only.
int64_t ChildCpuNs(pid_t iPid, const std::string& sName = std::string()) {
    if (iPid <= 0)
        return 0;
    const std::string sTasks = "/proc/" + std::to_string(iPid) + "/task";
    DIR* pDir = opendir(sTasks.c_str());
    if (!pDir)
        return 0;
    int64_t lSum = 0;
    while (dirent* p = readdir(pDir)) {
        if (p->d_name[0] == '.')
            continue;
        if (!sName.empty()) {
            std::ifstream inName(sTasks + "/" + p->d_name + "/comm");
            std::string sComm;
            if (!std::getline(inName, sComm) || sComm != sName)
                continue;
        }
        std::ifstream in(sTasks + "/" + p->d_name + "/schedstat");
        long long lRun = 0;
        if (in >> lRun)
            lSum += lRun;
    }
    closedir(pDir);
    return lSum;
}

// x11vnc on the bench's display, listening on loopback only; ended with the object (and
// with the bench, should the bench die first).
class VncServer {
public:
    ~VncServer() { Stop(); }

    bool Start(const std::string& sDisplay) {
        m_iPort = FreeLoopbackPort();
        if (m_iPort <= 0)
            return false;
        // XDamage, polling, deferral and the scroll heuristics stay at x11vnc's defaults; the
        // client-side cache is off so the framebuffer is the screen and nothing more.
        m_vArguments = {"x11vnc", "-display", sDisplay, "-rfbport", std::to_string(m_iPort), "-localhost", "-shared",
                        "-forever", "-nopw", "-ncache", "0", "-quiet"};
        std::vector<char*> vArgv;
        for (std::string& s : m_vArguments)
            vArgv.push_back(s.data());
        vArgv.push_back(nullptr);
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (const int iNull = ::open("/dev/null", O_WRONLY); iNull >= 0) {
                ::dup2(iNull, 1);
                ::dup2(iNull, 2);
            }
            ::execvp("x11vnc", vArgv.data());
            ::_exit(127);
        }
        if (m_iPid < 0)
            return false;
        g_iVncPid = m_iPid;
        // Listening once a connection is taken.
        const auto tEnd = Clock::now() + SHOW_TIMEOUT;
        while (Clock::now() < tEnd && !g_bInterrupted) {
            if (CanConnect())
                return true;
            int iStatus = 0;
            if (::waitpid(m_iPid, &iStatus, WNOHANG) == m_iPid) {
                m_iPid = -1;
                g_iVncPid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return false;
    }
    void Stop() {
        if (m_iPid <= 0)
            return;
        ::kill(m_iPid, SIGTERM);
        const auto tEnd = Clock::now() + std::chrono::seconds(3);
        int iStatus = 0;
        while (::waitpid(m_iPid, &iStatus, WNOHANG) == 0) {
            if (Clock::now() > tEnd) {
                ::kill(m_iPid, SIGKILL);
                ::waitpid(m_iPid, &iStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_iPid = -1;
        g_iVncPid = -1;
    }
    int Port() const { return m_iPort; }
    pid_t Pid() const { return m_iPid; }
    std::string CommandLine() const {
        std::string s;
        for (const std::string& a : m_vArguments)
            s += (s.empty() ? "" : " ") + a;
        return s;
    }

private:
    static int FreeLoopbackPort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        int iPort = -1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            iPort = ntohs(a.sin_port);
        ::close(s);
        return iPort;
    }
    bool CanConnect() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(m_iPort));
        const bool b = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        ::close(s);
        return b;
    }

    pid_t m_iPid = -1;
    int m_iPort = 0;
    std::vector<std::string> m_vArguments;
};

// ---- The step bars ---------------------------------------------------------------------------

constexpr int MARK_BITS = 16, MARK_CELL = 8;
constexpr int MARK_WIDTH = MARK_BITS * MARK_CELL;
// Top left and bottom right: a frame sent in parts shows both only once it is all there.
constexpr int MARK_X[2] = {0, W - MARK_WIDTH};
constexpr int MARK_Y[2] = {0, H - MARK_CELL};

// The run in the high byte, the step in the low one: a picture left from another run
// never reads as this run's step.
unsigned MarkValue(int iRun, int iStep) {
    return (unsigned(iRun & 0xFF) << 8) | unsigned(iStep & 0xFF);
}

// Reads both bars of a 32-bit picture (blue, green, red, unused; iStride bytes a row); false
// when they differ. A cell is white when its middle is bright: lossy tiles keep that.
bool ReadMark(const uint8_t* pBits, size_t iStride, unsigned& uValue) {
    unsigned u[2] = {0, 0};
    for (int iBar = 0; iBar < 2; ++iBar)
        for (int b = 0; b < MARK_BITS; ++b) {
            int iSum = 0;
            for (int y = 2; y < 6; ++y)
                for (int x = 2; x < 6; ++x)
                    iSum += pBits[size_t(MARK_Y[iBar] + y) * iStride + size_t(MARK_X[iBar] + b * MARK_CELL + x) * 4 + 1];
            if (iSum > 16 * 128)
                u[iBar] |= 1u << (MARK_BITS - 1 - b);
        }
    uValue = u[0];
    return u[0] == u[1];
}

// ---- What a viewer showed --------------------------------------------------------------------

// Filled by a viewer's thread after every update it painted; read by the scene runner.
class ViewerRecord {
public:
    void BeginRun(int iRun) {
        std::lock_guard<std::mutex> g(m_uLock);
        m_iRun = iRun;
        m_vSeen.assign(256, Clock::time_point());
        m_iLastStep = -1;
    }
    // After an update: bTiles when it changed the picture.
    void Updated(const uint8_t* pBits, size_t iStride, bool bTiles) {
        unsigned uValue = 0;
        const bool bMark = ReadMark(pBits, iStride, uValue);
        const auto tNow = Clock::now();
        std::lock_guard<std::mutex> g(m_uLock);
        m_tLastUpdate = tNow;
        if (!bTiles)
            return;
        ++m_lUpdates;
        if (!bMark || int(uValue >> 8) != (m_iRun & 0xFF) || m_vSeen.empty())
            return;
        const int iStep = int(uValue & 0xFF);
        if (m_vSeen[size_t(iStep)] == Clock::time_point())
            m_vSeen[size_t(iStep)] = tNow;
        m_iLastStep = std::max(m_iLastStep, iStep);
    }
    int64_t Updates() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_lUpdates;
    }
    int LastStep() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_iLastStep;
    }
    Clock::time_point LastUpdate() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_tLastUpdate;
    }
    std::vector<Clock::time_point> Seen() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vSeen;
    }

private:
    // Guards everything below.
    std::mutex m_uLock;
    int m_iRun = -1;
    std::vector<Clock::time_point> m_vSeen;
    int m_iLastStep = -1;
    int64_t m_lUpdates = 0;
    Clock::time_point m_tLastUpdate;
};

// PSNR of a viewer's picture (blue, green, red, unused) against the screen; infinite when equal.
double Psnr(const XImage& uScreen, const uint8_t* pBits, size_t iStride) {
    double dSum = 0;
    for (int y = 0; y < H; ++y) {
        const auto* a = reinterpret_cast<const uint8_t*>(uScreen.data) + size_t(y) * size_t(uScreen.bytes_per_line);
        const uint8_t* b = pBits + size_t(y) * iStride;
        for (int x = 0; x < W * 4; x += 4)
            for (int c = 0; c < 3; ++c) {
                const int d = int(a[x + c]) - int(b[x + c]);
                dSum += double(d * d);
            }
    }
    const double dMse = dSum / (double(W) * H * 3);
    return dMse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / dMse);
}

// One side as the scene runner sees it, with one record per viewer: a step counts as shown
// at a viewer once that viewer showed it, and the scene is caught up once every viewer is.
class Side {
public:
    explicit Side(int iViewers) {
        for (int i = 0; i < iViewers; ++i)
            m_vRecords.push_back(std::make_unique<ViewerRecord>());
    }
    virtual ~Side() = default;
    // The server's CPU so far (nanoseconds).
    virtual int64_t ServerCpuNs() = 0;
    // Bytes viewer i received so far, and its picture against the screen.
    virtual int64_t ViewerBytes(int i) = 0;
    virtual double ViewerFidelity(int i, const XImage& uScreen) = 0;

    // Bytes all viewers received so far.
    int64_t Bytes() {
        int64_t l = 0;
        for (int i = 0; i < Viewers(); ++i)
            l += ViewerBytes(i);
        return l;
    }
    // The picture furthest from the screen among the viewers'.
    double Fidelity(const XImage& uScreen) {
        double d = INFINITY;
        for (int i = 0; i < Viewers(); ++i)
            d = std::min(d, ViewerFidelity(i, uScreen));
        return d;
    }
    int Viewers() const { return int(m_vRecords.size()); }
    ViewerRecord& Record(int i) { return *m_vRecords[size_t(i)]; }
    void BeginRun(int iRun) {
        for (auto& o : m_vRecords)
            o->BeginRun(iRun);
    }
    // The step every viewer has shown.
    int LastStep() {
        int iStep = INT32_MAX;
        for (auto& o : m_vRecords)
            iStep = std::min(iStep, o->LastStep());
        return iStep;
    }
    Clock::time_point LastUpdate() {
        Clock::time_point t;
        for (auto& o : m_vRecords)
            t = std::max(t, o->LastUpdate());
        return t;
    }
    // Updates painted, all viewers together.
    int64_t Updates() {
        int64_t l = 0;
        for (auto& o : m_vRecords)
            l += o->Updates();
        return l;
    }

private:
    std::vector<std::unique_ptr<ViewerRecord>> m_vRecords;
};

// ---- Our side ------------------------------------------------------------------------------

// Where the presenter's packets go: the side that runs now, or nowhere.
std::atomic<class OurSide*> g_pOurSide{nullptr};

OwnedMeetingPacket ViewerPacket(int iViewer, const std::string& sExtra, const std::vector<uint8_t>& vData) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER;
    o->m_hFromUserId = uint16_t(iViewer);
    o->m_hToUserId = PRESENTER;
    const size_t iExtra = sExtra.size() + 1;
    o->m_sPacketBuffer = new char[iExtra + vData.size()];
    std::memcpy(o->m_sPacketBuffer, sExtra.c_str(), iExtra);
    o->m_sExtraCommand = o->m_sPacketBuffer;
    o->m_hExtraCommandLength = uint16_t(iExtra);
    if (!vData.empty()) {
        std::memcpy(o->m_sPacketBuffer + iExtra, vData.data(), vData.size());
        o->m_sData = o->m_sPacketBuffer + iExtra;
        o->m_lDataLength = uint32_t(vData.size());
    }
    return o;
}

bool IsScreenVideo(const ScreenUpdateItem& u) {
    return u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO && u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3;
}

// One viewer of our presenter on its own thread: joins the deltas meant for it, paints the
// tiles (or decodes the screen video) with the viewer's own code, and asks as the live viewer
// does.
class OurViewer : public MyScreenVideoCallback {
public:
    OurViewer(PresenterProcessor& oPresenter, int iUserId, ViewerRecord& oRecord)
        : m_oPresenter(oPresenter), m_iUserId(iUserId), m_oRecord(oRecord) {
        m_vPixels.assign(size_t(W) * H * 4, 0);
        m_uPicture.m_hWidth = W;
        m_uPicture.m_hHeight = H;
        m_uPicture.m_hBitsPerPixel = 32;
        m_uPicture.m_hBytesPerLine = W * 4;
        m_uPicture.m_pBits = m_vPixels.data();
        m_oDelta.CreateCache(ClientBase::m_iMaxCachedImage.load());
        RenewDecoder();
    }
    ~OurViewer() override { Stop(); }

    void Start() {
        m_oMailbox.Open();
        m_uThread = std::thread([this] {
            pthread_setname_np(pthread_self(), ThreadName().c_str());
            Run();
        });
    }
    void Stop() {
        if (!m_uThread.joinable())
            return;
        m_bStop = true;
        m_oMailbox.Wake();
        m_uThread.join();
        m_oMailbox.Close();
    }
    // A packet the presenter wrote to this viewer, or (null) the viewer's first request.
    void Post(std::unique_ptr<OutboundPacket> p) {
        m_lBytes += p ? p->m_iLength : 0;
        m_oMailbox.Post(Letter{std::move(p)});
    }
    int UserId() const { return m_iUserId; }
    // Unique in the process, within the 15 characters a thread name may have.
    std::string ThreadName() const { return "viewer-" + std::to_string(m_iUserId % 100000000); }
    int64_t Bytes() const { return m_lBytes.load(); }
    // This viewer's thread and the threads its decoder started from it, which take its name:
    // a multi-threaded decoder's helpers are the viewer's work, not the presenter's.
    int64_t CpuNs() const { return ChildCpuNs(getpid(), ThreadName()); }
    double Fidelity(const XImage& uScreen) {
        std::lock_guard<std::mutex> g(m_uPictureLock);
        return Psnr(uScreen, m_vPixels.data(), size_t(W) * 4);
    }

    // Decoded screen video, on this viewer's thread from inside Decode, under the picture lock.
    void DecodedImageCallback(uint8_t* sBuffer, int iWidth, int iHeight) override {
        std::unique_ptr<uint8_t[]> uFrame(sBuffer);
        if (!sBuffer || iWidth != W || iHeight != H)
            return;
        std::memcpy(m_vPixels.data(), sBuffer, m_vPixels.size());
        m_bDecoded = true;
    }

private:
    struct Letter {
        std::unique_ptr<OutboundPacket> pPacket;
    };

    void Run() {
        while (!m_bStop) {
            if (!m_oMailbox.Wait(50))
                continue;
            m_oMailbox.Deliver([this](Letter& u) {
                if (u.pPacket)
                    Take(*u.pPacket);
                else
                    Request(true);
                return true;
            });
        }
    }

    void RenewDecoder() {
        m_oDecoder = std::make_unique<SceenVideoDecoder>(this);
        if (!m_oDecoder->InitDecode(W, H))
            std::fprintf(stderr, "VncCompareBench: the screen-video decoder did not start\n");
    }

    // One meeting packet as written: "W2", extra length, data length, sender, receiver,
    // command, sequence, then the extra text and the data.
    void Take(const OutboundPacket& p) {
        ByteReader r(reinterpret_cast<const uint8_t*>(p.m_sBuffer), size_t(p.m_iLength));
        uint16_t hMagic = 0, hExtra = 0, hFrom = 0, hTo = 0, hCommand = 0, hSequence = 0;
        uint32_t lData = 0;
        if (!r.ReadU16(hMagic) || !r.ReadU16(hExtra) || !r.ReadU32(lData) || !r.ReadU16(hFrom) || !r.ReadU16(hTo) ||
            !r.ReadU16(hCommand) || !r.ReadU16(hSequence) || !r.CanRead(size_t(hExtra)))
            return;
        if (hCommand != MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER)
            return;
        const std::string sExtra(reinterpret_cast<const char*>(r.Current()), hExtra);
        if (!r.Skip(hExtra) || !r.CanRead(lData))
            return;
        InteractiveElement uElement;
        if (!uElement.Read(r.Current(), lData) || uElement.m_hCommand != PRESENTER_CHANGE_IMAGE_VIEWER)
            return;
        const bool bHead = sExtra.find("DeltaHeader=Y") != std::string::npos;
        Image(uElement.m_pData, uElement.m_lDataLength, bHead);
    }

    void Image(const uint8_t* pData, size_t iLength, bool bHead) {
        ScreenUpdateList vItems;
        bool bNewHead = false;
        const auto e = m_oDelta.Add(pData, iLength,
                                    bHead ? ViewerDeltaReassembler::Piece::HEAD
                                          : ViewerDeltaReassembler::Piece::CONTINUATION,
                                    vItems, bNewHead);
        const ViewerDeltaReassembler::Head& uHead = m_oDelta.Header();
        if (bNewHead) {
            m_iDeltaId = uHead.hDeltaIdReceivedByPresenter;
            m_iFrameId = uHead.hFrameId;
            if (uHead.bDeltaType & ScreenUpdateDelta::FIRST_PIECE)
                m_vFrame.clear();
        }
        switch (e) {
        case ViewerDeltaReassembler::Result::REFUSED:
            std::fprintf(stderr, "VncCompareBench: the viewer refused a delta; asking for a still\n");
            m_vFrame.clear();
            Request(true);
            return;
        case ViewerDeltaReassembler::Result::DROPPED:
            return;
        case ViewerDeltaReassembler::Result::EMPTY:
            Request(false);
            return;
        case ViewerDeltaReassembler::Result::INCOMPLETE:
        case ViewerDeltaReassembler::Result::COMPLETE:
            break;
        }
        for (auto& u : vItems)
            m_vFrame.push_back(std::move(u));
        if (e != ViewerDeltaReassembler::Result::COMPLETE)
            return;
        // As the live viewer: the next request leaves before this frame is drawn.
        Request(false);
        if ((uHead.bDeltaType & ScreenUpdateDelta::LAST_PIECE) == 0)
            return;
        bool bTiles = false;
        std::vector<uint8_t> vVideo;
        std::lock_guard<std::mutex> g(m_uPictureLock);
        for (auto& u : m_vFrame) {
            if (IsScreenVideo(*u)) {
                if (u->m_sData && u->m_lLength > 0)
                    vVideo.insert(vVideo.end(), u->m_sData, u->m_sData + u->m_lLength);
                continue;
            }
            bTiles |= ScreenItemPainter::Paint(*u, m_uPicture) != ScreenItemPainter::Result::NOTHING;
        }
        m_vFrame.clear();
        if (!vVideo.empty()) {
            // As the live viewer: a frame that does not decode starts a new decoder.
            m_bDecoded = false;
            if (!m_oDecoder->Decode(vVideo.data(), int(vVideo.size()),
                                    (uHead.bDeltaType & ScreenUpdateDelta::STILL_LAST) != 0))
                RenewDecoder();
            bTiles |= m_bDecoded;
        }
        m_oRecord.Updated(m_vPixels.data(), size_t(W) * 4, bTiles);
    }

    void Request(bool bStill) {
        const std::string sText = SharingWire::UpdateRequestText(bStill, m_iDeltaId, false, ++m_iRequestId, m_iFrameId);
        const uint8_t bZero = 0;
        const uint16_t hElement = bStill ? ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER
                                         : ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER;
        for (const auto& v : InteractiveElement::Cut(hElement, &bZero, 1))
            m_oPresenter.PushMeetingPacket(ViewerPacket(m_iUserId, sText, v), m_iUserId);
    }

    PresenterProcessor& m_oPresenter;
    const int m_iUserId;
    ViewerRecord& m_oRecord;
    ThreadMailbox<Letter> m_oMailbox{"VncCompareBench viewer", 1 << 16};
    std::thread m_uThread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int64_t> m_lBytes{0};
    // The viewer thread's own.
    ViewerDeltaReassembler m_oDelta;
    ScreenUpdateList m_vFrame;
    std::unique_ptr<SceenVideoDecoder> m_oDecoder;
    bool m_bDecoded = false;
    int m_iDeltaId = -1;
    int m_iFrameId = -1;
    int m_iRequestId = 0;
    // Guards the picture, which the viewer thread paints and the fidelity check reads.
    std::mutex m_uPictureLock;
    std::vector<uint8_t> m_vPixels;
    ScreenBuffer m_uPicture;
};

// The presenter processor on its heart-beat at one colour level, with tiles or screen video,
// and its viewers.
class OurSide : public Side {
public:
    OurSide(int iColorLevel, int iViewers, bool bScreenVideo) : Side(iViewers), m_bScreenVideo(bScreenVideo) {
        ClientBase::m_iColorLevel = iColorLevel;
        for (int i = 0; i < iViewers; ++i)
            m_vViewers.push_back(std::make_unique<OurViewer>(m_oPresenter, VIEWER + i, Record(i)));
    }
    ~OurSide() override { Stop(); }

    bool Start() {
        for (auto& o : m_vViewers)
            o->Start();
        g_pOurSide = this;
        m_oPresenter.Start();
        m_oPresenter.StartToOperate(true, PRESENTER);
        for (int i = 0; i < 1000 && !m_oPresenter.AreBuffersReady() && !g_bInterrupted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!m_oPresenter.AreBuffersReady())
            return false;
        // A session takes screen video when it is made with the option on.
        ClientBase::m_bEnableDesktopStreaming = m_bScreenVideo;
        for (auto& o : m_vViewers)
            m_oPresenter.AddViewer(o->UserId(), 0, 0, true);
        m_oPresenter.WaitUntilIdle(10000);
        ClientBase::m_bEnableDesktopStreaming = false;
        for (auto& o : m_vViewers)
            o->Post(nullptr);
        return true;
    }
    void Stop() {
        if (g_pOurSide.load() != this)
            return;
        m_oPresenter.Stop();
        g_pOurSide = nullptr;
        for (auto& o : m_vViewers)
            o->Stop();
    }

    // The presenter's outbound packets, on the presenter's thread: what goes to a viewer is
    // handed to it, the rest dropped.
    static bool Outbound(std::unique_ptr<OutboundPacket> p) {
        OurSide* o = g_pOurSide.load();
        if (!o || !p || p->m_iLength < MeetingPacket::HEADER_SIZE)
            return true;
        const auto* b = reinterpret_cast<const uint8_t*>(p->m_sBuffer);
        const int iTo = (b[10] << 8) | b[11];
        for (auto& v : o->m_vViewers)
            if (v->UserId() == iTo) {
                v->Post(std::move(p));
                break;
            }
        return true;
    }

    // Everything this process ran, but the scene script (this thread) and the viewers.
    int64_t ServerCpuNs() override {
        int64_t l = ProcessCpuNs() - ThreadCpuNs(m_uScriptThread);
        for (auto& o : m_vViewers)
            l -= o->CpuNs();
        return l;
    }
    int64_t ViewerBytes(int i) override { return m_vViewers[size_t(i)]->Bytes(); }
    double ViewerFidelity(int i, const XImage& uScreen) override { return m_vViewers[size_t(i)]->Fidelity(uScreen); }

private:
    const bool m_bScreenVideo;
    PresenterProcessor m_oPresenter;
    // After the presenter, so that they go first: the presenter's packets reach them until it stops.
    std::vector<std::unique_ptr<OurViewer>> m_vViewers;
    const pthread_t m_uScriptThread = pthread_self();
};

// ---- The VNC side --------------------------------------------------------------------------

void QuietLog(const char*, ...) {}

// A libvncclient viewer of x11vnc: Tight (with or without JPEG), the cursor as its own shape,
// one incremental request outstanding (the library asks again after each update).
class VncClient {
public:
    VncClient(const VncServer& oServer, bool bJpeg, ViewerRecord& oRecord)
        : m_oServer(oServer), m_bJpeg(bJpeg), m_oRecord(oRecord) {}
    ~VncClient() { Stop(); }

    bool Start() {
        rfbClientLog = QuietLog;
        m_pClient = rfbGetClient(8, 3, 4);
        if (!m_pClient)
            return false;
        // Blue, green, red, unused in memory: the screen's own layout.
        m_pClient->format.redShift = 16;
        m_pClient->format.greenShift = 8;
        m_pClient->format.blueShift = 0;
        m_pClient->appData.encodingsString = "copyrect tight";
        m_pClient->appData.enableJPEG = m_bJpeg ? TRUE : FALSE;
        m_pClient->appData.useRemoteCursor = TRUE;
        std::free(m_pClient->serverHost);
        m_pClient->serverHost = strdup("127.0.0.1");
        m_pClient->serverPort = m_oServer.Port();
        // A server that stops answering ends the run instead of holding it.
        m_pClient->connectTimeout = 10;
        m_pClient->readTimeout = 10;
        m_pClient->GotFrameBufferUpdate = [](rfbClient* c, int, int, int, int) { Self(c)->m_bRects = true; };
        m_pClient->FinishedFrameBufferUpdate = [](rfbClient* c) {
            VncClient* o = Self(c);
            if (c->frameBuffer && c->width == W && c->height == H)
                o->m_oRecord.Updated(c->frameBuffer, size_t(W) * 4, o->m_bRects);
            o->m_bRects = false;
        };
        rfbClientSetClientData(m_pClient, &s_iTag, this);
        // On failure the library frees the client itself.
        if (!rfbInitClient(m_pClient, nullptr, nullptr)) {
            m_pClient = nullptr;
            return false;
        }
        m_uThread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        m_bStop = true;
        if (m_uThread.joinable())
            m_uThread.join();
        if (!m_pClient)
            return;
        // The library's clean-up leaves the picture, the cursor shape and the JPEG decoder to
        // the application.
        std::free(m_pClient->frameBuffer);
        std::free(m_pClient->rcSource);
        std::free(m_pClient->rcMask);
        if (m_pClient->tjhnd)
            tjDestroy(m_pClient->tjhnd);
        m_pClient->frameBuffer = m_pClient->rcSource = m_pClient->rcMask = nullptr;
        m_pClient->tjhnd = nullptr;
        rfbClientCleanup(m_pClient);
        m_pClient = nullptr;
    }

    int64_t Bytes() {
        tcp_info u{};
        socklen_t n = sizeof(u);
        if (!m_pClient || getsockopt(m_pClient->sock, IPPROTO_TCP, TCP_INFO, &u, &n) != 0)
            return 0;
        return int64_t(u.tcpi_bytes_received);
    }
    double Fidelity(const XImage& uScreen) {
        std::lock_guard<std::mutex> g(m_uPictureLock);
        if (!m_pClient || !m_pClient->frameBuffer || m_pClient->width != W || m_pClient->height != H)
            return 0;
        return Psnr(uScreen, m_pClient->frameBuffer, size_t(W) * 4);
    }
    // The library's own JPEG quality and compression levels, which the runs keep.
    static void DefaultLevels(int& iQuality, int& iCompress) {
        rfbClient* c = rfbGetClient(8, 3, 4);
        if (!c)
            return;
        iQuality = c->appData.qualityLevel;
        iCompress = c->appData.compressLevel;
        std::free(c->frameBuffer);
        c->frameBuffer = nullptr;
        rfbClientCleanup(c);
    }

private:
    static VncClient* Self(rfbClient* c) { return static_cast<VncClient*>(rfbClientGetClientData(c, &s_iTag)); }

    void Run() {
        while (!m_bStop) {
            const int n = WaitForMessage(m_pClient, 50000);
            if (n < 0)
                break;
            if (n == 0)
                continue;
            std::lock_guard<std::mutex> g(m_uPictureLock);
            if (!HandleRFBServerMessage(m_pClient)) {
                std::fprintf(stderr, "VncCompareBench: the VNC connection ended\n");
                break;
            }
        }
    }

    static inline int s_iTag = 0;
    const VncServer& m_oServer;
    const bool m_bJpeg;
    ViewerRecord& m_oRecord;
    rfbClient* m_pClient = nullptr;
    std::thread m_uThread;
    std::atomic<bool> m_bStop{false};
    // Guards the framebuffer, which the client's thread decodes into and the fidelity check reads.
    std::mutex m_uPictureLock;
    bool m_bRects = false;
};

// x11vnc (shared: every client sees the one desktop) and its clients.
class VncSide : public Side {
public:
    VncSide(const VncServer& oServer, bool bJpeg, int iClients) : Side(iClients), m_oServer(oServer) {
        for (int i = 0; i < iClients; ++i)
            m_vClients.push_back(std::make_unique<VncClient>(oServer, bJpeg, Record(i)));
    }

    bool Start() {
        for (auto& o : m_vClients)
            if (!o->Start())
                return false;
        return true;
    }
    int64_t ServerCpuNs() override { return ChildCpuNs(m_oServer.Pid()); }
    int64_t ViewerBytes(int i) override { return m_vClients[size_t(i)]->Bytes(); }
    double ViewerFidelity(int i, const XImage& uScreen) override { return m_vClients[size_t(i)]->Fidelity(uScreen); }

private:
    const VncServer& m_oServer;
    std::vector<std::unique_ptr<VncClient>> m_vClients;
};

// ---- The desktop and its scenes ------------------------------------------------------------

// The bench's own connection to the display: the wallpaper, a font, and the pictures the
// scenes draw from.
struct Desk {
    Display* p = nullptr;
    Window uRoot = 0;
    GC g = nullptr;
    XFontStruct* pFont = nullptr;
    Pixmap uWallpaper = 0;
    XImage* pMotion = nullptr;  // W + MOTION_TRAVEL wide: full motion pans across it
    Window uWindow = 0;
    Pixmap uWindowPicture = 0;
    int iWindowX = 0, iWindowY = 0, iDx = 12, iDy = 5;

    static constexpr int MOTION_TRAVEL = 512;
    static constexpr int WINDOW_W = 640, WINDOW_H = 400;
    static constexpr int TEXT_X = 320, TEXT_Y = 96, TEXT_W = 1280, TEXT_H = 884;

    void Fill(Drawable d, int x, int y, int w, int h, unsigned long c) {
        XSetForeground(p, g, c);
        XFillRectangle(p, d, g, x, y, unsigned(w), unsigned(h));
    }
    void Text(Drawable d, int x, int y, unsigned long c, const std::string& s) {
        XSetForeground(p, g, c);
        XDrawString(p, d, g, x, y, s.c_str(), int(s.size()));
    }
    int LineHeight() const { return pFont ? pFont->ascent + pFont->descent : 13; }

    // A 32-bit picture of w x h from f(x, y) -> 0xRRGGBB.
    XImage* Picture(int w, int h, const std::function<uint32_t(int, int)>& f) {
        auto* pData = static_cast<char*>(std::malloc(size_t(w) * h * 4));
        XImage* i = XCreateImage(p, DefaultVisual(p, DefaultScreen(p)), unsigned(DefaultDepth(p, DefaultScreen(p))),
                                 ZPixmap, 0, pData, unsigned(w), unsigned(h), 32, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                XPutPixel(i, x, y, f(x, y));
        return i;
    }

    bool Open(const std::string& sDisplay) {
        p = XOpenDisplay(sDisplay.c_str());
        if (!p)
            return false;
        uRoot = DefaultRootWindow(p);
        g = XCreateGC(p, uRoot, 0, nullptr);
        pFont = XLoadQueryFont(p, "fixed");
        if (pFont)
            XSetFont(p, g, pFont->fid);
        const unsigned iDepth = unsigned(DefaultDepth(p, DefaultScreen(p)));
        // A desktop: a soft gradient with a column of icons.
        XImage* pWall = Picture(W, H, [](int x, int y) {
            return uint32_t((40 + y * 60 / H) << 16 | (70 + x * 50 / W) << 8 | (120 + (x + y) * 60 / (W + H)));
        });
        uWallpaper = XCreatePixmap(p, uRoot, W, H, iDepth);
        XPutImage(p, uWallpaper, g, pWall, 0, 0, 0, 0, W, H);
        XDestroyImage(pWall);
        for (int i = 0; i < 8; ++i) {
            Fill(uWallpaper, 40, 60 + i * 110, 64, 64, 0x3070C0 + unsigned(i) * 0x101807);
            Text(uWallpaper, 36, 140 + i * 110, 0xFFFFFF, "Folder " + std::to_string(i + 1));
        }
        XSetWindowBackgroundPixmap(p, uRoot, uWallpaper);
        // The presenter takes a black screen for one it cannot capture: the desktop is shown first.
        XClearWindow(p, uRoot);
        // Photo-like: smooth colour fields with some grain, wide enough to pan.
        uint32_t uSeed = 7;
        pMotion = Picture(W + MOTION_TRAVEL, H, [&](int x, int y) {
            uSeed = uSeed * 1664525u + 1013904223u;
            const int n = int(uSeed >> 28) - 8;
            const double a = std::sin(x * 0.011) * std::cos(y * 0.017), b = std::sin((x + y) * 0.004);
            const auto c = [&](double v) { return uint32_t(std::clamp(int(128 + 100 * v) + n, 0, 255)); };
            return c(a) << 16 | c(b) << 8 | c(a * b);
        });
        // The dragged window: a title bar and a document.
        uWindowPicture = XCreatePixmap(p, uRoot, WINDOW_W, WINDOW_H, iDepth);
        Fill(uWindowPicture, 0, 0, WINDOW_W, WINDOW_H, 0xFFFFFF);
        Fill(uWindowPicture, 0, 0, WINDOW_W, 24, 0x2B579A);
        Text(uWindowPicture, 8, 16, 0xFFFFFF, "Report.txt - Editor");
        for (int i = 0; i < 24; ++i)
            Text(uWindowPicture, 10, 44 + i * 14, 0x202020,
                 "Line " + std::to_string(i + 1) + ": figures for the quarter, and what they mean for the plan.");
        Fill(uWindowPicture, 420, 60, 180, 120, 0xE8A33D);
        Fill(uWindowPicture, 440, 200, 140, 90, 0x4CAF50);
        // Where the pointer rests: off every scene.
        XWarpPointer(p, None, uRoot, 0, 0, 0, 0, W - 200, H / 2);
        XSync(p, False);
        return true;
    }
    void Close() {
        if (!p)
            return;
        if (pMotion)
            XDestroyImage(pMotion);
        if (uWindow)
            XDestroyWindow(p, uWindow);
        XFreePixmap(p, uWindowPicture);
        XFreePixmap(p, uWallpaper);
        if (pFont)
            XFreeFont(p, pFont);
        XFreeGC(p, g);
        XCloseDisplay(p);
        p = nullptr;
    }

    void Mark(unsigned uValue) {
        for (int iBar = 0; iBar < 2; ++iBar)
            for (int b = 0; b < MARK_BITS; ++b)
                Fill(uRoot, MARK_X[iBar] + b * MARK_CELL, MARK_Y[iBar], MARK_CELL, MARK_CELL,
                     (uValue >> (MARK_BITS - 1 - b)) & 1 ? 0xFFFFFF : 0x000000);
    }

    // ---- Scene drawing ----
    void DrawClock(int iStep) {
        const int x = 832, y = 412, s = 256;
        Fill(uRoot, x, y, s, s, 0xDDDDDD);
        XSetForeground(p, g, 0xFFFFFF);
        XFillArc(p, uRoot, g, x + 16, y + 16, s - 32, s - 32, 0, 360 * 64);
        XSetLineAttributes(p, g, 2, LineSolid, CapRound, JoinRound);
        XSetForeground(p, g, 0x303030);
        const int cx = x + s / 2, cy = y + s / 2;
        for (int i = 0; i < 12; ++i) {
            const double a = i * std::numbers::pi / 6;
            XDrawLine(p, uRoot, g, cx + int(100 * std::sin(a)), cy - int(100 * std::cos(a)), cx + int(110 * std::sin(a)),
                      cy - int(110 * std::cos(a)));
        }
        const double a = iStep * std::numbers::pi / 30;
        XSetLineAttributes(p, g, 4, LineSolid, CapRound, JoinRound);
        XSetForeground(p, g, 0xC02020);
        XDrawLine(p, uRoot, g, cx, cy, cx + int(95 * std::sin(a)), cy - int(95 * std::cos(a)));
        XSetLineAttributes(p, g, 0, LineSolid, CapButt, JoinMiter);
        char sTime[32];
        std::snprintf(sTime, sizeof(sTime), "10:42:%02d.%d", (iStep / 10) % 60, iStep % 10);
        Text(uRoot, cx - 30, y + s - 40, 0x000000, sTime);
    }
    void TextLine(int iLine, int y) {
        Text(uRoot, TEXT_X + 8, y + (pFont ? pFont->ascent : 10), 0x101010,
             std::to_string(1000 + iLine) +
                 "  The quick brown fox jumps over the lazy dog; sphinx of black quartz, judge my vow. "
                 "Pack my box with five dozen liquor jugs. " +
                 std::to_string(iLine * 7919 % 100000));
    }
    void TextPage() {
        Fill(uRoot, TEXT_X, TEXT_Y, TEXT_W, TEXT_H, 0xFFFFFF);
        for (int i = 0; i * LineHeight() + LineHeight() <= TEXT_H; ++i)
            TextLine(i, TEXT_Y + i * LineHeight());
    }
    void Scroll(int iStep) {
        const int h = LineHeight(), iLines = TEXT_H / h;
        XCopyArea(p, uRoot, uRoot, g, TEXT_X, TEXT_Y + h, TEXT_W, unsigned((iLines - 1) * h), TEXT_X, TEXT_Y);
        Fill(uRoot, TEXT_X, TEXT_Y + (iLines - 1) * h, TEXT_W, h, 0xFFFFFF);
        TextLine(iLines + iStep, TEXT_Y + (iLines - 1) * h);
    }
    void ShowWindow() {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixmap = uWindowPicture;
        iWindowX = 200, iWindowY = 150, iDx = 12, iDy = 5;
        uWindow = XCreateWindow(p, uRoot, iWindowX, iWindowY, WINDOW_W, WINDOW_H, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
        XMapRaised(p, uWindow);
    }
    void Drag(int) {
        iWindowX += iDx, iWindowY += iDy;
        if (iWindowX < 160 || iWindowX + WINDOW_W > W - 160)
            iDx = -iDx;
        if (iWindowY < 40 || iWindowY + WINDOW_H > H - 40)
            iDy = -iDy;
        XMoveWindow(p, uWindow, iWindowX, iWindowY);
    }
    void HideWindow() {
        if (uWindow)
            XDestroyWindow(p, uWindow);
        uWindow = 0;
    }
    void Motion(int iStep) {
        XPutImage(p, uRoot, g, pMotion, (iStep * 8) % MOTION_TRAVEL, 0, 0, 0, W, H);
    }
    void Slide(int iStep) {
        const unsigned long aBack[] = {0xF4F1EA, 0x1E2A38, 0xFFFFFF, 0xE9F2FB};
        const unsigned long uBack = aBack[iStep % 4], uInk = iStep % 4 == 1 ? 0xF0F0F0 : 0x202020;
        Fill(uRoot, 0, 0, W, H, uBack);
        Fill(uRoot, 0, 80, W, 120, 0x2B579A + unsigned(iStep) * 0x0A0500);
        Text(uRoot, 160, 150, 0xFFFFFF, "Quarterly review, part " + std::to_string(iStep) + ": where we stand");
        for (int i = 0; i < 14; ++i) {
            Fill(uRoot, 160, 262 + i * 40, 10, 10, 0xE8A33D);
            Text(uRoot, 190, 272 + i * 40, uInk,
                 "Point " + std::to_string(i + 1) + " of slide " + std::to_string(iStep) +
                     ": revenue, costs and the plan for the next months, region by region.");
        }
        for (int i = 0; i < 8; ++i) {
            const int h = 60 + ((i * 37 + iStep * 53) % 300);
            Fill(uRoot, 1200 + i * 70, 860 - h, 50, h, 0x3C8DBC + unsigned(i) * 0x081008);
        }
        Fill(uRoot, 1180, 860, 580, 3, uInk);
    }
};

struct Scene {
    const char* sName;
    double dStepsPerSecond;  // 0: nothing changes
    double dSeconds;
    std::function<void(Desk&)> fSetUp;
    std::function<void(Desk&, int)> fStep;
    std::function<void(Desk&)> fTearDown;
};

std::vector<Scene> Scenes() {
    auto fNothing = [](Desk&) {};
    return {
        {"idle desktop", 0, 5, fNothing, nullptr, fNothing},
        {"256x256 clock, 10/s", 10, 5, [](Desk& d) { d.DrawClock(0); }, [](Desk& d, int i) { d.DrawClock(i); }, fNothing},
        {"scrolling text, 15 lines/s", 15, 5, [](Desk& d) { d.TextPage(); }, [](Desk& d, int i) { d.Scroll(i); }, fNothing},
        {"window dragged, 25 moves/s", 25, 5, [](Desk& d) { d.ShowWindow(); }, [](Desk& d, int i) { d.Drag(i); },
         [](Desk& d) { d.HideWindow(); }},
        {"full-screen motion, 25/s", 25, 5, [](Desk& d) { d.Motion(0); }, [](Desk& d, int i) { d.Motion(i); }, fNothing},
        {"slide every 2 s", 0.5, 6, [](Desk& d) { d.Slide(0); }, [](Desk& d, int i) { d.Slide(i); }, fNothing},
    };
}

// ---- One run of one scene on one side --------------------------------------------------------

struct Figures {
    bool bSettled = false;     // the viewer showed the scene's start before the steps
    bool bCaughtUp = false;    // ... and its last step afterwards
    double dSeconds = 0;       // from the first step until the viewer showed the last
    double dCpuMs = 0;         // the server's
    double dXCpuMs = 0;        // the X server's
    double dBytes = 0;
    double dUpdates = 0;
    int iSteps = 0;
    double dShown = 0;         // steps a viewer showed (the average of the viewers)
    double dP50 = NAN, dP95 = NAN;
    double dPsnr = NAN;
};

// Waits (bounded) until fDone, or interrupted; true when done.
bool WaitFor(const std::function<bool()>& fDone, Clock::duration dLimit) {
    const auto tEnd = Clock::now() + dLimit;
    while (!fDone()) {
        if (g_bInterrupted || Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Until nothing arrived for QUIET (bounded).
void WaitQuiet(Side& o) {
    WaitFor([&] { return Clock::now() - o.LastUpdate() > QUIET; }, SETTLE_TIMEOUT);
}

Figures RunScene(Desk& d, const Scene& s, Side& oSide, pid_t iXServer, int iRun) {
    Figures f;
    Side& o = oSide;
    o.BeginRun(iRun);
    XClearWindow(d.p, d.uRoot);
    s.fSetUp(d);
    d.Mark(MarkValue(iRun, 0));
    XSync(d.p, False);
    f.bSettled = WaitFor([&] { return o.LastStep() >= 0; }, SHOW_TIMEOUT);
    WaitQuiet(o);

    const int64_t lCpu0 = oSide.ServerCpuNs(), lX0 = ChildCpuNs(iXServer), lBytes0 = oSide.Bytes();
    const int64_t lUpdates0 = o.Updates();
    const auto t0 = Clock::now();
    f.iSteps = s.dStepsPerSecond > 0 ? int(s.dSeconds * s.dStepsPerSecond + 0.5) : 0;
    std::vector<Clock::time_point> vDrawn(size_t(f.iSteps) + 1);
    for (int i = 1; i <= f.iSteps && !g_bInterrupted; ++i) {
        SleepUntil(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((i - 1) / s.dStepsPerSecond)));
        s.fStep(d, i);
        d.Mark(MarkValue(iRun, i));
        XSync(d.p, False);
        vDrawn[size_t(i)] = Clock::now();
    }
    if (f.iSteps == 0) {
        SleepUntil(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.dSeconds)));
        f.bCaughtUp = true;
    } else {
        f.bCaughtUp = WaitFor([&] { return o.LastStep() >= f.iSteps; }, SHOW_TIMEOUT);
    }
    const auto t1 = Clock::now();
    f.dSeconds = Seconds(t1 - t0);
    f.dCpuMs = double(oSide.ServerCpuNs() - lCpu0) / 1e6;
    f.dXCpuMs = double(ChildCpuNs(iXServer) - lX0) / 1e6;
    f.dBytes = double(oSide.Bytes() - lBytes0);
    f.dUpdates = double(o.Updates() - lUpdates0);
    // Every viewer's steps count: shown is per viewer, latency over all of them.
    std::vector<double> vLatency;
    for (int v = 0; v < o.Viewers(); ++v) {
        const std::vector<Clock::time_point> vSeen = o.Record(v).Seen();
        for (int i = 1; i <= f.iSteps; ++i)
            if (vSeen[size_t(i)] != Clock::time_point())
                vLatency.push_back(std::max(0.0, Seconds(vSeen[size_t(i)] - vDrawn[size_t(i)]) * 1000));
    }
    f.dShown = double(vLatency.size()) / o.Viewers();
    // No latency measured stays unknown, not 0.
    if (!vLatency.empty()) {
        f.dP50 = Percentile(vLatency, 0.5);
        f.dP95 = Percentile(vLatency, 0.95);
    }

    // What the viewer holds once the presenter has nothing more to send.
    WaitQuiet(o);
    if (XImage* pScreen = XGetImage(d.p, d.uRoot, 0, 0, W, H, AllPlanes, ZPixmap)) {
        if (pScreen->bits_per_pixel == 32)
            f.dPsnr = oSide.Fidelity(*pScreen);
        XDestroyImage(pScreen);
    }
    s.fTearDown(d);
    XSync(d.p, False);
    return f;
}

// ---- The table -------------------------------------------------------------------------------

// The columns: per second of the window, per update, and at the viewer.
std::vector<double> Columns(const Figures& f) {
    const double s = f.dSeconds > 0 ? f.dSeconds : NAN;
    const double u = f.dUpdates > 0 ? f.dUpdates : NAN;
    return {f.dCpuMs / s,          f.dCpuMs / u,
            f.dXCpuMs / s,         f.dBytes / u,
            f.dBytes / s,          f.dUpdates / s,
            f.iSteps ? f.dShown / s : NAN,
            f.dP50,                f.dP95,
            f.dPsnr};
}

void PrintCell(double v, bool bPsnr = false) {
    if (bPsnr && std::isinf(v))
        std::printf(" %9s", "exact");
    else if (std::isnan(v) || std::isinf(v))
        std::printf(" %9s", "-");
    else if (std::fabs(v) >= 100)
        std::printf(" %9.0f", v);
    else
        std::printf(" %9.2f", v);
}

void PrintHeader() {
    std::printf("\n%-30s %-28s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "scene", "side", "cpu ms/s", "cpu ms/up",
                "X ms/s", "B/update", "B/s", "updates/s", "shown/s", "lat p50", "lat p95", "PSNR dB");
}

void PrintRow(const char* sScene, const char* sSide, const Figures& f) {
    std::string sName = sSide;
    if (!f.bSettled || !f.bCaughtUp)
        sName += f.bSettled ? " (behind)" : " (unsettled)";
    std::printf("%-30s %-28s", sScene, sName.c_str());
    const std::vector<double> c = Columns(f);
    for (size_t k = 0; k < c.size(); ++k)
        PrintCell(c[k], k + 1 == c.size());
    std::printf("\n");
}

// Project / VNC per column; for PSNR, a logarithm, the difference in dB. The load follows.
void PrintRatio(const Figures& uOurs, const Figures& uTheirs) {
    const std::vector<double> a = Columns(uOurs), b = Columns(uTheirs);
    std::printf("%-30s %-28s", "", "  ratio project/VNC");
    for (size_t k = 0; k < a.size(); ++k) {
        if (k + 1 == a.size())
            PrintCell(std::isinf(a[k]) && std::isinf(b[k]) ? 0.0 : a[k] - b[k]);
        else
            PrintCell(b[k] != 0 ? a[k] / b[k] : NAN);
    }
    std::printf("   load %s\n", LoadAverage().c_str());
    std::fflush(stdout);
}

// The bench's own display connection lost (the X server ended: Ctrl+C in a terminal reaches
// it too). Xlib would call exit() while the presenter's threads still run; the bench ends
// here instead, its servers first. The rows printed so far stay.
int OnDisplayLost(Display*) {
    const char s[] = "VncCompareBench: the X display went away; stopping\n";
    if (::write(2, s, sizeof(s) - 1) < 0) {
        // Nothing more to say.
    }
    if (g_iVncPid > 0)
        ::kill(g_iVncPid, SIGKILL);
    if (g_iXvfbPid > 0)
        ::kill(g_iXvfbPid, SIGKILL);
    ::_exit(1);
}

// Arguments, if any, pick scenes: a scene runs when its name contains one of them.
bool SceneChosen(const char* sName, int argc, char** argv) {
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strstr(sName, argv[i]))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandlers();
    // Before the presenter's first connection: the platform's handler hands ours the loss of
    // connections it does not own.
    XSetIOErrorHandler(OnDisplayLost);
    if (XvfbServer::Program().empty()) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    XvfbServer uServer;
    if (!uServer.Start(W, H) || ::setenv("DISPLAY", uServer.Display().c_str(), 1) != 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_iXvfbPid = uServer.Pid();
    Desk d;
    if (!d.Open(uServer.Display())) {
        std::fprintf(stderr, "the display %s did not open\n", uServer.Display().c_str());
        return 1;
    }
    VncServer oVnc;
    if (!oVnc.Start(uServer.Display())) {
        std::fprintf(stderr, "x11vnc did not start (is it installed?)\n");
        d.Close();
        return 1;
    }

    MeetingPacket::m_pQueueOutboundPacket = &OurSide::Outbound;
    ClientBase::m_hConnectionState = 2;
    ClientBase::m_iUserId = PRESENTER;
    ClientBase::m_iScreenUpdateInterval = 0;  // the heart-beat's own pace
    ClientBase::m_bEnableDesktopStreaming = false;
    ProtectedGlobal::Initialize();
    {
        std::vector<Participant> vPeople(1 + MANY_VIEWERS);
        for (size_t i = 0; i < vPeople.size(); ++i) {
            vPeople[i].m_iUserId = i == 0 ? PRESENTER : VIEWER + int(i) - 1;
            vPeople[i].m_iUserType = i == 0 ? USER_TYPE_PRESENTER : USER_TYPE_VIEWER;
        }
        ProtectedGlobal::GetInstance()->SetParticipantList(vPeople);
    }

    std::printf("VncCompareBench: %d x %d on Xvfb %s, load %s\n", W, H, uServer.Display().c_str(), LoadAverage().c_str());
    std::printf("  VNC server: %s\n", oVnc.CommandLine().c_str());
    std::printf("  project: presenter processor, WebP tiles, colour level %d (lossless) and %d (default), heart-beat "
                "40-200 ms; screen video (VP9) where a row says so\n",
                LOSSLESS_LEVEL, DEFAULT_LEVEL);

    struct Pairing {
        const char* sOurs;
        int iLevel;
        int iViewers;
        bool bScreenVideo;
        const char* sVnc;
        bool bJpeg;
        // Parts of the names of the scenes it runs on; none: every scene.
        std::vector<const char*> vScenes;
    };
    const Pairing aPairs[] = {
        {"project lossless", LOSSLESS_LEVEL, 1, false, "VNC Tight", false, {}},
        {"project default", DEFAULT_LEVEL, 1, false, "VNC Tight+JPEG", true, {}},
        {"project lossless, 4 viewers", LOSSLESS_LEVEL, MANY_VIEWERS, false, "VNC Tight, 4 clients", false,
         {"motion", "slide"}},
        {"project screen video", DEFAULT_LEVEL, 1, true, "VNC Tight+JPEG", true, {"motion"}},
    };
    int iQuality = 0, iCompress = 0;
    VncClient::DefaultLevels(iQuality, iCompress);
    std::printf("  VNC client: libvncclient, encodings \"copyrect tight\", JPEG quality level %d, compression level "
                "%d\n",
                iQuality, iCompress);
    PrintHeader();
    int iRun = 0;
    bool bFailed = false;
    for (const Scene& s : Scenes()) {
        if (!SceneChosen(s.sName, argc, argv))
            continue;
        for (const Pairing& u : aPairs) {
            if (g_bInterrupted || bFailed)
                break;
            if (!u.vScenes.empty() && std::none_of(u.vScenes.begin(), u.vScenes.end(),
                                                   [&](const char* sPart) { return std::strstr(s.sName, sPart); }))
                continue;
            Figures uOurs, uTheirs;
            {
                OurSide oOurs(u.iLevel, u.iViewers, u.bScreenVideo);
                if (!oOurs.Start()) {
                    std::fprintf(stderr, "the presenter did not start\n");
                    bFailed = true;
                    break;
                }
                uOurs = RunScene(d, s, oOurs, uServer.Pid(), ++iRun);
            }
            if (g_bInterrupted)
                break;
            {
                VncSide oTheirs(oVnc, u.bJpeg, u.iViewers);
                if (!oTheirs.Start()) {
                    std::fprintf(stderr, "the VNC client did not connect\n");
                    bFailed = true;
                    break;
                }
                uTheirs = RunScene(d, s, oTheirs, uServer.Pid(), ++iRun);
            }
            // A scene cut short measured nothing worth a row.
            if (g_bInterrupted)
                break;
            PrintRow(s.sName, u.sOurs, uOurs);
            PrintRow(s.sName, u.sVnc, uTheirs);
            PrintRatio(uOurs, uTheirs);
        }
    }
    std::printf("\nload at the end %s%s\n", LoadAverage().c_str(), g_bInterrupted ? " (interrupted)" : "");
    MeetingPacket::m_pQueueOutboundPacket = nullptr;
    oVnc.Stop();
    d.Close();
    return g_bInterrupted || bFailed ? 1 : 0;
}
