// The speaker loopback capture on a private PulseAudio server for 60 s: the intervals at
// which its 10-ms blocks reach the engine (goal: p99 at most 15 ms), the time from a tone
// burst handed to the server by the playout of instance 0 until the capture's engine sees it
// (server playout buffer, the sink's monitor and the capture together), and the capture's own
// share of it: from a plain recorder of the same monitor seeing the burst to the engine
// seeing it (the capture's queue, its tick and the engine). Run by hand from a Release
// build; the machine's load is printed with the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/PrivatePulseServer.h"
#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "platform/PulseAudioClient.h"
#include "platform/PulseAudioStream.h"
#include "support/ClientBase.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BURST_PERIOD_BLOCKS = 50;  // a burst every 500 ms
constexpr int BURST_BLOCKS = 10;         // of 100 ms

// Mean square per sample, so blocks of different lengths compare alike; an empty block gives 0. A
// full sine of amplitude 8000 comes to 8000 * 8000 / 2 = 32,000,000, far above the 1e6 (an RMS of
// 1000) that both detectors below take as loud.
double Energy(const int16_t* p, size_t n)
{
    double d = 0;
    for (size_t i = 0; i < n; ++i)
        d += double(p[i]) * p[i];
    return n ? d / double(n) : 0;
}

// Instance 0's playout: silence with a 1 kHz burst every 500 ms; notes when each burst starts.
class BurstWriter : public webrtc::VoEMediaProcess {
public:
    // Overwrites the block in place, whatever was mixed into it. m_iBlock and m_iSample are used
    // here without the lock, so calls must not overlap; only m_vStarts is shared with the reader.
    void Process(int, webrtc::ProcessingTypes, int16_t audio10ms[], size_t length, int samplingFreq, bool) override
    {
        // Blocks 0 to 9 sound, 10 to 49 are silent, and block 50 starts the next burst.
        const bool bOn = m_iBlock % BURST_PERIOD_BLOCKS < BURST_BLOCKS;
        // The phase comes from the running sample count, so the sine goes on without a jump from
        // one block to the next.
        for (size_t i = 0; i < length; ++i)
            audio10ms[i] = bOn ? int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000 * double(m_iSample + int64_t(i)) / samplingFreq)) : 0;
        m_iSample += int64_t(length);
        // The start is noted after the block is filled, so making the tone is not counted as
        // latency.
        if (m_iBlock % BURST_PERIOD_BLOCKS == 0) {
            std::lock_guard<std::mutex> g(m_uLock);
            m_vStarts.push_back(Clock::now());
        }
        ++m_iBlock;
    }
    // Returns a copy taken under the lock, so the caller can walk it while playout still adds to
    // the list.
    std::vector<Clock::time_point> Starts()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vStarts;
    }

private:
    int64_t m_iBlock = 0;
    int64_t m_iSample = 0;
    std::mutex m_uLock;
    std::vector<Clock::time_point> m_vStarts;
};

// The capture's engine: when each block came, and when each burst was first seen.
class ArrivalTap : public webrtc::VoEMediaProcess {
public:
    void Process(int, webrtc::ProcessingTypes, int16_t audio10ms[], size_t length, int, bool) override
    {
        // The time is taken before the energy sum and the lock, so neither delays the recorded
        // arrival.
        const Clock::time_point t = Clock::now();
        const bool bLoud = Energy(audio10ms, length) > 1e6;
        std::lock_guard<std::mutex> g(m_uLock);
        m_vArrivals.push_back(t);
        // Only the step from quiet to loud counts: the ten loud blocks of a burst give one onset,
        // and the silence after them arms the next.
        if (bLoud && !m_bLoud)
            m_vOnsets.push_back(t);
        m_bLoud = bLoud;
    }
    std::vector<Clock::time_point> Arrivals()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vArrivals;
    }
    std::vector<Clock::time_point> Onsets()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vOnsets;
    }

private:
    std::mutex m_uLock;
    bool m_bLoud = false;
    std::vector<Clock::time_point> m_vArrivals;
    std::vector<Clock::time_point> m_vOnsets;
};

