/*
 * Joins voice channels, a sound device module and audio processing into one engine. The device
 * pulls playout through NeedMorePlayData, which mixes 10 ms from each playing channel and shows
 * the mix to the processing as far end. It delivers microphone blocks through
 * RecordedDataIsAvailable, which processes them if needed and hands them to the channels. Received
 * packets enter by ReceivedRTPPacket and wait in their channel for a later pull. m_uLock guards
 * channels, hooks and observer; Init must precede CreateChannel, and devices are started and
 * stopped without the lock.
 */
#include "media/voice/VoiceEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/voice/PulseAudioDeviceModule.h"
#include "media/voice/Transport.h"
#include "media/voice/VoEMediaProcess.h"
#include "media/voice/VoiceEngineObserver.h"
#include "support/MyLog.h"

namespace {

// Trace filter and callback belong to the process, not to one engine. They are atomics, so Trace
// can read them without a lock, whether or not its caller holds m_uLock.
std::atomic<int> s_iTraceFilter {webrtc::kTraceError | webrtc::kTraceCritical};
std::atomic<webrtc::TraceCallback*> s_pTraceCallback {nullptr};
// Guards s_fnDeviceFactory.
std::mutex s_uFactoryLock;
// While this is empty, Init creates a PulseAudioDeviceModule.
AudioDeviceModuleFactory s_fnDeviceFactory;

// Clips instead of wrapping round: 40000 becomes 32767, where a plain cast would give -25536, a
// loud click.
int16_t Saturate(int32_t iValue) { return int16_t(std::clamp<int32_t>(iValue, -32768, 32767)); }

// A device pulls every 10 ms, at worst a buffer's length at a time: a longer pause means the
// playout stands still (not started yet, a stream being reopened).
constexpr int64_t PLAYOUT_STALL_MS = 200;

// Only differences between two readings mean anything. The steady clock does not jump when the
// system time is set, so a correction cannot look like a playout stall.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Gives null when the audio processing cannot be set up. The engine returned has neither devices
// nor channels until Init has run.
std::unique_ptr<VoiceEngine> VoiceEngine::Create()
{
    std::unique_ptr<VoiceEngine> pEngine(new VoiceEngine());
    if (!pEngine->m_oAudioProcessing.Create())
        return nullptr;
    return pEngine;
}

VoiceEngine::~VoiceEngine() { Terminate(); }

void VoiceEngine::SetAudioApi(int iAudioApi)
{
    // Chooses between the Windows wave and Core Audio interfaces; neither exists here.
    LOG_WRITE("VoiceEngine::SetAudioApi", 0, "audio API %d has no meaning on this platform; ignored", iAudioApi);
}

// Takes effect when an Init next creates a device module; a module already in use stays.
void VoiceEngine::SetDeviceModuleFactory(AudioDeviceModuleFactory fnFactory)
{
    std::lock_guard<std::mutex> oGuard(s_uFactoryLock);
    s_fnDeviceFactory = std::move(fnFactory);
}

void VoiceEngine::SetTraceFilter(int iFilter) { s_iTraceFilter = iFilter; }

void VoiceEngine::SetTraceCallback(webrtc::TraceCallback* pCallback) { s_pTraceCallback = pCallback; }

void VoiceEngine::ClearTraceCallback(webrtc::TraceCallback* pCallback)
{
    // Clears the callback only if it is still the one given, so a late call by a former owner does
    // not remove its successor.
    s_pTraceCallback.compare_exchange_strong(pCallback, nullptr);
}

void VoiceEngine::Trace(webrtc::TraceLevel eLevel, const char* sFormat, ...)
{
    // Loaded once, so a change by another thread cannot turn the pointer null between the test and
    // the call. Several callers hold m_uLock here, so Print must not call engine methods that take
    // it.
    webrtc::TraceCallback* pCallback = s_pTraceCallback.load();
    if (pCallback == nullptr || (s_iTraceFilter.load() & int(eLevel)) == 0)
        return;
    char sText[1024];
    va_list args;
    va_start(args, sFormat);
    const int iLength = std::vsnprintf(sText, sizeof(sText), sFormat, args);
    va_end(args);
    if (iLength < 0)
        return;
    // vsnprintf returns the length the full text would have had: for 3000 characters the buffer
    // holds 1023, and that is the length passed on.
    pCallback->Print(eLevel, sText, std::min(iLength, int(sizeof(sText)) - 1));
}

// The caller must hold m_uLock and use the result only while holding it, since DeleteChannel
// destroys the channel under the same lock.
VoiceChannel* VoiceEngine::Find(int iChannel)
{
    auto it = m_mChannels.find(iChannel);
    return it == m_mChannels.end() ? nullptr : it->second.get();
}

int VoiceEngine::Init()
{
    std::unique_ptr<AudioDeviceModule> pDevices;
    // A second Init keeps the module it finds. If an earlier one ended without devices, m_pDevices
    // is still null and the set-up is tried again.
    if (m_iAudioLayer != AUDIO_LAYER_IDLE && m_pDevices == nullptr) {
        {
            std::lock_guard<std::mutex> oGuard(s_uFactoryLock);
            // The factory runs with s_uFactoryLock held, so it must not call
            // SetDeviceModuleFactory. If it returns null, the engine runs without devices.
            pDevices = s_fnDeviceFactory ? s_fnDeviceFactory() : std::make_unique<PulseAudioDeviceModule>();
        }
        if (pDevices && !pDevices->Init()) {
            // No sound service: no devices, and the engine still works on its transport calls.
            LOG_WRITE("VoiceEngine::Init", 2, "no sound devices for audio layer %d; the engine runs without them", m_iAudioLayer);
            Trace(webrtc::kTraceWarning, "audio_device_impl.cc: no sound server; no playout or recording device");
            pDevices.reset();
        }
    }
    // Creating and initialising the module is done before m_uLock is taken, so a slow sound
    // service does not hold up packets and channel calls.
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (pDevices)
        m_pDevices = std::move(pDevices);
    m_bInitialized = true;
    return 0;
}

// Can be called repeatedly, and the destructor relies on that: a second run finds no module and no
// channels. The chosen audio layer survives, and with m_bInitialized false it can be changed
// again.
int VoiceEngine::Terminate()
{
    std::unique_ptr<AudioDeviceModule> pDevices;
    {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        // Once moved out, the module can no longer be found through m_pDevices, and it can be
        // stopped without holding the lock.
        pDevices = std::move(m_pDevices);
    }
    // Its threads may be waiting for the lock to hand over a block: stopped without it.
    if (pDevices)
        pDevices->Terminate();
    pDevices.reset();
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_mChannels.clear();
    m_pObserver = nullptr;
    m_pMixedPlayoutProcess = nullptr;
    m_pMixedRecordingProcess = nullptr;
    m_bInitialized = false;
    return 0;
}

int VoiceEngine::CreateChannel()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (!m_bInitialized) {
        Trace(webrtc::kTraceError, "voice_engine.cc: CreateChannel() before Init()");
        return -1;
    }
    // Deleting a channel does not hand its number back, so an old number does not come to mean a
    // newer channel.
    const int iChannel = m_iNextChannel++;
    m_mChannels.emplace(iChannel, std::make_unique<VoiceChannel>(iChannel));
    return iChannel;
}

