/*
 * Runs a small W2 server on the loopback address, plain or over TLS, with one background thread
 * that owns the connections and does all the socket work. Start opens the listening socket and
 * launches Loop; calls from other threads only leave a request under m_uLock and wake the thread,
 * which carries it out on its next turn. Received bytes pass through a connection's decoder, each
 * packet goes to the fAnswer and fRoute hooks, and what they return gathers in sOut until
 * HandleWrite sends it. Packets, read sizes and errors are recorded under the same lock, so tests
 * can copy them or poll for them with WaitFor.
 */
#include "common/FakeMeetingRouter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/OutcomeWait.h"

// The state of one accepted client. A closed connection keeps its place in m_vConnections until
// Stop, so iIndex stays a valid address for SendTo, CloseConnection and the routing hooks. While
// the thread runs, other threads read nothing here but bClosed.
struct FakeMeetingRouter::Connection {
    int iSocket = -1;
    SSL* pSSL = nullptr;
    // True from the start because a plain connection has no hand-shake; Accept clears it when it
    // sets up TLS.
    bool bHandshakeDone = true;
    // What poll must wait for before SSL_accept can go on; ContinueHandshake changes it as OpenSSL
    // asks.
    short iHandshakeEvents = POLLIN;
    bool bHungUp = false;
    std::atomic<bool> bClosed{false};
    W2Decoder uDecoder;
    bool bErrorReported = false;
    // Encoded bytes still to be sent, of which the first iOutOffset are already out. Only the
    // router's thread appends to it, so HandleWrite needs no lock.
    std::string sOut;
    size_t iOutOffset = 0;
    int iIndex = 0;
    bool bLostReported = false;
};

FakeMeetingRouter::FakeMeetingRouter() = default;

