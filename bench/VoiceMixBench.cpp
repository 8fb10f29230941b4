// One voice engine instance mixing ten Opus channels (the soft-phone codec kind) with its
// audio processing on (echo canceller, noise suppression, high-pass filter, gain control):
// time per 10-ms tick on one core, receive, jitter buffer, decode, mix, far-end analysis,
// microphone processing and encoding included. The packets are encoded before the clock
// starts. Budget: under 1 ms per tick. Run by hand from a Release build.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <sched.h>

#include "media/MediaPacket.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceEncoder.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "support/ClientBase.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Packet {
    int iSender;
    uint16_t hSeq;
    uint32_t uTs;
    std::vector<uint8_t> vPayload;
};
}  // namespace

int main()
{
    constexpr int kChannels = 10;
    constexpr int kTicks = 6000;  // one minute of audio
    cpu_set_t uSet;
    CPU_ZERO(&uSet);
    CPU_SET(sched_getcpu(), &uSet);
    sched_setaffinity(0, sizeof(uSet), &uSet);

    ClientBase::m_iUserId = 1;
    ClientBase::m_iAudioMode = 0;
    VoiceEngineHooks::m_bAutoAdjustMicVolume = true;
    VoiceEngineHooks::m_pPushMediaClientPacket = [](OwnedMediaPacket) {};
    VoiceEngineWrapper oInstance;
    oInstance.m_iAudioCoreInstId = VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND;
    if (!oInstance.InitVoiceEngine(0)) {
        std::printf("engine did not start\n");
        return 1;
    }
    oInstance.RegisterMediaProcess();
    oInstance.SetupSendChannel();

    // Ten speakers, each a different tone with noise, 60-ms Opus packets.
    webrtc::CodecInst uCodec {};
    VoiceCodecTable::CodecForKind(VoiceCodecTable::KIND_ISAC, uCodec);
    std::vector<std::vector<Packet>> vByTick(kTicks);
    std::mt19937 oRandom(1);
    std::normal_distribution<double> oNoise(0.0, 300.0);
    for (int c = 0; c < kChannels; ++c) {
        auto pEncoder = VoiceEncoder::Create(uCodec);
        std::vector<int16_t> vBlock(160);
        std::vector<uint8_t> vPayload;
        uint16_t hSeq = 0;
        for (int t = 0; t < kTicks; ++t) {
            for (int i = 0; i < 160; ++i)
                vBlock[size_t(i)] = int16_t(3000 * std::sin(2 * 3.14159265 * (200 + 70 * c) * (t * 160 + i) / 16000.0) + oNoise(oRandom));
            if (pEncoder->Add(vBlock.data(), 160, vPayload)) {
                vByTick[size_t(t)].push_back({100 + c, hSeq, uint32_t(hSeq) * 960u, vPayload});
                ++hSeq;
            }
        }
    }
    std::vector<int16_t> vMic(160), vOut(160);
    std::vector<double> vMicroseconds;
    vMicroseconds.reserve(kTicks);
    webrtc::AudioTransport* pTransport = oInstance.GetVoiceEngine()->GetAudioTransport();
    for (int t = 0; t < kTicks; ++t) {
        for (int i = 0; i < 160; ++i)
            vMic[size_t(i)] = int16_t(oNoise(oRandom));
        const auto tStart = Clock::now();
        for (Packet& p : vByTick[size_t(t)]) {
            MediaPacket o;
            o.m_hFromUserId = uint16_t(p.iSender);
            o.m_iPayloadType = VoiceCodecTable::KIND_ISAC;
            o.m_hSequenceNumber = p.hSeq;
            o.m_lTimeStamp = p.uTs;
            o.m_sPayload = reinterpret_cast<char*>(p.vPayload.data());
            o.m_iPayloadLength = int(p.vPayload.size());
            oInstance.ReceiveVoicePacket(o);
        }
        size_t n = 0;
        pTransport->NeedMorePlayData(160, 2, 1, 16000, vOut.data(), n, nullptr, nullptr);
        uint32_t uLevel = 0;
        pTransport->RecordedDataIsAvailable(vMic.data(), 160, 2, 1, 16000, 40, 0, 128, false, uLevel);
        vMicroseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - tStart).count());
    }
    oInstance.Shutdown();
    // The first second is start-up (jitter buffers filling): left out of the figures.
    std::vector<double> v(vMicroseconds.begin() + 100, vMicroseconds.end());
    double dSum = 0;
    for (double d : v)
        dSum += d;
    std::sort(v.begin(), v.end());
    std::printf("voice mix, %d Opus channels, processing on: %zu ticks of 10 ms\n", kChannels, v.size());
    std::printf("  per tick: mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us (budget 1000 us)\n", dSum / double(v.size()),
                v[v.size() / 2], v[v.size() * 99 / 100], v.back());
    std::printf("  %s\n", v[v.size() * 99 / 100] < 1000.0 ? "within budget" : "OVER BUDGET");
    return 0;
}
