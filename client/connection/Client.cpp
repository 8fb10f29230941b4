/*
 * Brings up the connection to the meeting server, runs the worker threads around it and takes it
 * all down again. Initialize puts the join reply's fields into shared state; Run, on the client's
 * own thread, picks a server address from them, starts the socket, UDP and worker threads, and
 * tries the direct connection, then another address (Connect2), then the tunnel (Connect3). The
 * socket manager owns the two packet queues, so it is made before the workers and freed after
 * them. The end begins in Stop or with the controller's own end, and m_bStopped lets just one of
 * them request it.
 */
#include "client/connection/Client.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/MeetingOutbox.h"
#include "client/handlers/AudioCommandSupport.h"
#include "client/runtime/ClientController.h"
#include "client/connection/ClientIOT.h"
#include "client/web/HLib.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/connection/HeartBeat.h"
#include "client/runtime/HelperThread.h"
#include "client/LiveVideoClient.h"
#include "client/MeetingServerHook.h"
#include "client/handlers/PollingAndCameraCommands.h"
#include "client/runtime/InboundGUIMessage.h"
#include "gui/GUI.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/ClientSocketManager.h"
#include "SocketManager/ClientUDPSocketManager.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "SocketManager/UDPSocketManager.h"
#include "MediaUtility/DelayMeasure.h"
#include "client/OwnedMeetingPacket.h"
#include "support/FileDeleter.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SecretMask.h"
#include "support/Translator.h"
#include "support/Utility.h"
#include "support/XMLUtility.h"

Client* g_oClient = nullptr;
// Made by the Client constructor when absent, read by the InboundGUIMessage thread that
// StartWorkers creates, and freed by the destructor once that thread has been ended.
GUICommandTextQueue* g_oInboundGUIMessageQueue = nullptr;

namespace {

// One line of "version.txt" without line breaks, tabs and spaces.
std::string CleanVersionLine(const char* sLine) {
    // Spaces inside the line go too, not just those at its ends: "5.0 b3" followed by a line break
    // becomes "5.0b3".
    std::string s;
    for (const char* p = sLine; *p; ++p)
        if (*p != '\n' && *p != '\r' && *p != '\t' && *p != ' ')
            s.push_back(*p);
    return s;
}

// The global is read once into a local, so the null test and the call use the same pointer.
// Without a translator the text is empty, and callers pass that on as it is.
std::string Translate(const char* sKey) {
    Translator* oTranslator = g_oTranslator;
    return oTranslator ? oTranslator->Translate(sKey).m_sText : std::string();
}

// The packet layer's send for the shared state (to the router, from this user, on the
// meeting socket). Its extra texts come with their NUL counted in the length.
void SendMeetingCommand(int iCommand, const char* sExtra, int iExtraLength) {
    // The length counts the NUL, so the view below is one shorter: "A=1" comes with length 4 and
    // goes out as 3 characters. A length of 1 sends an empty text, while a null text or a length
    // of 0 sends no text at all. Lengths outside 0 to 0xFFFF are dropped without a report.
    if (iExtraLength < 0 || iExtraLength > 0xFFFF)
        return;
    MeetingOutbox::Send(iCommand, 0,
                        sExtra && iExtraLength > 0
                            ? std::optional<std::string_view>(std::string_view(sExtra, size_t(iExtraLength - 1)))
                            : std::nullopt);
}

// The meeting server's address as the connection holds it (bounded: the field is a fixed
// buffer), for the media and video clients; empty while there is no client.
std::string ReadServerIP() {
    // The copy stops at a NUL or one byte before the field's end, so it stays inside the buffer
    // even if no NUL is there. The result is whatever Run or Connect3 last wrote: the router's
    // address, or the account server's once the tunnel is used.
    std::string sServerIP;
    if (g_oClient)
        if (ClientSocketManager* o = g_oClient->GetSocketManager())
            for (size_t i = 0; i + 1 < sizeof(o->m_sServerIP) && o->m_sServerIP[i] != '\0'; ++i)
                sServerIP += o->m_sServerIP[i];
    return sServerIP;
}

}  // namespace

// Sets up shared state and hooks but starts no connection: both queue pointers stay null until Run
// has made the socket manager, and Connect3 refuses to work while they are null.
Client::Client() {
    MeetingServerHook::m_pServerIP = &ReadServerIP;
    m_oInboundQueue = nullptr;
    m_oOutboundQueue = nullptr;
    if (!g_oInboundGUIMessageQueue)
        g_oInboundGUIMessageQueue = new GUICommandTextQueue();

    m_bAuthenticated = false;
    ClientBase::m_iMeetingId = 0;
    ClientBase::m_iUserId = 0;
    ClientBase::m_iUserType = 0;
    m_iAccountServerPort = 0;
    m_bUseSSLOnly = false;
    m_bTunnelInUse = false;
    m_bHostStopsMeeting = true;
    ClientState::m_bHostStopsMeeting = true;
    m_iTraceFlags = 0;
    m_bAcceptPayloadKey = true;
    ClientBase::m_bAcceptPayloadKey = true;
    ClientBase::m_hConnectionState = 1;
    ClientState::m_bClientExiting = false;
    ClientState::m_bConnectionEstablished = false;
    ClientState::m_bDisconnectedWithinFirewallDetection = false;
    // Only made here; StartWorkers starts its thread. EndThreads therefore asks IsStarted before
    // joining it, as Stop may come before Run got that far.
    m_oHelperThread = std::make_unique<HelperThread>();

    // The shared state sends its own commands through the packet layer.
    ProtectedGlobal::m_pSendMeetingCommand = &SendMeetingCommand;

    std::string sCurrent, sTemp;
    Utility::GetExecutableDirectory(sCurrent);
    Utility::GetTempDirectory(sTemp);
    ClientBase::m_sCurrentDirectory.Set(sCurrent);
    ClientBase::m_sTempDirectory.Set(sTemp);
    LOG_WRITE("Client::Client", 3, "m_sCurrentDirectory = %s\nm_sTempDirectory=%s", sCurrent.c_str(),
              sTemp.c_str());

    // The file's first line is the client version and its second, if there is one, the second
    // version. A missing or empty file leaves both as they were, the first one empty, and is no
    // error.
    std::string sVersion;
    if (FilePtr pFile{std::fopen((sCurrent + "/version.txt").c_str(), "r")}) {
        char sLine[513] = {};
        if (std::fgets(sLine, sizeof(sLine), pFile.get())) {
            sVersion = CleanVersionLine(sLine);
            if (std::fgets(sLine, sizeof(sLine), pFile.get()))
                m_sSecondVersion = CleanVersionLine(sLine);
        }
    }
    // The shared version is cut to 31 characters; the log line below shows it uncut.
    ClientBase::m_sClientVersion.Set(sVersion.substr(0, 31));
    LOG_WRITE("Client::Client", 3, "m_sClientVersion = %s", sVersion.c_str());
}

