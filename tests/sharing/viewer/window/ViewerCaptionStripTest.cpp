/*
 * Checks the strip of caption buttons without any window: where the buttons stand, which point
 * hits which button, what a press, its moves and its release lead to, and what is painted into a
 * 32-bit pixel buffer. Nearly all mouse points are worked out from ButtonRect, so the tests follow
 * the layout instead of repeating it. Press arms a button, Move changes only how the armed one
 * looks, and Release ends the press and may give a command. Painting reads that same pressed
 * state.
 */
#include "sharing/viewer/window/ViewerCaptionStrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int ZOOM = ViewerCaptionStrip::CAPTION_ZOOM;
constexpr int CONTROL_ALT_DELETE = ViewerCaptionStrip::CAPTION_CONTROL_ALT_DELETE;
constexpr int STRIP_WIDTH = 400;

// The standalone window's first two buttons: zoom at the right, Ctrl+Alt+Del left of it.
ViewerCaptionStrip TwoButtons() {
    // Index 0 is the button added first and the one furthest right; each further button goes to
    // the left of the one before.
    ViewerCaptionStrip o;
    o.SetStripWidth(STRIP_WIDTH);
    o.InsertButton(ZOOM, 2);
    o.InsertButton(CONTROL_ALT_DELETE, 2);
    return o;
}

TEST(ViewerCaptionStripTest, ButtonsStandRightToLeftAndHitTestsReachTwoPixelsAboveAndBelow) {
    ViewerCaptionStrip o = TwoButtons();
    const ViewerCaptionStrip::Rect r0 = o.ButtonRect(0);
    const ViewerCaptionStrip::Rect r1 = o.ButtonRect(1);
    EXPECT_EQ(r0.iRight, STRIP_WIDTH - ViewerCaptionStrip::RIGHT_MARGIN);
    // An empty button has a square face of the usual width plus the 2-pixel frame on both sides.
    EXPECT_EQ(r0.iRight - r0.iLeft, ViewerCaptionStrip::EMPTY_BUTTON_SIZE + 4);
    EXPECT_EQ(r0.iBottom - r0.iTop, ViewerCaptionStrip::CAPTION_BUTTON_SIZE);
    EXPECT_EQ(r1.iRight, r0.iLeft - 2) << "the spacing separates the buttons";
    EXPECT_EQ(o.StripHeight(), ViewerCaptionStrip::CAPTION_BUTTON_SIZE + 2 * ViewerCaptionStrip::STRIP_MARGIN);

    const int xMid = (r0.iLeft + r0.iRight) / 2;
    // Rectangles are half open: column iLeft belongs to the button and column iRight does not. The
    // vertical slop is two rows each way. Above, that is iTop - 2 and iTop - 1; below, it is
    // iBottom and iBottom + 1, since iBottom is itself the first row outside. Sideways there is no
    // slop, so the gap between two buttons hits neither.
    const struct {
        const char* sWhat;
        int x, y, iExpected;
    } aRows[] = {
        {"middle of zoom", xMid, 14, 0},
        {"middle of Ctrl+Alt+Del", (r1.iLeft + r1.iRight) / 2, 14, 1},
        {"two pixels above", xMid, r0.iTop - 2, 0},
        {"three pixels above", xMid, r0.iTop - 3, -1},
        {"last row of the slop below", xMid, r0.iBottom + 1, 0},
        {"just below the slop", xMid, r0.iBottom + 2, -1},
        {"left edge", r0.iLeft, 14, 0},
        {"right edge is outside", r0.iRight, 14, -1},
        {"the gap between the buttons", r0.iLeft - 1, 14, -1},
        {"the strip far left", 10, 14, -1},
    };
    for (const auto& r : aRows)
        EXPECT_EQ(o.HitTest(r.x, r.y), r.iExpected) << r.sWhat;
}

enum Op { PRESS, MOVE, RELEASE };
// One mouse event together with the look expected right after it, so that a wrong state shows at
// the step that caused it and not only at the end.
struct Step {
    Op eOp;
    int iWhere;  // 0 zoom, 1 Ctrl+Alt+Del, -1 off every button
    int iShownPressed;  // which button shows pressed afterwards, -1 none
};

