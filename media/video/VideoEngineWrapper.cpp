/*
 * Sits between the video engine and the rest of the client: it captures the own camera, sends it
 * on one engine channel per camera feed, receives other users on one channel per user and hands
 * finished frames to the GUI layer. InitVideoEngine comes first, as it fills the pools that
 * channels are borrowed from. Incoming RTP goes to the sender's receive channel and RTCP to the
 * feed's send channel, while PlayVideoPacket bypasses channels and uses a decoder per user.
 * Outgoing data is wrapped as video packets and leaves by UDP or through the tunnel. The feed and
 * user tables link both directions.
 */
#include "media/video/VideoEngineWrapper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "media/CameraFrame.h"
#include "media/codecs/MyWebcamVideoDecoder.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/RawVideoFrame.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoPacketRoad.h"
#include "media/video/VideoCodecSetting.h"
#include "media/video/VideoUtility.h"
#include "support/ByteReader.h"
#include "support/CameraParticipant.h"
#include "support/CameraResolutionTable.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

namespace {

// Serves as both halves of the device pair; StartCaptureVideo recognises this pseudo camera by the
// first half and opens no device for it.
constexpr const char* DEBUGGING_CAMERA = "Debugging Camera";

// The capture type kept across StartCaptureVideo calls (0: not chosen yet).
int g_iCaptureResolutionType = 0;

// Hands a finished frame to the GUI layer, which owns it from then on; without a GUI layer
// nobody would free it, so it is freed here.
void ExecuteCameraFrame(CameraFrame* pFrame)
{
    if (ClientBase::m_pExecuteGUI == nullptr) {
        delete pFrame;
        return;
    }
    // The pointer travels as an integer argument, so the receiver has to cast it back to
    // CameraFrame before using and freeing it.
    ClientBase::ExecuteGUI(GUICommand::CAMERA_FRAME, reinterpret_cast<intptr_t>(pFrame));
}

} // namespace

// Both per-user tables get their full MAX_USER size here, so a user id that passes IsUserInRange
// can index them directly. In the feed tables -1 means no send channel and no known sender. No
// engine channel exists until InitVideoEngine runs.
VideoEngineWrapper::VideoEngineWrapper()
    : m_oMyVideoEngine(std::make_unique<MyVideoEngine>()), m_vUserChannel(MAX_USER), m_vDecoder(MAX_USER)
{
    for (auto& iChannel : m_vSendChannel)
        iChannel = -1;
    for (auto& iUser : m_vSendingUser)
        iUser = -1;
    LOG_WRITE("VideoEngineWrapper::VideoEngineWrapper", 0, "m_bUse800 = %s", m_bUse800 ? "true" : "false");
    m_iVideoLoss = 0;
    // The setting is a percentage of incoming packets to drop on purpose in ReceiveVideoPacket. An
    // absent entry, or text that does not start with a number, gives 0 and drops nothing.
    std::string sVideoLoss;
    if (g_oMyConfigure != nullptr && g_oMyConfigure->ReadConfigure("<__VIDEO_LOSS__>", "</__VIDEO_LOSS__>", sVideoLoss))
        m_iVideoLoss = std::atoi(sVideoLoss.c_str());
    LOG_WRITE("VideoEngineWrapper::VideoEngineWrapper", 0, "m_iVideoLoss = %d", m_iVideoLoss);
    m_oWebcamVideoEncoder = std::make_unique<MyWebcamVideoEncoder>(true, -1, this);
}

VideoEngineWrapper::~VideoEngineWrapper()
{
    // Runs while the engine still exists, because stopping and deleting channels goes through
    // m_oMyVideoEngine, which is null after the reset below.
    CloseAllChannels();
    // The engine's threads call back into this object (RTCP reports read the user channels):
    // they end with the engine, before the members they read are freed.
    m_oMyVideoEngine.reset();
    std::lock_guard<std::mutex> uGuard(m_uDeviceLock);
    m_vDeviceList.clear();
    m_vSendChannelPool.clear();
    m_vReceiveChannelPool.clear();
}

