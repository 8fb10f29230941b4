/*
 * Runs two complete video clients in one process and joins them through a small in-process router,
 * then checks what each client shows of the other's camera. A generated picture is written to a
 * clip, captured and sent by both clients, relayed by Router as datagrams or through the tunnel
 * callback, and handed back by the front-end callback as pixels to score. The clients share static
 * settings and callbacks, so the fixture sets these before a client exists and clears them
 * afterwards. Client state is read only while the router is paused. Two shorter tests cover the
 * UDP probe and the simulated receive loss.
 */
#include "media/video/VideoEngineWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/CameraFrame.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoChannel.h"
#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpPacket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "support/InboundQueue.h"
#include "media/video/VideoClientController.h"
#include "media/video/Y4mFileCamera.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/MyConfigure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CLIP_WIDTH = 320;
constexpr int CLIP_HEIGHT = 180;
constexpr int SENDER = 5;  // the own user of this process: A
constexpr int VIEWER = 9;
constexpr int TYPE_320X180 = 17;
// Run tells the two directions apart by this value alone, so the sender's channels must use other
// SSRCs, as 0x5151 and 0x6262 do.
constexpr uint32_t VIEWER_SSRC = 0x7171;
// A feed id, not a user id: that it equals SENDER has no meaning, and the two are compared with
// different fields.
constexpr int VIEWER_FEED = 5;

// Builds a planar 4:2:0 picture, the full luma plane followed by two quarter-size chroma planes.
// Chroma stays at the neutral 128, so the picture is grey and luma alone describes it.
std::vector<uint8_t> MakePicture()
{
    const size_t uLuma = size_t(CLIP_WIDTH) * CLIP_HEIGHT;
    const size_t uChroma = uLuma / 4;
    std::vector<uint8_t> v(uLuma + 2 * uChroma, 128);
    // A diagonal ramp plus a checkerboard of 20-pixel squares gives both smooth areas and hard
    // edges. The sum runs from 30 to 30 + 179 + 40 = 249, so it never wraps in a byte. For
    // example, x = 20, y = 0 gives 30 + 20 + 40 = 90.
    for (int y = 0; y < CLIP_HEIGHT; ++y)
        for (int x = 0; x < CLIP_WIDTH; ++x)
            v[size_t(y) * CLIP_WIDTH + x] = uint8_t(30 + (x + 2 * y) % 180 + ((x / 20 + y / 20) % 2) * 40);
    return v;
}

// The front end: every camera frame of GUI::Execute 63, with the luma PSNR of its BGRA pixels
// against the clip's picture.
struct FrontEnd {
    // Guards the counters and results below: the callback writes them while the test thread reads
    // and resets them.
    static inline std::mutex s_uLock;
    static inline int s_iFrames = 0;
    static inline int s_iWidth = 0, s_iHeight = 0, s_iUser = -1;
    // The worst score so far, not the latest, so one bad picture is enough to fail a case. 99
    // stands for a perfect match and is the starting value.
    static inline double s_dMinPsnr = 99;
    // The viewer's own camera, shown at the sender: frames per user id other than the sender's.
    static inline int s_iOtherFrames = 0;
    static inline std::vector<uint8_t> s_vPicture;
    static void Execute(int iCommand, intptr_t pArgument)
    {
        if (iCommand != 63)
            return;
        // For command 63 the argument is a frame that this callback owns, and the unique_ptr frees
        // it on each return path below. Other commands return earlier, before their argument is
        // touched.
        std::unique_ptr<CameraFrame> pFrame(reinterpret_cast<CameraFrame*>(pArgument));
        std::lock_guard<std::mutex> g(s_uLock);
        // Both clients report to this one callback, so the user id is the only sign of which
        // client is showing the frame.
        if (pFrame->m_hUserId != SENDER) {
            ++s_iOtherFrames;
            return;
        }
        // The frame is counted before its size is checked. One of the wrong size therefore still
        // adds to the count, but leaves the PSNR alone, since its pixels cannot be matched with
        // the reference one by one.
        ++s_iFrames;
        s_iWidth = pFrame->m_hWidth;
        s_iHeight = pFrame->m_hHeight;
        s_iUser = pFrame->m_hUserId;
        if (s_iWidth != CLIP_WIDTH || s_iHeight != CLIP_HEIGHT)
            return;
        double dSum = 0;
        for (int i = 0; i < CLIP_WIDTH * CLIP_HEIGHT; ++i) {
            // Four bytes per pixel in the order B, G, R, A, with rows taken as tightly packed.
            const uint8_t* p = pFrame->m_pPixels + size_t(i) * 4;
            // BT.601 limited-range luma back from B, G, R.
            const double dY = 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0;
            // White, 255 in all three channels, gives 16 + 219 = 235, the top of the limited
            // range. That puts dY on the scale of the Y plane made by MakePicture.
            const double d = dY - s_vPicture[size_t(i)];
            dSum += d * d;
        }
        const double dMse = dSum / (CLIP_WIDTH * CLIP_HEIGHT);
        // A mean squared error of zero would divide by zero, so it scores 99. The test's limit of
        // 26 dB corresponds to an error of about 163, which is roughly 13 luma steps per pixel.
        s_dMinPsnr = std::min(s_dMinPsnr, dMse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / dMse));
    }
};

