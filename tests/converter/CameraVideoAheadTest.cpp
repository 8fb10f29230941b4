#include "converter/CameraVideoAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Recording/Player/PlayTimePacket.h"
#include "gui/MeetingPacket.h"
#include "media/CameraFrame.h"
#include "media/codecs/Vp9DecoderMemory.h"
#include "support/LogFixture.h"
#include "tools/FixtureBytes.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t CAMERA_FRAME = 250;

// A picture that differs from frame to frame: a bright square walking over a gradient.
Bytes Picture(int w, int h, int iFrame, int iSeed) {
    Bytes s(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &s[(size_t(y) * w + x) * 4];
            const bool bSquare = x / 8 == iFrame % (w / 8) && y / 8 == (iFrame / 2) % (h / 8);
            p[0] = bSquare ? 250 : uint8_t(x * 3 + iFrame + iSeed);
            p[1] = bSquare ? 240 : uint8_t(y * 5 + iSeed * 7);
            p[2] = bSquare ? 20 : uint8_t((x + y) * 2);
            p[3] = 255;
        }
    return s;
}

// A camera's VP9 frames, the first a key frame.
std::vector<Bytes> Frames(int w, int h, int iCount, int iSeed, int iFirst = 0) {
    Vp9FrameEncoder oEncoder;
    EXPECT_TRUE(oEncoder.Init(w, h));
    std::vector<Bytes> v;
    for (int i = 0; i < iCount; ++i) {
        Vp9FrameEncoder::Frame f;
        EXPECT_TRUE(oEncoder.Encode(Picture(w, h, iFirst + i, iSeed).data(), i == 0, f));
        v.push_back(f.m_oData);
    }
    return v;
}

// A key frame of 12-bit 4:4:4 pictures (VP9 profile 3), shown.
Bytes DeepKeyFrame(int w, int h) {
    Vp9FrameEncoder oEncoder;
    EXPECT_TRUE(oEncoder.Init(w, h, 10, 1000, Vp9FrameEncoder::Format::I444_12_BIT));
    Vp9FrameEncoder::Frame f;
    EXPECT_TRUE(oEncoder.Encode(Picture(w, h, 0, 5).data(), true, f));
    return f.m_oData;
}

// What 12-bit 4:4:4 pictures take, four pixels: twice the samples of 4:2:0, two bytes each.
constexpr uint32_t DEEP_444 = 24;

using Ticks = std::vector<std::unique_ptr<PlayTimePacket>>;

PlayTimePacket* AddTick(Ticks& v) {
    v.push_back(std::make_unique<PlayTimePacket>());
    return v.back().get();
}

void AddPacket(PlayTimePacket* p, const Bytes& sPacket) {
    auto* pPacket = new MeetingPacket();
    pPacket->m_sData = new char[sPacket.size()];
    std::memcpy(pPacket->m_sData, sPacket.data(), sPacket.size());
    pPacket->m_lDataLength = uint32_t(sPacket.size());
    p->m_oVideoPacketList.push_back(pPacket);
}

// A camera frame of a sender; feed 1 marks a key frame.
void AddFrame(PlayTimePacket* p, uint16_t hUser, const Bytes& sFrame, bool bKey) {
    AddPacket(p, FixtureBytes::WebcamPacket(hUser, CAMERA_FRAME, bKey ? 1 : 0, "", sFrame));
}

// Three cameras of different sizes, two packets of one camera in a tick, a tick without
// cameras, a packet of another command, a packet whose lengths do not add up, one not marked
// 'V', a damaged frame (the decoder is replaced), a delta frame the new decoder refuses
// (it waits for a key frame) and the key frame it takes.
Ticks Recording() {
    const std::vector<Bytes> a = Frames(64, 48, 10, 1), b = Frames(48, 32, 10, 2), c = Frames(32, 32, 6, 3);
    const std::vector<Bytes> aKey = Frames(64, 48, 1, 1, 30);
    Ticks v;
    PlayTimePacket* p = AddTick(v);
    AddFrame(p, 5, a[0], true);
    AddFrame(p, 6, b[0], true);
    for (int i = 1; i <= 3; ++i) {
        p = AddTick(v);
        AddFrame(p, 6, b[size_t(i)], false);
        AddFrame(p, 5, a[size_t(i)], false);
    }
    p = AddTick(v);
    AddFrame(p, 7, c[0], true);
    AddFrame(p, 5, a[4], false);
    AddFrame(p, 5, a[5], false);
    AddFrame(p, 7, c[1], false);
    AddTick(v);  // no camera
    p = AddTick(v);
    AddPacket(p, FixtureBytes::WebcamPacket(5, 251, 0, "", {}));  // a camera paused: no camera frame
    Bytes sShort = FixtureBytes::WebcamPacket(6, CAMERA_FRAME, 0, "", b[4]);
    sShort.pop_back();  // the payload length says one byte more
    AddPacket(p, sShort);
    Bytes sUnmarked = FixtureBytes::WebcamPacket(7, CAMERA_FRAME, 0, "", c[2]);
    sUnmarked[0] = 'X';
    AddPacket(p, sUnmarked);
    AddFrame(p, 7, c[3], false);
    p = AddTick(v);
    AddFrame(p, 5, Bytes(200, 0x5A), false);  // damaged
    AddFrame(p, 6, b[5], false);
    p = AddTick(v);
    AddFrame(p, 5, a[6], false);  // the new decoder waits for a key frame
    AddFrame(p, 6, b[6], false);
    p = AddTick(v);
    AddFrame(p, 5, aKey[0], true);
    AddFrame(p, 7, c[4], false);
    for (int i = 7; i < 10; ++i) {
        p = AddTick(v);
        AddFrame(p, 6, b[size_t(i)], false);
    }
    return v;
}

