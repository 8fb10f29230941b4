// The look for the next block through damaged bytes, as the conversion meets it: a recording of
// one block, then megabytes of one layout that hold no block, then one more block, read by
// PlayReader::ReadBlockHeader. Each layout is timed beside the others on the same machine.
//
//   BlockLookBench               64 MB of each layout, three runs each
//   BlockLookBench --mb 256      megabytes of damaged bytes
//   BlockLookBench --runs 5      runs per layout (the median is printed)
//   BlockLookBench --dir DIR     where the recordings are written (default: the temporary folder)
//
// The layouts:
//   gdb          "GDB" repeated: a candidate every 3 bytes, each refused on its lengths
//   next-page    22-byte units: "GDB", 0, a camera-list length that sends the unit's end 4,096
//                bytes on (into another 4 KB page, 4 bytes into a unit), then 14 zeros
//   past-window  the same units, each end 6 MB on: past what the look holds in memory, in
//                pages read one after another (the last 6 MB end where the next-page units do)
//   scattered    the same units, each end at a random unit further on: a page read each, as a
//                hostile file can make it
//
// Printed per layout: wall and CPU seconds (the median run), MB/s of damaged bytes, the read
// calls the process made (/proc/self/io syscr, per thousand candidates), and the wall time over
// that of "gdb".

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/RecordBlock.h"
#include "platform/PlatformPaths.h"
#include "tools/FixtureBytes.h"
#include "tools/RecordingWriter.h"

namespace {

using Bytes = FixtureBytes::Bytes;

constexpr size_t UNIT = 22;

// A recording of one block of ten ticks, then the damaged bytes, then one more block.
Bytes RecordingAround(const Bytes& oDamage) {
    auto Block = [](RecordingWriter& w) {
        w.BeginBlock();
        for (int t = 0; t < 10; ++t) {
            w.Timer();
            w.Voice({uint8_t(t), 1, 2, 3});
        }
        w.EndBlock();
    };
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(RecordingWriter::Header());
    Block(oWriter);
    oWriter.WriteRaw(oDamage);
    Block(oWriter);
    return oWriter.Memory();
}

// Units whose ends fEnd gives (an offset in the damaged bytes, 4 bytes into a unit further on).
Bytes Units(size_t iBytes, const std::function<size_t(size_t)>& fEnd) {
    Bytes o(iBytes, 0xEE);
    for (size_t u = 0; u + UNIT <= iBytes; u += UNIT) {
        const size_t iEnd = fEnd(u);
        o[u] = 'G';
        o[u + 1] = 'D';
        o[u + 2] = 'B';
        o[u + 3] = 0;
        FixtureBytes::SetU32(o, u + 4, uint32_t(iEnd - u - UNIT));
        std::fill_n(o.begin() + std::ptrdiff_t(u + 8), 14, 0);
    }
    return o;
}

struct Layout {
    const char* sName;
    std::function<Bytes(size_t)> fMake;
};

// The unit 4 bytes into which an end lands, kept inside the damaged bytes: the last units end
// on the last whole unit.
size_t EndIn(size_t iBytes, size_t iTarget) {
    const size_t iLastUnit = (iBytes / UNIT - 1) * UNIT;
    return std::min(iTarget / UNIT * UNIT, iLastUnit) + 4;
}

std::vector<Layout> Layouts() {
    return {
        {"gdb",
         [](size_t n) {
             Bytes o(n);
             for (size_t i = 0; i < n; ++i)
                 o[i] = uint8_t("GDB"[i % 3]);
             return o;
         }},
        {"next-page", [](size_t n) { return Units(n, [n](size_t u) { return EndIn(n, u + UNIT + 4096); }); }},
        {"past-window",
         [](size_t n) {
             return Units(n, [n](size_t u) {
                 const size_t iFar = u + (6 << 20);
                 return iFar + UNIT <= n ? EndIn(n, iFar) : EndIn(n, u + UNIT + 4096);
             });
         }},
        {"scattered",
         [](size_t n) {
             std::mt19937_64 oRandom(7);
             return Units(n, [n, &oRandom](size_t u) {
                 const size_t iFrom = u + 2 * UNIT;
                 return iFrom + UNIT >= n ? EndIn(n, u + UNIT) : EndIn(n, iFrom + oRandom() % (n - iFrom));
             });
         }},
    };
}

// Read calls the process made so far.
long long ReadCalls() {
    std::ifstream in("/proc/self/io");
    std::string sKey;
    long long iValue = 0;
    while (in >> sKey >> iValue)
        if (sKey == "syscr:")
            return iValue;
    return -1;
}

double CpuSeconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double dWall = 0, dCpu = 0;
    long long iReads = 0;
    bool bBothBlocks = false;
};

Run ReadIndex() {
    PlayReader oReader;
    Run r;
    const long long iReads = ReadCalls();
    const double dCpu = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool bRead = oReader.ReadBlockHeader();
    r.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.dCpu = CpuSeconds() - dCpu;
    r.iReads = ReadCalls() - iReads;
    // Both blocks of ten ticks (a damaged unit read where a block was expected may be kept as a
    // block of none).
    r.bBothBlocks = bRead && std::count_if(PlayController::m_oRecordBlockVector.begin(),
                                           PlayController::m_oRecordBlockVector.end(), [](const auto& pBlock) {
                                               return pBlock->m_iNumberOfTimerPacket == 10;
                                           }) == 2;
    PlayController::m_oRecordBlockVector.clear();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t iMegabytes = 64;
    int iRuns = 3;
    std::string sFolder = PlatformPaths::GetTempFolder();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mb"))
            iMegabytes = size_t(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--runs"))
            iRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dir"))
            sFolder = std::string(argv[i + 1]) + "/";
    }
    const size_t iBytes = iMegabytes << 20;
    std::printf("the look through %zu MB of damaged bytes, %d runs each (load %s)\n", iMegabytes, iRuns,
                BenchFigures::LoadAverage().c_str());
    std::printf("%-12s %9s %9s %9s %12s %9s\n", "layout", "wall s", "cpu s", "MB/s", "reads/1000c", "x gdb");
    double dGdb = 0;
    for (const Layout& l : Layouts()) {
        const std::string sPath = sFolder + "blocklook-" + l.sName + ".rec";
        const Bytes oDamage = l.fMake(iBytes);
        const size_t iCandidates = std::string(l.sName) == "gdb" ? iBytes / 3 : iBytes / UNIT;
        if (!FixtureBytes::WriteFile(sPath, RecordingAround(oDamage))) {
            std::printf("%s: cannot write %s\n", l.sName, sPath.c_str());
            return 1;
        }
        g_sRecordingPath = sPath;
        ReadIndex();  // the file in the page cache
        std::vector<Run> vRuns;
        for (int i = 0; i < iRuns; ++i)
            vRuns.push_back(ReadIndex());
        std::sort(vRuns.begin(), vRuns.end(), [](const Run& a, const Run& b) { return a.dWall < b.dWall; });
        const Run& m = vRuns[vRuns.size() / 2];
        if (dGdb == 0)
            dGdb = m.dWall;
        std::printf("%-12s %9.3f %9.3f %9.0f %12.1f %9.2f%s\n", l.sName, m.dWall, m.dCpu,
                    double(iMegabytes) / m.dWall, 1000.0 * double(m.iReads) / double(iCandidates), m.dWall / dGdb,
                    m.bBothBlocks ? "" : "  (the block after the damage was not found)");
        std::error_code ec;
        std::filesystem::remove(sPath, ec);
    }
    return 0;
}
