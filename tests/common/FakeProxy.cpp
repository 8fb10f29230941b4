/*
 * Serves one accepted client socket as an HTTP or a SOCKS5 proxy, depending on m_eKind. Either way
 * the requested destination is only logged: the onward connection goes to m_iTargetPort on the
 * loopback, and Relay then carries the bytes. The HTTP side can first demand the credentials set
 * by RequireCredentials and counts its refusals.
 */
#include "common/FakeProxy.h"

#include <cctype>
#include <unistd.h>

#include "support/Utility.h"

void FakeProxy::RequireCredentials(const std::string& sUser, const std::string& sPassword) {
    if (sUser.empty()) {
        m_sExpectedAuthorization.clear();
        return;
    }
    const std::string sPair = sUser + ":" + sPassword;
    std::string sEncoded;
    Utility::Base64Encode(sPair.data(), sPair.size(), sEncoded);
    // The name and scheme are stored in lower case to match the lowered head, while the encoded
    // part keeps its case because Base64 depends on it.
    m_sExpectedAuthorization = "proxy-authorization: basic " + sEncoded;
}

void FakeProxy::Serve(int iSocket) {
    if (m_eKind == SOCKS5)
        ServeSOCKS(iSocket);
    else
        ServeHTTP(iSocket);
}

void FakeProxy::ServeHTTP(int iSocket) {
    std::string sBuffer;
    // The loop repeats only after a 407, so a client can try again with credentials on the same
    // connection; every other outcome returns.
    while (!Stopping()) {
        size_t iHeaderEnd = 0;
        if (!ReadHeaders(iSocket, sBuffer, iHeaderEnd))
            return;
        const std::string sHead = sBuffer.substr(0, iHeaderEnd + 4);
        // Bytes that arrived behind the head stay in sBuffer, for the next request or for the
        // relay.
        sBuffer.erase(0, iHeaderEnd + 4);
        const std::string sLine = sHead.substr(0, sHead.find("\r\n"));
        const std::string sMethod = sLine.substr(0, sLine.find(' '));
        const size_t iTargetStart = sLine.find(' ') + 1;
        const std::string sTarget = sLine.substr(iTargetStart, sLine.find(' ', iTargetStart) - iTargetStart);
        std::string sLowerHead = sHead;
        for (char& c : sLowerHead)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The header's value is compared case-insensitively only in its name and scheme.
        bool bAuthorized = m_sExpectedAuthorization.empty();
        if (!bAuthorized) {
            // The prefix is 27 characters long. It is found in the lowered copy, but the value is
            // compared in sHead at the same offset, since lowering keeps positions.
            const size_t iAt = sLowerHead.find("proxy-authorization: basic ");
            bAuthorized = iAt != std::string::npos &&
                          sHead.compare(iAt + 27, m_sExpectedAuthorization.size() - 27,
                                        m_sExpectedAuthorization, 27, std::string::npos) == 0;
        }
        AddLog(sMethod + " " + sTarget + (bAuthorized ? "" : " (refused)"));
        if (!bAuthorized) {
            ++m_iRefusals;
            if (!WriteAll(iSocket, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n"))
                return;
            continue;
        }
        const int iTarget = ConnectLoopback(m_iTargetPort);
        if (iTarget < 0) {
            WriteAll(iSocket, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (sMethod == "CONNECT") {
            // For CONNECT the head is consumed here and only the bytes read beyond it are passed
            // on; another method has its head forwarded too, as the target must see the whole
            // request.
            if (WriteAll(iSocket, "HTTP/1.1 200 Connection established\r\n\r\n"))
                Relay(iSocket, iTarget, sBuffer);
        } else {
            Relay(iSocket, iTarget, sHead + sBuffer);
        }
        ::close(iTarget);
        return;
    }
}

void FakeProxy::ServeSOCKS(int iSocket) {
    unsigned char aHead[2];
    if (!ReadExactly(iSocket, reinterpret_cast<char*>(aHead), 2) || aHead[0] != 5)
        return;
    std::string sMethods(aHead[1], '\0');
    // The offered methods are read to get past them, and the reply picks method 0, no
    // authentication. The explicit length keeps the zero byte in the string.
    if (!ReadExactly(iSocket, sMethods.data(), sMethods.size()) || !WriteAll(iSocket, std::string("\x05\x00", 2)))
        return;
    unsigned char aRequest[4];
    // Only command 1, CONNECT, is served.
    if (!ReadExactly(iSocket, reinterpret_cast<char*>(aRequest), 4) || aRequest[0] != 5 || aRequest[1] != 1)
        return;
    std::string sHost;
    // Type 3 is a host name preceded by its length byte, type 1 four IPv4 bytes; another type ends
    // the connection without a reply.
    if (aRequest[3] == 3) {
        unsigned char iLength = 0;
        if (!ReadExactly(iSocket, reinterpret_cast<char*>(&iLength), 1))
            return;
        sHost.assign(iLength, '\0');
        if (!ReadExactly(iSocket, sHost.data(), iLength))
            return;
    } else if (aRequest[3] == 1) {
        unsigned char a[4];
        if (!ReadExactly(iSocket, reinterpret_cast<char*>(a), 4))
            return;
        sHost = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    } else {
        return;
    }
    unsigned char aPort[2];
    if (!ReadExactly(iSocket, reinterpret_cast<char*>(aPort), 2))
        return;
    // The port comes high byte first: 1 and 187 give 443.
    AddLog("SOCKS " + sHost + ":" + std::to_string(aPort[0] * 256 + aPort[1]));
    const int iTarget = ConnectLoopback(m_iTargetPort);
    if (iTarget < 0) {
        WriteAll(iSocket, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return;
    }
    if (WriteAll(iSocket, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10)))
        Relay(iSocket, iTarget);
    ::close(iTarget);
}
