/*
 * Keeps a board window on a thread of its own and lets other threads drive it through a bounded
 * queue. Start returns once Run has made the window or failed; PostMessage only queues, while
 * SendMessage also waits until its item has been handled. One mutex guards the queue, the flags
 * and the published state, and one condition variable announces their changes. The surface itself
 * is touched only on Run's thread; others read the copy that Publish leaves.
 */
#include "sharing/CSharingWindowThread.h"

#include <algorithm>
#include <chrono>

#include "platform/BoardSurface.h"
#include "platform/WindowTable.h"
#include "sharing/SharedApplicationState.h"
#include "support/MyLog.h"

namespace {
const char* const kLogger = "CSharingWindowThread::Run";
// How long a sent board message may take before the sender gives up on a stuck board.
constexpr auto SEND_TIMEOUT = std::chrono::seconds(5);
// Exposures are repainted at least this often while no message comes.
constexpr int EVENT_POLL_MS = 20;
}  // namespace

CSharingWindowThread::CSharingWindowThread(const char* sDisplay) : m_sDisplay(sDisplay ? sDisplay : "") {
    m_bTimeCritical = false;
}

CSharingWindowThread::~CSharingWindowThread() {
    Stop();
}

bool CSharingWindowThread::Start(std::string& sError) {
    if (!StartThread()) {
        sError = "the board thread cannot be started";
        return false;
    }
    std::unique_lock<std::mutex> lock(m_uLock);
    // Waits for m_bStartDone and not for m_bRunning, which stays false when the window cannot be
    // made and would leave the caller waiting.
    m_uWake.wait(lock, [this] { return m_bStartDone; });
    if (!m_bRunning) {
        sError = m_sStartError;
        lock.unlock();
        Join();
        return false;
    }
    return true;
}

void CSharingWindowThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
    }
    m_uWake.notify_all();
    if (IsStarted())
        Join();
}

intptr_t CSharingWindowThread::BoardWindow() const {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_hBoard;
}

CSharingWindowThread::State CSharingWindowThread::GetState() const {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_uState;
}

bool CSharingWindowThread::Queue(Item uItem) {
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        // Refused outside the running phase, so that no item is left for a loop that will not take
        // it.
        if (!m_bRunning || m_bQuit)
            return false;
        if (m_dItems.size() >= MAX_QUEUED) {
            LOG_WRITE("CSharingWindowThread::PostMessage", 2, "the board does not take messages: %d dropped",
                      int(uItem.m_eMessage));
            return false;
        }
        m_dItems.push_back(std::move(uItem));
    }
    m_uWake.notify_all();
    return true;
}

bool CSharingWindowThread::PostMessage(BoardMessage eMessage, const RECT& rc, uint64_t uWindow) {
    return Queue(Item{eMessage, rc, uWindow, nullptr});
}

bool CSharingWindowThread::SendMessage(BoardMessage eMessage, const RECT& rc, uint64_t uWindow) {
    // Shared with the queued item because the sender may give up first; Run can then still set the
    // flag without writing to a dead stack variable.
    auto pDone = std::make_shared<bool>(false);
    if (!Queue(Item{eMessage, rc, uWindow, pDone}))
        return false;
    std::unique_lock<std::mutex> lock(m_uLock);
    // The wait also ends when the thread stops, and the last test turns that case into false. A
    // timeout does not withdraw the message, which may still be handled later. Called on the
    // board's own thread, this would wait for itself until the timeout.
    return m_uWake.wait_for(lock, SEND_TIMEOUT, [&] { return *pDone || !m_bRunning; }) && *pDone;
}

void CSharingWindowThread::Publish(const BoardSurface& oBoard) {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_uState.m_rcBoard = oBoard.Rect();
    m_uState.m_bShown = oBoard.IsShown();
}

