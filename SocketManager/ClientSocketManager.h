#pragma once

#include <atomic>
#include <list>

#include "SocketManager/SocketManager.h"

class MySocket;

// The meeting client's direct connection to the meeting server: one TCP connection (TLS on
// the TLS port) driven by this object's outbound and inbound threads. The inbound thread
// connects, reads, reports connection events to the controller and reconnects with a growing
// pause whenever no socket is left.
class ClientSocketManager : public SocketManager {
public:
    // Stop sides: the inbound thread, the outbound thread, or both.
    enum StopSide { STOP_INBOUND = 0, STOP_OUTBOUND = 1, STOP_BOTH = 2 };

    ClientSocketManager();
    ~ClientSocketManager() override;

    // Ends the given side(s) and joins their threads. The inbound side is told through its
    // event handle, so it leaves its wait at once; every socket it watches is reported
    // closed to the controller.
    void Stop(int iSide = STOP_BOTH);

    std::atomic<int> m_iReconnectCount{0};
    std::atomic<bool> m_bConnected{false};
    // In presence mode a reconnected socket is not announced as a new connection.
    std::atomic<bool> m_bPresenceMode{false};
    // The client is going away: no reconnection is started.
    std::atomic<bool> m_bClientExiting{false};

protected:
    void Run() override;

private:
    void InboundSelect();
    void Reconnect();
    // Acquires an index, gives it the outbound queue and starts the connect; false when no
    // connect is under way afterwards.
    bool ConnectNewSocket(bool bReconnected);
    // A connect (and hand-shake) finished: report it.
    void OnConnected(MySocket* pSocket);
    // Reads what the socket has, TLS bytes held by the session included; false when the
    // socket must be closed.
    bool ReadSocket(MySocket* pSocket);
    void CloseSockets(const std::list<MySocket*>& lSockets);
    static int64_t NowMs();

    bool m_bRecvErrorLogged = false;
};