int VoiceEngine::DeleteChannel(int iChannel)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    // The channel is destroyed under the lock, so it cannot disappear while a device callback is
    // working through the channels.
    return m_mChannels.erase(iChannel) == 1 ? 0 : -1;
}

// Defines a method that finds the channel under the lock, runs one statement on pChannel and
// returns 0, or returns -1 for an unknown number.
#define VOICE_ENGINE_CHANNEL_OP(name, statement)            \
    int VoiceEngine::name(int iChannel)                     \
    {                                                       \
        std::lock_guard<std::mutex> oGuard(m_uLock);   \
        VoiceChannel* pChannel = Find(iChannel);            \
        if (pChannel == nullptr)                            \
            return -1;                                      \
        statement;                                          \
        return 0;                                           \
    }

// Stopping playout or sending only clears the channel's flag; the device streams run on. With no
// channel playing, NeedMorePlayData still delivers blocks, mixed from nothing.
VOICE_ENGINE_CHANNEL_OP(StartReceive, pChannel->m_bReceiving = true)
VOICE_ENGINE_CHANNEL_OP(StopReceive, pChannel->m_bReceiving = false)
VOICE_ENGINE_CHANNEL_OP(StopPlayout, pChannel->m_bPlaying = false)
VOICE_ENGINE_CHANNEL_OP(StopSend, pChannel->m_bSending = false)
VOICE_ENGINE_CHANNEL_OP(DeRegisterExternalTransport, pChannel->m_pTransport = nullptr)

#undef VOICE_ENGINE_CHANNEL_OP

