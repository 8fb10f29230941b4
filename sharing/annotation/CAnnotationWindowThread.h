#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "facade/gui/AnnotationWindowThread.h"
#include "support/ThreadMailbox.h"

class GUIAnnotation;
class SharedApplicationState;

// The thread of the presenter's annotation window (PCAnnotationDialog): it opens a connection
// of its own, freezes the picture, shows the window and runs its loop until the controller
// closes it, and then resets the controller, whatever became of the window (no display, no
// picture, nothing to cover, a lost connection).
//
// The controller calls Start, PostWindowMessage and Close under its own lock, and the thread
// takes that lock in GUIAnnotation::Reset when it ends: none of them waits for the thread.
// The thread keeps itself alive while it runs; the controller may let go of it at any time.
//
// The window is published in the shared application's state of the running bridge (taken at
// Start; none: the window is shown all the same), where the kernel and the tracking look for
// it. Lock order: the window lock (held from just before the picture is frozen until the
// window exists) is taken before the desktop capture's own lock, never after it.
class CAnnotationWindowThread : public AnnotationWindowThread,
                                public std::enable_shared_from_this<CAnnotationWindowThread> {
public:
    // Tool messages waiting for the window beyond this many are refused: the controller posts
    // one a command, and a window that takes none for that long is not coming back.
    static constexpr size_t MAX_PENDING_MESSAGES = 64;
    // How long the thread waits before it freezes the picture, so that the click that chose
    // the tool has left the screen (a menu closing, a button popping back).
    static constexpr int FREEZE_DELAY_MS = 200;
    // How long a new window waits at most for a previous one to leave the screen, so that the
    // old window is not frozen into the new picture.
    static constexpr int PREVIOUS_WINDOW_WAIT_MS = 1000;

    // The factory screen sharing installs (AnnotationWindowThread::m_pFactory).
    static std::shared_ptr<AnnotationWindowThread> Create();

    CAnnotationWindowThread();
    ~CAnnotationWindowThread() override;

    bool Start(int iTool, GUIAnnotation* oController) override;
    // Accepted while the thread runs and its window is shown or still to come (it takes the
    // messages posted before it existed in order once it does); false once the thread has
    // ended, when it will show no window, or when too many wait.
    bool PostWindowMessage(int iMessage) override;
    void Close() override;
    bool WaitForEnd(int iTimeoutMs) override;

    // Annotation window threads still running in this process, and a wait until there are
    // none (false when some still run after iTimeoutMs): for shutdown and tests, which must
    // not end the display under a window that is still closing.
    static int RunningThreads();
    static bool WaitUntilNoneRun(int iTimeoutMs);

private:
    static void ThreadMain(std::shared_ptr<CAnnotationWindowThread> pSelf);
    // The thread's whole life; the controller is reset when it returns, on every path.
    void InitInstance();
    // Shows the window and runs its loop; returns when it should end.
    void RunWindow();
    void EndThread();
    // Waits up to iMs for a close request; true when one came.
    bool WaitForClose(int iMs);
    void Wake();

    int m_iTool = 0;
    GUIAnnotation* m_oController = nullptr;
    // Written by the window's thread, read by no one else.
    intptr_t m_hWindow = 0;
    // Set by Start before the thread exists; the thread's own from then on.
    std::shared_ptr<SharedApplicationState> m_pShared;
    // eventfd that wakes the loop for a message or a close; the thread's own.
    int m_iWakeFd = -1;

    // A tool message for the window (PCAnnotationDialog::OnToolMessage).
    struct ToolMessage {
        int iMessage = 0;
    };
    // Open from Start until the window ends or the controller closes it.
    ThreadMailbox<ToolMessage> m_oMailbox{"CAnnotationWindowThread::PostWindowMessage", MAX_PENDING_MESSAGES};

    // Guards everything below. A leaf: nothing else is taken while it is held.
    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    bool m_bStarted = false;
    bool m_bCloseRequested = false;
    // No window will show (or it has gone): posts are refused.
    bool m_bNoWindow = false;
    bool m_bEnded = false;
    // The controller's Reset has returned: the thread touches the controller no more.
    bool m_bControllerReleased = false;
};
