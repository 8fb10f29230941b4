// The media client's packet loop on one core: received voice datagrams ('M', 20 ms of L16
// from eight senders, the header checked, the frame handed to the playing engine) taken from
// the media queue by the controller's own thread, with the process pinned to one processor.
// Goal: at least 200,000 datagrams a second. Then mouth to ear: two members' media clients
// (the tests' VoicePeer processes, each on a private PulseAudio server) and the router's media
// side on loopback; 1 kHz bursts are played into a null sink whose monitor A's microphone (a
// source remapped from it) hears, and the onsets on that monitor and on B's speaker (the
// monitor of B's null sink), recorded side by side, give the delay of each burst (goal: p50
// under 150 ms; p99 reported); what each member's receiving channels did (underruns,
// concealment, cuts) tells what the delay cost. Run by hand from a Release build
// (`MediaClientBench ear` for the second figure); the machine's load is printed with the
// figures.
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <map>
#include <memory>

#include "common/FakeMediaRouter.h"
#include "common/PrivatePulseServer.h"
#include "common/VoicePeerProcess.h"
#include "common/PrivateTestFolder.h"

#include "media/voice/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/VMediaPacket.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Load()
{
    std::ifstream f("/proc/loadavg");
    std::string s;
    std::getline(f, s);
    return s;
}

VMediaPacket* Datagram(int iSender, uint16_t hSequence)
{
    std::vector<char> vPayload(640);
    for (size_t i = 0; i < vPayload.size(); ++i)
        vPayload[i] = char((i * 7 + hSequence) & 0x3F);
    MediaPacket o;
    o.m_iCommand = MediaClientController::SPEAKER_VOICE_ALL;
    o.m_hFromUserId = uint16_t(iSender);
    o.m_iPayloadType = 6;
    o.m_hSequenceNumber = hSequence;
    o.m_lTimeStamp = uint32_t(hSequence) * 320;
    o.m_iPayloadLength = int(vPayload.size());
    o.m_sPayload = vPayload.data();
    o.WriteHeader(nullptr);
    auto* v = new VMediaPacket;
    v->m_bAudioDatagram = true;
    v->m_uFromAddress = g_uRouterUDPAddress;
    v->m_sBuffer = o.m_sBuffer;
    v->m_hTotalLength = o.m_hTotalLength;
    return v;
}

// Onsets (ms from the recording's start): 10-ms windows whose energy passes the threshold
// after at least 100 ms below it. The threshold is 20 dB under the recording's loudest window,
// so a path that plays the bursts quieter (the speaker volume, the gain control) still shows
// them; never under 1,000 (a silent recording has no onsets).
std::vector<double> Onsets(const std::vector<int16_t>& v, int iRate)
{
    const size_t iWindow = size_t(iRate / 100);
    std::vector<double> vEnergy;
    for (size_t i = 0; i + iWindow <= v.size(); i += iWindow) {
        double d = 0;
        for (size_t k = 0; k < iWindow; ++k)
            d += double(v[i + k]) * v[i + k];
        vEnergy.push_back(d / double(iWindow));
    }
    double dLoudest = 0;
    for (double d : vEnergy)
        dLoudest = std::max(dLoudest, d);
    const double dThreshold = std::max(1e3, dLoudest / 100);
    std::vector<double> vOut;
    int iQuiet = 10;
    for (size_t w = 0; w < vEnergy.size(); ++w) {
        if (vEnergy[w] > dThreshold) {
            if (iQuiet >= 10)
                vOut.push_back(1000.0 * double(w * iWindow) / iRate);
            iQuiet = 0;
        } else {
            ++iQuiet;
        }
    }
    return vOut;
}

struct Member {
    int iUserId = 0;
    PrivatePulseServer oServer;
    std::unique_ptr<PrivateTestFolder> pFolder;
    std::unique_ptr<VoicePeerProcess> pPeer;
    std::atomic<bool> bReady{false};
};