// The video router: 'V' packets that the clients hand to the UDP queue (sent here as real
// datagrams over 127.0.0.1 to the router's ephemeral port) or to the meeting connection (245)
// are parsed and passed on from one thread, 250 to the viewer, 265 to the sender, as the router
// relays them. Every n-th 250 is lost; a rate cap holds packets as a slow link does.
struct Router {
    static inline Router* s_pRouter = nullptr;
    // Neither client is owned here. Run uses both pointers without a null check, so they must be
    // set before the router thread delivers its first packet.
    VideoEngineWrapper* m_pSender = nullptr;
    VideoEngineWrapper* m_pViewer = nullptr;
    // Zero switches the loss off, and likewise a zero m_lCap means no rate limit. Both are atomic
    // because the test sets them while other threads read them.
    std::atomic<int> m_iDropEvery {0};
    std::atomic<int64_t> m_lCap {0};
    std::atomic<int> m_iUdp {0}, m_iTunnel {0}, m_iDropped {0};
    std::mutex m_uLock;
    std::condition_variable m_uWake;
    std::deque<std::vector<uint8_t>> m_dq;
    bool m_bExit = false;
    bool m_bPaused = false;
    // True while Run delivers a packet with the lock released. Pause waits for it to clear, since
    // holding m_uLock alone does not prove that the clients are idle.
    bool m_bBusy = false;
    int m_iCount = 0;
    std::thread m_oThread;
    std::thread m_oUdpThread;
    int m_iRouterSocket = -1;
    int m_iClientSocket = -1;
    uint16_t m_hRouterPort = 0;
    std::atomic<bool> m_bUdpExit {false};

    ~Router() { Stop(); }

