#include "media/codecs/VpxFrameSizeReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_frame_buffer.h>

#include "common/WebcamTestSupport.h"
#include "media/HandleDeleters.h"
#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "support/LogFixture.h"
#include "tools/TestPattern.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = VpxFrameSizeReader::Kind;

// Bits written from the top of each byte, as the frame headers hold them.
class BitWriter {
public:
    BitWriter& Put(uint32_t uValue, int iBits) {
        for (int k = iBits - 1; k >= 0; --k, ++m_iBit) {
            if (m_iBit / 8 == m_vBytes.size())
                m_vBytes.push_back(0);
            if ((uValue >> k) & 1)
                m_vBytes[m_iBit / 8] |= uint8_t(0x80 >> (m_iBit % 8));
        }
        return *this;
    }
    // Whole bytes of padding after the header, as the frame's data would follow it.
    Bytes Done(size_t iPadding = 8) {
        m_vBytes.resize(m_vBytes.size() + iPadding, 0x5A);
        return m_vBytes;
    }

private:
    Bytes m_vBytes;
    size_t m_iBit = 0;
};

// The frames joined, then an index listing vSizes in iSizeBytes bytes each, between markers
// (a different first marker when cFirstMarker is given).
Bytes Indexed(const std::vector<Bytes>& vFrames, const std::vector<uint32_t>& vSizes, int iSizeBytes = 4,
              int iFirstMarker = -1) {
    Bytes o;
    for (const Bytes& f : vFrames)
        o.insert(o.end(), f.begin(), f.end());
    const uint8_t cMarker = uint8_t(0xC0 | ((iSizeBytes - 1) << 3) | (vSizes.size() - 1));
    o.push_back(iFirstMarker >= 0 ? uint8_t(iFirstMarker) : cMarker);
    for (uint32_t uSize : vSizes)
        for (int k = 0; k < iSizeBytes; ++k)
            o.push_back(uint8_t(uSize >> (8 * k)));
    o.push_back(cMarker);
    return o;
}

Bytes Joined(const Bytes& a, const Bytes& b) {
    Bytes o = a;
    o.insert(o.end(), b.begin(), b.end());
    return o;
}

// Real frames of libvpx's encoders, made once.
struct Frames {
    Bytes vp8Key, vp8Inter;
    Bytes key16, secondKey16, key16Stating2048, key16Stating16384;  // VP9 key frames of 16 x 16
    Bytes key64, inter64, inter32OwnSize;                          // a 64 x 64 stream, then 32 x 32
    Bytes intraOnly48, intraOnly16384;                             // made from key64
};

const Frames& TheFrames() {
    static const Frames u = [] {
        Frames f;
        webcamtest::RecordingCallback oSink;
        MyWebcamVideoEncoder oVp8(true, -1, &oSink, MyWebcamVideoEncoder::CODEC_VP8);
        for (int i = 0; i < 2; ++i) {
            I420VideoFrame oPicture;
            oPicture.Allocate(176, 144);
            webcamtest::FillPicture(oPicture, i);
            RawVideoFrame uFrame;
            uFrame.m_hUserId = 7;
            uFrame.m_sImage = &oPicture;
            EXPECT_TRUE(oVp8.Encode(&uFrame));
        }
        EXPECT_EQ(oSink.m_vEncoded.size(), 2u);
        if (oSink.m_vEncoded.size() == 2) {
            f.vp8Key = oSink.m_vEncoded[0].m_vData;
            f.vp8Inter = oSink.m_vEncoded[1].m_vData;
        }
        Vp9FrameEncoder oSmall;
        Vp9FrameEncoder::Frame u16, u16b;
        EXPECT_TRUE(oSmall.Init(16, 16));
        EXPECT_TRUE(oSmall.Encode(TestPattern::Camera(16, 16, 0, 0).data(), true, u16));
        EXPECT_TRUE(oSmall.Encode(TestPattern::Camera(16, 16, 0, 1).data(), true, u16b));
        f.key16 = u16.m_oData;
        f.secondKey16 = u16b.m_oData;
        f.key16Stating2048 = u16b.m_oData;
        EXPECT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(f.key16Stating2048, 2048, 2048));
        f.key16Stating16384 = u16b.m_oData;
        EXPECT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(f.key16Stating16384, 16384, 16384));
        Vp9FrameEncoder o64;
        Vp9FrameEncoder::Frame k, i1, i2;
        EXPECT_TRUE(o64.Init(64, 64));
        EXPECT_TRUE(o64.Encode(TestPattern::Camera(64, 64, 0, 0).data(), true, k));
        EXPECT_TRUE(o64.Encode(TestPattern::Camera(64, 64, 0, 1).data(), false, i1));
        EXPECT_TRUE(o64.Resize(32, 32));
        EXPECT_TRUE(o64.Encode(TestPattern::Camera(32, 32, 0, 2).data(), false, i2));
        f.key64 = k.m_oData;
        f.inter64 = i1.m_oData;
        f.inter32OwnSize = i2.m_oData;
        f.intraOnly48 = Vp9FrameEncoder::IntraOnlyFrame(f.key64, 48, 40);
        f.intraOnly16384 = Vp9FrameEncoder::IntraOnlyFrame(f.key64, 16384, 16384);
        return f;
    }();
    return u;
}

struct ExpectedFrame {
    Kind eKind;
    uint32_t uWidth = 0, uHeight = 0;
};

