/*
 * Runs the board window on a thread of its own. Start launches the thread and blocks until Run has
 * either made the board and opened the mailbox or recorded an error. From then on callers post or
 * send messages, and Run delivers them to Handle, which applies them to the BoardSurface on Run's
 * stack. Results travel back through m_uState and m_hBoard under m_uLock, so readers never touch
 * the surface itself.
 */
#include "sharing/appsharing/CSharingWindowThread.h"

#include <algorithm>

#include "platform/BoardSurface.h"
#include "platform/WindowTable.h"
#include "support/MyLog.h"

namespace {
const char* const kLogger = "CSharingWindowThread::Run";
// How long a sent board message may take before the sender gives up on a stuck board.
constexpr int64_t SEND_TIMEOUT_MS = 5000;
// Exposures are repainted at least this often while no message comes.
constexpr int EVENT_POLL_MS = 20;
}  // namespace

CSharingWindowThread::CSharingWindowThread(const char* sDisplay) : m_sDisplay(sDisplay ? sDisplay : "") {
    m_bTimeCritical = false;
}

CSharingWindowThread::~CSharingWindowThread() {
    // Joined here, while the mailbox, the lock and the Run override still exist; the base
    // destructor would come too late.
    Stop();
}

bool CSharingWindowThread::Start(std::string& sError) {
    if (!StartThread()) {
        sError = "the board thread cannot be started";
        return false;
    }
    std::unique_lock<std::mutex> lock(m_uLock);
    // Run sets m_bStartDone on success and on failure alike, so this wait ends either way. The
    // predicate also covers a thread that got there before the wait began.
    m_uStarted.wait(lock, [this] { return m_bStartDone; });
    if (!m_bRunning) {
        sError = m_sStartError;
        lock.unlock();
        Join();
        return false;
    }
    return true;
}

void CSharingWindowThread::Stop() {
    // Set before the wake, so the woken thread sees it; the other way round it could sleep another
    // EVENT_POLL_MS first.
    m_bQuit = true;
    m_oMailbox.Wake();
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

bool CSharingWindowThread::PostMessage(BoardMessage eMessage, const RECT& rc, uint64_t uWindow) {
    return m_oMailbox.Post(Item{eMessage, rc, uWindow});
}

bool CSharingWindowThread::SendMessage(BoardMessage eMessage, const RECT& rc, uint64_t uWindow) {
    return m_oMailbox.Send(Item{eMessage, rc, uWindow}, SEND_TIMEOUT_MS);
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
        // Example on a 1920x1080 screen at 0,0: an application at 10,100,500,400 grows to
        // -10,80,520,420 and is clipped to 0,80,520,420. One at 2000,100,2400,400 ends with left
        // 1980 and right 1920, so the board stays where it was.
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
    // Opened before Start is released, so a message posted right after Start returns finds the
    // mailbox open.
    if (bMade)
        m_oMailbox.Open();
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bStartDone = true;
        m_bRunning = bMade;
        m_sStartError = sError;
        if (bMade)
            m_hBoard = intptr_t(oBoard.Handle());
    }
    m_uStarted.notify_all();
    if (!bMade) {
        LOG_WRITE(kLogger, 2, "no board: %s", sError.c_str());
        return;
    }
    Publish(oBoard);
    while (!m_bQuit) {
        m_oMailbox.Wait(EVENT_POLL_MS);
        if (m_bQuit)
            break;
        m_oMailbox.Deliver([&](const Item& u) {
            Handle(oBoard, u);
            return true;
        });
        oBoard.DispatchEvents();
    }
    // Closed first, so no message is accepted for a board that is already destroyed.
    m_oMailbox.Close();
    oBoard.Destroy();
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bRunning = false;
        m_hBoard = 0;
        m_uState = State{};
    }
}
