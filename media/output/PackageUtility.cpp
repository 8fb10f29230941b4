/*
 * Turns encoded units of sound and picture into FFmpeg packets and passes them to one of two muxer
 * outputs, chosen by the high flag. Init ties an output to the encoder that feeds it, and
 * WriteStreamingPacket copies a unit's buffers, stamps both packets with the unit's time and sends
 * the sound before the picture. Close uses the same write path for what the encoder still held,
 * then ends the output and collects its last segment. The outputs share no muxer state, but may
 * share an encoder, which is why Close looks at both.
 */
#include "media/output/PackageUtility.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "media/output/EncodeUtility.h"
#include "media/output/H264ParameterSets.h"
#include "media/HandleDeleters.h"
#include "media/output/StreamingPacket.h"
#include "support/MyLog.h"

namespace {
// Samples in one AAC frame: the length of every audio packet.
constexpr int AAC_FRAME_SAMPLES = 1024;

// The buffer comes from av_malloc because the packet that takes it over frees it with FFmpeg's
// allocator. The zeroed bytes after the data are for FFmpeg's bit readers, which may read past the
// end; they are not counted in the packet's size. Returns null when memory runs out, which the
// caller tests.
AVMallocPtr<uint8_t> CopyForMuxer(const uint8_t* pData, int iSize) {
    AVMallocPtr<uint8_t> p(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(iSize) + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (p) {
        std::memcpy(p.get(), pData, static_cast<size_t>(iSize));
        std::memset(p.get() + iSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    }
    return p;
}

// A packet that carries data (padded as FFmpeg wants it); the packet owns the data only once
// this succeeded, so the buffer is handed on only then.
AVPacketPtr PacketFromData(AVMallocPtr<uint8_t>& sData, int iSize, const char* sFunction) {
    AVPacketPtr pPacket(av_packet_alloc());
    // A failed packet allocation becomes an error code too, so both failures leave by the same
    // path with sData still owning the buffer.
    const int ret = pPacket ? av_packet_from_data(pPacket.get(), sData.get(), iSize) : AVERROR(ENOMEM);
    if (ret < 0) {
        LOG_WRITE(sFunction, 2, "av_packet_from_data() return %d", ret);
        return nullptr;
    }
    // The packet frees the data from here on; keeping it in sData as well would free it twice.
    sData.release();
    return pPacket;
}
}  // namespace

PackageUtility::PackageUtility(int mode) : m_iOutputMode(mode) {
    // Each context decides by its own copy of the mode, so both are set before any Init.
    m_uPackageContextHigh.m_iOutputMode = mode;
    m_uPackageContextLow.m_iOutputMode = mode;
}

// Destruction does not drain the encoder: what it still holds reaches the output only through
// Close.
PackageUtility::~PackageUtility() = default;

bool PackageUtility::Init(bool high, const std::string& filename, EncodeUtility* oExistEncodeUtility) {
    static const char* FN = "PackageUtility::Init";
    LOG_WRITE(FN, 0, "enter");
    if (filename.empty()) {
        LOG_WRITE(FN, 2, "sFilename is empty");
        return false;
    }
    if (!oExistEncodeUtility) {
        LOG_WRITE(FN, 2, "oExistEncodeUtility == NULL");
        return false;
    }
    // A rendition whose encoder failed to set up has no context: refuse instead of reading it.
    VideoContext* oVideo = oExistEncodeUtility->GetVideoContext(high);
    if (!oVideo) {
        LOG_WRITE(FN, 2, high ? "m_oVideoContextHigh == NULL" : "m_oVideoContextLow == NULL");
        return false;
    }
    if (!oExistEncodeUtility->GetAudioContext()) {
        LOG_WRITE(FN, 2, "m_oAudioContext == NULL");
        return false;
    }
    // The encoder is remembered only after the context accepted the set-up, so a failed first Init
    // leaves Close nothing to drain.
    PackageContext& uContext = high ? m_uPackageContextHigh : m_uPackageContextLow;
    if (!uContext.Init(filename, oVideo, oExistEncodeUtility->GetAudioContext())) {
        LOG_WRITE(FN, 2, high ? "m_uPackageContextHigh.Init() failed." : "m_uPackageContextLow.Init() failed.");
        return false;
    }
    (high ? m_oEncodeUtilityHigh : m_oEncodeUtilityLow) = oExistEncodeUtility;
    LOG_WRITE(FN, 0, "leave");
    return true;
}

bool PackageUtility::Open(bool high) { return (high ? m_uPackageContextHigh : m_uPackageContextLow).Open(); }

bool PackageUtility::WriteStreamingPacket(bool high, StreamingPacket* uStreamingPacket, std::string* segmentOut,
                                          double* segmentSeconds) {
    static const char* FN = "PackageUtility::WriteStreamingPacket";
    if (!uStreamingPacket) {
        LOG_WRITE(FN, 2, "uStreamingPacket == NULL");
        return false;
    }
    StreamingPacket& p = *uStreamingPacket;
    // Sound is required in every unit, since it carries the clock and the segment count; the
    // picture is optional.
    if (p.m_iAudioBufferLength <= 0 || !p.m_sAudioBuffer) {
        LOG_WRITE(FN, 2, "uStreamingPacket->m_iAudioBufferLength == 0");
        return false;
    }
    PackageContext& uContext = high ? m_uPackageContextHigh : m_uPackageContextLow;
    if (!uContext.IsOpen()) {
        LOG_WRITE(FN, 2, "the %s output is not open", high ? "high" : "low");
        return false;
    }
    // The cut comes before this unit is written, so the unit with the requested key frame opens
    // the new segment. A segment without sound is not cut, which keeps a request on the very first
    // unit from handing out an empty one. While no sound is counted, the segment's start follows
    // the unit's time.
    if (m_iOutputMode == 1) {
        if (segmentOut && segmentSeconds && p.m_bKeyFrameRequested && uContext.m_iAudioPacketCount > 0)
            uContext.Flush(segmentOut, segmentSeconds);
        if (uContext.m_iAudioPacketCount == 0)
            uContext.m_lSegmentStart = p.m_lTimestamp;
    }

    const uint8_t* sVideo = high ? p.m_sHighVideoBuffer : p.m_sLowVideoBuffer;
    const int iVideoLength = high ? p.m_iHighVideoBufferLength : p.m_iLowVideoBufferLength;
    const bool bVideoKey = high ? p.m_bHighVideoKeyFrame : p.m_bLowVideoKeyFrame;
    const bool bVideo = iVideoLength > 0 && sVideo;

    // Both copies are made before the first write, so a failed allocation or a malformed picture
    // leaves neither stream with half a unit.
    AVMallocPtr<uint8_t> sAudioCopy = CopyForMuxer(p.m_sAudioBuffer, p.m_iAudioBufferLength);
    AVMallocPtr<uint8_t> sVideoCopy;
    int iVideoCopyLength = 0;
    if (bVideo) {
        if (uContext.WantsLengthPrefixedVideo()) {
            // The converted size is measured first because the target must be allocated before the
            // conversion; zero or less means that no NAL units could be taken from the data.
            iVideoCopyLength = H264ParameterSets::LengthPrefixedSize(sVideo, iVideoLength);
            if (iVideoCopyLength <= 0) {
                LOG_WRITE(FN, 2, "the video packet (%d bytes) is not an H.264 byte stream", iVideoLength);
                return false;
            }
            sVideoCopy.reset(static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(iVideoCopyLength) + AV_INPUT_BUFFER_PADDING_SIZE)));
            if (sVideoCopy)
                H264ParameterSets::ToLengthPrefixed(sVideo, iVideoLength, sVideoCopy.get(), iVideoCopyLength);
        } else {
            iVideoCopyLength = iVideoLength;
            sVideoCopy = CopyForMuxer(sVideo, iVideoLength);
        }
    }
    if (!sAudioCopy || (bVideo && !sVideoCopy)) {
        LOG_WRITE(FN, 2, "av_malloc() return NULL");
        return false;
    }

