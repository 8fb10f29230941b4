#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webrtc/common_types.h>

#include "media/voice/AudioDeviceModule.h"
#include "media/voice/AudioTransport.h"
#include "media/voice/VoiceChannel.h"
#include "media/voice/VoiceAudioProcessing.h"
#include "media/voice/VoiceResampler.h"

namespace webrtc {
class Transport;
class VoEMediaProcess;
class VoiceEngineObserver;
}

// The voice engine of one bridge instance: its channels (each a receive road into the mix
// and a send road out of the microphone path), the microphone processing, and the device
// side. Calls return 0 on success and -1 on failure, as the client's wrapper expects.
//
// Two device layers: the idle audio device (layer 5) neither captures nor renders by itself,
// so audio enters and leaves only through the two audio-transport calls (GetAudioTransport);
// the platform-default layer (0) plays and records through the platform's sound devices
// (AudioDeviceModule), started with the first playing or sending channel. Without a sound
// service the platform layer has no devices and the engine still initialises.
//
// One re-entrant lock guards everything; the transport and the media hooks are called with
// it held, so they must not wait for another thread that calls into the same engine. The
// device module is started and stopped outside that lock (its threads call the transport).
class VoiceEngine : public webrtc::AudioTransport {
public:
    static constexpr int AUDIO_LAYER_IDLE = 5;
    // Error codes reported to the observer.
    static constexpr int VE_RUNTIME_PLAY_ERROR = 10019;
    static constexpr int VE_RUNTIME_REC_ERROR = 10020;
    // The channel id of the mixed streams in media-hook calls.
    static constexpr int ALL_CHANNELS = -1;
    static constexpr int DEFAULT_COMMUNICATION_DEVICE = -2;
    static constexpr int DEFAULT_DEVICE = -1;
    static constexpr int DEVICE_TEXT_SIZE = 128;

    // Null when the engine cannot be made (its audio processing could not be created).
    static std::unique_ptr<VoiceEngine> Create();
    ~VoiceEngine() override;

    // Process-wide: the audio-API choice (it selects among Windows audio interfaces and has
    // no meaning here; it is only recorded), the trace filter (a mask of webrtc::TraceLevel)
    // and the trace sink.
    static void SetAudioApi(int iAudioApi);
    static void SetTraceFilter(int iFilter);
    static void SetTraceCallback(webrtc::TraceCallback* pCallback);
    // Clears the sink when it is pCallback (an owner going away).
    static void ClearTraceCallback(webrtc::TraceCallback* pCallback);
    // Process-wide: what makes the platform layer's device module (tests install a fake);
    // null restores the PulseAudio module.
    static void SetDeviceModuleFactory(AudioDeviceModuleFactory fnFactory);
    static void Trace(webrtc::TraceLevel eLevel, const char* sFormat, ...) __attribute__((format(printf, 2, 3)));

    // Base.
    int Init();
    int Terminate();
    int CreateChannel();
    int DeleteChannel(int iChannel);
    int StartReceive(int iChannel);
    int StopReceive(int iChannel);
    int StartPlayout(int iChannel);
    int StopPlayout(int iChannel);
    int StartSend(int iChannel);
    int StopSend(int iChannel);
    int RegisterVoiceEngineObserver(webrtc::VoiceEngineObserver& oObserver);
    int DeRegisterVoiceEngineObserver();

    // Hardware.
    int SetAudioDeviceLayer(int iLayer);
    int GetAudioDeviceLayer(int& iLayer) const;
    int GetNumOfPlayoutDevices(int& iCount) const;
    int GetNumOfRecordingDevices(int& iCount) const;
    int SetPlayoutDevice(int iIndex);
    int SetRecordingDevice(int iIndex, bool bStereo = true);
    // Name and unique id of a device (index DEFAULT_DEVICE: the one in use by default), each
    // cut to DEVICE_TEXT_SIZE - 1 bytes.
    int GetPlayoutDeviceName(int iIndex, std::string& sName, std::string& sUid);
    int GetRecordingDeviceName(int iIndex, std::string& sName, std::string& sUid);
    int SetDelayOffsetMs(int iOffsetMs);
    int GetDelayOffsetMs() const { return m_iDelayOffsetMs; }

    // DTMF.
    int SetDtmfFeedbackStatus(bool bEnable, bool bDirectFeedback);
    int GetDtmfFeedbackStatus(bool& bEnabled, bool& bDirectFeedback) const;

    // Codec.
    int GetSendCodec(int iChannel, webrtc::CodecInst& uCodec);
    int SetSendCodec(int iChannel, const webrtc::CodecInst& uCodec);

    // Network.
    int RegisterExternalTransport(int iChannel, webrtc::Transport& oTransport);
    int DeRegisterExternalTransport(int iChannel);
    int ReceivedRTPPacket(int iChannel, const void* pData, size_t iLength);
    int ReceivedRTCPPacket(int iChannel, const void* pData, size_t iLength);

    // RTP/RTCP.
    int SetRTCPStatus(int iChannel, bool bEnable);
    int GetRTCPStatus(int iChannel, bool& bEnabled);

    // External media: per channel (kPlaybackPerChannel) or for all (ALL_CHANNELS with
    // kPlaybackAllChannelsMixed or kRecordingAllChannelsMixed).
    int RegisterExternalMediaProcessing(int iChannel, webrtc::ProcessingTypes eType, webrtc::VoEMediaProcess& oProcess);
    int DeRegisterExternalMediaProcessing(int iChannel, webrtc::ProcessingTypes eType);

