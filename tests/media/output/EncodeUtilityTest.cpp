/*
 * Exercises an encoder that takes sound samples and pictures and hands back StreamingPackets whose
 * stamps count audio samples. Picture timing is tested with short scripts that ScriptRunner plays
 * into an encoder: it copies the bytes of each encoded picture and looks them up in the outgoing
 * packets, which shows with which AAC frame a picture left. Other tests call the encoder directly
 * to pin down its sample cache, flush, refusals and H.264 headers, or go below it to the colour
 * conversion and the Annex B parsing. The working order is InitAudio and InitVideo, then AddAudio
 * and AddVideo, then Flush until it yields a null packet, after which further input is refused.
 */
#include "media/output/EncodeUtility.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/MediaProbe.h"
#include "common/SyntheticMedia.h"
#include "media/output/AudioContext.h"
#include "media/output/H264ParameterSets.h"
#include "media/HandleDeleters.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"
#include "platform/PlatformPaths.h"
#include "support/MyLog.h"

namespace {

constexpr int kPiece = 480;  // the conversion feeds 10 pieces of 480 samples per 100 ms

// A stream that SplitAnnexB refuses gives an empty list rather than a failure. A caller that
// checks for the absence of a type must therefore first check that the list is not empty, or the
// check passes on a broken stream.
std::vector<int> NalTypes(const uint8_t* p, int n) {
    std::vector<H264ParameterSets::NalUnit> units;
    std::vector<int> types;
    if (H264ParameterSets::SplitAnnexB(p, n, units))
        for (const auto& u : units)
            types.push_back(H264ParameterSets::NalType(u));
    return types;
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Feeds an encoder from a script and records which picture each StreamingPacket carries.
//   'A' adds 480 samples of a tone, 'V' adds a picture, 'K' a picture with a key-frame
//   request, 'E' ends the stream (Flush until empty).
struct Leaving {
    int iPicture;  // -1: no picture
    int64_t lTimestamp;
    // EXPECT_EQ on vectors of Leaving compares the elements through this operator.
    bool operator==(const Leaving& o) const { return iPicture == o.iPicture && lTimestamp == o.lTimestamp; }
};

// Sound, pictures and end-of-stream go through one encoder, and what comes out is kept in order:
// m_uAll[i] describes the packet owned by m_uPackets[i]. A picture is known by its index in
// m_uPictures, which is the order in which it was added. Run may be called several times on one
// runner; sample and picture counts carry on from the previous call.
class ScriptRunner {
public:
    static constexpr int W = 64, H = 48;

    // EXPECT and not ASSERT, because a fatal gtest assertion returns from the function and cannot
    // be used in a constructor.
    ScriptRunner() {
        EXPECT_TRUE(m_uEncoder.InitAudio());
        EXPECT_TRUE(m_uEncoder.InitVideo(true, W, H, W, H, 2000000));
    }

    // A failed ASSERT in here ends Run but not the test that called it; that test goes on with
    // whatever was recorded up to then.
    void Run(const std::string& script) {
        for (char c : script) {
            if (c == 'A') {
                // The running sample count is the start position of the tone, so the third piece
                // starts at sample 960 where the second one ended.
                auto s = SyntheticMedia::Tone(kPiece, 440.0, m_lSamples);
                m_lSamples += kPiece;
                StreamingPacket* p = nullptr;
                ASSERT_TRUE(m_uEncoder.AddAudio(s.data(), kPiece, nullptr, &p));
                Take(p);
            } else if (c == 'V' || c == 'K') {
                // The size is read before the new picture is stored, so the number given to the
                // drawing equals the index the picture will have in m_uPictures.
                auto pic = SyntheticMedia::Picture(W, H, static_cast<int>(m_uPictures.size()));
                AVPacket* pEncoded = nullptr;
                ASSERT_TRUE(m_uEncoder.AddVideo(true, W, H, c == 'K', pic.data(), &pEncoded));
                // Takes ownership at once, so the encoded packet is freed at the end of the
                // iteration. The bytes needed for the later lookup are copied into m_uPictures
                // before that.
                const AVPacketPtr pkt(pEncoded);
                ASSERT_NE(pkt, nullptr);
                m_uPictures.emplace_back(pkt->data, pkt->data + pkt->size);
            } else if (c == 'E') {
                StreamingPacket* p = nullptr;
                // Flush hands out one packet per call. A null packet marks the end, and a false
                // return stops the loop as well.
                while (m_uEncoder.Flush(&p) && p)
                    Take(p);
            }
        }
    }

    // Packets with sound alone are left out here but stay in m_uAll, where the check for gapless
    // stamps needs them.
    std::vector<Leaving> PicturesLeaving() const {
        std::vector<Leaving> out;
        for (const Leaving& l : m_uAll)
            if (l.iPicture >= 0)
                out.push_back(l);
        return out;
    }

    EncodeUtility m_uEncoder;
    std::vector<Leaving> m_uAll;
    std::vector<std::unique_ptr<StreamingPacket>> m_uPackets;

private:
    // Takes ownership of p. A null p means that the piece just added completed no packet, and
    // nothing is recorded.
    void Take(StreamingPacket* p) {
        if (!p)
            return;
        int iPicture = -1;
        if (p->m_iHighVideoBufferLength > 0) {
            // The encoder does not report which picture a packet carries, so the picture is found
            // by comparing its bytes with the stored ones. On equal bytes the highest index would
            // win, so the lookup relies on pictures that encode differently.
            std::vector<uint8_t> data(p->m_sHighVideoBuffer, p->m_sHighVideoBuffer + p->m_iHighVideoBufferLength);
            for (size_t i = 0; i < m_uPictures.size(); ++i)
                if (m_uPictures[i] == data)
                    iPicture = static_cast<int>(i);
            EXPECT_GE(iPicture, 0) << "a StreamingPacket carries a picture that was never added";
        }
        m_uAll.push_back({iPicture, p->m_lTimestamp});
        m_uPackets.emplace_back(p);
    }

    int64_t m_lSamples = 0;
    std::vector<std::vector<uint8_t>> m_uPictures;
};

// Scripts start with a std::string literal ('"V"s'): GCC 12 takes a C literal prepended to a
// temporary for an overlapping copy.
using namespace std::string_literals;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

// Which sample stamp each picture leaves with. An AAC frame is 1,024 samples; the encoder
// holds its first frame back, so frame k (completed by piece ceil(1024k / 480)) leaves as a
// StreamingPacket stamped (k - 2) * 1024.
TEST(EncodeUtilityAudioClock, EachPictureLeavesWithTheNextCompleteAacFrame) {
    struct Row {
        const char* sWhat;
        std::string sScript;
        std::vector<Leaving> expected;
    };
    // Worked example for the row with one picture per tick: 10 pieces are 4,800 samples, which
    // complete 4 frames, the last of them stamped 2048. The picture drawn then waits for frame 5,
    // stamped (5 - 2) * 1024 = 3072. After 20 pieces 9 frames are complete, so the second picture
    // gets frame 10 at 8192. After 30 pieces 14 are complete and 64 samples wait; the third
    // picture leaves with frame 15 at 13312, which Flush has to complete.
    const std::vector<Row> rows = {
        {"a picture before any sound leaves with the first packet, at 0", "V"s + Repeat("A", 5), {{0, 0}}},
        {"a picture after the first packet leaves with the second", Repeat("A", 5) + "V" + Repeat("A", 2), {{0, 1024}}},
        {"two pictures between two AAC frames leave one after the other, none is lost",
         Repeat("A", 5) + "VV" + Repeat("A", 4), {{0, 1024}, {1, 2048}}},
        {"one picture per 100 ms tick, drawn after the tick's sound; the last leaves at the end",
         Repeat("A", 10) + "V" + Repeat("A", 10) + "V" + Repeat("A", 10) + "VE", {{0, 3072}, {1, 8192}, {2, 13312}}},
        {"a picture without any sound still leaves at the end, at 0", "VE", {{0, 0}}},
        {"pictures waiting at the end leave with frames of silence", Repeat("A", 5) + "VVVE",
         {{0, 1024}, {1, 2048}, {2, 3072}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        // A fresh runner for each row, because an encoder that has been flushed takes no more
        // input and the stamps must start at 0 again.
        ScriptRunner runner;
        runner.Run(row.sScript);
        EXPECT_EQ(runner.PicturesLeaving(), row.expected);
        // Whatever the script, the stamps run 0, 1024, 2048, ... without a gap.
        for (size_t i = 0; i < runner.m_uAll.size(); ++i)
            EXPECT_EQ(runner.m_uAll[i].lTimestamp, static_cast<int64_t>(i) * 1024);
    }
}

// Frames 2, 3 and 4 need 2,048, 3,072 and 4,096 samples, which pieces 5, 7 and 9 are the first to
// reach (2,400, 3,360 and 4,320). Frame 1 is complete at piece 3 but gives no packet yet, because
// of the encoder's delay.
TEST(EncodeUtilityAudioClock, PiecesOf480GiveTheFirstPacketAtTheFifthPiece) {
    EncodeUtility encoder;
    ASSERT_TRUE(encoder.InitAudio());
    std::vector<int> piecesWithPacket;
    std::vector<int64_t> stamps;
    for (int i = 1; i <= 10; ++i) {
        auto s = SyntheticMedia::Tone(kPiece, 1000.0, (i - 1) * kPiece);
        StreamingPacket* pOut = nullptr;
        AVPacket* pRaw = nullptr;
        const bool bAdded = encoder.AddAudio(s.data(), kPiece, &pRaw, &pOut);
        // Both results are owned before the ASSERT below, so an early return from the test leaks
        // neither.
        const std::unique_ptr<StreamingPacket> p(pOut);
        const AVPacketPtr raw(pRaw);
        ASSERT_TRUE(bAdded);
        // The raw AAC packet and the StreamingPacket come together or not at all, and below they
        // must agree in stamp and size.
        EXPECT_EQ(p != nullptr, raw != nullptr);
        if (p) {
            piecesWithPacket.push_back(i);
            stamps.push_back(p->m_lTimestamp);
            EXPECT_EQ(raw->pts, p->m_lTimestamp);
            EXPECT_EQ(raw->size, p->m_iAudioBufferLength);
            EXPECT_EQ(p->m_iHighVideoBufferLength, 0);
            EXPECT_EQ(p->m_sHighVideoBuffer, nullptr);
            EXPECT_EQ(p->m_sLowVideoBuffer, nullptr);
            EXPECT_FALSE(p->m_bKeyFrameRequested);
        }
    }
    EXPECT_EQ(piecesWithPacket, (std::vector<int>{5, 7, 9}));
    EXPECT_EQ(stamps, (std::vector<int64_t>{0, 1024, 2048}));
    // After stamps 0, 1024 and 2048 the clock already stands at the stamp of the next packet. The
    // 704 samples still cached out of 4,800 do not show in it.
    EXPECT_EQ(encoder.GetTimestamp(), 3072);
}

TEST(EncodeUtilityAudioClock, ExactlyOneFrameLeavesTheCacheEmpty) {
    EncodeUtility encoder;
    ASSERT_TRUE(encoder.InitAudio());
    struct Step {
        int iCount;
        bool bPacket;
    };
    // 1024 + 1024 complete two frames exactly; then 1023 must not complete a third.
    const std::vector<Step> steps = {{1024, false}, {1024, true}, {1023, false}, {1, true}, {0, false}};
    int64_t lSamples = 0;
    for (const Step& step : steps) {
        auto s = SyntheticMedia::Tone(step.iCount, 500.0, lSamples);
        lSamples += step.iCount;
        StreamingPacket* p = nullptr;
        ASSERT_TRUE(encoder.AddAudio(step.iCount ? s.data() : nullptr, step.iCount, nullptr, &p));
        EXPECT_EQ(p != nullptr, step.bPacket) << step.iCount;
        delete p;
    }
}

TEST(EncodeUtilityFlush, CompletesTheLastFrameWithSilenceAndDrainsTheEncoder) {
    EncodeUtility encoder;
    ASSERT_TRUE(encoder.InitAudio());
    ASSERT_TRUE(encoder.InitVideo(true, 32, 32, 32, 32, 2000000));
    std::vector<int64_t> stamps;
    for (int i = 0; i < 5; ++i) {  // 2,400 samples: two frames and 352 waiting
        auto s = SyntheticMedia::Tone(kPiece, 1000.0, i * kPiece);
        StreamingPacket* p = nullptr;
        ASSERT_TRUE(encoder.AddAudio(s.data(), kPiece, nullptr, &p));
        if (p)
            stamps.push_back(p->m_lTimestamp);
        delete p;
    }
    ASSERT_EQ(stamps, (std::vector<int64_t>{0}));
    StreamingPacket* p = nullptr;
    // The 352 waiting samples are filled up with 672 of silence to make the third frame. The loop
    // leaves p null when Flush ends normally.
    while (encoder.Flush(&p) && p) {
        EXPECT_GT(p->m_iAudioBufferLength, 0);
        stamps.push_back(p->m_lTimestamp);
        delete p;
    }
    // Three frames went in (the third completed with silence); the encoder's one-frame delay
    // makes that four packets in all.
    EXPECT_EQ(stamps, (std::vector<int64_t>{0, 1024, 2048, 3072}));

    // The stream has ended: nothing more is taken, and Flush stays empty.
    auto s = SyntheticMedia::Tone(kPiece, 1000.0, 0);
    auto pic = SyntheticMedia::Picture(32, 32, 0);
    EXPECT_FALSE(encoder.AddAudio(s.data(), kPiece, nullptr, &p));
    EXPECT_FALSE(encoder.AddVideo(true, 32, 32, false, pic.data(), nullptr));
    // Flushing an ended stream is not an error: it returns true with a null packet, unlike
    // AddAudio and AddVideo, which return false.
    EXPECT_TRUE(encoder.Flush(&p));
    EXPECT_EQ(p, nullptr);
}

TEST(EncodeUtilityVideo, KeyFramesWhereAskedAndNoParameterSetsInPackets) {
    ScriptRunner runner;
    // The sound between pictures lets each one leave before the next is added. The packet
    // completed by piece 11 finds no picture waiting, so packets with sound alone occur in the
    // middle of the stream too, not just at the end.
    const std::string script = "K"s + Repeat("A", 5) + "V" + Repeat("A", 3) + "V" + Repeat("A", 3) + "K" +
                               Repeat("A", 3) + "V" + Repeat("A", 3) + "E";
    const std::vector<bool> asked = {true, false, false, true, false};
    runner.Run(script);
    int iPicture = 0;
    for (const auto& p : runner.m_uPackets) {
        if (p->m_iHighVideoBufferLength == 0) {
            EXPECT_FALSE(p->m_bKeyFrameRequested);
            continue;
        }
        ASSERT_LT(iPicture, static_cast<int>(asked.size()));
        SCOPED_TRACE(iPicture);
        // Pictures leave in the order they were added, so counting the packets that carry one is
        // enough to find the matching entry in asked.
        const bool bKey = asked[iPicture++];
        EXPECT_EQ(p->m_bHighVideoKeyFrame, bKey);
        EXPECT_EQ(p->m_bKeyFrameRequested, bKey);
        auto types = NalTypes(p->m_sHighVideoBuffer, p->m_iHighVideoBufferLength);
        // Without this the SPS and PPS checks below would pass on data that could not be split at
        // all.
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(Contains(types, 5), bKey) << "IDR slice";
        EXPECT_EQ(Contains(types, 1), !bKey) << "non-IDR slice";
        EXPECT_FALSE(Contains(types, 7)) << "SPS belongs in the extradata only";
        EXPECT_FALSE(Contains(types, 8)) << "PPS belongs in the extradata only";
    }
    EXPECT_EQ(iPicture, static_cast<int>(asked.size()));
}

TEST(EncodeUtilityVideo, ExtradataHoldsExactlyTheEncodersSpsAndPpsWithPadding) {
    EncodeUtility encoder;
    ASSERT_TRUE(encoder.InitVideo(true, 320, 240, 320, 240, 2000000));
    const AVCodecContext* c = encoder.GetVideoContext(true)->GetCodecContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(c->width, 320);
    EXPECT_EQ(c->height, 240);
    EXPECT_EQ(c->time_base.num, 1);
    EXPECT_EQ(c->time_base.den, g_iVideoFrameRate);
    // The comparison is exact: one SPS followed by one PPS, with no other unit before, between or
    // after them.
    EXPECT_EQ(NalTypes(c->extradata, c->extradata_size), (std::vector<int>{7, 8}));
    // libavcodec requires zeroed padding behind extradata, since its bit readers may read past the
    // end. These bytes lie outside extradata_size but must be allocated.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        ASSERT_EQ(c->extradata[c->extradata_size + i], 0) << i;
    std::vector<uint8_t> avcC;
    ASSERT_TRUE(H264ParameterSets::BuildAvcC(c->extradata, c->extradata_size, avcC));
    // An avcC record starts with its version, 1. The low two bits of byte 4 hold the length size
    // minus one, so 3 stands for 4 bytes; the upper six bits are reserved and set, which makes
    // 0xff.
    EXPECT_EQ(avcC[0], 1);
    EXPECT_EQ(avcC[4], 0xff);  // 4-byte lengths
}

// Gives each test a log file of its own, so that it can read back the reason for a refusal. The
// process id in the name keeps test processes running at the same time from sharing a file.
class EncodeUtilityLog : public ::testing::Test {
protected:
    void SetUp() override {
        MyLog::ResetForTesting();
        ASSERT_TRUE(MyLog::Initialize("EncodeUtilityTest"));
        MyLog* log = MyLog::GetInstance();
        log->SetLogFileName("EncodeUtilityTest-" + std::to_string(getpid()) + ".txt");
        ASSERT_TRUE(log->InitializeLogFiles());
        g_oMyLog = log;
    }
    void TearDown() override {
        // The path is fetched before the reset, while the logger installed by SetUp is still in
        // place, and is then used to delete the file.
        const std::string sFile = g_oMyLog.load()->GetLogFile();
        MyLog::ResetForTesting();
        std::remove(sFile.c_str());
    }
};

TEST_F(EncodeUtilityLog, SizesTheEncoderCannotTakeAreRefusedWithAReason) {
    struct Row {
        int w, h;
        bool bAccepted;
        const char* sReason;  // part of the logged reason
    };
    // The odd sizes differ from the accepted 1366 x 768 by one pixel in one direction, so each row
    // tests evenness for one side alone. A width of 1366 is coded as 86 macroblocks, 1,376 pixels,
    // of which 10 are cropped.
    const std::vector<Row> rows = {
        {320, 240, true, ""},
        {1366, 768, true, ""},  // width not a multiple of 8 (nor of 16): handled by cropping
        {1368, 768, true, ""},
        {16, 16, true, ""},
        {1920, 32, true, ""},  // too few rows for a fixed slice count: coded as one slice
        {0, 0, false, "below the encoder's smallest picture"},
        {-320, 240, false, "below the encoder's smallest picture"},
        {8, 8, false, "below the encoder's smallest picture"},
        {1367, 768, false, "must be even"},
        {1366, 767, false, "must be even"},
        {4112, 2304, false, "more than the encoder's largest picture"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
        EncodeUtility encoder;
        // The row's size goes into the second pair of dimensions; the first pair stays at 320 x
        // 240, so a refusal is due to the second.
        EXPECT_EQ(encoder.InitVideo(true, 320, 240, row.w, row.h, 2000000), row.bAccepted);
        EXPECT_EQ(encoder.GetVideoContext(true) != nullptr, row.bAccepted);
        if (!row.bAccepted) {
            EXPECT_NE(g_oMyLog.load()->Read().find(row.sReason), std::string::npos);
            // The encoder stays usable for the other rendition.
            EXPECT_TRUE(encoder.InitVideo(false, 320, 240, 320, 240, 2000000));
        }
    }
}

TEST(EncodeUtilityVideo, CallsOutsideTheContractAreRefused) {
    EncodeUtility encoder;
    auto pic = SyntheticMedia::Picture(64, 48, 0);
    // Longer than the 1,025 samples claimed below, so the oversized call is refused for its count
    // and not for want of data.
    auto s = SyntheticMedia::Tone(2048, 440.0, 0);
    StreamingPacket* p = nullptr;
    EXPECT_FALSE(encoder.AddAudio(s.data(), kPiece, nullptr, &p)) << "no audio encoder yet";
    EXPECT_FALSE(encoder.AddVideo(true, 64, 48, false, pic.data(), nullptr)) << "no video encoder yet";
    ASSERT_TRUE(encoder.InitAudio());
    ASSERT_TRUE(encoder.InitVideo(true, 64, 48, 64, 48, 2000000));
    // A refused second initialisation must leave the first encoder working, which the accepted
    // AddVideo at the end of the test confirms for video.
    EXPECT_FALSE(encoder.InitAudio()) << "a second audio encoder";
    EXPECT_FALSE(encoder.InitVideo(true, 64, 48, 64, 48, 2000000)) << "a second high rendition";
    EXPECT_FALSE(encoder.AddAudio(s.data(), 1025, nullptr, &p)) << "more than one frame";
    EXPECT_FALSE(encoder.AddAudio(s.data(), -1, nullptr, &p));
    EXPECT_FALSE(encoder.AddVideo(true, 62, 48, false, pic.data(), nullptr)) << "another width";
    EXPECT_FALSE(encoder.AddVideo(false, 64, 48, false, pic.data(), nullptr)) << "no low rendition";
    EXPECT_FALSE(encoder.AddVideo(true, 64, 48, false, nullptr, nullptr)) << "no pixels";
    EXPECT_TRUE(encoder.AddVideo(true, 64, 48, false, pic.data(), nullptr));
}

TEST(EncodeUtilityVideo, PicturesWaitingForSoundAreBoundedAndAllLeaveAtTheEnd) {
    ScriptRunner runner;
    const int kMax = static_cast<int>(EncodeUtility::MAX_PENDING_PICTURES);
    runner.Run(Repeat("V", kMax));
    auto pic = SyntheticMedia::Picture(ScriptRunner::W, ScriptRunner::H, 999);
    // Called on the encoder directly, because Run treats a refusal as a failure. The picture is
    // not entered in m_uPictures either, so if it did slip into the stream, Take would report it
    // as never added.
    EXPECT_FALSE(runner.m_uEncoder.AddVideo(true, ScriptRunner::W, ScriptRunner::H, false, pic.data(), nullptr));
    runner.Run("E");
    auto leaving = runner.PicturesLeaving();
    ASSERT_EQ(static_cast<int>(leaving.size()), kMax);
    // No sound was added, so Flush has to supply silence until the queue is empty, one picture per
    // frame: picture 0 at 0, picture 1 at 1024, and so on.
    for (int i = 0; i < kMax; ++i)
        EXPECT_EQ(leaving[i], (Leaving{i, static_cast<int64_t>(i) * 1024}));
}

TEST(EncodeUtilityVideo, ColourConversionIsBt601LimitedRangeAtAnyEvenWidth) {
    // The widths leave remainders of 6, 0 and 2 when divided by 8, which covers row ends that do
    // not fill a block of 8 pixels.
    for (int w : {1366, 1368, 322}) {
        SCOPED_TRACE(w);
        const int h = 64;
        VideoContext context(w, h, 2000000);
        ASSERT_TRUE(context.Init(w, h));
        auto pic = SyntheticMedia::Picture(w, h, 3);
        ASSERT_TRUE(context.ConvertPicture(pic.data()));
        std::vector<uint8_t> y, u, v, gy, gu, gv;
        MediaProbe::ReferenceI420(pic.data(), w, h, y, u, v);
        const AVFrame* f = context.GetEncoderFrame();
        // Rows in an AVFrame are linesize bytes apart, which may be more than the picture width.
        // Copying just the visible part of each row gives tightly packed planes that can be
        // compared with the reference.
        for (int r = 0; r < h; ++r)
            gy.insert(gy.end(), f->data[0] + r * f->linesize[0], f->data[0] + r * f->linesize[0] + w);
        // Chroma is halved in both directions: at 1366 x 64 each plane has 32 rows of 683 samples,
        // hence the need for even sizes.
        for (int r = 0; r < h / 2; ++r) {
            gu.insert(gu.end(), f->data[1] + r * f->linesize[1], f->data[1] + r * f->linesize[1] + w / 2);
            gv.insert(gv.end(), f->data[2] + r * f->linesize[2], f->data[2] + r * f->linesize[2] + w / 2);
        }
        // With a peak of 255, 45 dB is a root mean square error of about 1.4 levels and 40 dB
        // about 2.6. That leaves room for rounding but not for a wrong matrix or range.
        EXPECT_GT(MediaProbe::Psnr(y, gy), 45.0);
        EXPECT_GT(MediaProbe::Psnr(u, gu), 40.0);
        EXPECT_GT(MediaProbe::Psnr(v, gv), 40.0);
    }
}

TEST(H264ParameterSets, MalformedByteStreamsAreRefused) {
    struct Row {
        const char* sWhat;
        std::vector<uint8_t> data;
    };
    const std::vector<Row> rows = {
        {"empty", {}},
        {"no start code", {0x67, 0x42, 0x00, 0x1f}},
        {"start code only", {0, 0, 0, 1}},
        {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x65}},
        {"start code at the end", {0, 0, 1, 0x65, 0x88, 0, 0, 1}},
    };
    // The three functions must agree on what is malformed. LengthPrefixedSize reports it as -1, so
    // its result has to be checked before it is used as a buffer size.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        std::vector<H264ParameterSets::NalUnit> units;
        std::vector<uint8_t> avcC;
        EXPECT_FALSE(H264ParameterSets::SplitAnnexB(row.data.data(), static_cast<int>(row.data.size()), units));
        EXPECT_FALSE(H264ParameterSets::BuildAvcC(row.data.data(), static_cast<int>(row.data.size()), avcC));
        EXPECT_EQ(H264ParameterSets::LengthPrefixedSize(row.data.data(), static_cast<int>(row.data.size())), -1);
    }
    // Well formed, with 3- and 4-byte start codes: lengths replace them.
    const std::vector<uint8_t> ok = {0, 0, 0, 1, 0x65, 0xaa, 0xbb, 0, 0, 1, 0x41, 0xcc};
    // The output can be longer than the input: a 4-byte start code is replaced one for one, but a
    // 3-byte one grows by a byte, so these 12 bytes become 13. The size is therefore asked for
    // first and the result goes into a separate buffer.
    const int n = H264ParameterSets::LengthPrefixedSize(ok.data(), static_cast<int>(ok.size()));
    ASSERT_EQ(n, 4 + 3 + 4 + 2);
    std::vector<uint8_t> out(static_cast<size_t>(n));
    ASSERT_TRUE(H264ParameterSets::ToLengthPrefixed(ok.data(), static_cast<int>(ok.size()), out.data(), n));
    // The lengths are big-endian and count the unit's bytes without the prefix itself: 3 for the
    // first unit, 2 for the second.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 3, 0x65, 0xaa, 0xbb, 0, 0, 0, 2, 0x41, 0xcc}));
}
