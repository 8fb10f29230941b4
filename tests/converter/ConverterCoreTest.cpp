#include "converter/ConverterCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ConverterTestSupport.h"
#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordedMeetingStateDecoders.h"
#include "support/LogFixture.h"
#include "support/ClientBase.h"
#include "support/VideoCommands.h"
#include "support/LogFixture.h"
#include "tools/FixtureBytes.h"
#include "tools/FixtureScenes.h"
#include "tools/MeetingStateWriter.h"
#include "tools/RecordingWriter.h"
#include "tools/ScreenDeltaBuilder.h"
#include "tools/SelfPlayingExe.h"
#include "tools/SpeexToneEncoder.h"
#include "tools/TestPattern.h"
#include "tools/TileEncoder.h"
#include "tools/Vp9FrameEncoder.h"

namespace fs = std::filesystem;

namespace {

std::string Path(const std::string& sName) { return TestFolder() + "/" + sName; }

// A recording copied out of a self-playing file by this process (named "<time>-<pid>.rec");
// the other test programs share the temporary folder and may have their own copies there.
bool IsOurTemporaryRecording(const fs::path& uPath) {
    const std::string sName = uPath.filename().string();
    const std::string sSuffix = "-" + std::to_string(getpid()) + ".rec";
    return sName.size() >= sSuffix.size() && sName.compare(sName.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0;
}

void RemoveOutputs(const std::string& sInput) {
    std::error_code ec;
    fs::remove(sInput + ".mp4", ec);
}

const ProbedStream* VideoStream(const ProbedMedia& m) {
    return m.streams.size() > 0 && m.streams[0].eType == AVMEDIA_TYPE_VIDEO ? &m.streams[0] : nullptr;
}

// A recording of one block: a 320 x 240 screen with four coloured quarters in four tile
// formats, then iExtraTicks ticks of voice only.
std::string WriteQuarters(const std::string& sName, int iExtraTicks = 4) {
    const int W = 320, H = 240;
    RecordingWriter oWriter;
    std::string sPath = Path(sName);
    EXPECT_TRUE(oWriter.OpenFile(sPath));
    oWriter.WriteHeader(RecordingWriter::Header());
    oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
    SpeexToneEncoder oVoice(440.0);
    auto red = TestPattern::Solid(160, 120, 255, 0, 0);
    auto green = TestPattern::Solid(160, 120, 0, 255, 0);
    auto blue = TestPattern::Solid(160, 120, 0, 0, 255);
    auto yellow = TestPattern::Solid(160, 120, 255, 255, 0);
    ScreenDeltaBuilder oDelta;
    oDelta.AddScreenSize(W, H, W, H);
    oDelta.AddTile(2, 0, 0, 160, 120, TileEncoder::EncodePng(red.data(), 160, 120));
    oDelta.AddTile(1, 160, 0, 160, 120, TileEncoder::EncodeJpeg(green.data(), 160, 120, 95));
    oDelta.AddTile(0, 0, 120, 160, 120, TileEncoder::EncodeGif(blue.data(), 160, 120));
    oDelta.AddTile(14, 160, 120, 160, 120, TileEncoder::EncodeWebP(yellow.data(), 160, 120, 90));
    oWriter.Timer();
    oWriter.ScreenDelta(oDelta.Build(true, 1));
    oWriter.Voice(oVoice.NextPacket());
    for (int i = 0; i < iExtraTicks; ++i) {
        oWriter.Timer();
        oWriter.Voice(oVoice.NextPacket());
    }
    EXPECT_TRUE(oWriter.EndBlock());
    EXPECT_TRUE(oWriter.Close());
    RemoveOutputs(sPath);
    return sPath;
}

}  // namespace

TEST(ConverterCore, TargetWidthIsRoundedUpToAMultipleOf8AndHeightToEven) {
    TestFolder();
    struct Row {
        int iWidth, iHeight, iExpectedWidth, iExpectedHeight;
    } rows[] = {{1366, 77, 1368, 78}, {1920, 77, 1920, 78}, {1, 77, 8, 78},     {1024, 77, 1024, 78},
                {801, 601, 808, 602}, {2, 2, 8, 2},       {1366, 768, 1368, 768},
                // Outside the canvas's range nothing is rounded (it is refused later).
                {0, 0, 0, 0},         {-3, -5, -3, -5},   {30000, 30001, 30000, 30001}};
    for (const Row& r : rows) {
        ConverterCore oCore(r.iWidth, r.iHeight);
        EXPECT_EQ(oCore.GetTargetWidth(), r.iExpectedWidth) << r.iWidth << " x " << r.iHeight;
        EXPECT_EQ(oCore.GetTargetHeight(), r.iExpectedHeight) << r.iWidth << " x " << r.iHeight;
        int iWidth = r.iWidth, iHeight = r.iHeight;
        ConverterCore::RoundOutputSize(iWidth, iHeight);
        EXPECT_EQ(iWidth, r.iExpectedWidth);
        EXPECT_EQ(iHeight, r.iExpectedHeight);
    }
}

TEST(ConverterCore, CheckOutputSizeRefusesWhatTheEncoderRefusesOnceRounded) {
    struct Row {
        int iWidth, iHeight;
        bool bTaken;
        const char* sWhat;
        const char* sReason;  // the whole reason, in pixels (empty when taken)
    } rows[] = {
        {801, 601, true, "odd sides are rounded first", ""},
        {16, 16, true, "the encoder's smallest picture", ""},
        {4096, 2304, true, "the encoder's largest 16:9 picture", ""},
        {2, 2, false, "8 x 2 is too small",
         "8 x 2 is too small a picture for the H.264 encoder: the width and height must each be at least 16 pixels"},
        {1, 9999, false, "a width of 8 is too small",
         "8 x 10000 is too small a picture for the H.264 encoder: the width and height must each be at least 16 "
         "pixels"},
        {9999, 9999, false, "a side longer than players take",
         "10000 x 10000 has too long a side for the H.264 encoder: players refuse a video whose width or height is "
         "more than 8688 pixels"},
        {4100, 2304, false, "too large a picture, its width counted up to a multiple of 16",
         "4104 x 2304 is too large a picture for the H.264 encoder: width x height may be at most 9437184 pixels "
         "(4096 x 2304, for example), each side counted up to a multiple of 16"},
        {0, 100, false, "no width", "The width and height must each be between 1 and 16384 pixels"},
        {100, -1, false, "a negative height", "The width and height must each be between 1 and 16384 pixels"},
        {16384, 16, false, "wider than a row can say",
         "16384 x 16 is too wide a picture: a row may be at most 16383 pixels"},
        {20000, 16, false, "wider than the canvas", "The width and height must each be between 1 and 16384 pixels"},
    };
    for (const Row& r : rows) {
        std::string sReason;
        EXPECT_EQ(ConverterCore::CheckOutputSize(r.iWidth, r.iHeight, sReason), r.bTaken) << r.sWhat;
        EXPECT_EQ(sReason, r.sReason) << r.sWhat;
        // Said in pixels, as the user chose the size.
        EXPECT_EQ(sReason.find("macroblock"), std::string::npos) << r.sWhat;
    }
}

TEST(ConverterCore, SceneConvertsToH264AndAacWithTheRecordingsDuration) {
    FixtureScenes::Options o;
    o.uHeader.iBlockDurationInTimer = o.iTicksPerBlock;
    std::string sPath = Path("scene.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::Scene(o)));
    RemoveOutputs(sPath);
    ConversionResult r = Convert(sPath, 640, 360);
    EXPECT_EQ(r.eFailure, ConversionFailure::NONE);
    ASSERT_FALSE(r.vProgress.empty());
    EXPECT_EQ(r.vProgress.back(), 100);
    EXPECT_TRUE(r.vFailures.empty());

    ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_EQ(m.streams.size(), 2u);
    ASSERT_NE(VideoStream(m), nullptr);
    EXPECT_EQ(m.streams[0].eCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(m.streams[0].iWidth, 640);
    EXPECT_EQ(m.streams[0].iHeight, 360);
    EXPECT_EQ(m.streams[1].eCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(m.streams[1].iSampleRate, 48000);
    EXPECT_EQ(m.streams[1].iChannels, 1);
    EXPECT_GT(m.pictures.size(), 1u);
    // 20 ticks of 100 ms; the last AAC frame is completed with silence.
    const size_t iTicks = static_cast<size_t>(o.iBlocks * o.iTicksPerBlock);
    EXPECT_GE(m.audio.size(), iTicks * 4800 - 1024);
    EXPECT_LE(m.audio.size(), iTicks * 4800 + 2 * 1024);
    // The voice is a 440 Hz tone.
    ASSERT_GT(m.audio.size(), 48000u);
    EXPECT_NEAR(MediaProbe::DominantFrequency(m.audio, 48000, 24000, 24000), 440.0, 15.0);
}

// Without a configured count the log says how many encoder instances ran and what the count
// came from (processors, memory available, budget), so a slow conversion can be explained.
TEST(ConverterCore, LogNamesTheEncoderCountAndItsMemoryBudget) {
    LogFixture oLog("encoders");
    ASSERT_TRUE(oLog.Start());
    FixtureScenes::Options o;
    o.uHeader.iBlockDurationInTimer = o.iTicksPerBlock;
    std::string sPath = Path("encoders.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::Scene(o)));
    RemoveOutputs(sPath);
    ASSERT_EQ(Convert(sPath, 640, 360).eFailure, ConversionFailure::NONE);
    const std::string sText = oLog.LogText();
    const size_t iAt = sText.find("encoder instances: ");
    ASSERT_NE(iAt, std::string::npos) << sText;
    const std::string sLine = sText.substr(iAt, sText.find('\n', iAt) - iAt);
    EXPECT_NE(sLine.find("processors online"), std::string::npos) << sLine;
    EXPECT_NE(sLine.find("encoder memory budget"), std::string::npos) << sLine;
    EXPECT_NE(sLine.find("MB available"), std::string::npos) << sLine;
    const std::string sEstimate =
        "encoder memory estimate " + std::to_string(OutputStage::EncoderMemory(640, 360) >> 20) + " MB each at 640 x 360";
    EXPECT_NE(sLine.find(sEstimate), std::string::npos) << sLine;
    EXPECT_GE(std::atoi(sLine.c_str() + std::string("encoder instances: ").size()), 1) << sLine;
}

TEST(ConverterCore, TilesOfEveryFormatLandInTheirQuarter) {
    std::string sPath = WriteQuarters("quarters.rec");
    ConversionResult r = Convert(sPath, 320, 240);
    ASSERT_EQ(r.eFailure, ConversionFailure::NONE);
    ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_FALSE(m.pictures.empty());
    const ProbedPicture& p = m.pictures.back();
    ASSERT_EQ(p.iWidth, 320);
    // The desktop fills the frame (no cameras): screen pixels map one to one.
    EXPECT_EQ(r.uDesktop.m_iWidth, 320);
    EXPECT_TRUE(Near(PixelAt(p, 80, 60), {255, 0, 0})) << "PNG";
    EXPECT_TRUE(Near(PixelAt(p, 240, 60), {0, 255, 0})) << "JPEG";
    EXPECT_TRUE(Near(PixelAt(p, 80, 180), {0, 0, 255})) << "GIF";
    EXPECT_TRUE(Near(PixelAt(p, 240, 180), {255, 255, 0})) << "WebP";
}

TEST(ConverterCore, CopiedRectangleMovesRight) {
    const int W = 320, H = 240;
    std::string sPath = Path("copyrect.rec");
    RecordingWriter oWriter;
    ASSERT_TRUE(oWriter.OpenFile(sPath));
    oWriter.WriteHeader(RecordingWriter::Header());
    oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
    auto red = TestPattern::Solid(160, 240, 255, 0, 0);
    auto white = TestPattern::Solid(160, 240, 255, 255, 255);
    ScreenDeltaBuilder d1;
    d1.AddScreenSize(W, H, W, H);
    d1.AddTile(2, 0, 0, 160, 240, TileEncoder::EncodePng(red.data(), 160, 240));
    d1.AddTile(2, 160, 0, 160, 240, TileEncoder::EncodePng(white.data(), 160, 240));
    oWriter.Timer();
    oWriter.ScreenDelta(d1.Build(true, 1));
    ScreenDeltaBuilder d2;
    d2.AddCopyRect(160, 0, 160, 240, 160, 0);
    oWriter.Timer();
    oWriter.ScreenDelta(d2.Build(false, 2));
    for (int i = 0; i < 3; ++i)
        oWriter.Timer();
    ASSERT_TRUE(oWriter.EndBlock());
    ASSERT_TRUE(oWriter.Close());
    RemoveOutputs(sPath);
    ASSERT_EQ(Convert(sPath, 320, 240).eFailure, ConversionFailure::NONE);
    ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_GE(m.pictures.size(), 2u);
    EXPECT_TRUE(Near(PixelAt(m.pictures.front(), 240, 120), {255, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(m.pictures.back(), 240, 120), {255, 0, 0}));
    EXPECT_TRUE(Near(PixelAt(m.pictures.back(), 80, 120), {255, 0, 0}));
}

TEST(ConverterCore, CameraAndChatAppearInTheirContainers) {
    FixtureScenes::Options o;
    o.bScreenVideo = false;
    o.iCameras = 1;
    o.bChat = true;
    o.uHeader.iBlockDurationInTimer = o.iTicksPerBlock;
    std::string sPath = Path("camera-chat.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::Scene(o)));
    RemoveOutputs(sPath);
    ConversionResult r = Convert(sPath, 960, 540);
    ASSERT_EQ(r.eFailure, ConversionFailure::NONE);
    ASSERT_TRUE(r.uVideo.m_bShow);
    ASSERT_EQ(r.vWindows.size(), 1u);
    ASSERT_TRUE(r.uChat.m_bShow);
    ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_FALSE(m.pictures.empty());
    const ProbedPicture& p = m.pictures.back();
    // The camera window is not black.
    const LayoutWindow& w = r.vWindows[0];
    Rgb c = PixelAt(p, r.uVideo.m_iX + w.m_iX + w.m_iWidth / 2, r.uVideo.m_iY + w.m_iY + w.m_iHeight / 2);
    EXPECT_GT(c.r + c.g + c.b, 60);
    // The chat container holds white text near its bottom.
    int iBright = 0;
    for (int y = r.uChat.m_iY + r.uChat.m_iHeight - 40; y < r.uChat.m_iY + r.uChat.m_iHeight; ++y)
        for (int x = r.uChat.m_iX; x < r.uChat.m_iX + r.uChat.m_iWidth; ++x)
            iBright += p.y[static_cast<size_t>(y) * p.iWidth + x] > 180;
    EXPECT_GT(iBright, 20);
}

TEST(ConverterCore, StopHalfWayLeavesAValidShorterVideo) {
    FixtureScenes::Options o;
    o.iBlocks = 4;
    o.iTicksPerBlock = 100;
    o.bScreenVideo = false;
    o.iCameras = 0;
    o.uHeader.iBlockDurationInTimer = 100;
    std::string sPath = Path("stopped.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::Scene(o)));
    RemoveOutputs(sPath);
    ConversionResult r = Convert(sPath, 320, 240, 30);
    EXPECT_EQ(r.eFailure, ConversionFailure::NONE);
    ASSERT_FALSE(r.vProgress.empty());
    EXPECT_LT(r.vProgress.back(), 100);
    ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_EQ(m.streams.size(), 2u);
    EXPECT_LT(m.audio.size(), static_cast<size_t>(400 * 4800));
    EXPECT_GT(m.audio.size(), 0u);
}

TEST(ConverterCore, SelfPlayingExecutablesInBothLayouts) {
    FixtureScenes::Options o;
    o.iBlocks = 1;
    o.iTicksPerBlock = 5;
    FixtureBytes::Bytes oRecording = FixtureScenes::Scene(o);
    struct Row {
        const char* sName;
        FixtureBytes::Bytes oExe;
    } rows[] = {
        {"boundary.exe", SelfPlayingExe::BoundaryExe(oRecording)},
        {"resource.exe", SelfPlayingExe::ResourceExe(oRecording)},
    };
    for (const Row& row : rows) {
        std::string sPath = Path(row.sName);
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, row.oExe));
        RemoveOutputs(sPath);
        ConversionResult r = Convert(sPath, 320, 240);
        EXPECT_EQ(r.eFailure, ConversionFailure::NONE) << row.sName;
        ASSERT_FALSE(r.vProgress.empty()) << row.sName;
        EXPECT_EQ(r.vProgress.back(), 100) << row.sName;
        ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
        EXPECT_EQ(m.streams.size(), 2u) << row.sName;
        EXPECT_EQ(m.iErrors, 0) << row.sName;
        // The temporary recording is gone.
        for (const auto& e : fs::directory_iterator(PlatformPaths::GetTempFolder()))
            EXPECT_FALSE(IsOurTemporaryRecording(e.path())) << e.path();
    }
}

TEST(ConverterCore, FailuresReachTheDialog) {
    FixtureScenes::Options o;
    o.iBlocks = 1;
    o.iTicksPerBlock = 3;
    std::string sGood = Path("small.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sGood, FixtureScenes::Scene(o)));
    std::string sText = Path("notes.txt");
    ASSERT_TRUE(FixtureBytes::WriteFile(sText, {'h', 'i'}));
    std::string sUpper = Path("upper.REC");
    ASSERT_TRUE(FixtureBytes::WriteFile(sUpper, FixtureScenes::Scene(o)));
    std::string sEmptyExe = Path("nothing.exe");
    ASSERT_TRUE(FixtureBytes::WriteFile(sEmptyExe, FixtureBytes::Bytes(4096, 0x5A)));
    std::string sOneBoundary = Path("one-boundary.exe");
    ASSERT_TRUE(FixtureBytes::WriteFile(
        sOneBoundary, SelfPlayingExe::BoundaryExe(FixtureScenes::Scene(o), SelfPlayingExe::Boundaries::FirstOnly)));
    struct Row {
        std::string sPath;
        int iWidth, iHeight;
        ConversionFailure eFailure;
        const char* sWhat;
    } rows[] = {
        {sText, 320, 240, ConversionFailure::UNKNOWN_EXTENSION, "not a recording"},
        {sUpper, 320, 240, ConversionFailure::UNKNOWN_EXTENSION, "extension test is case-sensitive"},
        {Path("missing.rec"), 320, 240, ConversionFailure::UNREADABLE_INPUT, "missing file"},
        {Path("missing.exe"), 320, 240, ConversionFailure::UNREADABLE_INPUT, "missing executable"},
        {sEmptyExe, 320, 240, ConversionFailure::NO_RECORDING_INSIDE, "no boundary, no resource"},
        {sOneBoundary, 320, 240, ConversionFailure::BAD_RECORDING, "one boundary copy only"},
        {sGood, 0, 0, ConversionFailure::OUTPUT_SIZE_REFUSED, "0 x 0"},
        {sGood, 30000, 200, ConversionFailure::OUTPUT_SIZE_REFUSED, "too wide"},
        {Path(std::string(4100, 'r') + ".rec"), 320, 240, ConversionFailure::PATH_TOO_LONG,
         "a path over 4,096 bytes: the dialog's words"},
        {Path(std::string(4100, 'x') + ".exe"), 320, 240, ConversionFailure::PATH_TOO_LONG,
         "an executable's path over 4,096 bytes"},
        {Path(std::string(300, 'n') + ".rec"), 320, 240, ConversionFailure::PATH_TOO_LONG,
         "a name longer than a folder entry may be"},
    };
    for (const Row& row : rows) {
        RemoveOutputs(row.sPath);
        ConversionResult r = Convert(row.sPath, row.iWidth, row.iHeight);
        EXPECT_EQ(r.eFailure, row.eFailure) << row.sWhat;
        ASSERT_EQ(r.vFailures.size(), 1u) << row.sWhat;
        EXPECT_EQ(r.vFailures[0], static_cast<int>(row.eFailure)) << row.sWhat;
        ASSERT_FALSE(r.vProgress.empty()) << row.sWhat << ": the dialog hears the end";
        EXPECT_LT(r.vProgress.back(), 100) << row.sWhat << ": 100 means a finished video";
    }
}

// Self-playing files whose trailer (the little-endian lengths after the second boundary) is
// damaged: each ends cleanly, with the right failure, and leaves no temporary recording.
TEST(ConverterCore, DamagedSelfPlayingTrailersEndCleanly) {
    FixtureScenes::Options o;
    o.iBlocks = 1;
    o.iTicksPerBlock = 4;
    const FixtureBytes::Bytes oRecording = FixtureScenes::Scene(o);
    const FixtureBytes::Bytes oExe = SelfPlayingExe::BoundaryExe(oRecording);
    const size_t iPrefix =
        SelfPlayingExe::BoundaryPrefix(uint32_t(oRecording.size()), SelfPlayingExe::Boundaries::Both).size();
    // The trailer begins one byte after the second boundary copy.
    const std::string sBoundary(SelfPlayingExe::BOUNDARY, SelfPlayingExe::BOUNDARY_SIZE);
    const std::string sExe(oExe.begin(), oExe.end());
    const size_t iFirst = sExe.find(sBoundary);
    ASSERT_NE(iFirst, std::string::npos);
    const size_t iSecond = sExe.find(sBoundary, iFirst + sBoundary.size());
    ASSERT_NE(iSecond, std::string::npos);
    const size_t iTrailer = iSecond + sBoundary.size() + 1;
    auto Cut = [&](size_t iSize) { return FixtureBytes::Bytes(oExe.begin(), oExe.begin() + iSize); };
    auto Set32 = [&](size_t iAt, uint32_t v) {
        FixtureBytes::Bytes b = oExe;
        for (int i = 0; i < 4; ++i)
            b[iAt + i] = uint8_t(v >> (8 * i));
        return b;
    };
    struct Row {
        const char* sName;
        FixtureBytes::Bytes oExe;
        bool bConverts;
    } rows[] = {
        {"trailer cut inside a length", Cut(iTrailer + 6), false},
        {"trailer ends before the recording length", Cut(iPrefix - 4), false},
        {"first section longer than the file", Set32(iTrailer + 4, 0xFFFFFFFFu), false},
        {"recording length zero", Set32(iPrefix - 4, 0), false},
        {"recording length past the end (copies what is there)", Set32(iPrefix - 4, 0xFFFFFFF0u), true},
    };
    for (const Row& row : rows) {
        const std::string sPath = Path("damaged-trailer.exe");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, row.oExe)) << row.sName;
        RemoveOutputs(sPath);
        ConversionResult r = Convert(sPath, 320, 240);
        ASSERT_FALSE(r.vProgress.empty()) << row.sName;
        if (row.bConverts) {
            EXPECT_EQ(r.eFailure, ConversionFailure::NONE) << row.sName;
            EXPECT_EQ(r.vProgress.back(), 100) << row.sName;
            EXPECT_EQ(MediaProbe::Open(sPath + ".mp4").streams.size(), 2u) << row.sName;
        } else {
            EXPECT_EQ(r.eFailure, ConversionFailure::BAD_RECORDING) << row.sName;
            EXPECT_LT(r.vProgress.back(), 100) << row.sName;
        }
        for (const auto& e : fs::directory_iterator(PlatformPaths::GetTempFolder()))
            EXPECT_FALSE(IsOurTemporaryRecording(e.path())) << row.sName << ": " << e.path();
    }
}

TEST(ConverterCore, DamagedRecordingsConvertWhatIsGoodAndNeverCrash) {
    FixtureScenes::Options o;
    o.iBlocks = 2;
    o.iTicksPerBlock = 6;
    o.iCameras = 1;
    o.uHeader.iBlockDurationInTimer = o.iTicksPerBlock;
    const FixtureBytes::Bytes oGood = FixtureScenes::Scene(o);
    std::mt19937 rng(20261214);
    for (int i = 0; i < 12; ++i) {
        FixtureBytes::Bytes oBad = oGood;
        if (i % 2 == 0) {
            oBad.resize(std::uniform_int_distribution<size_t>(1, oGood.size() - 1)(rng));
        } else {
            for (int k = 0; k < 20; ++k)
                oBad[std::uniform_int_distribution<size_t>(0, oBad.size() - 1)(rng)] ^=
                    static_cast<uint8_t>(1u << (rng() % 8));
        }
        std::string sPath = Path("damaged-" + std::to_string(i) + ".rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oBad));
        RemoveOutputs(sPath);
        ConversionResult r = Convert(sPath, 320, 240);
        ASSERT_FALSE(r.vProgress.empty()) << i;
        if (r.eFailure == ConversionFailure::NONE) {
            ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
            EXPECT_TRUE(m.bOpened) << i;
            EXPECT_EQ(m.streams.size(), 2u) << i << " " << m.sFirstError;
        }
    }
}

TEST(ConverterCore, Width1366BecomesA1368WideVideo) {
    std::string sPath = WriteQuarters("wide.rec", 1);
    ASSERT_EQ(Convert(sPath, 1366, 768).eFailure, ConversionFailure::NONE);
    ProbedMedia m = MediaProbe::Open(sPath + ".mp4", false);
    ASSERT_NE(VideoStream(m), nullptr);
    EXPECT_EQ(m.streams[0].iWidth, 1368);
    EXPECT_EQ(m.streams[0].iHeight, 768);
}

// ---- Hostile recordings -------------------------------------------------------------------

namespace {

// A recording of the given blocks, each with its ticks written by fTick(block, tick, writer).
template <class F>
FixtureBytes::Bytes HostileRecording(int iBlocks, int iTicksPerBlock, F fTick,
                                     RecordingWriter::BlockSections uSections = FixtureScenes::Sections(0, 0, "3.0.519"),
                                     RecordingWriter::Header uHeader = RecordingWriter::Header(),
                                     RecordingWriter::BlockOverrides uOverrides = RecordingWriter::BlockOverrides()) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    for (int b = 0; b < iBlocks; ++b) {
        oWriter.BeginBlock(uSections);
        for (int t = 0; t < iTicksPerBlock; ++t) {
            oWriter.Timer();
            fTick(b, t, oWriter);
        }
        oWriter.EndBlock(uOverrides);
    }
    return oWriter.Memory();
}

// One tick holding one 'V' packet of the given command from user 5, without payload.
FixtureBytes::Bytes OneWebcamCommand(uint16_t hCommand) {
    return HostileRecording(1, 1, [&](int, int, RecordingWriter& w) {
        w.Video(FixtureBytes::WebcamPacket(5, hCommand, 0, "", {}));
    });
}

// The snapshot field of the number of cameras a client shows.
constexpr size_t NUMBER_OF_CAMERA_FIELD = 308;

std::string NewPath(const std::string& sName) {
    const std::string sPath = Path(sName);
    std::error_code ec;
    fs::remove(sPath, ec);
    fs::remove(sPath + ".mp4", ec);
    return sPath;
}

// The camera of CameraHiddenForABlock, converted with its window gone for the middle block,
// shows in the last block what the same recording with the camera always shown does: its
// window in the MP4 matches picture by picture (pictures of the same time).
void ExpectCameraAsIfNeverHidden(const std::string& sPath, const ConversionResult& r) {
    EXPECT_EQ(r.uAccount.iCameraFramesNotShowable, 0);
    EXPECT_GT(r.uAccount.iCameraDecodersWithoutWindowMost, 0);
    FixtureScenes::CameraHiddenOptions uShown;
    uShown.iHiddenBlock = -1;
    const std::string sShown = NewPath("camera-always-shown.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sShown, FixtureScenes::CameraHiddenForABlock(uShown)));
    const ConversionResult rShown = Convert(sShown, 960, 540);
    ASSERT_EQ(rShown.eFailure, ConversionFailure::NONE);
    ASSERT_EQ(rShown.vWindows.size(), 1u);
    ASSERT_EQ(r.vWindows.size(), 1u);
    const LayoutWindow& w = r.vWindows[0];
    ASSERT_EQ(w.m_iX, rShown.vWindows[0].m_iX);
    ASSERT_EQ(w.m_iWidth, rShown.vWindows[0].m_iWidth);
    const int x0 = r.uVideo.m_iX + w.m_iX, y0 = r.uVideo.m_iY + w.m_iY;
    const ProbedMedia mHidden = MediaProbe::Open(sPath + ".mp4");
    const ProbedMedia mShown = MediaProbe::Open(sShown + ".mp4");
    const int iTicks = uShown.iBlocks * uShown.iTicksPerBlock;
    ASSERT_EQ(mShown.pictures.size(), static_cast<size_t>(iTicks)) << "a picture at every tick";
    // The last block's ticks: the camera is back from the first.
    const int64_t lLastBlock = mShown.pictures[static_cast<size_t>(iTicks - uShown.iTicksPerBlock)].lPts;
    int iCompared = 0;
    for (const ProbedPicture& p : mHidden.pictures) {
        if (p.lPts < lLastBlock)
            continue;
        const auto it = std::find_if(mShown.pictures.begin(), mShown.pictures.end(),
                                     [&](const ProbedPicture& q) { return q.lPts == p.lPts; });
        ASSERT_NE(it, mShown.pictures.end()) << p.lPts;
        double dDifference = 0, dBrightness = 0;
        for (int y = y0; y < y0 + w.m_iHeight; ++y)
            for (int x = x0; x < x0 + w.m_iWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * p.iWidth + x;
                dDifference += std::abs(int(p.y[i]) - int(it->y[i]));
                dBrightness += it->y[i];
            }
        const double dArea = double(w.m_iWidth) * w.m_iHeight;
        EXPECT_GT(dBrightness / dArea, 40.0) << "the window shows the camera at " << p.lPts;
        EXPECT_LT(dDifference / dArea, 4.0) << "the same picture at " << p.lPts;
        ++iCompared;
    }
    EXPECT_EQ(iCompared, uShown.iTicksPerBlock);
}

using CameraForm = FixtureScenes::CameraStatedSizeOptions::Form;
using ScreenKind = FixtureScenes::ScreenVideoStatedSizeOptions::Kind;

std::function<FixtureBytes::Bytes()> CameraStatedSizes(CameraForm eForm) {
    return [eForm] {
        FixtureScenes::CameraStatedSizeOptions o;
        o.eForm = eForm;
        return FixtureScenes::CameraStatedSizes(o);
    };
}

std::function<FixtureBytes::Bytes()> ScreenVideoStatedSizes(ScreenKind eKind) {
    return [eKind] {
        FixtureScenes::ScreenVideoStatedSizeOptions o;
        o.eKind = eKind;
        return FixtureScenes::ScreenVideoStatedSizes(o);
    };
}

using LogHolder = std::shared_ptr<std::unique_ptr<LogFixture>>;

// The camera's key frame is shown and each of the five packets after it refused, the log
// saying why.
std::function<void(const std::string&, const ConversionResult&)> ExpectCameraPacketsRefused(LogHolder pLog,
                                                                                            std::string sLogged) {
    return [pLog, sLogged](const std::string&, const ConversionResult& r) {
        EXPECT_EQ(r.uAccount.iWebcamPackets, 6);
        EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1) << "the key frame's picture only";
        EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
        const std::string sLog = (*pLog)->LogText();
        size_t iRefusals = 0;
        for (size_t i = sLog.find(sLogged); i != std::string::npos; i = sLog.find(sLogged, i + 1))
            ++iRefusals;
        EXPECT_EQ(iRefusals, 5u) << sLog;
    };
}

// The screen video's key frame is shown and the frame after it refused from its header.
std::function<void(const std::string&, const ConversionResult&)> ExpectScreenVideoRefused(LogHolder pLog) {
    return [pLog](const std::string&, const ConversionResult& r) {
        EXPECT_EQ(r.uAccount.iScreenVideoFrames, 1);
        EXPECT_EQ(r.uAccount.iScreenVideoFailures, 1);
        const std::string sLog = (*pLog)->LogText();
        EXPECT_NE(sLog.find("screen video: a frame announcing 16384 x 16384, more than 8192 x 8192, refused before "
                            "decoding"),
                  std::string::npos)
            << sLog;
    };
}

// The 30 cameras of CameraKeyFramesAtOnce without a window: their decoders are kept within
// the memory the estimate leaves them, each reckoned at a 4096 x 4096 decoder's, the first
// to send let go first, and the summary says how many went.
void ExpectHiddenDecodersWithinTheirMemory(const ConversionResult& r, const std::string& sLog) {
    const ConversionAccount& a = r.uAccount;
    EXPECT_EQ(a.iWebcamPackets, 30);
    EXPECT_EQ(a.iWebcamPacketsNotShown, 30);
    EXPECT_EQ(a.iCameraFramesDrawn, 0);
    const int64_t iEach = static_cast<int64_t>(CameraVideoAhead::DecoderMemory(4096, 4096));
    const int64_t iKept = std::min<int64_t>(30, a.iCameraHiddenBytesAllowed / iEach);
    EXPECT_EQ(a.iCameraDecodersWithoutWindowMost, iKept);
    EXPECT_EQ(a.iCameraDecodersLetGoForMemory, 30 - iKept);
    EXPECT_EQ(a.iCameraDecodersLetGoForCount, 0);
    EXPECT_EQ(a.iCameraHiddenBytesMost, iKept * iEach);
    EXPECT_LE(a.iCameraHiddenBytesMost, a.iCameraHiddenBytesAllowed);
    EXPECT_NE(sLog.find("let go for memory " + std::to_string(30 - iKept) + ","), std::string::npos) << sLog;
}

// Cameras sending CameraKeyFramesAtOnce's superframes of eight hidden 12-bit 4:4:4
// references: each decoder is reckoned in that depth and chroma (four times an 8-bit 4:2:0
// one's pictures), and all of them stay within the memory the estimate leaves the cameras'
// decoders. Without a window, the first to send are let go for the later ones; with one, the
// packets of the cameras beyond it are refused, not decoded, and the log says so.
void ExpectDeepDecodersWithinTheirMemory(const ConversionResult& r, const std::string& sLog, int iCameras, int iSide,
                                         bool bWindows) {
    const ConversionAccount& a = r.uAccount;
    EXPECT_EQ(a.iWebcamPackets, iCameras);
    EXPECT_EQ(a.iCameraPicturesConverted, 0) << "hidden references give no picture";
    // A camera with a window is reckoned with the pictures it holds and hands on.
    const int64_t iEach = static_cast<int64_t>(CameraVideoAhead::DecoderMemory(iSide, iSide, 24) +
                                               (bWindows ? CameraVideoAhead::ShownPictureMemory(iSide, iSide) : 0));
    const int64_t iKept = std::min<int64_t>(iCameras, a.iCameraHiddenBytesAllowed / iEach);
    EXPECT_LE(a.iCameraDecoderBytesMost, a.iCameraHiddenBytesAllowed);
    EXPECT_EQ(a.iCameraDecoderBytesMost, iKept * iEach);
    if (bWindows) {
        EXPECT_EQ(a.iCameraPacketsRefusedForMemory, iCameras - iKept);
        EXPECT_EQ(a.iCameraDecodersLetGoForMemory, 0);
        EXPECT_EQ(sLog.find("its frames are refused, not decoded") != std::string::npos, iKept < iCameras) << sLog;
        EXPECT_NE(sLog.find("refused for memory " + std::to_string(iCameras - iKept) + ","), std::string::npos)
            << sLog;
    } else {
        EXPECT_EQ(a.iWebcamPacketsNotShown, iCameras);
        EXPECT_EQ(a.iCameraPacketsRefusedForMemory, 0);
        EXPECT_EQ(a.iCameraDecodersWithoutWindowMost, iKept);
        EXPECT_EQ(a.iCameraDecodersLetGoForMemory, iCameras - iKept);
        EXPECT_EQ(a.iCameraHiddenBytesMost, iKept * iEach);
    }
}

// Stopped while cameras decode 4096 x 4096 key frames: the video is whole and was written
// before the decodes under way were waited for (each still ends on its worker). The decodes
// start ahead, while the first tick is handed over, so Stop at its progress message mostly finds
// them under way (jobs of four large pictures each); a worker the machine had not yet run skips
// its job instead, and a Stop at a pulse before the first tick saves nothing (the loop checks
// that). The order is proven without a race by CameraVideoAhead.StopDoesNotWaitForADecodeUnderWay.
void ExpectVideoWrittenBeforeTheDecodesLeftAtStop(const std::string& sPath, const ConversionResult& r,
                                                   const std::string& sLog) {
    EXPECT_LT(r.uAccount.iTicks, 3) << "the replay ended at the tick Stop came in";
    if (r.uAccount.iTicks == 0)
        return;
    const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    EXPECT_FALSE(m.pictures.empty());
    const size_t iWritten = sLog.find(" is written and closed");
    ASSERT_NE(iWritten, std::string::npos) << sLog;
    if (r.uAccount.iCameraDecodesLeftAtStop == 0)
        return;
    const size_t iLeft = sLog.find("camera decodes under way are not waited for");
    ASSERT_NE(iLeft, std::string::npos) << sLog;
    EXPECT_LT(iLeft, iWritten) << sLog;
    const size_t iReturned = sLog.find("the camera decodes under way returned");
    if (iReturned != std::string::npos) {
        EXPECT_GT(iReturned, iWritten) << sLog;
    }
}

// BlockClaimingTicks with the middle block claiming iClaimed of its 30: a finished run replays
// all 90 timer packets, a picture and a tick's samples each, and says so; either run says the
// block's disagreement at most once, with both numbers, and its progress never goes back.
void ExpectEveryTickOfBlockClaimingTicks(const std::string& sPath, const ConversionResult& r, const std::string& sLog,
                                         int iClaimed) {
    const FixtureScenes::BlockClaimingTicksOptions o;
    const int64_t iHeld = int64_t(o.iBlocks) * o.iTicksPerBlock;
    EXPECT_TRUE(std::is_sorted(r.vProgress.begin(), r.vProgress.end())) << "the progress went back";
    const std::string sSaid = "block 1 of 3 holds 30 timer packets where its header says " + std::to_string(iClaimed);
    size_t iSaid = 0;
    for (size_t i = sLog.find(sSaid); i != std::string::npos; i = sLog.find(sSaid, i + 1))
        ++iSaid;
    EXPECT_LE(iSaid, 1u) << sLog;
    if (r.vProgress.back() != 100) {
        EXPECT_LT(r.uAccount.iTicks, iHeld) << "stopped";
        return;
    }
    EXPECT_EQ(iSaid, 1u) << sLog;
    EXPECT_EQ(r.uAccount.iTicks, iHeld);
    EXPECT_EQ(r.uAccount.iTimerPackets, iHeld);
    EXPECT_NE(sLog.find(": finished. ticks replayed 90 of 90, timer packets 90,"), std::string::npos) << sLog;
    // Every tick draws a tile of its own: a picture each (the last tick's may wait for sound
    // that never comes), and 4,800 samples each.
    const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    EXPECT_GE(m.pictures.size(), size_t(iHeld - 1));
    EXPECT_LE(m.pictures.size(), size_t(iHeld));
    EXPECT_GE(m.audio.size(), size_t(iHeld - 1) * OutputStage::SAMPLES_PER_TICK);
}

// The last picture's pixel at the middle of a square tile of iSide drawn at 0, 0 of a screen of
// iWidth x iHeight, the screen scaled into the middle of the desktop container.
Rgb PixelOfTheCornerTile(const ProbedPicture& p, const LayoutWindow& d, int iWidth, int iHeight, int iSide) {
    const double s = std::min(double(d.m_iWidth) / iWidth, double(d.m_iHeight) / iHeight);
    const double dCentre = iSide / 2.0 * s;
    const int x = d.m_iX + int((d.m_iWidth - iWidth * s) / 2 + dCentre);
    const int y = d.m_iY + int((d.m_iHeight - iHeight * s) / 2 + dCentre);
    return PixelAt(p, x, y);
}
Rgb LastPixelOfTheCornerTile(const ProbedMedia& m, const LayoutWindow& d, int iWidth, int iHeight, int iSide) {
    return PixelOfTheCornerTile(m.pictures.back(), d, iWidth, iHeight, iSide);
}

// CoverAfterSlowDeltas with 20 slow deltas, the screen made at the tick before: where the covered
// tile lies, the last picture shows the cover once its delta was applied, the covered tile when
// Stop came between them.
void ExpectCoveredTileOrItsCover(const std::string& sPath, const ConversionResult& r) {
    const ConversionAccount& a = r.uAccount;
    const bool bFinished = r.vProgress.back() == 100;
    // The cover's turn came: the 20 slow tiles and the cover drawn, the covered tile left out.
    const bool bCovered = a.iTilesDrawn == 21;
    EXPECT_TRUE(bCovered || !bFinished) << a.iTilesDrawn;
    if (bCovered) {
        EXPECT_EQ(a.iDrawingItemsUnseen, 1) << "the covered tile is left out";
    } else {
        if (a.iTilesDrawn == 0 && a.iDrawingItemsUnseen == 0)
            return;  // Stop came before the tick reached the covered tile
        EXPECT_EQ(a.iDrawingItemsUnseen, 0) << "a tile left out for a cover that never came";
    }
    const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_FALSE(m.pictures.empty());
    const FixtureScenes::CoverAfterSlowDeltasOptions o;
    const Rgb c = LastPixelOfTheCornerTile(m, r.uDesktop, o.iWidth, o.iHeight, FixtureScenes::COVERED_TILE_SIDE);
    const Rgb uExpected = bCovered ? Rgb {0, 255, 0} : Rgb {255, 0, 0};
    EXPECT_TRUE(Near(c, uExpected)) << (bFinished ? "finished: " : "stopped: ") << c.r << " " << c.g << " " << c.b
                                    << " after " << a.iTilesDrawn << " tiles";
}

// NewScreenAfterSlowDeltas: where the tiles lie, the last picture shows the new screen's green
// tile once its delta was applied, the red tile left out for it when Stop came between them (the
// screen it was drawn into is then the last one).
void ExpectTileLeftOutForANewScreenOrTheNewScreen(const std::string& sPath, const ConversionResult& r) {
    const ConversionAccount& a = r.uAccount;
    const bool bFinished = r.vProgress.back() == 100;
    // The new screen's turn came: its tile drawn, the red one left out for it.
    const bool bNewScreen = a.iDrawingItemsUnseen == 1 && a.iTilesDrawn == 1;
    EXPECT_TRUE(bNewScreen || !bFinished) << a.iDrawingItemsUnseen << " unseen, " << a.iTilesDrawn << " drawn";
    if (!bNewScreen) {
        if (a.iTilesDrawn == 0 && a.iDrawingItemsUnseen == 0)
            return;  // Stop came before the tick reached the red tile
        EXPECT_EQ(a.iDrawingItemsUnseen, 0) << "a tile left out for a new screen that never came";
        EXPECT_EQ(a.iTilesDrawn, 1);
    }
    EXPECT_EQ(a.iScreenVideoFrames, 0) << "a hidden key frame gave a picture";
    EXPECT_EQ(a.iScreenVideoFailures, 0);
    const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
    ASSERT_FALSE(m.pictures.empty());
    const FixtureScenes::NewScreenAfterSlowDeltasOptions o;
    const int iWidth = bNewScreen ? o.iNewWidth : o.iWidth, iHeight = bNewScreen ? o.iNewHeight : o.iHeight;
    const Rgb c = LastPixelOfTheCornerTile(m, r.uDesktop, iWidth, iHeight, FixtureScenes::LEFT_OUT_TILE_SIDE);
    const Rgb uExpected = bNewScreen ? Rgb {0, 255, 0} : Rgb {255, 0, 0};
    EXPECT_TRUE(Near(c, uExpected)) << (bFinished ? "finished: " : "stopped: ") << c.r << " " << c.g << " " << c.b;
}

}  // namespace

// Each row is a recording (or a name) that once hung, stalled, leaked, overflowed or misled:
// every one ends cleanly, with 100 only for a finished video, nothing left under a temporary
// name, and "Stop" pressed at its first progress message ends it as well, its thread with the
// tick it was in rather than after work that goes on unseen.
// The table runs in four parts, each a test of its own (row i in part i % 4), so that no
// part comes near the test bound on a loaded machine (under the sanitizers the whole table
// takes about two minutes on a quiet machine, over ten beside a full build).
constexpr int MALFORMED_PARTS = 4;
class MalformedInputs : public ::testing::TestWithParam<int> {};

TEST_P(MalformedInputs, EndCleanly) {
    struct Row {
        const char* sWhat;
        std::function<std::string()> fMake;  // writes the input, returns its path
        ConversionFailure eFailure;
        std::function<void(const std::string&, const ConversionResult&)> fCheck;
        // The output's size: large enough for camera windows where the row needs them.
        int iWidth = 320, iHeight = 240;
        // What the run stopped at its first progress message must show beside what every row
        // shows (may be empty).
        std::function<void(const std::string&, const ConversionResult&)> fCheckStopped = nullptr;
        // fMake put an earlier video (EARLIER_VIDEO) under the output's name.
        bool bEarlierVideo = false;
    };
    static const FixtureBytes::Bytes EARLIER_VIDEO = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    // A row whose input comes with an earlier video under its output's name.
    auto withEarlierVideo = [](const char* sName, std::function<FixtureBytes::Bytes()> fBytes) {
        return [=] {
            const std::string sPath = NewPath(sName);
            EXPECT_TRUE(FixtureBytes::WriteFile(sPath, fBytes()));
            EXPECT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", EARLIER_VIDEO));
            return sPath;
        };
    };
    auto bytes = [](const char* sName, std::function<FixtureBytes::Bytes()> fBytes) {
        return [=] {
            const std::string sPath = NewPath(sName);
            EXPECT_TRUE(FixtureBytes::WriteFile(sPath, fBytes()));
            return sPath;
        };
    };
    auto fifo = [](const char* sName) {
        return [=] {
            const std::string sPath = NewPath(sName);
            EXPECT_EQ(mkfifo(sPath.c_str(), 0600), 0);
            return sPath;
        };
    };
    FixtureScenes::Options uSmall;
    uSmall.iBlocks = 1;
    uSmall.iTicksPerBlock = 3;
    // The log of a row that reads it, started when its input is made.
    auto pLog = std::make_shared<std::unique_ptr<LogFixture>>();
    // A row whose log is read: the logger started when its input is made.
    auto logged = [pLog](const char* sName, std::function<FixtureBytes::Bytes()> fBytes) {
        return [=] {
            pLog->reset();  // the logger before it ends before the next starts
            *pLog = std::make_unique<LogFixture>(sName);
            EXPECT_TRUE((*pLog)->Start());
            const std::string sPath = NewPath(std::string(sName) + ".rec");
            EXPECT_TRUE(FixtureBytes::WriteFile(sPath, fBytes()));
            return sPath;
        };
    };
    // Finished or stopped, a block's disagreement with its header is said at most once.
    auto ExpectEveryTickOfBlockClaiming = [pLog](int iClaimed) {
        return [pLog, iClaimed](const std::string& sPath, const ConversionResult& r) {
            ExpectEveryTickOfBlockClaimingTicks(sPath, r, (*pLog)->LogText(), iClaimed);
        };
    };
    const Row rows[] = {
        {"webcam command 64 (the client's exit)", bytes("cmd64.rec", [] { return OneWebcamCommand(64); }),
         ConversionFailure::NONE, nullptr},
        {"webcam command 266 (camera stopped: an alert)", bytes("cmd266.rec", [] { return OneWebcamCommand(266); }),
         ConversionFailure::NONE, nullptr},
        {"webcam command 267 (all cameras stopped: an alert)",
         bytes("cmd267.rec", [] { return OneWebcamCommand(267); }), ConversionFailure::NONE, nullptr},
        {"webcam command 255 (camera refused: an alert)", bytes("cmd255.rec", [] { return OneWebcamCommand(255); }),
         ConversionFailure::NONE, nullptr},
        {"webcam command 2414 (the device list)", bytes("cmd2414.rec", [] { return OneWebcamCommand(2414); }),
         ConversionFailure::NONE, nullptr},
        {"a participant who is me with join sequence 0x7FFFFFFF",
         bytes("join-max.rec",
               [] {
                   RecordingWriter::BlockSections u = FixtureScenes::Sections(0, 0, "3.0.519");
                   Participant p;
                   p.m_iUserId = 7;
                   p.m_bIsMe = true;
                   p.m_iJoinSequenceId = 0x7FFFFFFF;
                   p.SetUserName("Me");
                   u.oParticipants = MeetingStateWriter::WriteParticipantList({p});
                   return HostileRecording(1, 2, [](int, int, RecordingWriter&) {}, u);
               }),
         ConversionFailure::NONE, nullptr},
        {"400 chat packets of 250 bytes in one tick",
         bytes("chat-flood.rec",
               [] {
                   return HostileRecording(
                       1, 2,
                       [](int, int t, RecordingWriter& w) {
                           if (t == 0) {
                               ScreenDeltaBuilder oDelta;
                               oDelta.AddScreenSize(64, 48, 64, 48);
                               w.ScreenDelta(oDelta.Build(true, 1));
                           }
                           for (int i = 0; t == 0 && i < 400; ++i)
                               w.Chat(FixtureBytes::ChatText("Flooder " + std::to_string(i), std::string(200, 'w')));
                       },
                       FixtureScenes::Sections(0, 1, "3.0.519"));
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) { EXPECT_GT(r.uChat.m_iWidth, 0) << "drawn"; }},
        {"2,000 blocks claiming 65,535 ticks each",
         bytes("claimed-ticks.rec",
               [] {
                   RecordingWriter::Header h;
                   h.iBlockDurationInTimer = 65535;
                   RecordingWriter::BlockOverrides o;
                   o.hT = 65535;
                   SpeexToneEncoder oVoice(440.0);
                   return HostileRecording(
                       2000, 1, [&](int, int, RecordingWriter& w) { w.Voice(oVoice.NextPacket()); },
                       RecordingWriter::BlockSections(), h, o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             // One message per percent at most, and the closing one; a message repeating the one
             // before it is the pulse of a slow stretch, not a new percentage.
             size_t iChanges = 0;
             for (size_t i = 0; i < r.vProgress.size(); ++i)
                 iChanges += i == 0 || r.vProgress[i] != r.vProgress[i - 1];
             EXPECT_LE(iChanges, 102u);
         }},
        {"a screen of 16383 x 16384",
         bytes("huge-screen.rec",
               [] {
                   return HostileRecording(1, 2, [](int, int t, RecordingWriter& w) {
                       if (t > 0)
                           return;
                       ScreenDeltaBuilder oDelta;
                       oDelta.AddScreenSize(16383, 16384, 16383, 16384);
                       w.ScreenDelta(oDelta.Build(true, 1));
                   });
               }),
         ConversionFailure::SCREEN_TOO_LARGE, nullptr},
        {"a delta of 65,535 items changing the screen and viewport sizes by turns (once minutes a tick)",
         bytes("size-churn.rec",
               [] {
                   FixtureScenes::SizeChurnOptions o;
                   o.iTicksPerBlock = 2;
                   o.iItemsPerDelta = 65535;
                   return FixtureScenes::SizeChurn(o);
               }),
         ConversionFailure::NONE, nullptr},
        {"one tick of 100 deltas changing a screen of 8192 x 4096 by two rows and back, each drawing a pixel (a "
         "minute's work in 9 KB)",
         bytes("size-flips.rec", [] { return FixtureScenes::SizeFlips({}); }), ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iScreenBuffersMade, 1) << "only the tick's last screen is seen";
             EXPECT_EQ(r.uAccount.iDrawingItemsUnseen, 99);
             EXPECT_EQ(r.uAccount.iScreenMemoryAllocations, 1);
             EXPECT_LT(r.uAccount.iScreenBytesFilled, 2 * int64_t(8192) * 4096 * 4) << "filled once, not per delta";
         }},
        {"one tick of 2,000 deltas changing a screen of 8192 x 4096 by two rows and back, each moving all of it "
         "(minutes of work in 80 KB)",
         bytes("size-flip-copies.rec",
               [] {
                   FixtureScenes::SizeFlipOptions o;
                   o.iDeltas = 2000;
                   o.bCopyWholeScreen = true;
                   return FixtureScenes::SizeFlips(o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iDeltas, 2000);
             EXPECT_EQ(r.uAccount.iScreenBuffersMade, 1) << "only the tick's last screen is seen";
             EXPECT_EQ(r.uAccount.iDrawingItemsUnseen, 1999);
             EXPECT_LT(r.uAccount.iScreenBytesFilled, 2 * int64_t(8192) * 4096 * 4) << "filled once, not per delta";
         }},
        {"one delta of 50 WebP tiles, each covering a screen of 8192 x 4096 (a minute of decoding in 70 KB)",
         bytes("covering-tiles.rec",
               [] {
                   // Made once for both runs: each tile takes seconds to encode.
                   static const FixtureBytes::Bytes o = FixtureScenes::CoveringTiles({});
                   return o;
               }),
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTilesDrawn, 1) << "only the last tile is seen";
             EXPECT_EQ(r.uAccount.iDrawingItemsUnseen, 49);
             // The last tile (the 50th: green) is what the video shows.
             ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
             ASSERT_FALSE(m.pictures.empty());
             const Rgb c = PixelAt(m.pictures.back(), r.uDesktop.m_iX + r.uDesktop.m_iWidth / 2,
                                   r.uDesktop.m_iY + r.uDesktop.m_iHeight / 2);
             EXPECT_TRUE(Near(c, {0, 255, 0})) << c.r << " " << c.g << " " << c.b;
         }},
        {"one tick of 200 deltas, each one WebP tile covering a screen of 8192 x 4096",
         bytes("covering-tile-deltas.rec",
               [] {
                   static const FixtureBytes::Bytes o = [] {
                       FixtureScenes::CoveringTileOptions u;
                       u.iTiles = 200;
                       u.iTilesPerDelta = 1;
                       return FixtureScenes::CoveringTiles(u);
                   }();
                   return o;
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iDeltas, 200);
             EXPECT_EQ(r.uAccount.iTilesDrawn, 1) << "only the last tile is seen";
             EXPECT_EQ(r.uAccount.iDrawingItemsUnseen, 199);
         }},
        {"one tick of 20,000 deltas, each flipping the viewport and moving the origin of screen video without "
         "data, at 4096 x 2304 (a layout and a clear of the frame each)",
         bytes("origin-flips.rec", [] { return FixtureScenes::OriginFlips({}); }), ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iDeltas, 20001);
             EXPECT_LE(r.uAccount.iScreenLayouts, 1) << "laid out once a tick";
             EXPECT_LE(r.uAccount.iScreenFrameClears, 2) << "cleared before and after the layout at most";
         },
         4096, 2304},
        {"one delta of 60 cursor shapes, each a one-colour GIF of 8192 x 8192 (3 MB decoding to 15 GB)",
         bytes("cursor-flood.rec", [] { return FixtureScenes::CursorFlood({}); }), ConversionFailure::NONE,
         nullptr},
        {"a 64 x 64 PGF tile of noise, 13 KB (more than the 10,240 bytes a tile's stream once started with)",
         bytes("pgf-noise.rec", [] { return FixtureScenes::PgfTiles({}); }), ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTilesDrawn, 1);
             EXPECT_EQ(r.uAccount.iTilesFailed, 0);
         }},
        {"20 PGF pictures of 1024 x 1024 in 1 x 1 rectangles of a 64 x 64 screen (refused from their header)",
         bytes("pgf-large-pictures.rec",
               [] {
                   FixtureScenes::PgfTileOptions o;
                   o.iTiles = 20;
                   o.iPictureSide = 1024;
                   o.bNoise = false;
                   return FixtureScenes::PgfTiles(o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) { EXPECT_EQ(r.uAccount.iTilesFailed, 20); }},
        {"20 camera key frames announcing 16384 x 16384 in one tick (refused before they are decoded)",
         bytes("camera-announced-size.rec",
               [] {
                   FixtureScenes::CameraBurstOptions o;
                   o.iFrames = 20;
                   o.bAllKeyFrames = true;
                   o.iAnnouncedWidth = o.iAnnouncedHeight = 16384;
                   return FixtureScenes::CameraBurst(o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 20);
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 0);
         },
         960, 540},
        {"30 frames of one camera in one tick (one picture kept)",
         bytes("camera-burst.rec", [] { return FixtureScenes::CameraBurst({}); }), ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 30);
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1) << "the tick's last picture only";
             EXPECT_EQ(r.uAccount.iCameraFramesPassedOver, 29);
         },
         960, 540},
        {"200 senders' cameras appearing one per tick (decoders only for the cameras the layout holds)",
         bytes("camera-crowd.rec", [] { return FixtureScenes::CameraCrowd({}); }), ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 200);
             ASSERT_GT(r.vWindows.size(), 0u);
             EXPECT_LE(r.uAccount.iCameraDecodersMost, static_cast<int64_t>(r.vWindows.size() + 1));
             EXPECT_LE(r.uAccount.iCameraDecodersMost, static_cast<int64_t>(CameraChatCompositor::MAX_SHOWN_CAMERAS));
             EXPECT_GE(r.uAccount.iWebcamPacketsNotShown, 200 - static_cast<int64_t>(r.vWindows.size() + 1));
             EXPECT_GT(r.uAccount.iCameraFramesDrawn, 0) << "the cameras with a window are drawn";
         },
         960, 540},
        {"camera lists of 100,000 entries in each of three blocks",
         bytes("camera-lists.rec", [] { return FixtureScenes::CameraListFlood(3, 100000); }),
         ConversionFailure::NONE, nullptr},
        {"a meeting snapshot claiming 2^31 - 1 cameras (the next conversion sets up its video client by it)",
         bytes("many-cameras.rec",
               [] {
                   RecordingWriter::BlockSections u = FixtureScenes::Sections(0, 0, "3.0.519");
                   SessionStateValues v = SessionStateValues::Capture();
                   v.m_aiValue[NUMBER_OF_CAMERA_FIELD] = 0x7FFFFFFF;
                   u.oSessionState = MeetingStateWriter::WriteSessionState(v);
                   return HostileRecording(1, 2, [](int, int, RecordingWriter&) {}, u);
               }),
         ConversionFailure::NONE,
         [uSmall](const std::string&, const ConversionResult&) {
             ASSERT_EQ(ClientBase::m_iNumberOfCamera.load(), 0x7FFFFFFF) << "the snapshot sets the count";
             const std::string sNext = NewPath("after-many-cameras.rec");
             ASSERT_TRUE(FixtureBytes::WriteFile(sNext, FixtureScenes::Scene(uSmall)));
             EXPECT_EQ(Convert(sNext, 320, 240).eFailure, ConversionFailure::NONE);
             ClientBase::m_iNumberOfCamera = 30;
         }},
        {"a FIFO named .rec", fifo("pipe.rec"), ConversionFailure::UNREADABLE_INPUT, nullptr},
        {"a FIFO named .exe", fifo("pipe.exe"), ConversionFailure::UNREADABLE_INPUT, nullptr},
        {"a folder named .rec",
         [] {
             const std::string sPath = NewPath("folder.rec");
             fs::create_directories(sPath);
             return sPath;
         },
         ConversionFailure::UNREADABLE_INPUT, nullptr},
        {"a missing .rec", [] { return NewPath("absent.rec"); }, ConversionFailure::UNREADABLE_INPUT, nullptr},
        {"the output name is a link to another file",
         [uSmall] {
             const std::string sPath = NewPath("linked.rec");
             EXPECT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::Scene(uSmall)));
             EXPECT_TRUE(FixtureBytes::WriteFile(Path("victim.txt"), {'k', 'e', 'e', 'p'}));
             fs::create_symlink(Path("victim.txt"), sPath + ".mp4");
             return sPath;
         },
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult&) {
             FixtureBytes::Bytes oVictim;
             EXPECT_TRUE(FixtureBytes::ReadFile(Path("victim.txt"), oVictim));
             EXPECT_EQ(oVictim, (FixtureBytes::Bytes {'k', 'e', 'e', 'p'})) << "the link was followed";
             EXPECT_FALSE(fs::is_symlink(sPath + ".mp4"));
         }},
        // A tile's picture is bounded by its tile, and a cover whose delta Stop left unapplied
        // shows nothing.
        {"five PGF pictures of a whole 2048 x 1024 screen, each in a 1 x 1 tile (refused from their header)",
         [pLog, bytes] {
             pLog->reset();  // the logger before it ends before the next starts
             *pLog = std::make_unique<LogFixture>("pgf-screen-pictures");
             EXPECT_TRUE((*pLog)->Start());
             return bytes("pgf-screen-pictures.rec", [] {
                 static const FixtureBytes::Bytes o = FixtureScenes::ScreenPgfPicturesInTinyTiles(5, 2048, 1024);
                 return o;
             })();
         },
         ConversionFailure::NONE,
         [pLog](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTilesFailed, 5);
             EXPECT_EQ(r.uAccount.iTilesDrawn, 0);
             const std::string sLog = (*pLog)->LogText();
             EXPECT_NE(sLog.find("PGF picture of 2048 x 1024 is larger than its 1 x 1 tile: refused"), std::string::npos)
                 << sLog;
         }},
        {"Stop between a covered tile and its cover, 40 deltas of PNG tiles apart",
         bytes("cover-after-slow-deltas.rec",
               [] {
                   static const FixtureBytes::Bytes o = FixtureScenes::CoverAfterSlowDeltas({});
                   return o;
               }),
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iDrawingItemsUnseen, 1) << "the covered tile is left out";
             EXPECT_EQ(r.uAccount.iTilesDrawn, 41);
             // Not stopped, the cover (green) is what the video shows in the screen's corner:
             // the screen is scaled into the middle of the desktop container.
             ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
             ASSERT_FALSE(m.pictures.empty());
             const FixtureScenes::CoverAfterSlowDeltasOptions o;
             const Rgb c =
                 LastPixelOfTheCornerTile(m, r.uDesktop, o.iWidth, o.iHeight, FixtureScenes::COVERED_TILE_SIDE);
             EXPECT_TRUE(Near(c, {0, 255, 0})) << c.r << " " << c.g << " " << c.b;
         }},
        // Stop between them, the covered tile is drawn (the cover is not): the last picture shows
        // what the deltas applied make of the screen.
        {"Stop between a covered tile and its cover, 20 deltas of PNG tiles apart (the covered tile drawn)",
         bytes("cover-after-20-slow-deltas.rec",
               [] {
                   FixtureScenes::CoverAfterSlowDeltasOptions o;
                   o.iSlowDeltas = 20;
                   o.bScreenAtQuietTick = true;
                   static const FixtureBytes::Bytes oBytes = FixtureScenes::CoverAfterSlowDeltas(o);
                   return oBytes;
               }),
         ConversionFailure::NONE, ExpectCoveredTileOrItsCover, 320, 240, ExpectCoveredTileOrItsCover},
        // Stop between a tile left out for a new screen and the new screen's delta: the screen
        // the tile was drawn into is the last one, and shows it (once, it stayed as before).
        {"Stop between a tile and the new screen of its tick, 20 hidden key frames apart (the tile drawn)",
         bytes("new-screen-after-20-slow-deltas.rec",
               [] {
                   static const FixtureBytes::Bytes oBytes = FixtureScenes::NewScreenAfterSlowDeltas({});
                   return oBytes;
               }),
         ConversionFailure::NONE, ExpectTileLeftOutForANewScreenOrTheNewScreen, 320, 240,
         ExpectTileLeftOutForANewScreenOrTheNewScreen},
        // Ticks follow the blocks whatever block duration the header gives (no tick lost while the
        // run says "finished"); a block's lists are decoded when it is loaded, not all of them at
        // the opening.
        {"two blocks of 30 ticks under a header's block duration of 1000 (every tick replayed)",
         bytes("header-duration-1000.rec", [] { return FixtureScenes::BlocksAgainstHeader(1000); }),
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTicks, 60);
             EXPECT_EQ(r.uAccount.iTimerPackets, 60);
             // Every tick draws a tile of its own: a picture each (the last tick's may wait for
             // sound that never comes), and 4,800 samples each.
             const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
             EXPECT_GE(m.pictures.size(), 59u);
             EXPECT_GE(m.audio.size(), size_t(59) * OutputStage::SAMPLES_PER_TICK);
         }},
        {"two blocks of 30 ticks under a header's block duration of 1 (every tick replayed)",
         bytes("header-duration-1.rec", [] { return FixtureScenes::BlocksAgainstHeader(1); }),
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTicks, 60);
             EXPECT_EQ(r.uAccount.iTimerPackets, 60);
             const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
             EXPECT_GE(m.pictures.size(), 59u);
             EXPECT_GE(m.audio.size(), size_t(59) * OutputStage::SAMPLES_PER_TICK);
         }},
        // A block's ticks are the timer packets it holds, whatever its header claims: none is
        // lost while the run says "finished", and the account's total is the file's.
        {"a middle block claiming 0 of its 30 timer packets (every tick replayed)",
         logged("block-claiming-0", [] { return FixtureScenes::BlockClaimingTicks({}); }),
         ConversionFailure::NONE, ExpectEveryTickOfBlockClaiming(0), 320, 240, ExpectEveryTickOfBlockClaiming(0)},
        {"a middle block claiming 5 of its 30 timer packets (every tick replayed)",
         logged("block-claiming-5", [] {
                    FixtureScenes::BlockClaimingTicksOptions o;
                    o.iClaimedTicks = 5;
                    return FixtureScenes::BlockClaimingTicks(o);
                }),
         ConversionFailure::NONE, ExpectEveryTickOfBlockClaiming(5), 320, 240, ExpectEveryTickOfBlockClaiming(5)},
        // Blocks whose headers all claim 0 are loaded as a middle one claiming 0 is, not refused
        // for the headers' total.
        {"a recording whose blocks all claim 0 of their 30 timer packets (every tick replayed)",
         logged("blocks-claiming-0", [] {
                    FixtureScenes::BlockClaimingTicksOptions o;
                    o.iClaimingBlock = -1;
                    return FixtureScenes::BlockClaimingTicks(o);
                }),
         ConversionFailure::NONE, ExpectEveryTickOfBlockClaiming(0), 320, 240, ExpectEveryTickOfBlockClaiming(0)},
        // A recording cut short converts what comes before the cut, and says where it breaks off.
        {"two blocks of 30 ticks cut short at three quarters of the file (the ticks before the cut kept, the run "
         "incomplete)",
         logged("cut-short",
                [] {
                    FixtureBytes::Bytes o = FixtureScenes::BlocksAgainstHeader(30, 2, 30);
                    return FixtureBytes::Truncate(o, o.size() * 3 / 4);
                }),
         ConversionFailure::NONE,
         [pLog](const std::string& sPath, const ConversionResult& r) {
             const int64_t n = r.uAccount.iTicks;
             EXPECT_GT(n, 30);
             EXPECT_LT(n, 60);
             EXPECT_EQ(r.uAccount.uBreak.eWhy, RecordingBreak::FILE_ENDS_EARLY);
             EXPECT_EQ(r.uAccount.uBreak.iTick, n);
             EXPECT_EQ(r.uAccount.uBreak.iBlock, 1);
             const std::string sLog = (*pLog)->LogText();
             const std::string sSaid = ": incomplete: the recording breaks off at 0:0" + std::to_string(n / 10) +
                                       " (tick " + std::to_string(n) + ", block 1, from byte ";
             EXPECT_NE(sLog.find(sSaid), std::string::npos) << sSaid << "\n" << sLog;
             const std::string sWhy = "): the file ends early. ticks replayed " + std::to_string(n) + " of " +
                                      std::to_string(n);
             EXPECT_NE(sLog.find(sWhy), std::string::npos) << sWhy << "\n" << sLog;
             // Every tick kept draws a tile of its own.
             const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
             EXPECT_GE(m.pictures.size(), size_t(n - 1));
         }},
        // A tick cut short by Stop is no converted content: until the first tick whose picture
        // was drawn whole, a Stop saves nothing and leaves an earlier video as it was.
        {"a 4K recording opening with one full-screen screenshot, an earlier video under the output's name",
         withEarlierVideo("opening-screenshot.rec",
                          [] {
                              static const FixtureBytes::Bytes o = FixtureScenes::OpeningScreenshot({});
                              return o;
                          }),
         ConversionFailure::NONE,
         [](const std::string& sPath, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iPicturesCompleted, 1);
             EXPECT_EQ(MediaProbe::Open(sPath + ".mp4").pictures.size(), 1u);
         },
         640, 360, nullptr, true},
        {"300 blocks, each with a camera list at the 3,072-entry cap (the lists of a few blocks held at once)",
         bytes("capped-lists.rec", [] { return FixtureScenes::CameraListFlood(300, MAX_LISTED_USERS); }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iTicks, 600);
             // The blocks stay listed after the replay: only those still loaded hold lists.
             const auto& vBlocks = PlayController::m_oRecordBlockVector;
             ASSERT_EQ(vBlocks.size(), 300u);
             size_t iWithLists = 0;
             for (const auto& pBlock : vBlocks)
                 iWithLists += !pBlock->m_oCameraParticipantList.empty();
             EXPECT_GE(iWithLists, 1u);
             EXPECT_LE(iWithLists, 3u);
         }},
        // Camera work is bounded and goes on for cameras without a window: a camera comes back
        // with its current picture, a frame stating a picture beyond the largest is refused
        // whatever its kind, and a tick converts one picture per camera.
        {"a camera hidden for a block and shown again (frames drawn as if never hidden)",
         bytes("camera-hidden.rec", [] { return FixtureScenes::CameraHiddenForABlock({}); }),
         ConversionFailure::NONE, ExpectCameraAsIfNeverHidden, 960, 540},
        {"an inter frame stating 8192 x 8192 after a 1024 x 1024 key frame (refused, the key frame shown)",
         bytes("camera-inter-oversized.rec", [] { return FixtureScenes::CameraOversizedFrames({}); }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 2);
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1) << "the key frame's picture only";
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
         },
         960, 540},
        {"20 superframes of a small key frame and one stating 8192 x 8192 in one tick (each refused, the key frame "
         "before them shown)",
         bytes("camera-superframes.rec",
               [] {
                   FixtureScenes::CameraOversizedOptions o;
                   o.eKind = FixtureScenes::CameraOversizedOptions::Kind::SUPERFRAME;
                   o.iFrames = 20;
                   o.iWidth = o.iHeight = 640;
                   return FixtureScenes::CameraOversizedFrames(o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 21);
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1) << "one picture of the tick";
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
         },
         960, 540},
        {"30 frames of one camera in one tick, each showing the 1024 x 1024 key frame again (one conversion)",
         bytes("camera-repeats.rec",
               [] {
                   FixtureScenes::CameraRepeatOptions o;
                   o.iWidth = o.iHeight = 1024;
                   return FixtureScenes::CameraRepeats(o);
               }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 31);
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1);
             EXPECT_EQ(r.uAccount.iCameraFramesPassedOver, 30);
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
         },
         960, 540},
        // Every frame libvpx would decode states its size before it is decoded, found as libvpx
        // finds frames: a superframe index that does not add up is refused whole, and a packet
        // without one is decoded as its first frame alone, whatever follows that frame.
        {"five camera packets of one frame stating 16384 x 16384 under a one-frame index as long as the packet "
         "(refused before decoding)",
         logged("camera-index-whole-packet", CameraStatedSizes(CameraForm::ONE_FRAME_WHOLE_PACKET)),
         ConversionFailure::NONE, ExpectCameraPacketsRefused(pLog, "a superframe index whose frames run past the index"),
         960, 540},
        {"five camera superframes whose last frame, stating 16384 x 16384, takes in the index (refused before "
         "decoding)",
         logged("camera-index-last-frame", CameraStatedSizes(CameraForm::LAST_FRAME_TAKES_INDEX)),
         ConversionFailure::NONE, ExpectCameraPacketsRefused(pLog, "a superframe index whose frames run past the index"),
         960, 540},
        {"five camera superframes whose index does not add up, a frame stating 16384 x 16384 running into it "
         "(refused before decoding)",
         logged("camera-index-not-adding-up", CameraStatedSizes(CameraForm::INDEX_NOT_ADDING_UP)),
         ConversionFailure::NONE, ExpectCameraPacketsRefused(pLog, "a superframe index whose frames run past the index"),
         960, 540},
        {"five camera packets of two frames stating 16384 x 16384 without an index (refused before decoding)",
         logged("camera-two-stating", CameraStatedSizes(CameraForm::TWO_STATING_WITHOUT_INDEX)),
         ConversionFailure::NONE,
         ExpectCameraPacketsRefused(pLog, "a frame announcing 16384 x 16384, more than 4096 x 4096, refused before "
                                          "decoding"),
         960, 540},
        {"five camera packets of a key frame followed by one stating 16384 x 16384 without an index (the first "
         "frame decoded, the second never reaching libvpx)",
         logged("camera-stating-after-first", CameraStatedSizes(CameraForm::STATING_AFTER_FIRST_WITHOUT_INDEX)),
         ConversionFailure::NONE,
         [pLog](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iWebcamPackets, 6);
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1) << "the tick's last picture";
             EXPECT_EQ(r.uAccount.iCameraFramesPassedOver, 5) << "every packet decoded";
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
             const std::string sLog = (*pLog)->LogText();
             EXPECT_EQ(sLog.find("refused before decoding"), std::string::npos) << sLog;
             EXPECT_EQ(sLog.find("a new decoder waits"), std::string::npos) << sLog;
         },
         960, 540},
        {"an intra-only screen-video frame stating 16384 x 16384 after a 1024 x 1024 key frame (refused before "
         "decoding)",
         logged("screen-intra-only", ScreenVideoStatedSizes(ScreenKind::INTRA_ONLY)), ConversionFailure::NONE,
         ExpectScreenVideoRefused(pLog), 640, 480},
        {"an inter screen-video frame stating 16384 x 16384 after a 1024 x 1024 key frame (refused before decoding)",
         logged("screen-inter", ScreenVideoStatedSizes(ScreenKind::INTER)), ConversionFailure::NONE,
         ExpectScreenVideoRefused(pLog), 640, 480},
        // Cameras without a window are decoded on within what the memory estimate leaves them;
        // Stop waits for no camera decode under way.
        {"30 listed cameras without a window, each sending a 4096 x 4096 key frame in the same tick (their "
         "decoders within the memory the estimate leaves them)",
         logged("hidden-camera-memory",
                [] {
                    static const FixtureBytes::Bytes o = FixtureScenes::CameraKeyFramesAtOnce({});
                    return o;
                }),
         ConversionFailure::NONE,
         [pLog](const std::string&, const ConversionResult& r) {
             ExpectHiddenDecodersWithinTheirMemory(r, (*pLog)->LogText());
         },
         960, 540},
        {"Stop while four cameras with a window decode four 4096 x 4096 key frames each",
         logged("stop-in-camera-decode",
                [] {
                    static const FixtureBytes::Bytes o = [] {
                        FixtureScenes::CameraKeyFrameOptions u;
                        u.iCameras = 4;
                        u.iFramesEach = 4;
                        u.bWindows = true;
                        return FixtureScenes::CameraKeyFramesAtOnce(u);
                    }();
                    return o;
                }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 4);
             EXPECT_EQ(r.uAccount.iCameraFramesPassedOver, 12);
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 4);
             EXPECT_EQ(r.uAccount.iCameraDecodesLeftAtStop, 0);
         },
         960, 540,
         [pLog](const std::string& sPath, const ConversionResult& r) {
             ExpectVideoWrittenBeforeTheDecodesLeftAtStop(sPath, r, (*pLog)->LogText());
         }},
        // Every camera decoder is reckoned by the depth and chroma its stream states, with a
        // window or without, and a superframe's frames are decoded one at a time, Stop looked
        // at between them.
        {"six listed cameras without a window, each keeping eight hidden 12-bit 4:4:4 references of 1024 x 1024 "
         "(their decoders reckoned in that format, within the memory left)",
         logged("deep-hidden-cameras",
                [] {
                    FixtureScenes::CameraKeyFrameOptions u;
                    u.iCameras = 6;
                    u.iSide = 1024;
                    u.eForm = FixtureScenes::CameraKeyFrameOptions::Form::EIGHT_HIDDEN_12_BIT_444_REFERENCES;
                    static const FixtureBytes::Bytes o = FixtureScenes::CameraKeyFramesAtOnce(u);
                    return o;
                }),
         ConversionFailure::NONE,
         [pLog](const std::string&, const ConversionResult& r) {
             ExpectDeepDecodersWithinTheirMemory(r, (*pLog)->LogText(), 6, 1024, false);
         },
         960, 540},
        {"four cameras with a window, each keeping eight hidden 12-bit 4:4:4 references of 1024 x 1024 (their "
         "decoders reckoned in that format; beyond the memory left a camera's packet is refused)",
         logged("deep-shown-cameras",
                [] {
                    FixtureScenes::CameraKeyFrameOptions u;
                    u.iCameras = 4;
                    u.iSide = 1024;
                    u.bWindows = true;
                    u.eForm = FixtureScenes::CameraKeyFrameOptions::Form::EIGHT_HIDDEN_12_BIT_444_REFERENCES;
                    static const FixtureBytes::Bytes o = FixtureScenes::CameraKeyFramesAtOnce(u);
                    return o;
                }),
         ConversionFailure::NONE,
         [pLog](const std::string&, const ConversionResult& r) {
             ExpectDeepDecodersWithinTheirMemory(r, (*pLog)->LogText(), 4, 1024, true);
         },
         960, 540},
        {"a camera with a window sending one superframe of eight 4096 x 4096 key frames, seven hidden (its last "
         "picture drawn; Stop looked at between the frames)",
         logged("camera-superframe-of-eight",
                [] {
                    FixtureScenes::CameraKeyFrameOptions u;
                    u.iCameras = 1;
                    u.bWindows = true;
                    u.eForm = FixtureScenes::CameraKeyFrameOptions::Form::SUPERFRAME_OF_EIGHT;
                    static const FixtureBytes::Bytes o = FixtureScenes::CameraKeyFramesAtOnce(u);
                    return o;
                }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 1);
             EXPECT_EQ(r.uAccount.iCameraFramesPassedOver, 0) << "one picture for the packet";
             EXPECT_EQ(r.uAccount.iCameraFramesDrawn, 1);
         },
         960, 540,
         [pLog](const std::string& sPath, const ConversionResult& r) {
             ExpectVideoWrittenBeforeTheDecodesLeftAtStop(sPath, r, (*pLog)->LogText());
             // Stopped in the packet, its worker decoded no frame of it after Stop but the one
             // under way.
             const std::string sLog = (*pLog)->LogText();
             if (sLog.find("Stop between the frames of a packet") != std::string::npos) {
                 EXPECT_EQ(r.uAccount.iCameraPicturesConverted, 0);
             }
         }},
        {"a screen-video superframe of eight 4096 x 4096 key frames, seven hidden, after a key frame (each "
         "delta's last picture shown; Stop looked at between the frames)",
         logged("screen-superframe-of-eight",
                [] {
                    FixtureScenes::ScreenVideoStatedSizeOptions u;
                    u.eKind = ScreenKind::SUPERFRAME_OF_EIGHT;
                    u.iWidth = u.iHeight = 4096;
                    static const FixtureBytes::Bytes o = FixtureScenes::ScreenVideoStatedSizes(u);
                    return o;
                }),
         ConversionFailure::NONE,
         [](const std::string&, const ConversionResult& r) {
             EXPECT_EQ(r.uAccount.iScreenVideoFrames, 2);
             EXPECT_EQ(r.uAccount.iScreenVideoFailures, 0);
         },
         640, 480},
    };
    for (size_t i = static_cast<size_t>(GetParam()); i < std::size(rows); i += MALFORMED_PARTS) {
        const Row& row = rows[i];
        for (const bool bStop : {false, true}) {
            const std::string sPath = row.fMake();
            ConversionResult r = Convert(sPath, row.iWidth, row.iHeight, bStop ? 0 : -1);
            const std::string sWhat = std::string(row.sWhat) + (bStop ? ", stopped" : "");
            EXPECT_FALSE(r.bOutlivedStop) << sWhat << ": the work went on after Stop";
            ASSERT_FALSE(r.vProgress.empty()) << sWhat << ": the dialog hears the end";
            if (row.eFailure != ConversionFailure::NONE) {
                EXPECT_EQ(r.eFailure, row.eFailure) << sWhat;
                EXPECT_LT(r.vProgress.back(), 100) << sWhat;
                // What was converted before the failure stays, as a whole video.
                if (fs::exists(sPath + ".mp4")) {
                    EXPECT_EQ(MediaProbe::Open(sPath + ".mp4").streams.size(), 2u) << sWhat;
                }
            } else {
                EXPECT_EQ(r.eFailure, ConversionFailure::NONE) << sWhat;
                if (!bStop) {
                    EXPECT_EQ(r.vProgress.back(), 100) << sWhat;
                }
                // A "Stop" at a progress pulse that came before the first tick whose picture was
                // drawn whole or whose voice was played (a slow start, or a first tick the Stop
                // cut short) saves nothing and
                // leaves an earlier video as it was; once such a tick was replayed it keeps a
                // whole video.
                // (The Stop may also come too late: the conversion finished, and says 100.)
                const bool bNothingConverted =
                    bStop && r.uAccount.iPicturesCompleted == 0 && r.uAccount.iVoiceTicksCompleted == 0 &&
                    r.vProgress.back() < 100;
                EXPECT_EQ(r.bStoppedBeforeConverting, bNothingConverted) << sWhat;
                if (bStop && r.uAccount.iTicks == 0) {
                    EXPECT_EQ(r.uAccount.iPicturesCompleted, 0) << sWhat;
                }
                if (bNothingConverted && row.bEarlierVideo) {
                    FixtureBytes::Bytes oNow;
                    EXPECT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow)) << sWhat;
                    EXPECT_EQ(oNow, EARLIER_VIDEO) << sWhat << ": the earlier video was replaced";
                } else if (bNothingConverted) {
                    EXPECT_FALSE(fs::exists(sPath + ".mp4")) << sWhat << ": a video of nothing was saved";
                } else {
                    EXPECT_EQ(MediaProbe::Open(sPath + ".mp4").streams.size(), 2u) << sWhat;
                }
                if (row.fCheck && !bStop)
                    row.fCheck(sPath, r);
                if (row.fCheckStopped && bStop)
                    row.fCheckStopped(sPath, r);
            }
            // Nothing is left under a temporary name beside the input.
            for (const auto& e : fs::directory_iterator(TestFolder()))
                EXPECT_FALSE(e.path().filename().string().starts_with("." + fs::path(sPath).filename().string()))
                    << sWhat << ": " << e.path();
            std::error_code ec;
            fs::remove_all(sPath, ec);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, MalformedInputs, ::testing::Range(0, MALFORMED_PARTS));

