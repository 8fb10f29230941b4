// The screen-video decoder: VP9 frames made here with the screen-video encoder (libvpx), cut
// into pieces as screen updates carry them, joined and decoded; the key-frame rule after
// (re)creation; damaged frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "common/ScreenFrames.h"
#include "media/HandleDeleters.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/codecs/MySceenVideoDecoder.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "media/codecs/SceenVideoEncoder.h"
#include "support/LogFixture.h"
#include "tools/TestPattern.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

struct EncodedFrame {
    std::vector<uint8_t> oData;
    bool bKey;
};

struct EncodedSink : MyScreenVideoCallback {
    void EncodedImageCallback(const uint8_t* sData, int iLength, bool bKeyFrame) override
    {
        oFrames.push_back({std::vector<uint8_t>(sData, sData + iLength), bKeyFrame});
    }
    std::vector<EncodedFrame> oFrames;
};

struct DecodedSink : MyScreenVideoCallback {
    void DecodedImageCallback(uint8_t* sBuffer, int iWidth, int iHeight) override
    {
        oFrames.emplace_back(sBuffer);
        oSizes.emplace_back(iWidth, iHeight);
    }
    std::vector<std::unique_ptr<uint8_t[]>> oFrames;
    std::vector<std::pair<int, int>> oSizes;
};

constexpr int W = 320, H = 192;

// Frame 0 is a key frame, the rest deltas, plus a key frame at iSecondKey.
std::vector<EncodedFrame> EncodeClip(int iFrames, int iSecondKey = -1)
{
    EncodedSink oSink;
    SceenVideoEncoder oEncoder(&oSink, 0);
    EXPECT_TRUE(oEncoder.InitEncode(W, H, 25, 2000, 65535));
    for (int i = 0; i < iFrames; ++i) {
        auto f = screenframes::MakeScreen(W, H, i);
        EXPECT_TRUE(oEncoder.Encode(f.data(), W, H, i == 0 || i == iSecondKey));
    }
    return oSink.oFrames;
}

// Cuts a frame into pieces of irregular sizes, as the screen updates of one delta carry it.
std::vector<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& oFrame, int iPieces)
{
    std::vector<std::vector<uint8_t>> oPieces;
    size_t uPos = 0;
    for (int i = 0; i < iPieces && uPos < oFrame.size(); ++i) {
        size_t uLeft = oFrame.size() - uPos;
        size_t uSize = (i == iPieces - 1) ? uLeft : std::max<size_t>(1, std::min(uLeft, oFrame.size() / iPieces + 7 * (i % 3)));
        oPieces.emplace_back(oFrame.begin() + uPos, oFrame.begin() + uPos + uSize);
        uPos += uSize;
    }
    return oPieces;
}

} // namespace

TEST(SceenVideoDecoderTest, PiecesJoinedIntoOneFrameDecodeWithGoodPsnr)
{
    const auto oClip = EncodeClip(12);
    ASSERT_EQ(oClip.size(), 12u);
    DecodedSink oSink;
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    for (size_t i = 0; i < oClip.size(); ++i) {
        std::vector<uint8_t> oJoined;
        for (const auto& oPiece : Cut(oClip[i].oData, 3))
            oJoined.insert(oJoined.end(), oPiece.begin(), oPiece.end());
        ASSERT_TRUE(oDecoder.Decode(oJoined.data(), int(oJoined.size()), oClip[i].bKey)) << "frame " << i;
    }
    ASSERT_EQ(oSink.oFrames.size(), oClip.size());
    for (size_t i = 0; i < oSink.oFrames.size(); ++i) {
        ASSERT_EQ(oSink.oSizes[i], std::make_pair(W, H));
        auto oSource = screenframes::MakeScreen(W, H, int(i));
        const double fPsnr = screenframes::Psnr(oSink.oFrames[i].get(), oSource.data(), size_t(W) * H);
        EXPECT_GT(fPsnr, 30.0) << "frame " << i;
        for (int p = 0; p < W * H; p += 97) ASSERT_EQ(oSink.oFrames[i][p * 4 + 3], 255);
    }
}

TEST(SceenVideoDecoderTest, OnlyAPieceOfAFrameFails)
{
    const auto oClip = EncodeClip(1);
    DecodedSink oSink;
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    auto oPieces = Cut(oClip[0].oData, 3);
    EXPECT_FALSE(oDecoder.Decode(oPieces[0].data(), int(oPieces[0].size()), true));
    EXPECT_TRUE(oSink.oFrames.empty());
}

