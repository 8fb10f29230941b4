#pragma once

// The whole conversion as a fuzz target: recording bytes in, an MP4 or a refusal out. Shared
// by the bounded, fixed-seed loop that runs with the tests (ConversionFuzzTest) and by the
// libFuzzer target (fuzz/ConversionFuzzer.cpp, -DQL_BUILD_FUZZERS=ON).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConverterTestSupport.h"
#include "tools/FixtureScenes.h"

namespace ConversionFuzz {

// Small output and scenes: a conversion takes a fraction of a second under the sanitizers.
constexpr int TARGET_WIDTH = 64;
constexpr int TARGET_HEIGHT = 48;

struct Outcome {
    bool bEnded = false;  // the core's thread ended within the time cap
    ConversionFailure eFailure = ConversionFailure::NONE;
    int iLastProgress = -1;
    bool bFinishedVideo = false;  // 100 was posted
};

// The seeds: the fixture writer's scenes, small, with every packet and item kind, in both
// layouts, with several blocks and with cameras.
inline std::vector<FixtureScenes::Bytes> Seeds() {
    std::vector<FixtureScenes::Bytes> vSeeds;
    for (int iVariant = 0; iVariant < 3; ++iVariant) {
        FixtureScenes::Options o;
        o.iBlocks = 2;
        o.iTicksPerBlock = 4;
        o.iScreenWidth = 64;
        o.iScreenHeight = 48;
        o.iCameraWidth = 32;
        o.iCameraHeight = 32;
        o.uHeader.iBlockDurationInTimer = o.iTicksPerBlock;
        o.cDisplayFormat = iVariant == 1 ? 5 : 0;
        o.iCameras = iVariant == 2 ? 2 : 1;
        o.bScreenVideo = iVariant != 1;
        vSeeds.push_back(FixtureScenes::Scene(o));
    }
    return vSeeds;
}

// Converts the bytes as sPath (a ".rec" name in the test folder). A conversion still running
// after iTimeCapMs is asked to stop; Outcome::bEnded tells whether it then ended.
inline Outcome ConvertBytes(const uint8_t* pData, size_t iSize, const std::string& sPath, int iTimeCapMs) {
    Outcome uOutcome;
    {
        std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
        if (!pFile)
            return uOutcome;
        const bool bWritten = iSize == 0 || std::fwrite(pData, 1, iSize, pFile) == iSize;
        if (std::fclose(pFile) != 0 || !bWritten)
            return uOutcome;
    }
    FakeDialog oDialog;
    {
        ConverterCore oCore(TARGET_WIDTH, TARGET_HEIGHT, sPath);
        oCore.Start();
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeCapMs);
        while (oCore.IsRunning() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (oCore.IsRunning())
            oCore.Stop();
        uOutcome.bEnded = !oCore.IsRunning();
        if (!uOutcome.bEnded)
            return uOutcome;  // the caller reports the hang; the core cannot be deleted
        oCore.Join();
        uOutcome.eFailure = oCore.GetFailure();
    }
    const std::vector<int> vProgress = oDialog.Progress();
    uOutcome.iLastProgress = vProgress.empty() ? -1 : vProgress.back();
    uOutcome.bFinishedVideo = uOutcome.iLastProgress == 100;
    std::error_code ec;
    std::filesystem::remove(sPath, ec);
    std::filesystem::remove(sPath + ".mp4", ec);
    return uOutcome;
}

}  // namespace ConversionFuzz
