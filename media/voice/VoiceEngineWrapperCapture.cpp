// VoiceEngineWrapper: the speaker loopback capture of instance 3. What the computer plays
// is recorded from the monitor of the default playback device (a sink's monitor source) and
// fed to the instance's engine one 10-ms block per tick, as if it were a microphone.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "platform/PulseAudioClient.h"
#include "platform/PulseAudioStream.h"
#include "platform/ThreadPriority.h"
#include "support/MyLog.h"

namespace {

constexpr int TICK_MS = 10;
// The first tick comes after half a device period, as the capture's timer was set.
constexpr int FIRST_TICK_MS = 5;
// The recorded data kept when the ticks fall behind: six blocks.
constexpr int BACKLOG_BLOCKS = 6;
// A tick this late starts a new schedule rather than firing a burst to catch up.
constexpr int RESYNC_MS = 100;
// Blocks' worth of data left waiting after a tick's block, against the server's delivery
// jitter. More than this for a whole second is latency nobody needs (the stream's first
// delivery, data gathered while ticks found too little): the oldest block is dropped.
constexpr size_t STANDING_BLOCKS = 1;
constexpr int EXCESS_TICKS = 100;
// The capture thread's time slices: a thread that wakes every 10 ms for well under a
// millisecond of work is then picked sooner on a busy machine, at normal priority.
constexpr int SLICE_US = 300;

}  // namespace

VoiceEngineWrapper::LoopbackFormat VoiceEngineWrapper::CoerceLoopbackFormat(int iRate, int iChannels)
{
    LoopbackFormat uFormat;
    if (iRate <= 0 || iChannels <= 0)
        return uFormat;
    // The engine takes one or two channels and these rates; the server converts to them.
    uFormat.m_iChannels = std::min(iChannels, 2);
    int iBest = 48000;
    for (int iCandidate : {8000, 16000, 32000, 44100, 48000})
        if (std::abs(iCandidate - iRate) < std::abs(iBest - iRate))
            iBest = iCandidate;
    uFormat.m_iRate = iBest;
    uFormat.m_iBlockAlign = uFormat.m_iChannels * 16 / 8;
    uFormat.m_iAvgBytesPerSec = uFormat.m_iBlockAlign * uFormat.m_iRate;
    uFormat.m_iBlockBytes = uFormat.m_iAvgBytesPerSec / 100;
    return uFormat;
}

void VoiceEngineWrapper::FillLoopbackBlock(const uint8_t* pData, size_t iBytes, const LoopbackFormat& uFormat,
                                           std::vector<uint8_t>& vBlock)
{
    vBlock.assign(size_t(uFormat.m_iBlockBytes), 0);
    if (pData == nullptr || uFormat.m_iBlockAlign <= 0)
        return;
    // Whole frames only; what passes 10 ms is dropped, what falls short stays silent.
    const size_t iFrames = std::min(iBytes / size_t(uFormat.m_iBlockAlign), size_t(uFormat.m_iRate / 100));
    std::memcpy(vBlock.data(), pData, iFrames * size_t(uFormat.m_iBlockAlign));
}

bool VoiceEngineWrapper::CaptureSpeaker(bool bStart, const AudioDeviceInfo*)
{
    if (!m_bVistaOrLater)
        return false;
    if (bStart) {
        // A run, or the pause before its restart, is under way.
        if (VoiceEngineHooks::m_bCaptureSpeaker || IsRunning())
            return true;
        if (!m_hStopEvent)
            m_hStopEvent = std::make_unique<Event>(false, false);
        else
            m_hStopEvent->Reset();
        // No "Capture" scheduling class here: the capture runs at normal priority.
        m_bTimeCritical = false;
        return StartThread();
    }
    // A stop also ends the pause before a restart.
    if (m_hStopEvent && (VoiceEngineHooks::m_bCaptureSpeaker || IsRunning()))
        m_hStopEvent->Set();
    return true;
}

bool VoiceEngineWrapper::OnCaptureSpeakerCommand(int iSenderId) { return CaptureSpeaker(iSenderId == 0); }