struct Frame {
    int iUser, iWidth, iHeight;
    Bytes sPixels;
    bool operator==(const Frame& o) const {
        return iUser == o.iUser && iWidth == o.iWidth && iHeight == o.iHeight && sPixels == o.sPixels;
    }
};
// One tick's outcome: per camera packet, dropped or not and its frames.
struct Outcome {
    std::vector<bool> vDropped;
    std::vector<std::vector<Frame>> vFrames;
    bool operator==(const Outcome& o) const { return vDropped == o.vDropped && vFrames == o.vFrames; }
};

Outcome Take(std::vector<CameraVideoAhead::Packet>& v) {
    Outcome o;
    for (auto& p : v) {
        o.vDropped.push_back(p.bDropped);
        o.vFrames.emplace_back();
        for (auto& f : p.uFrames)
            o.vFrames.back().push_back(
                {f->m_hUserId, f->m_hWidth, f->m_hHeight,
                 Bytes(f->m_pPixels, f->m_pPixels + size_t(f->m_hWidth) * f->m_hHeight * 4)});
    }
    return o;
}

std::vector<Outcome> Replay(const Ticks& v, bool bAhead) {
    CameraVideoAhead oCameras;
    std::vector<Outcome> vOut;
    std::vector<CameraVideoAhead::Packet> vPackets;
    for (size_t i = 0; i < v.size(); ++i) {
        oCameras.Decode(v[i].get(), vPackets);
        vOut.push_back(Take(vPackets));
        if (bAhead && i + 1 < v.size())
            oCameras.RunAhead(v[i + 1].get());
    }
    oCameras.Close();
    return vOut;
}

size_t CountFrames(const Outcome& o) {
    size_t n = 0;
    for (const auto& v : o.vFrames)
        n += v.size();
    return n;
}

}  // namespace

