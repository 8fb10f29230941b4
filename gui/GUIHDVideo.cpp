/*
 * Works out where the shared desktop, the chat and the camera pictures go in the viewer, and hands
 * camera frames to the viewer window by message. A public layout call takes a snapshot with
 * CollectInputs, and the overload that receives the snapshot sizes the whole area, scales the
 * cameras and places the windows. The desktop sharing and full-screen calls refuse each other's
 * display format, so the caller has to pick by format. The current monitor size lives in members
 * that a layout call may change, and it carries over to the next call. A queued frame belongs to
 * its user's slot, guarded by m_uLock, until it is taken, released or cleared.
 */
#include "gui/GUIHDVideo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gui/GUIViewer.h"
#include "gui/MeetingPacket.h"
#include "gui/ViewerHost.h"
#include "media/CameraFrame.h"
#include "media/video/VideoClientController.h"
#include "platform/WindowMessage.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"

// Width and height of each camera resolution type: 1-20 are 16:9, 21-28 4:3, 29 and 30 the
// two odd sizes, 0 and 31 nothing.
const int GUIHDVideo::CAMERA_FEED_SIZES[CAMERA_RESOLUTION_TYPES][2] = {
    {0, 0},       {1920, 1080}, {1760, 990}, {1600, 900}, {1440, 810}, {1280, 720}, {1200, 675},
    {1120, 630},  {1040, 585},  {960, 540},  {880, 495},  {800, 450},  {720, 405},  {640, 360},
    {560, 315},   {480, 270},   {400, 225},  {320, 180},  {240, 135},  {160, 90},   {112, 63},
    {256, 192},   {232, 174},   {224, 168},  {192, 144},  {160, 120},  {128, 96},   {96, 72},
    {64, 48},     {1366, 768},  {872, 360},  {0, 0}};

// Both grid tables are indexed by the camera count minus 1, and rows times columns is at least
// that count. Five cameras read index 4: 2 rows and 3 columns, so one place stays empty.
const int GUIHDVideo::CAMERA_GRID_ROWS[30] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4,
                                              4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
const int GUIHDVideo::CAMERA_GRID_COLUMNS[30] = {1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4,
                                                 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6};

namespace {
// 16 to 9, rounded to four decimals.
constexpr float WIDE_RATIO = 1.7778f;

// Division rounded up, for counting rows or columns: CeilDiv(5, 2) is 3. A divisor of 0 or less
// gives 0 instead of a division by zero.
int CeilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// A size within two pixels of the wanted one is taken as the wanted one.
int Snap(int iValue, int iWanted) { return std::abs(iValue - iWanted) <= 2 ? iWanted : iValue; }
}  // namespace

GUIHDVideo::GUIHDVideo() {
    // Until a layout is told otherwise, the monitor is the fixed desktop the platform reports.
    SetDesktopResolution(1920, 1080);
}

// Frames still waiting in their slots belong to this object and would leak without this.
GUIHDVideo::~GUIHDVideo() {
    ClearPendingCameraFrames();
}

// A type outside the table gives 0, the same as the empty types 0 and 31, so callers need to test
// only for a size of 0.
int GUIHDVideo::FeedWidth(int iType) {
    return iType >= 0 && iType < CAMERA_RESOLUTION_TYPES ? CAMERA_FEED_SIZES[iType][0] : 0;
}

int GUIHDVideo::FeedHeight(int iType) {
    return iType >= 0 && iType < CAMERA_RESOLUTION_TYPES ? CAMERA_FEED_SIZES[iType][1] : 0;
}

// The ratio is kept with the size and must change together with it. A height of 0 or less stores
// 0, which GetFullScreenVideoViewerSize takes as "no ratio known".
void GUIHDVideo::SetMonitorSize(int iWidth, int iHeight) {
    m_iCurrentMonitorWidth = iWidth;
    m_iCurrentMonitorHeight = iHeight;
    m_fCurrentMonitorResolutionRatio =
        iHeight > 0 ? static_cast<float>(static_cast<double>(iWidth) / iHeight) : 0.0f;
}

// Makes the whole desktop and the current monitor the same size. UpdateDesktopResolution later
// changes only the monitor, so the two can differ on a system with several monitors.
void GUIHDVideo::SetDesktopResolution(int iWidth, int iHeight) {
    m_iDesktopWidth = iWidth;
    m_iDesktopHeight = iHeight;
    SetMonitorSize(iWidth, iHeight);
}

// Reports the format as configured. For a recorded telepresence meeting, the full-screen layout
// still replaces it with the equal-sized one.
void GUIHDVideo::GetCameraDisplayFormat(int& iFormat) const {
    iFormat = CollectInputs().iCameraDisplayFormat;
}

// Makes the given monitor the current one, using the monitor list in the snapshot. With
// m_bUseSystemDesktopResolution off it does nothing, so the size the caller set through
// SetDesktopResolution stands. An unknown handle is logged and the previous monitor size stays in
// force.
void GUIHDVideo::UpdateDesktopResolution(const LayoutInputs& uIn, intptr_t hMonitor) {
    if (!m_bUseSystemDesktopResolution)
        return;
    if (hMonitor) {
        auto it = std::find_if(uIn.vMonitors.begin(), uIn.vMonitors.end(),
                               [&](const MonitorEntry& m) { return m.hHandle == hMonitor; });
        if (it == uIn.vMonitors.end()) {
            LOG_WRITE("GUIHDVideo::UpdateDesktopResolution", 2,
                      "!!!GetMonitorByHandle failed, vMonitorHandle = %d",
                      static_cast<int>(hMonitor));
            return;
        }
        SetMonitorSize(it->iWidth, it->iHeight);
        return;
    }
    // Without a handle the last monitor stays current, and only its ratio is worked out again.
    SetMonitorSize(m_iCurrentMonitorWidth, m_iCurrentMonitorHeight);
}

// Camera sizes in the table count as made for a monitor 1366 wide, and wider or narrower monitors
// scale them. At 1920 the factor is about 1.406, so a width of 320 becomes 449 after truncation.
// Meeting type 5 and an unknown width keep the table sizes.
float GUIHDVideo::MonitorScale(const LayoutInputs& uIn, int iMonitorWidth) {
    if (iMonitorWidth > 0 && uIn.iMeetingType != 5)
        return static_cast<float>(iMonitorWidth / 1366.0);
    return 1.0f;
}

// Scales a camera size by the platform viewer's size instead of the monitor's. A viewer width from
// 1 to 1023 shrinks it by width / 1024, so 512 halves both sides, whatever the height is.
void GUIHDVideo::PlatformScale(const LayoutInputs& uIn, int iFormat, int& iWidth, int& iHeight) {
    int v = uIn.iPlatformViewerWidth;
    const int u = uIn.iPlatformViewerHeight;
    if (v >= 1 && v <= 1023) {
        float f = static_cast<float>(v) / 1024.0f;
        iWidth = static_cast<int>(iWidth * f);
        iHeight = static_cast<int>(iHeight * f);
        return;
    }
    // From here on the size can only grow. The longer side is compared with 1366 for format 0 and
    // 1024 for the others: at format 0 a side of 2732 doubles the camera, and one of 1200 leaves
    // it alone.
    v = std::max(v, u);
    const int iBase = iFormat == 0 ? 1366 : 1024;
    if (v > iBase) {
        float f = static_cast<float>(v) / static_cast<float>(iBase);
        iWidth = static_cast<int>(iWidth * f);
        iHeight = static_cast<int>(iHeight * f);
    }
}

