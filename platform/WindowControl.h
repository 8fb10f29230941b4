#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinGeometry.h"
#include "platform/XConnection.h"

// Asks things of, and does things to, other programs' top-level windows: whether one still
// exists or is minimised, its title and client leader, restoring and raising it, and keeping
// a group of windows together in the stacking order. With a window manager the requests go
// through it (_NET_ACTIVE_WINDOW, _NET_RESTACK_WINDOW), as it would undo direct ones;
// without one the windows are changed directly.
//
// One connection of its own; the owner uses it from one thread at a time. A window that goes
// away in between makes the request fail, never the program.
class WindowControl {
public:
    bool Open(const char* sDisplay, std::string& sError);
    bool IsOpen() const { return m_oX.IsOpen() && !m_oX.IsLost(); }

    // The window is still there.
    bool Exists(uint64_t uWindow);
    // Unmapped or marked _NET_WM_STATE_HIDDEN (what minimised means here). False for a
    // window that is gone.
    bool IsMinimized(uint64_t uWindow);
    // Mapped on screen, or minimised: false once the program has withdrawn or destroyed it.
    bool IsShownOrMinimized(uint64_t uWindow);
    // _NET_WM_NAME, else WM_NAME; empty when neither is set.
    std::string Title(uint64_t uWindow);
    // WM_CLIENT_LEADER; 0 when the window does not name one.
    uint64_t ClientLeader(uint64_t uWindow);
    // The window's outline in screen coordinates; false when it is gone.
    bool Rect(uint64_t uWindow, RECT& rc);

    // Maps a minimised window again and asks the window manager to show it.
    void Restore(uint64_t uWindow);
    // Brings the window to the top and gives it the input focus (the foreground window).
    void BringToTop(uint64_t uWindow);
    // Stacks the windows, topmost first, each directly under the one before; the first keeps
    // its place.
    void StackTogether(const std::vector<uint64_t>& vTopFirst);
    // Sends everything asked so far to the server.
    void Flush();

    // The ancestor of uWindow that is a child of the root (its frame under a window manager);
    // the window itself without one, 0 when it is gone.
    uint64_t TopLevel(uint64_t uWindow);

private:
    // The window's map state (IsUnmapped, IsUnviewable, IsViewable), or -1 when it cannot be
    // read (no connection, no window, gone).
    int MapState(uint64_t uWindow);
    bool WindowManagerSupports(const char* sAtom);
    void SendRootMessage(uint64_t uWindow, const char* sType, const long (&aData)[5]);

    XConnection m_oX;
    // _NET_SUPPORTED as read once per connection; empty without a window manager.
    std::vector<unsigned long> m_vSupported;
    bool m_bSupportedRead = false;
};
