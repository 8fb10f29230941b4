#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gui/CursorImage.h"
#include "platform/WindowMessage.h"
#include "sharing/viewer/window/ViewerAnnotationInput.h"
#include "sharing/viewer/window/ViewerCaptionStrip.h"
#include "sharing/viewer/window/ViewerRemoteControl.h"
#include "sharing/viewer/window/ViewerPlayerLayout.h"
#include "sharing/viewer/window/ViewerWindowFrame.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "sharing/viewer/window/ViewerWindowOwner.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/ThreadMailbox.h"

// The window in which a viewer sees the presenter's screen, on Xlib: a thread of its own
// with its own connection, one loop over X events and posted messages (woken by an eventfd),
// painting the kernel's front buffer 1:1 through MIT-SHM (plain XPutImage where the server
// has no MIT-SHM) or cropped and box-scaled at other zoom levels, with the presenter's cursor
// on top, and a waiting text (or the paused presenter's meeting page) until the first update.
//
// Threads: Create, Post and the destructor run on the viewer thread; everything that touches
// X, the cursor and the invalid area runs on the window thread. Posted messages wait in
// m_oMailbox. The paint lock is taken by the window thread while it draws items into the
// front buffer (decoded beforehand) or paints it; the kernel takes it to swap or remake the
// buffers.
union _XEvent;

class MyViewerWindow : public ViewerWindowSink, public WindowMessage::Target {
public:
    // The posted-message counterpart of a window close: the thread ends its loop.
    static constexpr int WM_QUIT = 0x0012;
    // MyCreateWindow and MyRemoveWindow wait for the thread at most this long, in steps.
    static constexpr int WAIT_STEP_MS = 100;
    static constexpr int WAIT_STEPS = 300;
    // Updates grow their rectangle by this much before it is repainted (cursor by twice it),
    // so that a box-scaled edge is redrawn with its neighbours.
    static constexpr int UPDATE_MARGIN = 2;
    static constexpr int CURSOR_MARGIN = 4;
    // COPY_RECT carries sign and size of dx and dy, 16 bits each.
    static constexpr int COPY_RECT_DATA_BYTES = 8;
    // Pushed on the viewer's queue when an item cannot be drawn: the presenter sends a still.
    static constexpr int VIEWER_FULL_SCREENUPDATE_REQUEST = MeetingCommand::VIEWER_FULL_SCREENUPDATE_REQUEST;
    // GUI message of the first cursor or screen update.
    static constexpr int GUI_FIRST_VIEWER_UPDATE = MyViewerWindow_FIRST_UPDATE_PhysicalGUI;
    static constexpr int CAPTION_BUTTON_SPACING = 2;
    static constexpr const char* WAIT_TEXT_KEY = "VORIZ.MyViewerWindow::ProcessMessage.WaitForFirstUpdate";

    // The factory screen sharing installs (ViewerWindowSink::m_pFactory).
    static std::unique_ptr<ViewerWindowSink> Make();

    MyViewerWindow();
    ~MyViewerWindow() override;
    MyViewerWindow(const MyViewerWindow&) = delete;
    MyViewerWindow& operator=(const MyViewerWindow&) = delete;

    bool Create(const Setup& uSetup) override;
    bool HasHandle() const override { return m_hViewerWindow.load() != 0; }
    void Post(ViewerWindowMessage uMessage) override;
    void BecomeController(bool bController) override {
        m_bController = bController;
        Wake();
    }
    void PointerPosition(int& iX, int& iY) const override;
    std::mutex& PaintLock() override { return m_uPaintLock; }

    // Starts the thread and waits (bounded) until its window exists.
    bool MyCreateWindow();
    // Ends the thread and waits (bounded) until it is gone; messages never handled are freed.
    bool MyRemoveWindow();

    // WindowMessage target: a front end's posts (scale, sizes) join the same queue.
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override;