// Decoding a tick ahead on the workers gives, tick by tick and packet by packet, what decoding
// in line gives: the same frames of the same senders, through a refused frame and a decoder
// that waits for its key frame.
TEST(CameraVideoAhead, DecodingAheadGivesWhatDecodingInLineGives) {
    const Ticks v = Recording();
    const std::vector<Outcome> vInLine = Replay(v, false);
    const std::vector<Outcome> vAhead = Replay(v, true);
    ASSERT_EQ(vInLine.size(), v.size());
    ASSERT_EQ(vAhead.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_TRUE(vInLine[i] == vAhead[i]) << "tick " << i;

    // What the decoders made of the recording, packet by packet.
    struct Row {
        size_t iTick;
        std::vector<bool> vDropped;
        std::vector<size_t> vFrames;
        const char* sWhat;
    } rows[] = {
        {0, {false, false}, {1, 1}, "two key frames"},
        {2, {false, false}, {1, 1}, "delta frames"},
        {4, {false, false, false, false}, {0, 0, 1, 1}, "a new camera and one already there, two frames each: "
                                                          "each camera's last picture of the tick only"},
        {5, {}, {}, "no camera"},
        {6, {true, false, false}, {0, 0, 1}, "short packet dropped, unmarked one passed over"},
        {7, {false, false}, {0, 1}, "a damaged frame"},
        {8, {false, false}, {0, 1}, "a delta frame before the key frame"},
        {9, {false, false}, {1, 1}, "the key frame"},
        {12, {false}, {1}, "the last delta frame"},
    };
    for (const Row& r : rows) {
        const Outcome& o = vAhead[r.iTick];
        EXPECT_EQ(o.vDropped, r.vDropped) << r.sWhat;
        std::vector<size_t> vCounts;
        for (const auto& f : o.vFrames)
            vCounts.push_back(f.size());
        EXPECT_EQ(vCounts, r.vFrames) << r.sWhat;
    }
    // Frames carry their sender and size.
    ASSERT_EQ(vAhead[4].vFrames.size(), 4u);
    ASSERT_EQ(vAhead[4].vFrames[2].size(), 1u);
    ASSERT_EQ(vAhead[4].vFrames[3].size(), 1u);
    EXPECT_EQ(vAhead[4].vFrames[3][0].iUser, 7);
    EXPECT_EQ(vAhead[4].vFrames[3][0].iWidth, 32);
    EXPECT_EQ(vAhead[4].vFrames[2][0].iUser, 5);
    EXPECT_EQ(vAhead[4].vFrames[2][0].iWidth, 64);
    EXPECT_EQ(vAhead[4].vFrames[2][0].iHeight, 48);
}

// When the replay asks for another tick than the one decoded ahead, the decoders start again:
// what it gets is what fresh decoders give for that tick.
TEST(CameraVideoAhead, AnotherTickThanTheOneAheadStartsTheDecodersAgain) {
    const Ticks v = Recording();
    CameraVideoAhead oCameras;
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.Decode(v[0].get(), vPackets);
    oCameras.RunAhead(v[1].get());
    oCameras.Decode(v[9].get(), vPackets);  // the key frame of camera 5, a delta of camera 7
    const Outcome o = Take(vPackets);

    CameraVideoAhead oFresh;
    oFresh.Decode(v[9].get(), vPackets);
    const Outcome oExpected = Take(vPackets);
    EXPECT_TRUE(o == oExpected);
    EXPECT_EQ(CountFrames(o), 1u);  // a fresh decoder takes no delta frame
}

// Closing or destroying while the workers decode ahead ends cleanly; after Close the decoders
// start from nothing.
TEST(CameraVideoAhead, ClosingWhileDecodingAheadEndsCleanly) {
    const Ticks v = Recording();
    {
        CameraVideoAhead oCameras;
        std::vector<CameraVideoAhead::Packet> vPackets;
        oCameras.Decode(v[0].get(), vPackets);
        oCameras.RunAhead(v[1].get());
    }
    CameraVideoAhead oCameras;
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.Decode(v[0].get(), vPackets);
    oCameras.RunAhead(v[1].get());
    oCameras.Close();
    oCameras.Decode(v[1].get(), vPackets);
    EXPECT_EQ(CountFrames(Take(vPackets)), 0u);  // delta frames for decoders that saw no key frame
    oCameras.Decode(v[4].get(), vPackets);
    // The new camera's key frame, then a delta frame of it: its last picture of the tick.
    EXPECT_EQ(Take(vPackets).vFrames[3].size(), 1u);
}

// One packet given alone is checked and decoded like those of a tick.
TEST(CameraVideoAhead, OnePacketAloneIsDecodedNow) {
    const std::vector<Bytes> a = Frames(64, 48, 2, 1);
    CameraVideoAhead oCameras;
    std::vector<CameraVideoAhead::Packet> vPackets;
    const Bytes sKey = FixtureBytes::WebcamPacket(5, CAMERA_FRAME, 1, "", a[0]);
    oCameras.DecodeOne(sKey.data(), sKey.size(), vPackets);
    ASSERT_EQ(vPackets.size(), 1u);
    EXPECT_FALSE(vPackets[0].bDropped);
    EXPECT_EQ(vPackets[0].uFrames.size(), 1u);
    const Bytes sOther = FixtureBytes::WebcamPacket(5, 64, 0, "", {});
    oCameras.DecodeOne(sOther.data(), sOther.size(), vPackets);
    ASSERT_EQ(vPackets.size(), 1u);
    EXPECT_TRUE(vPackets[0].bDropped);
    oCameras.DecodeOne(sKey.data(), 5, vPackets);  // shorter than a header
    ASSERT_EQ(vPackets.size(), 1u);
    EXPECT_TRUE(vPackets[0].bDropped);
}

namespace {

// Replays ticks of camera 5, one frame a tick (the first a key frame), showing it only at the
// ticks vShown says; bListed: the camera list names it throughout.
std::vector<Outcome> ReplayShown(const Ticks& v, const std::vector<bool>& vShown, bool bListed, bool bAhead) {
    CameraVideoAhead oCameras;
    std::vector<Outcome> vOut;
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.KeepListed(bListed ? std::vector<int> {5} : std::vector<int> {});
    for (size_t i = 0; i < v.size(); ++i) {
        oCameras.ShowOnly(vShown[i] ? std::vector<int> {5} : std::vector<int> {});
        oCameras.Decode(v[i].get(), vPackets);
        Outcome o = Take(vPackets);
        for (const auto& p : vPackets)
            o.vDropped.push_back(p.bWaitedForKeyFrame);  // after the packets' own flags
        vOut.push_back(o);
        if (bAhead && i + 1 < v.size())
            oCameras.RunAhead(v[i + 1].get());
    }
    oCameras.Close();
    return vOut;
}

}  // namespace

// A listed camera without a window is decoded on without its pictures being converted: shown
// again, it gives at once the picture it would have given had it never been hidden. Not
// listed, its decoder goes, and its frames are refused until a key frame comes.
TEST(CameraVideoAhead, ACameraWithoutAWindowIsDecodedOnWhileListed) {
    const std::vector<Bytes> a = Frames(64, 48, 10, 1);
    Ticks v;
    for (int i = 0; i < 10; ++i)
        AddFrame(AddTick(v), 5, a[size_t(i)], i == 0);
    std::vector<bool> vAlways(10, true), vHidden(10, true);
    for (int i = 3; i < 6; ++i)
        vHidden[size_t(i)] = false;
    for (const bool bAhead : {false, true}) {
        SCOPED_TRACE(bAhead ? "ahead" : "in line");
        const std::vector<Outcome> vReference = ReplayShown(v, vAlways, true, bAhead);
        const std::vector<Outcome> vListed = ReplayShown(v, vHidden, true, bAhead);
        const std::vector<Outcome> vUnlisted = ReplayShown(v, vHidden, false, bAhead);
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(vReference[i].vFrames.size(), 1u);
            EXPECT_EQ(vReference[i].vFrames[0].size(), 1u) << "tick " << i;
            if (!vHidden[i]) {
                // Decoded ahead, the first tick without a window was decoded while it had one.
                if (!bAhead || vHidden[i - 1] == vHidden[i]) {
                    EXPECT_EQ(CountFrames(vListed[i]), 0u) << "hidden, tick " << i;
                    EXPECT_EQ(CountFrames(vUnlisted[i]), 0u) << "hidden, tick " << i;
                }
                continue;
            }
            EXPECT_TRUE(vListed[i] == vReference[i]) << "tick " << i;
            if (i >= 6) {
                EXPECT_EQ(CountFrames(vUnlisted[i]), 0u) << "tick " << i;
                EXPECT_EQ(vUnlisted[i].vDropped, (std::vector<bool> {false, true})) << "tick " << i;
            }
        }
    }
}

