#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <netinet/in.h>

#include "media/voice/AudioDeviceInfo.h"
#include "media/voice/MediaClientBase.h"
#include "media/voice/MediaClientControllerHelper.h"
#include "media/MediaPacket.h"
#include "support/AudioCommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyThread.h"

class MediaClient;
class MediaClientController;
class MediaDeviceMonitor;
class TestSoundClient;
class VoiceEngineWrapper;

// ---- The media client's process-wide state ---------------------------------------------------
// The running objects (null while none runs).
extern std::atomic<MediaClient*> g_oMediaClient;
extern std::atomic<MediaClientController*> g_oMediaClientController;
extern std::atomic<MediaDeviceMonitor*> g_oMediaDeviceMonitor;
extern std::atomic<TestSoundClient*> g_oTestSoundClient;
// The media packet queue. Made by the first MediaClient and kept for the process.
extern std::atomic<MediaPacketQueue*> g_oMediaClientQueue;
// The router's media port and the audio conferencing server's (MediaClient::Initialize).
extern sockaddr_in g_uRouterUDPAddress;
extern sockaddr_in g_uPSTNUDPAddress;
extern std::atomic<bool> g_bAutoAdjustMicVolume;
// "<__UDP_AUDIO_OK__>" as last seen or written.
extern std::atomic<bool> g_bUdpAudioOk;
extern std::atomic<bool> g_bMediaClientReady;
extern std::atomic<bool> g_bMediaPacketLoopRunning;
// A heartbeat found the meeting connection lost: no firewall warning from then on.
extern std::atomic<bool> g_bNoUdpWarning;
extern std::atomic<bool> g_bUdpAudioWarningShown;
extern std::atomic<bool> g_bPSTNWarningShown;
extern std::atomic<int> g_iMicSilentCount;

// The media client's engines and its packet loop. The thread makes the five voice engines,
// chooses the devices, starts the volume thread and then takes media packets ('M') from
// g_oMediaClientQueue until it is stopped: voice frames are played at once, device commands
// carried out, volume requests passed to the volume thread, and every media heartbeat checks
// that voice passes UDP to the meeting router and the audio conferencing server.
class MediaClientController : public MyThread, public MediaClientBase {
public:
    // The 'M' command vocabulary, by the names of its list.
    static constexpr int SPEAKER_VOICE_ALL = AudioMediaCommand::SPEAKER_VOICE_ALL;
    static constexpr int SPEAKER_VOICE_ALL_2 = AudioMediaCommand::SPEAKER_VOICE_ALL_2;
    static constexpr int MEDIA_HEART_BEAT = AudioMediaCommand::MEDIA_HEART_BEAT;
    static constexpr int ROUTER_MEDIA_HEART_BEAT_PARTICIPANT = AudioMediaCommand::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT;
    static constexpr int PARTICIPANT_MEDIA_HEART_BEAT_ROUTER = AudioMediaCommand::PARTICIPANT_MEDIA_HEART_BEAT_ROUTER;
    static constexpr int PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL = AudioMediaCommand::PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL;
    static constexpr int SELF_SET_MIC_DEVICE = AudioMediaCommand::SELF_SET_MIC_DEVICE;
    static constexpr int SELF_SET_SPEAKER_DEVICE = AudioMediaCommand::SELF_SET_SPEAKER_DEVICE;
    static constexpr int SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_RESTORE_MIC_DEVICE = AudioMediaCommand::SELF_RESTORE_MIC_DEVICE;
    static constexpr int SELF_RESTORE_SPEAKER_DEVICE = AudioMediaCommand::SELF_RESTORE_SPEAKER_DEVICE;
    static constexpr int SELF_MATCH_SPEAKER_DEIVCE = AudioMediaCommand::SELF_MATCH_SPEAKER_DEIVCE;
    static constexpr int SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE = AudioMediaCommand::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE;
    static constexpr int SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE = AudioMediaCommand::SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE;
    static constexpr int ACROUTER_MEDIA_HEART_BEAT_WCCLIENT = AudioMediaCommand::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT;
    static constexpr int WCCLIENT_MEDIA_HEART_BEAT_ACROUTER = AudioMediaCommand::WCCLIENT_MEDIA_HEART_BEAT_ACROUTER;
    static constexpr int MEDIA_MIC_LIST_CHANGED = AudioMediaCommand::MEDIA_MIC_LIST_CHANGED;
    static constexpr int MEDIA_SPEAKER_LIST_CHANGED = AudioMediaCommand::MEDIA_SPEAKER_LIST_CHANGED;
    static constexpr int MEDIA_REMOVE_CHANNEL = AudioMediaCommand::MEDIA_REMOVE_CHANNEL;
    static constexpr int MEDIA_CAPTURE_SPEAKER = AudioMediaCommand::MEDIA_CAPTURE_SPEAKER;
    static constexpr int MEDIA_INTERNAL_VOICE = AudioMediaCommand::MEDIA_INTERNAL_VOICE;
    // The meeting command that carries a probe (and voice) over the meeting connection.
    static constexpr int PARTICIPANT_VOICE_VIA_ROUTER = MeetingCommand::PARTICIPANT_VOICE_VIA_ROUTER;