// A plain recorder of the default sink's monitor beside the capture: notes when each burst
// reaches this process, as the client library hands the packets over.
class MonitorReference {
public:
    bool Start()
    {
        if (!m_oClient.Connect("bench reference"))
            return false;
        std::string sSink, sSource;
        PulseAudioClient::Device uSink, uMonitor;
        if (!m_oClient.GetDefaults(sSink, sSource) || !m_oClient.GetDevice(false, sSink, uSink) ||
            !m_oClient.GetDevice(true, uSink.m_sMonitorSource, uMonitor))
            return false;
        const int iChannels = std::min(uMonitor.m_iChannels, 2);
        // Bytes in 10 ms of 16-bit samples: at 48,000 Hz in stereo, 480 frames * 2 channels * 2
        // bytes = 1,920.
        const int iBlock = uMonitor.m_iRate / 100 * iChannels * 2;
        m_pStream = std::make_unique<PulseAudioStream>(m_oClient);
        if (!m_pStream->OpenRecord(uMonitor.m_sUid, uMonitor.m_iRate, iChannels, iBlock, 6 * iBlock, "bench reference"))
            return false;
        m_hThread = std::thread([this] {
            bool bLoud = false;
            while (!m_bStop) {
                PulseAudioStream::Packet uPacket;
                // A take that yields nothing goes back to the loop test, which is where m_bStop is
                // noticed.
                if (!m_pStream->TakePacket(uPacket, 100))
                    continue;
                const Clock::time_point t = Clock::now();
                const bool bNow = Energy(reinterpret_cast<const int16_t*>(uPacket.m_vData.data()), uPacket.m_vData.size() / 2) > 1e6;
                // No lock is needed: this thread alone writes the list, and Stop reads it after
                // the join.
                if (bNow && !bLoud)
                    m_vOnsets.push_back(t);
                bLoud = bNow;
            }
        });
        return true;
    }
    // The thread uses the stream, so it is joined before the stream is destroyed. After a failed
    // Start there is no thread and the list is empty. After a successful one this call must come
    // before destruction, since destroying a joinable std::thread ends the program.
    std::vector<Clock::time_point> Stop()
    {
        m_bStop = true;
        if (m_hThread.joinable())
            m_hThread.join();
        m_pStream.reset();
        return m_vOnsets;
    }

private:
    // Declared before the stream that is built on it, so the stream is destroyed first.
    PulseAudioClient m_oClient;
    std::unique_ptr<PulseAudioStream> m_pStream;
    std::atomic<bool> m_bStop {false};
    std::thread m_hThread;
    std::vector<Clock::time_point> m_vOnsets;
};

using BenchFigures::LoadAverage;
using BenchFigures::Percentile;

}  // namespace