// Every screen or viewport the conversion cannot hold ends it the same way, with its size in
// the log: none is dropped while the conversion goes on without a desktop.
TEST(ConverterCore, ScreensTooLargeEndTheConversionNamingTheirSize) {
    struct Row {
        const char* sWhat;
        uint16_t hScreenWidth, hScreenHeight, hViewportWidth, hViewportHeight;
        const char* sLogged;
    } rows[] = {
        {"a screen one pixel wider than an output side", 16385, 10, 16385, 10, "16385 x 10"},
        {"a screen whose row of bytes needs more than 16 bits", 16384, 10, 16384, 10, "16384 x 10"},
        {"a screen one pixel higher than an output side", 10, 16385, 10, 16385, "10 x 16385"},
        {"a screen within each side but over the pixel cap", 16383, 16383, 16383, 16383, "16383 x 16383"},
        {"a viewport 65,280 wide", 640, 480, 65280, 600, "65280 x 600"},
        {"a viewport wider than a screen row may be", 640, 480, 20000, 10, "20000 x 10"},
    };
    for (const Row& row : rows) {
        LogFixture log("screen-too-large");
        ASSERT_TRUE(log.Start());
        const std::string sPath = NewPath("large-screen.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, HostileRecording(1, 2, [&](int, int t, RecordingWriter& w) {
                                                if (t > 0)
                                                    return;
                                                ScreenDeltaBuilder oDelta;
                                                oDelta.AddScreenSize(row.hScreenWidth, row.hScreenHeight,
                                                                     row.hViewportWidth, row.hViewportHeight);
                                                w.ScreenDelta(oDelta.Build(true, 1));
                                            })));
        ConversionResult r = Convert(sPath, 320, 240);
        EXPECT_EQ(r.eFailure, ConversionFailure::SCREEN_TOO_LARGE) << row.sWhat;
        ASSERT_FALSE(r.vProgress.empty()) << row.sWhat;
        EXPECT_LT(r.vProgress.back(), 100) << row.sWhat;
        const std::string sLog = log.LogText();
        EXPECT_NE(sLog.find(row.sLogged), std::string::npos) << row.sWhat << "\n" << sLog;
        EXPECT_NE(sLog.find("too large"), std::string::npos) << row.sWhat;
        std::error_code ec;
        fs::remove_all(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

namespace {

// A core that asks itself to stop as the frame is laid out for a screen of at least
// iScreenWidth pixels: within the tick that makes that screen, before its picture is drawn. A
// Stop that lands inside a tick whatever the machine's speed.
class StopAtScreenLayout : public ConverterCore {
public:
    StopAtScreenLayout(int iWidth, int iHeight, const std::string& sInput, int iScreenWidth)
        : ConverterCore(iWidth, iHeight, sInput), m_iScreenWidth(iScreenWidth) {}
    void UpdateDisplayFormat() override {
        ConverterCore::UpdateDisplayFormat();
        if (GetScreenBuffer().m_hWidth >= m_iScreenWidth)
            RequestStop();
    }

private:
    const int m_iScreenWidth;
};

}  // namespace

// A tick cut short by Stop is no converted content: until the first tick whose picture was
// drawn whole, a Stop saves nothing, leaves an earlier video byte for byte and says so, also
// after ticks that drew nothing (their fallback picture is not published). After such a tick
// the Stop keeps a whole video as ever.
TEST(ConverterCore, StopWithinATickBeforeAnyWholePictureKeepsAnEarlierVideo) {
    struct Row {
        const char* sWhat;
        FixtureScenes::OpeningScreenshotOptions uOptions;
        bool bSaved;
    };
    auto Options = [](int iQuietTicks, int iSmallTicks, bool bQuietVoice = true) {
        FixtureScenes::OpeningScreenshotOptions o;
        o.iQuietTicks = iQuietTicks;
        o.bQuietVoice = bQuietVoice;
        o.iSmallTicks = iSmallTicks;
        return o;
    };
    const Row rows[] = {
        {"Stop within the first tick, a 4K screenshot's", Options(0, 0), false},
        {"Stop within the 4K screenshot's tick after three empty ticks", Options(3, 0, false), false},
        // The meeting's sound is content: those ticks are kept, under the fallback picture.
        {"Stop within the 4K screenshot's tick after three ticks of voice that drew nothing", Options(3, 0), true},
        {"Stop within the 4K screenshot's tick after two small screenshots drawn whole", Options(0, 2), true},
        // Voice that is not there is not sound: packets that decode to nothing convert nothing.
        {"Stop within the 4K screenshot's tick after three ticks of voice that decodes to nothing",
         [&] {
             FixtureScenes::OpeningScreenshotOptions o = Options(3, 0);
             o.bQuietVoiceUndecodable = true;
             return o;
         }(),
         false},
    };
    const FixtureBytes::Bytes oEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("stop-within-a-tick");
        ASSERT_TRUE(oLog.Start());
        const std::string sPath = NewPath("stop-within-a-tick.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::OpeningScreenshot(row.uOptions)));
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oEarlier));
        FakeDialog oDialog;
        ConversionAccount uAccount;
        bool bStoppedBeforeConverting = false;
        {
            StopAtScreenLayout oCore(640, 360, sPath, row.uOptions.iWidth);
            ASSERT_TRUE(oCore.Start());
            // A bound against a hang only.
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (oCore.IsRunning() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(oCore.IsRunning());
            oCore.Join();
            uAccount = oCore.GetAccount();
            bStoppedBeforeConverting = oCore.StoppedBeforeConverting();
            EXPECT_EQ(oCore.GetFailure(), ConversionFailure::NONE);
        }
        const int64_t iTicks = row.uOptions.iQuietTicks + row.uOptions.iSmallTicks + 1;
        EXPECT_EQ(uAccount.iTicks, iTicks) << "the Stop came within the screenshot's tick";
        EXPECT_EQ(uAccount.iPicturesCompleted, row.uOptions.iSmallTicks);
        EXPECT_EQ(uAccount.iVoiceTicksCompleted, row.uOptions.bQuietVoice && !row.uOptions.bQuietVoiceUndecodable
                                                     ? iTicks - 1
                                                     : row.uOptions.iSmallTicks);
        EXPECT_EQ(bStoppedBeforeConverting, !row.bSaved);
        const std::vector<int> vProgress = oDialog.Progress();
        ASSERT_FALSE(vProgress.empty());
        EXPECT_LT(vProgress.back(), 100);
        const std::string sLog = oLog.LogText();
        FixtureBytes::Bytes oNow;
        ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow));
        if (row.bSaved) {
            EXPECT_NE(oNow, oEarlier);
            const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
            EXPECT_EQ(m.streams.size(), 2u);
            EXPECT_GE(m.pictures.size(), row.uOptions.iSmallTicks > 0 ? 2u : 1u);
            EXPECT_FALSE(m.audio.empty()) << "the voice before the Stop was not kept";
            EXPECT_NE(sLog.find(": stopped. ticks replayed"), std::string::npos) << sLog;
        } else {
            EXPECT_EQ(oNow, oEarlier) << "the earlier video was replaced";
            EXPECT_EQ(vProgress.back(), 0);
            EXPECT_NE(sLog.find(": stopped before anything was converted, nothing saved. ticks replayed " +
                                std::to_string(iTicks)),
                      std::string::npos)
                << sLog;
        }
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".stop-within-a-tick.rec")) << e.path();
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

