#pragma once

#include <cstdint>
#include <map>
#include <set>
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
// the entries it cares for: from the first TakeChanges on, the table watches every window a
// List reads for the events that alter an entry, and compares the root's children and the
// window manager's stacking list with those the last List read. The root itself is not
// watched: a client that creates and destroys windows without pause would send an event for
// each, every request of a List would wait behind them, and a reader slower than that client
// (a busy machine) would never see its replies.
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
    // The root's children (sorted) and the window manager's stacking list; false when the
    // root cannot be read.
    bool ReadRoot(std::vector<uint64_t>& vTops, std::vector<uint64_t>& vStacking);
    // Takes in the events Xlib has queued already (it reads none from the server), noting what
    // each may touch.
    void NoteQueued();
    void Note(const void* pEvent);
    // What the noted events change, judged by the windows the last List read.
    void Judge(Changes& uChanges);

    XConnection m_oX;
    bool m_bWatching = false;
    // Interned when the watch begins: the properties that decide whose a window is and which
    // window is the client, and those an entry reads.
    std::vector<uint64_t> m_vIdentityAtoms;
    std::vector<uint64_t> m_vEntryAtoms;
    // Each window the last List read, with the listed window whose entry it feeds (the top
    // and the windows down to the client feed the client's entry).
    std::map<uint64_t, uint64_t> m_oFeeds;
    // The root's children (sorted) and the stacking list as the last List read them.
    std::vector<uint64_t> m_vListedTops;
    std::vector<uint64_t> m_vListedStacking;
    // What the events read since the last List or TakeChanges may touch. Which entry an event
    // read during a List alters is known only when the List ends; each is taken in as it
    // arrives and kept as no more than the windows it names, each once, so that Xlib's queue
    // does not grow with the length of a List.
    struct Noted {
        bool m_bAll = false;
        // Windows whose entry (if the last List read them) may read differently.
        std::set<uint64_t> m_oWindows;
        // Windows whose process or client marks changed (everything changes if the last List
        // read them).
        std::set<uint64_t> m_oIdentities;
    };
    Noted m_uNoted;
};
