#pragma once

// A stand-in for the meeting router on 127.0.0.1 with an ephemeral port, run on its own
// thread. It accepts connections (plain or TLS), decodes what it receives with the test-side
// W2 codec and checks it (a stream that is not valid W2 is recorded as an error), keeps the
// size of every read, and can send, echo, stop reading or drop connections on request.
// Suites of later client parts extend it rather than writing another peer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/W2Codec.h"

typedef struct ssl_ctx_st SSL_CTX;

class FakeMeetingRouter {
public:
    struct Options {
        // TLS with this certificate chain and key (PEM files); plain when empty.
        std::string sCertificateFile;
        std::string sKeyFile;
        // Send every decoded packet straight back.
        bool bEcho = false;
        // Read and discard without decoding (throughput runs).
        bool bCountOnly = false;
        // Accept the connection, then close it at once without a byte.
        bool bCloseOnAccept = false;
        // TLS 1.2 at most (a router that can renegotiate).
        bool bTLS12Only = false;
        // Read buffer size; a TLS read returns at most one record whatever the size.
        int iReadSize = 65536;
        // The router's side of the protocol: called for every decoded packet (under the
        // router's lock); what it returns is sent back on the same connection, what it
        // appends to vErrors is recorded as a fault of the client.
        std::function<std::vector<W2Packet>(const W2Packet&, std::vector<std::string>& vErrors)> fAnswer;
        // A router between several clients (also under the router's lock): called for every
        // decoded packet with the number of the connection it came on (connections are
        // numbered from 0 in the order of acceptance); every packet put in vOut goes to the
        // connection it names. fLost is called once when a connection ends, with its number.
        using Routed = std::vector<std::pair<int, W2Packet>>;
        std::function<void(int iConnection, const W2Packet&, Routed& vOut, std::vector<std::string>& vErrors)> fRoute;
        std::function<void(int iConnection, Routed& vOut)> fLost;
        // Keep every decoded packet for Packets() and Commands(); off for long transfers,
        // whose payload would only fill memory (the checks in fAnswer and fRoute still run).
        bool bKeepPackets = true;
    };

    // A meeting router that accepts the connection's first packet, answers every client
    // heartbeat (14) with its own (44) for the meeting, and checks both texts.
    static std::function<std::vector<W2Packet>(const W2Packet&, std::vector<std::string>&)>
    MeetingAnswerer(int iMeetingId, int iNumberOfAttendee = 1);

    FakeMeetingRouter();
    ~FakeMeetingRouter();
    FakeMeetingRouter(const FakeMeetingRouter&) = delete;
    FakeMeetingRouter& operator=(const FakeMeetingRouter&) = delete;

    bool Start(const Options& uOptions);
    bool Start() { return Start(Options()); }
    void Stop();
    int Port() const { return m_iPort; }

    // A port on 127.0.0.1 where nothing listens (bound once, then released).
    static int UnusedPort();

    // Waits until the condition holds; true when it holds, false when it did not within the
    // bound against a hang (at least a minute: OutcomeWait.h).
    bool WaitFor(const std::function<bool()>& fCondition, int iTimeoutMs);
    bool WaitForPackets(size_t iCount, int iTimeoutMs);
    bool WaitForConnections(int iCount, int iTimeoutMs);

    std::vector<W2Packet> Packets();
    // Sizes returned by the reads of the latest connection (TLS: one record each).
    std::vector<int> ReadSizes();
    // Decoding problems found in what the client sent.
    std::vector<std::string> Errors();
    int AcceptedConnections() const { return m_iAccepted.load(); }
    int OpenConnections();
    int HandshakeFailures() const { return m_iHandshakeFailures.load(); }
    // Application bytes received over all connections.
    int64_t BytesReceived() const { return m_iBytesReceived.load(); }

    // Queue bytes for the latest connection (written as the socket allows).
    void Send(const std::string& sBytes);
    void SendPacket(const W2Packet& uPacket) { Send(W2Codec::Encode(uPacket)); }
    // A burst: iCount copies of the packet for the latest connection, queued at once and
    // written back to back as fast as the client reads.
    void Flood(const W2Packet& uPacket, int iCount);
    // Stop or resume reading on every connection (the client's writes then block).
    void SetReading(bool bReading);
    // TLS 1.2: asks for a new hand-shake on the latest connection and stops reading, so the
    // client's session waits for an answer that never comes (its writes want to read).
    void RenegotiateAndGoSilent();
    // Closes every open connection (the client sees its connection lost).
    void CloseConnections();
    // Queue bytes for one connection, or close one (numbered as for fRoute).
    void SendTo(int iConnection, const std::string& sBytes);
    void CloseConnection(int iConnection);
    void ClearRecords();
    // Stop or resume answering (fAnswer): a router that keeps the connection but goes silent.
    void SetAnswering(bool bAnswering) { m_bAnswering = bAnswering; }
    // Commands of the packets received so far, in order.
    std::vector<uint16_t> Commands();

private:
    struct Connection;
    void Loop();
    void Wake();
    void Accept();
    // False when the connection is finished.
    bool HandleRead(Connection& u);
    bool HandleWrite(Connection& u);
    bool ContinueHandshake(Connection& u);
    void CloseConnection(Connection& u);
    // Closes the connection and tells fLost (under the router's lock).
    void EndConnection(Connection& u);
    void Deliver(const Options::Routed& vOut, Connection* pSame);

    Options m_uOptions;
    int m_iListen = -1;
    int m_iWake = -1;
    int m_iPort = 0;
    SSL_CTX* m_pContext = nullptr;
    std::thread m_hThread;
    std::atomic<bool> m_bRunning{false};

    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    std::vector<std::unique_ptr<Connection>> m_vConnections;
    std::vector<W2Packet> m_vPackets;
    std::vector<int> m_vReadSizes;
    std::vector<std::string> m_vErrors;
    std::string m_sPendingSend;
    bool m_bReading = true;
    bool m_bCloseRequested = false;
    bool m_bRenegotiateRequested = false;
    std::vector<std::pair<int, std::string>> m_vPendingSendTo;
    std::vector<int> m_vCloseRequests;
    std::atomic<int> m_iAccepted{0};
    std::atomic<int> m_iHandshakeFailures{0};
    std::atomic<int64_t> m_iBytesReceived{0};
    std::atomic<bool> m_bAnswering{true};
    // The loop thread's read buffer, made once.
    std::vector<char> m_vReadBuffer;
};
