// Figures for the controller's receive road: a stream of one million mixed meeting packets
// (router heartbeats, screen packets, chat, helper hand-offs, numbers nobody handles) cut
// into socket-sized reads, reassembled by the parser and dispatched, all on one thread as
// the controller does. Run by hand from a Release build.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientState.h"
#include "client/OwnedMeetingPacket.h"
#include "gui/TCPPacket.h"
#include "support/InboundQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}

// The wire form: "W2", extra length, data length, sender, receiver, command, sequence.
std::string Encode(uint16_t hCommand, const std::string& sExtra, const std::string& sData) {
    std::string s = "W2";
    Put16(s, uint32_t(sExtra.size()));
    Put16(s, uint32_t(sData.size()) >> 16);
    Put16(s, uint32_t(sData.size()) & 0xFFFF);
    Put16(s, 3);
    Put16(s, 7);
    Put16(s, hCommand);
    Put16(s, 0);
    return s + sExtra + sData;
}

}  // namespace

int main() {
    constexpr int kPackets = 1000000;
    constexpr size_t kReadSize = 65536;
    const std::string sHeartbeat("Energy=3\rMeetingId=5\rNumberOfAttendee=4\rUDPClientToServerConnected=Y", 69);
    const std::string aKinds[] = {
        Encode(44, sHeartbeat + std::string(1, '\0'), ""),
        Encode(21, "", std::string(600, 's')),
        Encode(16, "", std::string("hello everybody\0", 16)),
        Encode(9, std::string("UserId=4\0", 9), ""),
        Encode(4013, "", std::string(160, 'a')),
        Encode(3, "", ""),
    };
    std::string sStream;
    for (int i = 0; i < kPackets; ++i)
        sStream += aKinds[i % 6];

    TCPPacketQueue oControllerQueue;
    MeetingPacketQueue oHelperQueue;
    ClientState::g_oHelperThreadQueue = &oHelperQueue;
    ClientBase::m_iMeetingId = 5;
    ClientController oController(&oControllerQueue);

    auto t0 = Clock::now();
    for (size_t iOffset = 0; iOffset < sStream.size(); iOffset += kReadSize) {
        size_t n = std::min(kReadSize, sStream.size() - iOffset);
        TCPPacket oItem;
        oItem.m_iPacketType = TCPPacket::TCP_PACKET;
        char* p = new char[n];
        std::memcpy(p, sStream.data() + iOffset, n);
        oItem.m_sTCPPacket.reset(p);
        oItem.m_iLength = int(n);
        oController.HandleItem(&oItem);
        // The helper thread's share, freed as it would free it.
        oHelperQueue.Clear();
    }
    auto t1 = Clock::now();
    double dSeconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("parse+dispatch: %d packets (%.1f MB) in %.3f s = %.0f packets/s\n", kPackets,
                double(sStream.size()) / 1e6, dSeconds, kPackets / dSeconds);
    ClientState::g_oHelperThreadQueue = nullptr;
    return 0;
}