    AVPacketPtr pPacket = PacketFromData(sAudioCopy, p.m_iAudioBufferLength, FN);
    if (!pPacket)
        return false;
    // Decoding and presentation times are equal because the encoder produces no B pictures and AAC
    // frames are never reordered. Consecutive units lie 1024 samples apart, about 21.3 ms at
    // 48,000 Hz.
    pPacket->pts = pPacket->dts = p.m_lTimestamp;
    pPacket->duration = AAC_FRAME_SAMPLES;
    if (!uContext.WriteAVPacket(false, pPacket.get(), p.m_lTimestamp)) {
        LOG_WRITE(FN, 2, "WriteAVPacket() failed.");
        return false;
    }
    if (!bVideo)
        return true;

    // Assigning the new packet frees the sound packet, which the muxer has finished with by now.
    pPacket = PacketFromData(sVideoCopy, iVideoCopyLength, FN);
    if (!pPacket)
        return false;
    pPacket->pts = pPacket->dts = p.m_lTimestamp;
    // The muxer takes a picture's length from the next picture's time; only the last picture
    // uses this one. Without it the last picture would last no time at all, and a stream of
    // one picture would be empty to a player.
    pPacket->duration = uContext.GetVideoFrameDuration();
    if (bVideoKey)
        pPacket->flags |= AV_PKT_FLAG_KEY;
    const bool bOk = uContext.WriteAVPacket(true, pPacket.get(), p.m_lTimestamp);
    if (!bOk)
        LOG_WRITE(FN, 2, "WriteAVPacket() failed.");
    return bOk;
}

