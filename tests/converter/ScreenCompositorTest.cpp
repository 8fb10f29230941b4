#include "converter/ScreenCompositor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Recording/Player/PlayReader.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "converter/ConversionAccount.h"
#include "gui/CursorImage.h"
#include "gui/FrameComposer.h"
#include "gui/VGUIInterface.h"
#include "media/WindowColour.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "support/LogFixture.h"
#include "tools/ScreenDeltaBuilder.h"
#include "tools/TestPattern.h"
#include "tools/TileEncoder.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One tick holding the given deltas (a key frame of screen video goes in a still delta).
std::unique_ptr<PlayTimePacket> Tick(const std::vector<ScreenDeltaBuilder>& vDeltas, bool bStill = true) {
    auto pTick = std::make_unique<PlayTimePacket>();
    for (const ScreenDeltaBuilder& b : vDeltas) {
        const Bytes sBody = b.Build(bStill, 1);
        auto* pBody = new uint8_t[sBody.size()];
        std::memcpy(pBody, sBody.data(), sBody.size());
        pTick->m_oScreenUpdateDeltaList.push_back(PlayReader::ParseScreenUpdateDelta(pBody, uint32_t(sBody.size())));
    }
    return pTick;
}

// The screen compositor of a conversion, with the core's part played by the test: decoded
// pictures go back into the compositor; the desktop fills the whole 160 x 120 frame.
struct Replay : MyScreenVideoCallback, VGUIInterface {
    FrameComposer oCanvas {160, 120};
    ConversionAccount uAccount;
    std::atomic<bool> bStop {false};
    ScreenCompositor oScreen {oCanvas, uAccount, this, *this, bStop};
    Replay() {
        EXPECT_TRUE(oCanvas.Setup());
        oCanvas.m_uDesktopContainer.Set(0, 0, 160, 120);
    }
    void DecodedImageCallback(uint8_t* s, int w, int h) override { oScreen.OnScreenVideoFrame(s, w, h); }
    void Apply(const std::vector<ScreenDeltaBuilder>& vDeltas) {
        const auto pTick = Tick(vDeltas);
        oScreen.ApplySlot(pTick.get());
    }
    Bytes Screen() const {
        const ImageBuffer& b = oScreen.GetScreenBuffer();
        return b.m_pBits ? Bytes(b.m_pBits, b.m_pBits + size_t(b.m_hBytesPerLine) * b.m_hHeight) : Bytes();
    }
    // The output frame's pixel at x, y as 0xAARRGGBB.
    uint32_t FramePixel(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, oCanvas.GetPixels().data() + (size_t(y) * 160 + x) * 4, 4);
        return v;
    }
};

ScreenDeltaBuilder Sized(int w, int h, int vw = 0, int vh = 0) {
    ScreenDeltaBuilder b;
    b.AddScreenSize(uint16_t(w), uint16_t(h), uint16_t(vw ? vw : w), uint16_t(vh ? vh : h));
    return b;
}

Bytes Png(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    const auto p = TestPattern::Solid(w, h, r, g, b);
    return TileEncoder::EncodePng(p.data(), w, h);
}

}  // namespace

// The memory of the screen is kept from one size to the next; whatever the screens before it
// drew (tiles of every format, moves, screen-video pictures that took the buffer's place or
// were copied into it, screens wider, narrower, larger and smaller), a screen made anew is the
// window colour but for what its own delta draws: the same as a compositor that never had a
// screen before.
TEST(ScreenCompositor, AScreenMadeAnewHoldsNothingOfTheScreensBefore) {
    Vp9FrameEncoder oVideo;
    ASSERT_TRUE(oVideo.Init(64, 48));
    Vp9FrameEncoder::Frame uKey;
    ASSERT_TRUE(oVideo.Encode(TestPattern::Gradient(64, 48, 3).data(), true, uKey));
    const auto oSlide = TestPattern::Slide(40, 30, 1);

    std::vector<ScreenDeltaBuilder> vDeltas;
    ScreenDeltaBuilder b = Sized(64, 48);
    b.AddTile(0, 0, 0, 40, 30, TileEncoder::EncodeGif(oSlide.data(), 40, 30));
    b.AddTile(1, 24, 18, 40, 30, TileEncoder::EncodeJpeg(oSlide.data(), 40, 30));
    b.AddTile(2, 50, 40, 40, 30, TileEncoder::EncodePng(oSlide.data(), 40, 30));  // runs off the screen
    b.AddTile(11, 10, 30, 40, 18, TileEncoder::EncodePgf(oSlide.data(), 40, 18));
    b.AddTile(14, 0, 40, 40, 8, TileEncoder::EncodeWebP(oSlide.data(), 40, 8, 90));
    b.AddCopyRect(30, 2, 30, 20, 8, -2);
    vDeltas.push_back(b);
    // Narrower and higher: the rows of the screen before lie across these.
    b = Sized(48, 64);
    b.AddTile(2, 40, 60, 8, 4, Png(8, 4, 0, 255, 0));
    vDeltas.push_back(b);
    // Larger than any before, then a picture of the screen's size takes the buffer's place.
    b = Sized(64, 48);
    b.AddScreenVideo(0, 0, uKey.m_oData);
    vDeltas.push_back(b);
    b = Sized(64, 46);
    b.AddTile(2, 1, 1, 2, 2, Png(2, 2, 255, 0, 0));
    vDeltas.push_back(b);
    // A picture copied into a viewport of the screen (the screen zeroed first).
    b = Sized(64, 48, 32, 24);
    b.AddScreenVideo(8, 8, uKey.m_oData);
    vDeltas.push_back(b);
    b = Sized(40, 30);
    vDeltas.push_back(b);
    b = Sized(96, 80);
    b.AddTile(2, 90, 70, 6, 10, Png(6, 10, 0, 0, 255));
    vDeltas.push_back(b);
    b = Sized(96, 80, 96, 80);  // the same size: the screen keeps what it has
    b.AddTile(2, 0, 0, 2, 2, Png(2, 2, 255, 255, 0));
    vDeltas.push_back(b);
    b = Sized(8, 8);
    vDeltas.push_back(b);

    Replay oReplay;
    for (size_t i = 0; i < vDeltas.size(); ++i) {
        oReplay.Apply({vDeltas[i]});
        ASSERT_EQ(oReplay.uAccount.iTilesFailed, 0) << "delta " << i;
        const bool bVideo = i == 2 || i == 4;
        if (bVideo || i == 7)
            continue;  // a fresh compositor has no picture to decode, nor a screen to keep
        Replay oFresh;
        oFresh.Apply({vDeltas[i]});
        ASSERT_EQ(oReplay.Screen(), oFresh.Screen()) << "delta " << i;
    }
    EXPECT_EQ(oReplay.uAccount.iScreenVideoFrames, 2) << "both pictures arrived";
    EXPECT_EQ(oReplay.uAccount.iScreenBuffersMade, 8);
}