// One frame read alone from its header: every kind of header, with its stated size where it
// has one, and the headers libvpx stops at before sizing anything.
TEST(VpxFrameSizeReader, ReadsTheSizeEachKindOfFrameStates) {
    const Frames& f = TheFrames();
    // A profile 0 key frame header in RGB (which profile 0 cannot carry), a profile 1 key frame
    // in 4:4:4 stating 640 x 480, and a profile 1 key frame claiming 4:2:0.
    const Bytes vRgbProfile0 = BitWriter().Put(2, 2).Put(0, 2).Put(0, 3).Put(1, 1).Put(0x498342, 24).Put(7, 3)
                                   .Put(639, 16).Put(479, 16).Done();
    const Bytes vProfile1 = BitWriter().Put(2, 2).Put(1, 1).Put(0, 1).Put(0, 3).Put(1, 1).Put(0x498342, 24)
                                .Put(1, 3).Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(639, 16).Put(479, 16).Done();
    const Bytes vProfile1As420 = BitWriter().Put(2, 2).Put(1, 1).Put(0, 1).Put(0, 3).Put(1, 1).Put(0x498342, 24)
                                     .Put(1, 3).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1).Put(639, 16).Put(479, 16).Done();
    // Profile 2 (10 or 12 bits) carries one more bit before the colour space.
    const Bytes vProfile2 = BitWriter().Put(2, 2).Put(0, 1).Put(1, 1).Put(0, 3).Put(1, 1).Put(0x498342, 24)
                                .Put(1, 1).Put(1, 3).Put(0, 1).Put(1279, 16).Put(719, 16).Done();
    // An inter frame not resilient (two bits of context reset), taking the second reference's size.
    const Bytes vInterSecondReference = BitWriter().Put(2, 2).Put(0, 2).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1)
                                            .Put(0, 2).Put(0xFF, 8).Put(0, 12).Put(0, 1).Put(1, 1).Done();
    // An inter frame stating 5000 x 3000 after three clear reference bits.
    const Bytes vInterOwn = BitWriter().Put(2, 2).Put(0, 2).Put(0, 1).Put(1, 1).Put(1, 1).Put(1, 1).Put(0xFF, 8)
                                .Put(0, 12).Put(0, 3).Put(4999, 16).Put(2999, 16).Done();
    // A hidden intra-only frame of profile 1 states its colour format before its references.
    const Bytes vIntraOnlyProfile1 = BitWriter().Put(2, 2).Put(1, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1)
                                         .Put(1, 1).Put(1, 1).Put(0x498342, 24).Put(2, 3).Put(0, 1).Put(1, 1)
                                         .Put(0, 1).Put(0, 1).Put(0x01, 8).Put(99, 16).Put(199, 16).Done();
    Bytes vWrongSync = f.key16;
    vWrongSync[2] ^= 0xFF;
    Bytes vVp8Small = f.vp8Key;
    vVp8Small.resize(9);
    struct Row {
        const char* sWhat;
        int iCodec;
        Bytes vFrame;
        ExpectedFrame uExpected;
    } rows[] = {
        {"a VP8 key frame", VpxFrameSizeReader::CODEC_VP8, f.vp8Key, {Kind::KEY, 176, 144}},
        {"a VP8 inter frame", VpxFrameSizeReader::CODEC_VP8, f.vp8Inter, {Kind::INTER_REFERENCE_SIZE}},
        {"a VP8 key frame cut inside its size", VpxFrameSizeReader::CODEC_VP8, vVp8Small, {Kind::UNREADABLE}},
        {"a VP9 key frame", VpxFrameSizeReader::CODEC_VP9, f.key16, {Kind::KEY, 16, 16}},
        {"a VP9 key frame stating 16384 x 16384", VpxFrameSizeReader::CODEC_VP9, f.key16Stating16384,
         {Kind::KEY, 16384, 16384}},
        {"a VP9 key frame of profile 1 (4:4:4)", VpxFrameSizeReader::CODEC_VP9, vProfile1, {Kind::KEY, 640, 480}},
        {"a VP9 key frame of profile 2", VpxFrameSizeReader::CODEC_VP9, vProfile2, {Kind::KEY, 1280, 720}},
        {"a VP9 key frame of profile 0 in RGB (libvpx refuses it)", VpxFrameSizeReader::CODEC_VP9, vRgbProfile0,
         {Kind::UNREADABLE}},
        {"a VP9 key frame of profile 1 in 4:2:0 (libvpx refuses it)", VpxFrameSizeReader::CODEC_VP9, vProfile1As420,
         {Kind::UNREADABLE}},
        {"a VP9 key frame with a wrong sync code", VpxFrameSizeReader::CODEC_VP9, vWrongSync, {Kind::UNREADABLE}},
        {"a VP9 key frame cut inside its size", VpxFrameSizeReader::CODEC_VP9, Bytes(f.key16.begin(), f.key16.begin() + 7),
         {Kind::UNREADABLE}},
        {"a VP9 intra-only frame", VpxFrameSizeReader::CODEC_VP9, f.intraOnly48, {Kind::INTRA_ONLY, 48, 40}},
        {"a VP9 intra-only frame stating 16384 x 16384", VpxFrameSizeReader::CODEC_VP9, f.intraOnly16384,
         {Kind::INTRA_ONLY, 16384, 16384}},
        {"a VP9 intra-only frame of profile 1", VpxFrameSizeReader::CODEC_VP9, vIntraOnlyProfile1,
         {Kind::INTRA_ONLY, 100, 200}},
        {"a VP9 inter frame of its references' size", VpxFrameSizeReader::CODEC_VP9, f.inter64,
         {Kind::INTER_REFERENCE_SIZE}},
        {"a VP9 inter frame taking its second reference's size", VpxFrameSizeReader::CODEC_VP9,
         vInterSecondReference, {Kind::INTER_REFERENCE_SIZE}},
        {"a VP9 inter frame of a size of its own", VpxFrameSizeReader::CODEC_VP9, f.inter32OwnSize,
         {Kind::INTER_OWN_SIZE, 32, 32}},
        {"a VP9 inter frame stating a size of its own, not resilient", VpxFrameSizeReader::CODEC_VP9, vInterOwn,
         {Kind::INTER_OWN_SIZE, 5000, 3000}},
        {"a VP9 frame showing an existing one", VpxFrameSizeReader::CODEC_VP9, Bytes {0x88}, {Kind::SHOW_EXISTING}},
        {"a VP9 frame with a wrong frame marker", VpxFrameSizeReader::CODEC_VP9, Bytes {0x08, 0x49, 0x83, 0x42},
         {Kind::UNREADABLE}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        ASSERT_FALSE(row.vFrame.empty());
        VpxFrameSizeReader::Packet uPacket;
        ASSERT_TRUE(VpxFrameSizeReader::Read(row.iCodec, row.vFrame.data(), row.vFrame.size(), uPacket));
        EXPECT_FALSE(uPacket.bIndexed);
        ASSERT_EQ(uPacket.vFrames.size(), 1u);
        const VpxFrameSizeReader::Frame& u = uPacket.vFrames[0];
        EXPECT_EQ(u.iOffset, 0u);
        EXPECT_EQ(u.iLength, row.vFrame.size());
        EXPECT_EQ(u.eKind, row.uExpected.eKind);
        EXPECT_EQ(u.StatesSize(), row.uExpected.uWidth > 0);
        EXPECT_EQ(u.uWidth, row.uExpected.uWidth);
        EXPECT_EQ(u.uHeight, row.uExpected.uHeight);
    }
}