TEST(SceenVideoDecoderTest, ANewDecoderInsistsOnAKeyFrame)
{
    const auto oClip = EncodeClip(4, 3);
    struct Case {
        const char* sWhat;
        size_t uFrame;
        bool bFlag;
        bool bOk;
    };
    const Case aCases[] = {
        {"delta frame first", 1, false, false},
        {"delta frame first, flagged as key", 1, true, false},
        {"key frame first, not flagged", 0, false, false},
        {"key frame first, flagged", 0, true, true},
        {"a later key frame first, flagged", 3, true, true},
    };
    for (const Case& c : aCases) {
        DecodedSink oSink;
        SceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(W, H));
        const auto& d = oClip[c.uFrame].oData;
        EXPECT_EQ(oDecoder.Decode(d.data(), int(d.size()), c.bFlag), c.bOk) << c.sWhat;
        EXPECT_EQ(oSink.oFrames.size(), c.bOk ? 1u : 0u) << c.sWhat;
    }
}

TEST(SceenVideoDecoderTest, RecreatedAfterAFailureItDecodesFromTheNextKeyFrame)
{
    // The users' answer to a failure: delete, make a new decoder, wait for a key frame.
    const auto oClip = EncodeClip(6, 3);
    DecodedSink oSink;
    auto pDecoder = std::make_unique<SceenVideoDecoder>(&oSink);
    ASSERT_TRUE(pDecoder->InitDecode(W, H));
    int iDecoded = 0;
    for (size_t i = 1; i < oClip.size(); ++i) { // the first key frame is lost
        if (!pDecoder->Decode(oClip[i].oData.data(), int(oClip[i].oData.size()), oClip[i].bKey)) {
            pDecoder = std::make_unique<SceenVideoDecoder>(&oSink);
            ASSERT_TRUE(pDecoder->InitDecode(W, H));
        } else {
            ++iDecoded;
        }
    }
    EXPECT_EQ(iDecoded, 3); // frames 3, 4, 5
    ASSERT_EQ(oSink.oFrames.size(), 3u);
    auto oSource = screenframes::MakeScreen(W, H, 5);
    EXPECT_GT(screenframes::Psnr(oSink.oFrames[2].get(), oSource.data(), size_t(W) * H), 30.0);
}

TEST(SceenVideoDecoderTest, DamagedFramesFailCleanly)
{
    const auto oClip = EncodeClip(2);
    struct Case {
        const char* sWhat;
        size_t uFrame;
        std::function<void(std::vector<uint8_t>&)> fDamage;
    };
    const Case aCases[] = {
        {"key frame truncated to 1 byte", 0, [](auto& d) { d.resize(1); }},
        {"key frame truncated to 8 bytes", 0, [](auto& d) { d.resize(8); }},
        {"key frame truncated to half", 0, [](auto& d) { d.resize(d.size() / 2); }},
        {"key frame header XOR-ed", 0, [](auto& d) { for (int i = 0; i < 6; ++i) d[i] ^= 0xA5; }},
        {"key frame sync code broken", 0, [](auto& d) { d[1] ^= 0xFF; }},
        {"key frame filled with zeros", 0, [](auto& d) { std::fill(d.begin(), d.end(), 0); }},
    };
    for (const Case& c : aCases) {
        auto oData = oClip[c.uFrame].oData;
        c.fDamage(oData);
        DecodedSink oSink;
        SceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(W, H));
        EXPECT_FALSE(oDecoder.Decode(oData.data(), int(oData.size()), true)) << c.sWhat;
        EXPECT_TRUE(oSink.oFrames.empty()) << c.sWhat;
    }
    // Damage inside the compressed picture cannot always be detected; it must not crash and
    // whatever comes out has the stream's size.
    auto oData = oClip[0].oData;
    for (size_t i = oData.size() / 3; i < oData.size() / 3 + 40 && i < oData.size(); ++i) oData[i] ^= 0x5A;
    DecodedSink oSink;
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    oDecoder.Decode(oData.data(), int(oData.size()), true);
    for (auto& s : oSink.oSizes) EXPECT_EQ(s, std::make_pair(W, H));
}

