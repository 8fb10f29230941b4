#include "converter/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 64, H = 48;

std::string OutputPath(const std::string& sName) {
    std::string sPath = TestFolder() + "/" + sName + ".mp4";
    std::error_code ec;
    fs::remove(sPath, ec);
    return sPath;
}

// Whatever was or was not done before, Close leaves the stage closed: a file only when it was
// opened, and then a whole one; a second Close says the same as the first.
TEST(OutputStage, CloseEndsEveryStateCleanly) {
    struct Row {
        const char* sName;
        bool bSetup, bOpen;
        int iTicks;         // ticks of sound submitted
        bool bPicture;      // the first tick carries a picture
        bool bFinished;     // Close says the file is whole
        size_t iVideoPackets;
    } rows[] = {
        {"never set up", false, false, 0, false, false, 0},
        {"set up, never opened", true, false, 0, false, false, 0},
        {"opened, nothing submitted: the fallback frame", true, true, 0, false, true, 1},
        {"three ticks of sound and one picture", true, true, 3, true, true, 1},
    };
    const std::vector<uint8_t> sGrey(size_t(W) * H * 4, 0x80);
    for (const Row& row : rows) {
        const std::string sPath = OutputPath("stage");
        ConversionAccount uAccount;
        {
            OutputStage oStage(uAccount);
            if (row.bSetup)
                ASSERT_EQ(oStage.Setup(W, H, sPath), ConversionFailure::NONE) << row.sName;
            if (row.bOpen)
                ASSERT_EQ(oStage.Open(), ConversionFailure::NONE) << row.sName;
            for (int t = 0; t < row.iTicks; ++t) {
                int16_t aSamples[OutputStage::SAMPLES_PER_TICK];
                for (int i = 0; i < OutputStage::SAMPLES_PER_TICK; ++i)
                    aSamples[i] = int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 48000.0));
                OutputStage::Picture uPicture;
                uPicture.pFrame = sGrey.data();
                uPicture.iEndRow = H;
                uPicture.bKeyFrame = true;
                EXPECT_TRUE(oStage.SubmitTick(aSamples, row.bPicture && t == 0 ? &uPicture : nullptr)) << row.sName;
            }
            EXPECT_EQ(oStage.Close(sGrey.data()), row.bFinished) << row.sName;
            EXPECT_EQ(oStage.Close(sGrey.data()), row.bFinished) << row.sName << ": a second Close";
        }
        EXPECT_EQ(fs::exists(sPath), row.bOpen) << row.sName;
        if (!row.bOpen)
            continue;
        ProbedMedia m = MediaProbe::Open(sPath);
        ASSERT_TRUE(m.bOpened) << row.sName;
        EXPECT_EQ(m.iErrors, 0) << row.sName << " " << m.sFirstError;
        ASSERT_EQ(m.streams.size(), 2u) << row.sName;
        EXPECT_EQ(size_t(m.CountPackets(0)), row.iVideoPackets) << row.sName;
        EXPECT_EQ(uAccount.iVideoFrames, int64_t(row.iVideoPackets)) << row.sName;
    }
}

// A failure in set-up sticks: Open repeats it and no file is made.
TEST(OutputStage, ASetUpFailureSticks) {
    struct Row {
        const char* sName;
        int iWidth, iHeight;
        std::string sPath;
        ConversionFailure eFailure;
    } rows[] = {
        {"no size", 0, 0, OutputPath("no-size"), ConversionFailure::OUTPUT_SIZE_REFUSED},
        {"a folder that does not exist", W, H, TestFolder() + "/missing-folder/out.mp4",
         ConversionFailure::OUTPUT_FILE_FAILED},
    };
    for (const Row& row : rows) {
        ConversionAccount uAccount;
        OutputStage oStage(uAccount);
        ConversionFailure e = oStage.Setup(row.iWidth, row.iHeight, row.sPath);
        if (e == ConversionFailure::NONE)
            e = oStage.Open();
        EXPECT_EQ(e, row.eFailure) << row.sName;
        EXPECT_EQ(oStage.Open(), row.eFailure) << row.sName << ": the failure sticks";
        EXPECT_FALSE(oStage.Close(nullptr)) << row.sName;
        EXPECT_FALSE(fs::exists(row.sPath)) << row.sName;
    }
}

}  // namespace
