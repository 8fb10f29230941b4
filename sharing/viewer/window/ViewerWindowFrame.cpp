/*
 * Runs what surrounds the picture in the viewer window: the scroll bars' child windows, the popup
 * menus, full screen, the size limit and the caption's commands. Attach comes first; Event then
 * offers an X event to the open menu, to the bars and to the window itself, in that order, and
 * returns true once one of them has used it. Tick does the work that follows state instead of
 * events: it applies a requested full-screen switch, updates the size limit and repaints bars
 * whose view has changed. Scroll positions and zoom modes are not changed here but asked for
 * through the host's callbacks, and later calls bring the view to work with.
 */
#include "sharing/viewer/window/ViewerWindowFrame.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

constexpr const char* FN = "ViewerWindowFrame";
using Axis = ViewerScrollBars::Axis;
using Geometry = ViewerWindowGeometry;

// The bars' colours (0xRRGGBB): trough, arrows and thumb of a classic bar.
constexpr unsigned long COLOUR_TROUGH = 0xE0E0E0;
constexpr unsigned long COLOUR_BUTTON = 0xC8C8C8;
constexpr unsigned long COLOUR_ARROW = 0x404040;
constexpr unsigned long COLOUR_THUMB = 0x909090;

// _NET_WM_STATE's client message actions.
constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;

// The axis's slot in m_hBar. BarEvent tests the slots by number, so 0 has to stay the horizontal
// bar.
int Index(Axis e) {
    return e == Axis::Horizontal ? 0 : 1;
}

}  // namespace

void ViewerWindowFrame::Attach(Display* pDisplay, unsigned long hWindow, Host uHost,
                               const ViewerCaptionButtons::Conditions& uConditions) {
    Detach();
    m_pDisplay = pDisplay;
    m_hWindow = hWindow;
    m_uHost = std::move(uHost);
    m_uConditions = uConditions;
    XWindowAttributes a{};
    // XSelectInput replaces this client's whole mask for the window, so the events already
    // selected are read back and kept.
    if (XGetWindowAttributes(pDisplay, hWindow, &a))
        XSelectInput(pDisplay, hWindow, a.your_event_mask | KeyPressMask);
    m_hGC = CreateXGC(pDisplay, hWindow);
    for (Axis e : {Axis::Horizontal, Axis::Vertical}) {
        XSetWindowAttributes b{};
        b.background_pixel = COLOUR_TROUGH;
        // Motion is selected only while button 1 is down, which is all a thumb drag needs. X keeps
        // sending the pointer to the window of the press until the release, so a drag goes on
        // outside the narrow bar.
        b.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
        // The bars are created unmapped at a nominal size; PlaceBars gives them their place and
        // maps those that the layout calls for.
        m_hBar[Index(e)] = XCreateWindow(pDisplay, hWindow, 0, 0, ViewerScrollBars::THICKNESS,
                                         ViewerScrollBars::THICKNESS, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWEventMask, &b);
    }
    // A window manager that follows the extended hints says so on the root window.
    const Atom hCheck = XInternAtom(pDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    Atom hType = 0;
    int iFormat = 0;
    unsigned long n = 0, iAfter = 0;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), hCheck, 0, 1, False, XA_WINDOW, &hType, &iFormat, &n,
                           &iAfter, &pData) == Success &&
        pData) {
        // One 32-bit window id is the proper form of this property. SetWindowManagerState sends
        // nothing unless this is set.
        m_bWindowManager = n == 1 && iFormat == 32;
        XFree(pData);
    }
    m_bBarsStale = true;
    // A layout made before the bars had windows takes effect here.
    PlaceBars();
}

void ViewerWindowFrame::Detach() {
    // The menu's window and grabs and the graphics context belong to the connection, so they are
    // let go before the display pointer is cleared.
    m_oMenu.Close();
    m_bMenuOpen = false;
    m_hGC.reset();
    // The bars are the window's children and go with it.
    m_hBar[0] = m_hBar[1] = 0;
    m_pDisplay = nullptr;
    m_hWindow = 0;
}

