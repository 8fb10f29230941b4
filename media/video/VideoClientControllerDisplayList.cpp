// The camera display list of the video client: which cameras this user shows, at which
// resolution, on which monitor.
#include <algorithm>
#include <cstdio>

#include "media/video/VideoClientController.h"
#include "media/video/VideoEngineWrapper.h"
#include "support/CameraParticipant.h"
#include "support/ClientBase.h"
#include "support/MonitorInfo.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "media/video/VideoUtility.h"
#include "support/TraceBits.h"

namespace {

constexpr const char* FN_CLIENT = "VideoClientController::UpdateDisplayListAtClient";
constexpr const char* FN_TELEPRESENCE = "VideoClientController::SetTelepresenceCameraResolution";

// One camera's resolution types by the rules, with the own camera's viewer type kept.
void AssignResolution(CameraParticipant& uCamera, bool bTelepresence, int iDisplayFormat, int iDisplaying, int iCameras)
{
    // The rules write their answer into uCamera through the last argument; iDisplaying and
    // iCameras are the counts for the layout being filled, which with several monitors can be one
    // monitor's share instead of the whole meeting.
    VideoUtility::GetCameraResolution(bTelepresence, ClientBase::m_bUseMaxResolutionVideo,
                                      ClientBase::m_iCameraViewerPlatform, ClientBase::m_iMaxCameraResolution,
                                      iDisplayFormat, iDisplaying, iCameras, &uCamera);
    // DeliverFrame in the engine wrapper reads this copy and drops frames while it is outside 1 to
    // 28, so it has to follow each new assignment for the own camera.
    if (uCamera.m_bIsMe)
        ClientBase::m_iMyCameraViewerResolution = uCamera.m_iViewerResolutionType;
}

} // namespace

// Telepresence spreads cameras over several monitors, so it needs all four enabling flags, more
// than one monitor, and meeting type 0 or 4. One condition turning false sends
// UpdateDisplayListAtClient back to the ordinary single layout.
bool VideoClientController::IsTelepresenceEnabled()
{
    const int iMeetingType = ClientBase::m_iMeetingType;
    return ClientBase::m_bEnableTelepresenceByServer && ClientBase::m_bMyEnableTelepresence &&
           ClientBase::m_bEnableVideoConference && ClientBase::m_bMeetingPrivilege && ClientBase::m_iNumberOfMonitor > 1 &&
           (iMeetingType == 0 || iMeetingType == 4);
}

