#pragma once

#include <atomic>
#include <string>

#include "support/ClientBase.h"
#include "support/MyThread.h"

class InboundQueue;

// The live meeting client's root object: one per process, created by the facade's start-up
// and kept in g_oClient. Its constructor resets the meeting state and reads the client's
// version; the recording conversion constructs it and never starts it.
class Client : public MyThread, public ClientBase {
public:
    Client();
    ~Client() override;

    // The text "version.txt" gives on its second line (stored, not interpreted).
    std::string GetSecondVersion() const { return m_sSecondVersion; }

    // The controller's queue of received items and the client's outbound queue: both belong
    // to the socket manager, which is made when the client runs.
    InboundQueue* m_oInboundQueue = nullptr;
    InboundQueue* m_oOutboundQueue = nullptr;

    // Meeting state reset by the constructor.
    std::atomic<bool> m_bAuthenticated{false};
    std::atomic<int> m_iAccountServerPort{0};
    // Use the HTTP tunnel only, and the tunnel carries the connection.
    std::atomic<bool> m_bUseSSLOnly{false};
    std::atomic<bool> m_bTunnelInUse{false};
    std::atomic<bool> m_bHostStopsMeeting{true};
    std::atomic<int> m_iTraceFlags{0};
    std::atomic<bool> m_bAcceptPayloadKey{true};
    // The payload key the server hands over (never logged).
    char m_sPayloadKey[512] = {};

protected:
    // The live connection set-up (transport, server choice, worker threads) is not part of
    // this build: the conversion never starts the client. Run logs that and returns.
    void Run() override;

private:
    std::string m_sSecondVersion;
};

// The client object, made once by the facade's start-up.
extern Client* g_oClient;
// The queue of GUI command texts, made by the client's constructor.
extern InboundQueue* g_oInboundGUIMessageQueue;
