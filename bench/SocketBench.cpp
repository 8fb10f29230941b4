// Figures for the meeting connection: the packet parser's rate on small packets, loopback
// throughput of the socket manager over plain TCP and over verified TLS (to the fake meeting
// router, which only counts), and the round trip of a small packet through an echoing
// router. Run by hand from a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/runtime/TCPPacketParser.h"
#include "common/FakeMeetingRouter.h"
#include "common/TestCertificateAuthority.h"
#include "common/W2Codec.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/PlatformPaths.h"
#include "SocketManager/ClientSocketManager.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/InboundQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Encodes one long stream, cuts it into receive-sized items and times the parser over them. The
// cuts ignore packet bounds, so a packet may begin in one item and end in the next; the items must
// therefore go through one parser in stream order.
void ParserRate() {
    // Small packets as the router sends them most: a short text and a few bytes of data.
    std::string sStream;
    constexpr int kPackets = 200000;
    for (int i = 0; i < kPackets; ++i) {
        W2Packet u;
        // Commands run from 17 to 66 and data sizes from 8 to 31 bytes, so packet lengths vary
        // along the stream.
        u.hCommand = uint16_t(17 + i % 50);
        u.sExtra = W2Codec::ExtraText({{"UserId", std::to_string(i % 1000)}});
        u.sData.assign(size_t(8 + i % 24), 'x');
        sStream += W2Codec::Encode(u);
    }
    std::vector<std::unique_ptr<TCPPacket>> vItems;
    for (size_t iAt = 0; iAt < sStream.size(); iAt += 65535) {
        auto oItem = std::make_unique<TCPPacket>();
        const size_t n = std::min<size_t>(65535, sStream.size() - iAt);
        char* p = new char[n];
        std::memcpy(p, sStream.data() + iAt, n);
        // The item takes ownership of the array here.
        oItem->m_sTCPPacket.reset(p);
        oItem->m_iLength = int(n);
        vItems.push_back(std::move(oItem));
    }
    double fBest = 1e9;
    for (int iRun = 0; iRun < 5; ++iRun) {
        // The five runs reuse the same items, so each run has to put the read offsets back to the
        // start of the buffers.
        for (auto& o : vItems)
            o->m_iReadOffset = 0;
        // A fresh parser for each run, so nothing left from the previous run can join the first
        // packet.
        TCPPacketParser oParser;
        long iCount = 0;
        const auto t0 = Clock::now();
        for (auto& o : vItems) {
            TCPPacketParser::MeetingPacketList vList;
            oParser.RetrieveMeetingPacket(o.get(), vList);
            iCount += long(vList.size());
        }
        const double f = Seconds(t0, Clock::now());
        // A different count would mean that packets were lost or split wrongly, for example at the
        // item bounds.
        if (iCount != kPackets)
            std::printf("parser: %ld packets, expected %d\n", iCount, kPackets);
        fBest = std::min(fBest, f);
    }
    std::printf("parser:        %d small packets in %.4f s = %.2f M packets/s (%.0f MB/s)\n", kPackets, fBest,
                kPackets / fBest / 1e6, double(sStream.size()) / fBest / 1e6);
}

// A fake router and one client connection to it. Both work through process-wide state (the socket
// list, the settings and the inbound queue), so one is closed before the next is opened.
struct Connection {
    FakeMeetingRouter uRouter;
    std::unique_ptr<ClientSocketManager> oManager;
    int iIndex = -1;

    // Starts the router, then the client's two sides, and polls the inbound queue for the packet
    // that announces the connection. Returns false if the router does not start or no such packet
    // comes within 5 seconds.
    bool Open(const FakeMeetingRouter::Options& uOptions, const char* sHost) {
        SocketList::ResetForTesting();
        SocketList::Initialize();
        if (!uRouter.Start(uOptions))
            return false;
        // A certificate in the options marks a TLS run. The port is known only once the router has
        // started, so it is added here to a copy of the current settings, which keeps the CA file
        // that main stored.
        if (!uOptions.sCertificateFile.empty()) {
            SocketSettings u = SocketSettings::Get();
            u.m_iRouterTLSPort = uRouter.Port();
            SocketSettings::Set(u);
        }
        oManager = std::make_unique<ClientSocketManager>();
        // Address and port are filled in before the sides start; a host name too long for the
        // field is cut.
        std::snprintf(oManager->m_sServerIP, sizeof(oManager->m_sServerIP), "%s", sHost);
        oManager->m_iServerPort = uRouter.Port();
        oManager->StartSide(SocketManager::OUTBOUND_THREAD);
        oManager->StartSide(SocketManager::INBOUND_THREAD);
        const auto tEnd = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < tEnd) {
            TCPPacketQueue* pQueue = SocketManager::m_oInboundQueue.load();
            // The short wait lets the loop look at its deadline about every 50 ms even when
            // nothing arrives. Other packets taken along the way are dropped.
            pQueue->Wait(50);
            if (auto p = pQueue->TakeAll())
                for (const auto& o : *p)
                    if (o->m_iPacketType == TCPPacket::CONNECTION_ESTABLISHED_PACKET)
                        iIndex = o->m_iSocketIndex;
            // Zero counts as a valid socket index, which is why iIndex starts at -1.
            if (iIndex >= 0)
                return true;
        }
        return false;
    }
    // The manager is stopped and destroyed before its sockets are removed, and the router goes
    // last. The loop walks a copy of the index list because RemoveSocket works on the list itself.
    void Close() {
        oManager->Stop();
        oManager.reset();
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
        uRouter.Stop();
    }
};

