/*
 * Runs one IPv4 TCP connection, plain or TLS, from address lookup to close. Connect opens the
 * handle, starts the connect and, for TLS, prepares a verifying session; the caller then polls for
 * WantedConnectEvents and calls ContinueConnect until it reports done or failed, after which
 * Receive and Send move bytes. ContinueConnect changes no state flag, so marking the entry
 * connected is left to its caller. Close gives back the handle but keeps the TLS objects and the
 * old handle number; Reset clears both and makes the entry free for another Connect.
 */
#include "SocketManager/MySocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "SocketManager/SocketSettings.h"
#include "support/HostLookup.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

bool IsIPv4Literal(const char* sHost) {
    in_addr uAddress {};
    return sHost && inet_pton(AF_INET, sHost, &uAddress) == 1;
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, into one line joined with
// "; ". An empty queue gives an empty string, and a second call in a row finds nothing left.
std::string TakeSSLErrorText() {
    std::string sText;
    while (unsigned long lError = ERR_get_error()) {
        char sLine[256];
        ERR_error_string_n(lError, sLine, sizeof(sLine));
        if (!sText.empty())
            sText += "; ";
        sText += sLine;
    }
    return sText;
}

}  // namespace

MySocket::MySocket() {
    Reset();
}

MySocket::~MySocket() {
    // A handle still held is closed so that nothing leaks; an entry that never held one (the
    // conversion's idle table, at the end of the process) has nothing to close or to log.
    if (m_iSocket != INVALID_SOCKET)
        Close();
    // Needed after Close as well, because Close leaves the TLS objects in place.
    ReleaseSSL();
}

void MySocket::ReleaseSSL() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    m_pSSL.reset();
    m_pSSLContext.reset();
    // The method table belongs to OpenSSL, so the pointer is dropped and not freed.
    m_pSSLMethod = nullptr;
}

void MySocket::ChangeState(uint32_t iSet, uint32_t iClear) {
    uint32_t iState = m_iState.load();
    // A failed exchange reloads iState, so the new word is worked out again from what another
    // thread has just stored and its change is not lost. Example: state 0x44 (USE_SSL, CONNECTING)
    // with iSet CONNECTED and iClear CONNECTING becomes 0x48. A bit given in both masks ends up
    // set.
    while (!m_iState.compare_exchange_weak(iState, (iState & ~iClear) | iSet)) {
    }
}

// The closed flag is tested along with the handle because Close leaves the old number in
// m_iSocket. The system may have given that number to another connection since, and a second close
// would hit that one.
void MySocket::Reset() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    // A handle still open here would leak; Reset is the end of the entry's connection.
    if (m_iSocket != INVALID_SOCKET && !m_bIsClosed)
        ::close(m_iSocket);
    ReleaseSSL();
    m_iSocket = INVALID_SOCKET;
    // Replaces the whole state word in one store. It has to follow the m_bIsClosed test above,
    // since it wipes that flag.
    m_iState = AVAILABLE;
    m_uPeerAddress = sockaddr_in {};
    m_iPendingOutboundPackets = 0;
    // Until reporting is switched on again, IsStillQueued answers false for this entry.
    m_bReportsHandOver = false;
    m_iConnectDeadlineMs = 0;
    m_sHost.clear();
    m_iPort = 0;
    m_eConnectStep = STEP_NONE;
    m_iWantedEvents = 0;
    m_iWriteWantedEvents = POLLOUT;
    m_iLastError = 0;
    SetLastErrorText({});
}