// Outside full screen the mode passes through unchanged. In full screen the mapped mode is also
// written to the shared m_iViewerScale, so a call has an effect beyond its result although the
// method is const.
int ViewerWindowFrame::CoerceZoomMode(int iMode) const {
    if (!IsFullScreen())
        return iMode;
    const int iFullScreen = Geometry::FullScreenZoomMode(iMode);
    ClientBase::m_iViewerScale = iFullScreen;
    return iFullScreen;
}

unsigned long ViewerWindowFrame::BarWindow(Axis e) const {
    return m_hBar[Index(e)];
}

// Keeps the window size and the strip's height, because Relayout, PlaceBars, LimitSize and
// FollowEdge work from them later. The bars are laid out in what is left below the strip, at least
// one pixel high.
Geometry::Size ViewerWindowFrame::LayOutBars(Geometry::Size uWindow, int iTop, Geometry::Size uScaled) {
    m_uWindow = uWindow;
    m_iTop = iTop;
    const Geometry::Size uDisplay = m_oBars.LayOut({uWindow.iWidth, std::max(1, uWindow.iHeight - iTop)}, uScaled);
    PlaceBars();
    // The first layout in full screen is the window at its full-screen size.
    if (m_bFullScreenNotice && IsFullScreen()) {
        // Cleared so that further layouts, such as a change of zoom, do not bring the bar up
        // again; FollowFullScreen sets it at the next switch.
        m_bFullScreenNotice = false;
        ShowFullScreenBar();
    }
    return uDisplay;
}

// For a change of the strip or the picture while the window keeps its size.
Geometry::Size ViewerWindowFrame::Relayout(int iTop, Geometry::Size uScaled) {
    return LayOutBars(m_uWindow, iTop, uScaled);
}

void ViewerWindowFrame::PlaceBars() {
    // Moved or newly mapped bars need painting even when the view is the same, so the next Tick
    // paints them regardless.
    m_bBarsStale = true;
    if (!m_pDisplay)
        return;
    for (Axis e : {Axis::Horizontal, Axis::Vertical}) {
        const Window h = m_hBar[Index(e)];
        if (!h)
            continue;
        if (!m_oBars.Has(e)) {
            XUnmapWindow(m_pDisplay, h);
            continue;
        }
        const Geometry::Rect r = m_oBars.BarRect(e);
        // BarRect counts from below the caption strip, hence the added m_iTop. X refuses a window
        // of zero width or height, so both are held at 1 or more.
        XMoveResizeWindow(m_pDisplay, h, r.iLeft, r.iTop + m_iTop, unsigned(std::max(1, r.iRight - r.iLeft)),
                          unsigned(std::max(1, r.iBottom - r.iTop)));
        XMapRaised(m_pDisplay, h);
    }
}

