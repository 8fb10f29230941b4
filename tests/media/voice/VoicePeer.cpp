// One meeting member's media side per process, for the two-client voice tests: the media
// client (engines, packet loop, device monitor, test sound) on the PulseAudio server given,
// a UDP socket toward the router's media port, and the meeting connection stood in for by
// the pipes: stdout lines "M <hex>" are the data of meeting command 175 this member sends,
// stdin lines "T <hex>" the data of the 174 the router sends it. "READY" once the media
// client runs, "QUIT" on stdin ends it: first a "STATS" line for each channel of the inbound
// and the soft-phone engines that sent or received (packets sent, what the playout did),
// then "BYE". The inbound engine's sending channel carries what the microphone records.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/voice/MediaClient.h"
#include "media/voice/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

namespace {

std::mutex g_uOut;
int g_iSocket = -1;
std::atomic<bool> g_bStop{false};

void Say(const std::string& s)
{
    std::lock_guard<std::mutex> g(g_uOut);
    std::cout << s << std::endl;
}

std::string Hex(const char* p, int n)
{
    static const char* k = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += k[uint8_t(p[i]) >> 4];
        s += k[uint8_t(p[i]) & 15];
    }
    return s;
}

bool Unhex(const std::string& s, std::string& out)
{
    if (s.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        if (std::sscanf(s.c_str() + i, "%2x", &v) != 1)
            return false;
        out += char(v);
    }
    return true;
}

void Push(OwnedMediaPacket oPacket)
{
    if (MediaPacketQueue* q = g_oMediaClientQueue.load())
        q->Push(std::move(oPacket));
}

void Sender(UDPPacketQueue* q)
{
    while (!g_bStop) {
        q->Wait(100);
        auto oList = q->TakeAll();
        if (!oList)
            continue;
        for (const auto& u : *oList)
            ::sendto(g_iSocket, u->m_sData, size_t(u->m_iLength), 0, reinterpret_cast<sockaddr*>(&u->m_uAddress),
                     sizeof(u->m_uAddress));
    }
}

