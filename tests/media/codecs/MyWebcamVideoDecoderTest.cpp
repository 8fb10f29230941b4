#include "media/codecs/MyWebcamVideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "common/WebcamTestSupport.h"
#include "media/HandleDeleters.h"
#include "media/I420VideoFrame.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "support/LogFixture.h"
#include "tools/Vp9FrameEncoder.h"
#include "tools/TestPattern.h"

namespace {

using webcamtest::RecordingCallback;

// Encodes iCount moving pictures of iWidth x iHeight with our webcam encoder.
std::vector<webcamtest::EncodedFrameCopy> EncodeClip(int iWidth, int iHeight, int iCount, int iFirstIndex = 0,
                                                     int iCodec = MyWebcamVideoEncoder::CODEC_VP9)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink, iCodec);
    for (int i = 0; i < iCount; ++i) {
        I420VideoFrame oPicture;
        oPicture.Allocate(iWidth, iHeight);
        webcamtest::FillPicture(oPicture, iFirstIndex + i);
        RawVideoFrame uFrame;
        uFrame.m_hUserId = 7;
        uFrame.m_sImage = &oPicture;
        EXPECT_TRUE(oEncoder.Encode(&uFrame));
    }
    return oSink.m_vEncoded;
}

// Every decoded picture is the clip's 320 x 180 picture of its index, within 30 dB.
void ExpectTheClipsPictures(const RecordingCallback& oSink)
{
    for (size_t i = 0; i < oSink.m_vDecoded.size(); ++i) {
        const auto& uOut = oSink.m_vDecoded[i];
        EXPECT_EQ(uOut.m_iWidth, 320);
        EXPECT_EQ(uOut.m_iHeight, 180);
        I420VideoFrame oExpected;
        oExpected.Allocate(320, 180);
        webcamtest::FillPicture(oExpected, int(i));
        EXPECT_GT(webcamtest::Psnr(oExpected.DataY(), oExpected.StrideY(), uOut.m_oFrame.DataY(),
                                   uOut.m_oFrame.StrideY(), 320, 180),
                  30.0)
            << "frame " << i;
    }
}

TEST(MyWebcamVideoDecoder, DecodesAClipFrameByFrameWithGoodQuality)
{
    const auto vClip = EncodeClip(320, 180, 12);
    ASSERT_EQ(vClip.size(), 12u);
    EXPECT_TRUE(vClip[0].m_bKeyFrame);

    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(42, &oSink);
    for (const auto& uFrame : vClip)
        ASSERT_TRUE(oDecoder.Decode(uFrame.m_vData.data(), int(uFrame.m_vData.size()), uFrame.m_bKeyFrame));
    ASSERT_EQ(oSink.m_vDecoded.size(), vClip.size());
    ExpectTheClipsPictures(oSink);
    for (const auto& uOut : oSink.m_vDecoded)
        EXPECT_EQ(uOut.m_iUserId, 42);
}

// A key frame's own bytes say its codec: VP8's start code 9d 01 2a after the 3-byte frame tag,
// VP9's frame marker 0b10 in the top bits of the first byte.
bool IsVP8KeyFrame(const std::vector<uint8_t>& v)
{
    return v.size() > 6 && (v[0] & 1) == 0 && v[3] == 0x9d && v[4] == 0x01 && v[5] == 0x2a;
}
bool IsVP9Frame(const std::vector<uint8_t>& v)
{
    return !v.empty() && (v[0] >> 6) == 2;
}

