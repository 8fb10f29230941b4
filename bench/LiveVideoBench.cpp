// The live camera road through the loopback interface: a clip-fed camera at 25 fps is
// captured, scaled to the send size, VP9-encoded and sent as RTP (RED, ULPFEC) over a UDP
// socket on 127.0.0.1 to a second engine, which reassembles, decodes, renders and converts each
// frame to 32-bit pixels for the front end; its RTCP goes back over UDP. At 640 x 360 and
// 1280 x 720: delay from capture to the front end per frame (each clip frame carries its
// number in a block of the picture) and CPU time per frame for both engines. Run a Release
// build.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoChannel.h"
#include "media/video/MyVideoEngine.h"
#include "media/RawVideoFrame.h"
#include "media/video/VideoCodecSetting.h"
#include "media/video/Y4mFileCamera.h"
#include "platform/PlatformPaths.h"

namespace {

using Clock = std::chrono::steady_clock;
// At 25 fps the marks repeat every 5 x 40 = 200 ms, which is how long a capture time in
// m_aCaptured stands before the next frame with the same mark overwrites it.
constexpr int MARKS = 5;
// Side of the marked square in the clip's top left corner, in clip pixels; ReadMark scales it to
// the decoded width.
constexpr int BLOCK = 128;

// Grey levels 20, 70, 120, 170 and 220: the steps of 50 leave room for coding loss before a mean
// lands nearer to a neighbour.
int MarkValue(int i) { return 20 + (i % MARKS) * 50; }

// The encoder may shrink the picture when the rate is low: the block is found in proportion.
int ReadMark(const uint8_t* pY, int iStride, int iWidth, int iClipWidth)
{
    // Only the middle half of the block is averaged, so blurred edges don't count: pixels 32 to 96
    // at full size, 16 to 48 when a 640 clip arrives 320 wide. The same range serves for rows, so
    // the picture must keep its proportions.
    const int iFrom = BLOCK * iWidth / iClipWidth / 4;
    const int iTo = 3 * BLOCK * iWidth / iClipWidth / 4;
    int iSum = 0;
    for (int y = iFrom; y < iTo; ++y)
        for (int x = iFrom; x < iTo; ++x)
            iSum += pY[y * iStride + x];
    // A picture too small to hold the block gives an empty range; the divisor of 1 then avoids a
    // division by zero.
    const int iMean = iSum / std::max(1, (iTo - iFrom) * (iTo - iFrom));
    int iBest = 0;
    for (int i = 1; i < MARKS; ++i)
        if (std::abs(MarkValue(i) - iMean) < std::abs(MarkValue(iBest) - iMean))
            iBest = i;
    return iBest;
}

// Binds to port 0, so the kernel picks a free one, and reads it back into hPort in host order. The
// caller closes the descriptor.
int OpenUdp(uint16_t& hPort)
{
    const int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in uAddr {};
    uAddr.sin_family = AF_INET;
    uAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(iFd, reinterpret_cast<sockaddr*>(&uAddr), sizeof(uAddr));
    socklen_t uLen = sizeof(uAddr);
    getsockname(iFd, reinterpret_cast<sockaddr*>(&uAddr), &uLen);
    hPort = ntohs(uAddr.sin_port);
    // Asks for 4 MiB, so that a burst of packets can wait while the reading thread is busy in the
    // engine.
    int iSize = 4 << 20;
    setsockopt(iFd, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
    // recv gives up after 100 ms, so a reading thread sees bExit even when nothing arrives;
    // without this the joins in Run could hang.
    timeval uTimeout {0, 100000};
    setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
    return iFd;
}

void SendTo(int iFd, uint16_t hPort, const uint8_t* p, int n)
{
    sockaddr_in uAddr {};
    uAddr.sin_family = AF_INET;
    uAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uAddr.sin_port = htons(hPort);
    sendto(iFd, p, size_t(n), 0, reinterpret_cast<sockaddr*>(&uAddr), sizeof(uAddr));
}

// The callback of one engine, used for both ends: the sending side notes when each mark was
// captured, the viewing side looks that time up through m_pSender and records the delay.
struct Side : public MyVideoEngineCallback {
    int m_iFd = -1;
    uint16_t m_hPeerPort = 0;
    bool m_bViewer = false;
    // Set before the engine starts, as ReadMark divides by it.
    int m_iClipWidth = 0;
    std::atomic<int> m_iLastWidth {0};
    std::mutex m_uLock;
    // Written by the sending side and read by the viewing one, both under the sending side's
    // m_uLock.
    Clock::time_point m_aCaptured[MARKS];
    std::vector<double> m_vDelays;
    int m_iLastMark = -1;
    std::vector<uint8_t> m_vBgra;

    int SendPacket(int, const uint8_t* p, int n) override
    {
        SendTo(m_iFd, m_hPeerPort, p, n);
        return n;
    }
    int SendRTCP(int, const uint8_t* p, int n, int, int) override
    {
        SendTo(m_iFd, m_hPeerPort, p, n);
        return n;
    }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame* u) override
    {
        const I420VideoFrame& oFrame = *static_cast<const I420VideoFrame*>(u->m_sImage);
        const int iMark = ReadMark(oFrame.DataY(), oFrame.StrideY(), oFrame.Width(), m_iClipWidth);
        std::lock_guard<std::mutex> g(m_uLock);
        // On the sending side the frames come from the local rendering that Run starts on the
        // capture device, so this is the moment the delay counts from.
        if (!m_bViewer) {
            m_aCaptured[iMark] = Clock::now();
            return false;
        }
        // What the front end gets: 32-bit pixels.
        m_iLastWidth = u->m_hWidth;
        m_vBgra.resize(size_t(u->m_hWidth) * u->m_hHeight * 4);
        MyVideoEngine::ConvertFromI420(oFrame, m_vBgra.data());
        // A mark delivered twice in a row counts once: 3, 3, 4 gives two delays. The clock is read
        // after the conversion, so its cost is included. The viewer's lock is held while the
        // sender's is taken; the sending side never takes them the other way round, so they cannot
        // deadlock.
        if (iMark != m_iLastMark && m_pSender != nullptr) {
            std::lock_guard<std::mutex> gs(m_pSender->m_uLock);
            m_vDelays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_pSender->m_aCaptured[iMark]).count());
        }
        m_iLastMark = iMark;
        return false;
    }
    bool EncodedFrame(int, const uint8_t*, int, bool, bool, int) override { return true; }
    bool DecodedImageCallback(RawVideoFrame*) override { return false; }
    // Set on the viewing side only and not owned.
    Side* m_pSender = nullptr;
};