// A block holding more timer packets than are read ends the run with the ticks it gave, said
// to be incomplete with the count of what was left, never "finished"; stopped at its first
// progress message it ends as any other. (A row of the malformed-input table in all but its
// place: its hour and a half of sound takes most of a minute to encode.)
TEST(ConverterCore, ABlockOf70000TimerPacketsEndsTheRunIncompleteWithTheCountLeft) {
    constexpr int64_t MAX = PlayReader::MAX_TIMER_PACKETS_PER_BLOCK;
    for (const bool bStop : {false, true}) {
        SCOPED_TRACE(bStop ? "stopped at the first progress message" : "converted to the end");
        LogFixture oLog("timer-packets-70000");
        ASSERT_TRUE(oLog.Start());
        const std::string sPath = NewPath("timer-packets-70000.rec");
        const auto oTile = TestPattern::Solid(16, 16, 200, 200, 200);
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, HostileRecording(1, 70000, [&](int, int t, RecordingWriter& w) {
                                                if (t > 0)
                                                    return;
                                                ScreenDeltaBuilder oDelta;
                                                oDelta.AddScreenSize(64, 48, 64, 48);
                                                oDelta.AddTile(2, 0, 0, 16, 16,
                                                               TileEncoder::EncodePng(oTile.data(), 16, 16));
                                                w.ScreenDelta(oDelta.Build(true, 1));
                                            })));
        const ConversionResult r = Convert(sPath, 320, 240, bStop ? 0 : -1);
        EXPECT_FALSE(r.bOutlivedStop);
        EXPECT_EQ(r.eFailure, ConversionFailure::NONE);
        ASSERT_FALSE(r.vProgress.empty());
        const std::string sLog = oLog.LogText();
        EXPECT_EQ(sLog.find(": finished."), std::string::npos) << sLog;
        // Once the block was loaded (its first tick replayed), the timer packets past the first
        // 65,535 are counted however far the replay went.
        if (r.uAccount.iTicks > 0) {
            EXPECT_EQ(r.uAccount.uBreak.eWhy, RecordingBreak::DATA_LEFT_UNREAD);
            EXPECT_EQ(r.uAccount.iTimerPacketsLeftUnread, 70000 - MAX);
        }
        // Counted without decoding: the sound alone would take more than a gigabyte.
        const ProbedMedia m = MediaProbe::Open(sPath + ".mp4", false);
        if (r.bStoppedBeforeConverting) {
            // A slow start: the Stop came before the first tick's picture was drawn whole.
            EXPECT_TRUE(bStop);
            EXPECT_FALSE(fs::exists(sPath + ".mp4"));
            EXPECT_NE(sLog.find(": stopped before anything was converted, nothing saved."), std::string::npos)
                << sLog;
        } else {
            ASSERT_EQ(m.streams.size(), 2u);
        }
        if (!bStop) {
            EXPECT_EQ(r.vProgress.back(), 100) << "what was read is a finished video";
            EXPECT_EQ(r.uAccount.iTicks, MAX);
            // Past an hour, the time reads as hours.
            EXPECT_NE(sLog.find(": incomplete: the recording breaks off at 1:49:13 (tick 65535, block 0, from byte "),
                      std::string::npos)
                << sLog;
            EXPECT_NE(sLog.find("): data was left unread; 4465 timer packets of block 0 were not replayed. ticks replayed "
                                "65535 of 65535"),
                      std::string::npos)
                << sLog;
            // The sound of every tick replayed is written: AAC frames of 1,024 samples.
            const int iAudio = m.streams[0].iWidth > 0 ? 1 : 0;
            EXPECT_GE(int64_t(m.CountPackets(iAudio)) * 1024, (MAX - 1) * OutputStage::SAMPLES_PER_TICK);
        } else {
            EXPECT_LT(r.vProgress.back(), 100);
            EXPECT_LT(r.uAccount.iTicks, MAX);
            if (!r.bStoppedBeforeConverting) {
                EXPECT_NE(sLog.find(": stopped. ticks replayed"), std::string::npos) << sLog;
            }
        }
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".timer-packets-70000.rec")) << e.path();
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

