#include "gui/FrameComposer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/CursorImage.h"
#include "media/CameraFrame.h"
#include "media/codecs/CxImage.h"

namespace {

uint32_t Pixel(const FrameComposer& c, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, c.GetPixels().data() + (size_t(y) * c.m_iTargetWidth + x) * 4, 4);
    return v;
}

std::vector<uint8_t> Solid(int w, int h, uint32_t v) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4)
        std::memcpy(&p[i], &v, 4);
    return p;
}

std::unique_ptr<CameraFrame> SolidCamera(int w, int h, uint32_t v) {
    std::unique_ptr<CameraFrame> f(CameraFrame::Create(1, uint16_t(w), uint16_t(h)));
    for (size_t i = 0; i < size_t(w) * h * 4; i += 4)
        std::memcpy(f->m_pPixels + i, &v, 4);
    return f;
}

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A 4 x 4 cursor as PNG: black and white pixels, half-transparent grey, the rest transparent.
std::vector<uint8_t> CursorPng() {
    std::vector<uint8_t> o(4 * 4 * 4, 0);
    auto Set = [&](int x, int y, uint8_t v, uint8_t a) {
        uint8_t* p = &o[(y * 4 + x) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = a;
    };
    Set(0, 0, 0, 255);
    Set(1, 1, 255, 255);
    Set(2, 2, 128, 128);
    Set(3, 3, 0, 255);
    CxImage oImage;
    EXPECT_TRUE(oImage.CreateFromArray(o.data(), 4, 4, 32, 16, false));
    uint8_t* p = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(oImage.Encode(p, n, CXIMAGE_FORMAT_PNG));
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

// A background that differs from pixel to pixel, so that what lies under the cursor shows.
void PaintBackground(FrameComposer& c) {
    std::vector<uint8_t> v(size_t(c.m_iTargetWidth) * c.m_iTargetHeight * 4);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(i * 7 + i / 97);
    c.SetPixels(v.data(), c.m_iTargetWidth, c.m_iTargetHeight, 0, 0, 0, 0, c.m_iTargetWidth, c.m_iTargetHeight,
                nullptr, 0);
}

}  // namespace

// The frame is refused beyond the composer's side limit, before anything is allocated, and a new
// target size drops the old frame so that nothing draws into pixels its size no longer fits.
TEST(FrameComposer, SizesBeyondTheLimitMakeNoFrame) {
    struct Row {
        const char* sWhat;
        int w, h, iMaxSide;
        bool bMade;
    } rows[] = {
        {"an ordinary frame", 320, 240, FrameComposer::MAX_SIDE, true},
        {"no width", 0, 240, FrameComposer::MAX_SIDE, false},
        {"a negative height", 320, -1, FrameComposer::MAX_SIDE, false},
        {"wider than the composer's limit", 801, 240, 800, false},
        {"at the composer's limit", 800, 240, 800, true},
    };
    for (const Row& r : rows) {
        FrameComposer c(r.w, r.h, r.iMaxSide);
        EXPECT_EQ(c.Setup(), r.bMade) << r.sWhat;
        EXPECT_EQ(c.HasFrame(), r.bMade) << r.sWhat;
        EXPECT_EQ(c.GetPixels().size(), r.bMade ? size_t(r.w) * r.h * 4 : 0u) << r.sWhat;
    }
    FrameComposer c(64, 48);
    ASSERT_TRUE(c.Setup());
    c.SetTargetSize(128, 96);
    EXPECT_FALSE(c.HasFrame());
    const std::vector<uint8_t> v = Solid(8, 8, kWhite);
    c.SetPixels(v.data(), 8, 8, 100, 80, 0, 0, 128, 96, nullptr, 0);
    c.FillBlack(0, 0, 128, 96);
    EXPECT_TRUE(c.GetPixels().empty());
}

// Setting an image: only what lies inside the frame, the clip rectangle and outside the excluded
// rectangle changes, and exactly those rows are reported as changed.
TEST(FrameComposer, SetPixelsKeepsToClipAndExclusion) {
    struct Row {
        const char* sWhat;
        int x, y, w, h;              // the image
        int cx, cy, cw, ch;          // the clip rectangle
        bool bExclude;               // leave out (8, 8, 8, 8), moved down by iDy
        int iDy;
        int iFirstRow, iEndRow;      // rows reported
    } rows[] = {
        {"inside", 4, 4, 8, 8, 0, 0, 32, 32, false, 0, 4, 12},
        {"past the frame's corner", 28, 28, 8, 8, 0, 0, 32, 32, false, 0, 28, 32},
        {"before the frame's corner", -4, -4, 8, 8, 0, 0, 32, 32, false, 0, 0, 4},
        {"clipped to a window", 0, 0, 32, 32, 10, 12, 6, 4, false, 0, 12, 16},
        {"around an excluded rectangle", 0, 0, 32, 32, 0, 0, 32, 32, true, 0, 0, 32},
        {"around an excluded rectangle moved down", 0, 0, 32, 32, 0, 0, 32, 32, true, 5, 0, 32},
        {"wholly outside the clip", 0, 0, 8, 8, 20, 20, 4, 4, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        FrameComposer c(32, 32);
        ASSERT_TRUE(c.Setup());
        int a = 0, b = 0;
        c.TakeChangedRows(a, b);
        LayoutWindow uExclude;
        uExclude.Set(8, 8, 8, 8);
        const std::vector<uint8_t> v = Solid(r.w, r.h, kWhite);
        c.SetPixels(v.data(), r.w, r.h, r.x, r.y, r.cx, r.cy, r.cw, r.ch, r.bExclude ? &uExclude : nullptr, r.iDy);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool bInImage = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                const bool bInClip = x >= r.cx && x < r.cx + r.cw && y >= r.cy && y < r.cy + r.ch;
                const bool bExcluded = r.bExclude && x >= 8 && x < 16 && y >= 8 + r.iDy && y < 16 + r.iDy;
                ASSERT_EQ(Pixel(c, x, y), bInImage && bInClip && !bExcluded ? kWhite : 0u)
                    << r.sWhat << " at " << x << ", " << y;
            }
        c.TakeChangedRows(a, b);
        EXPECT_EQ(a, r.iFirstRow) << r.sWhat;
        EXPECT_EQ(b, r.iEndRow) << r.sWhat;
    }
}

// A camera in its window: covering fills it, fitting leaves bars (black only when the window
// is blacked first), a cut is drawn stretched to the window, and a cut that does not lie
// inside the frame draws nothing.
TEST(FrameComposer, CamerasStayInsideTheirWindows) {
    struct Row {
        const char* sWhat;
        bool bCut;
        FrameComposer::CameraScaling eScaling;
        int cx, cy, cw, ch;  // the cut
        bool bFillBlack;
        uint32_t uCorner;    // the window's top-left pixel afterwards
        uint32_t uMiddle;    // the window's middle pixel afterwards
    } rows[] = {
        {"cover", false, FrameComposer::CameraScaling::COVER, 0, 0, 0, 0, false, kWhite, kWhite},
        {"fit, bars keep what was there", false, FrameComposer::CameraScaling::FIT, 0, 0, 0, 0, false, 0x11111111u,
         kWhite},
        {"fit, bars black", false, FrameComposer::CameraScaling::FIT, 0, 0, 0, 0, true, 0u, kWhite},
        {"a cut", true, FrameComposer::CameraScaling::COVER, 10, 0, 20, 20, false, kWhite, kWhite},
        {"a cut past the frame's edge", true, FrameComposer::CameraScaling::COVER, 30, 0, 20, 20, false,
         0x11111111u, 0x11111111u},
        {"a cut at a negative row, window blacked", true, FrameComposer::CameraScaling::COVER, 0, -1, 20, 20, true,
         0u, 0u},
    };
    for (const Row& r : rows) {
        FrameComposer c(64, 64);
        ASSERT_TRUE(c.Setup());
        const std::vector<uint8_t> vGrey = Solid(64, 64, 0x11111111u);
        c.SetPixels(vGrey.data(), 64, 64, 0, 0, 0, 0, 64, 64, nullptr, 0);
        // A 40 x 20 camera in a 20 x 20 window at (10, 10).
        std::unique_ptr<CameraFrame> f = SolidCamera(40, 20, kWhite);
        if (r.bCut)
            c.DrawCameraCut(*f, r.cx, r.cy, r.cw, r.ch, 10, 10, 20, 20, r.bFillBlack);
        else
            c.DrawCameraScaled(*f, 10, 10, 20, 20, r.eScaling, r.bFillBlack, nullptr, 0);
        EXPECT_EQ(Pixel(c, 10, 10), r.uCorner) << r.sWhat;
        EXPECT_EQ(Pixel(c, 20, 20), r.uMiddle) << r.sWhat;
        // Nothing outside the window.
        EXPECT_EQ(Pixel(c, 9, 20), 0x11111111u) << r.sWhat;
        EXPECT_EQ(Pixel(c, 30, 20), 0x11111111u) << r.sWhat;
        EXPECT_EQ(Pixel(c, 20, 9), 0x11111111u) << r.sWhat;
        EXPECT_EQ(Pixel(c, 20, 30), 0x11111111u) << r.sWhat;
    }
}

// The clipped cursor gives, inside its clip rectangle, exactly the pixels of the cursor drawn
// straight into the frame, and leaves everything else as it was, also where the cursor runs
// past the frame's edges.
TEST(FrameComposer, ClippedCursorMatchesTheDirectDrawingInsideItsClip) {
    const std::vector<uint8_t> vPng = CursorPng();
    CursorImage oCursor;
    ASSERT_TRUE(oCursor.Load(vPng.data(), uint32_t(vPng.size())));
    struct Row {
        const char* sWhat;
        int x, y;
        int cx, cy, cw, ch;  // the clip rectangle
    } rows[] = {
        {"inside, the whole frame as clip", 10, 10, 0, 0, 40, 30},
        {"past the right and bottom edges", 36, 26, 0, 0, 40, 30},
        {"before the left and top edges", -3, -5, 0, 0, 40, 30},
        {"half inside a small clip", 10, 10, 14, 12, 10, 10},
        {"outside its clip", 10, 10, 30, 20, 5, 5},
    };
    for (const Row& r : rows) {
        FrameComposer oDirect(40, 30), oClipped(40, 30);
        ASSERT_TRUE(oDirect.Setup());
        ASSERT_TRUE(oClipped.Setup());
        PaintBackground(oDirect);
        PaintBackground(oClipped);
        const std::vector<uint8_t> vBefore = oClipped.GetPixels();
        int iDrawnW = 0, iDrawnH = 0;
        oDirect.DrawCursor(oCursor, r.x, r.y, 8, 8, iDrawnW, iDrawnH);
        EXPECT_EQ(iDrawnW, 8) << r.sWhat;
        EXPECT_EQ(iDrawnH, 8) << r.sWhat;
        oClipped.DrawCursorClipped(oCursor, r.x, r.y, 8, 8, r.cx, r.cy, r.cw, r.ch);
        auto Before = [&](int x, int y) {
            uint32_t v = 0;
            std::memcpy(&v, vBefore.data() + (size_t(y) * 40 + x) * 4, 4);
            return v;
        };
        int iDrawn = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool bInClip = x >= r.cx && x < r.cx + r.cw && y >= r.cy && y < r.cy + r.ch;
                ASSERT_EQ(Pixel(oClipped, x, y), bInClip ? Pixel(oDirect, x, y) : Before(x, y))
                    << r.sWhat << " at " << x << ", " << y;
                iDrawn += Pixel(oDirect, x, y) != Before(x, y);
            }
        // The cursor is drawn at all (its opaque pixels lie inside the frame in every row).
        EXPECT_GT(iDrawn, 0) << r.sWhat;
    }
}