// A screen changing size back and forth, drawing a pixel in every delta, one delta a tick, costs
// one allocation and one filling of the largest screen: a new screen puts the window colour
// back only where the one before it was drawn. All in one tick, only the last screen is made
// and drawn: nothing drawn into the others could be seen.
TEST(ScreenCompositor, SizesBackAndForthCostOneBufferOfTheLargestSize) {
    const int W = 2048, H = 1024, DELTAS = 100;
    const Bytes sPixel = Png(1, 1, 255, 0, 0);
    std::vector<ScreenDeltaBuilder> vDeltas;
    for (int d = 0; d < DELTAS; ++d) {
        ScreenDeltaBuilder b = Sized(W, d % 2 == 0 ? H : H - 2);
        b.AddTile(2, int16_t(d), int16_t(d), 1, 1, sPixel);
        vDeltas.push_back(b);
    }
    Replay oReplay;
    for (const ScreenDeltaBuilder& b : vDeltas)
        oReplay.Apply({b});
    const ConversionAccount& a = oReplay.uAccount;
    EXPECT_EQ(a.iScreenBuffersMade, DELTAS) << "every tick makes its screen anew";
    EXPECT_EQ(a.iTilesDrawn, DELTAS);
    EXPECT_EQ(a.iScreenMemoryAllocations, 1);
    EXPECT_LE(a.iScreenBytesFilled, int64_t(W) * H * 4 + DELTAS * 4);
    // The last screen holds its own pixel alone.
    Replay oFresh;
    oFresh.Apply({vDeltas.back()});
    EXPECT_EQ(oReplay.Screen(), oFresh.Screen());

    Replay oOneTick;
    oOneTick.Apply(vDeltas);
    EXPECT_EQ(oOneTick.uAccount.iScreenBuffersMade, 1);
    EXPECT_EQ(oOneTick.uAccount.iTilesDrawn, 1);
    EXPECT_EQ(oOneTick.uAccount.iDrawingItemsUnseen, DELTAS - 1);
    EXPECT_EQ(oOneTick.Screen(), oFresh.Screen());
}