int VoiceEngine::StartPlayout(int iChannel)
{
    {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        VoiceChannel* pChannel = Find(iChannel);
        if (pChannel == nullptr)
            return -1;
        // Set before the device starts, so the first pull already includes this channel.
        pChannel->m_bPlaying = true;
    }
    // Called after the lock is released, because the error handler in StartDevices takes it. The
    // result is 0 even without a device, since the channel's state has been set.
    StartDevices(true, false);
    return 0;
}

int VoiceEngine::StartSend(int iChannel)
{
    {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        VoiceChannel* pChannel = Find(iChannel);
        if (pChannel == nullptr)
            return -1;
        pChannel->m_bSending = true;
    }
    StartDevices(false, true);
    return 0;
}

void VoiceEngine::StartDevices(bool bPlayout, bool bRecording)
{
    AudioDeviceModule* pDevices = m_pDevices.get();
    if (pDevices == nullptr)
        return;
    // ReportError needs m_uLock held, and this handler takes it itself. The mutex is not
    // recursive, so a module reporting an error from within StartPlayout or StartRecording would
    // deadlock if StartDevices were called under the lock.
    auto fnError = [this](int iCode) {
        std::lock_guard<std::mutex> oGuard(m_uLock);
        ReportError(iCode);
    };
    // The streams are shared by all channels: the first channel to play or send starts one, and
    // later ones find it running.
    if (bPlayout && !pDevices->IsPlaying())
        pDevices->StartPlayout(*this, fnError);
    if (bRecording && !pDevices->IsRecording())
        pDevices->StartRecording(*this, fnError);
}

int VoiceEngine::RegisterVoiceEngineObserver(webrtc::VoiceEngineObserver& oObserver)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_pObserver = &oObserver;
    return 0;
}

int VoiceEngine::DeRegisterVoiceEngineObserver()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_pObserver = nullptr;
    return 0;
}

int VoiceEngine::SetAudioDeviceLayer(int iLayer)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    // The layer is read when Init creates the devices, so it can be set only before Init or after
    // Terminate.
    if (m_bInitialized || iLayer < 0 || iLayer > AUDIO_LAYER_IDLE)
        return -1;
    m_iAudioLayer = iLayer;
    return 0;
}

int VoiceEngine::GetAudioDeviceLayer(int& iLayer) const
{
    iLayer = m_iAudioLayer;
    return 0;
}

int VoiceEngine::GetNumOfPlayoutDevices(int& iCount) const
{
    iCount = 0;
    std::vector<AudioDeviceModule::Device> vDevices;
    // The idle device offers no device to choose.
    if (m_pDevices != nullptr && !m_pDevices->ListDevices(false, vDevices))
        return -1;
    iCount = int(vDevices.size());
    return 0;
}

int VoiceEngine::GetNumOfRecordingDevices(int& iCount) const
{
    iCount = 0;
    std::vector<AudioDeviceModule::Device> vDevices;
    if (m_pDevices != nullptr && !m_pDevices->ListDevices(true, vDevices))
        return -1;
    iCount = int(vDevices.size());
    return 0;
}

// Returns 0 or -1. The two default indexes bypass the device list and succeed even without a
// module, so a caller can ask for the default on a machine with no sound. Any other index must lie
// within a freshly read list: with three devices, 0 to 2.
int VoiceEngine::SelectDevice(bool bMicrophone, int iIndex)
{
    if (iIndex == DEFAULT_DEVICE || iIndex == DEFAULT_COMMUNICATION_DEVICE) {
        return m_pDevices == nullptr || m_pDevices->SelectDevice(bMicrophone, std::string()) ? 0 : -1;
    }
    std::vector<AudioDeviceModule::Device> vDevices;
    if (m_pDevices == nullptr || iIndex < 0 || !m_pDevices->ListDevices(bMicrophone, vDevices) || size_t(iIndex) >= vDevices.size())
        return -1;
    return m_pDevices->SelectDevice(bMicrophone, vDevices[size_t(iIndex)].m_sUid) ? 0 : -1;
}

int VoiceEngine::SetPlayoutDevice(int iIndex)
{
    // Selection comes first, so a refused index leaves the remembered one unchanged. It also runs
    // before m_uLock is taken.
    if (SelectDevice(false, iIndex) != 0)
        return -1;
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_iPlayoutDevice = iIndex;
    return 0;
}