// Recomputes the whole display list from the stored cameras: choose who is shown, settle the
// spotlight, trim to the limit, assign resolutions, then publish. The work is done on a local
// copy, so nothing is stored until SetCameraParticipantList near the end.
void VideoClientController::UpdateDisplayListAtClient()
{
    if (g_oProtectedGlobal == nullptr)
        return;
    std::vector<CameraParticipant> vCameras = g_oProtectedGlobal->GetCameraParticipantList();
    const int iCameras = int(vCameras.size());
    const bool bTelepresence = IsTelepresenceEnabled();

    int iLimit = ClientBase::m_iNumberOfCamera;
    // The lower desktop sharing limit applies in the sharing format without telepresence, and in
    // every format while maximum resolution is off. With 16 cameras allowed and a sharing limit of
    // 4, iLimit becomes 4.
    if ((ClientBase::m_iCameraDisplayFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING && !bTelepresence) ||
        !ClientBase::m_bUseMaxResolutionVideo)
        iLimit = std::min<int>(ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing, iLimit);

    const int iMeetingType = ClientBase::m_iMeetingType;
    // Without bit 4 in the user type and outside meeting types 0, 4 and 5 no camera is displayed,
    // not even the own one or the spotlight.
    const bool bMayDisplay = (ClientBase::m_iUserType & 4) || iMeetingType == 0 || iMeetingType == 4 || iMeetingType == 5;
    int iMine = -1;
    bool bAnySpotLight = false;
    bool bOtherSpotLight = false;
    int iDisplaying = 0;
    for (int j = 0; j < iCameras; ++j) {
        CameraParticipant& uCamera = vCameras[j];
        // The own camera and a spotlight are shown even beyond the limit, so iDisplaying may end
        // up above iLimit; the trimming loop further down makes up for it.
        uCamera.m_bIsDisplaying = (j < iLimit || uCamera.m_bIsMe || uCamera.m_bIsSpotLight) && bMayDisplay;
        if (uCamera.m_bIsMe)
            iMine = j;
        if (uCamera.m_bIsSpotLight) {
            bAnySpotLight = true;
            if (!uCamera.m_bIsMe)
                bOtherSpotLight = true;
        }
        if (uCamera.m_bIsDisplaying)
            ++iDisplaying;
    }

    if (iMine >= 0) {
        // The own spotlight flag is settled locally: it is set when this client believes it is the
        // spotlight and no camera carries the mark, or when it is the sole camera. Another user's
        // spotlight is tested last and therefore wins.
        if (!bAnySpotLight && ClientBase::m_bIAmSpotLight) {
            LOG_WRITE(FN_CLIENT, 2, "This should not happen. I am the spotlight but recognized at the server yet");
            vCameras[iMine].m_bIsSpotLight = true;
        }
        if (iCameras == 1)
            vCameras[iMine].m_bIsSpotLight = true;
        if (bOtherSpotLight)
            vCameras[iMine].m_bIsSpotLight = false;
    }

    if (iDisplaying > iLimit) {
        // Cameras are dropped from the end of the list, sparing the own camera and the spotlight.
        // With limit 4 and six cameras, the own one last, indexes 0 to 3 and 5 are marked; index 3
        // is dropped and four remain. If the spared cameras alone exceed the limit, the loop runs
        // out and they all stay.
        for (int j = iCameras - 1; j >= 0 && iDisplaying != iLimit; --j) {
            CameraParticipant& uCamera = vCameras[j];
            if (uCamera.m_bIsDisplaying && !uCamera.m_bIsMe && !uCamera.m_bIsSpotLight) {
                uCamera.m_bIsDisplaying = false;
                --iDisplaying;
            }
        }
    }

    // A false result from the telepresence layout, for instance when no monitor is left for
    // cameras, falls back to the ordinary layout, so displayed cameras still get a resolution.
    if (!bTelepresence || !SetTelepresenceCameraResolution(vCameras, iDisplaying)) {
        for (CameraParticipant& uCamera : vCameras)
            if (uCamera.m_bIsDisplaying)
                AssignResolution(uCamera, false, ClientBase::m_iCameraDisplayFormat, iDisplaying, iCameras);
    }

    // SendRTCP of the wrapper checks this flag, so receiver reports stop for senders that are no
    // longer displayed.
    if (m_oVideoEngineWrapper)
        for (const CameraParticipant& uCamera : vCameras)
            m_oVideoEngineWrapper->SetUserDisplaying(uCamera.m_hUserId, uCamera.m_bIsDisplaying);

    // This must come before UpdateDisplayListAtServer, which reads the list again from
    // g_oProtectedGlobal and would otherwise report the previous state.
    g_oProtectedGlobal->SetCameraParticipantList(vCameras);
    if (!g_bRecordPlay)
        UpdateDisplayListAtServer();
}

