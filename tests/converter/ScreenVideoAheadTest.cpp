#include "converter/ScreenVideoAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Recording/Player/PlayReader.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "converter/ConversionAccount.h"
#include "gui/FrameComposer.h"
#include "converter/ScreenCompositor.h"
#include "gui/VGUIInterface.h"
#include "media/codecs/MySceenVideoDecoder.h"
#include "media/codecs/SceenVideoDecoder.h"
#include "tools/ScreenDeltaBuilder.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture that differs from frame to frame: a bright square walking over a gradient.
Bytes Picture(int w, int h, int iFrame) {
    Bytes s(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &s[(size_t(y) * w + x) * 4];
            const bool bSquare = x / 8 == iFrame % (w / 8) && y / 8 == (iFrame / 3) % (h / 8);
            p[0] = bSquare ? 250 : uint8_t(x * 3 + iFrame);
            p[1] = bSquare ? 240 : uint8_t(y * 5);
            p[2] = bSquare ? 20 : uint8_t((x + y) * 2);
            p[3] = 255;
        }
    return s;
}

// VP9 frames of iCount pictures at w x h, the first a key frame.
std::vector<Bytes> Frames(int w, int h, int iCount) {
    Vp9FrameEncoder oEncoder;
    EXPECT_TRUE(oEncoder.Init(w, h));
    std::vector<Bytes> v;
    for (int i = 0; i < iCount; ++i) {
        Vp9FrameEncoder::Frame f;
        EXPECT_TRUE(oEncoder.Encode(Picture(w, h, i).data(), i == 0, f));
        v.push_back(f.m_oData);
    }
    return v;
}

// One delta: optionally a screen size, then the screen video in iPieces pieces. A key frame
// goes in a still delta, which the replay takes as a key frame.
ScreenUpdateDelta* Delta(const Bytes& sVideo, bool bKey, int iScreenW = 0, int iScreenH = 0, int iPieces = 1) {
    ScreenDeltaBuilder b;
    if (iScreenW > 0)
        b.AddScreenSize(uint16_t(iScreenW), uint16_t(iScreenH), uint16_t(iScreenW), uint16_t(iScreenH));
    const size_t iPiece = (sVideo.size() + iPieces - 1) / iPieces;
    for (size_t i = 0; i < sVideo.size(); i += iPiece)
        b.AddScreenVideo(0, 0, Bytes(sVideo.begin() + i, sVideo.begin() + std::min(sVideo.size(), i + iPiece)));
    const Bytes sBody = b.Build(bKey, 1);
    auto* pBody = new uint8_t[sBody.size()];
    std::memcpy(pBody, sBody.data(), sBody.size());
    return PlayReader::ParseScreenUpdateDelta(pBody, uint32_t(sBody.size()));
}

using Ticks = std::vector<std::unique_ptr<PlayTimePacket>>;

PlayTimePacket* AddTick(Ticks& v) {
    v.push_back(std::make_unique<PlayTimePacket>());
    return v.back().get();
}

// The replay's ticks: a screen of 64 x 48 (key frame, delta frames, two deltas in one tick, a
// frame in three pieces, a damaged frame the decoder refuses, a delta frame it cannot take
// after that, a new key frame), then a screen of 96 x 64 announced in the middle of a tick.
Ticks Recording() {
    const std::vector<Bytes> a = Frames(64, 48, 12), b = Frames(96, 64, 5);
    Ticks v;
    AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(a[0], true, 64, 48));
    for (int i = 1; i <= 3; ++i)
        AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(a[size_t(i)], false));
    PlayTimePacket* p = AddTick(v);
    p->m_oScreenUpdateDeltaList.push_back(Delta(a[4], false));
    p->m_oScreenUpdateDeltaList.push_back(Delta(a[5], false, 0, 0, 3));
    AddTick(v);  // nothing on the screen
    AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(Bytes(300, 0x5A), false));
    AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(a[6], false));
    Vp9FrameEncoder oKey;
    Vp9FrameEncoder::Frame uKey;
    EXPECT_TRUE(oKey.Init(64, 48));
    EXPECT_TRUE(oKey.Encode(Picture(64, 48, 40).data(), true, uKey));
    AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(uKey.m_oData, true));
    p = AddTick(v);
    p->m_oScreenUpdateDeltaList.push_back(Delta(a[7], false));  // of another stream than uKey
    p->m_oScreenUpdateDeltaList.push_back(Delta(b[0], true, 96, 64));
    p->m_oScreenUpdateDeltaList.push_back(Delta(b[1], false));
    for (int i = 2; i < 5; ++i)
        AddTick(v)->m_oScreenUpdateDeltaList.push_back(Delta(b[size_t(i)], false));
    return v;
}

