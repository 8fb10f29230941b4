#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "media/voice/AudioDeviceInfo.h"
#include "media/voice/MediaClientBase.h"
#include "platform/Event.h"
#include "support/AudioCommands.h"
#include "support/ClientBase.h"
#include "support/MyThread.h"

class PulseAudioClient;

// g_bMicExisted and g_bSpeakerExisted (support/ClientBase.h) are kept here.
// The speaker availability last sent to the meeting (command 188).
extern std::atomic<bool> g_bSpeakerAvailableReported;

// Follows the computer's sound devices while the media client runs. Sound-server events
// (sinks and sources added or removed, the default changed) mark the devices as changed, and
// the lists are read again on the next check, every three seconds; without events (no
// server to subscribe to) every check reads them. A device plugged in is switched to at once
// (a speaker silently; a microphone with a question to the user, whose "no" puts back the
// devices used before); the meeting hears whether a microphone (190) and a speaker (191)
// exist, and whether a speaker is available (188, only when that changes).
class MediaDeviceMonitor : public MyThread, public MediaClientBase {
public:
    static constexpr int WAIT_STEPS = 30;
    static constexpr int WAIT_STEP_MS = 100;

    // Media commands onto the media client's queue.
    static constexpr int SELF_SET_MIC_DEVICE = AudioMediaCommand::SELF_SET_MIC_DEVICE;
    static constexpr int SELF_SET_SPEAKER_DEVICE = AudioMediaCommand::SELF_SET_SPEAKER_DEVICE;
    static constexpr int SELF_RESTORE_MIC_DEVICE = AudioMediaCommand::SELF_RESTORE_MIC_DEVICE;
    static constexpr int SELF_RESTORE_SPEAKER_DEVICE = AudioMediaCommand::SELF_RESTORE_SPEAKER_DEVICE;

    // The question's kind and the yes answer, as the front end's message boxes number them.
    static constexpr int MESSAGE_BOX_QUESTION = 1;
    static constexpr int MESSAGE_BOX_YES = 6;
    // The new-microphone question, installed by the layer that owns the front end; it blocks
    // the monitor's thread until answered. Null: nobody to ask, the default answer (no).
    static inline int (*m_pShowMessageBox)(const char* sCaption, const char* sText, int iKind) = nullptr;

    MediaDeviceMonitor();
    // Stops and joins the thread.
    ~MediaDeviceMonitor() override;

    // Clears the stop flag, starts the thread and waits for it to run.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it. Safe to call more than once.
    void Stop();

    // Reads both lists anew and acts on what changed (only once the media client is ready and
    // automatic device selection is on). Always true.
    bool DetectDeviceChange();

    std::atomic<bool> m_bStop {false};
    // Set by the sound server's events.
    std::atomic<bool> m_bDeviceChanged {false};

protected:
    void Run() override;
    // The device lists anew (refreshed by the voice engine); false when they cannot be read.
    virtual bool ReadMicList(std::vector<AudioDeviceInfo>& vList);
    virtual bool ReadSpeakerList(std::vector<AudioDeviceInfo>& vList);

private:
    // Starts following the sound server's events; false when it cannot.
    bool Subscribe();
    void UpdateMicExisted(bool bExists);
    void UpdateSpeakerExisted(bool bExists);
    void QueueDeviceCommand(int iCommand, const AudioDeviceInfo* pDevice);

    std::vector<AudioDeviceInfo> m_vMicList;
    std::vector<AudioDeviceInfo> m_vSpeakerList;
    bool m_bMicListRead = false;
    bool m_bSpeakerListRead = false;
    // Stands for the notification client: the sound-server connection whose events we follow.
    std::unique_ptr<PulseAudioClient> m_pNotificationClient;
    Event m_hWakeEvent;
};
