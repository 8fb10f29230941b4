// Figures for the heartbeat round trip on loopback: the client queues its router heartbeat
// (14) on the meeting socket, a minimal router answers with its own (44), and the time runs
// until the controller thread has dispatched the answer. Socket layer, parser and dispatcher
// are the client's own; the router is a few lines here. Run by hand from a Release build.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientState.h"
#include "client/runtime/MeetingHandlerTable.h"
#include "gui/MeetingPacket.h"
#include "SocketManager/ClientSocketManager.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"

namespace {
using Clock = std::chrono::steady_clock;

// Raised on the controller thread and polled by main. The release increment pairs with main's
// acquire load, so main sees the count move only after the client's own handler has returned.
std::atomic<int> g_iAnswers{0};
ClientController::Handler g_pRouterHeartbeat = nullptr;
// Stays -1 until the router thread has accepted; main uses it at the end to wake that thread out
// of recv.
std::atomic<int> g_iRouterSocket{-1};

// Stands in the handler table for command 44 and calls the handler it displaced first, so the
// measured time includes the client's real work on the answer.
void CountedRouterHeartbeat(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    g_pRouterHeartbeat(oController, oPacket);
    g_iAnswers.fetch_add(1, std::memory_order_release);
}

// Accepts one connection; answers every 14 with a 44 for meeting 5.
void Router(int iListen) {
    int iSocket = ::accept(iListen, nullptr, nullptr);
    if (iSocket < 0)
        return;
    g_iRouterSocket = iSocket;
    // Without this, Nagle's algorithm could hold back a small answer and the figures would show
    // that delay.
    int iOne = 1;
    ::setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    // The explicit length 39 covers the text, and the added NUL makes 40, so the two length bytes
    // that follow are 0 and 40.
    const std::string sExtra = std::string("Energy=0\rMeetingId=5\rNumberOfAttendee=2", 39) + '\0';
    std::string sAnswer = "W2";
    sAnswer += char(sExtra.size() >> 8);
    sAnswer += char(sExtra.size());
    sAnswer += std::string(6, '\0');
    // Needs its length given because of the embedded zeros: receiver 1, command 0x2c = 44,
    // sequence number 0. With these the header is 16 bytes and the whole answer 56.
    sAnswer += std::string("\0\x01\0\x2c\0\0", 6);
    sAnswer += sExtra;
    std::string sIn;
    char aBuffer[65536];
    for (;;) {
        ssize_t n = ::recv(iSocket, aBuffer, sizeof(aBuffer), 0);
        if (n <= 0)
            break;
        sIn.append(aBuffer, size_t(n));
        size_t iOffset = 0;
        // TCP keeps no packet borders: one recv may bring several packets or part of one. Whole
        // packets are consumed here, and a partial one stays in sIn for the next recv.
        while (sIn.size() - iOffset >= 16) {
            const auto* p = reinterpret_cast<const uint8_t*>(sIn.data() + iOffset);
            // Header plus extra text plus data, both lengths big-endian: 8 bytes of extra text and
            // no data give 24.
            size_t iTotal = 16 + ((p[2] << 8) | p[3]) + ((size_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7]);
            if (sIn.size() - iOffset < iTotal)
                break;
            if (((p[12] << 8) | p[13]) == 14)
                ::send(iSocket, sAnswer.data(), sAnswer.size(), MSG_NOSIGNAL);
            iOffset += iTotal;
        }
        sIn.erase(0, iOffset);
    }
    ::close(iSocket);
}

}  // namespace

int main() {
    int iListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in uAddress{};
    uAddress.sin_family = AF_INET;
    uAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iLength = sizeof(uAddress);
    // Port 0 lets the kernel pick a free port, which getsockname reads back for the client.
    // Listening starts before the router thread, so a connection made before accept just waits in
    // the backlog.
    if (::bind(iListen, reinterpret_cast<sockaddr*>(&uAddress), sizeof(uAddress)) != 0 || ::listen(iListen, 1) != 0 ||
        ::getsockname(iListen, reinterpret_cast<sockaddr*>(&uAddress), &iLength) != 0) {
        std::perror("listen");
        return 1;
    }
    std::thread hRouter(Router, iListen);

    // Must precede the controller thread's start, as the wrapper calls through this pointer.
    g_pRouterHeartbeat = MeetingHandlerTable::ReplaceHandler(44, CountedRouterHeartbeat);
    ClientBase::m_iMeetingId = 5;
    SocketList::Initialize();
    auto oManager = std::make_unique<ClientSocketManager>();
    std::snprintf(oManager->m_sServerIP, sizeof(oManager->m_sServerIP), "127.0.0.1");
    oManager->m_iServerPort = ntohs(uAddress.sin_port);
    ClientState::m_oInboundQueue = SocketManager::m_oInboundQueue.load();
    auto oController = std::make_unique<ClientController>(SocketManager::m_oInboundQueue.load());
    oController->StartThreadAndWait();
    oManager->StartSide(SocketManager::OUTBOUND_THREAD);
    oManager->StartSide(SocketManager::INBOUND_THREAD);
    // Polls for at least 5 seconds in 1 ms steps until the connection state reaches 2.
    for (int i = 0; i < 5000 && ClientBase::m_hConnectionState != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ClientBase::m_hConnectionState != 2) {
        std::printf("no connection\n");
        return 1;
    }

    constexpr int kRounds = 20000;
    std::vector<double> vMicroseconds;
    vMicroseconds.reserve(kRounds);
    const char sHeartbeat[] = "Y\rUDP=N";
    for (int i = 0; i < kRounds + 200; ++i) {
        // Read before sending, so that even an immediate answer is seen as a change.
        int iBefore = g_iAnswers.load(std::memory_order_acquire);
        auto t0 = Clock::now();
        WriteMeetingPacket(14, 0, 1, ClientBase::m_iSocketIndex, sizeof(sHeartbeat), 0, sHeartbeat, nullptr);
        // Spins rather than sleeps, as a sleep's wake-up time would swamp a round trip of
        // microseconds.
        while (g_iAnswers.load(std::memory_order_acquire) == iBefore)
            ;
        auto t1 = Clock::now();
        if (i >= 200)  // the first rounds warm the caches and the TCP window
            vMicroseconds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(vMicroseconds.begin(), vMicroseconds.end());
    // Percentiles are picked by index from the sorted times: of 20000, entry 10000 is p50 and
    // entry 19800 is p99.
    std::printf("14 -> 44 round trip over %d rounds: p50 %.1f us, p99 %.1f us, max %.1f us\n", kRounds,
                vMicroseconds[vMicroseconds.size() / 2], vMicroseconds[vMicroseconds.size() * 99 / 100],
                vMicroseconds.back());

    oManager->m_bClientExiting = true;
    oController->RequestExit();
    oController.reset();
    oManager->Stop(ClientSocketManager::STOP_BOTH);
    oManager.reset();
    for (int iSocketIndex : SocketList::CopySocketIndexList())
        SocketList::RemoveSocket(iSocketIndex);
    std::fflush(stdout);
    // Shutting the sockets down ends a recv or accept the router thread may still be blocked in,
    // so the join can return.
    if (g_iRouterSocket >= 0)
        ::shutdown(g_iRouterSocket, SHUT_RDWR);
    ::shutdown(iListen, SHUT_RDWR);
    ::close(iListen);
    hRouter.join();
    return 0;
}