// A refused conversion publishes nothing: a video already under the output's name (one the
// user agreed to replace, expecting a conversion) stays byte for byte, whether the refusal came
// at the first tick or after pictures were written, and nothing is left under a temporary name.
TEST(ConverterCore, RefusedConversionLeavesAnExistingVideoAsItWas) {
    struct Row {
        const char* sWhat;
        int iRefusedAtTick;
    } rows[] = {
        {"a 16,384-pixel screen at the first tick", 0},
        {"a 16,384-pixel screen after five ticks of pictures", 5},
    };
    const FixtureBytes::Bytes oOldVideo = {'o', 'l', 'd', ' ', 'v', 'i', 'd', 'e', 'o'};
    for (const Row& row : rows) {
        const std::string sPath = NewPath("refused.rec");
        auto red = TestPattern::Solid(64, 48, 255, 0, 0);
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, HostileRecording(1, 8, [&](int, int t, RecordingWriter& w) {
                                                ScreenDeltaBuilder oDelta;
                                                if (t == row.iRefusedAtTick) {
                                                    oDelta.AddScreenSize(16384, 16, 16384, 16);
                                                } else if (t < row.iRefusedAtTick) {
                                                    oDelta.AddScreenSize(64, 48, 64, 48);
                                                    oDelta.AddTile(2, 0, 0, 64, 48,
                                                                   TileEncoder::EncodePng(red.data(), 64, 48));
                                                } else {
                                                    return;
                                                }
                                                w.ScreenDelta(oDelta.Build(true, static_cast<uint16_t>(t)));
                                            })));
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oOldVideo));
        ConversionResult r = Convert(sPath, 320, 240);
        EXPECT_EQ(r.eFailure, ConversionFailure::SCREEN_TOO_LARGE) << row.sWhat;
        ASSERT_EQ(r.vFailures.size(), 1u) << row.sWhat << ": the refusal is shown";
        EXPECT_EQ(r.vFailures[0], static_cast<int>(ConversionFailure::SCREEN_TOO_LARGE)) << row.sWhat;
        ASSERT_FALSE(r.vProgress.empty()) << row.sWhat;
        EXPECT_LT(r.vProgress.back(), 100) << row.sWhat;
        FixtureBytes::Bytes oNow;
        ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow)) << row.sWhat;
        EXPECT_EQ(oNow, oOldVideo) << row.sWhat << ": the existing video was replaced";
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".refused.rec")) << row.sWhat << ": " << e.path();
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