// Initialises the engine and creates the channels in advance, so that a feed or a sender appearing
// later can usually take one from a pool. The first failure returns false with m_bInitialized
// still unset; channels made up to then stay in the pools, where CloseAllChannels finds them.
bool VideoEngineWrapper::InitVideoEngine()
{
    if (!m_oMyVideoEngine->Init(this)) {
        // errno is saved at once, since the logging that follows may itself change it.
        const int iErrorCode = errno;
        LOG_WRITE("VideoEngineWrapper::InitVideoEngine", 3, "m_oMyVideoEngine->Init() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    for (int i = 0; i < NUMBER_OF_SEND_CHANNEL; ++i) {
        int iChannel = -1;
        if (!m_oMyVideoEngine->CreateChannel(iChannel, true)) {
            const int iErrorCode = errno;
            LOG_WRITE("VideoEngineWrapper::InitVideoEngine", 3,
                      "m_oMyVideoEngine->CreateChannel(iChannel, true) failed, iChannel = %d, iErrorCode = %d, sError = %s",
                      iChannel, iErrorCode, std::strerror(iErrorCode));
            return false;
        }
        m_vSendChannelPool.push_back(iChannel);
    }
    // The counts come from the meeting's settings, which a recording's snapshot also sets:
    // no more channels than user ids the video client can address (and never a negative count).
    int64_t iReceive64 = ClientBase::m_iNumberOfCamera;
    // With maximum resolution off, one channel more than the sharing limit is enough: 25 cameras
    // and a limit of 4 give 5 channels. The addition is done in 64 bits so that a huge setting
    // cannot overflow before the clamp.
    if (!ClientBase::m_bUseMaxResolutionVideo)
        iReceive64 = std::min<int64_t>(int64_t(ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing) + 1, iReceive64);
    const int iReceive = static_cast<int>(std::clamp<int64_t>(iReceive64, 0, MAX_RECEIVE_CHANNELS));
    for (int i = 0; i < iReceive; ++i) {
        int iChannel = -1;
        if (!m_oMyVideoEngine->CreateChannel(iChannel, false)) {
            const int iErrorCode = errno;
            LOG_WRITE("VideoEngineWrapper::InitVideoEngine", 3,
                      "m_oMyVideoEngine->CreateChannel(iChannel, false) failed, iChannel = %d, iErrorCode = %d, sError = %s",
                      iChannel, iErrorCode, std::strerror(iErrorCode));
            return false;
        }
        m_vReceiveChannelPool.push_back(iChannel);
    }
    for (auto& oDecoder : m_vDecoder)
        oDecoder.reset();
    // Set last, after the pools are complete; GetVideoDeviceList refuses to work until then.
    m_bInitialized = true;
    return true;
}

// With bEnumerate the engine is asked and the result is remembered; without it the remembered list
// is returned, which is empty if nobody has enumerated before. False means the engine is not
// initialised, not that there are no cameras.
bool VideoEngineWrapper::GetVideoDeviceList(std::vector<VideoDevice>& vDevices, bool bEnumerate)
{
    if (!m_bInitialized) {
        LOG_WRITE("VideoEngineWrapper::GetVideoDeviceList", 2, "m_bInitialized is false");
        return false;
    }
    if (bEnumerate) {
        m_oMyVideoEngine->GetVideoDeviceList(vDevices);
        if (ClientBase::m_bIsDebug)
            vDevices.emplace_back(DEBUGGING_CAMERA, DEBUGGING_CAMERA);
        // The lock covers just the copy of the list; the enumeration above runs outside it, so a
        // slow device query does not block a thread that wants the remembered list.
        std::lock_guard<std::mutex> uGuard(m_uDeviceLock);
        m_vDeviceList = vDevices;
    } else {
        std::lock_guard<std::mutex> uGuard(m_uDeviceLock);
        vDevices = m_vDeviceList;
    }
    return true;
}

// Creates the capture device once and then tries StartCapture with one resolution type after
// another until one works. m_iMyCameraStatus becomes 1 on success; on failure it is left alone,
// and SwapCaptureVideo sets its own value.
bool VideoEngineWrapper::StartCaptureVideo(const VideoDevice& uDevice)
{
    LOG_WRITE("VideoEngineWrapper::StartCaptureVideo", 0, "enter, m_iCaptureId = %d", m_iCaptureId);
    if (uDevice.first == DEBUGGING_CAMERA) {
        // No capture id is assigned for the pseudo camera. This flag makes SetupSendChannel,
        // StartSendVideo, ResumeSendVideo and the own camera's StartRenderVideo report success
        // without touching the engine.
        m_bDebuggingCamera = true;
        ClientBase::m_iMyCameraStatus = 1;
        return true;
    }
    int iCaptureId = -1;
    if (!m_oMyVideoEngine->CreateCaptureDevice(iCaptureId, uDevice)) {
        LOG_WRITE("VideoEngineWrapper::StartCaptureVideo", 2, "CreateCaptureDevice failed. capture_id = %d", iCaptureId);
        return false;
    }
    // The type is remembered between calls, so a later start begins with the type the last attempt
    // ended on instead of repeating the failed ones.
    if (g_iCaptureResolutionType == 0)
        g_iCaptureResolutionType = ClientBase::m_iMaxCameraResolution;
    const int iPlatform = ClientBase::m_iCameraViewerPlatform;
    // On platforms other than 1, a maximum type narrower than 1280 makes each call begin at type
    // 5, whatever was remembered.
    if (iPlatform != 1 && CameraResolutionTable::GetWidth(ClientBase::m_iMaxCameraResolution) < 1280)
        g_iCaptureResolutionType = 5;
    for (;;) {
        // The fallback steps work on iType, while iCaptureType is what the camera is asked for; on
        // platform 1 the two can differ.
        const int iType = g_iCaptureResolutionType;
        int iCaptureType = iType;
        if (iPlatform == 1) {
            // The small-screen viewer captures what the rules give a full window.
            int iViewerType = iType;
            VideoUtility::GetSmallCameraResolution(ClientBase::m_bUseMaxResolutionVideo, 1, iType, 1.0f, iCaptureType,
                                                   iViewerType);
        }
        const int iWidth = CameraResolutionTable::GetWidth(iCaptureType);
        const int iHeight = CameraResolutionTable::GetHeight(iCaptureType);
        const int iFrameRate = iPlatform == 1 ? 20 : 25;
        // The last argument is the frame interval in nanoseconds: 20 frames per second give
        // 50000000, 25 give 40000000.
        if (m_oMyVideoEngine->StartCapture(iCaptureId, iWidth, iHeight, 1000000000LL / iFrameRate)) {
            // The member is set only once capture runs, so -1 reliably means that there is no
            // device to stop or to render from.
            m_iCaptureId = iCaptureId;
            ClientBase::m_iMyCameraStatus = 1;
            LOG_WRITE("VideoEngineWrapper::StartCaptureVideo", 0, "leave, oCaptureCapability.m_iWidth = %d", iWidth);
            return true;
        }
        LOG_WRITE("VideoEngineWrapper::StartCaptureVideo", 2, "StartCapture failed, oCaptureCapability.m_iWidth = %d",
                  iWidth);
        // Failed types are followed in the order 1, 5, 9, 13. Starting at 5 allows two more
        // attempts; type 13, or a type outside this chain, ends the loop after its failure, which
        // keeps it finite.
        if (iType == 1)
            g_iCaptureResolutionType = 5;
        else if (iType == 5)
            g_iCaptureResolutionType = 9;
        else if (iType == 9)
            g_iCaptureResolutionType = 13;
        else {
            LOG_WRITE("VideoEngineWrapper::StartCaptureVideo", 2,
                      "FINAL: StartCapture failed and give it up, oCaptureCapability.m_iWidth = %d", iWidth);
            // The device was created but never reached m_iCaptureId, so StopCaptureVideo could not
            // release it later; it has to be deleted here.
            m_oMyVideoEngine->DeleteCaptureDevice(iCaptureId);
            return false;
        }
    }
}

// Returns true in every case. Engine failures are logged, yet the id, the status and the debugging
// flag are reset regardless, so a new StartCaptureVideo begins from a known state. Calling it with
// no camera open is harmless.
bool VideoEngineWrapper::StopCaptureVideo()
{
    LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 0, "enter, m_iCaptureId = %d", m_iCaptureId);
    if (m_iCaptureId != -1) {
        if (!m_oMyVideoEngine->StopCapture(m_iCaptureId))
            LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 2, "StopCapture() return -1");
        LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 0, "before m_vie_capture->ReleaseCaptureDevice()");
        if (!m_oMyVideoEngine->DeleteCaptureDevice(m_iCaptureId))
            LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 2, "ReleaseCaptureDevice() return -1");
        m_iCaptureId = -1;
    }
    ClientBase::m_iMyCameraStatus = 0;
    m_bDebuggingCamera = false;
    // Posted for users with type bit 2 while the host does not allow attendees to open a camera.
    // It comes after the status has gone to 0, so a GUI handler that reads the status does not
    // find the old one.
    if (!ClientBase::m_bHostAllowAttendeeToOpenCamera && (ClientBase::m_iUserType & 2)) {
        ClientBase::PostToGUI(VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI, 0, nullptr);
        LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 0, "VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI");
    }
    LOG_WRITE("VideoEngineWrapper::StopCaptureVideo", 0, "leave");
    return true;
}

