/*
 * Plays the server end of an HTTPS tunnel with OpenSSL. Serve does the TLS handshake on a socket
 * and then answers requests one after another, until a receive request hands the connection to
 * ServeReceive for a long chunked stream. The two directions meet in m_iRouterSocket: the current
 * receive stream opens that connection, and bodies posted on other connections are written into
 * it. m_uLock guards this socket, the logs and the stream generation numbers, which let a newer
 * stream or CutStream end an older one.
 */
#include "common/FakeTunnelServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// SSL_write may take part of the data, so the loop continues from iDone. An empty string succeeds
// without a write.
bool SSLWrite(SSL* pSSL, const std::string& s) {
    size_t iDone = 0;
    while (iDone < s.size()) {
        const int n = SSL_write(pSSL, s.data() + iDone, int(s.size() - iDone));
        if (n <= 0)
            return false;
        iDone += size_t(n);
    }
    return true;
}

// Frames data for a chunked HTTP body with its size in hex: 16 bytes get the prefix "10". An empty
// string yields "0\r\n\r\n", which ends the body for the client.
std::string Chunk(const std::string& s) {
    char sSize[32];
    std::snprintf(sSize, sizeof(sSize), "%zx\r\n", s.size());
    return sSize + s + "\r\n";
}

// The cast matters because std::tolower is undefined for negative values, which bytes above 127
// have where char is signed.
std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

FakeTunnelServer::FakeTunnelServer() = default;

// Stop has to come before the free, since Serve creates its SSL objects from m_pContext.
FakeTunnelServer::~FakeTunnelServer() {
    Stop();
    if (m_pContext)
        SSL_CTX_free(m_pContext);
}

// The certificate and key are loaded before LoopbackPeer::Start, so that Serve finds a complete
// context. On failure no serving begins and the destructor frees the context.
bool FakeTunnelServer::Start(const Options& uOptions) {
    m_uOptions = uOptions;
    m_bRefuseReceive = uOptions.bRefuseReceive;
    m_pContext = SSL_CTX_new(TLS_server_method());
    if (!m_pContext || SSL_CTX_use_certificate_chain_file(m_pContext, uOptions.sCertificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_pContext, uOptions.sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return false;
    return LoopbackPeer::Start();
}

// Calls that arrive before the stream loop looks again are joined into one chunk. Bytes still
// pending when a new stream opens are dropped.
void FakeTunnelServer::Inject(const std::string& sBytes) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_sInjected += sBytes;
    m_uChanged.notify_all();
}

void FakeTunnelServer::SetHoldSends(bool bHold) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_bHoldSends = bHold;
    m_uChanged.notify_all();
}

// Marks only the generation that is current now, so a stream opened afterwards has a higher number
// and is not cut.
void FakeTunnelServer::CutStream(bool bCleanEnd) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_iCutStream = m_iStream;
    m_bCleanEnd = bCleanEnd;
    m_uChanged.notify_all();
}

std::vector<std::string> FakeTunnelServer::SendBodies() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vBodies;
}

// Must be called without m_uLock, because SendBodies takes that non-recursive mutex itself.
std::vector<size_t> FakeTunnelServer::SendBodySizes() {
    std::vector<size_t> v;
    for (const std::string& s : SendBodies())
        v.push_back(s.size());
    return v;
}

void FakeTunnelServer::ClearSendBodies() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    m_vBodies.clear();
}

std::vector<std::string> FakeTunnelServer::RequestHeaders() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vHeaders;
}

