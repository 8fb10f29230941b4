// Whole-conversion speed and memory: the fixture writer's long recordings converted by
// ConverterCore at 1920 x 1080 and 1280 x 720. Every conversion runs in a child process of its
// own, so each peak memory (VmHWM) belongs to that conversion alone.
//
//   ConversionBench                      an hour of slides (the cursor moves at every tick),
//                                        an hour of slides with a still cursor, ten minutes of
//                                        slides (memory flatness), ten minutes of scrolling
//                                        text, ten minutes of full motion with four cameras;
//                                        both output sizes
//   ConversionBench --slides 600         only these (any of --slides, --still, --scroll,
//                   --motion 60            --motion N, repeatable), seconds of meeting time
//   ConversionBench --sizes 2            hostile: every tick one delta of 65,535 items changing
//                                        the screen and viewport sizes by turns (918 KB a tick)
//   ConversionBench --flips 100          hostile: one tick of 100 deltas, each changing the screen
//                                        between 8192 x 4096 and 8192 x 4094 and drawing a pixel
//   ConversionBench --cursors 60         hostile: one delta of 60 cursor shapes, each a one-colour
//                                        GIF of 8192 x 8192 (50 KB)
//   ConversionBench --covering 50        hostile: one delta of 50 WebP tiles, each covering a
//                                        screen of 8192 x 4096 in one colour
//   ConversionBench --covering-deltas 200  the same, one tile a delta, all in one tick
//   ConversionBench --copies 2000        hostile: one tick of 2,000 deltas, each changing the
//                                        screen between 8192 x 4096 and 8192 x 4094 and copying
//                                        a rectangle that covers it
//   ConversionBench --origins 20000      hostile: one tick of 20,000 deltas, each flipping the
//                                        viewport and moving the origin of a screen-video item
//                                        without data on a 4096 x 2304 screen
//   ConversionBench --screen-video 4     hostile: 4 ticks of screen video stating 8192 x 8192 on
//                                        a 4096 x 2304 screen (its decoder on eight threads)
//   ConversionBench --shown-cameras 12   hostile: 12 cameras with windows, each sending two
//                                        4096 x 4096 key frames in one tick: beyond what the
//                                        memory estimate leaves them, their packets are refused
//                                        (for these the number is the count, not seconds)
//   --size 1920x1080                     one output size only (repeatable)
//   --encoders 1 --encoders 8            encoder instances (repeatable; default: one per
//                                        processor); every run after the first is compared
//                                        with the first by decoding both
//   --cameras 4                          webcams of the full-motion recordings
//   --ahead 3                            ticks of screen video decoded ahead of the replay
//                                        (default: the conversion's own)
//   --cache DIR                          where generated recordings are kept and reused
//                                        (default ./bench-recordings)
//   --stop-after 2500                    each conversion asked to stop this many ms after its
//                                        start (repeatable: one conversion each); its line says
//                                        how long the run took from Stop to its end
//
// A second line per conversion gives the CPU time per tick of each kind of thread (ql-replay,
// ql-screen, ql-encode, ql-write; "other" for the rest; a decoder's own threads take the name of
// the thread that first decoded with it), how many there were and the busiest one's share, and
// the speed the busiest single thread would allow on an idle machine.
// A third line gives the time the threads waited at their hand-overs, per tick: the replay for
// a block, the screen video, the cameras, room for a picture's rows and for a tick at the
// writer; the encoder instances (together) for pictures; the writer for an encoded picture.
// A fourth line sets the conversion's reckoned peak memory (the estimate the encoder count was
// chosen by, and the most its decoders and their pictures were reckoned at, beside it) against
// the measured one (VmHWM less the process before the conversion).
//
// Speed is ticks x 100 ms over wall time; CPU time is printed beside it because the machine is
// shared, and so is the load average at the time. The checksum of the MP4 shows whether a change
// to the conversion kept its output the same. "x alone" is the conversion's wall time over the
// time one OpenH264 instance on one thread takes for the same pictures (the output's decoded
// pictures, encoded again with the output's key pictures; timed on up to the first 600 and
// scaled to all of them): below 1 the conversion is faster than one encoder could be.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>