// Of a tick's drawing items, those nothing of which could be seen when the tick ends are left
// out: tiles a later PGF or WebP tile covers whole (once that tile decoded) and whatever the
// deltas before the tick's last new screen draw. The screen comes out as when every item of
// every delta is drawn one after the other; each row counts what was drawn and left out.
TEST(ScreenCompositor, WhatATickCannotShowIsNotDrawn) {
    const int W = 64, H = 48;
    auto webp = [](uint8_t r, uint8_t g, uint8_t b, int w, int h) {
        const auto p = TestPattern::Solid(w, h, r, g, b);
        return TileEncoder::EncodeWebP(p.data(), w, h, 90);
    };
    const Bytes sRed = webp(255, 0, 0, W, H), sGreen = webp(0, 255, 0, W, H), sBlue = webp(0, 0, 255, W, H);
    const auto oSlide = TestPattern::Slide(W, H, 2);
    const Bytes sPgf = TileEncoder::EncodePgf(oSlide.data(), W, H);
    const Bytes sBroken(400, 0x5A);
    auto sized = [&] { return Sized(W, H); };
    struct Row {
        const char* sWhat;
        std::vector<ScreenDeltaBuilder> vDeltas;
        int iDrawn, iUnseen, iFailed;
    };
    std::vector<Row> rows;
    {
        ScreenDeltaBuilder b = sized();
        for (int i = 0; i < 5; ++i)
            b.AddTile(14, 0, 0, W, H, i % 2 ? sGreen : sRed);
        rows.push_back({"five WebP tiles covering the screen in one delta", {b}, 1, 4, 0});
    }
    {
        std::vector<ScreenDeltaBuilder> v {sized()};
        for (int i = 0; i < 5; ++i) {
            ScreenDeltaBuilder b;
            b.AddTile(14, 0, 0, W, H, i % 2 ? sGreen : sRed);
            v.push_back(b);
        }
        rows.push_back({"five WebP tiles covering the screen, one a delta", v, 1, 4, 0});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(2, 10, 10, 8, 8, Png(8, 8, 0, 0, 255));
        b.AddTile(14, 8, 8, 16, 16, webp(0, 0, 255, 16, 16));
        b.AddTile(11, 0, 0, W, H, sPgf);
        rows.push_back({"a PNG and a WebP tile under a PGF tile covering them", {b}, 1, 2, 0});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(2, 0, 0, W, H, Png(W, H, 0, 255, 0));
        rows.push_back({"a PNG tile covers nothing (it may be transparent)", {b}, 2, 0, 0});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(14, 0, 0, W, H - 8, webp(0, 255, 0, W, H - 8));
        rows.push_back({"a tile reaching out of the later one is drawn", {b}, 2, 0, 0});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(14, 0, 0, W, 8, webp(0, 255, 0, W, 8));
        b.AddCopyRect(0, 8, W, H - 8, 0, 8);
        b.AddTile(14, 0, 0, W, H, sBlue);
        rows.push_back({"a move reads the tiles before it: none of them is covered by a later tile", {b}, 3, 0, 0});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(14, 0, 0, W, H, sGreen);
        b.AddTile(14, 0, 0, W, H, sBroken);
        rows.push_back({"a covering tile that does not decode covers nothing", {b}, 2, 0, 1});
    }
    {
        ScreenDeltaBuilder b = sized();
        b.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(14, 0, 0, W + 8, H, webp(0, 255, 0, W + 8, H));
        rows.push_back({"a tile reaching past the screen covers nothing (it is left out whole)", {b}, 2, 0, 0});
    }
    {
        ScreenDeltaBuilder a = sized(), b = Sized(W, H - 2), c = sized();
        a.AddTile(14, 0, 0, W, H, sRed);
        b.AddTile(2, 4, 4, 8, 8, Png(8, 8, 0, 0, 255));
        b.AddCopyRect(0, 0, W, H - 2, 0, 1);
        c.AddTile(14, 0, 0, W, H / 2, webp(0, 255, 0, W, H / 2));
        rows.push_back({"the deltas before the tick's last new screen", {a, b, c}, 1, 3, 0});
    }
    for (const Row& row : rows) {
        Replay oTick;
        oTick.Apply(row.vDeltas);
        // Every item of every delta, drawn in order.
        Replay oEach;
        const auto pTick = Tick(row.vDeltas);
        for (ScreenUpdateDelta* pDelta : pTick->m_oScreenUpdateDeltaList)
            oEach.oScreen.ScreenUpdate(pDelta);
        EXPECT_TRUE(oTick.Screen() == oEach.Screen()) << row.sWhat;
        EXPECT_EQ(oEach.uAccount.iDrawingItemsUnseen, 0) << row.sWhat;
        const ConversionAccount& a = oTick.uAccount;
        EXPECT_EQ(a.iTilesDrawn, row.iDrawn) << row.sWhat;
        EXPECT_EQ(a.iDrawingItemsUnseen, row.iUnseen) << row.sWhat;
        EXPECT_EQ(a.iTilesFailed, row.iFailed) << row.sWhat;
    }
}

// A tick of thousands of deltas, each flipping the viewport and moving the screen-video origin
// (without a picture), lays the frame out once and zeroes it at most twice, and leaves the frame
// as the deltas applied one by one do. The compositor pulses between the deltas.
TEST(ScreenCompositor, ViewportFlipsAndMovingOriginsLayTheFrameOutOncePerTick) {
    constexpr int DELTAS = 2000;
    std::vector<ScreenDeltaBuilder> vDeltas {Sized(160, 120)};
    vDeltas.back().AddTile(2, 0, 0, 160, 120, Png(160, 120, 255, 0, 0));
    for (int d = 1; d <= DELTAS; ++d) {
        ScreenDeltaBuilder b;
        b.AddViewport(d % 2 ? 80 : 160, d % 2 ? 60 : 120);
        b.AddScreenVideo(int16_t(d % 40), int16_t(d % 30), {});
        vDeltas.push_back(b);
    }
    Replay oTick;
    int iPulses = 0;
    oTick.oScreen.SetPulse([&] { ++iPulses; });
    oTick.Apply(vDeltas);
    EXPECT_EQ(oTick.uAccount.iScreenLayouts, 1);
    EXPECT_LE(oTick.uAccount.iScreenFrameClears, 2);
    EXPECT_GE(iPulses, DELTAS);

    Replay oEach;
    const auto pTick = Tick(vDeltas);
    for (ScreenUpdateDelta* pDelta : pTick->m_oScreenUpdateDeltaList)
        oEach.oScreen.ScreenUpdate(pDelta);
    oEach.oScreen.DrawDesktop();
    EXPECT_GE(oEach.uAccount.iScreenFrameClears, DELTAS);
    EXPECT_TRUE(oTick.oCanvas.GetPixels() == oEach.oCanvas.GetPixels());
}

