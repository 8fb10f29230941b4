#include "converter/OutputStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "ConverterTestSupport.h"
#include "media/output/EncodeUtility.h"
#include "media/output/H264SliceHeader.h"
#include "media/output/PackageUtility.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"
#include "tools/FixtureBytes.h"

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

// A scene of 410 ticks: a square moving over a gradient at every tick (groups of eleven
// pictures), then 30 lone pictures more than ten ticks apart (each a key picture right after
// another: consecutive IDR pictures), then moving again; sound at every tick.
struct SceneTick {
    bool bPicture = false;
    bool bKeyFrame = false;
    int iFirstRow = 0, iEndRow = 0;  // rows that changed since the last picture
    std::vector<uint8_t> sFrame;
};
std::vector<SceneTick> MovingSquareScene(int w, int h) {
    std::vector<SceneTick> vTicks(410);
    std::vector<uint8_t> sFrame(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &sFrame[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 2), p[1] = uint8_t(y * 3), p[2] = uint8_t(x + y), p[3] = 255;
        }
    std::vector<uint8_t> sBackground = sFrame;
    int iSquareY = -1, iLastKey = -100;
    for (int n = 0; n < int(vTicks.size()); ++n) {
        SceneTick& t = vTicks[n];
        t.bPicture = n < 25 || n >= 400 || (n >= 40 && (n - 40) % 12 == 0);
        if (!t.bPicture)
            continue;
        const int iNewY = (n * 7) % (h - 16), iNewX = (n * 11) % (w - 16);
        // Back to the background where the square was, the square drawn where it is now.
        if (iSquareY >= 0)
            for (int y = iSquareY; y < iSquareY + 16; ++y)
                std::memcpy(&sFrame[size_t(y) * w * 4], &sBackground[size_t(y) * w * 4], size_t(w) * 4);
        for (int y = iNewY; y < iNewY + 16; ++y)
            for (int x = iNewX; x < iNewX + 16; ++x) {
                uint8_t* p = &sFrame[(size_t(y) * w + x) * 4];
                p[0] = 255, p[1] = uint8_t(n * 9), p[2] = 40;
            }
        t.iFirstRow = iSquareY >= 0 ? std::min(iSquareY, iNewY) : 0;
        t.iEndRow = iSquareY >= 0 ? std::max(iSquareY, iNewY) + 16 : h;
        iSquareY = iNewY;
        t.bKeyFrame = iLastKey + 10 < n;
        if (t.bKeyFrame)
            iLastKey = n;
        t.sFrame = sFrame;
    }
    return vTicks;
}

std::vector<int16_t> TickTone(int n) {
    std::vector<int16_t> s(OutputStage::SAMPLES_PER_TICK);
    for (int i = 0; i < OutputStage::SAMPLES_PER_TICK; ++i)
        s[size_t(i)] = int16_t(8000 * std::sin((n * OutputStage::SAMPLES_PER_TICK + i) * 2 * M_PI * 440 / 48000.0));
    return s;
}

// The file as one encoder fed whole frames would write it: sound, then the picture, per tick.
void WriteWithOneEncoder(const std::vector<SceneTick>& vTicks, int w, int h, const std::string& sPath) {
    EncodeUtility oEncoder;
    ASSERT_TRUE(oEncoder.InitAudio());
    ASSERT_TRUE(oEncoder.InitVideo(true, w, h, w, h, OutputStage::VIDEO_BIT_RATE));
    PackageUtility oMuxer(0);
    ASSERT_TRUE(oMuxer.Init(true, sPath, &oEncoder));
    ASSERT_TRUE(oMuxer.Open(true));
    for (size_t n = 0; n < vTicks.size(); ++n) {
        const std::vector<int16_t> sTone = TickTone(int(n));
        for (int i = 0; i < OutputStage::SAMPLES_PER_TICK / OutputStage::SAMPLES_PER_AUDIO_CALL; ++i) {
            StreamingPacket* p = nullptr;
            oEncoder.AddAudio(sTone.data() + i * OutputStage::SAMPLES_PER_AUDIO_CALL,
                              OutputStage::SAMPLES_PER_AUDIO_CALL, nullptr, &p);
            const std::unique_ptr<StreamingPacket> uPacket(p);
            if (p)
                oMuxer.WriteStreamingPacket(true, p, nullptr, nullptr);
        }
        if (vTicks[n].bPicture) {
            ASSERT_TRUE(oEncoder.AddVideo(true, w, h, vTicks[n].bKeyFrame, vTicks[n].sFrame.data(), nullptr));
        }
    }
    ASSERT_TRUE(oMuxer.Close(true, nullptr, nullptr));
}