FakeMeetingRouter::~FakeMeetingRouter() {
    Stop();
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket without listening. The port is not reserved afterwards, and 0 means that none was found.
int FakeMeetingRouter::UnusedPort() {
    int iSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in u {};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof(u);
    int iPort = 0;
    if (::bind(iSocket, reinterpret_cast<sockaddr*>(&u), sizeof(u)) == 0 &&
        ::getsockname(iSocket, reinterpret_cast<sockaddr*>(&u), &iSize) == 0)
        iPort = ntohs(u.sin_port);
    ::close(iSocket);
    return iPort;
}

bool FakeMeetingRouter::Start(const Options& uOptions) {
    m_uOptions = uOptions;
    // MSG_NOSIGNAL covers only the plain send; OpenSSL writes to the socket itself, and there a
    // client that has gone would raise SIGPIPE and end the process. The setting holds for the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // An empty certificate file name selects plain TCP: m_pContext stays null, and Accept gives
    // connections no SSL object.
    if (!m_uOptions.sCertificateFile.empty()) {
        m_pContext = SSL_CTX_new(TLS_server_method());
        if (!m_pContext)
            return false;
        SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
        // Minimum and maximum are then both TLS 1.2. RenegotiateAndGoSilent depends on this, since
        // TLS 1.3 has no renegotiation.
        if (m_uOptions.bTLS12Only)
            SSL_CTX_set_max_proto_version(m_pContext, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(m_pContext, m_uOptions.sCertificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_pContext, m_uOptions.sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
    }
    m_iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in u {};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iSize = sizeof(u);
    // The port is left 0 in the address, so the system chooses one and getsockname reports it.
    // From listen on, clients can connect and wait in the backlog even before the thread accepts
    // them.
    if (m_iListen < 0 || ::bind(m_iListen, reinterpret_cast<sockaddr*>(&u), sizeof(u)) != 0 ||
        ::listen(m_iListen, 16) != 0 || ::getsockname(m_iListen, reinterpret_cast<sockaddr*>(&u), &iSize) != 0)
        return false;
    m_iPort = ntohs(u.sin_port);
    m_iWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Must be set before the thread starts, or Loop would find it false and return at once.
    m_bRunning = true;
    m_hThread = std::thread(&FakeMeetingRouter::Loop, this);
    return true;
}

// Joins the thread before touching the connections, which need no lock from then on. The exchange
// lets only one call join, and a second Stop or one after a failed Start just releases what is
// there. Connections closed here are not reported to fLost.
void FakeMeetingRouter::Stop() {
    if (m_bRunning.exchange(false)) {
        Wake();
        m_hThread.join();
    }
    for (auto& u : m_vConnections)
        CloseConnection(*u);
    m_vConnections.clear();
    if (m_iListen >= 0)
        ::close(m_iListen);
    if (m_iWake >= 0)
        ::close(m_iWake);
    m_iListen = m_iWake = -1;
    if (m_pContext)
        SSL_CTX_free(m_pContext);
    m_pContext = nullptr;
}

// Makes the eventfd readable, so that a poll in progress returns and Loop picks up the waiting
// requests instead of sleeping out its 100 ms.
void FakeMeetingRouter::Wake() {
    const uint64_t iOne = 1;
    [[maybe_unused]] ssize_t n = ::write(m_iWake, &iOne, sizeof(iOne));
}

bool FakeMeetingRouter::WaitFor(const std::function<bool()>& fCondition, int iTimeoutMs) {
    // Conditions may concern the client as well as the router, so they are polled rather
    // than waited for on the router's own notifications alone.
    const auto uEnd = outcome_wait::Deadline(iTimeoutMs);
    for (;;) {
        // Called without m_uLock, because conditions such as the one in WaitForPackets take that
        // lock themselves. It is checked before the deadline, so it runs at least once even with
        // no time left.
        if (fCondition())
            return true;
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::unique_lock<std::mutex> uGuard(m_uLock);
        m_uChanged.wait_for(uGuard, std::chrono::milliseconds(5));
    }
}

// Counts recorded packets, so it needs bKeepPackets on and bCountOnly off; ClearRecords starts the
// count again from 0.
bool FakeMeetingRouter::WaitForPackets(size_t iCount, int iTimeoutMs) {
    return WaitFor([&] { return Packets().size() >= iCount; }, iTimeoutMs);
}

// Counts accepted connections, including those that have closed since; OpenConnections gives the
// ones still open.
bool FakeMeetingRouter::WaitForConnections(int iCount, int iTimeoutMs) {
    return WaitFor([&] { return m_iAccepted.load() >= iCount; }, iTimeoutMs);
}

std::vector<W2Packet> FakeMeetingRouter::Packets() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vPackets;
}

std::vector<int> FakeMeetingRouter::ReadSizes() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vReadSizes;
}

std::vector<std::string> FakeMeetingRouter::Errors() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vErrors;
}

int FakeMeetingRouter::OpenConnections() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    int n = 0;
    for (auto& u : m_vConnections)
        n += u->bClosed ? 0 : 1;
    return n;
}

// The bytes go to the newest connection. With none open they stay in m_sPendingSend, so a test may
// queue them before the client connects.
void FakeMeetingRouter::Send(const std::string& sBytes) {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_sPendingSend += sBytes;
    }
    Wake();
}

// Encodes the packet once and queues all copies as one block, so they reach sOut together. A
// negative count is taken as 0.
void FakeMeetingRouter::Flood(const W2Packet& uPacket, int iCount) {
    const std::string sOne = W2Codec::Encode(uPacket);
    std::string sAll;
    sAll.reserve(sOne.size() * size_t(std::max(iCount, 0)));
    for (int i = 0; i < iCount; ++i)
        sAll += sOne;
    Send(sAll);
}

// While reading is off, Loop does not ask for POLLIN, so the socket's receive buffer fills and TCP
// in time holds the client back.
void FakeMeetingRouter::SetReading(bool bReading) {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_bReading = bReading;
    }
    Wake();
}

void FakeMeetingRouter::RenegotiateAndGoSilent() {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_bRenegotiateRequested = true;
    }
    Wake();
}