void Receiver()
{
    while (!g_bStop) {
        pollfd u{g_iSocket, POLLIN, 0};
        if (::poll(&u, 1, 50) <= 0)
            continue;
        auto* o = new VMediaPacket;
        o->m_sBuffer = new char[65536];
        socklen_t n = sizeof(o->m_uFromAddress);
        const ssize_t iRead = ::recvfrom(g_iSocket, o->m_sBuffer, 65536, MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&o->m_uFromAddress), &n);
        if (iRead <= 0 || iRead > 65536 || o->m_sBuffer[0] != 'M') {
            delete[] o->m_sBuffer;
            delete o;
            continue;
        }
        o->m_bAudioDatagram = true;
        o->m_hTotalLength = int(iRead);
        OwnedMediaPacket oPacket(o);
        if (MediaPacketQueue* q = UDPQueues::m_oMediaUDPInboundQueue.load())
            q->Push(std::move(oPacket));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sPulse, sFolder;
    int iUser = 0, iPort = 0;
    bool bUdp = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--pulse")
            sPulse = v;
        else if (k == "--folder")
            sFolder = v;
        else if (k == "--user")
            iUser = std::atoi(v.c_str());
        else if (k == "--router-port")
            iPort = std::atoi(v.c_str());
        else if (k == "--udp")
            bUdp = v == "Y";
    }
    PulseAudioClient::SetServer(sPulse);
    // The product's log, in the member's folder.
    MyLog::Initialize("VoicePeer");
    MyLog* oLog = MyLog::GetInstance();
    oLog->SetLogFolder(sFolder);
    oLog->SetLogFileName("voice-peer.txt");
    oLog->InitializeLogFiles();
    g_oMyLog = oLog;
    g_iLogLevel = 3;
    if (!MyConfigure::Initialize())
        return 2;
    g_oMyConfigure = MyConfigure::GetInstance();
    g_oMyConfigure->SetFolder(sFolder + "/");
    ClientIdentity uIdentity;
    if (!g_oMyConfigure->DoInitialize(uIdentity))
        return 2;

    // What the client core would know in a meeting with another member speaking.
    ClientBase::m_iUserId = iUser;
    ClientBase::m_hConnectionStatus = 2;
    ClientBase::m_sDeployMode.Set("HOST");
    ClientBase::m_iAudioMode = 0;
    ClientBase::m_bOtherParticipantAudioActive = true;
    ClientBase::m_bUDPClientToServerConnected = bUdp;

    g_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in uLocal{};
    uLocal.sin_family = AF_INET;
    uLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_iSocket < 0 || ::bind(g_iSocket, reinterpret_cast<sockaddr*>(&uLocal), sizeof(uLocal)) != 0)
        return 3;
    UDPPacketQueue uUdpOut;
    UDPQueues::m_oUDPOutboundQueue = &uUdpOut;
    std::thread hSender(Sender, &uUdpOut);
    std::thread hReceiver(Receiver);

    VoiceEngineHooks::m_pPushMediaClientPacket = &Push;
    VoiceEngineHooks::m_pQueueUDPPacket = [](char* s, int n, bool bPSTN) {
        if (UDPPacketQueue* q = UDPQueues::m_oUDPOutboundQueue.load())
            q->Push(std::make_unique<UDPPacket>(s, n, bPSTN ? g_uPSTNUDPAddress : g_uRouterUDPAddress));
        else
            delete[] s;
    };
    VoiceEngineHooks::m_pSendMeetingData = [](int iCommand, const char* s, int n) {
        if (iCommand == 175)
            Say("M " + Hex(s, n));
    };

    MediaClient::m_iRouterUDPPort = iPort;
    auto oClient = std::make_unique<MediaClient>();
    oClient->m_sRouterServerIP.Set("127.0.0.1");
    if (!oClient->StartThread())
        return 4;
    oClient->Join();
    // The client's heartbeat, once a second here.
    std::thread hHeartbeat([] {
        while (!g_bStop) {
            if (MediaPacketQueue* q = g_oMediaClientQueue.load()) {
                OwnedMediaPacket o(new MediaPacket);
                o->m_iCommand = 19;
                o->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
                q->Push(std::move(o));
            }
            for (int i = 0; i < 20 && !g_bStop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    Say("READY");

    std::string sLine;
    while (std::getline(std::cin, sLine)) {
        if (sLine == "QUIT")
            break;
        std::string sData;
        if (sLine.size() > 2 && sLine[0] == 'T' && Unhex(sLine.substr(2), sData) && !sData.empty()) {
            // As the client core hands on the router's 174: the whole packet in the buffer,
            // carried by the router (id 0).
            OwnedMediaPacket o(new MediaPacket);
            o->m_bCarried = true;
            o->m_bCarriedByRouter = true;
            o->m_sBuffer = new char[sData.size()];
            std::memcpy(o->m_sBuffer, sData.data(), sData.size());
            o->m_hTotalLength = int(sData.size());
            o->m_iPayloadLength = int(sData.size());
            o->m_sPayload = o->m_sBuffer;
            Push(std::move(o));
        }
    }
    MediaClientController* pController = g_oMediaClientController.load();
    // The engines are the controller thread's until it has published them.
    if (pController != nullptr && pController->EnginesReady()) {
        const std::pair<const char*, VoiceEngineWrapper*> vEngines[] = {
            {"inbound", pController->GetInboundVoice()}, {"soft-phone", pController->GetOutboundVoiceToSoftPhone()}};
        for (const auto& [sName, pWrapper] : vEngines) {
            VoiceEngine* pEngine = pWrapper != nullptr ? pWrapper->GetVoiceEngine() : nullptr;
            for (int iChannel = 0; pEngine != nullptr && iChannel < 64; ++iChannel) {
                VoiceChannel::Statistics u;
                uint64_t uSent = 0;
                if (!pEngine->GetChannelStatistics(iChannel, u, uSent) || (u.m_uPackets == 0 && uSent == 0))
                    continue;
                Say("STATS " + std::string(sName) + " channel " + std::to_string(iChannel) + ": sent " +
                    std::to_string(uSent) + ", packets " +
                    std::to_string(u.m_uPackets) + ", late " + std::to_string(u.m_uLate) + ", underruns " +
                    std::to_string(u.m_uUnderruns) + ", concealed " + std::to_string(u.m_uConcealedMs) + " ms, cuts " +
                    std::to_string(u.m_uAccelerations) + ", held " + std::to_string(u.m_iDelayMs) + " ms (target " +
                    std::to_string(u.m_iTargetDelayMs) + ", headroom " + std::to_string(u.m_iHeadroomMs) + ")");
            }
        }
    }
    g_bStop = true;
    hHeartbeat.join();
    MediaClient::StopAll();
    oClient.reset();
    hSender.join();
    hReceiver.join();
    UDPQueues::m_oUDPOutboundQueue = nullptr;
    uUdpOut.Clear();
    ::close(g_iSocket);
    VoiceEngineHooks::Reset();
    g_oMyConfigure = nullptr;
    Say("BYE");
    return 0;
}