namespace {

// A core whose thread waits, before any of its work, until the test lets it go: a "Stop" given
// meanwhile lands before the first tick whatever the machine's speed.
class CoreHeldBeforeItsWork : public ConverterCore {
public:
    CoreHeldBeforeItsWork(int iWidth, int iHeight, const std::string& sPath, std::atomic<bool>& rRelease)
        : ConverterCore(iWidth, iHeight, sPath), m_rRelease(rRelease) {}

protected:
    void Run() override {
        // Bounded only against a test that failed before letting it go.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!m_rRelease.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ConverterCore::Run();
    }

private:
    std::atomic<bool>& m_rRelease;
};

}  // namespace

// "Stop" before the first tick is replayed saves nothing: no fallback picture and moment of
// silence take the output's name, an earlier video there stays byte for byte, nothing is left
// under a temporary name, the dialog hears the end below 100 and no failure, and the core says
// it was stopped before converting.
TEST(ConverterCore, StopBeforeTheFirstTickSavesNothingAndLeavesAnEarlierVideoAsItWas) {
    const struct {
        const char* sWhat;
        bool bEarlier;
    } rows[] = {{"no video of the name before", false}, {"an earlier video of the name", true}};
    const FixtureBytes::Bytes oOldVideo = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'v', 'i', 'd', 'e', 'o'};
    const std::string sPath = WriteQuarters("stopped-before.rec");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sWhat);
        RemoveOutputs(sPath);
        if (row.bEarlier) {
            ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oOldVideo));
        }
        FakeDialog oDialog;
        std::atomic<bool> bRelease {false};
        CoreHeldBeforeItsWork oCore(320, 240, sPath, bRelease);
        ASSERT_TRUE(oCore.Start());
        oCore.RequestStop();
        bRelease = true;
        oCore.Join();
        EXPECT_FALSE(oCore.IsRunning());
        EXPECT_TRUE(oCore.StoppedBeforeConverting());
        EXPECT_EQ(oCore.GetFailure(), ConversionFailure::NONE);
        EXPECT_EQ(oCore.GetAccount().iTicks, 0);
        EXPECT_EQ(oCore.GetAccount().iVideoFrames, 0) << "a fallback picture was written";
        EXPECT_EQ(oCore.GetAccount().iAudioPackets, 0);
        EXPECT_EQ(oDialog.Failures(), std::vector<int>());
        // The end, at 0 (a slow start may have pulsed 0 before it).
        const std::vector<int> vProgress = oDialog.Progress();
        ASSERT_FALSE(vProgress.empty()) << "the dialog hears the end";
        EXPECT_TRUE(std::all_of(vProgress.begin(), vProgress.end(), [](int i) { return i == 0; }))
            << vProgress.back();
        if (row.bEarlier) {
            FixtureBytes::Bytes oNow;
            ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow));
            EXPECT_EQ(oNow, oOldVideo) << "the earlier video was replaced";
        } else {
            EXPECT_FALSE(fs::exists(sPath + ".mp4")) << "a video of nothing was saved";
        }
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".stopped-before.rec")) << e.path();
    }
    RemoveOutputs(sPath);
    std::error_code ec;
    fs::remove(sPath, ec);
}