// Stop has to come first: it ends the threads that use the helper thread object and the command
// queue, both of which are freed below.
Client::~Client() {
    Stop();
    if (MyThread::IsStarted())
        Join();
    m_oHelperThread.reset();
    // The hook is cleared only while it still points to this code's function, so a replacement
    // installed by someone else survives.
    if (ProtectedGlobal::m_pSendMeetingCommand == &SendMeetingCommand)
        ProtectedGlobal::m_pSendMeetingCommand = nullptr;
    // Command texts nobody took any more are freed with the queue.
    delete g_oInboundGUIMessageQueue;
    g_oInboundGUIMessageQueue = nullptr;
}

// ---- The join or log-in reply ---------------------------------------------------------------

bool Client::Initialize(const char* sMeetingMessageFromServer) {
    // Each element is optional and handled on its own: one that is missing leaves its field at the
    // earlier value, so a second reply can update a few fields without clearing the rest. Only a
    // null reply gives false; a text with no known element still gives true.
    if (!sMeetingMessageFromServer) {
        LOG_WRITE("Client::Initialize", 3, "sMeetingMessageFromServer = NULL");
        return false;
    }
    const char* s = sMeetingMessageFromServer;
    XMLUtility::Element e;
    // Clears e before the search, so a value from the element before can't be taken for this
    // one's. The value is in e.second when the result is true.
    auto Has = [s, &e](const char* sName) {
        e = {};
        return XMLUtility::GetElement(s, sName, e);
    };
    // Turns each "$" into a dot, so "a$b$c" becomes "a.b.c". It is applied to the router addresses
    // and the client's address, not to the account server's.
    auto Dotted = [](std::string v) {
        for (char& c : v)
            if (c == '$')
                c = '.';
        return v;
    };
    // Text that doesn't begin with a number gives 0, with no error.
    auto Decimal = [](const std::string& v) { return std::atoi(v.c_str()); };

    if (Has("__Authenticated__")) {
        // Only the exact text "true" authenticates; any other value sets both flags to false.
        // m_bMeetingStarted is just raised here, so a later "false" doesn't lower it.
        m_bAuthenticated = e.second == "true";
        ClientState::m_bAuthenticated = e.second == "true";
        // An authenticated client may take part in its meeting.
        if (e.second == "true")
            ClientBase::m_bMeetingStarted = true;
    }
    if (Has("__Reason__"))
        ClientState::m_sReason.Set(e.second);
    if (Has("__MeetingTopic__"))
        ClientState::m_sMeetingTopic.Set(e.second);
    if (Has("__MeetingPassword__"))
        ClientState::m_sMeetingPassword.Set(e.second);
    if (Has("__Language__"))
        ClientBase::m_sLanguage.Set(e.second);
    if (Has("__MeetingId__"))
        ClientBase::m_iMeetingId = Decimal(e.second);
    if (Has("__MeetingMessage__"))
        ClientState::m_sMeetingMessage.Set(e.second);
    if (Has("__JoinMeetingURL__"))
        ClientState::m_sJoinMeetingURL.Set(e.second);
    if (Has("__RouterServerIP__")) {
        // The value may be a whole URL or a bare address. If a host can be parsed out, only that
        // is kept, without port and path; otherwise the whole text is taken as the address.
        std::string sHost, sPath;
        int iPort = 0;
        std::string sURL = Dotted(e.second);
        if (Utility::ParseURL(sURL, sHost, iPort, sPath) && !sHost.empty())
            ClientState::m_sRouterServerIP.Set(sHost);
        else
            ClientState::m_sRouterServerIP.Set(sURL);
    }
    if (Has("__AccountServerIP__"))
        ClientState::m_sAccountServerIP.Set(e.second);
    if (Has("__AccountServerPort__")) {
        m_iAccountServerPort = Decimal(e.second);
        ClientState::m_iAccountServerPort = Decimal(e.second);
    }
    if (Has("__CompanyId__"))
        ClientState::m_sCompanyId.Set(e.second);
    if (Has("__Name__"))
        ClientBase::m_sUserName.Set(e.second);
    if (Has("__Email__"))
        ClientState::m_sEmail.Set(e.second);
    if (Has("__AttendeeEmail__"))
        ClientState::m_sAttendeeEmail.Set(e.second);
    if (Has("__Publisher__"))
        ClientBase::m_sPublisher.Set(e.second);
    if (Has("__AboutURL__"))
        ClientBase::m_sAboutURL.Set(e.second);
    // Any value other than "HOST" makes the user an attendee, an empty one included. A reply
    // without the element leaves the type alone.
    if (Has("__Role__"))
        ClientBase::m_iUserType = e.second == "HOST" ? USER_TYPE_HOST : USER_TYPE_ATTENDEE;
    if (Has("__SSL_ONLY__"))
        m_bUseSSLOnly = e.second == "Y";
    if (Has("__MeetingType__"))
        ClientBase::m_iMeetingType = Decimal(e.second);
    if (Has("__DeployMode__"))
        ClientBase::m_sDeployMode.Set(e.second);
    if (Has("__RouterServerInternalIP__"))
        ClientState::m_sRouterServerInternalIP.Set(Dotted(e.second));
    if (Has("__ClientIPAtServer__"))
        ClientState::m_sClientIPAtServer.Set(Dotted(e.second));
    if (Has("__EnhancedEncrypt__"))
        ClientBase::m_bEnhancedEncrypt = e.second == "Y";
    return true;
}