// The screen compositor of a conversion, with the core's part played by the test: decoded
// pictures go back into the compositor.
struct Replay : MyScreenVideoCallback, VGUIInterface {
    FrameComposer oCanvas {160, 120};
    ConversionAccount uAccount;
    std::atomic<bool> bStop {false};
    ScreenCompositor oScreen {oCanvas, uAccount, this, *this, bStop};
    Replay() { EXPECT_TRUE(oCanvas.Setup()); }
    void DecodedImageCallback(uint8_t* s, int w, int h) override { oScreen.OnScreenVideoFrame(s, w, h); }
    Bytes Screen() const {
        const ImageBuffer& b = oScreen.GetScreenBuffer();
        return b.m_pBits ? Bytes(b.m_pBits, b.m_pBits + size_t(b.m_hBytesPerLine) * b.m_hHeight) : Bytes();
    }
};

// Keeps the pictures it is given.
struct Sink : MyScreenVideoCallback {
    std::vector<Bytes> vPictures;
    void DecodedImageCallback(uint8_t* s, int w, int h) override {
        vPictures.emplace_back(s, s + size_t(w) * h * 4);
        delete[] s;
    }
};

}  // namespace

// The screen after every tick is the same whether the next tick's screen video was decoded
// ahead or not, through damaged frames, the new decoder after them and a new screen size.
TEST(ScreenVideoAhead, TheScreenIsTheSameWithOrWithoutDecodingAhead) {
    const Ticks vTicks = Recording();
    Replay oAlone, oAhead;
    for (size_t t = 0; t < vTicks.size(); ++t) {
        oAlone.oScreen.ApplySlot(vTicks[t].get());
        oAhead.oScreen.ApplySlot(vTicks[t].get());
        if (t + 1 < vTicks.size())
            oAhead.oScreen.RunScreenVideoAhead({vTicks[t + 1].get()});
        ASSERT_EQ(oAlone.Screen(), oAhead.Screen()) << "after tick " << t;
    }
    EXPECT_EQ(oAlone.uAccount.iScreenVideoFrames, oAhead.uAccount.iScreenVideoFrames);
    EXPECT_EQ(oAlone.uAccount.iScreenVideoFailures, oAhead.uAccount.iScreenVideoFailures);
    // The recording exercised what it is meant to: pictures, refusals, the second size.
    EXPECT_GE(oAlone.uAccount.iScreenVideoFrames, 10);
    EXPECT_GE(oAlone.uAccount.iScreenVideoFailures, 2);
    EXPECT_EQ(oAlone.oScreen.GetScreenBuffer().m_hWidth, 96);
}

