/*
 * Runs an X11 window on a thread of its own that shows the presenter's screen, scaled and
 * scrolled, with the cursor, annotations and a caption strip. Other threads post messages to its
 * mailbox, which wakes the loop through an eventfd. The loop takes X events, then messages, then
 * paints the area they marked invalid. Tiles are decoded without the paint lock and drawn into the
 * front buffer under it; Paint composes that buffer into one window-sized image for the server.
 * MyCreateWindow waits for the thread to report its window, and MyRemoveWindow joins the thread
 * before it returns.
 */
#include "sharing/viewer/window/MyViewerWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef QL_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "media/WindowColour.h"
#include "media/codecs/ChatTextRenderer.h"
#include "media/codecs/ScreenItemPainter.h"
#include "media/video/MyVideoEngine.h"
#include "platform/SharedXImage.h"
#include "platform/XConnection.h"
#include "platform/XHandleDeleters.h"
#include "sharing/MeetingInfoPage.h"
#include "sharing/MeetingInfoText.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/MeetingUserIds.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

namespace {
constexpr const char* FN_UPDATE = "MyViewerWindow::ScreenUpdate";
constexpr const char* FN_CURSOR = "MyViewerWindow::CursorUpdate";
constexpr const char* FN_RUN = "MyViewerWindow::Run()";
constexpr const char* FN_PAINT = "MyViewerWindow::Paint";

using Geometry = ViewerWindowGeometry;

// Rectangles are half-open, and crossed edges count as empty. Intersect relies on that: 0-10 and
// 20-30 give it left 20 and right 10.
bool IsEmpty(const Geometry::Rect& r) {
    return r.iRight <= r.iLeft || r.iBottom <= r.iTop;
}
Geometry::Rect Intersect(const Geometry::Rect& a, const Geometry::Rect& b) {
    return {std::max(a.iLeft, b.iLeft), std::max(a.iTop, b.iTop), std::min(a.iRight, b.iRight),
            std::min(a.iBottom, b.iBottom)};
}
Geometry::Rect Grow(const Geometry::Rect& r, int d) {
    return {r.iLeft - d, r.iTop - d, r.iRight + d, r.iBottom + d};
}
// Takes the whole numeric range, so a type numbered between the two ends counts as video as well.
bool IsScreenVideo(int iType) {
    return iType >= ScreenUpdateItem::SCREEN_VIDEO && iType <= ScreenUpdateItem::SCREEN_VIDEO3;
}
}  // namespace

// What only the window thread touches of X: its connection, the window, and one image of the
// window's size that every paint composes into before it goes to the server in one request.
struct MyViewerWindow::XSide {
    XConnection oConnection;
    Display* pDisplay = nullptr;
    Window hWindow = 0;
    // Declared after the connection, so they go before it.
    XGCPtr hGC;
    Atom hDeleteWindow = 0;
    // The image painted into: in a segment the server shares (bShm), else over vPixels.
    SharedXImage oShared;
    XBorrowedImagePtr pOwnImage;
    XImage* pImage = nullptr;  // whichever of the two is in use
    // The size the current image was made for, 0 while there is none; EnsureImage compares it to
    // decide on reuse.
    int iImageWidth = 0;
    int iImageHeight = 0;
    // Cleared for the rest of the window's life when a segment cannot be used, so later sizes go
    // straight to the plain image.
    bool bShm = false;
    // The image's pixels when they are not in a shared segment.
    std::vector<uint8_t> vPixels;

    // The order matters: the image and the graphics context go while the display is open, then the
    // window, and XSync has the server carry that out before the connection member closes. Without
    // an opened connection pDisplay is null and both X calls are skipped.
    ~XSide() {
        ReleaseImage();
        hGC.reset();
        if (pDisplay && hWindow)
            XDestroyWindow(pDisplay, hWindow);
        if (pDisplay)
            XSync(pDisplay, False);
    }

    // The plain image points into vPixels, so it goes before they are cleared. The zeroed size
    // makes the next EnsureImage build a new one.
    void ReleaseImage() {
        oShared.Release();
        pOwnImage.reset();
        pImage = nullptr;
        vPixels.clear();
        iImageWidth = iImageHeight = 0;
    }

    // An image of w x h in the window's visual; false (logged) when the visual is not one
    // whose pixels are the buffer's (32-bit blue, green, red).
    bool EnsureImage(int w, int h) {
        if (pImage && iImageWidth == w && iImageHeight == h)
            return true;
        ReleaseImage();
        if (w <= 0 || h <= 0)
            return false;
        const int iScreen = DefaultScreen(pDisplay);
        Visual* pVisual = DefaultVisual(pDisplay, iScreen);
        const int iDepth = DefaultDepth(pDisplay, iScreen);
        // Paint copies buffer rows into the image byte for byte, which is right only for this
        // layout: the blue mask 0xFF puts blue in the lowest byte of each pixel.
        if (iDepth < 24 || pVisual->red_mask != 0xFF0000 || pVisual->green_mask != 0xFF00 ||
            pVisual->blue_mask != 0xFF) {
            LOG_WRITE(FN_PAINT, 3, "the display's visual (depth %d) is not 32-bit BGR; nothing is painted", iDepth);
            return false;
        }
        if (bShm) {
            if (oShared.Create(oConnection, pVisual, iDepth, w, h) && oShared.Get()->bits_per_pixel == 32) {
                pImage = oShared.Get();
                iImageWidth = w;
                iImageHeight = h;
                return true;
            }
            // Also covers a segment that was made but whose pixels are not 32 bits wide.
            oShared.Release();
            LOG_WRITE(FN_PAINT, 2, "shared memory cannot be attached; painting through the connection");
            bShm = false;
        }
        // Four bytes a pixel without row padding: 800 x 600 takes 1,920,000 bytes.
        vPixels.assign(size_t(w) * size_t(h) * 4, 0);
        pOwnImage.reset(XCreateImage(pDisplay, pVisual, unsigned(iDepth), ZPixmap, 0,
                                     reinterpret_cast<char*>(vPixels.data()), unsigned(w), unsigned(h), 32, w * 4));
        if (!pOwnImage || pOwnImage->bits_per_pixel != 32) {
            LOG_WRITE(FN_PAINT, 3, "XCreateImage(%d, %d) failed", w, h);
            pOwnImage.reset();
            vPixels.clear();
            return false;
        }
        pImage = pOwnImage.get();
        iImageWidth = w;
        iImageHeight = h;
        return true;
    }

    // The image as a buffer descriptor (its rows fit the descriptor: windows are narrower
    // than 16384 pixels).
    ScreenBuffer AsBuffer() const {
        // The descriptor only borrows the pixels: it is good until ReleaseImage runs or
        // EnsureImage is called with another size.
        ScreenBuffer u;
        u.m_hWidth = uint16_t(iImageWidth);
        u.m_hHeight = uint16_t(iImageHeight);
        u.m_hBitsPerPixel = 32;
        u.m_hBytesPerLine = uint16_t(pImage->bytes_per_line);
        u.m_pBits = reinterpret_cast<uint8_t*>(pImage->data);
        return u;
    }

    // Sends one rectangle from the image to the same place in the window. It must not be empty,
    // since a negative width would become a huge unsigned one. The request is only queued here;
    // the XFlush in Loop sends it.
    void Put(const Geometry::Rect& r) {
        const unsigned w = unsigned(r.iRight - r.iLeft), h = unsigned(r.iBottom - r.iTop);
#ifdef QL_HAVE_XSHM
        if (bShm) {
            XShmPutImage(pDisplay, hWindow, hGC.get(), pImage, r.iLeft, r.iTop, r.iLeft, r.iTop, w, h, False);
            return;
        }
#endif
        XPutImage(pDisplay, hWindow, hGC.get(), pImage, r.iLeft, r.iTop, r.iLeft, r.iTop, w, h);
    }
};

std::unique_ptr<ViewerWindowSink> MyViewerWindow::Make() {
    // A client without a display (a server, a converter) keeps the viewer without a window.
    const char* sDisplay = std::getenv("DISPLAY");
    if (!sDisplay || !*sDisplay)
        return nullptr;
    return std::make_unique<MyViewerWindow>();
}