// MP4 samples carry NAL units behind 4-byte lengths; the slice reader takes start codes.
std::vector<uint8_t> ToAnnexB(const std::vector<uint8_t>& sSample) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= sSample.size();) {
        const size_t n = (size_t(sSample[i]) << 24) | (size_t(sSample[i + 1]) << 16) | (size_t(sSample[i + 2]) << 8) |
                         sSample[i + 3];
        i += 4;
        if (n > sSample.size() - i)
            break;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), sSample.begin() + long(i), sSample.begin() + long(i + n));
        i += n;
    }
    return out;
}

double Psnr(const ProbedPicture& a, const ProbedPicture& b) {
    double fErr = 0;
    for (size_t i = 0; i < a.y.size() && i < b.y.size(); ++i)
        fErr += (double(a.y[i]) - b.y[i]) * (double(a.y[i]) - b.y[i]);
    fErr /= double(std::max<size_t>(a.y.size(), 1));
    return fErr <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / fErr);
}

// The stage hands over only changed rows and encodes groups on several encoder instances:
// with one instance the file holds exactly what one encoder fed whole frames writes; with
// more, the same pictures at the same times, decodable without error, and no two
// consecutive IDR pictures share their idr_pic_id.
TEST(OutputStage, ParallelGroupsKeepThePicturesOfOneEncoder) {
    constexpr int SW = 160, SH = 96;
    const std::vector<SceneTick> vTicks = MovingSquareScene(SW, SH);
    const std::string sReferencePath = OutputPath("one-encoder-whole-frames");
    WriteWithOneEncoder(vTicks, SW, SH, sReferencePath);
    const ProbedMedia uReference = MediaProbe::Open(sReferencePath);
    ASSERT_TRUE(uReference.bOpened);
    ASSERT_EQ(uReference.iErrors, 0) << uReference.sFirstError;

    // The parameter sets the slice reader needs, as every instance writes them.
    VideoContext oSample(SW, SH, OutputStage::VIDEO_BIT_RATE);
    ASSERT_TRUE(oSample.Init(SW, SH));
    H264SliceHeader::SequenceFields uFields;
    ASSERT_TRUE(H264SliceHeader::ReadSequenceFields(oSample.GetCodecContext()->extradata,
                                                    oSample.GetCodecContext()->extradata_size, uFields));

    for (int iEncoders : {1, 2, 3, 4}) {
        const std::string sPath = OutputPath("encoders-" + std::to_string(iEncoders));
        ConversionAccount uAccount;
        {
            OutputStage oStage(uAccount);
            ASSERT_EQ(oStage.Setup(SW, SH, sPath, iEncoders), ConversionFailure::NONE);
            ASSERT_EQ(oStage.Open(), ConversionFailure::NONE);
            for (size_t n = 0; n < vTicks.size(); ++n) {
                const std::vector<int16_t> sTone = TickTone(int(n));
                OutputStage::Picture uPicture;
                uPicture.pFrame = vTicks[n].sFrame.data();
                uPicture.iFirstRow = vTicks[n].iFirstRow;
                uPicture.iEndRow = vTicks[n].iEndRow;
                uPicture.bKeyFrame = vTicks[n].bKeyFrame;
                ASSERT_TRUE(oStage.SubmitTick(sTone.data(), vTicks[n].bPicture ? &uPicture : nullptr));
            }
            ASSERT_TRUE(oStage.Close(nullptr));
            EXPECT_EQ(oStage.GetFailure(), ConversionFailure::NONE);
        }
        const ProbedMedia m = MediaProbe::Open(sPath);
        ASSERT_TRUE(m.bOpened) << iEncoders;
        EXPECT_EQ(m.iErrors, 0) << iEncoders << ": " << m.sFirstError;
        ASSERT_EQ(m.packets.size(), uReference.packets.size()) << iEncoders;
        ASSERT_EQ(m.pictures.size(), uReference.pictures.size()) << iEncoders;
        EXPECT_EQ(uAccount.iVideoFrames, m.CountPackets(0)) << iEncoders;
        int iLastIdrPicId = -1, iConsecutiveIdr = 0;
        for (size_t i = 0; i < m.packets.size(); ++i) {
            const ProbedPacket& a = m.packets[i];
            const ProbedPacket& b = uReference.packets[i];
            EXPECT_EQ(a.iStream, b.iStream) << iEncoders << " packet " << i;
            EXPECT_EQ(a.lPts, b.lPts) << iEncoders << " packet " << i;
            EXPECT_EQ(a.bKey, b.bKey) << iEncoders << " packet " << i;
            if (iEncoders == 1) {
                EXPECT_EQ(a.sData, b.sData) << "one encoder: packet " << i << " as with whole frames";
            }
            if (a.iStream != 0)
                continue;
            const std::vector<uint8_t> sAnnexB = ToAnnexB(a.sData);
            const int iId = H264SliceHeader::ReadIdrPicId(sAnnexB.data(), int(sAnnexB.size()), uFields);
            if (iId >= 0 && iLastIdrPicId >= 0) {
                ++iConsecutiveIdr;
                EXPECT_NE(iId, iLastIdrPicId) << iEncoders << ": consecutive IDR pictures at packet " << i;
            }
            iLastIdrPicId = iId;
        }
        EXPECT_GE(iConsecutiveIdr, 2) << "the scene must have consecutive IDR pictures";
        for (size_t i = 0; i < m.pictures.size(); ++i) {
            EXPECT_EQ(m.pictures[i].lPts, uReference.pictures[i].lPts) << iEncoders << " picture " << i;
            EXPECT_GE(Psnr(m.pictures[i], uReference.pictures[i]), 50.0) << iEncoders << " picture " << i;
        }
    }
}