TEST(MyWebcamVideoDecoder, EachCodecRoundTripsThroughItsOwnDecoderOnly)
{
    struct Case {
        const char* m_sName;
        int m_iCodec;
    };
    const Case vCases[] = {
        {"VP8", MyWebcamVideoEncoder::CODEC_VP8},
        {"VP9", MyWebcamVideoEncoder::CODEC_VP9},
    };
    for (const Case& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sName);
        const bool bVP8 = uCase.m_iCodec == MyWebcamVideoEncoder::CODEC_VP8;
        const auto vClip = EncodeClip(320, 180, 8, 0, uCase.m_iCodec);
        ASSERT_EQ(vClip.size(), 8u);
        ASSERT_TRUE(vClip[0].m_bKeyFrame);
        EXPECT_EQ(IsVP8KeyFrame(vClip[0].m_vData), bVP8);
        EXPECT_EQ(IsVP9Frame(vClip[0].m_vData), !bVP8);

        RecordingCallback oSink;
        MyWebcamVideoDecoder oDecoder(42, &oSink, bVP8 ? MyWebcamVideoDecoder::CODEC_VP8 : MyWebcamVideoDecoder::CODEC_VP9);
        EXPECT_EQ(oDecoder.GetVideoCodec(), bVP8 ? MyWebcamVideoDecoder::CODEC_VP8 : MyWebcamVideoDecoder::CODEC_VP9);
        for (const auto& uFrame : vClip)
            ASSERT_TRUE(oDecoder.Decode(uFrame.m_vData.data(), int(uFrame.m_vData.size()), uFrame.m_bKeyFrame));
        ASSERT_EQ(oSink.m_vDecoded.size(), vClip.size());
        ExpectTheClipsPictures(oSink);

        // The other codec's decoder shows nothing of this stream.
        RecordingCallback oOther;
        MyWebcamVideoDecoder oWrong(42, &oOther, bVP8 ? MyWebcamVideoDecoder::CODEC_VP9 : MyWebcamVideoDecoder::CODEC_VP8);
        EXPECT_FALSE(oWrong.Decode(vClip[0].m_vData.data(), int(vClip[0].m_vData.size()), true));
        EXPECT_TRUE(oOther.m_vDecoded.empty());
    }
}

TEST(MyWebcamVideoDecoder, RefusesADeltaBeforeTheFirstKeyFrame)
{
    const auto vClip = EncodeClip(160, 120, 3);
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(1, &oSink);
    EXPECT_FALSE(oDecoder.Decode(vClip[1].m_vData.data(), int(vClip[1].m_vData.size()), false));
    EXPECT_TRUE(oSink.m_vDecoded.empty());
}

TEST(MyWebcamVideoDecoder, KeyFlagOnADeltaFrameStillFailsOnAFreshDecoder)
{
    const auto vClip = EncodeClip(160, 120, 3);
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(1, &oSink);
    EXPECT_FALSE(oDecoder.Decode(vClip[1].m_vData.data(), int(vClip[1].m_vData.size()), true));
    EXPECT_TRUE(oSink.m_vDecoded.empty());
}

TEST(MyWebcamVideoDecoder, DropFlagDecodesButDeliversNothing)
{
    const auto vClip = EncodeClip(160, 120, 2);
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(1, &oSink);
    oDecoder.m_bDrop = true;
    EXPECT_TRUE(oDecoder.Decode(vClip[0].m_vData.data(), int(vClip[0].m_vData.size()), true));
    EXPECT_TRUE(oSink.m_vDecoded.empty());
    oDecoder.m_bDrop = false;
    EXPECT_TRUE(oDecoder.Decode(vClip[1].m_vData.data(), int(vClip[1].m_vData.size()), false));
    EXPECT_EQ(oSink.m_vDecoded.size(), 1u);
}

TEST(MyWebcamVideoDecoder, ACallbackThatTakesTheFrameOwnsIt)
{
    // Under ASan a double free or a leak would show here.
    const auto vClip = EncodeClip(160, 120, 1);
    RecordingCallback oSink;
    oSink.m_bTakeDecoded = true;
    MyWebcamVideoDecoder oDecoder(1, &oSink);
    EXPECT_TRUE(oDecoder.Decode(vClip[0].m_vData.data(), int(vClip[0].m_vData.size()), true));
    EXPECT_EQ(oSink.m_vDecoded.size(), 1u);
}