// Paints the whole bar from back to front: trough, arrows, then the thumb over the trough. Nothing
// is drawn for a bar the layout does not have.
void ViewerWindowFrame::PaintBar(Axis e, const Geometry::View& uView) {
    const Window h = m_hBar[Index(e)];
    if (!m_pDisplay || !h || !m_oBars.Has(e))
        return;
    GC hGC = m_hGC.get();
    const int T = ViewerScrollBars::THICKNESS;
    const int iLength = m_oBars.Length(e);
    const bool bHorizontal = e == Axis::Horizontal;
    // Along and across the bar to window coordinates.
    auto Box = [&](int iAlong, int iSize, unsigned long uColour) {
        XSetForeground(m_pDisplay, hGC, uColour);
        if (bHorizontal)
            XFillRectangle(m_pDisplay, h, hGC, iAlong, 0, unsigned(std::max(0, iSize)), unsigned(T));
        else
            XFillRectangle(m_pDisplay, h, hGC, 0, iAlong, unsigned(T), unsigned(std::max(0, iSize)));
    };
    auto Arrow = [&](int iAlong, bool bBack) {
        // One pixel is left at both ends so that the trough's colour shows as a line around the
        // button.
        Box(iAlong + 1, T - 2, COLOUR_BUTTON);
        const int c = T / 2, d = T / 4;
        // With a thickness of 16, c is 8 and d is 4: a back arrow has its tip at 4 and its base at
        // 12, a forward arrow the reverse. The base reaches from 4 to 12 across the bar.
        const int iTip = iAlong + (bBack ? d : T - d), iBase = iAlong + (bBack ? T - d : d);
        XPoint a[3];
        if (bHorizontal) {
            a[0] = {short(iTip), short(c)};
            a[1] = {short(iBase), short(c - d)};
            a[2] = {short(iBase), short(c + d)};
        } else {
            a[0] = {short(c), short(iTip)};
            a[1] = {short(c - d), short(iBase)};
            a[2] = {short(c + d), short(iBase)};
        }
        XSetForeground(m_pDisplay, hGC, COLOUR_ARROW);
        XFillPolygon(m_pDisplay, h, hGC, a, 3, Convex, CoordModeOrigin);
    };
    Box(0, iLength, COLOUR_TROUGH);
    Arrow(0, true);
    Arrow(iLength - T, false);
    const ViewerScrollBars::Thumb u = m_oBars.ThumbOf(e, uView);
    // The drawn thumb is two pixels shorter than the one PartAt tests, so the shortest, 8 long,
    // shows as 6 but can be taken over all 8.
    if (u.iLength > 0)
        Box(u.iStart + 1, u.iLength - 2, COLOUR_THUMB);
}

// Returns true for any event of a bar's window, also for those it does nothing with, so they do
// not go on to the window's own handling.
bool ViewerWindowFrame::BarEvent(const XEvent& uEvent, const Geometry::View& uView) {
    Axis e;
    // The handle is tested as well, since it is 0 while detached and must not match an event
    // without a window.
    if (uEvent.xany.window == m_hBar[0] && m_hBar[0])
        e = Axis::Horizontal;
    else if (uEvent.xany.window == m_hBar[1] && m_hBar[1])
        e = Axis::Vertical;
    else
        return false;
    const bool bHorizontal = e == Axis::Horizontal;
    auto Scroll = [&](int iRequested) {
        if (!m_uHost.fScrollTo)
            return;
        // The other axis keeps the view's position. The requested value may lie outside the scroll
        // range, as Press and the wheel do not clamp it.
        Geometry::Point u = uView.uScroll;
        (bHorizontal ? u.x : u.y) = iRequested;
        m_uHost.fScrollTo(u);
    };
    switch (uEvent.type) {
    case Expose:
        // Exposures come in a series that counts down to 0. Painting covers the whole bar, so once
        // at the last one is enough.
        if (uEvent.xexpose.count == 0)
            PaintBar(e, uView);
        break;
    case ButtonPress:
        if (uEvent.xbutton.button == Button1) {
            // A press on the thumb gives no position: it has started a drag, and the moves that
            // follow ask for the positions.
            if (std::optional<int> o =
                    m_oBars.Press(e, bHorizontal ? uEvent.xbutton.x : uEvent.xbutton.y, uView))
                Scroll(*o);
        } else if (uEvent.xbutton.button == Button4 || uEvent.xbutton.button == Button5) {
            // Over a bar the wheel scrolls along that bar's axis, whatever Shift says and whether
            // or not this viewer has control.
            Scroll((bHorizontal ? uView.uScroll.x : uView.uScroll.y) +
                   (uEvent.xbutton.button == Button4 ? -WHEEL_STEP : WHEEL_STEP));
        }
        break;
    case MotionNotify:
        if (m_oBars.IsDragging() && m_oBars.DragAxis() == e)
            if (std::optional<int> o = m_oBars.Drag(bHorizontal ? uEvent.xmotion.x : uEvent.xmotion.y, uView))
                Scroll(*o);
        break;
    case ButtonRelease:
        // Letting go of another button leaves a drag running.
        if (uEvent.xbutton.button == Button1)
            m_oBars.Release();
        break;
    default:
        break;
    }
    return true;
}