void CSharingWindowThread::Handle(BoardSurface& oBoard, const Item& u) {
    switch (u.m_eMessage) {
    case BOARD_MOVE: {
        const RECT rcScreen = oBoard.ScreenRect();
        RECT rc{u.m_rc.left - BOARD_MARGIN, u.m_rc.top - BOARD_MARGIN, u.m_rc.right + BOARD_MARGIN,
                u.m_rc.bottom + BOARD_MARGIN};
        // Clipping to the screen can turn a rectangle inside out: on a screen 1920 wide, one from
        // 2000 to 2400 becomes 2000 to 1920. The size test below then leaves the board where it
        // was.
        rc.left = std::max(rc.left, rcScreen.left);
        rc.top = std::max(rc.top, rcScreen.top);
        rc.right = std::min(rc.right, rcScreen.right);
        rc.bottom = std::min(rc.bottom, rcScreen.bottom);
        if (rc.right > rc.left && rc.bottom > rc.top)
            oBoard.Move(rc);
        break;
    }
    case BOARD_SHOW:
    case BOARD_RESTORE:
        oBoard.Show();
        oBoard.Paint();
        break;
    case BOARD_PLACE_BEHIND:
        oBoard.PlaceBelow(u.m_uWindow);
        break;
    case BOARD_MINIMIZE:
    case BOARD_HIDE:
        oBoard.Hide();
        break;
    }
    // Published before Run sets the done flag, so a sender whose SendMessage returned true finds
    // its own message already reflected in GetState.
    Publish(oBoard);
}

void CSharingWindowThread::Run() {
    BoardSurface oBoard;
    std::string sError;
    bool bMade = oBoard.Create(m_sDisplay.empty() ? nullptr : m_sDisplay.c_str(), sError);
    if (bMade) {
        // Marked as this product's own window, so the tracking and the captures tell it from
        // the application it stands behind.
        WindowTable oTable;
        if (!oTable.Open(m_sDisplay.empty() ? nullptr : m_sDisplay.c_str(), sError) ||
            !oTable.SetOwnClass(oBoard.Handle(), BOARD_CLASS)) {
            sError = "the board window cannot be marked as our own: " + sError;
            oBoard.Destroy();
            bMade = false;
        }
    }
    {
        // The outcome is stored together with m_bStartDone under one lock, so Start cannot see the
        // flag without the result and error text that belong to it.
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bStartDone = true;
        m_bRunning = bMade;
        m_sStartError = sError;
        if (bMade)
            m_hBoard = intptr_t(oBoard.Handle());
    }
    m_uWake.notify_all();
    if (!bMade) {
        LOG_WRITE(kLogger, 2, "no board: %s", sError.c_str());
        return;
    }
    g_hBoardWindow = intptr_t(oBoard.Handle());
    Publish(oBoard);
    for (;;) {
        std::deque<Item> dItems;
        {
            std::unique_lock<std::mutex> lock(m_uLock);
            m_uWake.wait_for(lock, std::chrono::milliseconds(EVENT_POLL_MS),
                             [this] { return m_bQuit || !m_dItems.empty(); });
            if (m_bQuit)
                break;
            // Taking the whole queue out lets the items be handled without the lock. Posters are
            // not held up by window work, and Publish can lock the same non-recursive mutex
            // without a deadlock.
            dItems.swap(m_dItems);
        }
        for (const Item& u : dItems) {
            Handle(oBoard, u);
            if (u.m_pDone) {
                std::lock_guard<std::mutex> lock(m_uLock);
                *u.m_pDone = true;
            }
        }
        if (!dItems.empty())
            m_uWake.notify_all();
        oBoard.DispatchEvents();
    }
    intptr_t hBoard = intptr_t(oBoard.Handle());
    // Cleared only while it still holds this board's handle, so a handle stored since by another
    // board is kept.
    g_hBoardWindow.compare_exchange_strong(hBoard, 0);
    oBoard.Destroy();
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bRunning = false;
        m_hBoard = 0;
        m_uState = State{};
        // Items still queued are dropped with their done flags unset. The notify below wakes their
        // senders, who see m_bRunning false and return false.
        m_dItems.clear();
    }
    m_uWake.notify_all();
}