// Sends 512 packets of 1 MiB and stops the clock when the router has counted their bytes, so the
// figure covers the transfer and not just the queuing.
void Throughput(const char* sName, const FakeMeetingRouter::Options& uBase, const char* sHost) {
    Connection u;
    FakeMeetingRouter::Options uOptions = uBase;
    uOptions.bCountOnly = true;
    if (!u.Open(uOptions, sHost)) {
        std::printf("%s: no connection\n", sName);
        return;
    }
    constexpr int kPacketSize = 1 << 20;
    constexpr int kPackets = 512;
    // The data length leaves out the 16 header bytes: 1,048,576 - 16 = 1,048,560. One header
    // serves all the packets.
    const std::string sHeader = W2Codec::Header(0, kPacketSize - 16, 120);
    const auto t0 = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
        auto* o = new OutboundPacket(kPacketSize);
        std::memcpy(o->m_sBuffer, sHeader.data(), 16);
        std::memset(o->m_sBuffer + 16, i, kPacketSize - 16);
        o->m_iSocketIndex = u.iIndex;
        // The packet is not touched after this call; the wait below asks the socket for its count
        // instead.
        SocketList::QueueOutboundPacket(o);
        // Keep the queue short, as the senders of the client do.
        while (SocketList::GetSocket(u.iIndex)->m_iPendingOutboundPackets.load() > 8)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Widened before multiplying: 512 MiB would still fit an int, but 2,048 packets would reach
    // 2^31.
    const int64_t iTotal = int64_t(kPacketSize) * kPackets;
    // The wait ends after 60 seconds at the latest. The rate below uses the bytes that really
    // arrived, so it holds for a partial transfer too.
    u.uRouter.WaitFor([&] { return u.uRouter.BytesReceived() >= iTotal; }, 60000);
    const double f = Seconds(t0, Clock::now());
    std::printf("%s %lld MB in %.3f s = %.0f MB/s\n", sName, (long long)(iTotal >> 20), f,
                double(u.uRouter.BytesReceived()) / f / 1e6);
    u.Close();
}

// Sends one small packet at a time and waits for its whole echo before the next, so the times hold
// no queuing behind earlier packets.
void RoundTrip() {
    Connection u;
    FakeMeetingRouter::Options uOptions;
    uOptions.bEcho = true;
    if (!u.Open(uOptions, "127.0.0.1")) {
        std::printf("round trip: no connection\n");
        return;
    }
    TCPPacketQueue* pQueue = SocketManager::m_oInboundQueue.load();
    std::vector<double> vMicroseconds;
    const std::string sData(64, 'r');
    for (int i = 0; i < 3000; ++i) {
        const auto t0 = Clock::now();
        WriteMeetingPacket(200, 0, 5, u.iIndex, 0, uint32_t(sData.size()), nullptr, sData.data());
        size_t iGot = 0;
        // Counts bytes, not items, since TCP may deliver the echo in several parts: 16 header
        // bytes and 64 of data make 80.
        while (iGot < 16 + sData.size()) {
            pQueue->Wait(1000);
            if (auto p = pQueue->TakeAll())
                for (const auto& o : *p)
                    if (o->m_iPacketType == TCPPacket::TCP_PACKET) {
                        iGot += size_t(o->m_iLength);
                        // The bytes taken off the queue are reported back to the socket manager,
                        // as this loop stands in for the usual consumer.
                        SocketManager::InboundBytesConsumed(o->m_iLength);
                    }
        }
        if (i >= 100)  // warm-up left out
            vMicroseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // The percentiles are read by position, so the values must be sorted. Of 3,000 trips 2,900 are
    // kept, which puts p50 at index 1450, p90 at 2610 and p99 at 2871.
    std::sort(vMicroseconds.begin(), vMicroseconds.end());
    std::printf("round trip:    %zu packets of 80 bytes, p50 %.1f us, p90 %.1f us, p99 %.1f us\n", vMicroseconds.size(),
                vMicroseconds[vMicroseconds.size() / 2], vMicroseconds[vMicroseconds.size() * 9 / 10],
                vMicroseconds[vMicroseconds.size() * 99 / 100]);
    u.Close();
}

}  // namespace

int main() {
    g_iMyFDSetSize = 16;
    ParserRate();

    Throughput("plain TCP:    ", FakeMeetingRouter::Options(), "127.0.0.1");

    const std::string sFolder = PlatformPaths::GetTempFolder() + "socketbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sFolder);
    TestCertificateAuthority uAuthority(sFolder, "bench");
    TestCertificateAuthority::Leaf uLeaf;
    // The certificate covers both the host name and the loopback address; the TLS run connects by
    // name. If either step fails, the TLS figure is left out.
    if (uAuthority.Create() && uAuthority.IssueLeaf("server", {"localhost"}, {"127.0.0.1"}, -1, 2, uLeaf)) {
        SocketSettings uSettings;
        // Stored before Throughput, because Open copies the current settings and adds only the
        // port.
        uSettings.m_sTLSCAFile = uAuthority.RootFile();
        SocketSettings::Set(uSettings);
        FakeMeetingRouter::Options uOptions;
        uOptions.sCertificateFile = uLeaf.sCertificateFile;
        uOptions.sKeyFile = uLeaf.sKeyFile;
        Throughput("verified TLS: ", uOptions, "localhost");
        // Back to the defaults, so the round trip below does not inherit the CA file or the TLS
        // port.
        SocketSettings::Set(SocketSettings());
    }
    std::filesystem::remove_all(sFolder);

    RoundTrip();
    return 0;
}
