#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/WinGeometry.h"
#include "support/MyThread.h"
#include "support/ThreadMailbox.h"

class BoardSurface;

// The board a shared application is shown on, on a thread and display connection of its own.
// Everything reaches the board as a board message: posted ones return at once, a sent one
// returns after the board handled it.
class CSharingWindowThread : public MyThread {
public:
    // The board's messages, named once.
    enum BoardMessage : uint32_t {
        // Grow the rectangle by the board's margin on every side, clip it to the screen,
        // move the board there and repaint.
        BOARD_MOVE = 4050,
        BOARD_SHOW = 4051,
        // Place the board directly under the given window in the stacking order.
        BOARD_PLACE_BEHIND = 4052,
        // Minimise, then hide (an override-redirect window has no minimised state of its
        // own: both hide it).
        BOARD_MINIMIZE = 4053,
        BOARD_RESTORE = 4054,
        BOARD_HIDE = 4055,
    };
    // The class this product's windows are told by; the board is marked with it.
    static constexpr const char* BOARD_CLASS = "MyBoardWindowClass";
    // The board's margin around the application.
    static constexpr int BOARD_MARGIN = 20;
    // Board messages waiting at most; moves and shows come once per tracking pass, so a full
    // queue means the board thread is stuck, and more would only grow.
    static constexpr size_t MAX_QUEUED = 256;

    // sDisplay: the display to open, or null for $DISPLAY.
    explicit CSharingWindowThread(const char* sDisplay);
    ~CSharingWindowThread() override;

    // Starts the thread and waits until the board exists; false (thread ended, reason in
    // sError) when it could not be made.
    bool Start(std::string& sError);
    // Ends the thread and joins it; the board is destroyed. Safe twice.
    void Stop();

    intptr_t BoardWindow() const;
    bool PostMessage(BoardMessage eMessage, const RECT& rc = RECT{}, uint64_t uWindow = 0);
    // Returns after the board handled the message; false when the board thread is gone.
    bool SendMessage(BoardMessage eMessage, const RECT& rc = RECT{}, uint64_t uWindow = 0);

    // Where the board lies and whether it is shown, as of the last message it handled.
    struct State {
        RECT m_rcBoard{0, 0, 1, 1};
        bool m_bShown = false;
    };
    State GetState() const;

protected:
    void Run() override;

private:
    struct Item {
        BoardMessage m_eMessage;
        RECT m_rc;
        uint64_t m_uWindow;
    };
    void Handle(BoardSurface& oBoard, const Item& uItem);
    void Publish(const BoardSurface& oBoard);

    const std::string m_sDisplay;
    std::string m_sStartError;
    // Open while the board exists and its thread takes messages.
    ThreadMailbox<Item> m_oMailbox{"CSharingWindowThread", MAX_QUEUED};
    std::atomic<bool> m_bQuit{false};
    // Guards m_bRunning, m_bStartDone, m_sStartError, m_uState and m_hBoard; m_uStarted
    // waits on it for the board's start.
    mutable std::mutex m_uLock;
    std::condition_variable m_uStarted;
    bool m_bRunning = false;
    bool m_bStartDone = false;
    State m_uState;
    intptr_t m_hBoard = 0;
};