// Changes the camera while the feeds keep their channels. Sending and rendering stop first because
// both are tied to m_iCaptureId, which StopCaptureVideo clears; afterwards ResumeSendVideo
// attaches the same channels to the new capture id.
bool VideoEngineWrapper::SwapCaptureVideo(const VideoDevice& uDevice)
{
    PauseSendVideo();
    StopRenderVideo(ClientBase::m_iUserId);
    StopCaptureVideo();
    if (StartCaptureVideo(uDevice)) {
        StartRenderVideo(ClientBase::m_iUserId);
        return ResumeSendVideo();
    }
    LOG_WRITE("VideoEngineWrapper::SwapCaptureVideo", 2, "StartCaptureVideo() failed");
    // Overrides the 0 that StopCaptureVideo stored, so a failed swap can be told apart from a
    // camera that was closed. The feeds stay assigned but paused.
    ClientBase::m_iMyCameraStatus = 2;
    return false;
}

// Gives a feed its send channel on the first call and reconfigures that channel on later ones. It
// only prepares the channel; StartSendVideo makes it send. The resolution type supplies width and
// height through the table, and the bit rates are in kbit/s.
bool VideoEngineWrapper::SetupSendChannel(int iCameraFeedId, int iCameraResolutionType, int iStartBitRate,
                                          int iTargetBitRate, int iMinBitRate, int iFrameRate, int iSSRC)
{
    if (iCameraResolutionType > 30) {
        LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2, "iCameraResolutionType = %d, MAX_CAMERA_RESOLUTION_FORMAT = %d",
                  iCameraResolutionType, MAX_CAMERA_RESOLUTION_FORMAT);
        return false;
    }
    if (m_bDebuggingCamera)
        return true;
    // The feed id indexes a table of 129 entries; the router never sends more.
    if (!IsFeedInRange(iCameraFeedId)) {
        LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2, "OUT OF RANGE!!! iCameraFeedId = %d", iCameraFeedId);
        return false;
    }
    VideoCodecSetting uSetting;
    uSetting.m_iWidth = CameraResolutionTable::GetWidth(iCameraResolutionType);
    uSetting.m_iHeight = CameraResolutionTable::GetHeight(iCameraResolutionType);
    uSetting.m_iFrameRate = iFrameRate;
    uSetting.m_iMaxBitRate = iTargetBitRate;
    uSetting.m_iStartBitRate = iStartBitRate;
    uSetting.m_iMinBitRate = iMinBitRate;

    const int iMe = ClientBase::m_iUserId;
    if (IsUserInRange(iMe)) {
        // FrameSizeChanged stores the own camera's real frame size under the own user id; it is 0
        // by 0 or otherwise unusable until a frame has been seen, and then the table size stands.
        const VideoUserChannel& uMine = m_vUserChannel[iMe];
        if (uMine.m_iWidth > 0 && uMine.m_iHeight > 0 && uMine.m_iWidth != uMine.m_iHeight &&
            uSetting.m_iWidth != uSetting.m_iHeight &&
            (uMine.m_iWidth > uMine.m_iHeight) != (uSetting.m_iWidth > uSetting.m_iHeight)) {
            // A camera held upright needs an upright codec: own frames of 720 x 1280 against a
            // table size of 1280 x 720 make the setting 720 x 1280. Square sizes have no
            // orientation and are excluded by the condition.
            std::swap(uSetting.m_iWidth, uSetting.m_iHeight);
            LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2, "!!! warning, width and height are swapped");
        }
    }

    int iSendChannel = m_vSendChannel[iCameraFeedId];
    if (iSendChannel == -1) {
        LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 0, "new iCameraFeedId = %d", iCameraFeedId);
        bool bFromPool = false;
        if (!m_vSendChannelPool.empty()) {
            // The channel is only looked at here and leaves the pool after its setup has
            // succeeded, so a failed setup leaves the pool as it was.
            iSendChannel = m_vSendChannelPool.front();
            bFromPool = true;
        } else if (!m_oMyVideoEngine->CreateChannel(iSendChannel, true)) {
            const int iErrorCode = errno;
            LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2,
                      "m_oMyVideoEngine->CreateChannel() failed, iSendChannel = %d, iErrorCode = %d, sError = %s",
                      iSendChannel, iErrorCode, std::strerror(iErrorCode));
            return false;
        }
        if (!m_oMyVideoEngine->SetupSendChannel(iSendChannel, iCameraFeedId, iSSRC, m_bUse800 ? 0 : 1, &uSetting, false)) {
            LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2, "m_oMyVideoEngine->SetupSendChannel() failed.");
            // A channel made just now goes to the pool rather than being lost.
            if (!bFromPool)
                m_vSendChannelPool.push_back(iSendChannel);
            return false;
        }
        if (bFromPool)
            m_vSendChannelPool.pop_front();
        // The feed becomes visible to StartSendVideo and the RTCP path only now, with a channel
        // that is fully set up.
        m_vSendChannel[iCameraFeedId] = iSendChannel;
        LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 0, "iSendChannel = %d", iSendChannel);
    } else {
        LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 0, "existing iCameraFeedId = %d", iCameraFeedId);
        // The last argument tells the engine that the channel is already in use by this feed. If
        // it fails, the feed keeps its channel.
        if (!m_oMyVideoEngine->SetupSendChannel(iSendChannel, iCameraFeedId, iSSRC, m_bUse800 ? 0 : 1, &uSetting, true)) {
            LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 2,
                      "m_oMyVideoEngine->SetupSendChannel() failed. iCameraFeedId = %d", iCameraFeedId);
            return false;
        }
    }
    LOG_WRITE("VideoEngineWrapper::SetupSendChannel", 0, "leave.");
    return true;
}

// Starts one feed, or every feed when the id is -1. Feeds without a channel are skipped, so true
// can also mean that there was nothing to start. The first engine failure returns at once and
// leaves the later feeds unstarted.
bool VideoEngineWrapper::StartSendVideo(int iCameraFeedId)
{
    if (m_bDebuggingCamera)
        return true;
    for (int iFeed = 0; iFeed < MAX_CAMERA_FEED; ++iFeed) {
        if (iCameraFeedId != -1 && iFeed != iCameraFeedId)
            continue;
        const int iChannel = m_vSendChannel[iFeed];
        if (iChannel == -1)
            continue;
        if (!m_oMyVideoEngine->StartSendChannel(m_iCaptureId, iChannel)) {
            LOG_WRITE("VideoEngineWrapper::StartSendVideo", 2,
                      "m_oMyVideoEngine->StartSendChannel failed, m_iCaptureId = %d, iChannel = %d", m_iCaptureId, iChannel);
            return false;
        }
    }
    return true;
}

