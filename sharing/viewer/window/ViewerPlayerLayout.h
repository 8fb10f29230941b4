#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gui/LayoutWindow.h"
#include "media/codecs/ChatTextRenderer.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "support/GUICommands.h"

class GUIHDVideo;
struct CameraFrame;
struct _XDisplay;
struct _XGC;
union _XEvent;

// The viewer window's camera and chat layout in the recording player's mode: the window's
// client area laid out like the meeting's display (the GUI layer's layouts), with a desktop
// container for the shared screen at its top-left, camera windows and, in the desktop-sharing
// format, a chat container showing the chat text. Outside the player's mode none of it runs.
//
// What the window shows outside the desktop container (the pane: camera pictures, the chat,
// black elsewhere) is kept here as a 32-bit picture of the whole client area and put to the
// window with a request of its own; the shared screen inside the container stays the
// window's own painting.
//
// Threads: TakePosted runs on the posting thread (it copies or frees what a message carries,
// under m_uTakenLock, a leaf); Start and End on the thread that makes and removes the window;
// everything else on the window thread.
class ViewerPlayerLayout {
public:
    // Recompute the layout (the number of the GUI message of that name).
    static constexpr uint32_t WM_UPDATE_CAMERA_DISPLAY = VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI;
    // A chat line, "<__NAME__>...</__NAME__><__CONTENT__>...</__CONTENT__>" in a text made
    // with new[] (the number of the GUI message that carries a chat line).
    static constexpr uint32_t WM_VIEWER_CHAT_TEXT = VirtualGUI_CHAT_MESSAGE_PhysicalGUI;
    static constexpr uint32_t WM_VIEWER_CAMERA_FRAME = GUIHDVideo_VIEWER_CAMERA_FRAME_PhysicalGUI;
    static constexpr uint32_t WM_VIEWER_CAMERA_RECORD = GUIHDVideo_VIEWER_CAMERA_RECORD_PhysicalGUI;
    // The chat keeps its newest 64 KB: a long meeting's chat must not grow the window without
    // end, and what goes lies far above any container.
    static constexpr size_t MAX_CHAT_BYTES = size_t(64) * 1024;
    // A posted chat text longer than this is refused whole.
    static constexpr size_t MAX_POSTED_CHAT_BYTES = size_t(64) * 1024;

    // One layout as the GUI layer gives it: containers relative to the client area, camera
    // windows relative to their container (the video container in the desktop-sharing
    // format, the non-spotlight container in the others; the spotlight relative to the
    // client area there).
    struct Records {
        int iFormat = 0;
        ViewerWindowGeometry::Size uClient;
        LayoutWindow uDesktopContainer;
        LayoutWindow uVideoContainer;
        LayoutWindow uChatContainer;
        LayoutWindow uSpotlightWindow;
        LayoutWindow uNonSpotlightContainer;
        std::vector<LayoutWindow> vSmallWindows;
    };

    ViewerPlayerLayout();
    ~ViewerPlayerLayout();
    ViewerPlayerLayout(const ViewerPlayerLayout&) = delete;
    ViewerPlayerLayout& operator=(const ViewerPlayerLayout&) = delete;

    // On the posting thread: a chat text is copied and freed, a camera record freed (the
    // window has no use for it); lParam is 0 afterwards. Other messages are left alone.
    void TakePosted(uint32_t iMessage, intptr_t& lParam);

    // The window exists / goes (End after its thread ended). In the player's mode the
    // window's handle is published for camera frames and the frames still pending are
    // dropped. pLayer: the GUI layer's layouts (null: the GUI layer's own, when there is one).
    void Start(intptr_t hWindow, GUIHDVideo* pLayer = nullptr);
    void End();
    bool IsPlayerMode() const { return m_bPlayerMode; }
    bool IsActive() const { return m_bActive; }
    // A cursor or screen update or a camera frame while no layout is active asks for one.
    bool WantsLayoutFor(int iMessage) const;

    // Asks the GUI layer for a layout of the requested client size (0 x 0: its choice);
    // false (nothing changed) when it has none.
    bool Relayout(ViewerWindowGeometry::Size uRequested);
    // Takes a layout as it stands (the GUI layer's answer).
    void SetLayout(const Records& uRecords);
    const Records& Layout() const { return m_uLayout; }
    // The shared screen's part of the client area (the whole of it without a layout).
    ViewerWindowGeometry::Size DisplayArea(ViewerWindowGeometry::Size uClient) const;

    // A posted camera frame: taken out of the GUI layer's table, drawn into every camera
    // window that shows its user, handed back.
    void OnCameraFrame(int iUserId, intptr_t lParam);
    // Appends the chat texts taken since the last call.
    void ApplyChat();
    const std::string& ChatText() const { return m_sChatText; }

    // The pane: the whole client area, 32 bits a pixel (blue first), black where nothing is.
    const std::vector<uint32_t>& Pane() const { return m_vPane; }
    uint32_t PanePixel(int x, int y) const;

    // X, window thread: an exposure outside the desktop container repaints the pane.
    void OnXEvent(const _XEvent& uEvent);
    // Puts the pane, where it changed, to the window below iTop rows (none: nothing to do).
    void PutPane(_XDisplay* pDisplay, unsigned long uWindow, _XGC* pGC, int iTop);

private:
    void DrawFrame(const CameraFrame& uFrame);
    void DrawCut(const CameraFrame& uFrame, int x, int y, int w, int h);
    void DrawFitted(const CameraFrame& uFrame, int x, int y, int w, int h);
    // pExcluded: a rectangle of the client area left as it is.
    void DrawScaled(const uint8_t* pSource, int iStride, int sw, int sh, int x, int y, int w, int h,
                    const ViewerWindowGeometry::Rect* pExcluded = nullptr);
    void DrawChat();
    void Invalidate(int x, int y, int w, int h);
    GUIHDVideo* Layer() const;

    // Set by Start while the window thread may already run; read there.
    std::atomic<bool> m_bPlayerMode{false};
    std::atomic<GUIHDVideo*> m_pLayer{nullptr};
    // Start and End only.
    intptr_t m_hWindow = 0;
    // Window thread (and End, once it has ended).
    bool m_bActive = false;
    Records m_uLayout;
    std::vector<uint32_t> m_vPane;
    // The pane's part that changed since it was last put, in client coordinates.
    ViewerWindowGeometry::Rect m_uPaneInvalid;
    std::string m_sChatText;
    ChatTextRenderer m_oChat;
    bool m_bChatReady = false;

    // Guards m_dTakenChat; a leaf.
    std::mutex m_uTakenLock;
    std::deque<std::string> m_dTakenChat;
};