// An encoder that fails on a picture (its rows cannot be handed over, or it fails to encode
// them, as it does when memory runs out inside it) ends the stage with the encoding failure at
// that picture's tick, whether the failure shows while the ticks are handed over or only when
// Close encodes the last pictures: the file lacks the picture, so nothing is published, what
// stood under the output's name stays byte for byte and nothing is left under a temporary name.
TEST(OutputStage, AnEncoderFailureSavesNothingAndSaysItsTick) {
    constexpr int TICKS = 12;
    struct Row {
        const char* sWhat;
        int iEncoders;
        int64_t iFailAtPicture;  // the picture the seam fails (-1: none)
        int iBrokenPicture;      // a picture without a frame: its rows cannot be handed over (-1: none)
        bool bSeenInClose;       // every tick is taken: only Close can find the failure
    } rows[] = {
        {"rows that cannot be handed over, at the second picture", 2, -1, 1, false},
        {"the encoder fails on the first picture", 1, 0, -1, false},
        {"the encoder fails on the first picture, four instances", 4, 0, -1, false},
        {"the encoder fails on the last picture", 1, TICKS - 1, -1, true},
        {"the encoder fails on the last picture, four instances", 4, TICKS - 1, -1, true},
    };
    const FixtureBytes::Bytes sOld = {'o', 'l', 'd', ' ', 'v', 'i', 'd', 'e', 'o'};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        const std::string sPath = OutputPath("failed-picture");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, sOld));
        ConversionAccount uAccount;
        std::string sTemporary;
        {
            OutputStage oStage(uAccount);
            oStage.FailEncoderAtPictureForTesting(row.iFailAtPicture);
            ASSERT_EQ(oStage.Setup(W, H, sPath, row.iEncoders), ConversionFailure::NONE);
            sTemporary = oStage.GetTemporaryPath();
            ASSERT_EQ(oStage.Open(), ConversionFailure::NONE);
            // Each picture a key picture of its own grey, so the instances share the work; the
            // ticks they show are ten apart from their places.
            std::vector<std::vector<uint8_t>> vFrames;
            for (int t = 0; t < TICKS; ++t)
                vFrames.emplace_back(size_t(W) * H * 4, uint8_t(t * 20));
            bool bAllTaken = true;
            for (int t = 0; t < TICKS; ++t) {
                OutputStage::Picture uPicture;
                uPicture.pFrame = t == row.iBrokenPicture ? nullptr : vFrames[size_t(t)].data();
                uPicture.iEndRow = H;
                uPicture.bKeyFrame = true;
                uPicture.iTick = 10 * t;
                if (!oStage.SubmitTick(TickTone(t).data(), &uPicture)) {
                    bAllTaken = false;
                    EXPECT_FALSE(oStage.SubmitTick(TickTone(t).data(), nullptr)) << "a tick was taken after a failure";
                    break;
                }
            }
            if (row.iBrokenPicture >= 0) {
                EXPECT_FALSE(bAllTaken);
            }
            if (row.bSeenInClose) {
                EXPECT_TRUE(bAllTaken);
            }
            EXPECT_FALSE(oStage.Close(vFrames[0].data()));
            EXPECT_FALSE(oStage.Close(vFrames[0].data())) << "a second Close";
            EXPECT_EQ(oStage.GetFailure(), ConversionFailure::ENCODING_FAILED);
            EXPECT_FALSE(oStage.Published());
        }
        const int64_t iFailedPicture = row.iBrokenPicture >= 0 ? row.iBrokenPicture : row.iFailAtPicture;
        EXPECT_EQ(uAccount.iEncoderFailedTick, 10 * iFailedPicture);
        FixtureBytes::Bytes sNow;
        ASSERT_TRUE(FixtureBytes::ReadFile(sPath, sNow));
        EXPECT_EQ(sNow, sOld) << "the earlier file was replaced";
        EXPECT_FALSE(fs::exists(sTemporary)) << sTemporary;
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
        // Every picture differs and starts a group, so the file grows at every tick.
        std::vector<std::vector<uint8_t>> vFrames(50, sGrey);
        for (int t = 0; t < 50; ++t) {
            int16_t aSamples[OutputStage::SAMPLES_PER_TICK];
            for (int i = 0; i < OutputStage::SAMPLES_PER_TICK; ++i)
                aSamples[i] = int16_t((i * 7919 + t * 104729) % 16000 - 8000);
            vFrames[t][size_t(t) * 4] = uint8_t(t);
            OutputStage::Picture uPicture;
            uPicture.pFrame = vFrames[t].data();
            uPicture.iEndRow = H;
            uPicture.bKeyFrame = true;
            // Once the disk is full the stage may refuse further ticks: that is its failure.
            if (!oStage.SubmitTick(aSamples, &uPicture))
                break;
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

// A conversion given up from another thread (it did not end in time and the process is about
// to go) leaves nothing under the temporary name, at once, and its video never takes the
// output's name, whose earlier file stays; once the video has taken the name, giving up
// changes nothing.
TEST(OutputStage, AGivenUpConversionLeavesNothingAndNeverTakesTheName) {
    struct Row {
        const char* sWhat;
        bool bCloseFirst;  // the video was finished before the conversion was given up
    } rows[] = {{"given up while writing", false}, {"given up after the video took its name", true}};
    const std::vector<uint8_t> sGrey(size_t(W) * H * 4, 0x80);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        const std::string sPath = OutputPath("given-up");
        {
            std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
            ASSERT_NE(pFile, nullptr);
            std::fputs("old", pFile);
            std::fclose(pFile);
        }
        ConversionAccount uAccount;
        OutputStage oStage(uAccount);
        ASSERT_EQ(oStage.Setup(W, H, sPath), ConversionFailure::NONE);
        const std::string sTemporary = oStage.GetTemporaryPath();
        ASSERT_EQ(oStage.Open(), ConversionFailure::NONE);
        int16_t aSamples[OutputStage::SAMPLES_PER_TICK] = {};
        OutputStage::Picture uPicture;
        uPicture.pFrame = sGrey.data();
        uPicture.iEndRow = H;
        uPicture.bKeyFrame = true;
        EXPECT_TRUE(oStage.SubmitTick(aSamples, &uPicture));
        if (row.bCloseFirst) {
            EXPECT_TRUE(oStage.Close(sGrey.data()));
        }
        bool bGivenUp = false;
        std::thread([&] { bGivenUp = oStage.Abandon(); }).join();
        EXPECT_EQ(bGivenUp, !row.bCloseFirst);
        EXPECT_FALSE(fs::exists(sTemporary)) << sTemporary;
        EXPECT_EQ(oStage.Close(sGrey.data()), row.bCloseFirst);
        EXPECT_FALSE(fs::exists(sTemporary)) << sTemporary;
        if (row.bCloseFirst) {
            EXPECT_TRUE(MediaProbe::Open(sPath).bOpened);
        } else {
            EXPECT_EQ(fs::file_size(sPath), 3u) << "the earlier file was replaced";
        }
    }
}