// Cursor shapes are decoded when the cursor is drawn, so of a delta's shapes only the last
// one is; a shape larger than a cursor can be is refused, logged with the size it announced,
// and leaves no cursor (as a shape that does not decode does).
TEST(ScreenCompositor, OnlyTheLastCursorShapeIsDecodedAndAHugeOneIsRefused) {
    LogFixture log("cursor-shapes");
    ASSERT_TRUE(log.Start());
    const Bytes sHuge = TileEncoder::EncodeSolidGif(8192, 8192, 0, 0, 255);
    ASSERT_FALSE(sHuge.empty());
    const Bytes sRed = Png(4, 4, 255, 0, 0);
    struct Row {
        const char* sWhat;
        int iHugeBefore;    // 8192 x 8192 shapes before the last
        bool bHugeLast;     // the last shape is one of them
        bool bDrawn;        // a red cursor is seen at 20, 20
        const char* sLogged;
    } rows[] = {
        {"20 huge shapes, then a 4 x 4 one", 20, false, true, nullptr},
        {"a 4 x 4 shape, then a huge one", 0, true, false, "8192 x 8192"},
    };
    for (const Row& row : rows) {
        Replay oReplay;
        ScreenDeltaBuilder b = Sized(160, 120);
        for (int i = 0; i < row.iHugeBefore; ++i)
            b.AddCursorShape(int16_t(i), int16_t(i), 8192, 8192, sHuge, 5);
        b.AddCursorShape(20, 20, 4, 4, sRed, 3);
        if (row.bHugeLast)
            b.AddCursorShape(20, 20, 8192, 8192, sHuge, 5);
        oReplay.Apply({b});
        oReplay.oScreen.DrawCursor(oReplay.oScreen.DesktopScale());
        const uint32_t uRed = 0xFFFF0000;
        EXPECT_EQ(oReplay.FramePixel(21, 21) == uRed, row.bDrawn) << row.sWhat;
        const std::string sLog = log.LogText();
        if (row.sLogged) {
            EXPECT_NE(sLog.find(row.sLogged), std::string::npos) << row.sWhat << "\n" << sLog;
            EXPECT_NE(sLog.find("cursor shape"), std::string::npos) << row.sWhat;
        } else {
            EXPECT_EQ(sLog.find("cursor shape"), std::string::npos) << row.sWhat << ": an earlier shape was decoded\n"
                                                                      << sLog;
        }
    }
}

// Stop falling between tiles left out for a cover and the cover: what the deltas applied so far
// make of the screen shows, as if nothing had been left out. The cover, green, is the left half
// of a 64 x 48 screen; each delta draws one tile; Stop comes after the deltas before the cover.
TEST(ScreenCompositor, StopBeforeACoverDrawsTheTilesLeftOutForIt) {
    const int W = 64, H = 48;
    auto webp = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        const auto p = TestPattern::Solid(w, h, r, g, b);
        return TileEncoder::EncodeLosslessWebP(p.data(), w, h);
    };
    // Blue at half opacity, over whatever lies under it (BGRA).
    TestPattern::Picture oHalfBlue(16 * 16 * 4, 0);
    for (size_t i = 0; i < oHalfBlue.size(); i += 4)
        oHalfBlue[i] = 255, oHalfBlue[i + 3] = 128;
    const Bytes sHalfBlue = TileEncoder::EncodePng(oHalfBlue.data(), 16, 16);
    struct Probe {
        int x, y;
        int r, g, b;
    };
    struct Row {
        const char* sWhat;
        std::vector<ScreenDeltaBuilder> vBefore;  // the deltas before the cover's; the first sizes the screen
        // Pixels of the screen after Stop (a new screen is white).
        std::vector<Probe> vProbes;
        int64_t iUnseen, iDrawn, iFailed;
    };
    auto tile = [](int iType, int x, int y, int w, int h, const Bytes& sData) {
        ScreenDeltaBuilder b;
        b.AddTile(uint16_t(iType), int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), sData);
        return b;
    };
    ScreenDeltaBuilder uRedLeftHalf = Sized(W, H);
    uRedLeftHalf.AddTile(14, 0, 0, 32, 48, webp(32, 48, 255, 0, 0));
    ScreenDeltaBuilder uRedCorner = Sized(W, H);
    uRedCorner.AddTile(14, 0, 0, 16, 16, webp(16, 16, 255, 0, 0));
    const Row rows[] = {
        {"one tile left out",
         {uRedLeftHalf},
         {{8, 8, 255, 0, 0}, {31, 47, 255, 0, 0}, {48, 8, 255, 255, 255}},
         0,
         1,
         0},
        {"a tile drawn after it, across the cover's edge, stays on top of it",
         {uRedLeftHalf, tile(2, 24, 0, 16, 16, Png(16, 16, 0, 0, 255))},
         {{28, 4, 0, 0, 255}, {36, 4, 0, 0, 255}, {8, 8, 255, 0, 0}, {28, 24, 255, 0, 0}},
         0,
         2,
         0},
        {"a half-transparent tile drawn after it blends with it, not with what lay under it",
         {uRedLeftHalf, tile(2, 24, 0, 16, 16, sHalfBlue)},
         {{28, 4, 127, 0, 128}, {36, 4, 127, 127, 255}, {8, 8, 255, 0, 0}},
         0,
         2,
         0},
        {"of two left out, one covering the other, only the later is drawn",
         {uRedCorner, tile(14, 0, 0, 32, 48, webp(32, 48, 255, 255, 0))},
         {{8, 8, 255, 255, 0}, {24, 40, 255, 255, 0}},
         1,
         1,
         0},
        {"of two left out, the earlier is drawn when the later does not decode",
         {uRedCorner, tile(14, 0, 0, 32, 48, Bytes(64, 0x5A))},
         {{8, 8, 255, 0, 0}, {24, 40, 255, 255, 255}},
         0,
         1,
         1},
    };
    const ScreenDeltaBuilder uCover = tile(14, 0, 0, 32, 48, webp(32, 48, 0, 255, 0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        std::vector<ScreenDeltaBuilder> vDeltas = row.vBefore;
        vDeltas.push_back(uCover);
        const auto pTick = Tick(vDeltas);
        Replay oReplay;
        // Every delta here draws one tile: the first pulse once all the deltas before the
        // cover's were begun comes after the last of their tiles.
        const int64_t iBefore = static_cast<int64_t>(row.vBefore.size());
        oReplay.oScreen.SetPulse([&] {
            if (oReplay.uAccount.iDeltas >= iBefore)
                oReplay.bStop = true;
        });
        oReplay.oScreen.ApplySlot(pTick.get());
        ASSERT_TRUE(oReplay.bStop.load());
        EXPECT_EQ(oReplay.uAccount.iDeltas, iBefore) << "the cover's delta was begun";
        EXPECT_EQ(oReplay.uAccount.iDrawingItemsUnseen, row.iUnseen);
        EXPECT_EQ(oReplay.uAccount.iTilesDrawn, row.iDrawn);
        EXPECT_EQ(oReplay.uAccount.iTilesFailed, row.iFailed);
        const Bytes sScreen = oReplay.Screen();
        ASSERT_EQ(sScreen.size(), size_t(W) * H * 4);
        for (const Probe& p : row.vProbes) {
            const uint8_t* q = &sScreen[(size_t(p.y) * W + p.x) * 4];
            EXPECT_NEAR(q[2], p.r, 2) << p.x << "," << p.y;
            EXPECT_NEAR(q[1], p.g, 2) << p.x << "," << p.y;
            EXPECT_NEAR(q[0], p.b, 2) << p.x << "," << p.y;
        }

        // Not stopped, the cover is what the left half shows.
        Replay oWhole;
        oWhole.oScreen.ApplySlot(Tick(vDeltas).get());
        const Bytes sWhole = oWhole.Screen();
        ASSERT_EQ(sWhole.size(), size_t(W) * H * 4);
        const uint8_t* q = &sWhole[(size_t(8) * W + 8) * 4];
        EXPECT_TRUE(q[0] == 0 && q[1] == 255 && q[2] == 0);
    }
}

