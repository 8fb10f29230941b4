/*
 * Checks the VP9 and VP8 RTP payload descriptors and the packetizer that puts them in front of
 * pieces of a frame. Descriptors are written, given some payload and parsed back, and hand-made
 * truncated ones must be refused. The packetizer tests close the circle: they cut a frame, parse
 * each payload with the matching descriptor class, strip the header it reports and join the rest,
 * which must equal the original frame. The tests are table driven, with the case name added to the
 * failure messages of the table checks.
 */
#include "media/rtp/RtpVp9Descriptor.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtpVp8Descriptor.h"
#include "media/rtp/VideoPacketizer.h"

namespace {

// m_uSize is the exact descriptor length in bytes, expected both from Write and as the header
// length found by Parse.
struct Vp9Case {
    const char* m_sName;
    RtpVp9Descriptor m_uDescriptor;
    size_t m_uSize;
};

// Fills a descriptor from the few choices the cases vary. The other values are fixed, such as
// temporal id 2 and TL0PICIDX 200, so that the test can look for them after parsing.
RtpVp9Descriptor Vp9(bool bInter, bool bBegin, bool bEnd, uint16_t hPictureId, bool bLong, bool bLayers,
                     bool bFlexible, int iReferences, bool bScalability)
{
    RtpVp9Descriptor u;
    u.m_bInterPicture = bInter;
    u.m_bBeginning = bBegin;
    u.m_bEnd = bEnd;
    u.m_hPictureId = hPictureId;
    u.m_bLongPictureId = bLong;
    u.m_bHasLayerIndices = bLayers;
    u.m_uTemporalId = bLayers ? 2 : 0;
    u.m_uSpatialId = 0;
    u.m_uTl0PicIdx = 200;
    u.m_bFlexibleMode = bFlexible;
    u.m_iReferenceCount = iReferences;
    // Gives the references the differences 1, 2, 3 and so on; the array is filled only as far as
    // iReferences says.
    for (int i = 0; i < iReferences; ++i)
        u.m_aReferenceDiffs[i] = uint8_t(i + 1);
    // One spatial layer with its resolution and a picture group. The group's size is not set here,
    // yet the test expects 1 after parsing.
    if (bScalability) {
        u.m_bHasScalability = true;
        u.m_iSpatialLayers = 1;
        u.m_bHasResolution = true;
        u.m_aWidths[0] = 1280;
        u.m_aHeights[0] = 720;
        u.m_bHasGroupOfFrames = true;
    }
    return u;
}

TEST(RtpVp9Descriptor, WrittenDescriptorsParseBack)
{
    // Sizes add up from the fields: flags 1, picture id 1 or 2, layer indices 1, TL0PICIDX 1, so
    // the delta packet takes 1 + 2 + 1 + 1 = 5. The key frame adds a structure byte, 4 for width
    // and height, a group count and 2 for one group entry, 13 in all. Flexible mode has no
    // TL0PICIDX, which leaves 4 bytes plus one for each of three references.
    const Vp9Case aCases[] = {
        {"flags only", Vp9(true, false, false, RtpVp9Descriptor::NO_PICTURE_ID, true, false, false, 0, false), 1},
        {"7-bit picture id", Vp9(true, true, true, 100, false, false, false, 0, false), 2},
        {"15-bit picture id", Vp9(true, true, false, 32767, true, false, false, 0, false), 3},
        {"our delta packet", Vp9(true, true, true, 1234, true, true, false, 0, false), 5},
        {"our key frame start", Vp9(false, true, false, 0, true, true, false, 0, true), 5 + 1 + 4 + 1 + 2},
        {"flexible, three references", Vp9(true, true, true, 5, true, true, true, 3, false), 4 + 3},
    };
    for (const auto& c : aCases) {
        std::vector<uint8_t> v;
        c.m_uDescriptor.Write(v);
        EXPECT_EQ(v.size(), c.m_uSize) << c.m_sName;
        // Two payload bytes follow the descriptor, so a parser that reads too far reports a header
        // longer than m_uSize.
        v.insert(v.end(), {0xaa, 0xbb});
        RtpVp9Descriptor u;
        size_t uHeader = 0;
        ASSERT_TRUE(RtpVp9Descriptor::Parse(v.data(), v.size(), u, uHeader)) << c.m_sName;
        EXPECT_EQ(uHeader, c.m_uSize) << c.m_sName;
        const RtpVp9Descriptor& e = c.m_uDescriptor;
        EXPECT_EQ(u.m_bInterPicture, e.m_bInterPicture) << c.m_sName;
        EXPECT_EQ(u.m_bBeginning, e.m_bBeginning) << c.m_sName;
        EXPECT_EQ(u.m_bEnd, e.m_bEnd) << c.m_sName;
        EXPECT_EQ(u.m_hPictureId, e.m_hPictureId) << c.m_sName;
        EXPECT_EQ(u.m_bHasLayerIndices, e.m_bHasLayerIndices) << c.m_sName;
        if (e.m_bHasLayerIndices) {
            EXPECT_EQ(u.m_uTemporalId, e.m_uTemporalId) << c.m_sName;
            // TL0PICIDX is on the wire only in non-flexible mode; in flexible mode the value 200
            // set by Vp9 is not sent and cannot be expected back.
            if (!e.m_bFlexibleMode) {
                EXPECT_EQ(u.m_uTl0PicIdx, 200) << c.m_sName;
            }
        }
        // The reference list exists only in flexible mode, so otherwise the parsed count must be
        // 0.
        EXPECT_EQ(u.m_iReferenceCount, e.m_bFlexibleMode ? e.m_iReferenceCount : 0) << c.m_sName;
        EXPECT_EQ(u.m_bHasScalability, e.m_bHasScalability) << c.m_sName;
        if (e.m_bHasScalability) {
            EXPECT_EQ(u.m_aWidths[0], 1280) << c.m_sName;
            EXPECT_EQ(u.m_aHeights[0], 720) << c.m_sName;
            EXPECT_EQ(u.m_iGroupOfFrames, 1) << c.m_sName;
        }
        // Only the first packet of a picture that is not inter predicted counts; among these cases
        // that is the key frame start alone.
        EXPECT_EQ(u.IsKeyFrameStart(), !e.m_bInterPicture && e.m_bBeginning) << c.m_sName;
    }
}

struct Malformed {
    const char* m_sName;
    std::vector<uint8_t> m_vPayload;
};

TEST(RtpVp9Descriptor, TruncatedDescriptorsAreRefused)
{
    // Each first byte sets a flag whose field is then missing or cut. In the reference lists the
    // low bit of 0x03 says another follows, so the third 0x03 asks for a fourth where three is the
    // limit. 0xf0 announces eight layers with resolutions, 32 bytes, of which 4 are there. In the
    // last entry 0x0c asks for three references and one follows.
    const Malformed aCases[] = {
        {"empty", {}},
        {"picture id missing", {0x80}},
        {"second picture id byte missing", {0x80, 0x80}},
        {"layer indices missing", {0x20}},
        {"TL0PICIDX missing", {0x20, 0x00}},
        {"reference list never ends", {0x50, 0x03, 0x03}},
        {"four references", {0x50, 0x03, 0x03, 0x03, 0x02}},
        {"scalability structure missing", {0x02}},
        {"resolutions of eight layers cut short", {0x02, 0xf0, 0, 1, 0, 1}},
        {"picture group count missing", {0x02, 0x08}},
        {"picture group entries missing", {0x02, 0x08, 3, 0x04, 1}},
        {"picture group references cut short", {0x02, 0x08, 1, 0x0c, 1}},
    };
    for (const auto& c : aCases) {
        RtpVp9Descriptor u;
        // Starts at a value no case would produce, so the check for 0 proves that Parse itself
        // clears the length when it refuses.
        size_t uHeader = 99;
        // The empty case may pass a null pointer with size 0, since data() of an empty vector is
        // allowed to be null; Parse has to look at the size first.
        EXPECT_FALSE(RtpVp9Descriptor::Parse(c.m_vPayload.data(), c.m_vPayload.size(), u, uHeader)) << c.m_sName;
        EXPECT_EQ(uHeader, 0u) << c.m_sName;
    }
}

TEST(RtpVp8Descriptor, WrittenDescriptorsParseBackAndFindKeyFrames)
{
    RtpVp8Descriptor u;
    u.m_bStartOfPartition = true;
    // Above 127, so the picture id needs its two-byte form. With the flags byte, the extension
    // byte and TL0PICIDX that makes the 5 bytes expected below.
    u.m_hPictureId = 30000;
    u.m_bHasTl0PicIdx = true;
    u.m_uTl0PicIdx = 9;
    std::vector<uint8_t> v;
    u.Write(v);
    ASSERT_EQ(v.size(), 5u);
    v.push_back(0x10); // VP8 payload header with the inverse key-frame bit clear
    RtpVp8Descriptor r;
    size_t uHeader = 0;
    ASSERT_TRUE(RtpVp8Descriptor::Parse(v.data(), v.size(), r, uHeader));
    EXPECT_EQ(uHeader, 5u);
    EXPECT_EQ(r.m_hPictureId, 30000);
    EXPECT_EQ(r.m_uTl0PicIdx, 9);
    EXPECT_TRUE(r.IsFrameStart());
    EXPECT_TRUE(r.m_bKeyFrame);
    // Sets the lowest bit of the first VP8 byte, which marks an inter frame. The descriptor is
    // unchanged, so the parser must take the key frame flag from the payload, and overwrite the
    // true left in r.
    v.back() = 0x11;
    ASSERT_TRUE(RtpVp8Descriptor::Parse(v.data(), v.size(), r, uHeader));
    EXPECT_FALSE(r.m_bKeyFrame);

    // 0x80 in the first byte announces the extension byte, whose bits then announce the fields
    // that are missing. The last case is a complete descriptor, but at a frame start the parser
    // also needs one payload byte to read the key frame bit.
    const Malformed aCases[] = {
        {"empty", {}},
        {"extension byte missing", {0x80}},
        {"picture id missing", {0x80, 0x80}},
        {"long picture id cut short", {0x80, 0x80, 0x80}},
        {"TL0PICIDX missing", {0x80, 0x40}},
        {"TID/KEYIDX missing", {0x80, 0x20}},
        {"frame start without VP8 data", {0x10}},
    };
    for (const auto& c : aCases)
        EXPECT_FALSE(RtpVp8Descriptor::Parse(c.m_vPayload.data(), c.m_vPayload.size(), r, uHeader)) << c.m_sName;
}

struct SplitCase {
    const char* m_sName;
    int m_iCodec;
    size_t m_uFrameSize;
    size_t m_uMaxPayload;
    bool m_bKey;
    size_t m_uPackets;
};

TEST(VideoPacketizer, FramesAreCutEvenlyAndReassembleExactly)
{
    // A VP9 delta descriptor takes 5 bytes, so 1195 bytes of frame fill a 1200-byte payload and
    // 1196 need a second one. With a limit of 1012 a packet carries at most 1007 bytes; 29 would
    // hold 29203, too few for 30000, hence 30. VP8 key: 100000 / 1200 is above 83, so 84.
    const SplitCase aCases[] = {
        {"VP9 one byte", VideoPacketizer::CODEC_VP9, 1, 1200, false, 1},
        {"VP9 exactly one packet", VideoPacketizer::CODEC_VP9, 1200 - 5, 1200, false, 1},
        {"VP9 one byte over", VideoPacketizer::CODEC_VP9, 1200 - 4, 1200, false, 2},
        {"VP9 key frame, 30 packets", VideoPacketizer::CODEC_VP9, 30 * 1000, 1012, true, 30},
        {"VP8 delta", VideoPacketizer::CODEC_VP8, 5000, 1200, false, 5},
        {"VP8 key frame", VideoPacketizer::CODEC_VP8, 100000, 1200, true, 84},
    };
    for (const auto& c : aCases) {
        // Starts at the largest 15-bit picture id, so one frame is enough to make the next id wrap
        // to 0.
        VideoPacketizer oPacketizer(c.m_iCodec, c.m_uMaxPayload, 32767);
        std::vector<uint8_t> vFrame(c.m_uFrameSize);
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so lost, doubled
        // or swapped pieces show up in the final comparison.
        for (size_t i = 0; i < vFrame.size(); ++i)
            vFrame[i] = uint8_t(i * 7);
        // The VP8 parser reads the frame type from the first payload byte, so the data must agree
        // with m_bKey. For VP9 the descriptor carries it and the data can be anything.
        if (c.m_iCodec == VideoPacketizer::CODEC_VP8)
            vFrame[0] = c.m_bKey ? 0x10 : 0x11;
        std::vector<std::vector<uint8_t>> vPayloads;
        ASSERT_TRUE(oPacketizer.Packetize(vFrame.data(), vFrame.size(), c.m_bKey, 640, 480, vPayloads)) << c.m_sName;
        EXPECT_EQ(vPayloads.size(), c.m_uPackets) << c.m_sName;
        std::vector<uint8_t> vBack;
        size_t uSmallest = SIZE_MAX, uLargest = 0;
        for (size_t i = 0; i < vPayloads.size(); ++i) {
            const auto& p = vPayloads[i];
            EXPECT_LE(p.size(), c.m_uMaxPayload) << c.m_sName;
            uSmallest = std::min(uSmallest, p.size());
            uLargest = std::max(uLargest, p.size());
            size_t uHeader = 0;
            if (c.m_iCodec == VideoPacketizer::CODEC_VP9) {
                RtpVp9Descriptor u;
                ASSERT_TRUE(RtpVp9Descriptor::Parse(p.data(), p.size(), u, uHeader));
                EXPECT_EQ(u.m_bBeginning, i == 0) << c.m_sName;
                EXPECT_EQ(u.m_bEnd, i + 1 == vPayloads.size()) << c.m_sName;
                EXPECT_EQ(u.m_hPictureId, 32767) << c.m_sName;
                // The scalability structure with the resolution travels only in the first packet
                // of a key frame, which makes that descriptor longer than the others.
                EXPECT_EQ(u.m_bHasScalability, c.m_bKey && i == 0) << c.m_sName;
                EXPECT_EQ(u.IsKeyFrameStart(), c.m_bKey && i == 0) << c.m_sName;
            } else {
                RtpVp8Descriptor u;
                ASSERT_TRUE(RtpVp8Descriptor::Parse(p.data(), p.size(), u, uHeader));
                EXPECT_EQ(u.IsFrameStart(), i == 0) << c.m_sName;
                EXPECT_EQ(u.m_bKeyFrame, c.m_bKey && i == 0) << c.m_sName;
            }
            // Drops the descriptor by the length Parse found, so a wrong header length also breaks
            // the comparison with vFrame.
            vBack.insert(vBack.end(), p.begin() + uHeader, p.end());
        }
        EXPECT_EQ(vBack, vFrame) << c.m_sName;
        // Even shares: no runt at the end, the last is short by less than a byte a packet.
        if (vPayloads.size() > 2) {
            // uLargest includes the last payload, so the unsigned difference cannot go below zero.
            EXPECT_LE(uLargest - vPayloads.back().size(), vPayloads.size()) << c.m_sName;
        }
        // The picture id wraps at 15 bits.
        EXPECT_EQ(oPacketizer.NextPictureId(), 0) << c.m_sName;
    }
}

TEST(VideoPacketizer, RefusesEmptyFramesAndImpossibleLimits)
{
    VideoPacketizer oPacketizer(VideoPacketizer::CODEC_VP9, 1200);
    std::vector<std::vector<uint8_t>> vPayloads;
    const uint8_t a[1] = {1};
    // A valid pointer with size 0 and a null pointer with size 1 are tried separately, so each
    // condition must be refused by itself.
    EXPECT_FALSE(oPacketizer.Packetize(a, 0, false, 0, 0, vPayloads));
    EXPECT_FALSE(oPacketizer.Packetize(nullptr, 1, false, 0, 0, vPayloads));
    // A limit of 5 is used up by the 5-byte descriptor and leaves no room for even one byte of
    // frame data, so no number of packets could carry the frame.
    VideoPacketizer oTiny(VideoPacketizer::CODEC_VP9, 5);
    EXPECT_FALSE(oTiny.Packetize(a, 1, false, 0, 0, vPayloads));
}

} // namespace