// Turns the presenter's screen size into the size wanted on this side, before frames and cameras
// take their share. Scale values 0 and 1 fit it to the available area, 3 to 10 apply a fixed
// factor, and anything else, 2 included, keeps the original size.
void GUIHDVideo::ApplyViewerScale(const LayoutInputs& uIn, int iAvailableWidth,
                                  int iAvailableHeight, int& iPresenterWidth,
                                  int& iPresenterHeight) {
    const int sw = uIn.iPresenterScreenWidth;
    const int sh = uIn.iPresenterScreenHeight;
    iPresenterWidth = sw;
    iPresenterHeight = sh;
    switch (uIn.iViewerScale) {
        case 0:
        case 1: {
            if (sw <= 0 || sh <= 0)
                return;  // the caller refuses a presenter size of 0
            float gw = static_cast<float>(iAvailableWidth) / static_cast<float>(sw);
            float gh = static_cast<float>(iAvailableHeight) / static_cast<float>(sh);
            // The smaller factor keeps the whole picture visible with its aspect. A 1920 by 1080
            // screen in 1366 by 768 has factors of about 0.7115 and 0.7111, and the second gives
            // 1365 by 768.
            float fFactor = std::min(gw, gh);
            // Scale 0 only shrinks: a picture smaller than the area in both directions keeps its
            // own size, while scale 1 enlarges it.
            if (gw > 1.0f && gh > 1.0f && uIn.iViewerScale == 0)
                fFactor = 1.0f;
            iPresenterWidth = static_cast<int>(static_cast<double>(sw * fFactor) + 0.5);
            iPresenterHeight = static_cast<int>(static_cast<double>(sh * fFactor) + 0.5);
            return;
        }
        case 3: case 4: case 5: case 6: case 7: case 8: {
            static const double kScales[] = {0.9, 0.8, 0.7, 0.6, 0.5, 1.5};
            // Scale 3 reads index 0, which is 0.9, and scale 8 reads index 5, which is 1.5.
            double f = kScales[uIn.iViewerScale - 3];
            iPresenterWidth = static_cast<int>(sw * f + 0.5);
            iPresenterHeight = static_cast<int>(sh * f + 0.5);
            return;
        }
        case 9:
            iPresenterWidth = sw * 2;
            iPresenterHeight = sh * 2;
            return;
        case 10:
            iPresenterWidth = sw * 4;
            iPresenterHeight = sh * 4;
            return;
        default:
            return;
    }
}

// Finds the largest viewer, presenter picture plus camera column, that fits the monitor. The width
// is limited first and the height after it, and each step adjusts the other side, so the order
// matters. The camera sizes reserved here use the monitor scale only; the caller works out the
// final camera sizes once the total is known.
void GUIHDVideo::GetFitToScreenDesktopViewerSize(const LayoutInputs& uIn, bool bVideoAttached,
                                                 intptr_t hMonitor, int iAvailableWidth,
                                                 int iAvailableHeight, int iPresenterWidth,
                                                 int iPresenterHeight, int& iFittedPresenterWidth,
                                                 int& iFittedPresenterHeight,
                                                 int& iFittedViewerWidth, int& iFittedViewerHeight,
                                                 bool bNoFrame) {
    UpdateDesktopResolution(uIn, hMonitor);
    if (iPresenterWidth < 1)
        iPresenterWidth = m_iCurrentMonitorWidth;
    if (iPresenterHeight < 1)
        iPresenterHeight = m_iCurrentMonitorHeight;

    // What the window frame and the taskbar take from the monitor. Both stay 0 without a frame, so
    // the viewer may then cover the monitor completely.
    int iXNotViewable = 0, iYNotViewable = 0;
    if (!bNoFrame) {
        iXNotViewable = 2 * uIn.iXFrame;
        iYNotViewable = uIn.iMyFrameHeight + uIn.iYTopFrame + uIn.iYBottomFrame + uIn.iTaskbarHeight;
    }
    CameraProfile uProfile;
    // In a live telepresence meeting the profile stays empty, so no camera column is reserved
    // beside the desktop. Playback of a recording uses the real profile.
    if (!(uIn.bTelepresence && !uIn.bRecordPlay))
        uProfile = uIn.uProfile;
    const int n = static_cast<int>(uProfile.vSmallCameras.size());
    const float ms = MonitorScale(uIn, m_iCurrentMonitorWidth);

    int iVideoWidth = 0, iVideoHeight = 0;
    if (n > 0 && bVideoAttached) {
        // When the small cameras have no resolution type of their own, the spotlight's type sizes
        // the cells. The layout function makes the same choice, and the two have to agree.
        int t = uProfile.iSmallCameraResolution ? uProfile.iSmallCameraResolution
                                                : uProfile.iSpotlightCameraResolution;
        iVideoWidth = static_cast<int>(FeedWidth(t) * ms);
        iVideoHeight = static_cast<int>(FeedHeight(t) * n * ms);
        // With more than four cameras the column becomes two cells wide, with the spotlight's
        // height added on top. Five small cameras of type 17 (320 by 180) without a spotlight need
        // three rows: 640 by 540 at scale 1.
        if (uIn.iCameraViewerPlatform != 1 && uProfile.iNumberOfCamera > 4 && t != 0) {
            int iRows = FeedHeight(t) * CeilDiv(n, 2);
            if (uProfile.bHasSpotlightCamera)
                iRows += FeedHeight(uProfile.iSpotlightCameraResolution);
            iVideoWidth = static_cast<int>(2 * FeedWidth(t) * ms);
            iVideoHeight = static_cast<int>(iRows * ms);
        }
    }

    int iMaxDesktopViewerWidth = bNoFrame ? m_iCurrentMonitorWidth - iVideoWidth
                                          : iAvailableWidth - iVideoWidth - iXNotViewable;
    // A presenter picture that is too wide is shrunk with its aspect kept for the fitting scales:
    // 1920 by 1080 limited to 960 becomes 960 by 540. With the other scales it is cut to the width
    // instead, and the height grows to make room for the horizontal scroll bar.
    if (iPresenterWidth > iMaxDesktopViewerWidth) {
        if (uIn.iViewerScale == 0 || uIn.iViewerScale == 1) {
            iPresenterHeight = static_cast<int>(static_cast<double>(iMaxDesktopViewerWidth) /
                                                iPresenterWidth * iPresenterHeight);
        } else if (!bNoFrame) {
            iPresenterHeight += uIn.iHorizontalScrollBarHeight;
        }
        iPresenterWidth = iMaxDesktopViewerWidth;
    }
    if (!bNoFrame && iPresenterWidth == m_iCurrentMonitorWidth)
        iPresenterWidth += iXNotViewable;

    // With four or more monitors the height limit comes from the whole desktop, otherwise from the
    // current monitor.
    int iMaxTotalViewerHeight = (uIn.iNumberOfMonitors >= 4 ? m_iDesktopHeight
                                                            : m_iCurrentMonitorHeight) -
                                iYNotViewable;
    // The viewer is made at least 176 pixels taller than the camera column. The monitor limit is
    // applied afterwards and so wins over this minimum.
    int h = std::max(iPresenterHeight, iVideoHeight + 176);
    h = std::min(h, iMaxTotalViewerHeight);
    // If the limit cut the picture's height, the width follows in proportion. The zero test
    // protects the division.
    if (h < iPresenterHeight && iPresenterHeight > 0)
        iPresenterWidth = static_cast<int>(static_cast<double>(h) / iPresenterHeight * iPresenterWidth);

    // The presenter and viewer heights are the same value, since the cameras stand beside the
    // picture and not below it.
    iFittedPresenterWidth = iPresenterWidth;
    iFittedPresenterHeight = h;
    iFittedViewerWidth = iVideoWidth + iPresenterWidth;
    iFittedViewerHeight = h;
}