    // The UDP send thread's part: each datagram on the send queue leaves over the loopback
    // interface, to the router's port instead of the video server's 8889.
    UDPPacketQueue m_oSendQueue;
    std::thread m_oSendThread;
    // Takes everything queued in one go and sends it in order. The 20 passed to Wait keeps an idle
    // loop coming back to test m_bUdpExit, without which Stop would hang in the join.
    void SendQueued()
    {
        while (!m_bUdpExit) {
            m_oSendQueue.Wait(20);
            std::unique_ptr<UDPPacketQueue::ItemList> oList = m_oSendQueue.TakeAll();
            if (!oList)
                continue;
            for (const std::unique_ptr<UDPPacket>& oPacket : *oList) {
                // The address is checked as the client wrote it, before the port is replaced in a
                // copy. The redirection therefore cannot hide a wrong destination.
                EXPECT_EQ(ntohs(oPacket->m_uAddress.sin_port), VideoClientController::VIDEO_SERVER_UDP_PORT);
                EXPECT_EQ(oPacket->m_uAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
                sockaddr_in uTo = oPacket->m_uAddress;
                uTo.sin_port = htons(m_hRouterPort);
                ::sendto(m_iClientSocket, oPacket->m_sData, size_t(oPacket->m_iLength), 0,
                         reinterpret_cast<sockaddr*>(&uTo), sizeof(uTo));
            }
        }
        m_oSendQueue.Clear();
    }
    // Runs for the tunnel case too, so that a datagram sent by mistake would be counted and fail
    // the test instead of vanishing.
    void OpenUdp()
    {
        m_iRouterSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_iClientSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the kernel picks a free one, and getsockname reads it back.
        // This has to happen before the send thread starts, because SendQueued addresses its
        // datagrams with m_hRouterPort.
        sockaddr_in uAddr {};
        uAddr.sin_family = AF_INET;
        uAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_iRouterSocket, reinterpret_cast<sockaddr*>(&uAddr), sizeof(uAddr)), 0);
        socklen_t uLength = sizeof(uAddr);
        ::getsockname(m_iRouterSocket, reinterpret_cast<sockaddr*>(&uAddr), &uLength);
        m_hRouterPort = ntohs(uAddr.sin_port);
        // Asks for 4 MiB of receive buffer, so that bursts can wait in the kernel while the
        // receiving thread is busy.
        int iSize = 4 << 20;
        ::setsockopt(m_iRouterSocket, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
        // recv gives up after 50000 microseconds, or 50 ms, and returns a negative count. The loop
        // ignores that and looks at m_bUdpExit again.
        timeval uTimeout {0, 50000};
        ::setsockopt(m_iRouterSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
        UDPQueues::m_oUDPOutboundQueue = &m_oSendQueue;
        m_oSendThread = std::thread([this] { SendQueued(); });
        m_oUdpThread = std::thread([this] {
            std::vector<uint8_t> vBuffer(10240);
            while (!m_bUdpExit) {
                const ssize_t n = ::recv(m_iRouterSocket, vBuffer.data(), vBuffer.size(), 0);
                if (n > 0) {
                    ++m_iUdp;
                    Push(vBuffer.data(), int(n));
                }
            }
        });
    }
    // Static because it is installed as a plain function pointer. It finds its router through
    // s_pRouter, which must be set before a client sends and stay set until the clients have
    // stopped.
    static void Tunnel(const uint8_t* p, int n)
    {
        ++s_pRouter->m_iTunnel;
        s_pRouter->Push(p, n);
    }
    // The common entry for both transports, called from more than one thread. Bytes that do not
    // parse are discarded here, although the caller has already counted them in m_iUdp or
    // m_iTunnel.
    void Push(const uint8_t* p, int n)
    {
        VideoClientController::VideoCommand u;
        if (!VideoClientController::ParseVideoPacket(p, n, u))
            return;
        std::lock_guard<std::mutex> g(m_uLock);
        // The counter moves only for 250 packets and only while loss is on. With 12, the 12th,
        // 24th and 36th are dropped, counted over both cameras together, and 265 packets are never
        // lost.
        if (u.m_iCommand == 250 && m_iDropEvery > 0 && ++m_iCount % m_iDropEvery == 0) {
            ++m_iDropped;
            return;
        }
        // The bytes are copied because the UDP thread reuses its buffer for the next datagram.
        m_dq.emplace_back(p, p + n);
        m_uWake.notify_one();
    }
    void Run()
    {
        // The moment at which the simulated link has finished sending its previous packet.
        auto tFree = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> l(m_uLock);
        while (!m_bExit) {
            if (m_dq.empty() || m_bPaused) {
                // The timeout matters: neither Stop nor lifting a pause wakes this wait by itself,
                // so the loop looks again at least every 10 ms or so.
                m_uWake.wait_for(l, std::chrono::milliseconds(10));
                continue;
            }
            std::vector<uint8_t> v = std::move(m_dq.front());
            m_dq.pop_front();
            // Set before the lock is released, so there is no moment when Pause could see the
            // packet gone from the queue but not yet in delivery.
            m_bBusy = true;
            l.unlock();
            VideoClientController::VideoCommand u;
            VideoClientController::ParseVideoPacket(v.data(), int64_t(v.size()), u);
            // Which client a packet comes from shows in its SSRC: the viewer's own camera has
            // VIEWER_SSRC (its RTCP reports carry the stream's SSRC as theirs).
            uint32_t uSSRC = 0;
            // The test is reversed for 265. A 250 with VIEWER_SSRC is the viewer's own video, but
            // a 265 with it concerns that same stream and comes from the sender. A 265 whose SSRC
            // cannot be read counts as the viewer's.
            const bool bFromViewer =
                u.m_iCommand == 250 ? RtpPacket::PeekSSRC(u.m_sPayload, size_t(u.m_iPayloadLength), uSSRC) && uSSRC == VIEWER_SSRC
                                    : !(RtcpPacket::PeekSenderSSRC(u.m_sPayload, size_t(u.m_iPayloadLength), uSSRC) &&
                                        uSSRC == VIEWER_SSRC);
            if (u.m_iCommand == 250 && bFromViewer) {
                m_pSender->ReceiveVideoPacket(VIEWER, 250, u.m_iCameraFeedId, u.m_sPayload, u.m_iPayloadLength);
            } else if (u.m_iCommand == 265 && !bFromViewer) {
                m_pViewer->ReceiveVideoPacket(SENDER, 265, u.m_iCameraFeedId, u.m_sPayload, u.m_iPayloadLength);
            } else if (u.m_iCommand == 250) {
                if (m_lCap > 0) {
                    // A 1000-byte packet at 200000 bit/s occupies the link for 1000 x 8 x 1000000
                    // / 200000 = 40000 microseconds. Taking the later of tFree and now means that
                    // idle time is not saved up for a burst. The sleep also delays whatever is
                    // queued behind, as it would on a slow line.
                    tFree = std::max(tFree, std::chrono::steady_clock::now()) +
                            std::chrono::microseconds(int64_t(v.size()) * 8 * 1000000 / m_lCap);
                    std::this_thread::sleep_until(tFree);
                }
                m_pViewer->ReceiveVideoPacket(SENDER, 250, u.m_iCameraFeedId, u.m_sPayload, u.m_iPayloadLength);
            } else if (u.m_iCommand == 265) {
                m_pSender->ReceiveVideoPacket(VIEWER, 265, u.m_iCameraFeedId, u.m_sPayload, u.m_iPayloadLength);
            }
            // The flag is cleared under the lock and then announced, which releases a test thread
            // waiting in Pause.
            l.lock();
            m_bBusy = false;
            m_uWake.notify_all();
        }
    }
    // The router thread is the clients' video thread: the test looks at or changes a client
    // only while it is paused (and has finished the packet in hand).
    void Pause(bool b)
    {
        std::unique_lock<std::mutex> l(m_uLock);
        m_bPaused = b;
        m_uWake.wait(l, [this] { return !m_bBusy; });
    }
    void Start() { m_oThread = std::thread([this] { Run(); }); }
    // Can be called twice, as the test calls it and the destructor does so again: joined threads
    // are skipped and closed sockets are -1.
    void Stop()
    {
        m_bUdpExit = true;
        UDPPacketQueue* oExpected = &m_oSendQueue;
        // Withdraws the global queue pointer only if it still points to this router's queue, so a
        // queue installed by someone else is left in place.
        UDPQueues::m_oUDPOutboundQueue.compare_exchange_strong(oExpected, nullptr);
        if (m_oSendThread.joinable())
            m_oSendThread.join();
        if (m_oUdpThread.joinable())
            m_oUdpThread.join();
        // The sockets are closed only after both threads using them have been joined. Otherwise a
        // thread could use a descriptor number that has already been given to something else.
        if (m_iRouterSocket >= 0)
            ::close(m_iRouterSocket);
        if (m_iClientSocket >= 0)
            ::close(m_iClientSocket);
        m_iRouterSocket = m_iClientSocket = -1;
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_bExit = true;
        }
        if (m_oThread.joinable())
            m_oThread.join();
    }
};