// CPU time of all threads of the process, so a difference covers both engines, the camera and the
// socket readers together.
double CpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// One measurement: writes the clip, joins two engines by sockets, warms up for 2 s, measures for 8
// s and takes everything down. Without bRtcp the viewer's reports are read from the socket but
// dropped.
void Run(int iWidth, int iHeight, int iKbps, bool bRtcp)
{
    const std::string sClip = PlatformPaths::GetTempFolder() + "/live-bench-" + std::to_string(getpid()) + ".y4m";
    std::vector<std::vector<uint8_t>> vFrames;
    const size_t uLuma = size_t(iWidth) * iHeight;
    for (int i = 0; i < MARKS; ++i) {
        // Full-size luma followed by two quarter-size chroma planes, left at the neutral 128:
        // 230,400 + 115,200 bytes at 640 x 360.
        std::vector<uint8_t> v(uLuma + uLuma / 2, 128);
        // Outside the block the pattern shifts with i, so the encoder has changes to code in each
        // frame.
        for (int y = 0; y < iHeight; ++y)
            for (int x = 0; x < iWidth; ++x)
                v[size_t(y) * iWidth + x] = (x < BLOCK && y < BLOCK) ? uint8_t(MarkValue(i))
                                                                   : uint8_t(60 + (x * 7 + y * 3 + i * 5) % 120);
        vFrames.push_back(std::move(v));
    }
    Y4mFileCamera::WriteClip(sClip, iWidth, iHeight, 25, vFrames);
    MyVideoCapture::AddFileDevice("Bench Clip", sClip);

    Side oA, oB;
    oA.m_iClipWidth = oB.m_iClipWidth = iWidth;
    oB.m_bViewer = true;
    oB.m_pSender = &oA;
    uint16_t hPortA = 0, hPortB = 0;
    oA.m_iFd = OpenUdp(hPortA);
    oB.m_iFd = OpenUdp(hPortB);
    oA.m_hPeerPort = hPortB;
    oB.m_hPeerPort = hPortA;
    MyVideoEngine oSender, oViewer;
    oSender.Init(&oA);
    oViewer.Init(&oB);
    int iSend = -1, iReceive = -1, iCapture = -1;
    oSender.CreateChannel(iSend, true);
    VideoCodecSetting uSetting {iWidth, iHeight, 25, iKbps, iKbps, 100};
    oSender.SetupSendChannel(iSend, 1, 0x42, 1, &uSetting, false);
    oSender.CreateCaptureDevice(iCapture, {"Bench Clip", "Bench Clip"});
    oViewer.CreateChannel(iReceive, false);
    oViewer.SetupReceiveChannel(iReceive, 1, 0x42, 2, false);
    oViewer.StartReceiveChannel(iReceive);
    oViewer.StartRenderChannel(2, iReceive, false);

    std::atomic<bool> bExit {false};
    // bRtp picks the engine call for whatever arrives on the socket. A timeout returns -1 and
    // simply goes round to test bExit again.
    auto fReader = [&](int iFd, MyVideoEngine& oEngine, int iChannel, bool bRtp) {
        std::vector<uint8_t> vBuffer(65536);
        while (!bExit) {
            const ssize_t n = recv(iFd, vBuffer.data(), vBuffer.size(), 0);
            if (n <= 0 || (!bRtp && !bRtcp))
                continue;
            if (bRtp)
                oEngine.ReceivedRTPPacket(iChannel, vBuffer.data(), int(n));
            else
                oEngine.ReceivedRTCPPacket(iChannel, vBuffer.data(), int(n));
        }
    };
    // Both readers run before the capture starts, so the first packets are already being taken.
    // std::ref hands over the engines themselves, not copies.
    std::thread oToViewer(fReader, oB.m_iFd, std::ref(oViewer), iReceive, true);
    std::thread oToSender(fReader, oA.m_iFd, std::ref(oSender), iSend, false);

    oSender.StartCapture(iCapture, iWidth, iHeight, 40000000);
    oSender.StartRenderChannel(1, iCapture, true);
    oSender.StartSendChannel(iCapture, iSend);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // warm-up: rate and first key frame
    // The counters are noted here and subtracted later, so the warm-up stays out of the figures.
    const double dCpu0 = CpuMs();
    const uint64_t lCaptured0 = oSender.GetCapture(iCapture)->FramesCaptured();
    const uint64_t lDecoded0 = oViewer.GetChannel(iReceive)->FramesDecoded();
    {
        std::lock_guard<std::mutex> g(oB.m_uLock);
        oB.m_vDelays.clear();
    }
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const double dCpu = CpuMs() - dCpu0;
    const uint64_t lCaptured = oSender.GetCapture(iCapture)->FramesCaptured() - lCaptured0;
    const uint64_t lDecoded = oViewer.GetChannel(iReceive)->FramesDecoded() - lDecoded0;
    const int64_t lRate = oSender.GetChannel(iSend)->TargetBitRate();
    std::vector<double> vDelays;
    {
        std::lock_guard<std::mutex> g(oB.m_uLock);
        // Copied under the lock, since the viewer is still delivering frames at this point.
        vDelays = oB.m_vDelays;
    }
    oSender.StopSendChannel(iSend);
    oViewer.StopReceiveChannel(iReceive);
    MyVideoEngine::m_iStopCapturePauseMs = 0;
    oSender.StopCapture(iCapture);
    // The readers are joined before the channels they call into are deleted and before their
    // sockets are closed.
    bExit = true;
    oToViewer.join();
    oToSender.join();
    oSender.DeleteCaptureDevice(iCapture);
    oSender.DeleteChannel(iSend);
    oViewer.DeleteChannel(iReceive);
    close(oA.m_iFd);
    close(oB.m_iFd);
    MyVideoCapture::RemoveFileDevices();
    std::remove(sClip.c_str());

    std::sort(vDelays.begin(), vDelays.end());
    double dMean = 0;
    for (double d : vDelays)
        dMean += d;
    dMean = vDelays.empty() ? 0 : dMean / double(vDelays.size());
    // With 200 delays this is index 190 of the sorted list; with a single one, index 0.
    const double dP95 = vDelays.empty() ? 0 : vDelays[std::min(vDelays.size() - 1, vDelays.size() * 95 / 100)];
    const double dMax = vDelays.empty() ? 0 : vDelays.back();
    // CPU time is divided by the frames captured, not by those delivered, and prints as 0 if none
    // were captured.
    std::printf("%s%4d x %-4d  captured %3llu  delivered %3llu  delay ms: mean %6.1f  p95 %6.1f  max %6.1f  "
                "CPU ms/frame %6.1f  rate %lld bit/s  decoded width %d\n",
                bRtcp ? "" : "no RTCP  ", iWidth, iHeight, static_cast<unsigned long long>(lCaptured), static_cast<unsigned long long>(lDecoded),
                dMean, dP95, dMax, lCaptured ? dCpu / double(lCaptured) : 0.0, static_cast<long long>(lRate),
                oB.m_iLastWidth.load());
}

} // namespace

int main()
{
    std::printf("camera -> VP9 -> RTP over UDP loopback -> decode -> BGRA, 25 fps, 8 s each\n");
    Run(640, 360, 1000, true);
    Run(1280, 720, 2500, true);
    // Without the viewer's reports the sender keeps its start rate, so the camera's full size
    // is encoded and decoded (with them, the estimate grows from 300 kbit/s and the encoder
    // shrinks the picture meanwhile).
    Run(640, 360, 1000, false);
    Run(1280, 720, 2500, false);
    return 0;
}
