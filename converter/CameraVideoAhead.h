#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// the replay draws them only when it gets to that tick. A tick that did not run ahead is
// decoded by the workers too while the replay waits for it.
//
// Of a camera's packets in a tick only the last picture is converted for drawing; the earlier
// ones are decoded and let go. A camera the layout has no window for but the meeting's camera
// list names is decoded on (its pictures let go unconverted), a tick later than the shown ones,
// so that when it gets a window again it goes on from its current picture instead of waiting
// for a key frame that a webcam's stream may never send again. Those decoders are bounded by
// number (MAX_HIDDEN_DECODERS). Every decoder is reckoned by the largest picture its stream
// stated, in the depth and chroma it stated (DecoderMemory), and all of them together are kept
// within the memory the conversion leaves them (SetDecoderMemory): the decoders of cameras
// without a window are let go for those with one, the one silent the longest first; a camera
// with a window is never let go for them, but a packet of it stating more than what is left
// is refused, not decoded, and its decoder let go (the stream starts again at a key frame that
// fits). A camera with a window is reckoned with the pictures it holds and hands on
// (ShownPictureMemory); a decoder let go gives back what it was reckoned at once the tick's
// decodes are done; the conversion's other decoders take their share first (SetMemoryBeside).
//
// A decoder that refuses a packet is replaced by a new one, which waits for a key frame. A
// packet whose header does not add up is dropped. Each decoder runs on one thread: the workers
// already decode the senders side by side.
//
// Stop is not held up by a decode under way (one libvpx call, seconds for a large key frame,
// that nothing can cut short; a superframe's frames are decoded one call each, Stop looked at
// between them): the replay stops waiting, the packets not decoded by then come
// back stopped (a picture still being decoded is dropped), and the workers go on alone until
// their call returns; nothing is decoded for the replay after that. Close joins them, so the
// owner closes its output first and then this.
//
// Use (replay thread): RunAhead(next slot) after the current slot's Decode; Decode(slot) takes
// what ran ahead for that slot or has it decoded now.
class CameraVideoAhead {
public:
    // One camera packet of a tick, as the replay uses it.
    struct Packet {
        bool bDropped = false;  // its header did not add up: nothing decoded
        bool bNotShown = false;  // its camera has no window: not converted (decoded on when listed)
        // Its camera's decoder waited for a key frame (it was let go, or refused a packet):
        // what it carried could not be shown.
        bool bWaitedForKeyFrame = false;
        bool bStopped = false;  // Stop came before it was decoded (or between its frames)
        // Its camera has a window and its stream stated more than the camera decoders' memory
        // has left: not decoded, its camera's decoder let go.
        bool bRefusedForMemory = false;
        // libvpx said its data was damaged (MyWebcamVideoDecoder::DamagedInLastDecode).
        bool bDamaged = false;
        // What it decoded to: the camera's last picture of the tick, when it was this packet's.
        std::vector<std::unique_ptr<CameraFrame>> uFrames;
        int64_t iFramesPassedOver = 0;  // earlier pictures of its camera in the tick, let go for it
        int64_t iPicturesConverted = 0;  // pictures converted for drawing (uFrames and refused ones)
    };

    // Decoders kept for listed cameras without a window: the cameras a meeting allows.
    static constexpr size_t MAX_HIDDEN_DECODERS = 30;
    // What a camera decoder is reckoned to hold once its stream stated a picture of
    // iWidth x iHeight whose four pixels take uBytesPerFourPixels bytes (6: 8-bit 4:2:0, 24:
    // 12-bit 4:4:4; VpxFrameSizeReader::Frame::BytesPerFourPixels): Vp9DecoderMemory for a
    // decoder on one thread, its pictures never more than its buffer pool lends for one.
    static size_t DecoderMemory(int iWidth, int iHeight, uint32_t uBytesPerFourPixels = 6);
    // What a camera with a window holds beside its decoder once its stream stated pictures of
    // iWidth x iHeight: the copy of its last picture held for the tick's end, and the 32-bit
    // pictures it handed on that are not drawn yet (the tick drawn and the tick decoded ahead).
    // A camera with a window is reckoned at DecoderMemory and this.
    static size_t ShownPictureMemory(int iWidth, int iHeight);

