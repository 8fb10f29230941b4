#pragma once

#include <atomic>
#include <cstdint>

#include "media/MediaPacket.h"
#include "platform/Event.h"
#include "support/AudioCommands.h"
#include "support/MyThread.h"


// Plays the built-in speaker-test sound through the normal voice road: while the play flag
// is set, the wave (resource 436) is cut into 10 ms blocks that are queued one every 10 ms as
// voice packets (L16, 16,000 Hz) onto the media client's packet queue, which hands them to
// the playing engine like the voice of another participant.
//
// The blocks are taken in order and start again at the first after the last whole block; a
// shorter tail is never sent. Sequence numbers count every packet sent, from 1; the time
// stamp is 160 times the sequence number.
class TestSoundClient : public MyThread {
public:
    static constexpr int TEST_SOUND_RESOURCE_ID = 436;
    static constexpr int MEDIA_COMMAND_VOICE = AudioMediaCommand::SPEAKER_VOICE_ALL;
    static constexpr int CODEC_KIND_L16 = 6;
    static constexpr int SAMPLES_PER_BLOCK = 160;
    static constexpr int BLOCK_INTERVAL_MS = 10;
    static constexpr int IDLE_WAIT_MS = 100;

    TestSoundClient();
    // Stops and joins the thread.
    ~TestSoundClient() override;

    // Clears the stop flag, starts the thread and waits for it to run.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it. Safe to call more than once.
    void Stop();
    // The play flag: set, the sound plays in a loop from its start; cleared, nothing is sent.
    void SetPlaying(bool bPlay);
    bool IsPlaying() const { return m_bPlay.load(); }
    // Whether the thread has seen the play flag clear and sends nothing until it is set.
    bool IsIdle() const { return m_bIdle.load(); }

    // The queue the packets go to (the media client's packet queue); set before Start. Without
    // one, packets are dropped.
    MediaPacketQueue* m_pQueue = nullptr;
    // The wave to play; tests point it at a wave of their own.
    int m_iResourceId = TEST_SOUND_RESOURCE_ID;
    std::atomic<bool> m_bStop {false};
    std::atomic<bool> m_bPlay {false};
    // Packets queued so far (the next sequence number minus one).
    std::atomic<uint32_t> m_uPacketsSent {0};

private:
    std::atomic<bool> m_bIdle {false};

protected:
    void Run() override;

private:
    Event m_hWakeEvent;
};