#include "bench/BenchFigures.h"
#include "Recording/Player/PlayController.h"
#include "media/HandleDeleters.h"
#include "media/output/VideoContext.h"
#include "converter/ConverterCore.h"
#include "platform/PlatformPaths.h"
#include "tools/FixtureBytes.h"
#include "tools/FixtureScenes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    // slides, still, scroll, motion; hostile: sizes, flips, cursors, covering, covering-deltas,
    // copies, origins
    std::string sKind;
    int iSeconds = 0;   // the count of deltas, shapes or tiles for the hostile kinds after sizes
};

using BenchFigures::LoadAverage;

long StatusKb(const char* sField) {
    std::ifstream in("/proc/self/status");
    std::string sLine;
    const size_t n = std::strlen(sField);
    while (std::getline(in, sLine))
        if (sLine.compare(0, n, sField) == 0)
            return std::atol(sLine.c_str() + n + 1);
    return -1;
}

double CpuSeconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of every thread of this process by name, sampled while the conversion runs (a
// thread's last figure before it ends is kept): which kind of thread bounds the speed.
class ThreadCpu {
public:
    void Start() {
        m_bRun = true;
        m_uThread = std::thread([this] {
            while (m_bRun.load()) {
                Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void Stop() {
        m_bRun = false;
        if (m_uThread.joinable())
            m_uThread.join();
        Sample();
    }
    // "kind ms/tick (threads, the busiest one's ms/tick)" for every kind, and the speed the busiest
    // thread allows.
    std::string Report(double fMediaSeconds, int64_t iTicks) const {
        struct Kind {
            double fSeconds = 0, fBusiest = 0;
            int iThreads = 0;
        };
        std::map<std::string, Kind> uKinds;
        double fBusiest = 0;
        std::string sBusiest;
        for (const auto& [iTid, uThread] : m_uThreads) {
            Kind& k = uKinds[uThread.first];
            k.fSeconds += uThread.second;
            k.fBusiest = std::max(k.fBusiest, uThread.second);
            ++k.iThreads;
            if (uThread.second > fBusiest) {
                fBusiest = uThread.second;
                sBusiest = uThread.first;
            }
        }
        std::string s = "cpu ms/tick:";
        char a[160];
        const double fPerTick = 1000.0 / static_cast<double>(std::max<int64_t>(iTicks, 1));
        for (const auto& [sName, k] : uKinds) {
            if (k.fSeconds * fPerTick < 0.005)
                continue;
            std::snprintf(a, sizeof(a), " %s %.2f (%d, %.2f)", sName.c_str(), k.fSeconds * fPerTick, k.iThreads,
                          k.fBusiest * fPerTick);
            s += a;
        }
        std::snprintf(a, sizeof(a), " | busiest thread %s allows %.1fx", sBusiest.c_str(),
                      fBusiest > 0 ? fMediaSeconds / fBusiest : 0.0);
        return s + a;
    }

private:
    void Sample() {
        static const double fTick = double(sysconf(_SC_CLK_TCK));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
            std::ifstream in(e.path() / "stat");
            std::string sLine;
            if (!std::getline(in, sLine))
                continue;
            const size_t iOpen = sLine.find('('), iClose = sLine.rfind(')');
            if (iOpen == std::string::npos || iClose == std::string::npos || iClose < iOpen)
                continue;
            std::istringstream uRest(sLine.substr(iClose + 2));
            std::string f;
            unsigned long long iUser = 0, iSystem = 0;
            // Fields 3 to 13, then utime (14) and stime (15).
            for (int i = 3; i <= 13 && uRest >> f; ++i) {
            }
            if (!(uRest >> iUser >> iSystem))
                continue;
            const long iTid = std::atol(e.path().filename().c_str());
            std::string sName = sLine.substr(iOpen + 1, iClose - iOpen - 1);
            if (sName.rfind("ql-", 0) != 0)
                sName = "other";
            auto& u = m_uThreads[iTid];
            u.first = sName;
            u.second = std::max(u.second, double(iUser + iSystem) / fTick);
        }
    }
    std::atomic<bool> m_bRun {false};
    std::thread m_uThread;
    std::map<long, std::pair<std::string, double>> m_uThreads;
};

// Video packets in the MP4 (one per encoded frame); -1 when it cannot be read.
int64_t CountVideoPackets(const std::string& sPath) {
    AVFormatContext* pOpened = nullptr;
    if (avformat_open_input(&pOpened, sPath.c_str(), nullptr, nullptr) < 0)
        return -1;
    const AVInputFormatContextPtr pFormat(pOpened);
    int64_t n = -1;
    if (avformat_find_stream_info(pFormat.get(), nullptr) >= 0) {
        const int iVideo = av_find_best_stream(pFormat.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVPacketPtr pPacket(av_packet_alloc());
        n = 0;
        while (iVideo >= 0 && pPacket && av_read_frame(pFormat.get(), pPacket.get()) >= 0) {
            n += pPacket->stream_index == iVideo;
            av_packet_unref(pPacket.get());
        }
    }
    return n;
}

// FNV-1a of the file: equal figures before and after a change show the output stayed the same.
uint64_t FileChecksum(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    uint64_t h = 1469598103934665603ull;
    char aPiece[65536];
    while (in.read(aPiece, sizeof(aPiece)) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ static_cast<uint8_t>(aPiece[i])) * 1099511628211ull;
    }
    return h;
}

bool FileChecksumEqual(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::file_size(a, ec) == fs::file_size(b, ec) && FileChecksum(a) == FileChecksum(b);
}


// The MP4's video pictures one by one, decoded; Errors() counts what the decoder refused.
class VideoReader {
public:
    bool Open(const std::string& sPath) {
        AVFormatContext* pOpened = nullptr;
        if (avformat_open_input(&pOpened, sPath.c_str(), nullptr, nullptr) < 0)
            return false;
        m_pFormat.reset(pOpened);
        if (avformat_find_stream_info(m_pFormat.get(), nullptr) < 0)
            return false;
        m_iVideo = av_find_best_stream(m_pFormat.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_iVideo < 0)
            return false;
        const AVCodec* pCodec = avcodec_find_decoder(m_pFormat->streams[m_iVideo]->codecpar->codec_id);
        m_pDecoder.reset(avcodec_alloc_context3(pCodec));
        m_pPacket.reset(av_packet_alloc());
        m_pFrame.reset(av_frame_alloc());
        return pCodec && m_pDecoder && m_pPacket && m_pFrame &&
               avcodec_parameters_to_context(m_pDecoder.get(), m_pFormat->streams[m_iVideo]->codecpar) >= 0 &&
               avcodec_open2(m_pDecoder.get(), pCodec, nullptr) >= 0;
    }
    // The next picture, or null at the end.
    const AVFrame* Next() {
        for (;;) {
            const int r = avcodec_receive_frame(m_pDecoder.get(), m_pFrame.get());
            if (r >= 0)
                return m_pFrame.get();
            if (r == AVERROR_EOF)
                return nullptr;
            if (r != AVERROR(EAGAIN)) {
                ++m_iErrors;
                return nullptr;
            }
            if (m_bEnded)
                return nullptr;
            if (av_read_frame(m_pFormat.get(), m_pPacket.get()) < 0) {
                m_bEnded = true;
                avcodec_send_packet(m_pDecoder.get(), nullptr);
                continue;
            }
            if (m_pPacket->stream_index == m_iVideo && avcodec_send_packet(m_pDecoder.get(), m_pPacket.get()) < 0)
                ++m_iErrors;
            av_packet_unref(m_pPacket.get());
        }
    }
    int Errors() const { return m_iErrors; }

private:
    AVInputFormatContextPtr m_pFormat;
    AVCodecContextPtr m_pDecoder;
    AVPacketPtr m_pPacket;
    AVFramePtr m_pFrame;
    int m_iVideo = -1;
    int m_iErrors = 0;
    bool m_bEnded = false;
};

// Milliseconds one OpenH264 instance (the conversion's settings, one thread) takes per
// picture for the output's own pictures, over up to iMaxPictures of them.
double OpenH264AloneMs(const std::string& sPath, int w, int h, int iMaxPictures) {
    VideoContext oEncoder(w, h, 2000000);
    VideoReader oReader;
    if (!oEncoder.Init(w, h) || !oReader.Open(sPath))
        return -1;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
    double fSeconds = 0;
    int n = 0;
    for (const AVFrame* f = oReader.Next(); f && n < iMaxPictures && f->width == w && f->height == h;
         f = oReader.Next(), ++n) {
        for (int r = 0; r < h; ++r)
            std::memcpy(&y[size_t(r) * w], f->data[0] + size_t(r) * f->linesize[0], size_t(w));
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(&u[size_t(r) * (w / 2)], f->data[1] + size_t(r) * f->linesize[1], size_t(w / 2));
            std::memcpy(&v[size_t(r) * (w / 2)], f->data[2] + size_t(r) * f->linesize[2], size_t(w / 2));
        }
        const auto t0 = Clock::now();
        AVPacket* p = nullptr;
        oEncoder.SetPictureRows(y.data(), u.data(), v.data(), 0, h);
        oEncoder.EncodePicture(f->key_frame != 0, &p);
        fSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        const AVPacketPtr pOwned(p);
    }
    return n > 0 ? fSeconds * 1000 / n : -1;
}

// The second file's pictures against the first's, decoded side by side: count, time stamps,
// PSNR over all three planes, file size.
void ComparePictures(const std::string& sLabel, const std::string& sFirst, const std::string& sSecond) {
    VideoReader oA, oB;
    const bool bOpened = oA.Open(sFirst) && oB.Open(sSecond);
    int64_t iCountA = 0, iCountB = 0, iPtsDiffer = 0, iCompared = 0;
    double fSumPsnr = 0, fMinPsnr = 1e9;
    for (;;) {
        const AVFrame* a = bOpened ? oA.Next() : nullptr;
        const AVFrame* b = bOpened ? oB.Next() : nullptr;
        iCountA += a != nullptr;
        iCountB += b != nullptr;
        if (!a || !b) {
            while (bOpened && a && (a = oA.Next()))
                ++iCountA;
            while (bOpened && b && (b = oB.Next()))
                ++iCountB;
            break;
        }
        iPtsDiffer += a->pts != b->pts;
        double fErr = 0;
        int64_t iSamples = 0;
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? a->width / 2 : a->width, ph = p ? a->height / 2 : a->height;
            for (int r = 0; r < ph; ++r) {
                const uint8_t* ra = a->data[p] + size_t(r) * a->linesize[p];
                const uint8_t* rb = b->data[p] + size_t(r) * b->linesize[p];
                for (int c = 0; c < pw; ++c) {
                    const int d = int(ra[c]) - int(rb[c]);
                    fErr += d * d;
                }
            }
            iSamples += int64_t(pw) * ph;
        }
        fErr /= double(std::max<int64_t>(iSamples, 1));
        const double fPsnr = fErr <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / fErr);
        fSumPsnr += fPsnr;
        fMinPsnr = std::min(fMinPsnr, fPsnr);
        ++iCompared;
    }
    std::error_code ec;
    const double fSize = double(fs::file_size(sSecond, ec)) / std::max<double>(1, double(fs::file_size(sFirst, ec)));
    std::printf("%-40s vs first run: decoder errors %d/%d, pictures %lld/%lld, pts differ %lld, PSNR mean %.1f "
                "min %.1f dB (99 = identical), size x %.4f, files %s\n",
                sLabel.c_str(), oA.Errors(), oB.Errors(), static_cast<long long>(iCountB),
                static_cast<long long>(iCountA), static_cast<long long>(iPtsDiffer),
                iCompared ? fSumPsnr / double(iCompared) : 0.0, iCompared ? fMinPsnr : 0.0, fSize,
                FileChecksumEqual(sFirst, sSecond) ? "byte-identical" : "differ");
    std::fflush(stdout);
}

std::string RecordingPath(const std::string& sCache, const Job& j, int iCameras) {
    std::string sName = j.sKind + "-" + std::to_string(j.iSeconds);
    if (j.sKind == "motion")
        sName += "-cam" + std::to_string(iCameras);
    return sCache + "/" + sName + ".rec";
}

bool EnsureRecording(const std::string& sPath, const Job& j, int iCameras) {
    if (fs::exists(sPath) && fs::file_size(sPath) > 0)
        return true;
    std::printf("  writing %s ...\n", sPath.c_str());
    std::fflush(stdout);
    const std::string sPartial = sPath + ".partial";
    const auto t0 = Clock::now();
    bool bOk = false;
    if (j.sKind == "slides")
        bOk = FixtureScenes::WriteSlides(sPartial, j.iSeconds);
    else if (j.sKind == "still")
        bOk = FixtureScenes::WriteSlides(sPartial, j.iSeconds, false);
    else if (j.sKind == "scroll")
        bOk = FixtureScenes::WriteScrollingText(sPartial, j.iSeconds);
    else if (j.sKind == "motion")
        bOk = FixtureScenes::WriteFullMotion(sPartial, j.iSeconds, iCameras);
    else if (j.sKind == "sizes") {
        FixtureScenes::SizeChurnOptions o;
        const int iTicks = j.iSeconds * 10;
        o.iTicksPerBlock = std::min(iTicks, 100);
        o.iBlocks = (iTicks + 99) / 100;
        o.iItemsPerDelta = 65535;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::SizeChurn(o));
    } else if (j.sKind == "flips") {
        FixtureScenes::SizeFlipOptions o;
        o.iDeltas = j.iSeconds;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::SizeFlips(o));
    } else if (j.sKind == "covering" || j.sKind == "covering-deltas") {
        FixtureScenes::CoveringTileOptions o;
        o.iTiles = j.iSeconds;
        o.iTilesPerDelta = j.sKind == "covering" ? j.iSeconds : 1;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::CoveringTiles(o));
    } else if (j.sKind == "copies") {
        FixtureScenes::SizeFlipOptions o;
        o.iDeltas = j.iSeconds;
        o.bCopyWholeScreen = true;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::SizeFlips(o));
    } else if (j.sKind == "origins") {
        FixtureScenes::OriginFlipOptions o;
        o.iDeltas = j.iSeconds;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::OriginFlips(o));
    } else if (j.sKind == "screen-video") {
        FixtureScenes::LargeScreenVideoOptions o;
        o.iFrames = j.iSeconds;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::LargeScreenVideo(o));
    } else if (j.sKind == "shown-cameras") {
        FixtureScenes::CameraKeyFrameOptions o;
        o.iCameras = j.iSeconds;
        o.iFramesEach = 2;
        o.bWindows = true;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::CameraKeyFramesAtOnce(o));
    } else if (j.sKind == "cursors") {
        FixtureScenes::CursorFloodOptions o;
        o.iShapes = j.iSeconds;
        bOk = FixtureBytes::WriteFile(sPartial, FixtureScenes::CursorFlood(o));
    }
    if (!bOk) {
        std::printf("  writing %s failed\n", sPath.c_str());
        return false;
    }
    fs::rename(sPartial, sPath);
    std::printf("  written in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
    return true;
}

