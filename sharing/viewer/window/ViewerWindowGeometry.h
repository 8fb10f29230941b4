#pragma once

#include <cstdint>
#include <string_view>

// The arithmetic of the viewer window, kept apart from any window so that it can be checked
// row by row: where a point of the presenter's screen lands in the window and back, which
// scale a zoom mode gives, how far the picture may scroll, and how a camera frame is cut to
// a camera window of the player's layout. Every function is pure and thread-safe.
//
// Screen coordinates are the presenter's (the shared area starts at 0, 0); window coordinates
// are those of the display area (only its size matters, not its origin).
class ViewerWindowGeometry {
public:
    // Zoom modes as the configuration stores them ("<__VIEWER_SCALE__>").
    enum ZoomMode : int {
        ZOOM_FIT_UP_TO_100 = 0,
        ZOOM_FIT = 1,
        ZOOM_100 = 2,
        ZOOM_90 = 3,
        ZOOM_80 = 4,
        ZOOM_70 = 5,
        ZOOM_60 = 6,
        ZOOM_50 = 7,
        ZOOM_150 = 8,
        ZOOM_200 = 9,
        ZOOM_400 = 10,
    };
    static constexpr int ZOOM_MODE_COUNT = 11;

    // The fraction N/D applied to the shared area.
    struct Scale {
        int iN = 1;
        int iD = 1;
        bool operator==(const Scale&) const = default;
    };

    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };

    struct Size {
        int iWidth = 0;
        int iHeight = 0;
        bool operator==(const Size&) const = default;
    };

    struct Rect {
        int iLeft = 0;
        int iTop = 0;
        int iRight = 0;
        int iBottom = 0;
        bool operator==(const Rect&) const = default;
    };

    // What the mapping needs: the scale, the shared area W x H, the display area's size and
    // the scroll position.
    struct View {
        Scale uScale;
        Size uShared{16, 16};
        Size uDisplay{16, 16};
        Point uScroll;
    };

    // Presenter screen to window and back, in single precision as the window has always done
    // it, so that a click lands on the pixel the user sees.
    static Point ScreenToWindow(const View& uView, Point uPoint);
    static Point WindowToScreen(const View& uView, Point uPoint);
    static Rect ScreenToWindow(const View& uView, const Rect& uRect);
    static Rect WindowToScreen(const View& uView, const Rect& uRect);

    // The zoom menu, in the order it shows its items. The two fit texts are translated with
    // their key (the literal text when no translation exists); the percentages are literal.
    struct ZoomMenuItem {
        int iMode;
        int iMenuId;
        const char* sText;
        const char* sTranslationKey;  // null: shown as it stands
    };
    static constexpr int ZOOM_MENU_SIZE = ZOOM_MODE_COUNT;
    static const ZoomMenuItem* ZoomMenu();
    // The mode of a chosen menu item; -1 for an id that is none of them.
    static int ZoomModeFromMenuId(int iMenuId);

    // The zoom mode a stored "<__VIEWER_SCALE__>" text stands for: read as a leading decimal
    // number ("abc" is 0, fit up to 100 %); a value outside 0-10 is 100 %.
    static int ZoomModeFromSetting(std::string_view sValue);
    // Any value outside 0-10 is 100 %.
    static int NormalizeZoomMode(int iMode);
    static bool IsFitMode(int iMode) { return iMode == ZOOM_FIT_UP_TO_100 || iMode == ZOOM_FIT; }
    // The fixed scale of modes 2-10; the fit modes (and anything else) start at 1/1.
    static Scale FixedScale(int iMode);
    // Full screen knows only the two fit modes: the enlarging ones (fit, 150 %, 200 %, 400 %)
    // become fit, the rest fit up to 100 %.
    static int FullScreenZoomMode(int iMode);

    // The scale a new window starts with, for the area it may take (less its frame): the
    // fit modes fit it, "fit" also enlarging even standalone; the others keep their scale.
    static Scale InitialScale(int iMode, Size uAvailable, Size uShared);

    // Whether the fit rule may enlarge a picture that fits with room: only inside an owner,
    // and not when the user asked for "up to 100 %" in full screen.
    static bool FitMayEnlarge(bool bHasOwner, bool bFullScreen, int iMode);
    // The fit rule for an available area AW x AH. A shared or available side of 0 or less
    // gives 1/1: a scale of 0 would make every later mapping divide by zero.
    static Scale FitScale(Size uAvailable, Size uShared, bool bEnlarge);

    // W x H at scale N/D, each side to the nearest pixel (the window's needed client size).
    static Size ScaledSize(Size uShared, Scale uScale);

    // Scrolling. The largest position of an axis is the scaled size (integer N * W / D) less
    // the display area; a position is clamped into 0 ... that (0 when the picture is smaller).
    static Point ScrollLimit(const View& uView);
    static Point ClampScroll(const View& uView, Point uRequested);
    enum class ScrollAction { LineBack, LineForward, PageBack, PageForward, Thumb, None };
    static constexpr int SCROLL_LINE = 5;
    static constexpr int SCROLL_PAGE = 50;
    // The requested position of one axis after a scroll-bar action (not yet clamped).
    static int ScrollRequest(ScrollAction eAction, int iCurrent, int iThumb);

    // Player layout: a camera frame drawn into a camera window of the desktop-sharing format
    // is cut to the window's proportions around its centre and stretched; the smoothing
    // filter is worth it only when enlarging more than twice.
    struct CameraCut {
        float fScale = 0.0f;
        bool bHalftone = false;
        Rect uSource;  // the band of the frame that is stretched into the whole window
    };
    // False (and nothing cut) when a size is not positive.
    static bool CutCameraFrame(Size uFrame, Size uWindow, CameraCut* pCut);
    // The full-screen video formats' spotlight: the whole frame fitted inside the window with
    // its proportions kept, centred; the rectangle is relative to the window.
    static bool FitCameraFrame(Size uFrame, Size uWindow, Rect* pDestination);
};
