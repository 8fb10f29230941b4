/*
 * Brings the client's audio side up and takes it down again. Run fills the shared addresses and
 * flags, hands the packet queue to the UDP receiver, starts the controller and then the
 * peripherals, and raises g_bMediaClientReady at the end; StopAll goes the opposite way. The
 * running objects hang on global atomic pointers, which are swapped to null before the object is
 * stopped and deleted, so a repeated stop finds no object left. The packet queue is static and
 * outlives each client.
 */
#include "media/voice/MediaClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "media/voice/MediaClientController.h"
#include "media/voice/MediaDeviceMonitor.h"
#include "media/MediaPacket.h"
#include "media/voice/TestSoundClient.h"
#include "media/UDPQueues.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

namespace {

constexpr const char* kInitialize = "MediaClient::Initialize";

// A key of the process's configuration; empty when unread.
bool ReadConfigText(const char* sKey, std::string& sValue)
{
    sValue.clear();
    return MyConfigure::ReadKey(sKey, sValue);
}

sockaddr_in MakeAddress(int iPort)
{
    // The address stays 0 until a caller fills it in, and the controller's peer check takes 0 as a
    // peer not known.
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_port = htons(uint16_t(iPort));
    return u;
}

// The first IPv4 address of a host-name lookup; the name read as a dotted address when the
// lookup fails.
void ResolveInto(const std::string& sHost, sockaddr_in& uAddress)
{
    addrinfo uHints{};
    uHints.ai_family = AF_INET;
    uHints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (!sHost.empty() && getaddrinfo(sHost.c_str(), nullptr, &uHints, &pResult) == 0 && pResult != nullptr) {
        for (addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
            if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
                // Only the address is copied: the lookup was made without a service, so its port
                // is 0 and would wipe out the one MakeAddress set.
                uAddress.sin_addr = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
                freeaddrinfo(pResult);
                return;
            }
        }
    }
    if (pResult != nullptr)
        freeaddrinfo(pResult);
    inet_pton(AF_INET, sHost.c_str(), &uAddress.sin_addr);
}

void FreeQueued(MediaPacketQueue* oQueue)
{
    if (oQueue != nullptr)
        oQueue->Clear();
}

}  // namespace

MediaClient::MediaClient()
{
    if (g_oMediaClientQueue.load() == nullptr) {
        // Made once and kept: the UDP receiver and the heartbeat may still hold it while a
        // later media client starts.
        static MediaPacketQueue s_oQueue;
        MediaPacketQueue* pExpected = nullptr;
        // The exchange succeeds only on null, so a queue stored by another thread since the test
        // above stays in place.
        g_oMediaClientQueue.compare_exchange_strong(pExpected, &s_oQueue);
    }
}

MediaClient::~MediaClient()
{
    // This waits for Run alone; the threads that Run started are ended by StopAll.
    if (IsStarted())
        Join();
}

void MediaClient::Initialize()
{
    // Each call overwrites whatever name m_sPSTNServerIP held before.
    m_sPSTNServerIP.Set(ClientBase::m_sAudioRootServer.Get());
    const std::string sRouter = m_sRouterServerIP.Get();
    const std::string sPSTN = m_sPSTNServerIP.Get();

    sockaddr_in uRouter = MakeAddress(m_iRouterUDPPort.load());
    inet_pton(AF_INET, sRouter.c_str(), &uRouter.sin_addr);
    g_uRouterUDPAddress = uRouter;
    sockaddr_in uPSTN = MakeAddress(m_iPSTNUDPPort.load());
    ResolveInto(sPSTN, uPSTN);
    g_uPSTNUDPAddress = uPSTN;
    LOG_WRITE(kInitialize, 0, "m_sRouterServerIP = %s, ClientBase::m_sAudioRootServer = %s, m_sPSTNServerIP = %s",
              sRouter.c_str(), ClientBase::m_sAudioRootServer.Get().c_str(), sPSTN.c_str());

    std::string s;
    // A missing key and an empty value both give the default: AUTO here, off for the two flags
    // below, which only a text beginning with a capital Y turns on.
    m_sSoundMode = ReadConfigText("SOUND_MODE", s) && !s.empty() ? s : "AUTO";
    g_bAutoAdjustMicVolume = ReadConfigText("AUTO_ADJUST_MIC_VOLUME", s) && !s.empty() && s[0] == 'Y';
    VoiceEngineHooks::m_bAutoAdjustMicVolume = g_bAutoAdjustMicVolume.load();
    g_bUdpAudioOk = ReadConfigText("UDP_AUDIO_OK", s) && !s.empty() && s[0] == 'Y';
    LOG_WRITE(kInitialize, 0, "Start Media Client with m_sSoundMode = %s", m_sSoundMode.c_str());
}

void MediaClient::Run()
{
    Initialize();
    // Set before the controller starts; what arrives until its loop runs waits in the queue.
    UDPQueues::m_oMediaUDPInboundQueue = g_oMediaClientQueue.load();

    auto* oController = new MediaClientController();
    g_oMediaClientController = oController;
    oController->StartThreadAndWait();

    StartPeripherals();

    g_bMediaClientReady = true;
}

void MediaClient::StopAll()
{
    g_bMediaClientReady = false;
    // The peripherals go first because the device monitor's thread reads the device lists through
    // the controller deleted below.
    StopPeripherals();
    if (MediaClientController* oController = g_oMediaClientController.exchange(nullptr)) {
        oController->RequestStop();
        oController->Join();
        delete oController;
    }
    // Datagrams for a media client that no longer runs are dropped at the receiver.
    MediaPacketQueue* oQueue = g_oMediaClientQueue.load();
    // A copy, because a failed exchange overwrites it with the value found, and oQueue is still
    // needed for the clearing below.
    MediaPacketQueue* pExpected = oQueue;
    UDPQueues::m_oMediaUDPInboundQueue.compare_exchange_strong(pExpected, nullptr);
    FreeQueued(oQueue);
    FreeQueued(g_oMediaClientHelperQueue.load());
    g_bMediaPacketLoopRunning = false;
}

void MediaClient::StartPeripherals()
{
    auto* oMonitor = new MediaDeviceMonitor();
    g_oMediaDeviceMonitor = oMonitor;
    oMonitor->Start();

    auto* oTestSound = new TestSoundClient();
    // What it queues must reach the media packet loop.
    oTestSound->m_pQueue = g_oMediaClientQueue.load();
    g_oTestSoundClient = oTestSound;
    oTestSound->Start();
}

void MediaClient::StopPeripherals()
{
    if (TestSoundClient* oTestSound = g_oTestSoundClient.exchange(nullptr)) {
        oTestSound->Stop();
        delete oTestSound;
    }
    if (MediaDeviceMonitor* oMonitor = g_oMediaDeviceMonitor.exchange(nullptr)) {
        oMonitor->Stop();
        delete oMonitor;
    }
}
