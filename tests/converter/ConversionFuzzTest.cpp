#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ConversionFuzzHarness.h"
#include "tools/FixtureBytes.h"

#if defined(__SANITIZE_ADDRESS__)
// A memory cap for every input: an allocation sized from a damaged file that asks for more
// than this, or a process grown past the RSS limit, ends the run with a report.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024:hard_rss_limit_mb=4096"; }
#endif

// Damaged recordings (bit flips, truncations) through the whole conversion: each ends within
// its time cap with a finished video or a refusal, never a crash, a leak or a read past a
// buffer (the sanitizers watch). Seeded, so a failure repeats; a failing input is kept in the
// test folder to convert again by hand.
TEST(ConversionFuzzTest, DamagedRecordingsConvertOrAreRefused) {
    const std::vector<FixtureScenes::Bytes> vSeeds = ConversionFuzz::Seeds();
    ASSERT_FALSE(vSeeds.empty());
    const std::string sPath = TestFolder() + "/fuzz-input.rec";
    constexpr int INPUTS = 240;
    // A hang detector, not a speed figure: an input under the sanitizers on a loaded machine
    // may take many times its usual second.
    constexpr int TIME_CAP_MS = 60000;
    // The loop as a whole stays within a minute on a small machine: later inputs are left
    // for another run rather than making the suite slow.
    const auto tBudgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    std::mt19937 oRandom(20261214);
    int iRun = 0, iFinished = 0;
    for (int i = 0; i < INPUTS && std::chrono::steady_clock::now() < tBudgetEnd; ++i) {
        const FixtureScenes::Bytes& oSeed = vSeeds[i % vSeeds.size()];
        FixtureScenes::Bytes oInput = i < static_cast<int>(vSeeds.size()) ? oSeed : FixtureBytes::Mutate(oSeed, oRandom, 1 + i % 24);
        const ConversionFuzz::Outcome u = ConversionFuzz::ConvertBytes(oInput.data(), oInput.size(), sPath, TIME_CAP_MS);
        ++iRun;
        if (!u.bEnded || u.iLastProgress < 0) {
            const std::string sKept = TestFolder() + "/fuzz-failure-" + std::to_string(i) + ".rec";
            FixtureBytes::WriteFile(sKept, oInput);
            ADD_FAILURE() << "input " << i << (u.bEnded ? " ended without a word to the dialog" : " did not end in time")
                          << "; kept as " << sKept;
            if (!u.bEnded)
                std::abort();  // a core still running cannot be left behind
            continue;
        }
        // 100 only for a finished video; a refusal says why.
        EXPECT_EQ(u.bFinishedVideo, u.eFailure == ConversionFailure::NONE) << "input " << i;
        iFinished += u.bFinishedVideo;
        if (i < static_cast<int>(vSeeds.size())) {
            EXPECT_TRUE(u.bFinishedVideo) << "seed " << i << " converts";
        }
    }
    EXPECT_GE(iRun, static_cast<int>(vSeeds.size()));
    std::printf("conversion fuzz: %d inputs, %d finished videos\n", iRun, iFinished);
}
