#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/ConversionAccount.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/codecs/VpxFrameSizeReader.h"

class PlayTimePacket;
class SceenVideoDecoder;
class ScreenUpdateDelta;

// The presenter's screen video, decoded ahead of the replay when it can be: while the replay
// draws, encodes and mixes tick n, a worker thread decodes the screen video of the ticks after it
// with the same decoder. What the worker decodes is held back: its pictures reach the sink only
// when the replay gets to that delta, in the order and at the moment the decoder alone would
// have given them, so the output is the same with or without the worker.
//
// The worker never runs over a delta that announces a screen size (that delta may replace the
// decoder), stops at the first frame the decoder refuses (the replay makes a new decoder
// there), and everything it ran ahead with is dropped when the decoder is closed or replaced.
// One thread decodes at a time: the replay waits for the worker before it decodes itself.
// Decoding a frame takes about as long as replaying a tick, and both vary from tick to tick (on
// a busy machine more so): with only the next tick queued, the replay waited for every decode
// slower than its own tick; with several queued, the worker goes on through the ticks where the
// replay is the slower one. The pictures decoded and not yet replayed are bounded (TicksAhead),
// however many deltas are queued, so the memory held does not grow with a tick's deltas.
// The decoding thread only copies a picture's 4:2:0 planes; the replay turns them into pixels
// when it gets to the delta: the decoder is the slower side, and the conversion would cost it
// a tenth of a frame's time.
//
// Stop is checked between frames, those of one packet too: once it is set the worker starts no
// frame and the replay decodes none, and the replay waits for no frame of the worker's: one under
// way is left to it (libvpx cannot be cut short), and only Close, Reset or the destructor, which
// take the decoder away, wait for it. Nor is a picture turned into pixels after Stop, those
// decoded before it included: at 8192 x 8192 that takes as long as a frame's decode, so it is
// done in bands, Stop looked at between them. While the replay waits for the worker, its
// progress goes on (the pulse).
class ScreenVideoAhead : public MyScreenVideoCallback {
public:
    // How many ticks after the one replayed the conversion queues for the worker, unless set.
    static constexpr size_t TICKS_AHEAD = 3;
    static constexpr size_t MAX_TICKS_AHEAD = 16;

    // pSink receives the decoded pictures (its DecodedImageCallback, on the replay's thread).
    // pStop (may be null): once set, no further frame is decoded.
    explicit ScreenVideoAhead(MyScreenVideoCallback* pSink, const std::atomic<bool>* pStop = nullptr);
    ~ScreenVideoAhead() override;
    ScreenVideoAhead(const ScreenVideoAhead&) = delete;
    ScreenVideoAhead& operator=(const ScreenVideoAhead&) = delete;

    // A new decoder for a screen of iWidth x iHeight; what ran ahead on the old one is dropped.
    void Reset(int iWidth, int iHeight);
    // No decoder any more; what ran ahead is dropped.
    void Close();
    bool HasDecoder() const { return m_oDecoder != nullptr; }
    // The ticks queued ahead (1 to MAX_TICKS_AHEAD), and as many decoded pictures (a whole
    // screen each) may wait for the replay: the worker stops decoding while they do. One tick
    // usually carries one frame. Set before the replay starts.
    void SetTicksAhead(size_t iTicks);
    size_t TicksAhead() const { return m_iTicksAhead.load(); }
    // How long Decode waited for the worker, in all (replay thread).
    int64_t WaitedMicroseconds() const { return m_iWaitedUs; }
    // Called on the replay thread at least every PULSE_MS while it waits for the worker.
    void SetPulse(std::function<void()> fPulse) { m_fPulse = std::move(fPulse); }
    static constexpr int PULSE_MS = 250;
    // Called on the thread that decodes, before each packet (tests hold the worker there). Set
    // before the replay starts.
    void SetBeforeDecode(std::function<void()> fBeforeDecode) { m_fBeforeDecode = std::move(fBeforeDecode); }
    // The pixels a picture is turned into between two looks at Stop.
    static constexpr size_t PIXELS_PER_BAND = size_t(1) << 20;

