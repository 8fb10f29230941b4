/*
 * Finds a picture source by device name and id, opens it, and runs one thread that reads pictures
 * and passes them on while the capture is started. CreateCapture must succeed before StartCapture.
 * AddRenderer and RemoveRenderer are refused until the capture has started, while sinks can be
 * attached at any time. Run calls the renderers and then the sinks with m_uSinkLock held, so
 * attaching and detaching wait for a picture that is being delivered. The list of registered clips
 * is shared by the whole process and has its own lock.
 */
#include "media/video/MyVideoCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/I420VideoFrame.h"
#include "media/video/MyVideoRenderer.h"
#include "media/video/V4l2Camera.h"
#include "media/video/Y4mFileCamera.h"
#include "support/MyLog.h"

namespace {

// Passed to ReadFrame as its timeout, so it is also about how long StopThread waits for Run to
// notice m_bExit when no picture comes.
constexpr int READ_TIMEOUT_MS = 200;

// Guards g_vFileDevices.
std::mutex g_uFileDeviceLock;
std::vector<std::pair<std::string, std::string>> g_vFileDevices; // name, path

void LogAbort(const char* sFunction)
{
    // errno is copied first because the logging call may change it.
    const int iErrorCode = errno;
    LOG_WRITE(sFunction, 2, "m_oVideoCapture.get() failed, abort, iErrorCode = %d, sError = %s", iErrorCode,
              std::strerror(iErrorCode));
}

} // namespace

MyVideoCapture::MyVideoCapture() = default;

MyVideoCapture::~MyVideoCapture()
{
    // Run reads from m_oSource, so the thread has to end before the source goes. A std::thread
    // destroyed while joinable would also terminate the process.
    StopThread();
    m_oSource.reset();
}

std::vector<MyVideoCapture::VideoDevice> MyVideoCapture::ListDevices()
{
    std::vector<VideoDevice> vDevices;
    {
        // Held only for the clip list and released before the cameras are looked up.
        std::lock_guard<std::mutex> uGuard(g_uFileDeviceLock);
        for (const auto& uFile : g_vFileDevices)
            vDevices.emplace_back(uFile.first, uFile.first);
    }
    for (const V4l2Camera::DeviceInfo& uInfo : V4l2Camera::ListDevices())
        vDevices.emplace_back(uInfo.m_sName, uInfo.m_sId);
    return vDevices;
}

void MyVideoCapture::AddFileDevice(const std::string& sName, const std::string& sPath)
{
    std::lock_guard<std::mutex> uGuard(g_uFileDeviceLock);
    g_vFileDevices.emplace_back(sName, sPath);
}

void MyVideoCapture::RemoveFileDevices()
{
    std::lock_guard<std::mutex> uGuard(g_uFileDeviceLock);
    g_vFileDevices.clear();
}

bool MyVideoCapture::CreateCapture(const VideoDevice& uDevice)
{
    LOG_WRITE("MyVideoCapture::CreateCapture", 0, "name: %s, id: %s", uDevice.first.c_str(), uDevice.second.c_str());
    // A running capture ends before its source is replaced. Attached renderers and sinks stay in
    // their lists and serve the next start.
    StopThread();
    m_bStarted = false;
    m_oSource.reset();
    {
        // The scan goes on after a match, so of two clips with the same name the one registered
        // last is used.
        std::lock_guard<std::mutex> uGuard(g_uFileDeviceLock);
        for (const auto& uFile : g_vFileDevices)
            if (uFile.first == uDevice.second)
                m_oSource = std::make_unique<Y4mFileCamera>(uFile.second);
    }
    if (!m_oSource) {
        // The node is found again by its id (bus info) and name: node numbers change when
        // cameras come and go.
        for (const V4l2Camera::DeviceInfo& uInfo : V4l2Camera::ListDevices())
            if (!m_oSource && uInfo.m_sId == uDevice.second && uInfo.m_sName == uDevice.first)
                m_oSource = std::make_unique<V4l2Camera>(uInfo.m_sPath);
    }
    if (!m_oSource) {
        LogAbort("MyVideoCapture::CreateCapture");
        return false;
    }
    return true;
}

bool MyVideoCapture::StartCapture(const VideoFormat& uFormat)
{
    if (!m_oSource) {
        LogAbort("MyVideoCapture::StartCapture");
        return false;
    }
    m_uFormat = uFormat;
    // A start while already started opens nothing; the result is whether the thread is still
    // running.
    if (m_bStarted)
        return m_bRunning;
    StopThread();
    if (!m_oSource->Open(uFormat.m_iWidth, uFormat.m_iHeight, uFormat.m_lInterval))
        return false;
    // Set only once the source is open, so a failed open leaves the capture stopped and the start
    // can be tried again.
    m_bStarted = true;
    m_bFailed = false;
    // StopThread left this true; Run would leave its loop at once if it were not cleared before
    // the thread starts.
    m_bExit = false;
    m_bRunning = true;
    m_oThread = std::thread([this] { Run(); });
    return true;
}