namespace {

// Converts sPath at 320 x 240 on a core of its own and hands back what it counted.
ConversionAccount ConvertCounting(const std::string& sPath, ConversionFailure& eFailure) {
    FakeDialog oDialog;
    ConverterCore oCore(320, 240, sPath);
    EXPECT_TRUE(oCore.Start());
    oCore.Join();
    eFailure = oCore.GetFailure();
    return oCore.GetAccount();
}

}  // namespace

// Screen and viewport sizes changing item after item make the screen buffer and lay the frame
// out once per tick, not once per item: the work follows the ticks, not the items. A delta
// drawing into a screen that a later delta of its tick makes anew is not drawn: nothing of it
// could be seen.
TEST(ConverterCore, SizeChangesWithinATickAreCarriedOutOncePerTick) {
    struct Row {
        const char* sWhat;
        int iDeltasPerTick, iItemsPerDelta;
        bool bDraw;
    } rows[] = {
        {"one delta of 2,000 size items a tick", 1, 2000, false},
        {"50 deltas of 40 size items a tick", 50, 40, false},
        {"50 deltas of 40 size items a tick, each drawing", 50, 40, true},
    };
    for (const Row& row : rows) {
        FixtureScenes::SizeChurnOptions o;
        o.iTicksPerBlock = 6;
        o.iDeltasPerTick = row.iDeltasPerTick;
        o.iItemsPerDelta = row.iItemsPerDelta;
        o.bDrawInEachDelta = row.bDraw;
        const std::string sPath = NewPath("size-churn-once-per-tick.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::SizeChurn(o)));
        ConversionFailure eFailure = ConversionFailure::NONE;
        const ConversionAccount a = ConvertCounting(sPath, eFailure);
        EXPECT_EQ(eFailure, ConversionFailure::NONE) << row.sWhat;
        EXPECT_EQ(a.iTicks, o.iTicksPerBlock) << row.sWhat;
        EXPECT_EQ(a.iDeltas, o.iTicksPerBlock * row.iDeltasPerTick) << row.sWhat;
        EXPECT_EQ(a.iScreenLayouts, a.iTicks) << row.sWhat;
        // Drawing or not, only the last screen of a tick is seen.
        EXPECT_EQ(a.iScreenBuffersMade, a.iTicks) << row.sWhat;
        EXPECT_EQ(a.iDrawingItemsUnseen, row.bDraw ? a.iDeltas - a.iTicks : 0) << row.sWhat;
        // The last size of each tick is what the video shows.
        ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
        EXPECT_EQ(m.iErrors, 0) << row.sWhat << ": " << m.sFirstError;
        EXPECT_EQ(static_cast<int64_t>(m.pictures.size()), a.iVideoFrames) << row.sWhat;
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

// "Stop" ends the conversion inside a tick that would take minutes (thousands of deltas, each
// moving all of a 4096 x 2304 screen, each move seen by the next), not only between ticks: the
// core's thread ends at once, after that tick, and the video holds what was converted so far.
TEST(ConverterCore, StopEndsTheWorkInsideALongTick) {
    constexpr int DELTAS = 3000;
    const uint16_t W = 4096, H = 2304;
    const std::string sPath = NewPath("long-tick.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, HostileRecording(1, 4, [&](int, int t, RecordingWriter& w) {
                                            ScreenDeltaBuilder oDelta;
                                            if (t == 0) {
                                                // The quiet tick: the screen, and a progress message.
                                                oDelta.AddScreenSize(W, H, W, H);
                                                w.ScreenDelta(oDelta.Build(true, 0));
                                                return;
                                            }
                                            for (int d = 0; t == 1 && d < DELTAS; ++d) {
                                                oDelta.Clear();
                                                oDelta.AddCopyRect(8, 0, W - 8, H, 8, 0);
                                                w.ScreenDelta(oDelta.Build(false, static_cast<uint16_t>(d + 1)));
                                            }
                                        })));
    FakeDialog oDialog;
    ConverterCore oCore(320, 240, sPath);
    ASSERT_TRUE(oCore.Start());
    // The first progress message comes after the quiet tick: the replay is then on the long one.
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (oDialog.Progress().empty() && oCore.IsRunning() && std::chrono::steady_clock::now() < tGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(oDialog.Progress().empty());
    oCore.Stop();
    const auto tBound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (oCore.IsRunning() && std::chrono::steady_clock::now() < tBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(oCore.IsRunning()) << "the core's thread went on after Stop";
    oCore.Join();
    EXPECT_EQ(oCore.GetFailure(), ConversionFailure::NONE);
    EXPECT_LE(oCore.GetAccount().iTicks, 2) << "the replay went on past the tick it was stopped in";
    EXPECT_LT(oCore.GetAccount().iDeltas, 1 + DELTAS) << "the long tick was applied whole";
    ASSERT_FALSE(oDialog.Progress().empty());
    EXPECT_LT(oDialog.Progress().back(), 100);
    // A set-up slower than a progress pulse (a loaded machine) posts before the quiet tick:
    // "Stop" then came before any tick, and nothing is saved.
    if (oCore.GetAccount().iTicks == 0) {
        EXPECT_TRUE(oCore.StoppedBeforeConverting());
        EXPECT_FALSE(fs::exists(sPath + ".mp4"));
    } else {
        ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        EXPECT_EQ(m.streams.size(), 2u);
    }
    std::error_code ec;
    fs::remove(sPath, ec);
    fs::remove(sPath + ".mp4", ec);
}

namespace {

// Three blocks of eight ticks of VP9 screen video on a 160 x 120 screen: two frames in one
// tick, ticks without screen video, a damaged frame midway (300 bytes of 0x5A, which the
// decoder refuses; the delta frames after it are refused by the new decoder too) and a key
// frame in the second block that the new decoder starts again from.
std::string WriteScreenVideoWithDamage(const std::string& sName) {
    const int W = 160, H = 120, TICKS = 8;
    Vp9FrameEncoder oEncoder;
    EXPECT_TRUE(oEncoder.Init(W, H));
    int iFrame = 0;
    auto frame = [&](bool bKey) {
        Vp9FrameEncoder::Frame f;
        EXPECT_TRUE(oEncoder.Encode(TestPattern::Gradient(W, H, iFrame++).data(), bKey, f));
        return f;
    };
    RecordingWriter oWriter;
    const std::string sPath = Path(sName);
    EXPECT_TRUE(oWriter.OpenFile(sPath));
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = TICKS;
    oWriter.WriteHeader(uHeader);
    uint16_t hDeltaId = 0;
    for (int b = 0; b < 3; ++b) {
        oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
        for (int t = 0; t < TICKS; ++t) {
            const int n = b * TICKS + t;
            oWriter.Timer();
            if (t == 3)
                continue;  // nothing on the screen
            for (int k = 0; k < (n == 5 ? 2 : 1); ++k) {
                ScreenDeltaBuilder oDelta;
                if (n == 0)
                    oDelta.AddScreenSize(W, H, W, H);
                if (n == 10) {
                    oDelta.AddScreenVideo(0, 0, FixtureScenes::Bytes(300, 0x5A));
                    oWriter.ScreenDelta(oDelta.Build(false, hDeltaId++));
                    continue;
                }
                const Vp9FrameEncoder::Frame f = frame(n == 0 || n == 14);
                oDelta.AddScreenVideo(0, 0, f.m_oData);
                oWriter.ScreenDelta(oDelta.Build(f.m_bKeyFrame, hDeltaId++));
            }
        }
        EXPECT_TRUE(oWriter.EndBlock());
    }
    EXPECT_TRUE(oWriter.Close());
    RemoveOutputs(sPath);
    return sPath;
}

}  // namespace

// However many ticks of screen video are decoded ahead of the replay, the video is the same
// byte for byte (one encoder): the pictures reach the frame in order, none dropped or given
// twice, through block ends (where nothing runs ahead), ticks without screen video, a damaged
// frame midway and the new decoder after it.
TEST(ConverterCore, ScreenVideoDecodedAheadLeavesTheVideoAsItWas) {
    const std::string sPath = WriteScreenVideoWithDamage("screen-video-ahead.rec");
    struct Run {
        size_t iTicksAhead;
        std::string sVideo;
        ConversionAccount uAccount;
    };
    std::vector<Run> vRuns = {{1, {}, {}}, {2, {}, {}}, {ScreenVideoAhead::TICKS_AHEAD, {}, {}},
                              {ScreenVideoAhead::MAX_TICKS_AHEAD, {}, {}}};
    for (Run& r : vRuns) {
        FakeDialog oDialog;
        ConverterCore oCore(320, 240, sPath);
        oCore.SetEncoderCount(1);
        oCore.SetScreenVideoTicksAhead(r.iTicksAhead);
        ASSERT_TRUE(oCore.Start());
        oCore.Join();
        EXPECT_EQ(oCore.GetFailure(), ConversionFailure::NONE) << r.iTicksAhead;
        r.uAccount = oCore.GetAccount();
        r.sVideo = LogFixture::ReadFile(sPath + ".mp4");
        RemoveOutputs(sPath);
    }
    const Run& uFirst = vRuns.front();
    // The recording exercised what it is meant to: pictures, the damaged frame and the delta
    // frames the new decoder refuses, the key frame after them.
    EXPECT_GE(uFirst.uAccount.iScreenVideoFailures, 2);
    EXPECT_GE(uFirst.uAccount.iScreenVideoFrames, 15);
    ASSERT_FALSE(uFirst.sVideo.empty());
    for (const Run& r : vRuns) {
        EXPECT_EQ(r.uAccount.iScreenVideoFrames, uFirst.uAccount.iScreenVideoFrames) << r.iTicksAhead;
        EXPECT_EQ(r.uAccount.iScreenVideoFailures, uFirst.uAccount.iScreenVideoFailures) << r.iTicksAhead;
        EXPECT_EQ(r.uAccount.iVideoFrames, uFirst.uAccount.iVideoFrames) << r.iTicksAhead;
        EXPECT_TRUE(r.sVideo == uFirst.sVideo) << r.iTicksAhead << " ticks ahead";
    }
}

// ---- Damage: every block that reads whole is kept ------------------------------------------

namespace {

constexpr int DAMAGE_BLOCKS = 3;
constexpr int DAMAGE_TICKS_PER_BLOCK = 10;

// The colour of tick t's tile: red tells the block, green the tick within it.
Rgb TickColour(int t) {
    return {40 + 80 * (t / DAMAGE_TICKS_PER_BLOCK), 30 + 22 * (t % DAMAGE_TICKS_PER_BLOCK), 128};
}

// Three blocks of ten ticks, every tick with its voice and a 16 x 16 tile of its own colour at the
// corner of a 64 x 48 screen, the screen announced at every block's first tick so that a block
// draws whatever was lost before it.
FixtureBytes::Bytes TicksOfTheirOwnColour() {
    SpeexToneEncoder oVoice(440.0);
    uint16_t hDeltaId = 0;
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = DAMAGE_TICKS_PER_BLOCK;
    return HostileRecording(
        DAMAGE_BLOCKS, DAMAGE_TICKS_PER_BLOCK,
        [&](int b, int t, RecordingWriter& w) {
            w.Voice(oVoice.NextPacket());
            const Rgb c = TickColour(b * DAMAGE_TICKS_PER_BLOCK + t);
            const auto oTile = TestPattern::Solid(16, 16, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
            ScreenDeltaBuilder oDelta;
            if (t == 0)
                oDelta.AddScreenSize(64, 48, 64, 48);
            oDelta.AddTile(2, 0, 0, 16, 16, TileEncoder::EncodePng(oTile.data(), 16, 16));
            w.ScreenDelta(oDelta.Build(true, hDeltaId++));
        },
        FixtureScenes::Sections(0, 0, "3.0.519"), uHeader);
}

// The ticks the video shows, in order, each told by its tile's colour.
std::vector<int> TicksShown(const ProbedMedia& m, const LayoutWindow& d) {
    std::vector<int> vShown;
    for (const ProbedPicture& p : m.pictures) {
        const Rgb c = PixelOfTheCornerTile(p, d, 64, 48, 16);
        int iBest = -1, iBestDistance = 0;
        for (int t = 0; t < DAMAGE_BLOCKS * DAMAGE_TICKS_PER_BLOCK; ++t) {
            const Rgb e = TickColour(t);
            const int iDistance = std::abs(c.r - e.r) + std::abs(c.g - e.g) + std::abs(c.b - e.b);
            if (iBest < 0 || iDistance < iBestDistance) {
                iBest = t;
                iBestDistance = iDistance;
            }
        }
        if (iBestDistance <= 30 && (vShown.empty() || vShown.back() != iBest))
            vShown.push_back(iBest);
    }
    return vShown;
}

std::vector<int> TickRange(int iFirst, int iEnd) {
    std::vector<int> v;
    for (int t = iFirst; t < iEnd; ++t)
        v.push_back(t);
    return v;
}

// One block of 30 ticks: a 160 x 120 screen video and one camera of 160 x 120 (user 2, the
// block's only listed camera), a frame of each every tick, the first a key frame. With
// iDamagedTick >= 0 the frame of that tick of the screen video or of the camera (bCamera) has 8
// bytes of 0xFF written over its middle. libvpx refuses most frames so damaged, but not every one
// (it decodes the 26th frame of the screen video without a word): the rows use frames it refuses.
// How WriteStreamsWithDamage damages its frame: 8 bytes of 0xFF over its middle; or, for a
// camera, 64 bytes over the middle of a key frame sent at that tick, where libvpx decodes the
// frame behind a one-frame index without a word (Vp9FrameEncoder::OverwriteWhereOnlyTheEndShows).
enum class CodecDamage { OVERWRITTEN, KEY_FRAME_DECODED_SHORT };

std::string WriteStreamsWithDamage(const std::string& sName, int iDamagedTick, bool bCamera,
                                   CodecDamage eDamage = CodecDamage::OVERWRITTEN) {
    const int W = 160, H = 120, TICKS = 30;
    Vp9FrameEncoder oScreen, oCamera;
    EXPECT_TRUE(oScreen.Init(W, H));
    EXPECT_TRUE(oCamera.Init(W, H));
    RecordingWriter oWriter;
    const std::string sPath = Path(sName);
    EXPECT_TRUE(oWriter.OpenFile(sPath));
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = TICKS;
    oWriter.WriteHeader(uHeader);
    oWriter.BeginBlock(FixtureScenes::Sections(0, 1, "3.0.519"));
    auto damage = [](std::vector<uint8_t>& v) {
        EXPECT_GT(v.size(), 16u);
        std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2 - 4), 8, uint8_t(0xFF));
    };
    for (int t = 0; t < TICKS; ++t) {
        oWriter.Timer();
        Vp9FrameEncoder::Frame s, c;
        const bool bKeyDamaged = t == iDamagedTick && eDamage == CodecDamage::KEY_FRAME_DECODED_SHORT;
        EXPECT_TRUE(oScreen.Encode(TestPattern::Gradient(W, H, t).data(), t == 0, s));
        EXPECT_TRUE(oCamera.Encode(TestPattern::Camera(W, H, 0, t).data(), t == 0 || bKeyDamaged, c));
        if (bKeyDamaged)
            EXPECT_TRUE(Vp9FrameEncoder::OverwriteWhereOnlyTheEndShows(c.m_oData, 64, 0xFF));
        else if (t == iDamagedTick)
            damage(bCamera ? c.m_oData : s.m_oData);
        ScreenDeltaBuilder oDelta;
        if (t == 0)
            oDelta.AddScreenSize(W, H, W, H);
        oDelta.AddScreenVideo(0, 0, s.m_oData);
        oWriter.ScreenDelta(oDelta.Build(s.m_bKeyFrame, static_cast<uint16_t>(t)));
        oWriter.Video(FixtureBytes::WebcamPacket(FixtureScenes::FIRST_CAMERA_USER,
                                                 VideoMediaCommand::VPRESENTER_SEND_IMAGE_VVIEWER,
                                                 c.m_bKeyFrame ? 1 : 0, "", c.m_oData));
    }
    EXPECT_TRUE(oWriter.EndBlock());
    EXPECT_TRUE(oWriter.Close());
    RemoveOutputs(sPath);
    return sPath;
}

}  // namespace

// The fixture's recording cut 0, 1, 2 and 3 bytes into each identifier, with an identifier, a
// data length or a packet's type damaged, and followed by zero bytes: every block that reads
// whole is converted, before and after the damage (the video shows each of its ticks, in
// order); a gap where content follows the damage, the break where none does, each at the first
// byte that cannot be read, with how much was left out.
TEST(ConverterCore, EveryBlockThatReadsWholeIsConvertedAndTheDamageSaidWhereItLies) {
    const FixtureBytes::Bytes oWhole = TicksOfTheirOwnColour();
    const std::vector<size_t> O = FixtureBytes::BlockOffsets(oWhole);
    ASSERT_EQ(O.size(), size_t(DAMAGE_BLOCKS));
    struct Row {
        std::string sWhat;
        FixtureBytes::Bytes oData;
        ConversionFailure eFailure;
        std::vector<int> vKept;
        RecordingBreak eBreak = RecordingBreak::NONE;
        int64_t iBreakTick = -1;
        int64_t lBreakOffset = -1;
        RecordingBreak eGap = RecordingBreak::NONE;
        int64_t iGapTick = -1;
        int64_t lGapOffset = -1;
        int64_t iGapTicksLeftOut = -1;
        // Blocks whose header was found damaged, and the tick of the first whose lists and
        // snapshot were left out (-1: none).
        int64_t iBlocksDamaged = 0;
        int64_t iLayoutTick = -1;
        // The dialog's second line (empty: "Saved" alone).
        std::string sNotes;
    };
    auto MakeRow = [](std::string sWhat, FixtureBytes::Bytes oData, ConversionFailure eFailure, std::vector<int> vKept) {
        Row r;
        r.sWhat = std::move(sWhat);
        r.oData = std::move(oData);
        r.eFailure = eFailure;
        r.vKept = std::move(vKept);
        return r;
    };
    std::vector<Row> rows;
    for (int i = 0; i < DAMAGE_BLOCKS; ++i) {
        const int iStart = i * DAMAGE_TICKS_PER_BLOCK;
        for (size_t k = 0; k <= 3; ++k) {
            Row r = MakeRow("cut " + std::to_string(k) + " bytes into block " + std::to_string(i) + "'s identifier",
                            FixtureBytes::Truncate(oWhole, O[i] + k),
                            i == 0 ? ConversionFailure::BAD_RECORDING : ConversionFailure::NONE, TickRange(0, iStart));
            if (i > 0 && k > 0) {
                r.eBreak = RecordingBreak::FILE_ENDS_EARLY;
                r.iBreakTick = iStart;
                r.lBreakOffset = int64_t(O[i]);
                r.sNotes = "the recording breaks off at 0:0" + std::to_string(i) + ": the file ends early";
            }
            rows.push_back(r);
        }
        FixtureBytes::Bytes oXyz = oWhole;
        std::copy_n("XYZ", 3, oXyz.begin() + std::ptrdiff_t(O[i]));
        Row r = MakeRow("block " + std::to_string(i) + "'s identifier written over", oXyz, ConversionFailure::NONE,
                        TickRange(0, iStart));
        for (int t : TickRange(iStart + DAMAGE_TICKS_PER_BLOCK, DAMAGE_BLOCKS * DAMAGE_TICKS_PER_BLOCK))
            r.vKept.push_back(t);
        if (i + 1 == DAMAGE_BLOCKS) {
            r.eBreak = RecordingBreak::BLOCK_DAMAGED;
            r.iBreakTick = iStart;
            r.lBreakOffset = int64_t(O[i]);
            r.sNotes = "the recording breaks off at 0:02: a block is damaged";
        } else {
            r.eGap = RecordingBreak::BLOCK_DAMAGED;
            r.iGapTick = iStart;
            r.lGapOffset = int64_t(O[i]);
            r.iGapTicksLeftOut = DAMAGE_TICKS_PER_BLOCK;
            r.sNotes = "1.0 s left out at 0:0" + std::to_string(i) + ": a block is damaged";
        }
        rows.push_back(r);
        // The next block that reads true ends a data length that runs into it.
        FixtureBytes::Bytes oLength = oWhole;
        const size_t iD = O[i] + 18;
        const uint32_t lD = uint32_t(oLength[iD]) << 24 | uint32_t(oLength[iD + 1]) << 16 |
                            uint32_t(oLength[iD + 2]) << 8 | oLength[iD + 3];
        FixtureBytes::SetU32(oLength, iD, lD + 1000);
        Row d = MakeRow("block " + std::to_string(i) + "'s data length 1000 too long", oLength, ConversionFailure::NONE,
                        TickRange(0, DAMAGE_BLOCKS * DAMAGE_TICKS_PER_BLOCK));
        if (i + 1 == DAMAGE_BLOCKS) {
            // Nothing after the last block tells a length from a cut.
            d.eBreak = RecordingBreak::FILE_ENDS_EARLY;
            d.iBreakTick = DAMAGE_BLOCKS * DAMAGE_TICKS_PER_BLOCK;
            d.lBreakOffset = int64_t(oWhole.size());
            d.sNotes = "the recording breaks off at 0:03: the file ends early";
        } else {
            d.iBlocksDamaged = 1;
        }
        rows.push_back(d);
    }
    {
        // Block 1's identifier damaged, and 40 bytes into its data (inside its first voice packet)
        // a false block whose lengths run to the file's end over block 2: block 2 is kept, and
        // the gap's length counted in block 1's packets.
        FixtureBytes::Bytes oFalse = oWhole;
        oFalse[O[1]] = 'X';
        const size_t iData = FixtureBytes::BlockDataOffset(oWhole, O[1]);
        ASSERT_EQ(oWhole[iData + 1], PlayReader::VOICE_PACKET);
        ASSERT_GE(size_t(oWhole[iData + 2]) << 8 | oWhole[iData + 3], 40u + 22u) << "the false block lies in it";
        const size_t iFalse = iData + 40;
        const FixtureBytes::Bytes oHeader = {'G', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30};
        std::copy(oHeader.begin(), oHeader.end(), oFalse.begin() + std::ptrdiff_t(iFalse));
        FixtureBytes::SetU32(oFalse, iFalse + 18, uint32_t(oWhole.size() - iFalse - 22));
        Row f = MakeRow("a false block in damaged block 1 running to the file's end over block 2", oFalse,
                        ConversionFailure::NONE, TickRange(0, 10));
        for (int t : TickRange(20, 30))
            f.vKept.push_back(t);
        f.eGap = RecordingBreak::BLOCK_DAMAGED;
        f.iGapTick = 10;
        f.lGapOffset = int64_t(O[1]);
        f.iGapTicksLeftOut = 10;
        f.sNotes = "1.0 s left out at 0:01: a block is damaged";
        rows.push_back(f);
        // A damaged header's tick count is never the gap's length: its timer packets are counted,
        // or the length is said not to be known.
        for (const int iCount : {0, 0xFFFF, -1}) {
            FixtureBytes::Bytes oCount = oWhole;
            oCount[O[1]] = 'X';
            FixtureBytes::SetU16(oCount, O[1] + 16, uint16_t(iCount < 0 ? 3 : iCount));
            if (iCount < 0)
                oCount[FixtureBytes::TimerPacketOffset(oWhole, O[1], 4)] = 0x63;
            Row c = MakeRow(iCount < 0 ? std::string("block 1's identifier, tick count and a packet's type damaged")
                                       : "block 1's identifier and tick count (" + std::to_string(iCount) + ") damaged",
                            oCount, ConversionFailure::NONE, TickRange(0, 10));
            for (int t : TickRange(20, 30))
                c.vKept.push_back(t);
            c.eGap = RecordingBreak::BLOCK_DAMAGED;
            c.iGapTick = 10;
            c.lGapOffset = int64_t(O[1]);
            c.iGapTicksLeftOut = iCount < 0 ? -1 : 10;
            c.sNotes = iCount < 0 ? "content of unknown length left out at 0:01: a block is damaged"
                                  : "1.0 s left out at 0:01: a block is damaged";
            rows.push_back(c);
        }
        // A length that runs past the next block: the next block that reads true places the data,
        // by the data length when it fits after the header (a list's or the snapshot's length is
        // damaged: the block's ticks kept, its layout left out), else the data end there.
        const int64_t N = int64_t(oWhole.size());
        const int64_t iBlockBytes = int64_t(O[2] - O[1]);
        struct LengthForm {
            std::string sWhat;
            size_t b;
            size_t iField;
            int64_t iMore;
            bool bLayoutLeftOut;
        };
        const LengthForm forms[] = {
            {"block 1's data length running to the file's end over block 2", 1, 18,
             N - int64_t(iData) - FixtureBytes::U32At(oWhole, O[1] + 18), false},
            {"block 1's camera list 1 byte too long", 1, 4, 1, true},
            {"block 1's participant list 1 byte too long", 1, 8, 1, true},
            {"block 1's snapshot 1 byte too long", 1, 12, 1, true},
            {"block 1's snapshot half a block too long", 1, 12, iBlockBytes / 2, true},
            {"block 1's snapshot a block too long, ending where the file does", 1, 12, N - int64_t(O[2]), true},
            {"block 1's snapshot 50,000 bytes too long, past the file's end", 1, 12, 50000, true},
            {"block 0's participant list 1 byte too long", 0, 8, 1, true},
            {"block 2's snapshot 1 byte too long, its packets whole before the file's end", 2, 12, 1, true},
        };
        for (const LengthForm& l : forms) {
            FixtureBytes::Bytes oLength = oWhole;
            const int64_t iStated = FixtureBytes::U32At(oWhole, O[l.b] + l.iField);
            FixtureBytes::SetU32(oLength, O[l.b] + l.iField, uint32_t(iStated + l.iMore));
            Row r = MakeRow(l.sWhat, oLength, ConversionFailure::NONE, TickRange(0, 30));
            r.iBlocksDamaged = 1;
            if (l.bLayoutLeftOut) {
                r.iLayoutTick = int64_t(l.b) * DAMAGE_TICKS_PER_BLOCK;
                r.sNotes = "the layout at 0:0" + std::to_string(l.b) + " left as it was: a block is damaged";
            }
            rows.push_back(r);
        }
    }
    {
        // A packet's type damaged at block 1's fourth tick: its ticks from there are a gap.
        FixtureBytes::Bytes oType = oWhole;
        const size_t iType = FixtureBytes::TimerPacketOffset(oWhole, O[1], 3);
        ASSERT_GT(iType, O[1]);
        oType[iType] = 0x63;
        Row r = MakeRow("block 1's fourth timer packet's type damaged", oType, ConversionFailure::NONE, TickRange(0, 13));
        for (int t : TickRange(20, 30))
            r.vKept.push_back(t);
        r.eGap = RecordingBreak::BLOCK_DAMAGED;
        r.iGapTick = 13;
        r.lGapOffset = int64_t(iType);
        r.iGapTicksLeftOut = 7;
        r.sNotes = "0.7 s left out at 0:01: a block is damaged";
        rows.push_back(r);
        FixtureBytes::Bytes oZeros = oWhole;
        oZeros.resize(oZeros.size() + 100, 0);
        Row z = MakeRow("100 zero bytes after the last block", oZeros, ConversionFailure::NONE, TickRange(0, 30));
        z.eBreak = RecordingBreak::NO_BLOCK_AFTER;
        z.iBreakTick = 30;
        z.lBreakOffset = int64_t(oWhole.size());
        z.sNotes = "the recording breaks off at 0:03: the bytes after it hold no block";
        rows.push_back(z);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        const std::string sPath = NewPath("damage-table.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, row.oData));
        const ConversionResult r = Convert(sPath, 128, 96);
        EXPECT_EQ(r.eFailure, row.eFailure);
        if (row.eFailure != ConversionFailure::NONE) {
            EXPECT_FALSE(fs::exists(sPath + ".mp4"));
            continue;
        }
        const ConversionAccount& a = r.uAccount;
        EXPECT_EQ(a.iTicks, int64_t(row.vKept.size()));
        EXPECT_EQ(a.uBreak.eWhy, row.eBreak);
        EXPECT_EQ(a.uBreak.iTick, row.iBreakTick);
        EXPECT_EQ(a.uBreak.lOffset, row.lBreakOffset);
        EXPECT_EQ(a.uGap.eWhy, row.eGap);
        EXPECT_EQ(a.uGap.iTick, row.iGapTick);
        EXPECT_EQ(a.uGap.lOffset, row.lGapOffset);
        EXPECT_EQ(a.uGap.iTicksLeftOut, row.iGapTicksLeftOut);
        EXPECT_EQ(a.iBlocksDamaged, row.iBlocksDamaged);
        EXPECT_EQ(a.iBlockStatesLeftOut, row.iLayoutTick < 0 ? 0 : 1);
        EXPECT_EQ(a.iFirstStateLeftOutTick, row.iLayoutTick);
        std::string sNotes;
        for (const std::string& sNote : ConverterCore::AccountNotes(a, false))
            sNotes += (sNotes.empty() ? "" : "; ") + sNote;
        EXPECT_EQ(sNotes, row.sNotes);
        ASSERT_FALSE(r.vProgress.empty());
        EXPECT_EQ(r.vProgress.back(), 100);
        // Every tick kept is in the video, in order (the last picture may wait for sound that
        // never comes), and its sound.
        const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
        ASSERT_TRUE(m.bOpened);
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        const std::vector<int> vShown = TicksShown(m, r.uDesktop);
        std::vector<int> vAllButLast = row.vKept;
        vAllButLast.pop_back();
        EXPECT_TRUE(vShown == row.vKept || vShown == vAllButLast) << ::testing::PrintToString(vShown);
        EXPECT_GE(m.audio.size(), (row.vKept.size() - 1) * OutputStage::SAMPLES_PER_TICK);
        EXPECT_LE(m.audio.size(), (row.vKept.size() + 1) * OutputStage::SAMPLES_PER_TICK);
    }
}

// A look through megabytes of damaged bytes moves the bar as it goes (its share of the file),
// the replay the rest; the bar never goes back, and every block after the damage is converted.
TEST(ConverterCore, TheBarMovesWithTheLookThroughDamagedBytes) {
    const FixtureBytes::Bytes oWhole = TicksOfTheirOwnColour();
    const std::vector<size_t> O = FixtureBytes::BlockOffsets(oWhole);
    // 8 MB of 22-byte false blocks between blocks 0 and 1, each ending 4 bytes into another a
    // page on; the first unit's and the last page's worth are left as junk, so none is read
    // where block 1 ends and none ends on block 1's identifier.
    constexpr size_t JUNK = 8 << 20;
    FixtureBytes::Bytes oJunk(JUNK, 0xEE);
    for (size_t u = 22; u + 22 + 4118 <= JUNK; u += 22) {
        const FixtureBytes::Bytes oHeader = {'G', 'D', 'B', 0, 0, 0, 0x10, 0};
        std::copy(oHeader.begin(), oHeader.end(), oJunk.begin() + std::ptrdiff_t(u));
        std::fill_n(oJunk.begin() + std::ptrdiff_t(u + 8), 14, 0);
    }
    FixtureBytes::Bytes oData(oWhole.begin(), oWhole.begin() + std::ptrdiff_t(O[1]));
    oData.insert(oData.end(), oJunk.begin(), oJunk.end());
    oData.insert(oData.end(), oWhole.begin() + std::ptrdiff_t(O[1]), oWhole.end());
    const std::string sPath = NewPath("look-progress.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oData));
    const ConversionResult r = Convert(sPath, 128, 96);
    ASSERT_EQ(r.eFailure, ConversionFailure::NONE);
    EXPECT_EQ(r.uAccount.iTicks, 30);
    EXPECT_EQ(r.uAccount.uGap.iTick, 10);
    EXPECT_EQ(r.uAccount.uGap.lBytesLeftOut, int64_t(JUNK));
    ASSERT_FALSE(r.vProgress.empty());
    EXPECT_EQ(r.vProgress.back(), 100);
    EXPECT_TRUE(std::is_sorted(r.vProgress.begin(), r.vProgress.end())) << ::testing::PrintToString(r.vProgress);
    std::vector<int> vDuringTheLook;
    for (int iPercent : r.vProgress)
        if (iPercent > 0 && iPercent < 95 && (vDuringTheLook.empty() || vDuringTheLook.back() != iPercent))
            vDuringTheLook.push_back(iPercent);
    EXPECT_GE(vDuringTheLook.size(), 5u) << ::testing::PrintToString(r.vProgress);
    RemoveOutputs(sPath);
    std::error_code ec;
    fs::remove(sPath, ec);
}

namespace {

// A core whose recording is changed once its stages are set up, before the first block loads.
class CoreWhoseRecordingChanges : public ConverterCore {
public:
    CoreWhoseRecordingChanges(const std::string& sPath, std::function<void()> fChange)
        : ConverterCore(128, 96, sPath), m_fChange(std::move(fChange)) {}

protected:
    void OnStagesSetUp() override { m_fChange(); }

private:
    std::function<void()> m_fChange;
};

}  // namespace

// A run that is not stopped but replays nothing (its file went away or shrank after the start,
// so every block fails to load) converts nothing: no picture goes over an earlier video, which
// stays byte for byte, and the dialog hears a read error, not damage.
TEST(ConverterCore, ARunWhoseBlocksAllFailToLoadKeepsTheEarlierVideo) {
    const FixtureBytes::Bytes oEarlier = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'v', 'i', 'd', 'e', 'o'};
    const FixtureBytes::Bytes oWhole = TicksOfTheirOwnColour();
    struct Row {
        const char* sWhat;
        bool bRemove;
    } rows[] = {{"the file removed", true}, {"the file cut to its header", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("blocks-all-fail");
        ASSERT_TRUE(oLog.Start());
        const std::string sPath = NewPath("blocks-all-fail.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, oWhole));
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oEarlier));
        FakeDialog oDialog;
        ConversionAccount uAccount;
        ConversionFailure eFailure = ConversionFailure::NONE;
        {
            CoreWhoseRecordingChanges oCore(sPath, [&] {
                if (row.bRemove) {
                    std::error_code ec;
                    fs::remove(sPath, ec);
                } else {
                    FixtureBytes::WriteFile(sPath, FixtureBytes::Truncate(oWhole, FixtureBytes::BlockOffsets(oWhole)[0]));
                }
            });
            ASSERT_TRUE(oCore.Start());
            oCore.Join();
            uAccount = oCore.GetAccount();
            eFailure = oCore.GetFailure();
            EXPECT_FALSE(oCore.StoppedBeforeConverting());
        }
        EXPECT_EQ(eFailure, ConversionFailure::UNREADABLE_INPUT);
        EXPECT_EQ(uAccount.iTicks, 0);
        EXPECT_EQ(uAccount.iBlocksFailed, DAMAGE_BLOCKS);
        EXPECT_EQ(uAccount.iVideoFrames, 0) << "a fallback picture was written";
        EXPECT_EQ(oDialog.Failures(), std::vector<int>({int(ConversionFailure::UNREADABLE_INPUT)}));
        const std::vector<int> vProgress = oDialog.Progress();
        ASSERT_FALSE(vProgress.empty());
        EXPECT_LT(vProgress.back(), 100);
        FixtureBytes::Bytes oNow;
        ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow));
        EXPECT_EQ(oNow, oEarlier) << "the earlier video was replaced";
        const std::string sLog = oLog.LogText();
        EXPECT_NE(sLog.find("the file could not be read"), std::string::npos) << sLog;
        EXPECT_EQ(sLog.find("a block is damaged"), std::string::npos) << sLog;
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".blocks-all-fail.rec")) << e.path();
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

