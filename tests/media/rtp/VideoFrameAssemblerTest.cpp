/*
 * Checks that video frames are put together from RTP payloads in order, whatever the order of
 * arrival, and that decoding can restart at a key frame after a loss. MakeStream cuts synthetic
 * frames into packets with the real packetizer, a test reorders or removes some, and Feed inserts
 * them one at a time and collects what is ready. The timestamp carries the frame's index through
 * the assembler, so tests can compare plain lists of numbers. Time is passed in as a parameter, so
 * no test has to wait.
 */
#include "media/rtp/VideoFrameAssembler.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/VideoPacketizer.h"

namespace {

struct Packet {
    int64_t m_lSequence;
    uint32_t m_uTimeStamp;
    bool m_bMarker;
    std::vector<uint8_t> m_vPayload;
    // Known to the tests alone and used to arrange or drop packets; the assembler is never given
    // it.
    int m_iFrame;
};

// Frames of iFrames pictures (frame 0 and every key in vKeys a key frame), sizes varying from
// one to several packets, on sequence numbers from lFirst, with iGap unused numbers between
// frames (where FEC packets would be).
std::vector<Packet> MakeStream(int iFrames, int64_t lFirst, int iGap = 0, std::vector<int> vKeys = {0},
                               int iCodec = VideoPacketizer::CODEC_VP9, uint16_t hFirstPictureId = 0)
{
    // One packetizer serves the whole stream, so that its picture ids run on from frame to frame.
    VideoPacketizer oPacketizer(iCodec, 300, hFirstPictureId);
    std::vector<Packet> v;
    int64_t lSequence = lFirst;
    for (int f = 0; f < iFrames; ++f) {
        const bool bKey = std::count(vKeys.begin(), vKeys.end(), f) > 0;
        // Sizes go from 50 bytes for frame 0 to 1527 for frame 7; with the limit of 300 that gives
        // frames of one packet and frames of several.
        std::vector<uint8_t> vFrame(50 + (f * 211) % 1500);
        for (size_t i = 0; i < vFrame.size(); ++i)
            vFrame[i] = uint8_t(f + i);
        // In VP8 the lowest bit of the first frame byte is 0 for a key frame and 1 for a delta
        // frame, so the synthetic data must agree with bKey.
        if (iCodec == VideoPacketizer::CODEC_VP8)
            vFrame[0] = bKey ? 0x10 : 0x11;
        std::vector<std::vector<uint8_t>> vPayloads;
        EXPECT_TRUE(oPacketizer.Packetize(vFrame.data(), vFrame.size(), bKey, 320, 240, vPayloads));
        // The marker is set on the last packet of a frame only. With 3000 ticks per frame, Feed
        // gets the index back by dividing.
        for (size_t i = 0; i < vPayloads.size(); ++i)
            v.push_back({lSequence++, uint32_t(f) * 3000u, i + 1 == vPayloads.size(), vPayloads[i], f});
        lSequence += iGap;
    }
    return v;
}

std::vector<int> Feed(VideoFrameAssembler& o, const std::vector<Packet>& vPackets, int iCodec = VideoFrameAssembler::CODEC_VP9,
                      int64_t lNowMs = 0)
{
    std::vector<int> vDelivered;
    std::vector<VideoFrameAssembler::Frame> vFrames;
    for (const auto& p : vPackets) {
        // The result is ignored because some streams contain duplicates, which the assembler may
        // refuse.
        o.Insert(p.m_lSequence, p.m_uTimeStamp, p.m_bMarker, iCodec, p.m_vPayload.data(), p.m_vPayload.size(), lNowMs);
        vFrames.clear();
        // Popping after each packet records the moment a frame becomes deliverable, so a frame let
        // out too early shows up as a wrong order in the list.
        o.PopFrames(vFrames);
        for (const auto& f : vFrames)
            vDelivered.push_back(int(f.m_uTimeStamp / 3000));
    }
    return vDelivered;
}

std::vector<int> Range(int iFrom, int iTo)
{
    std::vector<int> v;
    for (int i = iFrom; i < iTo; ++i)
        v.push_back(i);
    return v;
}

struct OrderCase {
    const char* m_sName;
    int64_t m_lFirst;
    int m_iGap;
    int m_iCodec;
    uint16_t m_hFirstPictureId;
    // Rearranges the packets as the network would.
    void (*m_fArrange)(std::vector<Packet>&);
};

TEST(VideoFrameAssembler, EveryArrivalOrderGivesAllFramesInOrder)
{
    const OrderCase aCases[] = {
        {"in order", 1000, 0, VideoFrameAssembler::CODEC_VP9, 0, [](std::vector<Packet>&) {}},
        {"each frame backwards", 1000, 0, VideoFrameAssembler::CODEC_VP9, 0,
         [](std::vector<Packet>& v) {
             // The range from i up to j is one frame; jumping to j afterwards keeps the frames
             // themselves in order.
             for (size_t i = 0; i < v.size();) {
                 size_t j = i;
                 while (j < v.size() && v[j].m_iFrame == v[i].m_iFrame)
                     ++j;
                 std::reverse(v.begin() + i, v.begin() + j);
                 i = j;
             }
         }},
        {"shuffled within 20 packets", 1000, 0, VideoFrameAssembler::CODEC_VP9, 0,
         [](std::vector<Packet>& v) {
             // The fixed seed makes a failure repeatable. Packets after the last full block of 20
             // stay where they are.
             std::mt19937 oRandom(7);
             for (size_t i = 0; i + 20 <= v.size(); i += 20)
                 std::shuffle(v.begin() + i, v.begin() + i + 20, oRandom);
         }},
        {"every packet twice", 1000, 0, VideoFrameAssembler::CODEC_VP9, 0,
         [](std::vector<Packet>& v) {
             std::vector<Packet> w;
             for (const auto& p : v) {
                 w.push_back(p);
                 w.push_back(p);
             }
             v = w;
         }},
        {"FEC numbers between frames", 1000, 2, VideoFrameAssembler::CODEC_VP9, 0, [](std::vector<Packet>&) {}},
        {"sequence numbers past the 16-bit wrap", 65530, 1, VideoFrameAssembler::CODEC_VP9, 0,
         [](std::vector<Packet>&) {}},
        {"picture id wraps at 15 bits", 1000, 0, VideoFrameAssembler::CODEC_VP9, 32750, [](std::vector<Packet>&) {}},
        {"VP8 shuffled", 1000, 1, VideoFrameAssembler::CODEC_VP8, 32760,
         [](std::vector<Packet>& v) {
             std::mt19937 oRandom(3);
             for (size_t i = 0; i + 10 <= v.size(); i += 10)
                 std::shuffle(v.begin() + i, v.begin() + i + 10, oRandom);
         }},
    };
    for (const auto& c : aCases) {
        auto vPackets = MakeStream(60, c.m_lFirst, c.m_iGap, {0}, c.m_iCodec, c.m_hFirstPictureId);
        // Read before the rearrangement, after which the last packet in the vector may belong to
        // another frame.
        const int iLastFrame = vPackets.back().m_iFrame;
        c.m_fArrange(vPackets);
        // The first packet to arrive must not be later than the key frame's first by more
        // than the assembler's start margin.
        VideoFrameAssembler o;
        const auto vDelivered = Feed(o, vPackets, c.m_iCodec);
        // The shuffle may hold back the last frame's packets past the end of a block.
        EXPECT_GE(int(vDelivered.size()), iLastFrame) << c.m_sName;
        // Comparing with a range that starts at 0 rules out gaps, repeats and swaps at once; the
        // size check above allows at most the last frame to be missing.
        EXPECT_EQ(vDelivered, Range(0, int(vDelivered.size()))) << c.m_sName;
        EXPECT_EQ(o.DroppedFrames(), 0u) << c.m_sName;
    }
}

TEST(VideoFrameAssembler, DeliveredFramesAreTheBytesSent)
{
    // A limit of 100 spreads the 1000 bytes over at least ten packets, so the test covers joining
    // them in order and removing each payload descriptor.
    VideoPacketizer oPacketizer(VideoPacketizer::CODEC_VP9, 100);
    std::vector<uint8_t> vFrame(1000);
    for (size_t i = 0; i < vFrame.size(); ++i)
        vFrame[i] = uint8_t(i * 13);
    std::vector<std::vector<uint8_t>> vPayloads;
    ASSERT_TRUE(oPacketizer.Packetize(vFrame.data(), vFrame.size(), true, 640, 360, vPayloads));
    VideoFrameAssembler o;
    for (size_t i = 0; i < vPayloads.size(); ++i)
        ASSERT_TRUE(o.Insert(int64_t(i), 5, i + 1 == vPayloads.size(), VideoFrameAssembler::CODEC_VP9, vPayloads[i].data(),
                             vPayloads[i].size(), 0));
    std::vector<VideoFrameAssembler::Frame> vFrames;
    o.PopFrames(vFrames);
    ASSERT_EQ(vFrames.size(), 1u);
    EXPECT_EQ(vFrames[0].m_vData, vFrame);
    EXPECT_TRUE(vFrames[0].m_bKeyFrame);
    // The size was given to the packetizer and never to Insert, so it can only have come out of
    // the payloads.
    EXPECT_EQ(vFrames[0].m_iWidth, 640);
    EXPECT_EQ(vFrames[0].m_iHeight, 360);
    // A delivered frame must release its packets, or the buffer would grow with the stream.
    EXPECT_EQ(o.StoredPackets(), 0u);
}

TEST(VideoFrameAssembler, LostPacketStallsThenAsksForAKeyFrameAndResumesThere)
{
    // Frame 30 is the second key frame and thus the first point where decoding can restart once
    // frame 10 is broken.
    auto vPackets = MakeStream(40, 5000, 0, {0, 30});
    // A packet of frame 10 never arrives.
    const auto it = std::find_if(vPackets.begin(), vPackets.end(), [](const Packet& p) { return p.m_iFrame == 10; });
    vPackets.erase(it);
    // The argument is the wait in milliseconds before a stall leads to a key frame request.
    VideoFrameAssembler o(500);
    std::vector<Packet> vBefore, vAfter;
    for (const auto& p : vPackets)
        (p.m_iFrame < 30 ? vBefore : vAfter).push_back(p);
    EXPECT_EQ(Feed(o, vBefore, VideoFrameAssembler::CODEC_VP9, 0), Range(0, 10));
    EXPECT_FALSE(o.NeedKeyFrame(400)) << "still within the wait";
    // NeedKeyFrame is more than a query: answering true starts the spacing, so the order and times
    // of these calls matter. At 700 only 100 ms have passed since the request, at 1200 it is 600
    // ms, which is over the 500 again.
    EXPECT_TRUE(o.NeedKeyFrame(600));
    EXPECT_TRUE(o.WaitingForKeyFrame());
    EXPECT_FALSE(o.NeedKeyFrame(700)) << "requests are spaced";
    EXPECT_TRUE(o.NeedKeyFrame(1200));
    EXPECT_EQ(Feed(o, vAfter, VideoFrameAssembler::CODEC_VP9, 1300), Range(30, 40));
    EXPECT_FALSE(o.WaitingForKeyFrame());
    // Delivery has resumed at frame 30, so even a long silence afterwards gives no request.
    EXPECT_FALSE(o.NeedKeyFrame(5000));
}

TEST(VideoFrameAssembler, CompleteKeyFrameOvertakesAnIncompleteDelta)
{
    auto vPackets = MakeStream(10, 0, 0, {0, 5});
    const auto it = std::find_if(vPackets.begin(), vPackets.end(), [](const Packet& p) { return p.m_iFrame == 3; });
    vPackets.erase(it);
    VideoFrameAssembler o;
    // Frame 4 is complete but depends on the broken frame 3, so both are skipped. The clock stays
    // at 0, which shows that the jump to key frame 5 needs no waiting time.
    EXPECT_EQ(Feed(o, vPackets), (std::vector<int> {0, 1, 2, 5, 6, 7, 8, 9}));
}

TEST(VideoFrameAssembler, DeltaFramesBeforeTheFirstKeyFrameAreNotDelivered)
{
    // The only key frame is number 4; frames 0 to 3 have nothing to be decoded from.
    auto vPackets = MakeStream(10, 0, 0, {4});
    VideoFrameAssembler o;
    EXPECT_EQ(Feed(o, vPackets), Range(4, 10));
}

TEST(VideoFrameAssembler, HostileSequenceNumbersAndSizesStayWithinTheCaps)
{
    auto vPackets = MakeStream(3, 100);
    VideoFrameAssembler o;
    EXPECT_EQ(Feed(o, vPackets), Range(0, 3));
    const auto& p = vPackets.front();
    // Late: before what was handed out.
    EXPECT_FALSE(o.Insert(p.m_lSequence, p.m_uTimeStamp, p.m_bMarker, 1, p.m_vPayload.data(), p.m_vPayload.size(), 0));
    // Far ahead: the buffer starts over and waits for a key frame.
    EXPECT_TRUE(o.Insert(p.m_lSequence + 100000, 77, false, 1, vPackets[1].m_vPayload.data(),
                         vPackets[1].m_vPayload.size(), 0));
    EXPECT_TRUE(o.WaitingForKeyFrame());
    EXPECT_LE(o.StoredPackets(), 1u);
    // Malformed descriptor and unknown codec.
    const uint8_t aBad[1] = {0x80};
    // These numbers lie far ahead of everything before, so the refusals come from the content and
    // not from being late.
    EXPECT_FALSE(o.Insert(5000000, 1, true, 1, aBad, 1, 0));
    EXPECT_FALSE(o.Insert(5000001, 1, true, 7, vPackets[1].m_vPayload.data(), vPackets[1].m_vPayload.size(), 0));
    EXPECT_FALSE(o.Insert(5000002, 1, true, 1, nullptr, 10, 0));

    // A frame of more packets than the cap never completes, so nothing is allocated for it;
    // the assembler asks for a key frame instead.
    VideoFrameAssembler oBig(100);
    // In the VP9 descriptor 0x08 marks the start of a frame and 0x04 its end. The packets between
    // have neither, so the whole run forms one frame.
    const std::vector<uint8_t> vStart = {0x08, 0xaa}, vMiddle = {0x00, 0xbb}, vEnd = {0x04, 0xcc};
    // Ten more than the cap, with no number missing: the size alone must keep the frame from
    // completing.
    const int64_t lCount = int64_t(VideoFrameAssembler::MAX_FRAME_PACKETS) + 10;
    std::vector<VideoFrameAssembler::Frame> vFrames;
    for (int64_t l = 0; l < lCount; ++l) {
        const auto& v = l == 0 ? vStart : (l + 1 == lCount ? vEnd : vMiddle);
        oBig.Insert(l, 9, l + 1 == lCount, 1, v.data(), v.size(), 0);
        oBig.PopFrames(vFrames);
    }
    EXPECT_TRUE(vFrames.empty());
    // Everything was inserted at time 0 and the wait is 100 ms, so at 200 the stall is long
    // enough.
    EXPECT_TRUE(oBig.NeedKeyFrame(200));
}

} // namespace
