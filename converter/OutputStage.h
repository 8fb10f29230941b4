#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"
#include "media/output/H264SliceHeader.h"
#include "media/HandleDeleters.h"

class EncodeUtility;
class RowBands;
class PackageUtility;
class StreamingPacket;
class VideoContext;

// The one place a conversion's pictures and sound go to be encoded and written: the H.264
// and AAC encoders, the MP4 muxer and the threads that feed them.
//
// Pictures are encoded in groups, one key picture and the pictures up to the next key
// picture: with a fixed quantiser a group depends on nothing before it, so each encoder
// instance takes the next whole group while the others work on theirs. The replay hands
// over a tick at a time: its sound and, when the frame changed, the rows that changed
// (converted to I420 once, here; a group's first picture goes whole). A writer thread
// encodes the sound and puts sound and pictures into the file strictly in tick order, sound
// before picture, so the file holds the same sequence as with one encoder.
//
// Set-up: Setup (encoders and muxer), then Open (the file and the threads). Work: per tick
// SubmitTick. Close: Close, which encodes and writes everything submitted, makes sure the
// file has a video track, writes the trailer and closes the file. Close is safe on every
// exit path and runs once: later calls return the first result; a stage that failed keeps
// its failure and never touches the file again. An encoder that failed on any picture, while
// the replay ran or while Close encoded the last pictures, fails the stage: its file is never
// finished nor published, as a refused conversion's is.
//
// The MP4 is written under a temporary name in the output's folder, made new (never an
// existing file, never through a link), and takes the output's name only once its trailer is
// written: an interrupted or failed conversion (a full disk) leaves no broken video there,
// and a link already standing under the output's name is replaced, not followed. What a
// conversion that crashed left under its temporary name goes when the next one writes into
// that folder (TemporaryOutputName).
class OutputStage {
public:
    static constexpr int SAMPLES_PER_TICK = 4800;
    // The AAC encoder is fed in pieces of 10 ms.
    static constexpr int SAMPLES_PER_AUDIO_CALL = 480;
    static constexpr int VIDEO_BIT_RATE = 2000000;
    // Each encoder instance holds its own reference pictures: more than this many cost memory
    // without adding speed.
    static constexpr int MAX_ENCODERS = 16;
    // Ticks the replay may run ahead of the file (their sound waits here).
    static constexpr size_t MAX_TICKS_AHEAD = 512;

    // A tick's picture: the whole output frame (width x height x 4) and the rows that changed
    // since the last picture handed over.
    struct Picture {
        const uint8_t* pFrame = nullptr;
        int iFirstRow = 0;
        int iEndRow = 0;
        bool bKeyFrame = false;
        // The recording's tick it shows: where the conversion failed, when the encoder fails on it.
        int64_t iTick = -1;
    };

    explicit OutputStage(ConversionAccount& rAccount);
    ~OutputStage();
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // Where a picture's conversion to I420 is split into bands of rows done side by side
    // (null: the replay converts alone). Kept, not owned; set before Open.
    void SetRowBands(RowBands* pRowBands) { m_pRowBands = pRowBands; }

    // iEncoders: the encoder instances to run (1 or more; see EncoderCount).
    ConversionFailure Setup(int iWidth, int iHeight, const std::string& sOutputPath, int iEncoders = 1);
    ConversionFailure Open();
    // One tick: pSamples (SAMPLES_PER_TICK, or null for a tick without sound) and pPicture (or
    // null). Waits while too much is in flight. False once an encoder failed: the conversion
    // ends, GetFailure says why.
    bool SubmitTick(const int16_t* pSamples, const Picture* pPicture);
    // pFallbackFrame (width x height x 4) becomes the only picture of a file that got none.
    // True when the file was finished (trailer written, closed) and took the output's name;
    // false, and nothing published, when it could not be finished or an encoder failed.
    bool Close(const uint8_t* pFallbackFrame);
    // Close for a conversion that was refused, or stopped before anything was converted: what
    // was written goes with the temporary name, and a file under the output's name stays as it
    // was (the user asked for a conversion, not for that file to be replaced by the part before
    // the refusal, or by nothing). sWhy heads the log line.
    void Discard(const char* sWhy);
    // The first failure of set-up, opening, encoding or closing (NONE while there was none):
    // ENCODER_FAILED when the encoders could not be set up or started, ENCODING_FAILED when one
    // failed on a picture (ConversionAccount::iEncoderFailedTick says where).
    ConversionFailure GetFailure() const;
    // True once this stage's video took the output's name.
    bool Published() const;
    // The tests' seam for an encoder that fails, as one does when memory runs out inside it:
    // the picture handed over as the iPicture-th (0: the first) fails to encode. -1 (the
    // default): none. Set before Open.
    void FailEncoderAtPictureForTesting(int64_t iPicture) { m_iFailAtPicture = iPicture; }
    // From another thread, once the conversion is given up (its thread did not answer in
    // time and the process is about to end): what was written under the temporary name goes
    // now, and nothing takes the output's name any more. False when the video had taken its
    // name already.
    bool Abandon();

