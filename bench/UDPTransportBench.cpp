// Figures for the UDP media transport on loopback: 1,200-byte voice datagrams received and
// sorted into the media queue by the receive thread, and datagrams sent by the send thread
// from its queue. Run by hand from a Release build, pinned to one core to see what one core
// carries (taskset -c 2 build-rel/bench/UDPTransportBench).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SocketManager/ClientUDPSocketManager.h"
#include "SocketManager/MyUDPSocket.h"
#include "SocketManager/UDPSocketManager.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "support/InboundQueue.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kDatagramSize = 1200;
constexpr int kPerRun = 200000;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

sockaddr_in Loopback(int iPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(iPort));
    return a;
}

// Received and sorted: a peer sends at a paced rate, the receive thread sorts, a consumer
// frees what arrives in the media queue.
void ReceiveRate(int iTargetPerSecond) {
    MediaPacketQueue uMedia;
    UDPQueues::m_oMediaUDPInboundQueue = &uMedia;
    ClientUDPSocketManager uReceiver;
    if (!uReceiver.InitializeSocket())
        return;
    uReceiver.StartThreadAndWait();
    std::atomic<bool> bDone{false};
    std::atomic<int> iReceived{0};
    std::thread hConsumer([&] {
        while (!bDone) {
            uMedia.Wait(20);
            if (auto o = uMedia.TakeAll())
                iReceived += int(o->size());
        }
    });
    int iPeer = ::socket(AF_INET, SOCK_DGRAM, 0);
    int iBuffer = 4 << 20;
    setsockopt(iPeer, SOL_SOCKET, SO_SNDBUF, &iBuffer, sizeof(iBuffer));
    const sockaddr_in a = Loopback(uReceiver.GetSocket()->m_iPort);
    std::vector<char> v(kDatagramSize, 'x');
    v[0] = 'M';
    const auto t0 = Clock::now();
    for (int i = 0; i < kPerRun; ++i) {
        // Paced in steps of 100 datagrams so that the socket buffer, not the pace, is tested.
        if (i % 100 == 0 && iTargetPerSecond > 0) {
            const auto uDue = t0 + std::chrono::duration<double>(double(i) / iTargetPerSecond);
            std::this_thread::sleep_until(uDue);
        }
        ::sendto(iPeer, v.data(), v.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
    const auto t1 = Clock::now();
    const auto uEnd = t1 + std::chrono::seconds(2);
    while (iReceived < kPerRun && Clock::now() < uEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t2 = Clock::now();
    bDone = true;
    hConsumer.join();
    uReceiver.Stop();
    ::close(iPeer);
    UDPQueues::m_oMediaUDPInboundQueue = nullptr;
    std::printf("receive, %s: %d sent in %.3f s (%.0f/s), %d sorted into the media queue (%.1f %%), %.0f/s\n",
                iTargetPerSecond > 0 ? "paced at 100,000/s" : "unpaced", kPerRun, Seconds(t0, t1),
                kPerRun / Seconds(t0, t1), iReceived.load(), 100.0 * iReceived / kPerRun,
                iReceived / Seconds(t0, iReceived >= kPerRun ? t2 : t1));
}

// Sent by the send thread: the queue is filled, the peer drains its socket.
void SendRate() {
    auto oSocket = MyUDPSocket::CreateListeningSocket("127.0.0.1", 0);
    if (!oSocket)
        return;
    UDPSocketManager uSender(oSocket.get());
    uSender.StartThreadAndWait();
    int iPeer = ::socket(AF_INET, SOCK_DGRAM, 0);
    int iBuffer = 8 << 20;
    setsockopt(iPeer, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof(iBuffer));
    sockaddr_in a = Loopback(0);
    ::bind(iPeer, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(iPeer, reinterpret_cast<sockaddr*>(&a), &n);
    timeval tv{0, 100000};
    setsockopt(iPeer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::atomic<int> iPeerReceived{0};
    std::atomic<bool> bDone{false};
    std::thread hPeer([&] {
        std::vector<char> v(2048);
        while (!bDone)
            if (::recv(iPeer, v.data(), v.size(), 0) > 0)
                ++iPeerReceived;
    });
    const auto t0 = Clock::now();
    for (int i = 0; i < kPerRun; ++i) {
        char* p = new char[kDatagramSize];
        std::memset(p, 'y', kDatagramSize);
        p[0] = 'M';
        uSender.GetQueue()->Push(std::make_unique<UDPPacket>(p, kDatagramSize, a, 1));
    }
    const auto t1 = Clock::now();
    const auto uEnd = Clock::now() + std::chrono::seconds(30);
    while (uSender.GetSentCount() + uSender.GetDroppedCount() < uint64_t(kPerRun) && Clock::now() < uEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t2 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bDone = true;
    hPeer.join();
    uSender.Stop();
    ::close(iPeer);
    std::printf("send: %d queued in %.3f s; %llu sent, %llu dropped in %.3f s (%.0f/s); the peer read %d\n", kPerRun,
                Seconds(t0, t1), static_cast<unsigned long long>(uSender.GetSentCount()),
                static_cast<unsigned long long>(uSender.GetDroppedCount()), Seconds(t0, t2),
                uSender.GetSentCount() / Seconds(t0, t2), iPeerReceived.load());
}

}  // namespace

int main() {
    std::printf("UDP transport, %d-byte datagrams, %d per run\n", kDatagramSize, kPerRun);
    ReceiveRate(100000);
    ReceiveRate(0);
    SendRate();
    return 0;
}