    // Volume control of the devices in use (0 to 255): -1 on the idle device.
    int GetSpeakerVolume(unsigned& uVolume);
    int SetSpeakerVolume(unsigned uVolume);
    int GetMicVolume(unsigned& uVolume);
    int SetMicVolume(unsigned uVolume);
    int GetSystemOutputMute(bool& bMuted);
    int SetSystemOutputMute(bool bMuted);
    // The microphone's mute as last seen by the device thread (cheap: read per packet sent).
    int GetSystemInputMute(bool& bMuted) const;
    // Asks the platform now.
    int ReadSystemInputMute(bool& bMuted);
    int SetSystemInputMute(bool bMuted);
    int GetMicrophoneBoost(bool& bOn);
    int SetMicrophoneBoost(bool bOn);

    // Audio processing.
    int SetEcStatus(bool bEnable, webrtc::EcModes eMode);
    int GetEcStatus(bool& bEnabled, webrtc::EcModes& eMode);
    int SetEcMetricsStatus(bool bEnable);
    int GetEcMetricsStatus(bool& bEnabled);
    int SetAecmMode(webrtc::AecmModes eMode, bool bComfortNoise);
    int GetAecmMode(webrtc::AecmModes& eMode, bool& bComfortNoise);
    int SetAgcStatus(bool bEnable, webrtc::AgcModes eMode);
    int GetAgcStatus(bool& bEnabled, webrtc::AgcModes& eMode);
    int GetAgcConfig(webrtc::AgcConfig& uConfig);
    int SetAgcConfig(webrtc::AgcConfig uConfig);
    int SetNsStatus(bool bEnable, webrtc::NsModes eMode);
    int GetNsStatus(bool& bEnabled, webrtc::NsModes& eMode);
    int EnableHighPassFilter(bool bEnable);
    bool IsHighPassFilterEnabled();
    int EnableStereoChannelSwapping(bool bEnable);
    bool IsStereoChannelSwappingEnabled();
    // Typing detection needs the keyboard state of a desktop session: not built here, so
    // only "off" is accepted.
    int SetTypingDetectionStatus(bool bEnable);
    int GetEchoReturnLossEnhancement();

    webrtc::AudioTransport* GetAudioTransport() { return this; }

    // webrtc::AudioTransport.
    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                    uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                    int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                    uint32_t& newMicLevel) override;
    int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, uint8_t nChannels, uint32_t samplesPerSec,
                             void* audioSamples, size_t& nSamplesOut, int64_t* elapsed_time_ms,
                             int64_t* ntp_time_ms) override;

    // Views for the tests and the benchmark.
    bool IsInitialized() const { return m_bInitialized; }
    bool HasDevices() const { return m_pDevices != nullptr; }
    bool IsPlayingToDevice() const { return m_pDevices != nullptr && m_pDevices->IsPlaying(); }
    bool IsRecordingFromDevice() const { return m_pDevices != nullptr && m_pDevices->IsRecording(); }
    int NumberOfChannels();
    // A copy of the channel's receive account and its count of packets sent.
    bool GetChannelStatistics(int iChannel, VoiceChannel::Statistics& uStatistics, uint64_t& uSent);
    uint64_t PlayoutClockMs() const { return m_iPlayoutClockMs; }
    uint64_t m_uDroppedRtcp = 0;

private:
    VoiceEngine() = default;
    VoiceChannel* Find(int iChannel);
    static bool SupportedRate(uint32_t uRate);
    void ReportError(int iCode);
    int DeviceName(bool bMicrophone, int iIndex, std::string& sName, std::string& sUid);
    int SelectDevice(bool bMicrophone, int iIndex);
    // Starts the device streams the channels need; called without the lock.
    void StartDevices(bool bPlayout, bool bRecording);

    // Guards what follows: the engine's settings, its channels and the mixing buffers.
    std::mutex m_uLock;
    bool m_bInitialized = false;
    int m_iAudioLayer = 0;
    int m_iPlayoutDevice = DEFAULT_COMMUNICATION_DEVICE;
    int m_iRecordingDevice = DEFAULT_DEVICE;
    int m_iDelayOffsetMs = 0;
    // Set in Init and cleared in Terminate, both on the controller thread; the other calls
    // of the device side come from that thread or the volume helper while the engine runs.
    std::unique_ptr<AudioDeviceModule> m_pDevices;
    bool m_bDtmfFeedback = true;
    bool m_bDtmfDirectFeedback = false;
    bool m_bStereoSwapping = false;
    int m_iNextChannel = 0;
    std::map<int, std::unique_ptr<VoiceChannel>> m_mChannels;
    webrtc::VoiceEngineObserver* m_pObserver = nullptr;
    webrtc::VoEMediaProcess* m_pMixedPlayoutProcess = nullptr;
    webrtc::VoEMediaProcess* m_pMixedRecordingProcess = nullptr;
    VoiceAudioProcessing m_oAudioProcessing;
    int64_t m_iPlayoutClockMs = 0;
    // When the playout was last pulled (steady clock, ms; -1 never): the playout clock only
    // runs while the device pulls.
    int64_t m_iLastPullMs = -1;

    // Playout side.
    std::vector<int32_t> m_vMix;
    std::vector<int16_t> m_vMixOut;
    std::vector<int16_t> m_vChannelMixRate;
    std::vector<int16_t> m_vFarEnd;
    std::vector<int16_t> m_vPlayout;
    VoiceResampler m_oFarEndResampler;
    VoiceResampler m_oPlayoutResampler;
    // Recording side.
    std::vector<int16_t> m_vCapture;
    std::vector<int16_t> m_vProcessed;
    VoiceResampler m_oCaptureResampler;
};