// Ties a placed window to its camera: user id, name and monitor handle. Position and size are the
// caller's work and are not touched.
void GUIHDVideo::FillCameraWindow(LayoutWindow& uWindow, const CameraParticipant& uCamera,
                                  const LayoutInputs& uIn) const {
    uWindow.m_hCameraUserId = uCamera.m_hUserId;
    // With the camera layout trace bit on, the table height of the camera's type is added to the
    // name, so type 5 shows as the name followed by "-720". The name part is cut at 100 characters
    // to leave room for it.
    if (uIn.iTraceLevel & TraceBit::CAMERA_LAYOUT) {
        char sName[sizeof(uWindow.m_sCameraUserName)];
        std::snprintf(sName, sizeof(sName), "%.100s-%d", uCamera.m_sName,
                      FeedHeight(uCamera.m_iCameraResolutionType));
        uWindow.SetName(sName);
    } else {
        uWindow.SetName(uCamera.m_sName);
    }
    uWindow.m_hMonitorHandle = uCamera.m_vMonitorHandle;
}

// The entry for outside callers: one snapshot serves the whole calculation, so a setting changed
// meanwhile takes effect at the next call.
bool GUIHDVideo::GetDesktopSharingViewerLayout(
    bool bVideoAttachedToDesktopViewer, intptr_t hMonitor, int iWindowWidth, int iWindowHeight,
    int& iTotalWidth, int& iTotalHeight, LayoutWindow& uDesktopContainer,
    LayoutWindow& uVideoContainer, LayoutWindow& uChatContainer,
    LayoutWindow& uSpotlightCameraWindow, LayoutWindow& uFurther,
    std::vector<LayoutWindow>& vSmallCameraWindowList, bool bNoFrame) {
    LayoutInputs uIn = CollectInputs();
    bool bOk = GetDesktopSharingViewerLayout(uIn, bVideoAttachedToDesktopViewer, hMonitor,
                                             iWindowWidth, iWindowHeight, iTotalWidth, iTotalHeight,
                                             uDesktopContainer, uVideoContainer, uChatContainer,
                                             uSpotlightCameraWindow, uFurther,
                                             vSmallCameraWindowList, bNoFrame);
    // Has to come after the calculation, which clears the flag in the snapshot when it has used
    // the new viewport.
    ConsumeViewportChanged(uIn);
    return bOk;
}