// A picture that covers the screen becomes the screen buffer, and the buffer it replaces goes
// back for a later picture: the next tick's picture, decoded ahead while this tick's screen is
// drawn and handed over, lands in a given-back buffer, never in the one shown.
TEST(ScreenVideoAhead, TheNextPictureDecodedAheadLeavesTheScreenShownAlone) {
    const Ticks vTicks = Recording();
    Replay oAlone, oAhead;
    for (size_t t = 0; t + 1 < vTicks.size(); ++t) {
        oAlone.oScreen.ApplySlot(vTicks[t].get());
        oAhead.oScreen.ApplySlot(vTicks[t].get());
        oAhead.oScreen.RunScreenVideoAhead({vTicks[t + 1].get()});
        oAhead.oScreen.WaitForScreenVideoAhead();
        ASSERT_EQ(oAlone.Screen(), oAhead.Screen()) << "after tick " << t;
        ASSERT_EQ(oAlone.oCanvas.GetPixels(), oAhead.oCanvas.GetPixels()) << "after tick " << t;
    }
    // Enough pictures went through for the given-back buffers to be used again.
    EXPECT_GE(oAhead.uAccount.iScreenVideoFrames, 10);
}

// What ran ahead belongs to the decoder it ran on: a new decoder or none drops it, and the
// replay then gets nothing of it, only what the new decoder makes of the next key frame; a
// decoder destroyed while it runs ahead ends cleanly.
TEST(ScreenVideoAhead, ReplacingOrClosingTheDecoderDropsWhatRanAhead) {
    const std::vector<Bytes> a = Frames(64, 48, 6), b = Frames(64, 48, 1);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true)), pOtherKey(Delta(b[0], true));
    Sink oReference;
    {
        ScreenVideoAhead oDecoder(&oReference);
        oDecoder.Reset(64, 48);
        ASSERT_TRUE(oDecoder.Decode(pOtherKey.get()));
        ASSERT_EQ(oReference.vPictures.size(), 1u);
    }
    enum class End { REPLACED, CLOSED, DESTROYED };
    for (End e : {End::REPLACED, End::CLOSED, End::DESTROYED}) {
        Sink oSink;
        auto oAhead = std::make_unique<ScreenVideoAhead>(&oSink);
        oAhead->Reset(64, 48);
        ASSERT_TRUE(oAhead->Decode(pKey.get()));
        ASSERT_EQ(oSink.vPictures.size(), 1u);
        PlayTimePacket uNext;
        for (size_t i = 1; i < a.size(); ++i)
            uNext.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
        oAhead->RunAhead(&uNext);
        if (e == End::DESTROYED) {
            oAhead.reset();
            EXPECT_EQ(oSink.vPictures.size(), 1u);
            continue;
        }
        if (e == End::REPLACED) {
            oAhead->Reset(64, 48);
        } else {
            oAhead->Close();
            // No decoder takes nothing.
            EXPECT_FALSE(oAhead->Decode(uNext.m_oScreenUpdateDeltaList[0]));
            oAhead->Reset(64, 48);
        }
        EXPECT_EQ(oSink.vPictures.size(), 1u) << int(e);
        ASSERT_TRUE(oAhead->Decode(pOtherKey.get())) << int(e);
        ASSERT_EQ(oSink.vPictures.size(), 2u) << int(e);
        EXPECT_EQ(oSink.vPictures[1], oReference.vPictures[0]) << int(e);
    }
}

// Decoded ahead, a delta's pictures are what decoding it then would have given, and arrive
// only when the replay asks for that delta; a delta other than the one that ran ahead is
// refused rather than given another's pictures.
TEST(ScreenVideoAhead, PicturesArriveWhenTheirDeltaIsReplayed) {
    const std::vector<Bytes> a = Frames(64, 48, 4);
    Sink oInLine, oAheadSink;
    ScreenVideoAhead oReference(&oInLine), oAhead(&oAheadSink);
    oReference.Reset(64, 48);
    oAhead.Reset(64, 48);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
    PlayTimePacket uNext;
    for (size_t i = 1; i < a.size(); ++i)
        uNext.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
    ASSERT_TRUE(oReference.Decode(pKey.get()));
    ASSERT_TRUE(oAhead.Decode(pKey.get()));
    oAhead.RunAhead(&uNext);
    EXPECT_EQ(oAheadSink.vPictures.size(), 1u);
    for (ScreenUpdateDelta* pDelta : uNext.m_oScreenUpdateDeltaList) {
        ASSERT_TRUE(oReference.Decode(pDelta));
        ASSERT_TRUE(oAhead.Decode(pDelta));
        ASSERT_EQ(oAheadSink.vPictures.size(), oInLine.vPictures.size());
        EXPECT_EQ(oAheadSink.vPictures.back(), oInLine.vPictures.back());
    }

    PlayTimePacket uAgain;
    uAgain.m_oScreenUpdateDeltaList.push_back(Delta(a[1], false));
    oAhead.RunAhead(&uAgain);
    const size_t iBefore = oAheadSink.vPictures.size();
    EXPECT_FALSE(oAhead.Decode(pKey.get()));
    EXPECT_EQ(oAheadSink.vPictures.size(), iBefore);
}