// The rows keep two things apart: which button is armed, and whether it is shown pressed. Leaving
// the armed button raises it but keeps it armed, so coming back sinks it again and a release there
// still counts. Moving on to another button never arms that one.
TEST(ViewerCaptionStripTest, OnlyAReleaseOverTheArmedButtonGivesItsCommand) {
    const struct {
        const char* sWhat;
        std::vector<Step> vSteps;
        std::optional<int> oCommand;
    } aRows[] = {
        {"click", {{PRESS, 0, 0}, {RELEASE, 0, -1}}, ZOOM},
        {"leave and release outside", {{PRESS, 0, 0}, {MOVE, -1, -1}, {RELEASE, -1, -1}}, std::nullopt},
        {"leave, come back, release", {{PRESS, 0, 0}, {MOVE, -1, -1}, {MOVE, 0, 0}, {RELEASE, 0, -1}}, ZOOM},
        {"moves inside change nothing", {{PRESS, 1, 1}, {MOVE, 1, 1}, {RELEASE, 1, -1}}, CONTROL_ALT_DELETE},
        {"release over another button", {{PRESS, 0, 0}, {MOVE, 1, -1}, {RELEASE, 1, -1}}, std::nullopt},
        {"press beside the buttons arms nothing", {{PRESS, -1, -1}, {MOVE, 0, -1}, {RELEASE, 0, -1}}, std::nullopt},
        {"a release without a press", {{RELEASE, 0, -1}}, std::nullopt},
    };
    for (const auto& r : aRows) {
        // Each row starts with a new strip, so no press can carry over from the row before.
        ViewerCaptionStrip o = TwoButtons();
        // Gives the centre of a button, or for -1 a point near the left edge, far from both
        // buttons that stand at the right.
        auto Where = [&](int i) {
            if (i < 0)
                return std::pair{10, 14};
            const ViewerCaptionStrip::Rect b = o.ButtonRect(i);
            return std::pair{(b.iLeft + b.iRight) / 2, (b.iTop + b.iBottom) / 2};
        };
        std::optional<int> oCommand;
        for (size_t i = 0; i < r.vSteps.size(); ++i) {
            const Step& s = r.vSteps[i];
            const auto [x, y] = Where(s.iWhere);
            // Press answers whether it hit a button, which tells the caller if the click was the
            // strip's to handle.
            if (s.eOp == PRESS)
                EXPECT_EQ(o.Press(x, y), s.iWhere >= 0) << r.sWhat << " step " << i;
            else if (s.eOp == MOVE)
                o.Move(x, y);
            else
                oCommand = o.Release(x, y);
            // Every button is checked after every step, so a second button that sinks by mistake
            // is noticed too.
            for (int b = 0; b < o.Count(); ++b)
                EXPECT_EQ(o.IsPressed(b), b == s.iShownPressed) << r.sWhat << " step " << i << " button " << b;
        }
        EXPECT_EQ(oCommand, r.oCommand) << r.sWhat;
        // Holds for the rows that give no command as well: a release ends the press wherever it
        // happens.
        EXPECT_FALSE(o.IsMouseDown()) << r.sWhat;
    }
}

// A true answer means that the look changed and a repaint is due. After the press the button is
// already sunk, so a move inside it reports nothing. Leaving it reports once, further moves
// outside stay silent, and coming back reports again.
TEST(ViewerCaptionStripTest, MoveReportsOnlyChangesOfTheArmedButtonsLook) {
    ViewerCaptionStrip o = TwoButtons();
    const ViewerCaptionStrip::Rect b = o.ButtonRect(0);
    EXPECT_FALSE(o.Move(b.iLeft + 1, 14)) << "no press armed";
    ASSERT_TRUE(o.Press(b.iLeft + 1, 14));
    EXPECT_FALSE(o.Move(b.iLeft + 2, 14));
    EXPECT_TRUE(o.Move(10, 14));
    EXPECT_FALSE(o.Move(11, 14));
    EXPECT_TRUE(o.Move(b.iLeft + 2, 14));
}