TEST(SceenVideoDecoderTest, NoDataOrNoDecoderFails)
{
    const auto oClip = EncodeClip(1);
    DecodedSink oSink;
    SceenVideoDecoder oUninitialised(&oSink);
    EXPECT_FALSE(oUninitialised.Decode(oClip[0].oData.data(), int(oClip[0].oData.size()), true));
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    EXPECT_FALSE(oDecoder.Decode(nullptr, 100, true));
    EXPECT_FALSE(oDecoder.Decode(oClip[0].oData.data(), 0, true));
    EXPECT_FALSE(oDecoder.Decode(oClip[0].oData.data(), -5, true));
    EXPECT_TRUE(oSink.oFrames.empty());
}

TEST(SceenVideoDecoderTest, ASinkThatKeepsTheDefaultStillFreesTheFrame)
{
    // ASan's leak check fails this test if the default sink leaks the frame.
    const auto oClip = EncodeClip(1);
    MyScreenVideoCallback oSink;
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    EXPECT_TRUE(oDecoder.Decode(oClip[0].oData.data(), int(oClip[0].oData.size()), true));
}

namespace {

// One VP9 key frame of w x h made with libvpx directly (the screen encoder stops at 4000).
std::vector<uint8_t> Vp9KeyFrame(int w, int h)
{
    vpx_codec_enc_cfg_t c;
    vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &c, 0);
    c.g_w = unsigned(w), c.g_h = unsigned(h), c.g_lag_in_frames = 0, c.g_timebase = {1, 90000};
    const VpxCodecPtr e = NewVpxCodec();
    EXPECT_EQ(vpx_codec_enc_init(e.get(), vpx_codec_vp9_cx(), &c, 0), VPX_CODEC_OK);
    vpx_codec_control(e.get(), VP8E_SET_CPUUSED, 8);
    const VpxImagePtr pImage(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1));
    std::memset(pImage->img_data, 100, size_t(w) * h * 3 / 2);
    vpx_codec_encode(e.get(), pImage.get(), 0, 3600, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME);
    std::vector<uint8_t> oOut;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(e.get(), &it))
        if (p->kind == VPX_CODEC_CX_FRAME_PKT)
            oOut.insert(oOut.end(), static_cast<const uint8_t*>(p->data.frame.buf),
                        static_cast<const uint8_t*>(p->data.frame.buf) + p->data.frame.sz);
    return oOut;
}

} // namespace

// A picture wider than the decoder's maximum is refused whether or not it is flagged as a
// key frame, first or in the middle of a stream, and nothing reaches the sink.
TEST(SceenVideoDecoderTest, PicturesBeyondTheMaximumAreRefused)
{
    const auto oWide = Vp9KeyFrame(8200, 16);
    ASSERT_FALSE(oWide.empty());
    const auto oClip = EncodeClip(1);
    for (bool bFlag : {true, false}) {
        DecodedSink oSink;
        SceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(W, H));
        EXPECT_FALSE(oDecoder.Decode(oWide.data(), int(oWide.size()), true));
        ASSERT_TRUE(oDecoder.Decode(oClip[0].oData.data(), int(oClip[0].oData.size()), true));
        EXPECT_FALSE(oDecoder.Decode(oWide.data(), int(oWide.size()), bFlag)) << "flag " << bFlag;
        EXPECT_EQ(oSink.oFrames.size(), 1u);
    }
    // Just inside the maximum it decodes.
    const auto oEdge = Vp9KeyFrame(8192, 16);
    DecodedSink oSink;
    SceenVideoDecoder oDecoder(&oSink);
    ASSERT_TRUE(oDecoder.InitDecode(W, H));
    EXPECT_TRUE(oDecoder.Decode(oEdge.data(), int(oEdge.size()), true));
    ASSERT_EQ(oSink.oSizes.size(), 1u);
    EXPECT_EQ(oSink.oSizes[0], std::make_pair(8192, 16));
}