// Returns true when the event has been used up and the caller should do nothing more with it. Some
// events are acted on and still return false, such as a pointer move that brings up the
// full-screen bar.
bool ViewerWindowFrame::Event(const XEvent& uEvent, const Geometry::View& uView) {
    if (!m_pDisplay)
        return false;
    if (m_oMenu.IsOpen()) {
        // The menu may close while it handles the event, so what it was opened for is read
        // beforehand.
        const int iTag = m_oMenu.Tag();
        int iChosen = 0;
        const ViewerPopupMenu::Outcome eOutcome = m_oMenu.Event(uEvent, &iChosen);
        m_bMenuOpen = m_oMenu.IsOpen();
        // The host hears of the closing before the choice is carried out, and also when the menu
        // was dismissed.
        if (!m_bMenuOpen && m_uHost.fMenuClosed)
            m_uHost.fMenuClosed();
        switch (eOutcome) {
        // An event that is not the menu's goes on to the bars and the window below, even while the
        // menu is open.
        case ViewerPopupMenu::Outcome::NotMine: break;
        case ViewerPopupMenu::Outcome::Chosen: MenuChoice(iTag, iChosen); return true;
        case ViewerPopupMenu::Outcome::Dismissed:
        case ViewerPopupMenu::Outcome::Consumed: return true;
        }
    }
    if (BarEvent(uEvent, uView))
        return true;
    if (uEvent.xany.window != m_hWindow)
        return false;
    if (uEvent.type == MotionNotify)
        FollowEdge(uEvent.xmotion.x, uEvent.xmotion.y);
    // A manager that took the window on only now may have missed the request: it is told
    // again.
    if (uEvent.type == ReparentNotify && IsFullScreen())
        SetWindowManagerState(true);
    // The request is tested rather than the mode in use, so Escape already works before Tick has
    // carried the switch out.
    if (uEvent.type == KeyPress && m_bFullScreenRequested.load()) {
        // XLookupKeysym wants a pointer it may write through, so it gets a copy of the const
        // event. Index 0 is the key's plain symbol, so Escape counts with Shift held too.
        XKeyEvent uKey = uEvent.xkey;
        if (XLookupKeysym(&uKey, 0) == XK_Escape) {
            // The front end leaves full screen and clears the request; the presenter never
            // sees this Escape.
            char* sText = new char[std::strlen(LEAVE_FULL_SCREEN_TEXT) + 1];
            // The message carries a heap copy of the text, which nothing here uses or frees after
            // the post.
            std::strcpy(sText, LEAVE_FULL_SCREEN_TEXT);
            PostGUIMessage(GUI_FULL_SCREEN, 0, sText);
            return true;
        }
    }
    if ((uEvent.type == ButtonPress || uEvent.type == ButtonRelease) && uEvent.xbutton.button >= Button4 &&
        uEvent.xbutton.button <= Button5 + 2) {
        // While this viewer has control the wheel is meant for the presenter, so the event is left
        // to the caller.
        if (m_uHost.fIsController && m_uHost.fIsController())
            return false;
        if (uEvent.type == ButtonPress && m_uHost.fScrollTo) {
            // 4 and 5 turn the wheel, 6 and 7 tilt it; with Shift the wheel scrolls sideways.
            const unsigned b = uEvent.xbutton.button;
            // Button5 + 1 is button 6 and Button5 + 2 is button 7. Buttons 4 and 6 step back and 5
            // and 7 forward, so button 4 with Shift goes left by one step.
            const bool bSideways = b >= Button5 + 1 || (uEvent.xbutton.state & ShiftMask);
            const int iStep = (b == Button4 || b == Button5 + 1) ? -WHEEL_STEP : WHEEL_STEP;
            Geometry::Point u = uView.uScroll;
            (bSideways ? u.x : u.y) += iStep;
            m_uHost.fScrollTo(u);
        }
        // The release is used up as well, though only the press scrolled: X reports one turn as a
        // press and a release.
        return true;
    }
    return false;
}