// Without a configured count, the instances are one per processor as long as the conversion's
// reckoned peak (what is held beside them and each instance) stays within the budget: a quarter
// of the memory available, never less than the default budget (which also stands when the
// available memory is unknown). A configured count is taken as it is, within the processors;
// there is always at least one.
TEST(OutputStage, EncoderCountFollowsProcessorsAndMemory) {
    constexpr int64_t MB = int64_t(1) << 20, GB = int64_t(1) << 30, UNKNOWN = 0;
    struct Row {
        int iConfigured, iWidth, iHeight;
        long iProcessors;
        int64_t iAvailable;
        int iExpected;
    } rows[] = {
        {0, 1920, 1080, 8, UNKNOWN, 1},   // 167 MB with one, 230 MB with two: one fits in 200 MB
        {0, 1280, 720, 8, UNKNOWN, 4},    // 82 MB beside 28 MB each: four fit
        {0, 1280, 720, 3, UNKNOWN, 3},    // the processors are the limit
        {0, 3840, 2160, 8, UNKNOWN, 1},   // one does not fit, yet there is one
        {0, 1280, 720, 2, UNKNOWN, 2},
        {0, 64, 48, 64, UNKNOWN, OutputStage::MAX_ENCODERS},
        {6, 1920, 1080, 8, UNKNOWN, 6},   // the key is obeyed beyond the memory budget
        {12, 1280, 720, 8, UNKNOWN, 8},   // never more than the processors
        {1, 640, 360, 8, UNKNOWN, 1},
        {0, 1920, 1080, 0, UNKNOWN, 1},   // the processors unknown
        // The budget from the machine.
        {0, 1920, 1080, 8, 4 * GB, 8},    // a desktop with a few GB free: one per processor
        {0, 1920, 1080, 16, 4 * GB, 14},  // 1 GB holds fourteen beside the rest
        {0, 1920, 1080, 8, 1 * GB, 2},    // 256 MB: two
        {0, 1920, 1080, 8, 512 * MB, 1},  // a quarter is 128 MB: the default budget stands
        {0, 1920, 1080, 8, 100 * MB, 1},  // nearly nothing free: still the default budget
        {0, 1920, 1080, 1, 8 * GB, 1},    // a small machine runs one
        {0, 1920, 1080, 0, 8 * GB, 1},    // the processors unknown
        {0, 1280, 720, 4, 16 * GB, 4},
        {0, 1280, 720, 32, 4 * GB, 16},   // 1 GB holds 33: MAX_ENCODERS is the limit
        {0, 1280, 720, 32, 2 * GB, 15},   // 512 MB holds fifteen
        {0, 3840, 2160, 8, 4 * GB, 3},    // 253 MB each beside 222 MB: three in 1 GB
        {0, 4096, 2304, 8, 8 * GB, 6},    // 2,260 MB with seven: six in 2 GB
        {0, 4096, 2304, 8, 12 * GB, 8},   // 2,548 MB with eight in 3 GB
        {0, 3840, 2160, 8, 512 * MB, 1},
        {0, 3840, 2160, 64, 64 * GB, OutputStage::MAX_ENCODERS},
        {6, 1920, 1080, 8, 8 * GB, 6},    // the key stands whatever the memory
        {12, 1920, 1080, 8, 8 * GB, 8},
        {2, 1920, 1080, 8, 100 * MB, 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OutputStage::EncoderCount(r.iConfigured, r.iWidth, r.iHeight, r.iProcessors, r.iAvailable), r.iExpected)
            << r.iConfigured << " " << r.iWidth << "x" << r.iHeight << " on " << r.iProcessors << " with "
            << (r.iAvailable >> 20) << " MB available";
}

// The count chosen from the machine's memory keeps the conversion's reckoned peak within the
// budget, at every size and budget: a machine with less memory gets fewer instances.
TEST(OutputStage, EncoderCountKeepsTheReckonedPeakWithinTheBudget) {
    constexpr int64_t MB = int64_t(1) << 20;
    const std::pair<int, int> sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {4096, 2304}};
    for (const auto& [w, h] : sizes) {
        int iLast = 0;
        for (int64_t iAvailable = 800 * MB; iAvailable <= 64 * 1024 * MB; iAvailable += 400 * MB) {
            const int n = OutputStage::EncoderCount(0, w, h, OutputStage::MAX_ENCODERS, iAvailable);
            const size_t iBudget = OutputStage::EncoderMemoryBudget(iAvailable);
            if (n > 1) {
                EXPECT_LE(OutputStage::ConversionMemory(w, h, n), iBudget) << w << "x" << h << " with " << n;
            }
            if (n < OutputStage::MAX_ENCODERS) {
                EXPECT_GT(OutputStage::ConversionMemory(w, h, n + 1), iBudget) << w << "x" << h << " with " << n;
            }
            EXPECT_GE(n, iLast) << w << "x" << h << ": more memory, never fewer instances";
            iLast = n;
        }
    }
}