// The next tick may run ahead before the current one is replayed, behind the whole of the
// current tick's screen video only: behind another slot, or behind a tick whose screen video
// stops at a screen size, it waits. Queued, its deltas are what the replay must ask for next
// (another is refused); not queued, the decoder is free for whatever comes.
TEST(ScreenVideoAhead, TheTickAfterNextRunsAheadOnlyBehindAWholeTick) {
    const std::vector<Bytes> a = Frames(64, 48, 5);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
    PlayTimePacket uWhole, uStopped, uOther, uAfter;
    uWhole.m_oScreenUpdateDeltaList.push_back(Delta(a[1], false));
    uWhole.m_oScreenUpdateDeltaList.push_back(Delta(a[2], false));
    uStopped.m_oScreenUpdateDeltaList.push_back(Delta(a[1], false));
    uStopped.m_oScreenUpdateDeltaList.push_back(Delta(a[2], false, 64, 48));  // the same size again
    uAfter.m_oScreenUpdateDeltaList.push_back(Delta(a[3], false));
    struct Row {
        const char* sName;
        PlayTimePacket* pCurrent;  // run ahead first
        PlayTimePacket* pBefore;   // what the tick after is said to follow
        bool bQueued;
    } rows[] = {
        {"behind the whole current tick", &uWhole, &uWhole, true},
        {"behind a slot that did not run ahead", &uWhole, &uOther, false},
        {"behind a tick stopped by a screen size", &uStopped, &uStopped, false},
    };
    for (const Row& r : rows) {
        Sink oSink;
        ScreenVideoAhead oAhead(&oSink);
        oAhead.Reset(64, 48);
        ASSERT_TRUE(oAhead.Decode(pKey.get())) << r.sName;
        oAhead.RunAhead(r.pCurrent);
        oAhead.RunAhead(&uAfter, r.pBefore);
        for (ScreenUpdateDelta* pDelta : r.pCurrent->m_oScreenUpdateDeltaList)
            ASSERT_TRUE(oAhead.Decode(pDelta)) << r.sName;
        EXPECT_EQ(oSink.vPictures.size(), 3u) << r.sName;
        // A key frame the replay decodes now: refused while the tick after waits in the queue.
        EXPECT_EQ(oAhead.Decode(pKey.get()), !r.bQueued) << r.sName;
    }
}