// Ends one feed, or all with -1, and returns the channels to the pool; the feed then needs
// SetupSendChannel before it can send again. PauseSendVideo is the variant that keeps the
// assignment.
bool VideoEngineWrapper::StopSendVideo(int iCameraFeedId)
{
    LOG_WRITE("VideoEngineWrapper::StopSendVideo", 0, "enter, iCameraFeedId = %d", iCameraFeedId);
    for (int iFeed = 0; iFeed < MAX_CAMERA_FEED; ++iFeed) {
        if (iCameraFeedId != -1 && iFeed != iCameraFeedId)
            continue;
        const int iChannel = m_vSendChannel[iFeed];
        if (iChannel == -1)
            continue;
        m_oMyVideoEngine->StopSendChannel(iChannel);
        // Returned at the front, where SetupSendChannel takes its next channel, so the channel
        // used last is reused first.
        m_vSendChannelPool.push_front(iChannel);
        m_vSendChannel[iFeed] = -1;
    }
    if (iCameraFeedId == -1)
        LOG_WRITE("VideoEngineWrapper::StopSendVideo", 0, "all CameraFeeds removed");
    else
        LOG_WRITE("VideoEngineWrapper::StopSendVideo", 0, "removed iCameraFeedId = %d", iCameraFeedId);
    // Sending that begins again later should open with a complete picture, because a viewer cannot
    // decode frames that depend on ones it never received.
    m_oWebcamVideoEncoder->RequestKeyFrame();
    return true;
}

// Stops the engine side but leaves m_vSendChannel filled, which is what lets ResumeSendVideo
// restart exactly these feeds.
bool VideoEngineWrapper::PauseSendVideo()
{
    LOG_WRITE("VideoEngineWrapper::PauseSendVideo", 0, "enter, iCameraFeedId = %d", -1);
    for (int iChannel : m_vSendChannel)
        if (iChannel != -1)
            m_oMyVideoEngine->StopSendChannel(iChannel);
    LOG_WRITE("VideoEngineWrapper::PauseSendVideo", 0, "all CameraFeeds paused");
    return true;
}

// Restarts each assigned feed from the current m_iCaptureId, which may be another device than
// before the pause. As in StartSendVideo, the first failure ends the loop.
bool VideoEngineWrapper::ResumeSendVideo()
{
    LOG_WRITE("VideoEngineWrapper::ResumeSendVideo", 0, "enter, iCameraFeedId = %d", -1);
    if (m_bDebuggingCamera)
        return true;
    for (int iChannel : m_vSendChannel) {
        if (iChannel == -1)
            continue;
        if (!m_oMyVideoEngine->StartSendChannel(m_iCaptureId, iChannel)) {
            LOG_WRITE("VideoEngineWrapper::ResumeSendVideo", 2,
                      "m_oMyVideoEngine->StartSendChannel() failed, m_iCaptureId = %d, iChannel = %d, iCameraFeedId = -1",
                      m_iCaptureId, iChannel);
            return false;
        }
    }
    LOG_WRITE("VideoEngineWrapper::ResumeSendVideo", 0, "leave, iCameraFeedId = %d", -1);
    return true;
}

// The own camera is rendered straight from the capture device, so StartCaptureVideo has to come
// first. Other users are rendered from their receive channel, which exists once ReceiveVideoPacket
// has seen their RTP. The last argument of StartRenderChannel tells the engine which kind of id it
// gets.
bool VideoEngineWrapper::StartRenderVideo(int iUserId)
{
    LOG_WRITE("VideoEngineWrapper::StartRenderVideo", 0, "enter, iUserId = %d", iUserId);
    if (iUserId == ClientBase::m_iUserId) {
        if (m_bDebuggingCamera)
            return true;
        if (m_iCaptureId == -1) {
            LOG_WRITE("VideoEngineWrapper::StartRenderVideo", 2, "m_oMyVideoEngine->StartSendChannel failed, m_iCaptureId = -1");
            return false;
        }
        if (!m_oMyVideoEngine->StartRenderChannel(iUserId, m_iCaptureId, true)) {
            LOG_WRITE("VideoEngineWrapper::StartRenderVideo", 2, "m_oMyVideoEngine->StartRenderChannel failed, m_iCaptureId = -1");
            return false;
        }
        return true;
    }
    // The range test must stay on the left, as it guards the table access on the right.
    if (!IsUserInRange(iUserId) || m_vUserChannel[iUserId].m_iReceiveChannel == -1) {
        LOG_WRITE("VideoEngineWrapper::StartRenderVideo", 2, "iReceiveChannel = -1");
        return false;
    }
    const int iReceiveChannel = m_vUserChannel[iUserId].m_iReceiveChannel;
    if (!m_oMyVideoEngine->StartRenderChannel(iUserId, iReceiveChannel, false)) {
        LOG_WRITE("VideoEngineWrapper::StartRenderVideo", 2, "m_oMyVideoEngine->StartRenderChannel() failed iReceiveChannel = %d",
                  iReceiveChannel);
        return false;
    }
    return true;
}

// Nothing being rendered counts as success, so CloseAllChannels can call this for each possible
// user id without checking first.
bool VideoEngineWrapper::StopRenderVideo(int iUserId)
{
    if (iUserId == ClientBase::m_iUserId) {
        if (m_bDebuggingCamera || m_iCaptureId == -1)
            return true;
        if (!m_oMyVideoEngine->StopRenderChannel(iUserId, m_iCaptureId, true)) {
            LOG_WRITE("VideoEngineWrapper::StopRenderVideo", 2, "m_iCaptureId = %d", m_iCaptureId);
            return false;
        }
        return true;
    }
    if (!IsUserInRange(iUserId) || m_vUserChannel[iUserId].m_iReceiveChannel == -1)
        return true;
    return m_oMyVideoEngine->StopRenderChannel(iUserId, m_vUserChannel[iUserId].m_iReceiveChannel, false);
}

