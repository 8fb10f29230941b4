/*
 * Runs one voice engine in a role set by m_iAudioCoreInstId: device-facing instances turn captured
 * sound into internal voice packets, and outbound instances mix such packets and send the result
 * on. Incoming packets go to one engine channel per sender, taken from a pool and given back after
 * a run of frames without packets. Outbound instances have no device clock, so OnTimer pulls their
 * mix and feeds it back as recorded audio, which the engine encodes and returns through SendRtp.
 * Three locks guard the channel records, the pool and the pending removals. InitVoiceEngine comes
 * before the send channel and timer; Shutdown stops capture and timer before releasing the engine.
 */
#include "media/voice/VoiceEngineWrapper.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "media/MediaPacket.h"
#include "media/voice/VoiceCodecTable.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceRtpHeader.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

// Starts blocked, so RouteInternalVoice withholds the microphone from the phone-bound instances
// until a first OnTimer tick has worked out the real state.
std::atomic<bool> g_bLocalMicBlocked {true};

namespace {

// The speaker ranking is process-wide: only instance 0's mixed playout runs it.
std::atomic<int> s_iRankCallCounter {0};
// The result of the previous ranking, -1 for nobody. RankSpeakers compares against it so that an
// unchanged pair of speakers is not announced again.
std::atomic<int> s_iLastTopSoftphone {-1};
std::atomic<int> s_iLastTopPSTN {-1};
// The engine's process thread repeats one trace line forever: the first is kept.
std::atomic<bool> s_bProcessThreadTraceSeen {false};

constexpr const char* WRAPPER = "VoiceEngineWrapper";

// A number from the configuration, or the fallback when the key cannot be read.
int ReadConfigNumber(const char* sKey, int iFallback, bool* pRead = nullptr)
{
    // Cleared before the first early return, so a caller sees true just when a usable number was
    // found, not when the fallback came back.
    if (pRead != nullptr)
        *pRead = false;
    if (g_oMyConfigure == nullptr)
        return iFallback;
    const std::string sOpen = std::string("<__") + sKey + "__>";
    const std::string sClose = std::string("</__") + sKey + "__>";
    std::string sValue;
    if (!g_oMyConfigure->ReadConfigure(sOpen.c_str(), sClose.c_str(), sValue) || sValue.empty())
        return iFallback;
    char* pEnd = nullptr;
    const long lValue = std::strtol(sValue.c_str(), &pEnd, 10);
    // strtol leaves pEnd at the start when there are no digits, so "abc" gives the fallback, while
    // "12abc" gives 12 because trailing text is not examined. An overflowing number comes back as
    // the limit of long, which the range test also rejects. The bounds themselves, -100000 and
    // 100000, are accepted.
    if (pEnd == sValue.c_str() || lValue < -100000 || lValue > 100000)
        return iFallback;
    if (pRead != nullptr)
        *pRead = true;
    return int(lValue);
}

// Through the helper thread's queue once the client has one, so engine threads never wait on
// the log file; straight to the log before that.
void PostTraceText(const char* sText)
{
    // The global is read once, so the null test and the later write use the same pointer.
    MyLog* pLog = g_oMyLog;
    if (pLog == nullptr)
        return;
    // Loaded once for the same reason: the hook is atomic and may be replaced between the test and
    // the call.
    const VoiceEngineHooks::PostHelperTextFunction pPost = VoiceEngineHooks::m_pPostHelperText.load();
    if (pPost == nullptr || !pPost(sText))
        pLog->WriteText(sText);
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void PostTextV(const char* sFormat, ...) __attribute__((format(printf, 1, 2)));
void PostTextV(const char* sFormat, ...)
{
    // vsnprintf cuts longer text to 1023 characters and still terminates it.
    char sText[1024];
    va_list args;
    va_start(args, sFormat);
    std::vsnprintf(sText, sizeof(sText), sFormat, args);
    va_end(args);
    PostTraceText(sText);
}

// The upper bound is inclusive: m_vUserChannel has SPEAKER_CAPTURE_SENDER + 1 slots, so the sender
// id of captured speaker sound is the last valid index. Code that indexes the vector by a packet's
// sender must pass this test first.
bool InRange(int iUserId) { return iUserId >= 0 && iUserId <= VoiceEngineWrapper::SPEAKER_CAPTURE_SENDER; }

}  // namespace

// The vector maps a user id directly to its channel, with -1 for a user who has none. The
// configuration must be loaded before construction, or the fallbacks below apply for the life of
// the object.
VoiceEngineWrapper::VoiceEngineWrapper() : m_vUserChannel(size_t(SPEAKER_CAPTURE_SENDER + 1), -1)
{
    m_bTimeCritical = true;
    m_bVistaOrLater = Utility::IsVistaOrLater();
    VoiceCodecTable::CodecForKind(VoiceCodecTable::KIND_ISAC, m_uSendCodec);
    m_iSendCodecKind = VoiceCodecTable::KIND_ISAC;
    // The audio API is a static setting of the engine class and is chosen ahead of Create.
    VoiceEngine::SetAudioApi(ReadConfigNumber("AUDIO_API", 0));
    m_voice_engine = VoiceEngine::Create();
    // Kept here and applied later by SetOptions, which needs the engine's own gain defaults first.
    m_iTargetDBFS = ReadConfigNumber("TARGET_DBFS2", 3);
    m_iMaxAverageMicVolumeInFrame = ReadConfigNumber("MAX_AVERAGE_MIC_VOLUME_IN_FRAME2", 5000);
    // Allocated once and reused by ReceiveVoicePacket for each packet, which avoids an allocation
    // on the receive path.
    m_vRtpBuffer.resize(RTP_BUFFER_SIZE);
}

VoiceEngineWrapper::~VoiceEngineWrapper()
{
    // The timer's and the capture's threads call into this object: they must be gone first.
    StopCapture();
    m_oTimer.reset();
    // The trace callback is detached while this object still exists, since Print would otherwise
    // be called on a destroyed one.
    VoiceEngine::ClearTraceCallback(this);
    m_voice_engine.reset();
}

// Brings the engine up and fills the channel pool. A failure to set the device layer, a missing
// playout device, a DTMF error or a channel that cannot be created is tolerated. A failing Init,
// GetAgcConfig, SetOptions or SetPlayoutDevice ends with false, leaving m_bInitialized unset and
// the steps already done in place.
bool VoiceEngineWrapper::InitVoiceEngine(int iAudioLayers)
{
    const char* sFunction = "VoiceEngineWrapper::InitVoiceEngine";
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr) {
        LOG_WRITE(sFunction, 3, "m_voice_engine == NULL");
        return false;
    }
    LOG_WRITE(sFunction, 0, "before SetAudioDeviceLayer()");
    if (pEngine->SetAudioDeviceLayer(iAudioLayers) < 0)
        LOG_WRITE(sFunction, 3, "ERROR: failed to set audio layer to use.");
    else
        LOG_WRITE(sFunction, 0, "Audio layer kAudioPlatformDefault will be used.");

    LOG_WRITE(sFunction, 0, "before Init()");
    if (pEngine->Init() == -1) {
        LOG_WRITE(sFunction, 3, "ERROR: m_voe_base->Init() == -1.");
        return false;
    }
    LOG_WRITE(sFunction, 0, "before GetAgcConfig()");
    // Has to precede SetOptions, which copies this configuration and changes just the target level
    // in it.
    if (pEngine->GetAgcConfig(m_default_agc_config_) == -1) {
        LOG_WRITE(sFunction, 3, "ERROR: m_voe_audio_processing->GetAgcConfig(m_default_agc_config_) == -1.");
        return false;
    }