// Places the desktop at the left, with the cameras and, if there is room, the chat at its right.
// Everything is first sized to fit the monitor and then scaled down or up by one factor to the
// total chosen for the window. False means a wrong display format or an unusable size, and the
// outputs are then not a layout to draw.
bool GUIHDVideo::GetDesktopSharingViewerLayout(
    LayoutInputs& uIn, bool bVideoAttached, intptr_t hMonitor, int iWindowWidth,
    int iWindowHeight, int& iTotalWidth, int& iTotalHeight, LayoutWindow& uDesktopContainer,
    LayoutWindow& uVideoContainer, LayoutWindow& uChatContainer,
    LayoutWindow& uSpotlightCameraWindow, LayoutWindow& /*uFurther*/,
    std::vector<LayoutWindow>& vSmallCameraWindowList, bool bNoFrame) {
    const char* FN = "GUIHDVideo::GetDesktopSharingViewerLayout";
    if (hMonitor && uIn.bTelepresence)
        bVideoAttached = true;
    // This refusal comes before the outputs are cleared, so the caller's previous windows stay as
    // they were.
    if (uIn.iCameraDisplayFormat != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        LOG_WRITE(FN, 2, "you should call GetFullScreenVideoViewerLayout()");
        return false;
    }
    vSmallCameraWindowList.clear();
    uDesktopContainer.Clear();
    uVideoContainer.Clear();
    uChatContainer.Clear();
    iTotalWidth = 0;
    iTotalHeight = 0;

    // Either the system's monitor list gives the size, or the window handed in stands for the
    // whole desktop.
    if (m_bUseSystemDesktopResolution)
        UpdateDesktopResolution(uIn, hMonitor);
    else
        SetDesktopResolution(iWindowWidth, iWindowHeight);

    // A window that reaches beyond its monitor may use its own width, but no more than the
    // desktop's. With a monitor of 1366 on a desktop of 1920, a window of 1800 gets 1800 and one
    // of 2500 gets 1920.
    int iAvailableWidth = m_iCurrentMonitorWidth;
    if (iWindowWidth > m_iCurrentMonitorWidth)
        iAvailableWidth = std::min(iWindowWidth, m_iDesktopWidth);
    int iAvailableHeight = m_iCurrentMonitorHeight;
    if (iWindowHeight > m_iCurrentMonitorHeight)
        iAvailableHeight = std::min(iWindowHeight, m_iDesktopHeight);
    int iPresenterWidth = 0, iPresenterHeight = 0;
    ApplyViewerScale(uIn, iAvailableWidth, iAvailableHeight, iPresenterWidth, iPresenterHeight);
    // The sizes are divisors further on, so 0 has to be refused here. It arises when the viewer
    // has reported no viewport yet or the available area is empty.
    if (iPresenterWidth <= 0) {
        LOG_WRITE(FN, 2, "Invalid iPresenterScreenWidth = %d", iPresenterWidth);
        return false;
    }
    if (iPresenterHeight <= 0) {
        LOG_WRITE(FN, 2, "Invalid iPresenterScreenHeight = %d", iPresenterHeight);
        return false;
    }

    CameraProfile uProfile;
    if (!(uIn.bTelepresence && !uIn.bRecordPlay))
        uProfile = uIn.uProfile;
    const int n = static_cast<int>(uProfile.vSmallCameras.size());
    int iFittedPresenterWidth = 0, iFittedPresenterHeight = 0;
    int iFittedViewerWidth = 0, iFittedViewerHeight = 0;
    GetFitToScreenDesktopViewerSize(uIn, bVideoAttached, hMonitor, iAvailableWidth,
                                    iAvailableHeight, iPresenterWidth, iPresenterHeight,
                                    iFittedPresenterWidth, iFittedPresenterHeight,
                                    iFittedViewerWidth, iFittedViewerHeight, bNoFrame);
    // The ratio and the scale below divide by these two values.
    if (iFittedViewerWidth <= 0 || iFittedViewerHeight <= 0) {
        LOG_WRITE(FN, 2, "Invalid iPresenterScreenWidth = %d", iFittedViewerWidth);
        return false;
    }

    // An existing window keeps its size as far as the aspect allows. With a fitted viewer of 1600
    // by 800 the ratio is 2: a window of 1000 by 700 gets 1000 by 500, while a width of 1900 would
    // need a height of 950 and is limited to 1600 by 800.
    if (iWindowWidth != 0 && iWindowHeight != 0 && !uIn.bViewportChanged) {
        float r = static_cast<float>(iFittedViewerWidth) / static_cast<float>(iFittedViewerHeight);
        iTotalWidth = iWindowWidth;
        iTotalHeight = static_cast<int>(iWindowWidth / r);
        if (iTotalHeight > iFittedViewerHeight) {
            iTotalHeight = iFittedViewerHeight;
            iTotalWidth = static_cast<int>(iTotalHeight * r);
        }
        // Truncation can lose a pixel or two. Taking the window's own size in that case stops it
        // from being resized for nothing.
        iTotalWidth = Snap(iTotalWidth, iWindowWidth);
        iTotalHeight = Snap(iTotalHeight, iWindowHeight);
    } else {
        // Without a window size, or after the presenter's viewport changed, the fitted size is
        // used as it is. Clearing the flag in the snapshot tells ConsumeViewportChanged that the
        // change has been used.
        iTotalWidth = iFittedViewerWidth;
        iTotalHeight = iFittedViewerHeight;
        uIn.bViewportChanged = false;
    }

    // One factor for all parts keeps the desktop and the cameras in proportion. A total of 1000
    // for a fitted width of 1600 gives 0.625.
    const float s = static_cast<float>(iTotalWidth) / static_cast<float>(iFittedViewerWidth);
    uDesktopContainer.Set(0, 0, static_cast<int>(iFittedPresenterWidth * s),
                          static_cast<int>(iFittedPresenterHeight * s));

    // With no camera to show, the total shrinks to the desktop picture alone, and the video and
    // chat containers stay cleared.
    if (!bVideoAttached || (n == 0 && !uProfile.bHasSpotlightCamera)) {
        iTotalWidth = uDesktopContainer.m_iWidth;
        iTotalHeight = uDesktopContainer.m_iHeight;
        uSpotlightCameraWindow.Clear();
        return true;
    }

    const float ms = MonitorScale(uIn, m_iCurrentMonitorWidth);
    const int t = uProfile.iSmallCameraResolution ? uProfile.iSmallCameraResolution
                                                  : uProfile.iSpotlightCameraResolution;
    int cw = static_cast<int>(FeedWidth(t) * s);
    int ch = static_cast<int>(FeedHeight(t) * s);
    // The platform viewer scales by its own size and the others by the monitor. Format 0 is passed
    // here, which selects the base of 1366.
    if (uIn.iCameraViewerPlatform == 1) {
        PlatformScale(uIn, 0, cw, ch);
    } else {
        cw = static_cast<int>(cw * ms);
        ch = static_cast<int>(ch * ms);
    }

    // The spotlight gets a window of its own only with more than four cameras. With fewer it is
    // left cleared.
    const bool bSpotlight = uProfile.bHasSpotlightCamera && uProfile.iNumberOfCamera > 4;
    int iSpotlightHeightInContainer = 0;
    int iVideoWidth = 0, iVideoHeight = 0;
    // Positions are relative to the video container and not to the viewer, so the first one can be
    // 0, 0.
    std::vector<std::pair<int, int>> vPositions;
    // Three arrangements: a single row on platform 1, two columns under the spotlight with more
    // than four cameras, and a single column otherwise.
    if (uIn.iCameraViewerPlatform == 1) {
        iVideoWidth = cw * n;
        iVideoHeight = ch;
        for (int i = 0; i < n; ++i)
            vPositions.emplace_back(i * cw, 0);
    } else if (uProfile.iNumberOfCamera > 4 && t != 0) {
        if (uProfile.bHasSpotlightCamera)
            iSpotlightHeightInContainer = static_cast<int>(
                FeedHeight(uProfile.iSpotlightCameraResolution) * s * ms);
        // The cells fill from left to right and then down. Index 3 lands in the right column of
        // the second row, at x = cw and y = ch plus the spotlight's height.
        iVideoWidth = 2 * cw;
        iVideoHeight = CeilDiv(n, 2) * ch + iSpotlightHeightInContainer;
        for (int i = 0; i < n; ++i)
            vPositions.emplace_back((i % 2) ? cw : 0, (i / 2) * ch + iSpotlightHeightInContainer);
    } else {
        iVideoWidth = cw;
        iVideoHeight = n * ch;
        for (int i = 0; i < n; ++i)
            vPositions.emplace_back(0, i * ch);
    }

    if (bSpotlight) {
        const int u = uProfile.uSpotlightCamera.m_iCameraResolutionType;
        uSpotlightCameraWindow = LayoutWindow();
        uSpotlightCameraWindow.Set(0, 0, static_cast<int>(FeedWidth(u) * s * ms),
                                   static_cast<int>(FeedHeight(u) * s * ms));
        FillCameraWindow(uSpotlightCameraWindow, uProfile.uSpotlightCamera, uIn);
    } else {
        uSpotlightCameraWindow.Clear();
    }

    uVideoContainer.Set(uDesktopContainer.m_iWidth, 0, iVideoWidth, iVideoHeight);
    // The chat takes what is left under the cameras, but only from 124 pixels up. Below that its
    // container stays cleared, which means no chat is shown here.
    if (iTotalHeight - iVideoHeight >= 124)
        uChatContainer.Set(uDesktopContainer.m_iWidth, iVideoHeight, iVideoWidth,
                           iTotalHeight - iVideoHeight);

    for (int i = 0; i < n; ++i) {
        LayoutWindow uWindow;
        uWindow.Set(vPositions[i].first, vPositions[i].second, cw, ch);
        FillCameraWindow(uWindow, uProfile.vSmallCameras[i], uIn);
        vSmallCameraWindowList.push_back(uWindow);
    }
    return true;
}

// Chooses the total size of a viewer that shows cameras only, then trims one side to the monitor's
// aspect. The wanted size comes from the window if it has one.
void GUIHDVideo::GetFullScreenVideoViewerSize(const LayoutInputs& uIn, bool bFullScreen,
                                              intptr_t hMonitor, int w, int h, int& iWidth,
                                              int& iHeight) {
    UpdateDesktopResolution(uIn, hMonitor);
    // Without a window size, full screen takes the monitor, and a normal window takes 80 percent
    // of its height, or 90 for a recording. A monitor 1080 high gives 864, and 864 * 1.7778 makes
    // the width 1536.
    if (w == 0 || h == 0) {
        if (bFullScreen) {
            w = m_iCurrentMonitorWidth;
            h = m_iCurrentMonitorHeight;
        } else {
            h = static_cast<int>(m_iCurrentMonitorHeight * (uIn.bRecordPlay ? 0.9 : 0.8));
            w = static_cast<int>(h * WIDE_RATIO);
        }
    }
    iWidth = w;
    iHeight = h;
    // Without a usable height or monitor ratio the wanted size is kept, since both are used as
    // divisors.
    if (h <= 0 || m_fCurrentMonitorResolutionRatio <= 0.0f)
        return;
    // The side that is too long for the monitor's aspect is cut. On a 1920 by 1080 monitor a
    // window of 1000 by 500 has ratio 2, above 1.778, so its width becomes 888 and its height
    // stays.
    const float r = static_cast<float>(w) / static_cast<float>(h);
    const float c = m_fCurrentMonitorResolutionRatio;
    if (r > c)
        iWidth = static_cast<int>(h * c);
    else if (r < c)
        iHeight = static_cast<int>(w / c);
    iWidth = Snap(iWidth, w);
    iHeight = Snap(iHeight, h);
}