// Of cameras without a window at most MAX_HIDDEN_DECODERS keep a decoder, the one silent the
// longest let go first: shown again it waits for a key frame, while the newest goes on.
TEST(CameraVideoAhead, DecodersOfCamerasWithoutAWindowAreBoundedLongestSilentFirst) {
    const int iCameras = int(CameraVideoAhead::MAX_HIDDEN_DECODERS) + 5;
    std::vector<std::vector<Bytes>> vFrames;
    for (int c = 0; c < iCameras; ++c)
        vFrames.push_back(Frames(32, 32, 2, c));
    Ticks v;
    std::vector<int> vListed;
    for (int c = 0; c < iCameras; ++c) {
        AddFrame(AddTick(v), uint16_t(100 + c), vFrames[size_t(c)][0], true);
        vListed.push_back(100 + c);
    }
    PlayTimePacket* p = AddTick(v);
    AddFrame(p, 100, vFrames[0][1], false);
    AddFrame(p, uint16_t(100 + iCameras - 1), vFrames[size_t(iCameras - 1)][1], false);

    CameraVideoAhead oCameras;
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.KeepListed(vListed);
    oCameras.ShowOnly({});
    for (int c = 0; c < iCameras; ++c) {
        oCameras.Decode(v[size_t(c)].get(), vPackets);
        ASSERT_EQ(vPackets.size(), 1u);
        EXPECT_TRUE(vPackets[0].bNotShown);
        EXPECT_LE(oCameras.HiddenDecoderCount(), CameraVideoAhead::MAX_HIDDEN_DECODERS);
        oCameras.RunAhead(c + 1 < int(v.size()) ? v[size_t(c) + 1].get() : nullptr);
    }
    EXPECT_EQ(oCameras.HiddenDecoderCount(), CameraVideoAhead::MAX_HIDDEN_DECODERS);
    oCameras.ShowOnly({100, 100 + iCameras - 1});
    oCameras.Decode(v.back().get(), vPackets);
    ASSERT_EQ(vPackets.size(), 2u);
    EXPECT_TRUE(vPackets[0].bWaitedForKeyFrame) << "the longest silent was let go";
    EXPECT_TRUE(vPackets[0].uFrames.empty());
    EXPECT_FALSE(vPackets[1].bWaitedForKeyFrame);
    EXPECT_EQ(vPackets[1].uFrames.size(), 1u) << "the newest was decoded on";
    oCameras.Close();
}

// Once Stop is set no further packet is decoded, ahead or in line.
TEST(CameraVideoAhead, StopLeavesThePacketsStillToDecode) {
    const Ticks v = Recording();
    std::atomic<bool> bStop {false};
    CameraVideoAhead oCameras(&bStop);
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.Decode(v[0].get(), vPackets);
    EXPECT_EQ(CountFrames(Take(vPackets)), 2u);
    bStop = true;
    oCameras.RunAhead(v[1].get());
    oCameras.Decode(v[1].get(), vPackets);
    ASSERT_EQ(vPackets.size(), 2u);
    for (const auto& p : vPackets) {
        EXPECT_TRUE(p.bStopped);
        EXPECT_TRUE(p.uFrames.empty());
    }
    oCameras.Close();
}