// The eventfd is non-blocking, so neither a poster's write nor the loop's read can stall. When it
// cannot be made, MyCreateWindow refuses to start the thread. A missing scale setting leaves
// m_iZoomMode at its default.
MyViewerWindow::MyViewerWindow() {
    m_iWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The loop waits in poll on its display connection: a message must end that wait.
    m_oMailbox.SetWaker([this] { Wake(); });
    std::string sValue;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        if (pConfigure->ReadConfigure("<__VIEWER_SCALE__>", "</__VIEWER_SCALE__>", sValue))
            m_iZoomMode = Geometry::ZoomModeFromSetting(sValue);
}

// The descriptor is closed only after the thread was joined, because the loop polls it and Wake
// writes to it.
MyViewerWindow::~MyViewerWindow() {
    MyRemoveWindow();
    if (m_iWakeFd >= 0)
        ::close(m_iWakeFd);
}

// The setup is copied before the thread starts, which is what lets the window thread read m_uSetup
// without a lock. It must not be changed while that thread runs.
bool MyViewerWindow::Create(const Setup& uSetup) {
    m_uSetup = uSetup;
    m_bController = uSetup.bBecomeController;
    m_oOwner.SetOwner(uSetup.hOwnerWindow);
    return MyCreateWindow();
}

// Starts the thread and waits a bounded time until it reports a window (m_bStarted) or its end
// (m_bEnded). HasHandle, not the outcome of the wait, decides success; without a handle the thread
// is ended and joined again. A thread that already runs is kept.
bool MyViewerWindow::MyCreateWindow() {
    LOG_WRITE("MyViewerWindow::MyCreateWindow", 0, "Enter");
    if (m_iWakeFd < 0) {
        LOG_WRITE("MyViewerWindow::MyCreateWindow()", 3, "no wake-up descriptor for the window thread");
        return false;
    }
    if (!m_oThread.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_uQueueLock);
            // Cleared before the thread exists, so a window made again after a removal does not
            // take the last run's end for its own.
            m_bQuit = m_bStarted = m_bEnded = false;
        }
        // Open before the thread exists: what the kernel posts meanwhile waits for the window.
        m_oMailbox.Open();
        // Must be taken back with false on each way out of this block, the failed thread start
        // included.
        ViewerWindowOwner::WindowThreadStarting(true);
        try {
            m_oThread = std::thread(&MyViewerWindow::Run, this);
        } catch (const std::exception& e) {
            LOG_WRITE("MyViewerWindow::MyCreateWindow()", 3, "the window thread cannot be started: %s", e.what());
            ViewerWindowOwner::WindowThreadStarting(false);
            return false;
        }
        {
            std::unique_lock<std::mutex> l(m_uQueueLock);
            m_uChanged.wait_for(l, std::chrono::milliseconds(WAIT_STEP_MS * WAIT_STEPS),
                                [&] { return m_bStarted || m_bEnded; });
        }
        ViewerWindowOwner::WindowThreadStarting(false);
    }
    LOG_WRITE("MyViewerWindow::MyCreateWindow", 0, "Exit: m_hViewerWindow = %lX", m_hViewerWindow.load());
    if (!HasHandle()) {
        LOG_WRITE("MyViewerWindow::MyCreateWindow()", 3, "m_hViewerWindow == NULL");
        MyRemoveWindow();
        return false;
    }
    // Registered only once the window exists, and before the owner and the player, which are both
    // given this handle.
    m_hMessageHandle = WindowMessage::Register(this);
    m_oOwner.WindowCreated(m_hMessageHandle, XWindow(), Title());
    m_oPlayer.Start(m_hMessageHandle);
    return true;
}

// Cuts off the posts first, then closes the mailbox, has the thread quit and joins it, and only
// then tells the owner and the player. Without a thread it returns true early, so it can be called
// twice. It must not run on the window thread, which would then join itself.
bool MyViewerWindow::MyRemoveWindow() {
    if (m_hMessageHandle) {
        // No post reaches this window after Unregister returns.
        WindowMessage::Unregister(m_hMessageHandle);
        m_hMessageHandle = 0;
    }
    if (!m_oThread.joinable())
        return true;
    LOG_WRITE("MyViewerWindow::MyRemoveWindow", 0, "Enter");
    bool bEnded;
    // Nobody would take a message from now on: it is freed at once.
    m_oMailbox.Close();
    {
        std::unique_lock<std::mutex> l(m_uQueueLock);
        // Set before the wake, and under the lock the loop reads it with, so the loop finds it
        // when its poll ends.
        m_bQuit = true;
        Wake();
        bEnded = m_uChanged.wait_for(l, std::chrono::milliseconds(WAIT_STEP_MS * WAIT_STEPS), [&] { return m_bEnded; });
    }
    if (!bEnded)
        LOG_WRITE("MyViewerWindow::MyRemoveWindow", 3, "the window thread did not end in time; waiting for it");
    // The limited wait above only decides whether a delay is logged. The join has no limit,
    // because the thread uses this object until it ends.
    m_oThread.join();
    m_oOwner.WindowDestroyed();
    m_oPlayer.End();
    LOG_WRITE("MyViewerWindow::MyRemoveWindow", 0, "Exit");
    return true;
}

void MyViewerWindow::Post(ViewerWindowMessage uMessage) {
    // Refused (and freed) once the thread ended or is ending.
    m_oMailbox.Post(std::move(uMessage));
}

void MyViewerWindow::OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) {
    // The owner's RECT is taken here, so a message never handled frees nothing.
    if (iMessage == ViewerWindowOwner::WM_VIEWER_NEW_OWNER_SIZE) {
        m_oOwner.TakeNewWorkArea(lParam);
        // The pointer's data has been taken over, so the queued message must not carry it on to
        // the handler.
        lParam = 0;
    }
    m_oPlayer.TakePosted(iMessage, lParam);
    ViewerWindowMessage u;
    u.iMessage = int(iMessage);
    u.wParam = intptr_t(wParam);
    u.lParam = lParam;
    Post(std::move(u));
}

void MyViewerWindow::PointerPosition(int& iX, int& iY) const {
    iX = m_iPointerX.load();
    iY = m_iPointerY.load();
}

// Adds 1 to the eventfd's counter, so several wakes before the loop reads it count as one. The
// result can be ignored: a write refused because the counter is full leaves the descriptor
// readable anyway.
void MyViewerWindow::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_iWakeFd, &one, sizeof(one));
}

void MyViewerWindow::PushCommand(int iCommand) {
    if (m_uSetup.fPushCommand)
        m_uSetup.fPushCommand(iCommand);
}

// A copy, so it has to be taken anew after a change of scale, size or scroll. That is why callers
// set m_uDisplay or m_uScale before they pass it to ClampScroll.
Geometry::View MyViewerWindow::CurrentView() const {
    Geometry::View u;
    u.uScale = m_uScale;
    u.uShared = m_uShared;
    u.uDisplay = m_uDisplay;
    u.uScroll = m_uScroll;
    return u;
}

// Takes coordinates of the display area, which starts below the strip. Areas are joined as one
// bounding box: 0-10 and 90-100 on both axes repaint 0-100. A rectangle wholly outside the display
// changes nothing.
void MyViewerWindow::Invalidate(const Geometry::Rect& uWindowRect, int iMargin) {
    Geometry::Rect r = Intersect(Grow(uWindowRect, iMargin), {0, 0, m_uDisplay.iWidth, m_uDisplay.iHeight});
    if (IsEmpty(r))
        return;
    if (IsEmpty(m_uInvalid))
        m_uInvalid = r;
    else
        m_uInvalid = {std::min(m_uInvalid.iLeft, r.iLeft), std::min(m_uInvalid.iTop, r.iTop),
                      std::max(m_uInvalid.iRight, r.iRight), std::max(m_uInvalid.iBottom, r.iBottom)};
}

