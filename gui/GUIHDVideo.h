#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gui/LayoutWindow.h"
#include "support/GUICommands.h"
#include "support/CameraParticipant.h"
#include "support/MeetingUserIds.h"
#include "support/MonitorInfo.h"

struct CameraFrame;

// Camera display formats.
constexpr int CAMERA_DISPLAY_WITH_DESKTOP_SHARING = 0;
constexpr int CAMERA_DISPLAY_SPEAKER_FULL_AT_LEFT = 1;
constexpr int CAMERA_DISPLAY_SPEAKER_FULL_AT_TOP = 2;
constexpr int CAMERA_DISPLAY_SPEAKER_HALF_AT_TOP = 3;
constexpr int CAMERA_DISPLAY_EQUAL_SIZED = 5;

// The camera and desktop layouts of the GUI layer: where the shared desktop, the camera
// windows and the chat go inside a viewer window or an output frame of a given size, for each
// camera display format; and the hand-over of decoded camera frames to the viewer window
// (pending camera-frame table) and the spotlight selection.
class GUIHDVideo {
public:
    static constexpr int CAMERA_RESOLUTION_TYPES = 32;
    static const int CAMERA_FEED_SIZES[CAMERA_RESOLUTION_TYPES][2];
    static const int CAMERA_GRID_ROWS[30];
    static const int CAMERA_GRID_COLUMNS[30];

    // Which cameras to draw (what the shared meeting state's camera profile yields).
    struct CameraProfile {
        bool bHasSpotlightCamera = false;
        int iSpotlightCameraResolution = 0;
        int iSmallCameraResolution = 0;
        CameraParticipant uSpotlightCamera;
        std::vector<CameraParticipant> vSmallCameras;
        int iNumberOfCamera = 0;
    };

    // One monitor known to the shared meeting state (telepresence).
    struct MonitorEntry {
        intptr_t hHandle = 0;
        int iWidth = 0;
        int iHeight = 0;
        int iDisplayType = MONITOR_DISPLAY_UNCERTAIN;
        std::vector<CameraParticipant> vCameras;
        int iLowestViewerResolution = 0;
    };

    // Everything a layout reads from the rest of the client: client-wide values, the camera
    // profile, the viewer's presenter-screen size and window-frame allowances. Gathered once
    // per layout call (CollectInputs), so a layout sees one consistent state.
    struct LayoutInputs {
        int iCameraDisplayFormat = 0;
        int iViewerScale = 0;
        int iMeetingType = 0;
        int iCameraViewerPlatform = 0;
        int iPlatformViewerWidth = 800;
        int iPlatformViewerHeight = 480;
        int iNumberOfMonitors = 1;
        bool bTelepresence = false;
        bool bRecordPlay = false;
        int iTraceLevel = 0;
        int iPresenterScreenWidth = 0;
        int iPresenterScreenHeight = 0;
        bool bViewportChanged = false;
        int iMyFrameHeight = 24;
        int iXFrame = 0;
        int iYTopFrame = 0;
        int iYBottomFrame = 0;
        int iTaskbarHeight = 0;
        int iHorizontalScrollBarHeight = 17;
        // Height reserved for one small camera in format 3 when no small camera is shown.
        int iReservedSmallCameraHeight = 0;
        CameraProfile uProfile;
        std::vector<MonitorEntry> vMonitors;
    };

    GUIHDVideo();
    ~GUIHDVideo();
    GUIHDVideo(const GUIHDVideo&) = delete;
    GUIHDVideo& operator=(const GUIHDVideo&) = delete;
    // Window messages of the published viewer window: a pending camera frame (wParam the
    // user id, lParam the frame, which stays the table's) and a camera record (lParam, which
    // becomes the window's).
    static constexpr uint32_t WM_VIEWER_CAMERA_FRAME = GUIHDVideo_VIEWER_CAMERA_FRAME_PhysicalGUI;
    static constexpr uint32_t WM_VIEWER_CAMERA_RECORD = GUIHDVideo_VIEWER_CAMERA_RECORD_PhysicalGUI;

