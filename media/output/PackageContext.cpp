/*
 * Muxes encoded video and audio packets into a file or, in output mode 1, into a memory string
 * that is handed out in segments. Init builds the format context and its two streams, Open
 * attaches the output and writes the header, WriteAVPacket feeds the muxer, and Close writes the
 * trailer. m_eState enforces that order, and Init may start over from any state but Open. A failed
 * write or flush sets m_bFailed, which blocks further packets and makes Close report an incomplete
 * output until the next Init. In memory mode, Flush cuts the stream by pushing out everything
 * pending and swapping the string to the caller.
 */
#include "media/output/PackageContext.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "media/output/AudioContext.h"
#include "media/output/H264ParameterSets.h"
#include "media/output/VideoContext.h"
#include "support/MyLog.h"

namespace {
constexpr int SAMPLE_RATE = 48000;

// Write callback of the memory output; opaque is the string to append to. The exception becomes an
// error code because it must not unwind through FFmpeg's C code, and returning size reports that
// every byte was taken.
int AppendToStreamBuffer(void* opaque, uint8_t* buf, int size) {
    try {
        static_cast<std::string*>(opaque)->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return size;
}

// The ISO family of muxers, which store H.264 as avcC and length-prefixed NAL units.
bool IsIsoMediaFormat(const AVOutputFormat* pFormat) {
    static const char* const names[] = {"mp4", "mov", "ipod", "ismv", "3gp", "3g2", "psp", "f4v"};
    for (const char* s : names)
        if (std::strcmp(pFormat->name, s) == 0)
            return true;
    return false;
}
}  // namespace

// An output left open still gets its trailer, but problems are not logged. After CloseOutput the
// second release finds nothing to do; it matters for the other states.
PackageContext::~PackageContext() {
    if (m_eState == State::Open)
        CloseOutput(false);
    ReleaseOutput();
}

// pb is cleared first so that the format context never points at an I/O context that is gone. The
// file is taken out of its smart pointer because only a direct avio_closep call gives back the
// error code. Without a file the result is 0.
int PackageContext::ReleaseOutput() {
    if (m_uFormatContext)
        m_uFormatContext->pb = nullptr;
    m_uIOContext.reset();
    // Closing the file writes what its buffer still holds: the caller wants to know if that failed.
    AVIOContext* pFile = m_uFileIOContext.release();
    return pFile ? avio_closep(&pFile) : 0;
}

bool PackageContext::Init(const std::string& filename, VideoContext* video, AudioContext* audio) {
    static const char* FN = "PackageContext::Init";
    LOG_WRITE(FN, 0, "enter");
    if (m_eState == State::Open) {
        LOG_WRITE(FN, 2, "the output is open: close it first");
        return false;
    }
    if (!video || !video->GetCodecContext() || !audio || !audio->GetCodecContext()) {
        LOG_WRITE(FN, 2, "an encoder is missing: video %p, audio %p", static_cast<void*>(video),
                  static_cast<void*>(audio));
        return false;
    }
    const AVOutputFormat* pFormat = av_guess_format(nullptr, filename.c_str(), nullptr);
    if (!pFormat) {
        LOG_WRITE(FN, 2, "av_guess_format() return NULL");
        return false;
    }
    AVFormatContext* pAllocated = nullptr;
    int ret = avformat_alloc_output_context2(&pAllocated, pFormat, nullptr, filename.c_str());
    // Owns the context from here, so each early return below frees it. The members are assigned
    // only after the last check, and a failed Init therefore leaves the previous setup as it was.
    AVFormatContextPtr pContext(pAllocated);
    if (ret < 0 || !pContext) {
        LOG_WRITE(FN, 2, "avformat_alloc_output_context2() return %d", ret);
        return false;
    }
    const bool bIso = IsIsoMediaFormat(pFormat);
    AVStream* pVideo = avformat_new_stream(pContext.get(), nullptr);
    AVStream* pAudio = pVideo ? avformat_new_stream(pContext.get(), nullptr) : nullptr;
    if (!pAudio) {
        LOG_WRITE(FN, 2, "avformat_new_stream() return NULL");
        return false;
    }
    pVideo->id = 0;
    pAudio->id = 1;
    ret = avcodec_parameters_from_context(pVideo->codecpar, video->GetCodecContext());
    if (ret >= 0)
        ret = avcodec_parameters_from_context(pAudio->codecpar, audio->GetCodecContext());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "avcodec_parameters_from_context() return %d", ret);
        return false;
    }
    // A tag taken from the encoder may not suit the container; zero lets the muxer choose its own.
    pVideo->codecpar->codec_tag = 0;
    pAudio->codecpar->codec_tag = 0;
    if (bIso) {
        // Only the encoder's SPS and PPS describe the stream: packets carry no parameter sets.
        std::vector<uint8_t> avcC;
        if (!H264ParameterSets::BuildAvcC(pVideo->codecpar->extradata, pVideo->codecpar->extradata_size, avcC)) {
            LOG_WRITE(FN, 2, "the video encoder's extradata holds no SPS and PPS (%d bytes)",
                      pVideo->codecpar->extradata_size);
            return false;
        }
        // FFmpeg expects extradata to be followed by zeroed padding, which extradata_size does not
        // count.
        AVMallocPtr<uint8_t> pExtra(static_cast<uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE)));
        if (!pExtra) {
            LOG_WRITE(FN, 2, "av_mallocz() return NULL");
            return false;
        }
        std::memcpy(pExtra.get(), avcC.data(), avcC.size());
        // The copy made by avcodec_parameters_from_context belongs to the stream and has to be
        // freed before its pointer is replaced.
        av_freep(&pVideo->codecpar->extradata);
        pVideo->codecpar->extradata = pExtra.release();  // the stream's from here
        pVideo->codecpar->extradata_size = static_cast<int>(avcC.size());
    }

    m_uFormatContext = std::move(pContext);
    // Both streams belong to the format context, so these pointers are valid only as long as
    // m_uFormatContext holds it.
    m_uVideoStream = pVideo;
    m_uAudioStream = pAudio;
    m_sFilename = filename;
    // Records which form the stream description has. WriteAVPacket passes payloads on unchanged,
    // so video packets must already match it.
    m_bLengthPrefixedVideo = bIso;
    // Counted in 48 kHz ticks: 30 frames per second give 1600, 25 give 1920. The division drops
    // any remainder, and a rate that is not positive gives 0.
    m_lVideoFrameDuration = video->m_iFrameRate > 0 ? SAMPLE_RATE / video->m_iFrameRate : 0;
    m_bFailed = false;
    m_eState = State::Initialised;
    LOG_WRITE(FN, 0, "leave");
    return true;
}

