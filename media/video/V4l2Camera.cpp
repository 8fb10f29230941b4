/*
 * Captures pictures from a V4L2 device node and hands them out as I420 frames. Open runs the whole
 * setup in order: open the node, settle the format, map and queue the buffers, start the stream.
 * ReadFrame then takes one filled buffer at a time, converts it and gives it back to the driver.
 * Close undoes whatever part of the setup was reached, which is why the failing paths of Open can
 * call it too. The descriptor is -1 while closed, and m_bStreaming is true only between a
 * successful start and Close.
 */
#include "media/video/V4l2Camera.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <libyuv/convert.h>
#include <libyuv/video_common.h>

#include "media/I420VideoFrame.h"
#include "support/MyLog.h"

namespace {

// The number asked for; the driver may grant another, and MapBuffers goes by its answer.
constexpr int BUFFER_COUNT = 4;
constexpr int MAX_DEVICE_NODES = 64;

// Best first: formats that need the least work to become I420.
constexpr uint32_t PREFERRED_FORMATS[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420,
                                          V4L2_PIX_FMT_MJPEG};

// Gives 0 for a format without a libyuv counterpart, which Negotiate takes as a reason to refuse
// the driver's answer.
uint32_t LibyuvFourcc(uint32_t uPixelFormat)
{
    switch (uPixelFormat) {
    case V4L2_PIX_FMT_YUYV: return libyuv::FOURCC_YUY2;
    case V4L2_PIX_FMT_NV12: return libyuv::FOURCC_NV12;
    case V4L2_PIX_FMT_YUV420: return libyuv::FOURCC_I420;
    case V4L2_PIX_FMT_MJPEG: return libyuv::FOURCC_MJPG;
    default: return 0;
    }
}

// The kernel's text fields have a fixed size, so the search for the NUL is bounded by that size.
std::string FixedText(const uint8_t* pText, size_t uSize)
{
    return std::string(reinterpret_cast<const char*>(pText), strnlen(reinterpret_cast<const char*>(pText), uSize));
}

} // namespace

V4l2Camera::V4l2Camera(std::string sPath) : m_sPath(std::move(sPath)) {}

V4l2Camera::~V4l2Camera()
{
    Close();
}

// Repeats a call that a signal interrupted, so callers see real failures only. On -1, errno is
// that of the last try.
int V4l2Camera::Ioctl(unsigned long uRequest, void* pArg)
{
    int iResult;
    do
        iResult = v4l2_ioctl(m_iFd, uRequest, pArg);
    while (iResult == -1 && errno == EINTR);
    return iResult;
}

// Tries /dev/video0 to /dev/video63. A node that does not open is skipped instead of ending the
// search, because the numbers may have gaps.
std::vector<V4l2Camera::DeviceInfo> V4l2Camera::ListDevices()
{
    std::vector<DeviceInfo> vDevices;
    for (int i = 0; i < MAX_DEVICE_NODES; ++i) {
        const std::string sPath = "/dev/video" + std::to_string(i);
        const int iFd = v4l2_open(sPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (iFd < 0)
            continue;
        v4l2_capability uCap {};
        if (v4l2_ioctl(iFd, VIDIOC_QUERYCAP, &uCap) == 0) {
            // capabilities describes the whole physical device, device_caps just this node. A
            // webcam's metadata node would pass as a camera if the first were used where the
            // second is given.
            const uint32_t uCaps = (uCap.capabilities & V4L2_CAP_DEVICE_CAPS) ? uCap.device_caps : uCap.capabilities;
            if ((uCaps & V4L2_CAP_VIDEO_CAPTURE) && (uCaps & V4L2_CAP_STREAMING))
                vDevices.push_back({FixedText(uCap.card, sizeof(uCap.card)), FixedText(uCap.bus_info, sizeof(uCap.bus_info)),
                                    sPath});
        }
        v4l2_close(iFd);
    }
    return vDevices;
}

bool V4l2Camera::Open(int iWidth, int iHeight, int64_t lIntervalNs)
{
    // Makes a second Open start afresh instead of leaking the descriptor and mappings of the
    // first.
    Close();
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_SIDE || iHeight > MAX_SIDE) {
        LOG_WRITE("V4l2Camera::Open", 2, "refused size %d x %d", iWidth, iHeight);
        return false;
    }
    // With O_NONBLOCK an empty queue answers EAGAIN instead of blocking, so the waiting in
    // ReadFrame is bounded by the timeout of its poll.
    m_iFd = v4l2_open(m_sPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_iFd < 0) {
        const int iErrorCode = errno;
        LOG_WRITE("V4l2Camera::Open", 2, "v4l2_open return %d, iErrorCode = %d, sError = %s", m_iFd, iErrorCode,
                  std::strerror(iErrorCode));
        return false;
    }
    // The buffers are sized by the format and must be queued before the stream starts, so this
    // order cannot be changed.
    if (!Negotiate(iWidth, iHeight, lIntervalNs) || !MapBuffers()) {
        Close();
        return false;
    }
    v4l2_buf_type eType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(VIDIOC_STREAMON, &eType) != 0) {
        const int iErrorCode = errno;
        LOG_WRITE("V4l2Camera::Open", 2, "VIDIOC_STREAMON return -1, iErrorCode = %d, sError = %s", iErrorCode,
                  std::strerror(iErrorCode));
        Close();
        return false;
    }
    m_bStreaming = true;
    return true;
}

