/*
 * Collects sound in a cache of one AAC frame and queues encoded pictures per rendition until an
 * AAC packet can carry them. When AddAudio fills the cache, EncodeCache encodes it, and
 * MakeStreamingPacket joins the resulting packet with the oldest waiting picture of each rendition
 * and moves the sample clock on. AddVideo encodes a picture and passes it to AddEncodedVideo,
 * which queues it. Flush runs StartFlush on its first call, which pushes the remaining sound and
 * pictures through the same path into m_uFlushed, and then hands these packets out one by one. One
 * mutex guards the clock and both queues, and is not held while anything is encoded.
 */
#include "media/output/EncodeUtility.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/output/AudioContext.h"
#include "media/output/FFmpegLog.h"
#include "media/HandleDeleters.h"
#include "media/output/VideoContext.h"
#include "support/MyLog.h"

// FFmpeg 5 registers its muxers, codecs and protocols by itself; only its messages need a
// home before the first codec is opened.
EncodeUtility::EncodeUtility() {
    FFmpegLog::Install();
}

// Defined here because the header just forward-declares AudioContext and VideoContext, and
// unique_ptr needs the complete types to delete them.
EncodeUtility::~EncodeUtility() = default;

bool EncodeUtility::InitAudio() {
    static const char* FN = "EncodeUtility::InitAudio";
    LOG_WRITE(FN, 0, "enter");
    if (m_oAudioContext) {
        LOG_WRITE(FN, 2, "the audio encoder exists already");
        return false;
    }
    m_oAudioContext = std::make_unique<AudioContext>(48000, 32000);
    if (!m_oAudioContext->Init()) {
        LOG_WRITE(FN, 2, "m_oAudioContext->Init() failed.");
        m_oAudioContext.reset();
        return false;
    }
    // The cache holds exactly one codec frame, so its size is known once Init has opened the
    // encoder.
    m_iAudioFrameSize = m_oAudioContext->GetFrameSize();
    m_sAudioCacheBuffer.reset(new (std::nothrow) int16_t[static_cast<size_t>(m_iAudioFrameSize)]);
    if (!m_sAudioCacheBuffer) {
        LOG_WRITE(FN, 2, "m_sAudioCacheBuffer == NULL");
        m_oAudioContext.reset();
        return false;
    }
    m_iAudioCacheLength = 0;
    LOG_WRITE(FN, 0, "leave");
    return true;
}

bool EncodeUtility::InitVideo(bool high, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                              int bitRate) {
    static const char* FN = "EncodeUtility::InitVideo";
    LOG_WRITE(FN, 0, "enter");
    // A reference to the member itself, so that the assignment and the reset below act on the
    // chosen rendition. After a failed Init the member is null again and InitVideo can be retried.
    std::unique_ptr<VideoContext>& oContext = high ? m_oVideoContextHigh : m_oVideoContextLow;
    if (oContext) {
        LOG_WRITE(FN, 2, "the %s video encoder exists already", high ? "high" : "low");
        return false;
    }
    oContext = std::make_unique<VideoContext>(targetWidth, targetHeight, bitRate);
    if (!oContext->Init(sourceWidth, sourceHeight)) {
        LOG_WRITE(FN, 2, high ? "m_oVideoContextHigh->Init() failed." : "m_oVideoContextLow->Init() failed.");
        oContext.reset();
        return false;
    }
    LOG_WRITE(FN, 0, "leave");
    return true;
}

int64_t EncodeUtility::GetTimestamp() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_lTimestamp;
}

// Encodes the whole cache, so the caller must have filled all m_iAudioFrameSize samples. Success
// with a null packet is normal while the encoder holds a frame back. The two counters move on
// success alone, because StartFlush reads their difference as the number of frames still inside
// the encoder.
bool EncodeUtility::EncodeCache(AVPacket** packet) {
    *packet = nullptr;
    if (!m_oAudioContext->Encode(m_sAudioCacheBuffer.get(), m_iAudioFrameSize, packet))
        return false;
    ++m_lFramesEncoded;
    if (*packet)
        ++m_lPacketsReceived;
    return true;
}

