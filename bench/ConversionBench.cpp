// Whole-conversion speed and memory: the fixture writer's long recordings converted by
// ConverterCore at 1920 x 1080 and 1280 x 720. Every conversion runs in a child process of its
// own, so each peak memory (VmHWM) belongs to that conversion alone.
//
//   ConversionBench                      an hour of slides, ten minutes of slides (memory
//                                        flatness), ten minutes of scrolling text, ten minutes
//                                        of full motion with four cameras; both output sizes
//   ConversionBench --slides 600         only these (any of --slides, --scroll, --motion N,
//                   --motion 60            repeatable), seconds of meeting time
//   --size 1920x1080                     one output size only (repeatable)
//   --cameras 4                          webcams of the full-motion recordings
//   --cache DIR                          where generated recordings are kept and reused
//                                        (default ./bench-recordings)
//
// Speed is ticks x 100 ms over wall time; CPU time is printed beside it because the machine is
// shared, and so is the load average at the time. The checksum of the MP4 shows whether a change
// to the conversion kept its output the same.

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
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "Recording/Player/PlayController.h"
#include "media/HandleDeleters.h"
#include "converter/ConverterCore.h"
#include "platform/PlatformPaths.h"
#include "tools/FixtureScenes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::string sKind;  // slides, scroll, motion
    int iSeconds = 0;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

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
    else if (j.sKind == "scroll")
        bOk = FixtureScenes::WriteScrollingText(sPartial, j.iSeconds);
    else if (j.sKind == "motion")
        bOk = FixtureScenes::WriteFullMotion(sPartial, j.iSeconds, iCameras);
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
int RunConversion(const std::string& sLabel, const std::string& sRecording, int w, int h) {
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
    const double fCpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    ConversionFailure eFailure;
    {
        ConverterCore oCore(w, h, sInput);
        oCore.Start();
        oCore.Join();
        eFailure = oCore.GetFailure();
    }
    const double fWall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double fCpu = CpuSeconds() - fCpu0;
    const long iPeakKb = StatusKb("VmHWM:");
    const int64_t iTicks = PlayController::m_iNumberOfTimerPacket;
    const int64_t iFrames = CountVideoPackets(sInput + ".mp4");
    const uint64_t iChecksum = FileChecksum(sInput + ".mp4");
    const double fMedia = iTicks * 0.1;
    std::printf("%-28s %6.1fx real time (cpu %6.1fx) | %7.2f s wall %7.2f s cpu | %6lld ticks "
                "%6lld frames %6.2f ms/frame | peak %4ld MB (rss before %ld MB) | %s %016llx | load %s\n",
                sLabel.c_str(), fWall > 0 ? fMedia / fWall : 0, fCpu > 0 ? fMedia / fCpu : 0, fWall,
                fCpu, static_cast<long long>(iTicks), static_cast<long long>(iFrames),
                iFrames > 0 ? fWall * 1000 / iFrames : 0.0, iPeakKb / 1024, iRssBefore / 1024,
                eFailure == ConversionFailure::NONE ? "ok" : ConversionFailureText(eFailure),
                static_cast<unsigned long long>(iChecksum), LoadAverage().c_str());
    std::fflush(stdout);
    fs::remove(sInput + ".mp4", ec);
    fs::remove(sInput, ec);
    ConverterCore::ReleaseProcessResources();
    return eFailure == ConversionFailure::NONE ? 0 : 1;
}

void Usage() {
    std::printf("usage: ConversionBench [--slides S] [--scroll S] [--motion S] [--cameras N] "
                "[--size WxH] [--cache DIR]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Job> vJobs;
    std::vector<std::pair<int, int>> vSizes;
    std::string sCache = "bench-recordings";
    int iCameras = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* sValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--run" && i + 4 < argc) {
            // Internal: the child process of one conversion.
            return RunConversion(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), std::atoi(argv[i + 4]));
        } else if ((a == "--slides" || a == "--scroll" || a == "--motion") && sValue) {
            vJobs.push_back({a.substr(2), std::atoi(sValue)});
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
        vJobs = {{"slides", 3600}, {"slides", 600}, {"scroll", 600}, {"motion", 600}};
    if (vSizes.empty())
        vSizes = {{1920, 1080}, {1280, 720}};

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
            std::string sLabel = j.sKind + " " + std::to_string(j.iSeconds) + " s";
            if (j.sKind == "motion")
                sLabel += " cam" + std::to_string(iCameras);
            sLabel += " @" + std::to_string(w) + "x" + std::to_string(h);
            // A fresh process per conversion: its peak memory is this conversion's alone.
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/proc/self/exe", argv[0], "--run", sLabel.c_str(), sPath.c_str(),
                      std::to_string(w).c_str(), std::to_string(h).c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int iStatus = 0;
            if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) ||
                WEXITSTATUS(iStatus) != 0) {
                std::printf("%-28s failed (status %d)\n", sLabel.c_str(), iStatus);
                ++iFailures;
            }
            std::fflush(stdout);
        }
    }
    return iFailures == 0 ? 0 : 1;
}