// Prepares the process-wide settings that the clients read, plus a one-picture clip offered as a
// camera device.
class VideoEngineWrapperLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_bRecordPlay = false;
        MyVideoEngine::m_iStopCapturePauseMs = 0;
        ClientBase::m_iUserId = SENDER;
        ClientBase::m_iNumberOfCamera = 2;
        ClientBase::m_bUseMaxResolutionVideo = true;
        ClientBase::m_iCameraViewerPlatform = 0;
        ClientBase::m_iMaxCameraResolution = TYPE_320X180;
        ClientBase::m_iMyCameraViewerResolution = 21;
        ClientBase::m_hVideoWindowController = 1;
        ClientBase::m_pExecuteGUI = &FrontEnd::Execute;
        FrontEnd::s_vPicture = MakePicture();
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's clip.
        m_sClip = PlatformPaths::GetTempFolder() + "/wrapper-clip-" + std::to_string(::getpid()) + ".y4m";
        // The clip holds a single picture, so whichever frame arrives can be scored against the
        // same reference.
        ASSERT_TRUE(Y4mFileCamera::WriteClip(m_sClip, CLIP_WIDTH, CLIP_HEIGHT, 25, {FrontEnd::s_vPicture}));
        MyVideoCapture::AddFileDevice("Test Clip", m_sClip);
        VideoClientController::m_uVideoServerAddress = htonl(INADDR_LOOPBACK);
        VideoClientController::m_pSendTunnelledPacket = &Router::Tunnel;
    }
    void TearDown() override
    {
        // The callbacks point to code that relies on one test's state, so they are removed before
        // anything else is cleaned up.
        VideoClientController::m_pSendTunnelledPacket = nullptr;
        ClientBase::m_pExecuteGUI = nullptr;
        ClientBase::m_hVideoWindowController = 0;
        ClientBase::m_bUDPClientToServerConnected = false;
        MyVideoCapture::RemoveFileDevices();
        std::remove(m_sClip.c_str());
    }
    std::string m_sClip;
};

