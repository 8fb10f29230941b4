// Archive throughput on 100 MB: packing (CZLib, with its scratch-file pass) against zlib at
// level 6 alone on the same data in the same 4,096-byte blocks, and unpacking. The data mixes
// text-like and random blocks so that the compressor does real work. Run by hand from a
// Release build.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/PlatformPaths.h"
#include "support/CZLib.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::vector<unsigned char> MakeData(size_t n) {
    std::vector<unsigned char> v(n);
    std::mt19937 uGen(42);
    const char* sWords[] = {"meeting ", "recording ", "presenter ", "camera ", "frame ", "audio ", "0123 ", "\n"};
    for (size_t i = 0; i < n;) {
        if ((i / 65536) % 4 == 3) {  // a quarter of the data does not compress
            for (size_t k = 0; k < 65536 && i < n; ++k)
                v[i++] = static_cast<unsigned char>(uGen());
        } else {
            const char* w = sWords[uGen() % 8];
            for (; *w && i < n; ++w)
                v[i++] = static_cast<unsigned char>(*w);
        }
    }
    return v;
}

// zlib level 6 over a file, streaming 4,096-byte blocks in and out as CZLib does, writing
// the compressed stream to a file.
size_t ZlibAlone(const std::string& sIn, const std::string& sOut) {
    FILE* in = fopen(sIn.c_str(), "rb");
    FILE* out = fopen(sOut.c_str(), "wb");
    z_stream s {};
    deflateInit(&s, 6);
    unsigned char aIn[4096], aOut[4096];
    size_t iTotal = 0;
    int iFlush = Z_NO_FLUSH;
    do {
        size_t n = fread(aIn, 1, sizeof(aIn), in);
        iFlush = n < sizeof(aIn) ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = aIn;
        s.avail_in = static_cast<uInt>(n);
        do {
            s.next_out = aOut;
            s.avail_out = sizeof(aOut);
            deflate(&s, iFlush);
            size_t h = sizeof(aOut) - s.avail_out;
            fwrite(aOut, 1, h, out);
            iTotal += h;
        } while (s.avail_out == 0);
    } while (iFlush != Z_FINISH);
    deflateEnd(&s);
    fclose(in);
    fclose(out);
    return iTotal;
}
}  // namespace

int main() {
    constexpr size_t kBytes = 100u * 1024 * 1024;
    const double fMB = kBytes / 1048576.0;
    std::string sDir = PlatformPaths::GetTempFolder() + "archivebench-" + std::to_string(getpid());
    std::filesystem::create_directories(sDir + "/src/tree");
    {
        auto v = MakeData(kBytes);
        // Ten files of 10 MB, as a folder send would see them.
        for (int i = 0; i < 10; ++i) {
            std::ofstream out(sDir + "/src/tree/part" + std::to_string(i) + ".bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(v.data()) + i * (kBytes / 10), kBytes / 10);
        }
    }

    double fZlibBest = 1e9, fPackBest = 1e9, fUnpackBest = 1e9;
    size_t iCompressed = 0;
    uint64_t lArchive = 0;
    for (int iRound = 0; iRound < 3; ++iRound) {
        auto t0 = Clock::now();
        iCompressed = 0;
        for (int i = 0; i < 10; ++i)
            iCompressed += ZlibAlone(sDir + "/src/tree/part" + std::to_string(i) + ".bin", sDir + "/plain.z");
        auto t1 = Clock::now();
        fZlibBest = std::min(fZlibBest, Seconds(t0, t1));

        CZLib oZip;
        std::string sArchive = oZip.CreateNewZip();
        std::string sFolder = sDir + "/src/tree";
        auto t2 = Clock::now();
        bool bOk = oZip.AddFolderToArchive(sFolder.c_str(), static_cast<int>(sFolder.rfind('/'))) && oZip.FinalizeZip();
        auto t3 = Clock::now();
        if (!bOk) {
            std::printf("packing failed\n");
            return 1;
        }
        fPackBest = std::min(fPackBest, Seconds(t2, t3));
        lArchive = std::filesystem::file_size(sArchive);

        std::filesystem::remove_all(sDir + "/out");
        CZLib oUnzip;
        auto t4 = Clock::now();
        bOk = oUnzip.UnZip(sArchive.c_str(), (sDir + "/out").c_str());
        auto t5 = Clock::now();
        if (!bOk) {
            std::printf("unpacking failed\n");
            return 1;
        }
        fUnpackBest = std::min(fUnpackBest, Seconds(t4, t5));
    }
    std::printf("archive: %.0f MB in 10 files, compressed to %.1f MB (archive %.1f MB); best of 3\n", fMB,
                iCompressed / 1048576.0, lArchive / 1048576.0);
    std::printf("zlib level 6 alone: %.1f MB/s\n", fMB / fZlibBest);
    std::printf("CZLib pack:         %.1f MB/s (time %+.1f%% against zlib alone)\n", fMB / fPackBest,
                (fPackBest / fZlibBest - 1.0) * 100.0);
    std::printf("CZLib unpack:       %.1f MB/s\n", fMB / fUnpackBest);
    std::filesystem::remove_all(sDir);
    return 0;
}