// Running the ticks after the current one ahead before it is replayed, as the conversion does,
// and again after it, leaves the screen after every tick as decoding in line does, through
// damaged frames, new decoders, a new screen size and the same size announced again within a
// tick; however many ticks run ahead, and where the ticks known ahead end (a block's end).
TEST(ScreenVideoAhead, TheScreenIsTheSameWhenTheTicksAfterRunAheadEarly) {
    Ticks vTicks = Recording();
    const std::vector<Bytes> c = Frames(96, 64, 4);
    AddTick(vTicks)->m_oScreenUpdateDeltaList.push_back(Delta(c[0], true));
    AddTick(vTicks)->m_oScreenUpdateDeltaList.push_back(Delta(c[1], false));
    PlayTimePacket* p = AddTick(vTicks);
    p->m_oScreenUpdateDeltaList.push_back(Delta(c[2], false));
    p->m_oScreenUpdateDeltaList.push_back(Delta(c[3], false, 96, 64));
    struct Row {
        const char* sName;
        size_t iTicksAhead;
        size_t iBlockTicks;  // nothing is known ahead past a multiple of this (0: all is)
    } rows[] = {
        {"one tick ahead", 1, 0},
        {"two ticks ahead", 2, 0},
        {"the conversion's ticks ahead", ScreenVideoAhead::TICKS_AHEAD, 0},
        {"more ticks ahead than the recording holds", ScreenVideoAhead::MAX_TICKS_AHEAD, 0},
        {"ahead up to blocks of four ticks", ScreenVideoAhead::TICKS_AHEAD, 4},
        {"ahead up to blocks of five ticks", ScreenVideoAhead::MAX_TICKS_AHEAD, 5},
    };
    for (const Row& r : rows) {
        Replay oAlone, oAhead;
        oAhead.oScreen.SetScreenVideoTicksAhead(r.iTicksAhead);
        for (size_t t = 0; t < vTicks.size(); ++t) {
            std::vector<const PlayTimePacket*> vAhead;
            for (size_t k = t + 1; k < vTicks.size() && k <= t + r.iTicksAhead; ++k) {
                if (r.iBlockTicks > 0 && k / r.iBlockTicks != t / r.iBlockTicks)
                    break;
                vAhead.push_back(vTicks[k].get());
            }
            oAhead.oScreen.RunScreenVideoAhead(vAhead, vTicks[t].get());
            oAlone.oScreen.ApplySlot(vTicks[t].get());
            oAhead.oScreen.ApplySlot(vTicks[t].get());
            oAhead.oScreen.RunScreenVideoAhead(vAhead);
            ASSERT_EQ(oAlone.Screen(), oAhead.Screen()) << r.sName << ", after tick " << t;
        }
        EXPECT_EQ(oAlone.uAccount.iScreenVideoFrames, oAhead.uAccount.iScreenVideoFrames) << r.sName;
        EXPECT_EQ(oAlone.uAccount.iScreenVideoFailures, oAhead.uAccount.iScreenVideoFailures) << r.sName;
        EXPECT_GE(oAlone.uAccount.iScreenVideoFrames, 14) << r.sName;
    }
}

// However many frames are queued ahead (one tick may carry many), no more decoded pictures wait
// for the replay than the ticks it runs ahead: each is a whole screen, and the memory must not
// follow the deltas of a tick. The worker goes on as the replay takes them, and the replay gets
// every picture in order, as decoding in line gives them.
TEST(ScreenVideoAhead, DecodedPicturesWaitingAreBoundedByTheTicksAhead) {
    const std::vector<Bytes> a = Frames(64, 48, 12);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
    PlayTimePacket uBusy;
    for (size_t i = 1; i < a.size(); ++i)
        uBusy.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
    for (size_t iTicksAhead : {size_t(1), size_t(2), ScreenVideoAhead::TICKS_AHEAD}) {
        Sink oInLine, oAheadSink;
        ScreenVideoAhead oReference(&oInLine), oAhead(&oAheadSink);
        oAhead.SetTicksAhead(iTicksAhead);
        oReference.Reset(64, 48);
        oAhead.Reset(64, 48);
        ASSERT_TRUE(oReference.Decode(pKey.get()));
        ASSERT_TRUE(oAhead.Decode(pKey.get()));
        oAhead.RunAhead(&uBusy);
        const auto& vDeltas = uBusy.m_oScreenUpdateDeltaList;
        for (size_t i = 0; i < vDeltas.size(); ++i) {
            oAhead.WaitForAhead();
            EXPECT_EQ(oAhead.PicturesWaiting(), std::min(iTicksAhead, vDeltas.size() - i))
                << iTicksAhead << " ticks ahead, before delta " << i;
            ASSERT_TRUE(oReference.Decode(vDeltas[i]));
            ASSERT_TRUE(oAhead.Decode(vDeltas[i]));
            ASSERT_EQ(oAheadSink.vPictures.size(), oInLine.vPictures.size());
            EXPECT_EQ(oAheadSink.vPictures.back(), oInLine.vPictures.back());
        }
        EXPECT_EQ(oAheadSink.vPictures.size(), a.size()) << iTicksAhead << " ticks ahead";
    }
}

