// Our packets, read by independent depacketisers over loopback UDP: FFmpeg's RTP demuxer,
// opening an SDP that describes our stream, and GStreamer's RTP depayloaders (gst-launch-1.0
// in a child process). Each must hand back exactly the frames we sent, which must decode to
// the pictures libvpx made of them.
//
// FFmpeg 5.1's VP9 depayloader reads an earlier draft of the payload descriptor: it takes no
// TL0PICIDX after the layer indices of non-flexible mode, so it misreads the descriptor we
// send. Our VP9 stream is therefore read by GStreamer's rtpvp9depay, and FFmpeg reads our VP8.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/rtp/RtpVideoSender.h"
#include "media/rtp/VideoPacketizer.h"
#include "platform/PlatformPaths.h"
#include "RtpTestSupport.h"

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int FRAMES = 40;
using Frames = std::vector<std::vector<uint8_t>>;

// A loopback port p (even, with p + 1 free too: FFmpeg takes it for RTCP), found by binding
// port 0 and letting the system choose.
int FreePortPair()
{
    for (int iTry = 0; iTry < 50; ++iTry) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        const bool bBound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                            getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
        close(s);
        const int iPort = ntohs(a.sin_port);
        if (!bBound || iPort % 2 != 0 || iPort >= 65534)
            continue;
        const int t = socket(AF_INET, SOCK_DGRAM, 0);
        a.sin_port = htons(uint16_t(iPort + 1));
        const bool bFree = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(t);
        if (bFree)
            return iPort;
    }
    return -1;
}

// True once someone else has bound the loopback UDP port.
bool PortTaken(int iPort)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(iPort));
    const bool bTaken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
    close(s);
    return bTaken;
}

// Sends the clip through our sender (media payload type only: neither reader takes RED),
// paced so no receive buffer overflows, then one more key frame so the last real frame ends.
void SendClip(int iPort, int iCodec, const Frames& vFrames, const std::vector<bool>& vKeys)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(iPort));
    RtpVideoSender::Config c;
    c.m_uSSRC = 0x600d;
    c.m_iCodecIndex = iCodec;
    c.m_bRed = false;
    c.m_bFec = false;
    c.m_iFirstSequence = 65520; // across the wrap
    RtpVideoSender oRtp(
        c, nullptr,
        [&](const uint8_t* p, size_t n) {
            sendto(s, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        },
        nullptr, nullptr);
    for (size_t i = 0; i < vFrames.size(); ++i)
        oRtp.SendFrame(vFrames[i].data(), vFrames[i].size(), vKeys[i], uint32_t(i) * 3000, WIDTH, HEIGHT);
    oRtp.SendFrame(vFrames[0].data(), vFrames[0].size(), true, uint32_t(vFrames.size()) * 3000, WIDTH, HEIGHT);
    close(s);
}

struct Deadline {
    std::chrono::steady_clock::time_point m_tEnd;
    static int Check(void* p) { return std::chrono::steady_clock::now() > static_cast<Deadline*>(p)->m_tEnd ? 1 : 0; }
};