    // Without a configured count the conversion's reckoned peak (ConversionMemory: the
    // instances and what is held beside them) stays within the encoder memory budget, so one
    // instance per processor may not fit at large sizes. The budget is a share of the memory
    // the machine has available when the conversion starts (1 / AVAILABLE_MEMORY_SHARE of it:
    // the cameras beyond the reckoned ones and the rest of the desktop need the remainder), never
    // less than DEFAULT_ENCODER_MEMORY, which also stands when the available memory is unknown.
    // What the replay holds beside the encoders is bounded by the recording's sizes, not by
    // its packet counts: one screen; per tick at most CameraChatCompositor::MAX_SHOWN_CAMERAS
    // cameras (those with a window), each a decoder and at most two pictures (the tick drawn
    // and the tick decoded ahead; a camera's earlier pictures in a tick are let go), a camera
    // picture at most MyWebcamVideoDecoder's 4096 x 4096 (larger ones are refused from their
    // header); and for each block in memory (at most three: the one replayed, the one before
    // it and the one loaded ahead) its camera and participant lists, at most MAX_LISTED_USERS
    // entries each (about 0.6 KB an entry: 2 MB a list). The block index itself keeps no lists.
    // The cameras are not in the reckoning beyond the measured recording's four of 320 x 240:
    // their count and sizes are not known when the count is chosen, and at the largest size
    // they outweigh the encoders. One libvpx decoder on one thread holds, resident, 43 MB after
    // a 4096 x 4096 VP9 key frame and 117 MB after 40 frames of a webcam-like stream (its
    // frame pool grows with the reference pictures in use, about 25 MB a picture: more than
    // 230 MB for a stream that keeps all eight references); a VP8 decoder 124 MB from its first
    // frames. With two 4096 x 4096 pictures each (25 MB in I420), the shown cameras cost about
    // 170 MB each at that size, 5 GB for MAX_SHOWN_CAMERAS of them; a stream of 12-bit 4:4:4
    // pictures takes four times as much a picture. The cameras' decoders, with a window and
    // without, are therefore kept within what the budget leaves beside the estimate
    // (MemoryLeftBeside), each reckoned by the largest picture its stream stated, in the depth
    // and chroma it stated (CameraVideoAhead::DecoderMemory).
    static constexpr size_t DEFAULT_ENCODER_MEMORY = size_t(200) << 20;
    static constexpr int64_t AVAILABLE_MEMORY_SHARE = 4;
    // An instance itself keeps about ENCODER_BYTES_PER_PIXEL bytes per output pixel (its
    // reconstructed pictures with their screen-content block features, the pre-processor's
    // pictures, bit-stream buffers; bench/EncoderMemoryBench: 53 MB at 1920 x 1080, 209 MB at
    // 4096 x 2304 at its peak); the output stage's memory bound counts the rows in flight beside it.
    static constexpr size_t ENCODER_BYTES_PER_PIXEL = 22;
    // The conversion's peak (VmHWM less the process before it) measured with one, four and eight
    // instances (bench/ConversionBench --motion 30 --encoders 1 --encoders 4 --encoders 8, four
    // cameras, release build), in MB:
    //     4096 x 2304:  526  1348  2420 (2395 again)
    //     2560 x 1440:  241     -   879
    //     1920 x 1080:  163   350   505
    //     1280 x  720:  109   182   256
    // What one more instance adds (itself and the whole pictures in flight that keep it busy):
    // 268-274 MB at 4096 x 2304 (30.4 bytes per pixel), 62 MB at 1920 x 1080 from one to four.
    // Reckoned above both, so the estimate is never below what was measured.
    static constexpr size_t ENCODER_PEAK_BYTES_PER_PIXEL = 32;
    // What the conversion holds beside its instances at its peak: the peak with one instance less
    // that instance, 238 MB at 4096 x 2304 and 81 MB at 1280 x 720; a part that follows the
    // output size (the replay's screen and picture, the rows of one group, the writer's
    // pictures) and one that does not (the sound, the muxer, the blocks read, the cameras of the
    // measured recording, the threads).
    static constexpr size_t CONVERSION_PEAK_BYTES_PER_PIXEL = 20;
    static constexpr size_t CONVERSION_PEAK_BYTES = size_t(64) << 20;

