/*
 * Answers HTTP requests from loopback clients, plain or over TLS, with the replies a test's
 * handler returns. The base class accepts a connection and calls Serve on a thread of its own,
 * which reads a request, records it, asks the handler and writes the reply in pieces, then goes on
 * to the connection's next request. Start sets the handler and the TLS context before the base
 * class begins accepting, so Serve reads both without a lock, while the recorded requests have
 * their own mutex.
 */
#include "common/FakeWebServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// One connection's reads and writes, plain or through its TLS session.
class Channel {
public:
    Channel(int iSocket, SSL* pSSL) : m_iSocket(iSocket), m_pSSL(pSSL) {}
    int Read(char* p, int n) {
        return m_pSSL ? SSL_read(m_pSSL, p, n) : int(::recv(m_iSocket, p, size_t(n), 0));
    }
    bool Write(const std::string& s) {
        if (!m_pSSL)
            return LoopbackPeer::WriteAll(m_iSocket, s);
        size_t iDone = 0;
        while (iDone < s.size()) {
            const int n = SSL_write(m_pSSL, s.data() + iDone, int(s.size() - iDone));
            if (n <= 0)
                return false;
            iDone += size_t(n);
        }
        return true;
    }

private:
    int m_iSocket;
    SSL* m_pSSL;
};

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool WriteReply(Channel& uChannel, const FakeWebServer::Reply& uReply) {
    for (size_t i = 0; i < uReply.vPieces.size(); ++i) {
        if (i > 0 && uReply.iPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(uReply.iPauseMs));
        if (!uChannel.Write(uReply.vPieces[i]))
            return false;
    }
    return true;
}

}  // namespace

FakeWebServer::FakeWebServer() = default;

FakeWebServer::~FakeWebServer() {
    // The connection threads use the context and this class's Serve, so they must be joined before
    // the context is freed.
    Stop();
    if (m_pContext)
        SSL_CTX_free(m_pContext);
}

FakeWebServer::Reply FakeWebServer::Page(const std::string& sBody, int iStatus, const std::string& sExtraHeaders) {
    Reply u;
    // The extra headers need their own closing CRLF, because Content-Length follows them directly.
    u.vPieces.push_back("HTTP/1.1 " + std::to_string(iStatus) + " X\r\nContent-Type: text/plain\r\n" + sExtraHeaders +
                        "Content-Length: " + std::to_string(sBody.size()) + "\r\n\r\n" + sBody);
    return u;
}

FakeWebServer::Reply FakeWebServer::Raw(const std::string& sBytes) {
    Reply u;
    u.vPieces.push_back(sBytes);
    // Raw bytes may carry no length, so the close marks their end for the client.
    u.bClose = true;
    return u;
}

bool FakeWebServer::Start(Handler fHandler, const std::string& sCertificateFile, const std::string& sKeyFile) {
    m_fHandler = std::move(fHandler);
    if (!sCertificateFile.empty()) {
        m_pContext = SSL_CTX_new(TLS_server_method());
        if (!m_pContext || SSL_CTX_use_certificate_chain_file(m_pContext, sCertificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_pContext, sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
    }
    return LoopbackPeer::Start();
}

std::vector<FakeWebServer::Request> FakeWebServer::Requests() {
    std::lock_guard<std::mutex> uGuard(m_uRequestLock);
    return m_vRequests;
}

void FakeWebServer::Serve(int iSocket) {
    SSL* pSSL = nullptr;
    if (m_pContext) {
        pSSL = SSL_new(m_pContext);
        SSL_set_fd(pSSL, iSocket);
        if (SSL_accept(pSSL) != 1) {
            ++m_iHandshakeFailures;
            SSL_free(pSSL);
            return;
        }
    }
    Channel uChannel(iSocket, pSSL);
    // Bytes read past one request stay here for the next, so pipelined requests are served in
    // order.
    std::string sBuffer;
    char aChunk[8192];
    while (!Stopping()) {
        size_t iHeaderEnd;
        while ((iHeaderEnd = sBuffer.find("\r\n\r\n")) == std::string::npos && sBuffer.size() < 65536) {
            const int n = uChannel.Read(aChunk, sizeof(aChunk));
            if (n <= 0)
                break;
            sBuffer.append(aChunk, size_t(n));
        }
        if (iHeaderEnd == std::string::npos)
            break;
        Request uRequest;
        uRequest.bTLS = pSSL != nullptr;
        const std::string sHead = sBuffer.substr(0, iHeaderEnd);
        sBuffer.erase(0, iHeaderEnd + 4);
        const size_t iLineEnd = sHead.find("\r\n");
        const std::string sLine = sHead.substr(0, iLineEnd);
        uRequest.sHeaders = iLineEnd == std::string::npos ? std::string() : sHead.substr(iLineEnd + 2);
        const size_t iSpace1 = sLine.find(' ');
        const size_t iSpace2 = sLine.find(' ', iSpace1 + 1);
        uRequest.sMethod = sLine.substr(0, iSpace1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4.
        uRequest.sTarget = sLine.substr(iSpace1 + 1, iSpace2 - iSpace1 - 1);
        const std::string sLowerHead = Lower(sHead);
        size_t iLength = 0;
        // The leading CRLF ties the match to the start of a header line. The searched text is 17
        // characters long, and strtoul skips the blanks after it. Without the header the length
        // stays 0.
        if (size_t i = sLowerHead.find("\r\ncontent-length:"); i != std::string::npos)
            iLength = size_t(std::strtoul(sLowerHead.c_str() + i + 17, nullptr, 10));
        // A declared length of 1048576 or more isn't waited for: sBody then gets what is already
        // buffered.
        while (sBuffer.size() < iLength && iLength < 1048576) {
            const int n = uChannel.Read(aChunk, sizeof(aChunk));
            if (n <= 0)
                break;
            sBuffer.append(aChunk, size_t(n));
        }
        uRequest.sBody = sBuffer.substr(0, iLength);
        sBuffer.erase(0, std::min(iLength, sBuffer.size()));
        {
            // Stored before the log line is added, so a test that sees the line through WaitForLog
            // finds the request here too.
            std::lock_guard<std::mutex> uGuard(m_uRequestLock);
            m_vRequests.push_back(uRequest);
        }
        AddLog(uRequest.sMethod + " " + uRequest.sTarget);
        // Runs on the connection's thread with no lock held, so handler calls for parallel
        // connections can overlap.
        const Reply uReply = m_fHandler ? m_fHandler(uRequest) : Page("");
        // A silent reply leaves its pieces unwritten. The hold discards what arrives and ends when
        // the client closes, Stop shuts the socket down or five seconds pass without data (the
        // receive timeout of accepted sockets).
        if (uReply.bSilent || (uReply.bHoldAfter && WriteReply(uChannel, uReply))) {
            while (!Stopping() && uChannel.Read(aChunk, sizeof(aChunk)) > 0) {
            }
            break;
        }
        const bool bWritten = WriteReply(uChannel, uReply);
        const bool bHTTP10 = sLine.size() >= 8 && sLine.compare(sLine.size() - 8, 8, "HTTP/1.0") == 0;
        if (!bWritten || uReply.bClose || bHTTP10 || sLowerHead.find("connection: close") != std::string::npos)
            break;
    }
    if (pSSL) {
        SSL_shutdown(pSSL);
        SSL_free(pSSL);
    }
}