int VoiceEngine::SetRecordingDevice(int iIndex, bool)
{
    // Both channels of a stereo microphone are summed into the mono send path.
    if (SelectDevice(true, iIndex) != 0)
        return -1;
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_iRecordingDevice = iIndex;
    return 0;
}

int VoiceEngine::DeviceName(bool bMicrophone, int iIndex, std::string& sName, std::string& sUid)
{
    // Emptied first, so a failed call does not leave an earlier device's name behind.
    sName.clear();
    sUid.clear();
    if (m_pDevices == nullptr)
        return -1;
    AudioDeviceModule::Device uDevice;
    if (iIndex == DEFAULT_DEVICE || iIndex == DEFAULT_COMMUNICATION_DEVICE) {
        if (!m_pDevices->CurrentDevice(bMicrophone, uDevice))
            return -1;
    } else {
        std::vector<AudioDeviceModule::Device> vDevices;
        if (iIndex < 0 || !m_pDevices->ListDevices(bMicrophone, vDevices) || size_t(iIndex) >= vDevices.size())
            return -1;
        uDevice = vDevices[size_t(iIndex)];
    }
    // The engine's buffers hold 128 bytes with the terminator.
    sName = uDevice.m_sName.substr(0, DEVICE_TEXT_SIZE - 1);
    // Only the text handed out is cut, a uid of 200 characters to 127. SelectDevice takes the full
    // uid from the list.
    sUid = uDevice.m_sUid.substr(0, DEVICE_TEXT_SIZE - 1);
    return 0;
}

int VoiceEngine::GetPlayoutDeviceName(int iIndex, std::string& sName, std::string& sUid)
{
    return DeviceName(false, iIndex, sName, sUid);
}

int VoiceEngine::GetRecordingDeviceName(int iIndex, std::string& sName, std::string& sUid)
{
    return DeviceName(true, iIndex, sName, sUid);
}

int VoiceEngine::SetDelayOffsetMs(int iOffsetMs)
{
    m_iDelayOffsetMs = iOffsetMs;
    return 0;
}

int VoiceEngine::GetSpeakerVolume(unsigned& uVolume)
{
    int iVolume = 0;
    if (m_pDevices == nullptr || !m_pDevices->GetVolume(false, iVolume))
        return -1;
    uVolume = unsigned(iVolume);
    return 0;
}

int VoiceEngine::SetSpeakerVolume(unsigned uVolume)
{
    // Volumes run from 0 to 255; a larger value is refused rather than clipped.
    return uVolume <= 255 && m_pDevices != nullptr && m_pDevices->SetVolume(false, int(uVolume)) ? 0 : -1;
}

int VoiceEngine::GetMicVolume(unsigned& uVolume)
{
    int iVolume = 0;
    if (m_pDevices == nullptr || !m_pDevices->GetVolume(true, iVolume))
        return -1;
    uVolume = unsigned(iVolume);
    return 0;
}

int VoiceEngine::SetMicVolume(unsigned uVolume)
{
    return uVolume <= 255 && m_pDevices != nullptr && m_pDevices->SetVolume(true, int(uVolume)) ? 0 : -1;
}

int VoiceEngine::GetSystemOutputMute(bool& bMuted)
{
    return m_pDevices != nullptr && m_pDevices->GetMute(false, bMuted) ? 0 : -1;
}

int VoiceEngine::SetSystemOutputMute(bool bMuted)
{
    return m_pDevices != nullptr && m_pDevices->SetMute(false, bMuted) ? 0 : -1;
}

int VoiceEngine::ReadSystemInputMute(bool& bMuted)
{
    return m_pDevices != nullptr && m_pDevices->GetMute(true, bMuted) ? 0 : -1;
}

int VoiceEngine::SetSystemInputMute(bool bMuted)
{
    return m_pDevices != nullptr && m_pDevices->SetMute(true, bMuted) ? 0 : -1;
}

int VoiceEngine::GetMicrophoneBoost(bool& bOn)
{
    return m_pDevices != nullptr && m_pDevices->GetBoost(bOn) ? 0 : -1;
}

int VoiceEngine::SetMicrophoneBoost(bool bOn)
{
    return m_pDevices != nullptr && m_pDevices->SetBoost(bOn) ? 0 : -1;
}

int VoiceEngine::SetDtmfFeedbackStatus(bool bEnable, bool bDirectFeedback)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_bDtmfFeedback = bEnable;
    m_bDtmfDirectFeedback = bDirectFeedback;
    return 0;
}