// The pixels the replay gets are those the decoder alone turns its pictures into, decoded in
// line or ahead, at sizes whose chroma planes are rounded up (odd widths and heights) as at even
// ones: the worker copies the planes and the replay converts them, a large picture in bands
// (here of 1,024 rows, the last of one).
TEST(ScreenVideoAhead, PicturesAreThePixelsTheDecoderAloneGives) {
    struct Case {
        const char* sName;
        int w, h;
    };
    static_assert(ScreenVideoAhead::PIXELS_PER_BAND == 1024 * 1024, "the bands below are of 1,024 rows");
    for (const Case& c : {Case {"even", 64, 48}, Case {"odd width", 65, 48}, Case {"odd height", 64, 47},
                          Case {"both odd", 33, 17}, Case {"three bands", 1024, 2049}}) {
        const std::vector<Bytes> a = Frames(c.w, c.h, 4);
        Sink oDecoderSink, oAheadSink;
        SceenVideoDecoder oDecoder(&oDecoderSink);
        ASSERT_TRUE(oDecoder.InitDecode(c.w, c.h)) << c.sName;
        ScreenVideoAhead oAhead(&oAheadSink);
        oAhead.Reset(c.w, c.h);
        PlayTimePacket uRest;
        std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
        for (size_t i = 1; i < a.size(); ++i)
            uRest.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(oDecoder.Decode(a[i].data(), int(a[i].size()), i == 0)) << c.sName << ", frame " << i;
        ASSERT_TRUE(oAhead.Decode(pKey.get())) << c.sName;  // in line
        oAhead.RunAhead(&uRest);
        for (const ScreenUpdateDelta* pDelta : uRest.m_oScreenUpdateDeltaList)
            ASSERT_TRUE(oAhead.Decode(pDelta)) << c.sName;
        ASSERT_EQ(oAheadSink.vPictures.size(), a.size()) << c.sName;
        EXPECT_TRUE(oAheadSink.vPictures == oDecoderSink.vPictures) << c.sName;
    }
}

// Stop is checked between frames: after it the worker starts no frame, the replay decodes none
// in line and waits for none the worker had not started, and no frame left undecoded counts
// as refused (the decoder is not replaced). Pictures decoded before Stop and not shown yet are
// let go unconverted: at 8192 x 8192 each took longer to convert than to decode.
TEST(ScreenVideoAhead, StopLeavesTheFramesStillToDecode) {
    const std::vector<Bytes> a = Frames(64, 48, 12);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
    PlayTimePacket uBusy, uNext;
    for (size_t i = 1; i < 8; ++i)
        uBusy.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
    for (size_t i = 8; i < a.size(); ++i)
        uNext.m_oScreenUpdateDeltaList.push_back(Delta(a[i], false));
    std::atomic<bool> bStop {false};
    Sink oSink;
    ScreenVideoAhead oAhead(&oSink, &bStop);
    oAhead.SetTicksAhead(2);  // the worker waits with two pictures decoded
    oAhead.Reset(64, 48);
    ASSERT_TRUE(oAhead.Decode(pKey.get()));
    oAhead.RunAhead(&uBusy);
    oAhead.WaitForAhead();
    ASSERT_EQ(oAhead.PicturesWaiting(), 2u);
    bStop = true;
    for (const ScreenUpdateDelta* pDelta : uBusy.m_oScreenUpdateDeltaList)
        EXPECT_TRUE(oAhead.Decode(pDelta));
    EXPECT_EQ(oSink.vPictures.size(), 1u) << "the key frame's alone, shown before Stop";
    oAhead.RunAhead(&uNext);
    EXPECT_EQ(oAhead.PicturesWaiting(), 0u);
    for (const ScreenUpdateDelta* pDelta : uNext.m_oScreenUpdateDeltaList)
        EXPECT_TRUE(oAhead.Decode(pDelta));
    EXPECT_EQ(oSink.vPictures.size(), 1u);
    EXPECT_TRUE(oAhead.HasDecoder());
    oAhead.Close();
}