// The child: converts one recording and prints one line of figures.
int RunConversion(const std::string& sLabel, const std::string& sRecording, int w, int h, int iEncoders,
                  int iAhead, const std::string& sKeep, int iStopAfterMs) {
    // The core writes the MP4 beside its input: a link of this process's own in the cache, so
    // conversions of the same recording (other sizes, other runs at once) never share a file.
    const std::string sInput = sRecording.substr(0, sRecording.size() - 4) + "-" +
                               std::to_string(w) + "x" + std::to_string(h) + "-" +
                               std::to_string(getpid()) + ".rec";
    std::error_code ec;
    fs::remove(sInput, ec);
    fs::create_symlink(fs::absolute(sRecording), sInput, ec);
    if (ec) {
        std::printf("%-28s cannot link the recording: %s\n", sLabel.c_str(), ec.message().c_str());
        return 1;
    }
    fs::remove(sInput + ".mp4", ec);

    av_log_set_level(AV_LOG_ERROR);
    const long iRssBefore = StatusKb("VmRSS:");
    ThreadCpu oThreads;
    oThreads.Start();
    const double fCpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    ConversionFailure eFailure;
    ConversionAccount uAccount;
    {
        ConverterCore oCore(w, h, sInput);
        oCore.SetEncoderCount(iEncoders);
        if (iAhead > 0)
            oCore.SetScreenVideoTicksAhead(static_cast<size_t>(iAhead));
        oCore.Start();
        if (iStopAfterMs > 0) {
            // Stop as the dialog asks it (the flag alone), then the wait its owner has for the
            // run's end.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(iStopAfterMs));
            const auto tStop = Clock::now();
            const bool bRunning = oCore.IsRunning();
            oCore.RequestStop();
            oCore.Join();
            std::printf("%-40s stop asked at %.2f s (%s), the run ended %.0f ms later\n", sLabel.c_str(),
                        std::chrono::duration<double>(tStop - t0).count(), bRunning ? "running" : "already ended",
                        std::chrono::duration<double, std::milli>(Clock::now() - tStop).count());
        }
        oCore.Join();
        eFailure = oCore.GetFailure();
        uAccount = oCore.GetAccount();
    }
    const double fWall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double fCpu = CpuSeconds() - fCpu0;
    oThreads.Stop();
    const long iPeakKb = StatusKb("VmHWM:");
    const int64_t iTicks = PlayController::m_iNumberOfTimerPacket;
    const int64_t iFrames = CountVideoPackets(sInput + ".mp4");
    const uint64_t iChecksum = FileChecksum(sInput + ".mp4");
    const double fMedia = iTicks * 0.1;
    const std::string sLoad = LoadAverage();
    const double fAloneMs = OpenH264AloneMs(sInput + ".mp4", (w + 7) / 8 * 8, h, 600);
    const double fRatio = fAloneMs > 0 && iFrames > 0 ? fWall * 1000 / (fAloneMs * iFrames) : 0.0;
    std::printf("%-40s %6.1fx real time (cpu %6.1fx) | %7.2f s wall %7.2f s cpu | %6lld ticks "
                "%6lld frames %6.2f ms/frame | alone %6.2f ms/frame, x alone %5.2f | peak %4ld MB (rss before %ld MB) "
                "| %s %016llx | load %s\n",
                sLabel.c_str(), fWall > 0 ? fMedia / fWall : 0, fCpu > 0 ? fMedia / fCpu : 0, fWall,
                fCpu, static_cast<long long>(iTicks), static_cast<long long>(iFrames),
                iFrames > 0 ? fWall * 1000 / iFrames : 0.0, fAloneMs, fRatio, iPeakKb / 1024, iRssBefore / 1024,
                eFailure == ConversionFailure::NONE ? "ok" : ConversionFailureText(eFailure),
                static_cast<unsigned long long>(iChecksum), sLoad.c_str());
    std::printf("%-40s %s\n", sLabel.c_str(), oThreads.Report(fMedia, iTicks).c_str());
    // Where the threads waited on one another, per tick.
    auto perTick = [&](int64_t iUs) { return double(iUs) / 1000 / double(std::max<int64_t>(iTicks, 1)); };
    std::printf("%-40s waits ms/tick: replay on block %.2f screen video %.2f cameras %.2f rows %.2f writer %.2f | "
                "encoders on pictures %.2f (all) | writer on pictures %.2f\n",
                sLabel.c_str(), perTick(uAccount.iReplayWaitedForBlockUs),
                perTick(uAccount.iReplayWaitedForScreenVideoUs), perTick(uAccount.iReplayWaitedForCamerasUs),
                perTick(uAccount.iReplayWaitedForRowsUs), perTick(uAccount.iReplayWaitedForWriterUs),
                perTick(uAccount.iEncodersWaitedForPicturesUs), perTick(uAccount.iWriterWaitedForPicturesUs));
    std::printf("%-40s memory: reckoned peak %lld MB (estimate %lld MB, decoders and their pictures %lld MB, the "
                "screen video's %lld MB; camera packets refused for memory %lld) | measured peak %ld MB (VmHWM %ld "
                "less %ld MB before)\n",
                sLabel.c_str(), static_cast<long long>((uAccount.iMemoryEstimate + uAccount.iDecoderBytesMost) >> 20),
                static_cast<long long>(uAccount.iMemoryEstimate >> 20),
                static_cast<long long>(uAccount.iDecoderBytesMost >> 20),
                static_cast<long long>(uAccount.iScreenVideoBytesMost >> 20),
                static_cast<long long>(uAccount.iCameraPacketsRefusedForMemory), (iPeakKb - iRssBefore) / 1024,
                iPeakKb / 1024, iRssBefore / 1024);
    std::fflush(stdout);
    if (!sKeep.empty())
        fs::rename(sInput + ".mp4", sKeep, ec);
    fs::remove(sInput + ".mp4", ec);
    fs::remove(sInput, ec);
    ConverterCore::ReleaseProcessResources();
    return eFailure == ConversionFailure::NONE ? 0 : 1;
}