// Undoes what ReceiveVideoPacket or PlayVideoPacket set up for one user. A user who has nothing to
// remove gives true; only an id out of range gives false.
bool VideoEngineWrapper::RemoveReceiveChannel(int iUserId)
{
    if (!IsUserInRange(iUserId)) {
        LOG_WRITE("VideoEngineWrapper::RemoveReceiveChannel", 2, "OUT OF RANGE!!! iUserId = %d, MAX_USER = %d", iUserId,
                  MAX_USER);
        return false;
    }
    // In player mode a user's pictures come from a decoder instead of an engine channel, so
    // dropping the decoder completes the removal.
    if (g_bRecordPlay && m_vDecoder[iUserId]) {
        m_vDecoder[iUserId].reset();
        return true;
    }
    VideoUserChannel& uUser = m_vUserChannel[iUserId];
    if (uUser.m_iReceiveChannel == -1)
        return true;
    const int iChannel = uUser.m_iReceiveChannel;
    // Has to run before m_iReceiveChannel is cleared: StopRenderVideo looks the channel up there
    // and would return without stopping anything once it is -1.
    StopRenderVideo(iUserId);
    m_oMyVideoEngine->StopReceiveChannel(iChannel);
    m_vReceiveChannelPool.push_front(iChannel);
    uUser.m_iReceiveChannel = -1;
    LOG_WRITE("VideoEngineWrapper::RemoveReceiveChannel", 0, "removed channel %d, userid = %d", iChannel, iUserId);
    return true;
}

// Channels appear by themselves with a sender's first RTP packet, so this is the counterpart that
// takes them back once the user is gone from the camera list. The loop runs over user ids, not
// over the pool, so RemoveReceiveChannel may change the pool meanwhile.
void VideoEngineWrapper::UpdateReceiveVideoList(const std::vector<CameraParticipant>& vCameras)
{
    for (int iUserId = 0; iUserId < MAX_USER; ++iUserId) {
        const int iChannel = m_vUserChannel[iUserId].m_iReceiveChannel;
        if (iChannel == -1)
            continue;
        const bool bListed = std::any_of(vCameras.begin(), vCameras.end(),
                                         [iUserId](const CameraParticipant& u) { return u.m_hUserId == iUserId; });
        if (!bListed) {
            LOG_WRITE("VideoEngineWrapper::UpdateReceiveVideoList", 0, "receive channel %d for UserId %d is removed.",
                      iChannel, iUserId);
            RemoveReceiveChannel(iUserId);
        }
    }
}

// Turns the send codecs when the own camera changes between landscape and portrait. Only the
// orientation matters here, not the size, so a square frame changes nothing.
void VideoEngineWrapper::VideoFrameSizeChange(int iWidth, int iHeight)
{
    if (iWidth == iHeight)
        return;
    for (int iChannel : m_vSendChannel) {
        if (iChannel == -1)
            continue;
        if (!m_oMyVideoEngine->IsInitialized()) {
            LOG_WRITE("MyVideoEngine::AdjustSendCodec", 2, "m_bInitialized is false, iChannel = %d", iChannel);
            continue;
        }
        int iCodecWidth = 0, iCodecHeight = 0, iFrameRate = 0;
        // With true as its last argument the call reads the current codec size and frame rate into
        // the variables; the call with false further down applies new ones.
        if (!m_oMyVideoEngine->AdjustSendCodec(iChannel, &iCodecWidth, &iCodecHeight, &iFrameRate, true))
            continue;
        const bool bFrameLandscape = iHeight < iWidth;
        // A 720 x 1280 frame with a 1280 x 720 codec gives bFrameLandscape false and a codec
        // height below its width, so the codec becomes 720 x 1280. A codec that already matches,
        // or is square, meets neither condition and is left alone.
        if ((bFrameLandscape && iCodecWidth < iCodecHeight) || (!bFrameLandscape && iCodecHeight < iCodecWidth)) {
            LOG_WRITE("VideoEngineWrapper::VideoFrameSizeChange", 0, "new (%d, %d)", iCodecHeight, iCodecWidth);
            int iNewWidth = iCodecHeight, iNewHeight = iCodecWidth;
            m_oMyVideoEngine->AdjustSendCodec(iChannel, &iNewWidth, &iNewHeight, &iFrameRate, false);
        }
    }
}

// Works in both directions: remote senders are asked for a key frame on each receive channel, and
// the own feeds and the webcam encoder produce one, so decoding can restart on either side.
void VideoEngineWrapper::RequestKeyFrames()
{
    for (const VideoUserChannel& uUser : m_vUserChannel)
        if (uUser.m_iReceiveChannel != -1)
            m_oMyVideoEngine->RequestKeyFrame(uUser.m_iReceiveChannel);
    for (int iChannel : m_vSendChannel)
        if (iChannel != -1)
            m_oMyVideoEngine->SendKeyFrame(iChannel);
    m_oWebcamVideoEncoder->RequestKeyFrame();
}

// Rendering stops first, while the user table still holds the receive channels that
// StopRenderVideo looks up. After this m_bInitialized is false and the pools are empty, so
// InitVideoEngine has to run before the wrapper is used again.
void VideoEngineWrapper::CloseAllChannels()
{
    for (int iUserId = 0; iUserId < MAX_USER; ++iUserId)
        StopRenderVideo(iUserId);
    // Moves the assigned send channels back into the pool, so the loop below deletes them together
    // with the unused ones.
    StopSendVideo(-1);
    for (int iChannel : m_vSendChannelPool)
        m_oMyVideoEngine->DeleteChannel(iChannel);
    for (int iChannel : m_vReceiveChannelPool)
        m_oMyVideoEngine->DeleteChannel(iChannel);
    m_vSendChannelPool.clear();
    m_vReceiveChannelPool.clear();
    m_bInitialized = false;
}

// Decodes one packet at once on the calling thread, with a decoder that is created on the user's
// first packet and kept, since later frames build on earlier ones. The result is true even when
// decoding fails or the user id is out of range; failures show up in the log and in HasDecoder.
bool VideoEngineWrapper::PlayVideoPacket(int iUserId, int iCameraFeedId, const uint8_t* sPayload, int iPayloadLength)
{
    if (!IsUserInRange(iUserId))
        return true;
    std::unique_ptr<MyWebcamVideoDecoder>& oDecoder = m_vDecoder[iUserId];
    if (!oDecoder)
        oDecoder = std::make_unique<MyWebcamVideoDecoder>(iUserId, this);
    // Cleared for each packet, so that the value logged after a failure belongs to this packet and
    // not to an earlier one.
    oDecoder->m_bDrop = false;
    // Feed id 1 marks a still picture here, which is passed on to the decoder.
    const bool bStill = iCameraFeedId == 1;
    if (!oDecoder->Decode(sPayload, iPayloadLength, bStill)) {
        LOG_WRITE("VideoEngineWrapper::PlayVideoPacket", 2, "iUserId = %d, Decode() failed, length = %d, still = %s, skip = %s",
                  iUserId, iPayloadLength, bStill ? "true" : "false", oDecoder->m_bDrop ? "true" : "false");
        // The next packet of this sender starts a new decoder, which waits for a key frame.
        oDecoder.reset();
    }
    return true;
}