    // The X window id (0 while none exists) and the posted-message handle.
    unsigned long XWindow() const { return m_hViewerWindow.load(); }
    intptr_t MessageHandle() const { return m_hMessageHandle; }
    // Messages the thread has handled so far (tests wait for a count).
    int HandledMessages() const { return m_iHandled.load(); }
    // Paints done so far (tests wait until one follows what they posted).
    int Paints() const { return m_iPaints.load(); }
    bool UsesSharedMemory() const { return m_bSharedMemory.load(); }
    // Height of the caption strip above the shared screen (0 without buttons).
    int DisplayTop() const { return m_iDisplayTop.load(); }
    // Caption commands given by a click on the strip, and the last of them.
    int CaptionClicks() const { return m_iCaptionClicks.load(); }
    int LastCaptionCommand() const { return m_iLastCaptionCommand.load(); }
    // Remote control: the window holds the keyboard focus, the keyboard grab, hides the local
    // pointer.
    bool HasFocus() const { return m_oRemoteControl.HasFocus(); }
    bool HasKeyboardGrab() const { return m_oRemoteControl.HasKeyboardGrab(); }
    bool LocalCursorHidden() const { return m_oRemoteControl.LocalCursorHidden(); }
    // The annotation input (its atomic counters may be read from any thread).
    const ViewerAnnotationInput& Annotation() const { return m_oAnnotation; }
    // The window follows the full-screen request.
    bool IsFullScreen() const { return m_oFrame.IsFullScreen(); }
    // A caption button's popup menu is open.
    bool CaptionMenuOpen() const { return m_oFrame.MenuOpen(); }
    // Called on the window thread once an update's tiles are decoded, before they are drawn
    // (tests hold the window there). Set before the update is posted.
    void SetDecodeHook(std::function<void()> fHook) { m_fWhileDecoding = std::move(fHook); }

private:
    // The connection, window and image of the window thread (defined with the code).
    struct XSide;
    void Run();
    void Loop(XSide& oX);
    void Handle(XSide& oX, ViewerWindowMessage& uMessage);
    void ScreenUpdate(ScreenUpdateList& vItems);
    void CursorUpdate(const CursorState& uCursor, bool bPositionOnly);
    void Paint(XSide& oX);
    void FirstUpdate();
    // The child windows hear of a new scale or scroll position since they were last told.
    void TellChildren(XSide& oX);
    void PostToChildren(XSide& oX, int iMessage, intptr_t lParam);
    // The scale as WM_VIEWER_CHILD_SCALE carries it.
    intptr_t ChildScaleParam() const;
    void PushCommand(int iCommand);
    ViewerWindowGeometry::View CurrentView() const;
    // The area a standalone window may take: its screen (no desktop work area is known).
    ViewerWindowGeometry::Size AreaSize(XSide& oX) const;
    // Gives the window this size (a no-op when it has it) and repaints it whole.
    void Resize(XSide& oX, ViewerWindowGeometry::Size uSize);
    void Invalidate(const ViewerWindowGeometry::Rect& uWindowRect, int iMargin);
    void InvalidateAll();
    void InvalidateCursor(int iMargin);
    void Wake();
    void Pointer(XSide& oX, const union _XEvent& uEvent);
    void CaptionCommand(int iCommand);
    // The caption strip's height changed (a button went): the shared screen moves.
    void LayOutStrip(XSide& oX);
    // Keys, focus and pointer for the presenter while this viewer has control.
    void RemoteInput(const union _XEvent& uEvent);
    // The owner posted its new work area (WM_VIEWER_NEW_OWNER_SIZE): the window fills it.
    void OwnerSizeChanged(XSide& oX);
    // The recording player's layout: relayout, camera frames and chat (true: handled), and
    // the relayout an update asks for while none is active.
    bool PlayerMessage(XSide& oX, ViewerWindowMessage& uMessage);
    // The window's title: the client's name and the presenter's.
    std::string Title() const;
    // What the frame (full screen, scroll bars, caption menus) may ask of the window.
    ViewerWindowFrame::Host FrameHost();
    // The display area of a client area (caption strip included): what the scroll bars leave,
    // or the player layout's desktop container.
    ViewerWindowGeometry::Size FramedDisplay(ViewerWindowGeometry::Size uWindow);

