#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <webrtc/common_types.h>

#include "MediaUtility/LevelMeasure.h"
#include "media/voice/AudioDeviceInfo.h"
#include "media/voice/DeviceVolumeEntry.h"
#include "media/voice/Transport.h"
#include "media/voice/VoEMediaProcess.h"
#include "media/voice/VoiceChannelRecord.h"
#include "media/voice/VoiceEngine.h"
#include "media/voice/VoiceEngineObserver.h"
#include "platform/Event.h"
#include "support/AudioCommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyThread.h"
#include "support/MyTimer.h"
#include "support/MyTimerCallBack.h"

class MediaPacket;

// The local microphone must not reach the soft-phone and telephone mixes; recomputed by every
// outbound timer tick.
extern std::atomic<bool> g_bLocalMicBlocked;

// The client's front end to one voice engine. The media client makes five: instance 0 plays
// the meeting and captures the microphone, instance 3 takes the computer's own sound, and
// instances 1, 2 and 4 mix for the soft-phone participants, the telephone conference and
// streaming. Each received sender becomes a channel of its engine; what the engine encodes
// leaves through SendRtp as media packets for the network or for the other instances.
//
// Lock order: the engine's lock, then this object's main lock (channel records), the pool
// lock or the removal-list lock. Nothing here calls into the engine while holding one of
// its own locks.
class VoiceEngineWrapper : public webrtc::Transport,
                           public webrtc::VoiceEngineObserver,
                           public webrtc::VoEMediaProcess,
                           public webrtc::TraceCallback,
                           public MyTimerCallBack,
                           public MyThread {
public:
    static constexpr int AUDIOCORE_INSTANCE_INBOUND = 0;
    static constexpr int AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE = 1;
    static constexpr int AUDIOCORE_INSTANCE_OUTBOUND_TO_PSTN = 2;
    static constexpr int AUDIOCORE_INSTANCE_INBOUND_CAPTURE_SPEAKER = 3;
    static constexpr int AUDIOCORE_INSTANCE_OUTBOUND_TO_RECORDING = 4;

    static constexpr int DEFAULT_AUDIO_OPTIONS = 15;
    // The captured speaker sounds as the first id above the participants, so the per-user
    // channel table reaches one id beyond MAX_USER_ID.
    static constexpr int SPEAKER_CAPTURE_SENDER = MAX_USER;
    static constexpr int CHANNEL_POOL_START = 12;
    static constexpr int IDLE_FRAMES_BEFORE_REMOVAL = 400;
    static constexpr int RANKING_INTERVAL = 120;
    static constexpr int RTP_BUFFER_SIZE = 10240;
    static constexpr int MAX_VOICE_PAYLOAD = 10228;
    static constexpr int RING_BLOCKS = 4;
    static constexpr int RING_BLOCK_SAMPLES = 160;

    // Media commands. A device error asks the media client to look at the device lists
    // again; the microphone's measurement drives the media client's search for a microphone.
    static constexpr int SPEAKER_VOICE_ALL = AudioMediaCommand::SPEAKER_VOICE_ALL;
    static constexpr int MEDIA_RECORDING_DEVICE_ERROR = AudioMediaCommand::MEDIA_MIC_LIST_CHANGED;
    static constexpr int MEDIA_PLAYOUT_DEVICE_ERROR = AudioMediaCommand::MEDIA_SPEAKER_LIST_CHANGED;
    static constexpr int MEDIA_REMOVE_CHANNEL = AudioMediaCommand::MEDIA_REMOVE_CHANNEL;
    static constexpr int MEDIA_INTERNAL_VOICE = AudioMediaCommand::MEDIA_INTERNAL_VOICE;
    static constexpr int MEDIA_START_MIC_SEARCH = AudioMediaCommand::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE;
    static constexpr int MEDIA_MIC_MEASUREMENT = AudioMediaCommand::SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE;
    // Meeting commands.
    static constexpr int PARTICIPANT_VOICE_VIA_ROUTER = MeetingCommand::PARTICIPANT_VOICE_VIA_ROUTER;
    static constexpr int PARTICIPANT_UPDATE_MIC_STATUS_SELF = MeetingCommand::PARTICIPANT_UPDATE_MIC_STATUS_SELF;
    static constexpr int MEDIA_CAPTURE_SPEAKER = AudioMediaCommand::MEDIA_CAPTURE_SPEAKER;

    // Volume bounds (of 255) and the automatic gain step.
    static constexpr double SPEAKER_LOWER_BOUND = 0.4;
    static constexpr double MIC_LOWER_BOUND = 0.25;
    static constexpr double UPPER_BOUND = 0.6;
    static constexpr int UPPER_VOLUME = 153;
    static constexpr int GAIN_STEP_FLOOR = 25;
    static constexpr size_t STORED_VOLUMES_MAX = 10239;
    // Loopback results.
    static constexpr int CAPTURE_STOPPED = 0;
    static constexpr int CAPTURE_NO_DEVICE = 2;
    static constexpr int CAPTURE_FORMAT_UNKNOWN = 7;
    static constexpr int CAPTURE_INIT_FAILED = 8;
    static constexpr int CAPTURE_START_FAILED = 13;
    static constexpr int CAPTURE_STREAM_FAILED = 15;
    static constexpr int CAPTURE_DEFAULT_CHANGED = 16;
    static constexpr int CAPTURE_RESTART_DELAY_MS = 1000;

    VoiceEngineWrapper();
    ~VoiceEngineWrapper() override;

    // Set-up and shutdown.
    bool InitVoiceEngine(int iAudioLayers);
    bool SetOptions(int iOptions);
    void SetupSendChannel();
    bool SetTimer(bool bOn);
    void RegisterMediaProcess();
    void Shutdown();

    // Devices (instance 0): lists, selection by unique id, the user's own settings kept and
    // put back, volumes within bounds, the stored volume lists, the microphone search.
    bool GetMicList(std::vector<AudioDeviceInfo>& vList);
    bool GetSpeakerList(std::vector<AudioDeviceInfo>& vList);
    bool SetDefaultAudioDevices(bool bMicrophone);
    bool SetMicDevice(const AudioDeviceInfo& uDevice);
    bool SetSpeakerDevice(const AudioDeviceInfo& uDevice);
    bool GetMatchedSpeaker(const AudioDeviceInfo& uMicrophone, AudioDeviceInfo& uSpeaker);
    void InitSearchSuitableMic(bool bAfterError);
    void ProcessSearchSuitableMic(int iMeasurement);
    bool SetDeviceVolume(bool bMicrophone, int iVolume, bool bSave);
    bool GetDeviceVolume(bool bMicrophone, int& iVolume);
    void AdjustDeviceVolume(bool bMicrophone);
    void LoadDeviceVolumes(bool bMicrophone);
    void SaveDeviceVolumes(bool bMicrophone);
    bool GetMicrophoneBoost(bool& bOn);
    bool SetMicrophoneBoost(bool bOn);
    AudioDeviceInfo GetCurrentMic();
    // The lists as last enumerated, copied under the device-list lock.
    std::vector<AudioDeviceInfo> CopyMicList();
    std::vector<AudioDeviceInfo> CopySpeakerList();
    AudioDeviceInfo GetCurrentSpeaker();
    std::vector<DeviceVolumeEntry> GetVolumeList(bool bMicrophone);

    // The stored volume list: "name TAB uid TAB volume CR" per device. Parsing keeps records
    // of exactly three fields with a decimal volume; formatting leaves out entries whose
    // texts are empty or could not be read back.
    static std::vector<DeviceVolumeEntry> ParseDeviceVolumes(const std::string& sText);
    static std::string FormatDeviceVolumes(const std::vector<DeviceVolumeEntry>& vList);
    static bool StorableDeviceText(const std::string& sText);
    // Levenshtein distance over bytes.
    static int EditDistance(const std::string& a, const std::string& b);
    // The search's result among the measured microphones (all above 0); uBest when no rule
    // picks one.
    static AudioDeviceInfo ChooseSearchResult(const std::vector<DeviceVolumeEntry>& vMeasured, const AudioDeviceInfo& uBest);

    // Speaker loopback capture (instance 3).
    struct LoopbackFormat {
        int m_iRate = 0;
        int m_iChannels = 0;
        int m_iBlockAlign = 0;
        int m_iAvgBytesPerSec = 0;
        int m_iBlockBytes = 0;
    };
    // Starts (true) or stops the capture; the device named is not used: the capture follows
    // the default playback device.
    bool CaptureSpeaker(bool bStart, const AudioDeviceInfo* pSpeaker = nullptr);
    // Media command 41: sender 0 starts the capture, any other sender stops it.
    bool OnCaptureSpeakerCommand(int iSenderId);
    int CaptureSpeakerFunction();
    int GetLastCaptureResult() const { return m_iLastCaptureResult; }
    // The device's format as delivered: 16-bit integers, at most two channels.
    static LoopbackFormat CoerceLoopbackFormat(int iRate, int iChannels);
    // One 10-ms block from a packet: its first 10 ms, zero-padded when shorter.
    static void FillLoopbackBlock(const uint8_t* pData, size_t iBytes, const LoopbackFormat& uFormat,
                                  std::vector<uint8_t>& vBlock);

    // Voice.
    void ReceiveVoicePacket(const MediaPacket& oPacket);
    bool RemoveChannel(int iChannel, int iUserId);
    void RouteInternalVoice(int iSenderId, const uint8_t* pPacket, int iLength);
    bool ReceiveInternalVoice(int iSenderId, const uint8_t* pPacket, int iLength);
    void RankSpeakers();
    void PostStreamingAudio(const int16_t* pSamples, int iCount);
    // Whether the streaming mix is wanted.
    static bool IsStreamingActive();

    // webrtc::Transport.
    bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;
    // webrtc::VoiceEngineObserver.
    void CallbackOnError(int channel, int errCode) override;
    // webrtc::VoEMediaProcess.
    void Process(int channel, webrtc::ProcessingTypes type, int16_t audio10ms[], size_t length, int samplingFreq,
                 bool isStereo) override;
    // webrtc::TraceCallback.
    void Print(webrtc::TraceLevel level, const char* message, int length) override;
    // MyTimerCallBack.
    void OnTimer() override;

    // Test support.
    static void ResetRankingState();
    VoiceEngine* GetVoiceEngine() { return m_voice_engine.get(); }
    bool IsInitialized() const { return m_bInitialized; }
    int GetSendChannel() const { return m_iSendChannel; }
    int GetUserChannel(int iUserId) const;
    bool GetChannelRecord(int iChannel, VoiceChannelRecord& uRecord);
    size_t GetPoolSize();
    size_t GetRemovalListSize();
    const webrtc::CodecInst& GetSendCodecRecord() const { return m_uSendCodec; }
    int GetSendCodecKind() const { return m_iSendCodecKind; }
    bool IsPSTN() const { return m_bPSTN; }
    const webrtc::AgcConfig& GetDefaultAgcConfig() const { return m_default_agc_config_; }
    int GetTargetDBFS() const { return m_iTargetDBFS; }
    int GetMaxAverageMicVolumeInFrame() const { return m_iMaxAverageMicVolumeInFrame; }
    bool IsMicSilent() const { return m_bMicSilence; }
    void SetMicSilence() { m_bMicSilence = true; }
    void ClearMicSilence() { m_bMicSilence = false; }

    // Set by the controller before InitVoiceEngine.
    int m_iAudioCoreInstId = AUDIOCORE_INSTANCE_INBOUND;
    // The outbound instances, given to instances 0 and 3 by the controller.
    VoiceEngineWrapper* m_oOutboundVoiceToSoftPhone = nullptr;
    VoiceEngineWrapper* m_oOutboundVoiceToPSTN = nullptr;
    VoiceEngineWrapper* m_oOutboundVoiceToRecording = nullptr;
    // The microphone search of the device handling (read here to decide on command 190).
    std::atomic<bool> m_bSearching {false};
    std::atomic<bool> m_bFirstMeasurementPending {false};

protected:
    // The speaker loopback capture's thread.
    void Run() override;

private:
    int TakeChannel();
    void ReturnChannel(int iChannel);
    // Takes a channel for a new sender and starts it; -1 (everything undone) on failure.
    int StartChannelFor(int iSenderId, bool bPSTN, bool bReselectSpeaker, const char* sAddedFormat);
    void MeasurePlayout(int iChannel, const int16_t* pSamples, size_t iLength);
    void ProcessMixedPlayout(int16_t* pSamples, size_t iLength, int iRate);
    void ProcessMixedRecording(const int16_t* pSamples, size_t iLength);
    void SendToNetwork(const uint8_t* pPacket, size_t iLength);
    void WrapInternalVoice(const uint8_t* pPacket, size_t iLength);
    static bool IsMicLive();
    // Device helpers (VoiceEngineWrapperDevices.cpp).
    bool HasDevice(bool bMicrophone);
    void RestoreCurrentSpeaker();
    void RestoreCurrentMicrophone();
    void TakeNewSpeaker(const AudioDeviceInfo& uDevice);
    void TakeNewMicrophone(const AudioDeviceInfo& uDevice);
    void ReportMicSystemMute(bool bMuted);
    bool SelectNextCandidate(bool bMakeBest);
    void FinishSearch(const AudioDeviceInfo& uResult);
    void ApplyGainStep();
    void WriteConfigText(const char* sKey, const std::string& sValue);
    void StopCapture();

    std::unique_ptr<VoiceEngine> m_voice_engine;
    // Read by the device's recording thread (SendRtp), which runs until the engine is
    // terminated, after Shutdown has cleared this.
    std::atomic<bool> m_bInitialized{false};
    bool m_bVistaOrLater = false;
    int m_iSendChannel = -1;
    webrtc::AgcConfig m_default_agc_config_ {3, 9, true};
    int m_iTargetDBFS = 3;
    int m_iMaxAverageMicVolumeInFrame = 5000;

    webrtc::CodecInst m_uSendCodec {};
    int m_iSendCodecKind = 5;
    bool m_bPSTN = false;
    int m_iPacketSize = 960;
    uint16_t m_hSequenceNumber = 0;
    uint32_t m_uTimeStamp = 0;

    // The per-user channel table: used on the controller thread only.
    std::vector<int> m_vUserChannel;
    std::map<int, VoiceChannelRecord> m_mChannelRecord;
    // Guards m_mChannelRecord.
    std::mutex m_uMainLock;
    std::deque<int> m_vChannelPool;
    // Guards m_vChannelPool.
    std::mutex m_uPoolLock;
    std::map<int, int> m_mRemovalList;
    // Guards m_mRemovalList.
    std::mutex m_uRemovalLock;

    std::unique_ptr<MyTimer> m_oTimer;
    std::vector<int16_t> m_vTimerBlock;
    std::vector<uint8_t> m_vRtpBuffer;
    std::vector<uint8_t> m_vSendBuffer;

    std::atomic<bool> m_bMicSilence {false};
    LevelMeasure m_oMicMeasure;
    LevelMeasure m_oSpeakerMeasure;
    std::array<int16_t, RING_BLOCKS * RING_BLOCK_SAMPLES> m_vMicRing {};
    int m_iMicRingBlocks = 0;
    std::array<int16_t, RING_BLOCKS * RING_BLOCK_SAMPLES> m_vSpeakerRing {};
    int m_iSpeakerRingBlocks = 0;

    // Devices. The lists and the current devices under the device-list lock; the volume
    // lists and the maps of the user's own settings under the volume lock (the gain step
    // changes them on the engine's audio thread).
    std::mutex m_uDeviceListLock;
    std::vector<AudioDeviceInfo> m_vMicList;
    std::vector<AudioDeviceInfo> m_vSpeakerList;
    AudioDeviceInfo m_uCurrentMic;
    AudioDeviceInfo m_uCurrentSpeaker;
    // Guards the volume lists and the maps of the user's own settings below.
    std::mutex m_uVolumeLock;
    std::vector<DeviceVolumeEntry> m_vMicVolumeList;
    std::vector<DeviceVolumeEntry> m_vSpeakerVolumeList;
    std::map<std::string, int> m_mSpeakerVolume;
    std::map<std::string, bool> m_mMicMute;
    std::map<std::string, bool> m_mSpeakerMute;
    std::map<std::string, bool> m_mMicBoost;
    // The search: controller thread only.
    std::deque<AudioDeviceInfo> m_dCandidates;
    std::vector<DeviceVolumeEntry> m_vMeasured;
    AudioDeviceInfo m_uBestCandidate;
    int m_iBestMeasurement = 0;

    // Loopback capture.
    std::unique_ptr<Event> m_hStopEvent;
    std::atomic<int> m_iLastCaptureResult {-1};
};