// Chooses the columns and rows for n cameras of cw by ch. The equal-sized mode uses the tables;
// the others fill the width (bAcross) or the height first. For n of at least 1 both results are at
// least 1, which the callers need because they divide by the column count.
void GUIHDVideo::ComputeCameraGrid(int iMode, int iWidth, int iHeight, bool bAcross, int n,
                                   int cw, int ch, int& iColumns, int& iRows) {
    if (n <= 0) {
        iColumns = iRows = 0;
        return;
    }
    if (iMode == CAMERA_DISPLAY_EQUAL_SIZED) {
        // The tables end at 30 cameras; beyond that, all go in one row.
        if (n <= 30) {
            iRows = CAMERA_GRID_ROWS[n - 1];
            iColumns = CAMERA_GRID_COLUMNS[n - 1];
        } else {
            iRows = 1;
            iColumns = n;
        }
        return;
    }
    if (bAcross) {
        // A camera wider than the area, or one without a width, would give 0 per row and then a
        // row count of 0, so a single row is returned.
        int iPerRow = cw > 0 ? iWidth / cw : 0;
        if (iPerRow <= 0) {
            iRows = 1;
            iColumns = n;
            return;
        }
        // At most three rows. Ten cameras of 320 in a width of 1366 fit four to a row, giving 3
        // rows of 4. Twenty would need five rows, are held at 3 and get 7 columns, which is wider
        // than the area.
        iRows = std::min(CeilDiv(n, iPerRow), 3);
        iColumns = CeilDiv(n, iRows);
        return;
    }
    int iPerColumn = ch > 0 ? iHeight / ch : 0;
    if (iPerColumn <= 0) {
        iColumns = 1;
        iRows = n;
        return;
    }
    // The same rule turned round: at most three columns, and the rows grow past the height if they
    // must.
    iColumns = std::min(CeilDiv(n, iPerColumn), 3);
    iRows = CeilDiv(n, iColumns);
}

// The viewport flag is not consumed here as it is for desktop sharing, because the full-screen
// layout does not look at it.
bool GUIHDVideo::GetFullScreenVideoViewerLayout(bool bFullScreen, intptr_t hMonitor,
                                                int iWindowWidth, int iWindowHeight,
                                                int& iTotalWidth, int& iTotalHeight,
                                                LayoutWindow& uSmallCameraContainer,
                                                LayoutWindow& uSpotlightCameraWindow,
                                                std::vector<LayoutWindow>& vSmallCameraWindowList) {
    LayoutInputs uIn = CollectInputs();
    return GetFullScreenVideoViewerLayout(uIn, bFullScreen, hMonitor, iWindowWidth, iWindowHeight,
                                          iTotalWidth, iTotalHeight, uSmallCameraContainer,
                                          uSpotlightCameraWindow, vSmallCameraWindowList);
}

// Lays out a viewer without a shared desktop. In telepresence the monitor's display type decides
// first whether this layout applies; after that the camera display format picks one of the LayOut
// functions. The refusals come before the outputs are cleared, so they leave the caller's previous
// layout in place.
bool GUIHDVideo::GetFullScreenVideoViewerLayout(LayoutInputs& uIn, bool bFullScreen,
                                                intptr_t hMonitor, int iWindowWidth,
                                                int iWindowHeight, int& iTotalWidth,
                                                int& iTotalHeight,
                                                LayoutWindow& uSmallCameraContainer,
                                                LayoutWindow& uSpotlightCameraWindow,
                                                std::vector<LayoutWindow>& vList) {
    const char* FN = "GUIHDVideo::GetFullScreenVideoViewerLayout";
    // A recorded telepresence meeting is shown with equal-sized cameras, whatever format is
    // configured.
    int iFormat = uIn.iCameraDisplayFormat;
    if (uIn.bRecordPlay && uIn.bTelepresence)
        iFormat = CAMERA_DISPLAY_EQUAL_SIZED;

    if (hMonitor && uIn.bTelepresence && m_bUseSystemDesktopResolution) {
        auto it = std::find_if(uIn.vMonitors.begin(), uIn.vMonitors.end(),
                               [&](const MonitorEntry& m) { return m.hHandle == hMonitor; });
        if (it == uIn.vMonitors.end()) {
            LOG_WRITE(FN, 2, "!!! GetMonitorByHandle() failed, vMonitorHandle = %d",
                      static_cast<int>(hMonitor));
            return false;
        }
        if (it->iDisplayType == MONITOR_DISPLAY_DESKTOP) {
            LOG_WRITE(FN, 2,
                      "!!! An invliad call. Should call GetDesktopSharingViewerLayout(). "
                      "m_iMonitorDisplayType == MONITOR_DISPLAY_DESKTOP, quit. vMonitorHandle = %d",
                      static_cast<int>(hMonitor));
            return false;
        }
        // Such a monitor has its own camera list, so its layout comes from that list and not from
        // the common profile.
        if (it->iDisplayType == MONITOR_DISPLAY_EQUAL_VIDEO)
            return GetTelepresenceFullScreenVideoViewerLayout(
                uIn, bFullScreen, hMonitor, iWindowWidth, iWindowHeight, iTotalWidth, iTotalHeight,
                uSmallCameraContainer, uSpotlightCameraWindow, vList);
        if (it->iDisplayType != MONITOR_DISPLAY_VIDEO) {
            LOG_WRITE(FN, 2,
                      "!!! invalid m_iMonitorDisplayType == %d (MONITOR_DISPLAY_UNCERTAIN), "
                      "vMonitorHandle = %d, quit",
                      it->iDisplayType, static_cast<int>(hMonitor));
            return false;
        }
    }
    // Tested after the telepresence branch, because a monitor for equal video is laid out whatever
    // the configured format is.
    if (iFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        LOG_WRITE(FN, 2,
                  "you should call GetDesktopSharingViewerLayout() because "
                  "ClientBase::m_iCameraDisplayFormat is CAMERA_DISPLAY_WITH_DESKTOP_SHARING, "
                  "vMonitorHandle = %d",
                  static_cast<int>(hMonitor));
        return false;
    }

    vList.clear();
    uSmallCameraContainer.Clear();
    uSpotlightCameraWindow.Clear();
    int W1 = 0, H1 = 0;
    GetFullScreenVideoViewerSize(uIn, bFullScreen, hMonitor, iWindowWidth, iWindowHeight, W1, H1);
    iTotalWidth = W1;
    iTotalHeight = H1;

    // Bundles the snapshot, the total size and the outputs for the LayOut functions. Nothing is
    // copied back afterwards, so the output members have to refer to the caller's windows and
    // list.
    FullScreenLayout u{uIn, iFormat, W1, H1, 0, 0, uSmallCameraContainer, uSpotlightCameraWindow, vList};
    const int ts = uIn.uProfile.iSmallCameraResolution;
    u.cw = FeedWidth(ts);
    u.ch = FeedHeight(ts);
    // The cell size must be scaled before the LayOut functions run, since they build their grids
    // from u.cw and u.ch.
    ScaleCamera(uIn, iFormat, u.cw, u.ch);
    if (iFormat == CAMERA_DISPLAY_SPEAKER_FULL_AT_LEFT || iFormat == CAMERA_DISPLAY_SPEAKER_FULL_AT_TOP)
        LayOutSpeakerFull(u);
    else if (iFormat == CAMERA_DISPLAY_SPEAKER_HALF_AT_TOP)
        LayOutSpeakerHalfAtTop(u);
    else if (iFormat == CAMERA_DISPLAY_EQUAL_SIZED)
        LayOutEqualSized(u);
    // A format that matches no branch also ends here, with a valid total size and no windows.
    return true;
}

