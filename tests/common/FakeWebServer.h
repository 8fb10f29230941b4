#pragma once

// A web server stand-in on 127.0.0.1: plain HTTP, or HTTPS with a certificate of the test
// certificate authority. Logs every request as "METHOD target" and answers with what the
// handler returns: whole responses, responses in pieces with pauses, or silence.

#include <functional>
#include <string>
#include <vector>

#include "common/LoopbackPeer.h"

typedef struct ssl_ctx_st SSL_CTX;

class FakeWebServer : public LoopbackPeer {
public:
    struct Request {
        std::string sMethod;
        std::string sTarget;   // as sent: a path, or an absolute address through a proxy
        std::string sHeaders;  // the header lines, "\r\n"-separated
        std::string sBody;
        bool bTLS = false;
    };
    struct Reply {
        std::vector<std::string> vPieces;  // written in order, iPauseMs apart
        int iPauseMs = 0;
        bool bSilent = false;              // say nothing and hold the connection
        bool bClose = false;               // close after the reply even on HTTP/1.1
        bool bHoldAfter = false;           // after the reply, keep the connection until the client closes
    };
    using Handler = std::function<Reply(const Request&)>;

    // A complete HTTP/1.1 response with Content-Length.
    static Reply Page(const std::string& sBody, int iStatus = 200, const std::string& sExtraHeaders = "");
    // A reply of raw bytes, closed afterwards.
    static Reply Raw(const std::string& sBytes);

    FakeWebServer();
    ~FakeWebServer() override;

    // TLS when a certificate and key (PEM files) are given.
    bool Start(Handler fHandler, const std::string& sCertificateFile = "", const std::string& sKeyFile = "");
    std::vector<Request> Requests();
    int TLSHandshakeFailures() const { return m_iHandshakeFailures.load(); }

protected:
    void Serve(int iSocket) override;

private:
    Handler m_fHandler;
    SSL_CTX* m_pContext = nullptr;
    std::mutex m_uRequestLock;
    std::vector<Request> m_vRequests;
    std::atomic<int> m_iHandshakeFailures{0};
};