    // What the decoder and the pictures of the screen video are reckoned to hold now (replay
    // thread), from the largest picture its stream stated, in the fullest format it stated, to
    // the decoder made by the last Reset (0 before its first frame): the decoder's Memory, and
    // PictureMemory. A frame stating more than the decoder takes changes nothing.
    size_t ReckonedMemory() const;
    // The pictures of iWidth x iHeight held beside the decoder when iTicksAhead ticks run
    // ahead: as many as may wait and one more, each as planes and as 32-bit pixels (the spares
    // kept for them).
    static size_t PictureMemory(int iWidth, int iHeight, size_t iTicksAhead);

    // The screen video of pDelta (its pieces joined): taken from what ran ahead or decoded now.
    // Its pictures have reached the sink when this returns. False when the decoder refused it
    // (or there is no decoder). After Stop nothing more is decoded or shown: true, and the
    // decoder is not to be replaced.
    bool Decode(const ScreenUpdateDelta* pDelta);
    // libvpx said the data of the last Decode's delta was damaged (SceenVideoDecoder::
    // DamagedInLastDecode): it refused it, or flagged its picture corrupt.
    bool LastDecodeDamaged() const { return m_bLastDamaged; }
    // Starts decoding the screen video of pSlot's deltas on the worker, up to the first delta
    // that announces a screen size. Called after the deltas before pSlot were decoded; or, with
    // pBefore (the slot replayed just before pSlot), before pBefore's deltas are replayed: then
    // pSlot's go only behind the whole of pBefore's screen video already waiting for the worker,
    // so the worker goes on with pSlot while the replay draws pBefore.
    void RunAhead(const PlayTimePacket* pSlot, const PlayTimePacket* pBefore = nullptr);

    // The screen-video pieces of pDelta joined into sData; false when it carries none.
    static bool JoinScreenVideo(const ScreenUpdateDelta* pDelta, std::vector<uint8_t>& sData);

    // Waits until the worker has done what it may: everything queued ahead is decoded, or as
    // many pictures as may wait do. The pictures are still held back.
    void WaitForAhead();
    // Pictures decoded ahead that wait for the replay.
    size_t PicturesWaiting();

    // The buffer of a picture handed over earlier, of iBytes, given back by the replay, which
    // reads and writes it no more: a later picture of the same size is made in it. Spares of
    // another size go (the screen changed size).
    void Recycle(std::unique_ptr<uint8_t[]> sPixels, size_t iBytes);

    // The decoder's pictures, on whichever thread decodes: their planes are copied and kept
    // until they are handed on.
    bool DecodedPlanesCallback(const Planes& uPlanes) override;

private:
    // A decoded picture's planes: Y, U and V one after the other, rows without padding.
    struct Picture {
        std::unique_ptr<uint8_t[]> sPlanes;
        size_t iBytes = 0;
        int iWidth = 0;
        int iHeight = 0;
    };
    struct Spare {
        std::unique_ptr<uint8_t[]> sBuffer;
        size_t iBytes = 0;
    };
    struct Job {
        const ScreenUpdateDelta* pDelta = nullptr;  // only compared, never read by the worker
        std::vector<uint8_t> sData;
        bool bKeyFrame = false;
        bool bStarted = false;
        bool bDone = false;
        bool bDecoded = false;
        bool bDamaged = false;
        std::vector<Picture> uPictures;
    };