void FakeMeetingRouter::CloseConnections() {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_bCloseRequested = true;
    }
    Wake();
}

// Unlike Send, this does not wait for a connection: bytes for an index that is unknown or closed
// by the time Loop handles them are dropped.
void FakeMeetingRouter::SendTo(int iConnection, const std::string& sBytes) {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vPendingSendTo.emplace_back(iConnection, sBytes);
    }
    Wake();
}

// Only queues the request; the overload that takes a Connection closes at once and belongs to the
// router's thread.
void FakeMeetingRouter::CloseConnection(int iConnection) {
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vCloseRequests.push_back(iConnection);
    }
    Wake();
}

// Appends each routed packet to its target's sOut. A negative index means the connection the
// packet came from, pSame, which is null when a loss is being reported; packets for closed or
// unknown connections are skipped. Called with m_uLock held.
void FakeMeetingRouter::Deliver(const Options::Routed& vOut, Connection* pSame) {
    for (const auto& uRouted : vOut) {
        Connection* pTarget = uRouted.first < 0 ? pSame
                              : size_t(uRouted.first) < m_vConnections.size() ? m_vConnections[size_t(uRouted.first)].get()
                                                                               : nullptr;
        if (pTarget && !pTarget->bClosed)
            pTarget->sOut += W2Codec::Encode(uRouted.second);
    }
}

// Expects m_uLock to be held, so fLost must not call methods that take it, such as Send or
// Packets. The connection is closed first, so nothing fLost routes can go back to it, and
// bLostReported keeps the loss from being told twice.
void FakeMeetingRouter::EndConnection(Connection& u) {
    CloseConnection(u);
    if (m_uOptions.fLost && !u.bLostReported) {
        u.bLostReported = true;
        Options::Routed vOut;
        m_uOptions.fLost(u.iIndex, vOut);
        Deliver(vOut, nullptr);
    }
}

void FakeMeetingRouter::ClearRecords() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_vPackets.clear();
    m_vReadSizes.clear();
    m_vErrors.clear();
}

void FakeMeetingRouter::CloseConnection(Connection& u) {
    if (u.bClosed)
        return;
    u.bClosed = true;
    if (u.pSSL)
        SSL_free(u.pSSL);
    // SSL_free does not close a descriptor given with SSL_set_fd, so the socket is closed
    // separately in both modes. Clearing the pointer and checking bClosed make repeated calls
    // harmless.
    u.pSSL = nullptr;
    ::close(u.iSocket);
}

