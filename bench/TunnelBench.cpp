// Figures for the HTTP tunnel on loopback: the client's tunnel against the tunnel peer of the
// test suites with the fake meeting router behind it. Small packets per second and MB/s of
// 8 KiB packets on the send channel (counted when the router has them), and the round trip of
// an echo (send channel, router, receive stream). Run by hand from a Release build; the aim is
// 20,000 small packets/s and a median round trip under 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/connection/ClientIOT.h"
#include "common/FakeMeetingRouter.h"
#include "common/FakeTunnelServer.h"
#include "common/TestCertificateAuthority.h"
#include "common/W2Codec.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/PlatformPaths.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The buffer is allocated at exactly the packet's size and filled with a copy, so the caller can
// queue the same string again and again. The queue owns the packet after Push.
void Queue(OutboundPacketQueue& oQueue, const std::string& s) {
    auto o = std::make_unique<OutboundPacket>(int(s.size()));
    std::memcpy(o->m_sBuffer, s.data(), s.size());
    o->m_iLength = int(s.size());
    o->m_iSocketIndex = ClientIOT::SocketIndex();
    oQueue.Push(std::move(o));
}

// Drops the controller's items; the number of received packets among them.
int DrainReceived(TCPPacketQueue& oQueue) {
    int iReceived = 0;
    // TakeAll can come back empty, which leaves the count at 0. Items of another type go with the
    // list without being counted, so RoundTrip cannot take one for an echo.
    if (auto oList = oQueue.TakeAll())
        for (const auto& o : *oList)
            iReceived += o->m_iPacketType == TCPPacket::TCP_PACKET ? 1 : 0;
    return iReceived;
}

struct Tunnel {
    FakeMeetingRouter uRouter;
    FakeTunnelServer uPeer;
    TCPPacketQueue oInbound;
    OutboundPacketQueue oOutbound;
    std::unique_ptr<ClientIOT> pTunnel;

    // Stops at the first part that fails. The destructor still runs then, so it has to cope with a
    // tunnel that was only partly started.
    bool Start(const TestCertificateAuthority::Leaf& uLeaf, bool bEcho) {
        FakeMeetingRouter::Options uRouterOptions;
        uRouterOptions.bEcho = bEcho;
        uRouterOptions.bCountOnly = !bEcho;
        FakeTunnelServer::Options uOptions;
        uOptions.sCertificateFile = uLeaf.sCertificateFile;
        uOptions.sKeyFile = uLeaf.sKeyFile;
        // The router goes first because its port is needed in the peer's options before the peer
        // starts.
        if (!uRouter.Start(uRouterOptions))
            return false;
        uOptions.iRouterPort = uRouter.Port();
        if (!uPeer.Start(uOptions))
            return false;
        // The peer's port is known only once it runs, and the client must find the mapping when it
        // connects, so this stands between the two starts.
        HostLookup::SetPortMapForTesting(443, uPeer.Port());
        pTunnel = std::make_unique<ClientIOT>(&oInbound, &oOutbound);
        pTunnel->m_sServerAddress = "localhost";
        return pTunnel->StartIOT(1);
    }
    // The client goes first: it holds pointers to both queues and talks to the peer. The peer
    // stops before the router behind it, and the queues are emptied last, when the client no
    // longer uses them.
    ~Tunnel() {
        pTunnel.reset();
        uPeer.Stop();
        uRouter.Stop();
        DrainReceived(oInbound);
        oOutbound.Clear();
    }
};