    int iOptions = DEFAULT_AUDIO_OPTIONS;
    // An instance on the idle layer has no sound device, so its voice processing is switched off
    // with options 0. The speaker capture instance is the exception and keeps the default options.
    if (iAudioLayers == VoiceEngine::AUDIO_LAYER_IDLE) {
        if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER) {
            LOG_WRITE(sFunction, 0, "before SetOptions(DEFAULT_AUDIO_OPTIONS), iAudioLayers = %d, m_iAudioCoreInstId = %d",
                      iAudioLayers, m_iAudioCoreInstId);
        } else {
            iOptions = 0;
            LOG_WRITE(sFunction, 0, "before SetOptions(0), iAudioLayers = %d, m_iAudioCoreInstId = %d", iAudioLayers,
                      m_iAudioCoreInstId);
        }
    }
    if (!SetOptions(iOptions)) {
        LOG_WRITE(sFunction, 3, "SetOptions failed.");
        return false;
    }

    LOG_WRITE(sFunction, 0, "before GetNumOfPlayoutDevices()");
    int iPlayoutDevices = 0;
    // A machine without speakers still initializes: zero devices, or a failed count, skips the
    // selection. Once a device is reported, failing to select it is fatal.
    if (pEngine->GetNumOfPlayoutDevices(iPlayoutDevices) != 0 || iPlayoutDevices < 1) {
        LOG_WRITE(sFunction, 0, "No valid sound playout device found.");
    } else {
        LOG_WRITE(sFunction, 0, "before SetPlayoutDevice()");
        if (pEngine->SetPlayoutDevice(VoiceEngine::DEFAULT_COMMUNICATION_DEVICE) == -1) {
            LOG_WRITE(sFunction, 3, "ERROR: m_voe_hardware->SetPlayoutDevice(kDefaultSoundclipDeviceId) == -1.");
            return false;
        }
    }
    LOG_WRITE(sFunction, 0, "before SetDtmfFeedbackStatus()");
    if (pEngine->SetDtmfFeedbackStatus(false, false) == -1)
        LOG_WRITE(sFunction, 3, "ERROR: m_voe_dtmf->SetDtmfFeedbackStatus(false) == -1.");
    LOG_WRITE(sFunction, 0, "before RegisterVoiceEngineObserver()");
    pEngine->RegisterVoiceEngineObserver(*this);

    // Creates channels ahead of time so that a new sender's first packet need not wait for one.
    // Failures are skipped, which leaves a shorter pool; TakeChannel creates more when it runs
    // dry.
    for (int i = 0; i < CHANNEL_POOL_START; ++i) {
        const int iChannel = pEngine->CreateChannel();
        if (iChannel < 0)
            continue;
        pEngine->SetRTCPStatus(iChannel, false);
        std::lock_guard<std::mutex> oGuard(m_uPoolLock);
        m_vChannelPool.push_front(iChannel);
    }
    // Set last, because SendRtp tests it before asking the engine for the mute state and Shutdown
    // before restoring the devices.
    m_bInitialized = true;
    LOG_WRITE(sFunction, 0, "end");
    return true;
}

// Applies the processing switches in iOptions: 0x01 echo control, 0x04 noise suppression, 0x08
// high-pass filter, 0x10 stereo swap. For example 0x0D turns on the first three and leaves the
// channels unswapped. Gain control does not follow a bit here but the hook flag
// m_bAutoAdjustMicVolume. The first fatal error returns false and the settings made before it stay
// in force.
bool VoiceEngineWrapper::SetOptions(int iOptions)
{
    const char* sFunction = "VoiceEngineWrapper::SetOptions";
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return false;
    const bool bMobilePlatform = ClientBase::m_iCameraViewerPlatform == 1;
    // The configured number is used directly as the engine's mode, and mobile and other platforms
    // read different keys, each with its own default.
    const int iEcMode = bMobilePlatform ? ReadConfigNumber("AECM", webrtc::kEcAecm) : ReadConfigNumber("AEC", webrtc::kEcAec);
    int iNsMode = ReadConfigNumber("NOISE_SUPPRESS2", webrtc::kNsLowSuppression);
    if (bMobilePlatform) {
        bool bRead = false;
        // The mobile key overrides the general noise setting; when it is missing or unreadable the
        // general value stays.
        const int iMobile = ReadConfigNumber("NOISE_SUPPRESS_MOBILE", iNsMode, &bRead);
        if (bRead)
            iNsMode = iMobile;
    }
    const bool bEcOn = (iOptions & 0x01) != 0;
    const bool bCaptureSpeaker = m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER;

    // The speaker capture instance ignores the configured echo mode and uses the mobile canceller
    // with the earpiece setting. Noise suppression, gain control and the high-pass filter are
    // forced off for it further down, whatever iOptions says.
    if (bCaptureSpeaker) {
        if (pEngine->SetEcStatus(bEcOn, webrtc::kEcAecm) != 0) {
            LOG_WRITE(sFunction, 3, "SetEcStatus failed.");
            return false;
        }
        if (pEngine->SetEcMetricsStatus(bEcOn) != 0) {
            LOG_WRITE(sFunction, 3, "SetEcMetricsStatus failed.");
            return false;
        }
        if (pEngine->SetAecmMode(webrtc::kAecmEarpiece, false) != 0) {
            LOG_WRITE(sFunction, 3, "SetAecmMode failed.");
            return false;
        }
    } else {
        if (pEngine->SetEcStatus(bEcOn, webrtc::EcModes(iEcMode)) != 0) {
            LOG_WRITE(sFunction, 3, "SetEcStatus failed.");
            return false;
        }
        if (pEngine->SetEcMetricsStatus(bEcOn) != 0) {
            LOG_WRITE(sFunction, 3, "SetEcMetricsStatus failed.");
            return false;
        }
        // The speakerphone setting belongs to the mobile canceller, so it is applied just when
        // that mode was chosen; the short-circuit skips the call otherwise.
        if (iEcMode == webrtc::kEcAecm && pEngine->SetAecmMode(webrtc::kAecmSpeakerphone, false) != 0) {
            LOG_WRITE(sFunction, 3, "SetAecmMode failed.");
            return false;
        }
    }
    // The flag is sampled at this moment, so a later change of it has no effect on the engine
    // until the status is set again.
    const bool bAgcOn = VoiceEngineHooks::m_bAutoAdjustMicVolume && !bCaptureSpeaker;
    if (pEngine->SetAgcStatus(bAgcOn, webrtc::kAgcDefault) != 0) {
        LOG_WRITE(sFunction, 3, "SetAgcStatus failed.");
        return false;
    }
    if (pEngine->SetNsStatus((iOptions & 0x04) != 0 && !bCaptureSpeaker, webrtc::NsModes(iNsMode)) != 0) {
        LOG_WRITE(sFunction, 3, "SetNsStatus failed.");
        return false;
    }
    if (pEngine->EnableHighPassFilter((iOptions & 0x08) != 0 && !bCaptureSpeaker) != 0) {
        LOG_WRITE(sFunction, 3, "EnableHighPassFilter failed.");
        return false;
    }
    const bool bSwap = (iOptions & 0x10) != 0;
    pEngine->EnableStereoChannelSwapping(bSwap);
    // Success is judged by reading the state back instead of by the setter's result.
    if (pEngine->IsStereoChannelSwappingEnabled() != bSwap) {
        LOG_WRITE(sFunction, 3, "IsStereoChannelSwappingEnabled failed.");
        return false;
    }
    // A failure here is logged and does not fail the whole call.
    if (pEngine->SetTypingDetectionStatus(false) == -1)
        LOG_WRITE(sFunction, 3, "SetTypingDetectionStatus failed.");
    webrtc::AgcConfig uConfig = m_default_agc_config_;
    // The engine expects the distance below full scale as a positive number, so a configured -3
    // and 3 both give a target of 3.
    uConfig.targetLeveldBOv = uint16_t(std::abs(m_iTargetDBFS));
    if (pEngine->SetAgcConfig(uConfig) == -1) {
        LOG_WRITE(sFunction, 3, "SetAgcConfig failed.");
        return false;
    }
    return true;
}