void MouthToEar()
{
#ifndef QL_VOICE_PEER
    std::printf("mouth to ear: not built with the voice peer\n");
#else
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy)) {
        std::printf("mouth to ear: %s\n", sWhy.c_str());
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Member a, b;
    a.iUserId = 11;
    b.iUserId = 12;
    std::string sError;
    if (!a.oServer.Start(sError) || !b.oServer.Start(sError)) {
        std::printf("mouth to ear: %s\n", sError.c_str());
        return;
    }
    a.oServer.AddNullSink("speaker", "Speaker_A");
    a.oServer.AddNullSink("feed", "Mouth_A");
    a.oServer.SetDefault(false, "speaker");
    // A's microphone hears the feed: a source of its own over the feed's monitor (a monitor
    // is no microphone to the client).
    a.oServer.Pactl({"load-module", "module-remap-source", "source_name=mouth", "master=feed.monitor",
                     "source_properties=device.description=Mouth_A"});
    a.oServer.SetDefault(true, "mouth");
    b.oServer.AddNullSink("speaker", "Speaker_B");
    b.oServer.AddNullSource("mic", "Mic_B");
    b.oServer.SetDefault(false, "speaker");
    b.oServer.SetDefault(true, "mic");
    std::map<int, Member*> mMembers = {{11, &a}, {12, &b}};
    FakeMediaRouter oRouter;
    oRouter.Start(FakeMediaRouter::Options(), {11, 12}, [&mMembers](int iTo, const std::string& s) {
        auto it = mMembers.find(iTo);
        if (it != mMembers.end() && it->second->pPeer)
            it->second->pPeer->Send("T " + VoicePeerProcess::Hex(s));
    });
    for (Member* m : {&a, &b}) {
        m->pFolder = std::make_unique<PrivateTestFolder>("voicebench" + std::to_string(m->iUserId));
        const int iUser = m->iUserId;
        m->pPeer = std::make_unique<VoicePeerProcess>(
            std::vector<std::string>{QL_VOICE_PEER, "--pulse", m->oServer.Server(), "--folder", m->pFolder->Path().string(),
                                     "--user", std::to_string(iUser), "--router-port", std::to_string(oRouter.UdpPort()),
                                     "--udp", "Y"},
            [m, iUser, &oRouter](const std::string& sLine) {
                if (sLine == "READY")
                    m->bReady = true;
                else if (sLine.rfind("STATS ", 0) == 0)
                    std::printf("member %d, %s\n", iUser, sLine.c_str() + 6);
                else if (sLine.size() > 2 && sLine[0] == 'M')
                    oRouter.Tunnelled(iUser, VoicePeerProcess::Unhex(sLine.substr(2)));
            });
    }
    while (!(a.bReady && b.bReady))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Let the first playout stream settle, then 20 bursts of 1 s every 2 s.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    constexpr int kSeconds = 44;
    std::vector<int16_t> vMouth, vEar;
    std::thread hMouth([&] { a.oServer.Record("feed.monitor", 16000, kSeconds * 1000, vMouth); });
    std::thread hEar([&] { b.oServer.Record("speaker.monitor", 16000, kSeconds * 1000, vEar); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 20; ++i) {
        a.oServer.PlayTone("feed", 1000, 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    hMouth.join();
    hEar.join();
    const std::vector<double> vA = Onsets(vMouth, 16000), vB = Onsets(vEar, 16000);
    std::vector<double> vDelays;
    for (double t : vA) {
        auto it = std::lower_bound(vB.begin(), vB.end(), t);
        if (it != vB.end() && *it - t < 1000)
            vDelays.push_back(*it - t);
    }
    std::sort(vDelays.begin(), vDelays.end());
    if (vDelays.empty()) {
        std::printf("mouth to ear: no burst arrived (%zu sent, %zu heard)\n", vA.size(), vB.size());
    } else {
        auto P = [&](double q) { return vDelays[std::min(vDelays.size() - 1, size_t(q * double(vDelays.size())))]; };
        std::printf("mouth to ear over UDP: %zu bursts, p50 %.1f ms (goal < 150), p99 %.1f ms, max %.1f ms\n",
                    vDelays.size(), P(0.5), P(0.99), vDelays.back());
    }
    const FakeMediaRouter::Stats uStats = oRouter.GetStats();
    std::printf("router: voice in %d over UDP, %d tunnelled; relayed %d over UDP, %d tunnelled; probes %d / %d; "
                "dropped %d; errors %zu\n",
                uStats.iVoiceUdpIn, uStats.iVoiceTunnelledIn, uStats.iRelayedUdp, uStats.iRelayedTunnelled,
                uStats.iProbesUdp, uStats.iProbesTunnelled, uStats.iDroppedUdp, oRouter.Errors().size());
    std::printf("load average: %s\n", Load().c_str());
    a.pPeer->Finish();
    b.pPeer->Finish();
    oRouter.Stop();
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "ear") {
        MouthToEar();
        return 0;
    }
    const int iCount = argc > 1 ? std::atoi(argv[1]) : 400000;
    cpu_set_t uSet;
    CPU_ZERO(&uSet);
    CPU_SET(0, &uSet);
    if (sched_setaffinity(0, sizeof(uSet), &uSet) != 0)
        std::printf("could not pin to one processor\n");
    // No sound server: the engines run on their transport calls alone.
    VoiceEngine::SetDeviceModuleFactory([] { return std::unique_ptr<AudioDeviceModule>(); });
    VoiceEngineHooks::m_pPushMediaClientPacket = [](OwnedMediaPacket) {};
    ClientBase::m_iUserId = 1;
    MediaPacketQueue uQueue;
    g_oMediaClientQueue = &uQueue;
    // The datagrams come from the router's media port, the only one whose voice is taken.
    g_uRouterUDPAddress.sin_family = AF_INET;
    g_uRouterUDPAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g_uRouterUDPAddress.sin_port = htons(8889);

    std::vector<VMediaPacket*> vPackets;
    vPackets.reserve(size_t(iCount));
    for (int i = 0; i < iCount; ++i)
        vPackets.push_back(Datagram(2 + i % 8, uint16_t(i / 8)));

    MediaClientController oController;
    if (!oController.StartThreadAndWait())
        return 1;
    while (!oController.EnginesReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The start holds playout for the first batch: one frame lets it go.
    uQueue.Push(OwnedMediaPacket(Datagram(2, 0)));
    while (oController.IsPlayoutHeld())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t uBefore = oController.GetPlayedFrames();

    const auto tStart = Clock::now();
    for (VMediaPacket* p : vPackets)
        uQueue.Push(OwnedMediaPacket(p));
    while (oController.GetPlayedFrames() - uBefore < uint64_t(iCount))
        std::this_thread::yield();
    const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    std::printf("packet loop, one core: %d voice datagrams in %.3f s = %.0f datagrams/s (goal >= 200000)\n", iCount,
                dSeconds, iCount / dSeconds);
    std::printf("load average: %s\n", Load().c_str());
    oController.RequestStop();
    oController.Join();
    g_oMediaClientQueue = nullptr;
    uQueue.Clear();
    VoiceEngineHooks::Reset();
    return 0;
}