    Setup m_uSetup;
    std::function<void()> m_fWhileDecoding;
    // Held while the front buffer is drawn into or painted; the kernel takes it to swap or
    // remake the buffers. Nothing is decoded under it.
    std::mutex m_uPaintLock;
    std::thread m_oThread;
    int m_iWakeFd = -1;
    std::atomic<intptr_t> m_hMessageHandle{0};
    std::atomic<unsigned long> m_hViewerWindow{0};
    std::atomic<bool> m_bController{false};
    std::atomic<int> m_iHandled{0};
    std::atomic<int> m_iPaints{0};
    std::atomic<bool> m_bSharedMemory{false};
    std::atomic<int> m_iDisplayTop{0};
    std::atomic<int> m_iCaptionClicks{0};
    std::atomic<int> m_iLastCaptionCommand{0};
    // Where the controlling pointer last put the presenter's cursor (shared-screen pixels).
    std::atomic<int> m_iPointerX{0};
    std::atomic<int> m_iPointerY{0};
    // The meeting type in which the front end hears of the left button.
    static constexpr int REMOTE_ACCESS_MEETING = 1;

    // Open from MyCreateWindow until the thread ends or the window is removed. Frames come
    // one at a time, each asked for by the viewer after the one before: this many waiting
    // means the window thread is stuck.
    static constexpr size_t MAX_PENDING_MESSAGES = 4096;
    ThreadMailbox<ViewerWindowMessage> m_oMailbox{"MyViewerWindow::Post", MAX_PENDING_MESSAGES};
    // Guards everything up to m_bEnded; a leaf.
    std::mutex m_uQueueLock;
    std::condition_variable m_uChanged;
    bool m_bQuit = false;
    bool m_bStarted = false;
    bool m_bEnded = false;

    // Window thread only.
    int m_iZoomMode = ViewerWindowGeometry::ZOOM_100;
    ViewerWindowGeometry::Scale m_uScale;
    ViewerWindowGeometry::Size m_uShared{16, 16};
    ViewerWindowGeometry::Size m_uDisplay{16, 16};
    ViewerWindowGeometry::Point m_uScroll;
    // What the child windows were last told (a scale of 0/0: nothing yet).
    ViewerWindowGeometry::Scale m_uChildScale{0, 0};
    ViewerWindowGeometry::Point m_uChildScroll;
    ViewerWindowGeometry::Rect m_uInvalid;  // display coordinates; empty when iRight <= iLeft
    ViewerCaptionStrip m_oStrip;
    bool m_bStripInvalid = false;
    bool m_bFirstUpdate = false;
    std::unique_ptr<CursorImage> m_oCursor;
    int m_iCursorX = 0;
    int m_iCursorY = 0;
    int m_iHotSpotX = 0;
    int m_iHotSpotY = 0;
    int m_iCursorWidth = 32;
    int m_iCursorHeight = 32;
    ViewerRemoteControl m_oRemoteControl;

    // The front end's window this one is embedded in (none: it stands alone).
    ViewerWindowOwner m_oOwner;
    // The camera and chat layout of the recording player's mode.
    ViewerPlayerLayout m_oPlayer;
    // Window thread only; last, so that it goes first and no front-end post reaches the rest
    // of a window being destroyed.
    ViewerAnnotationInput m_oAnnotation{[this](int iMessage, intptr_t wParam, intptr_t lParam) {
        OnPostedMessage(uint32_t(iMessage), uintptr_t(wParam), lParam);
    }};
    ViewerWindowFrame m_oFrame;
};