void Usage() {
    std::printf("usage: ConversionBench [--slides S] [--still S] [--scroll S] [--motion S] [--sizes S] [--flips N] "
                "[--cursors N] [--covering N] [--covering-deltas N] [--copies N] [--origins N] [--screen-video N] "
                "[--shown-cameras N] [--cameras N] [--size WxH] [--encoders N] [--ahead N] [--cache DIR] "
                "[--stop-after MS]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Job> vJobs;
    std::vector<std::pair<int, int>> vSizes;
    std::string sCache = "bench-recordings";
    int iCameras = 4;
    std::vector<int> vEncoders;
    int iAhead = 0;
    std::vector<int> vStopAfterMs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* sValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--run" && i + 8 < argc) {
            // Internal: the child process of one conversion.
            return RunConversion(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), std::atoi(argv[i + 4]),
                                 std::atoi(argv[i + 5]), std::atoi(argv[i + 6]), argv[i + 7], std::atoi(argv[i + 8]));
        } else if ((a == "--slides" || a == "--still" || a == "--scroll" || a == "--motion" || a == "--sizes" ||
                    a == "--flips" || a == "--cursors" || a == "--covering" || a == "--covering-deltas" ||
                    a == "--copies" || a == "--origins" || a == "--screen-video" || a == "--shown-cameras") &&
                   sValue) {
            vJobs.push_back({a.substr(2), std::atoi(sValue)});
            ++i;
        } else if (a == "--encoders" && sValue) {
            vEncoders.push_back(std::atoi(sValue));
            ++i;
        } else if (a == "--stop-after" && sValue) {
            vStopAfterMs.push_back(std::atoi(sValue));
            ++i;
        } else if (a == "--ahead" && sValue) {
            iAhead = std::atoi(sValue);
            ++i;
        } else if (a == "--cameras" && sValue) {
            iCameras = std::atoi(sValue);
            ++i;
        } else if (a == "--size" && sValue) {
            int w = 0, h = 0;
            if (std::sscanf(sValue, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
                Usage();
                return 2;
            }
            vSizes.push_back({w, h});
            ++i;
        } else if (a == "--cache" && sValue) {
            sCache = sValue;
            ++i;
        } else {
            Usage();
            return 2;
        }
    }
    if (vJobs.empty())
        vJobs = {{"slides", 3600}, {"still", 3600}, {"slides", 600}, {"scroll", 600}, {"motion", 600}};
    if (vEncoders.empty())
        vEncoders = {0};
    if (vSizes.empty())
        vSizes = {{1920, 1080}, {1280, 720}};
    if (vStopAfterMs.empty())
        vStopAfterMs = {0};

    fs::create_directories(sCache + "/tmp");
    fs::permissions(sCache + "/tmp", fs::perms::owner_all, fs::perm_options::replace);
    // The core's temporary files (none for ".rec" inputs) stay inside the cache.
    setenv("TMPDIR", (sCache + "/tmp").c_str(), 1);
    PlatformPaths::ResetForTesting();

    std::printf("ConversionBench: load average %s, %ld cores online\n", LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    int iFailures = 0;
    for (const Job& j : vJobs) {
        const std::string sPath = RecordingPath(sCache, j, iCameras);
        if (j.iSeconds <= 0 || !EnsureRecording(sPath, j, iCameras)) {
            ++iFailures;
            continue;
        }
        for (auto [w, h] : vSizes) {
            for (const int iStopMs : vStopAfterMs) {
                std::string sFirstKept;
                for (size_t e = 0; e < vEncoders.size(); ++e) {
                    const bool bCount = j.sKind != "slides" && j.sKind != "still" && j.sKind != "scroll" &&
                                        j.sKind != "motion" && j.sKind != "sizes";
                    std::string sLabel = j.sKind + " " + std::to_string(j.iSeconds) + (bCount ? "" : " s");
                    if (j.sKind == "motion")
                        sLabel += " cam" + std::to_string(iCameras);
                    sLabel += " @" + std::to_string(w) + "x" + std::to_string(h) + " enc " +
                              (vEncoders[e] > 0 ? std::to_string(vEncoders[e]) : std::string("all"));
                    if (iAhead > 0)
                        sLabel += " ahead " + std::to_string(iAhead);
                    if (iStopMs > 0)
                        sLabel += " stop " + std::to_string(iStopMs) + " ms";
                    // A stopped conversion's pictures are not compared.
                    const std::string sKeep = vEncoders.size() > 1 && iStopMs == 0
                                                  ? sCache + "/kept-" + std::to_string(getpid()) + "-" +
                                                        std::to_string(e) + ".mp4"
                                                  : std::string();
                    // A fresh process per conversion: its peak memory is this conversion's alone.
                    std::fflush(stdout);
                    const pid_t pid = fork();
                    if (pid == 0) {
                        execl("/proc/self/exe", argv[0], "--run", sLabel.c_str(), sPath.c_str(),
                              std::to_string(w).c_str(), std::to_string(h).c_str(),
                              std::to_string(vEncoders[e]).c_str(), std::to_string(iAhead).c_str(), sKeep.c_str(),
                              std::to_string(iStopMs).c_str(), static_cast<char*>(nullptr));
                        _exit(127);
                    }
                    int iStatus = 0;
                    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) ||
                        WEXITSTATUS(iStatus) != 0) {
                        std::printf("%-40s failed (status %d)\n", sLabel.c_str(), iStatus);
                        ++iFailures;
                    }
                    std::fflush(stdout);
                    if (sKeep.empty())
                        continue;
                    if (e == 0) {
                        sFirstKept = sKeep;
                    } else {
                        ComparePictures(sLabel, sFirstKept, sKeep);
                        std::error_code ec;
                        fs::remove(sKeep, ec);
                    }
                }
                std::error_code ec;
                if (!sFirstKept.empty())
                    fs::remove(sFirstKept, ec);
            }
        }
    }
    return iFailures == 0 ? 0 : 1;
}