// What a hidden camera's decoder is reckoned to hold follows the largest picture its stream
// states, whatever carries the statement: a key frame, an inter frame of a size of its own,
// any frame of a superframe; a frame that states none (a reference's size, or showing a
// reference again) changes nothing.
// What a decoder let go held is given back.
TEST(CameraVideoAhead, AHiddenDecoderIsReckonedByTheLargestPictureItsStreamStated) {
    const std::vector<Bytes> vSmall = Frames(64, 48, 2, 1);
    Bytes sAnnounced = vSmall[0];
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(sAnnounced, 2048, 1024));
    Vp9FrameEncoder oResizing;
    ASSERT_TRUE(oResizing.Init(256, 192));
    Vp9FrameEncoder::Frame uKey, uResized;
    ASSERT_TRUE(oResizing.Encode(Picture(256, 192, 0, 1).data(), true, uKey));
    ASSERT_TRUE(oResizing.Resize(128, 96));
    ASSERT_TRUE(oResizing.Encode(Picture(128, 96, 1, 1).data(), false, uResized));
    Bytes sResizedLarger = uResized.m_oData;
    ASSERT_TRUE(Vp9FrameEncoder::AnnounceInterFrameSize(sResizedLarger, 1024, 768));
    Bytes sSuperframe = Vp9FrameEncoder::Superframe({vSmall[0], sAnnounced});
    const Bytes sShowAgain {0x88};  // frame marker 2, profile 0, shows reference slot 0
    Bytes sShowAgainThenKey = sShowAgain;
    sShowAgainThenKey.insert(sShowAgainThenKey.end(), sAnnounced.begin(), sAnnounced.end());
    const Bytes sDeep = DeepKeyFrame(96, 64);
    Bytes sDeepHidden = sDeep;
    ASSERT_TRUE(Vp9FrameEncoder::HideAnyKeyFrame(sDeepHidden));
    const Bytes sDeepIntraOnly = Vp9FrameEncoder::HiddenIntraOnlyFrame(sDeep, 0x02);
    ASSERT_FALSE(sDeepIntraOnly.empty());

    struct Row {
        const char* sWhat;
        std::vector<std::pair<Bytes, bool>> vPackets;  // frame, marked as a key frame
        int iWidth, iHeight;  // the size it is reckoned at (0: nothing)
        uint32_t uBytesPerFourPixels = 6;  // the format it is reckoned in
    } rows[] = {
        {"a key frame", {{vSmall[0], true}}, 64, 48},
        {"a key frame, then an inter frame of a reference's size", {{vSmall[0], true}, {vSmall[1], false}}, 64, 48},
        {"a key frame stating more than its data", {{sAnnounced, true}}, 2048, 1024},
        {"an inter frame stating a larger size of its own",
         {{uKey.m_oData, true}, {sResizedLarger, false}}, 1024, 768},
        {"a superframe whose second frame states the larger size", {{sSuperframe, true}}, 2048, 1024},
        // Without an index the decoder is given the first frame alone: what follows it is
        // never decoded, so it is not reckoned either.
        {"a frame showing a reference again, a key frame behind it without an index",
         {{vSmall[0], true}, {sShowAgainThenKey, false}}, 64, 48},
        {"a frame showing a reference again", {{vSmall[0], true}, {sShowAgain, false}}, 64, 48},
        {"a damaged frame", {{Bytes(40, 0x5A), false}}, 0, 0},
        // The format counts as the size does: the fullest the stream stated.
        {"a key frame of 12-bit 4:4:4 pictures", {{sDeep, true}}, 96, 64, DEEP_444},
        {"hidden 12-bit 4:4:4 references: a key frame and an intra-only frame in a superframe",
         {{Vp9FrameEncoder::Superframe({sDeepHidden, sDeepIntraOnly}), true}}, 96, 64, DEEP_444},
        {"an 8-bit 4:2:0 stream, then a smaller 12-bit 4:4:4 key frame", {{uKey.m_oData, true}, {sDeepHidden, true}},
         256, 192, DEEP_444},
        {"a 12-bit 4:4:4 key frame, then an 8-bit 4:2:0 one", {{sDeepHidden, true}, {vSmall[0], true}}, 96, 64,
         DEEP_444},
        // A decoder let go (here: it refused a frame) gives back what it was reckoned at; its
        // successor is reckoned by what it is given.
        {"a key frame the decoder refuses, then a smaller one", {{sAnnounced, true}, {vSmall[0], true}}, 64, 48},
        {"a 12-bit 4:4:4 key frame shown (refused: a camera shows 8-bit 4:2:0), then an 8-bit 4:2:0 one",
         {{sDeep, true}, {vSmall[0], true}}, 64, 48},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        CameraVideoAhead oCameras;
        oCameras.KeepListed({5});
        oCameras.ShowOnly({});
        std::vector<CameraVideoAhead::Packet> vPackets;
        Ticks v;
        for (const auto& [sFrame, bKey] : r.vPackets) {
            AddFrame(AddTick(v), 5, sFrame, bKey);
            oCameras.Decode(v.back().get(), vPackets);
        }
        EXPECT_EQ(oCameras.HiddenMemory(),
                  r.iWidth > 0 ? CameraVideoAhead::DecoderMemory(r.iWidth, r.iHeight, r.uBytesPerFourPixels) : 0u);
        oCameras.Close();
    }
    // The reckoning covers what one libvpx decoder was measured to hold at 4096 x 4096: 43 MB
    // after a key frame, more than 230 MB for a stream that keeps eight references.
    EXPECT_GT(CameraVideoAhead::DecoderMemory(4096, 4096), size_t(230) << 20);
    EXPECT_LT(CameraVideoAhead::DecoderMemory(320, 240), size_t(10) << 20);
    // 12-bit 4:4:4 pictures take four times the bytes of 8-bit 4:2:0 ones, up to what the
    // decoder's buffer pool lends for one picture.
    // Three bytes a pixel of tables, and its thread's buffers.
    const size_t iTables = size_t(3) * 1024 * 1024 + Vp9DecoderMemory::BYTES_PER_THREAD;
    EXPECT_EQ(CameraVideoAhead::DecoderMemory(1024, 1024, DEEP_444) - iTables,
              4 * (CameraVideoAhead::DecoderMemory(1024, 1024) - iTables));
    EXPECT_EQ(CameraVideoAhead::DecoderMemory(4096, 4096, DEEP_444), CameraVideoAhead::DecoderMemory(4096, 4096));
}