void MyViewerWindow::InvalidateAll() {
    Invalidate({0, 0, m_uDisplay.iWidth, m_uDisplay.iHeight}, 0);
}

// Uses the position, hot spot and size as they are now, so a caller that moves the cursor calls it
// before the change to erase and after it to draw. Position 100, hot spot 4 and width 32 cover the
// columns from 96 up to 128.
void MyViewerWindow::InvalidateCursor(int iMargin) {
    const Geometry::Rect r{m_iCursorX - m_iHotSpotX, m_iCursorY - m_iHotSpotY,
                           m_iCursorX + m_iCursorWidth - m_iHotSpotX, m_iCursorY + m_iCursorHeight - m_iHotSpotY};
    Invalidate(Geometry::ScreenToWindow(CurrentView(), r), iMargin);
}

// Body of the window thread. It makes the window, signals m_bStarted, stays in Loop until it is
// told to quit or the connection is lost, and signals m_bEnded in either case, so that a waiting
// MyCreateWindow or MyRemoveWindow goes on.
void MyViewerWindow::Run() {
    LOG_WRITE(FN_RUN, 0, "Enter");
    {
        // Lives in the inner block, so the window and its connection are gone before m_bEnded is
        // signalled.
        XSide oX;
        std::string sError;
        bool bMade = false;
        if (!oX.oConnection.Open(nullptr, sError)) {
            LOG_WRITE(FN_RUN, 3, "no display: %s", sError.c_str());
        } else {
            oX.pDisplay = oX.oConnection.Get();
            const int iScreen = DefaultScreen(oX.pDisplay);
            // At least 1 x 1, so that no scale is worked out from an empty shared area.
            m_uShared = {std::max(1, m_uSetup.iViewportWidth), std::max(1, m_uSetup.iViewportHeight)};
            // A window of its own (no owner) carries the caption buttons; the recorder's has none.
            if (!m_uSetup.hOwnerWindow && m_uSetup.hPresenterUserId != RECORDER_VIEWER_USER_ID)
                ViewerCaptionButtons::Insert(m_oStrip, ViewerCaptionButtons::Current(m_uSetup.uPresenterInfo),
                                             CAPTION_BUTTON_SPACING);
            // The strip's height and the owner have to be known before AreaSize is called: it
            // takes the one off the screen's height and asks the other for its work area.
            m_iDisplayTop = m_oStrip.StripHeight();
            const Window hOwner = m_oOwner.Attach(oX.pDisplay);
            // Standalone: the window takes the scaled shared area, at most the screen.
            const Geometry::Size uArea = AreaSize(oX);
            m_uScale = Geometry::InitialScale(m_iZoomMode, uArea, m_uShared);
            const Geometry::Size uScaled = Geometry::ScaledSize(m_uShared, m_uScale);
            // A shared area of 2560 x 1440 at full size in an area of 1920 x 1080 gives a display
            // of 1920 x 1080. AreaSize gives at least 1, which std::clamp needs for its upper
            // bound.
            m_uDisplay = {std::clamp(uScaled.iWidth, 1, uArea.iWidth), std::clamp(uScaled.iHeight, 1, uArea.iHeight)};
            XSetWindowAttributes uAttributes{};
            uAttributes.background_pixel = BlackPixel(oX.pDisplay, iScreen);
            uAttributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                                     PointerMotionMask;
            m_oStrip.SetStripWidth(m_uDisplay.iWidth);
            // Inside an owner it is centred in the owner's work area.
            const RECT& uOwnerArea = m_oOwner.WorkArea();
            // Half of the free width goes to the left: an area from 50 that is 1000 wide, with a
            // display of 800, gives 50 + 100 = 150.
            const int iLeft = hOwner ? uOwnerArea.left + (uArea.iWidth - m_uDisplay.iWidth) / 2 : 0;
            const int iTopEdge = hOwner ? uOwnerArea.top + (uArea.iHeight - m_uDisplay.iHeight) / 2 : 0;
            oX.hWindow = XCreateWindow(oX.pDisplay, hOwner ? hOwner : RootWindow(oX.pDisplay, iScreen), iLeft, iTopEdge, unsigned(m_uDisplay.iWidth),
                                       unsigned(m_uDisplay.iHeight + m_iDisplayTop), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel | CWEventMask, &uAttributes);
            if (oX.hWindow) {
                // The title names the presenter (UTF-8 for the window manager, Latin-1 where it can).
                Xutf8SetWMProperties(oX.pDisplay, oX.hWindow, Title().c_str(), nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr);
                XClassHint uClass{const_cast<char*>("MyViewerWindowClass"), const_cast<char*>("MyViewerWindowClass")};
                XSetClassHint(oX.pDisplay, oX.hWindow, &uClass);
                // The window manager's close button reaches us as a message that is ignored:
                // the viewer goes only when the presenter or the meeting ends it.
                oX.hDeleteWindow = XInternAtom(oX.pDisplay, "WM_DELETE_WINDOW", False);
                // With the protocol announced, the window manager sends a message on close instead
                // of cutting the client's connection.
                XSetWMProtocols(oX.pDisplay, oX.hWindow, &oX.hDeleteWindow, 1);
                oX.hGC = CreateXGC(oX.pDisplay, oX.hWindow);
                oX.bShm = SharedXImage::Supported(oX.oConnection);
                m_oOwner.WatchLeave(oX.pDisplay, oX.hWindow);
                XMapWindow(oX.pDisplay, oX.hWindow);
                bMade = oX.oConnection.Sync() && oX.hGC != nullptr;
            }
        }
        if (!bMade) {
            LOG_WRITE(FN_RUN, 3, "m_hViewerWindow == NULL");
        } else {
            m_bSharedMemory = oX.bShm;
            // Set before m_bStarted is signalled, since MyCreateWindow asks for the handle as soon
            // as it wakes.
            m_hViewerWindow = oX.hWindow;
            {
                std::lock_guard<std::mutex> g(m_uQueueLock);
                m_bStarted = true;
            }
            m_uChanged.notify_all();
            // Marks everything for the first round of Loop, so the first paint does not hang on an
            // Expose event.
            InvalidateAll();
            m_bStripInvalid = true;
            m_oRemoteControl.Attach(oX.pDisplay, oX.hWindow, m_uSetup.fPushInput);
            ViewerCaptionButtons::Conditions uConditions = ViewerCaptionButtons::Current(m_uSetup.uPresenterInfo);
            uConditions.bRecording = m_uSetup.hPresenterUserId == RECORDER_VIEWER_USER_ID;
            m_oFrame.Attach(oX.pDisplay, oX.hWindow, FrameHost(), uConditions);
            // The size so far was worked out without the frame's bars. FramedDisplay takes the
            // height of the whole window, hence the strip is added back.
            m_uDisplay = FramedDisplay({m_uDisplay.iWidth, m_uDisplay.iHeight + m_iDisplayTop});
            m_oStrip.SetStripWidth(m_uDisplay.iWidth);
            Loop(oX);
            // The children are looked up with XQueryTree, which needs a living connection.
            if (!oX.oConnection.IsLost())
                PostToChildren(oX, ViewerWindowMessage::WM_VIEWER_CHILD_DETACH, 0);
            // Detached while oX still exists, as the frame was given its display and window.
            m_oFrame.Detach();
        }
        m_oRemoteControl.Detach();
        m_hViewerWindow = 0;
        m_oCursor.reset();
    }
    // Cursor and screen updates that were never handled go with their data.
    m_oMailbox.Close();
    {
        std::lock_guard<std::mutex> g(m_uQueueLock);
        m_bEnded = true;
    }
    m_uChanged.notify_all();
    LOG_WRITE(FN_RUN, 0, "Exit");
}