void FakeTunnelServer::Serve(int iSocket) {
    SSL* pSSL = SSL_new(m_pContext);
    SSL_set_fd(pSSL, iSocket);
    if (SSL_accept(pSSL) != 1) {
        SSL_free(pSSL);
        return;
    }
    std::string sBuffer;
    char aChunk[16384];
    while (!Stopping()) {
        size_t iHeaderEnd;
        // sBuffer outlives one round, so bytes read past the end of a request are the start of the
        // next one. A head that is not complete within about 64 KiB ends the connection below.
        while ((iHeaderEnd = sBuffer.find("\r\n\r\n")) == std::string::npos && sBuffer.size() < 65536) {
            const int n = SSL_read(pSSL, aChunk, sizeof(aChunk));
            if (n <= 0)
                break;
            sBuffer.append(aChunk, size_t(n));
        }
        if (iHeaderEnd == std::string::npos)
            break;
        const std::string sHead = sBuffer.substr(0, iHeaderEnd);
        sBuffer.erase(0, iHeaderEnd + 4);
        const std::string sLine = sHead.substr(0, sHead.find("\r\n"));
        const size_t iSpace1 = sLine.find(' ');
        const size_t iSpace2 = sLine.find(' ', iSpace1 + 1);
        // For "POST /rs-sdvchl?id=7 HTTP/1.1" the spaces are at 4 and 20, which gives 15
        // characters from position 5.
        const std::string sTarget = sLine.substr(iSpace1 + 1, iSpace2 - iSpace1 - 1);
        const std::string sLowerHead = Lower(sHead);
        size_t iLength = 0;
        // The 17 skips "\r\ncontent-length:" itself, and strtoul skips the blanks after it.
        // Without the header the length stays 0 and the body is empty.
        if (size_t i = sLowerHead.find("\r\ncontent-length:"); i != std::string::npos)
            iLength = size_t(std::strtoul(sLowerHead.c_str() + i + 17, nullptr, 10));
        // A body announced as 16 MiB or more is not read, so the size check after the loop closes
        // the connection.
        while (sBuffer.size() < iLength && iLength < (16u << 20)) {
            const int n = SSL_read(pSSL, aChunk, sizeof(aChunk));
            if (n <= 0)
                break;
            sBuffer.append(aChunk, size_t(n));
        }
        if (sBuffer.size() < iLength)
            break;
        const std::string sBody = sBuffer.substr(0, iLength);
        sBuffer.erase(0, iLength);
        AddLog(sLine.substr(0, iSpace1) + " " + sTarget);
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            m_vHeaders.push_back(sHead);
        }
        const bool bReceive = sTarget.find("rs-rcvchl") != std::string::npos;
        if (bReceive) {
            ServeReceive(pSSL, iSocket);
            break;
        }
        if (sTarget.find("rs-sdvchl?id=") == std::string::npos) {
            SSLWrite(pSSL, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        ++m_iSendRequests;
        int iRouter = -1;
        {
            std::lock_guard<std::mutex> uGuard(m_uLock);
            // The opening POST of a send channel is empty; every later one carries packets.
            if (!sBody.empty())
                m_vBodies.push_back(sBody);
            iRouter = m_iRouterSocket;
        }
        if (iRouter >= 0 && !sBody.empty())
            WriteAll(iRouter, sBody);
        {
            std::unique_lock<std::mutex> uGuard(m_uLock);
            // The predicate looks only at Stopping, so a notify from Inject or SetHoldSends does
            // not shorten the delay.
            if (sBody.empty() && m_iSendOpenDelayMs.load() > 0)
                m_uChanged.wait_for(uGuard, std::chrono::milliseconds(m_iSendOpenDelayMs.load()), [this] { return Stopping(); });
            // The body has already been logged and passed to the router here; only the answer is
            // held. After 10 seconds the answer goes out even if the hold is still on.
            m_uChanged.wait_for(uGuard, std::chrono::seconds(10), [this] { return !m_bHoldSends || Stopping(); });
        }
        if (!SSLWrite(pSSL, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 77\r\n\r\n" + std::string(77, 'k')))
            break;
    }
    SSL_shutdown(pSSL);
    SSL_free(pSSL);
}

// Sends the first block and then loops over three sources: a cut or newer stream, injected bytes,
// and router bytes. bClean decides whether the client sees a finished body or a dropped
// connection.
void FakeTunnelServer::ServeReceive(void* pContext, int iSocket) {
    SSL* pSSL = static_cast<SSL*>(pContext);
    if (m_bRefuseReceive) {
        SSLWrite(pSSL, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    ++m_iReceiveChannels;
    int iRouter = m_uOptions.iRouterPort > 0 ? ConnectLoopback(m_uOptions.iRouterPort) : -1;
    int iStream;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        // Raising the generation makes the previous stream leave its loop. Its router socket is
        // only shut down here, because the call serving that stream closes it.
        iStream = ++m_iStream;
        m_sInjected.clear();
        if (m_iRouterSocket >= 0)
            ::shutdown(m_iRouterSocket, SHUT_RDWR);
        m_iRouterSocket = iRouter;
    }
    std::string sFirst(65, 'x');
    // The id is stored high byte first: user 300 becomes 1 and 44.
    sFirst[63] = char((m_uOptions.iUserId >> 8) & 0xFF);
    sFirst[64] = char(m_uOptions.iUserId & 0xFF);
    bool bOk = SSLWrite(pSSL, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    if (m_uOptions.vFirstPieces.empty()) {
        bOk = bOk && SSLWrite(pSSL, Chunk(sFirst + m_uOptions.sGlued));
    } else {
        size_t iDone = 0;
        for (size_t iPiece : m_uOptions.vFirstPieces) {
            // The piece is limited to what remains of the 65 bytes: pieces of 1 and 70 send 1 and
            // then 64.
            const size_t n = std::min(iPiece, sFirst.size() - iDone);
            bOk = bOk && SSLWrite(pSSL, Chunk(sFirst.substr(iDone, n)));
            iDone += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (iDone < sFirst.size())
            bOk = bOk && SSLWrite(pSSL, Chunk(sFirst.substr(iDone)));
        if (!m_uOptions.sGlued.empty())
            bOk = bOk && SSLWrite(pSSL, Chunk(m_uOptions.sGlued));
    }
    char aChunk[65536];
    bool bClean = false;
    while (bOk && !Stopping()) {
        std::string sOut;
        {
            std::unique_lock<std::mutex> uGuard(m_uLock);
            if (m_iCutStream == iStream || m_iStream != iStream) {
                // A stream that was merely replaced by a newer one ends abruptly, whatever
                // m_bCleanEnd says.
                bClean = m_bCleanEnd && m_iCutStream == iStream;
                break;
            }
            sOut.swap(m_sInjected);
        }
        if (!sOut.empty()) {
            bOk = SSLWrite(pSSL, Chunk(sOut));
            continue;
        }
        // Router bytes, or a short wait for injections and cuts.
        pollfd aPoll[2] = {{iRouter, POLLIN, 0}, {iSocket, POLLIN, 0}};
        // The 10 ms timeout bounds how long an injection or cut goes unnoticed, as neither wakes
        // poll. Without a router the descriptor is -1, which poll ignores.
        const int r = ::poll(aPoll, 2, 10);
        if (r < 0 && errno != EINTR)
            break;
        if (aPoll[1].revents & (POLLHUP | POLLERR))
            break;
        if (aPoll[1].revents & POLLIN) {
            // The client sends nothing on this channel; a readable socket means it left.
            char c;
            // Peeking leaves any bytes in place for the TLS layer.
            if (::recv(iSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                break;
        }
        if (iRouter >= 0 && (aPoll[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(iRouter, aChunk, sizeof(aChunk), 0);
            if (n <= 0) {
                bClean = true;  // the router ended the meeting connection: end the body
                break;
            }
            bOk = SSLWrite(pSSL, Chunk(std::string(aChunk, size_t(n))));
        }
    }
    if (bOk && bClean)
        SSLWrite(pSSL, "0\r\n\r\n");
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        // A newer stream may have stored its own socket by now, and that one must stay.
        if (m_iRouterSocket == iRouter)
            m_iRouterSocket = -1;
    }
    if (iRouter >= 0)
        ::close(iRouter);
    // An abrupt cut: the connection goes without a TLS close.
    if (!bClean)
        ::shutdown(iSocket, SHUT_RDWR);
}