TEST(MyWebcamVideoDecoder, MalformedInputFailsCleanly)
{
    const auto vClip = EncodeClip(160, 120, 1);
    const std::vector<uint8_t>& vKey = vClip[0].m_vData;
    struct Case {
        const char* m_sName;
        std::vector<uint8_t> m_vData;
    };
    std::vector<uint8_t> vXored = vKey;
    for (size_t i = 0; i < vXored.size(); i += 3)
        vXored[i] ^= 0x5A;
    const std::vector<Case> vCases = {
        {"empty", {}},
        {"one byte", {0x82}},
        {"truncated to 10 bytes", std::vector<uint8_t>(vKey.begin(), vKey.begin() + 10)},
        {"every third byte XOR-ed", vXored},
        {"all zero", std::vector<uint8_t>(200, 0)},
    };
    for (const Case& uCase : vCases) {
        RecordingCallback oSink;
        MyWebcamVideoDecoder oDecoder(1, &oSink);
        const bool bOk = oDecoder.Decode(uCase.m_vData.empty() ? nullptr : uCase.m_vData.data(),
                                         int(uCase.m_vData.size()), true);
        // Corrupt data either fails or yields a picture of a size the decoder accepted.
        if (bOk) {
            for (const auto& uOut : oSink.m_vDecoded) {
                EXPECT_GT(uOut.m_iWidth, 0) << uCase.m_sName;
                EXPECT_LE(uOut.m_iWidth, MyWebcamVideoDecoder::MAX_FRAME_WIDTH) << uCase.m_sName;
            }
        }
        EXPECT_TRUE(uCase.m_vData.size() > 10 || !bOk) << uCase.m_sName;
    }
}