// m_iSocket is not set back to INVALID_SOCKET here, so m_bIsClosed is what keeps a second call
// from closing the same number and what makes later reads, writes and connect steps fail with
// EBADF.
void MySocket::Close() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    if (m_bIsClosed)
        return;
    m_bIsClosed = true;
    const int iSocket = m_iSocket;
    if (iSocket == INVALID_SOCKET) {
        LOG_WRITE("MySocket::Close", 0, "m_iSocket is INVALID_SOCKET");
        return;
    }
    if (m_bConnected) {
        ::shutdown(iSocket, SHUT_WR);
        // Closing with unread input makes TCP reset the connection, which can cost the peer data
        // still on its way, so waiting bytes are taken out first. MSG_DONTWAIT keeps a blocking
        // socket from hanging here with the lock held.
        char aDiscard[128];
        (void)::recv(iSocket, aDiscard, sizeof(aDiscard), MSG_DONTWAIT);
    }
    if (::close(iSocket) == -1) {
        int iError = errno;
        LOG_WRITE("MySocket::Close", 2, "closesocket(m_iSocket) == -1, m_iSocket = %d, error code: %d, error: %s", iSocket,
                  iError, Utility::GetErrorText(iError));
    } else {
        LOG_WRITE("MySocket::Close", 0, "Closing socket: %d", iSocket);
    }
}

// iPort has to lie within 0 to 65535: it is cut to 16 bits, so 65979 would become 443.
bool MySocket::SetAddress(const char* sHost, int iPort) {
    m_uPeerAddress = sockaddr_in {};
    m_uPeerAddress.sin_family = AF_INET;
    m_uPeerAddress.sin_port = htons(uint16_t(iPort));
    if (!sHost) {
        m_uPeerAddress.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // A dotted address is used as it stands and needs no lookup, so it cannot wait on the
    // resolver.
    if (inet_pton(AF_INET, sHost, &m_uPeerAddress.sin_addr) == 1)
        return true;
    std::string sAddress, sCanonical;
    if (!HostLookup::Resolve(sHost, sAddress, sCanonical) ||
        inet_pton(AF_INET, sAddress.c_str(), &m_uPeerAddress.sin_addr) != 1) {
        // A failed lookup and an answer that is no IPv4 address are both recorded under this one
        // code.
        m_iLastError = EHOSTUNREACH;
        LOG_WRITE("MySocket::SetAddress", 2, "SetAddress(%s) failed, error code: %d, error: %s", sHost, m_iLastError.load(),
                  Utility::GetErrorText(m_iLastError));
        return false;
    }
    return true;
}

// Reads the descriptor's flags first and changes O_NONBLOCK alone, so its other status flags
// survive.
bool MySocket::SetNonBlocking(bool bNonBlocking) {
    int iFlags = fcntl(m_iSocket, F_GETFL, 0);
    if (iFlags < 0 ||
        fcntl(m_iSocket, F_SETFL, bNonBlocking ? (iFlags | O_NONBLOCK) : (iFlags & ~O_NONBLOCK)) < 0) {
        int iError = errno;
        LOG_WRITE("MySocket::SetNonBlocking", 2, "ioctlsocket(), error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
        return false;
    }
    return true;
}

// True means the connect has started, not that data can flow. The entry should come fresh from
// Reset, because a handle still held in m_iSocket is overwritten here without being closed.
bool MySocket::Connect(const char* sHost, int iPort, bool bNonBlocking, const char* sVerifyName, bool bForceTLS) {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    LOG_WRITE("MySocket::Connect", 0, "Enter MySocket::Connect(%s) -- %d", sHost ? sHost : "", iPort);
    if (!SetAddress(sHost, iPort))
        return false;
    m_sHost = sHost ? sHost : "";
    m_iPort = iPort;

    const int iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0) {
        m_iLastError = errno;
        LOG_WRITE("MySocket::Connect", 2, "socket() failed, error code: %d, error: %s", m_iLastError.load(),
                  Utility::GetErrorText(m_iLastError));
        return false;
    }
    m_iSocket = iSocket;
    // Cleared as soon as there is a handle: with the flag still set, the Close calls on the
    // failure paths below would return at once and leak it.
    m_bIsClosed = false;
    const SocketSettings uSettings = SocketSettings::Get();
    const bool bTLS = bForceTLS || iPort == uSettings.m_iRouterTLSPort;
    // A TLS socket is non-blocking too: its hand-shake runs in the inbound loop, bounded like
    // a connect, instead of blocking the thread for as long as the peer likes.
    if ((bNonBlocking || bTLS) && !SetNonBlocking(true)) {
        m_iLastError = errno;
        LOG_WRITE("MySocket::Connect", 2, "SetNonBlocking() failed, error code: %d, error: %s", m_iLastError.load(),
                  Utility::GetErrorText(m_iLastError));
        Close();
        return false;
    }
    // Buffer sizes go in before connect because TCP settles its window scaling in the opening
    // packets. A refusal is logged and the connection goes on with the system's sizes.
    if (uSettings.m_bUseMyBufferSize) {
        if (setsockopt(iSocket, SOL_SOCKET, SO_SNDBUF, &uSettings.m_iSendBufferSize, sizeof(int)) < 0 ||
            setsockopt(iSocket, SOL_SOCKET, SO_RCVBUF, &uSettings.m_iReceiveBufferSize, sizeof(int)) < 0) {
            int iError = errno;
            LOG_WRITE("MySocket::Connect", 2, "setsockopt() failed, error code: %d, error: %s", iError,
                      Utility::GetErrorText(iError));
        }
    }
    // Turns off Nagle's algorithm, so small packets leave at once instead of waiting for earlier
    // ones to be acknowledged. A failure costs only speed and is not fatal.
    int iOne = 1;
    if (setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne)) < 0) {
        int iError = errno;
        LOG_WRITE("MySocket::Connect", 2, "setsockopt() failed, error code: %d, error: %s", iError,
                  Utility::GetErrorText(iError));
    }

    if (::connect(iSocket, reinterpret_cast<const sockaddr*>(&m_uPeerAddress), sizeof(m_uPeerAddress)) < 0 &&
        errno != EINPROGRESS) {
        // Saved before Close, whose own system calls may overwrite errno.
        m_iLastError = errno;
        Close();
        LOG_WRITE("MySocket::Connect", 2, "connect() failed, Close() is called. host: %s, error code: %d, error: %s",
                  sHost ? sHost : "", m_iLastError.load(), Utility::GetErrorText(m_iLastError));
        return false;
    }
    // Completed or in progress alike: the inbound loop reports the connection on writability.
    m_bConnecting = true;
    m_eConnectStep = STEP_TCP;

    if (bTLS) {
        // Set before the session exists: with the flag on and no session, Receive and Send answer
        // EBADF rather than passing plain bytes over a connection meant for TLS.
        m_bUseSSL = true;
        if (!InitializeSSL(sVerifyName && *sVerifyName ? sVerifyName : m_sHost.c_str())) {
            Close();
            ReleaseSSL();
            m_bConnecting = false;
            return false;
        }
    }
    LOG_WRITE("MySocket::Connect", 0, "Exit MySocket::Connect(%s). \nSocket %d is created and connected. Source IP = %s",
              sHost ? sHost : "", iSocket, m_sHost.c_str());
    return true;
}