    // Takes the frame. While no viewer window exists or the user's slot is still pending,
    // the frame and its pixels are freed; otherwise it waits in the user's slot and the
    // window is posted WM_VIEWER_CAMERA_FRAME.
    void QueuePendingCameraFrame(CameraFrame* pFrame);
    // The viewer window takes a frame it was posted out of the table: true when the frame
    // was still pending (the caller owns it now), false when it went meanwhile (it must not
    // be touched then).
    bool TakePendingCameraFrame(int iUserId, CameraFrame* pFrame);
    // The viewer window drew the frame: clears its slot and frees it.
    void ReleasePendingCameraFrame(CameraFrame* pFrame);
    void ClearPendingCameraFrames();
    // Takes the record: posted to the viewer window (WM_VIEWER_CAMERA_RECORD), or freed when
    // there is none.
    void PostToViewerWindow(CameraFrame* pRecord);
    // Asks the meeting to make this user's camera the spotlight; false when the camera list
    // does not hold the user (no meeting in this system).
    bool SelectSpotlightCamera(int iUserId);

    // The published viewer window, a posted-message handle (0 when none); set by the window
    // on its own thread.
    std::atomic<intptr_t> m_hViewerWindow{0};

    // Layouts on the client's current state.
    bool GetDesktopSharingViewerLayout(bool bVideoAttachedToDesktopViewer, intptr_t hMonitor,
                                       int iWindowWidth, int iWindowHeight, int& iTotalWidth,
                                       int& iTotalHeight, LayoutWindow& uDesktopContainer,
                                       LayoutWindow& uVideoContainer, LayoutWindow& uChatContainer,
                                       LayoutWindow& uSpotlightCameraWindow, LayoutWindow& uFurther,
                                       std::vector<LayoutWindow>& vSmallCameraWindowList,
                                       bool bNoFrame);
    bool GetFullScreenVideoViewerLayout(bool bFullScreen, intptr_t hMonitor, int iWindowWidth,
                                        int iWindowHeight, int& iTotalWidth, int& iTotalHeight,
                                        LayoutWindow& uSmallCameraContainer,
                                        LayoutWindow& uSpotlightCameraWindow,
                                        std::vector<LayoutWindow>& vSmallCameraWindowList);

    // The same on given inputs (the viewport-changed flag in them is cleared when consumed).
    bool GetDesktopSharingViewerLayout(LayoutInputs& uIn, bool bVideoAttachedToDesktopViewer,
                                       intptr_t hMonitor, int iWindowWidth, int iWindowHeight,
                                       int& iTotalWidth, int& iTotalHeight,
                                       LayoutWindow& uDesktopContainer, LayoutWindow& uVideoContainer,
                                       LayoutWindow& uChatContainer,
                                       LayoutWindow& uSpotlightCameraWindow, LayoutWindow& uFurther,
                                       std::vector<LayoutWindow>& vSmallCameraWindowList,
                                       bool bNoFrame);
    bool GetFullScreenVideoViewerLayout(LayoutInputs& uIn, bool bFullScreen, intptr_t hMonitor,
                                        int iWindowWidth, int iWindowHeight, int& iTotalWidth,
                                        int& iTotalHeight, LayoutWindow& uSmallCameraContainer,
                                        LayoutWindow& uSpotlightCameraWindow,
                                        std::vector<LayoutWindow>& vSmallCameraWindowList);
    bool GetTelepresenceFullScreenVideoViewerLayout(LayoutInputs& uIn, bool bFullScreen,
                                                    intptr_t hMonitor, int iWindowWidth,
                                                    int iWindowHeight, int& iTotalWidth,
                                                    int& iTotalHeight,
                                                    LayoutWindow& uSmallCameraContainer,
                                                    LayoutWindow& uSpotlightCameraWindow,
                                                    std::vector<LayoutWindow>& vSmallCameraWindowList);
    void GetFitToScreenDesktopViewerSize(const LayoutInputs& uIn, bool bVideoAttached,
                                         intptr_t hMonitor, int iAvailableWidth,
                                         int iAvailableHeight, int iPresenterScreenWidth,
                                         int iPresenterScreenHeight, int& iFittedPresenterWidth,
                                         int& iFittedPresenterHeight, int& iFittedViewerWidth,
                                         int& iFittedViewerHeight, bool bNoFrame);
    void GetFullScreenVideoViewerSize(const LayoutInputs& uIn, bool bFullScreen, intptr_t hMonitor,
                                      int iWindowWidth, int iWindowHeight, int& iWidth,
                                      int& iHeight);
    static void ApplyViewerScale(const LayoutInputs& uIn, int iAvailableWidth, int iAvailableHeight,
                                 int& iPresenterWidth, int& iPresenterHeight);
    static void ComputeCameraGrid(int iMode, int iWidth, int iHeight, bool bAcross, int iCount,
                                  int iCameraWidth, int iCameraHeight, int& iColumns, int& iRows);