bool V4l2Camera::Negotiate(int iWidth, int iHeight, int64_t lIntervalNs)
{
    v4l2_capability uCap {};
    if (Ioctl(VIDIOC_QUERYCAP, &uCap) != 0) {
        LOG_WRITE("V4l2Camera::Negotiate", 2, "VIDIOC_QUERYCAP return -1, iErrorCode = %d, sError = %s", errno,
                  std::strerror(errno));
        return false;
    }
    std::vector<uint32_t> vOffered;
    // The driver ends its list by failing the call; the limit of 64 bounds the loop if it never
    // does.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc uDesc {};
        uDesc.index = i;
        uDesc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(VIDIOC_ENUM_FMT, &uDesc) != 0)
            break;
        // Formats libv4l2 only emulates are left to our own conversion of the native ones.
        if (!(uDesc.flags & V4L2_FMT_FLAG_EMULATED))
            vOffered.push_back(uDesc.pixelformat);
    }
    uint32_t uChosen = 0;
    // The outer loop runs over our preferences, so their order decides and not the driver's. A
    // camera listing MJPEG first and NV12 second is used with NV12.
    for (uint32_t uFormat : PREFERRED_FORMATS)
        for (uint32_t uOffered : vOffered)
            if (uChosen == 0 && uOffered == uFormat)
                uChosen = uFormat;
    if (uChosen == 0) {
        LOG_WRITE("V4l2Camera::Negotiate", 2, "no usable pixel format among %d offered", int(vOffered.size()));
        return false;
    }
    v4l2_format uFormat {};
    uFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uFormat.fmt.pix.width = static_cast<uint32_t>(iWidth);
    uFormat.fmt.pix.height = static_cast<uint32_t>(iHeight);
    uFormat.fmt.pix.pixelformat = uChosen;
    uFormat.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(VIDIOC_S_FMT, &uFormat) != 0) {
        LOG_WRITE("V4l2Camera::Negotiate", 2, "VIDIOC_S_FMT return -1, iErrorCode = %d, sError = %s", errno,
                  std::strerror(errno));
        return false;
    }
    // The driver answers with what it will really deliver; that is checked before any buffer
    // is sized from it.
    const int iGotWidth = static_cast<int>(uFormat.fmt.pix.width);
    const int iGotHeight = static_cast<int>(uFormat.fmt.pix.height);
    // VIDIOC_S_FMT may succeed with another size or pixel format than requested, so the format is
    // looked up again here.
    if (iGotWidth <= 0 || iGotHeight <= 0 || iGotWidth > MAX_SIDE || iGotHeight > MAX_SIDE ||
        LibyuvFourcc(uFormat.fmt.pix.pixelformat) == 0) {
        LOG_WRITE("V4l2Camera::Negotiate", 2, "the driver offers %d x %d, format 0x%08x: refused", iGotWidth, iGotHeight,
                  uFormat.fmt.pix.pixelformat);
        return false;
    }
    m_iWidth = iGotWidth;
    m_iHeight = iGotHeight;
    m_uPixelFormat = uFormat.fmt.pix.pixelformat;
    m_uBytesPerLine = uFormat.fmt.pix.bytesperline;

    if (lIntervalNs > 0) {
        v4l2_streamparm uParm {};
        uParm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The interval becomes a fraction in microseconds: 33,333,333 ns gives 33,333 / 1,000,000
        // s, about 30 frames a second.
        uParm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(lIntervalNs / 1000);
        uParm.parm.capture.timeperframe.denominator = 1000000;
        if (Ioctl(VIDIOC_S_PARM, &uParm) != 0)
            LOG_WRITE("V4l2Camera::Negotiate", 1, "VIDIOC_S_PARM return -1: the camera keeps its own rate");
    }
    LOG_WRITE("V4l2Camera::Negotiate", 0, "%d x %d, format %c%c%c%c", m_iWidth, m_iHeight, char(m_uPixelFormat & 0xff),
              char((m_uPixelFormat >> 8) & 0xff), char((m_uPixelFormat >> 16) & 0xff), char(m_uPixelFormat >> 24));
    return true;
}

