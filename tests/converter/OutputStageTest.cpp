#include "converter/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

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
            if (row.bSetup) {
                ASSERT_EQ(oStage.Setup(W, H, sPath), ConversionFailure::NONE) << row.sName;
            }
            if (row.bOpen) {
                ASSERT_EQ(oStage.Open(), ConversionFailure::NONE) << row.sName;
            }
            for (int t = 0; t < row.iTicks; ++t) {
                OutputStage::Job& uJob = oStage.NextJob();
                for (int i = 0; i < OutputStage::SAMPLES_PER_TICK; ++i)
                    uJob.aSamples[i] = int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 48000.0));
                uJob.bSound = true;
                uJob.bPicture = row.bPicture && t == 0;
                uJob.bKeyFrame = uJob.bPicture;
                if (uJob.bPicture)
                    uJob.sPixels = sGrey;
                oStage.SubmitJob();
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

namespace {

// A file that stops growing at iLimit bytes, as on a full disk, for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t iLimit) {
        m_pOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_uOld);
        rlimit uNew = m_uOld;
        uNew.rlim_cur = iLimit;
        m_bSet = setrlimit(RLIMIT_FSIZE, &uNew) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_uOld);
        std::signal(SIGXFSZ, m_pOldHandler);
    }
    bool IsSet() const { return m_bSet; }

private:
    rlimit m_uOld {};
    void (*m_pOldHandler)(int) = nullptr;
    bool m_bSet = false;
};

}  // namespace

// The video takes its name only when it is whole: a file that cannot be finished (the disk
// fills up) leaves what stood under the name untouched and nothing under a temporary name.
TEST(OutputStage, AFileThatCannotBeFinishedNeverTakesTheName) {
    const std::string sPath = OutputPath("full-disk");
    const std::vector<uint8_t> sOld = {'o', 'l', 'd'};
    {
        std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        std::fwrite(sOld.data(), 1, sOld.size(), pFile);
        std::fclose(pFile);
    }
    const std::vector<uint8_t> sGrey(size_t(W) * H * 4, 0x80);
    ConversionAccount uAccount;
    std::string sTemporary;
    {
        OutputStage oStage(uAccount);
        ASSERT_EQ(oStage.Setup(W, H, sPath), ConversionFailure::NONE);
        sTemporary = oStage.GetTemporaryPath();
        EXPECT_TRUE(fs::exists(sTemporary));
        EXPECT_EQ(fs::path(sTemporary).parent_path(), fs::path(sPath).parent_path());
        ASSERT_EQ(oStage.Open(), ConversionFailure::NONE);
        FileSizeLimit oFull(4096);
        ASSERT_TRUE(oFull.IsSet());
        for (int t = 0; t < 50; ++t) {
            OutputStage::Job& uJob = oStage.NextJob();
            for (int i = 0; i < OutputStage::SAMPLES_PER_TICK; ++i)
                uJob.aSamples[i] = int16_t((i * 7919 + t * 104729) % 16000 - 8000);
            uJob.bSound = true;
            uJob.bPicture = true;
            uJob.bKeyFrame = true;
            uJob.sPixels = sGrey;
            uJob.sPixels[size_t(t) * 4] = uint8_t(t);
            oStage.SubmitJob();
        }
        EXPECT_FALSE(oStage.Close(sGrey.data()));
        EXPECT_EQ(oStage.GetFailure(), ConversionFailure::CLOSING_FAILED);
    }
    std::vector<uint8_t> sNow;
    {
        std::FILE* pFile = std::fopen(sPath.c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        uint8_t aBuffer[16];
        sNow.assign(aBuffer, aBuffer + std::fread(aBuffer, 1, sizeof(aBuffer), pFile));
        std::fclose(pFile);
    }
    EXPECT_EQ(sNow, sOld) << "the old file was overwritten";
    EXPECT_FALSE(fs::exists(sTemporary)) << sTemporary;
}