// The decoders of cameras without a window stay within the memory given them, reckoned by
// their stated sizes rather than their number: beyond it the one silent the longest is let go
// first (shown again, it waits for a key frame) while the others go on; a camera with a window
// is never let go for them, however large.
TEST(CameraVideoAhead, DecodersOfCamerasWithoutAWindowStayWithinTheirMemoryLongestSilentFirst) {
    struct Camera {
        int iUser, iWidth, iHeight;
    };
    const Camera aCameras[] = {{100, 320, 240}, {101, 640, 480}, {102, 320, 240}, {103, 64, 48}};
    const Camera uShown {200, 1280, 720};
    std::vector<std::vector<Bytes>> vFrames;
    for (const Camera& c : aCameras)
        vFrames.push_back(Frames(c.iWidth, c.iHeight, 2, c.iUser));
    const std::vector<Bytes> vShownFrames = Frames(uShown.iWidth, uShown.iHeight, 6, 9);
    auto cost = [](const Camera& c) { return CameraVideoAhead::DecoderMemory(c.iWidth, c.iHeight); };
    // The camera with a window with the pictures it holds and hands on.
    const size_t iShownCost = cost(uShown) + CameraVideoAhead::ShownPictureMemory(uShown.iWidth, uShown.iHeight);
    // Room for the largest two: the third makes the first go, the fourth (small as it is) the
    // second.
    const size_t iMemory = cost(aCameras[1]) + cost(aCameras[2]) + cost(aCameras[3]) - 1;

    Ticks v;
    std::vector<int> vListed {uShown.iUser};
    for (size_t c = 0; c < std::size(aCameras); ++c) {
        PlayTimePacket* p = AddTick(v);
        AddFrame(p, uint16_t(aCameras[c].iUser), vFrames[c][0], true);
        AddFrame(p, uint16_t(uShown.iUser), vShownFrames[c], c == 0);
        vListed.push_back(aCameras[c].iUser);
    }
    PlayTimePacket* pLast = AddTick(v);
    for (size_t c = 0; c < std::size(aCameras); ++c)
        AddFrame(pLast, uint16_t(aCameras[c].iUser), vFrames[c][1], false);

    for (const bool bAhead : {false, true}) {
        SCOPED_TRACE(bAhead ? "ahead" : "in line");
        CameraVideoAhead oCameras;
        // The camera with a window takes its share first; the others get what it leaves.
        oCameras.SetDecoderMemory(iMemory + iShownCost);
        oCameras.KeepListed(vListed);
        oCameras.ShowOnly({uShown.iUser});
        std::vector<CameraVideoAhead::Packet> vPackets;
        for (size_t t = 0; t + 1 < v.size(); ++t) {
            oCameras.Decode(v[t].get(), vPackets);
            ASSERT_EQ(vPackets.size(), 2u);
            EXPECT_TRUE(vPackets[0].bNotShown);
            EXPECT_EQ(vPackets[1].uFrames.size(), 1u) << "the camera with a window, tick " << t;
            EXPECT_LE(oCameras.HiddenMemory(), iMemory) << "tick " << t;
            if (bAhead)
                oCameras.RunAhead(v[t + 1].get());
        }
        const CameraVideoAhead::DecoderAccount& a = oCameras.GetDecoderAccount();
        EXPECT_EQ(a.iLetGoForMemory, 2);
        EXPECT_EQ(a.iLetGoForCount, 0);
        EXPECT_EQ(a.iHiddenBytesMost, cost(aCameras[1]) + cost(aCameras[2]));
        EXPECT_EQ(a.iBytesMost, a.iHiddenBytesMost + iShownCost);
        EXPECT_EQ(a.iRefusedForMemory, 0);
        EXPECT_EQ(oCameras.HiddenDecoderCount(), 2u);
        EXPECT_EQ(oCameras.DecoderCount(), 3u) << "the shown camera's decoder stays";

        std::vector<int> vAll;
        for (const Camera& c : aCameras)
            vAll.push_back(c.iUser);
        oCameras.ShowOnly(vAll);
        oCameras.Decode(v.back().get(), vPackets);
        ASSERT_EQ(vPackets.size(), std::size(aCameras));
        const bool aLetGo[] = {true, true, false, false};
        for (size_t c = 0; c < std::size(aCameras); ++c) {
            EXPECT_EQ(vPackets[c].bWaitedForKeyFrame, aLetGo[c]) << "camera " << aCameras[c].iUser;
            EXPECT_EQ(vPackets[c].uFrames.size(), aLetGo[c] ? 0u : 1u) << "camera " << aCameras[c].iUser;
        }
        oCameras.Close();
    }
}