// Gives each displayed camera a monitor handle and a resolution that suits its share of that
// monitor. It returns false when there is no camera, no displayed camera or no monitor to use, and
// the caller then applies the ordinary layout.
bool VideoClientController::SetTelepresenceCameraResolution(std::vector<CameraParticipant>& vCameras,
                                                            int iNumberOfDisplayingCamera)
{
    const int iCameras = int(vCameras.size());
    if (iCameras == 0 || iNumberOfDisplayingCamera == 0) {
        LOG_WRITE(FN_TELEPRESENCE, 2, "Inliad iNumberOfCameraParticipant = %d, iNumberOfDisplayingCamera = %d", iCameras,
                  iNumberOfDisplayingCamera);
        return false;
    }
    if (g_oProtectedGlobal == nullptr)
        return false;
    std::vector<MonitorInfo> vMonitors;
    g_oProtectedGlobal->GetMonitorList(vMonitors);
    const bool bTrace = (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT) != 0;
    if (bTrace)
        LOG_WRITE(FN_TELEPRESENCE, 0, "iNumberOfMonitor = %d, iNumberOfCameraParticipant = %d", int(vMonitors.size()),
                  iCameras);
    if (vMonitors.empty()) {
        LOG_WRITE(FN_TELEPRESENCE, 2, "FAILED!!! iNumberOfMonitor = 0");
        return false;
    }
    // Handle 0 stands for "not placed yet"; the distribution loop at the end relies on it to skip
    // a spotlight that already has its monitor.
    for (CameraParticipant& uCamera : vCameras)
        uCamera.m_vMonitorHandle = 0;
    int iFormat = ClientBase::m_iCameraDisplayFormat;
    std::vector<MonitorInfo> vCandidates = vMonitors;

    // In the sharing format one monitor is kept for the desktop: the one already marked so, else
    // the primary one, else the first. It leaves the candidates, and the others use the user's own
    // camera format.
    if (iFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        auto it = std::find_if(vCandidates.begin(), vCandidates.end(),
                               [](const MonitorInfo& u) { return u.m_iMonitorDisplayType == MonitorInfo::MONITOR_DISPLAY_DESKTOP; });
        if (it == vCandidates.end()) {
            it = std::find_if(vCandidates.begin(), vCandidates.end(), [](const MonitorInfo& u) { return u.m_bIsPrimary; });
            if (it == vCandidates.end())
                it = vCandidates.begin();
            it->m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_DESKTOP;
            g_oProtectedGlobal->UpdateMonitor(*it);
        }
        // The erase comes after UpdateMonitor because it invalidates the iterator.
        vCandidates.erase(it);
        if (vCandidates.empty()) {
            LOG_WRITE(FN_TELEPRESENCE, 2,
                      "!!!FAILED to find any monitor to display camera, iNumberOfMonitor beside the one for desktop sharing = %d",
                      0);
            return false;
        }
        iFormat = ClientBase::m_iMyCameraDisplayFormat;
    }

    // With a single candidate all displayed cameras share it, so the counts for the whole meeting
    // are passed to the rules.
    if (vCandidates.size() == 1) {
        MonitorInfo& uMonitor = vCandidates[0];
        uMonitor.m_iMonitorDisplayType = iFormat == CAMERA_DISPLAY_EQUAL_SIZED ? MonitorInfo::MONITOR_DISPLAY_EQUAL_VIDEO : MonitorInfo::MONITOR_DISPLAY_VIDEO;
        g_oProtectedGlobal->UpdateMonitor(uMonitor);
        if (bTrace)
            LOG_WRITE(FN_TELEPRESENCE, 0, "oMyMonitorVector[0], %s, m_iMonitorDisplayType = %d", uMonitor.m_sName,
                      uMonitor.m_iMonitorDisplayType);
        for (CameraParticipant& uCamera : vCameras) {
            if (!uCamera.m_bIsDisplaying)
                continue;
            uCamera.m_vMonitorHandle = uMonitor.m_vMonitorHandle;
            AssignResolution(uCamera, true, iFormat, iNumberOfDisplayingCamera, iCameras);
        }
        return true;
    }

    for (size_t i = 0; i < vCandidates.size(); ++i) {
        vCandidates[i].m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_EQUAL_VIDEO;
        g_oProtectedGlobal->UpdateMonitor(vCandidates[i]);
        if (bTrace)
            LOG_WRITE(FN_TELEPRESENCE, 0, "oMyMonitorVector[%d], %s, m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_EQUAL_VIDEO",
                      int(i), vCandidates[i].m_sName);
    }

    int iUnhandled = iNumberOfDisplayingCamera;
    size_t uFirstCandidate = 0;
    // Outside the equal sized format a displayed spotlight takes the first candidate alone, hence
    // the counts of 1 and 1, and both that monitor and that camera leave the distribution below.
    if (iFormat != CAMERA_DISPLAY_EQUAL_SIZED) {
        auto it = std::find_if(vCameras.begin(), vCameras.end(), [](const CameraParticipant& u) { return u.m_bIsSpotLight; });
        if (it != vCameras.end() && it->m_bIsDisplaying) {
            it->m_vMonitorHandle = vCandidates[0].m_vMonitorHandle;
            AssignResolution(*it, true, 1, 1, 1);
            uFirstCandidate = 1;
            --iUnhandled;
        }
    }
    const int iMonitors = int(vCandidates.size() - uFirstCandidate);
    // At least two candidates exist here and at most one went to the spotlight, so iMonitors is 1
    // or more and the division below is sound. A spotlight that was the one displayed camera ends
    // the work here.
    if (iUnhandled <= 0 || iMonitors == 0) {
        LOG_WRITE(FN_TELEPRESENCE, 0, "iUnhandledDisplayingCamera = %d, iNumberOfMonitor = %d", iUnhandled, iMonitors);
        return true;
    }
    // The remainder goes to the first monitors: 7 cameras on 3 monitors give 3, 2, 2, and 2
    // cameras on 3 monitors give 1, 1, 0.
    std::vector<int> vCounts(size_t(iMonitors), iUnhandled / iMonitors);
    for (int i = 0; i < iUnhandled % iMonitors; ++i)
        ++vCounts[size_t(i)];

    size_t uMonitor = 0;
    int iPlaced = 0;
    for (CameraParticipant& uCamera : vCameras) {
        if (!uCamera.m_bIsDisplaying || uCamera.m_vMonitorHandle != 0)
            continue;
        // Moves on once the current monitor has its share; iPlaced restarts at 0 for the next one.
        while (uMonitor < vCounts.size() && iPlaced >= vCounts[uMonitor]) {
            if (vCounts[uMonitor] == 0 && bTrace)
                LOG_WRITE(FN_TELEPRESENCE, 2, "FAILED, iTotalDisplayingCameraInMonitor = 0");
            ++uMonitor;
            iPlaced = 0;
        }
        if (uMonitor >= vCounts.size())
            break;
        uCamera.m_vMonitorHandle = vCandidates[uFirstCandidate + uMonitor].m_vMonitorHandle;
        // Each monitor counts as a layout of its own, so its share serves as both the displayed
        // and the total count.
        AssignResolution(uCamera, true, CAMERA_DISPLAY_EQUAL_SIZED, vCounts[uMonitor], vCounts[uMonitor]);
        ++iPlaced;
    }
    return true;
}