void PackageContext::SetStreamOptions() {
    // PAT, PMT and SDT start every segment and are never repeated inside one.
    if (m_uFormatContext->oformat->priv_class && m_uFormatContext->priv_data) {
        char sPeriod[21];
        std::snprintf(sPeriod, sizeof(sPeriod), "%d", 1073741822);
        av_opt_set(m_uFormatContext->priv_data, "mpegts_flags", "resend_headers", 0);
        av_opt_set(m_uFormatContext->priv_data, "sdt_period", sPeriod, 0);
        av_opt_set(m_uFormatContext->priv_data, "pat_period", sPeriod, 0);
    }
}

bool PackageContext::Open() {
    static const char* FN = "PackageContext::Open";
    if (m_eState != State::Initialised) {
        LOG_WRITE(FN, 2, "the output is not ready to open");
        return false;
    }
    AVFormatContext* c = m_uFormatContext.get();
    // Muxers with AVFMT_NOFILE do their own output, so pb stays null for them; Flush tests pb for
    // that reason.
    if (!(c->oformat->flags & AVFMT_NOFILE)) {
        if (m_iOutputMode == 1) {
            AVMallocPtr<uint8_t> pBuffer(static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE)));
            if (pBuffer)
                m_uIOContext.reset(avio_alloc_context(pBuffer.get(), IO_BUFFER_SIZE, 1, &m_sStreamBuffer, nullptr,
                                                      AppendToStreamBuffer, nullptr));
            if (!m_uIOContext) {
                LOG_WRITE(FN, 2, "avio_alloc_context() return NULL");
                return false;
            }
            // Released only after the I/O context exists; on the failure path above, the smart
            // pointer still frees the buffer.
            pBuffer.release();  // the I/O context's from here
            c->pb = m_uIOContext.get();
            // Cleared before the header is written, so that the first segment begins with the
            // header and not with leftover bytes.
            m_sStreamBuffer.clear();
            m_lSegmentStart = 0;
            m_iAudioPacketCount = 0;
            SetStreamOptions();
        } else {
            AVIOContext* pFile = nullptr;
            int ret = avio_open(&pFile, m_sFilename.c_str(), AVIO_FLAG_WRITE);
            if (ret < 0) {
                LOG_WRITE(FN, 2, "avio_open() return %d", ret);
                return false;
            }
            m_uFileIOContext.reset(pFile);
            c->pb = pFile;
        }
    }
    int ret = avformat_write_header(c, nullptr);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "avformat_write_header() return %d", ret);
        // The state stays Initialised, so the destructor will not write a trailer for an output
        // whose header failed.
        ReleaseOutput();
        return false;
    }
    m_iAudioPacketCount = 0;
    m_lAudioPacketsWritten = m_lVideoPacketsWritten = m_lWriteFailures = 0;
    m_eState = State::Open;
    LOG_WRITE(FN, 0, "leave");
    return true;
}