// Times read as a player's clock does, hours from an hour on; counts agree with their nouns.
TEST(ConverterCore, TimesAndCountsReadAsTheyShould) {
    const struct {
        int64_t iMilliseconds;
        const char* sShown;
    } times[] = {
        {0, "0:00"},         {999, "0:00"},        {59999, "0:59"},          {60000, "1:00"},
        {3599999, "59:59"},  {3600000, "1:00:00"}, {6553500, "1:49:13"},     {36000000, "10:00:00"},
        {-100, "0:00"},
    };
    for (const auto& t : times)
        EXPECT_EQ(ConverterCore::TimeText(t.iMilliseconds), t.sShown) << t.iMilliseconds << " ms";
    EXPECT_EQ(ConverterCore::CountText(1, "timer packet"), "1 timer packet");
    EXPECT_EQ(ConverterCore::CountText(0, "timer packet"), "0 timer packets");
    EXPECT_EQ(ConverterCore::CountText(2, "byte"), "2 bytes");
    EXPECT_EQ(ConverterCore::CountText(1, "more gap", "more gaps"), "1 more gap");

    // The notes of a block holding one timer packet too many, with one block after it.
    ConversionAccount a;
    a.uBreak.eWhy = RecordingBreak::DATA_LEFT_UNREAD;
    a.uBreak.iTick = 65535;
    a.uBreak.iBlock = 0;
    a.iTimerPacketsLeftUnread = 1;
    a.iBlocksLeftUnread = 1;
    EXPECT_EQ(ConverterCore::BreakText(a),
              "the recording breaks off at 1:49:13 (tick 65535, block 0): data was left unread; 1 timer packet of "
              "block 0 and the block after it were not replayed");
    a.iBlocksLeftUnread = 0;
    EXPECT_EQ(ConverterCore::BreakText(a),
              "the recording breaks off at 1:49:13 (tick 65535, block 0): data was left unread; 1 timer packet of "
              "block 0 was not replayed");
    // Two gaps and a break: the first gap and how many more, then the end.
    ConversionAccount g;
    g.uGap.eWhy = RecordingBreak::BLOCK_DAMAGED;
    g.uGap.iTick = 90;
    g.uGap.iBlock = 3;
    g.uGap.lOffset = 12345;
    g.uGap.lBytesLeftOut = 1;
    g.uGap.iTicksLeftOut = 23;
    g.iGaps = 2;
    g.uBreak.eWhy = RecordingBreak::FILE_ENDS_EARLY;
    g.uBreak.iTick = 36000;
    g.uBreak.iBlock = 9;
    EXPECT_EQ(ConverterCore::AccountNotes(g, false),
              std::vector<std::string>({"2.3 s left out at 0:09: a block is damaged (and 1 more gap)",
                                        "the recording breaks off at 1:00:00: the file ends early"}));
    EXPECT_EQ(ConverterCore::BreakText(g),
              "2.3 s left out at 0:09 (tick 90, block 3, from byte 12345, 1 byte left out): a block is damaged (and 1 "
              "more gap); the recording breaks off at 1:00:00 (tick 36000, block 9): the file ends early");
}