// Needs an open m_iSocket and sends nothing itself; the hand-shake starts with the first
// SSL_connect in ContinueConnect. Each failure returns false with no session kept, and Connect
// then gives up the connection.
bool MySocket::InitializeSSL(const char* sVerifyName) {
    static std::once_flag s_uOnce;
    std::call_once(s_uOnce, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // TLS writes go through write(2): a peer that has gone must give EPIPE, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
    });
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    ReleaseSSL();
    ERR_clear_error();
    m_pSSLMethod = TLS_client_method();
    m_pSSLContext.reset(SSL_CTX_new(m_pSSLMethod));
    if (!m_pSSLContext) {
        // Peeked first, because TakeSSLErrorText empties the queue the code is read from.
        unsigned long lError = ERR_peek_error();
        const std::string sSSLError = SetLastErrorText(TakeSSLErrorText());
        LOG_WRITE("MySocket::InitializeSSL", 2, "Failed to invoke SSL_CTX_new(), error code = %lu, error = %s", lError,
                  sSSLError.c_str());
        return false;
    }
    SSL_CTX_set_min_proto_version(m_pSSLContext.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(m_pSSLContext.get(), SSL_VERIFY_PEER, nullptr);
    // A configured file is used in place of the system's roots, not in addition to them.
    const std::string sCAFile = SocketSettings::Get().m_sTLSCAFile;
    const int iLoaded = sCAFile.empty() ? SSL_CTX_set_default_verify_paths(m_pSSLContext.get())
                                        : SSL_CTX_load_verify_locations(m_pSSLContext.get(), sCAFile.c_str(), nullptr);
    if (iLoaded != 1) {
        // Without trusted roots nothing could be verified: the connection is not made at all.
        const std::string sSSLError = SetLastErrorText(TakeSSLErrorText());
        LOG_WRITE("MySocket::InitializeSSL", 2, "trusted roots could not be loaded from %s, error = %s",
                  sCAFile.empty() ? "the system store" : sCAFile.c_str(), sSSLError.c_str());
        ReleaseSSL();
        return false;
    }
    // SSL_set_fd does not hand over ownership of the descriptor: freeing the session leaves it
    // open, and closing it stays with Close and Reset.
    m_pSSL.reset(SSL_new(m_pSSLContext.get()));
    if (!m_pSSL || SSL_set_fd(m_pSSL.get(), m_iSocket) != 1) {
        const std::string sSSLError = SetLastErrorText(TakeSSLErrorText());
        LOG_WRITE("MySocket::InitializeSSL", 2, "Failed to create the TLS session, error = %s", sSSLError.c_str());
        ReleaseSSL();
        return false;
    }
    // A null name becomes empty, which neither branch below accepts, so a connection without a
    // name to verify is refused.
    const char* sName = sVerifyName ? sVerifyName : "";
    bool bNameSet;
    if (IsIPv4Literal(sName)) {
        // An address is checked against the certificate's IP entries; SNI carries names only.
        bNameSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSSL.get()), sName) == 1;
    } else {
        // The first call only announces the name to the server; SSL_set1_host is what makes the
        // hand-shake compare it with the certificate. Both have to succeed.
        bNameSet = *sName && SSL_set_tlsext_host_name(m_pSSL.get(), sName) == 1 && SSL_set1_host(m_pSSL.get(), sName) == 1;
    }
    if (!bNameSet) {
        const std::string sSSLError = SetLastErrorText(TakeSSLErrorText());
        LOG_WRITE("MySocket::InitializeSSL", 2, "the server name %s cannot be verified, error = %s", sName,
                  sSSLError.c_str());
        ReleaseSSL();
        return false;
    }
    SSL_set_connect_state(m_pSSL.get());
    return true;
}

