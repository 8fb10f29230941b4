#include "sharing/viewer/window/ViewerRemoteControl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "sharing/wire/SharingWire.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

namespace {
constexpr const char* FN_CONTROL = "MyViewerWindow::RemoteControl";

// X's buttons 4 and 5 are the wheel's turns (away from and towards the user).
constexpr unsigned BUTTON_WHEEL_FORWARD = 4;
constexpr unsigned BUTTON_WHEEL_BACKWARD = 5;

int16_t Clamp16(int v) {
    return int16_t(std::clamp(v, int(INT16_MIN), int(INT16_MAX)));
}

uint8_t ButtonBit(unsigned iButton) {
    switch (iButton) {
    case Button1:
        return ViewerRemoteControl::BUTTON_LEFT;
    case Button2:
        return ViewerRemoteControl::BUTTON_MIDDLE;
    case Button3:
        return ViewerRemoteControl::BUTTON_RIGHT;
    default:
        return 0;
    }
}

uint8_t HeldButtons(unsigned iState) {
    uint8_t i = 0;
    if (iState & Button1Mask)
        i |= ViewerRemoteControl::BUTTON_LEFT;
    if (iState & Button2Mask)
        i |= ViewerRemoteControl::BUTTON_MIDDLE;
    if (iState & Button3Mask)
        i |= ViewerRemoteControl::BUTTON_RIGHT;
    return i;
}

// Focus events that a grab itself causes say nothing about where the focus is.
bool IsGrabNotice(const XFocusChangeEvent& u) {
    return u.mode == NotifyGrab || u.mode == NotifyUngrab || u.detail == NotifyInferior;
}
}  // namespace

std::vector<ViewerRemoteControl::PointerRecord> ViewerRemoteControl::PointerRecords(PointerKind eKind, unsigned iButton,
                                                                                    unsigned iState,
                                                                                    Geometry::Point uWindow,
                                                                                    const Geometry::View& uView,
                                                                                    Geometry::Point uCursor) {
    const uint8_t iHeld = HeldButtons(iState);
    if (eKind != PointerKind::MOVE && (iButton == BUTTON_WHEEL_FORWARD || iButton == BUTTON_WHEEL_BACKWARD)) {
        // X reports a wheel turn as a press and a release at once; the press is the turn.
        if (eKind == PointerKind::RELEASE)
            return {};
        const uint8_t iWheel = iButton == BUTTON_WHEEL_FORWARD ? WHEEL_FORWARD : WHEEL_BACKWARD;
        return {{uCursor.x, uCursor.y, uint8_t(iHeld | iWheel)}, {uCursor.x, uCursor.y, iHeld}};
    }
    uint8_t iMask = iHeld;
    if (eKind != PointerKind::MOVE) {
        const uint8_t iBit = ButtonBit(iButton);
        // Other buttons (horizontal wheel, back, forward) have no bit the presenter knows.
        if (!iBit)
            return {};
        iMask = eKind == PointerKind::PRESS ? uint8_t(iMask | iBit) : uint8_t(iMask & ~iBit);
    }
    const Geometry::Point u = Geometry::WindowToScreen(uView, uWindow);
    return {{u.x, u.y, iMask}};
}

std::vector<uint8_t> ViewerRemoteControl::KeyData(const ViewerKeyTranslator::KeyRecord& u) {
    SharingWire::KeyboardInput uInput;
    uInput.m_uKeyCode = u.uKeySym;
    uInput.m_bFlag = u.bPress ? 1 : 0;
    return SharingWire::EncodeKeyboard(uInput);
}

std::vector<uint8_t> ViewerRemoteControl::PointerData(const PointerRecord& u) {
    SharingWire::MouseInput uInput;
    uInput.m_hX = Clamp16(u.x);
    uInput.m_hY = Clamp16(u.y);
    uInput.m_bEvent = u.iMask;
    return SharingWire::EncodeMouse(uInput);
}

ViewerRemoteControl::~ViewerRemoteControl() {
    Detach();
}