// Copies the packet's data; the AVPacket stays the caller's. On null, empty input or a failed
// allocation it returns null before the clock or the queues are touched, so the pictures wait for
// the next frame.
StreamingPacket* EncodeUtility::MakeStreamingPacket(AVPacket* packet) {
    if (!packet || packet->size <= 0)
        return nullptr;
    std::unique_ptr<uint8_t[]> sAudio(new (std::nothrow) uint8_t[static_cast<size_t>(packet->size)]);
    if (!sAudio)
        return nullptr;
    std::memcpy(sAudio.get(), packet->data, static_cast<size_t>(packet->size));

    // Reading the clock, taking the pictures and advancing the clock happen under one lock, so a
    // picture added from the other thread falls wholly before or wholly after this frame.
    std::lock_guard<std::mutex> lock(m_uLock);
    std::unique_ptr<StreamingPacket> p(new (std::nothrow) StreamingPacket);
    if (!p)
        return nullptr;
    p->m_sAudioBuffer = sAudio.release();  // the packet frees its buffers
    p->m_iAudioBufferLength = packet->size;
    p->m_lTimestamp = m_lTimestamp;
    // The oldest waiting picture of each rendition leaves with this frame.
    auto take = [&p](std::deque<PendingPicture>& uPending, uint8_t*& sBuffer, int& iLength, bool& bKeyFrame) {
        // With no picture waiting, the rendition's fields keep the values the new StreamingPacket
        // came with.
        if (uPending.empty())
            return;
        PendingPicture& q = uPending.front();
        sBuffer = q.sBuffer.release();
        iLength = q.iLength;
        bKeyFrame = q.bKeyFrame;
        // One flag serves both renditions: a request on either picture sets it.
        p->m_bKeyFrameRequested = p->m_bKeyFrameRequested || q.bKeyFrameRequested;
        uPending.pop_front();
    };
    take(m_uPendingHigh, p->m_sHighVideoBuffer, p->m_iHighVideoBufferLength, p->m_bHighVideoKeyFrame);
    take(m_uPendingLow, p->m_sLowVideoBuffer, p->m_iLowVideoBufferLength, p->m_bLowVideoKeyFrame);
    // The stamp is the position of the frame's first sample: with 1,024 samples per frame the
    // packets carry 0, 1024, 2048 and so on. Frames the encoder holds back do not move the clock.
    m_lTimestamp += m_iAudioFrameSize;
    return p.release();  // the caller's from here
}

bool EncodeUtility::AddAudio(const int16_t* samples, int count, AVPacket** packetOut, StreamingPacket** result) {
    static const char* FN = "EncodeUtility::AddAudio";
    if (packetOut)
        *packetOut = nullptr;
    if (result)
        *result = nullptr;
    if (!m_oAudioContext || !m_sAudioCacheBuffer) {
        LOG_WRITE(FN, 2, "no audio encoder");
        return false;
    }
    if (m_bFlushing) {
        LOG_WRITE(FN, 2, "samples refused: the stream has ended");
        return false;
    }
    // As count is at most one frame and the cache is always less than full between calls, a call
    // completes one frame at most.
    if (count < 0 || count > m_iAudioFrameSize || (count > 0 && !samples)) {
        LOG_WRITE(FN, 2, "%d samples refused: 0 to %d per call", count, m_iAudioFrameSize);
        return false;
    }
    // A count of 0 always ends here, so a null samples pointer does not reach the copies below.
    if (m_iAudioCacheLength + count < m_iAudioFrameSize) {
        if (count > 0)
            std::memcpy(m_sAudioCacheBuffer.get() + m_iAudioCacheLength, samples, sizeof(int16_t) * count);
        m_iAudioCacheLength += count;
        return true;
    }

    // With 1,000 samples cached and 100 arriving, 24 complete the frame of 1,024 and the other 76
    // start the next one.
    const int iTaken = m_iAudioFrameSize - m_iAudioCacheLength;
    std::memcpy(m_sAudioCacheBuffer.get() + m_iAudioCacheLength, samples, sizeof(int16_t) * iTaken);
    AVPacket* pEncoded = nullptr;
    // A failed frame is lost; the clock and the waiting pictures stay as they were.
    if (EncodeCache(&pEncoded) && pEncoded) {
        AVPacketPtr pPacket(pEncoded);
        if (packetOut) {
            std::lock_guard<std::mutex> lock(m_uLock);
            // Stamped before MakeStreamingPacket advances the clock, so that the raw packet and
            // the StreamingPacket carry the same time.
            pPacket->pts = pPacket->dts = m_lTimestamp;
        }
        // Built even when result is null, since this step moves the clock; the unique_ptr then
        // frees the packet.
        std::unique_ptr<StreamingPacket> p(MakeStreamingPacket(pPacket.get()));
        if (result)
            *result = p.release();
        if (packetOut)
            *packetOut = pPacket.release();
    }
    const int iLeft = count - iTaken;
    if (iLeft > 0)
        std::memcpy(m_sAudioCacheBuffer.get(), samples + iTaken, sizeof(int16_t) * iLeft);
    m_iAudioCacheLength = iLeft;
    return true;
}

