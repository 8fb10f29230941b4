#pragma once

#include <atomic>
#include <string>

#include "media/MediaPacket.h"
#include "support/AudioCommands.h"
#include "support/MyThread.h"

class VoiceEngineWrapper;

// The volume thread's queue (MediaPacket items of commands 27 to 30); made by the first
// MediaClientControllerHelper and kept.
extern std::atomic<MediaPacketQueue*> g_oMediaClientHelperQueue;

// The media client's volume thread: reads and sets the microphone's and the speaker's control
// volume (commands 27 to 30 from g_oMediaClientHelperQueue), so that the packet loop never
// waits on the audio device. Runs at normal priority.
class MediaClientControllerHelper : public MyThread {
public:
    // The front end's report of a device volume (0 to 65535) for the microphone (bMicrophone)
    // or the speaker; installed by the layer that owns the GUI (null: not reported).
    using ReportVolumeFunction = void (*)(const std::string& sName, const std::string& sUid, bool bMicrophone,
                                          int iVolume);
    static inline std::atomic<ReportVolumeFunction> m_pReportVolume{nullptr};
    // The 'M' commands this thread serves; the controller passes them on unchanged.
    static constexpr int SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE;
    static constexpr int SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE = AudioMediaCommand::SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE;
    // The volume reported when the device cannot tell it (of 255).
    static constexpr int UNREADABLE_VOLUME = 128;

    // Works on oInboundVoice (the controller's inbound engine); makes g_oMediaClientHelperQueue
    // when none exists yet.
    explicit MediaClientControllerHelper(VoiceEngineWrapper* oInboundVoice);
    // Stops the thread (when it runs) and joins it.
    ~MediaClientControllerHelper() override;

    // Sets the stop flag and wakes the thread.
    void RequestStop();
    // Clears the stop flag before the thread starts.
    void ClearStop() { m_bStop = false; }

    // Handles one item (test support; the thread's step) and frees it.
    void ProcessItem(const MediaPacket& oMediaPacket);

protected:
    void Run() override;

private:
    std::atomic<bool> m_bStop{true};
    VoiceEngineWrapper* m_oInboundVoice;
};