// Brings the window in line with the current view. The full-screen switch comes before the size
// limit, which depends on that mode, and the bars are painted last.
void ViewerWindowFrame::Tick(const Geometry::View& uView, int iZoomMode) {
    if (!m_pDisplay)
        return;
    FollowFullScreen(uView);
    LimitSize(uView, iZoomMode);
    // Compares the parts of the view that decide where a thumb lies and how long it is with those
    // last painted, so an unchanged view costs no drawing.
    const bool bChanged = !(uView.uScroll == m_uPainted.uScroll) || !(uView.uDisplay == m_uPainted.uDisplay) ||
                          !(uView.uScale == m_uPainted.uScale) || !(uView.uShared == m_uPainted.uShared);
    if (bChanged || m_bBarsStale) {
        m_uPainted = uView;
        m_bBarsStale = false;
        PaintBar(Axis::Horizontal, uView);
        PaintBar(Axis::Vertical, uView);
    }
}

void ViewerWindowFrame::LimitSize(const Geometry::View& uView, int iZoomMode) {
    // Larger than the picture, a window at a fixed zoom would only show more black; fitted
    // pictures follow the window, and full screen is the manager's to size.
    Geometry::Size uMax;
    if (!Geometry::IsFitMode(iZoomMode) && !IsFullScreen()) {
        const Geometry::Size uScaled = Geometry::ScaledSize(uView.uShared, uView.uScale);
        // The largest useful window is the picture plus the strip and the bars present. A 1280 x
        // 720 picture under a strip of 24 with no bars gives 1280 x 744; a vertical bar makes the
        // width 1296.
        uMax = {uScaled.iWidth + (m_oBars.Has(Axis::Vertical) ? ViewerScrollBars::THICKNESS : 0),
                uScaled.iHeight + m_iTop + (m_oBars.Has(Axis::Horizontal) ? ViewerScrollBars::THICKNESS : 0)};
    }
    // Tick comes here on every pass while attached, so the hints go out only when the limit has
    // changed.
    if (uMax == m_uMaxSize)
        return;
    m_uMaxSize = uMax;
    XSizeHints* pHints = XAllocSizeHints();
    if (!pHints)
        return;
    // An empty size means no limit: the hints are then sent without PMaxSize, which lifts one set
    // earlier.
    if (uMax.iWidth > 0) {
        pHints->flags = PMaxSize;
        pHints->max_width = uMax.iWidth;
        pHints->max_height = uMax.iHeight;
    }
    XSetWMNormalHints(m_pDisplay, m_hWindow, pHints);
    XFree(pHints);
}

// Carries out a requested switch once; while request and mode agree it returns at once. The window
// manager is told, the front end gets the window back when full screen ends, and the window is
// asked to size itself again.
void ViewerWindowFrame::FollowFullScreen(const Geometry::View& uView) {
    const bool bRequested = m_bFullScreenRequested.load();
    if (bRequested == m_bUseFullScreenMode.load())
        return;
    LOG_WRITE(FN, 0, "full screen %s", bRequested ? "on" : "off");
    m_bUseFullScreenMode = bRequested;
    // A pointer that already rests at an edge when the mode changes counts as a new visit.
    m_bEdge = false;
    // LayOutBars waits for this to show the front end's bar, since the window does not have its
    // new size yet.
    m_bFullScreenNotice = true;
    SetWindowManagerState(bRequested);
    if (bRequested) {
        XRaiseWindow(m_pDisplay, m_hWindow);
    } else if (GUI* pGUI = GUI::m_oGUI) {
        // The front end takes the window back into its own view.
        const intptr_t hHandle = m_uHost.fMessageHandle ? m_uHost.fMessageHandle() : 0;
        pGUI->Execute(GUICommand::SET_VIEWERWINDOW_VIEW, reinterpret_cast<void*>(hHandle));
    }
    // The window sizes itself anew for the same shared area: the screen in full screen,
    // else the scaled picture.
    if (m_uHost.fPost) {
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_NEW_SCREEN_SIZE;
        // The shared size is packed with the height in the upper 16 bits and the width in the
        // lower: 1920 x 1080 becomes 0x04380780. The shift is done on an unsigned value, so a
        // height of 32768 or more does not turn into a negative number.
        u.lParam = intptr_t(uint32_t(uView.uShared.iHeight & 0xFFFF) << 16 | uint32_t(uView.uShared.iWidth & 0xFFFF));
        m_uHost.fPost(std::move(u));
    }
}