// The estimate the count is chosen by, against what was measured (bench/ConversionBench --motion
// 30 --encoders 1 --encoders 4 --encoders 8, release build; VmHWM less the memory before the
// conversion): what one more instance adds, and the conversion's peak. Never below the
// measurement, so the count chosen from the machine's memory holds; at most a sixth above what
// one more instance adds, a quarter above a peak.
TEST(OutputStage, EncoderMemoryEstimateHoldsWhatWasMeasured) {
    struct Row {
        int iWidth, iHeight;
        size_t iMeasuredMB;
        const char* sWhat;
    } rows[] = {
        {4096, 2304, 274, "the largest picture the encoder takes: 526 MB with one instance, 1,348 MB with four"},
        {4096, 2304, 270, "the largest picture the encoder takes: 526 MB with one instance, 2,420 MB with eight"},
        {1920, 1080, 62, "1080p: 163 MB with one instance, 350 MB with four"},
    };
    for (const Row& r : rows) {
        const size_t iEstimate = OutputStage::EncoderMemory(r.iWidth, r.iHeight);
        EXPECT_GE(iEstimate, r.iMeasuredMB << 20) << r.sWhat << ": estimate " << (iEstimate >> 20) << " MB";
        EXPECT_LE(iEstimate, (r.iMeasuredMB << 20) * 7 / 6) << r.sWhat << ": estimate " << (iEstimate >> 20) << " MB";
    }
    struct Peak {
        int iWidth, iHeight, iEncoders;
        size_t iMeasuredMB;
    } peaks[] = {
        {4096, 2304, 1, 526}, {4096, 2304, 4, 1348}, {4096, 2304, 8, 2420},
        {2560, 1440, 1, 241}, {2560, 1440, 8, 879},
        {1920, 1080, 1, 163}, {1920, 1080, 4, 350},  {1920, 1080, 8, 505},
        {1280, 720, 1, 109},  {1280, 720, 4, 182},   {1280, 720, 8, 256},
    };
    for (const Peak& r : peaks) {
        const size_t iEstimate = OutputStage::ConversionMemory(r.iWidth, r.iHeight, r.iEncoders);
        EXPECT_GE(iEstimate, r.iMeasuredMB << 20)
            << r.iWidth << "x" << r.iHeight << " with " << r.iEncoders << ": estimate " << (iEstimate >> 20) << " MB";
        EXPECT_LE(iEstimate, (r.iMeasuredMB << 20) * 5 / 4)
            << r.iWidth << "x" << r.iHeight << " with " << r.iEncoders << ": estimate " << (iEstimate >> 20) << " MB";
    }
}