// Each round drains the X events, checks for the quit flag, delivers the messages, lets the
// helpers follow, paints and then waits. Changes are gathered as an invalid area, so a burst of
// events and messages ends in one paint.
void MyViewerWindow::Loop(XSide& oX) {
    for (;;) {
        while (XPending(oX.pDisplay) > 0) {
            XEvent uEvent;
            XNextEvent(oX.pDisplay, &uEvent);
            m_oOwner.OnXEvent(uEvent);
            m_oPlayer.OnXEvent(uEvent);
            // The owner and the player have seen the event by now; one that the frame takes goes
            // no further.
            if (m_oFrame.Event(uEvent, CurrentView()))
                continue;
            switch (uEvent.type) {
            case Expose: {
                const int iTop = m_iDisplayTop;
                if (uEvent.xexpose.y < iTop)
                    m_bStripInvalid = true;
                // Events count from the window's top, the invalid area from below the strip. With
                // a strip of 20 an exposure at y 5 starts at -15, which Invalidate clips to 0.
                Invalidate({uEvent.xexpose.x, uEvent.xexpose.y - iTop, uEvent.xexpose.x + uEvent.xexpose.width,
                            uEvent.xexpose.y + uEvent.xexpose.height - iTop},
                           0);
                break;
            }
            case ConfigureNotify: {
                const Geometry::Size uDisplay = FramedDisplay({uEvent.xconfigure.width, uEvent.xconfigure.height});
                // A window that is only moved is reported the same way, so an equal size is
                // skipped to save a full repaint.
                if (uDisplay.iWidth != m_uDisplay.iWidth || uDisplay.iHeight != m_uDisplay.iHeight) {
                    m_uDisplay = uDisplay;
                    m_oStrip.SetStripWidth(uDisplay.iWidth);
                    m_bStripInvalid = true;
                    // Clamped after the display changed, since a larger one can leave the old
                    // scroll position past the picture's end.
                    m_uScroll = Geometry::ClampScroll(CurrentView(), m_uScroll);
                    InvalidateAll();
                }
                break;
            }
            case ButtonPress:
            case ButtonRelease:
            case MotionNotify:
                Pointer(oX, uEvent);
                break;
            case KeyPress:
            case KeyRelease:
            case FocusIn:
            case FocusOut:
            case LeaveNotify:
            case MappingNotify:
                RemoteInput(uEvent);
                break;
            case ClientMessage:
                // A close request (WM_DELETE_WINDOW) is ignored.
                break;
            default:
                break;
            }
        }
        {
            std::lock_guard<std::mutex> g(m_uQueueLock);
            // Looked at in each round between the X events and the messages; the loop then leaves
            // without another paint.
            if (m_bQuit)
                return;
        }
        m_oMailbox.Deliver([&](ViewerWindowMessage& u) {
            Handle(oX, u);
            ++m_iHandled;
            return true;
        });
        m_oRemoteControl.Follow(m_bController);
        Invalidate(m_oAnnotation.Tick(CurrentView(), ViewerAnnotationInput::Clock::now()).uRepaint, 0);
        m_oFrame.Tick(CurrentView(), m_iZoomMode);
        TellChildren(oX);
        if (!IsEmpty(m_uInvalid) || m_bStripInvalid)
            Paint(oX);
        m_oPlayer.PutPane(oX.pDisplay, oX.hWindow, oX.hGC.get(), m_iDisplayTop);
        if (oX.oConnection.IsLost()) {
            LOG_WRITE(FN_RUN, 3, "the display connection was lost; the window ends");
            return;
        }
        XFlush(oX.pDisplay);
        // Events that Xlib has already read into its own queue no longer make the socket readable,
        // so poll could sleep on them. Another round takes them first.
        if (XPending(oX.pDisplay) > 0)
            continue;
        // Either the display's socket or the eventfd ends the wait. The time limit brings the loop
        // round without an event, so that the Tick calls above go on.
        pollfd aWait[2] = {{ConnectionNumber(oX.pDisplay), POLLIN, 0}, {m_iWakeFd, POLLIN, 0}};
        ::poll(aWait, 2, m_oAnnotation.TimeoutMs(ViewerAnnotationInput::Clock::now(), ViewerWindowFrame::FOLLOW_INTERVAL_MS));
        if (aWait[1].revents & POLLIN) {
            // The read sets the counter back to 0. Left unread, it would end each later poll at
            // once.
            uint64_t n;
            [[maybe_unused]] const ssize_t r = ::read(m_iWakeFd, &n, sizeof(n));
        }
    }
}

// iN goes into the low 16 bits and iD above them: 3 and 4 give 4 * 65,536 + 3 = 262,147.
intptr_t MyViewerWindow::ChildScaleParam() const {
    return intptr_t(m_uScale.iN & 0xFFFF) | intptr_t(m_uScale.iD & 0xFFFF) << 16;
}

// Compares with what the children were told last, so several changes in one round reach them as a
// single message. A scroll from y 100 to 130 is sent as dy -30.
void MyViewerWindow::TellChildren(XSide& oX) {
    if (m_uScale != m_uChildScale) {
        m_uChildScale = m_uScale;
        PostToChildren(oX, ViewerWindowMessage::WM_VIEWER_CHILD_SCALE, ChildScaleParam());
    }
    if (m_uScroll.x != m_uChildScroll.x || m_uScroll.y != m_uChildScroll.y) {
        // The picture moves against the scroll position.
        ViewerWindowMessage::ChildScroll u{m_uChildScroll.x - m_uScroll.x, m_uChildScroll.y - m_uScroll.y};
        m_uChildScroll = m_uScroll;
        PostToChildren(oX, ViewerWindowMessage::WM_VIEWER_CHILD_SCROLL, reinterpret_cast<intptr_t>(&u));
    }
}

void MyViewerWindow::PostToChildren(XSide& oX, int iMessage, intptr_t lParam) {
    Window hRoot = 0, hParent = 0;
    Window* pChildren = nullptr;
    unsigned iCount = 0;
    if (!XQueryTree(oX.pDisplay, oX.hWindow, &hRoot, &hParent, &pChildren, &iCount))
        return;
    // Only windows registered for posted messages are children to tell; the window's own
    // parts (scroll bars, menus) are not.
    for (unsigned i = 0; i < iCount; ++i)
        if (const intptr_t hChild = WindowMessage::WindowOfXWindow(pChildren[i]))
            WindowMessage::PostMessage(hChild, uint32_t(iMessage), 0, lParam);
    // Xlib allocates the list, and it is null for a window without children.
    if (pChildren)
        XFree(pChildren);
}

// A switch that is thrown once: Paint shows the waiting page until then. Screen and cursor updates
// both call it, so whichever comes first ends the waiting, and the front end is told a single
// time.
void MyViewerWindow::FirstUpdate() {
    if (m_bFirstUpdate)
        return;
    m_bFirstUpdate = true;
    PostGUIMessage(GUI_FIRST_VIEWER_UPDATE, 0, nullptr);
    // The waiting text (or the meeting page) goes.
    InvalidateAll();
}

// The room the picture may take. Nothing is taken off for the strip inside an owner, because Run
// inserts caption buttons only when there is no owner window.
Geometry::Size MyViewerWindow::AreaSize(XSide& oX) const {
    if (m_oOwner.IsEmbedded()) {
        const RECT& r = m_oOwner.WorkArea();
        return {std::max(1, r.right - r.left), std::max(1, r.bottom - r.top)};
    }
    const int iScreen = DefaultScreen(oX.pDisplay);
    return {DisplayWidth(oX.pDisplay, iScreen), std::max(1, DisplayHeight(oX.pDisplay, iScreen) - m_iDisplayTop.load())};
}

// uSize is the area below the strip, so the strip's height is added for the X window. The window
// is moved to the corner of the work area only when its size changes; OwnerSizeChanged moves it in
// the other case.
void MyViewerWindow::Resize(XSide& oX, Geometry::Size uSize) {
    if (uSize.iWidth != m_uDisplay.iWidth || uSize.iHeight != m_uDisplay.iHeight) {
        XMoveResizeWindow(oX.pDisplay, oX.hWindow, m_oOwner.WorkArea().left, m_oOwner.WorkArea().top, unsigned(uSize.iWidth),
                          unsigned(uSize.iHeight + m_iDisplayTop));
        // Painted at the new size at once; the server's ConfigureNotify confirms it.
        m_uDisplay = uSize;
        m_oStrip.SetStripWidth(uSize.iWidth);
        m_bStripInvalid = true;
    }
    // Done for an unchanged size as well, because a new scale alone can change the room the scroll
    // bars take.
    m_uDisplay = FramedDisplay({uSize.iWidth, uSize.iHeight + m_iDisplayTop});
    m_oStrip.SetStripWidth(m_uDisplay.iWidth);
    m_uScroll = Geometry::ClampScroll(CurrentView(), m_uScroll);
    InvalidateAll();
}