// Applies exactly one of the two scales, the viewer's on platform 1 or the monitor's elsewhere,
// and truncates to whole pixels.
void GUIHDVideo::ScaleCamera(const LayoutInputs& uIn, int iFormat, int& w, int& h) const {
    if (uIn.iCameraViewerPlatform == 1) {
        PlatformScale(uIn, iFormat, w, h);
    } else {
        float ms = MonitorScale(uIn, m_iCurrentMonitorWidth);
        w = static_cast<int>(w * ms);
        h = static_cast<int>(h * ms);
    }
}

// The list keeps the order of the calls, and x and y are relative to the small camera container.
void GUIHDVideo::AddCameraWindow(FullScreenLayout& u, const CameraParticipant& uCamera, int x, int y, int w,
                                 int h) const {
    LayoutWindow uWindow;
    uWindow.Set(x, y, w, h);
    FillCameraWindow(uWindow, uCamera, u.uIn);
    u.vList.push_back(uWindow);
}

// The spotlight camera fills the screen; the small cameras sit in a grid in its corner.
void GUIHDVideo::LayOutSpeakerFull(FullScreenLayout& u) const {
    const LayoutInputs& uIn = u.uIn;
    const CameraProfile& uProfile = uIn.uProfile;
    const int n = static_cast<int>(uProfile.vSmallCameras.size());
    const int W1 = u.W1, H1 = u.H1, cw = u.cw, ch = u.ch;
    // On other platforms the layout stays empty, with the outputs as the caller cleared them.
    if (uIn.iCameraViewerPlatform != 0 && uIn.iCameraViewerPlatform != 1)
        return;
    if (uProfile.bHasSpotlightCamera) {
        u.uSpotlightCameraWindow = LayoutWindow();
        u.uSpotlightCameraWindow.Set(0, 0, W1, H1);
        FillCameraWindow(u.uSpotlightCameraWindow, uProfile.uSpotlightCamera, uIn);
    }
    if (n >= 1) {
        // The top format fills rows first and the left format columns first. Five cameras of 320
        // by 180 on 1366 by 768 make 3 columns and 2 rows for the top format, and 2 columns and 3
        // rows for the left one.
        int iColumns = 0, iRows = 0;
        ComputeCameraGrid(u.iFormat, W1, H1, u.iFormat == CAMERA_DISPLAY_SPEAKER_FULL_AT_TOP, n, cw, ch, iColumns,
                          iRows);
        int iWidth = iColumns * cw, iHeight = iRows * ch;
        // The container sits in the bottom right corner. The 3 by 2 grid above is 960 by 360 and
        // starts at 406, 408. A grid larger than the screen starts at 0 instead of at a negative
        // position.
        u.uSmallCameraContainer.Set(std::max(0, W1 - iWidth), std::max(0, H1 - iHeight), iWidth, iHeight);
        for (int i = 0; i < n; ++i)
            AddCameraWindow(u, uProfile.vSmallCameras[i], (i % iColumns) * cw, (i / iColumns) * ch, cw, ch);
    }
}

// The small cameras in a centred row at the bottom (shrunk to the width when needed), the
// spotlight camera in the wide frame above them.
void GUIHDVideo::LayOutSpeakerHalfAtTop(FullScreenLayout& u) const {
    const LayoutInputs& uIn = u.uIn;
    const CameraProfile& uProfile = uIn.uProfile;
    const int n = static_cast<int>(uProfile.vSmallCameras.size());
    const int W1 = u.W1, H1 = u.H1;
    int cw = u.cw, ch = u.ch;
    int iContainerHeight = 0;
    if (n >= 1) {
        // Shrinks the cameras until all fit in one row. Six of 320 by 180 in a width of 1366 get a
        // factor of about 0.711 and become 227 by 128. When the first camera has type 26 the size
        // is kept, and the grid may wrap to further rows.
        if (uProfile.vSmallCameras[0].m_iCameraResolutionType != 26 && W1 < n * cw && n * cw > 0) {
            float f = static_cast<float>(W1) / static_cast<float>(n * cw);
            cw = static_cast<int>(cw * f);
            ch = static_cast<int>(ch * f);
        }
        int iColumns = 0, iRows = 0;
        ComputeCameraGrid(u.iFormat, W1, H1, true, n, cw, ch, iColumns, iRows);
        // The extra 10 pixels are a margin of 5 above and below the rows, which is why the windows
        // start at y = 5.
        iContainerHeight = iRows * ch + 10;
        u.uSmallCameraContainer.Set(0, std::max(0, H1 - iContainerHeight), W1, iContainerHeight);
        // Centres the row: six cameras of 227 take 1362 of 1366 pixels, so it starts at 2. A row
        // wider than the screen starts at 0.
        int iOffset = std::max(0, (W1 - cw * iColumns) / 2);
        for (int j = 0; j < n; ++j)
            AddCameraWindow(u, uProfile.vSmallCameras[j], iOffset + (j % iColumns) * cw, 5 + (j / iColumns) * ch, cw,
                            ch);
    } else {
        // Without small cameras the reserved height is still taken off the space for the
        // spotlight.
        iContainerHeight = uIn.iReservedSmallCameraHeight + 10;
    }
    if (uProfile.bHasSpotlightCamera) {
        int w = W1;
        int h = H1 - iContainerHeight - 10;
        // With no height left, a width of 0 and a height of 1 keep the division below defined, and
        // the window comes out empty.
        if (h <= 0) {
            w = 0;
            h = 1;
        }
        // Cuts the free area to 16 to 9. With 1366 by 768 and a container of 138, the height is
        // 620 and the ratio about 2.2, so the width becomes 1102, at x = 132 and y = 5.
        if (static_cast<float>(w) / static_cast<float>(h) > WIDE_RATIO)
            w = static_cast<int>(h * WIDE_RATIO);
        else
            h = static_cast<int>(w / WIDE_RATIO);
        int x = (W1 - w) / 2;
        int y;
        if (n >= 1) {
            y = (H1 - iContainerHeight - h) / 2;
        } else {
            // With no row of cameras below it, the spotlight is centred in the full height.
            y = (H1 - h) / 2;
            u.uSmallCameraContainer.Clear();
            u.vList.clear();
        }
        u.uSpotlightCameraWindow = LayoutWindow();
        u.uSpotlightCameraWindow.Set(x, std::max(0, y), w, h);
        FillCameraWindow(u.uSpotlightCameraWindow, uProfile.uSpotlightCamera, uIn);
    }
}