// FFmpeg's RTP demuxer reading an SDP of our stream.
bool ReadWithFfmpeg(int iCodec, const Frames& vFrames, const std::vector<bool>& vKeys, Frames& vOut, std::string& sWhy)
{
    const int iPort = FreePortPair();
    const std::string sFolder = PlatformPaths::GetTempFolder();
    if (iPort < 0 || sFolder.empty()) {
        sWhy = "no port or temporary folder";
        return false;
    }
    const std::string sSdp = sFolder + "rtp-interop-" + std::to_string(getpid()) + ".sdp";
    std::ofstream(sSdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Quillora camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        << "m=video " << iPort << " RTP/AVP " << (iCodec ? 101 : 100) << "\r\n"
                        << "a=rtpmap:" << (iCodec ? "101 VP9" : "100 VP8") << "/90000\r\n";
    Deadline uDeadline {std::chrono::steady_clock::now() + std::chrono::seconds(20)};
    AVFormatContext* pFormat = avformat_alloc_context();
    pFormat->interrupt_callback = {&Deadline::Check, &uDeadline};
    AVDictionary* pOptions = nullptr;
    av_dict_set(&pOptions, "protocol_whitelist", "file,udp,rtp", 0);
    const int iOpen = avformat_open_input(&pFormat, sSdp.c_str(), av_find_input_format("sdp"), &pOptions);
    av_dict_free(&pOptions);
    std::remove(sSdp.c_str());
    if (iOpen != 0) {
        sWhy = "avformat_open_input return " + std::to_string(iOpen);
        return false;
    }
    std::thread oSender([&] { SendClip(iPort, iCodec, vFrames, vKeys); });
    AVPacket* pPacket = av_packet_alloc();
    while (vOut.size() < vFrames.size() && av_read_frame(pFormat, pPacket) >= 0) {
        vOut.emplace_back(pPacket->data, pPacket->data + pPacket->size);
        av_packet_unref(pPacket);
    }
    oSender.join();
    av_packet_free(&pPacket);
    avformat_close_input(&pFormat);
    return true;
}

std::vector<uint8_t> ReadFile(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// GStreamer's depayloader in a child process, writing each frame to a file of its own.
bool ReadWithGStreamer(int iCodec, const Frames& vFrames, const std::vector<bool>& vKeys, Frames& vOut, std::string& sWhy)
{
    const int iPort = FreePortPair();
    const std::string sFolder = PlatformPaths::GetTempFolder();
    if (iPort < 0 || sFolder.empty()) {
        sWhy = "no port or temporary folder";
        return false;
    }
    const std::string sOut = sFolder + "gst-" + std::to_string(getpid()) + "-" + std::to_string(iCodec) + "/";
    mkdir(sOut.c_str(), 0700);
    const std::string sCaps = std::string("application/x-rtp,media=video,clock-rate=90000,encoding-name=") +
                              (iCodec ? "VP9,payload=101" : "VP8,payload=100");
    const std::string sPort = "port=" + std::to_string(iPort);
    const std::string sCapsArg = "caps=" + sCaps;
    const std::string sLocation = "location=" + sOut + "f%05d.bin";
    const std::string sRegistry = sFolder + "gst-registry.bin";
    const pid_t iChild = fork();
    if (iChild == 0) {
        // The plugin registry goes to our private temporary folder, not the home folder.
        setenv("GST_REGISTRY", sRegistry.c_str(), 1);
        execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", sPort.c_str(), sCapsArg.c_str(),
               "!", iCodec ? "rtpvp9depay" : "rtpvp8depay", "!", "multifilesink", sLocation.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (iChild < 0) {
        sWhy = "fork failed";
        return false;
    }
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool bBound = false;
    while (!bBound && std::chrono::steady_clock::now() < tEnd) {
        int iStatus = 0;
        if (waitpid(iChild, &iStatus, WNOHANG) == iChild) {
            sWhy = "gst-launch-1.0 ended before it listened";
            return false;
        }
        bBound = PortTaken(iPort);
        if (!bBound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (bBound)
        SendClip(iPort, iCodec, vFrames, vKeys);
    // Wait until every frame is on disk (or the time is up), then stop the child.
    auto FramePath = [&](size_t n) {
        char a[32];
        std::snprintf(a, sizeof(a), "f%05zu.bin", n);
        return sOut + a;
    };
    auto Count = [&] {
        size_t n = 0;
        while (access(FramePath(n).c_str(), F_OK) == 0)
            ++n;
        return n;
    };
    tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bBound && Count() < vFrames.size() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(iChild, SIGTERM);
    int iStatus = 0;
    for (int i = 0; i < 100 && waitpid(iChild, &iStatus, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(iChild, &iStatus, WNOHANG) == 0) {
        kill(iChild, SIGKILL);
        waitpid(iChild, &iStatus, 0);
    }
    const size_t uCount = Count();
    for (size_t n = 0; n < uCount; ++n) {
        vOut.push_back(ReadFile(FramePath(n)));
        std::remove(FramePath(n).c_str());
    }
    rmdir(sOut.c_str());
    if (!bBound)
        sWhy = "gst-launch-1.0 never listened";
    return bBound;
}

struct ReaderCase {
    const char* m_sName;
    int m_iCodec;
    bool m_bGStreamer;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.m_sName; }

class RtpInterop : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RtpInterop, ReaderGetsOurFramesThatDecodeAsOurs)
{
    const ReaderCase& c = GetParam();
    if (c.m_bGStreamer && std::system("gst-launch-1.0 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed (scripts/install-deps.sh installs it)";
    const bool bVp9 = c.m_iCodec == VideoPacketizer::CODEC_VP9;
    rtptest::Encoder oEncoder(bVp9, WIDTH, HEIGHT, 500);
    rtptest::Decoder oReference(bVp9);
    Frames vFrames;
    std::vector<bool> vKeys;
    std::vector<double> vPsnr;
    for (int i = 0; i < FRAMES; ++i) {
        std::vector<uint8_t> v;
        bool bKey = false;
        ASSERT_TRUE(oEncoder.Encode(i, v, bKey));
        vPsnr.push_back(oReference.Decode(v.data(), v.size(), i));
        vFrames.push_back(std::move(v));
        vKeys.push_back(bKey);
    }
    Frames vRead;
    std::string sWhy;
    const bool bRead = c.m_bGStreamer ? ReadWithGStreamer(c.m_iCodec, vFrames, vKeys, vRead, sWhy)
                                      : ReadWithFfmpeg(c.m_iCodec, vFrames, vKeys, vRead, sWhy);
    ASSERT_TRUE(bRead) << sWhy;
    // Loopback loses nothing: every frame, in order, byte for byte.
    ASSERT_GE(vRead.size(), vFrames.size());
    rtptest::Decoder oDecoder(bVp9);
    for (int i = 0; i < FRAMES; ++i) {
        EXPECT_EQ(vRead[size_t(i)], vFrames[size_t(i)]) << "frame " << i;
        EXPECT_NEAR(oDecoder.Decode(vRead[size_t(i)].data(), vRead[size_t(i)].size(), i), vPsnr[size_t(i)], 0.01)
            << "frame " << i;
    }
}

const ReaderCase READERS[] = {
    {"GStreamerReadsOurVp9", VideoPacketizer::CODEC_VP9, true},
    {"GStreamerReadsOurVp8", VideoPacketizer::CODEC_VP8, true},
    {"FfmpegReadsOurVp8FromAnSdp", VideoPacketizer::CODEC_VP8, false},
};

INSTANTIATE_TEST_SUITE_P(Readers, RtpInterop, ::testing::ValuesIn(READERS),
                         [](const auto& info) { return std::string(info.param.m_sName); });

} // namespace