TEST(OutputStage, EncoderMemoryBudgetIsAQuarterOfWhatIsAvailable) {
    constexpr int64_t MB = int64_t(1) << 20, GB = int64_t(1) << 30;
    struct Row {
        int64_t iAvailable;
        size_t iExpected;
    } rows[] = {
        {-1, OutputStage::DEFAULT_ENCODER_MEMORY},  // unknown
        {0, OutputStage::DEFAULT_ENCODER_MEMORY},   // unknown
        {400 * MB, OutputStage::DEFAULT_ENCODER_MEMORY},
        {800 * MB, OutputStage::DEFAULT_ENCODER_MEMORY},
        {1 * GB, size_t(256) << 20},
        {6 * GB, size_t(1536) << 20},
        {INT64_MAX, static_cast<size_t>(INT64_MAX / 4)},  // no overflow
    };
    for (const Row& r : rows)
        EXPECT_EQ(OutputStage::EncoderMemoryBudget(r.iAvailable), r.iExpected) << r.iAvailable;
}

// The decoders of cameras without a window get what the budget leaves beside the reckoned
// peak, and nothing when the estimate takes the whole budget (a count set by the caller may
// exceed it).
TEST(OutputStage, MemoryLeftBesideIsTheBudgetLessTheReckonedPeak) {
    constexpr int64_t GB = int64_t(1) << 30;
    struct Row {
        int iWidth, iHeight, iEncoders;
        int64_t iAvailable;
    } rows[] = {
        {1280, 720, 8, 8 * GB},   {1920, 1080, 4, 16 * GB}, {4096, 2304, 1, 4 * GB},
        {4096, 2304, 16, 4 * GB}, {320, 240, 1, 0},          {640, 480, 2, -1},
    };
    for (const Row& r : rows) {
        const size_t iBudget = OutputStage::EncoderMemoryBudget(r.iAvailable);
        const size_t iPeak = OutputStage::ConversionMemory(r.iWidth, r.iHeight, r.iEncoders);
        EXPECT_EQ(OutputStage::MemoryLeftBeside(r.iWidth, r.iHeight, r.iEncoders, r.iAvailable),
                  iBudget > iPeak ? iBudget - iPeak : 0)
            << r.iWidth << " x " << r.iHeight << " with " << r.iEncoders;
    }
    // 16 instances at 4096 x 2304 are reckoned at more than 4 GB's budget: nothing is left.
    EXPECT_EQ(OutputStage::MemoryLeftBeside(4096, 2304, 16, 4 * GB), 0u);
    EXPECT_EQ(OutputStage::MemoryLeftBeside(1280, 720, 8, 8 * GB),
              (size_t(2) << 30) - OutputStage::ConversionMemory(1280, 720, 8));
}