bool MyVideoCapture::StopCapture()
{
    if (!m_oSource) {
        LogAbort("MyVideoCapture::StopCapture");
        return false;
    }
    if (!m_bStarted) {
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoCapture::StopCapture", 2, "m_oCaptureManager.get() failed, abort, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    // The thread is joined before Close, so no ReadFrame is under way while the source closes.
    StopThread();
    m_oSource->Close();
    m_bStarted = false;
    return true;
}

bool MyVideoCapture::AddRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer)
{
    if (!m_oSource) {
        LogAbort("MyVideoCapture::AddRenderer");
        return false;
    }
    if (!m_bStarted) {
        LOG_WRITE("MyVideoCapture::AddRenderer", 2, "m_oCaptureManager.get() failed, abort, iErrorCode = %d, sError = %s",
                  errno, std::strerror(errno));
        return false;
    }
    if (!oRenderer)
        return false;
    std::lock_guard<std::mutex> uGuard(m_uSinkLock);
    if (std::find(m_vRenderers.begin(), m_vRenderers.end(), oRenderer) == m_vRenderers.end())
        m_vRenderers.push_back(oRenderer);
    return true;
}

bool MyVideoCapture::RemoveRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer)
{
    if (!m_oSource) {
        LogAbort("MyVideoCapture::RemoveRenderer");
        return false;
    }
    if (!m_bStarted) {
        LOG_WRITE("MyVideoCapture::RemoveRenderer", 2,
                  "m_oCaptureManager.get() failed, abort, iErrorCode = %d, sError = %s", errno, std::strerror(errno));
        return false;
    }
    std::lock_guard<std::mutex> uGuard(m_uSinkLock);
    auto it = std::find(m_vRenderers.begin(), m_vRenderers.end(), oRenderer);
    if (it == m_vRenderers.end())
        return false;
    m_vRenderers.erase(it);
    return true;
}

void MyVideoCapture::AttachSink(const void* pOwner, FrameSink fSink)
{
    std::lock_guard<std::mutex> uGuard(m_uSinkLock);
    // An owner has one sink at a time: attaching again replaces the earlier one.
    for (auto& uSink : m_vSinks)
        if (uSink.first == pOwner) {
            uSink.second = std::move(fSink);
            return;
        }
    m_vSinks.emplace_back(pOwner, std::move(fSink));
}

void MyVideoCapture::DetachSink(const void* pOwner)
{
    // Once this returns, the owner's sink is not running and gets no further pictures, because Run
    // holds the same lock around its calls. A sink must not call this itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> uGuard(m_uSinkLock);
    m_vSinks.erase(std::remove_if(m_vSinks.begin(), m_vSinks.end(),
                                  [pOwner](const auto& uSink) { return uSink.first == pOwner; }),
                   m_vSinks.end());
}

void MyVideoCapture::StopThread()
{
    m_bExit = true;
    // False when no thread was started or it was already joined, so repeated calls are fine.
    if (m_oThread.joinable())
        m_oThread.join();
    m_bRunning = false;
}

void MyVideoCapture::Run()
{
    I420VideoFrame oFrame;
    while (!m_bExit) {
        const VideoFrameSource::ReadResult eResult = m_oSource->ReadFrame(oFrame, READ_TIMEOUT_MS);
        if (eResult == VideoFrameSource::READ_TIMEOUT)
            continue;
        if (eResult == VideoFrameSource::READ_FAILED) {
            // An unplugged camera: the capture ends here rather than polling a dead device; the
            // owner's stop (or a new start) cleans up.
            LOG_WRITE("MyVideoCapture::Run", 2, "the camera stopped delivering, capture ended");
            m_bFailed = true;
            break;
        }
        ++m_lFrames;
        std::lock_guard<std::mutex> uGuard(m_uSinkLock);
        for (const std::shared_ptr<MyVideoRenderer>& oRenderer : m_vRenderers) {
            oRenderer->SetSize(oFrame.Width(), oFrame.Height(), 0);
            oRenderer->RenderFrame(oFrame);
        }
        for (const auto& uSink : m_vSinks)
            uSink.second(oFrame);
    }
    // Also reached after a failed read. m_bStarted stays set then, so StopCapture still closes the
    // source.
    m_bRunning = false;
}