// Chooses codec and destination from the instance's role, creates the send channel on first use
// and starts sending. The iSAC kind goes to soft phones and PCMU to the telephone side; the
// remaining roles use L16. A repeated call keeps the existing channel and its codec and just
// starts sending again.
void VoiceEngineWrapper::SetupSendChannel()
{
    const char* sFunction = "VoiceEngineWrapper::SetupSendChannel";
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return;
    switch (m_iAudioCoreInstId) {
    case AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE:
        m_iSendCodecKind = VoiceCodecTable::KIND_ISAC;
        m_bPSTN = false;
        break;
    case AUDIOCORE_INSTANCE_OUTBOUND_TO_PSTN:
        m_iSendCodecKind = VoiceCodecTable::KIND_PCMU;
        m_bPSTN = true;
        break;
    default:
        m_iSendCodecKind = VoiceCodecTable::KIND_L16;
        m_bPSTN = false;
        break;
    }
    if (m_iSendChannel == -1) {
        m_iSendChannel = pEngine->CreateChannel();
        if (m_iSendChannel < 0) {
            LOG_WRITE(sFunction, 3, "ERROR: CreateChannel() failed.");
            // Any negative result is normalized to -1, the value tested here and in Shutdown, so a
            // later call can try again.
            m_iSendChannel = -1;
            return;
        }
        // Attached before StartSend, so that the first encoded packet already arrives in SendRtp.
        pEngine->RegisterExternalTransport(m_iSendChannel, *this);
        webrtc::CodecInst uCodec {};
        // The structure is filled with the channel's current codec and then adjusted to the wanted
        // kind; if either step fails the channel keeps its default codec.
        if (pEngine->GetSendCodec(m_iSendChannel, uCodec) == 0 && VoiceCodecTable::CodecForKind(m_iSendCodecKind, uCodec)) {
            m_uSendCodec = uCodec;
            // The packet size in samples is also the timestamp step of outgoing packets: a pacsize
            // of 160 advances m_uTimeStamp by 160 for each packet.
            m_iPacketSize = uCodec.pacsize;
            if (pEngine->SetSendCodec(m_iSendChannel, uCodec) != 0)
                LOG_WRITE(sFunction, 3, "ERROR: failed to set new sendCodec.");
            if (pEngine->GetSendCodec(m_iSendChannel, uCodec) == -1)
                LOG_WRITE(sFunction, 3, "ERROR: Failed to >GetSendCodec(channel: %d for checking setSendCodec.", m_iSendChannel);
        }
    }
    LOG_WRITE(sFunction, 0, "before StartSend, m_iSendChannel = %d", m_iSendChannel);
    if (pEngine->StartSend(m_iSendChannel) != 0)
        LOG_WRITE(sFunction, 3, "ERROR: Failed to  StartSend:channel = %d", m_iSendChannel);
    LOG_WRITE(sFunction, 0, "after StartSend, m_iSendChannel = %d", m_iSendChannel);
}

// Starts or stops the clock that drives OnTimer. Both directions may be repeated: switching on
// with a timer present keeps the running one, and switching off without one does nothing.
bool VoiceEngineWrapper::SetTimer(bool bOn)
{
    if (!bOn) {
        m_oTimer.reset();
        return true;
    }
    if (m_oTimer)
        return true;
    m_oTimer = std::make_unique<MyTimer>();
    // Must agree with the block sizes in OnTimer, which moves 10 ms of audio per tick. A different
    // interval would make the mix run fast or slow against real time.
    m_oTimer->m_iInterval = 10;
    // The target is set before Start so that the first tick has somewhere to go.
    m_oTimer->m_oCallBack = static_cast<MyTimerCallBack*>(this);
    m_oTimer->Start();
    return true;
}

// Subscribes Process to the mixed recording and the mixed playout. The playout of single channels
// is subscribed separately, in StartChannelFor, as each channel gets a user.
void VoiceEngineWrapper::RegisterMediaProcess()
{
    if (VoiceEngine* pEngine = m_voice_engine.get()) {
        pEngine->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kRecordingAllChannelsMixed, *this);
        pEngine->RegisterExternalMediaProcessing(VoiceEngine::ALL_CHANNELS, webrtc::kPlaybackAllChannelsMixed, *this);
    }
}

// Ends the instance for good: the engine is released and not created again here. Methods that test
// m_voice_engine afterwards return without doing anything.
void VoiceEngineWrapper::Shutdown()
{
    // The capture thread drives this engine: it ends first.
    StopCapture();
    // The devices are restored while the engine is still alive, and just by the inbound instance
    // after a successful start.
    if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND && m_bInitialized) {
        RestoreCurrentSpeaker();
        RestoreCurrentMicrophone();
    }
    // A timer still running would tick into the engine released below.
    m_oTimer.reset();
    m_bInitialized = false;
    if (VoiceEngine* pEngine = m_voice_engine.get()) {
        if (m_iSendChannel != -1)
            pEngine->DeleteChannel(m_iSendChannel);
        pEngine->Terminate();
    }
    m_iSendChannel = -1;
    m_voice_engine.reset();
}

// Returns a free channel, or a negative number when there is no engine or creation fails.
// ReturnChannel also works at the front of the list, so the channel given back last is reused
// first.
int VoiceEngineWrapper::TakeChannel()
{
    {
        std::lock_guard<std::mutex> oGuard(m_uPoolLock);
        if (!m_vChannelPool.empty()) {
            const int iChannel = m_vChannelPool.front();
            m_vChannelPool.pop_front();
            return iChannel;
        }
    }
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return -1;
    // Creation runs outside the pool lock, so threads returning channels do not wait for the
    // engine. The new channel gets the same RTCP setting as the pooled ones.
    const int iChannel = pEngine->CreateChannel();
    if (iChannel >= 0)
        pEngine->SetRTCPStatus(iChannel, false);
    return iChannel;
}

// The channel stays alive in the engine for its next user. Nothing here detects a duplicate, so a
// caller must give up its own claim and return a channel once; two entries would hand one channel
// to two senders.
void VoiceEngineWrapper::ReturnChannel(int iChannel)
{
    std::lock_guard<std::mutex> oGuard(m_uPoolLock);
    m_vChannelPool.push_front(iChannel);
}

// Binds a channel to a sender and starts it, returning -1 with the binding undone on failure. The
// caller must have checked iSenderId with InRange, as it is used as an index. bReselectSpeaker is
// true for network voice and false for internal voice. sAddedFormat must take three integers:
// instance, channel and sender.
int VoiceEngineWrapper::StartChannelFor(int iSenderId, bool bPSTN, bool bReselectSpeaker, const char* sAddedFormat)
{
    const char* sFunction = bReselectSpeaker ? "VoiceEngineWrapper::ReceiveVoicePacket" : "VoiceEngineWrapper::ReceiveInternalVoice";
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return -1;
    const int iChannel = TakeChannel();
    if (iChannel < 0)
        return -1;
    LOG_WRITE(sFunction, 0, sAddedFormat, m_iAudioCoreInstId, iChannel, iSenderId);
    m_vUserChannel[size_t(iSenderId)] = iChannel;
    {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        // A fresh record replaces whatever the channel's previous user left, including the idle
        // count and the energy.
        VoiceChannelRecord uRecord;
        uRecord.m_hUserId = uint32_t(uint16_t(iSenderId));
        uRecord.m_bPSTN = bPSTN;
        // Stored before playout starts, because MeasurePlayout ignores a channel that has no
        // active record.
        m_mChannelRecord[iChannel] = uRecord;
    }
    pEngine->RegisterExternalTransport(iChannel, *this);
    pEngine->RegisterExternalMediaProcessing(iChannel, webrtc::kPlaybackPerChannel, *this);
    // Reverses the binding after a failed start. The record stays in the map but is marked
    // inactive, and the channel goes back to the pool last, when its callbacks and its user slot
    // are already released.
    auto Undo = [&]() {
        pEngine->DeRegisterExternalMediaProcessing(iChannel, webrtc::kPlaybackPerChannel);
        pEngine->DeRegisterExternalTransport(iChannel);
        m_vUserChannel[size_t(iSenderId)] = -1;
        {
            std::lock_guard<std::mutex> oGuard(m_uMainLock);
            m_mChannelRecord[iChannel].m_bActive = false;
        }
        ReturnChannel(iChannel);
    };
    if (pEngine->StartReceive(iChannel) != 0) {
        LOG_WRITE(sFunction, 3, "ERROR: Failed to StartReceive:channel=%d", iChannel);
        Undo();
        return -1;
    }
    if (pEngine->StartPlayout(iChannel) != 0) {
        LOG_WRITE(sFunction, 3, "ERROR: Failed to StartPlayout:channel=%d", iChannel);
        // Receiving had already started at this point, so it is stopped before the common undo.
        pEngine->StopReceive(iChannel);
        Undo();
        // Failing playout may mean the device is unusable, so network voice triggers a new device
        // choice. The current packet is lost; since the slot is -1 again, the sender's next packet
        // makes a new attempt.
        if (bReselectSpeaker)
            SetDefaultAudioDevices(false);
        return -1;
    }
    return iChannel;
}