// Stop falling between the drawing items of deltas a later delta of the tick makes a new screen
// after, and that delta: the screen they drew into is the last one, and shows what they make of
// it, in order, with the screen-video pictures among them; the same as a tick that ended before
// the new screen's delta (its pixels, its output frame with the cursor). Each delta
// of a row is applied whole; Stop comes after the last, before the new screen of 32 x 32.
TEST(ScreenCompositor, StopBeforeANewScreenDrawsTheItemsLeftOutForIt) {
    const int W = 64, H = 48;
    auto webp = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        const auto p = TestPattern::Solid(w, h, r, g, b);
        return TileEncoder::EncodeLosslessWebP(p.data(), w, h);
    };
    Vp9FrameEncoder oVideo;
    ASSERT_TRUE(oVideo.Init(W, H));
    Vp9FrameEncoder::Frame uYellow;
    ASSERT_TRUE(oVideo.Encode(TestPattern::Solid(W, H, 255, 255, 0).data(), true, uYellow));
    auto sized = [&] { return Sized(W, H); };
    auto item = [](auto fAdd) {
        ScreenDeltaBuilder b;
        fAdd(b);
        return b;
    };
    struct Probe {
        int x, y;
        int r, g, b;
    };
    struct Row {
        const char* sWhat;
        std::vector<ScreenDeltaBuilder> vBefore;  // the deltas before the new screen's
        // Pixels of the screen after Stop (a new screen is white), and of the output frame,
        // where the desktop fills 160 x 120 (0xAARRGGBB).
        std::vector<Probe> vProbes;
        int64_t iUnseen, iDrawn, iFailed;
        int iFrameX = -1, iFrameY = -1;
        uint32_t uFramePixel = 0;
    };
    ScreenDeltaBuilder uTile = sized();
    uTile.AddTile(14, 8, 8, 16, 16, webp(16, 16, 255, 0, 0));
    ScreenDeltaBuilder uVideo = sized();
    uVideo.AddScreenVideo(0, 0, uYellow.m_oData);
    ScreenDeltaBuilder uCorner = sized();
    uCorner.AddTile(14, 0, 0, 16, 16, webp(16, 16, 255, 0, 0));
    ScreenDeltaBuilder uCursor = sized();
    uCursor.AddCursorShape(20, 20, 4, 4, Png(4, 4, 255, 0, 0), 3);
    const Row rows[] = {
        {"a tile", {uTile}, {{10, 10, 255, 0, 0}, {23, 23, 255, 0, 0}, {40, 30, 255, 255, 255}}, 0, 1, 0},
        {"a tile reaching past the screen, drawn where it lies on it",
         {item([&](ScreenDeltaBuilder& b) {
             b = sized();
             b.AddTile(2, 56, 40, 16, 16, Png(16, 16, 0, 0, 255));
         })},
         {{63, 47, 0, 0, 255}, {56, 40, 0, 0, 255}, {55, 40, 255, 255, 255}},
         0,
         1,
         0},
        {"a screen-video picture, then a tile over it",
         {uVideo, item([&](ScreenDeltaBuilder& b) { b.AddTile(2, 0, 0, 8, 8, Png(8, 8, 0, 0, 255)); })},
         {{2, 2, 0, 0, 255}, {40, 30, 255, 255, 0}},
         0,
         1,
         0},
        {"a tile, then a screen-video picture over it: the tile stays out",
         {uTile, item([&](ScreenDeltaBuilder& b) { b.AddScreenVideo(0, 0, uYellow.m_oData); })},
         {{10, 10, 255, 255, 0}, {40, 30, 255, 255, 0}},
         1,
         0,
         0},
        {"a copied rectangle",
         {uCorner, item([](ScreenDeltaBuilder& b) { b.AddCopyRect(32, 0, 16, 16, 32, 0); })},
         {{8, 8, 255, 0, 0}, {40, 8, 255, 0, 0}, {40, 24, 255, 255, 255}},
         0,
         1,
         0},
        {"a move between a tile and a later one covering it: both count",
         {uCorner, item([](ScreenDeltaBuilder& b) { b.AddCopyRect(32, 0, 16, 16, 32, 0); }),
          item([&](ScreenDeltaBuilder& b) { b.AddTile(14, 0, 0, 16, 16, webp(16, 16, 0, 255, 0)); })},
         {{8, 8, 0, 255, 0}, {40, 8, 255, 0, 0}},
         0,
         2,
         0},
        {"of two tiles, one covering the other, only the later is drawn",
         {uTile, item([&](ScreenDeltaBuilder& b) { b.AddTile(14, 0, 0, 32, 32, webp(32, 32, 0, 255, 0)); })},
         {{10, 10, 0, 255, 0}, {40, 30, 255, 255, 255}},
         1,
         1,
         0},
        {"a tile that does not decode",
         {item([&](ScreenDeltaBuilder& b) {
             b = sized();
             b.AddTile(14, 0, 0, 16, 16, Bytes(64, 0x5A));
         })},
         {{8, 8, 255, 255, 255}},
         0,
         0,
         1},
        {"a screen made anew between them: only what the later screen's items draw",
         {uTile, item([&](ScreenDeltaBuilder& b) {
             b = Sized(W, H - 8);
             b.AddTile(2, 24, 0, 8, 8, Png(8, 8, 0, 0, 255));
         })},
         {{10, 10, 255, 255, 255}, {26, 2, 0, 0, 255}},
         1,
         1,
         0},
        // The desktop is the 64 x 48 screen scaled by 2.5: the cursor at 20, 20 lies at 50, 50.
        {"a cursor", {uCursor}, {{20, 20, 255, 255, 255}}, 0, 0, 0, 51, 51, 0xFFFF0000u},
    };
    ScreenDeltaBuilder uNewScreen = Sized(32, 32);
    uNewScreen.AddTile(2, 0, 0, 8, 8, Png(8, 8, 0, 255, 0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        std::vector<ScreenDeltaBuilder> vDeltas = row.vBefore;
        vDeltas.push_back(uNewScreen);
        Replay oReplay;
        // No delta before the new screen's pulses before it ends (their drawing items are left
        // out, their screen video decoded where it is met): the first pulse once all of them
        // were begun comes after the last.
        const int64_t iBefore = static_cast<int64_t>(row.vBefore.size());
        oReplay.oScreen.SetPulse([&] {
            if (oReplay.uAccount.iDeltas >= iBefore)
                oReplay.bStop = true;
        });
        oReplay.oScreen.ApplySlot(Tick(vDeltas).get());
        ASSERT_TRUE(oReplay.bStop.load());
        EXPECT_EQ(oReplay.uAccount.iDeltas, iBefore) << "the new screen's delta was begun";
        oReplay.oScreen.DrawCursor(oReplay.oScreen.DesktopScale());
        EXPECT_EQ(oReplay.uAccount.iDrawingItemsUnseen, row.iUnseen);
        EXPECT_EQ(oReplay.uAccount.iTilesDrawn, row.iDrawn);
        EXPECT_EQ(oReplay.uAccount.iTilesFailed, row.iFailed);
        const Bytes sScreen = oReplay.Screen();
        const int iWidth = oReplay.oScreen.GetScreenBuffer().m_hWidth;
        ASSERT_FALSE(sScreen.empty());
        for (const Probe& p : row.vProbes) {
            const uint8_t* q = &sScreen[(size_t(p.y) * iWidth + p.x) * 4];
            EXPECT_NEAR(q[2], p.r, 8) << p.x << "," << p.y;
            EXPECT_NEAR(q[1], p.g, 8) << p.x << "," << p.y;
            EXPECT_NEAR(q[0], p.b, 8) << p.x << "," << p.y;
        }
        if (row.iFrameX >= 0) {
            const uint32_t uPixel = oReplay.FramePixel(row.iFrameX, row.iFrameY);
            EXPECT_EQ(uPixel, row.uFramePixel) << std::hex << uPixel;
        }

        // The tick ended before the new screen's delta: the same screen and output frame (its
        // account may differ: it draws a tile a later screen-video picture writes over).
        Replay oBefore;
        oBefore.oScreen.ApplySlot(Tick(row.vBefore).get());
        oBefore.oScreen.DrawCursor(oBefore.oScreen.DesktopScale());
        EXPECT_TRUE(oBefore.Screen() == sScreen);
        EXPECT_TRUE(oBefore.oCanvas.GetPixels() == oReplay.oCanvas.GetPixels());

        // Not stopped, the tick ends with the new screen, which holds its own tile alone.
        Replay oWhole;
        oWhole.oScreen.ApplySlot(Tick(vDeltas).get());
        Replay oFresh;
        oFresh.Apply({uNewScreen});
        EXPECT_TRUE(oWhole.Screen() == oFresh.Screen());
        EXPECT_EQ(oWhole.uAccount.iTilesDrawn, 1);
        // Every drawing item before it was left out.
        int64_t iItemsBefore = 0;
        const auto pBefore = Tick(row.vBefore);
        for (const ScreenUpdateDelta* pDelta : pBefore->m_oScreenUpdateDeltaList)
            for (int i = 0; i < pDelta->m_hNumberOfImage; ++i)
                iItemsBefore += ScreenItemPainter::IsDrawingItem(pDelta->m_oScreenUpdateItem[i].m_iType);
        EXPECT_EQ(oWhole.uAccount.iDrawingItemsUnseen, iItemsBefore);
    }
}