// On failure the buffers mapped so far stay in m_vBuffers, and the Close that Open then calls
// unmaps them.
bool V4l2Camera::MapBuffers()
{
    v4l2_requestbuffers uRequest {};
    uRequest.count = BUFFER_COUNT;
    uRequest.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uRequest.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(VIDIOC_REQBUFS, &uRequest) != 0 || uRequest.count == 0) {
        LOG_WRITE("V4l2Camera::MapBuffers", 2, "VIDIOC_REQBUFS return -1, iErrorCode = %d, sError = %s", errno,
                  std::strerror(errno));
        return false;
    }
    for (uint32_t i = 0; i < uRequest.count; ++i) {
        v4l2_buffer uBuffer {};
        uBuffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        uBuffer.memory = V4L2_MEMORY_MMAP;
        uBuffer.index = i;
        if (Ioctl(VIDIOC_QUERYBUF, &uBuffer) != 0)
            return false;
        void* pStart = v4l2_mmap(nullptr, uBuffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_iFd, uBuffer.m.offset);
        if (pStart == MAP_FAILED) {
            LOG_WRITE("V4l2Camera::MapBuffers", 2, "v4l2_mmap failed, iErrorCode = %d, sError = %s", errno,
                      std::strerror(errno));
            return false;
        }
        // Stored before it is queued, so a failing VIDIOC_QBUF still leaves the mapping where
        // Close finds it. The position in the vector equals the driver's buffer index, on which
        // ReadFrame relies.
        m_vBuffers.push_back({pStart, uBuffer.length});
        if (Ioctl(VIDIOC_QBUF, &uBuffer) != 0)
            return false;
    }
    return true;
}

// READ_TIMEOUT stands for no picture this time, be it a quiet camera, a signal, or a buffer that
// was damaged or could not be converted; the stream stays open. READ_FAILED is given when no
// stream runs or the device fails.
VideoFrameSource::ReadResult V4l2Camera::ReadFrame(I420VideoFrame& oFrame, int iTimeoutMs)
{
    if (!m_bStreaming)
        return READ_FAILED;
    pollfd uPoll {m_iFd, POLLIN, 0};
    const int iReady = poll(&uPoll, 1, iTimeoutMs);
    if (iReady == 0 || (iReady < 0 && errno == EINTR))
        return READ_TIMEOUT;
    if (iReady < 0 || (uPoll.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        LOG_WRITE("V4l2Camera::ReadFrame", 2, "the camera is gone (poll), iErrorCode = %d, sError = %s", errno,
                  std::strerror(errno));
        return READ_FAILED;
    }
    v4l2_buffer uBuffer {};
    uBuffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uBuffer.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(VIDIOC_DQBUF, &uBuffer) != 0) {
        if (errno == EAGAIN)
            return READ_TIMEOUT;
        const int iErrorCode = errno;
        LOG_WRITE("V4l2Camera::ReadFrame", 2, "VIDIOC_DQBUF return -1, iErrorCode = %d, sError = %s", iErrorCode,
                  std::strerror(iErrorCode));
        return READ_FAILED;
    }
    ReadResult eResult = READ_TIMEOUT;
    if (uBuffer.index < m_vBuffers.size() && !(uBuffer.flags & V4L2_BUF_FLAG_ERROR)) {
        const Buffer& uMapped = m_vBuffers[uBuffer.index];
        const size_t uUsed = std::min<size_t>(uBuffer.bytesused, uMapped.m_uLength);
        if (oFrame.Width() != m_iWidth || oFrame.Height() != m_iHeight)
            oFrame.Allocate(m_iWidth, m_iHeight);
        // libyuv checks the sample size against the picture for the packed formats and parses
        // MJPEG within it, so a short or damaged buffer is refused, never read past.
        const int iResult = libyuv::ConvertToI420(
            static_cast<const uint8_t*>(uMapped.m_pStart), uUsed, oFrame.DataY(), oFrame.StrideY(), oFrame.DataU(),
            oFrame.StrideU(), oFrame.DataV(), oFrame.StrideV(), 0, 0, m_iWidth, m_iHeight, m_iWidth, m_iHeight,
            libyuv::kRotate0, LibyuvFourcc(m_uPixelFormat));
        if (iResult == 0) {
            oFrame.m_iRotation = 0;
            // Seconds and microseconds become milliseconds: 12 s and 345,678 us give 12,345.
            oFrame.m_lTimeStamp = int64_t(uBuffer.timestamp.tv_sec) * 1000 + uBuffer.timestamp.tv_usec / 1000;
            eResult = READ_FRAME;
        } else {
            LOG_WRITE("V4l2Camera::ReadFrame", 1, "ConvertToI420 return %d, bytes = %d", iResult, int(uUsed));
        }
    }
    // The buffer goes back even when its picture was unusable; otherwise each bad picture would
    // cost the driver a buffer until it had none left to fill. ENODEV here overrides a picture
    // already converted.
    if (Ioctl(VIDIOC_QBUF, &uBuffer) != 0 && errno == ENODEV)
        return READ_FAILED;
    return eResult;
}

void V4l2Camera::Close()
{
    if (m_iFd < 0)
        return;
    // The stream is stopped before its buffers are unmapped, and the descriptor is closed last
    // because the stop call needs it. After a setup that failed before the start, this step is
    // skipped and the rest still runs.
    if (m_bStreaming) {
        v4l2_buf_type eType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(VIDIOC_STREAMOFF, &eType);
        m_bStreaming = false;
    }
    for (const Buffer& uBuffer : m_vBuffers)
        v4l2_munmap(uBuffer.m_pStart, uBuffer.m_uLength);
    m_vBuffers.clear();
    v4l2_close(m_iFd);
    m_iFd = -1;
}
