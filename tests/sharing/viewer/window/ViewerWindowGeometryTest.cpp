/*
 * Pins down, with tables of inputs and expected results, the arithmetic that places a shared
 * screen area and a camera frame in a window. A stored setting or menu choice gives a zoom mode,
 * the mode and the sizes give a scale as a fraction, and the scale with the scroll position maps
 * points between shared screen and window. Scroll limits and camera cuts are checked on their own.
 * The functions under test are static and get their inputs as arguments, so the tests share no
 * state and need no order.
 */
#include "sharing/viewer/window/ViewerWindowGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using G = ViewerWindowGeometry;

// A shrinking scale is written as the two lengths it comes from, available over shared, such as
// 1280/1920. An enlarging one is in thousandths: 1280 * 1000 / 800 = 1600, so 1600/1000.
struct FitRow {
    const char* sWhat;
    G::Size uShared;
    G::Size uAvailable;
    bool bHasOwner;
    bool bFullScreen;
    int iMode;
    G::Scale uExpected;
};

TEST(ViewerWindowGeometryTest, FitRuleShrinksToTheLimitingSideAndEnlargesOnlyInsideAnOwner) {
    // The side with the smaller ratio decides, or the other side would overflow: 2000x2000 in
    // 1000x800 gives 0.5 and 0.4, hence 800/2000.
    const FitRow aRows[] = {
        {"wide area limited by its width", {1920, 1080}, {1280, 1000}, false, false, 0, {1280, 1920}},
        {"small area standalone keeps 1:1", {800, 600}, {1280, 1000}, false, false, 0, {1, 1}},
        {"small area in an owner grows by the smaller ratio", {800, 600}, {1280, 1000}, true, false, 0, {1600, 1000}},
        {"owner in full screen up to 100 % keeps 1:1", {800, 600}, {1280, 1000}, true, true, 0, {1, 1}},
        {"owner in full screen fit grows", {800, 600}, {1280, 1000}, true, true, 1, {1600, 1000}},
        {"standalone fit never grows on a size change", {800, 600}, {1280, 1000}, false, false, 1, {1, 1}},
        {"tall area limited by its height", {1000, 1200}, {1280, 1000}, false, false, 0, {1000, 1200}},
        {"both sides too big, height limits more", {2000, 2000}, {1000, 800}, false, false, 0, {800, 2000}},
        {"both sides too big, width limits more", {2000, 1000}, {800, 900}, false, false, 0, {800, 2000}},
        {"exact fit is 1:1 by the shrinking branch", {1280, 1000}, {1280, 1000}, true, false, 0, {1000, 1000}},
        {"an empty shared area stays 1:1", {0, 600}, {1280, 1000}, true, false, 0, {1, 1}},
        {"a minimised display area stays 1:1", {800, 600}, {0, 0}, true, false, 0, {1, 1}},
    };
    for (const FitRow& r : aRows) {
        // FitScale takes the available size first, the reverse of the row's order. Enlarging needs
        // an owner, and in full screen mode 1 as well.
        const G::Scale s = G::FitScale(r.uAvailable, r.uShared, G::FitMayEnlarge(r.bHasOwner, r.bFullScreen, r.iMode));
        EXPECT_EQ(s, r.uExpected) << r.sWhat << ": got " << s.iN << "/" << s.iD;
    }
}

TEST(ViewerWindowGeometryTest, ANewWindowEnlargesOnlyInFitMode) {
    // No owner is passed here: a new window in fit mode grows by 1280 / 800 = 1.6, where a later
    // size change of a standalone window would keep 1:1.
    EXPECT_EQ(G::InitialScale(G::ZOOM_FIT, {1280, 1000}, {800, 600}), (G::Scale{1600, 1000}));
    EXPECT_EQ(G::InitialScale(G::ZOOM_FIT_UP_TO_100, {1280, 1000}, {800, 600}), (G::Scale{1, 1}));
    EXPECT_EQ(G::InitialScale(G::ZOOM_FIT_UP_TO_100, {1280, 1000}, {1920, 1080}), (G::Scale{1280, 1920}));
    EXPECT_EQ(G::InitialScale(G::ZOOM_50, {1280, 1000}, {1920, 1080}), (G::Scale{1, 2}));
    EXPECT_EQ(G::InitialScale(G::ZOOM_100, {1280, 1000}, {1920, 1080}), (G::Scale{1, 1}));
}