// Takes a voice packet from the network, finds or starts the sender's channel and rebuilds an RTP
// header, since the meeting packet carries its sequence number, timestamp and payload type in its
// own fields. Senders outside the valid range are dropped.
void VoiceEngineWrapper::ReceiveVoicePacket(const MediaPacket& oPacket)
{
    const char* sFunction = "VoiceEngineWrapper::ReceiveVoicePacket";
    VoiceEngine* pEngine = m_voice_engine.get();
    const int iSender = oPacket.m_hFromUserId;
    if (pEngine == nullptr || !InRange(iSender))
        return;
    // A nonzero flag marks telephone audio, which decides both the payload type and the timestamp
    // scale below.
    const bool bPSTN = oPacket.m_cFlag != 0;
    int iChannel = m_vUserChannel[size_t(iSender)];
    if (iChannel == -1) {
        iChannel = StartChannelFor(iSender, bPSTN, true, "instid = %d, added channel %d, hFromUserId = %d");
        if (iChannel == -1)
            return;
    } else {
        {
            std::lock_guard<std::mutex> oGuard(m_uMainLock);
            // A packet restarts the idle count, which keeps MeasurePlayout from asking for the
            // channel's removal.
            m_mChannelRecord[iChannel].m_iIdleFrames = 0;
        }
        // Playout is requested again with each packet, so a channel whose playout had stopped can
        // resume. If it cannot, the packet is dropped and the channel keeps its user.
        if (pEngine->StartPlayout(iChannel) != 0) {
            LOG_WRITE(sFunction, 3, "ERROR: Failed to StartPlayout:channel=%d", iChannel);
            return;
        }
    }
    // The payload is the sender's: check it against what it claims before copying.
    const int iLength = oPacket.m_iPayloadLength;
    if (iLength < 0 || (iLength > 0 && oPacket.m_sPayload == nullptr))
        return;
    // The top bit is masked off before comparing. RTCP is passed on as it is, with no header
    // added, and leaves before the size limit because it is not copied into the RTP buffer.
    if ((oPacket.m_iPayloadType & 0x7F) == VoiceCodecTable::KIND_RTCP) {
        pEngine->ReceivedRTCPPacket(iChannel, oPacket.m_sPayload, size_t(iLength));
        return;
    }
    // Bounds the copy below: MAX_VOICE_PAYLOAD plus the fixed header must fit in RTP_BUFFER_SIZE,
    // so the two constants have to change together.
    if (iLength > MAX_VOICE_PAYLOAD)
        return;
    VoiceRtpHeader oHeader;
    // The telephone flag wins over the packet's stated type, and any kind other than iSAC is
    // treated as L16.
    if (bPSTN)
        oHeader.m_uPayloadType = VoiceCodecTable::PAYLOAD_PCMU;
    else if ((oPacket.m_iPayloadType & 0x7F) == VoiceCodecTable::KIND_ISAC)
        oHeader.m_uPayloadType = VoiceCodecTable::PAYLOAD_ISAC;
    else
        oHeader.m_uPayloadType = VoiceCodecTable::PAYLOAD_L16;
    oHeader.m_hSequenceNumber = oPacket.m_hSequenceNumber;
    // The audio conferencing server stamps its packets in milliseconds; the 8-kHz RTP clock
    // counts eight per millisecond.
    oHeader.m_uTimeStamp = bPSTN ? oPacket.m_lTimeStamp * 8u : oPacket.m_lTimeStamp;
    // The sender's id serves as the stream identifier.
    oHeader.m_uSSRC = uint32_t(iSender);
    // The one buffer per instance is filled without a lock, so packets for an instance must be
    // delivered one at a time.
    oHeader.Write(m_vRtpBuffer.data());
    if (iLength > 0)
        std::memcpy(m_vRtpBuffer.data() + VoiceRtpHeader::FIXED_SIZE, oPacket.m_sPayload, size_t(iLength));
    pEngine->ReceivedRTPPacket(iChannel, m_vRtpBuffer.data(), VoiceRtpHeader::FIXED_SIZE + size_t(iLength));
}

// Takes a channel from its user and puts it back in the pool. False means an id above the valid
// range; a stale or repeated request counts as done. For example, if user 7 moved from channel 4
// to 6, a late request for channel 4 finds 6 in the slot and changes nothing.
bool VoiceEngineWrapper::RemoveChannel(int iChannel, int iUserId)
{
    if (iUserId > SPEAKER_CAPTURE_SENDER)
        return false;
    // A removal asked for by an older frame may arrive after the user's channel was replaced:
    // only the channel the user holds now is returned, so no channel enters the pool twice.
    if (iUserId < 0 || m_vUserChannel[size_t(iUserId)] == -1 || m_vUserChannel[size_t(iUserId)] != iChannel)
        return true;
    ReturnChannel(iChannel);
    m_vUserChannel[size_t(iUserId)] = -1;
    {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        auto it = m_mChannelRecord.find(iChannel);
        // Marked inactive instead of erased, so playout callbacks that still arrive for the
        // channel are ignored until StartChannelFor stores a new record.
        if (it != m_mChannelRecord.end())
            it->second.m_bActive = false;
    }
    LOG_WRITE("VoiceEngineWrapper::RemoveChannel", 0, "instid = %d, removed channel %d, userid = %d", m_iAudioCoreInstId,
              iChannel, iUserId);
    return true;
}

// Two independent conditions suffice: the join type together with the user type bit, or recording
// and streaming both switched on. One of those two flags alone is not enough.
bool VoiceEngineWrapper::IsStreamingActive()
{
    return (ClientBase::m_iJoinMeetingType == 5 && (ClientBase::m_iUserType & 0x01) != 0) ||
           (VoiceEngineHooks::m_bMeetingRecording && VoiceEngineHooks::m_bStreaming);
}

// OnTimer repeats these conditions with two more, the presence of a microphone and of somebody to
// hear it. A new kind of mute has to be added in both places.
bool VoiceEngineWrapper::IsMicLive()
{
    return (ClientBase::m_iAudioStatus & 0x0C) == 0 && !ClientBase::m_bMicSystemMuted && !ClientBase::m_bMutedByRouter &&
           !ClientBase::m_bPushToTalkMuted && ClientBase::m_iAudioMode != 3;
}

// Distributes an internal voice packet to the outbound instances. Captured speaker sound passes
// even when the microphone is blocked. Recording has its own test: the user's own voice needs
// IsMicLive, not g_bLocalMicBlocked, because the latter also blocks when no one else has audio,
// and a recording should still contain the user then.
void VoiceEngineWrapper::RouteInternalVoice(int iSenderId, const uint8_t* pPacket, int iLength)
{
    if (!g_bLocalMicBlocked || iSenderId == SPEAKER_CAPTURE_SENDER) {
        if (m_oOutboundVoiceToSoftPhone != nullptr)
            m_oOutboundVoiceToSoftPhone->ReceiveInternalVoice(iSenderId, pPacket, iLength);
        if (ClientBase::m_bAudioServerJoined && m_oOutboundVoiceToPSTN != nullptr)
            m_oOutboundVoiceToPSTN->ReceiveInternalVoice(iSenderId, pPacket, iLength);
    }
    if (m_oOutboundVoiceToRecording != nullptr && IsStreamingActive() &&
        (iSenderId != ClientBase::m_iUserId || IsMicLive()))
        m_oOutboundVoiceToRecording->ReceiveInternalVoice(iSenderId, pPacket, iLength);
}