bool PackageUtility::Close(bool high, std::string* segmentOut, double* segmentSeconds) {
    static const char* FN = "PackageUtility::Close";
    std::string sLocalSegment;
    double fLocalSeconds = 0;
    // Callers may pass null for either result; the locals give the final Flush somewhere to write.
    if (!segmentOut)
        segmentOut = &sLocalSegment;
    if (!segmentSeconds)
        segmentSeconds = &fLocalSeconds;
    // Cleared before the first test, so a refused Close also leaves an empty segment of length 0.
    segmentOut->clear();
    *segmentSeconds = 0;

    PackageContext& uContext = high ? m_uPackageContextHigh : m_uPackageContextLow;
    if (!uContext.IsOpen()) {
        LOG_WRITE(FN, 2, "the %s output is not open", high ? "high" : "low");
        return false;
    }
    // The encoder still holds the end of the sound and maybe pictures: they are written before
    // the trailer. The other output, fed by the same encoder, gets its share too.
    if (EncodeUtility* oEncoder = high ? m_oEncodeUtilityHigh : m_oEncodeUtilityLow) {
        PackageContext& uOther = high ? m_uPackageContextLow : m_uPackageContextHigh;
        // The other output gets the drained units only if it is open and tied to this same
        // encoder. With separate encoders, each Close drains its own.
        const bool bOther = uOther.IsOpen() && (high ? m_oEncodeUtilityLow : m_oEncodeUtilityHigh) == oEncoder;
        StreamingPacket* pFlushed = nullptr;
        while (oEncoder->Flush(&pFlushed) && pFlushed) {
            // Flush hands over ownership of each unit. Both writes copy from it, so it can be
            // freed at the end of each turn.
            const std::unique_ptr<StreamingPacket> p(pFlushed);
            // Null segment arguments suppress cutting: a key-frame request among the drained units
            // would otherwise hand out a segment here, and the caller receives only the one
            // collected after the trailer.
            WriteStreamingPacket(high, p.get(), nullptr, nullptr);
            if (bOther)
                WriteStreamingPacket(!high, p.get(), nullptr, nullptr);
        }
    }
    // The trailer goes before the last segment is handed out: in mode 1 it is part of it.
    const bool bOk = uContext.Close();
    uContext.Flush(segmentOut, segmentSeconds);
    if (!bOk)
        LOG_WRITE(FN, 2, "the %s output was not completed", high ? "high" : "low");
    return bOk;
}
