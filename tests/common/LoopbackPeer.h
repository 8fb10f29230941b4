#pragma once

// Base of the web-side stand-ins of the suites: listens on 127.0.0.1 with an ephemeral port,
// serves every accepted connection on a thread of its own (Serve), logs what it was asked in
// order, and ends every connection and thread on Stop. Reads and writes carry time-outs so a
// silent client never holds a thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
public:
    LoopbackPeer();
    virtual ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_iPort; }
    int AcceptedConnections() const { return m_iAccepted.load(); }

    // What the peer logged, one line per request, in order.
    std::vector<std::string> Log();
    void ClearLog();
    bool WaitForLog(size_t iCount, int iTimeoutMs);

    // Helpers for the peers: whole writes, reads up to a header end, both-way relay.
    static bool WriteAll(int iSocket, const std::string& sData);
    // Reads until "\r\n\r\n" (kept in sBuffer with whatever followed); false on close or limit.
    static bool ReadHeaders(int iSocket, std::string& sBuffer, size_t& iHeaderEnd);
    static bool ReadExactly(int iSocket, char* pOut, size_t iCount);
    // A connection to 127.0.0.1:iPort, or -1.
    static int ConnectLoopback(int iPort);
    // Copies both ways until either side closes or the peer stops.
    void Relay(int iSocketA, int iSocketB, const std::string& sFirstToB = std::string());

protected:
    virtual void Serve(int iSocket) = 0;
    void AddLog(const std::string& sLine);
    bool Stopping() const { return m_bStop.load(); }

private:
    void AcceptLoop();

    int m_iListen = -1;
    int m_iPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iAccepted{0};
    std::thread m_uAcceptThread;
    std::mutex m_uLock;
    std::vector<std::thread> m_vThreads;
    std::vector<int> m_vSockets;
    std::vector<std::string> m_vLog;
};