int VoiceEngine::GetDtmfFeedbackStatus(bool& bEnabled, bool& bDirectFeedback) const
{
    bEnabled = m_bDtmfFeedback;
    bDirectFeedback = m_bDtmfDirectFeedback;
    return 0;
}

int VoiceEngine::GetSendCodec(int iChannel, webrtc::CodecInst& uCodec)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr)
        return -1;
    uCodec = pChannel->GetSendCodec();
    return 0;
}

int VoiceEngine::SetSendCodec(int iChannel, const webrtc::CodecInst& uCodec)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr || pChannel->SetSendCodec(uCodec) != 0) {
        // Traced for an unknown channel as well as for a codec the channel refuses; the caller
        // sees -1 in both cases.
        Trace(webrtc::kTraceError, "channel.cc: SetSendCodec() failed, channel = %d, pltype = %d", iChannel, uCodec.pltype);
        return -1;
    }
    return 0;
}

int VoiceEngine::RegisterExternalTransport(int iChannel, webrtc::Transport& oTransport)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr)
        return -1;
    // Only the address is kept, so the transport must outlive its registration. It is dropped by
    // DeRegisterExternalTransport or when the channel is deleted.
    pChannel->m_pTransport = &oTransport;
    return 0;
}

int VoiceEngine::ReceivedRTPPacket(int iChannel, const void* pData, size_t iLength)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr || !pChannel->m_bReceiving || pData == nullptr)
        return -1;
    // Two clocks are at work: m_iPlayoutClockMs counts audio pulled, while the steady clock tells
    // whether pulls still come. With the last pull 40 ms ago the playout clock counts as running.
    // At 250 ms it does not: packets arriving then would all carry the same playout time, which
    // would distort the jitter estimate.
    const bool bClockRunning = m_iLastPullMs >= 0 && SteadyMs() - m_iLastPullMs < PLAYOUT_STALL_MS;
    return pChannel->ReceivedRTPPacket(static_cast<const uint8_t*>(pData), iLength, m_iPlayoutClockMs, bClockRunning);
}

int VoiceEngine::ReceivedRTCPPacket(int iChannel, const void* pData, size_t iLength)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    // An unknown or non-receiving channel is refused, but a dropped report returns 0, so the
    // sender does not take it for a failure.
    if (pChannel == nullptr || !pChannel->m_bReceiving)
        return -1;
    // RTCP is off on every channel of the bridge: reports are dropped unread.
    ++m_uDroppedRtcp;
    return 0;
}

int VoiceEngine::SetRTCPStatus(int iChannel, bool bEnable)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr)
        return -1;
    pChannel->m_bRtcp = bEnable;
    return 0;
}

int VoiceEngine::GetRTCPStatus(int iChannel, bool& bEnabled)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr)
        return -1;
    bEnabled = pChannel->m_bRtcp;
    return 0;
}

// Registers a hook by address; the object must stay alive until it is deregistered. Hooks are
// called with m_uLock held, so they must not call engine methods that take it. A per-channel hook
// needs an existing channel, a mixed one needs ALL_CHANNELS, and other types are refused.
int VoiceEngine::RegisterExternalMediaProcessing(int iChannel, webrtc::ProcessingTypes eType,
                                                 webrtc::VoEMediaProcess& oProcess)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (eType == webrtc::kPlaybackPerChannel) {
        VoiceChannel* pChannel = Find(iChannel);
        if (pChannel == nullptr)
            return -1;
        pChannel->m_pPlayoutProcess = &oProcess;
        return 0;
    }
    if (iChannel != ALL_CHANNELS)
        return -1;
    if (eType == webrtc::kPlaybackAllChannelsMixed)
        m_pMixedPlayoutProcess = &oProcess;
    else if (eType == webrtc::kRecordingAllChannelsMixed)
        m_pMixedRecordingProcess = &oProcess;
    else
        return -1;
    return 0;
}

int VoiceEngine::DeRegisterExternalMediaProcessing(int iChannel, webrtc::ProcessingTypes eType)
{
    // The hooks run under this same lock, so once this call has returned no block is still inside
    // the hook and its owner may destroy it.
    std::lock_guard<std::mutex> oGuard(m_uLock);
    if (eType == webrtc::kPlaybackPerChannel) {
        VoiceChannel* pChannel = Find(iChannel);
        if (pChannel == nullptr)
            return -1;
        pChannel->m_pPlayoutProcess = nullptr;
        return 0;
    }
    if (eType == webrtc::kPlaybackAllChannelsMixed)
        m_pMixedPlayoutProcess = nullptr;
    else if (eType == webrtc::kRecordingAllChannelsMixed)
        m_pMixedRecordingProcess = nullptr;
    else
        return -1;
    return 0;
}