// Entry for live packets from other users. An image packet finds or creates the sender's receive
// channel before it is passed on; an RTCP packet concerns one of the own feeds. False means that
// the packet was dropped; a command of another kind is ignored with true.
bool VideoEngineWrapper::ReceiveVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId, const uint8_t* sPayload,
                                            int iPayloadLength)
{
    if (!IsUserInRange(iFromUserId)) {
        LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2, "OUT OF RANGE!!! oVMediaPacket->m_hFromUserId = %d, MAX_USER = %d",
                  iFromUserId, MAX_USER);
        return false;
    }
    if (m_iVideoLoss > 0) {
        const int lRandom = std::rand() % 32768;
        // Maps the random number to 0 to 100. With a loss of 5, values up to 1638 give 0 to 4 and
        // are dropped, which is about 5 in 100. The product stays below 3.3 million, so it fits an
        // int. The drop comes before the command is looked at and therefore hits RTP and RTCP
        // alike.
        const int iPercent = lRandom * 100 / 32767;
        if (iPercent < m_iVideoLoss) {
            LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 0, "lRandom = %d < m_iVideoLoss = %d", iPercent, m_iVideoLoss);
            return false;
        }
    }
    // The feed id indexes a table of 129 entries.
    if (!IsFeedInRange(iCameraFeedId)) {
        LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2, "OUT OF RANGE!!! oVMediaPacket->m_iCameraFeedId = %d",
                  iCameraFeedId);
        return false;
    }
    if (iCommand == VPRESENTER_SEND_IMAGE_VVIEWER) {
        // The sender's SSRC sits in bytes 8 to 11 of the RTP header; a packet too short for
        // that header cannot be an RTP packet and is dropped.
        ByteReader oRtp(sPayload, iPayloadLength > 0 ? size_t(iPayloadLength) : 0);
        uint32_t uSSRC = 0;
        if (!oRtp.Skip(8) || !oRtp.ReadU32(uSSRC)) {
            LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2, "RTP packet too short, length = %d, hFromUserId = %d",
                      iPayloadLength, iFromUserId);
            return false;
        }
        const int iSSRC = static_cast<int>(uSSRC);
        VideoUserChannel& uUser = m_vUserChannel[iFromUserId];
        // The first image of a user assigns a channel: from the pool if one is free, otherwise
        // newly created. It is then set up, started and rendered, in that order.
        if (uUser.m_iReceiveChannel == -1) {
            int iChannel = -1;
            bool bFromPool = false;
            if (!m_vReceiveChannelPool.empty()) {
                iChannel = m_vReceiveChannelPool.front();
                bFromPool = true;
            } else if (!m_oMyVideoEngine->CreateChannel(iChannel, false)) {
                LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2,
                          "m_oMyVideoEngine->CreateChannel(iChannel, false) failed, iChannel = %d", iChannel);
                return false;
            }
            // A channel that fails part-way leaves the pool and stays unassigned.
            if (bFromPool)
                m_vReceiveChannelPool.pop_front();
            if (!m_oMyVideoEngine->SetupReceiveChannel(iChannel, iCameraFeedId, iSSRC, iFromUserId, false)) {
                LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2,
                          "m_oMyVideoEngine->SetupReceiveChannel() failed, iChannel = %d, oVMediaPacket->m_iCameraFeedId = %d, "
                          "oVMediaPacket->m_hFromUserId = %d",
                          iChannel, iCameraFeedId, iFromUserId);
                return false;
            }
            if (!m_oMyVideoEngine->StartReceiveChannel(iChannel)) {
                LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2, "m_oMyVideoEngine->StartReceiveChannel() failed, iChannel = %d",
                          iChannel);
                return false;
            }
            if (!m_oMyVideoEngine->StartRenderChannel(iFromUserId, iChannel, false)) {
                LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2, "m_oMyVideoEngine->StartRenderChannel() failed, iChannel = %d",
                          iChannel);
                return false;
            }
            // A new sender may also be a new viewer of the own camera; a key frame on each own
            // feed lets a viewer start decoding without the frames sent earlier.
            for (int iSendChannel : m_vSendChannel)
                if (iSendChannel != -1)
                    m_oMyVideoEngine->SendKeyFrame(iSendChannel);
            LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 0, "added channel %d, hFromUserId = %d, CameraFeedId  = %d",
                      iChannel, iFromUserId, iCameraFeedId);
            // The tables are filled after every engine call has succeeded, so a receive channel
            // other than -1 is one that has been started and is being rendered. The entry in
            // m_vSendingUser lets SendRTCP find the user behind a feed.
            uUser.m_iCameraFeedId = iCameraFeedId;
            uUser.m_iReceiveChannel = iChannel;
            m_vSendingUser[iCameraFeedId] = iFromUserId;
        } else if (uUser.m_iCameraFeedId != iCameraFeedId) {
            const int iChannel = uUser.m_iReceiveChannel;
            if (!m_oMyVideoEngine->SetupReceiveChannel(iChannel, iCameraFeedId, iSSRC, iFromUserId, true)) {
                LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 2,
                          "SetLocalSSRC() failed, channel %d, hFromUserId = %d, new CameraFeedId  = %d", iChannel,
                          iFromUserId, iCameraFeedId);
                // A channel that could not be switched goes back to the pool, so the user's next
                // image packet starts over with the path for a new sender.
                RemoveReceiveChannel(iFromUserId);
                return false;
            }
            uUser.m_iCameraFeedId = iCameraFeedId;
            m_vSendingUser[iCameraFeedId] = iFromUserId;
            LOG_WRITE("VideoEngineWrapper::ReceiveVideoPacket", 0,
                      "existing channel %d, hFromUserId = %d, use another CameraFeedId  = %d", iChannel, iFromUserId,
                      iCameraFeedId);
        }
        // Reached by new, switched and unchanged senders alike, so the packet that caused a
        // channel to be assigned is itself decoded and not lost.
        m_oMyVideoEngine->ReceivedRTPPacket(uUser.m_iReceiveChannel, sPayload, iPayloadLength);
    } else if (iCommand == VVIEWER_SEND_RTCP_VPRESENTER) {
        // A report can still arrive after StopSendVideo has cleared the feed; without a channel it
        // is ignored.
        if (m_vSendChannel[iCameraFeedId] != -1)
            m_oMyVideoEngine->ReceivedRTCPPacket(m_vSendChannel[iCameraFeedId], sPayload, iPayloadLength);
    }
    return true;
}

