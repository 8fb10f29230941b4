#pragma once

#include <condition_variable>
#include <cstdint>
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
// A decoder that refuses a packet is replaced by a new one, which waits for a key frame. A
// packet whose header does not add up is dropped. Use: RunAhead(next slot) after the current
// slot's Decode; Decode(slot) takes what ran ahead for that slot or decodes it now.
class CameraVideoAhead {
public:
    // One camera packet of a tick, as the replay uses it.
    struct Packet {
        bool bDropped = false;  // its header did not add up: nothing decoded
        bool bNotShown = false;  // its camera has no window: not decoded
        // What it decoded to: the camera's last picture of the tick, when it was this packet's.
        std::vector<std::unique_ptr<CameraFrame>> uFrames;
        int64_t iFramesPassedOver = 0;  // earlier pictures of its camera in the tick, let go for it
    };

    CameraVideoAhead();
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
    // From the next Decode, DecodeOne or RunAhead on, only these senders' packets are decoded
    // (the cameras the layout has windows for); the others' decoders are let go there, so a
    // camera that gets a window again starts at a key frame. Until it is called every camera
    // is decoded.
    void ShowOnly(std::vector<int> vUserIds);
    // The senders with a decoder now (replay thread, between ticks).
    size_t DecoderCount() const { return m_uSenders.size(); }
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
    // One sender's packets of one tick, for one worker.
    struct Job {
        Sender* pSender = nullptr;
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
    void AddToJob(Tick& rTick, Work& rWork);
    void DecodeNowShown(Tick& rTick);
    void Finish(Tick& rTick, std::vector<Packet>& rPackets);
    void DecodeInLine(Tick& rTick);
    // Waits until the workers have done every job of the tick ahead (under the lock).
    void WaitAhead(std::unique_lock<std::mutex>& rLock);
    void WorkerMain();
    static void RunJob(Job& rJob);

    int64_t m_iWaitedUs = 0;  // replay thread
    bool m_bShowOnly = false;  // replay thread: m_vShown is in force
    std::vector<int> m_vShown;  // replay thread, sorted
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