    static constexpr int HEADER_SIZE = 15;
    static constexpr int ROUTER_PROBES = 2;
    static constexpr int PSTN_PROBES = 3;
    static constexpr int MIC_SILENT_REPORTS = 32;

    // The client's audio-device flag (g_bEnableAudioDevice of the layer that reads the
    // configuration), cleared while the engines are made and set when all five were; null:
    // only the configuration key is written.
    static inline std::atomic<std::atomic<bool>*> m_pEnableAudioDevice{nullptr};
    // Where a device command waits before it is put back while the engine is busy (ms).
    static inline std::atomic<int> m_iRetryDelayMs{10};

    MediaClientController();
    // Stops the thread (when it runs) and joins it.
    ~MediaClientController() override;

    // Asks the loop to end: sets the stop flag and wakes the queue. The thread then shuts the
    // engines down and stops the volume thread; Join waits for that.
    void RequestStop();
    bool IsStopRequested() const { return m_bStop.load(); }
    // Whether the engines were all made (false before, and after a failure).
    bool EnginesReady() const { return m_bEnginesReady.load(); }

    // The thread's start-up: the five engines made in the order 0, 3, 1, 2, 4 (with
    // "<__ENABLE_AUDIO_DEVICE__>" at "N" meanwhile), connected, devices chosen, timers and
    // the volume thread started. False (GUI message 5169 posted) when an engine fails.
    bool StartEngines();
    // Stops the speaker capture, the timers, the engines and the volume thread.
    void ShutdownEngines();
    // The packet loop (the thread's body after the start-up).
    void MediaClientControllerMain();
    // One batch the loop took from the queue: each item checked and handled, in order;
    // playout held at the start of the batch is released at its end.
    void ProcessBatch(MediaPacketQueue::ItemList& vItems);
    // Handles one packet; it is freed here unless it is passed on to another queue.
    void ProcessMediaPacket(OwnedMediaPacket oMediaPacket);
    // Chooses the speaker and the microphone at start.
    void PreSetAudioDevice();
    // The inbound engine's devices: enumerated again (bRefresh), or its last list copied under
    // the engine's device lock. False when the inbound engine does not exist.
    bool GetMicList(std::vector<AudioDeviceInfo>& vList, bool bRefresh);
    bool GetSpeakerList(std::vector<AudioDeviceInfo>& vList, bool bRefresh);

    // Reads the 15-byte header of a received 'M' packet into oPacket (bounds-checked) and
    // points the payload behind it. False when the bytes are too short, the payload length
    // does not match the size exactly, or the sender is above MAX_USER.
    static bool DecodeHeader(const char* sBuffer, int64_t iLength, MediaPacket& oPacket);
    // Whether a datagram came from the meeting router's media address and port or from the
    // audio conferencing server's; anything else that reaches the UDP socket is nobody's voice.
    static bool IsFromAudioPeer(const sockaddr_in& uFrom);
    // The recording and streaming mix wants the voice.
    static bool RecordingWanted();