int VoiceEngine::GetSystemInputMute(bool& bMuted) const
{
    // Set before the module is asked, so without a device the caller reads not muted along with
    // the -1.
    bMuted = false;
    return m_pDevices != nullptr && m_pDevices->GetInputMuteSeen(bMuted) ? 0 : -1;
}

// Forwards a setting to the audio processing under the lock that both device callbacks hold, so a
// change falls between two blocks and never in the middle of one.
#define VOICE_ENGINE_APM(call)                            \
    {                                                     \
        std::lock_guard<std::mutex> oGuard(m_uLock); \
        return m_oAudioProcessing.call;                   \
    }

int VoiceEngine::SetEcStatus(bool bEnable, webrtc::EcModes eMode) VOICE_ENGINE_APM(SetEcStatus(bEnable, eMode))
int VoiceEngine::GetEcStatus(bool& bEnabled, webrtc::EcModes& eMode) VOICE_ENGINE_APM(GetEcStatus(bEnabled, eMode))
int VoiceEngine::SetEcMetricsStatus(bool bEnable) VOICE_ENGINE_APM(SetEcMetricsStatus(bEnable))
int VoiceEngine::GetEcMetricsStatus(bool& bEnabled) VOICE_ENGINE_APM(GetEcMetricsStatus(bEnabled))
int VoiceEngine::SetAecmMode(webrtc::AecmModes eMode, bool bComfortNoise) VOICE_ENGINE_APM(SetAecmMode(eMode, bComfortNoise))
int VoiceEngine::GetAecmMode(webrtc::AecmModes& eMode, bool& bComfortNoise) VOICE_ENGINE_APM(GetAecmMode(eMode, bComfortNoise))
int VoiceEngine::SetAgcStatus(bool bEnable, webrtc::AgcModes eMode) VOICE_ENGINE_APM(SetAgcStatus(bEnable, eMode))
int VoiceEngine::GetAgcStatus(bool& bEnabled, webrtc::AgcModes& eMode) VOICE_ENGINE_APM(GetAgcStatus(bEnabled, eMode))
int VoiceEngine::GetAgcConfig(webrtc::AgcConfig& uConfig) VOICE_ENGINE_APM(GetAgcConfig(uConfig))
int VoiceEngine::SetAgcConfig(webrtc::AgcConfig uConfig) VOICE_ENGINE_APM(SetAgcConfig(uConfig))
int VoiceEngine::SetNsStatus(bool bEnable, webrtc::NsModes eMode) VOICE_ENGINE_APM(SetNsStatus(bEnable, eMode))
int VoiceEngine::GetNsStatus(bool& bEnabled, webrtc::NsModes& eMode) VOICE_ENGINE_APM(GetNsStatus(bEnabled, eMode))
int VoiceEngine::EnableHighPassFilter(bool bEnable) VOICE_ENGINE_APM(EnableHighPassFilter(bEnable))
bool VoiceEngine::IsHighPassFilterEnabled() VOICE_ENGINE_APM(IsHighPassFilterEnabled())
int VoiceEngine::GetEchoReturnLossEnhancement() VOICE_ENGINE_APM(GetEchoReturnLossEnhancement())

#undef VOICE_ENGINE_APM

int VoiceEngine::EnableStereoChannelSwapping(bool bEnable)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    m_bStereoSwapping = bEnable;
    return 0;
}

bool VoiceEngine::IsStereoChannelSwappingEnabled()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    return m_bStereoSwapping;
}

int VoiceEngine::SetTypingDetectionStatus(bool bEnable)
{
    // Switching it off succeeds, as it is never on; only a request to switch it on fails.
    if (bEnable) {
        Trace(webrtc::kTraceWarning, "voice_engine.cc: typing detection is not supported on this platform");
        return -1;
    }
    return 0;
}

int VoiceEngine::NumberOfChannels()
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    return int(m_mChannels.size());
}

bool VoiceEngine::GetChannelStatistics(int iChannel, VoiceChannel::Statistics& uStatistics, uint64_t& uSent)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    VoiceChannel* pChannel = Find(iChannel);
    if (pChannel == nullptr)
        return false;
    // GetStatistics returns a reference into the live channel, so the figures are copied while the
    // lock is held.
    uStatistics = pChannel->GetStatistics();
    uSent = pChannel->m_uSentPackets;
    return true;
}

