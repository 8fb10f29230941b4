/*
 * Ties a viewer window to the front-end window that owns it. Attach finds the owner's X window and
 * the first work area; TakeNewWorkArea parks later areas under a mutex until ApplyNewWorkArea
 * converts them on the window thread. In the other direction, OnXEvent turns X pointer events into
 * notices through NoticeFor, while WindowCreated and WindowDestroyed report the window's life to
 * the owner and the GUI layer. Without an owner handle no notices are posted, and a posted area
 * takes effect only after Attach has succeeded.
 */
#include "sharing/viewer/window/ViewerWindowOwner.h"

#include <algorithm>

#include <X11/Xlib.h>

#include "gui/GUI.h"
#include "gui/VirtualGUI.h"
#include "platform/WindowMessage.h"
#include "support/GUICommands.h"
#include "support/MyLog.h"

namespace {
constexpr const char* FN_OWNER = "MyViewerWindow::Run()";

// The lParam of a mouse message: the point, x in the low and y in the high word.
intptr_t PointParameter(int x, int y) {
    // The 16-bit casts keep a negative coordinate from spilling its sign into the other half: x =
    // -1, y = 2 gives 0x0002FFFF.
    return intptr_t((uint32_t(uint16_t(int16_t(y))) << 16) | uint32_t(uint16_t(int16_t(x))));
}

uintptr_t ButtonFlag(unsigned int iButton) {
    switch (iButton) {
    case Button1:
        return ViewerWindowOwner::MK_LBUTTON;
    case Button2:
        return ViewerWindowOwner::MK_MBUTTON;
    case Button3:
        return ViewerWindowOwner::MK_RBUTTON;
    default:
        return 0;
    }
}

uintptr_t StateFlags(unsigned int iState) {
    uintptr_t w = 0;
    if (iState & Button1Mask)
        w |= ViewerWindowOwner::MK_LBUTTON;
    if (iState & Button2Mask)
        w |= ViewerWindowOwner::MK_MBUTTON;
    if (iState & Button3Mask)
        w |= ViewerWindowOwner::MK_RBUTTON;
    if (iState & ShiftMask)
        w |= ViewerWindowOwner::MK_SHIFT;
    if (iState & ControlMask)
        w |= ViewerWindowOwner::MK_CONTROL;
    return w;
}
}  // namespace

std::optional<ViewerWindowOwner::PointerNotice> ViewerWindowOwner::NoticeFor(int iXEventType, unsigned int iButton,
                                                                            unsigned int iState, int x, int y) {
    // X reports the state before the event; the owner reads it as it stands after it.
    switch (iXEventType) {
    case ButtonPress:
        // Other buttons give no notice of their own, yet their flags still show in the wParam of
        // moves and left-button notices.
        if (iButton != Button1)
            return std::nullopt;
        // The state lacks the button just pressed, so its flag is added: a left press with Shift
        // held gives 0x4 | 0x1 = 0x5.
        return PointerNotice{WM_VIEWER_OWNER_LBUTTONDOWN, StateFlags(iState) | ButtonFlag(iButton), PointParameter(x, y)};
    case ButtonRelease:
        if (iButton != Button1)
            return std::nullopt;
        // Here the state still holds the released button, so its flag is taken out: 0x5 becomes
        // 0x4 while Shift stays down.
        return PointerNotice{WM_VIEWER_OWNER_LBUTTONUP, StateFlags(iState) & ~ButtonFlag(iButton), PointParameter(x, y)};
    case MotionNotify:
        return PointerNotice{WM_VIEWER_OWNER_MOUSEMOVE, StateFlags(iState), PointParameter(x, y)};
    case LeaveNotify:
        return PointerNotice{WM_VIEWER_OWNER_MOUSELEAVE, 0, 0};
    default:
        return std::nullopt;
    }
}

std::string ViewerWindowOwner::WindowTitle(const std::string& sClientName, const std::string& sPresenterName,
                                           const std::string& sMachineName, int iMeetingType) {
    std::string s = sClientName.empty() ? DEFAULT_TITLE : sClientName;
    if (!sPresenterName.empty()) {
        s += " - " + sPresenterName;
        // The machine is appended only behind a presenter, so type 1 without a presenter shows the
        // client's name alone.
        if (iMeetingType == 1 || iMeetingType == 2)
            s += " @ " + sMachineName;
    }
    return s;
}

void ViewerWindowOwner::WindowThreadStarting(bool bStarting) {
    // The flag travels as the pointer's value, 1 or 0, and not as an address to read. Without a
    // GUI the call does nothing.
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->Execute(GUICommand::WINDOW_THREAD_STARTING, reinterpret_cast<void*>(intptr_t(bStarting ? 1 : 0)));
}

void ViewerWindowOwner::WindowCreated(intptr_t hViewerWindow, unsigned long uXWindow, const std::string& sTitle) {
    m_hViewerWindow = hViewerWindow;
    // Arms WindowDestroyed, which does nothing unless a creation came before it. Set ahead of the
    // owner test so that a standalone window is paired too.
    m_bCreated = true;
    // Whoever holds the handle (the owner, the GUI layer) finds the window's X window by it.
    WindowMessage::SetXWindow(hViewerWindow, uXWindow);
    if (!m_hOwner)
        return;
    Notify(WM_VIEWER_OWNER_CREATED, 0, hViewerWindow);
    if (GUI* pGUI = GUI::m_oGUI) {
        pGUI->Execute(GUICommand::SET_VIEWERWINDOW_VIEW, reinterpret_cast<void*>(hViewerWindow));
        pGUI->Execute(GUICommand::SET_VIEWER_TEXT, const_cast<char*>(sTitle.c_str()));
    }
}

