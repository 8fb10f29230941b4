/*
 * Drives one non-blocking TCP connection to a loopback port and carries packets both ways.
 * Outgoing packets are encoded and written whole; incoming bytes pass from the socket through the
 * decoder into a queue, which Receive searches and Enter uses to find the answer to its request.
 * Connect has to come first, since sending and pumping fail without a socket.
 */
#include "common/WireMember.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as endless.
int MillisecondsLeft(Clock::time_point tEnd) {
    const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
    return iLeft < 0 ? 0 : int(iLeft);
}

}  // namespace

WireMember::~WireMember() { Close(); }

void WireMember::Close() {
    if (m_iSocket >= 0)
        ::close(m_iSocket);
    m_iSocket = -1;
}

bool WireMember::Connect(int iPort, int iWaitMs) {
    Close();
    m_iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_iSocket < 0)
        return false;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(iPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int iOne = 1;
    ::setsockopt(m_iSocket, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    if (::connect(m_iSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
        return true;
    if (errno != EINPROGRESS) {
        Close();
        return false;
    }
    pollfd p {m_iSocket, POLLOUT, 0};
    int iError = 0;
    socklen_t iLength = sizeof(iError);
    // A failed connect also wakes the poll, so that alone does not prove success; SO_ERROR holds
    // the real result, 0 when connected.
    if (::poll(&p, 1, iWaitMs) != 1 || ::getsockopt(m_iSocket, SOL_SOCKET, SO_ERROR, &iError, &iLength) != 0 || iError) {
        Close();
        return false;
    }
    return true;
}

bool WireMember::Send(const W2Packet& u) {
    const std::string s = W2Codec::Encode(u);
    size_t i = 0;
    // One deadline covers the whole packet, however many partial writes it takes. After a false
    // return part of the packet may already be on the wire.
    const auto tEnd = Clock::now() + std::chrono::seconds(10);
    while (m_iSocket >= 0 && i < s.size()) {
        const ssize_t n = ::send(m_iSocket, s.data() + i, s.size() - i, MSG_NOSIGNAL);
        if (n > 0) {
            i += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // The router reads as fast as it can; a full socket waits, but not for ever.
        pollfd p {m_iSocket, POLLOUT, 0};
        if (MillisecondsLeft(tEnd) == 0 || ::poll(&p, 1, MillisecondsLeft(tEnd)) < 0)
            return false;
    }
    return m_iSocket >= 0;
}

// Waits for the first bytes, then drains what is ready. A time-out without data also returns true,
// as does a wait broken by a signal, so true does not mean that a packet came.
bool WireMember::Pump(int iWaitMs) {
    if (m_iSocket < 0 || m_uDecoder.IsCorrupt())
        return false;
    const auto tEnd = Clock::now() + std::chrono::milliseconds(iWaitMs);
    char aBuffer[65536];
    bool bRead = false;
    for (;;) {
        pollfd p {m_iSocket, POLLIN, 0};
        // Once something came, only what is already waiting is taken.
        const int r = ::poll(&p, 1, bRead ? 0 : MillisecondsLeft(tEnd));
        if (r <= 0)
            return r == 0 || errno == EINTR;
        const ssize_t n = ::recv(m_iSocket, aBuffer, sizeof(aBuffer), 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        bRead = true;
        m_uDecoder.Feed(aBuffer, size_t(n));
        W2Packet u;
        // One read may hold several packets or end inside one; the unfinished rest stays in the
        // decoder for the next read.
        while (m_uDecoder.Next(u))
            m_vKept.push_back(std::move(u));
        if (m_uDecoder.IsCorrupt())
            return false;
    }
}

bool WireMember::Receive(W2Packet& u, const std::function<bool(const W2Packet&)>& fMatch, int iWaitMs) {
    const auto tEnd = Clock::now() + std::chrono::milliseconds(iWaitMs);
    for (;;) {
        // The queue is searched before reading, so an answer that came earlier is found even with
        // iWaitMs 0. Packets that do not match stay queued for later calls.
        for (auto it = m_vKept.begin(); it != m_vKept.end(); ++it)
            if (fMatch(*it)) {
                u = std::move(*it);
                m_vKept.erase(it);
                return true;
            }
        const int iLeft = MillisecondsLeft(tEnd);
        if (iLeft == 0 || !Pump(iLeft))
            return false;
    }
}

bool WireMember::Enter(int iMeetingId, const std::string& sPassword, const std::string& sName, bool bHost, int iWaitMs) {
    W2Packet u;
    u.hCommand = bHost ? 8 : 2;
    u.sExtra = Extra("MeetingId=" + std::to_string(iMeetingId) + "\rPassword=" + sPassword + "\rUserName=" + sName);
    if (!Send(u))
        return false;
    const uint16_t hAnswer = bHost ? 32 : 31;
    W2Packet a;
    // A refusal (25, 29) ends the wait at once.
    if (!Receive(a, [&](const W2Packet& p) { return p.hCommand == hAnswer || p.hCommand == 25 || p.hCommand == 29; },
                 iWaitMs) ||
        a.hCommand != hAnswer)
        return false;
    // The id is the receiver field of the answer; 0 counts as a failed entry.
    m_iUserId = a.hTo;
    return m_iUserId != 0;
}

// The first line that starts with the key and '=' wins. In "A=1\rB=22" with key B, the line at 0
// to 3 does not match, i becomes 4, and the line there gives "22".
std::string WireMember::Value(const std::string& sExtra, const std::string& sKey) {
    size_t i = 0;
    const std::string sText = sExtra.substr(0, sExtra.find('\0'));
    while (i <= sText.size()) {
        size_t j = sText.find('\r', i);
        if (j == std::string::npos)
            j = sText.size();
        const std::string sLine = sText.substr(i, j - i);
        if (sLine.compare(0, sKey.size() + 1, sKey + "=") == 0)
            return sLine.substr(sKey.size() + 1);
        i = j + 1;
    }
    return {};
}
