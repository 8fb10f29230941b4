#include "media/output/PackageUtility.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/MediaProbe.h"
#include "common/SyntheticMedia.h"
#include "media/output/EncodeUtility.h"
#include "media/output/H264ParameterSets.h"
#include "media/HandleDeleters.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"
#include "platform/PlatformPaths.h"

namespace {

constexpr int kPiece = 480;
constexpr int kPiecesPerTick = 10;  // 100 ms of sound per tick
constexpr double kToneHz = 1000.0;

// A file in the private temporary folder, removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::string& sName)
        : m_sPath(PlatformPaths::GetTempFolder() + std::to_string(getpid()) + "-" + sName) {
        std::remove(m_sPath.c_str());
    }
    ~TempFile() { std::remove(m_sPath.c_str()); }
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// NAL unit types of a length-prefixed (MP4) packet.
std::vector<int> LengthPrefixedNalTypes(const std::vector<uint8_t>& d) {
    std::vector<int> types;
    size_t pos = 0;
    while (d.size() - pos >= 5) {
        const size_t n = (size_t(d[pos]) << 24) | (size_t(d[pos + 1]) << 16) | (size_t(d[pos + 2]) << 8) | d[pos + 3];
        if (n == 0 || n > d.size() - pos - 4)
            return {-1};
        types.push_back(d[pos + 4] & 0x1f);
        pos += 4 + n;
    }
    return pos == d.size() ? types : std::vector<int>{-1};
}

// MP4 leaves out a track without samples, so the H.264 stream is found by its codec.
int VideoStream(const ProbedMedia& m) {
    for (size_t i = 0; i < m.streams.size(); ++i)
        if (m.streams[i].eCodec == AV_CODEC_ID_H264)
            return static_cast<int>(i);
    return -1;
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

int64_t ToSamples(int64_t pts, AVRational tb) { return av_rescale_q(pts, tb, AVRational{1, 48000}); }

// The conversion's way of driving encoder and muxer: per tick 10 pieces of 480 samples, each
// StreamingPacket written at once, then at most one picture.
class Session {
public:
    Session(int w, int h, const std::string& sPath, int iMode = 0, bool bWritesSucceed = true)
        : m_iWidth(w), m_iHeight(h), m_uPackager(iMode), m_bWritesSucceed(bWritesSucceed) {
        EXPECT_TRUE(m_uEncoder.InitAudio());
        EXPECT_TRUE(m_uEncoder.InitVideo(true, w, h, w, h, 2000000));
        EXPECT_TRUE(m_uPackager.Init(true, sPath, &m_uEncoder));
        m_bOpened = m_uPackager.Open(true);
        if (m_bWritesSucceed) {
            EXPECT_TRUE(m_bOpened);
        }
    }

    void Sound(int iPieces) {
        for (int i = 0; i < iPieces; ++i) {
            auto s = SyntheticMedia::Tone(kPiece, kToneHz, m_lSamples);
            m_lSamples += kPiece;
            StreamingPacket* p = nullptr;
            ASSERT_TRUE(m_uEncoder.AddAudio(s.data(), kPiece, nullptr, &p));
            if (p) {
                std::string sSegment;
                double fSeconds = 0;
                const bool bWritten = m_uPackager.WriteStreamingPacket(true, p, &sSegment, &fSeconds);
                if (m_bWritesSucceed) {
                    EXPECT_TRUE(bWritten);
                }
                m_iFailedWrites += !bWritten;
                if (!sSegment.empty()) {
                    m_uSegments.push_back(sSegment);
                    m_uSegmentSeconds.push_back(fSeconds);
                }
                delete p;
            }
        }
    }

    void Picture(bool bKey) {
        m_uPictures.push_back(SyntheticMedia::Picture(m_iWidth, m_iHeight, static_cast<int>(m_uPictures.size())));
        m_uKeys.push_back(bKey);
        m_uPiecesBefore.push_back(m_lSamples / kPiece);
        ASSERT_TRUE(m_uEncoder.AddVideo(true, m_iWidth, m_iHeight, bKey, m_uPictures.back().data(), nullptr));
    }

    void Tick(bool bPicture, bool bKey) {
        Sound(kPiecesPerTick);
        if (bPicture)
            Picture(bKey);
    }

    bool Close() {
        std::string sSegment;
        double fSeconds = -1;
        const bool bOk = m_uPackager.Close(true, &sSegment, &fSeconds);
        m_uSegments.push_back(sSegment);
        m_uSegmentSeconds.push_back(fSeconds);
        return bOk;
    }

    int m_iWidth, m_iHeight;
    EncodeUtility m_uEncoder;
    PackageUtility m_uPackager;
    bool m_bWritesSucceed;
    bool m_bOpened = false;
    int m_iFailedWrites = 0;
    int64_t m_lSamples = 0;
    std::vector<std::vector<uint8_t>> m_uPictures;
    std::vector<bool> m_uKeys;
    std::vector<int64_t> m_uPiecesBefore;  // pieces of sound added before each picture
    std::vector<std::string> m_uSegments;
    std::vector<double> m_uSegmentSeconds;
};

// The stamp a picture leaves with: that of the first AAC frame completed after it. Frame k
// (1-based) is complete after piece ceil(1024 k / 480) and leaves stamped (k - 2) * 1024; a
// picture after the last sound leaves with the next frame at the end.
int64_t ExpectedStamp(int64_t iPiecesBefore) {
    int64_t k = 2;
    while ((1024 * k + kPiece - 1) / kPiece <= iPiecesBefore)
        ++k;
    return (k - 2) * 1024;
}

void ExpectPicturesMatch(const Session& s, const ProbedMedia& m, double fMinPsnr) {
    ASSERT_EQ(m.pictures.size(), s.m_uPictures.size());
    for (size_t i = 0; i < s.m_uPictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const ProbedPicture& got = m.pictures[i];
        ASSERT_EQ(got.iWidth, s.m_iWidth);
        ASSERT_EQ(got.iHeight, s.m_iHeight);
        std::vector<uint8_t> y, u, v;
        MediaProbe::ReferenceI420(s.m_uPictures[i].data(), s.m_iWidth, s.m_iHeight, y, u, v);
        EXPECT_GE(MediaProbe::Psnr(y, got.y), fMinPsnr);
        EXPECT_GE(MediaProbe::Psnr(u, got.u), fMinPsnr);
        EXPECT_GE(MediaProbe::Psnr(v, got.v), fMinPsnr);
    }
}

}  // namespace

TEST(PackageUtilityMp4, HoldsH264AndAacThatDecodeBackToTheInput) {
    TempFile file("roundtrip.mp4");
    Session s(320, 240, file.Path());
    // 3 s: a picture every tick, key frames as the conversion asks for them (the first two,
    // then when more than 10 ticks passed since the last).
    int iLastKey = 0;
    for (int t = 0; t < 30; ++t) {
        const bool bKey = iLastKey == 0 || iLastKey + 10 < t;
        if (bKey)
            iLastKey = t;
        s.Tick(true, bKey);
    }
    ASSERT_TRUE(s.Close());
    EXPECT_TRUE(s.m_uSegments.back().empty()) << "mode 0 hands out no segment";

    const ProbedMedia m = MediaProbe::Open(file.Path());
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[0].eCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(m.streams[0].iWidth, 320);
    EXPECT_EQ(m.streams[0].iHeight, 240);
    EXPECT_EQ(m.streams[1].eCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(m.streams[1].iProfile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(m.streams[1].iChannels, 1);
    EXPECT_EQ(m.streams[1].iSampleRate, 48000);
    const int iAudioPackets = m.CountPackets(1);
    EXPECT_DOUBLE_EQ(s.m_uSegmentSeconds.back(), iAudioPackets * 1024.0 / 48000.0);

    // The parameter sets come from the encoder, in the file header only.
    std::vector<uint8_t> avcC;
    const AVCodecContext* c = s.m_uEncoder.GetVideoContext(true)->GetCodecContext();
    ASSERT_TRUE(H264ParameterSets::BuildAvcC(c->extradata, c->extradata_size, avcC));
    EXPECT_EQ(m.streams[0].sExtradata, avcC);

    ExpectPicturesMatch(s, m, 35.0);

    // Sound: every sample is there (plus the encoder's delay) and the tone is found.
    EXPECT_GE(static_cast<int64_t>(m.audio.size()), s.m_lSamples + 1024);
    const double fHz = MediaProbe::DominantFrequency(m.audio, 48000, 48000, 9600);
    EXPECT_NEAR(fHz, kToneHz, 10.0);

    // Each picture is stamped on the audio clock, with key frames exactly where asked.
    size_t iPicture = 0;
    for (const ProbedPacket& p : m.packets) {
        if (p.iStream != 0)
            continue;
        ASSERT_LT(iPicture, s.m_uPictures.size());
        SCOPED_TRACE("picture " + std::to_string(iPicture));
        EXPECT_EQ(ToSamples(p.lPts, m.streams[0].uTimeBase), ExpectedStamp(s.m_uPiecesBefore[iPicture]));
        EXPECT_EQ(p.bKey, s.m_uKeys[iPicture]);
        const auto types = LengthPrefixedNalTypes(p.sData);
        EXPECT_EQ(Contains(types, 5), s.m_uKeys[iPicture]);
        EXPECT_FALSE(Contains(types, 7) || Contains(types, 8) || Contains(types, -1));
        ++iPicture;
    }
    EXPECT_EQ(iPicture, s.m_uPictures.size());
}

TEST(PackageUtilityMp4, AFileClosedAfterAnyNumberOfFramesDecodesWithoutErrors) {
    struct Row {
        const char* sWhat;
        int iPictures;
        int iTicksOfSound;
    };
    const std::vector<Row> rows = {
        {"nothing at all", 0, 0}, {"sound only", 0, 2},         {"one picture, no sound", 1, 0},
        {"one picture", 1, 1},    {"two pictures", 2, 1},       {"half a tick of sound, one picture", 1, -5},
        {"five pictures", 5, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        TempFile file("closed.mp4");
        Session s(64, 48, file.Path());
        if (row.iTicksOfSound < 0)
            s.Sound(-row.iTicksOfSound);
        for (int t = 0; t < std::max(row.iPictures, row.iTicksOfSound); ++t) {
            if (t < row.iTicksOfSound)
                s.Sound(kPiecesPerTick);
            if (t < row.iPictures)
                s.Picture(t == 0);
        }
        ASSERT_TRUE(s.Close());
        const ProbedMedia m = MediaProbe::Open(file.Path());
        ASSERT_TRUE(m.bOpened);
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        EXPECT_EQ(m.CountPackets(VideoStream(m)), row.iPictures);
        ExpectPicturesMatch(s, m, 35.0);
        // The last AAC frame was completed with silence and drained: no sample is lost.
        if (s.m_lSamples > 0) {
            EXPECT_GE(static_cast<int64_t>(m.audio.size()), s.m_lSamples + 1024);
        }
    }
}

TEST(PackageUtilityMp4, WidthsThatAreNoMultipleOf8AreHandledOrRefusedNeverGarbled) {
    struct Row {
        int w, h;
        bool bAccepted;
    };
    for (const Row& row : std::vector<Row>{{1366, 768, true}, {1368, 768, true}, {1367, 768, false}}) {
        SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
        TempFile file("width.mp4");
        EncodeUtility encoder;
        ASSERT_TRUE(encoder.InitAudio());
        EXPECT_EQ(encoder.InitVideo(true, row.w, row.h, row.w, row.h, 2000000), row.bAccepted);
        PackageUtility packager(0);
        // A rendition whose encoder was refused is refused by the muxer too, cleanly.
        ASSERT_EQ(packager.Init(true, file.Path(), &encoder), row.bAccepted);
        if (!row.bAccepted) {
            EXPECT_FALSE(packager.Open(true));
            StreamingPacket p;
            p.m_sAudioBuffer = new uint8_t[4]{0x21, 0x10, 0x04, 0x60};
            p.m_iAudioBufferLength = 4;
            EXPECT_FALSE(packager.WriteStreamingPacket(true, &p, nullptr, nullptr));
            EXPECT_FALSE(packager.Close(true, nullptr, nullptr));
            continue;
        }
        ASSERT_TRUE(packager.Open(true));
        std::vector<std::vector<uint8_t>> pictures;
        int64_t lSamples = 0;
        for (int t = 0; t < 2; ++t) {
            for (int i = 0; i < kPiecesPerTick; ++i) {
                auto s = SyntheticMedia::Tone(kPiece, kToneHz, lSamples);
                lSamples += kPiece;
                StreamingPacket* p = nullptr;
                ASSERT_TRUE(encoder.AddAudio(s.data(), kPiece, nullptr, &p));
                if (p) {
                    EXPECT_TRUE(packager.WriteStreamingPacket(true, p, nullptr, nullptr));
                }
                delete p;
            }
            pictures.push_back(SyntheticMedia::Picture(row.w, row.h, t * 40));
            ASSERT_TRUE(encoder.AddVideo(true, row.w, row.h, t == 0, pictures.back().data(), nullptr));
        }
        ASSERT_TRUE(packager.Close(true, nullptr, nullptr));
        const ProbedMedia m = MediaProbe::Open(file.Path());
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        ASSERT_EQ(m.pictures.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            std::vector<uint8_t> y, u, v;
            MediaProbe::ReferenceI420(pictures[i].data(), row.w, row.h, y, u, v);
            EXPECT_EQ(m.pictures[i].iWidth, row.w);
            EXPECT_GE(MediaProbe::Psnr(y, m.pictures[i].y), 35.0);
            EXPECT_GE(MediaProbe::Psnr(u, m.pictures[i].u), 35.0);
            EXPECT_GE(MediaProbe::Psnr(v, m.pictures[i].v), 35.0);
        }
    }
}

TEST(PackageUtilityMp4, PacketsWithoutSoundAndCallsOutOfOrderAreRefused) {
    TempFile file("refused.mp4");
    EncodeUtility encoder;
    ASSERT_TRUE(encoder.InitAudio());
    ASSERT_TRUE(encoder.InitVideo(true, 64, 48, 64, 48, 2000000));
    PackageUtility packager(0);
    EXPECT_FALSE(packager.Init(true, "", &encoder)) << "empty name";
    EXPECT_FALSE(packager.Init(true, file.Path(), nullptr)) << "no encoder";
    EXPECT_FALSE(packager.Init(false, file.Path(), &encoder)) << "no low rendition";
    EXPECT_FALSE(packager.Init(true, PlatformPaths::GetTempFolder() + "name.unknownextension", &encoder));
    EXPECT_FALSE(packager.Open(true)) << "open before a successful Init";
    ASSERT_TRUE(packager.Init(true, file.Path(), &encoder));

    auto pic = SyntheticMedia::Picture(64, 48, 0);
    AVPacket* pEncoded = nullptr;
    ASSERT_TRUE(encoder.AddVideo(true, 64, 48, true, pic.data(), &pEncoded));
    const AVPacketPtr pkt(pEncoded);
    ASSERT_NE(pkt, nullptr);
    StreamingPacket videoOnly;
    videoOnly.m_sHighVideoBuffer = new uint8_t[static_cast<size_t>(pkt->size)];
    std::copy(pkt->data, pkt->data + pkt->size, videoOnly.m_sHighVideoBuffer);
    videoOnly.m_iHighVideoBufferLength = pkt->size;
    videoOnly.m_bHighVideoKeyFrame = true;

    EXPECT_FALSE(packager.WriteStreamingPacket(true, &videoOnly, nullptr, nullptr)) << "not open yet";
    ASSERT_TRUE(packager.Open(true));
    EXPECT_FALSE(packager.WriteStreamingPacket(true, nullptr, nullptr, nullptr));
    EXPECT_FALSE(packager.WriteStreamingPacket(true, &videoOnly, nullptr, nullptr)) << "no sound";
    EXPECT_FALSE(packager.Close(false, nullptr, nullptr)) << "the low output was never open";
    ASSERT_TRUE(packager.Close(true, nullptr, nullptr));
    EXPECT_FALSE(packager.Close(true, nullptr, nullptr)) << "the trailer is written once";

    // The refused picture was never written; the one still waiting in the encoder left at
    // Close with a frame of silence.
    const ProbedMedia m = MediaProbe::Open(file.Path());
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_EQ(m.CountPackets(0), 1);
}

// A disk that fills up, at once (/dev/full) or only when the trailer is written (a file size
// limit below what the file needs): the failure reaches the caller, never a false success.
TEST(PackageUtilityMp4, AFullDiskIsReportedAsFailure) {
    {
        TempFile link("full.mp4");
        ASSERT_EQ(symlink("/dev/full", link.Path().c_str()), 0);
        Session s(320, 240, link.Path(), 0, false);
        for (int t = 0; t < 10; ++t)
            s.Tick(true, t == 0);
        EXPECT_FALSE(s.Close());
    }
    {
        TempFile file("limited.mp4");
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
        struct rlimit limit = old;
        limit.rlim_cur = 200;  // the header fits; the small media data is held in the buffer
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        bool bOpened = false, bClosed = true;
        int iFailedWrites = -1;
        {
            Session s(64, 48, file.Path(), 0, false);
            for (int t = 0; t < 3; ++t)
                s.Tick(true, t == 0);
            bOpened = s.m_bOpened;
            iFailedWrites = s.m_iFailedWrites;
            bClosed = s.Close();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(bOpened);
        EXPECT_EQ(iFailedWrites, 0);
        EXPECT_FALSE(bClosed) << "only the trailer could not be written";
    }
}

TEST(PackageUtilityMp4, AnOutputLeftOpenIsCompletedWhenDestroyed) {
    TempFile file("leftopen.mp4");
    {
        Session s(64, 48, file.Path());
        for (int t = 0; t < 3; ++t)
            s.Tick(true, t == 0);
    }
    // What was written is kept; the last picture, still waiting in the encoder for sound,
    // is not (only Close ends the encoder).
    const ProbedMedia m = MediaProbe::Open(file.Path());
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_EQ(m.pictures.size(), 2u);
}

TEST(PackageUtilityStream, SegmentsAreCutBeforeKeyFrameRequestsAndEachStartsWithPat) {
    TempFile file("stream.ts");
    Session s(64, 48, file.Path(), 1);
    const std::vector<int> keyTicks = {0, 5, 10};
    for (int t = 0; t < 14; ++t)
        s.Tick(true, std::find(keyTicks.begin(), keyTicks.end(), t) != keyTicks.end());
    ASSERT_TRUE(s.Close());

    // Each requested key frame leaves with the first AAC frame after its tick's sound, so
    // sound was written before each of them: four segments, the first with sound only.
    ASSERT_EQ(s.m_uSegments.size(), 4u);
    double fTotal = 0;
    std::string sAll;
    for (size_t i = 0; i < s.m_uSegments.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const std::string& seg = s.m_uSegments[i];
        ASSERT_GE(seg.size(), 4 * 188u);
        EXPECT_EQ(seg.size() % 188, 0u);
        // The tables come first: SDT, PAT and PMT, in the muxer's order.
        std::vector<int> pids;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(static_cast<uint8_t>(seg[k * 188]), 0x47);
            pids.push_back(((static_cast<uint8_t>(seg[k * 188 + 1]) & 0x1f) << 8) | static_cast<uint8_t>(seg[k * 188 + 2]));
        }
        EXPECT_TRUE(Contains(pids, 0)) << "PAT";
        EXPECT_TRUE(Contains(pids, 0x11)) << "SDT";
        fTotal += s.m_uSegmentSeconds[i];
        sAll += seg;

        // Each segment decodes on its own from its first picture, a key frame.
        TempFile part("segment.ts");
        std::ofstream(part.Path(), std::ios::binary).write(seg.data(), static_cast<std::streamsize>(seg.size()));
        const ProbedMedia m = MediaProbe::Open(part.Path(), true, "mpegts");
        ASSERT_TRUE(m.bOpened);
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        const int iVideo = VideoStream(m);
        EXPECT_EQ(iVideo >= 0 && m.CountPackets(iVideo) > 0, i > 0);
        for (const ProbedPacket& p : m.packets)
            if (p.iStream == iVideo) {
                EXPECT_TRUE(p.bKey) << "a segment starts with a key frame";
                break;
            }
    }
    std::ofstream(file.Path(), std::ios::binary).write(sAll.data(), static_cast<std::streamsize>(sAll.size()));
    const ProbedMedia m = MediaProbe::Open(file.Path());
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.sFormat, "mpegts");
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[0].eCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(m.streams[1].eCodec, AV_CODEC_ID_AAC);
    ExpectPicturesMatch(s, m, 35.0);
    EXPECT_NEAR(fTotal, m.CountPackets(1) * 1024.0 / 48000.0, 1e-9);
    EXPECT_NEAR(MediaProbe::DominantFrequency(m.audio, 48000, 24000, 9600), kToneHz, 10.0);
}