// Feeds a complete RTP packet into this instance's mix, starting a channel for a new sender. It
// first carries out the removals that MeasurePlayout queued, so they happen here and not inside
// the engine's playout callback. False means no engine, an invalid sender or no channel.
bool VoiceEngineWrapper::ReceiveInternalVoice(int iSenderId, const uint8_t* pPacket, int iLength)
{
    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr || !InRange(iSenderId))
        return false;
    {
        std::map<int, int> mRemovals;
        {
            std::lock_guard<std::mutex> oGuard(m_uRemovalLock);
            // Swapping empties the shared list in one step, so the playout callback is not held up
            // and RemoveChannel takes its own locks without this one being held.
            mRemovals.swap(m_mRemovalList);
        }
        for (const auto& [iChannel, iUserId] : mRemovals) {
            // This sender has just delivered a packet, so its removal is out of date. The request
            // is discarded with the local map and the idle count is reset below.
            if (iUserId == iSenderId)
                continue;
            if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
                LOG_WRITE("VoiceEngineWrapper::ReceiveInternalVoice", 0, "call RemoveChannel: instid = %d, channel = %d, userid = %d",
                          m_iAudioCoreInstId, iChannel, iUserId);
            RemoveChannel(iChannel, iUserId);
        }
    }
    int iChannel = m_vUserChannel[size_t(iSenderId)];
    if (iChannel == -1) {
        iChannel = StartChannelFor(iSenderId, false, false, "instid = %d, added channel %d, iUserId = %d");
        if (iChannel == -1)
            return false;
    } else {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        m_mChannelRecord[iChannel].m_iIdleFrames = 0;
    }
    // A null or empty packet still claims the channel and keeps it from going idle, and the call
    // reports success.
    if (pPacket != nullptr && iLength > 0)
        pEngine->ReceivedRTPPacket(iChannel, pPacket, size_t(iLength));
    return true;
}

// Receives each packet the engine has encoded and passes it inward or to the network, depending on
// the role. The result is true even for a dropped packet, so the engine sees no send failure.
bool VoiceEngineWrapper::SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options)
{
    // The lower limit matters to both paths: header bytes up to index 11 are read, and the fixed
    // header size is subtracted from the unsigned length, which would wrap on a shorter packet.
    if (packet == nullptr || length < VoiceRtpHeader::FIXED_SIZE || length > size_t(RTP_BUFFER_SIZE))
        return true;
    if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND) {
        // The system mute is not examined while a microphone search or the first measurement is
        // under way.
        if (m_bVistaOrLater && !m_bSearching && !m_bFirstMeasurementPending) {
            bool bMuted = false;
            // When the state cannot be read the microphone counts as unmuted, so a failing query
            // cannot leave it muted.
            if (!m_bInitialized || m_voice_engine == nullptr || m_voice_engine->GetSystemInputMute(bMuted) != 0)
                bMuted = false;
            // Just a change is stored and reported, otherwise each packet would queue a message.
            if (bMuted != ClientBase::m_bMicSystemMuted) {
                ClientBase::m_bMicSystemMuted = bMuted;
                VoiceEngineHooks::QueueMeetingPacket(PARTICIPANT_UPDATE_MIC_STATUS_SELF, ClientBase::m_iUserId, 0, nullptr);
            }
        }
        m_bMicSilence = false;
    }
    // The two device-facing instances hand their packets back to the media client for
    // distribution; the others hold a finished mix that goes out.
    if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND || m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER)
        WrapInternalVoice(packet, length);
    else
        SendToNetwork(packet, length);
    return true;
}

// Gives a captured packet this instance's own sequence number and timestamp and queues it as
// internal voice. The engine's buffer is const, so the header is rewritten in a copy.
void VoiceEngineWrapper::WrapInternalVoice(const uint8_t* pPacket, size_t iLength)
{
    m_vSendBuffer.assign(pPacket, pPacket + iLength);
    VoiceRtpHeader oHeader;
    // The top bit of this byte is the RTP marker; the mask leaves the payload type, so 0xE7
    // becomes 0x67, which is 103.
    oHeader.m_uPayloadType = m_vSendBuffer[1] & 0x7F;
    oHeader.m_hSequenceNumber = m_hSequenceNumber;
    oHeader.m_uTimeStamp = m_uTimeStamp;
    // The stream identifier is big-endian in bytes 8 to 11 and is read before Write replaces the
    // header: 00 00 01 02 gives 258.
    oHeader.m_uSSRC = (uint32_t(m_vSendBuffer[8]) << 24) | (uint32_t(m_vSendBuffer[9]) << 16) |
                      (uint32_t(m_vSendBuffer[10]) << 8) | m_vSendBuffer[11];
    // Saved before Write overwrites it. The low six bits are put back afterwards under version 2:
    // 0x90 gives 0x10 after the mask and 0x90 again with 0x80 added, so the extension bit
    // survives.
    const uint8_t uFirst = m_vSendBuffer[0];
    oHeader.Write(m_vSendBuffer.data());
    // Keep the packet's own padding, extension and CSRC bits: its payload offset depends on them.
    m_vSendBuffer[0] = uint8_t(0x80 | (uFirst & 0x3F));
    // Both counters advance before the packet is built, so one that fails in WriteHeader leaves a
    // gap that the receiver can treat as loss.
    ++m_hSequenceNumber;
    m_uTimeStamp += uint32_t(m_iPacketSize);

    OwnedMediaPacket oPacket(new MediaPacket());
    oPacket->m_iCommand = MEDIA_INTERNAL_VOICE;
    // Captured speaker sound gets its own sender id, which keeps it apart from the user's voice in
    // the mix and lets RouteInternalVoice exempt it from the microphone block.
    oPacket->m_hFromUserId = uint16_t(m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND ? int(ClientBase::m_iUserId)
                                                                                       : SPEAKER_CAPTURE_SENDER);
    oPacket->m_cFlag = 0;
    oPacket->m_sPayload = reinterpret_cast<char*>(m_vSendBuffer.data());
    oPacket->m_iPayloadLength = int(m_vSendBuffer.size());
    if (!oPacket->WriteHeader(nullptr))
        return;
    VoiceEngineHooks::PushMediaClientPacket(std::move(oPacket));
}

// Replaces the RTP header with a meeting packet header and sends the packet by UDP or over the
// meeting connection.
void VoiceEngineWrapper::SendToNetwork(const uint8_t* pPacket, size_t iLength)
{
    MediaPacket oPacket;
    oPacket.m_iCommand = SPEAKER_VOICE_ALL;
    oPacket.m_cFlag = m_bPSTN ? 1 : 0;
    // The audio conferencing server knows the user by a participant id of its own, so telephone
    // packets carry that one.
    oPacket.m_hFromUserId =
        uint16_t(m_bPSTN ? int(ClientBase::m_uAudioServerSession.m_iParticipantId) : int(ClientBase::m_iUserId));
    oPacket.m_hSequenceNumber = m_hSequenceNumber++;
    oPacket.m_lTimeStamp = m_uTimeStamp;
    m_uTimeStamp += uint32_t(m_iPacketSize);
    oPacket.m_iPayloadType = m_iSendCodecKind;
    oPacket.m_sPayload = reinterpret_cast<char*>(const_cast<uint8_t*>(pPacket + VoiceRtpHeader::FIXED_SIZE));
    // Cannot wrap, because SendRtp has rejected packets shorter than the fixed header.
    oPacket.m_iPayloadLength = int(iLength - VoiceRtpHeader::FIXED_SIZE);
    if (!oPacket.WriteHeader(nullptr)) {
        delete[] oPacket.m_sBuffer;
        return;
    }
    // Each destination has its own sign that UDP works: a reply seen from the telephone side, or
    // an established UDP connection to the router. Until then the meeting connection carries the
    // voice.
    const bool bUdp = m_bPSTN ? VoiceEngineHooks::m_bPSTNReplySeen.load() : ClientBase::m_bUDPClientToServerConnected.load();
    if (bUdp) {
        // The queue takes over the buffer, so it must not be freed here. SendMeetingData below
        // leaves it with the caller, which is why that path ends with delete[].
        VoiceEngineHooks::QueueUDPPacket(oPacket.m_sBuffer, oPacket.m_hTotalLength, m_bPSTN);
        return;
    }
    VoiceEngineHooks::SendMeetingData(m_bPSTN ? PARTICIPANT_VOICE_TO_AUDIO_SERVER : PARTICIPANT_VOICE_VIA_ROUTER,
                                      oPacket.m_sBuffer, oPacket.m_hTotalLength);
    delete[] oPacket.m_sBuffer;
}