void MyViewerWindow::LayOutStrip(XSide& oX) {
    const int iTop = m_oStrip.StripHeight();
    m_bStripInvalid = true;
    // With the same height only the buttons changed, and repainting the strip is enough.
    if (iTop == m_iDisplayTop)
        return;
    // The window keeps its size; the shared screen takes what the strip gave up (or gives).
    const int iWindowHeight = m_uDisplay.iHeight + m_iDisplayTop;
    // Changed only after the window's height was worked out from the old value. A strip of 20 over
    // a display of 580 makes a window of 600; once the strip is gone, the display takes all 600.
    m_iDisplayTop = iTop;
    m_uDisplay.iHeight = std::max(1, iWindowHeight - iTop);
    m_uDisplay = m_oFrame.Relayout(iTop, Geometry::ScaledSize(m_uShared, m_uScale));
    m_oStrip.SetStripWidth(m_uDisplay.iWidth);
    m_uScroll = Geometry::ClampScroll(CurrentView(), m_uScroll);
    InvalidateAll();
    (void)oX;
}

// Offers the event to the annotation input, the remote control and the strip, in that order. An
// event that the annotation takes stops there, so neither the presenter nor a caption button gets
// it.
void MyViewerWindow::Pointer(XSide& oX, const XEvent& uEvent) {
    // A remote-access meeting's front end hears of the left button in the focused window,
    // whatever annotation or control then make of it.
    if ((uEvent.type == ButtonPress || uEvent.type == ButtonRelease) && uEvent.xbutton.button == Button1 &&
        HasFocus() && ClientBase::m_iMeetingType == REMOTE_ACCESS_MEETING)
        PostGUIMessage(uEvent.type == ButtonPress ? MyViewerWindow_LEFT_BUTTON_DOWN_PhysicalGUI
                                                  : MyViewerWindow_LEFT_BUTTON_UP_PhysicalGUI,
                       0, nullptr);
    const ViewerAnnotationInput::Effect uInk =
        m_oAnnotation.Pointer(oX.pDisplay, oX.hWindow, uEvent, m_iDisplayTop, CurrentView());
    Invalidate(uInk.uRepaint, 0);
    if (uInk.bTaken)
        return;
    // Has to come before the strip's Release: RemoteInput reports whether a caption button is
    // held, and for the release that ends such a press this must still be true.
    RemoteInput(uEvent);
    bool bRepaint = false;
    if (uEvent.type == ButtonPress && uEvent.xbutton.button == Button1) {
        // A press on a button keeps the pointer (X grabs it until the release).
        bRepaint = m_oStrip.Press(uEvent.xbutton.x, uEvent.xbutton.y);
    } else if (uEvent.type == MotionNotify) {
        bRepaint = m_oStrip.Move(uEvent.xmotion.x, uEvent.xmotion.y);
    } else if (uEvent.type == ButtonRelease && uEvent.xbutton.button == Button1) {
        // Asked before Release, so the button is redrawn as let go even when the release yields no
        // command.
        bRepaint = m_oStrip.IsMouseDown();
        if (std::optional<int> oCommand = m_oStrip.Release(uEvent.xbutton.x, uEvent.xbutton.y))
            CaptionCommand(*oCommand);
    }
    if (bRepaint)
        m_bStripInvalid = true;
    (void)oX;
}

void MyViewerWindow::CaptionCommand(int iCommand) {
    m_iLastCaptionCommand = iCommand;
    ++m_iCaptionClicks;
    LOG_WRITE("MyViewerWindow::ProcessMessage", 1, "caption command %d", iCommand);
    m_oFrame.CaptionCommand(iCommand, m_iZoomMode);
}

// The player sees each message first. While its layout is active it finishes the scale and screen
// size messages itself, so the cases for them below run only without that layout. Ids not listed
// here go to the annotation input.
void MyViewerWindow::Handle(XSide& oX, ViewerWindowMessage& u) {
    if (PlayerMessage(oX, u))
        return;
    switch (u.iMessage) {
    case ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE:
        FirstUpdate();
        if (u.oItems)
            ScreenUpdate(*u.oItems);
        break;
    case ViewerWindowMessage::WM_VIEWER_CURSOR_UPDATE:
        FirstUpdate();
        if (u.oCursor)
            CursorUpdate(*u.oCursor, u.wParam != 0);
        break;
    case ViewerWindowMessage::WM_VIEWER_NEW_SCREEN_SIZE: {
        // The width is in the low 16 bits and the height above: 1080 * 65,536 + 1920 gives 1920 x
        // 1080. A size with a zero side is ignored and the old one stays.
        const int w = int(u.lParam & 0xFFFF), h = int((u.lParam >> 16) & 0xFFFF);
        if (w <= 0 || h <= 0)
            break;
        m_uShared = {w, h};
        m_iZoomMode = m_oFrame.CoerceZoomMode(m_iZoomMode);
        const Geometry::Size uArea = AreaSize(oX);
        // Only a fit mode depends on the shared size; a fixed scale stays as it was chosen.
        if (Geometry::IsFitMode(m_iZoomMode))
            m_uScale = Geometry::FitScale(uArea, m_uShared,
                                          Geometry::FitMayEnlarge(m_oOwner.IsEmbedded(), m_oFrame.IsFullScreen(), m_iZoomMode));
        // Standalone: the window takes the scaled shared area, at most its area.
        const Geometry::Size uScaled = Geometry::ScaledSize(m_uShared, m_uScale);
        // Inside an owner, or in full screen, it fills its area.
        Resize(oX, m_oOwner.IsEmbedded() || m_oFrame.IsFullScreen()
                       ? uArea
                       : Geometry::Size{std::clamp(uScaled.iWidth, 1, uArea.iWidth),
                                        std::clamp(uScaled.iHeight, 1, uArea.iHeight)});
        break;
    }
    case ViewerWindowMessage::WM_VIEWER_SET_SCALE: {
        m_iZoomMode = m_oFrame.CoerceZoomMode(Geometry::NormalizeZoomMode(int(u.wParam)));
        const Geometry::Size uArea = AreaSize(oX);
        m_uScale = Geometry::IsFitMode(m_iZoomMode)
                       ? Geometry::FitScale(uArea, m_uShared,
                                            Geometry::FitMayEnlarge(m_oOwner.IsEmbedded(), m_oFrame.IsFullScreen(), m_iZoomMode))
                       : Geometry::FixedScale(m_iZoomMode);
        // Saves the mode that was asked for, not the one the frame may have coerced it to, so the
        // frame's limit does not end up in the setting.
        if (MyConfigure* pConfigure = MyConfigure::GetInstance())
            pConfigure->WriteConfigure("<__VIEWER_SCALE__>", "</__VIEWER_SCALE__>",
                                       std::to_string(Geometry::NormalizeZoomMode(int(u.wParam))).c_str());
        // The window fills its area and the picture is centred in it by the mapping.
        Resize(oX, uArea);
        // The scroll position counts display pixels of the old scale, so it means nothing at the
        // new one.
        m_uScroll = {};
        break;
    }
    case ViewerWindowMessage::WM_VIEWER_HIDE_CURSOR:
        // The old place is marked before the position is overwritten. m_oCursor keeps its image.
        InvalidateCursor(UPDATE_MARGIN);
        m_iCursorX = m_uDisplay.iWidth;
        m_iCursorY = m_uDisplay.iHeight;
        break;
    case ViewerWindowOwner::WM_VIEWER_NEW_OWNER_SIZE:
        OwnerSizeChanged(oX);
        break;
    case ViewerWindowMessage::WM_VIEWER_REMOVE_CAPTION_BUTTON:
        m_oStrip.RemoveLastButton();
        LayOutStrip(oX);
        break;
    case ViewerWindowMessage::WM_VIEWER_QUERY_SCALE:
        WindowMessage::PostMessage(u.lParam, ViewerWindowMessage::WM_VIEWER_CHILD_SCALE, 0, ChildScaleParam());
        break;
    case ViewerWindowMessage::WM_VIEWER_SYNC_FULL_SCREEN:
        // The frame looks at the request after every batch of messages: this one only woke
        // the window.
        break;
    default:
        Invalidate(m_oAnnotation.Message(u.iMessage, u.wParam, u.lParam, CurrentView(), ViewerAnnotationInput::Clock::now())
                       .uRepaint,
                   0);
        break;
    }
}

