// Figures for the support core: what one log record costs (open, append, flush, close per
// record), what a posted record costs on the posting thread, and the take-all queue's
// throughput with several producers. Run by hand from a Release build.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/PlatformPaths.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/PostedLogText.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
}  // namespace

int main() {
    const std::string sFolder = PlatformPaths::GetTempFolder() + "supportbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sFolder);
    // The folder and file name are set before the log files are initialized, and the global
    // pointer before the first record is written.
    MyLog::Initialize("Bench");
    MyLog* pLog = MyLog::GetInstance();
    pLog->SetLogFolder(sFolder);
    pLog->SetLogFileName("bench.txt");
    pLog->InitializeLogFiles();
    g_oMyLog = pLog;

    constexpr int kRecords = 20000;
    auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        LOG_WRITE("SupportBench::Write", 0, "record %d with a short message", i);
    auto t1 = Clock::now();
    std::printf("log write:   %d records in %.3f s = %.1f us/record\n", kRecords, Seconds(t0, t1),
                Seconds(t0, t1) * 1e6 / kRecords);

    // Nothing takes from this queue while records are posted, so the first figure is the posting
    // thread's cost alone. The take-all between t1 and t2 belongs to neither figure.
    InboundQueue<PostedLogText> uHelperQueue;
    t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i)
        pLog->PostRecord(&uHelperQueue, "SupportBench::Post", 0, __FILE__, __LINE__, "posted %d", i);
    t1 = Clock::now();
    auto list = uHelperQueue.TakeAll();
    auto t2 = Clock::now();
    for (const auto& pPosted : *list)
        pLog->WriteText(pPosted->m_sText.c_str());
    // Freed before t3 is read, so releasing the records counts towards the later writing.
    list.reset();
    auto t3 = Clock::now();
    std::printf("log post:    %.2f us/record on the posting thread, %.1f us/record written later\n",
                Seconds(t0, t1) * 1e6 / kRecords, Seconds(t2, t3) * 1e6 / kRecords);

    // Four producers push 250,000 items each, 1,000,000 in all.
    constexpr int kProducers = 4, kItems = 250000;
    InboundQueue<int> uQueue;
    t0 = Clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&uQueue] {
            for (int i = 0; i < kItems; ++i)
                uQueue.Push(std::make_unique<int>(i));
        });
    }
    long iTaken = 0, iPasses = 0;
    // The loop ends by count, not when the producers finish, so every pushed item has been taken
    // by then.
    while (iTaken < long(kProducers) * kItems) {
        // Waits only when nothing is queued; the limit of 100 keeps one wait from lasting for
        // ever.
        if (!uQueue.HasItems())
            uQueue.Wait(100);
        auto items = uQueue.TakeAll();
        ++iPasses;
        // An empty take gives null, for example after a wait that ran out, and still counts as a
        // pass.
        if (!items)
            continue;
        iTaken += static_cast<long>(items->size());
    }
    // Threads must be joined before the vector goes, since destroying a joinable std::thread ends
    // the program. The time includes their ending.
    for (auto& t : producers)
        t.join();
    t1 = Clock::now();
    std::printf("queue:       %ld items from %d producers in %.3f s = %.2f M items/s, %ld take-all passes\n",
                iTaken, kProducers, Seconds(t0, t1), iTaken / Seconds(t0, t1) / 1e6, iPasses);

    // The log is reset before its folder is deleted, and pLog is not used after this.
    MyLog::ResetForTesting();
    std::filesystem::remove_all(sFolder);
    return 0;
}
