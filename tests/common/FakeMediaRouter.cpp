/*
 * Plays a media router on a loopback UDP socket: it checks the packets it gets, answers probes and
 * passes voice on to the other members. Packets come in as datagrams, read by the thread that
 * Start launches, or are handed to Tunnelled; voice from both ends in Relay, which picks UDP or
 * the tunnel for each receiver. Bad packets are collected as error texts for the test to read. One
 * mutex guards the addresses, counters and errors that both ways use.
 */
#include "common/FakeMediaRouter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Bytes before the payload: the letter M at 0, sender in 1-2, command in 3, flag and type in 4,
// sequence in 5-6, time stamp in 7-10 and payload length in 11-14, high byte first.
constexpr int kHeader = 15;

// Reads n bytes from i, high byte first: 0x01 0x02 gives 258. The cast to uint8_t keeps a byte of
// 0x80 or more from being sign-extended.
uint32_t Be(const std::string& s, size_t i, int n)
{
    uint32_t u = 0;
    for (int k = 0; k < n; ++k)
        u = (u << 8) | uint8_t(s[i + size_t(k)]);
    return u;
}

}  // namespace

FakeMediaRouter::~FakeMediaRouter() { Stop(); }

bool FakeMediaRouter::Read(const std::string& s, Header& u)
{
    if (s.size() < size_t(kHeader) || s[0] != 'M')
        return false;
    u.iFrom = int(Be(s, 1, 2));
    u.iCommand = uint8_t(s[3]);
    u.bFlag = (uint8_t(s[4]) & 0x80) != 0;
    u.uPayloadLength = Be(s, 11, 4);
    // Summed in 64 bits, as a length near the 32-bit limit would wrap and could match a short
    // packet. The header is already filled in when this returns false.
    return uint64_t(u.uPayloadLength) + kHeader == s.size();
}

std::string FakeMediaRouter::Write(int iFrom, int iCommand, bool bFlag, int iType, uint16_t hSequence, uint32_t uTimeStamp,
                                   const std::string& sPayload)
{
    std::string s(kHeader, '\0');
    s[0] = 'M';
    s[1] = char(iFrom >> 8);
    s[2] = char(iFrom);
    s[3] = char(iCommand);
    s[4] = char((iType & 0x7F) | (bFlag ? 0x80 : 0));
    s[5] = char(hSequence >> 8);
    s[6] = char(hSequence);
    for (int k = 0; k < 4; ++k) {
        s[size_t(7 + k)] = char(uTimeStamp >> (24 - 8 * k));
        s[size_t(11 + k)] = char(uint32_t(sPayload.size()) >> (24 - 8 * k));
    }
    return s + sPayload;
}

std::string FakeMediaRouter::Heartbeat()
{
    // Command 20 from the router (user 0), no payload.
    return Write(0, 20, false, 2, 0, 0, "");
}

bool FakeMediaRouter::Start(const Options& uOptions, const std::set<int>& vMembers, TunnelFunction fTunnel)
{
    m_uOptions = uOptions;
    m_vMembers = vMembers;
    m_fTunnel = std::move(fTunnel);
    m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_iSocket < 0)
        return false;
    // The port stays 0, so the system picks a free one and getsockname reads it back. If either
    // call fails, the socket stays open until Stop closes it.
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(u);
    if (::bind(m_iSocket, reinterpret_cast<sockaddr*>(&u), sizeof(u)) != 0 ||
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&u), &n) != 0)
        return false;
    m_iPort = ntohs(u.sin_port);
    m_bStop = false;
    m_hThread = std::thread([this] { Loop(); });
    return true;
}

// The thread is joined before the socket is closed, so Loop never polls a closed descriptor. A
// second call, as from the destructor, finds nothing left to do.
void FakeMediaRouter::Stop()
{
    m_bStop = true;
    if (m_hThread.joinable())
        m_hThread.join();
    if (m_iSocket >= 0)
        ::close(m_iSocket);
    m_iSocket = -1;
}

FakeMediaRouter::Stats FakeMediaRouter::GetStats()
{
    std::lock_guard<std::mutex> g(m_uLock);
    return m_uStats;
}

std::vector<std::string> FakeMediaRouter::Errors()
{
    std::lock_guard<std::mutex> g(m_uLock);
    return m_vErrors;
}