// A TCP connect reports its outcome, good or bad, as writability. During the hand-shake the
// direction changes from step to step, so the one ContinueConnect last noted is used.
short MySocket::WantedConnectEvents() const {
    return m_eConnectStep == STEP_TLS ? m_iWantedEvents : short(POLLOUT);
}

// The recorded text comes first because m_iLastError may hold a TLS error kind instead of an
// errno: SSL_ERROR_SSL is 1 and would otherwise read as errno 1. RecordSSLFailure stores a text
// with each such number.
std::string MySocket::GetLastErrorText() const {
    {
        std::lock_guard<std::mutex> g(m_uErrorTextLock);
        if (!m_sLastErrorText.empty())
            return m_sLastErrorText;
    }
    return Utility::GetErrorText(m_iLastError);
}

// Returns a copy made under the lock, so the caller can log it while another thread records a new
// failure.
std::string MySocket::SetLastErrorText(std::string sText) {
    std::lock_guard<std::mutex> g(m_uErrorTextLock);
    m_sLastErrorText = std::move(sText);
    return m_sLastErrorText;
}

// Builds the text from sWhat, the certificate verdict if there is a bad one, and the queued
// OpenSSL errors in brackets. A hand-shake that broke off before the certificate was checked still
// has the verdict X509_V_OK and adds no verdict.
void MySocket::RecordSSLFailure(const char* sWhat, int iSSLError) {
    m_iLastError = iSSLError;
    std::string sText = sWhat;
    const long lVerify = m_pSSL ? SSL_get_verify_result(m_pSSL.get()) : X509_V_OK;
    if (lVerify != X509_V_OK) {
        sText += ": certificate verification failed: ";
        sText += X509_verify_cert_error_string(lVerify);
    }
    std::string sQueue = TakeSSLErrorText();
    if (!sQueue.empty())
        sText += " (" + sQueue + ")";
    SetLastErrorText(std::move(sText));
}