// The depth and chroma a key or intra-only frame states (what a decoder's pictures will take),
// read where libvpx reads them; other frames state none and decode at their stream's.
TEST(VpxFrameSizeReader, ReadsTheDepthAndChromaAFrameStates) {
    const Frames& f = TheFrames();
    // A key frame header of iProfile: for profiles 2 and 3 the depth bit (1: 12 bits), the
    // colour space (7: RGB), the range, for profiles 1 and 3 the chroma subsampling in x and y
    // and a reserved bit; then 64 x 48.
    auto key = [](uint32_t uProfile, uint32_t uTwelve, uint32_t uSpace, uint32_t uX, uint32_t uY) {
        BitWriter w;
        w.Put(2, 2).Put(uProfile & 1, 1).Put(uProfile >> 1, 1);
        if (uProfile == 3)
            w.Put(0, 1);
        w.Put(0, 3).Put(1, 1).Put(0x498342, 24);
        if (uProfile >= 2)
            w.Put(uTwelve, 1);
        w.Put(uSpace, 3);
        const bool bOdd = uProfile == 1 || uProfile == 3;
        if (uSpace != 7) {
            w.Put(0, 1);
            if (bOdd)
                w.Put(uX, 1).Put(uY, 1).Put(0, 1);
        } else if (bOdd) {
            w.Put(0, 1);
        }
        return w.Put(63, 16).Put(47, 16).Done();
    };
    // A hidden intra-only frame of profile 3 at 12 bits in 4:4:4, refreshing slot 1.
    const Bytes vIntraOnlyDeep = BitWriter().Put(2, 2).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1)
                                     .Put(1, 1).Put(1, 1).Put(0x498342, 24).Put(1, 1).Put(2, 3).Put(0, 1).Put(0, 1)
                                     .Put(0, 1).Put(0, 1).Put(0x02, 8).Put(99, 16).Put(199, 16).Done();
    // Real frames of the fixture writer at 12 bits in 4:4:4: a key frame, and the hidden
    // intra-only frame made of it.
    Vp9FrameEncoder oDeep;
    Vp9FrameEncoder::Frame uDeepKey;
    ASSERT_TRUE(oDeep.Init(64, 48, 10, 1000, Vp9FrameEncoder::Format::I444_12_BIT));
    ASSERT_TRUE(oDeep.Encode(TestPattern::Camera(64, 48, 0, 0).data(), true, uDeepKey));
    const Bytes vDeepIntraOnly = Vp9FrameEncoder::HiddenIntraOnlyFrame(uDeepKey.m_oData, 0x80);
    struct Row {
        const char* sWhat;
        Bytes vFrame;
        bool bStatesFormat;
        uint32_t uBitDepth, uShiftX, uShiftY, uBytesPerFourPixels;
    } rows[] = {
        {"profile 0: 8 bits, 4:2:0", key(0, 0, 1, 0, 0), true, 8, 1, 1, 6},
        {"profile 1 in 4:4:4", key(1, 0, 1, 0, 0), true, 8, 0, 0, 12},
        {"profile 1 in 4:2:2", key(1, 0, 1, 1, 0), true, 8, 1, 0, 8},
        {"profile 1 in 4:4:0", key(1, 0, 1, 0, 1), true, 8, 0, 1, 8},
        {"profile 1 in RGB (4:4:4)", key(1, 0, 7, 0, 0), true, 8, 0, 0, 12},
        {"profile 2 at 10 bits", key(2, 0, 1, 0, 0), true, 10, 1, 1, 12},
        {"profile 2 at 12 bits", key(2, 1, 1, 0, 0), true, 12, 1, 1, 12},
        {"profile 3 at 12 bits in 4:4:4", key(3, 1, 1, 0, 0), true, 12, 0, 0, 24},
        {"profile 3 at 10 bits in 4:2:2", key(3, 0, 1, 1, 0), true, 10, 1, 0, 16},
        {"profile 3 at 12 bits in RGB", key(3, 1, 7, 0, 0), true, 12, 0, 0, 24},
        {"an intra-only frame of profile 0 (8 bits, 4:2:0 unsaid)", f.intraOnly48, true, 8, 1, 1, 6},
        {"an intra-only frame of profile 3 at 12 bits in 4:4:4", vIntraOnlyDeep, true, 12, 0, 0, 24},
        {"the fixture writer's 12-bit 4:4:4 key frame", uDeepKey.m_oData, true, 12, 0, 0, 24},
        {"the fixture writer's hidden intra-only frame of it", vDeepIntraOnly, true, 12, 0, 0, 24},
        {"an inter frame (the stream's format)", f.inter64, false, 8, 1, 1, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        ASSERT_FALSE(row.vFrame.empty());
        const VpxFrameSizeReader::Frame u =
            VpxFrameSizeReader::ReadFrame(VpxFrameSizeReader::CODEC_VP9, row.vFrame.data(), row.vFrame.size());
        EXPECT_NE(u.eKind, Kind::UNREADABLE);
        EXPECT_EQ(u.StatesFormat(), row.bStatesFormat);
        EXPECT_EQ(u.uBitDepth, row.uBitDepth);
        EXPECT_EQ(u.uChromaShiftX, row.uShiftX);
        EXPECT_EQ(u.uChromaShiftY, row.uShiftY);
        EXPECT_EQ(u.BytesPerFourPixels(), row.uBytesPerFourPixels);
    }
}