// Not only key frames state a size: an intra-only frame, an inter frame of a size of its own
// and each frame of a superframe may, and libvpx sizes its tables for it before it asks for the
// picture's buffer. Every one stating more than the maximum is refused from its header, with
// the reason in the log; one within it decodes. All come from the encoder's own output.
TEST(SceenVideoDecoderTest, FramesStatingMoreThanTheMaximumAreRefusedWhateverTheirKind)
{
    const int iSide = 1024;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(iSide, iSide));
    Vp9FrameEncoder::Frame uKey, uSecondKey, uInter;
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Gradient(iSide, iSide, 0).data(), true, uKey));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Gradient(iSide, iSide, 1).data(), true, uSecondKey));
    ASSERT_TRUE(oEncoder.Resize(iSide / 2, iSide / 2));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Gradient(iSide / 2, iSide / 2, 2).data(), false, uInter));
    std::vector<uint8_t> vLargeInter = uInter.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceInterFrameSize(vLargeInter, 16384, 16384));
    std::vector<uint8_t> vLargeKey = uSecondKey.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(vLargeKey, 16384, 16384));
    // The index gives the last frame the index's ten bytes as well.
    std::vector<uint8_t> vIntoIndex = Vp9FrameEncoder::Superframe({uSecondKey.m_oData, vLargeKey});
    const uint32_t uLast = uint32_t(vLargeKey.size() + 10);
    for (int k = 0; k < 4; ++k)
        vIntoIndex[vIntoIndex.size() - 5 + size_t(k)] = uint8_t(uLast >> (8 * k));
    struct Case {
        const char* sName;
        std::vector<uint8_t> vFrame;
        const char* sLogged;  // null: decoded
    } aCases[] = {
        {"an intra-only frame stating 16384 x 16384", Vp9FrameEncoder::IntraOnlyFrame(uSecondKey.m_oData, 16384, 16384),
         "screen video: a frame announcing 16384 x 16384, more than 8192 x 8192, refused before decoding"},
        {"an inter frame stating 16384 x 16384", vLargeInter,
         "screen video: a frame announcing 16384 x 16384, more than 8192 x 8192, refused before decoding"},
        {"a superframe whose second frame states 16384 x 16384", Vp9FrameEncoder::Superframe({uSecondKey.m_oData, vLargeKey}),
         "screen video: a frame announcing 16384 x 16384, more than 8192 x 8192, refused before decoding"},
        {"a superframe whose last frame takes in the index", vIntoIndex,
         "a superframe index whose frames run past the index"},
        {"an inter frame of a size of its own within the maximum", uInter.m_oData, nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        ASSERT_FALSE(c.vFrame.empty());
        LogFixture oLog("screen-stated-size");
        ASSERT_TRUE(oLog.Start());
        DecodedSink oSink;
        SceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(iSide, iSide));
        ASSERT_TRUE(oDecoder.Decode(uKey.m_oData.data(), int(uKey.m_oData.size()), true));
        const bool bDecoded = oDecoder.Decode(c.vFrame.data(), int(c.vFrame.size()), false);
        const std::string sLog = oLog.LogText();
        EXPECT_EQ(bDecoded, c.sLogged == nullptr);
        if (c.sLogged) {
            EXPECT_NE(sLog.find(c.sLogged), std::string::npos) << sLog;
            EXPECT_EQ(oSink.oSizes.size(), 1u);
        } else {
            ASSERT_EQ(oSink.oSizes.size(), 2u);
            EXPECT_EQ(oSink.oSizes[1], std::make_pair(iSide / 2, iSide / 2));
        }
    }
}