void VoiceEngineWrapper::StopCapture()
{
    if (m_hStopEvent && IsRunning())
        m_hStopEvent->Set();
    Join();
}

void VoiceEngineWrapper::Run()
{
    const char* sFunction = "VoiceEngineWrapper::Run";
    LOG_WRITE(sFunction, 0, "enter");
    VoiceEngineHooks::m_bCaptureSpeaker = true;
    const int iReturn = CaptureSpeakerFunction();
    m_iLastCaptureResult = iReturn;
    VoiceEngineHooks::m_bCaptureSpeaker = false;
    if (iReturn == CAPTURE_STREAM_FAILED || iReturn == CAPTURE_DEFAULT_CHANGED) {
        LOG_WRITE(sFunction, 2, "iReturn == %d", iReturn);
        // A stop during the pause cancels the restart.
        if (!m_hStopEvent->Wait(CAPTURE_RESTART_DELAY_MS)) {
            OwnedMediaPacket oPacket(new MediaPacket());
            oPacket->m_iCommand = MEDIA_CAPTURE_SPEAKER;
            oPacket->m_hFromUserId = 0;
            VoiceEngineHooks::PushMediaClientPacket(std::move(oPacket));
        }
    }
    LOG_WRITE(sFunction, 0, "leave");
}

int VoiceEngineWrapper::CaptureSpeakerFunction()
{
    const char* sFunction = "VoiceEngineWrapper::CaptureSpeakerFunction";
    LOG_WRITE(sFunction, 0, "enter");
    VoiceEngine* pEngine = m_voice_engine.get();
    PulseAudioClient oClient;
    if (pEngine == nullptr || !oClient.Connect("Quillora speaker capture")) {
        LOG_WRITE(sFunction, 3, "no sound server for the speaker capture: %s", oClient.GetLastError().c_str());
        return 1;
    }
    VoiceEngineHooks::m_bDefaultSpeakerChanged = false;
    // Watched from before the default is read, so a change in between is not missed.
    const bool bWatching = oClient.Subscribe([](PulseAudioClient::Event eEvent, const std::string&) {
        if (eEvent == PulseAudioClient::Event::DefaultSinkChanged)
            VoiceEngineHooks::m_bDefaultSpeakerChanged = true;
    });
    if (!bWatching)
        LOG_WRITE(sFunction, 2, "default speaker changes cannot be followed: %s", oClient.GetLastError().c_str());
    std::string sSink;
    std::string sSource;
    PulseAudioClient::Device uSink;
    if (!oClient.GetDefaults(sSink, sSource) || sSink.empty() || !oClient.GetDevice(false, sSink, uSink)) {
        LOG_WRITE(sFunction, 3, "pDevice == NULL");
        return CAPTURE_NO_DEVICE;
    }
    PulseAudioClient::Device uMonitor;
    if (uSink.m_sMonitorSource.empty() || !oClient.GetDevice(true, uSink.m_sMonitorSource, uMonitor)) {
        LOG_WRITE(sFunction, 3, "the format of %s's monitor could not be read: %s", sSink.c_str(), oClient.GetLastError().c_str());
        return 5;
    }
    const LoopbackFormat uFormat = CoerceLoopbackFormat(uMonitor.m_iRate, uMonitor.m_iChannels);
    if (uFormat.m_iBlockBytes <= 0) {
        LOG_WRITE(sFunction, 3, "Don't know how to coerce a %d Hz, %d-channel format to int-16", uMonitor.m_iRate,
                  uMonitor.m_iChannels);
        return CAPTURE_FORMAT_UNKNOWN;
    }
    LOG_WRITE(sFunction, 0, "pwfx->nSamplesPerSec = %d", uFormat.m_iRate);
    PulseAudioStream oStream(oClient);
    if (!oStream.OpenRecord(uMonitor.m_sUid, uFormat.m_iRate, uFormat.m_iChannels, uFormat.m_iBlockBytes,
                            BACKLOG_BLOCKS * uFormat.m_iBlockBytes, "Quillora speaker capture")) {
        LOG_WRITE(sFunction, 3, "the monitor %s could not be recorded: %s", uMonitor.m_sUid.c_str(), oClient.GetLastError().c_str());
        return CAPTURE_INIT_FAILED;
    }
    // The stop event is not reset here: a stop that came while the device was opening
    // still counts.
    std::string sSliceError;
    if (!ThreadPriority::RequestShortSlices(SLICE_US, sSliceError))
        LOG_WRITE(sFunction, 1, "short time slices refused: %s", sSliceError.c_str());
    LOG_WRITE(sFunction, 0, "before enter loop");
    std::vector<uint8_t> vBlock(size_t(uFormat.m_iBlockBytes));
    std::vector<uint8_t> vRaw(size_t(uFormat.m_iBlockBytes));
    std::vector<uint8_t> vDropped(size_t(uFormat.m_iBlockBytes));
    std::vector<int16_t> vPlayout(RING_BLOCK_SAMPLES);
    webrtc::AudioTransport* pTransport = pEngine->GetAudioTransport();
    unsigned uPasses = 0;
    unsigned uFrames = 0;
    bool bFirstPacket = true;
    int iExcessTicks = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point tNext = Clock::now() + std::chrono::milliseconds(FIRST_TICK_MS);
    for (;; ++uPasses) {
        const auto iWaitMs = std::chrono::duration_cast<std::chrono::milliseconds>(tNext - Clock::now()).count();
        if (m_hStopEvent->Wait(std::max<int64_t>(0, int64_t(iWaitMs)))) {
            LOG_WRITE(sFunction, 0, "Received stop event after %u passes and %u frames\n", uPasses, uFrames);
            break;
        }
        tNext += std::chrono::milliseconds(TICK_MS);
        if (Clock::now() - tNext > std::chrono::milliseconds(RESYNC_MS))
            tNext = Clock::now() + std::chrono::milliseconds(TICK_MS);
        // The instance's own playout is pulled at the same pace and discarded.
        size_t iOut = 0;
        pTransport->NeedMorePlayData(RING_BLOCK_SAMPLES, 2, 1, 16000, vPlayout.data(), iOut, nullptr, nullptr);
        if (oStream.IsFailed()) {
            LOG_WRITE(sFunction, 3, "IAudioCaptureClient::GetNextPacketSize failed on pass %u after %u frames: hr = 0x%08x\n",
                      uPasses, uFrames, 0u);
            return CAPTURE_STREAM_FAILED;
        }
        if (VoiceEngineHooks::m_bDefaultSpeakerChanged.exchange(false)) {
            LOG_WRITE(sFunction, 1, "default speaker changed, quit current loop");
            return CAPTURE_DEFAULT_CHANGED;
        }
        // The server hands the monitor's data over in pieces of any size, often far below
        // 10 ms: each tick takes exactly one block of the byte stream, never one piece.
        const size_t iBlockBytes = size_t(uFormat.m_iBlockBytes);
        bool bDiscontinuity = false;
        if (!oStream.ReadExact(vRaw.data(), iBlockBytes, 0, &bDiscontinuity))
            continue;
        if (oStream.BufferedBytes() <= STANDING_BLOCKS * iBlockBytes) {
            iExcessTicks = 0;
        } else if (++iExcessTicks >= EXCESS_TICKS) {
            iExcessTicks = 0;
            oStream.ReadExact(vDropped.data(), iBlockBytes, 0);
        }
        if (bDiscontinuity) {
            if (!bFirstPacket)
                continue;
            LOG_WRITE(sFunction, 0, "Probably spurious glitch reported on first packet\n");
        }
        const size_t iPacketFrames = iBlockBytes / size_t(uFormat.m_iBlockAlign);
        FillLoopbackBlock(vRaw.data(), iBlockBytes, uFormat, vBlock);
        uint32_t uNewLevel = 0;
        pTransport->RecordedDataIsAvailable(vBlock.data(), vBlock.size() / size_t(uFormat.m_iBlockAlign),
                                            size_t(uFormat.m_iBlockAlign), uint8_t(uFormat.m_iChannels),
                                            uint32_t(uFormat.m_iRate), 0, 0, 255, false, uNewLevel);
        uFrames += unsigned(iPacketFrames);
        bFirstPacket = false;
    }
    return CAPTURE_STOPPED;
}
