#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "media/output/StreamingPacket.h"

struct AVPacket;
class AudioContext;
class VideoContext;

// Turns output pictures (32-bit BGRA) and output sound (16-bit mono PCM, 48,000 Hz) into
// H.264 and AAC packets paired on the audio sample clock. A video packet carries no time of
// its own: it waits until the next AAC frame is complete and leaves with it in one
// StreamingPacket, stamped with that frame's position in samples.
//
// Order of use: InitAudio, InitVideo per rendition, any mix of AddAudio and AddVideo, then
// Flush until it hands out nothing (PackageUtility::Close does this), then destroy.
// AddAudio must not run concurrently with itself, nor AddVideo with itself for one rendition.
class EncodeUtility {
public:
    // Pictures of one rendition that may wait for audio. The conversion adds one picture per
    // 100 ms and an AAC frame completes every 21.3 ms, so one ever waits there; the bound
    // only keeps a caller that stops feeding audio from growing the queue without end.
    static constexpr size_t MAX_PENDING_PICTURES = 32;

    EncodeUtility();
    virtual ~EncodeUtility();
    EncodeUtility(const EncodeUtility&) = delete;
    EncodeUtility& operator=(const EncodeUtility&) = delete;

    bool InitAudio();
    bool InitVideo(bool high, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int bitRate);

    // count: 0 to the frame size (1,024). packetOut (may be null) receives the raw AAC packet,
    // which the caller frees; result receives a new StreamingPacket (the caller's) or null.
    bool AddAudio(const int16_t* samples, int count, AVPacket** packetOut, StreamingPacket** result);
    // bgra: width * height * 4 bytes, top row first; width and height as given to InitVideo.
    // packetOut (may be null) receives the H.264 packet or null; the caller frees it.
    bool AddVideo(bool high, int width, int height, bool keyFrame, const uint8_t* bgra, AVPacket** packetOut);
    // A picture encoded elsewhere (by this rendition's VideoContext or another one set up
    // alike) joins the rendition's waiting pictures exactly as AddVideo's own would: packet
    // (may be null: nothing to add) becomes ours; keyFrame is what the caller asked for.
    // False when it cannot wait (the stream ended, too many wait).
    bool AddEncodedVideo(bool high, AVPacket* packet, bool keyFrame);

    // Ends the input: completes the last AAC frame with silence, drains the AAC encoder and
    // hands out, one per call, the StreamingPackets that carry the rest of the sound and every
    // picture still waiting; then null. AddAudio and AddVideo are refused afterwards.
    bool Flush(StreamingPacket** result);

    // Samples already handed out in StreamingPackets.
    int64_t GetTimestamp();
    AudioContext* GetAudioContext() const { return m_oAudioContext.get(); }
    VideoContext* GetVideoContext(bool high) const {
        return high ? m_oVideoContextHigh.get() : m_oVideoContextLow.get();
    }

private:
    struct PendingPicture {
        std::unique_ptr<uint8_t[]> sBuffer;
        int iLength = 0;
        bool bKeyFrame = false;
        bool bKeyFrameRequested = false;
    };

    bool EncodeCache(AVPacket** packet);
    // Wraps one AAC packet with the oldest waiting pictures and advances the clock.
    StreamingPacket* MakeStreamingPacket(AVPacket* packet);
    void StartFlush();

    std::unique_ptr<AudioContext> m_oAudioContext;
    std::unique_ptr<VideoContext> m_oVideoContextHigh;
    std::unique_ptr<VideoContext> m_oVideoContextLow;
    int64_t m_lTimestamp = 0;
    std::unique_ptr<int16_t[]> m_sAudioCacheBuffer;
    int m_iAudioCacheLength = 0;
    int m_iAudioFrameSize = 0;
    // Pictures wait in order: two pictures added between two AAC frames leave with two
    // consecutive frames instead of the first being replaced and lost.
    std::deque<PendingPicture> m_uPendingHigh;
    std::deque<PendingPicture> m_uPendingLow;
    // Guards the clock (m_lTimestamp) and the waiting pictures: the audio and the pictures come
    // on different threads.
    std::mutex m_uLock;

    // Frames given to the AAC encoder and packets it gave back; the difference is what it
    // still holds and will hand out when drained.
    int64_t m_lFramesEncoded = 0;
    int64_t m_lPacketsReceived = 0;
    bool m_bFlushing = false;
    std::deque<std::unique_ptr<StreamingPacket>> m_uFlushed;
};