// Drawn after Stop, the items left out cost what they would have at their turn, and a kilobyte
// of moves of a whole screen may ask for seconds of it: the work stops once it reaches a
// screen's pixels (at least STOP_DRAWING_MIN_PIXELS), the items after that stay out, and the log
// says how many. The picture is what the items drawn make of the screen.
TEST(ScreenCompositor, StopDrawsTheItemsLeftOutUpToAScreenOfWork) {
    LogFixture log("stop-drawing-budget");
    ASSERT_TRUE(log.Start());
    // A screen of STOP_DRAWING_MIN_PIXELS: the tile and one move of the screen spend the budget.
    const int W = 2048, H = 2048;
    ASSERT_EQ(int64_t(W) * H, ScreenCompositor::STOP_DRAWING_MIN_PIXELS);
    constexpr int MOVES = 50;
    auto deltas = [&](int iMoves) {
        ScreenDeltaBuilder a = Sized(W, H);
        a.AddTile(2, 0, 0, 64, 64, Png(64, 64, 255, 0, 0));
        for (int i = 0; i < iMoves; ++i)
            a.AddCopyRect(0, 1, W, H - 1, 0, 1);
        return a;
    };
    ScreenDeltaBuilder uNewScreen = Sized(32, 32);
    Replay oReplay;
    oReplay.oScreen.SetPulse([&] {
        if (oReplay.uAccount.iDeltas >= 1)
            oReplay.bStop = true;
    });
    oReplay.oScreen.ApplySlot(Tick({deltas(MOVES), uNewScreen}).get());
    ASSERT_TRUE(oReplay.bStop.load());
    EXPECT_EQ(oReplay.uAccount.iTilesDrawn, 1);
    EXPECT_EQ(oReplay.uAccount.iDrawingItemsUnseen, MOVES - 1) << "the tile and one move are drawn";
    const std::string sLog = log.LogText();
    EXPECT_NE(sLog.find("of the drawing items left out of the tick, " + std::to_string(MOVES - 1) + " stay out"),
              std::string::npos)
        << sLog;
    // The tile moved down one row, as the tile and its first move alone leave the screen.
    Replay oPrefix;
    oPrefix.Apply({deltas(1)});
    EXPECT_TRUE(oPrefix.Screen() == oReplay.Screen());
    const Bytes sScreen = oReplay.Screen();
    ASSERT_EQ(sScreen.size(), size_t(W) * H * 4);
    // Green at x = 0: 0 where the tile's red lies (rows 0 to 64: it moved down a row, leaving its
    // first row), 255 on the white below.
    EXPECT_EQ(sScreen[1], 0);
    EXPECT_EQ(sScreen[(size_t(64) * W) * 4 + 1], 0) << "the tile was not moved";
    EXPECT_EQ(sScreen[(size_t(65) * W) * 4 + 1], 255) << "the tile was moved more than once";

    // A tile left out for a later one covering it, which decodes: that one is drawn even when the
    // budget runs out before its turn (a blue PNG picture of the screen spends it), and the
    // corner shows the cover, not the picture; a tile after it stays out.
    ScreenDeltaBuilder b = Sized(W, H);
    b.AddTile(14, 0, 0, 64, 64, TileEncoder::EncodeLosslessWebP(TestPattern::Solid(64, 64, 255, 0, 0).data(), 64, 64));
    b.AddTile(2, 0, 0, W, H, Png(W, H, 0, 0, 255));
    b.AddTile(14, 0, 0, 64, 64, TileEncoder::EncodeLosslessWebP(TestPattern::Solid(64, 64, 0, 255, 0).data(), 64, 64));
    b.AddTile(2, 100, 100, 8, 8, Png(8, 8, 255, 0, 0));
    Replay oCovered;
    oCovered.oScreen.SetPulse([&] {
        if (oCovered.uAccount.iDeltas >= 1)
            oCovered.bStop = true;
    });
    oCovered.oScreen.ApplySlot(Tick({b, uNewScreen}).get());
    ASSERT_TRUE(oCovered.bStop.load());
    EXPECT_EQ(oCovered.uAccount.iTilesDrawn, 2) << "the picture and the cover";
    EXPECT_EQ(oCovered.uAccount.iDrawingItemsUnseen, 2) << "the covered tile and the one past the budget";
    const Bytes sCovered = oCovered.Screen();
    ASSERT_EQ(sCovered.size(), size_t(W) * H * 4);
    auto pixel = [&](int x, int y) { return &sCovered[(size_t(y) * W + x) * 4]; };
    EXPECT_TRUE(pixel(8, 8)[0] == 0 && pixel(8, 8)[1] == 255 && pixel(8, 8)[2] == 0) << "the cover";
    EXPECT_TRUE(pixel(104, 104)[0] == 255 && pixel(104, 104)[1] == 0 && pixel(104, 104)[2] == 0) << "the picture";
}