    // What was let go of the decoders of cameras without a window and refused of the cameras
    // with one, and the most the decoders were reckoned to hold at once (DecoderMemory).
    struct DecoderAccount {
        int64_t iLetGoForMemory = 0;
        int64_t iLetGoForCount = 0;  // beyond MAX_HIDDEN_DECODERS
        size_t iHiddenBytesMost = 0;  // those of cameras without a window
        size_t iBytesMost = 0;  // all of them
        int64_t iRefusedForMemory = 0;  // packets of cameras with a window (bRefusedForMemory)
        size_t iWithBesideMost = 0;  // all of them and what SetMemoryBeside said, at once
    };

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
    // The bytes the camera decoders may be reckoned to hold together (what the conversion's
    // memory estimate leaves them), those of cameras with a window first; unbounded until it
    // is set.
    void SetDecoderMemory(size_t iBytes) { m_iDecoderMemory = iBytes; }
    // What the conversion's other decoders (the screen video's, with its pictures) are reckoned
    // to hold now: the camera decoders get what they leave of SetDecoderMemory's bytes.
    void SetMemoryBeside(size_t iBytes) { m_iMemoryBeside = iBytes; }
    const DecoderAccount& GetDecoderAccount() const { return m_uDecoderAccount; }
    // Called on the replay thread at least every PULSE_MS while it waits for the workers or
    // decodes in line.
    void SetPulse(std::function<void()> fPulse) { m_fPulse = std::move(fPulse); }
    static constexpr int PULSE_MS = 250;
    // The senders with a decoder now (replay thread, between ticks): all of them, and those of
    // cameras without a window.
    size_t DecoderCount() const { return m_uSenders.size(); }
    size_t HiddenDecoderCount() const;
    // What the decoders of cameras without a window, and of those with one, are reckoned to
    // hold now.
    size_t HiddenMemory() const;
    size_t ShownMemory() const;
    // Jobs the workers are decoding now (any thread).
    size_t JobsUnderWay() const;
    // Jobs that were under way when Stop let the replay go on without them.
    int64_t JobsLeftAtStop() const { return m_iJobsLeftAtStop; }
    // Ends the workers once the decode each has under way returns (the only wait left after
    // Stop) and forgets every decoder.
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
        bool bStarted = false;  // under m_uLock
        bool bDone = false;     // under m_uLock
    };
    // Shared by the replay and the workers running its jobs: a tick that Stop left with jobs
    // under way lives on until the last of them ends.
    struct Tick {
        const PlayTimePacket* pSlot = nullptr;
        std::vector<std::unique_ptr<Work>> uWork;  // in the slot's order
        // A deque: SettleHidden adds jobs to a tick that ran, the others staying where they are.
        std::deque<Job> uJobs;
        size_t iJobsDone = 0;  // under m_uLock
        // The packets of the jobs Stop left under way (replay thread): their results are the
        // workers' until Close.
        std::vector<const Work*> vLeft;
    };

    std::shared_ptr<Tick> Prepare(const PlayTimePacket* pSlot);
    // Reads a packet's header into rWork: false (rWork marked dropped) when it does not add
    // up, or when it is not marked as a video packet (rWork left as it is).
    static bool ReadPacket(const uint8_t* sData, size_t iLength, Work& rWork);
    void AddPacket(Tick& rTick, const uint8_t* sData, size_t iLength);
    bool IsShown(int iUserId) const;
    bool IsListed(int iUserId) const;
    Sender& SenderFor(const Work& rWork);
    // The sender's job among the tick's jobs from iFrom on, added when there is none.
    Job& JobFor(Tick& rTick, Sender& rSender, size_t iFrom = 0);
    // A packet of a camera with a window, to its sender's job among the tick's jobs from iFrom
    // on (AdmitShown first).
    void AddToJob(Tick& rTick, Work& rWork, size_t iFrom = 0);
    // Reckons rSender with the packet, or marks the packet refused for memory (logged once a
    // camera) when its decoder would no longer fit beside the others with a window.
    void AdmitShown(Sender& rSender, Work& rWork);
    // The packets of cameras that had no window when their tick was prepared: those that have
    // one now are decoded now; the others' wait for their sender's next job.
    void SettleHidden(const std::shared_ptr<Tick>& pTick);
    // Lets go the decoders of cameras without a window that are not listed, and, the longest
    // silent first, those beyond MAX_HIDDEN_DECODERS or what the decoders of cameras with a
    // window leave of the decoders' memory.
    void LetGoHidden();
    // What SetDecoderMemory leaves beside SetMemoryBeside.
    size_t Room() const;
    // Once the jobs of a tick are done: the decoders let go during them give back what they
    // were reckoned at (Sender::GiveBackLetGo).
    void GiveBackLetGo();
    void Finish(Tick& rTick, std::vector<Packet>& rPackets);
    // The camera packets of a slot when nothing is decoded any more: each one stopped.
    void FinishStopped(const PlayTimePacket* pSlot, std::vector<Packet>& rPackets);
    // Hands the tick's jobs to the workers (decodes them here when no thread can be started).
    void Dispatch(const std::shared_ptr<Tick>& pTick);
    // Waits until the workers have done every job of the tick handed to them and takes it
    // (null when none was). Under Stop it does not wait for the decodes under way (LeaveJobs).
    std::shared_ptr<Tick> Collect();
    // Stop while the workers decode (under the lock): the jobs not started are not started,
    // those under way are left to their workers.
    void LeaveJobs(Tick& rTick);
    void DecodeInLine(Tick& rTick);
    bool Stopped() const { return (m_pStop && m_pStop->load()) || m_bQuit.load(); }
    void WorkerMain();
    // fBetween (may be empty) is called between packets.
    void RunJob(Job& rJob, const std::function<void()>& fBetween) const;
    void Pulse();

    const std::atomic<bool>* m_pStop;
    std::function<void()> m_fPulse;  // replay thread
    std::chrono::steady_clock::time_point m_tLastPulse;
    int64_t m_iWaitedUs = 0;  // replay thread
    int64_t m_iPackets = 0;  // replay thread: packets given to senders, for the senders' last packet
    bool m_bShowOnly = false;  // replay thread: m_vShown is in force
    std::vector<int> m_vShown;  // replay thread, sorted
    bool m_bKeepListedOnly = false;  // replay thread: m_vListed is in force
    std::vector<int> m_vListed;  // replay thread, sorted
    size_t m_iDecoderMemory = SIZE_MAX;  // replay thread
    size_t m_iMemoryBeside = 0;  // replay thread
    DecoderAccount m_uDecoderAccount;  // replay thread
    // Replay thread: Stop left jobs under way. Until Close nothing is decoded and no sender
    // is let go (a worker may still be in its decoder).
    bool m_bLeftJobs = false;
    int64_t m_iJobsLeftAtStop = 0;  // replay thread
    // Replay thread; a sender's decoder: its job's thread. A sender goes only while none of its
    // jobs runs.
    std::map<int, std::unique_ptr<Sender>> m_uSenders;

    // Guards what follows (the tick the workers take jobs from, the jobs running, the
    // no-worker flag) and the jobs' and ticks' progress; m_uWork and m_uDone wait on it.
    mutable std::mutex m_uLock;
    std::condition_variable m_uWork;  // workers: jobs arrived, or the end
    std::condition_variable m_uDone;  // replay: a job was done
    std::shared_ptr<Tick> m_pAhead;
    size_t m_iJobsRunning = 0;
    // Set under the lock (the workers wait on it), read between packets without it.
    std::atomic<bool> m_bQuit {false};
    bool m_bNoWorkers = false;  // no thread could be started: everything is decoded in line
    std::vector<std::thread> m_uWorkers;  // replay thread
};