// One call may pass through both steps. For TLS, the first writable event finds the TCP connect
// good, moves to STEP_TLS and calls SSL_connect, which usually wants the server's answer: POLLIN
// is noted and CONNECT_IN_PROGRESS returned. Later calls go straight to SSL_connect until it
// returns 1. A failure leaves the handle open for the caller to close.
int MySocket::ContinueConnect() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    if (m_bIsClosed || m_iSocket == INVALID_SOCKET) {
        m_iLastError = EBADF;
        return CONNECT_FAILED;
    }
    if (m_eConnectStep == STEP_TCP) {
        // SO_ERROR holds the result of the non-blocking connect, and reading it clears it, so it
        // is fetched once, in this step.
        int iError = 0;
        socklen_t iSize = sizeof(iError);
        if (getsockopt(m_iSocket, SOL_SOCKET, SO_ERROR, &iError, &iSize) < 0)
            iError = errno;
        if (iError != 0) {
            m_iLastError = iError;
            // Drops any older text, so that GetLastErrorText describes the errno just stored.
            SetLastErrorText({});
            return CONNECT_FAILED;
        }
        if (!m_bUseSSL) {
            m_eConnectStep = STEP_NONE;
            return CONNECT_DONE;
        }
        m_eConnectStep = STEP_TLS;
    }
    if (m_eConnectStep != STEP_TLS || !m_pSSL) {
        m_eConnectStep = STEP_NONE;
        return CONNECT_DONE;
    }
    // SSL_get_error also looks at the thread's error queue: an entry left by another connection
    // could turn a harmless want-read into a failure.
    ERR_clear_error();
    const int iResult = SSL_connect(m_pSSL.get());
    if (iResult == 1) {
        // SSL_VERIFY_PEER already fails the hand-shake on a bad chain or name; this is the
        // belt to that brace, so no byte ever goes to an unverified peer.
        if (SSL_get_verify_result(m_pSSL.get()) != X509_V_OK || !SSL_get0_peer_certificate(m_pSSL.get())) {
            RecordSSLFailure("the server certificate was not verified", SSL_ERROR_SSL);
            return CONNECT_FAILED;
        }
        m_eConnectStep = STEP_NONE;
        return CONNECT_DONE;
    }
    const int iError = SSL_get_error(m_pSSL.get(), iResult);
    if (iError == SSL_ERROR_WANT_READ) {
        m_iWantedEvents = POLLIN;
        return CONNECT_IN_PROGRESS;
    }
    if (iError == SSL_ERROR_WANT_WRITE) {
        m_iWantedEvents = POLLOUT;
        return CONNECT_IN_PROGRESS;
    }
    RecordSSLFailure("the TLS hand-shake failed", iError);
    return CONNECT_FAILED;
}

// iLength must be above zero, since a plain recv of no bytes returns 0 and would look like
// IO_CLOSED.
int MySocket::Receive(char* pBuffer, int iLength, int& iError) {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    iError = 0;
    if (m_bIsClosed || m_iSocket == INVALID_SOCKET) {
        iError = EBADF;
        return IO_ERROR;
    }
    if (m_bUseSSL) {
        if (!m_pSSL) {
            iError = EBADF;
            return IO_ERROR;
        }
        ERR_clear_error();
        const int iResult = SSL_read(m_pSSL.get(), pBuffer, iLength);
        if (iResult > 0)
            return iResult;
        iError = SSL_get_error(m_pSSL.get(), iResult);
        if (iError == SSL_ERROR_WANT_READ || iError == SSL_ERROR_WANT_WRITE)
            return IO_WOULD_BLOCK;
        SetLastErrorText(TakeSSLErrorText());
        // Only the peer's TLS closing message counts as an orderly end. A TCP connection that ends
        // without it comes back as IO_ERROR.
        return iError == SSL_ERROR_ZERO_RETURN ? IO_CLOSED : IO_ERROR;
    }
    const ssize_t iResult = ::recv(m_iSocket, pBuffer, size_t(iLength), 0);
    if (iResult > 0)
        return int(iResult);
    if (iResult == 0)
        return IO_CLOSED;
    iError = errno;
    // An interrupted call is reported like an empty socket, so the caller simply tries again
    // later.
    return (iError == EAGAIN || iError == EWOULDBLOCK || iError == EINTR) ? IO_WOULD_BLOCK : IO_ERROR;
}