int main(int argc, char** argv)
{
    // An argument that is not a number reads as 0 and so runs the minimum of 5 s.
    const int iSeconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    std::string sWhy;
    if (!PrivatePulseServer::Available(sWhy)) {
        std::printf("skipped: %s\n", sWhy.c_str());
        return 0;
    }
    PrivatePulseServer oServer;
    if (!oServer.Start(sWhy) || oServer.AddNullSink("spk", "Speakers").empty() || !oServer.SetDefault(false, "spk")) {
        std::printf("no private server: %s\n", sWhy.c_str());
        return 1;
    }
    PulseAudioClient::SetServer(oServer.Server());
    ClientBase::m_iUserId = 1;
    ClientBase::m_iAudioMode = 0;
    VoiceEngineHooks::m_pPushMediaClientPacket = [](OwnedMediaPacket) {};
    std::printf("load before: %s\n", LoadAverage().c_str());

    // These stand outside the block below so that they outlive the engines that call them.
    BurstWriter oBursts;
    ArrivalTap oTap;
    MonitorReference oReference;
    std::vector<Clock::time_point> vReferenceOnsets;
    {
        VoiceEngineWrapper oPlayer;
        oPlayer.m_iAudioCoreInstId = VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND;
        VoiceEngineWrapper oCapture;
        oCapture.m_iAudioCoreInstId = VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER;
        if (!oPlayer.InitVoiceEngine(0) || !oCapture.InitVoiceEngine(5)) {
            std::printf("engines did not start\n");
            return 1;
        }
        oPlayer.SetOptions(0);
        VoiceEngine* pPlayer = oPlayer.GetVoiceEngine();
        // Registered before playout starts, so the first block played already belongs to a burst.
        // The new channel needs no input of its own, as the mix is overwritten.
        pPlayer->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kPlaybackAllChannelsMixed, oBursts);
        oPlayer.SetDefaultAudioDevices(false);
        pPlayer->StartPlayout(pPlayer->CreateChannel());
        oCapture.GetVoiceEngine()->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, oTap);
        oCapture.SetupSendChannel();
        // The reference listens from before the capture starts until after it stops, so it can
        // hear what the capture hears. Without it the run goes on, and the last figure covers 0
        // bursts.
        if (!oReference.Start())
            std::printf("no reference recorder: the capture's own latency is not measured\n");
        oCapture.CaptureSpeaker(true);
        std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
        oCapture.CaptureSpeaker(false);
        vReferenceOnsets = oReference.Stop();
        oCapture.Shutdown();
        oPlayer.Shutdown();
    }

    const std::vector<Clock::time_point> vArrivals = oTap.Arrivals();
    std::vector<double> vIntervals;
    // Starting at 1 pairs each block with the one before it, and an empty or single-entry list
    // gives no intervals.
    for (size_t i = 1; i < vArrivals.size(); ++i)
        vIntervals.push_back(std::chrono::duration<double, std::milli>(vArrivals[i] - vArrivals[i - 1]).count());
    std::printf("loopback blocks: %zu in %d s (%d expected)\n", vArrivals.size(), iSeconds, iSeconds * 100);
    std::printf("block interval ms: p50 %.2f  p90 %.2f  p99 %.2f (goal <= 15)  max %.2f\n", Percentile(vIntervals, 0.5),
                Percentile(vIntervals, 0.9), Percentile(vIntervals, 0.99), Percentile(vIntervals, 1.0));

    const std::vector<Clock::time_point> vStarts = oBursts.Starts();
    const std::vector<Clock::time_point> vOnsets = oTap.Onsets();
    std::vector<double> vLatency;
    for (const Clock::time_point& tStart : vStarts) {
        // Takes the first onset at or after the start. The 400 ms limit is shorter than the 500 ms
        // period, so a missed burst is left out instead of being matched with the next: started at
        // 1,000 and missed, the next onset at 1,560 is 560 ms away.
        auto it = std::lower_bound(vOnsets.begin(), vOnsets.end(), tStart);
        if (it != vOnsets.end() && *it - tStart < std::chrono::milliseconds(400))
            vLatency.push_back(std::chrono::duration<double, std::milli>(*it - tStart).count());
    }
    std::printf("play-to-engine latency ms over %zu of %zu bursts: p50 %.1f  p90 %.1f  p99 %.1f\n", vLatency.size(), vStarts.size(),
                Percentile(vLatency, 0.5), Percentile(vLatency, 0.9), Percentile(vLatency, 0.99));
    std::vector<double> vOwn;
    for (const Clock::time_point& tOnset : vOnsets) {
        // Looks backwards here: upper_bound finds the first reference onset after tOnset, and the
        // one before it is the match. With references at 1,000 and 1,500 and the engine at 1,530,
        // the result is 30 ms. If the reference missed 1,500, the 530 ms back to 1,000 exceeds the
        // limit and the burst is skipped.
        auto it = std::upper_bound(vReferenceOnsets.begin(), vReferenceOnsets.end(), tOnset);
        if (it != vReferenceOnsets.begin() && tOnset - *(it - 1) < std::chrono::milliseconds(200))
            vOwn.push_back(std::chrono::duration<double, std::milli>(tOnset - *(it - 1)).count());
    }
    std::printf("capture-to-engine latency ms (monitor packet in this process to the engine) over %zu bursts: p50 %.1f  p90 %.1f  p99 %.1f\n",
                vOwn.size(), Percentile(vOwn, 0.5), Percentile(vOwn, 0.9), Percentile(vOwn, 0.99));
    std::printf("load after: %s\n", LoadAverage().c_str());
    PulseAudioClient::SetServer("");
    return 0;
}