    void UpdateDesktopResolution(const LayoutInputs& uIn, intptr_t hMonitor);
    void SetDesktopResolution(int iWidth, int iHeight);
    void GetCameraDisplayFormat(int& iFormat) const;

    // Gathers the layout inputs from the client's state.
    LayoutInputs CollectInputs() const;

    bool m_bUseSystemDesktopResolution = true;
    int m_iCurrentMonitorWidth = 0;
    int m_iCurrentMonitorHeight = 0;
    float m_fCurrentMonitorResolutionRatio = 0.0f;
    int m_iDesktopWidth = 0;
    int m_iDesktopHeight = 0;

private:
    static float MonitorScale(const LayoutInputs& uIn, int iMonitorWidth);
    static void PlatformScale(const LayoutInputs& uIn, int iFormat, int& iWidth, int& iHeight);
    static int FeedWidth(int iType);
    static int FeedHeight(int iType);
    void FillCameraWindow(LayoutWindow& uWindow, const CameraParticipant& uCamera,
                          const LayoutInputs& uIn) const;
    void SetMonitorSize(int iWidth, int iHeight);
    // The equal-sized camera grid of iGridCount places over W1 x H1.
    void PlaceEqualSizedGrid(const LayoutInputs& uIn, const std::vector<CameraParticipant>& vCameras,
                             int iGridCount, int W1, int H1, int cw, int ch,
                             std::vector<LayoutWindow>& vList) const;
    // One full-screen camera layout being built: the screen (W1 x H1), one small camera's
    // size, and the windows placed so far.
    struct FullScreenLayout {
        const LayoutInputs& uIn;
        int iFormat;
        int W1, H1;
        int cw, ch;
        LayoutWindow& uSmallCameraContainer;
        LayoutWindow& uSpotlightCameraWindow;
        std::vector<LayoutWindow>& vList;
    };
    // A camera's feed size to the viewer's platform or monitor.
    void ScaleCamera(const LayoutInputs& uIn, int iFormat, int& w, int& h) const;
    void AddCameraWindow(FullScreenLayout& u, const CameraParticipant& uCamera, int x, int y, int w, int h) const;
    // The full-screen layouts of the speaker and equal-sized formats.
    void LayOutSpeakerFull(FullScreenLayout& u) const;
    void LayOutSpeakerHalfAtTop(FullScreenLayout& u) const;
    void LayOutEqualSized(FullScreenLayout& u) const;
    // The layout used a raised viewport-changed flag: lower it in the viewer.
    void ConsumeViewportChanged(const LayoutInputs& uIn) const;

    CameraFrame* m_oPendingCameraFrames[MAX_USER] = {};
    // Guards m_oPendingCameraFrames.
    std::mutex m_uLock;
};