// Each of these rates divides by 100, so 10 ms is a whole number of samples: 441 at 44100 Hz.
bool VoiceEngine::SupportedRate(uint32_t uRate)
{
    return uRate == 8000 || uRate == 16000 || uRate == 32000 || uRate == 44100 || uRate == 48000;
}

// The caller must hold m_uLock, which guards m_pObserver. The observer is called under it and must
// not call back into methods that take it.
void VoiceEngine::ReportError(int iCode)
{
    Trace(webrtc::kTraceError, "voice_engine.cc: audio transport error %d", iCode);
    if (m_pObserver != nullptr)
        m_pObserver->CallbackOnError(ALL_CHANNELS, iCode);
}

// Produces one 10-ms block for the device: pull each playing channel, run its hook, bring it to
// the mixing rate, add, clip, run the mixed hook, show the result to the processing, then convert
// to the device's rate and channel count. All of it runs under m_uLock.
int32_t VoiceEngine::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, uint8_t nChannels, uint32_t samplesPerSec,
                                      void* audioSamples, size_t& nSamplesOut, int64_t* elapsed_time_ms,
                                      int64_t* ntp_time_ms)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    nSamplesOut = 0;
    // nBytesPerSample covers one sample of every channel, so 16-bit stereo needs 4. At 48000 Hz
    // nSamples must be 480. A refused call reports zero samples and leaves the playout clock
    // alone.
    if (audioSamples == nullptr || (nChannels != 1 && nChannels != 2) || nBytesPerSample != size_t(2 * nChannels) ||
        !SupportedRate(samplesPerSec) || nSamples != samplesPerSec / 100) {
        ReportError(VE_RUNTIME_PLAY_ERROR);
        return -1;
    }
    // Advances by the length of the block, not by elapsed time, so it follows what the device
    // consumes even when pulls come in bursts.
    m_iPlayoutClockMs += 10;
    m_iLastPullMs = SteadyMs();

    // Mix at the highest rate among the playing channels; a bridge of wideband codecs mixes
    // at 16 kHz, one of telephone channels only at 8 kHz.
    int iMixRate = 0;
    // A separate pass, because the highest rate must be known before the first block is converted.
    // With channels at 8000 and 16000 Hz the mix runs at 16000. GetPlayout consumes audio, so it
    // is called once per pull for each playing channel.
    for (auto& [iChannel, pChannel] : m_mChannels)
        if (pChannel->m_bPlaying)
            iMixRate = std::max(iMixRate, pChannel->GetPlayout(pChannel->m_vPlayoutBlock));
    if (iMixRate == 0)
        iMixRate = VoiceAudioProcessing::SAMPLE_RATE;
    const size_t iMixCount = size_t(iMixRate / 100);
    m_vMix.assign(iMixCount, 0);
    for (auto& [iChannel, pChannel] : m_mChannels) {
        if (!pChannel->m_bPlaying)
            continue;
        std::vector<int16_t>& vBlock = pChannel->m_vPlayoutBlock;
        // The block holds 10 ms, so its size gives the rate: 80 samples mean 8000 Hz.
        const int iRate = int(vBlock.size()) * 100;
        // The hook sees the channel's own voice at its own rate, before conversion and mixing, and
        // what it changes is heard in the mix.
        if (pChannel->m_pPlayoutProcess != nullptr)
            pChannel->m_pPlayoutProcess->Process(iChannel, webrtc::kPlaybackPerChannel, vBlock.data(), vBlock.size(), iRate, false);
        m_vChannelMixRate.resize(iMixCount);
        pChannel->m_oMixResampler.Process(vBlock.data(), iRate, m_vChannelMixRate.data(), iMixRate);
        for (size_t i = 0; i < iMixCount; ++i)
            m_vMix[i] += m_vChannelMixRate[i];
    }
    m_vMixOut.resize(iMixCount);
    // Clipped only after all channels are added. 30000 + 10000 - 20000 gives 20000, where clipping
    // after the second channel would give 12767.
    for (size_t i = 0; i < iMixCount; ++i)
        m_vMixOut[i] = Saturate(m_vMix[i]);
    if (m_pMixedPlayoutProcess != nullptr)
        m_pMixedPlayoutProcess->Process(ALL_CHANNELS, webrtc::kPlaybackAllChannelsMixed, m_vMixOut.data(), iMixCount, iMixRate,
                                        false);
    // The far end is taken after the mixed hook, so the processing compares the microphone with
    // what is really played, including the hook's changes.
    if (m_oAudioProcessing.NeedsFarEnd()) {
        m_vFarEnd.resize(VoiceAudioProcessing::FRAME_SAMPLES);
        m_oFarEndResampler.Process(m_vMixOut.data(), iMixRate, m_vFarEnd.data(), VoiceAudioProcessing::SAMPLE_RATE);
        m_oAudioProcessing.AnalyzeFarEnd(m_vFarEnd.data());
    }
    m_vPlayout.resize(nSamples);
    m_oPlayoutResampler.Process(m_vMixOut.data(), iMixRate, m_vPlayout.data(), int(samplesPerSec));
    int16_t* pOut = static_cast<int16_t*>(audioSamples);
    // The mix is mono; for stereo each sample is written twice, interleaved, so sample i lands at
    // 2i and 2i + 1.
    for (size_t i = 0; i < nSamples; ++i)
        for (int c = 0; c < nChannels; ++c)
            pOut[i * nChannels + size_t(c)] = m_vPlayout[i];
    nSamplesOut = nSamples;
    // Both time outputs are optional and get -1, so the caller does not read a stale value as a
    // time.
    if (elapsed_time_ms != nullptr)
        *elapsed_time_ms = -1;
    if (ntp_time_ms != nullptr)
        *ntp_time_ms = -1;
    return 0;
}