void ViewerWindowOwner::WindowDestroyed() {
    if (!m_bCreated)
        return;
    // Cleared before anything is sent, so a second call returns at the test above and the owner
    // gets one notice per creation.
    m_bCreated = false;
    m_hViewerWindow = 0;
    if (!m_hOwner)
        return;
    Notify(WM_VIEWER_OWNER_DESTROYED, 0, 0);
    const VirtualGUI* pLayer = VirtualGUI::m_oVirtualGUISingleton;
    // A GUI layer on its way out has no viewer to detach any more.
    if (GUI* pGUI = GUI::m_oGUI; pGUI && !(pLayer && pLayer->m_bExitCalled))
        pGUI->Execute(GUICommand::DETACH_VIEWER_WINDOW, nullptr);
}

void ViewerWindowOwner::TakeNewWorkArea(intptr_t lParam) {
    RECT* pRect = reinterpret_cast<RECT*>(lParam);
    if (!pRect)
        return;
    {
        // Only the copy needs the lock; the posted RECT belongs to this call and is freed after
        // the lock is released.
        std::lock_guard<std::mutex> g(m_uAreaLock);
        m_oPostedArea = *pRect;
    }
    delete pRect;
}

unsigned long ViewerWindowOwner::Attach(_XDisplay* pDisplay) {
    // Cleared first so that each early return leaves the window standing alone: IsEmbedded is then
    // false and ApplyNewWorkArea turns posted areas down.
    m_uXOwner = 0;
    const unsigned long uOwner = m_hOwner ? WindowMessage::XWindowOf(m_hOwner) : 0;
    if (!uOwner) {
        if (m_hOwner)
            LOG_WRITE(FN_OWNER, 2, "the owner window %lX has no X window; the viewer window stands alone",
                      static_cast<unsigned long>(m_hOwner));
        return 0;
    }
    XWindowAttributes a{};
    // A window that went meanwhile answers with an error the connection only counts.
    if (!XGetWindowAttributes(pDisplay, uOwner, &a) || a.width <= 0 || a.height <= 0) {
        LOG_WRITE(FN_OWNER, 2, "the owner's X window %lX is gone; the viewer window stands alone", uOwner);
        return 0;
    }
    m_uXOwner = uOwner;
    // A child's coordinates count from its parent's corner, so the area starts at 0, 0: an 800 by
    // 600 owner gives {0, 0, 800, 600}.
    m_uWorkArea = RECT{0, 0, a.width, a.height};
    return uOwner;
}

bool ViewerWindowOwner::ApplyNewWorkArea(_XDisplay* pDisplay) {
    std::optional<RECT> o;
    {
        std::lock_guard<std::mutex> g(m_uAreaLock);
        // The swap empties the slot, so an area is taken once, and the X round trip below runs
        // without the lock.
        o.swap(m_oPostedArea);
    }
    // An area posted while the window stands alone is used up here without effect.
    if (!o || !m_uXOwner)
        return false;
    if (o->right <= o->left || o->bottom <= o->top) {
        LOG_WRITE("MyViewerWindow::ProcessMessage", 2, "WM_VIEWER_NEW_OWNER_SIZE: an empty work area (%d, %d) -> (%d, %d) is ignored",
                  o->left, o->top, o->right, o->bottom);
        return false;
    }
    // The rectangle is the screen's; the window lives in the owner's coordinates.
    int x = 0, y = 0;
    Window uChild = 0;
    if (!XTranslateCoordinates(pDisplay, DefaultRootWindow(pDisplay), m_uXOwner, o->left, o->top, &x, &y, &uChild))
        return false;
    // Only the corner is translated; the size carries over. (100, 50) -> (900, 650) with the
    // owner's origin at (80, 20) becomes {20, 30, 820, 630}.
    m_uWorkArea = RECT{x, y, x + (o->right - o->left), y + (o->bottom - o->top)};
    return true;
}

void ViewerWindowOwner::WatchLeave(_XDisplay* pDisplay, unsigned long uWindow) {
    if (!m_hOwner)
        return;
    // XSelectInput replaces this client's whole mask for the window, so the present mask is read
    // first and the leave bit added. If the query fails, the selection stays as it was.
    XWindowAttributes a{};
    if (XGetWindowAttributes(pDisplay, uWindow, &a))
        XSelectInput(pDisplay, uWindow, a.your_event_mask | LeaveWindowMask);
}

void ViewerWindowOwner::OnXEvent(const XEvent& uEvent) {
    if (!m_hOwner)
        return;
    std::optional<PointerNotice> o;
    // XEvent is a union, so only the member that matches the type may be read.
    switch (uEvent.type) {
    case ButtonPress:
    case ButtonRelease:
        o = NoticeFor(uEvent.type, uEvent.xbutton.button, uEvent.xbutton.state, uEvent.xbutton.x, uEvent.xbutton.y);
        break;
    case MotionNotify:
        o = NoticeFor(uEvent.type, 0, uEvent.xmotion.state, uEvent.xmotion.x, uEvent.xmotion.y);
        break;
    case LeaveNotify:
        // A grab's start and end move the pointer's focus without it leaving.
        if (uEvent.xcrossing.mode == NotifyNormal)
            o = NoticeFor(uEvent.type, 0, 0, 0, 0);
        break;
    default:
        break;
    }
    if (o)
        Notify(o->iMessage, o->wParam, o->lParam);
}

void ViewerWindowOwner::Notify(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) {
    // An owner that went meanwhile takes nothing; the window goes on without it.
    WindowMessage::PostMessage(m_hOwner, iMessage, wParam, lParam);
}