// The frames of a packet as libvpx finds them: those a superframe index lists, in order, or
// the one at the start; an index libvpx refuses, or whose sizes do not add up to the bytes
// before it, refuses the packet whole.
TEST(VpxFrameSizeReader, FindsTheFramesOfAPacketOrRefusesIt) {
    const Frames& f = TheFrames();
    const Bytes& a = f.key16;
    const Bytes& b = f.key16Stating16384;
    const uint32_t A = uint32_t(a.size()), B = uint32_t(b.size());
    struct Row {
        const char* sWhat;
        Bytes vPacket;
        std::vector<size_t> vOffsets;  // empty: refused
        const char* sRefused = nullptr;
    } rows[] = {
        {"a frame alone", a, {0}},
        {"two frames without an index: the first alone is known", Joined(a, b), {0}},
        {"a superframe of two frames", Vp9FrameEncoder::Superframe({a, b}), {0, A}},
        {"a superframe with sizes in two bytes", Indexed({a, b}, {A, B}, 2), {0, A}},
        {"a superframe of a hidden frame and the frame shown", Indexed({f.intraOnly48, a}, {uint32_t(f.intraOnly48.size()), A}),
         {0, f.intraOnly48.size()}},
        {"a one-frame index whose size is the whole packet", Indexed({b}, {B + 6}), {},
         "a superframe index whose frames run past the index"},
        {"a last frame whose size takes in the index", Indexed({a, b}, {A, B + 10}), {},
         "a superframe index whose frames run past the index"},
        {"a first frame running into the index, the second its last byte", Indexed({b}, {B + 9, 1}), {},
         "a superframe index whose frames run past the index"},
        {"sizes ending before the index", Indexed({a, b}, {A, B - 1}), {},
         "a superframe index whose frames end before the index"},
        {"a frame of no bytes", Indexed({a, b}, {A, 0, B}), {}, "a superframe index listing a frame of no bytes"},
        {"sizes wrapping past 32 bits", Indexed({a, b}, {A, 0xFFFFFFFFu - A + 1 + B}), {},
         "a superframe index whose frames run past the index"},
        {"an index marker without its twin", Indexed({a, b}, {A, B}, 4, 0xC1), {},
         "a superframe index without its first marker"},
        {"a marker claiming an index longer than the packet", Bytes {0x82, 0xDF}, {},
         "a superframe index longer than its packet"},
        {"an index alone, of one frame of no bytes", Indexed({}, {0}), {},
         "a superframe index listing a frame of no bytes"},
        {"an empty packet", Bytes(), {}, "an empty packet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        VpxFrameSizeReader::Packet uPacket;
        const bool bRead = VpxFrameSizeReader::Read(VpxFrameSizeReader::CODEC_VP9, row.vPacket.data(),
                                                    row.vPacket.size(), uPacket);
        EXPECT_EQ(bRead, !row.vOffsets.empty());
        ASSERT_EQ(uPacket.vFrames.size(), row.vOffsets.size());
        for (size_t i = 0; i < row.vOffsets.size(); ++i)
            EXPECT_EQ(uPacket.vFrames[i].iOffset, row.vOffsets[i]) << i;
        if (row.sRefused) {
            ASSERT_NE(uPacket.sRefused, nullptr);
            EXPECT_STREQ(uPacket.sRefused, row.sRefused);
        } else {
            EXPECT_EQ(uPacket.sRefused, nullptr);
            EXPECT_EQ(uPacket.bIndexed, row.vOffsets.size() > 1);
        }
    }
    // VP8 has no superframes: a packet ending like an index is one frame.
    const Bytes vVp8 = Joined(f.vp8Key, Bytes {0xC0, 0x01, 0xC0});
    VpxFrameSizeReader::Packet uPacket;
    ASSERT_TRUE(VpxFrameSizeReader::Read(VpxFrameSizeReader::CODEC_VP8, vVp8.data(), vVp8.size(), uPacket));
    ASSERT_EQ(uPacket.vFrames.size(), 1u);
    EXPECT_EQ(uPacket.vFrames[0].uWidth, 176u);
}

// The sizes read are those libvpx reads: its own peek for key and intra-only frames, and the
// picture it decodes for an inter frame of a size of its own.
TEST(VpxFrameSizeReader, ReadsTheSizesLibvpxReads) {
    const Frames& f = TheFrames();
    for (const Bytes* pFrame : {&f.key16, &f.key16Stating2048, &f.key64, &f.intraOnly48, &f.intraOnly16384}) {
        vpx_codec_stream_info_t uInfo {};
        uInfo.sz = sizeof(uInfo);
        ASSERT_EQ(vpx_codec_peek_stream_info(vpx_codec_vp9_dx(), pFrame->data(), unsigned(pFrame->size()), &uInfo),
                  VPX_CODEC_OK);
        const VpxFrameSizeReader::Frame u =
            VpxFrameSizeReader::ReadFrame(VpxFrameSizeReader::CODEC_VP9, pFrame->data(), pFrame->size());
        EXPECT_TRUE(u.StatesSize());
        EXPECT_EQ(u.uWidth, uInfo.w);
        EXPECT_EQ(u.uHeight, uInfo.h);
        EXPECT_EQ(u.eKind == Kind::KEY, uInfo.is_kf != 0);
    }
    vpx_codec_stream_info_t uInfo {};
    uInfo.sz = sizeof(uInfo);
    ASSERT_EQ(vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), f.vp8Key.data(), unsigned(f.vp8Key.size()), &uInfo),
              VPX_CODEC_OK);
    EXPECT_EQ(uInfo.w, 176u);
    EXPECT_EQ(uInfo.h, 144u);

    VpxCodecPtr oDecoder = NewVpxCodec();
    ASSERT_TRUE(oDecoder);
    vpx_codec_dec_cfg_t uConfig {};
    uConfig.threads = 1;
    ASSERT_EQ(vpx_codec_dec_init(oDecoder.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
    for (const Bytes* pFrame : {&f.key64, &f.inter64, &f.inter32OwnSize}) {
        ASSERT_EQ(vpx_codec_decode(oDecoder.get(), pFrame->data(), unsigned(pFrame->size()), nullptr, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t pIter = nullptr;
        const vpx_image_t* pImage = vpx_codec_get_frame(oDecoder.get(), &pIter);
        ASSERT_NE(pImage, nullptr);
        const VpxFrameSizeReader::Frame u =
            VpxFrameSizeReader::ReadFrame(VpxFrameSizeReader::CODEC_VP9, pFrame->data(), pFrame->size());
        if (u.StatesSize()) {
            EXPECT_EQ(u.uWidth, pImage->d_w);
            EXPECT_EQ(u.uHeight, pImage->d_h);
        } else {
            EXPECT_EQ(pImage->d_w, 64u);
        }
    }
}

// A VP9 decoder whose picture buffers come from here: each buffer libvpx asks for says that it
// read a frame's header and sized its tables for the frame's stated picture.
class BufferWatch {
public:
    BufferWatch() {
        m_oDecoder = NewVpxCodec();
        vpx_codec_dec_cfg_t uConfig {};
        uConfig.threads = 1;
        m_bReady = m_oDecoder && vpx_codec_dec_init(m_oDecoder.get(), vpx_codec_vp9_dx(), &uConfig, 0) == VPX_CODEC_OK &&
                   vpx_codec_set_frame_buffer_functions(m_oDecoder.get(), Get, Release, this) == VPX_CODEC_OK;
    }
    ~BufferWatch() { m_oDecoder.reset(); }
    bool Ready() const { return m_bReady; }
    bool Decode(const uint8_t* sData, size_t iLength) {
        return vpx_codec_decode(m_oDecoder.get(), sData, unsigned(iLength), nullptr, 0) == VPX_CODEC_OK;
    }
    size_t Largest() const { return m_iLargest; }
    void Forget() { m_iLargest = 0; }
    // The luma rows of the picture the last Decode gave (empty without one).
    Bytes Picture() {
        vpx_codec_iter_t pIter = nullptr;
        const vpx_image_t* pImage = vpx_codec_get_frame(m_oDecoder.get(), &pIter);
        Bytes o;
        for (unsigned y = 0; pImage && y < pImage->d_h; ++y) {
            const uint8_t* pRow = pImage->planes[VPX_PLANE_Y] + size_t(y) * size_t(pImage->stride[VPX_PLANE_Y]);
            o.insert(o.end(), pRow, pRow + pImage->d_w);
        }
        return o;
    }

private:
    static int Get(void* pPrivate, size_t iMinSize, vpx_codec_frame_buffer_t* pBuffer) {
        auto* pThis = static_cast<BufferWatch*>(pPrivate);
        pThis->m_iLargest = std::max(pThis->m_iLargest, iMinSize);
        pThis->m_vBuffers.emplace_back(iMinSize, 0);
        pBuffer->data = pThis->m_vBuffers.back().data();
        pBuffer->size = iMinSize;
        pBuffer->priv = nullptr;
        return 0;
    }
    static int Release(void*, vpx_codec_frame_buffer_t*) { return 0; }

    std::list<Bytes> m_vBuffers;  // kept until the decoder goes
    size_t m_iLargest = 0;
    VpxCodecPtr m_oDecoder;
    bool m_bReady = false;
};

// What the packets of the hostile forms make libvpx do: given as they are, it sizes for the
// frame stating 2048 x 2048 in every form (it is a real threat); given as Admit hands them on,
// never, unless the reader read that frame's header and let it through.
TEST(VpxFrameSizeReader, LibvpxDecodesNoFrameTheReaderDidNotRead) {
    const Frames& f = TheFrames();
    const Bytes& a = f.key16;
    const Bytes& b = f.key16Stating2048;
    const uint32_t A = uint32_t(a.size()), B = uint32_t(b.size());
    // A 2048 x 2048 picture's buffer; a 16 x 16 one with libvpx's borders is far smaller.
    const size_t LARGE = size_t(2048) * 2048;
    struct Row {
        const char* sWhat;
        Bytes vPacket;
    } rows[] = {
        {"a one-frame index whose size is the whole packet", Indexed({b}, {B + 6})},
        {"a last frame whose size takes in the index", Indexed({a, b}, {A, B + 10})},
        {"a first frame running into the index, the second its last byte", Indexed({b}, {B + 9, 1})},
        {"sizes ending before the index", Indexed({a, b}, {A, B - 1})},
        {"a frame followed by one stating the size, without an index", Joined(a, b)},
        {"a well-formed superframe", Vp9FrameEncoder::Superframe({a, b})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        BufferWatch oAsIs;
        ASSERT_TRUE(oAsIs.Ready());
        ASSERT_TRUE(oAsIs.Decode(f.secondKey16.data(), f.secondKey16.size()));
        oAsIs.Forget();
        oAsIs.Decode(row.vPacket.data(), row.vPacket.size());
        EXPECT_GE(oAsIs.Largest(), LARGE) << "libvpx alone sizes for the stated picture";

        VpxFrameSizeReader::Packet uPacket;
        const bool bRead =
            VpxFrameSizeReader::Read(VpxFrameSizeReader::CODEC_VP9, row.vPacket.data(), row.vPacket.size(), uPacket);
        bool bListed = false;
        for (const VpxFrameSizeReader::Frame& u : uPacket.vFrames)
            bListed = bListed || (u.StatesSize() && u.uWidth == 2048);
        // Admitted whatever the sizes: what would libvpx then decode?
        VpxFrameSizeReader oReader(VpxFrameSizeReader::CODEC_VP9, 65536, 65536, "test", "frames");
        size_t iAdmitted = 0;
        const uint8_t* pAdmitted = oReader.Admit(row.vPacket.data(), row.vPacket.size(), iAdmitted);
        EXPECT_EQ(pAdmitted != nullptr, bRead);
        BufferWatch oAdmitted;
        ASSERT_TRUE(oAdmitted.Ready());
        ASSERT_TRUE(oAdmitted.Decode(f.secondKey16.data(), f.secondKey16.size()));
        oAdmitted.Forget();
        // The frame stating the size has the data of 16 x 16: libvpx fails on it after sizing.
        if (pAdmitted)
            (void)oAdmitted.Decode(pAdmitted, iAdmitted);
        EXPECT_EQ(oAdmitted.Largest() >= LARGE, bListed) << "libvpx sized only for a frame the reader read";
    }
}

// Admit: a packet refused whole or for a frame beyond the maxima is logged once with its
// reason; one within them goes to libvpx as it is, or, without an index, with an index of one
// frame that libvpx decodes as it would have decoded the packet.
TEST(VpxFrameSizeReader, AdmitLogsWhatItRefusesAndDecodesTheFirstFrameAsLibvpxWould) {
    const Frames& f = TheFrames();
    struct Row {
        const char* sWhat;
        int iCodec;
        Bytes vPacket;
        const char* sLogged;  // null: admitted
        bool bIndexAdded = false;
    } rows[] = {
        {"a VP9 key frame within the maxima", VpxFrameSizeReader::CODEC_VP9, f.key64, nullptr, true},
        {"a VP9 superframe within the maxima", VpxFrameSizeReader::CODEC_VP9,
         Vp9FrameEncoder::Superframe({f.key16, f.secondKey16}), nullptr},
        {"a VP8 key frame within the maxima", VpxFrameSizeReader::CODEC_VP8, f.vp8Key, nullptr},
        {"a VP8 key frame beyond them", VpxFrameSizeReader::CODEC_VP8, f.vp8Key,
         "cam: a frame announcing 176 x 144, more than 100 x 100, refused before decoding"},
        {"an intra-only frame beyond them", VpxFrameSizeReader::CODEC_VP9, f.intraOnly16384,
         "cam: a frame announcing 16384 x 16384, more than 100 x 100, refused before decoding"},
        {"an index that does not add up", VpxFrameSizeReader::CODEC_VP9,
         Indexed({f.key16}, {uint32_t(f.key16.size()) + 6}),
         "refused before decoding: a superframe index whose frames run past the index (offset"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        LogFixture oLog("vpx-frame-size-reader");
        ASSERT_TRUE(oLog.Start());
        const uint32_t uMax = row.sLogged ? 100 : 4096;
        VpxFrameSizeReader oReader(row.iCodec, uMax, uMax, "VpxFrameSizeReaderTest", "cam");
        size_t iAdmitted = 0;
        const uint8_t* pAdmitted = oReader.Admit(row.vPacket.data(), row.vPacket.size(), iAdmitted);
        const std::string sLog = oLog.LogText();
        if (row.sLogged) {
            EXPECT_EQ(pAdmitted, nullptr);
            EXPECT_NE(sLog.find(row.sLogged), std::string::npos) << sLog;
            continue;
        }
        ASSERT_NE(pAdmitted, nullptr);
        EXPECT_EQ(sLog.find("refused"), std::string::npos) << sLog;
        if (!row.bIndexAdded) {
            EXPECT_EQ(pAdmitted, row.vPacket.data());
            EXPECT_EQ(iAdmitted, row.vPacket.size());
            continue;
        }
        ASSERT_EQ(iAdmitted, row.vPacket.size() + 6);
        EXPECT_EQ(Bytes(pAdmitted, pAdmitted + row.vPacket.size()), row.vPacket);
        // The same picture either way.
        BufferWatch oPlain, oWithIndex;
        ASSERT_TRUE(oPlain.Decode(row.vPacket.data(), row.vPacket.size()));
        ASSERT_TRUE(oWithIndex.Decode(pAdmitted, iAdmitted));
        const Bytes vPicture = oPlain.Picture();
        EXPECT_EQ(vPicture.size(), size_t(64) * 64);
        EXPECT_EQ(oWithIndex.Picture(), vPicture);
    }
}

// The pictures a libvpx decoder gives after each packet, planes one after the other, rows
// without padding (8-bit 4:2:0).
std::vector<Bytes> PicturesAfter(vpx_codec_ctx* pDecoder) {
    std::vector<Bytes> vPictures;
    vpx_codec_iter_t pIter = nullptr;
    while (const vpx_image_t* p = vpx_codec_get_frame(pDecoder, &pIter)) {
        Bytes v;
        for (int iPlane = 0; iPlane < 3; ++iPlane) {
            const unsigned w = iPlane ? (p->d_w + 1) / 2 : p->d_w, h = iPlane ? (p->d_h + 1) / 2 : p->d_h;
            for (unsigned y = 0; y < h; ++y) {
                const uint8_t* pRow = p->planes[iPlane] + size_t(y) * p->stride[iPlane];
                v.insert(v.end(), pRow, pRow + w);
            }
        }
        vPictures.push_back(std::move(v));
    }
    return vPictures;
}

// A VP9 frame of profile 0 that is an inter frame and not shown (its frame type and show bits).
bool IsHiddenInterFrame(const uint8_t* p, size_t n) {
    return n > 0 && (p[0] & 0xC0) == 0x80 && !(p[0] & 0x08) && (p[0] & 0x04) && !(p[0] & 0x02);
}

// DecodeFrames, the per-frame decode both VP9 decoders use, gives after every packet the
// pictures libvpx gives when it decodes the whole packet in one call, for the shapes of
// superframe streams carry: eight key frames of which seven are hidden, and the shape libvpx's
// encoder writes with alternate references (a hidden inter frame, then a shown one; and frames
// showing one decoded before).
TEST(VpxFrameSizeReader, DecodeFramesGivesThePicturesOfAWholePacketDecode) {
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(64, 64));
    const std::vector<Bytes> vKeys = oEncoder.HiddenKeyFramesThenShown(8);
    ASSERT_EQ(vKeys.size(), 8u);
    const std::vector<Bytes> vAlternate = Vp9FrameEncoder::AlternateReferenceStream(160, 120, 30);
    ASSERT_FALSE(vAlternate.empty());
    struct Row {
        const char* sWhat;
        std::vector<Bytes> vPackets;
        size_t iHiddenInterFirst;  // the superframes opening with a hidden inter frame, at least
    } rows[] = {
        {"eight key frames, seven hidden", {Vp9FrameEncoder::Superframe(vKeys)}, 0},
        {"a hidden inter frame, then a shown one (alternate references)", vAlternate, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        VpxCodecPtr oWhole = NewVpxCodec(), oPerFrame = NewVpxCodec();
        vpx_codec_dec_cfg_t uConfig {};
        uConfig.threads = 1;
        ASSERT_EQ(vpx_codec_dec_init(oWhole.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
        ASSERT_EQ(vpx_codec_dec_init(oPerFrame.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
        VpxFrameSizeReader oReader(VpxFrameSizeReader::CODEC_VP9, 4096, 4096, "VpxFrameSizeReaderTest", "frames");
        ASSERT_TRUE(oReader.WatchReads(oPerFrame.get()));
        size_t iHiddenInterFirst = 0, iPictures = 0;
        for (size_t i = 0; i < row.vPackets.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            const Bytes& v = row.vPackets[i];
            ASSERT_EQ(vpx_codec_decode(oWhole.get(), v.data(), unsigned(v.size()), nullptr, 0), VPX_CODEC_OK);
            VpxFrameSizeReader::Packet uPacket;
            ASSERT_TRUE(oReader.AdmitFrames(v.data(), v.size(), uPacket));
            if (uPacket.bIndexed && uPacket.vFrames.size() > 1 && IsHiddenInterFrame(v.data(), v.size()))
                ++iHiddenInterFirst;
            size_t iDecoded = 0;
            ASSERT_EQ(oReader.DecodeFrames(oPerFrame.get(), v.data(), uPacket, nullptr, iDecoded),
                      VpxFrameSizeReader::Decoded::WHOLE);
            EXPECT_EQ(iDecoded, uPacket.vFrames.size());
            const std::vector<Bytes> vExpected = PicturesAfter(oWhole.get());
            EXPECT_EQ(PicturesAfter(oPerFrame.get()), vExpected);
            EXPECT_FALSE(oReader.PictureCorrupt(oPerFrame.get()));
            EXPECT_FALSE(oReader.EndedShortInLastDecode()) << "libvpx's own frames end where their decode does";
            iPictures += vExpected.size();
        }
        EXPECT_GE(iHiddenInterFirst, row.iHiddenInterFirst);
        EXPECT_GE(iPictures, 1u);
    }
}

// A frame whose decode ends short of its bytes counts as damaged, though decoded, exactly where
// libvpx refuses it as a packet of its own: bytes after a frame that are no frame, and bytes
// written over a key frame's middle that libvpx decodes without a word behind a one-frame
// index. Zero bytes after a frame are padding, and whole frames never count; on one thread as
// on libvpx's row threads, which read the frame side by side.
TEST(VpxFrameSizeReader, AFrameDecodedShortOfItsBytesIsDamaged) {
    const int W = 160, H = 120;
    Vp9FrameEncoder oEncoder;
    ASSERT_TRUE(oEncoder.Init(W, H));
    Vp9FrameEncoder::Frame k, i1;
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, 0).data(), true, k));
    ASSERT_TRUE(oEncoder.Encode(TestPattern::Camera(W, H, 0, 1).data(), false, i1));
    Bytes vOverwritten = k.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::OverwriteWhereOnlyTheEndShows(vOverwritten, 64, 0xFF));
    const Bytes vNoFrame(16, 0x5A), vZeros(16, 0);
    struct Row {
        const char* sWhat;
        std::vector<Bytes> vPackets;  // the last one is judged
        bool bShort;
    } rows[] = {
        {"a whole key frame", {k.m_oData}, false},
        {"a whole inter frame", {k.m_oData, i1.m_oData}, false},
        {"zero bytes after a key frame", {Joined(k.m_oData, vZeros)}, false},
        {"bytes after a key frame that are no frame", {Joined(k.m_oData, vNoFrame)}, true},
        {"bytes after an inter frame that are no frame", {k.m_oData, Joined(i1.m_oData, vNoFrame)}, true},
        {"64 bytes written over the middle of a key frame", {vOverwritten}, true},
    };
    for (const unsigned uThreads : {1u, 4u}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.sWhat) + ", threads " + std::to_string(uThreads));
            vpx_codec_dec_cfg_t uConfig {};
            uConfig.threads = uThreads;
            // libvpx's own verdict on each packet as it is.
            VpxCodecPtr oAsIs = NewVpxCodec();
            ASSERT_EQ(vpx_codec_dec_init(oAsIs.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
            bool bRefusedAsIs = false;
            for (const Bytes& v : row.vPackets)
                bRefusedAsIs = vpx_codec_decode(oAsIs.get(), v.data(), unsigned(v.size()), nullptr, 0) != VPX_CODEC_OK;
            EXPECT_EQ(bRefusedAsIs, row.bShort);

            LogFixture oLog("vpx-ended-short");
            ASSERT_TRUE(oLog.Start());
            VpxCodecPtr oDecoder = NewVpxCodec();
            ASSERT_EQ(vpx_codec_dec_init(oDecoder.get(), vpx_codec_vp9_dx(), &uConfig, 0), VPX_CODEC_OK);
            if (uThreads > 1) {
                ASSERT_EQ(vpx_codec_control(oDecoder.get(), VP9D_SET_ROW_MT, 1), VPX_CODEC_OK);
            }
            VpxFrameSizeReader oReader(VpxFrameSizeReader::CODEC_VP9, 4096, 4096, "VpxFrameSizeReaderTest", "cam");
            ASSERT_TRUE(oReader.WatchReads(oDecoder.get()));
            for (const Bytes& v : row.vPackets) {
                VpxFrameSizeReader::Packet uPacket;
                ASSERT_TRUE(oReader.AdmitFrames(v.data(), v.size(), uPacket));
                size_t iDecoded = 0;
                ASSERT_EQ(oReader.DecodeFrames(oDecoder.get(), v.data(), uPacket, nullptr, iDecoded),
                          VpxFrameSizeReader::Decoded::WHOLE);
            }
            EXPECT_EQ(oReader.EndedShortInLastDecode(), row.bShort);
            EXPECT_EQ(PicturesAfter(oDecoder.get()).size(), 1u) << "decoded all the same";
            const std::string sLog = oLog.LogText();
            EXPECT_EQ(sLog.find("cam: libvpx decoded frame 1 of 1 of a packet") != std::string::npos, row.bShort)
                << sLog;
        }
    }
    VpxFrameSizeReader oVp8(VpxFrameSizeReader::CODEC_VP8, 4096, 4096, "VpxFrameSizeReaderTest", "cam");
    VpxCodecPtr oVp8Decoder = NewVpxCodec();
    ASSERT_EQ(vpx_codec_dec_init(oVp8Decoder.get(), vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    EXPECT_FALSE(oVp8.WatchReads(oVp8Decoder.get())) << "libvpx judges no bytes after a VP8 frame";
}

}  // namespace