// May take fewer bytes than offered: if 1000 of 4000 are accepted, the caller still has to send
// the remaining 3000.
int MySocket::Send(const char* pBuffer, int iLength, int& iError) {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    iError = 0;
    if (m_bIsClosed || m_iSocket == INVALID_SOCKET) {
        iError = EBADF;
        return IO_ERROR;
    }
    if (m_bUseSSL) {
        if (!m_pSSL) {
            iError = EBADF;
            return IO_ERROR;
        }
        // After a want-read/want-write the caller retries with the same buffer and length
        // (its chunking depends only on the bytes left), as OpenSSL requires.
        ERR_clear_error();
        const int iResult = SSL_write(m_pSSL.get(), pBuffer, iLength);
        iError = iResult > 0 ? SSL_ERROR_NONE : SSL_get_error(m_pSSL.get(), iResult);
        // Updated on each TLS write, so a success or another error puts a former POLLIN back to
        // POLLOUT.
        m_iWriteWantedEvents = iError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        if (iResult > 0) {
            iError = 0;
            return iResult;
        }
        if (iError == SSL_ERROR_WANT_READ || iError == SSL_ERROR_WANT_WRITE)
            return IO_WOULD_BLOCK;
        SetLastErrorText(TakeSSLErrorText());
        return IO_ERROR;
    }
    // MSG_NOSIGNAL gives EPIPE when the peer is gone. It is needed here because SIGPIPE is ignored
    // only once InitializeSSL has run.
    const ssize_t iResult = ::send(m_iSocket, pBuffer, size_t(iLength), MSG_NOSIGNAL);
    if (iResult > 0)
        return int(iResult);
    // Must not be passed on as a count, because 0 is also IO_CLOSED, which Send does not report.
    if (iResult == 0)
        return IO_WOULD_BLOCK;
    iError = errno;
    return (iError == EAGAIN || iError == EWOULDBLOCK || iError == EINTR) ? IO_WOULD_BLOCK : IO_ERROR;
}

// Only ever raises the mark: with 7 recorded, 5 changes nothing and 9 makes it 9. A failed
// exchange reloads iHanded, so a higher number stored meanwhile ends the loop.
void MySocket::NoteHandedOver(uint64_t iQueueNumber) {
    uint64_t iHanded = m_iOutboundHandedOver.load();
    while (iQueueNumber > iHanded && !m_iOutboundHandedOver.compare_exchange_weak(iHanded, iQueueNumber)) {
    }
}

// With 4 handed over, packet 5 is still queued; after NoteHandedOver(5) it no longer is.
bool MySocket::IsStillQueued(uint64_t iQueueNumber) const {
    return m_bReportsHandOver.load() && m_iOutboundHandedOver.load() < iQueueNumber;
}

// Polls with a zero timeout, so the lock is not held waiting. Bytes already inside the TLS session
// do not show here; HasPendingTLSBytes covers those.
bool MySocket::HasUnreadInput() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    const int iSocket = m_iSocket.load();
    if (iSocket == INVALID_SOCKET || m_bIsClosed)
        return false;
    pollfd uPoll {iSocket, POLLIN, 0};
    return ::poll(&uPoll, 1, 0) == 1 && (uPoll.revents & POLLIN) != 0;
}

// A reader that relies on poll has to ask this too: reading a 16384-byte record into a 4096-byte
// buffer leaves 12288 bytes in the session while the socket itself may look empty.
bool MySocket::HasPendingTLSBytes() {
    std::lock_guard<CriticalSection> uGuard(m_uCloseLock);
    return m_bUseSSL && m_pSSL && !m_bIsClosed && SSL_pending(m_pSSL.get()) > 0;
}