// Copies the front buffer's descriptor, decodes the items with the lock free, and draws them under
// the lock. An item that is skipped does not stop the rest of the list.
void MyViewerWindow::ScreenUpdate(ScreenUpdateList& vItems) {
    ViewerScreenBuffers* pBuffers = m_uSetup.pBuffers;
    if (!pBuffers)
        return;
    // The kernel's buffer swap waits for the paint lock: tiles are decoded before it is taken,
    // against the buffers' size as it was, and only drawn under it.
    ScreenBuffer uTarget;
    {
        std::lock_guard<std::mutex> g(m_uPaintLock);
        if (!pBuffers->Exists())
            return;
        // Copied by value. Once the lock is released the viewer thread may remake the buffers, so
        // the copy's size stays usable while its pixel pointer can go stale.
        uTarget = pBuffers->Buffer(pBuffers->Front());
    }
    std::vector<ScreenItemPainter::Prepared> vDraw;
    std::vector<Geometry::Rect> vChanged;
    bool bWhole = false;
    for (const auto& pItem : vItems) {
        if (!pItem)
            continue;
        const ScreenUpdateItem& u = *pItem;
        if (IsScreenVideo(u.m_iType)) {
            // Video is decoded into the kernel's buffers before it gets here, so the window has
            // nothing to draw for it and only repaints everything.
            bWhole = true;
            continue;
        }
        if (u.m_iType == ScreenUpdateItem::COPY_RECT) {
            if (u.m_hWidth == 0 || u.m_hHeight == 0) {
                LOG_WRITE(FN_UPDATE, 2, "COPY_RECT: oCurrentDestRect.IsEmpty() == true");
                // The item cannot be applied, so the presenter is asked for a full screen to
                // replace what it would have shown.
                PushCommand(VIEWER_FULL_SCREENUPDATE_REQUEST);
                continue;
            }
            if (!u.m_sData || u.m_lLength < COPY_RECT_DATA_BYTES) {
                // Without the whole move the picture would go wrong silently: ask for a still.
                LOG_WRITE(FN_UPDATE, 2, "COPY_RECT: %d data bytes, %d needed", int(u.m_lLength), COPY_RECT_DATA_BYTES);
                PushCommand(VIEWER_FULL_SCREENUPDATE_REQUEST);
                continue;
            }
        }
        // Other types have nothing to prepare, yet their rectangle is still marked for repainting
        // below.
        if (ScreenItemPainter::IsDrawingItem(u.m_iType)) {
            ScreenItemPainter::Prepared uPrepared = ScreenItemPainter::Prepare(u, uTarget);
            if (uPrepared.eResult == ScreenItemPainter::Result::FAILED) {
                // Of the items that fail, only types up to PNG_IMAGE cause a request for a full
                // screen. A failed item's rectangle is not marked, since nothing of it will be
                // drawn.
                if (u.m_iType <= ScreenUpdateItem::PNG_IMAGE)
                    PushCommand(VIEWER_FULL_SCREENUPDATE_REQUEST);
                continue;
            }
            vDraw.push_back(std::move(uPrepared));
        }
        // The casts read the position as unsigned: a 16-bit -1 becomes 65535.
        const int x = uint16_t(u.m_hX), y = uint16_t(u.m_hY);
        vChanged.push_back({x, y, x + u.m_hWidth, y + u.m_hHeight});
    }
    // Optional hook that runs between decoding and drawing, while this thread does not hold the
    // paint lock.
    if (m_fWhileDecoding)
        m_fWhileDecoding();
    {
        std::lock_guard<std::mutex> g(m_uPaintLock);
        // The buffers may have been remade meanwhile: what no longer fits is left out.
        if (!pBuffers->Exists())
            return;
        // Read anew, since a swap may have made the other buffer the front one while the items
        // were decoded.
        const int iFront = pBuffers->Front();
        ScreenBuffer& uBuffer = pBuffers->Buffer(iFront);
        for (const ScreenItemPainter::Prepared& u : vDraw)
            ScreenItemPainter::Draw(u, uBuffer);
        // Paint shows the picture only from a buffer that is marked ready.
        pBuffers->SetReady(iFront);
    }
    if (bWhole)
        InvalidateAll();
    const Geometry::View uView = CurrentView();
    for (const Geometry::Rect& r : vChanged)
        Invalidate(Geometry::ScreenToWindow(uView, r), UPDATE_MARGIN);
}

// A move marks the old place before the fields change and the new one after. An update without
// data removes the image, a position-only one keeps it, and any other loads a new one.
void MyViewerWindow::CursorUpdate(const CursorState& uCursor, bool bPositionOnly) {
    const bool bMoved = uCursor.m_hX != m_iCursorX || uCursor.m_hY != m_iCursorY;
    if (bMoved)
        InvalidateCursor(CURSOR_MARGIN);
    m_iCursorX = uCursor.m_hX;
    m_iCursorY = uCursor.m_hY;
    m_iHotSpotX = uCursor.m_bHotSpotX;
    m_iHotSpotY = uCursor.m_bHotSpotY;
    if (uCursor.m_sData.empty()) {
        if (m_oCursor)
            InvalidateCursor(CURSOR_MARGIN);
        m_oCursor.reset();
        return;
    }
    if (!bPositionOnly) {
        // Loaded beside the current image, which is replaced only after the load succeeded.
        auto oImage = std::make_unique<CursorImage>();
        if (!oImage->Load(uCursor.m_sData.data(), uint32_t(uCursor.m_sData.size()))) {
            LOG_WRITE(FN_CURSOR, 2, "oImage->Decode() == false");
            return;
        }
        m_oCursor = std::move(oImage);
        m_iCursorWidth = uCursor.m_bWidth;
        m_iCursorHeight = uCursor.m_bHeight;
        InvalidateCursor(CURSOR_MARGIN);
    }
    if (bMoved)
        InvalidateCursor(CURSOR_MARGIN);
}