// Fields are separated by \r and list entries by \n, each entry being user id, resolution type and
// spotlight mark. Users 12 and 15 might give
// "VPresenterList=12,5,N\n15,9,Y\rCameraDisplayFormat=0" and so on. The own camera is left out,
// and with nobody else displayed the list is simply empty.
std::string VideoClientController::MakeDisplayListMessage(const std::vector<CameraParticipant>& vCameras)
{
    std::string sList;
    for (const CameraParticipant& uCamera : vCameras) {
        if (!uCamera.m_bIsDisplaying || uCamera.m_hUserId == ClientBase::m_iUserId)
            continue;
        if (!sList.empty())
            sList += "\n";
        sList += std::to_string(uCamera.m_hUserId) + "," + std::to_string(uCamera.m_iCameraResolutionType) + "," +
                 (uCamera.m_bIsSpotLight ? "Y" : "N");
    }
    return "VPresenterList=" + sList + "\rCameraDisplayFormat=" + std::to_string(ClientBase::m_iCameraDisplayFormat.load()) +
           ((ClientBase::m_iUserType & 5) ? "\rIsDisplayFormatController=Y" : "\rIsDisplayFormatController=N") +
           "\rCameraViewerPlatform=" + std::to_string(ClientBase::m_iCameraViewerPlatform.load());
}

void VideoClientController::UpdateDisplayListAtServer()
{
    if (g_oProtectedGlobal == nullptr)
        return;
    const std::string sMessage = MakeDisplayListMessage(g_oProtectedGlobal->GetCameraParticipantList());
    SendVideoCommand(VVIEWER_CHANGE_DISPLAY_LIST_VROUTER, sMessage.c_str());
    LOG_WRITE("VideoClientController::UpdateDisplayListAtServer", 0,
              "VVIEWER_CHANGE_DISPLAY_LIST_VROUTER ClientBase::m_iUserId = %d, sMessage = %s", ClientBase::m_iUserId.load(),
              sMessage.c_str());
}