    void WorkerMain();
    bool Stopped() const { return m_pStop && m_pStop->load(std::memory_order_relaxed); }
    // Waits on m_uDone until bReady (under m_uLock), pulsing every PULSE_MS (replay thread);
    // the time waited is added to m_iWaitedUs when bCounted.
    void WaitPulsing(std::unique_lock<std::mutex>& rLock, const std::function<bool()>& bReady, bool bCounted);
    // Waits for the frame the worker is decoding and forgets every job (replay thread).
    void DropAhead();
    // Stop: forgets every job but one under way, which stays the worker's (under m_uLock).
    void LeaveAhead();
    // Every job queued was decoded (under m_uLock).
    bool AllDecoded() const;
    // The pictures of the jobs decoded (under m_uLock).
    size_t CountPicturesWaiting() const;
    // The first job not started, when the worker may start it (under m_uLock).
    Job* NextJob() const;
    // What the data of a packet about to be decoded states, into m_uStated (replay thread).
    void Reckon(const uint8_t* sData, size_t iLength);
    // Decodes one packet on the thread that decodes now, its pictures' planes into rPictures;
    // false when the decoder refused it or memory for a picture was short. rbDamaged: libvpx
    // said the data was damaged.
    bool DecodeNow(const uint8_t* sData, size_t iLength, bool bKeyFrame, std::vector<Picture>& rPictures,
                   bool& rbDamaged);
    // The pictures' pixels to the sink (replay thread); false when memory for one was short.
    // After Stop they are let go.
    bool Deliver(std::vector<Picture>& rPictures);
    // A picture's planes into sPixels, in bands (PIXELS_PER_BAND); false, the pixels unfinished,
    // when Stop came between two bands.
    bool ToPixels(const Planes& uPlanes, uint8_t* sPixels) const;
    // A buffer of iBytes from rSpares, else a new one; null when memory is short.
    uint8_t* TakeSpare(std::vector<Spare>& rSpares, size_t iBytes);
    // sBuffer kept in rSpares for the next picture of its size.
    void KeepSpare(std::vector<Spare>& rSpares, std::unique_ptr<uint8_t[]> sBuffer, size_t iBytes);

    MyScreenVideoCallback* m_pSink;
    const std::atomic<bool>* m_pStop;
    std::function<void()> m_fPulse;  // replay thread
    std::function<void()> m_fBeforeDecode;  // the decoding thread
    std::unique_ptr<SceenVideoDecoder> m_oDecoder;
    // Where the decoding thread's pictures go while it decodes (one thread decodes at a time),
    // and whether one of them found no memory.
    std::vector<Picture>* m_pCapture = nullptr;
    bool m_bCaptureFailed = false;
    int64_t m_iWaitedUs = 0;  // replay thread
    bool m_bLastDamaged = false;  // replay thread
    // Replay thread: what the stream of the decoder made by the last Reset stated.
    VpxFrameSizeReader::Stated m_uStated;

    // Guards what follows (the jobs and the two flags); m_uWork and m_uDone wait on it.
    std::mutex m_uLock;
    std::condition_variable m_uWork;  // worker: a job arrived, or the end
    std::condition_variable m_uDone;  // replay: a job was decoded
    std::deque<std::unique_ptr<Job>> m_uJobs;  // in the replay's order
    // The slot whose jobs were queued last (null once jobs were dropped) and whether all of its
    // screen video was (no screen size stopped it): only then may the next slot's follow.
    const PlayTimePacket* m_pQueuedSlot = nullptr;
    bool m_bQueuedWhole = false;
    bool m_bQuit = false;
    bool m_bWorkerFailed = false;  // the thread could not be started: everything is decoded in line
    std::thread m_uWorker;

    std::atomic<size_t> m_iTicksAhead {TICKS_AHEAD};

    // The planes waiting, the ones being decoded, the pixels being made and the screen the
    // replay holds are all the buffers there are; spares for all that may wait (TicksAhead + 1)
    // keep the decoder from allocating again when the queue ran dry and fills up after it.
    // Guards the spares (the pixels: the replay gives back and takes; the planes: the replay gives
    // back, the decoding thread takes); never held with m_uLock.
    std::mutex m_uSpareLock;
    std::vector<Spare> m_uSpares;
    std::vector<Spare> m_uPlaneSpares;
};