// Builds the area in layers: black, picture, cursor, annotations. The paint lock is held from
// before the front buffer is read until after it is marked painted, so the viewer thread cannot
// swap or replace it in between.
void MyViewerWindow::Paint(XSide& oX) {
    const Geometry::Rect uInvalid = Intersect(m_uInvalid, {0, 0, m_uDisplay.iWidth, m_uDisplay.iHeight});
    // Clipped again above, because the display may have shrunk since the area was marked. It is
    // emptied here, so that marks made later belong to the next paint.
    m_uInvalid = {};
    const int iTop = m_iDisplayTop;
    if (!oX.EnsureImage(m_uDisplay.iWidth, m_uDisplay.iHeight + iTop))
        return;
    if (m_bStripInvalid) {
        m_bStripInvalid = false;
        if (iTop > 0) {
            const ScreenBuffer uWhole = oX.AsBuffer();
            std::memset(uWhole.m_pBits, 0, size_t(uWhole.m_hBytesPerLine) * size_t(iTop));
            m_oStrip.Paint(reinterpret_cast<uint32_t*>(uWhole.m_pBits), uWhole.m_hWidth, iTop, uWhole.m_hBytesPerLine);
            // Sent by itself, so a button that changes its look needs no repaint of the picture.
            oX.Put({0, 0, uWhole.m_hWidth, iTop});
        }
    }
    if (IsEmpty(uInvalid))
        return;
    // The display area: the image below the strip.
    ScreenBuffer uImage = oX.AsBuffer();
    // Moves the start down past the strip, so that row 0 is the first row of the display area.
    // With a strip of 20 and 3200 bytes a row that is 64,000 bytes.
    uImage.m_pBits += size_t(uImage.m_hBytesPerLine) * size_t(iTop);
    uImage.m_hHeight = uint16_t(m_uDisplay.iHeight);
    const size_t iRowBytes = size_t(uImage.m_hBytesPerLine);
    // The part not covered by the picture stays black, as the window's background.
    for (int y = uInvalid.iTop; y < uInvalid.iBottom; ++y)
        std::memset(uImage.m_pBits + size_t(y) * iRowBytes + size_t(uInvalid.iLeft) * 4, 0,
                    size_t(uInvalid.iRight - uInvalid.iLeft) * 4);
    ViewerScreenBuffers* pBuffers = m_uSetup.pBuffers;
    std::lock_guard<std::mutex> g(m_uPaintLock);
    const Geometry::View uView = CurrentView();
    if (!m_bFirstUpdate) {
        // Until the first update: the paused presenter's meeting page, or the waiting text.
        bool bDrawn = false;
        if (m_uSetup.bPresenterPaused) {
            MeetingInfoPage oPage;
            bDrawn = oPage.Init() && oPage.Draw(uImage, MeetingInfoText::Build(MeetingInfoText::CurrentInputs()),
                                                MeetingInfoPage::CurrentLabels());
        }
        if (!bDrawn) {
            ChatTextRenderer oText;
            if (oText.Init()) {
                // The text gets a band of 20 rows round the middle: a height of 600 gives rows 290
                // up to 310. Heights below 22 start at row 0, so the band never begins above the
                // image.
                const int iMiddle = uImage.m_hHeight / 2;
                const int iTop = iMiddle < 11 ? 0 : iMiddle - 10;
                const int iBottom = std::min<int>(iMiddle + 10, uImage.m_hHeight);
                if (iBottom > iTop)
                    oText.DrawCentredLine(uImage.m_pBits + size_t(iTop) * iRowBytes, uImage.m_hWidth, iBottom - iTop,
                                          GUIEnvironment::Translate(WAIT_TEXT_KEY));
            }
        }
        // The whole display area is sent rather than the invalid part, since the page or text is
        // laid out over all of it.
        oX.Put({0, iTop, uImage.m_hWidth, iTop + uImage.m_hHeight});
        ++m_iPaints;
        // Leaves without SetFrontPainted, because the front buffer has not been shown.
        return;
    }
    if (pBuffers && pBuffers->Exists() && pBuffers->IsReady(pBuffers->Front())) {
        const ScreenBuffer& uBuffer = pBuffers->Buffer(pBuffers->Front());
        // The invalid area is mapped to the screen, clipped and mapped back, so that source and
        // target cover the same pixels. It is clipped to both sizes because m_uShared arrives by
        // message while the viewer thread replaces the buffers, so the two can differ for a while.
        Geometry::Rect uSource = Intersect(Geometry::WindowToScreen(uView, uInvalid),
                                           {0, 0, std::min<int>(m_uShared.iWidth, uBuffer.m_hWidth),
                                            std::min<int>(m_uShared.iHeight, uBuffer.m_hHeight)});
        Geometry::Rect uDest = Intersect(Geometry::ScreenToWindow(uView, uSource),
                                         {0, 0, uImage.m_hWidth, uImage.m_hHeight});
        if (!IsEmpty(uSource) && !IsEmpty(uDest)) {
            const int sw = uSource.iRight - uSource.iLeft, sh = uSource.iBottom - uSource.iTop;
            const int dw = uDest.iRight - uDest.iLeft, dh = uDest.iBottom - uDest.iTop;
            uint8_t* pDest = uImage.m_pBits + size_t(uDest.iTop) * iRowBytes + size_t(uDest.iLeft) * 4;
            const uint8_t* pSource =
                uBuffer.m_pBits + size_t(uSource.iTop) * uBuffer.m_hBytesPerLine + size_t(uSource.iLeft) * 4;
            // At equal sizes the rows are copied as they are. Otherwise they are scaled into a
            // packed image first and then copied row by row, because the target's rows are those
            // of the whole window.
            if (sw == dw && sh == dh) {
                for (int y = 0; y < sh; ++y)
                    std::memcpy(pDest + size_t(y) * iRowBytes, pSource + size_t(y) * uBuffer.m_hBytesPerLine,
                                size_t(sw) * 4);
            } else {
                std::vector<uint8_t> vScaled;
                // Without the memory the picture's part stays black in this paint; the cursor and
                // annotations are still drawn.
                try {
                    vScaled.resize(size_t(dw) * size_t(dh) * 4);
                } catch (const std::bad_alloc&) {
                    LOG_WRITE(FN_PAINT, 2, "no memory to scale %d x %d", dw, dh);
                }
                if (!vScaled.empty() && MyVideoEngine::ScaleImage(pSource, uBuffer.m_hBytesPerLine, sw, sh,
                                                                  vScaled.data(), dw * 4, dw, dh)) {
                    for (int y = 0; y < dh; ++y)
                        std::memcpy(pDest + size_t(y) * iRowBytes, vScaled.data() + size_t(y) * size_t(dw) * 4,
                                    size_t(dw) * 4);
                }
            }
        }
        if (m_oCursor && m_oCursor->IsValid()) {
            const Geometry::Rect uCursor =
                Intersect({m_iCursorX - m_iHotSpotX, m_iCursorY - m_iHotSpotY, m_iCursorX + m_iCursorWidth - m_iHotSpotX,
                           m_iCursorY + m_iCursorHeight - m_iHotSpotY},
                          {0, 0, m_uShared.iWidth, m_uShared.iHeight});
            if (!IsEmpty(uCursor)) {
                const Geometry::Rect uWindow = Geometry::ScreenToWindow(uView, uCursor);
                const Geometry::Rect uClipped = Intersect(uWindow, {0, 0, uImage.m_hWidth, uImage.m_hHeight});
                // Drawn only when it touches the part that is repainted. Draw gets the rectangle
                // before the clip to the image, so a cursor cut by the window's edge is not
                // squeezed into its visible part.
                if (!IsEmpty(uClipped) && !IsEmpty(Intersect(uClipped, uDest)))
                    m_oCursor->Draw(&uImage, uWindow.iLeft, uWindow.iTop, uWindow.iRight - uWindow.iLeft,
                                    uWindow.iBottom - uWindow.iTop);
            }
        }
        m_oAnnotation.Paint(uImage, uView, uInvalid);
        // Lets SwapIfFrontPainted bring the next decoded frame to the front. Without it the viewer
        // thread would go on overwriting the back buffer and the picture would stand still.
        pBuffers->SetFrontPainted();
    }
    // Put counts from the window's top, so the strip's height is added back.
    oX.Put({uInvalid.iLeft, uInvalid.iTop + iTop, uInvalid.iRight, uInvalid.iBottom + iTop});
    ++m_iPaints;
}

// Hands the remote control a snapshot of the window's state with the event. A point that comes
// back moves the drawn cursor and also the position that PointerPosition reports to the viewer
// thread.
void MyViewerWindow::RemoteInput(const XEvent& uEvent) {
    // The input method may rewrite the key event it keeps: it gets a copy.
    XEvent uCopy = uEvent;
    ViewerRemoteControl::WindowState u;
    u.uView = CurrentView();
    u.iDisplayTop = m_iDisplayTop;
    u.uCursor = {m_iCursorX, m_iCursorY};
    u.bCursorShown = m_oCursor && m_oCursor->IsValid();
    u.bStripHasPointer = m_oStrip.IsMouseDown();
    if (std::optional<Geometry::Point> oEcho = m_oRemoteControl.Event(uCopy, m_bController, u)) {
        // The presenter's cursor follows the pointer at once; the presenter confirms it later.
        InvalidateCursor(CURSOR_MARGIN);
        m_iCursorX = oEcho->x;
        m_iCursorY = oEcho->y;
        m_iPointerX = oEcho->x;
        m_iPointerY = oEcho->y;
        InvalidateCursor(CURSOR_MARGIN);
    }
}