void FakeMeetingRouter::Accept() {
    for (;;) {
        // The listening socket is non-blocking, so the loop takes all waiting clients and ends
        // when accept4 has no more.
        int iSocket = ::accept4(m_iListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (iSocket < 0)
            return;
        ++m_iAccepted;
        // Every packet goes out at once, as from a real router: a small one queued behind an
        // unacknowledged one would otherwise wait for the client's delayed acknowledgement.
        const int iOne = 1;
        ::setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
        auto u = std::make_unique<Connection>();
        u->iSocket = iSocket;
        if (m_uOptions.bCloseOnAccept) {
            CloseConnection(*u);
        } else if (m_pContext) {
            u->pSSL = SSL_new(m_pContext);
            SSL_set_fd(u->pSSL, iSocket);
            SSL_set_accept_state(u->pSSL);
            u->bHandshakeDone = false;
        }
        std::lock_guard<std::mutex> uGuard(m_uLock);
        // Read sizes thus cover only what arrived since the latest connection was accepted.
        m_vReadSizes.clear();
        // The index is the position in m_vConnections, taken just before the push. It also holds
        // for a connection closed on accept, which uses up a number like the others.
        u->iIndex = int(m_vConnections.size());
        m_vConnections.push_back(std::move(u));
        m_uChanged.notify_all();
    }
}

// Takes the hand-shake one step further and returns false only when it has failed. If OpenSSL
// needs more from the socket, the wanted event is stored for the next poll.
bool FakeMeetingRouter::ContinueHandshake(Connection& u) {
    // SSL_get_error also looks at the thread's error queue, so an old entry, perhaps from another
    // connection, could make a mere wait look like a failure.
    ERR_clear_error();
    int r = SSL_accept(u.pSSL);
    if (r == 1) {
        u.bHandshakeDone = true;
        return true;
    }
    int e = SSL_get_error(u.pSSL, r);
    if (e == SSL_ERROR_WANT_READ) {
        u.iHandshakeEvents = POLLIN;
        return true;
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        u.iHandshakeEvents = POLLOUT;
        return true;
    }
    ++m_iHandshakeFailures;
    return false;
}

// Returns false when the client has closed or the connection failed, and true when there is just
// nothing more to read.
bool FakeMeetingRouter::HandleRead(Connection& u) {
    // One buffer serves all connections, as only the router's thread reads. Its size caps each
    // read and so the values in ReadSizes; it must be above 0, because a recv into an empty buffer
    // returns 0 and would pass for a close.
    if (m_vReadBuffer.size() != size_t(m_uOptions.iReadSize))
        m_vReadBuffer.assign(size_t(m_uOptions.iReadSize), 0);
    std::vector<char>& vBuffer = m_vReadBuffer;
    // The limit keeps a client that sends without pause from holding the thread and starving the
    // other connections.
    for (int iRound = 0; iRound < 64; ++iRound) {
        int n;
        if (u.pSSL) {
            ERR_clear_error();
            n = SSL_read(u.pSSL, vBuffer.data(), int(vBuffer.size()));
            if (n <= 0) {
                int e = SSL_get_error(u.pSSL, n);
                return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            }
        } else {
            n = int(::recv(u.iSocket, vBuffer.data(), vBuffer.size(), 0));
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        m_iBytesReceived += n;
        // Held while the hooks run, as they write straight into m_vErrors. They must not call
        // methods of the router that take this lock, or the thread would block on itself.
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vReadSizes.push_back(n);
        // With bCountOnly the bytes are counted but not decoded, so there are no packets, echoes
        // or answers.
        if (!m_uOptions.bCountOnly) {
            u.uDecoder.Feed(vBuffer.data(), size_t(n));
            W2Packet uPacket;
            while (u.uDecoder.Next(uPacket)) {
                if (m_uOptions.bEcho)
                    u.sOut += W2Codec::Encode(uPacket);
                if (m_uOptions.fAnswer && m_bAnswering)
                    for (const W2Packet& uAnswer : m_uOptions.fAnswer(uPacket, m_vErrors))
                        u.sOut += W2Codec::Encode(uAnswer);
                if (m_uOptions.fRoute && m_bAnswering) {
                    Options::Routed vOut;
                    m_uOptions.fRoute(u.iIndex, uPacket, vOut, m_vErrors);
                    Deliver(vOut, &u);
                }
                // Comes last because the packet is moved away; the echo and the hooks above still
                // need it.
                if (m_uOptions.bKeepPackets)
                    m_vPackets.push_back(std::move(uPacket));
            }
            // Reported once per connection, though later reads find the decoder corrupt again. The
            // byte count in the message is the router's total over its connections.
            if (u.uDecoder.IsCorrupt() && !u.bErrorReported) {
                u.bErrorReported = true;
                m_vErrors.push_back("the client sent a stream that is not valid W2 (after " +
                                    std::to_string(m_iBytesReceived.load()) + " bytes)");
            }
        }
        m_uChanged.notify_all();
    }
    return true;
}

bool FakeMeetingRouter::HandleWrite(Connection& u) {
    while (u.iOutOffset < u.sOut.size()) {
        // Caps a write at 1,048,576 bytes, which also keeps the length within the int that
        // SSL_write takes. For example, 2,500,000 bytes need at least three writes: two full ones
        // and one of 402,848.
        const int iChunk = int(std::min<size_t>(u.sOut.size() - u.iOutOffset, 1 << 20));
        int n;
        if (u.pSSL) {
            ERR_clear_error();
            n = SSL_write(u.pSSL, u.sOut.data() + u.iOutOffset, iChunk);
            if (n <= 0) {
                int e = SSL_get_error(u.pSSL, n);
                // When the socket is full, true is returned with sOut and iOutOffset kept; as sOut
                // is not empty, Loop then asks for POLLOUT and the sending goes on from there.
                return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            }
        } else {
            n = int(::send(u.iSocket, u.sOut.data() + u.iOutOffset, size_t(iChunk), MSG_NOSIGNAL));
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        u.iOutOffset += size_t(n);
    }
    u.sOut.clear();
    u.iOutOffset = 0;
    return true;
}

void FakeMeetingRouter::Loop() {
    std::vector<pollfd> vPoll;
    while (m_bRunning) {
        bool bReading;
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            bReading = m_bReading;
            // Checks only the newest connection; if it is closed, the bytes wait for the next
            // client.
            if (!m_sPendingSend.empty() && !m_vConnections.empty() && !m_vConnections.back()->bClosed) {
                m_vConnections.back()->sOut += m_sPendingSend;
                m_sPendingSend.clear();
            }
            for (auto& uSend : m_vPendingSendTo)
                if (uSend.first >= 0 && size_t(uSend.first) < m_vConnections.size() &&
                    !m_vConnections[size_t(uSend.first)]->bClosed)
                    m_vConnections[size_t(uSend.first)]->sOut += uSend.second;
            m_vPendingSendTo.clear();
            for (int iClose : m_vCloseRequests)
                if (iClose >= 0 && size_t(iClose) < m_vConnections.size())
                    EndConnection(*m_vConnections[size_t(iClose)]);
            m_vCloseRequests.clear();
            if (m_bRenegotiateRequested) {
                m_bRenegotiateRequested = false;
                if (!m_vConnections.empty() && m_vConnections.back()->pSSL && !m_vConnections.back()->bClosed) {
                    // The hello request goes out now; the client's answer is never read.
                    SSL* pSSL = m_vConnections.back()->pSSL;
                    // On a TLS 1.3 connection SSL_renegotiate refuses, and that is recorded as an
                    // error.
                    const bool bAsked = SSL_renegotiate(pSSL) == 1;
                    const int r = bAsked ? SSL_do_handshake(pSSL) : 0;
                    if (!bAsked || (r != 1 && SSL_get_error(pSSL, r) != SSL_ERROR_WANT_READ))
                        m_vErrors.push_back("the router could not ask for a new hand-shake");
                }
                // The local copy is changed too, so that this same turn already polls without
                // POLLIN. Reading stays off until SetReading turns it on.
                m_bReading = bReading = false;
            }
            if (m_bCloseRequested) {
                for (auto& u : m_vConnections)
                    EndConnection(*u);
                m_bCloseRequested = false;
                m_uChanged.notify_all();
            }
        }
        vPoll.clear();
        // Slot 0 is the wake descriptor, slot 1 the listening socket, and connection i sits in
        // slot i + 2.
        vPoll.push_back(pollfd {m_iWake, POLLIN, 0});
        vPoll.push_back(pollfd {m_iListen, POLLIN, 0});
        for (auto& u : m_vConnections) {
            short iEvents = 0;
            if (!u->bClosed && !u->bHungUp) {
                if (!u->bHandshakeDone)
                    iEvents = u->iHandshakeEvents;
                else
                    iEvents = short((bReading ? POLLIN : 0) | (u->sOut.empty() ? 0 : POLLOUT));
            }
            // A connection with nothing to wait for still gets a slot, with descriptor -1, which
            // poll ignores; this keeps slots and connections in step. It also prevents a busy
            // loop, since poll reports POLLHUP even when no event was asked for.
            vPoll.push_back(pollfd {iEvents ? u->iSocket : -1, iEvents, 0});
        }
        if (::poll(vPoll.data(), vPoll.size(), 100) < 0)
            continue;
        if (vPoll[0].revents) {
            uint64_t v;
            // Reading resets the eventfd; otherwise it would stay readable and each poll would
            // return at once.
            while (::read(m_iWake, &v, sizeof(v)) > 0) {
            }
        }
        const size_t iKnown = m_vConnections.size();
        for (size_t i = 0; i < iKnown; ++i) {
            Connection& u = *m_vConnections[i];
            const short iRevents = vPoll[i + 2].revents;
            if (u.bClosed || iRevents == 0)
                continue;
            bool bAlive = true;
            if (!u.bHandshakeDone) {
                bAlive = ContinueHandshake(u);
            } else {
                if (!bReading && (iRevents & POLLHUP)) {
                    u.bHungUp = true;  // read it once reading resumes
                    continue;
                }
                if (iRevents & (POLLIN | POLLHUP | POLLERR))
                    bAlive = HandleRead(u);
                // Answers produced by the read go out in the same turn, without waiting for
                // POLLOUT.
                if (bAlive && !u.sOut.empty())
                    bAlive = HandleWrite(u);
            }
            if (!bAlive) {
                std::lock_guard<std::mutex> uGuard(m_uLock);
                EndConnection(u);
                m_uChanged.notify_all();
            }
        }
        // Connections that hung up while reading was off are polled again from the next turn, so
        // HandleRead can take their remaining data and then see the end.
        if (bReading)
            for (auto& u : m_vConnections)
                u->bHungUp = false;
        // Accepting comes last, because a new connection has no slot in this turn's vPoll.
        if (vPoll[1].revents & POLLIN)
            Accept();
    }
}

std::vector<uint16_t> FakeMeetingRouter::Commands() {
    std::vector<uint16_t> v;
    for (const W2Packet& u : Packets())
        v.push_back(u.hCommand);
    return v;
}

// Builds a hook of the fAnswer form that checks packets 0 and 14 and answers only 14; other
// commands pass without a check. Both numbers are captured by value, so the hook can outlive the
// call.
std::function<std::vector<W2Packet>(const W2Packet&, std::vector<std::string>&)>
FakeMeetingRouter::MeetingAnswerer(int iMeetingId, int iNumberOfAttendee) {
    return [iMeetingId, iNumberOfAttendee](const W2Packet& u, std::vector<std::string>& vErrors) {
        std::vector<W2Packet> vAnswers;
        // Texts travel with their terminating NUL.
        auto Text = [](const std::string& s) { return s.empty() || s.back() != '\0' ? std::string() : s.substr(0, s.size() - 1); };
        if (u.hCommand == 0) {
            // Text gives an empty string when the terminating NUL is missing, so such a packet
            // fails the check below. The prefix test comes first, so back() is never called on an
            // empty string.
            std::string s = Text(u.sExtra);
            if (s.rfind("CONNECT_TO_ROUTER_SERVER\rclient_type=", 0) != 0 || s.back() != '\r')
                vErrors.push_back("packet 0 with an unexpected text: " + s);
        } else if (u.hCommand == 14) {
            std::string s = Text(u.sExtra);
            if (!(s == "Y\rUDP=Y" || s == "Y\rUDP=N" || s == "N\rUDP=Y" || s == "N\rUDP=N"))
                vErrors.push_back("heartbeat with an unexpected text: " + s);
            if (!u.sData.empty())
                vErrors.push_back("heartbeat with data");
            // A heartbeat is answered even when its form was reported as an error. For meeting
            // 4711 with 2 attendees the text holds "MeetingId=4711" and "NumberOfAttendee=2", and
            // the NUL is added as a string of length 1 because a literal "\0" would append
            // nothing.
            W2Packet a;
            a.hCommand = 44;
            a.hTo = u.hFrom;
            a.sExtra = "Energy=0\rMeetingId=" + std::to_string(iMeetingId) + "\rNumberOfAttendee=" +
                       std::to_string(iNumberOfAttendee) + "\rUDPClientToServerConnected=N" + std::string(1, '\0');
            vAnswers.push_back(a);
        }
        return vAnswers;
    };
}
