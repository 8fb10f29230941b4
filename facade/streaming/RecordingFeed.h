#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "facade/streaming/AudioPiece.h"
#include "Recording/Player/RecordingItem.h"

// The queue through which the voice engine, the video client and both sides of screen sharing
// hand their data to the meeting recorder (which is outside the system and takes the items).
// Items and chunks belong to the feed once pushed; the consumer frees what it takes.
class RecordingFeed {
public:
    RecordingFeed() = default;
    ~RecordingFeed();
    RecordingFeed(const RecordingFeed&) = delete;
    RecordingFeed& operator=(const RecordingFeed&) = delete;

    // The recorder's set-up: chunk size and the accumulation buffer.
    void Prepare(int iSamplesPerFrame, int iChannels);

    bool PushScreenDelta(RecordingItem* pItem);
    bool PushVideoPacket(RecordingItem* pItem);
    // Copies the piece; the caller keeps it in every case.
    bool PushAudio(const AudioPiece& uPiece);

    // Consumer side: everything queued so far, in order.
    std::deque<AudioPiece*> TakeAudio();
    std::deque<RecordingItem*> TakeVideo();
    std::deque<RecordingItem*> TakeScreen();
    static void FreeAudioChunk(AudioPiece* pChunk);

    std::atomic<bool> m_bActive {false};
    int m_iSamplesPerFrame = 0;
    int m_iChannels = 0;
    std::vector<uint8_t> m_pAudioBuffer;
    size_t m_iAudioBufferedBytes = 0;

private:
    // Guards m_lAudio. The three queue locks are never held together.
    std::mutex m_uAudioLock;
    std::deque<AudioPiece*> m_lAudio;
    // Guards m_lVideo.
    std::mutex m_uVideoLock;
    std::deque<RecordingItem*> m_lVideo;
    // Guards m_lScreen.
    std::mutex m_uScreenLock;
    std::deque<RecordingItem*> m_lScreen;
};
