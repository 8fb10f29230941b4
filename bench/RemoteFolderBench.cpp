// Remote browsing and remote printing on the receiving side: a 10,240-entry folder listed,
// its listing text built, packed, inflated and read back (the whole round a participant's
// request costs, without the network), and print pages reassembled from 16 KiB slices. Run by
// hand from a Release build.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/web/ClientUtility.h"
#include "client/handlers/PrintJobList.h"
#include "platform/PlatformPaths.h"

namespace {
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path uFolder = fs::path(PlatformPaths::GetTempFolder()) / ("folderbench-" + std::to_string(getpid()));
    fs::create_directories(uFolder);
    for (int i = 0; i < 5120; ++i) {
        fs::create_directory(uFolder / ("folder-" + std::to_string(i)));
        std::ofstream(uFolder / ("file-" + std::to_string(i) + ".txt")) << i;
    }

    double dBest = 1e9;
    size_t iPacked = 0;
    size_t iEntries = 0;
    for (int iRound = 0; iRound < 5; ++iRound) {
        auto t0 = Clock::now();
        std::vector<DirectoryEntry> v;
        ClientUtility::GetDirectoryContent(uFolder.c_str(), &v);
        std::string sText = ClientUtility::BuildListingText(v);
        std::vector<char> vPacked(sText.size() + 1004);
        int n = ClientUtility::Compress(sText.c_str(), int(sText.size() + 1), vPacked.data(), int(vPacked.size()));
        std::vector<char> vText(sText.size() + 1);
        int m = ClientUtility::Decompress(vPacked.data(), n, vText.data(), int(vText.size()));
        std::vector<DirectoryEntry> vBack;
        if (m > 0)
            ClientUtility::ParseListingText(std::string(vText.data(), size_t(m - 1)), true, vBack);
        auto t1 = Clock::now();
        dBest = std::min(dBest, Milliseconds(t0, t1));
        iPacked = size_t(n);
        iEntries = vBack.size();
    }
    std::printf("listing of %zu entries: listed, packed (%zu bytes), inflated and parsed in %.1f ms (best of 5)\n",
                iEntries, iPacked, dBest);
    fs::remove_all(uFolder);

    // Print reassembly: 64 jobs of 4 pages of 4 MiB, 16 KiB per slice.
    constexpr int64_t PAGE = 4 << 20;
    constexpr int64_t SLICE = 16 << 10;
    std::vector<uint8_t> vSlice(SLICE, 0x5a);
    PrintJobList oList;
    int64_t lBytes = 0;
    int iJobs = 0;
    auto t0 = Clock::now();
    for (int iJob = 0; iJob < 64; ++iJob) {
        for (int iPage = 0; iPage < 4; ++iPage) {
            oList.AddPage(1, iPage, 4, PAGE);
            for (int64_t l = 0; l < PAGE; l += SLICE)
                oList.AppendPageData(1, SLICE, vSlice.data());
            lBytes += PAGE;
        }
        iJobs += oList.TakeCompletedJob() != nullptr;
    }
    auto t1 = Clock::now();
    std::printf("print reassembly: %d jobs, %.2f GB/s\n", iJobs, double(lBytes) / (Milliseconds(t0, t1) / 1000.0) / 1e9);
    return 0;
}