// One network condition for the two-client test. The cap is in bits per second, and zero turns off
// the loss or the cap.
struct Case {
    const char* m_sName;
    bool m_bUdp;
    int m_iDropEvery;
    int64_t m_lCap;
};

TEST_F(VideoEngineWrapperLive, TwoClientsSeeEachOthersCamerasThroughTheRouter)
{
    const Case vCases[] = {
        {"over UDP", true, 0, 0},
        {"through 245, UDP off", false, 0, 0},
        {"over UDP, every 12th image lost at the router", true, 12, 0},
        {"over UDP, a 200 kbit/s link", true, 0, 200000},
    };
    for (const Case& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sName);
        {
            // These are statics and outlive a loop pass, so without the reset the frames of the
            // previous case would satisfy this one.
            std::lock_guard<std::mutex> g(FrontEnd::s_uLock);
            FrontEnd::s_iFrames = 0;
            FrontEnd::s_iOtherFrames = 0;
            FrontEnd::s_dMinPsnr = 99;
        }
        ClientBase::m_bUDPClientToServerConnected = uCase.m_bUdp;
        Router oRouter;
        Router::s_pRouter = &oRouter;
        oRouter.m_iDropEvery = uCase.m_iDropEvery;
        oRouter.m_lCap = uCase.m_lCap;
        oRouter.OpenUdp();
        VideoEngineWrapper oSender, oViewer;
        oRouter.m_pSender = &oSender;
        oRouter.m_pViewer = &oViewer;
        ASSERT_TRUE(oSender.InitVideoEngine());
        ASSERT_TRUE(oViewer.InitVideoEngine());
        oViewer.SetUserDisplaying(SENDER, true);
        oSender.SetUserDisplaying(VIEWER, true);
        std::vector<VideoEngineWrapper::VideoDevice> vDevices;
        ASSERT_TRUE(oSender.GetVideoDeviceList(vDevices, true));
        ASSERT_FALSE(vDevices.empty());
        ASSERT_TRUE(oSender.StartCaptureVideo(vDevices[0]));
        ASSERT_TRUE(oSender.SetupSendChannel(3, TYPE_320X180, 1000, 1500, 50, 25, 0x5151));
        // The viewer shows its own camera too: both see each other.
        ASSERT_TRUE(oViewer.StartCaptureVideo(vDevices[0]));
        ASSERT_TRUE(oViewer.SetupSendChannel(VIEWER_FEED, TYPE_320X180, 300, 500, 50, 25, int(VIEWER_SSRC)));
        // Paused before its thread even starts, so the first packets wait in the queue until both
        // clients are sending and the loop below opens the router.
        oRouter.Pause(true);
        oRouter.Start();
        ASSERT_TRUE(oSender.StartSendVideo(3));
        ASSERT_TRUE(oViewer.StartSendVideo(VIEWER_FEED));
        // The outcomes are waited for (a loaded machine may take long), looked at while the
        // router is paused: frames both ways, and the repair or the lowered rate of the case.
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Each pass lets the router run for 100 ms, then stops it to look. The loop is always left
        // with the router paused, whether it succeeded or ran out of time, so the checks after it
        // can read the clients directly.
        for (bool bDone = false; !bDone && std::chrono::steady_clock::now() < tDeadline;) {
            oRouter.Pause(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            oRouter.Pause(true);
            {
                std::lock_guard<std::mutex> g(FrontEnd::s_uLock);
                bDone = FrontEnd::s_iFrames > 20 && FrontEnd::s_iOtherFrames > 20;
            }
            // Looked up again on each pass, because the viewer may not have a receive channel for
            // the sender yet. A negative id then gives a null pointer, which keeps bDone false
            // where a channel is needed.
            const int iReceive = oViewer.GetUserChannel(SENDER).m_iReceiveChannel;
            MyVideoChannel* pSending = oSender.GetVideoEngine()->GetChannel(oSender.GetSendChannel(3));
            MyVideoChannel* pReceiving = iReceive >= 0 ? oViewer.GetVideoEngine()->GetChannel(iReceive) : nullptr;
            // Either kind of repair is enough: packets sent again by the sender, or packets
            // recovered by the receiver.
            if (uCase.m_iDropEvery > 0)
                bDone = bDone && oRouter.m_iDropped > 0 && pSending && pReceiving &&
                        pSending->PacketsResent() + pReceiving->PacketsRecovered() > 0;
            // The 1000000 here is five times the cap of 200000, so a target still at or above it
            // shows that the sender has not yet adapted.
            if (uCase.m_lCap > 0)
                bDone = bDone && pSending && pSending->TargetBitRate() < 1000000;
        }
        const int iChannel = oViewer.GetUserChannel(SENDER).m_iReceiveChannel;
        EXPECT_GE(iChannel, 0);
        EXPECT_EQ(oViewer.GetUserChannel(SENDER).m_iCameraFeedId, 3);
        MyVideoChannel* pSend = oSender.GetVideoEngine()->GetChannel(oSender.GetSendChannel(3));
        ASSERT_NE(pSend, nullptr);
        const int64_t lRate = pSend->TargetBitRate();
        const uint64_t lRepaired = pSend->PacketsResent() + oViewer.GetVideoEngine()->GetChannel(iChannel)->PacketsRecovered();
        int iFramesBefore = 0;
        {
            std::lock_guard<std::mutex> g(FrontEnd::s_uLock);
            // The baseline for the feed change further down, taken while the router is paused so
            // that no frame slips in between.
            iFramesBefore = FrontEnd::s_iFrames;
            EXPECT_GT(FrontEnd::s_iFrames, 20);
            EXPECT_EQ(FrontEnd::s_iUser, SENDER);
            EXPECT_EQ(FrontEnd::s_iWidth, CLIP_WIDTH);
            EXPECT_EQ(FrontEnd::s_iHeight, CLIP_HEIGHT);
            EXPECT_GT(FrontEnd::s_dMinPsnr, 26.0);
            EXPECT_GT(FrontEnd::s_iOtherFrames, 20) << "the sender sees the viewer's camera";
        }
        EXPECT_EQ(oSender.GetUserChannel(VIEWER).m_iCameraFeedId, VIEWER_FEED);
        // The counter of the unused path must stay at zero, which proves that the client chose one
        // transport and did not send on both.
        if (uCase.m_bUdp) {
            EXPECT_GT(oRouter.m_iUdp, 0);
            EXPECT_EQ(oRouter.m_iTunnel, 0);
        } else {
            EXPECT_EQ(oRouter.m_iUdp, 0);
            EXPECT_GT(oRouter.m_iTunnel, 0);
        }
        if (uCase.m_iDropEvery > 0) {
            EXPECT_GT(oRouter.m_iDropped, 0);
            EXPECT_GT(lRepaired, 0u);
        }
        if (uCase.m_lCap > 0) {
            EXPECT_LT(lRate, 1000000) << "the viewer's REMB lowered the start rate";
        }

        // The camera moves to feed 4 with a new SSRC: the viewer's channel follows it (the
        // link is uncapped now, so what a slow link still holds drains quickly).
        oRouter.m_lCap = 0;
        EXPECT_TRUE(oSender.StopSendVideo(3));
        ASSERT_TRUE(oSender.SetupSendChannel(4, TYPE_320X180, 1000, 1500, 50, 25, 0x6262));
        ASSERT_TRUE(oSender.StartSendVideo(4));
        bool bFollowed = false;
        // Up to 600 passes of 100 ms, about 60 seconds. The feed id is needed as well as the
        // count, because frames of feed 3 that are still queued also raise the counter.
        for (int i = 0; i < 600 && !bFollowed; ++i) {
            oRouter.Pause(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            oRouter.Pause(true);
            std::lock_guard<std::mutex> g(FrontEnd::s_uLock);
            bFollowed = oViewer.GetUserChannel(SENDER).m_iCameraFeedId == 4 && FrontEnd::s_iFrames > iFramesBefore + 10;
        }
        EXPECT_TRUE(bFollowed);
        // The same channel number as before the change shows that the existing receive channel was
        // kept for the new feed, not replaced by a second one.
        EXPECT_EQ(oViewer.GetUserChannel(SENDER).m_iReceiveChannel, iChannel);
        EXPECT_EQ(oViewer.GetUserChannel(SENDER).m_iCameraFeedId, 4);
        EXPECT_TRUE(oSender.StopSendVideo(-1));
        EXPECT_TRUE(oSender.StopCaptureVideo());
        EXPECT_TRUE(oViewer.RemoveReceiveChannel(SENDER));
        EXPECT_TRUE(oViewer.StopSendVideo(-1));
        EXPECT_TRUE(oViewer.StopCaptureVideo());
        EXPECT_TRUE(oSender.RemoveReceiveChannel(VIEWER));
        // Stopped here while both clients still exist. Locals are destroyed in reverse order, so
        // the clients would otherwise go before the router that delivers to them.
        oRouter.Stop();
        Router::s_pRouter = nullptr;
    }
}

// A live video client probes the video router over UDP as it is made; a player never does.
TEST_F(VideoEngineWrapperLive, ALiveVideoClientSendsTheUdpProbeAndTakesTheVideoDatagrams)
{
    for (const bool bPlayer : {false, true}) {
        SCOPED_TRACE(bPlayer ? "player" : "live");
        UDPPacketQueue oSendQueue;
        // Installed before the client is constructed, since the probe is expected from the
        // constructor. The inbound pointer is cleared first, so that a value found later must come
        // from this client.
        UDPQueues::m_oUDPOutboundQueue = &oSendQueue;
        UDPQueues::m_oVideoUDPInboundQueue = nullptr;
        g_bRecordPlay = bPlayer;
        {
            VideoClientController oClient;
            EXPECT_EQ(UDPQueues::m_oVideoUDPInboundQueue.load(),
                      bPlayer ? nullptr : VideoClientController::m_oVideoClientInboundQueue.load());
        }
        g_bRecordPlay = false;
        UDPQueues::m_oUDPOutboundQueue = nullptr;
        UDPQueues::m_oVideoUDPInboundQueue = nullptr;
        // The queue was declared outside the client's block, so the probe can be examined after
        // the client is gone. A null list means that nothing was queued, which is the expected
        // result for the player.
        std::unique_ptr<UDPPacketQueue::ItemList> oList = oSendQueue.TakeAll();
        const size_t uCount = oList ? oList->size() : 0;
        ASSERT_EQ(uCount, bPlayer ? 0u : 1u);
        if (uCount == 0)
            continue;
        std::unique_ptr<UDPPacket> oPacket = std::move(oList->front());
        VideoClientController::VideoCommand uCommand;
        ASSERT_TRUE(VideoClientController::ParseVideoPacket(reinterpret_cast<const uint8_t*>(oPacket->m_sData),
                                                            oPacket->m_iLength, uCommand));
        EXPECT_EQ(uCommand.m_iCommand, VideoClientController::VVIEWER_UDP_CHECK_VROUTER);
        EXPECT_EQ(ntohs(oPacket->m_uAddress.sin_port), VideoClientController::VIDEO_SERVER_UDP_PORT);
    }
}

// Simulated receive loss from "<__VIDEO_LOSS__>": p = r x 100 / 32767 < loss drops.
TEST_F(VideoEngineWrapperLive, SimulatedLossFollowsTheConfiguredPercentage)
{
    const std::string sFolder = PlatformPaths::GetTempFolder() + "videoloss-" + std::to_string(::getpid());
    ::mkdir(sFolder.c_str(), 0700);
    // The configuration is a singleton, so it is reset before use and again at the end to keep
    // this test's folder and values out of other tests.
    MyConfigure::ResetForTesting();
    ASSERT_TRUE(MyConfigure::Initialize());
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    g_oMyConfigure = pConfigure;
    pConfigure->SetFolder(sFolder);
    pConfigure->SetFileName("Cache.xml");
    ClientIdentity uIdentity;
    ASSERT_TRUE(pConfigure->DoInitialize(uIdentity));
    struct LossCase {
        const char* m_sValue;
        int m_iMinDropped, m_iMaxDropped;
    };
    // By the formula above, p runs from 0 to 100. At "50", r = 16383 gives just under 50 and
    // drops, while 16384 gives just over and passes. At "100", r = 32767 gives exactly 100 and
    // still passes, hence the lower limit of 990. Only "101" drops everything.
    const LossCase vCases[] = {{"0", 0, 0}, {"50", 200, 800}, {"100", 990, 1000}, {"101", 1000, 1000}};
    // This report has to be accepted on its own merits: the "0" case allows no false result in
    // 1000 calls, so a refusal for any other reason would fail it.
    const uint8_t aReport[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    for (const LossCase& uCase : vCases) {
        SCOPED_TRACE(uCase.m_sValue);
        // Written before the wrapper is made, and each case gets a new wrapper, so no earlier
        // percentage carries over.
        ASSERT_TRUE(pConfigure->WriteConfigure("<__VIDEO_LOSS__>", "</__VIDEO_LOSS__>", uCase.m_sValue));
        VideoEngineWrapper oWrapper;
        EXPECT_EQ(oWrapper.GetVideoLoss(), std::atoi(uCase.m_sValue));
        ASSERT_TRUE(oWrapper.InitVideoEngine());
        // Seeded again for each case, after the engine is set up, so that the counts do not depend
        // on earlier use of rand.
        std::srand(7);
        int iDropped = 0;
        for (int i = 0; i < 1000; ++i)
            iDropped += oWrapper.ReceiveVideoPacket(VIEWER, 265, 3, aReport, int(sizeof(aReport))) ? 0 : 1;
        EXPECT_GE(iDropped, uCase.m_iMinDropped);
        EXPECT_LE(iDropped, uCase.m_iMaxDropped);
    }
    // The global pointer is cleared before the reset, so it is not left referring to an instance
    // that has been discarded. The files are then deleted before the folder, because rmdir removes
    // only an empty one.
    g_oMyConfigure = nullptr;
    MyConfigure::ResetForTesting();
    ::unlink((sFolder + "/Cache.xml").c_str());
    ::unlink((sFolder + "/RERerodudCache.txt").c_str());
    ::rmdir(sFolder.c_str());
}

} // namespace