// ---- Server address --------------------------------------------------------------------------

bool Client::Resolve(const std::string& sHost, std::string& sAddress) {
    // The output is cleared first and again on failure, so it is never left with an old address. A
    // lookup that reports success but gives an empty address counts as failed, which lets callers
    // rely on a non-empty result.
    sAddress.clear();
    if (sHost.empty())
        return false;
    // An installed m_pResolve replaces the system lookup completely; there is no second try
    // through Utility when it fails.
    ResolveFunction pResolve = m_pResolve.load();
    bool bOk = pResolve ? pResolve(sHost, sAddress) : Utility::GetIPAddressOfHost(sHost, sAddress);
    if (!bOk)
        sAddress.clear();
    return !sAddress.empty();
}

// Returns the address to connect to, resolved where possible, and gives in sToCache the same
// choice before it was resolved. Run needs both: the address goes to the socket, the unresolved
// form serves as the host name for the certificate and as the value to remember. It works only on
// the copy in u, so it changes no shared state.
std::string Client::ChooseServerAddress(const AddressChoice& u, std::string& sToCache) {
    std::string sResolvedRouter;
    if (Resolve(u.m_sRouterServerIP, sResolvedRouter)) {
        LOG_WRITE("Client::Run", 0, "m_sRouterServerIP = %s, sResolvedRouterServerIP = %s", u.m_sRouterServerIP.c_str(),
                  sResolvedRouter.c_str());
    } else {
        // A router name that can't be resolved stands for itself, so the comparisons below still
        // have something to compare and the connection is still tried with the name.
        sResolvedRouter = u.m_sRouterServerIP;
        LOG_WRITE("Client::Run", 2, "failed to resolve m_sRouterServerIP: %s", u.m_sRouterServerIP.c_str());
    }
    // Stays empty when nothing is cached or the lookup fails; the comparison below tests for that,
    // so an empty result can't count as a match.
    std::string sResolvedCached;
    if (!u.m_sCachedRouterServerIP.empty())
        Resolve(u.m_sCachedRouterServerIP, sResolvedCached);

    std::string sChosen;
    // With deploy mode "HOST" or high availability the router's address is taken as given, and
    // neither the cache nor the internal address is considered.
    if (u.m_sDeployMode == "HOST" || u.m_bHighAvailability) {
        sChosen = u.m_sRouterServerIP;
        LOG_WRITE("Client::Run", 0, "0- m_sRouterServerIP = %s", sChosen.c_str());
    } else if (!u.m_sCachedRouterServerIP.empty() &&
               (u.m_sCachedRouterServerIP == sResolvedRouter || u.m_sCachedRouterServerIP == u.m_sRouterServerInternalIP ||
                (!sResolvedCached.empty() && sResolvedCached == sResolvedRouter))) {
        // The cached address is used only while it still means the current router. Say the
        // router's name resolves to A: a cached A fits, so does a cached name that also resolves
        // to A, and so does the internal address. If the router has moved to B, a cached A no
        // longer fits and the choice falls to the branch below.
        sChosen = u.m_sCachedRouterServerIP;
        LOG_WRITE("Client::Run", 0, "1- m_sCachedRouterServerIP = %s", sChosen.c_str());
    } else {
        // The internal address needs both conditions: the setting is on, and the server saw the
        // client under a private address, a sign that both are on the same network. Failing
        // either, the router's own address is used.
        bool bPrivate = Utility::IsPrivateIPAddress(u.m_sClientIPAtServer);
        sChosen = (u.m_bEnableHairPinCompliance && bPrivate) ? u.m_sRouterServerInternalIP : u.m_sRouterServerIP;
        LOG_WRITE("Client::Run", 0, "2- m_sRouterServerIP = %s, m_bEnableHairPinCompliance = %s", sChosen.c_str(),
                  u.m_bEnableHairPinCompliance ? "Y" : "N");
    }

    // Set before resolving, so it is filled on each way out, including the failure below.
    sToCache = sChosen;
    std::string sResolved;
    if (sChosen == u.m_sRouterServerIP) {
        // Saves a second lookup of the same name. If the first one failed, this is the name
        // itself, which is then returned unresolved.
        sResolved = sResolvedRouter;
    } else if (!Resolve(sChosen, sResolved)) {
        LOG_WRITE("Client::Run", 2, "failed to resolve m_oClientSocketManager->m_sServerIP: %s", sChosen.c_str());
        return sChosen;
    }
    LOG_WRITE("Client::Run", 0, "m_oClientSocketManager->m_sServerIP = %s is going to be overwritten by sResolvedServerIP = %s!!!",
              sChosen.c_str(), sResolved.c_str());
    return sResolved;
}

// Gives the other one of the router's two addresses: the router's own after the internal one, the
// internal one after the router's own. An empty result means there is nothing else to try; that
// also happens when the internal address is the answer but was never given.
std::string Client::AlternativeAddress(const std::string& sCurrent, const AddressChoice& u) {
    LOG_WRITE("Client::Run", 0,
              "m_oClientSocketManager->m_sServerIP = %s, m_sRouterServerInternalIP = %s, m_sRouterServerIP = %s, "
              "m_sDeployMode = %s",
              sCurrent.c_str(), u.m_sRouterServerInternalIP.c_str(), u.m_sRouterServerIP.c_str(), u.m_sDeployMode.c_str());
    if (u.m_sDeployMode == "HOST")
        return std::string();
    // When both addresses equal the current one, switching would only repeat the attempt that has
    // just failed.
    if (sCurrent == u.m_sRouterServerInternalIP && sCurrent == u.m_sRouterServerIP)
        return std::string();
    if (!u.m_sRouterServerInternalIP.empty() && strcasecmp(sCurrent.c_str(), u.m_sRouterServerInternalIP.c_str()) == 0) {
        LOG_WRITE("Client::Run", 0, "strcpy(m_oClientSocketManager->m_sServerIP, m_sRouterServerIP)");
        return u.m_sRouterServerIP;
    }
    // sCurrent is normally a resolved address while u may hold a name, so the name has to be
    // resolved again before the two can be compared. If that fails, the name itself is compared.
    std::string sResolvedRouter;
    if (!Resolve(u.m_sRouterServerIP, sResolvedRouter))
        sResolvedRouter = u.m_sRouterServerIP;
    if (strcasecmp(sCurrent.c_str(), sResolvedRouter.c_str()) == 0) {
        LOG_WRITE("Client::Run", 0, "strcpy(m_oClientSocketManager->m_sServerIP, m_sRouterServerInternalIP)");
        return u.m_sRouterServerInternalIP;
    }
    return std::string();
}

