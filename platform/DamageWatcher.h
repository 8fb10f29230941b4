#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/WinGeometry.h"
#include "platform/DamageConnection.h"

// Where the screen changed, as the X server's Damage extension reports it: every top-level
// window is watched for drawing (its damaged rectangles) and for being shown, hidden, moved
// or resized (its old and new outline). The presenter's input hook builds on it.
//
// One connection of its own. Open, Wait and the window queries run on one thread (the
// watcher's); Wake may be called from any thread.
class DamageWatcher {
public:
    struct Change {
        // The top-level window (a child of the root) whose area changed.
        uint64_t m_uWindow = 0;
        // Screen coordinates, not yet clipped to the screen.
        RECT m_rc;
    };

    DamageWatcher();
    ~DamageWatcher();
    DamageWatcher(const DamageWatcher&) = delete;
    DamageWatcher& operator=(const DamageWatcher&) = delete;

    // Connects to the display named sDisplay ($DISPLAY when null) and starts watching. False,
    // with the reason, without a display or without the Damage extension.
    bool Open(const char* sDisplay, std::string& sError);
    void Close();
    // Waits up to iTimeoutMs for changes and appends those that came. False when the
    // connection is lost or was never opened.
    bool Wait(int iTimeoutMs, std::vector<Change>& vChanges);
    // Ends a Wait of the watcher's thread early.
    void Wake();

    // The root's rectangle (the virtual screen).
    RECT ScreenRect() const;
    // The top-level window that holds uWindow; 0 when it no longer exists.
    uint64_t TopLevelOf(uint64_t uWindow);

private:
    void Watch(uint64_t uWindow);
    void Forget(uint64_t uWindow);
    void Handle(void* pEvent, std::vector<Change>& vChanges);

    DamageConnection m_oDamage;
    // The self-pipe that wakes Wait: [0] is read by the watcher, [1] written by Wake.
    int m_aWakePipe[2] = {-1, -1};
    // The watched windows' damage objects and last outlines.
    struct Watched {
        uint64_t uDamage = 0;
        RECT rc;
        bool bMapped = false;
    };
    std::map<uint64_t, Watched> m_oWatched;
};