// The decoders of cameras with a window count against the same memory, reckoned by the depth
// and chroma their streams state: a hidden camera's decoder is let go to make room for a shown
// one, and a shown camera's packet whose stream would go beyond the memory is refused, not
// decoded, said once in the log; its decoder goes (its inter frames wait for a key frame) and
// a later key frame that fits is decoded again. The other camera with a window goes on.
TEST(CameraVideoAhead, AShownCamerasStreamBeyondTheMemoryLeftIsRefused) {
    const int iA = 100, iB = 101, iC = 102;  // shown, shown, without a window
    const std::vector<Bytes> vA = Frames(320, 240, 7, 1);
    const std::vector<Bytes> vB = Frames(256, 256, 2, 2);
    const std::vector<Bytes> vB2 = Frames(256, 256, 1, 3);
    const std::vector<Bytes> vC = Frames(320, 240, 1, 4);
    const Bytes sDeep = DeepKeyFrame(256, 256);
    // Cameras with a window are reckoned with the pictures they hold and hand on.
    auto shown = [](int w, int h, uint32_t b) {
        return CameraVideoAhead::DecoderMemory(w, h, b) + CameraVideoAhead::ShownPictureMemory(w, h);
    };
    const size_t iA8 = shown(320, 240, 6), iB8 = shown(256, 256, 6), iC8 = CameraVideoAhead::DecoderMemory(320, 240);
    const size_t iMemory = iA8 + iB8 + iB8 / 2;
    ASSERT_GT(iA8 + shown(256, 256, DEEP_444), iMemory) << "the deep stream does not fit";
    ASSERT_LE(iA8 + iC8, iMemory) << "the hidden camera fits beside the first";
    ASSERT_GT(iA8 + iB8 + iC8, iMemory) << "but not beside both";

    struct Tick {
        const char* sWhat;
        std::vector<std::pair<const Bytes*, bool>> vB;  // camera B's packets: frame, marked as a key frame
        bool bRefused, bWaited;
        size_t iFrames;  // B's pictures
    } aTicks[] = {
        {"A and C start", {}, false, false, 0},
        {"B's 8-bit key frame fits; C is let go for it", {{&vB[0], true}}, false, false, 1},
        {"B's 12-bit 4:4:4 key frame does not fit", {{&sDeep, true}}, true, false, 0},
        {"nor does it again", {{&sDeep, true}}, true, false, 0},
        {"B's inter frame waits for a key frame", {{&vB[1], false}}, false, true, 0},
        {"B's 8-bit key frame is decoded again", {{&vB2[0], true}}, false, false, 1},
    };
    Ticks v;
    for (size_t t = 0; t < std::size(aTicks); ++t) {
        PlayTimePacket* p = AddTick(v);
        AddFrame(p, iA, vA[t], t == 0);
        if (t == 0)
            AddFrame(p, iC, vC[0], true);
        for (const auto& [pFrame, bKey] : aTicks[t].vB)
            AddFrame(p, iB, *pFrame, bKey);
    }
    for (const bool bAhead : {false, true}) {
        SCOPED_TRACE(bAhead ? "ahead" : "in line");
        LogFixture oLog("camera-memory-refused");
        ASSERT_TRUE(oLog.Start());
        CameraVideoAhead oCameras;
        oCameras.SetDecoderMemory(iMemory);
        oCameras.KeepListed({iA, iB, iC});
        oCameras.ShowOnly({iA, iB});
        std::vector<CameraVideoAhead::Packet> vPackets;
        for (size_t t = 0; t < v.size(); ++t) {
            SCOPED_TRACE(aTicks[t].sWhat);
            oCameras.Decode(v[t].get(), vPackets);
            ASSERT_EQ(vPackets.size(), t == 0 ? 2u : 1u + aTicks[t].vB.size());
            EXPECT_EQ(vPackets[0].uFrames.size(), 1u) << "camera A goes on";
            EXPECT_FALSE(vPackets[0].bRefusedForMemory);
            if (t > 0) {
                EXPECT_EQ(vPackets[1].bRefusedForMemory, aTicks[t].bRefused);
                EXPECT_EQ(vPackets[1].bWaitedForKeyFrame, aTicks[t].bWaited);
                EXPECT_EQ(vPackets[1].uFrames.size(), aTicks[t].iFrames);
            }
            EXPECT_LE(oCameras.ShownMemory() + oCameras.HiddenMemory(), iMemory);
            // B's decoder, let go for its refused packet, gives back what it was reckoned at.
            if (aTicks[t].bRefused || aTicks[t].bWaited) {
                EXPECT_EQ(oCameras.ShownMemory(), iA8) << "camera A's alone";
            }
            if (bAhead && t + 1 < v.size())
                oCameras.RunAhead(v[t + 1].get());
        }
        const CameraVideoAhead::DecoderAccount& a = oCameras.GetDecoderAccount();
        EXPECT_EQ(a.iRefusedForMemory, 2);
        EXPECT_EQ(a.iLetGoForMemory, 1) << "camera C, for B";
        EXPECT_EQ(a.iHiddenBytesMost, iC8) << "camera C's";
        EXPECT_EQ(a.iBytesMost, std::max(iA8 + iC8, iA8 + iB8)) << "A beside C, or beside B";
        EXPECT_EQ(oCameras.HiddenDecoderCount(), 0u);
        const std::string sLog = oLog.LogText();
        const std::string sSaid = "camera 101: its stream states pictures of 256 x 256 at 24 bytes per four pixels";
        size_t iSaid = 0;
        for (size_t i = sLog.find(sSaid); i != std::string::npos; i = sLog.find(sSaid, i + 1))
            ++iSaid;
        EXPECT_EQ(iSaid, 1u) << sLog;
        oCameras.Close();
    }
}