TEST(ViewerCaptionStripTest, RemovingTheLastButtonDropsItsPressAndStopsWhenNoneIsLeft) {
    ViewerCaptionStrip o = TwoButtons();
    // The rectangle is read before the removal, because index 1 no longer exists afterwards and
    // its old place is still needed for the release.
    const ViewerCaptionStrip::Rect b1 = o.ButtonRect(1);
    ASSERT_TRUE(o.Press(b1.iLeft + 2, 14));
    EXPECT_TRUE(o.RemoveLastButton());
    EXPECT_EQ(o.Count(), 1);
    EXPECT_EQ(o.CommandId(0), ZOOM) << "the last added goes, the first stays";
    // The press belonged to the button that went away. If it stayed armed, the strip would hold an
    // index past its last button.
    EXPECT_FALSE(o.IsMouseDown());
    EXPECT_EQ(o.Release(b1.iLeft + 2, 14), std::nullopt) << "the removed button's press gives nothing";
    EXPECT_TRUE(o.RemoveLastButton());
    EXPECT_TRUE(o.RemoveLastButton()) << "none left: nothing happens, still answered";
    EXPECT_EQ(o.Count(), 0);
    EXPECT_EQ(o.StripHeight(), 0) << "without buttons the shared screen takes the whole client area";
    // This point lay on the zoom button while that was there. Without buttons there is no area
    // left to hit.
    EXPECT_EQ(o.HitTest(STRIP_WIDTH - 10, 14), -1);

    // Ten buttons are offered to the empty strip, and the last one kept is 207, so 200 to 207 stay
    // and 208 and 209 are dropped. InsertButton still answers true for those two, so its result
    // does not tell whether a button was added.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(o.InsertButton(200 + i, 2));
    EXPECT_EQ(o.Count(), ViewerCaptionStrip::MAX_BUTTONS);
    EXPECT_EQ(o.CommandId(ViewerCaptionStrip::MAX_BUTTONS - 1), 207);
}

