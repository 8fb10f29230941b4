#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/XHandleDeleters.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "sharing/viewer/window/ViewerCaptionButtons.h"
#include "sharing/viewer/window/ViewerPopupMenu.h"
#include "sharing/viewer/window/ViewerScrollBars.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "support/GUICommands.h"

struct _XDisplay;
union _XEvent;

// What frames the viewer window's picture on Xlib: full screen, the scroll bars (child
// windows of the viewer window, drawn here), and what the caption buttons do (their popup
// menus and the packets they send). The viewer window hands it every event of its connection
// first and calls Tick once per turn of its loop; what it asks of the window goes through the
// Host's functions.
//
// Full screen follows the client-wide request within FOLLOW_INTERVAL_MS: through the window
// manager's _NET_WM_STATE_FULLSCREEN where one runs, else by the window's own move to the
// screen's corner at the screen's size. Escape while full screen is requested asks the front
// end to leave it (GUI message 5143) and goes nowhere else. The front end's full-screen bar
// is called (GUI command 60) once the window has its full-screen size, and whenever the
// pointer reaches the screen's right or top edge.
//
// Threads: everything but m_bFullScreenRequested runs on the viewer window's thread.
class ViewerWindowFrame {
public:
    using Geometry = ViewerWindowGeometry;

    // The client-wide full-screen request, set by the front end.
    static inline std::atomic<bool> m_bFullScreenRequested{false};
    // How often the window looks at the request.
    static constexpr int FOLLOW_INTERVAL_MS = 100;
    // The GUI message that asks the front end to leave full screen, with its text.
    static constexpr int GUI_FULL_SCREEN = GUI_MESSAGE_5143;
    static constexpr const char* LEAVE_FULL_SCREEN_TEXT = "<__FULL_SCREEN__>N</__FULL_SCREEN__>";
    // Without control a wheel notch scrolls the picture by a page step.
    static constexpr int WHEEL_STEP = Geometry::SCROLL_PAGE;

    struct Host {
        // Posts a message to the window's own queue (the zoom menu's choice as a new scale).
        std::function<void(ViewerWindowMessage)> fPost;
        // Scrolls the picture to a position (the window clamps it).
        std::function<void(Geometry::Point)> fScrollTo;
        // Pushes a meeting packet for the presenter on the viewer's queue.
        std::function<void(int iCommand, const std::string& sExtra, std::vector<uint8_t> vData)> fPushPacket;
        // This viewer holds control: the wheel then belongs to the presenter.
        std::function<bool()> fIsController;
        // A menu closed: the keyboard grab it held is gone, also any the window had before.
        std::function<void()> fMenuClosed;
        // The window's posted-message handle, which the front end is given back when full
        // screen ends.
        std::function<intptr_t()> fMessageHandle;
    };

    ViewerWindowFrame() = default;
    ~ViewerWindowFrame() { Detach(); }
    ViewerWindowFrame(const ViewerWindowFrame&) = delete;
    ViewerWindowFrame& operator=(const ViewerWindowFrame&) = delete;

    // Takes the viewer window's connection and window: keys are selected on it, the bars'
    // windows made (unmapped), the window manager looked for.
    void Attach(_XDisplay* pDisplay, unsigned long hWindow, Host uHost, const ViewerCaptionButtons::Conditions& uConditions);
    // Before the connection closes: the menu goes, nothing of the connection is kept.
    void Detach();

    // An event of the window's connection: true when it was the frame's (a menu's, a bar's,
    // Escape in full screen, the wheel without control) and goes no further.
    bool Event(const _XEvent& uEvent, const Geometry::View& uView);
    // Once per turn of the loop: follows the full-screen request; redraws the bars when the
    // view changed; at a fixed zoom the window may not grow beyond the picture (and its bars).
    void Tick(const Geometry::View& uView, int iZoomMode);

    // The window's client size (caption strip included) and the scaled picture lay out the
    // bars; returns the display area. Relayout does the same for the last client size.
    Geometry::Size LayOutBars(Geometry::Size uWindow, int iTop, Geometry::Size uScaled);
    Geometry::Size Relayout(int iTop, Geometry::Size uScaled);

    // A click on a caption button: the zoom, reboot and monitor menus open at the pointer;
    // Ctrl+Alt+Del and lock-or-close send at once.
    void CaptionCommand(int iCommand, int iZoomMode);

    bool IsFullScreen() const { return m_bUseFullScreenMode.load(); }
    // Full screen knows only the two fit modes: the window's mode collapses to one of them,
    // and the client-wide copy follows. Outside full screen the mode stays.
    int CoerceZoomMode(int iMode) const;
    // Tests: the open menu (its window, its tag) and the bars.
    const ViewerPopupMenu& Menu() const { return m_oMenu; }
    const ViewerScrollBars& Bars() const { return m_oBars; }
    unsigned long BarWindow(ViewerScrollBars::Axis e) const;
    int SelectedMonitor() const { return m_iSelectedMonitor.load(); }
    // A menu is open (readable from any thread).
    bool MenuOpen() const { return m_bMenuOpen.load(); }

private:
    void Push(const ViewerCaptionButtons::Packet& u);
    void OpenMenu(std::vector<ViewerCaptionButtons::MenuItem> vItems, int iTag);
    void MenuChoice(int iTag, int iMenuId);
    bool BarEvent(const _XEvent& uEvent, const Geometry::View& uView);
    void PaintBar(ViewerScrollBars::Axis e, const Geometry::View& uView);
    void PlaceBars();
    void FollowFullScreen(const Geometry::View& uView);
    void SetWindowManagerState(bool bFullScreen);
    void ShowFullScreenBar();
    void FollowEdge(int x, int y);
    void LimitSize(const Geometry::View& uView, int iZoomMode);

    _XDisplay* m_pDisplay = nullptr;
    unsigned long m_hWindow = 0;
    unsigned long m_hBar[2] = {0, 0};
    XGCPtr m_hGC;
    bool m_bWindowManager = false;
    Host m_uHost;
    ViewerCaptionButtons::Conditions m_uConditions;
    ViewerPopupMenu m_oMenu;
    ViewerScrollBars m_oBars;
    Geometry::Size m_uWindow;
    int m_iTop = 0;
    Geometry::View m_uPainted;
    bool m_bBarsStale = true;
    // Full screen changed and the front end was not told yet; the pointer is at an edge.
    bool m_bFullScreenNotice = false;
    bool m_bEdge = false;
    // The largest size last given to the window manager (0 x 0: none).
    Geometry::Size m_uMaxSize;
    std::atomic<bool> m_bUseFullScreenMode{false};
    std::atomic<int> m_iSelectedMonitor{0};
    std::atomic<bool> m_bMenuOpen{false};
};
