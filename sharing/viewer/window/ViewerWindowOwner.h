#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/WinGeometry.h"

struct _XDisplay;
union _XEvent;

// The front end's window that a viewer window is shown in (its owner), seen from the viewer
// window: a posted-message handle (ClientBase::m_hViewerOwnerWindow, 0 for a window that
// stands alone) and the X window the front end set on that handle. The viewer window becomes
// a child of that X window, takes the owner's work area, and tells the owner what happens to
// it and to the mouse over it with posted notices.
//
// Threads: SetOwner, WindowCreated, WindowDestroyed and WindowThreadStarting run on the
// viewer's thread (the one that makes and removes the window); TakeNewWorkArea on whichever
// thread posts; everything with a Display on the window thread. The posted work area is
// guarded by m_uAreaLock (a leaf); the rest is written before the window thread starts or
// only by it.
class ViewerWindowOwner {
public:
    // Posted to the owner.
    enum Notice : uint32_t {
        WM_VIEWER_OWNER_LBUTTONDOWN = 6343,
        WM_VIEWER_OWNER_LBUTTONUP = 6344,
        WM_VIEWER_OWNER_MOUSEMOVE = 6345,
        WM_VIEWER_OWNER_MOUSELEAVE = 6346,
        WM_VIEWER_OWNER_CREATED = 6347,
        WM_VIEWER_OWNER_DESTROYED = 6348,
    };
    // Posted by the owner: lParam is a RECT made with new (its work area in root
    // coordinates), which the viewer window deletes.
    static constexpr uint32_t WM_VIEWER_NEW_OWNER_SIZE = 2027;
    // The key and button flags a mouse notice carries in wParam, as the owner reads them.
    static constexpr uintptr_t MK_LBUTTON = 0x0001;
    static constexpr uintptr_t MK_RBUTTON = 0x0002;
    static constexpr uintptr_t MK_SHIFT = 0x0004;
    static constexpr uintptr_t MK_CONTROL = 0x0008;
    static constexpr uintptr_t MK_MBUTTON = 0x0010;
    // The title when the client has no name of its own.
    static constexpr const char* DEFAULT_TITLE = "Glimmerdock";

    struct PointerNotice {
        uint32_t iMessage = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        bool operator==(const PointerNotice&) const = default;
    };
    // The notice a pointer event over the window gives the owner (X event type, its button,
    // the key and button state before the event, and the point in the window); none for
    // other events and other buttons. The point goes in lParam, x in the low and y in the
    // high 16 bits.
    static std::optional<PointerNotice> NoticeFor(int iXEventType, unsigned int iButton, unsigned int iState, int x,
                                                  int y);

    // The title: the client's name (the default when it has none), then " - " and the
    // presenter's name when known, in meeting types 1 and 2 with " @ " and the machine.
    static std::string WindowTitle(const std::string& sClientName, const std::string& sPresenterName,
                                   const std::string& sMachineName, int iMeetingType);

    // Before the window thread starts.
    void SetOwner(intptr_t hOwner) { m_hOwner = hOwner; }
    bool HasOwner() const { return m_hOwner != 0; }
    intptr_t Handle() const { return m_hOwner; }

    // Tells the GUI layer that a window thread is about to start (true) or has started.
    static void WindowThreadStarting(bool bStarting);

    // The window exists: its handle and X window are published (the X window on the handle),
    // the owner gets WM_VIEWER_OWNER_CREATED with the handle and the GUI layer the handle
    // (SET_VIEWERWINDOW_VIEW) and the title (SET_VIEWER_TEXT). Standalone only the X window
    // is published.
    void WindowCreated(intptr_t hViewerWindow, unsigned long uXWindow, const std::string& sTitle);
    // The window is gone: WM_VIEWER_OWNER_DESTROYED to the owner and DETACH_VIEWER_WINDOW to
    // the GUI layer unless it is exiting. Once per WindowCreated.
    void WindowDestroyed();

    // On the posting thread: keeps the RECT at lParam (the newest wins) and deletes it.
    void TakeNewWorkArea(intptr_t lParam);

    // Window thread. Finds the owner's X window; returns it (the parent to make the window
    // in), or 0 when the window stands alone or the owner has no live X window. The owner's
    // client area becomes the work area.
    unsigned long Attach(_XDisplay* pDisplay);
    // The window is a child of the owner's X window.
    bool IsEmbedded() const { return m_uXOwner != 0; }
    // The work area, in the owner's coordinates.
    const RECT& WorkArea() const { return m_uWorkArea; }
    // Takes the newest posted work area (root coordinates) into the owner's coordinates;
    // false when none waits or the window is not embedded.
    bool ApplyNewWorkArea(_XDisplay* pDisplay);
    // Asks the server for the leave notices of the window too (its other events stay).
    void WatchLeave(_XDisplay* pDisplay, unsigned long uWindow);
    // Posts the owner the notice of one event of the window (none standalone).
    void OnXEvent(const _XEvent& uEvent);

private:
    intptr_t m_hOwner = 0;
    intptr_t m_hViewerWindow = 0;
    bool m_bCreated = false;
    unsigned long m_uXOwner = 0;
    RECT m_uWorkArea;

    // Guards m_oPostedArea; a leaf.
    std::mutex m_uAreaLock;
    std::optional<RECT> m_oPostedArea;

    void Notify(uint32_t iMessage, uintptr_t wParam, intptr_t lParam);
};
