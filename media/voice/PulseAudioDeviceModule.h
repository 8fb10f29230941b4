#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "media/voice/AudioDeviceModule.h"
#include "platform/Event.h"
#include "platform/PulseAudioClient.h"

// The sound devices of a PulseAudio server (or PipeWire's PulseAudio server). Sinks are the
// speakers, sources without the sinks' monitors the microphones; names are the descriptions
// people see, unique ids the server's device names.
//
// Each direction runs on its own thread at normal priority (no real-time class): the playout
// thread asks the engine for 10 ms whenever the server wants that much, the recording thread
// hands each 10 ms it gets to the engine. A changed selection reopens the stream on the new
// device; a failed stream is reported once and reopened after a pause. Without a selection
// the recording thread follows the server's default source while it is a microphone, and
// records nothing while there is none.
//
// Microphone boost: PulseAudio has no boost switch of its own (a card's "Mic Boost" element
// is not reachable through it), so the boost is the microphone's volume raised above normal
// by MIC_BOOST_DB in the server's software amplification. The 0 to 255 volume the engine
// reads and sets stays the same whether the boost is on or off.
class PulseAudioDeviceModule : public AudioDeviceModule {
public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int BLOCK_SAMPLES = 160;
    static constexpr int BLOCK_BYTES = BLOCK_SAMPLES * 2;
    // Playout holds 40 ms at the server. Recording keeps up to 2.5 s: the engine takes blocks
    // as fast as they come, so a backlog only builds while it falls behind, but some sources
    // (virtual ones, network ones) deliver seconds at once and must not lose them.
    static constexpr int PLAYOUT_BUFFER_BYTES = 4 * BLOCK_BYTES;
    static constexpr int RECORD_BUFFER_BYTES = 250 * BLOCK_BYTES;
    static constexpr int REOPEN_PAUSE_MS = 500;
    static constexpr int MUTE_POLL_BLOCKS = 50;
    // About what the server's own mixers offer above 100 % (their top, 153 %, is +11 dB);
    // more makes ordinary speech clip.
    static constexpr double MIC_BOOST_DB = 10.0;

    PulseAudioDeviceModule();
    ~PulseAudioDeviceModule() override;

    bool Init() override;
    void Terminate() override;
    bool ListDevices(bool bMicrophone, std::vector<Device>& vDevices) override;
    bool SelectDevice(bool bMicrophone, const std::string& sUid) override;
    bool CurrentDevice(bool bMicrophone, Device& uDevice) override;
    bool GetVolume(bool bMicrophone, int& iVolume) override;
    bool SetVolume(bool bMicrophone, int iVolume) override;
    bool GetMute(bool bMicrophone, bool& bMuted) override;
    bool SetMute(bool bMicrophone, bool bMuted) override;
    bool GetInputMuteSeen(bool& bMuted) override;
    bool GetBoost(bool& bOn) override;
    bool SetBoost(bool bOn) override;
    bool StartPlayout(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError) override;
    bool StartRecording(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError) override;
    void StopPlayout() override;
    void StopRecording() override;
    bool IsPlaying() const override { return m_uPlayout.m_bRunning; }
    bool IsRecording() const override { return m_uRecording.m_bRunning; }

private:
    struct Direction {
        std::thread m_hThread;
        std::atomic<bool> m_bRunning {false};
        std::atomic<bool> m_bStop {false};
        Event m_hWake {true, false};
        // Moves on with every selection, so the thread knows to reopen.
        std::atomic<uint64_t> m_uGeneration {0};
        std::string m_sUid;  // empty: the server's default
    };

    // The selected device, or the server's default; a sink's monitor is never the default
    // microphone.
    bool ResolveUid(bool bMicrophone, std::string& sUid);
    bool HasMicrophone();
    bool IsMonitor(const std::string& sSource);
    void PlayoutLoop(webrtc::AudioTransport* pTransport, std::function<void(int)> fnError);
    void RecordingLoop(webrtc::AudioTransport* pTransport, std::function<void(int)> fnError);
    void Stop(Direction& uDirection);
    bool IsBoosted(const std::string& sUid);

    std::unique_ptr<PulseAudioClient> m_pClient;
    // Refreshed by the recording thread twice a second, and by SetMute.
    std::atomic<int> m_iInputMuteSeen {-1};
    // Guards m_uPlayout and m_uRecording.
    std::mutex m_uSelectionLock;
    std::mutex m_uBoostLock;  // guards m_setBoosted
    // The microphones (server names) whose volume carries the boost.
    std::set<std::string> m_setBoosted;
    Direction m_uPlayout;
    Direction m_uRecording;
};