    // The engines (test support and the device monitor); null before they are made.
    VoiceEngineWrapper* GetInboundVoice() { return m_oInboundVoice.get(); }
    VoiceEngineWrapper* GetInboundCaptureSpeaker() { return m_oInboundCaptureSpeaker.get(); }
    VoiceEngineWrapper* GetOutboundVoiceToSoftPhone() { return m_oOutboundVoiceToSoftPhone.get(); }
    VoiceEngineWrapper* GetOutboundVoiceToPSTN() { return m_oOutboundVoiceToPSTN.get(); }
    VoiceEngineWrapper* GetOutboundVoiceToRecording() { return m_oOutboundVoiceToRecording.get(); }
    int GetRouterProbeCount() const { return m_iRouterProbeCount; }
    int GetPSTNProbeCount() const { return m_iPSTNProbeCount; }
    bool IsPlayoutHeld() const { return m_bHoldPlayout; }
    bool IsUdpAudioSeen() const { return m_bUdpAudioSeen; }
    // Voice frames handed to the inbound engine; datagrams dropped by the header, address or
    // sender check; carried packets refused by their sender.
    uint64_t GetPlayedFrames() const { return m_uPlayedFrames.load(); }
    uint64_t GetDroppedDatagrams() const { return m_uDroppedDatagrams.load(); }
    uint64_t GetRefusedCarried() const { return m_uRefusedCarried.load(); }

    // Test support: makes the controller act on packets without engines (the loop runs on
    // the caller's thread; nothing is played).
    void SetHoldPlayout(bool bHold) { m_bHoldPlayout = bHold; }
    // Test support: the engine instance whose initialisation is taken as failed (-1: none).
    static inline std::atomic<int> m_iFailingEngineForTesting{-1};
    // Forgets the once-only flags of the process-wide state.
    static void ResetForTesting();

protected:
    void Run() override;

private:
    bool CreateEngines();
    // The checks of a packet with a buffer before it acts: a datagram's address, the header,
    // and for a datagram or a carried packet its sender. False (counted and, where it says
    // something, logged) when the packet is to be dropped.
    bool TakeReceived(MediaPacket& oPacket);
    // True, with a log line, when a packet from the network may not act: its command is local
    // or only sent, a participant's carried packet names another sender inside, or its sender
    // is not one the command's row names. iOuterSender is the carrier's sender, or -1 for a
    // datagram.
    static bool IsRefusedFromNetwork(const MediaPacket& oPacket, int iOuterSender);
    void ProcessVoiceFrame(const MediaPacket& oMediaPacket);
    void ProcessHeartBeat(const MediaPacket& oMediaPacket);
    void CheckRouter();
    void CheckPSTN();
    void SendProbe(int iCommand, bool bFlag, int iFromUserId, const sockaddr_in& uAddress);
    void ShowRouterWarning();
    // Puts a device command back on the queue after the retry delay.
    void PutBack(OwnedMediaPacket oMediaPacket);
    void ProcessDeviceChange(bool bMicrophone);
    static void WriteUdpAudioOk(bool bOk);

    std::atomic<bool> m_bStop{false};
    int m_iRouterProbeCount = 0;
    int m_iPSTNProbeCount = 0;
    bool m_bHoldPlayout = false;
    bool m_bUdpAudioSeen = false;
    // The engines: made by this thread in CreateEngines and published by m_bEnginesReady;
    // another thread (the device monitor) reads them only after it has seen that set.
    std::unique_ptr<VoiceEngineWrapper> m_oInboundVoice;
    std::unique_ptr<VoiceEngineWrapper> m_oInboundCaptureSpeaker;
    std::unique_ptr<VoiceEngineWrapper> m_oOutboundVoiceToSoftPhone;
    std::unique_ptr<VoiceEngineWrapper> m_oOutboundVoiceToPSTN;
    std::unique_ptr<VoiceEngineWrapper> m_oOutboundVoiceToRecording;
    std::unique_ptr<MediaClientControllerHelper> m_oHelper;
    std::atomic<bool> m_bEnginesReady{false};
    std::atomic<uint64_t> m_uPlayedFrames{0};
    std::atomic<uint64_t> m_uDroppedDatagrams{0};
    std::atomic<uint64_t> m_uRefusedCarried{0};
    // Datagrams from strangers: logged at the first and at each power of two, since anyone
    // may send them as fast as the network carries them.
    uint64_t m_uStrangerDatagrams = 0;
};