std::string Client::FailOverURL(const std::string& sAccountServer, int iMeetingId, const std::string& sPassword,
                                const std::string& sUserName) {
    // Only the fixed text and the number go through this buffer: at most 25 characters and the
    // NUL, even for the longest negative int. The password and the name can be of any length and
    // are appended as strings.
    char sQuery[64];
    std::snprintf(sQuery, sizeof(sQuery), "?id=%d&password=", iMeetingId);
    // Both values are URL-encoded, so an "&" or "=" in a password can't end its field or start
    // another one.
    return sAccountServer + "/as/wapi/attendee_fail_over" + sQuery + Utility::URLEncode(sPassword) +
           "&name=" + Utility::URLEncode(sUserName);
}

// ---- Worker threads -------------------------------------------------------------------------

bool Client::Sleep(int iMs) {
    // Waits on the stop event instead of plainly sleeping, so RequestStop cuts it short. Callers
    // take true as "the client is stopping" and leave at once. A negative time is treated as 0.
    return m_hStopEvent.Wait(iMs < 0 ? 0 : iMs);
}

// Needs the inbound queue, so Run calls it after making the socket manager. Each thread is waited
// for before the next is made, which puts the controller in place before the GUI messages and the
// heartbeat begin.
void Client::StartWorkers() {
    m_oHelperThread->StartThreadAndWait();
    LOG_WRITE("Client::Run", 0, "m_oHelperThread thread is created");
    m_oClientController = std::make_unique<ClientController>(m_oInboundQueue);
    // Set before the thread starts, so even a controller that ends right away is noticed.
    m_oClientController->SetEndedHook([this] { OnControllerEnded(); });
    m_oClientController->StartThreadAndWait();
    LOG_WRITE("Client::Run", 0, "m_ClientController thread is created");
    m_oInboundGUIMessage = std::make_unique<InboundGUIMessage>(g_oInboundGUIMessageQueue);
    m_oInboundGUIMessage->StartThreadAndWait();
    LOG_WRITE("Client::Run", 0, "m_oInboundGUIMessage thread is created");
    m_oHeartBeat = std::make_unique<HeartBeat>(m_oInboundQueue, 0, 0);
    m_oHeartBeat->StartThreadAndWait();
    LOG_WRITE("Client::Run", 0, "In Client::Run(), HeartBeat thread is created");
}

namespace {

// The send thread's delay recorder: an audio datagram leaving the socket is the microphone
// road's position 2, beside the positions the voice engine records before it.
void RecordSendTime(uint32_t iNumber, int iKind) {
    g_oDelayMeasure.MicRecord(iNumber, iKind);
}

}  // namespace

// The receiver owns the socket and the sender borrows it, hence this order and the reverse one in
// StopUDP. Trace flags and the delay recorder are set before either thread starts, so they are in
// place for the first datagram.
void Client::StartUDP() {
    m_oClientUDPSocketManager = std::make_unique<ClientUDPSocketManager>();
    // Without a socket the client goes on without UDP: the receive thread ends at once and
    // the send thread drops what it is given.
    m_oClientUDPSocketManager->InitializeSocket();
    m_oClientUDPSocketManager->m_iTraceFlags = ClientBase::m_iTraceLevel.load();
    m_oUDPSocketManager = std::make_unique<UDPSocketManager>(m_oClientUDPSocketManager->GetSocket());
    m_oUDPSocketManager->m_bDelayMeasure = true;
    m_oUDPSocketManager->m_pDelayRecorder = &RecordSendTime;
    m_oUDPSocketManager->m_hTraceFlags = uint16_t(ClientBase::m_iTraceLevel.load());
    m_oClientUDPSocketManager->StartThreadAndWait();
    m_oUDPSocketManager->StartThreadAndWait();
}

void Client::StopUDP() {
    // The sender uses the receiver's socket: it goes first.
    m_oUDPSocketManager.reset();
    m_oClientUDPSocketManager.reset();
}

namespace {

// Drops what a queue holds: received items for the controller, or packets to write.
template <class Queue>
void DropItems(Queue* oQueue) {
    // Accepts null because Connect2 doesn't check its queues before emptying them.
    if (oQueue)
        oQueue->Clear();
}

// The close packets the direct side's stop queued for the controller are dropped with the
// rest of the inbound queue, and a connection the inbound thread opened after the stop took its
// list is in none of them: with both threads ended, every direct socket is released here, so
// the router sees the client leave that road at the switch rather than at the process's end.
void CloseDirectSockets() {
    SocketList::RemoveMarkedSockets();
    // Goes through a copy of the index list, since RemoveSocket changes the list itself. The
    // tunnel's own index is left out: a switch made by FirewallWatch may find an earlier tunnel
    // still registered.
    for (int iSocketIndex : SocketList::CopySocketIndexList()) {
        if (iSocketIndex == ClientIOT::SocketIndex())
            continue;
        LOG_WRITE("Client::Connect3", 0, "closing the direct socket, m_iSocketIndex = %d", iSocketIndex);
        SocketList::RemoveSocket(iSocketIndex);
    }
}

}  // namespace