// Set from UpdateDisplayListAtClient for each camera in the list and read by SendRTCP, which is
// silent about users who are not shown.
void VideoEngineWrapper::SetUserDisplaying(int iUserId, bool bDisplaying)
{
    if (IsUserInRange(iUserId))
        m_vUserChannel[iUserId].m_bIsDisplaying = bDisplaying;
}

int VideoEngineWrapper::GetSendChannel(int iCameraFeedId) const
{
    // The range test comes before the indexing, and -1 answers both an id out of range and a feed
    // without a channel, so callers need one comparison.
    return IsFeedInRange(iCameraFeedId) ? m_vSendChannel[iCameraFeedId].load() : -1;
}

int VideoEngineWrapper::GetSendingUser(int iCameraFeedId) const
{
    return IsFeedInRange(iCameraFeedId) ? m_vSendingUser[iCameraFeedId].load() : -1;
}

// Returns a copy, so changing it has no effect on the table; an id out of range gives a default
// entry.
VideoUserChannel VideoEngineWrapper::GetUserChannel(int iUserId) const
{
    return IsUserInRange(iUserId) ? m_vUserChannel[iUserId] : VideoUserChannel();
}

bool VideoEngineWrapper::HasDecoder(int iUserId) const
{
    return IsUserInRange(iUserId) && m_vDecoder[iUserId] != nullptr;
}

// Packs the loss into byte 0 and the bandwidth into bytes 1 to 4, highest byte first. A bandwidth
// of 300000 gives 0, 4, 147, 224, as 4 * 65536 + 147 * 256 + 224 = 300000. If either value is -1,
// meaning not known, all five bytes stay 0.
std::array<uint8_t, 5> VideoEngineWrapper::MakeRTCPExtra(int iFractionLost, int iBandwidth)
{
    std::array<uint8_t, 5> vExtra {};
    if (iFractionLost == -1 || iBandwidth == -1)
        return vExtra;
    // The cast keeps the low eight bits, so the loss has to lie within 0 to 255 to arrive
    // unchanged.
    vExtra[0] = static_cast<uint8_t>(iFractionLost);
    vExtra[1] = static_cast<uint8_t>((iBandwidth / 65536) / 256);
    vExtra[2] = static_cast<uint8_t>((iBandwidth / 65536) % 256);
    vExtra[3] = static_cast<uint8_t>((iBandwidth % 65536) / 256);
    vExtra[4] = static_cast<uint8_t>(iBandwidth % 256);
    return vExtra;
}

// Outgoing video of the live client. In player mode nothing is sent. The packet goes over UDP
// to the video router when the UDP connection is up, else through the meeting connection
// (command 245). The engine always sees the length, as a transport drops what it cannot send.
int VideoEngineWrapper::SendPacket(int iCameraFeedId, const uint8_t* sData, int iLength)
{
    if (g_bRecordPlay || sData == nullptr || iLength <= 0)
        return iLength;
    const std::vector<uint8_t> vPacket = VideoPacketRoad::WriteVideoPacket(
        ClientBase::m_iUserId, VideoPacketRoad::VPRESENTER_SEND_IMAGE_VVIEWER, iCameraFeedId, nullptr, sData, iLength);
    SendVideoPacket(vPacket, "VPRESENTER_SEND_IMAGE_VVIEWER : m_lTotalLength = %d",
                    "VPRESENTER_SEND_IMAGE_VVIEWER via PARTICIPANT_TUNNELING_VROUTER : m_lTotalLength = %d");
    return iLength;
}

// Sends a receiver report with loss and bandwidth in front of it as extra data. Like SendPacket it
// returns the full length even when nothing is sent, so the engine does not take a suppressed
// report for a transport error.
int VideoEngineWrapper::SendRTCP(int iCameraFeedId, const uint8_t* sData, int iLength, int iFractionLost,
                                 int iBandwidth)
{
    if (g_bRecordPlay || sData == nullptr || iLength <= 0)
        return iLength;
    // Only reports about received feeds, and only while their sender is displayed.
    if (GetSendChannel(iCameraFeedId) != -1 || !IsFeedInRange(iCameraFeedId))
        return iLength;
    // A feed whose sender is not known yet holds -1 and its report still goes out; once the sender
    // is known, the user must be in range and displayed.
    const int iSender = m_vSendingUser[iCameraFeedId];
    if (iSender != -1 && (!IsUserInRange(iSender) || !m_vUserChannel[iSender].m_bIsDisplaying))
        return iLength;
    const std::array<uint8_t, 5> vExtra = MakeRTCPExtra(iFractionLost, iBandwidth);
    const std::vector<uint8_t> vPacket =
        VideoPacketRoad::WriteVideoPacket(ClientBase::m_iUserId, VideoPacketRoad::VVIEWER_SEND_RTCP_VPRESENTER,
                                                iCameraFeedId, vExtra.data(), int(vExtra.size()), sData, iLength);
    SendVideoPacket(vPacket, "VVIEWER_SEND_RTCP_VPRESENTER : m_lTotalLength = %d",
                    "VVIEWER_SEND_RTCP_VPRESENTER via PARTICIPANT_TUNNELING_VROUTER: m_lTotalLength = %d");
    return iLength;
}

// Each format string must contain exactly one %d, which receives the packet size. The two texts
// exist so that the trace shows which way the packet went.
void VideoEngineWrapper::SendVideoPacket(const std::vector<uint8_t>& vPacket, const char* sUdpFormat,
                                         const char* sTunnelFormat)
{
    if (ClientBase::m_bUDPClientToServerConnected) {
        if (ClientBase::m_iTraceLevel & TraceBit::MEDIA_SEND)
            LOG_WRITE("VideoEngineWrapper::SendVideoPacket", 0, sUdpFormat, int(vPacket.size()));
        VideoPacketRoad::QueueUdpPacket(vPacket);
        return;
    }
    if (ClientBase::m_iTraceLevel & TraceBit::MEDIA_SEND)
        LOG_WRITE("VideoEngineWrapper::SendVideoPacket", 0, sTunnelFormat, int(vPacket.size()));
    // With UDP down and no tunnel function installed the packet is dropped silently; video
    // tolerates loss, and nothing is stored for later.
    if (VideoPacketRoad::m_pSendTunnelledPacket != nullptr)
        VideoPacketRoad::m_pSendTunnelledPacket(vPacket.data(), int(vPacket.size()));
}