void ViewerWindowFrame::ShowFullScreenBar() {
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->Execute(GUICommand::FULL_SCREEN_EDGE, nullptr);
}

// Acts only on the step from away to at the edge. In a window 1920 wide x = 1919 is the right
// edge, and staying there does nothing more until the pointer has left and come back.
void ViewerWindowFrame::FollowEdge(int x, int y) {
    if (!IsFullScreen())
        return;
    // Full screen hides the front end's controls: the pointer at the right or top edge
    // brings its bar back, once per visit of the edge.
    const bool bEdge = x >= m_uWindow.iWidth - 1 || y <= 0;
    if (bEdge && !m_bEdge)
        ShowFullScreenBar();
    m_bEdge = bEdge;
}

// Asks the window manager to put the window into full screen or take it out. A window it already
// manages is changed by a message; for one not yet managed the property is set too, for the
// manager to find when it takes the window on.
void ViewerWindowFrame::SetWindowManagerState(bool bFullScreen) {
    if (!m_bWindowManager)
        return;  // the window's own resize to the screen does it
    const Atom hState = XInternAtom(m_pDisplay, "_NET_WM_STATE", False);
    const Atom hFullScreen = XInternAtom(m_pDisplay, "_NET_WM_STATE_FULLSCREEN", False);
    // A window the manager has not taken on yet (no WM_STATE) would miss the message: the
    // manager reads the state from the window's property when it takes the window on.
    Atom hType = 0;
    int iFormat = 0;
    unsigned long n = 0, iAfter = 0;
    unsigned char* pData = nullptr;
    // Only the presence of WM_STATE matters, so any type is accepted and one item is enough.
    const bool bManaged = XGetWindowProperty(m_pDisplay, m_hWindow, XInternAtom(m_pDisplay, "WM_STATE", False), 0, 1,
                                             False, AnyPropertyType, &hType, &iFormat, &n, &iAfter, &pData) == Success &&
                          pData && n > 0;
    // Xlib can return a buffer even for an empty property, so it is freed whatever the outcome
    // above.
    if (pData)
        XFree(pData);
    if (!bManaged) {
        // Xlib takes data of format 32 as an array of long, which an Atom matches in size.
        // Replacing or deleting the property also drops other states listed in it.
        if (bFullScreen)
            XChangeProperty(m_pDisplay, m_hWindow, hState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&hFullScreen), 1);
        else
            XDeleteProperty(m_pDisplay, m_hWindow, hState);
    }
    // The message names the window but is sent to the root window with the substructure masks,
    // which is how a window manager receives such requests. The zero in the third value says that
    // no second state changes with it.
    XEvent u{};
    u.xclient.type = ClientMessage;
    u.xclient.window = m_hWindow;
    u.xclient.message_type = hState;
    u.xclient.format = 32;
    u.xclient.data.l[0] = bFullScreen ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE;
    u.xclient.data.l[1] = long(hFullScreen);
    u.xclient.data.l[2] = 0;
    // 1: a normal application asks.
    u.xclient.data.l[3] = 1;
    XSendEvent(m_pDisplay, DefaultRootWindow(m_pDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &u);
}

// For caption packets that consist of a command and its text only; the record handed to the host
// is empty.
void ViewerWindowFrame::Push(const ViewerCaptionButtons::Packet& u) {
    LOG_WRITE(FN, 0, "caption command sends %d", u.iCommand);
    if (m_uHost.fPushPacket)
        m_uHost.fPushPacket(u.iCommand, u.sExtra, {});
}

