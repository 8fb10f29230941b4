/*
 * Encodes 16-bit mono sound to AAC, one codec frame at a time. Init opens the encoder, allocates a
 * 16-bit and a float frame of the size the opened codec reports, and sets up the converter between
 * them. Encode copies samples into the 16-bit frame, converts them into the float frame, sends
 * that to the encoder and asks for a packet through ReceivePacket. Drain signals the end of input
 * once, then collects what the encoder still holds, one packet per call. The codec context pointer
 * doubles as the state flag: Encode and Drain fail while it is null.
 */
#include "media/output/AudioContext.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "support/MyLog.h"

AudioContext::AudioContext(int iSampleRate, int iBitRate, const char* sCoder)
    : m_iSampleRate(iSampleRate), m_iBitRate(iBitRate), m_sCoder(sCoder ? sCoder : "") {}

AudioContext::~AudioContext() { Release(); }

void AudioContext::Release() {
    m_uSwrContext.reset();
    m_uEncoderFrame.reset();
    m_uInputFrame.reset();
    m_uAVCodecContext.reset();
}

int AudioContext::GetFrameSize() const { return m_uAVCodecContext ? m_uAVCodecContext->frame_size : 0; }

namespace {
// av_frame_get_buffer works out the buffer size from format, layout and nb_samples, so these are
// filled in first: 1,024 mono samples take 2,048 bytes as S16P and 4,096 as FLTP, before padding.
// Null means failure, already logged under sFunction.
AVFramePtr AllocateFrame(const char* sFunction, AVSampleFormat eFormat, const AVChannelLayout& uLayout,
                         int iSampleRate, int iSamples) {
    AVFramePtr pFrame(av_frame_alloc());
    if (!pFrame) {
        LOG_WRITE(sFunction, 2, "av_frame_alloc() return NULL");
        return nullptr;
    }
    pFrame->format = eFormat;
    pFrame->sample_rate = iSampleRate;
    pFrame->nb_samples = iSamples;
    int ret = av_channel_layout_copy(&pFrame->ch_layout, &uLayout);
    if (ret >= 0)
        ret = av_frame_get_buffer(pFrame.get(), 0);
    if (ret < 0) {
        LOG_WRITE(sFunction, 2, "av_frame_get_buffer() return %d", ret);
        pFrame.reset();
    }
    return pFrame;
}
}  // namespace

// May be called again: the old encoder is released first and both drain flags are cleared, so
// Encode is accepted again after a Drain.
bool AudioContext::Init() {
    static const char* FN = "AudioContext::Init";
    LOG_WRITE(FN, 0, "enter");
    Release();
    m_bDraining = m_bDrained = false;

    const AVCodec* pCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!pCodec) {
        LOG_WRITE(FN, 2, "avcodec_find_encoder() return NULL");
        return false;
    }
    m_uAVCodecContext.reset(avcodec_alloc_context3(pCodec));
    if (!m_uAVCodecContext) {
        LOG_WRITE(FN, 2, "avcodec_alloc_context3() return NULL");
        return false;
    }
    AVCodecContext* c = m_uAVCodecContext.get();
    c->bit_rate = m_iBitRate;
    c->sample_rate = m_iSampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_from_mask(&c->ch_layout, AV_CH_LAYOUT_MONO);
    c->time_base = AVRational{1, m_iSampleRate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* pOptions = nullptr;
    if (!m_sCoder.empty())
        av_dict_set(&pOptions, "aac_coder", m_sCoder.c_str(), 0);
    int ret = avcodec_open2(c, pCodec, &pOptions);
    // avcodec_open2 leaves the entries it did not recognise in the dictionary, so it is freed
    // before ret is tested, on success and failure alike.
    av_dict_free(&pOptions);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "avcodec_open2() return %d", ret);
        // A codec context left behind here would make Encode and Drain take the failed encoder for
        // a usable one.
        Release();
        return false;
    }

    // Has to follow avcodec_open2, which sets frame_size.
    m_uInputFrame = AllocateFrame(FN, AV_SAMPLE_FMT_S16P, c->ch_layout, m_iSampleRate, c->frame_size);
    if (m_uInputFrame)
        m_uEncoderFrame = AllocateFrame(FN, AV_SAMPLE_FMT_FLTP, c->ch_layout, m_iSampleRate, c->frame_size);
    // One test covers both frames: without an input frame the encoder frame was not tried and is
    // still null from Release.
    if (!m_uEncoderFrame) {
        Release();
        return false;
    }

    m_uSwrContext.reset(swr_alloc());
    if (!m_uSwrContext) {
        LOG_WRITE(FN, 2, "swr_alloc() return NULL");
        Release();
        return false;
    }
    // The options must be set before swr_init. Rate and layout are equal on both sides, so just
    // the sample format changes: 16384 becomes 0.5.
    SwrContext* r = m_uSwrContext.get();
    av_opt_set_chlayout(r, "in_chlayout", &c->ch_layout, 0);
    av_opt_set_int(r, "in_sample_rate", m_iSampleRate, 0);
    av_opt_set_sample_fmt(r, "in_sample_fmt", AV_SAMPLE_FMT_S16P, 0);
    av_opt_set_chlayout(r, "out_chlayout", &c->ch_layout, 0);
    av_opt_set_int(r, "out_sample_rate", m_iSampleRate, 0);
    av_opt_set_sample_fmt(r, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    ret = swr_init(r);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "swr_init() return %d", ret);
        Release();
        return false;
    }
    LOG_WRITE(FN, 0, "leave");
    return true;
}