TEST(ViewerCaptionStripTest, PaintShowsThePressedButtonSunkWithItsPictureMovedAndStaysInTheBuffer) {
    constexpr uint32_t RED = 0xFFFF0000;
    ViewerCaptionStrip o;
    o.SetStripWidth(STRIP_WIDTH);
    o.InsertButton(ZOOM, 2, ViewerCaptionStrip::Picture{4, 4, std::vector<uint32_t>(16, RED)});
    o.InsertButton(CONTROL_ALT_DELETE, 2);
    // A picture whose pixels do not fill it is refused: an empty button of the usual size.
    o.InsertButton(ViewerCaptionStrip::CAPTION_FORCE_REBOOT, 2, ViewerCaptionStrip::Picture{8, 8, std::vector<uint32_t>(3, RED)});
    // An 8 x 8 picture needs 64 pixels and gets 3. Had its size been believed, the button would be
    // 12 wide and painting would read past the pixels.
    EXPECT_EQ(o.ButtonRect(2).iRight - o.ButtonRect(2).iLeft, ViewerCaptionStrip::EMPTY_BUTTON_SIZE + 4);

    // Taller than the strip, so that there are rows below it which must stay untouched.
    const int iHeight = 40;
    const int iStride = STRIP_WIDTH + 8;  // a padded line, as a window image may have
    auto Paint = [&](const ViewerCaptionStrip& s) {
        // The fill value marks pixels that nobody has painted. It shows below the strip and in the
        // 8 padding pixels at the end of each line.
        std::vector<uint32_t> v(size_t(iStride) * iHeight, 0x12345678);
        // The stride is given in bytes, here 408 pixels times 4, while the width and height are in
        // pixels.
        EXPECT_TRUE(s.Paint(v.data(), STRIP_WIDTH, iHeight, iStride * 4));
        return v;
    };
    auto At = [&](const std::vector<uint32_t>& v, int x, int y) { return v[size_t(y) * iStride + size_t(x)]; };
    // Counts the red pixels and finds their leftmost column and topmost row. The count of 16 shows
    // that the 4 x 4 picture is drawn whole, neither clipped nor repeated nor stretched.
    auto Reds = [&](const std::vector<uint32_t>& v, int* pLeft, int* pTop) {
        int n = 0;
        *pLeft = *pTop = INT32_MAX;
        for (int y = 0; y < iHeight; ++y)
            for (int x = 0; x < STRIP_WIDTH; ++x)
                if (At(v, x, y) == RED) {
                    ++n;
                    *pLeft = std::min(*pLeft, x);
                    *pTop = std::min(*pTop, y);
                }
        return n;
    };

    const ViewerCaptionStrip::Rect b = o.ButtonRect(0);
    const std::vector<uint32_t> vRaised = Paint(o);
    int iLeft = 0, iTop = 0;
    EXPECT_EQ(Reds(vRaised, &iLeft, &iTop), 16) << "the whole picture, once";
    // The face is the button less its 2-pixel frame: 4 x 20 for a 4 x 4 picture.
    EXPECT_EQ(iLeft, b.iLeft + 2) << "centred in the face";
    // The face is 20 rows high and the picture 4, which leaves 8 above it, so the picture starts
    // 10 rows below the button's top.
    EXPECT_EQ(iTop, b.iTop + 2 + (20 - 4) / 2) << "centred in the face";
    const int iRaisedLeft = iLeft, iRaisedTop = iTop;
    // The light and the dark edge must differ, or the comparison with the pressed frame further
    // down would prove nothing.
    EXPECT_NE(At(vRaised, b.iLeft, b.iTop), At(vRaised, b.iRight - 1, b.iBottom - 1)) << "a raised frame";
    EXPECT_EQ(At(vRaised, 5, iHeight - 1), 0x12345678u) << "below the strip the screen stays";
    EXPECT_EQ(At(vRaised, STRIP_WIDTH, 5), 0x12345678u) << "the line's padding stays";

    ASSERT_TRUE(o.Press(b.iLeft + 1, 10));
    const std::vector<uint32_t> vPressed = Paint(o);
    EXPECT_EQ(Reds(vPressed, &iLeft, &iTop), 16);
    // A sunk button moves its picture one pixel right and one down, and the count above shows that
    // no part of it is lost.
    EXPECT_EQ(iLeft, iRaisedLeft + 1);
    EXPECT_EQ(iTop, iRaisedTop + 1);
    // Pressing swaps the two edge colours: the top left corner now has what the bottom right one
    // had.
    EXPECT_EQ(At(vPressed, b.iLeft, b.iTop), At(vRaised, b.iRight - 1, b.iBottom - 1)) << "the frame turned";
    // The other buttons look the same.
    const ViewerCaptionStrip::Rect b1 = o.ButtonRect(1);
    for (int y = b1.iTop; y < b1.iBottom; ++y)
        for (int x = b1.iLeft; x < b1.iRight; ++x)
            ASSERT_EQ(At(vPressed, x, y), At(vRaised, x, y)) << x << "," << y;

    // A buffer smaller than the strip is painted only where it exists (ASan guards the rest),
    // and a buffer that cannot be right is refused.
    std::vector<uint32_t> vTiny(size_t(10) * 3, 0);
    // Ten pixels of 4 bytes need a stride of at least 40. So 40 passes, 39 is one byte short, and
    // a width of 11 would need 44. A null buffer or a width of 0 is refused as well.
    EXPECT_TRUE(o.Paint(vTiny.data(), 10, 3, 40));
    EXPECT_FALSE(o.Paint(vTiny.data(), 10, 3, 39));
    EXPECT_FALSE(o.Paint(vTiny.data(), 11, 3, 40));
    EXPECT_FALSE(o.Paint(nullptr, 10, 3, 40));
    EXPECT_FALSE(o.Paint(vTiny.data(), 0, 3, 40));
}

}  // namespace