// A frame of the screen video or of a camera that libvpx refuses (bytes written over it) is a
// damaged picture: counted, and the summary names where the first lies. So is a camera key
// frame with bytes written over its middle that libvpx decodes without a word: its decode
// ends short of its bytes. The frames its new decoder refuses until the next key frame are not
// damage of their own; a recording without damage says nothing of it.
TEST(ConverterCore, DamageTheCodecsReportIsCountedAndNamed) {
    struct Row {
        const char* sWhat;
        int iDamagedTick;
        bool bCamera;
        CodecDamage eDamage = CodecDamage::OVERWRITTEN;
        const char* sLogged = "libvpx refused frame 1 of 1 of a packet";
    } rows[] = {
        {"a screen-video frame at 2.2 s", 22, false},
        {"a camera frame at 1.4 s", 14, true},
        {"a camera key frame at 1.0 s that libvpx decodes short of its bytes", 10, true,
         CodecDamage::KEY_FRAME_DECODED_SHORT, "libvpx decoded frame 1 of 1 of a packet ("},
        {"nothing damaged", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        const std::string sPath =
            WriteStreamsWithDamage("codec-damage.rec", row.iDamagedTick, row.bCamera, row.eDamage);
        LogFixture oLog("codec-damage");
        ASSERT_TRUE(oLog.Start());
        const ConversionResult r = Convert(sPath, 320, 240);
        const std::string sLog = oLog.LogText();
        EXPECT_EQ(r.eFailure, ConversionFailure::NONE);
        EXPECT_EQ(r.uAccount.iWebcamPackets, 30);
        const bool bDamaged = row.iDamagedTick >= 0;
        EXPECT_EQ(r.uAccount.iPicturesDamaged, bDamaged ? 1 : 0) << sLog;
        EXPECT_EQ(r.uAccount.iFirstDamagedTick, row.iDamagedTick);
        EXPECT_NE(sLog.find(bDamaged ? "pictures damaged 1," : "pictures damaged 0,"), std::string::npos) << sLog;
        const std::string sNamed = row.iDamagedTick == 22 ? "finished (pictures damaged from 0:02)"
                                                          : "finished (pictures damaged from 0:01)";
        EXPECT_EQ(sLog.find(sNamed) != std::string::npos, bDamaged) << sLog;
        EXPECT_EQ(ConverterCore::DamageText(r.uAccount).empty(), !bDamaged);
        if (bDamaged) {
            EXPECT_NE(sLog.find(row.sLogged), std::string::npos) << sLog;
        }
        RemoveOutputs(sPath);
        std::error_code ec;
        fs::remove(sPath, ec);
    }
}

// A run that fails, or converts nothing, publishes nothing: an earlier video beside the
// recording stays byte for byte when the encoder fails on the first or on the last picture, or
// when nothing of the content decodes (every tile, camera frame and voice packet damaged, the
// timer packets whole), and the summary says why and, for the encoder, where. Content of which
// one tick decodes is saved, as is a recording without content (its one-picture video), and
// the whole recording shows that the last picture failed is the last there is.
TEST(ConverterCore, AFailedEncoderOrContentOfWhichNothingDecodesKeepsTheEarlierVideo) {
    constexpr int TICKS = 30;
    const FixtureBytes::Bytes oWhole = FixtureScenes::BlocksAgainstHeader(TICKS, 1, TICKS);
    auto Damaged = [](int iWholeTick) {
        FixtureScenes::DamagedContentOptions o;
        o.iTicks = TICKS;
        o.iWholeTick = iWholeTick;
        return FixtureScenes::DamagedContent(o);
    };
    struct Row {
        const char* sWhat;
        FixtureBytes::Bytes oRecording;
        int64_t iFailAtPicture;  // -1: the encoder never fails
        ConversionFailure eFailure;
        // The summary's outcome (after "conversion of <path>: "), and another line of the log.
        std::string sOutcome;
        std::string sAlsoLogged;
        // Saved: the pictures the video holds, and the grey of the last one's corner tile.
        size_t iPictures = 0;
        int iLastGrey = -1;
    };
    const Row rows[] = {
        {"the encoder fails on the first picture", oWhole, 0, ConversionFailure::ENCODING_FAILED,
         "The video could not be encoded: the encoder failed at 0:00 (tick 0)",
         "failed on picture 1 (tick 0): the conversion ends"},
        {"the encoder fails on the last picture", oWhole, TICKS - 1, ConversionFailure::ENCODING_FAILED,
         "The video could not be encoded: the encoder failed at 0:02 (tick 29)",
         "failed on picture 30 (tick 29): the conversion ends"},
        {"every tile, camera frame and voice packet damaged", Damaged(-1), -1, ConversionFailure::BAD_RECORDING,
         "The recording is damaged or empty",
         "nothing of the recording decoded (tiles 30, screen-video frames 0, camera frames 30, voice packets 30): "
         "nothing was converted"},
        {"the content of one tick of thirty whole", Damaged(15), -1, ConversionFailure::NONE,
         "finished (pictures damaged from 0:00)", "", TICKS, 15 * 37 % 256},
        {"timer packets alone", HostileRecording(1, TICKS, [](int, int, RecordingWriter&) {}), -1,
         ConversionFailure::NONE, "finished", "", 1},
        {"the whole recording", oWhole, -1, ConversionFailure::NONE, "finished", "", TICKS, (TICKS - 1) * 37 % 256},
    };
    const FixtureBytes::Bytes oEarlier = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'v', 'i', 'd', 'e', 'o'};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        ASSERT_FALSE(row.oRecording.empty());
        LogFixture oLog("failed-run");
        ASSERT_TRUE(oLog.Start());
        const std::string sPath = NewPath("failed-run.rec");
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath, row.oRecording));
        ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oEarlier));
        FakeDialog oDialog;
        ConversionAccount uAccount;
        ConversionFailure eFailure = ConversionFailure::NONE;
        bool bPublished = false;
        LayoutWindow uDesktop;
        {
            ConverterCore oCore(320, 240, sPath);
            oCore.FailEncoderAtPictureForTesting(row.iFailAtPicture);
            ASSERT_TRUE(oCore.Start());
            oCore.Join();
            uAccount = oCore.GetAccount();
            eFailure = oCore.GetFailure();
            bPublished = oCore.PublishedOutput();
            uDesktop = oCore.GetDesktopContainer();
            EXPECT_FALSE(oCore.StoppedBeforeConverting());
        }
        const std::string sLog = oLog.LogText();
        EXPECT_EQ(eFailure, row.eFailure);
        EXPECT_NE(sLog.find("conversion of " + sPath + ": " + row.sOutcome + ". ticks replayed"), std::string::npos)
            << sLog;
        if (!row.sAlsoLogged.empty()) {
            EXPECT_NE(sLog.find(row.sAlsoLogged), std::string::npos) << sLog;
        }
        EXPECT_EQ(uAccount.iEncoderFailedTick, row.iFailAtPicture);
        EXPECT_EQ(ConverterCore::FailureNote(uAccount, false).empty(), row.iFailAtPicture < 0);
        const std::vector<int> vProgress = oDialog.Progress();
        ASSERT_FALSE(vProgress.empty());
        FixtureBytes::Bytes oNow;
        ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow));
        if (row.eFailure != ConversionFailure::NONE) {
            EXPECT_EQ(oNow, oEarlier) << "the earlier video was replaced";
            EXPECT_FALSE(bPublished);
            EXPECT_EQ(oDialog.Failures(), std::vector<int>({int(row.eFailure)}));
            EXPECT_LT(vProgress.back(), 100);
            EXPECT_EQ(sLog.find(": finished"), std::string::npos) << sLog;
        } else {
            EXPECT_TRUE(bPublished);
            EXPECT_EQ(oDialog.Failures(), std::vector<int>());
            EXPECT_EQ(vProgress.back(), 100);
            const ProbedMedia m = MediaProbe::Open(sPath + ".mp4");
            ASSERT_TRUE(m.bOpened);
            EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
            ASSERT_EQ(m.streams.size(), 2u);
            EXPECT_EQ(m.pictures.size(), row.iPictures);
            EXPECT_EQ(uAccount.iVideoFrames, int64_t(row.iPictures));
            EXPECT_GE(m.audio.size(), size_t(TICKS - 1) * OutputStage::SAMPLES_PER_TICK);
            if (row.iLastGrey >= 0 && !m.pictures.empty()) {
                const Rgb c = LastPixelOfTheCornerTile(m, uDesktop, 64, 48, 16);
                EXPECT_TRUE(Near(c, Rgb {row.iLastGrey, row.iLastGrey, row.iLastGrey}, 12))
                    << c.r << " " << c.g << " " << c.b << " for " << row.iLastGrey;
            }
        }
        if (row.eFailure == ConversionFailure::BAD_RECORDING) {
            EXPECT_TRUE(uAccount.NothingDecoded());
            EXPECT_EQ(uAccount.iTilesFailed, TICKS);
            EXPECT_EQ(uAccount.iVoicePackets, TICKS);
            EXPECT_EQ(uAccount.iWebcamPackets, TICKS);
            EXPECT_EQ(uAccount.iWebcamPacketsNotShown, 0) << "the camera has a window";
        }
        for (const auto& e : fs::directory_iterator(TestFolder()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".failed-run.rec")) << e.path();
        std::error_code ec;
        fs::remove(sPath, ec);
        fs::remove(sPath + ".mp4", ec);
    }
}

// A Stop in the middle of content of which nothing decoded converted nothing either: an earlier
// video stays byte for byte and the core says it was stopped before anything was converted
// (had the run ended first, it would be refused as damaged, keeping the video all the same).
TEST(ConverterCore, AStopInContentOfWhichNothingDecodedSavesNothing) {
    FixtureScenes::DamagedContentOptions o;
    o.iTicks = 200;
    const FixtureBytes::Bytes oEarlier = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'v', 'i', 'd', 'e', 'o'};
    LogFixture oLog("stop-in-damage");
    ASSERT_TRUE(oLog.Start());
    const std::string sPath = NewPath("stop-in-damage.rec");
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath, FixtureScenes::DamagedContent(o)));
    ASSERT_TRUE(FixtureBytes::WriteFile(sPath + ".mp4", oEarlier));
    const ConversionResult r = Convert(sPath, 320, 240, 50);
    EXPECT_FALSE(r.bOutlivedStop);
    RecordProperty("stopped", r.bStoppedBeforeConverting ? "yes" : "no, ended first");
    if (r.bStoppedBeforeConverting) {
        EXPECT_EQ(r.eFailure, ConversionFailure::NONE);
        EXPECT_GT(r.uAccount.iPicturesCompleted, 0) << "ticks whose damaged tiles left the picture whole";
        EXPECT_NE(oLog.LogText().find(": stopped before anything was converted, nothing saved."), std::string::npos);
    } else {
        EXPECT_EQ(r.eFailure, ConversionFailure::BAD_RECORDING) << "ended before the Stop";
    }
    FixtureBytes::Bytes oNow;
    ASSERT_TRUE(FixtureBytes::ReadFile(sPath + ".mp4", oNow));
    EXPECT_EQ(oNow, oEarlier) << "the earlier video was replaced";
    std::error_code ec;
    fs::remove(sPath, ec);
    fs::remove(sPath + ".mp4", ec);
}
