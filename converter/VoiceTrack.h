#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/ConversionAccount.h"
#include "converter/SpeexDecoder.h"
#include "media/HandleDeleters.h"

class PlayTimePacket;

// The recorded voice as the output's sound: each tick's Speex packet (or, without one, the
// decoder's concealment) decoded at 16,000 Hz and resampled to exactly one tick of 48,000 Hz.
//
// The resampler is most of what a tick costs the replay when the screen stands still, so the
// voice of the ticks to come may be decoded on a worker while the replay draws and hands over
// this one (RunAhead, up to TICKS_AHEAD ticks). The decoder and the resampler keep their history
// from tick to tick and are used by one thread at a time, in tick order: the sound is the same
// with or without the worker.
//
// Set-up: Setup (decoder and resampler). Work: DecodeTick per tick, RunAhead with the slots of
// the ticks after it as they become known. Close: Close, which waits for the worker and forgets
// what ran ahead (safe on every exit path; the destructor ends the worker); the history stays,
// so one track serves one conversion.
class VoiceTrack {
public:
    static constexpr int OUTPUT_SAMPLE_RATE = 48000;
    // Every tick is 100 ms of output: 4,800 samples at 48,000 Hz.
    static constexpr int SAMPLES_PER_TICK = 4800;
    static constexpr int VOICE_FRAME_SIZE = 320;
    static constexpr int VOICE_SAMPLE_RATE = 16000;
    static constexpr int VOICE_FRAMES_PER_PACKET = 5;

    // Ticks decoded ahead at most: enough for the worker to keep ahead of a replay that has
    // nothing else to do, a few tens of kB.
    static constexpr size_t TICKS_AHEAD = 8;

    explicit VoiceTrack(ConversionAccount& rAccount);
    ~VoiceTrack();
    VoiceTrack(const VoiceTrack&) = delete;
    VoiceTrack& operator=(const VoiceTrack&) = delete;

    void Setup();
    // Fills aOutput with SAMPLES_PER_TICK samples for the tick: what ran ahead for pSlot, or
    // decoded now.
    void DecodeTick(PlayTimePacket* pSlot, int16_t* aOutput);
    // Queues pSlot's voice for the worker, behind the ticks queued already (a slot queued already
    // is passed over; null: nothing to do). The slots are given in the order the replay will
    // reach them, each after DecodeTick of the tick before the first one queued. False when no
    // more may be queued now. The packet is copied: the worker never reads the slot.
    bool RunAhead(const PlayTimePacket* pSlot);
    void Close();

private:
    struct Tick {
        const PlayTimePacket* pSlot = nullptr;  // only compared, never read by the worker
        std::vector<uint8_t> sPacket;           // empty: no packet, the decoder conceals
        bool bPacket = false;
        bool bDecoded = false;  // a frame of the packet decoded (set by Decode)
        bool bStarted = false;
        bool bDone = false;
        int16_t aSamples[SAMPLES_PER_TICK];
    };
    // The tick's voice as it was recorded (replay thread).
    static void Describe(const PlayTimePacket* pSlot, Tick& rTick);
    // Decodes and resamples rTick (on the thread that holds the decoder).
    void Decode(Tick& rTick);
    void WorkerMain();
    // The tick ahead for pSlot once it is decoded; null when it did not run ahead. What ran
    // ahead for other slots is dropped.
    std::unique_ptr<Tick> TakeAhead(const PlayTimePacket* pSlot);
    // Waits for the tick being decoded and forgets every tick ahead (under m_uLock).
    void DropAhead(std::unique_lock<std::mutex>& rLock);

    ConversionAccount& m_rAccount;
    SpeexDecoder m_oSpeexDecoder;
    SpeexResamplerPtr m_pResampler;
    Tick m_uInLine;  // replay thread
    std::vector<std::unique_ptr<Tick>> m_uSpares;  // replay thread: ticks taken, for the next ones

    // Guards what follows; m_uWork and m_uDone wait on it.
    std::mutex m_uLock;
    std::condition_variable m_uWork;  // worker: a tick arrived, or the end
    std::condition_variable m_uDone;  // replay: a tick ahead was decoded
    std::deque<std::unique_ptr<Tick>> m_uAhead;  // in the replay's order
    bool m_bQuit = false;
    bool m_bReplayDecodes = false;  // the replay took the first tick ahead before the worker did
    bool m_bNoWorker = false;  // the thread could not be started: every tick is decoded in line
    std::thread m_uWorker;
};