// A key frame whose header announces a picture beyond the largest accepted is refused from
// its header, before anything is decoded: the log says so, and nothing is delivered.
TEST(MyWebcamVideoDecoder, KeyFramesAnnouncingTooLargeAPictureAreRefusedBeforeDecoding)
{
    struct Case {
        const char* m_sName;
        int m_iWidth, m_iHeight;
        bool m_bRefused;
    };
    const Case vCases[] = {
        {"16384 x 16384", 16384, 16384, true},
        {"one pixel too wide", MyWebcamVideoDecoder::MAX_FRAME_WIDTH + 1, 120, true},
        {"one pixel too high", 160, MyWebcamVideoDecoder::MAX_FRAME_HEIGHT + 1, true},
        {"its own size", 160, 120, false},
    };
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(160, 120));
    Vp9FrameEncoder::Frame uKey;
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(160, 120, 0, 0).data(), true, uKey));
    for (const Case& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sName);
        LogFixture oLog("webcam-announced-size");
        ASSERT_TRUE(oLog.Start());
        std::vector<uint8_t> vFrame = uKey.m_oData;
        ASSERT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(vFrame, uCase.m_iWidth, uCase.m_iHeight));
        RecordingCallback oSink;
        MyWebcamVideoDecoder oDecoder(3, &oSink);
        const bool bOk = oDecoder.Decode(vFrame.data(), int(vFrame.size()), true);
        const bool bLogged = oLog.LogText().find("refused before decoding") != std::string::npos;
        if (uCase.m_bRefused) {
            EXPECT_FALSE(bOk);
            EXPECT_TRUE(oSink.m_vDecoded.empty());
            EXPECT_TRUE(bLogged) << oLog.LogText();
        } else {
            EXPECT_TRUE(bOk);
            EXPECT_EQ(oSink.m_vDecoded.size(), 1u);
            EXPECT_FALSE(bLogged);
        }
    }
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Not only key frames state a size: an inter or intra-only frame may state one of its own, and
// a superframe may carry a key frame stating one after a small first one. Each is refused from
// its header, before libvpx sizes anything for it (the picture buffers it asks for are bounded
// as well). A packet without an index is decoded as its first frame: what follows that frame
// never reaches libvpx. All come from the encoder's own output with the size patched in.
TEST(MyWebcamVideoDecoder, FramesStatingTooLargeAPictureAreRefusedWhateverTheirKind)
{
    const int W = 1024, H = 1024;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    Vp9FrameEncoder::Frame uKey, uSecondKey, uInter;
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, 0).data(), true, uKey));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, 1).data(), true, uSecondKey));
    ASSERT_TRUE(oEncoder.Resize(W / 2, H / 2));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W / 2, H / 2, 0, 2).data(), false, uInter));
    ASSERT_FALSE(uInter.m_bKeyFrame);
    struct Case {
        const char* m_sName;
        std::vector<uint8_t> m_vFrame;
        bool m_bRefused;
    };
    std::vector<uint8_t> vLargeInter = uInter.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceInterFrameSize(vLargeInter, 8192, 8192));
    std::vector<uint8_t> vLargeKey = uSecondKey.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(vLargeKey, 8192, 8192));
    const Case vCases[] = {
        {"an inter frame of its own size", uInter.m_oData, false},
        {"an inter frame stating 8192 x 8192", vLargeInter, true},
        {"a superframe of two key frames", Vp9FrameEncoder::Superframe({uKey.m_oData, uSecondKey.m_oData}), false},
        {"a superframe whose second key frame states 8192 x 8192",
         Vp9FrameEncoder::Superframe({uKey.m_oData, vLargeKey}), true},
        {"an intra-only frame stating 8192 x 8192", Vp9FrameEncoder::IntraOnlyFrame(uSecondKey.m_oData, 8192, 8192),
         true},
        // libvpx alone would go on to the second frame where the first one's data ends: it is
        // given the first alone.
        {"a key frame followed by one stating 8192 x 8192, without an index", Joined(uSecondKey.m_oData, vLargeKey),
         false},
    };
    for (const Case& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sName);
        LogFixture oLog("webcam-picture-buffer");
        ASSERT_TRUE(oLog.Start());
        RecordingCallback oSink;
        MyWebcamVideoDecoder oDecoder(3, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
        ASSERT_TRUE(oDecoder.Decode(uKey.m_oData.data(), int(uKey.m_oData.size()), true));
        const bool bOk = oDecoder.Decode(uCase.m_vFrame.data(), int(uCase.m_vFrame.size()), true);
        const bool bLogged = oLog.LogText().find("8192 x 8192, more than 4096 x 4096, refused before decoding") !=
                             std::string::npos;
        EXPECT_EQ(bOk, !uCase.m_bRefused);
        EXPECT_EQ(bLogged, uCase.m_bRefused) << oLog.LogText();
        EXPECT_EQ(oSink.m_vDecoded.size(), uCase.m_bRefused ? 1u : 2u) << "the key frame, and the frame when taken";
        for (const auto& uOut : oSink.m_vDecoded)
            EXPECT_LE(uOut.m_iWidth, W);
    }
}