// Two threads for a 1280 x 720 screen and in proportion to the area, never more than eight or
// the processors and never none; a size not known yet decodes as 1280 x 720 would.
TEST(SceenVideoDecoderTest, ThreadsFollowThePictureAreaWithinTheProcessors)
{
    struct Case { int iWidth, iHeight; unsigned uCores, uThreads; };
    const Case aCases[] = {
        {640, 480, 8, 1},   {1280, 720, 8, 2},  {1920, 1080, 8, 4}, {2560, 1440, 8, 8},
        {3840, 2160, 8, 8}, {3840, 2160, 32, 8}, {1920, 1080, 2, 2}, {1920, 1080, 1, 1},
        {1920, 1080, 0, 1}, {0, 0, 8, 2},       {-5, 720, 8, 2},    {8192, 8192, 64, 8},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(MySceenVideoDecoder::DecoderThreads(c.iWidth, c.iHeight, c.uCores), c.uThreads)
            << c.iWidth << " x " << c.iHeight << " on " << c.uCores;
}

// A superframe's frames go to libvpx one call each, the stop check asked between them: eight
// key frames (seven hidden) give the last one's picture when nothing stops them; stopped after
// k frames, the packet gives none, no further frame of it is decoded and the decoder waits for
// a key frame.
TEST(SceenVideoDecoderTest, StopIsLookedAtBetweenTheFramesOfASuperframe)
{
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    const std::vector<std::vector<uint8_t>> vFrames = oEncoder.HiddenKeyFramesThenShown(8);
    ASSERT_EQ(vFrames.size(), 8u);
    const std::vector<uint8_t> vSuperframe = Vp9FrameEncoder::Superframe(vFrames);
    const std::vector<uint8_t> vDelta = vFrames[7];  // a key frame, but not marked as one below
    struct Row {
        const char* sWhat;
        int iStopAfter;  // frames decoded before the check says stop; 8: never
    } rows[] = {
        {"a check that never stops", 8},
        {"stopped after the first frame", 1},
        {"stopped before the last frame", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("screen-superframe-stop");
        ASSERT_TRUE(oLog.Start());
        DecodedSink oSink;
        MySceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(W, H));
        int iChecks = 0;
        oDecoder.SetStopCheck([&] { return ++iChecks >= row.iStopAfter && row.iStopAfter < 8; });
        const bool bStopped = row.iStopAfter < 8;
        EXPECT_EQ(oDecoder.Decode(vSuperframe.data(), int(vSuperframe.size()), true, true), bStopped ? 1 : 0);
        EXPECT_EQ(iChecks, bStopped ? row.iStopAfter : 7) << "asked between frames only";
        EXPECT_EQ(oSink.oFrames.size(), bStopped ? 0u : 1u);
        if (bStopped) {
            const std::string sLogged = "Stop between the frames of a packet: " + std::to_string(row.iStopAfter) +
                                        " of its 8 frames decoded";
            EXPECT_NE(oLog.LogText().find(sLogged), std::string::npos) << oLog.LogText();
        }
        // Stopped, it stands between two frames of a packet: only a key frame is taken again.
        EXPECT_EQ(oDecoder.Decode(vDelta.data(), int(vDelta.size()), false, true) < 0, bStopped);
    }
}

// Bytes written over the middle of a frame make libvpx refuse it, and a header libvpx cannot
// read is refused before it; bytes after a frame that are no frame leave its decode short of
// the data, which is decoded all the same: each way the decoder says the data was damaged.
// Sound frames are no damage, nor is a delta refused by a new decoder because no key frame
// came yet.
TEST(SceenVideoDecoderTest, SaysWhenLibvpxFindsAFrameDamaged)
{
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    std::vector<std::vector<uint8_t>> vFrames;
    for (int i = 0; i < 5; ++i) {
        Vp9FrameEncoder::Frame f;
        ASSERT_TRUE(oEncoder.Encode(TestPattern::Gradient(W, H, i).data(), i == 0, f));
        vFrames.push_back(f.m_oData);
    }
    std::vector<uint8_t> vOverwritten = vFrames[3];
    std::fill_n(vOverwritten.begin() + static_cast<std::ptrdiff_t>(vOverwritten.size() / 2 - 4), 8, uint8_t(0xFF));
    const std::vector<uint8_t> vUnreadable(300, 0x5A);
    std::vector<uint8_t> vFollowed = vFrames[3];
    vFollowed.insert(vFollowed.end(), 16, 0x5A);
    struct Row {
        const char* sWhat;
        const std::vector<uint8_t>* pDamaged;
        const char* sLogged;
        bool bDecoded = false;
    } rows[] = {
        {"bytes written over a frame", &vOverwritten, "screen video: libvpx refused frame 1 of 1 of a packet"},
        {"a header libvpx cannot read", &vUnreadable, "screen video: libvpx cannot read the header"},
        {"bytes after a frame that are no frame", &vFollowed,
         "screen video: libvpx decoded frame 1 of 1 of a packet (", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("screen-damage");
        ASSERT_TRUE(oLog.Start());
        DecodedSink oSink;
        MySceenVideoDecoder oDecoder(&oSink);
        ASSERT_TRUE(oDecoder.InitDecode(W, H));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(oDecoder.Decode(vFrames[i].data(), int(vFrames[i].size()), i == 0, true), 0);
            EXPECT_FALSE(oDecoder.DamagedInLastDecode()) << i;
        }
        const int iDecoded = oDecoder.Decode(row.pDamaged->data(), int(row.pDamaged->size()), false, true);
        EXPECT_EQ(iDecoded == 0, row.bDecoded) << iDecoded;
        EXPECT_TRUE(oDecoder.DamagedInLastDecode());
        EXPECT_NE(oLog.LogText().find(row.sLogged), std::string::npos) << oLog.LogText();
        MySceenVideoDecoder oNew(&oSink);
        ASSERT_TRUE(oNew.InitDecode(W, H));
        EXPECT_LT(oNew.Decode(vFrames[4].data(), int(vFrames[4].size()), false, true), 0);
        EXPECT_FALSE(oNew.DamagedInLastDecode()) << "waiting for a key frame is no damage";
    }
}