// True with *out untouched means "no packet now": the encoder wants more input (EAGAIN) or is
// empty (EOF, remembered in m_bDrained). Callers therefore set *out to null first.
bool AudioContext::ReceivePacket(const char* sFunction, AVPacket** out) {
    AVPacketPtr pPacket(av_packet_alloc());
    if (!pPacket) {
        LOG_WRITE(sFunction, 2, "av_packet_alloc() return NULL");
        return false;
    }
    int ret = avcodec_receive_packet(m_uAVCodecContext.get(), pPacket.get());
    if (ret == 0) {
        *out = pPacket.release();  // the caller's from here
        return true;
    }
    pPacket.reset();
    if (ret == AVERROR(EAGAIN))
        return true;
    if (ret == AVERROR_EOF) {
        m_bDrained = true;
        return true;
    }
    LOG_WRITE(sFunction, 2, "avcodec_receive_packet() return %d", ret);
    return false;
}

bool AudioContext::Encode(const int16_t* samples, int count, AVPacket** out) {
    static const char* FN = "AudioContext::Encode";
    *out = nullptr;
    if (!m_uAVCodecContext || m_bDraining)
        return false;
    const int iFrameSize = m_uAVCodecContext->frame_size;
    if (count <= 0 || count > iFrameSize || !samples)
        return false;

    int ret = av_frame_make_writable(m_uInputFrame.get());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_frame_make_writable() return %d", ret);
        return false;
    }
    // The encoder may still hold a reference to the buffer of the previous frame; this call then
    // gives the frame a new one, so that the samples still in use are not overwritten.
    ret = av_frame_make_writable(m_uEncoderFrame.get());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "av_frame_make_writable() return %d", ret);
        return false;
    }
    // Read after av_frame_make_writable, which can replace the buffer and so change data[0].
    int16_t* pInput = reinterpret_cast<int16_t*>(m_uInputFrame->data[0]);
    std::memcpy(pInput, samples, sizeof(int16_t) * count);
    if (count < iFrameSize)
        std::memset(pInput + count, 0, sizeof(int16_t) * (iFrameSize - count));

    // With no delay this is (0 + 1024) * 48000 / 48000 = 1024. The cap below keeps swr_convert
    // inside the encoder frame, which was allocated for one frame of samples.
    int iCapacity = static_cast<int>(av_rescale_rnd(swr_get_delay(m_uSwrContext.get(), m_iSampleRate) + iFrameSize,
                                                    m_iSampleRate, m_iSampleRate, AV_ROUND_UP));
    if (iCapacity > iFrameSize)
        iCapacity = iFrameSize;  // the converter never resamples here: no delay builds up
    ret = swr_convert(m_uSwrContext.get(), m_uEncoderFrame->data, iCapacity,
                      const_cast<const uint8_t**>(m_uInputFrame->data), iFrameSize);
    if (ret < 0) {
        LOG_WRITE(FN, 2, "swr_convert() return %d", ret);
        return false;
    }
    m_uEncoderFrame->nb_samples = iFrameSize;

    ret = avcodec_send_frame(m_uAVCodecContext.get(), m_uEncoderFrame.get());
    if (ret < 0) {
        LOG_WRITE(FN, 2, "avcodec_send_frame() return %d", ret);
        return false;
    }
    // The native AAC encoder gives at most one packet per frame sent.
    return ReceivePacket(FN, out);
}

bool AudioContext::Drain(AVPacket** out) {
    static const char* FN = "AudioContext::Drain";
    *out = nullptr;
    if (!m_uAVCodecContext)
        return false;
    // The null frame that ends the input is sent on the first call alone; m_bDraining also makes
    // Encode refuse from here on.
    if (!m_bDraining) {
        m_bDraining = true;
        int ret = avcodec_send_frame(m_uAVCodecContext.get(), nullptr);
        if (ret < 0) {
            LOG_WRITE(FN, 2, "avcodec_send_frame() return %d", ret);
            // Later calls then return true with a null packet, so a caller that loops until null
            // still stops.
            m_bDrained = true;
            return false;
        }
    }
    if (m_bDrained)
        return true;
    return ReceivePacket(FN, out);
}
