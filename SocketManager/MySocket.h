#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <string>

#include "platform/CriticalSection.h"

class InboundQueue;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;

// One entry of the socket table: a connection's handle and state, addressed by its fixed
// index. Every use of the handle (connect progress, reads, writes, close, TLS session) runs
// under the entry's lock, so the inbound and outbound threads may both touch one socket and
// neither ever uses a handle or TLS session the other has just closed or released.
class MySocket {
public:
    static constexpr int INVALID_SOCKET = -1;
    // Results of Receive and Send besides a byte count.
    static constexpr int IO_CLOSED = 0;
    static constexpr int IO_ERROR = -1;
    static constexpr int IO_WOULD_BLOCK = -2;
    // Results of ContinueConnect.
    static constexpr int CONNECT_FAILED = -1;
    static constexpr int CONNECT_IN_PROGRESS = 0;
    static constexpr int CONNECT_DONE = 1;

    MySocket();
    ~MySocket();
    MySocket(const MySocket&) = delete;
    MySocket& operator=(const MySocket&) = delete;

    // Back to a free entry: no handle, every flag clear but m_bAvailable, no peer, the TLS
    // session released, no pending packets. The outbound queue pointer stays as it is.
    void Reset();
    // Closes the handle once: the sending side is shut, up to 128 waiting bytes are
    // discarded, the handle is closed. The TLS session stays until Reset.
    void Close();

    // Starts a non-blocking connect to host:port (a dotted address or a name, looked up with
    // a bounded wait). A port that carries TLS (the configured TLS port) gets a TLS session
    // that verifies the server's chain and its name: sVerifyName when given, else the host.
    // The connect and the hand-shake complete through ContinueConnect in the inbound loop.
    // bForceTLS makes any port carry TLS (an "https://" request outside the socket table).
    bool Connect(const char* sHost, int iPort, bool bNonBlocking, const char* sVerifyName = nullptr,
                 bool bForceTLS = false);
    // Fills the peer address: null host means any address. False (logged) when the name
    // cannot be resolved.
    bool SetAddress(const char* sHost, int iPort);
    bool SetNonBlocking(bool bNonBlocking);
    // Process-wide library set-up once, then this socket's context and session.
    bool InitializeSSL(const char* sVerifyName);

    // Drives a connect in progress after a poll event: the TCP connect, then the TLS
    // hand-shake. CONNECT_DONE when the connection can carry data.
    int ContinueConnect();
    // The poll events the connect in progress waits for.
    short WantedConnectEvents() const;
    // Why the last connect step failed (error number and text), for the log.
    int GetLastErrorCode() const { return m_iLastError; }
    std::string GetLastErrorText() const;

    // One read or write on the connection: a byte count, IO_CLOSED (orderly end, reads
    // only), IO_WOULD_BLOCK, or IO_ERROR with iError set (errno, or the TLS error kind).
    int Receive(char* pBuffer, int iLength, int& iError);
    int Send(const char* pBuffer, int iLength, int& iError);
    // TLS bytes already decrypted and held by the session: poll does not see them.
    bool HasPendingTLSBytes();

    std::atomic<int> m_iSocket{INVALID_SOCKET};
    int m_iSocketIndex = -1;
    std::atomic<bool> m_bIsClosing{false};
    std::atomic<bool> m_bIsClosed{false};
    std::atomic<bool> m_bConnecting{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bReconnected{false};
    std::atomic<bool> m_bHadTraffic{false};
    std::atomic<bool> m_bUseSSL{false};
    std::atomic<bool> m_bAvailable{true};
    std::atomic<bool> m_bBlocked{false};
    sockaddr_in m_uPeerAddress {};
    // Guards the descriptor and the TLS objects below against a close from another thread.
    // Re-entrant because the socket's own steps take it again: Reset and Connect hold it while
    // they call Close and ReleaseSSL, InitializeSSL while it calls ReleaseSSL.
    CriticalSection m_uCloseLock;
    const SSL_METHOD* m_pSSLMethod = nullptr;
    SSL_CTX* m_pSSLContext = nullptr;
    SSL* m_pSSL = nullptr;
    // Not owned: the client's outbound queue (or the tunnel's) while the entry is connected.
    std::atomic<InboundQueue*> m_oOutboundQueue{nullptr};
    std::atomic<int> m_iPendingOutboundPackets{0};
    // When a connect in progress is given up (steady clock, milliseconds); 0 for none.
    std::atomic<int64_t> m_iConnectDeadlineMs{0};

private:
    enum ConnectStep { STEP_NONE, STEP_TCP, STEP_TLS };
    void ReleaseSSL();
    void RecordSSLFailure(const char* sWhat, int iSSLError);

    std::string m_sHost;
    int m_iPort = 0;
    ConnectStep m_eConnectStep = STEP_NONE;
    short m_iWantedEvents = 0;
    int m_iLastError = 0;
    std::string m_sLastErrorText;
};
