#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/CursorState.h"
#include "media/ScreenUpdateItem.h"
#include "support/ClientBase.h"

class ViewerScreenBuffers;

// The items of one frame on their way to the viewer window; each item owns its data.
using ScreenUpdateList = std::vector<std::unique_ptr<ScreenUpdateItem>>;

// One message from the viewer kernel to the viewer window. What it carries is owned by the
// message and, once posted, by the window.
struct ViewerWindowMessage {
    enum Id {
        WM_VIEWER_CURSOR_UPDATE = 2024,          // oCursor; wParam 1: position only
        WM_VIEWER_SCREEN_UPDATE = 2025,          // oItems; wParam 1: a still frame
        WM_VIEWER_NEW_SCREEN_SIZE = 2026,        // lParam: viewport height * 65,536 + width
        WM_VIEWER_SET_SCALE = 2028,              // wParam: scale index 0-10
        WM_VIEWER_REMOVE_CAPTION_BUTTON = 2029,
        // To the window's child windows (windows of this process made inside it): the scale
        // (lParam: D * 65,536 + N), the window going away, a scroll (lParam points at a
        // ChildScroll for the duration of the call only).
        WM_VIEWER_CHILD_SCALE = 2030,
        WM_VIEWER_CHILD_DETACH = 2031,
        // From a child window: lParam its message handle, which is sent the scale.
        WM_VIEWER_QUERY_SCALE = 2032,
        WM_VIEWER_CHILD_SCROLL = 2033,
        WM_VIEWER_HIDE_CURSOR = 2034,
        // From the front end: follow the full-screen request now rather than at the next look.
        WM_VIEWER_SYNC_FULL_SCREEN = 2040,
    };
    // The picture's move in display pixels (WM_VIEWER_CHILD_SCROLL).
    struct ChildScroll {
        int dx = 0;
        int dy = 0;
    };
    int iMessage = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    std::unique_ptr<CursorState> oCursor;
    std::unique_ptr<ScreenUpdateList> oItems;
};

// What the viewer kernel needs of the window that shows the presenter's screen. The window
// runs on its own thread: it paints the front buffer of the kernel's two screen buffers and
// draws tiles into it, both under PaintLock() (tiles are decoded before it is taken), and
// marks the front buffer painted after each paint (ViewerScreenBuffers::SetFrontPainted).
// The kernel takes the same lock while it replaces the buffers and while it swaps them.
//
// Everything but PaintLock is called on the viewer thread only.
class ViewerWindowSink {
public:
    struct Setup {
        int iScreenWidth = 0;
        int iScreenHeight = 0;
        int iViewportWidth = 0;
        int iViewportHeight = 0;
        uint16_t hPresenterUserId = 0;
        intptr_t hOwnerWindow = 0;
        bool bBecomeController = false;
        ViewerScreenBuffers* pBuffers = nullptr;  // the kernel's; outlive the window
        // The presenter had paused sharing when the window was made: the meeting page is
        // shown until the first update instead of the waiting text.
        bool bPresenterPaused = false;
        // For the window's title: the presenter's name and machine (empty when not known).
        std::string sPresenterName;
        std::string sMachineName;
        // Posts a command (no data) to the viewer's mailbox, from the window's
        // thread; null: nothing is asked of the presenter.
        std::function<void(int iCommand)> fPushCommand;
        // The presenter's machine: which caption buttons a window of its own shows.
        PresenterInfo uPresenterInfo;
        // Posts a caption command (with its extra text, or the key
        // records of Ctrl+Alt+Del) to the viewer's mailbox, from the window's thread; null:
        // nothing reaches the presenter.
        std::function<void(int iCommand, const std::string& sExtra, std::vector<uint8_t> vData)> fPushPacket;
        // Posts a command with its data (a controlling viewer's key and pointer
        // records) to the viewer's mailbox, from the window's thread; null: nothing is sent.
        std::function<void(int iCommand, std::vector<uint8_t> vData)> fPushInput;
    };

    virtual ~ViewerWindowSink() = default;

    // Makes the window (MyCreateWindow); false when it could not be made.
    virtual bool Create(const Setup& uSetup) = 0;
    // The window has a handle that messages can be posted to.
    virtual bool HasHandle() const = 0;
    virtual void Post(ViewerWindowMessage uMessage) = 0;
    virtual void BecomeController(bool bController) = 0;
    // The pointer's position over the shared screen, for a shape shown at the local pointer.
    virtual void PointerPosition(int& iX, int& iY) const = 0;
    // The window's paint lock; a leaf.
    virtual std::mutex& PaintLock() = 0;

    // Makes the viewer window; installed by the layer that has one. No factory, or a null
    // from it (no display here): the viewer runs without a window (its buffers still follow
    // the presenter; nothing is shown).
    using Factory = std::unique_ptr<ViewerWindowSink> (*)();
    static inline std::atomic<Factory> m_pFactory{nullptr};
};
