#pragma once

// Proxy stand-ins on 127.0.0.1 that log what they were asked and carry every connection to
// one loopback target port, whatever host the client named (so a test can name a host that
// only the proxy "knows"):
// - HTTP: "CONNECT host:port" tunnels (logged "CONNECT host:port"), optionally demanding Basic
//   credentials with 407 first; plain requests in absolute form are logged and relayed.
// - SOCKS5 without authentication (logged "SOCKS host:port").

#include <string>

#include "common/LoopbackPeer.h"

class FakeProxy : public LoopbackPeer {
public:
    enum Kind { HTTP_CONNECT, SOCKS5 };

    FakeProxy(Kind eKind, int iTargetPort) : m_eKind(eKind), m_iTargetPort(iTargetPort) {}
    ~FakeProxy() override { Stop(); }

    // With credentials set, a CONNECT without "Proxy-Authorization: Basic base64(user:password)"
    // gets 407. An empty user name asks for nothing again.
    void RequireCredentials(const std::string& sUser, const std::string& sPassword);
    int Refusals() const { return m_iRefusals.load(); }

protected:
    void Serve(int iSocket) override;

private:
    void ServeHTTP(int iSocket);
    void ServeSOCKS(int iSocket);

    Kind m_eKind;
    int m_iTargetPort;
    std::string m_sExpectedAuthorization;
    std::atomic<int> m_iRefusals{0};
};
