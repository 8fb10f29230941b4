#pragma once

// The meeting router's media side on 127.0.0.1 with an ephemeral UDP port: it relays the
// voice of each member of the meeting to every other member, over UDP to the address the
// member's datagrams came from, or through the meeting connection (the caller delivers what
// fTunnel is given as the data of meeting command 174) to a member it has no UDP address for.
// A member's UDP probe (21) is answered with the router's media heartbeat (20) on the same
// road it came. It reads the 15-byte 'M' header with its own reader and records a fault for
// every datagram whose lengths do not add up, whose sender is no member, or whose sender id
// is not the one its address belongs to. With bUdp false it drops every datagram, as a
// firewall would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

class FakeMediaRouter {
public:
    using TunnelFunction = std::function<void(int iToUserId, const std::string& sPacket)>;
    struct Options {
        bool bUdp = true;
    };
    struct Stats {
        int iVoiceUdpIn = 0;
        int iVoiceTunnelledIn = 0;
        int iRelayedUdp = 0;
        int iRelayedTunnelled = 0;
        int iProbesUdp = 0;
        int iProbesTunnelled = 0;
        int iDroppedUdp = 0;
    };

    FakeMediaRouter() = default;
    ~FakeMediaRouter();
    FakeMediaRouter(const FakeMediaRouter&) = delete;
    FakeMediaRouter& operator=(const FakeMediaRouter&) = delete;

    bool Start(const Options& uOptions, const std::set<int>& vMembers, TunnelFunction fTunnel);
    void Stop();
    int UdpPort() const { return m_iPort; }

    // A packet from a member through the meeting connection (the data of its 175).
    void Tunnelled(int iFromUserId, const std::string& sPacket);

    Stats GetStats();
    std::vector<std::string> Errors();

    // The header as the router reads it; false when the bytes are no whole 'M' packet.
    struct Header {
        int iFrom = 0;
        int iCommand = 0;
        bool bFlag = false;
        uint32_t uPayloadLength = 0;
    };
    static bool Read(const std::string& sPacket, Header& uHeader);
    static std::string Heartbeat();
    // An 'M' packet as a member or the router writes it: 'M', sender, command, type (low bits)
    // and flag (bit 7), sequence, time stamp and payload length (big-endian), payload.
    static std::string Write(int iFrom, int iCommand, bool bFlag, int iType, uint16_t hSequence, uint32_t uTimeStamp,
                             const std::string& sPayload);

private:
    void Loop();
    void Relay(int iFrom, const std::string& sPacket);
    void SendUdp(const sockaddr_in& uTo, const std::string& sPacket);

    Options m_uOptions;
    std::set<int> m_vMembers;
    TunnelFunction m_fTunnel;
    int m_iSocket = -1;
    int m_iPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_hThread;
    std::mutex m_uLock;
    std::map<int, sockaddr_in> m_mAddress;
    Stats m_uStats;
    std::vector<std::string> m_vErrors;
};