// Opens at the pointer's place on the root window. The tag is the caption command, by which
// MenuChoice later knows what the chosen id belongs to.
void ViewerWindowFrame::OpenMenu(std::vector<ViewerCaptionButtons::MenuItem> vItems, int iTag) {
    Window hRoot = 0, hChild = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned uMask = 0;
    XQueryPointer(m_pDisplay, m_hWindow, &hRoot, &hChild, &x, &y, &wx, &wy, &uMask);
    m_oMenu.Open(m_pDisplay, x, y, std::move(vItems), iTag);
    // Opening can fail, so the flag is taken from the menu itself.
    m_bMenuOpen = m_oMenu.IsOpen();
}

// Commands without a menu are carried out at once. Those with one return as soon as it is open,
// and the choice arrives later through Event and MenuChoice.
void ViewerWindowFrame::CaptionCommand(int iCommand, int iZoomMode) {
    if (!m_pDisplay)
        return;
    switch (iCommand) {
    case ViewerCaptionStrip::CAPTION_ZOOM:
        OpenMenu(ViewerCaptionButtons::ZoomMenu(iZoomMode, m_uConditions.bRecording), iCommand);
        break;
    case ViewerCaptionStrip::CAPTION_CONTROL_ALT_DELETE:
        // Ready-made key records are pushed in the order given; no X key event takes part, so this
        // does not depend on the window's focus or keyboard grab.
        if (m_uHost.fPushPacket)
            for (std::vector<uint8_t>& v : ViewerCaptionButtons::ControlAltDeleteEvents())
                m_uHost.fPushPacket(MeetingCommand::VIEWER_KEYBOARD_EVENT, std::string(), std::move(v));
        break;
    case ViewerCaptionStrip::CAPTION_FORCE_REBOOT:
        // Only a presenter running as a service can come back in safe mode: without one the
        // plain reboot goes at once.
        if (m_uConditions.bRunService)
            OpenMenu(ViewerCaptionButtons::RebootMenu(), iCommand);
        else
            Push(ViewerCaptionButtons::RebootPacket(false));
        break;
    case ViewerCaptionStrip::CAPTION_LOCK_CLOSE_SUPPORTEE:
        Push(ViewerCaptionButtons::LockClosePacket());
        break;
    case ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT:
        // The menu is built from the monitor chosen last, which MenuChoice keeps.
        OpenMenu(ViewerCaptionButtons::MonitorMenu(m_uConditions.iMonitorCount, m_iSelectedMonitor), iCommand);
        break;
    default:
        LOG_WRITE(FN, 2, "caption command %d is none of the window's", iCommand);
        break;
    }
}

// Zoom is a local matter and becomes a message to the window; the other menus' choices become
// packets for the presenter. An id that fits neither is dropped without a trace.
void ViewerWindowFrame::MenuChoice(int iTag, int iMenuId) {
    if (iTag == ViewerCaptionStrip::CAPTION_ZOOM) {
        const int iMode = Geometry::ZoomModeFromMenuId(iMenuId);
        // A negative mode means the id is none of the zoom items.
        if (iMode < 0 || !m_uHost.fPost)
            return;
        ViewerWindowMessage u;
        u.iMessage = ViewerWindowMessage::WM_VIEWER_SET_SCALE;
        u.wParam = iMode;
        m_uHost.fPost(std::move(u));
        return;
    }
    std::optional<ViewerCaptionButtons::Packet> o =
        ViewerCaptionButtons::PacketOfMenuChoice(iTag, iMenuId, m_uConditions.iMonitorCount);
    if (!o)
        return;
    // Noted only once the choice has given a packet, so an id that was turned down leaves the last
    // monitor in place. MENU_MONITOR_DESKTOP itself is kept as 0 and the id after it as 1.
    if (iTag == ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT)
        m_iSelectedMonitor = iMenuId - ViewerCaptionButtons::MENU_MONITOR_DESKTOP;
    Push(*o);
}