// Held back, of several pictures only the last reaches the callback, once, when asked for; a
// picture taken over leaves nothing held.
TEST(MyWebcamVideoDecoder, HeldPicturesReachTheCallbackOnlyWhenDelivered)
{
    const auto vClip = EncodeClip(320, 180, 5);
    ASSERT_EQ(vClip.size(), 5u);
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(1, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    oDecoder.m_bHold = true;
    for (size_t i = 0; i < 4; ++i) {
        const auto& uFrame = vClip[i];
        ASSERT_TRUE(oDecoder.Decode(uFrame.m_vData.data(), int(uFrame.m_vData.size()), uFrame.m_bKeyFrame));
        EXPECT_EQ(oDecoder.PicturesOfLastDecode(), 1);
    }
    EXPECT_TRUE(oSink.m_vDecoded.empty());
    EXPECT_TRUE(oDecoder.HasHeld());
    EXPECT_TRUE(oDecoder.DeliverHeld());
    EXPECT_FALSE(oDecoder.DeliverHeld());
    ASSERT_EQ(oSink.m_vDecoded.size(), 1u);
    I420VideoFrame oExpected;
    oExpected.Allocate(320, 180);
    webcamtest::FillPicture(oExpected, 3);
    EXPECT_GT(webcamtest::Psnr(oExpected.DataY(), oExpected.StrideY(), oSink.m_vDecoded[0].m_oFrame.DataY(),
                               oSink.m_vDecoded[0].m_oFrame.StrideY(), 320, 180),
              30.0);
    ASSERT_TRUE(oDecoder.Decode(vClip[4].m_vData.data(), int(vClip[4].m_vData.size()), false));
    EXPECT_NE(oDecoder.TakeHeld(), nullptr);
    EXPECT_FALSE(oDecoder.HasHeld());
    EXPECT_FALSE(oDecoder.DeliverHeld());
    EXPECT_EQ(oSink.m_vDecoded.size(), 1u);
}

// A superframe's frames go to libvpx one call each, the stop check asked between them: a
// packet of eight key frames (seven hidden) gives its last picture when nothing stops it, and
// once the check says stop after k frames it gives none, decodes no further frame of it, says
// how far it got, and the decoder waits for a key frame. Not stopped, the picture is the last key
// frame's, as that frame gives it decoded alone.
TEST(MyWebcamVideoDecoder, StopIsLookedAtBetweenTheFramesOfASuperframe)
{
    const int W = 64, H = 64;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    const std::vector<std::vector<uint8_t>> vFrames = oEncoder.HiddenKeyFramesThenShown(8);
    ASSERT_EQ(vFrames.size(), 8u);
    const std::vector<uint8_t> vSuperframe = Vp9FrameEncoder::Superframe(vFrames);
    // The last key frame's picture, decoded alone.
    RecordingCallback oWhole;
    {
        MyWebcamVideoDecoder oDecoder(2, &oWhole, MyWebcamVideoDecoder::CODEC_VP9, 1);
        ASSERT_TRUE(oDecoder.Decode(vFrames[7].data(), int(vFrames[7].size()), true));
    }
    ASSERT_EQ(oWhole.m_vDecoded.size(), 1u);
    struct Row {
        const char* sWhat;
        int iStopAfter;  // frames decoded before the check says stop; -1: no check; 8: never
        const char* sLogged;
    } rows[] = {
        {"no stop check", -1, nullptr},
        {"a check that never stops", 8, nullptr},
        {"stopped after the first frame", 1, "user 2: Stop between the frames of a packet: 1 of its 8 frames decoded"},
        {"stopped before the last frame", 7, "user 2: Stop between the frames of a packet: 7 of its 8 frames decoded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("webcam-superframe-stop");
        ASSERT_TRUE(oLog.Start());
        RecordingCallback oSink;
        MyWebcamVideoDecoder oDecoder(2, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
        int iChecks = 0;
        if (row.iStopAfter >= 0)
            oDecoder.SetStopCheck([&] { return ++iChecks >= row.iStopAfter && row.iStopAfter < 8; });
        ASSERT_TRUE(oDecoder.Decode(vSuperframe.data(), int(vSuperframe.size()), true));
        const bool bStopped = row.sLogged != nullptr;
        EXPECT_EQ(oDecoder.StoppedInLastDecode(), bStopped);
        EXPECT_EQ(oDecoder.WaitsForKeyFrame(), bStopped);
        EXPECT_EQ(oDecoder.PicturesOfLastDecode(), bStopped ? 0 : 1);
        if (row.iStopAfter >= 0) {
            EXPECT_EQ(iChecks, bStopped ? row.iStopAfter : 7) << "asked between frames only";
        }
        if (bStopped) {
            EXPECT_TRUE(oSink.m_vDecoded.empty());
            EXPECT_NE(oLog.LogText().find(row.sLogged), std::string::npos) << oLog.LogText();
            continue;
        }
        ASSERT_EQ(oSink.m_vDecoded.size(), 1u);
        const auto& a = oSink.m_vDecoded[0].m_oFrame;
        const auto& b = oWhole.m_vDecoded[0].m_oFrame;
        EXPECT_GE(webcamtest::Psnr(b.DataY(), b.StrideY(), a.DataY(), a.StrideY(), W, H), 99.0)
            << "the last key frame's picture, the same as decoded alone";
    }
}

// The fixture writer's hidden references at 12 bits in 4:4:4 are what libvpx decodes: a
// superframe of a hidden key frame and seven hidden intra-only frames of it decodes whole and
// gives no picture (so nothing of it reaches the check of the pictures' format).
TEST(MyWebcamVideoDecoder, HiddenDeepReferencesDecodeWithoutAPicture)
{
    Vp9FrameEncoder oEncoder;
    Vp9FrameEncoder::Frame uKey;
    ASSERT_TRUE(oEncoder.Init(128, 96, 10, 1000, Vp9FrameEncoder::Format::I444_12_BIT));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(128, 96, 0, 0).data(), true, uKey));
    std::vector<std::vector<uint8_t>> vFrames {uKey.m_oData};
    ASSERT_TRUE(Vp9FrameEncoder::HideAnyKeyFrame(vFrames[0]));
    for (int iSlot = 1; iSlot < 8; ++iSlot) {
        vFrames.push_back(Vp9FrameEncoder::HiddenIntraOnlyFrame(uKey.m_oData, uint8_t(1u << iSlot)));
        ASSERT_FALSE(vFrames.back().empty());
    }
    const std::vector<uint8_t> vSuperframe = Vp9FrameEncoder::Superframe(vFrames);
    LogFixture oLog("webcam-deep-references");
    ASSERT_TRUE(oLog.Start());
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(4, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    EXPECT_TRUE(oDecoder.Decode(vSuperframe.data(), int(vSuperframe.size()), true)) << oLog.LogText();
    EXPECT_EQ(oDecoder.PicturesOfLastDecode(), 0);
    EXPECT_TRUE(oSink.m_vDecoded.empty());
    // Shown, the key frame's picture is one the webcam's sink cannot take: refused.
    EXPECT_FALSE(oDecoder.Decode(uKey.m_oData.data(), int(uKey.m_oData.size()), true));
}

// Bytes written over the middle of a frame make libvpx refuse it: the decoder says its data was
// damaged, and the log says which frame of the packet libvpx refused and why. Bytes after a
// frame that are no frame leave its decode short of the data: decoded, and damaged too. Sound
// frames are no damage, nor is a delta refused by a new decoder because no key frame came yet.
TEST(MyWebcamVideoDecoder, SaysWhenLibvpxFindsAFrameDamaged)
{
    const int W = 160, H = 120;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    std::vector<std::vector<uint8_t>> vFrames;
    for (int i = 0; i < 5; ++i) {
        Vp9FrameEncoder::Frame f;
        ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, i).data(), i == 0, f));
        vFrames.push_back(f.m_oData);
    }
    std::vector<uint8_t> vDamaged = vFrames[3];
    std::fill_n(vDamaged.begin() + static_cast<std::ptrdiff_t>(vDamaged.size() / 2 - 4), 8, uint8_t(0xFF));
    LogFixture oLog("webcam-damage");
    ASSERT_TRUE(oLog.Start());
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(2, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(oDecoder.Decode(vFrames[i].data(), int(vFrames[i].size()), i == 0));
        EXPECT_FALSE(oDecoder.DamagedInLastDecode()) << i;
    }
    EXPECT_FALSE(oDecoder.Decode(vDamaged.data(), int(vDamaged.size()), false));
    EXPECT_TRUE(oDecoder.DamagedInLastDecode());
    EXPECT_NE(oLog.LogText().find("user 2: libvpx refused frame 1 of 1 of a packet"), std::string::npos)
        << oLog.LogText();
    MyWebcamVideoDecoder oNew(2, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    EXPECT_FALSE(oNew.Decode(vFrames[4].data(), int(vFrames[4].size()), false));
    EXPECT_FALSE(oNew.DamagedInLastDecode()) << "waiting for a key frame is no damage";

    std::vector<uint8_t> vFollowed = vFrames[3];
    vFollowed.insert(vFollowed.end(), 16, 0x5A);
    MyWebcamVideoDecoder oShort(3, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(oShort.Decode(vFrames[i].data(), int(vFrames[i].size()), i == 0));
    EXPECT_TRUE(oShort.Decode(vFollowed.data(), int(vFollowed.size()), false));
    EXPECT_TRUE(oShort.DamagedInLastDecode());
    EXPECT_EQ(oShort.PicturesOfLastDecode(), 1);
    EXPECT_NE(oLog.LogText().find("user 3: libvpx decoded frame 1 of 1 of a packet ("), std::string::npos)
        << oLog.LogText();
    EXPECT_TRUE(oShort.Decode(vFrames[4].data(), int(vFrames[4].size()), false));
    EXPECT_FALSE(oShort.DamagedInLastDecode()) << "only the frame decoded short";
}

// The shape libvpx's encoder writes with alternate references (superframes of a hidden inter
// frame and the frame shown, frames showing one decoded before) gives, packet for packet, the
// pictures libvpx gives when it decodes each whole packet in one call.
TEST(MyWebcamVideoDecoder, AlternateReferenceStreamGivesThePicturesOfWholePacketDecodes)
{
    const int W = 160, H = 120;
    const std::vector<std::vector<uint8_t>> vPackets = Vp9FrameEncoder::AlternateReferenceStream(W, H, 30);
    ASSERT_FALSE(vPackets.empty());
    VpxCodecPtr oWhole = NewVpxCodec();
    vpx_codec_dec_cfg_t uConfig {};
    uConfig.threads = 1;
    ASSERT_EQ(vpx_codec_dec_init(oWhole.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
    RecordingCallback oSink;
    MyWebcamVideoDecoder oDecoder(2, &oSink, MyWebcamVideoDecoder::CODEC_VP9, 1);
    size_t iSuperframes = 0, iPictures = 0;
    for (size_t i = 0; i < vPackets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const std::vector<uint8_t>& v = vPackets[i];
        iSuperframes += (v.back() & 0xE0) == 0xC0;
        ASSERT_EQ(vpx_codec_decode(oWhole.get(), v.data(), unsigned(v.size()), nullptr, 0), VPX_CODEC_OK);
        ASSERT_TRUE(oDecoder.Decode(v.data(), int(v.size()), i == 0));
        EXPECT_FALSE(oDecoder.DamagedInLastDecode());
        vpx_codec_iter_t pIter = nullptr;
        size_t iExpected = 0;
        while (const vpx_image_t* p = vpx_codec_get_frame(oWhole.get(), &pIter)) {
            ASSERT_LT(iPictures + iExpected, oSink.m_vDecoded.size());
            const I420VideoFrame& f = oSink.m_vDecoded[iPictures + iExpected].m_oFrame;
            ++iExpected;
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(0, std::memcmp(f.DataY() + size_t(y) * f.StrideY(),
                                         p->planes[VPX_PLANE_Y] + size_t(y) * p->stride[VPX_PLANE_Y], W))
                    << "row " << y;
        }
        iPictures += iExpected;
        EXPECT_EQ(oSink.m_vDecoded.size(), iPictures);
    }
    EXPECT_GE(iSuperframes, 1u) << "the stream holds the shape it is meant to";
    EXPECT_GE(iPictures, 20u);
}

} // namespace