// Once Stop is set, a delta already begun leaves its items undone: its cursor shapes (once
// decoded one by one, for a minute) as well as its tiles.
TEST(ScreenCompositor, StopLeavesTheItemsOfADeltaUndone) {
    Replay oReplay;
    ScreenDeltaBuilder b = Sized(160, 120);
    b.AddCursorShape(20, 20, 4, 4, Png(4, 4, 255, 0, 0), 3);
    b.AddTile(2, 0, 0, 4, 4, Png(4, 4, 0, 255, 0));
    const auto pTick = Tick({b});
    oReplay.bStop = true;
    oReplay.oScreen.ScreenUpdate(pTick->m_oScreenUpdateDeltaList.front());
    EXPECT_EQ(oReplay.uAccount.iTilesDrawn, 0);
    oReplay.oScreen.DrawCursor(1.0f);
    EXPECT_NE(oReplay.FramePixel(21, 21), 0xFFFF0000u) << "the cursor shape was taken";
}

// Stop falling between a tile and the later tile covering it: the covered tile was left out
// once its cover had decoded, but the cover's delta is never applied, so the screen shows
// nothing of the cover (once, the held cover was drawn all the same at the tick's end) and the
// covered tile instead (once, its place kept the screen from before the tick).
TEST(ScreenCompositor, StopBetweenACoveredTileAndItsCoverShowsNothingOfTheCover) {
    const int W = 64, H = 48;
    auto webp = [](uint8_t r, uint8_t g, uint8_t b, int w, int h) {
        const auto p = TestPattern::Solid(w, h, r, g, b);
        return TileEncoder::EncodeLosslessWebP(p.data(), w, h);
    };
    ScreenDeltaBuilder a = Sized(W, H), b, c;
    a.AddTile(14, 0, 0, W, H, webp(255, 0, 0, W, H));
    b.AddTile(2, 0, 0, 8, 8, Png(8, 8, 0, 0, 255));
    c.AddTile(14, 0, 0, W, H, webp(0, 255, 0, W, H));
    const auto pTick = Tick({a, b, c});
    ASSERT_EQ(pTick->m_oScreenUpdateDeltaList.size(), 3u);

    Replay oReplay;
    // The first pulse comes once the cover has been decoded ahead of its turn, for the covered
    // tile of the first delta: Stop is pressed there.
    int iPulses = 0;
    oReplay.oScreen.SetPulse([&] {
        if (++iPulses == 1)
            oReplay.bStop = true;
    });
    oReplay.oScreen.ApplySlot(pTick.get());
    ASSERT_TRUE(oReplay.bStop.load());
    // Left out while its cover was to come, then drawn when the cover would not.
    EXPECT_EQ(oReplay.uAccount.iDrawingItemsUnseen, 0) << "the covered tile is still left out";
    EXPECT_EQ(oReplay.uAccount.iTilesDrawn, 1);
    const Bytes sScreen = oReplay.Screen();
    ASSERT_EQ(sScreen.size(), size_t(W) * H * 4);
    size_t iGreen = 0, iRed = 0;
    for (size_t i = 0; i < sScreen.size(); i += 4) {
        iGreen += sScreen[i] == 0 && sScreen[i + 1] == 255 && sScreen[i + 2] == 0;
        iRed += sScreen[i] == 0 && sScreen[i + 1] == 0 && sScreen[i + 2] == 255;
    }
    EXPECT_EQ(iGreen, 0u) << "pixels of the cover, whose delta was never applied";
    EXPECT_EQ(iRed, size_t(W) * H) << "the covered tile, whose delta was applied, is not drawn whole";
    // The output frame holds no pixel of the cover either, and the covered tile (0xAARRGGBB).
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_NE(oReplay.FramePixel(x, y) & 0xFFFFFF, 0x00FF00u) << x << "," << y;
    const uint32_t uMiddle = oReplay.FramePixel(80, 60);
    EXPECT_TRUE((uMiddle >> 16 & 0xFF) > 240 && (uMiddle >> 8 & 0xFF) < 16 && (uMiddle & 0xFF) < 16)
        << std::hex << uMiddle;

    // Without Stop the same tick ends with the cover over the whole screen.
    Replay oWhole;
    oWhole.oScreen.ApplySlot(Tick({a, b, c}).get());
    const Bytes sWhole = oWhole.Screen();
    ASSERT_EQ(sWhole.size(), size_t(W) * H * 4);
    for (size_t i = 0; i < sWhole.size(); i += 4)
        ASSERT_TRUE(sWhole[i] == 0 && sWhole[i + 1] == 255 && sWhole[i + 2] == 0) << i / 4;
}
