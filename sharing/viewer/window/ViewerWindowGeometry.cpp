/*
 * Turns zoom modes, sizes and scroll positions into scales, mapped points and rectangles, keeping
 * no state beyond two constant tables. A stored setting or menu id becomes a mode, the mode
 * becomes a fraction through the fixed table or the fit rule, and that fraction in a View drives
 * the point mapping and the scroll limits. Positions are computed in float and reach int only
 * through TruncToInt, while the choice between centring and scrolling uses exact 64-bit integers.
 * The camera functions stand apart and work from a frame and a window size alone.
 */
#include "sharing/viewer/window/ViewerWindowGeometry.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

namespace {

// A float truncated toward zero as a C cast does, but held inside int: a cast of a value
// outside int is undefined, and a hostile shared-area size must not get there.
int TruncToInt(float f) {
    // Only NaN differs from itself; it would slip past both range checks below and reach the cast.
    if (!(f == f))
        return 0;
    // 2147483520 is the largest float below 2^31, so everything from there up, infinity included,
    // saturates.
    if (f >= 2147483520.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(f);
}

// The int64 template argument keeps the comparison wide, so the value is narrowed only once it is
// in range.
int ClampToInt(int64_t i) {
    return static_cast<int>(std::clamp<int64_t>(i, INT_MIN, INT_MAX));
}

// The scaled size of one side in integers, as the comparisons with the display area use it.
int64_t ScaledInteger(int iSide, ViewerWindowGeometry::Scale uScale) {
    if (uScale.iD == 0)
        return iSide;
    // Widening before the multiplication keeps the product of two ints from overflowing. The
    // division drops the fraction: 1001 at 9/10 is 900.
    return int64_t(iSide) * uScale.iN / uScale.iD;
}

// Scales the coordinate, then either centres it or takes off the scroll. With 1000 shared pixels
// at 1/2 in a display of 800, point 100 scales to 50 and gains the margin of 150, giving 200.
int AxisToWindow(int v, ViewerWindowGeometry::Scale uScale, int iShared, int iDisplay, int iScroll) {
    const float fN = float(uScale.iN);
    const float fD = float(uScale.iD);
    if (uScale.iN != uScale.iD && uScale.iD != 0)
        v = TruncToInt(float(v) * fN / fD + 0.5f);
    // Integers make this choice exact. FitScale's limiting side, say 1200 at 900/1200, comes out
    // at exactly 900, so that axis gets neither a margin nor a scroll offset.
    const int64_t iScaled = ScaledInteger(iShared, uScale);
    if (iScaled < iDisplay)
        return TruncToInt(float(v) + (float(iDisplay) - float(iShared) * fN / fD) * 0.5f + 0.5f);
    if (iScaled > iDisplay)
        return TruncToInt(float(v) - (float(iScroll) - 0.5f));
    return v;
}

// Inverse of AxisToWindow, with margin and scroll converted to presenter pixels before they are
// applied. In the same example (1000 shared at 1/2, display 800) 200 becomes 400, the margin is
// 300, and the result is 100 again.
int AxisToScreen(int v, ViewerWindowGeometry::Scale uScale, int iShared, int iDisplay, int iScroll) {
    // A scale of 0 cannot come from the fit rule; it would divide by zero here.
    if (uScale.iN == 0 || uScale.iD == 0)
        return v;
    const float fN = float(uScale.iN);
    const float fD = float(uScale.iD);
    if (uScale.iN != uScale.iD)
        v = TruncToInt(float(v) / fN * fD + 0.5f);
    // Must be the same test as in AxisToWindow, or a point would be mapped back by a different
    // branch than the one that placed it.
    const int64_t iScaled = ScaledInteger(iShared, uScale);
    if (iScaled < iDisplay)
        return TruncToInt(float(v) - ((float(iDisplay) / fN * fD - float(iShared)) * 0.5f - 0.5f));
    if (iScaled > iDisplay)
        return TruncToInt(float(v) + float(iScroll) / fN * fD + 0.5f);
    return v;
}

// A negative limit means the picture is smaller than the display on this axis, so the only
// position is 0.
int ClampAxis(int iRequested, int iLargest) {
    if (iRequested < 0 || iLargest < 0)
        return 0;
    return iRequested >= iLargest ? iLargest : iRequested;
}

}  // namespace

ViewerWindowGeometry::Point ViewerWindowGeometry::ScreenToWindow(const View& uView, Point uPoint) {
    return {AxisToWindow(uPoint.x, uView.uScale, uView.uShared.iWidth, uView.uDisplay.iWidth, uView.uScroll.x),
            AxisToWindow(uPoint.y, uView.uScale, uView.uShared.iHeight, uView.uDisplay.iHeight, uView.uScroll.y)};
}

ViewerWindowGeometry::Point ViewerWindowGeometry::WindowToScreen(const View& uView, Point uPoint) {
    return {AxisToScreen(uPoint.x, uView.uScale, uView.uShared.iWidth, uView.uDisplay.iWidth, uView.uScroll.x),
            AxisToScreen(uPoint.y, uView.uScale, uView.uShared.iHeight, uView.uDisplay.iHeight, uView.uScroll.y)};
}

// Both corners go through the point mapping, so rectangles that share an edge on the presenter's
// screen still share it in the window, without gap or overlap from rounding.
ViewerWindowGeometry::Rect ViewerWindowGeometry::ScreenToWindow(const View& uView, const Rect& uRect) {
    const Point a = ScreenToWindow(uView, Point{uRect.iLeft, uRect.iTop});
    const Point b = ScreenToWindow(uView, Point{uRect.iRight, uRect.iBottom});
    return {a.x, a.y, b.x, b.y};
}

ViewerWindowGeometry::Rect ViewerWindowGeometry::WindowToScreen(const View& uView, const Rect& uRect) {
    const Point a = WindowToScreen(uView, Point{uRect.iLeft, uRect.iTop});
    const Point b = WindowToScreen(uView, Point{uRect.iRight, uRect.iBottom});
    return {a.x, a.y, b.x, b.y};
}

const ViewerWindowGeometry::ZoomMenuItem* ViewerWindowGeometry::ZoomMenu() {
    static constexpr ZoomMenuItem aMenu[ZOOM_MENU_SIZE] = {
        {ZOOM_FIT_UP_TO_100, 40053, "Fit to Screen up to 100%", "VORIZ.MENU.VIEWER.ZOOM.FIT_TO_SCREEN_UPTO_100"},
        {ZOOM_FIT, 40052, "Fit to Screen", "VORIZ.MENU.VIEWER.ZOOM.FIT_TO_SCREEN"},
        {ZOOM_100, 40045, "100%", nullptr},
        {ZOOM_90, 40046, "90%", nullptr},
        {ZOOM_80, 40047, "80%", nullptr},
        {ZOOM_70, 40048, "70%", nullptr},
        {ZOOM_60, 40049, "60%", nullptr},
        {ZOOM_50, 40050, "50%", nullptr},
        {ZOOM_150, 40042, "150%", nullptr},
        {ZOOM_200, 40043, "200%", nullptr},
        {ZOOM_400, 40044, "400%", nullptr},
    };
    return aMenu;
}

// Check for -1 before normalizing the result: NormalizeZoomMode would turn it into ZOOM_100.
int ViewerWindowGeometry::ZoomModeFromMenuId(int iMenuId) {
    const ZoomMenuItem* pMenu = ZoomMenu();
    for (int i = 0; i < ZOOM_MENU_SIZE; ++i)
        if (pMenu[i].iMenuId == iMenuId)
            return pMenu[i].iMode;
    return -1;
}

int ViewerWindowGeometry::ZoomModeFromSetting(std::string_view sValue) {
    // Read as the configuration has always been read (a leading number, "abc" is 0), but
    // without the overflow of a long run of digits.
    size_t i = 0;
    while (i < sValue.size() && std::isspace(static_cast<unsigned char>(sValue[i])))
        ++i;
    bool bNegative = false;
    if (i < sValue.size() && (sValue[i] == '-' || sValue[i] == '+'))
        bNegative = sValue[i++] == '-';
    int64_t iValue = 0;
    // Capping after each digit keeps the next multiplication by 10 well inside int64, and the
    // final negation inside int. Text after the digits is ignored, so "7%" gives mode 7.
    for (; i < sValue.size() && std::isdigit(static_cast<unsigned char>(sValue[i])); ++i)
        iValue = std::min<int64_t>(iValue * 10 + (sValue[i] - '0'), INT_MAX);
    return NormalizeZoomMode(bNegative ? -int(iValue) : int(iValue));
}

int ViewerWindowGeometry::NormalizeZoomMode(int iMode) {
    return iMode < 0 || iMode >= ZOOM_MODE_COUNT ? ZOOM_100 : iMode;
}

ViewerWindowGeometry::Scale ViewerWindowGeometry::FixedScale(int iMode) {
    // Indexed by the mode's value, so the order must follow the ZoomMode enum and not the menu;
    // mode 8 gives 3/2.
    static constexpr Scale aScale[ZOOM_MODE_COUNT] = {{1, 1}, {1, 1}, {1, 1},  {9, 10}, {4, 5}, {7, 10},
                                                      {3, 5}, {1, 2}, {3, 2}, {2, 1},  {4, 1}};
    return aScale[NormalizeZoomMode(iMode)];
}

int ViewerWindowGeometry::FullScreenZoomMode(int iMode) {
    switch (NormalizeZoomMode(iMode)) {
    case ZOOM_FIT:
    case ZOOM_150:
    case ZOOM_200:
    case ZOOM_400:
        return ZOOM_FIT;
    default:
        return ZOOM_FIT_UP_TO_100;
    }
}

ViewerWindowGeometry::Scale ViewerWindowGeometry::InitialScale(int iMode, Size uAvailable, Size uShared) {
    if (IsFitMode(iMode))
        return FitScale(uAvailable, uShared, iMode == ZOOM_FIT);
    return FixedScale(iMode);
}

// Outside full screen an owner is enough, whatever the mode.
bool ViewerWindowGeometry::FitMayEnlarge(bool bHasOwner, bool bFullScreen, int iMode) {
    return bHasOwner && !(bFullScreen && iMode == ZOOM_FIT_UP_TO_100);
}

ViewerWindowGeometry::Scale ViewerWindowGeometry::FitScale(Size uAvailable, Size uShared, bool bEnlarge) {
    if (uShared.iWidth <= 0 || uShared.iHeight <= 0 || uAvailable.iWidth <= 0 || uAvailable.iHeight <= 0)
        return {1, 1};
    const float rx = float(uAvailable.iWidth) / float(uShared.iWidth);
    const float ry = float(uAvailable.iHeight) / float(uShared.iHeight);
    // Both sides must have room. If one ratio is exactly 1, the shrink rules below give N equal to
    // D, which leaves the picture unscaled.
    if (rx > 1.0f && ry > 1.0f) {
        if (!bEnlarge)
            return {1, 1};
        // Cut down to thousandths, which errs towards the smaller picture: 1000 x 800 for a shared
        // 600 x 400 gives 1666/1000.
        return {TruncToInt(std::min(rx, ry) * 1000.0f), 1000};
    }
    // Shrink so that the limiting side fits exactly.
    if (rx > 1.0f)
        return {uAvailable.iHeight, uShared.iHeight};
    if (ry > 1.0f)
        return {uAvailable.iWidth, uShared.iWidth};
    // The smaller ratio limits. For 1600 x 900 and a shared 1920 x 1200 the ratios are 0.83 and
    // 0.75, so the height decides and the scale is 900/1200.
    if (ry <= rx)
        return {uAvailable.iHeight, uShared.iHeight};
    return {uAvailable.iWidth, uShared.iWidth};
}

// Rounds to nearest where ScrollLimit truncates, so the two can differ by a pixel: 1001 at 9/10 is
// 901 here and 900 there.
ViewerWindowGeometry::Size ViewerWindowGeometry::ScaledSize(Size uShared, Scale uScale) {
    if (uScale.iD == 0)
        return uShared;
    const float f = float(uScale.iN) / float(uScale.iD);
    return {TruncToInt(float(uShared.iWidth) * f + 0.5f), TruncToInt(float(uShared.iHeight) * f + 0.5f)};
}

// An axis is negative when the picture is smaller than the display; ClampScroll turns that into 0.
ViewerWindowGeometry::Point ViewerWindowGeometry::ScrollLimit(const View& uView) {
    return {ClampToInt(ScaledInteger(uView.uShared.iWidth, uView.uScale) - uView.uDisplay.iWidth),
            ClampToInt(ScaledInteger(uView.uShared.iHeight, uView.uScale) - uView.uDisplay.iHeight)};
}

// The view's own scroll position is not read, so after a change of scale or display size the old
// position can be passed in to be limited again.
ViewerWindowGeometry::Point ViewerWindowGeometry::ClampScroll(const View& uView, Point uRequested) {
    const Point uLimit = ScrollLimit(uView);
    return {ClampAxis(uRequested.x, uLimit.x), ClampAxis(uRequested.y, uLimit.y)};
}

// The result may lie outside the picture and belongs through ClampScroll: a line back from 3 gives
// -2, which becomes 0 there.
int ViewerWindowGeometry::ScrollRequest(ScrollAction eAction, int iCurrent, int iThumb) {
    // Computed wide so that a position near the int limits cannot overflow before clamping.
    int64_t i = iCurrent;
    switch (eAction) {
    case ScrollAction::LineBack:
        i -= SCROLL_LINE;
        break;
    case ScrollAction::LineForward:
        i += SCROLL_LINE;
        break;
    case ScrollAction::PageBack:
        i -= SCROLL_PAGE;
        break;
    case ScrollAction::PageForward:
        i += SCROLL_PAGE;
        break;
    case ScrollAction::Thumb:
        i = iThumb;
        break;
    case ScrollAction::None:
        break;
    }
    return ClampToInt(i);
}

bool ViewerWindowGeometry::CutCameraFrame(Size uFrame, Size uWindow, CameraCut* pCut) {
    if (!pCut || uFrame.iWidth <= 0 || uFrame.iHeight <= 0 || uWindow.iWidth <= 0 || uWindow.iHeight <= 0)
        return false;
    const float rx = float(uWindow.iWidth) / float(uFrame.iWidth);
    const float ry = float(uWindow.iHeight) / float(uFrame.iHeight);
    CameraCut uCut;
    // The larger ratio makes the frame cover the whole window; the overhang on the other axis is
    // cut away.
    uCut.fScale = std::max(rx, ry);
    uCut.bHalftone = uCut.fScale > 2.0f;
    // Width decides, so rows are cut. A 640 x 480 frame in a 1280 x 720 window has scale 2 and a
    // band of 360 rows, from 60 to 420. Scale 2 exactly does not yet set bHalftone.
    if (rx > ry) {
        const float fBand = float(uWindow.iHeight) / uCut.fScale;
        const int iTop = TruncToInt((float(uFrame.iHeight) - fBand) * 0.5f);
        uCut.uSource = {0, iTop, uFrame.iWidth, iTop + TruncToInt(fBand)};
    } else {
        // Height decides, so columns are cut: 640 x 480 in 480 x 480 keeps columns 80 to 560.
        // Equal ratios also come here, with a band of the frame's full width.
        const float fBand = float(uWindow.iWidth) / uCut.fScale;
        const int iLeft = TruncToInt((float(uFrame.iWidth) - fBand) * 0.5f);
        uCut.uSource = {iLeft, 0, iLeft + TruncToInt(fBand), uFrame.iHeight};
    }
    *pCut = uCut;
    return true;
}

bool ViewerWindowGeometry::FitCameraFrame(Size uFrame, Size uWindow, Rect* pDestination) {
    if (!pDestination || uFrame.iWidth <= 0 || uFrame.iHeight <= 0 || uWindow.iWidth <= 0 || uWindow.iHeight <= 0)
        return false;
    // The smaller ratio keeps the whole frame visible, where CutCameraFrame takes the larger. A
    // 640 x 480 frame in 1280 x 720 is scaled by 1.5 to 960 x 720 and placed at 160, 0 to 1120,
    // 720.
    const float fScale = std::min(float(uWindow.iWidth) / float(uFrame.iWidth),
                                  float(uWindow.iHeight) / float(uFrame.iHeight));
    const float fWidth = float(uFrame.iWidth) * fScale;
    const float fHeight = float(uFrame.iHeight) * fScale;
    const int iLeft = TruncToInt((float(uWindow.iWidth) - fWidth) * 0.5f + 0.5f);
    const int iTop = TruncToInt((float(uWindow.iHeight) - fHeight) * 0.5f + 0.5f);
    *pDestination = {iLeft, iTop, iLeft + TruncToInt(fWidth + 0.5f), iTop + TruncToInt(fHeight + 0.5f)};
    return true;
}