bool EncodeUtility::AddVideo(bool high, int width, int height, bool keyFrame, const uint8_t* bgra,
                             AVPacket** packetOut) {
    static const char* FN = "EncodeUtility::AddVideo";
    if (packetOut)
        *packetOut = nullptr;
    VideoContext* oContext = GetVideoContext(high);
    if (!oContext) {
        LOG_WRITE(FN, 2, "no %s video encoder", high ? "high" : "low");
        return false;
    }
    if (m_bFlushing) {
        LOG_WRITE(FN, 2, "picture refused: the stream has ended");
        return false;
    }
    {
        // Refused before encoding: a picture dropped after the encoder saw it would break
        // the prediction of every later picture.
        std::deque<PendingPicture>& uPending = high ? m_uPendingHigh : m_uPendingLow;
        // The lock ends with this block: encoding under it would hold up the audio thread, and
        // GetTimestamp below locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_uLock);
        if (uPending.size() >= MAX_PENDING_PICTURES) {
            LOG_WRITE(FN, 2, "picture refused: %d pictures already wait for audio", static_cast<int>(uPending.size()));
            return false;
        }
    }
    AVPacket* pEncoded = nullptr;
    if (!oContext->Encode(width, height, bgra, GetTimestamp(), keyFrame, &pEncoded)) {
        LOG_WRITE(FN, 2, high ? "m_oVideoContextHigh->Encode() failed." : "m_oVideoContextLow->Encode() failed.");
        return false;
    }
    AVPacketPtr pPacket(pEncoded);
    if (packetOut && pPacket) {
        // The caller's packet carries the clock as it was when the picture went in.
        std::lock_guard<std::mutex> lock(m_uLock);
        pPacket->pts = pPacket->dts = m_lTimestamp;
        *packetOut = av_packet_clone(pPacket.get());
    }
    AddEncodedVideo(high, pPacket.release(), keyFrame);
    return true;
}

bool EncodeUtility::AddEncodedVideo(bool high, AVPacket* packet, bool keyFrame) {
    static const char* FN = "EncodeUtility::AddVideo";
    // Owned from the first line, so each early return frees the packet.
    AVPacketPtr pPacket(packet);
    if (!pPacket)
        return true;
    if (m_bFlushing) {
        LOG_WRITE(FN, 2, "picture refused: the stream has ended");
        return false;
    }
    std::deque<PendingPicture>& uPending = high ? m_uPendingHigh : m_uPendingLow;
    std::lock_guard<std::mutex> lock(m_uLock);
    if (uPending.size() >= MAX_PENDING_PICTURES) {
        LOG_WRITE(FN, 2, "picture refused: %d pictures already wait for audio", static_cast<int>(uPending.size()));
        return false;
    }
    pPacket->pts = pPacket->dts = m_lTimestamp;
    PendingPicture q;
    q.sBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::max(pPacket->size, 1))]);
    if (pPacket->size > 0 && q.sBuffer) {
        std::memcpy(q.sBuffer.get(), pPacket->data, static_cast<size_t>(pPacket->size));
        q.iLength = pPacket->size;
        // Whether the encoder really made a key frame, kept apart from the caller's wish in
        // bKeyFrameRequested.
        q.bKeyFrame = (pPacket->flags & AV_PKT_FLAG_KEY) != 0;
        q.bKeyFrameRequested = keyFrame;
        uPending.push_back(std::move(q));
    }
    return true;
}