// Outgoing RTCP is discarded but reported as sent; the receive channels are set up with RTCP off
// as well.
bool VoiceEngineWrapper::SendRtcp(const uint8_t* packet, size_t length) { return true; }

// Translates engine errors into a playout or a recording device command for the media client.
// Other codes are logged and go no further. The command is queued, so no device work is done
// inside the engine's callback.
void VoiceEngineWrapper::CallbackOnError(int channel, int errCode)
{
    LOG_WRITE("VoiceEngineWrapper::CallbackOnError", 2, "instid = %d, channel = %d, errCode = %d", m_iAudioCoreInstId,
              channel, errCode);
    int iCommand = -1;
    if (errCode == 8098 || errCode == VoiceEngine::VE_RUNTIME_PLAY_ERROR)
        iCommand = MEDIA_PLAYOUT_DEVICE_ERROR;
    else if (errCode == 8099 || errCode == VoiceEngine::VE_RUNTIME_REC_ERROR)
        iCommand = MEDIA_RECORDING_DEVICE_ERROR;
    if (iCommand == -1)
        return;
    OwnedMediaPacket oPacket(new MediaPacket());
    oPacket->m_iCommand = iCommand;
    oPacket->m_hFromUserId = uint16_t(int(ClientBase::m_iUserId));
    VoiceEngineHooks::PushMediaClientPacket(std::move(oPacket));
}

void VoiceEngineWrapper::Print(webrtc::TraceLevel level, const char* message, int length)
{
    if (message == nullptr || length <= 0)
        return;
    // The message comes with an explicit length, and the copy gives it the terminating NUL that
    // PostTraceText needs.
    std::string sText(message, size_t(length));
    // exchange returns the old value, so the first matching line sees false and is written while
    // later ones see true and are dropped. Lines without the file name stop at the first operand
    // and leave the flag alone.
    if (sText.find("process_thread_impl.cc") != std::string::npos && s_bProcessThreadTraceSeen.exchange(true))
        return;
    PostTraceText(sText.c_str());
}

// One 10 ms step of an outbound instance: the mix of its channels is pulled from the engine and,
// for the two phone roles, handed back as if a microphone had recorded it. That makes the engine
// encode it and call SendRtp.
void VoiceEngineWrapper::OnTimer()
{
    // The microphone is open when somebody can hear it, a microphone exists and no form of mute is
    // set. The result is shared by the whole process.
    const bool bClear = (ClientBase::m_bOtherParticipantAudioActive || ClientBase::m_bAudioServerJoined) &&
                        ClientBase::m_iAudioMode != 3 && g_bMicExisted && (ClientBase::m_iAudioStatus & 0x0C) == 0 &&
                        !ClientBase::m_bMicSystemMuted && !ClientBase::m_bMutedByRouter && !ClientBase::m_bPushToTalkMuted;
    g_bLocalMicBlocked = !bClear;

    VoiceEngine* pEngine = m_voice_engine.get();
    if (pEngine == nullptr)
        return;
    webrtc::AudioTransport* pTransport = pEngine->GetAudioTransport();
    size_t iOut = 0;
    uint32_t uNewLevel = 0;
    switch (m_iAudioCoreInstId) {
    case AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE:
        m_vTimerBlock.resize(160);
        // 160 samples of 2 bytes, one channel, at 16000 Hz are 10 ms. The mix is pulled before the
        // other conditions are tested, so the channels keep playing out and their idle counts keep
        // running even when nothing is to be sent.
        if (pTransport->NeedMorePlayData(160, 2, 1, 16000, m_vTimerBlock.data(), iOut, nullptr, nullptr) == 0 &&
            (!g_bLocalMicBlocked || ClientBase::m_bAudioServerJoined || VoiceEngineHooks::m_bCaptureSpeaker) && iOut > 0)
            pTransport->RecordedDataIsAvailable(m_vTimerBlock.data(), iOut, 2, 1, 16000, 0, 0, 255, false, uNewLevel);
        break;
    case AUDIOCORE_INSTANCE_OUTBOUND_TO_PSTN:
        // Nothing is mixed until the audio server is joined. After that the mix is pulled on each
        // tick, but it is sent just while a participant is on the server.
        if (!ClientBase::m_bAudioServerJoined)
            break;
        m_vTimerBlock.resize(80);
        if (pTransport->NeedMorePlayData(80, 2, 1, 8000, m_vTimerBlock.data(), iOut, nullptr, nullptr) == 0 &&
            ClientBase::m_bAudioParticipantOnServer && iOut > 0)
            pTransport->RecordedDataIsAvailable(m_vTimerBlock.data(), iOut, 2, 1, 8000, 0, 0, 255, false, uNewLevel);
        break;
    case AUDIOCORE_INSTANCE_OUTBOUND_TO_RECORDING:
        if (!IsStreamingActive())
            break;
        m_vTimerBlock.resize(480);
        // The recording mix is not fed back for encoding; the raw samples go to the streaming
        // client at 48 kHz, 480 for 10 ms.
        if (pTransport->NeedMorePlayData(480, 2, 1, 48000, m_vTimerBlock.data(), iOut, nullptr, nullptr) == 0 && iOut > 0)
            PostStreamingAudio(m_vTimerBlock.data(), int(iOut));
        break;
    default:
        break;
    }
}

void VoiceEngineWrapper::PostStreamingAudio(const int16_t* pSamples, int iCount)
{
    VoiceEngineHooks::PostStreamingAudio(pSamples, iCount);
}

// The engine's audio callback, called with the samples of one channel or of a whole mix. The
// buffer is the engine's own, so changes made by ProcessMixedPlayout are heard.
void VoiceEngineWrapper::Process(int channel, webrtc::ProcessingTypes type, int16_t audio10ms[], size_t length,
                                 int samplingFreq, bool isStereo)
{
    if (audio10ms == nullptr || length == 0)
        return;
    switch (type) {
    case webrtc::kPlaybackPerChannel:
        MeasurePlayout(channel, audio10ms, length);
        break;
    case webrtc::kPlaybackAllChannelsMixed:
        if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND)
            ProcessMixedPlayout(audio10ms, length, samplingFreq);
        break;
    case webrtc::kRecordingAllChannelsMixed:
        ProcessMixedRecording(audio10ms, length);
        break;
    default:
        break;
    }
}

// Counts the frames since a channel's last packet and asks for its removal when there are too
// many. The frame after IDLE_FRAMES_BEFORE_REMOVAL makes the first request, and later frames
// repeat it until the channel is gone; RemoveChannel tolerates the repeats.
void VoiceEngineWrapper::MeasurePlayout(int iChannel, const int16_t* pSamples, size_t iLength)
{
    int iUserId = -1;
    {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        auto it = m_mChannelRecord.find(iChannel);
        if (it == m_mChannelRecord.end() || !it->second.m_bActive)
            return;
        VoiceChannelRecord& uRecord = it->second;
        if (++uRecord.m_iIdleFrames <= IDLE_FRAMES_BEFORE_REMOVAL) {
            // Energy is measured just for the inbound instance, whose records the speaker ranking
            // uses.
            if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND)
                uRecord.MeasureBlock(pSamples, iLength);
            return;
        }
        iUserId = int(uRecord.m_hUserId);
    }
    if (m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND) {
        OwnedMediaPacket oPacket(new MediaPacket());
        oPacket->m_iCommand = MEDIA_REMOVE_CHANNEL;
        // The removal packet has no fields of its own for this: the channel travels in the sender
        // id and the user in the sequence number.
        oPacket->m_hFromUserId = uint16_t(iChannel);
        oPacket->m_hSequenceNumber = uint16_t(iUserId);
        // The controller hands the removal back to this instance.
        oPacket->m_oRemovalEngine = this;
        VoiceEngineHooks::PushMediaClientPacket(std::move(oPacket));
        return;
    }
    // The record lock was released above, so the two locks are not held together. Repeated
    // requests for a channel overwrite one map entry.
    std::lock_guard<std::mutex> oGuard(m_uRemovalLock);
    m_mRemovalList[iChannel] = iUserId;
}