TEST(ViewerWindowGeometryTest, StoredSettingAndFullScreenChooseTheZoomMode) {
    // Numbers that name no mode, such as -1 or one too long for an int, fall back to 100 %, while
    // text without a number falls back to fit up to 100 %. Leading blanks and trailing text are
    // ignored, so " 7x" reads as 7.
    const struct {
        const char* sValue;
        int iMode;
    } aSettings[] = {
        {"11", G::ZOOM_100}, {"abc", G::ZOOM_FIT_UP_TO_100}, {"3", G::ZOOM_90},  {"10", G::ZOOM_400},
        {"-1", G::ZOOM_100}, {"99999999999999999999", G::ZOOM_100}, {"", 0}, {" 7x", G::ZOOM_50},
    };
    for (const auto& r : aSettings)
        EXPECT_EQ(G::ZoomModeFromSetting(r.sValue), r.iMode) << "\"" << r.sValue << "\"";

    EXPECT_EQ(G::FixedScale(G::ZoomModeFromSetting("11")), (G::Scale{1, 1}));
    EXPECT_EQ(G::FixedScale(G::ZOOM_90), (G::Scale{9, 10}));
    EXPECT_EQ(G::FixedScale(G::ZOOM_60), (G::Scale{3, 5}));
    EXPECT_EQ(G::FixedScale(G::ZOOM_400), (G::Scale{4, 1}));
    // A fit mode has no fixed scale of its own and an unknown mode has none either; both give 1/1,
    // which is still valid to divide by.
    EXPECT_EQ(G::FixedScale(G::ZOOM_FIT), (G::Scale{1, 1}));
    EXPECT_EQ(G::FixedScale(42), (G::Scale{1, 1}));

    // Every mode has exactly one menu item, and a choice gives that mode back.
    std::vector<int> vSeen(G::ZOOM_MODE_COUNT, 0);
    for (int i = 0; i < G::ZOOM_MENU_SIZE; ++i) {
        const G::ZoomMenuItem& u = G::ZoomMenu()[i];
        // The mode is used as an index unchecked, so menu items may only hold modes from 0 to
        // ZOOM_MODE_COUNT - 1.
        ++vSeen[size_t(u.iMode)];
        EXPECT_EQ(G::ZoomModeFromMenuId(u.iMenuId), u.iMode) << u.sText;
    }
    // Comparing the whole vector catches a mode without an item (0) as well as one listed twice
    // (2).
    EXPECT_EQ(vSeen, std::vector<int>(G::ZOOM_MODE_COUNT, 1));
    EXPECT_EQ(G::ZoomMenu()[0].iMenuId, 40053) << "fit up to 100 % comes first";
    EXPECT_EQ(G::ZoomModeFromMenuId(40044), G::ZOOM_400);
    EXPECT_EQ(G::ZoomModeFromMenuId(40054), -1) << "the reboot menu's first item is no zoom";

    // Indexed by mode, the value is the mode used in full screen: only 0 and 1 remain there. A
    // mode added without an entry here would be expected to give 0, since missing initialisers are
    // zero.
    const int aFullScreen[G::ZOOM_MODE_COUNT] = {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    for (int iMode = 0; iMode < G::ZOOM_MODE_COUNT; ++iMode)
        EXPECT_EQ(G::FullScreenZoomMode(iMode), aFullScreen[iMode]) << "mode " << iMode;
    EXPECT_EQ(G::FullScreenZoomMode(-3), G::ZOOM_FIT_UP_TO_100);
}

struct MapRow {
    const char* sWhat;
    // Braced as scale, shared size, display size and scroll position.
    G::View uView;
    G::Point uScreen;
    G::Point uWindow;
    G::Point uBack = {};  // the window point mapped back; {0, 0} (left out): the screen point itself
};

TEST(ViewerWindowGeometryTest, MappingLandsWhereTheUserSeesAndComesBack) {
    // A picture smaller than the display gets half the spare room as margin: (1280 - 800) / 2 =
    // 240. A larger one is shifted by the scroll position, which counts in scaled pixels: at 200
    // %, 100 * 2 - 40 = 160.
    const MapRow aRows[] = {
        {"shrunk 1920 to 1280, corner", {{1280, 1920}, {1920, 1080}, {1280, 720}, {}}, {1920, 1080}, {1280, 720}},
        {"shrunk 1920 to 1280, middle", {{1280, 1920}, {1920, 1080}, {1280, 720}, {}}, {960, 540}, {640, 360}},
        {"small area centred", {{1, 1}, {800, 600}, {1280, 1000}, {}}, {0, 0}, {240, 200}},
        {"small area centred, far corner", {{1, 1}, {800, 600}, {1280, 1000}, {}}, {800, 600}, {1040, 800}},
        {"scrolled 1:1", {{1, 1}, {1920, 1080}, {1280, 720}, {100, 50}}, {100, 50}, {0, 0}},
        {"scrolled 1:1, inside", {{1, 1}, {1920, 1080}, {1280, 720}, {100, 50}}, {500, 450}, {400, 400}},
        {"200 % scrolled", {{2, 1}, {1000, 800}, {1280, 720}, {40, 30}}, {100, 100}, {160, 170}},
        {"enlarged in an owner, centred in y", {{1600, 1000}, {800, 600}, {1280, 1000}, {}}, {400, 300}, {640, 500},
         // Scaled and centred the inverse lands one row off: it rounds before it removes the
         // margin, as the window always has.
         {400, 301}},
    };
    for (const MapRow& r : aRows) {
        EXPECT_EQ(G::ScreenToWindow(r.uView, r.uScreen), r.uWindow) << r.sWhat;
        // Because {0, 0} stands for "same as the screen point", a row cannot expect the origin for
        // any other screen point.
        const G::Point uBack = r.uBack == G::Point{0, 0} ? r.uScreen : r.uBack;
        // Starts from the row's window point, not from the result above, so errors in the two
        // directions cannot cancel out.
        EXPECT_EQ(G::WindowToScreen(r.uView, r.uWindow), uBack) << r.sWhat;
    }
    // The rectangle forms map both corners.
    const G::View uShrunk{{1280, 1920}, {1920, 1080}, {1280, 720}, {}};
    // A Rect holds left, top, right and bottom, not a width and height.
    EXPECT_EQ(G::ScreenToWindow(uShrunk, G::Rect{960, 540, 1920, 1080}), (G::Rect{640, 360, 1280, 720}));
    EXPECT_EQ(G::WindowToScreen(uShrunk, G::Rect{640, 360, 1280, 720}), (G::Rect{960, 540, 1920, 1080}));
    // A broken scale maps nothing through a division by zero.
    const G::View uBroken{{0, 0}, {800, 600}, {800, 600}, {}};
    EXPECT_EQ(G::WindowToScreen(uBroken, G::Point{10, 20}), (G::Point{10, 20}));
}

TEST(ViewerWindowGeometryTest, ScrollingStepsAndStopsAtTheEnd) {
    const G::View uBig{{1, 1}, {1920, 1080}, {1280, 720}, {}};
    // The limit is the scaled size less the display: 1920 - 1280 = 640 and 1080 - 720 = 360. Each
    // axis is clamped on its own.
    EXPECT_EQ(G::ScrollLimit(uBig), (G::Point{640, 360}));
    const struct {
        const char* sWhat;
        G::View uView;
        G::Point uRequested;
        G::Point uExpected;
    } aClamps[] = {
        {"inside stays", uBig, {300, 200}, {300, 200}},
        {"before the start is 0", uBig, {-5, -50}, {0, 0}},
        {"beyond the end stops at scaled less display", uBig, {1000, 361}, {640, 360}},
        {"the end itself", uBig, {640, 360}, {640, 360}},
        {"a smaller picture never scrolls", {{1, 1}, {800, 600}, {1280, 1000}, {}}, {30, 30}, {0, 0}},
        {"at 50 % a 1920 area fits a 1280 display", {{1, 2}, {1920, 1080}, {1280, 720}, {}}, {30, 30}, {0, 0}},
        {"at 200 % the scaled size counts", {{2, 1}, {1000, 800}, {1280, 720}, {}}, {9999, 9999}, {720, 880}},
    };
    for (const auto& r : aClamps)
        EXPECT_EQ(G::ClampScroll(r.uView, r.uRequested), r.uExpected) << r.sWhat;

    // A line is 5 pixels and a page 50; only Thumb uses the third argument. ScrollRequest is given
    // no view, so keeping its result within the limits is left to ClampScroll.
    const struct {
        G::ScrollAction eAction;
        int iExpected;
    } aSteps[] = {
        {G::ScrollAction::LineBack, 95},  {G::ScrollAction::LineForward, 105}, {G::ScrollAction::PageBack, 50},
        {G::ScrollAction::PageForward, 150}, {G::ScrollAction::Thumb, 333},    {G::ScrollAction::None, 100},
    };
    for (const auto& r : aSteps)
        EXPECT_EQ(G::ScrollRequest(r.eAction, 100, 333), r.iExpected) << int(r.eAction);
    // Adding a page of 50 here would overflow a signed int, so the sum has to stop at INT_MAX.
    EXPECT_EQ(G::ScrollRequest(G::ScrollAction::PageForward, INT_MAX - 10, 0), INT_MAX);

    EXPECT_EQ(G::ScaledSize({1920, 1080}, {1280, 1920}), (G::Size{1280, 720}));
    EXPECT_EQ(G::ScaledSize({800, 600}, {9, 10}), (G::Size{720, 540}));
    // Halves round up: 400.5 becomes 401 and 300.5 becomes 301.
    EXPECT_EQ(G::ScaledSize({801, 601}, {1, 2}), (G::Size{401, 301}));
}

TEST(ViewerWindowGeometryTest, CameraFrameIsCutToTheWindowAroundItsCentre) {
    // The larger ratio wins so that the frame fills the window, and the overhang is cut equally on
    // both sides. For 320x180 the ratios are 0.5 and 0.375, so 180 / 0.5 = 360 of the 480 rows are
    // kept, from 60 to 420. Halftone starts strictly above a scale of 2.
    const struct {
        const char* sWhat;
        G::Size uFrame;
        G::Size uWindow;
        float fScale;
        bool bHalftone;
        G::Rect uSource;
    } aRows[] = {
        {"wide window: band from row 60", {640, 480}, {320, 180}, 0.5f, false, {0, 60, 640, 420}},
        {"twice is not above 2", {640, 480}, {1280, 720}, 2.0f, false, {0, 60, 640, 420}},
        {"three times smooths", {640, 480}, {1920, 1080}, 3.0f, true, {0, 60, 640, 420}},
        {"tall window: column band", {640, 480}, {180, 320}, 320.0f / 480.0f, false, {185, 0, 455, 480}},
    };
    for (const auto& r : aRows) {
        G::CameraCut uCut;
        ASSERT_TRUE(G::CutCameraFrame(r.uFrame, r.uWindow, &uCut)) << r.sWhat;
        // 320 / 480 has no exact float value, so the scale is compared with a small tolerance.
        EXPECT_FLOAT_EQ(uCut.fScale, r.fScale) << r.sWhat;
        EXPECT_EQ(uCut.bHalftone, r.bHalftone) << r.sWhat;
        EXPECT_EQ(uCut.uSource, r.uSource) << r.sWhat;
    }
    G::CameraCut uCut;
    // One empty side, in the frame or in the window, is enough for a refusal.
    EXPECT_FALSE(G::CutCameraFrame({0, 480}, {320, 180}, &uCut));
    EXPECT_FALSE(G::CutCameraFrame({640, 480}, {320, 0}, &uCut));

    G::Rect uDestination;
    // Here the smaller ratio wins and the whole frame stays visible between bars: 1.5 gives
    // 960x720, with (1280 - 960) / 2 = 160 free on the left and right.
    ASSERT_TRUE(G::FitCameraFrame({640, 480}, {1280, 720}, &uDestination));
    EXPECT_EQ(uDestination, (G::Rect{160, 0, 1120, 720}));
    ASSERT_TRUE(G::FitCameraFrame({640, 480}, {320, 480}, &uDestination));
    EXPECT_EQ(uDestination, (G::Rect{0, 120, 320, 360}));
    EXPECT_FALSE(G::FitCameraFrame({640, 480}, {-1, 480}, &uDestination));
}

}  // namespace
