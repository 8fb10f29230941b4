#pragma once

// The server side of the HTTP tunnel on 127.0.0.1, over HTTPS with a certificate of the test
// certificate authority. "/rs-rcvchl" answers with an endless chunked body: the 65-byte first
// block (the user id in bytes 63 and 64), then whatever the meeting router behind it sends;
// "/rs-sdvchl?id=U" logs each POST body, hands it to the router and answers 77 bytes. Every
// receive channel opens its own connection to the router (a FakeMeetingRouter, so its core
// answers, records and checks the packets); without a router the stream carries only what the
// test injects.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/LoopbackPeer.h"

typedef struct ssl_ctx_st SSL_CTX;

class FakeTunnelServer : public LoopbackPeer {
public:
    struct Options {
        std::string sCertificateFile;
        std::string sKeyFile;
        // The meeting router behind the tunnel (0: none).
        int iRouterPort = 0;
        int iUserId = 7;
        // How the first block is cut into chunks; empty: one chunk. The bytes after the first
        // block in the same chunk (glued packets) come from sGlued.
        std::vector<size_t> vFirstPieces;
        std::string sGlued;
        // Receive channels answer 503 and close.
        bool bRefuseReceive = false;
    };

    FakeTunnelServer();
    ~FakeTunnelServer() override;

    bool Start(const Options& uOptions);
    void SetRefuseReceive(bool bRefuse) { m_bRefuseReceive = bRefuse; }
    // While held, a send POST is logged at once but answered only after the release (so a
    // test can queue packets behind it).
    void SetHoldSends(bool bHold);
    // The opening POST of every later send channel is answered this much later: a slow proxy,
    // or a server on a busy machine, between the two channels of one connection.
    void SetSendChannelOpenDelay(int iMs) { m_iSendOpenDelayMs = iMs; }

    // Bytes for the current receive stream, as one chunk.
    void Inject(const std::string& sBytes);
    // Ends the current receive stream: abruptly (connection closed) or with the final chunk.
    void CutStream(bool bCleanEnd = false);

    // The bodies of the send channel's POSTs, in order (empty ones included).
    std::vector<std::string> SendBodies();
    std::vector<size_t> SendBodySizes();
    void ClearSendBodies();
    int ReceiveChannelsOpened() const { return m_iReceiveChannels.load(); }
    int SendRequests() const { return m_iSendRequests.load(); }
    // Every request's headers, in order.
    std::vector<std::string> RequestHeaders();

protected:
    void Serve(int iSocket) override;

private:
    void ServeReceive(void* pSSL, int iSocket);

    Options m_uOptions;
    SSL_CTX* m_pContext = nullptr;
    std::atomic<bool> m_bRefuseReceive{false};
    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    std::vector<std::string> m_vBodies;
    std::vector<std::string> m_vHeaders;
    std::string m_sInjected;
    int m_iStream = 0;          // generation of the current receive stream
    int m_iCutStream = -1;      // generation asked to end
    bool m_bCleanEnd = false;
    bool m_bHoldSends = false;
    int m_iRouterSocket = -1;   // the current stream's router connection
    std::atomic<int> m_iReceiveChannels{0};
    std::atomic<int> m_iSendRequests{0};
    std::atomic<int> m_iSendOpenDelayMs{0};
};