void ViewerRemoteControl::Attach(_XDisplay* pDisplay, unsigned long hWindow, Push fPush) {
    Detach();
    if (!pDisplay || !hWindow)
        return;
    m_pDisplay = pDisplay;
    m_hWindow = hWindow;
    m_fPush = std::move(fPush);
    m_oTranslator = std::make_unique<ViewerKeyTranslator>(pDisplay);
    // Dead keys compose through the locale's input method; without one the keys still
    // arrive, only a dead key then gives nothing.
    m_hInputMethod = XOpenIM(pDisplay, nullptr, nullptr, nullptr);
    long iImEvents = 0;
    if (m_hInputMethod) {
        m_hInputContext = XCreateIC(m_hInputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                    hWindow, XNFocusWindow, hWindow, nullptr);
        if (m_hInputContext)
            XGetICValues(m_hInputContext, XNFilterEvents, &iImEvents, nullptr);
    }
    if (!m_hInputContext)
        LOG_WRITE(FN_CONTROL, 1, "no input method for this locale: dead keys will not compose");
    XWindowAttributes uAttributes{};
    long iEvents = 0;
    if (XGetWindowAttributes(pDisplay, hWindow, &uAttributes))
        iEvents = uAttributes.your_event_mask;
    XSelectInput(pDisplay, hWindow,
                 iEvents | iImEvents | KeyPressMask | KeyReleaseMask | FocusChangeMask | EnterWindowMask |
                     LeaveWindowMask);
    // An empty 1 x 1 cursor: the local pointer while the presenter's is drawn in its place.
    static const char aEmpty[1] = {0};
    const Pixmap hBits = XCreateBitmapFromData(pDisplay, hWindow, aEmpty, 1, 1);
    if (hBits) {
        XColor uBlack{};
        m_hBlankCursor = XCreatePixmapCursor(pDisplay, hBits, hBits, &uBlack, &uBlack, 0, 0);
        XFreePixmap(pDisplay, hBits);
    }
}

void ViewerRemoteControl::Detach() {
    if (!m_pDisplay)
        return;
    Grab(false);
    if (m_hInputContext)
        XDestroyIC(m_hInputContext);
    if (m_hInputMethod)
        XCloseIM(m_hInputMethod);
    if (m_hBlankCursor) {
        XUndefineCursor(m_pDisplay, m_hWindow);
        XFreeCursor(m_pDisplay, m_hBlankCursor);
    }
    m_hInputContext = nullptr;
    m_hInputMethod = nullptr;
    m_hBlankCursor = 0;
    m_oTranslator.reset();
    m_fPush = nullptr;
    m_pDisplay = nullptr;
    m_hWindow = 0;
    m_bFocused = false;
    m_bCursorHidden = false;
}

void ViewerRemoteControl::Send(int iCommand, std::vector<uint8_t> vData) {
    if (m_fPush)
        m_fPush(iCommand, std::move(vData));
}

std::optional<ViewerRemoteControl::Geometry::Point> ViewerRemoteControl::Event(XEvent& uEvent, bool bControl,
                                                                              const WindowState& uWindow) {
    if (!m_pDisplay)
        return std::nullopt;
    switch (uEvent.type) {
    case KeyPress:
    case KeyRelease:
        // Without control a key is this window's own: nothing of it goes to the presenter.
        if (bControl)
            Key(uEvent);
        break;
    case FocusIn:
        if (!IsGrabNotice(uEvent.xfocus))
            TakeFocus();
        break;
    case FocusOut:
        if (!IsGrabNotice(uEvent.xfocus))
            LoseFocus(bControl);
        break;
    case LeaveNotify:
        ShowLocalCursor(true);
        break;
    case MappingNotify:
        // A new layout: the next lookups read the new map (held keys keep their symbols).
        XRefreshKeyboardMapping(&uEvent.xmapping);
        break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        return Pointer(uEvent, bControl, uWindow);
    default:
        break;
    }
    Follow(bControl);
    return std::nullopt;
}

void ViewerRemoteControl::Key(XEvent& uEvent) {
    if (!m_oTranslator)
        return;
    for (const ViewerKeyTranslator::KeyRecord& u : m_oTranslator->KeyEvent(&uEvent, m_hInputContext))
        Send(MeetingCommand::VIEWER_KEYBOARD_EVENT, KeyData(u));
}

void ViewerRemoteControl::TakeFocus() {
    m_bFocused = true;
    if (m_hInputContext)
        XSetICFocus(m_hInputContext);
}

