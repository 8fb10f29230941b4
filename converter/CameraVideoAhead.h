#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/ConversionAccount.h"

struct CameraFrame;
class MeetingPacket;
class PlayTimePacket;

// The participants' camera video (VP9), decoded on worker threads one tick ahead of the replay:
// while the replay draws and hands over tick n, the workers decode the camera packets of tick
// n + 1, each sender's packets on one worker, the senders side by side. Every sender keeps one
// decoder, used by one thread at a time, so each decodes exactly the packets it would decode
// in line, in the same order; the frames come back in the order of the tick's packets, and
// the replay draws them only when it gets to that tick.
//
// Of a camera's packets in a tick only the last picture is converted for drawing; the earlier
// ones are decoded and let go. A camera the layout has no window for but the meeting's camera
// list names is decoded on (its pictures let go unconverted), a tick later than the shown ones,
// so that when it gets a window again it goes on from its current picture instead of waiting
// for a key frame that a webcam's stream may never send again; at most MAX_HIDDEN_DECODERS
// such decoders are kept, the one silent the longest let go first.
//
// A decoder that refuses a packet is replaced by a new one, which waits for a key frame. A
// packet whose header does not add up is dropped. Each decoder runs on one thread: the workers
// already decode the senders side by side. Use: RunAhead(next slot) after the current slot's
// Decode; Decode(slot) takes what ran ahead for that slot or decodes it now.
class CameraVideoAhead {
public:
    // One camera packet of a tick, as the replay uses it.
    struct Packet {
        bool bDropped = false;  // its header did not add up: nothing decoded
        bool bNotShown = false;  // its camera has no window: not converted (decoded on when listed)
        // Its camera's decoder waited for a key frame (it was let go, or refused a packet):
        // what it carried could not be shown.
        bool bWaitedForKeyFrame = false;
        bool bStopped = false;  // Stop came before it was decoded
        // What it decoded to: the camera's last picture of the tick, when it was this packet's.
        std::vector<std::unique_ptr<CameraFrame>> uFrames;
        int64_t iFramesPassedOver = 0;  // earlier pictures of its camera in the tick, let go for it
        int64_t iPicturesConverted = 0;  // pictures converted for drawing (uFrames and refused ones)
    };

    // Decoders kept for listed cameras without a window: the cameras a meeting allows.
    static constexpr size_t MAX_HIDDEN_DECODERS = 30;

    // pStop (may be null): once set, no further packet is decoded.
    explicit CameraVideoAhead(const std::atomic<bool>* pStop = nullptr);
    ~CameraVideoAhead();
    CameraVideoAhead(const CameraVideoAhead&) = delete;
    CameraVideoAhead& operator=(const CameraVideoAhead&) = delete;

    // The camera packets of a tick ('V' packets whose command is a camera frame) and the one
    // packet given alone: decoded ahead when pSlot is the slot RunAhead was given, in line
    // otherwise. rPackets gets one entry per camera packet, in order.
    void Decode(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets);
    void DecodeOne(const uint8_t* sData, size_t iLength, std::vector<Packet>& rPackets);
    // Starts decoding pSlot's camera packets on the workers (after Decode of the slot before).
    void RunAhead(const PlayTimePacket* pSlot);
    // From the next Decode, DecodeOne or RunAhead on, only these senders' pictures are
    // converted (the cameras the layout has windows for); the others are decoded on when
    // listed (KeepListed), their decoders let go otherwise. Until it is called every camera is
    // shown.
    void ShowOnly(std::vector<int> vUserIds);
    // From the next Decode, DecodeOne or RunAhead on, of the cameras without a window only
    // these are decoded on (the meeting's camera list); until it is called, all of them.
    void KeepListed(std::vector<int> vUserIds);
    // Called on the replay thread at least every PULSE_MS while it waits for the workers or
    // decodes in line.
    void SetPulse(std::function<void()> fPulse) { m_fPulse = std::move(fPulse); }
    static constexpr int PULSE_MS = 250;
    // The senders with a decoder now (replay thread, between ticks): all of them, and those of
    // cameras without a window.
    size_t DecoderCount() const { return m_uSenders.size(); }
    size_t HiddenDecoderCount() const;
    // Waits for the workers, ends them and forgets every decoder.
    void Close();

    // How long the replay waited for the workers, in all (replay thread).
    int64_t WaitedMicroseconds() const { return m_iWaitedUs; }

    // True for a 'V' packet carrying a camera frame (bytes 3 and 4: the command).
    static bool IsCameraPacket(const uint8_t* sData, size_t iLength);

private:
    class Sender;
    struct Work {
        int iUserId = -1;
        bool bStill = false;
        std::vector<uint8_t> sPayload;
        Packet uResult;
    };
    // One sender's packets of one tick, for one worker: first what it sent while it had no
    // window (decoded, let go), then the tick's.
    struct Job {
        Sender* pSender = nullptr;
        std::vector<std::unique_ptr<Work>> uBacklog;
        std::vector<Work*> uWork;
        bool bStarted = false;
    };
    struct Tick {
        const PlayTimePacket* pSlot = nullptr;
        std::vector<std::unique_ptr<Work>> uWork;  // in the slot's order
        std::vector<Job> uJobs;
        size_t iJobsDone = 0;
    };

    std::unique_ptr<Tick> Prepare(const PlayTimePacket* pSlot);
    void AddPacket(Tick& rTick, const uint8_t* sData, size_t iLength);
    bool IsShown(int iUserId) const;
    bool IsListed(int iUserId) const;
    Sender& SenderFor(int iUserId);
    Job& JobFor(Tick& rTick, Sender& rSender);
    void AddToJob(Tick& rTick, Work& rWork);
    // The packets of cameras that had no window when their tick was prepared: those that have
    // one now are decoded now, in line; the others' wait for their sender's next job.
    void SettleHidden(Tick& rTick);
    // Lets go the decoders of cameras without a window that are not listed, and beyond
    // MAX_HIDDEN_DECODERS the longest silent.
    void LetGoHidden();
    void Finish(Tick& rTick, std::vector<Packet>& rPackets);
    void DecodeInLine(Tick& rTick);
    // Waits until the workers have done every job of the tick ahead (under the lock).
    void WaitAhead(std::unique_lock<std::mutex>& rLock);
    void WorkerMain();
    // fBetween (may be empty) is called between packets.
    void RunJob(Job& rJob, const std::function<void()>& fBetween) const;
    void Pulse();

    const std::atomic<bool>* m_pStop;
    std::function<void()> m_fPulse;  // replay thread
    std::chrono::steady_clock::time_point m_tLastPulse;
    int64_t m_iWaitedUs = 0;  // replay thread
    int64_t m_iTick = 0;  // replay thread: ticks prepared, for the senders' last packet
    bool m_bShowOnly = false;  // replay thread: m_vShown is in force
    std::vector<int> m_vShown;  // replay thread, sorted
    bool m_bKeepListedOnly = false;  // replay thread: m_vListed is in force
    std::vector<int> m_vListed;  // replay thread, sorted
    std::map<int, std::unique_ptr<Sender>> m_uSenders;  // replay thread; a sender's decoder: its job's thread

    // Guards what follows (the tick ahead, the quit and no-worker flags); m_uWork and m_uDone
    // wait on it.
    std::mutex m_uLock;
    std::condition_variable m_uWork;  // workers: jobs arrived, or the end
    std::condition_variable m_uDone;  // replay: a job was done
    std::unique_ptr<Tick> m_pAhead;
    bool m_bQuit = false;
    bool m_bNoWorkers = false;  // no thread could be started: everything is decoded in line
    std::vector<std::thread> m_uWorkers;
};