void VideoEngineWrapper::TraceText(const char* sText)
{
    if (sText == nullptr)
        return;
    if (std::strstr(sText, "process_thread_impl.cc") != nullptr) {
        // exchange sets the flag and returns its old value in one step, so even with several
        // engine threads calling at once a single message from this source gets through and the
        // repeats are discarded.
        if (m_bProcessThreadTraceSeen.exchange(true))
            return;
    }
    // The helper thread writes it, so engine threads never wait on the log file; before the
    // client has a helper thread the text goes straight to the log.
    MyLog* pLog = g_oMyLog;
    if (pLog == nullptr)
        return;
    VideoPacketRoad::PostHelperTextFunction pPost = VideoPacketRoad::m_pPostHelperText.load();
    // A false from the helper means that it did not take the text, and then it is written directly
    // on the calling thread.
    if (pPost == nullptr || !pPost(sText))
        pLog->WriteText(sText);
}

// Records the frame size for any valid user, and for the own camera also queues an item for the
// video client thread. The queue matters because this can be called from another thread, while the
// send codecs are changed on the client's own.
bool VideoEngineWrapper::FrameSizeChanged(int iUserId, int iWidth, int iHeight)
{
    // For the own id these are the values that SetupSendChannel later compares with the table size
    // to decide on the orientation.
    if (IsUserInRange(iUserId)) {
        m_vUserChannel[iUserId].m_iWidth = iWidth;
        m_vUserChannel[iUserId].m_iHeight = iHeight;
    }
    // The own camera turned: the video client re-orients the send codecs on its thread.
    if (iUserId == ClientBase::m_iUserId && VideoPacketRoad::m_oVideoClientInboundQueue != nullptr) {
        char sExtra[64];
        // The added 1 counts the terminating zero, so the text stays a proper C string inside the
        // packet: "Width=1280\rHeight=720" has 21 characters and gives 22. Even two ints of full
        // length stay well below the 64 bytes.
        const int iExtraLength = std::snprintf(sExtra, sizeof(sExtra), "Width=%d\rHeight=%d", iWidth, iHeight) + 1;
        OwnedVMediaPacket oItem(new VMediaPacket());
        oItem->m_hFromUserId = static_cast<uint16_t>(iUserId);
        oItem->m_iVCommand = VideoPacketRoad::VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER;
        oItem->m_sExtra = sExtra;
        oItem->m_hExtraLength = static_cast<uint16_t>(iExtraLength);
        // WriteHeader copies the extra text into the item's buffer, which the item owns from
        // then on, whether it goes on or is dropped here.
        if (oItem->WriteHeader(nullptr))
            VideoPacketRoad::m_oVideoClientInboundQueue.load()->Push(std::move(oItem));
    }
    return true;
}

// The result tells the caller who has the image: true when the pixel buffer was passed on to a
// CameraFrame, false when the caller still has it. False is therefore also the normal result with
// bConvert, where a converted copy is delivered.
bool VideoEngineWrapper::DeliverFrame(bool bConvert, RawVideoFrame* uRawVideoFrame)
{
    // AssignResolution fills this value when the display list is computed, so frames are refused
    // until the own camera has been given a viewer type between 1 and 28.
    const int iViewer = ClientBase::m_iMyCameraViewerResolution;
    if (iViewer < 1 || iViewer > 28) {
        LOG_WRITE("VideoEngineWrapper::DeliverFrame", 2, "ClientBase::m_iMyCameraViewerResolution = %d", iViewer);
        return false;
    }
    if (uRawVideoFrame == nullptr)
        return false;
    if (bConvert) {
        if (uRawVideoFrame->m_hWidth == 0 || uRawVideoFrame->m_hHeight == 0) {
            LOG_WRITE("VideoEngineWrapper::DeliverFrame", 2, "uRawVideoFrame.m_hWidth = %d, uRawVideoFrame.m_hHeight = %d",
                      uRawVideoFrame->m_hWidth, uRawVideoFrame->m_hHeight);
            return false;
        }
        // Without a video window there is nobody to show the frame to, so the conversion is
        // spared.
        if (ClientBase::m_hVideoWindowController == 0) {
            LOG_WRITE("VideoEngineWrapper::DeliverFrame", 2, "ClientBase::m_hVideoWindowController = NULL");
            return false;
        }
        // The copy goes to the GUI layer; the caller keeps and frees its own frame.
        DecodedImageCallback(uRawVideoFrame);
        return false;
    }
    if (uRawVideoFrame->m_hWidth == 0 || uRawVideoFrame->m_hHeight == 0) {
        LOG_WRITE("VideoEngineWrapper::DeliverFrame", 2, "FAILED: uRawVideoFrame.m_hWidth = %d, uRawVideoFrame.m_hHeight = %d",
                  uRawVideoFrame->m_hWidth, uRawVideoFrame->m_hHeight);
        return false;
    }
    if (ClientBase::m_hVideoWindowController == 0) {
        LOG_WRITE("VideoEngineWrapper::DeliverFrame", 2, "ClientBase::m_hVideoWindowController");
        return false;
    }
    CameraFrame* pFrame = new CameraFrame();
    pFrame->m_hUserId = uRawVideoFrame->m_hUserId;
    pFrame->m_hWidth = uRawVideoFrame->m_hWidth;
    pFrame->m_hHeight = uRawVideoFrame->m_hHeight;
    // The pixels are not copied: the new frame takes over the image pointer, and the true below
    // tells the caller to leave that buffer alone.
    pFrame->m_pPixels = static_cast<uint8_t*>(uRawVideoFrame->m_sImage);
    ExecuteCameraFrame(pFrame);
    return true;
}

// Converts a decoded frame into a CameraFrame and hands it to the GUI layer. The input frame stays
// with the caller, and false is returned on every path, so the result says nothing about success.
bool VideoEngineWrapper::DecodedImageCallback(RawVideoFrame* uRawVideoFrame)
{
    if (uRawVideoFrame == nullptr)
        return false;
    const char* sWhy = nullptr;
    // A null result comes with the reason in sWhy, which is used for the log line only.
    std::unique_ptr<CameraFrame> pFrame = MyVideoEngine::CameraFrameFromDecoded(*uRawVideoFrame, sWhy);
    if (!pFrame) {
        LOG_WRITE("VideoEngineWrapper::DecodedImageCallback", 2, "FAILED: frame %d x %d: %s", uRawVideoFrame->m_hWidth,
                  uRawVideoFrame->m_hHeight, sWhy);
        return false;
    }
    // release gives up ownership because ExecuteCameraFrame either passes the frame to the GUI
    // layer or deletes it; keeping it in the unique_ptr would free it twice.
    ExecuteCameraFrame(pFrame.release());
    return false;
}