// Takes one 10-ms microphone block, makes it mono, runs processing and the recording hook at their
// fixed rate if either is in use, and offers the result to every channel. All of it runs under
// m_uLock.
int32_t VoiceEngine::RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                             uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                             int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                             uint32_t& newMicLevel)
{
    std::lock_guard<std::mutex> oGuard(m_uLock);
    // Set first, so a refused block or inactive processing leaves the microphone level as it is.
    newMicLevel = currentMicLevel;
    if (audioSamples == nullptr || (nChannels != 1 && nChannels != 2) || nBytesPerSample != size_t(2 * nChannels) ||
        !SupportedRate(samplesPerSec) || nSamples != samplesPerSec / 100) {
        ReportError(VE_RUNTIME_REC_ERROR);
        return -1;
    }
    const int16_t* pIn = static_cast<const int16_t*>(audioSamples);
    m_vCapture.resize(nSamples);
    for (size_t i = 0; i < nSamples; ++i) {
        // Stereo is averaged with a 32-bit sum: 30000 and 30000 add up to 60000, too much for 16
        // bits, and halve to 30000 again.
        if (nChannels == 1) {
            m_vCapture[i] = pIn[i];
        } else {
            // Both channels are summed, so which one is which (the swapping switch) changes
            // nothing in the mono send path.
            m_vCapture[i] = int16_t((int32_t(pIn[2 * i]) + pIn[2 * i + 1]) / 2);
        }
    }
    // Processing and the recording hook work at 16 kHz; without either the block goes to
    // the encoders at its own rate.
    const bool bProcess = m_oAudioProcessing.IsActive() || m_pMixedRecordingProcess != nullptr;
    int iRate = int(samplesPerSec);
    const int16_t* pBlock = m_vCapture.data();
    if (bProcess) {
        iRate = VoiceAudioProcessing::SAMPLE_RATE;
        m_vProcessed.resize(VoiceAudioProcessing::FRAME_SAMPLES);
        m_oCaptureResampler.Process(m_vCapture.data(), int(samplesPerSec), m_vProcessed.data(), iRate);
        // Works on m_vProcessed in place and returns the microphone level wanted, which goes back
        // to the device through newMicLevel.
        if (m_oAudioProcessing.IsActive())
            newMicLevel = uint32_t(m_oAudioProcessing.ProcessNearEnd(m_vProcessed.data(), int(totalDelayMS), int(currentMicLevel)));
        // Comes after the processing, so the hook gets the voice as it will be sent, and its
        // changes reach the encoders.
        if (m_pMixedRecordingProcess != nullptr)
            m_pMixedRecordingProcess->Process(ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, m_vProcessed.data(),
                                              m_vProcessed.size(), iRate, false);
        pBlock = m_vProcessed.data();
    }
    // The loop does not test m_bSending. All channels get the same read-only block with its rate,
    // and each has its own resampler and encoder, so channels with different codecs can share it.
    for (auto& [iChannel, pChannel] : m_mChannels)
        pChannel->SendAudio(pBlock, iRate);
    return 0;
}
