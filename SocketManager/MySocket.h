#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>

#include "gui/OutboundPacket.h"
#include "platform/CriticalSection.h"

#include "SocketManager/TLSHandleDeleters.h"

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
    // The poll events the next write waits for: POLLIN after a TLS write that wanted to read
    // (the peer renegotiates, and the session needs its answer before it can write), POLLOUT
    // otherwise. Waiting for writability then would return at once, again and again.
    short WantedWriteEvents() const { return m_iWriteWantedEvents.load(); }

    // The entry's flags, one bit each in one word (m_iState).
    enum StateFlag : uint32_t {
        IS_CLOSING = 1u << 0,
        IS_CLOSED = 1u << 1,
        CONNECTING = 1u << 2,
        CONNECTED = 1u << 3,
        RECONNECTED = 1u << 4,
        HAD_TRAFFIC = 1u << 5,
        USE_SSL = 1u << 6,
        AVAILABLE = 1u << 7,
        BLOCKED = 1u << 8,
    };

    // One flag of the state word under its own name: reads and writes it alone, as a bool.
    class Flag {
    public:
        Flag(std::atomic<uint32_t>& uState, uint32_t iBit) : m_uState(uState), m_iBit(iBit) {}
        Flag(const Flag&) = delete;
        Flag& operator=(const Flag&) = delete;
        bool load() const { return (m_uState.load() & m_iBit) != 0; }
        operator bool() const { return load(); }
        void store(bool b) {
            if (b)
                m_uState.fetch_or(m_iBit);
            else
                m_uState.fetch_and(~m_iBit);
        }
        Flag& operator=(bool b) {
            store(b);
            return *this;
        }

    private:
        std::atomic<uint32_t>& m_uState;
        const uint32_t m_iBit;
    };

    // All flags at one instant, for a reader that decides on several of them: reading the
    // named flags one after another could mix the states before and after another thread's
    // change (a Reset between two reads would show a socket both closed and available).
    uint32_t GetState() const { return m_iState.load(); }
    static bool HasAny(uint32_t iState, uint32_t iFlags) { return (iState & iFlags) != 0; }
    static bool HasAll(uint32_t iState, uint32_t iFlags) { return (iState & iFlags) == iFlags; }
    // Sets and clears flags in one step, so no reader sees the half-way state (a connect
    // completed: connecting and connected at once, or neither).
    void ChangeState(uint32_t iSet, uint32_t iClear);

    std::atomic<int> m_iSocket{INVALID_SOCKET};
    int m_iSocketIndex = -1;
    // Written by the inbound thread (connect, read, release), the outbound thread (blocked,
    // closing) and a stopping thread (closing); read by all of them and by the table. Declared
    // before the named flags, which refer to it.
    std::atomic<uint32_t> m_iState{AVAILABLE};
    Flag m_bIsClosing{m_iState, IS_CLOSING};
    Flag m_bIsClosed{m_iState, IS_CLOSED};
    Flag m_bConnecting{m_iState, CONNECTING};
    Flag m_bConnected{m_iState, CONNECTED};
    Flag m_bReconnected{m_iState, RECONNECTED};
    Flag m_bHadTraffic{m_iState, HAD_TRAFFIC};
    Flag m_bUseSSL{m_iState, USE_SSL};
    Flag m_bAvailable{m_iState, AVAILABLE};
    Flag m_bBlocked{m_iState, BLOCKED};
    sockaddr_in m_uPeerAddress {};
    // Guards the descriptor and the TLS objects below against a close from another thread.
    // Re-entrant because the socket's own steps take it again: Reset and Connect hold it while
    // they call Close and ReleaseSSL, InitializeSSL while it calls ReleaseSSL.
    CriticalSection m_uCloseLock;
    const SSL_METHOD* m_pSSLMethod = nullptr;
    // Released by Reset (and the destructor) under m_uCloseLock.
    SSLContextPtr m_pSSLContext;
    SSLPtr m_pSSL;
    // Not owned: the client's outbound queue (or the tunnel's) while the entry is connected.
    std::atomic<OutboundPacketQueue*> m_oOutboundQueue{nullptr};
    std::atomic<int> m_iPendingOutboundPackets{0};
    // How far this process's own sending has got, for the heartbeat, which must not count a
    // heartbeat as unanswered while it still waits in this process. Packets are numbered from
    // 1 as the socket table queues them (m_iOutboundQueued); m_iOutboundHandedOver is the
    // highest number the socket layer's outbound thread has handed to the network: written,
    // held back by a connection that takes nothing more, or dropped. Only that thread reports
    // (m_bReportsHandOver, set by the socket layer for the connections it makes): the tunnel's
    // send thread itself waits on the network, so its queue cannot tell this process's delay
    // from the network's. The numbers run over the entry's whole life and are never reset, so
    // a number taken on a lost connection is never mistaken on the next one. (Two packets
    // queued at the same moment by two threads may be taken in the other order; the count
    // then errs towards the earlier judgement.)
    std::atomic<uint64_t> m_iOutboundQueued{0};
    std::atomic<uint64_t> m_iOutboundHandedOver{0};
    std::atomic<bool> m_bReportsHandOver{false};
    // The outbound thread has handed the packet numbered iQueueNumber to the network.
    void NoteHandedOver(uint64_t iQueueNumber);
    // True while the packet numbered iQueueNumber still waits for this process's own outbound
    // thread; false when the socket's sending side does not report hand-overs.
    bool IsStillQueued(uint64_t iQueueNumber) const;
    // Bytes from the peer wait on the connection, not yet read (an end of the connection
    // counts too: the inbound thread has it to read).
    bool HasUnreadInput();
    // When a connect in progress is given up (steady clock, milliseconds); 0 for none.
    std::atomic<int64_t> m_iConnectDeadlineMs{0};

private:
    enum ConnectStep { STEP_NONE, STEP_TCP, STEP_TLS };
    void ReleaseSSL();
    void RecordSSLFailure(const char* sWhat, int iSSLError);
    // Records the text of the last failure and returns it.
    std::string SetLastErrorText(std::string sText);

    std::string m_sHost;
    int m_iPort = 0;
    ConnectStep m_eConnectStep = STEP_NONE;
    short m_iWantedEvents = 0;
    // The inbound thread records a failed read while the outbound one may report a failed write.
    std::atomic<int> m_iLastError{0};
    mutable std::mutex m_uErrorTextLock;
    std::string m_sLastErrorText;
    std::atomic<short> m_iWriteWantedEvents{POLLOUT};
};