// Second half of an owner's resize: OnPostedMessage left the new work area with m_oOwner, and it
// is applied here on the window thread. When there is nothing to apply, the window stays as it is.
void MyViewerWindow::OwnerSizeChanged(XSide& oX) {
    if (!m_oOwner.ApplyNewWorkArea(oX.pDisplay))
        return;
    const RECT& r = m_oOwner.WorkArea();
    if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT)
        LOG_WRITE("MyViewerWindow::ProcessMessage", 0,
                  "WM_VIEWER_NEW_OWNER_SIZE: uWorkArea -- (%d, %d) -> (%d, %d), m_bUseFullScreenMode = %s", r.left, r.top,
                  r.right, r.bottom, "no");
    const Geometry::Size uArea = AreaSize(oX);
    if (Geometry::IsFitMode(m_iZoomMode))
        m_uScale = Geometry::FitScale(uArea, m_uShared, Geometry::FitMayEnlarge(true, false, m_iZoomMode));
    Resize(oX, uArea);
    // Resize moves the window only when the size differs; a work area that merely moved needs this
    // call.
    XMoveWindow(oX.pDisplay, oX.hWindow, r.left, r.top);
}

// Returns true when the message is finished here and false when Handle must go on with it. A
// message that only calls for a new layout has that layout posted behind it and is then treated
// like the others.
bool MyViewerWindow::PlayerMessage(XSide& oX, ViewerWindowMessage& u) {
    if (m_oPlayer.WantsLayoutFor(u.iMessage)) {
        ViewerWindowMessage uLayout;
        uLayout.iMessage = int(ViewerPlayerLayout::WM_UPDATE_CAMERA_DISPLAY);
        Post(std::move(uLayout));
    }
    // With the player's layout the window keeps the layout's size: a new scale or shared
    // area fits the desktop container and asks for a new layout instead.
    if (m_oPlayer.IsActive() &&
        (u.iMessage == ViewerWindowMessage::WM_VIEWER_SET_SCALE || u.iMessage == ViewerWindowMessage::WM_VIEWER_NEW_SCREEN_SIZE)) {
        if (u.iMessage == ViewerWindowMessage::WM_VIEWER_SET_SCALE) {
            m_iZoomMode = Geometry::NormalizeZoomMode(int(u.wParam));
            if (MyConfigure* pConfigure = MyConfigure::GetInstance())
                pConfigure->WriteConfigure("<__VIEWER_SCALE__>", "</__VIEWER_SCALE__>",
                                           std::to_string(m_iZoomMode).c_str());
            m_uScroll = {};
        } else {
            const int w = int(u.lParam & 0xFFFF), h = int((u.lParam >> 16) & 0xFFFF);
            // True although nothing was done: the message is used up, and Handle must not resize
            // the window for it.
            if (w <= 0 || h <= 0)
                return true;
            m_uShared = {w, h};
        }
        // Fitted to the display as it is now. The layout message posted below is handled later and
        // fits the scale again if the layout changes the area.
        m_uScale = Geometry::IsFitMode(m_iZoomMode)
                       ? Geometry::FitScale(m_uDisplay, m_uShared,
                                            Geometry::FitMayEnlarge(m_oOwner.IsEmbedded(), false, m_iZoomMode))
                       : Geometry::FixedScale(m_iZoomMode);
        m_uScroll = Geometry::ClampScroll(CurrentView(), m_uScroll);
        InvalidateAll();
        ViewerWindowMessage uLayout;
        uLayout.iMessage = int(ViewerPlayerLayout::WM_UPDATE_CAMERA_DISPLAY);
        Post(std::move(uLayout));
        return true;
    }
    switch (u.iMessage) {
    case int(ViewerPlayerLayout::WM_UPDATE_CAMERA_DISPLAY): {
        // Without a layout the GUI layer chooses the size; with one the window keeps its own.
        const Geometry::Size uRequested = m_oPlayer.IsActive() ? m_oPlayer.Layout().uClient : Geometry::Size{};
        if (!m_oPlayer.Relayout(uRequested))
            return true;
        const Geometry::Size uClient = m_oPlayer.Layout().uClient;
        const Geometry::Size uDisplay = m_oPlayer.DisplayArea(uClient);
        if (Geometry::IsFitMode(m_iZoomMode))
            m_uScale = Geometry::FitScale(uDisplay, m_uShared,
                                          Geometry::FitMayEnlarge(m_oOwner.IsEmbedded(), false, m_iZoomMode));
        // The X window gets the whole client size plus the strip, while scale and scroll follow
        // uDisplay, the part the player leaves for the shared screen.
        XResizeWindow(oX.pDisplay, oX.hWindow, unsigned(uClient.iWidth), unsigned(uClient.iHeight + m_iDisplayTop));
        m_uDisplay = uDisplay;
        // The strip is painted into the display area's image, above the shared screen.
        m_oStrip.SetStripWidth(uDisplay.iWidth);
        m_bStripInvalid = true;
        m_uScroll = Geometry::ClampScroll(CurrentView(), m_uScroll);
        InvalidateAll();
        return true;
    }
    case int(ViewerPlayerLayout::WM_VIEWER_CAMERA_FRAME):
        m_oPlayer.OnCameraFrame(int(u.wParam), u.lParam);
        return true;
    case int(ViewerPlayerLayout::WM_VIEWER_CHAT_TEXT):
        m_oPlayer.ApplyChat();
        return true;
    default:
        return false;
    }
}

std::string MyViewerWindow::Title() const {
    // The length is bounded by the array, so a name that fills it without a closing zero is still
    // read correctly.
    const char* sClient = g_uIdentity.m_sClientName;
    return ViewerWindowOwner::WindowTitle(std::string(sClient, ::strnlen(sClient, sizeof(g_uIdentity.m_sClientName))),
                                          m_uSetup.sPresenterName, m_uSetup.sMachineName, ClientBase::m_iMeetingType);
}

// The callbacks hold this object, and Run detaches the frame before the thread ends. fScrollTo
// changes the scroll position and the invalid area without a lock, so it may be called on the
// window thread only.
ViewerWindowFrame::Host MyViewerWindow::FrameHost() {
    ViewerWindowFrame::Host u;
    u.fPost = [this](ViewerWindowMessage uMessage) { Post(std::move(uMessage)); };
    u.fScrollTo = [this](Geometry::Point uPosition) {
        m_uScroll = Geometry::ClampScroll(CurrentView(), uPosition);
        InvalidateAll();
    };
    u.fPushPacket = m_uSetup.fPushPacket;
    // Read at each call and not copied: Run builds this while MyCreateWindow may not have
    // registered the handle yet, so a copy could stay 0.
    u.fMessageHandle = [this] { return m_hMessageHandle.load(); };
    u.fIsController = [this] { return m_bController.load(); };
    u.fMenuClosed = [this] { m_oRemoteControl.KeyboardGrabTaken(); };
    return u;
}

// Turns the size of the whole window, strip included, into the size left for the picture. With the
// player's layout the bars are laid out for a picture of 1 x 1, which needs none, and the player's
// own display area is returned instead.
Geometry::Size MyViewerWindow::FramedDisplay(Geometry::Size uWindow) {
    // The player's layout leaves no room for bars: its desktop container is the display area.
    const bool bPlayer = m_oPlayer.IsActive();
    const Geometry::Size uDisplay =
        m_oFrame.LayOutBars(uWindow, m_iDisplayTop, bPlayer ? Geometry::Size{1, 1} : Geometry::ScaledSize(m_uShared, m_uScale));
    return bPlayer ? m_oPlayer.DisplayArea({uWindow.iWidth, std::max(1, uWindow.iHeight - m_iDisplayTop)}) : uDisplay;
}