ClientIOT* Client::GetTunnel() {
    // The lock covers only the reading of the pointer. The result is null before the first
    // Connect3 and after EndThreads; in between, Connect3 reuses the same object, so a pointer
    // taken earlier stays valid until EndThreads frees it.
    std::lock_guard<std::mutex> uGuard(m_uTunnelLock);
    return m_oClientIOT.get();
}

// Moves the client from the direct connection to the tunnel through the account server. Run calls
// it with type 1 when no direct connection came up, FirewallWatch with type 2 when one was lost
// early. True means that the tunnel started, not that the meeting connection stands; Run checks
// m_bConnectionEstablished for that. The two outputs are set first, so an early return reports a
// valid certificate and error 0.
bool Client::Connect3(int iConnectionType, bool& bCertificateValid, int& iErrorCode) {
    bCertificateValid = true;
    iErrorCode = 0;
    if (ClientState::m_bClientExiting || m_bStopped || !m_oInboundQueue || !m_oOutboundQueue)
        return false;
    // A remote-access meeting carries no voice. The video client starts once the tunnel is up:
    // its engine's start takes long enough to hold up the tunnel's.
    if (ClientBase::m_iMeetingType != 2 && !ClientBase::m_bEnablePresence)
        AudioCommandSupport::StartMediaClient();
    ClientState::m_iReconnectCount = 0;
    ClientState::m_iHeartbeatBalanceCount = 0;
    LOG_WRITE("Client::Connect3", 0, "Inside Connect3(), hConnectionType = %d", iConnectionType);
    // The direct connection's threads end first, so nothing they report follows the queues'
    // emptying (the tunnel's start empties them).
    if (!m_bUseSSLOnly && m_oClientSocketManager) {
        m_oClientSocketManager->Stop(ClientSocketManager::STOP_INBOUND);
        m_oClientSocketManager->Stop(ClientSocketManager::STOP_OUTBOUND);
        CloseDirectSockets();
    }
    DropItems(m_oInboundQueue);
    DropItems(m_oOutboundQueue);
    // The block size is capped before the tunnel starts, so file blocks made from here on go by
    // the tunnel's packet size.
    if (auto pCap = m_pCapFileBlockSize.load())
        pCap(ClientIOT::HTTPSPacketSize());
    if (m_oClientSocketManager)
        m_oClientSocketManager->m_iServerPort = TUNNEL_PORT;

    ClientIOT* oTunnel = nullptr;
    {
        std::lock_guard<std::mutex> uGuard(m_uTunnelLock);
        // Checked again under the lock because a stop may have come since the first check.
        // RequestStop takes the same lock after m_bStopped is set: either this sees the flag and
        // makes no tunnel, or RequestStop finds the tunnel and tells it to stop.
        if (m_bStopped)
            return false;
        if (m_oClientIOT) {
            // The firewall watch's switch: the earlier tunnel's channels end before the new start.
            m_oClientIOT->CloseHandles();
        } else {
            m_oClientIOT = std::make_unique<ClientIOT>(m_oInboundQueue, m_oOutboundQueue);
            m_oClientIOT->m_pTunnelInUse = &m_bTunnelInUse;
        }
        // StartIOT is called through this pointer after the lock is released. Holding the lock
        // through a long start would block RequestStop, which is what has to interrupt it.
        oTunnel = m_oClientIOT.get();
    }
    // The tunnel goes to the account server, not the router. The address is also written over the
    // socket manager's, which is where ReadServerIP finds it for the media and video clients and
    // where Run reads the address to remember.
    const std::string sAccountServer = ClientState::m_sAccountServerIP.Get();
    oTunnel->m_sServerAddress = sAccountServer;
    if (m_oClientSocketManager)
        CopyFixedText(m_oClientSocketManager->m_sServerIP, sAccountServer.c_str());

    if (oTunnel->StartIOT(short(iConnectionType))) {
        bCertificateValid = oTunnel->m_bCertificateValid;
        LiveVideoClient::Start();
        return true;
    }
    // Read before CloseHandles below, so that closing the channels can't disturb the error being
    // reported.
    iErrorCode = oTunnel->m_iLastError;
    LOG_WRITE("Client::Connect3", 3, "StartIOT failed, error code: %d, error: %s", iErrorCode,
              Utility::GetErrorText(iErrorCode));
    oTunnel->CloseHandles();
    bCertificateValid = oTunnel->m_bCertificateValid;
    // After a connection lost during the firewall watch the tunnel is told to reconnect, though
    // false is still returned. A failed first attempt from Run normally ends in ReportNoConnection
    // instead.
    if (ClientState::m_bDisconnectedWithinFirewallDetection)
        oTunnel->Reconnect();
    return false;
}

// Has three outcomes: a system user gets the "in service" message and the failure is noted in the
// settings; an attendee is sent to the fail-over page; anyone else sees an error and the front end
// exits. Without a front end only the log and the settings show it.
void Client::ReportNoConnection(bool bCertificateValid, int iErrorCode) {
    std::string sAccountServer = ClientState::m_sAccountServerIP.Get();
    if (Utility::IsSystemUser()) {
        // Remembers which account server failed. Run clears the note once a system user reaches
        // that same server through the tunnel.
        ClientSettings::Write("FAILED_TO_CONNECT_IN_SERVICE", sAccountServer);
        std::string sMessage = Translate(m_bUseSSLOnly ? "GUI::JoinMeetingQuery::FailedToConnectInService"
                                                       : "Client::Run::FailedToConnectInservice");
        LOG_WRITE("Client::Run", 3, "Failed to connect in service, sMessage = %s", sMessage.c_str());
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->Exit(sMessage.c_str(), true);
        return;
    }
    if (bCertificateValid)
        LOG_WRITE("Client::Run", 3, "Cannot connect to the meeting server not due to invalid cert, iErrorCode = %d", iErrorCode);
    else
        LOG_WRITE("Client::Run", 3, "Cannot connect to the meeting server due to invalid cert, iErrorCode = %d", iErrorCode);
    // Forgets the cached router, so the next start chooses from the reply's addresses alone. The
    // system user's branch above returns before this and keeps the cache.
    ClientSettings::Write("CACHED_ROUTER_SERVER_IP", "");
    std::string sMessage = Translate(ClientBase::m_sDeployMode.Get() == "APPLIANCE"
                                         ? "Client.Client::Run.CannotConnectMeetingServerByAppliance"
                                         : "Client.Client::Run.CannotConnectMeetingServer");
    // The user type is tested as a bit, not for equality, so an attendee with further bits set
    // still gets the page.
    if (ClientBase::m_iUserType & USER_TYPE_ATTENDEE) {
        // The address carries the meeting password: it goes to the front end, never to the log.
        std::string sURL = FailOverURL(sAccountServer, ClientBase::m_iMeetingId, ClientState::m_sMeetingPassword.Get(),
                                       ClientBase::m_sUserName.Get());
        LOG_WRITE("Client::Run", 0, "attendee fail-over page for meeting %d", ClientBase::m_iMeetingId.load());
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->Execute(GUICommand::OPEN_ADDRESS_AND_EXIT, const_cast<char*>(sURL.c_str()));
    } else if (GUI* oGUI = GUI::m_oGUI) {
        oGUI->Exit(sMessage.c_str(), true);
    }
}

