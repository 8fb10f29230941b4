#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/video/VideoFrameSource.h"

// A camera on V4L2, opened through libv4l2. Format negotiation picks the best format the
// camera offers (YUYV, then NV12, then I420, then MJPEG) at the size nearest the one asked
// for, asks for the frame interval, and streams through memory-mapped buffers; every picture
// is converted to I420 with libyuv. An unplugged camera (ENODEV) ends the stream with
// READ_FAILED.
class V4l2Camera : public VideoFrameSource {
public:
    // {name (the card), id (the bus info)} and the device node of each capture device.
    struct DeviceInfo {
        std::string m_sName;
        std::string m_sId;
        std::string m_sPath;
    };

    explicit V4l2Camera(std::string sPath);
    ~V4l2Camera() override;
    V4l2Camera(const V4l2Camera&) = delete;
    V4l2Camera& operator=(const V4l2Camera&) = delete;

    static std::vector<DeviceInfo> ListDevices();

    bool Open(int iWidth, int iHeight, int64_t lIntervalNs) override;
    ReadResult ReadFrame(I420VideoFrame& oFrame, int iTimeoutMs) override;
    void Close() override;

    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    uint32_t PixelFormat() const { return m_uPixelFormat; }

private:
    struct Buffer {
        void* m_pStart = nullptr;
        size_t m_uLength = 0;
    };

    bool Negotiate(int iWidth, int iHeight, int64_t lIntervalNs);
    bool MapBuffers();
    int Ioctl(unsigned long uRequest, void* pArg);

    std::string m_sPath;
    int m_iFd = -1;
    bool m_bStreaming = false;
    int m_iWidth = 0;
    int m_iHeight = 0;
    uint32_t m_uPixelFormat = 0;
    uint32_t m_uBytesPerLine = 0;
    std::vector<Buffer> m_vBuffers;
};