// Every camera, the spotlight one last, in one grid of equal places over the screen.
void GUIHDVideo::LayOutEqualSized(FullScreenLayout& u) const {
    const LayoutInputs& uIn = u.uIn;
    const CameraProfile& uProfile = uIn.uProfile;
    int cw = u.cw, ch = u.ch;
    // A copy, because the spotlight camera is appended to it and the snapshot's profile must stay
    // as it is.
    std::vector<CameraParticipant> vCameras = uProfile.vSmallCameras;
    if (uProfile.bHasSpotlightCamera) {
        // With no small cameras, the cell size prepared by the caller does not apply, so the
        // spotlight's own type is used and scaled the same way.
        if (vCameras.empty()) {
            const int ts = uProfile.iSpotlightCameraResolution;
            cw = FeedWidth(ts);
            ch = FeedHeight(ts);
            ScaleCamera(uIn, u.iFormat, cw, ch);
        }
        vCameras.push_back(uProfile.uSpotlightCamera);
    }
    const int iCount = static_cast<int>(vCameras.size());
    // PlaceEqualSizedGrid divides by the cell size, so an unknown resolution type has to stop
    // here.
    if (iCount < 1 || cw <= 0 || ch <= 0)
        return;
    u.uSmallCameraContainer.Set(0, 0, u.W1, u.H1);
    // One camera is laid out as in a grid of two and centred.
    PlaceEqualSizedGrid(uIn, vCameras, iCount == 1 ? 2 : iCount, u.W1, u.H1, cw, ch, u.vList);
}

// Lays out one telepresence monitor from the cameras assigned to it. A monitor that is unknown or
// has no cameras is a valid, empty result: the total size is set, the list is empty and the answer
// is true. The spotlight window always stays cleared here.
bool GUIHDVideo::GetTelepresenceFullScreenVideoViewerLayout(
    LayoutInputs& uIn, bool bFullScreen, intptr_t hMonitor, int iWindowWidth, int iWindowHeight,
    int& iTotalWidth, int& iTotalHeight, LayoutWindow& uSmallCameraContainer,
    LayoutWindow& uSpotlightCameraWindow, std::vector<LayoutWindow>& vList) {
    vList.clear();
    uSmallCameraContainer.Clear();
    uSpotlightCameraWindow.Clear();
    int W1 = 0, H1 = 0;
    GetFullScreenVideoViewerSize(uIn, bFullScreen, hMonitor, iWindowWidth, iWindowHeight, W1, H1);
    iTotalWidth = W1;
    iTotalHeight = H1;
    auto it = std::find_if(uIn.vMonitors.begin(), uIn.vMonitors.end(),
                           [&](const MonitorEntry& m) { return m.hHandle == hMonitor; });
    if (it == uIn.vMonitors.end() || it->vCameras.empty()) {
        LOG_WRITE("GUIHDVideo::GetTelepresenceFullScreenVideoViewerLayout", 0,
                  "No camera to show -- iNumberOfSmallCamera = %d for vMonitorHandle = %d", 0,
                  static_cast<int>(hMonitor));
        return true;
    }
    const std::vector<CameraParticipant>& vCameras = it->vCameras;
    const int n = static_cast<int>(vCameras.size());
    auto addWindow = [&](const CameraParticipant& uCamera, int x, int y, int w, int h) {
        LayoutWindow uWindow;
        uWindow.Set(x, y, w, h);
        FillCameraWindow(uWindow, uCamera, uIn);
        vList.push_back(uWindow);
    };
    // A single camera takes the whole area, without a grid, a margin or a container.
    if (n == 1) {
        addWindow(vCameras[0], 0, 0, W1, H1);
        return true;
    }
    // The grid is scaled to the screen afterwards, so in effect only the aspect of this resolution
    // counts.
    int t = it->iLowestViewerResolution;
    int cw = FeedWidth(t), ch = FeedHeight(t);
    if (cw <= 0 || ch <= 0)
        return true;
    uSmallCameraContainer.Set(0, 0, W1, H1);
    PlaceEqualSizedGrid(uIn, vCameras, n, W1, H1, cw, ch, vList);
    return true;
}

// Places the cameras row by row in a centred grid, scaled to the area. iGridCount can be larger
// than the number of cameras, and then sets the cell size. Both callers make sure that cw and ch
// are above 0, since they are divisors here.
void GUIHDVideo::PlaceEqualSizedGrid(const LayoutInputs& uIn,
                                     const std::vector<CameraParticipant>& vCameras, int iGridCount,
                                     int W1, int H1, int cw, int ch, std::vector<LayoutWindow>& vList) const {
    const int iCount = static_cast<int>(vCameras.size());
    int c = 0, r = 0;
    ComputeCameraGrid(CAMERA_DISPLAY_EQUAL_SIZED, W1, H1, false, iGridCount, cw, ch, c, r);
    if (c <= 0 || r <= 0)
        return;
    // The grid shrinks or grows to the total size less a 10-pixel margin, keeping the aspect.
    const double f = std::min(std::abs(H1 - 10) / static_cast<double>(r * ch),
                              std::abs(W1 - 10) / static_cast<double>(c * cw));
    // Two cameras of 320 by 180 on 1366 by 768 have factors of 758 / 180 and 1356 / 640. The
    // smaller one, 2.11875, gives cells of 678 by 381, with the first at 5, 193.
    const int iWidth = static_cast<int>(cw * f), iHeight = static_cast<int>(ch * f);
    const double ox = (W1 - c * cw * f) * 0.5, oy = (H1 - r * ch * f) * 0.5;
    for (int j = 0; j < iCount; ++j) {
        LayoutWindow uWindow;
        // The grid for one camera has two columns, so the window is moved to the middle: (1366 -
        // 1356 + 678) / 2 is 344, and 344 plus half of 678 is the centre, 683.
        if (iCount == 1)
            uWindow.Set(static_cast<int>((W1 - c * cw * f + iWidth) * 0.5), static_cast<int>(oy),
                        iWidth, iHeight);
        else
            uWindow.Set(static_cast<int>(ox + (j % c) * iWidth), static_cast<int>(oy + (j / c) * iHeight),
                        iWidth, iHeight);
        FillCameraWindow(uWindow, vCameras[j], uIn);
        vList.push_back(uWindow);
    }
}

// Takes ownership of the frame in every case: it ends up in the user's slot or is deleted here. At
// most one frame per user waits, so a slow window makes new frames drop instead of pile up.
void GUIHDVideo::QueuePendingCameraFrame(CameraFrame* pFrame) {
    if (!pFrame)
        return;
    if (pFrame->m_hUserId >= MAX_USER) {
        delete pFrame;  // no slot for such a user
        return;
    }
    const int iUserId = pFrame->m_hUserId;
    const intptr_t hWindow = m_hViewerWindow.load();
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        CameraFrame*& pSlot = m_oPendingCameraFrames[iUserId];
        if (pSlot || !hWindow) {
            // A frame of this user is still pending, or nobody would draw it.
            delete pFrame;
            return;
        }
        // The slot must be filled before the message is posted. The window may handle the message
        // at once, and TakePendingCameraFrame refuses a frame that is not in its slot.
        pSlot = pFrame;
    }
    // Posted outside the lock: posting holds the window table's lock, under which the window
    // must not wait for this one. From here the frame is touched only through its slot.
    if (WindowMessage::PostMessage(hWindow, WM_VIEWER_CAMERA_FRAME, uintptr_t(iUserId), reinterpret_cast<intptr_t>(pFrame)))
        return;
    // Between the post and this lock, ClearPendingCameraFrames may have deleted the frame. Only
    // the pointers are compared, and the frame is deleted only if the slot still holds it.
    std::lock_guard<std::mutex> lock(m_uLock);
    if (m_oPendingCameraFrames[iUserId] == pFrame) {
        // The window went meanwhile: nobody will draw it.
        m_oPendingCameraFrames[iUserId] = nullptr;
        delete pFrame;
    }
}

