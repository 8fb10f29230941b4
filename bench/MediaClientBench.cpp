// The media client's packet loop on one core: received voice datagrams ('M', 20 ms of L16
// from eight senders, the header checked, the frame handed to the playing engine) taken from
// the media queue by the controller's own thread, with the process pinned to one processor.
// Goal: at least 200,000 datagrams a second. Run by hand from a Release build; the machine's
// load is printed with the figure.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/VMediaPacket.h"
#include "media/VoiceEngine.h"
#include "media/VoiceEngineHooks.h"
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
    v->m_sBuffer = o.m_sBuffer;
    v->m_hTotalLength = o.m_hTotalLength;
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iCount = argc > 1 ? std::atoi(argv[1]) : 400000;
    cpu_set_t uSet;
    CPU_ZERO(&uSet);
    CPU_SET(0, &uSet);
    if (sched_setaffinity(0, sizeof(uSet), &uSet) != 0)
        std::printf("could not pin to one processor\n");
    // No sound server: the engines run on their transport calls alone.
    VoiceEngine::SetDeviceModuleFactory([] { return std::unique_ptr<AudioDeviceModule>(); });
    VoiceEngineHooks::m_pPushMediaClientPacket = [](MediaPacket* o) {
        delete[] o->m_sBuffer;
        delete o;
    };
    ClientBase::m_iUserId = 1;
    InboundQueue uQueue;
    g_oMediaClientQueue = &uQueue;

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
    uQueue.Push(Datagram(2, 0));
    while (oController.IsPlayoutHeld())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t uBefore = oController.GetPlayedFrames();

    const auto tStart = Clock::now();
    for (VMediaPacket* p : vPackets)
        uQueue.Push(p);
    while (oController.GetPlayedFrames() - uBefore < uint64_t(iCount))
        std::this_thread::yield();
    const double dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    std::printf("packet loop, one core: %d voice datagrams in %.3f s = %.0f datagrams/s (goal >= 200000)\n", iCount,
                dSeconds, iCount / dSeconds);
    std::printf("load average: %s\n", Load().c_str());
    oController.RequestStop();
    oController.Join();
    g_oMediaClientQueue = nullptr;
    while (auto o = uQueue.TakeAll()) {
        if (o->empty())
            break;
        for (void* p : *o) {
            auto* m = static_cast<MediaPacket*>(p);
            delete[] m->m_sBuffer;
            delete m;
        }
    }
    VoiceEngineHooks::Reset();
    return 0;
}
