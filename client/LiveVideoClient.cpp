/*
 * Keeps at most one video client for the process, guarded by one mutex. Both start calls end in
 * StartIf, which resolves the server, fills VideoClientController's static address and tunnel
 * callback, and only then starts a new controller. The controller is stored once its Start has
 * succeeded, and Stop takes it out again. Heartbeat pings reach it through its static inbound
 * queue, while packets for the tunnel leave through MeetingOutbox.
 */
#include "client/LiveVideoClient.h"

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <string>

#include "client/MeetingOutbox.h"
#include "client/MeetingServerHook.h"
#include "gui/MeetingPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

using namespace MeetingCommand;

namespace {

const char* const kLogName = "LiveVideoClient";

// Guards g_oVideoClient.
std::mutex g_uLock;
std::unique_ptr<VideoClientController> g_oVideoClient;

std::string ServerName() { return MeetingServerHook::ServerIP(); }

}  // namespace

uint32_t LiveVideoClient::ServerAddress(const char* sServer) {
    if (!sServer || !*sServer)
        return 0;
    in_addr uAddress{};
    // A dotted address is converted here and needs no lookup; only a name goes on to HostLookup.
    if (::inet_pton(AF_INET, sServer, &uAddress) == 1)
        return uAddress.s_addr;
    std::string sAddress, sCanonical;
    // The lookup's result must itself parse as IPv4 text, so a host known only by an IPv6 address
    // also gives 0.
    if (!HostLookup::Resolve(sServer, sAddress, sCanonical) || ::inet_pton(AF_INET, sAddress.c_str(), &uAddress) != 1)
        return 0;
    return uAddress.s_addr;
}

void LiveVideoClient::SendTunnelledPacket(const uint8_t* sPacket, int iLength) {
    // A negative length would turn into a huge size_t in the cast below.
    if (!sPacket || iLength <= 0)
        return;
    MeetingOutbox::Send(PARTICIPANT_TUNNELING_VROUTER, 0, std::nullopt,
                        std::string_view(reinterpret_cast<const char*>(sPacket), size_t(iLength)));
}

void LiveVideoClient::Start() { StartIf(ClientBase::m_bEnableCameraDevice, "camera device"); }

void LiveVideoClient::StartForTunnelledVideo() { StartIf(ClientBase::m_bEnableVideo, "tunnelled video"); }

void LiveVideoClient::StartIf(bool bEnabled, const char* sWhy) {
    std::lock_guard<std::mutex> g(g_uLock);
    // Check and creation happen under one lock, so two simultaneous starts cannot make two
    // clients.
    if (g_oVideoClient || !bEnabled)
        return;
    // The video router runs beside the meeting router: its datagrams go to the server this
    // client is connected to, resolved once here (the send path must not wait for a lookup).
    const std::string sServer = ServerName();
    const uint32_t uAddress = ServerAddress(sServer.c_str());
    if (uAddress == 0)
        LOG_WRITE(kLogName, 2, "the video server address of \"%s\" is not known: video goes through the meeting connection",
                  sServer.c_str());
    VideoClientController::m_uVideoServerAddress = uAddress;
    VideoClientController::m_pSendTunnelledPacket = &LiveVideoClient::SendTunnelledPacket;
    auto oClient = std::make_unique<VideoClientController>();
    // On failure the local pointer deletes the controller and g_oVideoClient stays empty, so a
    // later start tries again.
    if (!oClient->Start()) {
        LOG_WRITE(kLogName, 2, "the video client (%s) did not start", sWhy);
        return;
    }
    LOG_WRITE(kLogName, 0, "the video client started (%s), server %s", sWhy, sServer.c_str());
    g_oVideoClient = std::move(oClient);
}

bool LiveVideoClient::IsRunning() {
    std::lock_guard<std::mutex> g(g_uLock);
    return g_oVideoClient != nullptr;
}

void LiveVideoClient::Stop() {
    std::unique_ptr<VideoClientController> oClient;
    {
        std::lock_guard<std::mutex> g(g_uLock);
        // Taking the pointer out under the lock lets the wait below run without it, so IsRunning
        // and PingHeartBeat are not held up, and a second Stop finds nothing to do.
        oClient = std::move(g_oVideoClient);
    }
    if (!oClient)
        return;
    // The destructor waits for the thread after Stop's bounded wait, so nothing of it
    // outlives its objects.
    oClient->Stop();
    oClient.reset();
}

void LiveVideoClient::PingHeartBeat() {
    // Only a running video client takes pings: a stopped one would let them pile up.
    std::lock_guard<std::mutex> g(g_uLock);
    VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue.load();
    if (!g_oVideoClient || !oQueue)
        return;
    OwnedVMediaPacket oItem(new VMediaPacket);
    oItem->m_iVCommand = VideoClientController::VIDEO_CLIENT_HEART_BEAT;
    oItem->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    oQueue->Push(std::move(oItem));
}