// Measures the speaker level, silences the output in audio mode 3 and gives the speaker ranking
// its clock.
void VoiceEngineWrapper::ProcessMixedPlayout(int16_t* pSamples, size_t iLength, int iRate)
{
    // Starts as zeros, so a short block is padded with silence.
    std::array<int16_t, RING_BLOCK_SAMPLES> vBlock {};
    if (iRate == 8000) {
        // Widen 80 samples to 160: each sample, then the mean of it and the next; the last
        // pair continues the slope. The extrapolated sample can pass 16 bits: saturate.
        const size_t iCount = std::min<size_t>(iLength, RING_BLOCK_SAMPLES / 2);
        for (size_t i = 0; i < iCount; ++i) {
            vBlock[2 * i] = pSamples[i];
            if (i + 1 < iCount) {
                vBlock[2 * i + 1] = int16_t((int32_t(pSamples[i]) + pSamples[i + 1]) / 2);
            } else {
                // With samples 100 and 200 the block becomes 100, 150, 200, 250: the last value is
                // 2 * 200 - 150. A single sample has no slope and is simply repeated.
                const int32_t iPrevious = i > 0 ? vBlock[2 * i - 1] : pSamples[i];
                vBlock[2 * i + 1] = int16_t(std::clamp<int32_t>(2 * int32_t(pSamples[i]) - iPrevious, -32768, 32767));
            }
        }
    } else {
        std::copy(pSamples, pSamples + std::min<size_t>(iLength, RING_BLOCK_SAMPLES), vBlock.begin());
    }
    // In this mode the engine's buffer is zeroed in place and the ring does not advance, so no
    // speaker level is reported.
    if (ClientBase::m_iAudioMode == 3) {
        std::fill(pSamples, pSamples + iLength, int16_t(0));
    } else {
        std::copy(vBlock.begin(), vBlock.end(), m_vSpeakerRing.begin() + m_iSpeakerRingBlocks * RING_BLOCK_SAMPLES);
        if (++m_iSpeakerRingBlocks == RING_BLOCKS) {
            m_iSpeakerRingBlocks = 0;
            // A full ring is measured as one piece. In the message, the sender field 1 marks the
            // speaker, where the microphone uses 0, and the receiver field carries the level.
            if (m_oSpeakerMeasure.MeasureSpeaker(m_vSpeakerRing.data(), int(m_vSpeakerRing.size())))
                VoiceEngineHooks::QueueMeetingPacket(AUDIO_DEVICE_VOLUME_MEASUREMENT, 1, m_oSpeakerMeasure.m_iSpeakerLevel, nullptr);
        }
    }
    // Runs in mode 3 too, so the speaker list stays current while the output is silent.
    RankSpeakers();
}

// Measures the recorded sound and publishes its energy. For the inbound instance it also guides
// the microphone search and the gain, and detects speech while muted.
void VoiceEngineWrapper::ProcessMixedRecording(const int16_t* pSamples, size_t iLength)
{
    const char* sFunction = "VoiceEngineWrapper::Process";
    const bool bInbound = m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND;
    const bool bCapture = m_iAudioCoreInstId == AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER;
    if (bInbound && ClientBase::m_iAudioMode == 3) {
        // The capture instance writes the same microphone energy, so the inbound one clears it
        // just when no capture is running.
        if (!VoiceEngineHooks::m_bCaptureSpeaker) {
            ClientBase::m_hMicEnergy = 0;
            ClientBase::m_iEnergy = 0;
        }
        return;
    }
    if (!(bInbound || (bCapture && VoiceEngineHooks::m_bCaptureSpeaker)))
        return;
    const size_t iCount = std::min<size_t>(iLength, RING_BLOCK_SAMPLES);
    // The slot is cleared first, since a block shorter than a slot would otherwise leave samples
    // from the previous round behind it.
    std::fill(m_vMicRing.begin() + m_iMicRingBlocks * RING_BLOCK_SAMPLES,
              m_vMicRing.begin() + (m_iMicRingBlocks + 1) * RING_BLOCK_SAMPLES, int16_t(0));
    std::copy(pSamples, pSamples + iCount, m_vMicRing.begin() + m_iMicRingBlocks * RING_BLOCK_SAMPLES);
    bool bReady = false;
    if (++m_iMicRingBlocks == RING_BLOCKS) {
        m_iMicRingBlocks = 0;
        bReady = m_oMicMeasure.MeasureMic(m_vMicRing.data(), int(m_vMicRing.size()));
    }
    if (bReady && bInbound) {
        VoiceEngineHooks::QueueMeetingPacket(AUDIO_DEVICE_VOLUME_MEASUREMENT, 0, m_oMicMeasure.m_iMicLevel, nullptr);
        if (VoiceEngineHooks::m_bAutoAudioDeviceSelection) {
            // Queues a command for the media client; snprintf cuts the text to the packet's field
            // and terminates it.
            auto Push = [](int iCommand, const char* sText) {
                OwnedMediaPacket oPacket(new MediaPacket());
                oPacket->m_iCommand = iCommand;
                oPacket->m_hFromUserId = uint16_t(int(ClientBase::m_iUserId));
                if (sText != nullptr)
                    std::snprintf(oPacket->m_sText, sizeof(oPacket->m_sText), "%s", sText);
                VoiceEngineHooks::PushMediaClientPacket(std::move(oPacket));
            };
            char sAverage[16];
            std::snprintf(sAverage, sizeof(sAverage), "%d", m_oMicMeasure.m_iAverage);
            // The first measurement decides whether the current microphone is usable. An average
            // of 0 starts a search, while 350 keeps the device and queues nothing. During a search
            // each measurement is reported, so the media client can judge the device being tried.
            if (!m_bFirstMeasurementPending) {
                if (m_bSearching)
                    Push(MEDIA_MIC_MEASUREMENT, sAverage);
            } else {
                // Cleared whatever the outcome, which also allows SendRtp to check the system mute
                // again once no search is running.
                m_bFirstMeasurementPending = false;
                if (m_oMicMeasure.m_iAverage < 1) {
                    LOG_WRITE(sFunction, 0, "current Mic device's measurement is zero, start/continue searching suitable mic.");
                    if (!m_bSearching)
                        Push(MEDIA_START_MIC_SEARCH, nullptr);
                    else
                        Push(MEDIA_MIC_MEASUREMENT, sAverage);
                } else if (!m_bSearching) {
                    LOG_WRITE(sFunction, 0, "current Mic device's measurement is %d, bigger than zero, use it.", m_oMicMeasure.m_iAverage);
                } else {
                    Push(MEDIA_MIC_MEASUREMENT, sAverage);
                }
            }
        }
        // Runs once per completed measurement, whether or not automatic device selection is on.
        ApplyGainStep();
    }
    // The inbound instance republishes its latest deviation on each block, the capture instance
    // just after a new measurement. The clamp fits it into 16 bits.
    if (bInbound || bReady) {
        ClientBase::m_hMicEnergy = int16_t(std::clamp(m_oMicMeasure.m_iDeviation, 0, 32767));
        // Speech is judged by the distance from the noise floor: with a threshold of 500, an
        // average of 900 over a floor of 300 gives 600. That lifts the router's mute and notes
        // that the user spoke while muted.
        if (ClientBase::m_bMutedByRouter &&
            std::abs(m_oMicMeasure.m_iAverage - m_oMicMeasure.m_iFloor) > ClientBase::m_iSpeakingEnergyThreshold) {
            ClientBase::m_bMutedByRouter = false;
            ClientBase::m_bSpeakingWhileMuted = true;
        }
    }
}