// Stop does not wait for a decode under way (one libvpx call that nothing cuts short): the
// replay gets the tick's packets back stopped, the picture being decoded dropped, while the
// worker is still in its decoder; Close then waits for it, and the object is whole again.
TEST(CameraVideoAhead, StopDoesNotWaitForADecodeUnderWay) {
    const std::vector<Bytes> vLarge = Frames(4096, 4096, 1, 3);
    const std::vector<Bytes> vSmall = Frames(64, 48, 1, 1);
    // The replay's pulses set Stop; the first pulse comes PULSE_MS after the object was made or
    // last pulsed, whatever the machine's load.
    Ticks v;
    AddFrame(AddTick(v), 5, vSmall[0], true);
    // One job of many large key frames: the replay waits for it long enough to pulse.
    constexpr size_t LARGE_FRAMES = 12;
    PlayTimePacket* p = AddTick(v);
    for (size_t i = 0; i < LARGE_FRAMES; ++i)
        AddFrame(p, 6, vLarge[0], true);

    std::atomic<bool> bStop {false};
    CameraVideoAhead oCameras(&bStop);
    std::vector<CameraVideoAhead::Packet> vPackets;
    oCameras.Decode(v[0].get(), vPackets);
    oCameras.RunAhead(v[1].get());
    // Stop comes while the replay waits for the job, once a worker has it under way (on a busy
    // machine the worker may start after the first pulse), and only once: the pulse goes on
    // while the replay waits after Close too, where a second Stop would leave that tick.
    bool bPulsed = false;
    oCameras.SetPulse([&] {
        if (bPulsed || oCameras.JobsUnderWay() == 0)
            return;
        bPulsed = true;
        bStop = true;
    });
    oCameras.Decode(v[1].get(), vPackets);
    ASSERT_TRUE(bPulsed) << "the job ended before the replay's first pulse";
    // Counted when Stop let the replay go: the job was under way then. Whether the worker is
    // still in its decoder when Decode has returned is the machine's timing, not a promise.
    EXPECT_EQ(oCameras.JobsLeftAtStop(), 1) << "the replay waited for the large picture being decoded";
    ASSERT_EQ(vPackets.size(), LARGE_FRAMES);
    for (const auto& uPacket : vPackets) {
        EXPECT_TRUE(uPacket.bStopped);
        EXPECT_TRUE(uPacket.uFrames.empty());
    }
    // Nothing more is decoded for the replay.
    oCameras.Decode(v[0].get(), vPackets);
    ASSERT_EQ(vPackets.size(), 1u);
    EXPECT_TRUE(vPackets[0].bStopped);
    oCameras.Close();
    EXPECT_EQ(oCameras.JobsUnderWay(), 0u);

    bStop = false;
    oCameras.Decode(v[0].get(), vPackets);
    ASSERT_EQ(vPackets.size(), 1u);
    EXPECT_EQ(vPackets[0].uFrames.size(), 1u) << "after Close the decoders start from nothing";
}