// Stop does not wait for the frame the worker is decoding (one libvpx call that nothing cuts
// short): Decode returns at once, nothing shown, while the worker is held in that frame; Close
// waits for the frame to end, and a decoder made after it decodes from its key frame. Should
// Decode wait after all, a watchdog lets the worker go after a minute and the test fails.
TEST(ScreenVideoAhead, StopDoesNotWaitForTheFrameUnderWay) {
    const std::vector<Bytes> a = Frames(64, 48, 3);
    std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
    PlayTimePacket uNext;
    uNext.m_oScreenUpdateDeltaList.push_back(Delta(a[1], false));
    uNext.m_oScreenUpdateDeltaList.push_back(Delta(a[2], false));
    std::atomic<bool> bStop {false};
    Sink oSink;
    ScreenVideoAhead oAhead(&oSink, &bStop);
    // The worker is held before each frame until the test lets it go; frames decoded in line
    // (on this thread) pass.
    const std::thread::id uTestThread = std::this_thread::get_id();
    std::mutex uLock;
    std::condition_variable uChanged;
    bool bHeld = false, bGo = false, bLetGoByWatchdog = false;
    oAhead.SetBeforeDecode([&] {
        if (std::this_thread::get_id() == uTestThread)
            return;
        std::unique_lock<std::mutex> lock(uLock);
        bHeld = true;
        uChanged.notify_all();
        uChanged.wait(lock, [&] { return bGo; });
    });
    std::thread uWatchdog([&] {
        std::unique_lock<std::mutex> lock(uLock);
        if (!uChanged.wait_for(lock, std::chrono::minutes(1), [&] { return bGo; })) {
            bLetGoByWatchdog = true;
            bGo = true;
            uChanged.notify_all();
        }
    });
    auto letGo = [&] {
        std::lock_guard<std::mutex> lock(uLock);
        bGo = true;
        uChanged.notify_all();
    };
    oAhead.Reset(64, 48);
    ASSERT_TRUE(oAhead.Decode(pKey.get()));
    oAhead.RunAhead(&uNext);
    {
        std::unique_lock<std::mutex> lock(uLock);
        uChanged.wait(lock, [&] { return bHeld; });
    }
    bStop = true;
    for (const ScreenUpdateDelta* pDelta : uNext.m_oScreenUpdateDeltaList)
        EXPECT_TRUE(oAhead.Decode(pDelta));
    {
        std::lock_guard<std::mutex> lock(uLock);
        EXPECT_FALSE(bLetGoByWatchdog) << "Decode waited for the frame under way";
    }
    EXPECT_EQ(oSink.vPictures.size(), 1u) << "nothing shown after Stop";
    letGo();
    oAhead.Close();
    uWatchdog.join();
    bStop = false;
    oAhead.Reset(64, 48);
    ASSERT_TRUE(oAhead.Decode(pKey.get()));
    EXPECT_EQ(oSink.vPictures.size(), 2u);
    oAhead.Close();
}