    // The encoder memory budget for iAvailableMemory bytes available (0 or less: unknown).
    static size_t EncoderMemoryBudget(int64_t iAvailableMemory);
    // What one more encoder instance is reckoned to add to the conversion's peak at
    // iWidth x iHeight (ENCODER_PEAK_BYTES_PER_PIXEL).
    static size_t EncoderMemory(int iWidth, int iHeight);
    // The conversion's reckoned peak with iEncoders instances at iWidth x iHeight: what is held
    // beside them and EncoderMemory for each. The estimate the count is chosen by.
    static size_t ConversionMemory(int iWidth, int iHeight, int iEncoders);
    // What the encoder memory budget for iAvailableMemory leaves beside ConversionMemory with
    // iEncoders instances (0 when the estimate takes it all): what the cameras' decoders may
    // hold, which the estimate does not reckon.
    static size_t MemoryLeftBeside(int iWidth, int iHeight, int iEncoders, int64_t iAvailableMemory);

    // The encoder instances for iConfigured (0: one per processor online, as many as keep
    // ConversionMemory within EncoderMemoryBudget(iAvailableMemory) at iWidth x iHeight), never
    // more than the processors online (iProcessors; negative: asked of the system) nor
    // MAX_ENCODERS, at least 1. iAvailableMemory: bytes available (negative: asked of the
    // system; 0: unknown).
    static int EncoderCount(int iConfigured, int iWidth, int iHeight, long iProcessors = -1,
                            int64_t iAvailableMemory = -1);

    // The name the video is written under until it is finished (empty outside Setup..Close;
    // the conversion's thread).
    const std::string& GetTemporaryPath() const { return m_sTemporaryPath; }

private:
    // Close and Discard: bPublish gives the finished file the output's name.
    bool Finish(const uint8_t* pFallbackFrame, bool bPublish);
    bool CreateTemporaryFile();
    // True when the temporary name still names the file made for it.
    bool TemporaryFileIsOurs() const;
    bool PublishTemporaryFile();
    void RemoveTemporaryFile();
    // One picture on its way: its I420 rows until an encoder took them, then its packet.
    struct PictureSlot {
        std::unique_ptr<uint8_t[]> sRows;  // luma rows, then the chroma rows under them (U, V)
        int iFirstRow = 0;
        int iEndRow = 0;
        bool bKeyFrame = false;
        int64_t iTick = -1;
        int64_t iPicture = 0;  // its place among the pictures handed over (0: the first)
        size_t iBytes = 0;  // the buffer's size, counted against the bound while it is held
        bool bDone = false;
        bool bFailed = false;
        AVPacketPtr pPacket;  // null when the encoder gave nothing
    };
    struct Group {
        std::vector<std::shared_ptr<PictureSlot>> uPictures;
        bool bClosed = false;  // no picture will be added
    };
    struct TickItem {
        int16_t aSamples[SAMPLES_PER_TICK];
        bool bSound = false;
        std::shared_ptr<PictureSlot> pPicture;
    };

