#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinGeometry.h"
#include "platform/WindowControl.h"
#include "platform/WindowTable.h"

class CSharingWindowThread;
class ScreenShareEngineSink;
class SharedApplicationState;
struct Participant;

// Follows the one application the presenter shares: finds its windows again on every pass,
// keeps a board (CSharingWindowThread) directly behind them, 20 pixels larger on every side,
// keeps the application's windows together in the stacking order, and collects where other
// programs' windows cover the board into the shared application's state, for the presenter's
// kernel to black out.
//
// The application is the selected window's process (_NET_WM_PID); its dialogs and menus
// belong to the window they are transient for (WM_TRANSIENT_FOR, else the client leader).
// Other top-level windows of the same class and type as the selected one are further
// documents of the program and are left out, with their dialogs.
//
// Runs on the bridge's thread: the owner calls it from one thread at a time.
class CScreenShareEngine {
public:
    // Restoring a minimised window is waited for this many times this long.
    static constexpr int RESTORE_ATTEMPTS = 11;
    static constexpr int RESTORE_INTERVAL_MS = 500;

    // Follows the windows of $DISPLAY, where the monitors are read too. pSink hears what
    // changes; oState (which outlives the engine) gets what the kernel and the annotation
    // window need to know.
    CScreenShareEngine(ScreenShareEngineSink* pSink, SharedApplicationState& oState);
    virtual ~CScreenShareEngine();
    CScreenShareEngine(const CScreenShareEngine&) = delete;
    CScreenShareEngine& operator=(const CScreenShareEngine&) = delete;

    // Opens the display and starts the board's thread; false with the reason when either
    // fails (the engine then selects nothing).
    bool Start(std::string& sError);

    // Shares the application of hWindow, or the desktop again for 0. bReport: tell the
    // facade and the front end. False when hWindow is no window or stayed minimised; the
    // previous selection is kept then.
    bool SelectApplication(uint64_t hWindow, bool bReport);
    // One tracking pass. A pass that comes while a selection runs is skipped.
    void OnTimerGeneralWindow(int iTimerId);
    // Stops sharing the application when this user is no longer the presenter.
    void UpdateMyParticipant(const Participant& uMe);

    uint64_t SelectedApplication() const { return m_hSelectedApplication; }
    const std::vector<uint64_t>& SharedWindows() const { return m_vSharedWindows; }
    RECT ApplicationRect() const { return m_rcApplication; }
    intptr_t BoardWindow() const;
    CSharingWindowThread* SharingThread() const { return m_pShareThread.get(); }

private:
    // The windows of one pass, topmost first.
    struct Snapshot {
        std::vector<WindowTable::Entry> m_vAll;
        // Indexes into m_vAll.
        std::vector<size_t> m_vApplication;
        std::vector<size_t> m_vOther;
        // The board's place in m_vAll (m_vAll.size() when not found).
        size_t m_iBoard = 0;
    };

    // The selection of an application window (not the desktop).
    bool SelectWindow(uint64_t hWindow, bool bReport);
    bool TakeSnapshot(Snapshot& s);
    bool IsApplicationWindow(const WindowTable::Entry& e) const;
    std::vector<uint64_t> OwnersOf(const Snapshot& s, const WindowTable::Entry& e);
    std::vector<size_t> ChooseSharedWindows(const Snapshot& s);
    void CollectCoveredRegion(const Snapshot& s, const std::vector<size_t>& vShared, const RECT& rcBoard);
    void KeepWindowOrder(const Snapshot& s, const std::vector<size_t>& vShared, const RECT& rcBoard);
    void ReportMinimized(bool bMinimized);
    void StopApplicationSharing();
    void ForgetSelection();
    std::string DesktopText() const;
    const std::vector<RECT>& Monitors();

    ScreenShareEngineSink* m_pSink;
    SharedApplicationState& m_oState;
    // The board as published in m_oState.
    intptr_t m_hBoard = 0;
    std::unique_ptr<CSharingWindowThread> m_pShareThread;
    WindowTable m_oTable;
    WindowControl m_oControl;

    bool m_bMinimized = false;
    bool m_bBusy = false;
    bool m_bInPass = false;

    uint64_t m_hSelectedApplication = 0;
    int m_iSelectedProcessId = 0;
    std::string m_sSelectedClass;
    std::string m_sSelectedType;
    RECT m_rcApplication{};
    uint64_t m_hLowestSharedWindow = 0;
    std::vector<uint64_t> m_vSharedWindows;

    std::vector<RECT> m_vMonitors;
    std::chrono::steady_clock::time_point m_tMonitorsRead{};
};