// Watches a fresh connection for a while, as some firewalls let it open and then cut it. If the
// drop is flagged in that time, the client switches to the tunnel, once; later drops aren't
// handled here.
void Client::FirewallWatch() {
    if (ClientSettings::IsYes("QA_TEST"))
        return;
    LOG_WRITE("Client::Run", 0, "Enter DC");
    const ClientTiming& uTiming = ClientTiming::Get();
    // The watch lasts about rounds times poll time: 50 rounds of 100 ms would be 5 seconds. Each
    // round waits before it looks, so a drop is seen at most one poll late.
    for (int i = 0; i < uTiming.m_iFirewallWatchRounds; ++i) {
        if (Sleep(uTiming.m_iPollMs))
            return;
        if (ClientState::m_bDisconnectedWithinFirewallDetection) {
            LOG_WRITE("Client::Run", 0, "Enter Connect3 after DC when m_bDisconnectedWithinFirewallDetection is true");
            bool bCertificateValid = true;
            int iErrorCode = 0;
            Connect3(2, bCertificateValid, iErrorCode);
            Sleep(uTiming.m_iTunnelSettleMs);
            break;
        }
    }
    LOG_WRITE("Client::Run", 0, "After DC");
}

// Can be called more than once: the stop request goes out only the first time, while EndThreads
// runs each time and finds emptied pointers on a second pass. It joins Run and the controller, so
// neither of those threads may call it.
void Client::Stop() {
    // Whoever sets m_bStopped first wakes the waits, once (the controller's end may have).
    if (!m_bStopped.exchange(true)) {
        ClientState::m_bClientExiting = true;
        RequestStop();
    }
    // After the controller's own end, if one runs: then only the controller is left to join.
    std::lock_guard<std::mutex> uGuard(m_uEndLock);
    EndThreads(true);
}

// Runs on the controller's own thread, through the hook set in StartWorkers. It ends all the rest
// but can't join the thread it is on, so the controller object stays until Stop frees it.
void Client::OnControllerEnded() {
    // Stop ended the controller: it ends everything else and joins this thread.
    if (m_bStopped.exchange(true))
        return;
    LOG_WRITE("Client::OnControllerEnded", 2, "the controller ended: the client ends with it");
    // The front end is told unless it began the exit itself.
    const bool bTellFrontEnd = !ClientState::m_bClientExiting.exchange(true);
    RequestStop();
    {
        // Taken by Stop meanwhile: Stop ends the threads and joins this one, which must not
        // wait for it.
        std::unique_lock<std::mutex> uGuard(m_uEndLock, std::try_to_lock);
        if (uGuard.owns_lock())
            EndThreads(false);
    }
    if (bTellFrontEnd)
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->Exit(nullptr, false);
}

// Only signals and joins nothing, so it returns quickly. Both callers set m_bStopped first; Run
// and Connect3 rely on that order when they check the flag.
void Client::RequestStop() {
    // Either this sees the socket manager Run has made, or Run sees m_bStopped after making it
    // (both atomics): its threads learn of the exit either way.
    if (ClientSocketManager* oSocketManager = m_pRunningSocketManager.load())
        oSocketManager->m_bClientExiting = true;
    m_hStopEvent.Set();
    // A tunnel start in progress on Run's thread returns promptly.
    std::lock_guard<std::mutex> uGuard(m_uTunnelLock);
    if (m_oClientIOT)
        m_oClientIOT->RequestStop();
}

