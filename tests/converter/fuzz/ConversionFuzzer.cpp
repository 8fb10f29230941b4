// libFuzzer target over the whole conversion: each input is a recording, converted to a small
// MP4 or refused. Built with -DQL_BUILD_FUZZERS=ON (clang). Run, seeded from the fixture
// writer's scenes, with a memory and a time cap per input, for example:
//   conversion_fuzzer -rss_limit_mb=3072 -malloc_limit_mb=1024 -timeout=30 CORPUS/
// An empty corpus folder is seeded with the scenes on the first run.

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "converter/ConversionFuzzHarness.h"
#include "tools/FixtureBytes.h"

namespace {
// Longer than any input should take; libFuzzer's -timeout should be set above it.
constexpr int TIME_CAP_MS = 20000;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv) {
    // Seeds for the corpus folders named on the command line that are still empty.
    for (int i = 1; i < *pArgc; ++i) {
        const std::filesystem::path uFolder((*pArgv)[i]);
        std::error_code ec;
        if ((*pArgv)[i][0] == '-' || !std::filesystem::is_directory(uFolder, ec) ||
            !std::filesystem::is_empty(uFolder, ec))
            continue;
        int n = 0;
        for (const FixtureScenes::Bytes& oSeed : ConversionFuzz::Seeds())
            FixtureBytes::WriteFile((uFolder / ("scene-" + std::to_string(n++) + ".rec")).string(), oSeed);
    }
    TestFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t iSize) {
    static const std::string sPath = TestFolder() + "/fuzzer-input.rec";
    const ConversionFuzz::Outcome u = ConversionFuzz::ConvertBytes(pData, iSize, sPath, TIME_CAP_MS);
    // What conversions share for the process (the GUI layer, the font configuration) is made
    // anew for every input, and nothing of it is left for the leak check at exit.
    if (u.bEnded)
        ConverterCore::ReleaseProcessResources();
    // A conversion that does not end, or ends without telling the dialog, is a finding.
    if (!u.bEnded || u.iLastProgress < 0 || u.bFinishedVideo != (u.eFailure == ConversionFailure::NONE))
        std::abort();
    return 0;
}