// The screen video's decoder and pictures are reckoned by the largest picture its stream
// states, in line or ahead (the frames queued for the worker before it decodes them): nothing
// before its first frame; a later frame stating more than the first raises it; a frame stating
// more than the decoder takes is refused and changes nothing, one at the maxima counts; nothing
// again once the decoder is replaced or closed.
TEST(ScreenVideoAhead, TheDecoderIsReckonedByWhatItsStreamStates) {
    const int W = 64, H = 48;
    const std::vector<Bytes> a = Frames(W, H, 2);
    const Bytes sLargerKey = Frames(128, 96, 1)[0];
    auto stating = [&](int w, int h) {
        Bytes v = a[0];
        EXPECT_TRUE(Vp9FrameEncoder::AnnounceKeyFrameSize(v, w, h));
        return v;
    };
    const int MAX_W = MySceenVideoDecoder::MAX_FRAME_WIDTH, MAX_H = MySceenVideoDecoder::MAX_FRAME_HEIGHT;
    struct Row {
        const char* sWhat;
        std::vector<std::pair<Bytes, bool>> vFrames;  // frame, marked as a key frame; after a's key frame
        bool bAhead;  // the frames after the first go through the worker
        int iWidth, iHeight;  // the size it is reckoned at
    } rows[] = {
        {"a key frame", {}, false, W, H},
        {"an inter frame of its reference's size", {{a[1], false}}, false, W, H},
        {"a later key frame stating more than the first", {{sLargerKey, true}}, false, 128, 96},
        {"a later key frame stating more than the first, ahead", {{sLargerKey, true}}, true, 128, 96},
        {"a frame stating a picture past the maxima", {{stating(MAX_W + 1, H), true}}, false, W, H},
        {"a frame stating a picture past the maxima, ahead", {{stating(W, MAX_H + 1), true}}, true, W, H},
        {"a frame stating 16384 x 16384", {{stating(16384, 16384), true}}, false, W, H},
        {"a frame stating the widest picture the decoder takes", {{stating(MAX_W, H), true}}, false, MAX_W, H},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        Sink oSink;
        ScreenVideoAhead oAhead(&oSink);
        EXPECT_EQ(oAhead.ReckonedMemory(), 0u) << "no decoder";
        oAhead.Reset(W, H);
        EXPECT_EQ(oAhead.ReckonedMemory(), 0u) << "no frame stated a size yet";
        std::unique_ptr<ScreenUpdateDelta> pKey(Delta(a[0], true));
        ASSERT_TRUE(oAhead.Decode(pKey.get()));
        const size_t iFirst = oAhead.ReckonedMemory();
        EXPECT_GT(iFirst, 0u);
        PlayTimePacket uRest;
        for (const auto& [sFrame, bKey] : row.vFrames)
            uRest.m_oScreenUpdateDeltaList.push_back(Delta(sFrame, bKey));
        if (row.bAhead) {
            oAhead.RunAhead(&uRest);
            oAhead.WaitForAhead();
        } else {
            for (const ScreenUpdateDelta* pDelta : uRest.m_oScreenUpdateDeltaList)
                oAhead.Decode(pDelta);
        }
        // The decoder's model at the size it is reckoned at, and the pictures around it.
        SceenVideoDecoder oModel(nullptr);
        ASSERT_TRUE(oModel.InitDecode(W, H));
        VpxFrameSizeReader::Stated uStated;
        uStated.uWidth = uint32_t(row.iWidth);
        uStated.uHeight = uint32_t(row.iHeight);
        const size_t iExpected =
            oModel.Memory(uStated) + ScreenVideoAhead::PictureMemory(row.iWidth, row.iHeight, oAhead.TicksAhead());
        EXPECT_EQ(oAhead.ReckonedMemory(), iExpected);
        EXPECT_EQ(oAhead.ReckonedMemory() > iFirst, row.iWidth != W || row.iHeight != H);
        oAhead.Reset(W, H);
        EXPECT_EQ(oAhead.ReckonedMemory(), 0u) << "the decoder let go gives back what it held";
        oAhead.Close();
        EXPECT_EQ(oAhead.ReckonedMemory(), 0u);
    }
}
