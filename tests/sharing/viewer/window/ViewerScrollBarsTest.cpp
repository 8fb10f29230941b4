// The viewer window's scroll bars without a window: which bars a picture needs, and where a
// press or a drag takes the picture.

#include "sharing/viewer/window/ViewerScrollBars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using Bars = ViewerScrollBars;
using Geometry = ViewerWindowGeometry;
// The rows below only hold for a thickness above 10 and up to 100: a 590-high picture must
// overflow 600 - T while a 500-high one still fits.
constexpr int T = Bars::THICKNESS;

TEST(ViewerScrollBarsTest, APictureThatDoesNotFitGetsItsBarAndTheBarMayCallForTheOther) {
    struct Row {
        const char* sName;
        Geometry::Size uClient, uScaled;
        bool bHorizontal, bVertical;
        Geometry::Size uDisplay;
    };
    // In the third row the width 1000 exceeds 800, so the horizontal bar takes T from the height;
    // 590 no longer fits in 600 - T, and the vertical bar follows.
    const Row aRows[] = {
        {"fits", {800, 600}, {800, 600}, false, false, {800, 600}},
        {"wider only, room below for the bar", {800, 600}, {1000, 500}, true, false, {800, 600 - T}},
        {"wider, and the bar then hides the bottom", {800, 600}, {1000, 590}, true, true, {800 - T, 600 - T}},
        {"taller only", {800, 600}, {700, 900}, false, true, {800 - T, 600}},
        {"taller, and the bar then hides the right edge", {800, 600}, {790, 900}, true, true, {800 - T, 600 - T}},
        {"both", {800, 600}, {1600, 1200}, true, true, {800 - T, 600 - T}},
        {"a client smaller than the bars keeps one pixel", {10, 10}, {1600, 1200}, true, true, {1, 1}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Bars o;
        EXPECT_EQ(o.LayOut(r.uClient, r.uScaled), r.uDisplay);
        EXPECT_EQ(o.Has(Bars::Axis::Horizontal), r.bHorizontal);
        EXPECT_EQ(o.Has(Bars::Axis::Vertical), r.bVertical);
    }
    Bars o;
    o.LayOut({800, 600}, {1600, 1200});
    // Each bar stops short of the other, so the T x T corner belongs to neither.
    EXPECT_EQ(o.BarRect(Bars::Axis::Vertical), (Geometry::Rect{800 - T, 0, 800, 600 - T}));
    EXPECT_EQ(o.BarRect(Bars::Axis::Horizontal), (Geometry::Rect{0, 600 - T, 800 - T, 600}));
    // The same object is laid out again, so this shows that bars from the earlier layout are
    // cleared.
    o.LayOut({800, 600}, {400, 300});
    EXPECT_EQ(o.BarRect(Bars::Axis::Vertical), Geometry::Rect{}) << "a bar that went has no place";
}

TEST(ViewerScrollBarsTest, ArrowsStepFivePixelsTroughsFiftyAndTheThumbDragsOverTheWholeRange) {
    Bars o;
    Geometry::View v;
    v.uShared = {1600, 1200};
    v.uDisplay = o.LayOut({800, 600}, {1600, 1200});
    // Far enough from both ends that no step of 5 or 50 is cut off at a limit.
    v.uScroll = {100, 200};
    const Bars::Thumb uThumb = o.ThumbOf(Bars::Axis::Vertical, v);
    const int iLength = o.Length(Bars::Axis::Vertical);
    ASSERT_GT(uThumb.iLength, 0);
    struct Row {
        const char* sName;
        Bars::Axis e;
        int iAlong;
        // No value means the press asks for no new position.
        std::optional<int> oRequested;
    };
    const Row aRows[] = {
        {"up arrow", Bars::Axis::Vertical, 2, 195},
        {"down arrow", Bars::Axis::Vertical, iLength - 2, 205},
        {"trough above the thumb", Bars::Axis::Vertical, uThumb.iStart - 1, 150},
        {"trough below the thumb", Bars::Axis::Vertical, uThumb.iStart + uThumb.iLength, 250},
        {"left arrow moves the other axis' position", Bars::Axis::Horizontal, 0, 95},
        {"the thumb starts a drag instead", Bars::Axis::Vertical, uThumb.iStart + 1, std::nullopt},
        {"beyond the bar", Bars::Axis::Vertical, iLength, std::nullopt},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // A press on the thumb starts a drag, so each row presses a copy and o stays undragged for
        // the part below.
        Bars oCopy = o;
        EXPECT_EQ(oCopy.Press(r.e, r.iAlong, v), r.oRequested);
    }

    const Geometry::Point uLimit = Geometry::ScrollLimit(v);
    ASSERT_TRUE(!o.Press(Bars::Axis::Vertical, uThumb.iStart + 1, v));
    ASSERT_TRUE(o.IsDragging());
    EXPECT_EQ(o.Drag(uThumb.iStart + 1, v), 200) << "not moved: the position it started at";
    EXPECT_EQ(o.Drag(iLength * 4, v), uLimit.y) << "dragged past the end: the last position";
    EXPECT_EQ(o.Drag(-iLength * 4, v), 0);
    // The thumb's travel: the bar without its two arrows and the thumb itself.
    const int iFree = iLength - 2 * T - uThumb.iLength;
    ASSERT_TRUE(o.Drag(uThumb.iStart + 1 + iFree / 2, v));
    // One pixel of travel is worth about uLimit.y / iFree positions, which with one more for
    // rounding is the tolerance.
    EXPECT_NEAR(*o.Drag(uThumb.iStart + 1 + iFree / 2, v), 200 + uLimit.y / 2, uLimit.y / iFree + 1)
        << "half the free trough is half the range";
    o.Release();
    // Position 0 would still count as a value here, so this passes only when Drag returns none.
    EXPECT_FALSE(o.Drag(0, v));

    // At the end of the range the thumb touches the far arrow.
    v.uScroll = uLimit;
    const Bars::Thumb uEnd = o.ThumbOf(Bars::Axis::Vertical, v);
    EXPECT_EQ(uEnd.iStart + uEnd.iLength, iLength - T);
}

}  // namespace
