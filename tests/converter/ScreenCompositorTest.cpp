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

// A screen changing size back and forth within a tick, drawing a pixel in every delta, costs
// one allocation and one filling of the largest screen: a new screen puts the window colour
// back only where the one before it was drawn.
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
    oReplay.Apply(vDeltas);
    const ConversionAccount& a = oReplay.uAccount;
    EXPECT_EQ(a.iScreenBuffersMade, DELTAS) << "every delta makes its screen anew";
    EXPECT_EQ(a.iTilesDrawn, DELTAS);
    EXPECT_EQ(a.iScreenMemoryAllocations, 1);
    EXPECT_LE(a.iScreenBytesFilled, int64_t(W) * H * 4 + DELTAS * 4);
    // The last screen holds its own pixel alone.
    Replay oFresh;
    oFresh.Apply({vDeltas.back()});
    EXPECT_EQ(oReplay.Screen(), oFresh.Screen());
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