void ViewerRemoteControl::LoseFocus(bool bControl) {
    m_bFocused = false;
    if (m_hInputContext)
        XUnsetICFocus(m_hInputContext);
    Grab(false);
    ShowLocalCursor(true);
    // Alt's release would go to the window that has the focus now, and the presenter would
    // keep Alt down; the other held keys come back to this window when they are let go.
    if (bControl && m_oTranslator)
        for (const ViewerKeyTranslator::KeyRecord& u : m_oTranslator->FocusLost())
            Send(MeetingCommand::VIEWER_KEYBOARD_EVENT, KeyData(u));
}

std::optional<ViewerRemoteControl::Geometry::Point> ViewerRemoteControl::Pointer(XEvent& uEvent, bool bControl,
                                                                                const WindowState& uWindow) {
    const bool bMove = uEvent.type == MotionNotify;
    const int x = bMove ? uEvent.xmotion.x : uEvent.xbutton.x;
    const int y = bMove ? uEvent.xmotion.y : uEvent.xbutton.y;
    const unsigned iState = bMove ? uEvent.xmotion.state : uEvent.xbutton.state;
    // The caption strip is the window's own: its clicks never reach the presenter.
    if (uWindow.bStripHasPointer || y < uWindow.iDisplayTop)
        return std::nullopt;
    if (bControl && !m_bFocused && uEvent.type == ButtonPress && ButtonBit(uEvent.xbutton.button) != 0) {
        // A click gives this window the keyboard, as a click activates a window anywhere; no
        // window manager may be there to do it. The click itself counts. A wheel turn only
        // passes over the window.
        XSetInputFocus(m_pDisplay, m_hWindow, RevertToParent, uEvent.xbutton.time);
        TakeFocus();
        Follow(bControl);
    }
    if (!m_bFocused || !bControl) {
        ShowLocalCursor(true);
        return std::nullopt;
    }
    ShowLocalCursor(!uWindow.bCursorShown);
    const PointerKind eKind = bMove ? PointerKind::MOVE
                                    : (uEvent.type == ButtonPress ? PointerKind::PRESS : PointerKind::RELEASE);
    const unsigned iButton = bMove ? 0 : uEvent.xbutton.button;
    const std::vector<PointerRecord> vRecords =
        PointerRecords(eKind, iButton, iState, {x, y - uWindow.iDisplayTop}, uWindow.uView, uWindow.uCursor);
    for (const PointerRecord& u : vRecords)
        Send(MeetingCommand::VIEWER_MOUSE_EVENT, PointerData(u));
    // The wheel acts where the presenter's cursor is and does not move it.
    if (vRecords.size() != 1)
        return std::nullopt;
    const Geometry::Point uAt{vRecords.front().x, vRecords.front().y};
    if (uAt == uWindow.uCursor)
        return std::nullopt;
    return uAt;
}

void ViewerRemoteControl::Follow(bool bControl) {
    if (!m_pDisplay)
        return;
    if (!bControl)
        ShowLocalCursor(true);
    Grab(bControl && m_bFocused);
}

void ViewerRemoteControl::ShowLocalCursor(bool bShow) {
    if (!m_pDisplay || !m_hBlankCursor || bShow == !m_bCursorHidden)
        return;
    if (bShow)
        XUndefineCursor(m_pDisplay, m_hWindow);
    else
        XDefineCursor(m_pDisplay, m_hWindow, m_hBlankCursor);
    m_bCursorHidden = !bShow;
}

void ViewerRemoteControl::Grab(bool bGrab) {
    if (!m_pDisplay || bGrab == m_bGrabbed)
        return;
    if (!bGrab) {
        XUngrabKeyboard(m_pDisplay, CurrentTime);
        XFlush(m_pDisplay);
        m_bGrabbed = false;
        m_bGrabFailed = false;
        LOG_WRITE(FN_CONTROL, 0, "release the keyboard grab");
        return;
    }
    // The keys still come to this window as events (owner events); only the desktop's own
    // shortcuts no longer see them.
    const int iResult = XGrabKeyboard(m_pDisplay, m_hWindow, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (iResult != GrabSuccess) {
        // Another client holds the keyboard (a menu, the desktop's switcher): the next pass
        // tries again; the system keys stay local until then.
        if (!m_bGrabFailed)
            LOG_WRITE(FN_CONTROL, 1, "XGrabKeyboard() failed: %d", iResult);
        m_bGrabFailed = true;
        return;
    }
    m_bGrabbed = true;
    m_bGrabFailed = false;
    LOG_WRITE(FN_CONTROL, 0, "grab the keyboard");
}