void Throughput(const TestCertificateAuthority::Leaf& uLeaf, size_t iPacketSize, int iPackets, const char* sName) {
    Tunnel u;
    if (!u.Start(uLeaf, false)) {
        std::fprintf(stderr, "%s: the tunnel did not start\n", sName);
        return;
    }
    W2Packet uPacket;
    uPacket.hCommand = 14;
    // The payload is shortened by the header so that the encoded packet comes out at iPacketSize,
    // which must therefore be at least HEADER_SIZE: the subtraction is unsigned.
    uPacket.sData.assign(iPacketSize - W2Codec::HEADER_SIZE, 'p');
    const std::string sPacket = W2Codec::Encode(uPacket);
    const int64_t iTotal = int64_t(sPacket.size()) * iPackets;
    const auto t0 = Clock::now();
    // Fed in batches, as the controller's sends arrive, not all at once.
    for (int i = 0; i < iPackets; ++i) {
        // After every 64th packet the loop waits until the router has all but about the last
        // 1,024. At i = 1023 the bound is negative and nothing waits; at i = 1087 it asks for 63
        // packets. The backlog so stays at 1,089 packets or fewer.
        Queue(u.oOutbound, sPacket);
        if (i % 64 == 63)
            while (u.uRouter.BytesReceived() < int64_t(sPacket.size()) * (i - 1024))
                std::this_thread::yield();
    }
    // The clock stops when the router has the last byte, not when the last packet is queued, so
    // the rate covers the whole way through the tunnel.
    u.uRouter.WaitFor([&] { return u.uRouter.BytesReceived() >= iTotal; }, 120000);
    const double fSeconds = Seconds(t0, Clock::now());
    std::printf("%-34s %8d packets of %5zu bytes: %9.0f packets/s  %7.1f MB/s  (%lld POSTs)\n", sName, iPackets,
                sPacket.size(), iPackets / fSeconds, double(iTotal) / fSeconds / 1e6,
                static_cast<long long>(u.uPeer.SendRequests()));
}

// One packet is under way at a time: the next is queued only after the echo came back or the round
// gave up, so this measures latency and not load.
void RoundTrip(const TestCertificateAuthority::Leaf& uLeaf, int iRounds) {
    Tunnel u;
    if (!u.Start(uLeaf, true)) {
        std::fprintf(stderr, "round trip: the tunnel did not start\n");
        return;
    }
    // Whatever start-up left in the queue must not count as the first echo.
    DrainReceived(u.oInbound);
    W2Packet uPacket;
    uPacket.hCommand = 14;
    // The string built from the literal stops before its terminator, so the zero byte that ends
    // the extra text is appended by hand.
    uPacket.sExtra = std::string("Y\rUDP=N") + '\0';
    const std::string sPacket = W2Codec::Encode(uPacket);
    std::vector<double> v;
    int iEchoes = 0;
    for (int i = 0; i < iRounds; ++i) {
        const auto t0 = Clock::now();
        Queue(u.oOutbound, sPacket);
        int n = 0;
        // Draining comes before waiting, so an echo that is already there costs no wait. A round
        // without an echo ends after a little over 10 s and still adds its time to the samples.
        while ((n = DrainReceived(u.oInbound)) == 0) {
            u.oInbound.Wait(1000);
            if (Seconds(t0, Clock::now()) > 10)
                break;
        }
        iEchoes += n;
        v.push_back(Seconds(t0, Clock::now()) * 1000);
    }
    if (iEchoes != iRounds || u.uRouter.Packets().size() != size_t(iRounds))
        std::printf("round trip: %d echoes for %d packets (the router has %zu)\n", iEchoes, iRounds, u.uRouter.Packets().size());
    // Sorted so that percentiles are plain indexes: with 2,000 rounds the median is v[1000] and
    // p99 is v[1980].
    std::sort(v.begin(), v.end());
    std::printf("%-34s %8d echoes: median %.3f ms  p99 %.3f ms  max %.3f ms\n", "round trip of an echo", iRounds,
                v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back());
}

}  // namespace

int main() {
    // The process id keeps the certificates of two benches running at once apart.
    const std::string sFolder = PlatformPaths::GetTempFolder() + "tunnelbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sFolder);
    TestCertificateAuthority uCA(sFolder, "bench");
    TestCertificateAuthority::Leaf uLeaf;
    // The leaf is issued for "localhost", the same name Tunnel::Start gives the client as its
    // server address; the two must stay equal for a host name check to pass.
    if (!uCA.Create() || !uCA.IssueLeaf("tunnel", {"localhost"}, {}, -1, 30, uLeaf)) {
        std::fprintf(stderr, "test certificates could not be made\n");
        return 1;
    }
    // The test root has to be in the settings before the first tunnel connects, since the peer's
    // certificate is signed by it.
    SocketSettings uSettings;
    uSettings.m_sTLSCAFile = uCA.RootFile();
    SocketSettings::Set(uSettings);
    SocketList::Initialize();
    Throughput(uLeaf, 200, 200000, "small packets");
    Throughput(uLeaf, 8192, 20000, "8 KiB packets");
    RoundTrip(uLeaf, 2000);
    std::filesystem::remove_all(sFolder);
    return 0;
}