// Runs once, on the first Flush. The order matters: first the cached samples, then silence for the
// waiting pictures, and the drain last, because the encoder takes no frames after it.
void EncodeUtility::StartFlush() {
    static const char* FN = "EncodeUtility::Flush";
    m_bFlushing = true;
    if (!m_oAudioContext || !m_sAudioCacheBuffer) {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (!m_uPendingHigh.empty() || !m_uPendingLow.empty())
            LOG_WRITE(FN, 2, "%d pictures dropped: no audio encoder to carry them",
                      static_cast<int>(m_uPendingHigh.size() + m_uPendingLow.size()));
        m_uPendingHigh.clear();
        m_uPendingLow.clear();
        return;
    }
    // Taken before the padding below, which adds silent frames to the count and empties the cache:
    // 10 frames and 300 cached samples give 10,540.
    const int64_t lSamplesIn = m_lFramesEncoded * m_iAudioFrameSize + m_iAudioCacheLength;
    auto keep = [this](AVPacket* pEncoded) {
        AVPacketPtr pPacket(pEncoded);
        if (StreamingPacket* p = MakeStreamingPacket(pPacket.get()))
            m_uFlushed.emplace_back(p);
    };
    auto waiting = [this]() {
        std::lock_guard<std::mutex> lock(m_uLock);
        // The longer queue decides, not the sum, since one AAC frame takes a picture from both: 3
        // high and 2 low need 3 frames. The lock is released on return, before MakeStreamingPacket
        // takes it again.
        return static_cast<int64_t>(std::max(m_uPendingHigh.size(), m_uPendingLow.size()));
    };

    AVPacket* pPacket = nullptr;
    if (m_iAudioCacheLength > 0) {
        // The last frame is completed with silence so that its samples are not lost.
        std::memset(m_sAudioCacheBuffer.get() + m_iAudioCacheLength, 0,
                    sizeof(int16_t) * (m_iAudioFrameSize - m_iAudioCacheLength));
        if (EncodeCache(&pPacket) && pPacket)
            keep(pPacket);
        m_iAudioCacheLength = 0;
    }
    // Every waiting picture needs an AAC frame to leave with: add frames of silence until the
    // encoder holds enough of them.
    std::memset(m_sAudioCacheBuffer.get(), 0, sizeof(int16_t) * m_iAudioFrameSize);
    // Frames inside the encoder will each carry a picture when drained. With 3 pictures waiting
    // and 1 frame held, two rounds of silence bring out two packets; then 1 picture waits for the
    // 1 held frame and the loop stops. The limit on i ends the loop even if the encoder gives
    // nothing back.
    for (size_t i = 0; i <= MAX_PENDING_PICTURES && waiting() > m_lFramesEncoded - m_lPacketsReceived; ++i) {
        if (!EncodeCache(&pPacket))
            break;
        if (pPacket)
            keep(pPacket);
    }
    // Drain returns true with a null packet once the encoder is empty, which ends the loop. The
    // packets are counted here because they do not pass through EncodeCache.
    while (m_oAudioContext->Drain(&pPacket) && pPacket) {
        ++m_lPacketsReceived;
        keep(pPacket);
    }
    std::lock_guard<std::mutex> lock(m_uLock);
    if (!m_uPendingHigh.empty() || !m_uPendingLow.empty()) {
        LOG_WRITE(FN, 2, "%d pictures dropped: the audio encoder gave no frame to carry them",
                  static_cast<int>(m_uPendingHigh.size() + m_uPendingLow.size()));
        m_uPendingHigh.clear();
        m_uPendingLow.clear();
    }
    LOG_WRITE(FN, 0, "audio: %lld samples in, %lld frames encoded, %lld packets; %d packets out at the end, clock %lld",
              static_cast<long long>(lSamplesIn), static_cast<long long>(m_lFramesEncoded),
              static_cast<long long>(m_lPacketsReceived), static_cast<int>(m_uFlushed.size()),
              static_cast<long long>(m_lTimestamp));
}

// True with a null *result means that everything has been handed out; further calls repeat that
// answer.
bool EncodeUtility::Flush(StreamingPacket** result) {
    if (!result)
        return false;
    *result = nullptr;
    if (!m_bFlushing)
        StartFlush();
    if (!m_uFlushed.empty()) {
        *result = m_uFlushed.front().release();  // the caller's from here
        m_uFlushed.pop_front();
    }
    return true;
}