// Both callers hold m_uEndLock, so two passes never overlap. With false the controller is left
// alone because the caller is on its thread. Every step tolerates a part that was never made,
// since the stop may come at any point of Run.
void Client::EndThreads(bool bJoinController) {
    // Run ends first (it starts the others); then each worker is ended and joined, the
    // producers of the controller's queue before the controller, the socket manager (which
    // owns the queues) last.
    if (MyThread::IsStarted())
        Join();
    {
        // Its threads feed the controller's queue and take the outbound one: they end first.
        std::lock_guard<std::mutex> uGuard(m_uTunnelLock);
        m_oClientIOT.reset();
    }
    m_oInboundGUIMessage.reset();
    m_oHeartBeat.reset();
    if (bJoinController)
        m_oClientController.reset();
    // The video client goes with the controller that started it.
    LiveVideoClient::Stop();
    // Ended by request and join but not freed: the constructor made this object, and the
    // destructor frees it.
    if (m_oHelperThread && m_oHelperThread->IsStarted()) {
        m_oHelperThread->RequestStop();
        m_oHelperThread->Join();
    }
    StopUDP();
    if (m_oClientSocketManager) {
        m_oClientSocketManager->Stop(ClientSocketManager::STOP_BOTH);
        // Cleared before the object is freed, so a RequestStop that comes later finds null instead
        // of a dead pointer.
        m_pRunningSocketManager = nullptr;
        m_oClientSocketManager.reset();
        // The controller that would close what the socket layer reported is gone: close the
        // connections here, so the router sees the client leave.
        for (int iSocketIndex : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(iSocketIndex);
    }
    // The queues went with the socket manager, so all four pointers to them are cleared. Connect3
    // tests its two and then refuses to start.
    ClientState::m_oInboundQueue = nullptr;
    ClientState::m_oOutboundQueue = nullptr;
    m_oInboundQueue = nullptr;
    m_oOutboundQueue = nullptr;
}


// Starts the direct connection again, to the address the caller has already put into the socket
// manager. False means it was refused or the client is stopping. True doesn't promise a
// connection: it is also returned when the polls run out, so Run looks at the socket index and
// m_bConnectionEstablished afterwards.
bool Client::Connect2(int iPort) {
    if (iPort == 80 || m_bUseSSLOnly || ClientState::m_bClientExiting || !m_oClientSocketManager)
        return false;
    m_bTunnelInUse = false;
    ClientState::m_iReconnectCount = 0;
    ClientState::m_iHeartbeatBalanceCount = 0;
    LOG_WRITE("Client::Connect2", 0, "Connect2()");
    DropItems(m_oInboundQueue);
    DropItems(m_oOutboundQueue);
    // Only the receiving side is stopped and started anew. The sending thread is kept if it is
    // running and started below if it isn't.
    m_oClientSocketManager->Stop(ClientSocketManager::STOP_INBOUND);
    ClientBase::m_iSocketIndex = 0;
    // Has to be cleared between the Stop above and the new start, or the new threads would find
    // the stop flag still set.
    m_oClientSocketManager->m_bStop = false;
    // A client that is or was in a meeting has to rejoin it on the new connection; one that never
    // was sends its join command further down instead.
    if (ClientBase::m_bInMeeting || ClientState::m_bEverInMeeting)
        ClientState::m_bReconnectAfterConnect = true;
    m_oClientSocketManager->m_iServerPort = iPort;
    if (!m_oClientSocketManager->m_bOutboundRunning) {
        m_oClientSocketManager->StartSide(SocketManager::OUTBOUND_THREAD);
        LOG_WRITE("Client::Connect2", 0, "m_ClientSocketManager OUTBOUND_THREAD is created");
    }
    m_oClientSocketManager->StartSide(SocketManager::INBOUND_THREAD);
    LOG_WRITE("Client::Connect2", 0, "m_oClientSocketManager INBOUND_THREAD is created");
    const ClientTiming& uTiming = ClientTiming::Get();
    for (int i = 0; i < uTiming.m_iConnect2Polls && ClientBase::m_iSocketIndex == -1; ++i)
        if (Sleep(uTiming.m_iPollMs))
            return false;
    // The queues were emptied above, so a join command waiting there is lost and is put in again.
    // The host bit decides between the host's command and the attendee's. Clients already in the
    // meeting or in presence mode don't need it.
    if (!ClientBase::m_bInMeeting && !ClientBase::m_bEnablePresence && m_oInboundQueue) {
        // Held by the controller until the new connection's first packet is out.
        int iCommand = (ClientBase::m_iUserType & USER_TYPE_HOST) ? MeetingCommand::GUI_XML_IN_HOST_MEETING
                                                                : MeetingCommand::GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING;
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = iCommand;
        oPacket->m_bSendInPlain = true;
        oPacket->WriteHeader(nullptr);
        // Logged before the packet is posted, because Post takes ownership and oPacket must not be
        // used after the move.
        LOG_WRITE("Client::Connect2", 0, "GUI_XML_IN_COMMAND_HOST_MEETING, m_hFromUserId = %d, m_hToUserId = %d",
                  oPacket->m_hFromUserId, oPacket->m_hToUserId);
        MeetingOutbox::Post(std::move(oPacket), m_oInboundQueue, ClientBase::m_iSocketIndex);
    }
    LOG_WRITE("Client::Connect2", 0, "Exit Connect2");
    return true;
}

// Copies the shared values the address decisions need, so that ChooseServerAddress and
// AlternativeAddress work on plain data. Run takes a new copy before each of the two, so changes
// in between are seen.
Client::AddressChoice Client::CurrentAddressChoice() const {
    AddressChoice u;
    u.m_sRouterServerIP = ClientState::m_sRouterServerIP.Get();
    u.m_sRouterServerInternalIP = ClientState::m_sRouterServerInternalIP.Get();
    u.m_sCachedRouterServerIP = ClientState::m_sCachedRouterServerIP.Get();
    u.m_sClientIPAtServer = ClientState::m_sClientIPAtServer.Get();
    u.m_sDeployMode = ClientBase::m_sDeployMode.Get();
    u.m_bHighAvailability = ClientState::m_bHighAvailability;
    u.m_bEnableHairPinCompliance = ClientState::m_bEnableHairPinCompliance;
    return u;
}

// The body of the client's thread. It returns once the connection is settled or has failed, while
// the workers it started go on until EndThreads. Each wait can end early on a stop, and Run then
// just returns: cleaning up is left to EndThreads, which joins this thread first.
void Client::Run() {
    const ClientTiming& uTiming = ClientTiming::Get();
    std::string sValue;
    // The order matters: "WHTTP_FAILED" drops the SSL-only mode given by the reply, but
    // "USE_SSL_ONLY" is read after it and wins when both are set.
    if (ClientSettings::IsYes("WHTTP_FAILED"))
        m_bUseSSLOnly = false;
    if (ClientSettings::IsYes("USE_SSL_ONLY")) {
        m_bUseSSLOnly = true;
        LOG_WRITE("Client::Run", 0, "Force to use SSL only");
    }

    SocketList::Initialize();
    m_oClientSocketManager = std::make_unique<ClientSocketManager>();
    m_oClientSocketManager->m_bPresenceMode = ClientState::m_iConnectionPurpose == 1;
    m_oClientSocketManager->m_uTiming = uTiming.m_uSocketTiming;
    m_pRunningSocketManager = m_oClientSocketManager.get();
    // Covers a stop that came before the pointer was stored above: RequestStop then found null and
    // could tell nobody, so the flag is passed on here.
    if (m_bStopped)
        m_oClientSocketManager->m_bClientExiting = true;
    // Read only now because the queues come with the socket manager. The copies in ClientState
    // serve code that has no access to this object.
    m_oInboundQueue = SocketManager::m_oInboundQueue.load();
    m_oOutboundQueue = SocketManager::m_oOutboundQueue.load();
    ClientState::m_oInboundQueue = m_oInboundQueue;
    ClientState::m_oOutboundQueue = m_oOutboundQueue;
    StartUDP();
    ClientBase::m_iSocketIndex = 0;

    // Loaded before CurrentAddressChoice below, which copies it. On a first start there is nothing
    // stored and the cached address stays as it was.
    if (ClientSettings::Read("CACHED_ROUTER_SERVER_IP", sValue))
        ClientState::m_sCachedRouterServerIP.Set(sValue);
    std::string sToCache;
    std::string sServer = ChooseServerAddress(CurrentAddressChoice(), sToCache);
    CopyFixedText(m_oClientSocketManager->m_sServerIP, sServer.c_str());
    // The certificate names the host the reply gave, not the address it resolved to.
    CopyFixedText(m_oClientSocketManager->m_sServerHostName, sToCache.c_str());
    // Where the account server's HTTPS port is reached only through a proxy, a direct
    // connection to the router will not get through either.
    if (!m_bUseSSLOnly && HLib::IsProxyUsed(ClientState::m_sAccountServerIP.Get().c_str(), TUNNEL_PORT)) {
        LOG_WRITE("Client::Run", 0, "We are going to use proxy!");
        m_bUseSSLOnly = true;
    }
    m_oClientSocketManager->m_iServerPort = SocketSettings::Get().m_iRouterPort;

    if (!m_bUseSSLOnly) {
        m_oClientSocketManager->StartSide(SocketManager::OUTBOUND_THREAD);
        LOG_WRITE("Client::Run", 0, "m_ClientSocketManager OUTBOUND_THREAD is created");
        m_oClientSocketManager->StartSide(SocketManager::INBOUND_THREAD);
        LOG_WRITE("Client::Run", 0, "m_oClientSocketManager INBOUND_THREAD is created");
    }
    // Also runs in SSL-only mode, where no direct thread was started: the tunnel uses the same
    // queues and needs the controller and the heartbeat just as much.
    StartWorkers();

    for (int i = 0; i < uTiming.m_iFirstSocketPolls && ClientBase::m_iSocketIndex == -1 && !m_bUseSSLOnly; ++i)
        if (Sleep(uTiming.m_iPollMs))
            return;
    // A socket alone isn't a connection yet. This wait gives the exchange with the router time to
    // set m_bConnectionEstablished, which decides the next step.
    if (ClientBase::m_iSocketIndex != -1 && !m_bUseSSLOnly && Sleep(uTiming.m_iSettleMs))
        return;

    if (!ClientState::m_bConnectionEstablished && !m_bUseSSLOnly) {
        std::string sAlternative = AlternativeAddress(m_oClientSocketManager->m_sServerIP, CurrentAddressChoice());
        if (!sAlternative.empty()) {
            LOG_WRITE("Client::Run", 0, "Try alternative server %s", sAlternative.c_str());
            std::string sResolved;
            // The host name takes the address as given, before it is resolved, for the same reason
            // as the first one above. If the lookup fails, the connection is tried with the
            // unresolved text.
            CopyFixedText(m_oClientSocketManager->m_sServerHostName, sAlternative.c_str());
            if (Resolve(sAlternative, sResolved))
                sAlternative = sResolved;
            CopyFixedText(m_oClientSocketManager->m_sServerIP, sAlternative.c_str());
            LOG_WRITE("Client::Run", 0, "Enter Connect2 - 8889, IP: %s", sAlternative.c_str());
            Connect2(SocketSettings::Get().m_iRouterPort);
            if (ClientBase::m_iSocketIndex != -1 && !m_bUseSSLOnly && Sleep(uTiming.m_iSettleMs))
                return;
        }
    }

    if (ClientState::m_bConnectionEstablished) {
        LOG_WRITE("Client::Run", 0, "Skip connect3");
        ClientSettings::Write("CACHED_ROUTER_SERVER_IP", sToCache);
    } else {
        LOG_WRITE("Client::Run", 0, "Enter Connect3");
        bool bCertificateValid = true;
        int iErrorCode = 0;
        // The settling wait runs only after a successful start. After a failure Connect3's false
        // skips it, and the code goes straight on to the report.
        if (Connect3(1, bCertificateValid, iErrorCode) && Sleep(uTiming.m_iTunnelSettleMs))
            return;
        // An exit begun elsewhere can make the tunnel fail; without this check the user would get
        // a connection error while leaving.
        if (ClientState::m_bClientExiting)
            return;
        if (ClientState::m_bConnectionEstablished) {
            std::string sFailed;
            // The note is removed only if it names the server just reached; a failure noted for
            // another account server stays.
            if (Utility::IsSystemUser() && ClientSettings::Read("FAILED_TO_CONNECT_IN_SERVICE", sFailed) &&
                sFailed == ClientState::m_sAccountServerIP.Get())
                ClientSettings::Write("FAILED_TO_CONNECT_IN_SERVICE", "");
            // Connect3 put the account server's address into this field, so that is what is
            // remembered here, not the router's. The return skips the firewall watch, which would
            // only switch to the tunnel already in use.
            ClientSettings::Write("CACHED_ROUTER_SERVER_IP", m_oClientSocketManager->m_sServerIP);
            return;
        }
        ReportNoConnection(bCertificateValid, iErrorCode);
        if (Utility::IsSystemUser())
            return;
    }
    // Reached after a direct connection, and also after a reported failure unless the user is the
    // system user.
    FirewallWatch();
}
