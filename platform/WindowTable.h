#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinGeometry.h"
#include "platform/XConnection.h"

// The top-level windows of the desktop in stacking order, the presenter's list of windows
// (what EnumWindows gives elsewhere): the window manager's _NET_CLIENT_LIST_STACKING when it
// publishes one, else the root's children. Each entry says where the window lies, whether it
// is shown or minimised, which process and class it belongs to, and, for this product's own
// windows, the class they were marked with (the window classes that decide what viewers see).
//
// One connection of its own; the owner uses it from one thread at a time. A window that goes
// away while the list is read is left out, never an error.
class WindowTable {
public:
    // The property (a STRING) that marks this product's windows with their class.
    static constexpr const char* OWN_CLASS_PROPERTY = "_QUILLORA_WINDOW_CLASS";

    struct Entry {
        // The window that carries the client's properties (under a window manager, the one
        // inside its frame).
        uint64_t m_uWindow = 0;
        // The window with its frame, and the client window alone, in screen coordinates.
        RECT m_rcWindow;
        RECT m_rcClient;
        // Shown on screen (mapped, all its ancestors too).
        bool m_bVisible = false;
        // Unmapped or marked hidden (_NET_WM_STATE_HIDDEN): what minimised means here.
        bool m_bMinimized = false;
        // _NET_WM_PID; 0 when the window does not say.
        int m_iPid = 0;
        // The class and instance of WM_CLASS.
        std::string m_sClass;
        std::string m_sInstance;
        // WM_TRANSIENT_FOR: the window this one is a dialog of; 0 when none.
        uint64_t m_uTransientFor = 0;
        // The first _NET_WM_WINDOW_TYPE atom's name ("_NET_WM_WINDOW_TYPE_DOCK"); empty when
        // none is set.
        std::string m_sType;
        // The class OWN_CLASS_PROPERTY gives ("MyVideoWindowClass"); empty when unmarked.
        std::string m_sOwnClass;
    };

    // Connects to the display named sDisplay, or $DISPLAY when null.
    bool Open(const char* sDisplay, std::string& sError);
    // The top-level windows, topmost first. False, with the reason, when the display cannot
    // be read (not open, connection lost).
    bool List(std::vector<Entry>& vWindows, std::string& sError);
    // Marks a window of this process with its class, so that List gives it in m_sOwnClass.
    bool SetOwnClass(uint64_t uWindow, const std::string& sClass);

private:
    bool ReadEntry(uint64_t uTop, uint64_t uClient, Entry& uEntry);

    XConnection m_oX;
};
