#pragma once

#include <cstdint>
#include <map>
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
//
// Reading the list costs a round trip or more per window. An owner that reads it often asks
// TakeChanges first and lists again only when the server reported a change that touches
// the entries it cares for: from the first TakeChanges on, the table watches the root and
// every window a List reads for the events that alter an entry.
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
    // What may read differently in a List now than in the last one.
    struct Changes {
        // Only a whole List tells: a top-level window came or went, the window manager's
        // stacking list changed, a window's process or client window may have changed (what
        // callers pick windows by), or the watch has just begun.
        bool m_bAll = false;
        // Listed windows (Entry::m_uWindow) whose entries may read differently; an entry of
        // a window destroyed since is among them.
        std::vector<uint64_t> m_vWindows;
    };
    // Gathers what the server reported since the last List (or the last TakeChanges), after
    // a round trip, so that every change the server carried out before this call is in. The
    // first call starts the watch and reports everything. False when the connection is lost.
    bool TakeChanges(Changes& uChanges);
    // Marks a window of this process with its class, so that List gives it in m_sOwnClass.
    bool SetOwnClass(uint64_t uWindow, const std::string& sClass);

private:
    bool ReadEntry(uint64_t uTop, uint64_t uClient, Entry& uEntry);
    // Starts watching uWindow for what changes the entry of uListed (before it is read, so
    // that no change slips between the read and the watch).
    void WatchFor(uint64_t uWindow, uint64_t uListed);
    void Classify(const void* pEvent, Changes& uChanges) const;

    XConnection m_oX;
    bool m_bWatching = false;
    // Interned when the watch begins: the root's stacking list, the properties that decide
    // whose a window is and which window is the client, and those an entry reads.
    uint64_t m_uStackingAtom = 0;
    std::vector<uint64_t> m_vIdentityAtoms;
    std::vector<uint64_t> m_vEntryAtoms;
    // Each window the last List read, with the listed window whose entry it feeds (the top
    // and the windows down to the client feed the client's entry).
    std::map<uint64_t, uint64_t> m_oFeeds;
};
