#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class I420VideoFrame;
class MyVideoRenderer;
class VideoFrameSource;

// One camera opened for the video engine: its source (a V4L2 camera, or a clip registered
// with AddFileDevice) and, while started, a capture thread that hands each picture to the
// renderers (local preview) and to the send channels attached to it.
class MyVideoCapture {
public:
    // {name, id} as the device list gives them.
    using VideoDevice = std::pair<std::string, std::string>;
    // The FOURCC that accepts whatever the camera offers best.
    static constexpr uint32_t FOURCC_ANY = 0xFFFFFFFFu;

    struct VideoFormat {
        int m_iWidth = 0;
        int m_iHeight = 0;
        int64_t m_lInterval = 0; // nanoseconds
        uint32_t m_uFourcc = FOURCC_ANY;
    };
    using FrameSink = std::function<void(const I420VideoFrame& oFrame)>;

    MyVideoCapture();
    virtual ~MyVideoCapture();
    MyVideoCapture(const MyVideoCapture&) = delete;
    MyVideoCapture& operator=(const MyVideoCapture&) = delete;

    // The cameras present: registered clips first, then the V4L2 capture devices.
    static std::vector<VideoDevice> ListDevices();
    // A clip that shows up in the device list as a camera named sName (id sName too). Only
    // tests and benchmarks register clips; the path never comes from a peer.
    static void AddFileDevice(const std::string& sName, const std::string& sPath);
    static void RemoveFileDevices();

    bool CreateCapture(const VideoDevice& uDevice);
    bool StartCapture(const VideoFormat& uFormat);
    bool StopCapture();
    bool AddRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer);
    bool RemoveRenderer(const std::shared_ptr<MyVideoRenderer>& oRenderer);

    // Send channels attach here (keyed by the channel); the sink runs on the capture thread.
    void AttachSink(const void* pOwner, FrameSink fSink);
    void DetachSink(const void* pOwner);

    bool IsCapturing() const { return m_bRunning; }
    // True once the source failed while capturing (an unplugged camera); a new StartCapture
    // clears it.
    bool HasFailed() const { return m_bFailed; }
    uint64_t FramesCaptured() const { return m_lFrames; }
    const VideoFormat& Format() const { return m_uFormat; }

private:
    void Run();
    void StopThread();

    std::unique_ptr<VideoFrameSource> m_oSource; // the capturer
    bool m_bStarted = false;                     // the capture manager exists
    VideoFormat m_uFormat;
    std::thread m_oThread;
    std::atomic<bool> m_bRunning {false};
    std::atomic<bool> m_bExit {false};
    std::atomic<bool> m_bFailed {false};
    std::atomic<uint64_t> m_lFrames {0};
    // Guards m_vRenderers and m_vSinks.
    std::mutex m_uSinkLock;
    std::vector<std::shared_ptr<MyVideoRenderer>> m_vRenderers;
    std::vector<std::pair<const void*, FrameSink>> m_vSinks;
};