void FakeMediaRouter::SendUdp(const sockaddr_in& uTo, const std::string& s)
{
    ::sendto(m_iSocket, s.data(), s.size(), 0, reinterpret_cast<const sockaddr*>(&uTo), sizeof(uTo));
}

void FakeMediaRouter::Loop()
{
    std::string sBuffer(65536, '\0');
    while (!m_bStop) {
        pollfd u{m_iSocket, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_bStop when there is no traffic.
        if (::poll(&u, 1, 50) <= 0)
            continue;
        sockaddr_in uFrom{};
        socklen_t n = sizeof(uFrom);
        // MSG_TRUNC returns the datagram's real length even when it exceeds the buffer, which the
        // length check below relies on.
        const ssize_t iRead =
            ::recvfrom(m_iSocket, sBuffer.data(), sBuffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&uFrom), &n);
        if (iRead <= 0)
            continue;
        std::lock_guard<std::mutex> g(m_uLock);
        if (!m_uOptions.bUdp) {
            ++m_uStats.iDroppedUdp;
            continue;
        }
        const std::string s(sBuffer.data(), size_t(std::min<ssize_t>(iRead, ssize_t(sBuffer.size()))));
        Header h;
        if (iRead > ssize_t(sBuffer.size()) || !Read(s, h)) {
            m_vErrors.push_back("a datagram whose lengths do not add up (" + std::to_string(iRead) + " bytes)");
            continue;
        }
        if (m_vMembers.count(h.iFrom) == 0) {
            m_vErrors.push_back("a datagram from user " + std::to_string(h.iFrom) + ", no member");
            continue;
        }
        // A shared address is reported, yet the packet is still handled.
        for (const auto& [iUser, uAddress] : m_mAddress)
            if (iUser != h.iFrom && uAddress.sin_port == uFrom.sin_port && uAddress.sin_addr.s_addr == uFrom.sin_addr.s_addr)
                m_vErrors.push_back("user " + std::to_string(h.iFrom) + " sends from the address of user " + std::to_string(iUser));
        // The latest address wins; Relay can reach a member over UDP only once it is known.
        m_mAddress[h.iFrom] = uFrom;
        if (h.iCommand == 21) {
            ++m_uStats.iProbesUdp;
            SendUdp(uFrom, Heartbeat());
        } else if (h.iCommand == 0 || h.iCommand == 13) {
            ++m_uStats.iVoiceUdpIn;
            Relay(h.iFrom, s);
        } else {
            m_vErrors.push_back("unexpected command " + std::to_string(h.iCommand) + " over UDP");
        }
    }
}

void FakeMediaRouter::Tunnelled(int iFromUserId, const std::string& s)
{
    std::lock_guard<std::mutex> g(m_uLock);
    Header h;
    if (!Read(s, h)) {
        m_vErrors.push_back("a tunnelled packet whose lengths do not add up");
        return;
    }
    if (h.iFrom != iFromUserId || m_vMembers.count(iFromUserId) == 0) {
        m_vErrors.push_back("a tunnelled packet of user " + std::to_string(h.iFrom) + " on the connection of user " +
                            std::to_string(iFromUserId));
        return;
    }
    if (h.iCommand == 21) {
        ++m_uStats.iProbesTunnelled;
        if (m_fTunnel)
            m_fTunnel(iFromUserId, Heartbeat());
    } else if (h.iCommand == 0 || h.iCommand == 13) {
        ++m_uStats.iVoiceTunnelledIn;
        Relay(iFromUserId, s);
    } else {
        m_vErrors.push_back("unexpected tunnelled command " + std::to_string(h.iCommand));
    }
}

// Runs with m_uLock held by the caller, so the tunnel function must not call back into a method
// that takes it. Say 1 speaks among members 1, 2 and 3, UDP is on and only 1 and 2 have sent
// datagrams: 2 gets the packet over UDP and 3 through the tunnel. Without a tunnel function 3 is
// passed over and not counted.
void FakeMediaRouter::Relay(int iFrom, const std::string& s)
{
    for (int iUser : m_vMembers) {
        if (iUser == iFrom)
            continue;
        auto it = m_mAddress.find(iUser);
        if (m_uOptions.bUdp && it != m_mAddress.end()) {
            ++m_uStats.iRelayedUdp;
            SendUdp(it->second, s);
        } else if (m_fTunnel) {
            ++m_uStats.iRelayedTunnelled;
            m_fTunnel(iUser, s);
        }
    }
}