bool PackageContext::WriteAVPacket(bool video, AVPacket* packet, int64_t timestamp) {
    static const char* FN = "PackageContext::WriteAVPacket";
    if (m_eState != State::Open || m_bFailed || !packet) {
        ++m_lWriteFailures;
        return false;
    }
    AVStream* pStream = video ? m_uVideoStream : m_uAudioStream;
    // Incoming times are in 1/48000 s. The stream's time base is read for each packet because
    // avformat_write_header may have changed it; with 1/90000, a time of 48000 becomes 90000.
    av_packet_rescale_ts(packet, AVRational{1, SAMPLE_RATE}, pStream->time_base);
    packet->stream_index = pStream->index;
    if (!video)
        ++m_iAudioPacketCount;
    int ret = av_interleaved_write_frame(m_uFormatContext.get(), packet);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_interleaved_write_frame() return %d", ret);
        // One failure is final: later packets are refused and counted, so a stream with a gap is
        // not continued as if it were whole.
        m_bFailed = true;
        ++m_lWriteFailures;
        return false;
    }
    ++(video ? m_lVideoPacketsWritten : m_lAudioPacketsWritten);
    return true;
}

// Also works after Close: the muxer part is skipped, and the bytes written by the trailer can
// still be collected.
bool PackageContext::Flush(std::string* segmentOut, double* segmentSeconds) {
    static const char* FN = "PackageContext::Flush";
    if (m_eState == State::Open && !m_bFailed) {
        // Packets still waiting in the interleaving queue belong to this segment.
        int ret = av_interleaved_write_frame(m_uFormatContext.get(), nullptr);
        // The first call empties the interleaving queue into the muxer, this one flushes what the
        // muxer itself buffers, and avio_flush then moves the bytes to the string or file. In
        // another order some data would slip into the next segment.
        if (ret >= 0)
            ret = av_write_frame(m_uFormatContext.get(), nullptr);
        if (ret < 0) {
            LOG_WRITE(FN, 2, "av_write_frame() return %d", ret);
            m_bFailed = true;
        }
        if (m_uFormatContext->pb)
            avio_flush(m_uFormatContext->pb);
    }
    if (segmentOut)
        segmentOut->swap(m_sStreamBuffer);
    if (segmentSeconds)
        *segmentSeconds = m_iAudioPacketCount * 1024.0 / 48000.0;
    m_sStreamBuffer.clear();
    m_lSegmentStart = 0;
    m_iAudioPacketCount = 0;
    if (m_iOutputMode == 1 && m_eState == State::Open)
        SetStreamOptions();
    return !m_bFailed;
}

// Needs an output whose header was written, as av_write_trailer requires; both callers check for
// State::Open. The trailer goes out first, then the I/O buffer is flushed and its error read, and
// only then is the output released. Each step runs even if an earlier one failed, so nothing stays
// open.
bool PackageContext::CloseOutput(bool bReport) {
    static const char* FN = "PackageContext::Close";
    // Starts from the earlier writes, so a clean trailer cannot hide a lost packet.
    bool bOk = !m_bFailed;
    int ret = av_write_trailer(m_uFormatContext.get());
    if (ret < 0) {
        if (bReport)
            LOG_WRITE(FN, 2, "av_write_trailer() return %d", ret);
        bOk = false;
    }
    if (m_uIOContext) {
        avio_flush(m_uIOContext.get());
        if (m_uIOContext->error < 0) {
            if (bReport)
                LOG_WRITE(FN, 2, "avio_flush() error %d", m_uIOContext->error);
            bOk = false;
        }
    }
    ret = ReleaseOutput();
    if (ret < 0) {
        if (bReport)
            LOG_WRITE(FN, 2, "avio_closep() return %d", ret);
        bOk = false;
    }
    m_eState = State::Closed;
    m_bFailed = m_bFailed || !bOk;
    return bOk;
}

bool PackageContext::Close() {
    static const char* FN = "PackageContext::Close";
    if (m_eState != State::Open) {
        LOG_WRITE(FN, 2, "the output is not open");
        return false;
    }
    const bool bOk = CloseOutput(true);
    LOG_WRITE(FN, bOk ? 0 : 2, "%s: %lld audio and %lld video packets written, %lld refused or failed; %s",
              m_sFilename.c_str(), static_cast<long long>(m_lAudioPacketsWritten),
              static_cast<long long>(m_lVideoPacketsWritten), static_cast<long long>(m_lWriteFailures),
              bOk ? "complete" : "NOT complete");
    if (bOk)
        LOG_WRITE(FN, 0, "leave");
    return bOk;
}
