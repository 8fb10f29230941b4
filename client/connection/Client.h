#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/Event.h"
#include "support/ClientBase.h"
#include "support/MyThread.h"

class ClientController;
class ClientSocketManager;
class ClientUDPSocketManager;
class UDPSocketManager;
class HeartBeat;
class HelperThread;
class InboundGUIMessage;
class ClientIOT;

// The live meeting client's root object: one per process, created by the facade's start-up
// and kept in g_oClient. Its constructor resets the meeting state and reads the client's
// version; Initialize takes the server's join or log-in reply; Run builds the transport,
// picks the server address, connects and starts the worker threads, then watches the first
// two minutes for a firewall that swallows traffic. The recording conversion constructs the
// object and never starts it.
class Client : public MyThread, public ClientBase {
public:
    // The meeting router's port; 443 is the HTTP tunnel's.
    static constexpr int ROUTER_PORT = 8889;
    static constexpr int TUNNEL_PORT = 443;

    Client();
    // Stops the client (see Stop) and deletes the GUI command queue and the helper thread.
    ~Client() override;

    // The text "version.txt" gives on its second line (stored, not interpreted).
    std::string GetSecondVersion() const { return m_sSecondVersion; }

    // Takes the account server's join or log-in reply into the meeting state; false for a
    // null text.
    bool Initialize(const char* sMeetingMessageFromServer);

    // A fresh direct connection on iPort (the controller's reconnection road).
    bool Connect2(int iPort);
    // The HTTP tunnel to the account server's port 443: type 1 the first tunnel connection,
    // 2 the switch after the firewall watch. bCertificateValid is false when the server's
    // certificate was out of date or named another host.
    bool Connect3(int iConnectionType, bool& bCertificateValid, int& iErrorCode);

    // Ends every thread the client started and joins them: the firewall watch, the GUI
    // intake, the heartbeat, the controller (and with it the sharing processors), the helper
    // thread and the socket manager. Safe to call twice, from several threads, and when the
    // client never ran; never from a thread of the client's own.
    void Stop();

    // Caps the facade's file-transfer block size at iMaxBytes: on the tunnel a block must fit
    // one request. Installed by the facade, which keeps the block size (null: nothing to cap).
    using CapFileBlockSizeFunction = void (*)(int iMaxBytes);
    static inline std::atomic<CapFileBlockSizeFunction> m_pCapFileBlockSize{nullptr};

    // Name resolution used by the address choice; tests replace it (null: the system's).
    using ResolveFunction = bool (*)(const std::string& sHost, std::string& sAddress);
    static inline std::atomic<ResolveFunction> m_pResolve{nullptr};

    // The address choice, given the reply's texts; bHairPin and bHighAvailability are the
    // options of the same name. sToCache receives the text to remember as the cached router
    // address; the result is the address to connect to (resolved where possible).
    struct AddressChoice {
        std::string m_sRouterServerIP;
        std::string m_sRouterServerInternalIP;
        std::string m_sCachedRouterServerIP;
        std::string m_sClientIPAtServer;
        std::string m_sDeployMode;
        bool m_bHighAvailability = false;
        bool m_bEnableHairPinCompliance = false;
    };
    static std::string ChooseServerAddress(const AddressChoice& uChoice, std::string& sToCache);
    // The one alternative after a failed first attempt: empty when there is none.
    static std::string AlternativeAddress(const std::string& sCurrent, const AddressChoice& uChoice);
    // The attendee's fail-over page address; holds the meeting password, so never log it.
    static std::string FailOverURL(const std::string& sAccountServer, int iMeetingId, const std::string& sPassword,
                                   const std::string& sUserName);

    // The controller's queue of received items and the client's outbound queue: both belong
    // to the socket manager, which is made when the client runs.
    TCPPacketQueue* m_oInboundQueue = nullptr;
    OutboundPacketQueue* m_oOutboundQueue = nullptr;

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

    // The worker threads, for tests and the facade.
    ClientController* GetController() const { return m_oClientController.get(); }
    HelperThread* GetHelperThread() const { return m_oHelperThread.get(); }
    ClientSocketManager* GetSocketManager() const { return m_oClientSocketManager.get(); }
    ClientUDPSocketManager* GetUDPReceiver() const { return m_oClientUDPSocketManager.get(); }
    UDPSocketManager* GetUDPSender() const { return m_oUDPSocketManager.get(); }
    ClientIOT* GetTunnel();

protected:
    void Run() override;

private:
    static bool Resolve(const std::string& sHost, std::string& sAddress);
    // Sleeps up to iMs; true when the client is stopping.
    bool Sleep(int iMs);
    void StartWorkers();
    // The UDP socket and its receive and send threads.
    void StartUDP();
    void StopUDP();
    void FirewallWatch();
    void ReportNoConnection(bool bCertificateValid, int iErrorCode);
    AddressChoice CurrentAddressChoice() const;
    // The controller's loop ended (on the controller thread). Unless the client is stopping
    // already, the client ends as a whole: its threads end, its connection closes, and the
    // front end is told, unless the exit was its own. A client must never stay up without a
    // controller, sending and reading nothing while its connection looks alive.
    void OnControllerEnded();
    // Wakes whatever waits on the client's exit (Run's waits, a tunnel start, the sockets).
    void RequestStop();
    // Ends and joins the client's threads; the controller's only with bJoinController (the
    // controller thread itself ends the others). Under m_uEndLock; idempotent.
    void EndThreads(bool bJoinController);

    std::string m_sSecondVersion;
    std::unique_ptr<HelperThread> m_oHelperThread;
    std::unique_ptr<ClientController> m_oClientController;
    std::unique_ptr<InboundGUIMessage> m_oInboundGUIMessage;
    std::unique_ptr<HeartBeat> m_oHeartBeat;
    std::unique_ptr<ClientSocketManager> m_oClientSocketManager;
    // The socket manager once Run has made it, for Stop before it joins Run: Run makes it on
    // its own thread, so Stop must not read the owner while Run may be writing it.
    std::atomic<ClientSocketManager*> m_pRunningSocketManager{nullptr};
    std::unique_ptr<ClientUDPSocketManager> m_oClientUDPSocketManager;
    std::unique_ptr<UDPSocketManager> m_oUDPSocketManager;
    // Guards m_oClientIOT: made by Connect3; the lock keeps Stop from meeting a half-made
    // tunnel.
    std::mutex m_uTunnelLock;
    std::unique_ptr<ClientIOT> m_oClientIOT;
    // Wakes Run's waits when the client stops.
    Event m_hStopEvent{true, false};
    std::atomic<bool> m_bStopped{false};
    // Guards the ending of the threads: Stop and the controller's end may both run it. Taken
    // before m_uTunnelLock.
    std::mutex m_uEndLock;
};

// The client object, made once by the facade's start-up.
extern Client* g_oClient;
// The queue of GUI command texts (each a heap copy), made by the client's constructor.
using GUICommandTextQueue = InboundQueue<char[]>;
extern GUICommandTextQueue* g_oInboundGUIMessageQueue;