// True passes ownership to the caller and frees the slot for the user's next frame. On false the
// frame may already be deleted, so the caller must not touch it; for the same reason the pointer
// is only compared here and not followed.
bool GUIHDVideo::TakePendingCameraFrame(int iUserId, CameraFrame* pFrame) {
    if (!pFrame || iUserId < 0 || iUserId >= MAX_USER)
        return false;
    std::lock_guard<std::mutex> lock(m_uLock);
    if (m_oPendingCameraFrames[iUserId] != pFrame)
        return false;
    m_oPendingCameraFrames[iUserId] = nullptr;
    return true;
}

// Deletes a frame the caller still holds, so the pointer must be valid, unlike in
// TakePendingCameraFrame. The slot is emptied only if it holds this very frame, since a newer one
// may have taken its place.
void GUIHDVideo::ReleasePendingCameraFrame(CameraFrame* pFrame) {
    if (!pFrame)
        return;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (pFrame->m_hUserId < MAX_USER && m_oPendingCameraFrames[pFrame->m_hUserId] == pFrame)
            m_oPendingCameraFrames[pFrame->m_hUserId] = nullptr;
    }
    delete pFrame;
}

// Messages already posted may still carry these pointers. Emptying the slots is what makes
// TakePendingCameraFrame turn them down later.
void GUIHDVideo::ClearPendingCameraFrames() {
    std::lock_guard<std::mutex> lock(m_uLock);
    for (CameraFrame*& p : m_oPendingCameraFrames) {
        delete p;
        p = nullptr;
    }
}

// Records have no slot, so none is dropped because another is waiting. Once the post succeeds the
// record goes with its message, and whoever handles that message has to free it.
void GUIHDVideo::PostToViewerWindow(CameraFrame* pRecord) {
    if (!pRecord)
        return;
    const intptr_t hWindow = m_hViewerWindow.load();
    // Without a viewer window the record has nowhere to go.
    if (!hWindow || !WindowMessage::PostMessage(hWindow, WM_VIEWER_CAMERA_RECORD, 0, reinterpret_cast<intptr_t>(pRecord)))
        delete pRecord;
}

// Asks for another spotlight camera by sending a text packet; nothing is changed locally. True
// means the user was found as a camera participant and the packet was written, and the result of
// the write is not looked at. The length sent includes the closing zero:
// "SpotlightCameraUserId=12" has 24 characters and is sent as 25.
bool GUIHDVideo::SelectSpotlightCamera(int iUserId) {
    // Only the low 16 bits identify the user, so 0x10005 selects user 5.
    const int iCameraUserId = iUserId & 0xFFFF;
    ProtectedGlobal* pGlobal = g_oProtectedGlobal;
    CameraParticipant uCamera;
    if (!pGlobal || !pGlobal->GetCameraParticipant(iCameraUserId, uCamera))
        return false;
    // Without a meeting connection (the conversion) the packet layer drops it.
    const std::string sText = "SpotlightCameraUserId=" + std::to_string(iCameraUserId);
    // The spotlight choice rides the video client's tunnelling command as plain text.
    WriteMeetingPacket(MeetingCommand::PARTICIPANT_TUNNELING_VROUTER, 0, uint16_t(ClientBase::m_iUserId.load()),
                       ClientBase::m_iSocketIndex, uint16_t(sText.size() + 1), 0, sText.c_str(), nullptr);
    LOG_WRITE("GUIHDVideo::SelectSpotlightCamera", 0, "PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER");
    return true;
}

// Copies everything a layout depends on, so the calculation needs no further access to the shared
// objects. Where the host, the viewer or the participant data does not exist, the defaults of
// LayoutInputs stay. Fields not set here, such as iXFrame and iReservedSmallCameraHeight, keep
// their defaults too.
GUIHDVideo::LayoutInputs GUIHDVideo::CollectInputs() const {
    LayoutInputs uIn;
    uIn.iCameraDisplayFormat = ClientBase::m_iCameraDisplayFormat.load();
    uIn.iViewerScale = ClientBase::m_iViewerScale.load();
    uIn.iMeetingType = ClientBase::m_iMeetingType.load();
    uIn.iCameraViewerPlatform = ClientBase::m_iCameraViewerPlatform.load();
    uIn.iPlatformViewerWidth = ClientBase::m_iPlatformViewerWidth.load();
    uIn.iPlatformViewerHeight = ClientBase::m_iPlatformViewerHeight.load();
    uIn.iTraceLevel = ClientBase::m_iTraceLevel.load();
    uIn.bRecordPlay = g_bRecordPlay.load();
    uIn.bTelepresence = VideoClientController::IsTelepresenceEnabled();
    // The host pointer is loaded once, so that the test and the calls below use the same value.
    if (ViewerHost* pHost = ViewerHost::m_pHost.load()) {
        uIn.iMyFrameHeight = pHost->GetMyFrameHeight();
        if (GUIViewer* pViewer = pHost->GetViewer()) {
            uIn.iPresenterScreenWidth = pViewer->m_iViewportWidth;
            uIn.iPresenterScreenHeight = pViewer->m_iViewportHeight;
            uIn.bViewportChanged = pViewer->IsViewportChanged();
        }
    }
    if (ProtectedGlobal* pGlobal = g_oProtectedGlobal) {
        CameraProfile& p = uIn.uProfile;
        pGlobal->GetCameraParticipantProfile(uIn.iCameraDisplayFormat, ClientBase::m_iUserType.load(),
                                             uIn.iMeetingType, p.bHasSpotlightCamera,
                                             p.iSpotlightCameraResolution, p.iSmallCameraResolution,
                                             p.uSpotlightCamera, p.vSmallCameras, p.iNumberOfCamera);
        std::vector<MonitorInfo> vMonitors;
        pGlobal->GetMonitorList(vMonitors);
        // An empty monitor list still counts as one monitor.
        uIn.iNumberOfMonitors = std::max<int>(1, static_cast<int>(vMonitors.size()));
        for (const MonitorInfo& m : vMonitors) {
            MonitorEntry e;
            e.hHandle = m.m_vMonitorHandle;
            e.iWidth = m.m_iWidth;
            e.iHeight = m.m_iHeight;
            e.iDisplayType = m.m_iMonitorDisplayType;
            // Each monitor entry carries its own cameras and lowest resolution, which the
            // telepresence layout uses in place of the common profile.
            pGlobal->GetCameraParticipantProfileByMonitor(m.m_vMonitorHandle, ClientBase::m_iUserType.load(),
                                                          uIn.iMeetingType, e.iLowestViewerResolution,
                                                          e.vCameras);
            uIn.vMonitors.push_back(e);
        }
    }
    return uIn;
}

// A flag still set in the snapshot means the layout did not use the new viewport, for example
// because it was refused. The viewer then keeps its flag, and the next layout call sees the
// change.
void GUIHDVideo::ConsumeViewportChanged(const LayoutInputs& uIn) const {
    if (uIn.bViewportChanged)
        return;
    if (ViewerHost* pHost = ViewerHost::m_pHost.load())
        if (GUIViewer* pViewer = pHost->GetViewer())
            if (pViewer->IsViewportChanged())
                pViewer->ClearViewportChanged();
}
