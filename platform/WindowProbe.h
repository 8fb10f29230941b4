#pragma once

#include <cstdint>
#include <string>

#include "platform/WinGeometry.h"
#include "platform/XConnection.h"

// Quick questions about one window and the presenter's own desktop, asked many times a
// second by the presenter: where a window lies and whether it is shown, whether a dock lies
// below it, who has the keyboard focus, where the pointer is and which keys are held. One
// kept connection, a few round trips an answer, so a check per screen pass stays cheap
// (WindowTable reads the whole desktop and is too slow for that).
//
// The owner uses it from one thread at a time. A window that went away is an answer
// ("gone"), never an error of the connection.
class WindowProbe {
public:
    struct Window {
        // The window with its frame (the top-level holding it) and the window itself, in
        // root coordinates.
        RECT m_rcWindow;
        RECT m_rcClient;
        // Mapped and all its ancestors too.
        bool m_bVisible = false;
        // Unmapped or marked hidden (_NET_WM_STATE_HIDDEN): what minimised means here.
        bool m_bMinimized = false;
        // _NET_WM_PID of the window or of its top-level; 0 when neither says.
        int m_iPid = 0;
        // The class our own windows are marked with (WindowTable::OWN_CLASS_PROPERTY).
        std::string m_sOwnClass;
    };

    // Connects to the display named sDisplay, or $DISPLAY when null.
    bool Open(const char* sDisplay, std::string& sError);
    bool IsOpen() const { return m_oX.IsOpen() && !m_oX.IsLost(); }

    uint64_t Root() const;
    // The root window's rectangle (the whole virtual screen). False when not open.
    bool GetRootRect(RECT& rc);
    // False when the window is gone (or the display cannot be read).
    bool Read(uint64_t uWindow, Window& uWindowOut);
    // Whether a window of type _NET_WM_WINDOW_TYPE_DOCK lies below the window's top-level in
    // the stacking order (the window then covers the dock where they meet).
    bool IsAboveDock(uint64_t uWindow);
    // The process owning the window that has the keyboard focus (the window manager's active
    // window when it names one); 0 when nobody or nobody says. False when not open.
    bool GetFocusedPid(int& iPid);
    // The pointer on the root window. False when not open.
    bool GetPointer(int& x, int& y);
    // Both a Control and an Alt key are held on this display (injected presses included).
    bool ControlAndAltDown();

private:
    uint64_t TopLevelOf(uint64_t uWindow);

    XConnection m_oX;
};