    // An encoder failed on the picture of iTick (-1: not known): the stage ends, and the
    // account keeps the earliest such tick (under the lock).
    void NoteEncoderFailure(int64_t iTick);
    void EncoderMain(int iInstance);
    void WriterMain();
    void WritePicture(PictureSlot& rSlot);
    void StopThreads();
    void WriteStreamingPacket(StreamingPacket* pPacket);
    // Starts one more encoder instance when a group waits, none is idle and the count allows
    // (replay thread, under the lock).
    void StartEncoderIfNeeded();
    // The bytes of rows that may be held beside the instances started (under the lock).
    size_t RowBudget() const;
    bool PrepareRows(const Picture& uPicture, bool bWhole, PictureSlot& rSlot);
    // VideoContext::ConvertRows of rows iFirst to iEnd, in bands when there are helpers.
    bool ConvertRows(const uint8_t* pFrame, int iFirst, int iEnd, uint8_t* pY, uint8_t* pU, uint8_t* pV);
    // A buffer for iBytes of rows, once the rows held leave room for it (replay thread).
    bool AcquireRows(size_t iBytes, PictureSlot& rSlot);
    void RecycleRows(PictureSlot& rSlot);

    ConversionAccount& m_rAccount;
    RowBands* m_pRowBands = nullptr;
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::string m_sOutputPath;
    // Guards the temporary name and file against Abandon from another thread: the conversion's
    // thread writes them only under it (and may read them without it), Abandon reads them under
    // it. Held only while the name is made, renamed or removed, never across encoding.
    mutable std::mutex m_uNameLock;
    std::string m_sTemporaryPath;
    // Held open to recognise the file under the temporary name at the end.
    int m_iTemporaryFd = -1;
    bool m_bAbandoned = false;  // under m_uNameLock
    bool m_bPublished = false;  // under m_uNameLock
    ConversionFailure m_eFailure = ConversionFailure::NONE;
    // Pictures handed over so far (replay thread), and the one the tests make fail (read by
    // the encoder threads, which start after it was set).
    int64_t m_iPicturesSubmitted = 0;
    int64_t m_iFailAtPicture = -1;
    bool m_bOpen = false;
    bool m_bClosed = false;
    bool m_bFinished = false;

    // Declared before the muxer, which uses it: destroyed after it.
    std::unique_ptr<EncodeUtility> m_oEncodeUtility;
    // Instance 0 is the rendition's own VideoContext; the others are made by their threads
    // when the pictures outrun the instances there are (each holds tens of MB in OpenH264).
    int m_iMaxEncoders = 1;
    std::unique_ptr<PackageUtility> m_oPackageUtility;
    H264SliceHeader::SequenceFields m_uSequence;
    int m_iLastIdrPicId = -1;  // of the picture written last, -1 when it was no IDR picture

    // The frame in I420 for the whole picture that starts a group (replay thread only). It is
    // brought up to date only then: the rows drawn since are remembered, not converted twice.
    std::vector<uint8_t> m_sMirror;
    bool m_bMirrorComplete = false;
    int m_iStaleFirstRow = 0;
    int m_iStaleEndRow = 0;
    size_t m_iMemoryBound = 0;  // encoder instances and rows held together
    size_t m_iMaxBytesInFlight = 0;  // rows held, at most
    size_t m_iBytesPerEncoder = 0;
    size_t m_iWholePictureBytes = 0;
    // Whole-picture buffers given back by the encoders, for the next whole picture.
    std::vector<std::unique_ptr<uint8_t[]>> m_uSpareBuffers;

    // Guards what follows (the groups, the current group, the ticks and the spare ones, the bytes
    // held, the end and failure flags, the idle count); the three condition variables wait on it.
    mutable std::mutex m_uLock;
    std::condition_variable m_uWork;      // encoders: a picture or a group arrived
    std::condition_variable m_uEncoded;   // writer: a picture was encoded or ticks arrived
    std::condition_variable m_uRoom;      // replay: rows or ticks left
    std::deque<std::shared_ptr<Group>> m_uWaitingGroups;  // not yet taken by an encoder
    std::shared_ptr<Group> m_pCurrentGroup;
    std::deque<std::unique_ptr<TickItem>> m_uTicks;
    // Ticks the writer is done with, for the replay's next ones (never more than MAX_TICKS_AHEAD).
    std::vector<std::unique_ptr<TickItem>> m_uSpareTicks;
    // Picture rows held: those of the pictures in flight and the spare whole pictures.
    size_t m_iBytesHeld = 0;
    bool m_bInputEnded = false;
    bool m_bEncoderFailed = false;
    std::vector<std::thread> m_uEncoderThreads;
    int m_iIdleEncoders = 0;
    std::thread m_uWriterThread;
};