// Finds the loudest soft phone user and the active telephone speaker on one call in
// RANKING_INTERVAL, and announces them when they change. The records are copied under the lock, so
// sorting, name lookups and hooks run without it.
void VoiceEngineWrapper::RankSpeakers()
{
    if (++s_iRankCallCounter % RANKING_INTERVAL != 0)
        return;
    struct Entry {
        int m_iUserId;
        int m_iEnergy;
    };
    std::vector<Entry> vSoftPhone;
    // Telephone callers count as one source here. Should several such records exist, the one with
    // the highest channel number supplies the energy.
    int iPSTNEnergy = 0;
    {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        for (const auto& [iChannel, uRecord] : m_mChannelRecord) {
            if (uRecord.m_bPSTN)
                iPSTNEnergy = uRecord.m_iEnergy;
            else
                vSoftPhone.push_back({int(uRecord.m_hUserId), uRecord.m_iEnergy});
        }
    }
    // The stable sort leaves equally loud users in channel order, so the result of a tie does not
    // depend on the sort.
    std::stable_sort(vSoftPhone.begin(), vSoftPhone.end(), [](const Entry& a, const Entry& b) { return a.m_iEnergy > b.m_iEnergy; });

    const int iUserId = ClientBase::m_iUserId;
    const int iMicEnergy = ClientBase::m_hMicEnergy;
    const bool bMicOpen = (ClientBase::m_iAudioStatus & 0x0C) == 0;
    int iTopSoftphone = -1;
    // 101 is the same limit as the "greater than 100" used for the microphone and the telephone,
    // since the values are integers.
    const bool bHaveTop = !vSoftPhone.empty() && vSoftPhone[0].m_iEnergy >= 101;
    if (bHaveTop)
        iTopSoftphone = vSoftPhone[0].m_iUserId;
    // The local user has to be strictly louder than the top remote one: at 400 against 400 the
    // remote user stays, at 401 the local user wins. With no remote speaker a microphone energy of
    // 80 still names nobody.
    if (bMicOpen && ((bHaveTop && iMicEnergy > vSoftPhone[0].m_iEnergy) || (!bHaveTop && iMicEnergy > 100)))
        iTopSoftphone = iUserId;
    const int iTelephoneTop = ClientBase::m_iTopTelephoneSpeakerParticipantId;
    // The telephone speaker's identity comes from ClientBase; the energy measured here just
    // confirms that there is sound to go with it.
    const int iTopPSTN = (iTelephoneTop != -1 && iPSTNEnergy > 100) ? iTelephoneTop : -1;

    const bool bTrace = (ClientBase::m_iTraceLevel & TraceBit::AUDIO_DEVICES) != 0;
    if (bTrace) {
        if (!vSoftPhone.empty())
            PostTextV("iCurrentTopSoftphoneParticipantId = %d, m_vActiveSoftPhoneParticipantVector[0]->m_hUserId = %d, energy = %d",
                      iTopSoftphone, vSoftPhone[0].m_iUserId, vSoftPhone[0].m_iEnergy);
        PostTextV("iCurrentTopSoftphoneParticipantId = %d, ClientBase::m_iUserId = %d, ClientBase::m_hMicEnergy = %d",
                  iTopSoftphone, iUserId, iMicEnergy);
        PostTextV("iCurrentTopPSTNParticipantId = %d, PSTNnergy = %d, ClientBase::m_iTopTelephoneSpeakerParticipantId = %d",
                  iTopPSTN, iPSTNEnergy, iTelephoneTop);
    }
    // A changed participant list forces an announcement even when the ids are the same, as the
    // names behind them may differ.
    if (iTopSoftphone != s_iLastTopSoftphone || iTopPSTN != s_iLastTopPSTN || ClientBase::m_bParticipantListChanged) {
        if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
            LOG_WRITE("VoiceEngineWrapper::RankSpeakers", 0, "iCurrentTopPSTNParticipantId = %d, iCurrentTopSoftphoneParticipantId = %d",
                      iTopPSTN, iTopSoftphone);
        std::string sSoftphoneName;
        std::string sTelephoneName;
        if (g_oProtectedGlobal != nullptr) {
            Participant uParticipant;
            if (iTopSoftphone != -1 && g_oProtectedGlobal->GetParticipant(iTopSoftphone, uParticipant))
                sSoftphoneName = uParticipant.m_sUserName;
            TelephoneParticipant uTelephone;
            // A caller without a name is listed by telephone number.
            if (iTopPSTN != -1 && g_oProtectedGlobal->GetTelephoneParticipant(iTopPSTN, uTelephone))
                sTelephoneName = uTelephone.m_sUserName[0] != '\0' ? uTelephone.m_sUserName : uTelephone.m_sPhoneNumber;
        }
        // The separator stays when a name is missing, so the position shows which side it belongs
        // to: a lone telephone speaker gives a text that starts with the comma.
        const std::string sList = sSoftphoneName + ", " + sTelephoneName;
        // The same list goes to this client's own queue and to the meeting. The two helpers take
        // sender and receiver in opposite order, so the 0 in the second call is the receiver.
        VoiceEngineHooks::QueueMeetingPacket(AUDIO_SPEAKER_LIST_UPDATE, iUserId, iUserId, sList.c_str());
        VoiceEngineHooks::WriteMeetingPacket(AUDIO_CONTROLLER_UPDATE_SPEAKER_LIST_ALL, 0, iUserId, sList.c_str());
        if (bTrace)
            PostTextV("MediaMic thread, AUDIO_SPEAKER_LIST_UPDATE, AUDIO_CONTROLLER_UPDATE_SPEAKER_LIST_ALL %s", sList.c_str());
    }
    s_iLastTopSoftphone = iTopSoftphone;
    s_iLastTopPSTN = iTopPSTN;
    {
        std::lock_guard<std::mutex> oGuard(m_uMainLock);
        // Cleared so that a channel with no new measurements, such as one already removed, counts
        // as silent in the next ranking.
        for (auto& [iChannel, uRecord] : m_mChannelRecord)
            uRecord.m_iEnergy = 0;
    }
    ClientBase::m_bParticipantListChanged = false;
}

// Returns the process-wide ranking to its starting state, so a speaker who is still talking is
// announced again.
void VoiceEngineWrapper::ResetRankingState()
{
    s_iRankCallCounter = 0;
    s_iLastTopSoftphone = -1;
    s_iLastTopPSTN = -1;
}

// An invalid id and a user without a channel both give -1. The slot is read without a lock.
int VoiceEngineWrapper::GetUserChannel(int iUserId) const
{
    return InRange(iUserId) ? m_vUserChannel[size_t(iUserId)] : -1;
}

// Copies the record out under the lock and leaves uRecord untouched when the channel is unknown. A
// removed channel is still found, with m_bActive false.
bool VoiceEngineWrapper::GetChannelRecord(int iChannel, VoiceChannelRecord& uRecord)
{
    std::lock_guard<std::mutex> oGuard(m_uMainLock);
    auto it = m_mChannelRecord.find(iChannel);
    if (it == m_mChannelRecord.end())
        return false;
    uRecord = it->second;
    return true;
}

// A snapshot of the free channels; other threads may change the number as soon as the lock is
// released.
size_t VoiceEngineWrapper::GetPoolSize()
{
    std::lock_guard<std::mutex> oGuard(m_uPoolLock);
    return m_vChannelPool.size();
}

// Counts channels waiting for the next ReceiveInternalVoice. It stays at zero for the inbound
// instance, whose removals travel through the media client's queue.
size_t VoiceEngineWrapper::GetRemovalListSize()
{
    std::lock_guard<std::mutex> oGuard(m_uRemovalLock);
    return m_mRemovalList.size();
}
